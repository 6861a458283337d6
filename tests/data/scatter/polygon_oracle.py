#!/usr/bin/python3
"""Shapely's view of planar cases. Reads a JSON list of cases from argv[1]:
{"regions": [[shell, hole, ...], ...], "triangles": [ring, ...], "points":
[[x, y], ...]}, rings as lists of [x, y]. Writes one line per
case to argv[2]: the area of the union of the regions, the area of its
symmetric difference with the union of the triangles, the union's area and
the sum of the triangle areas; then, when the case has points, one line with
a digit per point and region: 1 where the region contains the point."""
import json
import sys

from shapely.geometry import Point, Polygon
from shapely.ops import unary_union

cases = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for case in cases:
        regions = [Polygon(r[0], r[1:]) for r in case.get("regions", [])]
        expected = unary_union(regions) if regions else Polygon()
        triangles = [Polygon(t) for t in case.get("triangles", [])]
        union = unary_union(triangles) if triangles else Polygon()
        total = sum(t.area for t in triangles)
        diff = union.symmetric_difference(expected).area
        out.write("%.17g %.17g %.17g %.17g\n" % (expected.area, diff, union.area, total))
        points = case.get("points", [])
        if points:
            flags = []
            for x, y in points:
                p = Point(x, y)
                flags.append("".join("1" if r.contains(p) else "0" for r in regions))
            out.write(" ".join(flags) + "\n")
