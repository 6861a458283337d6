"""Run inside Blender (blender -b --factory-startup --python bench/peer_cycles.py -- ...).

Builds the engine benchmark scene of bench/engine_scene.py (the same
triangles, normals and camera, diffuse 0.5, a uniform world of 1) for
Cycles on the CPU, and either renders it or compares images:

  render OUT_PREFIX THREADS SAMPLES [SAMPLES ...]
      renders once per sample count into OUT_PREFIX_<samples>.exr (linear
      RGB, 32-bit float) and prints "cycles_render <samples> <seconds>"
      for each, the seconds those of the render call alone
  compare REFERENCE_OURS REFERENCE_CYCLES IMAGE_OURS IMAGE_CYCLES [...]
      prints the mean of each reference over the model's pixels, then for
      each pair the RMS error of each image against its own renderer's
      reference: "rms <ours> <cycles>"

Cycles renders as our renderer does: 2 diffuse bounces and no other, light
sampling of the world (multiple importance), no clamping, no adaptive
sampling, no denoising, a one-pixel box filter."""
import math
import os
import sys
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_scene  # noqa: E402


def build_scene(threads):
    scene = bpy.context.scene
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    positions, normals, triangles = engine_scene.load_mesh()
    nv, nt = len(positions) // 3, len(triangles) // 3
    mesh = bpy.data.meshes.new("engine")
    mesh.vertices.add(nv)
    mesh.vertices.foreach_set("co", positions)
    mesh.loops.add(3 * nt)
    mesh.loops.foreach_set("vertex_index", triangles)
    mesh.polygons.add(nt)
    mesh.polygons.foreach_set("loop_start", list(range(0, 3 * nt, 3)))
    mesh.polygons.foreach_set("loop_total", [3] * nt)
    mesh.polygons.foreach_set("use_smooth", [True] * nt)
    mesh.update(calc_edges=True)
    # The file's vertex normals, as our renderer interpolates them.
    mesh.use_auto_smooth = True
    mesh.normals_split_custom_set_from_vertices([tuple(normals[3 * i:3 * i + 3]) for i in range(nv)])
    obj = bpy.data.objects.new("engine", mesh)
    scene.collection.objects.link(obj)

    material = bpy.data.materials.new("diffuse")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    nodes.clear()
    bsdf = nodes.new("ShaderNodeBsdfDiffuse")
    bsdf.inputs["Color"].default_value = (engine_scene.ALBEDO,) * 3 + (1.0,)
    bsdf.inputs["Roughness"].default_value = 0.0
    out = nodes.new("ShaderNodeOutputMaterial")
    material.node_tree.links.new(bsdf.outputs["BSDF"], out.inputs["Surface"])
    mesh.materials.append(material)

    world = bpy.data.worlds.new("uniform")
    world.use_nodes = True
    background = world.node_tree.nodes["Background"]
    background.inputs["Color"].default_value = (engine_scene.ENVIRONMENT,) * 3 + (1.0,)
    background.inputs["Strength"].default_value = 1.0
    world.cycles.sampling_method = "AUTOMATIC"
    scene.world = world

    right, up, back, position, hfov = engine_scene.camera()
    cam_data = bpy.data.cameras.new("camera")
    cam_data.sensor_fit = "HORIZONTAL"
    cam_data.angle = hfov
    cam_data.clip_start = 0.001
    cam_data.clip_end = 1e6
    cam = bpy.data.objects.new("camera", cam_data)
    from mathutils import Matrix
    cam.matrix_world = Matrix(((right[0], up[0], back[0], position[0]),
                               (right[1], up[1], back[1], position[1]),
                               (right[2], up[2], back[2], position[2]),
                               (0.0, 0.0, 0.0, 1.0)))
    scene.collection.objects.link(cam)
    scene.camera = cam

    r = scene.render
    r.engine = "CYCLES"
    r.resolution_x, r.resolution_y, r.resolution_percentage = engine_scene.WIDTH, engine_scene.HEIGHT, 100
    r.threads_mode = "FIXED"
    r.threads = threads
    r.use_persistent_data = False
    r.film_transparent = False
    r.image_settings.file_format = "OPEN_EXR"
    r.image_settings.color_depth = "32"
    r.image_settings.exr_codec = "ZIP"
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0

    c = scene.cycles
    c.device = "CPU"
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.seed = 0
    c.max_bounces = engine_scene.DIFFUSE_BOUNCES
    c.diffuse_bounces = engine_scene.DIFFUSE_BOUNCES
    c.glossy_bounces = 0
    c.transmission_bounces = 0
    c.volume_bounces = 0
    c.transparent_max_bounces = 0
    c.sample_clamp_direct = 0.0
    c.sample_clamp_indirect = 0.0
    c.caustics_reflective = False
    c.caustics_refractive = False
    c.blur_glossy = 0.0
    c.filter_type = "BOX"
    c.filter_width = 1.0
    return scene


def render(prefix, threads, counts):
    scene = build_scene(threads)
    for n in counts:
        scene.cycles.samples = n
        start = time.perf_counter()
        bpy.ops.render.render()
        seconds = time.perf_counter() - start
        bpy.data.images["Render Result"].save_render(filepath="%s_%d.exr" % (prefix, n))
        print("cycles_render %d %.4f" % (n, seconds), flush=True)


def load(path):
    image = bpy.data.images.load(path, check_existing=False)
    image.colorspace_settings.name = "Non-Color"
    w, h = image.size
    pixels = np.empty(w * h * 4, dtype=np.float32)
    image.pixels.foreach_get(pixels)
    bpy.data.images.remove(image)
    return pixels.reshape(h, w, 4)[:, :, :3].astype(np.float64)


def compare(paths):
    ref_ours, ref_cycles = load(paths[0]), load(paths[1])
    # The model's pixels: wherever either long render sees less than the
    # uniform world (the background is 1 in both).
    mask = (ref_ours.mean(axis=2) < 0.995) | (ref_cycles.mean(axis=2) < 0.995)
    print("model_pixels %d" % int(mask.sum()))
    print("mean %.6f %.6f" % (ref_ours[mask].mean(), ref_cycles[mask].mean()), flush=True)
    for k in range(2, len(paths), 2):
        errors = []
        for image, reference in ((paths[k], ref_ours), (paths[k + 1], ref_cycles)):
            d = load(image)[mask] - reference[mask]
            errors.append(math.sqrt(float((d * d).mean())))
        print("rms %.6g %.6g" % tuple(errors), flush=True)


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if argv and argv[0] == "render" and len(argv) >= 4:
        render(argv[1], int(argv[2]), [int(n) for n in argv[3:]])
    elif argv and argv[0] == "compare" and len(argv) >= 4 and len(argv) % 2 == 1:
        compare(argv[1:])
    else:
        print(__doc__)
        sys.exit(2)


main()
