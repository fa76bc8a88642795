#!/usr/bin/env bash
# The bash completion against the program it completes for: each case is the
# command line typed so far and words the completion must offer (and one that
# it must not). The sound driver is SDL's dummy one, whose single output
# "System audio output device" has blanks in its name; a stand-in lists
# devices as a sound server does, with the server's own names beside them,
# and a second stand-in has no --help-options, as an older program.
#   tests/install/completion_test.sh MTHELL_BINARY data/bash-completion/mthell
set -uo pipefail
bin=$1
completion=$2
export SDL_AUDIODRIVER=dummy
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/capture.vgm" "$tmp/carrier.wav"
mkdir "$tmp/bin"
cat >"$tmp/bin/mthell" <<STANDIN
#!/bin/sh
if [ "\$1" = --list-devices ]; then
  printf 'Sound devices (pulseaudio):\n'
  printf '  output  Speakers  (alsa_output.pci.analog-stereo)   (default)\n'
  printf '  output  USB Audio Out  (alsa_output.usb-0d8c.analog-stereo)\n'
  printf '  input   USB Audio In  (alsa_input.usb-0d8c.mono)   (default)\n'
  printf '  input   Line In\n'
else
  exec "$bin" "\$@"
fi
STANDIN
chmod +x "$tmp/bin/mthell"
# A program without --help-options: the options come from --help alone.
mkdir "$tmp/old"
cat >"$tmp/old/mthell" <<STANDIN
#!/bin/sh
[ "\$1" = --help-options ] && { echo "mthell: unknown option '--help-options'" >&2; exit 2; }
exec "$bin" "\$@"
STANDIN
chmod +x "$tmp/old/mthell"

# shellcheck source=/dev/null
source "$completion"
failures=0
# complete PROGRAM WORD... : the completions for the last word.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  _mthell "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$prev" 2>/dev/null
}
# expect "WANTED|..." "UNWANTED" PROGRAM WORD...
expect() {
  local want=$1 unwanted=$2 got w
  shift 2
  complete_line "$@"
  got=$(printf '%s\n' "${COMPREPLY[@]}")
  IFS='|' read -ra wants <<<"$want"
  for w in "${wants[@]}"; do
    grep -qxF -- "$w" <<<"$got" || { echo "FAIL: '$*' does not offer '$w'; offers: ${COMPREPLY[*]}"; ((failures++)); }
  done
  if [[ -n $unwanted ]] && grep -qxF -- "$unwanted" <<<"$got"; then
    echo "FAIL: '$*' offers '$unwanted'"
    ((failures++))
  fi
}

# want                                  must not offer   typed
expect "--device|--latency|--ptt-hang"  "send"           "$bin" --
expect "--device"                       "--rig"          "$bin" --dev
expect "send|render-vgm|--help"         ""               "$bin" ""
expect "System audio output device"     ""               "$bin" --device Sys
expect "System audio output device"     ""               "$bin" --device 'output d'
expect "Speakers|USB Audio Out|alsa_output.pci.analog-stereo" "USB Audio In" "$tmp/bin/mthell" --device ""
expect "USB Audio In|Line In|alsa_input.usb-0d8c.mono"        "Speakers"     "$tmp/bin/mthell" --rx-device ""
expect "USB Audio Out"                  "Speakers"       "$tmp/bin/mthell" --device usb
expect "alsa_output.usb-0d8c.analog-stereo" ""           "$tmp/bin/mthell" --device alsa_output.u
expect "System audio capture device"    "System audio output device" "$bin" --rx-device Sys
expect "hamlib"                         "rts"            "$bin" --ptt ha
expect "none|vox|rts|dtr|cm108|gpio"    ""               "$bin" send --ptt ""
expect "1|2|3|4"                        "5"              "$bin" send --speed ""
expect "1|2|3|4"                        "0"              "$bin" --ptt-gpio ""
expect "--device|--ptt-hang"            "send"           "$tmp/old/mthell" --
expect "$tmp/carrier.wav"               ""               "$tmp/old/mthell" --wav "$tmp/car"
expect "$tmp/carrier.wav"               ""               "$bin" --wav "$tmp/car"
expect "$tmp/capture.vgm|$tmp/carrier.wav" ""            "$bin" render-vgm "$tmp/ca"
expect "$tmp/capture.vgm|$tmp/carrier.wav" ""            "$bin" monitor --fast "$tmp/ca"
expect "--offset-range|--stats|--raw"   "--device"       "$bin" decode --
expect "$tmp/carrier.wav"               ""               "$bin" decode --auto "$tmp/car"
expect ""                               "--device"       "$bin" --level ""
expect ""                               "send"           "$bin" --no-chip ""
# Each command offers its own options, none of another's.
expect "--speed|--lsb|--big|--rx-device" "--fast"        "$bin" --
expect "--fast|--rx-device|--speed|--png" "--ptt"        "$bin" monitor --
expect "--keys|--screen"                "--macro-f1"     "$bin" monitor --
expect "--rate"                         "--device"       "$bin" render-vgm --
expect "--speed|--ptt"                  "--keys"         "$bin" send --
expect "1|2|3|4"                        "5"              "$bin" decode --speed ""
expect "1|2|3|4"                        "0"              "$bin" monitor --speed ""
expect ""                               "hamlib"         "$bin" monitor --ptt ""
expect "--fast|--speed"                 "--ptt"          "$tmp/old/mthell" monitor --

# Against the table itself: every row's options offered after each command
# that takes it, and not after one that takes no row of that name; every
# choice offered as its value.
declare -A taken=()
rows=$("$bin" --help-options | tr '\t' '\037')
while IFS=$'\037' read -r name _ _ _ commands _ _; do
  for command in ${commands//,/ }; do taken["$command $name"]=1; done
done <<<"$rows"
words_for() { [[ $1 == console ]] && echo "$bin" || echo "$bin $1"; }
while IFS=$'\037' read -r name _ arg _ commands values _; do
  for command in console send render-vgm monitor decode; do
    # shellcheck disable=SC2046
    if [[ -n ${taken["$command $name"]-} ]]; then
      expect "$name" "" $(words_for "$command") "${name:0:4}"
    else
      expect "" "$name" $(words_for "$command") "${name:0:4}"
    fi
  done
  if [[ $values == *"|"* ]]; then
    for command in ${commands//,/ }; do
      # shellcheck disable=SC2046
      expect "$values" "" $(words_for "$command") "$name" ""
    done
  fi
done <<<"$rows"

if ((failures)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "completion: every case offers what it should"
