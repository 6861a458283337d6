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
from scipy.sparse import coo_matrix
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


def slacks(pairs):
    """The largest slack of each pair of boxes; NaN for all when the program fails."""
    # Pair i has the variables x, y, z, t at 4i..4i+3 and the rows 12i..12i+11:
    # n.x + t <= d for every half-space (unit normals).
    rows, cols, vals, rhs = [], [], [], []
    for i, boxes in enumerate(pairs):
        normals = []
        for c, h, R in boxes:
            r, s = halfspaces(c, h, R)
            normals += r
            rhs += s
        for k, a in enumerate(normals):
            rows += [12 * i + k] * 4
            cols += [4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3]
            vals += [a[0], a[1], a[2], 1.0]
    n = len(pairs)
    A = coo_matrix((vals, (rows, cols)), shape=(12 * n, 4 * n)).tocsc()
    bounds = [(None, None)] * 3 + [(-1000, 1000)]
    res = linprog(np.tile([0.0, 0.0, 0.0, -1.0], n), A_ub=A, b_ub=np.array(rhs), bounds=bounds * n, method="highs")
    if res.status != 0:
        return [float("nan")] * n
    return list(res.x[3::4])


def main():
    pairs = []
    for line in open(sys.argv[1]):
        v = [float(x) for x in line.split()]
        boxes = []
        for b in range(2):
            o = 1 + b * 15
            boxes.append((np.array(v[o:o + 3]), np.array(v[o + 3:o + 6]), np.array(v[o + 6:o + 15]).reshape(3, 3)))
        pairs.append((v[0] != 0, boxes))
    # The pairs share no variable, so a program that maximises the sum of
    # their slacks maximises each; a few hundred pairs a call keep each
    # program small.
    slack = []
    for first in range(0, len(pairs), 200):
        slack += slacks([boxes for _, boxes in pairs[first:first + 200]])
    out = []
    for i, (zonly, boxes) in enumerate(pairs):
        t = slack[i]
        if np.isnan(t):
            out.append("nan -1")
            continue
        shape = -1
        if zonly:
            shape = int(rectangle(*boxes[0]).intersects(rectangle(*boxes[1])))
        out.append(f"{t:.9g} {shape}")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
