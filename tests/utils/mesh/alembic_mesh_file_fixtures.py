#!/usr/bin/env python3
"""Writes the archives the mesh-file tests read where no sample archive has
the case:
  instances.abc   two meshes and two curves whose property digests are equal
                  (the writer's digest is that of the object's name)
  idpoints.abc    points with 10 position samples and 12 id samples
  channels.abc    meshes with two and with seven scalar parameters, and two
                  quads with string parameters, plain and indexed
  visibility.abc  meshes under a hidden and under a visible transform
  meshes.abc      a mesh of one triangle, one pentagon and faces of 2 and 1
                  vertices; meshes with velocity sources of each kind; a mesh
                  of 100 points with 99 velocities
  ids.abc         two-quad meshes with ".materialids" of the polygon count and
                  of another, "zorvObjectID" 42 and empty, and a uniform
                  "shop_materialpath" without indices
  moved.abc       two equal meshes under translations (5, 0, 0) and (0, 7, 0)
Uses the archive reader's fixture writer.

  alembic_mesh_file_fixtures.py OUTDIR

Sampling 1 is uniform from 0 s in steps of 1 s."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "alembic"))
from abc_write import Compound, Obj, Prop, Writer  # noqa: E402

XFORM = "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform"
MESH = "schema=AbcGeom_PolyMesh_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom"
CURVES = "schema=AbcGeom_Curve_v2;schemaObjTitle=AbcGeom_Curve_v2:.geom"
POINTS = "schema=AbcGeom_Points_v1;schemaObjTitle=AbcGeom_Points_v1:.geom"
TRIANGLE = [0, 0, 0, 1, 0, 0, 0, 1, 0]


def mesh(name, params=(), props=()):
    geom = [
        Prop("P", "array", "float32", [TRIANGLE], extent=3, meta="interpretation=point;geoScope=vtx"),
        Prop(".faceCounts", "array", "int32", [[3]]),
        Prop(".faceIndices", "array", "int32", [[0, 1, 2]]),
        Prop(".selfBnds", "scalar", "float64", [[0, 0, 0, 1, 1, 0]], extent=6, meta="interpretation=box"),
    ]
    if params:
        geom.append(Compound(".arbGeomParams", list(params)))
    return Obj(name, [Compound(".geom", geom)] + list(props), meta=MESH)


def quads(name, params):
    return Obj(name, [Compound(".geom", [
        Prop("P", "array", "float32", [[0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0]], extent=3,
             meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [[4, 4]]),
        Prop(".faceIndices", "array", "int32", [[0, 1, 2, 3, 1, 4, 5, 2]]),
        Compound(".arbGeomParams", params),
    ])], meta=MESH)


def indexed_strings(name, values, indices):
    return Compound(name, [
        Prop(".vals", "array", "string", [values]),
        Prop(".indices", "array", "uint32", [indices]),
    ], meta="podName=string;podExtent=1;isGeomParam=true;geoScope=uni")


def curves(name):
    return Obj(name, [Compound(".geom", [
        Prop("P", "array", "float32", [TRIANGLE], extent=3, meta="interpretation=point"),
        Prop("nVertices", "array", "int32", [[3]]),
        Prop("curveBasisAndType", "scalar", "uint8", [[0, 0, 0, 0]], extent=4),
    ])], meta=CURVES)


def group(name, children, props=()):
    return Obj(name, list(props), children=children, meta=XFORM)


def scalar(name):
    return Prop(name, "array", "float32", [[1.0, 2.0, 3.0]], meta="geoScope=vtx")


def visible(value):
    return Prop("visible", "scalar", "int8", [[value]])


def triangle_mesh(name, points, geom_extra=(), params=()):
    n = len(points) // 3
    geom = [
        Prop("P", "array", "float32", [points], extent=3, meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [[3]]),
        Prop(".faceIndices", "array", "int32", [[0, 1, 2]]),
        Prop(".selfBnds", "scalar", "float64", [[0, 0, 0, 1, 1, 0]], extent=6, meta="interpretation=box"),
    ] + list(geom_extra)
    if params:
        geom.append(Compound(".arbGeomParams", list(params)))
    assert n >= 3
    return Obj(name, [Compound(".geom", geom)], meta=MESH)


def vectors(name, value, n, meta="interpretation=vector;geoScope=vtx", extent=3):
    return Prop(name, "array", "float32", [list(value) * n], extent=extent, meta=meta)


def two_quads(name, geom_extra=(), params=()):
    geom = [
        Prop("P", "array", "float32", [[0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0]], extent=3,
             meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [[4, 4]]),
        Prop(".faceIndices", "array", "int32", [[0, 1, 2, 3, 1, 4, 5, 2]]),
    ] + list(geom_extra)
    if params:
        geom.append(Compound(".arbGeomParams", list(params)))
    return Obj(name, [Compound(".geom", geom)], meta=MESH)


def translated(name, offset, children):
    return Obj(name, [Compound(".xform", [
        Prop(".ops", "scalar", "uint8", [[0x10]], extent=1),
        Prop(".vals", "scalar", "float64", [list(offset)], extent=3),
        Prop(".inherits", "scalar", "bool", [[1]]),
        Prop("isNotConstantIdentity", "scalar", "bool", [[1]]),
    ])], children=children, meta=XFORM)


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    Writer().write(os.path.join(outdir, "instances.abc"), Obj("ABC", children=[
        group("a", [mesh("shape")]), group("b", [mesh("shape")]),
        group("c", [curves("hair")]), group("d", [curves("hair")]),
    ]))

    w = Writer([(1.0, [0.0], 12)])
    points = Obj("cloud", [Compound(".geom", [
        Prop("P", "array", "float32", [[float(i), 0, 0] for i in range(10)], extent=3, ts=1,
             meta="interpretation=point"),
        Prop(".pointIds", "array", "uint64", [[i] for i in range(12)], ts=1),
    ])], meta=POINTS)
    w.write(os.path.join(outdir, "idpoints.abc"), Obj("ABC", children=[points]))

    Writer().write(os.path.join(outdir, "channels.abc"), Obj("ABC", children=[
        mesh("two", [scalar("a"), scalar("b")]),
        mesh("seven", [scalar("s%d" % i) for i in range(7)]),
        quads("strings", [
            Prop("plainNames", "array", "string", [["x", "y", "z"]], meta="geoScope=uni"),
            indexed_strings("indexedNames", ["p", "q", "r"], [2, 0]),
            indexed_strings("oneIndex", ["p"], [0]),
        ]),
    ]))

    Writer().write(os.path.join(outdir, "visibility.abc"), Obj("ABC", children=[
        group("hidden", [mesh("deferred", props=[visible(-1)]), mesh("plain")], props=[visible(0)]),
        group("shown", [mesh("shape")], props=[visible(1)]),
    ]))

    pentagon = [0, 0, 0, 1, 0, 0, 0, 1, 0] + [2, 0, 0, 3, 0, 0, 3, 1, 0, 2.5, 2, 0, 2, 1, 0] + [4, 0, 0, 5, 0, 0] + [6, 0, 0]
    shapes = Obj("shapes", [Compound(".geom", [
        Prop("P", "array", "float32", [pentagon], extent=3, meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [[3, 5, 2, 1]]),
        Prop(".faceIndices", "array", "int32", [list(range(11))]),
    ])], meta=MESH)
    hundred = [c for i in range(100) for c in (float(i), float(i % 2), 0.0)]
    Writer().write(os.path.join(outdir, "meshes.abc"), Obj("ABC", children=[
        shapes,
        triangle_mesh("named", TRIANGLE, [vectors(".velocities", (1, 0, 0), 3)],
                      [vectors("velocity", (0, 1, 0), 3), vectors("myvel", (0, 0, 1), 3),
                       vectors("wrongKind", (0, 0, 9), 3, meta="interpretation=point;geoScope=vtx")]),
        triangle_mesh("rgba", TRIANGLE, (),
                      [vectors("velocity", (1, 2, 3, 4), 3, meta="interpretation=rgba;geoScope=vtx", extent=4)]),
        triangle_mesh("short", hundred, [vectors(".velocities", (1, 0, 0), 99)]),
    ]))

    Writer().write(os.path.join(outdir, "ids.abc"), Obj("ABC", children=[
        two_quads("matIds", [Prop(".materialids", "array", "int32", [[4, 9]])]),
        two_quads("badIds", [Prop(".materialids", "array", "int32", [[4, 9, 1]])]),
        two_quads("objId", params=[Prop("zorvObjectID", "array", "int32", [[42]])]),
        two_quads("emptyId", params=[Prop("zorvObjectID", "array", "int32", [[]])]),
        two_quads("paths", params=[Prop("shop_materialpath", "array", "string", [["a", "b"]], meta="geoScope=uni")]),
    ]))

    Writer().write(os.path.join(outdir, "moved.abc"), Obj("ABC", children=[
        translated("a", (5, 0, 0), [mesh("shape")]), translated("b", (0, 7, 0), [mesh("shape")]),
    ]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
