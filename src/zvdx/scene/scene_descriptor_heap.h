#pragma once
// The scene's shader-visible CBV/SRV/UAV heap per device, "Scene and
// Geometry Descriptor Heap": 347 fixed slots in the order of the scene
// table, one slot per texture-manager slot, 3 per mesh-light geometry and 27
// per geometry. Recreated when the texture stamp moves, refilled when the
// shading graphs or materials change.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_types.h"
#include "utils/core/table.h"

struct ID3D12Resource;

namespace zvdx {

class Device;

// Where the sections of the heap start: the fixed slots (as many as the
// scene table has), then 1 per texture slot, 3 per mesh-light geometry and
// 27 per geometry.
struct SceneHeapLayout {
  int32_t textureSlots = 0;
  int32_t meshLightGeometries = 0;
  int32_t geometries = 0;

  int32_t textureStart() const;
  int32_t meshLightStart() const;
  int32_t geometryStart() const;
  int32_t size() const;
};

struct SceneHeapStamps {
  uint64_t texture = 0;       // texture manager's change counter
  uint64_t shadingGraph = 0;  // the shading-graph manager's buffer generation
  uint64_t material = 0;      // material manager's change counter
};

// One texture-manager slot as a device sees it: no resource when the texture
// is absent or not resident there.
struct SceneTextureSlot {
  ID3D12Resource* resource = nullptr;
  bool volume = false;  // 3D view; 2D over all mips otherwise
};

// What the fill shows in one fixed slot; a slot without a resource (and, for
// the acceleration-structure slot, without an address) gets the null view of
// its kind.
struct SceneSlotSource {
  ID3D12Resource* resource = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS address = 0;  // acceleration-structure views only
  uint32_t elements = 0;                  // buffer views
  uint32_t stride = 0;                    // structured views: the buffer's own; 0 for the slot's
};

inline constexpr int32_t kSceneFixedSlotCount = 347;

enum class SceneHeapUpdate { None, Refill, Recreate };

// A newer texture stamp needs a new heap (its size may change); a new
// shading graph or material only a refill of the fixed slots.
SceneHeapUpdate sceneHeapUpdateFor(const SceneHeapStamps& current, const SceneHeapStamps& last);

// Replaces `heap` with a new shader-visible heap of `size` descriptors on the
// device's node. A failure is reported, empties `heap` and returns false.
bool createSceneDescriptorHeap(ID3D12DescriptorHeapPtr& heap, const Device& device, int32_t size);

class SceneDescriptorHeap {
 public:
  struct DeviceHeaps {
    ID3D12DescriptorHeapPtr heap;
    ID3D12DescriptorHeapPtr samplerHeap;
    // What the fill shows, set by the owner: the device's "MultiMatte"
    // buffers (4 x pixelCount bytes each; only the first 16 get views).
    std::vector<ID3D12Resource*> multimatteBuffers;
    uint32_t pixelCount = 0;  // render width x render height
    // Resources of the fixed slots 43-329, by slot.
    SceneSlotSource sources[kSceneFixedSlotCount];
    // The cirrus texture is on this device: only then are the cloud slots
    // (110-116) written.
    bool cloudTexturesResident = false;
  };
  // Writes the 43 frame-slot views of a device from `handle` and advances
  // it; unset, slots 0-42 are left as they are.
  using FrameSlotViewWriter =
      std::function<void(int32_t device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, UINT increment)>;

  // Heaps and sampler heaps of every device, then the fill. False (and
  // `loadState` 1) when a heap could not be made; false too when the scene
  // was already broken.
  bool recreate(const ZUtils::Table<Device*, 100>& devices, const SceneHeapLayout& layout,
                const SceneHeapStamps& current, int32_t& loadState);
  // Rewrites the fixed slots from 43 on (slots 0-42 belong to the frame-slot
  // writer); nothing while `loadState` is not 0.
  void fill(const ZUtils::Table<Device*, 100>& devices, const SceneHeapStamps& current, int32_t loadState);
  // Nothing before the first heap exists or without devices.
  SceneHeapUpdate updateIfNeeded(const ZUtils::Table<Device*, 100>& devices, const SceneHeapLayout& layout,
                                 const SceneHeapStamps& current, int32_t& loadState);
  bool needsUpdate(const SceneHeapStamps& current) const;
  // Texture slot s at heap slot 347 + s of device `d`, for the slots that
  // have a resource; slots beyond the layout's texture count are ignored.
  void writeTextureViews(int32_t d, const Device& device, const SceneTextureSlot* slots, int32_t count);

  std::vector<DeviceHeaps> perDevice;
  SceneHeapLayout layout;
  SceneHeapStamps stamps;
  int32_t displacementDescriptorStart = 0;  // heap index of the eight displacement views
  int32_t hairDescriptorStart = 0;          // heap index of the hair-generation views
  bool cloudTexturesNamed = false;          // the first write of the cloud slots names their textures
  FrameSlotViewWriter frameSlotViews;
};

}  // namespace zvdx
