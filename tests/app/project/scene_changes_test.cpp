// The pure parts of appended-scene records: default looping, package keys
// and where a moved import is found.
#include "app/project/scene_changes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

TEST(SceneChanges, OnlyMeshCachesLoopByDefaultInAnyCase) {
  // The ending counts in any case and after either kind of slash. A dot in a folder's name does
  // not count, and a name with nothing after its dot, an empty name and a null pointer all give
  // false.
  const std::pair<const char*, bool> cases[] = {
      {"anim.ABC", true},    {"a/b.abc", true},      {"C:\\x\\m.ZvMesh", true}, {"room.zvscene", false},
      {"spider.obj", false}, {"noextension", false}, {"dir.abc/file", false},   {"", false},
      {"trailing.", false},  {nullptr, false},
  };
  for (const auto& [name, loops] : cases)
    EXPECT_EQ(importLoopsByDefault(name), loops) << (name ? name : "null");
}

TEST(SceneChanges, PackageKeysSplitAtTheOneColon) {
  struct Case {
    const char* text;
    const char* id;
    uint32_t revision;
  };
  // A second colon makes the whole text the id, with revision 0. A revision that is empty, not a
  // number, negative or too large also gives 0: 99999999999 is above the 4294967295 a uint32_t
  // holds and must not wrap round.
  for (const Case& c : {Case{"abc-123:7", "abc-123", 7}, Case{"abc-123", "abc-123", 0},
                        Case{"a:b:3", "a:b:3", 0}, Case{"abc:", "abc", 0}, Case{"abc:x1", "abc", 0},
                        Case{"abc:-2", "abc", 0}, Case{"abc:99999999999", "abc", 0}, Case{":5", "", 5}}) {
    SCOPED_TRACE(c.text);
    const PackageKey key = splitPackageKey(c.text);
    EXPECT_STREQ(key.id.ptr() ? key.id.ptr() : "", c.id);
    EXPECT_EQ(key.revision, c.revision);
  }
}

TEST(SceneChanges, MissingImportsAreLookedForByNameBesideTheProjectThenTheMainScene) {
  testsupport::TempFolder root;
  std::filesystem::create_directories(root / "project");
  std::filesystem::create_directories(root / "scene");
  // both.obj is in both folders and so shows which one is searched first; only_scene.obj can be
  // found only by going on to the second.
  for (const std::string file : {"project/both.obj", "scene/both.obj", "scene/only_scene.obj", "here.obj"})
    std::ofstream(root / file) << "x";
  const std::string project = root / "project/p.solvane", mainScene = root / "scene/main.zvscene";
  struct Case {
    std::string saved;
    std::string found;
  };
  // A file still at its saved place is answered as it is. For the others the name must be split
  // off at backslashes as well as slashes, since drive and network paths may have been saved on
  // another system.
  for (const Case& c :
       {Case{root / "here.obj", root / "here.obj"}, Case{"/gone/both.obj", root / "project/both.obj"},
        Case{"D:\\scenes\\both.obj", root / "project/both.obj"},
        Case{"E:/x/only_scene.obj", root / "scene/only_scene.obj"},
        Case{"\\\\server\\share\\only_scene.obj", root / "scene/only_scene.obj"},
        Case{"/gone/nowhere.obj", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.saved);
    const ZUtils::CharString found = resolveImportedFile(c.saved.c_str(), project.c_str(), mainScene.c_str());
    EXPECT_EQ(found.ptr() ? found.ptr() : "", c.found);
  }
  // Without a project only the main scene's folder is searched.
  const ZUtils::CharString found = resolveImportedFile("/gone/both.obj", nullptr, mainScene.c_str());
  EXPECT_EQ(std::string(found.ptr() ? found.ptr() : ""), root / "scene/both.obj");
}

}  // namespace
