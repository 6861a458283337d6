// BRDF records that come by other roads than material plug-ins: the
// texture-only records of light and displacement textures, whose input
// graph computes the texture, and the records of imported models, filled by
// the importer.
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/table.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

constexpr uint64_t kPluginInterfaceId = 0x7776FFFFull;

// Needs finalized graphs, since cycles and slot use are judged there. A graph without nodes fails
// too, so inputs without textures keep no graph.
bool graphUsable(const ShadingGraph* graph) {
  return graph && graph->nodes.count > 0 && !graph->hasCycle && !graph->slotsExhausted;
}

}  // namespace

// Returns the record's position, while the cache, getMaterial and the live link work with its
// complement: position 5 is cached as -6, and ~(-6) gives 5 again on a later request.
int32_t MaterialManager::addTextureMaterial(int32_t kind, ZUtils::ZorvPlugin* plugin, const char* paramName,
                                            const MaterialContext& context, const AnimBindContext& animContext) {
  if (!plugin || !paramName || !*paramName) return kInvalidMaterialIndex;
  const char* output = nullptr;
  ZUtils::ZorvPlugin* texture = getParamPluginByName(plugin, paramName, 0, &output);
  if (!texture || !texture->newInterface(kPluginInterfaceId)) return kInvalidMaterialIndex;
  // The first request for a texture plug-in within an asset decides its record.
  int32_t cached = kInvalidMaterialIndex;
  // A cached invalid index is passed on as it is, because its complement would look like a real
  // position.
  if (findCached(texture->getName(), context.sceneId, context.assetIndex, cached))
    return cached == kInvalidMaterialIndex ? cached : ~cached;
  int32_t position = kInvalidMaterialIndex;
  bool made = false;
  if (kind == 0) made = createLightTextureMaterial(position, texture, output, context, animContext);
  if (kind == 1) made = createDisplacementTextureMaterial(position, texture, output, context, animContext);
  // Any kind other than 0 or 1 also ends here. Nothing is cached on failure, so the next request
  // for the texture tries again.
  if (!made) return kInvalidMaterialIndex;
  cacheMaterial(makeKey(texture->getName(), context.sceneId, context.assetIndex), ~position);
  MaterialEx& ex = *getMaterial(~position);
  ex.lightTexture = kind == 0;
  ex.displacementTexture = kind == 1;
  ex.textureOutputName = output ? output : "";
  if (context.liveLink) context.liveLink->recordPlugin(texture, 4, ~position);
  return position;
}

bool MaterialManager::createLightTextureMaterial(int32_t& position, ZUtils::ZorvPlugin* texture, const char* output,
                                                 const MaterialContext& context, const AnimBindContext& animContext) {
  return createTextureOnlyMaterial(true, position, texture, output, context, animContext);
}

bool MaterialManager::createDisplacementTextureMaterial(int32_t& position, ZUtils::ZorvPlugin* texture,
                                                        const char* output, const MaterialContext& context,
                                                        const AnimBindContext& animContext) {
  return createTextureOnlyMaterial(false, position, texture, output, context, animContext);
}

// The texture goes into input 0 of the record; a light's texture also gives
// its alpha, as a colour, in input 2.
bool MaterialManager::createTextureOnlyMaterial(bool light, int32_t& position, ZUtils::ZorvPlugin* texture,
                                                const char* output, const MaterialContext& context,
                                                const AnimBindContext& animContext) {
  // Read before the input context receives position, which holds the new slot afterwards. The
  // failure path needs to know whether the slot was made by this call.
  const bool fresh = position == kInvalidMaterialIndex;
  BRDFInputContext c(*this, context, animContext, position, texture);
  ShadingGraph* graph = c.inputGraph();
  bool built = !graph;  // without graphs the record keeps its defaults
  if (graph) {
    // The graph's settings come before addTexture, so they are in place while the nodes are made.
    graph->noMipMaps = true;
    (light ? graph->materialIndex : graph->geometryKey) = position;
    // Only this node decides success. A null result leaves built false, whatever the alpha node
    // below gives.
    if (ShadingNodeInstance* node = graph->addTexture(texture, output, 11, true, &c.buildContext)) {
      c.reader(0).node = node;
      built = true;
    }
    if (light) c.reader(2).node = addTextureAlpha(*graph, texture, output, &c.buildContext);
  }
  // An empty graph (a texture that reduces to a constant) is dropped here;
  // the record stays.
  c.finish();
  MaterialEx& ex = c.materialEx();
  if (!built) {
    // A slot made by this call is given back and position made invalid again; a record the caller
    // passed in stays allocated.
    if (fresh) {
      releaseMaterialSlot(~position);
      position = kInvalidMaterialIndex;
    }
    return false;
  }
  needsUpload = true;
  // Read after finish(), which may have dropped the graph. The set holds positions, not
  // complements, and records with a live link on either context stay out of it.
  if (!context.liveLink && !animContext.liveLink && ex.graphs[0] && ex.graphs[0]->hasAnimatedParams)
    m_animated.insert(position);
  return true;
}

// First half of an import: it allocates the record and hands it out for the importer to fill. The
// result is the complement of the position, so position 3 returns -4, and finishImportedMaterial
// expects that form.
int32_t MaterialManager::createImportedMaterial(const char* name, const MaterialContext& context,
                                                HLSLBRDFData*& record) {
  needsUpload = true;
  int32_t position = kInvalidMaterialIndex;
  allocateBRDFRecord(position, context.sceneId, context.assetIndex);
  MaterialEx& ex = *getMaterial(~position);
  ex.kind = 1;
  ex.assetIndexCopy = context.assetIndex;
  ex.sceneName = name ? name : "";
  ex.pluginName = "";
  registerMaterialName(&ex);
  record = brdfRecord(position);
  record->materialHash = brdfMaterialHash(name, context.assetIndex);
  return ~position;
}

// Second half of an import, to be called once the record's blocks are filled, since values, graphs
// and flags are all derived from them.
void MaterialManager::finishImportedMaterial(int32_t index, const ZUtils::Table<TextureHandle>& textures) {
  if (index >= 0 || index == kInvalidMaterialIndex) return;
  HLSLBRDFData* record = brdfRecord(~index);
  MaterialEx* ex = getMaterial(index);
  // The entry has to name this same index as its own, otherwise the call changes nothing.
  if (!record || !ex || ex->ownIndex != index) return;
  needsUpload = true;
  for (const TextureHandle& handle : textures) ex->staticTextures.append(handle);
  // Copied before any graph is tried, so each input has its block's constant even when no graph is
  // kept.
  for (int k = 0; k < HLSLBRDFData::kInputCount; ++k) std::memcpy(record->inputs[k].value, record->blocks[k].value, 12);

  uint32_t flags = 0;
  if (shadingGraphManager) {
    ShadingGraph* inputs = shadingGraphManager->createGraph();
    ShadingNodeInstance* nodes[HLSLBRDFData::kInputCount] = {};
    // Blocks without a texture give null here and become node -1 below.
    for (int k = 0; k < HLSLBRDFData::kInputCount; ++k) nodes[k] = addTextureParamGraph(*inputs, record->blocks[k], false);
    inputs->finalize("", false);
    // All inputs share one graph, so their slots together have to fit kSlotsPerGraph.
    if (graphUsable(inputs) && inputs->totalSlots <= ShadingGraph::kSlotsPerGraph) {
      // Slots are read only after finalize(), and only from a graph that is kept.
      for (int k = 0; k < HLSLBRDFData::kInputCount; ++k) record->inputs[k].node = nodes[k] ? nodes[k]->slot : -1;
      ex->graphs[0] = inputs;
      flags |= inputs->flags;
    } else {
      shadingGraphManager->deleteGraph(inputs);
    }
    // The normal map gets a graph of its own, kept in graphs[2], so it can succeed or fail apart
    // from the inputs.
    ShadingGraph* normal = shadingGraphManager->createGraph();
    ShadingNodeInstance* node = addTextureParamGraph(*normal, record->blocks[HLSLBRDFData::kNormalMapBlock], false);
    normal->finalize("", false);
    if (node && graphUsable(normal)) {
      record->normalMapNode = node->slot;
      ex->graphs[2] = normal;
      flags |= normal->flags;
    } else {
      shadingGraphManager->deleteGraph(normal);
    }
  }
  if (record->blocks[HLSLBRDFData::kOpacityBlock].textureIndex != -1) ex->uvSet.flags |= 0x10000;
  // Tests the record's flags before the graph flags are merged into them below, so a bit coming
  // from a graph does not count here.
  if (record->brdfFlags & 0x4) ex->uvSet.flags |= 0x40000;
  // The texture indices are tested as well as the graphs, so a bump or normal map sets these flags
  // even when its graph was dropped.
  if (ex->graphs[1] || ex->graphs[2] || record->blocks[HLSLBRDFData::kBumpBlock].textureIndex != -1 ||
      record->blocks[HLSLBRDFData::kNormalMapBlock].textureIndex != -1) {
    flags |= 0x80000000u;
    ex->uvSet.perObjectMerge = 1;
  }
  // Merged with OR, so flags the importer set in the record survive.
  record->brdfFlags |= flags;
  ex->uvSet.flags |= flags;
  ex->setUsed();
}

}  // namespace zvdx
