/*
 * Runs worker threads, their event loops and whole network sessions through start, signal and
 * stop, and checks that nothing is lost, hangs or stays behind. A worker sets up its engine in
 * threadInit, runs the loop in threadMain until an exit is asked, and then frees its events and
 * engine on that same thread. Other threads reach it through its wake event, whose slot publishes
 * what it saw in atomics and under a lock the tests wait on. The last test counts the process's
 * threads and descriptors before and after a thousand client sessions.
 */
#include "platform/networking/event_loop.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/networking/long_lived_thread.h"
#include "pump_fixture.h"

namespace pumptest {
namespace {

// A worker whose loop counts its slot's runs.
class CountingWorker : public Morva::LongLivedThread, public WorkerPoolThread {
 public:
  void onEvent(EventLoopEvent* event, int flags) override {
    // Bit 0 of the flags marks a run caused by a time-out, whichever event it belongs to.
    if (flags & 1) timeouts.fetch_add(1);
    if (event == &m_wakeEvent) {
      // What every signaller posted before this run began is seen by it.
      seen = posted.load();
      runs.fetch_add(1);
      // The atomics are set before the lock is taken, so a waiter either sees them when it tests
      // its condition or is already waiting when the notice comes. Without the lock the notice
      // could fall between the two.
      std::lock_guard guard(lock);
      changed.notify_all();
    } else if (event == &timer) {
      std::lock_guard guard(lock);
      timerFlags = flags;
      changed.notify_all();
    }
  }
  // The engine has to exist before the timer can be set up on it. withTimer is read here, so it
  // must be set before start.
  bool threadInit(Err& error) override {
    if (!initializeOnWorker(error)) return false;
    return !withTimer || timer.init(error, m_engine, this, EventLoopEvent::kTimeoutOnce, 10);
  }
  void threadMain() override {
    m_engine.doEvents(EventLoopEngine::kUntilExit);
    // Reached only once the loop has ended. The timer lives on the engine, so it goes first.
    timer.shutdown();
    shutdownOnWorker();
  }
  void end() {
    // The exit must be asked before stop, because stop waits for a body that returns only when its
    // loop does.
    m_engine.exitDoEventsLoop();
    stop();
  }

  bool withTimer = false;
  EventLoopEvent timer;
  std::atomic<int> posted{0};
  std::atomic<int> seen{0};
  std::atomic<int> runs{0};
  std::atomic<int> timeouts{0};
  // -1 means the timer has not run yet; guarded by lock, unlike the atomics above.
  int timerFlags = -1;
  std::mutex lock;
  std::condition_variable changed;
};

TEST(EventLoopEvent, SignalsFromSixteenThreadsRunTheOwnersSlotWithoutTheTimeoutBit) {
  CountingWorker worker;
  Err error;
  ASSERT_TRUE(worker.start(error)) << error.getFullErrMsg();
  constexpr int kThreads = 16, kEach = 2000;
  std::vector<std::thread> threads;
  // Holds the threads back until all have been created, so that their signals really overlap.
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        // Counted before signalling, so the run that answers the last signal finds all 32000
        // posts.
        worker.posted.fetch_add(1);
        worker.wakeEvent().signal();
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  {
    std::unique_lock guard(worker.lock);
    EXPECT_TRUE(worker.changed.wait_for(guard, std::chrono::seconds(120),
                                        [&] { return worker.seen.load() == kThreads * kEach; }));
  }
  EXPECT_GE(worker.runs.load(), 1);
  // Signals may share a run, so there can be far fewer runs than signals, but never more.
  EXPECT_LE(worker.runs.load(), kThreads * kEach);
  EXPECT_EQ(worker.timeouts.load(), 0);
  worker.end();
  EXPECT_FALSE(worker.isThreadRunning());
}

// A producer may signal a worker's wake-up event at any moment, also while
// the worker frees it and its loop: the signal runs the slot or is dropped,
// but never reaches a freed event (which libevent meets as a crash or as an
// event left in the freed base's active queue).
TEST(EventLoopEvent, SignalsRacingTheWorkersShutdownNeverReachAFreedEvent) {
  for (int cycle = 0; cycle < 300; ++cycle) {
    CountingWorker worker;
    Err error;
    ASSERT_TRUE(worker.start(error)) << error.getFullErrMsg();
    std::atomic<bool> stopSignalling{false};
    std::vector<std::thread> signallers;
    for (int t = 0; t < 3; ++t)
      signallers.emplace_back([&] {
        while (!stopSignalling) worker.wakeEvent().signal();
      });
    while (worker.runs.load() == 0) std::this_thread::yield();
    // The signallers are still at work here, which is the race under test; they are told to stop
    // only afterwards.
    worker.end();
    stopSignalling = true;
    // They hold a reference to the worker, so they must be gone before it leaves scope.
    for (auto& t : signallers) t.join();
    ASSERT_FALSE(worker.isThreadRunning());
  }
}

TEST(EventLoopEvent, ATimeOutRunsTheSlotWithBitZero) {
  CountingWorker worker;
  worker.withTimer = true;
  Err error;
  ASSERT_TRUE(worker.start(error));
  {
    std::unique_lock guard(worker.lock);
    EXPECT_TRUE(worker.changed.wait_for(guard, std::chrono::seconds(120), [&] { return worker.timerFlags >= 0; }));
  }
  // Exactly 1: the time-out bit and no other.
  EXPECT_EQ(worker.timerFlags, 1);
  worker.end();
}

TEST(EventLoopEngine, AnExitAskedBeforeTheRunEndsIt) {
  EventLoopEngine engine;
  Err error;
  ASSERT_TRUE(engine.initializeOnWorker(error));
  // The request must outlast the time until the loop starts; if it were forgotten, the next call
  // would never return.
  engine.exitDoEventsLoop();
  EXPECT_TRUE(engine.doEvents(EventLoopEngine::kUntilExit));
  engine.shutdownOnWorker();
  EXPECT_FALSE(engine.doEvents(EventLoopEngine::kUntilExit)) << "-803: no loop";
}

// A thread whose body reports its start, waits to be released and reports its end, so a test can
// hold it at a known point.
class GatedThread : public Morva::LongLivedThread {
 public:
  void threadMain() override {
    entered = true;
    while (!release) std::this_thread::yield();
    done = true;
  }
  bool threadInit(Err& error) override { return failInit ? MORVA_ERR(error, Err::kNoEventLoop, "no loop") : true; }
  std::atomic<bool> entered{false}, release{false}, done{false};
  bool failInit = false;
};

TEST(LongLivedThread, StopWaitsForTheBodyAndAFailedInitStartsNothing) {
  GatedThread thread;
  Err error;
  ASSERT_TRUE(thread.start(error));
  EXPECT_FALSE(thread.start(error)) << "one thread at a time";
  while (!thread.entered) std::this_thread::yield();
  EXPECT_TRUE(thread.isThreadRunning());
  // stop blocks its caller, so the release has to come from another thread.
  std::thread releaser([&] {
    // The body ends only after stop has begun waiting (or soon after).
    thread.release = true;
  });
  thread.stop();
  EXPECT_TRUE(thread.done) << "stop returned before the body ended";
  EXPECT_FALSE(thread.isThreadRunning());
  releaser.join();

  GatedThread failing;
  failing.failInit = true;
  EXPECT_FALSE(failing.start(error));
  // The code set in threadInit reaches the caller of start.
  EXPECT_EQ(error.code(), Err::kNoEventLoop);
  EXPECT_FALSE(failing.entered);
  EXPECT_FALSE(failing.isThreadRunning());
}

// Names beginning with a dot are skipped. On /proc/self/fd the count includes the descriptor
// opendir itself uses, which is the same in each count and cancels out.
int countEntries(const char* folder) {
  int n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

TEST(PumpSession, AThousandSessionsOpenedAndClosedLeaveNoThreadOrDescriptorBehind) {
  LoopbackServer server;
  std::mutex lock;
  // A deque, because growing it at the end leaves earlier peers where they are, and sessions keep
  // pointers to them.
  std::deque<Peer> serverPeers;
  server.nextPeer = [&] {
    std::lock_guard guard(lock);
    return &serverPeers.emplace_back();
  };
  Err error;
  ASSERT_TRUE(server.start(error));
  auto one = [&](int i) {
    Peer client;
    PumpSession* session = PumpSession::NewClientSide(error, plainInfo(server.port()), Peer::callbacks(), &client);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->connectToServer(error, {}, "n=" + std::to_string(i)));
    ASSERT_TRUE(client.waitFor([&] { return client.connected || client.failed; }));
    ASSERT_TRUE(client.connected) << client.failure.text;
    // Every odd session sends a message right before the abort, so closing is also tried with data
    // possibly still on its way.
    if (i % 2) {
      SendMessageOptions options;
      options.message = new BytesMessage(kBytesType, "ping");
      ASSERT_TRUE(session->send(error, options));
    }
    session->abort();
    // The client peer is local to this call, so the session must be finished with it before it
    // goes.
    ASSERT_TRUE(client.waitFor([&] { return client.finished; }));
    session->release();
    client.clearReceived();
  };
  one(0);  // the client loop's thread starts with the first session
  Peer* firstServerPeer = &serverPeers.front();
  ASSERT_TRUE(firstServerPeer->waitFor([&] { return firstServerPeer->finished; }));
  const int threads = countEntries("/proc/self/task");
  // The baseline is taken once both sides of the first session are finished, so what stays open
  // for good is already in it.
  const int descriptors = countEntries("/proc/self/fd");
  for (int i = 1; i <= 1000; ++i) {
    one(i);
    // A failed ASSERT inside the lambda returns from the lambda only.
    if (HasFatalFailure()) return;
  }
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(serverPeers.size(), 1001u);
  }
  // The server's sides may finish later than the client's, and any still open would spoil the
  // counts.
  for (Peer& peer : serverPeers) ASSERT_TRUE(peer.waitFor([&] { return peer.finished; }));
  for (Peer& peer : serverPeers) peer.clearReceived();
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
  server.server.stop(0);
}

}  // namespace
}  // namespace pumptest
