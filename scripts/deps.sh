#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   scripts/deps.sh [windows] [wine]
# With no group: the Linux build and all its tests. windows: only the cross
# build for Windows (scripts/build-windows.sh); wine: running its programs here.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config python3
          qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev librtmidi-dev
          libjack-jackd2-dev libasound2-dev jackd2 pipewire pipewire-jack help2man
          desktop-file-utils lintian appstream # the package test
          clang libclang-rt-14-dev # the sanitizer builds
          xvfb xdotool imagemagick) # the last three: the window under a virtual X server
[ $# -gt 0 ] && packages=()
for group in "$@"; do
  case $group in
    # Qt's host tools (moc, rcc, uic) of the same version as the Windows Qt.
    windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
                        cmake ninja-build pkg-config xz-utils qt6-base-dev qt6-base-dev-tools) ;;
    wine) packages+=(wine64 wine) ;;
    *) echo "deps.sh: unknown group $group (windows, wine)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
