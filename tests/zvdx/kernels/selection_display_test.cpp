// The selection display's texel rule over id images: boxes at depths stand
// for instances, seen through every instance and through the highlighted
// (0x80) ones only, as ray generation 0 traces them.
#include "zvdx/kernels/selection_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/imagefile/image_writers.h"

namespace zvdx::kernels {
namespace {

// Both ends of each range belong to the box, so x0 = 20 with x1 = 40 covers 21 pixels. Depth is
// constant over the box, so which of two overlapping boxes is in front does not change from pixel
// to pixel.
struct SdBox {
  int32_t id;
  int x0, x1, y0, y1;  // inclusive pixels
  float depth;
  bool marked;  // instance mask bit 0x80
};

// Row-major ids with -1 where a ray meets nothing. A pixel with visible = 2 and marked = 1 has the
// marked box 1 covered by box 2, which is how the tests express a hidden part of the selection.
struct SdImage {
  int width, height;
  std::vector<int32_t> visible, marked;
};

// Two nearest depths are tracked separately, so an unmarked box in front never removes a marked
// one from the marked image. The boxes need no sorting; at equal depth the earlier one in the list
// stays, since the comparison is strict.
SdImage sdTrace(int width, int height, const std::vector<SdBox>& boxes) {
  SdImage im{width, height, std::vector<int32_t>(size_t(width * height), -1),
             std::vector<int32_t>(size_t(width * height), -1)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float nearest = 1e30f, nearestMarked = 1e30f;
      for (const SdBox& b : boxes) {
        if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) continue;
        const size_t i = size_t(y * width + x);
        if (b.depth < nearest) nearest = b.depth, im.visible[i] = b.id;
        if (b.marked && b.depth < nearestMarked) nearestMarked = b.depth, im.marked[i] = b.id;
      }
    }
  }
  return im;
}

// Every texel as the ray generation computes it.
std::vector<uint32_t> sdDraw(const GizmoGlobalsRecord& g, const SdImage& im) {
  std::vector<uint32_t> out(im.visible.size());
  // The centre comes first, then left, right, the row above and the row below. Index 0 must stay
  // the pixel itself: the random test below clears marked[0] to say that the pixel sees no
  // highlighted instance.
  const int offsets[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      SelectionNeighbourhood n;
      for (int k = 0; k < 5; ++k) {
        int px = x + offsets[k][0], py = y + offsets[k][1];
        // A neighbour outside the image repeats the centre's ids, so the image border by itself
        // never looks like a change of instance.
        if (px < 0 || py < 0 || px >= im.width || py >= im.height) px = x, py = y;
        n.visible[k] = im.visible[size_t(py * im.width + px)];
        n.marked[k] = im.marked[size_t(py * im.width + px)];
      }
      out[size_t(y * im.width + x)] = selectionDisplayTexel(g, n, x, y);
    }
  }
  return out;
}

// A record with nothing hovered and no pick rectangle, so each test turns on just what it
// examines. Palette row 0 colours the hovered instance, row 1 the selection and row 2 the pick
// rectangle; the fourth number is alpha.
GizmoGlobalsRecord sdRecord(uint32_t mode) {
  GizmoGlobalsRecord g{};
  g.highlightMode = mode;
  g.hoveredID = -1;
  g.selectX0 = g.selectX1 = g.selectY0 = g.selectY1 = -1;
  const float palette[3][4] = {{0, 1, 1, 0.25f}, {1, 0.5f, 0, 0.4f}, {1, 1, 1, 0.5f}};
  std::copy(&palette[0][0], &palette[0][0] + 12, &g.palette[0][0]);
  return g;
}

// Channels scale to 0..255 and round, so green 0.5 becomes 0x80. Lines are expected at alpha 0xFF
// even though the palette row holds 0.4; that alpha shows up in the fills only.
constexpr uint32_t kSdSelectionSolid = 0xFF0080FFu;  // (1, 0.5, 0) opaque, red in the low byte
constexpr uint32_t kSdHoverSolid = 0xFFFFFF00u;      // (0, 1, 1)

// The unmarked box 4 is in the scene to show that being visible is not enough to get an outline.
TEST(SelectionDisplay, OutlineFollowsTheSilhouetteAndNothingElse) {
  const SdImage im = sdTrace(64, 48, {{3, 20, 40, 10, 30, 5.0f, true}, {4, 0, 10, 0, 10, 6.0f, false}});
  const std::vector<uint32_t> out = sdDraw(sdRecord(GizmoGlobalsRecord::kOutlining), im);
  int drawn = 0;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      const bool inside = x >= 20 && x <= 40 && y >= 10 && y <= 30;
      // The outline is the outermost ring of pixels inside the box, one pixel wide, and not the
      // ring around it.
      const bool edge = inside && (x == 20 || x == 40 || y == 10 || y == 30);
      const uint32_t t = out[size_t(y * im.width + x)];
      EXPECT_EQ(t, edge ? kSdSelectionSolid : 0u) << x << "," << y;
      drawn += t != 0;
    }
  }
  // The box is 21 by 21 pixels: two full rows of 21, plus two columns of 19 once the shared
  // corners are left out, 80 in all.
  EXPECT_EQ(drawn, 2 * 21 + 2 * 19);
}

TEST(SelectionDisplay, SwitchesOffOrHiddenDrawNothingForTheSelection) {
  // A marked box half behind an unmarked one, and a hovered third box.
  const SdImage im = sdTrace(
      64, 48,
      {{1, 10, 40, 10, 30, 5.0f, true}, {2, 30, 50, 5, 35, 2.0f, false}, {7, 52, 60, 40, 46, 4.0f, false}});
  struct Case {
    uint32_t mode;
    bool anything;
  };
  const Case cases[] = {
      {0, false},  // hidden during a drag: every bit clear
      {GizmoGlobalsRecord::kHoverOnlyTool, false},
      {GizmoGlobalsRecord::kOutlining, true},
  };
  for (const Case& c : cases) {
    GizmoGlobalsRecord g = sdRecord(c.mode);
    // Box 7 is hovered in each case, so the first two cases also show that a hovered id draws
    // nothing unless the mode bits ask for it.
    g.hoveredID = 7;
    const std::vector<uint32_t> out = sdDraw(g, im);
    const bool any = std::any_of(out.begin(), out.end(), [](uint32_t t) { return t != 0; });
    EXPECT_EQ(any, c.anything) << c.mode;
  }
  // Without outlining the silhouette is not drawn solid.
  const std::vector<uint32_t> fill = sdDraw(sdRecord(GizmoGlobalsRecord::kHighlighting), im);
  EXPECT_EQ(std::count(fill.begin(), fill.end(), kSdSelectionSolid), 0);
}

TEST(SelectionDisplay, ContoursHighlightAndShadowSplitAtTheOccluder) {
  // Box 1 (marked) spans x 10..40; box 2 in front covers x 30..50.
  const SdImage im = sdTrace(64, 48, {{1, 10, 40, 10, 30, 5.0f, true}, {2, 30, 50, 5, 35, 2.0f, false}});
  // Outlining is left out, so a solid pixel here can only come from the contour where the occluder
  // crosses the selection.
  const GizmoGlobalsRecord g = sdRecord(GizmoGlobalsRecord::kInnerContours |
                                        GizmoGlobalsRecord::kHighlighting | GizmoGlobalsRecord::kShadowing);
  const std::vector<uint32_t> out = sdDraw(g, im);
  auto at = [&](int x, int y) { return out[size_t(y * im.width + x)]; };
  // At x = 29 the visible id is 1 and its right neighbour's is 2; at x = 30 it is the other way
  // round. Both pixels have marked id 1, so the contour is two pixels wide, one on each side of
  // the change.
  EXPECT_EQ(at(29, 20), kSdSelectionSolid) << "the visible side of the occluder's edge";
  EXPECT_EQ(at(30, 20), kSdSelectionSolid) << "the hidden side";
  EXPECT_EQ(at(20, 20), 0x660080FFu) << "visible part: selection colour at its alpha 0.4";
  // Here visible is 2 and marked is 1. Alpha 0.4 / 2 = 0.2 gives 51, or 0x33, against 102, or
  // 0x66, on the visible part.
  EXPECT_EQ(at(35, 20), 0x330080FFu) << "hidden part: half that alpha";
  EXPECT_EQ(at(45, 20), 0u) << "the occluder beyond the selection";
  EXPECT_EQ(at(5, 5), 0u);
}

TEST(SelectionDisplay, HoveredInstanceIsOutlinedInTheHoverColour) {
  const SdImage im = sdTrace(32, 32, {{9, 8, 20, 8, 20, 3.0f, false}});
  GizmoGlobalsRecord g = sdRecord(GizmoGlobalsRecord::kOutlining | GizmoGlobalsRecord::kHighlighting);
  g.hoveredID = 9;
  const std::vector<uint32_t> out = sdDraw(g, im);
  // Row 8 is the box's top row, so this pixel is on the outline, while (14, 14) below is well
  // inside and gets the fill.
  EXPECT_EQ(out[size_t(8 * 32 + 14)], kSdHoverSolid);
  EXPECT_EQ(out[size_t(14 * 32 + 14)], 0x40FFFF00u);  // fill at alpha 0.25
  EXPECT_EQ(out[size_t(2 * 32 + 2)], 0u);
  // The box carries no mark, so without the hover the same scene must come out empty.
  g.hoveredID = -1;
  const std::vector<uint32_t> none = sdDraw(g, im);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint32_t t) { return t == 0; }));
}

// The ray generation traces a pixel's neighbours and what it sees of all
// instances only where this rule can use them: where the pixel sees a
// highlighted instance or one is hovered.
TEST(SelectionDisplay, APixelSeeingNoHighlightedInstanceWithNoneHoveredIsClearWhateverSurroundsIt) {
  // The fixed seed repeats the same neighbourhoods on each run, and the narrow id range of -1 to 3
  // makes equal and differing neighbours both frequent.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> id(-1, 3);
  for (uint32_t mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE(mode);
    const GizmoGlobalsRecord g = sdRecord(mode);
    for (int n = 0; n < 200; ++n) {
      SelectionNeighbourhood ids;
      for (int k = 0; k < 5; ++k) ids.visible[k] = id(random), ids.marked[k] = id(random);
      // Set after the random fill, which also writes index 0. The other four marked ids stay
      // random, so a highlighted neighbour alone must not colour the pixel.
      ids.marked[0] = -1;
      ASSERT_EQ(selectionDisplayTexel(g, ids, 7, 9), 0u);
    }
  }
}

TEST(SelectionDisplay, PickRectangleBorderLiesAtItsFourFields) {
  // Mode 0 draws nothing for instances, yet the rectangle is still expected: it depends on its
  // four fields and not on the mode bits.
  GizmoGlobalsRecord g = sdRecord(0);
  g.selectX0 = 5;
  g.selectX1 = 50;
  g.selectY0 = 4;
  g.selectY1 = 40;
  const SdImage im = sdTrace(64, 48, {});
  const std::vector<uint32_t> out = sdDraw(g, im);
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      // Each side is limited to the span of the other two, corners included, so the lines do not
      // run on across the image.
      const bool border =
          ((x == 5 || x == 50) && y >= 4 && y <= 40) || ((y == 4 || y == 40) && x >= 5 && x <= 50);
      EXPECT_EQ(out[size_t(y * im.width + x)], border ? 0x80FFFFFFu : 0u) << x << "," << y;
    }
  }
}

// Writes the 1280 x 720 display of two selected objects, a hovered one, an
// occluder and a pick rectangle over shaded boxes when
// SELECTION_DISPLAY_PNG names a file.
TEST(SelectionDisplay, FullFrameImage) {
  const int w = 1280, h = 720;
  const std::vector<SdBox> boxes = {{1, 150, 450, 200, 520, 5.0f, true},
                                    {2, 700, 950, 150, 400, 6.0f, true},
                                    {3, 380, 620, 380, 620, 2.0f, false},
                                    {4, 1000, 1200, 450, 650, 4.0f, false}};
  const SdImage im = sdTrace(w, h, boxes);
  GizmoGlobalsRecord g = sdRecord(GizmoGlobalsRecord::kOutlining | GizmoGlobalsRecord::kInnerContours |
                                  GizmoGlobalsRecord::kHighlighting | GizmoGlobalsRecord::kShadowing);
  g.hoveredID = 4;
  g.selectX0 = 640;
  g.selectX1 = 1230;
  g.selectY0 = 100;
  g.selectY1 = 690;
  const std::vector<uint32_t> overlay = sdDraw(g, im);
  // Points are picked where a single feature applies: at x = 300 object 1 is clear of the
  // occluder, which starts at 380, and at (900, 100) the rectangle passes above object 2, whose
  // top is at 150.
  EXPECT_EQ(overlay[size_t(200 * w + 300)], kSdSelectionSolid);  // top edge of object 1
  EXPECT_EQ(overlay[size_t(450 * w + 1100)], kSdHoverSolid);     // top edge of the hovered object
  EXPECT_EQ(overlay[size_t(100 * w + 900)], 0x80FFFFFFu);        // the rectangle's top
  const char* file = std::getenv("SELECTION_DISPLAY_PNG");
  // Without the variable the test ends here, after its three checks, and writes no file.
  if (!file) return;
  std::vector<uint8_t> rgba(size_t(w * h) * 4);
  for (size_t i = 0; i < overlay.size(); ++i) {
    const int32_t id = im.visible[i];
    float base[3] = {0.18f, 0.2f, 0.22f};
    // Each id gets its own grey, from 0.47 for id 1 to 0.83 for id 4, so the boxes can be told
    // apart under the overlay.
    if (id >= 0) base[0] = base[1] = base[2] = 0.35f + 0.12f * float(id);
    const uint32_t t = overlay[i];
    const float a = float(t >> 24) / 255.0f;
    for (int k = 0; k < 3; ++k) {
      const float c = float((t >> (8 * k)) & 0xFF) / 255.0f;
      // Ordinary blending with a colour not premultiplied by alpha. Red inside hovered box 4: base
      // 0.83, overlay 0 at alpha 64/255, so 0.83 x 191 = 158.5, stored as 159. The clamp keeps the
      // conversion to a byte in range.
      rgba[4 * i + size_t(k)] = uint8_t(std::clamp(base[k] * (1 - a) + c * a, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    rgba[4 * i + 3] = 255;
  }
  ImageDescription d;
  d.width = w;
  d.height = h;
  EXPECT_FALSE(SavePNGFile(file, d, rgba.data()));
}

}  // namespace
}  // namespace zvdx::kernels
