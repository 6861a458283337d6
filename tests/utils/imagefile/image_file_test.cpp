// The format table's extension rows, the dispatch by extension then content,
// its error texts, the in-memory loaders' refusals and the opens with retry.
#include "utils/imagefile/image_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"
#include "utils/imagefile/tif_reader.h"

namespace image_file_test {

using testsupport::RecordingImgBuffer;

int imageFileRowOf(const char* name) {
  for (int row = 0; row < ZUtils::kImageTypeCount; ++row)
    if (matchImageExtension(name, row)) return row;
  return -1;
}

// Matching ignores case and needs both a dot and something before it: ".png" and "apng" find no
// row. Several extensions can share one row, as .rgb and .rgba do with row 6.
TEST(ImageFileDispatch, ExtensionsChooseRows) {
  const struct {
    const char* name;
    int row;
  } cases[] = {
      {"image.PNG", 0}, {"image.png", 0}, {"IMAGE.Png", 0}, {"dir/a.png", 0},  {".png", -1},     {"apng", -1},
      {"image.jpe", 2}, {"x.JPEG", 2},    {"x.jpg", 2},     {"image.rgba", 6}, {"image.rgb", 6}, {"x.tga", 1},
      {"x.bmp", 3},     {"x.exr", 4},     {"x.hdr", 5},     {"x.pic", 7},      {"x.tiff", 8},    {"x.TIF", 8},
      {"x.psd", 9},     {"x.dds", 10},    {"x.bin", -1},    {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(imageFileRowOf(c.name), c.row) << c.name;
  // Row index and type id are two numberings.
  EXPECT_EQ(ZUtils::ImageTypeTable[0].type, kImageTypePNG);
  EXPECT_EQ(ZUtils::ImageTypeTable[3].type, kImageTypeBMP);
  // Row 9, the one .psd selects, has no load function, so a caller must test the pointer before
  // using it.
  EXPECT_EQ(ZUtils::ImageTypeTable[9].load, nullptr);
}

// The name leads and the bytes correct it: PNG data called x.jpg loads as PNG. Text fits no format
// and ends in a bare code 3, and so does DDS data called x.bin, because detection by content does
// not know DDS. A damaged JPEG under its own extension gives code 3 with a message.
TEST(ImageFileDispatch, ContentDecidesWhenTheExtensionFails) {
  testsupport::ScratchDir dir;
  const std::string png = testsupport::readBytes(testsupport::pythonTestImage("python.png"));
  ASSERT_FALSE(png.empty()) << "scripts/install-deps";
  const std::string pngAsJpg = dir.file("x.jpg"), text = dir.file("text.jpg"), empty = dir.file("x.tga");
  const std::string dds = dir.file("x.bin"), damaged = dir.file("damaged.jpg");
  testsupport::writeBytes(pngAsJpg, png);
  testsupport::writeBytes(text, "just some text, not a picture\n");
  // An empty file under a known extension ends in the detector's own read error.
  testsupport::writeBytes(empty, "");
  testsupport::writeBytes(dds, std::string("DDS |") + std::string(200, '\0'));
  testsupport::writeBytes(damaged,
                          testsupport::readBytes(testsupport::pythonTestImage("python.jpg")).substr(0, 271));
  const struct {
    std::string path;
    const char* text;  // null: success
  } cases[] = {
      {pngAsJpg, nullptr},
      {text, "3"},
      {empty, "[detectImageTypeInternal] 2: Failed to read the header!"},
      {dir.file("missing.png"), "[LoadImageFile] 1: Failed to open file: no such file"},
      {dds, "3"},
      {damaged, "3: error in file format"},
  };
  for (const auto& c : cases) {
    RecordingImgBuffer sink;
    IMGINFO info;
    const ZUtils::ErrorCode e = LoadImageFile(c.path.c_str(), nullptr, nullptr, &sink, &info);
    EXPECT_STREQ(e.toString().ptr(), c.text ? c.text : "No error") << c.path;
  }
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadImageFile(pngAsJpg.c_str(), nullptr, nullptr, &sink, &info).code(), 0);
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(sink.packedWrites, 256);
  EXPECT_EQ(getImageFileType(pngAsJpg.c_str()), kImageTypePNG);
  EXPECT_EQ(getImageFileType(text.c_str()), -1);
  // A null info still loads.
  EXPECT_EQ(LoadImageFile_wrap(pngAsJpg.c_str(), &sink, nullptr).code(), 0);
  // The header road: palette PNGs have no header reading, whatever the name.
  info.width = 5;
  // The stale width of 5 has to be cleared even though the file cannot be opened, so a caller does
  // not mistake an earlier image's size for this one's.
  EXPECT_STREQ(LoadImageHeader(dir.file("missing.png").c_str(), &info).toString().ptr(),
               "[LoadImageHeader] 1: Failed to open file: no such file");
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(LoadImageHeader(testsupport::pythonTestImage("python.jpg").c_str(), &info).code(), 0);
  EXPECT_EQ(info.channels, 3);
}

TEST(ImageFileDispatch, DetectionByFirstBytes) {
  testsupport::ScratchDir dir;
  // The probe's name has no extension, so the verdict rests on its bytes alone.
  auto detect = [&](const std::string& bytes) {
    const std::string path = dir.file("probe");
    testsupport::writeBytes(path, bytes);
    return getImageFileType(path.c_str());
  };
  // TGA has no leading signature, so its 18-byte header is filled with plausible fields: type 2, 4
  // x 4 pixels, 32 bits. Dropping one byte is enough to be refused.
  std::string tga(18, '\0');
  tga[2] = 2, tga[12] = 4, tga[14] = 4, tga[16] = 32;
  std::string psd = std::string("8BPS\0\1", 6) + std::string(20, '\0');
  // Big-endian fields, set through their low bytes: 3 channels, 10 x 10 pixels, 8 bits, and colour
  // mode 3, which is RGB.
  psd[13] = 3, psd[17] = 10, psd[21] = 10, psd[23] = 8, psd[25] = 3;
  // Signatures with a zero byte are given an explicit length, since a plain literal would end
  // there.
  const struct {
    std::string bytes;
    int type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", kImageTypePNG},
      {"\xFF\xD8\xFF\xE0", kImageTypeJPG},
      {"\xFF\xD8\xFF\xBF", -1},
      {"BM", kImageTypeBMP},
      {"\x76\x2F\x31\x01", kImageTypeEXR},
      {"#?RADIANCE", kImageTypeHDR},
      {"\x01\xDA", kImageTypeSGI},
      {"\x53\x80\xF6\x34", kImageTypePIC},
      {std::string("II*\0", 4), kImageTypeTIF},
      {std::string("MM\0*", 4), kImageTypeTIF},
      {tga, kImageTypeTGA},
      {tga.substr(0, 17), -1},
      {psd, kImageTypePSD},
      {"DDS ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.type) << c.bytes;
  ZUtils::ErrorCode e;
  // Both failures return -1 with code 1; the message tells an empty name from a file that cannot
  // be opened.
  EXPECT_EQ(detectImageTypeInternal(&e, ""), -1);
  EXPECT_STREQ(e.toString().ptr(), "[detectImageTypeInternal] 1: No filename provided!");
  EXPECT_EQ(detectImageTypeInternal(&e, dir.file("none").c_str()), -1);
  // errno first, then the system's code (2: file not found).
  EXPECT_STREQ(e.toString().ptr(), "[detectImageTypeInternal] 1: Failed to open file: 2 (2)");
}

TEST(ImageFileDispatch, InMemoryLoadersRefuseWhatTheyCannotRead) {
  const std::string jpg = testsupport::readBytes(testsupport::pythonTestImage("python.jpg"));
  ASSERT_GT(jpg.size(), 420u);
  testsupport::ScratchDir dir;
  const std::string cut420 = dir.file("cut420.jpg"), cut271 = dir.file("cut271.jpg");
  // At 420 bytes enough is left for the file loader to deliver an image; at 271 both loaders fail
  // with 3.
  testsupport::writeBytes(cut420, jpg.substr(0, 420));
  testsupport::writeBytes(cut271, jpg.substr(0, 271));
  RecordingImgBuffer sink;
  // The stdio source ends the data with a warning; the memory source has no more to give.
  EXPECT_EQ(LoadJPGFile(cut420.c_str(), &sink, nullptr).code(), 0);
  EXPECT_EQ(LoadJPGArray(jpg.data(), 420, &sink, nullptr).code(), 3);
  EXPECT_EQ(LoadJPGFile(cut271.c_str(), &sink, nullptr).code(), 3);
  EXPECT_EQ(LoadJPGArray(jpg.data(), 271, &sink, nullptr).code(), 3);
  EXPECT_EQ(LoadJPGArray(jpg.data(), jpg.size(), &sink, nullptr).code(), 0);

  EXPECT_STREQ(LoadPNGArray(nullptr, 0, &sink, nullptr).toString().ptr(),
               "[LoadPNGArray] 4: Can't read NULL PNG data");
  EXPECT_STREQ(LoadPNGArrayHeader(nullptr, 0, nullptr).toString().ptr(),
               "[LoadPNGArrayHeader] 4: Can't read NULL PNG data");
  EXPECT_STREQ(LoadJPGArray(nullptr, 0, &sink, nullptr).toString().ptr(),
               "[LoadJPGArray] 4: Can't read NULL JPEG data");
  EXPECT_STREQ(LoadBMPArray(nullptr, 0, &sink, nullptr).toString().ptr(),
               "[LoadBMPArray] 4: Can't read NULL BMP data");
  const std::string png = testsupport::readBytes(testsupport::pythonTestImage("python.png"));
  // One byte short of PNG's 8-byte signature.
  EXPECT_EQ(LoadPNGArray(png.data(), 7, &sink, nullptr).code(), 3);
  // Cut inside the image data: libpng's error, code 6 with its message.
  const ZUtils::ErrorCode cut = LoadPNGArray(png.data(), png.size() - 30, &sink, nullptr);
  EXPECT_EQ(cut.code(), 6);
  EXPECT_NE(cut.record()->message[0], '\0');
  IMGINFO info;
  EXPECT_EQ(LoadPNGArray(png.data(), png.size(), &sink, &info).code(), 0);
  EXPECT_EQ(info.channels, 4);
  // The same palette image that just loaded with 4 channels is refused by the header reader with
  // 5.
  EXPECT_EQ(LoadPNGHeader(testsupport::pythonTestImage("python.png").c_str(), &info).code(), 5);
  // The right first bytes with too little behind them give 2; a full 14-byte file header with the
  // wrong ones gives 3.
  EXPECT_EQ(LoadBMPArray("BM", 2, &sink, nullptr).code(), 2);
  EXPECT_EQ(LoadBMPArray("XX------------", 14, &sink, nullptr).code(), 3);
}

TEST(ImageFileDispatch, OpensRetryOnlyOnInvalidArguments) {
  setupTIFFLibrary();
  // The counter is compared with its value on entry, so pauses from earlier tests do not count.
  const int pausesBefore = openRetryPausesForTesting();
  // Cleared so that the ENOENT below has to come from this call.
  errno = 0;
  EXPECT_EQ(fopenWithRetry("/nonexistent/folder/file.png", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(TIFFOpenWithRetry("/nonexistent/file.tif", "r"), nullptr);
  // Content libtiff cannot read is no reason to wait, whatever errno it leaves.
  testsupport::ScratchDir dir;
  for (const char* bytes : {"", "II*\0garbage", "not a tiff"}) {
    const std::string path = dir.file("bad.tif");
    testsupport::writeBytes(path, bytes);
    RecordingImgBuffer sink;
    EXPECT_NE(LoadTIFFile(path.c_str(), &sink, nullptr).code(), 0);
    char hash[64];
    // An unreadable file reports 0, the same as one without a hash.
    EXPECT_EQ(getTIFStoredHash(path.c_str(), hash, 64), 0);
  }
  EXPECT_EQ(openRetryPausesForTesting(), pausesBefore);  // none of these waited to retry
  const ZUtils::ErrorCode e = LoadPNGFile("/nonexistent/folder/file.png", nullptr, nullptr);
  // errno is 2 again, but the system's code is 3, path not found: here the folder is missing,
  // while the detection test lacked just the file.
  EXPECT_STREQ(e.toString().ptr(), "[LoadPNGFile] 1: Failed to open file: 2 (3)");
}

// The last tag wins, so the early 111 is passed over, and its 40 digits end before xyz. A shorter
// value is taken as it stands. The buffer has to hold 40 digits and the terminating zero.
TEST(ImageFileDispatch, StoredHashTagTakesTheLastSha1) {
  char buffer[64];
  EXPECT_EQ(findSHA1Tag("a SHA-1=111 b SHA-1=0123456789abcdef0123456789abcdef01234567xyz", buffer), 1);
  EXPECT_STREQ(buffer, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(findSHA1Tag("SHA-1=ab", buffer), 1);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(findSHA1Tag("no tag", buffer), 0);
  // A file without a hash and a file that is missing both give 0, so the result does not tell them
  // apart.
  EXPECT_EQ(getStoredImageHash(testsupport::pythonTestImage("python.png").c_str(), buffer, 64), 0);
  EXPECT_EQ(getStoredImageHash("/nonexistent.exr", buffer, 64), 0);
}

}  // namespace image_file_test
