#pragma once
// Managed resources for tests of the residency manager: tiles that answer a
// byte count and levels whose pageIn registers their tiles and whose pageOut
// unregisters them. Each checks with atomic flags that its pageIn and pageOut
// never overlap and that no pageOut runs while the test holds a lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/managed_resource.h"
#include "utils/image/residency_manager.h"

namespace residencytest {

// Faults seen by any resource of one test.
struct Violations {
  std::atomic<int> overlaps{0};
  std::atomic<int> pageOutsWhileHeld{0};
  std::atomic<int> wrongContext{0};
  std::atomic<int> readsNotResident{0};
  std::atomic<int> callsAfterUnregister{0};
};

// Names of paging calls in the order they ran.
class PagingLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class Resource : public ZUtils::ManagedResource {
 public:
  Resource(std::string name, Violations* violations, PagingLog* log)
      : name(std::move(name)), m_violations(violations), m_log(log) {}

  // What the test does around lockResource and unlockResource.
  void lock(ZUtils::ResidencyManager& m, int threadIndex) {
    m.lockResource(threadIndex, this);
    held.fetch_add(1);
  }
  void unlock(ZUtils::ResidencyManager& m, int threadIndex) {
    held.fetch_sub(1);
    m.unlockResource(threadIndex, this, 0);
  }

  const std::string name;
  std::atomic<int> held{0};
  std::atomic<bool> resident{false};
  std::atomic<int> pageIns{0};
  std::atomic<int> pageOuts{0};
  std::atomic<int> lastThreadIndex{-100};
  std::atomic<void*> lastContext{nullptr};
  // Set when the test has unregistered it; the manager must not call it then.
  std::atomic<bool> unregistered{false};

 protected:
  // Brackets one paging call; the short yield widens the window in which an
  // overlapping call would be caught.
  void enter(const char* what, int threadIndex) {
    if (m_busy.exchange(true)) m_violations->overlaps.fetch_add(1);
    if (unregistered.load()) m_violations->callsAfterUnregister.fetch_add(1);
    lastThreadIndex.store(threadIndex);
    if (m_log) m_log->add(std::string(what) + " " + name);
    std::this_thread::yield();
  }
  void leave() { m_busy.store(false); }
  void checkNotHeld() {
    if (held.load() != 0) m_violations->pageOutsWhileHeld.fetch_add(1);
  }

  Violations* m_violations;
  PagingLog* m_log;

 private:
  std::atomic<bool> m_busy{false};
};

// Stands in for a tile loader's parameters: the context tiles are given.
struct LoaderParams {
  int tag = 0;
};

class Tile : public Resource {
 public:
  Tile(std::string name, int64_t bytes, const LoaderParams* expectedContext, Violations* v, PagingLog* log)
      : Resource(std::move(name), v, log),
        bytesIn(bytes),
        bytesOut(bytes),
        m_expectedContext(expectedContext) {}

  int isPageable() override { return 1; }
  int64_t pageIn(ZUtils::ResidencyManager* manager, int threadIndex, void* context) override {
    enter("in", threadIndex);
    lastContext.store(context);
    if (m_expectedContext && context != m_expectedContext) m_violations->wrongContext.fetch_add(1);
    resident.store(true);
    pageIns.fetch_add(1);
    leave();
    return bytesIn;
  }
  int64_t pageOut(ZUtils::ResidencyManager* manager, int threadIndex) override {
    enter("out", threadIndex);
    checkNotHeld();
    resident.store(false);
    pageOuts.fetch_add(1);
    leave();
    return bytesOut;
  }

  // Reads it as a texel fetch would, counting a read of a tile not resident.
  void read() {
    if (!resident.load()) m_violations->readsNotResident.fetch_add(1);
  }

  int64_t bytesIn;
  int64_t bytesOut;

 private:
  const LoaderParams* m_expectedContext;
};

// A level: its pageIn makes and registers `tileCount` tiles, its pageOut
// unregisters them and deletes them, or keeps them in `retired` so that a
// test can look at them afterwards.
class Level : public Resource {
 public:
  static constexpr int64_t kTableBytes = 64;

  Level(std::string name, int tileCount, int64_t tileBytes, Violations* v, PagingLog* log, bool keepRetired)
      : Resource(std::move(name), v, log),
        m_tileCount(tileCount),
        m_tileBytes(tileBytes),
        m_keepRetired(keepRetired) {}

  int isPageable() override { return 1; }
  int64_t pageIn(ZUtils::ResidencyManager* manager, int threadIndex, void* context) override {
    enter("in", threadIndex);
    lastContext.store(context);
    for (int i = 0; i < m_tileCount; ++i) {
      auto tile =
          std::make_unique<Tile>(name + "." + std::to_string(i), m_tileBytes, &params, m_violations, m_log);
      manager->registerResource(threadIndex, tile.get(), &params);
      tiles.push_back(std::move(tile));
    }
    resident.store(true);
    pageIns.fetch_add(1);
    leave();
    return kTableBytes;
  }
  int64_t pageOut(ZUtils::ResidencyManager* manager, int threadIndex) override {
    enter("out", threadIndex);
    checkNotHeld();
    for (auto& tile : tiles) {
      manager->unregisterResource(threadIndex, tile.get());
      tile->unregistered.store(true);
      if (m_keepRetired) retired.push_back(std::move(tile));
    }
    tiles.clear();
    resident.store(false);
    pageOuts.fetch_add(1);
    leave();
    return kTableBytes;
  }

  LoaderParams params;
  // Valid while the level is locked.
  std::vector<std::unique_ptr<Tile>> tiles;
  std::vector<std::unique_ptr<Tile>> retired;

 private:
  int m_tileCount;
  int64_t m_tileBytes;
  bool m_keepRetired;
};

// Aborts the test binary when the body has not finished in time: a
// deadlocked manager would otherwise hang the run.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : m_thread([this, limit, what] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "watchdog: %s did not finish in %lld s\n", what, (long long)limit.count());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

}  // namespace residencytest
