#!/bin/bash
# Whether this build's headless jobs write the same files as another build's:
# the sample room at 640 x 360 and the engine scene (bench/engine_scene.py)
# at 640 x 480, 16 samples, default options (denoiser on), each as an EXR
# job (every channel) and a PNG job, compared with oiiotool --fail 0 --diff.
# Prints one line per job and exits 1 when any differs. Not part of CI.
#
#   bench/job_outputs_identical.sh   BIN=build/bin REF=/work/baseline/build/bin CPUS=0-3 SAMPLES=16
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:?REF names the bin folder of the other build}
CPUS=${CPUS:-0-3}
SAMPLES=${SAMPLES:-16}
WORK=${WORK:-$ROOT/build/job-outputs-identical}
command -v oiiotool >/dev/null || { echo "oiiotool is needed (openimageio-tools)" >&2; exit 1; }
mkdir -p "$WORK"
[ -f "$WORK/engine.zvscene" ] || python3 "$ROOT/bench/engine_scene.py" "$WORK/engine.zvscene" >/dev/null
# job BIN SCENE WIDTH HEIGHT OUTPUT
job() {
  local home
  home=$(mktemp -d "$WORK/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home TMPDIR=$home taskset -c "$CPUS" "$1/solvane_console" \
    -sceneFile "$2" -outputFile "$5" -ow "$3" -oh "$4" -samples "$SAMPLES" -headless >"$WORK/job.log" 2>&1 ||
    { echo "the job failed:" >&2; cat "$WORK/job.log" >&2; exit 1; }
  rm -rf "$home"
}
differ=0
for scene_case in "room:$ROOT/data/samples/room/room.zvscene:640:360" "engine:$WORK/engine.zvscene:640:480"; do
  IFS=: read -r name scene width height <<<"$scene_case"
  for ext in exr png; do
    job "$BIN" "$scene" "$width" "$height" "$WORK/$name.new.$ext"
    job "$REF" "$scene" "$width" "$height" "$WORK/$name.ref.$ext"
    if oiiotool --fail 0 --diff "$WORK/$name.new.$ext" "$WORK/$name.ref.$ext" >"$WORK/diff.txt" 2>&1; then
      echo "$name $ext: identical"
    else
      differ=1
      echo "$name $ext: DIFFERS"
      sed 's/^/  /' "$WORK/diff.txt"
    fi
  done
done
exit $differ
