#!/usr/bin/env bash
# Keeps the layers of the tree one-way: a source folder may include headers of
# its own folder and of the folders below it, never of one above. The core
# (state, fm, mthell, cwid, console) talks to the world only through the
# platform interfaces, so it includes no operating-system header either.
#   tools/check_layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# Folder -> the folders it may include from ("platform" is the interfaces in
# platform/ itself, not its subfolders).
declare -A allowed=(
  [platform]="platform"
  [platform/opl2]="platform platform/opl2"
  [platform/audio]="platform platform/opl2 platform/audio"
  [platform/vgm]="platform platform/opl2 platform/audio platform/vgm"
  [platform/terminal]="platform platform/terminal"
  [platform/ptt]="platform platform/ptt"
  [state]="state"
  [fm]="platform fm"
  [mthell]="platform state fm mthell"
  [cwid]="platform state fm cwid"
  [console]="platform state fm mthell cwid console"
  [receive]="platform platform/opl2 state fm mthell receive"
  [receive/decode]="platform platform/opl2 platform/audio state fm mthell receive receive/decode"
  [receive/tape]="platform platform/opl2 platform/audio platform/terminal state fm mthell receive receive/decode receive/tape"
  [app]="* version.h"
)
core="state fm mthell cwid console"
# Standard C++ headers only in the core: no POSIX, no devices, no libraries.
core_system='^(algorithm|array|bit|cstddef|cstdint|cstdio|cstdlib|cstring|limits|span|string|string_view|type_traits|utility)$'

status=0
fail() { echo "$1" >&2; status=1; }

cd "$root"
tops=()
for d in platform state fm mthell cwid console receive app; do [[ -d $d ]] && tops+=("$d"); done
mapfile -t files < <(find "${tops[@]}" \( -name '*.cpp' -o -name '*.h' \) | sort)
for f in "${files[@]}"; do
  dir=$(dirname "$f")
  [[ -v "allowed[$dir]" ]] || { fail "$f: folder $dir has no place in tools/check_layers.sh"; continue; }
  may=${allowed[$dir]}
  while IFS= read -r inc; do
    if [[ $inc == version.h ]]; then
      [[ " $may " == *" version.h "* ]] || fail "$f: includes the generated version.h"
      continue
    fi
    [[ $may == "*"* ]] && continue
    from=$(dirname "$inc")
    [[ " $may " == *" $from "* ]] || fail "$f: includes $inc, from above its layer"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  top=${dir%%/*}
  if [[ " $core " == *" $top "* ]]; then
    while IFS= read -r inc; do
      [[ $inc =~ $core_system ]] || fail "$f: the core includes <$inc>"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$f")
  fi
done
[[ $status -eq 0 ]] && echo "layers: ${#files[@]} files, every include points down"
exit $status
