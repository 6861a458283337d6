// The scene's side of hair generation: the hair section of the descriptor
// heap and the fur's own ray-generation dispatches.
#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/records/hair_constants.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"
#include "zvdx/scene/shader_binding_table.h"

namespace zvdx {
namespace {

// Element sizes in bytes, indexed by the same k that picks devices[d].buffers[k] in the chunk loop
// below, so the two orders must stay in step. Buffers 0, 1 and 5 are viewed as 12-byte elements,
// buffers 2 to 4 as 4-byte ones.
constexpr uint32_t kChunkStrides[kHairChunkBufferCount] = {12, 12, 4, 4, 4, 12};

// Writes one view of 4-byte elements and relies on the helper to advance the handle, which is why
// it comes in by reference. An absent resource still uses up its slot with a zero-element view,
// and a negative count is clamped to 0.
void listView(const ID3D12DevicePtr& d3d, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
              const GPUHairBuffers::BufferDesc& b) {
  ID3D12Resource* r = b.resource.resource();
  createStructuredBufferSRV(d3d, handle, increment, r, r ? uint32_t(std::max(0, b.elementCount)) : 0, 4, 0);
}

}  // namespace

// Fills the section strictly in slot order, so adding or dropping a view shifts everything after
// it. Without a source the layout is the constant buffer at 0, three lists at 1 to 3, three empty
// source views at 4 to 6, the tree at 7, the boxes at 8 and the chunk arrays from 9. Buffer 2 of
// chunk 5 then lands at 9 + 64 + 5 = 78.
bool Scene::bindHairGenerationResources(int32_t d, int32_t part, const BLASWrapper* source,
                                        const HairDeviceState& state, const GPUHairBuffers* chunks,
                                        int32_t chunkCount) {
  if (d < 0 || d >= devices.count || d >= deviceData.count || !devices[d]) return false;
  ID3D12DescriptorHeap* heap = deviceData[d].sceneDescriptorHeap.get();
  const ID3D12DevicePtr& d3d = devices[d]->device;
  // A start of 0 or less counts as having no hair section, so nothing is written.
  if (!heap || !d3d || descriptorHeaps.hairDescriptorStart <= 0) return false;
  const UINT increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += SIZE_T(descriptorHeaps.hairDescriptorStart) * increment;
  const SceneDeviceBuffers& b = deviceData[d].buffers;
  createConstantBufferView(d3d, handle, increment, b.hairGenData.gpu.get(), 512);
  listView(d3d, handle, increment, state.faceList);
  listView(d3d, handle, increment, state.areaList);
  listView(d3d, handle, increment, state.materialIds);
  if (source) {
    source->writeHairSourceViews(d, part, handle, increment);
  } else {
    // Three empty views keep the tree and the later slots at their fixed places.
    for (int k = 0; k < 3; ++k) createStructuredBufferSRV(d3d, handle, increment, nullptr, 0, 4, 0);
  }
  ID3D12Resource* tree = state.tree.resource.resource();
  createStructuredBufferUAV(d3d, handle, increment, tree, tree ? uint32_t(std::max(0, state.tree.elementCount)) : 0,
                            4);
  ID3D12Resource* boxes = b.hairThreadBBoxes.allocation.resource();
  createStructuredBufferUAV(d3d, handle, increment, boxes, boxes ? uint32_t(b.hairThreadBBoxes.count) : 0, 12);
  // Six arrays of 32: buffer k of chunk c at 32 k + c.
  for (int32_t k = 0; k < kHairChunkBufferCount; ++k)
    for (int32_t c = 0; c < kHairMaxChunks; ++c) {
      // A chunk past chunkCount, or one without buffers for this device, leaves desc null. Its
      // slot is still written, as an empty view.
      const GPUHairBuffers::BufferDesc* desc =
          chunks && c < chunkCount && d < chunks[c].devices.count ? &chunks[c].devices[d].buffers[k] : nullptr;
      ID3D12Resource* r = desc ? desc->resource.resource() : nullptr;
      createStructuredBufferUAV(d3d, handle, increment, r, r ? uint32_t(std::max(0, desc->elementCount)) : 0,
                                kChunkStrides[k]);
    }
  return true;
}

// Only records the dispatch on the direct list. Executing the list and waiting for it are left to
// the caller.
bool Scene::dispatchHairPass(int32_t d, int32_t rayGenIndex, int32_t width) {
  if (d < 0 || d >= devices.count || d >= deviceData.count || !devices[d] || !devices[d]->directWrapper)
    return false;
  if (!bindRayTracingPipeline(d)) return false;
  ID3D12GraphicsCommandList4Ptr list;
  if (FAILED(devices[d]->directWrapper->commandList.queryInterface(list)) || !list) return false;
  // A copy, so the ray-generation record and size set below do not alter the template.
  D3D12_DISPATCH_RAYS_DESC desc = deviceData[d].dispatchTemplate;
  shaderBindingTable.getRaygenRecord(d, desc.RayGenerationShaderRecord, rayGenIndex);
  if (!desc.RayGenerationShaderRecord.StartAddress) return false;
  desc.Width = UINT(std::max(0, width));
  desc.Height = 1;
  desc.Depth = 1;
  list->DispatchRays(&desc);
  return true;
}

}  // namespace zvdx
