#!/usr/bin/env bash
# A long run of the console with the receive tape on a live loop-back, for
# hours of real time (outside CI): a private PulseAudio with a null sink as
# the rig's card and a remap source on its monitor as the rig's receive
# audio, the console in a tmux terminal of 100x45 playing on the one and
# listening on the other. Every few minutes (at random, long silences
# between) it sends a text at the next speed setting, with the tape set to
# the same, and looks for the text on the tape's decoded row; every 10 s it
# notes the program's resident memory.
#   tools/soak_receive.sh [-m MINUTES] [-o DIR] [-b MTHELL] [-g MIN-MAX]
# MINUTES (120) of real time; DIR (a new scratch directory) gets
#   overs.tsv  start s, speed, text, ok/BAD, seconds until it showed, the row seen
#   rss.tsv    seconds, resident kB, decoder thread's CPU seconds
#   summary.txt, console.err, server.log
# MIN-MAX (2-5) minutes of silence between overs. Needs pulseaudio,
# pulseaudio-utils and tmux.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=120
out=""
program="$here/build/mthell"
gaps="2-5"
while getopts "m:o:b:g:" opt; do
  case "$opt" in
    m) minutes=$OPTARG ;;
    o) out=$OPTARG ;;
    b) program=$OPTARG ;;
    g) gaps=$OPTARG ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "soak: no program at $program (build it first)" >&2; exit 2; }
for tool in pulseaudio pactl tmux; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 2; }
done
[ -n "$out" ] || out=$(mktemp -d "${TMPDIR:-/tmp}/mthell_soak_XXXXXX")
mkdir -p "$out"
out=$(cd "$out" && pwd)
gap_lo=${gaps%-*}
gap_hi=${gaps#*-}

# The sound server keeps to this directory and this run.
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/mthell_soak_pulse_XXXXXX")
mkdir -p "$server_dir"/{run,state,home}
chmod 700 "$server_dir/run"
export XDG_RUNTIME_DIR="$server_dir/run" PULSE_RUNTIME_PATH="$server_dir/run"
export PULSE_STATE_PATH="$server_dir/state" HOME="$server_dir/home"
export PULSE_SERVER="unix:$server_dir/native" SDL_AUDIODRIVER=pulseaudio
socket="mthell_soak_$$"
server_pid=""

finish() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$server_dir"
}
trap finish EXIT
trap 'exit 130' INT TERM

pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --log-target=stderr --log-level=error \
  "--load=module-null-sink sink_name=txsink rate=48000 channels=2 sink_properties=device.description=TX_Sink" \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$server_dir/native" >"$out/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-remap-source master=txsink.monitor source_name=rxsrc \
  source_properties=device.description=RX_Source >/dev/null

# The console, in a directory of its own with the call sign file.
printf 'G4ABC\n' >"$out/CALLSIGN.TXT"
tmux -L "$socket" new-session -d -s soak -x 100 -y 45 \
  "cd '$out' && exec '$program' --device txsink --rx-device rxsrc 2>'$out/console.err'"
tmux -L "$socket" set-option -t soak remain-on-exit on >/dev/null
pid=$(tmux -L "$socket" list-panes -t soak -F '#{pane_pid}')

screen() { tmux -L "$socket" capture-pane -p -t soak; }
alive() { kill -0 "$pid" 2>/dev/null; }
status_row() { screen | sed -n 26p; }
tape_top() { screen | sed -n 27p; }
key() { tmux -L "$socket" send-keys -t soak "$@"; }

# Resident memory and the decoder thread's CPU time, every 10 s in the
# background.
start=$(date +%s)
(
  printf 'seconds\trss_kb\tworker_cpu_s\n'
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    cpu=0
    for task in /proc/"$pid"/task/*; do
      [ "$(cat "$task/comm" 2>/dev/null)" = mthell-decoder ] || continue
      ticks=$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null || echo 0)
      cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}')
    done
    printf '%d\t%s\t%s\n' $(($(date +%s) - start)) "$rss" "$cpu"
    sleep 10
  done
) >"$out/rss.tsv" &

texts=("CQ CQ DE G4ABC G4ABC K" "G4ABC DE DL1XYZ UR 599 BK" "RIG 100 W DIPOLE 73" "QRL? DE G4ABC"
       "TNX QSO 73 SK" "NAME IS JO QTH LEEDS")
printf 'start_s\tspeed\ttext\tresult\tshown_after_s\trow\n' >"$out/overs.tsv"
over=0
ok=0
bad=0
deadline=$((start + minutes * 60))
sleep 5
while alive && [ "$(date +%s)" -lt "$deadline" ]; do
  speed=$((over % 4 + 1))
  text=${texts[$((over % ${#texts[@]}))]}
  # The transmit speed (F4 steps it) and the tape's (Right steps it) to this one.
  for _ in 1 2 3 4; do status_row | grep -q " S$speed " && break; key F4; sleep 0.5; done
  for _ in 1 2 3 4; do tape_top | grep -q "Speed $speed " && break; key Right; sleep 0.5; done
  t0=$(($(date +%s) - start))
  key -l "$text"
  # Sent once the buffer is empty and the signal has gone; then up to two
  # minutes for the reading to show it whole (a slow setting decides its
  # last glyphs only with the silence after them in view).
  sleep 2
  until ! alive || status_row | grep -q " 0s to send "; do sleep 1; done
  sent=$(date +%s)
  result=BAD
  row=""
  while alive && [ $(($(date +%s) - sent)) -lt 120 ]; do
    rows=$(screen | sed -n '28,44p' | sed 's/^ *//; s/ *$//')
    if printf '%s\n' "$rows" | grep -qxF -- "$text"; then
      result=ok
      row=$text
      break
    fi
    sleep 2
  done
  after=$(($(date +%s) - sent))
  if [ "$result" = BAD ]; then
    row=$(screen | sed -n '28,44p' | sed 's/^ *//; s/ *$//' | grep -E '^[ -~]+$' | grep -v 'Up/Down' | tail -n 1 || true)
    bad=$((bad + 1))
  else
    ok=$((ok + 1))
  fi
  printf '%d\t%d\t%s\t%s\t%d\t%s\n' "$t0" "$speed" "$text" "$result" "$after" "$row" >>"$out/overs.tsv"
  over=$((over + 1))
  # A long silence before the next.
  pause=$(( (gap_lo * 60) + RANDOM % ((gap_hi - gap_lo) * 60 + 1) ))
  end_pause=$(($(date +%s) + pause))
  while alive && [ "$(date +%s)" -lt "$end_pause" ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 5; done
done

survived=yes
alive || survived=no
key Escape 2>/dev/null || true
sleep 2
{
  echo "minutes: $minutes (ran $(( ($(date +%s) - start) / 60 )))"
  echo "overs: $over, decoded right: $ok, not: $bad"
  echo "program still running at the end: $survived"
  awk -F'\t' 'NR == 2 {first = $2} NR > 1 && $1 >= 120 && !m {m = $2} NR > 1 {last = $2; if ($2 > max) max = $2}
              END {printf "rss kB: first %s, at 2 min %s, last %s, most %s\n", first, m, last, max}' "$out/rss.tsv"
} | tee "$out/summary.txt"
echo "soak: results in $out"
