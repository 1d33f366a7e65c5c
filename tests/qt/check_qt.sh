#!/usr/bin/env bash
# A Qt program reading packs through the plug-in, as QT_PLUGIN_PATH offers
# it: the pixels are the host's at the level read, the size is said before
# any decode, a scaled size decodes the smallest level at least that
# large, and damaged packs are the reader's errors.
#
#   check_qt.sh QT-READ PLUGIN-PATH PCDHOST PACK WORK-DIR
set -euo pipefail

qtread=$1 plugins=$2 pcdhost=$3 pack=$4 work=$5
fail() { echo "check_qt: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
unset OVPCD_FILTER
export QT_PLUGIN_PATH=$plugins QT_QPA_PLATFORM=offscreen

cp "$pack" "$work/whole.pcd"
cp "$pack" "$work/nameless.bin"
head -c 2000000 "$pack" >"$work/cut.pcd"
head -c 3000 "$pack" >"$work/short.pcd"
echo "not a picture" >"$work/text.pcd"

# name, file, the size said, the size read, the level it must be, the
# scaled size asked for (- for none).
cases=(
  "whole whole.pcd 3072x2048 3072x2048 5 -"
  "nameless nameless.bin 3072x2048 3072x2048 5 -"
  "memory - 1536x1024 1536x1024 4 -"
  "cut cut.pcd 1536x1024 1536x1024 4 -"
  "scaled whole.pcd 3072x2048 200x200 2 200_200"
  "exact whole.pcd 3072x2048 768x512 3 768_512"
  "above whole.pcd 3072x2048 5000x100 5 5000_100"
)
for entry in "${cases[@]}"; do
  read -r name file said size level scaled <<<"$entry"
  extra=()
  [ "$scaled" = - ] || extra=("${scaled%_*}" "${scaled#*_}")
  input=$work/$file
  [ "$file" = - ] && { input=-; file=cut.pcd; }
  "$qtread" "$input" "$work/$name.qt.ppm" "${extra[@]}" <"$work/cut.pcd" >"$work/$name.txt" ||
    { cat "$work/$name.txt"; fail "$name: the reader failed"; }
  grep -qx "format pcd" "$work/$name.txt" || fail "$name: not read as pcd: $(cat "$work/$name.txt")"
  grep -qx "size $said" "$work/$name.txt" || fail "$name: the size said is not $said: $(cat "$work/$name.txt")"
  grep -qx "read $size" "$work/$name.txt" || fail "$name: the picture read is not $size: $(cat "$work/$name.txt")"
  grep -qx "text Photo CD level: $level" "$work/$name.txt" ||
    fail "$name: not level $level: $(cat "$work/$name.txt")"
  "$pcdhost" convert "$work/$file" --level "$level" --format ppm -o "$work/$name.host.ppm" -q
  want=$work/$name.host.ppm
  if [ "$scaled" != - ]; then
    # Qt promises the size asked for: the level, scaled as Qt scales.
    "$qtread" --scale "$want" "$work/$name.want.ppm" "${size%x*}" "${size#*x}"
    want=$work/$name.want.ppm
  fi
  bytes=$(( ${size%x*} * ${size#*x} * 3 ))
  cmp <(tail -c "$bytes" "$work/$name.qt.ppm") <(tail -c "$bytes" "$want") ||
    fail "$name: Qt's pixels differ from the host's at level $level"
done

# The header's words.
grep -q "^text Medium: " "$work/whole.txt" || fail "no Medium text key: $(cat "$work/whole.txt")"

# Damaged packs: the reader's own error (QImageReader's InvalidDataError,
# 4), never a crash; a file without the signature is no pack to the
# plug-in (UnsupportedFormatError, 3).
for entry in "short.pcd pcd 4" "text.pcd - 3"; do
  read -r file format code <<<"$entry"
  status=0
  "$qtread" "$work/$file" "$work/$file.ppm" >"$work/$file.txt" 2>&1 || status=$?
  [ "$status" = 1 ] || { cat "$work/$file.txt"; fail "$file: exit status $status, not 1"; }
  grep -q "^error $code " "$work/$file.txt" || fail "$file: not reader error $code: $(cat "$work/$file.txt")"
  [ "$format" = - ] || grep -qx "format $format" "$work/$file.txt" ||
    fail "$file: not taken as $format: $(cat "$work/$file.txt")"
done
echo "check_qt: Qt programs read packs through the plug-in"
