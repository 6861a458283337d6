/*
 * Checks what the gizmo labels say and where they stand, without a device. The text tests run a
 * whole drag through LabelsDrag, which fixes the start values before the current ones replace
 * them, and compare the text buildText makes. buildText has to come before buildBackground and
 * buildGlyphs, which take their quads from its result. The tests of visible lines, field width and
 * anchor start no drag and set the state or pass values directly.
 */
#include "zvdx/overlay/gizmo_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx::testing {
namespace {

// The rows start at y 0, 11, 22 and 34: digits, capitals, small letters, punctuation. A glyph
// starts where the one before it ends, so 'B' is at x 7 behind the 7 wide 'A', and '7' at 7 * 6 =
// 42.
TEST(GizmoLabelsGlyphs, TableFollowsTheAtlasRows) {
  GizmoLabels labels;
  labels.initGlyphTable();
  struct Row {
    char32_t c;
    int x, y, width, height, yOffset;
  };
  const Row rows[] = {
      {U'0', 0, 0, 6, 10, 0},   {U'7', 42, 0, 6, 10, 0},   {U'A', 0, 11, 7, 10, 0},  {U'B', 7, 11, 6, 10, 0},
      {U'Q', 102, 11, 8, 12, 2}, {U'a', 0, 22, 6, 11, 0},   {U'g', 33, 22, 6, 13, 2}, {U'-', 0, 34, 6, 11, 0},
      {U',', 8, 34, 3, 13, 2},  {U'\u00B0', 19, 34, 5, 11, 0}, {U'$', 0, 34, 0, 10, -1}, {U'\n', 0, 0, 0, 10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(uint32_t(r.c));
    const Glyph* g = labels.glyph(r.c);
    ASSERT_NE(g, nullptr);
    if (r.c == U'$') {  // the marker: width 1 - 1, at the end of the punctuation row
      EXPECT_EQ(g->y, 34);
      EXPECT_EQ(g->height, 10);
      continue;
    }
    EXPECT_EQ(g->x, r.x);
    EXPECT_EQ(g->y, r.y);
    EXPECT_EQ(g->width, r.width);
    EXPECT_EQ(g->height, r.height);
    EXPECT_EQ(g->yOffset, r.yOffset);
  }
  EXPECT_EQ(labels.glyph(U'#'), nullptr);
  // Every glyph lies left of the frame cells, and glyphs of a row do not overlap.
  std::map<int, int> rowEnd;
  // The characters must stand in atlas order within a row, because rowEnd keeps the right end of
  // the last glyph seen at each y, starting from the 0 that operator[] gives a missing key. The
  // newline is left out: it sits at (0, 0) and would fail after the digits.
  for (char32_t c : std::u32string(U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.,:'\"\u00B0()<>[]{};+=*/\\ $")) {
    const Glyph* g = labels.glyph(c);
    ASSERT_NE(g, nullptr) << uint32_t(c);
    EXPECT_LE(g->x + g->width, GizmoLabels::kFrameCellsX) << uint32_t(c);
    EXPECT_GE(g->x, rowEnd[g->y]) << uint32_t(c);
    rowEnd[g->y] = g->x + g->width;
    EXPECT_LE(g->y + g->height, GizmoLabels::kAtlasSize);
  }
  // The 23 are the punctuation above with the space and the marker; the last 1 is the newline.
  EXPECT_EQ(labels.glyphs.size(), 10u + 26 + 26 + 23 + 1);
}


// Labels set up for a drag of `handle` with tool `tool`, the start values
// taken from `start`, then the block's values replaced by `now`.
struct LabelsDrag {
  GizmoLabels labels;
  // The order makes the drag: a state with no drag, then the same state with partInDrag set while
  // the block still holds `start`. If `now` went in earlier, the start values would be lost and
  // the differences would come out as zero.
  LabelsDrag(int tool, int handle, const GizmoLabelValues& start, const GizmoLabelValues& now) {
    labels.initGlyphTable();
    RasterGizmoState s;
    s.currentGizmoTool = tool;
    s.idOfHighlightedPart = handle;
    s.lastMouseX = 640.0f;  // the view centre, where the anchor (0, 0) lies
    s.lastMouseY = 360.0f;
    s.labelValues = start;
    labels.setState(s);
    s.partInDrag = 1;
    labels.setState(s);
    labels.buildText({0.0f, 0.0f});
    s.labelValues = now;
    labels.setState(s);
  }
  std::string text() {
    labels.buildText({0.0f, 0.0f});
    std::string out;
    for (char32_t c : labels.text) out += c == U'\u00B0' ? std::string("deg") : std::string(1, char(c));
    return out;
  }
};

// -30 wraps to 360 - 30 = 330. -0.004 has to print as zero, neither as 360.00 nor with a minus
// sign. The angle is in radians: 0.5 * 180 / pi = 28.65. The numbers are padded to the six
// characters of 330.00.
TEST(GizmoLabelsText, RotationWrapsNegativeAnglesAndSmallNegativesPrintAsZero) {
  GizmoLabelValues start, now;
  now.rotationValue = {-30.0f, -0.004f, 10.0f};
  LabelsDrag drag(3, 8, start, now);  // F1 clear: ring 8 shows X Y Z and the angle
  drag.labels.state.rotationColorByClockDirection = 1;
  drag.labels.state.rotationAngle = 0.5f;
  const std::string text = drag.text();
  EXPECT_NE(text.find("X: 330.00$deg"), std::string::npos) << text;
  EXPECT_NE(text.find("Y:   0.00$deg"), std::string::npos) << text;
  EXPECT_NE(text.find("Z:  10.00$deg"), std::string::npos) << text;
  EXPECT_NE(text.find("Angle:  28.65$deg"), std::string::npos) << text;
  EXPECT_EQ(text.find("-"), std::string::npos) << text;
  // Counter-clockwise: the same angle shown the other way round.
  drag.labels.state.rotationColorByClockDirection = 0;
  EXPECT_NE(drag.text().find("X:  30.00$deg"), std::string::npos) << drag.text();
}

TEST(GizmoLabelsText, MoveUnitsFollowTheSceneUnitFactor) {
  struct Case {
    float factor;
    const char* unit;
  };
  // The factor is metres per scene unit, so 0.0254 is an inch and 1609.344 a mile. 0.02 matches no
  // named unit and falls back to the plain word.
  const Case cases[] = {{0.01f, "$cm"}, {0.02f, "$units"}, {1.0f, "$m"}, {0.0254f, "$\""}, {1609.344f, "$mi"}};
  for (const Case& c : cases) {
    GizmoLabelValues start, now;
    start.unitFactor = now.unitFactor = c.factor;
    now.moveValue = {1.5f, 0, 0};
    LabelsDrag drag(2, 1, start, now);
    const std::string text = drag.text();
    EXPECT_EQ(text, std::string("$  X: 1.50") + c.unit + "\nDist: 1.50" + c.unit) << c.factor;
  }
}

// Each ratio is current over start: 3/2 * 1/1 * 2/4 = 0.75. Zero over zero would be NaN and spoil
// the product, so such an axis has to count as 1.
TEST(GizmoLabelsText, ScaleOnHandle13ShowsTheProductOfTheRatiosAndNeverNan) {
  GizmoLabelValues start, now;
  start.scaleValue = {2, 1, 4};
  now.scaleValue = {3, 1, 2};
  LabelsDrag drag(4, 13, start, now);
  EXPECT_EQ(drag.text(), "$$   X: 3.00\n$$   Y: 1.00\n$$   Z: 2.00\nScale: 0.75");
  // Nothing filled in: zero start and current values.
  LabelsDrag empty(4, 13, GizmoLabelValues(), GizmoLabelValues());
  const std::string text = empty.text();
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_NE(text.find("Scale: 1.00"), std::string::npos) << text;
}

// The way from (1, 2, 3) to (4, 6, 3) is (3, 4, 0), of length 5, and Dist shows that length even
// when the axes show plain values. The move tool (2) turns to differences with showDifferences,
// the pivot tool (5) with showDifferencesAlways.
TEST(GizmoLabelsText, DifferencesOfMoveAndPivotFollowTheFlags) {
  GizmoLabelValues start, now;
  start.moveValue = start.pivotValue = {1, 2, 3};
  now.moveValue = now.pivotValue = {4, 6, 3};
  struct Case {
    int tool;
    uint8_t f1, f2;
    const char* x;
  };
  const Case cases[] = {{2, 0, 0, "X: 4.00"}, {2, 1, 0, "X: 3.00"}, {5, 1, 0, "X: 4.00"}, {5, 0, 1, "X: 3.00"}};
  for (const Case& c : cases) {
    start.showDifferences = now.showDifferences = c.f1;
    start.showDifferencesAlways = now.showDifferencesAlways = c.f2;
    LabelsDrag drag(c.tool, 7, start, now);
    const std::string text = drag.text();
    EXPECT_NE(text.find(c.x), std::string::npos) << c.tool << int(c.f1) << int(c.f2) << text;
    EXPECT_NE(text.find("Dist: 5.00"), std::string::npos) << text;
  }
}

TEST(GizmoLabelsText, NoTextOutsideADrag) {
  GizmoLabels labels;
  labels.initGlyphTable();
  RasterGizmoState s;
  s.currentGizmoTool = 2;
  s.idOfHighlightedPart = 1;
  labels.setState(s);
  labels.buildText({0, 0});
  EXPECT_TRUE(labels.text.empty());
  RasterMesh mesh;
  labels.buildBackground(mesh);
  labels.buildGlyphs(mesh);
  EXPECT_EQ(mesh.vertices.count, 0);
}

TEST(GizmoLabelsLines, VisibleLinesPerHandleGroupAndFlags) {
  using L = GizmoLabels;
  constexpr uint32_t X = L::kLineX, Y = L::kLineY, Z = L::kLineZ, S = L::kLineSummary, All = X | Y | Z | S;
  struct Case {
    int handle;
    uint32_t clear, f1, f2, both;
  };
  // The four masks of a row are for no flag, showDifferences, showDifferencesAlways and both.
  // Handles 8 and 10 react to the first flag alone, 14 and 17 to either, the others listed to
  // none.
  const Case cases[] = {
      {1, X | S, X | S, X | S, X | S},         {3, Z | S, Z | S, Z | S, Z | S},
      {4, X | Y | S, X | Y | S, X | Y | S, X | Y | S}, {6, Y | Z | S, Y | Z | S, Y | Z | S, Y | Z | S},
      {7, All, All, All, All},                 {11, All, All, All, All},
      {19, All, All, All, All},                {8, All, X, All, X},
      {10, All, Z, All, Z},                    {12, X | Y | Z, X | Y | Z, X | Y | Z, X | Y | Z},
      {14, All, Y, Y, Y},                      {17, All, X | Z | S, X | Z | S, X | Z | S},
  };
  for (const Case& c : cases) {
    GizmoLabels labels;
    labels.state.idOfHighlightedPart = c.handle;
    const uint32_t expected[4] = {c.clear, c.f1, c.f2, c.both};
    for (int flags = 0; flags < 4; ++flags) {
      labels.state.labelValues.showDifferences = flags & 1;
      labels.state.labelValues.showDifferencesAlways = (flags >> 1) & 1;
      EXPECT_EQ(labels.visibleLines(), expected[flags]) << "handle " << c.handle << " flags " << flags;
    }
  }
}

// The three are the point and two decimals, so 123.4 gives 3 + 3 = 6. A minus sign takes a place
// too, so -12 also gives 6. The digits counted are those of the rounded number, and a hidden line
// must not widen the others.
TEST(GizmoLabelsLines, FieldWidthIsThreePlusTheMostIntegerDigits) {
  struct Case {
    std::array<float, 4> values;
    uint32_t lines;
    int width;
  };
  const Case cases[] = {
      {{0.5f, 0, 0, 0}, GizmoLabels::kLineX, 4},
      {{123.4f, 5, 0, 0}, GizmoLabels::kLineX | GizmoLabels::kLineY, 6},
      {{-12.0f, 5, 0, 0}, GizmoLabels::kLineX, 6},  // sign
      {{9.999f, 0, 0, 0}, GizmoLabels::kLineX, 5},  // prints as 10.00
      {{1000.0f, 5, 0, 0}, GizmoLabels::kLineY, 4},  // X hidden
  };
  for (const Case& c : cases) EXPECT_EQ(GizmoLabels::fieldWidth(c.values, c.lines), c.width) << c.values[0];
}

TEST(GizmoLabelsQuads, GlyphQuadsAdvanceByWidthPlusSpacingAndCarryTheirLine) {
  GizmoLabelValues start, now;
  now.moveValue = {1, 0, 0};
  LabelsDrag drag(2, 4, start, now);  // X, Y and the summary
  drag.text();
  RasterMesh glyphMesh, frame;
  drag.labels.buildGlyphs(glyphMesh);
  drag.labels.buildBackground(frame);
  size_t printable = 0;
  for (char32_t c : drag.labels.text) printable += c != U'\n';
  ASSERT_EQ(size_t(glyphMesh.vertices.count), printable * 4);
  EXPECT_EQ(size_t(glyphMesh.indices.count), printable * 6);
  const Glyph* marker = drag.labels.glyph(GizmoLabels::kMarker);
  const float px = 2.0f / 1280.0f;
  // Vertices 0 and 4 are the same corner of the first and second glyph. The text starts with the
  // marker, so its width sets the step; px turns pixels into device units.
  EXPECT_NEAR(glyphMesh.vertices[4].position[0] - glyphMesh.vertices[0].position[0],
              float(marker->width + GizmoLabels::kSpacing) * px, 1e-6f);
  // Components of the last line: the summary.
  EXPECT_EQ(glyphMesh.vertices[glyphMesh.vertices.count - 1].position[2], 3.0f);
  EXPECT_EQ(glyphMesh.vertices[0].position[2], 0.0f);
  // Texture coordinates of the first glyph are the marker's rectangle.
  EXPECT_FLOAT_EQ(glyphMesh.vertices[0].texCoord[1], 34.0f / 256.0f);
  // The frame: nine cells, the top-left one from atlas x 240.
  ASSERT_EQ(frame.vertices.count, 36);
  EXPECT_FLOAT_EQ(frame.vertices[0].texCoord[0], 240.0f / 256.0f);
  EXPECT_EQ(frame.vertices[0].position[2], GizmoLabels::kFrameComponent);
  for (const RasterVertex& v : frame.vertices) {
    EXPECT_GE(v.position[0], -1.0f - 1e-6f);
    EXPECT_LE(v.position[0], 1.0f + 1e-6f);
  }
}

// The long number makes a wide box and the anchor is close to the bottom right corner, so the box
// would stick out on both sides. It has to shift until its right edge is at 1 and its bottom edge
// at -1.
TEST(GizmoLabelsQuads, ABoxNearTheRightEdgeMovesInsideTheView) {
  GizmoLabelValues start, now;
  now.moveValue = {12345.0f, 0, 0};
  LabelsDrag drag(2, 1, start, now);
  drag.labels.buildText({0.99f, -0.99f});
  RasterMesh frame;
  drag.labels.buildBackground(frame);
  ASSERT_EQ(frame.vertices.count, 36);
  float maxX = -2, minY = 2;
  for (const RasterVertex& v : frame.vertices) {
    maxX = std::max(maxX, v.position[0]);
    minY = std::min(minY, v.position[1]);
  }
  EXPECT_NEAR(maxX, 1.0f, 1e-5f);
  EXPECT_NEAR(minY, -1.0f, 1e-5f);
}

TEST(GizmoLabelsAnchor, GizmoPositionProjectsToDeviceCoordinates) {
  CameraParams view;  // looks along +Y, Z up
  view.renderWidth = 1280;
  view.renderHeight = 720;
  view.transform = ZUtils::Transform();
  view.transform.m = ZUtils::Matrix({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
  view.changed = 1;
  uint8_t record[kCameraRecordSize];
  // computeAnchor is given the view but not the record, so this call has to come first, and again
  // with changed set once the view is altered.
  computeCameraConstants(view, record);
  GizmoLabels labels;
  labels.state.position = {0, 10, 0};
  auto a = labels.computeAnchor({0, 0, 0}, view);
  EXPECT_NEAR(a[0], 0.0f, 1e-5f);
  EXPECT_NEAR(a[1], 0.0f, 1e-5f);
  // An offset of one along X moves 90 view pixels right.
  a = labels.computeAnchor({1, 0, 0}, view);
  EXPECT_NEAR(a[0], 90.0f * 2.0f / 1280.0f, 1e-3f);
  // From here the view is orthographic, where the depth of 10 plays no part: half of 128 is 64, so
  // x 64 lands at 64 / 64 = 1.
  view.flags = 5;
  view.orthoWidth = 128.0f;
  view.changed = 1;
  computeCameraConstants(view, record);
  labels.state.position = {64, 10, 0};  // the right edge of an orthographic view 128 wide
  a = labels.computeAnchor({0, 0, 0}, view);
  EXPECT_NEAR(a[0], 1.0f, 1e-4f);
}

}  // namespace
}  // namespace zvdx::testing
