#!/usr/bin/env bash
# Checks that every project include in the product folders follows the
# layering of the tree:
#
#   filter/ inspect/ load/   the filter: each other and services/ only, so the
#                            outside libraries are reached through services/
#   services/                itself only: the records it shares with the
#                            filter are its own (services/records.h), which
#                            the chief header includes
#   platform/                the stand-ins: each other and services/, never a
#                            filter folder, not even the chief header
#   client/                  itself, the chief header, the Linux module
#                            loader's header (its LoadLibrary) and the
#                            Photo CD library's 16-bit read, which lies
#                            outside the filter's operations
#   host/                    itself, the chief header and the client's
#                            interface: it reaches the filter only through
#                            the client
#
# Nothing below the filter includes its folder. Tests and
# benchmarks may include anything. Prints each offending line; exits 1 if any.
#
#   bash scripts/check-includes.sh [TREE]
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# allowed FOLDER: the include prefixes that files under FOLDER may use.
allowed() {
  case $1 in
    platform/linux) echo "platform/linux/ services/" ;;
    filter | inspect | load) echo "filter/ inspect/ load/ services/" ;;
    services) echo "services/" ;;
    platform/*) echo "platform/ services/" ;;
    client) echo "client/ filter/ovpcd.h platform/linux/ovmodule.h platform/pcdlib/pcdlib_deep.h" ;;
    host) echo "host/ filter/ovpcd.h client/ovpcd_client.h" ;;
  esac
}

status=0
for folder in filter inspect load services platform/kernel platform/pcdlib platform/linux platform/common client host; do
  [ -d "$folder" ] || continue
  prefixes=$(allowed "$folder")
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    included=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${rest#*:}")
    ok=0
    for prefix in $prefixes; do
      case $included in "$prefix"*) ok=1 ;; esac
    done
    if [ "$ok" -eq 0 ]; then
      echo "$file:$line: includes \"$included\"; $folder/ may include only: $prefixes"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.cpp' --include='*.h' --include='*.c' "$folder")
done
if [ "$status" -eq 0 ]; then
  echo "check-includes: every include follows the layout"
fi
exit "$status"
