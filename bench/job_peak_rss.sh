#!/bin/bash
# Peak resident memory (/usr/bin/time -v) of the default PNG and EXR jobs of
# the sample room at 1920 x 1080, 4 samples, of this build (BIN) and, when
# REF names another build's bin folder, of that one too, in alternating
# rounds; prints the medians. Each job gets a private home. Not part of CI.
#
#   bench/job_peak_rss.sh   BIN=build/bin REF= ROUNDS=3 CPUS=0-3 WIDTH=1920 HEIGHT=1080 SAMPLES=4
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:-}
ROUNDS=${ROUNDS:-3}
CPUS=${CPUS:-0-3}
WIDTH=${WIDTH:-1920}
HEIGHT=${HEIGHT:-1080}
SAMPLES=${SAMPLES:-4}
WORK=${WORK:-$ROOT/build/job-peak-rss}
SCENE=$ROOT/data/samples/room/room.zvscene
mkdir -p "$WORK"
# job BIN EXT: the job's peak RSS in KiB.
job() {
  local home
  home=$(mktemp -d "$WORK/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home TMPDIR=$home /usr/bin/time -v -o "$WORK/time.txt" \
    taskset -c "$CPUS" "$1/solvane_console" -sceneFile "$SCENE" -outputFile "$WORK/out.$2" -ow "$WIDTH" -oh "$HEIGHT" \
    -samples "$SAMPLES" -headless >"$WORK/job.log" 2>&1 || { echo "the job failed:" >&2; cat "$WORK/job.log" >&2; exit 1; }
  rm -rf "$home"
  awk '/Maximum resident/ { print $6 }' "$WORK/time.txt"
}
declare -A kib
builds="new${REF:+ ref}"
for r in $(seq "$ROUNDS"); do
  order=$builds
  [ $((r % 2)) = 0 ] && order=$(echo "$builds" | awk '{ for (i = NF; i > 0; i--) printf "%s ", $i }')
  for ext in png exr; do
    for b in $order; do
      bin=$BIN
      [ "$b" = ref ] && bin=$REF
      kib[$b.$ext]="${kib[$b.$ext]:-} $(job "$bin" "$ext")"
    done
  done
  echo "round $r of $ROUNDS done" >&2
done
printf '%d x %d, %d samples, %d rounds, CPUs %s\n' "$WIDTH" "$HEIGHT" "$SAMPLES" "$ROUNDS" "$CPUS"
for b in $builds; do
  for ext in png exr; do
    echo "${kib[$b.$ext]}" | tr ' ' '\n' | grep . | sort -n | awk -v k="$b $ext" \
      '{ v[NR] = $1 } END { m = v[int((NR + 1) / 2)]; printf "%-8s peak RSS median %.0f MiB (%.0f MB), range %.0f-%.0f MiB\n", k, m / 1024, m * 1.024 / 1000, v[1] / 1024, v[NR] / 1024 }'
  done
done
