#!/bin/bash
# The engine scene (bench/engine_scene.py) rendered side by side by this
# renderer's headless job and by Cycles, Blender's CPU path tracer on Embree
# (Debian's blender, -b --factory-startup with bench/peer_cycles.py): the
# RMS error of each at equal samples against long renders of its own
# renderer over the model's pixels, its sigma times the square root of the
# samples, paths per second, the time each needs for the same error, and
# the error of this renderer's own denoiser beside its raw image. Not part
# of CI. Installs blender and NumPy when they are missing (as root, through
# apt).
#
#   variables, with their defaults: THREADS="1 4" CPU0=0 ROUNDS=5 JOB=both SAMPLES="16 64 256"
#     DENOISED="4 16 64 256 1024" REFERENCE_SAMPLES=4096 TIMING_ONLY=0 BIN=build/bin WORK (below)
#
# Seeds: the images are this renderer's default job (the animated noise
# pattern's seed) and Cycles' seed 0. Each renderer has two long renders of
# REFERENCE_SAMPLES with other seeds: A (this renderer with the noise
# pattern fixed, bench/other_seed.solvane; Cycles seed 1) and B (this
# renderer's default seed, which only B's difference to A uses; Cycles
# seed 2). An image is judged against A, which shares none of its samples,
# and A's own error, half the squared difference of A and B, is taken out.
#
# Error figures do not depend on the thread count (both renderers give the
# same image for a seed at any count), so each image is rendered once on
# all threads. Timings come from ROUNDS alternating rounds: each round runs,
# at every thread count of THREADS in turn, this renderer's jobs (JOB: png,
# the job writing a PNG; exr, the job writing an EXR with its render
# elements; or both) and the peer's, the order of the thread counts and of
# the renderers reversed every other round. A run of t threads is pinned to
# the t CPUs from CPU0 on. Each timing is the SAMPLES_TIMED samples a render
# of 8 + SAMPLES_TIMED traced beyond one of 8, so loading, start-up and
# saving cancel out (for the peer: the seconds of its two render calls).
# Printed are medians over the rounds with their range (lowest to highest);
# ratios and scalings are taken within each round. The long renders and
# images are kept in WORK and reused; REFERENCES_ONLY=1 makes the long
# renders and stops; TIMING_ONLY=1 runs only the timed rounds. The peer's
# debug log must show the world light-sampled: the script stops when it says
# "Background MIS has been disabled".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-$ROOT/build/peer-cycles}
THREADS=${THREADS:-"1 4"}
CPU0=${CPU0:-0}
ROUNDS=${ROUNDS:-5}
JOB=${JOB:-both}
SAMPLES=${SAMPLES:-"16 64 256"}
DENOISED=${DENOISED:-"4 16 64 256 1024"}
SAMPLES_TIMED=${SAMPLES_TIMED:-64}
REFERENCE_SAMPLES=${REFERENCE_SAMPLES:-4096}
FEW=8
. "$ROOT/bench/engine_job.sh"
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (scripts/install-deps)" >&2; exit 1; }
case $JOB in
  png | exr) JOBS=$JOB ;;
  both) JOBS="exr png" ;;
  *) echo "JOB is png, exr or both" >&2; exit 2 ;;
esac

if ! command -v blender >/dev/null 2>&1 || ! /usr/bin/python3 -c "import numpy" 2>/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "needs Debian's blender and python3-numpy: run as root, or apt-get install blender python3-numpy" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q blender python3-numpy
fi
all=$(nproc)
blender_run() {
  if [ -z "${CPU_LOG:-}" ]; then
    ${PIN:+taskset -c "$PIN"} blender -b --factory-startup --debug-cycles --python "$ROOT/bench/peer_cycles.py" -- "$@" 2>&1
    return
  fi
  local cpu status=0
  cpu=$(mktemp)
  cpu_run "$cpu" ${PIN:+taskset -c "$PIN"} blender -b --factory-startup --debug-cycles \
    --python "$ROOT/bench/peer_cycles.py" -- "$@" 2>&1 || status=$?
  cat "$cpu" >>"$CPU_LOG"
  rm -f "$cpu"
  return $status
}
make_engine_scene

# ours IMAGE THREADS SAMPLES [OPTIONS...]: our job into IMAGE (linear RGB,
# 32-bit), its seconds on stdout; the denoiser off unless OPTIONS say, and
# adaptive sampling off (a noise threshold stops converged pixels early),
# as in Cycles.
ours() {
  local image=$1 threads=$2 samples=$3 seconds
  shift 3
  seconds=$(job_seconds "$threads" "$samples" "$WORK/ours.exr" -denoiser false -autoExposure false \
    -noiseThreshold 0 "$@")
  oiiotool "$WORK/ours.exr" --ch R,G,B -d float -o "$image"
  echo "$seconds"
}
# ours_once IMAGE SAMPLES [OPTIONS...]: the image on all threads unless kept.
ours_once() {
  [ -s "$1" ] || ours "$1" "$all" "$2" "${@:3}" >/dev/null
}
# cycles PREFIX THREADS SEED SAMPLES...: renders PREFIX_<n>.exr, "<n> <seconds>"
# lines on stdout; fails when Cycles did not light-sample the world.
cycles() {
  local out
  out=$(blender_run render "$@")
  if grep -q "Background MIS has been disabled" <<<"$out"; then
    echo "Cycles disabled the world's light sampling (\"Background MIS has been disabled\")" >&2
    return 1
  fi
  grep -c "Updating Lights | Importance map" <<<"$out" >"$WORK/cycles_background.log" || true
  grep '^cycles_render ' <<<"$out" | cut -d' ' -f2- || { echo "$out" >&2; return 1; }
}
# ours_seconds THREADS SAMPLES KIND: seconds of our job writing a KIND (png or exr) image.
ours_seconds() {
  job_seconds "$1" "$2" "$WORK/timed.$3" -denoiser false -autoExposure false -noiseThreshold 0
}

# Timings: alternating rounds, pinned.
n=$((FEW + SAMPLES_TIMED))
declare -A rates ratios scalings cpus others
# cpu_of LOG: "<CPU seconds of the timed processes> <of every other process
# meanwhile>" summed over the runs LOG holds.
cpu_of() { awk '{ o += $1; b += $2 } END { printf "%.2f %.2f\n", o, b }' "$1"; }
order=""
for t in $THREADS; do order="$order $t"; done
reversed=$(tr ' ' '\n' <<<"$order" | tac | tr '\n' ' ')
first=${THREADS%% *} widest=${THREADS##* }
if [ "${REFERENCES_ONLY:-0}" != 1 ]; then
  for r in $(seq "$ROUNDS"); do
    declare -A round=()
    for t in $([ $((r % 2)) = 1 ] && echo "$order" || echo "$reversed"); do
      export PIN=$CPU0-$((CPU0 + t - 1))
      for who in $([ $((r % 2)) = 1 ] && echo "ours peer" || echo "peer ours"); do
        if [ "$who" = ours ]; then
          for job in $JOBS; do
            : >"$WORK/cpu.log"
            few=$(CPU_LOG="$WORK/cpu.log" ours_seconds "$t" "$FEW" "$job")
            many=$(CPU_LOG="$WORK/cpu.log" ours_seconds "$t" "$n" "$job")
            round[$job.$t]=$(paths_per_second "$SAMPLES_TIMED" "$few" "$many")
            read -r own other < <(cpu_of "$WORK/cpu.log")
            cpus[$job.$t]="${cpus[$job.$t]:-} $own" others[$job.$t]="${others[$job.$t]:-} $other"
          done
        else
          : >"$WORK/cpu.log"
          times=$(CPU_LOG="$WORK/cpu.log" cycles "$WORK/timed_cycles" "$t" 0 "$FEW" "$n")
          read -r own other < <(cpu_of "$WORK/cpu.log")
          cpus[peer.$t]="${cpus[peer.$t]:-} $own" others[peer.$t]="${others[peer.$t]:-} $other"
          few=$(awk -v k="$FEW" '$1 == k { print $2 }' <<<"$times")
          many=$(awk -v k="$n" '$1 == k { print $2 }' <<<"$times")
          round[peer.$t]=$(paths_per_second "$SAMPLES_TIMED" "$few" "$many")
        fi
      done
      unset PIN
    done
    for t in $THREADS; do
      for who in $JOBS peer; do
        rates[$who.$t]="${rates[$who.$t]:-} ${round[$who.$t]}"
        scalings[$who.$t]="${scalings[$who.$t]:-} $(echo "${round[$who.$t]} / ${round[$who.$first]}" | bc -l)"
        ratios[$who.$t]="${ratios[$who.$t]:-} $(echo "${round[$who.$t]} / ${round[peer.$t]}" | bc -l)"
      done
    done
    unset round
    echo "round $r of $ROUNDS done" >&2
  done
  printf 'paths per second, %d samples beyond %d, %d alternating rounds, CPUs from %d: median (lowest-highest)\n' \
    "$SAMPLES_TIMED" "$FEW" "$ROUNDS" "$CPU0"
  printf '  %-10s %-7s %26s %24s %24s %22s\n' renderer threads paths_per_s "vs peer" "scaling over $first" \
    "CPU s: own / others"
  for t in $THREADS; do
    for who in $JOBS peer; do
      read -r v lo hi < <(stats "${rates[$who.$t]}")
      read -r q qlo qhi < <(stats "${ratios[$who.$t]}")
      read -r k klo khi < <(stats "${scalings[$who.$t]}")
      read -r c _ < <(stats "${cpus[$who.$t]}")
      read -r b _ < <(stats "${others[$who.$t]}")
      printf '  %-10s %-7s %9.0f (%7.0f-%-7.0f) %8.3f (%5.3f-%-5.3f) %8.2f (%5.2f-%-5.2f) %10.1f / %-8.1f\n' \
        "$([ "$who" = peer ] && echo peer || echo "ours $who")" "$t" "$v" "$lo" "$hi" "$q" "$qlo" "$qhi" \
        "$k" "$klo" "$khi" "$c" "$b"
    done
  done
  printf '  (CPU s: medians over the rounds of the timed runs'"'"' CPU seconds, and of every other process of the machine meanwhile)\n'
  printf '  rounds, paths per second:\n'
  for t in $THREADS; do
    for who in $JOBS peer; do
      printf '    %s %s threads:' "$who" "$t"
      for v in ${rates[$who.$t]}; do printf ' %.0f' "$v"; done
      echo
    done
  done
  [ "${TIMING_ONLY:-0}" = 1 ] && exit 0
  # The equal-time comparison takes the first job at the widest thread count.
  main=${JOBS%% *}
  read -r rateOurs _ < <(stats "${rates[$main.$widest]}")
  read -r rateCycles _ < <(stats "${rates[peer.$widest]}")
fi

# The long renders, once, on all threads.
N=$REFERENCE_SAMPLES
ref() { echo "$WORK/reference_$1_$2_$N.exr"; }
[ -s "$(ref ours a)" ] || ours "$(ref ours a)" "$all" "$N" -configFile "$ROOT/bench/other_seed.solvane" >/dev/null
[ -s "$(ref ours b)" ] || ours "$(ref ours b)" "$all" "$N" >/dev/null
for s in a b; do
  [ -s "$(ref cycles $s)" ] || cycles "$WORK/reference_cycles_$s" "$all" "$([ $s = a ] && echo 1 || echo 2)" "$N" \
    >/dev/null
done
[ "${REFERENCES_ONLY:-0}" = 1 ] && exit 0

# The images, once each.
cyclesCounts=""
for n in $SAMPLES; do
  ours_once "$WORK/ours_$n.exr" "$n"
  [ -s "$WORK/cycles_$n.exr" ] || cyclesCounts="$cyclesCounts $n"
done
# shellcheck disable=SC2086
[ -z "$cyclesCounts" ] || cycles "$WORK/cycles" "$all" 0 $cyclesCounts >/dev/null
for n in $DENOISED; do
  ours_once "$WORK/ours_$n.exr" "$n"
  ours_once "$WORK/ours_denoised_$n.exr" "$n" -denoiser true
done

# Equal time: as many samples as ours traces in the time Cycles takes for the most samples.
last=${SAMPLES##* }
equal=$(printf '%.0f' "$(echo "$last * $rateOurs / $rateCycles" | bc -l)")
[ "$equal" -ge 1 ] || equal=1
ours_once "$WORK/ours_$equal.exr" "$equal"

args=()
for k in $SAMPLES; do args+=("$WORK/ours_$k.exr" "$WORK/cycles_$k.exr"); done
args+=("$WORK/ours_$equal.exr" -)
for k in $DENOISED; do args+=("$WORK/ours_$k.exr" - "$WORK/ours_denoised_$k.exr" -); done
compared=$(blender_run compare "$(ref ours a)" "$(ref ours b)" "$(ref cycles a)" "$(ref cycles b)" "${args[@]}")
read -r _ meanOurs meanCycles < <(grep '^mean ' <<<"$compared")
read -r _ pixels < <(grep '^model_pixels ' <<<"$compared")
read -r _ noiseOurs noiseCycles < <(grep '^reference_noise ' <<<"$compared")
mapfile -t rms < <(grep '^rms ' <<<"$compared" | cut -d' ' -f2-)

printf 'scene: 2CylinderEngine, 640 x 480, %d model pixels; references %d samples each, two seeds per renderer\n' \
  "$pixels" "$N"
printf 'Cycles world: light-sampled (its log builds the importance map %s time(s) per render and never says "Background MIS has been disabled")\n' \
  "$(cat "$WORK/cycles_background.log" 2>/dev/null || echo "?")"
printf 'mean over the model: ours %.5f   Cycles %.5f   ratio %.5f\n' "$meanOurs" "$meanCycles" \
  "$(echo "$meanOurs / $meanCycles" | bc -l)"
printf 'RMS error of one reference: ours %.6f   Cycles %.6f (taken out below)\n' "$noiseOurs" "$noiseCycles"
echo
echo "equal samples, denoiser off     RMS ours   RMS Cycles   ratio   sigma*sqrt(n) ours  Cycles"
i=0
curve=""
for k in $SAMPLES; do
  read -r a b <<<"${rms[$i]}"
  curve="$curve $k:$a"
  printf '  %5d samples                %9.5f   %9.5f   %6.3f   %17.4f  %7.4f\n' "$k" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)" "$(echo "$a * sqrt($k)" | bc -l)" "$(echo "$b * sqrt($k)" | bc -l)"
  i=$((i + 1))
  lastOurs=$a lastCycles=$b
done
read -r rmsEqual _ <<<"${rms[$i]}"
i=$((i + 1))
echo
printf 'equal time (%d : %d samples): RMS ours %.5f   Cycles %.5f   ratio %.3f\n' "$equal" "$last" "$rmsEqual" \
  "$lastCycles" "$(echo "$rmsEqual / $lastCycles" | bc -l)"
# Ours' samples for Cycles' error at the most samples: the error curve
# between its two nearest measured counts, a power law in between.
samplesFor=$(awk -v target="$lastCycles" -v pts="${curve# } $equal:$rmsEqual" 'BEGIN {
  n = split(pts, p, " ")
  for (i = 1; i <= n; ++i) { split(p[i], q, ":"); x[i] = q[1]; y[i] = q[2] }
  for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (x[j] < x[i]) { t = x[i]; x[i] = x[j]; x[j] = t; t = y[i]; y[i] = y[j]; y[j] = t }
  lo = 1
  for (i = 1; i < n; ++i) if (y[i] >= target) lo = i
  if (lo >= n) lo = n - 1
  s = log(y[lo + 1] / y[lo]) / log(x[lo + 1] / x[lo])
  print x[lo] * exp(log(target / y[lo]) / s)
}')
printf 'time to equal error, ours over Cycles, at the error Cycles reaches with %d samples (= at equal time): %.2f\n' \
  "$last" "$(echo "($samplesFor / $rateOurs) / ($last / $rateCycles)" | bc -l)"
printf '  (ours needs %.0f samples, from its measured error curve; as if both fell as 1/sqrt(n): %.2f from equal time, %.2f from equal samples)\n' \
  "$samplesFor" "$(echo "($rmsEqual / $lastCycles)^2" | bc -l)" \
  "$(echo "($lastOurs / $lastCycles)^2 * $rateCycles / $rateOurs" | bc -l)"
echo
echo "own denoiser              RMS raw    RMS denoised   denoised / raw"
for k in $DENOISED; do
  read -r a _ <<<"${rms[$i]}"
  read -r b _ <<<"${rms[$((i + 1))]}"
  printf '  %5d samples         %9.5f   %9.5f       %6.3f\n' "$k" "$a" "$b" "$(echo "$b / $a" | bc -l)"
  i=$((i + 2))
done
