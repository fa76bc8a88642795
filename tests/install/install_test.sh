#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: every file where a user (and man, and
# bash-completion) looks for it, the program running from there with the
# project's version, and the manual page rendering without a warning.
#   [MTHELL_EMULATOR=qemu-aarch64-static] tests/install/install_test.sh BUILD_DIR SOURCE_DIR PROJECT_VERSION
set -uo pipefail
build=$1
source=$2
version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

doc=share/doc/mthell
expected=(bin/mthell share/man/man1/mthell.1.gz share/bash-completion/completions/mthell
          "$doc/README.md" "$doc/mthell.conf.example" "$doc/copyright" "$doc/changelog.gz")
for rule in "$source"/data/udev/*.rules; do
  [[ -e $rule ]] && expected+=("$doc/$(basename "$rule")")
done
for f in "${expected[@]}"; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done

[[ -x $prefix/bin/mthell ]] || fail "bin/mthell is not executable"
# MTHELL_EMULATOR: what runs the program of a cross build (qemu-user).
said=$(${MTHELL_EMULATOR:-} "$prefix/bin/mthell" --version 2>&1)
[[ $said == "mthell $version"* ]] || fail "the installed program says '$said', not 'mthell $version...'"

page=$prefix/share/man/man1/mthell.1.gz
if [[ -f $page ]]; then
  if command -v man >/dev/null; then
    # As lintian renders a page to find its warnings.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man -l warns: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for heading in NAME SYNOPSIS OPTIONS "CONSOLE KEYS" FILES "EXIT STATUS" EXAMPLES; do
      grep -q "^$heading" <<<"$text" || fail "the rendered page has no $heading section"
    done
  else
    echo "man is not installed: the page's rendering is not checked"
  fi
fi
bash -n "$prefix/share/bash-completion/completions/mthell" || fail "the bash completion does not parse"

((failures)) && { echo "$failures install checks failed"; exit 1; }
echo "install: ${#expected[@]} files in place under a fresh prefix, the page renders cleanly"
