/*
 * Exercises the scene's handling of objects: creation, naming, materials, selection, visibility,
 * lights and loaded assets. Objects live in a transform tree and may point to a TLAS instance by
 * index; graph connections additionally list them by role. Scene calls go in through object ids,
 * and the tests then read the instance records directly, so they check the stored bits as well as
 * what the getters decode from them. Creating an object does not by itself give it an instance, so
 * tests that need one add it and link it by hand.
 */
#include <gtest/gtest.h>

#include "zvdx/options/property.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

// Unlike the matte fixture, this one installs no property descriptions; a test that reads block
// properties sets them on the hub before creating its objects.
class SceneTransformTree : public SceneTest {
 protected:
  // The casts are unchecked, so T must match the type constant or be MovableObject itself, which
  // suffices when only the id is needed.
  template <class T>
  T* create(int type, const char* name, const ExtensionObjectSpec& placement) {
    return static_cast<T*>(static_cast<MovableObject*>(scene->createExtensionObject(type, name, placement)));
  }
};

TEST_F(SceneTransformTree, ExtensionObjectsGetUniqueNamesAndTheirNodes) {
  const MovableUID parent = scene->objects.addObject({}, {}, "group", "group", -1, false, -1, 1);
  ExtensionObjectSpec placement;
  placement.parent = parent;
  auto* fur1 = create<ZorvFurEx>(kObjectFur, "Fur", placement);
  auto* fur2 = create<ZorvFurEx>(kObjectFur, "Fur", placement);
  ASSERT_TRUE(fur1 && fur2);
  EXPECT_STREQ(scene->objects.getName(fur1->id).ptr(), "Fur");
  // Names are unique among siblings only: the second Fur under the same parent gets a number
  // appended.
  EXPECT_STREQ(scene->objects.getName(fur2->id).ptr(), "Fur (2)");
  EXPECT_EQ(scene->objects.getParent(fur2->id), parent);
  // Under another parent the name is free again.
  auto* fur3 = create<ZorvFurEx>(kObjectFur, "Fur", {});
  EXPECT_STREQ(scene->objects.getName(fur3->id).ptr(), "Fur");

  placement.temporary = true;
  placement.select = true;
  auto* matte = create<MultiMatteEx>(kObjectMultiMatte, "Matte", placement);
  ASSERT_TRUE(matte);
  // One creation call connects the same object slot to several list nodes: the new objects, the
  // temporary ones because the placement asks for it, and the list for its type.
  const GraphSlot node{Graph::kObjectNode, matte->id};
  EXPECT_TRUE(scene->graph.isConnected(node, {Graph::kNewObjectsNode, 0}));
  EXPECT_TRUE(scene->graph.isConnected(node, {Graph::kTemporaryObjectsNode, 0}));
  EXPECT_TRUE(scene->graph.isConnected(node, {Graph::kMultiMatteListNode, 0}));
  EXPECT_TRUE(matte->selected);

  auto* light = create<LightEx>(kObjectLight, "Light", {});
  ASSERT_TRUE(light);
  EXPECT_EQ(scene->getLightData(light->id), light);
  // The slot index stored in the light must lead back to the same light, so lookup by id and by
  // slot agree.
  EXPECT_EQ(scene->lightAt(light->slotIndex), light);
  EXPECT_TRUE(scene->graph.isConnected({Graph::kObjectNode, light->id}, {Graph::kLightListNode, 0}));
}

TEST_F(SceneTransformTree, CreationHookRunsUnlessRestoredFromFile) {
  hub.propertyDescriptions = &extensionDescriptions();
  auto* fresh = create<MorvaScatterEx>(kObjectScatter, "S", {});
  ExtensionObjectSpec restored;
  restored.fromFile = true;
  auto* loaded = create<MorvaScatterEx>(kObjectScatter, "S", restored);
  ASSERT_TRUE(fresh && loaded && fresh->block.version && loaded->block.version);
  // The creation hook stamps the version; a restored object keeps the stored one.
  EXPECT_EQ(fresh->block.version->value.intValue(), 1);
  EXPECT_EQ(loaded->block.version->value.intValue(), 0);
}

// A rejected type must fail before anything is added, which the record count of 0 confirms.
TEST_F(SceneTransformTree, UnknownTypeCreatesNothing) {
  EXPECT_EQ(scene->createExtensionObject(5, "X", {}), nullptr);
  EXPECT_EQ(scene->createExtensionObject(0, "X", {}), nullptr);
  EXPECT_EQ(scene->objects.recordCount(), 0);
}

TEST_F(SceneTransformTree, OnlyApplicationObjectsCanBeRenamed) {
  const MovableUID fromFile = scene->objects.addObject({}, {}, "Lamp", "Lamp", -1, false, -1, 1);
  // An empty result means the rename was refused and the old name stands. On success the result is
  // the name actually given, which can differ from the request: B is taken by a sibling, so A
  // becomes B (2).
  EXPECT_TRUE(scene->renameObject(fromFile, "Other").isEmpty());
  EXPECT_STREQ(scene->objects.getName(fromFile).ptr(), "Lamp");
  auto* a = create<MovableObject>(kObjectFur, "A", {});
  scene->createExtensionObject(kObjectFur, "B", {});
  EXPECT_STREQ(scene->renameObject(a->id, "B").ptr(), "B (2)");
}

TEST_F(SceneTransformTree, AssignMaterialWritesWordsAndSkipsLights) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas, 0x5000000);
  const MovableUID b = addInstancedObject("b", blas, 0x5000000);
  auto* light = create<LightEx>(kObjectLight, "L", {});
  // 0x8000000 in the material word marks a light; assigning a material must leave such a word
  // alone even when the light is in the id list.
  const int32_t lightInstance = scene->tlas->addInstance(blas, nullptr, 0x8000001);
  scene->objects.setInstanceId(light->id, lightInstance);

  // A table with one entry applies to every listed object, whereas a table as long as the id list
  // is matched entry by entry.
  ZUtils::Table<int32_t, 100> one;
  one.append(7);
  scene->assignMaterial(idTable({a, b, light->id}), one);
  EXPECT_EQ(instanceOf(a).materialWord, 0x4000007u);
  EXPECT_EQ(instanceOf(b).materialWord, 0x4000007u);
  EXPECT_EQ(scene->tlas->getInstance(lightInstance)->materialWord, 0x8000001u);
  EXPECT_TRUE(scene->movedObjects.contains(a));

  ZUtils::Table<int32_t, 100> each;
  each.append(-3);
  each.append(kInvalidMaterialIndex);
  scene->assignMaterial(idTable({a, b}), each);
  // A negative index is stored as its bitwise complement under 0x2000000, so -3 becomes 2 and
  // reads back as -3. Index 7 used 0x4000000 instead, and the invalid index is stored as
  // 0x5000000.
  EXPECT_EQ(instanceOf(a).materialWord, 0x2000002u);
  EXPECT_EQ(instanceOf(b).materialWord, 0x5000000u);
  EXPECT_EQ(scene->getObjectMaterial(a), -3);
  EXPECT_EQ(scene->getObjectMaterial(b), kInvalidMaterialIndex);

  // A table that fits neither form changes nothing.
  ZUtils::Table<int32_t, 100> none;
  scene->assignMaterial(idTable({a}), none);
  EXPECT_EQ(instanceOf(a).materialWord, 0x2000002u);
}

TEST_F(SceneTransformTree, MaterialOfLightWordFallsBackToTheTransformTree) {
  BLASWrapper* blas = makeBLAS();
  auto* fur = create<MovableObject>(kObjectFur, "F", {});
  // The word 0x8000000 carries no material index, so the lookup has to use the 9 kept in the
  // object table. The light below has neither an instance nor a stored material and yields the
  // invalid index.
  scene->objects.setInstanceId(fur->id, scene->tlas->addInstance(blas, nullptr, 0x8000000));
  scene->objects.setMaterial(fur->id, 9);
  EXPECT_EQ(scene->getObjectMaterial(fur->id), 9);
  auto* light = create<MovableObject>(kObjectLight, "L", {});
  EXPECT_EQ(scene->getObjectMaterial(light->id), kInvalidMaterialIndex);
}

// The selected bit must reach the stored word although the TLAS does not
// count it as a material change.
TEST_F(SceneTransformTree, SelectingStoresTheSelectedBitWithoutMovingMaterialUses) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas, 0x4000005);
  EXPECT_TRUE(scene->setObjectSelected(a, true));
  // Selection adds 0x20000000 on top of the material bits, so 0x4000005 becomes 0x24000005. Code
  // that reads the material must mask this bit off, as the getter does when it still returns 5.
  EXPECT_EQ(instanceOf(a).materialWord, 0x24000005u);
  EXPECT_EQ(scene->tlas->materialUses(blas, 5), 1);
  // The instance must still be flagged dirty, even though its material use count stays the same.
  EXPECT_TRUE(scene->tlas->dirtyBits(scene->objects.getInstanceId(a)) & TLASWrapper::kDirtyMaterial);
  EXPECT_EQ(instanceOf(a).instanceFlags & 0xC, 8u);  // non-opaque while selected
  // The return value reports a change, so selecting twice gives false the second time.
  EXPECT_FALSE(scene->setObjectSelected(a, true));
  EXPECT_EQ(scene->getObjectMaterial(a), 5);
  EXPECT_TRUE(scene->setObjectSelected(a, false));
  EXPECT_EQ(instanceOf(a).materialWord, 0x4000005u);
  EXPECT_EQ(instanceOf(a).instanceFlags & 0xC, 4u);
  EXPECT_EQ(scene->tlas->materialUses(blas, 5), 1);

  // The seventh argument is the instance index; with -1 there is no word to hold the bit, and
  // selecting reports no change.
  const MovableUID noInstance = scene->objects.addObject({}, {}, "n", "n", -1, false, -1, 1);
  EXPECT_FALSE(scene->setObjectSelected(noInstance, true));
}

TEST_F(SceneTransformTree, VisibilityAndCounts) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  const MovableUID bare = scene->objects.addObject({}, {}, "bare", "bare", -1, false, -1, 1);
  EXPECT_TRUE(scene->isObjectVisible(a));
  // An object without an instance counts as visible, since there is no mask to hide it.
  EXPECT_TRUE(scene->isObjectVisible(bare));
  // Writing through instanceOf changes the live record; a mask with only 0x80 left reads as
  // hidden.
  instanceOf(a).visibilityMask = 0x80;
  EXPECT_FALSE(scene->isObjectVisible(a));

  hub.propertyDescriptions = &extensionDescriptions();
  auto* m1 = create<MultiMatteEx>(kObjectMultiMatte, "M", {});
  auto* m2 = create<MultiMatteEx>(kObjectMultiMatte, "M", {});
  ASSERT_TRUE(m2->block.enabled);
  m2->block.enabled->setValue(Variant(false));
  EXPECT_EQ(scene->countEnabledMultiMattes(), 1);
  m2->block.enabled->setValue(Variant(true));
  EXPECT_EQ(scene->countEnabledMultiMattes(), 2);
  (void)m1;

  auto* l1 = create<LightEx>(kObjectLight, "L1", {});
  auto* l2 = create<LightEx>(kObjectLight, "L2", {});
  ZUtils::Table<LightEx*, 100> lights;
  // Collecting appends to the table and does not clear it, so the null entry stays at index 0 and
  // the lights follow in creation order.
  lights.append(nullptr);
  scene->collectLights(lights);
  ASSERT_EQ(lights.count, 3);
  EXPECT_EQ(lights[1], l1);
  EXPECT_EQ(lights[2], l2);
}

TEST_F(SceneTransformTree, ListedInstancesNameTheirObjects) {
  BLASWrapper* blas = makeBLAS();
  InstanceParams params;
  params.flags = 0x10;
  params.userValue = 3;
  const int32_t i0 = scene->tlas->addInstance(blas, nullptr, 0, &params);
  // Added without parameters, this instance is not listed, so the result has two entries for three
  // instances.
  scene->tlas->addInstance(blas, nullptr, 0);
  const int32_t i2 = scene->tlas->addInstance(blas, nullptr, 0, &params);
  const MovableUID o2 = scene->objects.addObject({}, {}, "o2", "o2", -1, false, i2, 1);
  ZUtils::Table<MovableUID, 100> out;
  scene->getListedInstanceObjects(out);
  ASSERT_EQ(out.count, 2);
  // A listed instance with no object keeps its place as an invalid id, so entries stay in step
  // with the listed instances.
  EXPECT_EQ(out[0], kInvalidMovableUID);  // i0 has no object
  EXPECT_EQ(out[1], o2);
  (void)i0;
}

TEST_F(SceneTransformTree, DisablingDispatchSplittingLogsOnlyWhenItWasOn) {
  scene->dispatchSplitting = 1;
  scene->disableDispatchSplitting(1);
  EXPECT_EQ(scene->currentCameraParams()->fullResolutionMode, 1);
  EXPECT_EQ(scene->dispatchSplitting, 0);
  // Splitting is already off here, so the second call adds no message and the log holds just one.
  scene->disableDispatchSplitting(0);
  EXPECT_EQ(log->at(kLogDebug), std::vector<std::string>{"Dispatch splitting disabled.\n"});
}

TEST_F(SceneTransformTree, AssetPathsAndRemoval) {
  auto a = scene->createLoadedAsset("a.zvscene");
  auto b = scene->createLoadedAsset("b.fbx");
  b->kind = 1;
  int32_t kind = -1;
  EXPECT_STREQ(scene->getAssetPath(b->assetId, kind).ptr(), "b.fbx");
  EXPECT_EQ(kind, 1);
  // An unknown id returns an empty path and also resets kind, which still held 1 from the lookup
  // before.
  EXPECT_TRUE(scene->getAssetPath(99, kind).isEmpty());
  EXPECT_EQ(kind, 0);

  ZUtils::HashSet<int32_t> drop;
  drop.insert(a->assetId);
  scene->removeAssets(drop);
  // Removal is given ids but must clear the path map too, or the two maps would disagree about
  // which assets exist.
  EXPECT_EQ(scene->assetsByPath.count("a.zvscene"), 0u);
  EXPECT_EQ(scene->assetsById.count(a->assetId), 0u);
  EXPECT_EQ(scene->assetsById.count(b->assetId), 1u);
}

}  // namespace
}  // namespace zvdx::testing
