/*
 * Checks that a fetch split among workers delivers the same bytes as one plain fetch over the
 * whole rectangle. The fixture fills a two-channel region and keeps the plain fetch as the
 * reference; each fixture test then hands getChannelPixelsMT a request object, which supplies the
 * row buffers and copies every row passed to its bufferReady. The request's flags decide whether
 * rows must come in order, on which thread, and with a second buffer. Further tests cover an error
 * raised by the writer, the sequence of colour correction calls, and the worker count, which needs
 * no region.
 */
#include "utils/imagefile/mt_get_channel_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/error_text.h"
#include "utils/core/a_color.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

using ZUtils::RenderRegionData;

// A writer's request that keeps every row it is handed, in the order and on the thread it got it.
class MtRecordingRequest : public ZUtils::GetChannelPixelsCb {
 public:
  int flags = 0;
  int failAtRow = -1;
  // Taken when the request is constructed, so the request must be built on the same thread that
  // starts the fetch.
  std::thread::id caller = std::this_thread::get_id();
  std::vector<int> rows;
  // Entry i belongs to rows[i], not to row i. The alpha list grows only when a second buffer is
  // passed.
  std::vector<std::vector<uint8_t>> data, alpha;
  bool allOnCaller = true;
  int allocatedCount = 0;
  bool freed = false;
  // Guards the recorded rows and allOnCaller, since bufferReady may run on several workers at
  // once.
  std::mutex lock;

  int getRequestFlags() override { return flags; }
  // Sets rowBytes, which getRowBytes and the copies in bufferReady rely on, and makes count
  // buffers of one row each, not one for every row of the image.
  ZUtils::ErrorCode allocateBuffers(int width, int count) override {
    allocatedCount = count;
    rowBytes = width * ZUtils::getPixelFormatSize(pixelFormat);
    buffers.assign(size_t(count), std::vector<uint8_t>(size_t(rowBytes)));
    seconds.assign(size_t(count), std::vector<uint8_t>(size_t(rowBytes)));
    return {};
  }
  void freeBuffers() override { freed = true; }
  void bufferReady(int x0, int x1, int y, void* buffer, void* second, int, int) override {
    std::lock_guard<std::mutex> guard(lock);
    if (std::this_thread::get_id() != caller) allOnCaller = false;
    rows.push_back(y);
    // The row is copied because there are fewer buffers than rows, so a buffer gets filled again
    // later.
    const auto* p = static_cast<const uint8_t*>(buffer);
    data.emplace_back(p, p + rowBytes);
    if (second) {
      const auto* q = static_cast<const uint8_t*>(second);
      alpha.emplace_back(q, q + rowBytes);
    }
    // The row was recorded above, so the failing row counts in rows too.
    if (y == failAtRow) {
      auto* err =
          static_cast<ZUtils::ZorvSetErrorCallback*>(newInterface(EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR));
      if (err) err->setError(ZUtils::ErrorCode("writer", 7, "disk full at row %d", y));
    }
  }
  int getRowBytes() override { return rowBytes; }
  void* getRowBuffer(int i) override { return buffers[size_t(i)].data(); }
  void* getSecondBuffer(int i) override { return seconds[size_t(i)].data(); }

 private:
  int rowBytes = 0;
  std::vector<std::vector<uint8_t>> buffers, seconds;
};

class MtFetch : public testing::Test {
 protected:
  static constexpr int kWidth = 1000, kHeight = 700;

  void SetUp() override {
    RegionRect rect;
    rect.x1 = kWidth;
    rect.y1 = kHeight;
    region.setRegion(rect);
    region.setNumChannels(2);
    region.setChannel(0, ZUtils::kChannelAColor, 126, "RGB color", 0);
    region.setChannel(1, ZUtils::kChannelColor, 125, "Alpha", 0);
    region.allocateAll();
    // 37 and 1001 share no factor, so v takes 1001 different values before repeating. Each row
    // starts 1000 pixels on, which shifts the pattern by one pixel, so no two of the 700 rows hold
    // the same values and a misplaced row shows up.
    for (int k = 0; k < kWidth * kHeight; ++k) {
      const float v = float((k * 37) % 1001) / 1000.0f;
      *static_cast<ZUtils::AColor*>(region.pixel(0, k)) =
          ZUtils::AColor(v, 1.0f - v, v * 0.5f, float(k % 7) / 6);
      *static_cast<ZUtils::Color*>(region.pixel(1, k)) = ZUtils::Color(v, v, v);
    }
    whole.resize(size_t(kWidth) * kHeight * 4);
    RegionRect all = rect;
    all.width = kWidth;
    all.height = kHeight;
    // Uses the channels and pixel format that prepare() sets, otherwise the bytes could not be
    // compared. A true result means failure.
    ASSERT_FALSE(region.getChannelPixels(0, 1, &all, 300, int64_t(whole.size()), whole.data(), 0, 0, nullptr,
                                         1, nullptr, 0, 1, nullptr));
  }

  void prepare(MtRecordingRequest& q, int flags, ZUtils::ThreadManager* pool) {
    q.flags = flags;
    q.channel = 0;
    q.alphaChannel = 1;
    q.rect.x1 = kWidth;
    q.rect.y1 = kHeight;
    q.rect.width = kWidth;
    q.rect.height = kHeight;
    q.pixelFormat = 300;
    q.conversionMode = 1;
    q.threadManager = pool;
  }

  // For requests that promise order: delivery i must be row i, or row 699 - i from the bottom, so
  // delivery 0 is then row 699.
  void expectRowsOfOneCall(const MtRecordingRequest& q, bool bottomUp) {
    ASSERT_EQ(q.rows.size(), size_t(kHeight));
    for (int i = 0; i < kHeight; ++i) {
      const int y = bottomUp ? kHeight - 1 - i : i;
      ASSERT_EQ(q.rows[size_t(i)], y);
      ASSERT_EQ(
          std::memcmp(q.data[size_t(i)].data(), whole.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4), 0)
          << "row " << y;
    }
    EXPECT_TRUE(q.allOnCaller);
    EXPECT_TRUE(q.freed);
  }

  RenderRegionData region;
  std::vector<uint8_t> whole;
};

TEST_F(MtFetch, OrderedRowsMatchOneCallOverTheRectangle) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  // At 1000 pixels a row, a worker gets at least 4 rows, so at most 700 / 4 = 175 workers, or
  // fewer if there are fewer threads.
  const int expectedWorkers = std::min(ZUtils::getNumThreads(), kHeight / 4);
  for (ZUtils::ThreadManager* p :
       {static_cast<ZUtils::ThreadManager*>(nullptr), static_cast<ZUtils::ThreadManager*>(pool.get())}) {
    for (int flags : {0x48, 0x48 | 0x20}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << (p ? " pool" : " one worker"));
      MtRecordingRequest q;
      prepare(q, flags, p);
      EXPECT_FALSE(region.getChannelPixelsMT(q));
      EXPECT_EQ(q.allocatedCount, p ? std::max(1, expectedWorkers) : 1);
      expectRowsOfOneCall(q, flags & 0x20);
    }
  }
}

TEST_F(MtFetch, RowsFromWorkersAndWhenReadyCoverEveryRowOnce) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  for (int flags : {0x2, 0x4, 0x2 | 0x8, 0x4 | 0x1}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    MtRecordingRequest q;
    prepare(q, flags, pool.get());
    EXPECT_FALSE(region.getChannelPixelsMT(q));
    // 700 entries that sort to 0..699 leave no room for a missing or repeated row.
    ASSERT_EQ(q.rows.size(), size_t(kHeight));
    std::vector<int> sorted = q.rows;
    std::sort(sorted.begin(), sorted.end());
    for (int y = 0; y < kHeight; ++y) {
      ASSERT_EQ(sorted[size_t(y)], y);
      const size_t i = size_t(std::find(q.rows.begin(), q.rows.end(), y) - q.rows.begin());
      ASSERT_EQ(std::memcmp(q.data[i].data(), whole.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4), 0);
    }
    if (flags & 0x4) {
      EXPECT_TRUE(q.allOnCaller);
    }
    // The alpha channel in a second buffer, fetched in the same format.
    if (flags & 0x1) {
      ASSERT_EQ(q.alpha.size(), size_t(kHeight));
      const size_t i = size_t(std::find(q.rows.begin(), q.rows.end(), 3) - q.rows.begin());
      // The first pixel of row 3 is k = 3000: 111000 % 1001 = 890, so v is 0.89 and the byte is
      // int(227.84) = 227. The min matters for v = 1, which would give 256.
      const float v = float((3 * kWidth * 37) % 1001) / 1000.0f;
      EXPECT_EQ(q.alpha[i][0], uint8_t(std::min(int(v * 256), 255)));
      EXPECT_EQ(q.alpha[i][3], 255);
    }
  }
}

TEST_F(MtFetch, WriterErrorEndsTheFetch) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  for (ZUtils::ThreadManager* p :
       {static_cast<ZUtils::ThreadManager*>(nullptr), static_cast<ZUtils::ThreadManager*>(pool.get())}) {
    for (int flags : {0x48, 0x44, 0x42}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << (p ? " pool" : " one worker"));
      MtRecordingRequest q;
      prepare(q, flags, p);
      q.failAtRow = 10;
      const ZUtils::ErrorCode e = region.getChannelPixelsMT(q);
      EXPECT_EQ(e.code(), 7);
      EXPECT_EQ(testsupport::message(e), "disk full at row 10");
      // Every worker stops before its next row. How many rows were written
      // before the failing one was reported depends on the scheduling, but
      // the fetch never runs to the end.
      EXPECT_LT(q.rows.size(), size_t(kHeight));
      // The error interface can be had only while the fetch runs; once it has returned, the
      // request yields null.
      EXPECT_EQ(q.newInterface(EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR), nullptr);
    }
  }
}

TEST(MtFetchWorkers, CountKeepsAboutFourThousandPixelsPerWorker) {
  struct Case {
    int threads, rows, width, workers;
  };
  // 300 rows of 100 pixels give 7 workers about 4286 pixels each. Three rows stay with one worker
  // even at 4096 pixels a row, and a zero width must not divide by zero.
  const Case cases[] = {{16, 300, 100, 7}, {16, 700, 1000, 16}, {4, 700, 1000, 4},
                        {8, 3, 4096, 1},   {8, 100, 0, 8},      {8, 1, 10, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(ZUtils::MTGetChannelPixels::workerCount(c.threads, c.rows, c.width), c.workers)
        << c.threads << " " << c.rows << " " << c.width;
}

// Records begin, apply and end.
class MtRecordingColCor : public ColCor {
 public:
  // Only apply takes the lock; begin and end rely on being called while no apply is running.
  std::mutex lock;
  std::vector<std::string> calls;
  void apply(ZUtils::Color*, ZUtils::Color*, int n, int, int, int mode) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("apply m" + std::to_string(mode));
  }
  void begin(int mode, int mt, int) override {
    calls.push_back("begin m" + std::to_string(mode) + " mt" + std::to_string(mt));
  }
  void end(int mode) override { calls.push_back("end m" + std::to_string(mode)); }
};

TEST_F(MtFetch, ColourCorrectionsSeeBeginApplyPerRunEnd) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  MtRecordingColCor cc;
  ColCor* list[] = {&cc};
  MtRecordingRequest q;
  prepare(q, 0x48, pool.get());
  q.colourCorrectionCount = 1;
  q.colourCorrections = list;
  q.conversionMode = 5;
  EXPECT_FALSE(region.getChannelPixelsMT(q));
  // One begin, 700 applies at indices 1 to 700, and one end make 702 calls.
  ASSERT_EQ(cc.calls.size(), size_t(kHeight) + 2);
  EXPECT_EQ(cc.calls.front(), q.allocatedCount > 1 ? "begin m3 mt1" : "begin m3 mt0");
  EXPECT_EQ(cc.calls[1], "apply m3");
  EXPECT_EQ(cc.calls[size_t(kHeight)], "apply m3");
  EXPECT_EQ(cc.calls.back(), "end m3");
}

}  // namespace
