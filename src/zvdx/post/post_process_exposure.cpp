// The firefly filter and auto exposure: root signatures, descriptors, the
// frame-time ring and the reduction loop.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/exposure_kernels.h"
#include "zvdx/post/compute_root_signature.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

namespace {

// Records two compute effects into the raster context's command list. The firefly filter changes
// the noisy input image in place, so it has to run before the stages that read that image. Auto
// exposure reduces the antialiased slot step by step to a single group and leaves its result in
// tempAutoExposure and autoExposureHistory, which the composite binds; a ring of frame times
// decides how much of the history counts. In both, barriers between dispatches let each one see
// the writes of the one before.
D3D12_RESOURCE_BARRIER uavBarrier(ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.UAV.pResource = resource;
  return b;
}

}  // namespace

// Lists the group counts of each reduction step, where one step's groups are the next step's input
// elements. With groups of 16 by 16, for example, 1920 x 1080 would give 120 x 68, then 8 x 5,
// then 1 x 1. The last entry is always 1 x 1; an empty or single-pixel image gives an empty list.
std::vector<std::pair<uint32_t, uint32_t>> autoExposureDispatches(int width, int height) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t w = uint32_t(std::max(width, 0)), h = uint32_t(std::max(height, 0));
  // The product is taken in 64 bits so that large sizes cannot wrap. The loop ends only because
  // both group dimensions are above 1; a dimension of 1 would never shrink its side.
  while (uint64_t(w) * h >= 2) {
    w = (w + kernels::kAutoExposureGroupWidth - 1) / kernels::kAutoExposureGroupWidth;
    h = (h + kernels::kAutoExposureGroupHeight - 1) / kernels::kAutoExposureGroupHeight;
    out.push_back({w, h});
  }
  return out;
}

// Both filter sizes share one root signature, so fireflyFilter can choose either pipeline without
// changing its descriptors or constants.
void PostProcess::initFireflyFilterPass() {
  if (fireflySmall.pipelineState && fireflyLarge.pipelineState && fireflyHeap) return;
  const D3D12_DESCRIPTOR_RANGE_TYPE types[3] = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV,
                                                D3D12_DESCRIPTOR_RANGE_TYPE_SRV};
  const uint32_t registers[3] = {0, 1, 2};
  const ID3D12RootSignaturePtr signature = createComputeRootSignature(
      d3dDevice, types, registers, 3, 6, D3D12_FILTER_MIN_MAG_MIP_POINT, u"Firefly Filter Signature");
  CommandWrapper* wrapper = device ? device->directWrapper : nullptr;
  fireflySmall.init(wrapper, signature, &kernels::kPostFireflySmallBlob, sizeof kernels::kPostFireflySmallBlob);
  fireflyLarge.init(wrapper, signature, &kernels::kPostFireflyLargeBlob, sizeof kernels::kPostFireflyLargeBlob);
  if (!fireflyHeap) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 3,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const HRESULT hr = d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(fireflyHeap.put()));
    // Only reported: fireflyFilter tests the heap and leaves the image unfiltered if it is
    // missing.
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::PostProcess::initFireflyFilterPass", __LINE__);
  }
}

void PostProcess::fireflyFilter(bool dlssFrame) {
  stage(PostProcessStage::FireflyFilter);
  if (!settings.firefly_filter) return;
  // A DLSS frame is filtered in the single-pass image, which dlssPrepare reads; other frames are
  // filtered in the beauty image, which the resolve reads.
  Texture& target = inputs[dlssFrame ? kSinglePass : kBeauty];
  ComputeShaderPass& pass = settings.firefly_filter_large ? fireflyLarge : fireflySmall;
  if (!target.resource || !pass.pipelineState || !fireflyHeap) return;
  const bool bound = varianceSum.resource && varianceWeights.resource;
  // The weighted filter needs the setting and both variance buffers; if either buffer is missing,
  // the box filter takes over whatever the setting says.
  fireflyUsedBoxFilter = !bound || !settings.firefly_filter_weighted;
  if (!fireflyUsedBoxFilter) {
    rasterContext->transition(varianceSum, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    rasterContext->transition(varianceWeights, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  }
  rasterContext->transition(target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  const uint32_t w = uint32_t(std::max(renderWidth, 0)), h = uint32_t(std::max(renderHeight, 0));
  const uint32_t increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = fireflyHeap->GetCPUDescriptorHandleForHeapStart();
  // The three views follow the root signature's ranges: target, sums, weights. The table has three
  // entries for either filter, so the variance views are written for the box filter too.
  createStructuredBufferUAV(d3dDevice, handle, increment, target.resource.get(), w * h, 8);
  createTypedBufferSRV(d3dDevice, handle, increment, varianceSum.resource.get(), w * h,
                       DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
  createTypedBufferSRV(d3dDevice, handle, increment, varianceWeights.resource.get(), w * h, DXGI_FORMAT_R32_FLOAT,
                       0);

  ID3D12GraphicsCommandList* list = rasterContext->commandList();
  list->SetPipelineState(pass.pipelineState.get());
  list->SetComputeRootSignature(pass.rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {fireflyHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, fireflyHeap->GetGPUDescriptorHandleForHeapStart());
  const float varLimit = 1000.0f;
  uint32_t constants[6] = {w, h, 0, fireflyUsedBoxFilter ? 1u : 0u, 0, 0};
  // Root constants are raw 32-bit values, so the float's bits are copied in; assigning it would
  // convert it to an integer.
  std::memcpy(&constants[2], &varLimit, 4);
  // In place: groups that share a border run in different dispatches.
  const D3D12_RESOURCE_BARRIER barrier = uavBarrier(target.resource.get());
  for (uint32_t p = 0; p < kernels::kFireflyPassCount; ++p) {
    const kernels::FireflyPass pass = kernels::fireflyPass(w, h, p);
    // A small image can leave a pass with no groups, and then neither the dispatch nor its barrier
    // is needed.
    if (!pass.groupsX || !pass.groupsY) continue;
    constants[5] = pass.pass;
    list->SetComputeRoot32BitConstants(1, 6, constants, 0);
    list->Dispatch(pass.groupsX, pass.groupsY, 1);
    list->ResourceBarrier(1, &barrier);
  }
  // Undoes the transitions made above, under the same condition, so the variance buffers are
  // writable again afterwards.
  if (!fireflyUsedBoxFilter) {
    rasterContext->transition(varianceSum, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    rasterContext->transition(varianceWeights, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  }
}

void PostProcess::initAutoExposurePass() {
  // Done ahead of the early return, so each call clears the recorded times even when the pipeline
  // already exists.
  exposureFrameTimes.assign(size_t(kernels::kAutoExposureRing), 0);
  if (autoExposurePipeline) return;
  const D3D12_DESCRIPTOR_RANGE_TYPE types[3] = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
                                                D3D12_DESCRIPTOR_RANGE_TYPE_UAV};
  const uint32_t registers[3] = {0, 1, 2};
  // The 14 constants must match the array that autoExposure fills, and the three ranges the order
  // in which it writes its views.
  autoExposureRootSignature = createComputeRootSignature(d3dDevice, types, registers, 3, 14,
                                                         D3D12_FILTER_MIN_MAG_MIP_LINEAR, u"Auto Exposure Signature");
  D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = autoExposureRootSignature.get();
  pso.CS = {&kernels::kPostAutoExposureBlob, sizeof kernels::kPostAutoExposureBlob};
  throwIfFailed(d3dDevice->CreateComputePipelineState(&pso, IID_PPV_ARGS(autoExposurePipeline.put())));
}

// Returns how many history entries to use, at least 1 and at most the fill count when that is not
// zero. Offline it counts frames: 0.5 s at 24 frames per second gives 12, or 5 if only 5 are
// filled. Otherwise it goes by recorded time: with a 1000 ms window, 5 filled entries and frames
// 300 ms apart, the entry 4 back is 1200 ms old and fails, the one 3 back is 900 ms old and
// passes, so the result is 4.
int PostProcess::autoExposureHistoryLength(int64_t now, float frameRate) const {
  if (exposureFillCount == 0) return 1;
  const int ring = kernels::kAutoExposureRing;
  if (offline) return std::min(exposureFillCount, std::max(1, int(settings.auto_exposure_time * frameRate)));
  if (exposureFillCount == 1) return 1;
  const int64_t window = int64_t(settings.auto_exposure_time * 1000.0f);
  // Searches from the oldest entry to the newest, so the first one inside the window gives the
  // longest usable history.
  for (int k = exposureFillCount - 1; k >= 1; --k) {
    int index = exposureRingIndex - k;
    // Entries before the start of the ring are found at its end.
    if (index < 0) index += ring;
    if (now - exposureFrameTimes[size_t(index)] < window) return k + 1;
  }
  return 1;
}

void PostProcess::autoExposure(float frameRate) {
  stage(PostProcessStage::AutoExposure);
  if (!settings.auto_exposure) {
    // Starting over while the effect is off means that switching it on again does not average in
    // exposures from before the pause.
    exposureRingIndex = 0;
    exposureFillCount = 0;
    return;
  }
  if (exposureFrameTimes.size() != size_t(kernels::kAutoExposureRing)) exposureFrameTimes.assign(size_t(kernels::kAutoExposureRing), 0);
  Texture& taa = texTAAOutput[frameSlot & 1];
  // A clock that has been set takes the place of the timer. Its values must be in milliseconds, as
  // the history window is.
  const int64_t now = autoExposureClock ? autoExposureClock() : autoExposureTimer.elapsed(ZUtils::Timer::kMilliseconds);
  exposureFrameTimes[size_t(exposureRingIndex)] = now;
  // Has to come before the ring advances below: the length is counted back from the entry just
  // written.
  const int length = autoExposureHistoryLength(now, frameRate);
  lastHistoryLength = length;
  autoExposureGroups = autoExposureDispatches(renderWidth, renderHeight);

  if (!autoExposureGroups.empty() && autoExposurePipeline && taa.resource && tempAutoExposure.resource &&
      autoExposureHistory.resource) {
    rasterContext->transition(taa, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    rasterContext->transition(tempAutoExposure, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    rasterContext->transition(autoExposureHistory, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    const uint32_t increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const uint32_t first = rasterContext->descriptorCursor;
    D3D12_CPU_DESCRIPTOR_HANDLE handle = rasterContext->shaderCpuHandle(first);
    createTexture2DSRV(d3dDevice, handle, increment, taa.resource.get());
    // The width of a buffer resource is its size in bytes, so dividing by 4 gives the number of
    // 32-bit floats.
    const uint64_t tempElements = tempAutoExposure.resource->GetDesc().Width / 4;
    createTypedBufferUAV(d3dDevice, handle, increment, tempAutoExposure.resource.get(), uint32_t(tempElements),
                         DXGI_FORMAT_R32_FLOAT, 0);
    createTypedBufferUAV(d3dDevice, handle, increment, autoExposureHistory.resource.get(), 256, DXGI_FORMAT_R32_FLOAT,
                         0);
    // The views are taken from the raster context's shared heap, so the cursor moves past them;
    // otherwise the next user of the heap would overwrite descriptors that these dispatches still
    // need.
    rasterContext->descriptorCursor = first + 3;

    ID3D12GraphicsCommandList* list = rasterContext->commandList();
    uint32_t c[14] = {};
    c[2] = uint32_t(renderWidth);
    c[3] = uint32_t(renderHeight);
    c[4] = uint32_t(renderWidth / 8);
    c[5] = uint32_t(exposureRingIndex);
    c[6] = uint32_t(length);
    const float floats[4] = {0.3f, -8.0f, 8.0f, settings.auto_exposure_clamp};
    // Fills c[7] to c[10] with the bits of the four floats.
    std::memcpy(&c[7], floats, sizeof floats);
    c[11] = uint32_t(renderWidth);
    c[12] = uint32_t(renderHeight);
    c[13] = sampleCount == 0 ? 1 : 0;
    uint32_t iteration = 0;
    for (const auto& [gw, gh] : autoExposureGroups) {
      c[0] = iteration;
      // Marks the final step. Only the last entry of the list is 1 x 1, so the flag is set exactly
      // once.
      c[1] = gw == 1 && gh == 1 ? 1 : 0;
      list->SetPipelineState(autoExposurePipeline.get());
      list->SetComputeRootSignature(autoExposureRootSignature.get());
      ID3D12DescriptorHeap* heaps[] = {rasterContext->shaderHeap.get()};
      list->SetDescriptorHeaps(1, heaps);
      list->SetComputeRootDescriptorTable(0, rasterContext->shaderGpuHandle(first));
      list->SetComputeRoot32BitConstants(1, 14, c, 0);
      list->Dispatch(gw, gh, 1);
      // Each step reads what the one before it wrote to these buffers, and without the barriers
      // the dispatches could overlap.
      const D3D12_RESOURCE_BARRIER barriers[2] = {uavBarrier(tempAutoExposure.resource.get()),
                                                  uavBarrier(autoExposureHistory.resource.get())};
      list->ResourceBarrier(2, barriers);
      // The next iteration's input is this one's output.
      c[2] = gw;
      c[3] = gh;
      ++iteration;
    }
  }
  // Interactive frames advance on each call. A job with a frame rate advances only on a new frame,
  // so the further samples of one frame overwrite the same ring entry and do not fill the history
  // with copies of it.
  const bool advance = !offline || frameRate <= 0.0f || newFrame;
  if (advance) {
    exposureRingIndex = (exposureRingIndex + 1) % kernels::kAutoExposureRing;
    // The count stops at the ring size, while the index keeps wrapping and replaces the oldest
    // entry.
    exposureFillCount = std::min(exposureFillCount + 1, kernels::kAutoExposureRing);
  }
}

}  // namespace zvdx
