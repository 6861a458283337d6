# Sourced by the benchmarks (headless_engine.sh, peer_cycles.sh, adaptive_error.sh, denoiser_error.sh):
# the scene, a timed headless job of it, and the median and range of rounds.
#
#   ROOT  the source tree; BIN the folder of solvane_console (default
#         $ROOT/build/bin); WORK the folder for scenes and images; PIN,
#         when set, the CPUs (taskset -c) a job runs on.

BIN=${BIN:-$ROOT/build/bin}

# Writes $WORK/engine.zvscene once.
make_engine_scene() {
  mkdir -p "$WORK"
  if [ ! -s "$WORK/engine.zvscene" ]; then
    python3 "$ROOT/bench/engine_scene.py" "$WORK/engine.zvscene" >/dev/null || return 1
  fi
}

# busy_cpu_seconds: the CPU seconds every process of the machine has spent
# since boot (user, nice, system, interrupts, stolen).
busy_cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu / { print ($2 + $3 + $4 + $7 + $8 + $9) / hz; exit }' /proc/stat
}

# cpu_run CPU_FILE COMMAND...: runs the command and writes "<its CPU seconds>
# <the other processes' CPU seconds meanwhile>" to CPU_FILE, so a busy
# bystander shows beside a timing; the command's status is returned.
cpu_run() {
  local file=$1 before after status=0
  shift
  before=$(busy_cpu_seconds)
  /usr/bin/time -f "%U %S" -o "$file.own" "$@" || status=$?
  after=$(busy_cpu_seconds)
  # time writes "Command exited with non-zero status" above the figures.
  awk -v b="$before" -v a="$after" '$1 ~ /^[0-9.]+$/ { own = $1 + $2 } END { other = a - b - own
    printf "%.2f %.2f\n", own, other < 0 ? 0 : other }' \
    "$file.own" >"$file" 2>/dev/null || echo "0 0" >"$file"
  rm -f "$file.own"
  return $status
}

# job_seconds THREADS SAMPLES OUTPUT [OPTIONS...]: the wall-clock seconds of one
# headless job of the engine scene, load and save included; fails with the
# job's output when the job fails. With CPU_LOG set, the job's and the other
# processes' CPU seconds (cpu_run) are appended to that file.
job_seconds() {
  local threads=$1 samples=$2 output=$3
  shift 3
  local start end log
  log=$(mktemp)
  start=$(date +%s.%N)
  if ! ZORV_NUM_THREADS=$threads cpu_run "$log.cpu" ${PIN:+taskset -c "$PIN"} "$BIN/solvane_console" -sceneFile "$WORK/engine.zvscene" -outputFile "$output" \
      -ow 640 -oh 480 -samples "$samples" -headless "$@" >"$log" 2>&1; then
    echo "the job failed ($threads threads, $samples samples):" >&2
    cat "$log" >&2
    rm -f "$log" "$log.cpu"
    return 1
  fi
  end=$(date +%s.%N)
  [ -z "${CPU_LOG:-}" ] || cat "$log.cpu" >>"$CPU_LOG"
  rm -f "$log" "$log.cpu"
  echo "$end - $start" | bc -l
}

# paths_per_second SAMPLES SECONDS_FEW SECONDS_MANY: paths per second of the
# samples the longer job traced beyond the shorter one (so load, start-up
# and the save cancel out).
paths_per_second() {
  echo "$1 * 640 * 480 / ($3 - $2)" | bc -l
}

# stats "V1 V2 ...": "MEDIAN LOWEST HIGHEST" of the values (the rounds of a benchmark).
stats() {
  tr ' ' '\n' <<<"${1# }" | grep . | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

# mse A B: the mean squared difference over pixels and channels. The
# difference is scaled by 1000 before it is squared: the statistics print
# six decimals, which would leave a converged image's error one digit.
mse() {
  oiiotool "$1" "$2" --sub --mulc 1000 --dup --mul --printstats 2>&1 |
    awk '/Stats Avg:/ { printf "%.15f\n", ($3 + $4 + $5) / 3 / 1e6; exit }'
}
