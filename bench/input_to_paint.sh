#!/bin/bash
# What a user waits for while the viewport renders: the program's window on
# the sample room under Xvfb with openbox, pinned with taskset to 2 and then
# 4 cores (ZORV_NUM_THREADS to match), gets inputs through XTest and
# bench/input_to_paint.cpp takes the time from each input to the first
# change of the screen where it shows (XGetImage polling of that rectangle):
#   key    Up/Down into the camera panel's "Field of view" field
#   hover  the pointer onto and off a tool-bar button
#   wheel  the wheel over the environment panel's scroll list
#   menu   a click on File, Edit and Tools, to the painted menu
# With REF, the same inputs to the binaries of another build run beside it, alternating
# per core count. Prints median, p95 and largest per kind.
#
#   bench/input_to_paint.sh   BIN=build/bin REF=/path/to/other/bin CORES="2 4" N=200 REF_N=50 SCREEN=:191
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:-}
CORES=${CORES:-"2 4"}
N=${N:-200}
# The reference may wait seconds per input: it can take fewer.
REF_N=${REF_N:-$N}
SCREEN=${SCREEN:-:191}
FIRST_CPU=${FIRST_CPU:-0}
WORK=${WORK:-$ROOT/build/bench-input}
SCENE=$ROOT/data/samples/room/room.zvscene
mkdir -p "$WORK"
g++ -O2 -std=c++20 -o "$WORK/input_to_paint" "$ROOT/bench/input_to_paint.cpp" -lX11 -lXtst

. "$ROOT/bench/xvfb_desktop.sh"
start_desktop

# run_one LABEL BINDIR CORES COUNT: one program, COUNT inputs of every kind.
run_one() {
  local label=$1 bin=$2 cores=$3 N=$4
  local last=$((FIRST_CPU + cores - 1)) probe_cpu=$((FIRST_CPU + cores))
  local home=$WORK/home-$label-$cores
  rm -rf "$home" && mkdir -p "$home/tmp"
  # A home and temporary folder of its own: another instance's shared memory is not this one's.
  HOME=$home TMPDIR=$home/tmp ZORV_NUM_THREADS=$cores taskset -c "$FIRST_CPU-$last" \
    "$bin/solvane" -sceneFile "$SCENE" >"$WORK/$label-$cores.log" 2>&1 &
  local app=$!
  pids+=($app)
  local w
  w=$(find_window "room.zvscene") || { echo "$label: no window" >&2; kill "$app"; return 1; }
  xdotool windowmove "$w" 0 0 windowsize "$w" 1600 900
  # The room's first image (many seconds after the window shows), then a while at the new size.
  wait_for_image 400 200 800 500 || { kill "$app"; return 1; }
  sleep 5
  import -window root -crop 1600x900+0+0 "$WORK/$label-$cores.png" 2>/dev/null || true
  local probe="taskset -c $probe_cpu $WORK/input_to_paint"
  # Coordinates of the program's layout in a 1600 x 900 window at 0,0.
  $probe key "$N" 220 234 150 222 130 24 | tail -1 | sed "s/^#/$label $cores cores:/"
  $probe hover "$N" 581 44 516 27 566 36 | tail -1 | sed "s/^#/$label $cores cores:/"
  $probe wheel "$N" 1429 549 1297 198 285 670 | tail -1 | sed "s/^#/$label $cores cores:/"
  local m=$(((N + 2) / 3))
  $probe menu "$m" 67 9 60 25 150 150 | tail -1 | sed "s/^#/$label $cores cores: File/"
  $probe menu "$m" 105 9 98 25 150 150 | tail -1 | sed "s/^#/$label $cores cores: Edit/"
  $probe menu "$m" 245 9 238 25 150 150 | tail -1 | sed "s/^#/$label $cores cores: Tools/"
  kill "$app"
  wait "$app" 2>/dev/null || true
}

for c in $CORES; do
  run_one new "$BIN" "$c" "$N"
  [ -z "$REF" ] || run_one ref "$REF" "$c" "$REF_N"
done
