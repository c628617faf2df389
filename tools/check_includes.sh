#!/usr/bin/env bash
# Fails when an include runs upward through the house: a room may include
# only itself and the rooms below it. The server's rooms, from the ground up:
server_rooms=(platform link entry texts fileio formats/text formats/sidekick formats/ical
              session requests server)
# The handheld's side of the link stands on the link alone; its client also
# on the entry room, the text sets (the menu block every server sends) and
# the calendar converter room, and the converter program on the formats.
declare -A side_rooms=([handheld]="platform link"
                       [tallymate]="platform link entry texts handheld formats/ical"
                       [ical]="platform link entry texts fileio formats/text formats/sidekick formats/ical")
# Tests (tests/, *_test.cpp) may also include the test support; bench/ and
# tools/ are no rooms.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank
for i in "${!server_rooms[@]}"; do rank[${server_rooms[$i]}]=$i; done

# The room of a path: the longest room name that prefixes it, or "".
room_of() {
  local path=$1 best="" r
  for r in "${server_rooms[@]}" "${!side_rooms[@]}"; do
    if [[ $path == "$r"/* && ${#r} -gt ${#best} ]]; then best=$r; fi
  done
  printf '%s' "$best"
}

allowed() {  # allowed FROM TO
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
  if [[ -n ${side_rooms[$from]+x} ]]; then
    [[ " ${side_rooms[$from]} " == *" $to "* ]]
    return
  fi
  [[ -n ${rank[$to]+x} && -n ${rank[$from]+x} ]] || return 1
  ((rank[$to] < rank[$from]))
}

between=0
upward=0
while IFS= read -r file; do
  from=$(room_of "$file")
  [[ -n $from ]] || continue
  while IFS=: read -r line target; do
    if [[ $target == tests/* && $file == *_test.cpp ]]; then continue; fi
    to=$(room_of "$target")
    [[ -n $to ]] || continue
    [[ $to == "$from" ]] && continue
    between=$((between + 1))
    if ! allowed "$from" "$to"; then
      echo "upward include: $file:$line ($from) includes $target ($to)" >&2
      upward=$((upward + 1))
    fi
  done < <(grep -n '^#include "' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp')

echo "includes between rooms: $between, upward: $upward"
((upward == 0))
