#!/usr/bin/python3
"""Oracle of the linear curve tests: numpy.interp against the curve's values.

Reads (all little-endian) int32 set count S and argument count N, N float32
arguments, then per set an int32 point count n, n float32 x (sorted), n
float32 y and N float32 values of the curve at the arguments. Prints the
largest absolute difference and the number of values off by more than the
tolerance given.

  curve_oracle.py FILE TOLERANCE"""
import sys

import numpy as np

data = open(sys.argv[1], "rb").read()
tol = float(sys.argv[2])
pos = 0


def take(dtype, count):
    global pos
    a = np.frombuffer(data, dtype=dtype, count=count, offset=pos)
    pos += a.nbytes
    return a


S, N = take("<i4", 2)
args = take("<f4", N).astype(np.float64)
worst, off = 0.0, 0
for _ in range(S):
    n = int(take("<i4", 1)[0])
    xs = take("<f4", n).astype(np.float64)
    ys = take("<f4", n).astype(np.float64)
    ours = take("<f4", N).astype(np.float64)
    diff = np.abs(np.interp(args, xs, ys) - ours)
    worst = max(worst, float(diff.max()))
    off += int((diff > tol).sum())
print(f"{worst:.3g} {off}")
