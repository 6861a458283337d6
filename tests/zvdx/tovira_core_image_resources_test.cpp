// The core's image resources: background gamma, the environment importance
// map size and when the colour look-up table is read again.
#include <gtest/gtest.h>

#include <string>

#include "tovira_core_fixture.h"
#include "zvdx/post_process_options_impl.h"
#include "zvdx/renderer_options_impl.h"
#include "zvdx/tovira_core.h"

namespace zvdx::testing {
namespace {

TEST(ImageResources, BackgroundGammaFollowsTheExtensionInAnyCase) {
  // What counts is the text after the last dot of the file name, in any case: x.hdr.png is a png,
  // and the dot in dir.hdr/file belongs to the directory. HDR and EXR images give 0, all other
  // names here 1.
  const struct {
    const char* path;
    int32_t gamma;
  } cases[] = {{"sky.HDR", 0}, {"sky.hdr", 0}, {"/a/b.Exr", 0}, {"back.png", 1},
               {"back.jpg", 1}, {"noext", 1},  {"x.hdr.png", 1}, {"dir.hdr/file", 1}};
  for (const auto& c : cases) EXPECT_EQ(ToviraCore::backgroundNeedsGamma(c.path), c.gamma) << c.path;
}

TEST(ImageResources, ImportanceMapIsSquareOfTheLongerSideUpTo2048) {
  // The size is the longer side, capped at 2048: 500 by 1000 gives 1000, and 8192 by 100 gives
  // 2048.
  const struct {
    int32_t w, h, size;
  } cases[] = {{4096, 2048, 2048}, {1000, 500, 1000}, {500, 1000, 1000}, {2048, 2048, 2048}, {8192, 100, 2048}};
  for (const auto& c : cases) EXPECT_EQ(ToviraCore::envImportanceMapSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

class ImageResourcesCoreTest : public CoreTest {
 protected:
  // A string property without text may hold a null pointer; it is read as empty so that both cases
  // compare equal.
  std::string text(Property* p) const {
    const char* s = p->value.stringValue().ptr();
    return s ? s : "";
  }
};

TEST_F(ImageResourcesCoreTest, BackgroundImageStoresGammaAndReportsAFailedLoad) {
  RendererOptionsImpl& o = *core->rendererOptions;
  // There is no such file, so the load fails. The gamma flag comes from the path alone and is
  // stored even then, while the texture index falls back to -1.
  o.bg_image_path->setValue(Variant(ZUtils::CharString("missing.HDR")));
  core->loadBackgroundImage();
  EXPECT_EQ(core->renderConstants.bgNeedsGamma, 0u);
  EXPECT_EQ(core->renderConstants.bgTextureIndex, -1);
  EXPECT_EQ(text(o.bg_image_path_error), "Error loading background image !");

  // The failed load before left the flag at 0, so a 1 here shows that it is worked out again for
  // each path.
  o.bg_image_path->setValue(Variant(ZUtils::CharString("missing.png")));
  core->loadBackgroundImage();
  EXPECT_EQ(core->renderConstants.bgNeedsGamma, 1u);

  // No image is wanted now, which is not an error: the message from the failed load has to
  // disappear and the texture handle is empty.
  o.bg_image_path->setValue(Variant(ZUtils::CharString("")));
  core->loadBackgroundImage();
  EXPECT_EQ(core->renderConstants.bgTextureIndex, -1);
  EXPECT_EQ(text(o.bg_image_path_error), "");
  EXPECT_TRUE(core->backgroundTexture.empty());
}

// The error text shows whether a read was attempted: it is cleared by hand
// between the steps.
TEST_F(ImageResourcesCoreTest, LutIsReadAgainUnlessPathAndColorSpaceAreUnchanged) {
  PostProcessOptionsImpl& o = *core->postProcessOptions;
  auto setError = [&](const char* s) { o.lut_path_error->setValue(Variant(ZUtils::CharString(s))); };
  // The default is not assumed: the step below picks 1 if this is 0 and otherwise 0, so the colour
  // space is sure to change.
  const int32_t space = o.lut_colorspace->value.intValue();

  o.lut_path->setValue(Variant(ZUtils::CharString("grade.cube")));
  core->reloadLut();
  EXPECT_EQ(text(o.lut_path_error), "Error loading LUT !");
  EXPECT_EQ(core->frameConstants.lutSize, 0);
  // The path is remembered although the load failed. The next call with the same path therefore
  // does not try the file again, and the cleared error stays empty.
  EXPECT_STREQ(core->lutPath.ptr(), "grade.cube");

  setError("");
  core->reloadLut();  // same path, same colour space
  EXPECT_EQ(text(o.lut_path_error), "");

  o.lut_colorspace->setValue(Variant(int32_t(space == 0 ? 1 : 0)));
  core->reloadLut();  // only the colour space changed
  EXPECT_EQ(text(o.lut_path_error), "Error loading LUT !");
  EXPECT_EQ(core->lutColorSpace, space == 0 ? 1 : 0);

  // Starts from a leftover message, so the empty text below shows that switching the LUT off
  // clears it and does not just leave it alone.
  setError("stale");
  o.lut_path->setValue(Variant(ZUtils::CharString("")));
  core->reloadLut();  // an empty path switches the LUT off
  EXPECT_EQ(text(o.lut_path_error), "");
  EXPECT_EQ(core->frameConstants.lutSize, 0);
  EXPECT_EQ(core->scene->lutEntries.count, 0);
}

}  // namespace
}  // namespace zvdx::testing
