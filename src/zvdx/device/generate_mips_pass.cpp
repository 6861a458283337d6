/*
 * Builds the compute pipeline that fills a texture's mip levels and records its dispatches.
 * GenerateMipsPass::init has to run before an instance is made, since the instance takes its
 * device from the pass and uses the pass's root signature and pipeline. Each instance writes
 * descriptors into its own heap, and generateMips submits the work without waiting. The batch
 * count and descriptor offset carry over between calls and decide when a call first waits for the
 * GPU to release the heap.
 */
#include "zvdx/device/generate_mips_pass.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/device/root_signature_desc_wrapper.h"
#include "zvdx/device/texture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/mip_kernels.h"
#include "zvdx/kernels/records/mip_constants.h"

namespace zvdx {
namespace {

// This level has a descriptor slot of its own, in front of the list of all levels.
constexpr uint32_t kLevel6 = 6;
// 4096 is 2 to the 12th, so a texture of this side reaches 1 x 1 with exactly kMaxLevels levels.
constexpr uint32_t kMaxSinglePassSide = 4096;

// v & (v - 1) clears the lowest set bit: 16 & 15 is 0, while 12 & 11 leaves 8. Zero is ruled out
// separately.
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

GenerateMipsPass::GenerateMipsPass() = default;
GenerateMipsPass::~GenerateMipsPass() = default;

// Registers the kernels before asking for the shader's bytes, and builds the root signature before
// the pipeline that refers to it.
void GenerateMipsPass::init(Device* owner) {
  if (!owner) throw ComError(E_POINTER);
  kernels::ensureRegistered();
  device = owner;

  RootSignatureDescWrapper layout;
  // The ranges add up to 1 + 1 + 1 + 12 = 15 descriptors, the size of an instance's heap.
  // generateMips fills the slots in this same order, so a change here needs one there.
  RootSignatureDescWrapper::DescriptorTable* table = layout.addDescriptorTable(0);
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);  // the work-group counter
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1);  // the source, all levels
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 2);  // level 6
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, GenerateMipsPassInstance::kMaxLevels,
                  3);  // levels 1 to 12
  // Root constants are counted in 32-bit values, hence the division by 4. They are bound as root
  // parameter 1, after the table at 0.
  layout.rootConstants = sizeof(MipConstants) / 4;
  layout.staticSamplers.append(
      staticSampler(D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 0, 1));
  layout.createRootSignature(rootSignature, device->device, u"Generate Mips Root Signature",
                             D3D12_ROOT_SIGNATURE_FLAG_NONE);
  if (!rootSignature && layout.lastError)
    logError(&logHandler, "Generate Mips Root Signature error %d: %s", layout.lastError.code(),
             layout.lastError.record()->message);

  const std::span<const std::byte> shader = kernels::generateMipsShader();
  const uint32_t nodeMask = device->directWrapper ? device->directWrapper->nodeMask : device->nodeMask;
  const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{rootSignature.get(),
                                               {shader.data(), shader.size()},
                                               nodeMask,
                                               {nullptr, 0},
                                               D3D12_PIPELINE_STATE_FLAG_NONE};
  const HRESULT hr = device->device->CreateComputePipelineState(&desc, IID_PPV_ARGS(pipelineState.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::GenerateMipsPass::init", 55);
    pipelineState.reset();
  }
}

GenerateMipsPassInstance::GenerateMipsPassInstance(GenerateMipsPass* owner)
    : pass(owner), device(owner ? owner->device : nullptr) {
  if (!device) throw ComError(E_POINTER);
  const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kDescriptors,
                                            D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  const HRESULT hr = device->device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(descriptorHeap.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::GenerateMipsPassInstance::GenerateMipsPassInstance", 72);
    descriptorHeap.reset();
  }
  // The buffer starts in the copy destination state because the immediate write below needs it;
  // afterwards it is moved to unordered access, the state in which the shader uses it.
  counterBuffer =
      createBuffer(*device, 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST,
                   Device::heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask));

  CommandWrapper* wrapper = device->directWrapper;
  if (!wrapper) throw ComError(E_POINTER);
  // WriteBufferImmediate is not part of the base command list interface, so a newer one is
  // requested and its absence is an error.
  const ID3D12GraphicsCommandList4Ptr list4 = asCommandList4(wrapper->commandList);
  if (!list4) throw ComError(E_POINTER);
  const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER clear{counterBuffer->GetGPUVirtualAddress(), 0};
  list4->WriteBufferImmediate(1, &clear, nullptr);
  wrapper->transition(counterBuffer, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  wrapper->execute();
  // Waiting here means the counter is already zero when the first generation is submitted,
  // whichever wrapper that one uses.
  wrapper->waitForIdle();
}

GenerateMipsPassInstance::~GenerateMipsPassInstance() = default;

void GenerateMipsPassInstance::generateMips(CommandWrapper* wrapper, const Texture& source,
                                            ID3D12ResourcePtr destination, int mode, float exponent) {
  if (source.width <= 1 && source.height <= 1) return;  // nothing below a single texel
  if (!wrapper || !pass) throw ComError(E_POINTER);
  uint32_t w = uint32_t(std::max(source.width, 1));
  uint32_t h = uint32_t(std::max(source.height, 1));

  // Rounds up to whole groups of 64 texels: a width of 64 gives 1 group, 65 gives 2.
  const uint32_t groupsX = ((w - 1) >> 6) + 1;
  const uint32_t groupsY = ((h - 1) >> 6) + 1;
  // Counts the levels below the source: 1920 x 1080 gives floor(log2(1920)) = 10.
  const uint32_t levels =
      std::min(uint32_t(std::floor(std::log2(float(std::max(w, h))))), uint32_t(kMaxLevels));
  const int32_t used = 3 + int32_t(levels);  // counter, source, level 6 (written or not), the levels

  // The heap holds one generation: it may only be overwritten once the GPU
  // is done with the last one.
  if (batchCount >= batchLimit || descriptorOffset + used > kDescriptors) {
    batchCount = 0;
    descriptorOffset = 0;
    wrapper->execute();
    wrapper->waitForIdle();
  }

  const ID3D12DevicePtr& d3d = device->device;
  const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = descriptorHeap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += size_t(descriptorOffset) * increment;
  ID3D12Resource* target = destination ? destination.get() : source.resource.get();
  const uint32_t sliceShift = destination ? 1 : 0;  // the destination starts at level 1
  createStructuredBufferUAV(d3d, handle, increment, counterBuffer, 1, 4);
  createTexture2DSRV(d3d, handle, increment, source.resource);
  // Level 6 is bound here and again in the list below. With fewer levels the slot is skipped but
  // still counted, which keeps level 1 at the fourth slot where the root signature expects it.
  if (levels >= kLevel6)
    createTexture2DUAV(d3d, handle, increment, target, kLevel6 - sliceShift);
  else
    handle.ptr += increment;
  for (uint32_t i = 1; i <= levels; ++i) createTexture2DUAV(d3d, handle, increment, target, i - sliceShift);

  // The final -1 is the level index of the single dispatch; the loop below replaces it with the
  // level being made.
  MipConstants constants{levels, groupsX * groupsY, 1.0f / float(w), 1.0f / float(h),
                         mode,   exponent,          1.0f / exponent, -1};

  const ID3D12GraphicsCommandListPtr& list = wrapper->commandList;
  list->SetPipelineState(pass->pipelineState);
  list->SetComputeRootSignature(pass->rootSignature);
  ID3D12DescriptorHeap* const heaps[] = {descriptorHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  D3D12_GPU_DESCRIPTOR_HANDLE table = descriptorHeap->GetGPUDescriptorHandleForHeapStart();
  table.ptr += uint64_t(descriptorOffset) * increment;
  list->SetComputeRootDescriptorTable(0, table);

  // When every halving is exact, one dispatch over the 64-texel groups makes all levels. Other
  // sizes get one dispatch per level.
  if (isPowerOfTwo(w) && isPowerOfTwo(h) && w <= kMaxSinglePassSide && h <= kMaxSinglePassSide) {
    list->SetComputeRoot32BitConstants(1, sizeof constants / 4, &constants, 0);
    list->Dispatch(groupsX, groupsY, 1);
  } else {
    for (uint32_t j = 0; j < levels; ++j) {
      // Level j + 1 gets one thread group per texel: 1920 x 1080 starts with 960 x 540 groups. The
      // clamp keeps a side that has reached 1 from becoming an empty dispatch.
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
      constants.levelIndex = int32_t(j);
      list->SetComputeRoot32BitConstants(1, sizeof constants / 4, &constants, 0);
      list->Dispatch(w, h, 1);
      // Makes the writes of this level finish before the next dispatch starts.
      wrapper->uavBarrier(target);
    }
  }

  wrapper->execute();
  ++batchCount;
  // The slots stay taken until a later call has waited for the GPU and starts again at 0.
  descriptorOffset += used;
}

}  // namespace zvdx
