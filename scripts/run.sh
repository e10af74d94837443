#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager with one virtual board
# attached (or, until the manager is built, lists the boards that a program sees).
# The board's flash is kept in ~/.local/state/v7tools/board%d.bin between runs;
# set V7_FLASH to use other files (%d is the board number).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${V7_BUILD_ROOT:-$root/build}/plain

"$root/scripts/deps.sh"
cmake -S "$root" -B "$out" -G Ninja -DV7_BUILD_BENCHMARKS=OFF
cmake --build "$out" -j "$(nproc)"

state=${XDG_STATE_HOME:-$HOME/.local/state}/v7tools
mkdir -p "$state"
flash=${V7_FLASH:-$state/board%d.bin}

sim="$out/tools/v7sim/v7sim"
if [ -x "$out/manager/v7manager" ]; then
  exec "$sim" --boards 1 --flash "$flash" -- "$out/manager/v7manager"
fi
echo "v7manager is not built yet; listing the virtual boards instead."
exec "$sim" --boards 1 --flash "$flash" -- "$out/tools/v7list/v7list"
