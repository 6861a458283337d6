// Per-channel EXR files through the image writer, checked with exrheader.
#include <Imath/half.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/writer_test_region.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_writers.h"
#include "utils/renderimage/render_region_data.h"

namespace {

// Writes an 8 x 6 region of colour and alpha through DefaultImageWriter and checks the EXR files
// by the text of exrheader or by pixels read back with the library. A test sets writer.options and
// the region before it writes. GoogleTest builds a new fixture for each test, so no option carries
// over.
class ExrChannelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::fillWriterTestRegion(region, 8, 6, {{ZUtils::kChannelIdAlpha, "Alpha"}});
    writer.options.exrBitsPerChannel = 16;
  }
  // The colour channel's file (with its alpha unless flags say otherwise); the alpha file is skipped.
  std::string write(const std::string& name, int flags = 0) {
    const std::string path = dir / name;
    const ZUtils::ErrorCode e = writer.write(path.c_str(), -1, &region, flags | ZUtils::kWriteSkipAlpha, 0);
    // An ErrorCode converts to true on failure. A failed write marks the test but still returns a
    // dump, and 2>&1 brings in what exrheader says on its error stream.
    EXPECT_FALSE(e) << e.toString().ptr();
    return testsupport::runTool("exrheader " + path + " 2>&1");
  }
  static bool has(const std::string& dump, const std::string& text) { return dump.find(text) != std::string::npos; }

  ZUtils::RenderRegionData region;
  ZUtils::DefaultImageWriter writer;
  testsupport::TempFolder dir;
};

TEST_F(ExrChannelFiles, CompressionAndPixelTypes) {
  struct Case {
    int code;
    const char* shown;
  };
  for (const Case& c : {Case{0, "zip, multi-scanline blocks"}, Case{11, "zip, multi-scanline blocks"},
                        Case{9, "dwa, small scanline blocks"}, Case{10, "dwa, medium scanline blocks"},
                        Case{1, "none"}}) {
    writer.options.exrCompression = c.code;
    const std::string dump = write("c" + std::to_string(c.code) + ".exr");
    EXPECT_TRUE(has(dump, std::string("compression (type compression): ") + c.shown)) << c.code << dump;
    EXPECT_TRUE(has(dump, "R, 16-bit floating-point")) << dump;
    EXPECT_TRUE(has(dump, "A, 16-bit floating-point")) << dump;
    EXPECT_TRUE(has(dump, "zorvInfo/zorvrevision (type string)")) << dump;
  }
  writer.options.exrCompression = 0;
  EXPECT_TRUE(has(write("float.exr", ZUtils::kWriteFloatExr), "R, 32-bit floating-point"));
  // Without alpha pairing only the colour components are written.
  const std::string rgb = write("rgb.exr", 0x8);
  EXPECT_TRUE(has(rgb, "B, 16-bit floating-point"));
  // The line break and four spaces pin the match to the start of a channel line, so the same
  // letters inside other text do not count.
  EXPECT_FALSE(has(rgb, "\n    A, "));
}

TEST_F(ExrChannelFiles, PixelsAreTheImagesRowsInHalfWithinTheShiftedDataWindow) {
  // The crop starts at x 2, y 1 and is 5 x 4. With offsets 10 and 20 the window runs from (12, 21)
  // to (12 + 5 - 1, 21 + 4 - 1) = (16, 24).
  writer.options.cropRegion = {0, 2, 1, 5, 4};
  writer.options.dataWindowOffsetX = 10;
  writer.options.dataWindowOffsetY = 20;
  const std::string dump = write("px.exr", 0x800);
  EXPECT_TRUE(has(dump, "dataWindow (type box2i): (12 21) - (16 24)")) << dump;
  const std::vector<float> expected = testsupport::writerTestFloats(region, 0, 1);
  Imf::InputFile in((dir / "px.exr").c_str());
  std::vector<float> got(5 * 4 * 4, -1.0f);
  Imf::FrameBuffer fb;
  const char* names[] = {"R", "G", "B", "A"};
  // A slice is addressed by absolute pixel coordinates, here 16 bytes a pixel and 80 a row. The
  // base moves back by (12 + 21 * 5) * 16 = 1872 bytes so that pixel (12, 21) falls on got[0].
  for (int k = 0; k < 4; ++k)
    fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(got.data() + k) - (12 + 21 * 5) * 16, 16, 80));
  in.setFrameBuffer(fb);
  in.readPixels(21, 24);
  // The offsets move the window, not the content: file pixel (12, 21) is image pixel (2, 1), hence
  // y + 1 and x + 2 in rows of 8. Passing through half repeats the file's rounding.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(got[size_t(y * 5 + x) * 4 + k], float(half(expected[size_t((y + 1) * 8 + x + 2) * 4 + k])))
            << x << " " << y << " " << k;
}

TEST_F(ExrChannelFiles, DataWindows) {
  // An empty alpha: one pixel at the crop region's origin.
  for (int64_t k = 0; k < 48; ++k) *static_cast<ZUtils::Color*>(region.pixel(1, k)) = ZUtils::Color(0, 0, 0);
  writer.options.cropRegion = {0, 3, 2, 4, 4};
  EXPECT_TRUE(has(write("empty.exr", 0x400), "dataWindow (type box2i): (3 2) - (3 2)"));
  // A 100 x 100 crop from (5, 4) is cut to the 8 x 6 image, so it ends at (7, 5).
  writer.options.cropRegion = {0, 5, 4, 100, 100};
  const std::string cut = write("cut.exr", 0x800);
  EXPECT_TRUE(has(cut, "dataWindow (type box2i): (5 4) - (7 5)")) << cut;
  EXPECT_TRUE(has(cut, "displayWindow (type box2i): (0 0) - (7 5)")) << cut;
}

TEST_F(ExrChannelFiles, IntegerChannelIsOneUnsignedChannel) {
  // The region is rebuilt with one integer channel of 4 x 3 = 12 pixels; x1 and y1 are exclusive.
  // Pixels are set last because they need the storage from allocateAll.
  region.releaseAll();
  RegionRect rect;
  rect.x1 = 4;
  rect.y1 = 3;
  region.setRegion(rect);
  region.setNumChannels(1);
  region.setChannel(0, ZUtils::kChannelInt, 130, "ids", 0);
  region.allocateAll();
  for (int64_t k = 0; k < 12; ++k) *static_cast<int32_t*>(region.pixel(0, k)) = int32_t(k);
  const std::string path = dir / "ids.exr";
  ASSERT_FALSE(writer.write(path.c_str(), -1, &region, ZUtils::kWriteExrIntegers, 0));
  const std::string dump = testsupport::runTool("exrheader " + dir / "ids.ids.exr" + " 2>&1");
  EXPECT_TRUE(has(dump, "\n    ids, 32-bit unsigned integer")) << dump;
  EXPECT_FALSE(has(dump, "\n    R, ")) << dump;
}

TEST_F(ExrChannelFiles, CryptomatteChannelsAndTheirMetadata) {
  testsupport::fillWriterTestRegion(region, 8, 6, {{200, "CryptoObject00"}});
  writer.options.exrCompression = 9;
  // The entry named CryptoObject belongs to channel CryptoObject00 and goes into its file. The
  // CryptoMaterial entry must stay out, while note is an ordinary attribute and is kept.
  writer.options.exrExtraAttributes =
      "cryptomatte/1a2b3c4/name=CryptoObject;cryptomatte/1a2b3c4/hash=MurmurHash3_32;"
      "cryptomatte/ffee/name=CryptoMaterial;cryptomatte/ffee/hash=other;note=kept";
  const std::string path = dir / "crypto.exr";
  ASSERT_FALSE(writer.write(path.c_str(), -1, &region, 0, 0));
  // Cryptomatte ids are hashes held in float bits, which rounding to half would ruin, so 32 bits
  // are expected here despite the 16 set in SetUp.
  const std::string dump = testsupport::runTool("exrheader " + dir / "crypto.CryptoObject00.exr" + " 2>&1");
  for (const char* c : {"\n    red, 32-bit floating-point", "\n    green, 32-bit floating-point",
                        "\n    blue, 32-bit floating-point", "cryptomatte/1a2b3c4/name", "cryptomatte/1a2b3c4/hash",
                        "note (type string)"})
    EXPECT_TRUE(has(dump, c)) << c << dump;
  EXPECT_FALSE(has(dump, "cryptomatte/ffee")) << dump;
  // The colour channel's file carries neither channel's metadata and keeps R, G, B.
  const std::string colour = testsupport::runTool("exrheader " + path + " 2>&1");
  EXPECT_FALSE(has(colour, "cryptomatte/")) << colour;
  EXPECT_TRUE(has(colour, "\n    R, 16-bit floating-point")) << colour;
}

TEST_F(ExrChannelFiles, CameraReplacesAUserAttributeOfItsName) {
  // cameraFov has two sources, 2.5 here and 0.75 from the camera, and the camera wins. The quotes
  // seen around wide in the dump are exrheader's own.
  writer.options.exrExtraAttributes = "cameraFov=2.5;lens=\"wide\"";
  writer.options.exrCamera.present = true;
  writer.options.exrCamera.fieldOfView = 0.75f;
  const std::string dump = write("cam.exr");
  EXPECT_TRUE(has(dump, "cameraFov (type float): 0.75")) << dump;
  EXPECT_TRUE(has(dump, "lens (type string): \"wide\"")) << dump;
  EXPECT_TRUE(has(dump, "cameraTransform (type m44f)")) << dump;
}

}  // namespace
