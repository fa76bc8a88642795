#!/usr/bin/env bash
# Keeps the manual page, the option table and --help in step, whatever writes
# either of them: the options of `mthell --help-options` (every option of
# every command) and the commands and options that `mthell --help` and each
# command's --help list are the ones the manual page defines, every option
# any of them mentions anywhere (examples, prose) is one the page defines,
# and the page gives every range and choice of the table.
#   tools/check_man_options.sh MTHELL_BINARY doc/mthell.1.scd
# In --help (and the --help of a command that has its own) an option row
# starts with blanks and a dash, and its option column ends at the first two
# blanks; a command is a row "  mthell WORD". In the
# manual page an option is defined on an unindented line that starts with "*-",
# a command by a line "*mthell WORD*" of the synopsis.
set -euo pipefail
bin=$1
man=$2

help=$("$bin" --help)
# A command with a --help of its own (not the program's) adds its options.
for command in $(printf '%s\n' "$help" | sed -n 's/^[[:space:]]\{1,\}mthell \([a-z][a-z0-9-]*\).*/\1/p'); do
  own=$("$bin" "$command" --help 2>/dev/null) || continue
  [[ $own == "$help" ]] || help+=$'\n'"$own"
done
options() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u || true; }

help_defined=$(printf '%s\n' "$help" | sed -n 's/^[[:space:]]\{1,\}\(-.*\)$/\1/p' | sed 's/  .*//' | options)
# The table: name, short name, argument, section, commands, values, text.
table=$("$bin" --help-options 2>/dev/null) || table=""
table_defined=$(printf '%s\n' "$table" | cut -f1 | options)
help_mentioned=$(printf '%s\n' "$help" | options)
help_commands=$(printf '%s\n' "$help" | sed -n 's/^[[:space:]]\{1,\}mthell \([a-z][a-z0-9-]*\).*/\1/p' | sort -u)

text=$(grep -v '^; ' "$man")
man_defined=$(printf '%s\n' "$text" | grep '^\*-' | options)
man_mentioned=$(printf '%s\n' "$text" | options)
man_commands=$(printf '%s\n' "$text" | sed -n 's/^\*mthell \([a-z][a-z0-9-]*\)\*.*/\1/p' | sort -u)

status=0
# Lines of $1 that are not in $2, said with the message $3.
missing() {
  local gone
  gone=$(comm -23 <(printf '%s\n' "$1" | sed '/^$/d') <(printf '%s\n' "$2" | sed '/^$/d') | tr '\n' ' ')
  if [[ -n $gone ]]; then
    echo "$3: $gone"
    status=1
  fi
}
[[ -n $help_defined ]] || { echo "no option rows found in the output of $bin --help"; exit 1; }
[[ -n $man_defined ]] || { echo "no option definitions found in $man"; exit 1; }
missing "$help_defined" "$man_defined" "in --help but not defined in the manual page"
missing "$man_defined" "$help_defined" "defined in the manual page but not in --help"
missing "$man_mentioned" "$help_defined" "mentioned in the manual page but not an option of --help"
missing "$help_mentioned" "$man_defined" "mentioned in --help but not defined in the manual page"
if [[ -n $table ]]; then
  missing "$table_defined" "$man_defined" "in the option table but not defined in the manual page"
  missing "$man_defined" "$table_defined" "defined in the manual page but not in the option table"
  missing "$table_defined" "$help_defined" "in the option table but in no command's --help"
fi
missing "$help_commands" "$man_commands" "a command in --help but not in the manual page's synopsis"
missing "$man_commands" "$help_commands" "a command in the manual page's synopsis but not in --help"
# Where the program lists its options as a table, each option's text in the
# manual page gives its range ("20 to 1000", or "0 down to -40") and every
# choice; an option whose rows differ in range (one per command) gives each.
paragraph() {  # the definition of option $1: its line and the indented text under it
  printf '%s\n' "$text" | awk -v opt="*$1*" 'index($0, opt) == 1 { on = 1; print; next }
                                             on && /^\t/ { print; next } { on = 0 }'
}
if [[ -n $table ]]; then
  while IFS=$'\037' read -r name _ _ _ _ values _; do
    [[ -n $values && -n $(grep -x -- "$name" <<<"$man_defined") ]] || continue
    said=$(paragraph "$name" | tr -s '\n\t ' ' ')
    if [[ $values =~ ^(-?[0-9.]+)\.\.(-?[0-9.]+)$ ]]; then
      lo=${BASH_REMATCH[1]} hi=${BASH_REMATCH[2]}
      if [[ $said != *"$lo to $hi"* && $said != *"$hi down to $lo"* ]]; then
        echo "$name: the manual page does not give its range, $lo to $hi"
        status=1
      fi
    elif [[ $values == *"|"* ]]; then
      for choice in ${values//|/ }; do
        [[ $said == *"*$choice*"* ]] || { echo "$name: the manual page does not name the choice $choice"; status=1; }
      done
    fi
  done < <(tr '\t' '\037' <<<"$table")
fi

if [[ $status -eq 0 ]]; then
  echo "man page, option table and --help: $(wc -w <<<"$help_defined") options, commands $(tr '\n' ' ' <<<"$help_commands")in step"
fi
exit $status
