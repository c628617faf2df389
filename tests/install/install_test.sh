#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks every installed file;
# with --deb, also makes the Debian package and checks that it holds the same
# files. Leaves nothing behind.
#   install_test.sh BUILD_DIR CONFIGURED_PREFIX VERSION "PROGRAMS" [--deb]
set -euo pipefail
build=$1
configured_prefix=$2
version=$3
read -r -a programs <<<"$4"
deb=${5:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kesto-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expected() {
  local p
  for p in "${programs[@]}"; do
    echo "bin/$p"
    echo "share/man/man1/$p.1"
    echo "share/bash-completion/completions/$p"
  done
  echo lib/systemd/user/kesto.socket
  echo lib/systemd/user/kesto@.service
  echo lib/systemd/user/kesto-serial@.service
  echo share/doc/kesto/README.md
  echo share/doc/kesto/examples/60-kesto-serial.rules
}

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
expected | LC_ALL=C sort >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/installed"; then
  fail "the installed files are not the expected ones"
fi

for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  "$prefix/bin/$p" --help >/dev/null || fail "$p --help exits $?"
  if [ "$p" = kesto ]; then
    out=$("$prefix/bin/$p" --version) || fail "$p --version exits $?"
    [ "$out" = "kesto $version" ] || fail "$p --version says '$out', not kesto $version"
  fi

  page=$prefix/share/man/man1/$p.1
  if ! groff -ww -man -Tutf8 -P-cbou "$page" >"$tmp/page.txt" 2>"$tmp/groff.err"; then
    fail "groff fails on $p.1"
  fi
  [ -s "$tmp/groff.err" ] && fail "groff warns on $p.1: $(cat "$tmp/groff.err")"
  MANWIDTH=80 man -l "$page" >/dev/null 2>"$tmp/man.err" || fail "man -l fails on $p.1"
  [ -s "$tmp/man.err" ] && fail "man -l warns on $p.1: $(cat "$tmp/man.err")"
  grep -q "^\.TH .*$version" "$page" || fail "$p.1 is not the page of version $version"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section" "$tmp/page.txt" || fail "$p.1 has no $section section"
  done

  completion=$prefix/share/bash-completion/completions/$p
  bash -n "$completion" || fail "the completion of $p is not valid bash"
  bash -c "source '$completion' && complete -p '$p'" >/dev/null 2>&1 ||
    fail "the completion of $p completes nothing for $p"
done

# What the completion of a program offers for the last of the words.
completions() {
  local file=$1
  shift
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    "$function" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " " | sed "s/ $//"
  ' completion "$file" "$@"
}
# expect_completion PROGRAM "OFFERED" WORD...: the completion of PROGRAM for
# the words (the last one being completed) offers exactly OFFERED.
expect_completion() {
  local program=$1 offered=$2 got
  shift 2
  [ -f "$prefix/share/bash-completion/completions/$program" ] || return 0
  got=$(completions "$prefix/share/bash-completion/completions/$program" "$program" "$@")
  [ "$got" = "$offered" ] || fail "completing '$program $*' offers '$got', not '$offered'"
}
cd "$tmp"
expect_completion kesto "--help --version" ""
expect_completion kesto "--version" --v
expect_completion kesto "" --help ""
expect_completion tallymate "transmit" tr
expect_completion tallymate "set-name set-path" --spawn set
expect_completion tallymate "french" --lang fr
expect_completion tallymate "both" merge DIARY.TXT --to b
expect_completion tallymate "--timeout --to" merge DIARY.TXT --t
expect_completion tallymate "add" --diary d diary a
expect_completion tallymate "--alarm" diary add 1988-01-15 09:30 x --al
expect_completion tallymate "tcp:" --link t
expect_completion tallymate "export" diary ex
expect_completion tallymate "--timeout --tz" diary import work.ics --t
expect_completion tallymate "session" ses
expect_completion tallymate "--command" session --com
expect_completion kesto-ical "export" ex
expect_completion kesto-ical "--sidekick" import a.ics --si
cd - >/dev/null

units=$prefix/lib/systemd/user
server="ExecStart=$configured_prefix/bin/kesto"
grep -qx 'ListenStream=%t/kesto.sock' "$units/kesto.socket" || fail "kesto.socket: no ListenStream"
grep -qx 'Accept=yes' "$units/kesto.socket" || fail "kesto.socket: not Accept=yes"
for unit in kesto@.service kesto-serial@.service; do
  grep -qx "$server" "$units/$unit" || fail "$unit does not start $configured_prefix/bin/kesto"
  grep -qx 'WorkingDirectory=%S/kesto' "$units/$unit" || fail "$unit: no working directory"
  grep -qx 'StateDirectory=kesto' "$units/$unit" || fail "$unit: no state directory"
done
# The server takes the connection systemd passes (LISTEN_FDS) without KSLINK.
! grep -q '^Environment=KSLINK' "$units/kesto@.service" || fail "kesto@.service sets KSLINK"
grep -qx 'StandardInput=null' "$units/kesto@.service" || fail "kesto@.service: the socket is on stdin"
grep -qx 'Environment=KSLINK=serial:/dev/%I' "$units/kesto-serial@.service" ||
  fail "kesto-serial@.service: not serial:/dev/%I"
grep -qx 'Restart=always' "$units/kesto-serial@.service" || fail "kesto-serial@.service: no restart"
grep -q 'ENV{SYSTEMD_USER_WANTS}+="kesto-serial@%k.service"' \
  "$prefix/share/doc/kesto/examples/60-kesto-serial.rules" || fail "the udev rule starts no server"
if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$prefix/share/doc/kesto/examples/60-kesto-serial.rules" >/dev/null ||
    fail "udevadm verify rejects the rule"
fi

if [ "$deb" = --deb ]; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB fails"; }
  package=$(find "$tmp/package" -maxdepth 1 -name 'kesto_*.deb' | head -n 1)
  if [ -z "$package" ]; then
    fail "no Debian package was made"
  else
    dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sed "s|^\./${configured_prefix#/}/||" |
      LC_ALL=C sort >"$tmp/packaged"
    diff -u "$tmp/expected" "$tmp/packaged" || fail "the package holds other files"
    [ "$(dpkg-deb -f "$package" Package)" = kesto ] || fail "the package is not named kesto"
    [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "the package version is not $version"
    dpkg-deb -f "$package" Depends | grep -q libc6 || fail "the package depends on no libc6"
    echo "package: $(basename "$package"), $(wc -l <"$tmp/packaged") files"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed: $(wc -l <"$tmp/installed") files"
