// The scene's descriptor and sampler heaps on the software device: what the
// device records and stamps see after a recreation, a refill and a clear.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/scene/scene_sampler_heap.h"

namespace zvdx {
namespace {

using testing::GpuTest;

// Runs a small scene of 4 by 3 pixels on the GPU fixture's single device, so the tests read
// deviceData[0] throughout. What a fill wrote is checked against the software device's record of
// each descriptor.
class SceneBinding : public GpuTest {
 protected:
  static constexpr int kW = 4, kH = 3;

  void SetUp() override {
    GpuTest::SetUp();
    // The heap layout reads the counters the root-signature builders write.
    ASSERT_TRUE(createSceneMeshLightsGRS(d3dDevice));
    ASSERT_TRUE(createSceneGeometryLRS(d3dDevice));
    // The hub receives a bare pointer to the fixture's device and must have it before the scene is
    // built on the hub.
    hub.devices.append(device.get());
    scene = std::make_unique<Scene>(&hub);
    scene->setResolution(kW, kH, kW, kH);
  }
  // Tears down in reverse order of use: the scene goes while the hub and its device are still
  // there, then the test's buffer references, then the hub's device list, and the base class comes
  // last.
  void released() override {
    scene.reset();
    buffers.clear();
    hub.devices.freeMem();
    GpuTest::released();
  }
  // Looks the heap up on every call, so it follows a recreation. The heap must exist. A returned
  // reference belongs to the heap of that moment and should not be kept across a recreation.
  const d3d12::Descriptor& slot(int index) {
    return *d3d12::DescriptorHeap::from(scene->deviceData[0].sceneDescriptorHeap.get())->at(UINT(index));
  }
  // Keeps a reference in buffers as well as in the device record, in the same order, so a test can
  // compare slot k with buffers[k]. Each buffer has 4 * 4 * 3 = 48 bytes.
  void addMultimatteBuffers(int count) {
    for (int i = 0; i < count; ++i) {
      buffers.push_back(committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT,
                                  bufferDesc(4 * kW * kH, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                                  D3D12_RESOURCE_STATE_COMMON));
      scene->deviceData[0].multimatteBuffers.append(buffers.back());
    }
  }

  HubContext hub;
  std::unique_ptr<Scene> scene;
  std::vector<ID3D12ResourcePtr> buffers;
};

TEST_F(SceneBinding, Recreation_PublishesHeapsAndStampsAndShowsTheDeviceMultimatteBuffers) {
  addMultimatteBuffers(2);
  // The first triple holds the counts that size the heap, led by the texture slots. The second
  // holds the texture, shading-graph and material stamps, which the scene must report as 3, 4 and
  // 5 afterwards.
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({2, 0, 1}, {3, 4, 5}));
  const Scene::DeviceData& data = scene->deviceData[0];
  ASSERT_TRUE(data.sceneDescriptorHeap);
  // The device record and the scene's heap set must name the same heap objects, or binding and
  // filling would work on different heaps.
  EXPECT_EQ(data.sceneDescriptorHeap.get(), scene->descriptorHeaps.perDevice[0].heap.get());
  EXPECT_EQ(data.samplerHeap.get(), scene->descriptorHeaps.perDevice[0].samplerHeap.get());
  EXPECT_EQ(data.sceneDescriptorHeap->GetDesc().NumDescriptors, UINT(SceneHeapLayout{2, 0, 1}.size()));
  EXPECT_EQ(scene->textureStamp, 3u);
  EXPECT_EQ(scene->shadingGraphStamp, 4u);
  EXPECT_EQ(scene->materialStamp, 5u);
  // Slots 331 to 333 are read with two buffers present: the first two show them with 48 elements
  // each, and 333 must still be an unordered-access view, with no resource.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const d3d12::Descriptor& d = slot(331 + k);
    ASSERT_EQ(d.kind, d3d12::DescriptorKind::UnorderedAccess);
    EXPECT_EQ(d.resource, k < 2 ? buffers[size_t(k)].get() : nullptr);
    if (k < 2) EXPECT_EQ(d.uav.Buffer.NumElements, UINT(4 * kW * kH));
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneBinding, PerFrameCheck_RefillsOnMaterialsRecreatesOnTexturesAndNothingBeforeTheFirstHeap) {
  // The per-frame check never makes the first heap: without one it reports None and leaves the
  // device record empty, whatever stamps it is given.
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded({0, 0, 0}, {1, 1, 1}), SceneHeapUpdate::None);
  EXPECT_FALSE(scene->deviceData[0].sceneDescriptorHeap);

  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
  EXPECT_FALSE(scene->descriptorHeapNeedsUpdate({1, 1, 1}));
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded({0, 0, 0}, {1, 1, 1}), SceneHeapUpdate::None);

  // A buffer that appears before a refill is shown by it.
  addMultimatteBuffers(1);
  // Remembered to tell a refill from a recreation: a refill rewrites the slots of the same heap
  // object.
  ID3D12DescriptorHeap* before = scene->deviceData[0].sceneDescriptorHeap.get();
  // Just the material stamp moves, from 1 to 2, and this is enough for a refill without a new
  // heap.
  EXPECT_TRUE(scene->descriptorHeapNeedsUpdate({1, 1, 2}));
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded({0, 0, 0}, {1, 1, 2}), SceneHeapUpdate::Refill);
  EXPECT_EQ(scene->deviceData[0].sceneDescriptorHeap.get(), before);
  EXPECT_EQ(scene->materialStamp, 2u);
  EXPECT_EQ(slot(331).resource, buffers[0].get());

  // Now the texture stamp moves from 1 to 2 while the material stamp stays at 2. The heap is
  // recreated, which lets its size follow the new count of six texture slots.
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded({6, 0, 0}, {2, 1, 2}), SceneHeapUpdate::Recreate);
  EXPECT_EQ(scene->textureStamp, 2u);
  EXPECT_EQ(scene->deviceData[0].sceneDescriptorHeap->GetDesc().NumDescriptors,
            UINT(SceneHeapLayout{6, 0, 0}.size()));
  EXPECT_EQ(scene->deviceData[0].samplerHeap.get(), scene->descriptorHeaps.perDevice[0].samplerHeap.get());
}

TEST_F(SceneBinding, Fill_ShowsTheDeviceBuffersAndKeepsTheAlwaysNullSlots) {
  // Stores the reference in the fixture's list, so the resource outlives the test body and is
  // released after the scene.
  const auto buffer = [&](uint64_t bytes) {
    buffers.push_back(committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT,
                                bufferDesc(bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                                D3D12_RESOURCE_STATE_COMMON));
    return buffers.back();
  };
  SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  b.options.gpu = buffer(768);
  // The record is resource, element count and stride: 6 elements of 24 bytes fill the 144 bytes,
  // and slot 75 must repeat both numbers.
  b.lightCacheA = {buffer(24 * 6), 6, 24};
  b.floatBuffer = {buffer(4 * kW * kH), kW * kH, 4};
  b.rtxdiFrameData.gpu = buffer(1536);
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));

  // Constant-buffer views must be a multiple of 256 bytes in Direct3D 12. The 768 bytes here and
  // the 1536 bytes of slot 103 meet that, so the views cover the whole buffers.
  EXPECT_EQ(slot(47).cbv.BufferLocation, b.options.gpu->GetGPUVirtualAddress());
  EXPECT_EQ(slot(47).cbv.SizeInBytes, 768u);
  EXPECT_EQ(slot(75).resource, b.lightCacheA.resource.get());
  EXPECT_EQ(slot(75).uav.Buffer.NumElements, 6u);
  EXPECT_EQ(slot(75).uav.Buffer.StructureByteStride, 24u);
  EXPECT_EQ(slot(99).resource, b.floatBuffer.resource.get());
  EXPECT_EQ(slot(99).uav.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(slot(103).cbv.SizeInBytes, 1536u);
  EXPECT_EQ(slot(76).resource, nullptr);  // missing buffers are null views of their kind
  EXPECT_EQ(slot(76).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(slot(43).srv.RaytracingAccelerationStructure.Location, 0u);  // no top-level structure yet
  EXPECT_EQ(slot(44).kind, d3d12::DescriptorKind::ShaderResource);
  EXPECT_EQ(slot(102).resource, nullptr);
  EXPECT_EQ(validationMessages(), 0u);
}

// The device's read-only tables, among them the Perlin table the shading-graph noises
// read at t40, show in slots 79-91 in the formats of their views; before the hub has
// uploaded them the slots are null views.
TEST_F(SceneBinding, Fill_ShowsTheDeviceShaderTablesInSlots79To91) {
  const struct {
    int slot;
    Device::ShaderTable table;
    DXGI_FORMAT format;  // UNKNOWN: structured
  } cases[] = {
      {79, Device::kPerlinNoise, DXGI_FORMAT_R32_FLOAT},       {80, Device::kClosestNeighbours, DXGI_FORMAT_R32_SINT},
      {81, Device::kTenvorNoise, DXGI_FORMAT_R32_SINT},        {82, Device::kLobeDimensions, DXGI_FORMAT_UNKNOWN},
      {83, Device::kReflectionLobe, DXGI_FORMAT_R32_FLOAT},    {84, Device::kReflectionCdf, DXGI_FORMAT_R32_FLOAT},
      {85, Device::kForwardLobe, DXGI_FORMAT_R32_FLOAT},       {86, Device::kForwardCdf, DXGI_FORMAT_R32_FLOAT},
      {87, Device::kDiffuseLobe, DXGI_FORMAT_R32_FLOAT},       {88, Device::kDiffuseCdf, DXGI_FORMAT_R32_FLOAT},
      {89, Device::kBaseOffsetPairs, DXGI_FORMAT_R32G32_UINT}, {90, Device::kDigits, DXGI_FORMAT_R32_UINT},
      {91, Device::kInverse, DXGI_FORMAT_R32_UINT},
  };
  // This first fill happens before any upload, so it has to give views of the right kind with no
  // resource behind them.
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
  for (const auto& c : cases) {
    EXPECT_EQ(slot(c.slot).kind, d3d12::DescriptorKind::ShaderResource) << c.slot;
    EXPECT_EQ(slot(c.slot).resource, nullptr) << c.slot << ": nothing uploaded yet";
  }

  SharedShaderTables tables;
  buildSharedShaderTables(tables);
  // The wrapper is local and is lent to the device for the upload alone. The device's pointer is
  // set back to null below, before the wrapper is destroyed at the end of the test.
  CommandWrapper direct(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  device->directWrapper = &direct;
  device->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
  // Executing and then waiting completes the recorded work before the wrapper is withdrawn and the
  // slots are checked.
  direct.execute();
  direct.waitForIdle();
  device->directWrapper = nullptr;
  // The upload does not touch the existing heap, so it is filled again. Passing the heap's own
  // stamps rewrites the slots without announcing a new version.
  scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    const GpuBuffer& table = device->shaderTables[c.table];
    ASSERT_NE(table.allocation.resource(), nullptr);
    const d3d12::Descriptor& d = slot(c.slot);
    EXPECT_EQ(d.resource, table.allocation.resource());
    EXPECT_EQ(d.srv.Format, c.format);
    EXPECT_EQ(d.srv.Buffer.NumElements, UINT(table.count));
    // A structured view has format UNKNOWN and carries the element size as its stride. A typed
    // view takes the element size from its format, so its stride must be 0.
    EXPECT_EQ(d.srv.Buffer.StructureByteStride, c.format == DXGI_FORMAT_UNKNOWN ? UINT(table.stride) : 0u);
  }
  EXPECT_EQ(slot(79).srv.Buffer.NumElements, UINT(kernels::kShadingNoiseTableWords));
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneBinding, Fill_ShowsTheAutoExposureHistoryInSlot57) {
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(slot(57).resource, nullptr);
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  // The buffer is 1024 bytes wide, which as 4-byte R32_FLOAT elements gives the 256 elements
  // expected in slot 57.
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 1024, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
                                 D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS};
  ID3D12ResourcePtr history;
  ASSERT_TRUE(SUCCEEDED(d3dDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                           D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                           IID_PPV_ARGS(history.put()))));
  scene->deviceData[0].autoExposure = history;
  scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
  EXPECT_EQ(slot(57).resource, history.get());
  EXPECT_EQ(slot(57).srv.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(slot(57).srv.Buffer.NumElements, 256u);
  // Takes the buffer out of the record and fills once more, so slot 57 no longer names it when the
  // local reference ends.
  scene->deviceData[0].autoExposure = nullptr;
  scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
}

TEST_F(SceneBinding, MinMipBuffers_FollowTheTextureSlotCountAndShowInSlot109) {
  // Three texture slots at 4 bytes each make the 12-byte buffer checked below; five slots later
  // make 20 bytes.
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({3, 0, 0}, {1, 1, 1}));
  const Scene::DeviceData& data = scene->deviceData[0];
  ASSERT_TRUE(data.minMipGpu);
  ASSERT_TRUE(data.minMipReadback);
  EXPECT_EQ(d3d12::objectName(data.minMipGpu.get()), u"TextureManager::MinMip::GPU");
  EXPECT_EQ(d3d12::objectName(data.minMipReadback.get()), u"TextureManager::MinMip::ReadBack");
  EXPECT_EQ(data.minMipGpu->GetDesc().Width, 12u);
  EXPECT_EQ(slot(109).resource, data.minMipGpu.get());
  EXPECT_EQ(slot(109).uav.Buffer.NumElements, 3u);
  EXPECT_EQ(slot(109).uav.Buffer.StructureByteStride, 4u);

  // The next call changes the texture stamp but not the slot count, so the buffer must be the same
  // object. A change of count replaces it.
  ID3D12Resource* kept = data.minMipGpu.get();
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({3, 0, 0}, {2, 1, 1}));
  EXPECT_EQ(data.minMipGpu.get(), kept);
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({5, 0, 0}, {3, 1, 1}));
  EXPECT_EQ(data.minMipGpu->GetDesc().Width, 20u);

  // Going from five slots to six forces a new allocation, which meets the injected failure. The
  // call returns false and the scene is marked broken by loadState 1.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  EXPECT_FALSE(scene->createAndFillDescriptorHeap({6, 0, 0}, {4, 1, 1}));
  EXPECT_EQ(scene->loadState, 1);
}

TEST_F(SceneBinding, TextureSection_ShowsResidentSlotsAndTheTextureInfoTable) {
  TextureManager textures(hub.devices, nullptr);
  scene->textureManager = &textures;
  ZUtils::Table<ID3D12ResourcePtr, 100> created;
  // The three textures take slots 0 to 2. The first two receive GPU resources through their
  // tables; the third passes no table and stays without GPU levels. The trailing 8 on the second
  // is what gives it a 3D view.
  TextureHandle resident = textures.createTexture(8, 4, 4, 8, true, &created, false, false);
  ZUtils::Table<ID3D12ResourcePtr, 100> volumeCopies;
  TextureHandle volume = textures.createTexture(4, 4, 1, 32, false, &volumeCopies, false, false, 8);
  TextureHandle pending = textures.createTexture(8, 4, 1, 32, true, nullptr, false, false);
  ASSERT_EQ(pending.index, 2);
  // The manager's version serves as the texture stamp, and after the fill publishedVersion must
  // have caught up with it.
  const uint64_t stamp = uint64_t(textures.version.load());
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({3, 0, 0}, {stamp, 1, 1}));
  // Texture slots start at an offset given by the layout, so it is read from there and not written
  // as a number.
  const int32_t first = scene->descriptorHeaps.layout.textureStart();
  EXPECT_EQ(slot(first).resource, created[0].get());
  EXPECT_EQ(slot(first).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(slot(first + 1).resource, volumeCopies[0].get());
  EXPECT_EQ(slot(first + 1).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE3D);
  EXPECT_EQ(slot(first + 2).resource, nullptr) << "a slot without GPU levels keeps no view";

  ASSERT_TRUE(textures.infoBuffers.size() == 1 && textures.infoBuffers[0].infoGPU);
  EXPECT_EQ(slot(71).resource, textures.infoBuffers[0].infoGPU.get());
  EXPECT_EQ(slot(71).srv.Buffer.NumElements, 3u);
  EXPECT_EQ(slot(71).srv.Buffer.StructureByteStride, 20u);
  EXPECT_EQ(textures.publishedVersion, textures.version.load());

  // A table that cannot be allocated breaks the scene.
  textures.version.fetch_add(1);
  // The raised version makes the published info table out of date, so it has to be allocated
  // again. The count stays at three, so the min-mip buffers are kept and the failure reaches the
  // table.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  EXPECT_FALSE(scene->createAndFillDescriptorHeap({3, 0, 0}, {stamp + 1, 1, 1}));
  d3d12::clearInjectedFailures();
  EXPECT_EQ(scene->loadState, 1);
  // The texture manager is local to this test while the scene lives until teardown, so the scene
  // must let go of it here.
  scene->textureManager = nullptr;
}

TEST_F(SceneBinding, BrokenScene_RefusesRecreationAndLeavesTheFillUndone) {
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
  // Breaks the scene by hand while a valid heap exists, so the refusals below come from loadState
  // and not from a missing heap.
  scene->loadState = 1;
  // The material stamp 7 must not be taken over: it stays at 1, since a recorded 7 would claim a
  // fill that never happened.
  scene->fillDescriptorHeap({1, 1, 7});
  EXPECT_EQ(scene->materialStamp, 1u);
  EXPECT_FALSE(scene->createAndFillDescriptorHeap({0, 0, 0}, {2, 1, 1}));
}

TEST_F(SceneBinding, FailedHeapCreation_BreaksTheSceneAndEmptiesTheDeviceRecord) {
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
  // A working heap exists at this point. The failure must empty the device record, not leave the
  // earlier heap in it.
  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  EXPECT_FALSE(scene->createAndFillDescriptorHeap({0, 0, 0}, {2, 1, 1}));
  EXPECT_EQ(scene->loadState, 1);
  EXPECT_FALSE(scene->deviceData[0].sceneDescriptorHeap);
}

TEST_F(SceneBinding, SamplerHeaps_HoldSevenNamedSamplersPerDeviceAndAFailureEmptiesThem) {
  // Called directly, without createAndFillDescriptorHeap, to show that the sampler heaps do not
  // depend on the descriptor heap.
  createSamplerHeaps(*scene);
  ID3D12DescriptorHeap* heap = scene->deviceData[0].samplerHeap.get();
  ASSERT_TRUE(heap);
  EXPECT_EQ(heap->GetDesc().Type, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  EXPECT_EQ(heap->GetDesc().NumDescriptors, UINT(kSceneSamplerCount));
  EXPECT_EQ(d3d12::objectName(heap), u"Sampler Heap");

  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  // The second call starts with a heap already in place. When creation fails, the device record
  // ends up empty and an error is logged, so the earlier heap does not pass for a new one.
  createSamplerHeaps(*scene);
  EXPECT_FALSE(scene->deviceData[0].samplerHeap);
  ASSERT_FALSE(log->at(kLogError).empty());
}

}  // namespace
}  // namespace zvdx
