#!/bin/sh
# Checks that the QVP file type is told by its first two bytes (B9 F6) and by the
# .qvp extension in any case, and not by the bytes in the other order.
# Usage: check-mime.sh MIME_XML SCRATCH_DIR
set -eu
xml=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/mime/packages" "$dir/files"
cp "$xml" "$dir/mime/packages/"
update-mime-database "$dir/mime"

f=$dir/files
printf '\271\366\001\000\002\000' >"$f/no-extension"
printf '\271\366\001\000' >"$f/Preset.bin"
printf 'text' >"$f/by-name.qvp"
printf 'text' >"$f/BY-NAME.QVP"
printf '\366\271\001\000' >"$f/swapped"
printf '\000\271\366\000' >"$f/shifted"

failed=0
expect() {
  got=$(XDG_DATA_DIRS="$dir" XDG_DATA_HOME="$dir/none" gio info -a standard::content-type "$f/$1" |
        sed -n 's/^ *standard::content-type: //p')
  case $2 in
    qvp) ok=$([ "$got" = application/x-qvp-preset ] && echo y || echo n) ;;
    other) ok=$([ "$got" != application/x-qvp-preset ] && echo y || echo n) ;;
  esac
  if [ "$ok" = n ]; then
    echo "$1: $got, expected $2"
    failed=1
  fi
}
expect no-extension qvp
expect Preset.bin qvp
expect by-name.qvp qvp
expect BY-NAME.QVP qvp
expect swapped other
expect shifted other
exit $failed
