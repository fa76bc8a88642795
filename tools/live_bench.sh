#!/bin/sh
# What the running program costs, measured as it runs: a private PulseAudio
# server (a null sink as the rig's card, a remap source on its monitor as the
# receive audio), the console in a private tmux server, paplay beside it.
#
#   tools/live_bench.sh [BUILD_DIR]      (default: build)
#
# For each case: CPU % of one core (utime+stime of every thread, from
# /proc/PID/stat, over a window of LIVE_BENCH_SECONDS, default 30), wake-ups a
# second (voluntary context switches summed over /proc/PID/task/*/status; each
# thread's wake-ups and CPU on the line below) and
# bytes a second written to the terminal (tmux pipe-pane). Then the time from
# exec to the first audible sample on the sink beyond the signal's own lead,
# and callgrind's instruction count per second of a live run
# (LIVE_BENCH_CALLGRIND_SECONDS, default 60; 0 leaves it out): the figure that
# carries over to a slower machine. The figures are noisy on a shared machine:
# this is not part of the test suite.
set -eu

build=${1:-build}
prog=$(cd "$build" && pwd)/mthell
[ -x "$prog" ] || { echo "no $prog: build first" >&2; exit 2; }
for tool in pulseaudio pactl paplay parec tmux; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

window=${LIVE_BENCH_SECONDS:-30}
settle=${LIVE_BENCH_SETTLE:-4}
cg_seconds=${LIVE_BENCH_CALLGRIND_SECONDS:-60}
# LIVE_BENCH_CASES: which cases to run (default all of them).
cases=${LIVE_BENCH_CASES:-send idle tape monitor exec callgrind}
want() { case " $cases " in *" $1 "*) return 0 ;; esac; return 1; }
# LIVE_BENCH_ARGS: more options for every run of the program (--latency 100).
extra=${LIVE_BENCH_ARGS:-}
hz=$(getconf CLK_TCK)

dir=$(mktemp -d "${TMPDIR:-/tmp}/mthell-live-XXXXXX")
sock=mthell-live-$$
pulse_pid=
started=
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  for p in $started; do kill "$p" 2>/dev/null || true; done
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  sleep 0.3
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

mkdir -p "$dir/run" "$dir/state" "$dir/home" "$dir/cwd"
chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/state"
export HOME="$dir/home" PULSE_SERVER="unix:$dir/native" XDG_CONFIG_HOME="$dir/home/.config"
pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --log-target=stderr --log-level=error \
  "--load=module-null-sink sink_name=rig rate=48000 channels=2 norewinds=1 sink_properties=device.description=Rig" \
  "--load=module-remap-source master=rig.monitor source_name=rigrx source_properties=device.description=RigRx" \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$dir/native" 2>"$dir/pulse.err" &
pulse_pid=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "pulseaudio did not start: $(cat "$dir/pulse.err")" >&2; exit 1; }
  sleep 0.1
done
pactl set-default-sink rig
pactl set-default-source rigrx

# The replies and the text sent: long enough to outlast settle + window.
long_text="CQ CQ DE G4ABC G4ABC THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789"
long_text="$long_text $long_text $long_text"
"$prog" send --speed 1 --wav "$dir/reply1.wav" "$long_text" >/dev/null
"$prog" send --speed 3 --wav "$dir/reply3.wav" "CQ DE G4ABC G4ABC TEST TEST" >/dev/null
"$prog" send --speed 1 --wav "$dir/short.wav" "CQ" >/dev/null

# ticks PID: utime+stime of the whole process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# wakes PID: voluntary context switches of every thread now alive.
wakes() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}
# per_thread PID: "tid name switches ticks" for every thread now alive.
per_thread() {
  for t in /proc/"$1"/task/*; do
    [ -r "$t/status" ] || continue
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")" \
      "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat")"
  done 2>/dev/null
}
now() { date +%s.%N; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# measure LABEL PID [PIPEFILE]: one row of the table over the window.
measure() {
  label=$1 pid=$2 pipe=${3:-}
  per_thread "$pid" >"$dir/threads0.$pid"
  t0=$(ticks "$pid") w0=$(wakes "$pid") b0=0
  [ -n "$pipe" ] && b0=$(size "$pipe")
  s0=$(now)
  sleep "$window"
  t1=$(ticks "$pid") w1=$(wakes "$pid") b1=0
  [ -n "$pipe" ] && b1=$(size "$pipe")
  s1=$(now)
  per_thread "$pid" >"$dir/threads1.$pid"
  if ! kill -0 "$pid" 2>/dev/null; then
    printf '%-44s ended before the window closed\n' "$label"
    return
  fi
  awk -v l="$label" -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v b="$((b1 - b0))" -v s0="$s0" -v s1="$s1" \
    -v hz="$hz" -v p="$pipe" 'BEGIN {
      d = s1 - s0
      if (p == "") printf "%-44s %6.2f %%  %6.0f wake-ups/s\n", l, 100 * t / hz / d, w / d
      else printf "%-44s %6.2f %%  %6.0f wake-ups/s  %7.1f kB/s\n", l, 100 * t / hz / d, w / d, b / d / 1000
    }'
  # Where the wake-ups and the CPU go: each thread's share (threads alive at both ends).
  awk -v s0="$s0" -v s1="$s1" -v hz="$hz" 'NR == FNR { a[$1] = $3; c[$1] = $4; next }
    ($1 in a) { d = s1 - s0; w = ($3 - a[$1]) / d; u = 100 * ($4 - c[$1]) / hz / d
      if (w >= 1 || u >= 0.05) out = out sprintf(" %s %.0f/s %.2f %%,", $2, w, u) }
    END { sub(/,$/, "", out); if (out != "") print "    threads:" out }' "$dir/threads0.$pid" "$dir/threads1.$pid"
}

# in_tmux NAME COLS ROWS ARGS...: the program in its own tmux session, its
# terminal output copied to $dir/NAME.pipe; prints the program's pid.
in_tmux() {
  name=$1 cols=$2 rows=$3
  shift 3
  : >"$dir/$name.pipe"
  tmux -L "$sock" -f /dev/null new-session -d -s "$name" -x "$cols" -y "$rows" -c "$dir/cwd" \
    "exec env PULSE_SERVER='$PULSE_SERVER' HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TERM=tmux-256color $*"
  tmux -L "$sock" pipe-pane -t "$name" -o "cat >> '$dir/$name.pipe'"
  tmux -L "$sock" display-message -p -t "$name" '#{pane_pid}'
}
end_tmux() { tmux -L "$sock" kill-session -t "$1" 2>/dev/null || true; sleep 0.3; }

run_bg() { "$@" >"$dir/bg.out" 2>&1 & last=$!; started="$started $last"; }
stop_bg() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

echo "mthell live cost: $(uname -m), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), window ${window} s"
echo

if want send; then
for speed in 1 4; do
  run_bg "$prog" send --speed "$speed" --device Rig $extra "$long_text"
  sleep "$settle"
  measure "send live, speed $speed" "$last"
  stop_bg "$last"
done
run_bg paplay --device=rig "$dir/reply1.wav"
sleep "$settle"
measure "  beside it: paplay of the speed 1 WAV" "$last"
stop_bg "$last"
fi

if want idle; then
pid=$(in_tmux idle 80 25 "'$prog' --device Rig --call G4ABC $extra")
sleep "$settle"
measure "idle console, 80x25, card open" "$pid" "$dir/idle.pipe"
end_tmux idle
fi

want tape && for speed in 1 3; do
  pid=$(in_tmux tape$speed 100 45 "'$prog' --device Rig --rx-device RigRx --call G4ABC $extra")
  sleep 1
  # The tape's own receive setting: Right steps it up.
  k=1
  while [ $k -lt "$speed" ]; do tmux -L "$sock" send-keys -t tape$speed Right; k=$((k + 1)); sleep 0.2; done
  run_bg paplay --device=rig "$dir/reply$speed.wav"
  play=$last
  sleep "$settle"
  beside=
  if [ "$speed" = 1 ]; then
    measure "  beside it: paplay of the reply" "$play" >"$dir/beside.out" &
    beside=$!
  fi
  measure "console with the tape, 100x45, speed $speed" "$pid" "$dir/tape$speed.pipe"
  if [ -n "$beside" ]; then wait "$beside"; cat "$dir/beside.out"; fi
  stop_bg "$play"
  end_tmux tape$speed
done

if want monitor; then
pid=$(in_tmux mon 100 45 "'$prog' monitor --rx-device RigRx --speed 1")
sleep 1
run_bg paplay --device=rig "$dir/reply1.wav"
play=$last
sleep "$settle"
measure "monitor alone, 100x45, speed 1" "$pid" "$dir/mon.pipe"
stop_bg "$play"
end_tmux mon
fi

# exec to the first audible sample: the sink's monitor recorded, the file's
# length noted just before the exec; the WAV's own lead (its silence before
# the first audible sample) taken off.
audible=64
first_audible() {  # FILE SKIP_BYTES: index of the first sample beyond +-audible
  od -An -v -t d2 -w2 -j "$2" "$1" | awk -v a="$audible" '{ if ($1 > a || $1 < -a) { print NR - 1; exit } }'
}
wav_lead_ms() {  # the WAV's lead in ms (mono 48 kHz from send; the samples follow its "data" chunk header)
  at=$(grep -obUa data "$1" | head -1 | cut -d: -f1)
  awk -v n="$(first_audible "$1" $((at + 8)))" 'BEGIN { printf "%.1f", n * 1000 / 48000 }'
}
exec_latency() {  # LABEL WAV CMD...
  label=$1 wav=$2
  shift 2
  lead=$(wav_lead_ms "$wav")
  best=
  all=
  for k in 1 2 3 4 5; do
    parec --latency-msec=5 --format=s16le --channels=1 --rate=48000 --device=rig.monitor --raw >"$dir/rec.raw" 2>"$dir/parec.err" &
    rec=$!
    until [ "$(size "$dir/rec.raw")" -gt 0 ]; do
      kill -0 "$rec" 2>/dev/null || { echo "parec: $(cat "$dir/parec.err")" >&2; return; }
      sleep 0.05
    done
    sleep 0.5
    s0=$(size "$dir/rec.raw")
    "$@" >/dev/null 2>&1
    sleep 0.3
    kill "$rec"
    wait "$rec" 2>/dev/null || true
    n=$(first_audible "$dir/rec.raw" "$s0")
    ms=$(awk -v n="${n:-0}" -v l="$lead" 'BEGIN { printf "%.0f", n * 1000 / 48000 - l }')
    all="$all $ms"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf '%-44s %6s ms  (best of 5:%s; lead %s ms)\n' "$label" "$best" "$all" "$lead"
}
if want exec; then
echo
exec_latency "exec to first audible sample, send" "$dir/short.wav" "$prog" send --speed 1 --device Rig $extra "CQ"
exec_latency "  beside it: paplay" "$dir/short.wav" paplay --device=rig "$dir/short.wav"
fi

if want callgrind && [ "$cg_seconds" -gt 0 ] && command -v valgrind >/dev/null; then
  echo
  cg() {  # LABEL SECONDS_OF_AUDIO CMD...: instructions a second of the live run
    label=$1
    shift
    t0=$(now)
    "$@"
    t1=$(now)
    ir=$(callgrind_annotate "$dir/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    awk -v l="$label" -v ir="${ir:-0}" -v d="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
      'BEGIN { printf "%-44s %8.1f M instructions/s (%.0f s)\n", l, ir / d / 1e6, d }'
    # Where they go: the functions that cost the most themselves.
    callgrind_annotate "$dir/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { on = 1; next } on && /^ *[0-9,]+ \(/ { print "    " $0; if (++k == 6) exit }'
    rm -f "$dir"/cg.out*
  }
  cg_send() {
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" \
      "$prog" send --speed 1 --device Rig "$long_text" >/dev/null 2>&1 &
    p=$!
    sleep "$cg_seconds"
    kill -INT "$p"
    wait "$p" 2>/dev/null || true
  }
  cg "callgrind: send live, speed 1" cg_send
  cg_tape() {
    pid=$(in_tmux cg 100 45 "valgrind --tool=callgrind --callgrind-out-file='$dir/cg.out' '$prog' --device Rig --rx-device RigRx --call G4ABC --speed 1")
    sleep 3
    run_bg paplay --device=rig "$dir/reply1.wav"
    play=$last
    sleep "$cg_seconds"
    tmux -L "$sock" send-keys -t cg Escape
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    stop_bg "$play"
    end_tmux cg
  }
  cg "callgrind: console with the tape, speed 1" cg_tape
fi
