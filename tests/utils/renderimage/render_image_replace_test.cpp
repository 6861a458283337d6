// Render images (".zvimg" and the one-file EXR) replace an old file only
// with a complete new one: on a full disk the old file stays byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/small_disk.h"
#include "support/zvimg_fixture.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/render_region_data.h"

namespace {

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Saves each image once with enough room to learn its size, puts a dummy old file in its place,
// then repeats the save with too little space and checks the error, the old bytes and the folder's
// contents.
TEST(RenderImageReplace, AFullDiskKeepsTheOldRenderImage) {
  testsupport::SmallDisk disk(1 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  // The small image fits in the writers' buffers: only the close can fail.
  ZUtils::RenderRegionData large, small;
  testsupport::fillZvimgRegion(large, 0, 0, 160, 120, testsupport::zvimgSixChannels());
  testsupport::fillZvimgRegion(small, 0, 0, 8, 6, testsupport::zvimgSixChannels());
  const std::string old(20000, 'o');
  const struct {
    const char* name;
    int flags;
    ZUtils::RenderRegionData* region;
  } cases[] = {{"render.zvimg", 0, &large}, {"render.exr", 0x100, &large},
               {"small.zvimg", 0, &small},  {"small.exr", 0x100, &small}};
  for (const auto& c : cases) {
    ZUtils::RenderRegionData& region = *c.region;
    testsupport::ZvimgWriter writer(&region);
    const std::string path = disk / c.name;
    ASSERT_TRUE(disk.leaveFree(900000));
    const ZUtils::ErrorCode saved = writer.writer.write(path.c_str(), -1, &region, c.flags, 0);
    ASSERT_FALSE(saved) << c.name << " with room: " << saved.toString().ptr();
    const size_t size = bytesOf(path).size();
    // The temporary stream is closed at the end of this statement, so the old file is fully
    // written before the free space is set.
    std::ofstream(path, std::ios::binary) << old;
    for (const size_t free : testsupport::SmallDisk::spacesTooSmallFor(size)) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(free) + " bytes free");
      // Set anew for each attempt and after the old file exists, so the remaining space does not
      // count the room that file takes.
      ASSERT_TRUE(disk.leaveFree(free));
      const ZUtils::ErrorCode error = writer.writer.write(path.c_str(), -1, &region, c.flags, 0);
      ASSERT_TRUE(error);
      EXPECT_NE(std::string(error.toString().ptr()).find("No space left on device"), std::string::npos)
          << error.toString().ptr();
      EXPECT_EQ(bytesOf(path), old);
      // The old file must be the only entry: a failed save may not leave a partial file beside it.
      EXPECT_EQ(disk.entries(), std::vector<std::string>{c.name});
    }
    // Gives the space back and keeps the next case's folder listing down to its own file.
    std::remove(path.c_str());
  }
}

}  // namespace
