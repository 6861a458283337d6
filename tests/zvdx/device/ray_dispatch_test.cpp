/*
 * Checks how ray dispatches are cut into splits, how image rows are dealt to devices, and which
 * device calls a pass makes in which order. The two helpers are tested with tables of inputs. The
 * dispatcher runs against RecordingDevices, which needs no GPU and writes each call as one line to
 * a log shared by all devices. Some tests read log entries by position, so an added or removed
 * call shifts their indices.
 */
#include "zvdx/device/ray_dispatch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zvdx/device/load_balancer.h"

namespace zvdx {
namespace {

// Records every call as text, so a test compares the recorded sequence.
class RecordingDevices : public RayDispatchDevices {
 public:
  // Entries have the form device:call, so 1:rays 2 64x4 is a 64 x 4 dispatch of ray generation
  // index 2 on device 1.
  std::vector<std::string> log;
  std::map<int32_t, RayDispatchDeviceInfo> infos;
  std::map<int32_t, ControlData> uploaded;
  std::map<int32_t, std::vector<ControlData>> splitRecords;
  bool bindResult = true;

  RayDispatchDeviceInfo deviceInfo(int32_t d) override {
    auto it = infos.find(d);
    return it == infos.end() ? RayDispatchDeviceInfo{} : it->second;
  }
  void beginPass(int32_t d) override { add(d, "begin"); }
  bool bindRayTracingPipeline(int32_t d) override {
    add(d, "bind");
    return bindResult;
  }
  void dispatch(int32_t d, int32_t index, int32_t w, int32_t h) override {
    add(d, "rays " + std::to_string(index) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void bakeCounterBarrier(int32_t d) override { add(d, "bakeBarrier"); }
  void loadSplitRecord(int32_t d, int32_t i) override { add(d, "split " + std::to_string(i)); }
  void writeTimestamp(int32_t d, int32_t q) override { add(d, "ts " + std::to_string(q)); }
  void endOfPassBarriers(int32_t d, int32_t slot) override { add(d, "uav " + std::to_string(slot)); }
  void resolveTimestamps(int32_t d, int32_t slot) override { add(d, "resolve " + std::to_string(slot)); }
  void execute(int32_t d) override { add(d, "execute"); }
  void releasePass(int32_t d) override { add(d, "release"); }
  void uploadControlData(int32_t d, const ControlData& r) override {
    add(d, "upload");
    uploaded[d] = r;
  }
  void writeSplitRecords(int32_t d, const ControlData* r, int32_t n) override {
    add(d, "splits " + std::to_string(n));
    // Copies the records, since r belongs to the caller and the tests read them after the dispatch
    // returns.
    splitRecords[d].assign(r, r + n);
  }

 private:
  void add(int32_t d, const std::string& s) { log.push_back(std::to_string(d) + ":" + s); }
};

// Devices are served in the order given here. Row counts and weights go by position in this list,
// not by device id.
RayDispatchParams makeParams(int32_t w, int32_t h, std::initializer_list<int32_t> devices) {
  RayDispatchParams p;
  p.width = w;
  p.height = h;
  for (int32_t d : devices) p.devices.append(d);
  return p;
}

using Log = std::vector<std::string>;

// ---- Splitting ----

TEST(ComputeDispatchSplits, AdaptiveSplitsByFrameRate) {
  // The expected counts match 65 / frameRate, rounded up and held to 1..64: 65 / 30 = 2.17 gives
  // 3, 65 / 1.02 = 63.7 gives 64, and 0.5 would give 130 but stays at 64.
  struct Case {
    float frameRate;
    int32_t parts;
  } cases[] = {{65.0f, 1}, {200.0f, 1}, {64.9f, 2}, {30.0f, 3}, {1.02f, 64}, {0.5f, 64}, {0.0f, 64}};
  const int32_t t = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    // 192 x T pixels: 2, 3 and 64 parts each cover a whole multiple of T.
    int32_t n = 0, per = 0;
    computeDispatchSplits(kSplitAdaptive, c.frameRate, t, t * 64, 3, n, per);
    EXPECT_EQ(n, c.parts);
    EXPECT_EQ(per, t * 192 / c.parts);
  }
}

TEST(ComputeDispatchSplits, FixedSplitsAreWholeThreadMultiplesAndAtMost128) {
  const int32_t sizes[][2] = {{1920, 1080}, {3840, 2160}, {7680, 4320}, {16384, 16384}, {1, 1}, {333, 77}};
  const int32_t threads[] = {1, 64, 1000, 4096, 81920, 300000};
  for (const auto& s : sizes) {
    for (int32_t t : threads) {
      SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " T=" + std::to_string(t));
      int32_t n = 0, per = 0;
      computeDispatchSplits(kSplitFixed, 10.0f, t, s[0], s[1], n, per);
      const int64_t pixels = int64_t(s[0]) * s[1];
      EXPECT_GE(n, 1);
      EXPECT_LE(n, kMaxDispatchSplits);
      EXPECT_EQ(per % t, 0);
      EXPECT_GE(int64_t(n) * per, pixels);
      EXPECT_LT(int64_t(n - 1) * per, pixels);  // no empty split
      // The smallest step multiple: one step less would need more than 128 splits.
      const int64_t step = std::max<int64_t>(1, (t / 2 + 131072) / t) * t;
      // A split of one step cannot shrink further. For 16384 x 16384 and T = 64, 16 steps make 128
      // splits of 2097152 pixels, while 15 steps would need 137.
      if (per > step) {
        EXPECT_GT((pixels + (per - step) - 1) / (per - step), 128);
      }
    }
  }
}

TEST(ComputeDispatchSplits, EmptyImageHasNoSplitsAndNoZeroDivision) {
  for (int32_t mode : {kSplitAdaptive, kSplitFixed}) {
    int32_t n = -1, per = -1;
    // Thread count, width and height are all zero here. The split size must still come back
    // positive, so that a caller can divide by it.
    computeDispatchSplits(mode, 10.0f, 0, 0, 0, n, per);
    EXPECT_EQ(n, 0);
    EXPECT_GT(per, 0);
  }
}

// ---- Row dealing ----

TEST(DealImageRows, DealsWeightsInTurnsCuttingTheLastGrant) {
  // Each turn grants a device its weight in rows until the height is used up, and the period is
  // the sum of the weights. Weights 2, 1, 1 over 11 rows go 2, 1, 1, 2, 1, 1, 2, 1, which adds up
  // to 6, 3 and 2.
  struct Case {
    std::vector<int32_t> weights;
    int32_t height;
    std::vector<int32_t> rows;
    int32_t period;
  } cases[] = {
      {{2, 1, 1}, 10, {6, 2, 2}, 4}, {{2, 1, 1}, 11, {6, 3, 2}, 4},
      {{1, 1}, 7, {4, 3}, 2},        {{3, 5}, 2, {2, 0}, 8},
      {{4, 4}, 0, {0, 0}, 8},        {{0, 2}, 5, {0, 5}, 2},  // a zero weight gets nothing
  };
  for (const Case& c : cases) {
    std::vector<int32_t> rows(c.weights.size()), used(c.weights.size());
    EXPECT_EQ(dealImageRows(c.weights.data(), int32_t(c.weights.size()), c.height, rows.data(), used.data()),
              c.period);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(DealImageRows, AllZeroWeightsFallBackToEqualTurns) {
  // A negative weight counts as none. With no positive weight left, each device gets one row per
  // turn, so 10 rows give 4, 3, 3, and used reports the weights of 1 that were applied.
  const int32_t weights[3] = {0, 0, -4};
  int32_t rows[3], used[3];
  EXPECT_EQ(dealImageRows(weights, 3, 10, rows, used), 3);
  EXPECT_EQ(std::vector<int32_t>(rows, rows + 3), (std::vector<int32_t>{4, 3, 3}));
  EXPECT_EQ(std::vector<int32_t>(used, used + 3), (std::vector<int32_t>{1, 1, 1}));
}

// ---- dispatchRays ----

class RayDispatcherTest : public ::testing::Test {
 protected:
  RecordingDevices devices;
  RayDispatcher dispatcher{devices};
  RayDispatchState state;

  void SetUp() override {
    state.outputWidth = 100;
    state.outputHeight = 10;
    // A slot other than 0 shows up in the timestamp, barrier and resolve indices; slot 0 would
    // look the same as a fixed index.
    state.frameSlot = 1;
    // The first value is the persistent thread count, which sets the width of path tracing
    // dispatches. The second comes back as workValue in the control data.
    devices.infos[0] = {256, 1000, false};
    devices.infos[1] = {128, 2000, true};
  }
};

TEST_F(RayDispatcherTest, OverlayOnlyRequestWithoutOverlayUpdateDoesNothing) {
  dispatcher.dispatchRays(state, makeParams(100, 10, {0}), kRayGenOverlayUpdate, true);
  EXPECT_TRUE(devices.log.empty());
}

TEST_F(RayDispatcherTest, UnusableSceneDoesNothing) {
  state.loadState = 1;
  dispatcher.dispatchRays(state, makeParams(100, 10, {0}), kRayGenPathTracing, true);
  EXPECT_TRUE(devices.log.empty());
}

// Both dispatches share one begin, bind and execute. The overlay covers the 100 x 10 output, while
// path tracing is sized by device 0's 256 persistent threads instead of by pixels.
TEST_F(RayDispatcherTest, OverlayUpdateRunsBeforePathTracingInTheSameList) {
  state.overlayUpdate = true;
  dispatcher.dispatchRays(state, makeParams(100, 10, {0}), kRayGenPathTracing, false);
  EXPECT_EQ(devices.log,
            (Log{"0:begin", "0:bind", "0:rays 0 100x10", "0:rays 1 256x1", "0:execute", "0:release"}));
}

TEST_F(RayDispatcherTest, OverlayRowsAreCutInChunksWhenTheWidthIsNotTheOutputWidth) {
  state.overlayUpdate = true;
  const int32_t rows[2] = {7, 3};
  // The width of 50 differs from the output width of 100, so the given rows 7 and 3 are not used
  // for the overlay. Its 10 output rows are cut evenly, 5 per device.
  dispatcher.dispatchRays(state, makeParams(50, 10, {1, 0}), kRayGenOverlayUpdate, false, rows);
  EXPECT_EQ(devices.log, (Log{"1:begin", "1:bind", "1:rays 0 100x5", "1:execute", "1:release", "0:begin",
                              "0:bind", "0:rays 0 100x5", "0:execute", "0:release"}));
  devices.log.clear();
  dispatcher.dispatchRays(state, makeParams(100, 10, {1, 0}), kRayGenOverlayUpdate, false, rows);
  // Each device leaves five entries, so 2 and 7 are the ray dispatches. With equal widths the
  // given rows are taken as they are.
  EXPECT_EQ(devices.log[2], "1:rays 0 100x7");
  EXPECT_EQ(devices.log[7], "0:rays 0 100x3");
}

TEST_F(RayDispatcherTest, GridIsSizedByPass) {
  const int32_t rows[2] = {4, 300};
  struct Case {
    int32_t index;
    Log device1;  // the calls between bind and execute on device 1 (T = 128)
  } cases[] = {
      {kRayGenPathTracing, {"1:rays 1 128x1"}},
      {kRayGenBakeTexture, {"1:rays 6 1x1", "1:bakeBarrier", "1:rays 5 128x1"}},
      {kRayGenDisplaceMesh, {"1:rays 7 4x1"}},
      {kRayGenDisplaceMeshPrepass, {"1:rays 9 4x1"}},
      {kRayGenFindDistance, {"1:rays 2 64x4"}},
      {15, {"1:rays 15 64x4"}},
  };
  // Path tracing and the main bake dispatch use the thread count, displacement uses the smaller of
  // rows and threads, and the remaining indices cover the pixels of the device's rows, 64 x 4.
  // Baking first launches index 6 once and puts a barrier between it and index 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    devices.log.clear();
    dispatcher.dispatchRays(state, makeParams(64, 10, {1, 0}), c.index, false, rows);
    Log device1(devices.log.begin() + 2, devices.log.begin() + 2 + c.device1.size());
    EXPECT_EQ(device1, c.device1);
    EXPECT_EQ(devices.log.front(), "1:begin");
    EXPECT_EQ(devices.log.back(), "0:release");
  }
  // Displacement takes the work count when it is below the thread count.
  devices.log.clear();
  dispatcher.dispatchRays(state, makeParams(64, 10, {1, 0}), kRayGenDisplaceMeshPass2, false, rows);
  // Entry 7 is device 0's dispatch, where 300 rows are held to its 256 threads.
  EXPECT_EQ(devices.log[7], "0:rays 8 256x1");
}

TEST_F(RayDispatcherTest, TimedPassRecordsTimestampsAroundTheWork) {
  dispatcher.dispatchRays(state, makeParams(64, 10, {0}), kRayGenFindDistance, true);
  // Frame slot 1 uses timestamps 2 and 3, that is 2 * slot and 2 * slot + 1. The closing one comes
  // after the barriers and before the resolve, which has to find both written. With no row counts
  // passed, the device takes the full height.
  EXPECT_EQ(devices.log, (Log{"0:begin", "0:ts 2", "0:bind", "0:rays 2 64x10", "0:uav 1", "0:ts 3",
                              "0:resolve 1", "0:execute", "0:release"}));
}

TEST_F(RayDispatcherTest, FailedBindReleasesAndStopsBeforeLaterDevices) {
  devices.bindResult = false;
  dispatcher.dispatchRays(state, makeParams(64, 10, {1, 0}), kRayGenPathTracing, false);
  EXPECT_EQ(devices.log, (Log{"1:begin", "1:bind", "1:release"}));
}

TEST_F(RayDispatcherTest, SplitPathTracingLoadsEachSplitRecordBeforeItsDispatch) {
  state.dispatchSplitting = kSplitAdaptive;
  state.frameRate = 30.0f;
  // At 30 frames per second the 300 pixels make 3 splits, each one row of 100 threads. The
  // dispatches look alike, so only the record loaded before each one tells them apart.
  devices.infos[0].persistentThreadCount = 100;
  dispatcher.dispatchRays(state, makeParams(100, 3, {0}), kRayGenPathTracing, false);
  EXPECT_EQ(devices.log, (Log{"0:begin", "0:bind", "0:split 0", "0:rays 1 100x1", "0:split 1",
                              "0:rays 1 100x1", "0:split 2", "0:rays 1 100x1", "0:execute", "0:release"}));
}

// ---- dispatchImagePass ----

TEST_F(RayDispatcherTest, ImagePassWritesEachDevicesRowsAndWords) {
  state.defaultControlData.workLimit = 1;
  state.defaultControlData.tlasFeatureFlags[0] = 7;
  state.shadingGraphCount = 5;
  devices.infos[2] = {64, 640, true};
  RayDispatchParams p = makeParams(64, 10, {1, 0, 2});
  p.sampleIndex = 9;
  p.passMode = 3;
  const int32_t weights[3] = {2, 1, 1};
  dispatcher.dispatchImagePass(state, p, weights, kRayGenFindDistance);

  // The weights 2, 1, 1 belong to devices 1, 0, 2 in that order. Their turns start at rows 0, 2
  // and 3 of a period of 4, and the 10 rows are dealt as 6, 2, 2.
  struct Expect {
    int32_t device, first, weight, rows, work;
  } expect[] = {{1, 0, 2, 6, 2000}, {0, 2, 1, 2, 1000}, {2, 3, 1, 2, 640}};
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.device);
    const ControlData& r = devices.uploaded.at(e.device);
    EXPECT_EQ(r.sampleIndex, 9);
    EXPECT_EQ(r.passMode, 3);
    EXPECT_EQ(r.workLimit, 1u);
    EXPECT_EQ(r.tlasFeatureFlags[0], 7u);
    EXPECT_EQ(r.shadingGraphCount, 5);
    EXPECT_EQ(r.interleavePeriod, 4);
    EXPECT_EQ(r.firstRowInPeriod, e.first);
    EXPECT_EQ(r.rowWeight, e.weight);
    EXPECT_EQ(r.rowCount, e.rows);
    EXPECT_EQ(r.workValue, e.work);
  }
  // Uploads first, then the timed dispatch with each device's rows.
  EXPECT_EQ(devices.log[3], "1:begin");
  // Three uploads come first, then nine entries per timed device. The ray dispatch is the fourth
  // of these, hence 3 + 3 = 6 and 12 + 3 = 15.
  EXPECT_EQ(devices.log[6], "1:rays 2 64x6");
  EXPECT_EQ(devices.log[15], "0:rays 2 64x2");
}

TEST_F(RayDispatcherTest, ImagePassDividesReducedWorkWhenTheLimitIsOff) {
  state.defaultControlData.workLimit = 1;
  RayDispatchParams p = makeParams(64, 10, {1});
  p.disableWorkLimit = true;
  dispatcher.dispatchImagePass(state, p, nullptr, kRayGenFindDistance);
  const ControlData& r = devices.uploaded.at(1);
  EXPECT_EQ(r.workLimit, 0u);
  // Turning the limit off divides device 1's 2000 by 32, which integer division makes 62.
  EXPECT_EQ(r.workValue, 2000 / 32);
  // Null weights mean no interleaving: period and weight stay 0 and the device covers all 10 rows.
  EXPECT_EQ(r.interleavePeriod, 0);
  EXPECT_EQ(r.rowWeight, 0);
  EXPECT_EQ(r.rowCount, 10);
}

TEST_F(RayDispatcherTest, ImagePassWithZeroWeightsFinishes) {
  // Turns of zero rows would never use up the 9 rows, so turns of one row are dealt instead,
  // giving 5 and 4.
  const int32_t weights[2] = {0, 0};
  dispatcher.dispatchImagePass(state, makeParams(64, 9, {0, 1}), weights, kRayGenFindDistance);
  EXPECT_EQ(devices.uploaded.at(0).rowCount, 5);
  EXPECT_EQ(devices.uploaded.at(1).rowCount, 4);
  EXPECT_EQ(devices.uploaded.at(1).interleavePeriod, 2);
}

TEST_F(RayDispatcherTest, SplitImagePassWritesEndPixelsOfEachSplit) {
  state.dispatchSplitting = kSplitAdaptive;
  state.frameRate = 30.0f;
  devices.infos[0].persistentThreadCount = 100;
  dispatcher.dispatchImagePass(state, makeParams(100, 3, {0}), nullptr, kRayGenPathTracing);
  ASSERT_EQ(devices.splitRecords.at(0).size(), 3u);
  // With splits the control data goes out as one record per split, in place of the single upload.
  EXPECT_EQ(devices.uploaded.count(0), 0u);
  // The end pixel is exclusive and counts from the start of the image: 100, 200, 300.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(devices.splitRecords[0][i].splitEndPixel, 100 * (i + 1));
  EXPECT_EQ(devices.log.front(), "0:splits 3");
}

TEST_F(RayDispatcherTest, ImagePassTakesWeightsFromTheLoadBalance) {
  LoadBalancer balance(3);
  const int32_t slices[3] = {2, 1, 1};
  ASSERT_EQ(balance.devices.count, 3);
  // The slices act as weights, so 2, 1, 1 over 10 rows give 6, 2, 2 as with an explicit weight
  // array.
  for (int32_t d = 0; d < 3; ++d) balance.devices[d].slices = slices[d];
  devices.infos[2] = {64, 0, false};
  dispatcher.dispatchImagePass(state, makeParams(64, 10, {0, 1, 2}), balance, kRayGenFindDistance);
  EXPECT_EQ(devices.uploaded.at(0).rowCount, 6);
  EXPECT_EQ(devices.uploaded.at(1).rowCount, 2);
  EXPECT_EQ(devices.uploaded.at(2).rowCount, 2);
}

}  // namespace
}  // namespace zvdx
