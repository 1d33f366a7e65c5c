#!/usr/bin/env bash
# The picture a person sees: the image viewer eog opening the sample pack
# through the build tree's gdk-pixbuf loader, on a virtual screen, captured
# into docs/desktop-eog.png for the README.
#
#   bash scripts/desktop-screenshot.sh [BUILD-DIR] [OUTPUT.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out/linux}
output=${2:-$root/docs/desktop-eog.png}
loader=$build/desktop/gdkpixbuf/libpixbufloader-pcd.so
[ -f "$loader" ] || { echo "desktop-screenshot: build $loader first" >&2; exit 2; }
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system_loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The system's loaders with ours, so that the viewer's own icons load too.
"$query" "$system_loaders"/*.so "$loader" >"$work/loaders.cache"
cp "$root/samples/IMG0001.PCD" "$work/IMG0001.PCD"

cat >"$work/show.sh" <<'SHOW'
#!/usr/bin/env bash
set -euo pipefail
work=$1
eog --new-instance "$work/IMG0001.PCD" >"$work/eog.log" 2>&1 &
viewer=$!
# The viewer maps its window and decodes in the background; give it time.
sleep 6
xwd -root -silent >"$work/screen.xwd"
kill "$viewer"
SHOW
GDK_PIXBUF_MODULE_FILE=$work/loaders.cache HOME=$work XDG_CONFIG_HOME=$work/config \
  xvfb-run -a -s "-screen 0 1024x720x24" dbus-run-session -- bash "$work/show.sh" "$work"
convert "xwd:$work/screen.xwd" -crop 1024x720+0+0 +repage "$output"
echo "desktop-screenshot: $output"
