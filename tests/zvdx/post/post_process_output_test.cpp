/*
 * Draws small images with known pixels through the chain's output step and compares the targets
 * with values worked out on the CPU. The fixture makes a chain, overwrites its final image by hand
 * and calls composeOutput without running process, so denoising and the look play no part in the
 * result. Commands are recorded first and take effect with run, so pixels are read only after it.
 * The cases cover overlays, border, guide lines, second targets, letterboxing, timing, and the
 * plain bilinear path, which is held against Pillow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/run_tool.h"
#include "utils/image/half_float.h"
#include "utils/imagefile/image_writers.h"
#include "zvdx/kernels/output_kernels.h"
#include "zvdx/post/post_process.h"
#include "zvdx/post/post_process_display_options.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

// Adds helpers that write and read texels directly in the software device's memory. They go
// through row for each line of a texture, so no test has to assume that lines are packed without
// gaps.
class OutputPassTest : public PostProcessTest {
 protected:
  // A chain at w x h whose "texFinalResult" holds `pixel(x, y)` (RGBA bytes), in a viewport of vw x vh.
  template <class Pixel>
  void makeOutputChain(int w, int h, int vw, int vh, float sharpness, bool hdr, Pixel pixel) {
    makeChain(w, h);
    settings.vp_upscale_sharpness = sharpness;
    settings.hdrOn = hdr;
    // The settings must reach the chain before recreate, because hdrOn decides the format of
    // texFinalResult. With the order swapped, the loop below would write 8-byte half4 texels into
    // a 4-byte image, or the reverse.
    chain->setSettings(settings);
    chain->viewportWidth = vw;
    chain->viewportHeight = vh;
    // A gtest ASSERT returns from the function it stands in, which therefore has to be void. The
    // caller is not stopped by it.
    ASSERT_TRUE(recreate(w, h, SOLVANE));
    bindInputs();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::array<uint8_t, 4> c = pixel(x, y);
        if (hdr) {
          // The offset counts uint16_t elements, so 4 * x steps over x texels of 8 bytes. A byte
          // of 100 is stored as 100 / 255, about 0.392, and the HDR comparison multiplies by 255
          // again.
          auto* r = const_cast<uint16_t*>(row<uint16_t>(chain->texFinalResult, y)) + 4 * x;
          for (int i = 0; i < 4; ++i) r[i] = ZUtils::floatToHalf(float(c[size_t(i)]) / 255.0f);
        } else {
          std::memcpy(const_cast<uint8_t*>(row<uint8_t>(chain->texFinalResult, y)) + 4 * x, c.data(), 4);
        }
      }
  }
  Texture target(int w, int h, bool hdr = false) {
    // The target starts in the COMMON state, and the tests expect to find it there again after a
    // compose.
    return context->createTexture2D(w, h, 4, hdr ? 2 : 1, 0.0f, 0, hdr ? 2 : 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                    D3D12_RESOURCE_STATE_COMMON, "viewport");
  }
  // An RGBA8 raster overlay of w x h, empty but for the pixels set later.
  Texture gizmos(int w, int h) {
    Texture t = context->createTexture2D(w, h, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                         D3D12_RESOURCE_STATE_COMMON, "texRasterGizmos");
    // Alpha 0 everywhere lets the image show through, so a test sees only the overlay pixels it
    // sets itself.
    for (int y = 0; y < h; ++y) std::memset(const_cast<uint8_t*>(row<uint8_t>(t, y)), 0, size_t(w) * 4);
    return t;
  }
  static void setPixel(const Texture& t, int x, int y, std::array<uint8_t, 4> c) {
    std::memcpy(const_cast<uint8_t*>(row<uint8_t>(t, y)) + 4 * x, c.data(), 4);
  }
  static std::array<uint8_t, 4> pixelOf(const Texture& t, int x, int y) {
    std::array<uint8_t, 4> c;
    std::memcpy(c.data(), row<uint8_t>(t, y) + 4 * x, 4);
    return c;
  }
  void compose(const PostProcessDisplayOptions& o, Texture* overlay, Texture* first, Texture* second = nullptr) {
    // readBackTiming belongs to each composed frame: it follows composeOutput and sets the
    // descriptor cursor back. run comes last, and only after it do the targets hold pixels that
    // can be compared.
    chain->composeOutput(&o, overlay, first, second);
    chain->readBackTiming(1);
    run();
  }
  static std::array<uint8_t, 4> grey(int, int) { return {100, 100, 100, 255}; }
};

using Rgba = std::array<uint8_t, 4>;

// The blend is image * (1 - a) + overlay * a. For the half pixel a is 128 / 255, about 0.502, so
// red and green go from 100 to 50 and blue goes to 100 + 100 * 0.502, about 150. The result's
// alpha stays 255 whatever the overlay's alpha was.
TEST_F(OutputPassTest, TheOverlaysBlendWithStraightAlphaAndTheBorderIsTwoPixels) {
  makeOutputChain(16, 8, 16, 8, 0.0f, false, grey);
  Texture g = gizmos(16, 8);
  setPixel(g, 4, 4, {255, 0, 0, 255});   // opaque: the overlay
  setPixel(g, 5, 4, {0, 255, 0, 0});     // transparent: the image, whatever its colour
  setPixel(g, 6, 4, {0, 0, 200, 128});   // half: between the two
  setPixel(chain->overlay, 8, 5, {10, 20, 30, 255});  // "Overlay"
  Texture t = target(16, 8);
  PostProcessDisplayOptions o;
  o.blendOverlay = 1;
  compose(o, &g, &t);
  struct Case {
    int x, y;
    Rgba expected;
  };
  const double a = 128.0 / 255.0;
  const Case cases[] = {
      {4, 4, {255, 0, 0, 255}},
      {5, 4, {100, 100, 100, 255}},
      {6, 4, {uint8_t(std::lround(100 * (1 - a))), uint8_t(std::lround(100 * (1 - a))),
              uint8_t(std::lround(100 + (200 - 100) * a)), 255}},
      {8, 5, {10, 20, 30, 255}},  // "Overlay" with blendOverlay
      {0, 0, {100, 100, 100, 255}},
  };
  for (const Case& c : cases) {
    const Rgba p = pixelOf(t, c.x, c.y);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[size_t(i)], c.expected[size_t(i)], 1) << c.x << " " << c.y << " " << i;
  }
  EXPECT_EQ(t.state, D3D12_RESOURCE_STATE_COMMON);

  // The border: the two outermost rows and columns only.
  o.rasterBorder = 1;
  // The same chain, overlay and target are composed again, so the border is the only thing that
  // changed between the two images.
  compose(o, &g, &t);
  EXPECT_EQ(chain->lastOutputConstants.rasterBorderWidth, 2u);
  const Rgba border{255, 153, 0, 255};
  // In a 16 x 8 target the border covers columns 0, 1, 14 and 15 and rows 0, 1, 6 and 7. The
  // second list takes the first pixel inside on each side, which would catch a border of three.
  for (auto [x, y] : {std::pair{0, 3}, {1, 3}, {15, 3}, {14, 3}, {7, 0}, {7, 1}, {7, 7}, {7, 6}})
    EXPECT_EQ(pixelOf(t, x, y), border) << x << " " << y;
  for (auto [x, y] : {std::pair{2, 3}, {13, 3}, {7, 2}, {7, 5}})
    EXPECT_EQ(pixelOf(t, x, y), (Rgba{100, 100, 100, 255})) << x << " " << y;
}

// A pixel shows the guide when a pixel of the grid colour lies in its window, which reaches (w -
// 1) / 2 back and w / 2 ahead. For the guide at column 10 and width 4, column 8 looks at 7 to 10
// and column 11 at 10 to 13, so columns 8 to 11 light up. Even widths therefore lean one pixel
// towards the lower side.
TEST_F(OutputPassTest, GuideLinesWidenToTheLineWidthAndGizmosDoNot) {
  // An image of the target's size is read row by row, a smaller one through
  // the samplers (stretched): both show the same guides.
  for (int imageWidth : {40, 20}) {
    SCOPED_TRACE(imageWidth);
    // The height follows the width, 40 x 12 or 20 x 6, so the smaller image has the target's
    // aspect and fills it without bars. The image is one flat grey, so stretching cannot change
    // its colour.
    makeOutputChain(imageWidth, 12 * imageWidth / 40, 40, 12, 0.0f, false, grey);
    Texture g = gizmos(40, 12);
    for (int y = 0; y < 12; ++y) setPixel(g, 10, y, {0, 255, 0, 255});  // a vertical guide in the grid colour
    setPixel(g, 30, 6, {255, 0, 255, 255});                             // a gizmo pixel of another colour
    for (int x = 0; x < 40; ++x) setPixel(g, x, 0, {0, 255, 0, 255});   // a guide along the top edge
    Texture t = target(40, 12);
    PostProcessDisplayOptions o;
    o.gridColor[1] = 1.0f;
    struct Case {
      uint32_t width;
      int first, last;  // the columns that show the guide
    };
    for (const Case& c : {Case{1, 10, 10}, Case{3, 9, 11}, Case{4, 8, 11}, Case{5, 8, 12}}) {
      o.gridLineWidth = c.width;
      compose(o, &g, &t);
      // Row 6 is out of reach of the top guide, which comes down to row 2 at width 5. Stopping at
      // column 19 keeps the gizmo pixel at column 30 out of this check.
      for (int x = 0; x < 20; ++x) {
        const bool guide = x >= c.first && x <= c.last;
        EXPECT_EQ(pixelOf(t, x, 6), guide ? (Rgba{0, 255, 0, 255}) : (Rgba{100, 100, 100, 255}))
            << "width " << c.width << " column " << x;
      }
      EXPECT_EQ(pixelOf(t, 29, 6), (Rgba{100, 100, 100, 255})) << c.width;
      EXPECT_EQ(pixelOf(t, 30, 6), (Rgba{255, 0, 255, 255})) << c.width;
      // The top edge's guide reaches the rows whose window starts above it: (w - 1) / 2 of them.
      const int rows = int(c.width - 1) / 2;
      // Column 25 is far from both the vertical guide and the gizmo, so only the top guide can
      // colour it. Width 4 gives rows 0 and 1, width 5 rows 0 to 2.
      for (int y = 0; y < 5; ++y)
        EXPECT_EQ(pixelOf(t, 25, y) == (Rgba{0, 255, 0, 255}), y <= rows) << "width " << c.width << " row " << y;
    }
    // compose has already run its commands, so the chain can go before the next pass makes one for
    // another image size.
    chain.reset();
  }
}

TEST_F(OutputPassTest, SecondTargetsGetACopyOrAreDrawnFromTheFullSizeOne) {
  // The largest values are 120, 112 and 105, so no channel wraps and neighbouring pixels differ. A
  // shifted or flipped image would show up as a mismatch.
  auto pattern = [](int x, int y) { return Rgba{uint8_t(x * 8), uint8_t(y * 16), uint8_t(x * y), 255}; };
  makeOutputChain(16, 8, 16, 8, 0.0f, false, pattern);
  PostProcessDisplayOptions o;
  {
    // Same size: an exact copy.
    Texture t = target(16, 8), copy = target(16, 8);
    compose(o, nullptr, &t, &copy);
    for (int y = 0; y < 8; ++y) {
      // Only the 64 bytes of pixels are compared, not whatever may follow them up to the row
      // pitch.
      EXPECT_EQ(std::memcmp(row<uint8_t>(t, y), row<uint8_t>(copy, y), 16 * 4), 0) << y;
      for (int x = 0; x < 16; ++x) EXPECT_EQ(pixelOf(t, x, y), pattern(x, y));
    }
    EXPECT_EQ(t.state, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(copy.state, D3D12_RESOURCE_STATE_COMMON);
    // The state kept in the Texture record and the state the device holds are checked separately,
    // since a barrier that updates just one of them would leave the two apart.
    EXPECT_EQ(deviceState(copy), D3D12_RESOURCE_STATE_COMMON);
  }
  {
    // A half-size viewport with an output-size second target: the second is drawn first, the viewport from it.
    Texture small = target(8, 4), full = target(16, 8);
    compose(o, nullptr, &small, &full);
    EXPECT_EQ(full.viewSlot, 1);
    EXPECT_EQ(small.viewSlot, 2);
    EXPECT_EQ(chain->outputPass.viewport.Width, 8.0f);  // drawn last
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(pixelOf(full, x, y), pattern(x, y));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const Rgba p = pixelOf(small, x, y);
        for (int i = 0; i < 3; ++i) {
          // The centre of each small pixel falls on the corner shared by four full-size pixels, so
          // bilinear sampling gives their mean; j % 2 picks the column and j / 2 the row. For red
          // at x = 1 that is (16 + 24) / 2 = 20.
          double mean = 0;
          for (int j = 0; j < 4; ++j) mean += pattern(2 * x + j % 2, 2 * y + j / 2)[size_t(i)] / 4.0;
          EXPECT_NEAR(p[size_t(i)], mean, 1.0) << x << " " << y;
        }
      }
    EXPECT_EQ(small.state, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(full.state, D3D12_RESOURCE_STATE_COMMON);
  }
  // A viewport of another shape letterboxes the image; the output-size
  // second target still gets the whole image without bars, whichever is drawn first.
  struct Shape {
    int vw, vh;
    ImageRect shown;  // the image's place in the viewport
  };
  // The image is 2:1. In 20 x 12 it becomes 20 x 10 with one bar row above and below, in 8 x 8 it
  // becomes 8 x 4 with two.
  for (const Shape c : {Shape{20, 12, {0, 1, 20, 10}}, Shape{8, 8, {0, 2, 8, 4}}}) {
    SCOPED_TRACE(std::to_string(c.vw) + "x" + std::to_string(c.vh));
    Texture view = target(c.vw, c.vh), full = target(16, 8);
    compose(o, nullptr, &view, &full);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(pixelOf(full, x, y), pattern(x, y)) << x << " " << y;
    for (int y = 0; y < c.vh; ++y) {
      const bool bar = y < c.shown.y || y >= c.shown.y + c.shown.height;
      int black = 0;
      // The pattern itself is black at (0, 0), so a row of the image may hold some black. That is
      // why such a row is asked to be less than half black, while a bar must be black all across.
      for (int x = 0; x < c.vw; ++x) black += pixelOf(view, x, y) == Rgba{0, 0, 0, 255};
      if (bar) EXPECT_EQ(black, c.vw) << y;
      else EXPECT_LT(black, c.vw / 2) << y;
    }
    EXPECT_EQ(view.state, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(full.state, D3D12_RESOURCE_STATE_COMMON);
  }
  {
    // A second target of neither size is dropped.
    Texture t = target(16, 8), odd = target(5, 5);
    compose(o, nullptr, &t, &odd);
    EXPECT_EQ(odd.viewSlot, -1);
  }
}

// The image is scaled to fit and the spare space is halved, rounding down: 1228 - 1059 = 169
// leaves 84 on the left. A difference of a single pixel, 1280 against 1281, is filled instead of
// barred. An image with a zero side gets the whole target, which also avoids dividing by it.
TEST(LetterboxRect, TheImageKeepsItsAspectCentredInTheTarget) {
  struct Case {
    int iw, ih, tw, th;
    ImageRect r;
  };
  const Case cases[] = {
      {16, 9, 1280, 720, {0, 0, 1280, 720}},     // same aspect
      {1059, 596, 1228, 596, {84, 0, 1059, 596}},  // a wider view: bars left and right
      {100, 100, 400, 100, {150, 0, 100, 100}},
      {100, 100, 100, 300, {0, 100, 100, 100}},   // a taller view: bars above and below
      {16, 9, 1281, 720, {0, 0, 1281, 720}},     // a pixel off: no bars
      {0, 9, 64, 32, {0, 0, 64, 32}},            // no image yet
      {1, 1000, 64, 32, {31, 0, 1, 32}},         // never narrower than a pixel
  };
  for (const Case& c : cases) {
    const ImageRect r = letterboxRect(c.iw, c.ih, c.tw, c.th);
    EXPECT_EQ(r, c.r) << c.iw << "x" << c.ih << " in " << c.tw << "x" << c.th << ": " << r.x << "," << r.y << " "
                      << r.width << "x" << r.height;
  }
}

// The 8 x 8 image fits at its own size, with (32 - 8) / 2 = 12 bar columns on each side, so its
// pixels must come back exactly with either sharpness. The pattern starts at 40 and has blue 200,
// so no image pixel can pass for a bar.
TEST_F(OutputPassTest, ASquareImageShowsSquareInAWideViewportWithBlackBars) {
  auto pattern = [](int x, int y) { return Rgba{uint8_t(40 + x * 20), uint8_t(40 + y * 20), 200, 255}; };
  for (const float sharpness : {0.0f, 0.25f}) {
    SCOPED_TRACE(sharpness);
    makeOutputChain(8, 8, 32, 8, sharpness, false, pattern);
    chain->resize(32, 8);
    Texture t = target(32, 8);
    PostProcessDisplayOptions o;
    compose(o, nullptr, &t);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) {
        const Rgba p = pixelOf(t, x, y);
        if (x < 12 || x >= 20)
          EXPECT_EQ(p, (Rgba{0, 0, 0, 255})) << x << " " << y;
        else
          EXPECT_EQ(p, pattern(x - 12, y)) << x << " " << y;
      }
    chain.reset();
  }
}

TEST_F(OutputPassTest, TheUpscaleFactorIsOutputOverRenderWidthAndTimingReadsBothTimestamps) {
  makeChain(32, 16);
  ASSERT_TRUE(recreate(32, 16, SOLVANE));
  bindInputs();
  // A render at half the output width, as DLSS traces it.
  chain->inputs[PostProcess::kNoiseLevel] =
      context->createBuffer(16, 8, 4, false, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "Noise Level");
  Texture t = target(32, 16);
  PostProcessDisplayOptions o;
  // compose is not used here because it calls readBackTiming before run. This test needs the
  // timestamps resolved first, so that it can read them itself and compare.
  chain->composeOutput(&o, nullptr, &t, nullptr);
  EXPECT_FLOAT_EQ(chain->lastOutputConstants.upscaleFactor, 2.0f);
  EXPECT_EQ(chain->lastOutputConstants.renderWidth, 16u);
  run();
  ASSERT_NE(chain->timingReadback, nullptr);
  void* mapped = nullptr;
  ASSERT_TRUE(SUCCEEDED(chain->timingReadback->Map(0, nullptr, &mapped)));
  uint64_t stamps[2];
  std::memcpy(stamps, mapped, sizeof stamps);
  chain->timingReadback->Unmap(0, nullptr);
  EXPECT_GT(stamps[1], 0u) << "timestamp 1 resolved";
  EXPECT_GE(stamps[1], stamps[0]);
  // Ticks times a million over the frequency gives microseconds, cut to a whole number. At
  // 10,000,000 ticks a second, 25 ticks would give 2. The expected value has to be cut the same
  // way to match exactly.
  const int64_t expected = int64_t(double(stamps[1] - stamps[0]) * 1e6 / double(chain->timestampFrequency));
  EXPECT_EQ(chain->readBackTiming(1), expected);
  EXPECT_EQ(t.state, D3D12_RESOURCE_STATE_COMMON);
}

// Pillow's bilinear resize of an RGBA PNG to w x h, as bytes.
std::string pillowBilinear(const std::string& png, int w, int h) {
  // The tool's standard output is the raw pixels, four bytes each, row after row without padding.
  // The path stands in quotes so that a space in it does not split the argument.
  return testsupport::runTool(std::string(testsupport::kPython) +
                              " -c \"import sys; from PIL import Image; "
                              "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA')"
                              ".resize((int(sys.argv[2]), int(sys.argv[3])), Image.BILINEAR).tobytes())\" '" +
                              png + "' " + std::to_string(w) + " " + std::to_string(h));
}

// Each case has one reason to bypass the scaler: no sharpening, a very small image, or HDR output.
// All three images are 16:9 like the viewport, so no bars enter the comparison.
TEST_F(OutputPassTest, WithoutTheScalerTheViewportShowsPillowsBilinearResize) {
  struct Case {
    int w, h;
    float sharpness;
    bool hdr;
    const char* what;
  };
  const Case cases[] = {
      {1280, 720, 0.0f, false, "sharpness 0"},
      {64, 36, 0.25f, false, "64 pixels wide"},
      {320, 180, 0.25f, true, "hdrOn"},
  };
  auto pattern = [](int x, int y) {
    return Rgba{uint8_t((x * 7 + y * 3) & 255), uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07)),
                uint8_t((x ^ y) & 255), 255};
  };
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeOutputChain(c.w, c.h, 1920, 1080, c.sharpness, c.hdr, pattern);
    chain->resize(1920, 1080);
    std::vector<uint8_t> source(size_t(c.w) * c.h * 4);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) std::memcpy(&source[(size_t(y) * c.w + x) * 4], pattern(x, y).data(), 4);
    const std::string png = dir.file(std::string("final") + std::to_string(c.w) + ".png");
    // SavePNGFile returns false on success, hence the inverted check.
    ASSERT_FALSE(SavePNGFile(png.c_str(), {uint32_t(c.w), uint32_t(c.h), 32, 4, 0}, source.data()));
    const std::string expected = pillowBilinear(png, 1920, 1080);
    // The size is asserted first because the loop below indexes the string directly; a tool that
    // failed would return fewer bytes.
    ASSERT_EQ(expected.size(), size_t(1920) * 1080 * 4);

    Texture t = target(1920, 1080, c.hdr);
    PostProcessDisplayOptions o;
    compose(o, nullptr, &t);
    EXPECT_EQ(chain->scalerGroups[0], 0u);
    int worst = 0;
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        for (int i = 0; i < 3; ++i) {
          // char may be signed, so without the cast a byte above 127 would turn into a negative
          // number.
          const int want = uint8_t(expected[(size_t(y) * 1920 + x) * 4 + size_t(i)]);
          const int got = c.hdr ? int(std::lround(255.0f * texel(t, x, y, i)))
                                : int(row<uint8_t>(t, y)[4 * x + i]);
          // Keeping the worst difference gives one check at the end instead of about six million,
          // one for each colour channel of each pixel.
          worst = std::max(worst, std::abs(got - want));
        }
    EXPECT_LE(worst, 1);
    chain.reset();
  }
}

}  // namespace
}  // namespace zvdx::testing
