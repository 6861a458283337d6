#!/bin/bash
# The headless render job on the engine scene (bench/engine_scene.py: the
# 2CylinderEngine model of assimp-testmodels, diffuse 0.5 under an
# environment of 1, 640 x 480, 2 diffuse bounces), at 1, 4 and 8 threads
# (ZORV_NUM_THREADS): paths per second, the scaling over one thread, and,
# with perf installed (linux-perf), the share of the job's CPU time outside
# ray tracing (Embree, and the software device's trace calls around it).
#
#   bench/headless_engine.sh            THREADS="1 4 8" SAMPLES=64 BIN=build/bin WORK=build/bench-engine
#
# Paths per second count the SAMPLES a job of 8 + SAMPLES samples traced
# beyond a job of 8, so loading, start-up and the save cancel out. Run it on
# a quiet machine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-$ROOT/build/bench-engine}
THREADS=${THREADS:-"1 4 8"}
SAMPLES=${SAMPLES:-64}
FEW=8
. "$ROOT/bench/engine_job.sh"
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
make_engine_scene

printf '%-8s %14s %9s %22s %10s %14s\n' threads paths_per_s scaling outside_ray_tracing embree trace_calls
base=""
for t in $THREADS; do
  few=$(job_seconds "$t" "$FEW" "$WORK/few.png")
  many=$(job_seconds "$t" $((FEW + SAMPLES)) "$WORK/many.png")
  rate=$(paths_per_second "$SAMPLES" "$few" "$many")
  [ -n "$base" ] || base=$rate
  scaling=$(echo "$rate / $base" | bc -l)
  outside="n/a" embree="n/a" calls="n/a"
  if command -v perf >/dev/null 2>&1; then
    perf record -q -F 499 -o "$WORK/perf.data" -- env ZORV_NUM_THREADS="$t" "$BIN/solvane_console" \
      -sceneFile "$WORK/engine.zvscene" -outputFile "$WORK/many.png" -ow 640 -oh 480 \
      -samples $((FEW + SAMPLES)) -headless >/dev/null 2>&1
    # Shares of the samples: Embree's library, and the device's trace functions.
    read -r embree calls < <(perf report -i "$WORK/perf.data" --no-children --sort dso,sym -g none \
        --percent-limit 0 2>/dev/null | awk '
      /^#/ || NF < 3 { next }
      { p = $1; sub("%", "", p) }
      $2 ~ /libembree/ { e += p; next }
      /d3d12::rt::/ { c += p }
      END { printf "%.1f %.1f\n", e, c }')
    outside=$(echo "100 - $embree - $calls" | bc -l)
    outside=$(printf '%.1f %%' "$outside") embree="$embree %" calls="$calls %"
  fi
  printf '%-8s %14.0f %9.2f %22s %10s %14s\n' "$t" "$rate" "$scaling" "$outside" "$embree" "$calls"
done
