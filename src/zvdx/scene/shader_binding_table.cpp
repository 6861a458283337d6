/*
 * Builds the shader tables that ray dispatches read and hands out their addresses. map() derives
 * the layout from the callables and the placed geometry records, creates the buffers where needed,
 * writes the records into each device's upload buffer and records a copy into its GPU buffer. The
 * address getters use the same layout, so they are meaningful only after a map(). The identifiers
 * in each device entry must be filled in before map(), which only copies what they point at.
 */
#include "zvdx/scene/shader_binding_table.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {

namespace {

constexpr uint32_t kRayGenRecords = ShaderIdentifierBlock::kRayGenCount;
constexpr uint32_t kMissRecords = ShaderIdentifierBlock::kRayTypes;
constexpr uint32_t kHitGroupsPerGeometry = TLASWrapper::kHitGroupsPerGeometry;

// Fills only the first 32 bytes of a 64-byte record. In DXR an all-zero identifier is a null
// shader, so a miss, hit-group or callable record without one runs nothing.
void copyIdentifier(uint8_t* record, const void* identifier) {
  if (identifier)
    std::memcpy(record, identifier, ShaderBindingTable::identifierSize);
  else
    std::memset(record, 0, ShaderBindingTable::identifierSize);
}

// A live record the last build of its top-level structure gave a hit-group
// base. The base of any other is stale: its records would overwrite those of
// the structure that owns that base now.
bool placed(const TLASWrapper::BLASRecord* record) {
  return record && record->blas && record->firstDescIndex >= 0;
}

// D3D12 requires the UNKNOWN page property and pool for the standard heap types. The same mask for
// creation and visibility keeps the buffer on the device's own node.
D3D12_HEAP_PROPERTIES heapOn(const Device& device, D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
}

}  // namespace

// With 2 callables and 20 hit-group records, ray generation takes bytes 0 to 1151, callables start
// at 1152, miss records at 1280 and hit groups at 1920, for a total of 3204. The area starts are
// multiples of 64, as D3D12 requires of shader tables.
ShaderBindingTable::Layout ShaderBindingTable::Layout::of(int32_t callableCount, uint64_t hitGroupRecords) {
  Layout l;
  l.rayGenOffset = 0;
  l.rayGenSize = uint64_t(kRayGenRecords) * recordStride;
  l.callableOffset = l.rayGenSize;
  l.callableSize = uint64_t(std::max(callableCount, 0)) * recordStride;
  l.missOffset = l.callableOffset + l.callableSize;
  l.missSize = uint64_t(kMissRecords) * recordStride;
  l.hitGroupOffset = l.missOffset + l.missSize;
  l.hitGroupSize = hitGroupRecords * recordStride;
  l.totalSize = l.hitGroupOffset + l.hitGroupSize + 4;
  return l;
}

// Entries that remain keep their identifiers and buffers; a negative count is treated as zero.
void ShaderBindingTable::setDeviceCount(int32_t n) { perDevice.resize(size_t(std::max(n, 0))); }

uint64_t ShaderBindingTable::hitGroupRecordCount(const TLASWrapper* const* tlases, int32_t count) {
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!tlases[i]) continue;
    uint64_t largest = 0;
    const auto& registry = tlases[i]->blasRegistry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      const TLASWrapper::BLASRecord* record = it.value();
      if (!placed(record)) continue;
      // The base already places a structure's records within its area, so the furthest end counts
      // and not the sum. A base of 30 with 2 geometries ends at 50.
      const uint64_t end = uint64_t(record->hitGroupBase) +
                           uint64_t(kHitGroupsPerGeometry) * uint64_t(record->blas->buildOrder.count);
      largest = std::max(largest, end);
    }
    total += largest;
  }
  return total;
}

bool ShaderBindingTable::map(const ZUtils::Table<Device*, 100>& devices, TLASWrapper* const* tlases,
                             int32_t tlasCount, int32_t callableCount) {
  // Only ever grows here, so entries of devices beyond the current list are kept.
  if (perDevice.size() < size_t(devices.count)) setDeviceCount(devices.count);
  // The clamp matters for the callable loop below: identifier 256 of that group would already be
  // the first miss entry.
  layout = Layout::of(std::min(callableCount, ShaderIdentifierBlock::kMaxCallables),
                      hitGroupRecordCount(tlases, tlasCount));
  const uint64_t size = layout.totalSize;

  bool complete = true;
  for (int32_t j = 0; j < devices.count; ++j) {
    DeviceEntry& entry = perDevice[size_t(j)];
    // A device keeps its buffers only if the size is unchanged and both exist, so a newly added
    // device gets its own even at the same size.
    if (size == allocatedSize && entry.upload && entry.gpu) continue;
    Device& device = *devices[j];
    entry.upload = createBuffer(device, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                                heapOn(device, D3D12_HEAP_TYPE_UPLOAD));
    entry.gpu = createBuffer(device, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                             heapOn(device, D3D12_HEAP_TYPE_DEFAULT));
    if (entry.upload) entry.upload->SetName(u"Shader Binding Table CPU");
    if (entry.gpu) entry.gpu->SetName(u"Shader Binding Table GPU");
  }
  // One size stands for all devices. If a buffer is missing, the reset to 0 below makes the next
  // map recreate the buffers of each device, since a layout is never smaller than 1796 bytes.
  allocatedSize = size;

  // Taken from the layout and not from the parameter, so that it carries the clamp: 300 callables
  // give 256.
  const uint32_t callables = uint32_t(layout.callableSize / recordStride);
  for (int32_t j = 0; j < devices.count; ++j) {
    DeviceEntry& entry = perDevice[size_t(j)];
    if (!entry.upload || !entry.gpu) {
      // The creation was reported; retry the buffers on the next map.
      allocatedSize = 0;
      complete = false;
      continue;
    }
    void* mapped = nullptr;
    // An empty read range tells D3D12 that the CPU will not read the buffer.
    const D3D12_RANGE nothingRead{0, 0};
    const HRESULT hr = entry.upload->Map(0, &nothingRead, &mapped);
    if (FAILED(hr) || !mapped) {
      // Nothing is written through a failed map, and the GPU copy keeps its
      // previous contents rather than receiving an unwritten upload buffer.
      reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, "zvdx::ShaderBindingTable::map", __LINE__);
      complete = false;
      continue;
    }
    entry.mapped = static_cast<uint8_t*>(mapped);
    uint8_t* const base = entry.mapped;
    const ShaderIdentifierBlock& ids = entry.identifiers;
    // Records of structures gone since the last map must not keep their
    // identifiers, nor the bytes behind each identifier stale addresses.
    std::memset(base, 0, size_t(size));
    for (uint32_t r = 0; r < kRayGenRecords; ++r)
      copyIdentifier(base + layout.rayGenOffset + uint64_t(r) * recordStride,
                     ids.ids[ShaderIdentifierBlock::kRayGen + r]);
    for (uint32_t k = 0; k < callables; ++k)
      copyIdentifier(base + layout.callableOffset + uint64_t(k) * recordStride,
                     ids.ids[ShaderIdentifierBlock::kCallables + k]);
    for (uint32_t t = 0; t < kMissRecords; ++t)
      copyIdentifier(base + layout.missOffset + uint64_t(t) * recordStride,
                     ids.ids[ShaderIdentifierBlock::kMiss + t]);

    if (layout.hitGroupSize > 0) {
      HitGroupTableView view;
      view.cpuCopy = base;
      view.identifierSize = identifierSize;
      view.recordStride = recordStride;
      view.hitGroupOffset = layout.hitGroupOffset;
      for (uint32_t t = 0; t < kHitGroupsPerGeometry; ++t) {
        view.identifiers[GeometryDescriptorPlacement::kIdentifierSetTriangles][t] =
            static_cast<const uint8_t*>(ids.ids[ShaderIdentifierBlock::kTriangleGroups + t]);
        view.identifiers[GeometryDescriptorPlacement::kIdentifierSetNotBuilt][t] =
            static_cast<const uint8_t*>(ids.ids[ShaderIdentifierBlock::kBoxGroups + t]);
        view.identifiers[GeometryDescriptorPlacement::kIdentifierSetHair][t] =
            static_cast<const uint8_t*>(ids.ids[ShaderIdentifierBlock::kHairGroups + t]);
      }
      // Each geometry's local argument is the start of its descriptor table
      // in the scene heap; the tables follow one another.
      const uint32_t increment =
          devices[j]->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
      // In bytes, and computed per device because the descriptor increment may differ between
      // devices. 8 descriptors of 32 bytes would give 256 per geometry.
      const uint64_t tableStride =
          uint64_t(geometryDescriptorsPerGeometry.load(std::memory_order_relaxed)) * increment;
      uint64_t areaBase = 0;  // in records: each structure's bases are its own
      for (int32_t i = 0; i < tlasCount; ++i) {
        if (!tlases[i]) continue;
        const GeometryDescriptorPlacement placement(*tlases[i]);
        // A copy, so that the shift for one structure does not carry over to the next.
        HitGroupTableView shifted = view;
        shifted.hitGroupOffset = layout.hitGroupOffset + areaBase * recordStride;
        const auto& registry = tlases[i]->blasRegistry();
        for (auto it = registry.begin(); it != registry.end(); ++it) {
          const TLASWrapper::BLASRecord* record = it.value();
          if (placed(record)) placement.writeHitGroupRecords(j, shifted, tableStride, *record);
        }
        // Uses the same count as the sizing in Layout::of, which keeps the areas within the
        // buffer. If the first structure needs 50 records, the second starts 3200 bytes into the
        // hit-group area.
        areaBase += hitGroupRecordCount(&tlases[i], 1);
      }
    }
    // The whole buffer counts as written because it was cleared first.
    const D3D12_RANGE written{0, SIZE_T(size)};
    entry.upload->Unmap(0, &written);
    entry.mapped = nullptr;
    if (CommandWrapper* direct = devices[j]->directWrapper)
      direct->copyResource(entry.gpu.get(), entry.upload.get());
    else
      complete = false;  // nothing to copy with: the GPU table stays as it was
  }
  return complete;
}

void ShaderBindingTable::getRecordRange(int32_t deviceIndex, D3D12_GPU_VIRTUAL_ADDRESS_RANGE& out,
                                        uint32_t recordIndex) const {
  out = {0, 0};
  // `out` is already zero here, so a bad device index or a missing buffer yields {0, 0}. The
  // record index is not checked against the layout.
  if (deviceIndex < 0 || size_t(deviceIndex) >= perDevice.size() || !perDevice[size_t(deviceIndex)].gpu)
    return;
  // The index counts from the start of the table across all areas: 0 to 17 are ray generation, and
  // 18 is the first callable or, without callables, the first miss record.
  out.StartAddress =
      perDevice[size_t(deviceIndex)].gpu->GetGPUVirtualAddress() + uint64_t(recordIndex) * recordStride;
  out.SizeInBytes = recordStride;
}

// Fills only the four table fields; the dispatch dimensions are left to the caller.
void ShaderBindingTable::getDispatchAddresses(int32_t deviceIndex, D3D12_DISPATCH_RAYS_DESC& desc) const {
  D3D12_GPU_VIRTUAL_ADDRESS_RANGE rayGen;
  getRecordRange(deviceIndex, rayGen, 0);
  desc.RayGenerationShaderRecord = rayGen;
  const D3D12_GPU_VIRTUAL_ADDRESS start = rayGen.StartAddress;
  // Without a GPU buffer the start address is 0, and addresses, sizes and stride all become 0, so
  // that no bare offset passes for an address.
  const uint64_t stride = start ? recordStride : 0;
  const auto area = [&](uint64_t offset, uint64_t bytes) {
    return D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE{start ? start + offset : 0, start ? bytes : 0, stride};
  };
  desc.MissShaderTable = area(layout.missOffset, layout.missSize);
  desc.HitGroupTable = area(layout.hitGroupOffset, layout.hitGroupSize);
  desc.CallableShaderTable = area(layout.callableOffset, layout.callableSize);
}

}  // namespace zvdx
