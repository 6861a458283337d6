#!/bin/bash
# A renderer setting side by side with the plain render: the wall-clock
# time of a headless job and its RMS error against a long reference of the
# plain path tracer (light cache off, noise threshold 0). By default the
# setting is adaptive sampling: the noise threshold 0 (every pixel gets
# every sample) against THRESHOLD; BASE and TRY give other console options
# for the two jobs, e.g. BASE="-lightCache false" TRY="-lightCache true", or
# TRY="-noiseThreshold 0 -lightCache false -configFile $PWD/bench/reservoir_resampling.solvane"
# for "Direct light reservoir (re)sampling" against BASE="-noiseThreshold 0 -lightCache false".
# By default the bundled sample room; SCENE=engine takes the scene of
# bench/engine_scene.py. Not part of CI.
#
#   bench/adaptive_error.sh   SCENE=data/samples/room/room.zvscene WIDTH=320 HEIGHT=180
#                             SAMPLES=1024 THRESHOLD=0.05 REFERENCE_SAMPLES=4096 ROUNDS=3
#                             BASE="-noiseThreshold 0" TRY="-noiseThreshold $THRESHOLD"
#                             BIN=build/bin WORK=build/adaptive-error
#
# The reference is judged as in bench/denoiser_error.sh: two long renders
# of other seeds (A with bench/other_seed.solvane, B the default seed); an
# image is judged against A and A's own squared error, half the mean
# squared difference of A and B, is taken out. Three jobs run in every
# round, in an order that is reversed every other round: BASE at SAMPLES,
# TRY at SAMPLES, and BASE at the sample count that would give it the RMS
# error of the TRY job if its error fell as one over the square root of the
# samples (taken from the first two images; its error is printed too). The
# base's time at equal error is then read off its own error curve through
# its two jobs, since the sampler's error falls faster than that. Printed
# are the median wall-clock, render and CPU times over the rounds with
# their ranges, and the ratios of the medians; the render time is the
# job's own "Snapshot rendered in" figure, from the job's start to its last
# sample, without the scene's load and the file's save, which no setting of
# the sampling changes and which would dilute the ratio of the two renders
# (on a machine shared with other work the CPU time is steadier than the
# wall-clock time). Then each image's mean luminance
# over the reference's with its standard error (bench/image_stats.py mean),
# and the TRY job's mean sample count from its "Sample Count"; the same
# comparison with the errors as the display encodes them (sRGB, the
# measure the noise threshold judges by). Denoiser and
# auto exposure are off. Needs oiiotool, NumPy and tifffile
# (scripts/install-deps); PYTHON names the interpreter (python3).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
WORK=${WORK:-$ROOT/build/adaptive-error}
SCENE=${SCENE:-$ROOT/data/samples/room/room.zvscene}
WIDTH=${WIDTH:-320}
HEIGHT=${HEIGHT:-180}
SAMPLES=${SAMPLES:-1024}
THRESHOLD=${THRESHOLD:-0.05}
REFERENCE_SAMPLES=${REFERENCE_SAMPLES:-4096}
ROUNDS=${ROUNDS:-3}
BASE=${BASE:--noiseThreshold 0}
TRY=${TRY:--noiseThreshold $THRESHOLD}
PYTHON=${PYTHON:-python3}
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK"
if [ "$SCENE" = engine ]; then
  SCENE=$WORK/engine.zvscene
  [ -s "$SCENE" ] || python3 "$ROOT/bench/engine_scene.py" "$SCENE" >/dev/null
fi
. "$ROOT/bench/engine_job.sh"  # stats, mse

# job IMAGE SAMPLES [OPTIONS...]: the wall-clock seconds of one job, the
# CPU seconds (user and system) of its processes and the seconds it
# reports it rendered for; the linear RGB lands in IMAGE.
job() {
  local image=$1 samples=$2 start end
  shift 2
  # A data folder of the bench's own: the job's debug log holds its render time.
  rm -f "$WORK/data/Morva Group/Solvane/debug_log.txt"
  start=$(date +%s.%N)
  if ! XDG_DATA_HOME=$WORK/data /usr/bin/time -f "%U %S" -o "$WORK/job.cpu" "$BIN/solvane_console" -sceneFile "$SCENE" -outputFile "$WORK/job.exr" -ow "$WIDTH" -oh "$HEIGHT" \
      -samples "$samples" -headless -denoiser false -autoExposure false "$@" \
      >"$WORK/job.log" 2>&1; then
    echo "the job failed ($samples samples, options $*):" >&2
    cat "$WORK/job.log" >&2
    return 1
  fi
  end=$(date +%s.%N)
  oiiotool "$WORK/job.exr" --ch R,G,B -d float -o "$image"
  local render
  render=$(sed -n 's/.*Snapshot rendered in \([0-9.]*\) seconds.*/\1/p' "$WORK/data/Morva Group/Solvane/debug_log.txt" 2>/dev/null | tail -n 1)
  [ -n "$render" ] || { echo "the job logged no render time" >&2; return 1; }
  echo "$(echo "$end - $start" | bc -l) $(awk '{ print $1 + $2 }' "$WORK/job.cpu") $render"
}
# rms IMAGE: its RMS error against the reference, the reference's own taken out.
rms() {
  echo "e = $(mse "$1" "$REF_A") - $NOISE; if (e < 0) e = 0; sqrt(e)" | bc -l
}

N=$REFERENCE_SAMPLES
PLAIN="-noiseThreshold 0 -lightCache false"
tag=$(basename "$SCENE" .zvscene)_${WIDTH}x${HEIGHT}_plain
REF_A=$WORK/${tag}_reference_a_$N.exr
REF_B=$WORK/${tag}_reference_b_$N.exr
# shellcheck disable=SC2086 # the option lists split into words
[ -s "$REF_A" ] || job "$REF_A" "$N" $PLAIN -configFile "$ROOT/bench/other_seed.solvane" >/dev/null
# shellcheck disable=SC2086
[ -s "$REF_B" ] || job "$REF_B" "$N" $PLAIN >/dev/null
NOISE=$(echo "$(mse "$REF_A" "$REF_B") / 2" | bc -l)

# shellcheck disable=SC2086
job "$WORK/full.exr" "$SAMPLES" $BASE >/dev/null
# shellcheck disable=SC2086
job "$WORK/adaptive.exr" "$SAMPLES" $TRY >/dev/null
samples=$(oiiotool "$WORK/job.exr" --ch "Sample Count" --printstats 2>/dev/null | awk '/Stats Avg:/ { print $3; exit }')
full=$(rms "$WORK/full.exr")
adaptive=$(rms "$WORK/adaptive.exr")
EQUAL=$(echo "n = $SAMPLES * ($full / $adaptive)^2 + 0.5; scale = 0; n / 1" | bc -l)
[ "$EQUAL" -ge 1 ] || EQUAL=1
# shellcheck disable=SC2086
job "$WORK/equal.exr" "$EQUAL" $BASE >/dev/null
equal=$(rms "$WORK/equal.exr")

declare -A times cpus renders
kinds="full adaptive equal"
reversed="equal adaptive full"
for r in $(seq "$ROUNDS"); do
  order=$([ $((r % 2)) = 1 ] && echo "$kinds" || echo "$reversed")
  for kind in $order; do
    case $kind in
      # shellcheck disable=SC2086
      full) t=$(job "$WORK/round.exr" "$SAMPLES" $BASE) ;;
      # shellcheck disable=SC2086
      adaptive) t=$(job "$WORK/round.exr" "$SAMPLES" $TRY) ;;
      # shellcheck disable=SC2086
      equal) t=$(job "$WORK/round.exr" "$EQUAL" $BASE) ;;
    esac
    read -r wall cpu render <<<"$t"
    times[$kind]="${times[$kind]:-} $wall"
    cpus[$kind]="${cpus[$kind]:-} $cpu"
    renders[$kind]="${renders[$kind]:-} $render"
  done
  echo "round $r of $ROUNDS done" >&2
done

printf 'scene: %s, %d x %d; reference %d samples, its own RMS error %.6f (taken out below); %d rounds\n' \
  "$(basename "$SCENE")" "$WIDTH" "$HEIGHT" "$N" "$(echo "sqrt($NOISE)" | bc -l)" "$ROUNDS"
echo "job                              samples   RMS error   seconds (median, range)   render seconds (median, range)   CPU seconds (median, range)"
for kind in $kinds; do
  case $kind in
    full) label="$BASE" n=$SAMPLES e=$full ;;
    adaptive) label="$TRY" n=$SAMPLES e=$adaptive ;;
    equal) label="$BASE, equal RMS error" n=$EQUAL e=$equal ;;
  esac
  read -r m lo hi < <(stats "${times[$kind]}")
  read -r rm rlo rhi < <(stats "${renders[$kind]}")
  read -r cm clo chi < <(stats "${cpus[$kind]}")
  printf '%-32s %7d   %9.6f   %7.2f (%.2f-%.2f)   %7.2f (%.2f-%.2f)          %7.2f (%.2f-%.2f)\n' "$label" "$n" "$e" \
    "$m" "$lo" "$hi" "$rm" "$rlo" "$rhi" "$cm" "$clo" "$chi"
  eval "median_$kind=$m render_$kind=$rm cpu_$kind=$cm"
done
printf 'try / base: time %.3f, RMS error %.3f\n' "$(echo "$median_adaptive / $median_full" | bc -l)" \
  "$(echo "$adaptive / $full" | bc -l)"
# The base's time at the try's error: the base's RMS error against its
# samples is taken as a power law through its two jobs (the sampler's
# stratified sequence makes a full render's error fall faster than one over
# the square root of its samples, so the first estimate of the count of
# equal error is too low, and a job at it too quick), and its times as
# linear in the samples between the two jobs. equal_at E_FULL E_EQUAL E:
# the base's sample count of error E.
equal_at() {
  if [ "$EQUAL" = "$SAMPLES" ]; then
    echo "$SAMPLES * ($1 / $3)^2" | bc -l
  else
    echo "s = l($1 / $2) / l($SAMPLES / $EQUAL); $EQUAL * e(l($3 / $2) / s)" | bc -l
  fi
}
# at N BASE_TIME EQUAL_TIME: the base's time at N samples.
at() {
  if [ "$EQUAL" = "$SAMPLES" ]; then echo "$2 * $1 / $SAMPLES" | bc -l; return; fi
  echo "$3 + ($1 - $EQUAL) * ($2 - $3) / ($SAMPLES - $EQUAL)" | bc -l
}
# ratios LABEL N: the try's times over the base's at N samples.
ratios() {
  printf 'try / base at equal %s (the base at %.0f samples): time %.3f, render time %.3f, CPU time %.3f\n' "$1" "$2" \
    "$(echo "$median_adaptive / $(at "$2" "$median_full" "$median_equal")" | bc -l)" \
    "$(echo "$render_adaptive / $(at "$2" "$render_full" "$render_equal")" | bc -l)" \
    "$(echo "$cpu_adaptive / $(at "$2" "$cpu_full" "$cpu_equal")" | bc -l)"
}
printf 'try / base against the base at %d samples (RMS error %.6f): time %.3f, render time %.3f, CPU time %.3f\n' \
  "$EQUAL" "$equal" "$(echo "$median_adaptive / $median_equal" | bc -l)" \
  "$(echo "$render_adaptive / $render_equal" | bc -l)" "$(echo "$cpu_adaptive / $cpu_equal" | bc -l)"
ratios "RMS error" "$(equal_at "$full" "$equal" "$adaptive")"
[ -n "$samples" ] && printf 'try: %s samples a pixel on average\n' "$samples"
# The same as the display encodes the images, which is how the noise
# threshold judges a pixel.
read -r dfull dadaptive dequal < <("$PYTHON" "$ROOT/bench/image_stats.py" displayed "$REF_A" "$REF_B" \
  "$WORK/full.exr" "$WORK/adaptive.exr" "$WORK/equal.exr")
printf 'as displayed (sRGB): RMS error base %.6f, try %.6f, base at %d samples %.6f\n' "$dfull" "$dadaptive" "$EQUAL" "$dequal"
ratios "displayed RMS error" "$(equal_at "$dfull" "$dequal" "$dadaptive")"
for kind in full adaptive equal; do
  printf '%-8s over the reference: ' "$kind"
  "$PYTHON" "$ROOT/bench/image_stats.py" mean "$WORK/$kind.exr" "$REF_A"
done
