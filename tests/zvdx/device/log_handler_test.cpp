/*
 * Tests the path of a log line from the front ends through formatting to the callback in a
 * LogHandler. The front ends take a handler explicitly or, in their global form, use the shared
 * logHandler. Tests that replace logHandler directly save it first and restore it afterwards,
 * while the capture classes do this through their lifetime.
 */
#include "zvdx/device/log_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx::testing {
namespace {

// There is nothing to compare: the test passes if none of the three calls, with an empty handler,
// a null handler and an empty global one, touches the bad pointer.
TEST(LogHandlerTest, LogHandler_WithoutCallbackFormatsNothing) {
  LogHandler empty = {nullptr, reinterpret_cast<void*>(1)};
  // Formatting this argument would crash: the call must not get that far.
  const char* invalid = reinterpret_cast<const char*>(16);
  logError(&empty, "%s", invalid);
  logMessage(nullptr, kLogError, "%s", invalid);
  const LogHandler saved = logHandler;
  logHandler = {nullptr, nullptr};
  ::logError("%s", invalid);
  logHandler = saved;
}

TEST(LogHandlerTest, VlogMessage_CutsAt1022AndAppendsANewline) {
  struct Case {
    size_t length;
    std::string expected;
  };
  // The longest line is 1022 characters plus the newline, 1023 in all. An empty message still
  // reaches the callback once, but without a newline.
  const Case cases[] = {
      {0, ""},
      {1, "x\n"},
      {1021, std::string(1021, 'x') + "\n"},
      {1022, std::string(1022, 'x') + "\n"},
      {1023, std::string(1022, 'x') + "\n"},
      {2000, std::string(1022, 'x') + "\n"},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    capture.lines.clear();
    const std::string message(c.length, 'x');
    logInfo(&logHandler, "%s", message.c_str());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, c.expected) << c.length;
  }
}

TEST(LogHandlerTest, FrontEnds_UseTheirLevelsAndUserData) {
  LogCapture capture;
  logError(&logHandler, "e%d", 1);
  logWarning(&logHandler, "w");
  logInfo(&logHandler, "i");
  logDebug(&logHandler, "d");
  logMessage(&logHandler, 4, "m %s", "x");
  ::logError("E");
  ::logWarning("W");
  ::logInfo("I");
  ::logDebug("D");
  // Levels are single bits: 8 for error, 4 for warning, 2 for info and 1 for debug.
  const std::vector<LogLine> expected = {{"e1\n", 8}, {"w\n", 4}, {"i\n", 2}, {"d\n", 1}, {"m x\n", 4},
                                         {"E\n", 8},  {"W\n", 4}, {"I\n", 2}, {"D\n", 1}};
  ASSERT_EQ(capture.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(capture.lines[i].text, expected[i].text);
    EXPECT_EQ(capture.lines[i].level, expected[i].level);
  }
}

// A worker logging while captures come and go never writes into one that
// ended (the sanitizers see a freed capture otherwise).
TEST(LogHandlerTest, LogCapture_EndsSafelyWhileAWorkerLogs) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load()) ::logInfo("worker");
  });
  for (int round = 0; round < 200; ++round) {
    // Waiting for a line proves that the worker is logging into this capture just before it is
    // destroyed at the end of the round.
    auto capture = std::make_unique<testsupport::LogCapture>();
    while (!capture->has("worker")) std::this_thread::yield();
  }
  stop = true;
  // The worker must have ended before the next handler is installed, or its lines would land in
  // `seen`, which has no lock.
  worker.join();
  // A handler that was there before the captures gets its lines again.
  std::vector<std::string> seen;
  const LogHandler saved = logHandler;
  logHandler = {[](void* self, const char* text, int, int) {
                  static_cast<std::vector<std::string>*>(self)->push_back(text);
                },
                &seen};
  { testsupport::LogCapture capture; }
  ::logInfo("after");
  logHandler = saved;
  EXPECT_EQ(seen, std::vector<std::string>{"after\n"});
}

}  // namespace
}  // namespace zvdx::testing
