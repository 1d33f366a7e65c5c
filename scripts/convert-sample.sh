#!/usr/bin/env bash
# The main job, in one command: installs what building needs (the compiler,
# CMake, the host's libraries; not the tests' tools), builds the filter and
# its command-line host, and converts the sample image pack at every level it
# holds into PNG files, then prints where they are.
# On a fresh Debian 12 machine (as root, or through sudo):
#
#   bash scripts/convert-sample.sh [PACK.PCD] [OUTPUT-FOLDER]
#
# Defaults: samples/IMG0001.PCD, and out/sample in the repository. JOBS sets
# the number of parallel build jobs (default: one per processor).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pack=${1:-samples/IMG0001.PCD}
outdir=${2:-out/sample}
build=out/main
logs=out/convert-sample
mkdir -p out

bash scripts/setup.sh build

# A folder of its own, without the tests and benchmarks, which need the
# packages of `setup.sh test`.
echo "convert-sample: building the host in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_TESTS=OFF -DOVPCD_BENCH=OFF \
  >"$logs.configure.log" 2>&1 \
  || { cat "$logs.configure.log"; echo "convert-sample: configure failed" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target pcdhost >"$logs.build.log" 2>&1 \
  || { tail -n 40 "$logs.build.log"; echo "convert-sample: build failed (log: $logs.build.log)" >&2; exit 1; }
host=$build/host/pcdhost

echo "convert-sample: what $pack holds"
"$host" probe "$pack" | tee "$logs.probe.txt"
mapfile -t levels < <(sed -n -E 's/^  level ([0-5]):.*/\1/p' "$logs.probe.txt")
if [ "${#levels[@]}" -eq 0 ]; then
  echo "convert-sample: $pack lists no level" >&2
  exit 1
fi

mkdir -p "$outdir"
pictures=()
for level in "${levels[@]}"; do
  # The sample's pictures are this job's own: a second run writes them anew.
  "$host" convert "$pack" --level "$level" --out-dir "$outdir" --overwrite
  pictures+=("$(cd "$outdir" && pwd)/$(basename "${pack%.*}")-L$level.png")
done

echo
echo "convert-sample: ${#pictures[@]} pictures of $pack:"
for picture in "${pictures[@]}"; do
  [ -s "$picture" ] || { echo "convert-sample: $picture is missing" >&2; exit 1; }
  echo "  $picture"
done
