/*
 * Builds, updates, compacts and copies acceleration structures in test GPU memory, and judges most
 * results by tracing rays through them. A usual path runs from a mesh to a geometry description, a
 * bottom level, an instance, a top level and then shoot(). Structures are found by their GPU
 * address, so tests can release a buffer, overwrite it or refit in place and look the address up
 * again. Refused requests are checked by status, and where it matters by what is left at the
 * destination.
 */
#include "platform/d3d12/raytracing/ray_tracing_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d12/raytracing/recording_dispatcher.h"
#include "platform/d3d12/raytracing/structure_sizes.h"
#include "platform/d3d12/raytracing/test_gpu_memory.h"

namespace d3d12::rt::test {
namespace {

// Two triangles side by side at z = 1 (primitive 0 around x = 0, primitive 1 around x = 10).
Mesh pair(float z = 1) {
  return {{0, 0, z, 1, 0, z, 0, 1, z, 10, 0, z, 11, 0, z, 10, 1, z}, {0, 1, 2, 3, 4, 5}};
}

class RayTracingEngineTest : public ::testing::Test {
 protected:
  // The ray starts at z = -1 and runs along +z with a unit direction, so a surface at height z is
  // hit at distance z + 1: 2 for the default pair(). With y = 0.25, x = 0.25 lies inside primitive
  // 0 and x = 10.25 inside primitive 1.
  TraceResult shoot(GpuVirtualAddress tlas, float x, float y = 0.25f, uint32_t mask = 0xFF) {
    return trace(s.at(tlas).get(), {0, mask, 0, 1, 0}, makeRay(x, y, -1, 0, 0, 1), d);
  }

  StructureBuilder s;
  RecordingDispatcher d;
};

TEST_F(RayTracingEngineTest, Engine_StartsWithRayMasks) {
  EXPECT_TRUE(s.engine.valid());
  EXPECT_TRUE(s.engine.rayMasksSupported());
}

TEST_F(RayTracingEngineTest, Prebuild_SizesFollowCountsAndMinimizeMemoryIsSmaller) {
  GeometryDesc g{};
  g.type = GeometryType::Triangles;
  g.triangles.vertexFormat = Format::R32G32B32_Float;
  g.triangles.indexFormat = Format::R32_UInt;
  // Changes the shared description before each query. No buffer addresses are set, because sizes
  // have to follow from counts, formats and flags alone.
  auto bottom = [&](uint32_t triangles, uint32_t flags) {
    g.triangles.indexCount = 3 * triangles;
    g.triangles.vertexCount = triangles + 2;
    return s.engine.getPrebuildInfo(s.bottomInputs(std::span(&g, 1), flags));
  };
  const PrebuildInfo small = bottom(10, 0), large = bottom(10000, 0),
                     minimized = bottom(10000, BuildFlag::MinimizeMemory);
  EXPECT_LT(small.resultDataMaxSizeInBytes, large.resultDataMaxSizeInBytes);
  EXPECT_LT(small.scratchDataSizeInBytes, large.scratchDataSizeInBytes);
  EXPECT_LT(minimized.resultDataMaxSizeInBytes, large.resultDataMaxSizeInBytes);
  EXPECT_LT(minimized.scratchDataSizeInBytes, large.scratchDataSizeInBytes);
  // Scratch space for updates is reported only when the build flags allow updates.
  EXPECT_EQ(large.updateScratchDataSizeInBytes, 0u);
  EXPECT_GT(bottom(10000, BuildFlag::AllowUpdate).updateScratchDataSizeInBytes, 0u);

  // Without indices the vertices make the triangles; boxes count one each.
  g.triangles.indexFormat = Format::Unknown;
  // 30000 vertices without indices are 10000 triangles, the same number as the 30000 indices
  // behind `large`, so the result size must be equal.
  g.triangles.vertexCount = 30000;
  EXPECT_EQ(s.engine.getPrebuildInfo(s.bottomInputs(std::span(&g, 1), 0)).resultDataMaxSizeInBytes,
            large.resultDataMaxSizeInBytes);
  GeometryDesc boxes{};
  boxes.type = GeometryType::ProceduralAabbs;
  boxes.aabbs.aabbCount = 10000;
  EXPECT_EQ(s.engine.getPrebuildInfo(s.bottomInputs(std::span(&boxes, 1), 0)).resultDataMaxSizeInBytes,
            large.resultDataMaxSizeInBytes);

  const PrebuildInfo top = s.engine.getPrebuildInfo(s.topInputs(0, 1000, 0));
  const PrebuildInfo topSmall = s.engine.getPrebuildInfo(s.topInputs(0, 1000, BuildFlag::MinimizeMemory));
  EXPECT_LT(topSmall.resultDataMaxSizeInBytes, top.resultDataMaxSizeInBytes);
  EXPECT_LT(s.engine.getPrebuildInfo(s.topInputs(0, 10, 0)).resultDataMaxSizeInBytes,
            top.resultDataMaxSizeInBytes);
}

TEST_F(RayTracingEngineTest, Build_WritesTagAndPostbuildSizes) {
  const std::vector<GeometryDesc> g{s.triangles(pair())};
  const BuildInputs in = s.bottomInputs(g, BuildFlag::AllowCompaction);
  const PrebuildInfo info = s.engine.getPrebuildInfo(in);
  BuildDesc desc{};
  desc.destAccelerationStructureData = s.gpu.allocate(info.resultDataMaxSizeInBytes);
  desc.inputs = in;
  desc.scratchAccelerationStructureData = s.gpu.allocate(info.scratchDataSizeInBytes);
  const GpuVirtualAddress sizes = s.gpu.allocate(16);
  // Each size is a 64-bit value, so the second is written 8 bytes after the first.
  const PostbuildInfoDesc post[] = {{sizes, PostbuildInfoType::CompactedSize},
                                    {sizes + 8, PostbuildInfoType::CurrentSize}};
  ASSERT_EQ(s.engine.build(desc, post, s.gpu), Status::Ok);

  uint64_t compacted, current;
  std::memcpy(&compacted, s.gpu.host(sizes), 8);
  std::memcpy(&current, s.gpu.host(sizes + 8), 8);
  EXPECT_EQ(current, info.resultDataMaxSizeInBytes);
  EXPECT_GT(compacted, 0u);
  EXPECT_LT(compacted, current);
  // The comparison covers seven characters and the terminating zero, so the tag fills exactly 8
  // bytes at the start of the destination.
  EXPECT_EQ(std::memcmp(s.gpu.host(desc.destAccelerationStructureData), "SVRTAS1", 8), 0);
  const auto built = s.at(desc.destAccelerationStructureData);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->type(), StructureType::BottomLevel);
  // The count is of geometries, not primitives: this single geometry holds two triangles.
  EXPECT_EQ(built->elementCount(), 1u);

  // Unsupported post-build kinds and misaligned destinations are refused without writing.
  EXPECT_EQ(s.engine.emitPostbuildInfo({sizes, PostbuildInfoType::Serialization},
                                       std::span(&desc.destAccelerationStructureData, 1), s.gpu),
            Status::NotSupported);
  // An address 4 bytes on is not a multiple of 8, which a 64-bit size needs.
  EXPECT_EQ(s.engine.emitPostbuildInfo({sizes + 4, PostbuildInfoType::CurrentSize},
                                       std::span(&desc.destAccelerationStructureData, 1), s.gpu),
            Status::InvalidArgument);
}

// Each row spoils one thing about a build that would otherwise succeed, so the status can be tied
// to that one cause. The sizes come from the valid geometry.
TEST_F(RayTracingEngineTest, Build_RefusesWhatTheApiForbids) {
  const std::vector<GeometryDesc> good{s.triangles(pair())};
  const BuildInputs in = s.bottomInputs(good, 0);
  const PrebuildInfo info = s.engine.getPrebuildInfo(in);

  GeometryDesc overrun = good[0];
  overrun.triangles.vertexCount = 7;  // one vertex past the buffer
  GeometryDesc badIndices = good[0];
  // The mesh has six indices, so the third triangle would be read from beyond the buffer.
  badIndices.triangles.indexCount = 9;
  GeometryDesc badFormat = good[0];
  badFormat.triangles.vertexFormat = 16;  // R32G32_FLOAT
  GeometryDesc noBuffer = good[0];
  // An address that belongs to no allocation.
  noBuffer.triangles.vertexBuffer.startAddress = 0x42;
  GeometryDesc badTransform = good[0];
  // A 3 x 4 matrix of floats takes 48 bytes, so 40 are too few.
  badTransform.triangles.transform3x4 = s.gpu.allocate(40);

  struct Case {
    const char* name;
    GeometryDesc geometry;
    uint64_t destOffset, destSize, scratchSize;
    Status expected;
  } cases[] = {
      {"vertex range past the buffer", overrun, 0, info.resultDataMaxSizeInBytes, info.scratchDataSizeInBytes,
       Status::InvalidAddress},
      {"index range past the buffer", badIndices, 0, info.resultDataMaxSizeInBytes,
       info.scratchDataSizeInBytes, Status::InvalidAddress},
      {"vertex format", badFormat, 0, info.resultDataMaxSizeInBytes, info.scratchDataSizeInBytes,
       Status::NotSupported},
      {"vertex buffer nowhere", noBuffer, 0, info.resultDataMaxSizeInBytes, info.scratchDataSizeInBytes,
       Status::InvalidAddress},
      {"transform past the buffer", badTransform, 0, info.resultDataMaxSizeInBytes,
       info.scratchDataSizeInBytes, Status::InvalidAddress},
      {"destination misaligned", good[0], 64, info.resultDataMaxSizeInBytes + 64, info.scratchDataSizeInBytes,
       Status::InvalidArgument},
      {"destination too small", good[0], 0, info.resultDataMaxSizeInBytes - 1, info.scratchDataSizeInBytes,
       Status::InvalidAddress},
      {"scratch too small", good[0], 0, info.resultDataMaxSizeInBytes, info.scratchDataSizeInBytes - 1,
       Status::InvalidAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildDesc desc{};
    // For the misaligned row 64 bytes are added to both the address and the allocation, so the
    // room is still sufficient and only the alignment is wrong.
    desc.destAccelerationStructureData = s.gpu.allocate(c.destSize) + c.destOffset;
    desc.inputs = s.bottomInputs(std::span(&c.geometry, 1), 0);
    desc.scratchAccelerationStructureData = s.gpu.allocate(c.scratchSize);
    // A structure already there is dropped by a build that fails, not kept half-valid.
    if (c.expected == Status::InvalidAddress && c.destSize >= info.resultDataMaxSizeInBytes &&
        c.scratchSize >= info.scratchDataSizeInBytes) {
      // Runs only for the rows whose geometry is at fault and whose buffers are large enough,
      // since there a valid build can first occupy the same destination. The failing build then
      // has something to drop.
      BuildDesc first = desc;
      first.inputs = in;
      ASSERT_EQ(s.engine.build(first, {}, s.gpu), Status::Ok);
      ASSERT_TRUE(s.at(desc.destAccelerationStructureData));
    }
    EXPECT_EQ(s.engine.build(desc, {}, s.gpu), c.expected);
    EXPECT_FALSE(s.at(desc.destAccelerationStructureData));
  }
}

TEST_F(RayTracingEngineTest, Build_OutOfRangeIndicesAndNanVerticesMakeTrianglesInactive) {
  Mesh m = pair();
  // Compacted size with both triangles active, the yardstick for the two damaged meshes below.
  const uint64_t full = [&] {
    const GpuVirtualAddress b =
        s.build(s.bottomInputs(std::vector<GeometryDesc>{s.triangles(m)}, BuildFlag::AllowCompaction));
    return s.at(b)->compactedSizeInBytes();
  }();
  // Index 4 belongs to primitive 1 and the mesh has only six vertices, so 99 disables that
  // triangle and leaves primitive 0 intact.
  m.indices[4] = 99;
  Mesh withNan = pair();
  // The first float is the x of vertex 0, which only primitive 0 uses.
  withNan.vertices[0] = NAN;
  for (const Mesh* mesh : {&m, &withNan}) {
    const GpuVirtualAddress b =
        s.build(s.bottomInputs(std::vector<GeometryDesc>{s.triangles(*mesh)}, BuildFlag::AllowCompaction));
    const GpuVirtualAddress tlas = s.tlas({instance(b)});
    // The build itself succeeds in both cases. Only the damaged triangle stops being hit: x = 0.25
    // misses for the NaN mesh and x = 10.25 for the bad index.
    EXPECT_EQ(shoot(tlas, 0.25f).hit, mesh == &withNan ? false : true);
    EXPECT_EQ(shoot(tlas, 10.25f).hit, mesh == &m ? false : true);
    EXPECT_LT(s.at(b)->compactedSizeInBytes(), full);  // only active triangles are kept
  }
}

TEST_F(RayTracingEngineTest, TopLevel_InstanceWithoutStructureIsInactiveOthersStillHit) {
  const GpuVirtualAddress b = s.blas(std::vector<GeometryDesc>{s.triangles(pair())});
  const GpuVirtualAddress other = s.tlas({instance(b)});
  const GpuVirtualAddress notAStructure = s.gpu.allocate(4096);
  InstanceDesc near = instance(notAStructure);
  InstanceDesc nested = instance(other);  // a top level cannot be instanced
  InstanceDesc good = instance(b, 5);
  Status st;
  const GpuVirtualAddress tlas = s.tlas({near, nested, good}, 0, &st);
  // The status reports the bad references, yet the top level is still built and can be traced, so
  // callers must not take this status to mean that nothing was written.
  EXPECT_EQ(st, Status::InvalidInstanceReference);
  const TraceResult r = shoot(tlas, 0.25f);
  ASSERT_TRUE(r.hit);
  // Inactive instances keep their place in the numbering, so the third record is still index 2.
  EXPECT_EQ(r.h.instanceIndex, 2u);
  EXPECT_EQ(r.h.instanceId, 5u);

  // Instances keep their bottom level alive when its buffer goes.
  s.gpu.release(b);
  EXPECT_TRUE(shoot(tlas, 0.25f).hit);
}

TEST_F(RayTracingEngineTest, Layouts_ArrayOfPointersReadsTheSameRecords) {
  const std::vector<GeometryDesc> geometries{s.triangles(pair(1)), s.triangles(pair(2))};
  const GeometryDesc* pointers[] = {&geometries[1], &geometries[0]};  // reversed order
  BuildInputs in = s.bottomInputs(geometries, 0);
  // Only the layout and the pointer change; the geometry count set by bottomInputs still applies.
  in.descsLayout = ElementsLayout::ArrayOfPointers;
  in.geometryDescPointers = pointers;
  const GpuVirtualAddress b = s.build(in);

  std::vector<InstanceDesc> instances{instance(b, 1), instance(b, 2, 0x04)};
  instances[1].transform[2][3] = -0.5f;  // nearer
  const GpuVirtualAddress records = s.gpu.upload(instances);
  // An instance record is 64 bytes, so this table lists the second record first. Instance 0
  // therefore has ID 2 and mask 0x04, and instance 1 has ID 1.
  const std::vector<GpuVirtualAddress> table{records + 64, records};
  BuildInputs top = s.topInputs(s.gpu.upload(table), 2, 0);
  top.descsLayout = ElementsLayout::ArrayOfPointers;
  const GpuVirtualAddress tlas = s.build(top);

  const TraceResult r = shoot(tlas, 0.25f);
  ASSERT_TRUE(r.hit);
  // Instance 0 is shifted by -0.5, which puts its z = 1 geometry at 0.5 and its z = 2 geometry at
  // 1.5. The nearer one wins, and it is the second entry of the pointer list.
  EXPECT_EQ(r.h.geometryIndex, 1u);  // the z = 1 geometry is second now
  EXPECT_EQ(r.h.instanceId, 2u);     // and instance 0 is the record at records + 64
  EXPECT_EQ(r.h.instanceIndex, 0u);
  // Mask 0x01 has no bit in common with 0x04, so the nearer instance is skipped and the ray
  // reaches instance 1.
  EXPECT_EQ(shoot(tlas, 0.25f, 0.25f, 0x01).h.instanceIndex, 1u);
}

TEST_F(RayTracingEngineTest, Update_RefitFollowsMovedVerticesAndBoxes) {
  Mesh m = pair(1);
  std::vector<GeometryDesc> g{s.triangles(m, GeometryFlag::Opaque)};
  const BuildInputs in = s.bottomInputs(g, BuildFlag::AllowUpdate);
  const GpuVirtualAddress b = s.build(in);
  const BuildInputs top =
      s.topInputs(s.gpu.upload(std::vector<InstanceDesc>{instance(b)}), 1, BuildFlag::AllowUpdate);
  const GpuVirtualAddress tlas = s.build(top);
  ASSERT_FLOAT_EQ(shoot(tlas, 0.25f).h.rayTCurrent, 2.0f);

  // Move the first triangle to z = 4 and the second away; update both levels in place.
  float* v = reinterpret_cast<float*>(s.gpu.host(g[0].triangles.vertexBuffer.startAddress));
  // Vertices are three packed floats, so 3 * i + 2 is the z of vertex i and 3 * i + 1 its y.
  // Vertices 0 to 2 form the first triangle, 3 to 5 the second.
  for (int i = 0; i < 3; ++i) v[3 * i + 2] = 4;
  for (int i = 3; i < 6; ++i) v[3 * i + 1] += 100;
  const auto before = s.at(b);
  ASSERT_EQ(s.update(b, in), Status::Ok);
  EXPECT_EQ(s.at(b), before);  // refitted, not replaced
  // The bottom level has to be refitted first, because the bounds of the top level follow from it.
  // Left as it was, the top level would still describe the old positions.
  ASSERT_EQ(s.update(tlas, top), Status::Ok);
  // The triangle now lies at z = 4, so the distance is 4 + 1 = 5.
  EXPECT_FLOAT_EQ(shoot(tlas, 0.25f).h.rayTCurrent, 5.0f);
  EXPECT_TRUE(shoot(tlas, 10.25f).missed);
  EXPECT_TRUE(shoot(tlas, 10.25f, 100.25f).hit);

  // Boxes follow as well.
  std::vector<float> boxes{-1, -1, 1, 1, 1, 3};
  std::vector<GeometryDesc> pg{s.boxes(boxes)};
  const BuildInputs pin = s.bottomInputs(pg, BuildFlag::AllowUpdate);
  const GpuVirtualAddress pb = s.build(pin);
  const GpuVirtualAddress ptlas = s.tlas({instance(pb)});
  // The callback gets a pointer to the host vector, while the build reads the copy in GPU memory.
  // Both have to change together, as they do below, or the bounds and the reported hits would
  // disagree.
  d.onIntersection = SphereFor{&boxes};
  ASSERT_FLOAT_EQ(shoot(ptlas, 0, 0).h.rayTCurrent, 2.0f);
  boxes = {-1, -1, 5, 1, 1, 7};
  // One box is six floats, minimum corner then maximum corner: 24 bytes. Its near side moves from
  // z = 1 to z = 5, so the distance goes from 2 to 6.
  std::memcpy(s.gpu.host(pg[0].aabbs.aabbs.startAddress), boxes.data(), 24);
  ASSERT_EQ(s.update(pb, pin), Status::Ok);
  EXPECT_FLOAT_EQ(shoot(s.tlas({instance(pb)}), 0, 0).h.rayTCurrent, 6.0f);
}

TEST_F(RayTracingEngineTest, Update_RefusesSourcesNotBuiltForIt) {
  const std::vector<GeometryDesc> g{s.triangles(pair())};
  // Two boxes match the two triangles in number, so only the geometry type can be the reason for
  // refusing them.
  const GeometryDesc boxes = s.boxes({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3});  // as many primitives
  GeometryDesc fewer = g[0];
  // Three indices leave one triangle where the source was built with two.
  fewer.triangles.indexCount = 3;
  const struct {
    const char* name;
    uint32_t sourceFlags;
    std::vector<GeometryDesc> update;
    uint32_t updateFlags;
  } cases[] = {
      {"source not built for updates", 0, g, BuildFlag::AllowUpdate},
      {"update inputs without ALLOW_UPDATE", BuildFlag::AllowUpdate, g, 0},
      {"fewer triangles", BuildFlag::AllowUpdate, {fewer}, BuildFlag::AllowUpdate},
      {"other geometry type", BuildFlag::AllowUpdate, {boxes}, BuildFlag::AllowUpdate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GpuVirtualAddress b = s.build(s.bottomInputs(g, c.sourceFlags));
    EXPECT_EQ(s.update(b, s.bottomInputs(c.update, c.updateFlags)), Status::InvalidArgument);
  }

  const GpuVirtualAddress updatable = s.build(s.bottomInputs(g, BuildFlag::AllowUpdate));
  BuildDesc noSource{};
  noSource.destAccelerationStructureData = updatable;
  // Asks for an update while the source address stays unset. The destination holds an updatable
  // structure, but it is not taken as the source by default.
  noSource.inputs = s.bottomInputs(g, BuildFlag::AllowUpdate | BuildFlag::PerformUpdate);
  noSource.scratchAccelerationStructureData = s.gpu.allocate(4096);
  EXPECT_EQ(s.engine.build(noSource, {}, s.gpu), Status::InvalidArgument);
}

TEST_F(RayTracingEngineTest, Update_TopLevelPicksUpNewMasksFlagsAndTransforms) {
  const GpuVirtualAddress b = s.blas(std::vector<GeometryDesc>{s.triangles(pair())});
  std::vector<InstanceDesc> instances{instance(b, 1, 0x01), instance(b, 2, 0x02)};
  // Moves the second instance to z = 6, behind the first, so the first wins until the records
  // change.
  instances[1].transform[2][3] = 5;
  const GpuVirtualAddress records = s.gpu.upload(instances);
  const BuildInputs top = s.topInputs(records, 2, BuildFlag::AllowUpdate);
  const GpuVirtualAddress tlas = s.build(top);
  ASSERT_EQ(shoot(tlas, 0.25f).h.instanceId, 1u);

  auto* live = reinterpret_cast<InstanceDesc*>(s.gpu.host(records));
  // A mask of zero shares no bit with a ray mask, so the instance cannot be hit. ID and mask are
  // set together, which is why the ID is given again.
  live[0].setIdAndMask(1, 0x00);  // hidden
  live[1].transform[2][3] = -0.5f;
  ASSERT_EQ(s.update(tlas, top), Status::Ok);
  const TraceResult r = shoot(tlas, 0.25f);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.h.instanceId, 2u);
  // The second instance now has its triangle at 1 - 0.5 = 0.5, which the ray reaches after 1.5.
  EXPECT_FLOAT_EQ(r.h.rayTCurrent, 1.5f);
  // An update must keep the number of instances; one record for a structure built from two is
  // refused.
  EXPECT_EQ(s.update(tlas, s.topInputs(records, 1, BuildFlag::AllowUpdate)), Status::InvalidArgument);
}

TEST_F(RayTracingEngineTest, Compaction_CopyKeepsResultsAfterSourceIsReleased) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> U(-1, 1);
  Mesh soup;
  // 3000 vertices used in order make 1000 random triangles, enough for the tree to matter when it
  // is compacted.
  for (uint32_t i = 0; i < 3000; ++i) {
    for (int k = 0; k < 3; ++k) soup.vertices.push_back(U(rng));
    soup.indices.push_back(i);
  }
  const GpuVirtualAddress original =
      s.build(s.bottomInputs(std::vector<GeometryDesc>{s.triangles(soup)}, BuildFlag::AllowCompaction));
  std::vector<RayDesc> rays(500);
  for (RayDesc& r : rays) r = makeRay(U(rng), U(rng), -3, 0.2f * U(rng), 0.2f * U(rng), 1);
  // Builds a new top level over the given bottom level and traces the same ray list each time, so
  // results can be compared index by index.
  auto traceAll = [&](GpuVirtualAddress blas) {
    const auto tlas = s.at(s.tlas({instance(blas)}));
    std::vector<TraceResult> out(rays.size());
    traceRays(tlas.get(), {}, rays, out.data(), sizeof(TraceResult), d);
    return out;
  };
  const std::vector<TraceResult> before = traceAll(original);

  const GpuVirtualAddress size = s.gpu.allocate(8);
  ASSERT_EQ(
      s.engine.emitPostbuildInfo({size, PostbuildInfoType::CompactedSize}, std::span(&original, 1), s.gpu),
      Status::Ok);
  uint64_t compacted;
  std::memcpy(&compacted, s.gpu.host(size), 8);
  ASSERT_LT(compacted, s.at(original)->currentSizeInBytes());

  // Eight bytes less than the reported size must fail, which shows that the reported size is what
  // the copy requires.
  EXPECT_EQ(s.engine.copy(s.gpu.allocate(compacted - 8), original, CopyMode::Compact, s.gpu),
            Status::InvalidAddress);
  const GpuVirtualAddress copy = s.gpu.allocate(compacted);
  ASSERT_EQ(s.engine.copy(copy, original, CopyMode::Compact, s.gpu), Status::Ok);
  EXPECT_EQ(s.at(copy)->currentSizeInBytes(), compacted);
  // From here the copy has to stand alone: the original can no longer be found, and a new top
  // level is built over the copy.
  s.gpu.release(original);
  EXPECT_FALSE(s.at(original));

  const std::vector<TraceResult> after = traceAll(copy);
  size_t hits = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    ASSERT_EQ(after[i].hit, before[i].hit) << i;
    if (!after[i].hit) continue;
    ++hits;
    EXPECT_EQ(after[i].h.primitiveIndex, before[i].h.primitiveIndex);
    // Distances are compared for exact equality, because compaction must move the data without
    // changing the geometry.
    EXPECT_EQ(after[i].h.rayTCurrent, before[i].h.rayTCurrent);
  }
  // Without a minimum number of hits the loop could pass by comparing nothing but misses.
  EXPECT_GT(hits, 50u);
}

TEST_F(RayTracingEngineTest, Copy_RefusesModesAndSourcesTheApiForbids) {
  const std::vector<GeometryDesc> g{s.triangles(pair())};
  const GpuVirtualAddress plain = s.build(s.bottomInputs(g, 0));
  const GpuVirtualAddress dest = s.gpu.allocate(1 << 16);
  const GpuVirtualAddress size = s.gpu.allocate(8);
  // The source was built without AllowCompaction, so neither a compacting copy nor a query for its
  // compacted size is accepted.
  EXPECT_EQ(s.engine.copy(dest, plain, CopyMode::Compact, s.gpu), Status::InvalidArgument);
  EXPECT_EQ(s.engine.emitPostbuildInfo({size, PostbuildInfoType::CompactedSize}, std::span(&plain, 1), s.gpu),
            Status::InvalidArgument);
  EXPECT_EQ(s.engine.copy(dest, plain, CopyMode::Serialize, s.gpu), Status::NotSupported);
  // The address is aligned and inside an allocation, but no structure was built there.
  EXPECT_EQ(s.engine.copy(dest, dest + 256, CopyMode::Clone, s.gpu),
            Status::InvalidArgument);  // nothing there
  EXPECT_EQ(s.engine.copy(plain, plain, CopyMode::Clone, s.gpu), Status::InvalidArgument);
  ASSERT_EQ(s.engine.copy(dest, plain, CopyMode::Clone, s.gpu), Status::Ok);
  // Tracing through the clone shows that the refused copies before it left the destination usable.
  EXPECT_TRUE(shoot(s.tlas({instance(dest)}), 0.25f).hit);
}

TEST_F(RayTracingEngineTest, Update_OfSharedContentsLeavesTheCopyUnchanged) {
  std::vector<GeometryDesc> g{s.triangles(pair(1))};
  const BuildInputs in = s.bottomInputs(g, BuildFlag::AllowUpdate | BuildFlag::AllowCompaction);
  const GpuVirtualAddress b = s.build(in);
  const GpuVirtualAddress copy = s.gpu.allocate(s.at(b)->currentSizeInBytes());
  ASSERT_EQ(s.engine.copy(copy, b, CopyMode::Clone, s.gpu), Status::Ok);

  float* v = reinterpret_cast<float*>(s.gpu.host(g[0].triangles.vertexBuffer.startAddress));
  for (int i = 0; i < 3; ++i) v[3 * i + 2] = 3;
  // A refit normally changes the structure in place, so anything the clone has in common with its
  // source must be separated first. The source then answers 3 + 1 = 4 while the clone stays at 2.
  ASSERT_EQ(s.update(b, in), Status::Ok);
  EXPECT_FLOAT_EQ(shoot(s.tlas({instance(b)}), 0.25f).h.rayTCurrent, 4.0f);
  EXPECT_FLOAT_EQ(shoot(s.tlas({instance(copy)}), 0.25f).h.rayTCurrent, 2.0f);
}

// A structure that cannot be traced gives an ordinary miss, not an error: a null pointer, a bottom
// level passed where a top level belongs, a top level without instances, and an instance whose
// bottom level has no geometry.
TEST_F(RayTracingEngineTest, Trace_NullOrBottomLevelStructureMisses) {
  const GpuVirtualAddress b = s.blas(std::vector<GeometryDesc>{s.triangles(pair())});
  EXPECT_TRUE(trace(nullptr, {}, makeRay(0.25f, 0.25f, -1, 0, 0, 1), d).missed);
  EXPECT_TRUE(trace(s.at(b).get(), {}, makeRay(0.25f, 0.25f, -1, 0, 0, 1), d).missed);
  EXPECT_TRUE(shoot(s.tlas({}), 0.25f).missed);
  EXPECT_TRUE(shoot(s.tlas({instance(s.blas({}))}), 0.25f).missed);  // no geometry at all
}

}  // namespace
}  // namespace d3d12::rt::test
