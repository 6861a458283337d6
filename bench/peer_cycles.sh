#!/bin/bash
# The engine scene (bench/engine_scene.py) rendered side by side by this
# renderer's headless job and by Cycles, Blender's CPU path tracer on Embree
# (Debian's blender, -b --factory-startup with bench/peer_cycles.py), at
# equal samples and at equal time, per thread count: paths per second of
# each, and the RMS error of each image against a long render of its own
# renderer over the model's pixels; then the time each needs for the same
# error (error falls as one over the square root of the samples). Not part
# of CI. Installs blender when it is missing (as root, through apt).
#
#   bench/peer_cycles.sh    THREADS="4 8" SAMPLES=64 REFERENCE_SAMPLES=4096 BIN=build/bin WORK=build/peer-cycles
#
# Paths per second count the SAMPLES a render of 8 + SAMPLES samples traced
# beyond one of 8, for both renderers, so loading, start-up and saving
# cancel out. The long renders are kept in WORK and reused; REFERENCES_ONLY=1
# makes them and stops. Run the timed part on a quiet machine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-$ROOT/build/peer-cycles}
THREADS=${THREADS:-"4 8"}
SAMPLES=${SAMPLES:-64}
REFERENCE_SAMPLES=${REFERENCE_SAMPLES:-4096}
FEW=8
. "$ROOT/bench/engine_job.sh"
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }

if ! command -v blender >/dev/null 2>&1 || ! /usr/bin/python3 -c "import numpy" 2>/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "needs Debian's blender and python3-numpy: run as root, or apt-get install blender python3-numpy" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q blender python3-numpy
fi
blender_run() {
  blender -b --factory-startup --python "$ROOT/bench/peer_cycles.py" -- "$@" 2>&1
}
make_engine_scene

# ours IMAGE THREADS SAMPLES: our job into IMAGE (linear RGB, 32-bit), its seconds on stdout.
ours() {
  local image=$1 seconds
  seconds=$(job_seconds "$2" "$3" "$WORK/ours.exr" -denoiser false -autoExposure false)
  oiiotool "$WORK/ours.exr" --ch R,G,B -d float -o "$image"
  echo "$seconds"
}
# cycles PREFIX THREADS SAMPLES...: renders PREFIX_<n>.exr, "<n> <seconds>" lines on stdout.
cycles() {
  local out
  out=$(blender_run render "$@")
  grep '^cycles_render ' <<<"$out" | cut -d' ' -f2- || { echo "$out" >&2; return 1; }
}

# The long renders, once, on all threads.
all=$(nproc)
refOurs=$WORK/reference_ours_$REFERENCE_SAMPLES.exr
refCycles=$WORK/reference_cycles_$REFERENCE_SAMPLES.exr
[ -s "$refOurs" ] || ours "$refOurs" "$all" "$REFERENCE_SAMPLES" >/dev/null
[ -s "$refCycles" ] || cycles "$WORK/reference_cycles" "$all" "$REFERENCE_SAMPLES" >/dev/null
[ "${REFERENCES_ONLY:-0}" = 1 ] && exit 0

n=$((FEW + SAMPLES))
printf 'scene: %s, %d x %d, references %d samples each\n' "2CylinderEngine" 640 480 "$REFERENCE_SAMPLES"
for t in $THREADS; do
  fewOurs=$(ours "$WORK/ours_few.exr" "$t" "$FEW")
  manyOurs=$(ours "$WORK/ours_$n.exr" "$t" "$n")
  rateOurs=$(paths_per_second "$SAMPLES" "$fewOurs" "$manyOurs")
  times=$(cycles "$WORK/cycles" "$t" "$FEW" "$n")
  fewCycles=$(awk -v k="$FEW" '$1 == k { print $2 }' <<<"$times")
  manyCycles=$(awk -v k="$n" '$1 == k { print $2 }' <<<"$times")
  rateCycles=$(paths_per_second "$SAMPLES" "$fewCycles" "$manyCycles")
  # Equal time: as many samples as ours traces in the time Cycles took for its n.
  equal=$(printf '%.0f' "$(echo "$n * $rateOurs / $rateCycles" | bc -l)")
  [ "$equal" -ge 1 ] || equal=1
  ours "$WORK/ours_equal.exr" "$t" "$equal" >/dev/null
  compared=$(blender_run compare "$refOurs" "$refCycles" "$WORK/ours_$n.exr" "$WORK/cycles_$n.exr" \
    "$WORK/ours_equal.exr" "$WORK/cycles_$n.exr")
  read -r _ meanOurs meanCycles < <(grep '^mean ' <<<"$compared")
  read -r _ pixels < <(grep '^model_pixels ' <<<"$compared")
  read -r rmsOurs rmsCycles < <(grep '^rms ' <<<"$compared" | sed -n 1p | cut -d' ' -f2-)
  read -r rmsEqual _ < <(grep '^rms ' <<<"$compared" | sed -n 2p | cut -d' ' -f2-)
  echo
  printf '%d threads (%d model pixels; mean of the references: ours %.5f, Cycles %.5f, ratio %.4f)\n' \
    "$t" "$pixels" "$meanOurs" "$meanCycles" "$(echo "$meanOurs / $meanCycles" | bc -l)"
  printf '  paths per second    ours %12.0f   Cycles %12.0f   ratio %.3f\n' "$rateOurs" "$rateCycles" \
    "$(echo "$rateOurs / $rateCycles" | bc -l)"
  printf '  equal samples (%d)  RMS ours %.5f   Cycles %.5f   ratio %.3f\n' "$n" "$rmsOurs" "$rmsCycles" \
    "$(echo "$rmsOurs / $rmsCycles" | bc -l)"
  printf '  equal time (%d : %d samples)  RMS ours %.5f   Cycles %.5f   ratio %.3f\n' "$equal" "$n" "$rmsEqual" \
    "$rmsCycles" "$(echo "$rmsEqual / $rmsCycles" | bc -l)"
  printf '  time to equal error, ours over Cycles: %.2f at equal time, %.2f from equal samples\n' \
    "$(echo "($rmsEqual / $rmsCycles)^2" | bc -l)" \
    "$(echo "($rmsOurs / $rmsCycles)^2 * $rateCycles / $rateOurs" | bc -l)"
done
