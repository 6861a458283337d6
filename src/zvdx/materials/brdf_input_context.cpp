// The input context of one BRDF record's conversion and its readers.
#include "zvdx/materials/brdf_input_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/lookup3.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

float floatOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
ZUtils::Color colorOf(ZUtils::ZorvPlugin* p, const char* name) {
  return getParamColor(p, getParamIndex(p, name));
}
// A null name counts as not connected, which lets callers pass an optional amount name directly.
bool connected(ZUtils::ZorvPlugin* p, const char* name) {
  return name && getParamPluginByName(p, name) != nullptr;
}
// A single key is a constant; it takes two or more to count as animation.
bool animated(ZUtils::ZorvPlugin* p, const char* name) { return getParamKeyCount(p, name) > 1; }

TextureParamOptions inputOptions(bool noMipMaps) {
  TextureParamOptions o;
  o.noMipMaps = noMipMaps;
  return o;
}

}  // namespace

// Combines name and asset so that the same plug-in name in different assets hashes differently,
// barring collisions. The multiplication is unsigned to avoid signed overflow; asset 2 gives the
// key 529. Only the low 24 bits are kept, so the result is no unique identifier.
uint32_t brdfMaterialHash(const char* pluginName, int32_t assetId) {
  const char* name = pluginName ? pluginName : "";
  const int32_t key = int32_t(uint32_t(assetId) * 256u + 17u);
  return (ZUtils::hashlittle(name, std::strlen(name), 0) ^ ZUtils::hashlittle(&key, sizeof key, 0)) &
         0xFFFFFFu;
}

BRDFInputContext::BRDFInputContext(MaterialManager& manager, const MaterialContext& materialContext,
                                   const AnimBindContext& animContext, int32_t& brdfIndex,
                                   ZUtils::ZorvPlugin* plugin)
    : manager(manager),
      materialContext(materialContext),
      animContext(animContext),
      brdfIndex(brdfIndex),
      plugin(plugin) {
  // Allocation comes first, because materialEx() below needs a valid record position to find the
  // UV list.
  manager.allocateBRDFRecord(brdfIndex, materialContext.sceneId, materialContext.assetIndex);
  buildContext.materialContext = const_cast<MaterialContext*>(&materialContext);
  buildContext.animContext = const_cast<AnimBindContext*>(&animContext);
  buildContext.uvwgenIds = manager.names;
  buildContext.uvChannels = &materialEx().uvList;
  // The first three readers serve inputs 0, 2 and 4, each with a colour block and an amount block;
  // reader 1 has input 2 with blocks 2 and 3. From reader 3 on, input and block share one number:
  // reader 5 has input 8 and no second block.
  for (int32_t r = 0; r < kReaderCount; ++r) {
    Reader& e = readers[r];
    if (r < 3) {
      e.input = 2 * r;
      e.firstBlock = 2 * r;
      e.secondBlock = 2 * r + 1;
    } else {
      e.input = e.firstBlock = r + 3;
      e.secondBlock = -1;
    }
  }
}

// The inverse of the constructor's layout: input 4 gives reader 2, and input 9 gives reader 6.
int32_t BRDFInputContext::readerOf(int32_t input) { return input < 6 ? input / 2 : input - 3; }

// Creates the graph on first need, so a record with constant inputs has none. The inputs share it
// in slot 0. Null means there is no graph manager, and the readers then fall back to constants.
ShadingGraph* BRDFInputContext::inputGraph() {
  ShadingGraph*& graph = materialEx().graphs[0];
  if (!graph && manager.shadingGraphManager) graph = manager.shadingGraphManager->createGraph();
  return graph;
}

void BRDFInputContext::readInputBlocks(int32_t input, const TextureParamNames& names, const char* amountName,
                                       bool noMipMaps) {
  const Reader& e = reader(input);
  TextureParamOptions options = inputOptions(noMipMaps);
  readTextureParam(manager, brdfRef(), animContext, e.firstBlock, nullptr, plugin, names, &options);
  // Only inputs 0, 2 and 4 have an amount block. For the others the amount still enters through
  // readColorTimesMultiplier.
  if (amountName && e.secondBlock >= 0) {
    TextureParamOptions amountOptions = inputOptions(noMipMaps);
    readTextureParam(manager, brdfRef(), animContext, e.secondBlock, nullptr, plugin, {amountName},
                     &amountOptions);
  }
}

void BRDFInputContext::readInput(int32_t input, const TextureParamNames& names, const char* amountName,
                                 bool noMipMaps) {
  readInputBlocks(input, names, amountName, noMipMaps);
  Reader& e = reader(input);
  // With a value or multiplier name missing, the input is a plain product of colour and amount.
  // With all three names, the texture is blended over the value, through a graph if something is
  // linked or animated and as a constant otherwise.
  if (!names.valueParam || !names.multiplierParam) {
    e.node = readColorTimesMultiplier(input, names.textureParam, amountName);
    return;
  }
  // Taken from the block after it was read, and used to choose between float and colour access
  // below.
  const bool scalar = record().blocks[e.firstBlock].flags & HLSLTextureParam::kScalar;
  const bool textured = connected(plugin, names.textureParam) || animated(plugin, names.textureParam) ||
                        animated(plugin, names.valueParam) || animated(plugin, names.multiplierParam);
  if (textured) {
    if (ShadingGraph* graph = inputGraph()) {
      e.node = addTextureCombine(*graph, plugin, names, scalar, &buildContext);
      return;
    }
  }
  float g[3], h[3], alpha = 1.0f;
  if (scalar) {
    const float gv = floatOf(plugin, names.textureParam), hv = floatOf(plugin, names.valueParam);
    std::fill_n(g, 3, gv);
    std::fill_n(h, 3, hv);
  } else {
    const ZUtils::AColor t = getParamAColor(plugin, getParamIndex(plugin, names.textureParam));
    const ZUtils::Color v = colorOf(plugin, names.valueParam);
    for (int i = 0; i < 3; ++i) {
      g[i] = t.color[i];
      h[i] = v[i];
    }
    alpha = t.alpha;
  }
  const float u = floatOf(plugin, names.multiplierParam);
  float* out = record().inputs[e.input].value;
  // Blends as for a colour premultiplied by its alpha: alpha dims only the value underneath. With
  // u = 0.25, alpha 1, value 0.8 and texture colour 0.4, the result is 0.75 * 0.8 + 0.4 * 0.25 =
  // 0.7. An unusable texture or a multiplier near zero leaves the value alone.
  if (isParamValueUsable(plugin, getParamIndex(plugin, names.textureParam), false, 0, 0) && !(u < 1e-12f)) {
    const float w = 1.0f - std::clamp(alpha, 0.0f, 1.0f) * u;
    for (int i = 0; i < 3; ++i) out[i] = w * h[i] + std::max(g[i], 0.0f) * u;
  } else {
    for (int i = 0; i < 3; ++i) out[i] = h[i];
  }
}

// Returns a graph node when a link exists and the graph accepts it. Null means the product was
// written to the input as a constant, which also covers a graph that could not be built.
ShadingNodeInstance* BRDFInputContext::readColorTimesMultiplier(int32_t input, const char* colourName,
                                                                const char* multName) {
  if (connected(plugin, colourName) || connected(plugin, multName)) {
    if (ShadingGraph* graph = inputGraph())
      if (ShadingNodeInstance* n =
              addTextureTimesMultiplier(*graph, plugin, colourName, multName, &buildContext, 0, 0, 1.0f))
        return n;
  }
  ZUtils::Color colour;
  const ZUtils::ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
  const auto* def = defs ? defs->findParamDef(colourName) : nullptr;
  // A float parameter fills only the red channel, so 0.5 becomes (0.5, 0, 0).
  if (def && (def->type == 1 || def->type == 13))
    colour = ZUtils::Color(floatOf(plugin, colourName), 0.0f, 0.0f);
  else
    colour = colorOf(plugin, colourName);
  const float m = multName ? floatOf(plugin, multName) : 1.0f;
  const int32_t entry = reader(input).input;
  float* out = record().inputs[entry].value;
  for (int i = 0; i < 3; ++i) out[i] = colour[i] * m;
  // Animated, the entry is computed again from the colour and multiplier.
  MaterialManager::MaterialEx& ex = materialEx();
  const bool floatColour = def && (def->type == 1 || def->type == 13);
  manager.bindTextureParam(ex, animContext, entry, plugin, colourName, MaterialManager::AnimField::EntryColor,
                           floatColour ? kAnimFloat : kAnimColor, 1);
  if (multName)
    manager.bindTextureParam(ex, animContext, entry, plugin, multName, MaterialManager::AnimField::EntryMultiplier,
                             kAnimFloat, 1);
  // Colour and multiplier are kept apart here, because the stored product could not be split again
  // when only one of them changes. The check comes after the bindings, and the range test covers
  // an entry that has no state.
  if (entry < ex.animStates.count && ex.animStates[entry].entryBound) {
    for (int i = 0; i < 3; ++i) ex.animStates[entry].entryColor[i] = colour[i];
    ex.animStates[entry].entryMultiplier = m;
  }
  return nullptr;
}

// With a link, the block is read from "color" alone and the overall colour enters through the
// graph. Without one, the product is stored in both the input and the block: 0.5 times 0.8 gives
// 0.4.
void BRDFInputContext::readDiffuseTimesOverallColor() {
  Reader& e = readers[0];
  if (connected(plugin, "overall_color") || connected(plugin, "color")) {
    TextureParamOptions options;
    readTextureParam(manager, brdfRef(), animContext, e.firstBlock, nullptr, plugin, {"color"}, &options);
    if (ShadingGraph* graph = inputGraph()) {
      e.node = addColorTimesOverallColor(*graph, plugin, &buildContext);
      return;
    }
  }
  const ZUtils::Color c = colorOf(plugin, "color"), o = colorOf(plugin, "overall_color");
  HLSLBRDFData& r = record();
  for (int i = 0; i < 3; ++i) r.inputs[e.input].value[i] = r.blocks[e.firstBlock].value[i] = c[i] * o[i];
}

void BRDFInputContext::readSSSColor() {
  static constexpr const char* kLayers[4][2] = {{"diffuse_color", "diffuse_amount"},
                                                {"shallow_color", "shallow_amount"},
                                                {"medium_color", "medium_amount"},
                                                {"deep_color", "deep_amount"}};
  bool anyConnected = false;
  for (const auto& layer : kLayers)
    anyConnected |= connected(plugin, layer[0]) || connected(plugin, layer[1]);
  Reader& e = readers[0];
  if (anyConnected) {
    // Just the shallow layer is read into the texture blocks; the graph adds up the layers.
    readInputBlocks(0, {"shallow_color"}, "shallow_amount", false);
    if (ShadingGraph* graph = inputGraph()) {
      e.node = addSubsurfaceColorSum(*graph, plugin, &buildContext);
      return;
    }
  }
  float sum[3] = {0, 0, 0};
  for (const auto& layer : kLayers) {
    const ZUtils::Color c = colorOf(plugin, layer[0]);
    const float a = floatOf(plugin, layer[1]);
    for (int i = 0; i < 3; ++i) sum[i] += c[i] * a;
  }
  HLSLBRDFData& r = record();
  // The quarter turns the sum into an average: four layers of 0.8 with amount 1 add up to 3.2 and
  // give 0.8.
  for (int i = 0; i < 3; ++i) r.inputs[0].value[i] = r.blocks[0].value[i] = sum[i] * 0.25f;
}

void BRDFInputContext::readSubSurfaceColor() {
  Reader& e = readers[0];
  if (connected(plugin, "overall_color") || connected(plugin, "diffuse_color") ||
      connected(plugin, "diffuse_amount") || connected(plugin, "sub_surface_color")) {
    TextureParamOptions options;
    readTextureParam(manager, brdfRef(), animContext, 0, nullptr, plugin, {"sub_surface_color"}, &options);
    const ZUtils::Color overall = colorOf(plugin, "overall_color");
    const float whiteness = std::fabs(overall.r - 1) + std::fabs(overall.g - 1) + std::fabs(overall.b - 1);
    // When the overall colour is an unlinked white and the diffuse amount an unlinked zero, the
    // blend reduces to the sub-surface colour, so a simple colour read replaces the blend graph.
    if (!connected(plugin, "overall_color") && whiteness < 1e-6f && !connected(plugin, "diffuse_amount") &&
        std::fabs(floatOf(plugin, "diffuse_amount")) < 1e-6f) {
      e.node = readColorTimesMultiplier(0, "sub_surface_color", nullptr);
      return;
    }
    if (ShadingGraph* graph = inputGraph()) {
      e.node = addSubsurfaceBlend(*graph, plugin, &buildContext);
      return;
    }
  }
  const float f = floatOf(plugin, "diffuse_amount");
  const ZUtils::Color s = colorOf(plugin, "sub_surface_color"), d = colorOf(plugin, "diffuse_color"),
                      o = colorOf(plugin, "overall_color");
  HLSLBRDFData& r = record();
  for (int i = 0; i < 3; ++i)
    r.inputs[0].value[i] = r.blocks[0].value[i] = (s[i] * (1 - f) + d[i] * f) * o[i];
}

// Has to be called once the inputs are read, since the node slots are taken from the finalized
// graph.
void BRDFInputContext::finish() {
  MaterialManager::MaterialEx& ex = materialEx();
  ShadingGraph* graph = ex.graphs[0];
  if (!graph) return;
  graph->finalize(plugin && plugin->getName() ? plugin->getName() : "", false);
  // A rejected graph is deleted, and the readers' node pointers are cleared because they point
  // into it. The inputs then keep the values already in the record.
  if (graph->hasCycle || graph->slotsExhausted || graph->nodes.count == 0) {
    if (manager.shadingGraphManager) manager.shadingGraphManager->deleteGraph(graph);
    ex.graphs[0] = nullptr;
    for (Reader& e : readers) e.node = nullptr;
    return;
  }
  HLSLBRDFData& r = record();
  // Inputs without a node get -1.
  for (const Reader& e : readers) r.inputs[e.input].node = e.node ? e.node->slot : -1;
}

}  // namespace zvdx
