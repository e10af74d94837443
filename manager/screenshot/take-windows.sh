#!/usr/bin/env bash
# Takes docs/v7manager-windows.png (96 DPI) and docs/v7manager-windows-144dpi.png: a
# virtual board is filled with content, then
# v7manager.exe runs with it behind the stand-in WinUSB and SetupAPI (v7sim.exe) under
# wine, on a wine desktop under Xvfb, and the screen is captured. Needs a Windows build
# tree (BUILD, default build/windows), wine64, the fonts of fonts-wine, Xvfb and
# ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/windows}
sim="$build/tools/v7sim/win/v7sim.exe"
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
DISPLAY= "$wine" wineboot -i >/dev/null 2>&1
# wine looks for its fonts in the prefix only.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
DISPLAY= "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The board's content, written through the manager's own upload work (no window).
(cd "$work" && DISPLAY= "$wine" "$sim" --boards 1 --flash board.bin -- \
  "$build/manager/manager_fill_board.exe" . >/dev/null)
DISPLAY= "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# The window's top-left corner is at (500, 200) of the desktop.
shot() {
  local dpi=$1 out=$2 desktop=$3 crop=$4
  DISPLAY= "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  cat >"$work/shot.sh" <<SHOT
#!/bin/sh
cd "$work"
"$wine" explorer /desktop=shot,$desktop "$sim" --boards 1 --flash board.bin -- \
  "$build/manager/v7manager.exe" &
sleep 8
import -window root -crop $crop "$out"
/usr/lib/wine/wineserver -k
SHOT
  chmod +x "$work/shot.sh"
  xvfb-run -a -s "-screen 0 1600x1200x24" "$work/shot.sh"
  echo "wrote $out"
}

shot 96 "$root/docs/v7manager-windows.png" 1100x760 530x520+485+185
shot 144 "$root/docs/v7manager-windows-144dpi.png" 1400x1100 800x780+485+185
