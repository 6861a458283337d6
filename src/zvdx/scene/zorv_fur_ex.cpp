/*
 * Keeps a fur's settings and tells the scene when its hair is out of date. Property changes,
 * changes at the source slot and plug-in reads all lead to requestUpdate, which queues the
 * object's id for regeneration. A material change does not queue anything itself: it rewrites the
 * words of the existing hair instances directly. The object also holds one use of its own mesh, a
 * texture graph made by a manager and its observer registrations, which the destructor gives back.
 */
#include "zvdx/scene/zorv_fur_ex.h"

#include <algorithm>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Copied by the parameter looked up through the type's definitions.
constexpr const char* kCopiedByIndex[] = {"length_base",  "thickness_base", "gravity_base", "bend",
                                          "taper",        "scale",          "hair_knots",   "dir_var",
                                          "length_var",   "thickness_var",  "gravity_var",  "curl_radius_var",
                                          "distribution", "perFace"};
// Copied by name.
constexpr const char* kCopiedByName[] = {"perArea",     "generate_w_coord", "curl_enabled",
                                         "curl_radius", "curl_angle",       "gravity_vector"};

}  // namespace

ZorvFurEx::ZorvFurEx(Scene* owner, MovableUID id) : MovableObject(kObjectFur, owner, id) {
  block.object = this;
  block.scene = owner;
  createObjectProperties(owner && owner->hub ? owner->hub->propertyDescriptions : nullptr, *this, &block);
  addObserver(static_cast<PropertyObserver*>(this));
  properties.resetToDefaults();
  if (owner && id >= 0) {
    owner->graph.addObserver({Graph::kObjectNode, id, kSourceSlot}, this);
    observersRegistered = true;
    owner->pendingProceduralObjects.insert(id);
  }
}

// The pending entry has to go, or the queue would keep the id of a destroyed object. Once
// onGraphCleared has reset observersRegistered, the source-slot observer is no longer removed
// here. The generated records are handed to the scene last.
ZorvFurEx::~ZorvFurEx() {
  setOwnMesh(nullptr);
  deleteTextureGraph();
  if (scene) scene->pendingProceduralObjects.erase(id);
  removeObserver(static_cast<PropertyObserver*>(this));
  if (scene && observersRegistered) scene->graph.removeObserver({Graph::kObjectNode, id, kSourceSlot}, this);
  if (scene && generatedGeometry) scene->updateDirtyGeometry(generatedGeometry);
}

// Going through the constructor gives a copy with a non-negative id its own observers and pending
// entry. The texture graph and the own mesh are not carried over.
MovableObject* ZorvFurEx::clone(MovableUID newObjectId, int32_t, uint8_t) {
  auto* copy = new ZorvFurEx(scene, newObjectId);
  copy->material = material;
  copy->nodeObjectId = nodeObjectId;
  copy->placement = placement;
  copy->faceList = faceList;
  copy->areaList = areaList;
  copy->properties.copyValuesFrom(properties);
  return copy;
}

void ZorvFurEx::setMaterial(int32_t materialIndex) {
  material = materialIndex;
  // The material is stored before this return, so an object without a record or a TLAS still keeps
  // the choice.
  if (id < 0 || !scene || !scene->tlas) return;
  const uint32_t word = encodeMaterialWord(material) | kHairInstanceBit;
  for (GeneratedGeometryRecord* r = generatedGeometry; r; r = r->next) {
    if (r->lightIndex >= 0) continue;
    if (material == kInvalidMaterialIndex) {
      const bool known = r->materialSlot >= 0 && r->materialSlot < instanceWords.count;
      scene->tlas->setInstanceMaterial(r->instanceId,
                                       uint32_t(known ? instanceWords[r->materialSlot] : kUnsetInstanceWord));
    } else {
      scene->tlas->setInstanceMaterial(r->instanceId, word);
    }
  }
}

// Growth fills every added slot with the unset word: with 2 entries, asking for slot 4 makes the
// count 5 and fills 2, 3 and 4. The slot must not be negative, and the reference should not be
// kept across a call that may grow the table.
int32_t& ZorvFurEx::instanceWordAt(int32_t slot) {
  if (slot >= instanceWords.count) {
    const int32_t before = instanceWords.count;
    instanceWords.setCount(slot + 1);
    for (int32_t i = before; i < instanceWords.count; ++i) instanceWords[i] = kUnsetInstanceWord;
  }
  return instanceWords[slot];
}

void ZorvFurEx::readFromPlugin(Plugin* hair, ShadingGraphManager* graphs, ParamCopyContext& context,
                               ShadingGraphBuildContext* textureContext) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(hair);
  if (!z) return;
  for (const char* name : kCopiedByIndex)
    copyParamToProperty(context, properties.find(name), z, getParamIndex(z, name), -1);
  for (const char* name : kCopiedByName)
    copyParamToPropertyByName(context, properties.find(name), z, name, 0);

  faceList = getParamIntList(z->getParameter("faceList"));
  fixedAreas = getParamInt(z, getParamIndex(z, "fixed_areas"));
  areaList = getParamFloatList(z->getParameter("areaList"));
  placement = getParamInt(z, getParamIndex(z, "placement"));
  materialId = getParamInt(z, getParamIndex(z, "mtlID"));
  materialIdList = getParamIntList(z->getParameter("mtlIDList"));
  if (materialIdList.count() > 1) {
    // Sorted in a storage of its own: the list view may be the plug-in's.
    ZUtils::PtrArray<int> sorted(materialIdList.count());
    for (int i = 0; i < sorted.count(); ++i) sorted[i] = materialIdList[i];
    std::sort(&sorted[0], &sorted[0] + sorted.count());
    materialIdList = sorted;
  }

  // The previous graph goes through the manager that made it.
  deleteTextureGraph();
  shadingGraphs = graphs;
  if (shadingGraphs) {
    textureGraph = shadingGraphs->createGraph();
    // Copied into every node; the graph manager gives it its meaning.
    textureGraph->noMipMaps = true;
    for (int i = 0; i < kTextureCount; ++i)
      textureNodes[i] =
          addTextureTimesMultiplier(*textureGraph, z, kTextureParams[i], nullptr, textureContext, 0, 0, 1.0f);
    const std::string name = std::string(z->getName() ? z->getName() : "") + " textures";
    textureGraph->finalize(name.c_str(), false);
    // Dropping an unusable graph also clears textureNodes, so a textureGraph that is not null here
    // has been finalized and passed these tests.
    if (textureGraph->hasCycle || textureGraph->unsupportedTypes.count > 0 || textureGraph->slotsExhausted ||
        textureGraph->nodes.count == 0)
      deleteTextureGraph();
  }
  // The lists, the placement and the graph are plain fields that notify no observer, so the update
  // is requested explicitly.
  requestUpdate();
}

// The node pointers refer into the graph and are cleared with it. A second call does nothing;
// shadingGraphs must still name the manager that created the graph.
void ZorvFurEx::deleteTextureGraph() {
  if (textureGraph && shadingGraphs) shadingGraphs->deleteGraph(textureGraph);
  textureGraph = nullptr;
  for (ShadingNodeInstance*& node : textureNodes) node = nullptr;
}

// The new use is taken before the old one is given back. Setting the same mesh again leaves its
// count unchanged, and null only releases.
void ZorvFurEx::setOwnMesh(BLASWrapper* mesh) {
  if (mesh == sourceBLAS) return;
  if (mesh) ++mesh->furBaseUses;
  if (sourceBLAS) --sourceBLAS->furBaseUses;
  sourceBLAS = mesh;
}

// A fur whose property was never created counts as enabled.
bool ZorvFurEx::enabled() const { return !block.enabled || block.enabled->value.boolValue(); }

// Only an object with a record is ever regenerated.
void ZorvFurEx::requestUpdate() {
  if (scene && id >= 0) scene->pendingProceduralObjects.insert(id);
}

}  // namespace zvdx
