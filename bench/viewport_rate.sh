#!/bin/bash
# The viewport's samples per second on the sample room against a headless
# job of the same render size and thread count (bench_viewport_rate: window
# and headless rounds alternate in one run; medians), under Xvfb 1920 x 1080
# with openbox, pinned to 2 and then 4 CPUs with ZORV_NUM_THREADS to match.
# The window keeps the size it opens with, unless SIZE="W H" asks for a
# viewport size; the jobs render the size its viewport renders. REF names
# the bench folder of another build, run beside it.
#
#   bench/viewport_rate.sh   CORES="2 4" ROUNDS=5 SECONDS_EACH=10 FEW=4 MANY=16 FIRST_CPU=0 SCREEN=:192 SIZE= REF=
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH=${BENCH:-$ROOT/build/bench}
CONSOLE=${CONSOLE:-$ROOT/build/bin/solvane_console}
REF=${REF:-}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-5}
SECONDS_EACH=${SECONDS_EACH:-10}
FEW=${FEW:-4}
MANY=${MANY:-16}
SIZE=${SIZE:-}
FIRST_CPU=${FIRST_CPU:-0}
SCREEN=${SCREEN:-:192}
WORK=${WORK:-$ROOT/build/bench-viewport-rate}
[ -x "$CONSOLE" ] || { echo "no $CONSOLE: build first" >&2; exit 1; }
mkdir -p "$WORK"

. "$ROOT/bench/xvfb_desktop.sh"
start_desktop
run_pinned bench_viewport_rate "$CONSOLE" "$ROUNDS" "$SECONDS_EACH" "$FEW" "$MANY" $SIZE
