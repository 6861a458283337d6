// Render images as textures: companions of real PNGs checked against Pillow, the stored level
// pyramid, the residency manager's brackets and paging, UDIM sets, and files damaged on purpose.
#include "utils/renderimage/zvimg_bmp_buffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/recording_log.h"
#include "support/zvimg_fixture.h"
#include "utils/imagefile/bmp_manager.h"
#include "utils/imagefile/def_multi_buffer.h"
#include "utils/imagefile/default_bmp_manager.h"
#include "utils/imagefile/image_file.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/p_stream.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"
#include "utils/renderimage/ri_file.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

using ZUtils::AColor;
using ZUtils::ZVImgBmpBuffer;

// An RGBA PNG of IMAGE1.jpg at w x h whose alpha rises across the columns.
std::string zvtPng(const testsupport::ScratchDir& dir, const std::string& name, int w, int h) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function. If the convert
  // run fails, the path still comes back and the caller's own checks fail next. The "!" makes
  // ImageMagick ignore the aspect ratio, and 'i/w' gives column i the alpha i/w: at width 5 that
  // is 0, 0.2, 0.4, 0.6, 0.8.
  const std::string path = dir.file(name);
  EXPECT_TRUE(testsupport::runOk(
      std::string(testsupport::kConvert) + " '" + testsupport::assimpModel("3DS/IMAGE1.jpg") + "' -resize " +
      std::to_string(w) + "x" + std::to_string(h) + "! -alpha set -channel A -fx 'i/w' +channel -depth 8 " +
      "-define png:color-type=6 '" + path + "'"));
  return path;
}

// Pillow's RGBA pixels of a PNG, as floats / 255.
std::vector<AColor> zvtPillow(const std::string& path, int w, int h) {
  const std::string bytes = testsupport::pillowPixels(path, "RGBA");
  std::vector<AColor> out;
  // A failed or short Pillow read gives an empty vector, which callers catch by checking the size
  // before they index it.
  if (bytes.size() != size_t(w) * h * 4) return out;
  // The uint8_t casts matter where char is signed: without them a byte of 200 would turn into a
  // negative colour.
  for (size_t i = 0; i < bytes.size(); i += 4)
    out.emplace_back(uint8_t(bytes[i]) / 255.0f, uint8_t(bytes[i + 1]) / 255.0f,
                     uint8_t(bytes[i + 2]) / 255.0f, uint8_t(bytes[i + 3]) / 255.0f);
  return out;
}

// The default tolerance is far below one 8-bit step (1/255 is about 0.0039), so being off by a
// single byte value fails.
void zvtExpectNear(const AColor& a, const AColor& b, const std::string& where, float tolerance = 1e-5f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << where << " component " << i;
}

AColor zvtPoint(ZUtils::BmpFloatBuf* t, float u, float v, int wrap = 0) {
  // Starts at 9 in each component, a colour that no test expects, so a lookup that leaves its
  // output alone shows up.
  AColor out(9, 9, 9, 9);
  const float uv[2] = {u, v};
  t->pointLookup(out, uv, wrap);
  return out;
}

// Bilinear reference over a level's texels, clamped at the edges.
AColor zvtBilinear(ZVImgBmpBuffer* t, int level, double u, double v) {
  const int w = t->levelWidth(level), h = t->levelHeight(level);
  // Texel centres lie at half positions, and v grows upwards while rows count downwards. With u =
  // 0.37 on 5 columns x is 1.35, so columns 1 and 2 blend with fx = 0.35; v = 0.61 on 3 rows gives
  // y = 0.67, so rows 0 and 1 blend.
  const double x = u * w - 0.5, y = (1.0 - v) * h - 0.5;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  AColor out;
  for (int i = 0; i < 4; ++i) {
    // Nothing here limits x0 or y0, so the clamping rests on texelAt. On the 2 x 1 level v = 0.61
    // gives y = -0.11, and rows -1 and 0 are read.
    const double a = t->texelAt(level, x0, y0)[i], b = t->texelAt(level, x0 + 1, y0)[i];
    const double c = t->texelAt(level, x0, y0 + 1)[i], d = t->texelAt(level, x0 + 1, y0 + 1)[i];
    out[i] = float((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy);
  }
  return out;
}

// Runs fn on one worker of the pool.
class ZvtOnWorker : public ZUtils::MultiThreadedFor {
 public:
  explicit ZvtOnWorker(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void processIndex(int, int*, int, int) override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

// The job lives on this stack frame and callers read what fn wrote straight after the call, so
// this depends on runOnPool returning only once the work is done.
void zvtRunOnWorker(ZUtils::ThreadManager* pool, std::function<void()> fn) {
  ZvtOnWorker job(std::move(fn));
  ZUtils::MultiThreadedFor::runOnPool(&job, pool, 1, 1, nullptr, 0);
}

// Tests share one residency manager and one log within a test, so the residency counters add up
// over each texture made there. Tests that look at a single step compare counters taken before and
// after it.
class ZvimgTexture : public ::testing::Test {
 protected:
  // A texture of `file` through the bitmap manager with bufferKind 3.
  ZVImgBmpBuffer* managed(ZUtils::DefaultBmpManager& manager, const std::string& file, ZUtils::ErrorCode& e) {
    ZUtils::BmpRequest r;
    r.fileName = file.c_str();
    r.bufferKind = ZUtils::kBmpBufferRenderImage;
    ZUtils::BmpHandle* h = manager.getBitmap(&r);
    manager.loadBitmap(e, h, &residency, nullptr, nullptr, &log);
    handles.push_back({&manager, h});
    // Null when the manager made another kind of buffer, as it does for a UDIM set, so tests check
    // the pointer before using it.
    return dynamic_cast<ZVImgBmpBuffer*>(manager.getBuffer(h));
  }
  void TearDown() override {
    for (auto& [m, h] : handles) m->releaseBitmap(h);
  }
  // Sorted because directory_iterator gives no fixed order. Tests compare the whole list, so a
  // leftover temporary file fails them as well as a missing one.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir.file("")))
      names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::ScratchDir dir;
  testsupport::RecordingLog log;
  ZUtils::ZorvResidencyManager residency;
  std::vector<std::pair<ZUtils::DefaultBmpManager*, ZUtils::BmpHandle*>> handles;
};

TEST_F(ZvimgTexture, PngCompanionTexelsMatchPillow) {
  // 5 x 3 fits into one bucket, while 300 x 200 needs 3 x 2 buckets of 128 x 128, so the second
  // size also checks lookups across bucket borders and in the partly filled last column and row.
  for (auto [w, h] : {std::pair{5, 3}, std::pair{300, 200}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string png = zvtPng(dir, "img" + std::to_string(w) + ".png", w, h);
    const std::vector<AColor> pillow = zvtPillow(png, w, h);
    ASSERT_EQ(pillow.size(), size_t(w) * h);
    ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
    ZUtils::ErrorCode e;
    ZVImgBmpBuffer* t = managed(manager, png, e);
    ASSERT_EQ(e.code(), 0) << e.toString().ptr();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(testsupport::fileThere(png + ".zvimg"));
    // The texture reports the companion it reads from, not the PNG it was asked for.
    EXPECT_EQ(t->path(), png + ".zvimg");
    EXPECT_EQ(t->getWidth(), w);
    EXPECT_EQ(t->getHeight(), h);
    // Each texel is read at its centre, with image row 0 at the top, near v = 1: texel (0, 0) of
    // the 5 x 3 image sits at u = 0.1, v = 0.833. The results must equal the PNG bytes over 255,
    // so a colour conversion on the way would fail here.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        zvtExpectNear(zvtPoint(t, (x + 0.5f) / w, 1.0f - (y + 0.5f) / h), pillow[size_t(y) * w + x],
                      std::to_string(x) + "," + std::to_string(y));
  }
}

TEST_F(ZvimgTexture, LevelsEdgesAndFiltering) {
  const std::string png = zvtPng(dir, "small.png", 5, 3);
  const std::vector<AColor> p = zvtPillow(png, 5, 3);
  ASSERT_EQ(p.size(), 15u);
  ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
  ZUtils::ErrorCode e;
  ZVImgBmpBuffer* t = managed(manager, png, e);
  ASSERT_NE(t, nullptr);
  // Each level halves both sides, rounding up, and the pyramid ends once one side is 1: 5 x 3, 3 x
  // 2, 2 x 1. There is no 1 x 1 level here.
  ASSERT_EQ(t->levelCount(), 3);
  EXPECT_TRUE(t->levelsReady());
  const int sizes[3][2] = {{5, 3}, {3, 2}, {2, 1}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t->levelWidth(k), sizes[k][0]);
    EXPECT_EQ(t->levelHeight(k), sizes[k][1]);
  }
  // Column 5 and row 3 lie beyond level 0 and become column and row 0.
  auto px = [&](int x, int y) { return p[size_t(y) * 5 + x]; };
  // Checks only the last column of level 1, because texel 2 covers source columns 4 and 5, and 5
  // is the one that wraps round to 0.
  for (int y = 0; y < 2; ++y) {
    // For y = 1 the source rows are 2 and 3, and 3 turns into 0, so texel (2, 1) is the mean of
    // (4, 2), (4, 0), (0, 0) and (0, 2).
    const int y0 = 2 * y, y1 = 2 * y + 1 < 3 ? 2 * y + 1 : 0;
    AColor mean;
    for (int i = 0; i < 4; ++i) mean[i] = (px(4, y0)[i] + px(4, y1)[i] + px(0, y1)[i] + px(0, y0)[i]) * 0.25f;
    zvtExpectNear(t->texelAt(1, 2, y), mean, "level 1 texel 2," + std::to_string(y));
  }

  // u = 1 would be column 5 by plain scaling; without wrap it still counts as inside and reads the
  // last column, 4.
  zvtExpectNear(zvtPoint(t, 1.0f, 0.5f), px(4, 1), "u = 1 without wrap");
  // Beyond 1 without wrap the answer is transparent black, not the edge texel and not the
  // missing-texture colour.
  EXPECT_EQ(zvtPoint(t, 1.5f, 0.5f), AColor(0, 0, 0, 0));
  // 1.5 * 5 is 7.5, so column 7, which wraps to column 2.
  zvtExpectNear(zvtPoint(t, 1.5f, 0.5f, 1), px(int(std::floor(1.5 * 5)) % 5, 1), "u = 1.5 wrapped");

  const float uv[2] = {0.37f, 0.61f};
  AColor filtered, plain;
  // Filter sizes are fractions of the image: one texel of level 0 each way, then three texels each
  // way, the latter being the full height of 3 rows.
  const float one[2] = {1.0f / 5, 1.0f / 3}, three[2] = {3.0f / 5, 3.0f / 3};
  t->filteredLookup(filtered, uv, one, 0);
  t->unfilteredLookup(plain, uv, 0);
  // A filter one texel wide stays wholly on level 0, so it must agree with the unfiltered lookup.
  zvtExpectNear(filtered, plain, "c = 1");
  zvtExpectNear(plain, zvtBilinear(t, 0, uv[0], uv[1]), "bilinear at level 0");
  // The expected result is exactly halfway between levels 1 and 2. That fits a blend that is
  // linear in the width between 2 texels (level 1) and 4 texels (level 2); blending by log2(3)
  // would give 0.585 instead and fail.
  t->filteredLookup(filtered, uv, three, 0);
  const AColor a = zvtBilinear(t, 1, uv[0], uv[1]), b = zvtBilinear(t, 2, uv[0], uv[1]);
  AColor half;
  for (int i = 0; i < 4; ++i) half[i] = a[i] + (b[i] - a[i]) * 0.5f;
  zvtExpectNear(filtered, half, "c = 3");
}

TEST_F(ZvimgTexture, SecondLoadBindsStoredLevelsAndTheFileStaysReadable) {
  const std::string png = zvtPng(dir, "twice.png", 300, 200);
  {
    ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
    ZUtils::ErrorCode e;
    ASSERT_NE(managed(manager, png, e), nullptr);
    // Releases the handle while its manager is still in scope; clearing the list then keeps the
    // fixture's own TearDown from releasing it again.
    TearDown();
    handles.clear();
  }
  const std::string companion = png + ".zvimg";
  // The hash is taken once the first manager is gone, so the equal hash further down shows that
  // the second load wrote nothing to the companion.
  const std::string sum = testsupport::runTool("sha256sum '" + companion + "'");
  // The counters are running totals and the first load already raised them, so the check below
  // uses the difference.
  const ZUtils::ResidencyCounters before = residency.counters();
  {
    ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
    ZUtils::ErrorCode e;
    ZVImgBmpBuffer* t = managed(manager, png, e);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->levelsReady());
    EXPECT_EQ(t->levelCount(), 9);  // 200 -> 100 -> 50 -> 25 -> 13 -> 7 -> 4 -> 2 -> 1
    // Level 8 (2 x 1) reads what the first load stored.
    EXPECT_GT(t->texelAt(8, 0, 0).alpha, 0.0f);
    TearDown();
    handles.clear();
  }
  EXPECT_EQ(testsupport::runTool("sha256sum '" + companion + "'"), sum);
  // Colour and alpha of 2 + 1 + 1 + ... tiles per level, besides the 6 + 6 of level 0.
  EXPECT_GT(residency.counters().registrations - before.registrations, 12);

  RIFile file;
  // RIFile calls return an error that tests true on failure, which is why success is checked with
  // ASSERT_FALSE.
  ASSERT_FALSE(file.Open(companion.c_str()));
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder)) << "the whole file parses";
  (void)file.Close();
  RIFile indexed;
  ASSERT_FALSE(indexed.Open(companion.c_str()));
  ASSERT_FALSE(indexed.ReadInfoTags());
  // The parse saw every tag of the index, and the index itself.
  EXPECT_EQ(recorder.tagIds.size(), size_t(indexed.getTagCount()) + 1);
  (void)indexed.Close();

  // Reads the file without the library. The 8 bytes at offset 12 locate the index, whose entry
  // count is at +8 and whose 48-byte entries start at +40: ten 32-bit fields and a 64-bit tag
  // offset. Entries of tag 258 for channel 125 or 126 with a level other than 0 are counted. The
  // data follows a 40-byte tag header and must unpack to width * height * 12 bytes, three floats
  // per texel.
  const std::string check = testsupport::runTool(std::string(testsupport::kPython) +
                                                 " -S -c \"import struct, sys, zlib\n"
                                                 "d = open(sys.argv[1], 'rb').read()\n"
                                                 "at = struct.unpack_from('<Q', d, 12)[0]\n"
                                                 "n = struct.unpack_from('<I', d, at + 8)[0]\n"
                                                 "levels = bad = 0\n"
                                                 "for i in range(n):\n"
                                                 "  e = struct.unpack_from('<10IQ', d, at + 40 + 48 * i)\n"
                                                 "  if e[0] == 258 and e[2] in (125, 126) and e[8] != 0:\n"
                                                 "    levels += 1\n"
                                                 "    raw = zlib.decompress(d[e[10] + 40:e[10] + e[1]])\n"
                                                 "    bad += len(raw) != e[5] * e[6] * 12\n"
                                                 "print(levels, bad)\" '" +
                                                 companion + "'");
  // Levels 1 (2 x 1 tiles) to 8 (one tile each): 9 tiles, colour and alpha.
  EXPECT_EQ(check, "18 0\n");
}

// Loads a file that was written as a render image from the start, so no companion is made and the
// texels come straight from the saved region.
TEST_F(ZvimgTexture, RegionSavedAsRenderImageServesItsOwnTexels) {
  ZUtils::RenderRegionData region;
  testsupport::fillZvimgRegion(region, 0, 0, 6, 4, testsupport::zvimgSixChannels());
  testsupport::ZvimgWriter writer(&region);
  const std::string path = dir.file("saved.zvimg");
  ASSERT_FALSE(SaveZVIMGFile(path.c_str(), &writer.writer, &writer.writer, false));
  const std::string bytes = testsupport::readBytes(path);
  // The last argument of create turns write-back on or off. With 0, prepareFiltering leaves
  // levelsReady false and the file untouched.
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 0));
  ZUtils::ErrorCode e;
  t->loadFile(e, path.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  ASSERT_TRUE(t->hasAlpha());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      // k numbers the texels in steps of 0.001, so swapped rows or columns show. Texel (5, 3) has
      // k = 0.023 and must read (-0.477, -0.227, 0.023) with alpha 0.773; the negative values
      // would be lost if anything clamped to 0..1.
      const float k = 0.001f * float(y * 6 + x);
      zvtExpectNear(zvtPoint(t.get(), (x + 0.5f) / 6, 1.0f - (y + 0.5f) / 4),
                    AColor(k - 0.5f, k - 0.25f, k, 0.75f + k), std::to_string(x) + "," + std::to_string(y));
    }
  }
  // Without write-back the file is left alone and filtered lookups use level 0.
  t->prepareFiltering(1);
  EXPECT_FALSE(t->levelsReady());
  EXPECT_EQ(testsupport::readBytes(path), bytes);
}

// Writes payloads of its own.
class ZvtRawFile : public RIFile {
 public:
  // Hands out the base class's stream, so that a test can write a tag header and then bytes of its
  // choice as that tag's payload.
  PStream* stream() { return m_stream; }
};

// A 4 x 4 colour image in 2 x 2 raw buckets, without a channel list; `extra` writes further tags.
std::string zvtHandMade(const testsupport::ScratchDir& dir, const std::string& name,
                        const std::function<void(RIFile&)>& extra) {
  const std::string path = dir.file(name);
  // Has to be a ZvtRawFile even though extra receives an RIFile&, because the damaged-bucket test
  // casts that reference back down to reach the stream.
  ZvtRawFile f;
  EXPECT_FALSE(f.Create(path.c_str()));
  EXPECT_FALSE(f.WriteHeader(32));
  EXPECT_FALSE(f.WTResolution(4, 4, 1.0f));
  // Runs before the real buckets, so whatever extra writes comes first in the file, and a loader
  // that lets a bad bucket claim a tile meets it before the good one.
  extra(f);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      float texels[12];
      // Each texel stores its own position as its colour: in bucket (1, 0), i = 3 gives x = 3, y =
      // 1 and the colour (3, 1, 0.5). These values are exact in float, so tests can compare them
      // with EXPECT_EQ.
      for (int i = 0; i < 4; ++i) {
        const int x = tx * 2 + i % 2, y = ty * 2 + i / 2;
        texels[3 * i] = float(x);
        texels[3 * i + 1] = float(y);
        texels[3 * i + 2] = 0.5f;
      }
      // Only channel 126, the colour, is written. With no alpha buckets in the file, the texture
      // has to supply an alpha of 1 itself.
      EXPECT_FALSE(f._WT3Float(texels, 126, uint32_t(tx * 2), uint32_t(ty * 2), 2, 2, 0, 0, 0));
    }
  }
  EXPECT_FALSE(f.Close());
  return path;
}

TEST_F(ZvimgTexture, LoadErrorsAndFilesWithoutAlpha) {
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
  // Before the first load, and again after a failed one, lookups must give the missing-texture
  // colour rather than leave the output unset.
  EXPECT_EQ(zvtPoint(t.get(), 0.5f, 0.5f), ZUtils::kMissingTextureColor);
  AColor out;
  const float uv[2] = {0.5f, 0.5f}, size[2] = {0.1f, 0.1f};
  t->unfilteredLookup(out, uv, 0);
  EXPECT_EQ(out, ZUtils::kMissingTextureColor);
  t->filteredLookup(out, uv, size, 0);
  EXPECT_EQ(out, ZUtils::kMissingTextureColor);

  const std::string text = dir.file("x.zvimg");
  testsupport::writeBytes(text, "this is a text file and no render image at all\n");
  ZUtils::ErrorCode e;
  t->loadFile(e, text.c_str(), nullptr, nullptr, &log, 0);
  EXPECT_EQ(e.code(), 3) << e.toString().ptr();
  EXPECT_EQ(zvtPoint(t.get(), 0.5f, 0.5f), ZUtils::kMissingTextureColor);

  const std::string plain = zvtHandMade(dir, "plain.zvimg", [](RIFile&) {});
  // Same texture and same error object as the failed load above: the code was 3, so the check for
  // 0 also shows that loadFile resets it and that a failure does not spoil the texture for the
  // next file.
  t->loadFile(e, plain.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  EXPECT_EQ(log.matching("[ZVImgBmpBuffer::load] No alpha information in file \"" + plain + "\"\n").size(),
            1u);
  // Write-back is on here, so this adds the levels to the file. The loop below then checks that
  // level 0 still reads exactly as before.
  t->prepareFiltering(1);
  EXPECT_TRUE(t->levelsReady());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(zvtPoint(t.get(), (x + 0.5f) / 4, 1.0f - (y + 0.5f) / 4),
                AColor(float(x), float(y), 0.5f, 1.0f));
  // The level buckets appended read back.
  t->filteredLookup(out, uv, size, 0);
  EXPECT_EQ(out.alpha, 1.0f);
  // Level 1 texel (0, 0) averages columns 0 and 1 and rows 0 and 1, hence 0.5 and 0.5.
  zvtExpectNear(t->texelAt(1, 0, 0), AColor(0.5f, 0.5f, 0.5f, 1.0f), "level 1");
}

TEST_F(ZvimgTexture, DamagedBucketsAreSkippedOrReadAsTransparentBlack) {
  // The header marks channel data compressed; the raw buckets have exactly their size.
  const std::string path = zvtHandMade(dir, "damaged.zvimg", [](RIFile& f) {
    // Nines cannot be mistaken for real texels, whose components go up to 3, so a block that
    // should have been skipped but was used stands out.
    const float block[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Level 7 of a 3-level pyramid, and positions outside level 0's grid: skipped, so the real
    // buckets after them hold their tiles.
    EXPECT_FALSE(f._WT3Float(block, 126, 0, 0, 2, 2, 0, 7, 0));
    // Position (100, 0) is far outside, while (0, 4) on the next line is the first row past the
    // 4-row image, which tests the exact border.
    EXPECT_FALSE(f._WT3Float(block, 126, 100, 0, 2, 2, 0, 0, 0));
    EXPECT_FALSE(f._WT3Float(block, 126, 0, 4, 2, 2, 0, 0, 0));
    // A corrupted zlib stream holding tile (1, 1), and one claiming 1.6 GB of texels for tile (1, 0).
    const char garbage[] = "\x78\x9cgarbage";
    // The payload size of 10 matches the literal: two leading bytes, the seven letters and the
    // terminating zero. The tag framing therefore stays intact and the tags after it can still be
    // found; only the content is bad.
    EXPECT_FALSE(f.WriteTagHeader(258, 10, 126, 2, 2, 2, 2, 0, 0, 0));
    EXPECT_FALSE(static_cast<ZvtRawFile&>(f).stream()->WriteBuffer(garbage, 10));
    // The width of 2^27 + 1 texels at 12 bytes each comes to 1,610,612,748 bytes, against a
    // payload of 10.
    EXPECT_FALSE(f.WriteTagHeader(258, 10, 126, 2, 0, (1u << 27) + 1, 1, 0, 0, 0));
    EXPECT_FALSE(static_cast<ZvtRawFile&>(f).stream()->WriteBuffer(garbage, 10));
  });
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 0));
  ZUtils::ErrorCode e;
  t->loadFile(e, path.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  t->prepareFiltering(1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Buckets (1, 0) and (1, 1) cover x >= 2, and the damaged ones come first in the file. The
      // good buckets written later for the same places do not replace them, so those texels are
      // transparent black, with alpha 0 although the file has no alpha channel.
      const AColor want = x >= 2 ? AColor(0, 0, 0, 0) : AColor(float(x), float(y), 0.5f, 1.0f);
      EXPECT_EQ(zvtPoint(t.get(), (x + 0.5f) / 4, 1.0f - (y + 0.5f) / 4), want) << x << "," << y;
    }
  }
  // Reads of the damaged buckets must also release what they locked.
  EXPECT_EQ(residency.counters().locks, residency.counters().unlocks);
}

// True when the file opens and a parse with the do-nothing callback reaches the end without an
// error. The tail test compares this before and after instead of demanding true, because a tail
// can itself make the parse fail.
bool zvtParsesWhole(const std::string& path) {
  RIFile file;
  if (file.Open(path.c_str())) return false;
  RIFileCallback quiet;
  const bool ok = !file.ParseFile(&quiet);
  (void)file.Close();
  return ok;
}

// The levels a file cannot take unharmed stay in memory; a file that can take them keeps its tags
// byte for byte and gains the levels after them.
TEST_F(ZvimgTexture, LevelsAreWrittenOnlyWhereTheFileEnds) {
  // A tag header takes 40 bytes, so 16 zeros are less than one header, and 40 zeros are a whole
  // header of zeros. The last tail passes its length explicitly because the text contains zero
  // bytes; 9 + 31 makes one full header with no payload.
  const struct {
    const char* what;
    std::string tail;  // appended after the file's index
    bool written;
  } cases[] = {
      {"ends at its index", "", true},
      // A partial tag header at the end reads as the end of the file.
      {"ends in zero padding", std::string(16, '\0'), false},
      {"ends in 40 zero bytes", std::string(40, '\0'), false},
      // A frame-number tag after the index, which an update would cut off with the index.
      {"a tag after the index", std::string("\x16\x01\0\0\x28\0\0\0\x07", 9) + std::string(31, '\0'), false},
  };
  // Each round rewrites the same file name from scratch, so the folder must hold just that one
  // file afterwards, without a temporary copy left by the update.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = zvtHandMade(dir, "tail.zvimg", [](RIFile&) {});
    testsupport::writeBytes(path, testsupport::readBytes(path) + c.tail);
    const std::string before = testsupport::readBytes(path);
    // Taken before the texture touches the file, so the later check can show that the update
    // neither broke nor changed how the file parses.
    const bool parsedBefore = zvtParsesWhole(path);
    {
      std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
      ZUtils::ErrorCode e;
      t->loadFile(e, path.c_str(), nullptr, nullptr, &log, 0);
      ASSERT_EQ(e.code(), 0);
      t->prepareFiltering(1);
      ASSERT_TRUE(t->levelsReady());
      zvtExpectNear(t->texelAt(1, 0, 0), AColor(0.5f, 0.5f, 0.5f, 1.0f), "level 1");
      // Level 2 is the single texel over the whole 4 x 4 image; the mean of 0, 1, 2 and 3 is 1.5
      // in both directions.
      zvtExpectNear(t->texelAt(2, 0, 0), AColor(1.5f, 1.5f, 0.5f, 1.0f), "level 2");
    }
    EXPECT_EQ(residency.counters().locks, residency.counters().unlocks);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"tail.zvimg"});
    const std::string after = testsupport::readBytes(path);
    EXPECT_EQ(zvtParsesWhole(path), parsedBefore);
    if (!c.written) {
      EXPECT_TRUE(after == before) << "the file keeps its bytes";
      continue;
    }
    // Everything up to the old index stays, but for the index offset in the header.
    uint64_t index = 0;
    // memcpy because offset 12 is not a multiple of 8, so reading through a uint64_t pointer would
    // be misaligned.
    std::memcpy(&index, before.data() + 12, 8);
    // Also guards the subtraction below: with index under 20, index - 20 would wrap round to a
    // huge length.
    ASSERT_GT(index, 32u);
    ASSERT_GT(after.size(), before.size());
    // The two comparisons leave out bytes 12 to 19, the index offset, which has to change because
    // the index moves behind the new level buckets.
    EXPECT_EQ(after.substr(0, 12), before.substr(0, 12));
    EXPECT_EQ(after.substr(20, index - 20), before.substr(20, index - 20));
    // A second load binds what the first stored and writes nothing.
    std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
    ZUtils::ErrorCode e;
    t->loadFile(e, path.c_str(), nullptr, nullptr, &log, 0);
    t->prepareFiltering(1);
    EXPECT_TRUE(t->levelsReady());
    zvtExpectNear(t->texelAt(2, 0, 0), AColor(1.5f, 1.5f, 0.5f, 1.0f), "stored level 2");
    EXPECT_TRUE(testsupport::readBytes(path) == after);
  }
}

// A write that fails halfway, here at the file size limit, leaves the file as it was and no copy
// beside it; the levels built serve from memory.
TEST_F(ZvimgTexture, FailedLevelWriteKeepsTheFile) {
  // In this style gtest starts the test program afresh for the child and runs this test again up
  // to EXPECT_EXIT, so the child builds its own fixture and input file instead of forking a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = zvtHandMade(dir, "limited.zvimg", [](RIFile&) {});
  const std::string before = testsupport::readBytes(path);
  auto loadAtTheLimit = [&] {
    // By default this signal ends the process. Ignored, a write past the limit fails with an error
    // instead, which is the case under test.
    std::signal(SIGXFSZ, SIG_IGN);
    // Leaves room for the file's present size plus 8 bytes. A version with levels needs at least
    // one more 40-byte tag header, so writing it has to fail partway.
    const rlimit limit = {rlim_t(before.size() + 8), rlim_t(before.size() + 8)};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
    ZUtils::ErrorCode e;
    t->loadFile(e, path.c_str(), nullptr, nullptr, &log, 0);
    t->prepareFiltering(1);
    const AColor level1 = t->texelAt(1, 0, 0);
    // Destroys the texture before the file and folder are examined, so anything its destructor
    // does to them is included in the check.
    t.reset();
    const bool ok = e.code() == 0 && level1 == AColor(0.5f, 0.5f, 0.5f, 1.0f) &&
                    testsupport::readBytes(path) == before &&
                    folderNames() == std::vector<std::string>{"limited.zvimg"};
    // EXPECT_EXIT matches its pattern against the child's stderr, so the verdict is printed there
    // as well as returned as the exit code.
    std::fprintf(stderr, ok ? "kept\n" : "damaged\n");
    // The child ends without the fixture's clean-up.
    std::error_code ignored;
    std::filesystem::remove_all(dir.file(""), ignored);
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(loadAtTheLimit(), ::testing::ExitedWithCode(0), "kept");
  EXPECT_EQ(testsupport::readBytes(path), before);
}

TEST_F(ZvimgTexture, TruncatedPngLeavesNoCompanion) {
  const std::string png = zvtPng(dir, "cut.png", 300, 200);
  const std::string whole = testsupport::readBytes(png);
  testsupport::writeBytes(png, whole.substr(0, whole.size() / 2));
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
  ZUtils::ErrorCode e;
  t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  EXPECT_NE(e.code(), 0);
  // A partly written companion would do lasting harm: an existing companion is used in place of
  // the image, so later loads would keep serving the broken one even after the PNG was repaired.
  EXPECT_EQ(folderNames(), std::vector<std::string>{"cut.png"});

  testsupport::writeBytes(png, whole);
  t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"cut.png", "cut.png.zvimg"}));
}

TEST_F(ZvimgTexture, ExistingCompanionIsUsedEvenWhenTheImageIsNewer) {
  const std::string png = zvtPng(dir, "old.png", 5, 3);
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, nullptr, 1));
  ZUtils::ErrorCode e;
  t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  const AColor before = zvtPoint(t.get(), 0.5f, 0.5f);
  // The new image is opaque green and its time is set an hour ahead, so it is newer than the
  // companion whatever the file system's time resolution.
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) +
                                 " -size 5x3 xc:'#00ff00' -depth 8 -alpha off -define png:color-type=2 '" +
                                 png + "' && touch -d '+1 hour' '" + png + "'"));
  t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  // The centre is column 2, where the first image has alpha 0.4 and the new one 1, so reading the
  // new image would be noticed. Replacing an image alone does not change the texture while its
  // companion exists.
  EXPECT_EQ(zvtPoint(t.get(), 0.5f, 0.5f), before);
}

TEST_F(ZvimgTexture, BracketsOfWorkersAndUnknownThreads) {
  const std::string png = zvtPng(dir, "brackets.png", 300, 200);
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&residency, pool.get(), 1));
  ZUtils::ErrorCode e;
  // Loading on a worker gives the loader a valid thread index, which the registration batches
  // depend on; the load from the main thread at the end of this test opens none.
  zvtRunOnWorker(pool.get(), [&] { t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0); });
  ASSERT_EQ(e.code(), 0);
  ZUtils::ResidencyCounters c = residency.counters();
  EXPECT_EQ(c.registrationBatches, 2);  // colour, then alpha
  EXPECT_EQ(c.registrationBatchesEnded, 2);
  EXPECT_EQ(c.registrations, 12);  // 3 x 2 tiles of each
  EXPECT_EQ(c.registrationsInBatch, 12);

  const float uv[2] = {0.3f, 0.4f};
  AColor onWorker, onMain;
  zvtRunOnWorker(pool.get(), [&] { t->unfilteredLookup(onWorker, uv, 0); });
  const ZUtils::ResidencyCounters w = residency.counters();
  // One read bracket per texel: the bilinear lookup takes four texels, and each bracket covers two
  // locks, colour and alpha.
  EXPECT_EQ(w.texelReads, 4);
  EXPECT_EQ(w.texelReadsEnded, 4);
  EXPECT_EQ(w.locks - c.locks, 8);  // colour and alpha of four texels
  EXPECT_EQ(w.locksInTexelRead, 8);
  EXPECT_EQ(w.unlocks, w.locks);

  ASSERT_EQ(pool->getCurrentThreadIndex(), -1);
  t->unfilteredLookup(onMain, uv, 0);
  const ZUtils::ResidencyCounters m = residency.counters();
  // The main thread is not part of the pool, so its lookup takes the same 8 locks but opens no
  // read bracket. The texel result must be the same either way.
  EXPECT_EQ(m.texelReads, 4);
  EXPECT_EQ(m.locks - w.locks, 8);
  EXPECT_EQ(m.locksInTexelRead, 8);
  EXPECT_EQ(m.unlocks, m.locks);
  EXPECT_EQ(onMain, onWorker);

  std::unique_ptr<ZVImgBmpBuffer> unknown(ZVImgBmpBuffer::create(&residency, pool.get(), 1));
  unknown->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  // The second texture registers its own 12 buckets although the file is the same, while the batch
  // counters stay where the worker's load left them.
  EXPECT_EQ(residency.counters().registrations, 24);
  EXPECT_EQ(residency.counters().registrationBatches, 2);
  EXPECT_EQ(residency.counters().registrationsInBatch, 12);
}

TEST_F(ZvimgTexture, SmallBudgetPagesBucketsAndKeepsTexels) {
  const std::string png = zvtPng(dir, "paged.png", 300, 200);
  // Made without a residency manager, so no budget applies to it and it can serve as the truth for
  // the paged textures.
  std::unique_ptr<ZVImgBmpBuffer> reference(ZVImgBmpBuffer::create(nullptr, nullptr, 1));
  ZUtils::ErrorCode e;
  reference->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  reference->prepareFiltering(1);
  // Two full buckets of 128 x 128 x 12 bytes fit; a texel needs colour and alpha.
  ZUtils::ZorvResidencyManager small(2 * 128 * 128 * 12 + 1000);
  std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(&small, nullptr, 1));
  t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  t->prepareFiltering(1);
  // The second pass returns to buckets that later rows pushed out in the first, so they have to
  // come back in with the same contents. The comparison is exact: paging must not change a single
  // bit.
  for (int pass = 0; pass < 2; ++pass)
    for (int y = 0; y < 200; y += 7)
      for (int x = 0; x < 300; x += 5) {
        const float u = (x + 0.5f) / 300, v = 1.0f - (y + 0.5f) / 200;
        ASSERT_EQ(zvtPoint(t.get(), u, v), zvtPoint(reference.get(), u, v)) << x << "," << y;
      }
  // The same from every worker of the pool at once.
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  // Declared after the pool it points to, so it is destroyed before the pool.
  std::unique_ptr<ZVImgBmpBuffer> shared(ZVImgBmpBuffer::create(&small, pool.get(), 1));
  shared->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
  ASSERT_EQ(e.code(), 0);
  shared->prepareFiltering(1);
  struct Rows : ZUtils::MultiThreadedFor {
    ZVImgBmpBuffer *texture = nullptr, *reference = nullptr;
    // Workers only count mismatches, in an atomic because rows run at the same time; the test
    // thread checks the total once they are done.
    std::atomic<int> wrong{0};
    void processIndex(int row, int*, int, int) override {
      // The 40 indices reach rows 0 to 195, which stays inside the 200 rows.
      const int y = row * 5;
      for (int x = 0; x < 300; x += 11) {
        // The offsets 0.25 and 0.75 avoid texel centres, so each lookup blends neighbours. The
        // filter size is 6 texels each way (0.02 * 300 and 0.03 * 200), which brings the stored
        // smaller levels into play as well.
        const float uv[2] = {(x + 0.25f) / 300, 1.0f - (y + 0.75f) / 200}, size[2] = {0.02f, 0.03f};
        AColor a, b, c, d;
        texture->unfilteredLookup(a, uv, 1);
        reference->unfilteredLookup(b, uv, 1);
        texture->filteredLookup(c, uv, size, 1);
        reference->filteredLookup(d, uv, size, 1);
        if (!(a == b) || !(c == d)) wrong.fetch_add(1);
      }
    }
  } rows;
  rows.texture = shared.get();
  rows.reference = reference.get();
  ZUtils::MultiThreadedFor::runOnPool(&rows, pool.get(), 40, 0, nullptr, 0);
  EXPECT_EQ(rows.wrong.load(), 0);

  const ZUtils::ResidencyCounters c = small.counters();
  EXPECT_GT(c.pageOuts, 12);
  // More page-ins than registered buckets means that at least one bucket was brought in more than
  // once.
  EXPECT_GT(c.pageIns, c.registeredResources);
  EXPECT_LE(c.residentBytes, 2 * 128 * 128 * 12 + 1000);
  EXPECT_EQ(c.locks, c.unlocks);
}

// Supplies a fixed uv and frame 0; the remaining answers are placeholders, as the tile choice in
// this test turns on uv alone.
class ZvtUdimContext : public ZUtils::BmpEvalContext {
 public:
  ZvtUdimContext(float u, float v) : uv{u, v} {}
  void getUV(float out[2]) override {
    out[0] = uv[0];
    out[1] = uv[1];
  }
  const char* getAttributeText(int) override { return nullptr; }
  int getIntValue() override { return 0; }
  void setResultValid(int) override {}
  bool getFrame(int& f) override {
    f = 0;
    return true;
  }
  float uv[2];
};

TEST_F(ZvimgTexture, UdimSetOfRenderImages) {
  const std::pair<const char*, AColor> tiles[] = {{"1001", AColor(1, 0, 0, 1)}, {"1002", AColor(0, 1, 0, 1)}};
  for (const auto& [number, colour] : tiles) {
    const std::string png = dir.file(std::string("src") + number + ".png");
    char hex[8];
    // The components are 0 or 1, so they become 00 or ff. "#ff0000" is 7 characters and its
    // terminating zero fills the buffer of 8.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", int(colour[0] * 255), int(colour[1] * 255),
                  int(colour[2] * 255));
    ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " -size 4x4 xc:'" + hex +
                                   "' -depth 8 -alpha off -define png:color-type=2 '" + png + "'"));
    // Loaded only so that the companion file gets written; the texture itself is dropped before
    // the companion is renamed into the set.
    std::unique_ptr<ZVImgBmpBuffer> t(ZVImgBmpBuffer::create(nullptr, nullptr, 0));
    ZUtils::ErrorCode e;
    t->loadFile(e, png.c_str(), nullptr, nullptr, &log, 0);
    ASSERT_EQ(e.code(), 0);
    t.reset();
    std::filesystem::rename(png + ".zvimg", dir.file(std::string("tex.") + number + ".zvimg"));
  }
  ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
  // UDIM numbers start at 1001 for u from 0 to 1, and 1002 covers u from 1 to 2, so the loop below
  // reaches the two tiles with u = 0.5 and u = 1.5.
  const std::string pattern = dir.file("tex.<UDIM>.zvimg");
  ZUtils::BmpRequest r;
  r.fileName = pattern.c_str();
  r.bufferKind = ZUtils::kBmpBufferRenderImage;
  ZUtils::BmpHandle* h = manager.getBitmap(&r);
  ZUtils::ErrorCode e;
  manager.loadBitmap(e, h, &residency, nullptr, nullptr, &log);
  ASSERT_EQ(e.code(), 0) << e.toString().ptr();
  ASSERT_NE(dynamic_cast<ZUtils::DefMultiBuffer*>(manager.getBuffer(h)), nullptr);
  for (int i = 0; i < 2; ++i) {
    ZvtUdimContext context(float(i) + 0.5f, 0.5f);
    // Not const, because getBufferFor has to move uv into the chosen tile's own range. The point
    // lookup below runs without wrap, so an unchanged u of 1.5 would read as transparent black
    // instead of green.
    float uv[2] = {float(i) + 0.5f, 0.5f};
    auto* tile = dynamic_cast<ZVImgBmpBuffer*>(manager.getBufferFor(h, uv, &context));
    ASSERT_NE(tile, nullptr) << i;
    zvtExpectNear(zvtPoint(tile, uv[0], uv[1]), tiles[i].second, "tile " + std::to_string(i));
  }
  // This handle was obtained without managed(), so it is not in the fixture's list and is released
  // here.
  manager.releaseBitmap(h);
}

}  // namespace
