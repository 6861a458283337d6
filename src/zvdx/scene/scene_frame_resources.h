#pragma once
// The per-device frame resources of the scene: the views of the 25 per-pixel
// outputs of both frame slots that lead the scene descriptor heap, the
// texture-bake target, and the sky-bake target with its inputs.
#include <cstdint>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"
#include "zvdx/device/committed_buffer.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

// Descriptors 0 to 42 of the scene heap: 25 views of the current slot, 17 of
// the other, then the texture-bake target.
inline constexpr int32_t kFrameSlotViewCount = 43;
inline constexpr int32_t kCurrentSlotViewCount = 25;

inline constexpr int32_t kSkyBakeParamBytes = 672;  // the sky model's block
inline constexpr int32_t kSkyBakeDataBytes = 768;   // "SkyBake Data CPU" / "GPU"
inline constexpr int32_t kSkyModelTableValues = 3493134;
inline constexpr uint32_t kSkyBakeGroupSize = 8;  // 8 x 8 pixels per group

struct SkyBakeResources {
  ID3D12ResourcePtr texture;     // the device's resource of the sky-bake texture (RGBA 32-bit float)
  CommittedBuffer skyModel;      // the sky-model table, stride 4
  ID3D12ResourcePtr dataGpu;     // "SkyBake Data GPU", constant buffer
  ID3D12ResourcePtr dataCpu;     // "SkyBake Data CPU", upload heap
  ID3D12DescriptorHeapPtr heap;  // one shader-visible descriptor: the texture's UAV
  bool readable = false;         // the texture rests in GENERIC_READ after a bake, else UNORDERED_ACCESS

  bool complete() const { return texture && skyModel.resource && dataGpu && dataCpu && heap; }
};

struct FrameResources {
  ID3D12ResourcePtr textureBakeTarget;
  SkyBakeResources skyBake;
};

// The core's outputs by frame slot and kind (one resource may serve both slots).
using FrameSlotOutputs = ID3D12ResourcePtr[2][kOutputKindCount];

// One view of the frame-slot table.
struct FrameSlotView {
  OutputBufferKind output;
  bool currentSlot;  // else the other slot
  bool unorderedAccess;
  enum Kind : uint8_t { kStructured, kTexture2D, kTypedFloat } kind;
  uint32_t stride;  // bytes, structured views only
};

// Views 0 to 41 in heap order; view 42 is the texture-bake target's UAV.
const FrameSlotView* frameSlotViews();

// Writes the 43 views for `frameSlot` at `handle`, moving it one increment
// per view. Buffer views show `elements` elements; absent resources give
// null views of the same kind, so the slots keep their meaning.
void writeFrameSlotViews(const ID3D12DevicePtr& device, const FrameSlotOutputs& outputs,
                         ID3D12Resource* textureBakeTarget, int32_t frameSlot, uint32_t elements,
                         D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment);

// The table the sky bake reads: the three axis counts (275, 205, 292), then
// each axis's angles in radians from -1 degree in steps of 0.5 degrees; the
// model's coefficients, which come with the sky subsystem, are zero here.
// kSkyModelTableValues values in all.
std::vector<uint32_t> skyModelTable();
// Its values up to the last that is not zero; the rest of the table is zeros.
const std::vector<uint32_t>& skyModelTableHead();

// The wind pass's per-frame state as updateWindAnimation advances it.
struct WindStep {
  float noiseOffsets[4];
  float time;
};
// Moves the four noise offsets against the wind (angle in radians) over
// `dt` seconds, wrapped into [0, 1), and advances the time.
WindStep advanceWind(const float offsets[4], float time, float windAngle, float dt);

}  // namespace zvdx
