#!/usr/bin/env bash
# Builds and runs all tests: the normal build, then the AddressSanitizer and
# UndefinedBehaviorSanitizer build, then each fuzz target for a short time
# (KESTO_FUZZ_SECONDS each, default 10; 0 skips them) when clang with the
# libFuzzer runtime is there. Fails on the first failure or crash.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KESTO_JOBS:-$(nproc 2>/dev/null || echo 2)}  # KESTO_JOBS: fewer on a shared machine
[ "$jobs" -gt 6 ] && jobs=6  # the machine is shared

# Includes point down through the rooms only.
bash tools/check_includes.sh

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
  # Optimised as released; debug information costs a third of the build time,
  # so the normal build has none and the sanitizer build line tables only
  # (enough for its reports to name file and line).
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
  [ "$variant" = asan ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKESTO_SANITIZE=ON -DKESTO_BENCHMARKS=OFF)
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# The README's main job: the round trip with tallymate on the normal build.
KESTO_BUILD=build-ci-normal JOBS=$jobs bash tools/try.sh >build-ci-normal/try.out
grep -q '^Round trip done\.$' build-ci-normal/try.out

# The build without tests or benchmarks needs neither GoogleTest nor Google
# Benchmark, and without libical it builds the server alone: configured as if
# none of them were there, it builds kesto.
dir=build-ci-minimal
cmake -S . -B "$dir" -DKESTO_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
cmake --build "$dir" -j "$jobs"
"$dir/kesto" --version

# The fuzz targets: their seeds (and every crash input ever fixed, kept among
# them) first, then new inputs for a while.
fuzz_seconds=${KESTO_FUZZ_SECONDS:-10}
fuzzer_available() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null
  local status=$?
  rm -rf "$probe"
  return $status
}
if [ "$fuzz_seconds" -gt 0 ]; then
  if fuzzer_available; then
    for target in $(cd fuzz/corpus && echo *); do
      FUZZ_BUILD="$PWD/build-ci-fuzz" FUZZ_BUILD_JOBS="$jobs" fuzz/run "$target" "$fuzz_seconds"
    done
  else
    echo "test.sh: clang++ with the libFuzzer runtime not found: fuzz targets skipped"
  fi
fi
