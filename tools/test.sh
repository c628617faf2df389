#!/usr/bin/env bash
# Builds and runs all tests: the normal build, then the AddressSanitizer and
# UndefinedBehaviorSanitizer build. Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The country-settings tests read real locales; they skip any locale the
# machine cannot give. Build the four they use where we may.
if command -v localedef >/dev/null 2>&1; then
  for l in en_US de_DE fr_FR sv_SE; do
    locale -a 2>/dev/null | grep -qi "^${l}\.utf-\?8$" ||
      localedef -i "$l" -f UTF-8 "$l.UTF-8" 2>/dev/null || true
  done
fi

for variant in normal asan; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = asan ] && flags+=(-DKESTO_SANITIZE=ON -DKESTO_BENCHMARKS=OFF)
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# The build without tests or benchmarks needs neither GoogleTest nor Google
# Benchmark, and without libical it builds the server alone: configured as if
# none of them were there, it builds kesto.
dir=build-ci-minimal
cmake -S . -B "$dir" -DKESTO_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
cmake --build "$dir" -j "$jobs"
"$dir/kesto" --version
