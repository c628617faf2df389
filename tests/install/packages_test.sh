#!/usr/bin/env bash
# tools/packages.sh against stand-ins for dpkg-query, apt-get, id and sudo on
# PATH: nothing happens when every package is there; the missing ones (never
# known, or removed with their configuration kept) are installed once each,
# without questions, as root or through a sudo that asks no password;
# otherwise the apt-get line is printed and the status is 2.
#   packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kesto-packages-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

export STUB=$tmp/stub
mkdir -p "$STUB/bin"
# dpkg-query -W -f=FORMAT NAME...: "NAME ii" for installed/, "NAME rc" for
# removed/, and for any other name an error and status 1, as dpkg-query does.
cat >"$STUB/bin/dpkg-query" <<'EOF'
#!/bin/bash
status=0
for name in "$@"; do
  case $name in -W | -f=*) continue ;; esac
  if grep -qx "$name" "$STUB/installed"; then echo "$name ii "
  elif grep -qx "$name" "$STUB/removed"; then echo "$name rc "
  else echo "dpkg-query: no packages found matching $name" >&2; status=1; fi
done
exit $status
EOF
cat >"$STUB/bin/apt-get" <<'EOF'
#!/bin/bash
echo "${SUDO_STUB:-}apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$STUB/apt.log"
exit "$(cat "$STUB/apt_status")"
EOF
cat >"$STUB/bin/id" <<'EOF'
#!/bin/bash
cat "$STUB/uid"
EOF
# sudo -n: succeeds when sudo_ok holds yes, and then runs the command.
cat >"$STUB/bin/sudo" <<'EOF'
#!/bin/bash
[ "$1" = -n ] && shift
[ "$(cat "$STUB/sudo_ok")" = yes ] || { echo "sudo: a password is required" >&2; exit 1; }
SUDO_STUB="sudo " exec "$@"
EOF
chmod +x "$STUB/bin"/*

# run UID SUDO_OK INSTALLED REMOVED: kesto_need_packages on two lists that
# share a package; its status, output and the apt-get calls in the files.
run() {
  echo "$1" >"$STUB/uid"
  echo "$2" >"$STUB/sudo_ok"
  tr ' ' '\n' <<<"$3" >"$STUB/installed"
  tr ' ' '\n' <<<"$4" >"$STUB/removed"
  : >"$STUB/apt.log"
  status=0
  PATH="$STUB/bin:$PATH" bash -c '
    set -euo pipefail
    source "$1/tools/packages.sh"
    kesto_packages_programs=(cmake g++ libcli11-dev)
    kesto_packages_package=(libcli11-dev lintian)
    kesto_need_packages try.sh programs package
    echo "went on"' run "$source_dir" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
}
echo 0 >"$STUB/apt_status"
update='DEBIAN_FRONTEND=noninteractive -q -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold update'
install='DEBIAN_FRONTEND=noninteractive -q -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold install --no-install-recommends'

run 1000 no "cmake g++ libcli11-dev lintian" ""
[ "$status" -eq 0 ] && [ "$(cat "$tmp/out")" = "went on" ] && [ ! -s "$tmp/err" ] ||
  fail "all there: status $status, output '$(cat "$tmp/out" "$tmp/err")'"
[ -s "$STUB/apt.log" ] && fail "all there, yet apt-get ran: $(cat "$STUB/apt.log")"

run 0 no "cmake" "lintian"
[ "$status" -eq 0 ] && grep -qx "went on" "$tmp/out" || fail "as root: status $status: $(cat "$tmp/err")"
printf 'apt-get %s\napt-get %s g++ libcli11-dev lintian\n' "$update" "$install" >"$tmp/want"
diff -u "$tmp/want" "$STUB/apt.log" || fail "as root: not one update and one install of the missing"

run 1000 yes "cmake g++" ""
[ "$status" -eq 0 ] || fail "with sudo: status $status: $(cat "$tmp/err")"
printf 'sudo apt-get %s\nsudo apt-get %s libcli11-dev lintian\n' "$update" "$install" >"$tmp/want"
diff -u "$tmp/want" "$STUB/apt.log" || fail "with sudo: not through sudo"

run 1000 no "cmake g++" ""
[ "$status" -eq 2 ] || fail "no sudo: status $status, not 2"
grep -q "went on" "$tmp/out" && fail "no sudo: it went on"
grep -qx '  apt-get update && apt-get install -y --no-install-recommends libcli11-dev lintian' \
  "$tmp/err" || fail "no sudo: no apt-get line: $(cat "$tmp/err")"
[ -s "$STUB/apt.log" ] && fail "no sudo: apt-get ran: $(cat "$STUB/apt.log")"

echo 100 >"$STUB/apt_status"
run 0 no "cmake g++" ""
[ "$status" -eq 2 ] && grep -q 'apt-get could not install: libcli11-dev lintian' "$tmp/err" ||
  fail "apt-get failing: status $status: $(cat "$tmp/err")"

[ "$failures" -eq 0 ] || exit 1
echo "packages.sh: 5 cases passed"
