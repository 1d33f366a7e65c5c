#!/usr/bin/env bash
# Makes the sample image pack samples/IMG0001.PCD with all six levels, so
# that the sample can be rebuilt from nothing but Debian's imagemagick
# package and this tree:
#   1. ImageMagick draws its built-in wizard, fitted on white into the top
#      3072x1536 of the picture; the project's test-pack writer
#      (tests/packwriter) adds a test chart in the 512 rows below: a grey
#      step wedge, saturated primaries and secondaries, skin-like tones, a
#      grey ramp up to twice white and specular highlights above white;
#   2. the writer encodes every level (96x64 up to 3072x2048) by the Photo
#      YCC definition, as a disc's pack is encoded: the stored levels as
#      they are, 4Base and 16Base Huffman-coded.
# Running the script twice gives the same bytes.
#
#   bash scripts/make-sample.sh [OUTPUT.PCD]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/samples/IMG0001.PCD}
tools=$root/out/sample-tools

# Debian's ImageMagick 6 by its own name: a `convert` earlier on PATH may be
# something else.
im=""
for candidate in /usr/bin/convert-im6.q16 /usr/bin/convert-im6 "$(command -v convert-im6.q16 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then im=$candidate; break; fi
done
if [ -z "$im" ]; then
  echo "make-sample.sh: needs Debian's ImageMagick (apt-get install imagemagick)" >&2
  exit 1
fi

# The writer, built from this tree.
cmake -S "$root" -B "$tools" -DCMAKE_BUILD_TYPE=Release -DOVPCD_BENCH=OFF >/dev/null
cmake --build "$tools" --target pcdpackwriter -j "$(nproc)" >/dev/null
writer=$(find "$tools/tests" -name pcdpackwriter -type f -perm -u+x | head -n 1)

tmp=$(mktemp "$(dirname "$out")/.sample.XXXXXX")
trap 'rm -rf "$tmp" "$tmp.work"' EXIT
# The writer runs ImageMagick by the path found when it was configured.
"$writer" sample "$tmp" >/dev/null
chmod 644 "$tmp"
mv -f "$tmp" "$out"
echo "$out"
