#!/bin/bash
# CPU seconds a sample of the headless engine job (bench/engine_scene.py,
# 640 x 480, the denoiser, auto exposure and adaptive sampling off), this
# build beside a reference build, in alternating rounds, at each thread
# count: a sample's CPU is the user and system time a job of FEW + SAMPLES
# samples took beyond a job of FEW, over SAMPLES. CPU time holds on a
# loaded machine where wall-clock rates do not, and its growth from one
# thread to more is the extra work the threads cause (shared lines, joins,
# memory traffic). Prints each round, the medians, the ratio this over the
# reference, and the CPU of a sample at t threads over that at the first.
#
#   bench/engine_cpu.sh   REFERENCE=/work/baseline/build BUILD=build THREADS="1 4" ROUNDS=3
#                         JOB=exr SAMPLES=32 CPU0=8 WORK=build/bench-engine
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-$ROOT/build}
THREADS=${THREADS:-"1 4"}
ROUNDS=${ROUNDS:-3}
JOB=${JOB:-exr}
SAMPLES=${SAMPLES:-32}
CPU0=${CPU0:-8}
FEW=8
WORK=${WORK:-$ROOT/build/bench-engine}
. "$ROOT/bench/engine_job.sh"
make_engine_scene
OPTIONS=(-denoiser false -autoExposure false -noiseThreshold 0)

# cpu_seconds BIN THREADS SAMPLES: user + system seconds of one job.
cpu_seconds() {
  local out
  out=$(mktemp)
  ZORV_NUM_THREADS=$2 /usr/bin/time -f "%U %S" -o "$out" taskset -c "$CPU0-$((CPU0 + $2 - 1))" \
    "$1/solvane_console" -sceneFile "$WORK/engine.zvscene" -outputFile "$WORK/cpu.$JOB" -ow 640 -oh 480 \
    -samples "$3" -headless "${OPTIONS[@]}" >/dev/null 2>&1 || { echo "the job failed ($1)" >&2; rm -f "$out"; return 1; }
  awk '{ print $1 + $2 }' "$out"
  rm -f "$out"
}

declare -A values
for r in $(seq "$ROUNDS"); do
  builds=$([ $((r % 2)) = 1 ] && echo "reference this" || echo "this reference")
  for t in $THREADS; do
    for b in $builds; do
      bin=$([ "$b" = this ] && echo "$BUILD/bin" || echo "$REFERENCE/bin")
      few=$(cpu_seconds "$bin" "$t" "$FEW")
      many=$(cpu_seconds "$bin" "$t" $((FEW + SAMPLES)))
      v=$(echo "($many - $few) / $SAMPLES" | bc -l)
      values[$b.$t]="${values[$b.$t]:-} $v"
      printf 'round %d %-9s %d threads: %.4f CPU s a sample\n' "$r" "$b" "$t" "$v"
    done
  done
done
first=${THREADS%% *}
echo "engine scene, $JOB job, 640 x 480, $SAMPLES samples beyond $FEW, $ROUNDS alternating rounds, CPUs from $CPU0"
for t in $THREADS; do
  read -r a alo ahi < <(stats "${values[reference.$t]}")
  read -r b blo bhi < <(stats "${values[this.$t]}")
  read -r a1 _ _ < <(stats "${values[reference.$first]}")
  read -r b1 _ _ < <(stats "${values[this.$first]}")
  printf '%d threads: reference %.4f (%.4f-%.4f), this %.4f (%.4f-%.4f) CPU s a sample; this/reference %.3f; over %d thread(s): reference %.3f, this %.3f\n' \
    "$t" "$a" "$alo" "$ahi" "$b" "$blo" "$bhi" "$(echo "$b / $a" | bc -l)" "$first" \
    "$(echo "$a / $a1" | bc -l)" "$(echo "$b / $b1" | bc -l)"
done
