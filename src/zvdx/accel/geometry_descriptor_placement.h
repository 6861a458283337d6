#pragma once
// Where shaders find the data of the geometry they hit: the global indices
// of mesh-light geometries and their descriptors in the scene heap, each
// structure's descriptor tables, and the hit-group records (ten ray types
// per geometry) of the shader binding table.
#include <cstdint>

#include "platform/d3d12/d3d12_types.h"
#include "utils/core/hash_map.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"

struct ID3D12DescriptorHeap;

namespace zvdx {

// What a structure writes into the scene heap on one device.
class GeometryDescriptorWriter {
 public:
  virtual ~GeometryDescriptorWriter() = default;
  // Descriptor k of geometry i goes to start + k * blockStride + i * increment.
  virtual void writeMeshLightTables(BLASWrapper& blas, int device, D3D12_CPU_DESCRIPTOR_HANDLE start,
                                    uint64_t blockStride, uint32_t increment) = 0;
  // One table per geometry from `handle`, which is advanced past them.
  virtual void writeDescriptorTables(BLASWrapper& blas, int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                     uint32_t increment) = 0;
};

// The hit-group region of one device's CPU copy of the shader binding table.
struct HitGroupTableView {
  static constexpr int kSets = 3;  // triangles, no structure on the device, hair
  uint8_t* cpuCopy = nullptr;
  const uint8_t* identifiers[kSets][TLASWrapper::kHitGroupsPerGeometry] = {};
  uint32_t identifierSize = 32;
  uint32_t recordStride = 64;
  uint64_t hitGroupOffset = 0;
};

// A view over the top-level wrapper's geometry-offset map: placements made
// for the same wrapper share its offsets.
class GeometryDescriptorPlacement {
 public:
  static constexpr int kIdentifierSetTriangles = 0;
  static constexpr int kIdentifierSetNotBuilt = 1;
  static constexpr int kIdentifierSetHair = 2;

  explicit GeometryDescriptorPlacement(TLASWrapper& tlas);

  // Marks the structure as a mesh light with a global geometry index.
  void registerGeometryOffsets(BLASWrapper* blas);
  // Recomputes the offsets when the TLAS says they are stale.
  void updateGeometryOffsets();
  // Mesh-light geometries over all registered structures.
  int32_t getTotalGeometryCount() const;
  // Global index of the structure's first mesh-light geometry; -1 when not
  // registered or not yet computed.
  int32_t geometryOffset(const BLASWrapper* blas) const;
  bool isMeshLight(const BLASWrapper* blas) const;
  // Drops a structure about to be deleted.
  void forgetBLAS(const BLASWrapper* blas);
  // Drops every structure (the scene is cleared).
  void forgetAll();

  // Mesh-light blocks, then every structure's descriptor tables, from
  // `firstDescriptor` of `heap` on device `device`.
  void writeGeometryDescriptors(int device, ID3D12DescriptorHeap* heap, int32_t firstDescriptor,
                                GeometryDescriptorWriter& writer);
  // The ten records of each geometry of `record`; false (nothing written)
  // when the view cannot hold them or the record has no descriptors on
  // the device yet. A structure left out of the last build writes nothing.
  bool writeHitGroupRecords(int device, const HitGroupTableView& table, uint64_t descriptorTableStride,
                            const TLASWrapper::BLASRecord& record) const;

 private:
  using Entry = TLASWrapper::GeometryOffset;
  static constexpr uint32_t kExpected = 10;
  static constexpr float kMaxLoad = 0.8f, kMinLoad = 0.25f;

  TLASWrapper& m_tlas;
};

}  // namespace zvdx
