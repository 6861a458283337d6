/*
 * Covers three pieces of viewport bookkeeping: merging the gizmo id image into a pick buffer,
 * building light gizmo instances from packed light records, and giving moving instances dense
 * slots. In the id image, -1 is empty, non-negative values are objects and lower values are
 * gizmos, numbered as -id - 1. The merge copies object ids into the pick buffer and reports a
 * gizmo through hoveredGizmo, where 0 means none. The last test drives the slots through a real
 * scene, while the others work on the classes directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zvdx/accel/moving_instance_ids.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx::testing {
namespace {

// An id image of the viewport's size, all empty (-1).
class GizmoIds : public ::testing::Test {
 protected:
  static constexpr int kW = 64, kH = 48;
  void SetUp() override {
    gizmos.setIdSize(kW, kH);
    for (int32_t& v : gizmos.ids) v = -1;
    // The value -7 is neither the empty marker nor an id used here, so a pixel that still holds it
    // was not written.
    pick.assign(size_t(kW * kH), -7);
  }
  void put(int x, int y, int32_t id) { gizmos.ids[y * kW + x] = id; }
  int32_t picked(int x, int y) const { return pick[size_t(y * kW + x)]; }

  ZUtils::Table<Device*, 100> noDevices;
  SceneRasterGizmosManager gizmos{nullptr, noDevices, kW, kH};
  std::vector<int32_t> pick;
};

TEST_F(GizmoIds, PointPickWritesTheNearestObjectAndTheNearestGizmo) {
  put(23, 20, 11);  // distance 3
  put(20, 21, 12);  // distance 1
  // Distance is |dx| + |dy|. Rows are scanned from the top, so the pixel in row 19 is met before
  // the equally near one in row 21, and a tie does not replace it.
  put(20, 19, 14);  // distance 1 as well, scanned first: the first best wins
  put(21, 21, 13);  // distance 2
  put(26, 20, -5);  // gizmo 4 at distance 6
  put(29, 20, -9);  // gizmo 8, farther
  gizmos.mergeGizmoIds(pick.data(), 20, 20, 20, 20);
  EXPECT_EQ(picked(20, 20), 14);
  // The stored -5 decodes as -(-5) - 1 = 4. Object and gizmo are searched separately, so the
  // nearer objects do not hide it.
  EXPECT_EQ(gizmos.hoveredGizmo, 4);
  // Pixels other than the picked one are left alone.
  EXPECT_EQ(picked(23, 20), -7);

  // Without a gizmo in the window nothing is hovered.
  for (int32_t& v : gizmos.ids) v = -1;
  gizmos.mergeGizmoIds(pick.data(), 20, 20, 20, 20);
  EXPECT_EQ(gizmos.hoveredGizmo, 0);
}

TEST_F(GizmoIds, PointPickAtTheCornerStaysInsideTheImage) {
  put(0, 0, 3);
  // The search reaches this pixel at distance 5 + 3 = 8, while the part of the window left of and
  // above the image has to be skipped. The value decodes to gizmo 1.
  put(5, 3, -2);
  gizmos.mergeGizmoIds(pick.data(), 0, 0, 0, 0);
  EXPECT_EQ(picked(0, 0), 3);
  EXPECT_EQ(gizmos.hoveredGizmo, 1);
  put(kW - 1, kH - 1, 8);
  // The arguments run first x, last x, first y, last y, both ends included. At the last pixel the
  // window is cut on the right and at the bottom.
  gizmos.mergeGizmoIds(pick.data(), kW - 1, kW - 1, kH - 1, kH - 1);
  EXPECT_EQ(picked(kW - 1, kH - 1), 8);
}

TEST_F(GizmoIds, RectanglePickCopiesObjectIdsAndClearsTheHoveredGizmo) {
  // Preset to a nonzero value, so the 0 below shows that a rectangle pick resets it.
  gizmos.hoveredGizmo = 6;
  put(2, 2, 4);
  put(3, 2, -5);
  put(4, 3, 9);
  gizmos.mergeGizmoIds(pick.data(), 1, 5, 1, 4);
  EXPECT_EQ(picked(2, 2), 4);
  // A gizmo pixel inside the rectangle is skipped, not copied, so the marker survives.
  EXPECT_EQ(picked(3, 2), -7);
  EXPECT_EQ(picked(4, 3), 9);
  EXPECT_EQ(gizmos.hoveredGizmo, 0);
  // A rectangle beyond the viewport is clipped to it.
  gizmos.mergeGizmoIds(pick.data(), kW - 2, kW + 40, kH - 2, kH + 40);
}

TEST_F(GizmoIds, HalfSizeIdImageIsSampledByScale) {
  // Only the id image shrinks, to 32 x 24; the viewport and the pick buffer stay at 64 x 48.
  gizmos.setIdSize(kW / 2, kH / 2);
  for (int32_t& v : gizmos.ids) v = -1;
  gizmos.ids[5 * (kW / 2) + 5] = 21;  // covers viewport pixels 10-11, 10-11
  // Viewport pixel 11 maps to 11 * 32 / 64 = 5 in whole numbers, on both axes.
  gizmos.mergeGizmoIds(pick.data(), 11, 11, 11, 11);
  EXPECT_EQ(picked(11, 11), 21);
}

TEST(LightGizmos, InstancesFollowMeshesSelectionAndTrailingRecords) {
  ZUtils::Table<Device*, 100> noDevices;
  SceneRasterGizmosManager gizmos(nullptr, noDevices, 8, 8);
  // Appends one zeroed record with the type in its first four bytes and the object id in its last
  // four. The old count is read before growing, because it is the offset of the new record.
  auto record = [](ZUtils::Table<uint8_t, 100>& t, uint32_t type, int32_t objectId) {
    const int32_t at = t.count;
    t.setCount(at + SceneRasterGizmosManager::kLightRecordSize);
    std::memset(&t[at], 0, SceneRasterGizmosManager::kLightRecordSize);
    std::memcpy(&t[at], &type, 4);
    std::memcpy(&t[at + SceneRasterGizmosManager::kLightRecordSize - 4], &objectId, 4);
  };
  ZUtils::Table<uint8_t, 100> first, second;
  record(first, 0x10 | 1, 100);  // type 1 (high bits are not the type)
  record(first, 2, 101);
  record(second, 1, 102);
  record(second, 7, 103);  // no gizmo mesh for type 7
  SceneRasterGizmosManager::GizmoMeshMap meshes{{1, {10, 11}}, {2, {20, 21}}};  // first vertex, count
  gizmos.gizmoMeshes = &meshes;
  // Called before any instance exists: the light is remembered as selected and gets its flag when
  // the instances are built.
  gizmos.highlightLight(101, true);
  gizmos.updateLightGizmos(first, second, 1);
  // Four records give three instances, since type 7 has no mesh. The first table's records come
  // before the second's.
  ASSERT_EQ(gizmos.gizmoInstances.count, 3);
  const auto& g = gizmos.gizmoInstances;
  EXPECT_EQ(g[0].mesh1, 11);
  EXPECT_EQ(g[0].mesh0, 10);
  EXPECT_EQ(g[0].flags, 1);
  EXPECT_EQ(g[0].objectId, 100);
  // Bit 2 is the highlight, so 101 has 1, 2 and 4 set. Bit 4 is on 101 and 102 but not on 100.
  EXPECT_EQ(g[1].flags, 3 | 4);
  EXPECT_EQ(g[2].flags, 1 | 4);
  EXPECT_EQ(g[2].objectId, 102);

  gizmos.highlightLight(101, false);
  // The flag is changed in the existing instance without a rebuild, and g sees it because it is a
  // reference: 7 becomes 5.
  EXPECT_EQ(g[1].flags, 1 | 4);
  gizmos.idsValid = true;
  gizmos.highlightLight(100, true);
  gizmos.clearLightSelection();
  EXPECT_EQ(gizmos.selectedLights.count(), 0u);
  // Clearing the selection changes how gizmos look, so the id image set valid above must no longer
  // count as valid.
  EXPECT_FALSE(gizmos.idsValid);
  EXPECT_EQ(g[0].flags, 1);
}

TEST(MovingInstanceIds, SlotsAreDenseAndGroupsCoverSixtyFour) {
  MovingInstanceIds ids;
  EXPECT_TRUE(ids.update());  // nothing moves yet
  EXPECT_EQ(ids.getSlot(40), 0);
  EXPECT_TRUE(ids.dirty);
  ids.dirty = false;
  // Asking again for a known id returns its slot and changes nothing, so the dirty flag stays
  // down.
  EXPECT_EQ(ids.getSlot(40), 0);
  EXPECT_FALSE(ids.dirty);
  EXPECT_EQ(ids.getSlot(7), 1);
  // Two slots are taken already, so 62 more make 64, exactly one full group.
  for (int i = 0; i < 62; ++i) ids.getSlot(1000 + i);
  EXPECT_TRUE(ids.update());
  EXPECT_EQ(ids.dispatchGroups, 1);
  EXPECT_EQ(ids.capacity, 64);
  EXPECT_FALSE(ids.dirty);
  ids.getSlot(5000);
  EXPECT_TRUE(ids.update());
  // Groups round up: 65 slots need two groups of 64, while the capacity follows the exact count.
  EXPECT_EQ(ids.dispatchGroups, 2);
  EXPECT_EQ(ids.capacity, 65);
  ids.clear();
  EXPECT_EQ(ids.slotCount(), 0);
  EXPECT_EQ(ids.dispatchGroups, 0);
  // After clearing, numbering starts again at 0, even for an id that had a slot before.
  EXPECT_EQ(ids.getSlot(5000), 0);
}

class SceneMovingInstances : public SceneTest {};

TEST_F(SceneMovingInstances, MovedInstancesTakeSlotsOnce) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  const MovableUID b = addInstancedObject("b", blas);
  ZUtils::Transform moved;
  moved.offset = {1, 2, 3};
  scene->replaceTransformation(nullptr, moved, false);  // nothing selected: nothing moves
  EXPECT_EQ(scene->movingInstanceIds.slotCount(), 0);
  const auto onlyB = idTable({b});
  scene->replaceTransformation(&onlyB, moved, false);
  // A null table means the current selection, which is empty, so this call must not give a slot to
  // anything.
  scene->applyTransformation(nullptr, moved, CoordinateSpace::kWorld);
  EXPECT_EQ(scene->movingInstanceIds.slotCount(), 1);
  // Slots go by order of movement, not of creation: b was added second but moved first. An
  // instance that has not moved keeps -1.
  EXPECT_EQ(instanceOf(b).movingSlot, 0);
  EXPECT_EQ(instanceOf(a).movingSlot, -1);
  scene->clear(0);
  EXPECT_EQ(scene->movingInstanceIds.slotCount(), 0);
}

}  // namespace
}  // namespace zvdx::testing
