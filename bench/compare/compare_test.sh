#!/usr/bin/env bash
# compare.sh on a small batch, from an existing build: it must finish
# without a failed pcdhost command and print every row with figures.
#   bash compare_test.sh BUILD-DIR WORK-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(bash "$here/compare.sh" --no-build --build "$1" --work "$2" --repeat 1 --batch-repeat 1 \
  --packs 3 --jobs 2) || { echo "FAIL: compare.sh failed"; echo "$out"; exit 1; }
echo "$out"
number='[0-9]+\.[0-9]'
missing=0
for command in "Base → PPM" "Base → PNG" "16Base → PPM" "16Base → PNG" "16Base → PNG, best" \
  "16Base → TIFF" "16Base → JPEG" "Thumbnail → PPM"; do
  # pcdhost: wall, CPU and a non-zero peak RSS.
  grep -Eq "^\| $command \| pcdhost \| $number \| $number \| [1-9][0-9]*\.[0-9] \|" <<<"$out" ||
    { echo "FAIL: no figures for pcdhost, $command"; missing=1; }
  for tool in imagemagick ffmpeg; do
    if grep -q "$tool: none" <<<"$out"; then continue; fi
    # ImageMagick alone gets pcdhost's pixels for the best PNG.
    [ "$command" = "16Base → PNG, best" ] && [ "$tool" = ffmpeg ] && continue
    grep -Eq "^\| $command \| $tool( \(exit [0-9,]+\))? \| $number \| $number \| $number \|.*\| [0-9]+\.[0-9]+ \| [0-9]+\.[0-9]+ \| [0-9]+\.[0-9]+ \|$" <<<"$out" ||
      { echo "FAIL: no figures or ratios for $tool, $command"; missing=1; }
  done
done
for format in PPM PNG; do
  grep -Eq "^\| → $format \| $number \| $number \| $number \| $number \| $number \| [0-9]+\.[0-9]+× \| [0-9]+\.[0-9]+ \| [0-9]+\.[0-9] \| [0-9.]+ / [0-9.]+ \| [0-9]+\.[0-9]+ \|$" <<<"$out" ||
    { echo "FAIL: no batch figures for $format"; missing=1; }
done
grep -Eq "^An empty dynamically linked program \(\`true\`\) takes $number ms" <<<"$out" ||
  { echo "FAIL: no start-up reference"; missing=1; }
for kind in "into a fresh folder" "replacing the outputs"; do
  grep -Eq "^\| $kind \| $number \| $number \| $number \| $number \| $number \| [0-9]+\.[0-9]+× \| [0-9]+\.[0-9]+ \|$" <<<"$out" ||
    { echo "FAIL: no 16Base batch figures $kind"; missing=1; }
done
exit "$missing"
