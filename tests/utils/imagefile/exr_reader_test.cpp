// The OpenEXR reader against OpenEXR itself (RgbaInputFile, files written
// with OutputFile here) and its command-line tools, and the stream adapters.
#include "utils/imagefile/exr_reader.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/imagefile/image_file.h"

namespace exr_reader_test {

using testsupport::RecordingImgBuffer;

// The list of extra hash attributes is read once per process: set before any test runs.
const bool kExrHashEnvironmentSet = setenv("ZORV_EXR_HASH_ATTRIBUTES", "other;studio:hash", 1) == 0;

// The overrides are empty because the tests never load a tile through this object; they only read
// the fields that LoadEXRHeaderEx fills in.
struct ExrTileParams : ZUtils::MipMapTileLoaderParams {
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override { return {}; }
  void close() override {}
};

// The value of channel c at (x, y), exact in half.
float exrTestValue(int c, int x, int y) {
  // The steps are 1/8 per channel, 1/16 per column and 1/2 per row, so channel 1 at (2, 1) gives
  // 0.25 + 0.125 + 0.5 = 0.875. Being multiples of 1/16, the values fit a half without rounding
  // below 128; larger images need exrHalfValue.
  return float(c + 1) * 0.125f + float(x) * 0.0625f + float(y) * 0.5f;
}

// A scanline file of HALF channels filled with exrTestValue; `nanAt` puts a NaN into channel 0 there.
void exrWriteChannels(const std::string& path, const std::vector<std::string>& channels, Imath::Box2i data,
                      Imath::Box2i display, int nanX = -1) {
  // The display window comes first in this constructor and the data window second, the reverse of
  // this function's own parameters.
  Imf::Header header(display, data);
  for (const std::string& name : channels) header.channels().insert(name, Imf::Channel(Imf::HALF));
  // Both corners of an OpenEXR window are inside it, hence the added 1: columns 10 to 14 are five
  // pixels.
  const int width = data.max.x - data.min.x + 1, height = data.max.y - data.min.y + 1;
  std::vector<std::vector<Imath::half>> planes(channels.size(),
                                               std::vector<Imath::half>(size_t(width) * height));
  Imf::FrameBuffer fb;
  for (size_t c = 0; c < channels.size(); ++c) {
    // x and y count from the corner of the data window, not from the image origin, so expected
    // values are computed with the coordinates the sink sees. The default nanX of -1 matches no
    // column, so no NaN is written.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        planes[c][size_t(y) * width + x] = (c == 0 && x == nanX && y == 0)
                                               ? std::numeric_limits<float>::quiet_NaN()
                                               : exrTestValue(int(c), x, y);
    // OpenEXR finds a pixel at base + x * xStride + y * yStride using absolute window coordinates,
    // so the base is moved back by the window's corner. For a corner of (10, 20) and a width of 5
    // that is (10 + 100) * 2 = 220 bytes, and pixel (10, 20) lands on the first element. The
    // signed casts keep negative corners correct.
    char* base = reinterpret_cast<char*>(planes[c].data()) -
                 (ptrdiff_t(data.min.x) + ptrdiff_t(data.min.y) * width) * ptrdiff_t(sizeof(Imath::half));
    fb.insert(channels[c], Imf::Slice(Imf::HALF, base, sizeof(Imath::half), sizeof(Imath::half) * width));
  }
  // The frame buffer holds only pointers into planes, which must therefore outlive writePixels.
  // The file is completed when out is destroyed on return, so callers can open it at once.
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(height);
}

// Each test gets a fresh fixture, so files made in dir are not shared between tests, while python
// names one common input image that the tests only read or copy from.
class ExrReader : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  const std::string python = testsupport::pythonTestImage("python.exr");
};

TEST_F(ExrReader, PythonExrMatchesRgbaInputFile) {
  // Checked first because RgbaInputFile throws on a file it cannot open, which would hide the hint
  // about the setup script.
  ASSERT_TRUE(testsupport::fileThere(python)) << "scripts/install-deps";
  Imf::RgbaInputFile file(python.c_str());
  const Imath::Box2i dw = file.dataWindow();
  const int width = dw.max.x - dw.min.x + 1, height = dw.max.y - dw.min.y + 1;
  std::vector<Imf::Rgba> pixels(size_t(width) * height);
  // The same shift to the window's corner as in exrWriteChannels, but counted in whole Rgba
  // pixels, since this interface takes its strides in pixels rather than bytes.
  file.setFrameBuffer(pixels.data() - dw.min.x - dw.min.y * width, 1, width);
  file.readPixels(dw.min.y, dw.max.y);
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadImageFile(python.c_str(), nullptr, nullptr, &sink, &info).code(), 0);
  // Four half channels of 16 bits each make 64.
  EXPECT_EQ(info.bitsPerPixel, 64);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bytesPerPixel, 0);
  ASSERT_EQ(sink.width, width);
  ASSERT_EQ(sink.height, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Imf::Rgba& p = pixels[size_t(y) * width + x];
      const ZUtils::AColor want(float(p.r), float(p.g), float(p.b), float(p.a));
      // Compared without a tolerance: every half converts to float exactly, so both readers must
      // agree to the bit.
      ASSERT_EQ(sink.at(x, y), want) << x << ", " << y;
    }
  }
  IMGINFO header;
  // Reading the header alone must give the size and channel count without any image buffer.
  ASSERT_EQ(LoadEXRHeader(python.c_str(), &header).code(), 0);
  EXPECT_EQ(header.width, 16);
  EXPECT_EQ(header.channels, 4);
}

TEST_F(ExrReader, ChannelChoiceOfLayersAndWindows) {
  const Imath::Box2i small(Imath::V2i(0, 0), Imath::V2i(3, 2));
  using V =
      std::vector<int>;  // channel indices (in the written order) delivered as R, G, B, A; -1 zero, -2 one
  // The indices in rgba refer to positions in channels, whatever order the file stores them in. A
  // lone channel, with or without alpha, is spread over R, G and B, and a missing alpha becomes
  // one. With X, Y and Z present, Y is not taken as grey and the colour stays zero.
  const struct Case {
    std::vector<std::string> channels;
    int expectChannels;
    V rgba;
  } cases[] = {
      {{"diffuse.R", "diffuse.G", "diffuse.B", "A"}, 4, {0, 1, 2, 3}},
      {{"Y"}, 1, {0, 0, 0, -2}},
      {{"Y", "A"}, 2, {0, 0, 0, 1}},
      {{"X", "Y", "Z"}, 3, {-1, -1, -1, -2}},
      {{"gloss.G"}, 1, {0, 0, 0, -2}},
      {{"R", "G", "B"}, 3, {0, 1, 2, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels[0] + " +" + std::to_string(c.channels.size() - 1));
    const std::string path = dir.file("choice.exr");
    exrWriteChannels(path, c.channels, small, small);
    RecordingImgBuffer sink;
    IMGINFO info;
    ASSERT_EQ(LoadEXRFile(path.c_str(), &sink, &info).code(), 0);
    EXPECT_EQ(info.channels, c.expectChannels);
    // The depth counts the channels found in the file, not the four delivered: Y with A reports 32
    // bits.
    EXPECT_EQ(info.bitsPerPixel, 16 * c.expectChannels);
    for (int y = 0; y <= 2; ++y) {
      for (int x = 0; x <= 3; ++x) {
        const ZUtils::AColor got = sink.at(x, y);
        for (int k = 0; k < 4; ++k) {
          const int source = c.rgba[size_t(k)];
          // For Y with A at (3, 2), red, green and blue all expect 0.125 + 0.1875 + 1 = 1.3125,
          // and alpha, from index 1, expects 1.4375.
          const float want = source == -1 ? 0.0f : source == -2 ? 1.0f : exrTestValue(source, x, y);
          ASSERT_EQ(got[k], want) << x << ", " << y << " [" << k << "]";
        }
      }
    }
  }
}

TEST_F(ExrReader, DataWindowArrivesAtTheOriginAndNanPixelsAreCleared) {
  const Imath::Box2i data(Imath::V2i(10, 20), Imath::V2i(14, 22));
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(31, 31));
  const std::string path = dir.file("window.exr");
  // Channel 0 is alpha here, so the NaN sits in a channel other than colour and must still clear
  // the whole pixel.
  exrWriteChannels(path, {"A", "B", "G", "R"}, data, display, 2);
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadEXRFile(path.c_str(), &sink, &info).code(), 0);
  EXPECT_EQ(sink.width, 5);
  EXPECT_EQ(sink.height, 3);
  // The info windows hold x, y, width and height rather than two corners: 14 - 10 + 1 = 5 columns
  // and 22 - 20 + 1 = 3 rows.
  const int wantData[4] = {10, 20, 5, 3}, wantDisplay[4] = {0, 0, 32, 32};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info.dataWindow[i], wantData[i]);
    EXPECT_EQ(info.displayWindow[i], wantDisplay[i]);
  }
  EXPECT_EQ(info.width, 5);
  // Channels were written A, B, G, R: index 3 is red.
  EXPECT_EQ(sink.at(0, 0), ZUtils::AColor(exrTestValue(3, 0, 0), exrTestValue(2, 0, 0), exrTestValue(1, 0, 0),
                                          exrTestValue(0, 0, 0)));
  // The last pixel of the window, at (14, 22) in the file. Its red is 0.5 + 0.25 + 1 = 1.75, which
  // would differ if the window offset leaked into the coordinates.
  EXPECT_EQ(sink.at(4, 2), ZUtils::AColor(exrTestValue(3, 4, 2), exrTestValue(2, 4, 2), exrTestValue(1, 4, 2),
                                          exrTestValue(0, 4, 2)));
  // The NaN was in alpha at (2, 0).
  EXPECT_EQ(sink.at(2, 0), ZUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f));
  // 5 * 3 pixels: the cleared one is still written, not skipped.
  EXPECT_EQ(sink.floatWrites, 15);
}

// Records the order and thread of the float pixels on top of storing them.
class ExrOrderSink : public RecordingImgBuffer {
 public:
  using RecordingImgBuffer::setPixel;
  // A pixel's place in row order is y * width + x, so at width 1000 pixel (0, 1) must follow index
  // 999. After a mismatch, next restarts from the pixel just received, so a single gap counts once
  // instead of marking everything after it.
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    if (std::this_thread::get_id() != loader) ++otherThread;
    if (int64_t(y) * width + x != next) ++outOfOrder;
    next = int64_t(y) * width + x + 1;
    RecordingImgBuffer::setPixel(x, y, c);
  }
  // Taken when the sink is constructed, so the sink must be created on the same thread that calls
  // the loader.
  std::thread::id loader = std::this_thread::get_id();
  int64_t next = 0;
  int64_t otherThread = 0;
  int64_t outOfOrder = 0;
};

// Rounds through half as the file does, for images too large for exact values. Channel 0 at (999,
// 599) is 362.0625, but halves between 256 and 512 are 0.25 apart, so it is stored as 362.0.
float exrHalfValue(int c, int x, int y) { return float(Imath::half(exrTestValue(c, x, y))); }

TEST_F(ExrReader, LargeImagesArriveWholeInRowOrderOnTheLoadingThread) {
  // Large enough to be read in several bands while earlier ones are delivered.
  const Imath::Box2i data(Imath::V2i(3, 5), Imath::V2i(1002, 604));
  const int width = 1000, height = 600;
  const std::string colour = dir.file("colour.exr"), grey = dir.file("grey.exr"), cut = dir.file("cut.exr");
  exrWriteChannels(colour, {"A", "B", "G", "R"}, data, data, 7);
  exrWriteChannels(grey, {"A", "Y"}, data, data);
  for (const std::string& path : {colour, grey}) {
    SCOPED_TRACE(path);
    const bool luminance = path == grey;
    ExrOrderSink sink;
    ASSERT_EQ(LoadEXRFile(path.c_str(), &sink, nullptr).code(), 0);
    ASSERT_EQ(sink.width, width);
    ASSERT_EQ(sink.height, height);
    // Together with outOfOrder being zero, this total proves that each pixel arrived exactly once:
    // the indices ran from 0 to width * height - 1 without a gap or repeat.
    EXPECT_EQ(sink.floatWrites, int64_t(width) * height);
    EXPECT_EQ(sink.otherThread, 0);
    EXPECT_EQ(sink.outOfOrder, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Channels were written in name order: alpha first.
        const ZUtils::AColor want = luminance ? ZUtils::AColor(exrHalfValue(1, x, y), exrHalfValue(1, x, y),
                                                               exrHalfValue(1, x, y), exrHalfValue(0, x, y))
                                    : x == 7 && y == 0
                                        ? ZUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f)
                                        : ZUtils::AColor(exrHalfValue(3, x, y), exrHalfValue(2, x, y),
                                                         exrHalfValue(1, x, y), exrHalfValue(0, x, y));
        ASSERT_EQ(sink.at(x, y), want) << x << ", " << y;
      }
  }
  // Cut in its last third: the library's error, and only rows as read before it.
  const std::string bytes = testsupport::readBytes(colour);
  testsupport::writeBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
  ExrOrderSink sink;
  const ZUtils::ErrorCode e = LoadEXRFile(cut.c_str(), &sink, nullptr);
  EXPECT_EQ(e.code(), 2);
  EXPECT_EQ(sink.outsideWrites, 0);
  EXPECT_EQ(sink.outOfOrder, 0);
  EXPECT_EQ(sink.otherThread, 0);
  // Delivery stops at a row boundary, so a failed read leaves no partly filled row.
  EXPECT_EQ(sink.floatWrites % width, 0);
  EXPECT_LT(sink.floatWrites, int64_t(width) * height);
  // As the writes were in order from index 0, the count alone tells which pixels arrived. Index
  // 2500, for example, is x 500 in row 2; pixels beyond the count are not examined.
  for (int64_t i = 0; i < sink.floatWrites; ++i) {
    const int x = int(i % width), y = int(i / width);
    // This is the pixel with the NaN, whose expected colour is not exrHalfValue.
    if (x == 7 && y == 0) continue;
    ASSERT_EQ(sink.at(x, y), ZUtils::AColor(exrHalfValue(3, x, y), exrHalfValue(2, x, y), exrHalfValue(1, x, y),
                                            exrHalfValue(0, x, y)));
  }
}

TEST_F(ExrReader, TiledHeaderLevelsAndValueRange) {
  const std::string mip = dir.file("mip.exr"), up = dir.file("up.exr"), one = dir.file("one.exr");
  const std::string ranged = dir.file("ranged.exr");
  // The tools make a mipmap rounded down, one rounded up, a tiled file with a single level, and a
  // copy carrying a float attribute named maxValue.
  ASSERT_TRUE(testsupport::runOk("exrmaketiled -m -t 8 8 " + python + " " + mip));
  ASSERT_TRUE(testsupport::runOk("exrmaketiled -m -u -t 8 8 " + python + " " + up));
  ASSERT_TRUE(testsupport::runOk("exrmaketiled -o -t 8 8 " + python + " " + one));
  ASSERT_TRUE(testsupport::runOk("exrstdattr -float maxValue 4 " + python + " " + ranged));
  ExrTileParams params;
  EXRChannelNames names;
  ASSERT_EQ(LoadEXRHeaderEx(mip.c_str(), &params, &names).code(), 0);
  EXPECT_EQ(params.tiled, 1);
  EXPECT_EQ(params.tileWidth, 8);
  EXPECT_EQ(params.tileHeight, 8);
  EXPECT_EQ(params.roundUp, 0);
  EXPECT_EQ(params.channels, 4);
  EXPECT_STREQ(names.red.ptr(), "R");
  // Each entry is tiles across, tiles down, width and height. Sizes halve from 16 to 1, giving
  // five levels, and tile counts round up: 16 / 8 gives 2, while a level of 4 still needs one
  // tile.
  const ZUtils::MipMapLevel want[5] = {
      {2, 2, 16, 16}, {1, 1, 8, 8}, {1, 1, 4, 4}, {1, 1, 2, 2}, {1, 1, 1, 1}};
  ASSERT_EQ(params.levelCount, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(params.levels[i].tilesX, want[i].tilesX) << i;
    EXPECT_EQ(params.levels[i].tilesY, want[i].tilesY) << i;
    EXPECT_EQ(params.levels[i].width, want[i].width) << i;
    EXPECT_EQ(params.levels[i].height, want[i].height) << i;
  }
  ExrTileParams upParams, oneParams, rangedParams;
  ASSERT_EQ(LoadEXRHeaderEx(up.c_str(), &upParams).code(), 0);
  EXPECT_EQ(upParams.roundUp, 1);
  EXPECT_EQ(upParams.tiled, 1);
  // A file stored in tiles but with only one level is reported as not tiled, with no levels
  // listed.
  ASSERT_EQ(LoadEXRHeaderEx(one.c_str(), &oneParams).code(), 0);
  EXPECT_EQ(oneParams.tiled, 0);
  EXPECT_EQ(oneParams.levelCount, 0);
  ASSERT_EQ(LoadEXRHeaderEx(ranged.c_str(), &rangedParams).code(), 0);
  // The single attribute value fills all four components, and the minimum, for which no attribute
  // was written, is zero.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rangedParams.maxValue[k], 4.0f);
    EXPECT_EQ(rangedParams.minValue[k], 0.0f);
  }
  // A tiled file reads whole as well.
  RecordingImgBuffer sink;
  EXPECT_EQ(LoadEXRFile(mip.c_str(), &sink, nullptr).code(), 0);
  // Only the full 16 by 16 level is delivered; the smaller levels would add 64 + 16 + 4 + 1
  // pixels.
  EXPECT_EQ(sink.floatWrites, 256);
}

TEST_F(ExrReader, StoredHashes) {
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  // A digest is found after a tag in the comments, in oiio:SHA-1, and in studio:hash because the
  // environment variable lists it. The unlisted attribute holds the same digest and must be
  // ignored, so its form alone is not enough.
  const struct {
    std::string command;
    int found41;
  } cases[] = {
      {"-comments 'made here SHA-1=" + digest + "'", 1},
      {"-string oiio:SHA-1 " + digest, 1},
      {"-string studio:hash " + digest, 1},
      {"-comments 'no tag here'", 0},
      {"-string unlisted " + digest, 0},
  };
  ASSERT_TRUE(kExrHashEnvironmentSet);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string path = dir.file("hash.exr");
    ASSERT_TRUE(testsupport::runOk("exrstdattr " + c.command + " " + python + " " + path));
    char buffer[64] = {};
    EXPECT_EQ(getStoredImageHash(path.c_str(), buffer, 41), c.found41);
    if (c.found41) {
      EXPECT_EQ(std::string(buffer), digest);
    }
    // The digest has 40 characters and needs one more for the terminating null. A size of 40 must
    // therefore give 0 even for files whose hash was found with 41.
    EXPECT_EQ(getStoredImageHash(path.c_str(), buffer, 40), 0);
  }
}

TEST_F(ExrReader, TruncatedFileGivesTheLibrarysError) {
  const std::string bytes = testsupport::readBytes(python);
  const std::string path = dir.file("cut.exr");
  testsupport::writeBytes(path, bytes.substr(0, bytes.size() / 2));
  RecordingImgBuffer sink;
  const ZUtils::ErrorCode e = LoadImageFile_wrap(path.c_str(), &sink, nullptr);
  EXPECT_EQ(e.code(), 2);
  // A failed load must leave the file on disk at its cut length.
  EXPECT_EQ(testsupport::readBytes(path).size(), bytes.size() / 2);
  ASSERT_TRUE(e.record()->where);
  // The error names the EXR loader, although the call went through the general image entry point.
  EXPECT_STREQ(e.record()->where, "LoadEXRFile");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(e.record()->message).rfind("OpenEXR error: ", 0), 0u) << e.record()->message;
  IMGINFO info;
  const ZUtils::ErrorCode missing = LoadEXRHeader(dir.file("none.exr").c_str(), &info);
  EXPECT_STREQ(missing.record()->where, "LoadEXRHeader");
  EXPECT_NE(std::string(missing.record()->message).find("Failed to open EXR file ("), std::string::npos);
}

// OpenEXR sizes an attribute by its declared size before reading it; a
// declared size past the end of the file must be refused before that.
TEST_F(ExrReader, AttributesDeclaringMoreThanTheFileAreRefusedBeforeTheirSizeIsTaken) {
  const std::string mip = dir.file("mip.exr"), made = dir.file("made.exr");
  ASSERT_TRUE(testsupport::runOk("exrmaketiled -m -t 8 8 " + python + " " + mip));
  ASSERT_TRUE(testsupport::runOk("exrstdattr -comments 'SHA-1=0123456789abcdef0123456789abcdef01234567' " +
                                 mip + " " + made));
  const std::string good = testsupport::readBytes(made);
  // The explicit length keeps the embedded nulls, 8 + 1 + 6 + 1 = 16 characters; without it the
  // string would end after the name. In the file the attribute's four size bytes follow directly.
  const std::string key = std::string("comments\0string\0", 16);
  const size_t at = good.find(key);
  ASSERT_NE(at, std::string::npos);
  const struct {
    const char* name;
    const char* type;  // replaces "string"; an unknown type is kept opaque
    uint32_t size;
  } cases[] = {
      {"string of 2 GB", "string", 2037645312u},
      {"opaque of 2 GB", "strinG", 2037645312u},
      {"one byte past the end", "strinG", 0},  // filled in below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // Offset 9 skips the name and its null. The replacement has six characters like the original,
    // so nothing after it moves.
    bytes.replace(at + 9, 6, c.type);
    const size_t sizeAt = at + key.size();
    // The value starts four bytes after sizeAt, and one more than the bytes left is the smallest
    // size that runs past the end. In a file of 1000 bytes with sizeAt 100, 896 remain and 897 is
    // declared.
    const uint32_t size = c.size ? c.size : uint32_t(bytes.size() - (sizeAt + 4) + 1);
    // OpenEXR stores integers with the lowest byte first, whatever the machine.
    for (int k = 0; k < 4; ++k) bytes[sizeAt + size_t(k)] = char((size >> (8 * k)) & 0xff);
    const std::string path = dir.file("patched.exr");
    testsupport::writeBytes(path, bytes);
    RecordingImgBuffer sink;
    IMGINFO info;
    ExrTileParams params;
    // All three entry points must refuse the file, since each one reads the header.
    const ZUtils::ErrorCode results[] = {LoadEXRFile(path.c_str(), &sink, nullptr),
                                         LoadEXRHeader(path.c_str(), &info),
                                         LoadEXRHeaderEx(path.c_str(), &params)};
    for (const ZUtils::ErrorCode& e : results) {
      ASSERT_EQ(e.code(), 2);
      EXPECT_NE(std::string(e.record()->message).find("Attribute \"comments\" declares " + std::to_string(size)),
                std::string::npos)
          << e.record()->message;
    }
    // The refusal comes before the sink is asked for an image.
    EXPECT_FALSE(sink.allocated);
    char hash[64] = {};
    EXPECT_EQ(getEXRStoredHash(path.c_str(), hash, sizeof hash), 0);
  }
  // Unpatched, the same file reads, tiles, levels and hash included.
  RecordingImgBuffer sink;
  // This control shows that the refusals above come from the patched bytes and not from the way
  // the file was made.
  ExrTileParams params;
  EXPECT_EQ(LoadEXRFile(made.c_str(), &sink, nullptr).code(), 0);
  EXPECT_EQ(sink.floatWrites, 256);
  ASSERT_EQ(LoadEXRHeaderEx(made.c_str(), &params).code(), 0);
  EXPECT_EQ(params.levelCount, 5);
  char hash[64] = {};
  EXPECT_EQ(getEXRStoredHash(made.c_str(), hash, sizeof hash), 1);
}

// OpenEXR allocates whole declared tiles for every decoding thread, however
// small the image: absurd tiles are refused, tiles beyond a small image read.
TEST_F(ExrReader, TilesFarLargerThanTheImageAreRefusedWhileLargerOnesRead) {
  const std::string big = dir.file("big.exr");
  ASSERT_TRUE(testsupport::runOk("exrmaketiled -m -t 64 64 " + python + " " + big));
  ExrTileParams params;
  ASSERT_EQ(LoadEXRHeaderEx(big.c_str(), &params).code(), 0);
  EXPECT_EQ(params.tileWidth, 64);
  RecordingImgBuffer sink;
  EXPECT_EQ(LoadEXRFile(big.c_str(), &sink, nullptr).code(), 0);
  EXPECT_EQ(sink.floatWrites, 256);
  std::string bytes = testsupport::readBytes(big);
  // Six characters for the name, nine for the type and four for the size make 19, so the tile
  // width starts right after the key.
  const std::string key = std::string("tiles\0tiledesc\0\x09\0\0\0", 19);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  const uint32_t side = 16384;
  // Writes the same side twice, as width in bytes 0 to 3 and as height in bytes 4 to 7, and leaves
  // the level mode byte after them alone.
  for (int k = 0; k < 8; ++k) bytes[at + key.size() + size_t(k)] = char((side >> (8 * (k % 4))) & 0xff);
  const std::string huge = dir.file("huge.exr");
  testsupport::writeBytes(huge, bytes);
  ExrTileParams refused;
  const ZUtils::ErrorCode e = LoadEXRHeaderEx(huge.c_str(), &refused);
  ASSERT_EQ(e.code(), 2);
  // 16384 * 16384 is 268435456 pixels, against 16 * 16 = 256 in the image.
  EXPECT_NE(std::string(e.record()->message).find("Tiles of 268435456 pixels for a data window of 256"),
            std::string::npos)
      << e.record()->message;
}

TEST_F(ExrReader, StreamAdaptersReadToTheEndAndSeekThroughTheBuffer) {
  const std::string path = dir.file("stream.bin");
  {
    // The inner scope destroys the stream, so the file is closed before it is read back.
    EXROutputStream out(path.c_str());
    std::string first(1000, 'a');
    out.write(first.data(), int(first.size()));
    out.seekp(10);
    out.write("XYZ", 3);
    // Seeking back must not have cut the file: writing resumes at 1000 and ends at 1003.
    out.seekp(1000);
    out.write("end", 3);
    EXPECT_EQ(out.tellp(), 1003u);
  }
  std::string expected(1000, 'a');
  expected.replace(10, 3, "XYZ");
  expected += "end";
  EXPECT_EQ(testsupport::readBytes(path), expected);
  // The sizes cover zero, a buffer smaller than the 1000-byte read, and one larger than the whole
  // file; the results must not depend on them.
  for (const int buffer : {0, 16, 0x80000}) {
    SCOPED_TRACE(buffer);
    EXRInputStream in(path.c_str(), buffer);
    char chunk[1000];
    EXPECT_TRUE(in.read(chunk, 1000));
    EXPECT_EQ(std::string(chunk, 13).substr(10), "XYZ");
    // False does not mean failure here: the three bytes were read and the stream is now at its
    // end. Only the next read, which has nothing left, throws.
    EXPECT_FALSE(in.read(chunk, 3));
    EXPECT_EQ(in.tellg(), 1003u);
    try {
      in.read(chunk, 1);
      ADD_FAILURE() << "no throw past the end";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("EXR file read failed (", 0), 0u) << e.what();
    }
    // The stream stays usable after the throw: seeking back into the file lets reads succeed
    // again.
    in.seekg(10);
    EXPECT_TRUE(in.read(chunk, 3));
    EXPECT_EQ(std::string(chunk, 3), "XYZ");
  }
  try {
    // Opening happens in the constructor, so a missing file is reported there and not at the first
    // read.
    EXRInputStream missing(dir.file("missing.exr").c_str(), 4096);
    ADD_FAILURE() << "no throw for a missing file";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open EXR file (", 0), 0u) << e.what();
  }
}

}  // namespace exr_reader_test
