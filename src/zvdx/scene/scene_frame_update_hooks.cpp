// The per-frame update's calls into the code that owns each step.
#include "zvdx/scene/scene_frame_update_hooks.h"

#include <algorithm>

#include "utils/core/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_descriptor_heap.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

// Changed material records (an option such as clay mode, an animated
// bitmap) and changed shading graphs (a new texture, a keyed parameter) go
// up with the next frame.
bool sceneMaterialsNeedUpload(Scene& scene, bool& materialManagerDirty) {
  materialManagerDirty = scene.materialManager && scene.materialManager->needsUpload;
  const ShadingGraphManager* graphs = scene.shadingGraphManager;
  return materialManagerDirty || (graphs && (graphs->nodeParamsDirty || graphs->graphsChanged));
}
bool sceneUploadMaterials(Scene& scene, ZUtils::HashSet<int32_t>& changedMaterials) {
  return !scene.materialManager || scene.materialManager->uploadMaterials(&changedMaterials);
}
bool sceneUploadShadingGraphs(Scene& scene, bool materialManagerDirty,
                              std::vector<int32_t>& lightTextureGraphs, bool& materialsNeedUpload) {
  lightTextureGraphs.clear();
  materialsNeedUpload = false;
  ShadingGraphManager* graphs = scene.shadingGraphManager;
  if (!graphs) return true;
  // Dirty materials may point at graphs anywhere in the stream: a full upload.
  ZUtils::HashSet<int32_t> changed;
  ZUtils::HashMap<int32_t, bool> geometry;
  bool moved = false;
  const bool ok = graphs->uploadNodes(!materialManagerDirty, &moved, false, &changed, &geometry);
  // Only light textures give their graphs a material number.
  for (int32_t material : changed) lightTextureGraphs.push_back(material);
  for (auto it = geometry.begin(); it != geometry.end(); ++it)
    scene.changedDisplacementGraphs.findOrInsert(it.key(), uint8_t(it.value() ? 1 : 0));
  // The records hold where their graphs start in the stream.
  materialsNeedUpload = moved;
  return ok;
}
bool sceneApplyMaterialChanges(Scene& scene, const ZUtils::HashSet<int32_t>& changedMaterials) {
  if (!scene.tlas) return false;
  scene.tlas->onMaterialsChanged(changedMaterials);
  return scene.tlas->updateBLASMaterialFlags();
}

void sceneBakeLightTextures(Scene& scene) { scene.bakeLightTextures(); }
// The per-frame rebuild is quiet.
void sceneRebuildLights(Scene& scene, bool) { scene.updateGPULights(true); }

// A pending scatter or fur object regenerates; a fur collects the hair
// structures it made.
void sceneUpdateProceduralObject(Scene& scene, MovableUID id, std::vector<BLASWrapper*>& newBLASes) {
  MovableObject* object = scene.objects.getMovableObject(id);
  if (object && object->kind == kObjectScatter) static_cast<MorvaScatterEx*>(object)->updateInstances();
  if (object && object->kind == kObjectFur) static_cast<ZorvFurEx*>(object)->updateSources(newBLASes);
}

// Scattered instances reuse their models' structures; the fur's hair
// structures are built and compacted here. (sceneDisplaceStructures lives
// with the displacement pass, scene_displace_geometry.cpp.)
bool sceneBuildProceduralStructures(Scene& scene, const std::vector<BLASWrapper*>& blases) {
  if (blases.empty() || !scene.tlas) return true;
  ZUtils::Table<BLASWrapper*> list;
  for (BLASWrapper* b : blases)
    if (b && b->buildOrder.count > 0) list.append(b);
  if (list.count == 0) return true;
  ZUtils::ErrorCode error;
  scene.tlas->buildAndCompactBLASes(error, list);
  return !error;
}

// The scatter and fur objects an object feeds (as target, model, area,
// look-at or hair source) regenerate when it moved.
void sceneConnectedProceduralTargets(Scene& scene, MovableUID id, std::vector<MovableUID>& out) {
  const Graph::ConnectionList* list = scene.graph.connectionsFrom({Graph::kObjectNode, id});
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kBySourceSlot)) {
    if (c->targetType() != Graph::kObjectNode) continue;
    const MovableObject* object = scene.objects.getMovableObject(MovableUID(c->targetId()));
    if (object && (object->kind == kObjectScatter || object->kind == kObjectFur) &&
        std::find(out.begin(), out.end(), object->id) == out.end())
      out.push_back(object->id);
  }
}

// The tracks the flags select at `time` seconds.
bool sceneEvaluateAnimation(Scene& scene, double time, uint32_t flags) {
  AnimEvalContext& context = scene.animationContext;
  context.scene = &scene;
  context.tlas = scene.tlas.get();
  context.currentCamera = scene.cameras.empty() ? nullptr : scene.currentCameraParams();
  context.objects = &scene.objects;
  return scene.animation.evaluate(time, int32_t(flags), context);
}

bool sceneHasTimeDependentGraphs(Scene& scene) {
  return scene.shadingGraphManager && scene.shadingGraphManager->graphsTimeDependent();
}

namespace {

SceneHeapStamps currentHeapStamps(const Scene& scene) { return scene.currentDescriptorHeapStamps(); }

// The layout as it stands now: the structures and the texture slots may have
// grown since the heap was made.
SceneHeapLayout currentHeapLayout(Scene& scene) {
  return scene.descriptorHeapLayout(scene.currentTextureSlotCount());
}

// A scene whose heaps were never made (nothing loaded, or no device
// buffers yet) has nothing the frame could show them through.
bool hasHeaps(const Scene& scene) {
  return scene.devices.count > 0 && !scene.descriptorHeaps.perDevice.empty() &&
         scene.descriptorHeaps.perDevice[0].heap;
}

}  // namespace

void sceneRefillDescriptorHeapIfNeeded(Scene& scene) {
  scene.updateDescriptorHeapIfNeeded(currentHeapLayout(scene), currentHeapStamps(scene));
}
void sceneFillDescriptorHeap(Scene& scene) {
  if (hasHeaps(scene)) scene.fillDescriptorHeap(currentHeapStamps(scene));
}
void sceneRecreateDescriptorHeapAndShaderTables(Scene& scene) {
  if (!hasHeaps(scene)) return;
  // The hit-group records point into the new heap.
  if (scene.createAndFillDescriptorHeap(currentHeapLayout(scene), currentHeapStamps(scene)))
    scene.updateShaderBindingTable();
}

bool sceneGizmosIdle(const Scene& scene) {
  const SceneGizmos* g = scene.gizmos.get();
  return !g || (g->tool == 0 && !g->dragging && !g->placementPreview);
}
bool sceneGizmosDragging(const Scene& scene) { return scene.gizmos && scene.gizmos->dragging; }

}  // namespace zvdx
