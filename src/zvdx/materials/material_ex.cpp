// The CPU-side companion of every material and BRDF record.
#include <cstdint>

#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

void MaterialManager::MaterialEx::reset(bool releaseTextureMaterial, ShadingGraphManager* graphManager,
                                        bool keepIdentity) {
  kind = 0;
  if (!keepIdentity) {
    assetIndexCopy = -1;
    sceneName = "";
    pluginName = "";
    registrationId = -1;
    duplicateName = false;
    creationIndex = -1;
    sceneId = -1;
    assetIndex = -1;
    ownIndex = kInvalidMaterialIndex;
    useCount = 0;
    lightTexture = displacementTexture = false;
    textureOutputName = "";
    used = false;
  }
  if (releaseTextureMaterial && textureMaterial != kInvalidMaterialIndex && manager) {
    const int32_t auxiliary = textureMaterial;
    textureMaterial = kInvalidMaterialIndex;
    manager->removeMaterial(~auxiliary, false);
  }
  for (ShadingGraph*& graph : graphs) {
    if (graph && graphManager) graphManager->deleteGraph(graph);
    graph = nullptr;
  }
  staticTextures.freeMem();
  animatedTextures.freeMem();
  uvSet.clear();
  changed = false;
  uvList.reset();
  multiIds.freeMem();
  extIdCount = 0;
  extIdBits.freeMem();
  uvwSelectList.freeMem();
  // The tracks of the material's animated parameters go, and their
  // destinations back to the pool.
  destroyOwnedTracks(animDsts);
  animStates.freeMem();
  animatedBitmaps.freeMem();
}

namespace {

// The bitmap slots a graph and its sub-graphs hold take the material's used
// state, moving the slots' use counts with it.
void setGraphTexturesUsed(ShadingGraph& graph, TextureManager* textures, bool used, int depth) {
  if (depth > 64) return;
  for (auto* refs : {&graph.textures, &graph.animatedTextures})
    for (ShadingTextureRef& ref : *refs) {
      if (ref.empty() || ref.used == used) continue;
      textures->addUse(ref.slot, used ? 1 : -1);
      ref.used = used;
    }
  for (auto it = graph.subGraphs.begin(); it != graph.subGraphs.end(); ++it)
    if (it.value()) setGraphTexturesUsed(*it.value(), textures, used, depth + 1);
}

}  // namespace

void MaterialManager::MaterialEx::setUsed() {
  for (auto* table : {&staticTextures, &animatedTextures}) {
    for (TextureHandle& handle : *table) {
      if (handle.empty() || handle.used == used) continue;
      handle.manager->addUse(handle.index, used ? 1 : -1);
      handle.used = used;
    }
  }
  TextureManager* textures = manager ? manager->textureManager : nullptr;
  if (!textures) return;
  for (ShadingGraph* graph : graphs)
    if (graph) setGraphTexturesUsed(*graph, textures, used, 0);
}

void MaterialManager::MaterialEx::finishUVChannels(const char* name, int32_t brdfIndex, const MaterialContext& context,
                                                   HLSLBRDFData& record) {
  uvList.writeTo(record);
  uvList.mergeInto(uvSet);
  if (!name) name = "";
  if (uvList.outOfRange)
    logWarning(&logHandler, "Textures used by '%s' have UV channel indices out of the supported range (%d) !", name,
               uvList.offendingChannel);
  if (uvList.overflow)
    logWarning(&logHandler, "Textures used by '%s' have more than the allowed (%d) number of unique UV channels !", name,
               kMaxUVChannels);
  // Shading graphs carry no requirement flags yet; a normal-map graph or a
  // textured bump or normal-map block asks for the tangent frame.
  uint32_t flags = 0;
  if (graphs[2] || record.blocks[HLSLBRDFData::kBumpBlock].textureIndex != -1 ||
      record.blocks[HLSLBRDFData::kNormalMapBlock].textureIndex != -1)
    flags |= 0x80000000u;
  record.brdfFlags |= flags;
  uvSet.flags |= flags;
  // The animated set is entered once records carry animated bitmaps and graph parameters.
  static_cast<void>(brdfIndex);
  static_cast<void>(context);
}

}  // namespace zvdx
