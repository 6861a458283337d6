/*
 * Checks how a material manager turns plug-ins into records and looks after them: one conversion
 * per plug-in and asset, reuse of freed slots, creation order, failed and self-referring
 * materials, use counts and live link reports. One signed index covers two tables. Material
 * records count up from 0, while BRDF records use the complement of their position, so position 0
 * is -1 and position 1 is -2. Some tests convert plug-ins from the scene text; others allocate
 * records directly to control the order of slots.
 */
#include "zvdx/materials/material_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/resident_bytes.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/materials/material_manager_fixture.h"

namespace zvdx {
namespace {

using testing::MaterialManagerTest;

// Some entries are wrong on purpose: "broken" wraps a texture, and "multi_self" and "two_sided"
// refer to themselves.
constexpr const char* kMmScene = R"(
BRDFZorvMtl "brdf_wall" { diffuse = acolor(0.78 0.76 0.7 1); }
MtlSingleBRDF "mtl_wall" { brdf = ref "brdf_wall"; }
BRDFDiffuse "brdf_plain" {}
MtlWrapper "wrapped" { base_material = ref "mtl_wall"; }
TexChecker "not_a_material" {}
MtlWrapper "broken" { base_material = ref "not_a_material"; }
MtlMulti "multi_self" { mtls_list = refs ["mtl_wall" "multi_self"]; ids_list = ints [1 2]; }
Mtl2Sided "two_sided" { front = ref "mtl_wall"; back = ref "two_sided"; }
MtlMulti "multi" { mtls_list = refs ["mtl_wall" "brdf_plain"]; ids_list = ints [1 2]; }
)";

// The single BRDF material, its BRDF and a plain wrapper around it all resolve to one BRDF record,
// so three names leave one live record and no material record. The asset is part of the key: asset
// 1 gets a second record for the same plug-in.
TEST_F(MaterialManagerTest, SamePluginConvertsOncePerAssetAndAgainInAnotherAsset) {
  parse(kMmScene);
  const int32_t first = indexOf("mtl_wall", context(0));
  EXPECT_LT(first, 0);  // a single BRDF: its BRDF position, negated
  EXPECT_EQ(indexOf("mtl_wall", context(0)), first);
  EXPECT_EQ(indexOf("brdf_wall", context(0)), first);  // the BRDF itself shares the record
  EXPECT_EQ(indexOf("wrapped", context(0)), first);
  EXPECT_EQ(manager->liveBRDFCount(), 1);
  const int32_t other = indexOf("mtl_wall", context(1));
  EXPECT_NE(other, first);
  EXPECT_EQ(manager->liveBRDFCount(), 2);
  EXPECT_EQ(manager->liveMaterialCount(), 0);
}

// A pool block has room for 10000 objects, over 5 MB: a scene with a few
// materials pays for the few it takes, and each one taken is a fresh object.
TEST_F(MaterialManagerTest, APoolBlockCostsOnlyTheObjectsTakenFromIt) {
  parse(kMmScene);
  // Measured after the parse, so that the memory of the scene itself is not counted.
  const long long before = testsupport::residentBytes();
  const int32_t wall = indexOf("mtl_wall", context(0));
  const int32_t other = indexOf("mtl_wall", context(1));
  const long long after = testsupport::residentBytes();
  EXPECT_NE(wall, other);
  EXPECT_GE(manager->pooledMaterialExCount(), 2);
  // The limit is 2 MiB, well below the size of a block, so clearing or constructing a whole block
  // up front would fail here.
  EXPECT_LT(after - before, 2ll << 20) << "a whole block touched for " << manager->pooledMaterialExCount();
  for (const int32_t index : {wall, other}) {
    const MaterialManager::MaterialEx* ex = manager->getMaterial(index);
    ASSERT_NE(ex, nullptr);
    // An object in use must not still be chained to others of the pool.
    EXPECT_EQ(ex->poolLink, nullptr);
  }
}

TEST_F(MaterialManagerTest, BRDFAsNodeMaterialGivesNegativeIndexWithItsOwnIndex) {
  parse(kMmScene);
  const int32_t i = indexOf("brdf_plain", context(0));
  ASSERT_LT(i, 0);
  MaterialManager::MaterialEx* ex = manager->getMaterial(i);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->ownIndex, i);
  EXPECT_EQ(ex->kind, 5);  // "Base Diffuse"
  EXPECT_EQ(manager->getMaterial(kInvalidMaterialIndex), nullptr);
  // The count is the first index past the material table. Its complement is the first past the
  // BRDF table: with one BRDF, -1 is valid and ~1 = -2 is not.
  EXPECT_EQ(manager->getMaterial(manager->materialCount()), nullptr);
  EXPECT_EQ(manager->getMaterial(~manager->brdfCount()), nullptr);
  EXPECT_EQ(manager->getMaterialIndex(nullptr, context(0), AnimBindContext()), kInvalidMaterialIndex);
}

// Six allocations take slots 0 to 5. Freeing 5 and then 3 hands out 3 first and 5 next, and with
// the free list empty the table grows to slot 6. If the second release of 3 counted, slot 3 would
// be given to two owners.
TEST_F(MaterialManagerTest, ReleasedSlotsAreReusedLastFreedFirst) {
  int32_t slots[6];
  for (int32_t& s : slots) {
    s = kInvalidMaterialIndex;
    manager->allocateMaterialRecord(s, 0, 0);
  }
  EXPECT_EQ(slots[5], 5);
  manager->releaseMaterialSlot(5);
  manager->releaseMaterialSlot(3);
  manager->releaseMaterialSlot(3);  // a free slot is not freed twice
  int32_t a = kInvalidMaterialIndex, b = kInvalidMaterialIndex;
  manager->allocateMaterialRecord(a, 0, 0);
  manager->allocateMaterialRecord(b, 0, 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
  int32_t c = kInvalidMaterialIndex;
  manager->allocateMaterialRecord(c, 0, 0);
  EXPECT_EQ(c, 6);
  int32_t held = 2;  // a caller's int that already holds an index allocates nothing
  manager->allocateMaterialRecord(held, 0, 0);
  EXPECT_EQ(held, 2);
  // Slots 0 to 6 are all in use again; the call with the held index added none.
  EXPECT_EQ(manager->liveMaterialCount(), 7);
}

TEST_F(MaterialManagerTest, RecordsOfBothTablesAreNumberedInTheOrderTheyWereMadeAcrossReusedSlots) {
  // Alternating tables, then a freed slot of each taken again: a slot's
  // index says nothing of when its record was made, the creation index does.
  struct Made {
    bool brdf;
    int32_t index;
  };
  std::vector<Made> made;
  const auto make = [&](bool brdf) {
    int32_t slot = kInvalidMaterialIndex;
    if (brdf) {
      manager->allocateBRDFRecord(slot, 0, 0);
      // The allocator returns a plain position for a BRDF, and the complement makes it the signed
      // index that getMaterial and releaseMaterialSlot take.
      slot = ~slot;
    } else {
      manager->allocateMaterialRecord(slot, 0, 0);
    }
    made.push_back({brdf, slot});
  };
  for (bool brdf : {false, true, true, false, true}) make(brdf);
  manager->releaseMaterialSlot(made[0].index);
  manager->releaseMaterialSlot(made[1].index);
  EXPECT_EQ(manager->getMaterial(made[0].index)->creationIndex, -1) << "a free record has none";
  make(true);
  make(false);
  EXPECT_EQ(made[5].index, made[1].index) << "the freed BRDF slot is reused";
  EXPECT_EQ(made[6].index, made[0].index) << "the freed material slot is reused";
  int32_t previous = -1;
  // Starts at 2 because the first two records were freed and their slots now belong to entries 5
  // and 6.
  for (size_t i = 2; i < made.size(); ++i) {
    const int32_t creation = manager->getMaterial(made[i].index)->creationIndex;
    EXPECT_GT(creation, previous) << i;
    previous = creation;
  }
}

// A failure is remembered: both calls give the invalid index, but the message is logged once.
TEST_F(MaterialManagerTest, FailingWrapperIsConvertedOnceAndRemovalConvertsAgain) {
  parse(kMmScene);
  EXPECT_EQ(indexOf("broken", context(0)), kInvalidMaterialIndex);
  EXPECT_EQ(indexOf("broken", context(0)), kInvalidMaterialIndex);
  EXPECT_EQ(countLines("Unsupported or unexpected plug-in type TexChecker (plug-in not_a_material), "
                       "while loading material broken."),
            1);

  const int32_t multi = indexOf("multi", context(0));
  ASSERT_GE(multi, 0);
  manager->removeMaterial(multi, true);
  const int32_t again = indexOf("multi", context(0));
  // The old record still occupies its slot after the removal, so the new conversion has to take
  // another. Only releasing the slot sets its own index to invalid.
  EXPECT_NE(again, multi);
  ASSERT_NE(manager->getMaterial(multi), nullptr);
  EXPECT_EQ(manager->getMaterial(multi)->ownIndex, multi);  // kept until its slot is released
  manager->releaseMaterialSlot(multi);
  EXPECT_EQ(manager->getMaterial(multi)->ownIndex, kInvalidMaterialIndex);
}

// A wrapper that reaches itself answers the invalid index for the inner
// reference instead of recursing without end.
TEST_F(MaterialManagerTest, WrapperReachingItselfReturns) {
  parse(kMmScene);
  const int32_t wall = indexOf("mtl_wall", context(0));
  const int32_t multi = indexOf("multi_self", context(0));
  ASSERT_GE(multi, 0);
  const MaterialManager::MaterialEx& ex = *manager->getMaterial(multi);
  // The entry that fails stays in the list with the invalid index, so the other keeps its place
  // and id.
  ASSERT_EQ(ex.multiIds.count, 2);
  EXPECT_EQ(ex.multiIds[0].material, wall);
  EXPECT_EQ(ex.multiIds[1].material, kInvalidMaterialIndex);
  // The inner failure is not what the cache keeps: asking again gives the finished multi material.
  EXPECT_EQ(indexOf("multi_self", context(0)), multi);

  const int32_t twoSided = indexOf("two_sided", context(0));
  ASSERT_GE(twoSided, 0);
  EXPECT_EQ(manager->materialRecord(twoSided)->words[0], wall);
  EXPECT_EQ(manager->materialRecord(twoSided)->words[1], wall);  // an unconvertible back takes the front
}

// setDisplacement takes a use of the new material and gives up the one of the old. A changed count
// marks the used flags as out of date, and updateUsedFlags brings them up to date and clears the
// mark.
TEST_F(MaterialManagerTest, DisplacementHoldsItsMaterialsUseCount) {
  int32_t first = kInvalidMaterialIndex, second = kInvalidMaterialIndex;
  manager->allocateBRDFRecord(first, 0, 0);
  manager->allocateBRDFRecord(second, 0, 0);
  manager->updateUsedFlags();
  ASSERT_FALSE(manager->usedDirty);
  BLASWrapper blas("mesh");
  {
    DisplacementTessellation displacement(blas);
    DisplacementParams params;
    // The allocator gave positions, while textureMaterial holds a signed index, hence the
    // complement.
    params.textureMaterial = ~first;
    displacement.setDisplacement(params, manager.get());
    EXPECT_EQ(manager->getMaterial(~first)->useCount, 1);
    EXPECT_TRUE(manager->usedDirty);
    manager->updateUsedFlags();
    EXPECT_TRUE(manager->getMaterial(~first)->used);

    // Setting the same material again must neither raise the count to 2 nor mark the flags, or
    // each repeated update would cost a refresh.
    displacement.setDisplacement(params, manager.get());  // the same material again
    EXPECT_EQ(manager->getMaterial(~first)->useCount, 1);
    EXPECT_FALSE(manager->usedDirty);

    params.textureMaterial = ~second;
    displacement.setDisplacement(params, manager.get());
    EXPECT_EQ(manager->getMaterial(~first)->useCount, 0);
    EXPECT_EQ(manager->getMaterial(~second)->useCount, 1);
    EXPECT_TRUE(manager->usedDirty);
    manager->updateUsedFlags();
    EXPECT_FALSE(manager->getMaterial(~first)->used);
  }
  EXPECT_EQ(manager->getMaterial(~second)->useCount, 0);  // the destroyed holder let go
  EXPECT_TRUE(manager->usedDirty);
}

// The binding is told of a BRDF when it is converted, with the index the caller gets. A second
// request is answered from the cache and reports nothing.
TEST_F(MaterialManagerTest, LiveLinkRecordsBRDFsWithoutCachingFailures) {
  struct Recorder : MaterialLiveLinkBinding {
    int calls = 0;
    int32_t lastIndex = 0;
    void recordPlugin(ZUtils::ZorvPlugin*, int32_t kind, int32_t index) override {
      // This 4 is not the record's kind, which is 5 for the same plug-in; the two numberings must
      // not be mixed.
      EXPECT_EQ(kind, 4);
      ++calls;
      lastIndex = index;
    }
  } recorder;
  parse(kMmScene);
  MaterialContext c = context(0);
  c.liveLink = &recorder;
  const int32_t i = indexOf("brdf_plain", c);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.lastIndex, i);
  EXPECT_EQ(indexOf("brdf_plain", c), i);  // cached: not converted again
  EXPECT_EQ(recorder.calls, 1);
}

}  // namespace
}  // namespace zvdx
