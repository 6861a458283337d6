#!/usr/bin/python3
"""Radical inverses in bases 2, 3, 5 and 11 of the indexes 0 to N, summed in
float32 digit by digit; writes them to stdout as little-endian float32, base
by base."""
import sys

import numpy as np

n = int(sys.argv[1])
out = sys.stdout.buffer
for base in (2, 3, 5, 11):
    step = np.float32(1) / np.float32(base)
    i = np.arange(n + 1, dtype=np.int64)
    f = np.full(n + 1, step, dtype=np.float32)
    total = np.zeros(n + 1, dtype=np.float32)
    while np.any(i != 0):
        live = i != 0
        digit = (i % base).astype(np.float32)
        total = np.where(live, total + digit * f, total).astype(np.float32)
        i = i // base
        f = (f * step).astype(np.float32)
    out.write(total.astype("<f4").tobytes())
