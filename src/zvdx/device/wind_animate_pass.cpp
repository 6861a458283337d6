/*
 * Bends the vertices of animated objects with a compute shader, one dispatch for each call of
 * animate. init has to succeed first: it builds the root signature, the pipeline and a
 * shader-visible descriptor heap. animate then takes 13 descriptors per object from that heap by
 * moving nextDescriptor forward, and records the dispatch and a barrier on the output. When the
 * batch limit or the end of the heap is reached, it submits the recorded work, waits for the GPU
 * and starts again at the front of the heap. The wind, time and noise offset fields are copied
 * into root constants while recording, so a later change affects only later calls.
 */
#include "zvdx/device/wind_animate_pass.h"

#include <cmath>
#include <utility>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/device/root_signature_desc_wrapper.h"
#include "zvdx/device/wind_animated.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/records/wind_constants.h"
#include "zvdx/kernels/wind_kernels.h"

namespace zvdx {
namespace {

// A phase in [0, 1) that differs between objects, from a 64-bit value that does.
double objectPhase(uint64_t x) {
  // Xorshifts and odd multipliers scatter the input bits, because addresses of neighbouring
  // objects differ in few bits and share their low ones. The final product is cut to 32 bits and
  // scaled by 2^-32, so 0x80000000 gives 0.5 and the largest result stays just below 1.
  x ^= 0x38ECAC5FB3251675ull;
  x ^= x >> 20;
  x ^= x << 41;
  x ^= x >> 5;
  x *= 0x6A5D39EAE116586Dull;
  x ^= x >> 20;
  x ^= x << 41;
  const uint32_t bits = uint32_t(x ^ (x >> 5)) * 0xE116586Du;
  return double(bits) * 0x1p-32;
}

// Uses floor rather than truncation, so negative input wraps upwards too: -0.25 gives 0.75. The
// subtraction is done in double and narrowed last.
float frac(double v) { return float(v - std::floor(v)); }

}  // namespace

WindAnimatePass::WindAnimatePass() = default;
WindAnimatePass::~WindAnimatePass() = default;

void WindAnimatePass::init(CommandWrapper* wrapper, ID3D12RootSignaturePtr ignored, const void* bytecode,
                           size_t length) {
  ignored.reset();  // the pass builds its own layout
  if (!wrapper) throw ComError(E_POINTER);
  kernels::ensureRegistered();
  commandWrapper = wrapper;

  RootSignatureDescWrapper layout;
  // This table becomes root parameter 0 and the constants parameter 1, the indices animate binds
  // to. The ranges add up to 1 + 1 + 1 + 1 + 1 + 8 = 13 descriptors, which must stay equal to
  // kDescriptorsPerAnimation and in the order animate writes the views.
  RootSignatureDescWrapper::DescriptorTable* table = layout.addDescriptorTable(0);
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);  // the wind texture
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 1);  // the geometry's constant record
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 2);  // the deformed vertices
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 3);  // triangles
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 4);  // undeformed vertices
  table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 8, 5);  // UV sets
  // Counted in 32-bit words, as in the SetComputeRoot32BitConstants call in animate.
  layout.rootConstants = sizeof(WindConstants) / 4;
  constexpr D3D12_FILTER kFilter = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  layout.staticSamplers.append(staticSampler(kFilter, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 0, 0));
  layout.staticSamplers.append(staticSampler(kFilter, D3D12_TEXTURE_ADDRESS_MODE_MIRROR, 1, 0));
  layout.createRootSignature(rootSignature, wrapper->device, u"Wind Animate Root Signature",
                             D3D12_ROOT_SIGNATURE_FLAG_NONE);
  if (!rootSignature && layout.lastError)
    logError(&logHandler, "Wind Animate Root Signature error %d: %s", layout.lastError.code(),
             layout.lastError.record()->message);

  const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{rootSignature.get(),
                                               {bytecode, length},
                                               wrapper->nodeMask,
                                               {nullptr, 0},
                                               D3D12_PIPELINE_STATE_FLAG_NONE};
  HRESULT hr = wrapper->device->CreateComputePipelineState(&desc, IID_PPV_ARGS(pipelineState.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::WindAnimatePass::init", 67);
    pipelineState.reset();
  }

  // With the default limit this is 13 * 64 = 832 descriptors. The size is fixed here, so raising
  // batchLimit afterwards does not enlarge the heap; animate checks the real capacity for that
  // reason.
  const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                                            UINT(kDescriptorsPerAnimation * batchLimit),
                                            D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  hr = wrapper->device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(descriptorHeap.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::WindAnimatePass::init", 73);
    descriptorHeap.reset();
    return;
  }
  nextDescriptor = descriptorHeap->GetCPUDescriptorHandleForHeapStart();
}

void WindAnimatePass::dispatch(ID3D12DescriptorHeapPtr table0Heap, ID3D12DescriptorHeapPtr table1Heap,
                               uint32_t groupsX, uint32_t groupsY) {
  table0Heap.reset();
  table1Heap.reset();
}

void WindAnimatePass::animate(int deviceIndex, const WindAnimated* geometry, ID3D12ResourcePtr windTexture) {
  if (!commandWrapper || !geometry) throw ComError(E_POINTER);
  const D3D12_CPU_DESCRIPTOR_HANDLE heapStart = descriptorHeap->GetCPUDescriptorHandleForHeapStart();
  // Also when the scene raised the limit past what the heap was made for.
  const size_t capacity = descriptorHeap->GetDesc().NumDescriptors;
  const ID3D12DevicePtr& d3d = commandWrapper->device;
  const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  // Handles are byte addresses, so the distance is divided by the device's increment to count
  // descriptors.
  const size_t used = (nextDescriptor.ptr - heapStart.ptr) / increment;
  // After 64 animations of a default heap 832 descriptors are used, and 832 + 13 no longer fits.
  // The GPU reads descriptors when it executes, not when the list is recorded, so the pending work
  // must be submitted and finished before the heap is overwritten from its start.
  if (batchCount >= batchLimit || used + kDescriptorsPerAnimation > capacity) {
    commandWrapper->execute();
    commandWrapper->waitForIdle();
    batchCount = 0;
    nextDescriptor = heapStart;
  }
  // Taken after a possible rewind and before any view is written, so it marks the first descriptor
  // of this object. CPU and GPU handles have different base addresses but the same spacing, hence
  // the slot number is what carries over.
  const size_t slot = (nextDescriptor.ptr - heapStart.ptr) / increment;
  D3D12_GPU_DESCRIPTOR_HANDLE table = descriptorHeap->GetGPUDescriptorHandleForHeapStart();
  table.ptr += uint64_t(increment) * slot;

  // The wind texture fills the first descriptor of the table and the geometry the other twelve,
  // matching the ranges declared in init.
  createTexture2DSRV(d3d, nextDescriptor, increment, windTexture);
  geometry->writeWindViews(deviceIndex, nextDescriptor, increment);

  // The wrapper's own address: unlike its name text, never shared between objects.
  const double phase = objectPhase(uint64_t(reinterpret_cast<uintptr_t>(geometry)));
  WindConstants constants{};
  for (int i = 0; i < 4; ++i) constants.wind[i] = wind[i];
  // The phase shifts the large-scale noise per object so that objects do not sway in step; a phase
  // of 0.7 and an offset of 0.6 wrap to 0.3. The small-scale offsets below are passed on without
  // it.
  constants.largeOffset[0] = frac(phase + noiseOffsets[0]);
  constants.largeOffset[1] = frac(phase + noiseOffsets[1]);
  constants.smallOffset[0] = noiseOffsets[2];
  constants.smallOffset[1] = noiseOffsets[3];
  constants.smallTiling = 1.5f;
  constants.time = time;
  constants.amplitude = 1.0f;
  constants.flags = kWindHeightWeighted;

  const int64_t elements = geometry->windElementCount();
  // Rounds up so that a last, partly filled group still runs: one element needs one group, and
  // zero elements give a dispatch of zero groups, which does no work.
  const uint32_t groups = uint32_t((elements + kernels::kWindGroupSize - 1) / kernels::kWindGroupSize);
  const ID3D12GraphicsCommandListPtr& list = commandWrapper->commandList;
  list->SetPipelineState(pipelineState);
  // The root signature has to be set before the root arguments, and the heap before the table that
  // points into it.
  list->SetComputeRootSignature(rootSignature);
  ID3D12DescriptorHeap* const heaps[] = {descriptorHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, table);
  list->SetComputeRoot32BitConstants(1, sizeof constants / 4, &constants, 0);
  list->Dispatch(groups, 1, 1);

  // On the command wrapper of the geometry's device, which the pass of that
  // device records on as well.
  CommandWrapper* own = geometry->windCommandWrapper(deviceIndex);
  CommandWrapper* barrierWrapper = own ? own : commandWrapper;
  // Makes later GPU reads of the deformed vertices wait for the shader's writes. Without an output
  // buffer there is nothing to wait for.
  if (ID3D12Resource* output = geometry->windOutputBuffer(deviceIndex)) barrierWrapper->uavBarrier(output);
  ++batchCount;
}

}  // namespace zvdx
