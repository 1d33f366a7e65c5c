#!/usr/bin/env bash
# pcdhost beside ImageMagick and FFmpeg, as a user runs them: whole
# commands, side by side in one run, alternating and repeated, medians of
# wall time, CPU time (user + system) and peak RSS; then the batch scaling
# of pcdhost (-j 1 against -j N over many packs). Prints Markdown tables on
# standard output and its progress on standard error. See README.md here.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/out/linux
cores=
repeat=7
batchRepeat=5
packCount=63
hiresPacks=14
jobs=7
packKind=full
work=
doBuild=1
doSingle=1
doBatch=1

usage() {
  cat >&2 <<'EOF'
usage: bash bench/compare/compare.sh [options]
  --build DIR        build folder (default out/linux; configured and built here when needed)
  --cores LIST       pin every command with taskset -c LIST (e.g. 0-3; the batch needs
                     at least --jobs cores)
  --repeat N         runs of each single-picture command per tool (default 7)
  --batch-repeat N   runs of each batch command (default 5)
  --packs N          packs in the batch (default 63)
  --hires-packs N    packs in the 16Base batch (default 14; 18 MiB of PPM each)
  --jobs N           parallel jobs against -j 1 in the batch (default 7)
  --pack-kind KIND   batch packs: full (six levels, the sample and the test chart; default)
                     or base (four levels, written by ImageMagick from a plasma picture)
  --work DIR         scratch folder (default BUILD/compare)
  --no-build         use the build folder as it is
  --no-single        leave out the single-picture table
  --no-batch         leave out the batch table
EOF
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --batch-repeat) batchRepeat=$2; shift 2 ;;
    --packs) packCount=$2; shift 2 ;;
    --hires-packs) hiresPacks=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --pack-kind) packKind=$2; shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --no-build) doBuild=0; shift ;;
    --no-single) doSingle=0; shift ;;
    --no-batch) doBatch=0; shift ;;
    -h|--help) usage ;;
    *) echo "compare: unknown option $1" >&2; usage ;;
  esac
done
for number in "$repeat" "$batchRepeat" "$packCount" "$hiresPacks" "$jobs"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "compare: not a positive count: $number" >&2; exit 2; }
done
case $packKind in full|base) ;; *) echo "compare: --pack-kind is full or base" >&2; exit 2 ;; esac
work=${work:-$build/compare}
sample=$root/samples/IMG0001.PCD

say() { echo "compare: $*" >&2; }

# --- the build ------------------------------------------------------------
if [ "$doBuild" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    say "configuring $build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_WERROR=ON >&2
  fi
  say "building pcdhost, pcdpackwriter and runstat in $build"
  cmake --build "$build" -j "${JOBS:-6}" --target pcdhost pcdpackwriter runstat >/dev/null
fi
host=$build/host/pcdhost
writer=$build/tests/packwriter/pcdpackwriter
runstat=$build/bench/compare/runstat
for tool in "$host" "$writer" "$runstat"; do
  [ -x "$tool" ] || { say "missing $tool (build it, or leave out --no-build)"; exit 1; }
done
buildType=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)

# The oracles. Debian's ImageMagick 6 binary by its own name first: a
# `convert` earlier on PATH may be something else.
magick=
for candidate in /usr/bin/convert-im6.q16 /usr/bin/convert-im6 /usr/bin/magick; do
  [ -x "$candidate" ] && { magick=$candidate; break; }
done
[ -n "$magick" ] || magick=$(command -v magick || command -v convert || true)
ffmpeg=$(command -v ffmpeg || true)
[ -n "$magick" ] || say "ImageMagick not found: its rows are left empty"
[ -n "$ffmpeg" ] || say "FFmpeg not found: its rows are left empty"

pin=()
if [ -n "$cores" ]; then
  taskset -c "$cores" true || { say "cannot pin to cores $cores"; exit 2; }
  pin=(taskset -c "$cores")
  coreCount=$(taskset -c "$cores" nproc)
else
  coreCount=$(nproc)
fi
# The cores one by one ("4-6,9" -> 4 5 6 9), of --cores or of this shell's
# affinity: the batch's second table runs -j 1 on the first of them and
# -j N on the first N.
expandCores() {
  local part from to list=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      from=${part%-*}
      to=${part#*-}
      for ((c = from; c <= to; ++c)); do list+=("$c"); done
    else
      list+=("$part")
    fi
  done
  echo "${list[@]}"
}
if [ -n "$cores" ]; then
  read -ra coreList <<<"$(expandCores "$cores")"
else
  read -ra coreList <<<"$(expandCores "$(taskset -cp $$ | sed 's/.*: //')")"
fi
oneCore=${coreList[0]}
jobCores=$(IFS=,; echo "${coreList[*]:0:$jobs}")
if [ "$doBatch" = 1 ] && [ "$coreCount" -lt "$jobs" ]; then
  say "warning: $coreCount cores for -j $jobs: the batch cannot scale linearly"
fi

# Only what this script puts there is removed: --work may name a folder
# that holds other things.
rm -rf "$work/out" "$work/stats" "$work/packs" "$work/pack-sources"
mkdir -p "$work/out" "$work/stats"
problems=()  # what went wrong with pcdhost, said at the end

# One timed run: `measure KEY COMMAND...` appends runstat's line (wall user
# sys rss status voluntary involuntary) to stats/KEY. A failing command is
# recorded with its status, not fatal.
measure() {
  local key=$1
  shift
  local line
  line=$("${pin[@]}" "$runstat" "$@" || true)
  [ -n "$line" ] || line="0 0 0 0 127 0 0"
  echo "$line" >>"$work/stats/$key"
}

# The same pinned to the cores CORES instead.
measureOn() {
  local cores=$1 key=$2
  shift 2
  local line
  line=$(taskset -c "$cores" "$runstat" "$@" || true)
  [ -n "$line" ] || line="0 0 0 0 127 0 0"
  echo "$line" >>"$work/stats/$key"
}

# The median of one column of stats/KEY (1 wall, 2 user, 3 sys, 4 rss, 6
# voluntary and 7 involuntary switches, or cpu: user + sys), in the unit it
# is stored in; the mean of the two middle values for an even count.
median() {
  local key=$1 column=$2
  awk -v c="$column" '{ v = (c == "cpu") ? $2 + $3 : $c; print v }' "$work/stats/$key" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "" } else if (NR % 2) { print v[(NR + 1) / 2] }
         else { print (v[NR / 2] + v[NR / 2 + 1]) / 2 } }'
}

# The smallest value of one column of stats/KEY (as for median).
best() {
  awk -v c="$2" '{ v = (c == "cpu") ? $2 + $3 : $c; print v }' "$work/stats/$1" | sort -n | head -n 1
}

# The exit statuses seen, when any was not 0 ("exit 1", "exit 1, 127").
failures() {
  awk '$5 != 0 { print $5 }' "$work/stats/$1" | sort -un | paste -sd, - | sed 's/^./exit &/'
}

ms() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1000 }'; }
mib() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "–" }'; }

# --- single pictures ------------------------------------------------------
# Level 3 is Base (768 x 512), level 5 16Base (3072 x 2048), level 1 the
# thumbnail (192 x 128). ImageMagick takes the picture's index in the pack;
# FFmpeg's Photo CD decoder gives 16Base at -lowres 0 and each halving per
# step. JPEG at quality 92 with every tool (FFmpeg's nearest: -q:v 2).
# "16Base → PNG, best" gives ImageMagick pcdhost's own 16Base PPM, the same
# pixels, at its default settings; FFmpeg has no row there.
caseNames=("Base → PPM" "Base → PNG" "16Base → PPM" "16Base → PNG" "16Base → PNG, best"
           "16Base → TIFF" "16Base → JPEG" "Thumbnail → PPM")
caseLevels=(3 3 5 5 5 5 5 1)
caseLowres=(2 2 0 0 - 0 0 4)
caseFormats=(ppm png ppm png png tif jpg ppm)
caseOurs=("" "" "" "" "--compression best" "" "" "")
thumbnailCase=7
tools=(pcdhost)
[ -n "$magick" ] && tools+=(imagemagick)
[ -n "$ffmpeg" ] && tools+=(ffmpeg)
# The same pixels as pcdhost's 16Base, for ImageMagick's PNG of them.
samePixels=$work/out/same-pixels.ppm

runCase() {
  local index=$1 tool=$2
  local format=${caseFormats[$index]} level=${caseLevels[$index]}
  local output=$work/out/case$index-$tool.$format
  local quality=()
  [ "$format" = jpg ] && quality=(-quality 92)
  rm -f "$output"
  case $tool in
    pcdhost)
      # shellcheck disable=SC2086 # the case's options, word by word
      measure "case$index-$tool" "$host" convert "$sample" --level "$level" ${caseOurs[$index]} \
        -o "$output" ;;
    imagemagick)
      if [ "${caseLowres[$index]}" = - ]; then
        measure "case$index-$tool" "$magick" "$samePixels" "$output"
      else
        measure "case$index-$tool" "$magick" "$sample[$level]" "${quality[@]}" "$output"
      fi ;;
    ffmpeg)
      [ "${caseLowres[$index]}" = - ] && return
      [ "$format" = jpg ] && quality=(-q:v 2)
      measure "case$index-$tool" "$ffmpeg" -nostdin -v error -y -f image2 -c:v photocd \
        -lowres "${caseLowres[$index]}" -i "$sample" -frames:v 1 -update 1 "${quality[@]}" \
        "$output" ;;
  esac
}

if [ "$doSingle" = 1 ]; then
  [ -f "$sample" ] || { say "missing $sample"; exit 1; }
  "$host" convert "$sample" --level 5 -o "$samePixels" -q
  say "single pictures: ${#caseNames[@]} commands x ${#tools[@]} tools x $repeat runs"
  # Round by round, every command and tool once per round, so that a
  # change in the machine's load falls on all of them alike.
  for ((round = 0; round < repeat; ++round)); do
    for index in "${!caseNames[@]}"; do
      for tool in "${tools[@]}"; do runCase "$index" "$tool"; done
    done
    # What start-up alone costs: an empty dynamically linked program.
    measure empty-program true
  done
fi

# --- the batch ------------------------------------------------------------
makePacks() {
  local folder=$work/packs
  mkdir -p "$folder" "$work/pack-sources"
  local sources=()
  if [ "$packKind" = full ]; then
    "$writer" sample "$work/pack-sources/sample.pcd" >/dev/null
    "$writer" chart "$work/pack-sources/chart.pcd" >/dev/null
    sources=("$work/pack-sources/sample.pcd" "$work/pack-sources/chart.pcd")
  else
    "$writer" source "$work/pack-sources" >/dev/null
    sources=("$work/pack-sources/base.pcd")
  fi
  local i
  for ((i = 0; i < packCount; ++i)); do
    cp "${sources[$((i % ${#sources[@]}))]}" "$(printf '%s/P%03d.PCD' "$folder" "$i")"
  done
}

if [ "$doBatch" = 1 ]; then
  say "making $packCount packs ($packKind) with the test-pack writer"
  makePacks
  packs=("$work"/packs/*.PCD)
  say "batch: ${#packs[@]} packs, Base → PPM and PNG, -j 1 and -j $jobs, $batchRepeat runs"
  for ((round = 0; round < batchRepeat; ++round)); do
    for format in ppm png; do
      for j in 1 "$jobs"; do
        # A fresh folder each time: replacing existing outputs costs more.
        rm -rf "$work/out/batch"
        measure "batch-$format-j$j" "$host" convert "${packs[@]}" --level 3 --format "$format" \
          --out-dir "$work/out/batch" -j "$j"
        written=$(find "$work/out/batch" -name '*.'"$format" 2>/dev/null | wc -l)
        if [ "$written" -ne "${#packs[@]}" ]; then
          say "batch -j $j $format wrote $written of ${#packs[@]} pictures"
          problems+=("batch-$format-j$j")
        fi
        # Again with as many cores as jobs: one job on one core, N on N.
        local_cores=$oneCore
        [ "$j" = 1 ] || local_cores=$jobCores
        rm -rf "$work/out/batch"
        measureOn "$local_cores" "cores-$format-j$j" "$host" convert "${packs[@]}" --level 3 \
          --format "$format" --out-dir "$work/out/batch" -j "$j"
        written=$(find "$work/out/batch" -name '*.'"$format" 2>/dev/null | wc -l)
        if [ "$written" -ne "${#packs[@]}" ]; then
          say "batch -j $j on cores $local_cores $format wrote $written of ${#packs[@]} pictures"
          problems+=("cores-$format-j$j")
        fi
      done
    done
  done
fi

# The 16Base batch: PPM at -j 1 on one core against -j N on N cores, into
# a fresh folder and over the outputs of the run before (replacing them,
# which pcdhost does only when told).
replace=(--overwrite)
# Base packs (--pack-kind base) hold no 16Base.
doHires=$doBatch
[ "$packKind" = full ] || doHires=0
if [ "$doHires" = 1 ]; then
  hires=("${packs[@]:0:$hiresPacks}")
  say "16Base batch: ${#hires[@]} packs → PPM, -j 1 and -j $jobs, fresh and replacing, $batchRepeat runs"
  for ((round = 0; round < batchRepeat; ++round)); do
    for j in 1 "$jobs"; do
      local_cores=$oneCore
      [ "$j" = 1 ] || local_cores=$jobCores
      rm -rf "$work/out/hires"
      measureOn "$local_cores" "hires-fresh-j$j" "$host" convert "${hires[@]}" --level 5 \
        --format ppm --out-dir "$work/out/hires" -j "$j" -q
      measureOn "$local_cores" "hires-replacing-j$j" "$host" convert "${hires[@]}" --level 5 \
        --format ppm --out-dir "$work/out/hires" -j "$j" -q "${replace[@]}"
      written=$(find "$work/out/hires" -name '*.ppm' 2>/dev/null | wc -l)
      if [ "$written" -ne "${#hires[@]}" ]; then
        say "16Base batch -j $j wrote $written of ${#hires[@]} pictures"
        problems+=("hires-j$j")
      fi
    done
  done
  rm -rf "$work/out/hires"
fi

# One row per format of the batch runs stored under PREFIX-FORMAT-jN.
batchTable() {
  local prefix=$1 format one many wallOne wallMany speedUp fraction busy bestFraction note label
  for format in ppm png; do
    one=$prefix-$format-j1
    many=$prefix-$format-j$jobs
    wallOne=$(median "$one" 1)
    wallMany=$(median "$many" 1)
    speedUp=$(ratio "$wallOne" "$wallMany")
    fraction=$(awk -v s="$speedUp" -v j="$jobs" 'BEGIN { printf "%.2f", s / j }')
    busy=$(awk -v c="$(median "$many" cpu)" -v w="$wallMany" 'BEGIN { if (w > 0) printf "%.1f", c / w; else printf "–" }')
    bestFraction=$(awk -v a="$(best "$one" 1)" -v b="$(best "$many" 1)" -v j="$jobs" \
      'BEGIN { if (b > 0) printf "%.2f", a / b / j; else printf "–" }')
    note=$(failures "$one")$(failures "$many")
    label="→ ${format^^}"
    [ -n "$note" ] && label="$label ($note)"
    echo "| $label | $(ms "$wallOne") | $(ms "$wallMany") | $(ms "$(median "$one" cpu)") | $(ms "$(median "$many" cpu)") | $(mib "$(median "$many" 4)") | ${speedUp}× | $fraction | $busy | $(median "$many" 6) / $(median "$many" 7) | $bestFraction |"
  done
  echo
}

# --- the tables -----------------------------------------------------------
pinned="unpinned, $coreCount cores available"
[ -n "$cores" ] && pinned="pinned to cores $cores ($coreCount)"
echo "Measured by bench/compare on $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $pinned;"
echo "build ${buildType:-?} ($build); medians of $repeat runs (batch: $batchRepeat)."
echo "ImageMagick: ${magick:-none}; FFmpeg: ${ffmpeg:-none}."
echo

if [ "$doSingle" = 1 ]; then
  echo "| Command | Tool | Wall (ms) | CPU (ms) | Peak RSS (MiB) | File size (KiB) | Wall ours/theirs | CPU ours/theirs | RSS ours/theirs |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for index in "${!caseNames[@]}"; do
    ourWall=$(median "case$index-pcdhost" 1)
    ourCpu=$(median "case$index-pcdhost" cpu)
    ourRss=$(median "case$index-pcdhost" 4)
    for tool in "${tools[@]}"; do
      key=case$index-$tool
      [ -f "$work/stats/$key" ] || continue
      wall=$(median "$key" 1)
      cpu=$(median "$key" cpu)
      rss=$(median "$key" 4)
      size=–
      output=$work/out/$key.${caseFormats[$index]}
      if [ "${caseFormats[$index]}" != ppm ] && [ -f "$output" ]; then
        size=$(awk -v v="$(stat -c %s "$output")" 'BEGIN { printf "%.0f", v / 1024 }')
      fi
      note=$(failures "$key")
      shown=$tool
      [ -n "$note" ] && shown="$tool ($note)"
      if [ "$tool" = pcdhost ]; then
        ratios="| – | – | –"
      else
        ratios="| $(ratio "$ourWall" "$wall") | $(ratio "$ourCpu" "$cpu") | $(ratio "$ourRss" "$rss")"
      fi
      echo "| ${caseNames[$index]} | $shown | $(ms "$wall") | $(ms "$cpu") | $(mib "$rss") | $size $ratios |"
    done
  done
  echo
  empty=$(median empty-program 1)
  echo "An empty dynamically linked program (\`true\`) takes $(ms "$empty") ms; the thumbnail"
  echo "$(ratio "$(median "case$thumbnailCase-pcdhost" 1)" "$empty") times that."
  echo
fi

if [ "$doBatch" = 1 ]; then
  echo "| Batch of $packCount packs ($packKind), Base | -j 1 wall (ms) | -j $jobs wall (ms) | -j 1 CPU (ms) | -j $jobs CPU (ms) | -j $jobs peak RSS (MiB) | Speed-up | Fraction of linear | Busy cores at -j $jobs | Switches at -j $jobs (waited / preempted) | Fraction of linear, best runs |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  batchTable batch
  echo "The same batch, -j 1 on one core ($oneCore) against -j $jobs on $jobs cores ($jobCores):"
  echo
  echo "| Batch of $packCount packs ($packKind), Base | -j 1 wall (ms) | -j $jobs wall (ms) | -j 1 CPU (ms) | -j $jobs CPU (ms) | -j $jobs peak RSS (MiB) | Speed-up | Fraction of linear | Busy cores at -j $jobs | Switches at -j $jobs (waited / preempted) | Fraction of linear, best runs |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  batchTable cores
fi
if [ "$doHires" = 1 ]; then
  echo "A batch of ${#hires[@]} packs at 16Base → PPM, -j 1 on one core against -j $jobs on $jobs cores:"
  echo
  echo "| 16Base batch of ${#hires[@]} packs | -j 1 wall (ms) | -j $jobs wall (ms) | -j 1 CPU (ms) | -j $jobs CPU (ms) | -j $jobs peak RSS (MiB) | Speed-up | Fraction of linear |"
  echo "|---|---|---|---|---|---|---|---|"
  for kind in fresh replacing; do
    one=hires-$kind-j1
    many=hires-$kind-j$jobs
    speedUp=$(ratio "$(median "$one" 1)" "$(median "$many" 1)")
    fraction=$(awk -v s="$speedUp" -v j="$jobs" 'BEGIN { printf "%.2f", s / j }')
    label="into a fresh folder"
    [ "$kind" = replacing ] && label="replacing the outputs"
    echo "| $label | $(ms "$(median "$one" 1)") | $(ms "$(median "$many" 1)") | $(ms "$(median "$one" cpu)") | $(ms "$(median "$many" cpu)") | $(mib "$(median "$many" 4)") | ${speedUp}× | $fraction |"
  done
  echo
fi


# A figure of a pcdhost command that failed measures nothing: say so and
# fail, after the tables (the oracles' failures are only shown).
for stats in "$work"/stats/case*-pcdhost "$work"/stats/batch-* "$work"/stats/cores-* \
  "$work"/stats/hires-*; do
  [ -f "$stats" ] || continue
  [ -z "$(failures "$(basename "$stats")")" ] || problems+=("$(basename "$stats")")
done
if [ "${#problems[@]}" -gt 0 ]; then
  say "pcdhost failed in: ${problems[*]}"
  exit 1
fi
