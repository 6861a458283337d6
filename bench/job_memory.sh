#!/bin/bash
# A headless job's memory estimate against what the job really holds at its
# peak: the sample room rendered at each of SIZES, the estimate the job logs
# before it renders ("memory estimate N bytes") beside the peak resident set
# of the program (the largest a child of this script reached). With BASE (the
# bin folder of another build, such as /work/baseline/build/bin) the same
# jobs of that build run in turn with this build's, in alternating order,
# round after round. Printed per build and size: the medians of the
# estimate and of the peak over the rounds, and the estimate's excess over
# the peak in percent (the figure to hold within 25 %).
#
#   bench/job_memory.sh    SIZES="640x360 1920x1080 3840x2160" ROUNDS=3 SAMPLES=4
#                          BIN=build/bin BASE= CPUS= EXT=png
#
# CPUS pins every job to those CPUs (taskset -c); the jobs write their files
# (PNG, or EXR with the elements of an EXR job with EXT=exr) into WORK
# (default build/bench-memory), each with a home of its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
BASE=${BASE:-}
SIZES=${SIZES:-"640x360 1920x1080 3840x2160"}
ROUNDS=${ROUNDS:-3}
SAMPLES=${SAMPLES:-4}
CPUS=${CPUS:-}
EXT=${EXT:-png}
WORK=${WORK:-$ROOT/build/bench-memory}
ROOM=$ROOT/data/samples/room/room.zvscene
[ -x "$BIN/solvane_console" ] || { echo "no $BIN/solvane_console: build first" >&2; exit 1; }
[ -z "$BASE" ] || [ -x "$BASE/solvane_console" ] || { echo "no $BASE/solvane_console" >&2; exit 1; }
mkdir -p "$WORK"

# job BIN SIZE: "estimate peak" in bytes for one job of the room.
job() {
  local bin=$1 size=$2 home
  home=$(mktemp -d "$WORK/home.XXXXXX")
  local peak
  peak=$(HOME=$home XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home TMPDIR=$home \
    python3 -c 'import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
if code != 0: sys.exit("the job failed with exit code %d" % code)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)' \
      ${CPUS:+taskset -c "$CPUS"} "$bin/solvane_console" -sceneFile "$ROOM" -outputFile "$WORK/room.$EXT" \
      -ow "${size%x*}" -oh "${size#*x}" -samples "$SAMPLES" -headless)
  local estimate
  estimate=$(grep -o "memory estimate [0-9]*" "$home/Morva Group/Solvane/debug_log.txt" | tail -1 | cut -d' ' -f3)
  rm -rf "$home"
  echo "$estimate $peak"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

builds="this"
[ -n "$BASE" ] && builds="this base"
declare -A estimates peaks
for r in $(seq "$ROUNDS"); do
  order=$builds
  [ $((r % 2)) = 0 ] && order=$(tr ' ' '\n' <<<"$builds" | tac | tr '\n' ' ')
  for size in $SIZES; do
    for build in $order; do
      bin=$BIN
      [ "$build" = base ] && bin=$BASE
      read -r e p < <(job "$bin" "$size")
      estimates[$build.$size]="${estimates[$build.$size]:-} $e"
      peaks[$build.$size]="${peaks[$build.$size]:-} $p"
    done
  done
done

printf "%-6s %-10s %14s %14s %9s\n" build size "estimate MiB" "peak RSS MiB" "excess"
for build in $builds; do
  for size in $SIZES; do
    e=$(median <<<"${estimates[$build.$size]}")
    p=$(median <<<"${peaks[$build.$size]}")
    awk -v b="$build" -v s="$size" -v e="$e" -v p="$p" \
      'BEGIN {printf "%-6s %-10s %14.0f %14.0f %8.1f%%\n", b, s, e / 1048576, p / 1048576, (e / p - 1) * 100}'
  done
done
