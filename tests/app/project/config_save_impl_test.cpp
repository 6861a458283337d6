// The project-file writer's frame: the root's fixed member order whatever
// order the sections are called in, "changes" only when a change section
// wrote a member, and "version" last.
#include "app/project/config_save_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace {

// The keys of the file's root and of its "changes", in file order, as
// Python's json module sees them.
std::string keysInFileOrder(const std::string& path) {
  return testsupport::runTool(
      "python3 -c 'import json, sys\n"
      "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
      "print([k for k, v in d], [k for k, v in dict(d).get(\"changes\", [])], dict(d).get(\"version\"))' '" +
      path + "'");
}

TEST(ConfigSaveImpl, RootFilenameThenVersionAndNoChangesWhileNoneWereWritten) {
  testsupport::TempFolder folder;
  const std::string path = folder / "project.solvane";
  ConfigSaveImpl writer(nullptr);
  writer.addRootFilename("scenes/room.zvscene", false);
  ZUtils::ErrorCode error;
  EXPECT_TRUE(writer.saveToFile(error, path.c_str()).isEmpty()) << error.toString().ptr();
  EXPECT_EQ(keysInFileOrder(path), "['root_filename', 'root_loop_animation', 'version'] [] 11\n");
  EXPECT_EQ(testsupport::runTool("python3 -c 'import json, sys; print(json.load(open(sys.argv[1])))' '" +
                                 path + "'"),
            "{'root_filename': 'scenes/room.zvscene', 'root_loop_animation': False, 'version': 11}\n");

  // The defaults file names no root.
  ConfigSaveImpl defaults(nullptr);
  defaults.addRootFilename("", true);
  EXPECT_TRUE(defaults.saveToFile(error, path.c_str()).isEmpty());
  EXPECT_EQ(keysInFileOrder(path), "['version'] [] 11\n");
}

// A writer whose sections add members in the reverse of the file's order.
class ReversedSections : public ConfigSaveImpl {
 public:
  ReversedSections() : ConfigSaveImpl(nullptr) {}
  void addAll() {
    addJsonInt(changesSection(kDeletedChanges), "deleted", 1);
    addJsonInt(changesSection(kImportsChanges), "imports", 1);
    addJsonInt(rootSection(kRenderSettingsSection), "render_settings", 1);
    addJsonInt(rootSection(kOptionsSection), "options", 1);
    addJsonInt(rootSection(kOptionsSection), "post_process", 1);
    addRootFilename("a.zvmesh", true);
    addJsonInt(rootSection(kCameraSection), "camera", 1);
  }
};

TEST(ConfigSaveImpl, SectionsLandInTheFileOrderWithChangesBeforeTheVersion) {
  testsupport::TempFolder folder;
  const std::string path = folder / "project.solvane";
  ReversedSections writer;
  writer.addAll();
  ZUtils::ErrorCode error;
  ASSERT_TRUE(writer.saveToFile(error, path.c_str()).isEmpty()) << error.toString().ptr();
  const std::string keys =
      "['camera', 'options', 'post_process', 'root_filename', 'root_loop_animation', 'render_settings', "
      "'changes', 'version'] ['imports', 'deleted'] 11\n";
  EXPECT_EQ(keysInFileOrder(path), keys);

  // A second save, after a failed one, writes the same document.
  const std::string blocked = path + "/below_a_file.solvane";
  EXPECT_FALSE(writer.saveToFile(error, blocked.c_str()).isEmpty());
  const std::string again = folder / "again.solvane";
  ASSERT_TRUE(writer.saveToFile(error, again.c_str()).isEmpty());
  EXPECT_EQ(keysInFileOrder(again), keys);
}

}  // namespace
