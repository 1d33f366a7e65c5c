#!/usr/bin/env bash
# Makes the sample image pack samples/IMG0001.PCD from one of ImageMagick's
# built-in pictures (the wizard, fitted on white into 768x512), so that the
# sample can be rebuilt from nothing but Debian's imagemagick package.
# The pack holds the levels 0 to 3 (96x64 up to 768x512); running the
# script twice gives the same bytes.
#
#   bash scripts/make-sample.sh [OUTPUT.PCD]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/samples/IMG0001.PCD}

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

tmp=$(mktemp "$(dirname "$out")/.sample.XXXXXX")
trap 'rm -f "$tmp"' EXIT
"$im" wizard: -resize 768x512 -background white -gravity center -extent 768x512 \
  -strip "PCD:$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
echo "$out"
