// JPEG files of the image saves (checked with ImageMagick and Pillow), their
// failures, the move of a multi-file beauty, and the element-save task's
// byte accounting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/device/exr_or_multi_file_task.h"
#include "zvdx/device/save_image_files.h"

namespace zvdx {
namespace {

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, so callers
// compare with non-empty content.
std::string saveFilesRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream is flushed and closed at the end of the
// statement, so the bytes can be read back at once.
void saveFilesWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SaveJPGFile, WritesQuality99WithoutAlphaInEitherByteOrder) {
  testsupport::TempFolder folder;
  // Nine rows do not fill whole 8-row JPEG blocks, so the partial last block is exercised too.
  constexpr uint32_t W = 24, H = 9;
  // Red 200, green 100, blue 30 in R, G, B, A order; the same pixels as B, G, R, A.
  std::vector<uint8_t> rgba(W * H * 4), bgra(W * H * 4);
  for (uint32_t i = 0; i < W * H; ++i) {
    // Alpha runs from 0 to 215 over the 216 pixels while the colour stays flat, so alpha mistaken
    // for a colour would show.
    const uint8_t px[4] = {200, 100, 30, uint8_t(i)};
    for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = px[c];
    bgra[i * 4] = 30, bgra[i * 4 + 1] = 100, bgra[i * 4 + 2] = 200, bgra[i * 4 + 3] = uint8_t(i);
  }
  const struct {
    const char* name;
    // 0 means the bytes lie as R, G, B, A and 1 means B, G, R, A.
    uint32_t order;
    const std::vector<uint8_t>* pixels;
  } cases[] = {{"rgbx.jpg", 0, &rgba}, {"bgrx.JPEG", 1, &bgra}};
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    ImageDescriptor image{W, H, 32, 4, c.order};
    ASSERT_FALSE(SaveJPGFile(path.c_str(), image, c.pixels->data())) << c.name;
    // identify prints the format, the quality it estimates from the file, the width and the
    // height.
    EXPECT_EQ(testsupport::runTool("identify -format '%m %Q %w %h' '" + path + "'"), "JPEG 99 24 9") << c.name;
    // Prints the mode after conversion, the mode as stored, and the pixel at (5, 5). The first is
    // RGB by construction, so only the second tells whether alpha was stored.
    const std::string mode = testsupport::runTool(
        "/usr/bin/python3 -c \"from PIL import Image; i=Image.open('" + path +
        "').convert('RGB'); print(i.mode, Image.open('" + path + "').mode, i.getpixel((5,5)))\"");
    // Quality 99 keeps a flat colour within a step or two.
    int r = 0, g = 0, b = 0;
    // Seven characters, the limit in the %7s below, plus the terminator.
    char m1[8] = {}, m2[8] = {};
    ASSERT_EQ(std::sscanf(mode.c_str(), "%7s %7s (%d, %d, %d)", m1, m2, &r, &g, &b), 5) << mode;
    EXPECT_STREQ(m2, "RGB") << "no alpha stored";
    EXPECT_NEAR(r, 200, 2);
    EXPECT_NEAR(g, 100, 2);
    EXPECT_NEAR(b, 30, 2);
  }
}

TEST(SaveJPGFile, FailuresComeBackAsErrorsAndTheProcessLives) {
  testsupport::TempFolder folder;
  saveFilesWrite(folder / "plain", "x");
  std::vector<uint8_t> pixels(64 * 64 * 4, 128);
  const ImageDescriptor image{64, 64, 32, 4, 0};
  // A parent that is a regular file: the open fails with ENOTDIR (20),
  // mapped to ERROR_PATH_NOT_FOUND (3).
  const ZUtils::ErrorCode open = SaveJPGFile((folder / "plain/shot.jpg").c_str(), image, pixels.data());
  ASSERT_TRUE(open);
  EXPECT_EQ(open.code(), 1);
  EXPECT_STREQ(open.record()->where, "SaveJPGFile");
  EXPECT_STREQ(open.record()->message, "Failed to open file: 20 (3)");
  // The always-full device: the encoder's write error, through its error manager.
  const ZUtils::ErrorCode full = SaveJPGFile("/dev/full", image, pixels.data());
  ASSERT_TRUE(full);
  EXPECT_EQ(full.code(), 7);
  EXPECT_NE(std::string(full.record()->message).find("JPEG write error"), std::string::npos)
      << full.record()->message;
}

// The core's 8-bit saves on a full disk: the old file stays byte for byte,
// nothing stays beside it, and the error names the reason.
TEST(SaveSingleImage, AFullDiskKeepsTheOldImage) {
  testsupport::SmallDisk disk(1 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  ImageDescriptor image;
  image.width = 256;
  image.height = 256;
  std::vector<uint8_t> pixels(size_t(image.width) * image.height * 4);
  std::mt19937 random(5);
  // Noise hardly compresses, which keeps the PNG and JPEG output larger than the 16384 bytes left
  // free below. The fixed seed makes each run use the same pixels.
  for (uint8_t& p : pixels) p = uint8_t(random());
  const std::string old(10000, 'o');
  for (const char* extension : {"png", "jpg", "tga"}) {
    const std::string name = std::string("shot.") + extension;
    const std::string path = disk / name;
    saveFilesWrite(path, old);
    // With 0 bytes free no data fits; with 16384 a part can be written before the disk fills up.
    for (const size_t free : {size_t(0), size_t(16384)}) {
      SCOPED_TRACE(name + " with " + std::to_string(free) + " bytes free");
      ASSERT_TRUE(disk.leaveFree(free));
      const ZUtils::ErrorCode error = saveSingleImage(path.c_str(), imageFileFormat(extension), image, pixels.data(), false);
      ASSERT_TRUE(error);
      EXPECT_NE(errorMessages(error).find("No space left on device"), std::string::npos) << errorMessages(error);
      EXPECT_EQ(saveFilesRead(path), old);
      // The listing must hold the old file alone, so a partly written temporary file would be
      // caught.
      EXPECT_EQ(disk.entries(), std::vector<std::string>{name});
    }
    // Clears the disk for the next extension: the listing above expects a single name, and the
    // next 10000-byte old file needs the room.
    std::remove(path.c_str());
  }
}

TEST(RenameMultiFileBeauty, MovesTheDoubledDotFileOntoTheName) {
  testsupport::TempFolder folder;
  // Replaces an older file.
  saveFilesWrite(folder / "shot..png", "new");
  saveFilesWrite(folder / "shot.png", "old");
  // The caller passes the wanted name. The source is that name with a second dot before the
  // extension, here shot..png.
  renameMultiFileBeauty((folder / "shot.png").c_str(), "png");
  EXPECT_EQ(saveFilesRead(folder / "shot.png"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "shot..png"));
  // No source: nothing happens, the target stays.
  renameMultiFileBeauty((folder / "shot.png").c_str(), "png");
  EXPECT_EQ(saveFilesRead(folder / "shot.png"), "new");
  // Too short to hold a dot and a name before the extension.
  saveFilesWrite(folder / "..exr", "x");
  const std::string cwd = std::filesystem::current_path();
  // The name has to be exactly ".exr", since a folder in front would make the path long enough.
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked.
  std::filesystem::current_path(folder.path());
  renameMultiFileBeauty(".exr", "exr");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(folder / "..exr"));
  // A path far longer than a few thousand characters (nested folders): no
  // fixed buffer cuts it.
  std::string deep = folder.path();
  // Fourteen levels of 251 characters make 3514, while each name stays below the usual 255-byte
  // limit for one file name.
  for (int i = 0; i < 14; ++i) deep += "/" + std::string(250, char('a' + i));
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.size(), 3500u);
  saveFilesWrite(deep + "/f..exr", "deep");
  renameMultiFileBeauty((deep + "/f.exr").c_str(), "exr");
  EXPECT_EQ(saveFilesRead(deep + "/f.exr"), "deep");
}

// Bit 0x100 stands for an exr in one file, in either letter case, and bit 1 for the remaining
// cases, including exr with multiFile set. A frame of 3 or 12 adds bit 4 and -1 does not, so "EXR"
// at frame 3 gives 0x104 and png at frame 12 gives 5.
TEST(ElementWriteFlags, OneExrFileOrAFilePerChannelAndTheFrameBit) {
  const struct {
    const char* extension;
    bool multiFile;
    int frame;
    int flags;
  } cases[] = {{"exr", false, -1, 0x100}, {"EXR", false, 3, 0x104}, {"exr", true, -1, 1},
               {"png", false, -1, 1},     {"png", true, 12, 5},     {"", true, -1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(elementWriteFlags(c.extension, c.multiFile, c.frame), c.flags) << c.extension << c.multiFile;
}

TEST(EXRorMultiFileTask, PrepareCountsTheRegionsBytesAndFinishReturnsThem) {
  testsupport::TempFolder folder;
  // Starts at 100 so that the task is seen to add to and subtract from a shared counter, not to
  // overwrite it.
  std::atomic<int64_t> pending{100};
  const std::string path = folder / "t.exr";
  auto* task = new EXRorMultiFileTask(path.c_str(), "exr", false, -1, ZUtils::newDefaultImageWriter(), &pending);
  ZUtils::RenderRegionData& region = *task->regionData;
  RegionRect rect;
  rect.x1 = 5;
  rect.y1 = 3;
  region.setRegion(rect);
  region.setNumChannels(3);
  // Types 6, 1 and 3 take 16, 4 and 8 bytes a pixel, which are the terms summed below.
  region.setChannel(0, 6, 1000, "", 0);
  region.setChannel(1, 1, 1002, "Z", 0);
  region.setChannel(2, 3, 1005, "Velocity", 64);
  region.allocateAll();
  ASSERT_TRUE(task->prepareWriter(5, 3));
  // 15 pixels of 28 bytes are 420, so the counter stands at 520 until finish takes them off again.
  EXPECT_EQ(pending.load(), 100 + 5 * 3 * (16 + 4 + 8));
  ASSERT_EQ(task->channels.pointers.count, 3);
  auto* velocity = static_cast<ZUtils::RegionChannelInfoContainer*>(task->channels.pointers[2]);
  EXPECT_EQ(velocity->getType(), 3);
  EXPECT_EQ(velocity->getId(), 1005);
  EXPECT_STREQ(velocity->getName(), "Velocity");
  // The prepared channel carries 0x4000 on top of the 64 given to setChannel.
  EXPECT_EQ(velocity->getFlags(), 64 | 0x4000);
  EXPECT_STREQ(static_cast<ZUtils::RegionChannelInfoContainer*>(task->channels.pointers[0])->getName(), "");
  task->execute();
  // Runs after execute, and the file is inspected only after this call.
  task->finish();
  EXPECT_EQ(pending.load(), 100);
  // The unnamed first channel appears as plain R and A. Colour and Z are stored as halves, while
  // Velocity keeps 32 bits.
  const std::string header = testsupport::runTool("exrheader '" + path + "'");
  for (const char* channel : {"R, 16-bit floating-point", "A, 16-bit floating-point", "Z, 16-bit floating-point",
                              "Velocity.X, 32-bit floating-point"})
    EXPECT_NE(header.find(channel), std::string::npos) << channel << "\n" << header;
}

}  // namespace
}  // namespace zvdx
