/*
 * Checks how packGeometryBuffers gathers the channel uploads of the geometries, in build order,
 * into one buffer per category on the device. Tests add hand-made triangles, call pack, and then
 * look at the offsets written to the channels, the category sizes and the packed bytes. pack also
 * records the returned barriers on the direct command list. Further calls on the same wrapper show
 * what is kept, copied again or appended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx {
namespace {

class BLASPackingTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before device is used.
    if (HasFatalFailure()) return;
    blas = std::make_unique<BLASWrapper>(ZUtils::CharString("mesh"));
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
  }
  void released() override {
    blas.reset();
    WrappedGpuTest::released();
  }

  // A channel of `count` elements of `size` bytes holding `data`.
  void addChannel(BLASGeometry* g, int kind, uint32_t count, uint32_t size, const void* data) {
    g->channels[kind].elementCount = count;
    g->channels[kind].elementSize = size;
    ID3D12ResourcePtr upload = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, uint64_t(count) * size);
    fillBuffer(upload, data, uint64_t(count) * size);
    g->uploadBuffers[kind].append(upload);
  }

  BLASGeometry* addTriangle(float z) {
    auto* g = new BLASGeometry;
    const float vertices[9] = {0, 0, z, 1, 0, z, 0, 1, z};
    const uint32_t indices[3] = {0, 1, 2};
    uint32_t record[60] = {};
    record[0] = uint32_t(z);
    addChannel(g, BLASGeometry::kVertices, 3, 12, vertices);
    addChannel(g, BLASGeometry::kTriangles, 1, 12, indices);
    addChannel(g, BLASGeometry::kConstantRecord, 1, 240, record);
    blas->buildOrder.append(g);
    return g;
  }

  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pack() {
    std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pending;
    blas->packGeometryBuffers(pending);
    for (auto& list : pending)
      if (!list.empty()) direct->commandList->ResourceBarrier(UINT(list.size()), list.data());
    return pending;
  }

  std::unique_ptr<BLASWrapper> blas;
};

TEST_F(BLASPackingTest, ChannelsOfAllGeometriesShareOneBufferPerCategory) {
  BLASGeometry* a = addTriangle(1);
  BLASGeometry* b = addTriangle(2);
  const auto pending = pack();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].size(), 2u);  // vertices and triangles, constant records
  EXPECT_EQ(a->channels[BLASGeometry::kVertices].offset, 0);
  // Three vertices of 12 bytes fill bytes 0 to 35, so the indices start at 36. Their 12 bytes end
  // at 48, where the next geometry's vertices begin.
  EXPECT_EQ(a->channels[BLASGeometry::kTriangles].offset, 36);
  EXPECT_EQ(b->channels[BLASGeometry::kVertices].offset, 48);
  // Constant records sit at 256-byte boundaries.
  EXPECT_EQ(a->channels[BLASGeometry::kConstantRecord].offset, 0);
  EXPECT_EQ(b->channels[BLASGeometry::kConstantRecord].offset, 256);
  // The second record starts at 256 and is 240 bytes long, which gives 496 with no padding after
  // the last record.
  EXPECT_EQ(blas->perDevice[0].categorySizes[BLASWrapper::kConstData], 496u);
  // 21 floats reach just to the end of the second geometry's vertices, which start at byte 48, or
  // float 12, and run for 9 floats.
  const std::vector<float> packed =
      readBackAs<float>(blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles], 21);
  EXPECT_EQ(packed[2], 1.0f);
  EXPECT_EQ(packed[12 + 2], 2.0f);
  EXPECT_EQ(validationMessages(), 0u);
}

// The packed constant records tell each geometry where its triangles start
// among the structure's, in build order; a geometry added later starts after
// all of them and moves none.
TEST_F(BLASPackingTest, EachPackedConstantRecordHoldsItsGeometrysFirstTriangle) {
  const int64_t triangles[4] = {1, 3, 2, 5};
  // Running sums of the counts above: 0, 1, 1 + 3 = 4, 4 + 2 = 6.
  const uint32_t firsts[4] = {0, 1, 4, 6};
  // Only triangleCount changes. The index channel still holds one element, so the expected starts
  // can't come from the channel's size.
  for (int g = 0; g < 3; ++g) addTriangle(float(g))->triangleCount = triangles[g];
  pack();
  const auto firstTriangles = [&](int geometries) {
    // Records are 64 words apart and 60 words long, so three geometries take 64 * 2 + 60 = 188
    // words.
    const std::vector<uint32_t> packed = readBackAs<uint32_t>(
        blas->perDevice[0].categoryBuffers[BLASWrapper::kConstData], size_t(64 * (geometries - 1) + 60));
    std::vector<uint32_t> out;
    for (int g = 0; g < geometries; ++g) out.push_back(packed[size_t(64 * g + BLASGeometry::kFirstTriangleWord)]);
    return out;
  };
  EXPECT_EQ(firstTriangles(3), std::vector<uint32_t>(firsts, firsts + 3));
  addTriangle(3)->triangleCount = triangles[3];
  pack();
  EXPECT_EQ(firstTriangles(4), std::vector<uint32_t>(firsts, firsts + 4));
  for (int g = 0; g < 4; ++g)
    EXPECT_EQ(blas->buildOrder[g]->constants[BLASGeometry::kFirstTriangleWord], firsts[g]) << g;
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(BLASPackingTest, RepackingReusesBuffersOfUnchangedSize) {
  addTriangle(1);
  pack();
  ID3D12Resource* before = blas->perDevice[0].categoryBuffers[BLASWrapper::kConstData];
  EXPECT_TRUE(pack()[0].empty());  // nothing changed: nothing copied
  // Forgetting the packed pairs makes this category be copied again, while its size, and so its
  // buffer, stays the same.
  blas->packedPairs[BLASWrapper::kConstData].clear();
  const auto pending = pack();
  ASSERT_EQ(pending[0].size(), 1u);
  EXPECT_EQ(blas->perDevice[0].categoryBuffers[BLASWrapper::kConstData], before);
  direct->execute();
  direct->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(BLASPackingTest, OptionalChannelsArePackedOnlyWhenMaterialsAskForThem) {
  BLASGeometry* g = addTriangle(1);
  const uint32_t components[1] = {0};
  addChannel(g, 5, 1, 4, components);
  pack();
  // The offset stays -1 and the category has no buffer until channelUsage asks for the channel;
  // the next pack then places it at 0.
  EXPECT_EQ(g->channels[5].offset, -1);
  EXPECT_FALSE(blas->perDevice[0].categoryBuffers[3]);
  blas->channelUsage.flags = 0x4000000;
  pack();
  EXPECT_EQ(g->channels[5].offset, 0);
  EXPECT_TRUE(blas->perDevice[0].categoryBuffers[3]);
}

}  // namespace
}  // namespace zvdx
