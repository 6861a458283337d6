// Building the mip levels of in-memory buffers: the down-sampling kernels
// against references computed here and against Pillow, lazy building from
// many threads, allocation failures and builds started on the buffer's own
// pool.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_buffer_fill.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "utils/core/transfer_function.h"
#include "utils/core/win_thread_manager.h"

namespace {

using namespace ZUtils;

// The tests assert the widths they expect of these images, because the sizes decide which kernel
// runs: 512 and 2048 are powers of two, while 211 gives odd sides on several levels.
const char* const kMipLevelsUVTest = "/usr/share/assimp/models/LWO/LWO2/uvtest.png";
const char* const kMipLevelsLogo = "/usr/share/assimp/models/glTF/BoxTextured-glTF/CesiumLogoFlat.png";
const char* const kMipLevelsTruck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";

// A buffer of w x h texels written straight into storage, with its tables.
template <class P>
std::unique_ptr<MipMapBmpBuf<P>> mipLevelsFilled(int w, int h, const std::function<void(P&, int, int)>& fill,
                                                 TransferFunction* transfer = nullptr) {
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, transfer, 0);
  std::vector<P> zero(size_t(w) * h);
  for (auto& p : zero) p = P{};
  ErrorCode error;
  b->initFromImage(error, zero.data(), w, h, 0);
  EXPECT_EQ(error.code(), 0);
  // Texels are written as raw stored values, with no encoding on the way. That lets tests place
  // values such as -128 or an RGBE exponent of 1 exactly, and it has to happen before any level is
  // built from them.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fill(*b->baseLevel->getPixelPtr(x, y), x, y);
  // Sets up the level tables that the tests read next, such as numLevels and the level sizes; the
  // levels above 0 stay null until buildLevels asks for them.
  b->prepareFiltering(1);
  return b;
}

// Loads an image and prepares its tables, but builds no level. The transfer function is passed on
// as a raw pointer, so the caller keeps it alive for as long as the buffer.
template <class P>
std::unique_ptr<MipMapBmpBuf<P>> mipLevelsLoaded(const char* path, TransferFunction* transfer = nullptr) {
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, transfer, 0);
  ErrorCode error;
  b->loadFile(error, path, nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(error.code(), 0) << path;
  b->prepareFiltering(1);
  return b;
}

// Destination texel i covers the source interval from i * src / dst to (i + 1) * src / dst, and a
// tap's weight is its share of that interval. For 5 to 3, texel 1 covers 1.667 to 3.333: a third
// of texel 1, all of texel 2 and a third of texel 3, divided by 1.667, gives 0.2, 0.6 and 0.2.
TEST(MipMapLevels, OneAxisWeightsFollowTheRatioOfTheSizes) {
  struct Case {
    int src, dst, i;
    std::vector<std::pair<int, double>> taps;  // positive weights only
  };
  const Case cases[] = {
      {5, 3, 0, {{0, 0.6}, {1, 0.4}}},           {5, 3, 1, {{1, 0.2}, {2, 0.6}, {3, 0.2}}},
      {5, 3, 2, {{3, 0.4}, {4, 0.6}}},           {3, 2, 0, {{0, 2.0 / 3}, {1, 1.0 / 3}}},
      {3, 2, 1, {{1, 1.0 / 3}, {2, 2.0 / 3}}},   {1, 1, 0, {{0, 1.0}}},
      {10, 5, 4, {{8, 0.5}, {9, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + " to " + std::to_string(c.dst) + " texel " + std::to_string(c.i));
    int32_t taps[3];
    double weights[3];
    mip_map_detail::resampleTaps(c.i, c.src, c.dst, taps, weights);
    std::vector<std::pair<int, double>> got;
    for (int k = 0; k < 3; ++k) {
      // Three taps are filled in even where fewer count. Those with weight zero must still be
      // valid indices, so a kernel may read all three without a bounds test; for a source of one
      // texel, all must be 0.
      EXPECT_GE(taps[k], 0);
      EXPECT_LT(taps[k], c.src);
      if (weights[k] > 0) got.push_back({taps[k], weights[k]});
    }
    ASSERT_EQ(got.size(), c.taps.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, c.taps[k].first);
      EXPECT_NEAR(got[k].second, c.taps[k].second, 1e-12);
    }
  }
}

// Level `level` from the decoded texels of the level before, in double:
// coverage weights per axis (2 x 2 means where a side halves exactly).
std::vector<std::array<double, 4>> mipLevelsReference(const std::vector<std::array<double, 4>>& src, int sw,
                                                      int sh, int w, int h) {
  // Lists the source texels that the interval from a to b overlaps, with weights that add up to 1.
  // Overlaps up to 1e-12 are dropped, as rounding can push an interval's end a hair past a texel
  // border and yield a tap that covers nothing.
  auto weights = [](int i, int s, int d) {
    std::vector<std::pair<int, double>> out;
    const double scale = double(s) / d, a = i * scale, b = a + scale;
    for (int k = int(a); k < s && k < b; ++k) {
      const double overlap = std::min(b, k + 1.0) - std::max(a, double(k));
      if (overlap > 1e-12) out.push_back({k, overlap / scale});
    }
    return out;
  };
  std::vector<std::array<double, 4>> dst(size_t(w) * h, {0, 0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (auto [sx, wx] : weights(x, sw, w))
        for (auto [sy, wy] : weights(y, sh, h))
          for (int c = 0; c < 4; ++c) dst[size_t(y) * w + x][c] += wx * wy * src[size_t(sy) * sw + sx][c];
  return dst;
}

// Uses the texel's own decode, without the buffer's transfer function, so the values are those
// stored. The level must be built already, since its pointer is followed unchecked.
template <class P>
std::vector<std::array<double, 4>> mipLevelsDecoded(MipMapBuffer<P, 0>& b, int level) {
  const int w = b.levelWidths[level], h = b.levelHeights[level];
  std::vector<std::array<double, 4>> out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const AColor c = b.levels[level]->getPixelPtr(x, y)->decode();
      out[size_t(y) * w + x] = {c.color.r, c.color.g, c.color.b, c.alpha};
    }
  return out;
}

TEST(MipMapLevels, ExactHalvingsAndTheGeneralKernelMatchCoverageMeans) {
  // 10 x 2 halves exactly to 5 x 1; 64 x 32 halves exactly down to 2 x 1 and
  // takes 1 x 1 from the general kernel; 5 x 3 never halves exactly.
  for (auto [w, h] : {std::pair{10, 2}, std::pair{64, 32}, std::pair{5, 3}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    // Each channel gets its own pattern, a ramp, a repeating product, a single column and
    // alternating rows, so that swapped channels, axes or taps show up as a difference.
    auto b = mipLevelsFilled<AColorBmp>(w, h, [](AColorBmp& p, int x, int y) {
      p.data.c[0] = float(x * 7 + y * 3) / 50.0f;
      p.data.c[1] = float((x * y) % 5) / 4.0f;
      p.data.c[2] = float(x == 0);
      p.data.c[3] = 0.25f + float(y % 2) * 0.5f;
    });
    b->buildLevels(b->numLevels - 1);
    for (int l = 1; l < b->numLevels; ++l) {
      ASSERT_EQ(b->levelBuilt[l].load(), 1);
      // The reference starts from the buffer's own level l - 1 rather than from the previous
      // reference, so errors do not add up and a failure points at one level.
      const auto expected = mipLevelsReference(mipLevelsDecoded(*b, l - 1), b->levelWidths[l - 1],
                                               b->levelHeights[l - 1], b->levelWidths[l], b->levelHeights[l]);
      const auto got = mipLevelsDecoded(*b, l);
      double worst = 0;
      for (size_t i = 0; i < got.size(); ++i)
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(got[i][c] - expected[i][c]));
      EXPECT_LT(worst, 1e-6) << "level " << l;
    }
  }
}

TEST(MipMapLevels, StoredValuesOfConstantTexturesAcrossLevels) {
  {
    // Two texels of 0 and two of 255 halve to 0.5 * 256 = 128.
    auto b = mipLevelsFilled<RGB32Bmp>(2, 2, [](RGB32Bmp& p, int x, int) {
      for (auto& c : p.data.c) c = x ? 255 : 0;
    });
    b->buildLevels(1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b->levels[1]->getPixelPtr(0, 0)->data.c[k], 128);
  }
  // The format arrives as a type_identity tag, so that P can be deduced without making a texel. An
  // 8 x 8 buffer has three levels above 0, hence three expected values. ASSERT_EQ returns from
  // this lambda only, so the remaining constants are still tried.
  auto constant = [](auto tag, int value, std::vector<int> perLevel) {
    using P = typename decltype(tag)::type;
    SCOPED_TRACE(std::string(P::kName) + " " + std::to_string(value));
    auto b = mipLevelsFilled<P>(8, 8, [&](P& p, int, int) {
      for (auto& c : p.data.c) c = decltype(p.data.c[0])(value);
    });
    b->buildLevels(b->numLevels - 1);
    for (int l = 1; l < b->numLevels; ++l)
      for (int y = 0; y < b->levelHeights[l]; ++y)
        for (int x = 0; x < b->levelWidths[l]; ++x)
          for (auto c : b->levels[l]->getPixelPtr(x, y)->data.c)
            ASSERT_EQ(int(c), perLevel[size_t(l - 1)]) << "level " << l;
  };
  for (int v : {0, 1, 100, 127, 128, 254, 255}) constant(std::type_identity<RGB32Bmp>{}, v, {v, v, v});
  for (int v : {0, 1, 32768, 65407, 65535}) constant(std::type_identity<RGB64Bmp>{}, v, {v, v, v});
  // Levels are made from stored values, so a rounding step can repeat: 65408 gains one per level,
  // whereas 65407 above stays put. 65533 climbs the same way until it reaches the maximum, 65535,
  // and holds there.
  constant(std::type_identity<RGB64Bmp>{}, 65408, {65409, 65410, 65411});
  constant(std::type_identity<RGB64Bmp>{}, 65533, {65534, 65535, 65535});
  for (int v : {-127, -100, -1, 0, 1, 127}) constant(std::type_identity<RGB32BmpSigned>{}, v, {v, v, v});
  // -128 turns into -127 at the first level and then stays, unlike the other signed values, which
  // are kept.
  constant(std::type_identity<RGB32BmpSigned>{}, -128, {-127, -127, -127});
  for (int v : {-127, -1, 0, 5, 127}) constant(std::type_identity<MonoS8Bmp>{}, v, {v, v, v});
  for (int v : {0, 77, 255}) constant(std::type_identity<MonoU8Bmp>{}, v, {v, v, v});
}

// 200 * 2^-135 is about 1.56 * 2^-128, less than the smallest normal float, 2^-126. The left half
// of level 1 averages four such equal texels and must still store zeros. The pattern does not
// depend on y, so row 0 is enough.
TEST(MipMapLevels, RGBEBelowTheSmallestSharedExponentStoresZeroBytes) {
  auto b = mipLevelsFilled<RGBE32Bmp<0>>(4, 4, [](RGBE32Bmp<0>& p, int x, int) {
    p.data.m[0] = p.data.m[1] = p.data.m[2] = 200;
    p.data.e = x < 2 ? 1 : 0;  // 200 * 2^-135 and black
  });
  b->buildLevels(2);
  for (int l = 1; l <= 2; ++l)
    for (int x = 0; x < b->levelWidths[l]; ++x) {
      const auto& d = b->levels[l]->getPixelPtr(x, 0)->data;
      // The OR is zero only if the three mantissas and the exponent all are.
      EXPECT_EQ(d.m[0] | d.m[1] | d.m[2] | d.e, 0);
    }
}

// Our levels as raw RGB bytes for Pillow.
template <class P>
std::string mipLevelsRGBBytes(MipMapBuffer<P, 0>& b, int level) {
  std::string bytes;
  for (int y = 0; y < b.levelHeights[level]; ++y)
    for (int x = 0; x < b.levelWidths[level]; ++x) {
      const auto& c = b.levels[level]->getPixelPtr(x, y)->data.c;
      // Channels are stored blue first, so they are written in reverse. Rows follow each other
      // without padding, the layout that Pillow's frombytes expects.
      bytes += char(c[2]), bytes += char(c[1]), bytes += char(c[0]);
    }
  return bytes;
}

TEST(MipMapLevels, ExactHalvingsAgreeWithPillowsReduce) {
  auto b = mipLevelsLoaded<RGB24Bmp>(kMipLevelsUVTest);
  ASSERT_EQ(b->width, 512);
  b->buildLevels(b->numLevels - 1);
  testsupport::TempFolder folder;
  for (int l = 1; l < b->numLevels; ++l) {
    const int sw = b->levelWidths[l - 1], sh = b->levelHeights[l - 1];
    const std::string above = folder / "above.rgb";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(above, std::ios::binary) << mipLevelsRGBBytes(*b, l - 1);
    // Pillow halves our level l - 1, not its own result, so each level is judged alone. The answer
    // comes back as hex, which passes through text output unharmed at two digits per byte.
    const std::string hex = testsupport::runTool(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "im = Image.frombytes('RGB', (" + std::to_string(sw) + ", " + std::to_string(sh) + "), "
        "open(sys.argv[1], 'rb').read()); sys.stdout.write(im.reduce(2).tobytes().hex())\" " + above);
    const std::string ours = mipLevelsRGBBytes(*b, l);
    ASSERT_EQ(hex.size(), 2 * ours.size()) << "level " << l;
    int worst = 0;
    // Going through uint8_t first keeps bytes above 127 from turning negative where char is
    // signed.
    for (size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(int(uint8_t(ours[i])) - std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
    EXPECT_LE(worst, 1) << "level " << l;
  }
}

TEST(MipMapLevels, OddSizedLevelsAgreeWithACoverageReference) {
  auto b = mipLevelsLoaded<RGB24Bmp>(kMipLevelsLogo);
  ASSERT_EQ(b->width, 211);
  b->buildLevels(b->numLevels - 1);
  // Each side is half the one before, rounded up: 211 gives 106, 53 gives 27 and 7 gives 4. Most
  // steps therefore need the general kernel, while 106 to 53 is exact.
  const std::vector<int> sides = {211, 106, 53, 27, 14, 7, 4, 2, 1};
  ASSERT_EQ(b->numLevels, int(sides.size()));
  for (int l = 1; l < b->numLevels; ++l) {
    EXPECT_EQ(b->levelWidths[l], sides[size_t(l)]);
    const auto expected = mipLevelsReference(mipLevelsDecoded(*b, l - 1), b->levelWidths[l - 1],
                                             b->levelHeights[l - 1], b->levelWidths[l], b->levelHeights[l]);
    const auto got = mipLevelsDecoded(*b, l);
    double worst = 0;
    // The errors are in steps of an 8-bit channel. The reference mean is not quantised, so the
    // limit of 1 has to cover the rounding of the stored level. Alpha is left out, as this format
    // is compared on its three colours.
    for (size_t i = 0; i < got.size(); ++i)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(got[i][c] - expected[i][c]) * 255.0);
    EXPECT_LE(worst, 1.0) << "level " << l;
  }
}

// The sRGB curves in double, written out here so that the expected values do not depend on the
// TransferFunction being tested.
double mipLevelsSRGBDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double mipLevelsSRGBEncode(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Averaging must happen between decoding and encoding. Two texels of 0 and two of 255 have the
// linear mean 0.5, which encodes to about 188, where a mean of the stored bytes would give about
// 128.
TEST(MipMapLevels, WithSRGBTheMeanIsTakenOfLinearValues) {
  // Declared before the buffer and so destroyed after it, because the buffer holds only the raw
  // pointer.
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  auto b = mipLevelsLoaded<RGB24Bmp>(kMipLevelsUVTest, srgb.get());
  b->buildLevels(b->numLevels - 1);
  for (int l = 1; l < b->numLevels; ++l) {
    const int w = b->levelWidths[l], sw = b->levelWidths[l - 1];
    int worst = 0;
    for (int y = 0; y < b->levelHeights[l]; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          // k walks the 2 x 2 block above (x, y): its low bit picks the column, its high bit the
          // row. This is valid only because the image's sides halve exactly.
          for (int k = 0; k < 4; ++k)
            sum += mipLevelsSRGBDecode(b->levels[l - 1]->getPixelPtr(2 * x + k % 2, 2 * y + k / 2)->data.c[c] / 255.0);
          const double expected = mipLevelsSRGBEncode(sum / 4) * 255.0;
          // Rounding up makes the limit strict: a difference of 1.0 counts as 1, but 1.01 counts
          // as 2 and fails.
          worst = std::max(worst, int(std::ceil(std::fabs(b->levels[l]->getPixelPtr(x, y)->data.c[c] - expected))));
        }
    EXPECT_LE(worst, 1) << "level " << l << " of width " << sw;
  }
}

// Tag-1 bytes of the storage of an array of the level's size, as the
// allocator counts them (usable block sizes).
template <class P>
int64_t mipLevelsStorage(MipMapBuffer<P, 0>& b, int level) {
  Array2D<P, 1048576> image;
  image.setSize(b.levelWidths[level], b.levelHeights[level]);
  // The guard makes the allocation count under tag 1, the tag whose live bytes are read before and
  // after it.
  MemoryTagGuard tag(1);
  const int64_t before = zorv::liveBytesForTag(1);
  EXPECT_TRUE(image.allocate());
  // The difference is taken while the array is still alive; its destructor frees the storage after
  // the return value is computed, so measuring leaves the count as it was.
  return zorv::liveBytesForTag(1) - before;
}

// Empty work items, run only so that the pool makes its threads and records before memory is
// measured.
class MipLevelsNopJob : public MultiThreadedFor {
 public:
  void processIndex(int, int*, int, int) override {}
};

// The buffer's pool with its threads made, so that they are not counted as
// level storage.
template <class P>
void mipLevelsWarmPool(MipMapBuffer<P, 0>& b) {
  // The first call for a buffer must come from one thread alone, as it may set threadManager.
  // Later calls from several threads at once then only read it.
  if (!b.threadManager) b.threadManager = b.getDefaultThreadManager();
  // Under the builder's tag, so that what the pool keeps of a run is made now.
  MemoryTagGuard tag(1);
  MipLevelsNopJob job;
  const int n = getNumThreads();
  MultiThreadedFor::runOnPool(&job, b.threadManager, n, n, nullptr, 0);
}

TEST(MipMapLevels, LevelZeroBuildsNothing) {
  auto b = mipLevelsFilled<RGB32Bmp>(16, 16, [](RGB32Bmp&, int, int) {});
  const int64_t before = zorv::liveBytesForTag(1);
  // Level 0 is the image itself, so asking for it must neither allocate nor touch the entries of
  // the other levels.
  b->buildLevels(0);
  EXPECT_EQ(zorv::liveBytesForTag(1), before);
  for (int l = 1; l < b->numLevels; ++l) {
    EXPECT_EQ(b->levels[l], nullptr);
    EXPECT_EQ(b->levelBuilt[l].load(), 0);
  }
}

// Every level of b built again on the calling thread alone, from b's level 0.
template <class P>
void mipLevelsExpectSameAsOneThread(MipMapBuffer<P, 0>& b) {
  // Stops at the first level not built. Each reference is made from the buffer's stored level l -
  // 1, so a mismatch belongs to level l.
  for (int l = 1; l < b.numLevels && b.levelBuilt[l].load(); ++l) {
    Array2D<P, 1048576> reference;
    reference.setSize(b.levelWidths[l], b.levelHeights[l]);
    ASSERT_TRUE(reference.allocate());
    typename MipMapBuffer<P, 0>::BuildPlaneMT job;
    job.buffer = &b;
    // Has to agree with the item count passed to runOnPool below, so that the items together cover
    // the whole level.
    job.itemCount = 5;
    job.level = l;
    // The halving kernel applies only if both sides are exactly twice as long: 10 x 2 to 5 x 1
    // qualifies, 2 x 1 to 1 x 1 does not.
    job.halving = b.levelWidths[l - 1] == 2 * b.levelWidths[l] && b.levelHeights[l - 1] == 2 * b.levelHeights[l];
    job.destination = &reference;
    job.source = b.levels[l - 1];
    job.decoder = &b.decoder;
    // The job runs on this thread, so the SSE control word is saved and put back, in case the job
    // changes the rounding or denormal mode.
    const unsigned mode = _mm_getcsr();
    MultiThreadedFor::runOnPool(&job, nullptr, 5, 1, nullptr, 0);
    _mm_setcsr(mode);
    // Comparing row by row leaves any gap between rows out of the comparison.
    for (int y = 0; y < b.levelHeights[l]; ++y)
      ASSERT_EQ(std::memcmp(reference.getPixelPtr(0, y), b.levels[l]->getPixelPtr(0, y), sizeof(P) * b.levelWidths[l]),
                0)
          << "level " << l << " row " << y;
  }
}

TEST(MipMapLevels, ManyThreadsAskingForRandomLevelsBuildEachOnce) {
  // Taken before the buffer exists and compared after the inner scope has destroyed it, so a level
  // array that was replaced and lost shows as a remainder.
  const int64_t start = zorv::liveBytesForTag(1);
  {
    auto b = mipLevelsLoaded<RGB24Bmp>(kMipLevelsTruck);
    ASSERT_EQ(b->width, 2048);
    mipLevelsWarmPool(*b);
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&, t] {
        // Seeded with the thread's index, so the levels asked for are the same on each run and
        // only the timing varies.
        std::mt19937 pick{uint32_t(t)};
        // The pool keeps a record per thread that ever ran a job on it.
        mipLevelsWarmPool(*b);
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < 8; ++k) {
          const int l = int(pick() % uint32_t(b->numLevels));
          // The same pattern a reader would use: an acquire load of the flag first, and a build
          // request only if the level is not there yet.
          if (!b->levelBuilt[l].load(std::memory_order_acquire)) b->buildLevels(l);
          ASSERT_EQ(b->levelBuilt[l].load(std::memory_order_acquire), 1);
        }
      });
    while (ready.load() < 16) std::this_thread::yield();
    // Measured once all 16 threads have warmed the pool and are waiting, so their records are not
    // counted as level storage.
    const int64_t before = zorv::liveBytesForTag(1);
    go = true;
    for (auto& t : threads) t.join();
    // The random picks may have missed the coarsest levels; after this call all levels exist and
    // the sum below can run over every one.
    b->buildLevels(b->numLevels - 1);
    int64_t storage = 0;
    for (int l = 1; l < b->numLevels; ++l) storage += mipLevelsStorage(*b, l);
    // The pool keeps a few small records of runs under the caller's tag; a
    // level made twice would add a whole level (and leak, seen below).
    const int64_t grown = zorv::liveBytesForTag(1) - before;
    EXPECT_GE(grown, storage);
    EXPECT_LT(grown - storage, 16384);
    mipLevelsExpectSameAsOneThread(*b);
  }
  EXPECT_EQ(zorv::liveBytesForTag(1), start);
}

// The requests overlap in levels 1 to 3, which both threads need, while 4 and 5 are wanted by one.
// Level 6 must stay null, as a request builds no further than its own level.
TEST(MipMapLevels, TwoRequestsAtOnceMakeEveryLevelOnce) {
  const int64_t start = zorv::liveBytesForTag(1);
  auto b = mipLevelsFilled<RGB32Bmp>(256, 256, [](RGB32Bmp& p, int x, int y) { p.data.c[0] = uint8_t(x ^ y); });
  mipLevelsWarmPool(*b);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  auto ask = [&](int level) {
    mipLevelsWarmPool(*b);
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    b->buildLevels(level);
  };
  std::thread a(ask, 3), c(ask, 5);
  while (ready.load() < 2) std::this_thread::yield();
  const int64_t before = zorv::liveBytesForTag(1);
  go = true;
  a.join();
  c.join();
  int64_t storage = 0;
  for (int l = 1; l <= 5; ++l) {
    ASSERT_EQ(b->levelBuilt[l].load(), 1);
    storage += mipLevelsStorage(*b, l);
  }
  EXPECT_EQ(b->levels[6], nullptr);
  // As above: room for the pool's records, not for a level made twice.
  const int64_t grown = zorv::liveBytesForTag(1) - before;
  EXPECT_GE(grown, storage);
  EXPECT_LT(grown - storage, 4096);
  // A level made twice would have leaked its first array.
  b.reset();
  // The buffer had to be destroyed first; otherwise its live levels would hide whether anything
  // was lost.
  EXPECT_EQ(zorv::liveBytesForTag(1), start);
}

TEST(MipMapLevels, StorageFailureStopsTheWalkAndALaterRequestResumes) {
  auto fill = [](RGB32Bmp& p, int x, int) { p.data.c[1] = uint8_t(x); };
  // Level 3 of 1024 x 1024 is one 64 KiB block; every later level and every
  // record of the pool is far smaller, so only that block fails.
  auto b = mipLevelsFilled<RGB32Bmp>(1024, 1024, fill);
  // Levels 1 and 2 take 1 MiB and 256 KiB, both above the limit set below, so they are built while
  // allocation still works.
  b->buildLevels(2);
  // Lifts the limit even if the test is left early, so that later tests do not inherit failing
  // allocations.
  struct ClearFailures {
    ~ClearFailures() { zorv::clearAllocationFailures(); }
  } clear;
  zorv::failAllocationsAbove(32768);
  // Levels 4 to 6 would fit under the limit, 16 KiB and less, but each is made from the level
  // before it. With level 3 refused, the walk must stop there and leave the rest unbuilt and null.
  b->buildLevels(6);
  zorv::clearAllocationFailures();
  for (int l = 1; l <= 2; ++l) EXPECT_EQ(b->levelBuilt[l].load(), 1) << l;
  for (int l = 3; l <= 6; ++l) {
    EXPECT_EQ(b->levelBuilt[l].load(), 0) << l;
    EXPECT_EQ(b->levels[l], nullptr) << l;
  }
  // The same request now has to pick up at level 3, which shows that the failure left no lasting
  // mark on the buffer.
  b->buildLevels(6);
  for (int l = 3; l <= 6; ++l) EXPECT_EQ(b->levelBuilt[l].load(), 1) << l;
  mipLevelsExpectSameAsOneThread(*b);
}

// Every item asks for the last level; the one that takes the lock builds
// it on the same pool while the others wait on the lock.
class MipLevelsNestedJob : public MultiThreadedFor {
 public:
  MipMapBuffer<RGB32Bmp, 0>* buffer = nullptr;
  void processIndex(int, int*, int, int) override { buffer->buildLevels(buffer->numLevels - 1); }
};

// The hard case is a pool whose threads are all busy: one item builds while the others block on
// the lock. If the builder waited for those workers to take a share, neither side could go on, so
// the calling thread must be able to finish the build itself.
TEST(MipMapLevels, BuildingFromInsideAJobOnTheBuffersOwnPoolCompletes) {
  auto b = mipLevelsFilled<RGB32Bmp>(512, 512, [](RGB32Bmp& p, int x, int y) { p.data.c[2] = uint8_t(x + y); });
  b->threadManager = b->getDefaultThreadManager();
  // Runs on a separate thread so that this one can keep time.
  auto done = std::async(std::launch::async, [&] {
    MipLevelsNestedJob job;
    job.buffer = b.get();
    const int n = getNumThreads();
    MultiThreadedFor::runOnPool(&job, b->threadManager, n, n, nullptr, 0);
  });
  // A failed assertion would not be enough here: the future of std::async waits for its task when
  // destroyed, so a deadlock would hang the test anyway. _Exit ends the process without running
  // destructors.
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: nested level build did not complete within 60 s\n");
    std::_Exit(1);
  }
  for (int l = 1; l < b->numLevels; ++l) EXPECT_EQ(b->levelBuilt[l].load(), 1);
}

}  // namespace
