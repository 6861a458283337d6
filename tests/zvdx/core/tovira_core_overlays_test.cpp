#include "zvdx/core/tovira_core_overlays.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "zvdx/device/raster_fixture.h"
#include "zvdx/overlay/grid_overlay.h"

namespace zvdx::testing {
namespace {

class FrameGuidesTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    if (HasFatalFailure()) return;
    grid = std::make_unique<GridOverlay>();
    grid->context = context.get();
    grid->resize(96, 54);
    grid->init();
    for (int c = 0; c < 3; ++c) grid->colour[c] = colour[c];  // as the grid controls set both
    overlay = renderTarget(96, 54, 4, 1, 1, 3);
  }
  void released() override {
    overlay = Texture();
    grid.reset();
    RasterTest::released();
  }
  void fill(std::array<uint8_t, 4> c) {
    for (int y = 0; y < overlay.height; ++y)
      for (int x = 0; x < overlay.width; ++x)
        std::memcpy(const_cast<uint8_t*>(row<uint8_t>(overlay, y)) + 4 * x, c.data(), 4);
  }
  std::array<uint8_t, 4> at(int x, int y) {
    std::array<uint8_t, 4> c;
    std::memcpy(c.data(), row<uint8_t>(overlay, y) + 4 * x, 4);
    return c;
  }
  std::unique_ptr<GridOverlay> grid;
  Texture overlay;
  PostProcessDisplayOptions options;
  const float colour[3] = {0.0f, 1.0f, 0.0f};
};

TEST_F(FrameGuidesTest, TheOverlayIsClearedOnlyWhenNoGizmoWasDrawn) {
  struct Case {
    bool enabled, gizmosDrawn;
    int type;
    bool shown;                      // the overlay goes to the output pass
    std::array<uint8_t, 4> corner;   // a pixel away from every guide
    bool guide;                      // the thirds' left column (32 of 96) holds the guide
  };
  const std::array<uint8_t, 4> stale{9, 9, 9, 255}, empty{0, 0, 0, 0}, green{0, 255, 0, 255};
  const Case cases[] = {
      {true, false, 0, true, empty, true},     // no gizmos: cleared, then the guide
      {true, true, 0, true, stale, true},      // gizmos: drawn over them
      {true, false, 5, true, empty, false},    // a type outside 0 to 4 draws nothing
      {false, true, 0, true, stale, false},    // grid off: the gizmos alone
      {false, false, 0, false, stale, false},  // nothing drawn: no overlay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.gizmosDrawn << c.type);
    fill(stale);
    grid->enabled = c.enabled ? 1 : 0;
    grid->type = c.type;
    options = PostProcessDisplayOptions{};
    Texture* shown = drawFrameGuides(*grid, options, 3, colour, &overlay, c.gizmosDrawn);
    run();
    EXPECT_EQ(shown != nullptr, c.shown);
    EXPECT_EQ(at(5, 5), c.corner);
    bool guide = false;
    for (int x = 30; x <= 34; ++x) guide = guide || at(x, 5) == green;
    EXPECT_EQ(guide, c.guide);
    EXPECT_EQ(options.gridLineWidth, c.enabled ? 3u : 1u);
    EXPECT_EQ(options.gridColor[1], c.enabled ? 1.0f : 0.0f);
  }
  // No overlay target: nothing is drawn or shown.
  EXPECT_EQ(drawFrameGuides(*grid, options, 3, colour, nullptr, false), nullptr);
}

}  // namespace
}  // namespace zvdx::testing
