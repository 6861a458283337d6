#!/bin/bash
# The headless render job on the engine scene (bench/engine_scene.py: the
# 2CylinderEngine model of assimp-testmodels, diffuse 0.5 under an
# environment of 1, 640 x 480, 2 diffuse bounces), at 1, 4 and 8 threads
# (ZORV_NUM_THREADS): paths per second, the scaling over one thread, and,
# with perf installed (linux-perf), the share of the job's CPU time outside
# ray tracing (Embree, and the software device's trace calls around it).
#
#   bench/headless_engine.sh    THREADS="1 4 8" ROUNDS=5 JOB=both SAMPLES=64 CPU0=0 PERF=1
#                               BIN=build/bin WORK=build/bench-engine
#
# JOB is png (the job writing a PNG), exr (the job writing an EXR with its
# render elements) or both. A job of t threads runs pinned to the t CPUs
# from CPU0 on (taskset). Paths per second count the SAMPLES a job of
# 8 + SAMPLES samples traced beyond a job of 8, so loading, start-up and
# the save cancel out. The rounds alternate: each round runs every job
# kind at every thread count in turn, the order reversed every other
# round, so load from elsewhere falls on all of them alike. Printed are
# the median over the rounds and the range (lowest to highest); the
# scaling is that of each round's pair, so a noisy job decides no figure
# alone. Adaptive sampling, the denoiser and auto exposure are off, so
# every job traces all its samples.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-$ROOT/build/bench-engine}
THREADS=${THREADS:-"1 4 8"}
ROUNDS=${ROUNDS:-5}
JOB=${JOB:-both}
SAMPLES=${SAMPLES:-64}
CPU0=${CPU0:-0}
FEW=8
. "$ROOT/bench/engine_job.sh"
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
case $JOB in
  png | exr) JOBS=$JOB ;;
  both) JOBS="png exr" ;;
  *) echo "JOB is png, exr or both" >&2; exit 2 ;;
esac
PERF=${PERF:-$(command -v perf >/dev/null 2>&1 && echo 1 || echo 0)}
OPTIONS=(-denoiser false -autoExposure false -noiseThreshold 0)
make_engine_scene
first=${THREADS%% *}

declare -A rates scalings
order=""
for t in $THREADS; do order="$order $t"; done
reversed=$(tr ' ' '\n' <<<"$order" | tac | tr '\n' ' ')
for r in $(seq "$ROUNDS"); do
  threads=$([ $((r % 2)) = 1 ] && echo "$order" || echo "$reversed")
  declare -A round=()
  for job in $JOBS; do
    for t in $threads; do
      export PIN=$CPU0-$((CPU0 + t - 1))
      few=$(job_seconds "$t" "$FEW" "$WORK/few.$job" "${OPTIONS[@]}")
      many=$(job_seconds "$t" $((FEW + SAMPLES)) "$WORK/many.$job" "${OPTIONS[@]}")
      round[$job.$t]=$(paths_per_second "$SAMPLES" "$few" "$many")
      rates[$job.$t]="${rates[$job.$t]:-} ${round[$job.$t]}"
    done
    for t in $THREADS; do
      scalings[$job.$t]="${scalings[$job.$t]:-} $(echo "${round[$job.$t]} / ${round[$job.$first]}" | bc -l)"
    done
  done
  unset PIN round
  echo "round $r of $ROUNDS done" >&2
done

echo "engine scene, 640 x 480, $SAMPLES samples beyond $FEW, $ROUNDS alternating rounds, CPUs from $CPU0"
printf '%-4s %-8s %14s %21s %8s %15s %22s %10s %14s\n' job threads paths_per_s range scaling range \
  outside_ray_tracing embree trace_calls
for job in $JOBS; do
  for t in $THREADS; do
    read -r rate rateLo rateHi < <(stats "${rates[$job.$t]}")
    read -r scaling scalingLo scalingHi < <(stats "${scalings[$job.$t]}")
    outside="n/a" embree="n/a" calls="n/a"
    if [ "$PERF" = 1 ]; then
      perf record -q -F 499 -o "$WORK/perf.data" -- env ZORV_NUM_THREADS="$t" \
        taskset -c "$CPU0-$((CPU0 + t - 1))" "$BIN/solvane_console" \
        -sceneFile "$WORK/engine.zvscene" -outputFile "$WORK/many.$job" -ow 640 -oh 480 \
        -samples $((FEW + SAMPLES)) -headless "${OPTIONS[@]}" >/dev/null 2>&1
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
    printf '%-4s %-8s %14.0f %10.0f-%-10.0f %8.2f %7.2f-%-7.2f %22s %10s %14s\n' "$job" "$t" "$rate" \
      "$rateLo" "$rateHi" "$scaling" "$scalingLo" "$scalingHi" "$outside" "$embree" "$calls"
  done
done
