// Parameter and output rows of the node types with ids 33 to 70: per type, the
// parameter rows in the order of its value slots, each at the record word
// the callable reads it from, and the output rows, the default one first.
#include "zvdx/shading/node_layouts.h"

#include "zvdx/shading/node_layout_rows.h"

namespace zvdx {

// 33: 58 words.
ShadingNodeParamTemplate _paramTemplates_ColorCorrect[] = {
    row("source_color", kParamAColor, 4),
    texRow("texture_map", kParamTexAColor, 8, 3, 0x1, 3, 0x2),
    row("preprocess", kParamBool, 12),
    row("pre_brightness", kParamFloat, 13),
    row("pre_contrast", kParamFloat, 14),
    row("pre_gamma", kParamFloat, 15),
    row("pre_mono", kParamBool, 16),
    row("pre_invert", kParamBool, 17),
    row("pre_unmult_alpha", kParamBool, 18),
    row("pre_clamp", kParamBool, 19),
    row("pre_clamp_min", kParamFloat, 20),
    row("pre_clamp_max", kParamFloat, 21),
    row("pre_clamp_normalize", kParamBool, 22),
    row("hsl_on", kParamBool, 23),
    texRow("hsl_hue_offset", kParamTexFloat, 24, 3, 0x4),
    texRow("hsl_hue_gain", kParamTexFloat, 25, 3, 0x8),
    texRow("hsl_saturation_offset", kParamTexFloat, 26, 3, 0x10),
    texRow("hsl_saturation_gain", kParamTexFloat, 27, 3, 0x20),
    texRow("hsl_lightness_offset", kParamTexFloat, 28, 3, 0x40),
    texRow("hsl_lightness_gain", kParamTexFloat, 29, 3, 0x80),
    row("hsv_on", kParamBool, 30),
    texRow("hsv_hue_offset", kParamTexFloat, 31, 3, 0x100),
    texRow("hsv_hue_gain", kParamTexFloat, 32, 3, 0x200),
    texRow("hsv_saturation_offset", kParamTexFloat, 33, 3, 0x400),
    texRow("hsv_saturation_gain", kParamTexFloat, 34, 3, 0x800),
    texRow("hsv_value_offset", kParamTexFloat, 35, 3, 0x1000),
    texRow("hsv_value_gain", kParamTexFloat, 36, 3, 0x2000),
    row("rgba_on", kParamBool, 37),
    row("red_channel", kParamInt, 38),
    texRow("red_offset", kParamTexFloat, 39, 3, 0x4000),
    texRow("red_gain", kParamTexFloat, 40, 3, 0x8000),
    row("green_channel", kParamInt, 41),
    texRow("green_offset", kParamTexFloat, 42, 3, 0x10000),
    texRow("green_gain", kParamTexFloat, 43, 3, 0x20000),
    row("blue_channel", kParamInt, 44),
    texRow("blue_offset", kParamTexFloat, 45, 3, 0x40000),
    texRow("blue_gain", kParamTexFloat, 46, 3, 0x80000),
    row("alpha_channel", kParamInt, 47),
    texRow("alpha_offset", kParamTexFloat, 48, 3, 0x100000),
    texRow("alpha_gain", kParamTexFloat, 49, 3, 0x200000),
    row("premultiply_new_alpha", kParamBool, 50),
    row("postprocess", kParamBool, 51),
    row("post_mono", kParamBool, 52),
    row("post_invert", kParamBool, 53),
    row("post_clamp", kParamBool, 54),
    row("post_clamp_min", kParamFloat, 55),
    row("post_clamp_max", kParamFloat, 56),
    row("post_clamp_normalize", kParamBool, 57),
};
// After the source colour and texture_map the rows are one word wide, from preprocess at 12 to
// post_clamp_normalize at 57. texture_map takes masks 0x1 and 0x2, and the twenty float inputs
// that follow take one mask apiece, 0x4 to 0x200000. Plain rows between them use up a word but no
// mask: red_channel sits at 38, while the masks go straight from 0x2000 to 0x4000.
const ShadingNodeOutputTemplate _outputTemplates_ColorCorrect[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 34: 9 words.
ShadingNodeParamTemplate _paramTemplates_ColorTextureToMono[] = {
    row("value", kParamFloat, 4),
    texRow("color_texture", kParamTexAColor, 5, 3, 0x1),
};
// A plain float and a texture colour go in, and one float comes out, so the output has width 1.
// The value at word 4 pushes the four-word texture to 5 to 8, which gives a record of 9 words.
const ShadingNodeOutputTemplate _outputTemplates_ColorTextureToMono[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 35: 5 words.
ShadingNodeParamTemplate _paramTemplates_FloatToTex[] = {
    texRow("input", kParamTexFloat, 4, 3, 0x1),
};
// One float in at word 4, one float out. The record is 5 words, and word 3 carries just the node
// bit 0x1 of the input.
const ShadingNodeOutputTemplate _outputTemplates_FloatToTex[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 36: 13 words.
ShadingNodeParamTemplate _paramTemplates_MayaGamma[] = {
    texRow("input", kParamTexAColor, 5, 4, 0x1),
    texRow("gamma", kParamTexAColor, 9, 4, 0x2),
};
// gamma is a texture colour of four words, not a single float, so it fills 9 to 12. The bits are
// in word 4 and the inputs start at 5. Both outputs have the same width and kind; the index and
// name separate them.
const ShadingNodeOutputTemplate _outputTemplates_MayaGamma[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                {"color", 1, 4, kParamTexAColor, 0}};

// 37: 14 words.
ShadingNodeParamTemplate _paramTemplates_MayaMultiplyDivide[] = {
    texRow("color1", kParamTexAColor, 5, 4, 0x1),
    texRow("color2", kParamTexAColor, 9, 4, 0x2),
    row("operation", kParamInt, 13),
};
// The two inputs lie exactly as in MayaGamma, at 5 and 9 with masks 0x1 and 0x2 in word 4. The
// operation at 13 adds the fourteenth word and needs no mask, being a plain int.
const ShadingNodeOutputTemplate _outputTemplates_MayaMultiplyDivide[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                         {"color", 1, 4, kParamTexAColor, 0}};

// 38: 86 words.
ShadingNodeParamTemplate _paramTemplates_TexTenvorTile[] = {
    texRow("nouvw_color", kParamTexAColor, 7, 6, 0x1),
    texRow("uvwgen", kParamTexAColor, 11, 6, 0x2),
    row("noise_color1", kParamColor, 15),
    row("noise_color2", kParamColor, 18),
    row("noise_color3", kParamColor, 21),
    onDemandRow("noise_map1", kParamTexAColor, 24, 6, 0x4),
    onDemandRow("noise_map2", kParamTexAColor, 25, 6, 0x8),
    row("lock_edge", kParamBool, 26),
    onDemandRow("noise_map3", kParamTexAColor, 27, 6, 0x10),
    row("tile_size", kParamFloat, 28),
    row("tile_style", kParamInt, 29),
    row("tile_width", kParamFloat, 30),
    row("tile_height", kParamFloat, 31),
    row("edge_width", kParamFloat, 32),
    row("edge_height", kParamFloat, 33),
    row("tile_width2", kParamFloat, 34),
    row("tile_height2", kParamFloat, 35),
    row("edge_width2", kParamFloat, 36),
    row("edge_height2", kParamFloat, 37),
    row("soften", kParamInt, 38),
    row("soften_rad", kParamFloat, 39),
    row("round", kParamBool, 40),
    row("round_rad", kParamFloat, 41),
    row("map_uv", kParamBool, 42),
    row("auto", kParamInt, 43),
    row("rand_X", kParamFloat, 44),
    row("rand_Y", kParamFloat, 45),
    row("rand_SX", kParamFloat, 46),
    row("rand_SY", kParamFloat, 47),
    row("lock", kParamBool, 48),
    row("rot_uv", kParamInt, 49),
    row("rand_rot", kParamFloat, 50),
    row("flip_X", kParamBool, 51),
    row("flip_Y", kParamBool, 52),
    row("center", kParamBool, 53),
    row("rand_Z", kParamBool, 54),
    texRow("tex_soften_rad", kParamTexAColor, 55, 6, 0x80, 6, 0x100),
    texRow("tex_round_rad", kParamTexAColor, 59, 6, 0x200, 6, 0x400),
    row("tileHeightVar", kParamFloat, 63),
    row("tileWidthVar", kParamFloat, 64),
    row("edgeHeightVar", kParamFloat, 65),
    row("edgeWidthVar", kParamFloat, 66),
    row("randRotRad", kParamFloat, 67),
    row("tileMaxHeight", kParamFloat, 68),
    row("tileMaxWidth", kParamFloat, 69),
    row("rows_offset", kParamArrFloat, 70),
    row("rows_totalWidth", kParamArrFloat, 72),
    row("rows_firstAndLastTileIdx", kParamArrInt, 74),
    row("rows_tiles", kParamArrFloat, 76),
    row("pat_herring_dir", kParamInt, 78),
    row("pat_herring_xy", kParamArrFloat, 79),
    row("pat_herring_id", kParamArrInt, 81),
    row("uv_channel_local_idx", kParamInt, 83),
    row("center_channel_local_idx", kParamInt, 84),
    row("id_channel_local_idx", kParamInt, 85),
};
// The longest record in this table mixes four widths. The on-demand noise maps take one word
// apiece, at 24, 25 and 27, with lock_edge between them at 26, so the maps are not contiguous.
// tex_soften_rad and tex_round_rad are ordinary four-word inputs at 55 and 59 and continue the
// masks of word 6 with 0x80 to 0x400. The arrays step by two: rows_offset at 70, rows_totalWidth
// at 72. Slot order follows the words, so a row moved for tidiness would change both.
const ShadingNodeOutputTemplate _outputTemplates_TexTenvorTile[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 39: 14 words.
ShadingNodeParamTemplate _paramTemplates_TexBlend[] = {
    texRow("color_a", kParamTexAColor, 4, 3, 0x1),
    texRow("color_b", kParamTexAColor, 8, 3, 0x2),
    texRow("blend_amount", kParamTexFloat, 12, 3, 0x4),
    row("composite", kParamBool, 13),
};
// Two colours at 4 and 8 and a float at 12 are texture inputs with masks 0x1, 0x2 and 0x4.
// composite at 13 is a plain flag, so it has no mask.
const ShadingNodeOutputTemplate _outputTemplates_TexBlend[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 40: 14 words.
ShadingNodeParamTemplate _paramTemplates_TexBulge[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    row("u_width", kParamFloat, 12),
    row("v_width", kParamFloat, 13),
};
// u_width and v_width are plain floats here, without node bits. In TexCloth and TexGrid the rows
// of the same names are texture floats with masks, so the rows can't be copied from one type to
// the other.
const ShadingNodeOutputTemplate _outputTemplates_TexBulge[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 41: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexClamp[] = {
    texRow("texture", kParamTexAColor, 4, 3, 0x1),
    texRow("min_color", kParamTexAColor, 8, 3, 0x2, 3, 0x4),
    texRow("max_color", kParamTexAColor, 12, 3, 0x8, 3, 0x10),
};
// The two limits have is-set bits and the texture has none, so the masks run 0x1, then 0x2 with
// 0x4, then 0x8 with 0x10. Three colours of four words from 4 on give 4 + 12 = 16.
const ShadingNodeOutputTemplate _outputTemplates_TexClamp[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 42: 31 words.
ShadingNodeParamTemplate _paramTemplates_TexCloth[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("gap_color", kParamTexAColor, 12, 3, 0x4),
    texRow("u_color", kParamTexAColor, 16, 3, 0x8),
    texRow("v_color", kParamTexAColor, 20, 3, 0x10),
    texRow("u_width", kParamTexFloat, 24, 3, 0x20),
    texRow("v_width", kParamTexFloat, 25, 3, 0x40),
    texRow("u_wave", kParamTexFloat, 26, 3, 0x80),
    texRow("v_wave", kParamTexFloat, 27, 3, 0x100),
    texRow("randomness", kParamTexFloat, 28, 3, 0x200),
    texRow("width_spread", kParamTexFloat, 29, 3, 0x400),
    texRow("bright_spread", kParamTexFloat, 30, 3, 0x800),
};
// All twelve rows are texture inputs without is-set bits, so row n, counted from 0, has the mask 1
// << n: bright_spread is row 11 and has 0x800. The words don't follow such a rule, since the five
// colours step by four up to word 20 and the floats by one from 24.
const ShadingNodeOutputTemplate _outputTemplates_TexCloth[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 43: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexColorAndAlpha[] = {
    texRow("color_input", kParamTexAColor, 4, 3, 0x1),
    texRow("alpha_input", kParamTexFloat, 8, 3, 0x2),
};
// The colour fills words 4 to 7 and the separate alpha input is one word at 8. The alpha has its
// own node bit, 0x2, although the colour before it is already four words wide.
const ShadingNodeOutputTemplate _outputTemplates_TexColorAndAlpha[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 44: 15 words.
ShadingNodeParamTemplate _paramTemplates_TexColorCondition[] = {
    texRow("color_a", kParamTexAColor, 4, 3, 0x1),    texRow("alpha_a", kParamTexFloat, 8, 3, 0x2),
    texRow("color_b", kParamTexAColor, 9, 3, 0x4),    texRow("alpha_b", kParamTexFloat, 13, 3, 0x8),
    texRow("condition", kParamTexFloat, 14, 3, 0x10),
};
// Each colour is followed by its alpha, which gives steps of four and one: 4, 8, 9, 13. The
// condition then lands at 14 as the fifth texture input, with the fifth mask, 0x10.
const ShadingNodeOutputTemplate _outputTemplates_TexColorCondition[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 45: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexColorConstant[] = {
    texRow("color", kParamTexAColor, 4, 3, 0x1),
    texRow("alpha", kParamTexFloat, 8, 3, 0x2),
};
// Words, masks and record size equal those of TexColorAndAlpha; only the parameter names differ.
// The types still have separate rows, because the parameter rows are written to at registration.
const ShadingNodeOutputTemplate _outputTemplates_TexColorConstant[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 46: 41 words.
ShadingNodeParamTemplate _paramTemplates_TexColorCorrect[] = {
    texRow("in_color", kParamTexAColor, 4, 3, 0x1),
    texRow("in_alpha", kParamTexFloat, 8, 3, 0x2),
    texRow("unpremultiply_input", kParamTexFloat, 9, 3, 0x4),
    texRow("premultiply_result", kParamTexFloat, 10, 3, 0x8),
    texRow("hue_shift", kParamTexFloat, 11, 3, 0x10),
    texRow("sat_gain", kParamTexFloat, 12, 3, 0x20, 3, 0x40),
    texRow("val_gain", kParamTexFloat, 13, 3, 0x80, 3, 0x100),
    texRow("col_gain", kParamTexAColor, 14, 3, 0x200, 3, 0x400),
    texRow("col_offset", kParamTexAColor, 18, 3, 0x800),
    texRow("col_gamma", kParamTexAColor, 22, 3, 0x1000, 3, 0x2000),
    texRow("col_clamp", kParamTexFloat, 26, 3, 0x4000),
    texRow("col_clamp_min", kParamTexAColor, 27, 3, 0x8000),
    texRow("col_clamp_max", kParamTexAColor, 31, 3, 0x10000, 3, 0x20000),
    texRow("alpha_gain", kParamTexFloat, 35, 3, 0x40000, 3, 0x80000),
    texRow("alpha_offset", kParamTexFloat, 36, 3, 0x100000, 3, 0x200000),
    texRow("alpha_gamma", kParamTexFloat, 37, 3, 0x400000, 3, 0x800000),
    texRow("alpha_clamp", kParamTexFloat, 38, 3, 0x1000000),
    texRow("alpha_clamp_min", kParamTexFloat, 39, 3, 0x2000000),
    texRow("alpha_clamp_max", kParamTexFloat, 40, 3, 0x4000000, 3, 0x8000000),
};
// This node uses 28 masks of word 3: one for each of the 19 inputs and nine more for is-set bits,
// up to 0x8000000. That leaves four of the word's 32 bits. The is-set bits don't follow a naming
// pattern: alpha_offset has one, 0x200000, while col_offset has only its node bit, 0x800. Check
// the individual row rather than its colour or alpha counterpart.
const ShadingNodeOutputTemplate _outputTemplates_TexColorCorrect[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 47: 13 words.
ShadingNodeParamTemplate _paramTemplates_TexColorLogic[] = {
    texRow("color_a", kParamTexAColor, 4, 3, 0x1),
    texRow("color_b", kParamTexAColor, 8, 3, 0x2),
    row("operation", kParamInt, 12),
};
// Two colours are compared or combined into one float, so the output is a single kParamTexFloat.
// The operation is a plain int at 12, behind the two four-word inputs.
const ShadingNodeOutputTemplate _outputTemplates_TexColorLogic[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 48: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexColorMask[] = {
    texRow("in_color", kParamTexAColor, 4, 3, 0x1),      texRow("in_alpha", kParamTexFloat, 8, 3, 0x2),
    texRow("preserve_color", kParamTexFloat, 9, 3, 0x4), texRow("mask", kParamTexAColor, 10, 3, 0x8),
    texRow("mask_alpha", kParamTexFloat, 14, 3, 0x10),   row("mask_alpha_is_luminance", kParamFloat, 15),
};
// mask_alpha_is_luminance is a plain float at 15 and has no mask, unlike the single-word inputs
// around it such as preserve_color with 0x4 and mask_alpha with 0x10. Slots read left to right on
// the paired lines, so in_alpha comes second.
const ShadingNodeOutputTemplate _outputTemplates_TexColorMask[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 49: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexColorToFloat[] = {
    texRow("input", kParamTexAColor, 4, 3, 0x1),
};
// The input takes four words, 4 to 7, and the output is one float. The record is 8 words, against
// 5 for FloatToTex, purely because of the wider input.
const ShadingNodeOutputTemplate _outputTemplates_TexColorToFloat[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 50: 13 words.
ShadingNodeParamTemplate _paramTemplates_TexComplexFresnel[] = {
    row("n_red", kParamFloat, 4),  row("n_green", kParamFloat, 5), row("n_blue", kParamFloat, 6),
    row("k_red", kParamFloat, 7),  row("k_green", kParamFloat, 8), row("k_blue", kParamFloat, 9),
    row("gamma", kParamFloat, 10), row("hue", kParamFloat, 11),    row("sat", kParamFloat, 12),
};
// Nine plain floats and no texture input: the rows carry no masks, and the words simply run from 4
// to 12 across each line and then down. Parameters still begin at 4, as in nodes that do keep bits
// in word 3.
const ShadingNodeOutputTemplate _outputTemplates_TexComplexFresnel[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 51: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexComposite[] = {
    texRow("color_a", kParamTexAColor, 4, 3, 0x1),
    texRow("alpha_a", kParamTexFloat, 8, 3, 0x2),
    texRow("color_b", kParamTexAColor, 9, 3, 0x4),
    texRow("alpha_b", kParamTexFloat, 13, 3, 0x8),
    row("operation", kParamInt, 14),
    texRow("factor", kParamTexFloat, 15, 3, 0x10),
};
// Colour and alpha pairs sit at 4, 8, 9 and 13 as in TexColorCondition. operation at 14 interrupts
// the texture inputs, so factor follows at word 15 but takes the next free mask, 0x10.
const ShadingNodeOutputTemplate _outputTemplates_TexComposite[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 52: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexCondition[] = {
    row("operation", kParamInt, 5),
    texRow("op_a", kParamTexFloat, 6, 4, 0x1),
    texRow("op_b", kParamTexFloat, 7, 4, 0x2),
    texRow("result_true", kParamTexAColor, 8, 4, 0x4),
    texRow("result_false", kParamTexAColor, 12, 4, 0x8),
};
// The plain operation comes first at 5, right behind the bit word 4, so the first texture input is
// the second slot. op_a and op_b take one word apiece, result_true fills 8 to 11 and result_false
// 12 to 15.
const ShadingNodeOutputTemplate _outputTemplates_TexCondition[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                   {"color", 1, 4, kParamTexAColor, 0}};

// 53: 15 words.
ShadingNodeParamTemplate _paramTemplates_TexCondition2[] = {
    row("operation", kParamInt, 4),
    texRow("first_term", kParamTexFloat, 5, 3, 0x1),
    texRow("second_term", kParamTexFloat, 6, 3, 0x2),
    texRow("color_if_true", kParamTexAColor, 7, 3, 0x4),
    texRow("color_if_false", kParamTexAColor, 11, 3, 0x8),
};
// The rows have the same order, kinds and masks as in TexCondition, but the bit word is 3 instead
// of 4, so each row lies one word lower and the record is 15 words. There is also no second output
// named color.
const ShadingNodeOutputTemplate _outputTemplates_TexCondition2[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 54: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexEdges[] = {
    texRow("edges_tex", kParamTexAColor, 4, 3, 0x1),   texRow("bg_tex", kParamTexAColor, 8, 3, 0x2),
    row("show_hidden_edges", kParamBool, 12),          row("width_type", kParamInt, 13),
    texRow("pixel_width", kParamTexFloat, 14, 3, 0x4), texRow("world_width", kParamTexFloat, 15, 3, 0x8),
};
// width_type is a plain int at 13, and the two widths behind it are separate texture inputs with
// separate masks, 0x4 and 0x8. Both have a place in the record at 14 and 15, whatever the width
// type is.
const ShadingNodeOutputTemplate _outputTemplates_TexEdges[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 55: 5 words.
ShadingNodeParamTemplate _paramTemplates_TexFloat[] = {
    texRow("input", kParamTexFloat, 4, 3, 0x1),
};
// The layout matches FloatToTex, one float input at 4 with mask 0x1 and one float output, under a
// different parameter set of its own.
const ShadingNodeOutputTemplate _outputTemplates_TexFloat[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 56: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatComposite[] = {
    texRow("float_a", kParamTexFloat, 4, 3, 0x1),
    texRow("float_b", kParamTexFloat, 5, 3, 0x2),
    row("operation", kParamInt, 6),
    texRow("factor", kParamTexFloat, 7, 3, 0x4),
};
// The float form of the TexComposite idea, without alphas: operation stands between the texture
// inputs at word 6, and factor at 7 has mask 0x4, the third, not the fourth.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatComposite[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 57: 7 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatCondition[] = {
    texRow("float_a", kParamTexFloat, 4, 3, 0x1),
    texRow("float_b", kParamTexFloat, 5, 3, 0x2),
    texRow("condition", kParamTexFloat, 6, 3, 0x4),
};
// Here the condition is itself a texture input, with mask 0x4 at word 6. TexFloatLogic has a plain
// int at the same word, so equal record sizes of 7 do not mean equal rows.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatCondition[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 58: 5 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatConstant[] = {
    texRow("in_float", kParamTexFloat, 4, 3, 0x1),
};
// The value is called in_float rather than input, and otherwise the row equals that of TexFloat:
// word 4, mask 0x1, record of 5 words.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatConstant[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 59: 11 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatCorrect[] = {
    texRow("in_float", kParamTexFloat, 4, 3, 0x1),
    texRow("gain", kParamTexFloat, 5, 3, 0x2, 3, 0x4),
    texRow("offset", kParamTexFloat, 6, 3, 0x8, 3, 0x10),
    texRow("gamma", kParamTexFloat, 7, 3, 0x20, 3, 0x40),
    row("clamp", kParamInt, 8),
    row("clamp_min", kParamFloat, 9),
    row("clamp_max", kParamFloat, 10),
};
// gain, offset and gamma have two masks apiece and in_float has one, so the masks run 0x1, 0x2
// with 0x4, 0x8 with 0x10, and 0x20 with 0x40. The words grow by one per row regardless of the
// masks: gamma is at 7 and the plain clamp values take 8 to 10.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatCorrect[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 60: 7 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatLogic[] = {
    texRow("float_a", kParamTexFloat, 4, 3, 0x1),
    texRow("float_b", kParamTexFloat, 5, 3, 0x2),
    row("operation", kParamInt, 6),
};
// operation is a plain int at 6 and takes no mask, so word 3 uses only 0x1 and 0x2. The result is
// a float, as it is for TexColorLogic.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatLogic[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 61: 6 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatMask[] = {
    texRow("in_float", kParamTexFloat, 4, 3, 0x1),
    texRow("mask", kParamTexFloat, 5, 3, 0x2),
};
// Two float inputs at 4 and 5 with masks 0x1 and 0x2 make up the 6-word record. The mask input is
// a single float, where TexColorMask takes a four-word colour.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatMask[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 62: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexFloatOp[] = {
    texRow("float_a", kParamTexFloat, 5, 4, 0x1, 4, 0x2),
    texRow("float_b", kParamTexFloat, 6, 4, 0x4, 4, 0x8),
    row("mode", kParamInt, 7),
};
// The 24 outputs are single floats numbered 0 to 23, and the index alone fixes their order: tan
// comes last at 23 instead of beside sin and cos at 6 and 7. Adding one in the middle would
// renumber those after it. Both inputs have an is-set bit, so float_b starts at mask 0x4 in word
// 4.
const ShadingNodeOutputTemplate _outputTemplates_TexFloatOp[] = {
    {nullptr, 0, 1, kParamTexFloat, 0},      {"product", 1, 1, kParamTexFloat, 0},
    {"ratio", 2, 1, kParamTexFloat, 0},      {"sum", 3, 1, kParamTexFloat, 0},
    {"difference", 4, 1, kParamTexFloat, 0}, {"power", 5, 1, kParamTexFloat, 0},
    {"sin", 6, 1, kParamTexFloat, 0},        {"cos", 7, 1, kParamTexFloat, 0},
    {"asin", 8, 1, kParamTexFloat, 0},       {"acos", 9, 1, kParamTexFloat, 0},
    {"atan", 10, 1, kParamTexFloat, 0},      {"atan2", 11, 1, kParamTexFloat, 0},
    {"min", 12, 1, kParamTexFloat, 0},       {"max", 13, 1, kParamTexFloat, 0},
    {"abs", 14, 1, kParamTexFloat, 0},       {"ceil", 15, 1, kParamTexFloat, 0},
    {"exp", 16, 1, kParamTexFloat, 0},       {"floor", 17, 1, kParamTexFloat, 0},
    {"log", 18, 1, kParamTexFloat, 0},       {"log10", 19, 1, kParamTexFloat, 0},
    {"sqrt", 20, 1, kParamTexFloat, 0},      {"fmod", 21, 1, kParamTexFloat, 0},
    {"average", 22, 1, kParamTexFloat, 0},   {"tan", 23, 1, kParamTexFloat, 0}};

// 63: 33 words.
ShadingNodeParamTemplate _paramTemplates_TexOstrelColor[] = {
    onDemandRow("maps_list", kParamArrTexAColor, 7),
    row("probabilities_list", kParamArrFloat, 10),
    onDemandRow("default_color", kParamTexAColor, 12, 6, 0x1),
    row("map_id_mode", kParamInt, 13),
    onDemandRow("tint_color", kParamTexAColor, 14, 6, 0x2),
    row("tint_override", kParamInt, 15),
    row("tint_min", kParamFloat, 16),
    row("tint_max", kParamFloat, 17),
    row("tint_mode", kParamInt, 18),
    row("tint_map_mode", kParamInt, 19),
    row("tint_mix_mode", kParamInt, 20),
    row("tint_variation", kParamFloat, 21),
    row("tint_color_1", kParamColor, 22),
    row("tint_color_2", kParamColor, 25),
    row("source_geom_map_channel", kParamInt, 28),
    row("cdf", kParamArrFloat, 29),
    row("g", kParamArrInt, 31),
};
// maps_list is an on-demand list without a node bit, so the masks of word 6 start with
// default_color at 0x1 and go on with tint_color at 0x2. The list takes three words, 7 to 9, while
// the two single on-demand inputs take one apiece. The plain colours at 22 and 25 are three words
// wide, and the lists cdf and g close the record at 29 and 31.
const ShadingNodeOutputTemplate _outputTemplates_TexOstrelColor[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 64: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexFresnel[] = {
    row("fresnel_ior", kParamFloat, 4),
    row("refract_ior", kParamFloat, 5),
    texRow("white_color", kParamTexAColor, 6, 3, 0x1),
    texRow("black_color", kParamTexAColor, 10, 3, 0x2),
    texRow("fresnel_ior_tex", kParamTexFloat, 14, 3, 0x4, 3, 0x8),
    texRow("refract_ior_tex", kParamTexFloat, 15, 3, 0x10, 3, 0x20),
};
// Each index of refraction exists twice, as a plain float at 4 or 5 and as a texture float at 14
// or 15. Only the texture versions have masks, including an is-set bit: 0x4 with 0x8, and 0x10
// with 0x20.
const ShadingNodeOutputTemplate _outputTemplates_TexFresnel[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 65: 35 words.
ShadingNodeParamTemplate _paramTemplates_TexGranite[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1_tex", kParamTexAColor, 12, 3, 0x4),
    texRow("color2_tex", kParamTexAColor, 16, 3, 0x8),
    texRow("color3_tex", kParamTexAColor, 20, 3, 0x10),
    texRow("filler_color_tex", kParamTexAColor, 24, 3, 0x20),
    texRow("cell_size", kParamTexFloat, 28, 3, 0x40),
    texRow("density", kParamTexFloat, 29, 3, 0x80),
    texRow("mix_ratio", kParamTexFloat, 30, 3, 0x100),
    texRow("spottyness", kParamTexFloat, 31, 3, 0x200),
    texRow("randomness", kParamTexFloat, 32, 3, 0x400),
    texRow("threshold", kParamTexFloat, 33, 3, 0x800),
    row("creases", kParamBool, 34),
};
// The six colours fill words 4 to 27 and the six texture floats 28 to 33, with one mask apiece
// from 0x1 to 0x800. creases is the only plain row and closes the record at 34.
const ShadingNodeOutputTemplate _outputTemplates_TexGranite[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 66: 22 words.
ShadingNodeParamTemplate _paramTemplates_TexGrid[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1), texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("line_color", kParamTexAColor, 12, 3, 0x4), texRow("fill_color", kParamTexAColor, 16, 3, 0x8),
    texRow("u_width", kParamTexFloat, 20, 3, 0x10),    texRow("v_width", kParamTexFloat, 21, 3, 0x20),
};
// Four colours at 4 to 19 and two texture floats at 20 and 21 use masks 0x1 to 0x20. The widths
// are numbered after the colours, so u_width has 0x10.
const ShadingNodeOutputTemplate _outputTemplates_TexGrid[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 67: 7 words.
ShadingNodeParamTemplate _paramTemplates_TexHairSampler[] = {
    texRow("hair_max_distance", kParamTexFloat, 6, 5, 0x1),
};
// The first output has a name here, where the other types of this table leave it null, so code
// must not take a null name as the sign of output 0. Widths are mixed: the colours sit at indices
// 3 to 5 and random_by_strand is a single float again at 6. The only input has its bit in word 5
// and its value at 6.
const ShadingNodeOutputTemplate _outputTemplates_TexHairSampler[] = {
    {"distance_along_strand", 0, 1, kParamTexFloat, 0},
    {"distance_along_strand_absolute", 1, 1, kParamTexFloat, 0},
    {"position_across_strand", 2, 1, kParamTexFloat, 0},
    {"hair_color", 3, 4, kParamTexAColor, 0},
    {"hair_incandescence", 4, 4, kParamTexAColor, 0},
    {"hair_transparency", 5, 4, kParamTexAColor, 0},
    {"random_by_strand", 6, 1, kParamTexFloat, 0}};

// 68: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexHSVToRGB[] = {
    texRow("inHsv", kParamTexAColor, 5, 4, 0x1),
};
// The input is a texture colour at 5 to 8 with its bit in word 4. Both outputs are four-wide
// colours, the second one named color, as in MayaGamma.
const ShadingNodeOutputTemplate _outputTemplates_TexHSVToRGB[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                  {"color", 1, 4, kParamTexAColor, 0}};

// 69: 5 words.
ShadingNodeParamTemplate _paramTemplates_TexInvertFloat[] = {
    texRow("texture", kParamTexFloat, 4, 3, 0x1),
};
// The input is one float at word 4, unlike the four-word colour of TexInvert, and there is no
// invert_alpha row, so the record stays at 5 words.
const ShadingNodeOutputTemplate _outputTemplates_TexInvertFloat[] = {{nullptr, 0, 1, kParamTexFloat, 0}};

// 70: 10 words.
ShadingNodeParamTemplate _paramTemplates_TexLayered[] = {
    row("textures", kParamArrTexAColor, 4),
    row("blend_modes", kParamArrInt, 7),
    texRow("alpha", kParamTexFloat, 9, 3, 0x2, 3, 0x4),
};
// A shorter relative of TexLayeredMax: without masks and opacities, blend_modes moves up to 7 and
// alpha to 9. The alpha keeps its masks 0x2 and 0x4, and the texture list has no node bit because
// it is built with row().
const ShadingNodeOutputTemplate _outputTemplates_TexLayered[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// Builds the table for the second id range. The first entry has id 33, so an entry's position is
// its id minus 33: TexFloatOp, id 62, is at position 29. A type inserted or left out would break
// that for the entries behind it. Counts come from the array types through layout(), while id,
// name and record size are typed here and must agree with the rows: TexOstrelColor ends with g at
// 31 plus two words, hence 33. The entries point at the parameter rows, so what registration
// writes there is seen through this table too.
std::span<const ShadingNodeLayout> shadingNodeLayouts33To70() {
  static const ShadingNodeLayout layouts[] = {
      layout(33, "ColorCorrect", 58, _paramTemplates_ColorCorrect, _outputTemplates_ColorCorrect),
      layout(34, "ColorTextureToMono", 9, _paramTemplates_ColorTextureToMono,
             _outputTemplates_ColorTextureToMono),
      layout(35, "FloatToTex", 5, _paramTemplates_FloatToTex, _outputTemplates_FloatToTex),
      layout(36, "MayaGamma", 13, _paramTemplates_MayaGamma, _outputTemplates_MayaGamma),
      layout(37, "MayaMultiplyDivide", 14, _paramTemplates_MayaMultiplyDivide,
             _outputTemplates_MayaMultiplyDivide),
      layout(38, "TexTenvorTile", 86, _paramTemplates_TexTenvorTile, _outputTemplates_TexTenvorTile),
      layout(39, "TexBlend", 14, _paramTemplates_TexBlend, _outputTemplates_TexBlend),
      layout(40, "TexBulge", 14, _paramTemplates_TexBulge, _outputTemplates_TexBulge),
      layout(41, "TexClamp", 16, _paramTemplates_TexClamp, _outputTemplates_TexClamp),
      layout(42, "TexCloth", 31, _paramTemplates_TexCloth, _outputTemplates_TexCloth),
      layout(43, "TexColorAndAlpha", 9, _paramTemplates_TexColorAndAlpha, _outputTemplates_TexColorAndAlpha),
      layout(44, "TexColorCondition", 15, _paramTemplates_TexColorCondition,
             _outputTemplates_TexColorCondition),
      layout(45, "TexColorConstant", 9, _paramTemplates_TexColorConstant, _outputTemplates_TexColorConstant),
      layout(46, "TexColorCorrect", 41, _paramTemplates_TexColorCorrect, _outputTemplates_TexColorCorrect),
      layout(47, "TexColorLogic", 13, _paramTemplates_TexColorLogic, _outputTemplates_TexColorLogic),
      layout(48, "TexColorMask", 16, _paramTemplates_TexColorMask, _outputTemplates_TexColorMask),
      layout(49, "TexColorToFloat", 8, _paramTemplates_TexColorToFloat, _outputTemplates_TexColorToFloat),
      layout(50, "TexComplexFresnel", 13, _paramTemplates_TexComplexFresnel,
             _outputTemplates_TexComplexFresnel),
      layout(51, "TexComposite", 16, _paramTemplates_TexComposite, _outputTemplates_TexComposite),
      layout(52, "TexCondition", 16, _paramTemplates_TexCondition, _outputTemplates_TexCondition),
      layout(53, "TexCondition2", 15, _paramTemplates_TexCondition2, _outputTemplates_TexCondition2),
      layout(54, "TexEdges", 16, _paramTemplates_TexEdges, _outputTemplates_TexEdges),
      layout(55, "TexFloat", 5, _paramTemplates_TexFloat, _outputTemplates_TexFloat),
      layout(56, "TexFloatComposite", 8, _paramTemplates_TexFloatComposite,
             _outputTemplates_TexFloatComposite),
      layout(57, "TexFloatCondition", 7, _paramTemplates_TexFloatCondition,
             _outputTemplates_TexFloatCondition),
      layout(58, "TexFloatConstant", 5, _paramTemplates_TexFloatConstant, _outputTemplates_TexFloatConstant),
      layout(59, "TexFloatCorrect", 11, _paramTemplates_TexFloatCorrect, _outputTemplates_TexFloatCorrect),
      layout(60, "TexFloatLogic", 7, _paramTemplates_TexFloatLogic, _outputTemplates_TexFloatLogic),
      layout(61, "TexFloatMask", 6, _paramTemplates_TexFloatMask, _outputTemplates_TexFloatMask),
      layout(62, "TexFloatOp", 8, _paramTemplates_TexFloatOp, _outputTemplates_TexFloatOp),
      layout(63, "TexOstrelColor", 33, _paramTemplates_TexOstrelColor, _outputTemplates_TexOstrelColor),
      layout(64, "TexFresnel", 16, _paramTemplates_TexFresnel, _outputTemplates_TexFresnel),
      layout(65, "TexGranite", 35, _paramTemplates_TexGranite, _outputTemplates_TexGranite),
      layout(66, "TexGrid", 22, _paramTemplates_TexGrid, _outputTemplates_TexGrid),
      layout(67, "TexHairSampler", 7, _paramTemplates_TexHairSampler, _outputTemplates_TexHairSampler),
      layout(68, "TexHSVToRGB", 9, _paramTemplates_TexHSVToRGB, _outputTemplates_TexHSVToRGB),
      layout(69, "TexInvertFloat", 5, _paramTemplates_TexInvertFloat, _outputTemplates_TexInvertFloat),
      layout(70, "TexLayered", 10, _paramTemplates_TexLayered, _outputTemplates_TexLayered),
  };
  // The result is a view of the 38 entries, with no copy made. It stays valid after the return
  // because the array has static storage, and the entries themselves are const even though the
  // parameter rows they point to can be written.
  return layouts;
}

}  // namespace zvdx
