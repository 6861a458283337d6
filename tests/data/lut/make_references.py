#!/usr/bin/python3
# Bakes the look-up table fixtures of color_lut_test.cpp with OpenColorIO's
# ociobakelut and writes what PyOpenColorIO (Debian python3-pyopencolorio)
# makes of them: "ocio_reference.txt". Run from this folder with Debian's python3.
import os
import random
import subprocess

import PyOpenColorIO as ocio

GRADE = ["--slope", "1.2", "0.9", "1.1", "--power", "1.1", "0.8", "1.3", "--cubesize", "17"]
FIXTURES = [("slope_iridas.cube", "iridas_cube"), ("slope_resolve.cube", "resolve_cube"),
            ("slope_flame.3dl", "flame"), ("slope_lustre.3dl", "lustre")]
# Grid indices whose points are compared (all 17 on each axis would be 4913 lines per table).
GRID = [0, 1, 4, 8, 9, 15, 16]


def processor(*transforms):
    config = ocio.Config.CreateRaw()
    group = ocio.GroupTransform()
    for t in transforms:
        group.appendTransform(t)
    return config.getProcessor(group).getDefaultCPUProcessor()


def file_transform(name):
    return ocio.FileTransform(src=os.path.abspath(name), interpolation=ocio.INTERP_LINEAR)


def srgb(direction):
    return ocio.ExponentWithLinearTransform(gamma=[2.4, 2.4, 2.4, 1.0], offset=[0.055, 0.055, 0.055, 0.0],
                                            direction=direction)


def line(tag, point, result):
    return " ".join([tag] + ["%.9g" % v for v in list(point) + list(result)])


out = []
for name, fmt in FIXTURES:
    subprocess.run(["ociobakelut"] + GRADE + ["--format", fmt, name], check=True, stdout=subprocess.DEVNULL)
    p = processor(file_transform(name))
    for b in GRID:
        for g in GRID:
            for r in GRID:
                point = [r / 16.0, g / 16.0, b / 16.0]
                out.append(line("grid " + name, point, p.applyRGB(point)))

subprocess.run(["ociobakelut", "--lut", "grade.look", "--cubesize", "2", "--format", "iridas_cube",
                "grade_look.cube"], check=True, stdout=subprocess.DEVNULL)

rng = random.Random(83)
p = processor(file_transform("slope_iridas.cube"))
for _ in range(1000):
    point = [rng.random() for _ in range(3)]
    out.append(line("random slope_iridas.cube", point, p.applyRGB(point)))

# A linear-light table used on sRGB-encoded values: decode (the forward curve), the table, encode.
p = processor(srgb(ocio.TRANSFORM_DIR_FORWARD), file_transform("slope_iridas.cube"),
              srgb(ocio.TRANSFORM_DIR_INVERSE))
for b in GRID:
    for g in GRID:
        for r in GRID:
            point = [r / 16.0, g / 16.0, b / 16.0]
            out.append(line("linear slope_iridas.cube", point, p.applyRGB(point)))

with open("ocio_reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
