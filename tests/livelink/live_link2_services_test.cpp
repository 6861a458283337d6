/*
 * Runs the live link services and the version 2 manager inside the test process and checks them by
 * their log, ports and counters. The service tests start both listeners on neighbouring ports,
 * once with the ports free and once with the upper one held by a child process. The queue tests
 * leave the services out: they start a manager directly on an endpoint of their own and push
 * changes to it, so that the manager's thread calls applyChanges while the test decides when that
 * call may go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "live_link2_fixture.h"
#include "livelink/live_link2_manager.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "platform/win32/win32_critical_section.h"

namespace {

// The body goes to /dev/null and -w adds no newline, so the result can be compared with a bare
// "403".
std::string curlStatus(int port) {
  return livelink2test::run("curl -s -o /dev/null --max-time 30 -w '%{http_code}' 'http://127.0.0.1:" +
                            std::to_string(port) + "/dr2/livelink/'");
}

class LiveLink2Services : public ::testing::Test {
 protected:
  void SetUp() override {
    zvdx::installLiveLinkFactory();
    services = std::make_unique<zvdx::LiveLinkServices>();
    // The tests use this port and the next one, so both have to be free.
    port = testsupport::freeLoopbackPort(1);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    services.reset();
    zvdx::setLiveLink2Factory(nullptr);
  }

  // Declared before the services, so it exists when they start and outlives them.
  testsupport::LogCapture log;
  std::unique_ptr<zvdx::LiveLinkServices> services;
  int port = 0;
};

TEST_F(LiveLink2Services, StartingTheServersListensOnThePortAfterTheLiveLinkPort) {
  services->startServers(port);
  EXPECT_TRUE(log.has("Started live link v2 server on port " + std::to_string(port + 1)));
  EXPECT_EQ(services->liveLink2Manager->listenPort(), port + 1);
  EXPECT_EQ(services->version1ListenerPort(), port);
  // The endpoint answers: a request without parameters is refused.
  EXPECT_EQ(curlStatus(port + 1), "403");
  services->stopServers();
  // The manager object is still there after the stop; port 0 is how it shows that it no longer
  // listens.
  EXPECT_EQ(services->liveLink2Manager->listenPort(), 0);
}

TEST_F(LiveLink2Services, AHeldPortFailsVersionTwoOnlyAndSaysWhy) {
  testsupport::TempFolder folder;
  // Another test may take the free port first: the holder says so, and a
  // new pair is tried.
  std::unique_ptr<testsupport::ChildProcess> holder;
  for (int attempt = 0; attempt < 10 && !holder; ++attempt) {
    if (attempt > 0) port = testsupport::freeLoopbackPort(1);
    // Each attempt gets its own file, so the answer of an earlier child is not read as this one's.
    const std::string answer = folder.path() + "/answer" + std::to_string(attempt);
    testsupport::ChildProcess::Options options;
    // After -c the script sees port + 1 as argv[1] and the answer file as argv[2]. signal.pause()
    // keeps the process alive, and with it the bound socket.
    options.args = {"-c",
                    "import socket, signal, sys\n"
                    "s = socket.socket()\n"
                    "try:\n"
                    "    s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(1)\n"
                    "except OSError:\n"
                    "    open(sys.argv[2], 'w').write('taken'); sys.exit(0)\n"
                    "open(sys.argv[2], 'w').write('ready')\n"
                    "signal.pause()\n",
                    std::to_string(port + 1), answer};
    auto child = std::make_unique<testsupport::ChildProcess>("/usr/bin/python3", options);
    // "ready" and "taken" both have five letters, so five bytes mean that the whole word has been
    // written.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readWholeFile(answer).size() >= 5; },
                                       testsupport::kProcessStartSeconds));
    if (testsupport::readWholeFile(answer) == "ready") holder = std::move(child);
  }
  ASSERT_TRUE(holder) << "no port pair stayed free";
  services->startServers(port);
  EXPECT_TRUE(log.has("Error starting live link v2 server: "));
  // A line break right after the colon would mean that the message gives no reason.
  EXPECT_FALSE(log.has("Error starting live link v2 server: \n"));
  EXPECT_FALSE(log.has("Started live link v2 server"));
  EXPECT_TRUE(log.has("Started live link server on port " + std::to_string(port)));
  EXPECT_EQ(services->version1ListenerPort(), port);
}

// The version 1 endpoint as the manager's queue reaches it: the first
// change waits inside until the test lets it go.
struct HoldingEndpoint : zvdx::ToviraZorvDistributedRenderer {
  // Waiting gives up the mutex, so the test can read applied and set released meanwhile. The
  // second call finds applied at 2 and returns at once.
  void applyChanges(const void*, size_t, int64_t) override {
    std::unique_lock guard(lock);
    ++applied;
    changed.notify_all();
    if (applied == 1) changed.wait(guard, [&] { return released; });
  }
  // Guards applied and released, and hides the base's member of the same name, which
  // LockingEndpoint below enters as a critical section.
  std::mutex lock;
  std::condition_variable changed;
  int applied = 0;
  bool released = false;
};

TEST(LiveLink2ChangeQueue, AStreamPushedDuringADrainIsTakenInThatDrain) {
  HoldingEndpoint endpoint;
  zvdx::LiveLink2Manager manager(&endpoint);
  Morva::Err error;
  ASSERT_TRUE(manager.start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
  const auto stream = [](const char* text) {
    zvdx::LiveLink2Manager::ChangeItem item;
    item.kind = 1;
    item.buffer.addData(text, std::strlen(text));
    return item;
  };
  manager.queueChange(stream("first"));
  {
    std::unique_lock guard(endpoint.lock);
    // The second change may be pushed only once the first is inside applyChanges. Otherwise both
    // could be queued before the drain begins, and the test would show nothing.
    ASSERT_TRUE(endpoint.changed.wait_for(guard, std::chrono::seconds(60), [&] { return endpoint.applied == 1; }));
  }
  manager.queueChange(stream("second"));
  {
    std::unique_lock guard(endpoint.lock);
    endpoint.released = true;
    endpoint.changed.notify_all();
    ASSERT_TRUE(endpoint.changed.wait_for(guard, std::chrono::seconds(60), [&] { return endpoint.applied == 2; }));
  }
  // Two changes were applied on one wake-up, so the running drain took the second itself.
  EXPECT_EQ(manager.drainWakeUps.load(), 1);
  manager.stop();
}

// The version 1 endpoint's own rule: a change is applied under the live-link lock.
struct LockingEndpoint : zvdx::ToviraZorvDistributedRenderer {
  void applyChanges(const void*, size_t, int64_t) override {
    win32::EnterCriticalSection(&lock);
    applied.fetch_add(1);
    win32::LeaveCriticalSection(&lock);
  }
  std::atomic<int> applied{0};
};

TEST(LiveLink2ChangeQueue, AStopUnderTheLiveLinkLockDoesNotWaitForAPendingChange) {
  LockingEndpoint endpoint;
  auto manager = std::make_unique<zvdx::LiveLink2Manager>(&endpoint);
  Morva::Err error;
  ASSERT_TRUE(manager->start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
  // The interface's side holds the lock, as the server commands do.
  win32::EnterCriticalSection(&endpoint.lock);
  zvdx::LiveLink2Manager::ChangeItem item;
  item.kind = 1;
  item.buffer.addData("changes", 7);
  manager->queueChange(std::move(item));
  // The manager's thread has begun its drain and goes for the lock.
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->drainWakeUps.load() == 1; }));
  // A stop that waited for the change would never return: the test would
  // end at its time-out.
  manager->stop();
  // The lock is left only after the stop has returned, so no change can have been counted before
  // that.
  win32::LeaveCriticalSection(&endpoint.lock);
  EXPECT_EQ(endpoint.applied.load(), 0) << "the change waiting for the lock was given up";
}

}  // namespace
