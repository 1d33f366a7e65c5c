#!/usr/bin/env bash
# On a machine that has every package, scripts/setup.sh does no apt work:
# apt-get, dpkg --add-architecture and sudo are replaced by programs that
# note their call and fail, and both sets must still succeed untouched.
#
#   check_setup.sh SOURCE-DIR WORK-DIR
set -euo pipefail

source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
journal=$work/journal
: >"$journal"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$journal" >"$work/bin/$tool"
done
# dpkg itself answers the questions; only a change through it is refused.
real_dpkg=$(command -v dpkg)
printf '#!/bin/sh\ncase "$1" in --add-architecture) echo "dpkg $*" >>"%s"; exit 1 ;; esac\nexec %s "$@"\n' \
  "$journal" "$real_dpkg" >"$work/bin/dpkg"
chmod +x "$work/bin/"*

for set_name in build test; do
  if ! PATH=$work/bin:$PATH bash "$source/scripts/setup.sh" "$set_name" >"$work/$set_name.log" 2>&1; then
    cat "$work/$set_name.log"
    echo "check_setup: setup.sh $set_name failed with every package present" >&2
    exit 1
  fi
done
if [ -s "$journal" ]; then
  echo "check_setup: setup.sh changed packages although every one was there:" >&2
  cat "$journal" >&2
  exit 1
fi
echo "check_setup: both sets present, no apt work"
