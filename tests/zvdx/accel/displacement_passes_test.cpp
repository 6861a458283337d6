/*
 * Runs the displacement passes against a spy in place of the scene and checks what they dispatch,
 * upload and count. Each test builds a wrapper whose geometries carry a subdivision code, hands
 * its DisplacementTessellation to DisplacementPasses and then reads the spy's records. Command
 * lists and buffers are real, so a test waits for the wrapper to go idle before they are freed.
 */
#include "zvdx/accel/displacement_passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/kernels/records/displacement_constants.h"

namespace zvdx {
namespace {

using testing::GpuTest;

// Records what the passes ask of the scene.
class SpyDevices final : public DisplacementPassDevices {
 public:
  // All device indices share this one command wrapper, so several devices can be simulated on a
  // single real one. The spy only borrows the pointer.
  explicit SpyDevices(CommandWrapper* wrapper, int32_t devices) : m_wrapper(wrapper), m_devices(devices) {}

  struct Dispatch {
    int32_t rayGen;
    std::vector<int32_t> work;
  };
  std::vector<Dispatch> dispatches;
  std::vector<DisplacementConstants> constants;  // in upload order
  std::vector<std::vector<uint8_t>> blocks;
  int perFrameUploads = 0;
  int flushes = 0;
  bool descriptorsFail = false;
  bool prepassDescriptors = false;

  int32_t deviceCount() override { return m_devices; }
  // Differs per device, so a record uploaded with another device's thread count is noticed.
  int32_t persistentThreadCount(int32_t device) override { return 1000 + device; }
  CommandWrapper* commandWrapper(int32_t) override { return m_wrapper; }
  void flushDeviceCommands() override { ++flushes; }
  void uploadPerFrameData() override { ++perFrameUploads; }
  // The count of 3 serves as a marker: uploadControlData expects to find it, which shows that the
  // passes start from this record and don't build a blank one.
  ControlData defaultControlData() override {
    ControlData c{};
    c.shadingGraphCount = 3;
    return c;
  }
  void uploadControlData(int32_t, const ControlData& record) override {
    EXPECT_EQ(record.shadingGraphCount, 3);
  }
  void uploadDisplacementConstants(int32_t, const DisplacementConstants& record) override {
    constants.push_back(record);
  }
  // Copies the bytes, so the test can look at them after the caller's block is gone.
  void uploadPerFrameBlock(int32_t, const void* block, uint32_t size) override {
    blocks.emplace_back(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + size);
  }
  // Notes the prepass argument even when it is told to fail, so the flag tells which kind of pass
  // asked last.
  bool writeDisplacementDescriptors(int32_t, DisplacementTessellation&, int32_t, bool prepass) override {
    prepassDescriptors = prepass;
    return !descriptorsFail;
  }
  // The work array must hold one entry per device, as m_devices values are copied from it.
  void dispatchRays(int32_t rayGen, const int32_t* work) override {
    dispatches.push_back({rayGen, std::vector<int32_t>(work, work + m_devices)});
  }

 private:
  CommandWrapper* m_wrapper;
  int32_t m_devices;
};

class DisplacementPassesTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
  }
  // The tessellation was built on a reference to the wrapper's BLAS object, so it goes before
  // blas, and the command wrapper follows once both are gone.
  void released() override {
    displacement.reset();
    blas.reset();
    wrapper.reset();
    GpuTest::released();
  }
  // The second value of each pair is the subdivision code: -2 is used for a uniform level of 2,
  // kPerTriangle for rates stored per triangle. Every device record points at the same real
  // device.
  void makeBLAS(int32_t devices, const std::vector<std::pair<int64_t, int32_t>>& geometries) {
    blas = std::make_unique<BLASWrapper>("displaced mesh");
    blas->perDevice.setCount(devices);
    for (int32_t d = 0; d < devices; ++d) blas->perDevice[d].device = device.get();
    for (const auto& [triangles, code] : geometries) {
      auto* g = new BLASGeometry;
      g->triangleCount = triangles;
      g->meanPerimeter = 2.0f;  // uniform level 2 at quality 2
      g->setSubdivision(code);
      blas->buildOrder.append(g);
    }
    displacement = std::make_unique<DisplacementTessellation>(*blas);
  }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<BLASWrapper> blas;
  std::unique_ptr<DisplacementTessellation> displacement;
};

TEST_F(DisplacementPassesTest, LevelTwoOverAThousandTrianglesAddsTheirCountsOncePerGeometry) {
  for (int32_t devices : {1, 2}) {
    SCOPED_TRACE(devices);
    makeBLAS(devices, {{1000, -2}});
    SpyDevices spy(wrapper.get(), devices);
    // The totals start at 5 and 7 to show that the call adds to them and doesn't overwrite them.
    // Level 2 splits a triangle into 2 * 2 = 4, so 1000 triangles produce 4000, and a second
    // device must not add them again.
    uint64_t base = 5, produced = 7;
    DisplacementPasses(spy).displaceMesh(*displacement, base, produced);
    EXPECT_EQ(base, 5u + 1000);
    EXPECT_EQ(produced, 7u + 4000);
    ASSERT_EQ(spy.dispatches.size(), 2u);
    EXPECT_EQ(spy.dispatches[0].rayGen, kRayGenDisplaceMesh);
    EXPECT_EQ(spy.dispatches[1].rayGen, kRayGenDisplaceMeshPass2);
    EXPECT_EQ(spy.dispatches[0].work, std::vector<int32_t>(size_t(devices), 1000));
    // One upload per device serves both dispatches, as the count stays at the number of devices
    // although two passes run.
    ASSERT_EQ(spy.constants.size(), size_t(devices));
    for (int32_t k = 0; k < devices; ++k) {
      EXPECT_EQ(spy.constants[size_t(k)].threadCount, 1000 + k);
      EXPECT_EQ(spy.constants[size_t(k)].baseTriangles, 1000);
      EXPECT_EQ(spy.constants[size_t(k)].segments, 2);
    }
    ASSERT_EQ(spy.blocks.size(), size_t(devices));
    ASSERT_EQ(spy.blocks[0].size(), 256u);
    float ones = 0;
    // Reads the 256-byte block as 64 floats, through memcpy because the bytes are not float
    // objects. Only the sum is checked, not where the values sit.
    for (size_t i = 0; i < 256; i += 4) {
      float f;
      std::memcpy(&f, &spy.blocks[0][i], 4);
      ones += f;
    }
    EXPECT_EQ(ones, 6.0f);
    // 4000 triangles with three 4-byte indices each take 12 bytes apiece, 48000 in all.
    EXPECT_FALSE(spy.prepassDescriptors);
    EXPECT_EQ(blas->perDevice[0].categorySizes[DisplacementTessellation::kSubdividedIndicesCategory],
              4000u * 12);
    // The next round replaces the BLAS object and its buffers, which submitted commands may still
    // be using.
    wrapper->waitForIdle();
  }
}

TEST_F(DisplacementPassesTest, PerTriangleRatesCountTheStoredTotals) {
  makeBLAS(1, {{100, DisplacementTessellation::kPerTriangle}, {50, DisplacementTessellation::kPerTriangle}});
  // With per-triangle rates there is no single level to square, so the produced count comes from
  // these totals: 900 + 60 = 960, against 100 + 50 = 150 base triangles. Two passes for each of
  // two geometries make four dispatches.
  blas->buildOrder[0]->tessellatedTriangles = 900, blas->buildOrder[0]->tessellatedVertices = 700;
  blas->buildOrder[1]->tessellatedTriangles = 60, blas->buildOrder[1]->tessellatedVertices = 80;
  SpyDevices spy(wrapper.get(), 1);
  uint64_t base = 0, produced = 0;
  DisplacementPasses(spy).displaceMesh(*displacement, base, produced);
  EXPECT_EQ(base, 150u);
  EXPECT_EQ(produced, 960u);
  EXPECT_EQ(spy.dispatches.size(), 4u);
  wrapper->waitForIdle();
}

TEST_F(DisplacementPassesTest, MissingBuffersOrViewsLeaveTheMeshAlone) {
  // 2^28 base triangles at level 2 need more memory than the device has.
  makeBLAS(1, {{int64_t(1) << 28, -2}});
  SpyDevices spy(wrapper.get(), 1);
  uint64_t base = 0, produced = 0;
  DisplacementPasses(spy).displaceMesh(*displacement, base, produced);
  EXPECT_TRUE(spy.dispatches.empty());
  EXPECT_EQ(base, 0u);
  bool reported = false;
  for (const std::string& line : log->at(kLogError))
    reported |= line.find("Failed to allocate one or more displacement buffers for mesh displaced mesh") !=
                std::string::npos;
  EXPECT_TRUE(reported);

  // This mesh is small enough to allocate, so the refused descriptors are what stops the dispatch.
  // The same spy can be used again because its dispatch list is still empty.
  makeBLAS(1, {{10, -2}});
  spy.descriptorsFail = true;
  DisplacementPasses(spy).displaceMesh(*displacement, base, produced);
  EXPECT_TRUE(spy.dispatches.empty());
  wrapper->waitForIdle();
}

TEST_F(DisplacementPassesTest, PrepassReportsWhetherAnyRateChanged) {
  makeBLAS(1, {{10, -2}, {20, -2}});
  blas->variableTessellation = false;  // uniform rates only: nothing is read back
  // Cleared on every geometry, so a true result can only come from a flag that is set later. The
  // dispatches happen either way, one per geometry, while the per-frame data is uploaded once for
  // the whole mesh.
  for (BLASGeometry* g : blas->buildOrder) g->tessellationChanged = false;
  SpyDevices spy(wrapper.get(), 1);
  EXPECT_FALSE(DisplacementPasses(spy).displacePrepass(*displacement, false));
  ASSERT_EQ(spy.dispatches.size(), 2u);
  EXPECT_EQ(spy.dispatches[0].rayGen, kRayGenDisplaceMeshPrepass);
  EXPECT_EQ(spy.dispatches[1].work, std::vector<int32_t>{20});
  EXPECT_TRUE(spy.prepassDescriptors);
  EXPECT_EQ(spy.perFrameUploads, 1);
  EXPECT_EQ(spy.constants[0].segments, 2) << "the prepass scales the current uniform level";

  // One changed geometry out of two is enough for the mesh to report a change.
  blas->buildOrder[1]->tessellationChanged = true;
  EXPECT_TRUE(DisplacementPasses(spy).displacePrepass(*displacement, false));

  // Code 0 on the first geometry makes the result false, though the second keeps its code of -2
  // and the test doesn't touch its flag in between.
  blas->buildOrder[0]->setSubdivision(0);
  EXPECT_FALSE(DisplacementPasses(spy).displacePrepass(*displacement, false)) << "not tessellated";
  wrapper->waitForIdle();
}

}  // namespace
}  // namespace zvdx
