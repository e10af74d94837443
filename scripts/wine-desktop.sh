# Sourced by the Windows screenshot scripts: a throwaway wine prefix with the fonts, and
# captures of a wine desktop under Xvfb. Needs wine64, the fonts of fonts-wine, Xvfb and
# ImageMagick's import.

# Makes the prefix in a new directory $work, removed on exit, and sets $wine.
wine_prefix_setup() {
  work=$(mktemp -d)
  trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine=/usr/lib/wine/wine64
  DISPLAY= "$wine" wineboot -i >/dev/null 2>&1
  # wine looks for its fonts in the prefix only.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
}

# The DPI the next program started in the prefix sees.
wine_set_dpi() {
  DISPLAY= "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
}

# Runs the shell script on standard input inside a fresh X server: it starts the program on
# a wine desktop, waits, captures the screen and ends wine.
wine_desktop_capture() {
  { echo '#!/bin/sh'; cat; } >"$work/shot.sh"
  chmod +x "$work/shot.sh"
  xvfb-run -a -s "-screen 0 1600x1200x24" "$work/shot.sh"
}
