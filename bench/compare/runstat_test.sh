#!/usr/bin/env bash
# runstat must report the child it ran: its status, its wall time apart from
# its CPU time, its peak RSS (not runstat's own), in the units it prints.
#   bash runstat_test.sh RUNSTAT
set -uo pipefail
runstat=$1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# field N of a "wall user sys rss status voluntary involuntary" line
field() { awk -v n="$2" '{ print $n }' <<<"$1"; }

check() {  # check DESCRIPTION CONDITION-COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

# The command's exit status, as runstat's own and in the line.
line=$("$runstat" sh -c 'exit 3')
status=$?
check "exit 3 gives status 3 (got $status)" test "$status" -eq 3
check "exit 3 is in the line ($line)" test "$(field "$line" 5)" = 3

# A command ended by a signal: 128 + the signal.
line=$("$runstat" sh -c 'kill -TERM $$')
status=$?
check "SIGTERM gives 143 (got $status)" test "$status" -eq 143
check "SIGTERM is in the line ($line)" test "$(field "$line" 5)" = 143

# A command that cannot start: 127 and no line.
line=$("$runstat" /nonexistent/command 2>/dev/null)
status=$?
check "a missing command gives 127 (got $status)" test "$status" -eq 127
check "a missing command prints no line ($line)" test -z "$line"

# Sleeping: wall time in microseconds, CPU time apart from it.
line=$("$runstat" sleep 0.3)
wall=$(field "$line" 1)
cpu=$(($(field "$line" 2) + $(field "$line" 3)))
check "sleep 0.3 takes at least 300000 us of wall time ($line)" test "$wall" -ge 300000
check "sleep 0.3 takes less than 10 s of wall time ($line)" test "$wall" -lt 10000000
check "sleep 0.3 uses far less CPU than wall time ($line)" test "$cpu" -lt $((wall / 2))
check "sleep 0.3 waits at least once ($line)" test "$(field "$line" 6)" -ge 1
check "the line ends with the involuntary switches ($line)" test "$(wc -w <<<"$line")" -eq 7

# Working: CPU time is the child's, in microseconds (about half a second of
# arithmetic; far more than 50 ms on any machine this runs on).
line=$("$runstat" awk 'BEGIN { for (i = 0; i < 10000000; ++i) s += i; print s }')
cpu=$(($(field "$line" 2) + $(field "$line" 3)))
check "a busy child's CPU time is counted ($line)" test "$cpu" -ge 50000

# Peak RSS in KiB, of the child: dd fills a 48 MiB block; true stays small.
line=$("$runstat" dd if=/dev/zero of=/dev/null bs=48M count=1)
check "dd with a 48 MiB block peaks at 48 MiB or more ($line)" test "$(field "$line" 4)" -ge $((48 * 1024))
line=$("$runstat" true)
check "true peaks below 16 MiB ($line)" test "$(field "$line" 4)" -lt $((16 * 1024))

# The command's output is dropped unless --show.
out=$("$runstat" echo hidden)
check "output is dropped ($out)" test "$(wc -l <<<"$out")" -eq 1
out=$("$runstat" --show echo shown)
check "--show keeps the output ($out)" test "$(head -n 1 <<<"$out")" = shown

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "runstat: all checks passed"
