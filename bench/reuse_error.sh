#!/bin/bash
# Error per time of light reuse on the many-lights room
# (bench/many_lights_scene.py): "Direct light reservoir (re)sampling" with
# reuse, the same without reuse ("Resampling" Off) and the plain path
# tracer, each of this build (BIN) and, when BASE_BIN names another build,
# of that one too, side by side. Each job renders SAMPLES samples twice,
# with the default seed and with bench/other_seed.solvane's; the squared
# RMS error of one render is half the mean squared difference of the two
# (every job is unbiased, so its error is its noise), and the time to equal
# RMS error is the CPU time times that squared error. Rounds alternate the
# order of the jobs; printed are the median CPU seconds of a job's two
# renders over the rounds with their range, the RMS error, and the time to
# equal error over that of the first job (this build without reuse).
# Denoiser, light cache, adaptive sampling and auto exposure are off. Needs
# oiiotool (scripts/install-deps). Not part of CI.
#
#   bench/reuse_error.sh   SAMPLES=64 WIDTH=228 HEIGHT=128 ROUNDS=3 CORES=7-10
#                          BIN=build/bin BASE_BIN= WORK=build/reuse-error
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
BASE_BIN=${BASE_BIN:-}
WORK=${WORK:-$ROOT/build/reuse-error}
SAMPLES=${SAMPLES:-64}
WIDTH=${WIDTH:-228}
HEIGHT=${HEIGHT:-128}
ROUNDS=${ROUNDS:-3}
CORES=${CORES:-7-10}
. "$ROOT/bench/engine_job.sh"  # stats, mse
for b in "$BIN" ${BASE_BIN:+"$BASE_BIN"}; do
  [ -x "$b/solvane_console" ] || { echo "no $b/solvane_console: build first" >&2; exit 1; }
done
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK"
SCENE=$WORK/many_lights.zvscene
[ -s "$SCENE" ] || python3 "$ROOT/bench/many_lights_scene.py" "$SCENE" >/dev/null

# The jobs: name, build, options.
jobs=()
add() {
  local tag=$1 bin=$2
  jobs+=("$tag|$bin|\"use_rtxdi\": true, \"rtxdi_resampling_mode\": 0" "${tag}_reuse|$bin|\"use_rtxdi\": true")
  jobs+=("${tag}_plain|$bin|")
}
add this "$BIN"
[ -z "$BASE_BIN" ] || add base "$BASE_BIN"
for j in "${jobs[@]}"; do
  IFS='|' read -r tag bin opts <<<"$j"
  echo "{\"version\": 11, \"options\": {$opts}}" >"$WORK/${tag}_b.solvane"
  echo "{\"version\": 11, \"options\": {$opts}, \"additional_options\": {\"animated_noise_pattern\": 0}}" \
    >"$WORK/${tag}_a.solvane"
done

# render TAG BIN: both seeds; prints the CPU seconds (user and system) of the two.
render() {
  local tag=$1 bin=$2 seed total=0
  for seed in a b; do
    if ! /usr/bin/time -f "%U %S" -o "$WORK/job.cpu" taskset -c "$CORES" "$bin/solvane_console" \
        -sceneFile "$SCENE" -outputFile "$WORK/${tag}_$seed.exr" -ow "$WIDTH" -oh "$HEIGHT" -samples "$SAMPLES" \
        -headless -denoiser false -autoExposure false -noiseThreshold 0 -lightCache false \
        -configFile "$WORK/${tag}_$seed.solvane" >"$WORK/job.log" 2>&1; then
      echo "the job $tag failed:" >&2
      cat "$WORK/job.log" >&2
      return 1
    fi
    total=$(awk -v t="$total" '{ print t + $1 + $2 }' "$WORK/job.cpu")
  done
  echo "$total"
}

declare -A cpus
n=${#jobs[@]}
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then order=$(seq 0 $((n - 1))); else order=$(seq $((n - 1)) -1 0); fi
  for i in $order; do
    IFS='|' read -r tag bin opts <<<"${jobs[$i]}"
    cpus[$tag]="${cpus[$tag]:-} $(render "$tag" "$bin")"
  done
  echo "round $r of $ROUNDS done" >&2
done

printf 'many lights, %d x %d, %d samples, %d rounds\n' "$WIDTH" "$HEIGHT" "$SAMPLES" "$ROUNDS"
echo "job              CPU seconds (median, range)   RMS error   time to equal error / this build without reuse"
first=""
for j in "${jobs[@]}"; do
  IFS='|' read -r tag bin opts <<<"$j"
  read -r m lo hi < <(stats "${cpus[$tag]}")
  e2=$(echo "$(mse "$WORK/${tag}_a.exr" "$WORK/${tag}_b.exr") / 2" | bc -l)
  [ -n "$first" ] || first="$m $e2"
  printf '%-16s %8.2f (%.2f-%.2f)          %9.6f   %.3f\n' "$tag" "$m" "$lo" "$hi" "$(echo "sqrt($e2)" | bc -l)" \
    "$(echo "$first $m $e2" | awk '{ print ($3 * $4) / ($1 * $2) }')"
done
