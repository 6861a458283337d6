/*
 * Builds the scene's shader-visible descriptor heap and reads single descriptors back to prove
 * what landed in which slot. The fixture first creates the root signatures, then hands its device
 * table and one load state to the heap object. A case sets per-device inputs if it needs them,
 * calls recreate(), which sizes the heap and fills its fixed slots, and inspects the result by
 * absolute slot number. Later updates are driven by three change stamps. Where a case puts its own
 * buffers or textures in the heap, it drops the heap before they go out of scope.
 */
#include "zvdx/scene/scene_descriptor_heap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {
namespace {

using testing::GpuTest;

class SceneDescriptorHeapTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // The counters the heap reads come from the root-signature builders.
    ASSERT_TRUE(createSceneMeshLightsGRS(d3dDevice));
    ASSERT_TRUE(createSceneGeometryLRS(d3dDevice));
    // The table takes a plain pointer, and the fixture's device handle stays the owner.
    devices.append(device.get());
  }
  // The heaps go first and the base class's release step runs last, so no heap is still held here
  // when that step starts.
  void released() override {
    heaps.perDevice.clear();
    devices.freeMem();
    GpuTest::released();
  }
  // The index counts from the start of the heap, not of a section. Nothing checks that a heap
  // exists, so a successful recreate() has to come first. The reference points into the current
  // heap and goes stale once another recreate() replaces it.
  const d3d12::Descriptor& slot(int index, int d = 0) {
    return *d3d12::DescriptorHeap::from(heaps.perDevice[size_t(d)].heap.get())->at(UINT(index));
  }

  ZUtils::Table<Device*, 100> devices;
  SceneDescriptorHeap heaps;
  // Shared by the heap calls of a test: 0 lets them work, and a failed recreate() leaves 1 here.
  int32_t loadState = 0;
};

// The sections lie back to back: 347 fixed slots, one per texture, 3 per mesh light, 27 per
// geometry. With 2 lights and 5 geometries the lights start at 347, the geometries at 347 + 6 =
// 353, and the size is 353 + 135 = 488.
TEST_F(SceneDescriptorHeapTest, HeapLayout_Is347PlusTexturesPlus3mPlus27g) {
  const struct {
    int32_t textures, meshLights, geometries, meshLightStart, geometryStart, size;
  } cases[] = {
      {0, 0, 0, 347, 347, 347},
      {0, 2, 5, 347, 353, 347 + 6 + 135},
      {10, 1, 1, 357, 360, 357 + 3 + 27},
  };
  for (const auto& c : cases) {
    const SceneHeapLayout layout{c.textures, c.meshLights, c.geometries};
    EXPECT_EQ(layout.textureStart(), 347);
    EXPECT_EQ(layout.meshLightStart(), c.meshLightStart);
    EXPECT_EQ(layout.geometryStart(), c.geometryStart);
    EXPECT_EQ(layout.size(), c.size);
  }
}

TEST_F(SceneDescriptorHeapTest, Recreate_MakesNamedHeapsWithNullFixedViewsAndLeavesHairUnwritten) {
  // The first braces are textures, mesh lights and geometries, the second the change stamps. One
  // light and two geometries make 347 + 3 + 54 = 404 descriptors.
  ASSERT_TRUE(heaps.recreate(devices, {0, 1, 2}, {1, 1, 1}, loadState));
  EXPECT_EQ(loadState, 0);
  ID3D12DescriptorHeap* heap = heaps.perDevice[0].heap.get();
  ASSERT_TRUE(heap);
  EXPECT_EQ(d3d12::objectName(heap), u"Scene and Geometry Descriptor Heap");
  EXPECT_EQ(heap->GetDesc().NumDescriptors, 347u + 3u + 54u);
  EXPECT_EQ(heap->GetDesc().Type, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  EXPECT_EQ(heap->GetDesc().Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  ASSERT_TRUE(heaps.perDevice[0].samplerHeap);
  EXPECT_EQ(heaps.displacementDescriptorStart, 118);
  EXPECT_EQ(heaps.hairDescriptorStart, 126);
  EXPECT_EQ(validationMessages(), 0u);

  // Slot 44 (t1) and slot 102 (u72) are null views of their own kind.
  EXPECT_EQ(slot(44).kind, d3d12::DescriptorKind::ShaderResource);
  EXPECT_EQ(slot(44).resource, nullptr);
  EXPECT_EQ(slot(44).srv.ViewDimension, D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE);
  EXPECT_EQ(slot(102).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(slot(102).resource, nullptr);
  EXPECT_EQ(slot(102).uav.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(slot(46).kind, d3d12::DescriptorKind::ConstantBuffer);
  // D3D12 wants constant-buffer view sizes in multiples of 256, and 768 and 1536 are 3 and 6 times
  // that.
  EXPECT_EQ(slot(47).cbv.SizeInBytes, 768u);
  EXPECT_EQ(slot(103).cbv.SizeInBytes, 1536u);
  EXPECT_EQ(slot(63).srv.Buffer.StructureByteStride, 212u);
  EXPECT_EQ(slot(346).uav.Format, DXGI_FORMAT_R8_UINT);

  // Frame-slot views (0-42) are another writer's; the hair section and, without
  // the cirrus texture, the cloud slots stay unwritten on a fresh heap.
  for (int s = 0; s < 347; ++s) {
    // Among the fixed slots this leaves 43-109, 117-125 and 327-346 as the ones recreate() must
    // have written, even if only with null views.
    const bool unwritten = s < 43 || (s >= 110 && s < 117) || (s >= 126 && s < 327);
    EXPECT_EQ(slot(s).kind == d3d12::DescriptorKind::Empty, unwritten) << "slot " << s;
  }
  // The mesh-light and geometry sections get room but no views from recreate(), so slots 347 to
  // 403 are still empty.
  for (int s = 347; s < 404; ++s) EXPECT_EQ(slot(s).kind, d3d12::DescriptorKind::Empty) << "slot " << s;
}

TEST_F(SceneDescriptorHeapTest, TextureStampRecreates_MaterialChangeOnlyRefills) {
  ASSERT_TRUE(heaps.recreate(devices, {0, 0, 1}, {1, 1, 1}, loadState));
  ID3D12DescriptorHeap* first = heaps.perDevice[0].heap.get();
  ID3D12DescriptorHeap* firstSamplers = heaps.perDevice[0].samplerHeap.get();

  EXPECT_FALSE(heaps.needsUpdate({1, 1, 1}));
  // The layout now asks for 4 textures while the heap was built for none, yet equal stamps mean no
  // work: the stamps decide, not the counts.
  EXPECT_EQ(heaps.updateIfNeeded(devices, {4, 0, 1}, {1, 1, 1}, loadState), SceneHeapUpdate::None);

  // A changed material keeps the heap and rewrites the fixed slots.
  const_cast<d3d12::Descriptor&>(slot(102)).kind = d3d12::DescriptorKind::Empty;
  EXPECT_TRUE(heaps.needsUpdate({1, 1, 2}));
  EXPECT_EQ(heaps.updateIfNeeded(devices, {4, 0, 1}, {1, 1, 2}, loadState), SceneHeapUpdate::Refill);
  EXPECT_EQ(heaps.perDevice[0].heap.get(), first);
  EXPECT_EQ(slot(102).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(heaps.stamps.material, 2u);
  // The middle stamp also leads to a refill only. The heap keeps its old size although the layout
  // passed in has grown.
  EXPECT_EQ(heaps.updateIfNeeded(devices, {4, 0, 1}, {1, 2, 2}, loadState), SceneHeapUpdate::Refill);
  EXPECT_EQ(heaps.perDevice[0].heap.get(), first);

  // A new texture stamp makes new heaps of the new size, samplers included.
  EXPECT_EQ(heaps.updateIfNeeded(devices, {4, 0, 1}, {2, 2, 2}, loadState), SceneHeapUpdate::Recreate);
  EXPECT_EQ(loadState, 0);
  EXPECT_NE(heaps.perDevice[0].heap.get(), first);
  EXPECT_NE(heaps.perDevice[0].samplerHeap.get(), firstSamplers);
  // The counts held back so far take effect here: 4 textures and one geometry give 347 + 4 + 27 =
  // 378.
  EXPECT_EQ(heaps.perDevice[0].heap->GetDesc().NumDescriptors, 347u + 4u + 27u);
  EXPECT_EQ(heaps.stamps.texture, 2u);
  EXPECT_FALSE(heaps.needsUpdate({2, 2, 2}));
}

TEST_F(SceneDescriptorHeapTest, TextureViews_FollowTheFixedSlotsAndSkipAbsentTextures) {
  // Three textures and one light put the texture views at 347-349 and the first mesh-light view at
  // 350.
  ASSERT_TRUE(heaps.recreate(devices, {3, 1, 0}, {1, 1, 1}, loadState));
  ID3D12ResourcePtr flat =
      committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT, texture2DDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 4),
                D3D12_RESOURCE_STATE_COMMON);
  D3D12_RESOURCE_DESC volumeDesc = texture2DDesc(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT);
  volumeDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  // For a 3D texture this field is the depth, not an array size.
  volumeDesc.DepthOrArraySize = 4;
  ID3D12ResourcePtr volume =
      committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT, volumeDesc, D3D12_RESOURCE_STATE_COMMON);
  // One slot more than the heap has room for: it must not spill into the mesh-light views.
  const SceneTextureSlot slots[] = {{}, {flat.get(), false}, {volume.get(), true}, {flat.get(), false}};
  heaps.writeTextureViews(0, *device, slots, 4);

  // An entry without a resource is skipped but still uses up its position, so the next texture
  // lands at 348 and not at 347.
  EXPECT_EQ(slot(347).kind, d3d12::DescriptorKind::Empty);
  EXPECT_EQ(slot(348).resource, flat.get());
  EXPECT_EQ(slot(348).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(slot(348).srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // In D3D12 a mip count of -1 means all levels from the most detailed one down.
  EXPECT_EQ(slot(348).srv.Texture2D.MipLevels, UINT(-1));
  EXPECT_EQ(slot(349).resource, volume.get());
  EXPECT_EQ(slot(349).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE3D);
  EXPECT_EQ(slot(349).srv.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(slot(350).kind, d3d12::DescriptorKind::Empty);  // first mesh-light view
  EXPECT_EQ(validationMessages(), 0u);
  heaps.perDevice.clear();  // the views hold no references; drop the heap before the textures
}

// The sixteen matte views sit at slots 331-346. With 18 buffers the last two get no slot, and the
// heap stays at 347 descriptors whatever the count.
TEST_F(SceneDescriptorHeapTest, MultimatteSlots_ShowTheFirstSixteenBuffersAndNullViewsBeyond) {
  const uint32_t pixels = 16;
  std::vector<ID3D12ResourcePtr> buffers;
  for (int i = 0; i < 18; ++i)
    buffers.push_back(committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT,
                                bufferDesc(4 * pixels, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                                D3D12_RESOURCE_STATE_COMMON));
  for (size_t count : {size_t(0), size_t(3), size_t(18)}) {
    SCOPED_TRACE(count);
    // The matte list and pixel count are inputs kept in the per-device record, so the record must
    // exist before recreate(), which keeps them and reads them.
    heaps.perDevice.resize(1);
    heaps.perDevice[0].multimatteBuffers.clear();
    for (size_t i = 0; i < count; ++i) heaps.perDevice[0].multimatteBuffers.push_back(buffers[i].get());
    heaps.perDevice[0].pixelCount = pixels;
    ASSERT_TRUE(heaps.recreate(devices, {0, 0, 0}, {1, 1, 1}, loadState));
    EXPECT_EQ(heaps.perDevice[0].heap->GetDesc().NumDescriptors, 347u);
    EXPECT_EQ(slot(330).resource, nullptr);
    for (size_t k = 0; k < 16; ++k) {
      const d3d12::Descriptor& d = slot(331 + int(k));
      ASSERT_EQ(d.kind, d3d12::DescriptorKind::UnorderedAccess);
      EXPECT_EQ(d.uav.Format, DXGI_FORMAT_R8_UINT);
      if (k < count) {
        EXPECT_EQ(d.resource, buffers[k].get()) << k;
        // The views count single bytes: 4 bytes for each of 16 pixels make 64 elements.
        EXPECT_EQ(d.uav.Buffer.NumElements, 4 * pixels);
      } else {
        EXPECT_EQ(d.resource, nullptr) << k;
      }
    }
  }
  EXPECT_EQ(validationMessages(), 0u);
  heaps.perDevice.clear();
}

TEST_F(SceneDescriptorHeapTest, FixedSlots_ShowTheirResourcesAndStayNullWhereNoneExists) {
  ID3D12ResourcePtr buffer = committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT,
                                       bufferDesc(4096, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                                       D3D12_RESOURCE_STATE_COMMON);
  heaps.perDevice.resize(1);
  // The array is indexed by slot number, so an entry describes the view at that same heap
  // position.
  SceneSlotSource* sources = heaps.perDevice[0].sources;
  sources[43].address = 0x12340000;     // the top-level structure
  sources[44].address = 0x12340000;     // ignored: always a null view
  sources[63] = {buffer.get(), 0, 3, 212};
  sources[72] = {buffer.get(), 0, 5, 0};  // a struct record without stride reads 4-byte elements
  // A constant-buffer slot needs no element count: its size of 768 bytes belongs to the slot, and
  // only the location comes from the buffer.
  sources[47] = {buffer.get(), 0, 0, 0};
  sources[99] = {buffer.get(), 0, 16, 0};
  sources[102] = {buffer.get(), 0, 16, 0};  // ignored
  ASSERT_TRUE(heaps.recreate(devices, {0, 0, 0}, {1, 1, 1}, loadState));

  EXPECT_EQ(slot(43).srv.ViewDimension, D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE);
  // An acceleration-structure view carries its GPU address in the description and has no resource
  // pointer, so the address is what can be compared.
  EXPECT_EQ(slot(43).srv.RaytracingAccelerationStructure.Location, 0x12340000u);
  EXPECT_EQ(slot(44).srv.RaytracingAccelerationStructure.Location, 0u);
  EXPECT_EQ(slot(63).resource, buffer.get());
  EXPECT_EQ(slot(63).srv.Buffer.NumElements, 3u);
  EXPECT_EQ(slot(63).srv.Buffer.StructureByteStride, 212u);
  EXPECT_EQ(slot(72).srv.Buffer.StructureByteStride, 4u);
  EXPECT_EQ(slot(47).cbv.BufferLocation, buffer->GetGPUVirtualAddress());
  EXPECT_EQ(slot(47).cbv.SizeInBytes, 768u);
  EXPECT_EQ(slot(99).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(slot(99).resource, buffer.get());
  EXPECT_EQ(slot(99).uav.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(slot(102).resource, nullptr);
  EXPECT_EQ(slot(64).resource, nullptr);  // no moving-instance buffers yet
  EXPECT_EQ(slot(64).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(validationMessages(), 0u);
  heaps.perDevice.clear();
}

TEST_F(SceneDescriptorHeapTest, NoHeapYetOrBrokenScene_DoesNothing) {
  // With no heap built, differing stamps do not create one. The first heap has to come from
  // recreate().
  EXPECT_EQ(heaps.updateIfNeeded(devices, {0, 0, 0}, {5, 5, 5}, loadState), SceneHeapUpdate::None);
  EXPECT_TRUE(heaps.perDevice.empty());

  ASSERT_TRUE(heaps.recreate(devices, {0, 0, 0}, {1, 1, 1}, loadState));
  // Emptying a slot that a fill would write makes it a probe: it stays empty only if fill()
  // returns early.
  const_cast<d3d12::Descriptor&>(slot(44)).kind = d3d12::DescriptorKind::Empty;
  loadState = 1;
  heaps.fill(devices, {1, 1, 9}, loadState);
  EXPECT_EQ(slot(44).kind, d3d12::DescriptorKind::Empty);
  EXPECT_EQ(heaps.stamps.material, 1u);
  EXPECT_FALSE(heaps.recreate(devices, {0, 0, 0}, {2, 1, 1}, loadState));
}

TEST_F(SceneDescriptorHeapTest, RecreateBeforeTheSceneTableWasBuilt_BreaksTheSceneInsteadOfOverrunning) {
  // The counter is shared beyond this test, so it is put back before the remaining checks. The
  // check in between does not end the test on failure, so the restore is reached either way.
  const int32_t saved = sceneFixedDescriptorCount.exchange(0);
  EXPECT_FALSE(heaps.recreate(devices, {0, 0, 0}, {1, 1, 1}, loadState));
  sceneFixedDescriptorCount = saved;
  EXPECT_EQ(loadState, 1);
  EXPECT_EQ(log->at(kLogError).size(), 1u);
}

TEST_F(SceneDescriptorHeapTest, FailedHeapCreation_BreaksTheSceneAndIsReported) {
  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  EXPECT_FALSE(heaps.recreate(devices, {0, 0, 0}, {1, 1, 1}, loadState));
  EXPECT_EQ(loadState, 1);
  // The per-device record exists even though its heap could not be made, so callers have to test
  // the heap itself.
  EXPECT_FALSE(heaps.perDevice[0].heap);
  ASSERT_FALSE(log->at(kLogError).empty());
  EXPECT_NE(log->at(kLogError)[0].find("zvdx::createDescriptorHeap"), std::string::npos);
}

}  // namespace
}  // namespace zvdx
