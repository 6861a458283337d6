#!/bin/bash
# bench_path_tracing of this build beside a reference build, in alternating
# rounds on the same cores: each round's vs_embree (the path tracer's rays
# per second over plain Embree replaying the same rays) and path rays per
# second of both, then the medians, their ranges and the ratio of this
# build's median vs_embree over the reference's.
#
#   variables, with their defaults: REFERENCE=/work/baseline/build BUILD=build ROUNDS=6 THREADS=4 CORES=7-10
set -euo pipefail
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-6}
THREADS=${THREADS:-4}
CORES=${CORES:-7-10}

run() {  # binary -> "vs_embree path_rays_per_second"
  ZORV_NUM_THREADS=$THREADS taskset -c "$CORES" "$1" --benchmark_filter=BM_PathTracerCore --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print(b["vs_embree"], b["path_rays_per_second"])'
}

ref=() mine=()
for ((r = 0; r < ROUNDS; ++r)); do
  # Which build goes first alternates, so a drift in the load falls on both.
  if ((r % 2 == 0)); then
    a=$(run "$REFERENCE/bench/bench_path_tracing") b=$(run "$BUILD/bench/bench_path_tracing")
  else
    b=$(run "$BUILD/bench/bench_path_tracing") a=$(run "$REFERENCE/bench/bench_path_tracing")
  fi
  ref+=("$a") mine+=("$b")
  echo "round $r: reference vs_embree ${a% *} (${a#* } rays/s), this ${b% *} (${b#* } rays/s)"
done
python3 - "$(printf '%s\n' "${ref[@]}")" "$(printf '%s\n' "${mine[@]}")" <<'EOF'
import statistics, sys
def read(text):
    rows = [line.split() for line in text.strip().splitlines()]
    return [float(r[0]) for r in rows], [float(r[1]) for r in rows]
rv, rr = read(sys.argv[1])
mv, mr = read(sys.argv[2])
for name, v, r in (("reference", rv, rr), ("this", mv, mr)):
    print(f"{name}: vs_embree median {statistics.median(v):.3f} ({min(v):.3f}-{max(v):.3f}), "
          f"path rays/s median {statistics.median(r) / 1e6:.2f} M")
print(f"ratio of medians (this / reference): vs_embree {statistics.median(mv) / statistics.median(rv):.3f}, "
      f"path rays/s {statistics.median(mr) / statistics.median(rr):.3f}")
EOF
