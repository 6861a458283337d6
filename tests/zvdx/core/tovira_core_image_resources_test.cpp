// The core's image resources: background gamma, the environment importance
// map size and when the colour look-up table is read again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "test_data_dir.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Only the last extension of the file name counts: x.hdr.png needs gamma, and the dot in
// dir.hdr/file belongs to the folder and gives no extension. HDR and EXR images are taken as
// linear and need none.
TEST(ImageResources, BackgroundGammaFollowsTheExtensionInAnyCase) {
  const struct {
    const char* path;
    int32_t gamma;
  } cases[] = {{"sky.HDR", 0},  {"sky.hdr", 0}, {"/a/b.Exr", 0},  {"back.png", 1},
               {"back.jpg", 1}, {"noext", 1},   {"x.hdr.png", 1}, {"dir.hdr/file", 1}};
  for (const auto& c : cases) EXPECT_EQ(ToviraCore::backgroundNeedsGamma(c.path), c.gamma) << c.path;
}

// The size is min(max(w, h), 2048): 500 x 1000 gives 1000, while 8192 x 100 is cut to 2048.
TEST(ImageResources, ImportanceMapIsSquareOfTheLongerSideUpTo2048) {
  const struct {
    int32_t w, h, size;
  } cases[] = {
      {4096, 2048, 2048}, {1000, 500, 1000}, {500, 1000, 1000}, {2048, 2048, 2048}, {8192, 100, 2048}};
  for (const auto& c : cases)
    EXPECT_EQ(ToviraCore::envImportanceMapSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

class ImageResourcesCoreTest : public CoreTest {
 protected:
  // A null string pointer reads as empty text, so a property without text compares equal to "" and
  // no null pointer reaches std::string.
  std::string text(Property* p) const {
    const char* s = p->value.stringValue().ptr();
    return s ? s : "";
  }
};

TEST_F(ImageResourcesCoreTest, BackgroundImageStoresGammaAndReportsAFailedLoad) {
  RendererOptionsImpl& o = *core->rendererOptions;
  o.bg_image_path->setValue(Variant(ZUtils::CharString("missing.HDR")));
  core->loadBackgroundImage();
  // The gamma flag comes from the path alone, so it is stored even though the file could not be
  // loaded.
  EXPECT_EQ(core->renderConstants.bgNeedsGamma, 0u);
  // -1 stands for no texture; a failed load and an empty path both end here.
  EXPECT_EQ(core->renderConstants.bgTextureIndex, -1);
  EXPECT_EQ(text(o.bg_image_path_error), "Error loading background image !");

  o.bg_image_path->setValue(Variant(ZUtils::CharString("missing.png")));
  core->loadBackgroundImage();
  EXPECT_EQ(core->renderConstants.bgNeedsGamma, 1u);

  o.bg_image_path->setValue(Variant(ZUtils::CharString("")));
  // An empty path is a valid choice and not a failed load, so it clears the error that the missing
  // file left.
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
  // Remembered so that a later step can pick a value that is certain to differ: 1 if this is 0,
  // otherwise 0.
  const int32_t space = o.lut_colorspace->value.intValue();

  o.lut_path->setValue(Variant(ZUtils::CharString("grade.cube")));
  core->reloadLut();
  EXPECT_EQ(text(o.lut_path_error), "Error loading LUT !");
  EXPECT_EQ(core->frameConstants.lutSize, 0);
  // The path is remembered even after a failed read, which is why the same missing file is not
  // tried again on the next call.
  EXPECT_STREQ(core->lutPath.ptr(), "grade.cube");

  setError("");
  core->reloadLut();  // same path, same colour space
  EXPECT_EQ(text(o.lut_path_error), "");

  o.lut_colorspace->setValue(Variant(int32_t(space == 0 ? 1 : 0)));
  core->reloadLut();  // only the colour space changed
  EXPECT_EQ(text(o.lut_path_error), "Error loading LUT !");
  EXPECT_EQ(core->lutColorSpace, space == 0 ? 1 : 0);

  // Any text would do; it must vanish although no file is read for an empty path.
  setError("stale");
  o.lut_path->setValue(Variant(ZUtils::CharString("")));
  core->reloadLut();  // an empty path switches the LUT off
  EXPECT_EQ(text(o.lut_path_error), "");
  EXPECT_EQ(core->frameConstants.lutSize, 0);
  EXPECT_EQ(core->scene->lutEntries.count, 0);
}

std::string lutFile(const char* name) { return std::string(SOLVANE_TEST_DATA_DIR) + "/lut/" + name; }

// Reads a value at a byte offset of the constant block, so the test pins the memory layout and not
// the member names. memcpy avoids an aliasing or misaligned read; the caller must keep offset +
// sizeof(T) inside the block.
template <class T>
T at(const FrameConstants& f, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&f) + offset, sizeof v);
  return v;
}

TEST_F(ImageResourcesCoreTest, LutFileFillsTheFrameConstantsAndEveryDeviceBuffer) {
  PostProcessOptionsImpl& o = *core->postProcessOptions;
  // Leaves an error behind first, so that the empty text after the good file proves it was
  // cleared.
  o.lut_path->setValue(Variant(ZUtils::CharString("missing.cube")));
  ASSERT_EQ(text(o.lut_path_error), "Error loading LUT !");

  // The observer reloads on the path change; a good file clears the old error.
  o.lut_path->setValue(Variant(ZUtils::CharString(lutFile("tone_1d.cube").c_str())));
  EXPECT_EQ(text(o.lut_path_error), "");
  // A reference, not a copy: the later checks see the block as each reload changes it.
  const FrameConstants& f = core->frameConstants;
  EXPECT_EQ(at<int32_t>(f, 68), 0);
  EXPECT_EQ(at<int32_t>(f, 72), 4);
  // The domain minimum and the scale (size - 1) / (max - min) per channel.
  const float domain[8] = {0, 0, -0.5f, 1, 1.5f, 1.5f, 1.5f, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(at<float>(f, 80 + 4 * size_t(i)), domain[i]) << i;
    EXPECT_EQ(at<float>(f, 96 + 4 * size_t(i)), domain[4 + i]) << i;
  }
  const std::vector<float> entries = {0, 0, 0, 0.25f, 0.3f, 0.35f, 0.5f, 0.6f, 0.7f, 1, 1, 1};
  Scene& scene = *core->scene;
  EXPECT_EQ(std::vector<float>(scene.lutEntries.begin(), scene.lutEntries.end()), entries);
  const GpuBuffer& gpu = scene.deviceData[0].buffers.lutData;
  // Four entries of three floats, 12 bytes each, make the 48 bytes compared below.
  EXPECT_EQ(gpu.count, 4);
  EXPECT_EQ(gpu.stride, 12);
  ID3D12Resource* resource = gpu.allocation.resource();
  ASSERT_TRUE(resource);
  EXPECT_EQ(d3d12::objectName(resource), u"LUT data - GPU");
  const std::vector<uint8_t> bytes = readBytes(resource);
  // The resource may be larger than its contents, so only the first 48 bytes are compared.
  ASSERT_GE(bytes.size(), 48u);
  std::vector<float> onDevice(12);
  std::memcpy(onDevice.data(), bytes.data(), 48);
  EXPECT_EQ(onDevice, entries);

  o.lut_path->setValue(Variant(ZUtils::CharString(lutFile("swap_3d.cube").c_str())));
  EXPECT_EQ(at<int32_t>(f, 68), 1);
  EXPECT_EQ(at<int32_t>(f, 72), 2);
  EXPECT_EQ(at<float>(f, 108), 1.0f);
  // A 3D table of size 2 has 2 * 2 * 2 = 8 entries, or 24 floats on the host side.
  EXPECT_EQ(scene.deviceData[0].buffers.lutData.count, 8);
  EXPECT_EQ(scene.lutEntries.count, 24);

  // The same path and colour space are not read again; another colour space is.
  scene.lutEntries.setCount(0);
  core->reloadLut();
  EXPECT_EQ(scene.lutEntries.count, 0);
  // No reloadLut call follows, because setting the property alone triggers the reload.
  o.lut_colorspace->setValue(Variant(int32_t(0)));
  EXPECT_EQ(scene.lutEntries.count, 24);

  o.lut_path->setValue(Variant(ZUtils::CharString("")));
  EXPECT_EQ(at<int32_t>(f, 72), 0);
  EXPECT_EQ(scene.lutEntries.count, 0);
  // The device buffer has to be emptied along with the host entries, or the two would disagree
  // about the table.
  EXPECT_EQ(scene.deviceData[0].buffers.lutData.count, 0);
}

}  // namespace
}  // namespace zvdx::testing
