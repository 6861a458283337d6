/*
 * Uploads a mesh's vertex and index tables through the pass context and describes the resulting
 * buffers in the views that draws bind.
 */
#include "zvdx/device/raster_mesh.h"

#include "zvdx/device/gpu_allocation.h"
#include "zvdx/device/raster_pass_context.h"

namespace zvdx {

namespace {
D3D12_GPU_VIRTUAL_ADDRESS addressOf(const GpuBuffer& buffer) {
  ID3D12Resource* r = buffer.allocation.resource();
  return r ? r->GetGPUVirtualAddress() : 0;
}
}  // namespace

void RasterMesh::createBuffers(RasterPassContext* context) {
  context->createMeshBuffer(vertexBuffer, vertices.items, vertices.count, int(kVertexStride));
  context->createMeshBuffer(indexBuffer, indices.items, indices.count, int(kIndexStride));
  // The views hold raw GPU addresses, so they are filled after both buffers exist. Sizes are in
  // bytes: 3 vertices give 60.
  vertexBufferView = {addressOf(vertexBuffer), UINT(vertices.count) * kVertexStride, kVertexStride};
  indexBufferView = {addressOf(indexBuffer), UINT(indices.count) * kIndexStride, DXGI_FORMAT_R32_UINT};
}

void RasterMesh::release() {
  indexBuffer.allocation.reset();
  indexBuffer.count = 0;
  vertexBuffer.allocation.reset();
  vertexBuffer.count = 0;
  indices.freeMem();
  vertices.freeMem();
}

}  // namespace zvdx
