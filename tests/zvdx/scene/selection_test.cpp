/*
 * Tests the selection as a set of ids with one primary member, the rules by which a candidate
 * selection is applied to the scene, and the bounding box of what is selected. The set tests need
 * no scene and pass a null owner. The apply tests run the replace, toggle, add and remove modes on
 * four objects and check the return value, the scene's selection and the two tables that report
 * what changed. The bounds tests place a light and a transformed mesh and compare the box with
 * positions computed separately.
 */
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <vector>

#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/selection.h"

namespace zvdx::testing {
namespace {

using SelIds = std::vector<MovableUID>;

// Ids are added one at a time and the last one becomes the primary, so the order of the list
// matters: {4, 9} gives primary 9.
Selection selMake(Scene* owner, const SelIds& ids) {
  Selection s(owner);
  for (MovableUID id : ids) s.add(id);
  return s;
}

ZUtils::Table<MovableUID, 100> selTable(const SelIds& ids) {
  ZUtils::Table<MovableUID, 100> t;
  for (MovableUID id : ids) t.append(id);
  return t;
}

SelIds selIdsOf(const ZUtils::Table<MovableUID, 100>& t) { return SelIds(t.begin(), t.end()); }

TEST(SelectionSet, AddAndRemoveCountTheChangeAndKeepThePrimary) {
  struct Case {
    const char* name;
    SelIds start;
    bool adding;
    SelIds table;
    // Counts the ids that really changed the set. Adding 5 and 7 to {7} returns 1, because 7 was
    // already a member.
    int result;
    // When the primary is removed, no other member takes its place: {4, 9} without 9 still holds 4
    // but has no primary.
    MovableUID primary;
    int count;
  };
  const Case cases[] = {
      {"add [5, 7] to {7}", {7}, true, {5, 7}, 1, 7, 2},
      {"add of an empty table keeps the primary", {3}, true, {}, 0, 3, 1},
      {"removing the primary", {4, 9}, false, {9}, 1, kInvalidMovableUID, 1},
      {"removing an absent id", {4, 9}, false, {2}, 0, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection s = selMake(nullptr, c.start);
    const int result = c.adding ? s.add(selTable(c.table)) : s.remove(selTable(c.table));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s.primary, c.primary);
    EXPECT_EQ(s.count(), c.count);
  }
}

TEST(SelectionSet, GetIdsEmptiesTheTableAndDiffersComparesBothWays) {
  Selection a = selMake(nullptr, {1, 2, 3});
  // The old entries 99 and 98 must be gone afterwards, which shows that getIds replaces the
  // contents instead of appending.
  ZUtils::Table<MovableUID, 100> out = selTable({99, 98});
  a.getIds(out);
  SelIds got = selIdsOf(out);
  // Sorted because the test does not rely on the order in which a selection hands out its ids.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (SelIds{1, 2, 3}));

  EXPECT_FALSE(Selection::differs(a, selMake(nullptr, {3, 2, 1})));
  EXPECT_TRUE(Selection::differs(a, selMake(nullptr, {1, 2})));
  // Both sets have three members here, so comparing the counts alone would miss the difference.
  EXPECT_TRUE(Selection::differs(a, selMake(nullptr, {1, 2, 4})));
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.primary, kInvalidMovableUID);
}

class SelectionApply : public SceneTest {
 protected:
  // The base class creates the scene, so it has to run before objects are added. All four objects
  // are instances of one structure, since these tests need only their ids.
  void SetUp() override {
    SceneTest::SetUp();
    BLASWrapper* blas = makeBLAS();
    for (MovableUID& id : objectIds) id = addInstancedObject("o", blas);
  }
  // The deselected and selected tables start with a marker the operation
  // must leave alone when it changes nothing.
  ZUtils::Table<MovableUID, 100> deselected = selTable({-7});
  ZUtils::Table<MovableUID, 100> selected = selTable({-7});
  MovableUID objectIds[4] = {};
};

TEST_F(SelectionApply, ReplaceWithAnEqualCandidateChangesNothing) {
  const MovableUID a = objectIds[0], b = objectIds[1];
  scene->selection = selMake(scene.get(), {a, b});
  // The members are the same but the primaries differ: b in the scene and a in the candidate. That
  // alone does not count as a change.
  Selection candidate = selMake(scene.get(), {b, a});
  EXPECT_FALSE(scene->applySelection(candidate, kSelectReplace, &deselected, &selected));
  EXPECT_EQ(selIdsOf(deselected), SelIds{-7});
  EXPECT_EQ(selIdsOf(selected), SelIds{-7});
  EXPECT_EQ(scene->selection.count(), 2);
  EXPECT_EQ(candidate.count(), 2);
}

TEST_F(SelectionApply, ReplaceSwapsTheSets) {
  const MovableUID a = objectIds[0], b = objectIds[1], c = objectIds[2];
  scene->selection = selMake(scene.get(), {a});
  Selection candidate = selMake(scene.get(), {b, c});
  EXPECT_TRUE(scene->applySelection(candidate, kSelectReplace, &deselected, &selected));
  EXPECT_EQ(selIdsOf(deselected), SelIds{a});
  // The count of 2 also shows that the marker was removed. The order of b and c is left open.
  EXPECT_EQ(selected.count, 2);
  EXPECT_TRUE(scene->selection.contains(b) && scene->selection.contains(c));
  // The candidate's primary, its last added id, comes along with its members.
  EXPECT_EQ(scene->selection.primary, c);
  EXPECT_TRUE(candidate.contains(a));  // the candidate holds the old selection
}

TEST_F(SelectionApply, ToggleDeselectsTheSelectedAndSelectsTheOthers) {
  const MovableUID a = objectIds[0], b = objectIds[1];
  scene->selection = selMake(scene.get(), {a});
  Selection candidate = selMake(scene.get(), {a, b});
  // Each candidate id is judged by itself: a is selected and leaves, b is not and enters, becoming
  // the primary.
  EXPECT_TRUE(scene->applySelection(candidate, kSelectToggle, &deselected, &selected));
  EXPECT_EQ(selIdsOf(deselected), SelIds{a});
  EXPECT_EQ(selIdsOf(selected), SelIds{b});
  EXPECT_FALSE(scene->selection.contains(a));
  EXPECT_TRUE(scene->selection.contains(b));
  EXPECT_EQ(scene->selection.primary, b);

  Selection none(scene.get());
  // Toggling nothing is no change, and both result tables may be null.
  EXPECT_FALSE(scene->applySelection(none, kSelectToggle, nullptr, nullptr));
}

TEST_F(SelectionApply, AddDropsInternalObjectsBeforeComparing) {
  const MovableUID a = objectIds[0], hidden = objectIds[3];
  scene->objects.getRecord(hidden)->hiddenFromOutliner = true;
  scene->selection = selMake(scene.get(), {a});
  Selection candidate = selMake(scene.get(), {a, hidden});
  // With the hidden object dropped, the candidate is just {a}, which is already selected, so the
  // call reports no change.
  EXPECT_FALSE(scene->applySelection(candidate, kSelectAdd, &deselected, &selected));
  EXPECT_FALSE(scene->selection.contains(hidden));
  EXPECT_EQ(selIdsOf(selected), SelIds{-7});

  // In flat mode the tree has no internal records to drop.
  scene->objects.setDetachedMode(true);
  // A fresh candidate is built instead of reusing the first, which was already passed through
  // applySelection.
  Selection again = selMake(scene.get(), {a, hidden});
  EXPECT_TRUE(scene->applySelection(again, kSelectAdd, nullptr, &selected));
  EXPECT_TRUE(scene->selection.contains(hidden));
  EXPECT_EQ(scene->selection.primary, hidden);
}

TEST_F(SelectionApply, RemoveNeedsAMemberOfTheSelection) {
  const MovableUID a = objectIds[0], b = objectIds[1], c = objectIds[2];
  scene->selection = selMake(scene.get(), {a, b});
  Selection outside = selMake(scene.get(), {c});
  // c is not selected, so nothing can be removed and the marker stays in place.
  EXPECT_FALSE(scene->applySelection(outside, kSelectRemove, &deselected, &selected));
  EXPECT_EQ(selIdsOf(deselected), SelIds{-7});
  Selection inside = selMake(scene.get(), {b, c});
  EXPECT_TRUE(scene->applySelection(inside, kSelectRemove, &deselected, nullptr));
  EXPECT_EQ(deselected.count, 2);
  // Only b was in both sets, so a remains. The foreign id c in the candidate does no harm.
  EXPECT_EQ(scene->selection.count(), 1);
  EXPECT_EQ(scene->selection.primary, kInvalidMovableUID);  // b, the primary, left
}

class SelectionBoundsTest : public LightSceneTest {};

TEST_F(SelectionBoundsTest, ALightIsItsPositionAndNothingIsTheEmptyBox) {
  Selection empty(scene.get());
  const SelectionBounds none = empty.getBounds();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(none.min[i], 1e20f);
    // With min above max on each axis, a caller can recognise the empty box before using it for
    // framing or centring.
    EXPECT_EQ(none.max[i], -1e20f);
  }

  LightEx* light = newLight(0);
  light->transform.offset = {1.5f, -2.0f, 7.0f};
  const MovableUID id = scene->objects.addObject(ZUtils::Transform(), {}, "light", "light", kInvalidMovableUID, false, -1, 1);
  scene->objects.setMovableObject(id, light);
  // A light adds its position without any extent, so min and max coincide. No arithmetic is
  // involved, which allows the exact comparison.
  const SelectionBounds box = selMake(scene.get(), {id}).getBounds();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(box.min[i], light->transform.offset[i]);
    EXPECT_EQ(box.max[i], light->transform.offset[i]);
  }
}

TEST_F(SelectionBoundsTest, AMeshInstanceContainsEveryTransformedVertexOfTheModel) {
  Assimp::Importer importer;
  // The importer owns the returned model, so importer has to outlive each use of mesh.
  // Triangulation splits larger polygons, which lets the index loop below take three corners per
  // face.
  const aiScene* model = importer.ReadFile("/usr/share/assimp/models/PLY/cube.ply", aiProcess_Triangulate);
  ASSERT_TRUE(model) << importer.GetErrorString();
  ASSERT_GT(model->mNumMeshes, 0u);
  const aiMesh& mesh = *model->mMeshes[0];

  MeshGeometryData data;
  data.name = "cube";
  GeometryChannel positions;
  positions.kind = GeometryChannel::kPositions;
  positions.vertices = ZUtils::PtrArray<ZUtils::Vector>(int32_t(mesh.mNumVertices));
  for (unsigned i = 0; i < mesh.mNumVertices; ++i)
    positions.vertices[int32_t(i)] = {mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z};
  std::vector<int> corners;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    for (unsigned k = 0; k < 3; ++k) corners.push_back(int(mesh.mFaces[f].mIndices[k]));
  // Faces are stored as a flat list of corner indices, three per triangle, so its length is three
  // times the triangle count.
  positions.faces = ZUtils::PtrArray<int>(int32_t(corners.size()));
  for (size_t i = 0; i < corners.size(); ++i) positions.faces[int32_t(i)] = corners[i];
  data.triangleCount = int32_t(mesh.mNumFaces);
  data.channels.append(positions);

  BLASWrapper* blas = makeBLAS();
  // The result is the index of the new geometry, 0 for the first one. The geometry has to be
  // present before the object that shows it is created and measured.
  ASSERT_EQ(blas->addGeometry(data, false), 0);
  const MovableUID id = addInstancedObject("cube", blas);
  // Turned about Z by 30 degrees, stretched along X and moved.
  const float c = 0.8660254f, s = 0.5f;
  // c and s are the cosine and sine of 30 degrees, and the factor 2 stretches the first basis
  // vector. The rotation matters: a box that ignored it would miss some of the corners.
  const ZUtils::Transform t({{2 * c, 2 * s, 0}, {-s, c, 0}, {0, 0, 1}}, {10, -4, 3});
  scene->tlas->setInstanceTransform(scene->tlas->getInstance(scene->objects.getInstanceId(id)),
                                    scene->objects.getInstanceId(id), t);

  const SelectionBounds box = selMake(scene.get(), {id}).getBounds();
  for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
    // The expected points are computed from the imported vertices, not from the geometry's stored
    // data, so an error in storing them would show too.
    const ZUtils::Vector p = t * ZUtils::Vector(mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z);
    for (int k = 0; k < 3; ++k) {
      // The small margin covers rounding, as the box and this point may be computed in a different
      // order. A box that is far too large would pass here, which the two checks after the loop
      // rule out.
      EXPECT_GE(p[k], box.min[k] - 1e-5f) << "vertex " << i;
      EXPECT_LE(p[k], box.max[k] + 1e-5f) << "vertex " << i;
    }
  }
  // Not the empty box, and not more than the rotated box of the model.
  EXPECT_LT(box.min[0], box.max[0]);
  EXPECT_LT(box.max[0] - box.min[0], 10.0f);
}

}  // namespace
}  // namespace zvdx::testing
