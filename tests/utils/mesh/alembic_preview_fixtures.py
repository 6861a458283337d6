#!/usr/bin/env python3
"""Writes the archives the preview tests read where no sample archive has
the case:
  points40000.abc  one point cloud of 40000 points, point i at (i, 0, 0)
  points500.abc    one point cloud of 500 points
  faces25000.abc   a visible fan of 25000 triangles and a hidden fan of 5000
  instanced.abc    three equal one-triangle meshes "shape" under translations
                   (5, 0, 0), (0, 7, 0) and (0, 0, 9), and a hidden mesh
Uses the archive reader's fixture writer and the mesh-file fixtures' transforms.

  alembic_preview_fixtures.py OUTDIR"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "alembic"))
sys.path.insert(0, HERE)
from abc_write import Compound, Obj, Prop, Writer  # noqa: E402
from alembic_mesh_file_fixtures import translated  # noqa: E402

MESH = "schema=AbcGeom_PolyMesh_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom"
POINTS = "schema=AbcGeom_Points_v1;schemaObjTitle=AbcGeom_Points_v1:.geom"
TRIANGLE = [0, 0, 0, 1, 0, 0, 0, 1, 0]


def cloud(n):
    return Obj("cloud", [Compound(".geom", [
        Prop("P", "array", "float32", [[c for i in range(n) for c in (float(i), 0.0, 0.0)]], extent=3,
             meta="interpretation=point"),
        Prop(".pointIds", "array", "uint64", [list(range(n))]),
    ])], meta=POINTS)


def mesh(name, points, counts, indices, props=()):
    return Obj(name, [Compound(".geom", [
        Prop("P", "array", "float32", [points], extent=3, meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [counts]),
        Prop(".faceIndices", "array", "int32", [indices]),
    ])] + list(props), meta=MESH)


def fan(name, n, props=()):
    points = [0.0, 0.0, 0.0] + [c for i in range(n + 1) for c in (float(i), 1.0, 0.0)]
    indices = [v for i in range(n) for v in (0, i + 1, i + 2)]
    return mesh(name, points, [3] * n, indices, props)


def hidden():
    return Prop("visible", "scalar", "int8", [[0]])


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    for n in (40000, 500):
        Writer().write(os.path.join(outdir, "points%d.abc" % n), Obj("ABC", children=[cloud(n)]))
    Writer().write(os.path.join(outdir, "faces25000.abc"), Obj("ABC", children=[
        fan("strip", 25000), fan("ghost", 5000, [hidden()]),
    ]))
    Writer().write(os.path.join(outdir, "instanced.abc"), Obj("ABC", children=[
        translated("a", (5, 0, 0), [mesh("shape", TRIANGLE, [3], [0, 1, 2])]),
        translated("b", (0, 7, 0), [mesh("shape", TRIANGLE, [3], [0, 1, 2])]),
        translated("c", (0, 0, 9), [mesh("shape", TRIANGLE, [3], [0, 1, 2])]),
        mesh("lonely", TRIANGLE, [3], [0, 1, 2], [hidden()]),
    ]))


if __name__ == "__main__":
    if len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        sys.exit(__doc__)
