#!/usr/bin/env python3
"""Checks that abc_list.py lists the sample archives of tests/data/alembic as
their README describes them: trees, schemas, counts and the values it
quotes. Only then do the tests trust the lister with the fixture writer's
archives. Exits 1 and says what differs.

  check_lister.py DATA_DIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_list  # noqa: E402

XFORM, MESH, SUBD = "AbcGeom_Xform_v3:.xform", "AbcGeom_PolyMesh_v1:.geom", "AbcGeom_SubD_v1:.geom"
CURVE, POINTS, FACESET = "AbcGeom_Curve_v2:.geom", "AbcGeom_Points_v1:.geom", "AbcGeom_FaceSet_v1:.faceset"
CAMERA = "AbcGeom_Camera_v1:.geom"
CAMS = ["/front", "/persp", "/side", "/top"]


class Listing:
    def __init__(self, path):
        self.archive, self.lines = abc_list.listing(path)
        self.objects = {}
        self.props = {}
        self.samples = {}
        for line in self.lines:
            kind, rest = line[0], line[2:]
            if kind == "O":
                name, _, meta = rest.partition(" ")
                self.objects[name] = dict(p.split("=", 1) for p in meta.split(";") if "=" in p)
            elif kind == "P":
                owner, path, *info = rest.split(" ")
                self.props[(owner, path)] = info
            elif kind == "S":
                owner, path, index, dims, *values = rest.split(" ")
                values = [v for v in values if v]
                self.samples[(owner, path, int(index))] = (dims, values)

    def title(self, name):
        return self.objects.get(name, {}).get("schemaObjTitle")

    def count(self, owner, path):
        return int(self.props[(owner, path)][3][2:])

    def values(self, owner, path, index=0, kind=float):
        dims, values = self.samples[(owner, path, index)]
        return [kind(v) if kind is not str else v for v in values]

    def elements(self, owner, path, index=0):
        return int(self.samples[(owner, path, index)][0][1:-1].split(",")[0])


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def near(a, b, eps=1e-6):
    return len(a) == len(b) and all(abs(x - y) <= eps for x, y in zip(a, b))


def tree(lst, expected, file):
    """Expected: full name -> title; camera transforms each over one camera shape."""
    names = {n for n in lst.objects}
    for name, title in expected.items():
        check(lst.title(name) == title, "%s: %s is %s, not %s" % (file, name, lst.title(name), title))
    cams = [n for n in names if lst.title(n) == CAMERA]
    listed = set(expected) | set(cams)
    check(names == listed, "%s: objects %s beyond the README's" % (file, sorted(names - listed)))
    for c in cams:
        check(os.path.dirname(c) in CAMS, "%s: camera %s not under a camera transform" % (file, c))


def stats(lst, file, text):
    s = " ".join(lst.values("/", "statistics", 0, str))
    check(s.strip('"').split() == text.split(), "%s: statistics %s" % (file, s))


def main(data):
    def L(name):
        return Listing(os.path.join(data, name))

    cube = L("cube.abc")
    shape = "/group1/pCube1/pCubeShape1"
    tree(cube, {"/group1": XFORM, "/group1/pCube1": XFORM, shape: MESH}, "cube")
    check(cube.archive.meta_text.find("_ai_Application=Maya 2012 x64 AbcExport v1.0") >= 0, "cube: application")
    check(cube.archive.version == 10712, "cube: library version")
    check(cube.elements(shape, ".geom/P") == 8 and cube.elements(shape, ".geom/.faceCounts") == 6, "cube: counts")
    check(cube.values(shape, ".geom/.faceIndices")[:4] == [2, 3, 1, 0], "cube: face indices")
    check(cube.elements(shape, ".geom/N") == 24 and cube.objects[shape].get("schema") == "AbcGeom_PolyMesh_v1",
          "cube: normals")
    check(cube.values(shape, ".geom/.selfBnds") == [-1, -1, -1, 1, 1, 1], "cube: self bounds")
    check(cube.values("/", ".childBnds") == [-2, -2, -2, 2, 2, 2], "cube: child bounds")
    check(cube.values("/group1", ".xform/.vals") == [2, 0, 0, 2, 2, 2], "cube: group1 translate then scale")
    check(cube.values("/group1/pCube1", ".xform/.vals") == [-1, 0, 0], "cube: pCube1 translate")
    stats(cube, "cube", "PolyStaticNum 1 PolyStaticCVs 8 PolyStaticFaces 6 TransStaticNum 2")

    an = L("animatedCube.abc")
    s = "/pCube1/pCubeShape1"
    tree(an, {"/pCube1": XFORM, s: MESH, **{c: XFORM for c in CAMS}}, "animatedCube")
    check(an.count(s, ".geom/P") == 10 and an.props[(s, ".geom/P")][4] == "ts=1", "animatedCube: P samples")
    check(an.archive.samplings[1][0] == 1 / 24 and an.archive.samplings[1][1] == (1 / 24,), "animatedCube: sampling")
    for i, v in ((0, [0.5, 0.5, 0.5]), (1, [0.5, 0.6666667, 0.5]), (9, [0.5, 2, 0.5])):
        check(near(an.values(s, ".geom/P", i)[9:12], v), "animatedCube: vertex 3 at %d" % i)
    for i in range(10):
        check(near(an.values("/pCube1", ".xform/.vals", i)[:3], [i / 9, 0, 0]), "animatedCube: translation %d" % i)
    check(sum(an.elements(s, ".geom/P", i) for i in range(10)) == 80, "animatedCube: 80 points")
    check(an.values("/", ".childBnds", 0) == [-0.5, -0.5, -0.5, 0.5, 0.5, 0.5], "animatedCube: bounds 0")
    check(near(an.values("/", ".childBnds", 9), [0.5, -0.5, -0.5, 1.5, 2, 0.5]), "animatedCube: bounds 9")
    stats(an, "animatedCube", "PolyAnimNum 1 PolyAnimCVs 80 PolyAnimFaces 6 TransStaticNum 4 TransAnimNum 1 "
                              "CameraStaticNum 4")

    rot = L("rotatingCube.abc")
    tree(rot, {"/pCube1": XFORM, "/pCube1/pCubeShape1": MESH}, "rotatingCube")
    check(rot.count("/pCube1", ".xform/.vals") == 24, "rotatingCube: 24 samples")
    check(89.99999999999999 in rot.values("/pCube1", ".xform/.vals", 1), "rotatingCube: angle at sample 1")
    check(rot.props[("/pCube1/pCubeShape1", ".geom/P")][3:] == ["n=1", "ts=1"], "rotatingCube: shape on sampling 1")

    vel = L("velocityCube.abc")
    o = "/group1/pCube1/object"
    tree(vel, {"/group1": XFORM, "/group1/pCube1": XFORM, o: MESH}, "velocityCube")
    check(vel.values(o, ".geom/.velocities") == [1, 0, 0] * 8, "velocityCube: velocities")
    check(vel.archive.samplings[1] == (abc_list.ACYCLIC, (0.0416666679084301,)), "velocityCube: acyclic time")
    check(vel.values("/", ".childBnds") == [-2, -2, -2, 2, 2, 2], "velocityCube: child bounds")

    col = L("coloredMesh.abc")
    s = "/pPlane1/pPlaneShape1"
    tree(col, {"/pPlane1": XFORM, s: SUBD, **{c: XFORM for c in CAMS}}, "coloredMesh")
    check(col.values(s, ".geom/.faceIndices") == [2, 3, 1, 0], "coloredMesh: face indices")
    check(col.values(s, ".geom/.scheme", 0, str) == ['"catmull-clark"'], "coloredMesh: scheme")
    check(col.values(s, ".geom/uv/.vals") == [0, 0, 1, 0, 0, 1, 1, 1], "coloredMesh: uv values")
    check(col.values(s, ".geom/uv/.indices") == [2, 3, 1, 0], "coloredMesh: uv indices")
    check(col.values(s, ".geom/.arbGeomParams/colorSet1/.vals") == [1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1],
          "coloredMesh: colorSet1")
    check(col.values(s, ".geom/.arbGeomParams/ABC_int") == [10], "coloredMesh: ABC_int")
    check(col.count("/pPlane1", ".xform/.inherits") == 0, "coloredMesh: inherits without samples")

    sph = L("sphereWithShadingGroups.abc")
    s = "/pSphere1/pSphereShape1"
    tree(sph, {"/pSphere1": XFORM, s: MESH, s + "/blinn2SG": FACESET, s + "/blinn1SG": FACESET}, "sphere")
    order = [n for n in sph.objects if n.startswith(s + "/")]
    check(order == [s + "/blinn2SG", s + "/blinn1SG"], "sphere: face-set child order")
    check(sph.elements(s, ".geom/P") == 382 and sph.elements(s, ".geom/.faceCounts") == 400, "sphere: counts")
    counts = sph.values(s, ".geom/.faceCounts", 0, int)
    check(counts.count(4) == 360 and counts.count(3) == 40, "sphere: quads and triangles")
    for fs in ("blinn1SG", "blinn2SG"):
        check(sph.elements(s + "/" + fs, ".faceset/.faces") == 200, "sphere: %s faces" % fs)
    stats(sph, "sphere", "PolyStaticNum 1 PolyStaticCVs 382 PolyStaticFaces 400 TransStaticNum 1")

    sub = L("subdPlane.abc")
    s = "/pPlane1/pPlaneShape1"
    tree(sub, {"/pPlane1": XFORM, s: SUBD, **{c: XFORM for c in CAMS}}, "subdPlane")
    check(sub.elements(s, ".geom/P") == 4 and sub.elements(s, ".geom/.faceCounts") == 1, "subdPlane: counts")
    check(not any(k[0] == s and k[1].startswith(".geom/uv") for k in sub.props), "subdPlane: no uv")

    cr = L("creases.abc")
    s = "/CUBE/C_cube_REN/C_cube_RENShape"
    tree(cr, {"/CUBE": XFORM, "/CUBE/C_cube_REN": XFORM, s: SUBD}, "creases")
    check(cr.values(s, ".geom/.creaseIndices") == [4, 5, 3, 5, 5, 7], "creases: indices")
    check(cr.values(s, ".geom/.creaseLengths") == [2, 2, 2], "creases: lengths")
    check(near(cr.values(s, ".geom/.creaseSharpnesses"), [1.29] * 3), "creases: sharpnesses")
    check(cr.elements(s, ".geom/uv/.vals") == 14 and cr.elements(s, ".geom/uv/.indices") == 24, "creases: uv")

    cu = L("curves.abc")
    tree(cu, {n: t for c in ("nurbsCircle", "curve", "linearLine")
              for n, t in (("/" + c, XFORM), ("/%s/object" % c, CURVE))}, "curves")
    for c, n in (("nurbsCircle", 11), ("curve", 4), ("linearLine", 2)):
        o = "/%s/object" % c
        check(cu.values(o, ".geom/nVertices") == [n], "curves: %s strand" % c)
        check(cu.values(o, ".geom/.velocities") == [1, 0, 0] * n, "curves: %s velocities" % c)
    check(cu.values("/linearLine/object", ".geom/P") == [2, 0, 1, 2, 0, -1], "curves: linear points")
    check(cu.values("/linearLine/object", ".geom/.selfBnds") == [2, 0, -1, 2, 0, 1], "curves: linear bounds")

    wt = L("widthTest.abc")
    tree(wt, {"/cubic": XFORM, "/cubic/curve": CURVE, "/linear": XFORM, "/linear/curve": CURVE,
              "/points": XFORM, "/points/fromTheCurve": POINTS}, "widthTest")
    widths = [0.2, 0.15, 0.1, 0.05]
    for c in ("/cubic/curve", "/linear/curve"):
        check(near(wt.values(c, ".geom/width"), widths), "widthTest: %s widths" % c)
        check(wt.values(c, ".geom/P") == [0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1], "widthTest: %s points" % c)
    check(near(wt.values("/points/fromTheCurve", ".geom/.widths"), widths), "widthTest: point widths")
    check(wt.values("/points/fromTheCurve", ".geom/.pointIds") == [8, 9, 10, 11], "widthTest: ids")
    for o in wt.objects:
        check(wt.values(o, "visible") == [-1], "widthTest: %s visible" % o)

    pts = L("points.abc")
    s = "/particle1/particleShape1"
    tree(pts, {"/emitter1": XFORM, "/particle1": XFORM, s: POINTS}, "points")
    check(pts.archive.samplings[1] == (1 / 30, (1 / 30,)), "points: sampling")
    for k in range(10):
        check(pts.elements(s, ".geom/P", k) == k, "points: %d points at %d" % (k, k))
        check(pts.values(s, ".geom/.pointIds", k) == list(range(k)), "points: ids at %d" % k)
    check(not any(k[0] == "/particle1" for k in pts.props if k[1] != ".xform"), "points: empty xform")
    stats(pts, "points", "PointAnimNum 1 PointAnimCVs 45 TransStaticNum 2")

    vp = L("varyingPoints.abc")
    tree(vp, {"/points": XFORM, "/points/object": POINTS}, "varyingPoints")
    check(vp.values("/points/object", ".geom/P") == [i for i in range(10) for _ in range(3)], "varyingPoints: P")
    check(vp.values("/points/object", ".geom/.pointIds") == list(range(10)), "varyingPoints: ids")
    check(vp.values("/points/object", ".geom/.arbGeomParams/test") == list(range(10)), "varyingPoints: test")

    bo = L("bool.abc")
    s = "/pPlane1/pPlaneShape1"
    tree(bo, {"/pPlane1": XFORM, s: MESH}, "bool")
    check(bo.elements(s, ".geom/P") == 121 and bo.elements(s, ".geom/.faceCounts") == 100, "bool: counts")
    for b in ("abc_testBoolTrue", "abc_testBoolFalse"):
        check(bo.props[(s, ".geom/.arbGeomParams/" + b)][1] == "bool", "bool: %s" % b)
    stats(bo, "bool", "PolyStaticNum 1 PolyStaticCVs 121 PolyStaticFaces 100 TransStaticNum 1")

    nt = L("noTopLevelStoredBounds.abc")
    s = "/MansionTuscan/group1"
    tree(nt, {"/MansionTuscan": XFORM, s: MESH}, "noTopLevelStoredBounds")
    check(nt.elements(s, ".geom/P") == 42 and nt.elements(s, ".geom/.faceCounts") == 80, "noTop: counts")
    check(nt.values(s, ".geom/.arbGeomParams/name", 0, str) == ['""'] * 80, "noTop: 80 empty names")
    check(("/", ".childBnds") not in nt.props, "noTop: no top-level bounds")

    for f in failures:
        print("differs from the README:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
