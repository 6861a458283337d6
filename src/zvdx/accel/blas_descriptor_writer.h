#pragma once
// The geometry-view writer the scene heap fill hands to the placement: each
// structure writes its own tables.
#include <cstdint>

#include "zvdx/accel/geometry_descriptor_placement.h"

namespace zvdx {

class BLASDescriptorWriter final : public GeometryDescriptorWriter {
 public:
  void writeMeshLightTables(BLASWrapper& blas, int device, D3D12_CPU_DESCRIPTOR_HANDLE start,
                            uint64_t blockStride, uint32_t increment) override;
  void writeDescriptorTables(BLASWrapper& blas, int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                             uint32_t increment) override;
};

}  // namespace zvdx
