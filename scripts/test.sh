#!/usr/bin/env bash
# Builds and runs every test of the project, in four stages:
#   linux     native build, warnings as errors            (out/linux)
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (out/sanitize);
#             tests labelled `nosan` are left out there
#   tsan      ThreadSanitizer over the tests labelled `threads` (out/tsan)
#   windows   the 32-bit Windows cross-build and its tests under wine,
#             by scripts/test-windows.sh                    (out/windows)
# Every stage runs, whatever the one before did; the script exits non-zero
# when any stage failed. It installs what is missing first (as root, or
# through sudo); JOBS sets the parallel jobs (default: one per processor):
#
#   bash scripts/test.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
mkdir -p out

if ! bash scripts/setup.sh test; then
  echo "test: setup failed" >&2
  exit 1
fi

failed_stages=()
summaries=()
total_passed=0
total_failed=0

# Adds the ctest summary in log $2 to the totals and records it for stage $1.
record() {
  local stage=$1 log=$2 line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    summaries+=("$stage: no test summary")
    return 1
  fi
  local failed ran
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  ran=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  total_passed=$((total_passed + ran - failed))
  total_failed=$((total_failed + failed))
  summaries+=("$stage: $line")
  [ "$ran" -gt 0 ]
}

# stage NAME BUILD-DIR CTEST-ARGS... -- CMAKE-ARGS...
stage() {
  local name=$1 dir=$2
  shift 2
  local ctest_args=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    ctest_args+=("$1")
    shift
  done
  shift
  local log=out/$name.log
  echo
  echo "==== $name: configure and build in $dir ===="
  if ! cmake -S . -B "$dir" "$@" >"out/$name.configure.log" 2>&1; then
    cat "out/$name.configure.log"
    echo "$name: configure failed"
    summaries+=("$name: configure failed")
    failed_stages+=("$name")
    return
  fi
  if ! cmake --build "$dir" -j "$jobs" >"out/$name.build.log" 2>&1; then
    grep -E -B2 -A8 'error|Error' "out/$name.build.log" | head -n 200
    echo "$name: build failed (whole log: out/$name.build.log)"
    summaries+=("$name: build failed")
    failed_stages+=("$name")
    return
  fi
  echo "==== $name: ctest ===="
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if ! record "$name" "$log" || [ "$rc" -ne 0 ]; then
    failed_stages+=("$name")
  fi
}

start=$SECONDS

stage linux out/linux -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_WERROR=ON -DOVPCD_TESTS=ON -DOVPCD_BENCH=ON

# clang's sanitizers when clang is there, else gcc's.
sanitize_compilers=()
if command -v clang >/dev/null && command -v clang++ >/dev/null; then
  sanitize_compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage sanitize out/sanitize -LE nosan -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_SANITIZE=ON -DOVPCD_BENCH=OFF "${sanitize_compilers[@]}"
unset ASAN_OPTIONS UBSAN_OPTIONS

# The kernel's slots, memory and files, the module life cycle, the filter
# and the reader on many threads at once, with every access watched.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
stage tsan out/tsan -L threads -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVPCD_TSAN=ON -DOVPCD_BENCH=OFF "${sanitize_compilers[@]}"
unset TSAN_OPTIONS

echo
echo "==== windows ===="
bash scripts/test-windows.sh 2>&1 | tee out/windows.log
rc=${PIPESTATUS[0]}
if ! record windows out/windows.log || [ "$rc" -ne 0 ]; then
  failed_stages+=("windows")
fi

echo
echo "==== summary ($((SECONDS - start)) s) ===="
for line in "${summaries[@]}"; do echo "$line"; done
if [ "${#failed_stages[@]}" -gt 0 ]; then
  echo "failed stages: ${failed_stages[*]}"
fi
echo "total: $total_passed passed, $total_failed failed"
[ "${#failed_stages[@]}" -eq 0 ]
