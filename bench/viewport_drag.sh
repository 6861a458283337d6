#!/bin/bash
# Quick and slow drags of the real pointer over the program's window while
# the viewport renders the sample room (bench_viewport_drag), under an X
# server of its own (Xvfb 1920 x 1080) with openbox, pinned to 2 and then 4
# CPUs with ZORV_NUM_THREADS to match. Openbox runs with a configuration of
# no mouse bindings: its default takes Alt+middle on any window to lower it,
# which would take the orbit's drag from the program.
#
#   bench/viewport_drag.sh   CORES="2 4" ROUNDS=3 FIRST_CPU=0 BIN=build/bench SCREEN=:198
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bench}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-3}
FIRST_CPU=${FIRST_CPU:-0}
SCREEN=${SCREEN:-:198}
[ -x "$BIN/bench_viewport_drag" ] || { echo "no $BIN/bench_viewport_drag: build first" >&2; exit 1; }
for tool in Xvfb xdpyinfo openbox xdotool; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 1; }
done
WORK=$(mktemp -d)
NO_BINDINGS=1
. "$ROOT/bench/xvfb_desktop.sh"
trap 'cleanup; rm -rf "$WORK"' EXIT
start_desktop
for n in $CORES; do
  cpus="$FIRST_CPU-$((FIRST_CPU + n - 1))"
  echo "== $n cores (taskset -c $cpus, ZORV_NUM_THREADS=$n)"
  ZORV_NUM_THREADS=$n taskset -c "$cpus" "$BIN/bench_viewport_drag" "$ROUNDS" || echo "(exit $?)"
done
