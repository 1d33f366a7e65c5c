#!/usr/bin/env bash
# Installs the build into a scratch prefix, moves the prefix, and checks that
# what is there works where it now lies: the example program built against it
# with pkg-config and with find_package(OVPCD), the host converting a pack,
# the gdk-pixbuf loader registered as the README says (when it is built),
# and no installed file pointing back at an absolute place. With PYTHON,
# also the Python package from the moved prefix with only PYTHONPATH set.
#
#   check_install.sh BUILD-DIR SOURCE-DIR WORK-DIR C-COMPILER PACK CMAKE [LOADERS-DIR QUERY-LOADERS [PYTHON]]
# (an argument may be empty: that part is not checked)
set -euo pipefail

build=$1 source=$2 work=$3 cc=$4 pack=$5 cmake=$6 loaders=${7:-} query_loaders=${8:-} python=${9:-}
fail() { echo "check_install: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/moved"
prefix=$work/moved
unset OVPCD_FILTER LD_LIBRARY_PATH

# ---- What lies where -------------------------------------------------------
for file in lib/libovpcd.so.1.0.0 lib/libovpcdread.so.1.0.0 lib/ovpcd/libpcdlib32.so lib/ovpcd/libovkern.so \
    lib/ovpcd/libovplatform.so lib/ovpcd/pcdhost-jpeg.so lib/ovpcd/pcdhost-tiff.so \
    lib/ovpcd/pcdhost-metadata.so lib/ovpcd/pcdhost-colour.so bin/pcdhost include/ovpcd/ovpcd.h include/ovpcd/services/records.h lib/pkgconfig/ovpcd.pc \
    lib/cmake/OVPCD/OVPCDConfig.cmake lib/cmake/OVPCD/OVPCDConfigVersion.cmake \
    share/man/man1/pcdhost.1 share/bash-completion/completions/pcdhost \
    share/doc/ovpcd/LICENSE share/doc/ovpcd/README.md \
    lib/libovpcdread.so.1.0.0 include/ovpcd/ovpcd_read.h lib/pkgconfig/ovpcd-read.pc \
    lib/python3/dist-packages/ovpcd/__init__.py lib/python3/dist-packages/ovpcd/pillow.py; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$prefix/lib/libovpcd.so.1")" = libovpcd.so.1.0.0 ] || fail "lib/libovpcd.so.1 is not a link to libovpcd.so.1.0.0"
[ "$(readlink "$prefix/lib/libovpcd.so")" = libovpcd.so.1 ] || fail "lib/libovpcd.so is not a link to libovpcd.so.1"

# ---- The dynamic sections: a versioned soname, only $ORIGIN search paths --
soname=$(readelf -d "$prefix/lib/libovpcd.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libovpcd.so.1 ] || fail "the filter's soname is '$soname', not libovpcd.so.1"
soname=$(readelf -d "$prefix/lib/libovpcdread.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libovpcdread.so.1 ] || fail "the reading library's soname is '$soname', not libovpcdread.so.1"
[ "$(readlink "$prefix/lib/libovpcdread.so.1")" = libovpcdread.so.1.0.0 ] || fail "lib/libovpcdread.so.1 is not a link to libovpcdread.so.1.0.0"
# Every search path of FILE (below the prefix) is relative to the file
# itself; with "required", FILE must have one.
checkRunpath() {
  local file=$1 required=${2:-} paths entry entries
  paths=$(readelf -d "$prefix/$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$paths" ] || [ "$required" != required ] || fail "$file has no RUNPATH"
  IFS=: read -r -a entries <<<"$paths"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$file searches '$entry', which is not relative to itself (RUNPATH $paths)" ;;
    esac
  done
}
for file in lib/libovpcd.so.1.0.0 lib/libovpcdread.so.1.0.0 lib/ovpcd/libpcdlib32.so lib/ovpcd/libovkern.so \
    lib/ovpcd/libovplatform.so bin/pcdhost; do
  checkRunpath "$file" required
done
# The writer modules link only system libraries: a search path is not
# needed, and one that is not relative to themselves is wrong.
for file in lib/ovpcd/pcdhost-jpeg.so lib/ovpcd/pcdhost-tiff.so lib/ovpcd/pcdhost-metadata.so \
    lib/ovpcd/pcdhost-colour.so; do
  checkRunpath "$file"
done
# The host itself needs neither the JPEG, the TIFF, the metadata nor the
# colour-management library: their modules bring them when asked.
needed=$(readelf -d "$prefix/bin/pcdhost" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -E '^lib(tiff|jpeg|exiv2|lcms2)\.' <<<"$needed"; then
  fail "bin/pcdhost links the library above itself"
fi
grep -q '^libjpeg\.' < <(readelf -d "$prefix/lib/ovpcd/pcdhost-jpeg.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "lib/ovpcd/pcdhost-jpeg.so does not link the JPEG library"
grep -q '^libtiff\.' < <(readelf -d "$prefix/lib/ovpcd/pcdhost-tiff.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "lib/ovpcd/pcdhost-tiff.so does not link the TIFF library"
grep -q '^libexiv2\.' < <(readelf -d "$prefix/lib/ovpcd/pcdhost-metadata.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "lib/ovpcd/pcdhost-metadata.so does not link the metadata library"
grep -q '^liblcms2\.' < <(readelf -d "$prefix/lib/ovpcd/pcdhost-colour.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "lib/ovpcd/pcdhost-colour.so does not link the colour-management library"

# ---- Every library of ours comes from the moved prefix --------------------
# The build tree still exists: a path into it would work here and nowhere else.
ours='libovpcd|libpcdlib32|libovkern|libovplatform'
loaded_from_prefix() {
  local log=$1 what=$2
  grep -E "calling init: .*($ours)" "$log" >"$log.ours" || fail "$what loaded none of the libraries"
  if grep -v -F "calling init: $prefix/" "$log.ours"; then
    fail "$what loaded a library from outside $prefix (above)"
  fi
  for library in libovpcd.so.1 libpcdlib32.so libovkern.so libovplatform.so; do
    grep -q "/$library\$" "$log.ours" || fail "$what did not load $library"
  done
}

# ---- The host, moved -------------------------------------------------------
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/host.ld "$prefix/bin/pcdhost" probe "$pack" >"$work/host-probe.txt"
loaded_from_prefix "$(ls "$work"/host.ld.*)" "bin/pcdhost"
grep -E '^  level [0-5]: ' "$work/host-probe.txt" >"$work/host-levels.txt" || fail "bin/pcdhost probe lists no level"
for level in 0 2; do
  "$prefix/bin/pcdhost" convert "$pack" --level "$level" --format ppm -o "$work/moved-L$level.ppm" >/dev/null
  "$build/host/pcdhost" convert "$pack" --level "$level" --format ppm -o "$work/build-L$level.ppm" >/dev/null
  cmp "$work/moved-L$level.ppm" "$work/build-L$level.ppm" ||
    fail "the installed host's picture at level $level differs from the build tree's"
done
# The 16-bit read reaches the reader library itself, the one the filter loaded.
"$prefix/bin/pcdhost" convert "$pack" --level 1 --depth 16 -o "$work/moved-deep.png" >/dev/null
"$build/host/pcdhost" convert "$pack" --level 1 --depth 16 -o "$work/build-deep.png" >/dev/null
cmp "$work/moved-deep.png" "$work/build-deep.png" ||
  fail "the installed host's 16-bit picture differs from the build tree's"

# JPEG and TIFF come from the writer modules in the moved prefix, and a
# PPM convert loads neither module nor their libraries.
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ppm.ld "$prefix/bin/pcdhost" convert "$pack" --level 3 \
  -o "$work/moved-L3.ppm" -q
if grep -E 'calling init: .*(pcdhost-(jpeg|tiff|metadata|colour)\.so|libtiff|libjpeg|libexiv2|liblcms2)' \
    "$(ls "$work"/ppm.ld.*)"; then
  fail "a PPM convert loaded a JPEG, TIFF, metadata or colour module (above)"
fi
# The sample's header names its medium: a PNG of it embeds EXIF and XMP,
# made by the metadata module in the moved prefix.
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/png.ld "$prefix/bin/pcdhost" convert "$pack" --level 3 \
  -o "$work/moved-L3.png" -q || fail "the installed host cannot write png"
grep -q "calling init: $prefix/lib/ovpcd/pcdhost-metadata.so\$" "$(ls "$work"/png.ld.*)" ||
  fail "the png convert did not load lib/ovpcd/pcdhost-metadata.so from $prefix"
for kind in jpeg tiff; do
  case $kind in jpeg) ext=jpg ;; tiff) ext=tif ;; esac
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/$kind.ld "$prefix/bin/pcdhost" convert "$pack" --level 3 \
    -o "$work/moved-L3.$ext" -q || fail "the installed host cannot write $kind"
  "$build/host/pcdhost" convert "$pack" --level 3 -o "$work/build-L3.$ext" -q
  cmp "$work/moved-L3.$ext" "$work/build-L3.$ext" ||
    fail "the installed host's $kind picture differs from the build tree's"
  log=$(ls "$work/$kind".ld.*)
  grep -q "calling init: $prefix/lib/ovpcd/pcdhost-$kind.so\$" "$log" ||
    fail "the $kind convert did not load lib/ovpcd/pcdhost-$kind.so from $prefix"
  if grep -E "calling init: .*pcdhost-(jpeg|tiff)\.so" "$log" | grep -v "pcdhost-$kind\.so\$"; then
    fail "the $kind convert loaded another writer module (above)"
  fi
done

# A missing or broken module fails only the files that need it, with a
# sentence that names it and why, and exit status 1.
broken=$work/broken
cp -a "$prefix" "$broken"
rm "$broken/lib/ovpcd/pcdhost-tiff.so"
: >"$broken/lib/ovpcd/pcdhost-jpeg.so"
expect_failure() {
  local ext=$1 want=$2 status=0
  "$broken/bin/pcdhost" convert "$pack" --level 3 -o "$work/broken.$ext" 2>"$work/broken-$ext.err" || status=$?
  [ "$status" = 1 ] || fail "a convert to .$ext without its module ended with status $status, not 1"
  grep -qF -- "$want" "$work/broken-$ext.err" ||
    fail "a convert to .$ext without its module said: $(cat "$work/broken-$ext.err")"
  [ ! -e "$work/broken.$ext" ] || fail "a convert to .$ext without its module left a file"
}
expect_failure tif "pcdhost-tiff.so is neither beside the program (in $broken/bin) nor in $broken/lib/ovpcd"
expect_failure jpg "cannot load the JPEG writer $broken/lib/ovpcd/pcdhost-jpeg.so: $broken/lib/ovpcd/pcdhost-jpeg.so: file too short"
# A library that loads but is not the writer it is named for.
cp "$prefix/lib/ovpcd/pcdhost-jpeg.so" "$broken/lib/ovpcd/pcdhost-tiff.so"
expect_failure tif "cannot load the TIFF writer $broken/lib/ovpcd/pcdhost-tiff.so: it is not the TIFF writer of this pcdhost"
rm "$broken/lib/ovpcd/pcdhost-metadata.so"
expect_failure png "cannot load the metadata writer: pcdhost-metadata.so is neither beside the program (in $broken/bin) nor in $broken/lib/ovpcd"
"$broken/bin/pcdhost" convert "$pack" --level 3 -o "$work/broken.ppm" -q ||
  fail "a PPM convert failed where only the writer modules are broken"
cmp "$work/broken.ppm" "$work/moved-L3.ppm" || fail "the PPM picture changed with the writer modules broken"
# Without the colour module an sRGB PPM is still written; a picture in
# another space fails, naming the module.
rm "$broken/lib/ovpcd/pcdhost-colour.so" "$work/broken.ppm"
"$broken/bin/pcdhost" convert "$pack" --level 3 -o "$work/broken.ppm" -q ||
  fail "an sRGB PPM convert failed without the colour module"
cmp "$work/broken.ppm" "$work/moved-L3.ppm" || fail "the PPM picture changed without the colour module"
status=0
"$broken/bin/pcdhost" convert "$pack" --level 3 --colour-space display-p3 -o "$work/broken-p3.ppm" \
  2>"$work/broken-p3.err" || status=$?
[ "$status" = 1 ] || fail "a display-p3 convert without the colour module ended with status $status, not 1"
grep -qF "pcdhost-colour.so is neither beside the program (in $broken/bin) nor in $broken/lib/ovpcd" \
  "$work/broken-p3.err" || fail "a display-p3 convert without the colour module said: $(cat "$work/broken-p3.err")"
[ ! -e "$work/broken-p3.ppm" ] || fail "a display-p3 convert without the colour module left a file"

# ---- The desktop's plug-ins, moved ----------------------------------------
# Each is installed where its toolkit looks when the build made it, and
# finds the filter and the stand-ins in the moved prefix.
if [ -e "$build/desktop/gimp/plug-ins/file-ovpcd/file-ovpcd" ]; then
  gimp_plugin=lib/gimp/2.0/plug-ins/file-ovpcd/file-ovpcd
  [ -x "$prefix/$gimp_plugin" ] || fail "$gimp_plugin is not installed"
  checkRunpath "$gimp_plugin" required
  gimp=$(command -v gimp-console-2.10 || command -v gimp-console || true)
  magick=$(command -v convert-im6.q16 || command -v convert || true)
  if [ -n "$gimp" ] && [ -n "$magick" ]; then
    bash "$source/tests/gimp/check_gimp.sh" "$gimp" "$prefix/lib/gimp/2.0/plug-ins" \
      "$prefix/bin/pcdhost" "$pack" "$work/gimp" "$magick" >"$work/gimp.txt" 2>&1 ||
      { cat "$work/gimp.txt"; fail "GIMP does not read packs through the moved plug-in"; }
  fi
fi
if [ -e "$build/desktop/qt/plugins/imageformats/libqovpcd.so" ]; then
  qt_plugin=lib/qt5/plugins/imageformats/libqovpcd.so
  [ -f "$prefix/$qt_plugin" ] || fail "$qt_plugin is not installed"
  checkRunpath "$qt_plugin" required
  QT_PLUGIN_PATH=$prefix/lib/qt5/plugins LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/qt.ld \
    "$build/tests/qt/qt_read" "$pack" "$work/qt-L5.ppm" 200 200 >"$work/qt.txt" ||
    { cat "$work/qt.txt"; fail "a Qt program cannot read a pack through the moved plug-in"; }
  log=$(ls "$work"/qt.ld.*)
  grep -q "calling init: $prefix/$qt_plugin\$" "$log" || fail "the Qt program did not load $qt_plugin from $prefix"
  loaded_from_prefix "$log" "the Qt plug-in"
  grep -qx "text Photo CD level: 2" "$work/qt.txt" || fail "the moved Qt plug-in read: $(cat "$work/qt.txt")"
fi

# ---- The example, two ways -------------------------------------------------
# What the example must say of the pack: the levels the host lists, and the
# picture at level 2.
check_example() {
  local program=$1 how=$2
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/$how.ld "$program" "$pack" 2 >"$work/$how.txt" ||
    fail "the example built with $how failed: $(cat "$work/$how.txt")"
  loaded_from_prefix "$(ls "$work/$how".ld.*)" "the example built with $how"
  grep -E '^  level [0-5]: ' "$work/$how.txt" | diff - "$work/host-levels.txt" ||
    fail "the example built with $how lists other levels than the host"
  grep -qx 'picture: 384x256, 24 bits per pixel, 294912 bytes, top row first' "$work/$how.txt" ||
    fail "the example built with $how describes level 2 as: $(grep picture "$work/$how.txt")"
  # Without a level it asks for PCD_LEVEL_DEFAULT: the pack's Base.
  "$program" "$pack" >"$work/$how-default.txt" || fail "the example built with $how failed without a level"
  grep -qx 'picture: 768x512, 24 bits per pixel, 1179648 bytes, top row first' "$work/$how-default.txt" ||
    fail "the example built with $how describes the default level as: $(grep picture "$work/$how-default.txt")"
}

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cflags=$(pkg-config --cflags ovpcd)
libs=$(pkg-config --libs ovpcd)
libdir=$(pkg-config --variable=libdir ovpcd)
[ "$(cd "$libdir" && pwd -P)" = "$(cd "$prefix/lib" && pwd -P)" ] || fail "ovpcd.pc names $libdir, not the moved prefix"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -o "$work/example-pkgconfig" \
  "$source/examples/describe_pack.c" $libs -Wl,-rpath,"$libdir"
check_example "$work/example-pkgconfig" pkg-config
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags ovpcd-read) \
  -o "$work/read-pkgconfig" "$source/examples/read_pack.c" $(pkg-config --libs ovpcd-read) \
  -Wl,-rpath,"$libdir"
unset PKG_CONFIG_PATH

"$cmake" -S "$source/examples" -B "$work/example-cmake" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/example-cmake.log" 2>&1 ||
  { cat "$work/example-cmake.log"; fail "the example does not configure against the moved prefix"; }
"$cmake" --build "$work/example-cmake" >>"$work/example-cmake.log" 2>&1 ||
  { cat "$work/example-cmake.log"; fail "the example does not build against the moved prefix"; }
check_example "$work/example-cmake/describe_pack" cmake

# ---- The gdk-pixbuf loader, moved and registered ---------------------------
if [ -n "$loaders" ]; then
  loader=$loaders/libpixbufloader-pcd.so
  for file in "$loader" share/thumbnailers/ovpcd-photo-cd.thumbnailer; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  checkRunpath "$loader" required
  # A private cache, as the README registers it without root.
  "$query_loaders" "$prefix/$loaders"/*.so >"$work/loaders.cache"
  grep -q '"image/x-photo-cd"' "$work/loaders.cache" || fail "gdk-pixbuf-query-loaders does not list the loader"
  export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/thumb.ld gdk-pixbuf-thumbnailer -s 256 "$pack" "$work/thumb.png" ||
    fail "gdk-pixbuf-thumbnailer over the installed loader failed"
  loaded_from_prefix "$(ls "$work"/thumb.ld.*)" "gdk-pixbuf-thumbnailer"
  # What GTK programs get: the thumbnail's size, and the full picture with
  # the bytes of the installed host at the level the loader chose.
  "$prefix/bin/pcdhost" convert "$pack" --level 5 --format ppm -o "$work/moved-L5.ppm" -q
  /usr/bin/python3 - "$work/thumb.png" "$pack" "$work/moved-L5.ppm" <<'PY' || fail "the loader's pictures are not right (above)"
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
thumb, pack, ppm = sys.argv[1:]
t = GdkPixbuf.Pixbuf.new_from_file(thumb)
if (t.get_width(), t.get_height()) != (256, 171):
    sys.exit(f"the thumbnail is {t.get_width()}x{t.get_height()}, not 256x171")
p = GdkPixbuf.Pixbuf.new_from_file(pack)
w, h, stride, data = p.get_width(), p.get_height(), p.get_rowstride(), p.get_pixels()
rows = b"".join(data[y * stride:y * stride + 3 * w] for y in range(h))
with open(ppm, "rb") as f:
    host = f.read()
header = b"P6\n%d %d\n255\n" % (w, h)
if not host.startswith(header) or host[len(header):] != rows:
    sys.exit(f"the {w}x{h} pixbuf differs from the installed host's level 5")
PY
  unset GDK_PIXBUF_MODULE_FILE
fi

# ---- The reading library ----------------------------------------------------
# The reading example, both ways: the filter found beside the reading
# library in the moved prefix, the pictures the host's.
"$build/host/pcdhost" convert "$pack" --level 5 --format ppm -o "$work/build-L5.ppm" -q
for how in pkgconfig cmake; do
  case $how in pkgconfig) program=$work/read-pkgconfig ;; cmake) program=$work/example-cmake/read_pack ;; esac
  for level in 2 5; do
    LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/read-$how.ld "$program" "$pack" "$level" "$work/read-$how-L$level.ppm" \
      >"$work/read-$how.txt" || fail "read_pack built with $how failed: $(cat "$work/read-$how.txt")"
    cmp "$work/read-$how-L$level.ppm" "$work/build-L$level.ppm" ||
      fail "read_pack built with $how reads level $level otherwise than the host"
  done
  loaded_from_prefix "$(ls "$work/read-$how".ld.* | head -1)" "read_pack built with $how"
  grep -E '^  level [0-5]: ' "$work/read-$how.txt" | diff - "$work/host-levels.txt" ||
    fail "read_pack built with $how lists other levels than the host"
done

# ---- The Python package, moved, with only PYTHONPATH -----------------------
if [ -n "$python" ]; then
  shape=$(cd "$work" && PYTHONPATH=$prefix/lib/python3/dist-packages "$python" -c "
import sys, ovpcd
assert ovpcd.__file__.startswith(sys.argv[1]), ovpcd.__file__
a = ovpcd.read(sys.argv[2], level=5); print(a.shape, a.dtype)
data = open(sys.argv[3], 'rb').read()
assert data == b'P6\\n3072 2048\\n255\\n' + a.tobytes(), 'not the host picture'
import ovpcd.pillow
from PIL import Image
with Image.open(sys.argv[2]) as picture:
    picture.thumbnail((128, 128))
    assert picture.size == (128, 85), picture.size
" "$prefix" "$pack" "$work/build-L5.ppm") || fail "the Python package does not work from the moved prefix"
  [ "$shape" = "(2048, 3072, 3) uint8" ] || fail "the Python package read level 5 as $shape"
fi

echo "check_install: the moved prefix works ($prefix)"
