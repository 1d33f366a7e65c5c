#!/usr/bin/env bash
# The man page and the bash completion keep up with the host: every command
# and every long option that `pcdhost --help` names is in both.
#
#   check_docs.sh PCDHOST MAN-PAGE COMPLETION
set -euo pipefail

host=$1 man=$2 completion=$3
help=$("$host" --help)
# Each command's help lists its own options: all of them together are
# every option there is.
for command in probe info convert sheet; do
  help+=$'\n'$("$host" "$command" --help)
done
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
# The completion at work: bash-completion's helpers may be absent here, so
# the completion must manage with the plain COMP_ variables.
complete_words() {
  (
    # shellcheck disable=SC1090
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _pcdhost
    printf '%s\n' "${COMPREPLY[@]}"
  )
}
expect_completion() {
  local want=$1
  shift
  # Taken whole first: `grep -q` leaves at the first match, and under
  # pipefail the writer's broken pipe would fail the check.
  local offers
  offers=$(complete_words "$@")
  grep -qx -e "$want" <<<"$offers" ||
    { echo "check_docs: completing '$*' does not offer $want (offers: $(tr '\n' ' ' <<<"$offers"))" >&2; exit 1; }
}
expect_completion convert pcdhost con
expect_completion --level pcdhost convert --le
expect_completion 16base pcdhost convert --level 16
expect_completion png pcdhost convert x.PCD --format p
expect_completion --out-dir pcdhost --filter lib.so convert --out
expect_completion --format pcdhost sheet x.PCD --f
expect_completion -j pcdhost sheet x.PCD -
expect_completion --name pcdhost convert x.PCD --na
expect_completion --overwrite pcdhost convert x.PCD --ov
expect_completion ppm pcdhost sheet x.PCD --format p
# and offers nothing the command refuses.
expect_no_completion() {
  local refused=$1
  shift
  local offers
  offers=$(complete_words "$@")
  if grep -qx -e "$refused" <<<"$offers"; then
    echo "check_docs: completing '$*' offers $refused, which the command refuses" >&2
    exit 1
  fi
}
expect_no_completion --json pcdhost probe x.PCD --
expect_no_completion --verbose pcdhost probe x.PCD --
expect_no_completion --quiet pcdhost sheet x.PCD --
expect_no_completion --level pcdhost sheet x.PCD --
expect_no_completion all pcdhost info x.PCD --level a
expect_no_completion jpeg pcdhost sheet x.PCD --format j

echo "check_docs: ${#options[@]} options and ${#commands[@]} commands documented"
