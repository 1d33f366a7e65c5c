#!/usr/bin/env bash
# Makes the sample image pack samples/IMG0001.PCD with all six levels, from
# one of ImageMagick's built-in pictures (the wizard, fitted on white into
# 3072x2048), so that the sample can be rebuilt from nothing but Debian's
# imagemagick package and this tree:
#   1. ImageMagick draws the 3072x2048 picture and writes the pack of its
#      stored levels (96x64 up to 768x512);
#   2. the project's test-pack writer (tests/packwriter) adds 4Base
#      (1536x1024) and 16Base (3072x2048), coded against that picture.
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

work=$(mktemp -d)
tmp=$(mktemp "$(dirname "$out")/.sample.XXXXXX")
trap 'rm -rf "$work" "$tmp"' EXIT
"$im" wizard: -resize 3072x2048 -background white -gravity center -extent 3072x2048 \
  -depth 8 "rgb:$work/source.rgb"
"$im" -size 3072x2048 -depth 8 "rgb:$work/source.rgb" -resize '768x512!' -strip "PCD:$work/base.pcd"
"$writer" write "$work" "$tmp" --level 5 --no-probe >/dev/null
chmod 644 "$tmp"
mv -f "$tmp" "$out"
echo "$out"
