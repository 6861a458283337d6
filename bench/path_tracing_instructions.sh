#!/bin/bash
# Instructions per path of the path tracer's core (bench_path_tracing, one
# thread) under callgrind, this build beside a reference build: repeatable
# on a loaded machine where wall-clock rates are not. Callgrind counts only
# inside tracePath and writes a profile after every pass of the pool, so
# each pass's count stands alone: the passes of both builds trace the same
# 57,600 paths, pass by pass, and compare exactly. Pass 0 (which builds the
# reflection tables) and the recording passes are left out. Each run is
# stopped after RUN_SECONDS; prints each pass's instructions a path, the
# medians over the passes both runs finished, and their ratio (below 1:
# this build runs fewer instructions a path).
#
#   variables, with their defaults: REFERENCE=/work/baseline/build BUILD=build RUN_SECONDS=150
set -euo pipefail
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-build}
LIMIT=${RUN_SECONDS:-150}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PATHS=57600  # a pass: 320 x 180 paths

perPass() {  # binary folder -> instructions a path of passes 1, 2, ...
  ZORV_NUM_THREADS=1 timeout -s INT "$LIMIT" valgrind --tool=callgrind --callgrind-out-file="$2/c.out" \
    --collect-atstart=no '--toggle-collect=zvdx::kernels::tracePath*' \
    '--dump-after=d3d12::engine::Executor::run*' "$1" --benchmark_filter=BM_PathTracerCore >/dev/null 2>&1 || true
  # An iteration runs five pool jobs: the pass, the pass again recording its rays, three replays.
  for ((n = 6; ; n += 5)); do
    [ -f "$2/c.out.$n" ] && [ -f "$2/c.out.$((n + 1))" ] || break
    awk -v p=$PATHS '/^summary/ { printf "%.1f ", $2 / p }' "$2/c.out.$n"
  done
}

mkdir -p "$WORK/ref" "$WORK/mine"
ref=$(perPass "$REFERENCE/bench/bench_path_tracing" "$WORK/ref")
mine=$(perPass "$BUILD/bench/bench_path_tracing" "$WORK/mine")
python3 - "$ref" "$mine" <<'PY'
import statistics, sys
ref, mine = ([float(x) for x in a.split()] for a in sys.argv[1:3])
n = min(len(ref), len(mine))
if n == 0:
    sys.exit("no pass finished in both runs: raise RUN_SECONDS")
for k in range(n):
    print(f"pass {k + 1}: reference {ref[k]:.1f}, this {mine[k]:.1f} instructions a path ({mine[k] / ref[k]:.4f})")
a, b = statistics.median(ref[:n]), statistics.median(mine[:n])
print(f"median over {n} passes: reference {a:.1f}, this {b:.1f}, ratio {b / a:.4f}")
PY
