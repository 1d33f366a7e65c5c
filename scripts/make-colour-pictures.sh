#!/usr/bin/env bash
# The README's pictures of the gamut chart's rows outside sRGB (Display P3's
# colours above, Rec. 2020's below), as pcdhost writes them at Base/4 in
# srgb (the hue-keeping clip) and in display-p3 (tagged with its profile):
#
#   bash scripts/make-colour-pictures.sh [BUILD]     # BUILD: out/linux
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/linux}
cmake --build "$build" -j 3 --target pcdhost colour_gamut_pack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/colour/colour_gamut_pack" "$work/GAMUT.PCD"
for space in srgb display-p3; do
  "$build/host/pcdhost" convert "$work/GAMUT.PCD" --level 2 --colour-space "$space" \
    -o "$work/$space.png" -q
  # The top half holds the two rows; ImageMagick keeps the profile (and
  # leaves out its own dates, so the pictures are made again byte for byte).
  convert "$work/$space.png" -crop 384x128+0+0 +repage -define png:exclude-chunks=date,time \
    "docs/gamut-$space.png"
done
echo "make-colour-pictures: docs/gamut-srgb.png docs/gamut-display-p3.png"
