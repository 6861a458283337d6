/*
 * Tests the helper that turns the objects connected to a slot of an owner into a set of ray
 * tracing instances, and that gives back the include bit claimed for such a set. The fixture
 * builds a small object tree; each test connects objects to the owner's slot, collects, and
 * compares the instance ids. Collecting again replaces the old set, and it must first clear the
 * set's bit in the masks of its instances. The last test looks at the subtree walk of the object
 * tree itself.
 */
#include "zvdx/scene/include_exclude_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

// A small hierarchy: an instancer group G (no instance of its own) over c1
// over c2, a nested scene root N over n1, a plain parent P over p1 and the
// group Q2 under p1, with q below it.
class IncludeExcludeSets : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    blas = makeBLAS();
    g = scene->objects.addObject(ZUtils::Transform(), {}, "G", "G", kInvalidMovableUID, false, -1, 1);
    // The flag is set on the finished record. It makes the collection take the whole subtree even
    // when descendants were not asked for.
    scene->objects.getRecord(g)->flags |= TransformTree::kInstancerGroup;
    c1 = addInstancedObject("c1", blas, 0x4000005, g);
    c2 = addInstancedObject("c2", blas, 0x4000005, c1);
    n = addInstancedObject("N", blas);
    scene->objects.getRecord(n)->flags |= TransformTree::kNestedSceneRoot;
    n1 = addInstancedObject("n1", blas, 0x4000005, n);
    p = addInstancedObject("P", blas);
    p1 = addInstancedObject("p1", blas, 0x4000005, p);
    q2 = addInstancedObject("Q2", blas, 0x4000005, p1);
    scene->objects.getRecord(q2)->flags |= TransformTree::kInstancerGroup;
    q = addInstancedObject("q", blas, 0x4000005, q2);
    owner = scene->objects.addObject(ZUtils::Transform(), {}, "M", "M", kInvalidMovableUID, false, -1, 1);
    // The helper reaches masks, dirty bits and slots through this pointer, so it has to be set
    // before the first collection.
    set.tlas = scene->tlas.get();
  }

  void connect(MovableUID target, const char* slot = "redExcl") {
    // The collected object is the source of the connection and the owner's slot its target, so the
    // helper looks at what comes into the slot.
    scene->graph.connect({Graph::kObjectNode, target}, {Graph::kObjectNode, owner, slot}, 0);
  }
  void collect(bool descendants, const char* slot = "redExcl") {
    set.useConnectionsTo(scene->graph, {Graph::kObjectNode, owner, slot}, scene->objects, descendants);
  }
  int32_t instance(MovableUID id) const { return scene->objects.getInstanceId(id); }
  std::set<int32_t> instancesOf(std::initializer_list<MovableUID> ids) const {
    std::set<int32_t> out;
    for (MovableUID id : ids) out.insert(instance(id));
    return out;
  }
  std::set<int32_t> collected() const {
    std::set<int32_t> out;
    // Copied into an ordered set so that comparisons do not depend on the order of the hash set.
    for (auto it = set.instances.begin(); it != set.instances.end(); ++it) out.insert(*it);
    return out;
  }

 public:  // the cases name the objects through member pointers
  BLASWrapper* blas = nullptr;
  MovableUID g = -1, c1 = -1, c2 = -1, n = -1, n1 = -1, p = -1, p1 = -1, q2 = -1, q = -1, owner = -1;
  IncludeExcludeHelper set;
};

TEST_F(IncludeExcludeSets, SlotsWithoutConnectionsGiveEmptySets) {
  connect(p, "greenExcl");
  connect(1000);  // no such object
  // The connections made above belong to "greenExcl" and to an object that does not exist, so
  // neither may add an instance here. An empty or null name addresses the owner's unnamed slot,
  // which has no connections.
  for (const char* slot : {"redExcl", "blueExcl", "", static_cast<const char*>(nullptr)}) {
    collect(true, slot);
    EXPECT_EQ(set.instances.count(), 0u) << (slot ? slot : "null");
    EXPECT_EQ(set.includeBit, -1);
  }
}

TEST_F(IncludeExcludeSets, GroupsBringTheirSubtreesPlainParentsOnlyThemselves) {
  struct Case {
    const char* name;
    std::vector<MovableUID IncludeExcludeSets::*> connected;
    bool descendants;
    std::vector<MovableUID IncludeExcludeSets::*> expected;
    size_t walked;  // objects entered: a subtree reached twice is entered once
  };
  using F = IncludeExcludeSets;
  const Case cases[] = {
      {"instancer group", {&F::g}, false, {&F::c1, &F::c2}, 3},  // G itself has no instance
      {"nested scene root", {&F::n}, false, {&F::n, &F::n1}, 2},
      {"plain parent", {&F::p}, false, {&F::p}, 1},
      {"plain parent with descendants", {&F::p}, true, {&F::p, &F::p1, &F::q2, &F::q}, 4},
      {"group below a plain child", {&F::p1}, false, {&F::p1}, 1},
      {"group inside the walk", {&F::q2}, false, {&F::q2, &F::q}, 2},
      {"two connections", {&F::p, &F::n}, false, {&F::p, &F::n, &F::n1}, 3},
      // Connected twice (directly and inside a connected subtree): one entry.
      {"object inside a connected subtree", {&F::p, &F::p1}, true, {&F::p, &F::p1, &F::q2, &F::q}, 4},
      {"child of a group connected too", {&F::g, &F::c1}, false, {&F::c1, &F::c2}, 3},
  };
  // Each case gets a slot of its own, since the connections of earlier cases stay in the graph and
  // would otherwise join the later sets.
  const char* slots[] = {"redExcl", "greenExcl", "blueExcl", "alphaExcl", "slot4",
                         "slot5",   "slot6",     "slot7",    "slot8"};
  // A new case without a slot of its own stops the build here instead of reading past the end of
  // the array.
  static_assert(std::size(slots) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (auto member : c.connected) connect(this->*member, slots[i]);
    collect(c.descendants, slots[i]);
    std::set<int32_t> expected;
    for (auto member : c.expected) expected.insert(instance(this->*member));
    EXPECT_EQ(collected(), expected) << c.name;
    // The ordered copy would hide a duplicate, so the size of the helper's own set is compared as
    // well.
    EXPECT_EQ(set.instances.count(), expected.size()) << c.name;
    EXPECT_EQ(set.objectsWalked, c.walked) << c.name;
  }
}

TEST_F(IncludeExcludeSets, ExtraInstancesOfApplicationObjectsJoinTheirObject) {
  const int32_t extra = scene->tlas->addInstance(blas, nullptr, 0x4000005);
  const int32_t notExtra = scene->tlas->addInstance(blas, nullptr, 0x4000005);
  auto* object = new MovableObject(kObjectScatter, p);  // the scene deletes it
  // Pairs of an instance and a second number. The one with -1 joins the object, the one with 3
  // does not, and an entry whose instance is -1 is skipped.
  object->ownInstances = {{extra, -1}, {notExtra, 3}, {-1, -1}};
  scene->objects.setMovableObject(p, object);
  connect(p);
  collect(false);
  EXPECT_EQ(collected(), (std::set<int32_t>{instance(p), extra}));
}

TEST_F(IncludeExcludeSets, DetachedModeCollectsEachConnectedObjectAlone) {
  // A flat live-link scene: detached records without hierarchy or group flags.
  scene->objects.clear();
  // Set after the clear, so the tree built by the fixture is gone and the records added from here
  // on stand alone.
  scene->objects.setDetachedMode(true);
  const int32_t own = scene->tlas->addInstance(blas, nullptr, 0x4000005);
  const int32_t extra = scene->tlas->addInstance(blas, nullptr, 0x4000005);
  const MovableUID flat = scene->objects.addDetachedObject({}, {}, own, "N");
  const MovableUID plain = scene->objects.addDetachedObject({}, {}, -1, "G");
  MovableObject object(kObjectScatter, flat);
  object.ownInstances = {{extra, -2}};
  scene->objects.setMovableObject(flat, &object);
  // No record is added for this id. The owner is only the address of the slot that receives the
  // connections.
  owner = 77;
  connect(flat);
  connect(plain);
  // Without a hierarchy there is nothing below an object, so asking for descendants changes
  // nothing. The second object has no instance and adds none.
  for (bool descendants : {false, true}) {
    collect(descendants);
    EXPECT_EQ(collected(), (std::set<int32_t>{own, extra}));
  }
  // The object lives on the stack here, while the scene deletes the ones it still holds, so it has
  // to be taken out before the test ends.
  scene->objects.setMovableObject(flat, nullptr);
}

TEST_F(IncludeExcludeSets, RebuildingGivesTheClaimedBitBackFirst) {
  TLASWrapper& tlas = *scene->tlas;
  connect(p1);
  connect(n1);
  collect(false);
  ASSERT_EQ(set.instances.count(), 2u);
  // The owner claims slot 0 for the set (through two other instances, so
  // that only the rebuild's clearing marks p1 and n1 dirty).
  ZUtils::HashSet<int32_t> others;
  others.insert(instance(c1));
  others.insert(instance(c2));
  // Claiming the slot marks the instances it is given, so passing c1 and c2 leaves p1 and n1
  // unmarked for the checks below.
  set.includeBit = tlas.createIncludeExcludeSet(others);
  ASSERT_EQ(set.includeBit, 0);
  for (MovableUID id : {p1, n1}) {
    // Written directly into the mask, which marks nothing dirty. Bit 0 stands for the slot claimed
    // above.
    instanceOf(id).includeExcludeMask = 0b101;  // bit 2 belongs to some other set
    ASSERT_EQ(tlas.dirtyBits(instance(id)) & TLASWrapper::kDirtyIncludeExclude, 0u);
  }

  scene->graph.disconnect({Graph::kObjectNode, n1}, {Graph::kObjectNode, owner, "redExcl"}, 0);
  // p1 stays, n1 leaves and q joins. The old bit must go from both former members, also from the
  // one that is in the new set again.
  connect(q);
  collect(false);
  for (MovableUID id : {p1, n1}) {
    // Only bit 0 is taken out: 0b101 becomes 0b100, and the other set keeps its bit.
    EXPECT_EQ(instanceOf(id).includeExcludeMask, 0b100u);
    EXPECT_NE(tlas.dirtyBits(instance(id)) & TLASWrapper::kDirtyIncludeExclude, 0u);
  }
  // Collecting alone does not touch the mask of a new member. The set holds no bit again until the
  // owner claims one for it.
  EXPECT_EQ(tlas.dirtyBits(instance(q)) & TLASWrapper::kDirtyIncludeExclude, 0u);
  EXPECT_EQ(set.includeBit, -1);
  EXPECT_FALSE(tlas.isIncludeBitInUse(0));
  EXPECT_EQ(collected(), instancesOf({p1, q}));
  EXPECT_EQ(tlas.createIncludeExcludeSet(set.instances), 0);  // the freed slot comes back first
}

TEST_F(IncludeExcludeSets, ClearLeavesBitsItDoesNotHold) {
  TLASWrapper& tlas = *scene->tlas;
  connect(p1);
  connect(n1);
  for (const int bit : {-1, 5, 64, 200}) {  // 5 is free, the others are no slots
    collect(false);
    // With all 64 bits on, a clear that trusted any of these numbers would leave a visible hole in
    // the mask.
    instanceOf(p1).includeExcludeMask = ~0ull;
    set.includeBit = bit;
    set.clear();
    EXPECT_EQ(instanceOf(p1).includeExcludeMask, ~0ull) << bit;
    EXPECT_EQ(set.includeBit, -1);
    EXPECT_EQ(set.instances.count(), 0u);
  }
  // An instance removed since the set was made is skipped.
  collect(false);
  set.includeBit = tlas.createIncludeExcludeSet(set.instances);
  // Removed between claiming and clearing, so the set still names an instance that is gone. The
  // clear must pass over it and still free p1 and the slot.
  tlas.removeInstance(instance(n1));
  set.clear();
  EXPECT_EQ(instanceOf(p1).includeExcludeMask & 1u, 0u);
  EXPECT_FALSE(tlas.isIncludeBitInUse(0));
}

TEST_F(IncludeExcludeSets, SubtreeWalkRunsFilterBeforeAndVisitorAfterChildren) {
  std::vector<std::string> order;
  const auto name = [&](MovableUID id) { return std::string(scene->objects.getName(id).ptr()); };
  scene->objects.forEachInSubtree(
      [&](MovableUID id) {
        order.push_back("+" + name(id));
        // Returning false keeps the walk out of this object's children and also drops its own call
        // to the visitor.
        return id != q2;  // skips q
      },
      [&](MovableUID id) {
        order.push_back("-" + name(id));
        return true;
      },
      p);
  // The filtered-out group is not left: its children were never entered.
  EXPECT_EQ(order, (std::vector<std::string>{"+P", "+p1", "+Q2", "-p1", "-P"}));
  order.clear();
  // The comma expressions record the call and then return true. An unknown id must end the walk
  // before either function runs.
  scene->objects.forEachInSubtree([&](MovableUID) { return order.emplace_back("f"), true; },
                                  [&](MovableUID) { return order.emplace_back("v"), true; }, 999);
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace zvdx::testing
