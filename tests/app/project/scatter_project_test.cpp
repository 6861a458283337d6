// A scatter object through the project file's writer and reader: its
// property values, its modified marks and its five slots come back, and the
// reader completes it as a restored object.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cfloat>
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
#include "zvdx/scene/morva_scatter_ex.h"
#pragma pop_macro("slots")

namespace {

using testsupport::ProjectScene;
using zvdx::MorvaScatterEx;
using zvdx::Property;
using zvdx::PropertyDesc;
using zvdx::Variant;

using projecttest::changed;
using projecttest::into;
using projecttest::Links;

// Null for an unknown id or an object of another kind, so the cast is made only for a scatter
// object and the test can stop at its ASSERT_TRUE.
MorvaScatterEx* scatterAt(zvdx::Scene& scene, zvdx::MovableUID id) {
  zvdx::MovableObject* o = scene.objects.getMovableObject(id);
  return o && o->kind == zvdx::kObjectScatter ? static_cast<MorvaScatterEx*>(o) : nullptr;
}

TEST(ScatterProject, ASavedScatterObjectReopensWithItsPropertiesMarksAndSlots) {
  testsupport::TempFolder folder;
  ProjectScene edited;
  auto* made = static_cast<MorvaScatterEx*>(static_cast<zvdx::MovableObject*>(
      edited.scene->createExtensionObject(zvdx::kObjectScatter, "Scatter", {})));
  // The count is read only if the object was made. It is pinned because the loops below walk the
  // properties by index.
  ASSERT_TRUE(made && made->properties.count() == 114);
  // An object of an older project: its version and defaults stay as saved.
  auto* older = static_cast<MorvaScatterEx*>(static_cast<zvdx::MovableObject*>(
      edited.scene->createExtensionObject(zvdx::kObjectScatter, "Older", {})));
  ASSERT_TRUE(older);
  older->block.version->setValue(Variant(int32_t(0)));
  // The value is set to false and its Modified bit is then cleared, so it stands as an untouched
  // default and not as a user's choice.
  older->block.include_children_of_models->setValue(Variant(false));
  older->block.include_children_of_models->setFlags(older->block.include_children_of_models->flags &
                                                    ~uint32_t(Property::Modified));

  std::set<std::string> changedNames;
  int writable = 0;
  for (int32_t i = 0; i < made->properties.count(); ++i) {
    Property* p = made->properties[i];
    if (p->desc->flags & (PropertyDesc::ReadOnly | PropertyDesc::NotSerialized) || p == made->block.version) continue;
    // Takes writable properties 0, 3, 6 and so on, and leaves the two between untouched, so that
    // the modified marks can be checked both where they must be set and where they must not.
    if (writable++ % 3 != 0) continue;
    p->setValue(changed(*p));
    p->setFlags(p->flags | Property::Modified);
    changedNames.insert(p->desc->name.ptr());
  }
  // The 34th change falls on writable index 99, so this asks for at least 100 writable properties
  // besides version, with no name counted twice.
  ASSERT_GE(changedNames.size(), 34u);
  // "models" takes two sources, which tests their order within a slot, while the objects a and c
  // each feed two different slots.
  const std::pair<const char*, zvdx::MovableUID> links[] = {
      {"targets", edited.a}, {"models", edited.b}, {"models", edited.c}, {"area_inc", edited.group},
      {"area_exc", edited.c}, {"look_at", edited.a}};
  for (const auto& [slot, source] : links)
    edited.scene->graph.connect({zvdx::Graph::kObjectNode, source}, {zvdx::Graph::kObjectNode, made->id, slot}, 0);

  ProjectScene fresh;
  const ProjectScene::Replayed r = projecttest::saveAndReopen(edited, folder / "scatter.solvane", fresh);
  // The ids come in the order of creation: the changed object first, then the older one.
  ASSERT_EQ(r.created.size(), 2u);
  MorvaScatterEx* back = scatterAt(*fresh.scene, r.created[0]);
  MorvaScatterEx* backOlder = scatterAt(*fresh.scene, r.created[1]);
  ASSERT_TRUE(back && backOlder);

  ASSERT_EQ(back->properties.count(), made->properties.count());
  for (int32_t i = 0; i < made->properties.count(); ++i) {
    const Property* want = made->properties[i];
    const Property* got = back->properties[i];
    const std::string name = want->desc->name.ptr();
    EXPECT_TRUE(got->value == want->value) << name;
    // Read-only properties are compared by value, but their marks are not looked at.
    if (want->desc->flags & PropertyDesc::ReadOnly) continue;
    // version must come back marked although the loop above left it alone; each other mark must
    // match the names that were changed.
    EXPECT_EQ(got->isModified(), changedNames.count(name) > 0 || got == back->block.version) << name;
  }
  for (const char* slot : MorvaScatterEx::kSlots)
    EXPECT_EQ(into(*fresh.scene, back->id, slot), into(*edited.scene, made->id, slot)) << slot;
  // A list written out, since the loop above would also pass if both scenes had lost the same
  // links.
  EXPECT_EQ(into(*fresh.scene, back->id, "models"), (Links{{fresh.b, 0}, {fresh.c, 0}}));

  // Restored, not created: version 0 keeps its defaults, where the creation
  // hook would have stamped version 1 and the newer defaults.
  EXPECT_EQ(backOlder->block.version->value.intValue(), 0);
  EXPECT_FALSE(backOlder->block.include_children_of_models->value.boolValue());
  EXPECT_TRUE(backOlder->block.transforms_rotation_preserve->value.boolValue());
  // Version 1 was read before the completion ran: its newer default holds
  // where the file stored nothing.
  EXPECT_EQ(back->block.version->value.intValue(), 1);
  // Which properties were changed depends on their order, so this one may be among them. It then
  // holds the changed value, already compared above, and its default cannot be seen.
  if (!changedNames.count("targets_tangent_mode")) EXPECT_EQ(back->block.targets_tangent_mode->value.intValue(), 1);
}

}  // namespace
