#!/bin/bash
# The headless job's image mean of this build beside a reference build's, on
# the room (640 x 360) and the engine scene (640 x 480): each build renders
# each scene with two seeds (the default one and bench/other_seed.solvane's),
# SAMPLES samples, the denoiser and adaptive sampling off; printed are the
# mean of R, G and B over both seeds, its standard error (from the spread of
# the two seeds' difference over the pixels) and the difference of the two
# builds in standard errors. Numbers that change leave it within a few.
#
#   variables, with their defaults: REFERENCE=/work/baseline/build BUILD=build SAMPLES=64 CORES=7-10 THREADS=4
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-build}
SAMPLES=${SAMPLES:-64}
CORES=${CORES:-7-10}
THREADS=${THREADS:-4}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
python3 "$ROOT/bench/engine_scene.py" "$WORK/engine.zvscene" >/dev/null

render() {  # build scene width height image [options...]
  local bin=$1/bin/solvane_console scene=$2 width=$3 height=$4 image=$5
  shift 5
  if ! ZORV_NUM_THREADS=$THREADS taskset -c "$CORES" "$bin" -sceneFile "$scene" -outputFile "$WORK/job.exr" \
      -ow "$width" -oh "$height" -samples "$SAMPLES" -headless -denoiser false -autoExposure false \
      -noiseThreshold 0 "$@" >"$WORK/job.log" 2>&1; then
    echo "the job failed ($bin, $scene):" >&2
    cat "$WORK/job.log" >&2
    return 1
  fi
  oiiotool "$WORK/job.exr" --ch R,G,B -d float -o "$image"
}
# stat IMAGE... OPERATIONS: "R G B" of oiiotool's Stats line NAME (Avg or StdDev).
stat() {
  local name=$1
  shift
  oiiotool "$@" --printstats 2>&1 | awk -v n="Stats $name:" 'index($0, n) { print $3, $4, $5; exit }'
}

for scene in room engine; do
  if [ $scene = room ]; then file=$ROOT/data/samples/room/room.zvscene w=640 h=360; else file=$WORK/engine.zvscene w=640 h=480; fi
  declare -A mean=() se=()
  for who in reference this; do
    build=$([ $who = reference ] && echo "$REFERENCE" || echo "$BUILD")
    render "$build" "$file" $w $h "$WORK/a.exr"
    render "$build" "$file" $w $h "$WORK/b.exr" -configFile "$ROOT/bench/other_seed.solvane"
    mean[$who]=$(stat Avg "$WORK/a.exr" "$WORK/b.exr" --add --mulc 0.5)
    se[$who]=$(stat StdDev "$WORK/a.exr" "$WORK/b.exr" --sub | awk -v n=$((w * h)) \
      '{ for (i = 1; i <= 3; ++i) printf "%.9g ", $i / (2 * sqrt(n)) }')
  done
  python3 - "$scene" "${mean[reference]}" "${se[reference]}" "${mean[this]}" "${se[this]}" <<'PY'
import math, sys
scene = sys.argv[1]
rm, rs, tm, ts = ([float(x) for x in a.split()] for a in sys.argv[2:6])
for c, name in enumerate("RGB"):
    d = tm[c] - rm[c]
    z = d / math.hypot(rs[c], ts[c])
    print(f"{scene} {name}: reference {rm[c]:.6f} +- {rs[c]:.6f}, this {tm[c]:.6f} +- {ts[c]:.6f}, "
          f"difference {d:+.6f} = {z:+.2f} standard errors")
PY
done
