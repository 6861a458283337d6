#!/usr/bin/env python3
"""Writes the sample room: room.zvscene (settings, camera, lights, nodes) and
the two files it includes, room_geometry.zvscene (the meshes) and
room_materials.zvscene (materials and textures).

The room is 6 x 8 x 3 metres, Z up, lit by two rectangle lights under the
ceiling; a crate mesh stands in it twice, beside a glossy sphere.

  data/samples/room/make_room.py [OUTPUT_FOLDER]"""
import math
import os
import sys


def num(v):
    # Shortest text that reads back as the same float32.
    import struct
    f = struct.unpack("<f", struct.pack("<f", v))[0]
    for digits in range(1, 10):
        t = "%.*g" % (digits, f)
        if struct.unpack("<f", struct.pack("<f", float(t)))[0] == f:
            return t
    return repr(f)


def nums(values):
    return " ".join(num(v) for v in values)


class Mesh:
    def __init__(self):
        self.vertices, self.normals, self.uvws = [], [], []
        self.faces = []  # vertex, normal and uvw indices alike

    def quad(self, corners, normal, uvs):
        base = len(self.vertices)
        for c, uv in zip(corners, uvs):
            self.vertices.append(c)
            self.normals.append(normal)
            self.uvws.append((uv[0], uv[1], 0.0))
        self.faces += [base, base + 1, base + 2, base, base + 2, base + 3]


def box(lo, hi, inward, uv_scale):
    m = Mesh()
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    sides = [
        ((x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (0, 0, -1), (x1 - x0, y1 - y0)),
        ((x0, y0, z1), (x0, y1, z1), (x1, y1, z1), (x1, y0, z1), (0, 0, 1), (y1 - y0, x1 - x0)),
        ((x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1), (-1, 0, 0), (y1 - y0, z1 - z0)),
        ((x1, y0, z0), (x1, y0, z1), (x1, y1, z1), (x1, y1, z0), (1, 0, 0), (z1 - z0, y1 - y0)),
        ((x0, y0, z0), (x0, y0, z1), (x1, y0, z1), (x1, y0, z0), (0, -1, 0), (z1 - z0, x1 - x0)),
        ((x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1), (0, 1, 0), (x1 - x0, z1 - z0)),
    ]
    for a, b, c, d, n, (su, sv) in sides:
        su, sv = su * uv_scale, sv * uv_scale
        uvs = [(0, 0), (su, 0), (su, sv), (0, sv)]
        if inward:
            m.quad([a, d, c, b], tuple(-x for x in n), [uvs[0], uvs[3], uvs[2], uvs[1]])
        else:
            m.quad([a, b, c, d], n, uvs)
    return m


def sphere(radius, rings, segments):
    m = Mesh()
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for s in range(segments + 1):
            phi = 2 * math.pi * s / segments
            n = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
            m.vertices.append(tuple(radius * c for c in n))
            m.normals.append(n)
            m.uvws.append((s / segments, 1 - r / rings, 0.0))
    row = segments + 1
    for r in range(rings):
        for s in range(segments):
            a, b = r * row + s, r * row + s + 1
            c, d = a + row, b + row
            if r > 0:
                m.faces += [a, c, b]
            if r < rings - 1:
                m.faces += [b, c, d]
    return m


def mesh_block(name, m):
    flat = lambda vs: nums(c for v in vs for c in v)
    ints = " ".join(str(i) for i in m.faces)
    return (f'GeomStaticMesh "{name}" {{\n'
            f"  vertices = vectors [ {flat(m.vertices)} ];\n"
            f"  normals = vectors [ {flat(m.normals)} ];\n"
            f"  faces = ints [ {ints} ];\n"
            f"  faceNormals = ints [ {ints} ];\n"
            f"  map_channels = list [ list [ int 1 vectors [ {flat(m.uvws)} ] ints [ {ints} ] ] ];\n"
            f'  map_channels_names = strings [ "map1" ];\n'
            "}\n\n")


def transform(columns=((1, 0, 0), (0, 1, 0), (0, 0, 1)), offset=(0, 0, 0)):
    return f"transform({nums(c for col in columns for c in col)} ; {nums(offset)})"


def rotation_z(degrees, offset):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return transform(((c, s, 0), (-s, c, 0), (0, 0, 1)), offset)


def node(name, display, path, geometry, material, tm):
    return (f'Node "{name}" {{\n'
            f'  scene_name = strings [ "{display}" "{path}" ];\n'
            f"  transform = {tm};\n"
            f'  geometry = ref "{geometry}";\n'
            f'  material = ref "{material}";\n'
            "  visible = bool 1;\n"
            "}\n\n")


def brdf(name, diffuse, reflect=(0, 0, 0), glossiness=1.0):
    diffuse_value = f'ref "{diffuse}"' if isinstance(diffuse, str) else f"acolor({nums(diffuse)} 1)"
    return (f'BRDFZorvMtl "{name}" {{\n'
            f"  diffuse = {diffuse_value};\n"
            f"  reflect = acolor({nums(reflect)} 1);\n"
            f"  reflect_glossiness = float {num(glossiness)};\n"
            "  fresnel = bool 1;\n"
            "  fresnel_ior = float 1.6;\n"
            "}\n\n"
            f'MtlSingleBRDF "{name.replace("brdf_", "mtl_")}" {{\n'
            f'  brdf = ref "{name}";\n'
            "}\n\n")


def rect_light(name, display, offset, size, intensity):
    return (f'LightRectangle "{name}" {{\n'
            f'  scene_name = strings [ "{display}" "scene/Lights/{display}" ];\n'
            f"  transform = {transform(offset=offset)};\n"
            f"  color = color(1 0.95 0.88);\n"
            f"  intensity = float {num(intensity)};\n"
            f"  u_size = float {num(size[0])};\n"
            f"  v_size = float {num(size[1])};\n"
            "  enabled = bool 1;\n"
            "}\n\n")


HEADER = "# Solvane sample scene: a room with a few objects. Written by make_room.py.\n\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    geometry = HEADER + "".join([
        mesh_block("mesh_room", box((-3, -4, 0), (3, 4, 3), True, 1.0)),
        mesh_block("mesh_crate", box((-0.4, -0.4, 0), (0.4, 0.4, 0.8), False, 1.25)),
        mesh_block("mesh_sphere", sphere(0.6, 24, 48)),
    ])
    materials = HEADER + "".join([
        'UVWGenChannel "uvw_floor" {\n  uvw_channel = int 1;\n'
        f"  uvw_transform = {transform(((2, 0, 0), (0, 2, 0), (0, 0, 1)))};\n"
        "}\n\n",
        'TexChecker "tex_floor" {\n  white_color = acolor(0.8 0.8 0.8 1);\n'
        '  black_color = acolor(0.15 0.15 0.17 1);\n  uvwgen = ref "uvw_floor";\n}\n\n',
        brdf("brdf_wall", (0.78, 0.76, 0.7)),
        brdf("brdf_floor", "tex_floor", (0.2, 0.2, 0.2), 0.7),
        brdf("brdf_crate", (0.55, 0.33, 0.16), (0.05, 0.05, 0.05), 0.5),
        brdf("brdf_sphere", (0.1, 0.2, 0.5), (0.9, 0.9, 0.9), 0.9),
    ])
    camera = transform(((1, 0, 0), (0, 0.1736482, 0.9848078), (0, -0.9848078, 0.1736482)), (0, -3.6, 1.6))
    scene = HEADER + "".join([
        'include "room_geometry.zvscene";\ninclude "room_materials.zvscene";\n\n',
        'SettingsUnitsInfo "units" {\n  meters_scale = float 1;\n  scene_upDir = vector(0 0 1);\n'
        "  frames_scale = float 24;\n}\n\n",
        'SettingsOutput "output" {\n  img_width = int 1280;\n  img_height = int 720;\n'
        "  frames_per_second = float 24;\n}\n\n",
        f'RenderView "view" {{\n  transform = {camera};\n  fov = float 1.15;\n'
        '  scene_name = string "Camera";\n}\n\n',
        'CameraPhysical "camera_physical" {\n  scene_name = string "Camera";\n  f_number = float 8;\n'
        "  shutter_speed = float 60;\n  ISO = float 200;\n  exposure = int 0;\n}\n\n",
        rect_light("light_front", "Light front", (0, -1.5, 2.95), (0.8, 0.5), 12),
        rect_light("light_back", "Light back", (0, 1.8, 2.95), (0.6, 0.6), 10),
        node("node_room", "Room", "scene/Room/Room", "mesh_room", "mtl_wall", transform()),
        node("node_floor_tiles", "Floor", "scene/Room/Floor", "mesh_floor", "mtl_floor", transform()),
        node("node_crate_1", "Crate 1", "scene/Props/Crates/Crate 1", "mesh_crate", "mtl_crate",
             rotation_z(15, (-1.4, 0.8, 0))),
        node("node_crate_2", "Crate 2", "scene/Props/Crates/Crate 2", "mesh_crate", "mtl_crate",
             rotation_z(-30, (1.5, 1.6, 0))),
        node("node_sphere", "Sphere", "scene/Props/Sphere", "mesh_sphere", "mtl_sphere",
             transform(offset=(0.2, 0.3, 0.6))),
    ])
    floor = Mesh()
    floor.quad([(-3, -4, 0.001), (3, -4, 0.001), (3, 4, 0.001), (-3, 4, 0.001)], (0, 0, 1),
               [(0, 0), (6, 0), (6, 8), (0, 8)])
    geometry += mesh_block("mesh_floor", floor)
    for name, text in (("room.zvscene", scene), ("room_geometry.zvscene", geometry),
                       ("room_materials.zvscene", materials)):
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
