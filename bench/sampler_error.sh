#!/bin/bash
# The noise of bench_path_tracing's scene under this build's sampler beside
# a reference build's (BM_SamplerError of both; the reference build must
# have it): the RMS error of the luminance at 4, 16 and 64 samples a pixel
# over SEEDS seeds, with its standard error over the seeds, and the image's mean
# at 64 samples, both judged against one long render the reference build
# makes (so a bias of this build's numbers adds to its error), then the
# ratios of this build's errors over the reference's (below 1: less noise)
# and the difference of the means in standard errors.
#
#   variables, with their defaults: REFERENCE=/work/baseline/build BUILD=build THREADS=4 CORES=7-10 SEEDS=8
set -euo pipefail
REFERENCE=${REFERENCE:-/work/baseline/build}
BUILD=${BUILD:-build}
THREADS=${THREADS:-4}
CORES=${CORES:-7-10}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

run() {  # binary output.json
  SAMPLER_ERROR_REFERENCE="$WORK/reference.bin" SAMPLER_ERROR_SEEDS=${SEEDS:-8} ZORV_NUM_THREADS=$THREADS taskset -c "$CORES" "$1" \
    --benchmark_filter=BM_SamplerError --benchmark_format=json >"$2" 2>/dev/null
}
run "$REFERENCE/bench/bench_path_tracing" "$WORK/reference.json"
run "$BUILD/bench/bench_path_tracing" "$WORK/this.json"
python3 - "$WORK/reference.json" "$WORK/this.json" <<'PY'
import json, math, sys
def load(path):
    b = json.load(open(path))["benchmarks"]
    if not b or "rms_4" not in b[0]:
        sys.exit(f"{path}: no BM_SamplerError figures (does that build have it?)")
    return b[0]
ref, mine = load(sys.argv[1]), load(sys.argv[2])
print(f"reference image mean {ref['reference_mean']:.5f}")
for n in (4, 16, 64):
    a, b = ref[f"rms_{n}"], mine[f"rms_{n}"]
    print(f"{n:3d} samples: RMS error reference {a:.5f} +- {ref[f'rms_{n}_se']:.5f}, "
          f"this {b:.5f} +- {mine[f'rms_{n}_se']:.5f}, ratio {b / a:.4f}")
d = mine["mean_64"] - ref["mean_64"]
se = math.hypot(mine["mean_64_se"], ref["mean_64_se"])
print(f"mean at 64 samples: reference {ref['mean_64']:.5f}, this {mine['mean_64']:.5f}, "
      f"difference {d:+.5f} = {d / se if se > 0 else 0:+.2f} standard errors")
PY
