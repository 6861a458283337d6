#pragma once
// What the scene's probes share: whether a probe can run at all and the
// synchronous dispatch-copy-wait round trip on the primary device.
#include <cstdint>

#include "zvdx/scene/scene_descriptor_heap.h"

struct ID3D12Resource;

namespace zvdx {

class Scene;

// Loaded, with a top-level structure, a pipeline, a bound heap and the
// constant buffers on the primary device; otherwise probes answer "no hit".
bool probesUsable(const Scene& scene);
// Brings the descriptor heaps up to date when the managers' counters moved
// (after every device's earlier work), else waits for the primary device's
// earlier work. False when the scene can no longer probe (a heap could not
// be made again).
bool prepareProbe(Scene& scene);
// Dispatches `rayGenIndex` over width x height on device 0, copies the first
// `bytes` of `results` into `readback`, restores the frame's control data
// and waits for the device.
void runProbe(Scene& scene, int32_t width, int32_t height, int32_t rayGenIndex, ID3D12Resource* results,
              ID3D12Resource* readback, uint64_t bytes);

}  // namespace zvdx
