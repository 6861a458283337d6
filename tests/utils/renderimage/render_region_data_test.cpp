/*
 * Exercises a render region from its layout to its pixels: the rectangle and channels are set
 * first, storage is allocated next, and only then are pixels reached through pixel(). Other tests
 * send a region through getBuffer and setFromBuffer, including short, damaged and mismatched
 * input. The rest cover channel lookup, the host name overlay, fragment comparison and the
 * clearing done before a pass.
 */
#include "utils/renderimage/render_region_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/core/mbv_table.h"
#include "utils/core/system_info.h"
#include "utils/core/text_mask.h"

namespace {

using ZUtils::RenderRegionData;

// The far corner is exclusive: corners (3, 4) and (8, 7) give a region 5 wide and 3 high.
void rrdSetRect(RenderRegionData& r, int x0, int y0, int x1, int y1) {
  RegionRect rect;
  rect.x0 = x0;
  rect.y0 = y0;
  rect.x1 = x1;
  rect.y1 = y1;
  r.setRegion(rect);
}

// A region with one channel of every type, filled with distinct bytes.
void rrdFillAllTypes(RenderRegionData& r, int w, int h) {
  // The origin is away from zero so that a lost or swapped x0 and y0 would show after a round
  // trip.
  rrdSetRect(r, 3, 4, 3 + w, 4 + h);
  r.setNumChannels(6);
  // Type t goes into slot t - 1; the tests rely on this when they take the pixel size of slot c as
  // channelTypeSize(c + 1).
  for (int t = 1; t <= 6; ++t) r.setChannel(t - 1, t, 200 + t, "ch", 0);
  r.allocateAll();
  for (int c = 0; c < 6; ++c) {
    const int size = ZUtils::channelTypeSize(c + 1);
    for (int k = 0; k < w * h; ++k) {
      auto* p = static_cast<uint8_t*>(r.pixel(c, k));
      for (int b = 0; b < size; ++b) p[b] = uint8_t(c * 31 + k * 7 + b);
    }
  }
}

std::vector<uint8_t> rrdSerialise(RenderRegionData& r) {
  // A null buffer asks for the required size; the second call writes and returns 1. Bytes that
  // getBuffer leaves alone keep the 0xAB fill, so two serialised regions can be compared whole,
  // spare tail included.
  const int size = r.getBuffer(nullptr, 0);
  std::vector<uint8_t> out(size_t(size), 0xAB);
  EXPECT_EQ(r.getBuffer(out.data(), size), 1);
  return out;
}

TEST(RenderRegionData, LargeChannelsGetBlocksOfWholeRows) {
  struct Case {
    int height, blocks, lastRows;
  };
  // A float row takes 8192 * 4 = 32768 bytes, so a block of 1 << 25 bytes holds 1024 rows. With
  // 8192 rows, eight blocks are full; with 8191, the eighth holds 8191 - 7 * 1024 = 1023.
  for (const Case& c : {Case{8192, 8, 1024}, Case{8191, 8, 1023}}) {
    RenderRegionData r;
    rrdSetRect(r, 0, 0, 8192, c.height);
    r.setNumChannels(1);
    r.setChannel(0, ZUtils::kChannelFloat, 117, "Z", 0);
    r.allocateChannel(0, 0);
    const ZUtils::MBVTable& t = *r.channels[0].storage;
    EXPECT_EQ(t.blockBytes, 1 << 25);
    EXPECT_EQ(t.elementsPerBlock, 1024 * 8192);
    EXPECT_EQ(t.blocks.count, c.blocks);
    EXPECT_EQ(8192 * c.height - (c.blocks - 1) * t.elementsPerBlock, c.lastRows * 8192);
  }
}

TEST(RenderRegionData, BufferRoundTripsEveryChannelType) {
  RenderRegionData a;
  rrdFillAllTypes(a, 5, 3);
  const std::vector<uint8_t> bytes = rrdSerialise(a);
  // 15 pixels x 56 bytes of all six types, six type words, the header and its 4 spare bytes.
  EXPECT_EQ(bytes.size(), size_t(15 * 56 + 6 * 4 + 60));

  RenderRegionData b;
  b.setNumChannels(6);
  // Ids and names differ from the writer's on purpose: the load has to succeed on matching channel
  // types alone.
  for (int t = 1; t <= 6; ++t) b.setChannel(t - 1, t, 300, "other", 0);
  // b has neither a rectangle nor storage yet; both must come from loading the buffer.
  ASSERT_TRUE(b.setFromBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(b.x0, 3);
  EXPECT_EQ(b.y0, 4);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.height, 3);
  for (int c = 0; c < 6; ++c)
    for (int k = 0; k < 15; ++k)
      EXPECT_EQ(std::memcmp(a.pixel(c, k), b.pixel(c, k), size_t(ZUtils::channelTypeSize(c + 1))), 0)
          << c << " " << k;
  std::vector<uint8_t> again = rrdSerialise(b);
  EXPECT_EQ(again, bytes);
}

TEST(RenderRegionData, BufferSizeOfAnEmptyRegion) {
  RenderRegionData r;
  EXPECT_EQ(r.getBuffer(nullptr, 0), 60);
  std::vector<uint8_t> out(60, 0xEE);
  // One byte too few is refused with 0, and the untouched first byte shows that nothing was
  // written.
  EXPECT_EQ(r.getBuffer(out.data(), 59), 0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(r.getBuffer(out.data(), 60), 1);
  EXPECT_EQ(out[0], 0x02);
  EXPECT_EQ(out[3], 0x0F);
  EXPECT_EQ(out[56], 0xEE);  // 56 bytes written
  // The host name takes 32 bytes from offset 4, which puts the rectangle at offset 36, where the
  // truncation test overwrites it.
  EXPECT_EQ(std::memcmp(out.data() + 4, r.hostName, 32), 0);
}

TEST(RenderRegionData, RequiredSizeBeyondIntIsRefused) {
  // 40000 x 40000 colour-with-alpha pixels need 25.6 GB: no int size, no write.
  RenderRegionData r;
  rrdSetRect(r, 0, 0, 40000, 40000);
  r.setNumChannels(1);
  r.setChannel(0, ZUtils::kChannelAColor, 126, "RGB color", 0);
  // No storage is allocated, so only the size calculation is tested: 1.6 billion pixels of 16
  // bytes exceed the int limit of 2147483647, and the result is 0 instead of a wrapped number.
  EXPECT_EQ(r.getBuffer(nullptr, 0), 0);
  std::vector<uint8_t> out(1024, 0xEE);
  EXPECT_EQ(r.getBuffer(out.data(), int(out.size())), 0);
  EXPECT_EQ(out[0], 0xEE);
}

TEST(RenderRegionData, ChannelTypeMismatchStopsTheWalk) {
  RenderRegionData a;
  rrdSetRect(a, 0, 0, 4, 2);
  a.setNumChannels(2);
  a.setChannel(0, ZUtils::kChannelFloat, 1, "a", 0);
  a.setChannel(1, ZUtils::kChannelInt, 2, "b", 0);
  a.allocateAll();
  for (int k = 0; k < 8; ++k) {
    *static_cast<float*>(a.pixel(0, k)) = float(k) + 0.5f;
    *static_cast<int32_t*>(a.pixel(1, k)) = 100 + k;
  }
  const std::vector<uint8_t> bytes = rrdSerialise(a);

  RenderRegionData b;
  b.setNumChannels(2);
  b.setChannel(0, ZUtils::kChannelFloat, 1, "a", 0);
  b.setChannel(1, ZUtils::kChannelVector2, 2, "b", 0);
  // A type mismatch is not an error to the caller: the call returns true, the float channel before
  // the mismatch is filled, and the mismatched one has storage that reads as zeros.
  EXPECT_TRUE(b.setFromBuffer(bytes.data(), bytes.size()));
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(*static_cast<float*>(b.pixel(0, k)), float(k) + 0.5f);
    const float* v = static_cast<float*>(b.pixel(1, k));
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
  }
}

TEST(RenderRegionData, EveryTruncationIsRefusedUntouched) {
  RenderRegionData a;
  rrdFillAllTypes(a, 3, 2);
  const std::vector<uint8_t> bytes = rrdSerialise(a);
  RenderRegionData b;
  b.setNumChannels(6);
  for (int t = 1; t <= 6; ++t) b.setChannel(t - 1, t, 0, "", 0);
  // The required size has 4 bytes to spare beyond what is written.
  const size_t written = bytes.size() - 4;
  // Stops just short of the written length; that exact length is accepted below, so the spare
  // bytes are not needed for loading.
  for (size_t n = 0; n < written; ++n) {
    // Exactly n bytes of its own, so that a read past them is an address error.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(n));
    EXPECT_FALSE(b.setFromBuffer(cut.data(), cut.size())) << n;
    // A refused buffer must leave b without a size or storage, which also lets the same object
    // serve every length.
    EXPECT_EQ(b.width, 0) << n;
    EXPECT_EQ(b.channels[0].storage, nullptr) << n;
  }
  EXPECT_TRUE(b.setFromBuffer(bytes.data(), written));
  EXPECT_FALSE(b.setFromBuffer(nullptr, 100));
  // A rectangle whose sides do not fit an int is refused, even with no pixels in it.
  std::vector<uint8_t> huge = bytes;
  // Both x corners are equal, so the width is 0, while the height would be 4000000000, more than
  // an int holds.
  const int32_t corners[4] = {-2000000000, -2000000000, -2000000000, 2000000000};
  std::memcpy(huge.data() + 36, corners, sizeof corners);
  EXPECT_FALSE(a.setFromBuffer(huge.data(), huge.size()));
  // a already held a 3 x 2 region, so this shows that a refused load keeps the previous one.
  EXPECT_EQ(a.height, 2);
  std::vector<uint8_t> wrongMagic = bytes;
  wrongMagic[0] ^= 1;
  EXPECT_FALSE(a.setFromBuffer(wrongMagic.data(), wrongMagic.size()));
}

TEST(RenderRegionData, AllocateAllKeepsExistingPixels) {
  RenderRegionData r;
  rrdSetRect(r, 0, 0, 8, 8);
  r.setNumChannels(1);
  r.setChannel(0, ZUtils::kChannelColor, 126, "RGB color", 0);
  r.allocateAll();
  ZUtils::MBVTable* storage = r.channels[0].storage;
  // Marks the second component of pixel 9, a value that reveals whether the storage was kept or
  // replaced.
  static_cast<float*>(r.pixel(0, 9))[1] = 0.75f;
  r.allocateAll();
  rrdSetRect(r, 0, 0, 4, 4);  // smaller: the larger storage stays
  r.allocateAll();
  EXPECT_EQ(r.channels[0].storage, storage);
  EXPECT_EQ(static_cast<float*>(r.pixel(0, 9))[1], 0.75f);
  // This is the capacity, not the current area: 4 x 4 needs 16 pixels, and the 64 from before are
  // kept.
  EXPECT_EQ(r.allocatedPixels, 64);
  rrdSetRect(r, 0, 0, 9, 8);  // larger: new, cleared storage
  r.allocateAll();
  // 9 x 8 = 72 exceeds the capacity of 64, so the channel gets new storage and the marked value is
  // gone.
  EXPECT_EQ(r.allocatedPixels, 72);
  EXPECT_EQ(static_cast<float*>(r.pixel(0, 9))[1], 0.0f);
}

TEST(RenderRegionData, ChannelLookupsFindTheLastMatch) {
  RenderRegionData r;
  r.setNumChannels(4);
  r.setChannel(0, ZUtils::kChannelFloat, 125, "Alpha", 0);
  r.setChannel(1, ZUtils::kChannelColor, 126, "RGB color", 0x10);
  // Repeats the id and name of channel 0, so each lookup has two candidates and must return the
  // higher index.
  r.setChannel(2, ZUtils::kChannelFloat, 125, "Alpha", 0);
  r.setChannel(3, ZUtils::kChannelNone, 7, nullptr, 0x55);
  EXPECT_EQ(r.findChannelById(125), 2);
  EXPECT_EQ(r.findChannelById(126), 1);
  EXPECT_EQ(r.findChannelById(999), -1);
  EXPECT_EQ(r.findChannelByName("Alpha"), 2);
  EXPECT_EQ(r.findChannelByName("alpha"), -1);
  EXPECT_EQ(r.findChannelByName(nullptr), -1);
  EXPECT_EQ(r.getChannelFlags(1), 0x10);
  // The channel was given flags 0x55, but a channel without a type reports 0, as does an index
  // past the end.
  EXPECT_EQ(r.getChannelFlags(3), 0);  // unset type
  EXPECT_EQ(r.getChannelFlags(4), 0);
  ZUtils::ChannelInfo info;
  EXPECT_EQ(r.getChannelInfo(3, &info), 1);
  // A null name is reported as an empty string, not as a null pointer.
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.id, 7);
  EXPECT_EQ(r.getChannelInfo(-1, &info), 0);
  // The region serves as its own pixel buffer interface. The cast matters because a base class
  // part may lie at another address than the object.
  EXPECT_EQ(r.newInterface(EXT_PIXEL_BUFFER_INTERFACE), static_cast<ZUtils::PixelBufferInterface*>(&r));
  EXPECT_EQ(r.reservedQuery(), -1);
}

TEST(RenderRegionData, SampleColorOfTheEmptyText) {
  const ZUtils::Color c = ZUtils::regionSampleColor("");
  const float t = float(0xFC17) * 9.155274e-5f;
  ASSERT_EQ(int(std::floor(t)), 5);
  // t is about 5.908, so f is about 0.908. In sector 5 of the hue circle at full saturation, red
  // has the full value, green is zero and blue is (1 - f) * 0.18, about 0.016.
  const float f = t - std::floor(t);
  EXPECT_FLOAT_EQ(c.r, 0.18f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_FLOAT_EQ(c.b, (1.0f - f) * 0.18f);
  // Other texts land elsewhere on the hue circle, always at value 0.18.
  const ZUtils::Color d = ZUtils::regionSampleColor("render-node-7");
  // The value of an HSV colour is its largest component, so this holds whatever hue the text
  // gives.
  EXPECT_FLOAT_EQ(std::max({d.r, d.g, d.b}), 0.18f);
}

TEST(RenderRegionData, HostNameOverlayIsTheTextMaskRightAligned) {
  char name[32];
  uint32_t size = sizeof name;
  if (ZUtils::getComputerName(name, &size) != 0) GTEST_SKIP() << "no computer name";
  RenderRegionData a;
  rrdSetRect(a, 0, 0, 160, 14);
  a.setNumChannels(2);
  a.setChannel(0, ZUtils::kChannelFloat, 1, "a", 0);
  a.setChannel(1, ZUtils::kChannelColor, ZUtils::kChannelIdHostName, "host", 0);
  a.allocateAll();
  const std::vector<uint8_t> bytes = rrdSerialise(a);
  RenderRegionData b;
  b.setNumChannels(2);
  b.setChannel(0, ZUtils::kChannelFloat, 1, "a", 0);
  b.setChannel(1, ZUtils::kChannelColor, ZUtils::kChannelIdHostName, "host", 0);
  // The test draws nothing into a's host name channel; the overlay is looked for in b after the
  // load.
  ASSERT_TRUE(b.setFromBuffer(bytes.data(), bytes.size()));

  int mw = 0, mh = 0;
  const auto mask = ZUtils::renderTextMask(name, &mw, &mh, 16777215);
  // The mask has to fit the row with a column to spare, otherwise its left part would be cut off
  // and the comparison below would not cover it.
  ASSERT_LT(mw + 1, 160);
  const ZUtils::Color c = ZUtils::regionSampleColor(name);
  int ink = 0;
  for (int i = 0; i < 14; ++i) {
    for (int j = 0; j < 160; ++j) {
      const int d = mw + j - 160 + 1, row = i - 2;
      const bool on = row >= 0 && row < mh && d >= 0 && d < mw && mask[size_t(row) * mw + d];
      ink += on;
      const float* p = static_cast<float*>(b.pixel(1, i * 160 + j));
      for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], on ? 1.0f : c[k]) << i << " " << j;
    }
  }
  // Guards against a blank mask, with which a plain background would pass the pixel checks.
  EXPECT_GT(ink, 0);
}

TEST(RenderRegionData, FragmentsDifferOnlyByTheTestsSwitchedOn) {
  RenderRegionData r;
  rrdSetRect(r, 0, 0, 2, 2);
  r.allocateAll();
  ZUtils::FragmentList a{&r, nullptr}, b{&r, nullptr};
  // Both lists start empty. Comparing them returns 0 but also gives each list a fragment, which is
  // why a.first is set and two fragments are live afterwards.
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 0);
  ASSERT_NE(a.first, nullptr);
  EXPECT_EQ(a.first->key, -2);
  EXPECT_EQ(r.liveFragments, 2);
  a.first->objectId = 4;
  a.first->depth = 100.0f;
  a.first->normal[0] = 1.0f;
  b.first->normal[1] = 1.0f;
  // Object id, depth and normal now differ, yet with no test switched on the fragments still count
  // as equal.
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 0);
  r.regionFlags |= 1;
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 1);
  r.regionFlags = 0;
  r.normalTestOn = 1;
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 1);
  r.normalTestOn = 0;
  r.depthTestOn = 1;
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 1);
  b.first->depth = 95.0f;
  // Depths 100 and 95 count as equal here, so the depth test allows a tolerance instead of asking
  // for identical values.
  EXPECT_EQ(r.fragmentsDiffer(a, b, 1.0f), 0);
  // Later comparisons reuse the fragments already in the lists and add none.
  EXPECT_EQ(r.liveFragments, 2);
}

}  // namespace

namespace {

// A pass's preparation clears the channels once per pass index, and the
// fragments every time.
TEST(RenderRegionData, APassClearsTheChannelsOnceAndTheFragmentsEachTime) {
  // Joins the pixels of all channels into one array. It is bound to rrdFillAllTypes(r, 5, 3): 15
  // pixels, and type c + 1 in slot c.
  auto bytesOf = [](RenderRegionData& r) {
    std::vector<uint8_t> out;
    for (int c = 0; c < r.channels.count; ++c)
      for (int k = 0; k < 15; ++k) {
        const auto* p = static_cast<const uint8_t*>(r.pixel(c, k));
        out.insert(out.end(), p, p + ZUtils::channelTypeSize(c + 1));
      }
    return out;
  };
  // Takes the cleared state from clear() itself, so the test does not assume which bytes a cleared
  // channel holds.
  RenderRegionData cleared;
  rrdFillAllTypes(cleared, 5, 3);
  cleared.clear();
  const std::vector<uint8_t> clean = bytesOf(cleared);

  struct Step {
    int pass;
    bool refill;        // the channels hold a pass's pixels before
    bool clearedAfter;  // they are cleared
  };
  RenderRegionData r;
  rrdFillAllTypes(r, 5, 3);
  const std::vector<uint8_t> filled = bytesOf(r);
  // If filled and cleared pixels were alike, the steps below could not tell them apart.
  ASSERT_NE(filled, clean);
  // Pass 1 clears, pass 1 again keeps the new pixels, and pass 2 clears. Going back to pass 1
  // clears once more, so only the last prepared index counts, not every index seen before.
  for (const Step s : {Step{1, false, true}, Step{1, true, false}, Step{2, false, true}, Step{1, true, true}}) {
    SCOPED_TRACE(s.pass);
    if (s.refill) rrdFillAllTypes(r, 5, 3);
    // Puts a live fragment in place before each reset, so that a count of 0 afterwards proves it
    // was removed.
    ASSERT_NE(r.newFragment(), nullptr);
    r.resetForPass(s.pass);
    EXPECT_EQ(bytesOf(r), s.clearedAfter ? clean : filled);
    EXPECT_EQ(r.liveFragments, 0);
    EXPECT_EQ(r.preparedPass, s.pass);
  }
}

}  // namespace
