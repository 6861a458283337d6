// Loading mip-map buffers from files: whole images in memory checked against
// Pillow and OpenEXR, tiled headers through the test's loaders, and the
// refusal of unsound tiled headers.
#include <gtest/gtest.h>

#include <OpenEXR/ImfRgbaFile.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/core/transfer_function.h"

namespace {

using namespace ZUtils;
using mipmaptest::CountingTileLoader;
using mipmaptest::EXRTiledTestLoader;
using mipmaptest::RecordingResidencyManager;
using mipmaptest::ScriptedHeaderBuf;

// The pixel loops below hard-code 211 x 211 for this image; the first test asserts that size
// through Pillow's byte count, 211 * 211 * 3 = 133563.
const char* const kMipLoadLogo = "/usr/share/assimp/models/glTF/BoxTextured-glTF/CesiumLogoFlat.png";
// The tiled OpenEXR test expects 512 x 512 from this image, which halves nine times down to 1 and
// so gives ten levels.
const char* const kMipLoadUVTest = "/usr/share/assimp/models/LWO/LWO2/uvtest.png";

// R, G, B bytes of every pixel, row by row, as Pillow decodes the file.
std::vector<uint8_t> mipLoadPillowRGB(const char* path) {
  // The script prints the pixels as hex text, two digits a byte, so binary data can come back
  // through the tool's captured output as a string.
  const std::string hex = testsupport::runTool(
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "sys.stdout.write(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())\" ") +
      path);
  std::vector<uint8_t> bytes;
  // Takes two digits at a time: "ff8000" becomes 255, 128, 0. The i + 1 bound drops an odd last
  // character, and empty output gives an empty vector, which the callers assert against before
  // they index into it.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Flattens one of the two windows to x, y, width, height, so that one EXPECT_EQ compares all four
// numbers and prints them together on failure.
std::vector<int> mipLoadWindow(const TextureWindow& w, bool data) {
  return data ? std::vector<int>{w.dataX, w.dataY, w.dataWidth, w.dataHeight}
              : std::vector<int>{w.displayX, w.displayY, w.displayWidth, w.displayHeight};
}

// Pillow delivers R, G, B while RGB24Bmp stores B, G, R, so stored byte 0 is compared with
// expected byte 2 and the other way round.
TEST(MipMapBufferLoad, PNGIntoRGB24BmpStoresPillowsPixelsAsBGR) {
  const std::vector<uint8_t> pillow = mipLoadPillowRGB(kMipLoadLogo);
  ASSERT_EQ(pillow.size(), 211u * 211u * 3u);
  MipMapBmpBuf<RGB24Bmp> b(nullptr, nullptr, 1);
  ErrorCode error;
  b.loadFile(error, kMipLoadLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  ASSERT_EQ(b.getWidth(), 211);
  ASSERT_EQ(b.getHeight(), 211);
  EXPECT_EQ(b.getNumLevels(), 1);
  EXPECT_EQ(b.getValueScale(), 1.0f);
  // Counting the differing pixels gives a single failure with a number in it, where an EXPECT per
  // pixel could print 44521 of them.
  int mismatches = 0;
  for (int y = 0; y < 211; ++y) {
    for (int x = 0; x < 211; ++x) {
      const uint8_t* stored = b.baseLevel->getPixelPtr(x, y)->data.c;
      // Pixel (x, y) starts at byte 3 * (y * 211 + x) of Pillow's rows; (2, 1) starts at 3 * 213 =
      // 639.
      const uint8_t* expected = &pillow[3 * (size_t(y) * 211 + x)];
      mismatches += stored[0] != expected[2] || stored[1] != expected[1] || stored[2] != expected[0];
    }
  }
  EXPECT_EQ(mismatches, 0);
  // For this PNG both windows are the full image at the origin, even though the last loadFile
  // argument asks for the file's windows.
  EXPECT_EQ(mipLoadWindow(b.windowMapping, true), (std::vector<int>{0, 0, 211, 211}));
  EXPECT_EQ(mipLoadWindow(b.windowMapping, false), (std::vector<int>{0, 0, 211, 211}));
  EXPECT_EQ(b.windowMapping.windowsDiffer, 0);
}

// Reference sRGB decoding, written independently of TransferFunction: a straight line up to
// 0.04045 and a 2.4 power above it. Byte 10 is 0.0392 and decodes to about 0.00304; byte 255
// decodes to 1.
float mipLoadSRGBDecode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Both buffers get the same transfer function, but with different results in memory: AColorBmp
// holds the decoded, linear values, while ColorBmp keeps the encoded ones as byte / 255. The worst
// deviation over all pixels is collected for each and judged once at the end.
TEST(MipMapBufferLoad, InPlaceFormatsStoreTheTransferredValues) {
  const std::vector<uint8_t> pillow = mipLoadPillowRGB(kMipLoadLogo);
  ASSERT_FALSE(pillow.empty());
  // The buffers receive only a raw pointer. Declared before them, the function is destroyed after
  // them.
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  MipMapBmpBuf<AColorBmp> linear(nullptr, srgb.get(), 0);
  MipMapBmpBuf<ColorBmp> encoded(nullptr, srgb.get(), 0);
  ErrorCode error;
  linear.loadFile(error, kMipLoadLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  encoded.loadFile(error, kMipLoadLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  double worstLinear = 0.0, worstEncoded = 0.0;
  for (int y = 0; y < 211; ++y) {
    for (int x = 0; x < 211; ++x) {
      const uint8_t* rgb = &pillow[3 * (size_t(y) * 211 + x)];
      const float* a = linear.baseLevel->getPixelPtr(x, y)->data.c;
      const float* c = encoded.baseLevel->getPixelPtr(x, y)->data.c;
      for (int k = 0; k < 3; ++k) {
        worstLinear = std::max(worstLinear, double(std::fabs(a[k] - mipLoadSRGBDecode(rgb[k] / 255.0f))));
        worstEncoded = std::max(worstEncoded, double(std::fabs(c[k] - rgb[k] / 255.0f)));
      }
      EXPECT_EQ(a[3], 1.0f);
    }
  }
  // The linear limit leaves room for float rounding in two separate power computations. The
  // encoded limit is much tighter: neighbouring floats just below 1 are about 6e-8 apart, so at
  // most one step of error passes there.
  EXPECT_LT(worstLinear, 2e-6);
  EXPECT_LT(worstEncoded, 1e-7);
}

// The last argument of loadFile decides about the windows. With 1 the buffer takes data and
// display window from the file; with 0 both become the data size placed at the origin. The pixel
// size is that of the data window, not of the display window.
TEST(MipMapBufferLoad, OpenEXRWindowsComeFromTheFileWhenAsked) {
  testsupport::TempFolder folder;
  const std::string path = folder / "windows.exr";
  {
    // The upper corner of a Box2i is inclusive: (0, 0) to (199, 99) is 200 x 100, and (10, 20) to
    // (109, 69) is 100 x 50. The enclosing block matters too, because the file is completed when
    // its writer is destroyed, before the load below.
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(199, 99));
    const Imath::Box2i data(Imath::V2i(10, 20), Imath::V2i(109, 69));
    Imf::RgbaOutputFile file(path.c_str(), Imf::Header(display, data), Imf::WRITE_RGBA);
    std::vector<Imf::Rgba> pixels(100 * 50, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    // The odd one out marks the corner of the data window, so the check on pixel (0, 0) below
    // shows that the buffer starts counting there. The value is above 1 and exact in half
    // precision, so the comparison can be exact.
    pixels[0] = Imf::Rgba(2.0f, 0.0f, 0.0f, 0.5f);
    // OpenEXR addresses pixel (x, y) as base + x + y * 100 in file coordinates. Moving the base
    // back by 10 + 20 * 100 makes the first data pixel (10, 20) land on pixels[0].
    file.setFrameBuffer(pixels.data() - 10 - 20 * 100, 1, 100);
    file.writePixels(50);
  }
  MipMapBmpBuf<HalfBmp> b(nullptr, nullptr, 0);
  ErrorCode error;
  b.loadFile(error, path.c_str(), nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  EXPECT_EQ(b.getWidth(), 100);
  EXPECT_EQ(b.getHeight(), 50);
  EXPECT_EQ(mipLoadWindow(b.windowMapping, true), (std::vector<int>{10, 20, 100, 50}));
  EXPECT_EQ(mipLoadWindow(b.windowMapping, false), (std::vector<int>{0, 0, 200, 100}));
  EXPECT_EQ(b.windowMapping.windowsDiffer, 1);
  EXPECT_EQ(b.baseLevel->getPixelPtr(0, 0)->decode(), AColor(2.0f, 0.0f, 0.0f, 0.5f));
  // Loading the same file again into the same buffer also shows that the windows of the first load
  // do not survive.
  b.loadFile(error, path.c_str(), nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(error.code(), 0);
  EXPECT_EQ(mipLoadWindow(b.windowMapping, true), (std::vector<int>{0, 0, 100, 50}));
  EXPECT_EQ(mipLoadWindow(b.windowMapping, false), (std::vector<int>{0, 0, 100, 50}));
  EXPECT_EQ(b.windowMapping.windowsDiffer, 0);
}

// The first load succeeds so that the second has an image to drop: after a failed open the buffer
// must hold nothing, not the previous picture.
TEST(MipMapBufferLoad, AMissingFileLeavesTheBufferEmpty) {
  MipMapBmpBuf<RGB24Bmp> b(nullptr, nullptr, 0);
  ErrorCode error;
  b.loadFile(error, kMipLoadLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  b.loadFile(error, "/nonexistent/solvane/texture.png", nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(error.code(), 1);
  ASSERT_NE(error.record(), nullptr);
  EXPECT_STREQ(error.record()->message, "Failed to open file: no such file");
  EXPECT_EQ(b.getNumLevels(), 0);
  EXPECT_EQ(b.getWidth(), 0);
  EXPECT_EQ(b.baseLevel, nullptr);
}

// A header of a tiled file that a reader may hand over from outside input.
struct MipLoadHeaderCase {
  const char* what;
  int tileWidth, tileHeight;
  // Width and height of each level, with level 0 first.
  std::vector<std::pair<int, int>> levels;
  // Whether loadFile has to accept the header.
  bool sound;
};

// A header is checked before anything is sized from it. The limits sit on exact boundaries: 32
// levels pass and 33 do not; 65536 * 65536 is 2^32 pixels, too many for the int pixel counts; a
// tile of 16384 * 16384 pixels at 16 bytes each is 2^32 bytes.
TEST(MipMapBufferLoad, UnsoundTiledHeadersAreRefusedWithFormatError) {
  std::vector<std::pair<int, int>> tooMany(33, {1, 1});
  std::vector<std::pair<int, int>> most(32, {1, 1});
  const MipLoadHeaderCase cases[] = {
      {"sound", 64, 64, {{256, 128}, {128, 64}}, true},
      {"32 levels", 1, 1, most, true},
      {"tile width 0", 0, 64, {{256, 128}}, false},
      {"tile height 0", 64, 0, {{256, 128}}, false},
      {"negative tile width", -64, 64, {{256, 128}}, false},
      {"no level", 64, 64, {}, false},
      {"33 levels", 64, 64, tooMany, false},
      {"level width 0", 64, 64, {{256, 128}, {0, 64}}, false},
      {"level height 0", 64, 64, {{256, 0}}, false},
      {"level of 2^32 pixels", 64, 64, {{65536, 65536}}, false},
      {"tile of 4 GiB", 16384, 16384, {{256, 256}}, false},
  };
  for (const MipLoadHeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> events;
    // The buffer takes ownership of the loader and deletes it. The raw pointer is kept for looking
    // inside while the buffer lives, and events outlives both because it is declared first.
    auto* loader = new CountingTileLoader(&events);
    ScriptedHeaderBuf<MipMapTIFBuf<AColorBmp>> b(nullptr, nullptr, loader, nullptr, 0, nullptr, 0);
    // Stands in for reading a real header. The cast holds because the loader given to the
    // constructor above is a CountingTileLoader.
    b.header = [&c](MipMapTileLoaderParams& p) {
      auto& l = static_cast<CountingTileLoader&>(p);
      l.setLevels(c.levels);
      l.tileWidth = c.tileWidth;
      l.tileHeight = c.tileHeight;
      return ErrorCode();
    };
    ErrorCode error;
    b.loadFile(error, "header.tif", nullptr, nullptr, nullptr, 1);
    if (c.sound) {
      EXPECT_EQ(error.code(), 0);
      // Loading sets up level 0 alone, even for the 32-level header; the full tables are made by
      // prepareFiltering.
      EXPECT_EQ(b.getNumLevels(), 1);
      EXPECT_STREQ(loader->fileName, "header.tif");
      continue;
    }
    // A refused header has to leave the buffer as if nothing had been loaded: no levels, no
    // tables, no file name in the loader, and the loader closed exactly once.
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(b.getNumLevels(), 0);
    EXPECT_EQ(b.getWidth(), 0);
    EXPECT_EQ(b.getLevelWidths(), nullptr);
    EXPECT_EQ(loader->fileName, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"close"}));
  }
}

// The expected error is taken from a direct call of the header reader, so the test keeps holding
// if its wording changes. What matters is that loadFile hands on code, place and message untouched
// and closes the loader.
TEST(MipMapBufferLoad, HeaderReadErrorsPassThroughUnchanged) {
  const char* const missing = "/nonexistent/solvane/any.exr";
  // What the OpenEXR header reader itself answers for the file.
  CountingTileLoader direct;
  const ErrorCode expected = LoadEXRHeaderEx(missing, &direct);
  ASSERT_EQ(expected.code(), kImgErrorReading);

  std::vector<std::string> events;
  // Built without ScriptedHeaderBuf, so the buffer's own OpenEXR header reading runs here.
  std::unique_ptr<MipMapEXRBuf<ColorBmp>> b(
      new MipMapEXRBuf<ColorBmp>(nullptr, nullptr, new CountingTileLoader(&events), nullptr, 0, nullptr, 0));
  ErrorCode error;
  b->loadFile(error, missing, nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(error.code(), expected.code());
  ASSERT_NE(error.record(), nullptr);
  EXPECT_STREQ(error.record()->where, expected.record()->where);
  EXPECT_STREQ(error.record()->message, expected.record()->message);
  EXPECT_EQ(b->getNumLevels(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"close"}));
}

TEST(MipMapBufferLoad, LoadingAPreparedTiledBufferAgainReleasesItsLevelsFirst) {
  RecordingResidencyManager manager;
  auto* loader = new CountingTileLoader();
  ScriptedHeaderBuf<MipMapTIFBuf<RGB24Bmp>> b(&manager, nullptr, loader, nullptr, 0, nullptr, 0);
  int reads = 0;
  b.header = [&reads](MipMapTileLoaderParams& p) {
    // The first header read reports 512, 256, 128 and later ones 128, 64, 32, so the sizes tell
    // which file the tables belong to.
    const int s = ++reads == 1 ? 512 : 128;
    static_cast<CountingTileLoader&>(p).setLevels({{s, s}, {s / 2, s / 2}, {s / 4, s / 4}});
    return ErrorCode();
  };
  ErrorCode error;
  b.loadFile(error, "first.tif", nullptr, nullptr, nullptr, 1);
  b.prepareFiltering(1);
  ASSERT_EQ(manager.holding(), 3);
  b.loadFile(error, "second.tif", nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  // The second load has taken the three old levels out of the manager. The new ones are not
  // registered until prepareFiltering runs again, so nothing is held in between.
  EXPECT_EQ(manager.holding(), 0);
  EXPECT_EQ(manager.unregistered().size(), 3u);
  EXPECT_EQ(b.getNumLevels(), 1);
  EXPECT_EQ(b.getWidth(), 128);
  EXPECT_STREQ(loader->fileName, "second.tif");
  b.prepareFiltering(1);
  EXPECT_EQ(manager.holding(), 3);
  EXPECT_EQ(b.getLevelWidths()[2], 32);
}

// OpenEXR itself is the reference: the file is made with its own tool and read by its own
// TiledInputFile, and the buffer must report the same level sizes.
TEST(MipMapBufferLoad, TiledOpenEXRFileGivesTheLevelsOpenEXRReports) {
  testsupport::TempFolder folder;
  const std::string scanline = folder / "uvtest.exr", tiled = folder / "uvtest_tiled.exr";
  testsupport::runTool("convert " + std::string(kMipLoadUVTest) + " " + scanline + " 2>&1");
  // Here -m asks for mip-map levels, -u rounds odd level sizes up and -t sets the tile size. With
  // a side of 512 no size is odd before the last level, so rounding has no effect.
  testsupport::runTool("exrmaketiled -m -u -t 64 64 " + scanline + " " + tiled + " 2>&1");
  Imf::TiledInputFile oracle(tiled.c_str());
  ASSERT_EQ(oracle.numLevels(), 10);

  RecordingResidencyManager manager;
  auto* loader = new EXRTiledTestLoader();
  ScriptedHeaderBuf<MipMapEXRBuf<HalfBmp>> b(&manager, nullptr, loader, nullptr, 100, nullptr, 0);
  // The header comes from the real file this time. It reads p.fileName, so loadFile must have
  // stored the name in the loader before it asks for the header.
  b.header = [](MipMapTileLoaderParams& p) {
    return static_cast<EXRTiledTestLoader&>(p).readHeader(p.fileName);
  };
  ErrorCode error;
  b.loadFile(error, tiled.c_str(), nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  EXPECT_EQ(b.getWidth(), 512);
  EXPECT_EQ(b.getHeight(), 512);
  EXPECT_EQ(b.windowMapping.windowsDiffer, 0);
  b.prepareFiltering(1);
  ASSERT_EQ(b.getNumLevels(), 10);
  for (int l = 0; l < 10; ++l) {
    EXPECT_EQ(b.getLevelWidths()[l], oracle.levelWidth(l)) << l;
    EXPECT_EQ(b.getLevelHeights()[l], oracle.levelHeight(l)) << l;
    EXPECT_EQ(b.getLevelWidths()[l], 512 >> l) << l;
  }
  // The size limit given above is 100; the levels are 512, 256, 128, 64, and the first to fit is
  // number 3.
  EXPECT_EQ(b.firstLevel, 3);
  EXPECT_EQ(manager.holding(), 10);
}

}  // namespace
