// The TIFF reader against Pillow, ImageMagick's raw samples and libtiff's
// own tools (tiffcp, tiffset, tiff2rgba), on python.tiff and files made from
// python.png and python.jpg.
#include "utils/imagefile/tif_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "utils/imagefile/image_file.h"

namespace tif_reader_test {

using testsupport::RecordingImgBuffer;

// The stored samples of a striped 8-bit file (tiff2rgba's output: associated
// alpha, which Pillow would divide out).
std::string tifStoredBytes(const std::string& path) {
  // Strips are joined in order without any conversion. A file that cannot be opened gives an empty
  // string, and a strip that fails to decode adds nothing, so the size check in expectBytes
  // catches both.
  setupTIFFLibrary();
  std::string out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  // TIFFStripSize is the size of a full strip. The last strip may hold fewer rows, which is why
  // only the number of bytes actually returned is appended.
  std::vector<char> strip(size_t(TIFFStripSize(tif)));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
    if (got > 0) out.append(strip.data(), size_t(got));
  }
  TIFFClose(tif);
  return out;
}

// Two tiled directories: 64 x 64 in 16 x 16 tiles, then 32 x 32 in one 32 x 32 tile.
void tifWriteLargerSecondTile(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  for (const uint32_t side : {64u, 32u}) {
    // The first directory gets 4 x 4 tiles of side 16 and the second a single tile of side 32, so
    // a buffer sized for the first directory's tiles would be too small for the second's.
    const uint32_t tile = side == 64 ? 16 : 32;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> pixels(size_t(tile) * tile, 128);
    for (uint32_t y = 0; y < side; y += tile)
      for (uint32_t x = 0; x < side; x += tile) TIFFWriteTile(tif, pixels.data(), x, y, 0, 0);
    // Writing the directory ends it and starts an empty one, so every tag has to be set again on
    // the next pass of the loop.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// A one-strip uncompressed file of the given layout and stored bytes.
void tifWriteStrip(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                   uint16_t photometric, const std::vector<uint8_t>& bytes, uint16_t subsampling = 1) {
  // The bytes go in raw, so the tags may describe more data than is there. The refusal test
  // depends on this: it declares huge samples over two stored bytes.
  setupTIFFLibrary();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Rows per strip equal to the height is what makes strip 0 the whole image.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  // The subsampling tag only has meaning for YCbCr, and one value serves both directions: 2 means
  // a block of 2 x 2 luma samples shares one Cb and one Cr.
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
  TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size()));
  TIFFClose(tif);
}

// libtiff's RGBA read of a file, top row first, each component / 255; empty when it fails.
std::vector<ZUtils::AColor> libtiffRgba(const std::string& path) {
  std::vector<ZUtils::AColor> out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  // The last argument, 0, tells libtiff to carry on after a decoding error, so a damaged strip
  // still yields an image to compare with.
  if (TIFFReadRGBAImage(tif, w, h, raster.data(), 0))
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // libtiff's raster starts at the bottom left, so rows are read in reverse: with a height
        // of 2, output row 0 comes from raster row 1.
        const uint32_t v = raster[size_t(h - 1 - y) * w + x];
        // Alpha is set to 1 without looking at libtiff's value, so files compared through this
        // helper are expected to load as opaque.
        out.emplace_back(TIFFGetR(v) / 255.0f, TIFFGetG(v) / 255.0f, TIFFGetB(v) / 255.0f, 1.0f);
      }
  TIFFClose(tif);
  return out;
}

// Gives LoadTIFHeaderEx an object to fill in. The tests using it look only at the header fields,
// so loading a tile does nothing and reports success.
struct TifTileParams : ZUtils::MipMapTileLoaderParams {
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override { return {}; }
  void close() override {}
};

class TifReader : public ::testing::Test {
 protected:
  // The output path is appended as the last argument, so a command must be one that takes its
  // output there, as tiffcp, tiff2rgba and ImageMagick do. Paths are not quoted and must not
  // contain spaces.
  std::string make(const std::string& name, const std::string& command) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::runOk(command + " " + path)) << command;
    return path;
  }
  std::string convert(const std::string& name, const std::string& source, const std::string& options) {
    return make(name, std::string(testsupport::kConvert) + " " + source + " " + options);
  }
  // A failed load is recorded but the sink is still returned, since ASSERT cannot be used in a
  // function with a result. Callers check sizes before they index pixels.
  static RecordingImgBuffer load(const std::string& path, IMGINFO* info = nullptr) {
    RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = LoadTIFFile(path.c_str(), &sink, info);
    EXPECT_EQ(e.code(), 0) << path << ": " << e.toString().ptr();
    return sink;
  }
  // Every component of the sink equals bytes / 255 (Pillow's or another tool's RGBA).
  static void expectBytes(const RecordingImgBuffer& sink, const std::string& rgba, const std::string& what,
                          bool alphaOne = false) {
    ASSERT_EQ(rgba.size(), size_t(sink.width) * sink.height * 4) << what;
    for (int i = 0; i < sink.width * sink.height; ++i) {
      const ZUtils::AColor c = sink.at(i % sink.width, i / sink.width);
      for (int k = 0; k < 4; ++k) {
        // The cast to uint8_t matters where char is signed: the byte C8 would otherwise read as
        // -56 instead of 200. With alphaOne the tool's alpha is ignored and 1 is required.
        const float want = k == 3 && alphaOne ? 1.0f : float(uint8_t(rgba[size_t(i) * 4 + k])) / 255.0f;
        ASSERT_FLOAT_EQ(c[k], want) << what << " pixel " << i << " [" << k << "]";
      }
    }
  }
  // Raw big-endian 16-bit samples of ImageMagick, `n` per pixel.
  static std::vector<float> raw16(const std::string& path, const char* map, int n) {
    // ImageMagick scales every depth to the full 16-bit range, so dividing by 65535 gives a sample
    // over its own maximum: a 1-bit white becomes 65535 and then 1.0.
    const std::string raw = testsupport::runTool(std::string(testsupport::kConvert) + " " + path +
                                                 " -depth 16 -endian MSB " + map + ":-");
    std::vector<float> out;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
      out.push_back(float(uint8_t(raw[i]) << 8 | uint8_t(raw[i + 1])) / 65535.0f);
    // Catches output that is not a whole number of pixels, which would shift every later index.
    EXPECT_EQ(out.size() % size_t(n), 0u);
    return out;
  }

  testsupport::ScratchDir dir;
  const std::string python = testsupport::pythonTestImage("python.tiff");
  const std::string png = testsupport::pythonTestImage("python.png");
};

TEST_F(TifReader, PythonTiffAndItsTiffcpVariantsEqualPillow) {
  // One Pillow read of the source file serves all variants, because tiffcp changes only the layout
  // or compression and not the pixels.
  const std::string pillow = testsupport::pillowPixels(python);
  const std::string variants[] = {
      python,
      make("tiled.tif", "tiffcp -t -w 16 -l 16 " + python),
      make("separate.tif", "tiffcp -p separate " + python),
      make("lzw.tif", "tiffcp -c lzw " + python),
      make("zip.tif", "tiffcp -c zip " + python),
      make("tiled8.tif", "tiffcp -t -w 16 -l 16 -p separate " + python),
  };
  for (const std::string& path : variants) {
    IMGINFO info;
    const RecordingImgBuffer sink = load(path, &info);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.bytesPerPixel, 4);
    // The image is 16 x 16, so 256 writes means one per pixel. The separate-plane variants must
    // therefore gather their four samples before writing instead of writing once per plane.
    EXPECT_EQ(sink.floatWrites, 256) << path;
    expectBytes(sink, pillow, path);
  }
}

TEST_F(TifReader, ImageMagickSamplesOverTheirMaximum) {
  const struct {
    const char* name;
    const char* options;
    const char* map;
    int n;
    // The width of the stored pixel, not of the colour it stands for: the palette file has 4-bit
    // indices although three components per pixel are compared.
    int bits;
  } cases[] = {
      {"grey16.tif", "-alpha off -colorspace gray -depth 16", "gray", 1, 16},
      {"mono.tif", "-alpha off -monochrome -depth 1", "gray", 1, 1},
      {"palette4.tif", "-alpha off -colors 16 -depth 4 -type Palette", "rgb", 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = convert(c.name, png, c.options);
    IMGINFO info;
    const RecordingImgBuffer sink = load(path, &info);
    EXPECT_EQ(info.bitsPerPixel, c.bits);
    const std::vector<float> want = raw16(path, c.map, c.n);
    ASSERT_EQ(want.size(), size_t(sink.width) * sink.height * c.n);
    for (int i = 0; i < sink.width * sink.height; ++i) {
      const ZUtils::AColor got = sink.at(i % sink.width, i / sink.width);
      // With one sample per pixel, red, green and blue must all equal that sample; otherwise
      // component k is compared with sample k.
      for (int k = 0; k < 3; ++k) ASSERT_FLOAT_EQ(got[k], want[size_t(i) * c.n + (c.n == 1 ? 0 : k)]) << i;
      ASSERT_EQ(got[3], 1.0f);
    }
  }
  // Floats as stored.
  const std::string floats =
      convert("float.tif", png, "-alpha off -define quantum:format=floating-point -depth 32");
  IMGINFO info;
  const RecordingImgBuffer sink = load(floats, &info);
  // The reader's info numbers sample formats in its own way: 2 is floating point here and 1 is
  // signed integer in the signed test, each one below libtiff's constant.
  EXPECT_EQ(info.sampleFormat, 2);
  const std::string raw =
      testsupport::runTool(std::string(testsupport::kConvert) + " " + floats +
                           " -define quantum:format=floating-point -depth 32 -endian LSB rgb:-");
  ASSERT_EQ(raw.size(), size_t(sink.width) * sink.height * 12);
  for (int i = 0; i < sink.width * sink.height; ++i) {
    float want[3];
    // Twelve bytes are three 32-bit floats. They are copied because the string's bytes need not be
    // aligned for float, and the little-endian order asked for above matches a little-endian host.
    std::memcpy(want, raw.data() + size_t(i) * 12, 12);
    const ZUtils::AColor got = sink.at(i % sink.width, i / sink.width);
    // Exact equality, unlike the integer cases: no scaling is applied, so the bits must come
    // through unchanged.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k], want[k]) << i;
    ASSERT_EQ(got[3], 1.0f);
  }
}

TEST_F(TifReader, MinIsWhiteInvertsGrey) {
  const std::string grey = convert("grey.tif", png, "-alpha off -colorspace gray -depth 8");
  const std::string white = dir.file("white.tif");
  testsupport::writeBytes(white, testsupport::readBytes(grey));
  // Tag 262 is the photometric interpretation and 0 means that the minimum is white. Only the tag
  // changes, so both files store the same samples and the loaded values must be complements, such
  // as 0.25 and 0.75.
  ASSERT_TRUE(testsupport::runOk("tiffset -s 262 0 " + white));
  const RecordingImgBuffer a = load(grey), b = load(white);
  // Pins the size that the loop below uses to index both float arrays.
  ASSERT_EQ(a.width * a.height, 256);
  for (int i = 0; i < 256; ++i) {
    const float v = a.floats[size_t(i)][0];
    ASSERT_FLOAT_EQ(b.floats[size_t(i)][0], 1.0f - v);
    ASSERT_FLOAT_EQ(b.floats[size_t(i)][2], 1.0f - v);
  }
}

TEST_F(TifReader, SignedSamplesMapToMinusOneToOne) {
  const std::string path = dir.file("signed.tif");
  // The values cover both ends and the neighbourhood of zero. -128 has no positive counterpart, so
  // it is the one that tests the clamp.
  const int8_t pixels[4][3] = {{-128, -127, 127}, {0, 64, -64}, {1, -1, 100}, {127, 127, -128}};
  setupTIFFLibrary();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  // Twelve is 2 x 2 pixels of three one-byte samples, and libtiff returns the number of bytes it
  // wrote.
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, const_cast<int8_t*>(&pixels[0][0]), 12), 12);
  TIFFClose(tif);
  IMGINFO info;
  const RecordingImgBuffer sink = load(path, &info);
  EXPECT_EQ(info.sampleFormat, 1);
  // Dividing by 127 makes 127 exactly 1 and 64 about 0.504. -128 would give -1.008, so it shares
  // -1 with -127.
  auto value = [](int s) { return s == -128 ? -1.0f : float(s) / 127.0f; };
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(sink.at(i % 2, i / 2)[k], value(pixels[i][k])) << i << " " << k;
  EXPECT_EQ(sink.at(0, 0), ZUtils::AColor(-1.0f, -1.0f, 1.0f, 1.0f));
}

TEST_F(TifReader, RgbaFallbackEqualsTiff2rgba) {
  const struct {
    const char* name;
    std::string source;
    const char* options;
    int samples;
  } cases[] = {
      {"greyalpha.tif", png, "-colorspace gray", 2},
      {"cmyk.tif", testsupport::pythonTestImage("python.jpg"), "-alpha off -colorspace CMYK", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = convert(c.name, c.source, c.options);
    // The prefix keeps the converted file from overwriting its own input, which lies in the same
    // directory.
    const std::string rgba = make(std::string("rgba_") + c.name, "tiff2rgba " + path);
    IMGINFO info;
    const RecordingImgBuffer sink = load(path, &info);
    EXPECT_EQ(info.channels, c.samples);
    // A grey + alpha file gets alpha 1; a four-sample one the conversion's alpha (255 here).
    expectBytes(sink, tifStoredBytes(rgba), c.name, c.samples != 4);
  }
}

TEST_F(TifReader, OrientationAndStoredHash) {
  const std::string turned = dir.file("turned.tif");
  // tiffset edits a file in place, so the tags are set on a copy and the shared test image stays
  // as it was.
  testsupport::writeBytes(turned, testsupport::readBytes(python));
  const std::string digest = "fedcba9876543210fedcba9876543210fedcba98";
  ASSERT_TRUE(testsupport::runOk("tiffset -s 274 3 " + turned));
  ASSERT_TRUE(testsupport::runOk("tiffset -s 270 'a texture SHA-1=" + digest + "' " + turned));
  const RecordingImgBuffer a = load(python), b = load(turned);
  // Orientation 3 puts the first stored pixel at the bottom right, a half turn: pixel (0, 0) of
  // the turned file is (15, 15) of the plain one.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(b.at(x, y), a.at(15 - x, 15 - y)) << x << ", " << y;
  char buffer[64] = {};
  // The buffer size counts the terminating zero: 40 digits need 41 bytes. A size of 40 gives 0 and
  // no hash, as does a file without a stored one.
  EXPECT_EQ(getStoredImageHash(turned.c_str(), buffer, 41), 1);
  EXPECT_EQ(std::string(buffer), digest);
  EXPECT_EQ(getStoredImageHash(turned.c_str(), buffer, 40), 0);
  EXPECT_EQ(getStoredImageHash(python.c_str(), buffer, 41), 0);
}

TEST_F(TifReader, MipLevelsOfATiledFile) {
  std::string levels;
  // Each level is a file of its own, and tiffcp turns its inputs into successive directories in
  // the order given, so the largest must come first. The leading space separates the names on the
  // command line.
  for (const int side : {64, 32, 16, 8})
    levels += " " + convert("l" + std::to_string(side) + ".tif", png,
                            "-alpha off -resize " + std::to_string(side) + "x" + std::to_string(side));
  const std::string tiled = make("mip.tif", "tiffcp -t -w 16 -l 16" + levels);
  TifTileParams params;
  std::vector<TIFFLevelTileSize> tiles;
  ASSERT_EQ(LoadTIFHeaderEx(tiled.c_str(), &params, &tiles).code(), 0);
  EXPECT_EQ(params.tiled, 1);
  EXPECT_EQ(params.width, 64);
  EXPECT_EQ(params.tileWidth, 16);
  ASSERT_EQ(params.levelCount, 4);
  // The tile count is the side divided by 16, rounded up: 64 gives 4 and 32 gives 2, while 16 and
  // 8 both give 1.
  const ZUtils::MipMapLevel want[4] = {{4, 4, 64, 64}, {2, 2, 32, 32}, {1, 1, 16, 16}, {1, 1, 8, 8}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(params.levels[i].tilesX, want[i].tilesX) << i;
    EXPECT_EQ(params.levels[i].width, want[i].width) << i;
    EXPECT_EQ(params.levels[i].height, want[i].height) << i;
  }
  ASSERT_EQ(tiles.size(), 4u);
  // The 8 x 8 level still uses a tile 16 wide, so a tile can be larger than its level.
  EXPECT_EQ(tiles[3].width, 16);
  // One directory, or strips: not a tiled texture.
  TifTileParams single, striped;
  // Not being a tiled texture is no error: the call returns 0 with tiled at 0, and the header
  // fields are filled in all the same.
  ASSERT_EQ(LoadTIFHeaderEx(make("one.tif", "tiffcp -t -w 16 -l 16 " + python).c_str(), &single).code(), 0);
  EXPECT_EQ(single.tiled, 0);
  ASSERT_EQ(LoadTIFHeaderEx(python.c_str(), &striped).code(), 0);
  EXPECT_EQ(striped.tiled, 0);
  EXPECT_EQ(striped.channels, 4);
  // Tiles larger than level 0's are refused.
  const std::string bad = dir.file("bad.tif");
  tifWriteLargerSecondTile(bad);
  TifTileParams refused;
  // Level 0 has tiles of side 16 and level 1 one of side 32. The result is code 3, not a file
  // marked as untiled.
  EXPECT_EQ(LoadTIFHeaderEx(bad.c_str(), &refused).code(), 3);
}

TEST_F(TifReader, TiledImagePartTilesDropOutsidePixels) {
  // 100 x 100 in 64 x 64 tiles: the tiles reach 128 x 128.
  const std::string strips = convert("hundred.tif", png, "-alpha off -resize 100x100!");
  const std::string tiled = make("hundred_tiled.tif", "tiffcp -t -w 64 -l 64 " + strips);
  const RecordingImgBuffer a = load(strips), b = load(tiled);
  EXPECT_EQ(b.outsideWrites, 0);
  // Two by two tiles cover 128 x 128 = 16384 pixels, of which 10000 belong to the image. The other
  // 6384 must be dropped before they reach the sink.
  EXPECT_EQ(b.floatWrites, 10000);
  EXPECT_EQ(a.floats.size(), b.floats.size());
  for (size_t i = 0; i < a.floats.size(); ++i) ASSERT_EQ(a.floats[i], b.floats[i]) << i;
}

// Files whose colour model, damage or missing tags the reader once got wrong:
// every pixel equals libtiff's RGBA read within 1/255.
TEST_F(TifReader, ColourModelsDamageAndTagDefaultsAgreeWithLibtiff) {
  struct Case {
    const char* name;
    std::string base64;  // a file found by fuzzing, else one written here
    std::vector<uint8_t> stored;
    // These layout fields are for tifWriteStrip only. Rows that carry a whole encoded file leave
    // them at zero, because such a file brings its own tags.
    uint32_t width, height;
    uint16_t bits, samples, photometric, subsampling;
    // For the first row the formula gives red 100 + 1.402 x (50 - 128), below zero and so 0; green
    // 100 - 0.344 x 72 + 0.714 x 78, about 131; and blue 100 + 1.772 x 72, about 228.
    ZUtils::AColor first;  // the top left pixel, known apart from libtiff
    int channels, bitsPerPixel;
  };
  const Case cases[] = {
      // Y, Cb, Cr = 100, 200, 50 by the YCbCr formula, not as RGB.
      {"ycbcr.tif",
       "SUkqAAwAAABkyDIADAAAAQMAAQAAAAEAAAABAQMAAQAAAAEAAAACAQMAAwAAAKIAAAADAQMAAQAAAAEAAAAGAQMAAQAAAAYAAAARA"
       "QQAAQAA"
       "AAgAAAASAQMAAQAAAAEAAAAVAQMAAQAAAAMAAAAWAQMAAQAAAAEAAAAXAQQAAQAAAAMAAAAcAQMAAQAAAAEAAAASAgMAAgAAAAEAA"
       "QAAAAAA"
       "CAAIAAgA",
       {},
       0,
       0,
       0,
       0,
       0,
       0,
       ZUtils::AColor(0.0f, 131 / 255.0f, 228 / 255.0f, 1.0f),
       3,
       24},
      // A deflate strip that decodes 15 of its 32 bytes: the rest is black, whatever the heap held.
      {"short_strip.tif",
       "SUkqAC4AAAB42mNp4HNgVdBqCPJbwhchb4Hd8n/+QMj/g/"
       "8BEB5gYAAAvggMvQ0AAAEDAAEAAAAQAAAAAQEDAAEAAAAQAAAAAgEDAAEAAAAB"
       "AAAAAwEDAAEAAAAIAAAABgEDAAEAAAABAAAACgEDAAEAAAABAAAAEQEEAAEAAAAIAAAAEgEDAAEAAAABAAAAFQEDAAEAAAABAAAAF"
       "gEDAAEA"
       "AAAQAAAAFwEEAAEAAAAmAAAAHAEDAAEAAAABAAAAKQEDAAIAAAAAAAEAAAAAAA==",
       {},
       0,
       0,
       0,
       0,
       0,
       0,
       ZUtils::AColor(0.0f, 0.0f, 0.0f, 1.0f),
       1,
       1},
      // No BitsPerSample and no RowsPerStrip: 1 bit, one strip.
      {"no_bits.tif",
       "SUkqAC4AAAB42mNp4HNgVdBqCPJbwhc1b4Hd8n/+QMj/g/"
       "8BEB5gYAAAvggMvQ0AAAEDAAEAAAAQAAAAAQEDAAEAAAAQAPgAAAADAAEAAAAB"
       "AAAAAwEDAAEAAAAIAAAABgEDAAEAAAABAAAACgEDAAEAAAABAAAAEQEEAAEAAAAIAAAAEgEDAAEAAAABAAAAFQEDAAEAAAABABYBA"
       "AADAQAA"
       "AAAQAAAAFwEEAAEAAAAmAAAAHAEDAAEAAAABAAAAKQEDAAIAAAAAAAEAAAAAAA==",
       {},
       0,
       0,
       0,
       0,
       0,
       0,
       ZUtils::AColor(0.0f, 0.0f, 0.0f, 1.0f),
       1,
       1},
      // A 4 x 2 1-bit tile: its second row starts on the next byte (rows A0 50).
      {"tile_rows_padded.tif",
       "SUkqAAoAAACgUAoAAAEDAAEAAAAEAAAAAQEDAAEAAAACAAAAAgEDAAEAAAABAAAAAwEDAAEAAAABAAAABgEDAAEAAAABAAAAFQEDA"
       "AEA"
       "AAABAAAAQgEDAAEAAAAEAAAAQwEDAAEAAAACAAAARAEEAAEAAAAIAAAARQEEAAEAAAACAAAAAAAAAA==",
       {},
       0,
       0,
       0,
       0,
       0,
       0,
       ZUtils::AColor(1.0f, 1.0f, 1.0f, 1.0f),
       1,
       1},
      // 2 x 2 subsampled: four Y, then Cb and Cr shared by the block.
      {"ycbcr22.tif",
       "",
       {30, 90, 160, 220, 60, 180},
       2,
       2,
       8,
       3,
       PHOTOMETRIC_YCBCR,
       2,
       ZUtils::AColor(0.0f, 0.0f, 0.0f, 1.0f),
       3,
       24},
      // Grey pixels of three samples: the pixel is the first, the others are skipped.
      {"grey3.tif",
       "",
       {10, 99, 99, 200, 99, 99},
       2,
       1,
       8,
       3,
       PHOTOMETRIC_MINISBLACK,
       1,
       ZUtils::AColor(10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 1.0f),
       3,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    // A row with encoded text is decoded and written as it is; one without is built from its
    // stored bytes and layout.
    if (!c.base64.empty())
      testsupport::writeBytes(path, testsupport::runToolOnBytes("base64 -d", c.base64));
    else
      tifWriteStrip(path, c.width, c.height, c.bits, c.samples, c.photometric, c.stored, c.subsampling);
    IMGINFO info;
    // Loading has to succeed even for the damaged strip: load expects code 0, so missing data
    // shows as black pixels and not as an error.
    const RecordingImgBuffer sink = load(path, &info);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
    const std::vector<ZUtils::AColor> want = libtiffRgba(path);
    // Also catches a failed libtiff open, which gives an empty vector, before the loop indexes
    // into it.
    ASSERT_EQ(want.size(), size_t(sink.width) * sink.height);
    for (int i = 0; i < sink.width * sink.height; ++i)
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(sink.at(i % sink.width, i / sink.width)[k], want[size_t(i)][k], 1.0f / 255.0f + 1e-5f)
            << "pixel " << i << " [" << k << "]";
    // The ycbcr22.tif row gives no separately known first pixel, so that file is judged by
    // libtiff's read alone.
    if (std::string(c.name) != "ycbcr22.tif")
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(sink.at(0, 0)[k], c.first[k], 1.0f / 255.0f + 1e-5f) << k;
    // Fifteen decoded bytes at one bit per pixel cover pixels 0 to 119, so from 15 x 8 = 120 to
    // the end of the 16 x 16 image everything must be exactly black.
    if (std::string(c.name) == "short_strip.tif")
      for (int i = 15 * 8; i < 16 * 16; ++i) ASSERT_EQ(sink.at(i % 16, i / 16)[0], 0.0f) << i;
    // The second pixel's value is the fourth stored byte. A reader that treated the samples as
    // consecutive pixels would find 99 there.
    if (std::string(c.name) == "grey3.tif") EXPECT_FLOAT_EQ(sink.at(1, 0)[0], 200 / 255.0f);
  }
}

// A tile 11 pixels wide (the format asks for a multiple of 16) over an image
// 4 wide: each tile row still starts on a whole byte, so the second row is
// 0A, not the rest of A0 50. libtiff's RGBA conversion reads it so.
TEST_F(TifReader, APartialTileRowThatIsNotWholeBytesEndsOnItsLastByte) {
  const std::string path = dir.file("tile_eleven_wide.tif");
  testsupport::writeBytes(
      path, testsupport::runToolOnBytes(
                "base64 -d", "SUkqAAwAAACgUAoACgAAAQMAAQAAAAQAAAABAQMAAQAAAAIAAAACAQMAAQAAAAEAAAADAQMAAQAAAAEAAAAGAQMAAQ"
                             "AAAAEAAAAVAQMAAQAAAAEAAABCAQMAAQAAAAsAAABDAQMAAQAAAAIAAABEAQQAAQAAAAgAAABFAQQAAQAAAAQAAAAAA"
                             "AAA"));
  const RecordingImgBuffer sink = load(path);
  ASSERT_EQ(sink.width, 4);
  ASSERT_EQ(sink.height, 2);
  // Eleven bits take two bytes, so A0 50 is row 0 and 0A 00 row 1; their first four bits are 1010
  // and 0000. Packed without padding, row 1 would start at bit 11 and read 1 0 0 0.
  const float want[2][4] = {{1, 0, 1, 0}, {0, 0, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(sink.at(x, y)[0], want[y][x]) << x << ", " << y;
}

TEST_F(TifReader, RgbOfOneSampleAndSamplesWiderThan64BitsAreRefused) {
  const std::string path = dir.file("rgb1.tif");
  tifWriteStrip(path, 2, 1, 8, 1, PHOTOMETRIC_RGB, {10, 20});
  RecordingImgBuffer sink;
  // Three colour components cannot come from one sample. The refusal has a code of its own, 5, and
  // leaves the sink without storage.
  EXPECT_EQ(LoadTIFFile(path.c_str(), &sink, nullptr).code(), 5);
  EXPECT_FALSE(sink.allocated);
  // 65532 bits x 49153 samples overflowed bitsPerPixel.
  const std::string wide = dir.file("wide.tif");
  // The product is 3221094396, above the 2147483647 a signed 32-bit integer holds. The check must
  // therefore come before the multiplication or be made in a wider type.
  tifWriteStrip(wide, 2, 1, 65532, 49153, PHOTOMETRIC_MINISBLACK, {10, 20});
  IMGINFO info;
  // The header reader and the full loader must both refuse the file, since either can be called
  // without the other.
  EXPECT_EQ(LoadTIFHeader(wide.c_str(), &info).code(), 3);
  EXPECT_EQ(LoadTIFFile(wide.c_str(), &sink, nullptr).code(), 3);
}

}  // namespace tif_reader_test
