#!/bin/bash
# Instructions per path of the path tracer's core (bench_path_tracing, one
# thread) under callgrind, this build beside a reference build, in
# alternating rounds: repeatable on a loaded machine where wall-clock rates
# are not. Each run is stopped after RUN_SECONDS; a path's count is the
# instructions inside tracePath over its calls, and both builds trace the
# same paths pass by pass. Prints each round's counts, the medians and
# their ratio (below 1: this build runs fewer instructions a path).
#
#   variables, with their defaults: REFERENCE=/work/baseline/build BUILD=build ROUNDS=1 RUN_SECONDS=150
set -euo pipefail
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-1}
LIMIT=${RUN_SECONDS:-150}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

perPath() {  # binary out -> instructions per tracePath call
  ZORV_NUM_THREADS=1 timeout -s INT "$LIMIT" valgrind --tool=callgrind --callgrind-out-file="$2" \
    --collect-atstart=no '--toggle-collect=zvdx::kernels::tracePath*' "$1" >/dev/null 2>&1 || true
  local total calls
  total=$(callgrind_annotate --inclusive=yes "$2" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  calls=$(callgrind_annotate --tree=caller "$2" 2>/dev/null | grep -m1 '< .*BM_PathTracerCore.*_FUN' |
    grep -o '([0-9,]*x)' | tr -d '(),x')
  python3 -c "print(f'{$total / $calls:.1f}')"
}

mine=() ref=()
for ((r = 0; r < ROUNDS; ++r)); do
  ref+=("$(perPath "$REFERENCE/bench/bench_path_tracing" "$WORK/ref$r.out")")
  mine+=("$(perPath "$BUILD/bench/bench_path_tracing" "$WORK/mine$r.out")")
  echo "round $r: reference ${ref[r]} this ${mine[r]} instructions a path"
done
python3 - "${ref[*]}" "${mine[*]}" <<'EOF'
import statistics, sys
ref = [float(x) for x in sys.argv[1].split()]
mine = [float(x) for x in sys.argv[2].split()]
a, b = statistics.median(ref), statistics.median(mine)
print(f"median reference {a:.1f}, this {b:.1f}, ratio {b / a:.4f}")
EOF
