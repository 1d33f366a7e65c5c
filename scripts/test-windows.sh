#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the 32-bit DLLs, the host and
# the Windows test program with mingw-w64 into out/windows (warnings as
# errors), makes a wine prefix of its own in out/windows/wineprefix and runs
# ctest there, printing its summary line. Exits non-zero on any failure.
#
#   bash scripts/test-windows.sh        (after scripts/setup.sh test)
#
# When the native build's host is there (out/linux/host/pcdhost, made by the
# linux stage of scripts/test.sh), the Windows host's pictures are compared
# with its own (OVPCD_LINUX_HOST=<path> names another one); without it that
# one test reports itself skipped. The native build's test-pack writer
# (out/linux/tests/packwriter/pcdpackwriter, or OVPCD_LINUX_PACKWRITER) makes
# the packs of the walk cache's test, which skips without it.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
dir=out/windows
jobs=${JOBS:-$(nproc)}
mkdir -p "$dir"

for tool in i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows: $tool is missing; run bash scripts/setup.sh test first" >&2
    exit 1
  fi
done

linux_host=${OVPCD_LINUX_HOST:-}
if [ -z "$linux_host" ] && [ -x out/linux/host/pcdhost ]; then
  linux_host=$root/out/linux/host/pcdhost
fi
# The native test-pack writer makes the packs of the walk cache's test.
linux_packwriter=${OVPCD_LINUX_PACKWRITER:-}
if [ -z "$linux_packwriter" ] && [ -x out/linux/tests/packwriter/pcdpackwriter ]; then
  linux_packwriter=$root/out/linux/tests/packwriter/pcdpackwriter
fi

# No display and nobody to answer installer prompts: wine stays quiet, and
# the .NET and HTML engines it would offer to fetch are not wanted.
export WINEPREFIX=$root/$dir/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

echo "==== windows: configure and build in $dir ===="
if ! cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_WERROR=ON \
    -DOVPCD_WINEPREFIX="$WINEPREFIX" -DOVPCD_LINUX_HOST="$linux_host" \
    -DOVPCD_LINUX_PACKWRITER="$linux_packwriter" \
    >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"
  echo "windows: configure failed"
  exit 1
fi
if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
  grep -E -B2 -A8 'error|Error' "$dir/build.log" | head -n 200
  echo "windows: build failed (whole log: $dir/build.log)"
  exit 1
fi

echo "==== windows: wine prefix in $WINEPREFIX ===="
if ! wineboot -i >"$dir/wineboot.log" 2>&1; then
  cat "$dir/wineboot.log"
  echo "windows: wineboot failed"
  exit 1
fi
wineserver -w

echo "==== windows: ctest ===="
(cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
rc=$?
# The prefix's wine server would linger a few seconds after the last program.
wineserver -k 2>/dev/null || true
exit "$rc"
