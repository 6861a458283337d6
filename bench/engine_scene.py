#!/usr/bin/env python3
"""The engine benchmark scene: the 2CylinderEngine model of assimp-testmodels
flattened into one mesh, diffuse 0.5 under a uniform environment of 1, seen
from the camera the file defines, 640 x 480, 2 diffuse bounces.

  bench/engine_scene.py OUTPUT.zvscene

Both the headless-job benchmark and the peer comparison take the geometry
and the camera from here (the peer's script imports this module inside the
other renderer's Python), so the two render the same triangles from the
same point of view. Only the standard library is used."""
import json
import math
import os
import struct
import sys

MODEL = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"
WIDTH, HEIGHT = 640, 480
ALBEDO = 0.5
ENVIRONMENT = 1.0
DIFFUSE_BOUNCES = 2
SCALE = 0.01  # model units to scene units, so the engine is a few units across

_COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}
_FORMATS = {5120: "b", 5121: "B", 5122: "h", 5123: "H", 5125: "I", 5126: "f"}


def _mat_mul(a, b):
    # 4 x 4 matrices as lists of rows.
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def _node_matrix(node):
    if "matrix" in node:
        m = node["matrix"]  # column-major
        return [[m[c * 4 + r] for c in range(4)] for r in range(4)]
    t = node.get("translation", [0, 0, 0])
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    s = node.get("scale", [1, 1, 1])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [[r[i][0] * s[0], r[i][1] * s[1], r[i][2] * s[2], t[i]] for i in range(3)] + [[0, 0, 0, 1]]


# The file is Y up; the scene is Z up: (x, y, z) -> (x, -z, y), scaled.
_Z_UP = [[SCALE, 0, 0, 0], [0, 0, -SCALE, 0], [0, SCALE, 0, 0], [0, 0, 0, 1]]


class _Gltf:
    def __init__(self, path):
        data = open(path, "rb").read()
        magic, _, _ = struct.unpack_from("<III", data, 0)
        if magic != 0x46546C67:
            raise ValueError(path + " is not a binary glTF file")
        at, self.json, self.bin = 12, None, b""
        while at < len(data):
            length, kind = struct.unpack_from("<II", data, at)
            chunk = data[at + 8:at + 8 + length]
            if kind == 0x4E4F534A:
                self.json = json.loads(chunk)
            elif kind == 0x004E4942:
                self.bin = chunk
            at += 8 + length

    def accessor(self, index):
        a = self.json["accessors"][index]
        view = self.json["bufferViews"][a["bufferView"]]
        n = _COMPONENTS[a["type"]]
        fmt = _FORMATS[a["componentType"]]
        size = struct.calcsize(fmt)
        stride = view.get("byteStride", n * size)
        base = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        out = []
        for i in range(a["count"]):
            v = struct.unpack_from("<%d%s" % (n, fmt), self.bin, base + i * stride)
            out.append(v if n > 1 else v[0])
        return out


def _walk(gltf, index, parent, visit):
    node = gltf.json["nodes"][index]
    world = _mat_mul(parent, _node_matrix(node))
    visit(node, world)
    for child in node.get("children", []):
        _walk(gltf, child, world, visit)


def _roots(gltf):
    return gltf.json["scenes"][gltf.json.get("scene", 0)]["nodes"]


def load_mesh(path=MODEL):
    """(positions, normals, triangles): flat lists of xyz per vertex and
    three vertex indices per triangle, in scene space."""
    gltf = _Gltf(path)
    positions, normals, triangles = [], [], []

    def visit(node, world):
        if "mesh" not in node:
            return
        m = [row[:3] for row in world[:3]]
        # Normals by the inverse transpose (cofactors; the scale drops out on normalising).
        cof = [[m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
                m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3] for j in range(3)] for i in range(3)]
        det = sum(m[0][j] * cof[0][j] for j in range(3))
        for prim in gltf.json["meshes"][node["mesh"]]["primitives"]:
            if prim.get("mode", 4) != 4:
                continue
            base = len(positions) // 3
            for p in gltf.accessor(prim["attributes"]["POSITION"]):
                positions.extend(sum(world[i][k] * p[k] for k in range(3)) + world[i][3] for i in range(3))
            if "NORMAL" in prim["attributes"]:
                for n in gltf.accessor(prim["attributes"]["NORMAL"]):
                    v = [sum(cof[i][k] * n[k] for k in range(3)) for i in range(3)]
                    length = math.sqrt(sum(c * c for c in v)) or 1.0
                    normals.extend(c / length for c in v)
            else:
                normals.extend([0.0, 0.0, 1.0] * (len(positions) // 3 - base))
            indices = gltf.accessor(prim["indices"])
            flip = det < 0  # a mirroring transform turns the winding round
            for t in range(0, len(indices) - 2, 3):
                a, b, c = indices[t:t + 3]
                triangles.extend([base + a, base + c, base + b] if flip else [base + a, base + b, base + c])

    for root in _roots(gltf):
        _walk(gltf, root, _Z_UP, visit)
    return positions, normals, triangles


def camera(path=MODEL):
    """The file's camera in scene space: (right, up, back, position, hfov),
    the axes unit vectors, the horizontal field of view in radians for the
    scene's 4 : 3 image."""
    gltf = _Gltf(path)
    found = []

    def visit(node, world):
        if "camera" in node and not found:
            found.append((world, gltf.json["cameras"][node["camera"]]))

    for root in _roots(gltf):
        _walk(gltf, root, _Z_UP, visit)
    world, cam = found[0]

    def axis(j):
        v = [world[i][j] for i in range(3)]
        length = math.sqrt(sum(c * c for c in v))
        return [c / length for c in v]

    yfov = cam["perspective"]["yfov"]
    hfov = 2.0 * math.atan(math.tan(0.5 * yfov) * WIDTH / HEIGHT)
    return axis(0), axis(1), axis(2), [world[i][3] for i in range(3)], hfov


def _num(v):
    return "%.9g" % v


def write_zvscene(out_path, model=MODEL):
    positions, normals, triangles = load_mesh(model)
    right, up, back, position, hfov = camera(model)
    matrix = " ".join(_num(c) for c in right + up + back)
    with open(out_path, "w") as f:
        f.write("# The 2CylinderEngine model, diffuse %g under an environment of %g. "
                "Written by bench/engine_scene.py.\n\n" % (ALBEDO, ENVIRONMENT))
        f.write('SettingsUnitsInfo "units" { meters_scale = float 1; scene_upDir = vector(0 0 1); }\n')
        f.write('SettingsOutput "output" { img_width = int %d; img_height = int %d; }\n' % (WIDTH, HEIGHT))
        f.write('SettingsEnvironment "env" { bg_color = color(%g %g %g); gi_color = color(%g %g %g); }\n'
                % ((ENVIRONMENT,) * 6))
        f.write('RenderView "view" { transform = transform(%s ; %s); fov = float %s; }\n'
                % (matrix, " ".join(_num(c) for c in position), _num(hfov)))
        f.write('BRDFDiffuse "brdf" { color = color(%g %g %g); }\n' % ((ALBEDO,) * 3))
        f.write('MtlSingleBRDF "mtl" { brdf = ref "brdf"; }\n')
        f.write('GeomStaticMesh "engine" {\n  vertices = vectors [ ')
        f.write(" ".join(_num(v) for v in positions))
        f.write(' ];\n  normals = vectors [ ')
        f.write(" ".join(_num(v) for v in normals))
        faces = " ".join(str(i) for i in triangles)
        f.write(' ];\n  faces = ints [ %s ];\n  faceNormals = ints [ %s ];\n}\n' % (faces, faces))
        f.write('Node "node" { geometry = ref "engine"; material = ref "mtl"; '
                'transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n')
    return len(triangles) // 3


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    n = write_zvscene(sys.argv[1])
    print("%s: %d triangles" % (sys.argv[1], n))
