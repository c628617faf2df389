#!/usr/bin/env bash
# The main job as a real round trip on a fresh clone: installs the Debian
# packages the programs need (tools/packages.sh), builds kesto, tallymate and
# kesto-ical in build/ (without the tests), then, in a demo directory, adds a
# few entries to the handheld's diary, TRANSMITs them to a text diary file,
# shows the file, RECEIVEs it back and MERGEs it with a Sidekick file. Every
# request starts a server of its own beside tallymate (--spawn). Ends with the
# line "Round trip done." (tools/test.sh checks it).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/try.sh [--keep]
Builds kesto, tallymate and kesto-ical in build/ and runs a round trip with
them in a demo directory, which is removed at the end.
  --keep   keep the demo directory (its PC files, KESTO.TXT and the handheld's
           diary store) and name it at the end
Variables: KESTO_JOBS (parallel build jobs, default: the number of processors),
KESTO_BUILD (the build directory, default build).
EOF
}
keep=no
for arg in "$@"; do
  case $arg in
    --keep) keep=yes ;;
    -h | --help) usage; exit 0 ;;
    *) echo "try.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
root=$PWD
source tools/packages.sh
kesto_need_packages try.sh programs

jobs=${KESTO_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${KESTO_BUILD:-build}
# A new build directory gets the programs only (no tests: no GoogleTest); one
# that is already configured keeps its settings.
configure=()
if [ -f "$build/CMakeCache.txt" ]; then
  echo "try.sh: configuring $build/ (as configured before)"
else
  configure=(-DKESTO_TESTS=OFF)
  echo "try.sh: configuring $build/ (the programs only, no tests)"
fi
log=$(mktemp "${TMPDIR:-/tmp}/kesto-try-configure.XXXXXX")
if ! cmake -S . -B "$build" "${configure[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "try.sh: the configure of $build/ failed" >&2
  exit 1
fi
rm -f "$log"
echo "try.sh: building kesto, tallymate and kesto-ical in $build/ with $jobs jobs (KESTO_JOBS)"
cmake --build "$build" -j "$jobs" --target kesto tallymate kesto-ical
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tallymate-try.XXXXXX")
if [ "$keep" = yes ]; then
  echo "try.sh: the demo runs in $work, which is kept (--keep)"
else
  trap 'rm -rf "$work"' EXIT
  echo "try.sh: the demo runs in $work, removed at the end (tools/try.sh --keep keeps it)"
fi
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
if [ "$keep" = yes ]; then
  printf '\nThe demo directory %s holds:\n' "$work"
  ls -l "$work"
  printf 'diary is the handheld'"'"'s store (%s --diary %s/diary diary lists it);\n' "$build/tallymate" "$work"
  printf 'NAME.~1~ is a PC file as it was before the server replaced it. Remove them all with:\n'
  printf '  rm -r %s\n' "$work"
fi
printf '\nRound trip done.\n'
