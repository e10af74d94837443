#!/usr/bin/env bash
# Takes docs/v7manager.png: a virtual board is filled with content, then v7manager runs
# with it under Xvfb and the screen is captured. Needs a built tree (BUILD, default
# build/plain) with v7sim, v7manager and manager_fill_board, and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/plain}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sim="$build/tools/v7sim/v7sim"
"$sim" --boards 1 --flash "$work/board.bin" -- "$build/manager/manager_fill_board" "$work"

cat >"$work/shot.sh" <<SHOT
#!/bin/sh
"$sim" --boards 1 --flash "$work/board.bin" -- "$build/manager/v7manager" &
app=\$!
sleep 4
import -window root -crop 520x520+490+175 "$root/docs/v7manager.png"
kill \$app
wait \$app || true
SHOT
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/shot.sh"
echo "wrote $root/docs/v7manager.png"
