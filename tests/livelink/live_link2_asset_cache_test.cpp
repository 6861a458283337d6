// The version 2 asset cache: one private folder per (port, scene) under the
// root the registry names, what a job is told about the scene file, and
// folders that another local user could have planted.
#include "livelink/live_link2_asset_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cache_root_fixture.h"
#include "live_link2_fixture.h"
#include "platform/networking/pump_session.h"
#include "platform/win32/win32_registry.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "utils/core/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace livelink2test;

// The registry of the user lives in the test's folder; the cache root is
// set through it.
class AssetCacheTest : public ::testing::Test, public CacheRootEnv {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case goes on to build its
  // paths on an empty folder name.
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
};

TEST_F(AssetCacheTest, EachPortAndSceneFolderGetsAFolderNamedByTheDigestOfTheScenesFolder) {
  fs::create_directories(root);
  setCacheRoot(root);
  const std::string scene = temp / "p/scene.zvscene";
  // The port comes from a callback, so a fixed number does and no server has to listen. folderName
  // pads it to five digits, so 4321 gives a name that starts with "04321_".
  zvdx::LiveLink2AssetCache cache([] { return 4321; });
  // Starts as true so that the false expected below can only come from the call having written it.
  bool existed = true;
  const std::string folder = cache.makeSceneCacheFolder(scene.c_str(), existed).ptr();
  EXPECT_EQ(folder, folderName(root, 4321, temp / "p", "scene"));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(folder), 0700u);

  // The second time it is there, and reused.
  EXPECT_EQ(std::string(cache.makeSceneCacheFolder(scene.c_str(), existed).ptr()), folder);
  EXPECT_TRUE(existed);
  // One name in another folder, and the same scene on another port.
  const std::string other = cache.makeSceneCacheFolder((temp / "q/scene.zvscene").c_str(), existed).ptr();
  // Port and stem are the same as for the first scene, so the digest of the folder alone keeps the
  // two apart.
  EXPECT_EQ(other, folderName(root, 4321, temp / "q", "scene"));
  zvdx::LiveLink2AssetCache otherPort([] { return 4322; });
  const std::string onPort = otherPort.makeSceneCacheFolder(scene.c_str(), existed).ptr();
  EXPECT_EQ(onPort, folderName(root, 4322, temp / "p", "scene"));
  EXPECT_NE(onPort, folder);
}

TEST_F(AssetCacheTest, ACacheRootThatIsMissingGivesTheDefaultRootInTheTemporaryFolder) {
  setCacheRoot(temp / "missing");
  zvdx::LiveLink2AssetCache cache([] { return 1; });
  // Trailing slashes are cut off so that the expected path has a single slash before the cache's
  // own folder name.
  std::string expected = ZUtils::getTempDirectory();
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(std::string(cache.getCacheRoot().ptr()), expected + "/solvane_assets_cache");
  // The same cache object is asked again after the registry changed, so the root has to be looked
  // up at each call and not kept from the first one.
  setCacheRoot(root);
  fs::create_directories(root);
  EXPECT_EQ(std::string(cache.getCacheRoot().ptr()), root);
}

TEST_F(AssetCacheTest, DestroyingTheCacheRemovesWhatItCreatedAndKeepsWhatItReused) {
  setCacheRoot(root);
  const std::string kept = folderName(root, 77, temp / "old", "kept");
  // mkdir sets the mode to 0700 at once, where create_directories would leave it to the umask. The
  // folder for port 77 is made by the test, so the cache finds it instead of creating it.
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  // Declared outside the block so that the paths can still be checked once the cache's destructor
  // has run.
  std::string made, again, scratch;
  {
    zvdx::LiveLink2AssetCache cache([] { return 77; });
    bool existed = false;
    cache.makeSceneCacheFolder((temp / "old/kept.zvscene").c_str(), existed);
    EXPECT_TRUE(existed);
    made = cache.makeSceneCacheFolder((temp / "new/made.zvscene").c_str(), existed).ptr();
    // With a file inside, the folder can only go if the removal is recursive.
    writeFile(made + "/texture.png", "pixels");
    // Deleted from outside and made again: entered once, removed once.
    again = cache.makeSceneCacheFolder((temp / "new/again.zvscene").c_str(), existed).ptr();
    fs::remove_all(again);
    EXPECT_EQ(std::string(cache.makeSceneCacheFolder((temp / "new/again.zvscene").c_str(), existed).ptr()), again);
    EXPECT_FALSE(existed);
    scratch = cache.makeTempFolder().ptr();
    EXPECT_EQ(modeOf(scratch), 0700u);
    // The kept folder is not in the set, because existed came back true for it. The folder made
    // twice is there once.
    EXPECT_EQ(cache.createdFolders(), (std::set<std::string>{made, again, scratch}));
  }
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(fs::exists(again));
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(AssetCacheTest, AFileWithoutAKnownSceneFolderLandsInAPrivateTemporaryFolder) {
  // No scene folder is asked for first, so newAssetFile has to provide one itself, and sceneFolder
  // then names it.
  zvdx::LiveLink2AssetCache cache([] { return 1; });
  Err error;
  AssetFile* file = cache.newAssetFile(error, "scene.zvproj");
  ASSERT_NE(file, nullptr) << error.getErrMsg();
  const std::string folder = cache.sceneFolder().ptr();
  EXPECT_EQ(fs::path(file->path()).parent_path(), fs::path(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(cache.createdFolders(), std::set<std::string>{folder});
  // Gives back the reference that newAssetFile handed out, while the cache is still alive.
  file->addRefCount(-1);
}

TEST(PlainFileName, OnlyANameWithoutSeparatorsOrDotsIsPlain) {
  // The names are std::string because one holds a zero byte: built with its length of 3 it stays
  // whole, while a C string would end after "a" and look plain. "..x" is plain since only the
  // whole names "." and ".." are refused.
  const std::pair<std::string, bool> cases[] = {
      {"scene.zvscene", true}, {"..x", true},  {"", false},   {".", false},
      {"..", false},           {"a/b", false}, {"a\\b", false}, {std::string("a\0b", 3), false},
      {"/tmp/x", false},       {"../x", false}};
  for (const auto& [name, plain] : cases) EXPECT_EQ(zvdx::isPlainFileName(name), plain) << name;
}

}  // namespace
