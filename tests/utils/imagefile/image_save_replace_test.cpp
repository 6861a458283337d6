// Image saves replace a file only with a complete new one: a full disk or a
// killed process leaves the old image as it was, in every format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/killed_saves.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/writer_test_region.h"
#include "utils/core/color.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/render_region_data.h"

namespace {

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using testsupport::readBytes;

// A colour channel of noise, which no format compresses much.
void fillNoise(ZUtils::RenderRegionData& region, int w, int h) {
  testsupport::fillWriterTestRegion(region, w, h);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int64_t k = 0; k < int64_t(w) * h; ++k)
    *static_cast<ZUtils::Color*>(region.pixel(0, k)) = ZUtils::Color(unit(random), unit(random), unit(random));
}

std::string messages(const ZUtils::ErrorCode& error) {
  std::string text;
  for (const ZUtils::ErrorRecord* r = error.record(); r; r = r->cause) text += std::string(r->message) + " | ";
  return text;
}

TEST(ImageSaveReplace, AFullDiskKeepsTheOldImageOfEveryFormat) {
  testsupport::SmallDisk disk(3 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  // The small image fits in the libraries' buffers: only their last writes can fail.
  ZUtils::RenderRegionData large, small;
  fillNoise(large, 300, 300);
  fillNoise(small, 6, 4);
  ZUtils::DefaultImageWriter writer;
  const std::string old = randomBytes(30000, 1);
  for (const std::string extension : {"png", "bmp", "tga", "sgi", "pic", "jpg", "tif", "hdr", "exr", "small.png",
                                      "small.tif", "small.exr", "small.jpg"}) {
    ZUtils::RenderRegionData& region = extension.rfind("small.", 0) == 0 ? small : large;
    const std::string name = "render." + extension;
    const std::string path = disk / name;
    ASSERT_TRUE(disk.leaveFree(2 << 20));
    ASSERT_FALSE(writer.write(path.c_str(), -1, &region, 0, 0)) << name << " with room";
    const size_t size = readBytes(path).size();
    writeBytes(path, old);
    for (const size_t free : testsupport::SmallDisk::spacesTooSmallFor(size)) {
      SCOPED_TRACE(name + " with " + std::to_string(free) + " bytes free");
      ASSERT_TRUE(disk.leaveFree(free));
      const ZUtils::ErrorCode error = writer.write(path.c_str(), -1, &region, 0, 0);
      ASSERT_TRUE(error);
      EXPECT_NE(messages(error).find("No space left on device"), std::string::npos) << messages(error);
      EXPECT_EQ(readBytes(path), old);
      EXPECT_EQ(disk.entries(), std::vector<std::string>{name});
    }
    std::remove(path.c_str());
  }
}

// 20 saves of a large image, each killed at another point: the target is
// the old file or the complete new one every time. The new file keeps the
// old one's mode, owner and group, and the next save removes what the
// killed ones left.
TEST(ImageSaveReplace, AKilledSaveLeavesTheOldImageOrTheNewOne) {
  for (const char* extension : {"png", "exr"}) {
    SCOPED_TRACE(extension);
    testsupport::TempFolder folder;
    const std::string name = std::string("frame.") + extension;
    const std::string target = folder / name, reference = folder / (std::string("reference.") + extension);
    const auto save = [](const std::string& path) {
      return [path] {
        ZUtils::RenderRegionData region;
        fillNoise(region, 768, 512);
        ZUtils::DefaultImageWriter writer;
        return !writer.write(path.c_str(), -1, &region, 0, 0);
      };
    };
    ASSERT_EQ(testsupport::saveInChild(save(reference)), 0);
    const std::string newHash = testsupport::sha256Of(reference);
    const long long newSize = (long long)readBytes(reference).size();
    ASSERT_GT(newSize, 1000000);
    writeBytes(target, randomBytes(5000, 2));
    testsupport::checkKilledSaves(folder.path(), name, newSize, testsupport::hasHash(newHash), save(target));
  }
}

}  // namespace
