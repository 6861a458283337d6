/*
 * Forwards both descriptor-table requests to the structure itself, turning the byte stride between
 * blocks into a count of descriptors on the way.
 */
#include "zvdx/accel/blas_descriptor_writer.h"

namespace zvdx {

void BLASDescriptorWriter::writeMeshLightTables(BLASWrapper& blas, int device,
                                                D3D12_CPU_DESCRIPTOR_HANDLE start, uint64_t blockStride,
                                                uint32_t increment) {
  // A zero increment would divide by zero below; 640 bytes at 32 give 20.
  if (!increment) return;
  blas.writeMeshLightTables(device, start, increment, int32_t(blockStride / increment));
}

void BLASDescriptorWriter::writeDescriptorTables(BLASWrapper& blas, int device,
                                                 D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) {
  blas.writeDescriptorTables(device, handle, increment);
}

}  // namespace zvdx
