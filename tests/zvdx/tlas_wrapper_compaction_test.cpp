/*
 * Tests building and compacting many bottom-level structures, together with the text that reports
 * the memory saved. The text tests need no device and call static functions. The device tests
 * create quads that all read one shared upload buffer, pass them to buildAndCompactBLASes as a
 * list, and then look at the flush count, the state of each structure and the captured log. The
 * list is worked off in batches, and structures in the skip set are left unbuilt.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/error_code.h"
#include "wrapped_device_fixture.h"
#include "zvdx/resource_creation.h"
#include "zvdx/tlas_wrapper.h"

namespace zvdx {
namespace {

TEST(TLASCompactionText, SizesSwitchUnitsAtTheirBoundaries) {
  // The two limits differ: 1048576 bytes already count as M, while 1073741824 are still M and it
  // takes one byte more to reach G. Just below a limit, rounding shows 1024.00 of the smaller
  // unit: 1048575 / 1024 is 1023.999.
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{1048576, "1.00 M"},
               {1048575, "1024.00 K"},
               {1073741824, "1024.00 M"},
               {1073741825, "1.00 G"},
               {0, "0.00 K"}};
  for (const auto& c : cases) {
    char out[48];
    TLASWrapper::formatMemorySize(c.bytes, out);
    EXPECT_STREQ(out, c.text) << c.bytes;
  }
}

TEST(TLASCompactionText, NothingCompactedReportsZeroPercent) {
  testing::LogCapture log;
  // Default statistics hold no sizes, so the percentage would be zero divided by zero; the report
  // has to print 0.00 and not nan.
  TLASWrapper::reportCompaction(TLASWrapper::CompactionStats());
  const std::vector<std::string> lines = log.at(kLogDebug);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("nan"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("saved 0.00 Kbytes on the GPU ( 0.00 % )"), std::string::npos) << lines[0];
}

class TLASCompactionTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    if (HasFatalFailure()) return;
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", nullptr, nullptr, nullptr);
    quadData = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 72);
    const float vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    uint8_t bytes[72];
    std::memcpy(bytes, vertices, 48);
    std::memcpy(bytes + 48, indices, 24);
    fillBuffer(quadData, bytes, 72);
  }
  // The wrapper goes before the vertex buffer its structures were built from, and both before the
  // base class cleans up.
  void released() override {
    tlas.reset();
    quadData.reset();
    WrappedGpuTest::released();
  }

  BLASWrapper* quad() {
    BLASWrapper* blas = tlas->createBLAS("quad");
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    g->channels[BLASGeometry::kVertices] = {0, 4, 12};
    g->channels[BLASGeometry::kTriangles] = {48, 2, 12};
    blas->buildOrder.append(g);
    // Every quad refers to the same buffer, so 250 of them need no more vertex memory than one.
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = quadData;
    return blas;
  }

  std::unique_ptr<TLASWrapper> tlas;
  ID3D12ResourcePtr quadData;
};

TEST_F(TLASCompactionTest, BLASesAreSubmittedEveryHundredAndAtTheEnd) {
  ZUtils::Table<BLASWrapper*> list;
  // 250 structures make two full batches of 100 and a rest of 50, hence three flushes. Without the
  // flush at the end, the last 50 would stay unbuilt.
  for (int i = 0; i < 250; ++i) list.append(quad());
  ZUtils::ErrorCode error;
  tlas->buildAndCompactBLASes(error, list);
  EXPECT_FALSE(error);
  EXPECT_EQ(tlas->lastFlushCount, 3);
  for (BLASWrapper* b : list) {
    EXPECT_FALSE(b->invalid);
    EXPECT_TRUE(b->perDevice[0].structure);
  }
  const std::vector<std::string> lines = log->at(kLogDebug);
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines.front().rfind("Building and compacting BLAS buffers...", 0), 0u);
  EXPECT_NE(lines.back().find("for 250 BLASes."), std::string::npos);
  EXPECT_TRUE(log->at(kLogError).empty());
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(TLASCompactionTest, EmptyListsAndSkippedBLASesBuildNothing) {
  ZUtils::ErrorCode error;
  tlas->buildAndCompactBLASes(error, ZUtils::Table<BLASWrapper*>());
  // An empty list returns before anything is logged, unlike the list below, whose one entry is
  // skipped and which still ends with a summary.
  EXPECT_TRUE(log->lines.empty());
  ZUtils::Table<BLASWrapper*> list;
  list.append(quad());
  ZUtils::HashSet<BLASWrapper*> skip;
  skip.insert(list[0]);
  tlas->buildAndCompactBLASes(error, list, &skip);
  EXPECT_FALSE(error);
  EXPECT_EQ(tlas->lastFlushCount, 0);
  // A skipped structure keeps its invalid mark, so it still counts as unbuilt after the call.
  EXPECT_TRUE(list[0]->invalid);
  EXPECT_NE(log->at(kLogDebug).back().find("for 0 BLASes."), std::string::npos);
}

}  // namespace
}  // namespace zvdx
