/*
 * Fills a shader-visible descriptor heap with a fixed table of samplers, once for each scene
 * device. The order of the table's rows is the order of the heap, so shaders reach a sampler by
 * its position and a moved row changes what they sample with. createSamplerHeaps walks the devices
 * and hands the heap of each to createSceneSamplerHeap, which either replaces it whole or leaves
 * it empty. The CPU writes the descriptors directly, so no command list takes part.
 */
#include "zvdx/scene/scene_sampler_heap.h"

#include <cfloat>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

constexpr D3D12_TEXTURE_ADDRESS_MODE W = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
constexpr D3D12_TEXTURE_ADDRESS_MODE C = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;

// Holds just the settings in which the samplers differ; LOD bias, comparison, border colour and
// LOD range are the same for all and are filled in at creation.
struct SamplerRow {
  D3D12_FILTER filter;
  D3D12_TEXTURE_ADDRESS_MODE u, v, w;
  UINT anisotropy;
};

// Slots 4 and 5 are the same sampler, bound to s5 and s4.
constexpr SamplerRow kSamplers[kSceneSamplerCount] = {
    {D3D12_FILTER_MIN_MAG_MIP_LINEAR, W, W, W, 1},
    {D3D12_FILTER_MIN_MAG_MIP_LINEAR, C, W, W, 1},
    {D3D12_FILTER_MIN_MAG_MIP_POINT, C, C, C, 1},
    {D3D12_FILTER_MIN_MAG_MIP_LINEAR, C, C, C, 1},
    {D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, W, W, W, 1},
    {D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, W, W, W, 1},
    {D3D12_FILTER_ANISOTROPIC, W, W, W, 16},
};

}  // namespace

bool createSceneSamplerHeap(ID3D12DescriptorHeapPtr& heap, const Device& device) {
  ID3D12Device* d3d = device.device.get();
  if (!d3d) throw HrException(E_POINTER);
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, UINT(kSceneSamplerCount),
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, device.nodeMask};
  ID3D12DescriptorHeapPtr created;
  const HRESULT hr = d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(created.put()));
  // A success code with a null heap counts as a failure too and is reported as E_POINTER.
  if (FAILED(hr) || !created) {
    reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, "zvdx::createDescriptorHeap", __LINE__);
    heap.reset();  // never leave samplers of an older recreation bound
    return false;
  }
  heap = std::move(created);
  heap->SetName(u"Sampler Heap");

  // The size of a sampler descriptor depends on the device, so the step is queried; row n lands at
  // start + n * increment.
  const UINT increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
  for (const SamplerRow& row : kSamplers) {
    const D3D12_SAMPLER_DESC sampler{row.filter,
                                     row.u,
                                     row.v,
                                     row.w,
                                     0.0f,
                                     row.anisotropy,
                                     D3D12_COMPARISON_FUNC_ALWAYS,
                                     {0.0f, 0.0f, 0.0f, 0.0f},
                                     0.0f,
                                     FLT_MAX};
    d3d->CreateSampler(&sampler, handle);
    handle.ptr += increment;
  }
  return true;
}

void createSamplerHeaps(Scene& scene) {
  // Stops at the shorter of the two arrays. A heap that fails is left empty and the loop goes on
  // to the next device.
  for (int32_t d = 0; d < scene.devices.count && d < scene.deviceData.count; ++d) {
    if (!scene.devices[d]) throw HrException(E_POINTER);
    createSceneSamplerHeap(scene.deviceData[d].samplerHeap, *scene.devices[d]);
  }
}

}  // namespace zvdx
