// The bound every image reader puts on one image's samples before it
// allocates them or hands the file to a library: a damaged header that
// declares gigabytes is refused with the image's size and the limit in the
// reason, and a real file of every format is refused under a limit below
// it and read under the default one.
#include "utils/image/image_decode_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "test_data_dir.h"
#include "utils/image/img_error.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/tif_reader.h"

namespace image_decode_limit_test {

using testsupport::RecordingImgBuffer;

// Sets the limit for one test and brings the default back after it.
class ScopedDecodeLimit {
 public:
  explicit ScopedDecodeLimit(int64_t bytes) { ZUtils::setImageDecodeLimit(bytes); }
  ~ScopedDecodeLimit() { ZUtils::setImageDecodeLimit(0); }
};

TEST(ImageDecodeLimit, SizesSaturateAndTheReasonNamesTheImageAndTheLimit) {
  EXPECT_EQ(ZUtils::imageDecodeBytes(13, 32272, 65535, 8), int64_t(13) * 32272 * 65535);
  EXPECT_EQ(ZUtils::imageDecodeBytes(33, 2, 1, 1), 10);  // rows of 33 bits take 5 bytes
  EXPECT_EQ(ZUtils::imageDecodeBytes(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX), INT64_MAX);
  for (const int64_t zero : {int64_t(0), int64_t(-1), INT64_MIN})
    EXPECT_EQ(ZUtils::imageDecodeBytes(zero, 10, 3, 8), 0);

  EXPECT_EQ(ZUtils::imageDecodeLimit(), ZUtils::kDefaultImageDecodeLimit);
  const ZUtils::ErrorCode refused = ZUtils::checkImageDecodeSize("LoadTIFFile", 13, 32272, 65535, 8);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.code(), ZUtils::kImgErrorNoMemory);
  EXPECT_STREQ(refused.record()->message,
               "13 x 32272 pixels of 65535 x 8 bits need 25.6 GiB, more than the 8 GiB an image may take");
  EXPECT_EQ(ZUtils::imgErrorReason(refused),
            "cannot allocate memory: 13 x 32272 pixels of 65535 x 8 bits need 25.6 GiB, more than the 8 GiB an "
            "image may take");
  EXPECT_FALSE(ZUtils::checkImageDecodeSize("x", 16384, 16384, 4, 32)) << "4 GiB of float samples fit";
  ScopedDecodeLimit limit(1000);
  EXPECT_FALSE(ZUtils::checkImageDecodeSize("x", 10, 10, 10, 8)) << "exactly the limit fits";
  EXPECT_STREQ(ZUtils::checkImageDecodeSize("x", 10, 10, 10, 9).record()->message,
               "10 x 10 pixels of 10 x 9 bits need 1.1 KiB, more than the 1000 bytes an image may take");
}

// 425 bytes that declare a palette image of 13 x 32272 pixels of 65535
// samples, which libtiff's RGBA conversion would read into one strip of
// 27 GB.
TEST(ImageDecodeLimit, ATiffOfSixtyFiveThousandSamplesAPixelIsRefusedBeforeLibtiffAllocates) {
  const std::string path = SOLVANE_TEST_DATA_DIR "/../fuzz/corpus/tif_reader/palette_of_65535_samples_a_pixel.tif";
  ASSERT_EQ(testsupport::readBytes(path).size(), 425u);
  RecordingImgBuffer sink;
  const ZUtils::ErrorCode e = LoadTIFFile(path.c_str(), &sink, nullptr);
  ASSERT_EQ(e.code(), ZUtils::kImgErrorNoMemory);
  EXPECT_STREQ(e.record()->message,
               "13 x 32272 pixels of 65535 x 8 bits need 25.6 GiB, more than the 8 GiB an image may take");
  EXPECT_FALSE(sink.allocated);
}

// Every reader, on a real file of its format, 8 x 6 pixels: under a limit
// smaller than the image the read is refused before the sink is sized, with
// the image's size and the limit; under the default it reads.
TEST(ImageDecodeLimit, EveryReaderRefusesAnImageAboveTheLimitAndReadsItBelow) {
  testsupport::ScratchDir dir;
  const std::string source = testsupport::assimpModel("MD2/faerie2.bmp");
  struct Case {
    std::string path;
    bool made;  // by ImageMagick from the source; else a file of the tree
  };
  const Case cases[] = {
      {dir.file("small.png"), true},
      {dir.file("small.jpg"), true},
      {dir.file("small.bmp"), true},
      {dir.file("small.tif"), true},
      {dir.file("small.exr"), true},
      {dir.file("small.hdr"), true},
      {dir.file("small.tga"), true},
      {dir.file("small.sgi"), true},
      {dir.file("small.dds"), true},
      {dir.file("small.psd"), true},
      {SOLVANE_TEST_DATA_DIR "/../fuzz/corpus/texture_readers/mixed.pic", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.made)
      ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " + source +
                                     " -resize 8x6! -type TrueColor '" + c.path + "'"));
    // The made files are 8 x 6; the header of a palette PNG tells no size.
    IMGINFO header;
    header.width = 8, header.height = 6;
    if (!c.made) ASSERT_EQ(LoadImageHeader(c.path.c_str(), &header).code(), 0);
    {
      ScopedDecodeLimit limit(40);
      RecordingImgBuffer sink;
      const ZUtils::ErrorCode e = LoadImageFile(c.path.c_str(), nullptr, nullptr, &sink, nullptr);
      ASSERT_EQ(e.code(), ZUtils::kImgErrorNoMemory);
      const std::string reason = e.record()->message;
      EXPECT_EQ(reason.rfind(std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels of ", 0),
                0u)
          << reason;
      EXPECT_NE(reason.find(", more than the 40 bytes an image may take"), std::string::npos) << reason;
      EXPECT_FALSE(sink.allocated);
    }
    RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = LoadImageFile(c.path.c_str(), nullptr, nullptr, &sink, nullptr);
    ASSERT_EQ(e.code(), 0) << e.toString().ptr();
    EXPECT_EQ(sink.unwrittenPixels(), 0);
  }
}

}  // namespace image_decode_limit_test
