#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer targets with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in out/fuzz, then runs every target for
# MINUTES minutes, one process per core up to the number of targets (with
# fewer cores than targets the time is shared out in rounds). Each target
# starts from its committed seeds (tests/fuzz/corpus/NAME), the inputs that
# once broke it (tests/fuzz/regressions/NAME) and what earlier runs kept
# (out/fuzz/corpus/NAME), and keeps going after a finding so that one fault
# does not hide the next.
#
#   bash scripts/fuzz.sh MINUTES
#
# Prints, per target, executions per second and what was found; inputs that
# broke a target are in out/fuzz/findings/NAME. Committed inputs of faults not
# yet mended (tests/fuzz/findings/NAME) are tried first and reported as still
# breaking or mended. Files grown with zeros reach 1 MiB unless
# OVPCD_FUZZ_MAX_GROWTH (bytes) says otherwise: a longer run of zeros only
# costs time (the reader's row search stops at what a level can hold), and
# the gigabyte case is kept by a regression input, a test and a benchmark.
# Every target decodes on its calling thread: the instrumentation's cost
# grows with each thread a decode shares its work with, which a timeout
# would report as a hang on a machine of several cores. The build takes
# JOBS parallel jobs (all processors when unset).
# Exit status: 0 when nothing was found, 1 when a target crashed, leaked, ran
# out of memory or timed out, 2 for a usage or build error.
set -uo pipefail

if [ "$#" -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: bash scripts/fuzz.sh MINUTES" >&2
  exit 2
fi
minutes=$1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
build=out/fuzz

# name:binary (under $build) of every target.
targets=(
  hires_rows:tests/hires/fuzz/hires_fuzz
  pcdlib_ops:tests/pcdlib/fuzz/pcdlib_pack_fuzz
  pcdlib_level:tests/fuzz/pcdlib_level_fuzz
  pcdlib_avail:tests/fuzz/pcdlib_avail_fuzz
  filter:tests/fuzz/filter_fuzz
)
# Longer than any input takes on a sound reader (a 16Base decode under the
# sanitizers is a few tenths of a second), far shorter than a hang.
timeout_s=5
export OVPCD_FUZZ_MAX_GROWTH=${OVPCD_FUZZ_MAX_GROWTH:-1048576}

mkdir -p out
echo "fuzz: building the targets in $build"
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_SANITIZE=ON -DOVPCD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >out/fuzz.configure.log 2>&1; then
  cat out/fuzz.configure.log
  echo "fuzz: configure failed" >&2
  exit 2
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("$(basename "${t#*:}")"); done
if ! cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${build_targets[@]}" >out/fuzz.build.log 2>&1; then
  grep -E -B2 -A8 'error|Error' out/fuzz.build.log | head -n 100
  echo "fuzz: build failed (whole log: out/fuzz.build.log)" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Committed inputs of open faults: do they still break their target?
open_faults=0
for t in "${targets[@]}"; do
  name=${t%%:*}
  bin=$build/${t#*:}
  [ -d "tests/fuzz/findings/$name" ] || continue
  for input in "tests/fuzz/findings/$name"/*; do
    [ -f "$input" ] || continue
    if "$bin" -timeout="$timeout_s" -rss_limit_mb=2048 "$input" >"out/fuzz.finding.log" 2>&1; then
      echo "fuzz: $input no longer breaks $name: move it to tests/fuzz/regressions/$name"
    else
      echo "fuzz: $input still breaks $name"
      open_faults=$((open_faults + 1))
    fi
  done
done

# The two quarter-turned packs of every level once took ten times as long
# on four cores as on one and were reported as timeouts: each must be read
# within the timeout.
turned_late=0
for input in tests/fuzz/corpus/filter/turned_upper_levels tests/fuzz/corpus/filter/turned_damaged_16base; do
  if ! "$build/tests/fuzz/filter_fuzz" -timeout="$timeout_s" -rss_limit_mb=2048 "$input" \
      >"out/fuzz.turned.log" 2>&1; then
    echo "fuzz: $input is not read within ${timeout_s} s (out/fuzz.turned.log)"
    turned_late=$((turned_late + 1))
  fi
done

cores=$(nproc)
count=${#targets[@]}
parallel=$((cores < count ? cores : count))
rounds=$(((count + parallel - 1) / parallel))
seconds=$((minutes * 60 / rounds))
echo "fuzz: ${#targets[@]} targets, $parallel at a time on $cores cores, $seconds s each"

run_target() {
  local name=$1 bin=$2
  local work=$build/corpus/$name art=$build/findings/$name log=$build/logs/$name.log
  mkdir -p "$work" "$art" "$build/logs"
  local dirs=("$work" "tests/fuzz/corpus/$name")
  [ -d "tests/fuzz/regressions/$name" ] && dirs+=("tests/fuzz/regressions/$name")
  "$bin" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout="$timeout_s" -rss_limit_mb=2048 -max_len=512 \
    -artifact_prefix="$art/" "${dirs[@]}" >"$log" 2>&1
}

start=$(date +%s)
for ((i = 0; i < count; i += parallel)); do
  pids=()
  for t in "${targets[@]:i:parallel}"; do
    run_target "${t%%:*}" "$build/${t#*:}" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
done
elapsed=$(($(date +%s) - start))

echo
echo "==== fuzz: $minutes min asked, $elapsed s run, one core per target ===="
found=0
for t in "${targets[@]}"; do
  name=${t%%:*}
  log=$build/logs/$name.log
  # The fork mode's progress lines: "#N: cov: C ft: F corp: K exec/s: E oom/timeout/crash: a/b/c time: Ts ..."
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  rate=$(sed -E 's/.* exec\/s:? ([0-9]+).*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  failures=$(sed -E 's/.* oom\/timeout\/crash: ([0-9]+\/[0-9]+\/[0-9]+).*/\1/' <<<"$last")
  # Slow inputs are noted by libFuzzer but are not faults; timeouts are.
  artifacts=$(find "$build/findings/$name" -type f -newermt "@$start" ! -name 'slow-unit-*' | wc -l)
  [ -n "$last" ] || { execs="?"; rate="?"; cov="?"; failures="?"; }
  printf '%-13s %9s execs  %6s exec/s  cov %5s  oom/timeout/crash %s  inputs kept as findings: %s\n' \
    "$name" "$execs" "$rate" "$cov" "$failures" "$artifacts"
  if [ "$artifacts" -gt 0 ]; then
    found=$((found + artifacts))
    find "$build/findings/$name" -type f -newermt "@$start" ! -name 'slow-unit-*' | sed 's/^/    /'
  fi
  if [ -z "$last" ]; then
    echo "    the run made no progress: see $log"
    found=$((found + 1))
  fi
done
echo "logs: $build/logs; committed open faults still breaking: $open_faults"
found=$((found + turned_late))
if [ "$found" -gt 0 ]; then
  echo "fuzz: found $found breaking input(s)"
  exit 1
fi
echo "fuzz: nothing found"
exit 0
