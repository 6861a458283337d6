// One frame of the default scene with the viewport overlays: the traced
// image, two light symbols, the move gizmo and the rule-of-thirds guide,
// shown by the output pass. The frame is written as a PNG when
// SOLVANE_OVERLAY_FRAME names a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "support/symbol_light_record.h"
#include "utils/imagefile/image_writers.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/post/post_process_display_options.h"
#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx::testing {
namespace {

class OverlayFrame : public PipelineSlotCoreTest {
 protected:
  // Only the picture's case reads the frame's pixels; the others check what
  // a frame decided to draw, which a small output shows as well.
  static bool readsPixels() {
    return std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
        .starts_with("DefaultSceneShows");
  }
  int coreWidth() override { return readsPixels() ? 1280 : 320; }
  int coreHeight() override { return readsPixels() ? 720 : 180; }

  // The default scene, with its sun, on the device.
  void loadDefaultScene() {
    ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
    Scene::LoadParams params;
    params.addDefaultSun = true;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(nullptr, -1, params, result));
  }
  // The RGBA8 rows of a texture as the device holds them.
  static std::vector<uint8_t> texels(const Texture& t) {
    const d3d12::Resource* r = d3d12::Resource::from(t.resource.get());
    const d3d12::SubresourceLayout& s = r->layout().subresources[0];
    std::vector<uint8_t> out(size_t(t.width) * t.height * 4);
    for (int y = 0; y < t.height; ++y)
      std::memcpy(&out[size_t(y) * t.width * 4], r->host() + s.offset + uint64_t(s.rowPitch) * uint64_t(y),
                  size_t(t.width) * 4);
    return out;
  }
};

TEST_F(OverlayFrame, DefaultSceneShowsLightSymbolsTheMoveGizmoAndTheThirds) {
  ASSERT_NO_FATAL_FAILURE(loadDefaultScene());
  CameraParams& camera = *core->scene->currentCameraParams();
  camera.transform.offset = {-380.0f, -520.0f, 300.0f};
  camera.lookAt({0.0f, 0.0f, 140.0f});
  camera.changed = 1;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << i;
  const int W = core->outputWidth, H = core->outputHeight;
  ASSERT_EQ(W, 1280);
  std::vector<uint8_t> image(size_t(W) * H * 4);
  core->copyBeauty(image.data(), false, false, false);

  RasterGizmosRenderer& gizmos = *core->gizmoRenderer;
  ASSERT_EQ(gizmos.width, W);
  ASSERT_TRUE(gizmos.overlay.resource);
  Device& main = *core->device(0);
  const HLSLLightData records[2] = {testsupport::symbolLightRecord(0, {-250.0f, 120.0f, 200.0f}, 7),
                                    testsupport::symbolLightRecord(1, {220.0f, -120.0f, 230.0f}, 8)};
  GpuBuffer lights;
  main.createBufferWithData(lights, records, 2, 208, "bufRasterGizmoLights", "");
  RasterDrawList items;
  for (const HLSLLightData& r : records) {
    const LightGizmoRange& range = gizmos.lightRanges.at(int32_t(r.typeAndFlags));
    RasterDrawItem item;
    item.indexCount = uint32_t(range.vertexCount);
    item.firstIndex = uint32_t(range.firstVertex);
    item.tag = 1;
    item.reserved = uint32_t(r.uid);
    items.append(item);
  }
  RasterGizmoState state;
  state.currentGizmoTool = 2;
  state.visible = 1;
  state.position = {0.0f, 0.0f, 120.0f};
  state.idOfHighlightedPart = 3;
  gizmos.setState(state);
  gizmos.draw(camera, &lights, items, true, true, 1.0f);
  ASSERT_TRUE(gizmos.drewManipulation);
  GridOverlay& grid = *core->gridOverlay;
  grid.type = 0;
  grid.colour[0] = grid.colour[1] = grid.colour[2] = 0.35f;
  grid.draw(gizmos.overlay, false);
  main.directWrapper->waitForFenceValue(main.directWrapper->execute());

  // The frame as the output pass shows it in a viewport of the output size.
  Texture shown = core->rasterContext->createTexture2D(W, H, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                                       D3D12_RESOURCE_STATE_COMMON, "viewport");
  ASSERT_TRUE(shown.resource);
  const PostProcessDisplayOptions options;
  core->postProcess->composeOutput(&options, &gizmos.overlay, &shown, nullptr);
  main.directWrapper->waitForFenceValue(main.directWrapper->execute());
  std::vector<uint8_t> frame = texels(shown);

  // It is the overlay over the render with straight alpha.
  const std::vector<uint8_t> overlay = texels(gizmos.overlay);
  int covered = 0, wrong = 0;
  for (size_t p = 0; p < size_t(W) * H; ++p) {
    const float a = overlay[4 * p + 3] / 255.0f;
    covered += a > 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float blended = overlay[4 * p + c] * a + image[4 * p + c] * (1.0f - a);
      if (std::abs(float(frame[4 * p + c]) - blended) > 1.0f && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << int(frame[4 * p + c]) << ", blend " << blended;
    }
    frame[4 * p + 3] = 255;
  }
  EXPECT_EQ(wrong, 0);
  if (const char* path = std::getenv("SOLVANE_OVERLAY_FRAME")) {
    ImageDescription d;
    d.width = uint32_t(W);
    d.height = uint32_t(H);
    EXPECT_TRUE(SavePNGFile(path, d, frame.data()).isEmpty());
  }

  // Each light symbol in place: overlay drawn around its projected pixel.
  for (const HLSLLightData& r : records) {
    float x, y;
    bool inside;
    ASSERT_TRUE(projectPerspective(camera, {r.pos[0], r.pos[1], r.pos[2]}, x, y, inside));
    ASSERT_TRUE(inside);
    int near = 0;
    for (int dy = -20; dy <= 20; ++dy)
      for (int dx = -20; dx <= 20; ++dx)
        near += overlay[4 * (size_t(int(y) + dy) * W + size_t(int(x) + dx)) + 3] > 0;
    EXPECT_GT(near, 20) << r.uid;
  }
  // The thirds: full columns at W / 3 and 2 W / 3 (in guide colour over the render).
  for (int column : {W / 3, 2 * W / 3}) {
    int drawn = 0;
    for (int y = 0; y < H; ++y)
      for (int dx = -1; dx <= 1; ++dx) drawn += overlay[4 * (size_t(y) * W + size_t(column + dx)) + 3] > 0;
    EXPECT_GT(drawn, H * 9 / 10) << column;
  }
  EXPECT_GT(covered, 5000);
}

TEST_F(OverlayFrame, FrameStepDrawsTheGizmosWhenARedrawIsAskedAndNotOtherwise) {
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  ASSERT_TRUE(core->gizmoViewSettings);
  RasterGizmosRenderer& gizmos = *core->gizmoRenderer;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  // Tool 0 and no redraw asked: the renderer is left alone.
  gizmos.state.currentGizmoTool = -5;
  core->overlayRedrawForced = 0;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(gizmos.state.currentGizmoTool, -5);

  core->gizmoViewSettings->currentTool = 1;
  core->overlayRedrawForced = 1;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(gizmos.state.currentGizmoTool, 1);
  EXPECT_FALSE(gizmos.drewManipulation);  // tool 1 shows no manipulation gizmo
  EXPECT_EQ(core->overlayRedrawForced, 0);
}

TEST_F(OverlayFrame, TheLightGizmoSwitchDecidesWhetherTheFrameDrawsLightSymbols) {
  ASSERT_NO_FATAL_FAILURE(loadDefaultScene());
  ASSERT_TRUE(core->gizmoViewSettings);
  core->gizmoViewSettings->currentTool = 2;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ASSERT_GT(core->scene->rasterGizmos->gizmoInstances.count, 0) << "the scene has a light";
  EXPECT_TRUE(core->lightGizmos) << "on from the start";
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    core->lightGizmos = on;
    core->overlayRedrawForced = 1;
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    EXPECT_EQ(core->gizmoRenderer->drewLights, on);
  }
}

TEST_F(OverlayFrame, TheSceneGizmosDisplayBlockIsWhatTheFrameDraws) {
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  ASSERT_TRUE(core->gizmoViewSettings);
  SceneGizmos& scene = *core->scene->gizmos;
  RasterGizmosRenderer& renderer = *core->gizmoRenderer;
  core->gizmoViewSettings->currentTool = 5;
  core->gizmoViewSettings->useLocalSpace = 1;  // the gizmo takes the object's frame
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ASSERT_EQ(scene.tool, 5);
  // A turned object selected in front of the camera, a handle hovered, label values.
  const CameraParams& camera = *core->scene->currentCameraParams();
  const ZUtils::Vector at = camera.position() + camera.viewDirection() * 200.0f;
  ZUtils::Transform placed;
  placed.m = ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  placed.offset = at;
  const MovableUID id = core->scene->objects.addObject(placed, {}, ZUtils::CharString("placed"), ZUtils::CharString("test"), kInvalidMovableUID, false, -1, 1);
  core->scene->selection.add(id);
  core->scene->objects.selection.add(id);
  scene.updateFromSelection();
  ASSERT_EQ(scene.display.visible, 1);
  scene.hoveredHandle = 2;
  scene.clockDirection = false;
  scene.display.labelValues.moveValue = {1.5f, 2.5f, 3.5f};
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);

  const RasterGizmoState& drawn = renderer.state;
  EXPECT_EQ(drawn.currentGizmoTool, 5);
  EXPECT_EQ(drawn.idOfHighlightedPart, 2);
  EXPECT_EQ(drawn.rotationColorByClockDirection, 0);
  EXPECT_EQ(drawn.position, scene.position);
  EXPECT_NEAR((drawn.position - at).length(), 0.0f, 1e-3f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn.axes[i], scene.axes[i]) << i;
  EXPECT_NEAR(drawn.axes[0].y, 1.0f, 1e-6f);  // the object's turned frame
  EXPECT_EQ(drawn.labelValues.moveValue, ZUtils::Vector(1.5f, 2.5f, 3.5f));
  EXPECT_EQ(renderer.labels.state.labelValues.moveValue, drawn.labelValues.moveValue);
  EXPECT_EQ(drawn.markerKind, 0);
  EXPECT_EQ(drawn.visible, 1);
  EXPECT_TRUE(renderer.drewManipulation);  // tool 5 draws the move gizmo where the scene put it
}

}  // namespace
}  // namespace zvdx::testing
