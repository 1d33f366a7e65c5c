#!/usr/bin/env bash
# GIMP as its users meet it, in batch mode: a private GIMP folder whose
# gimprc adds the build tree's plug-in folder, Script-Fu loading packs
# through the plug-in, and the pictures GIMP exports compared with the
# host's at the same level.
#
#   check_gimp.sh GIMP-CONSOLE PLUGIN-FOLDER PCDHOST PACK WORK-DIR IMAGEMAGICK
set -euo pipefail

gimp=$1 plugins=$2 pcdhost=$3 pack=$4 work=$5 magick=$6
fail() { echo "check_gimp: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/home"
printf '(plug-in-path "${gimp_plug_in_dir}/plug-ins:%s")\n' "$plugins" >"$work/home/gimprc"
unset OVPCD_FILTER

# The packs: whole, without its name's extension (found by its signature),
# cut inside its largest level, cut inside its header's levels, and a text
# file named like a pack.
cp "$pack" "$work/whole.pcd"
cp "$pack" "$work/nameless.bin"
head -c 2000000 "$pack" >"$work/cut.pcd"
head -c 3000 "$pack" >"$work/short.pcd"
echo "not a picture" >"$work/text.pcd"

# load NAME FILE SAVE: Script-Fu that loads FILE non-interactively, says
# its width, height and precision, and exports it with SAVE (a procedure
# call missing its image, drawable and names).
load() {
  local name=$1 file=$2 save=$3
  echo "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$file\" \"$file\")))
               (drawable (car (gimp-image-get-active-drawable image))))
          (gimp-message (string-append \"loaded $name \"
            (number->string (car (gimp-image-width image))) \" \"
            (number->string (car (gimp-image-height image))) \" \"
            (number->string (car (gimp-image-get-precision image)))))
          ($save image drawable \"$work/$name.out\" \"$name.out\" ${*:4}))"
}
ppm="file-ppm-save RUN-NONINTERACTIVE"
png="file-png-save RUN-NONINTERACTIVE"

# The cases: name, file, what GIMP must say (width height precision:
# 150 8-bit gamma, 250 16-bit gamma), the host's level, the depth.
cases=(
  "whole whole.pcd 3072_2048_150 5 8"
  "nameless nameless.bin 3072_2048_150 5 8"
  "cut cut.pcd 1536_1024_150 4 8"
)
batch=()
for entry in "${cases[@]}"; do
  read -r name file _ _ _ <<<"$entry"
  batch+=(-b "$(load "$name" "$file" "$ppm" 1)")
done
# The thumbnail procedure GIMP's open dialog calls: the smallest level at
# least 128 both ways, and the size of the largest.
batch+=(-b "(let* ((r (file-ovpcd-load-thumb \"$work/whole.pcd\" 128)) (image (car r)))
              (gimp-message (string-append \"thumb \"
                (number->string (car (gimp-image-width image))) \" \"
                (number->string (car (gimp-image-height image))) \" \"
                (number->string (cadr r)) \" \" (number->string (caddr r))))
              ($ppm image (car (gimp-image-get-active-drawable image)) \"$work/thumb.out\" \"thumb.out\" 1))")
# The header's words as the image's comment.
batch+=(-b "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/cut.pcd\" \"cut.pcd\"))))
              (gimp-message (string-append \"comment \"
                (caddr (car (gimp-image-get-parasite image \"gimp-comment\"))))))")
# Damaged packs: GIMP's own error with the filter's sentence.
batch+=(-b "(gimp-file-load RUN-NONINTERACTIVE \"$work/short.pcd\" \"short.pcd\")")
batch+=(-b "(gimp-file-load RUN-NONINTERACTIVE \"$work/text.pcd\" \"text.pcd\")")
# The depth last chosen in the dialog, as GIMP keeps it for the plug-in
# (a 32-bit 16): non-interactive loads follow it.
batch+=(-b '(gimp-procedural-db-set-data "file-ovpcd-load" 4 #(16 0 0 0))')
batch+=(-b "$(load deep cut.pcd "$png" 0 1 0 0 0 0 0)")
cases+=("deep cut.pcd 1536_1024_250 4 16")

GIMP2_DIRECTORY=$work/home "$gimp" -i -d -f "${batch[@]}" -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1 ||
  { cat "$work/gimp.log"; fail "gimp-console failed"; }
if grep -i 'crashed' "$work/gimp.log"; then fail "the plug-in crashed (above)"; fi

for entry in "${cases[@]}"; do
  read -r name file want level depth <<<"$entry"
  got=$(sed -n "s/^script-fu-Warning: loaded $name //p" "$work/gimp.log")
  [ "$got" = "${want//_/ }" ] || { cat "$work/gimp.log"; fail "$name: GIMP says '$got', not '${want//_/ }'"; }
  if [ "$depth" = 8 ]; then
    "$pcdhost" convert "$work/$file" --level "$level" --format ppm -o "$work/$name.host.ppm" -q
    bytes=$(( ${want%%_*} * $(cut -d_ -f2 <<<"$want") * 3 ))
    cmp <(tail -c "$bytes" "$work/$name.out") <(tail -c "$bytes" "$work/$name.host.ppm") ||
      fail "$name: GIMP's pixels differ from the host's at level $level"
  else
    "$pcdhost" convert "$work/$file" --level "$level" --depth 16 -o "$work/$name.host.png" -q
    "$magick" "$work/$name.out" -depth 16 "rgb:$work/$name.gimp.rgb"
    "$magick" "$work/$name.host.png" -depth 16 "rgb:$work/$name.host.rgb"
    cmp "$work/$name.gimp.rgb" "$work/$name.host.rgb" ||
      fail "$name: GIMP's 16-bit pixels differ from the host's at level $level"
  fi
done

thumb=$(sed -n 's/^script-fu-Warning: thumb //p' "$work/gimp.log")
[ "$thumb" = "192 128 3072 2048" ] || fail "the thumbnail procedure says '$thumb', not '192 128 3072 2048'"
"$pcdhost" convert "$work/whole.pcd" --level 1 --format ppm -o "$work/thumb.host.ppm" -q
cmp <(tail -c $((192 * 128 * 3)) "$work/thumb.out") <(tail -c $((192 * 128 * 3)) "$work/thumb.host.ppm") ||
  fail "the thumbnail's pixels differ from the host's level 1"

grep -qx "script-fu-Warning: comment Photo CD level 4 (1536 x 1024)" "$work/gimp.log" ||
  { cat "$work/gimp.log"; fail "the image's comment does not name its level"; }
grep -qx "Medium: synthetic image" "$work/gimp.log" ||
  { cat "$work/gimp.log"; fail "the image's comment does not give the header's medium"; }

for expected in "gimp-file-load failed: the image pack could not be read (damaged or truncated file?) [FLT_ERR_READ]" \
    "gimp-file-load failed: not a Photo CD image pack (no Photo CD signature) [FLT_ERR_FORMAT]"; do
  grep -qF -- "$expected" "$work/gimp.log" || { cat "$work/gimp.log"; fail "GIMP did not say: $expected"; }
done
echo "check_gimp: GIMP reads packs through the plug-in"
