#!/usr/bin/env bash
# Thumbnails through the gdk-pixbuf loader, side by side: a 128 px thumbnail
# of the 16Base sample against its full picture in one process
# (thumbnail_bench), then a folder of a hundred packs through the system's
# gdk-pixbuf-thumbnailer, one process per pack as file managers start them,
# one after another and on every core at once.
#
#   bash bench/desktop/thumbnails.sh [BUILD-DIR]    (a Release build gives the figures)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/out/linux}
bench=$build/bench/desktop/thumbnail_bench
cache=$build/desktop/gdkpixbuf/loaders.cache
[ -x "$bench" ] || { echo "thumbnails: build $bench first" >&2; exit 2; }

echo "cores: $(nproc)"
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$build/bench/desktop/thumbnail.json"
/usr/bin/python3 - "$build/bench/desktop/thumbnail.json" <<'PY'
import json, sys
runs = {r["run_name"]: r for r in json.load(open(sys.argv[1]))["benchmarks"]
        if r.get("aggregate_name") == "median"}
thumb, full = runs["BM_Thumbnail128"], runs["BM_FullPicture"]
print(f"{'load':<32}{'wall ms':>10}{'CPU ms':>10}   (medians)")
for name, r in (("128 px thumbnail", thumb), ("full picture (3072x2048)", full)):
    print(f"{name:<32}{r['real_time']:>10.2f}{r['cpu_time']:>10.2f}")
wall = full["real_time"] / thumb["real_time"]
cpu = full["cpu_time"] / thumb["cpu_time"]
print(f"the thumbnail takes {wall:.0f}x less wall time, {cpu:.0f}x less CPU time "
      "(the calling thread's; the decode of 16Base also runs on a pool) than the full picture (goal: 20x)")
PY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packs" "$work/thumbs"
for n in $(seq -w 1 100); do cp "$root/samples/IMG0001.PCD" "$work/packs/IMG0$n.PCD"; done
export GDK_PIXBUF_MODULE_FILE=$cache
thumbnail_all() {
  find "$work/packs" -name '*.PCD' -print0 |
    xargs -0 -P "$1" -I{} sh -c 'gdk-pixbuf-thumbnailer -s 128 "$1" "$2/$(basename "$1").png"' _ {} "$work/thumbs"
}
for jobs in 1 "$(nproc)"; do
  rm -f "$work/thumbs"/*
  start=$(date +%s.%N)
  thumbnail_all "$jobs"
  end=$(date +%s.%N)
  made=$(find "$work/thumbs" -name '*.png' | wc -l)
  printf '100 packs, gdk-pixbuf-thumbnailer -s 128, %2s at once: %6.2f s (%d thumbnails)\n' \
    "$jobs" "$(echo "$end - $start" | bc)" "$made"
done
