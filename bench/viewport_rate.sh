#!/bin/bash
# The viewport's samples per second against a headless job of the same size
# and thread count, on the sample room under Xvfb with openbox. The window
# (its default size: the viewport renders 632 x 355 on a 1920 x 1080 screen)
# pauses once it reaches FEW and then MANY samples (the preference "pause on
# samples reached"); the time from the start until its CPU time stops
# growing cancels out the start-up, as the headless jobs of FEW and MANY
# samples do. Rounds alternate window and headless, and BIN and REF.
#
#   bench/viewport_rate.sh   BIN=build/bin REF=/other/bin THREADS=4 FEW=6 MANY=30 ROUNDS=2 SCREEN=:192
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:-}
THREADS=${THREADS:-4}
FEW=${FEW:-6}
MANY=${MANY:-30}
ROUNDS=${ROUNDS:-2}
SCREEN=${SCREEN:-:192}
FIRST_CPU=${FIRST_CPU:-0}
WORK=${WORK:-$ROOT/build/bench-viewport-rate}
SCENE=$ROOT/data/samples/room/room.zvscene
PIN="$FIRST_CPU-$((FIRST_CPU + THREADS - 1))"
mkdir -p "$WORK"

. "$ROOT/bench/xvfb_desktop.sh"
start_desktop

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# window_seconds BIN SAMPLES: from the start to the pause at SAMPLES.
window_seconds() {
  local bin=$1 samples=$2 home
  home=$(mktemp -d "$WORK/home.XXXX")
  mkdir -p "$home/.local/share/Morva Group/Solvane" "$home/tmp"
  printf '[General]\npauseOnSamplesReached=true\npauseSampleThreshold=%s\npauseOnLostFocus=false\n' "$samples" \
    >"$home/.local/share/Morva Group/Solvane/solvane.ini"
  local start end
  start=$(date +%s.%N)
  HOME=$home TMPDIR=$home/tmp ZORV_NUM_THREADS=$THREADS taskset -c "$PIN" "$bin/solvane" -sceneFile "$SCENE" \
    >"$home/log.txt" 2>&1 &
  local app=$!
  pids+=($app)
  # Busy while the CPU time grows by more than a quarter core over 1.5 s.
  local last now idle=0 hz
  hz=$(getconf CLK_TCK)
  sleep 5
  last=$(cpu_ticks "$app")
  end=$(date +%s.%N)
  while kill -0 "$app" 2>/dev/null; do
    sleep 0.5
    now=$(cpu_ticks "$app")
    if [ "$(echo "($now - $last) < 0.125 * $hz" | bc -l)" = 1 ]; then
      idle=$((idle + 1))
      [ $idle -ge 3 ] && break
    else
      idle=0
      end=$(date +%s.%N)
    fi
    last=$now
  done
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$home"
  echo "$end - $start" | bc -l
}

headless_seconds() {
  local bin=$1 samples=$2 start
  start=$(date +%s.%N)
  ZORV_NUM_THREADS=$THREADS taskset -c "$PIN" "$bin/solvane_console" -sceneFile "$SCENE" \
    -outputFile "$WORK/headless.png" -ow 632 -oh 355 -samples "$samples" -headless >/dev/null 2>&1
  echo "$(date +%s.%N) - $start" | bc -l
}

rate() { echo "($MANY - $FEW) / ($2 - $1)" | bc -l; }

printf '%-5s %-6s %8s %10s %10s %7s\n' round build threads window_sps headless_sps ratio
for r in $(seq "$ROUNDS"); do
  for label in new ${REF:+ref}; do
    bin=$BIN
    [ "$label" = ref ] && bin=$REF
    w=$(rate "$(window_seconds "$bin" "$FEW")" "$(window_seconds "$bin" "$MANY")")
    h=$(rate "$(headless_seconds "$bin" "$FEW")" "$(headless_seconds "$bin" "$MANY")")
    printf '%-5s %-6s %8s %10.3f %10.3f %7.2f\n' "$r" "$label" "$THREADS" "$w" "$h" "$(echo "$w / $h" | bc -l)"
  done
done
