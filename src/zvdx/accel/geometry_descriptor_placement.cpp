/*
 * Gives mesh-light geometries consecutive global indices and lays out the scene heap and hit-group
 * records from them. Registering or forgetting a structure marks the TLAS's offset map dirty, and
 * the next update renumbers it. Writing the descriptors refreshes the offsets first, then stores
 * in each BLAS record the handle where its tables begin. Hit-group records embed that handle, so
 * the descriptors must be written for a device before its records.
 */
#include "zvdx/accel/geometry_descriptor_placement.h"

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/device.h"

namespace zvdx {

GeometryDescriptorPlacement::GeometryDescriptorPlacement(TLASWrapper& tlas) : m_tlas(tlas) {}

// An entry that already exists keeps its old offset until the next update; registering twice does
// not add a second one.
void GeometryDescriptorPlacement::registerGeometryOffsets(BLASWrapper* blas) {
  if (!blas) return;
  auto it = m_tlas.geometryOffsets.findOrInsert(blas, Entry{});
  it.value().meshLight = true;
  m_tlas.geometryOffsetsDirty = true;
}

void GeometryDescriptorPlacement::updateGeometryOffsets() {
  if (!m_tlas.geometryOffsetsDirty) return;
  m_tlas.geometryOffsetsDirty = false;
  struct Kept {
    const BLASWrapper* blas;
    bool meshLight;
  };
  // The survivors are copied out first because the map is replaced before it is refilled.
  std::vector<Kept> order;
  order.reserve(m_tlas.geometryOffsets.count());
  // Structures the registry no longer holds may be deleted: their geometry
  // counts cannot be read.
  for (auto it = m_tlas.geometryOffsets.begin(); it != m_tlas.geometryOffsets.end(); ++it)
    if (m_tlas.getBLASRecord(it.key())) order.push_back({it.key(), it.value().meshLight});
  m_tlas.geometryOffsets = TLASWrapper::GeometryOffsetMap(kExpected, kMaxLoad, kMinLoad);
  int32_t running = 0;
  // A running sum over the mesh lights: structures with 3, 2 and 4 geometries get offsets 0, 3 and
  // 5. An entry that is not a mesh light takes up no indices.
  for (const Kept& k : order) {
    m_tlas.geometryOffsets.findOrInsert(k.blas, Entry{running, k.meshLight});
    if (k.meshLight) running += k.blas->buildOrder.count;
  }
}

// The registry is asked before the key is dereferenced, since a key may outlive its structure.
int32_t GeometryDescriptorPlacement::getTotalGeometryCount() const {
  int32_t total = 0;
  for (auto it = m_tlas.geometryOffsets.begin(); it != m_tlas.geometryOffsets.end(); ++it)
    if (it.value().meshLight && m_tlas.getBLASRecord(it.key())) total += it.key()->buildOrder.count;
  return total;
}

int32_t GeometryDescriptorPlacement::geometryOffset(const BLASWrapper* blas) const {
  auto it = m_tlas.geometryOffsets.find(blas);
  return it == m_tlas.geometryOffsets.end() ? -1 : it.value().offset;
}

bool GeometryDescriptorPlacement::isMeshLight(const BLASWrapper* blas) const {
  auto it = m_tlas.geometryOffsets.find(blas);
  return it != m_tlas.geometryOffsets.end() && it.value().meshLight;
}

// The other structures keep their offsets, with a gap where this one was, until the next update
// closes it.
void GeometryDescriptorPlacement::forgetBLAS(const BLASWrapper* blas) {
  if (m_tlas.geometryOffsets.erase(blas)) m_tlas.geometryOffsetsDirty = true;
}

// An empty map has no offsets to renumber, so the dirty flag is left alone.
void GeometryDescriptorPlacement::forgetAll() {
  m_tlas.geometryOffsets = TLASWrapper::GeometryOffsetMap(kExpected, kMaxLoad, kMinLoad);
}

void GeometryDescriptorPlacement::writeGeometryDescriptors(int device, ID3D12DescriptorHeap* heap,
                                                           int32_t firstDescriptor,
                                                           GeometryDescriptorWriter& writer) {
  if (!heap || device < 0 || device >= m_tlas.devices.count || !m_tlas.devices[device]) return;
  // Offsets of -1 would land the blocks before the first descriptor.
  updateGeometryOffsets();
  const uint32_t inc = m_tlas.devices[device]->device->GetDescriptorHandleIncrementSize(
      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  const uint64_t cpu0 = heap->GetCPUDescriptorHandleForHeapStart().ptr + uint64_t(firstDescriptor) * inc;
  const uint64_t gpu0 = heap->GetGPUDescriptorHandleForHeapStart().ptr + uint64_t(firstDescriptor) * inc;

  const int32_t total = getTotalGeometryCount();
  // One block holds one descriptor per mesh-light geometry. With 9 geometries and offset 3,
  // descriptor 2 of the structure's geometry 1 lands in slot 2 * 9 + 3 + 1 = 22.
  const uint64_t blockStride = uint64_t(total) * inc;
  for (auto it = m_tlas.geometryOffsets.begin(); it != m_tlas.geometryOffsets.end(); ++it) {
    if (!it.value().meshLight || it.value().offset < 0) continue;
    const TLASWrapper::BLASRecord* record = m_tlas.getBLASRecord(it.key());
    if (!record) continue;
    writer.writeMeshLightTables(*record->blas, device, {SIZE_T(cpu0 + uint64_t(it.value().offset) * inc)},
                                blockStride, inc);
  }

  // The tables start behind three mesh-light blocks, at slot 27 for 9 geometries.
  D3D12_CPU_DESCRIPTOR_HANDLE p{SIZE_T(cpu0 + 3 * blockStride)};
  const ZUtils::HashMap<int32_t, TLASWrapper::BLASRecord*>& registry = m_tlas.blasRegistry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    TLASWrapper::BLASRecord* record = it.value();
    if (record->descriptorHandles.count < m_tlas.devices.count)
      record->descriptorHandles.setCount(m_tlas.devices.count);
    // Must come before the writer call, which advances p past this structure's tables. The GPU
    // address is the same byte distance from its own heap start.
    record->descriptorHandles[device] = {gpu0 + (uint64_t(p.ptr) - cpu0), uint64_t(p.ptr)};
    if (record->blas) writer.writeDescriptorTables(*record->blas, device, p, inc);
  }
}

bool GeometryDescriptorPlacement::writeHitGroupRecords(int device, const HitGroupTableView& table,
                                                       uint64_t descriptorTableStride,
                                                       const TLASWrapper::BLASRecord& record) const {
  const BLASWrapper* blas = record.blas;
  if (!blas || !table.cpuCopy || device < 0) return false;
  // The handle follows the identifier inside one record.
  if (uint64_t(table.identifierSize) + sizeof(uint64_t) > table.recordStride) return false;
  if (record.descriptorHandles.count <= device) return false;
  // Outside the last build the hit-group base is stale and may be another
  // structure's: writing there would replace that structure's records.
  if (record.firstDescIndex < 0) return true;

  // A structure not built on this device takes its own identifier set even when it holds hair.
  int set = kIdentifierSetTriangles;
  if (blas->perDevice.count <= device || !blas->perDevice[device].built)
    set = kIdentifierSetNotBuilt;
  else if (blas->buildOrder.count > 0 && blas->buildOrder[0]->hairSegmentBoxes > 0)
    set = kIdentifierSetHair;
  const uint8_t* const* ids = table.identifiers[set];
  // All identifiers are checked before the first copy, so a failure leaves the table untouched.
  for (uint32_t j = 0; j < TLASWrapper::kHitGroupsPerGeometry; ++j)
    if (!ids[j]) return false;

  // The base counts records while the region's offset is in bytes: base 20 with stride 64 and
  // offset 128 starts at byte 1408.
  uint8_t* dst = table.cpuCopy + uint64_t(record.hitGroupBase) * table.recordStride + table.hitGroupOffset;
  uint64_t h = record.descriptorHandles[device].gpu;
  // A geometry's records all carry the same table handle, which moves on by one table per
  // geometry. The stride must therefore match the spacing the descriptor writer used.
  for (int32_t g = 0; g < blas->buildOrder.count; ++g) {
    for (uint32_t j = 0; j < TLASWrapper::kHitGroupsPerGeometry; ++j) {
      std::memcpy(dst, ids[j], table.identifierSize);
      // With the default sizes the handle fills bytes 32 to 39 of a 64-byte record; the bytes
      // after it are not written.
      std::memcpy(dst + table.identifierSize, &h, sizeof h);
      dst += table.recordStride;
    }
    h += descriptorTableStride;
  }
  return true;
}

}  // namespace zvdx
