#!/usr/bin/env python3
"""Writes sphere.zvscene, the default preview scene of the material
thumbnails: a sphere that wears the material under test (its node is marked
with the user attribute "__thumbnail_target=1;") on a grey floor, seen by an
unnamed camera and lit by one rectangle light. Z up, metres.

  data/material_thumbnail_scenes/make_sphere.py [OUTPUT_FOLDER]"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "room"))
from make_room import Mesh, brdf, mesh_block, nums, rect_light, sphere, transform  # noqa: E402

HEADER = "# The material thumbnails' preview scene. Written by make_sphere.py.\n\n"
PROJECT = '{"version": 11, "root_filename": "sphere.zvscene", "options": {}, "post_process": {}}\n'


def look_at(eye, target):
    # Camera axes X, Y, Z (it looks along -Z) for a level camera at eye.
    d = [t - e for t, e in zip(target, eye)]
    n = math.sqrt(sum(c * c for c in d))
    z = [-c / n for c in d]
    x = [-z[1], z[0], 0.0]
    n = math.hypot(x[0], x[1])
    x = [x[0] / n + 0.0, x[1] / n + 0.0, 0.0]
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    y = [c + 0.0 for c in y]  # no negative zeros in the file
    return transform((x, y, z), eye)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    floor = Mesh()
    floor.quad([(-4, -4, 0), (4, -4, 0), (4, 4, 0), (-4, 4, 0)], (0, 0, 1), [(0, 0), (1, 0), (1, 1), (0, 1)])
    text = HEADER + "".join([
        'SettingsUnitsInfo "units" {\n  meters_scale = float 1;\n  scene_upDir = vector(0 0 1);\n}\n\n',
        mesh_block("mesh_sphere", sphere(0.5, 16, 32)),
        mesh_block("mesh_floor", floor),
        brdf("brdf_preview", (0.5, 0.5, 0.5)),
        brdf("brdf_floor", (0.35, 0.35, 0.35), (0.05, 0.05, 0.05), 0.6),
        f'RenderView "view" {{\n  transform = {look_at((0, -2.6, 1.1), (0, 0, 0.5))};\n'
        "  fov = float 0.62;\n}\n\n",
        rect_light("light_key", "Key light", (-1.2, -1.6, 2.6), (1.2, 1.2), 14),
        'Node "node_sphere" {\n  scene_name = strings [ "Sphere" "scene/Sphere" ];\n'
        f"  transform = {transform(offset=(0, 0, 0.5))};\n"
        '  geometry = ref "mesh_sphere";\n  material = ref "mtl_preview";\n'
        '  user_attributes = string "__thumbnail_target=1;";\n  visible = bool 1;\n}\n\n',
        'Node "node_floor" {\n  scene_name = strings [ "Floor" "scene/Floor" ];\n'
        f"  transform = {transform()};\n"
        '  geometry = ref "mesh_floor";\n  material = ref "mtl_floor";\n  visible = bool 1;\n}\n\n',
    ])
    with open(os.path.join(out, "sphere.zvscene"), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    # The project beside it: the thumbnails render with the default options,
    # and its presence spares every first thumbnail an error line in the log.
    with open(os.path.join(out, "sphere.solvane"), "w", encoding="utf-8", newline="\n") as f:
        f.write(PROJECT)


if __name__ == "__main__":
    main()
