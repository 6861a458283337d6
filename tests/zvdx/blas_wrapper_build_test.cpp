/*
 * Builds small bottom-level structures on a test device and checks the flags, the structure buffer
 * and the number of temporary resources that result. Each test appends geometry to the wrapper's
 * build order and then calls build(), which schedules the work, executes the direct queue and
 * waits, so the checks that follow see finished GPU work. The wrapper and the temporary table
 * belong to the fixture and are dropped before the base class lets go of its own resources.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wrapped_device_fixture.h"
#include "zvdx/blas_tmp_resources.h"
#include "zvdx/blas_wrapper.h"
#include "zvdx/memory_manager.h"
#include "zvdx/resource_creation.h"

namespace zvdx {
namespace {

// One quad (two triangles) packed into category 0 of an upload buffer.
class BLASBuildTest : public testing::WrappedGpuTest {
 protected:
  // A fatal failure inside the base SetUp returns only from that function, so it is tested here
  // before device is used.
  void SetUp() override {
    WrappedGpuTest::SetUp();
    if (HasFatalFailure()) return;
    blas = std::make_unique<BLASWrapper>(ZUtils::CharString("quad"));
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
  }
  void released() override {
    blas.reset();
    tmp.clear();
    WrappedGpuTest::released();
  }

  // Each channel holds an offset, a count and a stride: four vertices of 12 bytes fill bytes 0 to
  // 47, and two triangles of three 32-bit indices fill 48 to 71. With packed false the channels
  // still describe this data, but the category buffer stays unset.
  BLASGeometry* addQuad(bool packed = true) {
    const float vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    g->channels[BLASGeometry::kVertices] = {0, 4, 12};
    g->channels[BLASGeometry::kTriangles] = {48, 2, 12};
    blas->buildOrder.append(g);
    if (packed) {
      ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 72);
      uint8_t bytes[72];
      std::memcpy(bytes, vertices, 48);
      std::memcpy(bytes + 48, indices, 24);
      fillBuffer(buffer, bytes, 72);
      blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer;
    }
    return g;
  }

  // Without boxes the geometry still counts one segment box but has no buffer to read it from. A
  // box is six floats, the minimum corner before the maximum, hence 24 bytes.
  BLASGeometry* addHair(bool withBoxes) {
    auto* g = new BLASGeometry;
    g->hairSegmentBoxes = 1;
    if (withBoxes) {
      const float box[6] = {0, 0, 0, 1, 1, 1};
      ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 24);
      fillBuffer(buffer, box, 24);
      g->deviceBuffers[BLASGeometry::kHairSegmentBoxes].append(buffer);
    }
    blas->buildOrder.append(g);
    return g;
  }

  // The list is executed even when scheduling returns false, and the wait ends before the caller
  // looks at any result.
  bool build(BLASWrapper::BuildType type = BLASWrapper::kFullBuild, bool compaction = false) {
    const bool ok = blas->scheduleBuildBLAS(type, nullptr, tmp, times, compaction);
    direct->execute();
    direct->waitForIdle();
    return ok;
  }

  std::unique_ptr<BLASWrapper> blas;
  TableOfTmpResources tmp;
  BLASWrapper::ScheduleTimes times;
};

TEST_F(BLASBuildTest, TriangleGeometryBuildsAValidStructure) {
  addQuad();
  EXPECT_TRUE(blas->invalid);
  EXPECT_TRUE(build());
  EXPECT_FALSE(blas->invalid);
  EXPECT_TRUE(blas->perDevice[0].built);
  ASSERT_NE(blas->perDevice[0].structure.resource(), nullptr);
  EXPECT_EQ(tmp.count(), 2u);  // scratch and result; no transform buffer for identity transforms
  EXPECT_EQ(validationMessages(), 0u);

  // An update in place keeps the structure buffer.
  blas->buildOrder[0]->constants[BLASGeometry::kDeformationCountWord] = 1;
  EXPECT_TRUE(build());
  // Taken after the second full build, so the comparison below covers the in-place update alone.
  ID3D12Resource* before = blas->perDevice[0].structure.resource();
  EXPECT_TRUE(build(BLASWrapper::kUpdateInPlace));
  EXPECT_EQ(blas->perDevice[0].structure.resource(), before);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(BLASBuildTest, NonIdentityGeometryTransformUsesAnUploadBuffer) {
  BLASGeometry* g = addQuad();
  g->transform.offset = ZUtils::Vector(0, 0, 5);
  EXPECT_TRUE(build());
  EXPECT_FALSE(blas->invalid);
  EXPECT_EQ(tmp.count(), 3u);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(BLASBuildTest, MissingGeometryBuffersGiveAnEmptyInvalidStructure) {
  addQuad(false);
  // Scheduling reports success and marks the device entry as built even with nothing to read; only
  // the invalid flag tells that the structure is unusable.
  EXPECT_TRUE(build());
  EXPECT_TRUE(blas->invalid);
  EXPECT_TRUE(blas->perDevice[0].built);
  EXPECT_EQ(validationMessages(), 0u);
}

// Hair boxes stay with the geometry, so that a rebuild reads them again
// rather than building from address 0.
TEST_F(BLASBuildTest, HairRebuildsKeepTheirBoxes) {
  addHair(true);
  EXPECT_TRUE(build());
  EXPECT_FALSE(blas->invalid);
  blas->releaseStructures();
  EXPECT_TRUE(build());
  EXPECT_FALSE(blas->invalid);
  EXPECT_EQ(validationMessages(), 0u);

  // The geometry with boxes must go first, or it would still be part of the build that is expected
  // to come out invalid.
  blas->clearGeometries();
  addHair(false);
  EXPECT_TRUE(build());
  EXPECT_TRUE(blas->invalid);
}

TEST_F(BLASBuildTest, EmptyBLASBuildsWithNoDescriptions) {
  EXPECT_TRUE(build());
  EXPECT_TRUE(blas->computeBounds().isEmpty());
  EXPECT_TRUE(blas->perDevice[0].built);
}

class BLASBuildSmallBudgetTest : public BLASBuildTest {
 protected:
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    // Room for the two heaps the test fills first and 16 bytes more.
    c.localBudget = 2 * uint64_t(MemoryManager::kHeapSize) + 16;
    return c;
  }
};

TEST_F(BLASBuildSmallBudgetTest, InsufficientMemoryLogsOnceAndLeavesTheBLASInvalid) {
  addQuad();
  GpuResourceRef longLived, shortLived;
  // One small buffer in each of two tiers takes up the two heaps the budget allows for, leaving
  // too little for the build.
  for (auto [ref, tier] : {std::pair{&longLived, 0}, std::pair{&shortLived, 2}})
    device->defaultMemory.newBufferResource(*ref, tier, 256, nullptr,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_COMMON, "filler", "");
  ASSERT_TRUE(longLived && shortLived);
  EXPECT_TRUE(build());
  EXPECT_TRUE(blas->invalid);
  const std::vector<std::string> errors = log->at(kLogError);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reported amount open.
  EXPECT_EQ(errors[0].rfind("Insufficient memory to build BLAS for 'quad' ! Need additional ", 0), 0u);
}

}  // namespace
}  // namespace zvdx
