#!/usr/bin/env bash
# Builds and runs all tests: installs the Debian packages the tests need
# (tools/packages.sh), then the normal build and its tests, the
# AddressSanitizer and UndefinedBehaviorSanitizer build and its tests, the
# round trip of tools/try.sh, the server-only build, and each fuzz target for
# a short time when clang with the libFuzzer runtime is there. Stops at the
# first failure or crash. The last line is the verdict: what ran and passed,
# or what failed.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/test.sh
Builds and runs every test (build-ci-normal/, build-ci-asan/, build-ci-minimal/,
build-ci-fuzz/), then prints one verdict line.
Variables: KESTO_JOBS (parallel build and test jobs, default: the number of
processors, at most 6), KESTO_FUZZ_SECONDS (each fuzz target's time, default
10; 0 skips them).
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  '') ;;
  *) echo "test.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
source tools/packages.sh
kesto_need_packages test.sh programs tests fuzz

jobs=${KESTO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 6 ] && jobs=6  # the machine is shared

# The verdict: what passed, or what failed after what.
passed=()
step="the start"
started=$SECONDS
verdict() {
  local status=$? took="$(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s" joined
  joined=$(printf '%s, ' "${passed[@]}")
  joined=${joined%, }
  if [ "$status" -eq 0 ]; then
    echo "test.sh: all passed in $took: $joined"
  else
    echo "test.sh: FAILED in $step (status $status) after $took${joined:+; passed before: $joined}"
  fi
}
trap verdict EXIT

# ctest's count of the tests run, and of those skipped, from its output.
counted() {
  local log=$1 total skipped
  total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  printf '%s tests' "${total:-?}"
  [ "$skipped" -gt 0 ] && printf ' (%s skipped)' "$skipped"
  return 0
}

step="the include check"
# Includes point down through the rooms only.
bash tools/check_includes.sh
passed+=("the include check")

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
  name="the normal build"
  [ "$variant" = asan ] && name="the sanitizer build"
  # The normal build optimised as released; debug information costs a third
  # of the build time, so it has none, and the sanitizer build line tables
  # only (enough for its reports to name file and line), at -O1, the level
  # the sanitizers are made for, which also builds faster. Installed under /usr, as
  # the Debian package is (its test packs this build).
  flags=(-DKESTO_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
  [ "$variant" = asan ] && flags=(-DKESTO_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    -DKESTO_SANITIZE=ON -DKESTO_BENCHMARKS=OFF)
  step="$name ($dir/)"
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  step="the tests of $name ($dir/)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  passed+=("$name $(counted "$dir/ctest.log")")
done

# The README's main job: the round trip with tallymate on the normal build;
# its last line says it went through.
step="the round trip (tools/try.sh, output in build-ci-normal/try.out)"
if ! KESTO_BUILD=build-ci-normal KESTO_JOBS=$jobs bash tools/try.sh >build-ci-normal/try.out 2>&1 ||
   [ "$(tail -n 1 build-ci-normal/try.out)" != "Round trip done." ]; then
  tail -n 40 build-ci-normal/try.out
  exit 1
fi
passed+=("the round trip")

# The build without tests or benchmarks needs neither GoogleTest nor Google
# Benchmark, and without libical it builds the server alone: configured as if
# none of them were there, it builds kesto.
step="the server-only build (build-ci-minimal/)"
dir=build-ci-minimal
cmake -S . -B "$dir" -DKESTO_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
cmake --build "$dir" -j "$jobs"
"$dir/kesto" --version
passed+=("the server-only build")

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
    targets=$(cd fuzz/corpus && echo *)
    for target in $targets; do
      step="the fuzz target $target"
      FUZZ_BUILD="$PWD/build-ci-fuzz" FUZZ_BUILD_JOBS="$jobs" fuzz/run "$target" "$fuzz_seconds"
    done
    passed+=("$(wc -w <<<"$targets") fuzz targets ${fuzz_seconds} s each")
  else
    echo "test.sh: clang++ with the libFuzzer runtime not found: fuzz targets skipped"
    passed+=("no fuzz targets (no clang libFuzzer runtime)")
  fi
else
  passed+=("no fuzz targets (KESTO_FUZZ_SECONDS=0)")
fi
step="the end"
