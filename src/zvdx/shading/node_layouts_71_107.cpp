// Parameter and output rows of the node types with ids 71 to 107: per type, the
// parameter rows in the order of its value slots, each at the record word
// the callable reads it from, and the output rows, the default one first.
#include "zvdx/shading/node_layouts.h"

#include "zvdx/shading/node_layout_rows.h"

namespace zvdx {

// 71: 34 words.
ShadingNodeParamTemplate _paramTemplates_TexLeather[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("cell_color_tex", kParamTexAColor, 12, 3, 0x4, 3, 0x8),
    texRow("crease_color_tex", kParamTexAColor, 16, 3, 0x10, 3, 0x20),
    row("cell_color", kParamColor, 20),
    row("crease_color", kParamColor, 23),
    row("cell_color_tex_mult", kParamFloat, 26),
    row("crease_color_tex_mult", kParamFloat, 27),
    texRow("size", kParamTexFloat, 28, 3, 0x40),
    texRow("density", kParamTexFloat, 29, 3, 0x80),
    texRow("spottyness", kParamTexFloat, 30, 3, 0x100),
    texRow("randomness", kParamTexFloat, 31, 3, 0x200),
    texRow("threshold", kParamTexFloat, 32, 3, 0x400),
    row("creases", kParamBool, 33),
};
// The record words pack without gaps. A kParamTexAColor row takes 4 words (4, 8, 12, 16, 20), a
// kParamColor row 3 (20, 23, 26) and a float or bool row 1. The last row, creases, sits at word
// 33, so the record ends at 33 + 1 = 34, the size given to layout() below. Inserting or widening a
// row shifts the later offsets and that total together.
const ShadingNodeOutputTemplate _outputTemplates_TexLeather[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 72: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexLuminance[] = {
    texRow("input", kParamTexAColor, 5, 4, 0x1),
};
// Two output rows carry the same type and width but different indexes: 0 has a null name and is
// the default, 1 is reached as "luminance". Code that compares names has to check for null before
// it reads the first row. The input above begins at word 5 and, with 4 words, ends the record at
// 9.
const ShadingNodeOutputTemplate _outputTemplates_TexLuminance[] = {{nullptr, 0, 1, kParamTexFloat, 0},
                                                                   {"luminance", 1, 1, kParamTexFloat, 0}};

// 73: 31 words.
ShadingNodeParamTemplate _paramTemplates_TexMarble[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("filler_color_tex", kParamTexAColor, 12, 3, 0x4),
    texRow("vein_color_tex", kParamTexAColor, 16, 3, 0x8),
    texRow("vein_width", kParamTexFloat, 20, 3, 0x10),
    texRow("diffusion", kParamTexFloat, 21, 3, 0x20),
    texRow("contrast", kParamTexFloat, 22, 3, 0x40),
    texRow("amplitude", kParamTexFloat, 23, 3, 0x80),
    texRow("ratio", kParamTexFloat, 24, 3, 0x100),
    texRow("ripples", kParamTexAColor, 25, 3, 0x200),
    texRow("depth_min", kParamTexFloat, 29, 3, 0x400),
    texRow("depth_max", kParamTexFloat, 30, 3, 0x800),
};
// The twelve textured parameters use the twelve single bits 0x1 to 0x800 in row order, so no two
// rows share one. The offsets follow the types: ripples is a kParamTexAColor at word 25 and fills
// 25 to 28, which is why depth_min comes at 29. With depth_max at 30 the size is 31.
const ShadingNodeOutputTemplate _outputTemplates_TexMarble[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 74: 22 words.
ShadingNodeParamTemplate _paramTemplates_TexMarbleMax[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    row("size", kParamFloat, 20),
    row("vein_width", kParamFloat, 21),
};
// Here size and vein_width are plain kParamFloat rows, so they take no mask bit; the bits stop at
// 0x8 with color2. They still occupy a word each, at 20 and 21, which gives 22 words.
const ShadingNodeOutputTemplate _outputTemplates_TexMarbleMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 75: 13 words.
ShadingNodeParamTemplate _paramTemplates_TexMaskMax[] = {
    texRow("texture", kParamTexAColor, 4, 3, 0x1),
    texRow("mask", kParamTexAColor, 8, 3, 0x2, 3, 0x4),
    row("invert_mask", kParamBool, 12),
};
// The mask parameter has two number pairs, 3, 0x2 and 3, 0x4, while texture has one. The second
// pair uses up a bit of its own, so a further textured row in this table would have to start at
// 0x8. The bool after them takes a whole word, 12, making 13.
const ShadingNodeOutputTemplate _outputTemplates_TexMaskMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 76: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexMaxHairInfo[] = {
    row("output", kParamInt, 4),
    row("seed_offset", kParamInt, 5),
    texRow("color_a", kParamTexAColor, 6, 3, 0x1),
    texRow("color_b", kParamTexAColor, 10, 3, 0x2),
    texRow("bias", kParamTexFloat, 14, 3, 0x4),
    texRow("max_distance", kParamTexFloat, 15, 3, 0x8),
};
// Plain int rows come first here, at words 4 and 5, so the first textured row starts at 6 instead
// of 4. Its fourth argument is still 3: that number stays the same across the table and doesn't
// follow the row's own offset. The single-word bias and max_distance at 14 and 15 close the record
// at 16.
const ShadingNodeOutputTemplate _outputTemplates_TexMaxHairInfo[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 77: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexMayaContrast[] = {
    texRow("value", kParamTexAColor, 4, 3, 0x1),
    texRow("contrast", kParamTexAColor, 8, 3, 0x2),
    texRow("bias", kParamTexAColor, 12, 3, 0x4),
};
// Contrast and bias are kParamTexAColor like value, not floats, so each of the three takes four
// words: 4, 8 and 12, with the end at 12 + 4 = 16. Changing one of them to a float type would move
// the rows behind it by three words.
const ShadingNodeOutputTemplate _outputTemplates_TexMayaContrast[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 78: 7 words.
ShadingNodeParamTemplate _paramTemplates_TexMayaConversion[] = {
    texRow("input", kParamTexFloat, 5, 4, 0x1),
    row("conversion_factor", kParamFloat, 6),
};
// Types with more than one output row in these tables place their first parameter at word 5 or 6,
// and this one uses 5. The fourth argument of its textured row is 4, again the word just below the
// first parameter. Both outputs are single floats that differ in name and index only.
const ShadingNodeOutputTemplate _outputTemplates_TexMayaConversion[] = {{nullptr, 0, 1, kParamTexFloat, 0},
                                                                        {"output", 1, 1, kParamTexFloat, 0}};

// 79: 5 words.
ShadingNodeParamTemplate _paramTemplates_TexMeshVertexColorChannel[] = {
    row("uv_set_local_idx", kParamInt, 4),
};
// The only parameter is an int at word 4, so the record is 5 words long. The output is still four
// wide, because the third number of an output row follows the output's type and has nothing to do
// with the parameters.
const ShadingNodeOutputTemplate _outputTemplates_TexMeshVertexColorChannel[] = {
    {nullptr, 0, 4, kParamTexAColor, 0}};

// 80: 22 words.
ShadingNodeParamTemplate _paramTemplates_TexMulti[] = {
    row("ids_list", kParamArrInt, 7),
    row("mode", kParamInt, 9),
    texRow("id_gen_tex", kParamTexFloat, 10, 6, 0x1),
    row("id_gen_tex_round_mode", kParamFloat, 11),
    row("loop_textures", kParamInt, 12),
    row("seed", kParamInt, 13),
    row("hue_variation", kParamFloat, 14),
    row("saturation_variation", kParamFloat, 15),
    row("gamma_variation", kParamFloat, 16),
    row("random_mode", kParamInt, 17),
    onDemandRow("textures_list", kParamArrTexAColor, 18),
    onDemandRow("default_texture", kParamTexAColor, 21, 6, 0x2),
};
// Rows made with onDemandRow can be laid out differently from texRow ones. default_texture is a
// kParamTexAColor, yet it takes just word 21 of the 22, where a texRow of that type fills four.
// The arrays vary by element type: ids_list, a kParamArrInt, spans words 7 and 8, and
// textures_list spans 18 to 20. Swapping onDemandRow for texRow would therefore break the offsets
// as well as the way the value is described.
const ShadingNodeOutputTemplate _outputTemplates_TexMulti[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 81: 32 words.
ShadingNodeParamTemplate _paramTemplates_TexMultiX[] = {
    onDemandRow("textures_list", kParamArrTexAColor, 6),
    row("probs_list", kParamArrInt, 9),
    row("rnd_by", kParamInt, 11),
    row("rnd_seed", kParamInt, 12),
    row("use_color", kParamInt, 13),
    row("all_gamma", kParamFloat, 14),
    row("all_hue", kParamFloat, 15),
    row("all_sat", kParamFloat, 16),
    row("rnd_gamma", kParamFloat, 17),
    row("rnd_hue", kParamFloat, 18),
    row("rnd_sat", kParamFloat, 19),
    row("occ_gamma", kParamFloat, 20),
    row("occ_hue", kParamFloat, 21),
    row("occ_sat", kParamFloat, 22),
    row("def_color", kParamColor, 23),
    row("texProbList", kParamArrInt, 26),
    row("occ_gamma_mod", kParamFloat, 28),
    row("occ_hue_mod", kParamFloat, 29),
    row("occ_sat_mod", kParamFloat, 30),
    row("tenvorID_channel_local_idx", kParamInt, 31),
};
// The list textures_list is an on-demand row without a word and mask pair, unlike default_texture
// of type 80, and no other row here has a mask either. It fills words 6 to 8, probs_list 9 and 10,
// def_color 23 to 25 and texProbList 26 and 27. The _mod floats follow from 28, and the last int
// at 31 makes 32 words.
const ShadingNodeOutputTemplate _outputTemplates_TexMultiX[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 82: 58 words.
ShadingNodeParamTemplate _paramTemplates_TexNoise[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    row("persistence", kParamFloat, 12),
    row("amplitude_ratio", kParamFloat, 13),
    row("frequency_ratio", kParamFloat, 14),
    row("frequency1", kParamFloat, 15),
    row("amplitude1", kParamFloat, 16),
    row("octaves", kParamInt, 17),
    row("noiseType", kParamInt, 18),
    row("frequency_mult", kParamFloat, 19),
    row("amplitude_mult", kParamFloat, 20),
    row("inflection", kParamInt, 21),
    row("color1", kParamColor, 22),
    row("color2", kParamColor, 25),
    texRow("color1_tex", kParamTexAColor, 28, 3, 0x4, 3, 0x8),
    texRow("color2_tex", kParamTexAColor, 32, 3, 0x10, 3, 0x20),
    row("color1_tex_mult", kParamFloat, 36),
    row("color2_tex_mult", kParamFloat, 37),
    row("clamp", kParamBool, 38),
    row("dimensions", kParamInt, 39),
    row("time", kParamFloat, 40),
    texRow("threshold", kParamTexFloat, 41, 3, 0x40, 3, 0x80),
    texRow("scale", kParamTexAColor, 42, 3, 0x100, 3, 0x200),
    texRow("origin", kParamTexAColor, 46, 3, 0x400, 3, 0x800),
    texRow("implode", kParamTexFloat, 50, 3, 0x1000),
    texRow("implode_center", kParamTexAColor, 51, 3, 0x2000),
    row("amplitude_ratio_final", kParamFloat, 55),
    row("frequency_mult_final", kParamFloat, 56),
    row("amplitude_mult_final", kParamFloat, 57),
};
// Five textured rows have two pairs (color1_tex, color2_tex, threshold, scale, origin) and four
// have one, so 5 * 2 + 4 = 14 bits are in use, 0x1 to 0x2000. Adding a second pair to an early row
// means renumbering the later masks or taking the next free bit, 0x4000. The _final floats at 55
// to 57 are separate slots from the amplitude and frequency rows near the start, and they complete
// the 58 words.
const ShadingNodeOutputTemplate _outputTemplates_TexNoise[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 83: 11 words.
ShadingNodeParamTemplate _paramTemplates_TexNormalMapFlip[] = {
    texRow("texmap", kParamTexAColor, 4, 3, 0x2, 3, 0x4),
    row("flip_red", kParamBool, 8),
    row("flip_green", kParamBool, 9),
    row("swap_redgreen", kParamBool, 10),
};
// The masks of texmap start at 0x2 and 0x4, and no row of this table uses 0x1. Keep the gap: the
// numbers are matched to the record the callable reads, so closing it up to look like the
// neighbouring tables would change which bits are named. The three bools take words 8, 9 and 10,
// which makes 11.
const ShadingNodeOutputTemplate _outputTemplates_TexNormalMapFlip[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 84: 15 words.
ShadingNodeParamTemplate _paramTemplates_TexPlusMinusAverage[] = {
    row("operation", kParamInt, 5),
    row("input1D", kParamArrTexFloat, 6),
    row("input2D", kParamArrTexAColor, 9),
    row("input3D", kParamArrTexAColor, 12),
};
// The default output and the three named ones have separate indexes 0 to 3, and output1D alone is
// a single float. Note that output2D and output3D are both described as four-wide colors, like
// their input arrays, whatever their names suggest. The arrays above take three words each, at 6,
// 9 and 12, so the record ends at 15.
const ShadingNodeOutputTemplate _outputTemplates_TexPlusMinusAverage[] = {
    {nullptr, 0, 4, kParamTexAColor, 0},
    {"output1D", 1, 1, kParamTexFloat, 0},
    {"output2D", 2, 4, kParamTexAColor, 0},
    {"output3D", 3, 4, kParamTexAColor, 0}};

// 85: 40 words.
ShadingNodeParamTemplate _paramTemplates_TexRamp[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    row("positions", kParamArrTexFloat, 12),
    row("colors", kParamArrTexAColor, 15),
    row("type", kParamInt, 18),
    row("interpolation", kParamInt, 19),
    row("u_wave", kParamFloat, 20),
    row("v_wave", kParamFloat, 21),
    row("noise_amount", kParamFloat, 22),
    row("noise_frequency", kParamFloat, 23),
    row("hue_noise_amount", kParamFloat, 24),
    row("hue_noise_frequency", kParamFloat, 25),
    row("saturation_noise_amount", kParamFloat, 26),
    row("saturation_noise_frequency", kParamFloat, 27),
    row("value_noise_amount", kParamFloat, 28),
    row("value_noise_frequency", kParamFloat, 29),
    row("noise_amount_mod", kParamFloat, 30),
    row("noise_frequency_mod", kParamFloat, 31),
    row("hue_noise_amount_mod", kParamFloat, 32),
    row("hue_noise_frequency_mod", kParamFloat, 33),
    row("saturation_noise_amount_mod", kParamFloat, 34),
    row("saturation_noise_frequency_mod", kParamFloat, 35),
    row("value_noise_amount_mod", kParamFloat, 36),
    row("value_noise_frequency_mod", kParamFloat, 37),
    row("do_hsv_noise", kParamBool, 38),
    row("has_textured_positions", kParamBool, 39),
};
// The arrays positions and colors each take three words (12 to 14, 15 to 17), and from 18 on every
// row is one word wide. The eight noise settings at 22 to 29 reappear in the same order as _mod
// rows at 30 to 37, so a base row and its _mod row are 8 words apart: hue_noise_amount at 24 pairs
// with 32. Keep both runs in step when one changes. The arrays have no mask here;
// has_textured_positions is a bool slot of its own.
const ShadingNodeOutputTemplate _outputTemplates_TexRamp[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 86: 86 words.
ShadingNodeParamTemplate _paramTemplates_TexRemap[] = {
    row("type", kParamInt, 6),
    texRow("input_value", kParamTexFloat, 7, 5, 0x1),
    texRow("input_color", kParamTexAColor, 8, 5, 0x2),
    row("input_bias", kParamFloat, 12),
    texRow("input_bias_tex", kParamTexFloat, 13, 5, 0x4, 5, 0x8),
    row("input_min", kParamFloat, 14),
    texRow("input_min_tex", kParamTexFloat, 15, 5, 0x10, 5, 0x20),
    row("input_max", kParamFloat, 16),
    texRow("input_max_tex", kParamTexFloat, 17, 5, 0x40, 5, 0x80),
    row("output_min", kParamFloat, 18),
    row("output_max", kParamFloat, 19),
    row("float_positions", kParamArrTexFloat, 20),
    row("float_values", kParamArrTexFloat, 23),
    row("float_types", kParamArrInt, 26),
    row("color_positions", kParamArrTexFloat, 28),
    row("color_colors", kParamArrTexAColor, 31),
    row("color_types", kParamArrInt, 34),
    row("red_positions", kParamArrTexFloat, 36),
    row("red_values", kParamArrTexFloat, 39),
    row("red_types", kParamArrInt, 42),
    row("green_positions", kParamArrTexFloat, 44),
    row("green_values", kParamArrTexFloat, 47),
    row("green_types", kParamArrInt, 50),
    row("blue_positions", kParamArrTexFloat, 52),
    row("blue_values", kParamArrTexFloat, 55),
    row("blue_types", kParamArrInt, 58),
    row("hue_positions", kParamArrTexFloat, 60),
    row("hue_values", kParamArrTexFloat, 63),
    row("hue_types", kParamArrInt, 66),
    row("saturation_positions", kParamArrTexFloat, 68),
    row("saturation_values", kParamArrTexFloat, 71),
    row("saturation_types", kParamArrInt, 74),
    row("value_positions", kParamArrTexFloat, 76),
    row("value_values", kParamArrTexFloat, 79),
    row("value_types", kParamArrInt, 82),
    row("alpha_from_intensity", kParamBool, 84),
    row("has_textured_positions", kParamBool, 85),
};
// The curve rows above repeat with a stride of 8 words: positions 3, values or colors 3, types 2.
// Eight such groups start at word 20, so they end at 20 + 8 * 8 = 84, where the two bools bring
// the size to 86. Two output rows have a null name, index 0 as a color and index 1 as a float, so
// a null name alone doesn't identify one output of this type; the type or index is needed too.
const ShadingNodeOutputTemplate _outputTemplates_TexRemap[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                               {nullptr, 1, 1, kParamTexFloat, 0},
                                                               {"out_value", 2, 1, kParamTexFloat, 0},
                                                               {"out_color", 3, 4, kParamTexAColor, 0}};

// 87: 13 words.
ShadingNodeParamTemplate _paramTemplates_TexRGBMultiplyMax[] = {
    texRow("color_a", kParamTexAColor, 4, 3, 0x1),
    texRow("color_b", kParamTexAColor, 8, 3, 0x2),
    row("alpha_mode", kParamInt, 12),
};
// With no named row, the default is the sole output. The alpha_mode int at word 12 follows two
// four-word colors, 4 to 7 and 8 to 11, and sets the size to 13.
const ShadingNodeOutputTemplate _outputTemplates_TexRGBMultiplyMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 88: 17 words.
ShadingNodeParamTemplate _paramTemplates_TexRGBTintMax[] = {
    texRow("texture", kParamTexAColor, 4, 3, 0x1),
    row("red", kParamColor, 8),
    row("green", kParamColor, 11),
    row("blue", kParamColor, 14),
};
// The rows red, green and blue are full kParamColor values of three words, not single channels, so
// they start at 8, 11 and 14 and the record ends at 17. They are untextured; only texture has a
// mask bit.
const ShadingNodeOutputTemplate _outputTemplates_TexRGBTintMax[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 89: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexRGBToHSV[] = {
    texRow("inRgb", kParamTexAColor, 5, 4, 0x1, 4, 0x2),
};
// The default and "color" rows agree in type and width but keep their own indexes, 0 and 1, so
// they remain two outputs and shouldn't be merged into one row. The single input uses two bits,
// 0x1 and 0x2, both paired with 4, and fills words 5 to 8.
const ShadingNodeOutputTemplate _outputTemplates_TexRGBToHSV[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                  {"color", 1, 4, kParamTexAColor, 0}};

// 90: 25 words.
ShadingNodeParamTemplate _paramTemplates_TexRock[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1_tex", kParamTexAColor, 12, 3, 0x4),
    texRow("color2_tex", kParamTexAColor, 16, 3, 0x8),
    row("grain_size", kParamFloat, 20),
    row("diffusion", kParamFloat, 21),
    row("mix_ratio", kParamFloat, 22),
    row("grain_size_mod", kParamFloat, 23),
    row("threshold", kParamFloat, 24),
};
// Only the four color rows carry masks, 0x1 to 0x8. The five floats from word 20 to 24 are plain
// slots, and grain_size_mod is stored apart from grain_size, three words later, so both have to be
// kept when the table is edited. The end is 24 + 1 = 25.
const ShadingNodeOutputTemplate _outputTemplates_TexRock[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 91: 18 words.
ShadingNodeParamTemplate _paramTemplates_TexSampler[] = {
    row("refraction_ior", kParamFloat, 5),
    row("transform", kParamTransform, 6),
};
// The second number of each row is its output index, running from 0 to 51 without a gap, so these
// 52 rows sit at the array position equal to their index. Insert a new output at the end; putting
// it in the middle would renumber the outputs behind it. The third number follows the type, 3 for
// kParamTexVector and 1 for kParamTexFloat. Unlike most color nodes above, the unnamed default is
// a float. In the parameters, transform fills 12 words, 6 to 17, which gives 18.
const ShadingNodeOutputTemplate _outputTemplates_TexSampler[] = {
    {nullptr, 0, 1, kParamTexFloat, 0},
    {"point", 1, 3, kParamTexVector, 0},
    {"pointReference", 2, 3, kParamTexVector, 0},
    {"pointObject", 3, 3, kParamTexVector, 0},
    {"pointCamera", 4, 3, kParamTexVector, 0},
    {"pointRelative", 5, 3, kParamTexVector, 0},
    {"normal", 6, 3, kParamTexVector, 0},
    {"normalReference", 7, 3, kParamTexVector, 0},
    {"normalCamera", 8, 3, kParamTexVector, 0},
    {"normalObject", 9, 3, kParamTexVector, 0},
    {"normalRelative", 10, 3, kParamTexVector, 0},
    {"reflection", 11, 3, kParamTexVector, 0},
    {"reflectionObject", 12, 3, kParamTexVector, 0},
    {"reflectionCamera", 13, 3, kParamTexVector, 0},
    {"reflectionRelative", 14, 3, kParamTexVector, 0},
    {"refraction", 15, 3, kParamTexVector, 0},
    {"refractionObject", 16, 3, kParamTexVector, 0},
    {"refractionCamera", 17, 3, kParamTexVector, 0},
    {"refractionRelative", 18, 3, kParamTexVector, 0},
    {"bumpNormal", 19, 3, kParamTexVector, 0},
    {"bumpNormalCamera", 20, 3, kParamTexVector, 0},
    {"bumpNormalObject", 21, 3, kParamTexVector, 0},
    {"bumpNormalRelative", 22, 3, kParamTexVector, 0},
    {"gnormal", 23, 3, kParamTexVector, 0},
    {"view_dir", 24, 3, kParamTexVector, 0},
    {"frame_time", 25, 1, kParamTexFloat, 0},
    {"ray_time", 26, 1, kParamTexFloat, 0},
    {"frame_index_offset", 27, 1, kParamTexFloat, 0},
    {"facing_ratio", 28, 1, kParamTexFloat, 0},
    {"flipped_normal", 29, 1, kParamTexFloat, 0},
    {"cameraNearClipPlane", 30, 1, kParamTexFloat, 0},
    {"cameraFarClipPlane", 31, 1, kParamTexFloat, 0},
    {"uvCoord", 32, 3, kParamTexVector, 0},
    {"uvCoordClamp", 33, 3, kParamTexVector, 0},
    {"uvCoordTile", 34, 3, kParamTexVector, 0},
    {"rayDirection", 35, 3, kParamTexVector, 0},
    {"pixelCenter", 36, 3, kParamTexVector, 0},
    {"tangentUCamera", 37, 3, kParamTexVector, 0},
    {"tangentVCamera", 38, 3, kParamTexVector, 0},
    {"tangentUObject", 39, 3, kParamTexVector, 0},
    {"tangentVObject", 40, 3, kParamTexVector, 0},
    {"ray_depth", 41, 1, kParamTexFloat, 0},
    {"path_length", 42, 1, kParamTexFloat, 0},
    {"transparency_level", 43, 1, kParamTexFloat, 0},
    {"velocity", 44, 3, kParamTexVector, 0},
    {"speed", 45, 1, kParamTexFloat, 0},
    {"random_by_renderID", 46, 1, kParamTexFloat, 0},
    {"random_by_polyShell", 47, 1, kParamTexFloat, 0},
    {"random_by_scene_name", 48, 1, kParamTexFloat, 0},
    {"random_by_instanceID", 49, 1, kParamTexFloat, 0},
    {"gpu_adaptive_lights_voxels", 50, 3, kParamTexVector, 0},
    {"barycentric_coords", 51, 3, kParamTexVector, 0}};

// 92: 25 words.
ShadingNodeParamTemplate _paramTemplates_TexSetRange[] = {
    texRow("value", kParamTexAColor, 5, 4, 0x1),    texRow("oldMin", kParamTexAColor, 9, 4, 0x2),
    texRow("oldMax", kParamTexAColor, 13, 4, 0x4),  texRow("newMin", kParamTexAColor, 17, 4, 0x8),
    texRow("newMax", kParamTexAColor, 21, 4, 0x10),
};
// The parameter rows are written two to a source line, but their slot order still runs left to
// right: value, oldMin, oldMax, newMin, newMax. Their offsets rise by 4 from word 5 to 21, so the
// record ends at 25. Reordering them for looks would change the value slots.
const ShadingNodeOutputTemplate _outputTemplates_TexSetRange[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                  {"color", 1, 4, kParamTexAColor, 0}};

// 93: 24 words.
ShadingNodeParamTemplate _paramTemplates_TexSimplexNoise[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("amplitude", kParamTexFloat, 12, 3, 0x4),
    texRow("distortion_ratio", kParamTexFloat, 13, 3, 0x8),
    texRow("distortion_u", kParamTexFloat, 14, 3, 0x10),
    texRow("distortion_v", kParamTexFloat, 15, 3, 0x20),
    texRow("frequency", kParamTexFloat, 16, 3, 0x40),
    texRow("frequency_ratio", kParamTexFloat, 17, 3, 0x80),
    row("gamma", kParamFloat, 18),
    row("noise_type", kParamInt, 19),
    row("octaves", kParamInt, 20),
    texRow("ratio", kParamTexFloat, 21, 3, 0x100),
    texRow("scale", kParamTexFloat, 22, 3, 0x200),
    texRow("threshold", kParamTexFloat, 23, 3, 0x400),
};
// The masks count textured rows only, so they don't line up with the offsets. frequency_ratio has
// 0x80 at word 17, then gamma, noise_type and octaves take words 18 to 20 without a bit, and ratio
// goes on with 0x100 at 21. threshold at 23 closes the 24 words.
const ShadingNodeOutputTemplate _outputTemplates_TexSimplexNoise[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 94: 23 words.
ShadingNodeParamTemplate _paramTemplates_TexSnow[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1), texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("snow_tex", kParamTexAColor, 12, 3, 0x4),   texRow("surface_tex", kParamTexAColor, 16, 3, 0x8),
    texRow("threshold", kParamTexFloat, 20, 3, 0x10),  texRow("depth_decay", kParamTexFloat, 21, 3, 0x20),
    texRow("thickness", kParamTexFloat, 22, 3, 0x40),
};
// All seven parameters are textured, with one bit each from 0x1 to 0x40. The first four are four
// words wide and end at 19; the last three are single floats at 20, 21 and 22, hence 23 words.
const ShadingNodeOutputTemplate _outputTemplates_TexSnow[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 95: 23 words.
ShadingNodeParamTemplate _paramTemplates_TexStucco[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4),
    texRow("color2", kParamTexAColor, 16, 3, 0x8),
    row("size", kParamFloat, 20),
    row("thickness", kParamFloat, 21),
    row("threshold", kParamFloat, 22),
};
// This record has the same 23 words as type 94, but its last three rows are plain floats without
// masks. Equal size and offsets therefore don't make two tables interchangeable, since the way a
// slot is fed differs.
const ShadingNodeOutputTemplate _outputTemplates_TexStucco[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 96: 28 words.
ShadingNodeParamTemplate _paramTemplates_TexSwirl[] = {
    texRow("nouvw_color", kParamTexAColor, 4, 3, 0x1),
    texRow("uvwgen", kParamTexAColor, 8, 3, 0x2),
    texRow("color1", kParamTexAColor, 12, 3, 0x4, 3, 0x8),
    texRow("color2", kParamTexAColor, 16, 3, 0x10, 3, 0x20),
    row("swirl_intensity", kParamFloat, 20),
    row("color_contrast", kParamFloat, 21),
    row("swirl_amount", kParamFloat, 22),
    row("constant_detail", kParamInt, 23),
    row("center_x", kParamFloat, 24),
    row("center_y", kParamFloat, 25),
    row("random_seed", kParamFloat, 26),
    row("twist", kParamFloat, 27),
};
// Both color1 and color2 have two pairs, so the masks reach 0x20 with only four textured rows. In
// the one-word run from 20 to 27, constant_detail is the single int, while random_seed is a float
// despite its name; the type constant decides how the slot is described.
const ShadingNodeOutputTemplate _outputTemplates_TexSwirl[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 97: 16 words.
ShadingNodeParamTemplate _paramTemplates_TexThinFilm[] = {
    texRow("thickness_map", kParamTexAColor, 4, 3, 0x2),
    row("thickness_min", kParamFloat, 8),
    row("thickness_max", kParamFloat, 9),
    row("ior_ext", kParamFloat, 10),
    row("ior_film", kParamFloat, 11),
    row("ior_int", kParamFloat, 12),
    row("gamma", kParamFloat, 13),
    row("hue", kParamFloat, 14),
    row("sat", kParamFloat, 15),
};
// As with type 83, the textured row starts at mask 0x2 and leaves 0x1 unnamed. thickness_map is a
// four-word color at 4 to 7, and the eight floats behind it fill 8 to 15, so the size is 16.
const ShadingNodeOutputTemplate _outputTemplates_TexThinFilm[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 98: 10 words.
ShadingNodeParamTemplate _paramTemplates_TexUserColor[] = {
    texRow("default_color", kParamTexAColor, 5, 4, 0x1),
    row("uv_set_local_idx", kParamInt, 9),
};
// The default and "color" outputs are both four-wide colors at indexes 0 and 1. default_color is a
// textured parameter at words 5 to 8 and isn't related to the default output row; the int at word
// 9 makes 10.
const ShadingNodeOutputTemplate _outputTemplates_TexUserColor[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                   {"color", 1, 4, kParamTexAColor, 0}};

// 99: 9 words.
ShadingNodeParamTemplate _paramTemplates_TexUVW[] = {
    texRow("uvwgen", kParamTexAColor, 4, 3, 0x1, 3, 0x2),
    row("component", kParamInt, 8),
};
// The component choice is an int parameter at word 8 and not a set of output rows, so this type
// has one four-wide output whatever the value is. uvwgen uses two bits, 0x1 and 0x2, and words 4
// to 7.
const ShadingNodeOutputTemplate _outputTemplates_TexUVW[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 100: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexUVWGenToTexture[] = {
    texRow("input", kParamTexAColor, 4, 3, 0x1, 3, 0x2),
};
// The input row has the same offset, width and masks as uvwgen of type 99, but under another
// parameter name and with no int after it, so this record stops at 8 words instead of 9.
const ShadingNodeOutputTemplate _outputTemplates_TexUVWGenToTexture[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 101: 14 words.
ShadingNodeParamTemplate _paramTemplates_TexVectorOp[] = {
    texRow("vector_a", kParamTexVector, 6, 5, 0x1),
    texRow("vector_b", kParamTexVector, 9, 5, 0x2),
    texRow("mult_a", kParamTexFloat, 12, 5, 0x4),
    texRow("mult_b", kParamTexFloat, 13, 5, 0x8),
};
// Ten outputs use indexes 0 to 9 in row order, and their widths differ: 3 for the vectors, 1 for
// dot_product, x, y and z. Width and type have to change together. The parameters show the same
// widths in the record: vector_a fills words 6 to 8, vector_b 9 to 11, and the two floats 12 and
// 13, so the size is 14.
const ShadingNodeOutputTemplate _outputTemplates_TexVectorOp[] = {{nullptr, 0, 3, kParamTexVector, 0},
                                                                  {"dot_product", 1, 1, kParamTexFloat, 0},
                                                                  {"cross_product", 2, 3, kParamTexVector, 0},
                                                                  {"sum", 3, 3, kParamTexVector, 0},
                                                                  {"difference", 4, 3, kParamTexVector, 0},
                                                                  {"result_a", 5, 3, kParamTexVector, 0},
                                                                  {"result_b", 6, 3, kParamTexVector, 0},
                                                                  {"x", 7, 1, kParamTexFloat, 0},
                                                                  {"y", 8, 1, kParamTexFloat, 0},
                                                                  {"z", 9, 1, kParamTexFloat, 0}};

// 102: 27 words.
ShadingNodeParamTemplate _paramTemplates_TexVectorProduct[] = {
    row("operation", kParamInt, 5),
    texRow("input1", kParamTexAColor, 6, 4, 0x1),
    texRow("input2", kParamTexAColor, 10, 4, 0x2),
    row("transform", kParamTransform, 14),
    row("normalize", kParamBool, 26),
};
// The kParamTransform row takes 12 words, 14 to 25, which puts normalize at 26 and the size at 27.
// The inputs before it are four-word colors at 6 and 10, even though the node's name speaks of
// vectors, so a three-word step would be wrong here.
const ShadingNodeOutputTemplate _outputTemplates_TexVectorProduct[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                       {"color", 1, 4, kParamTexAColor, 0}};

// 103: 8 words.
ShadingNodeParamTemplate _paramTemplates_TexVectorToColor[] = {
    texRow("input", kParamTexVector, 5, 4, 0x1),
};
// The input and output widths differ here: input is a kParamTexVector of three words, 5 to 7,
// while both outputs are four-wide colors. The record is thus 5 + 3 = 8 words, one less than in
// type 89, whose input is a color.
const ShadingNodeOutputTemplate _outputTemplates_TexVectorToColor[] = {{nullptr, 0, 4, kParamTexAColor, 0},
                                                                       {"color", 1, 4, kParamTexAColor, 0}};

// 104: 6 words.
ShadingNodeParamTemplate _paramTemplates_TexZorvFurSampler[] = {
    texRow("fur_max_distance", kParamTexFloat, 5, 4, 0x1),
};
// There is no null-named row in this table. Index 0 already has a name, distance_along_strand, and
// stands first, so a lookup that searches for a null name finds nothing here, while one that takes
// the first row gets this float. The four outputs are one wide, with indexes 0 to 3.
const ShadingNodeOutputTemplate _outputTemplates_TexZorvFurSampler[] = {
    {"distance_along_strand", 0, 1, kParamTexFloat, 0},
    {"distance_along_strand_absolute", 1, 1, kParamTexFloat, 0},
    {"position_across_strand", 2, 1, kParamTexFloat, 0},
    {"random_by_strand", 3, 1, kParamTexFloat, 0}};

// 105: 63 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenTenvor[] = {
    row("offset_x", kParamFloat, 3),
    row("offset_y", kParamFloat, 4),
    row("offset_z", kParamFloat, 5),
    row("size_x", kParamFloat, 6),
    row("size_y", kParamFloat, 7),
    row("size_z", kParamFloat, 8),
    row("angle_x", kParamFloat, 9),
    row("angle_y", kParamFloat, 10),
    row("angle_z", kParamFloat, 11),
    row("tile_x", kParamInt, 12),
    row("tile_y", kParamInt, 13),
    row("tile_z", kParamInt, 14),
    row("offset_x2", kParamFloat, 15),
    row("offset_y2", kParamFloat, 16),
    row("offset_z2", kParamFloat, 17),
    row("size_x2", kParamFloat, 18),
    row("size_y2", kParamFloat, 19),
    row("size_z2", kParamFloat, 20),
    row("angle_x2", kParamFloat, 21),
    row("angle_y2", kParamFloat, 22),
    row("angle_z2", kParamFloat, 23),
    row("xyz_lock", kParamInt, 24),
    row("seed", kParamInt, 25),
    row("rand_mat", kParamInt, 26),
    row("rand_obj", kParamInt, 27),
    row("rand_par", kParamInt, 28),
    row("map", kParamInt, 29),
    row("filtering", kParamFloat, 30),
    row("angle_x_rad", kParamFloat, 31),
    row("angle_y_rad", kParamFloat, 32),
    row("angle_z_rad", kParamFloat, 33),
    row("angle_x2_rad", kParamFloat, 34),
    row("angle_y2_rad", kParamFloat, 35),
    row("angle_z2_rad", kParamFloat, 36),
    row("variance", kParamBool, 37),
    row("novariance_m", kParamMatrix, 38),
    row("novariance_offs", kParamVector, 47),
    row("bump_flags__", kParamInt, 50),
    row("bump_sampling_offset__", kParamFloat, 51),
    row("invMatrix", kParamMatrix, 52),
    row("minUVScale", kParamFloat, 61),
    row("uv_set_local_idx", kParamInt, 62),
};
// No parameter of this type is textured, so there are no masks, and the rows begin at word 3. The
// plain words run up to variance at 37; then novariance_m takes 9 words (38 to 46) and
// novariance_offs 3 (47 to 49), and invMatrix fills 52 to 60. uv_set_local_idx at 62 gives 63. The
// angles occupy two sets of slots, the _rad ones from 31 and the plain ones from 9 and 21, and
// both belong to the record.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenTenvor[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// 106: 51 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenMayaPlace2dTexture[] = {
    row("coverage_u", kParamFloat, 4),
    texRow("coverage_u_tex", kParamTexFloat, 5, 3, 0x2, 3, 0x4),
    row("coverage_v", kParamFloat, 6),
    texRow("coverage_v_tex", kParamTexFloat, 7, 3, 0x8, 3, 0x10),
    row("translate_frame_u", kParamFloat, 8),
    texRow("translate_frame_u_tex", kParamTexFloat, 9, 3, 0x20, 3, 0x40),
    row("translate_frame_v", kParamFloat, 10),
    texRow("translate_frame_v_tex", kParamTexFloat, 11, 3, 0x80, 3, 0x100),
    row("rotate_frame", kParamFloat, 12),
    texRow("rotate_frame_tex", kParamTexFloat, 13, 3, 0x200, 3, 0x400),
    row("mirror_u", kParamBool, 14),
    row("mirror_v", kParamBool, 15),
    row("wrap_u", kParamBool, 16),
    row("wrap_v", kParamBool, 17),
    row("stagger", kParamBool, 18),
    row("clamp_u", kParamBool, 19),
    row("clamp_v", kParamBool, 20),
    row("repeat_u", kParamFloat, 21),
    texRow("repeat_u_tex", kParamTexFloat, 22, 3, 0x800, 3, 0x1000),
    row("repeat_v", kParamFloat, 23),
    texRow("repeat_v_tex", kParamTexFloat, 24, 3, 0x2000, 3, 0x4000),
    row("offset_u", kParamFloat, 25),
    texRow("offset_u_tex", kParamTexFloat, 26, 3, 0x8000, 3, 0x10000),
    row("offset_v", kParamFloat, 27),
    texRow("offset_v_tex", kParamTexFloat, 28, 3, 0x20000, 3, 0x40000),
    row("rotate_uv", kParamFloat, 29),
    texRow("rotate_uv_tex", kParamTexFloat, 30, 3, 0x80000, 3, 0x100000),
    row("noise_u", kParamFloat, 31),
    texRow("noise_u_tex", kParamTexFloat, 32, 3, 0x200000, 3, 0x400000),
    row("noise_v", kParamFloat, 33),
    texRow("noise_v_tex", kParamTexFloat, 34, 3, 0x800000, 3, 0x1000000),
    row("no_textures", kParamBool, 35),
    row("sin_rotate_frame", kParamFloat, 36),
    row("cos_rotate_frame", kParamFloat, 37),
    row("sin_rotate_uv", kParamFloat, 38),
    row("cos_rotate_uv", kParamFloat, 39),
    row("bump_flags__", kParamInt, 40),
    row("invMatrix", kParamMatrix, 41),
    row("uv_set_local_idx", kParamInt, 50),
};
// A textured setting is split into a plain float and a _tex row in the next word, such as
// coverage_u at 4 and coverage_u_tex at 5. The twelve _tex rows have two bits each, which uses 24
// bits from 0x2 to 0x1000000; 0x1 has no row. The sine and cosine values at 36 to 39 are slots of
// their own beside rotate_frame and rotate_uv. invMatrix fills 41 to 49, so the last int lies at
// 50 and the size is 51.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenMayaPlace2dTexture[] = {
    {nullptr, 0, 4, kParamTexAColor, 0}};

// 107: 23 words.
ShadingNodeParamTemplate _paramTemplates_UVWGenSelect[] = {
    row("uvw_transform", kParamTransform, 7), onDemandRow("uvwgen", kParamTexAColor, 19, 6, 0x1),
    row("uvwgen_id_int", kParamInt, 20),      row("bump_flags__", kParamInt, 21),
    row("minUVScale", kParamFloat, 22),
};
// The 12-word transform comes first, at 7 to 18, so uvwgen lands on 19. Being an on-demand row it
// takes one word there, and uvwgen_id_int follows at 20; a texRow of the same type would run on to
// 22 and overlap the next three parameters.
const ShadingNodeOutputTemplate _outputTemplates_UVWGenSelect[] = {{nullptr, 0, 4, kParamTexAColor, 0}};

// Returns a view of the layout table and hands over no ownership: the caller gets pointer and
// length, and the elements are const. The entries run through ids 71 to 107 without a gap, which
// is 107 - 71 + 1 = 37 entries, so the entry for an id is at position id - 71; id 91, for example,
// is at 20.
std::span<const ShadingNodeLayout> shadingNodeLayouts71To107() {
  // The static table is built once, on the first call, and C++ makes concurrent first calls wait
  // until it's ready. An entry joins an id, a type name, the record size in words and the two row
  // tables defined above. The size is written by hand, so it has to be changed with the rows: for
  // TexLeather, 34 is the last offset 33 plus one word. Keep the entries in id order and each name
  // beside its own pair of tables, since a swapped pair could still compile.
  static const ShadingNodeLayout layouts[] = {
      layout(71, "TexLeather", 34, _paramTemplates_TexLeather, _outputTemplates_TexLeather),
      layout(72, "TexLuminance", 9, _paramTemplates_TexLuminance, _outputTemplates_TexLuminance),
      layout(73, "TexMarble", 31, _paramTemplates_TexMarble, _outputTemplates_TexMarble),
      layout(74, "TexMarbleMax", 22, _paramTemplates_TexMarbleMax, _outputTemplates_TexMarbleMax),
      layout(75, "TexMaskMax", 13, _paramTemplates_TexMaskMax, _outputTemplates_TexMaskMax),
      layout(76, "TexMaxHairInfo", 16, _paramTemplates_TexMaxHairInfo, _outputTemplates_TexMaxHairInfo),
      layout(77, "TexMayaContrast", 16, _paramTemplates_TexMayaContrast, _outputTemplates_TexMayaContrast),
      layout(78, "TexMayaConversion", 7, _paramTemplates_TexMayaConversion,
             _outputTemplates_TexMayaConversion),
      layout(79, "TexMeshVertexColorChannel", 5, _paramTemplates_TexMeshVertexColorChannel,
             _outputTemplates_TexMeshVertexColorChannel),
      layout(80, "TexMulti", 22, _paramTemplates_TexMulti, _outputTemplates_TexMulti),
      layout(81, "TexMultiX", 32, _paramTemplates_TexMultiX, _outputTemplates_TexMultiX),
      layout(82, "TexNoise", 58, _paramTemplates_TexNoise, _outputTemplates_TexNoise),
      layout(83, "TexNormalMapFlip", 11, _paramTemplates_TexNormalMapFlip, _outputTemplates_TexNormalMapFlip),
      layout(84, "TexPlusMinusAverage", 15, _paramTemplates_TexPlusMinusAverage,
             _outputTemplates_TexPlusMinusAverage),
      layout(85, "TexRamp", 40, _paramTemplates_TexRamp, _outputTemplates_TexRamp),
      layout(86, "TexRemap", 86, _paramTemplates_TexRemap, _outputTemplates_TexRemap),
      layout(87, "TexRGBMultiplyMax", 13, _paramTemplates_TexRGBMultiplyMax,
             _outputTemplates_TexRGBMultiplyMax),
      layout(88, "TexRGBTintMax", 17, _paramTemplates_TexRGBTintMax, _outputTemplates_TexRGBTintMax),
      layout(89, "TexRGBToHSV", 9, _paramTemplates_TexRGBToHSV, _outputTemplates_TexRGBToHSV),
      layout(90, "TexRock", 25, _paramTemplates_TexRock, _outputTemplates_TexRock),
      layout(91, "TexSampler", 18, _paramTemplates_TexSampler, _outputTemplates_TexSampler),
      layout(92, "TexSetRange", 25, _paramTemplates_TexSetRange, _outputTemplates_TexSetRange),
      layout(93, "TexSimplexNoise", 24, _paramTemplates_TexSimplexNoise, _outputTemplates_TexSimplexNoise),
      layout(94, "TexSnow", 23, _paramTemplates_TexSnow, _outputTemplates_TexSnow),
      layout(95, "TexStucco", 23, _paramTemplates_TexStucco, _outputTemplates_TexStucco),
      layout(96, "TexSwirl", 28, _paramTemplates_TexSwirl, _outputTemplates_TexSwirl),
      layout(97, "TexThinFilm", 16, _paramTemplates_TexThinFilm, _outputTemplates_TexThinFilm),
      layout(98, "TexUserColor", 10, _paramTemplates_TexUserColor, _outputTemplates_TexUserColor),
      layout(99, "TexUVW", 9, _paramTemplates_TexUVW, _outputTemplates_TexUVW),
      layout(100, "TexUVWGenToTexture", 8, _paramTemplates_TexUVWGenToTexture,
             _outputTemplates_TexUVWGenToTexture),
      layout(101, "TexVectorOp", 14, _paramTemplates_TexVectorOp, _outputTemplates_TexVectorOp),
      layout(102, "TexVectorProduct", 27, _paramTemplates_TexVectorProduct,
             _outputTemplates_TexVectorProduct),
      layout(103, "TexVectorToColor", 8, _paramTemplates_TexVectorToColor, _outputTemplates_TexVectorToColor),
      layout(104, "TexZorvFurSampler", 6, _paramTemplates_TexZorvFurSampler,
             _outputTemplates_TexZorvFurSampler),
      layout(105, "UVWGenTenvor", 63, _paramTemplates_UVWGenTenvor, _outputTemplates_UVWGenTenvor),
      layout(106, "UVWGenMayaPlace2dTexture", 51, _paramTemplates_UVWGenMayaPlace2dTexture,
             _outputTemplates_UVWGenMayaPlace2dTexture),
      layout(107, "UVWGenSelect", 23, _paramTemplates_UVWGenSelect, _outputTemplates_UVWGenSelect),
  };
  // The array converts to a span that takes its length from the array type, so a new entry needs
  // no separate count. Returning it is valid after the function ends only because layouts is
  // static; with a plain local array the span would point to destroyed storage.
  return layouts;
}

}  // namespace zvdx
