#!/usr/bin/env bash
# The thumbnailer entry run as a file manager runs it (its Exec line, with
# the size, the pack's URI and the output put in): a PNG of the size asked,
# its longer side that size; a cut pack fails without a crash or a file.
#
#   check_thumbnailer.sh THUMBNAILER ENTRY PACK WORK-DIR IMAGEMAGICK
set -euo pipefail

thumbnailer=$1 entry=$2 pack=$3 work=$4 imagemagick=$5
fail() { echo "check_thumbnailer: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "$entry has no Exec line"
grep -qx 'MimeType=image/x-photo-cd;' "$entry" || fail "$entry is not for image/x-photo-cd"

# Runs the entry's command for SIZE on INPUT, writing OUTPUT; prints its status.
thumbnail() {
  local size=$1 input=$2 output=$3 command status=0
  command=${exec_line//%s/$size}
  command=${command//%u/file://$input}
  command=${command//%o/$output}
  command=${command/#gdk-pixbuf-thumbnailer/$thumbnailer}
  # shellcheck disable=SC2086
  $command 2>"$output.err" || status=$?
  echo "$status"
}

for size in 256 128; do
  out=$work/thumb-$size.png
  status=$(thumbnail "$size" "$pack" "$out")
  [ "$status" = 0 ] || fail "the $size px thumbnail ended with status $status: $(cat "$out.err")"
  got=$("$imagemagick" "$out" -format '%m %wx%h' info:)
  want_height=$(( (size * 2048 + 1536) / 3072 ))
  [ "$got" = "PNG ${size}x$want_height" ] || fail "the $size px thumbnail is $got, not PNG ${size}x$want_height"
done

head -c 30000 "$pack" >"$work/CUT.PCD"
status=$(thumbnail 256 "$work/CUT.PCD" "$work/cut.png")
[ "$status" != 0 ] && [ "$status" -lt 128 ] || fail "a cut pack's thumbnail ended with status $status"
[ ! -s "$work/cut.png" ] || fail "a cut pack gave a thumbnail"

echo "check_thumbnailer: 256 and 128 px thumbnails; a cut pack refused"
