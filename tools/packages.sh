# The Debian packages that each command needs, in one place, and the one way
# they are installed. Sourced by tools/try.sh, tools/test.sh, tools/package.sh
# and .ci/run (bash):
#   source tools/packages.sh
#   kesto_need_packages try.sh programs          # names the lists to install
#
# Each list holds Debian 12 (bookworm) package names.
# shellcheck shell=bash disable=SC2034  # the lists are read by name below

# The three programs: CMake, a C++20 compiler, the CLI11 headers and libical
# (tallymate and kesto-ical; without it the server alone is built).
kesto_packages_programs=(cmake g++ make pkg-config libcli11-dev libical-dev)

# The tests and benchmarks: GoogleTest, Google Benchmark, the locales the
# country-settings tests build, khal and calcurse (calendars from real
# programs), vdirsyncer and radicale (a CalDAV round trip on loopback), groff
# and man-db (the manual pages), systemd (socket activation and
# systemd-analyze for the units), dpkg-dev, file and lintian (the Debian
# package and its check), hyperfine (bench/startup_bench.py).
kesto_packages_tests=(googletest libgtest-dev libgmock-dev libbenchmark-dev locales khal calcurse
  vdirsyncer radicale groff man-db systemd dpkg-dev file lintian hyperfine)

# clang and its libFuzzer runtime build the fuzz targets, which tools/test.sh
# runs for a short time each (it skips them without these).
kesto_packages_fuzz=(clang libclang-rt-14-dev)

# The Debian package (tools/package.sh): dpkg-shlibdeps, file and lintian.
kesto_packages_package=(dpkg-dev file lintian)

# What CI has beyond the tests: clang-format, the house's formatter.
kesto_packages_ci=(clang-format)

# kesto_missing_packages LIST...: prints the packages of the named lists
# (programs, tests, fuzz, package, ci) that are not installed, one a line.
kesto_missing_packages() {
  local list wanted=() p
  for list in "$@"; do
    local -n kesto_list_="kesto_packages_$list"
    wanted+=("${kesto_list_[@]}")
    unset -n kesto_list_
  done
  local installed
  # "ii" only: a package removed with its configuration kept reads "rc".
  # dpkg-query fails when it knows some of them not at all: those are missing.
  installed=$({ dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null ||
    true; } | awk '$2 == "ii" {print $1}')
  for p in "${wanted[@]}"; do
    grep -qxF "$p" <<<"$installed" || echo "$p"
  done | awk '!seen[$0]++'
}

# kesto_need_packages WHO LIST...: installs the packages of the named lists
# that are missing. As root with apt-get; otherwise with sudo when it needs no
# password; otherwise prints the apt-get line to run and exits 2. Without
# dpkg (not Debian) it names the packages and goes on. Nothing is asked on
# the terminal, and nothing happens when all are there.
kesto_need_packages() {
  local who=$1
  shift
  if ! command -v dpkg-query >/dev/null 2>&1; then
    local list all=()
    for list in "$@"; do
      local -n kesto_list_="kesto_packages_$list"
      all+=("${kesto_list_[@]}")
      unset -n kesto_list_
    done
    echo "$who: no dpkg here: this needs what these Debian packages give: ${all[*]}" >&2
    return 0
  fi
  local text missing=()
  text=$(kesto_missing_packages "$@") ||
    { echo "$who: cannot tell which Debian packages are installed" >&2; exit 2; }
  [ -n "$text" ] || return 0
  mapfile -t missing <<<"$text"

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    else
      echo "$who: these Debian packages are missing: ${missing[*]}" >&2
      echo "$who: install them as root (this user has no sudo without a password), then run it again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 2
    fi
  fi
  echo "$who: installing the missing Debian packages: ${missing[*]}"
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
  if ! "${apt[@]}" update </dev/null ||
     ! "${apt[@]}" install --no-install-recommends "${missing[@]}" </dev/null; then
    echo "$who: apt-get could not install: ${missing[*]}" >&2
    exit 2
  fi
}
