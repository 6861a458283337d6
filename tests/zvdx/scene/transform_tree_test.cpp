// The transform tree: decomposed storage, records and indexes, hierarchy and
// materials, selection and detached mode. Reference products come from
// Imath's double-precision matrices.
#include "zvdx/scene/transform_tree.h"

#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree_fixture.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

// --- Decomposition ---

TEST(DecomposedTransform, Decompose_SpecialMatricesKeepTheirExactParts) {
  // The outcomes differ in strictness. The two exact ones demand the input back bit for bit in one
  // part and the identity in the other, while a mirrored matrix is compared with a tolerance
  // because its parts are computed.
  enum Expect { kExactRotation, kExactStretch, kMirrored, kZero };
  struct Case {
    const char* name;
    Matrix m;
    Expect expect;
  };
  const float nan = std::nanf("");
  // Matrices are written column by column, so "scale with shear" has zeros below its diagonal. It
  // already has the stretch's triangular form and must come back whole as the stretch, with an
  // identity rotation.
  const Case cases[] = {
      {"rotation", rotation({1, 2, 3}, 0.7f), kExactRotation},
      {"quarter turn", Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), kExactRotation},
      {"scale", scale(2, 3, 0.5f), kExactStretch},
      {"scale with shear", Matrix({2, 0, 0}, {0.5f, 3, 0}, {0.25f, 0.1f, 4}), kExactStretch},
      {"mirror in z", scale(1, 1, -1), kMirrored},
      {"mirror in y", scale(1, -1, 1), kMirrored},
      {"rotated mirror", rotation({0.3f, -1, 0.5f}, 1.1f) * scale(2, -0.5f, 1.5f), kMirrored},
      {"zero column 0", Matrix({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), kZero},
      {"zero column 1", Matrix({1, 0, 0}, {0, 0, 0}, {0, 0, 1}), kZero},
      {"zero column 2", Matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 0}), kZero},
      {"NaN column", Matrix({1, 0, 0}, {0, nan, 0}, {0, 0, 1}), kZero},
  };
  const Vector offset(4, -5, 6);
  // Spelled out with three zero vectors because a default Matrix is the identity.
  const Matrix zero{Vector(), Vector(), Vector()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecomposedTransform d = DecomposedTransform::decompose({c.m, offset});
    // The offset takes no part in the decomposition, so it is compared exactly for every case, the
    // singular and NaN ones included.
    EXPECT_EQ(d.offset, offset);
    EXPECT_EQ(d.toTransform().offset, offset);
    switch (c.expect) {
      case kExactRotation:
        EXPECT_EQ(d.rotation, c.m);
        EXPECT_EQ(d.stretch, Matrix());
        EXPECT_EQ(d.toMatrix(), c.m);
        break;
      case kExactStretch:
        EXPECT_EQ(d.rotation, Matrix());
        EXPECT_EQ(d.stretch, c.m);
        EXPECT_EQ(d.toMatrix(), c.m);
        break;
      case kMirrored:
        // The rotation stays proper and the reflection goes into the last diagonal entry of the
        // stretch, whichever axis was mirrored. For the mirror in y, rotation diag(1, -1, -1)
        // times stretch diag(1, 1, -1) gives diag(1, -1, 1).
        EXPECT_NEAR(determinant(d.rotation), 1.0, 1e-6);
        EXPECT_LT(d.stretch[2][2], 0.0f);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(d.toMatrix().element(k), c.m.element(k), 1e-6) << k;
        break;
      case kZero:
        // One unusable column is enough to zero the whole stretch: the two good columns of "zero
        // column 0" are not kept either.
        EXPECT_EQ(d.stretch, zero);
        // The rotation keeps the input, so only a finite input composes to zero.
        if (std::isfinite(c.m[1][1])) {
          // Zero times NaN is NaN, so the NaN case could not pass this comparison. Testing element
          // [1][1] is enough because it is where the table's one NaN stands.
          EXPECT_EQ(d.toMatrix(), zero);
        }
        break;
    }
  }
}

TEST(DecomposedTransform, Decompose_RandomMatricesGiveProperRotationAndTriangularStretch) {
  // A fixed seed makes the matrix number printed by a failing assertion reproducible.
  std::mt19937 rng(102);
  std::uniform_real_distribution<float> entry(-2, 2);
  for (int i = 0; i < 10000; ++i) {
    Matrix m;
    for (int c = 0; c < 3; ++c) m[c] = {entry(rng), entry(rng), entry(rng)};
    const DecomposedTransform d = DecomposedTransform::decompose({m, {}});
    const Matrix& r = d.rotation;
    // The columns must be orthonormal: each has length 1, and different columns are perpendicular.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        ASSERT_NEAR(dot(r[a], r[b]), a == b ? 1.0 : 0.0, 1e-5) << "matrix " << i << " columns " << a << b;
    // Orthonormal columns alone would also admit a reflection, whose determinant is -1. The sign
    // has to end up in the stretch instead.
    ASSERT_NEAR(determinant(r), 1.0, 1e-5) << i;
    // The first index is the column, so these three are the entries below the diagonal. They must
    // be exactly zero, not just small.
    ASSERT_EQ(d.stretch[0][1], 0.0f) << i;
    ASSERT_EQ(d.stretch[0][2], 0.0f) << i;
    ASSERT_EQ(d.stretch[1][2], 0.0f) << i;
    float largest = 0, diff = 0;
    for (int k = 0; k < 9; ++k) {
      largest = std::max(largest, std::fabs(m.element(k)));
      diff = std::max(diff, std::fabs(d.toMatrix().element(k) - m.element(k)));
    }
    // The tolerance grows with the matrix: a largest entry of 2 allows a difference of 2e-5 in any
    // element.
    ASSERT_LE(diff, 1e-5f * largest) << i;
  }
}

TEST(DecomposedTransform, MakeUpAxisTransform_ModesAndScales) {
  struct Case {
    TransformTree::UpAxisConversion conversion;
    Vector yAxisTo;  // image of (0, 1, 0)
    float uniform;   // the scale of every axis
  };
  // Each conversion is a mode and a scale. Mode 1 turns y to +z, mode 2 turns it to -z, and modes
  // 0 and 3 leave its direction alone. The scale applies in every mode, so {1, 3} sends (0, 1, 0)
  // to (0, 0, 3).
  const Case cases[] = {
      {{0, 1.0f}, {0, 1, 0}, 1},  {{0, 2.0f}, {0, 2, 0}, 2}, {{1, 1.0f}, {0, 0, 1}, 1},
      {{2, 1.0f}, {0, 0, -1}, 1}, {{3, 2.0f}, {0, 2, 0}, 2}, {{1, 3.0f}, {0, 0, 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.conversion.mode << " scale " << c.conversion.scale);
    const Transform t = makeUpAxisTransform(c.conversion);
    EXPECT_EQ(t.offset, Vector());
    EXPECT_EQ(t.m * Vector(0, 1, 0), c.yAxisTo);
    EXPECT_EQ(t.m * Vector(1, 0, 0), Vector(c.uniform, 0, 0));
    // The two images above cover x and y. The column lengths also show that z gets the same scale.
    for (int col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(t.m[col].length(), c.uniform);
  }
  // Mode 0 with scale 1 must give exactly the default transform, not one that is merely close to
  // it.
  EXPECT_EQ(makeUpAxisTransform({0, 1.0f}), Transform());
  // Modes 1 and 2 undo each other.
  EXPECT_EQ(makeUpAxisTransform({1, 1.0f}).m * makeUpAxisTransform({2, 1.0f}).m, Matrix());
}

TEST(DecomposedTransform, RelativeTransform_MatchesImathAndTreatsSingularParentsAsIdentity) {
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i) {
    const Transform parent = randomPlacement(rng), world = randomPlacement(rng);
    // In column order the local transform is inverse(parent) x world. Imath's row vectors reverse
    // the factors, hence world * inverse(parent) in the expected value.
    const Imath::M44d local = toImath(relativeTransform(parent, world));
    EXPECT_LT(relativeError(local, toImath(world) * toImath(parent).inverse()), 1e-6) << i;
  }
  const Transform world = randomPlacement(rng);
  // These are singular in three ways: no extent at all, one flattened axis, and a uniform scale so
  // small that its determinant, 1e-60, underflows to zero in single precision. The parent's offset
  // is ignored as well, so the world transform comes back unchanged.
  for (const Matrix& singular : {scale(0, 0, 0), scale(1, 0, 1), scale(1e-20f, 1e-20f, 1e-20f)})
    EXPECT_EQ(relativeTransform({singular, {1, 2, 3}}, world), world);
}

// --- The tree ---
TEST_F(TransformTreeTest, AddObject_StoresWorldAndLocalSoThatTheirProductHolds) {
  // All placements handed to the tree are world placements, also those of nested objects. The tree
  // derives the local part from the parent's world transform.
  const Transform rootWorld = randomPlacement(rng), childWorld = randomPlacement(rng),
                  grandchildWorld = randomPlacement(rng);
  const MovableUID root = add("Room", kInvalidMovableUID, rootWorld, 3);
  const MovableUID child = add("Table", root, childWorld);
  const MovableUID grandchild = add("Lamp", child, grandchildWorld);
  // This object sets everything the add() helper leaves at a default: a pivot, an original name
  // that differs from the name, the not-linked parent, the load flag and link kind 0.
  const MovableUID loose =
      tree.addObject(childWorld, {1, 2, 3}, "Loose", "Original", TransformTree::kNotLinked, true, -1, 0);
  struct Case {
    MovableUID id;
    MovableUID parent;
    Transform world;
  };
  // The expected parents are raw values: -1 at root level and INT_MIN for an object added as not
  // linked. Both are negative, which is how the loop tells objects without a parent object from
  // real children.
  for (const Case& c : {Case{root, -1, rootWorld}, Case{child, root, childWorld},
                        Case{grandchild, child, grandchildWorld}, Case{loose, INT_MIN, childWorld}}) {
    SCOPED_TRACE(tree.getName(c.id).ptr());
    const TransformTree::ObjectRecord* record = tree.getRecord(c.id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parent, c.parent);
    EXPECT_LT(relativeError(toImath(tree.getTransform(c.id)), toImath(c.world)), 1e-6);
    if (c.parent >= 0) {
      // A child of a real object has two placements, its own local one and a world one stored
      // separately under this index. The product of the parent's world and the child's local must
      // reproduce the child's world.
      EXPECT_GE(record->worldTransformIndex, 0);
      EXPECT_LT(storageError(tree, c.id, c.parent), 1e-5);
    } else {
      // Without a parent object local and world are the same, so there is no separate world entry
      // and ownTransform holds the world placement.
      EXPECT_EQ(record->worldTransformIndex, -1);
      EXPECT_LT(relativeError(toImath(record->ownTransform.toTransform()), toImath(c.world)), 1e-6);
    }
  }
  EXPECT_EQ(tree.getRecord(loose)->flags, TransformTree::kLoadFlag);
  EXPECT_EQ(tree.getRecord(root)->flags, 0);
  EXPECT_EQ(tree.getPivot(loose), Vector(1, 2, 3));
  EXPECT_STREQ(tree.getOriginalName(loose).ptr(), "Original");
  EXPECT_EQ(tree.findObjectByInstance(3), root);
  EXPECT_EQ(tree.findObjectByPath("Room/Table/Lamp"), grandchild);
  // Not linked: no path, no graph link.
  EXPECT_EQ(tree.findObjectByPath("Loose"), -1);
  // Room, Table and Lamp have one link each, Room's leading to the root. The loose object adds
  // none.
  EXPECT_EQ(graph.connectionCount(), 3);
  EXPECT_EQ(children(kInvalidMovableUID), std::vector<MovableUID>{root});
  EXPECT_EQ(linkKind(child, root), 1);

  // Under a zero-scale parent the own transform is the world transform.
  const MovableUID flat = add("Flat", kInvalidMovableUID, {scale(0, 0, 0), {1, 1, 1}});
  // The product rule is not checked for this child. A parent of zero scale flattens whatever it is
  // multiplied with, so no local transform could reproduce the child's world.
  const MovableUID under = add("Under", flat, childWorld);
  EXPECT_LT(relativeError(toImath(tree.getRecord(under)->ownTransform.toTransform()), toImath(childWorld)),
            1e-6);
  // An unknown parent id counts as the root.
  const MovableUID orphan = add("Orphan", 99, childWorld);
  EXPECT_EQ(tree.getRecord(orphan)->parent, -1);
  EXPECT_EQ(tree.findObjectByPath("Orphan"), orphan);
}

TEST_F(TransformTreeTest, UpdateObject_ReplacesWorldStorageAndPivotOnly) {
  const MovableUID root = add("Room", kInvalidMovableUID, randomPlacement(rng));
  const MovableUID child = add("Lamp", root, randomPlacement(rng), 4);
  const DecomposedTransform local = tree.getRecord(child)->ownTransform;
  const Transform moved = randomPlacement(rng);
  // For a child, only the separate world entry is replaced. The local transform stays as it was,
  // so after this call the world is no longer parent x local.
  tree.updateObject(child, moved, {0, 1, 0}, 8);
  EXPECT_LT(relativeError(toImath(tree.getTransform(child)), toImath(moved)), 1e-6);
  EXPECT_EQ(tree.getRecord(child)->ownTransform.toTransform(), local.toTransform());
  EXPECT_EQ(tree.getPivot(child), Vector(0, 1, 0));
  EXPECT_EQ(tree.getInstanceId(child), 8);
  EXPECT_EQ(tree.findObjectByInstance(8), child);
  EXPECT_EQ(tree.findObjectByInstance(4), child);  // the previous entry stays
  // A root-level object has no separate world entry, so here the new placement has to reach the
  // one that getTransform reads for it. The instance -1 is stored too and takes the id away.
  tree.updateObject(root, moved, {}, -1);
  EXPECT_LT(relativeError(toImath(tree.getTransform(root)), toImath(moved)), 1e-6);
  EXPECT_EQ(tree.getInstanceId(root), -1);
}

TEST_F(TransformTreeTest, SetInstanceId_MovesTheIndexEntryWithoutDroppingAnotherObjects) {
  const MovableUID a = add("A", kInvalidMovableUID, {}, 5);
  tree.setInstanceId(a, 9);
  EXPECT_EQ(tree.getInstanceId(a), 9);
  EXPECT_EQ(tree.findObjectByInstance(9), a);
  // The old key must be gone, or a lookup of instance 5 would still lead to an object that now
  // answers to 9.
  EXPECT_EQ(tree.findObjectByInstance(5), -1);
  // B takes A's instance; A letting it go leaves B's entry alone.
  const MovableUID b = add("B", kInvalidMovableUID, {}, 9);
  // Both records hold instance 9 at this point, but the index entry names B, the later one.
  // Dropping the entry by number alone would make B unfindable, so the owner has to be compared
  // first.
  tree.setInstanceId(a, -1);
  EXPECT_EQ(tree.findObjectByInstance(9), b);
  tree.setInstanceId(42, 1);  // unknown id
  EXPECT_EQ(tree.findObjectByInstance(1), -1);
  // A holds -1 now, yet -1 means no instance and must not be findable as a key.
  EXPECT_EQ(tree.findObjectByInstance(-1), -1);
}

TEST_F(TransformTreeTest, GetFullPath_JoinsNamesAndSkipsEmptyOnes) {
  const MovableUID room = add("Room", kInvalidMovableUID);
  const MovableUID lamp = add("Lamp", room);
  const MovableUID group = add("", room);
  const MovableUID bulb = add("Bulb", group);
  const MovableUID unnamedTop = add("", kInvalidMovableUID);
  const MovableUID under = add("Cup", unnamedTop);
  struct Case {
    MovableUID id;
    const char* path;
  };
  // An empty name below a named parent adds neither text nor separator, so Bulb in the unnamed
  // group is "Room/Bulb". At the top level the separator remains: Cup under an unnamed top object
  // is "/Cup".
  for (const Case& c : {Case{room, "Room"}, Case{lamp, "Room/Lamp"}, Case{group, "Room"},
                        Case{bulb, "Room/Bulb"}, Case{unnamedTop, ""}, Case{under, "/Cup"}}) {
    EXPECT_STREQ(tree.getFullPath(c.id).ptr(), c.path);
    if (c.path[0]) {
      // The unnamed group has the same path as its parent. The entry stays with the room, which
      // was indexed first, so looking up the group's path finds the room.
      EXPECT_EQ(tree.findObjectByPath(c.path), c.id == group ? room : c.id) << c.path;
    }
  }
  // An unknown id gives a null string, which differs from the empty but non-null path of the
  // unnamed top object.
  EXPECT_EQ(tree.getFullPath(99).ptr(), nullptr);
  EXPECT_EQ(tree.getFullPath(-1).ptr(), nullptr);
  // The empty path finds nothing, although the unnamed top object's own path is empty. A default
  // string gives the same answer.
  EXPECT_EQ(tree.findObjectByPath(""), -1);
  EXPECT_EQ(tree.findObjectByPath(ZUtils::CharString()), -1);
  EXPECT_EQ(tree.findObjectByPath("Room/Nothing"), -1);
}

// A chain of 5,000 levels made from one path: the index holds no path text,
// so memory grows with the objects, not with their depth (the texts alone
// would take 15 KB an object), and every level is still found by its path.
TEST_F(TransformTreeTest, DeepChain_PathIndexGrowsWithTheObjectsNotTheirDepth) {
  constexpr int kDepth = 5000;
  std::string path;
  std::vector<std::string> prefixes;
  for (int i = 0; i < kDepth; ++i) {
    // The first level has no leading slash, so the path reads "o0/o1/o2" and so on. A prefix is
    // kept at levels 999, 1999, 2999, 3999 and 4999.
    path += (i ? "/o" : "o") + std::to_string(i);
    if (i % 1000 == 999) prefixes.push_back(path);
  }
  // uordblks counts the bytes in allocated heap blocks, so the difference between the two readings
  // is what the one call in between left allocated. The path string itself is built before the
  // first reading.
  const size_t before = mallinfo2().uordblks;
  // One call creates all 5,000 levels and returns the id of the last one.
  const MovableUID leafParent = tree.findOrCreateByPath(path.c_str(), "leaf", nullptr);
  const size_t after = mallinfo2().uordblks;
  ASSERT_GE(leafParent, 0);
  EXPECT_EQ(tree.recordCount(), kDepth);
  // The sizes are unsigned, so a smaller second reading would wrap to a huge difference. The guard
  // skips the bound in that case.
  if (after > before) {
    EXPECT_LT((after - before) / kDepth, 4096u) << "bytes per object";
  }
  EXPECT_EQ(tree.findObjectByPath(path.c_str()), leafParent);
  // Ids are handed out from 0 in creation order, parents first, so an object's id equals its
  // level: prefix 0 ends at level 999 and must give id 999.
  for (size_t k = 0; k < prefixes.size(); ++k)
    EXPECT_EQ(tree.findObjectByPath(prefixes[k].c_str()), MovableUID(1000 * k + 999)) << k;
  // One extra character at either end must miss, although all the other levels match.
  EXPECT_EQ(tree.findObjectByPath((path + "x").c_str()), -1);
  EXPECT_EQ(tree.findObjectByPath(("x" + path).c_str()), -1);
  // A rename moves every path below it.
  tree.renameObject(0, "top", false);
  EXPECT_EQ(tree.findObjectByPath(path.c_str()), -1);
  // substr(2) cuts off the old first name "o0", which leaves "top/o1/o2" and so on.
  EXPECT_EQ(tree.findObjectByPath(("top" + path.substr(2)).c_str()), leafParent);
  // Every level already exists under its new path, so this must find the chain and create nothing.
  // The unchanged record count below confirms it.
  EXPECT_EQ(tree.findOrCreateByPath(("top" + path.substr(2)).c_str(), "leaf", nullptr), leafParent);
  EXPECT_EQ(tree.recordCount(), kDepth);
}

TEST_F(TransformTreeTest, LinkAndUnlink_ChangeOnlyTheGraphAndTheParentField) {
  const MovableUID a = add("A", kInvalidMovableUID, randomPlacement(rng));
  const MovableUID b = add("B", kInvalidMovableUID, randomPlacement(rng));
  const Transform before = tree.getTransform(b);
  // The parent comes first and the child second. B keeps its root-level storage, with no separate
  // world entry, and its placement is not recomputed for the new parent.
  tree.linkToParent(a, b, 0);
  EXPECT_EQ(tree.getRecord(b)->parent, a);
  EXPECT_EQ(tree.getRecord(b)->worldTransformIndex, -1);
  EXPECT_EQ(tree.getTransform(b), before);
  EXPECT_EQ(linkKind(b, a), 0);
  tree.linkToParent(a, b, 1);  // both kinds at once
  // Links of different kinds between the same two objects are separate connections, so the child
  // is listed once for each.
  EXPECT_EQ(children(a), (std::vector<MovableUID>{b, b}));
  IdTable out = table({7});
  tree.getChildren(a, out, b);
  EXPECT_EQ(idsOf(out), std::vector<MovableUID>{7});  // appended to, the excluded id left out

  // Both kinds of link to A go at once. The record still names A as parent afterwards, so the
  // parent field alone does not prove that a link exists.
  tree.unlinkFromParent(b);
  EXPECT_EQ(linkKind(b, a), -1);
  EXPECT_TRUE(children(a).empty());
  EXPECT_EQ(tree.getRecord(b)->parent, a);
  EXPECT_EQ(tree.getTransform(b), before);
  // b's old root link is still there: linking touches nothing else.
  EXPECT_EQ(linkKind(b, -1), 1);
}

TEST_F(TransformTreeTest, RemoveObject_RelinksChildrenWithKindsAndWorldPlacement) {
  for (bool underRoot : {false, true}) {
    SCOPED_TRACE(underRoot ? "removed object at root level" : "removed object under P");
    // clear() leaves the graph alone and ids start again at 0, so links from the first round would
    // attach themselves to the new objects unless the graph is emptied too.
    tree.clear();
    graph.clear();
    const MovableUID p = add("P", kInvalidMovableUID, randomPlacement(rng));
    const MovableUID parent = underRoot ? kInvalidMovableUID : p;
    bool deleted = false;
    auto* object = new TestObject(kObjectScatter, &deleted);
    const MovableUID x = add("X", parent, randomPlacement(rng), 11);
    tree.setMovableObject(x, object);
    const int32_t material = newMaterial();
    tree.setMaterial(x, material);
    // The two children use different link kinds, so the test can see that each kind is carried
    // over to the new parent. G sits one level deeper and is not relinked itself.
    const MovableUID c1 = add("C1", x, randomPlacement(rng), -1, 1);
    const MovableUID c2 = add("C2", x, randomPlacement(rng), -1, 0);
    const MovableUID g = add("G", c1, randomPlacement(rng));
    // Copies taken before the removal. All three objects must keep these world placements.
    const Transform worlds[] = {tree.getTransform(c1), tree.getTransform(c2), tree.getTransform(g)};

    // The application object is handed back, not destroyed. The tree gives up its instance, its
    // material use and its path in the same call.
    const TransformTree::RemovedObject removed = tree.removeObject(x);
    EXPECT_EQ(removed.instanceId, 11);
    EXPECT_EQ(removed.object, object);
    EXPECT_FALSE(deleted);  // the caller deletes it
    delete object;

    EXPECT_EQ(linkKind(c1, parent), 1);
    EXPECT_EQ(linkKind(c2, parent), 0);
    EXPECT_EQ(linkKind(c1, x), -1);
    EXPECT_EQ(tree.getRecord(c1)->parent, parent);
    EXPECT_EQ(tree.getRecord(c2)->parent, parent);
    // Relinked children are appended behind the new parent's existing ones. At root level P was
    // linked first and therefore stays in front.
    EXPECT_EQ(children(parent),
              underRoot ? (std::vector<MovableUID>{p, c1, c2}) : (std::vector<MovableUID>{c1, c2}));
    const MovableUID moved[] = {c1, c2, g};
    for (int i = 0; i < 3; ++i) {
      EXPECT_LT(relativeError(toImath(tree.getTransform(moved[i])), toImath(worlds[i])), 1e-6) << i;
      // The locals must be recomputed for the new parent, or worlds that are still right would
      // disagree with parent x local. At root level the parent id is -1, whose transform is the
      // identity.
      EXPECT_LT(storageError(tree, moved[i], tree.getRecord(moved[i])->parent), 1e-5) << i;
    }
    // Moving to the root level removes C1's separate world entry, since its local and world
    // placements are then the same. Under P it needs one.
    EXPECT_EQ(tree.getRecord(c1)->worldTransformIndex >= 0, !underRoot);
    // Paths follow: X's name left the children's paths.
    const char* c1Path = underRoot ? "C1" : "P/C1";
    const char* gPath = underRoot ? "C1/G" : "P/C1/G";
    EXPECT_EQ(tree.findObjectByPath(c1Path), c1);
    EXPECT_EQ(tree.findObjectByPath(gPath), g);
    EXPECT_EQ(tree.findObjectByPath(underRoot ? "X/C1/G" : "P/X/C1/G"), -1);

    const TransformTree::ObjectRecord* record = tree.getRecord(x);
    EXPECT_TRUE(tree.isDeleted(x));
    EXPECT_EQ(record->instanceId, -1);
    EXPECT_EQ(record->object, nullptr);
    EXPECT_EQ(record->materialIndex, 0x7FFFFFFF);
    EXPECT_EQ(useCount(material), 0);
    EXPECT_EQ(tree.findObjectByInstance(11), -1);
    EXPECT_EQ(tree.findObjectByPath(underRoot ? "X" : "P/X"), -1);
    // The node has no connection list left at all: the lookup gives null, not an empty list.
    EXPECT_EQ(graph.connectionsTo({Graph::kObjectNode, x, "children"}), nullptr);
    EXPECT_STREQ(tree.getName(x).ptr(), "X");  // the record keeps its name
  }
  // Ids without a record give a result with no instance and no object, so a caller can use the
  // fields without checking the id first.
  EXPECT_EQ(tree.removeObject(99).instanceId, -1);
  EXPECT_EQ(tree.removeObject(-1).object, nullptr);
}

TEST_F(TransformTreeTest, SubtreeWalks_VisitEachObjectOnceInOrder) {
  const MovableUID a = add("A", kInvalidMovableUID);
  // B and D are given instance ids and the others are not, which makes the others the plain nodes
  // of the filtered walk below.
  const MovableUID b = add("B", a, {}, 1);
  const MovableUID c = add("C", b);
  const MovableUID d = add("D", c, {}, 2);
  const MovableUID e = add("E", a);
  add("Top", kInvalidMovableUID);

  IdTable out;
  tree.collectSubtree(a, out, false);
  // visitedFlags carries over from one call to the next. B's subtree was marked by the first walk,
  // so this call adds nothing and the table stays free of duplicates.
  tree.collectSubtree(b, out, false);  // overlaps the first
  EXPECT_EQ(idsOf(out), (std::vector<MovableUID>{a, b, c, d, e}));
  out.setCount(0);
  // collectSubtree leaves its marks for the caller to clear. Without this reset the next walk
  // would take A as visited and list nothing.
  std::fill(tree.visitedFlags.begin(), tree.visitedFlags.end(), 0);
  tree.collectSubtree(a, out, true);  // plain nodes walked but not listed
  EXPECT_EQ(idsOf(out), (std::vector<MovableUID>{b, d}));
  tree.visitedFlags.setCount(0);

  std::vector<std::string> events;
  auto name = [&](MovableUID id) { return std::string(tree.getName(id).ptr()); };
  auto filter = [&](MovableUID id) {
    events.push_back("f" + name(id));
    return id != c;
  };
  auto visitor = [&](MovableUID id) { events.push_back("v" + name(id)); };
  tree.forEachInSubtree(filter, visitor, a);
  // The filter runs on the way down and the visitor on the way up, so children are visited before
  // their parent. Rejecting C skips its visit and its whole subtree: D reaches neither callback.
  EXPECT_EQ(events, (std::vector<std::string>{"fA", "fB", "fC", "vB", "fE", "vE", "vA"}));
  events.clear();
  // A null filter accepts every object. Starting from the invalid id walks all root-level objects
  // in link order, and the root itself causes no visit.
  tree.forEachInSubtree(nullptr, visitor, kInvalidMovableUID);
  EXPECT_EQ(events, (std::vector<std::string>{"vD", "vC", "vB", "vE", "vA", "vTop"}));
  events.clear();
  tree.forEachInSubtree(filter, nullptr, 99);
  EXPECT_TRUE(events.empty());
}

TEST_F(TransformTreeTest, RemoveNestedObjects_KeepsOnlyTopMostIds) {
  const MovableUID a = add("A", kInvalidMovableUID);
  const MovableUID childOfA = add("A1", a);
  const MovableUID b = add("B", kInvalidMovableUID);
  const MovableUID childOfB = add("B1", b);
  const MovableUID grandchildOfB = add("B2", childOfB);
  // B2 must go although its direct parent is not in the table and B comes after it, so the whole
  // chain of ancestors counts and the order of the ids does not.
  IdTable ids = table({a, childOfA, grandchildOfB, b});
  tree.removeNestedObjects(ids);
  // Sorted before the comparison because the order of the remaining ids is not part of what is
  // tested.
  EXPECT_EQ(sorted(idsOf(ids)), (std::vector<MovableUID>{a, b}));
  // Being related to objects outside the table is no reason to drop an id, and neither is being
  // unknown, as 99 is.
  IdTable unrelated = table({grandchildOfB, childOfA, 99});
  tree.removeNestedObjects(unrelated);
  EXPECT_EQ(idsOf(unrelated), (std::vector<MovableUID>{grandchildOfB, childOfA, 99}));  // left as it was
}

TEST_F(TransformTreeTest, SetMaterial_MovesUseCountsByTheirRules) {
  const int32_t m1 = newMaterial(), m2 = newMaterial();
  TestObject first(kObjectScatter), second(kObjectFur);
  const MovableUID a = add("A", kInvalidMovableUID), b = add("B", kInvalidMovableUID);
  const MovableUID bare = add("Bare", kInvalidMovableUID);
  tree.setMovableObject(a, &first);
  tree.setMovableObject(b, &second);
  struct Step {
    MovableUID id;
    int32_t material;
    int32_t count1, count2;
    // Whether needsUpload is expected to be set. That happens when a use count leaves or reaches
    // zero, not when it moves between 1 and 2.
    bool changed;
  };
  // The steps build on each other. In the fifth, B moves from m1 to m2: m1 falls from 1 to 0,
  // which sets the flag, and m2 rises from 1 to 2.
  const Step steps[] = {
      {a, m1, 1, 0, true},                      // 0 -> 1
      {a, m1, 1, 0, false},                     // same index: nothing
      {b, m1, 2, 0, false},                     // 1 -> 2
      {a, m2, 1, 1, true},                      // m2 0 -> 1
      {b, m2, 0, 2, true},                      // m1 1 -> 0
      {b, kInvalidMaterialIndex, 0, 1, false},  // 2 -> 1
      {bare, m1, 0, 1, false},                  // no application object
  };
  for (const Step& s : steps) {
    // Cleared before each step so that the flag shows what this step did and not an earlier one.
    materials.needsUpload = false;
    tree.setMaterial(s.id, s.material);
    EXPECT_EQ(useCount(m1), s.count1) << &s - steps;
    EXPECT_EQ(useCount(m2), s.count2) << &s - steps;
    EXPECT_EQ(materials.needsUpload, s.changed) << &s - steps;
  }
  // The repeated m1 did not reach the object: an unchanged index ends the call before the object
  // is told. A release is passed on, as the last entry for the second object shows.
  EXPECT_EQ(first.assigned, (std::vector<int32_t>{m1, m2}));
  EXPECT_EQ(second.assigned, (std::vector<int32_t>{m1, m2, kInvalidMaterialIndex}));
  // Without an application object the record takes no material, so it holds no use that would have
  // to be given back later.
  EXPECT_EQ(tree.getRecord(bare)->materialIndex, kInvalidMaterialIndex);
  tree.setMaterial(99, m1);
  EXPECT_EQ(useCount(m1), 0);
}

TEST_F(TransformTreeTest, ReleaseMovableObjects_DeletesAllButLightsWithTheirTracks) {
  AnimSequenceSet animation;
  bool scatterDeleted = false, lightDeleted = false;
  // The scatter is a bare pointer because the release deletes it. The light stays owned by the
  // test, since the tree lets go of lights without deleting them.
  auto* scatter = new TestObject(kObjectScatter, &scatterDeleted);
  auto light = std::make_unique<TestObject>(kObjectLight, &lightDeleted);
  AnimSequenceBase* scatterTracks[] = {animation.createSequence(kAnimObjects, kAnimFloat),
                                       animation.createSequence(kAnimObjects, kAnimVector)};
  for (AnimSequenceBase* track : scatterTracks) animation.linkSequence(&scatter->tracks, track);
  AnimSequenceBase* lightTrack = animation.createSequence(kAnimLights, kAnimFloat);
  animation.linkSequence(&light->tracks, lightTrack);
  // Linked to no object, so nothing in the tree leads to this track and it must survive.
  AnimSequenceBase* otherTrack = animation.createSequence(kAnimMaterials, kAnimInt);

  const MovableUID s = add("Scatter", kInvalidMovableUID), l = add("Light", kInvalidMovableUID);
  // A record without an application object, which the release has to pass over.
  add("Mesh", kInvalidMovableUID, {}, 3);
  tree.setMovableObject(s, scatter);
  tree.setMovableObject(l, light.get());
  const int32_t material = newMaterial();
  tree.setMaterial(s, material);
  tree.setMaterial(l, material);
  ASSERT_EQ(useCount(material), 2);

  tree.releaseMovableObjects(animation);
  EXPECT_TRUE(scatterDeleted);
  EXPECT_FALSE(lightDeleted);
  EXPECT_EQ(tree.getMovableObject(s), nullptr);
  // The light is still alive, but its record no longer points to it and its material use has been
  // given back, just like the scatter's.
  EXPECT_EQ(tree.getMovableObject(l), nullptr);
  EXPECT_EQ(useCount(material), 0);
  EXPECT_EQ(tree.getRecord(s)->materialIndex, kInvalidMaterialIndex);
  // Four tracks were created and the two linked to the scatter went with it. The light's track
  // stays with its living object.
  EXPECT_EQ(animation.trackCount(), 2);
  EXPECT_TRUE(animation.contains(lightTrack));
  EXPECT_TRUE(animation.contains(otherTrack));

  // Detached records go the same way.
  tree.clear();
  tree.setDetachedMode(true);
  bool detachedDeleted = false;
  const MovableUID d = tree.addDetachedObject({}, {}, -1, "Fur");
  auto* fur = new TestObject(kObjectFur, &detachedDeleted);
  animation.linkSequence(&fur->tracks, animation.createSequence(kAnimObjects, kAnimInt));
  tree.setMovableObject(d, fur);
  tree.releaseMovableObjects(animation);
  EXPECT_TRUE(detachedDeleted);
  EXPECT_EQ(tree.getMovableObject(d), nullptr);
  // The fur's track was the third for a moment. Its removal brings the count back to the two
  // survivors.
  EXPECT_EQ(animation.trackCount(), 2);
}

TEST_F(TransformTreeTest, DeletingAnEmptyNamedChild_KeepsTheParentsSharedPath) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removeObject" : "markObjectDeleted");
    tree.clear();
    graph.clear();
    const MovableUID room = add("Room", kInvalidMovableUID);
    // With an empty name this child's path is also "Room", but the index entry belongs to the
    // parent.
    const MovableUID unnamed = add("", room, {}, 5);
    ASSERT_EQ(tree.findObjectByPath("Room"), room);
    if (remove)
      tree.removeObject(unnamed);
    else
      tree.markObjectDeleted(unnamed);
    // Dropping the entry by path text alone would lose the room here. As with instances, an entry
    // may go only if it names the object being deleted.
    EXPECT_EQ(tree.findObjectByPath("Room"), room);
    EXPECT_EQ(tree.findObjectByInstance(5), -1);
    // The parent's own deletion does drop it.
    tree.markObjectDeleted(room);
    EXPECT_EQ(tree.findObjectByPath("Room"), -1);
  }
}

TEST_F(TransformTreeTest, RandomEdits_KeepTheStorageInvariantAndThePathIndex) {
  std::vector<MovableUID> live;
  std::uniform_int_distribution<int> op(0, 9);
  int named = 0;
  auto pick = [&]() { return live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)]; };
  auto drop = [&](MovableUID id) { live.erase(std::find(live.begin(), live.end(), id)); };
  int checkedStorage = 0, checkedPaths = 0;
  // An ASSERT inside the lambda ends the lambda, not the test, so edits continue after a failure.
  // The two counters record how many objects really reached the checks.
  auto check = [&]() {
    for (MovableUID id : live) {
      const TransformTree::ObjectRecord* record = tree.getRecord(id);
      ASSERT_FALSE(tree.isDeleted(id));
      if (record->parent >= 0) {
        ASSERT_GE(record->worldTransformIndex, 0) << id;
        // The bound is ten times looser than in the tests above, because an object's local
        // transform may have been recomputed several times as its ancestors were removed.
        ASSERT_LT(storageError(tree, id, record->parent), 1e-4) << id;
        ++checkedStorage;
      } else {
        ASSERT_EQ(record->worldTransformIndex, -1) << id;
      }
      // Objects that are not linked have no path, and those with an empty name may share their
      // parent's. Other names are numbered and unique, so each of those paths must lead back to
      // its own object.
      if (record->parent != TransformTree::kNotLinked && !tree.getName(id).isEmpty()) {
        ASSERT_EQ(tree.findObjectByPath(tree.getFullPath(id)), id) << tree.getFullPath(id).ptr();
        ++checkedPaths;
      }
      // The loop number serves as instance id, so no two objects compete for one entry.
      ASSERT_EQ(tree.findObjectByInstance(record->instanceId), id);
    }
  };
  for (int i = 1; i <= 5000; ++i) {
    const int choice = op(rng);
    // Six choices in ten add an object, two remove one and two mark one as deleted. With nothing
    // alive, every choice adds.
    if (live.empty() || choice < 6) {
      MovableUID parent = kInvalidMovableUID;
      // Choices 0 and 3 stay at root level, 1, 2 and 4 go under a random live object, and 5 is
      // overwritten below to be not linked.
      if (!live.empty() && choice % 3 != 0) parent = pick();
      if (choice == 5) parent = TransformTree::kNotLinked;
      // One name in ten is empty, which mixes shared paths into the edits.
      const std::string name = i % 10 == 3 ? "" : "n" + std::to_string(named++);
      live.push_back(add(name.c_str(), parent, randomPlacement(rng), i, uint8_t(i & 1)));
    } else if (choice < 8) {
      const MovableUID id = pick();
      tree.removeObject(id);
      // Only the object itself leaves the live list. Its descendants stay in it, so the next check
      // covers what the edit did to them.
      drop(id);
    } else {
      const MovableUID id = pick();
      tree.markObjectDeleted(id);
      drop(id);
    }
    if (i % 500 == 0) check();
  }
  // Guards against a run in which the checks pass because hardly any object took part in them.
  EXPECT_GT(checkedStorage, 2000);
  EXPECT_GT(checkedPaths, 3000);
}

// --- Selection and detached mode ---

TEST_F(TransformTreeTest, ModifySelection_ModesAndChangeTables) {
  IdTable deselected, selected;
  // Empties both tables, then attaches them to the tree or detaches them, so that each group of
  // calls starts with a clean record.
  auto withTables = [&](bool on) {
    deselected.setCount(0);
    selected.setCount(0);
    tree.deselectedChanges = on ? &deselected : nullptr;
    tree.selectedChanges = on ? &selected : nullptr;
  };
  Selection& s = tree.selection;

  tree.modifySelection(s, table({1, 2}), kSelectAdd);
  withTables(true);
  tree.modifySelection(s, table({2, 3}), kSelectReplace);
  // Replacing reports the whole old selection as deselected and the whole new one as selected. The
  // id 2 is in both and therefore appears in both tables.
  EXPECT_EQ(sorted(idsOf(deselected)), (std::vector<MovableUID>{1, 2}));
  EXPECT_EQ(idsOf(selected), (std::vector<MovableUID>{2, 3}));
  IdTable now;
  s.getIds(now);
  EXPECT_EQ(sorted(idsOf(now)), (std::vector<MovableUID>{2, 3}));
  // The last id that was added becomes the primary one.
  EXPECT_EQ(s.primary, 3);

  withTables(true);
  // Each occurrence counts on its own: the first 5 selects and the second deselects, so both
  // changes are reported. Removing the primary object leaves no primary.
  tree.modifySelection(s, table({5, 5}), kSelectToggle);  // unselected, twice
  EXPECT_FALSE(s.contains(5));
  EXPECT_EQ(s.primary, -1);
  EXPECT_EQ(idsOf(selected), std::vector<MovableUID>{5});
  EXPECT_EQ(idsOf(deselected), std::vector<MovableUID>{5});
  // The reverse order: 2 is removed and then added again, so it ends up selected and is the
  // primary.
  tree.modifySelection(s, table({2, 2}), kSelectToggle);  // selected, twice
  EXPECT_TRUE(s.contains(2));
  EXPECT_EQ(s.primary, 2);

  withTables(true);
  tree.modifySelection(s, table({3, 4}), kSelectAdd);
  EXPECT_EQ(idsOf(selected), std::vector<MovableUID>{4});  // 3 was selected
  tree.modifySelection(s, table({4, 9}), kSelectRemove);
  EXPECT_EQ(idsOf(deselected), std::vector<MovableUID>{4});  // 9 was not
  // Adding {3, 4} had made 4 the primary, and removing 4 clears it. No other selected object takes
  // its place.
  EXPECT_EQ(s.primary, -1);
  tree.modifySelection(s, table({2}), SelectionMode(7));  // unknown mode: nothing
  EXPECT_EQ(s.count(), 2);

  // Without change tables, add and remove are the selection's own.
  withTables(false);
  for (SelectionMode mode : {kSelectAdd, kSelectRemove}) {
    // 3 is already selected and 8 is not. Both orders are tried because the last id can decide the
    // primary, and the empty table must change nothing.
    for (const IdTable& ids : {table({3, 8}), table({8, 3}), table({}), table({3})}) {
      Selection reference;
      reference.add(table({2, 3}));
      Selection viaTree;
      viaTree.add(table({2, 3}));
      if (mode == kSelectAdd)
        reference.add(ids);
      else
        reference.remove(ids);
      tree.modifySelection(viaTree, ids, mode);
      EXPECT_FALSE(Selection::differs(reference, viaTree));
      // Compared separately from the ids, since two selections with equal ids could still differ
      // in their primary.
      EXPECT_EQ(reference.primary, viaTree.primary);
    }
  }
  EXPECT_EQ(deselected.count + selected.count, 0);
}

TEST_F(TransformTreeTest, DetachedMode_AnswersFromDetachedRecordsAndIgnoresEverythingElse) {
  tree.setDetachedMode(true);
  // These columns are far from orthogonal, so a decomposition could bring in rounding. Detached
  // records store the matrix itself, which is why the comparisons below are exact.
  const Transform world(Matrix({1, 2, 3}, {4, 5, 6}, {7, 8, 10}), {1, 1, 1});  // kept as given
  const MovableUID lamp = tree.addDetachedObject(world, {0, 2, 0}, 7, "Lamp");
  const MovableUID quiet = tree.addDetachedObject({}, {}, -1, "");
  EXPECT_EQ(lamp, 0);
  EXPECT_EQ(quiet, 1);

  EXPECT_EQ(tree.getInstanceId(lamp), 7);
  EXPECT_EQ(tree.getTransform(lamp), world);
  EXPECT_EQ(tree.getPivot(lamp), Vector(0, 2, 0));
  EXPECT_STREQ(tree.getName(lamp).ptr(), "Lamp");
  EXPECT_STREQ(tree.getFullPath(lamp).ptr(), "Lamp");
  // Detached objects have no hierarchy, so the name alone is the full path and is found as one.
  EXPECT_EQ(tree.findObjectByPath("Lamp"), lamp);
  EXPECT_EQ(tree.findObjectByInstance(7), lamp);
  EXPECT_TRUE(tree.getOriginalName(lamp).isEmpty());
  EXPECT_TRUE(tree.isPlainNode(lamp));
  EXPECT_FALSE(tree.isHiddenFromOutliner(lamp));
  tree.setUpAxisConversion(lamp, {1, 2.0f});
  EXPECT_EQ(tree.findDetachedObject(lamp)->upAxis.mode, 1);
  tree.setInstanceId(quiet, 12);
  EXPECT_EQ(tree.findObjectByInstance(12), quiet);

  // Unknown ids give the none values.
  for (MovableUID id : {-1, 2, 99}) {
    EXPECT_EQ(tree.getInstanceId(id), -1);
    EXPECT_EQ(tree.getTransform(id), Transform());
    EXPECT_EQ(tree.getPivot(id), Vector());
    // Addresses are compared here: one shared empty string is returned by reference for every
    // unknown id, so the reference does not depend on any record.
    EXPECT_EQ(&tree.getName(id), &tree.getName(-1));  // the shared empty string
    EXPECT_TRUE(tree.getName(id).isEmpty());
    EXPECT_EQ(tree.getFullPath(id).ptr(), nullptr);
    EXPECT_EQ(tree.getMovableObject(id), nullptr);
    EXPECT_EQ(tree.findDetachedObject(id), nullptr);
  }

  // Hierarchy, naming, editing and selection do nothing.
  TestObject object(kObjectScatter);
  // Attaching an application object is among the calls that still work in detached mode, as the
  // removal below shows by handing it back.
  tree.setMovableObject(lamp, &object);
  const int32_t material = newMaterial();
  EXPECT_EQ(add("New", kInvalidMovableUID), -1);
  EXPECT_EQ(tree.recordCount(), 0);
  tree.linkToParent(quiet, lamp, 0);
  tree.unlinkFromParent(lamp);
  tree.setMaterial(lamp, material);
  tree.updateObject(lamp, {}, {}, 3);
  tree.markObjectDeleted(lamp);
  // Filled beforehand so that the calls below can be seen neither to add to the table nor to
  // shorten it.
  IdTable out = table({lamp, quiet});
  tree.getChildren(kInvalidMovableUID, out, -1);
  tree.collectSubtree(lamp, out, false);
  tree.removeNestedObjects(out);
  EXPECT_EQ(idsOf(out), (std::vector<MovableUID>{lamp, quiet}));
  bool called = false;
  // Either callback sets the flag, so a walk that reaches just the filter would also be noticed.
  tree.forEachInSubtree([&](MovableUID) { return called = true; }, [&](MovableUID) { called = true; }, -1);
  EXPECT_FALSE(called);
  IdTable changes;
  // Attached so that an ignored selection can be seen to report no changes either.
  tree.selectedChanges = &changes;
  tree.modifySelection(tree.selection, table({lamp}), kSelectAdd);
  EXPECT_TRUE(tree.selection.empty());
  EXPECT_EQ(changes.count, 0);
  tree.selectedChanges = nullptr;
  EXPECT_EQ(graph.connectionCount(), 0);
  EXPECT_EQ(useCount(material), 0);
  EXPECT_TRUE(object.assigned.empty());
  // The update with default values and the deletion mark above must have left the record as it
  // was, so all of its earlier answers are repeated.
  EXPECT_EQ(tree.getTransform(lamp), world);
  EXPECT_EQ(tree.getInstanceId(lamp), 7);
  EXPECT_EQ(tree.getMovableObject(lamp), &object);

  // Removing a detached object hands it back and forgets its name and instance.
  const TransformTree::RemovedObject removed = tree.removeObject(lamp);
  EXPECT_EQ(removed.instanceId, 7);
  EXPECT_EQ(removed.object, &object);
  EXPECT_EQ(tree.findDetachedObject(lamp), nullptr);
  EXPECT_EQ(tree.findObjectByPath("Lamp"), -1);
  EXPECT_EQ(tree.findObjectByInstance(7), -1);
  // A second removal finds no record and returns the none values, so the object cannot be handed
  // out twice.
  EXPECT_EQ(tree.removeObject(lamp).instanceId, -1);
  EXPECT_EQ(tree.addDetachedObject({}, {}, -1, "Next"), 2);  // ids are not reused
}

TEST_F(TransformTreeTest, Clear_EmptiesEverythingButTheGraph) {
  const MovableUID room = add("Room", kInvalidMovableUID, randomPlacement(rng), 4);
  add("Lamp", room, randomPlacement(rng), 5);
  tree.selection.add(room);
  // The links outlive the records they were made for. Since new objects start again at id 0, the
  // graph has to be cleared as well before the tree is filled again.
  const int32_t connections = graph.connectionCount();
  tree.clear();
  EXPECT_EQ(tree.recordCount(), 0);
  EXPECT_EQ(tree.getRecord(room), nullptr);
  EXPECT_TRUE(tree.getName(room).isEmpty());
  EXPECT_EQ(tree.findObjectByPath("Room"), -1);
  EXPECT_EQ(tree.findObjectByPath("Room/Lamp"), -1);
  EXPECT_EQ(tree.findObjectByInstance(5), -1);
  EXPECT_TRUE(tree.selection.empty());
  EXPECT_EQ(tree.selection.primary, -1);
  EXPECT_EQ(graph.connectionCount(), connections);
  graph.clear();
  EXPECT_EQ(add("Again", kInvalidMovableUID), 0);
  EXPECT_EQ(tree.getRecord(0)->nameIndex, 0);

  tree.clear();
  tree.setDetachedMode(true);
  tree.addDetachedObject({}, {}, 3, "Lamp");
  tree.clear();
  // clear() also leaves detached mode, so a caller that wants to stay in it has to switch it on
  // again afterwards.
  EXPECT_FALSE(tree.isDetachedMode());
  EXPECT_EQ(tree.findObjectByPath("Lamp"), -1);
  EXPECT_EQ(tree.findObjectByInstance(3), -1);
  // Detached records are visible in detached mode, so it is switched on again to show that the old
  // one is gone and not just out of reach.
  tree.setDetachedMode(true);
  EXPECT_EQ(tree.findDetachedObject(0), nullptr);
  EXPECT_EQ(tree.addDetachedObject({}, {}, -1, "First"), 0);  // the counter starts again
}

}  // namespace
}  // namespace zvdx
