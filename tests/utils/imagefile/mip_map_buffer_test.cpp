// Mip-map buffer objects: the 50 classes, their settings and interfaces,
// level tables, filling from memory and release.
#include "utils/imagefile/mip_map_buffer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/recording_time_tracker.h"
#include "support/wait_until.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/core/transfer_function.h"
#include "utils/core/win_thread_manager.h"

namespace {

using namespace ZUtils;
using mipmaptest::CountingTileLoader;
using mipmaptest::RecordingResidencyManager;
using mipmaptest::ScriptedHeaderBuf;

// The three kinds of a class, for the table over all of them.
enum class MipBufKind { kBmp, kTIF, kEXR };

// Creates a buffer of one of the three kinds for a pixel format; the caller owns it. The branches
// return different types, which works with auto* only because if constexpr discards those not
// taken. An in-memory buffer has no use for maxLevelSize and manager, so both are ignored there.
template <class P, MipBufKind Kind>
auto* mipBufMake(int maxLevelSize = 0, int unsignedColorSource = 0, ResidencyManager* manager = nullptr,
                 ThreadManager* threads = nullptr, TransferFunction* transfer = nullptr) {
  if constexpr (Kind == MipBufKind::kBmp)
    return new MipMapBmpBuf<P>(threads, transfer, unsignedColorSource);
  else if constexpr (Kind == MipBufKind::kTIF)
    return new MipMapTIFBuf<P>(manager, threads, new TIFTileLoaderParams(nullptr), nullptr, maxLevelSize,
                               transfer, unsignedColorSource);
  else
    return new MipMapEXRBuf<P>(manager, threads, new EXRTileLoaderParams(nullptr), nullptr, maxLevelSize,
                               transfer, unsignedColorSource);
}

// These texts must equal the part of getName's answer before the angle bracket, because the
// fresh-buffer check builds its expected name from them.
const char* mipBufKindName(MipBufKind kind) {
  return kind == MipBufKind::kBmp   ? "MipMapBmpBuf"
         : kind == MipBufKind::kTIF ? "MipMapTIFBuf"
                                    : "MipMapEXRBuf";
}

// Checks one class from construction to destruction: the defaults, the name, the side interfaces
// and the instance counter. It works through the MipMapBuffer base, so the same code covers every
// kind.
template <class P, MipBufKind Kind>
void mipBufCheckFresh(int& classes) {
  // Counted for the caller, which compares the total with the number of classes it expects to have
  // visited.
  ++classes;
  constexpr bool kTiled = Kind != MipBufKind::kBmp;
  const std::string label = std::string(mipBufKindName(Kind)) + "<" + P::kName + ">";
  SCOPED_TRACE(label);
  using Buffer = MipMapBuffer<P, kTiled ? 1 : 0>;
  // The counter is static per pixel format and storage kind, so the TIFF and OpenEXR classes of a
  // format share it. Comparing with the value found here keeps the check independent of other
  // buffers.
  const int countBefore = Buffer::instanceCount;
  std::unique_ptr<Buffer> b(mipBufMake<P, Kind>(kTiled ? 512 : 0));
  EXPECT_EQ(Buffer::instanceCount, countBefore + 1);

  EXPECT_EQ(b->isTiled(), kTiled);
  EXPECT_EQ(b->getWidth(), 0);
  EXPECT_EQ(b->getHeight(), 0);
  EXPECT_EQ(b->getNumLevels(), 0);
  EXPECT_EQ(b->getLevelPixelCounts(), nullptr);
  EXPECT_EQ(b->getLevelWidths(), nullptr);
  EXPECT_EQ(b->getLevelHeights(), nullptr);
  EXPECT_EQ(b->getValueScale(), 1.0f);
  EXPECT_EQ(b->filterParams.blur, 1.0f);
  EXPECT_EQ(b->filterParams.gaussAlpha, 2.0f);
  EXPECT_EQ(b->filterParams.maxAnisotropy, 16.0f);
  EXPECT_EQ(b->filterParams.singleLevel, 0);
  EXPECT_EQ(b->interpolation, 0);
  EXPECT_EQ(b->filterType, 0);
  // No start level is chosen yet, although a tiled buffer already carries its limit of 512; the
  // choice needs the level sizes.
  EXPECT_EQ(b->firstLevel, -1);
  EXPECT_EQ(b->maxLevelSize, kTiled ? 512 : 0);
  EXPECT_EQ(b->ellipticWeightsReady.load(), 0);
  EXPECT_EQ(b->ellipticWeights.table.count, 0);
  EXPECT_EQ(b->ellipticWeights.table.step, 100);
  EXPECT_EQ(b->ellipticWeights.radius, 1.0f);
  EXPECT_EQ(b->windowMapping.windowsDiffer, 0);

  char name[50] = {};
  // getName writes into the caller's array and returns that same pointer.
  EXPECT_EQ(b->getName(name, sizeof name), name);
  EXPECT_EQ(std::string(name), label);

  // The check-pixels part is offered in memory only, with the buffer as its owner.
  PluginInterface* check = b->newInterface(EXT_BMPFLOATBUF_CHECK_PIXELS);
  if (kTiled) {
    EXPECT_EQ(check, nullptr);
  } else {
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getOwner(), static_cast<PluginBase*>(b.get()));
    EXPECT_STREQ(check->getInterfaceName(), "EXT_BMPFLOATBUF_CHECK_PIXELS");
  }
  auto* timing = dynamic_cast<TimeTrackerAccessInterface*>(b->newInterface(EXT_TIME_TRACKER_ACCESS_PLUGIN));
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->getOwner(), static_cast<PluginBase*>(b.get()));
  EXPECT_STREQ(timing->getInterfaceName(), "EXT_TIME_TRACKER_ACCESS_PLUGIN");
  // An id the buffer does not know gives null.
  EXPECT_EQ(b->newInterface(12345), nullptr);
  testsupport::RecordingTimeTracker tracker;
  timing->setTimeTracker(&tracker);
  EXPECT_EQ(timing->getTimeTracker(), &tracker);
  // freeMem also drops the tracker pointer. The timing interface itself stays usable afterwards,
  // as it goes away only with the buffer.
  b->freeMem();
  EXPECT_EQ(timing->getTimeTracker(), nullptr);

  // Released by hand, so that the destructor has run before the counter is read again.
  b.reset();
  EXPECT_EQ(Buffer::instanceCount, countBefore);
}

// The tuple pointer only carries the list of pixel formats into template deduction. It is null and
// is not read; the comma fold runs the check once per format in list order.
template <MipBufKind Kind, class... P>
void mipBufCheckFreshAll(int& classes, std::tuple<P...>*) {
  (mipBufCheckFresh<P, Kind>(classes), ...);
}

// Three format lists, one per kind, together have to give 50 classes. A format added to a list
// changes this number.
TEST(MipMapBuffer, EveryClassStartsEmptyWithItsNameAndInterfaces) {
  int classes = 0;
  mipBufCheckFreshAll<MipBufKind::kBmp>(classes, static_cast<TexturePixelFormats*>(nullptr));
  mipBufCheckFreshAll<MipBufKind::kTIF>(classes, static_cast<TiledPixelFormats*>(nullptr));
  mipBufCheckFreshAll<MipBufKind::kEXR>(classes, static_cast<EXRPixelFormats*>(nullptr));
  EXPECT_EQ(classes, 50);
}

// The name comes from the format's kName, which need not be spelled like the C++ type: RGB32Bmp
// reports itself as RBG32Bmp.
TEST(MipMapBuffer, NameIsCutToTheCallersBuffer) {
  MipMapBmpBuf<RGB32Bmp> b(nullptr, nullptr, 0);
  char full[50] = {};
  EXPECT_STREQ(b.getName(full, sizeof full), "MipMapBmpBuf<RBG32Bmp>");
  // Ten bytes hold nine characters and the terminator. The array is filled with x first, so a
  // missing terminator would show up in the comparison.
  char cut[10];
  std::memset(cut, 'x', sizeof cut);
  EXPECT_STREQ(b.getName(cut, sizeof cut), "MipMapBmp");
  std::unique_ptr<MipMapEXRBuf<HalfBmp>> exr(mipBufMake<HalfBmp, MipBufKind::kEXR>());
  EXPECT_STREQ(exr->getName(full, sizeof full), "MipMapEXRBuf<HalfBmp>");
}

// The base class depends on the pixel format and ranges from 0 to 3 in these cases. The unsigned
// source flag adds 4, so MonoHalfBmpMaya goes from 3 to 7, but an OpenEXR buffer ignores it and
// ColorBmp stays at 1.
TEST(MipMapBuffer, FormatClassAddsFourForUnsignedColourSourcesExceptOpenEXR) {
  struct Case {
    const char* what;
    // Owned by the table; each buffer is deleted through this base pointer after its check.
    BmpFloatBuf* buffer;
    int expected;
  } cases[] = {
      {"RGB32Bmp in memory, flag 1", mipBufMake<RGB32Bmp, MipBufKind::kBmp>(0, 1), 4},
      {"RGB32Bmp in memory, flag 0", mipBufMake<RGB32Bmp, MipBufKind::kBmp>(0, 0), 0},
      {"MonoHalfBmpMaya TIFF, flag 0", mipBufMake<MonoHalfBmpMaya, MipBufKind::kTIF>(0, 0), 3},
      {"MonoHalfBmpMaya TIFF, flag 1", mipBufMake<MonoHalfBmpMaya, MipBufKind::kTIF>(0, 1), 7},
      {"ColorBmp OpenEXR, flag 0", mipBufMake<ColorBmp, MipBufKind::kEXR>(0, 0), 1},
      {"ColorBmp OpenEXR, flag 1", mipBufMake<ColorBmp, MipBufKind::kEXR>(0, 1), 1},
      {"MonoU8Bmp in memory, flag 0", mipBufMake<MonoU8Bmp, MipBufKind::kBmp>(0, 0), 2},
      {"RGBE32Bmp<1> in memory, flag 0", mipBufMake<RGBE32Bmp<1>, MipBufKind::kBmp>(0, 0), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.buffer->getFormatClass(), c.expected) << c.what;
    delete c.buffer;
  }
}

// Mode 3 is resolved when it is set, not when it is used: the half format ends up with 0 and the
// byte format with 1. Other modes, such as 2, are stored as given.
TEST(MipMapBuffer, AutomaticInterpolationFollowsTheFormat) {
  MipMapBmpBuf<HalfBmp> half(nullptr, nullptr, 0);
  MipMapBmpBuf<RGB24Bmp> bytes(nullptr, nullptr, 0);
  half.setInterpolation(3);
  bytes.setInterpolation(3);
  EXPECT_EQ(half.interpolation, 0);
  EXPECT_EQ(bytes.interpolation, 1);
  half.setInterpolation(2);
  bytes.setInterpolation(2);
  EXPECT_EQ(half.interpolation, 2);
  EXPECT_EQ(bytes.interpolation, 2);
}

TEST(MipMapBuffer, OnlyANewGaussAlphaInvalidatesTheWeights) {
  MipMapBmpBuf<RGB24Bmp> b(nullptr, nullptr, 0);
  // Set by hand to pretend that the table is built; only the flag is observed, so no real table is
  // needed.
  b.ellipticWeightsReady = 1;
  // The second value, gaussAlpha, equals the default of 2. Blur, anisotropy and the single level
  // switch change, and none of them may cost a rebuild.
  FilterParams same{3.0f, 2.0f, 8.0f, 1};
  b.setFilterParams(same);
  EXPECT_EQ(b.ellipticWeightsReady.load(), 1);
  EXPECT_EQ(b.filterParams.blur, 3.0f);
  EXPECT_EQ(b.filterParams.singleLevel, 1);
  FilterParams nan = same;
  // NaN != 2 is true in C++, so a plain inequality test in the setter would clear the flag here.
  // The setter must compare in a way that does not take NaN for a change.
  nan.gaussAlpha = std::nanf("");
  b.setFilterParams(nan);
  EXPECT_EQ(b.ellipticWeightsReady.load(), 1);
  // Put back directly, so the next call is a change from 2 to 4 whatever the NaN call has left
  // behind.
  b.filterParams.gaussAlpha = 2.0f;
  FilterParams other = same;
  other.gaussAlpha = 4.0f;
  b.setFilterParams(other);
  EXPECT_EQ(b.ellipticWeightsReady.load(), 0);
  EXPECT_EQ(b.filterParams.gaussAlpha, 4.0f);
}

// The pixel format decides how a transfer function is used. RGB32Bmp and RGB64Bmp get lookup
// tables of kind 1 and 2, HalfBmp applies the function while decoding without a table, and
// AColorBmp does not apply it on decoding at all.
TEST(MipMapBuffer, TransferSetUpFollowsTheFormatAndIsShared) {
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  ASSERT_NE(srgb, nullptr);
  MipMapBmpBuf<RGB32Bmp> a(nullptr, srgb.get(), 0), b(nullptr, srgb.get(), 0);
  MipMapBmpBuf<RGB64Bmp> wide(nullptr, srgb.get(), 0);
  MipMapBmpBuf<HalfBmp> half(nullptr, srgb.get(), 0);
  MipMapBmpBuf<AColorBmp> inPlace(nullptr, srgb.get(), 0);
  ASSERT_NE(a.decoder.lut, nullptr);
  EXPECT_EQ(a.decoder.lut->kind, 1);
  // Two buffers with the same function point to the same inverse and the same table, so neither
  // may treat them as its own to delete.
  EXPECT_EQ(a.decoder.inverseTransfer, b.decoder.inverseTransfer);
  EXPECT_NE(a.decoder.inverseTransfer, nullptr);
  EXPECT_EQ(a.decoder.lut, b.decoder.lut);
  ASSERT_NE(wide.decoder.lut, nullptr);
  EXPECT_EQ(wide.decoder.lut->kind, 2);
  EXPECT_EQ(half.decoder.lut, nullptr);
  EXPECT_EQ(half.decoder.applyTransfer, 1);
  // The pointer is kept although decoding does not use it: this format converts its values when
  // the pixels are stored. Applying the function on decoding as well would convert twice.
  EXPECT_EQ(inPlace.decoder.transfer, srgb.get());
  EXPECT_EQ(inPlace.decoder.applyTransfer, 0);
  EXPECT_EQ(inPlace.decoder.inverseTransfer, nullptr);
  // Passing null takes the format back to plain decoding and lets go of the table.
  a.setTransferFunction(nullptr);
  EXPECT_EQ(a.decoder.lut, nullptr);
  EXPECT_EQ(a.decoder.applyTransfer, 0);
}

// The side interfaces are parts of the buffer, so deleting one deletes the whole buffer, and the
// buffer pointer dangles from then on. The instance counters show that the destructor ran exactly
// once in each case.
TEST(MipMapBuffer, DeletingThroughASideInterfaceDestroysTheBufferOnce) {
  using Memory = MipMapBuffer<RGB24Bmp, 0>;
  using Tiled = MipMapBuffer<RGB24Bmp, 1>;
  const int memoryBefore = Memory::instanceCount, tiledBefore = Tiled::instanceCount;
  auto* viaCheck = new MipMapBmpBuf<RGB24Bmp>(nullptr, nullptr, 0);
  delete viaCheck->newInterface(EXT_BMPFLOATBUF_CHECK_PIXELS);
  auto* viaTiming = new MipMapBmpBuf<RGB24Bmp>(nullptr, nullptr, 0);
  const uint8_t pixel[3] = {1, 2, 3};
  ErrorCode error;
  // This buffer gets an image first, so the route through the timing interface also has pixel
  // memory to release.
  viaTiming->initFromImage(error, pixel, 1, 1, 0);
  delete viaTiming->newInterface(EXT_TIME_TRACKER_ACCESS_PLUGIN);
  EXPECT_EQ(Memory::instanceCount, memoryBefore);
  auto* tiled = mipBufMake<RGB24Bmp, MipBufKind::kTIF>();
  delete tiled->newInterface(EXT_TIME_TRACKER_ACCESS_PLUGIN);
  EXPECT_EQ(Tiled::instanceCount, tiledBefore);
}

// Level tables -------------------------------------------------------------

struct MipBufLevelCase {
  int width, height;
  std::vector<int> widths, heights, counts;
};

// Each side goes to (n + 1) / 2 until both are 1. For 5 x 3 that is 3 x 2, 2 x 1, 1 x 1, with 15,
// 6, 2 and 1 pixels. A side that reaches 1 early stays there, and a 1 x 1 image still gets a
// second level.
TEST(MipMapBuffer, LevelTablesHalveEachSideRoundingUp) {
  const MipBufLevelCase cases[] = {
      {5, 3, {5, 3, 2, 1}, {3, 2, 1, 1}, {15, 6, 2, 1}},
      {1, 1, {1, 1}, {1, 1}, {1, 1}},
      {1024,
       1,
       {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1},
       std::vector<int>(11, 1),
       {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
      {4, 4, {4, 2, 1}, {4, 2, 1}, {16, 4, 1}},
      {3, 3, {3, 2, 1}, {3, 2, 1}, {9, 4, 1}},
  };
  for (const MipBufLevelCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    MipMapBmpBuf<RGB24Bmp> b(nullptr, nullptr, 0);
    std::vector<RGB24Bmp> pixels(size_t(c.width) * c.height);
    ErrorCode error;
    b.initFromImage(error, pixels.data(), c.width, c.height, 0);
    ASSERT_EQ(error.code(), 0);
    b.prepareFiltering(1);
    const int n = b.getNumLevels();
    ASSERT_EQ(n, int(c.widths.size()));
    EXPECT_EQ(std::vector<int>(b.getLevelWidths(), b.getLevelWidths() + n), c.widths);
    EXPECT_EQ(std::vector<int>(b.getLevelHeights(), b.getLevelHeights() + n), c.heights);
    EXPECT_EQ(std::vector<int>(b.getLevelPixelCounts(), b.getLevelPixelCounts() + n), c.counts);
    EXPECT_EQ(b.levels[0], b.baseLevel);
    // Level 0 is the loaded image itself and counts as built. For the others only the sizes exist
    // so far; their objects stay null and their built flags 0.
    EXPECT_EQ(b.levelBuilt[0].load(), 1);
    for (int k = 1; k < n; ++k) {
      EXPECT_EQ(b.levels[k], nullptr);
      EXPECT_EQ(b.levelBuilt[k].load(), 0);
    }
    EXPECT_EQ(b.firstLevel, -1);
  }
}

// prepareFiltering must be harmless to call when it has nothing to do: without a base level, with
// build 0, with levels already present, or with an image that has no pixels.
TEST(MipMapBuffer, LevelTablesAreLeftAloneWithoutWorkToDo) {
  const int64_t tagBefore = zorv::liveBytesForTag(1);
  // Compares table addresses and live memory as well as the level count, so tables replaced by
  // equal ones or left behind would be noticed too.
  auto expectUnchanged = [&](MipMapBmpBuf<RGB24Bmp>& b, int build, const char* what) {
    SCOPED_TRACE(what);
    const int levels = b.numLevels;
    const int* widths = b.levelWidths;
    auto* objects = b.levels;
    auto* base = b.baseLevel;
    const int64_t tag = zorv::liveBytesForTag(1);
    b.prepareFiltering(build);
    EXPECT_EQ(b.numLevels, levels);
    EXPECT_EQ(b.levelWidths, widths);
    EXPECT_EQ(b.levels, objects);
    EXPECT_EQ(b.baseLevel, base);
    EXPECT_EQ(zorv::liveBytesForTag(1), tag);
  };
  std::vector<RGB24Bmp> pixels(64 * 32);
  ErrorCode error;
  MipMapBmpBuf<RGB24Bmp> fresh(nullptr, nullptr, 0);
  expectUnchanged(fresh, 1, "no base level");
  MipMapBmpBuf<RGB24Bmp> b(nullptr, nullptr, 0);
  b.initFromImage(error, pixels.data(), 64, 32, 0);
  expectUnchanged(b, 0, "build 0");
  b.prepareFiltering(1);
  // From 64 x 32 the longer side sets the count: 64, 32, 16, 8, 4, 2, 1.
  ASSERT_EQ(b.numLevels, 7);
  expectUnchanged(b, 1, "levels already made");
  MipMapBmpBuf<RGB24Bmp> empty(nullptr, nullptr, 0);
  // Width 0 leaves a base level object that has no pixels, which is different from having no base
  // level as in the first case.
  empty.initFromImage(error, pixels.data(), 0, 32, 0);
  expectUnchanged(empty, 1, "base level without pixels");
  // Both are freed by hand because their destructors would run only after the memory check below.
  b.freeMem();
  empty.freeMem();
  EXPECT_EQ(zorv::liveBytesForTag(1), tagBefore);
}

TEST(MipMapBuffer, EllipticalFilteringBuildsTheWeightsWithTheTables) {
  std::vector<MonoFPBmp> pixels(16);
  ErrorCode error;
  MipMapBmpBuf<MonoFPBmp> plain(nullptr, nullptr, 0), elliptic(nullptr, nullptr, 0);
  // Filter type 1 is the elliptical filter. It must be set before prepareFiltering, which builds
  // the weights only when that type is chosen.
  elliptic.setFilterType(1);
  for (auto* b : {&plain, &elliptic}) {
    b->initFromImage(error, pixels.data(), 4, 4, 0);
    b->prepareFiltering(1);
  }
  EXPECT_EQ(plain.ellipticWeights.table.count, 0);
  EXPECT_EQ(plain.ellipticWeightsReady.load(), 0);
  ASSERT_EQ(elliptic.ellipticWeights.table.count, 3000);
  EXPECT_EQ(elliptic.ellipticWeightsReady.load(), 1);
  // The radius is where exp(-alpha * r * r) falls to 1e-4: for the default alpha of 2 it is
  // sqrt(9.21034 / 2) = 2.145966.
  EXPECT_NEAR(elliptic.ellipticWeights.radius, 2.145966f, 1e-6f);
  EXPECT_EQ(elliptic.ellipticWeights.table[0], 1.0f);
  // The weight at the radius is 1e-4; the last entry is one step short of it.
  EXPECT_NEAR(elliptic.ellipticWeights.table[2999], std::exp(-std::log(1e4) * 2999.0 / 3000.0), 1e-8);

  std::unique_ptr<MipMapTIFBuf<RGB24Bmp>> tiled(mipBufMake<RGB24Bmp, MipBufKind::kTIF>());
  tiled->setFilterType(1);
  // With alpha 10 the formula gives sqrt(0.921) = 0.96, below the smallest radius of 1, so 1 is
  // expected.
  tiled->filterParams.gaussAlpha = 10.0f;
  // Build 0 and no file loaded: the weights depend on the filter settings alone, so they are made
  // even when there are no levels to prepare.
  tiled->prepareFiltering(0);
  EXPECT_EQ(tiled->ellipticWeights.table.count, 3000);
  EXPECT_EQ(tiled->ellipticWeights.radius, 1.0f);
  EXPECT_EQ(tiled->ellipticWeightsReady.load(), 1);
}

// The table has 3000 entries spaced evenly in squared distance from 0 up to the squared radius.
// The radius never drops below 1, and a rebuild writes into the storage already there.
TEST(MipMapBuffer, GaussianTableReusesItsStorageAndClampsTheRadius) {
  GaussianWeights w;
  buildGaussianTable(w, 2.0f);
  float* storage = w.table.items;
  EXPECT_EQ(w.table.capacity, 3100);
  buildGaussianTable(w, 100.0f);
  EXPECT_EQ(w.table.items, storage);
  EXPECT_EQ(w.radius, 1.0f);
  // The radius is clamped to 1, so entry 1500 of 3000 stands for a squared distance of 0.5, and
  // its weight is exp(-100 * 0.5).
  EXPECT_NEAR(w.table[1500], std::exp(-50.0f), 1e-25f);
  // Scene data: NaN counts as 2, anything below 0.01 as 0.01.
  buildGaussianTable(w, std::nanf(""));
  EXPECT_NEAR(w.radius, 2.145966f, 1e-5f);
  // All three values count as 0.01, which gives a radius of sqrt(9.2103405 / 0.01), about 30.35.
  // The last entry is again close to 1e-4.
  for (float alpha : {0.0f, -1.0f, 1e-30f}) {
    buildGaussianTable(w, alpha);
    EXPECT_NEAR(w.radius, std::sqrt(921.03405f), 1e-3f) << alpha;
    EXPECT_NEAR(w.table[2999], 1e-4f, 1e-6f) << alpha;
  }
}

// Tiled level tables through a loader whose header the test writes.
template <class P = HalfBmp>
std::unique_ptr<ScriptedHeaderBuf<MipMapTIFBuf<P>>> mipBufTiled(const std::vector<std::pair<int, int>>& sizes,
                                                                int maxLevelSize, ResidencyManager* manager,
                                                                std::vector<std::string>* events = nullptr) {
  // The buffer owns the loader once constructed. An events list, if given, has to outlive the
  // buffer, because the loader still reports to it while it is being destroyed.
  auto* loader = new CountingTileLoader(events);
  auto b = std::make_unique<ScriptedHeaderBuf<MipMapTIFBuf<P>>>(manager, nullptr, loader, nullptr,
                                                                maxLevelSize, nullptr, 0);
  // The sizes are captured by value because the header function is called by loadFile, long after
  // this helper has returned.
  b->header = [sizes](MipMapTileLoaderParams& p) {
    static_cast<CountingTileLoader&>(p).setLevels(sizes);
    return ErrorCode();
  };
  return b;
}

// The start level is the first whose sides fit the limit: with 512 the sizes 2048, 1024, 512 give
// level 2. If none fits, as with 100, it is the last level. A limit of 0 or below means no choice
// and leaves -1.
TEST(MipMapBuffer, TiledFirstLevelIsTheFirstThatFitsTheSizeLimit) {
  const std::vector<std::pair<int, int>> square = {{2048, 2048}, {1024, 1024}, {512, 512}, {256, 256}};
  struct Case {
    std::vector<std::pair<int, int>> sizes;
    int maxLevelSize, firstLevel;
  } cases[] = {
      {square, 512, 2},
      {square, 100, 3},
      {square, 0, -1},
      {square, -5, -1},
      {{{600, 300}, {300, 150}}, 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.maxLevelSize) + ", level 0 " + std::to_string(c.sizes[0].first));
    auto b = mipBufTiled(c.sizes, c.maxLevelSize, nullptr);
    ErrorCode error;
    b->loadFile(error, "levels.tif", nullptr, nullptr, nullptr, 1);
    ASSERT_EQ(error.code(), 0);
    // After loadFile the buffer knows the size of level 0 but has no level object yet, so the
    // built flag is still 0, unlike an in-memory buffer with its image in place.
    EXPECT_EQ(b->getNumLevels(), 1);
    EXPECT_EQ(b->levelBuilt[0].load(), 0);
    EXPECT_EQ(b->levels[0], nullptr);
    // For a tiled buffer build 0 still makes the tables, whereas an in-memory buffer is left alone
    // by it.
    b->prepareFiltering(0);
    ASSERT_EQ(b->getNumLevels(), int(c.sizes.size()));
    EXPECT_EQ(b->firstLevel, c.firstLevel);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(b->getLevelWidths()[i], c.sizes[i].first);
      EXPECT_EQ(b->getLevelHeights()[i], c.sizes[i].second);
      EXPECT_EQ(b->getLevelPixelCounts()[i], c.sizes[i].first * c.sizes[i].second);
    }
  }
}

TEST(MipMapBuffer, TiledLevelsAreRegisteredWithTheBufferAsContext) {
  RecordingResidencyManager manager;
  auto b = mipBufTiled({{512, 512}}, 0, &manager);
  ErrorCode error;
  b->loadFile(error, "one.tif", nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  b->prepareFiltering(1);
  // A single-level file gets a second level of full size.
  ASSERT_EQ(b->getNumLevels(), 2);
  const auto calls = manager.registered();
  ASSERT_EQ(calls.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b->getLevelWidths()[i], 512);
    EXPECT_EQ(b->getLevelHeights()[i], 512);
    auto* level = b->levels[i];
    ASSERT_NE(level, nullptr);
    // The level objects exist but hold no tiles yet: no handle, no tile pool, built flag 0. Each
    // points to the buffer's own decoder, so it must not outlive the buffer.
    EXPECT_EQ(level->index, i);
    EXPECT_EQ(level->handle, nullptr);
    EXPECT_TRUE(level->isEmpty());
    EXPECT_EQ(level->tilePool, nullptr);
    EXPECT_EQ(level->decoder, &b->decoder);
    EXPECT_EQ(b->levelBuilt[i].load(), 0);
    EXPECT_EQ(calls[i].threadIndex, 0);
    EXPECT_EQ(calls[i].resource, static_cast<ManagedResource*>(level));
    // A void pointer is comparable, and can be cast back, only through the type it was made from.
    // Here that is the MipMapBuffer base and not the most derived class.
    EXPECT_EQ(calls[i].context, static_cast<void*>(static_cast<MipMapBuffer<HalfBmp, 1>*>(b.get())));
    EXPECT_NE(level->getOwner(), nullptr);
  }
  EXPECT_EQ(manager.holding(), 2);
  // A second call changes nothing.
  auto* levels = b->levels;
  b->prepareFiltering(1);
  EXPECT_EQ(b->levels, levels);
  EXPECT_EQ(manager.registered().size(), 2u);

  // Without a residency manager the level objects are made all the same; there is just nobody to
  // register them with.
  auto alone = mipBufTiled({{512, 512}, {256, 256}, {128, 128}}, 0, nullptr);
  alone->loadFile(error, "alone.tif", nullptr, nullptr, nullptr, 1);
  alone->prepareFiltering(1);
  ASSERT_EQ(alone->getNumLevels(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(alone->levels[i], nullptr);
  // The buffer goes first and takes its levels out of the manager, which must still be alive at
  // that moment.
  b.reset();
  EXPECT_EQ(manager.holding(), 0);
}

// Allocation failures of prepareFiltering leave by bad_alloc with the tag
// popped, and the buffer stays releasable (ASan checks the rest).
TEST(MipMapBuffer, LevelTableAllocationFailuresLeaveAReleasableBuffer) {
  const uint64_t tagBefore = zorv::currentMemoryTag();
  const int64_t liveBefore = zorv::liveBytesForTag(1) + zorv::liveBytesForTag(2);
  RecordingResidencyManager manager;
  int failures = 0;
  // Raising nth moves the failure point one allocation further each round. The loop ends with the
  // first round in which both calls finish without bad_alloc; 99 rounds are the upper bound.
  for (int nth = 1; nth < 100; ++nth) {
    std::vector<RGB24Bmp> pixels(40 * 30);
    ErrorCode error;
    auto memory = std::make_unique<MipMapBmpBuf<RGB24Bmp>>(nullptr, nullptr, 0);
    memory->initFromImage(error, pixels.data(), 40, 30, 0);
    auto tiled = mipBufTiled({{512, 512}, {256, 256}, {128, 128}, {64, 64}}, 0, &manager);
    tiled->loadFile(error, "t.tif", nullptr, nullptr, nullptr, 1);
    ASSERT_EQ(error.code(), 0);
    bool threw = false;
    // Switched on only after images and headers are loaded, so the failures strike inside
    // prepareFiltering and nowhere earlier.
    zorv::failAllocationsFrom(nth);
    try {
      memory->prepareFiltering(1);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    try {
      tiled->prepareFiltering(1);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Ended before the checks and the release, which should run with allocation working normally.
    zorv::clearAllocationFailures();
    EXPECT_EQ(zorv::currentMemoryTag(), tagBefore);
    for (auto* b : {static_cast<BmpFloatBuf*>(memory.get()), static_cast<BmpFloatBuf*>(tiled.get())}) {
      auto* levels = dynamic_cast<MipMapBmpFloatBuf*>(b);
      // A level count above 0 promises usable tables, so the count may not get ahead of the width
      // table when an allocation fails midway.
      if (levels->getNumLevels() > 0) {
        EXPECT_NE(levels->getLevelWidths(), nullptr);
      }
    }
    memory.reset();
    tiled.reset();
    EXPECT_EQ(manager.holding(), 0);
    if (!threw) break;
    ++failures;
  }
  // Guards against a loop that stops early and proves little: at least ten different failure
  // points must have been hit.
  EXPECT_GE(failures, 10);
  EXPECT_EQ(zorv::liveBytesForTag(1) + zorv::liveBytesForTag(2), liveBefore);
}

// initFromImage ------------------------------------------------------------

template <class P>
const uint8_t* mipBufStoredBytes(MipMapBuffer<P, 0>& b, int x, int y) {
  // Gives the pixel's bytes as they lie in memory, without decoding. The pointer is good only
  // until the buffer is filled again or freed.
  return reinterpret_cast<const uint8_t*>(b.baseLevel->getPixelPtr(x, y));
}

TEST(MipMapBuffer, InitFromStoredPixelsKeepsEveryByte) {
  // A first pixel of known value, in stored order B, G, R, A: red is 255 and decodes to 1, green
  // is 64 / 255, alpha 128 / 255.
  std::vector<uint8_t> bytes = {32, 64, 255, 128};
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = uint8_t(i);
    // Over the 256 pixels each channel runs through all byte values, shifted against the others so
    // that mixed-up channels are noticed. With v = 200 the bytes are 200, 29, 114 and 55, the sums
    // wrapping at 256.
    bytes.insert(bytes.end(), {v, uint8_t(v + 85), uint8_t(v + 170), uint8_t(255 - v)});
  }
  MipMapBmpBuf<RGB32Bmp> b(nullptr, nullptr, 0);
  ErrorCode error;
  // Layout 0 takes the input as pixels in the buffer's own format, 1 + 256 of them in one row.
  b.initFromImage(error, bytes.data(), 257, 1, 0);
  ASSERT_EQ(error.code(), 0);
  EXPECT_EQ(b.getNumLevels(), 1);
  for (int x = 0; x < 257; ++x) EXPECT_EQ(std::memcmp(mipBufStoredBytes(b, x, 0), &bytes[4 * x], 4), 0) << x;
  const AColor first = b.baseLevel->getPixelPtr(0, 0)->decode();
  EXPECT_EQ(first.color.r, 1.0f);
  EXPECT_FLOAT_EQ(first.color.g, 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(first.alpha, 128.0f / 255.0f);
  EXPECT_EQ(b.windowMapping.dataWidth, 257);
  EXPECT_EQ(b.windowMapping.displayHeight, 1);
  EXPECT_EQ(b.windowMapping.windowsDiffer, 0);
}

// Colours arrive as R, G, B and are stored as B, G, R, so 16, 32, 48 becomes 48, 32, 16; the
// fourth byte, 153, does not become alpha. Layout 1 uses the first alpha for the whole image,
// while 2 and the unlisted values -1 and 7 read one alpha per pixel. Without an alpha plane the
// image is opaque.
TEST(MipMapBuffer, InitFromPlanesTakesColourInRGBOrderAndAlphaByLayout) {
  const uint8_t colours[8] = {16, 32, 48, 153, 1, 2, 3, 4};
  const uint8_t alphas[2] = {64, 200};
  struct Case {
    int layout;
    const uint8_t* alphas;
    uint8_t first, second;
  } cases[] = {{1, alphas, 64, 64},  {2, alphas, 64, 200},   {-1, alphas, 64, 200},
               {7, alphas, 64, 200}, {1, nullptr, 255, 255}, {2, nullptr, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout));
    MipMapBmpBuf<RGB32Bmp> b(nullptr, nullptr, 0);
    ColorAlphaPlanes planes{colours, c.alphas};
    ErrorCode error;
    b.initFromImage(error, &planes, 2, 1, c.layout);
    ASSERT_EQ(error.code(), 0);
    const uint8_t* p = mipBufStoredBytes(b, 0, 0);
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{48, 32, 16, c.first}));
    EXPECT_EQ(mipBufStoredBytes(b, 1, 0)[3], c.second);
  }
  // The float format takes three floats per colour, and a missing alpha plane means 1.0 where the
  // byte format gets 255.
  const float colour[3] = {0.25f, 0.5f, 0.75f};
  for (int layout : {1, 2}) {
    MipMapBmpBuf<AColorBmp> b(nullptr, nullptr, 0);
    ColorAlphaPlanes planes{colour, nullptr};
    ErrorCode error;
    b.initFromImage(error, &planes, 1, 1, layout);
    const AColor stored = b.baseLevel->getPixelPtr(0, 0)->decode();
    EXPECT_EQ(stored, AColor(0.25f, 0.5f, 0.75f, 1.0f)) << layout;
  }
}

TEST(MipMapBuffer, InitFromRGBEPixelsDecodesTheSharedExponent) {
  // Each texel is R, G, B and a shared exponent E, worth mantissa * 2^(E - 136). With E = 136 the
  // factor is 1, so the second decodes to 1, 2, 3. Exponent 0 means black, whatever the mantissas,
  // here 9.
  const uint8_t texels[8] = {9, 9, 9, 0, 1, 2, 3, 136};
  MipMapBmpBuf<RGBE32Bmp<0>> plain(nullptr, nullptr, 0);
  MipMapBmpBuf<RGBE32Bmp<1>> maya(nullptr, nullptr, 0);
  ErrorCode error;
  plain.initFromImage(error, texels, 2, 1, 0);
  maya.initFromImage(error, texels, 2, 1, 0);
  // The template argument changes only the alpha of a black texel here: 1 in the plain format, 0
  // in the other.
  EXPECT_EQ(plain.baseLevel->getPixelPtr(0, 0)->decode(), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(maya.baseLevel->getPixelPtr(0, 0)->decode(), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  const AColor c = plain.baseLevel->getPixelPtr(1, 0)->decode();
  EXPECT_EQ(c.color.r, 1.0f);
  EXPECT_EQ(c.color.g, 2.0f);
  EXPECT_EQ(c.color.b, 3.0f);
  // The colour element of layouts 1 and 2 is B, G, R, E.
  const uint8_t element[4] = {3, 2, 1, 136};
  ColorAlphaPlanes planes{element, nullptr};
  plain.initFromImage(error, &planes, 1, 1, 2);
  const AColor fromPlanes = plain.baseLevel->getPixelPtr(0, 0)->decode();
  EXPECT_EQ(fromPlanes.color.r, 1.0f);
  EXPECT_EQ(fromPlanes.color.b, 3.0f);
}

TEST(MipMapBuffer, InitFromImageFailuresAndEmptyImages) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  ErrorCode error;
  MipMapBmpBuf<RGB32Bmp> b(nullptr, nullptr, 0);
  b.initFromImage(error, pixel, 1, 1, 0);
  auto* base = b.baseLevel;
  // A null image and null colours are refused before the buffer is touched, so the earlier image
  // must still be there, as the pointer and byte checks below confirm.
  b.initFromImage(error, nullptr, 1, 1, 0);
  EXPECT_EQ(error.code(), 3);
  ColorAlphaPlanes noColours{nullptr, pixel};
  b.initFromImage(error, &noColours, 1, 1, 1);
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(b.baseLevel, base);
  EXPECT_EQ(b.getNumLevels(), 1);
  EXPECT_EQ(mipBufStoredBytes(b, 0, 0)[2], 3);

  // A side of 0 is no error: the buffer gets one level of 0 x 5 in place of the old image.
  b.initFromImage(error, pixel, 0, 5, 0);
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(b.getNumLevels(), 1);
  EXPECT_EQ(b.getLevelWidths()[0], 0);
  EXPECT_EQ(b.getLevelHeights()[0], 5);

  std::unique_ptr<MipMapTIFBuf<RGB32Bmp>> tiled(mipBufMake<RGB32Bmp, MipBufKind::kTIF>());
  // A tiled buffer cannot be filled from memory; it answers with the same code 3 as for missing
  // input and stays empty.
  tiled->initFromImage(error, pixel, 1, 1, 0);
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(tiled->getNumLevels(), 0);

  const int64_t tagBefore = zorv::liveBytesForTag(1);
  b.initFromImage(error, pixel, 1, 1, 0);
  // Running out of memory is reported through the error code here, not by bad_alloc as in
  // prepareFiltering. The previous image is gone by then, so the buffer ends up empty and not half
  // filled.
  zorv::failAllocationsFrom(1);
  b.initFromImage(error, pixel, 1, 1, 0);
  zorv::clearAllocationFailures();
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(b.getNumLevels(), 0);
  EXPECT_EQ(b.getWidth(), 0);
  EXPECT_EQ(b.baseLevel, nullptr);
  EXPECT_EQ(b.getLevelWidths(), nullptr);
  EXPECT_LE(zorv::liveBytesForTag(1), tagBefore);
}

// Release ------------------------------------------------------------------

template <class P>
void mipBufFillPrepareRelease(TransferFunction* transfer) {
  SCOPED_TRACE(std::string(P::kName) + (transfer ? " with sRGB" : ""));
  std::vector<P> pixels(37 * 21);
  // A fill other than zero gives each format real values to work on. The pattern is a finite
  // number when read as a half, about 0.33, or as a float, about 7e-7.
  std::memset(static_cast<void*>(pixels.data()), 0x35, pixels.size() * sizeof(P));
  auto* b = new MipMapBmpBuf<P>(nullptr, transfer, 1);
  b->setFilterType(1);
  ErrorCode error;
  b->initFromImage(error, pixels.data(), 37, 21, 0);
  ASSERT_EQ(error.code(), 0);
  b->prepareFiltering(1);
  // 37 halves, rounding up, to 19, 10, 5, 3, 2 and 1, which makes seven levels.
  ASSERT_EQ(b->getNumLevels(), 7);
  EXPECT_GT(b->getMemUsage(), 0);
  b->freeMem();
  // Called twice on purpose: a second freeMem must find nothing left to release.
  b->freeMem();
  EXPECT_EQ(b->getNumLevels(), 0);
  EXPECT_EQ(b->getLevelPixelCounts(), nullptr);
  delete b;
}

template <class... P>
void mipBufReleaseAll(TransferFunction* transfer, std::tuple<P...>*) {
  (mipBufFillPrepareRelease<P>(transfer), ...);
}

TEST(MipMapBuffer, EveryInMemoryFormatReleasesAllItsMemory) {
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  // The function keeps its inverse and tables once they are made. Creating them before the
  // baseline is taken stops them from looking like memory the buffers have leaked.
  srgb->getInverse();
  srgb->getLUT(1);
  srgb->getLUT(2);
  const int64_t before = zorv::liveBytesForTag(1);
  const zorv::AllocCounters countersBefore = zorv::allocCounters();
  for (TransferFunction* t : {static_cast<TransferFunction*>(nullptr), srgb.get()})
    mipBufReleaseAll(t, static_cast<TexturePixelFormats*>(nullptr));
  EXPECT_EQ(zorv::liveBytesForTag(1), before);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, countersBefore.liveBlocks);
}

template <class Buffer>
void mipBufTiledDestruction(const char* what) {
  SCOPED_TRACE(what);
  RecordingResidencyManager manager;
  std::vector<std::string> events;
  auto* loader = new CountingTileLoader(&events);
  // The level sizes are in the loader before the buffer is constructed, so prepareFiltering works
  // without any loadFile call.
  loader->setLevels({{256, 128}, {128, 64}, {64, 32}});
  auto* b = new Buffer(&manager, nullptr, loader, nullptr, 0, nullptr, 0);
  b->prepareFiltering(1);
  ASSERT_EQ(b->getNumLevels(), 3);
  EXPECT_EQ(manager.holding(), 3);
  // Only the addresses are kept, for comparison with the manager's record; the objects are gone
  // after the delete.
  std::vector<ManagedResource*> levels(b->levels, b->levels + 3);
  delete b;
  EXPECT_EQ(manager.holding(), 0);
  const auto removed = manager.unregistered();
  ASSERT_EQ(removed.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(removed[i].resource, levels[i]);
    // Removal during destruction passes thread index -1, while registration passes 0.
    EXPECT_EQ(removed[i].threadIndex, -1);
  }
  // The loader must be closed before it is deleted, and each may happen only once.
  EXPECT_EQ(events, (std::vector<std::string>{"close", "destroyed"}));
}

TEST(MipMapBuffer, TiledDestructionRemovesEveryLevelThenClosesAndDeletesTheLoader) {
  mipBufTiledDestruction<MipMapTIFBuf<RGB24Bmp>>("TIFF");
  mipBufTiledDestruction<MipMapEXRBuf<MonoHalfBmp>>("OpenEXR");
}

// Counts this process's threads on Linux: /proc/self/task has one directory per thread, and the
// entries . and .. are skipped. The result is 0 if the folder cannot be opened.
int mipBufThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class MipBufCountJob : public MultiThreadedFor {
 public:
  std::atomic<int> done{0};
  void processIndex(int, int*, int, int) override {
    // Atomic because several pool threads may run this at once. The yield after it gives other
    // threads a chance to take indices too.
    done.fetch_add(1);
    std::this_thread::yield();
  }
};

// The shared manager belongs to the class, one per pixel format and storage kind. It is made on
// the first request and destroyed with the last buffer of that class, and its worker threads must
// end with it.
TEST(MipMapBuffer, SharedThreadManagerLivesAsLongAsTheBuffersOfItsClass) {
  using RGB24 = MipMapBuffer<RGB24Bmp, 0>;
  // Holds only if earlier tests have destroyed all their buffers of this class; one left over
  // could keep a manager alive.
  ASSERT_EQ(RGB24::sharedThreadManager, nullptr);
  const int threadsBefore = mipBufThreadCount();
  auto* first = new MipMapBmpBuf<RGB24Bmp>(nullptr, nullptr, 0);
  auto* second = new MipMapBmpBuf<RGB24Bmp>(nullptr, nullptr, 0);
  auto* other = new MipMapBmpBuf<RGB32Bmp>(nullptr, nullptr, 0);
  ThreadManager* shared = first->getDefaultThreadManager();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(second->getDefaultThreadManager(), shared);
  ThreadManager* otherShared = other->getDefaultThreadManager();
  EXPECT_NE(otherShared, shared);
  MipBufCountJob job;
  MultiThreadedFor::runOnPool(&job, shared, 64, 4, nullptr, 0);
  EXPECT_EQ(job.done.load(), 64);
  EXPECT_GT(mipBufThreadCount(), threadsBefore);

  delete first;
  // One buffer of the class is still alive, so the manager must stay even though the buffer that
  // first asked for it is gone.
  EXPECT_EQ(RGB24::sharedThreadManager, shared);
  delete second;
  EXPECT_EQ(RGB24::sharedThreadManager, nullptr);
  delete other;
  EXPECT_EQ((MipMapBuffer<RGB32Bmp, 0>::sharedThreadManager), nullptr);
  int threadsAfter = mipBufThreadCount();
  // The thread list may lag behind the deletes, so the count is polled until it is back at its
  // starting value.
  testsupport::waitUntil([&] { return (threadsAfter = mipBufThreadCount()) == threadsBefore; });
  EXPECT_EQ(threadsAfter, threadsBefore);

  // A later buffer makes a new one; a manager given by the creator stays.
  std::unique_ptr<WinThreadManager> own(newDefaultThreadManager());
  auto* third = new MipMapBmpBuf<RGB24Bmp>(own.get(), nullptr, 0);
  EXPECT_EQ(third->threadManager, own.get());
  delete third;
  // Running a job after the buffer's deletion shows that a manager passed in from outside is used
  // but not destroyed by the buffer.
  MipBufCountJob again;
  MultiThreadedFor::runOnPool(&again, own.get(), 16, 2, nullptr, 0);
  EXPECT_EQ(again.done.load(), 16);
}

}  // namespace
