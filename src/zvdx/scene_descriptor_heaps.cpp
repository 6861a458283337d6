// The scene's side of its descriptor heaps: what the fill shows comes from
// the device records, and the heaps and stamps go back into them.
#include <algorithm>

#include "zvdx/scene.h"

namespace zvdx {

// Rebuilds the input of every heap operation below, which is why each of them calls it first. The
// lists hold bare pointers taken with get(), so deviceData must keep the buffers alive while the
// heaps use them.
void Scene::setDescriptorHeapSources() {
  descriptorHeaps.perDevice.resize(size_t(devices.count));
  const CameraParams* camera = cameras.empty() ? nullptr : currentCameraParams();
  // Negative sizes become 0 before the unsigned cast, so -1 x 600 gives 0 pixels and not a huge
  // count.
  const uint32_t pixels =
      camera ? uint32_t(std::max(camera->renderWidth, 0)) * uint32_t(std::max(camera->renderHeight, 0)) : 0;
  for (int32_t d = 0; d < devices.count; ++d) {
    SceneDescriptorHeap::DeviceHeaps& heaps = descriptorHeaps.perDevice[size_t(d)];
    // Cleared even when the device has no record yet, so no pointer from an earlier call stays in
    // the list.
    heaps.multimatteBuffers.clear();
    if (d < deviceData.count)
      for (const ID3D12ResourcePtr& buffer : deviceData[d].multimatteBuffers)
        heaps.multimatteBuffers.push_back(buffer.get());
    heaps.pixelCount = pixels;
  }
}

// Runs after every heap operation, whatever its result. A device without a heap entry gets null
// heaps, so its record can't keep an old one.
void Scene::publishDescriptorHeaps() {
  for (int32_t d = 0; d < deviceData.count; ++d) {
    const bool held = size_t(d) < descriptorHeaps.perDevice.size();
    deviceData[d].sceneDescriptorHeap = held ? descriptorHeaps.perDevice[size_t(d)].heap : nullptr;
    deviceData[d].samplerHeap = held ? descriptorHeaps.perDevice[size_t(d)].samplerHeap : nullptr;
  }
  textureStamp = descriptorHeaps.stamps.texture;
  shadingGraphStamp = descriptorHeaps.stamps.shadingGraph;
  materialStamp = descriptorHeaps.stamps.material;
}

bool Scene::createAndFillDescriptorHeap(const SceneHeapLayout& layout, const SceneHeapStamps& current) {
  setDescriptorHeapSources();
  const bool usable = descriptorHeaps.recreate(devices, layout, current, loadState);
  publishDescriptorHeaps();
  return usable;
}

void Scene::fillDescriptorHeap(const SceneHeapStamps& current) {
  setDescriptorHeapSources();
  descriptorHeaps.fill(devices, current, loadState);
  publishDescriptorHeaps();
}

SceneHeapUpdate Scene::updateDescriptorHeapIfNeeded(const SceneHeapLayout& layout,
                                                    const SceneHeapStamps& current) {
  // Only the first device's heap is tested; without it there is nothing to update, and creation is
  // left to createAndFillDescriptorHeap.
  if (devices.count == 0 || descriptorHeaps.perDevice.empty() || !descriptorHeaps.perDevice[0].heap)
    return SceneHeapUpdate::None;
  setDescriptorHeapSources();
  const SceneHeapUpdate what = descriptorHeaps.updateIfNeeded(devices, layout, current, loadState);
  publishDescriptorHeaps();
  return what;
}

bool Scene::descriptorHeapNeedsUpdate(const SceneHeapStamps& current) const {
  return descriptorHeaps.needsUpdate(current);
}

}  // namespace zvdx
