/*
 * Checks the base progress callback through sinks that override its virtual methods: how totals
 * are clamped, how listeners are kept, and how log calls reach both vlog and attached forwarders.
 * It also covers the registry that reset creates for reporting something only once, which is
 * reached through newInterface and marks pairs of numbers.
 */
#include "utils/core/progress_callback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/quiet_progress.h"
#include "utils/core/error_code.h"
#include "utils/core/progress_callback_once.h"

using namespace ZUtils;

namespace {

// A sink that records what reaches vlog.
class RecordingCallback : public testsupport::QuietProgress {
 public:
  std::vector<std::pair<int, std::string>> lines;

  void vlog(int level, const char* format, va_list args) override {
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    lines.emplace_back(level, text);
  }
};

class Forwarder : public LogForwardInterface {
 public:
  std::vector<std::pair<int, std::string>> lines;
  PluginBase* getOwner() override { return nullptr; }
  // Formatting consumes a va_list, so the forwarder and the callback's own vlog each need a
  // separate copy of the arguments.
  void print(int level, const char* format, va_list args, int reserved) override {
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    lines.emplace_back(level, text);
    EXPECT_EQ(reserved, 0);
  }
};

class Listener : public ProgressListener {
 public:
  // Listeners share one record that stores the listener with the value, so the order of
  // notification can be compared too.
  explicit Listener(std::vector<std::pair<Listener*, int>>* seen) : seen(seen) {}
  void statusChanged(int value) override { seen->emplace_back(this, value); }
  std::vector<std::pair<Listener*, int>>* seen;
};

}  // namespace

TEST(ProgressCallback, SetTotalClampsToOneAndReturnsThePrevious) {
  RecordingCallback cb;
  EXPECT_EQ(cb.getTotal(), 0);
  EXPECT_EQ(cb.setTotal(10), 0);
  EXPECT_EQ(cb.setTotal(0), 10);
  EXPECT_EQ(cb.getTotal(), 1);
  cb.addTotal(4);
  // The previous total is the clamped 1 plus the added 4, so 5 is returned before -5 is clamped to
  // 1 in turn.
  EXPECT_EQ(cb.setTotal(-5), 5);
  EXPECT_EQ(cb.getTotal(), 1);
}

TEST(ProgressCallback, ListenersAreUniqueAndRemovalMovesTheLast) {
  RecordingCallback cb;
  std::vector<std::pair<Listener*, int>> seen;
  Listener a(&seen), b(&seen), c(&seen);
  EXPECT_TRUE(cb.addListener(&a));
  EXPECT_FALSE(cb.addListener(&a));
  EXPECT_TRUE(cb.addListener(&b));
  EXPECT_TRUE(cb.addListener(&c));
  // An address that was never added is refused and leaves the list unchanged.
  EXPECT_FALSE(cb.removeListener(&seen));
  // The last entry fills the gap: a, b, c becomes c, b, and the status change below is delivered
  // in that order.
  EXPECT_TRUE(cb.removeListener(&a));
  EXPECT_FALSE(cb.hasListener(&a));
  cb.setStatus(7);
  EXPECT_EQ(seen, (std::vector<std::pair<Listener*, int>>{{&c, 7}, {&b, 7}}));
}

TEST(ProgressCallback, FixedLevelLogsReachVlogAndAnEnabledForwarder) {
  RecordingCallback cb;
  // Logged before the forwarder is attached, so this line appears only in the callback's own
  // record.
  cb.logDebug("d%d", 1);
  Forwarder forwarder;
  cb.addInterface(&forwarder, 0);
  cb.logWarning("w%s", "x");
  cb.logError("e");
  cb.logInfo("%d plugin(s) loaded successfully", 3);
  cb.log(30000, "Setting up %i thread(s)\n", 2);
  // A disabled forwarder stays attached but is skipped, while vlog still receives the line.
  forwarder.enabled = 0;
  cb.logInfo("quiet");
  // The forwarder is destroyed before the callback, so it is detached first to leave no dangling
  // pointer.
  cb.removeInterface(&forwarder);
  using Lines = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(cb.lines, (Lines{{39998, "d1"},
                             {19998, "wx"},
                             {9998, "e"},
                             {20000, "3 plugin(s) loaded successfully"},
                             {30000, "Setting up 2 thread(s)\n"},
                             {20000, "quiet"}}));
  EXPECT_EQ(forwarder.lines, (Lines{{19998, "wx"},
                                    {9998, "e"},
                                    {20000, "3 plugin(s) loaded successfully"},
                                    {30000, "Setting up 2 thread(s)\n"}}));
}

TEST(ProgressCallback, PrintErrorLogsOneLinePerRecord) {
  RecordingCallback cb;
  cb.printError(ErrorCode());
  // With no function name and an empty text, only the code is printed. As the cause of another
  // error it goes on its own line, indented by two spaces.
  ErrorCode cause(nullptr, -1, "%s", "");
  ErrorCode chain(std::move(cause), "f", 3, "%s", "bad");
  cb.printError(chain);
  using Lines = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(cb.lines, (Lines{{0, "No error"}, {0, "[f] 3: bad"}, {0, "  -1"}}));
}

TEST(ProgressCallback, ResetCreatesTheReportOnceRegistryOnce) {
  RecordingCallback cb;
  EXPECT_EQ(cb.newInterface(EXT_PROGRESS_CALLBACK_ONCE), nullptr);
  cb.setTotal(9);
  EXPECT_EQ(cb.reset(), 1);
  // reset brings the total back to 0, a value that setTotal itself cannot produce because it
  // clamps to 1.
  EXPECT_EQ(cb.getTotal(), 0);
  PluginInterface* first = cb.newInterface(EXT_PROGRESS_CALLBACK_ONCE);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getInterfaceName(), "EXT_PROGRESS_CALLBACK_ONCE");
  EXPECT_EQ(first->getOwner(), &cb);
  cb.setTotal(9);
  cb.reset();
  EXPECT_EQ(cb.getTotal(), 0);
  // The second reset must keep the existing registry and not replace it, so the same pointer comes
  // back.
  EXPECT_EQ(cb.newInterface(EXT_PROGRESS_CALLBACK_ONCE), first);
  cb.removeInterface(first);
  EXPECT_EQ(cb.newInterface(EXT_PROGRESS_CALLBACK_ONCE), nullptr);  // it was added once
  // Once removed, the registry is no longer reachable through the callback, so the test releases
  // it itself.
  first->release();
}

TEST(ProgressCallback, ReportOnceRegistryMarksEachPairOnce) {
  RecordingCallback cb;
  // The registry does not exist until reset has run; without this call the lookup below would
  // return null.
  cb.reset();
  auto* once = static_cast<ProgressCallbackOnce*>(cb.newInterface(EXT_PROGRESS_CALLBACK_ONCE));
  EXPECT_TRUE(once->isUnmarked(1, 2));
  EXPECT_TRUE(once->mark(1, 2));
  EXPECT_FALSE(once->mark(1, 2));
  EXPECT_FALSE(once->isUnmarked(1, 2));
  // The pair is ordered: marking (1, 2) says nothing about (2, 1).
  EXPECT_TRUE(once->isUnmarked(2, 1));
  EXPECT_TRUE(once->unmark(1, 2));
  EXPECT_FALSE(once->unmark(1, 2));
  EXPECT_TRUE(once->mark(1, 2));
  // The pair (1, 2) is already marked when i is 1, so the results are ignored here; only the
  // clearing of many entries matters.
  for (uint64_t i = 0; i < 100; ++i) once->mark(i, i + 1);
  once->clear();
  for (uint64_t i = 0; i < 100; ++i) EXPECT_TRUE(once->isUnmarked(i, i + 1));
  EXPECT_TRUE(once->isUnmarked(1, 2));
}

TEST(ProgressCallback, UpdateSetsTextTotalAndProgress) {
  struct UpdateSink : RecordingCallback {
    std::string text;
    // Starts at a value that the call does not pass, so the 4 checked below must come from update.
    int done = -1;
    void setText(const char* t) override { text = t; }
    void setProgress(int d) override { done = d; }
  } cb;
  cb.update("Parsing", 0, 4);
  EXPECT_EQ(cb.text, "Parsing");
  // The total of 0 passed to update is raised to 1, the same lower limit that setTotal applies.
  EXPECT_EQ(cb.getTotal(), 1);
  EXPECT_EQ(cb.done, 4);
}
