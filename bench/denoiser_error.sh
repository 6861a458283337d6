#!/bin/bash
# The own denoiser's RMS error beside the raw image's, at several sample
# counts of a headless job, against long renders of the same scene, and the
# energy it keeps (bench/image_stats.py energy): the denoised mean over the
# raw one with the raw mean's standard error (from a raw render of another
# seed), and the same over bands of pixels by the reference's luminance
# percentiles, the top 1 % among them. By default the bundled sample room
# as `make demo` renders it; SCENE=engine takes the scene of
# bench/engine_scene.py. Not part of CI.
#
#   bench/denoiser_error.sh   SCENE=data/samples/room/room.zvscene WIDTH=640 HEIGHT=360
#                             SAMPLES="4 16 64 256 1024" REFERENCE_SAMPLES=4096 BIN=build/bin WORK=build/denoiser-error
#                             PYTHON=python3
#
# The images use the job's default seed. Two long renders with other seeds
# than each other, A (the noise pattern fixed, bench/other_seed.solvane) and
# B (the default seed), give the reference and its own error: an image is
# judged against A, which shares none of its samples, and A's squared
# error, half the mean squared difference of A and B, is taken out. Errors
# are over all pixels and the three channels; images are kept in WORK and
# reused. Adaptive sampling is off, so every pixel has the samples asked
# for. Needs oiiotool, NumPy and tifffile (scripts/install-deps).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
WORK=${WORK:-$ROOT/build/denoiser-error}
SCENE=${SCENE:-$ROOT/data/samples/room/room.zvscene}
WIDTH=${WIDTH:-640}
HEIGHT=${HEIGHT:-360}
SAMPLES=${SAMPLES:-"4 16 64 256 1024"}
REFERENCE_SAMPLES=${REFERENCE_SAMPLES:-4096}
PYTHON=${PYTHON:-python3}
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK"
if [ "$SCENE" = engine ]; then
  SCENE=$WORK/engine.zvscene
  [ -s "$SCENE" ] || python3 "$ROOT/bench/engine_scene.py" "$SCENE" >/dev/null
fi
tag=$(basename "$SCENE" .zvscene)_${WIDTH}x${HEIGHT}

# render IMAGE SAMPLES [OPTIONS...]: the job's linear RGB into IMAGE, unless kept.
render() {
  local image=$1 samples=$2
  shift 2
  [ -s "$image" ] && return 0
  if ! "$BIN/solvane_console" -sceneFile "$SCENE" -outputFile "$WORK/job.exr" -ow "$WIDTH" -oh "$HEIGHT" \
      -samples "$samples" -headless -autoExposure false -noiseThreshold 0 "$@" >"$WORK/job.log" 2>&1; then
    echo "the job failed ($samples samples):" >&2
    cat "$WORK/job.log" >&2
    return 1
  fi
  oiiotool "$WORK/job.exr" --ch R,G,B -d float -o "$image"
}
. "$ROOT/bench/engine_job.sh"  # mse

N=$REFERENCE_SAMPLES
render "$WORK/${tag}_reference_a_$N.exr" "$N" -denoiser false -configFile "$ROOT/bench/other_seed.solvane"
render "$WORK/${tag}_reference_b_$N.exr" "$N" -denoiser false
noise=$(echo "$(mse "$WORK/${tag}_reference_a_$N.exr" "$WORK/${tag}_reference_b_$N.exr") / 2" | bc -l)
printf 'scene: %s, %d x %d; reference %d samples, its own RMS error %.6f (taken out below)\n' \
  "$(basename "$SCENE")" "$WIDTH" "$HEIGHT" "$N" "$(echo "sqrt($noise)" | bc -l)"
echo "samples    RMS raw    RMS denoised   denoised / raw"
for n in $SAMPLES; do
  render "$WORK/${tag}_raw_$n.exr" "$n" -denoiser false
  render "$WORK/${tag}_denoised_$n.exr" "$n" -denoiser true
  raw=$(echo "e = $(mse "$WORK/${tag}_raw_$n.exr" "$WORK/${tag}_reference_a_$N.exr") - $noise; if (e < 0) e = 0; sqrt(e)" | bc -l)
  out=$(echo "e = $(mse "$WORK/${tag}_denoised_$n.exr" "$WORK/${tag}_reference_a_$N.exr") - $noise; if (e < 0) e = 0; sqrt(e)" | bc -l)
  printf '%7d   %9.5f   %9.5f      %6.3f\n' "$n" "$raw" "$out" "$(echo "$out / $raw" | bc -l)"
done
echo "energy (the reference A's percentiles):"
for n in $SAMPLES; do
  render "$WORK/${tag}_raw_other_$n.exr" "$n" -denoiser false -configFile "$ROOT/bench/other_seed.solvane"
  echo "  $n samples:"
  "$PYTHON" "$ROOT/bench/image_stats.py" energy "$WORK/${tag}_raw_$n.exr" "$WORK/${tag}_denoised_$n.exr" \
    "$WORK/${tag}_reference_a_$N.exr" "$WORK/${tag}_raw_other_$n.exr" | sed 's/^/    /'
done
