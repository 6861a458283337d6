// The project-file reader's frame: the version a file gives, the refusal of
// a version that is not an integer, and the root file with its loop flag.
#include "app/project/config_load_impl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

using testsupport::LogCapture;

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// loadFile opens the path. The folder object ends with this call, so the later version() and
// loadRootFilename() calls on the returned reader have to work from what loadFile kept.
std::unique_ptr<ConfigLoadImpl> loaded(const std::string& text, ZUtils::ErrorCode& error) {
  testsupport::TempFolder folder;
  const std::string path = folder / "project.solvane";
  std::ofstream(path, std::ios::binary) << text;
  auto reader = std::make_unique<ConfigLoadImpl>(nullptr);
  reader->loadFile(error, path.c_str());
  return reader;
}

TEST(ConfigLoadImpl, TheVersionIsAnIntegerOrTheFileIsRefused) {
  struct Case {
    const char* text;
    int version;
    bool newer;
  };
  // A missing version reads as 0, and so does a document whose root is an array; neither is an
  // error. 11 does not count as newer, 12 does. 99999999999 is an integer too large for an int and
  // is clamped to 2147483647, which still counts as newer.
  const Case cases[] = {
      {R"({"root_filename": "a.zvscene"})", 0, false},
      {R"({"version": 11})", 11, false},
      {R"({"version": 12})", 12, true},
      {R"({"version": 99999999999})", 2147483647, true},
      {R"([1, 2])", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZUtils::ErrorCode error;
    auto reader = loaded(c.text, error);
    EXPECT_TRUE(error.isEmpty()) << error.toString().ptr();
    EXPECT_EQ(reader->version(), c.version);
    EXPECT_EQ(reader->isNewerVersion(), c.newer);
  }

  // A version that is present but not an integer is refused, unlike a missing one. Two of the
  // texts also name a root file, so the checks below can show that a refused file leaves nothing
  // behind.
  for (const char* text : {R"({"version": "11", "root_filename": "x.zvmesh"})", R"({"version": 11.5})",
                           R"({"version": null, "root_filename": "x.zvmesh"})"}) {
    SCOPED_TRACE(text);
    LogCapture log;
    ZUtils::ErrorCode error;
    auto reader = loaded(text, error);
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.record()->where, "ConfigLoadImpl::loadFile");
    EXPECT_STREQ(error.record()->message, "'version' is not an integer");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, zvdx::kLogError);
    EXPECT_NE(log.lines[0].second.find("'version' is not an integer"), std::string::npos);
    // Nothing of the file is applied.
    ZUtils::CharString root("kept.zvscene");
    // Starts true so that the EXPECT_FALSE below proves loadRootFilename writes the flag even when
    // it leaves the root name alone.
    bool loop = true;
    reader->loadRootFilename(root, loop);
    EXPECT_STREQ(root.ptr(), "kept.zvscene");
    EXPECT_FALSE(loop);
    EXPECT_FALSE(reader->isNewerVersion());
  }
}

TEST(ConfigLoadImpl, TheRootFileAndItsLoopFlag) {
  struct Case {
    const char* text;
    const char* root;  // after the call, from "kept.zvscene"
    bool loop;
  };
  // Without the flag the extension decides, ignoring case: .ZVMESH and .Abc loop, .zvscene does
  // not. A boolean root_loop_animation overrides that in both directions, and with no root name
  // the caller's name stays.
  const Case cases[] = {
      {R"({"root_filename": "C:/Scenes/Walk.ZVMESH"})", "C:/Scenes/Walk.ZVMESH", true},
      {R"({"root_filename": "cache/anim.Abc"})", "cache/anim.Abc", true},
      {R"({"root_filename": "scenes/room.zvscene"})", "scenes/room.zvscene", false},
      {R"({"root_filename": "C:/Scenes/Walk.ZVMESH", "root_loop_animation": false})", "C:/Scenes/Walk.ZVMESH",
       false},
      {R"({"root_filename": "room.zvscene", "root_loop_animation": true})", "room.zvscene", true},
      {R"({"version": 11})", "kept.zvscene", false},
      // Members of other types read as absent.
      {R"({"root_filename": 3, "root_loop_animation": 1})", "kept.zvscene", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZUtils::ErrorCode error;
    auto reader = loaded(c.text, error);
    ASSERT_TRUE(error.isEmpty());
    ZUtils::CharString root("kept.zvscene");
    // The flag starts as the opposite of the expected value, so a call that did not write it would
    // fail.
    bool loop = !c.loop;
    reader->loadRootFilename(root, loop);
    EXPECT_STREQ(root.ptr(), c.root);
    EXPECT_EQ(loop, c.loop);
  }
}

TEST(ConfigLoadImpl, AFileThatCannotBeReadIsLoggedAndReturned) {
  LogCapture log;
  std::unique_ptr<ConfigLoad> reader = zvdx::createConfigLoad(nullptr);
  ZUtils::ErrorCode error;
  EXPECT_FALSE(reader->loadFile(error, "/nonexistent/folder/project.solvane").isEmpty());
  EXPECT_EQ(error.code(), -1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, zvdx::kLogError);
  EXPECT_NE(log.lines[0].second.find("Failed to open file /nonexistent/folder/project.solvane for reading"),
            std::string::npos);
}

}  // namespace
