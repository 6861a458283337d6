/*
 * Checks a chunked two-dimensional pixel array: how it splits rows into chunks, finds a pixel,
 * tracks the range of colours written, and answers when memory or the size rules out storage. The
 * tests set a size, allocate, and then read the layout fields and pixel pointers directly. Memory
 * is checked through the live byte count of one tag, read as a baseline and compared later, so the
 * tag guard has to be in place before the array allocates.
 */
#include "utils/image/array_2d.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/image/texture_pixel_formats.h"

namespace array_2d_test {

using namespace ZUtils;

constexpr uint64_t kA2Tag = 1;  // the tag of in-memory image work

// Clears injected failures however the test ends.
struct A2FailureReset {
  // Runs on scope exit, so an ASSERT that returns early from a test cannot leave later tests with
  // a failing allocator.
  ~A2FailureReset() { zorv::clearAllocationFailures(); }
};

// The lower bound starts far above ordinary colours and the upper bound far below them, so the
// first colour written replaces both.
const AColor kA2Empty(1e18f, 1e18f, 1e18f, 1e18f);
const AColor kA2EmptyMax(-1e18f, -1e18f, -1e18f, -1e18f);

template <class P>
void a2ExpectLayout(int width, int height, int rowShift, int chunkCount) {
  MemoryTagGuard tag(kA2Tag);
  const int64_t before = zorv::liveBytesForTag(kA2Tag);
  Array2D<P> a;
  a.setSize(width, height);
  ASSERT_EQ(a.allocate(), 1);
  EXPECT_EQ(a.rowShift, rowShift) << P::kName << " width " << width;
  EXPECT_EQ(a.chunkCount, chunkCount) << P::kName << " width " << width;
  // Chunks hold 2^rowShift whole rows; the last one the rest.
  const int rows = 1 << rowShift;
  for (int c = 0; c < chunkCount; ++c) EXPECT_EQ(a.getPixelPtr(0, c * rows), a.chunks[c]);
  const int64_t lastChunkPixels = int64_t(width) * height - int64_t(chunkCount - 1) * width * rows;
  // For 1000 x 1000 with shift 9 the last chunk has 1000000 - 512000 = 488000 pixels, so the last
  // pixel sits at index 487999 of chunk 1.
  EXPECT_EQ(a.getPixelPtr(width - 1, height - 1), a.chunks[chunkCount - 1] + (lastChunkPixels - 1));
  const int64_t bytes = int64_t(width) * height * int64_t(sizeof(P));
  EXPECT_EQ(a.getMemUsage(), bytes);
  const int64_t booked = zorv::liveBytesForTag(kA2Tag) - before;
  // The extra pointer per chunk is the chunk table, which getMemUsage leaves out; the + 1 in the
  // upper limit counts that table as a block.
  EXPECT_GE(booked, bytes + chunkCount * int64_t(sizeof(void*)));
  EXPECT_LT(booked, bytes + 8192 * (chunkCount + 1));  // heap rounding, up to a page per block
}

// The shift is the smallest that brings a full chunk to 1048576 bytes: 256 rows of 4000 bytes give
// only 1024000, so 512 rows and shift 9. A row of 300000 pixels is 1200000 bytes and fills a chunk
// alone, hence shift 0.
TEST(Array2D, ChunksHoldAtLeastOneMebibyteOfWholeRows) {
  a2ExpectLayout<RGB32Bmp>(1000, 1000, 9, 2);  // 512000 + 488000 pixels
  a2ExpectLayout<RGB32Bmp>(300000, 2, 0, 2);
  a2ExpectLayout<RGB24Bmp>(10, 10, 16, 1);  // one chunk shrunk to 100 pixels
  a2ExpectLayout<MonoU8Bmp>(1000, 3000, 11, 2);
  a2ExpectLayout<AColorBmp>(1000, 200, 7, 2);
  a2ExpectLayout<IColorT<double>>(1000, 100, 6, 2);
}

TEST(Array2D, PixelsAreAddressedByChunkShiftAndMask) {
  Array2D<MonoU8Bmp, 64> a;  // small chunks: 8 rows of 10 pixels
  a.setSize(10, 20);
  ASSERT_EQ(a.allocate(), 1);
  ASSERT_EQ(a.rowShift, 3);
  ASSERT_EQ(a.chunkCount, 3);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(a.getPixelPtr(x, y)->data.c[0], 0);  // zero-filled
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) a.getPixelPtr(x, y)->data.c[0] = uint8_t(x + 10 * y);
  // Read back only after all writes, so two pixels sharing an address would show. Pixel (3, 13) is
  // index 3 + 5 * 10 = 53 of chunk 1 and holds 133.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(a.chunks[y / 8][x + (y % 8) * 10].data.c[0], x + 10 * y);
}

TEST(Array2D, RangeFollowsTheColoursWritten) {
  Array2D<RGB32Bmp> a;
  a.setSize(4, 4);
  ASSERT_EQ(a.allocate(), 1);
  AColor lo, hi;
  a.getRange(lo, hi);
  EXPECT_EQ(lo, kA2Empty);
  EXPECT_EQ(hi, kA2EmptyMax);
  a.setPixel(0, 0, AColor(0.5f, 0.25f, 1, 1));
  a.getRange(lo, hi);
  EXPECT_EQ(lo, AColor(0.5f, 0.25f, 1, 1));
  EXPECT_EQ(hi, AColor(0.5f, 0.25f, 1, 1));

  a.setPixel(1, 0, 0x80FF0000u);
  const RGB32Bmp* p = a.getPixelPtr(1, 0);
  EXPECT_EQ(p->data.c[0], 0);
  EXPECT_EQ(p->data.c[1], 0);
  EXPECT_EQ(p->data.c[2], 255);
  EXPECT_EQ(p->data.c[3], 128);
  // Bounds move per channel, not per colour: lower green and blue fall to 0 and lower alpha to 128
  // / 255, while lower red stays at 0.5.
  a.getRange(lo, hi);
  EXPECT_EQ(lo, AColor(0.5f, 0, 0, 128 * 0.003921569f));
  EXPECT_EQ(hi, AColor(255 * 0.003921569f, 0.25f, 1, 1));

  // An empty size allocates nothing and keeps the range.
  MemoryTagGuard tag(kA2Tag);
  a.freeMem();
  const int64_t before = zorv::liveBytesForTag(kA2Tag);
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    a.setSize(w, h);
    EXPECT_EQ(a.allocate(), 1);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.getMemUsage(), 0);
    EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);
    AColor lo2, hi2;
    a.getRange(lo2, hi2);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
  }
}

// Out of memory answers 0 and leaves the array empty, whichever block fails:
// the chunk table, the first chunk or a later one.
TEST(Array2D, AllocationFailureLeavesTheArrayEmpty) {
  A2FailureReset reset;
  MemoryTagGuard tag(kA2Tag);
  const int64_t before = zorv::liveBytesForTag(kA2Tag);
  Array2D<RGB32Bmp> a;
  a.setSize(1000, 1300);  // a table and three chunks
  for (int failing = 1; failing <= 4; ++failing) {
    // Counted from this call: 1 refuses the table, 2 to 4 the chunks of 512, 512 and 276 rows.
    zorv::failAllocationsFrom(failing);
    int result = -1;
    EXPECT_NO_THROW(result = a.allocate());
    zorv::clearAllocationFailures();
    EXPECT_EQ(result, 0) << "failing allocation " << failing;
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.chunkCount, 0);
    EXPECT_EQ(a.getMemUsage(), 0);
    EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);
  }
  // The size survives the failures, so a plain retry succeeds.
  ASSERT_EQ(a.allocate(), 1);
  EXPECT_EQ(a.chunkCount, 3);
  a.freeMem();
  a.freeMem();  // harmless
  EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);
}

TEST(Array2D, SizesBeyondThe32BitPixelCountAnswerZero) {
  MemoryTagGuard tag(kA2Tag);
  const int64_t before = zorv::liveBytesForTag(kA2Tag);
  Array2D<MonoU8Bmp> a;
  // 50000 x 50000 is 2500000000 pixels and 65536 x 32768 is exactly 2^31, one more than a signed
  // 32-bit count can hold.
  for (auto [w, h] :
       {std::pair{50000, 50000}, std::pair{65536, 32768}, std::pair{-1, 10}, std::pair{10, -1}}) {
    a.setSize(w, h);
    const int64_t calls = zorv::allocCounters().allocations;
    EXPECT_EQ(a.allocate(), 0) << w << " x " << h;
    EXPECT_EQ(zorv::allocCounters().allocations, calls) << "refused before asking the heap";
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);
  }
  // 2^31 - 32768 pixels pass the count check: the table is allocated and the
  // first chunk (failed here) is asked for.
  A2FailureReset reset;
  a.setSize(65535, 32768);
  zorv::failAllocationsFrom(2);
  const int64_t calls = zorv::allocCounters().allocations;
  EXPECT_EQ(a.allocate(), 0);
  // The table alone raises the counter, the refused chunk request does not; the table must be
  // released again for the live bytes to match.
  EXPECT_EQ(zorv::allocCounters().allocations, calls + 1);
  EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);
}

TEST(Array2D, ManagedResourcePartIsNominal) {
  MemoryTagGuard tag(kA2Tag);
  const int64_t before = zorv::liveBytesForTag(kA2Tag);
  auto* a = new Array2D<HalfBmp>;
  a->setSize(100, 100);
  ASSERT_EQ(a->allocate(), 1);
  Resource* r = a;
  EXPECT_EQ(r->isPageable(), 0);
  EXPECT_EQ(r->pageIn(nullptr, 0, nullptr), 0);
  EXPECT_EQ(r->pageOut(nullptr, 0), 0);
  EXPECT_EQ(r->auxiliaryQuery(), 0);
  EXPECT_EQ(r->getOwner(), nullptr);
  // Serves as a distinct address to store and compare; the test does not read through it.
  auto* record = reinterpret_cast<ResidencyRecord*>(a);
  r->setOwner(record);
  EXPECT_EQ(r->getOwner(), record);
  EXPECT_EQ(r->flags & 1, 1);
  r->setOwner(nullptr);
  EXPECT_EQ(r->flags & 1, 0);
  delete r;  // through the resource part: the whole array and its pixels
  EXPECT_EQ(zorv::liveBytesForTag(kA2Tag), before);

  Resource plain;
  plain.setOwner(record);
  EXPECT_EQ(plain.getOwner(), nullptr);
  EXPECT_EQ(plain.flags, 1);
}

}  // namespace array_2d_test
