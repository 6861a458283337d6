// The files a scene refers to, collected for a shared session: export names,
// path resolution, animated values, what is left alone, and the written file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/temp_folder.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/brena_create_session_request.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// The digest as the system's sha256sum prints it.
std::string exportDigestOf(const std::string& text) {
  const std::string command = "printf %s '" + text + "' | sha256sum";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::array<char, 65> digest{};
  const size_t n = std::fread(digest.data(), 1, 64, pipe);
  pclose(pipe);
  return std::string(digest.data(), n);
}

class SceneExportTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    dir = testsupport::makeTempFolder("solvane-export-");
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "tex");
    std::filesystem::create_directories(dir / "folder.png");
    for (const char* f : {"a/wood.png", "b/wood.png", "tex/rel.png", "anim.png", "env.png", "notes.txt"})
      std::ofstream((dir / f).string()) << "x";
  }
  void TearDown() override {
    release();
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }
  Scene& scene() { return *core->scene; }
  std::string at(const char* name) const { return (dir / name).string(); }
  std::string write(const char* name, const std::string& text) {
    std::ofstream(at(name), std::ios::binary) << text;
    return at(name);
  }
  void parse(const std::string& path) {
    release();
    ZUtils::ErrorCode error;
    parsed = scene().parseDLLScene(path.c_str(), error);
    ASSERT_FALSE(error) << error.toString().ptr();
  }
  void release() {
    if (!parsed) return;
    PluginManager* manager = parsed->getPluginManager();
    delete parsed;
    ZUtils::deletePluginManager(manager);
    parsed = nullptr;
  }
  std::string stringOf(const char* plugin, double time = 0.0) {
    ZUtils::ZorvPlugin* p = parsed->findPlugin(plugin);
    const char* value = p ? p->getParameter("file")->getString(0, time) : nullptr;
    return value ? value : "";
  }
  static std::string bitmap(const char* name, const std::string& value) {
    return std::string("BitmapBuffer \"") + name + "\" {\n  file = string \"" + value + "\";\n}\n";
  }

  std::filesystem::path dir;
  ZUtils::ZorvScene* parsed = nullptr;
};

TEST_F(SceneExportTest, Names_FolderDigestAndFileName) {
  const std::string folder = at("a");
  const ZUtils::CharString name = Scene::makeExportName((folder + "/wood.png").c_str());
  EXPECT_EQ(std::string(name.ptr()), exportDigestOf(folder) + "_wood.png");
}

TEST_F(SceneExportTest, Collect_ListsAndRewritesFileParameters) {
  ASSERT_EQ(setenv("SOLVANE_EXPORT_TEST_DIR", dir.string().c_str(), 1), 0);
  const std::string text = bitmap("woodA", at("a/wood.png")) + bitmap("woodB", at("b/wood.png")) +
                           bitmap("relative", "tex/rel.png") +
                           bitmap("env", "${SOLVANE_EXPORT_TEST_DIR}/env.png") +
                           "BitmapBuffer \"animated\" {\n  file = anim [ 0: string \"" + at("anim.png") +
                           "\" 5: string \"" + at("anim.png") + "\" 10: string \"" + at("anim.png") +
                           "\" ];\n}\n" + bitmap("folder", at("folder.png")) +
                           bitmap("missing", at("missing.png")) + bitmap("wrongKind", at("notes.txt"));
  const std::string source = write("scene.zvscene", text);
  ASSERT_NO_FATAL_FAILURE(parse(source));
  ZUtils::Table<BrenaCreateSessionRequest::File> files;
  ASSERT_TRUE(scene().exportScene(*parsed, ZUtils::CharString(source.c_str()), files));

  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& f : files) listed.emplace_back(f.path.ptr(), f.name.ptr());
  auto named = [&](const std::string& path) {
    std::vector<std::string> names;
    for (const auto& [p, n] : listed)
      if (p == path) names.push_back(n);
    return names;
  };
  const auto a = named(at("a/wood.png")), b = named(at("b/wood.png"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(a[0], b[0]);
  EXPECT_EQ(a[0].substr(64), "_wood.png");
  EXPECT_EQ(b[0].substr(64), "_wood.png");
  EXPECT_EQ(stringOf("woodA"), a[0]);
  // A relative value joins the scene folder; its name hashes the folder as stored.
  EXPECT_EQ(named(at("tex/rel.png")), std::vector<std::string>{exportDigestOf("tex") + "_rel.png"});
  // An environment group: the expanded file, named from the unexpanded text.
  EXPECT_EQ(named(at("env.png")),
            std::vector<std::string>{exportDigestOf("${SOLVANE_EXPORT_TEST_DIR}") + "_env.png"});
  // Three keys, three entries, every key rewritten.
  const auto keys = named(at("anim.png"));
  ASSERT_EQ(keys.size(), 3u);
  for (double t : {0.0, 5.0, 10.0}) EXPECT_EQ(stringOf("animated", t), keys[0]) << t;
  // A folder, a missing file and a kind the parameter does not take stay as stored.
  for (const char* path : {"folder.png", "missing.png", "notes.txt"})
    EXPECT_TRUE(named(at(path)).empty()) << path;
  EXPECT_EQ(stringOf("folder"), at("folder.png"));
  EXPECT_EQ(stringOf("missing"), at("missing.png"));
  EXPECT_EQ(stringOf("wrongKind"), at("notes.txt"));
  EXPECT_TRUE(logged(kLogWarning, "notes.txt"));
  EXPECT_EQ(files.count, 7);
  unsetenv("SOLVANE_EXPORT_TEST_DIR");
}

TEST_F(SceneExportTest, Session_EmptyOutputPathGoesToATemporaryFile) {
  const std::string source = write("scene.zvscene", bitmap("wood", at("a/wood.png")));
  Scene::LoadResult result;
  ZUtils::ErrorCode error;
  scene().load(error, source.c_str(), -1, nullptr, nullptr, {}, result);
  ASSERT_FALSE(error) << error.toString().ptr();
  BrenaCreateSessionRequest request;
  ASSERT_TRUE(scene().exportForSession(request, nullptr));
  ASSERT_TRUE(request.scene.path.ptr());
  const std::string written = request.scene.path.ptr();
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(std::filesystem::path(written).filename().string().substr(7), "scene.zvscene");
  EXPECT_TRUE(logged(kLogInfo, "Scene export success. Output location: " + written));
  ASSERT_TRUE(request.assets);
  ASSERT_EQ(request.assets->count, 1);
  // The written file carries the export name; the loaded scene file is unchanged.
  ASSERT_NO_FATAL_FAILURE(parse(written));
  EXPECT_EQ(stringOf("wood"), std::string((*request.assets)[0].name.ptr()));
  ASSERT_NO_FATAL_FAILURE(parse(source));
  EXPECT_EQ(stringOf("wood"), at("a/wood.png"));
  std::filesystem::remove(written);
}

}  // namespace
}  // namespace zvdx::testing
