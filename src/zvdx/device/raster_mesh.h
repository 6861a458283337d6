#pragma once
// Vertex and index data of a drawn mesh with its device buffers and views.
#include <cstdint>

#include "platform/d3d12/d3d12.h"
#include "utils/core/table.h"
#include "zvdx/device/gpu_buffer.h"

namespace zvdx {

class RasterPassContext;

// The vertex format of every graphics pass: POSITION (R32G32B32_FLOAT) at
// byte 0, TEXCOORD (R32G32_FLOAT) at byte 12.
struct RasterVertex {
  float position[3];
  float texCoord[2];
};
static_assert(sizeof(RasterVertex) == 20, "graphics passes read 20-byte vertices");

struct RasterMesh {
  static constexpr uint32_t kVertexStride = 20;
  static constexpr uint32_t kIndexStride = 4;

  ZUtils::Table<RasterVertex> vertices;
  ZUtils::Table<uint32_t> indices;  // R32_UINT
  GpuBuffer vertexBuffer;
  GpuBuffer indexBuffer;
  D3D12_VERTEX_BUFFER_VIEW vertexBufferView{};
  D3D12_INDEX_BUFFER_VIEW indexBufferView{};

  // Uploads both tables and fills the views (address 0 for a buffer that
  // could not be made, so the draw reads nothing).
  void createBuffers(RasterPassContext* context);
  // Index buffer first, then the vertex buffer, then both tables.
  void release();
};

}  // namespace zvdx
