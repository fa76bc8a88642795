#!/usr/bin/env bash
# The emulated chip's cost in instructions per second of audio, counted by
# callgrind (the same figure on every run of the same build, however busy the
# machine), next to the time this machine takes for the same work:
#   chip:    bench/opl2_bench's busy pattern (the tune-up signal's seven
#            channels keyed on and off, played again every 25 ms), 60 s of
#            audio at the chip's 49716 Hz; only that function is counted.
#   program: `mthell send` of a text at speed setting 1 into a 48 kHz WAV file
#            (chip, resampler, file), counted whole, start-up included.
#   tools/callgrind_chip.sh [BUILD_DIR]        default: build (with benchmarks)
set -euo pipefail
build=${1:-build}
bench=$build/bench/opl2_bench
[[ -x $bench && -x $build/mthell ]] || { echo "needs $bench and $build/mthell (configure with -DMTHELL_BENCH=ON)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Instructions (Ir) that callgrind counted in its output file.
instructions() { sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1"; }
per_second() { awk -v ir="$1" -v s="$2" 'BEGIN { printf "%.1f", ir / s / 1e6 }'; }

echo "== chip: 60 s of the busy pattern"
# Only the benchmark's function is counted; Google Benchmark calls it once
# with one iteration when that takes longer than the minimum time.
valgrind --tool=callgrind --callgrind-out-file="$tmp/chip.out" --collect-atstart=no \
  --toggle-collect='*BM_busy_pattern<*OurChip>*' \
  "$bench" --benchmark_filter='busy_pattern/ours' --benchmark_min_time=0.001 \
  --benchmark_format=json --benchmark_out="$tmp/chip.json" >"$tmp/chip.log" 2>&1
iterations=$(python3 -c "import json,sys; print(sum(b['iterations'] for b in json.load(open(sys.argv[1]))['benchmarks']))" "$tmp/chip.json")
calls=$(callgrind_annotate --tree=caller --inclusive=yes "$tmp/chip.out" 2>/dev/null |
        grep -B1 '\*  .*BM_busy_pattern<(anonymous namespace)::OurChip>' | sed -n 's/.*(\([0-9,]*\)x).*/\1/p' | tr -d ,)
if [[ $iterations != 1 || $calls != 1 ]]; then
  echo "expected one call of one iteration, got $calls call(s), $iterations iteration(s)" >&2
  exit 1
fi
chip_ir=$(instructions "$tmp/chip.out")
"$bench" --benchmark_filter='busy_pattern/ours' --benchmark_repetitions=10 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$tmp/bench.log"
# The fastest of the repetitions: the least disturbed by whatever else runs.
best_ms=$(sed -n 's|^opl2_busy_pattern/ours  *\([0-9.]*\) ms .*|\1|p' "$tmp/bench.log" | sort -n | head -1)
echo "chip: $(per_second "$chip_ir" 60) million instructions per second of audio;" \
     "this machine: $(awk -v t="$best_ms" 'BEGIN { printf "%.2f", t / 60 }') ms of CPU per second of audio" \
     "($(awk -v t="$best_ms" 'BEGIN { printf "%.0f", 60000 / t }')x real time)"

echo "== program: mthell send at speed setting 1 into a 48 kHz WAV"
text="CQ CQ CQ DE G4ABC G4ABC G4ABC PSE K"
valgrind --tool=callgrind --callgrind-out-file="$tmp/send.out" \
  "$build/mthell" send --no-device --wav "$tmp/send.wav" "$text" >/dev/null 2>"$tmp/send.log"
send_ir=$(instructions "$tmp/send.out")
audio_s=$(python3 -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$tmp/send.wav")
start=$(date +%s.%N)
"$build/mthell" send --no-device --wav "$tmp/send2.wav" "$text" >/dev/null 2>&1
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
echo "program: $(per_second "$send_ir" "$audio_s") million instructions per second of audio ($audio_s s of audio);" \
     "this machine: $took s for it, $(awk -v t="$took" -v s="$audio_s" 'BEGIN { printf "%.2f", t * 1000 / s }') ms per second of audio"
