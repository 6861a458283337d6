// Parameter and output rows of the node types with ids 0 to 32: per type, the
// parameter rows in the order of its value slots, each at the record word
// the callable reads it from, and the output rows, the default one first.
#include "zvdx/shading/node_layouts.h"

#include "zvdx/shading/node_layout_rows.h"

namespace zvdx {

// 0: 62 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenChannel[] = {
    row("uvw_transform", kParamTransform, 6),
    row("tex_transform", kParamTransform, 18),
    row("wrap_u", kParamInt, 30),
    row("wrap_v", kParamInt, 31),
    row("wrap_w", kParamInt, 32),
    row("crop_u", kParamInt, 33),
    row("crop_v", kParamInt, 34),
    row("crop_w", kParamInt, 35),
    row("coverage", kParamVector, 36),
    row("wrap_mode", kParamInt, 39),
    row("is_UVWGenPlanarWorld", kParamBool, 40),
    row("fast_uvw_transform", kParamBool, 41),
    row("fast_uvw_mult", kParamVector, 42),
    row("fast_uvw_offs", kParamVector, 45),
    row("fast_mode", kParamBool, 48),
    row("bump_flags__", kParamInt, 49),
    row("bump_sampling_offset__", kParamFloat, 50),
    row("invMatrix", kParamMatrix, 51),
    row("minUVScale", kParamFloat, 60),
    row("uv_set_local_idx", kParamInt, 61),
};
// An output row gives a name, its index, its width in values and its kind. The width follows the
// kind: 4 for kParamTexAColor, 3 for kParamTexVector, 1 for kParamTexFloat. The parameter rows
// tile the record the same way: a transform spans 12 words, so uvw_transform at 6 ends where
// tex_transform starts at 18, and that one ends at 30. The matrix at 51 takes 9 words and puts
// minUVScale at 60.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenChannel[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                    {"uvw_coords", 1, 3, kParamTexVector, 0}};

// 1: 18 words.
ShadingNodeParamTemplate _paramTemplates_TexBitmap[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1, 3, 0x2),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x4),
    row("bitmap_tex_id", kParamInt, 12),
    row("bitmap_color_space", kParamInt, 13),
    row("bitmap_inv_gamma", kParamFloat, 14),
    row("bitmap_maya_compatible", kParamBool, 15),
    row("bitmap_force_alpha_to_one", kParamBool, 16),
    row("allow_negative_colors", kParamBool, 17),
};
// Word 3 holds the bits of both texture inputs, so their masks must stay distinct: nouvw_color has
// node bit 0x1 and is-set bit 0x2, and uvwgen comes next with 0x4. Both inputs are four words
// wide, which puts the first plain value at 4 + 4 + 4 = 12.
const ShadingNodeOutputTemplate _outputTemplates_TexBitmap[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 2: 14 words.
ShadingNodeParamTemplate _paramTemplates_TexCombineColor[] = {
    row("color", kParamColor, 4),
    texRow("texture", kParamTexAColor, 7, 3, 0x1, 3, 0x2),
    row("texture_multiplier", kParamFloat, 11),
    row("result_invert", kParamBool, 12),
    row("result_multiplier", kParamFloat, 13),
};
// A plain colour is three words and a texture colour four: color fills 4 to 6, texture 7 to 10,
// and the multiplier follows at 11. Changing the kind of either row would move the words behind it
// and the total of 14.
const ShadingNodeOutputTemplate _outputTemplates_TexCombineColor[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 3: 17 words.
ShadingNodeParamTemplate _paramTemplates_TexBezierCurve[] = {
    texRow("input_float", kParamTexFloat, 4, 3, 0x1),
    row("points", kParamArrFloat, 5),
    row("types", kParamArrInt, 7),
    row("num_bezier_points", kParamInt, 9),
    row("use_end_tangents", kParamBool, 10),
    row("out_of_range_type", kParamInt, 11),
    row("numPoints", kParamInt, 12),
    row("minx", kParamFloat, 13),
    row("maxx", kParamFloat, 14),
    row("precomputed", kParamArrFloat, 15),
};
// Array parameters of floats or ints take two words in the record whatever their length: points
// sits at 5, types at 7, and num_bezier_points at 9. The last array starts at 15, so the record
// ends at 15 + 2 = 17 words.
const ShadingNodeOutputTemplate _outputTemplates_TexBezierCurve[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 4: 31 words.
ShadingNodeParamTemplate _paramTemplates_TexFalloff[] = {
    texRow("color1", kParamTexAColor, 6, 5, 0x2),
    texRow("color2", kParamTexAColor, 10, 5, 0x4),
    row("type", kParamInt, 14),
    row("direction_type", kParamInt, 15),
    row("node_ref_offset", kParamVector, 16),
    row("fresnel_ior", kParamFloat, 19),
    row("dist_extrapolate", kParamBool, 20),
    row("dist_near", kParamFloat, 21),
    row("dist_far", kParamFloat, 22),
    row("explicit_dir", kParamVector, 23),
    row("use_blend_input", kParamBool, 26),
    texRow("blend_input", kParamTexFloat, 27, 5, 0x8, 5, 0x10),
    row("explicit_dir_norm", kParamVector, 28),
};
// The node bits start at 0x2 in word 5; 0x1 belongs to no parameter row here. The blend_input row
// carries two masks, 0x8 as its node bit and 0x10 as its is-set bit. explicit_dir_norm is a value
// slot like the others and fills words 28 to 30, the end of the 31-word record.
const ShadingNodeOutputTemplate _outputTemplates_TexFalloff[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                 {"blend_output", 1, 1, kParamTexFloat, 0}};

// 5: 12 words.
ShadingNodeParamTemplate _paramTemplates_TexCombineFloat[] = {
    row("value", kParamFloat, 4),
    texRow("texture", kParamTexAColor, 5, 3, 0x1, 3, 0x2),
    row("texture_multiplier", kParamFloat, 9),
    row("texture_clamp", kParamBool, 10),
    row("result_multiplier", kParamFloat, 11),
};
// The input is a four-word texture colour at 5 to 8, yet the node yields a single float, so the
// output row has width 1 and kind kParamTexFloat. Input and output kinds are independent, and a
// change to one does not imply a change to the other.
const ShadingNodeOutputTemplate _outputTemplates_TexCombineFloat[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 6: 6 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatToColor[] = {
    texRow("input", kParamTexFloat, 4, 3, 0x1),
    row("invert", kParamBool, 5),
};
// This goes the opposite way from TexCombineFloat: one float word at 4 comes in and a four-wide
// colour goes out. With invert at 5 the record is only 6 words, the smallest in this table.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatToColor[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 7: 25 words.
ShadingNodeParamTemplate _paramTemplates_TexOutput[] = {
    row("alpha_from_intensity", kParamInt, 6),
    row("invert", kParamBool, 7),
    texRow("color_mult", kParamTexAColor, 8, 5, 0x1),
    texRow("color_offset", kParamTexAColor, 12, 5, 0x2),
    texRow("texmap", kParamTexAColor, 16, 5, 0x20),
    texRow("output_mult", kParamTexAColor, 20, 5, 0x40, 5, 0x80),
    row("output_clamp", kParamBool, 24),
};
// Three outputs are colours and two are single floats, so the width changes partway through the
// list while the index keeps counting from 0 to 4. On the input side the masks in word 5 jump from
// 0x2 to 0x20; 0x4, 0x8 and 0x10 belong to no parameter row, so the sequence can't be derived by
// counting rows.
const ShadingNodeOutputTemplate _outputTemplates_TexOutput[] = {
    {nullptr, 0, 4, kParamTexAColor, 0},
    {"color", 1, 4, kParamTexAColor, 0},
    {"out_transparency", 2, 4, kParamTexAColor, 0},
    {"out_alpha", 3, 1, kParamTexFloat, 0},
    {"out_intensity", 4, 1, kParamTexFloat, 0}};

// 8: 61 words.
ShadingNodeParamTemplate _paramTemplates_ColorCorrection[] = {
    row("source_color", kParamAColor, 4),     texRow("texture_map", kParamTexAColor, 8, 3, 0x1, 3, 0x2),
    row("rewire_red", kParamInt, 12),         row("rewire_green", kParamInt, 13),
    row("rewire_blue", kParamInt, 14),        row("rewire_alpha", kParamInt, 15),
    row("hue_shift", kParamFloat, 16),        row("saturation", kParamFloat, 17),
    row("hue_tint", kParamAColor, 18),        row("tint_strength", kParamFloat, 22),
    row("lightness_mode", kParamInt, 23),     row("brightness", kParamFloat, 24),
    row("contrast", kParamFloat, 25),         row("adv_exposure_mode", kParamInt, 26),
    row("adv_brightness", kParamFloat, 27),   row("adv_contrast", kParamFloat, 28),
    row("adv_base", kParamFloat, 29),         row("adv_offset", kParamFloat, 30),
    row("adv_use_red", kParamBool, 31),       row("adv_use_green", kParamBool, 32),
    row("adv_use_blue", kParamBool, 33),      row("adv_rgb_brightness", kParamColor, 34),
    row("adv_rgb_contrast", kParamColor, 37), row("adv_rgb_base", kParamColor, 40),
    row("adv_rgb_offset", kParamColor, 43),   row("adv_printer_lights_per", kParamFloat, 46),
    row("hue_tint_value", kParamFloat, 47),   row("have_hsl_correction", kParamBool, 48),
    row("precomputed_base", kParamFloat, 49), row("precomputed_base_rgb", kParamColor, 50),
    row("inv_gamma", kParamFloat, 53),        row("inv_gamma_rgb", kParamColor, 54),
    row("inv_pivot", kParamFloat, 57),        row("inv_pivot_rgb", kParamColor, 58),
};
// The rows stand two to a line, and slot order reads left to right before going down, so
// texture_map is the second slot and rewire_red the third. Single floats and their three-word rgb
// partners alternate near the end: precomputed_base is at 49, precomputed_base_rgb at 50 to 52,
// inv_gamma at 53. The last colour starts at 58 and closes the record at 61.
const ShadingNodeOutputTemplate _outputTemplates_ColorCorrection[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 9: 57 words.
ShadingNodeParamTemplate _paramTemplates_TexTriPlanar[] = {
    row("texture_mode", kParamInt, 7),
    onDemandRow("texture_x", kParamTexAColor, 8, 6, 0x1),
    onDemandRow("texture_y", kParamTexAColor, 9, 6, 0x2),
    onDemandRow("texture_z", kParamTexAColor, 10, 6, 0x4),
    texRow("size", kParamTexFloat, 11, 6, 0x8, 6, 0x10),
    texRow("scale", kParamTexFloat, 12, 6, 0x20, 6, 0x40),
    row("blend", kParamFloat, 13),
    texRow("frame_offset", kParamTexVector, 14, 6, 0x80),
    row("texture_rotation", kParamVector, 17),
    row("random_texture_offset", kParamBool, 20),
    row("random_texture_rotation", kParamBool, 21),
    row("random_axis", kParamBool, 22),
    row("random_frame_rotation", kParamBool, 23),
    row("random_mode", kParamInt, 24),
    row("ref_space", kParamInt, 25),
    row("node_ref_transform", kParamTransform, 26),
    row("blend_method", kParamInt, 38),
    row("hasRandomElements", kParamBool, 39),
    row("texture_rotation_rad", kParamVector, 40),
    row("node_ref_transform_inv", kParamTransform, 43),
    row("bump_flags__", kParamInt, 55),
    row("nodeRefTmInv_minUVScale", kParamFloat, 56),
};
// The three on-demand textures take one word apiece at 8, 9 and 10, where an ordinary texture
// colour would take four. They still own node bits in word 6, 0x1, 0x2 and 0x4, and share that
// word with the ordinary inputs: size adds 0x8 and 0x10, scale 0x20 and 0x40, frame_offset 0x80.
// Turning one into a texRow would need three more words and shift the rows behind it.
const ShadingNodeOutputTemplate _outputTemplates_TexTriPlanar[] = {
    {nullptr, 0, 4, kParamTexAColor, 0}, {"out_intensity", 1, 1, kParamTexFloat, 0}};

// 10: 44 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenRandomizer[] = {
    texRow("input", kParamTexAColor, 4, 3, 0x1),
    row("mode", kParamInt, 8),
    row("seed", kParamInt, 9),
    row("variance_u_min", kParamFloat, 10),
    row("variance_u_max", kParamFloat, 11),
    row("variance_u_steps", kParamFloat, 12),
    row("variance_v_min", kParamFloat, 13),
    row("variance_v_max", kParamFloat, 14),
    row("variance_v_steps", kParamFloat, 15),
    row("variance_rot_min", kParamFloat, 16),
    row("variance_rot_max", kParamFloat, 17),
    row("variance_rot_steps", kParamFloat, 18),
    row("variance_uscale_min", kParamFloat, 19),
    row("variance_uscale_max", kParamFloat, 20),
    row("variance_uscale_steps", kParamFloat, 21),
    row("variance_vscale_min", kParamFloat, 22),
    row("variance_vscale_max", kParamFloat, 23),
    row("variance_vscale_steps", kParamFloat, 24),
    row("variance_vscale_unlocked", kParamInt, 25),
    row("tile_blend", kParamFloat, 26),
    row("wrap_u", kParamInt, 27),
    row("wrap_v", kParamInt, 28),
    row("crop_u", kParamInt, 29),
    row("crop_v", kParamInt, 30),
    row("wrap_mode", kParamInt, 31),
    row("variance_u_step_size", kParamFloat, 32),
    row("variance_u_step_size_inv", kParamFloat, 33),
    row("variance_v_step_size", kParamFloat, 34),
    row("variance_v_step_size_inv", kParamFloat, 35),
    row("variance_rot_step_size", kParamFloat, 36),
    row("variance_rot_step_size_inv", kParamFloat, 37),
    row("variance_uscale_step_size", kParamFloat, 38),
    row("variance_uscale_step_size_inv", kParamFloat, 39),
    row("variance_vscale_step_size", kParamFloat, 40),
    row("variance_vscale_step_size_inv", kParamFloat, 41),
    row("tile_blend_inv", kParamFloat, 42),
    row("bump_flags__", kParamInt, 43),
};
// After the four-word input at 4, the remaining rows are one word wide, so from mode at 8 to
// bump_flags__ at 43 the word number rises by one per row. A row inserted in the middle would move
// both the words and the value slots of those after it, and the size of 44 would have to grow with
// it.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenRandomizer[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 11: 18 words.
ShadingNodeParamTemplate _paramTemplates_TexAColorOp[] = {
    texRow("color_a", kParamTexAColor, 6, 5, 0x1),
    texRow("color_b", kParamTexAColor, 10, 5, 0x2),
    texRow("mult_a", kParamTexFloat, 14, 5, 0x4),
    texRow("mult_b", kParamTexFloat, 15, 5, 0x8),
    texRow("result_alpha", kParamTexFloat, 16, 5, 0x10, 5, 0x20),
    row("mode", kParamInt, 17),
};
// The index in the second field identifies the output, and the list is ordered by it rather than
// by width: power has index 14 and is a four-wide colour, although it follows the five single
// floats red to intensity at 9 to 13. A further output belongs at the end, since putting it among
// its kin would renumber the later ones.
const ShadingNodeOutputTemplate _outputTemplates_TexAColorOp[] = {
    {nullptr, 0, 4, kParamTexAColor, 0},      {"product", 1, 4, kParamTexAColor, 0},
    {"division", 2, 4, kParamTexAColor, 0},   {"minimum", 3, 4, kParamTexAColor, 0},
    {"maximum", 4, 4, kParamTexAColor, 0},    {"sum", 5, 4, kParamTexAColor, 0},
    {"difference", 6, 4, kParamTexAColor, 0}, {"result_a", 7, 4, kParamTexAColor, 0},
    {"result_b", 8, 4, kParamTexAColor, 0},   {"red", 9, 1, kParamTexFloat, 0},
    {"green", 10, 1, kParamTexFloat, 0},      {"blue", 11, 1, kParamTexFloat, 0},
    {"alpha", 12, 1, kParamTexFloat, 0},      {"intensity", 13, 1, kParamTexFloat, 0},
    {"power", 14, 4, kParamTexAColor, 0}};

// 12: 10 words.
ShadingNodeParamTemplate _paramTemplates_Float3ToAColor[] = {
    texRow("float1", kParamTexFloat, 5, 4, 0x1),
    texRow("float2", kParamTexFloat, 6, 4, 0x2),
    texRow("float3", kParamTexFloat, 7, 4, 0x4),
    texRow("alpha", kParamTexFloat, 8, 4, 0x8),
    row("invert", kParamBool, 9),
};
// Bits live in word 4 here and parameters start at 5, one word later than in nodes that keep their
// bits in word 3. The four float inputs use masks 0x1 to 0x8 in row order and words 5 to 8. Both
// outputs are four-wide colours, told apart by index and name.
const ShadingNodeOutputTemplate _outputTemplates_Float3ToAColor[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                     {"color", 1, 4, kParamTexAColor, 0}};

// 13: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexAColor[] = {
    texRow("texture", kParamTexAColor, 4, 3, 0x2),
};
// The single input has node bit 0x2, and no row claims 0x1. Its four words start at 4 and make up
// the rest of the 8-word record.
const ShadingNodeOutputTemplate _outputTemplates_TexAColor[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 14: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexDirt[] = {
    texRow("white_color", kParamTexAColor, 4, 3, 0x1),
};
// Only white_color is exposed as a parameter. It fills words 4 to 7 of the 8-word record and,
// unlike the input of TexAColor, uses the first mask, 0x1.
const ShadingNodeOutputTemplate _outputTemplates_TexDirt[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 15: 20 words.
ShadingNodeParamTemplate _paramTemplates_TexMix[] = {
    texRow("color1", kParamTexAColor, 4, 3, 0x2),
    texRow("color2", kParamTexAColor, 8, 3, 0x4),
    texRow("mix_map", kParamTexAColor, 12, 3, 0x8, 3, 0x10),
    row("mix_amount", kParamFloat, 16),
    row("transition_upper", kParamFloat, 17),
    row("transition_lower", kParamFloat, 18),
    row("use_curve", kParamInt, 19),
};
// Three texture colours sit at 4, 8 and 12, with masks starting at 0x2. Only mix_map has an is-set
// bit, 0x10, next to its node bit 0x8. The four single words from mix_amount at 16 to use_curve at
// 19 bring the record to 20.
const ShadingNodeOutputTemplate _outputTemplates_TexMix[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 16: 15 words.
ShadingNodeParamTemplate _paramTemplates_TexLayeredMax[] = {
    row("textures", kParamArrTexAColor, 4),
    row("masks", kParamArrTexAColor, 7),
    row("blend_modes", kParamArrInt, 10),
    row("opacities", kParamArrFloat, 12),
    texRow("alpha", kParamTexFloat, 14, 3, 0x2, 3, 0x4),
};
// A list of texture colours takes three words, one more than a plain array: textures is at 4,
// masks at 7, blend_modes at 10, and opacities at 12 after a two-word step. Both texture lists are
// built with row(), so they carry no node bit; in word 3 only alpha has masks, 0x2 and 0x4.
const ShadingNodeOutputTemplate _outputTemplates_TexLayeredMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 17: 17 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenObject[] = {
    row("uvw_transform", kParamTransform, 3),
    row("apply_uvw_tm", kParamBool, 15),
    row("minUVScale", kParamFloat, 16),
};
// There are no texture inputs, hence no bit word, and the parameters start at word 3, where many
// other nodes keep their bits. The transform's 12 words run from 3 to 14, leaving 15 and 16 for
// the two single values.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenObject[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 18: 26 words.
ShadingNodeParamTemplate _paramTemplates_TexNoiseMax[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1), texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),     texRow("color2", kParamTexAColor, 16, 3, 0x8),
    texRow("size", kParamTexFloat, 20, 3, 0x10),       texRow("phase", kParamTexFloat, 21, 3, 0x20),
    texRow("iterations", kParamTexFloat, 22, 3, 0x40), texRow("low", kParamTexFloat, 23, 3, 0x80),
    texRow("high", kParamTexFloat, 24, 3, 0x100),      row("type", kParamInt, 25),
};
// The nine texture inputs use nine consecutive masks, 0x1 to 0x100, with no is-set bits between
// them. Four are colours of four words, at 4, 8, 12 and 16, and five are floats of one word, at 20
// to 24. The plain type value comes last at 25.
const ShadingNodeOutputTemplate _outputTemplates_TexNoiseMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 19: 36 words.
ShadingNodeParamTemplate _paramTemplates_TexGradient[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    texRow("color3", kParamTexAColor, 20, 3, 0x10),
    row("middle", kParamFloat, 24),
    row("type", kParamInt, 25),
    row("noise_amount", kParamFloat, 26),
    row("noise_size", kParamFloat, 27),
    row("noise_type", kParamInt, 28),
    row("noise_iterations", kParamFloat, 29),
    row("noise_phase", kParamFloat, 30),
    row("noise_low", kParamFloat, 31),
    row("noise_high", kParamFloat, 32),
    row("noise_smooth", kParamFloat, 33),
    row("noise_size_final", kParamFloat, 34),
    row("noise_smooth_final", kParamFloat, 35),
};
// Five texture colours fill words 4 to 23 and take masks 0x1 to 0x10. From middle at 24 on, the
// rows are plain single words up to 35. noise_size_final and noise_smooth_final have slots of
// their own beside noise_size and noise_smooth, so the two pairs must not be merged without
// renumbering.
const ShadingNodeOutputTemplate _outputTemplates_TexGradient[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 20: 12 words.
ShadingNodeParamTemplate _paramTemplates_TexCombineColorLightMtl[] = {
    row("color", kParamColor, 4),
    texRow("texture", kParamTexAColor, 7, 3, 0x1, 3, 0x2),
    row("result_multiplier", kParamFloat, 11),
};
// The first two rows match those of TexCombineColor word for word, masks included, but
// result_multiplier follows the texture directly at 11 instead of 13. The two types therefore
// can't share a parameter table, and the record here is 12 words rather than 14.
const ShadingNodeOutputTemplate _outputTemplates_TexCombineColorLightMtl[] = {
    {nullptr, 0, 4, kParamTexAColor, 0}};

// 21: 35 words.
ShadingNodeParamTemplate _paramTemplates_TexGradRamp[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    row("positions", kParamArrFloat, 12),
    row("colors", kParamArrTexAColor, 14),
    texRow("texture_map", kParamTexAColor, 17, 3, 0x4, 3, 0x8),
    row("gradient_type", kParamInt, 21),
    row("interpolation", kParamArrInt, 22),
    row("noise_amount", kParamFloat, 24),
    row("noise_type", kParamInt, 25),
    row("noise_size", kParamFloat, 26),
    row("noise_phase", kParamFloat, 27),
    row("noise_levels", kParamFloat, 28),
    row("noise_treshold_low", kParamFloat, 29),
    row("noise_treshold_high", kParamFloat, 30),
    row("noise_smooth", kParamFloat, 31),
    texRow("gradient_position", kParamTexFloat, 32, 3, 0x10),
    row("noise_size_final", kParamFloat, 33),
    row("noise_smooth_final", kParamFloat, 34),
};
// Three list widths meet here: positions takes two words from 12, colors three from 14, and
// interpolation two from 22. The masks follow the order of the texture inputs, not of the rows:
// texture_map has 0x4 and 0x8, and gradient_position, many rows later at word 32, continues with
// 0x10.
const ShadingNodeOutputTemplate _outputTemplates_TexGradRamp[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 22: 41 words.
ShadingNodeParamTemplate _paramTemplates_TexCellular[] = {
    texRow("nouvw_color", kParamTexAColor, 6, 5, 0x1),
    texRow("uvwgen", kParamTexAColor, 10, 5, 0x2),
    texRow("center_color", kParamTexAColor, 14, 5, 0x4),
    texRow("edge_color", kParamTexAColor, 18, 5, 0x8),
    texRow("bg_color", kParamTexAColor, 22, 5, 0x10),
    row("size", kParamFloat, 26),
    row("spread", kParamFloat, 27),
    row("density", kParamFloat, 28),
    row("type", kParamInt, 29),
    row("low", kParamFloat, 30),
    row("middle", kParamFloat, 31),
    row("high", kParamFloat, 32),
    row("fractal", kParamBool, 33),
    row("fractal_iterations", kParamFloat, 34),
    row("fractal_roughness", kParamFloat, 35),
    row("scale_step", kParamFloat, 36),
    row("probabilities", kParamArrFloat, 37),
    row("size_rcp", kParamFloat, 39),
    row("spread_rcp", kParamFloat, 40),
};
// Two of the three outputs have no name, so a null name alone does not mark the default one; the
// index does, 0 for the colour and 1 for the unnamed vector. On the input side the five colours
// fill words 6 to 25 behind the bit word 5, and the two-word probabilities list at 37 puts
// size_rcp at 39.
const ShadingNodeOutputTemplate _outputTemplates_TexCellular[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                  {nullptr, 1, 3, kParamTexVector, 0},
                                                                  {"components", 2, 3, kParamTexVector, 0}};

// 23: 10 words.
ShadingNodeParamTemplate _paramTemplates_TexInvert[] = {
    texRow("texture", kParamTexAColor, 5, 4, 0x1, 4, 0x2),
    row("invert_alpha", kParamBool, 9),
};
// The bit word is 4, so the texture starts at 5 and fills four words up to 8, with invert_alpha at
// 9. The texture holds both masks of that word, 0x1 as node bit and 0x2 as is-set bit.
const ShadingNodeOutputTemplate _outputTemplates_TexInvert[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                {"color", 1, 4, kParamTexAColor, 0}};

// 24: 21 words.
ShadingNodeParamTemplate _paramTemplates_TexChecker[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),  texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("white_color", kParamTexAColor, 12, 3, 0x4), texRow("black_color", kParamTexAColor, 16, 3, 0x8),
    texRow("contrast", kParamTexFloat, 20, 3, 0x10),
};
// contrast is a texture input like the four colours, so it has a node bit, 0x10, although it is a
// single word at 20. A plain value in the same place would need no mask, as size in TexSpeckle
// shows.
const ShadingNodeOutputTemplate _outputTemplates_TexChecker[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 25: 21 words.
ShadingNodeParamTemplate _paramTemplates_TexSpeckle[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    row("size", kParamFloat, 20),
};
// The first 20 words are laid out as in TexChecker, four texture colours with masks 0x1 to 0x8.
// The last word differs in kind: size is a plain float without a mask, so both records are 21
// words while only four bits are used here.
const ShadingNodeOutputTemplate _outputTemplates_TexSpeckle[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 26: 11 words.
ShadingNodeParamTemplate _paramTemplates_TexMaxGamma[] = {
    texRow("input", kParamTexAColor, 4, 3, 0x1, 3, 0x2),
    row("multiplier", kParamFloat, 8),
    row("color_space", kParamInt, 9),
    row("gamma", kParamFloat, 10),
};
// The one texture input owns both masks, 0x1 and 0x2, and the three plain values follow its four
// words at 8, 9 and 10. A second texture input would have to start at mask 0x4 to keep clear of
// the is-set bit.
const ShadingNodeOutputTemplate _outputTemplates_TexMaxGamma[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 27: 14 words.
ShadingNodeParamTemplate _paramTemplates_TexCompMax[] = {
    texRow("sourceA", kParamTexAColor, 4, 3, 0x2),
    texRow("sourceB", kParamTexAColor, 8, 3, 0x4),
    row("operator", kParamInt, 12),
    row("mix_amount", kParamFloat, 13),
};
// The masks begin at 0x2 for sourceA and go on with 0x4 for sourceB, as for the first two colours
// of TexMix. Neither source has an is-set bit. The plain values at 12 and 13 end the 14-word
// record.
const ShadingNodeOutputTemplate _outputTemplates_TexCompMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 28: 24 words.
ShadingNodeParamTemplate _paramTemplates_TexSplat[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    row("size", kParamFloat, 20),
    row("iterations", kParamInt, 21),
    row("threshold", kParamFloat, 22),
    row("smoothing", kParamFloat, 23),
};
// The four colours occupy words 4 to 19, as in TexSpeckle, and size keeps its place at 20. Three
// more plain words, 21 to 23, make the record 24 words. iterations is an int while its neighbours
// are floats, so kind can't be inferred from position.
const ShadingNodeOutputTemplate _outputTemplates_TexSplat[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 29: 48 words.
ShadingNodeParamTemplate _paramTemplates_TexTiles[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    row("pattern_type", kParamInt, 12),
    texRow("color_mortar", kParamTexAColor, 13, 3, 0x4, 3, 0x8),
    texRow("color_tiles", kParamTexAColor, 17, 3, 0x10, 3, 0x20),
    row("horizontal_count", kParamFloat, 21),
    row("vertical_count", kParamFloat, 22),
    row("color_variance", kParamFloat, 23),
    row("fade_variance", kParamFloat, 24),
    row("horizontal_gap", kParamFloat, 25),
    row("vertical_gap", kParamFloat, 26),
    row("holes", kParamInt, 27),
    row("edge_roughness", kParamFloat, 28),
    row("random_seed", kParamInt, 29),
    row("line_shift", kParamFloat, 30),
    row("random_shift", kParamFloat, 31),
    row("row_modify", kParamBool, 32),
    row("per_row", kParamInt, 33),
    row("row_change", kParamFloat, 34),
    row("column_modify", kParamBool, 35),
    row("per_column", kParamInt, 36),
    row("column_change", kParamFloat, 37),
    row("max_uindex", kParamInt, 38),
    row("max_vindex", kParamInt, 39),
    row("holesBitmap", kParamArrInt, 40),
    row("randomLineShifts", kParamArrFloat, 42),
    row("horizontal_gap_final", kParamFloat, 44),
    row("vertical_gap_final", kParamFloat, 45),
    row("edge_roughness_final", kParamFloat, 46),
    row("numwide", kParamFloat, 47),
};
// The colours for mortar and tiles have two masks apiece, so the sequence in word 3 runs 0x1, 0x2,
// then 0x4 with 0x8, then 0x10 with 0x20. pattern_type sits before them at word 12, which puts
// color_mortar at 13 rather than on a multiple of four. The two lists at 40 and 42 take two words
// each, and the single floats resume at 44 up to 47.
const ShadingNodeOutputTemplate _outputTemplates_TexTiles[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 30: 26 words.
ShadingNodeParamTemplate _paramTemplates_TexSmoke[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    row("size", kParamFloat, 20),
    row("iterations", kParamInt, 21),
    row("phase", kParamFloat, 22),
    row("exponent", kParamFloat, 23),
    row("vel", kParamArrVector, 24),
};
// The vector list vel takes two words like the lists of floats and ints, whatever its element
// width, so it starts at 24 and ends the 26-word record. The words before it repeat the TexSplat
// pattern of four colours and single values from 20 on.
const ShadingNodeOutputTemplate _outputTemplates_TexSmoke[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 31: 28 words.
ShadingNodeParamTemplate _paramTemplates_CommonTexture[] = {
    texRow("input__", kParamTexAColor, 6, 5, 0x1),
    texRow("uvwgen__", kParamTexVector, 10, 5, 0x2),
    row("compatibility_with", kParamInt, 13),
    row("alpha_from_intensity", kParamInt, 14),
    row("invert", kParamBool, 15),
    row("invert_alpha", kParamBool, 16),
    texRow("color_mult", kParamTexAColor, 17, 5, 0x4),
    texRow("color_offset", kParamTexAColor, 21, 5, 0x8),
    texRow("alpha_mult", kParamTexFloat, 25, 5, 0x10),
    texRow("alpha_offset", kParamTexFloat, 26, 5, 0x20),
    row("skip_modifications", kParamBool, 27),
};
// This is the type that kCommonTextureTypeId names, so its id must stay 31. uvwgen__ is a texture
// vector, not a colour as uvwgen is in the other nodes of this table, and takes three words: 10 to
// 12, with compatibility_with at 13. The outputs have the same names, order and widths as those of
// TexOutput.
const ShadingNodeOutputTemplate _outputTemplates_CommonTexture[] = {
    {nullptr, 0, 4, kParamTexAColor, 0},
    {"color", 1, 4, kParamTexAColor, 0},
    {"out_transparency", 2, 4, kParamTexAColor, 0},
    {"out_alpha", 3, 1, kParamTexFloat, 0},
    {"out_intensity", 4, 1, kParamTexFloat, 0}};

// 32: 26 words.
ShadingNodeParamTemplate _paramTemplates_MappedTexture[] = {
    texRow("uvwgen", kParamTexAColor, 4, 3, 0x1),
    row("tile", kParamInt, 8),
    row("wrap", kParamBool, 9),
    row("placement_type", kParamInt, 10),
    row("u", kParamFloat, 11),
    row("v", kParamFloat, 12),
    row("w", kParamFloat, 13),
    row("h", kParamFloat, 14),
    row("jitter", kParamFloat, 15),
    row("tile_u", kParamBool, 16),
    row("tile_v", kParamBool, 17),
    row("uv_noise_on", kParamBool, 18),
    row("uv_noise_animate", kParamBool, 19),
    row("uv_noise_amount", kParamFloat, 20),
    row("uv_noise_levels", kParamFloat, 21),
    row("uv_noise_size", kParamFloat, 22),
    row("un_noise_phase", kParamFloat, 23),
    row("jitter_cache", kParamArrFloat, 24),
};
// kMappedTextureTypeId refers to this type by id 32. Only uvwgen is a texture input, with mask 0x1
// in word 3; the rows from tile at 8 to un_noise_phase at 23 are plain single words. The two-word
// jitter_cache list starts at 24 and ends the record at 26.
const ShadingNodeOutputTemplate _outputTemplates_MappedTexture[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// Binds the row arrays above to their ids, names and record sizes. layout() deduces both counts
// from the array types, so adding a row to TexCombineColor would raise its paramCount from 5 to 6
// by itself. The record size is typed by hand and must be kept in step with the last row: for
// TexSmoke, vel at 24 plus two words gives 26. Entries stand in id order starting at 0, so here
// the position in the table equals the id. The params pointers lead to the shared, writable rows,
// not to copies, which is why those arrays are not const.
std::span<const ShadingNodeLayout> shadingNodeLayouts0To32() {
  static const ShadingNodeLayout layouts[] = {
      layout(0, "UVWGenChannel", 62, _paramTemplates_UVWGenChannel, _outputTemplates_UVWGenChannel),
      layout(1, "TexBitmap", 18, _paramTemplates_TexBitmap, _outputTemplates_TexBitmap),
      layout(2, "TexCombineColor", 14, _paramTemplates_TexCombineColor, _outputTemplates_TexCombineColor),
      layout(3, "TexBezierCurve", 17, _paramTemplates_TexBezierCurve, _outputTemplates_TexBezierCurve),
      layout(4, "TexFalloff", 31, _paramTemplates_TexFalloff, _outputTemplates_TexFalloff),
      layout(5, "TexCombineFloat", 12, _paramTemplates_TexCombineFloat, _outputTemplates_TexCombineFloat),
      layout(6, "TexFloatToColor", 6, _paramTemplates_TexFloatToColor, _outputTemplates_TexFloatToColor),
      layout(7, "TexOutput", 25, _paramTemplates_TexOutput, _outputTemplates_TexOutput),
      layout(8, "ColorCorrection", 61, _paramTemplates_ColorCorrection, _outputTemplates_ColorCorrection),
      layout(9, "TexTriPlanar", 57, _paramTemplates_TexTriPlanar, _outputTemplates_TexTriPlanar),
      layout(10, "UVWGenRandomizer", 44, _paramTemplates_UVWGenRandomizer, _outputTemplates_UVWGenRandomizer),
      layout(11, "TexAColorOp", 18, _paramTemplates_TexAColorOp, _outputTemplates_TexAColorOp),
      layout(12, "Float3ToAColor", 10, _paramTemplates_Float3ToAColor, _outputTemplates_Float3ToAColor),
      layout(13, "TexAColor", 8, _paramTemplates_TexAColor, _outputTemplates_TexAColor),
      layout(14, "TexDirt", 8, _paramTemplates_TexDirt, _outputTemplates_TexDirt),
      layout(15, "TexMix", 20, _paramTemplates_TexMix, _outputTemplates_TexMix),
      layout(16, "TexLayeredMax", 15, _paramTemplates_TexLayeredMax, _outputTemplates_TexLayeredMax),
      layout(17, "UVWGenObject", 17, _paramTemplates_UVWGenObject, _outputTemplates_UVWGenObject),
      layout(18, "TexNoiseMax", 26, _paramTemplates_TexNoiseMax, _outputTemplates_TexNoiseMax),
      layout(19, "TexGradient", 36, _paramTemplates_TexGradient, _outputTemplates_TexGradient),
      layout(20, "TexCombineColorLightMtl", 12, _paramTemplates_TexCombineColorLightMtl,
             _outputTemplates_TexCombineColorLightMtl),
      layout(21, "TexGradRamp", 35, _paramTemplates_TexGradRamp, _outputTemplates_TexGradRamp),
      layout(22, "TexCellular", 41, _paramTemplates_TexCellular, _outputTemplates_TexCellular),
      layout(23, "TexInvert", 10, _paramTemplates_TexInvert, _outputTemplates_TexInvert),
      layout(24, "TexChecker", 21, _paramTemplates_TexChecker, _outputTemplates_TexChecker),
      layout(25, "TexSpeckle", 21, _paramTemplates_TexSpeckle, _outputTemplates_TexSpeckle),
      layout(26, "TexMaxGamma", 11, _paramTemplates_TexMaxGamma, _outputTemplates_TexMaxGamma),
      layout(27, "TexCompMax", 14, _paramTemplates_TexCompMax, _outputTemplates_TexCompMax),
      layout(28, "TexSplat", 24, _paramTemplates_TexSplat, _outputTemplates_TexSplat),
      layout(29, "TexTiles", 48, _paramTemplates_TexTiles, _outputTemplates_TexTiles),
      layout(30, "TexSmoke", 26, _paramTemplates_TexSmoke, _outputTemplates_TexSmoke),
      layout(31, "CommonTexture", 28, _paramTemplates_CommonTexture, _outputTemplates_CommonTexture),
      layout(32, "MappedTexture", 26, _paramTemplates_MappedTexture, _outputTemplates_MappedTexture),
  };
  // The span takes its length, 33, from the array type, so it follows the number of entries. The
  // array is static because the span only points at it; a plain local would be gone once the
  // function returned. Repeated calls hand out the same table.
  return layouts;
}

}  // namespace zvdx
