#!/bin/sh
# Ctrl-C during an upload through the real USB stack: v7ctl stops between blocks,
# exits 9, says so, and the slot is cleared on the board (read back in a second run).
# Usage: interrupt.sh V7SIM V7CTL
set -u
v7sim=$1 v7ctl=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A soundbank of 12 MiB: long enough that the signal comes while blocks are sent.
printf 'Ba' >"$dir/big.qvb"
head -c 12582912 /dev/zero >>"$dir/big.qvb"

"$v7sim" --flash "$dir/board.flash" -- sh -c '
  "$0" --json upload "$1/big.qvb" --slot 2 >"$1/out" 2>"$1/err" &
  pid=$!
  # Wait (at most 30 s) until a block has been sent, then interrupt.
  i=0
  until grep -q "\"fraction\":0\.[0-9]*[1-9]" "$1/out"; do
    i=$((i + 1)); [ $i -gt 600 ] && break; sleep 0.05
  done
  kill -INT $pid
  wait $pid
  echo $? >"$1/status"' "$v7ctl" "$dir"

status=$(cat "$dir/status")
[ "$status" = 9 ] || { echo "exit status $status, expected 9"; cat "$dir/err"; exit 1; }
grep -q "stopped by Ctrl-C; its content was removed" "$dir/err" || { cat "$dir/err"; exit 1; }
# The last line is the upload's result, as JSON.
tail -n 1 "$dir/out" | grep -q '"event":"upload".*"exit":9' || { tail -n 1 "$dir/out"; exit 1; }
# The board kept its flash: slot 2 is empty, not half-written.
"$v7sim" --flash "$dir/board.flash" -- "$v7ctl" --json slots >"$dir/slots" || exit 1
grep -q '"content":"","content_length":0,"continued_from":0,"end":8388608' "$dir/slots" ||
  { cat "$dir/slots"; exit 1; }
echo "interrupted upload cleared its slot"
