/*
 * Records a pass into the context's command list. draw and dispatch both check that their views
 * fit the heap, then let writeViews fill consecutive slots from the shared cursor and move the
 * textures to a readable state, and finally bind pipeline, root signature and descriptor table
 * before issuing the work. The cursor only moves forward here, so each recording gets slots of its
 * own. When the context has an interrupt predicate, the work is recorded so that the GPU can skip
 * it.
 */
#include "zvdx/device/raster_pass.h"

#include <algorithm>

#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"

namespace zvdx {

namespace {

void createTextureSRV(const ID3D12DevicePtr& device, const Texture& t, D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // For a buffer, width times height is the element count and channels holds the stride in bytes,
  // as RasterPassContext::createBuffer stores them.
  if (t.dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = 0;
    desc.Buffer.NumElements = UINT(int64_t(t.width) * t.height);
    desc.Buffer.StructureByteStride = UINT(t.channels);
    desc.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_NONE;
  } else {
    desc.Format = t.format;
    desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels = 1;
  }
  device->CreateShaderResourceView(t.resource.get(), &desc, handle);
}

}  // namespace

D3D12_GPU_DESCRIPTOR_HANDLE RasterPass::writeViews(D3D12_RESOURCE_STATES textureState) {
  RasterPassContext& c = *context;
  const ID3D12DevicePtr& device = c.d3dDevice();
  // Taken before the cursor moves: root parameter 0 points here, and the shader finds every later
  // view by its offset from this slot.
  const D3D12_GPU_DESCRIPTOR_HANDLE base = c.shaderGpuHandle(c.descriptorCursor);

  for (int32_t i = 0; i < textures.count; ++i) {
    const D3D12_CPU_DESCRIPTOR_HANDLE h = c.shaderCpuHandle(c.descriptorCursor + uint32_t(i));
    if (textures[i] && textures[i]->resource) {
      createTextureSRV(device, *textures[i], h);
    } else {
      // A null view, so the slot cannot show what an earlier pass left there.
      D3D12_SHADER_RESOURCE_VIEW_DESC none{};
      none.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
      none.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      none.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      none.Texture2D.MipLevels = 1;
      device->CreateShaderResourceView(nullptr, &none, h);
    }
  }
  // One call gathers the barriers for all textures. Null entries are skipped there but still count
  // in the cursor, so the views behind them keep their offsets.
  c.transitionAll(textures, textureState);
  c.descriptorCursor += uint32_t(textures.count);

  D3D12_CPU_DESCRIPTOR_HANDLE handle = c.shaderCpuHandle(c.descriptorCursor);
  for (const ConstantBufferBinding& b : constantBuffers)
    createConstantBufferView(device, handle, c.shaderIncrement, b.buffer.get(), uint64_t(b.size));
  c.descriptorCursor += uint32_t(constantBuffers.count);

  // A compute pass writes its targets through unordered-access views, which dispatch adds after
  // the structured buffers.
  if (!isCompute) c.setRenderTargets(renderTargets, useDepth ? depthTarget : nullptr);

  handle = c.shaderCpuHandle(c.descriptorCursor);
  for (const StructuredBufferBinding& b : structuredBuffers)
    createStructuredBufferSRV(device, handle, c.shaderIncrement, b.resource.get(), uint32_t(b.count),
                              uint32_t(b.stride), 0);
  c.descriptorCursor += uint32_t(structuredBuffers.count);
  return base;
}

namespace {
// Views past the end of the shader-visible heap would land in whatever
// follows it; such a recording is refused instead.
bool fitsHeap(const RasterPassContext& c, uint32_t needed) {
  if (uint64_t(c.descriptorCursor) + needed <= RasterPassContext::kShaderDescriptors) return true;
  logError(&logHandler, "Raster pass needs %u descriptors from slot %u of a heap of %u; not recorded", needed,
           c.descriptorCursor, RasterPassContext::kShaderDescriptors);
  return false;
}
}  // namespace

void RasterPass::draw(const RasterDrawList& items) {
  if (!context) throw ComError(E_POINTER);
  RasterPassContext& c = *context;
  // Checked before anything is recorded, so a refused pass leaves the cursor and the texture
  // states as they were. Render targets are not counted because a draw binds them from the
  // separate render-target heap.
  if (!fitsHeap(c, uint32_t(textures.count + constantBuffers.count + structuredBuffers.count))) return;
  ID3D12GraphicsCommandList* list = c.commandList();
  const D3D12_GPU_DESCRIPTOR_HANDLE base = writeViews(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  ID3D12Resource* predicate = c.interruptPredicate();
  // With this operation the GPU skips the draws when the predicate's 64-bit value is nonzero.
  // Barriers are not subject to predication, so the tracked texture states stay right even if the
  // draws are skipped.
  if (predicate) list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);

  list->SetPipelineState(pipelineState.get());
  list->SetGraphicsRootSignature(rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {c.shaderHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(0, base);
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  list->IASetVertexBuffers(0, 1, vertexBufferView);
  list->IASetIndexBuffer(indexBufferView);
  list->IASetPrimitiveTopology(topology);

  // Only a single item is split, since banding several would change nothing but cost more state
  // changes per item. A scissor of 128 rows or fewer is also drawn in one go.
  const bool banded =
      predicate && !wholeDraws && items.count == 1 && scissor.bottom - scissor.top > 2 * kInterruptBandRows;
  for (int32_t i = 0; i < items.count; ++i) {
    const RasterDrawItem& item = items[i];
    // Tagged items hand their index and tag to the shader as root constants
    // 1 and 2 (those the pass has).
    if (item.tag & RasterDrawItem::kTagPassesIndex) {
      if (rootConstants.count > 1) rootConstants[1] = i;
      if (rootConstants.count > 2) rootConstants[2] = int(item.tag);
    }
    // Sent again for each item, because a tagged item has just changed the values. Parameter 1
    // holds the constants, parameter 0 the descriptor table.
    if (rootConstants.count > 0)
      list->SetGraphicsRoot32BitConstants(1, UINT(rootConstants.count), rootConstants.items, 0);
    if (!banded) {
      list->DrawIndexedInstanced(item.indexCount, 1, item.firstIndex, 0, item.firstInstance);
      continue;
    }
    // Rows 0 to 1080 give 17 bands: 16 of 64 rows, then one from 1024 to 1080 with 56. Each band
    // issues the same geometry and the scissor keeps only its rows.
    for (auto top = scissor.top; top < scissor.bottom; top += kInterruptBandRows) {
      D3D12_RECT band = scissor;
      band.top = top;
      band.bottom = std::min(scissor.bottom, decltype(top)(top + kInterruptBandRows));
      // The first band uses the predicate set before the loop; later ones set it again so that a
      // value written meanwhile takes effect.
      if (top != scissor.top) list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);
      list->RSSetScissorRects(1, &band);
      list->DrawIndexedInstanced(item.indexCount, 1, item.firstIndex, 0, item.firstInstance);
    }
    list->RSSetScissorRects(1, &scissor);
  }
}

void RasterPass::dispatch(uint32_t groupsX, uint32_t groupsY) {
  if (!context) throw ComError(E_POINTER);
  RasterPassContext& c = *context;
  // Unlike draw, the render targets count here, since their views go into the same shader-visible
  // heap.
  if (!fitsHeap(c, uint32_t(textures.count + constantBuffers.count + structuredBuffers.count +
                            renderTargets.count)))
    return;
  ID3D12GraphicsCommandList* list = c.commandList();
  const D3D12_GPU_DESCRIPTOR_HANDLE base = writeViews(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  if (ID3D12Resource* predicate = c.interruptPredicate())
    list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);

  const ID3D12DevicePtr& device = c.d3dDevice();
  for (int32_t i = 0; i < renderTargets.count; ++i) {
    if (!renderTargets[i]) continue;
    // The handle is worked out from the index each time, so a skipped null entry does not shift
    // the targets after it.
    D3D12_CPU_DESCRIPTOR_HANDLE handle = c.shaderCpuHandle(c.descriptorCursor + uint32_t(i));
    createTexture2DUAV(device, handle, c.shaderIncrement, renderTargets[i]->resource.get(), 0);
  }
  c.descriptorCursor += uint32_t(renderTargets.count);

  list->SetPipelineState(pipelineState.get());
  list->SetComputeRootSignature(rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {c.shaderHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, base);
  list->Dispatch(groupsX, groupsY, 1);
}

void RasterPass::setConstantBufferData(int index, const void* data) {
  // An index out of range is ignored without a message. Otherwise data must hold at least the
  // binding's unrounded size.
  if (index < 0 || index >= constantBuffers.count) return;
  const ConstantBufferBinding& b = constantBuffers[index];
  fillBuffer(b.buffer, data, uint64_t(b.size));
}

}  // namespace zvdx
