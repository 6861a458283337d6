#!/usr/bin/python3
"""Oracle of the oriented-box overlap tests.

Reads pairs of boxes (one per line: z-only flag, then per box the centre,
the half extents and the three rotation rows) and prints one line per pair:
the largest slack t for which some point lies at least t inside all twelve
half-spaces of the two boxes (SciPy's linprog; t >= 0 means the boxes
intersect), and for z-only pairs Shapely's answer on the two rectangles
(-1 for other pairs).

  obb_oracle.py PAIRS OUT"""
import sys

import numpy as np
from scipy.optimize import linprog
from shapely.geometry import Polygon


def halfspaces(c, h, R):
    rows, rhs = [], []
    for k in range(3):
        a = R[:, k]
        rows += [a, -a]
        rhs += [a @ c + h[k], -(a @ c) + h[k]]
    return rows, rhs


def rectangle(c, h, R):
    a0, a1 = R[:2, 0] * h[0], R[:2, 1] * h[1]
    p = c[:2]
    return Polygon([p + a0 + a1, p - a0 + a1, p - a0 - a1, p + a0 - a1])


def main():
    out = []
    for line in open(sys.argv[1]):
        v = [float(x) for x in line.split()]
        zonly = v[0] != 0
        boxes = []
        for b in range(2):
            o = 1 + b * 15
            boxes.append((np.array(v[o:o + 3]), np.array(v[o + 3:o + 6]), np.array(v[o + 6:o + 15]).reshape(3, 3)))
        rows, rhs = [], []
        for c, h, R in boxes:
            r, s = halfspaces(c, h, R)
            rows += r
            rhs += s
        # Maximise t subject to n.x + t <= d for every half-space (unit normals).
        A = np.hstack([np.array(rows), np.ones((12, 1))])
        res = linprog([0, 0, 0, -1], A_ub=A, b_ub=np.array(rhs),
                      bounds=[(None, None)] * 3 + [(-1000, 1000)], method="highs")
        if res.status != 0:
            out.append("nan -1")
            continue
        t = res.x[3]
        shape = -1
        if zonly:
            shape = int(rectangle(*boxes[0]).intersects(rectangle(*boxes[1])))
        out.append(f"{t:.9g} {shape}")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
