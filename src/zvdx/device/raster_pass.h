#pragma once
// One built raster or compute pass: root signature, pipeline state, the
// tables of what it binds, viewport and scissor. It records itself as
// indexed draws (graphics) or one dispatch (compute), writing its views
// afresh into the context's shader-visible heap from the context's cursor:
// [textures][constant buffers][structured buffers][unordered-access
// textures], the range order of its root signature.
#include <cstdint>

#include "platform/d3d12/d3d12.h"
#include "utils/core/table.h"
#include "zvdx/device/texture.h"

namespace zvdx {

class RasterPassContext;

struct StructuredBufferBinding {
  ID3D12ResourcePtr resource;
  int32_t count = 0;   // elements
  int32_t stride = 0;  // bytes
};

struct ConstantBufferBinding {
  ID3D12ResourcePtr buffer;  // upload heap, size rounded up to 256
  int32_t size = 0;          // as described, not rounded
};

struct RasterDrawItem {
  static constexpr uint32_t kTagPassesIndex = 1;  // root constants 1 and 2 become index and tag

  uint32_t indexCount = 0;
  uint32_t firstIndex = 0;
  uint32_t firstInstance = 0;
  uint32_t tag = 0;
  uint32_t reserved = 0;
};

using RasterDrawList = ZUtils::Table<RasterDrawItem, 100>;

class RasterPass {
 public:
  RasterPass() = default;
  // Copies share the COM objects (counted) and copy the tables.
  RasterPass(const RasterPass&) = default;
  RasterPass& operator=(const RasterPass&) = default;
  // Members go in reverse order: the tables, the pipeline state, then the
  // root signature.
  ~RasterPass() = default;

  void draw(const RasterDrawList& items);
  void dispatch(uint32_t groupsX, uint32_t groupsY);
  // Copies constantBuffers[index].size bytes from data into its buffer.
  void setConstantBufferData(int index, const void* data);

  RasterPassContext* context = nullptr;
  const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView = nullptr;  // the mesh must outlive the pass
  const D3D12_INDEX_BUFFER_VIEW* indexBufferView = nullptr;
  ID3D12RootSignaturePtr rootSignature;
  ID3D12PipelineStatePtr pipelineState;
  ZUtils::Table<int, 100> rootConstants;
  ZUtils::Table<Texture*, 100> textures;  // null or empty entries get a null view in their slot
  ZUtils::Table<StructuredBufferBinding, 100> structuredBuffers;
  ZUtils::Table<Texture*, 100> renderTargets;  // compute: the unordered-access textures
  ZUtils::Table<ConstantBufferBinding, 100> constantBuffers;
  Texture* depthTarget = nullptr;
  bool useDepth = false;
  D3D12_VIEWPORT viewport{};
  D3D12_RECT scissor{};
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  bool isCompute = false;
  // Under an interrupt predicate a draw of one item is drawn in bands of
  // rows, each predicated anew, so that queued work stops within a band; a
  // pass whose target must hold all of one frame or none of it is drawn whole.
  bool wholeDraws = false;
  static constexpr int32_t kInterruptBandRows = 64;

 private:
  // Steps shared by draw and dispatch: texture, constant-buffer (and for
  // draws render-target) bindings; returns the table's base handle.
  D3D12_GPU_DESCRIPTOR_HANDLE writeViews(D3D12_RESOURCE_STATES textureState);
};

}  // namespace zvdx
