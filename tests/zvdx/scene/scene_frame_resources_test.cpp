/*
 * Exercises what a scene keeps on each device for rendering a frame: the descriptor views of its
 * output buffers, the sky model table with the sky bake that reads it, and the wind pass that
 * deforms marked geometry. The fixture puts one device into a hub, and a test builds its scene on
 * that hub when it needs one. Tests then drive the scene and look at the results through the
 * platform layer, by decoding heap entries, comparing fence values or reading buffers back. GPU
 * work has to be executed and waited for before its results are read or the objects it uses go
 * away.
 */
#include "zvdx/scene/scene_frame_resources.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/hub_pipelines.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/kernels/wind_kernels.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_sky.h"

namespace zvdx {
namespace {

using d3d12::Descriptor;
using d3d12::DescriptorKind;

// The hub holds a plain pointer to the device that the base fixture owns, and the scene gets the
// address of the hub. Scenes are not built in SetUp, because some tests need none and one builds
// its own on a device without queues.
class FrameResourcesTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be asked for
    // here. Without this return the lines below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    hub.devices.append(device.get());
  }
  // The scene and the heap go before the base releases what they were created on. Anything new in
  // this fixture that lives on the device has to be reset here too, ahead of the base call.
  void released() override {
    scene.reset();
    heap.reset();
    WrappedGpuTest::released();
  }

  void makeScene() { scene = std::make_unique<Scene>(&hub); }

  ID3D12DescriptorHeapPtr makeHeap(UINT count) {
    ID3D12DescriptorHeapPtr h;
    // Shader-visible, as a heap has to be before a command list can bind it. The tests still read
    // its entries from the CPU through at().
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, count,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    EXPECT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(h.put())), S_OK);
    return h;
  }
  uint32_t increment() {
    return d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  // Returns a reference into the heap's own memory, not a copy. A caller can keep it and see what
  // a later update writes to the same entry, as the noise texture test does. The index is not
  // checked against the heap's size.
  const Descriptor& at(ID3D12DescriptorHeap* h, int i) {
    D3D12_CPU_DESCRIPTOR_HANDLE c = h->GetCPUDescriptorHandleForHeapStart();
    c.ptr += uint64_t(i) * increment();
    return *d3d12::descriptorAt(c);
  }

  // The wind pass of device 0 and `stalk` marked for it (a stalk of five
  // vertices, packed as the mesh upload leaves a structure the GPU deforms
  // every frame), registered in the scene's new top level.
  void prepareWind(BLASWrapper& stalk) {
    // The pipeline has to exist before the scene is asked to animate. A failed assertion below
    // leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    const auto shader = kernels::windAnimateShader();
    device->windAnimatePass.init(direct.get(), nullptr, shader.data(), shader.size());
    ASSERT_TRUE(device->windAnimatePass.pipelineState);
    auto* g = new BLASGeometry;
    g->vertexCount = 5;
    g->triangleCount = 3;
    // The stride is counted in 4-byte words here, while the channels below give it in bytes: 3
    // words are the 12 bytes of one vertex position.
    g->constants[BLASGeometry::kVertexStrideWord] = 3;
    // A deformation count above zero is what sets this structure apart from the plain one in the
    // test without marked structures.
    g->constants[BLASGeometry::kDeformationCountWord] = 1;
    // Each channel gives offset, count and stride. Five vertices of 12 bytes end at byte 60, so
    // the triangles start at 64, and three of them end at byte 100. The constant record lies in a
    // buffer of its own and takes 240 bytes from offset 0. Both fit the 256 bytes allocated below.
    g->channels[BLASGeometry::kVertices] = {0, 5, 12};
    g->channels[BLASGeometry::kTriangles] = {64, 3, 12};
    g->channels[BLASGeometry::kConstantRecord] = {0, 1, 240};
    stalk.buildOrder.append(g);
    stalk.perDevice.setCount(1);
    // Entry 0 belongs to the hub's first device, so the count has to be set before this reference
    // is taken.
    BLASWrapper::PerDevice& pd = stalk.perDevice[0];
    pd.device = device.get();
    // The deformation needs the untouched vertices as well as the buffer it writes, hence a
    // separate original next to the two category buffers. All three allow unordered access.
    for (ID3D12ResourcePtr* r : {&pd.categoryBuffers[BLASWrapper::kVerticesAndTriangles],
                                 &pd.categoryBuffers[BLASWrapper::kConstData], &pd.origVerticesAndTris})
      *r = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, 256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    scene->createMainTLAS();
    // The top level has to exist before a structure can be registered in it. The refit flag is
    // cleared last, so that a test that finds it set knows the wind update did it.
    scene->tlas->registerBLAS(&stalk, {});
    scene->tlas->blasRefitted = false;
  }

  // Distinct buffers per slot and kind (the overlay a texture), as the
  // device-buffer creation hands them over.
  void fillOutputs(FrameSlotOutputs& outputs, bool shareSlots) {
    // Slot 0 is filled completely before slot 1, which is what lets the shared case below copy
    // from it.
    for (int slot = 0; slot < 2; ++slot)
      for (int kind = 0; kind < kOutputKindCount; ++kind) {
        // Sharing copies the pointers, so both slots name the same resources and each of them is
        // held twice.
        if (slot == 1 && shareSlots) {
          outputs[1][kind] = outputs[0][kind];
          continue;
        }
        // 4096 bytes are enough for the largest use here: 96 elements at the widest stride of 16
        // bytes take 1536.
        outputs[slot][kind] =
            kind == kOutputOverlay
                ? committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
                            texture2DDesc(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1,
                                          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                            D3D12_RESOURCE_STATE_UNORDERED_ACCESS)
                : committedBuffer(D3D12_HEAP_TYPE_DEFAULT, 4096, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
      }
  }

  // Declared before the scene, so that it is still there when the scene is destroyed, members
  // being destroyed in reverse order.
  HubContext hub;
  std::unique_ptr<Scene> scene;
  ID3D12DescriptorHeapPtr heap;
};

// Expected views, in heap order: kind, slot (0 current, 1 other), UAV, stride.
struct ExpectedView {
  int kind;
  // Relative to the frame slot being written, not an index into the outputs: with frame slot 1,
  // the value 1 here means slot 0.
  int slot;
  bool uav;
  uint32_t stride;  // 0: texture or typed
};
// The first 25 entries are writable views of the current slot, the next 17 readable views of the
// other one, so index 25 is the previous velocity. The order is a contract between the writer and
// this table: an entry inserted in the middle shifts everything after it, including the index 25
// used in the frame slot test.
constexpr ExpectedView kExpected[42] = {
    {kOutputBeauty, 0, true, 8},
    {kOutputOverlay, 0, true, 0},
    {kOutputNormalDepth, 0, true, 8},
    {kOutputSvgfId, 0, true, 4},
    {kOutputWorldPosition, 0, true, 16},
    {kOutputMaterialParams, 0, true, 12},
    {kOutputVelocity, 0, true, 8},
    {kOutputAlbedo, 0, true, 8},
    {kOutputAdditional, 0, true, 16},
    {kOutputCheckerNormalDepth, 0, true, 8},
    {kOutputCheckerSvgfId, 0, true, 4},
    {kOutputCheckerVelocity, 0, true, 8},
    {kOutputCheckerReflectedAlbedo, 0, true, 8},
    {kOutputCheckerRgb, 0, true, 8},
    {kOutputNoiseLevel, 0, true, 0},
    {kOutputLighting, 0, true, 12},
    {kOutputGi, 0, true, 12},
    {kOutputReflection, 0, true, 12},
    {kOutputSpecular, 0, true, 12},
    {kOutputRefraction, 0, true, 12},
    {kOutputAtmosphere, 0, true, 12},
    {kOutputDiffuseFilter, 0, true, 12},
    {kOutputObjectMask, 0, true, 12},
    {kOutputMaterialMask, 0, true, 12},
    {kOutputSinglePass, 0, true, 8},
    {kOutputVelocity, 1, false, 8},
    {kOutputCheckerRgb, 1, false, 8},
    {kOutputCheckerReflectedAlbedo, 1, false, 8},
    {kOutputAlbedo, 1, false, 8},
    {kOutputAdditional, 1, false, 16},
    {kOutputNormalDepth, 1, false, 8},
    {kOutputLighting, 1, false, 12},
    {kOutputGi, 1, false, 12},
    {kOutputReflection, 1, false, 12},
    {kOutputSpecular, 1, false, 12},
    {kOutputRefraction, 1, false, 12},
    {kOutputAtmosphere, 1, false, 12},
    {kOutputDiffuseFilter, 1, false, 12},
    {kOutputObjectMask, 1, false, 12},
    {kOutputMaterialMask, 1, false, 12},
    {kOutputWorldPosition, 1, false, 16},
    {kOutputMaterialParams, 1, false, 12},
};

// Both slots are written into the same heap in turn. The second pass has to overwrite every entry
// of the first, since current and previous change places.
TEST_F(FrameResourcesTest, FrameSlotViewsNameTheCurrentThenThePreviousSlot) {
  FrameSlotOutputs outputs;
  fillOutputs(outputs, false);
  ID3D12ResourcePtr bake = committed(
      d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
      texture2DDesc(16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
      D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  heap = makeHeap(50);
  for (int frameSlot : {0, 1}) {
    SCOPED_TRACE(frameSlot);
    D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
    const uint64_t start = handle.ptr;
    // The handle is passed by reference and comes back one past the last view written, which is
    // how the number of views is checked on the next line. 96 is the element count expected in the
    // buffer views.
    writeFrameSlotViews(d3dDevice, outputs, bake.get(), frameSlot, 96, handle, increment());
    EXPECT_EQ(handle.ptr - start, uint64_t(kFrameSlotViewCount) * increment());
    for (int i = 0; i < 42; ++i) {
      SCOPED_TRACE(i);
      const ExpectedView& e = kExpected[i];
      const Descriptor& d = at(heap.get(), i);
      // The exclusive or picks the other of two slots: 0 becomes 1 and 1 becomes 0.
      const int slot = e.slot == 0 ? frameSlot : frameSlot ^ 1;
      EXPECT_EQ(d.resource, outputs[slot][e.kind].get());
      // Fatal on purpose: the kind decides whether the uav or the srv description is read below,
      // and the other one would say nothing about this view.
      ASSERT_EQ(d.kind, e.uav ? DescriptorKind::UnorderedAccess : DescriptorKind::ShaderResource);
      if (e.kind == kOutputOverlay) {
        EXPECT_EQ(d.uav.ViewDimension, D3D12_UAV_DIMENSION_TEXTURE2D);
      } else if (e.uav) {
        EXPECT_EQ(d.uav.Buffer.NumElements, 96u);
        EXPECT_EQ(d.uav.Buffer.StructureByteStride, e.stride);
        // The noise level is a typed buffer. Its stride is 0 and its element size comes from the
        // format instead.
        if (e.kind == kOutputNoiseLevel) EXPECT_EQ(d.uav.Format, DXGI_FORMAT_R32_FLOAT);
      } else {
        EXPECT_EQ(d.srv.Buffer.NumElements, 96u);
        EXPECT_EQ(d.srv.Buffer.StructureByteStride, e.stride);
      }
    }
    // The sky bake target closes the block as view 43, after the 42 of the table, and it stays the
    // same for both frame slots.
    EXPECT_EQ(at(heap.get(), 42).resource, bake.get());
    EXPECT_EQ(at(heap.get(), 42).kind, DescriptorKind::UnorderedAccess);
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(FrameResourcesTest, SetFrameSlotRewritesTheHeapAndCountsPasses) {
  makeScene();
  // Render width and height come first and give the 60 elements expected below.
  scene->setResolution(10, 6, 10, 6);
  Scene::DeviceData& data = scene->deviceData[0];
  fillOutputs(data.buffers.frameOutputs, true);  // one device: both slots share their buffers
  // The slot number has to change even though there is no heap to write to, so that a later call
  // starts from the right slot.
  scene->setFrameSlot(1, 0);  // no heap yet (its creation failed): nothing to write
  EXPECT_EQ(scene->frameSlot, 1);
  data.sceneDescriptorHeap = makeHeap(64);
  const int32_t passes = scene->passCounter;
  // The second argument is added to the pass counter: 3 here, 0 in the call above, which leaves
  // the counter alone.
  scene->setFrameSlot(0, 3);
  EXPECT_EQ(scene->frameSlot, 0);
  EXPECT_EQ(scene->passCounter, passes + 3);
  const Descriptor& rgb = at(data.sceneDescriptorHeap.get(), 0);
  EXPECT_EQ(rgb.resource, data.buffers.frameOutputs[0][kOutputBeauty].get());
  EXPECT_EQ(rgb.uav.Buffer.NumElements, 60u);  // render width x height
  // The previous-slot views name the slot-1 buffers, here the slot-0 ones.
  EXPECT_EQ(at(data.sceneDescriptorHeap.get(), 25).resource,
            data.buffers.frameOutputs[0][kOutputVelocity].get());
  // Nothing beyond the 43 frame-slot views is touched.
  EXPECT_EQ(at(data.sceneDescriptorHeap.get(), 43).kind, DescriptorKind::Empty);
}

// The table begins with the lengths of its three axes, and the axes themselves follow one after
// another from index 3. They start at 3, 278 and 483 and end before index 775.
TEST_F(FrameResourcesTest, SkyModelTableStartsWithItsAxes) {
  const std::vector<uint32_t>& t = skyModelTable();
  ASSERT_EQ(t.size(), size_t(kSkyModelTableValues));
  EXPECT_EQ(t[0], 275u);
  EXPECT_EQ(t[1], 205u);
  EXPECT_EQ(t[2], 292u);
  auto angle = [&](size_t i) {
    float f;
    // The table is made of 32-bit words and the angles are floats stored in them. Copying the
    // bytes recovers the value, where a cast would convert the bit pattern as a number.
    std::memcpy(&f, &t[i], 4);
    return double(f);
  };
  constexpr double kDegree = std::numbers::pi / 180.0;
  // Each axis restarts at -1 degree.
  for (size_t first : {size_t(3), size_t(3 + 275), size_t(3 + 275 + 205)}) {
    EXPECT_NEAR(angle(first), -kDegree, 1e-7);
    // The tolerance is wider than for the first value because the difference of two rounded floats
    // carries both errors.
    EXPECT_NEAR(angle(first + 1) - angle(first), 0.5 * kDegree, 1e-6);
  }
  // The last entry of the first axis: -1 + 0.5 * 274 gives 136 degrees. An error that built up
  // from step to step would show here.
  EXPECT_NEAR(angle(3 + 274), (-1.0 + 0.5 * 274) * kDegree, 1e-5);
}

// The four offsets are two pairs of x and y, the first moving 0.0625 per second and the second
// 0.375. The x parts follow the sine of the wind angle and the y parts the cosine. At angle 0 and
// one second only the y parts move: 0.5 - 0.0625 = 0.4375 and 0.5 - 0.375 = 0.125.
TEST_F(FrameResourcesTest, WindOffsetsMoveAgainstTheWindAndWrap) {
  struct Case {
    float angle, dt;
    float from[4];
    float expected[4];
  };
  const float quarter = float(std::numbers::pi / 2);
  const Case cases[] = {
      {0.0f, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.4375f, 0.5f, 0.125f}},
      {quarter, 1.0f, {0.0f, 0.0f, 0.0f, 0.0f}, {0.9375f, 0.0f, 0.625f, 0.0f}},  // wraps below 0
      {-quarter, 4.0f, {0.9f, 0.2f, 0.9f, 0.2f}, {0.15f, 0.2f, 0.4f, 0.2f}},     // wraps past 1
  };
  for (const Case& c : cases) {
    const WindStep s = advanceWind(c.from, 2.0f, c.angle, c.dt);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(s.noiseOffsets[i], c.expected[i], 1e-5) << c.angle << " " << i;
      EXPECT_GE(s.noiseOffsets[i], 0.0f);
      // The range is half open: an offset of exactly 1 has to come out as 0.
      EXPECT_LT(s.noiseOffsets[i], 1.0f);
    }
    EXPECT_FLOAT_EQ(s.time, 2.0f + c.dt);
  }
}

TEST_F(FrameResourcesTest, WindAnimationWithoutMarkedStructuresDoesNothing) {
  makeScene();
  // Three ways to have nothing to do: a texture index of -1, no top level yet, and further down a
  // top level whose only structure carries no deformation.
  EXPECT_FALSE(scene->updateWindAnimation(-1, 30.0f));
  EXPECT_FALSE(scene->updateWindAnimation(3, 30.0f));  // no TLAS
  scene->createMainTLAS();
  BLASWrapper plain(ZUtils::CharString("plain"));
  scene->tlas->registerBLAS(&plain, {});
  // The last fence value signalled on the direct queue stands for the submissions so far. If it
  // has not moved, no command list went out.
  const uint64_t signalled = direct->lastSignalledValue;
  EXPECT_FALSE(scene->updateWindAnimation(3, 30.0f));
  EXPECT_EQ(direct->lastSignalledValue, signalled);  // nothing submitted
  EXPECT_FALSE(scene->tlas->blasRefitted);
  // The structure is a local and dies before the scene, which is a fixture member. It has to leave
  // the top level first.
  scene->tlas->removeBLAS(&plain);
}

// One wind-marked structure on device 0.
TEST_F(FrameResourcesTest, WindAnimationAdvancesThePassAndFlagsTheRefit) {
  makeScene();
  BLASWrapper stalk(ZUtils::CharString("stalk"));
  ASSERT_NO_FATAL_FAILURE(prepareWind(stalk));

  const uint64_t signalled = direct->lastSignalledValue;
  // The second argument is a frame rate. Outside playback one call advances the wind by its
  // reciprocal, 1/30 of a second here.
  EXPECT_TRUE(scene->updateWindAnimation(0, 30.0f));
  EXPECT_GT(direct->lastSignalledValue, signalled);  // the deformation was submitted
  EXPECT_TRUE(scene->tlas->blasRefitted);
  const WindAnimatePass& pass = device->windAnimatePass;
  EXPECT_FLOAT_EQ(pass.time, 1.0f / 30.0f);
  // The offsets start at 0 and move down, so they wrap to just below 1: 1 - 0.0625/30 is about
  // 0.9979.
  EXPECT_NEAR(pass.noiseOffsets[1], 1.0f - 0.0625f / 30.0f, 1e-6);  // wind angle 0: against +cos
  EXPECT_NEAR(pass.noiseOffsets[3], 1.0f - 0.375f / 30.0f, 1e-6);
  EXPECT_EQ(pass.batchCount, 1);

  // During playback the step is one animation frame.
  scene->animation.playbackRate = 1.0;
  EXPECT_TRUE(scene->updateWindAnimation(0, 30.0f));
  // The second step is 1/24 although 30 is still passed in: during playback the animation's own
  // frame length wins. The time is added to the first step, not started again.
  EXPECT_FLOAT_EQ(pass.time, 1.0f / 30.0f + 1.0f / 24.0f);
  // The submitted deformation still uses the buffers of this structure, so the queue has to finish
  // before the structure is removed and destroyed.
  direct->waitForIdle();
  scene->tlas->removeBLAS(&stalk);
}

// The pass's first view (t0 of the first animation) is the noise texture's
// copy on the device once the texture manager has made it, a null view before.
TEST_F(FrameResourcesTest, WindAnimationSamplesTheNoiseTextureOnceItIsOnTheDevice) {
  // A local that the scene points to, so the scene is reset by hand at the end of the test instead
  // of being left to the fixture.
  TextureManager textures(hub.devices, nullptr);
  makeScene();
  scene->textureManager = &textures;
  BLASWrapper stalk(ZUtils::CharString("stalk"));
  ASSERT_NO_FATAL_FAILURE(prepareWind(stalk));
  TextureHandle noise = textures.createTexture(4, 4, 4, 8, false, nullptr, false, false);
  ASSERT_NE(noise.index, -1);
  // Four rows of 256 bytes, the row pitch passed along with the pixels.
  ZUtils::PtrArray<uint8_t> texels(4 * 256);
  std::memset(texels.data(), 128, 4 * 256);
  textures.setTexturePixels(noise, texels, 256);
  // Taken once and read after each update, because it refers to the heap entry itself. This relies
  // on the pass keeping its descriptor heap between the calls.
  const Descriptor& view = at(device->windAnimatePass.descriptorHeap.get(), 0);

  EXPECT_TRUE(scene->updateWindAnimation(noise.index, 30.0f));
  EXPECT_EQ(view.kind, DescriptorKind::ShaderResource);
  // A null view still has the kind of a shader resource. Direct3D lets a shader read through it
  // and get zeros, while an entry that was never written may not be read.
  EXPECT_EQ(view.resource, nullptr);

  bool modeChanged = false;
  ASSERT_TRUE(textures.uploadTexturesToGPU(false, false, modeChanged));
  const ID3D12ResourcePtr resident = textures.getResidentTexture(noise.index, 0, nullptr);
  ASSERT_TRUE(resident);
  EXPECT_TRUE(scene->updateWindAnimation(noise.index, 30.0f));
  // The second update has to rewrite the view. One written only when the pass was set up would
  // stay null after the upload.
  EXPECT_EQ(view.resource, resident.get());
  EXPECT_EQ(view.srv.Format, resident->GetDesc().Format);
  direct->waitForIdle();
  scene->tlas->removeBLAS(&stalk);
  // The scene goes before the texture handle is released and before the manager it points to is
  // destroyed at the end of the test.
  scene.reset();
  noise.release();
}

// The sky model table is 14 MB of which only the head is not zero. A
// committed buffer starts zeroed, so a scene touches only the head's pages:
// a job without the sun and sky keeps the rest out of its memory.
TEST_F(FrameResourcesTest, SkyModelTableTouchesOnlyTheHeadsPages) {
  makeScene();
  const SkyBakeResources& sky = scene->deviceData[0].frameResources.skyBake;
  ASSERT_TRUE(sky.complete());
  // The head is copied by the queue, so the pages are counted only after that copy is done.
  direct->waitForIdle();
  const d3d12::Resource* table = d3d12::Resource::from(sky.skyModel.resource.get());
  // The memory behind the buffer has to be reachable from the CPU, because the pages are asked for
  // by address.
  ASSERT_NE(table->host(), nullptr);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t bytes = size_t(kSkyModelTableValues) * 4;
  const auto start = reinterpret_cast<uintptr_t>(table->host());
  // mincore wants an address on a page boundary. Clearing the low bits rounds down, which works
  // because page sizes are powers of two.
  const uintptr_t first = start & ~uintptr_t(page - 1);
  // Measured from the rounded start to the end of the table and rounded up to whole pages. A table
  // starting 16 bytes into a page thus still has its last page counted.
  const size_t span = (start + bytes - first + page - 1) / page * page;
  std::vector<unsigned char> resident(span / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(first), span, resident.data()), 0);
  size_t touched = 0;
  // Only the lowest bit of each byte tells whether the page is in memory. The other bits have no
  // defined meaning.
  for (const unsigned char r : resident) touched += r & 1;
  // The head is 775 words or 3100 bytes, one page of 4096. One more is allowed because the buffer
  // need not start on a page boundary, so the head may lie across two.
  const size_t headPages = (skyModelTableHead().size() * 4 + page - 1) / page + 1;
  EXPECT_LE(touched, headPages) << "of " << resident.size() << " pages";
  // The head still reached the device, and reading it back leaves it as it was.
  const std::vector<uint32_t> onDevice = readBackAs<uint32_t>(sky.skyModel.resource.get(), skyModelTableHead().size());
  EXPECT_TRUE(onDevice == skyModelTableHead());
}

// The sky bake on the device: the hub's pipeline for the pass, the scene's
// resources, the block of the sun and sky; every texel is the sky radiance
// with the ground blend at its direction.
TEST_F(FrameResourcesTest, SkyBakeEqualsTheSkyRadianceOfEveryModel) {
  makeScene();
  const SkyBakeResources& sky = scene->deviceData[0].frameResources.skyBake;
  ASSERT_TRUE(sky.complete());
  EXPECT_EQ(sky.texture->GetDesc().Width, 768u);
  EXPECT_EQ(sky.texture->GetDesc().Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(sky.dataCpu->GetDesc().Width, uint64_t(kSkyBakeDataBytes));
  EXPECT_EQ(sky.skyModel.count, kSkyModelTableValues);
  EXPECT_EQ(sky.skyModel.stride, 4);
  {
    // The device holds the whole table, though only its head is uploaded.
    direct->waitForIdle();
    const std::vector<uint32_t> onDevice =
        readBackAs<uint32_t>(sky.skyModel.resource.get(), size_t(kSkyModelTableValues));
    // The comparison covers the zeros after the head as well, which are never uploaded and depend
    // on the buffer starting out zeroed.
    EXPECT_TRUE(onDevice == skyModelTable());
    const std::vector<uint32_t>& head = skyModelTableHead();
    ASSERT_EQ(head.size(), size_t(3 + 275 + 205 + 292));
    // A head that ends in a zero would be longer than it has to be, so its last word is checked.
    EXPECT_NE(head.back(), 0u);
  }

  const std::span<const std::byte> shader = kernels::skyBakeShader();
  // The pass gets its root signature and shader here, before the first bake is recorded.
  device->computePasses[9].init(direct.get(), createSkyBakeRootSig(d3dDevice), shader.data(), shader.size());
  ASSERT_TRUE(device->computePasses[9].pipelineState);

  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT64 total = 0;
  const D3D12_RESOURCE_DESC desc = sky.texture->GetDesc();
  // The copy goes into a buffer whose rows follow the device's pitch rules. A row of 768 texels at
  // 16 bytes is 12288 bytes, already a multiple of 256, but the pitch is taken from the footprint
  // and not assumed.
  d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, total);
  // In floats, so that it can index the texels directly: 12288 bytes are 3072 floats.
  const uint32_t pitch = footprint.Footprint.RowPitch / 4;
  std::vector<float> texels(size_t(total / 4));

  // Sun at 30 degrees, a tinted ground, a wide blend band, a horizon offset
  // for one model.
  struct Case {
    int model;
    float horizonOffset;
    bool yUp;
  };
  // Every model is baked in its plain form. Model 3 is repeated with a horizon offset and with Y
  // up, one change at a time, so a failure points to its cause.
  for (const Case& c : {Case{0, 0.0f, false}, Case{1, 0.0f, false}, Case{2, 0.0f, false}, Case{3, 0.0f, false},
                        Case{3, 5.0f, false}, Case{3, 0.0f, true}, Case{4, 0.0f, false}}) {
    SCOPED_TRACE(::testing::Message() << "model " << c.model << " horizon offset " << c.horizonOffset << " y up "
                                      << c.yUp);
    SunSkyParams params;
    const float elevation = float(std::numbers::pi / 6), azimuth = 2.0f;
    const float ce = std::cos(elevation), se = std::sin(elevation);
    params.sunDirection = {ce * std::cos(azimuth), ce * std::sin(azimuth), se};
    if (c.yUp) {
      // The same sun in a Y-up scene: (x, y, z) becomes (x, z, -y), which keeps its height above
      // the horizon at sin 30 degrees = 0.5.
      params.sunDirection = {ce * std::cos(azimuth), se, -ce * std::sin(azimuth)};
      params.upDirection = {0.0f, 1.0f, 0.0f};
    }
    params.skyModel = c.model;
    // The middle component keeps its default, so exchanged colour channels would show up as
    // mismatches.
    params.groundAlbedo[0] = 0.3f;
    params.groundAlbedo[2] = 0.1f;
    params.blend = 0.2f;
    params.horizonOffset = c.horizonOffset;
    params.intensity = 1.5f;
    SunSky sunSky;
    sunSky.update(params);
    SkyBakeConstants block{};
    fillSkyBakeConstants(sunSky, block);
    // The size and the up axis are set after the fill, which takes only the sun and sky. They have
    // to agree with the 768 and the axis given to skyBakeDirection below.
    block.width = block.height = 768;
    block.yUp = c.yUp ? 1u : 0u;
    // Only records the bake. The execute that follows submits it, and the copy goes out in a
    // submission of its own.
    scene->dispatchSkyBake(&block);
    direct->execute();

    D3D12_TEXTURE_COPY_LOCATION dst{readback.get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
    dst.PlacedFootprint = footprint;
    D3D12_TEXTURE_COPY_LOCATION src{sky.texture.get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
    src.SubresourceIndex = 0;
    // A bake leaves the texture readable by the kernels.
    ASSERT_TRUE(sky.readable);
    direct->transition(sky.texture.get(), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_SOURCE);
    direct->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // Back to the readable state, because the next round's bake starts from the state in which the
    // last one left the texture.
    direct->transition(sky.texture.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_GENERIC_READ);
    direct->execute();
    // The readback buffer holds this round's texels only when the queue is done. Mapped earlier,
    // it could still show the previous case.
    direct->waitForIdle();
    readBuffer(texels.data(), readback, total);

    int mismatches = 0;
    double largest = 0.0;
    for (unsigned y = 0; y < 768; ++y)
      for (unsigned x = 0; x < 768; ++x) {
        float d[3];
        // The kernel's own mapping from texel to direction, run on the CPU, so that both sides
        // evaluate the sky at the same point.
        kernels::skyBakeDirection(x, y, 768, c.yUp, d);
        const ZUtils::Color expected = sunSky.skyRadiance({d[0], d[1], d[2]}, 2);
        const float* got = &texels[size_t(y) * pitch + size_t(x) * 4];
        for (int k = 0; k < 3; ++k) {
          largest = std::max(largest, double(expected[k]));
          // The tolerance is relative for bright texels. The small absolute part is for texels
          // near black, where a relative one would shrink to nothing.
          if (std::fabs(got[k] - expected[k]) > 1e-3f * std::fabs(expected[k]) + 1e-6f) ++mismatches;
        }
        if (got[3] != 1.0f) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    if (c.model == 4)
      EXPECT_EQ(largest, 0.0);  // no dataset: black sky and ground
    else
      EXPECT_GT(largest, 0.0);
    // Rows run from the zenith to the nadir about the scene's up axis.
    const float* top = &texels[size_t(0) * pitch];
    const float* bottom = &texels[size_t(767) * pitch];
    // Model 4 is left out because it is black everywhere, and its top and bottom are equal.
    if (c.model != 4) EXPECT_NE(top[1], bottom[1]);
    // Straight down, the blend band is long past and only the ground colour is left. The allowance
    // grows with the colour's size.
    EXPECT_NEAR(bottom[1], sunSky.groundColor.g, 1e-6f * (1.0f + sunSky.groundColor.g));
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(FrameResourcesTest, WithoutACommandListTheSceneHasNoSkyBaking) {
  // A device that cannot upload: no sky-bake resources, and the bake records nothing.
  DeviceInfo info;
  info.computeUnits = 1;
  // The two null arguments leave this device without queues, and so without a list to upload with.
  Device bare(d3dDevice, 1, adapter, nullptr, nullptr, info);
  HubContext bareHub;
  bareHub.devices.append(&bare);
  // Destroyed before the hub and the device, being declared after them.
  Scene s(&bareHub);
  EXPECT_FALSE(s.deviceData[0].frameResources.skyBake.texture);
  EXPECT_TRUE(s.skyBakeTexture.empty());
  SkyBakeConstants p = {};
  // There is no expectation after this call: the test passes if it returns.
  s.dispatchSkyBake(&p);  // records nothing: there is no list to record on
}

}  // namespace
}  // namespace zvdx
