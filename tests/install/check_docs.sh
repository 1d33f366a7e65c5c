#!/usr/bin/env bash
# The man page and the bash completion keep up with the host: every command
# and every long option that `pcdhost --help` names is in both.
#
#   check_docs.sh PCDHOST MAN-PAGE COMPLETION
set -euo pipefail

host=$1 man=$2 completion=$3
help=$("$host" --help)
# The man page escapes its hyphens (\-\-level).
manual=$(sed 's/\\-/-/g' "$man")
bash -n "$completion"

mapfile -t options < <(grep -oE -- '--[a-z][a-z0-9-]+' <<<"$help" | sort -u)
mapfile -t commands < <(sed -n -E 's/^  ([a-z]+) [A-Z].*/\1/p' <<<"$help" | sort -u)
[ "${#options[@]}" -gt 0 ] && [ "${#commands[@]}" -gt 0 ] || { echo "check_docs: cannot read pcdhost --help" >&2; exit 1; }

missing=()
for word in "${options[@]}" "${commands[@]}"; do
  grep -qw -e "$word" <<<"$manual" || missing+=("$word (man page)")
  grep -qw -e "$word" "$completion" || missing+=("$word (completion)")
done
if [ "${#missing[@]}" -gt 0 ]; then
  printf 'check_docs: pcdhost --help names what the documentation lacks: %s\n' "${missing[*]}" >&2
  exit 1
fi
echo "check_docs: ${#options[@]} options and ${#commands[@]} commands documented"
