#!/usr/bin/env bash
# The example settings file as a user takes it up: each of its blocks (lines
# between blank lines or a lone "#") with its settings uncommented must be a
# settings file the program accepts, so no example names a key or a value it
# does not know.
#   tests/install/settings_example_test.sh MTHELL_BINARY data/mthell.conf.example
set -uo pipefail
bin=$1
example=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
blocks=0

# Writes block N's settings, uncommented, to $tmp/block.N.conf.
awk -v dir="$tmp" '
  /^$/ || /^#$/ { if (open) { close(file); open = 0 } next }
  /^#[a-z][a-z0-9-]* = / {
    if (!open) { n++; file = dir "/block." n ".conf"; open = 1 }
    print substr($0, 2) > file
  }' "$example"
for conf in "$tmp"/block.*.conf; do
  [[ -e $conf ]] || continue
  blocks=$((blocks + 1))
  if ! said=$("$bin" --config "$conf" --show-config 2>&1 >/dev/null); then
    echo "FAIL: the program refuses this block of the example: $said"
    sed 's/^/    /' "$conf"
    failures=$((failures + 1))
  fi
done
((blocks > 0)) || { echo "FAIL: no settings found in $example"; exit 1; }
((failures)) && exit 1
echo "settings example: each of its $blocks blocks is a settings file the program takes"
