/*
 * Checks how hair becomes the buffers, constant words and bounding boxes of a BLAS geometry.
 * Strands built on the CPU go through addGeometry and the stored channels are read back by kind
 * number, while one test attaches buffers that already live on the device. A strand of two or more
 * vertices takes one slot per vertex but has one segment fewer, and much of the expected data
 * follows from that. The last tests call the disc bounds and strand length helpers directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/hair_geometry_data.h"

namespace zvdx {
namespace {

using testing::BLASGeometryTest;

// hair.strands points at the strands member beside it, so a Hair must stay where it was built: a
// copy would still point into the original.
struct Hair {
  HairStrandData strands;
  HairGeometryData hair;
  MeshGeometryData name;

  // Strands along z, vertex k of strand s at (s, 0, k), discs of radius 0.1 facing up.
  explicit Hair(const std::vector<int>& counts) {
    std::vector<int> first;
    std::vector<ZUtils::Vector> positions, orientations;
    for (size_t s = 0; s < counts.size(); ++s) {
      // The number of vertices placed so far is this strand's first vertex, so it must be taken
      // before the inner loop adds more: counts {3, 2} give {0, 3}.
      first.push_back(int(positions.size()));
      for (int k = 0; k < counts[s]; ++k) {
        positions.push_back({float(s), 0, float(k)});
        orientations.push_back({0, 0, 0.1f});
      }
    }
    strands.vertexCounts = testing::ints(counts);
    strands.firstVertex = testing::ints(first);
    strands.positions = testing::vectors(positions);
    hair.strands = &strands;
    hair.positions = strands.positions;
    hair.orientations = testing::vectors(orientations);
    name.name = "hair";
  }
};

// Each list must hold three values, since they are read through begin() unchecked. At 1e20
// neighbouring floats lie far more than 1e-6 apart, so for empty boxes the comparison is in effect
// exact.
void expectBox(const HairBox& b, std::initializer_list<float> lo, std::initializer_list<float> hi) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.lo[i], lo.begin()[i], 1e-6f) << i;
    EXPECT_NEAR(b.hi[i], hi.begin()[i], 1e-6f) << i;
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_HairStrandsOfThreeAndTwoVertices) {
  Hair h({3, 2});
  ASSERT_EQ(blas->addGeometry(h.name, false, &h.hair), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(g.strandCount, 2);
  EXPECT_EQ(g.segmentSlots, 5);
  EXPECT_EQ(g.hairSegmentBoxes, 5);
  EXPECT_EQ(g.segmentCount, 3);
  // Kind 23 names the strand of each slot. Kind 24 holds running slot totals with a closing entry,
  // so strand 0 owns slots 0 up to 3 and strand 1 owns 3 up to 5.
  EXPECT_EQ(read<int32_t>(g, 23), (std::vector<int32_t>{0, 0, 0, 1, 1}));
  EXPECT_EQ(read<int32_t>(g, 24), (std::vector<int32_t>{0, 3, 5}));
  const std::vector<float> pd = read<float>(g, 22);
  ASSERT_EQ(pd.size(), 30u);  // ten float3
  // Each of the five vertices stores its position and then its disc vector, whose length is the
  // radius.
  EXPECT_EQ(std::vector<float>(pd.begin(), pd.begin() + 6), (std::vector<float>{0, 0, 0, 0, 0, 0.1f}));
  EXPECT_EQ(read<float>(g, 25), (std::vector<float>{2, 1}));

  const std::vector<HairBox> boxes = read<HairBox>(g, BLASGeometry::kHairSegmentBoxes);
  ASSERT_EQ(boxes.size(), 5u);
  expectBox(boxes[0], {-0.1f, -0.1f, 0}, {0.1f, 0.1f, 1});
  expectBox(boxes[1], {-0.1f, -0.1f, 1}, {0.1f, 0.1f, 2});
  // A strand's last vertex starts no segment, but it keeps its slot. The box there is inverted, lo
  // above hi, so it encloses nothing and cannot widen a union of boxes.
  expectBox(boxes[2], {1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f});
  expectBox(boxes[3], {0.9f, -0.1f, 0}, {1.1f, 0.1f, 1});
  expectBox(boxes[4], {1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f});
  // The geometry's box covers every disc; the build reads the boxes in place.
  const float box[8] = {-0.1f, -0.1f, 0, 1, 1.1f, 0.1f, 2, 1};
  for (int w = 0; w < 8; ++w) EXPECT_NEAR(floatWord(g, w), box[w], 1e-6f) << w;
  EXPECT_EQ(g.deviceBuffers[BLASGeometry::kHairSegmentBoxes][0],
            g.uploadBuffers[BLASGeometry::kHairSegmentBoxes][0]);
  EXPECT_NE(blas->channelAddress(g, BLASGeometry::kHairSegmentBoxes, 0), 0u);
  EXPECT_EQ(word(g, BLASGeometry::kHairFlagsWord), 0);
}

// The intersection draws a tube of the vertices' radii about each segment,
// cut square to it: at a bend the box must reach the tube's full radius
// across the segment, not only across the vertex's tangent.
TEST_F(BLASGeometryTest, BLASWrapper_HairSegmentBoxesHoldTheTubeAtABend) {
  HairStrandData strands;
  strands.vertexCounts = testing::ints({3});
  strands.positions = testing::vectors({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}});
  strands.widths = ZUtils::PtrArray<float>(3);
  for (int i = 0; i < 3; ++i) strands.widths[i] = 0.5f;
  HairGeometryData hair;
  prepareHairStrands(strands, hair);
  MeshGeometryData name;
  name.name = "bend";
  ASSERT_EQ(blas->addGeometry(name, false, &hair), 0);
  const std::vector<HairBox> boxes = read<HairBox>(*blas->geometry(0), BLASGeometry::kHairSegmentBoxes);
  ASSERT_EQ(boxes.size(), 3u);
  // Along x, then along z; the bend's tangent is diagonal.
  expectBox(boxes[0], {0, -0.5f, -0.5f}, {1, 0.5f, 0.5f});
  // This segment runs along z at x = 1, so x spans 1 - 0.5 to 1 + 0.5 and z is not extended. A
  // disc facing the diagonal tangent would reach only 0.5 x 0.707 = 0.354 in x, too little to hold
  // the tube.
  expectBox(boxes[1], {0.5f, -0.5f, 0}, {1.5f, 0.5f, 1});
}

TEST_F(BLASGeometryTest, BLASWrapper_HairStatsSumStrandsAndSegmentsOfEveryGeometry) {
  EXPECT_FALSE(blas->getHairStats().any);
  Hair a({3, 2}), b({4, 1});
  ASSERT_EQ(blas->addGeometry(a.name, false, &a.hair), 0);
  ASSERT_EQ(blas->addGeometry(b.name, false, &b.hair), 1);
  // 2 + 2 strands; 2 + 1 and 3 + 0 segments, not the 5 + 4 box slots.
  const BLASWrapper::HairStats stats = blas->getHairStats();
  EXPECT_TRUE(stats.any);
  EXPECT_EQ(stats.strands, 4);
  EXPECT_EQ(stats.segments, 6);

  BLASWrapper mesh("mesh");
  mesh.perDevice.setCount(1);
  mesh.perDevice[0].device = device.get();
  ASSERT_EQ(mesh.addGeometry(testing::quad(), false), 0);
  EXPECT_FALSE(mesh.getHairStats().any);
}

TEST_F(BLASGeometryTest, BLASWrapper_SingleVertexStrandTakesNoSlot) {
  // A lone vertex spans no segment, so strand 0 gets the empty slot range 0 to 0 and its vertex is
  // left out: 2 vertices x 6 floats = 12. The strand itself still counts, which keeps strand ids
  // and lengths lined up with the input.
  Hair h({1, 2});
  ASSERT_EQ(blas->addGeometry(h.name, false, &h.hair), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(g.segmentSlots, 2);
  EXPECT_EQ(read<int32_t>(g, 24), (std::vector<int32_t>{0, 0, 2}));
  EXPECT_EQ(read<int32_t>(g, 23), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(read<float>(g, 22).size(), 12u);
  EXPECT_EQ(read<float>(g, 25), (std::vector<float>{0, 1}));
}

TEST_F(BLASGeometryTest, BLASWrapper_HairOptionalBuffersAndFlags) {
  // An array is used only if its length fits the strands or the vertices: 2 or 5 for counts {3,
  // 2}, so 4, 3 and 1 set no flag. Flags 2, 4 and 8 mark colours, incandescence and transparency
  // as present, 16, 32 and 64 mark the same three as per strand, and 1 stands for the generated w.
  const struct {
    const char* what;
    std::vector<int> counts;
    int colors, incandescence, transparency, uvw;
    bool generateW;
    uint32_t flags;
    bool hasUVW;
  } cases[] = {
      {"nothing", {3, 2}, 0, 0, 0, 0, false, 0, false},
      {"per vertex colours, w", {3, 2}, 5, 0, 0, 2, true, 1 | 2, true},
      {"per strand incandescence", {3, 2}, 0, 2, 0, 0, false, 4 | 32, false},
      {"per strand wins", {2, 1}, 2, 0, 2, 0, false, 2 | 16 | 8 | 64, false},
      {"wrong counts", {3, 2}, 4, 3, 1, 3, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    // With counts {2, 1} the single-vertex strand takes no slot, so an array of 2 matches both the
    // two strands and the two slots. The per-strand reading is then chosen.
    Hair h(c.counts);
    h.hair.generateWCoord = c.generateW;
    h.strands.colors = ZUtils::PtrArray<ZUtils::Color>(c.colors);
    h.strands.incandescence = ZUtils::PtrArray<ZUtils::Color>(c.incandescence);
    h.strands.transparency = ZUtils::PtrArray<ZUtils::Color>(c.transparency);
    h.strands.uvw = ZUtils::PtrArray<ZUtils::Vector>(c.uvw);
    ASSERT_EQ(b.addGeometry(h.name, false, &h.hair), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(word(g, BLASGeometry::kHairFlagsWord), int32_t(c.flags));
    EXPECT_EQ(g.channels[26].elementCount > 0, c.hasUVW);
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_HairWithGivenBoxesUsesThem) {
  Hair h({2});
  // Boxes supplied by the caller replace the computed ones, which would reach only 0.1 sideways.
  // One is given per slot, and bounds becomes the geometry's own box.
  HairBox given;
  given.lo[0] = given.lo[1] = given.lo[2] = -5;
  given.hi[0] = given.hi[1] = given.hi[2] = 5;
  h.hair.boxes.append(given);
  h.hair.boxes.append(HairBox{});
  h.hair.bounds = given;
  ASSERT_EQ(blas->addGeometry(h.name, false, &h.hair), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(g.segmentSlots, 2);
  expectBox(read<HairBox>(g, BLASGeometry::kHairSegmentBoxes)[0], {-5, -5, -5}, {5, 5, 5});
  EXPECT_EQ(floatWord(g, 0), -5.0f);
}

TEST_F(BLASGeometryTest, BLASWrapper_MalformedStrandsAreSkipped) {
  Hair h({3, 2});
  // hair.strands points at this same object, so the edit reaches addGeometry. Strand 1 starts at
  // vertex 3, and 3 + 40 exceeds the 5 vertices; it ends up with the empty range 3 to 3 while
  // strand 0 is kept.
  h.strands.vertexCounts[1] = 40;  // reaches past the vertex arrays
  ASSERT_EQ(blas->addGeometry(h.name, false, &h.hair), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(g.segmentSlots, 3);
  EXPECT_EQ(read<int32_t>(g, 24), (std::vector<int32_t>{0, 3, 3}));

  Hair empty({});
  EXPECT_EQ(blas->addGeometry(empty.name, false, &empty.hair), -1);
}

TEST_F(BLASGeometryTest, BLASWrapper_GPUHairAttachesTheGeneratorsBuffers) {
  GPUHairBuffers gpu;
  gpu.strandCount = 4;
  gpu.segmentSlots = 12;
  gpu.flag = true;
  gpu.devices.setCount(1);
  GpuResourceRef refs[GPUHairBuffers::kBufferCount];
  for (int b = 0; b < GPUHairBuffers::kBufferCount; ++b) {
    device->defaultMemory.newBufferResource(refs[b], 0, 1024, nullptr,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_COMMON, "fur", " - gen");
    gpu.devices[0].buffers[b] = {refs[b], 12 + b, 4 * (b + 1)};
  }
  MeshGeometryData name;
  name.name = "fur";
  ASSERT_EQ(blas->addGeometry(name, false, nullptr, &gpu), 0);
  EXPECT_EQ(blas->isGPUHair, 1);
  const BLASGeometry& g = *blas->geometry(0);
  // Each of the 4 strands has one slot without a segment: 12 - 4 = 8.
  EXPECT_EQ(g.segmentCount, 8);
  EXPECT_EQ(word(g, BLASGeometry::kHairFlagsWord), 1);
  for (int b = 0; b < GPUHairBuffers::kBufferCount; ++b) {
    // Buffer b lands in channel kHairSegmentBoxes + b, so the order of the generator's buffers and
    // of the channel kinds must stay in step.
    const int kind = BLASGeometry::kHairSegmentBoxes + b;
    EXPECT_EQ(g.channels[kind].elementCount, uint32_t(12 + b));
    EXPECT_EQ(g.channels[kind].elementSize, uint32_t(4 * (b + 1)));
    EXPECT_EQ(g.deviceBuffers[kind][0].get(), refs[b].resource());
    EXPECT_EQ(g.uploadBuffers[kind].count, 0);
  }
  EXPECT_EQ(floatWord(g, 0), 1e20f);
  EXPECT_EQ(floatWord(g, 4), -1e20f);
  // CPU hair cannot join GPU hair.
  Hair h({2});
  EXPECT_EQ(blas->addGeometry(h.name, false, &h.hair), -1);
}

// A disc with normal n and radius r = |n| reaches sqrt(r * r - n[i] * n[i]) along axis i, so (0,
// 0, 2) gives 2, 2 and 0. A zero vector leaves just the centre.
TEST(HairGeometryData, DiscBounds_EnclosesTheDisc) {
  expectBox(discBounds({1, 2, 3}, {0, 0, 0}), {1, 2, 3}, {1, 2, 3});
  expectBox(discBounds({0, 0, 0}, {0, 0, 2}), {-2, -2, 0}, {2, 2, 0});
  expectBox(discBounds({0, 0, 0}, {1, 0, 0}), {0, -1, -1}, {0, 1, 1});
  // Every point of a tilted disc lies in its box.
  const ZUtils::Vector n(0.3f, -0.5f, 0.8f), c(1, 1, 1);
  const HairBox b = discBounds(c, n);
  const float r = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  for (float a = 0; a < 6.3f; a += 0.1f) {
    // A unit vector perpendicular to n rotated by a.
    const ZUtils::Vector u = ZUtils::Vector(-n.z, 0, n.x) * (1 / std::sqrt(n.x * n.x + n.z * n.z));
    // The cross product of n and u has length r, because u is a unit vector at right angles to n.
    // That is why the sine term below is divided by r.
    const ZUtils::Vector w(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
    const ZUtils::Vector p = c + (u * std::cos(a) + w * (std::sin(a) / r)) * r;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(p[i], b.lo[i] - 1e-5f);
      EXPECT_LE(p[i], b.hi[i] + 1e-5f);
    }
  }
}

TEST(HairGeometryData, StrandLengthsAreComputedOnce) {
  HairStrandData s;
  s.vertexCounts = testing::ints({3, 1});
  s.firstVertex = testing::ints({0, 3});
  s.positions = testing::vectors({{0, 0, 0}, {3, 4, 0}, {3, 4, 1}, {9, 9, 9}});
  s.ensureStrandLengths();
  ASSERT_EQ(s.lengths.count(), 2);
  EXPECT_FLOAT_EQ(s.lengths[0], 6.0f);
  EXPECT_EQ(s.lengths[1], 0.0f);
  // Strand 0 would now measure sqrt(26), about 5.1. The second call keeps 6 because lengths are
  // already there, so it does not notice vertices that move later.
  s.positions[1] = {0, 0, 0};
  s.ensureStrandLengths();
  EXPECT_FLOAT_EQ(s.lengths[0], 6.0f);
}

}  // namespace
}  // namespace zvdx
