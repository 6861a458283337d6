// Saving the current image of a core: the files of PNG, JPEG, EXR and
// multi-file saves (checked with exrheader, oiiotool, ImageMagick and
// Pillow), their failures, the render elements read back into the channels,
// and background saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/image/half_float.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/core/output_pixels.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/png_or_jpg_task.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/options/variant.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Four elements beside the beauty. With the beauty and its alpha in files of their own, a
// multi-file save of this set makes six files, which is the count the naming test expects.
constexpr uint32_t kSaveElements = kElementBumpedNormals | kElementZ | kElementVelocity | kElementLighting;

// The quoted EOF keeps the shell from expanding anything in the script, so quotes, dollar signs
// and backslashes reach Python unchanged. The script must not hold a line that is just EOF, since
// that would end it early.
std::string saveTestPython(const std::string& script) {
  return testsupport::runTool("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"");
}

// A set, because directory iteration has no fixed order. Comparing the whole set also shows a
// leftover temporary file, which a check for single names would miss.
std::set<std::string> saveTestFiles(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// A core whose outputs and final images the test fills: the beauty is
// (0.25 + x / 16, 0.5, 1, 0.75) in the HDR image and (10 x, 20 y, 200, 128)
// in the 8-bit one; the elements' buffers hold per-pixel ramps.
class SaveImageTest : public CoreTest {
 protected:
  // 8 x 4 gives 32 pixels, and the byte ramps of fillImages stay in range: the largest red is 70
  // and the largest green 60.
  int coreWidth() override { return 8; }
  int coreHeight() override { return 4; }

  void SetUp() override {
    CoreTest::SetUp();
    // Exposure 0 means a multiplier of 1, so a test that sets no exposure of its own reads back
    // the values it filled in.
    exposure(0.0f);
  }
  void TearDown() override {
    // Cleared before the base class tears down: a failure still armed by a test that stopped early
    // would otherwise hit the next matching device call.
    d3d12::clearInjectedFailures();
    CoreTest::TearDown();
  }

  // The exposure is in stops, so the image is multiplied by 2 to the power ev: 0 gives 1, 1 gives
  // 2 and -1 gives 0.5. Setting apply_exposure as well makes the value count.
  void exposure(float ev) {
    core->postProcessOptions->apply_exposure->setValue(Variant(true));
    core->postProcessOptions->exposure->setValue(Variant(ev));
  }

  // Render and output at w x h with the elements of `flags`, filled.
  void selectElements(uint32_t flags, int w = 8, int h = 4) {
    // Output and render size are set equal, so no reduction happens between the final image and
    // the elements unless showAt is called afterwards.
    ResolutionRequest r;
    r.outputWidth = r.renderWidth = w;
    r.outputHeight = r.renderHeight = h;
    r.elementFlags = flags;
    // The resolution has to change before anything is filled, because the fills below go into the
    // buffers and textures that exist for the new size and the chosen elements.
    ASSERT_TRUE(core->setResolution(r));
    ASSERT_EQ(core->renderWidth, w);
    fillImages();
    fillElements();
  }

  // The output shown larger than the render: the chain's images at the output size.
  void showAt(int outputWidth, int outputHeight) {
    // Only the post-processing images are made again, with the render size passed on unchanged.
    // The element buffers filled by selectElements therefore keep their size and contents, which
    // gives a view with two sizes.
    PostProcessConfig config;
    config.outputWidth = outputWidth;
    config.outputHeight = outputHeight;
    config.renderWidth = core->renderWidth;
    config.renderHeight = core->renderHeight;
    // createResources answers through these three, and nothing here needs the answers.
    unsigned rtv = 0, w = 0;
    int h = 0;
    ASSERT_TRUE(core->postProcess->createResources(config, &rtv, &w, &h));
    // The chain was resized directly, not through setResolution, so the core's own output size is
    // brought in line by hand. It must be done before fillImages, which takes its dimensions from
    // these fields.
    core->outputWidth = outputWidth;
    core->outputHeight = outputHeight;
    fillImages();
  }

  size_t outputPixels() const { return size_t(core->outputWidth) * core->outputHeight; }
  size_t renderPixels() const { return size_t(core->renderWidth) * core->renderHeight; }

  // The ramp repeats every 64 columns and runs from 0.25 to 4.1875. Column 5 gives 0.5625 and
  // column 64 gives 0.25 again.
  float beautyRed(int x) const { return 0.25f + float(x % 64) / 16.0f; }

  void fillImages() {
    const int W = core->outputWidth, H = core->outputHeight;
    std::vector<uint16_t> hdr(outputPixels() * 4);
    std::vector<uint8_t> final8(outputPixels() * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t p = size_t(y) * W + x;
        // The small step per row tells rows apart and repeats every 8. Below 2 a half float holds
        // 1/1024 steps exactly; above that the sum may round, which is why the wide-image test
        // passes its expected values through roundToHalf.
        const float v[4] = {beautyRed(x) + float(y % 8) / 1024.0f, 0.5f, 1.0f, 0.75f};
        for (int c = 0; c < 4; ++c) hdr[p * 4 + c] = ZUtils::floatToHalf(v[c]);
        // The cast wraps in wide images: column 26 would be 260 and is stored as 4. In the 8 x 4
        // image pixel (3, 2) is (30, 40, 200, 128), the value the format test looks for.
        final8[p * 4] = uint8_t(10 * x);
        final8[p * 4 + 1] = uint8_t(20 * y);
        final8[p * 4 + 2] = 200;
        final8[p * 4 + 3] = 128;
      }
    PostProcess& pp = *core->postProcess;
    upload(pp.texFinalResult, final8.data(), 4);
    // With one device the beauty is read from the slot other than the current one, with several
    // from the current slot itself. Filling the wrong one of the two images would leave the saves
    // reading pixels the test never wrote.
    const int index = core->deviceCount() == 1 ? 1 - pp.frameSlot : pp.frameSlot;
    upload(pp.texTAAOutput[index & 1], hdr.data(), 8);
  }

  void upload(Texture& t, const void* texels, int bytesPerPixel) {
    // The upload below gets the bare resource, without the state its Texture tracks, so the
    // texture is brought to a known state through the context first.
    core->rasterContext->transition(t, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    uploadTexture(t.resource.get(), texels, bytesPerPixel);
  }

  // Element buffers: "Normal & Depth" (0.5, 0.25, 0.75, depth x + 1), "Velocity" (0.25, -0.5),
  // "Additional" (0.1 x, 0.2, 0.3, alternately 1 and 0), "Lighting" (0.02 x, 0.5, 0.9),
  // "RGB (beauty)" (0.5, 0.25, 1, 1), "Albedo" (0.5, 0.5, 0.25, 1); the
  // summed elements as of two samples.
  void fillElements() {
    // The elements have the render size, not the output size, so everything here is counted in
    // render pixels.
    const size_t n = renderPixels();
    const int W = core->renderWidth;
    std::vector<uint16_t> normals(n * 4), beauty(n * 4), albedo(n * 4);
    std::vector<float> velocity(n * 2), additional(n * 4), lighting(n * 3);
    for (size_t p = 0; p < n; ++p) {
      const float x = float(p % size_t(W));
      const float nd[4] = {0.5f, 0.25f, 0.75f, x + 1.0f};
      const float b[4] = {0.5f, 0.25f, 1.0f, 1.0f};
      const float a[4] = {0.5f, 0.5f, 0.25f, 1.0f};
      for (int c = 0; c < 4; ++c) {
        normals[p * 4 + c] = ZUtils::floatToHalf(nd[c]);
        beauty[p * 4 + c] = ZUtils::floatToHalf(b[c]);
        albedo[p * 4 + c] = ZUtils::floatToHalf(a[c]);
      }
      velocity[p * 2] = 0.25f;
      velocity[p * 2 + 1] = -0.5f;
      // The fourth value decides which element the colour belongs to: 1 on even pixels makes it
      // self-illumination, 0 on odd ones background.
      const float add[4] = {0.1f * x, 0.2f, 0.3f, p % 2 ? 0.0f : 1.0f};
      for (int c = 0; c < 4; ++c) additional[p * 4 + c] = add[c];
      // Lighting is stored as a sum over samples and divided by the pixel's count when saved. With
      // a count of 2, column 5 holds 0.2 and comes out as 0.1.
      lighting[p * 3] = 2 * 0.02f * x;
      lighting[p * 3 + 1] = 2 * 0.5f;
      lighting[p * 3 + 2] = 2 * 0.9f;
    }
    // Two samples for each pixel, matching the factor 2 in the lighting sums above. Changing one
    // without the other would change the saved lighting.
    const std::vector<uint32_t> counts(n, 2u);
    fillBuffer(coreScenePixelSampleCounts(*core, 0), counts.data(), n * 4);
    fillOutput(kOutputNormalDepth, normals.data(), n * 8);
    fillOutput(kOutputVelocity, velocity.data(), n * 8);
    fillOutput(kOutputAdditional, additional.data(), n * 16);
    fillOutput(kOutputLighting, lighting.data(), n * 12);
    fillOutput(kOutputBeauty, beauty.data(), n * 8);
    fillOutput(kOutputAlbedo, albedo.data(), n * 8);
  }

  void fillOutput(int kind, const void* bytes, size_t size) {
    // The slot is the core's current one on device 0. fillBuffer skips kinds that have no buffer,
    // so fillElements can offer its data without asking which elements were selected.
    fillBuffer(core->outputBuffer(0, core->frameSlot, kind), bytes, size);
  }
  void fillBuffer(ID3D12Resource* buffer, const void* bytes, size_t size) {
    // An element that was not selected has no buffer, and that is no error here.
    if (!buffer) return;
    ID3D12ResourcePtr staging = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(size),
                                          D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(staging->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(mapped, bytes, size);
    staging->Unmap(0, nullptr);
    CommandWrapper& w = *direct[0];
    // The buffer is taken to rest in the unordered access state. It goes to copy destination for
    // the copy and back again, so the code that uses it next finds it in the state it expects.
    w.transition(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
    w.commandList->CopyBufferRegion(buffer, 0, staging.get(), 0, size);
    w.transition(buffer, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    w.execute();
    // The wait must come before the function returns: the staging buffer is released there, and
    // the GPU may not still be copying from it.
    w.waitForIdle();
  }

  // Channel `c` of the region as floats, `components` per pixel.
  std::vector<float> channel(ZUtils::RenderRegionData& region, int c, int components) {
    // The components must match the channel's type, as each pixel is copied as that many 4-byte
    // floats. The result is tightly packed, row after row.
    std::vector<float> out(size_t(region.width) * region.height * components);
    for (int64_t k = 0; k < int64_t(region.width) * region.height; ++k)
      std::memcpy(&out[size_t(k) * components], region.pixel(c, k), size_t(components) * 4);
    return out;
  }

  int channelNamed(ZUtils::RenderRegionData& region, const char* name) {
    // Channels without a name are passed over before the comparison, as strcmp cannot take null.
    // The first match wins, and -1 means there is none, so a caller that indexes with the result
    // relies on the channel being there.
    for (int i = 0; i < region.channels.count; ++i)
      if (region.channels[i].name.ptr() && std::strcmp(region.channels[i].name.ptr(), name) == 0) return i;
    return -1;
  }

  SaveImageOptions options(bool multiFile = false, int frame = -1, bool alpha = false) {
    // A frame of -1 leaves the file name as given, while a number such as 12 is put into it. The
    // format is left at its default, so the extension of the path picks the writer.
    SaveImageOptions o;
    o.multiFile = multiFile ? 1 : 0;
    o.frameNumber = frame;
    o.saveAlpha = alpha ? 1 : 0;
    return o;
  }

  // Each test gets a new fixture object and so a folder of its own, which lets the tests compare
  // the complete list of files.
  testsupport::TempFolder folder;
};

TEST_F(SaveImageTest, ToviraCore_OneExrHoldsTheBeautyTimesTheMultiplierAndEveryElement) {
  selectElements(kSaveElements);
  exposure(1.0f);  // multiplier 2
  const std::string path = folder / "shot.exr";
  ASSERT_TRUE(core->saveImage(path.c_str(), options()));
  // The elements are channels inside the one file, so no second file may appear.
  EXPECT_EQ(saveTestFiles(folder.path()), std::set<std::string>{"shot.exr"});
  const std::string header = testsupport::runTool("exrheader '" + path + "'");
  for (const char* c : {"R, 16-bit", "G, 16-bit", "B, 16-bit", "A, 16-bit", "Z, 16-bit", "Bumped Normals.X, 32-bit",
                        "Velocity.Y, 32-bit", "Lighting.R, 16-bit", "(0 0) - (7 3)"})
    EXPECT_NE(header.find(c), std::string::npos) << c << "\n" << header;
  // The first four values of each pixel are R, G, B, A.
  std::istringstream dump(testsupport::runTool("oiiotool --dumpdata '" + path + "'"));
  std::string line;
  int checked = 0;
  while (std::getline(dump, line)) {
    int x = 0, y = 0;
    float v[4];
    // The dump has other lines too; only those that yield both coordinates and four values are
    // pixels. Further channels on the line are ignored.
    if (std::sscanf(line.c_str(), " Pixel (%d, %d): %f %f %f %f", &x, &y, &v[0], &v[1], &v[2], &v[3]) != 6) continue;
    // Pixel (5, 2) holds 0.5625 + 2/1024 = 0.564453125, and with the multiplier of 2 the file must
    // hold 1.12890625.
    const float beauty[4] = {roundToHalf(beautyRed(x) + float(y) / 1024.0f), 0.5f, 1.0f, 0.75f};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[c], roundToHalf(beauty[c] * 2.0f)) << x << "," << y << " " << c;
    // The multiplier applies to colour only, so the alpha stays at its filled value.
    EXPECT_EQ(v[3], 0.75f);
    ++checked;
  }
  // 8 x 4 pixels. Without this count a change in the tool's output format would match no line and
  // the loop would pass without checking anything.
  EXPECT_EQ(checked, 32);
}

TEST_F(SaveImageTest, ToviraCore_MultiFileSavesNameEachElementAndMoveTheBeauty) {
  selectElements(kSaveElements);
  // EXR: one file per channel, the beauty moved from "shot..exr".
  ASSERT_TRUE(core->saveImage((folder / "shot.exr").c_str(), options(true)));
  // The space in "Bumped Normals" becomes an underscore in the file name, and no "shot..exr" may
  // be left behind after the move.
  EXPECT_EQ(saveTestFiles(folder.path()),
            (std::set<std::string>{"shot.exr", "shot.Alpha.exr", "shot.Z.exr", "shot.Bumped_Normals.exr",
                                   "shot.Velocity.exr", "shot.Lighting.exr"}));
  const std::string alphaHeader = testsupport::runTool("exrheader '" + (folder / "shot.Alpha.exr") + "'");
  EXPECT_NE(alphaHeader.find("(0 0) - (7 3)"), std::string::npos) << alphaHeader;

  // PNG: 8-bit files, the new beauty replacing an older "shot.png".
  testsupport::TempFolder png;
  // A file already at the target path, so that the move has to replace it. The Pillow check below
  // would fail on its plain text if it had stayed.
  std::ofstream(png / "shot.png") << "older";
  ASSERT_TRUE(core->saveImage((png / "shot.png").c_str(), options(true)));
  EXPECT_EQ(saveTestFiles(png.path()),
            (std::set<std::string>{"shot.png", "shot.Alpha.png", "shot.Z.png", "shot.Bumped_Normals.png",
                                   "shot.Velocity.png", "shot.Lighting.png"}));
  const std::string modes = saveTestPython("from PIL import Image\nimport glob\nfor f in sorted(glob.glob('" +
                                           png.path() + "/*.png')):\n i=Image.open(f)\n print(f.split('/')[-1], "
                                           "i.format, i.size, i.mode)");
  // The beauty's alpha has a file of its own.
  EXPECT_NE(modes.find("shot.png PNG (8, 4) RGB"), std::string::npos) << modes;
  EXPECT_NE(modes.find("shot.Alpha.png PNG (8, 4)"), std::string::npos) << modes;
  EXPECT_NE(modes.find("shot.Lighting.png PNG (8, 4) RGB"), std::string::npos) << modes;

  // A frame number goes into every name and nothing is moved.
  testsupport::TempFolder frames;
  ASSERT_TRUE(core->saveImage((frames / "shot.png").c_str(), options(true, 12)));
  const std::set<std::string> names = saveTestFiles(frames.path());
  // Beauty, alpha and the four elements, each under a name with the frame number padded to five
  // digits.
  EXPECT_EQ(names.size(), 6u);
  for (const std::string& n : names) EXPECT_NE(n.find("00012"), std::string::npos) << n;
  EXPECT_EQ(names.count("shot.png"), 0u);
}

TEST_F(SaveImageTest, ToviraCore_EightBitElementFilesEncodeColourElementsOnly) {
  selectElements(kSaveElements);
  testsupport::TempFolder png;
  ASSERT_TRUE(core->saveImage((png / "e.png").c_str(), options(true)));
  // Pixel (5, 0): lighting red 0.1 becomes sRGB 0.349; the normal (0.5, 0.25, 0.75), brought to unit
  // length, and velocity 0.25 are not encoded (the writer maps vectors from [-1, 1] onto the byte
  // range, linearly).
  const std::string values = saveTestPython(
      "from PIL import Image\np='" + png.path() +
      "/e.'\nprint(Image.open(p+'Lighting.png').convert('RGB').getpixel((5,0)), "
      "Image.open(p+'Bumped_Normals.png').convert('RGB').getpixel((5,0)), "
      "Image.open(p+'Velocity.png').convert('RGB').getpixel((5,0)))");
  int l[3], n[3], v[3];
  // All nine numbers must be read before they are used, since a Python error message would
  // otherwise leave the arrays unset.
  ASSERT_EQ(std::sscanf(values.c_str(), "(%d, %d, %d) (%d, %d, %d) (%d, %d, %d)", &l[0], &l[1], &l[2], &n[0], &n[1],
                        &n[2], &v[0], &v[1], &v[2]),
            9)
      << values;
  EXPECT_NEAR(l[0], 255 * linearToSrgb(0.1f), 1.5);
  EXPECT_NEAR(l[1], 255 * linearToSrgb(0.5f), 1.5);
  const double unit = 1.0 / std::sqrt(0.875);  // the normal's length is sqrt(0.875)
  // 0.5 / sqrt(0.875) is about 0.5345, and mapping it from [-1, 1] gives 255 x 0.767, about 196.
  // Without bringing the normal to unit length it would be about 191, outside the tolerance.
  EXPECT_NEAR(n[0], 255 * (0.5 * unit + 1) / 2, 1);
  EXPECT_NEAR(n[1], 255 * (0.25 * unit + 1) / 2, 1);
  // 0.25 becomes (0.25 + 1) / 2 = 0.625 of the byte range, about 159. The velocity is not
  // normalised as the normal is.
  EXPECT_NEAR(v[0], 255 * 0.625, 1);

  // The channels themselves: encoded in 8-bit saves, linear in EXR saves.
  for (const bool eightBit : {true, false}) {
    // These calls skip the file writers, so a wrong value here points at the channel preparation
    // and not at a writer's mapping.
    ZUtils::RenderRegionData region;
    ASSERT_TRUE(core->saveRawOutputElements(region, false, eightBit));
    const std::vector<float> lighting = channel(region, channelNamed(region, "Lighting"), 3);
    const std::vector<float> z = channel(region, channelNamed(region, "Z"), 1);
    const std::vector<float> normals = channel(region, channelNamed(region, "Bumped Normals"), 3);
    const std::vector<float> velocity = channel(region, channelNamed(region, "Velocity"), 2);
    for (int x = 0; x < 8; ++x) {
      const float linear = 0.02f * x;
      EXPECT_FLOAT_EQ(lighting[size_t(x) * 3], eightBit ? linearToSrgb(linear) : linear) << x;
      // Depth is a plain number in both kinds of save: neither the sRGB curve nor a scale to the
      // byte range may touch it at this stage.
      EXPECT_EQ(z[size_t(x)], float(x + 1));
      EXPECT_FLOAT_EQ(normals[size_t(x) * 3 + 2], float(0.75 * unit));
      EXPECT_EQ(velocity[size_t(x) * 2 + 1], -0.5f);
    }
  }
}

TEST_F(SaveImageTest, ToviraCore_SingleImagesTakeTheWriterTheirExtensionNames) {
  // With no elements selected only the beauty is made, so each save below is a single image.
  selectElements(0);
  // The final image's pixel (3, 2) is (30, 40, 200) with alpha 128; formats
  // that hold an alpha keep it when asked to.
  const struct {
    const char* name;
    const char* format;  // options.format, or null for the name's own
    bool async;
    const char* seen;    // as Pillow opens it: name, format, size, mode, pixel (3, 2) as RGBA
  } cases[] = {
      {"shot.png", nullptr, false, "shot.png PNG (8, 4) RGBA (30, 40, 200, 128)"},
      {"noextension", nullptr, false, "noextension PNG (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.tif", nullptr, false, "shot.tif TIFF (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.TIFF", nullptr, true, "shot.TIFF TIFF (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.bmp", nullptr, false, "shot.bmp BMP (8, 4) RGB (30, 40, 200, 255)"},
      {"shot.tga", nullptr, true, "shot.tga TGA (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.sgi", nullptr, false, "shot.sgi SGI (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.rgb", nullptr, false, "shot.rgb SGI (8, 4) RGBA (30, 40, 200, 128)"},
      {"shot.JPG", nullptr, false, "shot.JPG JPEG (8, 4) RGB"},
      // A sequence frame named after an image path: the writer is the path's.
      {"frame.00003", "tif", false, "frame.00003 TIFF (8, 4) RGBA (30, 40, 200, 128)"},
      {"plain.00004", "", true, "plain.00004 PNG (8, 4) RGBA (30, 40, 200, 128)"},
  };
  std::string names;
  for (const auto& c : cases) {
    SaveImageOptions o = options(false, -1, true);
    // The cases leave this null, empty or set. Null and empty both fall back to the name, and
    // "plain.00004", whose ending names no format, is then written as PNG.
    o.format = c.format;
    const std::string path = folder / c.name;
    // Some cases take the background path, so both ways of saving have to agree on how a writer is
    // chosen.
    if (c.async)
      core->saveImageAsync(path.c_str(), o);
    else
      ASSERT_TRUE(core->saveImage(path.c_str(), o)) << c.name;
    names += std::string(names.empty() ? "" : ",") + "'" + c.name + "'";
  }
  // The files of the background saves need not exist before this wait, and the script opens them
  // all.
  core->asyncTaskManager->waitForAll(nullptr);
  const std::string formats = saveTestPython("from PIL import Image\nfor n in [" + names + "]:\n i=Image.open('" +
                                             folder.path() +
                                             "/'+n)\n print(n, i.format, i.size, i.mode, "
                                             "i.convert('RGBA').getpixel((3,2)))");
  for (const auto& c : cases) EXPECT_NE(formats.find(c.seen), std::string::npos) << c.seen << "\n" << formats;
  // Pillow does not report the JPEG quality, so a second tool estimates it from the file.
  EXPECT_EQ(testsupport::runTool("identify -format %Q '" + (folder / "shot.JPG") + "'"), "99");
  // Radiance: the bytes as values of 0 to 1, within the shared exponent's 8-bit mantissa.
  ASSERT_TRUE(core->saveImage((folder / "shot.hdr").c_str(), options(false, -1, true)));
  const std::string hdr = testsupport::runTool("oiiotool --info --dumpdata '" + (folder / "shot.hdr") + "'");
  EXPECT_NE(hdr.find("8 x    4, 3 channel, float hdr"), std::string::npos) << hdr;
  float v[3] = {};
  const size_t at = hdr.find("Pixel (3, 2):");
  // Checked before the offset is used, as a missing pixel line would make the pointer below run
  // outside the string.
  ASSERT_NE(at, std::string::npos) << hdr;
  ASSERT_EQ(std::sscanf(hdr.c_str() + at, "Pixel (3, 2): %f %f %f", &v[0], &v[1], &v[2]), 3);
  const float expected[3] = {30 / 255.0f, 40 / 255.0f, 200 / 255.0f};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], expected[i], 1.0 / 256) << i;
  // Without saveAlpha the alpha is 255, and formats with an alpha write none.
  ASSERT_TRUE(core->saveImage((folder / "opaque.png").c_str(), options()));
  ASSERT_TRUE(core->saveImage((folder / "opaque.tif").c_str(), options()));
  const std::string opaque = saveTestPython("from PIL import Image\nfor n in ['opaque.png','opaque.tif']:\n i=Image.open('" +
                                            folder.path() + "/'+n)\n print(n, i.mode, i.getpixel((0,0)))");
  EXPECT_NE(opaque.find("opaque.png RGBA (0, 0, 200, 255)"), std::string::npos) << opaque;
  EXPECT_NE(opaque.find("opaque.tif RGB (0, 0, 200)"), std::string::npos) << opaque;
}

TEST_F(SaveImageTest, ToviraCore_AnExtensionWithoutAWriterWritesNothing) {
  selectElements(0);
  // The counter is global and other tests may have raised it, so only the difference counts.
  const int64_t failedBefore = failedAsyncSaveCount.load();
  for (const char* name : {"shot.xyz", "shot.psd", "shot.zvimg", "shot.t", "shot.00001"}) {
    const std::string path = folder / name;
    log->lines.clear();
    EXPECT_FALSE(core->saveImage(path.c_str(), options())) << name;
    // Skips the five characters of "shot.", leaving for example "00001", which is reported as an
    // extension like the rest.
    const std::string extension = std::string(name).substr(5);
    EXPECT_TRUE(logged(kLogError, "Failed to write file " + path + ": no image writer for the extension \"." +
                                      extension + "\" (known: png, jpg"))
        << name << (log->lines.empty() ? "" : " got " + log->lines[0].text);
    // In the background too, counted as a lost image.
    core->saveImageAsync(path.c_str(), options());
  }
  core->asyncTaskManager->waitForAll(nullptr);
  // Each of the five names is tried twice, but only the background save adds to the count. The
  // direct save reports its failure through its return value instead.
  EXPECT_EQ(failedAsyncSaveCount.load() - failedBefore, 5);
  // The writer is looked up before a file is opened, or at least nothing stays behind: not even an
  // empty file may be left.
  EXPECT_TRUE(saveTestFiles(folder.path()).empty());
}

TEST_F(SaveImageTest, ToviraCore_UpscaledViewSavesPngAtOutputAndElementsAtRenderSize) {
  selectElements(kElementLighting, 960, 540);
  // Exactly twice the render size in both directions, so each render pixel covers a 2 x 2 block of
  // the output image.
  showAt(1920, 1080);
  exposure(-1.0f);  // multiplier 0.5
  ASSERT_TRUE(core->saveImage((folder / "view.png").c_str(), options()));
  ASSERT_TRUE(core->saveImage((folder / "view.exr").c_str(), options()));
  EXPECT_NE(testsupport::runTool("identify -format '%w %h' '" + (folder / "view.png") + "'").find("1920 1080"),
            std::string::npos);
  EXPECT_NE(testsupport::runTool("exrheader '" + (folder / "view.exr") + "'").find("(0 0) - (959 539)"),
            std::string::npos);
  // The EXR beauty: the four halves summed, rounded to a half, x 0.25, then the multiplier.
  ZUtils::RenderRegionData region;
  // Alpha is asked for as a channel of its own, which puts it at index 1, right after the beauty
  // at index 0.
  ASSERT_TRUE(core->saveRawOutputElements(region, true, false));
  ASSERT_EQ(region.width, 960);
  ASSERT_EQ(region.height, 540);
  const std::vector<float> beauty = channel(region, 0, 4);
  const std::vector<float> alpha = channel(region, 1, 1);
  // The picks cover the edges and the place where the ramp wraps: render column 31 reads output
  // columns 62 and 63, column 32 reads 64 and 65, where the red starts again at 0.25.
  for (const int y : {0, 3, 539})
    for (const int x : {0, 5, 31, 32, 959}) {
      // For pixel (5, 0) the block holds 0.875 and 0.9375, and the same plus 1/1024 a row below.
      // The sum 3.626953125 times 0.25 is 0.90673828125, and the multiplier 0.5 halves it.
      float sum = 0;
      for (const int oy : {2 * y, 2 * y + 1})
        for (const int ox : {2 * x, 2 * x + 1}) sum += roundToHalf(beautyRed(ox) + float(oy % 8) / 1024.0f);
      const float* p = &beauty[(size_t(y) * 960 + x) * 4];
      // Compared exactly, so the order matters: the sum is rounded to a half before it is scaled.
      // Scaling first could round differently.
      EXPECT_EQ(p[0], roundToHalf(sum) * 0.25f * 0.5f) << x << "," << y;
      EXPECT_EQ(p[1], 0.25f);
      // The fourth value is averaged like the others but not multiplied, so 0.75 comes back
      // unchanged.
      EXPECT_EQ(p[3], 0.75f);
      EXPECT_EQ(alpha[size_t(y) * 960 + x], 0.75f);
    }
  // 8-bit saves reduce the final image's bytes the same way, without the multiplier.
  ZUtils::RenderRegionData eight;
  ASSERT_TRUE(core->saveRawOutputElements(eight, false, true));
  const std::vector<float> b8 = channel(eight, 0, 4);
  // Pixel (3, 1) covers columns 6 and 7 of rows 2 and 3, where the red bytes are 60 and 70. Their
  // sum 260 over 255, divided by 4, is about 0.255; with the multiplier it would be half that.
  EXPECT_FLOAT_EQ(b8[(size_t(1) * 960 + 3) * 4], (60 + 70 + 60 + 70) * 0.003921569f * 0.25f);
  EXPECT_FLOAT_EQ(b8[(size_t(1) * 960 + 3) * 4 + 1], (40 + 40 + 60 + 60) * 0.003921569f * 0.25f);
}

TEST_F(SaveImageTest, ToviraCore_SelfIlluminationAndBackgroundPartitionAdditional) {
  selectElements(kElementSelfIllumination | kElementBackground);
  exposure(1.0f);
  ZUtils::RenderRegionData region;
  ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
  const std::vector<float> self = channel(region, channelNamed(region, "Self-Illumination"), 3);
  const std::vector<float> background = channel(region, channelNamed(region, "Background"), 3);
  for (size_t p = 0; p < renderPixels(); ++p) {
    // The stored 0.2 times the multiplier 2. The sample count of 2 does not divide it, unlike the
    // lighting.
    const float expected = 0.2f * 2.0f;
    // Each pixel shows up in exactly one of the two elements and is black in the other, so adding
    // them gives back the whole additional buffer.
    const bool emissive = p % 2 == 0;
    EXPECT_FLOAT_EQ(self[p * 3 + 1], emissive ? expected : 0.0f) << p;
    EXPECT_FLOAT_EQ(background[p * 3 + 1], emissive ? 0.0f : expected) << p;
  }
}

// An EXR save reads its elements a batch of rows at a time: every row, and
// a window of rows and columns, equals the channel of the region read whole.
TEST_F(SaveImageTest, ToviraCore_ElementRowsEqualTheChannelsReadWhole) {
  struct Case {
    const char* name;
    uint32_t flags;
    float ev;
    int w, h;
    bool alpha;  // as separate files have it
  } cases[] = {
      {"geometry, lighting and the additional split", kSaveElements | kElementSelfIllumination | kElementBackground,
       0.0f, 8, 4, false},
      {"exposed, tall, with the raw beauty and alpha", kSaveElements | kElementSelfIllumination | kElementRawRGBA,
       1.0f, 8, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selectElements(c.flags, c.w, c.h);
    exposure(c.ev);
    // Rows that differ, in the values and in the sample counts.
    const size_t n = renderPixels();
    std::vector<uint16_t> normals(n * 4);
    std::vector<float> lighting(n * 3);
    std::vector<uint32_t> counts(n);
    for (size_t p = 0; p < n; ++p) {
      // Every pixel and component has a value of its own, so a row or column read from the wrong
      // place is visible.
      for (int k = 0; k < 4; ++k) normals[p * 4 + k] = ZUtils::floatToHalf(0.01f * float(p) + 0.1f * float(k));
      for (int k = 0; k < 3; ++k) lighting[p * 3 + k] = float(p) + float(k);
      // The counts go 1, 2, 3 by row and start over at row 3. If a batch took its counts from the
      // wrong rows, the lighting would be divided by the wrong number.
      counts[p] = 1u + uint32_t(p / size_t(c.w)) % 3u;
    }
    // Written after selectElements, which fills the same buffers with its own ramps.
    fillOutput(kOutputNormalDepth, normals.data(), n * 8);
    fillOutput(kOutputLighting, lighting.data(), n * 12);
    fillBuffer(coreScenePixelSampleCounts(*core, 0), counts.data(), n * 4);
    ZUtils::RenderRegionData whole, region;
    ASSERT_TRUE(core->saveRawOutputElements(whole, c.alpha, false));
    // Receives the row source the region reads through. It is declared outside the loop over the
    // channels so that it lives through the reads below.
    std::unique_ptr<ZUtils::RegionRowSource> rows;
    ASSERT_TRUE(streamRawOutputElements(*core, region, c.alpha, false, rows));
    EXPECT_EQ(channelNamed(region, "Alpha") >= 0, c.alpha);
    ASSERT_EQ(region.channels.count, whole.channels.count);
    int made = 0;
    for (int i = 0; i < region.channels.count; ++i) {
      // The channel type's size in bytes over 4 gives the floats per pixel, as channels are handed
      // over as 32-bit floats.
      const int floats = ZUtils::channelTypeSize(region.channels[i].type) / 4;
      const std::vector<float> expected = channel(whole, i, floats);
      if (!region.madeFromRows(i)) {
        EXPECT_EQ(channel(region, i, floats), expected) << i;
        continue;
      }
      ++made;
      // A channel made from rows owns no pixel memory, so its values can only be had through
      // readSourceRows.
      EXPECT_EQ(region.channels[i].storage, nullptr) << i;
      std::vector<float> got(size_t(c.w) * floats);
      for (int y = 0; y < c.h; ++y) {
        ASSERT_TRUE(region.readSourceRows(i, y, 1, 0, c.w, got.data()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + size_t(y) * c.w * floats))
            << region.channels[i].name.ptr() << " row " << y;
      }
      // The window starts at row 1 and column 2, so an ignored offset shows. The end column is
      // exclusive: columns 2, 3 and 4.
      const int rowsOf = std::min(3, c.h - 1), x0 = 2, x1 = 5;
      // The window comes back packed to its own width. Its second row, column 4, is pixel 1 x 3 +
      // 2 = 5 there, and pixel 2 x 8 + 4 = 20 in the whole channel.
      std::vector<float> window(size_t(rowsOf) * (x1 - x0) * floats);
      ASSERT_TRUE(region.readSourceRows(i, 1, rowsOf, x0, x1, window.data()));
      for (int r = 0; r < rowsOf; ++r)
        for (int x = x0; x < x1; ++x)
          for (int f = 0; f < floats; ++f)
            EXPECT_EQ(window[(size_t(r) * (x1 - x0) + (x - x0)) * floats + f],
                      expected[(size_t(1 + r) * c.w + x) * floats + f])
                << region.channels[i].name.ptr() << " " << x << ", " << 1 + r;
    }
    // No channel, the beauty included, may fall back to being stored whole, or this test would
    // pass without having read rows.
    EXPECT_EQ(made, region.channels.count);
  }
}

// The HDR beauty and its alpha are read from the antialiasing output a band
// of rows at a time: over several bands they are the pixels copyBeauty gives,
// and a band that cannot be read fails the save.
TEST_F(SaveImageTest, ToviraCore_TheBeautyReadByBandsIsTheImageCopyBeautyGives) {
  // 150 rows split into 64, 64 and 22, so the last band is a short one.
  selectElements(kSaveElements, 8, 150);  // three bands of 64 rows
  const size_t n = outputPixels();
  // Every row its own values, so a band read from the wrong rows shows.
  std::vector<uint16_t> halves(n * 4);
  for (size_t p = 0; p < n; ++p) {
    const float y = float(p / 8), x = float(p % 8);
    // All four components vary, three of them by row over the full height. A ramp repeating every
    // few rows could hide a band read at a wrong offset.
    const float v[4] = {y / 64.0f, x / 8.0f, 1.0f - y / 256.0f, y / 150.0f};
    for (int c = 0; c < 4; ++c) halves[p * 4 + c] = ZUtils::floatToHalf(v[c]);
  }
  PostProcess& pp = *core->postProcess;
  upload(pp.texTAAOutput[(core->deviceCount() == 1 ? 1 - pp.frameSlot : pp.frameSlot) & 1], halves.data(), 8);
  // Emptied first, so the comparison is with what copyBeauty wrote and not with the input still
  // lying in the vector.
  std::fill(halves.begin(), halves.end(), uint16_t(0));
  core->copyBeauty(halves.data(), true, false, true);
  ZUtils::RenderRegionData region;
  ASSERT_TRUE(core->saveRawOutputElements(region, true, false));
  const int beauty = 0, alpha = channelNamed(region, "Alpha");  // the beauty comes first
  ASSERT_GE(alpha, 0);
  const int floats = ZUtils::channelTypeSize(region.channels[beauty].type) / 4;
  // The loop below compares three colour values, so the beauty must have at least that many.
  ASSERT_GE(floats, 3);
  const std::vector<float> rgb = channel(region, beauty, floats), a = channel(region, alpha, 1);
  for (size_t p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(rgb[p * floats + c], ZUtils::halfToFloatFlushed(halves[p * 4 + c])) << "pixel " << p << " channel " << c;
    ASSERT_EQ(a[p], ZUtils::halfToFloatFlushed(halves[p * 4 + 3])) << "pixel " << p;
  }
  // Only the beauty and alpha: the band's read-back buffer is the one made.
  selectElements(0, 8, 150);
  // Armed after selectElements, which makes resources itself and would use up the failure. The
  // last argument is the number of calls let through first: 0 hits the very next one.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 0);
  ZUtils::RenderRegionData failed;
  EXPECT_FALSE(core->saveRawOutputElements(failed, true, false));
}

TEST_F(SaveImageTest, ToviraCore_OnlyTheBeautyMakesNoReadbackBuffer) {
  selectElements(0);
  // The second buffer creation (after the beauty's own) would fail.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 1);
  ZUtils::RenderRegionData region;
  ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
  EXPECT_EQ(region.channels.count, 1);
  // The failure was never reached and is still armed. Left in place it would hit the buffers
  // selectElements makes below.
  d3d12::clearInjectedFailures();
  // With an element the readback buffer is made, and its failure fails the save.
  selectElements(kElementZ);
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 1);
  ZUtils::RenderRegionData two;
  EXPECT_FALSE(core->saveRawOutputElements(two, false, false));
}

TEST_F(SaveImageTest, ToviraCore_MultiMattesAreDividedByTheSceneCount) {
  selectElements(kElementZ);
  ASSERT_TRUE(core->scene && core->scene->deviceData.count > 0);
  const size_t n = renderPixels();
  const auto uav = [&](size_t bytes) {
    return committed(d3dDevice.get(), D3D12_HEAP_TYPE_DEFAULT,
                     bufferDesc(bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  };
  ID3D12ResourcePtr counts = uav(n);
  // Takes the place of the scene's own per-pixel bytes. They hold one byte per pixel, the count
  // each matte is divided by.
  core->scene->deviceData[0].buffers.perPixelBytes.resource = counts;
  core->multimatteBuffers.setCount(2);
  core->multimatteBuffers[0] = uav(n * 4);
  core->multimatteBuffers[1] = uav(n * 4);
  // Two matte buffers but only one name, so the second channel has to get a numbered name, checked
  // below as "MultiMatte #2".
  core->multimatteElements.setCount(1);
  core->multimatteElements[0] = ZUtils::CharString("Chairs");
  // Counts 0, 1, 2, 4, ...; matte 0 bytes (2, 1, 0, 8), matte 1 all 255.
  std::vector<uint8_t> c(n), m0(n * 4), m1(n * 4, 255);
  for (size_t p = 0; p < n; ++p) {
    // By pixel the counts run 0, 1, 2, 4 and repeat, so the first four pixels cover the zero case
    // and three different divisors.
    c[p] = uint8_t(p % 4 == 0 ? 0 : 1u << (p % 4 - 1));
    const uint8_t v[4] = {2, 1, 0, 8};
    for (int k = 0; k < 4; ++k) m0[p * 4 + k] = v[k];
  }
  // The same upload sequence as fillBuffer, sized by the vector: copy through a staging buffer,
  // restore the state, and wait before the staging buffer is released.
  const auto put = [&](ID3D12Resource* buffer, const std::vector<uint8_t>& bytes) {
    ID3D12ResourcePtr staging = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(bytes.size()),
                                          D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(staging->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(mapped, bytes.data(), bytes.size());
    staging->Unmap(0, nullptr);
    CommandWrapper& w = *direct[0];
    w.transition(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
    w.commandList->CopyBufferRegion(buffer, 0, staging.get(), 0, bytes.size());
    w.transition(buffer, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    w.execute();
    w.waitForIdle();
  };
  put(counts.get(), c);
  put(core->multimatteBuffers[0].get(), m0);
  put(core->multimatteBuffers[1].get(), m1);
  ZUtils::RenderRegionData region;
  ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
  const int first = channelNamed(region, "Chairs");
  ASSERT_GE(first, 0);
  EXPECT_EQ(region.channels[first].id, 1019);
  EXPECT_EQ(channelNamed(region, "MultiMatte #2"), first + 1);
  const std::vector<float> a = channel(region, first, 4), b = channel(region, first + 1, 4);
  for (size_t p = 0; p < 4; ++p) {
    const float count = float(c[p]);
    for (int k = 0; k < 4; ++k) {
      const float v[4] = {2, 1, 0, 8};
      // With a count of 2 the bytes (2, 1, 0, 8) become (1, 0.5, 0, 1), the last one limited from
      // 4. A count of 0 gives 0 instead of a division by zero.
      EXPECT_FLOAT_EQ(a[p * 4 + k], count == 0 ? 0.0f : std::min(1.0f, v[k] / count)) << p << " " << k;
      // 255 divided by counts of up to 4 is far above 1, so this matte tests the limit alone.
      EXPECT_FLOAT_EQ(b[p * 4 + k], count == 0 ? 0.0f : 1.0f) << p;
    }
  }
  // Without the scene's count buffer there is nothing to divide by.
  core->scene->deviceData[0].buffers.perPixelBytes.resource = nullptr;
  ZUtils::RenderRegionData none;
  EXPECT_FALSE(core->saveRawOutputElements(none, false, false));
}

// ZVDX_EXR_ALBEDO is read once per process: the test runs itself again with it set.
TEST_F(SaveImageTest, ToviraCore_ExrAlbedoAddsAlbedoAndRawRgbaIsRemodulatedWithLinearValues) {
  const char* set = std::getenv("ZVDX_EXR_ALBEDO");
  if (!set) {
    // The link names the running test binary itself, whatever path or name it was started with.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = "ZVDX_EXR_ALBEDO=1 '" + self +
                                "' --gtest_filter=SaveImageTest.ToviraCore_ExrAlbedoAddsAlbedoAndRawRgbaIsRemodulated"
                                "WithLinearValues > '" + (folder / "child.txt") + "' 2>&1";
    // The child finds the variable set and skips this branch, so it does not start another
    // process. Its exit code is 0 only if the checks below passed there, and its output is shown
    // when they did not.
    EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::runTool("cat '" + (folder / "child.txt") + "'");
    return;
  }
  selectElements(kElementRawRGBA | kElementSelfIllumination);
  ZUtils::RenderRegionData plain;
  ASSERT_TRUE(core->saveRawOutputElements(plain, false, true));
  ASSERT_GE(channelNamed(plain, "Albedo"), 0);
  EXPECT_EQ(plain.channels[channelNamed(plain, "Albedo")].id, 1004);
  // Stored raw: the channel is the beauty buffer itself.
  EXPECT_EQ(channel(plain, channelNamed(plain, "Raw RGBA"), 4)[0], 0.5f);

  // From here on the beauty buffer counts as light without albedo and emission, so the raw colour
  // has to be put back together from three buffers.
  core->beautyWithoutAlbedoAndEmission = 1;
  for (const bool eightBit : {true, false}) {
    ZUtils::RenderRegionData region;
    ASSERT_TRUE(core->saveRawOutputElements(region, false, eightBit));
    const std::vector<float> raw = channel(region, channelNamed(region, "Raw RGBA"), 4);
    const std::vector<float> albedo = channel(region, channelNamed(region, "Albedo"), 3);
    // Pixel 2: raw (0.5, 0.25, 1) x albedo (0.5, 0.5, 0.25) + self-illumination (0.2, 0.2, 0.3), all linear.
    const float* p = &raw[2 * 4];
    // 0.5 x 0.5 + 0.2 = 0.45 in both kinds of save. If the encoded albedo of an 8-bit save went
    // into the product, the two would differ.
    EXPECT_FLOAT_EQ(p[0], 0.5f * 0.5f + 0.2f) << eightBit;
    EXPECT_FLOAT_EQ(p[1], 0.25f * 0.5f + 0.2f) << eightBit;
    EXPECT_FLOAT_EQ(p[2], 1.0f * 0.25f + 0.3f) << eightBit;
    // Pixel 1 is background: no emission added.
    EXPECT_FLOAT_EQ(raw[1 * 4], 0.25f) << eightBit;
    // The saved albedo channel itself is encoded in 8-bit saves.
    EXPECT_FLOAT_EQ(albedo[2 * 3 + 2], eightBit ? linearToSrgb(0.25f) : 0.25f);
  }
}

TEST_F(SaveImageTest, ToviraCore_FailedSavesAnswerFalseAndReport) {
  selectElements(kElementZ);
  // A regular file where the paths below need a folder, so opening any file under it fails.
  std::ofstream(folder / "plain") << "x";
  const struct {
    const char* name;
    const char* report;
  } cases[] = {{"plain/shot.png", "Failed to write file %p: "},
               {"plain/shot.jpg", "Failed to write file %p: Failed to open file: 20 (3) (1)"},
               {"plain/shot.exr", "Failed to write file %p: "}};
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    // Cleared for each case, so a message of the case before cannot satisfy the check.
    log->lines.clear();
    EXPECT_FALSE(core->saveImage(path.c_str(), options())) << c.name;
    std::string report = c.report;
    // %p stands for the full path, which is only known once the temporary folder exists.
    report.replace(report.find("%p"), 2, path);
    EXPECT_TRUE(logged(kLogError, report)) << c.name << (log->lines.empty() ? "" : " got " + log->lines[0].text);
  }
  // The always-full device as a JPEG: the encoder's write error, and the process goes on.
  std::filesystem::create_symlink("/dev/full", folder / "full.jpg");
  log->lines.clear();
  EXPECT_FALSE(core->saveImage((folder / "full.jpg").c_str(), options()));
  EXPECT_TRUE(logged(kLogError, "JPEG write error"));
  // No path: nothing saved, nothing logged.
  log->lines.clear();
  EXPECT_FALSE(core->saveImage("", options()));
  EXPECT_FALSE(core->saveImage(nullptr, options()));
  EXPECT_TRUE(log->lines.empty());
  // A core that is not ready.
  core->outputBuffers[kOutputBeauty] = nullptr;
  EXPECT_FALSE(core->saveImage((folder / "n.png").c_str(), options()));
  EXPECT_FALSE(core->saveImage((folder / "n.exr").c_str(), options()));
  EXPECT_FALSE(std::filesystem::exists(folder / "n.png"));
}

// An EXR whose rows cannot be read while it is written is no success, and
// the file it would replace stays as it was.
TEST_F(SaveImageTest, ToviraCore_AnExrWhoseRowsCannotBeReadFailsAndKeepsTheOldFile) {
  const std::string path = folder / "shot.exr";
  const struct {
    const char* name;
    bool resize;  // the outputs change size during the write
  } cases[] = {{"the read-back buffer cannot be made", false}, {"the outputs were resized", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selectElements(kSaveElements);
    // Written anew for each case, so the check at the end compares with a file known to hold
    // "old".
    std::ofstream(path, std::ios::trunc) << "old";
    ZUtils::RenderRegionData region;
    std::unique_ptr<ZUtils::RegionRowSource> rows;
    ASSERT_TRUE(streamRawOutputElements(*core, region, false, false, rows));
    if (c.resize) {
      // Changing only the width imitates a resize between preparing the region and reading its
      // rows: the source must notice that the size no longer fits and refuse.
      core->renderWidth += 1;
    } else {
      d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 0);
    }
    // Four floats per pixel, room for the widest channel, whichever one index 1 is.
    std::vector<float> row(size_t(region.width) * 4);
    EXPECT_FALSE(region.readSourceRows(1, 0, 1, 0, region.width, row.data()));
    // Put back before anything else uses the core, as the buffers still have the old width.
    if (c.resize) core->renderWidth -= 1;
    d3d12::clearInjectedFailures();
    // The same through a save: the beauty's read-back is the first buffer it
    // makes, the rows' the next.
    if (!c.resize) {
      d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 1);
      log->lines.clear();
      EXPECT_FALSE(core->saveImage(path.c_str(), options()));
      EXPECT_TRUE(logged(kLogError, "Failed to write file " + path + ": "));
    }
    d3d12::clearInjectedFailures();
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // Only the old file may be there: a partly written temporary file would show up here as a
    // second name.
    EXPECT_EQ(saveTestFiles(folder.path()), std::set<std::string>{"shot.exr"});
  }
}

// A task that holds the only worker of a manager until released.
class SaveTestGate : public AsyncTask {
 public:
  // The flag belongs to the test and is only pointed to, so it must outlive the task.
  explicit SaveTestGate(std::atomic<bool>* open) : m_open(open) {}
  void execute() override {
    // Blocks while the flag is false. It returns once the value has changed and a notify has woken
    // it, or at once if the flag is already true.
    m_open->wait(false);  // opened with a notify
  }
  // The task deletes itself, so it has to be made with new and not be touched after it was handed
  // to the manager.
  void finish() override { delete this; }

 private:
  std::atomic<bool>* m_open;
};

TEST_F(SaveImageTest, ToviraCore_AsyncSaveReturnsBeforeTheFileAndCountsItsBytes) {
  selectElements(kSaveElements);
  // One worker only, so the gate added next holds up every save queued behind it and the state
  // before writing can be looked at.
  core->asyncTaskManager = std::make_unique<AsyncTaskManager>(pool.get(), 1);
  std::atomic<bool> open{false};
  core->asyncTaskManager->addTask(new SaveTestGate(&open), nullptr);
  const int64_t before = pendingAsyncSaveBytes.load();
  const std::string png = folder / "a.png", exr = folder / "a.exr";
  core->saveImageAsync(png.c_str(), options());
  core->saveImageAsync(exr.c_str(), options());
  // With the worker held, a file that exists here could only have been written inside the call
  // itself.
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(exr));
  // PNG: 8 x 4 x 4 bytes; EXR: beauty 16, Z 4, normals 12, velocity 8, lighting 12 bytes per pixel.
  EXPECT_EQ(pendingAsyncSaveBytes.load() - before, 8 * 4 * 4 + 8 * 4 * (16 + 4 + 12 + 8 + 12));

  // Beyond 1 GiB pending the save is done before the call returns.
  pendingAsyncSaveBytes.fetch_add(1073741824);
  const std::string sync = folder / "sync.png";
  // The gate is still closed, so this file can only appear if the calling thread writes it.
  core->saveImageAsync(sync.c_str(), options());
  EXPECT_TRUE(std::filesystem::exists(sync));
  pendingAsyncSaveBytes.fetch_sub(1073741824);

  // The store has to come before the notify: woken while the flag is still false, the task would
  // go back to sleep and waitForAll would never return.
  open = true;
  open.notify_all();
  core->asyncTaskManager->waitForAll(nullptr);
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_NE(testsupport::runTool("exrheader '" + exr + "'").find("Lighting.R"), std::string::npos);
  // Each save gives back what it added once it is written; a leak here would in time push later
  // saves onto the calling thread.
  EXPECT_EQ(pendingAsyncSaveBytes.load(), before);
}

TEST_F(SaveImageTest, ToviraCore_FourQueuedSavesMatchSynchronousOnes) {
  // Larger than the usual 8 x 4 and saved four times in a row, so that background saves can
  // overlap. Even numbers are PNG files and odd ones EXR.
  selectElements(kElementLighting, 64, 48);
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(core->saveImage((folder / ("sync" + n + (i % 2 ? ".exr" : ".png"))).c_str(), options()));
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    core->saveImageAsync((folder / ("async" + n + (i % 2 ? ".exr" : ".png"))).c_str(), options());
  }
  core->asyncTaskManager->waitForAll(nullptr);
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i), e = i % 2 ? ".exr" : ".png";
    // Read from standard input so the printed name is the same for both files and whole output
    // lines can be compared.
    const std::string a = testsupport::runTool("sha256sum < '" + (folder / ("async" + n + e)) + "'");
    EXPECT_EQ(a, testsupport::runTool("sha256sum < '" + (folder / ("sync" + n + e)) + "'")) << i;
    // 64 hex digits, two spaces, a dash and a newline. Two missing files would give equal but
    // shorter output, which this catches.
    EXPECT_EQ(a.size(), 68u);
  }
}

TEST_F(SaveImageTest, ToviraCore_AsyncFailuresAreLoggedAndQueueNothing) {
  selectElements(kElementZ);
  const int64_t before = pendingAsyncSaveBytes.load();
  // A failed readback map of an element: the beauty's read maps first.
  d3d12::injectFailure(d3d12::Call::Map, E_OUTOFMEMORY, 1, 1);
  const std::string exr = folder / "m.exr";
  core->saveImageAsync(exr.c_str(), options());
  // Checked without waiting for the worker: the pixels are read back inside the call, so a failed
  // read is reported before it returns.
  EXPECT_TRUE(logged(kLogError, "Failed to write file asynchronously: " + exr + " [error reading buffers]"));
  EXPECT_TRUE(logged(kLogError, "zvdx::ToviraCore::readRenderElement"));
  // With nothing read there is nothing to write, so no task may be queued and no bytes may stay
  // counted as pending.
  EXPECT_FALSE(core->hasPendingAsyncTasks());
  EXPECT_EQ(pendingAsyncSaveBytes.load(), before);
  d3d12::clearInjectedFailures();

  // A parent that is a regular file: the worker reports the write error.
  std::ofstream(folder / "plain") << "x";
  for (const char* name : {"plain/a.png", "plain/a.jpg", "plain/a.exr"}) {
    const std::string path = folder / name;
    core->saveImageAsync(path.c_str(), options());
    // These failures happen on the worker, so the log can only be checked once it is done.
    core->asyncTaskManager->waitForAll(nullptr);
    EXPECT_TRUE(logged(kLogError, "Failed to write file asynchronously: " + path + " [")) << name;
  }
  EXPECT_TRUE(logged(kLogError, "[Failed to open file: 20 (3) (1)]"));
  // A save that fails while writing must also give its bytes back, just as a successful one does.
  EXPECT_EQ(pendingAsyncSaveBytes.load(), before);

  // Not ready: the final image cannot be read back.
  core->outputBuffers[kOutputBeauty] = nullptr;
  const std::string png = folder / "n.png";
  core->saveImageAsync(png.c_str(), options());
  EXPECT_TRUE(logged(kLogError, "Failed to write file asynchronously: " + png + " [error reading buffers]"));
}

}  // namespace
}  // namespace zvdx::testing
