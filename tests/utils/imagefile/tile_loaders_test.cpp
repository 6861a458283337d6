/*
 * Builds mip-mapped EXR and TIFF files with command line tools and checks that the tile loaders
 * deliver the right pixels and error codes. A header call first fills a loader with its tile size
 * and levels; loadTile then writes single tiles into a sink that the test has sized and allocated.
 * The readAllTiles helper does this for whole pyramids, and the results are compared with
 * OpenEXR's own reads or with the whole-image TIFF reader. The tests of files that cannot be
 * opened skip the header call and set the loader's fields by hand.
 */
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/imagefile/tif_reader.h"

namespace {

using testsupport::runOk;

class TileLoaders : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  std::string image1 = testsupport::assimpModel("3DS/IMAGE1.jpg");
};

// Every level's pixels as the loader delivers them, tile by tile.
std::vector<testsupport::RecordingImgBuffer> readAllTiles(ZUtils::MipMapTileLoaderParams& loader,
                                                          std::vector<int>* codes = nullptr) {
  // The loader must already hold a header, as levelCount and levels drive the loops. Each sink has
  // the size of its level, not of its tiles, so edge tiles reach past it.
  std::vector<testsupport::RecordingImgBuffer> levels(size_t(loader.levelCount));
  for (int l = 0; l < loader.levelCount; ++l) {
    const ZUtils::MipMapLevel& level = loader.levels[l];
    levels[size_t(l)].setSize(level.width, level.height);
    // Unlike the whole-image readers, loadTile does not set up the sink, so size and storage have
    // to be in place before the first tile.
    levels[size_t(l)].allocate();
    for (int ty = 0; ty < level.tilesY; ++ty)
      for (int tx = 0; tx < level.tilesX; ++tx) {
        const int code = loader.loadTile(tx, ty, l, &levels[size_t(l)]).code();
        if (codes) codes->push_back(code);
        // EXPECT lets the remaining tiles load after a failure, so one run names every bad tile.
        EXPECT_EQ(code, 0) << "tile " << tx << ", " << ty << " of level " << l;
      }
  }
  return levels;
}

TEST_F(TileLoaders, ExrTilesEqualOpenExrReadTile) {
  const std::string flat = dir.file("flat.exr"), tiled = dir.file("tiled.exr");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) + " " + image1 + " -resize '100x60!' " + flat));
  // The -m option makes a mip-mapped file and -t sets the tile size.
  ASSERT_TRUE(runOk("exrmaketiled -m -t 16 16 " + flat + " " + tiled));
  ZUtils::EXRTileLoaderParams loader(nullptr);
  // The name is set as well as passed to the header call, because loadTile opens the file through
  // the loader's own field.
  loader.fileName = tiled.c_str();
  ASSERT_EQ(LoadEXRHeaderEx(tiled.c_str(), &loader).code(), 0);
  ASSERT_EQ(loader.tiled, 1);
  // Halving and rounding down gives widths 100, 50, 25, 12, 6, 3 and 1, which is seven levels;
  // rounding up would give eight, hence the lower bound.
  ASSERT_GE(loader.levelCount, 7);  // 100 x 60 down to 1 x 1
  const auto levels = readAllTiles(loader);

  Imf::TiledInputFile file(tiled.c_str());
  for (int l = 0; l < loader.levelCount; ++l) {
    const int w = file.levelWidth(l), h = file.levelHeight(l);
    // Filled with -1 so that a pixel OpenEXR did not write would stand out as a mismatch.
    std::vector<float> rgba(size_t(w) * size_t(h) * 4, -1.0f);
    Imf::FrameBuffer fb;
    char* base = reinterpret_cast<char*>(rgba.data());
    const size_t xs = 16, ys = size_t(w) * 16;
    fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys, 1, 1, 0.0));
    fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, xs, ys, 1, 1, 0.0));
    fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, xs, ys, 1, 1, 0.0));
    // The last argument is the value used when the file lacks the channel: missing colour reads as
    // 0 and missing alpha as 1, and the loader must agree.
    fb.insert("A", Imf::Slice(Imf::FLOAT, base + 12, xs, ys, 1, 1, 1.0));
    file.setFrameBuffer(fb);
    for (int ty = 0; ty < file.numYTiles(l); ++ty)
      for (int tx = 0; tx < file.numXTiles(l); ++tx) file.readTile(tx, ty, l);
    const auto& got = levels[size_t(l)];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float* e = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
        ASSERT_EQ(got.at(x, y), ZUtils::AColor(e[0], e[1], e[2], e[3]))
            << "level " << l << " pixel " << x << ", " << y;
      }
  }
}

TEST_F(TileLoaders, LuminanceExrGivesGreyWithOpaqueAlpha) {
  const std::string flat = dir.file("grey.exr"), tiled = dir.file("greyt.exr");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) + " " + image1 +
                    " -resize '40x24!' -colorspace Gray -define exr:color-type=Y " + flat));
  ASSERT_TRUE(runOk("exrmaketiled -m -t 16 16 " + flat + " " + tiled));
  ZUtils::EXRTileLoaderParams loader(nullptr);
  loader.fileName = tiled.c_str();
  ASSERT_EQ(LoadEXRHeaderEx(tiled.c_str(), &loader).code(), 0);
  // A single Y channel in the file, which the loader must spread over red, green and blue.
  ASSERT_EQ(loader.channels, 1);
  const auto levels = readAllTiles(loader);
  Imf::TiledInputFile file(tiled.c_str());
  std::vector<float> y(40 * 24);
  Imf::FrameBuffer fb;
  // The strides are in bytes: 4 from one float to the next and 160 from one row of 40 to the next.
  fb.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(y.data()), 4, 40 * 4));
  file.setFrameBuffer(fb);
  file.readTiles(0, file.numXTiles(0) - 1, 0, file.numYTiles(0) - 1, 0);
  bool anyGrey = false;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 40; ++c) {
      const float v = y[size_t(r) * 40 + size_t(c)];
      ASSERT_EQ(levels[0].at(c, r), ZUtils::AColor(v, v, v, 1.0f)) << c << ", " << r;
      // Guards against an empty success: an image of only black and white would pass the
      // comparison without showing that mid-tones survive.
      anyGrey = anyGrey || (v > 0.05f && v < 0.95f);
    }
  EXPECT_TRUE(anyGrey);
}

// The part of an edge tile beyond the level holds nothing of the tile read
// before it (nor of the heap): it is transparent black.
TEST_F(TileLoaders, ExrEdgeTilesBeyondTheLevelAreTransparentBlack) {
  const std::string flat = dir.file("flat.exr"), tiled = dir.file("tiled.exr");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) + " " + image1 + " -resize '100x60!' " + flat));
  ASSERT_TRUE(runOk("exrmaketiled -m -t 16 16 " + flat + " " + tiled));
  ZUtils::EXRTileLoaderParams loader(nullptr);
  loader.fileName = tiled.c_str();
  ASSERT_EQ(LoadEXRHeaderEx(tiled.c_str(), &loader).code(), 0);
  testsupport::RecordingImgBuffer sink;
  // Seven by four tiles of 16 cover 112 x 64. The sink is as large as the tiles instead of the 100
  // x 60 level, so that the overhanging pixels can be seen.
  sink.setSize(112, 64);
  sink.allocate();
  // Tile (0, 0) is full and has to be loaded first: its pixels are what a reused buffer would
  // leave behind in the edge tile.
  ASSERT_EQ(loader.loadTile(0, 0, 0, &sink).code(), 0);
  ASSERT_EQ(loader.loadTile(6, 3, 0, &sink).code(), 0);
  // Tile (6, 3) starts at 6 x 16 = 96 and 3 x 16 = 48. Only its first 4 columns and 12 rows lie
  // inside the level, and this pixel shows that they were delivered.
  EXPECT_NE(sink.at(96, 48), ZUtils::AColor(0, 0, 0, 0));
  for (int y = 48; y < 64; ++y)
    for (int x = 96; x < 112; ++x)
      if (x >= 100 || y >= 60) ASSERT_EQ(sink.at(x, y), ZUtils::AColor(0, 0, 0, 0)) << x << ", " << y;
}

TEST_F(TileLoaders, ExrErrorsAreReportedNotThrown) {
  ZUtils::EXRTileLoaderParams loader(nullptr);
  const std::string missing = dir.file("missing.exr");
  loader.fileName = missing.c_str();
  loader.tileWidth = loader.tileHeight = 16;
  loader.channels = 4;
  testsupport::RecordingImgBuffer sink;
  // The second attempt must fail in the same way, so a failed open may not leave the loader
  // looking as if it had a file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ZUtils::ErrorCode e = loader.loadTile(0, 0, 0, &sink);
    EXPECT_EQ(e.code(), 2);
    EXPECT_STREQ(e.record()->where, "EXRTileLoaderParams::loadTile");
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix and leaves OpenEXR's own text free.
    EXPECT_EQ(std::string(e.record()->message).rfind("OpenEXR error: ", 0), 0u) << e.record()->message;
  }
}

// A TIFF pyramid: levels of 100 x 60 and 50 x 30 in tiles of 32 x 32, and 8 x 5 in one tile of 16 x 16
// (TIFF tile sides are multiples of 16).
struct TiffPyramid {
  std::vector<std::string> levels;
  std::string mip;
};

TiffPyramid makeTiffPyramid(const testsupport::ScratchDir& dir, const std::string& source, const char* options) {
  TiffPyramid p;
  const char* sizes[] = {"100x60", "50x30", "8x5"};
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    const std::string plain = dir.file("l" + std::to_string(i) + ".tif");
    const std::string tiled = dir.file("t" + std::to_string(i) + ".tif");
    EXPECT_TRUE(runOk(std::string(testsupport::kConvert) + " " + source + " -resize '" + sizes[i] + "!' " +
                      options + " -compress none " + plain));
    EXPECT_TRUE(runOk(std::string("tiffcp -t ") + (i < 2 ? "-w 32 -l 32 " : "-w 16 -l 16 ") + plain + " " + tiled));
    // The untiled file is kept as the reference for its level, while only the tiled copy goes into
    // the pyramid.
    p.levels.push_back(plain);
    joined += " " + tiled;
  }
  p.mip = dir.file("mip.tif");
  // tiffcp writes each input as a further directory in the order given, so the level number equals
  // the index into sizes.
  EXPECT_TRUE(runOk("tiffcp" + joined + " " + p.mip));
  return p;
}

TEST_F(TileLoaders, TiffFastPathEqualsTheWholeImageReader) {
  const TiffPyramid p = makeTiffPyramid(dir, image1, "-depth 8 -alpha off");
  ZUtils::TIFTileLoaderParams loader(nullptr);
  loader.fileName = p.mip.c_str();
  ASSERT_EQ(LoadTIFHeaderEx(p.mip.c_str(), &loader).code(), 0);
  ASSERT_EQ(loader.tiled, 1);
  ASSERT_EQ(loader.levelCount, 3);
  const auto levels = readAllTiles(loader);
  for (int l = 0; l < 3; ++l) {
    testsupport::RecordingImgBuffer whole;
    // Each level is checked against its own strip file, read by the other TIFF reader; both must
    // scale the samples alike for exact equality to hold.
    ASSERT_EQ(LoadTIFFile(p.levels[size_t(l)].c_str(), &whole, nullptr).code(), 0);
    ASSERT_EQ(whole.width, loader.levels[l].width);
    for (int y = 0; y < whole.height; ++y)
      for (int x = 0; x < whole.width; ++x)
        ASSERT_EQ(levels[size_t(l)].at(x, y), whole.at(x, y)) << "level " << l << " pixel " << x << ", " << y;
  }
  // The 8 x 5 level is one smaller tile: only tile (0, 0) exists there.
  testsupport::RecordingImgBuffer sink;
  EXPECT_EQ(loader.loadTile(1, 0, 2, &sink).code(), 3);
  // Going back to an earlier level selects its directory again.
  testsupport::RecordingImgBuffer again;
  again.setSize(100, 60);
  again.allocate();
  // The loader last worked on level 2, so this fails if it keeps using the current directory
  // instead of the one for the level asked for.
  ASSERT_EQ(loader.loadTile(2, 1, 0, &again).code(), 0);
  EXPECT_EQ(again.at(70, 40), levels[0].at(70, 40));  // tile (2, 1) covers 64..95 x 32..63
}

TEST_F(TileLoaders, TiffGenericPathScalesBytesBy256) {
  const std::string grey = dir.file("ga.tif"), tiled = dir.file("gat.tif");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) +
                    " -size 40x40 xc:white -colorspace Gray -alpha opaque -depth 8 " + grey));
  // The same image is given twice to get two directories, since a tiled file with only one is not
  // reported as a tiled texture.
  ASSERT_TRUE(runOk("tiffcp -t -w 16 -l 16 " + grey + " " + grey + " " + tiled));
  ZUtils::TIFTileLoaderParams loader(nullptr);
  loader.fileName = tiled.c_str();
  ASSERT_EQ(LoadTIFHeaderEx(tiled.c_str(), &loader).code(), 0);
  ASSERT_EQ(loader.channels, 2);
  ASSERT_EQ(loader.tiled, 1);
  testsupport::RecordingImgBuffer sink;
  sink.setSize(40, 40);
  sink.allocate();
  ASSERT_EQ(loader.loadTile(2, 2, 0, &sink).code(), 0);
  // Tile (2, 2) holds pixels 32..39 of the 40 x 40 image; the rest of the tile is off the image.
  EXPECT_EQ(sink.at(39, 39), ZUtils::AColor(0.99609375f, 0.99609375f, 0.99609375f, 0.99609375f));
  EXPECT_EQ(sink.at(32, 32), ZUtils::AColor(0.99609375f, 0.99609375f, 0.99609375f, 0.99609375f));
  EXPECT_EQ(sink.isFloat[0], 0);
}

TEST_F(TileLoaders, TiffWithoutOpenFileReportsReadError) {
  ZUtils::TIFTileLoaderParams loader(nullptr);
  const std::string missing = dir.file("none.tif");
  loader.fileName = missing.c_str();
  // The fields a header call would have filled are set by hand, so that loadTile gets as far as
  // opening the file.
  loader.tiled = 1;
  loader.tileWidth = loader.tileHeight = 16;
  loader.channels = 3;
  testsupport::RecordingImgBuffer sink;
  EXPECT_EQ(loader.loadTile(0, 0, 0, &sink).code(), 2);
  EXPECT_EQ(loader.loadTile(0, 0, 0, &sink).code(), 2);
  // Closing must be harmless when no file was ever opened, and a later loadTile must again report
  // the read error.
  loader.close();
  EXPECT_EQ(loader.loadTile(0, 0, 0, &sink).code(), 2);
}

}  // namespace
