// A core over two nodes of one adapter, set up in the hub's order (pipelines
// before the core): it renders frames, and both devices trace the scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/hub_pipelines_setup.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// The cube [-1, 1]^3 as a loader hands it over.
MeshGeometryData cube() {
  std::vector<ZUtils::Vector> v;
  for (int i = 0; i < 8; ++i)
    v.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<int> indices;
  for (const auto& f : faces)
    for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) indices.push_back(k);
  MeshGeometryData m;
  m.name = "cube";
  m.triangleCount = int32_t(indices.size() / 3);
  m.channels.append(channel(GeometryChannel::kPositions, v, indices));
  return m;
}

class TwoDeviceCore : public OnTwoNodes<CoreTest> {
 protected:
  int coreWidth() override { return 32; }
  int coreHeight() override { return 16; }
  bool createCoreInSetUp() override { return false; }

  void SetUp() override {
    OnTwoNodes<CoreTest>::SetUp();
    if (HasFatalFailure()) return;
    buildHubPipelines(hub, pipelines);
    makeCore();
  }
  void released() override {
    CoreTest::released();
    releaseHubPipelines(hub, pipelines);
  }

  // The half-float RGBA pixels of a buffer of device d.
  std::vector<float> readHalf4On(int d, ID3D12Resource* buffer) {
    const UINT64 size = buffer->GetDesc().Width;
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, devices[size_t(d)]->nodeMask,
                                     devices[size_t(d)]->nodeMask};
    const ID3D12ResourcePtr readback = createBuffer(*devices[size_t(d)], size, D3D12_RESOURCE_FLAG_NONE,
                                                    D3D12_RESOURCE_STATE_COPY_DEST, heap);
    CommandWrapper& w = *direct[size_t(d)];
    w.commandList->CopyResource(readback.get(), buffer);
    w.execute();
    w.waitForIdle();
    std::vector<uint16_t> halves(size_t(size / 2));
    readBuffer(halves.data(), readback, size);
    std::vector<float> out(halves.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = d3d12::engine::halfToFloat(halves[i]);
    return out;
  }

  ZUtils::Table<PipelineSlot> pipelines;
};

TEST_F(TwoDeviceCore, FramesRenderAndBothDevicesTraceTheirRows) {
  ASSERT_EQ(hub.devices.count, 2);
  Scene& scene = *core->scene;
  TLASWrapper& tlas = *scene.createMainTLAS();
  // The resolution change makes the buffers, the heap and the shader tables,
  // and with two devices it renders the first frame at once.
  ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
  ASSERT_EQ(scene.loadState, 0);
  ASSERT_EQ(scene.deviceData[1].sceneRootSignature.get(), scene.deviceData[0].sceneRootSignature.get())
      << "one state object serves both nodes, so both bind its signature";

  ASSERT_NO_FATAL_FAILURE(addBuiltMesh(tlas, "cube", cube()));

  // Looking down -z at the +z face from above.
  CameraParams& camera = *scene.currentCameraParams();
  camera.transform = ZUtils::Transform();
  camera.transform.offset = {0.3f, -0.2f, 5.0f};
  camera.changed = 1;
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << frame;
  ASSERT_EQ(scene.loadState, 0);

  // Each device's depth, checked against the +z face (z = 1) hit along the
  // traced camera's ray: every face pixel was traced by some device, and
  // each device traced some of them.
  const int W = core->renderWidth, H = core->renderHeight;
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  std::vector<float> depth[2];
  for (int d = 0; d < 2; ++d) {
    // The frame's slot was handed on when it ended.
    depth[d] = readHalf4On(d, core->outputBuffer(d, core->frameSlot ^ 1, kOutputNormalDepth));
    ASSERT_GE(depth[d].size(), 4 * size_t(W) * size_t(H)) << d;
  }
  int facePixels = 0, matched[2] = {0, 0}, unmatched = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const kernels::PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
      if (!(ray.direction.z < 0.0f)) continue;
      const float t = (1.0f - ray.origin.z) / ray.direction.z;
      const float hx = ray.origin.x + t * ray.direction.x, hy = ray.origin.y + t * ray.direction.y;
      if (std::fabs(hx) > 0.95f || std::fabs(hy) > 0.95f) continue;  // clear of the edges
      ++facePixels;
      bool any = false;
      for (int d = 0; d < 2; ++d)
        if (std::fabs(depth[d][4 * (size_t(y) * size_t(W) + size_t(x)) + 3] - t) < t / 512.0f) {
          ++matched[d];
          any = true;
        }
      unmatched += !any;
    }
  ASSERT_GT(facePixels, W * H / 10);
  EXPECT_EQ(unmatched, 0);
  EXPECT_GT(matched[0], 0);
  EXPECT_GT(matched[1], 0);
}

// The timestamps around each device's image passes reach the frame's timings.
TEST_F(TwoDeviceCore, EachDeviceReportsATimeForItsPasses) {
  Scene& scene = *core->scene;
  TLASWrapper& tlas = *scene.createMainTLAS();
  ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
  ASSERT_NO_FATAL_FAILURE(addBuiltMesh(tlas, "cube", cube()));
  CameraParams& camera = *scene.currentCameraParams();
  camera.transform = ZUtils::Transform();
  camera.transform.offset = {0.0f, 0.0f, 5.0f};
  camera.changed = 1;
  // Both frame slots hold a traced frame before the timings read one.
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << frame;
  ASSERT_EQ(scene.deviceFrameTimes.count, 2);
  for (int d = 0; d < 2; ++d) EXPECT_GT(scene.deviceFrameTimes[d], 0) << d;
  // The load balance took them into its ring.
  ASSERT_EQ(core->loadBalance->devices.count, 2);
  EXPECT_GT(core->loadBalance->frames, 0);
  for (int d = 0; d < 2; ++d) {
    uint64_t ring = 0;
    for (uint64_t t : core->loadBalance->devices[d].frameTimes) ring += t;
    EXPECT_GT(ring, 0u) << d;
  }
}

// Without the hub's job (no held signatures) the scene makes its own, still
// one for both nodes: a single state object serves them.
TEST_F(TwoDeviceCore, ASceneWithoutHeldSignaturesSharesOneAcrossTheNodes) {
  for (auto& device : devices) device->heldObjects[0].reset();
  Scene scene(&hub);
  ASSERT_TRUE(scene.deviceData[0].sceneRootSignature);
  EXPECT_EQ(scene.deviceData[1].sceneRootSignature.get(), scene.deviceData[0].sceneRootSignature.get());
}

}  // namespace
}  // namespace zvdx::testing
