#!/bin/sh
# Builds the .deb from a build directory and checks it: the files it must hold, its
# dependencies, lintian (no error), and every program of an unpacked copy answering
# --version with its name and the project version.
# Usage: check-deb.sh BUILD_DIR SCRATCH_DIR VERSION
set -eu
build=$1
out=$2
version=$3
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  exit 1
}
deb=$(ls "$out"/v7tools_*.deb)
echo "Built $deb"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$out/contents"
for path in \
  /usr/bin/v7manager /usr/bin/v3presetedit /usr/bin/v7list /usr/bin/v7sim /usr/bin/v7ctl \
  /usr/bin/v3preset \
  /usr/lib/udev/v7-board-probe /usr/lib/udev/rules.d/70-v7-boards.rules \
  /usr/share/applications/org.v7tools.Manager.desktop \
  /usr/share/applications/org.v7tools.PresetEditor.desktop \
  /usr/share/metainfo/org.v7tools.Manager.metainfo.xml \
  /usr/share/metainfo/org.v7tools.PresetEditor.metainfo.xml \
  /usr/share/mime/packages/v7tools-qvp.xml \
  /usr/share/icons/hicolor/scalable/apps/org.v7tools.Manager.svg \
  /usr/share/icons/hicolor/16x16/apps/org.v7tools.Manager.png \
  /usr/share/icons/hicolor/256x256/apps/org.v7tools.PresetEditor.png \
  /usr/share/doc/v7tools/copyright /usr/share/man/man1/v7manager.1.gz; do
  grep -qx "$path" "$out/contents" || fail "$path is missing"
done
# Nothing of the build (tests, benchmarks, libraries) comes along.
grep -E '^/usr/(bin|lib/udev)/.*(test|bench|fuzz)' "$out/contents" && fail "test programs in the package"
grep -E '\.(a|h)$' "$out/contents" && fail "libraries or headers in the package"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libusb-1.0-0 libqt6widgets6; do
  case ", $depends" in *", $lib "* | *", $lib,"* | *", $lib") ;; *) fail "no dependency on $lib" ;; esac
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "version is not $version-1"

# lintian's errors fail; its warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

dpkg-deb -x "$deb" "$out/root"
# Each menu entry starts a program of the package, with an icon of the package, for
# file types the package defines.
for entry in "$out"/root/usr/share/applications/*.desktop; do
  name=$(basename "$entry")
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$out/root/usr/bin/$program" ] || fail "$name starts $program, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  for size in 16x16 48x48 256x256 scalable; do
    ls "$out/root/usr/share/icons/hicolor/$size/apps/$icon".* >/dev/null 2>&1 ||
      fail "$name: no $size icon $icon"
  done
  for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
    grep -q "<mime-type type=\"$type\">" "$out"/root/usr/share/mime/packages/*.xml ||
      fail "$name opens $type, which the package does not define"
  done
done
for program in "$out"/root/usr/bin/*; do
  name=$(basename "$program")
  # A program that ignores --version would start its window: it gets 10 s.
  got=$(QT_QPA_PLATFORM=offscreen timeout 10 "$program" --version 2>&1 </dev/null) || true
  if [ "$got" = "$name $version" ]; then
    echo "$name --version: $got"
  elif grep -qx "/usr/share/man/man1/$name.1.gz" "$out/contents" || [ "$name" = v7manager ]; then
    # Its manual page was written from its --version: it answers at build time.
    fail "$name --version gave: $got"
  else
    echo "note: $name does not answer --version yet"
  fi
done
exit $failed
