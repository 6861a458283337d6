/*
 * Checks how D3D12RayDispatchDevices records ray dispatch work: control data copies, split
 * records, timestamps, pipeline binding and the dispatch itself. Resources are looked up through a
 * callback that returns the fixture's own structure, so a test changes a pointer there and the
 * following calls use it. Work inside a pass runs from beginPass() through recording and execute()
 * to releasePass(), whereas a plain control data upload goes out with the direct queue's own
 * execute(). Results are read back from GPU buffers, or counted by two probe kernels that stand in
 * for real ray-generation shaders.
 */
#include "zvdx/device/ray_dispatch_d3d12.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx {
namespace {

// Two ray-generation programs that count their launches and keep the grid.
std::atomic<int> g_launchesA{0}, g_launchesB{0};
// Atomic, like the counters, so launches running in parallel are neither lost nor torn.
std::atomic<uint32_t> g_gridB{0};
void probeRayGenA(d3d12::rt::ShaderContext&) { ++g_launchesA; }
void probeRayGenB(d3d12::rt::ShaderContext& c) {
  ++g_launchesB;
  const auto n = c.launchDimensions();
  // Packs the grid into one number: 1 x 1 x 1 gives 1000 + 10 + 1 = 1011, so a wrong depth shows
  // in the last digit.
  g_gridB = n.x * 1000 + n.y * 10 + n.z;
}
// The name is the link to the pipeline: the library exports and the shader identifier lookups in
// the dispatch test must spell it the same way.
const d3d12::rt::RayGenerationKernel kProbeA{"rayDispatchProbeA", 0, nullptr, &probeRayGenA, nullptr};
const d3d12::rt::RayGenerationKernel kProbeB{"rayDispatchProbeB", 0, nullptr, &probeRayGenB, nullptr};
void registerProbeKernels(d3d12::engine::KernelRegistry& r) {
  d3d12::rt::registerRayTracingKernel(r, kProbeA);
  d3d12::rt::registerRayTracingKernel(r, kProbeB);
}

class D3D12RayDispatchTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal assertion in the base SetUp() returns from that function alone, so without this
    // check the code below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    // The structure holds raw pointers; the fixture's smart pointers own the buffers and must
    // outlive their use.
    r.direct = direct.get();
    cpu = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, sizeof(ControlData));
    gpu = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, sizeof(ControlData));
    // Room for the maximum number of split records, each a full ControlData.
    split = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, kMaxDispatchSplits * sizeof(ControlData));
    r.controlDataCpu = cpu.get();
    r.controlDataGpu = gpu.get();
    r.controlDataSplit = split.get();
    // The GPU member rests in GENERIC_READ between copies.
    direct->transition(gpu.get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_GENERIC_READ);
    // Runs the transition now, so each test starts with the GPU buffer already in its resting
    // state.
    direct->execute();
  }
  void released() override {
    cpu.reset();
    gpu.reset();
    split.reset();
    WrappedGpuTest::released();
  }

  // Sets two related fields, so a test can tell the right record from a neighbour by more than one
  // value: 3 goes with a row count of 6.
  static ControlData recordWithWord0(int32_t value) {
    ControlData c = {};
    c.sampleIndex = value;
    c.rowCount = value * 2;
    c.passMode = 3;
    return c;
  }
  ControlData gpuRecord() {
    const std::vector<uint8_t> bytes = readBack(gpu.get(), sizeof(ControlData));
    ControlData c;
    std::memcpy(&c, bytes.data(), sizeof(c));
    return c;
  }

  RayDispatchDeviceResources r;
  int32_t loadState = 0;
  // Device 0 is the one index that resolves; others yield null, which the error test uses. The
  // lambda and the loadState pointer are consulted when a call is made, so tests may change either
  // after construction.
  D3D12RayDispatchDevices devices{[this](int32_t d) { return d == 0 ? &r : nullptr; }, &loadState};
  ID3D12ResourcePtr cpu, gpu, split;
};

TEST_F(D3D12RayDispatchTest, ControlDataReachesTheGpuBuffer) {
  const ControlData record = recordWithWord0(41);
  devices.uploadControlData(0, record);
  // The upload merely records the copy; the GPU buffer holds the record after this.
  direct->execute();
  const ControlData seen = gpuRecord();
  EXPECT_EQ(std::memcmp(&seen, &record, sizeof(record)), 0);
}

TEST_F(D3D12RayDispatchTest, SplitRecordIsCopiedIntoTheGpuBufferBeforeItsDispatch) {
  ControlData records[3] = {recordWithWord0(1), recordWithWord0(2), recordWithWord0(3)};
  devices.writeSplitRecords(0, records, 3);
  devices.beginPass(0);
  // Index 2 selects the third record, so the GPU buffer must end with sample index 3 and row count
  // 6.
  devices.loadSplitRecord(0, 2);
  devices.execute(0);
  devices.releasePass(0);
  EXPECT_EQ(gpuRecord().sampleIndex, 3);
  EXPECT_EQ(gpuRecord().rowCount, 6);
}

TEST_F(D3D12RayDispatchTest, FailedMapIsReportedAndTheCopyStillRuns) {
  // A default-heap buffer cannot be mapped.
  ID3D12ResourcePtr unmappable = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, sizeof(ControlData));
  // The local pointer keeps the replacement buffer alive until the recorded copy has executed.
  r.controlDataCpu = unmappable.get();
  devices.uploadControlData(0, recordWithWord0(9));
  direct->execute();
  bool reported = false;
  for (const testing::LogLine& line : log->lines)
    reported |= line.text.find("zvdx::fillBuffer") != std::string::npos;
  EXPECT_TRUE(reported);
  // The record never reached the source buffer, so the copy that still runs cannot deliver the 9.
  // The failure shows up in the log and not as an exception.
  EXPECT_NE(gpuRecord().sampleIndex, 9);
}

TEST_F(D3D12RayDispatchTest, TimestampsOfAFrameSlotLandAtItsReadbackOffset) {
  ID3D12QueryHeapPtr heap;
  const D3D12_QUERY_HEAP_DESC desc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4, 0};
  ASSERT_EQ(d3dDevice->CreateQueryHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  // Four 64-bit ticks, two per frame slot. Slot 1 covers queries 2 and 3 and resolves to byte
  // offset 16.
  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, 32);
  r.timestampHeap = heap.get();
  r.timestampReadback = readback.get();
  devices.beginPass(0);
  devices.writeTimestamp(0, 2);
  devices.writeTimestamp(0, 3);
  devices.resolveTimestamps(0, 1);
  devices.execute(0);
  devices.releasePass(0);
  // The GPU has to finish resolving before the readback buffer is mapped.
  direct->waitForIdle();
  uint64_t ticks[4] = {};
  readBuffer(ticks, readback, sizeof(ticks));
  EXPECT_EQ(ticks[0], 0u);  // slot 0 untouched
  EXPECT_EQ(ticks[1], 0u);
  EXPECT_GT(ticks[2], 0u);
  // Two timestamps in a row may fall on the same tick, so equality is allowed.
  EXPECT_GE(ticks[3], ticks[2]);
}

// Builds a minimal ray tracing pipeline with two ray-generation programs and lets RayDispatcher
// choose between them by record index. The launch counters tell which program ran and how often.
TEST_F(D3D12RayDispatchTest, DispatchRunsTheRecordOfItsIndexWithBothHeapsBound) {
  d3d12::engine::KernelRegistry::global().addModule("ray-dispatch-test", &registerProbeKernels);
  ID3D12Device5Ptr device5 = d3dDevice.as<ID3D12Device5>();
  ASSERT_TRUE(device5);

  // Global root signature: table 0 of the resource heap, table 1 of the sampler heap.
  const D3D12_DESCRIPTOR_RANGE ranges[2] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0},
                                            {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0, 0}};
  D3D12_ROOT_PARAMETER rootParams[2] = {};
  for (int i = 0; i < 2; ++i) {
    rootParams[i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    // One range per table, because D3D12 does not allow samplers to share a descriptor table with
    // other views.
    rootParams[i].DescriptorTable = {1, &ranges[i]};
    rootParams[i].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  }
  const D3D12_ROOT_SIGNATURE_DESC rsDesc{2, rootParams, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlobPtr blob;
  ASSERT_EQ(D3D12SerializeRootSignature(&rsDesc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr), S_OK);
  ID3D12RootSignaturePtr rs;
  ASSERT_EQ(d3dDevice->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           IID_PPV_ARGS(rs.put())),
            S_OK);

  static constexpr uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
  D3D12_EXPORT_DESC exports[2] = {{u"rayDispatchProbeA", nullptr, D3D12_EXPORT_FLAG_NONE},
                                  {u"rayDispatchProbeB", nullptr, D3D12_EXPORT_FLAG_NONE}};
  D3D12_DXIL_LIBRARY_DESC library{{kLibrary, sizeof kLibrary}, 2, exports};
  D3D12_GLOBAL_ROOT_SIGNATURE global{rs.get()};
  // Payload and attribute sizes in bytes. The probes trace no rays, so small limits and the
  // recursion depth of 1 below are enough.
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{16, 8};
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
  D3D12_STATE_SUBOBJECT subobjects[4] = {
      {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
      {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
  const D3D12_STATE_OBJECT_DESC soDesc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 4, subobjects};
  ID3D12StateObjectPtr so;
  ASSERT_EQ(device5->CreateStateObject(&soDesc, IID_PPV_ARGS(so.put())), S_OK);
  ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>();
  ASSERT_TRUE(props);

  // Shader table: record 0 = A, record 1 = B, 64 bytes apart.
  constexpr uint64_t kStride = 64;
  ID3D12ResourcePtr table = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 2 * kStride);
  uint8_t bytes[2 * kStride] = {};
  // A shader identifier is 32 bytes long. The record start must be 64-byte aligned for a
  // ray-generation shader, so a stride of 64 makes either record a valid start.
  std::memcpy(bytes, props->GetShaderIdentifier(u"rayDispatchProbeA"), 32);
  std::memcpy(bytes + kStride, props->GetShaderIdentifier(u"rayDispatchProbeB"), 32);
  fillBuffer(table, bytes, sizeof bytes);

  ID3D12DescriptorHeapPtr resourceHeap, samplerHeap;
  const D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
                                      D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  const D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 4,
                                      D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&rh, IID_PPV_ARGS(resourceHeap.put())), S_OK);
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&sh, IID_PPV_ARGS(samplerHeap.put())), S_OK);

  r.stateObject = so.get();
  r.rootSignature = rs.get();
  r.resourceHeap = resourceHeap.get();
  r.samplerHeap = samplerHeap.get();
  r.shaderTableAddress = table->GetGPUVirtualAddress();
  r.rayGenRecordStride = kStride;
  r.dispatchTemplate.Depth = 7;  // the dispatch sets its own depth
  r.info.persistentThreadCount = 1;

  // The counters are globals and would otherwise carry launches over from an earlier run in the
  // same process.
  g_launchesA = g_launchesB = 0;
  RayDispatcher dispatcher(devices);
  RayDispatchState state;
  RayDispatchParams params;
  params.width = 6;
  params.height = 4;
  params.devices.append(0);
  // Index 1 must select program B. With one persistent thread its grid is a single launch, not the
  // 6 x 4 of the image.
  dispatcher.dispatchRays(state, params, 1, false);
  direct->waitForIdle();
  EXPECT_EQ(g_launchesA.load(), 0);
  EXPECT_EQ(g_launchesB.load(), 1);  // path tracing: persistent grid of T x 1
  EXPECT_EQ(g_gridB.load(), 1000u + 10u + 1u);

  params.devices.count = 0;
  params.devices.append(0);
  // Proven by the total further down: had this call launched as well, program A would have counted
  // 48 instead of 24.
  dispatcher.dispatchRays(state, params, 0, false);  // overlay update off: nothing
  state.overlayUpdate = true;
  state.outputWidth = 6;
  dispatcher.dispatchRays(state, params, 0, false);
  direct->waitForIdle();
  EXPECT_EQ(g_launchesA.load(), 24);  // record 0 over 6 x 4
  EXPECT_EQ(validationMessages(), 0u);
}

// A non-zero load state makes the bind return false before it looks at the heaps. With the state
// at 0, the same missing heaps raise E_POINTER in the next test.
TEST_F(D3D12RayDispatchTest, UnusableSceneBindsNothing) {
  loadState = 1;
  devices.beginPass(0);
  EXPECT_FALSE(devices.bindRayTracingPipeline(0));  // no heaps or state object needed
  devices.releasePass(0);
}

TEST_F(D3D12RayDispatchTest, MissingRecordsOrListsRaiseEPointer) {
  // Passes when the call throws a ComError carrying E_POINTER; a call that returns normally
  // reaches ADD_FAILURE.
  auto expectPointerError = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
      EXPECT_EQ(e.error(), E_POINTER);
    }
  };
  // The lookup returns null for device 1.
  expectPointerError([&] { devices.deviceInfo(1); });
  expectPointerError([&] { devices.dispatch(0, 1, 8, 1); });  // no pass begun
  // From here a command list exists, so the next two errors come from the null heaps and not from
  // a missing pass.
  devices.beginPass(0);
  expectPointerError([&] { devices.bindRayTracingPipeline(0); });  // no heaps
  expectPointerError([&] { devices.writeTimestamp(0, 0); });       // no query heap
  devices.releasePass(0);
  // Cleared last, and the write needs no open pass: it fails on the missing split buffer itself.
  r.controlDataSplit = nullptr;
  const ControlData record = {};
  expectPointerError([&] { devices.writeSplitRecords(0, &record, 1); });
}

}  // namespace
}  // namespace zvdx
