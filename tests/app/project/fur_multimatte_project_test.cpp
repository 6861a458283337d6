// Fur and multimatte objects through the project file's writer and reader:
// their changed property values and their slot connections come back.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <set>
#include <string>
#include <utility>

#include "extension_project_values.h"
#include "support/project_scene.h"
#include "support/temp_folder.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/zorv_fur_ex.h"
#pragma pop_macro("slots")

namespace {

using testsupport::ProjectScene;
using zvdx::Property;
using zvdx::PropertyDesc;
using zvdx::Variant;

using projecttest::changed;
using projecttest::into;
using projecttest::Links;

// Changes every value the file keeps; answers their names.
std::set<std::string> changeAll(zvdx::MovableObject& object) {
  // The names go into a set, so the size checked by the caller counts distinct names: two
  // properties sharing one name would make the count fall short.
  std::set<std::string> names;
  for (int32_t i = 0; i < object.properties.count(); ++i) {
    Property* p = object.properties[i];
    // A property with either bit is passed over and its name is left out of the answer, so it
    // keeps its starting value.
    if (p->desc->flags & (PropertyDesc::ReadOnly | PropertyDesc::NotSerialized)) continue;
    p->setValue(changed(*p));
    // The Modified bit is set here by hand, so the mark does not depend on what setValue does with
    // the flags.
    p->setFlags(p->flags | Property::Modified);
    names.insert(p->desc->name.ptr());
  }
  return names;
}

// Gives null both for an unknown id and for an object of another kind, so the test stops at its
// ASSERT_TRUE. The static_cast checks nothing itself: T and kind must name the same class.
template <class T>
T* objectAt(zvdx::Scene& scene, zvdx::MovableUID id, int kind) {
  zvdx::MovableObject* o = scene.objects.getMovableObject(id);
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

TEST(FurMultiMatteProject, SavedFurAndMultiMatteReopenWithTheirValuesAndConnections) {
  testsupport::TempFolder folder;
  ProjectScene edited;
  auto* fur = static_cast<zvdx::ZorvFurEx*>(
      static_cast<zvdx::MovableObject*>(edited.scene->createExtensionObject(zvdx::kObjectFur, "Fur", {})));
  auto* matte = static_cast<zvdx::MultiMatteEx*>(static_cast<zvdx::MovableObject*>(
      edited.scene->createExtensionObject(zvdx::kObjectMultiMatte, "Matte", {})));
  ASSERT_TRUE(fur && matte);
  // Pins the property counts, so that a property added to either class fails here first. The sizes
  // below depend on them: 27 less the five passed over leaves 22.
  ASSERT_EQ(fur->properties.count(), 27);
  ASSERT_EQ(matte->properties.count(), 14);
  EXPECT_EQ(changeAll(*fur).size(), 22u);  // all but the four statistics and the shard switch
  EXPECT_EQ(changeAll(*matte).size(), 14u);
  // changeAll passed this one over. Set to 2, it makes the check for -1 after reopening mean
  // something; left at its starting value, that check could pass even if the file had carried it.
  fur->block.debug_isolate_shard_idx->setValue(Variant(int32_t(2)));
  const std::pair<const char*, zvdx::MovableUID> furLinks[] = {{"src_objs", edited.a},
                                                               {"src_objs", edited.b}};
  for (const auto& [slot, source] : furLinks)
    edited.scene->graph.connect({zvdx::Graph::kObjectNode, source}, {zvdx::Graph::kObjectNode, fur->id, slot},
                                0);
  // greenExcl takes two sources, so the order of connections within one slot is put to the test as
  // well.
  const std::pair<const char*, zvdx::MovableUID> matteLinks[] = {
      {"redExcl", edited.a}, {"greenExcl", edited.b}, {"greenExcl", edited.c}, {"alphaExcl", edited.group}};
  for (const auto& [slot, source] : matteLinks)
    edited.scene->graph.connect({zvdx::Graph::kObjectNode, source},
                                {zvdx::Graph::kObjectNode, matte->id, slot}, 0);

  ProjectScene fresh;
  const ProjectScene::Replayed r = projecttest::saveAndReopen(edited, folder / "extension.solvane", fresh);
  // The created ids are taken in the order the objects were made, fur first and multimatte second;
  // swapped, the kind test in objectAt would give null.
  ASSERT_EQ(r.created.size(), 2u);
  auto* furBack = objectAt<zvdx::ZorvFurEx>(*fresh.scene, r.created[0], zvdx::kObjectFur);
  auto* matteBack = objectAt<zvdx::MultiMatteEx>(*fresh.scene, r.created[1], zvdx::kObjectMultiMatte);
  ASSERT_TRUE(furBack && matteBack);

  const std::pair<zvdx::MovableObject*, zvdx::MovableObject*> pairs[] = {{fur, furBack}, {matte, matteBack}};
  for (const auto& [want, got] : pairs) {
    // Equal counts must hold before the loop, which uses one index for both objects.
    ASSERT_EQ(got->properties.count(), want->properties.count());
    for (int32_t i = 0; i < want->properties.count(); ++i) {
      const Property* w = want->properties[i];
      const std::string name = w->desc->name.ptr();
      if (name == "debug_isolate_shard_idx") continue;
      EXPECT_TRUE(got->properties[i]->value == w->value) << name;
    }
  }
  // The shard switch is never stored.
  EXPECT_EQ(furBack->block.debug_isolate_shard_idx->value.intValue(), -1);
  EXPECT_EQ(into(*fresh.scene, furBack->id, "src_objs"), (Links{{fresh.a, 0}, {fresh.b, 0}}));
  for (const char* slot : zvdx::MultiMatteEx::kExcludeSlots)
    EXPECT_EQ(into(*fresh.scene, matteBack->id, slot), into(*edited.scene, matte->id, slot)) << slot;
  // Compares with a list written out, because the loop above would also pass if both scenes had
  // lost the same links.
  EXPECT_EQ(into(*fresh.scene, matteBack->id, "greenExcl"), (Links{{fresh.b, 0}, {fresh.c, 0}}));
  // The reopened multimatte is switched by its stored "enabled".
  ZUtils::Table<ZUtils::CharString, 100> names;
  fresh.scene->updateMultiMattes(true, names);
  EXPECT_EQ(names.count, 0);
}

}  // namespace
