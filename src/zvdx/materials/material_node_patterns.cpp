/*
 * Builds small fixed node networks inside a shading graph: products, sums, blends and texture
 * look-ups fed by a plug-in's parameters or by a texture block. The builders add their nodes, fill
 * the rows from plug-in parameters, constants or other nodes, link nodes by their index in the
 * graph and return the last one, marked as output. The helpers pass over a null node, so a node
 * type that could not be added does not stop the rest of a network. A null result tells the caller
 * that there is no output node to use.
 */
#include "zvdx/materials/material_node_patterns.h"

#include <cmath>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"
#include "zvdx/materials/texture_param_reader.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_node_instance.h"
#include "zvdx/shading/shading_node_type.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

ShadingNodeInstance* node(ShadingGraph& graph, const char* type, const char* output,
                          uint32_t kind = kParamTexAColor) {
  ShadingNodeInstance* n = graph.addNode(type);
  if (n) n->selectOutput(output, kind);
  return n;
}

// A row fed by the plug-in's parameter of the same or another name; a name
// the plug-in type does not define keeps the node's default.
void fromPlugin(ShadingNodeInstance* n, const char* row, ZUtils::ZorvPlugin* plugin, const char* name,
                ShadingGraphBuildContext* context, int32_t element = 0) {
  if (n && name) n->setParamFromPluginByName(row, plugin, getParamIndex(plugin, name), context, element);
}

// The input number may be a node's index or what the graph's constant functions return; both go
// into one field. A row the node does not have is skipped, and present marks the row as set.
void feed(ShadingNodeInstance* n, const char* row, int32_t input) {
  if (!n) return;
  if (ShadingNodeParamValue* v = n->param(row)) {
    v->value.tex.input = input;
    v->present = 1;
  }
}

void feedNode(ShadingNodeInstance* n, const char* row, const ShadingNodeInstance* from) {
  if (from) feed(n, row, int32_t(from->index));
}

// A constant of the row's kind: a graph constant for texture rows, the value
// itself for plain ones.
void constant(ShadingNodeInstance* n, const char* row, float r, float g, float b, float a = 1) {
  if (!n) return;
  ShadingNodeParamValue* v = n->param(row);
  if (!v) return;
  // Texture rows take a graph constant as input, and feed marks them present, so those cases
  // return early. Plain rows store the number itself: an int row cuts the fraction off, 2.9 giving
  // 2, and a bool row is true for anything but 0. A row of another kind is left unset.
  switch (v->kind) {
    case kParamTexFloat:
      feed(n, row, n->graph->addFloatConstant(r));
      return;
    case kParamTexVector:
      feed(n, row, n->graph->addVectorConstant(r, g, b));
      return;
    case kParamTexAColor:
      feed(n, row, n->graph->addAColorConstant(r, g, b, a));
      return;
    case kParamInt:
      v->value.i = int32_t(r);
      break;
    case kParamBool:
      v->value.b = r != 0.0f;
      break;
    case kParamFloat:
      v->value.f = r;
      break;
    case kParamColor:
    case kParamVector:
    case kParamAColor:
      v->value.v[0] = r;
      v->value.v[1] = g;
      v->value.v[2] = b;
      v->value.v[3] = a;
      break;
    default:
      return;
  }
  v->present = 1;
}

// Alpha stays 1, so 0 on a row of kind kParamTexAColor means 0, 0, 0, 1.
void constant(ShadingNodeInstance* n, const char* row, float x) { constant(n, row, x, x, x); }

ShadingNodeInstance* output(ShadingNodeInstance* n) {
  if (n) n->isOutput = true;
  return n;
}

// An unknown parameter, or a null plug-in, counts as colour with alpha, the same as types other
// than 13 and 15.
uint32_t textureKindOf(ZUtils::ZorvPlugin* plugin, const char* name) {
  const ZUtils::ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
  const auto* def = defs ? defs->findParamDef(name) : nullptr;
  if (!def) return kParamTexAColor;
  if (def->type == 13) return kParamTexFloat;
  if (def->type == 15) return kParamTexVector;
  return kParamTexAColor;
}

}  // namespace

// Multiplies a texture parameter by a factor, or returns the bare texture if that factor is 1. If
// neither parameter has a plug-in connected, the result is null and no node is added. A valueType
// of 0 takes the kind from the parameter's definition.
ShadingNodeInstance* addTextureTimesMultiplier(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                               const char* texName, const char* multName,
                                               ShadingGraphBuildContext* context, uint32_t valueType,
                                               int32_t element, float c) {
  if (!plugin) return nullptr;
  const char* outName = nullptr;
  ZUtils::ZorvPlugin* texture = getParamPluginByName(plugin, texName, element, &outName);
  ZUtils::ZorvPlugin* multiplier = multName ? getParamPluginByName(plugin, multName) : nullptr;
  if (!texture && !multiplier) return nullptr;
  if (valueType == 0) valueType = textureKindOf(plugin, texName);
  // A multiplier counts as 1 if it has no name, or if no plug-in drives it and its value is within
  // 1e-6 of 1: 1.0000001 passes, 1.01 does not.
  const bool unitMultiplier =
      !multName ||
      (!multiplier && std::fabs(getParamFloat(plugin, getParamIndex(plugin, multName)) - 1.0f) <= 1e-6f);
  // texture is not null here: unitMultiplier rules out a multiplier plug-in, and the case with
  // neither has returned above.
  if (c == 1.0f && unitMultiplier) return graph.addTexture(texture, outName, valueType, true, context);
  ShadingNodeInstance* product;
  if (valueType == kParamTexFloat) {
    product = node(graph, "TexFloatOp", "product", kParamTexFloat);
    fromPlugin(product, "float_a", plugin, texName, context, element);
    // A c other than 1 fills the factor row in place of the plug-in's multiplier; the colour
    // branch does the same.
    if (c != 1.0f)
      constant(product, "float_b", c);
    else
      fromPlugin(product, "float_b", plugin, multName, context);
    constant(product, "mode", 0);
  } else {
    product = node(graph, "TexAColorOp", "result_a");
    fromPlugin(product, "color_a", plugin, texName, context, element);
    if (c != 1.0f)
      constant(product, "mult_a", c);
    else
      fromPlugin(product, "mult_a", plugin, multName, context);
    constant(product, "color_b", 1, 1, 1, 1);
    constant(product, "mult_b", 1);
    constant(product, "result_alpha", 1);
  }
  return output(product);
}

ShadingNodeInstance* addColorTimesOverallColor(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                               ShadingGraphBuildContext* context) {
  ShadingNodeInstance* product = node(graph, "TexAColorOp", "product");
  fromPlugin(product, "color_a", plugin, "overall_color", context);
  fromPlugin(product, "color_b", plugin, "color", context);
  for (const char* row : {"mult_a", "mult_b", "result_alpha"}) constant(product, row, 1);
  return output(product);
}

ShadingNodeInstance* addSubsurfaceColorSum(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                           ShadingGraphBuildContext* context) {
  auto pair = [&](const char* ca, const char* ma, const char* cb, const char* mb) {
    ShadingNodeInstance* sum = node(graph, "TexAColorOp", "sum");
    fromPlugin(sum, "color_a", plugin, ca, context);
    fromPlugin(sum, "mult_a", plugin, ma, context);
    fromPlugin(sum, "color_b", plugin, cb, context);
    fromPlugin(sum, "mult_b", plugin, mb, context);
    constant(sum, "result_alpha", 1);
    return sum;
  };
  ShadingNodeInstance* first = pair("diffuse_color", "diffuse_amount", "shallow_color", "shallow_amount");
  ShadingNodeInstance* second = pair("medium_color", "medium_amount", "deep_color", "deep_amount");
  ShadingNodeInstance* mean = node(graph, "TexAColorOp", "sum");
  feedNode(mean, "color_a", first);
  feedNode(mean, "color_b", second);
  // Four layers are averaged by taking a quarter of each pair's sum. Four white layers with amount
  // 1 make 2 per pair, and 0.25 * 2 + 0.25 * 2 = 1.
  constant(mean, "mult_a", 0.25f);
  constant(mean, "mult_b", 0.25f);
  constant(mean, "result_alpha", 1);
  return output(mean);
}

ShadingNodeInstance* addSubsurfaceBlend(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                        ShadingGraphBuildContext* context) {
  // diffuse_amount steers the blend of the two colours; overall_color comes in afterwards through
  // the product node, so it tints the blended result.
  ShadingNodeInstance* blend = node(graph, "TexBlend", nullptr);
  fromPlugin(blend, "color_a", plugin, "sub_surface_color", context);
  fromPlugin(blend, "color_b", plugin, "diffuse_color", context);
  fromPlugin(blend, "blend_amount", plugin, "diffuse_amount", context);
  constant(blend, "composite", 0);
  ShadingNodeInstance* product = node(graph, "TexAColorOp", "product");
  feedNode(product, "color_a", blend);
  fromPlugin(product, "color_b", plugin, "overall_color", context);
  for (const char* row : {"mult_a", "mult_b", "result_alpha"}) constant(product, row, 1);
  return output(product);
}

ShadingNodeInstance* addHairSampler(ShadingGraph& graph) {
  ShadingNodeInstance* hair = node(graph, "TexHairSampler", "hair_color");
  constant(hair, "hair_max_distance", 1);
  return output(hair);
}

ShadingNodeInstance* addTextureCombine(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                       const TextureParamNames& names, bool scalar,
                                       ShadingGraphBuildContext* context) {
  ShadingNodeInstance* combine;
  if (scalar) {
    // The scalar texture goes through TexFloatToColor first because the combine node's texture row
    // is fed a colour, while its result is selected as a float.
    ShadingNodeInstance* toColor = node(graph, "TexFloatToColor", nullptr);
    fromPlugin(toColor, "input", plugin, names.textureParam, context);
    constant(toColor, "invert", 0);
    combine = node(graph, "TexCombineFloat", nullptr, kParamTexFloat);
    feedNode(combine, "texture", toColor);
    fromPlugin(combine, "value", plugin, names.valueParam, context);
    fromPlugin(combine, "texture_multiplier", plugin, names.multiplierParam, context);
    constant(combine, "texture_clamp", 0);
    constant(combine, "result_multiplier", 1);
  } else {
    combine = node(graph, "TexCombineColor", nullptr);
    fromPlugin(combine, "color", plugin, names.valueParam, context);
    fromPlugin(combine, "texture", plugin, names.textureParam, context);
    fromPlugin(combine, "texture_multiplier", plugin, names.multiplierParam, context);
    constant(combine, "result_invert", 0);
    constant(combine, "result_multiplier", 1);
  }
  return output(combine);
}

ShadingNodeInstance* addTextureAlpha(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin, const char* outputName,
                                     ShadingGraphBuildContext* context) {
  // The two constants are created once and their inputs shared by several rows; the constant
  // helper would ask the graph for one per row.
  const int32_t one = graph.addFloatConstant(1.0f);
  const int32_t white = graph.addAColorConstant(1, 1, 1, 1);
  ShadingNodeInstance* texture = graph.addTexture(plugin, outputName, kParamTexAColor, false, context);
  ShadingNodeInstance* alpha = node(graph, "TexAColorOp", "alpha");
  // A texture that could not be added is replaced by the white constant, whose alpha is 1.
  feed(alpha, "color_a", texture ? int32_t(texture->index) : white);
  feed(alpha, "mult_a", one);
  feed(alpha, "color_b", white);
  feed(alpha, "mult_b", one);
  feed(alpha, "result_alpha", one);
  ShadingNodeInstance* toColor = node(graph, "TexFloatToColor", nullptr);
  feedNode(toColor, "input", alpha);
  constant(toColor, "invert", 0);
  return output(toColor);
}

// Rebuilds a texture block as UVW generator, bitmap and combine nodes, each feeding the next.
// Texture index -1 means the block has no texture: null comes back and no node is added.
ShadingNodeInstance* addTextureParamGraph(ShadingGraph& graph, const HLSLTextureParam& block, bool bump) {
  if (block.textureIndex == -1) return nullptr;
  ShadingNodeInstance* uvw = node(graph, "UVWGenChannel", nullptr);
  if (uvw) {
    if (ShadingNodeParamValue* t = uvw->param("uvw_transform")) {
      // Twelve floats in groups of three: the diagonal holds the repeats and 1, the last group the
      // offset. Repeat 2, 3 with offset 0.5, 0 gives 2, 0, 0, then 0, 3, 0, then 0, 0, 1, then
      // 0.5, 0, 0. All are cleared first so that the gaps are zero.
      float* m = t->value.matrix;
      for (int k = 0; k < 12; ++k) m[k] = 0.0f;
      m[0] = block.repeatU;
      m[4] = block.repeatV;
      m[8] = 1.0f;
      m[9] = block.offsetU;
      m[10] = block.offsetV;
      // Set by hand because the matrix is written straight into the row instead of through
      // constant.
      t->present = 1;
    }
    constant(uvw, "wrap_u", 1);
    constant(uvw, "wrap_v", 1);
    constant(uvw, "wrap_w", 0);
    constant(uvw, "crop_u", (block.flags & HLSLTextureParam::kCropU) ? 1 : 0);
    constant(uvw, "crop_v", (block.flags & HLSLTextureParam::kCropV) ? 1 : 0);
    constant(uvw, "crop_w", 0);
    constant(uvw, "coverage", 1, 1, 1);
    constant(uvw, "wrap_mode", 1);
    constant(uvw, "is_UVWGenPlanarWorld", 0);
    constant(uvw, "uv_set_local_idx", float(block.uvChannel));
    if (bump) constant(uvw, "bump_flags__", 4);
  }
  ShadingNodeInstance* bitmap = node(graph, "TexBitmap", nullptr);
  constant(bitmap, "nouvw_color", 1, 1, 1, 1);
  feedNode(bitmap, "uvwgen", uvw);
  // The index travels through constant as a float, which holds whole numbers exactly up to
  // 16777216.
  constant(bitmap, "bitmap_tex_id", float(block.textureIndex));
  constant(bitmap, "bitmap_color_space", float(block.transferMode()));
  constant(bitmap, "bitmap_inv_gamma", 1);
  constant(bitmap, "bitmap_maya_compatible", 0);
  constant(bitmap, "bitmap_force_alpha_to_one", 0);
  ShadingNodeInstance* combine = node(graph, "TexCombineColor", nullptr);
  constant(combine, "color", block.value[0], block.value[1], block.value[2]);
  feedNode(combine, "texture", bitmap);
  constant(combine, "texture_multiplier", block.multiplier);
  constant(combine, "result_invert", (block.flags & HLSLTextureParam::kInvert) ? 1 : 0);
  constant(combine, "result_multiplier", block.resultMultiplier);
  return output(combine);
}

}  // namespace zvdx
