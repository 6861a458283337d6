/*
 * Owns a structure's geometries and their per-device GPU buffers, and answers questions about
 * them: counts, bounds, memory use and the views for wind deformation. The packing step fills the
 * category buffers and channel offsets; the view code here reads both, so it has to run after
 * packing. Clearing returns the object to an empty state while keeping its device slots, ready for
 * new geometries.
 */
#include "zvdx/accel/blas_wrapper.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/device/resource_views.h"

namespace zvdx {
namespace {

// 32-bit values of a channel and its first one, for typed buffer views.
uint32_t wordCount(const BLASGeometry::Channel& c) {
  // The product is taken in 64 bits before dividing: 100 elements of 12 bytes make 300 words.
  return uint32_t(uint64_t(c.elementCount) * c.elementSize / 4);
}
// Call only for a packed channel; an offset of -1 would turn into a huge index.
uint64_t firstWord(const BLASGeometry::Channel& c) { return uint64_t(c.offset) / 4; }

}  // namespace

BLASWrapper::BLASWrapper(ZUtils::CharString blasName) : name(std::move(blasName)) {}

BLASWrapper::~BLASWrapper() {
  displacement.reset();  // its views refer to the geometries
  // The build order holds plain owning pointers, so each geometry is deleted by hand before the
  // array is freed.
  for (BLASGeometry* g : buildOrder) delete g;
  buildOrder.freeMem();
  perDevice.freeMem();
}

DisplacementTessellation& BLASWrapper::ensureDisplacement() {
  // Made on first use and kept, so later calls return the same object.
  if (!displacement) displacement = std::make_unique<DisplacementTessellation>(*this);
  return *displacement;
}

BLASWrapper::MemoryStats BLASWrapper::getMemoryStats() const {
  MemoryStats stats;
  for (const BLASGeometry* g : buildOrder) {
    stats.vertices += g->vertexCount;
    stats.triangles += g->triangleCount;
  }
  stats.any = stats.vertices > 0 || stats.triangles > 0;
  return stats;
}

BLASWrapper::HairStats BLASWrapper::getHairStats() const {
  HairStats stats;
  for (const BLASGeometry* g : buildOrder) {
    stats.strands += g->strandCount;
    stats.segments += g->segmentCount;
  }
  stats.any = stats.strands > 0 || stats.segments > 0;
  return stats;
}

// Bit 1 of flags selects the geometry buffers and bit 4 the acceleration structure; the result is
// summed over the devices.
ResourceMemoryUsage BLASWrapper::getGPUMemoryUsage(int flags) const {
  ResourceMemoryUsage total{};
  std::vector<ID3D12Resource*> held;
  for (int32_t d = 0; d < perDevice.count; ++d) {
    const PerDevice& pd = perDevice[d];
    if (!pd.device) continue;
    // Slots and references often hold the same buffer: each counts once.
    held.clear();
    if (flags & 1) {
      for (int c = 0; c < kCategories; ++c) {
        held.push_back(pd.categoryBuffers[c]);
        held.push_back(pd.categoryRefs[c].resource());
      }
      held.push_back(pd.origVerticesAndTris);
      held.push_back(pd.origRef.resource());
      for (const BLASGeometry* g : buildOrder)
        for (int kind = 0; kind < BLASGeometry::kChannelKinds; ++kind) {
          if (d < g->deviceBuffers[kind].count) held.push_back(g->deviceBuffers[kind][d]);
          if (d < g->deviceRefs[kind].count) held.push_back(g->deviceRefs[kind][d].resource());
          if (d < g->uploadBuffers[kind].count) held.push_back(g->uploadBuffers[kind][d]);
          if (d < g->uploadRefs[kind].count) held.push_back(g->uploadRefs[kind][d].resource());
        }
    }
    if (flags & 4) held.push_back(pd.structure.resource());
    // Duplicates must be adjacent for unique to remove them, hence the sort. Null entries collapse
    // into one, which the loop skips.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    for (ID3D12Resource* resource : held) {
      if (!resource) continue;
      const ResourceMemoryUsage u = getResourceMemoryUsage(pd.device->device, resource);
      total.deviceAllocated += u.deviceAllocated;
      total.deviceData += u.deviceData;
      total.hostAllocated += u.hostAllocated;
      total.hostData += u.hostData;
    }
  }
  return total;
}

// Writes twelve views in a fixed order: the constant record, the writable vertices, triangles,
// undeformed vertices and eight UV sets. Only the first geometry is described.
void BLASWrapper::writeWindViews(int deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                 uint32_t increment) const {
  // A missing device throws here, whereas windCommandWrapper answers null.
  if (deviceIndex < 0 || deviceIndex >= perDevice.count || !perDevice[deviceIndex].device)
    throw ComError(E_POINTER);
  const PerDevice& pd = perDevice[deviceIndex];
  const ID3D12DevicePtr& d3d = pd.device->device;
  const BLASGeometry* g = buildOrder.count ? buildOrder[0] : nullptr;
  // A channel that is not packed (or a geometry that is missing) gets a
  // null view, so the table keeps its layout.
  auto packed = [&](int kind, ID3D12Resource* buffer) -> const BLASGeometry::Channel* {
    // A negative offset is how packing marks a channel that has no place in the buffer.
    if (!g || !buffer || g->channels[kind].offset < 0) return nullptr;
    return &g->channels[kind];
  };
  auto typedSrv = [&](int kind, ID3D12Resource* buffer, DXGI_FORMAT format) {
    const BLASGeometry::Channel* c = packed(kind, buffer);
    createTypedBufferSRV(d3d, handle, increment, c ? buffer : nullptr, c ? wordCount(*c) : 0, format,
                         c ? firstWord(*c) : 0);
  };

  ID3D12Resource* vertices = pd.categoryBuffers[kVerticesAndTriangles];
  ID3D12Resource* constData = pd.categoryBuffers[kConstData];
  const BLASGeometry::Channel* record = packed(BLASGeometry::kConstantRecord, constData);
  // Address 0 stands for a missing record. Otherwise the offset is already a multiple of 256 from
  // packing, as the view requires.
  createConstantBufferView(d3d, handle, increment,
                           record ? constData->GetGPUVirtualAddress() + uint64_t(record->offset) : 0,
                           BLASGeometry::kConstantWords * 4);
  const BLASGeometry::Channel* out = packed(BLASGeometry::kVertices, vertices);
  // This view covers the vertices in the packed buffer itself, so writes through it replace the
  // positions there.
  createTypedBufferUAV(d3d, handle, increment, out ? vertices : nullptr, out ? wordCount(*out) : 0,
                       DXGI_FORMAT_R32_FLOAT, out ? firstWord(*out) : 0);
  typedSrv(BLASGeometry::kTriangles, vertices, DXGI_FORMAT_R32_UINT);
  // The undeformed copy has the layout of category 0.
  typedSrv(BLASGeometry::kVertices, pd.origVerticesAndTris, DXGI_FORMAT_R32_FLOAT);
  for (int i = 0; i < 8; ++i)
    typedSrv(BLASGeometry::kFirstUVSet + i, pd.categoryBuffers[kUVSets], DXGI_FORMAT_R32_FLOAT);
}

// Without geometries the result is a default-constructed box.
BLASBox BLASWrapper::computeBounds() const {
  BLASBox box;
  for (const BLASGeometry* g : buildOrder) box.add(g->bounds);
  return box;
}

void BLASWrapper::clearGeometries() {
  for (BLASGeometry* g : buildOrder) delete g;
  buildOrder.setCount(0);
  // Replaced by a fresh map, since its pointers would otherwise refer to deleted geometries.
  geometries = ZUtils::HashMap<int32_t, BLASGeometry*>(10, 0.8f, 0.25f);
  nextGeometryIndex = 0;
  isGPUHair = 0;
  invalidateCaches();
  // The device entries themselves stay; only what was built or packed for them is released.
  for (PerDevice& pd : perDevice) {
    pd.built = false;
    pd.structure.reset();
    pd.origVerticesAndTris = nullptr;
    pd.origRef.reset();
    for (int c = 0; c < kCategories; ++c) {
      pd.categoryBuffers[c] = nullptr;
      pd.categoryRefs[c].reset();
      pd.categorySizes[c] = 0;
    }
  }
  // A new geometry may be allocated at a deleted one's address. A list left over from before could
  // then compare equal, and packing would skip the copy.
  for (auto& pairs : packedPairs) pairs.clear();
}

CommandWrapper* BLASWrapper::windCommandWrapper(int deviceIndex) const {
  if (deviceIndex < 0 || deviceIndex >= perDevice.count || !perDevice[deviceIndex].device) return nullptr;
  return perDevice[deviceIndex].device->directWrapper;
}

// Null until packing has made the buffer. It is the same buffer that writeWindViews exposes for
// writing.
ID3D12Resource* BLASWrapper::windOutputBuffer(int deviceIndex) const {
  if (deviceIndex < 0 || deviceIndex >= perDevice.count) return nullptr;
  return perDevice[deviceIndex].categoryBuffers[kVerticesAndTriangles];
}

}  // namespace zvdx
