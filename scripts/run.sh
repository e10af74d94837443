#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager with one virtual board
# attached. Only what that needs is installed and built (the manager and v7sim, in
# build/run, without tests or benchmarks); scripts/test.sh builds and tests everything.
# The board's flash is kept in ~/.local/state/v7tools/board%d.bin between runs;
# set V7_FLASH to use other files (%d is the board number).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${V7_BUILD_ROOT:-$root/build}/run

"$root/scripts/deps.sh" --run
cmake -S "$root" -B "$out" -G Ninja -DV7_BUILD_TESTS=OFF -DV7_BUILD_BENCHMARKS=OFF
cmake --build "$out" -j "$(nproc)" --target v7manager v7sim

state=${XDG_STATE_HOME:-$HOME/.local/state}/v7tools
mkdir -p "$state"
flash=${V7_FLASH:-$state/board%d.bin}

exec "$out/tools/v7sim/v7sim" --boards 1 --flash "$flash" -- "$out/manager/v7manager"
