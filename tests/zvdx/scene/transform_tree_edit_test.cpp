// The transform tree's computing half: edits in world and local space about
// pivots, pivot moves, unique names, renames, groups from paths, cloning and
// the fix-up after a project load, hostile graphs included. Expected
// products come from Imath.
#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/transform_tree_fixture.h"

namespace zvdx {
namespace {

using ClonePairs = ZUtils::Table<TransformTree::ClonePair, 100>;

Transform translation(float x, float y, float z) { return {Matrix(), {x, y, z}}; }

// Widens to double, so the differences and lengths that the tests compare with their bounds are
// not themselves rounded to float.
Imath::V3d toImath(const Vector& v) { return {v.x, v.y, v.z}; }

// The warnings logged while it lives, without their newlines.
class WarningCapture {
 public:
  // Swaps the global handler for one that finds this object through its self pointer. The object
  // must therefore stay where it was built. Captures may nest as long as they end in reverse
  // order, because each one restores the handler it found.
  WarningCapture() : m_previous(logHandler) {
    logHandler = {[](void* self, const char* line, int level, int) {
                    // Other levels are dropped here, so an informational message cannot upset a
                    // test that compares the whole list.
                    if (level != kLogWarning) return;
                    std::string text = line;
                    if (!text.empty() && text.back() == '\n') text.pop_back();
                    static_cast<WarningCapture*>(self)->lines.push_back(text);
                  },
                  this};
  }
  // The destructor body runs before the members are destroyed, so no message can reach `lines`
  // once it is gone.
  ~WarningCapture() { logHandler = m_previous; }
  std::vector<std::string> lines;

 private:
  LogHandler m_previous;
};

// Must match the logged text character for character, since the tests compare whole vectors of
// lines with EXPECT_EQ.
std::string missingParent(const char* name) {
  return std::string("Object '") + name + "' is missing its parent, reparenting to the scene root.";
}

// Extends the shared fixture with a TLAS for real instances, a recording callback and helpers that
// write graph links directly. Those links leave the tree's records untouched, which is the state a
// loaded project is in before fixUpAfterLoad runs.
class TransformTreeEditTest : public TransformTreeTest {
 protected:
  // One slot holding a null device: the wrapper gets a table of length one, but no device stands
  // behind it.
  ZUtils::Table<Device*, 100> oneDevice() {
    ZUtils::Table<Device*, 100> d;
    d.append(nullptr);
    return d;
  }
  // Records every callback; the callback of the edits under test.
  TransformCallback recorder() {
    // Appends under the object's id, so the length of an entry is the number of callbacks since
    // the last clear. Reading an absent id with [] creates an empty entry; check the size of the
    // map before indexing it, or use count() to show that an object was not reported.
    return [this](MovableUID id, const Transform& t) { reported[id].push_back(t); };
  }
  void markNew(MovableUID id) { graph.connect({Graph::kObjectNode, id, nullptr}, {Graph::kNewObjectsNode, 0}, 0); }
  // Links run from the child's "parent" slot to the parent's "children" slot. Nothing is validated
  // here, so a test can build self links, cycles and links to ids that do not exist.
  void connectParent(MovableUID child, MovableUID parent, uint8_t kind = 0) {
    graph.connect({Graph::kObjectNode, child, "parent"}, {Graph::kObjectNode, parent, "children"}, kind);
  }
  // Same direction as a parent link: from the dependent object, here the clone, to the one it came
  // from.
  void connectSource(MovableUID clone, MovableUID source) {
    graph.connect({Graph::kObjectNode, clone, "src"}, {Graph::kObjectNode, source, "clones"}, 0);
  }
  int parentLinkCount(MovableUID id) {
    // The list may be null for an object without such links, which counts as zero.
    const Graph::ConnectionList* list = graph.connectionsFrom({Graph::kObjectNode, id, "parent"});
    return list ? list->count() : 0;
  }
  // An unlinked record as the project reader re-creates one.
  MovableUID addSaved(const char* name, const Transform& world = {}) {
    // With kNotLinked the record has a world transform but no place in the hierarchy yet. The test
    // adds the graph links afterwards, and fixUpAfterLoad turns them into record parents.
    const MovableUID id = tree.addObject(world, {}, name, name, TransformTree::kNotLinked, false, -1, 0);
    markNew(id);
    return id;
  }
  MovableUID withInstance(const char* name, MovableUID parent, const Transform& world = {}) {
    // The instance is made first because its id goes into the record. Tests that never look into
    // the TLAS pass a plain number to add() instead.
    return add(name, parent, world, tlas.addInstance(blas, &world, 0));
  }
  // An object to copy from: a pivot, an application object and a material;
  // the material's index.
  int32_t dressUp(MovableUID id, TestObject& object, const Vector& pivot) {
    tree.setPivotRaw(id, pivot);
    tree.setMovableObject(id, &object);
    const int32_t material = newMaterial();
    // Takes one use of the material. The clone tests compare with that count: it stays 1 after
    // cloneObject and becomes 2 after a load has restored a clone.
    tree.setMaterial(id, material);
    return material;
  }

  // Must stay above `blas`: members are initialized in declaration order, and the initializer of
  // `blas` calls createBLAS on this one.
  TLASWrapper tlas{oneDevice(), "Main TLAS", nullptr, nullptr, nullptr};
  BLASWrapper* blas = tlas.createBLAS("mesh");
  std::map<MovableUID, std::vector<Transform>> reported;
};

// --- Edits ---

TEST_F(TransformTreeEditTest, WorldRotationAboutAPivot_KeepsThePivotInPlace) {
  for (bool parented : {false, true}) {
    SCOPED_TRACE(parented ? "under a parent" : "at root level");
    const MovableUID parent = add("P", kInvalidMovableUID, randomPlacement(rng));
    // The 7 is an instance id. Edits report objects that have one, so without it the recorder
    // would stay empty and the size check below would fail.
    const MovableUID id = add("O", parented ? parent : kInvalidMovableUID, randomPlacement(rng), 7);
    tree.setPivotRaw(id, {1.5f, -2, 0.5f});
    // World transform times pivot gives the pivot's world position, as the pivot is kept in the
    // object's own coordinates.
    const Vector before = tree.getTransform(id) * tree.getPivot(id);
    const IdTable ids = table({id});
    // The edit has no offset of its own, so a rotation about the pivot has to leave that point
    // where it was. A rotation about the world origin would swing it away.
    tree.applyTransformation(&ids, {rotation({1, 1, 0.3f}, 1.2f), {}}, CoordinateSpace::kWorld, recorder());
    const Vector after = tree.getTransform(id) * tree.getPivot(id);
    EXPECT_LT((toImath(after) - toImath(before)).length(), 1e-5);
    ASSERT_EQ(reported[id].size(), 1u);
    EXPECT_EQ(reported[id][0], tree.getTransform(id));
    if (parented) {
      // The edit is given in world space, yet a parented object also stores a transform relative
      // to its parent. This checks that the two still agree.
      EXPECT_LT(storageError(tree, id, parent), 1e-5);
    }
    reported.clear();
  }
}

// Runs each kind of edit on the second of four nested objects. That shows at once the product for
// the object itself, the effect on what hangs below it, and that its parent is not reported.
TEST_F(TransformTreeEditTest, WorldEdits_GiveTheProductTTimesMAndChildrenFollow) {
  const struct {
    const char* name;
    Transform t;
  } cases[] = {
      {"translation", translation(3, -4, 5)},
      {"rotation", {rotation({0.2f, 1, -0.4f}, 2.1f), {}}},
      {"uniform scale", {scale(2, 2, 2), {}}},
      {"non-uniform scale", {scale(0.5f, 3, 1.5f), {}}},
      {"rotation with offset", {rotation({1, 0, 0}, 0.6f), {1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree and the graph are cleared together, because graph nodes name objects by id and old
    // links would otherwise apply to the next case's objects.
    tree.clear();
    graph.clear();
    const MovableUID top = add("Top", kInvalidMovableUID, randomPlacement(rng));
    const MovableUID object = add("O", top, randomPlacement(rng), 3);
    const MovableUID child = add("C", object, randomPlacement(rng), 4);
    const MovableUID grandchild = add("G", child, randomPlacement(rng));
    tree.setPivotRaw(object, {0.5f, -1, 2});
    // Both matrices are taken before the edit. The child's own transform must not change when its
    // parent is edited, so it can be used to predict the child's new world.
    const Imath::M44d m = toImath(tree.getTransform(object));
    const Imath::M44d childLocal = toImath(tree.getRecord(child)->ownTransform.toTransform());
    const IdTable ids = table({object});
    tree.applyTransformation(&ids, c.t, CoordinateSpace::kWorld, recorder());
    // T x M about the pivot's world position c; our A x B is Imath's B * A.
    const Imath::V3d pivot = toImath(tree.getPivot(object)) * m;
    // Imath applies the leftmost factor first: the object's placement, the shift of the pivot to
    // the origin, the edit, the shift back. For a pure translation the two shifts cancel and what
    // remains is the placement followed by the translation.
    Imath::M44d toPivot, back;
    toPivot.setTranslation(-pivot);
    back.setTranslation(pivot);
    const Imath::M44d expected = m * toPivot * toImath(c.t) * back;
    EXPECT_LT(relativeError(toImath(tree.getTransform(object)), expected), 1e-5);
    // Child local first, then the parent's new world: the child follows without being in the
    // edited set.
    EXPECT_LT(relativeError(toImath(tree.getTransform(child)), childLocal * expected), 1e-5);
    EXPECT_LT(storageError(tree, object, top), 1e-5);
    EXPECT_LT(storageError(tree, grandchild, child), 1e-5);
    // Callbacks for objects with an instance only; the grandchild is a plain node.
    EXPECT_EQ(reported.size(), 2u);
    // The object and the child were added with instance ids 3 and 4, which gives the two entries
    // counted above.
    EXPECT_EQ(reported[child].size(), 1u);
    EXPECT_FALSE(reported.count(top));
    reported.clear();
  }
}

// The object has no parent, so its own transform is also its world transform, and the stored
// rotation, stretch and offset can be compared directly with the expected world matrix.
TEST_F(TransformTreeEditTest, LocalEdits_TurnTheRotationAndKeepTheStretch) {
  const Matrix r0 = rotation({1, -2, 0.5f}, 0.9f);
  const Transform placed{r0 * scale(1, 2, 3), {1, 2, 3}};
  const MovableUID id = add("O", kInvalidMovableUID, placed);
  // A copy, not a reference: the edit below rewrites the record, and the old rotation and stretch
  // are still needed for the expected value.
  const DecomposedTransform before = tree.getRecord(id)->ownTransform;
  const IdTable ids = table({id});

  const Matrix turn = rotation({0, 0, 1}, 0.7f);
  tree.applyTransformation(&ids, {turn, {}}, CoordinateSpace::kLocal, nullptr);
  const DecomposedTransform& after = tree.getRecord(id)->ownTransform;
  // No shear: the stretch is still (1, 2, 3) along the object's axes.
  EXPECT_EQ(after.stretch, before.stretch);
  // In the tree's own order this is rotation x turn x stretch. Multiplying the turn onto the whole
  // matrix from the right would put it after the stretch, and with the unequal factors 1, 2 and 3
  // the result would no longer split into a rotation and a stretch along the axes.
  const Imath::M44d expected = toImath({before.stretch, {}}) * toImath({turn, {}}) *
                               toImath({before.rotation, before.offset});
  EXPECT_LT(relativeError(toImath(tree.getTransform(id)), expected), 1e-5);

  // A local scale multiplies from the right; a local translation moves along
  // the rotated axes without the stretch.
  const Transform m = tree.getTransform(id);
  tree.applyTransformation(&ids, {scale(2, 1, 1), {}}, CoordinateSpace::kLocal, nullptr);
  EXPECT_LT(relativeError(toImath(tree.getTransform(id)), toImath({scale(2, 1, 1), {}}) * toImath(m)), 1e-5);
  // Taken after the scale, when the stretch along x is 2. The translation by 1 must move the
  // object one unit along its rotated x axis; if the stretch took part it would move two.
  const DecomposedTransform d = tree.getRecord(id)->ownTransform;
  tree.applyTransformation(&ids, translation(1, 0, 0), CoordinateSpace::kLocal, nullptr);
  EXPECT_LT((toImath(tree.getTransform(id).offset) - toImath(d.offset + d.rotation * Vector(1, 0, 0))).length(),
            1e-5);
}

// An object whose ancestor is also in the set already moves with that ancestor, so applying the
// edit to it again would move it twice. The tables list descendants first, so the result cannot
// depend on the ancestor coming first.
TEST_F(TransformTreeEditTest, NestedMembersOfTheSet_MoveOnceWithTheirAncestor) {
  const MovableUID parent = add("P", kInvalidMovableUID, {}, 1);
  const MovableUID child = add("C", parent, {}, 2);
  const MovableUID grandchild = add("G", child, {}, 3);
  const struct {
    const char* name;
    IdTable ids;
  } cases[] = {{"parent and child", table({child, parent})},
               {"grandparent and grandchild", table({grandchild, parent})},
               {"all three", table({grandchild, child, parent})}};
  // The tree is kept from case to case, so the expected x grows by 1 each time and ends at 3. An
  // object moved twice would be ahead of it.
  float x = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.applyTransformation(&c.ids, translation(1, 0, 0), CoordinateSpace::kWorld, recorder());
    x += 1;
    for (MovableUID id : {parent, child, grandchild}) {
      EXPECT_FLOAT_EQ(tree.getTransform(id).offset.x, x) << id;
      EXPECT_EQ(reported[id].size(), 1u) << id;
    }
    reported.clear();
  }
  // Null ids: the selection.
  tree.selection.add(child);
  // With just the child selected, the parent stays at y = 0 while the child and its grandchild
  // move by 2, which makes two reports.
  tree.applyTransformation(nullptr, translation(0, 2, 0), CoordinateSpace::kWorld, recorder());
  EXPECT_FLOAT_EQ(tree.getTransform(parent).offset.y, 0);
  EXPECT_FLOAT_EQ(tree.getTransform(grandchild).offset.y, 2);
  EXPECT_EQ(reported.size(), 2u);
}

// Replacing sets the world transform outright. The flag decides what the child keeps: its local
// transform, so that it follows, or its world transform, so that it stays put.
TEST_F(TransformTreeEditTest, ReplaceTransformation_WithAndWithoutDescendants) {
  for (bool withDescendants : {true, false}) {
    SCOPED_TRACE(withDescendants ? "with descendants" : "without");
    tree.clear();
    graph.clear();
    reported.clear();
    const MovableUID top = add("Top", kInvalidMovableUID, randomPlacement(rng), 1);
    const MovableUID object = add("O", top, randomPlacement(rng), 2);
    const MovableUID child = add("C", object, randomPlacement(rng), 3);
    const MovableUID other = add("Other", kInvalidMovableUID, randomPlacement(rng), 4);
    const Transform childWorld = tree.getTransform(child);
    const Imath::M44d childLocal = toImath(tree.getRecord(child)->ownTransform.toTransform());
    const Transform w = randomPlacement(rng);
    // The child's parent is in the set: it is left alone.
    const IdTable ids = table({object, other, child});
    tree.replaceTransformation(&ids, w, recorder(), withDescendants);
    for (MovableUID id : {object, other}) {
      EXPECT_LT(relativeError(toImath(tree.getTransform(id)), toImath(w)), 1e-6) << id;
      ASSERT_EQ(reported[id].size(), 1u) << id;
      EXPECT_EQ(reported[id][0], w) << id;
    }
    EXPECT_LT(storageError(tree, object, top), 1e-5);
    if (withDescendants) {
      // The child kept its local transform, so its world is that local under the new placement w.
      EXPECT_LT(relativeError(toImath(tree.getTransform(child)), childLocal * toImath(w)), 1e-5);
      EXPECT_EQ(reported[child].size(), 1u);
    } else {
      // Compared exactly: the child's world must not pass through any recomputation.
      EXPECT_EQ(tree.getTransform(child), childWorld);
      EXPECT_FALSE(reported.count(child));
    }
    // Holds in both modes. When the child stays put, its local transform has to be rewritten
    // against the parent's new world, or the next update from above would make it jump.
    EXPECT_LT(storageError(tree, child, object), 1e-5);
    EXPECT_FALSE(reported.count(top));
  }
}

TEST_F(TransformTreeEditTest, MovePivot_ConvertsTheDisplacementIntoOwnCoordinates) {
  // The pivot is stored before the object's scale. Here x is scaled by 2, so the displacement (4,
  // 2, 0) becomes (2, 2, 0) in own coordinates, and (1, 1, 1) moves to (3, 3, 1). The offset of 5
  // plays no part in a displacement.
  const MovableUID id = add("O", kInvalidMovableUID, {scale(2, 1, 1), {5, 0, 0}});
  tree.setPivotRaw(id, {1, 1, 1});
  tree.movePivot(id, {4, 2, 0}, CoordinateSpace::kLocal);
  EXPECT_EQ(tree.getPivot(id), Vector(3, 3, 1));

  // World space: the pivot's world position moves by the displacement.
  const MovableUID turned = add("T", id, {rotation({1, 2, 3}, 0.8f) * scale(2, 0.5f, 3), {1, 2, 3}});
  const Transform world = tree.getTransform(turned);
  // Uses the matrix without the offset, which would cancel in the difference below anyway.
  const Vector before = world.m * tree.getPivot(turned);
  tree.movePivot(turned, {1, -2, 0.5f}, CoordinateSpace::kWorld);
  const Vector moved = world.m * tree.getPivot(turned) - before;
  EXPECT_LT((toImath(moved) - Imath::V3d(1, -2, 0.5)).length(), 1e-5);

  // A flat object's inverse counts as the identity: the pivot stays finite.
  const MovableUID flat = add("F", kInvalidMovableUID, {scale(1, 0, 1), {}});
  // The zero scale in y has no inverse. With the identity in its place each call adds (1, 1, 1)
  // unchanged in either space, so two calls lead from zero to (2, 2, 2).
  tree.movePivot(flat, {1, 1, 1}, CoordinateSpace::kWorld);
  tree.movePivot(flat, {1, 1, 1}, CoordinateSpace::kLocal);
  EXPECT_EQ(tree.getPivot(flat), Vector(2, 2, 2));
  // An unknown id: the call just has to return.
  tree.movePivot(12345, {1, 1, 1}, CoordinateSpace::kWorld);
}

// Detached mode turns edits, path creation and naming into calls without effect that return -1, a
// null name or an empty string. The raw pivot setter still works.
TEST_F(TransformTreeEditTest, DetachedMode_IgnoresEdits) {
  tree.setDetachedMode(true);
  const MovableUID id = tree.addDetachedObject(translation(1, 0, 0), {}, 3, "D");
  const IdTable ids = table({id});
  tree.applyTransformation(&ids, translation(1, 0, 0), CoordinateSpace::kWorld, recorder());
  tree.replaceTransformation(&ids, {}, recorder(), true);
  tree.movePivot(id, {1, 0, 0}, CoordinateSpace::kWorld);
  // Had the translation gone through, x would be 2; had the replacement gone through, the offset
  // would be zero.
  EXPECT_EQ(tree.getTransform(id), translation(1, 0, 0));
  EXPECT_EQ(tree.getPivot(id), Vector());
  EXPECT_TRUE(reported.empty());
  tree.setPivotRaw(id, {0, 1, 0});
  EXPECT_EQ(tree.getPivot(id), Vector(0, 1, 0));
  EXPECT_EQ(tree.findOrCreateByPath("A/B", "", nullptr), -1);
  EXPECT_EQ(tree.makeUniqueName(-1, "A", " (%d)", -1, false).ptr(), nullptr);
  EXPECT_TRUE(tree.renameObject(id, "E", true).isEmpty());
}

// Applies a long random mix of operations and checks at intervals that the stored worlds still
// agree with the stored locals. `live` mirrors the ids that should exist, so each operation that
// adds or removes objects must update it too.
TEST_F(TransformTreeEditTest, RandomEdits_KeepWorldEqualToParentWorldTimesLocal) {
  std::vector<MovableUID> live;
  // Needs a non-empty list, since size() - 1 would wrap around at zero. The loop therefore just
  // adds objects until five are alive.
  auto pick = [&]() { return live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)]; };
  // Counts an object as below itself, so one test rules out both linking an object to itself and
  // linking it under its own descendant.
  auto isBelow = [&](MovableUID id, MovableUID ancestor) {
    for (MovableUID p = id; p >= 0; p = tree.getRecord(p)->parent)
      if (p == ancestor) return true;
    return false;
  };
  // `checked` and `counts` show at the end that the run did real work and did not skip its way
  // through.
  int checked = 0, counts[6] = {};
  auto check = [&]() {
    // Also requires that no id in `live` has been deleted behind the test's back, for example by
    // the removal of its parent.
    for (MovableUID id : live) {
      const TransformTree::ObjectRecord* record = tree.getRecord(id);
      ASSERT_FALSE(tree.isDeleted(id));
      if (record->parent >= 0) {
        ASSERT_LT(storageError(tree, id, record->parent), 1e-4) << id;
        ++checked;
      }
    }
  };
  // Placements and edits as a scene and a gizmo make them, so that ten levels
  // of parents stay well conditioned in float: turns, moves and moderate
  // scales (uniform for the edits).
  auto placement = [&]() {
    std::uniform_real_distribution<float> unit(-1, 1), size(0.7f, 1.4f);
    // The z part of the axis lies between 0.5 and 2.5, so the axis can never be the zero vector.
    return Transform{rotation({unit(rng), unit(rng), unit(rng) + 1.5f}, 3.0f * unit(rng)) *
                         scale(size(rng), size(rng), size(rng)),
                     {10 * unit(rng), 10 * unit(rng), 10 * unit(rng)}};
  };
  auto randomEdit = [&]() {
    std::uniform_real_distribution<float> unit(-1, 1), size(0.8f, 1.25f);
    // One factor for the three axes keeps the scale uniform, so repeated edits under rotated
    // parents add no shear of their own.
    const float k = size(rng);
    return Transform{rotation({unit(rng), unit(rng), unit(rng) + 1.5f}, 3.0f * unit(rng)) * scale(k, k, k),
                     {5 * unit(rng), 5 * unit(rng), 5 * unit(rng)}};
  };
  std::uniform_int_distribution<int> op(0, 9);
  for (int i = 1; i <= 2000; ++i) {
    const int choice = live.size() < 5 ? 0 : op(rng);
    if (choice < 3) {
      // Choice 0 makes a root object; 1 and 2 put the new one under a random parent. While the
      // list is empty the first test keeps pick() from being called.
      const MovableUID parent = live.empty() || choice == 0 ? kInvalidMovableUID : pick();
      live.push_back(add(("n" + std::to_string(i)).c_str(), parent, placement(), i));
      ++counts[0];
    } else if (choice == 3) {
      // Relink an object that keeps a world entry under an object outside its subtree.
      const MovableUID child = pick(), parent = pick();
      if (tree.getRecord(child)->worldTransformIndex < 0 || isBelow(parent, child)) continue;
      // The order matters: recomputeLocalTransforms derives the local transform from the world
      // entry and the current parent, so the new link must be in place first. This is also why
      // objects without a world entry are skipped above.
      tree.unlinkFromParent(child);
      tree.linkToParent(parent, child, 0);
      tree.recomputeLocalTransforms(child);
      ++counts[1];
    } else if (choice < 6) {
      // The two picks may be the same object, or one may lie above the other, so duplicates and
      // nested sets occur here as well.
      IdTable ids = table({pick(), pick()});
      const CoordinateSpace space = choice == 4 ? CoordinateSpace::kWorld : CoordinateSpace::kLocal;
      tree.setPivotRaw(ids[0], {1, 2, 3});
      tree.applyTransformation(&ids, randomEdit(), space, nullptr);
      ++counts[2];
    } else if (choice == 6) {
      IdTable ids = table({pick()});
      tree.replaceTransformation(&ids, placement(), nullptr, true);
      ++counts[3];
    } else if (choice == 7) {
      const MovableUID id = pick();
      tree.removeObject(id);
      // Just the removed id leaves the list. Its children stay, so they have to survive the
      // removal, which check() asserts.
      live.erase(std::find(live.begin(), live.end(), id));
      ++counts[4];
    } else {
      // Small subtrees only, so that repeated clones do not double the tree.
      const MovableUID source = pick(), parent = pick();
      IdTable subtree;
      // The walk marks what it has visited, so marks left by an earlier walk have to be emptied
      // before a new one starts.
      tree.visitedFlags.setCount(0);
      tree.collectSubtree(source, subtree, false);
      if (subtree.count > 20) continue;
      ClonePairs pairs;
      tree.cloneObject(source, parent, true, tlas, pairs);
      // The pairs cover the whole cloned subtree, so the copied descendants enter the list along
      // with the top clone.
      for (const TransformTree::ClonePair& pair : pairs) live.push_back(pair.clone);
      ++counts[5];
    }
    if (i % 100 == 0) check();
  }
  // Guards against an empty success: objects under a parent must have been compared more than 2000
  // times, and each of the six kinds of operation must have run more than 50 times.
  EXPECT_GT(checked, 2000);
  for (int c : counts) EXPECT_GT(c, 50);
}

// --- Names ---

TEST_F(TransformTreeEditTest, MakeUniqueName_ScansTheSiblingsNumbers) {
  // With keepBaseWhenFree false the result is one above the highest number in use: 2 and 7 give 8,
  // and a lone "Light (3)" gives 4 although "Light" itself is free. With true, the base is taken
  // if free, otherwise the first free number from 2 up, so 2 and 7 give 3. "Boxer", "(x)" and
  // "(03)" do not count as numbered names.
  const struct {
    std::vector<const char*> siblings;
    const char* base;
    bool keepBaseWhenFree;
    const char* expected;
  } cases[] = {
      {{"Box", "Box (2)", "Box (7)"}, "Box", false, "Box (8)"},
      {{"Boxer"}, "Box", false, "Box"},
      {{"Light", "Light (3)"}, "Light", false, "Light (4)"},
      {{"Light (3)"}, "Light", false, "Light (4)"},
      {{"Lamp (x)", "Lamp (03)", "Lamp"}, "Lamp", false, "Lamp (2)"},
      {{}, "Light", false, "Light"},
      {{"Box"}, "Box", true, "Box (2)"},
      {{"Box", "Box (2)", "Box (7)"}, "Box", true, "Box (3)"},
      {{"Box (2)"}, "Box", true, "Box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    tree.clear();
    graph.clear();
    const MovableUID parent = add("Parent", kInvalidMovableUID);
    for (const char* name : c.siblings) add(name, parent);
    // The same names elsewhere do not count.
    add("Box", kInvalidMovableUID);
    add("Light", kInvalidMovableUID);
    EXPECT_STREQ(tree.makeUniqueName(parent, c.base, " (%d)", -1, c.keepBaseWhenFree).ptr(), c.expected);
  }
  // The excluded sibling and deleted ones do not count.
  tree.clear();
  graph.clear();
  const MovableUID box = add("Box", kInvalidMovableUID);
  // Excluding the object itself leaves its current name free, which a rename to the same name
  // relies on.
  EXPECT_STREQ(tree.makeUniqueName(-1, "Box", " (%d)", box, true).ptr(), "Box");
  tree.markObjectDeleted(box);
  EXPECT_STREQ(tree.makeUniqueName(-1, "Box", " (%d)", -1, false).ptr(), "Box");
}

// The trailing number is removed and the rest is made unique among the siblings. "Lamp (3)"
// becomes "Lamp", which is taken, so "Lamp (2)" results. A suffix that is not a number stays part
// of the name.
TEST_F(TransformTreeEditTest, MakeUniqueSiblingName_DropsTheNumberFirst) {
  const MovableUID parent = add("Parent", kInvalidMovableUID);
  add("Lamp", parent);
  add("Light", kInvalidMovableUID);
  EXPECT_STREQ(tree.makeUniqueSiblingName("Light (3)", parent).ptr(), "Light");
  EXPECT_STREQ(tree.makeUniqueSiblingName("Lamp (3)", parent).ptr(), "Lamp (2)");
  EXPECT_STREQ(tree.makeUniqueSiblingName("Light (x)", parent).ptr(), "Light (x)");
  // One number is dropped, not both: reducing it further to "Light" would meet the root object of
  // that name and give a numbered "Light" instead.
  EXPECT_STREQ(tree.makeUniqueSiblingName("Light (3) (4)", -1).ptr(), "Light (3)");
}

// The slash separates the levels of a path, so a cleaned name must not contain one; it and the
// quote become spaces. The original name is kept, while path lookup follows the new name at once.
TEST_F(TransformTreeEditTest, RenameObject_CleansTheTextAndAvoidsSiblingNames) {
  const MovableUID box = add("Box", kInvalidMovableUID);
  const MovableUID other = add("Other", kInvalidMovableUID);
  EXPECT_STREQ(tree.renameObject(other, "a/b\"c", true).ptr(), "a b c");
  EXPECT_STREQ(tree.getName(other).ptr(), "a b c");
  EXPECT_STREQ(tree.getOriginalName(other).ptr(), "Other");
  EXPECT_EQ(tree.findObjectByPath("a b c"), other);
  EXPECT_EQ(tree.findObjectByPath("Other"), -1);
  EXPECT_STREQ(tree.renameObject(other, "Box", true).ptr(), "Box (2)");
  // Its own name is free for itself.
  EXPECT_STREQ(tree.renameObject(box, "Box", true).ptr(), "Box");
  EXPECT_EQ(tree.findObjectByPath("Box"), box);
  // Without makeUnique the text is stored as given.
  EXPECT_STREQ(tree.renameObject(other, "x/y", false).ptr(), "x/y");
  // Null and empty text are both refused and leave the old name in place. The cast gives the two
  // list elements one common type, without which the loop would not compile.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_TRUE(tree.renameObject(box, text, true).isEmpty());
    EXPECT_STREQ(tree.getName(box).ptr(), "Box");
  }
  EXPECT_TRUE(tree.renameObject(999, "Z", true).isEmpty());
}

// Lookups by path must follow when an ancestor is renamed. Two levels below the group are checked,
// so updating the direct children alone would not be enough.
TEST_F(TransformTreeEditTest, RenamingAGroup_MovesItsDescendantsPaths) {
  const MovableUID source = add("Table", kInvalidMovableUID, {}, tlas.addInstance(blas, nullptr, 0));
  const MovableUID group = tree.findOrCreateByPath("G", "", nullptr);
  markNew(group);
  const MovableUID child = tree.findOrCreateByPath("G/Table clone1", "", nullptr);
  const MovableUID grandchild = tree.findOrCreateByPath("G/Table clone1/Leg", "", nullptr);
  EXPECT_STREQ(tree.renameObject(group, "H", true).ptr(), "H");
  EXPECT_EQ(tree.findObjectByPath("H/Table clone1"), child);
  EXPECT_EQ(tree.findObjectByPath("H/Table clone1/Leg"), grandchild);
  EXPECT_EQ(tree.findObjectByPath("G/Table clone1"), -1);
  EXPECT_EQ(tree.findObjectByPath("G/Table clone1/Leg"), -1);
  // The clone name probes the current paths: the group's child holds clone1.
  ClonePairs pairs;
  // "H/Table clone1" is taken by the child, so the number moves on to 2. If paths from before the
  // rename were still in use, clone1 would look free and two siblings would share a name.
  const MovableUID clone = tree.cloneObject(source, group, true, tlas, pairs);
  EXPECT_STREQ(tree.getName(clone).ptr(), "Table clone2");
}

// Existing levels are reused and missing ones are created from the top down, which the consecutive
// ids after the room's show. The created levels are linked with kind 1.
TEST_F(TransformTreeEditTest, FindOrCreateByPath_MakesMissingLevelsParentFirst) {
  const MovableUID room = tree.addObject({}, {}, "Room", "Room", kInvalidMovableUID, true, -1, 1);
  const MovableUID chair = tree.findOrCreateByPath("Room/Furniture/Chair", "", nullptr);
  const MovableUID furniture = tree.findObjectByPath("Room/Furniture");
  ASSERT_NE(furniture, -1);
  EXPECT_EQ(furniture, room + 1);
  EXPECT_EQ(chair, room + 2);
  EXPECT_EQ(tree.getRecord(chair)->parent, furniture);
  EXPECT_EQ(linkKind(furniture, room), 1);
  EXPECT_EQ(linkKind(chair, furniture), 1);
  for (MovableUID id : {furniture, chair}) {
    EXPECT_TRUE(tree.getRecord(id)->flags & TransformTree::kLoadFlag);
    EXPECT_EQ(tree.getTransform(id), Transform());
    EXPECT_STREQ(tree.getOriginalName(id).ptr(), tree.getName(id).ptr());
  }
  bool exists = false;
  // The second argument names a child to look for under the path's object, and the flag tells
  // whether it is there: "Table" is not, "Chair" is.
  EXPECT_EQ(tree.findOrCreateByPath("Room/Furniture", "Table", &exists), furniture);
  EXPECT_FALSE(exists);
  EXPECT_EQ(tree.findOrCreateByPath("Room/Furniture", "Chair", &exists), furniture);
  EXPECT_TRUE(exists);
  // Created levels leave the flag alone; a top-level group has no load flag.
  exists = false;
  const MovableUID solo = tree.findOrCreateByPath("Solo", "Chair", &exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(tree.getRecord(solo)->parent, -1);
  EXPECT_FALSE(tree.getRecord(solo)->flags & TransformTree::kLoadFlag);
  // Room, Furniture, Chair and Solo: the repeated lookups created nothing.
  EXPECT_EQ(tree.recordCount(), 4);
  EXPECT_EQ(tree.findOrCreateByPath("", "", nullptr), -1);
}

// --- Cloning ---

TEST_F(TransformTreeEditTest, CloneObject_NamesLinksAndCopiesTheSubtree) {
  const MovableUID room = add("Room", kInvalidMovableUID);
  const MovableUID tableId = withInstance("Table", room, randomPlacement(rng));
  const MovableUID leg = withInstance("Leg", tableId, randomPlacement(rng));
  const MovableUID top = add("Top", tableId, randomPlacement(rng));
  TestObject object(kObjectScatter);
  // Gives the source what a clone treats in different ways: the pivot is copied, the application
  // object is cloned, and the material is left to the application.
  const int32_t material = dressUp(tableId, object, {1, 2, 3});
  // The newest existing clone carries the number 4.
  const MovableUID old = add("Table clone4", room);
  // The source link makes this a known clone of the table, so the next number is 4 + 1 = 5,
  // although clone1 to clone3 are free.
  connectSource(old, tableId);

  ClonePairs pairs;
  const int32_t instancesBefore = tlas.instanceCount();
  const MovableUID clone = tree.cloneObject(tableId, room, true, tlas, pairs);
  EXPECT_STREQ(tree.getName(clone).ptr(), "Table clone5");
  EXPECT_STREQ(tree.getOriginalName(clone).ptr(), "Table");
  EXPECT_LT(relativeError(toImath(tree.getTransform(clone)), toImath(tree.getTransform(tableId))), 1e-6);
  EXPECT_EQ(tree.getPivot(clone), Vector(1, 2, 3));
  EXPECT_EQ(tlas.instanceCount(), instancesBefore + 2);  // the table's and the leg's
  EXPECT_NE(tree.getInstanceId(clone), tree.getInstanceId(tableId));
  EXPECT_EQ(tree.findObjectByInstance(tree.getInstanceId(clone)), clone);
  ASSERT_EQ(object.clones.size(), 1u);
  EXPECT_EQ(tree.getMovableObject(clone), object.clones[0].get());
  EXPECT_EQ(object.clones[0]->cloneFlag, 1);
  // The cloned application object is handed the new instance's id, so the instance has to exist
  // before that object is cloned.
  EXPECT_EQ(object.clones[0]->cloneInstance, tree.getInstanceId(clone));
  // The application copies its material assignment from the pairs.
  EXPECT_EQ(tree.getRecord(clone)->materialIndex, kInvalidMaterialIndex);
  EXPECT_EQ(useCount(material), 1);
  EXPECT_TRUE(graph.isConnected({Graph::kObjectNode, clone, "src"}, {Graph::kObjectNode, tableId, "clones"}));
  EXPECT_TRUE(graph.isConnected({Graph::kObjectNode, clone, nullptr}, {Graph::kNewObjectsNode, 0}));
  EXPECT_EQ(linkKind(clone, room), 0);
  // The children come along under the clone with their own names.
  const std::vector<MovableUID> cloned = children(clone);
  ASSERT_EQ(cloned.size(), 2u);
  EXPECT_STREQ(tree.getName(cloned[0]).ptr(), "Leg");
  EXPECT_STREQ(tree.getName(cloned[1]).ptr(), "Top");
  EXPECT_EQ(tree.findObjectByPath("Room/Table clone5/Leg"), cloned[0]);
  EXPECT_LT(storageError(tree, cloned[0], clone), 1e-5);
  ASSERT_EQ(pairs.count, 3);
  // The top of the subtree comes first, then the children in sibling order, so a reader of the
  // pairs meets the parent before its children.
  EXPECT_EQ(pairs[0].clone, clone);
  EXPECT_EQ(pairs[0].source, tableId);
  EXPECT_EQ(pairs[1].source, leg);
  EXPECT_EQ(pairs[2].source, top);

  // A clone of the clone is named after the chain source and linked to it.
  pairs.setCount(0);
  // The name and the source link go back to the table, whose newest clone is now 5, hence 6. The
  // application object is cloned from the direct source instead, so it appears under the first
  // clone's object.
  const MovableUID again = tree.cloneObject(clone, kInvalidMovableUID, true, tlas, pairs);
  EXPECT_STREQ(tree.getName(again).ptr(), "Table clone6");
  EXPECT_TRUE(graph.isConnected({Graph::kObjectNode, again, "src"}, {Graph::kObjectNode, tableId, "clones"}));
  EXPECT_FALSE(graph.isConnected({Graph::kObjectNode, again, "src"}, {Graph::kObjectNode, clone, "clones"}));
  EXPECT_EQ(children(again).size(), 2u);
  EXPECT_EQ(tree.getMovableObject(again), object.clones[0]->clones[0].get());

  // Without clones the count starts at 1; a taken path moves it on.
  const MovableUID chair = add("Chair", kInvalidMovableUID);
  add("Chair clone1", kInvalidMovableUID);
  // The path is probed under the target parent: "Chair clone1" exists at the root, which moves the
  // number to 2, but not in the room, where 1 is free.
  EXPECT_STREQ(tree.makeCloneName("Chair", chair, kInvalidMovableUID).ptr(), "Chair clone2");
  EXPECT_STREQ(tree.makeCloneName("Chair", chair, room).ptr(), "Chair clone1");
}

// An object linked to the new-objects node is copied as an independent object: its copy is named
// like a sibling, with the highest number 3 leading to 4, and gets no link back to a source.
TEST_F(TransformTreeEditTest, CloneObject_OfANewObjectGetsASiblingNameAndNoSourceLink) {
  const MovableUID group = add("Group (3)", kInvalidMovableUID);
  markNew(group);
  add("Inner", group);
  ClonePairs pairs;
  const MovableUID clone = tree.cloneObject(group, kInvalidMovableUID, true, tlas, pairs);
  EXPECT_STREQ(tree.getName(clone).ptr(), "Group (4)");
  const Graph::ConnectionList* src = graph.connectionsFrom({Graph::kObjectNode, clone, "src"});
  EXPECT_TRUE(!src || src->count() == 0);
  // Cloned into itself: the new subtree is not cloned again.
  pairs.setCount(0);
  const MovableUID inside = tree.cloneObject(group, group, true, tlas, pairs);
  // The group and Inner make two pairs. The fresh copy is itself a child of the group by now, so a
  // walk that picked it up would go on cloning its own output.
  EXPECT_EQ(pairs.count, 2);
  EXPECT_EQ(children(inside).size(), 1u);
  EXPECT_EQ(children(group).size(), 2u);
  // Without makeName the chain source's name is used unchanged.
  EXPECT_STREQ(tree.getName(tree.cloneObject(group, kInvalidMovableUID, false, tlas, pairs)).ptr(), "Group (3)");
}

// --- Loading fix-up ---

TEST_F(TransformTreeEditTest, FixUpAfterLoad_ParentsWithoutALinkGoToTheRoot) {
  WarningCapture warnings;
  const MovableUID lost = addSaved("Lost", translation(1, 2, 3));
  tree.fixUpAfterLoad(tlas);
  EXPECT_EQ(warnings.lines, std::vector<std::string>{missingParent("Lost")});
  EXPECT_EQ(tree.getRecord(lost)->parent, -1);
  EXPECT_EQ(linkKind(lost, -1), 0);
  EXPECT_EQ(tree.findObjectByPath("Lost"), lost);
  EXPECT_EQ(tree.getTransform(lost), translation(1, 2, 3));
}

// Three loaded objects cover a nested group, a group under a scene object and a clone. The saved
// world transforms win over anything derived from parents or the clone's source, and the locals
// are computed to fit them.
TEST_F(TransformTreeEditTest, FixUpAfterLoad_KeepsSavedWorldsAndRestoresClones) {
  WarningCapture warnings;
  const MovableUID room = add("Room", kInvalidMovableUID, randomPlacement(rng));
  const MovableUID lamp = withInstance("Lamp", room, randomPlacement(rng));
  TestObject object(kObjectScatter);
  const int32_t material = dressUp(lamp, object, {0, 1, 0});
  // Saved in an order where a child comes before its parent.
  const Transform groupWorld = randomPlacement(rng), innerWorld = randomPlacement(rng),
                  cloneWorld = randomPlacement(rng);
  // Inner gets a lower id than its parent, so handling records strictly by id would reach it
  // before the group is linked.
  const MovableUID inner = addSaved("Inner", innerWorld);
  const MovableUID group = addSaved("Group", groupWorld);
  const MovableUID clone = addSaved("Lamp clone1", cloneWorld);
  connectParent(inner, group);
  connectParent(group, room);
  connectParent(clone, room);
  // A restored clone has no instance, application object, material or pivot of its own in this
  // setup. It takes them from the object this link leads to.
  connectSource(clone, lamp);
  const int32_t instancesBefore = tlas.instanceCount();

  tree.fixUpAfterLoad(tlas);
  EXPECT_TRUE(warnings.lines.empty());
  const struct {
    MovableUID id, parent;
    Transform world;
    const char* path;
  } expected[] = {{inner, group, innerWorld, "Room/Group/Inner"},
                  {group, room, groupWorld, "Room/Group"},
                  {clone, room, cloneWorld, "Room/Lamp clone1"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(tree.getRecord(e.id)->parent, e.parent);
    EXPECT_LT(relativeError(toImath(tree.getTransform(e.id)), toImath(e.world)), 1e-5);
    EXPECT_LT(storageError(tree, e.id, e.parent), 1e-5);
    EXPECT_EQ(tree.findObjectByPath(e.path), e.id);
  }
  // One new instance, for the clone; the two groups stay plain nodes.
  EXPECT_EQ(tlas.instanceCount(), instancesBefore + 1);
  EXPECT_NE(tree.getInstanceId(clone), -1);
  EXPECT_EQ(tree.findObjectByInstance(tree.getInstanceId(clone)), clone);
  ASSERT_EQ(object.clones.size(), 1u);
  EXPECT_EQ(tree.getMovableObject(clone), object.clones[0].get());
  // The flag is 0 when a clone is restored by loading and 1 when cloneObject makes it, so the
  // application object can tell the two apart.
  EXPECT_EQ(object.clones[0]->cloneFlag, 0);
  EXPECT_EQ(object.clones[0]->id, clone);
  // Unlike cloneObject, loading assigns the source's material itself, which raises its use count
  // from 1 to 2.
  EXPECT_EQ(tree.getRecord(clone)->materialIndex, material);
  EXPECT_EQ(useCount(material), 2);
  EXPECT_EQ(tree.getPivot(clone), Vector(0, 1, 0));
}

// Each case builds links that are not a proper tree, runs the fix-up and then checks the same
// rules: one parent link for each object that is not deleted, paths that can be built, and walks
// that end.
TEST_F(TransformTreeEditTest, FixUpAfterLoad_BreaksHostileGraphs) {
  const struct {
    const char* name;
    std::function<void()> build;
    std::vector<std::string> warnings;
  } cases[] = {
      {"self-parented new object",
       [this] {
         const MovableUID a = addSaved("A");
         connectParent(a, a);
       },
       {missingParent("A")}},
      {"cycle of two new objects",
       [this] {
         // One warning is enough: once A hangs at the root, its link to B is gone and B's link to
         // A is valid.
         const MovableUID a = addSaved("A"), b = addSaved("B");
         connectParent(a, b);
         connectParent(b, a);
       },
       {missingParent("A")}},
      {"scene object under its own descendant",
       [this] {
         const MovableUID s = add("S", kInvalidMovableUID);
         const MovableUID d = add("D", add("C", s));
         // S already has its link to the root, so this is a second one that would close a loop
         // through C and D. It has to go without a warning, since S never lacked a parent.
         connectParent(s, d);
         // A child link from another slot than "parent" joins no walk either.
         graph.connect({Graph::kObjectNode, s, "src"}, {Graph::kObjectNode, d, "children"}, 0);
       },
       {}},
      {"links to deleted and unknown records",
       [this] {
         const MovableUID gone = add("Gone", kInvalidMovableUID);
         tree.markObjectDeleted(gone);
         connectParent(addSaved("A"), gone);
         // No record has the id 999. Like the deleted parent above it counts as missing, while C
         // keeps its valid link to a scene object.
         connectParent(addSaved("B"), 999);
         connectParent(addSaved("C"), add("Real", kInvalidMovableUID));
       },
       {missingParent("A"), missingParent("B")}},
      {"second parent link of a new object",
       [this] {
         const MovableUID a = addSaved("A"), b = addSaved("B");
         connectParent(b, a);
         // The first link leads to the root and the second to A's own child B. Keeping the root
         // link needs no warning; keeping the other would cut both objects off from the root.
         connectParent(a, -1);
         connectParent(a, b);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.clear();
    graph.clear();
    // A new capture for each case, so the lines compared below come from this build and fix-up
    // alone.
    WarningCapture warnings;
    c.build();
    tree.fixUpAfterLoad(tlas);
    EXPECT_EQ(warnings.lines, c.warnings);
    int linked = 0;
    for (MovableUID id = 0; id < tree.recordCount(); ++id) {
      // Counted before deleted records are skipped, so a deleted object that still has its parent
      // link is included in the number compared with the walk.
      linked += parentLinkCount(id) == 1;
      if (tree.isDeleted(id)) continue;
      EXPECT_EQ(parentLinkCount(id), 1) << id;
      EXPECT_NE(tree.getFullPath(id).ptr(), nullptr);
      IdTable subtree;
      tree.visitedFlags.setCount(0);
      tree.collectSubtree(id, subtree, false);
      // A subtree larger than the number of records would mean that some object was collected
      // twice.
      EXPECT_LE(subtree.count, tree.recordCount());
    }
    // The walk from the root reaches every linked object once; a cut-off
    // keeps a broken graph from hanging the test.
    int visited = 0;
    // Returning false ends the walk, here at the 101st object. The invalid id stands for the root,
    // so an object left in a loop of its own would be missing from the count.
    tree.forEachInSubtree([&](MovableUID) { return ++visited <= 100; }, nullptr, kInvalidMovableUID);
    EXPECT_EQ(visited, linked);
  }
}

}  // namespace
}  // namespace zvdx
