// Light textures: every texture a rectangle, disc or mesh light carries is
// baked once per kind of use by ray generation 5 on every device into a
// square float texture, then gets its importance map and average.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/table.h"
#include "utils/core/timer.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/bake_counters.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

// Brings the baked textures of area lights in line with what the scene's lights currently ask for.
// A pass first gathers a wanted resolution per texture material and use, compares it with what is
// already baked, and returns if nothing differs. Outdated entries are then released, and missing
// ones are traced one after another with control data and a target slot borrowed from the frame,
// which are put back afterwards. Importance maps and averages come last because they read the
// finished textures.
constexpr char kBakeTimerName[] = "Baking light textures and creating importance maps for them";

// Logs the pass's duration when it took at least a millisecond, on every way out.
struct BakeTimer {
  ZUtils::Timer timer;
  ~BakeTimer() {
    const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
    if (ms >= 1) logInfo(&logHandler, "%s took %d milliseconds to execute.", kBakeTimerName, int(ms));
  }
};

// The offset is counted in 32-bit words, hence the factor 4. The request overlays part of an
// already filled record, so the defaults have to be written first.
void writeRequest(ControlData& record, const kernels::LightTextureBakeRequest& request) {
  std::memcpy(reinterpret_cast<std::byte*>(&record) + 4 * kernels::LightTextureBakeRequest::kFirstWord, &request,
              sizeof(request));
}

// The bake flag is set for every use; a plain rectangle is recognised by having neither the disc
// nor the mesh flag.
uint32_t flagsOf(int32_t use) {
  using R = kernels::LightTextureBakeRequest;
  if (use == kBakedDiscUse) return R::kFlagBake | R::kFlagDisc;
  if (use == kBakedMeshUse) return R::kFlagBake | R::kFlagMesh;
  return R::kFlagBake;
}

}  // namespace

// Blocks until the devices have finished each bake. With nothing to change it returns early and
// leaves lightsDirty as it was.
void Scene::bakeLightTextures() {
  // Requests restart at 0, so a use that no light wants any more differs from its baked resolution
  // and is released below.
  for (auto it = lightTextureMap.begin(); it != lightTextureMap.end(); ++it)
    for (BakedLightTexture& use : it.value().uses) use.requestedResolution = 0;

  // What the lights ask for.
  if (enableLights) {
    for (LightEx* light : lights) {
      if (!light || light->deleted || !LightEx::boolOf(light->enabled)) continue;
      const int32_t type = light->lightType();
      if (type != kLightRectangle && type != kLightMesh) continue;
      const bool disc = type == kLightRectangle && LightEx::boolOf(light->is_disc);
      const bool textured =
          LightEx::boolOf(light->use_texture) && light->textureMaterialId != kInvalidMaterialIndex;
      // A disc needs a bake even without a texture; untextured discs share one entry under
      // kUntexturedDiscKey.
      if (!disc && !textured) continue;
      const int32_t key = textured ? light->textureMaterialId : kUntexturedDiscKey;
      const int32_t use = disc ? kBakedDiscUse : type == kLightRectangle ? kBakedRectangleUse : kBakedMeshUse;
      BakedLightTexture& b = lightTextureMap.findOrInsert(key, BakedLightTextureUses{}).value().uses[use];
      // Lights sharing a material and a use share one texture at the largest size asked for: 256
      // and 512 give a single 512 bake.
      b.requestedResolution = std::max(b.requestedResolution, LightEx::intOf(light->tex_resolution));
    }
  }

  bool pending = false;
  for (auto it = lightTextureMap.begin(); it != lightTextureMap.end() && !pending; ++it)
    for (const BakedLightTexture& use : it.value().uses) pending |= use.requestedResolution != use.bakedResolution;
  if (!pending) return;

  BakeTimer timer;
  const int32_t deviceCount = std::min(devices.count, deviceData.count);

  // Uses asked for at another size, or not at all, let go of what they hold.
  for (auto it = lightTextureMap.begin(); it != lightTextureMap.end(); ++it)
    for (BakedLightTexture& use : it.value().uses)
      if (use.requestedResolution != use.bakedResolution) {
        use.texture.release();
        use.importanceMap.release();
        use.average = 0.0f;
        // A use whose bake does not succeed below keeps 0, so it counts as pending on the next
        // call while a light still asks for it.
        use.bakedResolution = 0;
      }

  refreshDescriptorHeapForManagers();
  const bool usable = textureManager && deviceCount > 0 && loadState == 0 && !descriptorHeaps.perDevice.empty() &&
                      descriptorHeaps.perDevice[0].heap;
  // One device without its wrapper or counters stops baking on all of them, since a texture has to
  // exist on every device.
  bool counters = usable;
  for (int32_t d = 0; d < deviceCount && counters; ++d)
    counters = devices[d]->directWrapper && ensureBakeCounters(*devices[d]);

  bool baked = false;
  if (counters) {
    ZUtils::Table<ID3D12ResourcePtr, 100> targets;
    for (auto it = lightTextureMap.begin(); it != lightTextureMap.end(); ++it) {
      for (int32_t u = 0; u < 3; ++u) {
        BakedLightTexture& use = it.value().uses[u];
        const int32_t r = use.requestedResolution;
        if (r == use.bakedResolution || r <= 0) continue;
        targets.setCount(0);
        use.texture = textureManager->createTexture(r, r, 4, 32, true, &targets, false, false);
        // The texture must come with one target per device, because the loops below index targets
        // by device.
        if (use.texture.empty() || targets.count != deviceCount) {
          // Left unbaked: the records treat the light as untextured.
          use.texture.release();
          continue;
        }
        use.bakedResolution = r;
        baked = true;
        for (int32_t d = 0; d < targets.count; ++d) targets[d]->SetName(u"Light Texture Bake");

        ControlData control;
        getDefaultControlData(control);
        control.shadingGraphCount = shadingGraphManager ? shadingGraphManager->graphCount() : 0;
        kernels::LightTextureBakeRequest request{};
        request.brdfID = it.key();
        request.flags = flagsOf(u);
        request.outResX = request.outResY = r;
        request.uMin = 0.0f;
        request.uMax = 1.0f;
        request.vMin = 0.0f;
        request.vMax = 1.0f;
        request.firstNodeOffs = -1;
        request.outSlot = 0;
        request.textureCount = currentTextureSlotCount();
        writeRequest(control, request);
        uploadControlData(control, false);

        // The targets are set before the heap is filled, so that the dispatch writes to this use's
        // texture.
        for (int32_t d = 0; d < deviceCount; ++d) deviceData[d].frameResources.textureBakeTarget = targets[d];
        fillDescriptorHeap(descriptorHeaps.stamps);
        RayDispatchParams params;
        params.width = r;
        params.height = r;
        // Each device traces all r rows, as each holds its own copy of the texture.
        const std::vector<int32_t> work(size_t(deviceCount), r);
        for (int32_t d = 0; d < deviceCount; ++d) params.devices.append(d);
        dispatchRays(params, kRayGenBakeTexture, false, work.data());
        for (int32_t d = 0; d < deviceCount; ++d) {
          CommandWrapper& direct = *devices[d]->directWrapper;
          direct.transition(targets[d].get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                            D3D12_RESOURCE_STATE_GENERIC_READ);
          direct.execute();
          // The next use overwrites the same control data and target slot, so this one has to be
          // finished first.
          direct.waitForIdle();
        }
      }
    }
  }

  // The frame's control data and bake targets come back.
  if (usable) {
    for (int32_t d = 0; d < deviceCount; ++d) deviceData[d].frameResources.textureBakeTarget.reset();
    restoreControlData(false);
    fillDescriptorHeap(descriptorHeaps.stamps);
  }

  if (baked) {
    textureManager->version.fetch_add(1);
    // The heap must know the new textures before importance maps are built from their indices.
    refreshDescriptorHeapForManagers();
    for (auto it = lightTextureMap.begin(); it != lightTextureMap.end(); ++it)
      for (int32_t u = 0; u < 3; ++u) {
        BakedLightTexture& use = it.value().uses[u];
        if (use.texture.empty() || !use.importanceMap.empty() || use.bakedResolution <= 0) continue;
        const int32_t r = use.bakedResolution;
        float total = 0.0f;
        createImportanceMap(use.importanceMap, use.texture.index, r, r, 1, &total);
        // The mean over all texels: at r = 512 the total is divided by 262144.
        use.average = total / (float(r) * float(r));
        // A mesh light samples its triangles, not the texture: only the average stays.
        if (u == kBakedMeshUse) use.importanceMap.release();
      }
    textureManager->version.fetch_add(1);
  }
  // Also reached when textures were only released, as the light records must stop referring to
  // them.
  lightsDirty = true;
}

}  // namespace zvdx
