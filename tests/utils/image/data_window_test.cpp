/*
 * Checks the search for the smallest rectangle that encloses the non-zero pixels of one channel. A
 * fake region stands in for the image: it holds the pixels in memory, checks the arguments of each
 * read, counts the reads and can refuse one row. The tests set pixels, run the search and compare
 * the rectangle, whose right and bottom edges are exclusive. The read count shows how far the
 * search went.
 */
#include "utils/image/data_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utils/image/pixel_buffer_interface.h"

namespace {

// A region with one float channel of id 125 (or none) held in memory.
class FakeRegion : public ZUtils::PixelBufferInterface {
 public:
  PluginBase* getOwner() override { return nullptr; }
  int getWidth() override { return width_; }
  int getHeight() override { return int(pixels_.size()) / width_; }
  ZUtils::ErrorCode getChannelPixelsMT(ZUtils::GetChannelPixelsCb&) override { return {}; }
  // Five channels make index 4, the one findChannelById answers for id 125, a valid index.
  int getNumChannels() override { return hasChannel_ ? 5 : 0; }
  int getChannelInfo(int, ZUtils::ChannelInfo*) override { return 0; }
  int getChannelFlags(int) override { return 0; }
  int findChannelByName(const char*) override { return -1; }

  FakeRegion(int width, int height, bool hasChannel)
      : width_(width), hasChannel_(hasChannel), pixels_(size_t(width) * size_t(height), 0.0f) {}

  void set(int x, int y, float v) { pixels_[size_t(y) * size_t(width_) + size_t(x)] = v; }
  void failRow(int y) { failRow_ = y; }

  // Accepts only a read of one full-width row of floats, without an alpha channel; a search that
  // read several rows at once would fail here.
  int getChannelPixelsSimple(int channel, int alphaChannel, const RegionRect* rect, PixelFormat format,
                             int bufferBytes, void* buffer, int blueFirst, int, ColCor**, int mode) override {
    EXPECT_EQ(channel, 4);
    EXPECT_EQ(alphaChannel, -1);
    EXPECT_EQ(format, 104);
    EXPECT_EQ(blueFirst, 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(rect->x0, 0);
    EXPECT_EQ(rect->x1, width_);
    EXPECT_EQ(rect->y1, rect->y0 + 1);
    EXPECT_EQ(rect->width, width_);
    EXPECT_EQ(rect->height, 1);
    EXPECT_EQ(bufferBytes, int(sizeof(float)) * width_);
    // Counted before the failure check, so a refused read is included.
    ++reads;
    if (rect->y0 == failRow_) return 0;
    std::memcpy(buffer, &pixels_[size_t(rect->y0) * size_t(width_)], sizeof(float) * size_t(width_));
    return 1;
  }
  int findChannelById(int id) override { return hasChannel_ && id == 125 ? 4 : -1; }

  int reads = 0;

 private:
  int width_;
  bool hasChannel_;
  // No row has number -1, so reads succeed until failRow is called.
  int failRow_ = -1;
  std::vector<float> pixels_;
};

void expectRect(const RegionRect& r, int x0, int y0, int x1, int y1, int w, int h) {
  EXPECT_EQ(r.x0, x0);
  EXPECT_EQ(r.y0, y0);
  EXPECT_EQ(r.x1, x1);
  EXPECT_EQ(r.y1, y1);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(r.reserved, 0);
}

TEST(ComputeDataWindow, EmptyChannelGivesZeroRectangle) {
  FakeRegion region(8, 6, true);
  expectRect(ZUtils::computeDataWindow(&region, 8, 6), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(region.reads, 6);
}

TEST(ComputeDataWindow, BoundsOfNonZeroPixels) {
  FakeRegion one(8, 7, true);
  one.set(3, 5, 0.5f);
  expectRect(ZUtils::computeDataWindow(&one, 8, 7), 3, 5, 4, 6, 1, 1);

  FakeRegion spread(10, 10, true);
  spread.set(2, 1, -1.0f);
  spread.set(7, 8, 1e-6f);
  spread.set(9, 9, 1e-13f);  // below the threshold
  spread.set(0, 9, -1e-13f);
  // The kept pixels are (2, 1) and (7, 8), so the exclusive edges are 8 and 9 and the size is 6 x
  // 8. The sign does not matter: -1 counts, -1e-13 does not.
  expectRect(ZUtils::computeDataWindow(&spread, 10, 10), 2, 1, 8, 9, 6, 8);

  FakeRegion corners(4, 3, true);
  corners.set(0, 0, 1.0f);
  corners.set(3, 2, 1.0f);
  expectRect(ZUtils::computeDataWindow(&corners, 4, 3), 0, 0, 4, 3, 4, 3);
}

TEST(ComputeDataWindow, WholeRegionWithoutChannelOrOnReadFailure) {
  FakeRegion noChannel(8, 6, false);
  expectRect(ZUtils::computeDataWindow(&noChannel, 8, 6), 0, 0, 8, 6, 8, 6);
  EXPECT_EQ(noChannel.reads, 0);

  FakeRegion failing(8, 6, true);
  failing.set(1, 1, 1.0f);
  failing.failRow(3);
  expectRect(ZUtils::computeDataWindow(&failing, 8, 6), 0, 0, 8, 6, 8, 6);
  // Rows 0 to 2 succeed and row 3 fails, which ends the search; the pixel already found at (1, 1)
  // is dropped in favour of the whole region.
  EXPECT_EQ(failing.reads, 4);
}

}  // namespace
