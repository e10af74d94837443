#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# With --run, only those that building the programs and running the manager with a
# virtual board need (scripts/run.sh): no test frameworks, cross compiler or wine.
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
  fonts-dejavu-core fonts-dejavu-extra
)

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
  g++-mingw-w64-x86-64-posix wine64
  xvfb xauth x11-apps libx11-dev
  fonts-dejavu-core fonts-dejavu-extra
  help2man librsvg2-bin desktop-file-utils appstream shared-mime-info libglib2.0-bin
  dpkg-dev lintian wixl
)

if [ "${1:-}" = --run ]; then
  packages=("${run_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
