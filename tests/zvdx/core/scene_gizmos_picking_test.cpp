// Hover, click and rectangle picking of the scene gizmos over ids the scene
// traces (Embree under the software device): three cubes seen from +z,
// A left, B right and C above the centre of a 512 x 512 pick grid.
#include <gtest/gtest.h>

#include "zvdx/core/gizmo_scene_fixture.h"

namespace zvdx::testing {
namespace {

class GizmoPicking : public GizmoSceneTest {
 protected:
  int coreWidth() override { return 512; }
  int coreHeight() override { return 512; }

  void SetUp() override {
    GizmoSceneTest::SetUp();
    if (HasFatalFailure()) return;
    cube = tracedCube();
    auto at = [](float x, float y) { return ZUtils::Transform(ZUtils::Matrix(), ZUtils::Vector(x, y, 0)); };
    ASSERT_NO_FATAL_FAILURE(build({{&cube, at(-3, 0)}, {&cube, at(3, 0)}, {&cube, at(0, 3)}}));
    placeCamera({0, 0, 11});
    gizmos->tool = 1;
    a = objectIds[0];
    b = objectIds[1];
    c = objectIds[2];
  }

  // The pick rectangle spanned from (x0, y0) to (x1, y1), the previous one kept.
  void span(int x0, int y0, int x1, int y1) {
    gizmos->prevPickRect = gizmos->pickRect;
    gizmos->pickRect.set(x0, x1, y0, y1);
  }
  void hover(int x, int y) {
    gizmos->prevPickRect = PixelRect{gizmos->outputWidth, gizmos->outputHeight};
    gizmos->pickRect.set(x, x, y, y);
    gizmos->updateCandidates(false, kSelectReplace);
  }
  void select(std::initializer_list<MovableUID> ids) {
    for (MovableUID id : ids) {
      scene->selection.add(id);
      scene->objects.selection.add(id);
      gizmos->setHighlight(id, SceneGizmos::kHighlightSet);
    }
  }

  TracedMesh cube;
  MovableUID a = -1, b = -1, c = -1;
  // Pixels on each cube's front face.
  static constexpr int kA[2] = {123, 256}, kB[2] = {389, 256}, kC[2] = {256, 123};
};

TEST_F(GizmoPicking, HoverFollowsTheCursorAndTheRecordNamesTheHoveredInstance) {
  hover(5, 5);
  EXPECT_TRUE(gizmos->candidates.empty());
  EXPECT_EQ(gizmos->globals.hoveredID, -1);
  hover(kB[0], kB[1]);
  ASSERT_EQ(gizmos->candidates.count(), 1);
  EXPECT_TRUE(gizmos->candidates.contains(b));
  EXPECT_EQ(gizmos->globals.hoveredID, scene->objects.getInstanceId(b));
  EXPECT_TRUE(highlighted(1));
  // A one-pixel rectangle is no rectangle for the display.
  for (int32_t v : {gizmos->globals.selectX0, gizmos->globals.selectX1, gizmos->globals.selectY0,
                    gizmos->globals.selectY1})
    EXPECT_EQ(v, -1);
  const float white[4] = {1, 1, 1, 0.5f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(gizmos->globals.palette[2][k], white[k]);
  // Leaving the object for the background clears the hover in the record too.
  hover(5, 5);
  EXPECT_TRUE(gizmos->candidates.empty());
  EXPECT_EQ(gizmos->globals.hoveredID, -1);
  EXPECT_FALSE(highlighted(1));
}

// The pick grid costs 4 bytes a pixel: it is made by the first rectangle
// read at a size, with the pixels not traced yet empty, and a new size
// frees it again.
TEST_F(GizmoPicking, ThePickGridIsMadeByTheFirstRectangleReadAtItsSize) {
  EXPECT_EQ(gizmos->pixelIds.capacity, 0) << "made before any pick";
  Selection added(scene), removed(scene);
  span(100, 100, 399, 399);
  EXPECT_TRUE(gizmos->readRectIds(added, removed));
  ASSERT_EQ(gizmos->pixelIds.count, 512 * 512);
  EXPECT_EQ(gizmos->pixelIds[0], kInvalidMovableUID);
  EXPECT_EQ(gizmos->pixelIds[511 * 512 + 511], kInvalidMovableUID);
  EXPECT_TRUE(added.contains(a));

  for (const int size : {256, 512}) {
    SCOPED_TRACE(size);
    gizmos->setResolution(size, size, 1.0f);
    EXPECT_EQ(gizmos->pixelIds.capacity, 0);
    span(0, 0, 9, 9);
    gizmos->prevPickRect = PixelRect{size, size};
    gizmos->readRectIds(added, removed);
    ASSERT_EQ(gizmos->pixelIds.count, size * size);
    EXPECT_EQ(gizmos->pixelIds[size * size - 1], kInvalidMovableUID);
  }
}

TEST_F(GizmoPicking, GrowingRectangleTracesOnlyTheNewStripsAndAFlipReadsItWhole) {
  Selection added(scene), removed(scene);
  span(100, 100, 399, 399);  // 300 x 300 after no rectangle: whole
  int64_t before = gizmos->tracedPixels;
  EXPECT_TRUE(gizmos->readRectIds(added, removed));
  EXPECT_EQ(gizmos->tracedPixels - before, 300 * 300);
  EXPECT_TRUE(added.contains(a) && added.contains(b) && added.contains(c));

  span(100, 100, 499, 499);  // 400 x 400
  before = gizmos->tracedPixels;
  EXPECT_FALSE(gizmos->readRectIds(added, removed));
  const int64_t strips = gizmos->tracedPixels - before;
  EXPECT_EQ(strips, 100 * 400 + 100 * 300);
  EXPECT_LT(strips, 400 * 400);
  EXPECT_TRUE(added.contains(b)) << "B's right part lies in the new strip";
  EXPECT_TRUE(removed.empty());

  // Back across the press pixel (100, 100): the rectangle's right edge lands on the old left edge.
  span(100, 100, 499, 499);
  gizmos->prevPickRect = gizmos->pickRect;
  gizmos->pickRect.set(0, 100, 100, 499);
  before = gizmos->tracedPixels;
  EXPECT_TRUE(gizmos->readRectIds(added, removed));
  EXPECT_EQ(gizmos->tracedPixels - before, 101 * 400);
  EXPECT_TRUE(added.contains(a));
}

TEST_F(GizmoPicking, ShrinkingKeepsAnObjectWithPixelsInsideAndDropsOneThatLeft) {
  span(100, 100, 499, 499);
  gizmos->prevPickRect = PixelRect{512, 512};
  gizmos->updateCandidates(false, kSelectReplace);
  ASSERT_EQ(gizmos->candidates.count(), 3);
  span(100, 100, 250, 499);  // C (columns 212..300) half out, B wholly out
  gizmos->updateCandidates(false, kSelectReplace);
  EXPECT_TRUE(gizmos->candidates.contains(a));
  EXPECT_TRUE(gizmos->candidates.contains(c));
  EXPECT_FALSE(gizmos->candidates.contains(b));
  EXPECT_TRUE(highlighted(0) && highlighted(2));
  EXPECT_FALSE(highlighted(1));
}

TEST_F(GizmoPicking, TogglePreviewHighlightsExactlyWhatTheReleaseCommits) {
  select({a});
  span(60, 200, 450, 310);  // A and B
  gizmos->prevPickRect = PixelRect{512, 512};
  gizmos->updateCandidates(false, kSelectToggle);
  EXPECT_FALSE(highlighted(0)) << "a selected object previews as deselected";
  EXPECT_TRUE(highlighted(1));
  const bool preview[3] = {highlighted(0), highlighted(1), highlighted(2)};
  SceneGizmos::IdTable deselected, selected;
  gizmos->commitCandidates(kSelectToggle, deselected, selected);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scene->selection.contains(objectIds[size_t(i)]), preview[i]) << i;
    EXPECT_EQ(highlighted(i), preview[i]) << i;
  }
  ASSERT_EQ(deselected.count, 1);
  EXPECT_EQ(deselected[0], a);
  ASSERT_EQ(selected.count, 1);
  EXPECT_EQ(selected[0], b);
  EXPECT_TRUE(scene->objects.selection.contains(b));
  EXPECT_FALSE(scene->objects.selection.contains(a));
  EXPECT_TRUE(gizmos->candidates.empty());
}

TEST_F(GizmoPicking, ReplaceWithTheCurrentSelectionCommitsNothing) {
  select({a});
  span(60, 200, 200, 310);  // A only
  gizmos->prevPickRect = PixelRect{512, 512};
  gizmos->updateCandidates(false, kSelectReplace);
  ASSERT_EQ(gizmos->candidates.count(), 1);
  SceneGizmos::IdTable deselected, selected;
  gizmos->commitCandidates(kSelectReplace, deselected, selected);
  EXPECT_EQ(deselected.count, 0);
  EXPECT_EQ(selected.count, 0);
  EXPECT_EQ(scene->selection.count(), 1);
  EXPECT_TRUE(scene->objects.selection.contains(a));
  EXPECT_TRUE(highlighted(0));
}

TEST_F(GizmoPicking, ClickOnAMemberOfAMultiSelectionMovesALocalGizmoToItsPivot) {
  select({a, b});
  scene->selection.primary = b;
  gizmos->tool = 2;
  gizmos->space = CoordinateSpace::kLocal;
  gizmos->settings.centreOnSelection = true;
  gizmos->position = ZUtils::Vector(9, 9, 9);
  hover(kA[0], kA[1]);
  EXPECT_EQ(gizmos->clickedObject, a);
  EXPECT_EQ(gizmos->position, ZUtils::Vector(-3, 0, 0));
  // Without the setting the gizmo stays.
  gizmos->settings.centreOnSelection = false;
  gizmos->position = ZUtils::Vector(9, 9, 9);
  hover(kB[0], kB[1]);
  EXPECT_EQ(gizmos->clickedObject, b);
  EXPECT_EQ(gizmos->position, ZUtils::Vector(9, 9, 9));
}

}  // namespace
}  // namespace zvdx::testing
