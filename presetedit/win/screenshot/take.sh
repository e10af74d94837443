#!/usr/bin/env bash
# Takes docs/v3presetedit-windows.png (96 DPI) and docs/v3presetedit-windows-144dpi.png:
# v3presetedit.exe runs under wine on a virtual desktop under Xvfb and the screen is
# captured. Needs a Windows build tree (BUILD, default build/windows) and what
# scripts/wine-desktop.sh needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/windows}
exe="$build/presetedit/win/v3presetedit.exe"
. "$root/scripts/wine-desktop.sh"
wine_prefix_setup

shot() {
  local dpi=$1 out=$2 width=$3 height=$4
  wine_set_dpi "$dpi"
  wine_desktop_capture <<SHOT
"$wine" explorer /desktop=shot,${width}x${height} "$exe" &
sleep 6
import -window root -crop ${width}x${height}+0+0 "$out"
/usr/lib/wine/wineserver -k
SHOT
  echo "wrote $out"
}

shot 96 "$root/docs/v3presetedit-windows.png" 740 640
shot 144 "$root/docs/v3presetedit-windows-144dpi.png" 1100 950
