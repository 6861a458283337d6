// The selection display of ray generation 0 through the scene on the software
// device: the "Gizmo Globals" record the gizmos write, instances traced with
// and without the highlight mask, and "Overlay" read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/imagefile/image_writers.h"
#include "zvdx/core/gizmo_scene_fixture.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene_device_buffers.h"

namespace zvdx::testing {
namespace {

// Checks the overlay texels that ray generation 0 writes against masks worked out on the CPU. A
// test builds a scene, places the camera, sets the four display switches and then calls
// drawOverlay, which uploads the gizmo record, dispatches on device 0 and copies the texture back.
// instanceIds traces the same pixel grid, so the expected outline comes from the ids and not from
// a stored picture. The camera and the gizmo settings must be in place before drawOverlay, since
// it uploads them. The derived fixture only enlarges the grid, for a frame that is saved as a
// picture.
class GizmoDisplay : public GizmoSceneTest {
 protected:
  int coreWidth() override { return 96; }
  int coreHeight() override { return 64; }

  // Writes the record, runs ray generation 0 and reads "Overlay" back (one
  // RGBA8 texel per pick-grid pixel, red in the low byte).
  std::vector<uint32_t> drawOverlay() {
    // The record goes first and the queue is drained before the dispatch, so the rays read this
    // call's settings. The second wait below does the same for the readback, which needs the
    // finished texture.
    gizmos->updateGpuData();
    direct[0]->execute();
    direct[0]->waitForIdle();
    scene->overlayUpdate = true;
    scene->uploadPerFrameData(0.0f, true);
    RayDispatchParams params;
    params.width = core->outputWidth;
    params.height = core->outputHeight;
    params.devices.append(0);
    scene->dispatchRays(params, kRayGenOverlayUpdate, false);
    direct[0]->waitForIdle();
    ID3D12Resource* overlay =
        scene->deviceData[0].buffers.frameOutputs[scene->frameSlot][kOutputOverlay].get();
    EXPECT_TRUE(overlay);
    std::vector<uint32_t> out;
    // An empty result fails the callers' size checks; the all_of checks would hold on it, but the
    // expectation above has already failed the test by then.
    if (!overlay) return out;
    uint32_t pitch = 0;
    const std::vector<float> raw =
        readTextureFloats(overlay, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, &pitch);
    const int w = core->outputWidth, h = core->outputHeight;
    out.resize(size_t(w * h));
    // The floats are only carriers for the 32-bit texels, so the bits are copied, not converted.
    // The pitch counts floats and may exceed w; copying row by row drops that padding.
    for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y * w)], &raw[size_t(y) * pitch], size_t(w) * 4);
    return out;
  }
  // Instance ids of every pick-grid pixel, as the probes trace them.
  std::vector<int32_t> instanceIds() {
    ZUtils::Table<Scene::PickHit, 100> hits;
    // The bounds are inclusive, hence the - 1. The hits are used in row order, so pixel (x, y) is
    // entry y * w + x.
    EXPECT_TRUE(scene->traceScreenRect(hits, 0, core->outputWidth - 1, 0, core->outputHeight - 1, 1));
    std::vector<int32_t> ids;
    for (const Scene::PickHit& h : hits) ids.push_back(h.instanceId);
    return ids;
  }
  void display(bool outline, bool contours, bool highlight, bool shadow) {
    gizmos->settings.selectionOutlining = outline;
    gizmos->settings.selectionInnerContours = contours;
    gizmos->settings.selectionHighlighting = highlight;
    gizmos->settings.selectionShadowing = shadow;
  }
  uint32_t solid(const float c[4]) {
    // Adding 0.5 rounds to nearest: 0.5 gives 128 and 1.0 gives 255. The colour {1, 0.5, 0} thus
    // packs to 0xFF0080FF; its fourth component is ignored and alpha is full.
    auto byte = [](float v) { return uint32_t(v * 255.0f + 0.5f); };
    return byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | 0xFF000000u;
  }

  TracedMesh cube = tracedCube();
};

TEST_F(GizmoDisplay, OutlineOfTheHighlightedInstanceFollowsItsSilhouetteOnly) {
  auto at = [](float x) { return ZUtils::Transform(ZUtils::Matrix(), ZUtils::Vector(x, 0, 0)); };
  ASSERT_NO_FATAL_FAILURE(build({{&cube, at(-1.6f), true, 0, true}, {&cube, at(1.6f)}}));
  placeCamera({0, 0, 7});
  display(true, false, false, false);
  const std::vector<uint32_t> overlay = drawOverlay();
  const std::vector<int32_t> ids = instanceIds();
  const int w = core->outputWidth, h = core->outputHeight;
  ASSERT_EQ(overlay.size(), size_t(w * h));
  const uint32_t outline = solid(gizmos->settings.selectionColor);
  int edges = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int32_t id = ids[size_t(y * w + x)];
      bool edge = false;
      // Only the four direct neighbours count, and those off the grid are skipped, so a silhouette
      // cut by the grid's border gets no line there.
      const int n[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& q : n)
        if (q[0] >= 0 && q[1] >= 0 && q[0] < w && q[1] < h && ids[size_t(q[1] * w + q[0])] != 0) edge = true;
      // The line lies on the instance's own pixels. Background next to it, and all of instance 1,
      // must stay 0.
      edge = edge && id == 0;
      edges += edge;
      EXPECT_EQ(overlay[size_t(y * w + x)], edge ? outline : 0u) << x << "," << y;
    }
  }
  // Guards the loop above, which would also pass on an empty overlay if instance 0 were out of
  // view.
  EXPECT_GT(edges, 40);

  // Switched off, or hidden while a drag runs: nothing.
  display(false, false, false, false);
  std::vector<uint32_t> off = drawOverlay();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](uint32_t t) { return t == 0; }));
  // All four switches are on here, so the empty overlay can come only from hideSelection.
  display(true, true, true, true);
  gizmos->hideSelection = true;
  off = drawOverlay();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](uint32_t t) { return t == 0; }));
}

TEST_F(GizmoDisplay, PickRectangleBorderLiesAtItsFourFields) {
  ASSERT_NO_FATAL_FAILURE(build({{&cube, ZUtils::Transform()}}));
  placeCamera({0, 0, 7});
  display(false, false, false, false);
  gizmos->pickRect = PixelRect{core->outputWidth, core->outputHeight};
  // The arguments are both columns, then both rows: x 10 to 70, y 5 to 40.
  gizmos->pickRect.set(10, 70, 5, 40);
  const std::vector<uint32_t> overlay = drawOverlay();
  EXPECT_EQ(gizmos->globals.selectX0, 10);
  EXPECT_EQ(gizmos->globals.selectY1, 40);
  const int w = core->outputWidth;
  for (int y = 0; y < core->outputHeight; ++y) {
    for (int x = 0; x < w; ++x) {
      // Both ends belong to the border, so it covers 61 columns by 36 rows, one pixel thick.
      const bool border =
          ((x == 10 || x == 70) && y >= 5 && y <= 40) || ((y == 5 || y == 40) && x >= 10 && x <= 70);
      EXPECT_EQ(overlay[size_t(y * w + x)], border ? 0x80FFFFFFu : 0u) << x << "," << y;
    }
  }
}

// A 1280 x 720 frame of two selected cubes, one half behind an unselected
// box, a hovered cube and a pick rectangle, over a plain shading of the
// visible instances; written when SELECTION_DISPLAY_FRAME_PNG names a file.
class GizmoDisplayFrame : public GizmoDisplay {
 protected:
  int coreWidth() override { return 1280; }
  int coreHeight() override { return 720; }
};

TEST_F(GizmoDisplayFrame, SavesTheTracedFrame) {
  const char* file = std::getenv("SELECTION_DISPLAY_FRAME_PNG");
  // The skip leaves the test before anything is built or traced.
  if (!file) GTEST_SKIP() << "SELECTION_DISPLAY_FRAME_PNG names no file";
  auto at = [](float x, float y, float z, float s) {
    return ZUtils::Transform(ZUtils::Matrix({s, 0, 0}, {0, s, 0}, {0, 0, s}), ZUtils::Vector(x, y, z));
  };
  ASSERT_NO_FATAL_FAILURE(build({{&cube, at(-4.0f, 0.5f, 0, 1.4f), true, 0, true},
                                 {&cube, at(1.5f, 1.5f, -1, 1.2f), true, 0, true},
                                 {&cube, at(-1.8f, -1.2f, 2.5f, 1.0f)},
                                 {&cube, at(4.5f, -1.5f, 0, 1.0f)}}));
  placeCamera({0, 0, 12});
  display(true, true, true, true);
  // Instance ids follow the order of the build list, so 3 is the last cube, at x = 4.5.
  gizmos->hoveredInstanceOverride = 3;
  gizmos->pickRect = PixelRect{1280, 720};
  gizmos->pickRect.set(700, 1220, 120, 660);
  const std::vector<uint32_t> overlay = drawOverlay();
  const std::vector<int32_t> ids = instanceIds();
  ASSERT_EQ(overlay.size(), ids.size());
  std::vector<uint8_t> rgba(overlay.size() * 4);
  for (size_t i = 0; i < overlay.size(); ++i) {
    // Background is 0.2 grey and instances 0 to 3 run from 0.4 to 0.7, so neighbouring cubes stay
    // distinguishable.
    const float base = ids[i] < 0 ? 0.2f : 0.4f + 0.1f * float(ids[i]);
    const uint32_t t = overlay[i];
    const float a = float(t >> 24) / 255.0f;
    for (int k = 0; k < 3; ++k) {
      const float c = float((t >> (8 * k)) & 0xFF) / 255.0f;
      // Plain alpha blending of the overlay over the grey. White at alpha 128 over 0.4 gives 0.4 *
      // 0.498 + 0.502 = 0.701, stored as 179.
      rgba[4 * i + size_t(k)] = uint8_t((base * (1.0f - a) + c * a) * 255.0f + 0.5f);
    }
    rgba[4 * i + 3] = 255;
  }
  ImageDescription d;
  d.width = 1280;
  d.height = 720;
  EXPECT_FALSE(SavePNGFile(file, d, rgba.data()));
}

}  // namespace
}  // namespace zvdx::testing
