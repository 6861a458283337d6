/*
 * Builds bottom-level structures from small triangle and hair geometries and checks the resulting
 * flags, temporary buffers, log and validation messages. build schedules the work, executes the
 * direct command list and waits for it, so tests look at finished structures. Geometry comes in
 * either by hand, with offsets and buffers already filled in, or through addGeometry followed by
 * packGeometryBuffers, which must run before build. One mesh is also traced with Embree rays
 * through the scene behind its structure.
 */
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_raytracing_device.h"
#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx {
namespace {

// One quad (two triangles) packed into category 0 of an upload buffer.
class BLASBuildTest : public testing::WrappedGpuTest {
 protected:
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

  // Sets the channel offsets by hand to match one 72-byte buffer: 4 vertices of 12 bytes take
  // bytes 0 to 47, and 2 triangles of 12 bytes start at 48. With packed false the geometry names
  // the same ranges, but the device gets no buffer for them.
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

  // A box is six floats, the minimum corner and then the maximum, hence 24 bytes. Without boxes
  // the geometry still claims one segment box but has no buffer behind it.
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

  // The command list runs even if scheduling returns false. tmp is a member and isn't cleared
  // here, so the temporary buffers outlive the wait for the GPU.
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
  ID3D12Resource* before = blas->perDevice[0].structure.resource();
  EXPECT_TRUE(build(BLASWrapper::kUpdateInPlace));
  EXPECT_EQ(blas->perDevice[0].structure.resource(), before);
  EXPECT_EQ(validationMessages(), 0u);
}

// The interleaved stride of an uploaded mesh (positions, normals, UVs) must
// reach the build: rays hit the welded mesh where its triangles are.
TEST_F(BLASBuildTest, UploadedMeshWithInterleavedAttributesIsTraced) {
  MeshGeometryData m;
  m.name = "mesh";
  m.triangleCount = 2;
  auto add = [&](int32_t kind, std::vector<ZUtils::Vector> v, std::vector<int> f) {
    GeometryChannel c;
    c.kind = kind;
    c.vertices = ZUtils::PtrArray<ZUtils::Vector>(int32_t(v.size()));
    for (size_t i = 0; i < v.size(); ++i) c.vertices[int32_t(i)] = v[i];
    c.faces = ZUtils::PtrArray<int>(int32_t(f.size()));
    for (size_t i = 0; i < f.size(); ++i) c.faces[int32_t(i)] = f[i];
    m.channels.append(c);
  };
  // Triangle 0 at z = 0 over x, y in [0, 1]; triangle 1 at z = 0 over x in [2, 3].
  add(GeometryChannel::kPositions, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}},
      {0, 1, 2, 3, 4, 5});
  // One normal serves all six corners while the UV table has three entries used twice, so each
  // attribute has its own index list and the corners need welding.
  add(GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0, 0, 0, 0});
  add(GeometryChannel::kUVs, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 2});
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  // A stride of 32 bytes is more than the 12 of a bare position. A build that assumed 12 would
  // take other attributes for positions, and the rays below would go wrong.
  ASSERT_EQ(blas->buildOrder[0]->vertexStride, 32u);
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pending;
  blas->packGeometryBuffers(pending);
  // Recorded ahead of the build, which goes into the same command list and reads the packed
  // buffer.
  direct->commandList->ResourceBarrier(UINT(pending[0].size()), pending[0].data());
  ASSERT_TRUE(build());
  EXPECT_FALSE(blas->invalid);
  EXPECT_EQ(validationMessages(), 0u);

  auto structure = d3d12::Device::from(d3dDevice)->raytracing().find(
      blas->perDevice[0].structure.resource()->GetGPUVirtualAddress());
  ASSERT_TRUE(structure && structure->bottomLevel());
  RTCScene scene = structure->bottomLevel()->scene();
  // The first two rays fall inside a triangle, since 0.2 + 0.2 is below 1 measured from its
  // right-angle corner. For (0.8, 0.8) the sum 1.6 lies beyond the slanted edge, and x = 1.5 is in
  // the gap between the triangles.
  const struct {
    float x, y;
    unsigned primitive;
  } rays[] = {{0.2f, 0.2f, 0},
              {2.2f, 0.2f, 1},
              {0.8f, 0.8f, RTC_INVALID_GEOMETRY_ID},
              {1.5f, 0.2f, RTC_INVALID_GEOMETRY_ID}};
  for (const auto& r : rays) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit hit{};
    hit.ray.org_x = r.x, hit.ray.org_y = r.y, hit.ray.org_z = 1;
    hit.ray.dir_z = -1;
    hit.ray.tfar = std::numeric_limits<float>::infinity();
    // The zero mask left by the initialiser could hide geometry from the ray.
    hit.ray.mask = ~0u;
    // Embree writes geomID only on a hit, so the invalid value set here is what marks a miss.
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &hit);
    if (r.primitive == RTC_INVALID_GEOMETRY_ID) {
      EXPECT_EQ(hit.hit.geomID, RTC_INVALID_GEOMETRY_ID) << r.x << " " << r.y;
    } else {
      ASSERT_NE(hit.hit.geomID, RTC_INVALID_GEOMETRY_ID) << r.x << " " << r.y;
      EXPECT_EQ(hit.hit.primID, r.primitive);
      // The ray starts at z = 1 and meets the plane z = 0 after a distance of 1.
      EXPECT_FLOAT_EQ(hit.ray.tfar, 1.0f);
    }
  }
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
  // Scheduling still succeeds and the device counts as built; of the results checked here, only
  // invalid shows that the geometry is missing.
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

  // Removes the hair that has boxes, so that the one without is alone in the next build.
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
  // The two fillers sit in different tiers and take a heap each, which leaves 16 bytes of the
  // budget, too little for the quad's structure.
  for (auto [ref, tier] : {std::pair{&longLived, 0}, std::pair{&shortLived, 2}})
    device->defaultMemory.newBufferResource(*ref, tier, 256, nullptr,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_COMMON, "filler", "");
  ASSERT_TRUE(longLived && shortLived);
  // The result is true here as well, so a caller has to look at invalid to notice the failure.
  EXPECT_TRUE(build());
  EXPECT_TRUE(blas->invalid);
  const std::vector<std::string> errors = log->at(kLogError);
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // reported amount open.
  EXPECT_EQ(errors[0].rfind("Insufficient memory to build BLAS for 'quad' ! Need additional ", 0), 0u);
}

}  // namespace
}  // namespace zvdx
