/*
 * Checks how a material manager finds converted materials again by scene, asset, display name,
 * plug-in name, registration id or index, and what is left of them after a removal or a cleared
 * scene. The tests convert plug-ins from one small scene text under different scene numbers, with
 * names kept, and compare the pointers found. A second fixture adds property descriptions to bind
 * renderer options to scenes, and follows the manager as an observer of those options: when it
 * registers, when it lets go and which changes ask for an upload.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_manager_fixture.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {
namespace {

using testing::MaterialManagerTest;
using MaterialNamesTest = MaterialManagerTest;

// Two materials share the display name "Paint" and the third has none. Each has a BRDF of its own,
// so that each gets a record of its own.
constexpr const char* kNamesScene = R"(
BRDFDiffuse "brdf_a" {}
BRDFDiffuse "brdf_b" {}
BRDFDiffuse "brdf_c" {}
MtlSingleBRDF "first" { brdf = ref "brdf_a"; scene_name = string "Paint"; }
MtlSingleBRDF "second" { brdf = ref "brdf_b"; scene_name = string "Paint"; }
MtlSingleBRDF "unnamed" { brdf = ref "brdf_c"; }
)";

// Only the first "Paint" enters the lookup by name. The second is flagged and gets a registration
// id, and it does not inherit the name when the first is removed.
TEST_F(MaterialNamesTest, DuplicateSceneNamesFlagBothAndTheFirstKeepsTheName) {
  parse(kNamesScene);
  // The fixture's helper takes the asset before the scene: this is asset 0 of scene 7. The
  // manager's own lookups take the scene first.
  const MaterialContext c = context(0, 7, true);
  const int32_t first = indexOf("first", c);
  const int32_t second = indexOf("second", c);
  MaterialManager::MaterialEx* a = manager->getMaterial(first);
  MaterialManager::MaterialEx* b = manager->getMaterial(second);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->duplicateName);
  EXPECT_TRUE(b->duplicateName);
  EXPECT_EQ(manager->findMaterialByName(7, {0, "Paint", nullptr}), a);
  const int32_t secondId = b->registrationId;
  EXPECT_EQ(secondId, 1);
  manager->removeMaterial(first, false);
  EXPECT_EQ(manager->findMaterialByName(7, {0, "Paint", nullptr}), nullptr);  // never entered
  EXPECT_EQ(manager->findMaterialById(7, secondId), b);
  // Ids are looked up within a scene, so scene 8 does not know id 1 of scene 7.
  EXPECT_EQ(manager->findMaterialById(8, secondId), nullptr);

  // An empty scene name: registered by id, found by the plug-in name.
  const int32_t unnamed = indexOf("unnamed", c);
  EXPECT_EQ(manager->findMaterialByName(7, {0, "", "unnamed"}), manager->getMaterial(unnamed));
  EXPECT_EQ(manager->findMaterialByPluginName(7, 0, "unnamed"), manager->getMaterial(unnamed));
  EXPECT_EQ(manager->findMaterialByPluginName(7, 1, "unnamed"), nullptr);
  EXPECT_EQ(manager->findMaterialByPluginName(7, 0, nullptr), nullptr);
}

// Every name that is given must match, and a null or empty one is left out of the comparison.
// "Paint" with "second" gives the second material, "Paint" alone gives the first, and "Paint" with
// "unnamed" gives null although both names exist. With neither name nothing is found.
TEST_F(MaterialNamesTest, FindingAMaterialMatchesItsSceneFileNameAndPluginNameTogether) {
  parse(kNamesScene);
  const MaterialContext c = context(0, 7, true);
  MaterialManager::MaterialEx* first = manager->getMaterial(indexOf("first", c));
  MaterialManager::MaterialEx* second = manager->getMaterial(indexOf("second", c));
  MaterialManager::MaterialEx* unnamed = manager->getMaterial(indexOf("unnamed", c));
  ASSERT_TRUE(first && second && unnamed);
  const struct {
    int32_t sceneId, assetIndex;
    const char *name, *pluginName;
    MaterialManager::MaterialEx* expected;
  } cases[] = {
      {7, 0, "Paint", "first", first},
      // The shared display name is told apart by the plug-in name.
      {7, 0, "Paint", "second", second},
      {7, 0, "Paint", nullptr, first},
      {7, 0, "", "second", second},
      {7, 0, nullptr, "unnamed", unnamed},
      {7, 0, "Paint", "unnamed", nullptr},
      {7, 0, "Other", "first", nullptr},
      {7, 1, "Paint", "first", nullptr},  // another scene file
      {8, 0, "Paint", "first", nullptr},  // another scene
      {7, 0, nullptr, nullptr, nullptr},
  };
  for (const auto& k : cases)
    EXPECT_EQ(manager->findMaterial(k.sceneId, {k.assetIndex, k.name, k.pluginName}), k.expected)
        << (k.name ? k.name : "(null)") << " " << (k.pluginName ? k.pluginName : "(null)");

  // The index alone would do to reach the record; the scene number is checked on top, so an index
  // held for one scene finds nothing in another.
  EXPECT_EQ(manager->findSceneMaterialByIndex(7, second->ownIndex), second);
  EXPECT_EQ(manager->findSceneMaterialByIndex(8, second->ownIndex), nullptr);
  EXPECT_EQ(manager->findSceneMaterialByIndex(7, 1000), nullptr);
  EXPECT_EQ(manager->findSceneMaterialByIndex(7, -1000), nullptr);
  EXPECT_EQ(manager->findSceneMaterialByIndex(7, kInvalidMaterialIndex), nullptr);
  // Saved before the removal, so that the check below does not depend on what the removed record
  // still holds.
  const int32_t removed = second->ownIndex;
  manager->removeMaterial(removed, false);
  EXPECT_EQ(manager->findSceneMaterialByIndex(7, removed), nullptr);
}

// The same plug-in is converted for scenes 1 and 2, giving two records, so clearing scene 1 can be
// seen to spare its twin and the default material.
TEST_F(MaterialNamesTest, ClearingASceneLeavesOtherScenesAndTheDefaultMaterial) {
  parse(kNamesScene);
  const int32_t grey = manager->ensureDefaultMaterial();
  const int32_t kept = indexOf("first", context(0, 2, true));
  const int32_t gone = indexOf("first", context(0, 1, true));
  manager->setSceneUnitsScale(1, 0.01f);
  // An empty set of assets removes nothing; it does not stand for all of them.
  manager->removeAssetMaterials(1, ZUtils::HashSet<int32_t>());
  EXPECT_NE(manager->findMaterialByPluginName(1, 0, "first"), nullptr);
  manager->clearScene(1);
  EXPECT_EQ(manager->findMaterialByPluginName(1, 0, "first"), nullptr);
  // The record can still be reached through its old index after the clear; the invalid own index
  // is what marks it as free.
  EXPECT_EQ(manager->getMaterial(gone)->ownIndex, kInvalidMaterialIndex);
  EXPECT_EQ(manager->findMaterialById(1, 0), nullptr);
  // The 0.01 set above is forgotten with the scene, and the scale reads 1 again.
  EXPECT_EQ(manager->getSceneUnitsScale(1), 1.0f);
  EXPECT_EQ(manager->getMaterial(kept)->ownIndex, kept);
  EXPECT_EQ(manager->findMaterialByPluginName(2, 0, "first"), manager->getMaterial(kept));
  EXPECT_EQ(manager->getMaterial(grey)->ownIndex, grey);

  ZUtils::HashSet<int32_t> assets;
  assets.insert(0);
  manager->removeAssetMaterials(2, assets);
  EXPECT_EQ(manager->findMaterialByPluginName(2, 0, "first"), nullptr);
}

class MaterialOptionsTest : public MaterialManagerTest {
 protected:
  void SetUp() override {
    MaterialManagerTest::SetUp();
    descriptions = std::make_unique<PropertyDescriptionsManager>();
    RendererOptionsImpl::createRendererOptionsPropertyDescs(*descriptions);
  }
  // The manager goes first, while the descriptions still exist.
  void TearDown() override {
    MaterialManagerTest::TearDown();
    descriptions.reset();
  }
  // Counts how many times the manager is in the list, so a double registration shows as 2.
  int observerCount(const PropertyOwner& owner) const {
    int n = 0;
    for (PropertyObserver* o : owner.observers) n += o == manager.get();
    return n;
  }
  std::unique_ptr<PropertyDescriptionsManager> descriptions;
};

// Scenes 1 and 2 share one options object, yet the manager observes it once. Unbinding scene 1
// leaves that observer in place, and only unbinding scene 2, the last user, removes it.
TEST_F(MaterialOptionsTest, BindingsCountScenesPerOptionsObject) {
  RendererOptionsImpl options(*descriptions);
  manager->setSceneRendererOptions(1, &options);
  manager->setSceneRendererOptions(2, &options);
  EXPECT_EQ(observerCount(options), 1);
  manager->setSceneRendererOptions(1, nullptr);
  EXPECT_EQ(observerCount(options), 1);
  manager->setSceneRendererOptions(2, nullptr);
  EXPECT_EQ(observerCount(options), 0);
  manager->setSceneRendererOptions(3, nullptr);  // never bound: nothing happens

  {
    // Destroyed at the end of this block while both scenes are still bound to it; the manager must
    // then answer null for them, not a dangling pointer.
    RendererOptionsImpl doomed(*descriptions);
    manager->setSceneRendererOptions(1, &doomed);
    manager->setSceneRendererOptions(2, &doomed);
  }
  EXPECT_EQ(manager->sceneRendererOptions(1), nullptr);
  EXPECT_EQ(manager->sceneRendererOptions(2), nullptr);
}

TEST_F(MaterialOptionsTest, OnlyMaterialOptionsAskForAnUpload) {
  RendererOptionsImpl options(*descriptions);
  manager->setSceneRendererOptions(1, &options);
  // Cleared after the binding, so that only the property changes below can raise it.
  manager->needsUpload = false;
  Property* plain = options.PropertyOwner::properties.find("firefly_filter");
  ASSERT_NE(plain, nullptr);
  // The check after this means something only if the property lacks bit 4, the category that asks
  // for an upload.
  ASSERT_FALSE(plain->desc->categoryFlags & 4);
  plain->setValue(plain->value);
  EXPECT_FALSE(manager->needsUpload);
  options.mtl_override_color->setValue(Variant(ZUtils::Color(1, 0, 0)));
  EXPECT_TRUE(manager->needsUpload);
  // The options object dies before the fixture's manager does, so the binding is ended here.
  manager->setSceneRendererOptions(1, nullptr);
}

}  // namespace
}  // namespace zvdx
