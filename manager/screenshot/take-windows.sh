#!/usr/bin/env bash
# Takes docs/v7manager-windows.png (96 DPI) and docs/v7manager-windows-144dpi.png: a
# virtual board is filled with content, then
# v7manager.exe runs with it behind the stand-in WinUSB and SetupAPI (v7sim.exe) under
# wine, on a wine desktop under Xvfb, and the screen is captured. Needs a Windows build
# tree (BUILD, default build/windows) and what scripts/wine-desktop.sh needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/windows}
sim="$build/tools/v7sim/win/v7sim.exe"
. "$root/scripts/wine-desktop.sh"
wine_prefix_setup
DISPLAY= "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The board's content, written through the manager's own upload work (no window).
(cd "$work" && DISPLAY= "$wine" "$sim" --boards 1 --flash board.bin -- \
  "$build/manager/manager_fill_board.exe" . >/dev/null)
DISPLAY= "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# The window's top-left corner is at (500, 200) of the desktop.
shot() {
  local dpi=$1 out=$2 desktop=$3 crop=$4
  wine_set_dpi "$dpi"
  wine_desktop_capture <<SHOT
cd "$work"
"$wine" explorer /desktop=shot,$desktop "$sim" --boards 1 --flash board.bin -- \
  "$build/manager/v7manager.exe" &
sleep 8
import -window root -crop $crop "$out"
/usr/lib/wine/wineserver -k
SHOT
  echo "wrote $out"
}

shot 96 "$root/docs/v7manager-windows.png" 1100x760 530x520+485+185
shot 144 "$root/docs/v7manager-windows-144dpi.png" 1400x1100 800x780+485+185
