/*
 * Checks that TimeTrackerScope reports the end of an interval when it is destroyed, whether its
 * block ends normally or through an exception. The begin is not its task: the caller sends it
 * through track() beforehand. Events are compared as name, kind and number, with kind 0 for begin
 * and 1 for end.
 */
#include "utils/core/time_tracker.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/recording_time_tracker.h"

namespace {

using TimeTrackerEvent = testsupport::RecordingTimeTracker::Event;

TEST(TimeTrackerScope, SendsTheEndOfItsIntervalWhenItsScopeEnds) {
  testsupport::RecordingTimeTracker tracker;
  {
    tracker.track("load tiled bitmap", ZUtils::TimeTracker::kBegin, 3);
    ZUtils::TimeTrackerScope scope(&tracker, "load tiled bitmap", 3);
    // Still only the begin sent by hand, so constructing the scope reports nothing.
    EXPECT_EQ(tracker.events().size(), 1u);
  }
  EXPECT_EQ(tracker.events(),
            (std::vector<TimeTrackerEvent>{{"load tiled bitmap", 0, 3}, {"load tiled bitmap", 1, 3}}));
}

TEST(TimeTrackerScope, SendsTheEndWhenAnExceptionLeavesIt) {
  testsupport::RecordingTimeTracker tracker;
  EXPECT_THROW(
      {
        ZUtils::TimeTrackerScope scope(&tracker, "load tiled bitmap", 7);
        throw std::runtime_error("tile read failed");
      },
      std::runtime_error);
  // A single end event without a begin, sent while the stack unwinds.
  EXPECT_EQ(tracker.events(), (std::vector<TimeTrackerEvent>{{"load tiled bitmap", 1, 7}}));
}

TEST(TimeTrackerScope, WithANullTrackerRecordsNothing) {
  testsupport::RecordingTimeTracker tracker;
  EXPECT_NO_THROW({
    ZUtils::TimeTrackerScope scope(nullptr, "load tiled bitmap", 0);
    ZUtils::TimeTrackerScope thrown(nullptr, "load tiled bitmap", 0);
  });
  EXPECT_THROW(
      {
        ZUtils::TimeTrackerScope scope(nullptr, "load tiled bitmap", 1);
        throw std::runtime_error("x");
      },
      std::runtime_error);
  EXPECT_TRUE(tracker.events().empty());
}

}  // namespace
