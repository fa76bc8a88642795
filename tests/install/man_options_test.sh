#!/usr/bin/env bash
# The manual page, the option table and --help in step
# (tools/check_man_options.sh), and the check itself seeing each way they can
# drift apart: the page, the table or a command's --help missing an option or
# a command, an example using an option that does not exist, a range or a
# choice the page does not give.
#   tests/install/man_options_test.sh MTHELL_BINARY doc/mthell.1.scd tools/check_man_options.sh
set -uo pipefail
bin=$1
man=$2
check=$3
export SDL_AUDIODRIVER=dummy
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

echo "== the manual page against this program's --help"
"$check" "$bin" "$man" || failures=$((failures + 1))

# A program whose --help lacks the lines that match $1.
help_without() {
  printf '#!/bin/sh\n"%s" "$@" | grep -v -e "%s"\n' "$bin" "$1" >"$tmp/help_without"
  chmod +x "$tmp/help_without"
  echo "$tmp/help_without"
}
# drift NAME PROGRAM MAN_PAGE EXPECTED: the check must fail and say EXPECTED.
drift() {
  local said
  if said=$("$check" "$2" "$3" 2>&1); then
    echo "FAIL: $1: the check passed"
    failures=$((failures + 1))
  elif ! grep -qF -- "$4" <<<"$said"; then
    echo "FAIL: $1: the check said '$said', not '$4'"
    failures=$((failures + 1))
  fi
}
sed '/^\*--level\*/,/^$/d' "$man" >"$tmp/no_level.scd"
sed 's/--level -6/--levle -6/' "$man" >"$tmp/typo.scd"
sed '/^\*mthell render-vgm\*/d' "$man" >"$tmp/no_render.scd"
drift "page lacks --level" "$bin" "$tmp/no_level.scd" "in --help but not defined in the manual page: --level"
drift "--help lacks --ptt-log" "$(help_without --ptt-log)" "$man" "defined in the manual page but not in --help: --ptt-log"
drift "example with --levle" "$bin" "$tmp/typo.scd" "mentioned in the manual page but not an option of --help: --levle"
drift "page lacks render-vgm" "$bin" "$tmp/no_render.scd" "a command in --help but not in the manual page's synopsis: render-vgm"
drift "--help lacks send" "$(help_without "mthell send")" "$man" "a command in the manual page's synopsis but not in --help: send"
sed 's/20 to 1000 ms/10 to 1000 ms/' "$man" >"$tmp/old_range.scd"
sed '/^\*--ptt\* /,/^$/s/\*gpio\*/gpio/' "$man" >"$tmp/no_choice.scd"
drift "page gives an old range" "$bin" "$tmp/old_range.scd" "--latency: the manual page does not give its range, 20 to 1000"
drift "page lacks a choice" "$bin" "$tmp/no_choice.scd" "--ptt: the manual page does not name the choice gpio"

# A program whose option table ($1: "add" a row, or "drop" the rows matching $2).
table_edited() {
  if [[ $1 == add ]]; then
    printf '#!/bin/sh\n"%s" "$@" || exit\nif [ "$1" = --help-options ]; then printf -- "--ptt-phantom\\t\\tMS\\tkeying\\tconsole,send\\t0..9\\tx\\n"; fi\n' \
      "$bin" >"$tmp/table_edited"
  else
    printf '#!/bin/sh\nif [ "$1" = --help-options ]; then "%s" "$@" | grep -v -e "^%s\t"; else exec "%s" "$@"; fi\n' \
      "$bin" "$2" "$bin" >"$tmp/table_edited"
  fi
  chmod +x "$tmp/table_edited"
  echo "$tmp/table_edited"
}
drift "table has a row the page lacks" "$(table_edited add)" "$man" \
  "in the option table but not defined in the manual page: --ptt-phantom"
drift "table row in no --help" "$(table_edited add)" "$man" "in the option table but in no command's --help: --ptt-phantom"
drift "table lacks monitor's --fast" "$(table_edited drop --fast)" "$man" \
  "defined in the manual page but not in the option table: --fast"
# A command's own --help (decode's) missing one of its options.
sed '/^\*--stats\*/,/^$/d' "$man" >"$tmp/no_stats.scd"
drift "page lacks decode's --stats" "$bin" "$tmp/no_stats.scd" "in --help but not defined in the manual page: --stats"
sed 's/0 to 300 Hz/0 to 200 Hz/' "$man" >"$tmp/decode_range.scd"
drift "page gives decode's old range" "$bin" "$tmp/decode_range.scd" \
  "--offset-range: the manual page does not give its range, 0 to 300"

((failures)) && { echo "$failures cases failed"; exit 1; }
echo "man_options: in step, and every kind of drift is caught"
