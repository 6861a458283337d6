#pragma once
// The scene's shader binding table: one table per device, laid out as
// ray-generation records (18), callable records (one per callable), miss
// records (one per ray type) and hit-group records (ten per geometry), each
// 64 bytes. Written through an upload buffer, then copied into a default-heap
// buffer that the dispatches read.
#include <cstdint>
#include <vector>

#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/table.h"

namespace zvdx {

class Device;
class TLASWrapper;

// One device's identifiers, fetched from its state object. Each entry points
// at a 32-byte identifier the state object owns; null for none.
struct ShaderIdentifierBlock {
  static constexpr int kRayGen = 0;      // 18 ray-generation exports by index
  static constexpr int kCallables = 18;  // room for 256 callables
  static constexpr int kMaxCallables = 256;
  static constexpr int kMiss = 274;            // by ray type
  static constexpr int kTriangleGroups = 284;  // by ray type; ray types without one take ray type 0's
  static constexpr int kBoxGroups = 294;
  static constexpr int kHairGroups = 304;
  static constexpr int kCount = 314;
  static constexpr int kRayTypes = 10;
  static constexpr int kRayGenCount = 18;

  const void* ids[kCount] = {};
};

class ShaderBindingTable {
 public:
  static constexpr uint32_t identifierSize = 32;
  static constexpr uint32_t recordStride = 64;

  // Byte offsets and sizes of the four areas for C callables and B hit-group
  // records; the total keeps 4 bytes beyond the last record.
  struct Layout {
    uint64_t rayGenOffset = 0, rayGenSize = 0;
    uint64_t callableOffset = 0, callableSize = 0;
    uint64_t missOffset = 0, missSize = 0;
    uint64_t hitGroupOffset = 0, hitGroupSize = 0;
    uint64_t totalSize = 0;

    static Layout of(int32_t callableCount, uint64_t hitGroupRecords);
  };

  struct DeviceEntry {
    ShaderIdentifierBlock identifiers;
    ID3D12ResourcePtr upload;   // "Shader Binding Table CPU"
    ID3D12ResourcePtr gpu;      // "Shader Binding Table GPU"
    uint8_t* mapped = nullptr;  // while the table is written
  };

  // Grows (or shrinks) the per-device entries; new ones are empty.
  void setDeviceCount(int32_t n);

  // Hit-group records the structures need: per structure the largest base
  // index + 10 x geometries over its live records, summed.
  static uint64_t hitGroupRecordCount(const TLASWrapper* const* tlases, int32_t count);

  // (Re)creates the buffers when the size changes, writes every device's
  // records through its upload buffer and copies it to the GPU buffer on the
  // device's direct list. A device whose buffers are missing or whose upload
  // buffer does not map (reported) is left unwritten; false then.
  bool map(const ZUtils::Table<Device*, 100>& devices, TLASWrapper* const* tlases, int32_t tlasCount,
           int32_t callableCount);

  // {GPU address of record `recordIndex`, 64}; {0, 0} without a table.
  void getRecordRange(int32_t deviceIndex, D3D12_GPU_VIRTUAL_ADDRESS_RANGE& out, uint32_t recordIndex) const;
  // Ray-generation record `index` (0 to 17) of the device: {address, 64}.
  void getRaygenRecord(int32_t deviceIndex, D3D12_GPU_VIRTUAL_ADDRESS_RANGE& out, int32_t index) const {
    getRecordRange(deviceIndex, out, uint32_t(index));
  }
  // The table addresses of a dispatch on the device: ray generation record 0
  // and the miss, hit-group and callable areas with the record stride.
  void getDispatchAddresses(int32_t deviceIndex, D3D12_DISPATCH_RAYS_DESC& desc) const;

  std::vector<DeviceEntry> perDevice;
  Layout layout;
  uint64_t allocatedSize = 0;
};

}  // namespace zvdx
