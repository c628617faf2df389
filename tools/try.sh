#!/usr/bin/env bash
# The main job as a real round trip on a fresh clone: builds kesto and
# tallymate, then, in a temporary directory that is removed afterwards, adds
# a few entries to the handheld's diary, TRANSMITs them to a text diary file,
# shows the file, RECEIVEs it back and MERGEs it with a Sidekick file. Every
# request starts a server of its own beside tallymate (--spawn).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KESTO_BUILD:-build}  # KESTO_BUILD: another build directory to use
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target kesto tallymate >/dev/null
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tallymate-try.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root/examples/DIARY.DAT" .
export LC_ALL=C  # day-month-year dates, as in the examples
tallymate() {
  printf '\n$ tallymate'
  for arg in "$@"; do
    case $arg in *' '*) printf " '%s'" "$arg" ;; *) printf ' %s' "$arg" ;; esac
  done
  printf '\n'
  "$build/tallymate" --diary "$work/diary" "$@"
}

tallymate diary add 15-01-88 09:30 "Staff meeting"
tallymate diary add 1988-01-15 12:00 "Budget review" --alarm 0
tallymate diary add 20-01-88 10:00 "Call the bank" --alarm 15
tallymate diary
tallymate --spawn transmit DIARY.TXT
printf '\n$ cat DIARY.TXT\n'
cat DIARY.TXT
tallymate diary clear
tallymate --spawn receive DIARY.TXT
tallymate diary
tallymate --spawn --sidekick merge DIARY.DAT --to both
tallymate diary
tallymate --spawn --json --sidekick receive DIARY.DAT
printf '\nRound trip done.\n'
