#!/usr/bin/env bash
# Keeps the layers of the tree one-way, as cmake/layers.txt writes them down: a
# source folder includes headers of its own folder and of the folders below it
# that the file names, never of one above, whether the include is written
# "dir/file.h" or <dir/file.h>. The core (state, fm, mthell, cwid, console)
# talks to the world only through the platform interfaces, so of the system's
# headers it includes the standard C++ library's alone; the device-free folders
# (the decoder) include no terminal or device header, the tree's or a
# library's. The README's layout table lists the layered folders in the file's
# order.
#   tools/check_layers.sh [source root]
set -euo pipefail
# The lists below hold "*" and glob patterns: word splitting, no file names.
set -f
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
layers_file=cmake/layers.txt

status=0
fail() { echo "$1" >&2; status=1; }

cd "$root"

# --- the layers file -----------------------------------------------------------
declare -A allowed=()  # folder -> the folders it may include from
order=()               # the folders, lowest first
core="" core_headers="" device_free="" device_headers="" outside=""
lineno=0
while IFS= read -r line || [[ -n $line ]]; do
  lineno=$((lineno + 1))
  line=${line%%#*}
  read -r first rest <<<"$line" || true
  [[ -z ${first:-} ]] && continue
  case $first in
    core:) core=$rest ;;
    core-headers:) core_headers=$rest ;;
    device-free:) device_free=$rest ;;
    device-headers:) device_headers=$rest ;;
    outside:) outside=$rest ;;
    *:) fail "$layers_file:$lineno: unknown rule $first" ;;
    *)
      read -r _library may <<<"$rest" || true
      [[ -n ${_library:-} ]] || { fail "$layers_file:$lineno: $first has no library"; continue; }
      [[ -v "allowed[$first]" ]] && fail "$layers_file:$lineno: $first is on two lines"
      for from in ${may:-}; do
        [[ $from == "*" || $from == version.h || -v "allowed[$from]" ]] ||
          fail "$layers_file:$lineno: $first may include from $from, which is not a folder above its line"
      done
      allowed[$first]=${may:-}
      order+=("$first")
      ;;
  esac
done <"$layers_file"
for d in $core $device_free; do
  [[ -v "allowed[$d]" ]] || fail "$layers_file: $d is named in a rule but has no line of its own"
done

# The top folders of the layers: an include <top/...> is one of the tree's own.
declare -A tops=()
for d in "${order[@]}"; do tops[${d%%/*}]=1; done

is_device_header() {
  local pattern
  for pattern in $device_headers; do
    # shellcheck disable=SC2053  # the pattern is a glob
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}

# --- every source file ---------------------------------------------------------
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
                       sed 's|^\./||' | sort)
fi
checked=0
for f in "${files[@]}"; do
  [[ -f $f ]] || continue
  dir=$(dirname "$f")
  top=${dir%%/*}
  [[ " $outside " == *" $top "* ]] && continue
  [[ -v "allowed[$dir]" ]] || { fail "$f: folder $dir has no line in $layers_file"; continue; }
  checked=$((checked + 1))
  may=${allowed[$dir]}
  in_core=false in_device_free=false
  [[ " $core " == *" $dir "* || " $core " == *" $top "* ]] && in_core=true
  [[ " $device_free " == *" $dir "* ]] && in_device_free=true
  # One line per include: q PATH for "PATH", a PATH for <PATH>.
  while read -r kind inc; do
    own=false
    if [[ $kind == q || $inc == version.h || -v "tops[${inc%%/*}]" && $inc == */* ]]; then
      own=true
    fi
    if $own; then
      if [[ $inc == version.h ]]; then
        [[ " $may " == *" version.h "* ]] || fail "$f: includes the generated version.h"
      elif [[ $may != "*"* ]]; then
        from=$(dirname "$inc")
        [[ $from == "$dir" || " $may " == *" $from "* ]] || fail "$f: includes $inc, from above its layer"
      fi
      $in_device_free && is_device_header "$inc" && fail "$f: includes $inc, a terminal or device header"
    else
      if $in_core && [[ " $core_headers " != *" $inc "* ]]; then
        fail "$f: the core includes <$inc>"
      fi
      $in_device_free && is_device_header "$inc" && fail "$f: includes <$inc>, a terminal or device header"
    fi
  done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/q \1/p' \
                  -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/a \1/p' "$f")
done

# --- the README's layout table -------------------------------------------------
# Its rows name folders as `folder/`; the layered ones come first, in order.
mapfile -t rows < <(sed -n '/^## Layout/,/^## /s/^| `\([^`]*\)\/` |.*/\1/p' README.md)
for i in "${!order[@]}"; do
  want=${order[$i]}
  got=${rows[$i]:-}
  if [[ $got != "$want" ]]; then
    fail "README.md: row $((i + 1)) of the layout table is ${got:-missing}, the layers file has $want there"
    break
  fi
done
for ((i = ${#order[@]}; i < ${#rows[@]}; i++)); do
  [[ -v "allowed[${rows[$i]}]" ]] && fail "README.md: ${rows[$i]}/ appears twice in the layout table"
done

[[ $status -eq 0 ]] && echo "layers: $checked files, every include points down"
exit $status
