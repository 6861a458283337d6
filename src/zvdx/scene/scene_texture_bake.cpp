// Texture baking: one texture node of a shading graph evaluated over a
// rectangle of texture space by ray generation 5 on the primary device, into
// a new RGBA 32-bit float texture, optionally read back to the host.
#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/table.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/bake_counters.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

constexpr char kSite[] = "zvdx::Scene::bakeTexture";
constexpr int kMapFailureLine = 4513;
constexpr uint64_t kBakeCounterBytes = 20;

// Addresses the record by 32-bit word, so word 3 starts at byte 12. The index is not checked and
// must lie inside the record.
void setWord(ControlData& record, int word, uint32_t value) {
  std::memcpy(reinterpret_cast<std::byte*>(&record) + 4 * word, &value, 4);
}

}  // namespace

// Creates the buffer on first use and keeps it on the device, so later bakes return at once. After
// a failure the member is still empty and the next call tries again.
bool ensureBakeCounters(Device& device) {
  if (device.bakeCounters) return true;
  const D3D12_HEAP_PROPERTIES heap = Device::heapProperties(
      D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask);
  device.bakeCounters = createBuffer(device, kBakeCounterBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
  setDebugName(device.bakeCounters, ZUtils::CharString("Bake Counters"), nullptr);
  return bool(device.bakeCounters);
}

// Works synchronously: it validates, creates the target, uploads the bake's control data,
// dispatches, waits for the GPU and then copies the pixels if asked. An early return leaves the
// handle empty. If only the read-back fails, the handle still gets the texture, while `pixelsOut`
// stays empty and the pitch 0.
TextureHandle& Scene::bakeTexture(TextureHandle& handleOut, const ShadingGraph* graph,
                                  const ShadingNodeInstance* node, const TextureBakeRequest& request,
                                  ZUtils::PtrArray<int32_t>* pixelsOut, int32_t* rowPitchOut) {
  // The outputs are cleared before any check, so a refused request cannot leave the result of an
  // earlier bake in them.
  if (pixelsOut) pixelsOut->freeMem();
  if (rowPitchOut) *rowPitchOut = 0;
  handleOut.release();
  handleOut.used = true;
  // A node of another graph would bake whatever sits in its slot here.
  if (!graph || !node || node->graph != graph || graph->streamStart < 0 || node->slot < 0) return handleOut;
  if (!textureManager || request.width <= 0 || request.height <= 0 || devices.count == 0 ||
      deviceData.count == 0 || loadState != 0 || descriptorHeaps.perDevice.empty() ||
      !descriptorHeaps.perDevice[0].heap || !devices[0]->directWrapper)
    return handleOut;
  Device& primary = *devices[0];
  CommandWrapper& direct = *primary.directWrapper;
  if (!ensureBakeCounters(primary)) return handleOut;

  // The texture comes before the control data so that a failed creation
  // leaves the frame's control data as it was.
  ZUtils::Table<ID3D12ResourcePtr, 100> targets;
  TextureHandle texture =
      textureManager->createTexture(request.width, request.height, 4, 32, true, &targets, false, false);
  if (texture.empty() || targets.count != devices.count) {
    // One resource per device is required; with fewer, the new texture is given up rather than
    // used in part.
    texture.release();
    return handleOut;
  }
  targets[0]->SetName(u"Texture Bake");
  const ID3D12ResourcePtr target = textureManager->getTextureResource(texture.index, 0);

  ControlData control;
  getDefaultControlData(control);
  setWord(control, 3, uint32_t(shadingGraphManager ? shadingGraphManager->graphCount() : 0));
  setWord(control, 40, 2147483647u);
  setWord(control, 41, request.smallTiles ? 8u : 16u);
  setWord(control, 42, uint32_t(request.width));
  setWord(control, 43, uint32_t(request.height));
  std::memcpy(reinterpret_cast<std::byte*>(&control) + 4 * 44, request.region, sizeof(request.region));
  setWord(control, 48, uint32_t(graph->streamStart));
  setWord(control, 49, uint32_t(node->slot));
  setWord(control, 50, uint32_t(std::clamp(node->outputWidth, 1, 4)));
  // The slot count must reach past the node's own output: a node at slot 10 with width 3 needs at
  // least 13, even if the graph's total is smaller.
  setWord(control, 51, uint32_t(std::max(graph->totalSlots, node->slot + std::clamp(node->outputWidth, 1, 4))));
  uploadControlData(control, false);

  // The frame's control data and heap come back on every way out, a throw
  // from the dispatch included.
  struct Restore {
    Scene& scene;
    ~Restore() {
      // The target is dropped before the heap is filled again, so the refilled heap is built
      // without it.
      scene.deviceData[0].frameResources.textureBakeTarget.reset();
      scene.restoreControlData(false);
      scene.fillDescriptorHeap(scene.descriptorHeaps.stamps);
    }
  };
  {
    // Declared before the target is set, so a throw while the heap is being filled is undone as
    // well.
    Restore restore{*this};
    deviceData[0].frameResources.textureBakeTarget = target;
    fillDescriptorHeap(descriptorHeaps.stamps);

    RayDispatchParams params;
    params.width = request.width;
    params.height = request.height;
    params.devices.append(0);
    // Device 0 is the only one taking part, so its share is all the rows.
    const int32_t workCount[1] = {request.height};
    dispatchRays(params, kRayGenBakeTexture, false, workCount);  // executes the primary list

    // The dispatch has already executed the list, so this goes into a new submission. The generic
    // read state includes the copy source state the read-back needs, and the wait ensures that the
    // bake is finished before anything is copied or restored.
    direct.transition(target.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_GENERIC_READ);
    direct.execute();
    direct.waitForIdle();

    if (pixelsOut) {
      const D3D12_RESOURCE_DESC desc = target->GetDesc();
      D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
      UINT64 total = 0;
      // Rows in the buffer are padded to 256 bytes: 100 texels of 16 bytes take 1600 bytes, padded
      // to 1792, which makes the pitch returned below 448 words. The last row has no padding in
      // `total`.
      primary.device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
      const D3D12_HEAP_PROPERTIES heap =
          Device::heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, primary.nodeMask);
      const ID3D12ResourcePtr readback =
          createBuffer(primary, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
      if (readback) {  // else the creation reported why
        D3D12_TEXTURE_COPY_LOCATION dst{};
        dst.pResource = readback.get();
        dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        dst.PlacedFootprint = footprint;
        D3D12_TEXTURE_COPY_LOCATION src{};
        src.pResource = target.get();
        src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        src.SubresourceIndex = 0;
        direct.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        direct.execute();
        direct.waitForIdle();

        void* mapped = nullptr;
        const HRESULT hr = readback->Map(0, nullptr, &mapped);
        if (FAILED(hr) || !mapped) {
          reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, kSite, kMapFailureLine);
        } else {
          const int32_t words = int32_t((total + 3) / 4);
          ZUtils::PtrArray<int32_t> pixels(words);
          // If the array did not get its full size, both outputs keep their cleared values.
          if (pixels.count() == words) {
            // Must come before the copy; afterwards it would wipe the last word of the image.
            pixels[words - 1] = 0;  // the bytes past the footprint's end
            std::memcpy(pixels.data(), mapped, size_t(total));
            *pixelsOut = std::move(pixels);
            if (rowPitchOut) *rowPitchOut = int32_t(footprint.Footprint.RowPitch / 4);
          }
        }
        // A successful Map is paired with an Unmap whether or not the pixels were taken.
        if (SUCCEEDED(hr)) readback->Unmap(0, nullptr);
      }
    }
  }
  // Assigned only after the scene's own control data and heap are back, so a throw from the
  // dispatch leaves the caller's handle empty.
  handleOut = texture;
  texture.release();
  return handleOut;
}

}  // namespace zvdx
