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
#   host/                    itself, the chief header, the client's
#                            interface (it reaches the filter only through
#                            the client) and the threads layer
#   desktop/gdkpixbuf        the gdk-pixbuf loader, an adapter: itself, the
#                            client's interface and the chief header only
#   reader/                  the reading library for programs: itself and
#                            the client's interface, on which it is a thin
#                            adapter
#   platform/threads         the threads layer: itself only, since everything
#                            that starts threads builds on it
#   desktop/gimp desktop/qt  the toolkits' adapters: themselves, the client's
#                            interface and the chief header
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
    platform/threads) echo "platform/threads/" ;;
    filter | inspect | load) echo "filter/ inspect/ load/ services/" ;;
    services) echo "services/" ;;
    platform/*) echo "platform/ services/" ;;
    client) echo "client/ filter/ovpcd.h platform/linux/ovmodule.h platform/pcdlib/pcdlib_deep.h" ;;
    desktop/gdkpixbuf) echo "desktop/gdkpixbuf/ client/ovpcd_client.h filter/ovpcd.h" ;;
    host) echo "host/ filter/ovpcd.h client/ovpcd_client.h platform/threads/" ;;
    desktop/gimp) echo "desktop/gimp/ client/ovpcd_client.h filter/ovpcd.h" ;;
    desktop/qt) echo "desktop/qt/ client/ovpcd_client.h filter/ovpcd.h" ;;
    reader) echo "reader/ client/ovpcd_client.h" ;;
  esac
}

# The product folders, each checked on its own files; a folder below them
# that holds sources and is not listed here is reported, so none goes
# unchecked.
folders=(filter inspect load services platform/threads platform/kernel
         platform/pcdlib platform/pcdlib/container platform/pcdlib/coded
         platform/pcdlib/colour platform/pcdlib/runtime platform/pcdlib/reader
         platform/linux platform/common client host reader desktop desktop/gdkpixbuf
         desktop/gimp desktop/qt)

status=0
for folder in "${folders[@]}"; do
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
  done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
             -exec grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' {} + | sort)
  while IFS= read -r below; do
    listed=0
    for other in "${folders[@]}"; do
      [ "$below" = "$other" ] && listed=1
    done
    if [ "$listed" -eq 0 ]; then
      echo "$below/: holds sources but is not in the folder list of scripts/check-includes.sh"
      status=1
    fi
  done < <(find "$folder" -mindepth 2 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
             -printf '%h\n' | sort -u)
done
if [ "$status" -eq 0 ]; then
  echo "check-includes: every include follows the layout"
fi
exit "$status"
