// The scene's device buffers on the software device: sizes, heaps, states
// and names of every row, the rows that follow the request, the scene's
// creation with its light-cache factor and resampling context, the memory
// estimate, and the per-frame record uploads that go through the buffers.
#include "zvdx/scene/scene_device_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/failure_injection.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/scene/light_resampling_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_frame_constants.h"
#include "zvdx/scene/scene_light_cache_factor.h"

namespace zvdx::testing {
namespace {

// Narrows UTF-16 one unit at a time, which is right for plain ASCII names only. A null resource
// gives a visible marker, so that a failed comparison stays readable.
std::string nameOf(ID3D12Resource* resource) {
  if (!resource) return "<none>";
  const std::u16string wide = d3d12::objectName(resource);
  return std::string(wide.begin(), wide.end());
}

D3D12_HEAP_TYPE heapTypeOf(ID3D12Resource* resource) {
  // Zero is not a valid heap type, so if the query fails the result cannot match an expected one.
  D3D12_HEAP_PROPERTIES properties{};
  D3D12_HEAP_FLAGS flags{};
  resource->GetHeapProperties(&properties, &flags);
  return properties.Type;
}

TEST(LightCacheEntries, FullHdInteractiveWithCellPointZeroFour) {
  const float factor = computeLightCacheFactor(1920, 1080, false, 0.04f);
  // 1920 * 1080 is 2,073,600 pixels, and 1.39 times that is the 2,882,304 entries expected next.
  // No pixels or a zero factor give no entries.
  EXPECT_FLOAT_EQ(factor, 1.39f);
  EXPECT_EQ(lightCacheEntryCount(1920 * 1080, factor), 2882304);
  EXPECT_EQ(lightCacheEntryCount(0, factor), 0);
  EXPECT_EQ(lightCacheEntryCount(100, 0.0f), 0);
}

class SceneDeviceBuffersTest : public WrappedGpuTest {
 protected:
  // Render and output sizes differ, 2048 against 3200 pixels, so a row sized from the wrong one
  // shows up.
  static constexpr int kW = 64, kH = 32, kOW = 80, kOH = 40;

  void SetUp() override {
    WrappedGpuTest::SetUp();
    context = std::make_unique<LightResamplingContext>(LightResamplingContext::defaultParams(kW, kH, true));
    sizing.renderWidth = kW;
    sizing.renderHeight = kH;
    sizing.outputWidth = kOW;
    sizing.outputHeight = kOH;
    sizing.request.lightCache = 1;
    sizing.request.useRtxdi = 1;
    sizing.lightCacheEntries = 100;
    // The sizing record borrows the context and the lookup table, so both must outlive the calls
    // that read it.
    sizing.rtxdi = context.get();
    sizing.lutEntries = lut;
    // Counts entries, not floats: the six values form two entries of three floats, 12 bytes each.
    sizing.lutEntryCount = 2;
    sizing.withPerPixelBytes = true;
  }
  // Buffers and context are let go before the base class runs its own release step.
  void released() override {
    buffers = SceneDeviceBuffers();
    context.reset();
    WrappedGpuTest::released();
  }

  // Creation records the uploads of initial data, so the queue is run and drained before anything
  // is read back. It may be called again on filled buffers, which then follow the changed sizing.
  void create() {
    createSceneDeviceBuffers(*device, sizing, buffers);
    direct->execute();
    direct->waitForIdle();
  }

  const float lut[6] = {1, 2, 3, 4, 5, 6};
  std::unique_ptr<LightResamplingContext> context;
  SceneDeviceBufferSizing sizing;
  SceneDeviceBuffers buffers;
};

TEST_F(SceneDeviceBuffersTest, EveryRowHasItsSizeHeapStateAndName) {
  create();
  // P is 2048 render pixels and O is 3200 output pixels. T is pinned to 2048 below, because the
  // hair rows are derived from it.
  const uint64_t P = kW * kH, O = kOW * kOH, T = uint64_t(device->threadCount);
  ASSERT_EQ(T, 2048u);
  constexpr auto U = D3D12_HEAP_TYPE_UPLOAD, D = D3D12_HEAP_TYPE_DEFAULT, R = D3D12_HEAP_TYPE_READBACK;
  // The expected sizes are spelled out as products. Reservoirs lie in blocks of 16 by 16, so 64 x
  // 32 pixels need 4 * 2 blocks of 256, held twice at 24 bytes, 98,304 in all. The presampling
  // buffer has 262,144 entries plus 1344 * 512 for ReGIR, at 8 bytes each. Pick ids follow the
  // output size, while the scratch buffers follow the render size.
  const struct Row {
    ID3D12Resource* resource;
    uint64_t bytes;
    D3D12_HEAP_TYPE heap;
    bool uav;
    const char* name;
  } rows[] = {
      {buffers.perPixelBytes.resource.get(), P, D, true, ""},
      {buffers.reservoirs.resource.get(), 4u * 256 * 2 * 2 * 24, D, true, "RTXDI Screen Space Reservoirs"},
      {buffers.presampling.resource.get(), (262144u + 1344u * 512) * 8, D, true, "RTXDI Presampling buffer"},
      {buffers.rtxdiFrameData.cpu.get(), 1536, U, false, "RTXDI Per Frame Data CPU"},
      {buffers.rtxdiFrameData.gpu.get(), 1536, D, false, "RTXDI Per Frame Data GPU"},
      {buffers.scratchA.resource.get(), 16 * P, D, true, ""},
      {buffers.scratchB.resource.get(), 16 * P, D, true, ""},
      {buffers.floatBuffer.resource.get(), 4 * P, D, true, ""},
      {buffers.imageOptions.cpu.get(), 256, U, false, "Image Options CPU"},
      {buffers.imageOptions.gpu.get(), 256, D, false, "Image Options GPU"},
      {buffers.options.cpu.get(), 768, U, false, "Options CPU"},
      {buffers.options.gpu.get(), 768, D, false, "Options GPU"},
      {buffers.perFrameData.cpu.get(), 768, U, false, "Per Frame Data CPU"},
      {buffers.perFrameData.gpu.get(), 768, D, false, "Per Frame Data GPU"},
      {buffers.controlDataCpu.get(), 256, U, false, "Control Data CPU"},
      {buffers.controlDataCpuAux.get(), 256, U, false, "Control Data CPU AUX"},
      {buffers.controlDataCpuSplit.get(), 26624, U, false, "Control Data CPU SPLIT"},
      {buffers.controlDataGpu.get(), 256, D, false, "Control Data GPU"},
      {buffers.collisionData.gpu.get(), 256, D, false, "Collision Data GPU"},
      {buffers.gizmoGlobals.cpu.get(), 256, U, false, "Gizmo Globals CPU"},
      {buffers.debugData.gpu.get(), 256, D, false, "Debug Data GPU"},
      {buffers.lightCacheA.resource.get(), 100 * 24, D, true, ""},
      {buffers.lightCacheB.resource.get(), 100 * 32, D, true, ""},
      {buffers.lightCacheCounter.resource.get(), 8, D, true, ""},
      {buffers.texDirtData.gpu.get(), 256, D, false, "TexDirt Data GPU"},
      {buffers.displaceParams.cpu.get(), 256, U, false, "Displace Params CPU"},
      {buffers.hairGenData.gpu.get(), 512, D, false, "GeomHairGen Data GPU"},
      {buffers.hairBoundsReadback.get(), (T / 32) * 24, R, false, ""},
      {buffers.pickHits.resource.get(), 1920, D, true, ""},
      {buffers.pickHitsReadback.get(), 1920, R, false, ""},
      {buffers.pickIds.resource.get(), 4 * O, D, true, ""},
      {buffers.pickIdsReadback.get(), 4 * O, R, false, ""},
      {buffers.collisionResults.resource.get(), 18944, D, true, ""},
      {buffers.collisionResultsReadback.get(), 18944, R, false, ""},
      {buffers.importanceMapWord.resource.get(), 4, D, true, ""},
      {buffers.importanceMapWordReadback.get(), 4, R, false, ""},
      {buffers.counterA.resource.get(), 4 * P, D, true, ""},
      {buffers.counterB.resource.get(), 4 * P, D, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.resource, nullptr);
    EXPECT_EQ(row.resource->GetDesc().Width, row.bytes);
    EXPECT_EQ(heapTypeOf(row.resource), row.heap);
    EXPECT_EQ(bool(row.resource->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS), row.uav);
    // Rows with an empty name make no claim about the name, so it is not compared.
    if (*row.name) EXPECT_EQ(nameOf(row.resource), row.name);
  }
  EXPECT_EQ(buffers.pickIdBytes, int32_t(4 * O));
  EXPECT_EQ(buffers.lightCacheA.count, 100);
  EXPECT_EQ(buffers.lightCacheA.stride, 24);
  EXPECT_EQ(buffers.lightCacheB.stride, 32);
  EXPECT_EQ(buffers.reservoirs.stride, 24);
  EXPECT_EQ(buffers.presampling.stride, 8);

  // Buffers with host data and the sub-allocated hair boxes.
  EXPECT_EQ(buffers.neighborOffsets.count, 8192);
  EXPECT_EQ(buffers.neighborOffsets.stride, 2);
  EXPECT_EQ(nameOf(buffers.neighborOffsets.allocation.resource()), "RTXDI Neighbor Offsets - GPU");
  EXPECT_EQ(buffers.lutData.count, 2);
  EXPECT_EQ(buffers.lutData.stride, 12);
  // A box takes two 12-byte elements. There is one box for each of 2048 threads and one for each
  // of the 64 groups of 32, so (64 + 2048) * 2 = 4224 elements. The read-back row above covers
  // only the 64 boxes, at 24 bytes each.
  EXPECT_EQ(buffers.hairThreadBBoxes.count, int32_t((T / 32 + T) * 2));
  EXPECT_EQ(buffers.hairThreadBBoxes.stride, 12);
  ASSERT_NE(buffers.hairThreadBBoxes.allocation.resource(), nullptr);
  EXPECT_EQ(nameOf(buffers.hairThreadBBoxes.allocation.resource()), "GeomHair gen out thread BBoxes");

  const std::vector<int8_t> offsets = makeNeighborOffsets(8192);
  // 8192 offsets of 2 bytes are 16,384 bytes, compared whole with a freshly computed table to
  // prove that the upload reached the GPU buffer.
  const std::vector<uint8_t> uploaded = readBack(buffers.neighborOffsets.allocation.resource(), 16384);
  EXPECT_EQ(std::memcmp(uploaded.data(), offsets.data(), 16384), 0);
  EXPECT_EQ(readBackAs<float>(buffers.lutData.allocation.resource(), 6),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // Null is the answer when nothing is missing.
  EXPECT_EQ(missingSceneDeviceBuffer(buffers, sizing), nullptr);
  EXPECT_EQ(log->at(kLogError), std::vector<std::string>{});
}

TEST_F(SceneDeviceBuffersTest, RowsFollowTheRequest) {
  create();
  // Kept only to compare addresses: the second creation must reuse these two buffers, not make
  // equal ones.
  ID3D12Resource* offsets = buffers.neighborOffsets.allocation.resource();
  ID3D12Resource* frameGpu = buffers.rtxdiFrameData.gpu.get();

  // Without resampling only the reservoirs and the presampling go.
  sizing.request.useRtxdi = 0;
  sizing.request.lightCache = 0;
  sizing.request.offline = 1;
  sizing.withPerPixelBytes = false;
  sizing.lutEntryCount = 0;
  create();
  EXPECT_FALSE(buffers.reservoirs.resource);
  EXPECT_FALSE(buffers.presampling.resource);
  EXPECT_EQ(buffers.neighborOffsets.allocation.resource(), offsets);
  EXPECT_EQ(buffers.rtxdiFrameData.gpu.get(), frameGpu);
  EXPECT_FALSE(buffers.lightCacheA.resource);
  EXPECT_FALSE(buffers.lightCacheCounter.resource);
  EXPECT_FALSE(buffers.pickIds.resource);
  EXPECT_FALSE(buffers.pickIdsReadback);
  EXPECT_EQ(buffers.pickIdBytes, 0);
  EXPECT_FALSE(buffers.perPixelBytes.resource);
  EXPECT_EQ(buffers.lutData.count, 0);
  // The stride survives an empty table, so only the count tells that there are no entries.
  EXPECT_EQ(buffers.lutData.stride, 12);
  EXPECT_TRUE(buffers.pickHits.resource);  // picking hits exist offline too
  // The check reads the same sizing as the creation, so rows that the request switched off do not
  // count as missing.
  EXPECT_EQ(missingSceneDeviceBuffer(buffers, sizing), nullptr);

  // Several devices: no screen-space reservoirs, no ReGIR slots.
  const LightResamplingContext shared(LightResamplingContext::defaultParams(kW, kH, false));
  sizing.request.useRtxdi = 1;
  // The sizing now points at a local context, which has to live until the last call that uses it.
  sizing.rtxdi = &shared;
  sizing.deviceCount = 2;
  create();
  EXPECT_FALSE(buffers.reservoirs.resource);
  ASSERT_TRUE(buffers.presampling.resource);
  // Without the ReGIR part only 262,144 entries of 8 bytes remain, which is 2,097,152.
  EXPECT_EQ(buffers.presampling.resource->GetDesc().Width, 2097152u);
  EXPECT_EQ(missingSceneDeviceBuffer(buffers, sizing), nullptr);
  // Nothing is created again here. Only the expectation changes: one device needs the reservoirs
  // that two do without, so the check now reports them.
  sizing.deviceCount = 1;
  EXPECT_STREQ(missingSceneDeviceBuffer(buffers, sizing), "RTXDI Screen Space Reservoirs");
}

TEST_F(SceneDeviceBuffersTest, TheCheckNamesTheFirstMissingBuffer) {
  create();
  const struct {
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*drop)(SceneDeviceBuffers&);
    const char* name;
  } cases[] = {
      {[](SceneDeviceBuffers& b) { b.scratchB.resource.reset(); }, "per-pixel scratch buffer B"},
      {[](SceneDeviceBuffers& b) { b.controlDataGpu.reset(); }, "Control Data GPU"},
      {[](SceneDeviceBuffers& b) { b.texDirtData.gpu.reset(); }, "TexDirt Data GPU"},
      {[](SceneDeviceBuffers& b) { b.lightCacheCounter.resource.reset(); }, "light-cache counter"},
      {[](SceneDeviceBuffers& b) { b.pickIds.resource.reset(); }, "pick-id buffer"},
      {[](SceneDeviceBuffers& b) { b.presampling.resource.reset(); }, "RTXDI Presampling buffer"},
  };
  for (const auto& c : cases) {
    // The copy holds its own references, so dropping one from it leaves the full set intact for
    // the next case.
    SceneDeviceBuffers copy = buffers;
    c.drop(copy);
    EXPECT_STREQ(missingSceneDeviceBuffer(copy, sizing), c.name);
  }
  // A failed creation leaves its slot empty.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1000);
  create();
  d3d12::clearInjectedFailures();
  EXPECT_STREQ(missingSceneDeviceBuffer(buffers, sizing), "per-pixel scratch buffer A");
}

class SceneBuffersTest : public WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal failure in the base setup only leaves that function, so it has to be tested here
    // before the device is used.
    if (HasFatalFailure()) return;
    // The scene gets a pointer to the hub, which therefore must outlive it. The device is entered
    // before the scene is made.
    hub.devices.append(device.get());
    scene = std::make_unique<Scene>(&hub);
    scene->setResolution(32, 16, 40, 20);
    // The table holds two sets of outputs one after the other, so kind k of set s is at s *
    // kOutputKindCount + k. Only every fifth entry has a buffer, which lets the tests see that
    // gaps are carried over as gaps.
    for (int i = 0; i < 2 * kOutputKindCount; ++i) {
      outputs.append(i % 5 == 0 ? committedBuffer(D3D12_HEAP_TYPE_DEFAULT, 256) : ID3D12ResourcePtr());
    }
    mattes.append(committedBuffer(D3D12_HEAP_TYPE_DEFAULT, 4 * 32 * 16));
    request.lightCache = 1;
    request.useRtxdi = 1;
    request.cellSize = 0.04f;
  }
  void released() override {
    scene.reset();
    outputs.freeMem();
    mattes.freeMem();
    WrappedGpuTest::released();
  }
  // The upload calls only record copies. Their effect can be read back after this has run.
  void finish() {
    direct->execute();
    direct->waitForIdle();
  }

  HubContext hub;
  std::unique_ptr<Scene> scene;
  ZUtils::Table<ID3D12ResourcePtr, 100> outputs, mattes;
  SceneDeviceBufferRequest request;
};

TEST_F(SceneBuffersTest, CreationSetsTheFactorTheContextAndTheHeaps) {
  // A value that creation would not leave behind, so that the -1 checked below proves a reset.
  scene->rtxdiFrameState = 1;
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  EXPECT_EQ(scene->loadState, 0);
  const float factor = computeLightCacheFactor(32, 16, false, 0.04f);
  EXPECT_EQ(scene->lightCacheFactor, factor);
  char message[64];
  std::snprintf(message, sizeof message, "Light cache factor set to %.2f\n", double(factor));
  // Compares the whole debug log, so the factor must be reported once and nothing else logged at
  // that level.
  EXPECT_EQ(log->at(kLogDebug), std::vector<std::string>{message});
  ASSERT_TRUE(scene->rtxdiContext);
  EXPECT_EQ(scene->rtxdiContext->params().regirMode, RegirMode::Onion);
  EXPECT_EQ(scene->rtxdiContext->params().renderWidth, 32);
  EXPECT_EQ(scene->rtxdiFrameState, -1);

  const Scene::DeviceData& data = scene->deviceData[0];
  EXPECT_TRUE(data.sceneDescriptorHeap);
  // The flat table is split by set: entry kOutputKindCount + 5 becomes kind 5 of the second set.
  EXPECT_EQ(data.buffers.frameOutputs[1][5].get(), outputs[kOutputKindCount + 5].get());
  EXPECT_EQ(data.buffers.frameOutputs[0][0].get(), outputs[0].get());
  EXPECT_FALSE(data.buffers.frameOutputs[0][1]);
  ASSERT_EQ(data.multimatteBuffers.count, 1);
  EXPECT_EQ(data.multimatteBuffers[0].get(), mattes[0].get());
  EXPECT_TRUE(data.buffers.perPixelBytes.resource);
  EXPECT_EQ(data.buffers.lightCacheA.count, lightCacheEntryCount(32 * 16, factor));

  // Off again: no factor, no context.
  request.lightCache = 0;
  request.useRtxdi = 0;
  // Runs on the same scene with an empty matte table, so whatever the first creation left must be
  // cleared and not merely left unset.
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, ZUtils::Table<ID3D12ResourcePtr, 100>(), request));
  EXPECT_EQ(scene->lightCacheFactor, 0.0f);
  EXPECT_FALSE(scene->rtxdiContext);
  EXPECT_EQ(scene->deviceData[0].multimatteBuffers.count, 0);
  EXPECT_FALSE(scene->deviceData[0].buffers.perPixelBytes.resource);
  EXPECT_EQ(log->at(kLogError), std::vector<std::string>{});
}

TEST_F(SceneBuffersTest, AMissingBufferBreaksTheScene) {
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1000);
  EXPECT_FALSE(scene->createDeviceBuffers(outputs, mattes, request));
  d3d12::clearInjectedFailures();
  EXPECT_EQ(scene->loadState, 1);
  bool named = false;
  // The name is searched for in all error lines, because its position among them is not fixed.
  for (const std::string& line : log->at(kLogError))
    named |= line.find("per-pixel scratch buffer A") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(SceneBuffersTest, EstimateMirrorsTheSizes) {
  request.useRtxdi = 0;
  // Starts at a value that is no valid answer, so the calls have to write it, including the zero
  // for a disabled cache.
  uint64_t lightCache = 1;
  // The frame's own size: the pick ids and their read-back copy follow the
  // frame asked about, not the scene's present output.
  const uint64_t P = 1920 * 1080, frameState = 4u * frameStateWords(1920, 1080);
  const uint64_t interactive = scene->estimateDeviceBufferMemory(1920, 1080, request, &lightCache);
  EXPECT_EQ(lightCache, (24u + 32u) * 2882304);
  // The 44 bytes per pixel are the two scratch buffers at 16 each plus the float buffer and both
  // counters at 4 each. The 8 are the pick ids and their read-back copy, which drop out offline.
  EXPECT_EQ(interactive, lightCache + 44 * P + 8 * P + frameState);

  request.offline = 1;
  request.lightCache = 0;
  EXPECT_EQ(scene->estimateDeviceBufferMemory(1920, 1080, request, &lightCache), 44 * P + frameState);
  EXPECT_EQ(lightCache, 0u);

  request.useRtxdi = 1;
  // 1920 x 1080 needs 120 by 68 blocks of 16 x 16, as 1080 / 16 = 67.5 is rounded up. That makes
  // 120 * 68 * 256 = 2,088,960 reservoirs, held twice.
  const uint64_t reservoirs = 2088960u * 2 * 24, onion = (262144u + 1344u * 512) * 8;
  EXPECT_EQ(scene->estimateDeviceBufferMemory(1920, 1080, request, nullptr), 44 * P + frameState + reservoirs + onion);
  // No context is left behind by the estimate.
  EXPECT_FALSE(scene->rtxdiContext);

  // Two devices: neither reservoirs nor ReGIR slots.
  HubContext twoHub;
  // The same device is entered twice, because the estimate is meant to react to the number of
  // devices.
  twoHub.devices.append(device.get());
  twoHub.devices.append(device.get());
  Scene two(&twoHub);
  EXPECT_EQ(two.estimateDeviceBufferMemory(1920, 1080, request, nullptr), 44 * P + frameState + 2097152u);
}

TEST_F(SceneBuffersTest, PerFrameDataReachesTheGpuCopy) {
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  scene->passCounter = 3;
  scene->uploadPerFrameData(0.25f, false);
  finish();
  const SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  const std::vector<uint8_t> bytes = readBack(b.perFrameData.gpu.get(), sizeof(PerFrameData));
  PerFrameData uploaded;
  std::memcpy(&uploaded, bytes.data(), sizeof(uploaded));
  EXPECT_EQ(uploaded.passCounter, 3);
  EXPECT_EQ(uploaded.noiseSeed, 0.25f);
  // The jitter matches Halton points of bases 2 and 3 at index 3, the pass counter, moved by a
  // half: 3/4 - 1/2 = 0.25 and 1/9 - 1/2 = -7/18. That it equals the noise seed is chance.
  EXPECT_FLOAT_EQ(uploaded.jitter[0], 0.25f);
  EXPECT_FLOAT_EQ(uploaded.jitter[1], -7.0f / 18);
  EXPECT_EQ(uploaded.metresPerSceneUnit, scene->perFrameData.metresPerSceneUnit);
  // After a reset the previous camera is the current one.
  EXPECT_EQ(std::memcmp(uploaded.camera, uploaded.previousCamera, 256), 0);
  int32_t width;
  // The render width is an integer inside the camera block at byte 136, so it is copied out rather
  // than read as a float.
  std::memcpy(&width, uploaded.camera + 136, 4);
  EXPECT_EQ(width, 32);

  device->windAnimatePass.time = 5.0f;
  // Resetting also rewinds the wind animation, and it clears the host record at once, with no
  // upload needed to see it.
  scene->resetPreviousCamera();
  EXPECT_EQ(device->windAnimatePass.time, 0.0f);
  for (uint8_t byte : scene->perFrameData.previousCamera) ASSERT_EQ(byte, 0);
}

TEST_F(SceneBuffersTest, ControlRecordsGoThroughAuxAndBack) {
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  const SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  ControlData image = {};
  image.sampleIndex = 11;
  // Written straight into the main upload buffer, so 11 is what a restore should bring back.
  fillBuffer(b.controlDataCpu, &image, sizeof(image));
  ControlData probe;
  device->reductionFlag = true;
  scene->getDefaultControlData(probe);
  EXPECT_EQ(probe.workLimit, 1u);
  probe.sampleIndex = 22;
  // The flag sends this record through the auxiliary buffer. The main one keeps its 11, which the
  // restore below copies to the GPU over the 22.
  scene->uploadControlData(probe, true);
  finish();
  EXPECT_EQ(readBackAs<int32_t>(b.controlDataGpu.get(), 1)[0], 22);
  scene->restoreControlData(false);
  finish();
  EXPECT_EQ(readBackAs<int32_t>(b.controlDataGpu.get(), 1)[0], 11);

  CollisionData collision = {};
  collision.words[27] = 0x1234;
  scene->uploadCollisionData(collision);
  DebugConstants debug = {};
  debug.envNumSamples = 77;
  scene->uploadDebugData(debug);
  finish();
  // The records are read as words: word 27 of the collision data, and word 23 of the debug data
  // for the sample count.
  EXPECT_EQ(readBackAs<uint32_t>(b.collisionData.gpu.get(), 28)[27], 0x1234u);
  EXPECT_EQ(readBackAs<int32_t>(b.debugData.gpu.get(), 24)[23], 77);
}

TEST_F(SceneBuffersTest, ResamplingRecordStartsWithAResetFrameThenSwaps) {
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  scene->passCounter = 4;
  scene->perFrameData.lightCount = 3;
  scene->perFrameData.metresPerSceneUnit = 0.01f;
  RtxdiSettings settings;
  // Fills the record with a pattern first, so a field that the update should set or clear but
  // leaves alone shows up as 0x77 bytes.
  std::memset(&settings, 0x77, sizeof(settings));
  settings.resamplingMode = 2;
  settings.numSpatialSamples = 2;
  settings.regirOn = 1;
  const SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  // Runs the recorded copy and returns the GPU's record. It must be called once after each update,
  // before the next one replaces the data.
  auto uploaded = [&] {
    finish();
    RtxdiSettings out;
    const std::vector<uint8_t> bytes = readBack(b.rtxdiFrameData.gpu.get(), sizeof(out));
    std::memcpy(&out, bytes.data(), sizeof(out));
    return out;
  };

  // Creation left the frame state at -1, so this is a reset frame: resampling and ReGIR are off
  // although the settings ask for them, and reservoir index 0 is used.
  scene->updateRtxdiFrameData(settings, {});
  RtxdiSettings first = uploaded();
  EXPECT_EQ(first.resamplingMode, 0);
  EXPECT_EQ(first.runtimeParams[20], 0u);
  EXPECT_EQ(first.currentReservoirIndex, 0);
  EXPECT_EQ(first.numInitialSamples, 4);
  EXPECT_EQ(first.runtimeParams[1], 3u);      // local lights
  // The light count comes from the scene's per-frame record, not from the settings. The mask below
  // is the 8192 offsets less one, which works because that is a power of two.
  EXPECT_EQ(first.runtimeParams[12], 8191u);  // neighbour-offset mask
  float cellSize;
  std::memcpy(&cellSize, &first.runtimeParams[16], 4);
  // The word holds the bits of a float. At 0.01 metres per scene unit, 100 units are one metre.
  EXPECT_FLOAT_EQ(cellSize, 100.0f);
  EXPECT_EQ(first.runtimeParams[339], 0u);  // bytes 1356-1359: nobody's
  EXPECT_EQ(first.regirOn, 0u);

  // The comma makes the update run before the read-back. This frame has a predecessor, so
  // resampling is on and the reservoir index moves from 0 to 1.
  const RtxdiSettings second = (scene->updateRtxdiFrameData(settings, {}), uploaded());
  EXPECT_EQ(second.resamplingMode, 1);
  EXPECT_EQ(second.runtimeParams[20], 1u);
  EXPECT_EQ(second.currentReservoirIndex, 1);
  EXPECT_EQ(scene->rtxdiFrameState, 0);
}

TEST_F(SceneBuffersTest, MissingBuffersRaiseAndFailedMapsAreReported) {
  try {
    // Uploading before creation raises an exception with E_POINTER, whereas the failed Map further
    // down is only logged and the call returns normally.
    scene->uploadDebugData(DebugConstants{});
    FAIL() << "no buffers yet";
  } catch (const HrException& e) {
    EXPECT_EQ(e.result(), E_POINTER);
  }
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  d3d12::injectFailure(d3d12::Call::Map, E_FAIL);
  scene->uploadCollisionData(CollisionData{});
  d3d12::clearInjectedFailures();
  finish();
  bool reported = false;
  for (const std::string& line : log->at(kLogError))
    reported |= line.find("zvdx::fillBuffer") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(SceneBuffersTest, ClearingTheLutEmptiesEveryDeviceRecord) {
  // Six floats make two entries of three, hence the device count of 2 below.
  for (float v : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) scene->lutEntries.append(v);
  ASSERT_TRUE(scene->createDeviceBuffers(outputs, mattes, request));
  EXPECT_EQ(scene->deviceData[0].buffers.lutData.count, 2);
  // Empties the host list and the device record together and gives up the GPU allocation, while
  // the stride stays at 12.
  scene->clearLutEntries();
  EXPECT_EQ(scene->lutEntries.count, 0);
  EXPECT_EQ(scene->deviceData[0].buffers.lutData.count, 0);
  EXPECT_EQ(scene->deviceData[0].buffers.lutData.stride, 12);
  EXPECT_FALSE(scene->deviceData[0].buffers.lutData.allocation.resource());
}

}  // namespace
}  // namespace zvdx::testing
