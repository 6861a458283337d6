#pragma once
// What the scene's per-frame GPU update asks of the material, light,
// procedural-object, animation and descriptor-heap code. The update itself
// (scene_frame_update.cpp) fixes the order and the flags; these calls do the
// work.
#include <cstdint>
#include <vector>

#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class BLASWrapper;
class Scene;

// The material manager is dirty or the shading-graph manager saw a change.
bool sceneMaterialsNeedUpload(Scene& scene, bool& materialManagerDirty);
// Uploads the shading graphs; fills the graphs used by light textures and the
// scene's changedDisplacementGraphs. False on failure.
bool sceneUploadShadingGraphs(Scene& scene, bool materialManagerDirty,
                              std::vector<int32_t>& lightTextureGraphs, bool& materialsNeedUpload);
// Uploads the materials; adds the keys of the materials that changed. False on failure.
bool sceneUploadMaterials(Scene& scene, ZUtils::HashSet<int32_t>& changedMaterials);
// Marks the instances of those materials dirty and re-evaluates the
// structures that use them; true when one had to be repacked.
bool sceneApplyMaterialChanges(Scene& scene, const ZUtils::HashSet<int32_t>& changedMaterials);
void sceneBakeLightTextures(Scene& scene);
void sceneRebuildLights(Scene& scene, bool timeChanged);
// Upload, displacement pass (which keeps in `blases` only the structures it
// displaced) and build of those; false when the build failed.
bool sceneDisplaceStructures(Scene& scene, ZUtils::Table<BLASWrapper*>& blases);
// Scatter (kind 2) and fur (kind 3) objects; fur appends the structures it needs.
void sceneUpdateProceduralObject(Scene& scene, MovableUID id, std::vector<BLASWrapper*>& buildList);
// Upload, subdivision and build of procedural structures; false when the build failed.
bool sceneBuildProceduralStructures(Scene& scene, const std::vector<BLASWrapper*>& blases);
// The procedural objects fed from the object's output slot, which regenerate
// when it moved.
void sceneConnectedProceduralTargets(Scene& scene, MovableUID id, std::vector<MovableUID>& out);
// Evaluates the animation tracks at `time` seconds with the evaluation flags
// (categories in the low byte, 0x100 frame interpolation); true when
// something changed.
bool sceneEvaluateAnimation(Scene& scene, double time, uint32_t flags);
// Shading graphs depending on time (recomputed when stale).
bool sceneHasTimeDependentGraphs(Scene& scene);

// Descriptor heap: refill when the counters changed; refill now; recreate
// and refill it with the shader binding tables.
void sceneRefillDescriptorHeapIfNeeded(Scene& scene);
void sceneFillDescriptorHeap(Scene& scene);
void sceneRecreateDescriptorHeapAndShaderTables(Scene& scene);

// Gizmo mode 0, drag kind neither 1 nor 2, hover off.
bool sceneGizmosIdle(const Scene& scene);
bool sceneGizmosDragging(const Scene& scene);

}  // namespace zvdx
