// Applying live-link change rounds to a scene: the tests send change
// buffers to the live-link endpoint, whose tracking makes the rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "support/change_buffer.h"
#include "utils/core/error_code.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_double.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

// The fixture puts a queued double in place of the endpoint's renderer. A test fills a change
// buffer, hands it over with `renderer->send` or `sendChange`, and then calls `apply()`, which
// lets the scene take the round. Checks read both sides afterwards: the scene's tables and the
// double's counters and plug-in records.
class SceneLiveLinkTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The double is built from the scene's live link, so the base SetUp has to run first. The raw
    // pointer is taken before the move, because afterwards the live link owns the double and
    // `double_` is empty.
    auto double_ = std::make_unique<QueuedDistributedRenderer>(*scene->liveLink);
    renderer = double_.get();
    scene->liveLink->distributedRenderer = std::move(double_);
  }

  // Gives back the bit mask of `applyLiveLinkChanges`: 0 when no round was applied, 1 for the
  // round that changes just the camera view, 2 for the other scene changes tested here. The camera
  // flag is dropped; a test that needs it calls the scene itself.
  int32_t apply() {
    bool camera = false;
    return scene->applyLiveLinkChanges(frame, camera);
  }

  // A structure that the geometry plug-in `geometry` names.
  BLASWrapper* geometryBLAS(Plugin* geometry) {
    // Both maps are filled, since the scene looks the pair up from either side: plug-in to
    // structure when a node gains a geometry, structure to plug-in when one is deleted.
    BLASWrapper* blas = makeBLAS();
    scene->geometryPluginBLASes[geometry] = blas;
    scene->blasGeometryPlugins[blas] = geometry;
    return blas;
  }

  // Needs a structure that still has its record. Tests that release a structure read its id before
  // the round, because the lookup gives null afterwards.
  int32_t blasId(BLASWrapper* blas) { return scene->tlas->getBLASRecord(blas)->id; }

  // Not owned: it points into `scene->liveLink->distributedRenderer`.
  QueuedDistributedRenderer* renderer = nullptr;
  uint32_t frame = 0;
};

TEST_F(SceneLiveLinkTest, LiveLink_HidingClearsRayMaskBitsAndShowingSetsThem) {
  FakePlugin geometry("GeomStaticMesh");
  FakePlugin node("Node");
  node.connect("geometry", &geometry).setTranslation("transform", 1, 2, 3);
  BLASWrapper* blas = geometryBLAS(&geometry);
  const MovableUID id = addInstancedObject("box", blas);
  const int32_t instance = scene->objects.getInstanceId(id);
  // Starting from all eight bits shows which ones a node's visibility controls: hiding leaves
  // 0x80, so the lower seven are cleared and the top one stays.
  instanceOf(id).visibilityMask = 0xFF;  // the overlay bit is not the node's to change
  renderer->host(node);
  renderer->setNodeObject(&node, id, instance);

  struct Step {
    int visible;
    uint32_t mask;
  };
  // Hiding comes twice, so the mask runs 0xFF, 0x80, 0xFF, 0x80. The last step shows that the
  // round which made the node visible left it in a state that can be hidden again.
  for (const Step step : {Step{0, 0x80}, Step{1, 0xFF}, Step{0, 0x80}}) {
    renderer->sendChange(&node, "visible", step.visible);
    // Just bit 2 is looked at here; other bits in the answer would not fail the test.
    EXPECT_EQ(apply() & 2, 2);
    // Hiding works through the mask, not by removing the instance, so the object must keep the
    // same instance index. The test stops here otherwise, as the checks after it read that
    // instance.
    ASSERT_EQ(scene->objects.getInstanceId(id), instance);
    EXPECT_EQ(instanceOf(id).visibilityMask, step.mask) << "visible " << step.visible;
    // The transform is checked on the instance and on the object, because the scene stores it in
    // both places and a visibility round must leave them in agreement.
    EXPECT_EQ(instanceOf(id).transform.offset, ZUtils::Vector(1, 2, 3));
    EXPECT_EQ(scene->objects.getTransform(id).offset, ZUtils::Vector(1, 2, 3));
  }
  EXPECT_TRUE(scene->tlas->getBLASRecord(blas));
}

TEST_F(SceneLiveLinkTest, LiveLink_ConvertedSceneSwapsNodeAxesAsTheLoadDid) {
  FakePlugin geometry("GeomStaticMesh");
  FakePlugin node("Node");
  node.connect("geometry", &geometry).setTranslation("transform", 1, 2, 3);
  const MovableUID id = addInstancedObject("box", geometryBLAS(&geometry));
  const int32_t instance = scene->objects.getInstanceId(id);
  // Set by hand, as no scene file is loaded here. It has to be set before the round, which reads
  // it when it places the node.
  scene->mainSceneUpAxisConverted = true;
  renderer->host(node);
  renderer->setNodeObject(&node, id, instance);
  // The round names no transform, yet the node's placement is taken from the plug-in again. That
  // is why a plain visibility change is enough to bring out the axis swap.
  renderer->sendChange(&node, "visible", 1);
  apply();
  // Z up becomes Y up: (x, y, z) -> (x, z, -y).
  EXPECT_EQ(instanceOf(id).transform.offset, ZUtils::Vector(1, 3, -2));
}

TEST_F(SceneLiveLinkTest, LiveLink_RoundIsAppliedOnce) {
  FakePlugin light("LightRectangle");
  // A number other than 0, so that the check of `frame` below would fail if the round copied the
  // renderer's own frame into it.
  renderer->currentFrame = 17;
  testsupport::ChangeBuffer made = renderer->next();
  renderer->send(renderer->created(made, light).complete());

  EXPECT_EQ(apply(), 2);
  // The frame is read again from the host's frame plug-in; it sent none.
  EXPECT_EQ(frame, 0u);
  // Once a round is applied, the cycle's end index has caught up with the queue's. Equal indices
  // are what makes the second `apply()` answer 0.
  EXPECT_EQ(renderer->cycleEndIndex, renderer->endIndex);
  EXPECT_EQ(renderer->roundsStarted, 1);
  // The batch flag stays as the live link left it: the end index decides.
  renderer->changeComplete = true;
  frame = 0;
  EXPECT_EQ(apply(), 0);
  EXPECT_EQ(frame, 0u);
  // Still one collection after two calls: the second call turned back before it asked the renderer
  // for changes.
  EXPECT_EQ(renderer->collectCalls, 1);
  int lights = 0;
  // Null slots are left out of the count, so the check is about lights and does not depend on how
  // long the table is.
  for (LightEx* l : scene->lights) lights += l != nullptr;
  EXPECT_EQ(lights, 1);
}

TEST_F(SceneLiveLinkTest, LiveLink_TheChangeListenerPausesWhileTheHostsChangesAreApplied) {
  // Records the calls as text, in order. `unsubscribe` answers a fixed 28, and the test expects
  // the same number in the later `subscribe`, which proves that the scene hands back the flags it
  // was given and makes up none of its own.
  struct Listener : ILiveLinkChangeListener {
    void subscribe(uint64_t flags) override { calls.push_back("subscribe " + std::to_string(flags)); }
    uint64_t unsubscribe(bool forget) override {
      calls.push_back(forget ? "unsubscribe, forgetting" : "unsubscribe");
      return 28;
    }
    void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
    void subStateChanged(const char*, int) override {}
    void registerNode(int32_t, const ZUtils::CharString&, PropertyOwner*) override {}
    void setRemoteChangeCallback(ComponentChangedCallback, void*) override {}
    std::vector<std::string> calls;
  };
  struct Host : ILiveLink2Manager {
    bool isActive() const override { return true; }
    bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return true; }
    ILiveLinkChangeListener* changeListener() override { return &listener; }
    Listener listener;
  } host;
  // The live link gets a plain pointer to a local object, which is why the test has to clear it
  // again before it ends.
  scene->liveLink->liveLink2 = &host;
  FakePlugin light("LightRectangle");
  testsupport::ChangeBuffer made = renderer->next();
  renderer->send(renderer->created(made, light).complete());
  // The round itself must be applied as usual; without this check an early return could leave the
  // listener's list empty for the wrong reason.
  EXPECT_EQ(apply(), 2);
  // The host's own edits of the lights are not sent back; the flags return.
  EXPECT_EQ(host.listener.calls, (std::vector<std::string>{"unsubscribe", "subscribe 28"}));
  // `host` is destroyed when this function returns, but the scene lives on until TearDown.
  // Clearing the pointer keeps the scene from reaching a dead object.
  scene->liveLink->liveLink2 = nullptr;
}

TEST_F(SceneLiveLinkTest, LiveLink_NoClosedRoundAppliesNothingAndFreesTheLock) {
  // A case takes a round that is ready to be applied and spoils one condition, so a wrong answer
  // points to that condition by name.
  struct Case {
    const char* name;
    void (*prepare)(QueuedDistributedRenderer&);
  };
  const Case cases[] = {
      {"inactive", [](QueuedDistributedRenderer& r) { r.active = false; }},
      {"scene not sent", [](QueuedDistributedRenderer& r) { r.sceneSent = false; }},
      {"batch incomplete", [](QueuedDistributedRenderer& r) { r.changeComplete = false; }},
      {"new job waits for its load",
       [](QueuedDistributedRenderer& r) {
         // The renderer's job counter is ahead of the cycle's, 2 against 1: the changes belong to
         // a job whose scene has not been loaded yet, so they have to wait.
         r.cycleJobCounter = 1;
         r.jobCounter = 2;
       }},
      {"all applied", [](QueuedDistributedRenderer& r) { r.cycleEndIndex = r.endIndex; }},
  };
  for (const Case& c : cases) {
    // Undoes what the earlier cases changed. Equal end indices mean that nothing is left over, so
    // the batch sent next is the one round on offer.
    renderer->cycleEndIndex = renderer->endIndex = 0;
    renderer->active = renderer->sceneSent = true;
    renderer->cycleJobCounter = renderer->jobCounter = 0;
    renderer->send(renderer->next().complete());
    c.prepare(*renderer);
    // Set beforehand, so that the check below passes only if the call itself clears the flag on
    // its way out.
    scene->liveLink->lockHeld = true;
    EXPECT_EQ(apply(), 0) << c.name;
    // The counter runs on through the cases, so 0 here also covers the ones before.
    EXPECT_EQ(renderer->collectCalls, 0) << c.name;
    EXPECT_FALSE(scene->liveLink->lockHeld) << c.name;
    // Another thread can take the lock afterwards.
    bool taken = false;
    // The attempt is made from a second thread because a critical section lets its owner enter
    // again. On this thread a lock that was still held would look free.
    std::thread([&] {
      taken = tryLockWithBackoff(scene->liveLink.get(), 1);
      if (taken) unlockLiveLink(scene->liveLink.get());
    }).join();
    EXPECT_TRUE(taken) << c.name;
  }
}

TEST_F(SceneLiveLinkTest, LiveLink_HeldLockDefersTheRound) {
  FakePlugin light("LightRectangle");
  testsupport::ChangeBuffer made = renderer->next();
  renderer->send(renderer->created(made, light).complete());
  // `held` tells the test that the lock is taken, `release` tells the holder to give it up.
  // Without the first, `apply()` could run before the holder has entered the section.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    win32::EnterCriticalSection(liveLinkLock(scene->liveLink.get()));
    held = true;
    while (!release) std::this_thread::yield();
    win32::LeaveCriticalSection(liveLinkLock(scene->liveLink.get()));
  });
  while (!held) std::this_thread::yield();
  // This call must not wait for the lock. The holder lets go when `release` is set, and that
  // happens further down on this same thread, so a blocking wait would hang the test.
  EXPECT_EQ(apply(), 0);
  EXPECT_EQ(renderer->collectCalls, 0);
  release = true;
  // Joining guarantees that the holder has left the section before the second attempt.
  holder.join();
  EXPECT_EQ(apply(), 2);  // the next frame takes it
  EXPECT_EQ(renderer->collectCalls, 1);
}

TEST_F(SceneLiveLinkTest, LiveLink_NodeLosingItsGeometryKeepsItsObject) {
  FakePlugin geometry("GeomStaticMesh");
  // The node is left without a "geometry" connection, while the scene still has an object and an
  // instance for it. This is how a node looks after the host has taken its geometry away.
  FakePlugin node("Node");
  BLASWrapper* blas = geometryBLAS(&geometry);
  const MovableUID id = addInstancedObject("box", blas);
  const int32_t instance = scene->objects.getInstanceId(id);
  renderer->host(node);
  renderer->setNodeObject(&node, id, instance);

  renderer->sendChange(&node, "visible", 1);
  EXPECT_EQ(apply(), 2);
  EXPECT_TRUE(scene->objects.isLiveObject(id));
  // The object survives with instance -1. The same fact is kept in three places, the object, the
  // instance table and the renderer's record of the node, and all three must agree.
  EXPECT_EQ(scene->objects.getInstanceId(id), -1);
  EXPECT_EQ(scene->tlas->getInstance(instance), nullptr);
  EXPECT_EQ(renderer->instanceOf(&node), -1);
  // Nothing uses the structure any more: it goes when the round ends.
  EXPECT_EQ(scene->tlas->getBLASRecord(blas), nullptr);
  // Releasing the structure also takes it out of the plug-in map; a leftover entry would lead a
  // later node to a structure that is gone.
  EXPECT_FALSE(scene->geometryPluginBLASes.contains(&geometry));
}

TEST_F(SceneLiveLinkTest, LiveLink_NodeGainingAGeometryGetsAnInstance) {
  FakePlugin geometry("GeomStaticMesh");
  FakePlugin node("Node");
  node.connect("geometry", &geometry).setTranslation("transform", 0, 5, 0);
  BLASWrapper* blas = geometryBLAS(&geometry);
  const MovableUID id =
      scene->objects.addObject(ZUtils::Transform(), {}, "empty", "empty", kInvalidMovableUID, false, -1, 1);

  renderer->host(node);
  // Registered with instance -1, the mark for a node that has an object and nothing to draw.
  renderer->setNodeObject(&node, id, -1);
  renderer->sendChange(&node, "visible", 1);
  apply();
  const int32_t instance = scene->objects.getInstanceId(id);
  ASSERT_NE(instance, -1);
  // The instance shares the structure recorded by `geometryBLAS`. It is found through the plug-in
  // map, so no second structure is built for a geometry that already has one.
  EXPECT_EQ(scene->tlas->getInstanceBLAS(instance), blas);
  // The renderer must learn the new index, because later changes of the node find the instance
  // through its record.
  EXPECT_EQ(renderer->instanceOf(&node), instance);
  EXPECT_EQ(scene->tlas->getInstance(instance)->transform.offset, ZUtils::Vector(0, 5, 0));
}

TEST_F(SceneLiveLinkTest, LiveLink_ChangedGeometryOfStructureWaitingForReleaseIsSkipped) {
  FakePlugin geometry("GeomStaticMesh");
  FakePlugin usedGeometry("GeomStaticMesh");
  BLASWrapper* waiting = geometryBLAS(&geometry);
  BLASWrapper* used = geometryBLAS(&usedGeometry);
  const MovableUID a = addInstancedObject("a", waiting);
  addInstancedObject("b", used);
  // Both ids are read now, as the waiting structure loses its record in the round and `blasId`
  // could not be called on it later.
  const int32_t waitingId = blasId(waiting), usedId = blasId(used);
  // Released outside a round: it waits for the next round's end.
  scene->releaseBLASIfUnused(scene->removeInstance(scene->objects.getInstanceId(a)));
  // The starting point of the test: the structure has no instance left and is listed for release,
  // but its record and id still exist, so a change can still find it.
  ASSERT_TRUE(scene->pendingBLASReleases.contains(waitingId));

  renderer->host(geometry, usedGeometry);
  renderer->registerPlugin(&geometry, ToviraZorvDistributedRenderer::kGeometryNode, waitingId);
  renderer->registerPlugin(&usedGeometry, ToviraZorvDistributedRenderer::kGeometryNode, usedId);
  // Both geometries get the same change in one batch. The pending release is then the one thing
  // that can explain a different outcome.
  renderer->send(renderer->next()
                     .changedInt(geometry.pluginID, "osd_subdiv_level", 1)
                     .changedInt(usedGeometry.pluginID, "osd_subdiv_level", 1)
                     .complete());
  apply();
  // One reload is queued, for the structure in use. Reloading the other would leave the queue with
  // a pointer to a structure that is freed when the round ends.
  ASSERT_EQ(scene->queuedGeometryLoads.count, 1);
  EXPECT_EQ(scene->queuedGeometryLoads[0].blas, used);
  EXPECT_EQ(scene->queuedGeometryLoads[0].plugin, &usedGeometry);
  EXPECT_EQ(scene->tlas->getBLASRecord(waiting), nullptr);
  // The renderer is told once about the removed geometry, by the id that was read before the
  // round.
  EXPECT_EQ(renderer->removedGeometryNodes, std::vector<int32_t>{waitingId});
  EXPECT_EQ(scene->pendingBLASReleases.count(), 0u);
  EXPECT_EQ(scene->loadState, 0);
}

TEST_F(SceneLiveLinkTest, LiveLink_DeletedNodeWhoseGeometryChangedDropsItsStructureAtOnce) {
  FakePlugin geometry("GeomStaticMesh");
  BLASWrapper* blas = geometryBLAS(&geometry);
  const MovableUID id = addInstancedObject("a", blas);
  const int32_t instance = scene->objects.getInstanceId(id);
  const int32_t idOfBlas = blasId(blas);
  FakePlugin node("Node");
  renderer->host(node, geometry);
  renderer->setNodeObject(&node, id, instance);
  renderer->registerPlugin(&geometry, ToviraZorvDistributedRenderer::kGeometryNode, idOfBlas);

  // One batch deletes the node and changes its geometry. The deletion takes away the last
  // instance, so by the end there must be neither a structure nor a reload queued for it.
  renderer->send(
      renderer->next().deleted(node.pluginID).changedInt(geometry.pluginID, "osd_subdiv_level", 2).complete());
  apply();
  EXPECT_FALSE(scene->objects.isLiveObject(id));
  EXPECT_EQ(scene->tlas->getBLASRecord(blas), nullptr);
  EXPECT_EQ(scene->queuedGeometryLoads.count, 0);
  EXPECT_EQ(renderer->removedGeometryNodes, std::vector<int32_t>{idOfBlas});
}

TEST_F(SceneLiveLinkTest, LiveLink_MeshWrapperChainIsFollowedToItsMesh) {
  FakePlugin mesh("GeomStaticMesh");
  FakePlugin inner("GeomDisplacedMesh"), outer("GeomStaticSmoothedMesh");
  // The chain runs outer, inner, mesh. The round reports a change of `outer`, but what has to be
  // loaded is the mesh at the end.
  inner.connect("mesh", &mesh);
  outer.connect("mesh", &inner);
  FakePlugin broken("GeomDisplacedMesh");
  broken.setInt("mesh", 0);  // a value, not a connection
  FakePlugin cycle("GeomDisplacedMesh");
  // A wrapper connected to itself. Following "mesh" blindly would never end, so the walk has to
  // stop and give no mesh.
  cycle.connect("mesh", &cycle);
  BLASWrapper* chained = makeBLAS();
  BLASWrapper* brokenBLAS = makeBLAS();
  BLASWrapper* cycleBLAS = makeBLAS();
  // An instance for all three structures, so that they are in use and a missing reload cannot be
  // put down to a release.
  for (BLASWrapper* b : {chained, brokenBLAS, cycleBLAS}) addInstancedObject("o", b);

  testsupport::ChangeBuffer changes = renderer->next();
  for (const auto& [plugin, blas] : {std::pair<FakePlugin*, BLASWrapper*>{&outer, chained},
                                     {&broken, brokenBLAS},
                                     {&cycle, cycleBLAS}}) {
    renderer->host(*plugin);
    renderer->registerPlugin(plugin, ToviraZorvDistributedRenderer::kGeometryNode, blasId(blas));
    changes.changedInt(plugin->pluginID, "vector_displacement", 0);
  }
  renderer->send(changes.complete());
  apply();
  // Of the three changes one leads to a mesh. The broken and the cyclic chain are dropped without
  // an entry, and the rest of the batch is still handled.
  ASSERT_EQ(scene->queuedGeometryLoads.count, 1);
  EXPECT_EQ(scene->queuedGeometryLoads[0].blas, chained);
  EXPECT_EQ(scene->queuedGeometryLoads[0].plugin, &mesh);
}

TEST_F(SceneLiveLinkTest, LiveLink_DeletedGroupFreesItsIdOnce) {
  FakePlugin instancer("Instancer");
  BLASWrapper* blas = makeBLAS();
  const MovableUID id = addInstancedObject("copy", blas);
  const int32_t instance = scene->objects.getInstanceId(id);
  const int32_t group = scene->allocateGroupId();
  // The group is put together by hand: its id maps to the instancer, and the removal request names
  // the instance and the object of its single copy.
  scene->groupPlugins[group] = &instancer;
  scene->instanceGroups[group] = scene->newRemovalRequest(instance, -1, id);
  // Two plug-ins that name the group (a node showing the instancer, and the
  // instancer): deleted together, the group goes once.
  FakePlugin shower("Node");
  renderer->host(instancer, shower);
  renderer->registerPlugin(&instancer, ToviraZorvDistributedRenderer::kGroupNode, group);
  renderer->registerPlugin(&shower, ToviraZorvDistributedRenderer::kGroupNode, group);
  // The copy's object was registered for the node it copies.
  FakePlugin source("Node");
  renderer->host(source);
  renderer->setNodeObject(&source, id, instance);

  renderer->send(renderer->next().deleted(instancer.pluginID).deleted(shower.pluginID).complete());
  apply();
  EXPECT_FALSE(scene->objects.isLiveObject(id));
  EXPECT_EQ(scene->tlas->getInstance(instance), nullptr);
  EXPECT_EQ(scene->tlas->getBLASRecord(blas), nullptr);
  // Freeing the id twice would put it on the free list twice, and two later groups would then
  // share it. The two allocations below check just that: the first gets the freed id, the second
  // must get another.
  EXPECT_EQ(scene->freeGroupIds.count, 1);
  EXPECT_EQ(scene->liveGroupCount, 0);
  EXPECT_EQ(scene->allocateGroupId(), group);
  EXPECT_NE(scene->allocateGroupId(), group);
  // A later object of that id is not taken for the copy's node.
  EXPECT_FALSE(renderer->objectNodes.contains(uint32_t(id)));
  EXPECT_EQ(renderer->findPluginByObjectIndex(uint32_t(id)), nullptr);
}

TEST_F(SceneLiveLinkTest, LiveLink_DeletedGeometryIsNoLongerNamedByItsStructure) {
  FakePlugin geometry("GeomStaticMesh"), kept("GeomStaticMesh");
  BLASWrapper* blas = geometryBLAS(&geometry);
  BLASWrapper* keptBlas = geometryBLAS(&kept);
  addInstancedObject("a", blas);
  addInstancedObject("b", keptBlas);
  renderer->host(geometry, kept);
  renderer->registerPlugin(&geometry, ToviraZorvDistributedRenderer::kGeometryNode, blasId(blas));
  renderer->registerPlugin(&kept, ToviraZorvDistributedRenderer::kGeometryNode, blasId(keptBlas));

  renderer->send(renderer->next().deleted(geometry.pluginID).complete());
  apply();
  // The pair has to go from both maps. The structure itself stays, so an entry left in either one
  // would still lead to the deleted plug-in.
  EXPECT_FALSE(scene->geometryPluginBLASes.contains(&geometry));
  EXPECT_FALSE(scene->blasGeometryPlugins.contains(blas));
  // The neighbouring pair is checked too, so that clearing the whole table would not pass.
  EXPECT_EQ(scene->geometryPluginBLASes.find(&kept).value(), keptBlas);
  EXPECT_EQ(scene->blasGeometryPlugins.find(keptBlas).value(), &kept);
  EXPECT_TRUE(scene->tlas->getBLASRecord(blas)) << "its instance still uses the structure";
}

TEST_F(SceneLiveLinkTest, LiveLink_LightsAreAddedMovedAndDeleted) {
  FakePlugin plugin("LightRectangle");
  plugin.setTranslation("transform", 4, 0, 0);
  testsupport::ChangeBuffer made = renderer->next();
  renderer->send(renderer->created(made, plugin).complete());
  apply();
  ASSERT_EQ(scene->lights.size(), 1u);
  LightEx* light = scene->lights[0];
  ASSERT_TRUE(light);
  EXPECT_EQ(light->liveLinkMark, 1) << "a light the host sent is marked so";
  const MovableUID object = light->id;
  EXPECT_EQ(scene->getLightData(object), light);
  EXPECT_EQ(light->transform.offset, ZUtils::Vector(4, 0, 0));
  // The renderer's record is how later changes find the light: `index` holds its slot in the table
  // and `secondIndex` its geometry instance.
  const ToviraZorvDistributedRenderer::PluginNode* node = renderer->findNode(plugin.pluginID);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->kind, ToviraZorvDistributedRenderer::kLightNode);
  EXPECT_EQ(node->index, light->slotIndex);
  EXPECT_EQ(node->secondIndex, light->geometryInstance);

  renderer->send(renderer->next().changedOffset(plugin.pluginID, "transform", 0, 0, 9).complete());
  // Cleared between sending and applying, so that a true value afterwards comes from this round
  // and not from the one that added the light.
  scene->lightsDirty = false;
  apply();
  // The light is moved in place, from (4, 0, 0) to (0, 0, 9): same slot, same address, so pointers
  // held elsewhere stay valid.
  EXPECT_EQ(scene->lights[0], light);
  EXPECT_EQ(light->transform.offset, ZUtils::Vector(0, 0, 9));
  EXPECT_TRUE(scene->lightsDirty);

  // With it go a stale light of its slot, deleted already, and one outside
  // the table: both are skipped.
  FakePlugin stale("LightRectangle"), outside("LightRectangle");
  renderer->host(stale, outside);
  // Slot 0 is also the first light's slot. By the time the second deletion reaches it, the light
  // there is already marked as deleted.
  renderer->registerPlugin(&stale, ToviraZorvDistributedRenderer::kLightNode, 0);
  renderer->registerPlugin(&outside, ToviraZorvDistributedRenderer::kLightNode, 7);
  renderer->send(
      renderer->next().deleted(plugin.pluginID).deleted(stale.pluginID).deleted(outside.pluginID).complete());
  apply();
  // A deleted light stays in the table as a marked entry and its slot goes to the free list. Two
  // plug-ins named slot 0, yet the list holds it once; twice would give one slot to two new
  // lights.
  EXPECT_TRUE(scene->lights[0]->deleted);
  EXPECT_FALSE(scene->objects.isLiveObject(object));
  EXPECT_EQ(scene->freeLightIndices.count, 1);
}

TEST_F(SceneLiveLinkTest, LiveLink_CameraOnlyRoundAnswersCameraBit) {
  renderer->knowClasses({"RenderView", "SettingsEnvironment"});
  FakePlugin view("RenderView"), environment("SettingsEnvironment");
  renderer->host(view, environment);
  renderer->send(renderer->next().changedFloat(view.pluginID, "fov", 0.5f).complete());
  bool camera = false;
  // A change of the view alone answers bit 1 and sets the flag.
  EXPECT_EQ(scene->applyLiveLinkChanges(frame, camera), 1);
  EXPECT_TRUE(camera);
  renderer->send(renderer->next().changedColor(environment.pluginID, "bg_color", 0.1f, 0.2f, 0.3f).complete());
  // Reset by hand, so that the false below shows that an environment round does not raise the
  // flag.
  camera = false;
  EXPECT_EQ(scene->applyLiveLinkChanges(frame, camera), 2);
  EXPECT_FALSE(camera);
}

TEST_F(SceneLiveLinkTest, DispatchSplitting_LogsOnlyWhenSwitchingOnOrOff) {
  // The first call brings the setting to off whatever it was before. Its log lines are cleared, so
  // the lines counted below come from the later calls.
  scene->setDispatchSplitting(false, 0);
  log->lines.clear();
  scene->setDispatchSplitting(false, 0);
  EXPECT_TRUE(log->lines.empty());
  scene->setDispatchSplitting(true, 0);
  scene->setDispatchSplitting(true, 0);
  EXPECT_EQ(scene->dispatchSplitting, 1);
  scene->setDispatchSplitting(true, 1);
  // The stored value is 0 for off and otherwise the second argument plus one: 0 gives 1, and 1
  // gives 2. Going from 1 to 2 is not switching on, so no second line is logged.
  EXPECT_EQ(scene->dispatchSplitting, 2);
  EXPECT_EQ(countLines("Dispatch splitting enabled."), 1);
  // Two ways to switch off, one after the other. The second finds the setting off already and
  // stays silent.
  scene->disableDispatchSplitting(0);
  scene->setDispatchSplitting(false, 0);
  EXPECT_EQ(scene->dispatchSplitting, 0);
  EXPECT_EQ(countLines("Dispatch splitting disabled."), 1);
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_EQ(log->lines[0].level, 1);
}

TEST_F(SceneLiveLinkTest, MarkObjectChanged_WalksUpToTheFirstMarkedAncestor) {
  TransformTree& t = scene->objects;
  const MovableUID root = t.addObject({}, {}, "root", "root", kInvalidMovableUID, false, -1, 1);
  const MovableUID mid = t.addObject({}, {}, "mid", "mid", root, false, -1, 1);
  const MovableUID leaf = t.addObject({}, {}, "leaf", "leaf", mid, false, -1, 1);
  // Lists the marked objects from root to leaf, whatever the order in which they were marked, so
  // results can be compared as plain vectors.
  const auto marked = [&] {
    std::vector<MovableUID> ids;
    for (MovableUID id : {root, mid, leaf})
      if (scene->movedObjects.contains(id)) ids.push_back(id);
    return ids;
  };

  // The walk takes a marked ancestor as proof that everything above it is marked too. This state
  // breaks that rule on purpose: root stays unmarked because the walk from leaf ends at mid.
  scene->movedObjects.insert(mid);
  scene->markObjectChanged(leaf);
  EXPECT_EQ(marked(), (std::vector<MovableUID>{mid, leaf}));  // root stays unmarked

  scene->movedObjects.clear();
  scene->markObjectChanged(leaf);
  EXPECT_EQ(marked(), (std::vector<MovableUID>{root, mid, leaf}));

  scene->movedObjects.clear();
  // An id of -1 is accepted and marks nothing, so callers need no check for a missing object.
  scene->markObjectChanged(-1);
  EXPECT_EQ(scene->movedObjects.count(), 0u);

  // A read-only table or a non-editable scene marks only the object, also
  // from the transform callback.
  t.setDetachedMode(true);
  scene->markObjectChanged(leaf);
  EXPECT_EQ(marked(), std::vector<MovableUID>{leaf});
  t.setDetachedMode(false);
  scene->objectsEditable = false;
  scene->movedObjects.clear();
  // The transform callback reports objects with an instance or an application object.
  t.setInstanceId(leaf, 12345);
  const ZUtils::Table<MovableUID, 100> ids = idTable({leaf});
  scene->applyTransformation(&ids, ZUtils::Transform(ZUtils::Matrix(), ZUtils::Vector(1, 0, 0)),
                             CoordinateSpace::kWorld);
  EXPECT_EQ(marked(), std::vector<MovableUID>{leaf});
}

TEST_F(SceneLiveLinkTest, LiveLinkLoad_KindSetsEditingAndStartsARound) {
  struct Case {
    uint32_t kind;
    bool editable;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    scene->objects.addObject({}, {}, "old", "old", kInvalidMovableUID, false, -1, 1);
    renderer->appendFile = "host.zvscene";
    renderer->currentFrame = 48;
    // The double is kept for both kinds, so new rounds are measured as a difference.
    const int roundsBefore = renderer->roundsStarted;
    Scene::LoadParams params;
    params.kind = c.kind;
    params.name = "Live";
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene->load(error, nullptr, -1, nullptr, nullptr, params, result);
    EXPECT_FALSE(error) << c.kind;
    EXPECT_EQ(scene->objectsEditable, c.editable);
    EXPECT_EQ(scene->liveLinkReadOnly, !c.editable);
    EXPECT_EQ(scene->objects.isDetachedMode(), c.kind == 2);
    EXPECT_TRUE(scene->liveLinkSceneLoaded);
    ASSERT_TRUE(scene->liveLinkAsset);
    EXPECT_STREQ(scene->liveLinkAsset->path.ptr(), "host.zvscene");
    EXPECT_EQ(scene->liveLinkAsset->liveLink, scene->liveLink.get());
    EXPECT_EQ(renderer->roundsStarted, roundsBefore + 1);
    // The host's frame becomes seconds at 24 frames a second: 48 / 24 = 2.
    EXPECT_DOUBLE_EQ(scene->currentTime, 48.0 / 24.0);
    // The log is not cleared between the kinds, so the count is 1 after the first load and 2 after
    // the second.
    EXPECT_EQ(countLines("Loading scene took "), c.kind == 2 ? 1 : 2);
    // The load must replace the scene: the object added before it may not show up under any
    // record.
    for (MovableUID id = 0; id < scene->objects.recordCount(); ++id)
      EXPECT_STRNE(scene->objects.getName(id).ptr(), "old");
  }
}

TEST_F(SceneLiveLinkTest, LiveLinkLoad_ResolverAsksTheHostOnlyDuringASession) {
  struct Host : ILiveLink2Manager {
    bool isActive() const override { return active; }
    bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return true; }
    void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
    bool active = false;
  } host;
  renderer->appendFile = "/host/folder/host.zvscene";
  // Off, on, off again: the last step shows that a resolver which was given the asset manager
  // loses it with the next load after the session.
  for (const bool active : {false, true, false}) {
    host.active = active;
    scene->liveLink->liveLink2 = &host;
    Scene::LoadParams params;
    params.kind = 3;
    params.name = "Live";
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene->load(error, nullptr, -1, nullptr, nullptr, params, result);
    EXPECT_FALSE(error);
    // The base folder is the path of the host's file without its last part, with or without a
    // session.
    EXPECT_STREQ(scene->pathResolver.baseFolder.ptr(), "/host/folder");
    EXPECT_EQ(scene->pathResolver.liveLinkAssetManager, active ? &scene->liveLink->assetManager : nullptr);
    if (active) EXPECT_EQ(scene->liveLink->assetManager.manager, &host);
  }
  // The local `host` ends here while the scene still exists, so the pointer must not stay behind.
  scene->liveLink->liveLink2 = nullptr;
}

TEST(SceneChangeLists, PluginsAreGroupedByClassAndNamelessOnesIgnored) {
  SceneChangeLists lists;
  FakePlugin a("RenderView"), b("RenderView"), c("CameraPhysical"), nameless("");
  // The null pointer sits between two plug-ins of one class, to show that it is skipped without
  // ending or splitting the group. What remains is two classes: "RenderView" with a and b,
  // "CameraPhysical" with c.
  for (Plugin* p : std::initializer_list<Plugin*>{&a, nullptr, &b, &c, &nameless}) lists.addCameraPlugin(p);
  lists.addEnvironmentPlugin(&nameless);
  ASSERT_TRUE(lists.findCameraPlugins("RenderView"));
  EXPECT_EQ(lists.findCameraPlugins("RenderView")->count, 2);
  EXPECT_EQ(lists.findCameraPlugins("CameraPhysical")->count, 1);
  EXPECT_EQ(lists.findCameraPlugins(""), nullptr);
  EXPECT_EQ(lists.cameraPlugins.count(), 2u);
  EXPECT_EQ(lists.environmentPlugins.count(), 0u);
  // Adding plug-ins does not raise the changed flags; they have to be set separately.
  EXPECT_FALSE(lists.cameraChanged || lists.environmentChanged || lists.timeChanged);
}

}  // namespace
}  // namespace zvdx::testing
