/*
 * Checks how a scene turns its enabled mattes into records, four per matte in red, green, blue,
 * alpha order, each holding an id word and a set word. A test creates instanced objects and
 * mattes, sets properties on the block, connects exclusion lists through graph slots, then calls
 * updateMultiMattes. That call rebuilds the record array, the table of taken names and the include
 * bits on the instances together, so expectations read after one update are stale after the next.
 * Property or connection changes show only once it runs again.
 */
#include <gtest/gtest.h>

#include "zvdx/options/property.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

class SceneMultiMatte : public SceneTest {
 protected:
  // The descriptions are in place before any matte is created, because the tests dereference the
  // block's properties without a null check.
  void SetUp() override {
    hub.propertyDescriptions = &extensionDescriptions();
    SceneTest::SetUp();
  }
  // Both casts are unchecked, so the type constant and the target class must agree.
  MultiMatteEx* addMatte(const char* name) {
    return static_cast<MultiMatteEx*>(
        static_cast<MovableObject*>(scene->createExtensionObject(kObjectMultiMatte, name, {})));
  }
  std::vector<std::string> names(const ZUtils::Table<ZUtils::CharString, 100>& t) {
    std::vector<std::string> out;
    for (const auto& n : t) out.emplace_back(n.ptr());
    return out;
  }
};

TEST_F(SceneMultiMatte, ChannelsBecomeIdAndSetWords) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  const MovableUID b = addInstancedObject("b", blas);
  const MovableUID c = addInstancedObject("c", blas);
  MultiMatteEx* m = addMatte("Matte");
  m->block.red_id->setValue(Variant(int32_t(-3)));
  m->block.green_id->setValue(Variant(int32_t(12)));
  // INT32_MIN has no positive int32 counterpart, so it cannot follow the -3 to 3 pattern; its id
  // word is expected to be all ones.
  m->block.alpha_id->setValue(Variant(int32_t(INT32_MIN)));
  m->block.use_mtl_id->setValue(Variant(true));
  m->block.exclude_list_red_as_inclusive_set->setValue(Variant(true));
  m->block.exclude_list_green_as_inclusive_set->setValue(Variant(false));
  m->block.exclude_list_blue_as_inclusive_set->setValue(Variant(true));
  m->block.exclude_list_alpha_as_inclusive_set->setValue(Variant(false));
  const auto slot = [&](const char* name) { return GraphSlot{Graph::kObjectNode, m->id, name}; };
  scene->graph.connect({Graph::kObjectNode, 5}, slot("redExcl"), 0);  // no such object yet
  scene->graph.connect({Graph::kObjectNode, b}, slot("greenExcl"), 0);
  scene->graph.connect({Graph::kObjectNode, a}, slot("alphaExcl"), 0);
  scene->graph.connect({Graph::kObjectNode, c}, slot("alphaExcl"), 0);

  ZUtils::Table<ZUtils::CharString, 100> taken;
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(names(taken), std::vector<std::string>{"Matte"});
  const std::vector<MultiMatteRecord>& r = scene->multimatteRecords();
  ASSERT_EQ(r.size(), 4u);
  // The sign is dropped and the top bit set while use_mtl_id is on: -3 gives 0x80000003 and 12
  // gives 0x8000000C.
  EXPECT_EQ(r[0].idWord, 0x80000003u);
  EXPECT_EQ(r[0].setWord, 0xCFFFFFFFu);  // empty list (object 5 does not exist), inclusive
  EXPECT_EQ(r[1].idWord, 0x8000000Cu);
  // Bit 31 marks a set word that names an instance directly, and bit 30 marks an inclusive set.
  // Green is not inclusive, so only bit 31 joins the instance id.
  EXPECT_EQ(r[1].setWord, 0x80000000u | uint32_t(scene->objects.getInstanceId(b)));  // the one instance
  EXPECT_EQ(r[2].setWord, 0xCFFFFFFFu);
  EXPECT_EQ(r[3].idWord, 0xFFFFFFFFu);
  // Two objects do not fit in a direct word, so the list takes an include bit and the word holds
  // its index, here 0 with no flags. Both instances then carry mask 1 << 0, while b stays at 0
  // because a single-object list needs no bit.
  EXPECT_EQ(r[3].setWord, 0u);  // the first include bit
  EXPECT_EQ(instanceOf(a).includeExcludeMask, 1u);
  EXPECT_EQ(instanceOf(c).includeExcludeMask, 1u);
  EXPECT_EQ(instanceOf(b).includeExcludeMask, 0u);

  // Each update gives the bit back before the sets are rebuilt, so the
  // same list gets the same bit again.
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(scene->multimatteRecords()[3].setWord, 0u);
  EXPECT_EQ(instanceOf(a).includeExcludeMask, 1u);

  // A matte switched off keeps no bit.
  m->block.enabled->setValue(Variant(false));
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(taken.count, 0);
  EXPECT_EQ(instanceOf(a).includeExcludeMask, 0u);
  EXPECT_EQ(instanceOf(c).includeExcludeMask, 0u);
  EXPECT_FALSE(scene->tlas->isIncludeBitInUse(0));
}

TEST_F(SceneMultiMatte, OneObjectListWithChildrenCountsTheSubtree) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID parent = addInstancedObject("p", blas);
  addInstancedObject("child", blas, 0x4000005, parent);
  MultiMatteEx* m = addMatte("M");
  // With children the list covers parent and child, two instances, and so needs an include bit.
  // Without them it shrinks to the parent alone, and the word switches to the direct form,
  // 0xC0000000 plus the instance id.
  m->block.red_with_children->setValue(Variant(true));
  scene->graph.connect({Graph::kObjectNode, parent}, {Graph::kObjectNode, m->id, "redExcl"}, 0);
  ZUtils::Table<ZUtils::CharString, 100> taken;
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(scene->multimatteRecords()[0].setWord, 0x40000000u);  // the first include bit, inclusive
  m->block.red_with_children->setValue(Variant(false));
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(scene->multimatteRecords()[0].setWord,
            0xC0000000u | uint32_t(scene->objects.getInstanceId(parent)));
}

TEST_F(SceneMultiMatte, ElementOffRefreshesEverySetAndTakesNothing) {
  MultiMatteEx* a = addMatte("A");
  MultiMatteEx* b = addMatte("B");
  b->block.enabled->setValue(Variant(false));
  ZUtils::Table<ZUtils::CharString, 100> taken;
  taken.append("stale");
  // Passing false still refreshes both mattes, even the disabled one, but empties the name table
  // and leaves no records.
  scene->updateMultiMattes(false, taken);
  EXPECT_EQ(taken.count, 0);
  EXPECT_TRUE(scene->multimatteRecords().empty());
  EXPECT_EQ(a->refreshCount, 1);
  EXPECT_EQ(b->refreshCount, 1);
  scene->updateMultiMattes(true, taken);
  EXPECT_EQ(names(taken), std::vector<std::string>{"A"});
}

TEST_F(SceneMultiMatte, SeventeenEnabledMattesKeepSixteenAndWarnOnce) {
  for (int i = 0; i < 17; ++i) addMatte(("M" + std::to_string(i)).c_str());
  ZUtils::Table<ZUtils::CharString, 100> taken;
  scene->updateMultiMattes(true, taken);
  // Mattes are taken in creation order, so M0 to M15 fit and M16 is dropped, giving 16 * 4 = 64
  // records. The enabled count is not capped and still reports 17.
  EXPECT_EQ(taken.count, 16);
  EXPECT_STREQ(taken[15].ptr(), "M15");
  EXPECT_EQ(scene->multimatteRecords().size(), 64u);
  EXPECT_EQ(log->at(kLogWarning),
            std::vector<std::string>{
                "Reached maximum number of enabled multi matte render elements (16), skipping 'M16'.\n"});
  EXPECT_EQ(scene->countEnabledMultiMattes(), 17);
}

}  // namespace
}  // namespace zvdx::testing
