// The debug-channel dump: one PNG per channel under its table name, the
// output's size, and the post-processing settings as they were before.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_fixture.h"

namespace zvdx::testing {
namespace {

// Runs the dump with a temporary folder as the process's current directory, then compares the
// folder's listing with names built from the core's own table and reads each file's header. The
// fixture restores the directory afterwards. The helper decodes PNG integers, most significant
// byte first: bytes 0, 0, 1, 64 give 320.
uint32_t bigEndian(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class DebugDump : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    dir = testsupport::makeTempFolder("solvane-dump-");
    std::filesystem::create_directories(dir);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    // Leave the folder before deleting it, since some platforms refuse to remove a process's
    // current directory.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }
  std::filesystem::path dir, previous;
};

TEST_F(DebugDump, WritesTwentyNineNamedPngsAndRestoresTheSettings) {
  PostProcessSettings& s = core->postProcessSettings;
  s.debug_texture_id = 3;
  s.bloom_on = 1;
  s.motion_blur_on = 1;
  s.rawBlendAmount = 0.7f;
  core->dumpDebugChannels(nullptr);
  EXPECT_EQ(s.debug_texture_id, 3);
  EXPECT_EQ(s.bloom_on, 1);
  EXPECT_EQ(s.motion_blur_on, 1);
  EXPECT_EQ(s.rawBlendAmount, 0.7f);

  std::set<std::string> expected;
  for (int k = 1; k <= 29; ++k) {
    char name[128];
    std::snprintf(name, sizeof name, "DebugChannel.%02d.%s.png", k, ToviraCore::debugTextureName(k).ptr());
    expected.insert(name);
  }
  // These literals pin the table itself: the expected set comes from debugTextureName, so a
  // changed name there could otherwise go unnoticed.
  EXPECT_EQ(expected.count("DebugChannel.01.DBG_TEX_RGB_CURR_COLOR.png"), 1u);
  EXPECT_EQ(expected.count("DebugChannel.14.DBG_TEX_CHECKER_COL_FILTD.png"), 1u);
  EXPECT_EQ(expected.count("DebugChannel.29.DBG_TEX_NONE.png"), 1u);
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    written.insert(entry.path().filename().string());
  // Comparing whole sets catches extra files as well as missing ones.
  EXPECT_EQ(written, expected);

  // Each is a PNG of the output size.
  for (const std::string& name : written) {
    std::ifstream in(dir / name, std::ios::binary);
    // 24 bytes reach through the height: 8 of signature, 4 of chunk length, 4 of chunk type, then
    // width at 16 and height at 20.
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_EQ(in.gcount(), 24) << name;
    EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG") << name;
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "IHDR") << name;
    EXPECT_EQ(bigEndian(&head[16]), uint32_t(core->outputWidth)) << name;
    EXPECT_EQ(bigEndian(&head[20]), uint32_t(core->outputHeight)) << name;
  }
}

}  // namespace
}  // namespace zvdx::testing
