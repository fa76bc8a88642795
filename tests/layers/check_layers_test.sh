#!/usr/bin/env bash
# The layer check against small trees made from the real layers file and
# README: each case is one source file with one include, or one change to the
# layers file or to the README's layout table, and whether the check lets it
# pass; a refusal must name the fault.
#   tests/layers/check_layers_test.sh SOURCE_DIR
set -uo pipefail
src=$1
check=$src/tools/check_layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
n=0
# A tree of the layers file, the README and FILE holding LINE.
make_tree() {  # dir, file, line
  mkdir -p "$1/cmake" "$1/$(dirname "$2")"
  cp "$src/cmake/layers.txt" "$1/cmake/layers.txt"
  cp "$src/README.md" "$1/README.md"
  printf '%s\n' "$3" >"$1/$2"
}
expect() {  # name, pass|fail, words the refusal must hold, tree
  local name=$1 want=$2 words=$3 tree=$4 out rc
  out=$(bash "$check" "$tree" 2>&1)
  rc=$?
  if [[ $want == pass && $rc -ne 0 ]]; then
    echo "FAIL $name: refused: $out"
    failures=$((failures + 1))
  elif [[ $want == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: passed: $out"
    failures=$((failures + 1))
  elif [[ $want == fail && $out != *"$words"* ]]; then
    echo "FAIL $name: refused without '$words': $out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# expect ~ file ~ include line ~ words of the refusal
while IFS='~' read -r want file line words; do
  [[ -z $want || $want == \#* ]] && continue
  n=$((n + 1))
  tree=$tmp/include$n
  make_tree "$tree" "$file" "$line"
  expect "$file: $line" "$want" "$words" "$tree"
done <<'CASES'
pass~receive/tape/t.cpp~#include "receive/decode/decoder.h"~
fail~receive/tape/t.cpp~#include <app/station.h>~from above its layer
fail~receive/tape/t.cpp~#include "app/station.h"~from above its layer
fail~receive/tape/t.cpp~  #  include   <console/console.h>~from above its layer
pass~receive/decode/t.cpp~#include "platform/audio/resampler.h"~
pass~receive/decode/t.cpp~#include <platform/audio/audio_file_reader.h>~
pass~receive/decode/t.cpp~#include <fftw3.h>~
fail~receive/decode/t.cpp~#include "receive/tape/tape.h"~from above its layer
fail~receive/decode/t.cpp~#include "platform/audio/device_sink.h"~a terminal or device header
fail~receive/decode/t.cpp~#include <platform/audio/device_source.h>~a terminal or device header
fail~receive/decode/t.cpp~#include "platform/terminal/key_script.h"~from above its layer
fail~receive/decode/t.cpp~#include <SDL2/SDL.h>~a terminal or device header
fail~receive/decode/t.cpp~#include <pulse/pulseaudio.h>~a terminal or device header
fail~receive/decode/t.cpp~#include <ncursesw/curses.h>~a terminal or device header
fail~receive/rx_case.cpp~#include <termios.h>~a terminal or device header
pass~platform/audio/t.cpp~#include <SDL2/SDL.h>~
pass~fm/t.cpp~#include <platform/delay.h>~
pass~fm/t.cpp~#include <cstdint>~
fail~fm/t.cpp~#include <mthell/glyphs.h>~from above its layer
fail~fm/t.cpp~#include "fm/../app/station.h"~from above its layer
fail~fm/t.cpp~#include <unistd.h>~the core includes <unistd.h>
fail~console/t.cpp~#include <vector>~the core includes <vector>
fail~fm/t.cpp~#include "version.h"~the generated version.h
pass~app/t.cpp~#include "version.h"~
pass~app/t.cpp~#include <receive/tape/tape.h>~
pass~tests/receive/t.cpp~#include <app/station.h>~
fail~newroom/t.cpp~#include <cstdint>~folder newroom has no line
CASES

# The layers file and the README's table, each changed by one sed script.
# expect ~ the file changed ~ sed script ~ words of the refusal
while IFS='~' read -r want target script words; do
  [[ -z $want || $want == \#* ]] && continue
  n=$((n + 1))
  tree=$tmp/table$n
  make_tree "$tree" fm/t.cpp '#include <cstdint>'
  sed -i -e "$script" "$tree/$target"
  expect "$target: $script" "$want" "$words" "$tree"
done <<'CASES'
pass~README.md~s/the FM synthesizer driver/the synthesizer/~
fail~README.md~/^| `receive\/decode\/` /d~row 13 of the layout table is receive/tape
fail~README.md~/^| `fm\/` /{h;d};/^| `mthell\/` /G~row 8 of the layout table is mthell
fail~README.md~/^| `tests\/` /i| `fm/` | the synthesizer again |~fm/ appears twice
fail~cmake/layers.txt~s/^fm \( *\)fm \( *\)platform$/fm\1fm\2platform mthell/~fm may include from mthell, which is not a folder above its line
fail~cmake/layers.txt~s/^mthell .*/&\nfm fm platform/~fm is on two lines
fail~cmake/layers.txt~s/^core: .*/& radio/~radio is named in a rule but has no line
fail~cmake/layers.txt~s/^outside: .*/outsde: tests/~unknown rule outsde:
CASES

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "layer check: every case as expected"
