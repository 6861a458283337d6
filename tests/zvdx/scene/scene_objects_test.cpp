/*
 * Exercises how selecting, moving, hiding and deleting objects spreads from the object table to
 * the instance records, their dirty bits, the gizmo state and the live-link host. Each test starts
 * from four instanced objects that share one structure, calls a scene method, then reads the
 * outcome from the instance words and from the recording host. Two selection sets matter
 * throughout: scene->objects.selection holds just the objects picked explicitly, while
 * scene->selection also holds their descendants. The host is attached in setup and detached in
 * teardown, because the scene keeps only a raw pointer to it.
 */
#include <gtest/gtest.h>

#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

// A host session that records what the scene tells it.
struct RecordingHost : ILiveLink2Manager {
  bool isActive() const override { return active; }
  // Keeps the name alone and ignores the transform, so tests can check who was reported and in
  // what order, but not where it moved.
  bool sendNodeTransform(const ZUtils::CharString& name, const ZUtils::Transform&) override {
    // Copied into a std::string, so the record does not depend on the caller's string staying
    // alive.
    sent.emplace_back(name.ptr());
    return true;
  }
  void nodeVisibilityChanged(const ZUtils::CharString& name, bool notALight, bool visible) override {
    visibility.push_back({name.ptr(), notALight, visible});
  }

  struct Visibility {
    std::string name;
    bool notALight, visible;
  };
  // Tests switch this off to act as a session that exists but is not running.
  bool active = true;
  std::vector<std::string> sent;
  std::vector<Visibility> visibility;
};

// root -> child -> grandchild, and a separate object, all instanced.
class SceneObjects : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    blas = makeBLAS();
    root = addInstancedObject("root", blas);
    // The number is the instance's material word. root and other take the helper's default, which
    // reads back as the same 0x4000005.
    child = addInstancedObject("child", blas, 0x4000005, root);
    grandchild = addInstancedObject("grandchild", blas, 0x4000005, child);
    other = addInstancedObject("other", blas);
    scene->liveLink->liveLink2 = &host;
  }
  void TearDown() override {
    // Detached before the base teardown, so nothing done there can reach the host.
    scene->liveLink->liveLink2 = nullptr;
    SceneTest::TearDown();
  }
  // Bit 0x80 of the mask is the highlight; the lower seven bits, 0x7F, carry visibility. The two
  // change independently, which is why tests mask one or the other.
  bool highlighted(MovableUID id) { return instanceOf(id).visibilityMask & 0x80; }
  // Looks the bits up by instance id, so it is meant for objects that still have an instance.
  uint32_t dirty(MovableUID id) { return scene->tlas->dirtyBits(scene->objects.getInstanceId(id)); }

  RecordingHost host;
  BLASWrapper* blas = nullptr;
  MovableUID root = -1, child = -1, grandchild = -1, other = -1;
};

TEST_F(SceneObjects, SelectingTakesTheSubtreeAndHighlightsIt) {
  ZUtils::Table<MovableUID, 100> removed, added;
  const auto ids = idTable({child});
  scene->selectObjects(&ids, Selection::kAdd, &removed, &added);
  EXPECT_TRUE(scene->objects.selection.contains(child));
  EXPECT_EQ(scene->objects.selection.count(), 1);
  // One pick gives two entries here: child itself and grandchild, which comes along as its
  // descendant.
  EXPECT_EQ(scene->selection.count(), 2);
  EXPECT_TRUE(scene->selection.contains(grandchild));
  EXPECT_TRUE(highlighted(child));
  EXPECT_TRUE(highlighted(grandchild));
  EXPECT_FALSE(highlighted(root));
  // The change tables report picked ids, not the expanded subtree: one entry, although two objects
  // became selected. That is enough for a replay, which expands the subtree again.
  EXPECT_EQ(added.count, 1);
  EXPECT_EQ(removed.count, 0);
  EXPECT_TRUE(scene->gizmos->refresh);

  // The hovered object keeps its highlight when it leaves the selection.
  scene->gizmos->hoveredObject = grandchild;
  // Emptied first so that the count checked below belongs to the removal alone.
  removed.setCount(0);
  scene->selectObjects(&ids, Selection::kRemove, &removed, nullptr);
  EXPECT_TRUE(scene->selection.empty());
  EXPECT_FALSE(highlighted(child));
  EXPECT_TRUE(highlighted(grandchild));
  EXPECT_EQ(removed.count, 1);

  // Undo replays the change.
  scene->gizmos->hoveredObject = kInvalidMovableUID;
  // The first table lists ids to remove and the second ids to add; either may be null. Swapping
  // the two arguments therefore reverses a change.
  scene->updateSelection(nullptr, &ids);
  EXPECT_EQ(scene->selection.count(), 2);
  scene->updateSelection(&ids, nullptr);
  EXPECT_TRUE(scene->selection.empty());
  EXPECT_TRUE(scene->objects.selection.empty());
}

// The subtree of a deselected object cannot simply be dropped: child was picked explicitly, so it
// and grandchild must outlive the removal of root. Three ways of deselecting have to agree on
// this.
TEST_F(SceneObjects, DeselectingAParentLeavesAChildSelectedInItsOwnRight) {
  const auto parent = idTable({root}), both = idTable({root, child});
  struct Case {
    const char* how;
    // The lambdas capture nothing, so they convert to plain function pointers; the scene has to be
    // passed in as an argument.
    void (*deselect)(Scene&, const ZUtils::Table<MovableUID, 100>&);
  };
  const Case cases[] = {
      {"replayed", [](Scene& s, const ZUtils::Table<MovableUID, 100>& ids) { s.updateSelection(&ids, nullptr); }},
      {"picked",
       [](Scene& s, const ZUtils::Table<MovableUID, 100>& ids) {
         s.selectObjects(&ids, Selection::kRemove, nullptr, nullptr);
       }},
      {"toggled",
       [](Scene& s, const ZUtils::Table<MovableUID, 100>& ids) {
         s.selectObjects(&ids, Selection::kToggle, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case must begin with root and child both picked. The previous case ended with an empty
    // selection, so adding them again restores the same start.
    scene->updateSelection(nullptr, &both);
    // root, child and grandchild make 3; grandchild is reached through both picks but counts once.
    ASSERT_EQ(scene->selection.count(), 3);
    c.deselect(*scene, parent);
    EXPECT_FALSE(scene->objects.selection.contains(root));
    EXPECT_TRUE(scene->objects.selection.contains(child));
    EXPECT_FALSE(scene->selection.contains(root));
    EXPECT_TRUE(scene->selection.contains(child));
    EXPECT_TRUE(scene->selection.contains(grandchild));
    EXPECT_FALSE(highlighted(root));
    EXPECT_TRUE(highlighted(child));
    // child is still picked at this point, so the toggling case removes it here just as the other
    // two do. With the last explicit pick gone, grandchild has nothing left to keep it selected.
    c.deselect(*scene, idTable({child}));
    EXPECT_TRUE(scene->selection.empty());
  }
}

TEST_F(SceneObjects, SelectingALightRegistersItsGizmo) {
  auto* light =
      static_cast<LightEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectLight, "L", {})));
  const auto ids = idTable({light->id});
  scene->selectObjects(&ids, Selection::kAdd, nullptr, nullptr);
  // The gizmo manager keeps its own set of selected lights by object id, so it has to follow the
  // selection in both directions.
  EXPECT_TRUE(scene->rasterGizmos->selectedLights.contains(light->id));
  scene->selectObjects(&ids, Selection::kRemove, nullptr, nullptr);
  EXPECT_FALSE(scene->rasterGizmos->selectedLights.contains(light->id));
}

TEST_F(SceneObjects, ReadOnlyTableSelectsNothing) {
  // Detached mode makes the table refuse the pick, and the expanded set must stay empty with it;
  // otherwise the two sets would disagree.
  scene->objects.setDetachedMode(true);
  const auto ids = idTable({root});
  scene->selectObjects(&ids, Selection::kAdd, nullptr, nullptr);
  EXPECT_TRUE(scene->selection.empty());
  EXPECT_TRUE(scene->objects.selection.empty());
}

TEST_F(SceneObjects, SelectionFlagsSetTheSelectedBitOfEverySelectedInstance) {
  const auto ids = idTable({child});
  scene->selectObjects(&ids, Selection::kAdd, nullptr, nullptr);
  scene->setSelectionFlags(true);
  // The selected bit is 0x20000000: 0x4000005 | 0x20000000 = 0x24000005. grandchild gets it too,
  // although only child was picked, so the flags follow the expanded set.
  EXPECT_EQ(instanceOf(child).materialWord, 0x24000005u);
  EXPECT_EQ(instanceOf(grandchild).materialWord, 0x24000005u);
  EXPECT_EQ(instanceOf(root).materialWord, 0x4000005u);
  // The material word changed in the record, and the dirty bit is what marks that change as
  // pending.
  EXPECT_TRUE(dirty(child) & TLASWrapper::kDirtyMaterial);
  scene->setSelectionFlags(false);
  // Clearing takes away just the selected bit and brings back the original word.
  EXPECT_EQ(instanceOf(child).materialWord, 0x4000005u);
}

TEST_F(SceneObjects, MovingAnObjectMovesItsSubtreeAndMarksAncestors) {
  ZUtils::Transform shift;
  shift.offset = {10, 0, 0};
  const auto ids = idTable({child});
  scene->applyTransformation(&ids, shift, CoordinateSpace::kWorld);
  EXPECT_FLOAT_EQ(instanceOf(child).transform.offset.x, 10);
  // The subtree shifts once: grandchild ends at 10, not at 20 as it would if it took the shift
  // both for itself and through its parent.
  EXPECT_FLOAT_EQ(instanceOf(grandchild).transform.offset.x, 10);
  EXPECT_FLOAT_EQ(instanceOf(root).transform.offset.x, 0);
  EXPECT_TRUE(dirty(child) & TLASWrapper::kDirtyTransform);
  // An ancestor is listed as moved although its own instance record is untouched: root has no
  // dirty bits, yet the loop below finds it in movedObjects.
  EXPECT_EQ(dirty(root), 0u);
  for (MovableUID id : {root, child, grandchild}) EXPECT_TRUE(scene->movedObjects.contains(id)) << id;
  EXPECT_FALSE(scene->movedObjects.contains(other));
  // The parent is reported before its child, and root is not reported at all since its transform
  // did not change.
  EXPECT_EQ(host.sent, (std::vector<std::string>{"child", "grandchild"}));

  // Replacing tells the host nothing.
  host.sent.clear();
  scene->replaceTransformation(&ids, shift, true);  // already there: nothing changes
  ZUtils::Transform back;
  // A default transform is the identity, so child returns to 0 and grandchild follows it back.
  scene->replaceTransformation(&ids, back, true);
  EXPECT_FLOAT_EQ(instanceOf(grandchild).transform.offset.x, 0);
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(SceneObjects, MovingALightUpdatesItsPlacement) {
  auto* light =
      static_cast<LightEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectLight, "L", {})));
  // Reset after creation, so the check below can only be satisfied by the move.
  scene->lightsDirty = false;
  ZUtils::Transform shift;
  shift.offset = {0, 3, 0};
  const auto ids = idTable({light->id});
  scene->applyTransformation(&ids, shift, CoordinateSpace::kWorld);
  EXPECT_FLOAT_EQ(light->transform.offset.y, 3);
  EXPECT_TRUE(scene->lightsDirty);
}

TEST_F(SceneObjects, PivotsDefaultToTheExplicitSelection) {
  // Written straight into the explicit set, because that is the set setPivots falls back on when
  // it gets no ids.
  scene->objects.selection.add(other);
  scene->setPivots(nullptr, {1, 2, 3}, CoordinateSpace::kWorld);
  // The pivot is stored relative to the object, so it is multiplied by the object's transform
  // before comparing with the world position that was passed in. root was not selected and keeps
  // its pivot at 0.
  EXPECT_FLOAT_EQ((scene->objects.getTransform(other) * scene->objects.getPivot(other)).z, 3);
  EXPECT_FLOAT_EQ((scene->objects.getTransform(root) * scene->objects.getPivot(root)).z, 0);
}

TEST_F(SceneObjects, VisibilityChangesMasksButNeverLightWords) {
  // A word with 0x8000000 set marks a light instance. lamp hangs below root, so it lies in the
  // hidden subtree and would lose its mask if the word were not examined.
  const int32_t lightInstance = scene->tlas->addInstance(blas, nullptr, 0x8000002);
  const MovableUID lamp = scene->objects.addObject({}, {}, "lamp", "lamp", root, false, lightInstance, 1);
  const auto ids = idTable({root});
  scene->setObjectsVisibility(&ids, false);
  // Only the visibility bits are compared, so the highlight bit has no say in the result.
  EXPECT_EQ(instanceOf(root).visibilityMask & 0x7F, 0u);
  EXPECT_EQ(instanceOf(grandchild).visibilityMask & 0x7F, 0u);
  EXPECT_EQ(instanceOf(lamp).visibilityMask, 127u);
  EXPECT_EQ(instanceOf(other).visibilityMask, 127u);
  EXPECT_TRUE(dirty(root) & TLASWrapper::kDirtyMask);
  EXPECT_FALSE(scene->isObjectVisible(child));
  ASSERT_EQ(host.visibility.size(), 3u);  // root, child, grandchild; not the light instance
  EXPECT_TRUE(host.visibility[0].notALight);

  // Showing a visible object changes nothing but still tells the host.
  host.visibility.clear();
  const auto otherIds = idTable({other});
  scene->setObjectsVisibility(&otherIds, true);
  // No record changed, so no dirty bit may be set, even though the host still gets its notice.
  EXPECT_EQ(dirty(other), 0u);
  EXPECT_EQ(host.visibility.size(), 1u);

  // Without an active session the peer hears nothing.
  host.active = false;
  scene->setObjectsVisibility(&otherIds, false);
  // The scene's own state changes with or without a session; the single notice counted below is
  // the one from the call that showed the object.
  EXPECT_FALSE(scene->isObjectVisible(other));
  EXPECT_EQ(host.visibility.size(), 1u);
}

TEST_F(SceneObjects, DeletingASubtreeReleasesRecordsAndKeepsFileObjects) {
  auto* fur = static_cast<ZorvFurEx*>(static_cast<MovableObject*>(
      scene->createExtensionObject(kObjectFur, "F", {child, false, false, false})));
  // The ids are read before the deletion, since the fur goes away with child and its pointer must
  // not be used afterwards.
  const MovableUID furId = fur->id;
  scene->objects.selection.add(grandchild);
  scene->activeObject = grandchild;
  const int32_t childInstance = scene->objects.getInstanceId(child);
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(child, true, ids);
  EXPECT_FALSE(scene->objects.isLiveObject(child));
  EXPECT_FALSE(scene->objects.isLiveObject(grandchild));
  EXPECT_FALSE(scene->objects.isLiveObject(furId));
  EXPECT_TRUE(scene->objects.isLiveObject(root));
  EXPECT_EQ(scene->tlas->getInstance(childInstance), nullptr);
  // Four instances minus child and grandchild leaves root and other.
  EXPECT_EQ(scene->tlas->instanceCount(), 2);
  // Selection and active object both referred to grandchild, and neither may keep the id of a
  // deleted object.
  EXPECT_TRUE(scene->objects.selection.empty());
  EXPECT_EQ(scene->activeObject, kInvalidMovableUID);
  // Only the objects of the loaded file come back, for undo.
  std::vector<MovableUID> kept(ids.begin(), ids.end());
  // The parent comes before its child. The fur is absent because it was created in the
  // application.
  EXPECT_EQ(kept, (std::vector<MovableUID>{child, grandchild}));
  // No connection of a deleted object is left; the others keep their hierarchy links.
  int touching = 0;
  scene->graph.forEachConnection([&](const Graph::Connection& c) {
    // Both ends of a connection are examined, since a deleted object can be its source or its
    // target.
    for (MovableUID gone : {child, grandchild, furId})
      touching += (c.sourceType() == Graph::kObjectNode && c.sourceId() == gone) ||
                  (c.targetType() == Graph::kObjectNode && c.targetId() == gone);
  });
  EXPECT_EQ(touching, 0);
  // The structure is still used by root and other.
  EXPECT_NE(scene->tlas->getBLASRecord(blas), nullptr);
}

TEST_F(SceneObjects, DeletingWithoutSubtreeDetachesOnlyTheObject) {
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(child, false, ids);
  // Without the subtree the object stays live and loses only its instance: its instance id becomes
  // -1 and the count drops from 4 to 3.
  EXPECT_TRUE(scene->objects.isLiveObject(child));
  EXPECT_EQ(scene->objects.getInstanceId(child), -1);
  EXPECT_EQ(scene->tlas->instanceCount(), 3);
  ASSERT_EQ(ids.count, 1);
  EXPECT_EQ(ids[0], child);
}

TEST_F(SceneObjects, DeletingDuringReadOnlySessionDeletesNothing) {
  scene->objects.setDetachedMode(true);
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(root, true, ids);
  EXPECT_TRUE(scene->objects.isLiveObject(root));
  EXPECT_EQ(scene->tlas->instanceCount(), 4);
  // A refused deletion must also report no ids, or undo would bring back objects that were never
  // removed.
  EXPECT_EQ(ids.count, 0);
}

TEST_F(SceneObjects, LastInstanceOfAFileStructureRemovesItFromTheTLASAndItsAsset) {
  auto asset = scene->createLoadedAsset("room.zvscene");
  BLASWrapper* chair = makeBLAS("room.zvscene", "chair.zvmesh");
  // The structure is entered in the asset by hand, under the same mesh name it was made with, so
  // that the deletion has an entry to clear.
  asset->meshFiles["chair.zvmesh"].push_back(chair);
  const MovableUID c = addInstancedObject("chair", chair);
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(c, true, ids);
  EXPECT_EQ(scene->tlas->getBLASRecord(chair), nullptr);
  EXPECT_TRUE(asset->meshFiles.empty());
  // The asset itself stays registered by path, even with no structures left.
  EXPECT_EQ(scene->assetsByPath.count("room.zvscene"), 1u);
}

TEST_F(SceneObjects, ImportedModelIsReleasedWhenNoneOfItsStructuresIsInstanced) {
  auto model = scene->createLoadedAsset("chair.fbx");
  // This value makes the asset an imported model, which is released as a whole, unlike the scene
  // file in the previous test.
  model->kind = 1;
  BLASWrapper* seat = makeBLAS("chair.fbx", "seat");
  BLASWrapper* legs = makeBLAS("chair.fbx", "legs");
  model->meshFiles["seat"].push_back(seat);
  model->meshFiles["legs"].push_back(legs);
  const MovableUID s = addInstancedObject("seat", seat);
  const MovableUID l = addInstancedObject("legs", legs);
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(s, true, ids);
  // seat has no instance left here, but the model's structures stand or fall together, so it
  // remains until legs goes as well.
  EXPECT_NE(scene->tlas->getBLASRecord(seat), nullptr);  // legs still instanced
  EXPECT_EQ(scene->assetsById.count(model->assetId), 1u);
  scene->deleteObjects(l, true, ids);
  EXPECT_EQ(scene->tlas->getBLASRecord(seat), nullptr);
  EXPECT_EQ(scene->tlas->getBLASRecord(legs), nullptr);
  EXPECT_EQ(scene->assetsById.count(model->assetId), 0u);
  EXPECT_EQ(scene->assetsByPath.count("chair.fbx"), 0u);
}

TEST_F(SceneObjects, DeletingALightRemovesItAndItsMesh) {
  auto* light =
      static_cast<LightEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectLight, "L", {})));
  BLASWrapper* mesh = makeBLAS();
  light->mesh = mesh;
  // The word combines the light marker with the slot index, which ties the instance to this light.
  light->geometryInstance = scene->tlas->addInstance(mesh, nullptr, 0x8000000 | uint32_t(light->slotIndex));
  // Saved before the deletion, so the slot can be looked up without going through the light.
  const int32_t index = light->slotIndex;
  scene->lightsDirty = false;
  ZUtils::Table<MovableUID, 100> ids;
  scene->deleteObjects(light->id, true, ids);
  EXPECT_TRUE(scene->lightAt(index)->deleted);  // the slot keeps its object
  EXPECT_TRUE(scene->lightsDirty);
  // The light held the only instance of this mesh, so the structure's record goes with it.
  EXPECT_EQ(scene->tlas->getBLASRecord(mesh), nullptr);
  EXPECT_EQ(ids.count, 0);  // made in the application
}

TEST_F(SceneObjects, RemovalRequestsRemoveInstancesAndReturnToThePool) {
  // A negative id means no instance; the call returns null and leaves the scene alone.
  EXPECT_EQ(scene->removeInstance(-1), nullptr);
  const int32_t i0 = scene->objects.getInstanceId(other);
  // One linked sequence gives the instance a track, so the zero counts below show that the removal
  // released it.
  scene->animation.linkSequence(&scene->animatedInstanceTracks[i0],
                                scene->animation.createSequence(kAnimObjects, kAnimTransform));
  Scene::GeneratedGeometryRecord* list = scene->newRemovalRequest(i0, -1, other);
  list->next = scene->newRemovalRequest(scene->objects.getInstanceId(root), -1, root);
  // updateDirtyGeometry takes the list by reference and sets it to null, so the head is kept here
  // to recognise it later.
  Scene::GeneratedGeometryRecord* first = list;
  scene->updateDirtyGeometry(list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(scene->tlas->instanceCount(), 2);
  EXPECT_EQ(scene->animation.trackCount(), 0);  // the instance's tracks went with it
  EXPECT_EQ(scene->animation.nodesInUse(), 0);
  EXPECT_FALSE(scene->animatedInstanceTracks.contains(i0));
  // Freed nodes are handed out again, most recently freed first.
  EXPECT_NE(scene->newRemovalRequest(1, -1, -1), nullptr);
  // The head was freed first and the second node after it. The request above therefore took the
  // second node, and this one gets the head back.
  EXPECT_EQ(scene->newRemovalRequest(2, -1, -1), first);
}

}  // namespace
}  // namespace zvdx::testing
