#include "utils/imagefile/bitmap_file_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_folder.h"

namespace {

// A tree of texture files; every row of these tests runs in a process of its own (the asset
// folder list is read once per process), made by re-running the test binary.
class BitmapFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* f : {"scene/tex/a.png", "sbp/tex/a.png", "scene/root/b.png", "f1/maps/wood.png",
                          "f2/wood.png", "f3/wood.png", "f3/maps/wood.png", "odd/a%s%n.png"}) {
      const std::string path = tree / f;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << "x";
    }
    unsetenv("ZORV_SCENE_BASE_PATH");
    unsetenv("ZORV_ASSETS_PATH");
  }

  // Runs `search` in a child process; the child answers "found <name>" or "missing <name>".
  void expectInChild(const std::function<std::string()>& search, const std::string& expected) {
    EXPECT_EXIT(
        {
          const std::string got = search();
          // The child made its own tree and leaves without destructors.
          std::error_code ignored;
          std::filesystem::remove_all(tree.path(), ignored);
          std::fprintf(stderr, "%s", got == expected ? "row ok" : ("got " + got + "\n").c_str());
          std::fflush(stderr);
          _exit(got == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "row ok")
        << "expected " << expected;
  }

  static std::string find(const std::string& name, const std::string& base = "") {
    ZUtils::CharString n(name.c_str());
    const bool found = ZUtils::findBitmapFile(n, nullptr, base.empty() ? nullptr : base.c_str(), nullptr);
    return std::string(found ? "found " : "missing ") + (n.ptr() ? n.ptr() : "");
  }

  testsupport::TempFolder tree;
};

TEST_F(BitmapFileSearch, BaseFoldersOfRelativeNames) {
  const std::string base = tree / "scene";
  // The scene base variable is tried before the base path.
  setenv("ZORV_SCENE_BASE_PATH", (tree / "sbp").c_str(), 1);
  expectInChild([&] { return find("tex/a.png", base); }, "found " + tree / "sbp/tex/a.png");
  unsetenv("ZORV_SCENE_BASE_PATH");
  expectInChild([&] { return find("tex/a.png", base); }, "found " + tree / "scene/tex/a.png");
  // An absolute name is tried as itself and never joined with a base folder.
  const std::string rooted = "/root/b.png";
  expectInChild([&] { return find(rooted, base); }, "missing " + rooted);
  expectInChild([&] { return find(tree / "scene/root/b.png", base); }, "found " + tree / "scene/root/b.png");
  EXPECT_EQ(ZUtils::joinBitmapPath("tex/a.png", "C:/scene/").ptr(), std::string("C:/scene/tex/a.png"));
  EXPECT_EQ(ZUtils::joinBitmapPath("C:/tex/a.png", "/scene").ptr(), std::string("C:/tex/a.png"));
  EXPECT_EQ(ZUtils::joinBitmapPath("tex\\a.png", "/scene\\").ptr(), std::string("/scene\\tex\\a.png"));
}

TEST_F(BitmapFileSearch, AssetFoldersBareNameThenWholeNameFolderByFolder) {
  setenv("ZORV_ASSETS_PATH", (tree / "f1" + ";" + tree / "f2").c_str(), 1);
  expectInChild([&] { return find("maps/wood.png"); }, "found " + tree / "f1/maps/wood.png");
  setenv("ZORV_ASSETS_PATH", (tree / "f3" + ";" + tree / "f1").c_str(), 1);
  expectInChild([&] { return find("maps/wood.png"); }, "found " + tree / "f3/wood.png");
  setenv("ZORV_ASSETS_PATH", (tree / "nowhere;" + tree / "f2;").c_str(), 1);
  expectInChild([&] { return find("maps/wood.png"); }, "found " + tree / "f2/wood.png");
  // A drive-letter name is only looked for by its bare name.
  setenv("ZORV_ASSETS_PATH", (tree / "f1").c_str(), 1);
  expectInChild([&] { return find("D:/maps/wood.png"); }, "missing D:/maps/wood.png");
}

TEST_F(BitmapFileSearch, AssetSearchTurnedOff) {
  // An empty first folder switches the asset folders off.
  setenv("ZORV_ASSETS_PATH", (";" + tree / "f2").c_str(), 1);
  expectInChild([&] { return find("maps/wood.png"); }, "missing maps/wood.png");
  // Unset at the first search: never read again.
  unsetenv("ZORV_ASSETS_PATH");
  expectInChild(
      [&] {
        const std::string first = find("maps/wood.png");
        setenv("ZORV_ASSETS_PATH", (tree / "f2").c_str(), 1);
        return first + " | " + find("maps/wood.png");
      },
      "missing maps/wood.png | missing maps/wood.png");
  // Set but empty: read again at the next search.
  setenv("ZORV_ASSETS_PATH", "", 1);
  expectInChild(
      [&] {
        const std::string first = find("maps/wood.png");
        setenv("ZORV_ASSETS_PATH", (tree / "f2").c_str(), 1);
        return first + " | " + find("maps/wood.png");
      },
      "missing maps/wood.png | found " + tree / "f2/wood.png");
}

TEST_F(BitmapFileSearch, ReferencesAndFormatCharacters) {
  setenv("SOLVANE_SEARCH_TEX", (tree / "scene/tex").c_str(), 1);
  expectInChild([&] { return find("${SOLVANE_SEARCH_TEX}/a.png"); }, "found " + tree / "scene/tex/a.png");
  expectInChild([&] { return find("${SOLVANE_SEARCH_TEX}/none.png"); }, "missing ${SOLVANE_SEARCH_TEX}/none.png");
  // A name is a name, never a format.
  expectInChild([&] { return find(tree / "odd/a%s%n.png"); }, "found " + tree / "odd/a%s%n.png");
  expectInChild([&] { return find("a%s%n.png", tree / "odd"); }, "found " + tree / "odd/a%s%n.png");
  expectInChild([&] { return find(""); }, "missing ");
  unsetenv("SOLVANE_SEARCH_TEX");
}

}  // namespace
