#!/bin/bash
# A scatter made in the program's window on the sample room (the floor its
# target, the sphere its model): the time until the viewport shows its
# instances against one sample of a headless job of the same scatter, size
# and thread count (bench_scatter_first_image: window and headless rounds
# alternate in one run; medians), under Xvfb 1920 x 1080 with openbox,
# pinned to 2 and then 4 CPUs with ZORV_NUM_THREADS to match. The viewport
# is SIZE="W H" (632 x 355, the view a 1600 x 1000 screen gives the window);
# an empty SIZE keeps the size the window opens with. REF names the bench
# folder of another build that has the bench, run beside it.
#
#   bench/scatter_first_image.sh   CORES="2 4" ROUNDS=5 FEW=1 MANY=4 SIZE="632 355" FIRST_CPU=0 SCREEN=:193 REF=
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH=${BENCH:-$ROOT/build/bench}
CONSOLE=${CONSOLE:-$ROOT/build/bin/solvane_console}
REF=${REF:-}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-5}
FEW=${FEW:-1}
MANY=${MANY:-4}
SIZE=${SIZE-632 355}
FIRST_CPU=${FIRST_CPU:-0}
SCREEN=${SCREEN:-:193}
WORK=${WORK:-$ROOT/build/bench-scatter-first-image}
[ -x "$CONSOLE" ] || { echo "no $CONSOLE: build first" >&2; exit 1; }
mkdir -p "$WORK"

. "$ROOT/bench/xvfb_desktop.sh"
start_desktop
run_pinned bench_scatter_first_image "$CONSOLE" "$ROUNDS" "$FEW" "$MANY" $SIZE
