/*
 * Stresses one bitmap manager with eight threads that take, load, read, release, unload and
 * revalidate the same few entries. Each thread keeps a list of handles, one reference per element,
 * and gives them all back before it ends. Workers only count wrong results; the main thread judges
 * the counts after joining them, then checks that references, entries and allocations are back
 * where they started. A watchdog turns a deadlock into a failed process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/image_oracles.h"
#include "support/recording_log.h"
#include "utils/core/critical_section.h"
#include "utils/imagefile/def_multi_buffer.h"
#include "utils/imagefile/default_bmp_manager.h"

namespace {

using ZUtils::BmpHandle;

// Supplies the uv of one lookup; each worker builds its own, so it needs no lock.
class ConcurrencyContext : public ZUtils::BmpEvalContext {
 public:
  ConcurrencyContext(float u, float v) : uv{u, v} {}
  void getUV(float out[2]) override {
    out[0] = uv[0];
    out[1] = uv[1];
  }
  float uv[2];
};

// Ends the process when the test has not finished in time, so a deadlock fails instead of hanging.
class ConcurrencyWatchdog {
 public:
  explicit ConcurrencyWatchdog(int seconds)
      : m_thread([this, seconds] {
          std::unique_lock<std::mutex> lock(m_mutex);
          // The predicate is tested before sleeping, so a test that ends before this thread gets
          // here is not missed.
          if (!m_ended.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
            std::fprintf(stderr, "bitmap manager concurrency test did not finish within %d s\n", seconds);
            // Leaves without running destructors, since joining stuck workers would hang again.
            std::_Exit(3);
          }
        }) {}
  ~ConcurrencyWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_one();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  // Must stay the last member: the thread starts during construction and uses the three above.
  std::thread m_thread;
};

TEST(BmpManagerConcurrency, EightThreadsShareLoadReleaseAndRevalidate) {
  ConcurrencyWatchdog watchdog(60);
  testsupport::ScratchDir dir;
  const std::string convert = std::string(testsupport::kConvert) + " ";
  // Three files with one stored hash, two plain files, and a set of three UDIM tiles.
  const std::string plainExr = dir.file("plain.exr");
  ASSERT_TRUE(testsupport::runOk(convert + "-size 8x8 xc:'#336699' " + plainExr));
  std::vector<std::string> files;
  for (const char* name : {"h1.exr", "h2.exr", "h3.exr"}) {
    files.push_back(dir.file(name));
    ASSERT_TRUE(testsupport::runOk("exrstdattr -string oiio:SHA-1 ffffeeeeddddccccbbbbaaaa9999888877776666 " +
                                   plainExr + " " + files.back()));
  }
  for (const char* name : {"a.png", "b.png"}) {
    files.push_back(dir.file(name));
    ASSERT_TRUE(testsupport::runOk(convert + "-size 8x8 xc:'#a05010' -define png:color-type=2 " + files.back()));
  }
  for (const char* tile : {"1001", "1002", "1011"})
    ASSERT_TRUE(testsupport::runOk(convert + "-size 4x4 xc:'#10f010' -define png:color-type=2 " +
                                   dir.file(std::string("udim.") + tile + ".png")));
  const std::string udim = dir.file("udim.<UDIM>.png");

  // Taken before the manager exists and compared after its deletion, so a block it fails to free
  // shows up.
  const zorv::AllocCounters start = zorv::allocCounters();
  testsupport::RecordingLog log;
  auto* manager = new ZUtils::DefaultBmpManager(nullptr, 0, nullptr);
  auto* locks = static_cast<ZUtils::BmpManagerLockBufferAccess*>(
      manager->queryInterface(EXT_BMPMAN_LOCK_BUFFER_ACCESS));

  // The requests: every file with two filter modes (two keys, one content), and the UDIM set.
  std::vector<ZUtils::BmpRequest> requests;
  for (const std::string& f : files)
    for (int mode : {0, 1}) {
      ZUtils::BmpRequest r;
      // Borrows the string, so files must not change or go away while the requests are in use.
      r.fileName = f.c_str();
      r.filterMode = mode;
      requests.push_back(r);
    }
  ZUtils::BmpRequest multiRequest;
  multiRequest.fileName = udim.c_str();
  requests.push_back(multiRequest);

  // One handle the test keeps throughout, to see its count come back.
  BmpHandle* kept = manager->getBitmap(&requests[0]);
  // A count of operations rather than a span of time, so a slow machine does
  // the same work, only later.
  constexpr int kOperationsPerWorker = 4000;
  std::atomic<int64_t> lookups{0}, wrongTile{0}, wrongWidth{0}, noBuffer{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      // Fixed seeds give each worker the same number sequence in every run; the interleaving still
      // varies.
      std::mt19937 random(uint32_t(1234 + t));
      std::vector<BmpHandle*> held;
      for (int i = 0; i < kOperationsPerWorker; ++i) {
        const int op = int(random() % 100);
        // Out of 100 draws about 30 take, 45 load and read, 17 release, 6 unload and 2 revalidate.
        // An empty list also takes, which keeps the modulo by held.size() below from dividing by
        // zero.
        if (op < 30 || held.empty()) {
          held.push_back(manager->getBitmap(&requests[random() % requests.size()]));
        } else if (op < 75) {
          BmpHandle* h = held[random() % held.size()];
          ZUtils::CriticalSection* lock = locks->getBufferLock(h);
          // Held from the load to the last read, so other workers taking this lock cannot come in
          // between.
          lock->enter();
          ZUtils::ErrorCode e;
          manager->loadBitmap(e, h, nullptr, nullptr, nullptr, &log);
          if (manager->getTagFlags(h)) {
            // u is 0.25, 0.75 or 1.25 and v is 0.5 or 1.5. A UDIM number is 1001 + floor(u) + 10 *
            // floor(v), so (1.25, 1.5) asks for tile 1012, which was not made; getting no tile is
            // therefore not counted.
            const float u = float(random() % 3) * 0.5f + 0.25f, v = float(random() % 2) + 0.5f;
            ConcurrencyContext context(u, v);
            float uv[2] = {u, v};
            if (ZUtils::BmpFloatBuf* tile = manager->getBufferFor(h, uv, &context))
              if (const ZUtils::AColor c = tile->getPixel(0, 0);
                  std::fabs(c.color.g - 240 / 255.0f) > 1e-5f || std::fabs(c.color.r - 16 / 255.0f) > 1e-5f)
                ++wrongTile;
          } else if (ZUtils::BmpFloatBuf* b = manager->getBufferFor(h, nullptr, nullptr)) {
            // Plain files are 8 wide and tiles 4, so another width means the wrong buffer.
            if (b->getWidth() != 8) ++wrongWidth;
          } else if (!e.code()) {
            ++noBuffer;  // loaded without error, yet no buffer
          }
          lock->leave();
          ++lookups;
        } else if (op < 92) {
          const size_t i = random() % held.size();
          // One reference and one list element go together; the same handle may still be in the
          // list for another reference.
          manager->releaseBitmap(held[i]);
          held.erase(held.begin() + long(i));
        } else if (op < 98) {
          manager->unloadIfUnused(held[random() % held.size()]);
        } else {
          manager->revalidateAll();
        }
      }
      for (BmpHandle* h : held) manager->releaseBitmap(h);
    });
  }
  for (std::thread& w : workers) w.join();

  EXPECT_GT(lookups.load(), 1000);
  EXPECT_EQ(wrongTile.load(), 0);
  EXPECT_EQ(wrongWidth.load(), 0);
  EXPECT_EQ(noBuffer.load(), 0);
  EXPECT_EQ(manager->refCountOf(kept), 1);
  // Every other entry is back to no references (shared sources hold theirs only while loaded).
  manager->unloadAll(0);
  // Asking again adds one reference, so 1 means nobody else holds the entry, and the kept handle
  // shows 2.
  for (const ZUtils::BmpRequest& r : requests) {
    BmpHandle* h = manager->getBitmap(&r);
    EXPECT_EQ(manager->refCountOf(h), h == kept ? 2 : 1) << r.fileName << " " << r.filterMode;
    manager->releaseBitmap(h);
  }
  manager->releaseBitmap(kept);
  manager->unloadAll(1);
  EXPECT_EQ(manager->entryCount(), 0);
  delete manager;
  const zorv::AllocCounters end = zorv::allocCounters();
  EXPECT_EQ(end.liveBlocks, start.liveBlocks);
  EXPECT_EQ(end.liveBytes, start.liveBytes);
}

}  // namespace
