#!/usr/bin/env bash
# The handheld's diary through a CalDAV server and back, judged by Debian's
# radicale (a CalDAV server on 127.0.0.1, its storage and configuration here,
# no authentication) and vdirsyncer (its configuration and status here): the
# server started with KSSYNC syncs the PC file with a vdir, vdirsyncer the
# vdir with radicale.
#   tallymate diary add -> tallymate transmit (KSSYNC) -> vdirsyncer sync
#     -> the event is on the server (HTTP GET of the collection)
#   an event PUT on the server -> vdirsyncer sync -> kesto-ical sync
#     -> tallymate merge -> tallymate diary shows it
#   a deletion each way: tallymate diary remove -> transmit -> vdirsyncer
#     sync -> gone from the server; DELETE on the server -> vdirsyncer sync
#     -> tallymate sync (TRANSMIT, KSSYNC, RECEIVE) -> gone from the diary
# Every command and what it printed is shown. Exit 77 (skipped) when
# radicale or vdirsyncer is not installed.
#   caldav_round_trip.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

for program in radicale vdirsyncer python3; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (Debian packages radicale vdirsyncer, see tools/packages.sh)"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kesto-caldav-XXXXXX")
radicale_pid=
cleanup() {
  if [ -n "$radicale_pid" ]; then
    kill "$radicale_pid" 2>/dev/null || true
    wait "$radicale_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A home of the run's own: the PC files, the vdir, the handheld's store, the
# sync's state, the lock directory, radicale's and vdirsyncer's files.
export HOME=$tmp XDG_STATE_HOME=$tmp/state XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run
export XDG_CONFIG_HOME=$tmp/config TZ=Europe/Berlin LC_ALL=C SOURCE_DATE_EPOCH=0
export PATH=$build:$PATH
unset KSLINK KSLANG
mkdir -m 700 "$tmp/run"
mkdir -p "$tmp/pc" "$tmp/vdirs/diary" "$tmp/status" "$tmp/collections"
cd "$tmp"

# "$ command" and what it printed, indented; the command's status is kept.
status=0
shown() {
  local word line='$'
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@%~+-]+$ ]]; then line+=" $word"; else line+=" '$word'"; fi
  done
  echo "$line"
}
run() {
  shown "$@"
  set +e
  "$@" >"$tmp/.out" 2>&1
  status=$?
  set -e
  sed 's/^/    /' "$tmp/.out"
  [ "$status" -eq 0 ] || echo "    (exit status $status)"
}
expect_ok() {
  [ "$status" -eq 0 ] || fail "$1 exits $status"
}

# radicale's application served on a socket that is bound and listening
# before its port is told: a connection made once the port is read waits in
# the socket's backlog, so nothing polls or waits for the server to come up.
# Run with the interpreter radicale is installed for.
start_radicale() {
  cat >"$tmp/radicale.conf" <<EOF
[auth]
type = none
[storage]
filesystem_folder = $tmp/collections
[web]
type = none
[logging]
level = warning
EOF
  cat >"$tmp/serve_radicale.py" <<'EOF'
import sys
import wsgiref.simple_server as simple

import radicale
import radicale.config


class Quiet(simple.WSGIRequestHandler):
    def log_message(self, *args):
        pass


application = radicale.Application(radicale.config.load([(sys.argv[1], False)]))
server = simple.make_server("127.0.0.1", 0, application, handler_class=Quiet)
print(server.server_port, flush=True)
server.serve_forever()
EOF
  local python
  python=$(sed -n '1s/^#! *//p' "$(command -v radicale)")
  mkfifo "$tmp/port"
  "${python:-python3}" "$tmp/serve_radicale.py" "$tmp/radicale.conf" >"$tmp/port" 2>"$tmp/radicale.log" &
  radicale_pid=$!
  port=
  read -r port <"$tmp/port" || true
  if [ -z "$port" ]; then
    echo "FAIL: radicale does not serve: $(cat "$tmp/radicale.log")" >&2
    exit 1
  fi
}
start_radicale
collection=http://127.0.0.1:$port/kesto/diary/

# HTTP on the collection as a CalDAV client sends it (the user kesto, any password).
http() {
  python3 -c '
import base64, sys, urllib.request
method, url = sys.argv[1], sys.argv[2]
body = sys.stdin.buffer.read() if method == "PUT" else None
request = urllib.request.Request(url, data=body, method=method, headers={
    "Authorization": "Basic " + base64.b64encode(b"kesto:x").decode(),
    "Content-Type": "text/calendar; charset=utf-8"})
with urllib.request.urlopen(request) as response:
    sys.stdout.write(response.read().decode())
' "$@"
}

cat >"$tmp/vdirsyncer.conf" <<EOF
[general]
status_path = "$tmp/status"

[pair diary]
a = "handheld_vdir"
b = "radicale"
collections = ["from a"]
conflict_resolution = "a wins"

[storage handheld_vdir]
type = "filesystem"
path = "$tmp/vdirs"
fileext = ".ics"

[storage radicale]
type = "caldav"
url = "http://127.0.0.1:$port/"
username = "kesto"
password = "x"
EOF
export VDIRSYNCER_CONFIG=$tmp/vdirsyncer.conf
export KSSYNC='kesto-ical sync %f ~/vdirs/diary --shift-years 28'
echo "radicale on 127.0.0.1:$port; KSSYNC='$KSSYNC'"

# 1. The handheld's entry reaches the CalDAV server.
run tallymate diary add 1998-03-12 09:00 'Staff meeting' --alarm 10
expect_ok "diary add"
# An entry that stays on both sides, so that no deletion below empties a
# side (which vdirsyncer and the sync refuse without being forced).
run tallymate diary add 1998-03-13 16:00 Dentist
expect_ok "diary add"
run tallymate --spawn --pc-dir pc transmit DIARY.TXT
expect_ok transmit
grep -q 'Staff meeting' "$tmp/vdirs/diary/"*.ics 2>/dev/null || fail "the TRANSMIT's sync made no item"
echo "\$ yes | vdirsyncer discover diary"
{ yes || true; } | vdirsyncer discover diary >"$tmp/.out" 2>&1 || fail "vdirsyncer discover exits $?"
sed 's/^/    /' "$tmp/.out"
run vdirsyncer sync
expect_ok "vdirsyncer sync"
run http GET "$collection"
grep -q '^SUMMARY:Staff meeting' "$tmp/.out" || fail "the server has no Staff meeting"
grep -q '^DTSTART:20260312T090000' "$tmp/.out" || fail "the meeting is not on 2026-03-12 09:00"
grep -q '^TRIGGER:-PT10M' "$tmp/.out" || fail "the meeting's alarm is not 10 minutes early"

# 2. An event made on the server reaches the handheld.
cat >"$tmp/lunch.ics" <<'EOF'
BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//phone//EN
BEGIN:VEVENT
UID:lunch-on-the-phone
DTSTAMP:20260301T000000Z
DTSTART;TZID=Europe/Berlin:20260314T123000
DURATION:PT1H
SUMMARY:Lunch with Jörg
END:VEVENT
END:VCALENDAR
EOF
echo "\$ http PUT ${collection}lunch.ics < lunch.ics"
sed 's/^/    < /' "$tmp/lunch.ics"
http PUT "${collection}lunch.ics" <"$tmp/lunch.ics" | sed 's/^/    /'
run vdirsyncer sync
expect_ok "vdirsyncer sync"
run kesto-ical sync pc/DIARY.TXT vdirs/diary --shift-years 28
expect_ok "kesto-ical sync"
run tallymate --spawn --pc-dir pc merge DIARY.TXT
expect_ok merge
run tallymate diary
grep -q 'Sat 14-03-1998  12:30  Lunch with Jörg' "$tmp/.out" || fail "the diary has no lunch"
# The handheld's first entry is the meeting, removed below.
grep -q '^1  Thu 12-03-1998  09:00  Staff meeting' "$tmp/.out" || fail "entry 1 is not the meeting"

# 3. Deleted on the handheld: gone from the server.
run tallymate diary remove 1
expect_ok "diary remove"
run tallymate --spawn --pc-dir pc transmit DIARY.TXT
expect_ok transmit
run vdirsyncer sync
expect_ok "vdirsyncer sync"
run http GET "$collection"
grep -q 'Staff meeting' "$tmp/.out" && fail "the server still has the meeting"
grep -q '^SUMMARY:Lunch with Jörg' "$tmp/.out" || fail "the server lost the lunch"
grep -q '^SUMMARY:Dentist' "$tmp/.out" || fail "the server lost the dentist"

# 4. Deleted on the server: gone from the handheld after the cycle.
echo "\$ http DELETE ${collection}lunch.ics"
http DELETE "${collection}lunch.ics" | sed 's/^/    /'
echo
run vdirsyncer sync
expect_ok "vdirsyncer sync"
run tallymate --spawn --pc-dir pc sync DIARY.TXT
expect_ok "tallymate sync"
run tallymate diary
[ "$(cat "$tmp/.out")" = "1  Fri 13-03-1998  16:00  Dentist" ] || fail "the diary is not the dentist alone"
run http GET "$collection"
grep -q 'Lunch' "$tmp/.out" && fail "the server still has the lunch"
grep -q '^SUMMARY:Dentist' "$tmp/.out" || fail "the server lost the dentist"

[ "$failures" -eq 0 ] || exit 1
echo "the CalDAV round trip: every step as expected"
