#pragma once
// The sampler heap of a scene device: seven shader-visible samplers in the
// order of the scene's sampler table (s0, s1, s2, s3, s5, s4, s6).
#include "platform/d3d12/d3d12_descriptor_heap.h"

namespace zvdx {

class Device;
class Scene;

constexpr int kSceneSamplerCount = 7;

// Replaces `heap` with a new "Sampler Heap" on the device's node holding the
// seven samplers. A failed creation is reported, empties `heap` and returns
// false. Throws HrException(E_POINTER) without a device.
bool createSceneSamplerHeap(ID3D12DescriptorHeapPtr& heap, const Device& device);

// The sampler heap of every scene device, in device order.
void createSamplerHeaps(Scene& scene);

}  // namespace zvdx
