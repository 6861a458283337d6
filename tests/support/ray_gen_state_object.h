#pragma once
// A ray-tracing pipeline of ray-generation programs of the kernel library on
// a software device, as the tests that dispatch them by hand build it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d12/d3d12_device.h"

namespace zvdx::testing {

// A pipeline of the library's `exports` (none: every program it holds) with `global` as its global root
// signature, one payload and one level of recursion.
inline void createRayGenStateObject(const ID3D12DevicePtr& device, ID3D12RootSignature* global,
                                    const std::vector<const char16_t*>& exports, ID3D12StateObjectPtr& out) {
  static constexpr uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
  std::vector<D3D12_EXPORT_DESC> descs;
  for (const char16_t* name : exports) descs.push_back({name, nullptr, D3D12_EXPORT_FLAG_NONE});
  const D3D12_DXIL_LIBRARY_DESC library{{kLibrary, sizeof kLibrary}, UINT(descs.size()), descs.data()};
  const D3D12_GLOBAL_ROOT_SIGNATURE globalSignature{global};
  const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{16, 8};
  const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
  const D3D12_STATE_SUBOBJECT subobjects[4] = {
      {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
      {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalSignature},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
  const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 4, subobjects};
  ID3D12Device5Ptr device5 = device.as<ID3D12Device5>();
  ASSERT_TRUE(device5);
  ASSERT_EQ(device5->CreateStateObject(&desc, IID_PPV_ARGS(out.put())), S_OK);
}

}  // namespace zvdx::testing
