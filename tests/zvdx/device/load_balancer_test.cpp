/*
 * Tests how LoadBalancer divides slices among devices, eight per device in total, from recorded
 * frame times or from the ZVDX_FORCE_LOAD_BALANCE variable. A typical test constructs a balancer,
 * records frames, calls rebalance and compares the slice counts. Five recorded frames are needed
 * before a split can change, and a change starts the count again. The variable and the global
 * logHandler are shared by the whole process, so the fixture resets both around each test.
 */
#include "zvdx/device/load_balancer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

// Clears the override and collects warnings for the life of a test.
class LoadBalancerTest : public ::testing::Test {
 protected:
  // The handler receives a pointer to this fixture, so TearDown has to put the saved one back
  // before the fixture is destroyed.
  void SetUp() override {
    saved_ = logHandler;
    logHandler = {&capture, this};
    unsetenv("ZVDX_FORCE_LOAD_BALANCE");
  }
  void TearDown() override {
    unsetenv("ZVDX_FORCE_LOAD_BALANCE");
    logHandler = saved_;
  }
  // Keeps warnings only; lines of other levels are dropped, so the counts checked later are not
  // disturbed by them.
  static void capture(void* self, const char* text, int level, int) {
    if (level == kLogWarning) static_cast<LoadBalancerTest*>(self)->warnings.push_back(text);
  }

  static std::vector<int> slices(const LoadBalancer& b) {
    std::vector<int> out;
    for (const auto& d : b.devices) out.push_back(d.slices);
    return out;
  }
  // Only a bare pointer is handed on, so `times` must hold one entry for each device of the
  // balancer.
  static void recordFrames(LoadBalancer& b, int n, std::vector<uint64_t> times, uint64_t post = 0,
                           uint64_t copy = 0) {
    for (int i = 0; i < n; ++i) b.recordFrame(times.data(), post, copy);
  }

  std::vector<std::string> warnings;

 private:
  LogHandler saved_{};
};

TEST_F(LoadBalancerTest, LoadBalancer_StartsWithEightSlicesPerDeviceAndNoneForOneDevice) {
  // A single device has nothing to share with, so the list of devices stays empty and rebalance
  // reports no change.
  LoadBalancer one(1);
  EXPECT_EQ(one.devices.count, 0);
  EXPECT_FALSE(one.rebalance());

  LoadBalancer three(3);
  EXPECT_EQ(slices(three), (std::vector<int>{8, 8, 8}));
  EXPECT_FALSE(three.forced);
  EXPECT_EQ(three.ringIndex, 0);
  EXPECT_EQ(three.frames, 0);
}

struct RebalanceCase {
  const char* name;
  std::vector<uint64_t> frameTimes;  // per device, every frame
  uint64_t postProcess;
  uint64_t copy;
  std::vector<int> expected;
};

TEST_F(LoadBalancerTest, LoadBalancer_MovesSlicesTowardsFasterDevices) {
  // With equal slices the share follows the inverse of the time. For 2000 and 1000 the speeds are
  // 1 to 2, so 16 slices give 5.33 and 10.67, rounded to 5 and 11. For 20000 and 1000 device 0
  // would get 0.76, which the minimum raises to 2.
  const RebalanceCase cases[] = {
      {"twice as fast", {2000, 1000}, 0, 0, {5, 11}},
      {"post-processing counts for device 0", {1000, 1000}, 1000, 0, {5, 11}},
      {"twenty times as fast keeps two slices", {20000, 1000}, 0, 0, {2, 14}},
      {"last of three keeps two, taken from device 1", {1, 1, 1000}, 0, 0, {12, 10, 2}},
      // Rounding gives 24 + 2 + 2 of 24 slices: the excess comes from the
      // earlier devices instead of pushing device 1 below zero.
      {"shortfall never leaves a device below two", {1, 100, 100}, 0, 0, {20, 2, 2}},
      // Device 0 would get 2; a copy of 10 or 20 of its slices raises it
      // with the floor capped at 8 slices, so both give the same split.
      {"copy floor", {8000, 400}, 0, 10000, {6, 10}},
      {"copy floor capped at eight slices", {8000, 400}, 0, 20000, {6, 10}},
      {"device without time is the fastest", {1000, 0}, 0, 0, {2, 14}},
      {"device 0 without time and a copy", {0, 1000}, 0, 5000, {14, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBalancer b(int(c.frameTimes.size()));
    recordFrames(b, 5, c.frameTimes, c.postProcess, c.copy);
    EXPECT_TRUE(b.rebalance());
    EXPECT_EQ(slices(b), c.expected);
    // Only NaN differs from itself. The rows with a zero time are the ones where a division could
    // produce it.
    for (const auto& d : b.devices) EXPECT_FALSE(d.weight != d.weight) << "weight is NaN";
    EXPECT_EQ(b.frames, 0);
    EXPECT_EQ(b.ringIndex, 0);
  }
}

TEST_F(LoadBalancerTest, LoadBalancer_AllZeroTimesKeepTheSplit) {
  LoadBalancer b(2);
  recordFrames(b, 5, {0, 0}, 0, 0);
  EXPECT_FALSE(b.rebalance());
  EXPECT_EQ(slices(b), (std::vector<int>{8, 8}));
  // Nothing was changed, so the recorded frames are kept rather than reset to 0 as after a
  // successful rebalance.
  EXPECT_EQ(b.frames, 5);
}

TEST_F(LoadBalancerTest, LoadBalancer_WaitsForFiveFramesAfterEveryChange) {
  LoadBalancer b(2);
  for (int frame = 1; frame <= 4; ++frame) {
    recordFrames(b, 1, {2000, 1000});
    EXPECT_FALSE(b.rebalance()) << "frame " << frame;
    EXPECT_EQ(slices(b), (std::vector<int>{8, 8}));
  }
  recordFrames(b, 1, {2000, 1000});
  ASSERT_TRUE(b.rebalance());
  EXPECT_EQ(slices(b), (std::vector<int>{5, 11}));

  // Device 0 now takes 5 slices at 250 us each and device 1 11 slices at
  // 25 us: without the wait the next frame would already move slices again.
  for (int frame = 1; frame <= 4; ++frame) {
    recordFrames(b, 1, {1250, 275});
    EXPECT_FALSE(b.rebalance()) << "frame " << frame;
    EXPECT_EQ(slices(b), (std::vector<int>{5, 11}));
  }
  // The fifth frame allows the next step: 1250 / 5 = 250 and 275 / 11 = 25 per slice, speeds of 1
  // to 10. Device 0 would get 16 / 11 = 1.45 slices and is raised to 2, leaving 14.
  recordFrames(b, 1, {1250, 275});
  EXPECT_TRUE(b.rebalance());
  EXPECT_EQ(slices(b), (std::vector<int>{2, 14}));
}

TEST_F(LoadBalancerTest, LoadBalancer_RingKeepsTheLastFiveFrames) {
  LoadBalancer b(2);
  recordFrames(b, 3, {1000000, 1});  // pushed out by the next five frames
  recordFrames(b, 5, {1000, 1000});
  EXPECT_EQ(b.frames, 5);
  // Eight frames went into a ring of five, so the next slot is 8 - 5 = 3, while the frame count
  // stops at 5.
  EXPECT_EQ(b.ringIndex, 3);
  EXPECT_FALSE(b.rebalance());
  EXPECT_EQ(slices(b), (std::vector<int>{8, 8}));
}

struct ForcedCase {
  const char* value;
  int devices;
  bool forced;
  std::vector<int> expected;
  bool warns;
};

TEST_F(LoadBalancerTest, LoadBalancer_ForcedSplitFromEnvironmentIsValidated) {
  // A forced split must name every device, hold no negative or malformed number and add up to
  // eight per device: 12 + 4 = 16 passes, 12 + 5 = 17 does not. Empty fields are skipped, and 0 is
  // allowed here although rebalancing keeps at least two. A rejected value gives the even split
  // and one warning.
  const ForcedCase cases[] = {
      {"12;4", 2, true, {12, 4}, false},  {"12;;4;", 2, true, {12, 4}, false},
      {"0;16", 2, true, {0, 16}, false},  {"10;8;6", 3, true, {10, 8, 6}, false},
      {"12;4;8", 2, false, {8, 8}, true}, {"16", 2, false, {8, 8}, true},
      {"20;-4", 2, false, {8, 8}, true},  {"12;5", 2, false, {8, 8}, true},
      {"4;4", 2, false, {8, 8}, true},    {"abc;16", 2, false, {8, 8}, true},
      {"12x;4", 2, false, {8, 8}, true},  {"99999999999999999999;4", 2, false, {8, 8}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    warnings.clear();
    // Has to be set before the balancer is constructed, since the checks below look at its state
    // straight after construction.
    setenv("ZVDX_FORCE_LOAD_BALANCE", c.value, 1);
    LoadBalancer b(c.devices);
    EXPECT_EQ(b.forced, c.forced);
    EXPECT_EQ(slices(b), c.expected);
    ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_NE(warnings[0].find("ZVDX_FORCE_LOAD_BALANCE"), std::string::npos) << warnings[0];
    }
  }
}

TEST_F(LoadBalancerTest, LoadBalancer_ForcedSplitNeverChanges) {
  setenv("ZVDX_FORCE_LOAD_BALANCE", "12;4", 1);
  LoadBalancer forced(2);
  recordFrames(forced, 10, {100000, 1});
  // A forced balancer does not even count frames, so it never reaches the five that a change
  // needs.
  EXPECT_EQ(forced.frames, 0);
  EXPECT_FALSE(forced.rebalance());
  EXPECT_EQ(slices(forced), (std::vector<int>{12, 4}));

  setenv("ZVDX_FORCE_LOAD_BALANCE", "12;4;8", 1);
  // A rejected value leaves balancing switched on: the same times as in the unforced tests lead to
  // the same 5 and 11.
  LoadBalancer ignored(2);
  recordFrames(ignored, 5, {2000, 1000});
  EXPECT_TRUE(ignored.rebalance());
  EXPECT_EQ(slices(ignored), (std::vector<int>{5, 11}));
}

}  // namespace
}  // namespace zvdx
