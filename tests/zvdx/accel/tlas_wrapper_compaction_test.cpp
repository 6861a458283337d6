/*
 * Checks how TLASWrapper builds and compacts a list of bottom-level structures, and the text it
 * logs about the memory saved. The text tests call static functions and need no device. The device
 * tests describe many small quads over one shared upload buffer, hand them over as a list and then
 * look at the flush count, the state of each structure and the log. The last one makes resource
 * creation fail midway to see what happens to work already recorded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx {
namespace {

TEST(TLASCompactionText, SizesSwitchUnitsAtTheirBoundaries) {
  // The two limits differ: 2^20 bytes already prints in M, while 2^30 still prints in M and only
  // one byte more gives G. One byte below 2^20 is 1023.999 K, which rounds to 1024.00 K.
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
  TLASWrapper::reportCompaction(TLASWrapper::CompactionStats());
  const std::vector<std::string> lines = log.at(kLogDebug);
  ASSERT_EQ(lines.size(), 1u);
  // A percentage of a zero total would be 0 / 0 and print as nan, so the empty case has to yield
  // plain zeros.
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
  void released() override {
    // The wrapper's structures refer to the quad data as build input, so the wrapper is dropped
    // before the fixture's own reference.
    tlas.reset();
    quadData.reset();
    WrappedGpuTest::released();
  }

  // Only describes a structure and schedules nothing, so the result is still invalid. Calls share
  // quadData, so even 250 structures need just one 72-byte input buffer.
  BLASWrapper* quad() {
    BLASWrapper* blas = tlas->createBLAS("quad");
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    g->channels[BLASGeometry::kVertices] = {0, 4, 12};
    g->channels[BLASGeometry::kTriangles] = {48, 2, 12};
    blas->buildOrder.append(g);
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = quadData;
    return blas;
  }

  std::unique_ptr<TLASWrapper> tlas;
  ID3D12ResourcePtr quadData;
};

TEST_F(TLASCompactionTest, BLASesAreSubmittedEveryHundredAndAtTheEnd) {
  ZUtils::Table<BLASWrapper*> list;
  for (int i = 0; i < 250; ++i) list.append(quad());
  ZUtils::ErrorCode error;
  tlas->buildAndCompactBLASes(error, list);
  EXPECT_FALSE(error);
  // Submissions come after 100 and 200 structures, and the remaining 50 go out at the end: three
  // in all.
  EXPECT_EQ(tlas->lastFlushCount, 3);
  for (BLASWrapper* b : list) {
    EXPECT_FALSE(b->invalid);
    EXPECT_TRUE(b->perDevice[0].structure);
  }
  const std::vector<std::string> lines = log->at(kLogDebug);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("Building and compacting BLAS buffers...", 0), 0u);
  EXPECT_NE(lines.back().find("for 250 BLASes."), std::string::npos);
  EXPECT_TRUE(log->at(kLogError).empty());
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(TLASCompactionTest, EmptyListsAndSkippedBLASesBuildNothing) {
  ZUtils::ErrorCode error;
  // An empty list returns before anything is logged. A list whose entries are all skipped still
  // gets its summary line, with a count of 0 and no flush, and the skipped structure stays
  // invalid.
  tlas->buildAndCompactBLASes(error, ZUtils::Table<BLASWrapper*>());
  EXPECT_TRUE(log->lines.empty());
  ZUtils::Table<BLASWrapper*> list;
  list.append(quad());
  ZUtils::HashSet<BLASWrapper*> skip;
  skip.insert(list[0]);
  tlas->buildAndCompactBLASes(error, list, &skip);
  EXPECT_FALSE(error);
  EXPECT_EQ(tlas->lastFlushCount, 0);
  EXPECT_TRUE(list[0]->invalid);
  EXPECT_NE(log->at(kLogDebug).back().find("for 0 BLASes."), std::string::npos);
}

// The second structure cannot get its scratch buffer: the first one's build,
// already recorded, still runs with its temporaries before they go.
TEST_F(TLASCompactionTest, FailedBuildRunsTheBuildsAlreadyRecorded) {
  BLASWrapper* big = quad();
  big->buildOrder[0]->triangleCount = 2;
  auto* extra = new BLASGeometry(*big->buildOrder[0]);
  big->buildOrder.append(extra);  // two geometries: built first
  BLASWrapper* small = quad();
  ZUtils::Table<BLASWrapper*> list;
  // The small structure is listed first but has fewer geometries, so it is built second and is the
  // one that meets the failure.
  list.append(small);
  list.append(big);
  // Both ways of creating a resource are made to fail, so switching from one to the other does not
  // help.
  d3d12::injectFailure(d3d12::Call::CreatePlacedResource, E_OUTOFMEMORY, 100, 2);
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 100, 2);
  const uint64_t submitted = direct->lastSignalledValue;
  ZUtils::ErrorCode error;
  tlas->buildAndCompactBLASes(error, list);
  // Cleared straight after the call so that the checks and the teardown can create resources
  // again.
  d3d12::clearInjectedFailures();
  EXPECT_TRUE(error);
  // Submitted and finished before the call returned.
  EXPECT_GT(direct->lastSignalledValue, submitted);
  // The fence having reached the last signalled value shows that the GPU finished the submission,
  // which is what allows the temporaries to be freed.
  EXPECT_GE(direct->fence->GetCompletedValue(), direct->lastSignalledValue);
  EXPECT_TRUE(big->perDevice[0].built);
  EXPECT_FALSE(big->invalid);
  ASSERT_FALSE(log->at(kLogError).empty());
  // The failing structure is second in build order and is reported as 1, with 2 as the length of
  // the list.
  EXPECT_EQ(log->at(kLogError).back(), "ERROR: Failed to build BLAS 1 of 2\n");
  direct->execute();
  direct->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx
