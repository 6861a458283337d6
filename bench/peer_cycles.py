"""Run inside Blender (blender -b --factory-startup --python bench/peer_cycles.py -- ...).

Builds the engine benchmark scene of bench/engine_scene.py (the same
triangles, normals and camera, diffuse 0.5, a world of radiance 1 in every
direction) for
Cycles on the CPU, and either renders it or compares images:

  render OUT_PREFIX THREADS SEED SAMPLES [SAMPLES ...]
      renders once per sample count into OUT_PREFIX_<samples>.exr (linear
      RGB, 32-bit float) with Cycles' seed SEED and prints
      "cycles_render <samples> <seconds>" for each, the seconds those of
      the render call alone
  compare OURS_A OURS_B CYCLES_A CYCLES_B IMAGE_OURS IMAGE_CYCLES [...]
      takes two long renders of each renderer with different seeds (A, B),
      prints the mean of each A over the model's pixels, the RMS error of
      one long render ("reference_noise <ours> <cycles>", from the
      difference of A and B), then for each pair the RMS error of each
      image against its own renderer's A with that noise taken out:
      "rms <ours> <cycles>" ("-" for an image skips it, printed as nan)

The peer renders as our renderer does: 2 diffuse bounces and no other, light
sampling of the world (multiple importance), no clamping, no adaptive
sampling, no denoising, a one-pixel box filter. The peer does not
light-sample a world of a constant colour: its debug log then says
"Background MIS has been disabled". So the world here is an environment
texture over a small image of the constant value (the same radiance in every
direction, so the same mean), with a sampling map of 64 pixels set by hand,
which it does light-sample: the debug log builds the importance map
("Updating Lights | Importance map") and never says the above. The shell
script checks the log of every render it runs and stops if it does.

The references are rendered with seeds other than those of the images they
judge (peer_cycles.sh), so an image is never a part of its reference; the
reference's own noise is still in each error and peer_cycles.sh takes it
out."""
import math
import os
import sys
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_scene  # noqa: E402


def build_scene(threads, seed):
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
    tree = world.node_tree
    background = tree.nodes["Background"]
    background.inputs["Strength"].default_value = 1.0
    # A constant image, not a constant colour: Cycles light-samples only a
    # world that is not constant.
    image = bpy.data.images.new("uniform", 8, 4, alpha=False, float_buffer=True)
    image.colorspace_settings.name = "Non-Color"
    image.pixels.foreach_set(([engine_scene.ENVIRONMENT] * 3 + [1.0]) * (8 * 4))
    texture = tree.nodes.new("ShaderNodeTexEnvironment")
    texture.image = image
    texture.interpolation = "Closest"
    tree.links.new(texture.outputs["Color"], background.inputs["Color"])
    world.cycles.sampling_method = "MANUAL"
    world.cycles.sample_map_resolution = 64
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
    c.seed = seed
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


def render(prefix, threads, seed, counts):
    scene = build_scene(threads, seed)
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
    ref_ours, other_ours, ref_cycles, other_cycles = (load(p) for p in paths[:4])
    # The model's pixels: wherever either long render sees less than the
    # uniform world (the background is 1 in both).
    mask = (ref_ours.mean(axis=2) < 0.995) | (ref_cycles.mean(axis=2) < 0.995)
    print("model_pixels %d" % int(mask.sum()))
    print("mean %.6f %.6f" % (ref_ours[mask].mean(), ref_cycles[mask].mean()), flush=True)
    # Two long renders with independent seeds differ by twice the squared
    # error of one; an image independent of A is off from A by its own
    # squared error plus A's.
    noise = [float(((a[mask] - b[mask]) ** 2).mean()) / 2.0
             for a, b in ((ref_ours, other_ours), (ref_cycles, other_cycles))]
    print("reference_noise %.6g %.6g" % tuple(math.sqrt(n) for n in noise), flush=True)
    for k in range(4, len(paths), 2):
        errors = []
        for image, reference, n in ((paths[k], ref_ours, noise[0]), (paths[k + 1], ref_cycles, noise[1])):
            if image == "-":
                errors.append(float("nan"))
                continue
            d = load(image)[mask] - reference[mask]
            errors.append(math.sqrt(max(float((d * d).mean()) - n, 0.0)))
        print("rms %.6g %.6g" % tuple(errors), flush=True)


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if argv and argv[0] == "render" and len(argv) >= 5:
        render(argv[1], int(argv[2]), int(argv[3]), [int(n) for n in argv[4:]])
    elif argv and argv[0] == "compare" and len(argv) >= 7 and len(argv) % 2 == 1:
        compare(argv[1:])
    else:
        print(__doc__)
        sys.exit(2)


main()
