#!/bin/sh
# A recording replays: the same commands against `v7sim --replay` give the same output
# and exit status, and a command that sends other requests is caught at the first one.
# Usage: replay.sh V7SIM V7CTL
set -u
v7sim=$1 v7ctl=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A preset: the header record (0xF6B9) and 27 records.
printf '\271\366\001\000' >"$dir/Warm Pad.qvp"
head -c 108 /dev/zero >>"$dir/Warm Pad.qvp"

"$v7sim" --boards 2 -- "$v7ctl" --all --record "$dir/rec.jsonl" upload "$dir/Warm Pad.qvp" \
  --slot 3 --verify >"$dir/live" || { echo "recording run failed"; exit 1; }
"$v7sim" --replay "$dir/rec.jsonl" -- "$v7ctl" --all upload "$dir/Warm Pad.qvp" --slot 3 \
  --verify >"$dir/replayed" 2>"$dir/err" || { echo "replay failed"; cat "$dir/err"; exit 1; }
cmp "$dir/live" "$dir/replayed" || { echo "replayed output differs"; exit 1; }

# Slot 4 instead of 3: the boards see another Begin address first.
"$v7sim" --replay "$dir/rec.jsonl" -- "$v7ctl" --all upload "$dir/Warm Pad.qvp" --slot 4 \
  >/dev/null 2>"$dir/err"
status=$?
[ "$status" = 7 ] || { echo "exit status $status, expected 7"; cat "$dir/err"; exit 1; }
grep -q "^v7sim: replay: board 1, request 12: the program sent 42556275000000000110020000000000000081" \
  "$dir/err" || { cat "$dir/err"; exit 1; }

# A program that stops early: v7sim fails although the program succeeds.
"$v7sim" --replay "$dir/rec.jsonl" -- "$v7ctl" --board 1 list >/dev/null 2>"$dir/err"
status=$?
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; cat "$dir/err"; exit 1; }
echo "replay reproduces the recorded session"
