#!/bin/sh
# Installs the MSI under wine, checks the installed programs, shortcuts, file
# association and uninstall entry, runs each installed program's --version, then
# uninstalls it and checks that nothing is left; lists the portable .zip.
# Usage: check-msi.sh WINE MSI ZIP VERSION PROGRAM...  (WINEPREFIX set)
set -eu
wine=$1
msi=$2
zip=$3
version=$4
shift 4
drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/V7 tools"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
shortcut_name() {
  case $1 in
    v7manager) echo "V7 Manager" ;;
    v3presetedit) echo "V3 Preset Editor" ;;
  esac
}
# Whether a shortcut is in the machine's or the user's Start menu.
find_shortcut() {
  find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" \
       "$drive/users" -path "*Start Menu/Programs/V7 tools/$1.lnk" 2>/dev/null | grep -q .
}
registry() {
  "$wine" reg query "$@" 2>/dev/null | tr -d '\r'
}
# Whether a registry key exists.
has_key() {
  "$wine" reg query "$1" >/dev/null 2>&1
}

# The zip: every program and the licence, in one folder.
listing=$(cmake -E tar tf "$zip")
for file in "$@" LICENSE; do
  case $file in LICENSE) file=LICENSE.txt ;; *) file=$file.exe ;; esac
  echo "$listing" | grep -qx "v7tools-$version/$file" || fail "$file is not in the zip"
done

"$wine" msiexec /i "$msi" /qn || fail "msiexec /i failed"
[ -f "$dir/LICENSE.txt" ] || fail "LICENSE.txt is not installed"
for program in "$@"; do
  [ -f "$dir/$program.exe" ] || fail "$program.exe is not installed"
  find_shortcut "$(shortcut_name "$program")" || fail "no Start-menu shortcut for $program"
done
registry 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s >"$WINEPREFIX/uninstall.txt"
grep -q "DisplayName *REG_SZ *V7 tools$" "$WINEPREFIX/uninstall.txt" || fail "no uninstall entry"
grep -q "DisplayVersion *REG_SZ *$version$" "$WINEPREFIX/uninstall.txt" || fail "uninstall entry lacks the version"
case " $* " in
  *" v3presetedit "*)
    registry 'HKLM\Software\Classes\.qvp' | grep -q 'V7tools.QvpPreset' || fail ".qvp is not associated"
    registry 'HKLM\Software\Classes\V7tools.QvpPreset\shell\open\command' |
      grep -qF 'v3presetedit.exe" "%1"' || fail ".qvp does not open in the editor"
    ;;
esac
for program in "$@"; do
  got=$("$wine" "C:\\Program Files\\V7 tools\\$program.exe" --version </dev/null | tr -d '\r') || true
  [ "$got" = "$program $version" ] || fail "installed $program.exe --version gave: $got"
done

"$wine" msiexec /x "$msi" /qn || fail "msiexec /x failed"
[ -e "$dir" ] && fail "the program folder is left: $(ls "$dir")"
find "$drive" -path '*Start Menu/Programs/V7 tools*' | grep . && fail "Start-menu entries are left"
has_key 'HKLM\Software\Classes\.qvp' && fail "the .qvp association is left"
has_key 'HKLM\Software\Classes\V7tools.QvpPreset' && fail "the preset type is left"
has_key 'HKLM\Software\V7 tools' && fail "the program's registry key is left"
registry 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | grep -q 'V7 tools' &&
  fail "the uninstall entry is left"
exit $failed
