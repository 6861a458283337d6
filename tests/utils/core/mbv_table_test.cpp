/*
 * Checks a growable table that keeps its elements in equally sized blocks and moves ranges of them
 * through a stream. The tests configure a table, look at the block layout it chose, then read or
 * write through an in-memory stream that logs the byte count of its calls. That log shows how a
 * range is cut at block borders, and the same stream can deliver too little to test the error
 * path.
 */
#include "utils/core/mbv_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/error_text.h"
#include "utils/core/p_stream.h"

namespace {

// A stream that records the size of every call and moves bytes to or from memory; it delivers
// `shortBy` bytes too few on the last read.
class MbvCountingStream : public PStream {
 public:
  std::vector<int32_t> calls;
  std::vector<uint8_t> data;
  size_t position = 0;
  int32_t shortBy = 0;
  // Byte position from which a read counts as the last one. Left at 0, every read qualifies, so a
  // test that wants only the final piece cut short has to set it to the full size.
  int64_t expectTotal = 0;

  ErrorCode Open() override { return {}; }
  ErrorCode Close() override { return {}; }
  ErrorCode Flush() override { return {}; }
  ErrorCode Write(const void* p, int32_t size, int32_t* written) override {
    calls.push_back(size);
    // With no buffer the stream only counts, which lets a test push 256 MiB through it without a
    // second copy. Otherwise the buffer must already have its final size, as it is not grown here.
    if (!data.empty()) std::memcpy(data.data() + position, p, size_t(size));
    position += size_t(size);
    *written = size;
    return {};
  }
  ErrorCode WriteStr(const char*) override { return {}; }
  ErrorCode Read(void* p, int32_t size, int32_t* read) override {
    calls.push_back(size);
    int32_t n = size;
    if (int64_t(position) + size >= expectTotal) n = std::max(0, size - shortBy);
    std::memcpy(p, data.data() + position, size_t(n));
    position += size_t(n);
    *read = n;
    return {};
  }
  ErrorCode Seek(int64_t) override { return {}; }
  ErrorCode SeekOff(int64_t) override { return {}; }
  ErrorCode SeekEnd(int64_t) override { return {}; }
  int64_t GetSize() override { return int64_t(data.size()); }
  int64_t Tell() override { return int64_t(position); }
  int32_t IsEOF() override { return position >= data.size(); }
  int32_t IsOpen() override { return 1; }
};

TEST(MBVTable, ConfigureChoosesWholeRowBlocks) {
  struct Case {
    int32_t count, elementSize, rowLength;
    int32_t blockBytes, blocks;
  };
  // A block holds whole rows up to the limit: rows of 3000 * 12 = 36000 bytes fit 932 times into
  // 33554432, giving 33552000. One row larger than the limit still gets its own block, as with
  // 40000000 bytes, and 40 bytes of data end up in a block of 64.
  const Case cases[] = {
      {1000, 16, 100, 16000, 1}, {4096 * 4096, 16, 4096, 33554432, 8}, {3000 * 3000, 12, 3000, 33552000, 4},
      {10, 4, 10, 64, 1},        {2500000, 16, 2500000, 40000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.elementSize);
    ZUtils::MBVTable t;
    t.configure(c.count, c.elementSize, ZUtils::MBVTable::kMaxBlockBytes, c.rowLength);
    EXPECT_EQ(t.blockBytes, c.blockBytes);
    EXPECT_EQ(t.blocks.count, c.blocks);
    EXPECT_EQ(t.size, c.count);
    EXPECT_EQ(t.elementsPerBlock, c.blockBytes / c.elementSize);
    EXPECT_EQ(t.capacity, c.blocks * t.elementsPerBlock);
  }
}

TEST(MBVTable, ResizeGrowsByWholeBlocksAndNeverShrinks) {
  ZUtils::MBVTable t;
  t.configure(10, 4, ZUtils::MBVTable::kMaxBlockBytes, 10);
  EXPECT_EQ(t.capacity, 16);
  // A smaller size is ignored, so the element count stays at 10.
  t.resize(5);
  EXPECT_EQ(t.size, 10);
  // 16 elements fill the first 64-byte block exactly, so the size grows without a new block; the
  // 17th needs one.
  t.resize(16);
  EXPECT_EQ(t.blocks.count, 1);
  EXPECT_EQ(t.size, 16);
  t.resize(17);
  EXPECT_EQ(t.blocks.count, 2);
  EXPECT_EQ(t.size, 17);
  EXPECT_EQ(t.capacity, 32);
  // Element 16 starts the second block.
  EXPECT_EQ(t.element(16), t.blocks.items[1]);
  // Elements lie packed within a block: 15 * 4 bytes = 60.
  EXPECT_EQ(t.element(15), static_cast<uint8_t*>(t.blocks.items[0]) + 60);
}

TEST(MBVTable, WholeChannelMovesInOneStreamCallPerBlock) {
  ZUtils::MBVTable t;
  t.configure(4096 * 4096, 16, ZUtils::MBVTable::kMaxBlockBytes, 4096);
  MbvCountingStream s;
  int32_t done = -1;
  // An ErrorCode tests true when it holds an error, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(t.write(&s, 0, t.size, &done));
  EXPECT_EQ(done, 4096 * 4096);
  EXPECT_EQ(s.calls, std::vector<int32_t>(8, 33554432));
}

TEST(MBVTable, PiecesFollowTheBlocksAndRoundTrip) {
  // P = 16 elements per 64-byte block: first = 5 gives a first piece of 11 elements.
  ZUtils::MBVTable t;
  t.configure(10, 4, ZUtils::MBVTable::kMaxBlockBytes, 10);
  t.resize(60);
  for (int32_t i = 0; i < 60; ++i) *static_cast<int32_t*>(t.element(i)) = i * 7;
  MbvCountingStream out;
  out.data.resize(55 * 4);
  int32_t done = 0;
  // The 55 elements split into 11 to finish the first block, then 16, 16 and 12, which is 44, 64,
  // 64 and 48 bytes.
  EXPECT_FALSE(t.write(&out, 5, 55, &done));
  EXPECT_EQ(done, 55);
  EXPECT_EQ(out.calls, (std::vector<int32_t>{44, 64, 64, 48}));

  ZUtils::MBVTable back;
  back.configure(10, 4, ZUtils::MBVTable::kMaxBlockBytes, 10);
  back.resize(60);
  MbvCountingStream in;
  in.data = out.data;
  // One past the end, so no read is treated as the last one.
  in.expectTotal = int64_t(in.data.size()) + 1;
  EXPECT_FALSE(back.read(&in, 5, 55, &done));
  for (int32_t i = 5; i < 60; ++i) EXPECT_EQ(*static_cast<int32_t*>(back.element(i)), i * 7) << i;

  // A count smaller than the first piece moves only that count.
  MbvCountingStream small;
  small.data.resize(12);
  EXPECT_FALSE(t.write(&small, 5, 3, &done));
  EXPECT_EQ(small.calls, std::vector<int32_t>{12});
  EXPECT_EQ(done, 3);
}

TEST(MBVTable, ShortReadReportsAskedAndDeliveredBytes) {
  ZUtils::MBVTable t;
  t.configure(100, 16, 1024, 8);  // blocks of 8 rows of 8 elements: 64 elements, 1024 bytes
  ASSERT_EQ(t.elementsPerBlock, 64);
  MbvCountingStream in;
  in.data.resize(100 * 16);
  in.shortBy = 100;
  in.expectTotal = int64_t(in.data.size());
  int32_t done = 0;
  const ZUtils::ErrorCode e = t.read(&in, 0, 100, &done);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.code(), -1);
  EXPECT_EQ(testsupport::where(e), "ZUtils::MBVTable::read");
  // Last piece: 36 elements = 576 bytes asked, 476 delivered (29 whole elements).
  EXPECT_EQ(testsupport::message(e), "Expected 576 bytes, got only 476");
  // The count includes the full first block and only complete elements of the short one: 476 / 16
  // = 29.75, so the partial 30th is left out.
  EXPECT_EQ(done, 64 + 29);
}

}  // namespace
