/*
 * Draws gizmos, light symbols, markers and drag labels on a device and reads back two images: the
 * colour overlay and the ids used for picking. The tests fill the renderer's state, record a frame
 * with draw, execute it with run and then look at the pixels. In the id image -1 is empty, a light
 * shows its object id and gizmo part p shows as ~p, so part 10 reads -11. The tests at the end
 * check the colour functions, the font atlas file and the text pass by themselves.
 */
#include "zvdx/overlay/raster_gizmos_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "overlay_test_paths.h"
#include "support/image_oracles.h"
#include "support/symbol_light_record.h"
#include "support/temp_folder.h"
#include "zvdx/device/device.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/kernels/gizmo_kernels.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx::testing {
namespace {

// A perspective camera on +Z looking at the origin (60 degrees across 1280 pixels).
CameraParams gizmoCamera(float distance, int width = 1280, int height = 720) {
  CameraParams view;
  // With plain axes the camera at +Z sees the origin, so it looks along minus its third axis; a
  // gizmo at a z above `distance` is behind it.
  view.transform.m = ZUtils::Matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  view.transform.offset = {0, 0, distance};
  view.renderWidth = width;
  view.renderHeight = height;
  view.fov = 60.0f;
  view.changed = 1;
  return view;
}

// The light buffer and the draw items must describe the same lights in the same order, so
// addLights builds both from one list.
class RasterGizmosRendererTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    if (HasFatalFailure()) return;
    renderer = std::make_unique<RasterGizmosRenderer>();
    // init takes three view slots starting at the cursor and moves it on, from 4 to 7. After a
    // rebuild from 4 the overlay has slot 4 and the ids slot 5.
    uint32_t cursor = 4;
    renderer->init(wrapper.get(), context.get(), kWidth, kHeight, &cursor);
    ASSERT_EQ(cursor, 7u);
    ASSERT_TRUE(renderer->overlay.resource);
  }
  // Everything made on the device has to go before the base class releases it. The null test
  // covers a set-up that stopped before the wrapper existed.
  void released() override {
    // The renderer's uploads may still be running on the queue: its buffers go after them.
    if (wrapper) wrapper->waitForIdle();
    lights = GpuBuffer();
    renderer.reset();
    RasterTest::released();
  }

  void addLights(const std::vector<HLSLLightData>& records) {
    device->createBufferWithData(lights, records.data(), int(records.size()), 208, "bufRasterGizmoLights",
                                 "");
    run();
    items.setCount(0);
    for (const HLSLLightData& r : records) {
      // The low four bits of typeAndFlags hold the light type, which selects the vertex range of
      // its symbol; at() throws for a type that has none.
      const LightGizmoRange& range = renderer->lightRanges.at(int32_t(r.typeAndFlags & 0xF));
      RasterDrawItem item;
      item.indexCount = uint32_t(range.vertexCount);
      item.firstIndex = uint32_t(range.firstVertex);
      // With tag 1 the symbols come out in GizmoColors::light, which the resolve test relies on.
      item.tag = 1;
      item.reserved = uint32_t(r.uid);
      items.append(item);
    }
  }
  void draw(CameraParams& view, bool drawLights, bool manipulation) {
    renderer->draw(view, &lights, items, drawLights, manipulation, 1.0f);
    run();
  }
  std::vector<int32_t> idImage() const {
    std::vector<int32_t> out(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[size_t(y) * kWidth], row<int32_t>(renderer->ids, y), kWidth * 4);
    return out;
  }
  int coveredPixels() const {
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* r = row<uint8_t>(renderer->overlay, y);
      for (int x = 0; x < kWidth; ++x) n += r[4 * x + 3] != 0;
    }
    return n;
  }
  static int count(const std::vector<int32_t>& ids, int32_t value) {
    int n = 0;
    for (int32_t v : ids) n += v == value;
    return n;
  }

  static constexpr int kWidth = 1280, kHeight = 720;
  std::unique_ptr<RasterGizmosRenderer> renderer;
  GpuBuffer lights;
  RasterDrawList items;
};

TEST_F(RasterGizmosRendererTest, NothingToShowClearsTheTargetsAndRecordsNothingElse) {
  // Something left from an earlier frame.
  static constexpr float kRed[4] = {1, 0, 0, 1}, kSeven[4] = {7, 7, 7, 7};
  context->clearRenderTarget(renderer->overlay, kRed);
  context->clearRenderTarget(renderer->ids, kSeven);
  run();
  CameraParams view = gizmoCamera(500.0f);
  // The number of recorded commands is the measure: an empty draw has to cost the same as the
  // three clears written out below.
  const size_t before = recorded();
  renderer->draw(view, &lights, items, false, false, 1.0f);
  const size_t drawn = recorded() - before;
  run();
  // Exactly what three clears record.
  const size_t base = recorded();
  static constexpr float kZero[4] = {};
  context->clearRenderTarget(renderer->overlay, kZero);
  context->clearRenderTarget(renderer->preFxaa, kZero);
  // The colour does not matter for the count, but it leaves ids other than -1, so the second draw
  // has to clear them again for the checks below to hold.
  context->clearRenderTarget(renderer->ids, kRed);
  EXPECT_EQ(drawn, recorded() - base);
  run();
  renderer->draw(view, &lights, items, false, false, 1.0f);
  run();
  EXPECT_EQ(coveredPixels(), 0);
  const std::vector<int32_t> ids = idImage();
  EXPECT_EQ(count(ids, -1), kWidth * kHeight);
  EXPECT_FALSE(renderer->drewManipulation);
  EXPECT_FALSE(renderer->drewSpecial);
  EXPECT_FALSE(renderer->overlayShows());
}

TEST_F(RasterGizmosRendererTest, IdsReadRotateRingPartsAndTheLightsObjectId) {
  addLights({testsupport::symbolLightRecord(0, {200, 0, 0}, 42), testsupport::symbolLightRecord(7, {-200, 100, 0}, 43)});
  renderer->state.currentGizmoTool = 3;
  renderer->state.visible = 1;
  CameraParams view = gizmoCamera(500.0f);
  draw(view, true, true);
  const std::vector<int32_t> ids = idImage();
  EXPECT_GT(count(ids, 42), 20);
  EXPECT_GT(count(ids, 43), 20);
  // The gizmo's unit is 70 pixels: the ring about Z shows at that radius
  // around the centre, the rings about X and Y across it.
  std::set<int32_t> onRing;
  // The 72 samples run round a circle of 70 pixels. The ring about Z is part 10 and reads -11.
  // Where another ring crosses, one of parts 8 to 11 may be on top, but an empty -1 would be a
  // gap.
  for (int a = 0; a < 360; a += 5) {
    const double t = a * 3.14159265 / 180.0;
    const int x = int(std::lround(640 + 70 * std::cos(t))), y = int(std::lround(360 + 70 * std::sin(t)));
    onRing.insert(ids[size_t(y) * kWidth + x]);
  }
  EXPECT_TRUE(onRing.count(-11)) << "ring about Z";
  for (int32_t v : onRing) EXPECT_TRUE(v >= -12 && v <= -9) << v;
  for (int32_t ring = -12; ring <= -9; ++ring) EXPECT_GT(count(ids, ring), 50) << ring;
  // Light pixels carry their colour by flags; the overlay holds the resolved gizmo too.
  EXPECT_GT(coveredPixels(), 1000);
  EXPECT_TRUE(renderer->drewLights);
  EXPECT_TRUE(renderer->overlayShows());
}

TEST_F(RasterGizmosRendererTest, ResolveSoftensGizmoEdgesAndKeepsInteriorsAndLightSymbols) {
  addLights({testsupport::symbolLightRecord(0, {200, 0, 0}, 42)});
  renderer->state.currentGizmoTool = 3;
  renderer->state.visible = 1;
  // The two axes stay of unit length and at right angles: 0.64 + 0.36 = 1 and -0.48 + 0.48 = 0.
  renderer->state.axes[0] = {0.8f, 0.6f, 0.0f};  // turned, so the ring edges run at a slant
  renderer->state.axes[1] = {-0.6f, 0.8f, 0.0f};
  CameraParams view = gizmoCamera(500.0f);
  draw(view, true, true);
  int edges = 0, interior = 0, changedInterior = 0, lightPixels = 0;
  for (int y = 1; y < kHeight - 1; ++y) {
    const uint8_t* out = row<uint8_t>(renderer->overlay, y);
    const uint8_t* pre = row<uint8_t>(renderer->preFxaa, y);
    const uint8_t* above = row<uint8_t>(renderer->preFxaa, y - 1);
    const uint8_t* below = row<uint8_t>(renderer->preFxaa, y + 1);
    const int32_t* ids = row<int32_t>(renderer->ids, y);
    for (int x = 1; x < kWidth - 1; ++x) {
      const uint8_t a = out[4 * x + 3];
      edges += a > 0 && a < 255;
      // Offsets are in bytes, four to a pixel: 4x - 1 is the alpha of the left neighbour and 4x +
      // 7 that of the right one. A pixel has to be covered together with its four neighbours to
      // count as interior.
      const bool solid =
          pre[4 * x + 3] && pre[4 * x - 1] && pre[4 * x + 7] && above[4 * x + 3] && below[4 * x + 3];
      if (solid) {
        // A pixel inside one part, away from any edge, stays as drawn.
        bool flat = true;
        for (int c = 0; c < 4; ++c)
          flat = flat && pre[4 * x + c] == pre[4 * x - 4 + c] && pre[4 * x + c] == pre[4 * x + 4 + c] &&
                 pre[4 * x + c] == above[4 * x + c] && pre[4 * x + c] == below[4 * x + c];
        if (flat) {
          ++interior;
          changedInterior += std::memcmp(out + 4 * x, pre + 4 * x, 4) != 0;
        }
      }
      if (ids[x] == 42) {
        ++lightPixels;
        const float* c = kernels::GizmoColors::light;
        // The red byte must match exactly: light symbols keep their plain colour through the
        // resolve, unlike the gizmo's edges.
        EXPECT_EQ(out[4 * x], uint8_t(std::lround(c[0] * 255.0f))) << x << "," << y;
      }
    }
  }
  EXPECT_GT(edges, 100);
  EXPECT_GT(interior, 500);
  EXPECT_EQ(changedInterior, 0);
  EXPECT_GT(lightPixels, 20);
}

TEST_F(RasterGizmosRendererTest, ToolsChooseTheirTables) {
  CameraParams view = gizmoCamera(500.0f);
  renderer->state.visible = 1;
  struct Case {
    int tool;
    int32_t part;  // a part id the tool's table holds, 0 for none
  };
  // Tool 2 has to stand before 5, whose coverage is compared with the one stored for it. The tools
  // with part 0 come after those that draw, so their empty images also show that nothing of the
  // last gizmo stays.
  const Case cases[] = {{2, 1}, {5, 1}, {3, 8}, {4, 13}, {0, 0}, {1, 0}, {6, 0}, {7, 0}};
  int moveCovered = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    renderer->state.currentGizmoTool = c.tool;
    draw(view, false, true);
    const std::vector<int32_t> ids = idImage();
    if (c.part == 0) {
      EXPECT_EQ(coveredPixels(), 0);
      EXPECT_EQ(count(ids, -1), kWidth * kHeight);
      continue;
    }
    EXPECT_GT(count(ids, ~c.part), 100);
    if (c.tool == 2) moveCovered = coveredPixels();
    if (c.tool == 5) EXPECT_EQ(coveredPixels(), moveCovered);  // the pivot tool draws the move gizmo
  }
}

// The camera looks towards lower z from 500, so an origin at 600 has no place on screen, and its
// drag label goes with it. The marker has its own position in front of the camera and is drawn
// even with manipulation off.
TEST_F(RasterGizmosRendererTest, OriginBehindTheCameraDrawsNoGizmoButAMarkerAlone) {
  renderer->state.currentGizmoTool = 2;
  renderer->state.visible = 1;
  renderer->state.position = {0, 0, 600};  // behind the camera at z 500
  renderer->state.partInDrag = 1;
  CameraParams view = gizmoCamera(500.0f);
  draw(view, false, true);
  EXPECT_FALSE(renderer->drewManipulation);
  EXPECT_FALSE(renderer->drewLabel);
  EXPECT_EQ(coveredPixels(), 0);

  renderer->state.markerKind = 1;
  renderer->state.markerPosition = {0, 0, 0};
  draw(view, false, false);
  EXPECT_TRUE(renderer->drewSpecial);
  EXPECT_FALSE(renderer->drewLabel);
  EXPECT_GT(coveredPixels(), 50);  // resolved into the overlay
  const std::vector<int32_t> ids = idImage();
  EXPECT_EQ(count(ids, -1), kWidth * kHeight);  // markers are not picked
}

// The distances differ by a factor of 7.5, which would shrink an arrow of fixed world size as
// much. Equal pixel counts, give or take one, show that its size is set in pixels.
TEST_F(RasterGizmosRendererTest, MoveArrowKeepsItsSizeOnScreen) {
  renderer->state.currentGizmoTool = 2;
  renderer->state.visible = 1;
  int pixels[2];
  const float distances[2] = {400.0f, 3000.0f};
  for (int i = 0; i < 2; ++i) {
    CameraParams view = gizmoCamera(distances[i]);
    draw(view, false, true);
    pixels[i] = count(idImage(), ~1);
  }
  EXPECT_GT(pixels[0], 100);
  EXPECT_NEAR(pixels[0], pixels[1], 1);
}

TEST_F(RasterGizmosRendererTest, OrthographicViewsSizeTheGizmoThroughTheOrthoScale) {
  renderer->state.currentGizmoTool = 3;
  renderer->state.visible = 1;
  CameraParams view = gizmoCamera(500.0f);
  view.flags = 5;
  view.orthoWidth = 1280.0f;  // one world unit per pixel
  // The state carries its own copy of the width, which is kept equal to the view's.
  renderer->state.orthoWidth = view.orthoWidth;
  draw(view, false, true);
  const std::vector<int32_t> ids = idImage();
  // The ring about Z at 70 pixels from the centre (the others are seen edge on).
  EXPECT_EQ(ids[size_t(360 - 49) * kWidth + 640 + 49], -11);
  EXPECT_EQ(ids[size_t(360 + 49) * kWidth + 640 - 49], -11);
}

TEST_F(RasterGizmosRendererTest, RefusedBudgetLogsAndLaterDrawsReturnAtOnce) {
  ASSERT_TRUE(device->defaultMemory.budgetCheck);
  DXGI_QUERY_VIDEO_MEMORY_INFO info;
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
  // Reporting the whole budget as used leaves no room for new buffers, so the resize ends without
  // an overlay and logs an error. The usage goes back to 0 right after, so the refusal holds for
  // the resize alone.
  physical().setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, info.Budget);
  renderer->resize(1920, 1080);
  physical().setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, 0);
  EXPECT_FALSE(renderer->overlay.resource);
  const std::vector<std::string> errors = log->at(kLogError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "ERROR: Failed to allocate raster gizmo buffers\n");
  renderer->state.currentGizmoTool = 2;
  renderer->state.visible = 1;
  CameraParams view = gizmoCamera(500.0f);
  const size_t before = recorded();
  renderer->draw(view, &lights, items, true, true, 1.0f);
  EXPECT_EQ(recorded(), before);
}

// Releasing takes no slots, so the cursor stays at 4. A resize in that state stores 640 x 360 and
// creates nothing, and a draw records nothing. The rebuild then uses the stored size and takes its
// slots from the cursor it is given: from 4, and later from 10.
TEST_F(RasterGizmosRendererTest, ResizeWhileReleasedStoresTheSizeForTheNextRebuild) {
  uint32_t cursor = 4;
  EXPECT_TRUE(renderer->onOutputResourcesChanged(true, &cursor));
  EXPECT_EQ(cursor, 4u);
  EXPECT_FALSE(renderer->overlay.resource);
  EXPECT_FALSE(renderer->ids.resource);
  renderer->resize(640, 360);
  EXPECT_EQ(renderer->width, 640);
  EXPECT_FALSE(renderer->overlay.resource);
  CameraParams view = gizmoCamera(500.0f);
  const size_t before = recorded();
  renderer->draw(view, &lights, items, true, true, 1.0f);
  EXPECT_EQ(recorded(), before);

  EXPECT_TRUE(renderer->onOutputResourcesChanged(false, &cursor));
  EXPECT_EQ(cursor, 7u);
  ASSERT_TRUE(renderer->overlay.resource);
  EXPECT_EQ(renderer->overlay.width, 640);
  EXPECT_EQ(renderer->ids.height, 360);
  EXPECT_EQ(renderer->overlay.viewSlot, 4);
  EXPECT_EQ(renderer->ids.viewSlot, 5);
  // A moved slot base rebuilds at the new base.
  cursor = 10;
  EXPECT_TRUE(renderer->onOutputResourcesChanged(false, &cursor));
  EXPECT_EQ(renderer->overlay.viewSlot, 10);
}

// The state without a drag has to come first, because the request is raised when partInDrag goes
// from 0 to 1. draw serves the request and clears it, so a state sent with partInDrag still 1
// raises none.
TEST_F(RasterGizmosRendererTest, ADragStartPlacesTheLabelAtTheCursorOnce) {
  RasterGizmoState block;
  block.currentGizmoTool = 2;
  block.visible = 1;
  block.lastMouseX = 960.0f;  // viewport pixels of an output twice the render size
  block.lastMouseY = 360.0f;
  block.labelValues.moveValue = {1.0f, 2.0f, 3.0f};
  renderer->setState(block);
  EXPECT_FALSE(renderer->labels.placementRequest);
  block.partInDrag = 1;
  renderer->setState(block);
  EXPECT_TRUE(renderer->labels.placementRequest);
  CameraParams view = gizmoCamera(500.0f);
  renderer->draw(view, &lights, items, false, true, 2.0f);
  run();
  EXPECT_FALSE(renderer->labels.placementRequest);
  // The mouse is in output pixels, so the render size is multiplied by the scale of 2: 1920 / 2560
  // - 1 = -0.25 across and 1 - 720 / 1440 = 0.5 upwards.
  EXPECT_FLOAT_EQ(renderer->labels.dragOffset[0], 2.0f * 960.0f / (1280.0f * 2.0f) - 1.0f);
  EXPECT_FLOAT_EQ(renderer->labels.dragOffset[1], 1.0f - 2.0f * 360.0f / (720.0f * 2.0f));
  EXPECT_EQ(renderer->labels.dragStartValues.moveValue, block.labelValues.moveValue);
  // Later frames of the same drag keep the start values.
  block.labelValues.moveValue = {5.0f, 5.0f, 5.0f};
  renderer->setState(block);
  EXPECT_FALSE(renderer->labels.placementRequest);
  renderer->draw(view, &lights, items, false, true, 2.0f);
  run();
  EXPECT_EQ(renderer->labels.dragStartValues.moveValue, ZUtils::Vector(1.0f, 2.0f, 3.0f));
}

TEST(RasterGizmoColors, PartsPastTheTableAndStatesGetTheirOwnColours) {
  float rgb[3];
  // Part 1 uses entry 0. The second argument, the highlighted part, is 0 here and matches none, so
  // the plain table colour comes back.
  for (int32_t part = 1; part <= 19; ++part) {
    kernels::manipulationPartColor(part, 0, false, 2, 0, 0, true, 0, rgb);
    EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::partColors[part - 1], sizeof rgb), 0) << part;
  }
  // Parts 24 to 29 have a table of their own, indexed from 24. Further down, part 26 answers to
  // handle 3, as 26 - 23 = 3.
  for (int32_t part = 24; part <= 29; ++part) {
    kernels::manipulationPartColor(part, 0, false, 2, 0, 0, true, 0, rgb);
    EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::innerMoveColors[part - 24], sizeof rgb), 0) << part;
  }
  kernels::manipulationPartColor(3, 3, false, 2, 0, 0, true, 0, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::highlighted, sizeof rgb), 0);
  kernels::manipulationPartColor(26, 3, true, 2, 0, 0, true, 0, rgb);  // the inner arrow follows its handle
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::dragged, sizeof rgb), 0);
  // A rotation drag of +1 radian from 0.5: inside the arc by direction, outside dragged.
  kernels::manipulationPartColor(10, 10, true, 3, 0.5f, 1.0f, true, 1.0f, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::arcCounterClockwise, sizeof rgb), 0);
  // -1 radian from 0.5 covers -0.5 to 0.5, so angle 0 is inside; with the direction flag off the
  // same point takes the undirected colour. The last case, at 3.0, is past 1.5, where the +1 arc
  // ends.
  kernels::manipulationPartColor(10, 10, true, 3, 0.5f, -1.0f, true, 0.0f, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::arcClockwise, sizeof rgb), 0);
  kernels::manipulationPartColor(10, 10, true, 3, 0.5f, -1.0f, false, 0.0f, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::arcUndirected, sizeof rgb), 0);
  kernels::manipulationPartColor(10, 10, true, 3, 0.5f, 1.0f, true, 3.0f, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::dragged, sizeof rgb), 0);
  kernels::lightGizmoColor(1, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::light, sizeof rgb), 0);
  // The value 2 wins over 4: with both set the light shows as selected, with 4 but not 2 as
  // forced.
  kernels::lightGizmoColor(1 | 2 | 4, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::lightSelected, sizeof rgb), 0);
  kernels::lightGizmoColor(1 | 4, rgb);
  EXPECT_EQ(std::memcmp(rgb, kernels::GizmoColors::lightForced, sizeof rgb), 0);
}

// --- the font atlas and the text pass ---

std::string atlasPath() { return std::string(SOLVANE_TEST_SOURCE_DIR) + "/res/fontTexture.png"; }

TEST(FontAtlas, IsRgba256AndItsGeneratorReproducesIt) {
  uint32_t w = 0, h = 0;
  testsupport::pillowSize(atlasPath(), w, h);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 256u);
  // The size does not tell the number of channels, and the quads test reads four bytes a texel, so
  // the mode is asked separately. The newline comes from print.
  EXPECT_EQ(testsupport::runTool(
                std::string(testsupport::kPython) +
                " -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode)\" '" +
                atlasPath() + "'"),
            "RGBA\n");
  testsupport::TempFolder folder;
  const std::string made = folder / "atlas.png";
  ASSERT_TRUE(
      testsupport::runOk(std::string(SOLVANE_TEST_SOURCE_DIR) + "/scripts/make-font-atlas '" + made + "'"));
  EXPECT_EQ(testsupport::readBytes(made), testsupport::readBytes(atlasPath()));
}

TEST_F(RasterGizmosRendererTest, LabelQuadsDrawAtlasGlyphsInTheirLineColours) {
  const std::string atlas = testsupport::pillowPixels(atlasPath());
  ASSERT_EQ(atlas.size(), 256u * 256u * 4u);
  renderer->uploadFontTexture(atlas.data(), atlas.size(), 256, 256);
  ASSERT_TRUE(renderer->fontTexture.resource);
  EXPECT_EQ(renderer->fontTexture.state, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);

  // One glyph per line, drawn at 4 x its atlas size (point sampling repeats texels).
  const char32_t chars[4] = {U'X', U'Y', U'Z', U'8'};
  // Steps of 60 pixels leave room for glyphs up to 60 / 4 = 15 texels wide, so neighbours do not
  // overlap.
  const int scale = 4, x0 = 100, y0 = 100;
  // The mesh is filled by hand in place of buildGlyphs, so the pass is tested apart from the text
  // layout.
  RasterMesh& mesh = renderer->labelMesh;
  mesh.vertices.setCount(0);
  mesh.indices.setCount(0);
  struct Placed {
    const Glyph* g;
    int px, py;
  } placed[4];
  for (int line = 0; line < 4; ++line) {
    const Glyph* g = renderer->labels.glyph(chars[line]);
    ASSERT_NE(g, nullptr);
    const int px = x0 + line * 60, py = y0;
    placed[line] = {g, px, py};
    // Pixel x 100 becomes 200 / 1280 - 1 = -0.84375. The y below is turned round, as rows count
    // down and device y goes up.
    const float l = 2.0f * px / kWidth - 1, r = 2.0f * (px + scale * g->width) / kWidth - 1;
    const float t = 1 - 2.0f * py / kHeight, b = 1 - 2.0f * (py + scale * g->height) / kHeight;
    const float u0 = g->x / 256.0f, u1 = (g->x + g->width) / 256.0f, v0 = g->y / 256.0f,
                v1 = (g->y + g->height) / 256.0f;
    const uint32_t base = uint32_t(mesh.vertices.count);
    mesh.vertices.append({{l, t, float(line)}, {u0, v0}});
    mesh.vertices.append({{r, t, float(line)}, {u1, v0}});
    mesh.vertices.append({{l, b, float(line)}, {u0, v1}});
    mesh.vertices.append({{r, b, float(line)}, {u1, v1}});
    for (uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) mesh.indices.append(base + i);  // clockwise on screen
  }
  static constexpr float kZero[4] = {};
  context->clearRenderTarget(renderer->overlay, kZero);
  renderer->drawLabelQuads();
  run();
  for (int line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    const Placed& p = placed[line];
    int matched = 0, inked = 0;
    for (int gy = 0; gy < p.g->height; ++gy)
      for (int gx = 0; gx < p.g->width; ++gx) {
        const uint8_t* texel = reinterpret_cast<const uint8_t*>(atlas.data()) +
                               (size_t(p.g->y + gy) * 256 + size_t(p.g->x + gx)) * 4;
        // The centre of the 4 x 4 block of this texel.
        const uint8_t* px =
            row<uint8_t>(renderer->overlay, p.py + scale * gy + 2) + 4 * (p.px + scale * gx + 2);
        if (texel[3] == 0) {
          EXPECT_EQ(px[3], 0);
          continue;
        }
        ++inked;
        const float* c = kernels::GizmoColors::textColors[line];
        // The alpha comes from the atlas and the colour from the line, not multiplied by that
        // alpha, so a half covered texel still shows the full line colour. One step of rounding is
        // allowed.
        bool same = std::abs(px[3] - texel[3]) <= 1;
        for (int k = 0; k < 3; ++k) same = same && std::abs(px[k] - int(std::lround(c[k] * 255.0f))) <= 1;
        matched += same;
      }
    // Without this check a glyph with no ink would pass, since 0 matches of 0 are also equal.
    EXPECT_GT(inked, 10);
    EXPECT_EQ(matched, inked);
  }
}

}  // namespace
}  // namespace zvdx::testing
