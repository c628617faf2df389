#!/usr/bin/env bash
# Makes the Debian package kesto_VERSION_ARCH.deb in a build directory of its
# own (build-deb/): the programs only (no tests), installed under /usr, built
# with Debian's compiler and linker flags (dpkg-buildflags: hardening), then
# packed by cpack (stripped programs, compressed manual pages, the copyright
# file and the changelog) and checked with lintian.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/package.sh
Builds the programs in build-deb/ (KESTO_PACKAGE_BUILD) and makes the Debian
package there: build-deb/kesto_VERSION_ARCH.deb, then runs lintian on it.
Install it with: sudo apt install ./build-deb/kesto_VERSION_ARCH.deb
Variables: KESTO_JOBS (parallel build jobs, default: the number of processors),
KESTO_PACKAGE_BUILD (the build directory, default build-deb).
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  '') ;;
  *) echo "package.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
source tools/packages.sh
kesto_need_packages package.sh programs package

jobs=${KESTO_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${KESTO_PACKAGE_BUILD:-build-deb}

# Debian's flags, as a package build gets them, with all the hardening
# (bindnow too), for the programs and tallymate's calendar module, without
# -g as they are stripped. CMake reads no
# CPPFLAGS: they join the compiler's flags.
flags() {
  DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all} dpkg-buildflags --get "$1" |
    tr ' ' '\n' | grep -vx -- '-g' | tr '\n' ' '
}
cxxflags="$(flags CXXFLAGS) $(flags CPPFLAGS)"
ldflags=$(flags LDFLAGS)

echo "package.sh: configuring $build/ (programs only, /usr, Release)"
cmake -S . -B "$build" -DKESTO_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" \
  >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
echo "package.sh: building kesto, tallymate and kesto-ical with $jobs jobs (KESTO_JOBS)"
cmake --build "$build" -j "$jobs"
for program in kesto tallymate kesto-ical; do
  [ -x "$build/$program" ] || { echo "package.sh: $build/ has no $program" >&2; exit 1; }
done
[ -f "$build/tallymate-calendar.so" ] ||
  { echo "package.sh: $build/ has no tallymate-calendar.so" >&2; exit 1; }

echo "package.sh: packing"
rm -f "$build"/kesto_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
package=$(ls "$build"/kesto_*.deb)

echo "package.sh: lintian $package"
# lintian exits non-zero on errors only; it prints warnings, too.
if ! lintian "$package" 2> >(grep -v 'running with root privileges' >&2); then
  echo "package.sh: lintian finds errors in $package" >&2
  exit 1
fi
echo "package.sh: made $package ($(dpkg-deb -f "$package" Depends))"
echo "Install it with: sudo apt install ./$package"
