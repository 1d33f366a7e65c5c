#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine, as root.
# Idempotent: when every package is there already it installs nothing and
# returns at once, so scripts/test.sh can call it on every run.
#
#   bash scripts/setup.sh
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev imagemagick ffmpeg
  mingw-w64 binutils-mingw-w64-i686 wine wine32:i386
  valgrind clang libclang-rt-14-dev
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_i386=0
dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || need_i386=1
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

if [ "$need_i386" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing ${missing[*]:-the i386 architecture}; run as root: bash scripts/setup.sh" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$need_i386" -eq 1 ]; then
  dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]:-(i386 architecture only)}"
apt-get update
apt-get install -y "${packages[@]}"
echo "setup: done"
