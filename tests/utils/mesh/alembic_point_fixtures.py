#!/usr/bin/env python3
"""Writes the archives the hair and particle tests read where no sample
archive has the case:
  hair.abc       curves with ".radius", "pscale", uniform and mismatched
                 widths, strand counts summing short of and past the points,
                 a NaN velocity and a NaN point, a topology that changes
                 between its two samples, per-point and per-strand uv sets
                 with an indexed "shop_materialpath", and self bounds that
                 grow to (0, 0, 0)-(10, 2, 4)
  particles.abc  points with "pscale", one sample with velocities, ids above
                 2^32, a NaN velocity, a NaN point, two samples without velocities,
                 normals, two points objects of equal digests, and
                 orientations turning 90 degrees about z per sample
Uses the archive reader's fixture writer.

  alembic_point_fixtures.py OUTDIR

Sampling 1 is uniform from 0 s in steps of 1 s; in particles.abc sampling 2
steps by 0.5 s."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "alembic"))
from abc_write import Compound, Obj, Prop, Writer  # noqa: E402

XFORM = "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform"
CURVES = "schema=AbcGeom_Curve_v2;schemaObjTitle=AbcGeom_Curve_v2:.geom"
POINTS = "schema=AbcGeom_Points_v1;schemaObjTitle=AbcGeom_Points_v1:.geom"
NAN = float("nan")
LINE = [0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0]


def flat(points):
    return [c for p in points for c in p]


def curves(name, points, counts, geom=(), params=(), ts=0, bounds=None):
    """`points` and `counts` are one sample each, or lists of samples with `ts`."""
    props = [
        Prop("P", "array", "float32", points if ts else [points], extent=3, ts=ts, meta="interpretation=point"),
        Prop("nVertices", "array", "int32", counts if ts else [counts], ts=ts),
        Prop("curveBasisAndType", "scalar", "uint8", [[0, 1, 0, 0]], extent=4),
    ] + list(geom)
    if bounds:
        props.append(Prop(".selfBnds", "scalar", "float64", [bounds], extent=6, meta="interpretation=box"))
    if params:
        props.append(Compound(".arbGeomParams", list(params)))
    return Obj(name, [Compound(".geom", props)], meta=CURVES)


def points(name, positions, ids, geom=(), params=(), ts=0, ids_ts=None):
    props = [
        Prop("P", "array", "float32", positions if ts else [positions], extent=3, ts=ts, meta="interpretation=point"),
        Prop(".pointIds", "array", "uint64", ids if ts else [ids], ts=ts if ids_ts is None else ids_ts),
    ] + list(geom)
    if params:
        props.append(Compound(".arbGeomParams", list(params)))
    return Obj(name, [Compound(".geom", props)], meta=POINTS)


def floats(name, values, scope="vtx", extent=1, meta=""):
    text = "geoScope=" + scope + (";" + meta if meta else "")
    return Prop(name, "array", "float32", [values], extent=extent, meta=text)


def velocities(values, ts=0):
    return Prop(".velocities", "array", "float32", values if ts else [values], extent=3, ts=ts,
                meta="interpretation=vector")


def quats(name, samples, ts, interpretation="quat"):
    meta = ("interpretation=%s;" % interpretation if interpretation else "") + "geoScope=vtx"
    return Prop(name, "array", "float32", samples, extent=4, ts=ts, meta=meta)


def hair(outdir):
    Writer([(1.0, [0.0], 2)]).write(os.path.join(outdir, "hair.abc"), Obj("ABC", children=[
        curves("radius", LINE[:12], [4], params=[floats(".radius", [0.5, 0.25, 0.125, 1.0])]),
        curves("pscale", LINE[:12], [4], params=[floats("pscale", [0.5, 0.25, 0.125, 1.0])]),
        curves("uniformWidths", LINE, [2, 3], [floats("width", [0.4, 0.8], scope="uni")]),
        curves("mismatchedWidths", LINE, [2, 3], [floats("width", [1.0, 2.0, 3.0])]),
        curves("shortCounts", LINE, [2, 2]),
        curves("longCounts", LINE, [3, 3]),
        curves("nanVelocity", [0, 0, 0, 1, 0, 0, NAN, 5, 5, 2, 0, 0], [4],
               [velocities([1, 0, 0, NAN, 0, 0, 0, 0, 0, 0, 0, 0])]),
        curves("heterogeneous", [LINE[:9], LINE[:12]], [[3], [4]], [velocities([[1, 0, 0] * 3, [1, 0, 0] * 4], ts=1)],
               ts=1),
        curves("shaded", LINE, [2, 3], params=[
            floats("st", [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5], extent=2, meta="interpretation=vector"),
            floats("tt", [0.25, 0.5, 0.75, 1.0], scope="uni", extent=2, meta="interpretation=vector"),
            Compound("shop_materialpath", [
                Prop(".vals", "array", "string", [["a", "b"]]),
                Prop(".indices", "array", "uint32", [[1, 0]]),
            ], meta="podName=string;podExtent=1;isGeomParam=true;geoScope=uni"),
        ]),
        curves("box", [1, 1, 1, 9, 1, 3], [2], bounds=[1, 1, 1, 9, 1, 3]),
    ]))


def turning(step_degrees, count, w_last=False):
    """One particle turning `step_degrees` about z per sample: (w, x, y, z), or (x, y, z, w)."""
    out = []
    for i in range(count):
        half = math.radians(step_degrees * i) / 2
        q = [math.cos(half), 0.0, 0.0, math.sin(half)]
        out.append(q[1:] + q[:1] if w_last else q)
    return out


def particles(outdir):
    moving = [[0, 0, 0], [1, 0, 0], [2, 0, 0]]
    w = Writer([(1.0, [0.0], 2), (0.5, [0.0], 3)])
    w.write(os.path.join(outdir, "particles.abc"), Obj("ABC", children=[
        points("pscale", [0, 0, 0, 1, 0, 0, 2, 0, 0], [0, 1, 2], params=[floats("pscale", [0.5, 1.0, 2.0])]),
        points("singleWithVelocities", [0, 0, 0, 1, 0, 0], [0, 1], [velocities([1, 0, 0, 1, 0, 0])]),
        points("bigIds", [0, 0, 0, 1, 0, 0, 2, 0, 0], [2 ** 32 + 5, 2 ** 33 + 7, 3]),
        points("nanVelocity", [0, 0, 0, 1, 0, 0], [0, 1], [velocities([NAN, 0, 0, 1, 0, 0])]),
        points("nanPoint", [0, 0, 0, NAN, 0, 0], [0, 1]),
        points("twoSamples", [[0, 0, 0, 1, 0, 0], [5, 0, 0, 6, 0, 0]], [[0, 1]], ts=1),
        points("withNormals", [0, 0, 0, 1, 0, 0, 2, 0, 0], [0, 1, 2],
               params=[floats("N", [0, 0, 1, 0, 1, 0], extent=3, meta="interpretation=normal")]),
        Obj("a", children=[points("cloud", [0, 0, 0, 1, 0, 0], [0, 1])], meta=XFORM),
        Obj("b", children=[points("cloud", [0, 0, 0, 1, 0, 0], [0, 1])], meta=XFORM),
        points("spinning", moving, [[7]], ts=2, ids_ts=2, params=[
            quats(".orientation", turning(90, 3), 2), quats(".angularvelocity", [[1, 0, 0, 0]], 2)]),
        points("orientSpinning", moving, [[7]], ts=2, ids_ts=2, params=[
            quats("orient", turning(90, 3, w_last=True), 2), quats(".spin", [[1, 0, 0, 0]], 2)]),
        points("notQuat", moving, [[7]], ts=2, ids_ts=2, params=[
            quats(".orientation", turning(90, 3), 2, interpretation=""),
            quats(".angularvelocity", [[0.5, 0.5, 0.5, 0.5]], 2)]),
    ]))


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    hair(outdir)
    particles(outdir)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
