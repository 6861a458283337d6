// The mip-map buffer factory: the class for every classification, the
// creation message, real files through the classification, and the fall-back
// when the tiled buffer cannot be allocated.
#include "utils/imagefile/mip_map_buffer_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/quiet_progress.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/imagefile/bitmap_buffer_type.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/progress_callback.h"

namespace {

// Nothrow allocations of exactly this size fail while the count lasts.
std::atomic<size_t> gMipFactoryFailSize{0};
// The count drops just for requests of the armed size. It may fall below zero, which reads the
// same as no failures left.
std::atomic<int> gMipFactoryFailCount{0};
// The last nothrow allocation of this size while armed, and whether it was freed.
std::atomic<size_t> gMipFactoryWatchSize{0};
// The pointer and the flag belong together: a new watched allocation replaces the pointer and
// clears the flag.
std::atomic<void*> gMipFactoryWatched{nullptr};
std::atomic<bool> gMipFactoryWatchedFreed{false};

// The null test matters because the watched pointer starts as null, and deleting a null pointer
// would otherwise count as a match.
void mipFactoryNoteFree(void* p) {
  if (p && p == gMipFactoryWatched.load()) gMipFactoryWatchedFreed = true;
}

}  // namespace

// This replaces the nothrow form for the whole test program, so it must act normally while nothing
// is armed. The size is compared first, so other requests do not use up the failure count. A
// refused request returns null before the watch is looked at. A request for zero bytes asks malloc
// for 1, so that null keeps meaning failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size == gMipFactoryFailSize.load() && gMipFactoryFailCount.fetch_sub(1) > 0) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p && size == gMipFactoryWatchSize.load()) {
    gMipFactoryWatched = p;
    gMipFactoryWatchedFreed = false;
  }
  return p;
}
// The address is compared before the memory is released, since afterwards it could be handed out
// again. std::free pairs with the std::malloc used above.
void operator delete(void* p) noexcept {
  mipFactoryNoteFree(p);
  std::free(p);
}
// The sized form follows the same path, so a delete that passes the object size is noted as well.
void operator delete(void* p, std::size_t) noexcept {
  mipFactoryNoteFree(p);
  std::free(p);
}

namespace {

using namespace ZUtils;

// Stores each message already formatted, with its level at the same index of the second vector.
// Text beyond 511 characters would be cut by the buffer in vlog.
class MipFactoryLog : public testsupport::QuietProgress {
 public:
  void vlog(int level, const char* format, va_list args) override {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    lines.push_back(text);
    levels.push_back(level);
  }
  std::vector<std::string> lines;
  std::vector<int> levels;
};

// The longest name expected here, such as MipMapBmpBuf<RGB24BmpMayaSigned>, has 32 characters and
// fits the 50. The result is copied into a string before the local array goes out of scope.
std::string mipFactoryName(BmpFloatBuf* b) {
  char name[50] = {};
  return b->getName(name, sizeof(name));
}

TEST(MipMapBufferFactory, EveryClassificationGivesItsClassAndMessage) {
  // Per kind: message name, then the format for TIFF, OpenEXR and memory,
  // without / with alpha from luminance.
  struct Row {
    const char* message;
    const char* tif[2];
    const char* exr[2];
    const char* mem[2];
  };
  // The row position is the kind number, so rows must not be reordered. Several kinds share the
  // message name Unknown and are told apart by their class: kind 8 gives MonoHalfBmp, 13 ColorBmp
  // and 14 Float2Bmp.
  const Row rows[] = {
      {"RGB32", {"RBG32Bmp", "RBG32Bmp"}, {"AColorBmp", "AColorBmp"}, {"RBG32Bmp", "RBG32Bmp"}},
      {"AColor", {"AColorBmp", "AColorBmp"}, {"AColorBmp", "AColorBmp"}, {"AColorBmp", "AColorBmp"}},
      {"RGBE32", {"AColorBmp", "AColorBmp"}, {"AColorBmp", "AColorBmp"}, {"RGBE32Bmp", "RGBE32BmpMaya"}},
      {"RGB64", {"RGB64Bmp", "RGB64Bmp"}, {"AColorBmp", "AColorBmp"}, {"RGB64Bmp", "RGB64Bmp"}},
      {"RGB24", {"RGB24Bmp", "RGB24BmpMaya"}, {"AColorBmp", "AColorBmp"}, {"RGB24Bmp", "RGB24BmpMaya"}},
      {"Half", {"HalfBmp", "HalfBmp"}, {"HalfBmp", "HalfBmp"}, {"HalfBmp", "HalfBmp"}},
      {"MonoFP", {"MonoFPBmp", "MonoFPBmpMaya"}, {"MonoFPBmp", "MonoFPBmpMaya"}, {"MonoFPBmp", "MonoFPBmpMaya"}},
      {"MonoU8", {"MonoU8Bmp", "MonoU8BmpMaya"}, {"AColorBmp", "AColorBmp"}, {"MonoU8Bmp", "MonoU8BmpMaya"}},
      {"Unknown", {"MonoHalfBmp", "MonoHalfBmpMaya"}, {"MonoHalfBmp", "MonoHalfBmpMaya"},
       {"MonoHalfBmp", "MonoHalfBmpMaya"}},
      {"MonoS8", {"MonoS8Bmp", "MonoS8BmpMaya"}, {"AColorBmp", "AColorBmp"}, {"MonoS8Bmp", "MonoS8BmpMaya"}},
      {"RGB24_Signed", {"RGB24BmpSigned", "RGB24BmpMayaSigned"}, {"AColorBmp", "AColorBmp"},
       {"RGB24BmpSigned", "RGB24BmpMayaSigned"}},
      {"RGB32_Signed", {"RBG32BmpSigned", "RBG32BmpSigned"}, {"AColorBmp", "AColorBmp"},
       {"RBG32BmpSigned", "RBG32BmpSigned"}},
      {"RGB64_Signed", {"RGB64BmpSigned", "RGB64BmpSigned"}, {"AColorBmp", "AColorBmp"},
       {"RGB64BmpSigned", "RGB64BmpSigned"}},
      {"Unknown", {"ColorBmp", "ColorBmp"}, {"ColorBmp", "ColorBmp"}, {"ColorBmp", "ColorBmp"}},
      {"Unknown", {"Float2Bmp", "Float2Bmp"}, {"Float2Bmp", "Float2Bmp"}, {"Float2Bmp", "Float2Bmp"}},
      {"Unknown", {"AColorBmp", "AColorBmp"}, {"AColorBmp", "AColorBmp"}, {"AColorBmp", "AColorBmp"}},
  };
  // 0 integer colour, 1 float colour, 2 integer mono, 3 float mono.
  const std::map<std::string, int> kClass = {
      {"RBG32Bmp", 0},       {"RBG32BmpSigned", 0}, {"RGB64Bmp", 0},      {"RGB64BmpSigned", 0},
      {"RGB24Bmp", 0},       {"RGB24BmpMaya", 0},   {"RGB24BmpSigned", 0}, {"RGB24BmpMayaSigned", 0},
      {"AColorBmp", 1},      {"ColorBmp", 1},       {"Float2Bmp", 1},     {"HalfBmp", 1},
      {"RGBE32Bmp", 1},      {"RGBE32BmpMaya", 1},  {"MonoU8Bmp", 2},     {"MonoU8BmpMaya", 2},
      {"MonoS8Bmp", 2},      {"MonoS8BmpMaya", 2},  {"MonoFPBmp", 3},     {"MonoFPBmpMaya", 3},
      {"MonoHalfBmp", 3},    {"MonoHalfBmpMaya", 3}};
  const char* kMipmap[] = {"None", "EXR", "Tiff"};
  for (int kind = 0; kind < 16; ++kind) {
    // The last row stands for a kind outside the known numbers. It is requested as 99 and must end
    // up as AColorBmp.
    const int asKind = kind == 15 ? 99 : kind;
    for (int tiled : {0, 1, 2}) {
      for (int maya : {0, 1}) {
        SCOPED_TRACE("kind " + std::to_string(asKind) + " tiled " + std::to_string(tiled) + " maya " +
                     std::to_string(maya));
        // A new log for each combination lets the check below demand exactly one message per
        // creation.
        MipFactoryLog log;
        MipMapBufferRequest request;
        request.alphaFromLuminance = maya;
        request.log = &log;
        std::unique_ptr<BmpFloatBuf> b(createMipMapBufferOfKind("a.tif", request, asKind, tiled, 1));
        ASSERT_NE(b, nullptr);
        const Row& row = rows[kind];
        // The tiled value is 0 for memory, 1 for OpenEXR and 2 for TIFF, while the row lists TIFF
        // first, so the column is picked by condition and not by index.
        const char* format = tiled == 2 ? row.tif[maya] : tiled == 1 ? row.exr[maya] : row.mem[maya];
        const std::string cls = std::string(tiled == 2 ? "MipMapTIFBuf<" : tiled == 1 ? "MipMapEXRBuf<" : "MipMapBmpBuf<") +
                                format + ">";
        EXPECT_EQ(mipFactoryName(b.get()), cls);
        EXPECT_EQ(b->isTiled(), tiled != 0);
        // Buffers other than OpenEXR add 4 to the class of their format. RGB24Bmp in memory gives
        // 0 + 4 = 4 and MonoFPBmp as TIFF gives 3 + 4 = 7, but HalfBmp as OpenEXR stays 1.
        EXPECT_EQ(b->getFormatClass(), kClass.at(format) + (tiled == 1 ? 0 : 4));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.levels[0], kLogLevelDebug);
        // The pixel format in the message follows the requested kind and not the class chosen:
        // kind 2 as OpenEXR creates an AColorBmp buffer yet still reports RGBE32.
        EXPECT_EQ(log.lines[0], "Create bitmap buffer for a.tif: " + cls + " for mipmap=" + kMipmap[tiled] +
                                    " pixelformat=" + row.message);
      }
    }
  }
}

TEST(MipMapBufferFactory, RealFilesThroughTheClassification) {
  testsupport::TempFolder folder;
  const std::string scanline = folder / "uv.exr", tiled = folder / "uv_tiled.exr", hdr = folder / "uv.hdr",
                    truncated = folder / "short.exr";
  // The inputs are made by the convert and exrmaketiled command-line tools from an installed
  // sample image, so the expectations below depend on both tools and on that image.
  testsupport::runTool("convert /usr/share/assimp/models/LWO/LWO2/uvtest.png " + scanline + " 2>&1");
  testsupport::runTool("exrmaketiled -m -t 64 64 " + scanline + " " + tiled + " 2>&1");
  testsupport::runTool("convert /usr/share/assimp/models/LWO/LWO2/uvtest.png " + hdr + " 2>&1");
  {
    // Keeps the first 40 bytes of the scanline file, so the copy begins like an OpenEXR file but
    // breaks off early. The output stream is a temporary, so it is flushed and closed at the end
    // of its statement, before the file is classified.
    std::ifstream in(scanline, std::ios::binary);
    std::string head(40, '\0');
    in.read(head.data(), 40);
    std::ofstream(truncated, std::ios::binary) << head;
  }
  struct Case {
    const char* name;
    std::string expected;
  };
  const std::string truck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
  // The names are bare pointers into the strings above, which therefore have to outlive this
  // table. The truncated file falls back to AColor in memory. A null name is accepted too: it is
  // logged as empty text and gives the RGB32 buffer.
  const Case cases[] = {
      {truck.c_str(), "Create bitmap buffer for " + truck + ": MipMapBmpBuf<RGB24Bmp> for mipmap=None pixelformat=RGB24"},
      {tiled.c_str(), "Create bitmap buffer for " + tiled + ": MipMapEXRBuf<HalfBmp> for mipmap=EXR pixelformat=Half"},
      {hdr.c_str(), "Create bitmap buffer for " + hdr + ": MipMapBmpBuf<RGBE32Bmp> for mipmap=None pixelformat=RGBE32"},
      {truncated.c_str(),
       "Create bitmap buffer for " + truncated + ": MipMapBmpBuf<AColorBmp> for mipmap=None pixelformat=AColor"},
      {nullptr, "Create bitmap buffer for : MipMapBmpBuf<RBG32Bmp> for mipmap=None pixelformat=RGB32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    MipFactoryLog log;
    MipMapBufferRequest request;
    request.log = &log;
    std::unique_ptr<BmpFloatBuf> b(createTiledMipMapBuffer(c.name, request));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.expected);
  }
  // Both start at -1, a value the checks do not expect, so the zeros after the first
  // classification must have been written by that call.
  int tiledKind = -1, colour = -1;
  std::unique_ptr<BmpFloatBuf> b(createTiledMipMapBuffer(truck.c_str(), {}));
  // An ordinary PNG becomes RGB24Bmp in memory: integer colour 0 plus 4 for a buffer that is not
  // OpenEXR.
  EXPECT_EQ(b->getFormatClass(), 4);
  // Kind 5 is Half. The scanline file reports 0 for tiling, whereas its tiled copy was created as
  // an OpenEXR buffer above.
  EXPECT_EQ(getBitmapBufferType(scanline.c_str(), &tiledKind, &colour), 5);
  EXPECT_EQ(tiledKind, 0);
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(getBitmapBufferType(truncated.c_str(), &tiledKind, &colour), 1);
  EXPECT_EQ(tiledKind, 0);
  EXPECT_EQ(colour, 0);
}

// The request keeps its default log, and the buffer must still be created with the right class.
TEST(MipMapBufferFactory, WithoutALogNothingIsWritten) {
  MipMapBufferRequest request;
  std::unique_ptr<BmpFloatBuf> b(createMipMapBufferOfKind("a.exr", request, 5, 1, 0));
  EXPECT_EQ(mipFactoryName(b.get()), "MipMapEXRBuf<HalfBmp>");
}

TEST(MipMapBufferFactory, ATiledBufferThatCannotBeMadeFallsBackToMemory) {
  MipFactoryLog log;
  MipMapBufferRequest request;
  request.log = &log;
  // The tiled and in-memory objects are of one size.
  static_assert(sizeof(MipMapTIFBuf<RGB32Bmp>) == sizeof(MipMapBmpBuf<RGB32Bmp>));
  // Watches the loader parameters of the tiled buffer. When the buffer object itself cannot be
  // allocated nothing takes them over, so the factory has to free them.
  gMipFactoryWatchSize = sizeof(TIFTileLoaderParams);
  gMipFactoryFailSize = sizeof(MipMapTIFBuf<RGB32Bmp>);
  // One failure hits the tiled object, and the in-memory one, although of the same size, then
  // succeeds.
  gMipFactoryFailCount = 1;
  std::unique_ptr<BmpFloatBuf> b(createMipMapBufferOfKind("a.tif", request, 0, 2, 1));
  // Both sizes are reset before the checks, so that allocations made by the checks are neither
  // refused nor watched.
  gMipFactoryFailSize = 0;
  gMipFactoryWatchSize = 0;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mipFactoryName(b.get()), "MipMapBmpBuf<RBG32Bmp>");
  // Without this check the freed flag would say little, as it has a meaning just when a watched
  // allocation took place.
  ASSERT_NE(gMipFactoryWatched.load(), nullptr);
  EXPECT_TRUE(gMipFactoryWatchedFreed.load());
  ASSERT_EQ(log.lines.size(), 1u);
  // The message names the in-memory class that was really created but keeps mipmap=Tiff, which
  // comes from the requested kind of tiling.
  EXPECT_EQ(log.lines[0], "Create bitmap buffer for a.tif: MipMapBmpBuf<RBG32Bmp> for mipmap=Tiff pixelformat=RGB32");

  // When the in-memory buffer cannot be had either, the answer is null and
  // nothing is logged.
  MipFactoryLog quiet;
  request.log = &quiet;
  gMipFactoryFailSize = sizeof(MipMapTIFBuf<RGB32Bmp>);
  // Two failures are needed: the first stops the tiled object and the second the in-memory one.
  // This works with a single armed size because the two objects are equally large, as asserted
  // above.
  gMipFactoryFailCount = 2;
  BmpFloatBuf* none = createMipMapBufferOfKind("a.tif", request, 0, 2, 1);
  gMipFactoryFailSize = 0;
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(quiet.lines.empty());
}

}  // namespace
