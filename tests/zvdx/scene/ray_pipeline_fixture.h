#pragma once
// Ray-generation programs of the kernel library in a ray-tracing pipeline on
// a wrapped software device, and the scene that dispatches them as the hub
// leaves it: pipeline slot 0 built on the root signature the device holds as
// its "Scene GRS", and a shader table with each program at its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "support/ray_gen_state_object.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

class RayPipelineTest : public WrappedGpuTest {
 protected:
  // A ray-generation program by its export, and its record in the shader table.
  struct RayGenRecord {
    const char16_t* exportName;
    int32_t record;
  };

  void SetUp() override {
    WrappedGpuTest::SetUp();
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
  }
  void released() override {
    scene.reset();
    for (PipelineSlot& slot : pipelines) slot.stateObject.reset();
    pipelines.setCount(0);
    buffers.clear();
    table.reset();
    if (device) device->heldObjects[0].reset();
    grs.reset();
    WrappedGpuTest::released();
  }

  // An upload buffer (256 bytes at least) holding `data`, kept until the test ends.
  ID3D12ResourcePtr upload(const void* data, size_t size) {
    ID3D12ResourcePtr r = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, std::max<size_t>(size, 256));
    std::memcpy(d3d12::Resource::from(r)->host(), data, size);
    buffers.push_back(r);
    return r;
  }
  // A default-heap buffer resting in GENERIC_READ, as the scene keeps its GPU copies.
  ID3D12ResourcePtr gpuBuffer(uint64_t bytes) {
    ID3D12ResourcePtr r = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, bytes);
    direct->transition(r.get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_GENERIC_READ);
    return r;
  }

  // Slot 0 as the hub's pipeline job builds it: `programs` over `signature`,
  // which the device holds as the scene's; then a shader table of `records`
  // records, `stride` bytes apart, every other record without a program.
  void buildPipeline(ID3D12RootSignaturePtr signature, std::initializer_list<RayGenRecord> programs,
                     int32_t records, uint64_t stride) {
    grs = std::move(signature);
    ASSERT_TRUE(grs);
    device->heldObjects[0] = IUnknownPtr(grs.get());
    std::vector<const char16_t*> names;
    for (const RayGenRecord& p : programs) names.push_back(p.exportName);
    pipelines.setCount(1);
    ASSERT_NO_FATAL_FAILURE(createRayGenStateObject(d3dDevice, grs.get(), names, pipelines[0].stateObject));
    ID3D12StateObjectPropertiesPtr props = pipelines[0].stateObject.as<ID3D12StateObjectProperties>();
    std::vector<uint8_t> bytes(size_t(records) * stride);
    for (const RayGenRecord& p : programs)
      std::memcpy(bytes.data() + size_t(p.record) * stride, props->GetShaderIdentifier(p.exportName), 32);
    table = upload(bytes.data(), bytes.size());
    tableStride = stride;
  }

  // The scene of the hub with the one device and slot 0, its ray
  // generation records at the shader table.
  void createScene() {
    hub.devices.append(device.get());
    hub.pipelines = &pipelines;
    scene = std::make_unique<Scene>(&hub);
    scene->deviceData[0].dispatchTemplate.RayGenerationShaderRecord = {table->GetGPUVirtualAddress(),
                                                                       tableStride};
  }
  // Device 0's shader-visible scene heaps: views and samplers.
  void createSceneHeaps(UINT views, UINT samplers) {
    Scene::DeviceData& data = scene->deviceData[0];
    const D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, views,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, samplers,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&rh, IID_PPV_ARGS(data.sceneDescriptorHeap.put())), S_OK);
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&sh, IID_PPV_ARGS(data.samplerHeap.put())), S_OK);
  }

  HubContext hub;
  ZUtils::Table<PipelineSlot> pipelines;
  ID3D12RootSignaturePtr grs;
  ID3D12ResourcePtr table;
  uint64_t tableStride = 0;
  std::vector<ID3D12ResourcePtr> buffers;
  std::unique_ptr<Scene> scene;
};

}  // namespace zvdx::testing
