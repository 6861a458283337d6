#!/bin/bash
# Whether reuse of light reservoirs keeps the light: the mean luminance of
# renders with reuse against renders of resampling without reuse, at many
# samples on the many-lights room (bench/many_lights_scene.py), each pair at
# its own size and seed (the default one and animated_noise_pattern 0; a
# still scene has no other seed, so further renders come from other image
# sizes, each against its own reference). Prints every render's mean over
# its reference and how many standard errors that is; the standard error of
# one render's mean comes from the two seeds of each mode and size, pooled.
# Denoiser, light cache, adaptive sampling and auto exposure are off. Not
# part of CI.
#
#   bench/reuse_bias.sh   SAMPLES=4096 SIZES="228x128 240x135" CORES=8-11
#                         BIN=build/bin WORK=build/reuse-bias
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
WORK=${WORK:-$ROOT/build/reuse-bias}
SAMPLES=${SAMPLES:-4096}
SIZES=${SIZES:-228x128 240x135}
CORES=${CORES:-8-11}
PYTHON=${PYTHON:-python3}
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK"
SCENE=$WORK/many_lights.zvscene
[ -s "$SCENE" ] || python3 "$ROOT/bench/many_lights_scene.py" "$SCENE" >/dev/null
for mode in reuse noreuse; do
  opts='"use_rtxdi": true'
  [ $mode = noreuse ] && opts='"use_rtxdi": true, "rtxdi_resampling_mode": 0'
  echo "{\"version\": 11, \"options\": {$opts}}" >"$WORK/${mode}_b.solvane"
  echo "{\"version\": 11, \"options\": {$opts}, \"additional_options\": {\"animated_noise_pattern\": 0}}" \
    >"$WORK/${mode}_a.solvane"
done
images=()
for size in $SIZES; do
  for seed in a b; do
    for mode in reuse noreuse; do
      out=$WORK/${mode}_${size}_${seed}_$SAMPLES.exr
      if [ ! -s "$out" ]; then
        taskset -c "$CORES" "$BIN/solvane_console" -sceneFile "$SCENE" -outputFile "$out" -ow "${size%x*}" \
          -oh "${size#*x}" -samples "$SAMPLES" -headless -denoiser false -autoExposure false -noiseThreshold 0 \
          -lightCache false -configFile "$WORK/${mode}_$seed.solvane" >"$WORK/job.log" 2>&1 ||
          { echo "the job failed:" >&2; cat "$WORK/job.log" >&2; exit 1; }
      fi
      images+=("$out")
    done
  done
done
"$PYTHON" "$ROOT/bench/image_stats.py" pairs "${images[@]}"
