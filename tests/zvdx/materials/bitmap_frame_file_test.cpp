// Frame files of material bitmaps through the scene's path resolver.
#include "zvdx/materials/bitmap_frame_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {
namespace {

TEST(BitmapFrameFile, ListsAndNumberedFilesResolveBesideTheScene) {
  testsupport::TempFolder folder;
  for (const char* name : {"a.png", "b.png", "wall_0003.png"}) std::ofstream(folder / name) << "x";
  std::ofstream(folder / "seq.ifl") << "a.png\nb.png\n";
  AdvancedPathResolver resolver;
  resolver.init((folder / "scene.zvscene").c_str(), nullptr);

  BitmapFrameInfo info;
  info.frame = 1;
  info.frameNumber = INT_MIN;
  ZUtils::CharString path("seq.ifl");
  EXPECT_TRUE(resolveBitmapFrameFile(&resolver, path, info));
  EXPECT_STREQ(path.ptr(), (folder / "b.png").c_str());
  EXPECT_EQ(resolver.imageFileLists.size(), 1u);

  info.sequence = 1;
  info.frame = 3;
  path = (folder / "wall_0012.png").c_str();
  EXPECT_TRUE(resolveBitmapFrameFile(&resolver, path, info));
  EXPECT_STREQ(path.ptr(), (folder / "wall_0003.png").c_str());

  // A new scene drops the cached lists; without a resolver only the name changes.
  resolver.init((folder / "scene.zvscene").c_str(), nullptr);
  EXPECT_TRUE(resolver.imageFileLists.empty());
  path = "maps/wall_0012.png";
  EXPECT_TRUE(resolveBitmapFrameFile(nullptr, path, info));
  EXPECT_STREQ(path.ptr(), "maps/wall_0003.png");
}

}  // namespace
}  // namespace zvdx
