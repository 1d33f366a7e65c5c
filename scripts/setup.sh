#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, and only those missing:
# when everything is there it does no apt work at all and returns at once.
#
#   bash scripts/setup.sh build   the compiler, CMake and the host's libraries:
#                                 enough to build the filter and convert packs
#   bash scripts/setup.sh test    all of build, and what the tests need: the
#                                 test libraries, the oracles, the sanitizers,
#                                 mingw-w64 and wine (with the i386
#                                 architecture) for the Windows build, and
#                                 the toolkits and Python that the adapters
#                                 are tested in
#
# Without an argument: test. As root it installs directly; otherwise through
# sudo when there is one, and else it says what to run.
set -euo pipefail

build_packages=(
  cmake g++ make pkg-config
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev
  liblcms2-dev libexiv2-dev
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick ffmpeg libdeflate-dev liblcms2-utils libimage-exiftool-perl
  valgrind clang libclang-rt-14-dev
  mingw-w64 binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386
  python3 python3-numpy python3-pil python3-pytest python3-gi gir1.2-gdkpixbuf-2.0
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin libgimp2.0-dev gimp qtbase5-dev
  xvfb xauth eog x11-apps
)

set_name=${1:-test}
case $set_name in
  build) packages=("${build_packages[@]}"); need_i386_arch=0; apt_options=(--no-install-recommends) ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}"); need_i386_arch=1; apt_options=() ;;
  *)
    echo "usage: bash scripts/setup.sh [build|test]" >&2
    exit 2
    ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

add_i386=0
if [ "$need_i386_arch" -eq 1 ] && ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386; then
  add_i386=1
fi
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

if [ "$add_i386" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: the ${#packages[@]} packages for $set_name are present"
  exit 0
fi

# Root installs; anyone else goes through sudo, if there is one.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    {
      echo "setup: missing for $set_name: ${missing[*]:-(only the i386 architecture)}"
      echo "setup: not root and no sudo; as root, run:"
      [ "$add_i386" -eq 1 ] && echo "  dpkg --add-architecture i386"
      [ "${#missing[@]}" -gt 0 ] && echo "  apt-get update && apt-get install -y ${apt_options[*]} ${missing[*]}"
    } >&2
    exit 1
  fi
  echo "setup: not root: installing through sudo"
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$add_i386" -eq 1 ]; then
  echo "setup: adding the i386 architecture (for 32-bit wine)"
  "${as_root[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]:-nothing new (the i386 architecture only)}"
"${as_root[@]}" apt-get update
if [ "${#missing[@]}" -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${apt_options[@]}" "${missing[@]}"
fi
echo "setup: done"
