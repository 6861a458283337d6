// The scene driving its ray dispatches on the software device: control data
// and split records reach the kernels through the bound heap, the passes run
// in order on the device's list, timestamps land in the read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_state_object.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/scene/ray_pipeline_fixture.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

// What each dispatch saw: its record and the control data at b7.
struct SeenDispatch {
  int record;
  ControlData control;
  uint32_t width, height;
};
// Launches may run on other threads than the test, so access to the list of seen dispatches goes
// through this lock.
std::mutex g_lock;
std::vector<SeenDispatch> g_seen;

// Every program's setup runs for a dispatch; only the launched one reports.
ControlData g_pending[3];

// Copies the constant buffer at register b7, space 0, word by word into the entry of its own
// record. Setup runs for all programs, so each needs a separate entry.
template <int Record>
void probeSetup(const d3d12::engine::BindingContext& bindings, void*) {
  const d3d12::engine::ConstantData c = bindings.constants(7, 0);
  for (uint32_t i = 0; i < sizeof(ControlData) / 4; ++i)
    reinterpret_cast<uint32_t*>(&g_pending[Record])[i] = c.load<uint32_t>(i * 4);
}
template <int Record>
void probeLaunch(d3d12::rt::ShaderContext& context) {
  // A launch runs once per grid cell; reporting only from cell (0, 0) gives exactly one entry per
  // dispatch.
  if (context.launchIndex().x != 0 || context.launchIndex().y != 0) return;
  std::lock_guard lock(g_lock);
  // The control data is copied by value, because the setup of the next dispatch overwrites the
  // pending entry.
  g_seen.push_back({Record, g_pending[Record], context.launchDimensions().x, context.launchDimensions().y});
}
const d3d12::rt::RayGenerationKernel kOverlay{"sceneDispatchOverlay", 0, &probeSetup<0>, &probeLaunch<0>,
                                              nullptr};
const d3d12::rt::RayGenerationKernel kTrace{"sceneDispatchTrace", 0, &probeSetup<1>, &probeLaunch<1>,
                                            nullptr};
const d3d12::rt::RayGenerationKernel kOther{"sceneDispatchOther", 0, &probeSetup<2>, &probeLaunch<2>,
                                            nullptr};
void registerProbes(d3d12::engine::KernelRegistry& r) {
  d3d12::rt::registerRayTracingKernel(r, kOverlay);
  d3d12::rt::registerRayTracingKernel(r, kTrace);
  d3d12::rt::registerRayTracingKernel(r, kOther);
}

class SceneRayDispatchTest : public testing::RayPipelineTest {
 protected:
  // D3D12 wants shader records aligned to 32 bytes and tables to 64, so a stride of 64 satisfies
  // both.
  static constexpr uint64_t kStride = 64;

  void SetUp() override {
    RayPipelineTest::SetUp();
    // A fatal assertion in the base setup only returns from that function, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    // The programs must be registered before the pipeline is built, because the pipeline refers to
    // them by name.
    d3d12::engine::KernelRegistry::global().addModule("scene-ray-dispatch-test", &registerProbes);
    // The list is global and outlives a test, so it is emptied for each one.
    g_seen.clear();
    // Records 0, 1 and 2; every other index has no program.
    buildPipeline(probeSignature(),
                  {{u"sceneDispatchOverlay", 0}, {u"sceneDispatchTrace", 1}, {u"sceneDispatchOther", 2}}, 3,
                  kStride);
    if (HasFatalFailure()) return;

    createScene();
    scene->setResolution(64, 8, 64, 8);
    // Splitting is off by default here, so one pass gives one dispatch; the splitting test turns
    // it on itself.
    scene->dispatchSplitting = kSplitOff;

    Scene::DeviceData& data = scene->deviceData[0];
    data.buffers.controlDataCpu = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    // Constant buffer views must have a size that is a multiple of 256 bytes, hence this size.
    data.buffers.controlDataGpu = gpuBuffer(256);
    // Room for one 208-byte record for each possible split.
    data.buffers.controlDataCpuSplit = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, kMaxDispatchSplits * 208);
    direct->execute();
    ASSERT_NO_FATAL_FAILURE(createSceneHeaps(4, 4));
    D3D12_CPU_DESCRIPTOR_HANDLE handle = data.sceneDescriptorHeap->GetCPUDescriptorHandleForHeapStart();
    // The view goes into the first heap slot, which is where the probe's table expects b7.
    createConstantBufferView(d3dDevice, handle, 0, data.buffers.controlDataGpu.get(), 256);
  }

  // The device's "Scene GRS" as the probes read it: a table with b7 and a
  // sampler table.
  ID3D12RootSignaturePtr probeSignature() {
    // Two tables are needed, because D3D12 does not let samplers share a descriptor table with
    // constant buffers.
    const D3D12_DESCRIPTOR_RANGE ranges[2] = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 7, 0, 0},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0, 0}};
    D3D12_ROOT_PARAMETER params[2] = {};
    for (int i = 0; i < 2; ++i) {
      params[i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      // The parameter only points at the range, so the ranges must stay alive until the signature
      // is serialized at the end of this function.
      params[i].DescriptorTable = {1, &ranges[i]};
      params[i].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    }
    return serializedRootSignature(d3dDevice, {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  }

  RayDispatchParams oneDevice(int32_t width, int32_t height) {
    RayDispatchParams p;
    p.width = width;
    p.height = height;
    p.devices.append(0);
    return p;
  }
  // Waits for the queue first, since dispatches finish after the call that submitted them, then
  // returns a copy that later launches cannot change.
  std::vector<SeenDispatch> seen() {
    direct->waitForIdle();
    std::lock_guard lock(g_lock);
    return g_seen;
  }

  LoadBalancer balance{1};
};

TEST_F(SceneRayDispatchTest, BindsTheRootSignatureThePipelineWasBuiltWith) {
  const d3d12::StateObject* so = d3d12::StateObject::from(pipelines[0].stateObject.get());
  // Compares pointers: the scene must bind the very object in the pipeline, not merely a signature
  // with an equal layout.
  EXPECT_EQ(scene->deviceData[0].sceneRootSignature.get(), so->contents().globalRootSignature.get());
  EXPECT_TRUE(scene->bindRayTracingPipeline(0));
  // A nonzero load state makes the scene unusable, so binding is refused although the pipeline
  // itself has not changed.
  scene->loadState = 1;
  EXPECT_FALSE(scene->bindRayTracingPipeline(0));
}

TEST_F(SceneRayDispatchTest, ImagePassUploadsItsControlDataAndTimesThePass) {
  device->workValue = 640;
  device->reductionFlag = true;
  RayDispatchParams p = oneDevice(64, 8);
  p.sampleIndex = 17;
  p.passMode = 3;
  p.disableWorkLimit = true;
  scene->frameSlot = 1;
  scene->dispatchImagePass(p, balance, kRayGenPathTracing);

  const std::vector<SeenDispatch> s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].record, 1);
  EXPECT_EQ(s[0].width, uint32_t(device->threadCount));  // a persistent grid of T x 1
  EXPECT_EQ(s[0].height, 1u);
  EXPECT_EQ(s[0].control.sampleIndex, 17);
  EXPECT_EQ(s[0].control.passMode, 3);
  // Disabling the work limit reaches the kernel as a limit of 0.
  EXPECT_EQ(s[0].control.workLimit, 0u);
  EXPECT_EQ(s[0].control.workValue, 20);  // reduced: 640 / 32
  // With a single device, all 8 rows of the request belong to it.
  EXPECT_EQ(s[0].control.rowCount, 8);
  EXPECT_EQ(s[0].control.interleavePeriod, 0);

  // Each frame slot owns two ticks, start and end: slot 0 uses entries 0 and 1, slot 1 uses
  // entries 2 and 3.
  uint64_t ticks[4] = {};
  readBuffer(ticks, scene->deviceData[0].timestampReadback, sizeof ticks);
  EXPECT_EQ(ticks[0], 0u);  // frame slot 1 writes the second half
  EXPECT_GT(ticks[2], 0u);
  // A very short pass may start and end on the same tick, so equality is allowed.
  EXPECT_GE(ticks[3], ticks[2]);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneRayDispatchTest, AdaptiveSplittingRunsEachSplitRecord) {
  // 2048 x 16 pixels at 30 passes per second: three parts of whole thread
  // counts (T = 2048) give 10240 pixels per split and four splits.
  scene->dispatchSplitting = kSplitAdaptive;
  scene->frameRate = 30.0;
  scene->dispatchImagePass(oneDevice(2048, 16), balance, kRayGenPathTracing);
  const std::vector<SeenDispatch> s = seen();
  ASSERT_EQ(s.size(), 4u);
  // The image has 2048 * 16 = 32768 pixels. Each end lies 10240, or 5 * 2048, after the previous
  // one; the fourth would be 40960 and is cut to the image's end.
  const int32_t ends[4] = {10240, 20480, 30720, 32768};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[size_t(i)].record, 1);
    EXPECT_EQ(s[size_t(i)].control.splitEndPixel, ends[i]) << i;
    // A split limits the pixel range only; the row count remains that of the whole image.
    EXPECT_EQ(s[size_t(i)].control.rowCount, 16);
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneRayDispatchTest, OverlayUpdateRunsFirstAndOnlyWhenAsked) {
  const uint64_t before = direct->lastSignalledValue;
  // Asking for the overlay pass directly is not enough: without the overlayUpdate flag nothing is
  // recorded, so the signalled value cannot move.
  scene->dispatchRays(oneDevice(64, 8), kRayGenOverlayUpdate, false);
  EXPECT_EQ(direct->lastSignalledValue, before);  // nothing submitted
  EXPECT_TRUE(seen().empty());

  scene->overlayUpdate = true;
  scene->dispatchImagePass(oneDevice(64, 8), balance, kRayGenPathTracing);
  const std::vector<SeenDispatch> s = seen();
  ASSERT_EQ(s.size(), 2u);
  // Entries are in the order of execution, so this shows that the overlay ran before the trace it
  // was submitted with.
  EXPECT_EQ(s[0].record, 0);
  EXPECT_EQ(s[0].width, 64u);  // output width x this device's rows
  EXPECT_EQ(s[0].height, 8u);
  EXPECT_EQ(s[1].record, 1);
}

TEST_F(SceneRayDispatchTest, OtherPassesRunOverTheRequestGrid) {
  // One row count per device; it takes the place of the request's height of 9, so the grid becomes
  // 5 x 3.
  const int32_t rows[1] = {3};
  scene->dispatchRays(oneDevice(5, 9), kRayGenFindDistance, false, rows);
  const std::vector<SeenDispatch> s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].record, 2);
  EXPECT_EQ(s[0].width, 5u);
  EXPECT_EQ(s[0].height, 3u);
}

TEST_F(SceneRayDispatchTest, UnusableSceneDispatchesNothing) {
  scene->loadState = 1;
  const uint64_t before = direct->lastSignalledValue;
  scene->dispatchImagePass(oneDevice(64, 8), balance, kRayGenPathTracing);
  // Both entry points have to check the load state. An unchanged signalled value shows that not
  // even an empty list was submitted.
  scene->dispatchRays(oneDevice(64, 8), kRayGenFindDistance, true);
  EXPECT_EQ(direct->lastSignalledValue, before);
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace zvdx
