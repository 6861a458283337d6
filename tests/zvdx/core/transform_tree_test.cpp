/*
 * Checks how a TransformTree ties movable objects to its records, and how findEnabledParam gets
 * from a tree and an id to the "enabled" property of the object there. The tests build objects
 * with makeObject, attach them by id, then read them back in indexed and in detached mode. The
 * fixture owns the objects and the trees are locals of the tests, so a tree is gone before the
 * objects it points to.
 */
#include "zvdx/scene/transform_tree.h"

#include <gtest/gtest.h>

#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/graph.h"

namespace zvdx {
namespace {

// Objects whose properties come from a class of this test's own.
class TransformTreeTest : public ::testing::Test {
 protected:
  // The returned pointer is borrowed: `owned` frees the object with the fixture. The descriptions
  // go into the shared manager, so each call here uses a class name of its own.
  MovableObject* makeObject(const char* className, bool withEnabled) {
    PropertyClassSpec classSpec;
    classSpec.className = manager.getClass(className);
    manager.addPropertyDesc(classSpec, -1, "size", Variant(1.0f), "Size");
    if (withEnabled) manager.addPropertyDesc(classSpec, -1, "enabled", Variant(true), "Enabled");
    auto* object = new MovableObject(kObjectLight, kInvalidMovableUID);
    manager.createProperties(classSpec.className, object->properties, nullptr);
    owned.emplace_back(object);
    return object;
  }
  // A root-level record carrying the object.
  MovableUID addRecord(TransformTree& tree, MovableObject* object) {
    const MovableUID id = tree.addObject({}, {}, "object", "object", kInvalidMovableUID, false, -1, 1);
    tree.setMovableObject(id, object);
    return id;
  }
  // Members are destroyed in reverse order, so the objects go before the manager whose
  // descriptions their properties were created from.
  PropertyDescriptionsManager manager;
  Graph graph;
  std::vector<std::unique_ptr<MovableObject>> owned;
};

TEST_F(TransformTreeTest, FindEnabledParam_OnlyForObjectsWithTheSwitch) {
  TransformTree tree(nullptr, graph, nullptr);
  MovableObject* light = makeObject("TestLight", true);
  MovableObject* plain = makeObject("TestPlain", false);
  const int withSwitch = addRecord(tree, light);
  const int without = addRecord(tree, plain);
  const int empty = addRecord(tree, nullptr);

  Property* enabled = findEnabledParam(&tree, withSwitch);
  ASSERT_NE(enabled, nullptr);
  EXPECT_STREQ(enabled->desc->name.ptr(), "enabled");
  EXPECT_EQ(findEnabledParam(&tree, without), nullptr);
  EXPECT_EQ(findEnabledParam(&tree, empty), nullptr);
  EXPECT_EQ(findEnabledParam(&tree, -1), nullptr);
  EXPECT_EQ(findEnabledParam(&tree, 99), nullptr);
  // The casts choose the overload, since a bare nullptr would fit both pointer types.
  EXPECT_EQ(findEnabledParam(static_cast<const TransformTree*>(nullptr), 0), nullptr);
  EXPECT_EQ(findEnabledParam(static_cast<ToviraCore*>(nullptr), 0), nullptr);
}

TEST_F(TransformTreeTest, GetMovableObject_IndexedOrDetached) {
  TransformTree tree(nullptr, graph, nullptr);
  MovableObject* a = makeObject("TestA", true);
  MovableObject* b = makeObject("TestB", true);
  EXPECT_EQ(addRecord(tree, a), 0);
  EXPECT_EQ(tree.getMovableObject(0), a);
  tree.setMovableObject(0, b);
  EXPECT_EQ(tree.getMovableObject(0), b);
  // Comparing addresses shows that the lookup follows the replacement, not the object attached
  // first.
  EXPECT_EQ(findEnabledParam(&tree, 0), b->properties.find("enabled"));
  tree.setMovableObject(5, a);  // no record: ignored
  EXPECT_EQ(tree.getMovableObject(5), nullptr);

  // Detached ids come from their own counter and are looked up by hash.
  tree.clear();
  tree.setDetachedMode(true);
  EXPECT_EQ(findEnabledParam(&tree, 0), nullptr);
  // Detached ids start at 0 even though an indexed record held id 0 before the clear.
  EXPECT_EQ(tree.addDetachedObject({}, {}, -1, "a"), 0);
  EXPECT_EQ(tree.addDetachedObject({}, {}, -1, "b"), 1);
  tree.setMovableObject(1, b);
  EXPECT_EQ(tree.getMovableObject(1), b);
  EXPECT_EQ(findEnabledParam(&tree, 1), b->properties.find("enabled"));
  // Id 0 exists but carries no object, and id 2 was never handed out; both read as null.
  EXPECT_EQ(tree.getMovableObject(0), nullptr);
  EXPECT_EQ(tree.getMovableObject(2), nullptr);
  tree.clear();
  EXPECT_EQ(tree.getMovableObject(1), nullptr);
}

}  // namespace
}  // namespace zvdx
