/*
 * Checks the CPU-side bookkeeping of TLASWrapper and runs no GPU build: device slots are null and
 * "built" flags are set by hand. The fixture supplies one empty structure per test, while
 * FakeMaterials supplies material records that the structure reaches through a raw pointer, so it
 * has to be detached or outlived wherever it is used. Most tests follow a change from the call
 * through material uses and dirty bits to the bytes written into descriptors and instance data.
 * The batch tests apply the same operations to two Twin objects, once in bulk and once singly, and
 * compare the two states.
 */
#include "zvdx/accel/tlas_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/kernels/records/instance_data.h"

namespace zvdx {
namespace {

using testing::LogCapture;

// Material records for the use counting and the material-derived flags.
class FakeMaterials : public InstanceMaterial::Source {
 public:
  // A key missing here makes channelUsage return null, which the tests use to reach the default
  // record. Pointers into a std::map survive later insertions, so handing out the address of an
  // entry is fine.
  std::map<int32_t, InstanceMaterial::ChannelUsage> usage;
  // Counts are kept only for keys entered beforehand. A test that wants to see a count has to
  // create the entry with 0 first, because useCount never inserts one.
  std::map<int32_t, int32_t> uses;
  InstanceMaterial::ChannelUsage fallback;
  int changedCount = 0;

  const InstanceMaterial::ChannelUsage* channelUsage(int32_t key) override {
    auto it = usage.find(key);
    return it == usage.end() ? nullptr : &it->second;
  }
  InstanceMaterial::ChannelUsage defaultChannelUsage() override { return fallback; }
  // Returns the address of the counter, so the structure under test changes the number in place
  // and the test reads it back from the map.
  int32_t* useCount(int32_t key) override {
    auto it = uses.find(key);
    return it == uses.end() ? nullptr : &it->second;
  }
  void setMaterialsChanged() override { ++changedCount; }
};

// Only the offset is set. The matrix keeps its default, which the tests rely on being the
// identity.
ZUtils::Transform translation(float x, float y, float z) {
  ZUtils::Transform t;
  t.offset = ZUtils::Vector(x, y, z);
  return t;
}

// Fills in just the bounds and counts, which is what the bounds, group pass and statistics read
// here; there is no vertex or index data. The geometry goes straight into buildOrder and no test
// deletes it. The defaults of 8 vertices and 12 triangles are those of a closed box.
BLASGeometry* addBox(BLASWrapper* blas, BLASBox box, int64_t triangles = 12) {
  auto* g = new BLASGeometry;
  g->bounds = box;
  g->vertexCount = 8;
  g->triangleCount = triangles;
  blas->buildOrder.append(g);
  return g;
}

// Takes the low corner first, then the high one, and does not sort them.
BLASBox box(float x0, float y0, float z0, float x1, float y1, float z1) {
  BLASBox b;
  b.lo[0] = x0, b.lo[1] = y0, b.lo[2] = z0;
  b.hi[0] = x1, b.hi[1] = y1, b.hi[2] = z1;
  return b;
}

class TLASWrapperTest : public ::testing::Test {
 protected:
  // With one device slot, so that a structure counts as built only once
  // its device record says so.
  ZUtils::Table<Device*, 100> oneDevice() {
    ZUtils::Table<Device*, 100> d;
    // The null entry still raises the count to 1, which gives each structure the perDevice[0]
    // record that builtBLAS writes to.
    d.append(nullptr);
    return d;
  }
  TLASWrapper tlas{oneDevice(), "Main TLAS", nullptr, nullptr, nullptr};
  LogCapture log;

  // Sets the device record's flag by hand, which is enough for the group pass to treat the
  // structure as built. With geometries = 0 the caller adds its own, as the hair test does;
  // otherwise each geometry is a unit box of 12 triangles.
  BLASWrapper* builtBLAS(const char* name, int geometries = 1, BLASWrapper* parent = nullptr) {
    BLASWrapper* b = tlas.createBLAS(name, parent);
    for (int i = 0; i < geometries; ++i) addBox(b, box(0, 0, 0, 1, 1, 1));
    b->perDevice[0].built = true;
    return b;
  }
};

// Freed ids behave like a stack: after 3 and then 5 are removed, the next two additions get 5 and
// then 3.
TEST_F(TLASWrapperTest, IdsStartAtZeroAndAreReusedMostRecentlyFreedFirst) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  EXPECT_EQ(blas->id, 0);
  EXPECT_EQ(tlas.getBLAS(0), blas);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tlas.addInstance(blas, nullptr, 0x4000001), i);
  EXPECT_EQ(tlas.removeInstance(3), blas);
  EXPECT_EQ(tlas.removeInstance(5), blas);
  // A second removal of 5 has to be a no-op. If it freed the id again, the next two additions
  // would both receive 5.
  EXPECT_EQ(tlas.removeInstance(5), nullptr);
  EXPECT_EQ(tlas.removeInstance(-1), nullptr);
  EXPECT_EQ(tlas.addInstance(blas, nullptr, 0x4000001), 5);
  EXPECT_EQ(tlas.addInstance(blas, nullptr, 0x4000001), 3);
  // The result is the number of instances, not a yes or no: 6 added, 2 removed and 2 added again
  // make 6.
  EXPECT_EQ(tlas.isBLASRegistered(blas), 6);
}

TEST_F(TLASWrapperTest, AddInstanceRefusesNullAndChildStructuresAndDefaultsToIdentity) {
  BLASWrapper* parent = tlas.createBLAS("parent");
  BLASWrapper* child = tlas.createBLAS("child", parent);
  // Refusals must not use up an id, which is why the first accepted instance further down still
  // gets 0.
  EXPECT_EQ(tlas.addInstance(nullptr, nullptr, 0), -1);
  EXPECT_EQ(tlas.addInstance(child, nullptr, 0), -1);
  // Constructed directly instead of through createBLAS, so this TLAS has no record of it.
  BLASWrapper stranger("stranger");
  EXPECT_EQ(tlas.addInstance(&stranger, nullptr, 0), -1);
  EXPECT_EQ(tlas.isBLASRegistered(&stranger), 0);
  const int32_t id = tlas.addInstance(parent, nullptr, 0);
  ASSERT_EQ(id, 0);
  TLASWrapper::BLASRecord* owner = nullptr;
  const TLASWrapper::InstanceRecord* r = tlas.getInstance(id, &owner);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->transform, ZUtils::Transform());
  // Without parameters the handle falls back to the instance's own id.
  EXPECT_EQ(r->handle, id);
  EXPECT_EQ(owner->blas, parent);
  ZUtils::Table<BLASWrapper*> children;
  tlas.getChildBLASes(parent, children);
  ASSERT_EQ(children.count, 1);
  EXPECT_EQ(children[0], child);
}

TEST_F(TLASWrapperTest, RemoveBLASIgnoresChildrenAndTakesThemWithTheParent) {
  BLASWrapper* parent = tlas.createBLAS("parent");
  BLASWrapper* child = tlas.createBLAS("child", parent);
  // Removing a child on its own does nothing, so it is still found under id 1 afterwards.
  tlas.removeBLAS(child);
  EXPECT_EQ(tlas.getBLAS(1), child);
  tlas.removeBLAS(parent);
  EXPECT_EQ(tlas.blasCount(), 0);
  // The child was freed first, then the parent: the parent's id comes back first.
  EXPECT_EQ(tlas.createBLAS("a")->id, 0);
  EXPECT_EQ(tlas.createBLAS("b")->id, 1);
}

// Instance ids of a removed structure return to the allocator, so that
// re-adding the same instances does not grow the instance data.
TEST_F(TLASWrapperTest, RemovingABLASReturnsItsInstanceIds) {
  // From the second round on, ids must come out of the freed ones. If they leaked, round two would
  // hand out 4 to 7 and the instance data would double from 848 to 1696 bytes.
  for (int round = 0; round < 3; ++round) {
    BLASWrapper* blas = tlas.createBLAS("mesh");
    // Checks only that the id is below 4, since the order in which a removed structure returns its
    // ids is not part of this test.
    for (int i = 0; i < 4; ++i) EXPECT_LT(tlas.addInstance(blas, nullptr, 0), 4);
    EXPECT_EQ(tlas.instanceDataSize(), 4u * 212u);
    // Leaves a pending mark on an instance that is about to vanish. The removal has to drop it, or
    // it would apply to whichever instance receives id 2 next.
    tlas.markInstanceDirty(2, TLASWrapper::kDirtyMaterial);
    tlas.removeBLAS(blas);
    EXPECT_EQ(tlas.instanceCount(), 0);
    EXPECT_EQ(tlas.dirtyBits(2), 0u);
    EXPECT_TRUE(tlas.needsRebuild);
  }
}

TEST_F(TLASWrapperTest, ModifyInstanceFlagsMarksOnlyRealChanges) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t id = tlas.addInstance(blas, nullptr, 0);
  EXPECT_EQ(tlas.dirtyBits(id), 0u);  // new instances are written by the full build
  // The new mask becomes 0xFF, which differs from the mask the instance started with, so the
  // change is marked.
  tlas.modifyInstanceFlags(id, 0x80, 1);
  EXPECT_EQ(tlas.dirtyBits(id), TLASWrapper::kDirtyMask);
  EXPECT_EQ(tlas.getInstance(id)->visibilityMask, 0xFFu);
  tlas.clearDirtyMap();
  // Repeating the call with the same arguments on a cleared map shows that the mark depends on the
  // resulting mask, not on the call being made.
  tlas.modifyInstanceFlags(id, 0x80, 1);
  EXPECT_EQ(tlas.dirtyBits(id), 0u);
  tlas.modifyInstanceFlags(id, 0x80, 2);
  EXPECT_EQ(tlas.dirtyBits(id), TLASWrapper::kDirtyMask);
  // An unknown id must not create an entry, so the map still holds just the one for the real
  // instance.
  tlas.modifyInstanceFlags(99, 0, 0);
  EXPECT_EQ(tlas.dirtyMap().count(), 1u);
}

// Membership is kept as one bit per set in a 64-bit mask on each instance, which is where the
// limit comes from. After sets 0 to 63 have been created with the same pair, every bit of the mask
// is on.
TEST_F(TLASWrapperTest, IncludeExcludeSetsAreLimitedTo64) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t a = tlas.addInstance(blas, nullptr, 0), b = tlas.addInstance(blas, nullptr, 0);
  ZUtils::HashSet<int32_t> single;
  single.insert(a);
  // A set needs at least two members. This refusal is silent, as the empty warning log further
  // down confirms.
  EXPECT_EQ(tlas.createIncludeExcludeSet(single), -1);
  ZUtils::HashSet<int32_t> pair;
  pair.insert(a);
  pair.insert(b);
  pair.insert(77);  // no such instance: ignored
  for (int s = 0; s < 64; ++s) EXPECT_EQ(tlas.createIncludeExcludeSet(pair), s);
  EXPECT_EQ(tlas.getInstance(a)->includeExcludeMask, ~0ull);
  EXPECT_EQ(tlas.dirtyBits(a), TLASWrapper::kDirtyIncludeExclude);
  EXPECT_EQ(tlas.dirtyBits(77), 0u);
  EXPECT_TRUE(log.at(kLogWarning).empty());
  // The 65th set is refused with the same -1 as a set that is too small, but this time with one
  // warning.
  EXPECT_EQ(tlas.createIncludeExcludeSet(pair), -1);
  ASSERT_EQ(log.at(kLogWarning).size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // message begins with the text and leaves room for more after it.
  EXPECT_EQ(log.at(kLogWarning)[0].rfind(
                "Couldn't create GPU include/exclude set, maximum of 64 include/exclude sets exceeded !", 0),
            0u);
  // Clearing also gives back the set numbers, so the next set is 0 again. The structure and the
  // members are created anew, as the old ones went with the clear.
  tlas.clear();
  blas = tlas.createBLAS("mesh");
  pair.clear();
  pair.insert(tlas.addInstance(blas, nullptr, 0));
  pair.insert(tlas.addInstance(blas, nullptr, 0));
  EXPECT_EQ(tlas.createIncludeExcludeSet(pair), 0);
}

TEST_F(TLASWrapperTest, FaceVisibilityListsLiveWhileInstancesUseThem) {
  // A list without words is refused and gets no handle.
  EXPECT_EQ(tlas.addFaceVisibilityList(ZUtils::PtrArray<int>()), -1);
  ZUtils::PtrArray<int> words(2);
  words[0] = int(0x80000000u);
  words[1] = 3;
  const int64_t handle = tlas.addFaceVisibilityList(words);
  EXPECT_EQ(handle, 0);
  BLASWrapper* blas = tlas.createBLAS("mesh");
  // The word carries the 0x10000000 bit with which 0x14000005 comes out as kForceOpaque in the
  // opacity test; here the list wins over it.
  const int32_t a = tlas.addInstance(blas, nullptr, 0x10000000, nullptr, handle);
  // A clone shares the list of its source and counts as a use of its own, hence 2.
  const int32_t b = tlas.cloneInstance(a);
  EXPECT_EQ(tlas.faceVisibilityListUses(handle), 2);
  // A list makes the instance non-opaque so that hidden faces can be skipped.
  EXPECT_EQ(tlas.getInstance(b)->instanceFlags, InstanceMaterial::kForceNonOpaque);
  tlas.removeInstance(a);
  EXPECT_EQ(tlas.faceVisibilityListUses(handle), 1);
  // Lowered by hand so that the last expectation sees only what the removal of the final user
  // does.
  tlas.faceVisibilityListsChanged = false;
  tlas.removeInstance(b);
  EXPECT_EQ(tlas.faceVisibilityListUses(handle), 0);
  EXPECT_TRUE(tlas.faceVisibilityListsChanged);
}

// setInstanceTransform returns the dirty bits instead of marking the instance; the caller passes
// them on to markInstanceDirty, as the per-frame test does.
TEST_F(TLASWrapperTest, SetInstanceTransformReportsOnlyChanges) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t id = tlas.addInstance(blas, nullptr, 0);
  TLASWrapper::InstanceRecord* r = tlas.getInstance(id);
  EXPECT_EQ(tlas.setInstanceTransform(r, id, ZUtils::Transform()), 0u);
  EXPECT_EQ(r->movingSlot, -1);
  EXPECT_EQ(tlas.setInstanceTransform(r, id, translation(1, 2, 3)), TLASWrapper::kDirtyTransform);
  ZUtils::Transform nan = translation(NAN, 0, 0);
  EXPECT_EQ(tlas.setInstanceTransform(r, id, nan), TLASWrapper::kDirtyTransform);
  // NaN is unequal to itself, so setting the very same transform again is still reported as a
  // change. Such an instance is dirty each time it is set.
  EXPECT_EQ(tlas.setInstanceTransform(r, id, nan), TLASWrapper::kDirtyTransform);
  EXPECT_EQ(tlas.setInstanceTransform(nullptr, id, nan), 0u);
}

TEST_F(TLASWrapperTest, BoundsOfGroupsAndInstances) {
  BLASWrapper* empty = tlas.createBLAS("empty");
  const int32_t e = tlas.addInstance(empty, nullptr, 0);
  const BLASBox none = tlas.getInstanceBounds(e);
  // Empty bounds are inverted, with lo at 1e20 and hi at -1e20, so that the first box merged into
  // them replaces both ends.
  EXPECT_EQ(none.lo[0], 1e20f);
  EXPECT_EQ(none.hi[2], -1e20f);
  // Empty bounds must stay empty through the transform to world space instead of becoming a huge
  // box.
  EXPECT_TRUE(tlas.getInstanceWorldBounds(e).isEmpty());
  EXPECT_TRUE(tlas.getInstanceBounds(42).isEmpty());

  BLASWrapper* parent = tlas.createBLAS("parent");
  addBox(parent, box(0, 0, 0, 1, 1, 1));
  BLASWrapper* child = tlas.createBLAS("child", parent);
  addBox(child, box(-2, 0, 0, 0, 3, 1));
  // The parent's bounds include the child's, so x runs from -2 to 1 and y from 0 to 3. Moved by 10
  // in x, that gives 8 to 11 in the world.
  const ZUtils::Transform t = translation(10, 0, 0);
  const int32_t id = tlas.addInstance(parent, &t, 0);
  const BLASBox world = tlas.getInstanceWorldBounds(id);
  EXPECT_EQ(world.lo[0], 8.0f);
  EXPECT_EQ(world.hi[0], 11.0f);
  EXPECT_EQ(world.hi[1], 3.0f);
  // The cache holds until the structure is cleared.
  addBox(child, box(0, 0, 0, 0, 9, 0));
  // The box just added would raise the top to 9; the answer of 3 shows that the cached bounds were
  // used.
  EXPECT_EQ(tlas.getBLASBounds(parent).hi[1], 3.0f);
  tlas.clearBLAS(parent);
  EXPECT_TRUE(tlas.getBLASBounds(parent).isEmpty());
  EXPECT_EQ(tlas.blasCount(), 2);  // the child went with the clear
}

TEST_F(TLASWrapperTest, ReplaceInstanceBLASMovesUsesAndRefusesChildren) {
  BLASWrapper* a = tlas.createBLAS("a");
  BLASWrapper* b = tlas.createBLAS("b");
  BLASWrapper* child = tlas.createBLAS("child", b);
  const int32_t id = tlas.addInstance(a, nullptr, 0x4000001);
  // Child structures are placed only through their parent, so one cannot be the target. The
  // instance stays where it was.
  EXPECT_EQ(tlas.replaceInstanceBLAS(id, child, nullptr, 0x4000001, true), nullptr);
  EXPECT_EQ(tlas.getInstanceBLAS(id), a);
  const ZUtils::Transform t = translation(0, 1, 0);
  // A successful move returns the structure the instance came from. Its use of key 1 leaves that
  // structure, and a use of key 2 is entered on the new one.
  EXPECT_EQ(tlas.replaceInstanceBLAS(id, b, &t, 0x4000002, false), a);
  EXPECT_EQ(tlas.getInstanceBLAS(id), b);
  EXPECT_EQ(tlas.getInstance(id)->transform, t);
  EXPECT_EQ(tlas.materialUses(a, 1), 0);
  EXPECT_EQ(tlas.materialUses(b, 2), 1);
  EXPECT_EQ(tlas.isBLASRegistered(a), 0);
  // Masked because the move may set further bits; only these two, 1 and 2 together, are required
  // here.
  EXPECT_EQ(tlas.dirtyBits(id) & (TLASWrapper::kDirtyTransform | TLASWrapper::kDirtyMaterial), 3u);
  // Null therefore has two meanings, refused and already there. A caller who must tell them apart
  // has to ask getInstanceBLAS.
  EXPECT_EQ(tlas.replaceInstanceBLAS(id, b, &t, 0x4000002, false), nullptr);  // same structure
}

// The high bits choose how the low number becomes a key. With 0x4000000 it is used as it is, 5
// giving 5; with 0x2000000 it is complemented, 5 giving -6, so the two kinds cannot collide. The
// bit 0x1000000 overrides both, and a word with none of these bits has no key either; both cases
// give 0x7fffffff.
TEST_F(TLASWrapperTest, MaterialKeysOfWords) {
  const struct {
    uint32_t word;
    int32_t key;
  } cases[] = {{0x1000005, 0x7fffffff}, {0x5000005, 0x7fffffff}, {0x4000005, 5},
               {0x2000005, -6},         {0x3000005, 0x7fffffff}, {0x0000005, 0x7fffffff}};
  // The word is printed in hex so that a failure names the row of the table.
  for (const auto& c : cases) EXPECT_EQ(InstanceMaterial::key(c.word), c.key) << std::hex << c.word;
}

TEST_F(TLASWrapperTest, LockedWordsAreReplacedOnlyByLockedWords) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t id = tlas.addInstance(blas, nullptr, 0x8000001);
  // The lock bit 0x8000000 is set on the current word but not on the new one, so the call changes
  // nothing and marks nothing.
  tlas.setInstanceMaterial(id, 0x4000002);
  EXPECT_EQ(tlas.getInstance(id)->materialWord, 0x8000001u);
  EXPECT_EQ(tlas.dirtyBits(id), 0u);
  tlas.setInstanceMaterial(id, 0x8000002);
  EXPECT_EQ(tlas.getInstance(id)->materialWord, 0x8000002u);
  EXPECT_TRUE(tlas.dirtyBits(id) & TLASWrapper::kDirtyMaterial);
  EXPECT_EQ(tlas.materialUses(blas, 0x7fffffff), 0);  // locked words are not counted
}

TEST_F(TLASWrapperTest, SelectedBitSwitchesOpacityWithoutMovingUses) {
  FakeMaterials materials;
  // The entry has to exist before the instance is added, because the fake counts only known keys.
  materials.uses[5] = 0;
  tlas.materialRecords = &materials;
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t id = tlas.addInstance(blas, nullptr, 0x14000005);
  EXPECT_EQ(materials.uses[5], 1);
  EXPECT_EQ(materials.changedCount, 1);
  EXPECT_EQ(tlas.getInstance(id)->instanceFlags, InstanceMaterial::kForceOpaque);
  // Adds just the bit 0x20000000. The key is still 5, so the use counts must stay as they are
  // while the opacity flag flips and is marked together with the material.
  tlas.setInstanceMaterial(id, 0x34000005);
  EXPECT_EQ(tlas.dirtyBits(id), TLASWrapper::kDirtyMaterial | TLASWrapper::kDirtyFlags);
  EXPECT_EQ(tlas.getInstance(id)->instanceFlags, InstanceMaterial::kForceNonOpaque);
  EXPECT_EQ(materials.uses[5], 1);
  EXPECT_EQ(tlas.materialUses(blas, 5), 1);
  tlas.removeInstance(id);
  EXPECT_EQ(materials.uses[5], 0);
  // Selecting and removing together added a single notification to the first one, so the switch of
  // the selected bit did not count as a change of uses.
  EXPECT_EQ(materials.changedCount, 2);
  EXPECT_TRUE(tlas.isMaterialDirty(blas));
  // The fake goes before the fixture's structure, which would give it the uses back.
  tlas.materialRecords = nullptr;
}

TEST_F(TLASWrapperTest, MaterialChannelUsageDecidesMaskAndOpacity) {
  FakeMaterials materials;
  materials.usage[3] = {0x10000, 0x7f};  // cut-out: any-hit needed, class 0x40 dropped
  // No channel flags here, so the mask 0x0f reaches the instance unchanged.
  materials.usage[4] = {0, 0x0f};
  materials.fallback = {0x40000, 0x7f};
  tlas.materialRecords = &materials;
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t cut = tlas.addInstance(blas, nullptr, 0x4000003);
  EXPECT_EQ(tlas.getInstance(cut)->materialMask, 0x3fu);
  EXPECT_EQ(tlas.getInstance(cut)->instanceFlags, InstanceMaterial::kForceNonOpaque | 1u);
  const int32_t masked = tlas.addInstance(blas, nullptr, 0x14000004);
  EXPECT_EQ(tlas.getInstance(masked)->materialMask, 0x0fu);
  EXPECT_EQ(tlas.getInstance(masked)->instanceFlags, InstanceMaterial::kForceOpaque);
  // Key 9 has no record, so the default one decides: its flag 0x40000 also drops class 0x40, which
  // turns 0x7f into 0x3f.
  const int32_t unknown = tlas.addInstance(blas, nullptr, 0x14000009);  // no material: the default record
  EXPECT_EQ(tlas.getInstance(unknown)->materialMask, 0x3fu);
  // The bit 0x1000000 means the word has no key, so neither a record nor the default record is
  // consulted and the full 0x7f remains.
  const int32_t fallbackWord = tlas.addInstance(blas, nullptr, 0x15000009);  // default word: no lookup
  EXPECT_EQ(tlas.getInstance(fallbackWord)->materialMask, 0x7fu);

  // Changes a record in place while an instance is using it. The structure learns of it only
  // through onMaterialsChanged and the set of keys passed there.
  materials.usage[4] = {0x20000, 0x7f};
  ZUtils::HashSet<int32_t> keys;
  keys.insert(4);
  tlas.onMaterialsChanged(keys);
  EXPECT_EQ(tlas.dirtyBits(masked), TLASWrapper::kDirtyMask | TLASWrapper::kDirtyFlags);
  // This instance uses key 3, which is not in the set, so it is left alone.
  EXPECT_EQ(tlas.dirtyBits(cut), 0u);
  tlas.materialRecords = nullptr;
}

TEST_F(TLASWrapperTest, MaterialForAllInstancesTouchesOnlyThumbnailTargets) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  InstanceParams target;
  target.flags = 0x200;
  target.thumbnailTarget = 2;
  const int32_t plain = tlas.addInstance(blas, nullptr, 0x4000001);
  const int32_t second = tlas.addInstance(blas, nullptr, 0x4000001, &target);
  // The same parameter object is reused with another value. The earlier instance has to keep the 2
  // it was given, which the order of the targets confirms.
  target.thumbnailTarget = 1;
  const int32_t first = tlas.addInstance(blas, nullptr, 0x4000001, &target);
  tlas.setMaterialForAllInstances(0x4000007);
  EXPECT_EQ(tlas.getInstance(plain)->materialWord, 0x4000001u);
  EXPECT_EQ(tlas.getInstance(first)->materialWord, 0x4000007u);
  EXPECT_EQ(tlas.materialUses(blas, 7), 2);
  EXPECT_EQ(tlas.dirtyBits(plain), 0u);
  // Targets are returned by ascending thumbnailTarget, not by id: the instance with id 2 has
  // target 1 and precedes the one with id 1 and target 2.
  ZUtils::Table<int> targets;
  tlas.getThumbnailTargets(targets);
  ASSERT_EQ(targets.count, 2);
  EXPECT_EQ(targets[0], first);
  EXPECT_EQ(targets[1], second);
}

TEST_F(TLASWrapperTest, InstanceDataCoversIdsUpToTheHighest) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  for (int i = 0; i < 8; ++i) tlas.addInstance(blas, nullptr, 0);
  // Leaves ids 0 and 7. The buffer is indexed by id, so it needs (7 + 1) * 212 = 1696 bytes, not 2
  // * 212.
  for (int i = 1; i < 7; ++i) tlas.removeInstance(i);
  EXPECT_EQ(tlas.instanceDataSize(), 1696u);
  // Filled with a pattern so that bytes the writer did not touch can be recognised.
  std::vector<uint8_t> data(tlas.instanceDataSize(), 0xAB);
  tlas.writeAllInstanceData(data.data(), data.size());
  HLSLInstanceData seven;
  std::memcpy(&seven, data.data() + 7 * 212, 212);
  EXPECT_EQ(seven.handle, 7);
  EXPECT_EQ(data[212], 0xAB);  // ids without instance are left alone
}

TEST_F(TLASWrapperTest, InstanceDataOfMirroredAndScaledTransforms) {
  BLASWrapper* blas = tlas.createBLAS("mesh");
  // The axes are x = (-1, 0, 0), y = (0, 1, 0) and z = (0, 0, 2), with determinant -2. For
  // example, y x z = (2, 0, 0), and the negation for the mirror turns it into the -2 that heads
  // the expected normal matrix.
  ZUtils::Transform t = translation(4, 0, 0);
  t.m.c[0] = ZUtils::Vector(-1, 0, 0);  // mirrored in x
  t.m.c[2] = ZUtils::Vector(0, 0, 2);
  InstanceParams params;
  params.flags = 0x1 | 0x80 | 0x100;
  params.objectId = 9;
  params.uvwScale[0] = 2;
  params.uvwScale0[0] = 3;
  const int32_t id = tlas.addInstance(blas, &t, 0x4000001, &params);
  HLSLInstanceData d;
  tlas.fillInstanceData(*tlas.getInstance(id), d);
  // The mirror is recorded in the word itself: 0x4000001 with the bit 0x40000000 added.
  EXPECT_EQ(d.materialWord, 0x44000001u);
  // Columns y x z, z x x, x x y, negated for the mirror.
  const float normal[9] = {-2, 0, 0, 0, 2, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.normalMatrix[i], normal[i]) << i;
  // Three columns of the inverse matrix followed by its offset. The offset is +4, since the x axis
  // is flipped and the object stands at x = 4: -(-1 * 4).
  const float inverse[12] = {-1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 4, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(d.worldToObject[i], inverse[i]) << i;
  // The smallest of the inverse axis scales 1, 1 and 0.5, which belongs to the axis stretched by
  // 2.
  EXPECT_FLOAT_EQ(d.minInverseScale, 0.5f);
  EXPECT_EQ(d.objectId, 9);
  // The product of both scales, 2 * 3, while uvwScale itself is passed on unmultiplied.
  EXPECT_EQ(d.combinedUvwScale[0], 6.0f);
  EXPECT_EQ(d.uvwScale[0], 2.0f);
  EXPECT_EQ(d.faceVisibilityOffset, -1);
  EXPECT_TRUE(tlas.getInstance(id)->uvwScaled);

  // A tiny negative determinant negates the normals but is no mirror.
  ZUtils::Transform tiny;
  // The determinant is -1e-13. Since y x z is (1, 0, 0) whatever the length of x, the sign is all
  // that shows in the first normal entry.
  tiny.m.c[0] = ZUtils::Vector(-1e-13f, 0, 0);
  const int32_t small = tlas.addInstance(blas, &tiny, 0x4000001);
  tlas.fillInstanceData(*tlas.getInstance(small), d);
  EXPECT_EQ(d.materialWord, 0x4000001u);
  EXPECT_EQ(d.normalMatrix[0], -1.0f);
  EXPECT_FALSE(tlas.getInstance(small)->uvwScaled);

  ZUtils::Transform singular;
  // A zero axis makes the determinant 0 and the matrix has no inverse. The result must be all
  // zeros, not infinities or NaN that would reach the shader data.
  singular.m.c[1] = ZUtils::Vector();
  const int32_t flat = tlas.addInstance(blas, &singular, 0);
  tlas.fillInstanceData(*tlas.getInstance(flat), d);
  for (float v : d.worldToObject) EXPECT_EQ(v, 0.0f);
}

TEST_F(TLASWrapperTest, FaceVisibilityOffsetsReachTheInstanceData) {
  ZUtils::PtrArray<int> a(3), b(1);
  const int64_t ha = tlas.addFaceVisibilityList(a), hb = tlas.addFaceVisibilityList(b);
  BLASWrapper* blas = tlas.createBLAS("mesh");
  const int32_t ia = tlas.addInstance(blas, nullptr, 0x4000001, nullptr, ha);
  const int32_t ib = tlas.addInstance(blas, nullptr, 0x4000001, nullptr, hb);
  ZUtils::Table<uint32_t> words;
  // Assembling packs the lists into one array and fixes the offset of each, so it has to come
  // before the instance data is filled in.
  tlas.assembleFaceVisibilityLists(words);
  EXPECT_EQ(words.count, 4);
  EXPECT_FALSE(tlas.faceVisibilityListsChanged);
  HLSLInstanceData da, db;
  tlas.fillInstanceData(*tlas.getInstance(ia), da);
  tlas.fillInstanceData(*tlas.getInstance(ib), db);
  // The bit 0x80000000 added to 0x4000001 tells that the instance has a list.
  EXPECT_EQ(da.materialWord, 0x84000001u);
  EXPECT_EQ(db.materialWord, 0x84000001u);
  EXPECT_EQ(std::min(da.faceVisibilityOffset, db.faceVisibilityOffset), 0);
  // The packing order is left open. If the 3-word list comes first, the other starts at 3; if the
  // 1-word list comes first, the other starts at 1.
  EXPECT_EQ(std::max(da.faceVisibilityOffset, db.faceVisibilityOffset), da.faceVisibilityOffset == 0 ? 3 : 1);
}

// A group is a parent with its built children, and each instance of the parent takes one
// consecutive descriptor per member: 3 instances * 2 structures = 6. The structure that was not
// built adds none.
TEST_F(TLASWrapperTest, GroupPassGivesEachInstanceOneDescriptorPerBuiltBLAS) {
  BLASWrapper* parent = builtBLAS("parent", 2);
  BLASWrapper* child = builtBLAS("child", 1, parent);
  BLASWrapper* unbuilt = tlas.createBLAS("unbuilt");
  addBox(unbuilt, box(0, 0, 0, 1, 1, 1));
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(tlas.addInstance(parent, nullptr, 0x4000001));
  const int32_t lonely = tlas.addInstance(unbuilt, nullptr, 0);
  // A mark left over from before. The full pass covers every instance, so it must clear the mark
  // together with needsRebuild.
  tlas.markInstanceDirty(ids[0], TLASWrapper::kDirtyTransform);
  EXPECT_EQ(tlas.assignDescriptorRanges(), 6);
  EXPECT_FALSE(tlas.needsRebuild);
  EXPECT_EQ(tlas.dirtyMap().count(), 0u);
  const TLASWrapper::BLASRecord* pr = tlas.getBLASRecord(parent);
  const TLASWrapper::BLASRecord* cr = tlas.getBLASRecord(child);
  EXPECT_EQ(pr->groupSize, 2);
  // The index on a structure's record is its position within the group, the parent first and the
  // child right after it.
  EXPECT_EQ(cr->firstDescIndex, pr->firstDescIndex + 1);
  // The parent's two geometries occupy 20 hit group records ahead of the child's.
  EXPECT_EQ(cr->hitGroupBase, pr->hitGroupBase + 20);
  EXPECT_EQ(tlas.getInstance(lonely)->firstDescIndex, -1);
  EXPECT_EQ(tlas.getInstance(lonely)->descCount, 0);
  EXPECT_EQ(tlas.sceneStatistics.meshBLASes, 2);
  // Each instance brings the parent's 24 triangles and the child's 12, so three of them make 108.
  EXPECT_EQ(tlas.sceneStatistics.instancedTriangles, 3u * 36u);

  std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs(6);
  // Zeroed so that a descriptor left unwritten fails the mask check, which expects 0x7F.
  std::memset(descs.data(), 0, descs.size() * sizeof descs[0]);
  tlas.writeInstanceDescriptors(0, descs.data());
  std::vector<int> perInstance(3, 0);
  for (int k = 0; k < 6; ++k) {
    const D3D12_RAYTRACING_INSTANCE_DESC& d = descs[k];
    // InstanceID holds the instance's id, so both descriptors of a group lead back to the same
    // record.
    const int32_t first = tlas.getInstance(int32_t(d.InstanceID))->firstDescIndex;
    // Checks two things at once: the descriptor lies at position 0 or 1 of its instance's range,
    // and position 1 is the one with the child's hit groups.
    EXPECT_EQ(k - first, int(d.InstanceContributionToHitGroupIndex == cr->hitGroupBase));
    EXPECT_EQ(d.InstanceMask, 0x7Fu);
    ++perInstance[d.InstanceID];
  }
  EXPECT_EQ(perInstance, std::vector<int>(3, 2));
}

// The per-frame path on descriptors and instance data: which changes
// rebuild the structure, which update it in place, which build nothing.
TEST_F(TLASWrapperTest, DirtyBitsDecideRebuildUpdateOrDataOnly) {
  BLASWrapper* blas = builtBLAS("mesh");
  const int32_t a = tlas.addInstance(blas, nullptr, 0x4000001);
  const int32_t b = tlas.addInstance(blas, nullptr, 0x4000001);
  // New instances carry no dirty bits and have no place in the descriptors yet. This full pass
  // gives them one, which the per-frame path below then relies on.
  ASSERT_EQ(tlas.assignDescriptorRanges(), 2);
  std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs(2);
  tlas.writeInstanceDescriptors(0, descs.data());
  std::vector<uint8_t> data(tlas.instanceDataSize());
  tlas.writeAllInstanceData(data.data(), data.size());
  // Holds plain pointers into the two vectors, so neither may be resized while it is in use.
  const TLASWrapper::MappedInstanceBuffers mapped{descs.data(), 2, data.data(), data.size()};
  const auto apply = [&] {
    const TLASWrapper::DirtyApplyResult r = tlas.applyDirtyEntries(mapped);
    // applyDirtyEntries leaves the marks in place. Without this call each step would process those
    // of the previous steps again and the results would mix.
    tlas.clearDirtyMap();
    return r;
  };
  // Taken from the record, since descriptor positions need not follow the ids. It stays valid
  // because no further full pass runs.
  const uint32_t firstB = uint32_t(tlas.getInstance(b)->firstDescIndex);

  // The mask drops from 0x7F to 0, and that asks for a rebuild. The instance data holds nothing of
  // the mask, so none of it is written.
  tlas.modifyInstanceFlags(b, 0, 0);  // hidden from every ray class
  TLASWrapper::DirtyApplyResult r = apply();
  EXPECT_TRUE(r.descriptorsTouched);
  EXPECT_TRUE(r.rebuild);
  EXPECT_EQ(descs[firstB].InstanceMask, 0u);
  EXPECT_FALSE(r.dataWritten());

  // Both masks are non-zero, so an update in place is enough. The two calls share one entry in the
  // dirty map.
  tlas.modifyInstanceFlags(a, 0x80, 1);
  tlas.modifyInstanceFlags(a, 0x80, 2);
  r = apply();
  EXPECT_TRUE(r.descriptorsTouched);
  EXPECT_FALSE(r.rebuild);

  // The material word lives only in the instance data, so the descriptors and the structure stay
  // as they are.
  tlas.setInstanceMaterial(a, 0x4000002);
  ASSERT_EQ(tlas.dirtyBits(a), TLASWrapper::kDirtyMaterial);
  r = apply();
  EXPECT_FALSE(r.descriptorsTouched);
  // The range is in bytes with an exclusive end, and covers exactly the one record that changed.
  EXPECT_EQ(r.dataLow, 212u * uint32_t(a));
  EXPECT_EQ(r.dataHigh - r.dataLow, 212u);
  HLSLInstanceData written;
  std::memcpy(&written, data.data() + 212 * a, 212);
  EXPECT_EQ(written.materialWord, 0x4000002u);

  tlas.markInstanceDirty(b, tlas.setInstanceTransform(tlas.getInstance(b), b, translation(0, 5, 0)));
  tlas.markInstanceDirty(1234, TLASWrapper::kDirtyTransform);  // no such instance: skipped
  r = apply();
  EXPECT_TRUE(r.rebuild);
  // The descriptor's transform is a 3x4 matrix by rows, so row 1, column 3 is the offset in y.
  EXPECT_EQ(descs[firstB].Transform[1][3], 5.0f);
  // A descriptor is 64 bytes. The range spans just this one, so the unknown id 1234 left no trace
  // in it.
  EXPECT_EQ(r.descLow, 64u * firstB);
  EXPECT_EQ(r.descHigh, 64u * (firstB + 1));
}

TEST_F(TLASWrapperTest, FindInstanceAnswersExactPlacementsFirstInstanceWinning) {
  BLASWrapper* a = tlas.createBLAS("a");
  BLASWrapper* b = tlas.createBLAS("b");
  const ZUtils::Transform t1 = translation(1, 2, 3);
  ZUtils::Transform negativeZero = translation(0, 5, 0);
  negativeZero.offset = ZUtils::Vector(-0.0f, 5, 0);
  ZUtils::Transform nan = translation(0, 0, 0);
  nan.offset = ZUtils::Vector(std::nanf(""), 0, 0);
  tlas.addInstance(a, &t1, 0);
  tlas.addInstance(a, &t1, 0);
  const int32_t shifted = tlas.addInstance(a, &negativeZero, 0);
  tlas.addInstance(a, &nan, 0);
  const int32_t onB = tlas.addInstance(b, &t1, 0);

  // Of the two equal placements, the one first in map order answers.
  int32_t firstOfT1 = -1;
  // Walks the records to find the expected id instead of assuming that the lower one comes first.
  const auto& instances = tlas.getBLASRecord(a)->instances;
  for (auto it = instances.begin(); it != instances.end() && firstOfT1 < 0; ++it)
    if (it.value().transform == t1) firstOfT1 = it.key();

  InstanceLookup lookup;
  EXPECT_EQ(tlas.findInstance(lookup, a, t1), firstOfT1);
  EXPECT_EQ(tlas.findInstance(lookup, a, translation(0, 5, 0)), shifted);  // +0 equals -0
  EXPECT_EQ(tlas.findInstance(lookup, a, nan), -1);                        // a NaN equals nothing
  // The comparison is exact; even a difference of 0.0001 in z is a different placement.
  EXPECT_EQ(tlas.findInstance(lookup, a, translation(1, 2, 3.0001f)), -1);
  EXPECT_EQ(tlas.findInstance(lookup, b, t1), onB);
  // Null is answered without entering anything, so only the two structures asked about above are
  // counted in the lookup.
  EXPECT_EQ(tlas.findInstance(lookup, nullptr, t1), -1);
  EXPECT_EQ(lookup.entered.count(), 2u);

  // The lookup is filled once per structure: later instances are not seen.
  const ZUtils::Transform t2 = translation(9, 9, 9);
  tlas.addInstance(a, &t2, 0);
  EXPECT_EQ(tlas.findInstance(lookup, a, t2), -1);
  // A new lookup has not entered the structure yet and therefore finds the instance added since.
  InstanceLookup fresh;
  EXPECT_GE(tlas.findInstance(fresh, a, t2), 0);
}

// Moving onto a child is refused after the word was set: the uses must
// follow the word the instance keeps.
TEST_F(TLASWrapperTest, RefusedMoveKeepsMaterialUsesWithTheNewWord) {
  FakeMaterials materials;
  materials.uses[1] = 0;
  materials.uses[2] = 0;
  tlas.materialRecords = &materials;
  BLASWrapper* a = tlas.createBLAS("a");
  BLASWrapper* b = tlas.createBLAS("b");
  BLASWrapper* child = tlas.createBLAS("child", b);
  const int32_t id = tlas.addInstance(a, nullptr, 0x4000001);
  const ZUtils::Transform t = translation(1, 0, 0);
  // The new word is taken over before the target is checked, so the null returned here does not
  // mean that nothing happened.
  EXPECT_EQ(tlas.replaceInstanceBLAS(id, child, &t, 0x4000002, false), nullptr);
  EXPECT_EQ(tlas.getInstanceBLAS(id), a);
  EXPECT_EQ(tlas.getInstance(id)->materialWord, 0x4000002u);
  EXPECT_EQ(tlas.materialUses(a, 1), 0);
  EXPECT_EQ(tlas.materialUses(a, 2), 1);
  EXPECT_EQ(materials.uses[1], 0);
  EXPECT_EQ(materials.uses[2], 1);
  // The removal gives back a use of the word the instance holds now. Had the count stayed with key
  // 1, key 2 would fall to -1.
  tlas.removeInstance(id);
  EXPECT_EQ(materials.uses[2], 0);
  EXPECT_EQ(tlas.materialUses(a, 2), 0);
  tlas.materialRecords = nullptr;
}

TEST_F(TLASWrapperTest, MaterialFlagsReachTheStructuresWhoseUsesChanged) {
  FakeMaterials materials;
  materials.usage[3] = {0x4000000 | 0x10000, 0x7f};  // connected components, cut-out
  materials.usage[4] = {0x20000 | 0x100, 0x7f};      // transparency; 0x100 is no channel bit
  materials.fallback = {0x40000000, 0x7f};           // edge visibility
  tlas.materialRecords = &materials;
  BLASWrapper* blas = tlas.createBLAS("mesh");
  BLASWrapper* other = tlas.createBLAS("other");

  // The result tells whether the set of packed optional channels changed, not whether any flag
  // did.
  EXPECT_FALSE(tlas.updateBLASMaterialFlags());  // nothing pending
  const int32_t withComponents = tlas.addInstance(blas, nullptr, 0x4000003);
  EXPECT_TRUE(tlas.updateBLASMaterialFlags());  // a new optional channel: repacked
  // 0x4000000 and 0x10000 together; the flags of a structure are the union over the materials it
  // uses.
  EXPECT_EQ(blas->channelUsage.flags, 0x4010000u);
  EXPECT_EQ(blas->channelUsage.second, 127u);
  EXPECT_FALSE(tlas.isMaterialDirty(blas));
  EXPECT_FALSE(tlas.updateBLASMaterialFlags());

  // Transparency alone changes no channel.
  tlas.addInstance(blas, nullptr, 0x4000004);
  EXPECT_FALSE(tlas.updateBLASMaterialFlags());
  // The flags did grow, by 0x20000, although the call returned false. The stray 0x100 was filtered
  // out.
  EXPECT_EQ(blas->channelUsage.flags, 0x4030000u);

  // The last user of the components goes: the channel is no longer packed.
  tlas.removeInstance(withComponents);
  // Losing a channel counts as a change just as gaining one does. Only the second material's
  // transparency remains.
  EXPECT_TRUE(tlas.updateBLASMaterialFlags());
  EXPECT_EQ(blas->channelUsage.flags, 0x20000u);

  // A key without material contributes the default record.
  tlas.addInstance(other, nullptr, 0x4000009);
  EXPECT_TRUE(tlas.updateBLASMaterialFlags());
  EXPECT_EQ(other->channelUsage.flags, 0x40000000u);
  // Flags are kept per structure, so the edge visibility needed by the other one does not spread
  // here.
  EXPECT_EQ(blas->channelUsage.flags, 0x20000u);
  tlas.clear();  // gives the uses back while the materials still exist
  tlas.materialRecords = nullptr;
}

TEST_F(TLASWrapperTest, HairStructuresAreCountedInTheSceneStatistics) {
  BLASWrapper* hair = builtBLAS("hair", 0);
  // No triangles and no vertices, so that the structure is counted as hair and not as a mesh.
  BLASGeometry* g = addBox(hair, box(0, 0, 0, 1, 1, 1), 0);
  g->vertexCount = 0;
  // Three strands of 10 segments in all take 13 box slots.
  g->hairSegmentBoxes = g->segmentSlots = 13;
  g->strandCount = 3;
  g->segmentCount = 10;
  BLASWrapper* mesh = builtBLAS("mesh", 1);
  // The structure counts as invalid until this flag is lowered. The hair structure keeps it
  // raised, which is what the invalid counts below expect.
  mesh->invalid = false;
  // Two instances double the instanced figures, 2 * 3 strands and 2 * 10 segments, while the plain
  // and the invalid figures count the structure once.
  for (int i = 0; i < 2; ++i) tlas.addInstance(hair, nullptr, 0);
  tlas.addInstance(mesh, nullptr, 0);

  const TLASWrapper::HairStats stats = TLASWrapper::getHairStats(hair);
  EXPECT_TRUE(stats.any);
  EXPECT_EQ(stats.strands, 3);
  EXPECT_EQ(stats.segments, 10);
  EXPECT_FALSE(TLASWrapper::getHairStats(mesh).any);
  EXPECT_FALSE(TLASWrapper::getHairStats(nullptr).any);

  // The statistics are filled in by this pass; before it they do not reflect the instances.
  tlas.assignDescriptorRanges();
  const TLASWrapper::Statistics& s = tlas.sceneStatistics;
  EXPECT_EQ(s.hairBLASes, 1);
  EXPECT_EQ(s.strands, 3);
  EXPECT_EQ(s.segments, 10);
  EXPECT_EQ(s.instancedHairBLASes, 2);
  EXPECT_EQ(s.instancedStrands, 6);
  EXPECT_EQ(s.instancedSegments, 20);
  EXPECT_EQ(s.invalidHairBLASes, 1);  // never built successfully
  EXPECT_EQ(s.invalidSegments, 10);
  EXPECT_EQ(s.meshBLASes, 1);
  EXPECT_EQ(s.invalidMeshBLASes, 0);
  EXPECT_TRUE(tlas.hasHairGeometry);
}

// The displacement of a structure adapts to a placement before the
// placement is checked, so refused ones adapt too.
TEST_F(TLASWrapperTest, DisplacementIsAskedBeforeAPlacementIsChecked) {
  BLASWrapper* parent = tlas.createBLAS("parent");
  BLASWrapper* child = tlas.createBLAS("child", parent);
  BLASWrapper* other = tlas.createBLAS("other");
  std::vector<BLASWrapper*> asked;
  // Replaces the lookup with one that records who was asked. It captures the local vector by
  // reference, so it is removed again at the end, before the vector goes.
  tlas.displacementOf = [&](BLASWrapper* b) -> DisplacementTessellation* {
    asked.push_back(b);
    return nullptr;
  };
  EXPECT_EQ(tlas.addInstance(child, nullptr, 0), -1);
  // Null is refused without asking, so the recorded list has no entry for it.
  EXPECT_EQ(tlas.addInstance(nullptr, nullptr, 0), -1);
  const int32_t id = tlas.addInstance(parent, nullptr, 0);
  EXPECT_EQ(tlas.replaceInstanceBLAS(id, other, nullptr, 0, true), parent);
  // The child appears although it was refused, and the move asks about the target, not about the
  // structure being left.
  EXPECT_EQ(asked, (std::vector<BLASWrapper*>{child, parent, other}));
  tlas.displacementOf = nullptr;
}

// The structure owns its displacement: the TLAS hands placements to it, and
// the largest axis scale reaches geometries added afterwards.
TEST(TLASWrapperDisplacement, PlacementScalesReachTheStructuresNewGeometries) {
  LogCapture log;
  // No device slots at all: nothing in this test depends on a structure being built.
  TLASWrapper tlas{ZUtils::Table<Device*, 100>(), "Main TLAS", nullptr, nullptr, nullptr};
  BLASWrapper* displaced = tlas.createBLAS("displaced");
  BLASWrapper* plain = tlas.createBLAS("plain");
  EXPECT_EQ(tlas.displacementOf(plain), nullptr);
  DisplacementParams p;
  p.subdivLevel = -1;
  displaced->ensureDisplacement().setDisplacement(p, nullptr);
  EXPECT_EQ(tlas.displacementOf(displaced), displaced->displacement.get());

  // The axes are scaled by 2, 1 and -1. The mirrored one keeps its sign in displacementScales.
  ZUtils::Transform t;
  t.m.c[0] = ZUtils::Vector(2, 0, 0);
  t.m.c[2] = ZUtils::Vector(0, 0, -1);
  ASSERT_GE(tlas.addInstance(displaced, &t, 0), 0);
  ASSERT_GE(tlas.addInstance(plain, &t, 0), 0);
  EXPECT_FLOAT_EQ(displaced->displacementScales[0], 2.0f);
  EXPECT_FLOAT_EQ(displaced->displacementScales[2], -1.0f);
  // The order matters: the geometry takes its maxScale from the scales known when it is added, so
  // the placement has to come first. The plain structure was placed with the same transform and
  // still gets 1.
  ASSERT_EQ(displaced->addGeometry(testing::quad(), false), 0);
  ASSERT_EQ(plain->addGeometry(testing::quad(), false), 0);
  EXPECT_FLOAT_EQ(displaced->geometry(0)->maxScale, 2.0f);
  EXPECT_FLOAT_EQ(plain->geometry(0)->maxScale, 1.0f);
}

}  // namespace
}  // namespace zvdx

namespace zvdx {
namespace {

// Two wrappers filled alike: one takes a batch, the other the same
// operations one by one, and what they hold afterwards must agree.
struct Twin {
  // Declared before tlas, so it is destroyed after it and can still take back the uses; no
  // detaching is needed. A Twin must stay where it was constructed, since tlas keeps the address
  // of this member.
  FakeMaterials materials;
  TLASWrapper tlas{oneDeviceTable(), "Main TLAS", nullptr, nullptr, nullptr};
  BLASWrapper* a = nullptr;
  BLASWrapper* b = nullptr;
  BLASWrapper* child = nullptr;
  std::vector<int64_t> lists;

  static ZUtils::Table<Device*, 100> oneDeviceTable() {
    ZUtils::Table<Device*, 100> d;
    d.append(nullptr);
    return d;
  }
  // Both twins run the same steps in the same order, so their structures get equal ids and their
  // lists equal handles. The comparison depends on that.
  Twin() {
    // Key 5 is left out on purpose of the counted ones; it appears only in locked words, which
    // count no uses.
    materials.uses = {{3, 0}, {4, 0}, {9, 0}};
    tlas.materialRecords = &materials;
    a = tlas.createBLAS("a");
    b = tlas.createBLAS("b");
    child = tlas.createBLAS("child", a);
    for (int i = 0; i < 4; ++i) {
      ZUtils::PtrArray<int> words(1);
      // One word per list, each with a different bit: 0x80000000, 0x40000000, 0x20000000 and
      // 0x10000000.
      words[0] = int(0x80000000u >> i);
      lists.push_back(tlas.addFaceVisibilityList(std::move(words)));
    }
  }
  // 200 instances of a (table materials 3 and 4, one in ten locked, every
  // seventh with a mask) and 50 of b (material 9).
  void fill() {
    for (int i = 0; i < 200; ++i) {
      // Even i use material 3, odd i material 4, except that every i ending in 9 is locked. That
      // makes 100 uses of key 3, 80 of key 4 and 20 locked instances.
      const uint32_t word = i % 10 == 9 ? InstanceMaterial::kLocked | 5 : InstanceMaterial::kTableMaterial | (3 + i % 2);
      const ZUtils::Transform t = translation(float(i), 0, 0);
      // The 29 multiples of 7 take the four lists in turn; i = 35, for instance, gets list 5 % 4 =
      // 1.
      tlas.addInstance(a, &t, word, nullptr, i % 7 == 0 ? lists[size_t(i / 7) % lists.size()] : -1);
    }
    for (int i = 0; i < 50; ++i) {
      const ZUtils::Transform t = translation(0, float(i), 0);
      tlas.addInstance(b, &t, InstanceMaterial::kTableMaterial | 9);
    }
  }
};

// A structure's instance ids in the order it lists them.
std::vector<int32_t> listed(const TLASWrapper& tlas, const BLASWrapper* blas) {
  std::vector<int32_t> ids;
  // The record is used without a check, so the structure has to be registered with this TLAS.
  const auto& instances = tlas.getBLASRecord(blas)->instances;
  for (auto it = instances.begin(); it != instances.end(); ++it) ids.push_back(it.key());
  return ids;
}

// Every observable of the instances: ids with their records, the order each
// structure lists them in, material uses, mask uses and the ids the
// allocator hands out next.
void expectSameState(Twin& batch, Twin& single, const std::string& label) {
  SCOPED_TRACE(label);
  // A failed ASSERT leaves only this helper; the test that called it carries on.
  ASSERT_EQ(batch.tlas.instanceCount(), single.tlas.instanceCount());
  EXPECT_EQ(listed(batch.tlas, batch.a), listed(single.tlas, single.a));
  EXPECT_EQ(listed(batch.tlas, batch.b), listed(single.tlas, single.b));
  // The stored count must agree with what iteration really yields, so removed instances may not
  // linger in either.
  EXPECT_EQ(batch.tlas.getBLASRecord(batch.a)->instances.count(), listed(batch.tlas, batch.a).size());
  // 6000 lies above every id these tests can reach, at most 250 from fill and 5000 from a batch.
  for (int32_t id = 0; id < 6000; ++id) {
    const TLASWrapper::InstanceRecord* x = batch.tlas.getInstance(id);
    const TLASWrapper::InstanceRecord* y = single.tlas.getInstance(id);
    ASSERT_EQ(x == nullptr, y == nullptr) << "instance " << id;
    if (!x) continue;
    // Compared bit by bit, which would also tell -0 from +0.
    EXPECT_EQ(std::memcmp(&x->transform, &y->transform, sizeof x->transform), 0) << id;
    EXPECT_EQ(x->materialWord, y->materialWord) << id;
    EXPECT_EQ(x->materialMask, y->materialMask) << id;
    EXPECT_EQ(x->instanceFlags, y->instanceFlags) << id;
    EXPECT_EQ(x->faceVisibilityHandle, y->faceVisibilityHandle) << id;
    EXPECT_EQ(x->handle, y->handle) << id;
    EXPECT_EQ(x->userValue, y->userValue) << id;
    EXPECT_EQ(x->objectId, y->objectId) << id;
    EXPECT_EQ(x->uvwScaled, y->uvwScaled) << id;
    EXPECT_EQ(std::memcmp(x->combinedUvwScale, y->combinedUvwScale, sizeof x->combinedUvwScale), 0) << id;
    // The twins have different structure objects, so they are matched by id and not by pointer.
    EXPECT_EQ(batch.tlas.getInstanceBLAS(id)->id, single.tlas.getInstanceBLAS(id)->id) << id;
  }
  for (int32_t key : {3, 4, 5, 9}) {
    EXPECT_EQ(batch.tlas.materialUses(batch.a, key), single.tlas.materialUses(single.a, key)) << key;
    EXPECT_EQ(batch.tlas.materialUses(batch.b, key), single.tlas.materialUses(single.b, key)) << key;
  }
  EXPECT_EQ(batch.materials.uses, single.materials.uses);
  // Compares whether the materials were notified, not how often, as a batch may do so less often
  // than single calls.
  EXPECT_EQ(batch.materials.changedCount > 0, single.materials.changedCount > 0);
  EXPECT_EQ(batch.tlas.isMaterialDirty(batch.a), single.tlas.isMaterialDirty(single.a));
  EXPECT_EQ(batch.tlas.isMaterialDirty(batch.b), single.tlas.isMaterialDirty(single.b));
  for (size_t l = 0; l < batch.lists.size(); ++l)
    EXPECT_EQ(batch.tlas.faceVisibilityListUses(batch.lists[l]), single.tlas.faceVisibilityListUses(single.lists[l]))
        << "list " << l;
  // Drawing five ids from each allocator exposes a different order of the freed ones. It also
  // changes both twins, so it has to come last.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(batch.tlas.addInstance(batch.b, nullptr, 0), single.tlas.addInstance(single.b, nullptr, 0)) << i;
}

TEST(TLASWrapperBatches, BatchRemovalLeavesWhatRemovingOneByOneLeaves) {
  LogCapture log;
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    std::vector<const char*> released;  // names, in order
  };
  std::vector<int32_t> allOfA, everyThirdOfA, allOfBThenSomeOfA, reversedAll;
  for (int32_t id = 0; id < 200; ++id) allOfA.push_back(id);
  // Runs 199, 196 and so on down to 1, which is 67 ids.
  for (int32_t id = 199; id >= 0; id -= 3) everyThirdOfA.push_back(id);
  for (int32_t id = 200; id < 250; ++id) allOfBThenSomeOfA.push_back(id);
  for (int32_t id = 0; id < 10; ++id) allOfBThenSomeOfA.push_back(id * 13);
  allOfBThenSomeOfA.push_back(200);  // repeats count only once
  allOfBThenSomeOfA.push_back(13);
  for (int32_t id = 249; id >= 0; --id) reversedAll.push_back(id);
  // A released structure is named once, placed by its last instance removed. In the case with
  // repeats, 3 from a comes first, but a also loses 0 at the very end, after b has lost 220, so
  // the order is b, a.
  const Case cases[] = {
      {"all of one structure", allOfA, {"a"}},
      {"every third, backwards", everyThirdOfA, {"a"}},
      // Few from a and all of b: a is thinned one by one, b filtered.
      {"all of b, then a few of a", allOfBThenSomeOfA, {"b", "a"}},
      {"everything, newest first", reversedAll, {"b", "a"}},
      // Few among many: the one-by-one path.
      {"a few of both", {5, 210, 7, 211}, {"a", "b"}},
      {"repeats, unknown ids and -1", {3, -1, 3, 999, 220, 220, 4, 100000, 0}, {"b", "a"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    Twin batch, single;
    batch.fill();
    single.fill();
    std::vector<BLASWrapper*> released;
    batch.tlas.removeInstances(c.ids.data(), c.ids.size(), &released);
    // Removes in the same order as the batch receives them; otherwise the freed ids would come
    // back differently in the final comparison.
    for (int32_t id : c.ids) single.tlas.removeInstance(id);
    std::vector<std::string> names;
    for (BLASWrapper* blas : released) names.push_back(blas->name.ptr());
    EXPECT_EQ(names, std::vector<std::string>(c.released.begin(), c.released.end())) << c.name;
    // The instances left are still found, with their masks.
    expectSameState(batch, single, c.name);
  }
}

TEST(TLASWrapperBatches, BatchAddingGivesWhatAddingOneByOneGives) {
  LogCapture log;
  InstanceParams params;
  params.flags = 0x3ff;
  params.objectId = 17;
  params.handle = 99;
  params.userValue = 1234;  // replaced by each entry's value
  params.uvwScale[0] = 3.0f;
  params.uvwScale0[0] = 1.0f / 3.0f;
  // One entry, a few, and enough for the batch to be entered by home slot.
  const int sizes[] = {1, 37, 5000};
  for (int size : sizes) {
    Twin batch, single;
    batch.fill();
    single.fill();
    // Gaps in the ids: the batch must take the freed ones in the same order.
    for (int32_t id : {40, 12, 230}) {
      batch.tlas.removeInstance(id);
      single.tlas.removeInstance(id);
    }
    std::vector<TLASWrapper::InstancePrototype> prototypes(5);
    prototypes[0].blas = batch.a;  // with every value and pairs taken as given
    prototypes[0].materialWord = InstanceMaterial::kTableMaterial | 3 | InstanceMaterial::kSelected;
    // Only this prototype brings parameters. Its flags 0x3ff include the bit 0x10 that goes with
    // the user value.
    prototypes[0].hasParams = true;
    prototypes[0].params = params;
    prototypes[0].exactUvwScale = true;
    prototypes[0].uvwScaled = true;
    // Deliberately not what 3 * (1 / 3) gives, so that a batch which recomputed the pair would be
    // noticed.
    prototypes[0].combinedUvwScale[0] = 0.999999f;
    prototypes[1].blas = batch.b;  // without values
    prototypes[1].materialWord = InstanceMaterial::kTableMaterial | 9;
    prototypes[2].blas = batch.child;  // refused, as a child structure
    prototypes[3].blas = nullptr;
    prototypes[4].blas = batch.b;
    prototypes[4].materialWord = InstanceMaterial::kLocked | 4;
    std::vector<TLASWrapper::InstanceBatchEntry> entries(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      TLASWrapper::InstanceBatchEntry& e = entries[size_t(i)];
      // Indices 2, 3 and 7 must all yield -1: a child structure, no structure and no such
      // prototype.
      e.prototype = i % 11 == 10 ? 7 : i % 5;  // 7: no such prototype
      e.transform = translation(float(i), 1, 2);
      e.userValue = 5000 + i;
      // Some refused entries carry a list too. Entry 12, for example, names the child structure
      // and list 0, and must not leave a use behind.
      e.faceVisibilityHandle = i % 6 == 0 ? batch.lists[size_t(i) % batch.lists.size()] : -1;
    }
    std::vector<int32_t> ids(entries.size());
    batch.tlas.addInstances(prototypes.data(), prototypes.size(), entries.data(), entries.size(), ids.data());

    // The prototypes point at the batch twin's structures. This table gives the counterpart in the
    // other twin for each index.
    BLASWrapper* singleOf[] = {single.a, single.b, single.child, nullptr, single.b};
    for (int i = 0; i < size; ++i) {
      const TLASWrapper::InstanceBatchEntry& e = entries[size_t(i)];
      int32_t expected = -1;
      if (e.prototype < 5) {
        const TLASWrapper::InstancePrototype& p = prototypes[size_t(e.prototype)];
        InstanceParams own = p.params;
        own.userValue = e.userValue;
        // A prototype without parameters still passes on the entry's user value, so the single
        // call gets default parameters with just that bit raised.
        own.flags |= p.hasParams ? 0 : 0x10;
        expected = single.tlas.addInstance(singleOf[e.prototype], &e.transform, p.materialWord, &own,
                                           e.faceVisibilityHandle);
        // A single addition computes the pair itself, whereas the batch takes it as given. It is
        // written into the record here to make both comparable.
        if (expected != -1 && p.exactUvwScale) {
          TLASWrapper::InstanceRecord* made = single.tlas.getInstance(expected);
          made->uvwScaled = p.uvwScaled;
          std::copy(p.combinedUvwScale, p.combinedUvwScale + 2, made->combinedUvwScale);
        }
      }
      ASSERT_EQ(ids[size_t(i)], expected) << "entry " << i << " of " << size;
    }
    expectSameState(batch, single, "batch of " + std::to_string(size));
  }
}

// A structure lists its instances in the order they came, whatever was
// removed in between; an id freed and given again joins at the end, once;
// a record stays at its address while thousands of others come and go.
TEST(TLASWrapperBatches, InstancesStayInArrivalOrderThroughRemovalsAndReusedIds) {
  LogCapture log;
  Twin t;
  const ZUtils::Transform at = translation(1, 2, 3);
  std::vector<int32_t> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(t.tlas.addInstance(t.a, &at, 0));
  // Has an even index of at least 40, so it survives both removal loops.
  const int32_t kept = expected[60];
  const TLASWrapper::InstanceRecord* record = t.tlas.getInstance(kept);
  // Removing every other one, most of them: the rest keep their order.
  for (int i = 99; i >= 0; i -= 2) t.tlas.removeInstance(expected[size_t(i)]);
  // Together with the 50 odd ones, this brings the removals to 70 of 100. What is left are the ids
  // 40, 42 and so on up to 98.
  for (int i = 0; i < 40; i += 2) t.tlas.removeInstance(expected[size_t(i)]);
  std::vector<int32_t> left;
  for (size_t i = 40; i < 100; i += 2) left.push_back(expected[i]);
  EXPECT_EQ(listed(t.tlas, t.a), left);
  // The most recently freed id comes back first, moved to b, then to a.
  const int32_t reused = t.tlas.addInstance(t.b, &at, 0);
  // 38 was the last id freed by the loops above.
  EXPECT_EQ(reused, expected[38]);
  EXPECT_EQ(listed(t.tlas, t.a), left) << "an id now on another structure is not listed";
  t.tlas.removeInstance(reused);
  EXPECT_EQ(t.tlas.addInstance(t.a, &at, 0), reused);
  // It goes to the end even though its number is lower than all the others listed: arrival
  // decides, not the id.
  left.push_back(reused);
  EXPECT_EQ(listed(t.tlas, t.a), left);
  EXPECT_EQ(t.tlas.getBLASRecord(t.a)->instances.count(), left.size());
  EXPECT_TRUE(t.tlas.getBLASRecord(t.a)->instances.contains(reused));
  EXPECT_FALSE(t.tlas.getBLASRecord(t.b)->instances.contains(reused));

  std::vector<int32_t> many;
  for (int i = 0; i < 5000; ++i) many.push_back(t.tlas.addInstance(t.b, &at, 0));
  // With these gone the highest id in use is 98 again, so the instance data shrinks back to 99 *
  // 212 = 20988 bytes.
  t.tlas.removeInstances(many.data(), many.size());
  // The pointer was taken before 5000 instances came and went. Code that holds a record across
  // additions depends on it not moving.
  EXPECT_EQ(t.tlas.getInstance(kept), record);
  EXPECT_EQ(t.tlas.getInstanceBLAS(kept), t.a);
  EXPECT_EQ(listed(t.tlas, t.a), left);
  EXPECT_TRUE(listed(t.tlas, t.b).empty());
  // The instance data ends after the highest id still in use.
  EXPECT_EQ(t.tlas.instanceDataSize(), uint64_t(*std::max_element(left.begin(), left.end()) + 1) * 212u);
}

}  // namespace
}  // namespace zvdx
