#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) into build-fuzz and runs
# each for a short time from its seed corpus, all at once. Prints libFuzzer's
# coverage figures (cov: edges, ft: features) per target and exits non-zero
# when a target finds a crash, a hang, a leak or a broken property; the input
# that did it is kept in build-fuzz/artifacts/.
#
#   tools/fuzz_smoke.sh [SECONDS]        default 20 s per target
#   tools/fuzz_smoke.sh --llvm-cov [SECONDS]
#       also builds build-fuzz-cov with source-based coverage and prints the
#       line coverage that the seeds and the inputs found in this run give on
#       each target's code
#
# FUZZ_BUILD_DIR overrides the build directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
llvm_cov=0
if [[ "${1:-}" == "--llvm-cov" ]]; then
  llvm_cov=1
  shift
fi
secs=${1:-20}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(message_file key_dispatch key_script callsign_file screen_text vgm terminal_keys received_audio decode contact_log)

configure() {  # dir, extra cmake options...
  local dir=$1
  mkdir -p "$dir"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMTHELL_FUZZ=ON -DMTHELL_TESTS=OFF -DMTHELL_BENCH=OFF "$@" >"$dir/fuzz_build.log" 2>&1 ||
    { cat "$dir/fuzz_build.log"; return 1; }
  cmake --build "$dir" -j"$(nproc)" --target fuzz >>"$dir/fuzz_build.log" 2>&1 || { tail -50 "$dir/fuzz_build.log"; return 1; }
}

echo "building the fuzz targets in $build"
configure "$build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  args=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  [[ -f "$root/fuzz/dict/$t.dict" ]] && args+=(-dict="$root/fuzz/dict/$t.dict")
  # New inputs go to the scratch directory; the seeds stay as they are.
  "$build/fuzz/${t}_fuzz" "${args[@]}" "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
printf '%-14s %-6s %s\n' target result "final figures"
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  # The last status line: edges (cov), features (ft) and the corpus found.
  figures=$( (grep -E '^#[0-9]+[[:space:]].*cov: ' "$work/$t.log" || true) | tail -1 |
    sed -E 's/^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
  runs=$( (grep -E '^stat::number_of_executed_units' "$work/$t.log" || true) | awk '{ print $2 }')
  figures="$figures runs: ${runs:-?}"
  if [[ $status -eq 0 ]]; then
    printf '%-14s %-6s %s\n' "$t" ok "$figures"
  else
    failed=1
    printf '%-14s %-6s exit %d\n' "$t" FAIL "$status"
    tail -40 "$work/$t.log" | sed "s/^/  $t: /"
  fi
done

if [[ $llvm_cov -eq 1 ]]; then
  cov_build="$build-cov"
  echo "building the coverage build in $cov_build"
  configure "$cov_build" -DMTHELL_FUZZ_COVERAGE=ON
  declare -A sources=(
    [message_file]="console/console.cpp console/message_file.cpp platform/text_file.cpp"
    [key_dispatch]="console/console.cpp console/message_file.cpp console/callsign.cpp console/cq_call.cpp console/tune_up.cpp console/screens.cpp platform/console_input.cpp fm/fm_driver.cpp cwid/cwid.cpp mthell/mthell_send.cpp"
    [key_script]="platform/terminal/key_script.cpp"
    [callsign_file]="console/callsign.cpp platform/text_file.cpp platform/console_input.cpp"
    [screen_text]="platform/text_screen.cpp"
    [vgm]="platform/vgm/vgm_player.cpp platform/opl2/opl2_chip.cpp platform/opl2/opl2_render.cpp"
    [terminal_keys]="platform/terminal/key_translation.cpp platform/terminal/key_sequences.cpp"
    [contact_log]="app/contact_log.cpp app/adif_record.cpp"
    [decode]="receive/decode/decoder.cpp receive/decode/decoder_reader.cpp receive/decode/decoder_model.cpp receive/decode/decoder_acquire.cpp receive/decode/decoder_rows.cpp receive/decode/decoder_baseband.cpp"
  )
  for t in "${targets[@]}"; do
    LLVM_PROFILE_FILE="$work/$t.profraw" "$cov_build/fuzz/${t}_fuzz" -runs=0 "$work/$t" "$root/fuzz/corpus/$t" \
      >/dev/null 2>&1 || true
    llvm-profdata merge -sparse "$work/$t.profraw" -o "$work/$t.profdata"
    files=()
    for f in ${sources[$t]}; do files+=("$root/$f"); done
    echo "line coverage, $t:"
    llvm-cov report "$cov_build/fuzz/${t}_fuzz" -instr-profile="$work/$t.profdata" "${files[@]}" |
      sed "s|$root/||" | awk 'NR > 2 && !/^-+$/ { printf "  %-40s %5s lines, %5s missed, %7s covered\n", $1, $8, $9, $10 }'
  done
fi

exit $failed
