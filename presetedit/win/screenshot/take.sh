#!/usr/bin/env bash
# Takes docs/v3presetedit-windows.png (96 DPI) and docs/v3presetedit-windows-144dpi.png:
# v3presetedit.exe runs under wine on a virtual desktop under Xvfb and the screen is
# captured. Needs a Windows build tree (BUILD, default build/windows), wine64, the fonts of
# fonts-wine, Xvfb and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/windows}
exe="$build/presetedit/win/v3presetedit.exe"
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
DISPLAY= "$wine" wineboot -i >/dev/null 2>&1
# wine looks for its fonts in the prefix only.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

shot() {
  local dpi=$1 out=$2 width=$3 height=$4
  DISPLAY= "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  cat >"$work/shot.sh" <<SHOT
#!/bin/sh
"$wine" explorer /desktop=shot,${width}x${height} "$exe" &
sleep 6
import -window root -crop ${width}x${height}+0+0 "$out"
/usr/lib/wine/wineserver -k
SHOT
  chmod +x "$work/shot.sh"
  xvfb-run -a -s "-screen 0 1600x1200x24" "$work/shot.sh"
  echo "wrote $out"
}

shot 96 "$root/docs/v3presetedit-windows.png" 740 640
shot 144 "$root/docs/v3presetedit-windows-144dpi.png" 1100 950
