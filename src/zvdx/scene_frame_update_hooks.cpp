// The per-frame update's calls into the code that owns each step. STAND-INS
// answer "nothing to do" until that code exists.
#include "zvdx/scene_frame_update_hooks.h"

#include "zvdx/scene.h"
#include "zvdx/scene_gizmos.h"

namespace zvdx {

// STAND-INS until the material and shading-graph upload exists.
bool sceneMaterialsNeedUpload(Scene&, bool& materialManagerDirty) {
  materialManagerDirty = false;
  return false;
}
bool sceneUploadShadingGraphs(Scene&, bool, std::vector<int32_t>& lightTextureGraphs,
                              bool& materialsNeedUpload) {
  lightTextureGraphs.clear();
  materialsNeedUpload = false;
  return true;
}
bool sceneUploadMaterials(Scene&, ZUtils::HashSet<MovableUID>&) { return true; }
bool sceneApplyMaterialChanges(Scene&, const ZUtils::HashSet<MovableUID>&) { return false; }

// STAND-INS until the light code exists.
void sceneBakeLightTextures(Scene&) {}
void sceneRebuildLights(Scene&, bool) {}
void sceneUpdateShadowRayBudget(Scene&) {}

// STAND-INS until displacement and procedural objects exist.
bool sceneDisplaceStructures(Scene&, const std::vector<BLASWrapper*>&) { return true; }
void sceneUpdateProceduralObject(Scene&, MovableUID, std::vector<BLASWrapper*>&) {}
bool sceneBuildProceduralStructures(Scene&, const std::vector<BLASWrapper*>&) { return true; }
void sceneConnectedProceduralTargets(Scene&, MovableUID, std::vector<MovableUID>&) {}

// STAND-INS until animation tracks sample values.
bool sceneEvaluateAnimation(Scene&, double, uint32_t) { return false; }
bool sceneHasTimeDependentGraphs(Scene&) { return false; }

// STAND-INS until the descriptor heap contents and the shader binding table exist.
void sceneRefillDescriptorHeapIfNeeded(Scene&) {}
void sceneFillDescriptorHeap(Scene&) {}
void sceneRecreateDescriptorHeapAndShaderTables(Scene&) {}

// STAND-INS until the gizmos carry their mode, drag kind and hover switch.
bool sceneGizmosIdle(const Scene&) { return true; }
bool sceneGizmosDragging(const Scene&) { return false; }

}  // namespace zvdx
