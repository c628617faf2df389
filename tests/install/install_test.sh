#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks every installed file
# (and that the installed tallymate finds its calendar module); with --deb
# instead, makes the Debian package of the build and checks it as Debian
# would: its files, stripped programs and module, manual pages and changelog
# compressed with gzip -9n, lintian without errors, then installs it into a
# scratch root (dpkg --root) and runs kesto --version, man kesto, and the
# socket unit's server under systemd-socket-activate with the installed
# units' settings, after systemd-analyze verify. Leaves nothing behind.
#   install_test.sh BUILD_DIR CONFIGURED_PREFIX VERSION "PROGRAMS" [--deb]
set -euo pipefail
build=$1
configured_prefix=$2
version=$3
read -r -a programs <<<"$4"
deb=${5:-}
# The calendar modules of tallymate and kesto-ical: private libraries of the
# package, in the library directory this build was configured with.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
calendar_module=$libdir/kesto/tallymate-calendar.so
ical_module=$libdir/kesto/kesto-ical-calendar.so

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kesto-install-XXXXXX")
activator=
cleanup() {
  [ -n "$activator" ] && kill "$activator" 2>/dev/null && wait "$activator" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expected() {
  local p
  for p in "${programs[@]}"; do
    echo "bin/$p"
    echo "share/man/man1/$p.1.gz"
    echo "share/bash-completion/completions/$p"
  done
  [[ " ${programs[*]} " == *" tallymate "* ]] && echo "$calendar_module"
  [[ " ${programs[*]} " == *" kesto-ical "* ]] && echo "$ical_module"
  echo lib/systemd/user/kesto.socket
  echo lib/systemd/user/kesto@.service
  echo lib/systemd/user/kesto-serial@.service
  # The sync's path unit and its service come with kesto-ical.
  if printf '%s\n' "${programs[@]}" | grep -qx kesto-ical; then
    echo lib/systemd/user/kesto-sync@.path
    echo lib/systemd/user/kesto-sync@.service
  fi
  echo share/doc/kesto/README.md
  echo share/doc/kesto/copyright
  echo share/doc/kesto/changelog.gz
  echo share/doc/kesto/examples/60-kesto-serial.rules
}
expected | LC_ALL=C sort >"$tmp/expected"

# gzip -9n: the header names no file and no time, and says best compression.
check_gzip() {
  local header
  header=$(od -An -tx1 -N9 "$1" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] || fail "$1 is not compressed with gzip -9n (header $header)"
}

# The copyright file in Debian's machine-readable format, and the changelog
# whose latest entry is this version.
check_docs() {
  local docs=$1/share/doc/kesto
  head -n 1 "$docs/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  if ! grep -qx 'Files: \*' "$docs/copyright" || ! grep -q '^Copyright: ' "$docs/copyright" ||
     ! grep -q '^License: ' "$docs/copyright"; then
    fail "copyright names no files, copyright or licence"
  fi
  check_gzip "$docs/changelog.gz"
  gzip -dc "$docs/changelog.gz" | head -n 1 | grep -q "^kesto ($version) " ||
    fail "the changelog's latest entry is not version $version: $(gzip -dc "$docs/changelog.gz" | head -n 1)"
}

# The installed tallymate finds its calendar module: a diary export works
# (and nothing else of tallymate loads libical).
check_calendar() {
  local installed=$1 tallymate=$1/bin/tallymate
  [ -x "$tallymate" ] || return 0
  "$tallymate" --diary "$tmp/calendar-diary" diary add 1988-01-15 09:30 "Staff meeting" >/dev/null
  "$tallymate" --diary "$tmp/calendar-diary" -q diary export - >"$tmp/calendar.ics" \
    2>"$tmp/calendar.err" || fail "the installed tallymate's diary export fails: $(cat "$tmp/calendar.err")"
  grep -q '^SUMMARY:Staff meeting' "$tmp/calendar.ics" || fail "the installed diary export wrote no event"
  [ "$(stat -c %a "$installed/$calendar_module")" = 644 ] ||
    fail "$calendar_module has mode $(stat -c %a "$installed/$calendar_module"), not 644"
  if command -v ldd >/dev/null 2>&1 && ldd "$tallymate" | grep -q libical; then
    fail "the installed tallymate links libical itself"
  fi
}

# The installed kesto-ical finds its calendar module: an import and an
# export with --tz work (and the program itself does not link libical).
check_ical_module() {
  local installed=$1 ical=$1/bin/kesto-ical
  [ -x "$ical" ] || return 0
  printf '%s\r\n' 'BEGIN:VCALENDAR' 'VERSION:2.0' 'PRODID:-//test//EN' 'BEGIN:VEVENT' \
    'UID:1@test' 'DTSTART:19880115T093000' 'SUMMARY:Staff meeting' 'END:VEVENT' \
    'END:VCALENDAR' >"$tmp/ical-in.ics"
  TZ=UTC "$ical" import "$tmp/ical-in.ics" -o "$tmp/ical-diary.txt" 2>"$tmp/ical.err" ||
    fail "the installed kesto-ical's import fails: $(cat "$tmp/ical.err")"
  TZ=UTC "$ical" export "$tmp/ical-diary.txt" --tz Europe/Berlin >"$tmp/ical-out.ics" \
    2>"$tmp/ical.err" || fail "the installed kesto-ical's export with --tz fails: $(cat "$tmp/ical.err")"
  grep -q '^DTSTART;TZID=' "$tmp/ical-out.ics" && grep -q '^SUMMARY:Staff meeting' "$tmp/ical-out.ics" ||
    fail "the installed kesto-ical's export with --tz wrote no event in its zone"
  [ "$(stat -c %a "$installed/$ical_module")" = 644 ] ||
    fail "$ical_module has mode $(stat -c %a "$installed/$ical_module"), not 644"
  if command -v ldd >/dev/null 2>&1 && ldd "$ical" | grep -q libical; then
    fail "the installed kesto-ical links libical itself"
  fi
}

# The socket unit's server under systemd-socket-activate, with the command,
# environment and working directory of the installed units (the programs
# under ROOT): a TRANSMIT over the unit's socket writes its PC file in the
# unit's working directory.
check_activation() {
  local root=$1 units=$1$configured_prefix/lib/systemd/user
  local runtime=$tmp/run state=$tmp/state
  mkdir -m 700 "$runtime" "$state"
  setting() { sed -n "s/^$2=//p" "$units/$1" | sed "s|%t|$runtime|g; s|%S|$state|g"; }
  local socket directory command
  socket=$(setting kesto.socket ListenStream)
  [ "$(setting kesto.socket Accept)" = yes ] || fail "kesto.socket: not Accept=yes"
  directory=$(setting kesto@.service WorkingDirectory)
  command=$(setting kesto@.service ExecStart)
  mkdir -p "$directory"
  local argv=(systemd-socket-activate "--listen=$socket" --accept) line
  while IFS= read -r line; do argv+=("--setenv=$line"); done < <(setting kesto@.service Environment)
  # The unit's KSSYNC line, taken in as systemd reads it (%% is %, %h the
  # home), with the installed kesto-ical under ROOT.
  local home=$tmp/home kssync=
  if [ -x "$root$configured_prefix/bin/kesto-ical" ]; then
    kssync=$(sed -n 's/^#Environment="KSSYNC=\(.*\)"$/\1/p' "$units/kesto@.service" |
      sed "s|%h|$home|g; s|%%|%|g; s|^$configured_prefix/|$root$configured_prefix/|")
    [ -n "$kssync" ] || fail "kesto@.service has no KSSYNC line to take in"
    mkdir -p "$home/.calendars/diary"
    argv+=("--setenv=KSSYNC=$kssync" "--setenv=HOME=$home" "--setenv=XDG_STATE_HOME=$home/state")
  fi
  local words
  read -r -a words <<<"$command"
  argv+=("$root${words[0]}" "${words[@]:1}")
  (cd "$directory" && exec "${argv[@]}" </dev/null >"$tmp/activator.out" 2>&1) &
  activator=$!
  # Listening once the activator says so (it does after listen()): its output
  # followed as it grows (tail waits on inotify), until that line, the
  # activator's end or 20 s.
  local said
  said=$(timeout 20 tail -n +1 -F --pid="$activator" "$tmp/activator.out" 2>/dev/null |
    grep -F -m 1 "Listening on $socket as " || true)
  if [ -z "$said" ]; then
    fail "systemd-socket-activate does not listen on $socket: $(cat "$tmp/activator.out")"
    return
  fi
  local tallymate=$root$configured_prefix/bin/tallymate
  if [ -x "$tallymate" ]; then
    "$tallymate" --diary "$tmp/diary" diary add 1988-01-15 09:30 "Staff meeting" >/dev/null
    "$tallymate" --diary "$tmp/diary" --link "unix:$socket" --timeout 20 -q transmit DIARY.TXT \
      >"$tmp/transmit.out" 2>&1 || fail "TRANSMIT over the socket unit fails: $(cat "$tmp/transmit.out")"
    grep -q 'Staff meeting' "$directory/DIARY.TXT" 2>/dev/null ||
      fail "the socket unit's server wrote no DIARY.TXT in its working directory $directory"
    if [ -n "$kssync" ]; then
      grep -qs 'SUMMARY:Staff meeting' "$home/.calendars/diary/"*.ics ||
        fail "the unit's KSSYNC made no item in ~/.calendars/diary: $(cat "$tmp/transmit.out")"
    fi
  fi
  kill "$activator" 2>/dev/null || true
  wait "$activator" 2>/dev/null || true
  activator=
}

# The package of this build, as cpack makes it (tools/package.sh does the
# same in a build of its own under /usr), checked and installed.
check_package() {
  local package_dir=$tmp/package
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$package_dir" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB fails"; return; }
  local package
  package=$(find "$package_dir" -maxdepth 1 -name 'kesto_*.deb' | head -n 1)
  [ -n "$package" ] || { fail "no Debian package was made"; return; }

  dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sed "s|^\./${configured_prefix#/}/||" |
    LC_ALL=C sort >"$tmp/packaged"
  diff -u "$tmp/expected" "$tmp/packaged" || fail "the package holds other files"
  [ "$(dpkg-deb -f "$package" Package)" = kesto ] || fail "the package is not named kesto"
  [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "the package version is not $version"
  dpkg-deb -f "$package" Depends | grep -q libc6 || fail "the package depends on no libc6"

  # lintian: no errors, for a package under /usr (where Debian's packages
  # live; tools/test.sh and tools/package.sh build for it). A build for
  # another prefix makes a package lintian must reject, so it is not asked.
  local lintian_says="not run: the package is for $configured_prefix, not /usr"
  if [ "$configured_prefix" = /usr ]; then
    mkdir -p "$tmp/lintian-tmp"
    TMPDIR="$tmp/lintian-tmp" lintian "$package" >"$tmp/lintian.out" 2>/dev/null || true
    grep '^[EW]: ' "$tmp/lintian.out" >&2 || true
    grep -q '^E: ' "$tmp/lintian.out" && fail "lintian finds errors in the package"
    lintian_says="$(grep -c '^E: ' "$tmp/lintian.out" || true) errors, $(grep -c '^W: ' "$tmp/lintian.out" || true) warnings"
  fi

  # Installed into a scratch root as dpkg installs it (root only; otherwise
  # unpacked). Its dependencies are the machine's.
  local root=$tmp/root
  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    dpkg --root="$root" --force-depends -i "$package" >"$tmp/dpkg.log" 2>&1 ||
      { cat "$tmp/dpkg.log" >&2; fail "dpkg -i fails"; return; }
  else
    echo "not root: the package is unpacked, not installed with dpkg"
    dpkg-deb -x "$package" "$root"
  fi
  local installed=$root$configured_prefix p
  for p in "${programs[@]}"; do
    file -b "$installed/bin/$p" | grep -q ', stripped$' || fail "bin/$p is not stripped: $(file -b "$installed/bin/$p")"
    check_gzip "$installed/share/man/man1/$p.1.gz"
  done
  for module in "$calendar_module" "$ical_module"; do
    [ -e "$installed/$module" ] || continue
    file -b "$installed/$module" | grep -q ', stripped$' ||
      fail "$module is not stripped: $(file -b "$installed/$module")"
  done
  check_calendar "$installed"
  check_ical_module "$installed"
  check_docs "$installed"
  out=$("$installed/bin/kesto" --version) || fail "the installed kesto --version exits $?"
  [ "$out" = "kesto $version" ] || fail "the installed kesto --version says '$out'"
  MANWIDTH=80 man -M "$installed/share/man" kesto 2>"$tmp/man.err" | grep -q '^ *kesto - diary link server' ||
    fail "man kesto does not show the installed page: $(cat "$tmp/man.err")"

  # systemd-analyze verify on the installed units, the server's path moved
  # into the scratch root (and the manual pages of Documentation= there).
  mkdir -p "$tmp/units" "$tmp/xdg"
  chmod 700 "$tmp/xdg"
  local unit units=()
  for unit in $(cd "$installed/lib/systemd/user" && ls); do
    sed "s|^ExecStart=|ExecStart=$root|" "$installed/lib/systemd/user/$unit" >"$tmp/units/$unit"
    units+=("$tmp/units/$unit")
  done
  # And the servers' units with their KSSYNC line taken in under [Service].
  for unit in kesto@.service kesto-serial@.service; do
    line=$(sed -n 's/^#\(Environment="KSSYNC=.*\)$/\1/p' "$tmp/units/$unit")
    [ -n "$line" ] || { fail "$unit has no KSSYNC line"; continue; }
    mkdir -p "$tmp/units/kssync"
    sed "/^\[Service\]\$/a $line" "$tmp/units/$unit" >"$tmp/units/kssync/$unit"
    units+=("$tmp/units/kssync/$unit")
  done
  (cd "$tmp/units" && XDG_RUNTIME_DIR=$tmp/xdg MANPATH=$installed/share/man \
    systemd-analyze verify --user "${units[@]}") \
    >"$tmp/verify.out" 2>&1 || fail "systemd-analyze verify rejects the units: $(cat "$tmp/verify.out")"
  # What it only warns of (a line it ignores) is a fault too.
  [ -s "$tmp/verify.out" ] && fail "systemd-analyze verify warns: $(cat "$tmp/verify.out")"
  check_activation "$root"
  echo "package: $(basename "$package"), $(wc -l <"$tmp/packaged") files; lintian: $lintian_says"
}

if [ "$deb" = --deb ]; then
  check_package
  [ "$failures" -eq 0 ] || exit 1
  exit 0
fi

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
if ! diff -u "$tmp/expected" "$tmp/installed"; then
  fail "the installed files are not the expected ones"
fi
check_docs "$prefix"
check_calendar "$prefix"
check_ical_module "$prefix"

for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  "$prefix/bin/$p" --help >/dev/null || fail "$p --help exits $?"
  if [ "$p" = kesto ]; then
    out=$("$prefix/bin/$p" --version) || fail "$p --version exits $?"
    [ "$out" = "kesto $version" ] || fail "$p --version says '$out', not kesto $version"
  fi

  page=$prefix/share/man/man1/$p.1.gz
  check_gzip "$page"
  if ! gzip -dc "$page" | groff -ww -man -Tutf8 -P-cbou >"$tmp/page.txt" 2>"$tmp/groff.err"; then
    fail "groff fails on $p.1"
  fi
  [ -s "$tmp/groff.err" ] && fail "groff warns on $p.1: $(cat "$tmp/groff.err")"
  MANWIDTH=80 man -l "$page" >/dev/null 2>"$tmp/man.err" || fail "man -l fails on $p.1.gz"
  [ -s "$tmp/man.err" ] && fail "man -l warns on $p.1.gz: $(cat "$tmp/man.err")"
  gzip -dc "$page" | grep -q "^\.TH .*$version" || fail "$p.1 is not the page of version $version"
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
expect_completion tallymate "session set-name set-path sync" s
expect_completion tallymate "sync" diary sy
expect_completion tallymate "--shift-years --sidekick --spawn" diary sync cal --s
expect_completion kesto-ical "sidekick" sync DIARY.TXT cal --kind s
expect_completion kesto-ical "export" ex
expect_completion kesto-ical "--sidekick" import a.ics --si
expect_completion kesto-ical "sync" sy
expect_completion kesto-ical "--dry-run" sync DIARY.TXT cal --d
expect_completion kesto-ical "--shift-years --sidekick" export DIARY.TXT --s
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
# KSSYNC, commented out, with systemd's %% for the server's %f.
for unit in kesto@.service kesto-serial@.service; do
  grep -qx "#Environment=\"KSSYNC=$configured_prefix/bin/kesto-ical sync %%f %h/.calendars/diary --shift-years 28\"" \
    "$units/$unit" || fail "$unit: no KSSYNC line to take in"
done
if [ -f "$units/kesto-sync@.path" ]; then
  grep -qx 'PathChanged=%S/kesto/%I' "$units/kesto-sync@.path" || fail "kesto-sync@.path: no PathChanged"
  grep -qx 'Unit=kesto-sync@%i.service' "$units/kesto-sync@.path" || fail "kesto-sync@.path: no Unit"
  grep -qx "ExecStart=$configured_prefix/bin/kesto-ical sync %S/kesto/%I \${KESTO_VDIR} \$KESTO_SYNC_OPTIONS" \
    "$units/kesto-sync@.service" || fail "kesto-sync@.service does not run kesto-ical sync"
fi
grep -q 'ENV{SYSTEMD_USER_WANTS}+="kesto-serial@%k.service"' \
  "$prefix/share/doc/kesto/examples/60-kesto-serial.rules" || fail "the udev rule starts no server"
if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$prefix/share/doc/kesto/examples/60-kesto-serial.rules" >/dev/null ||
    fail "udevadm verify rejects the rule"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed: $(wc -l <"$tmp/installed") files"
