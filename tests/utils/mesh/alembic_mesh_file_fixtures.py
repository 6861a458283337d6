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
  build.abc       two-quad meshes whose UV sets are indexed each way, meshes
                  that fail or are cut short, and a mesh whose topology
                  changes between its two samples
  attributes.abc  meshes with "zorvUser…" attributes; attributes.txt holds
                  each mesh's name, a tab and the text it must give
Uses the archive reader's fixture writer.

  alembic_mesh_file_fixtures.py OUTDIR
  alembic_mesh_file_fixtures.py --bench OUTDIR
                  quads.abc: one mesh of 1 million quads (1001 x 1001 points)
                  with face-varying normals and one indexed UV set "st"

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
MOVED_TRIANGLE = [0, 0, 1, 1, 0, 1, 0, 1, 1]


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


QUAD_POINTS = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0]
FACEVARYING = "interpretation=vector;geoScope=fvr"


def uvs(name, values, meta=FACEVARYING, pod="float32"):
    return Prop(name, "array", pod, [[c for i in range(values) for c in (i * 0.5, i * 0.25)]], extent=2, meta=meta)


def indexed_uvs(name, values, indices, pod="float32"):
    return Compound(name, [
        Prop(".vals", "array", pod, [[c for i in range(values) for c in (i * 0.5, i * 0.25)]], extent=2,
             meta="interpretation=vector"),
        Prop(".indices", "array", "uint32", [indices]),
    ], meta="podName=%s_t;podExtent=2;interpretation=vector;isGeomParam=true;geoScope=fvr" % pod)


def plain_mesh(name, points, counts, indices, geom_extra=(), params=(), ts=0):
    geom = [
        Prop("P", "array", "float32", points if ts else [points], extent=3, ts=ts, meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", counts if ts else [counts], ts=ts),
        Prop(".faceIndices", "array", "int32", indices if ts else [indices], ts=ts),
    ] + list(geom_extra)
    if params:
        geom.append(Compound(".arbGeomParams", list(params)))
    return Obj(name, [Compound(".geom", geom)], meta=MESH)


def attribute_meshes():
    """(mesh, expected text) pairs; the numbers are written as Python's '%g' writes them."""
    import random
    import struct
    rows = []

    def row(name, params, expected, animated=False):
        points = [TRIANGLE, MOVED_TRIANGLE] if animated else TRIANGLE
        rows.append((plain_mesh(name, points, [[3]] if animated else [3], [[0, 1, 2]] if animated else [0, 1, 2],
                                params=params, ts=1 if animated else 0), expected))

    def scalar_prop(name, pod, value, extent=1, meta=""):
        return Prop(name, "scalar", pod, [[value] * extent], extent=extent, meta=meta)

    def strings(name, values, meta=""):
        return Prop(name, "array", "string", [values], meta=meta)

    row("gainLabel", [scalar_prop("zorvUserScalar_gain", "float32", 2.5), strings("zorvUserString_label", ["hero"])],
        "gain=2.5;label=hero;")
    row("ready", [strings("zorvUserAttributes", ["a=1;b=2"])], "a=1;b=2;")
    row("closed", [strings("zorvUserAttributes", ["a=1;"])], "a=1;")
    row("empty", [strings("zorvUserAttributes", [""])], "")
    row("numbers", [scalar_prop("zorvUserScalar_i", "int32", 1234567), scalar_prop("zorvUserScalar_l", "int64", 16777217),
                    scalar_prop("zorvUserScalar_d", "float64", 0.1), scalar_prop("zorvUserScalar_f", "float32", 100.0)],
        "i=1.23457e+06;l=1.67772e+07;d=0.1;f=100;")
    rng = random.Random(218)
    params, expected = [], ""
    for i in range(12):
        v = rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-12, 0)
        params.append(scalar_prop("zorvUserScalar_r%d" % i, "float64" if i % 2 else "float32", v))
        expected += "r%d=%s;" % (i, "%g" % struct.unpack("<f", struct.pack("<f", v))[0])
    row("random", params, expected)
    tint = Compound("zorvUserColor_tint", [
        Prop(".vals", "array", "float32", [[0.5, 0.25, 1.0, 9.0, 9.0, 9.0]], extent=3, meta="interpretation=rgb"),
        Prop(".indices", "array", "uint32", [[1, 0, 1]]),
    ], meta="podName=float32_t;podExtent=3;interpretation=rgb;isGeomParam=true;geoScope=vtx")
    row("tint", [tint], "tint=0.5,0.25,1;")
    row("names", [scalar_prop("zorvUserScalar_my_gain", "float32", 1), scalar_prop("zorvUserScalarX_gain", "float32", 2),
                  scalar_prop("zorvUserScalar_", "float32", 3), scalar_prop("zorvUser_gain", "float32", 4),
                  scalar_prop("zorvUserScalar", "float32", 5), scalar_prop("zorvuserScalar_gain", "float32", 6),
                  scalar_prop("zorvUserInt_gain", "float32", 7), scalar_prop("zorvUserScalar_flag", "bool", 1),
                  scalar_prop("zorvUserScalar_half", "float16", 1.5),
                  scalar_prop("zorvUserScalar_triple", "float32", 1.0, extent=3),
                  Prop("zorvUserColor_grey", "array", "float32", [[1, 1, 1]], extent=3, meta="interpretation=vector"),
                  scalar_prop("zorvUserString_one", "string", "x")],
        "my_gain=1;gain=2;=3;")
    row("order", [scalar_prop("zorvUserScalar_a", "float32", 1),
                  Prop("zorvUserColor_a", "array", "float32", [[0.5, 0.5, 0.5]], extent=3, meta="interpretation=rgb"),
                  strings("zorvUserString_s", ["x;y=z"])],
        "a=1;a=0.5,0.5,0.5;s=x;y=z;")
    row("zeros", [scalar_prop("zorvUserScalar_gain", "float32", 0.0),
                  Prop("zorvUserScalar_array", "array", "float32", [[0.0]])],
        "gain=0;array=0;")
    rows.append((plain_mesh("blended", [TRIANGLE, MOVED_TRIANGLE], [[3]], [[0, 1, 2]], ts=1, params=[
        Prop("zorvUserScalar_f", "scalar", "float32", [[1.0], [3.0]], ts=1),
        Prop("zorvUserScalar_i", "scalar", "int32", [[1], [3]], ts=1),
        Prop("zorvUserScalar_falls", "scalar", "float32", [[4.0], [0.0]], ts=1),
        Prop("zorvUserScalar_arrayFalls", "array", "float32", [[4.0], [0.0]], ts=1)]), None))
    return rows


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


    w = Writer([(1.0, [0.0], 2)])
    w.write(os.path.join(outdir, "build.abc"), Obj("ABC", children=[
        two_quads("plain"),
        two_quads("indexed", params=[indexed_uvs("st", 3, [0, 1, 2, 0, 2, 1, 0, 2])]),
        two_quads("perVertex", params=[uvs("st", 6)]),
        two_quads("perCorner", params=[uvs("st", 8)]),
        two_quads("perFace", params=[uvs("st", 2, meta="interpretation=vector;geoScope=uni")]),
        two_quads("faceVaryingSix", params=[uvs("st", 6)]),
        two_quads("fiveValues", params=[uvs("st", 5)]),
        two_quads("pastTheValues", params=[indexed_uvs("st", 4, [0, 1, 2, 3, 1, 4, 0, 2])]),
        two_quads("schemaUV", [uvs("uv", 6)], params=[uvs("uv", 8)]),
        two_quads("doubles", params=[uvs("wide", 8, pod="float64")]),
        two_quads("third", params=[uvs("third", 8)]),
        plain_mesh("badIndex", TRIANGLE, [3], [0, 1, 3]),
        plain_mesh("noFaces", TRIANGLE, [], [0, 1, 2]),
        plain_mesh("shortIndices", QUAD_POINTS, [4, 4], [0, 1, 2, 3, 1, 4]),
        plain_mesh("twoVertexFace", QUAD_POINTS, [3, 2, 3], [0, 1, 2, 3, 4, 2, 4, 5]),
        plain_mesh("changing", [TRIANGLE, QUAD_POINTS], [[3], [4, 4]], [[0, 1, 2], [0, 1, 2, 3, 1, 4, 5, 2]],
                   [Prop(".velocities", "array", "float32", [[1, 0, 0] * 3, [1, 0, 0] * 6], extent=3, ts=1,
                         meta="interpretation=vector")], ts=1),
    ]))
    rows = attribute_meshes()
    w = Writer([(1.0, [0.0], 2)])
    w.write(os.path.join(outdir, "attributes.abc"), Obj("ABC", children=[m for m, _ in rows]))
    with open(os.path.join(outdir, "attributes.txt"), "w") as out:
        for m, text in rows:
            if text is not None:
                out.write("%s\t%s\n" % (m.name, text))


def bench(outdir):
    from array import array
    os.makedirs(outdir, exist_ok=True)
    side = 1001
    quads = side - 1
    points = array("f")
    for y in range(side):
        points.extend(array("f", [v for x in range(side) for v in (x, y, 0.0)]))
    counts = array("i", [4]) * (quads * quads)
    indices = array("i")
    uv_indices = array("I")
    for y in range(quads):
        row = y * side
        for x in range(quads):
            v = row + x
            indices.extend((v, v + 1, v + side + 1, v + side))
            uv_indices.extend((v, v + 1, v + side + 1, v + side))
    normals = array("f", [0.0, 0.0, -1.0]) * len(indices)
    uv = array("f")
    for y in range(side):
        uv.extend(array("f", [v for x in range(side) for v in (x / quads, y / quads)]))
    geom = Compound(".geom", [
        Prop("P", "array", "float32", [points], extent=3, meta="interpretation=point"),
        Prop(".faceCounts", "array", "int32", [counts]),
        Prop(".faceIndices", "array", "int32", [indices]),
        Prop("N", "array", "float32", [normals], extent=3, meta="interpretation=normal;geoScope=fvr"),
        Compound(".arbGeomParams", [Compound("st", [
            Prop(".vals", "array", "float32", [uv], extent=2, meta="interpretation=vector"),
            Prop(".indices", "array", "uint32", [uv_indices]),
        ], meta="podName=float32_t;podExtent=2;interpretation=vector;isGeomParam=true;geoScope=fvr")]),
    ])
    Writer().write(os.path.join(outdir, "quads.abc"), Obj("ABC", children=[Obj("quads", [geom], meta=MESH)]))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench(sys.argv[2])
    elif len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        sys.exit(__doc__)
