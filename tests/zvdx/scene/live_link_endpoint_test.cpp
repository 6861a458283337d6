// The live link's endpoint fed with change buffers: the buffer check, the
// change codes and their sets, the tracking graph and its arenas.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/zorv_alloc.h"
#include "support/change_buffer.h"
#include "support/fuzz_catalogue.h"
#include "test_data_dir.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/scene_change_lists.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx::testing {
namespace {

using testsupport::ChangeBuffer;
using Node = ToviraZorvDistributedRenderer::PluginNode;


// A live-link scene over the type catalogue and its endpoint.
class LiveLinkEndpoint : public ::testing::Test {
 public:
  // The scene is built on the manager and the endpoint on the scene. Activating the endpoint
  // starts a host job, without which lookups by object answer nothing.
  void SetUp() override {
    manager = ZUtils::newLocalPluginManager(fuzzsupport::catalogue());
    scene = std::make_unique<ZUtils::ZorvScene>(manager);
    endpoint.setScene(scene.get());
    endpoint.setActive();
  }
  // Taken down in reverse: the endpoint lets go of the scene, the scene deletes its plug-ins, and
  // the manager that supplied their classes goes last.
  void TearDown() override {
    endpoint.setScene(nullptr);
    scene.reset();
    ZUtils::deletePluginManager(manager);
  }
  void apply(const ChangeBuffer& buffer) { endpoint.applyChanges(buffer.bytes().data(), buffer.bytes().size()); }
  ZUtils::ZorvPlugin* named(const char* name) { return scene->findPlugin(name); }
  int pluginCount() { return scene->enumPlugins(nullptr); }

  PluginManager* manager = nullptr;
  std::unique_ptr<ZUtils::ZorvScene> scene;
  ToviraZorvDistributedRenderer endpoint;
};

// --- The buffer check ---

TEST_F(LiveLinkEndpoint, BrokenBuffersChangeNothingAndTakeNoLock) {
  // Each case starts from a fresh, fully valid buffer and spoils one thing, so a rejection can
  // only come from that change.
  const auto valid = [] { return ChangeBuffer(9).created("Node", "n", 100).complete(); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = valid().bytes();
    // The header takes 16 bytes, so 15 is the longest buffer that cannot hold one.
    b.resize(15);
    cases.push_back({"shorter than 16", b});
  }
  {
    std::vector<uint8_t> b = valid().bytes();
    b[3] = 'W';
    cases.push_back({"magic ZORW", b});
  }
  {
    std::vector<uint8_t> b = valid().bytes();
    const uint32_t zero = 0;
    // The record count is the second 4-byte word of the header.
    std::memcpy(b.data() + 4, &zero, 4);
    cases.push_back({"no records", b});
  }
  {
    std::vector<uint8_t> b = valid().bytes();
    const int32_t minusOne = -1;
    // The first record starts right after the 16-byte header, and its payload size is 4 bytes into
    // the record.
    std::memcpy(b.data() + 16 + 4, &minusOne, 4);
    cases.push_back({"payload size -1", b});
  }
  {
    std::vector<uint8_t> b = valid().bytes();
    // The second record (AC_CHANGE_COMPLETE) claims one byte more than the buffer holds.
    const size_t second = 16 + 32 + 2;
    // The second record starts at byte 50: 16 for the header, 32 for the first record's head and 2
    // for its payload, the name \"n\" with its terminator. It has no payload and ends the buffer,
    // so even a size of 1 runs past the end.
    const int32_t one = 1;
    std::memcpy(b.data() + second + 4, &one, 4);
    cases.push_back({"second record past the end", b});
  }
  for (const Case& c : cases) {
    // Known values that differ from what the buffer carries: had it been accepted, the end index
    // would be 9 rather than 5.
    endpoint.endIndex = 5;
    endpoint.changeComplete = true;
    std::promise<void> held, release;
    // The lock is held by another thread because a critical section lets its owner enter again;
    // held by the thread that applies, it would block nothing.
    std::thread holder([&] {
      win32::EnterCriticalSection(&endpoint.lock);
      held.set_value();
      release.get_future().wait();
      win32::LeaveCriticalSection(&endpoint.lock);
    });
    // Applying starts only once the lock is certainly taken; otherwise the call could slip in
    // first and prove nothing.
    held.get_future().wait();
    auto applied = std::async(std::launch::async, [&] { endpoint.applyChanges(c.bytes.data(), c.bytes.size()); });
    // A buffer that took the lock would wait for the holder: it must return without it.
    const bool returned = applied.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The lock is released before the outcome is judged, so a call that did wait for it can finish
    // and the test fails instead of hanging.
    release.set_value();
    holder.join();
    applied.wait();
    EXPECT_TRUE(returned) << c.name;
    EXPECT_EQ(endpoint.endIndex, 5) << c.name;
    EXPECT_TRUE(endpoint.changeComplete) << c.name;
    EXPECT_EQ(pluginCount(), 0) << c.name;
    EXPECT_EQ(endpoint.newIds.count(), 0u) << c.name;
  }

  apply(ChangeBuffer(9).created("Node", "n", 100));
  EXPECT_EQ(endpoint.endIndex, 9);
  EXPECT_FALSE(endpoint.changeComplete);
  EXPECT_EQ(pluginCount(), 1);
  // Set by hand so that the next buffer has to clear the flag itself.
  endpoint.changeComplete = true;
  apply(ChangeBuffer(12).created("Node", "m", 101));
  EXPECT_FALSE(endpoint.changeComplete) << "a batch without AC_CHANGE_COMPLETE is incomplete";
  apply(ChangeBuffer(13).created("Node", "k", 102).complete());
  EXPECT_EQ(endpoint.endIndex, 13);
  EXPECT_TRUE(endpoint.changeComplete);
}

// Records that do not hold what their code reads are skipped, and the next
// record is applied. Each buffer ends exactly at the end of its allocation,
// so a read past a record is a read past the allocation under AddressSanitizer.
TEST_F(LiveLinkEndpoint, RecordsThatBreakTheirBoundsAreSkippedAndTheNextApplied) {
  apply(ChangeBuffer(1).created("Node", "target", 50).complete());
  // Starts a new cycle, which empties the set of new ids. While 50 counted as new, a change to it
  // would not enter changedIds and the check on that set below would prove nothing.
  endpoint.removeDeletedPluginNodes();
  struct Case {
    const char* name;
    ChangeBuffer broken;
  };
  const std::vector<uint8_t> unterminated = {'a', 'b', 'c'};
  std::vector<uint8_t> shortValue = ChangeBuffer::text("visible");
  // The payload of a parameter change is the name with its terminator, a 4-byte type and the
  // value. Here the type is whole and the value is cut after one byte.
  for (uint8_t b : ChangeBuffer::bytesOf(int32_t(0))) shortValue.push_back(b);
  shortValue.push_back(1);  // 1 of the int's 4 bytes
  std::vector<uint8_t> noType = ChangeBuffer::text("visible");
  noType.push_back(0);  // 1 of the type's 4 bytes
  std::vector<Case> cases;
  cases.push_back({"unterminated name of AC_NEW_PLUGIN",
                   ChangeBuffer(2).record(2, 60, unterminated, ZUtils::ZorvScene::classValueOf("Node"))});
  cases.push_back({"unterminated path of AC_APPEND_FILE", ChangeBuffer(2).record(10, 0, unterminated)});
  cases.push_back({"unterminated parameter name", ChangeBuffer(2).record(3, 50, unterminated)});
  // Plug-in ids are 64-bit, so 4 bytes cannot hold the new one.
  cases.push_back({"AC_PLUGIN_REPLACED with 4 bytes", ChangeBuffer(2).record(7, 61, {1, 0, 0, 0})});
  cases.push_back({"type cut short", ChangeBuffer(2).record(3, 50, noType)});
  cases.push_back({"value shorter than its type", ChangeBuffer(2).record(3, 50, shortValue)});
  // As the last record, a broken one tempts the reader past the allocation; before another, it
  // shows that the reader still finds the next record by the stated size.
  for (const bool last : {true, false}) {
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.name) + (last ? ", last record" : ", before another"));
      ChangeBuffer buffer(2);
      buffer.created("Node", "before", 70);
      // The broken record's bytes, appended as they are.
      const std::vector<uint8_t>& raw = c.broken.bytes();
      // Everything after the 16-byte header is the record itself, so it can be spliced behind the
      // first record. The count in the header has to be patched by hand afterwards: 2, or 3 with a
      // record following.
      buffer.bytes().insert(buffer.bytes().end(), raw.begin() + 16, raw.end());
      uint32_t count = last ? 2 : 3;
      std::memcpy(buffer.bytes().data() + 4, &count, 4);
      if (!last) {
        ChangeBuffer after(2);
        after.created("Node", "after", 71);
        buffer.bytes().insert(buffer.bytes().end(), after.bytes().begin() + 16, after.bytes().end());
      }
      // Appending may leave spare capacity behind the data, where an overrun would go unnoticed.
      // The copy is trimmed to its size.
      std::vector<uint8_t> exact(buffer.bytes());
      exact.shrink_to_fit();
      endpoint.applyChanges(exact.data(), exact.size());
      EXPECT_TRUE(named("before"));
      EXPECT_EQ(named("after") != nullptr, !last);
      EXPECT_FALSE(endpoint.changedIds.contains(50));
      EXPECT_FALSE(scene->getPlugin(60));
      EXPECT_FALSE(scene->getPlugin(61));
      EXPECT_TRUE(scene->getPlugin(50));
      // The value is still 1, so the single byte of the cut value was not taken as part of an int.
      EXPECT_EQ(getParamInt(named("target"), getParamIndex(named("target"), "visible")), 1);
      // Ids 70 and 71 are used again by the next case, so their plug-ins leave the scene and a new
      // cycle empties the sets.
      for (const char* name : {"before", "after"})
        if (ZUtils::ZorvPlugin* p = named(name)) scene->deletePlugin(p->pluginID);
      endpoint.removeDeletedPluginNodes();
    }
  }
}

// --- Change codes and sets ---

TEST_F(LiveLinkEndpoint, ChangeCodesFillTheirSets) {
  struct Case {
    const char* name;
    void (*run)(LiveLinkEndpoint&);
  };
  const Case cases[] = {
      {"a name deleted and made again in one cycle is changed, its node kept under the new id",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).created("Node", "n", 10).complete());
         Node* tracked = t.endpoint.getPluginNode(t.scene->getPlugin(10));
         // A node without a kind would be listed as new. Giving it one lets the later collection
         // report an update.
         tracked->kind = ToviraZorvDistributedRenderer::kNodeNode;
         t.endpoint.removeDeletedPluginNodes();
         // Deletion and creation share a batch and a name, so they count as one change: the
         // tracking node moves from id 10 to 11 and keeps its registration, and the renderer
         // updates the object instead of removing and adding it.
         t.apply(ChangeBuffer(2).deleted(10).created("Node", "n", 11).complete());
         EXPECT_TRUE(t.endpoint.changedIds.contains(11));
         EXPECT_FALSE(t.endpoint.deletedIds.contains(10));
         EXPECT_FALSE(t.endpoint.deletedIds.contains(11));
         EXPECT_FALSE(t.endpoint.newIds.contains(11));
         EXPECT_EQ(t.endpoint.findNode(11), tracked);
         EXPECT_EQ(t.endpoint.findNode(10), nullptr);
         SceneChangeLists lists;
         t.endpoint.collectChanges(lists);
         EXPECT_EQ(lists.removedNodes.count, 0);
         EXPECT_EQ(lists.updatedNodes.count, 1);
       }},
      {"a parameter change of a plug-in made in the same cycle is not a change",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).created("Node", "n", 10).changedInt(10, "visible", 0).complete());
         EXPECT_TRUE(t.endpoint.newIds.contains(10));
         EXPECT_FALSE(t.endpoint.changedIds.contains(10));
         // The value is applied all the same; only the report is dropped, since a new plug-in is
         // read in full anyway.
         EXPECT_EQ(getParamInt(t.named("n"), getParamIndex(t.named("n"), "visible")), 0);
       }},
      {"a second SettingsOutput replaces the first among the camera changes",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).created("SettingsOutput", "a", 20).created("RenderView", "v", 22).complete());
         // Only the entry of the same type gives way: 21 replaces 20, while the RenderView 22
         // stays.
         t.apply(ChangeBuffer(2).created("SettingsOutput", "b", 21).complete());
         EXPECT_FALSE(t.endpoint.cameraChangedIds.contains(20));
         EXPECT_TRUE(t.endpoint.cameraChangedIds.contains(21));
         EXPECT_TRUE(t.endpoint.cameraChangedIds.contains(22));
         EXPECT_TRUE(t.endpoint.cameraChanged);
       }},
      {"AC_CHANGE_COMPLETE sets both flags",
       [](LiveLinkEndpoint& t) {
         t.endpoint.sceneSent = false;
         t.apply(ChangeBuffer(1).complete());
         EXPECT_TRUE(t.endpoint.changeComplete);
         EXPECT_TRUE(t.endpoint.sceneSent);
       }},
      {"AC_SCENE_SENT sets only the scene flag",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).sent());
         EXPECT_FALSE(t.endpoint.changeComplete);
         EXPECT_TRUE(t.endpoint.sceneSent);
       }},
      {"ignored codes change nothing",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).created("Node", "n", 10).complete());
         t.endpoint.removeDeletedPluginNodes();
         ChangeBuffer b(2);
         // The records are well formed and name an existing plug-in, so it is the code alone that
         // makes them do nothing.
         for (const uint8_t code : {1, 4, 9, 11, 12, 63})
           b.record(code, 10, ChangeBuffer::text("n"), ZUtils::ZorvScene::classValueOf("Node"));
         t.apply(b);
         EXPECT_EQ(t.endpoint.newIds.count() + t.endpoint.changedIds.count() + t.endpoint.deletedIds.count(), 0u);
         EXPECT_EQ(t.endpoint.cameraChangedIds.count() + t.endpoint.environmentChangedIds.count(), 0u);
         EXPECT_EQ(t.pluginCount(), 1);
         EXPECT_TRUE(t.scene->getPlugin(10));
       }},
      {"an id replacement re-keys the node and the sets",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).created("RenderView", "v", 30).complete());
         Node* tracked = t.endpoint.getPluginNode(t.scene->getPlugin(30));
         // No cycle starts between the two buffers, so 30 is still in the new and camera sets and
         // both must carry 31 afterwards. A stale 30 would point to a plug-in that can no longer
         // be found.
         t.apply(ChangeBuffer(2).replaced(30, 31).complete());
         EXPECT_EQ(t.endpoint.findNode(31), tracked);
         EXPECT_TRUE(t.endpoint.cameraChangedIds.contains(31));
         EXPECT_FALSE(t.endpoint.cameraChangedIds.contains(30));
         EXPECT_TRUE(t.endpoint.newIds.contains(31));
         EXPECT_EQ(t.scene->getPlugin(31), t.named("v"));
       }},
      {"an unknown class value fails the creation",
       [](LiveLinkEndpoint& t) {
         t.apply(ChangeBuffer(1).record(2, 40, ChangeBuffer::text("x"), 12345).complete());
         EXPECT_EQ(t.pluginCount(), 0);
         // The id is recorded although no plug-in was made, so whoever walks newIds must expect
         // ids that the scene does not know.
         EXPECT_TRUE(t.endpoint.newIds.contains(40));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Activation gives each case an empty scene and empty sets. The cases reuse ids and count
    // plug-ins, so they depend on it.
    endpoint.setActive();
    c.run(*this);
  }
}

TEST_F(LiveLinkEndpoint, AppendedRoomFillsTheSceneAndTheCameraSet) {
  const std::string room = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
  ZUtils::ZorvScene direct(manager);
  // The same file is parsed directly as a reference; an empty result means no error.
  ASSERT_TRUE(direct.parse(room.c_str(), nullptr, 1, 0).isEmpty());
  // A multiset keeps duplicates, so two plug-ins of the same type and name must also arrive twice.
  std::multiset<std::string> expected;
  struct Names : EnumPluginCallback {
    std::multiset<std::string>* out;
    std::set<std::string> camera;
    int process(Plugin* p) override {
      ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
      out->insert(std::string(z->getTypeName()) + " " + (z->getName() ? z->getName() : ""));
      return 1;
    }
  } names;
  names.out = &expected;
  direct.enumPlugins(&names);
  direct.clear();
  // Guards against two empty scenes comparing equal.
  ASSERT_GT(expected.size(), 20u);

  // A value other than -1, so that the reset by the append is visible.
  endpoint.currentFramePlugin = 99;
  apply(ChangeBuffer(1).appended(room).complete());
  std::multiset<std::string> got;
  names.out = &got;
  scene->enumPlugins(&names);
  EXPECT_EQ(got, expected);
  EXPECT_STREQ(endpoint.appendFile.ptr(), room.c_str());
  EXPECT_EQ(endpoint.currentFramePlugin, -1);
  std::set<std::string> camera;
  for (const uint64_t id : endpoint.cameraChangedIds) camera.insert(scene->getPlugin(id)->getName());
  EXPECT_EQ(camera, (std::set<std::string>{"output", "view", "camera_physical"}));
  EXPECT_EQ(endpoint.environmentChangedIds.count(), 0u) << "the room has no environment plug-in";
}

// --- Tracking ---

TEST_F(LiveLinkEndpoint, ChangedGeometryMarksItsDirectUsersOnly) {
  apply(ChangeBuffer(1)
            .created("GeomStaticMesh", "g", 1)
            .created("Node", "n", 2)
            .created("Instancer", "i", 3)
            .complete());
  // The last argument is the geometry's acceleration structure id, which comes back as blasId in
  // the change list.
  Node* g = endpoint.registerPlugin(scene->getPlugin(1), ToviraZorvDistributedRenderer::kGeometryNode, 7);
  endpoint.setNodeObject(scene->getPlugin(2), 4, 8);
  Node* n = endpoint.findNode(2);
  Node* i = endpoint.registerPlugin(scene->getPlugin(3), ToviraZorvDistributedRenderer::kGroupNode, 5);
  // The first node is the user, the second what it uses: the node uses the geometry and the
  // instancer uses the node.
  endpoint.addDependency(n, g);
  endpoint.addDependency(i, n);
  endpoint.removeDeletedPluginNodes();

  apply(ChangeBuffer(2).changedInt(1, "osd_subdiv_level", 1).complete());
  SceneChangeLists lists;
  // Collecting passes the change on to direct users: geometry 1 pulls in node 2, but 2 does not
  // pull in 3. The node is then reported with the object 4 and instance 8 it was registered with.
  endpoint.collectChanges(lists);
  EXPECT_TRUE(endpoint.changedIds.contains(2));
  EXPECT_FALSE(endpoint.changedIds.contains(3)) << "a user's user stays";
  ASSERT_EQ(lists.updatedGeometries.count, 1);
  EXPECT_EQ(lists.updatedGeometries[0].blasId, 7);
  EXPECT_TRUE(lists.updatedGeometryIds.contains(7));
  ASSERT_EQ(lists.updatedNodes.count, 1);
  EXPECT_EQ(lists.updatedNodes[0].objectId, 4);
  EXPECT_EQ(lists.updatedNodes[0].instanceId, 8);
  EXPECT_EQ(lists.updatedGroups.count, 0);
}

TEST_F(LiveLinkEndpoint, DependenciesAreUniqueAndARemovedNodeLeavesNoEdge) {
  ChangeBuffer b(1);
  for (uint64_t id = 1; id <= 4; ++id) b.created("Node", ("n" + std::to_string(id)).c_str(), id);
  apply(b.complete());
  Node* nodes[5] = {};
  for (uint64_t id = 1; id <= 4; ++id) nodes[id] = endpoint.getPluginNode(scene->getPlugin(id));
  const int64_t edgesBefore = endpoint.edgeArena().liveCount();
  endpoint.addDependency(nodes[1], nodes[2]);
  endpoint.addDependency(nodes[1], nodes[2]);
  endpoint.addDependency(nodes[2], nodes[2]);
  // Of the three calls only the first counts: the second repeats it and the third links a node to
  // itself. One dependency takes two edges, one in the user's references and one in the used
  // node's referrers.
  EXPECT_EQ(endpoint.edgeArena().liveCount(), edgesBefore + 2);
  // With these, node 2 is used by 1, 3 and 4 and itself uses 4, so its removal has to unlink edges
  // from both of its lists, including a cycle.
  endpoint.addDependency(nodes[3], nodes[2]);
  endpoint.addDependency(nodes[2], nodes[4]);
  endpoint.addDependency(nodes[4], nodes[2]);
  endpoint.removePluginNode(nodes[2]);
  int edges = 0;
  endpoint.forEachNode([&](const Node* node) {
    for (const auto* list : {node->references, node->referrers})
      for (const auto* e = list; e; e = e->next) {
        ++edges;
        EXPECT_EQ(e->other->id == 2, false);
        // Each edge knows its counterpart in the other node's list, which is how removing a node
        // reaches the lists of its neighbours.
        EXPECT_EQ(e->twin->twin, e);
      }
  });
  EXPECT_EQ(edges, 0);
  EXPECT_EQ(endpoint.edgeArena().liveCount(), edgesBefore);
  EXPECT_EQ(endpoint.findNode(2), nullptr);
  // The pair may be made again once its edges are gone.
  endpoint.addDependency(nodes[1], nodes[3]);
  EXPECT_EQ(endpoint.edgeArena().liveCount(), edgesBefore + 2);
}

TEST_F(LiveLinkEndpoint, ObjectLookupAnswersOnlyDuringAJob) {
  apply(ChangeBuffer(1).created("Node", "n", 5).complete());
  endpoint.setNodeObject(scene->getPlugin(5), 12, -1);
  EXPECT_EQ(endpoint.findPluginByObjectIndex(12), scene->getPlugin(5));
  EXPECT_EQ(endpoint.findPluginByObjectIndex(13), nullptr);
  // The flag is set directly: setInactive would also clear the scene, and the mapping has to
  // survive for the checks that follow.
  endpoint.active = false;
  EXPECT_EQ(endpoint.findPluginByObjectIndex(12), nullptr);
  endpoint.active = true;
  // Giving a node another object moves its entry, so the old index 12 no longer leads to it.
  endpoint.setNodeObjectIndex(scene->getPlugin(5), 14);
  EXPECT_EQ(endpoint.findPluginByObjectIndex(12), nullptr);
  EXPECT_EQ(endpoint.findPluginByObjectIndex(14), scene->getPlugin(5));
}

TEST_F(LiveLinkEndpoint, ForgottenInstanceObjectsLeaveTheObjectMap) {
  ChangeBuffer made(1);
  for (uint64_t id = 1; id <= 4; ++id) made.created("Node", ("n" + std::to_string(id)).c_str(), id);
  apply(made.complete());
  // Objects 11 to 14 belong to plug-ins 1 to 4.
  for (uint64_t id = 1; id <= 4; ++id) endpoint.setNodeObject(scene->getPlugin(id), int32_t(10 + id), -1);
  using Entry = ToviraZorvDistributedRenderer::InstanceEntry;
  // Built from the tail, as each entry points to the next; walked from the head, the list reads
  // 13, 11, none, 40, 12. A negative second field marks an entry for an object, so 12, with 0
  // there, must stay mapped although it is in the list.
  Entry kept{int32_t(12), 0, nullptr};          // not an object entry
  Entry unknown{int32_t(40), -1, &kept};        // registered for nothing
  Entry none{-1, -1, &unknown};                 // no object
  Entry forgotten{int32_t(11), -1, &none};      // an object of the list
  Entry alsoForgotten{int32_t(13), -2, &forgotten};
  endpoint.findNode(1)->instances = &alsoForgotten;
  endpoint.forgetInstanceObjects(&alsoForgotten);
  const struct {
    uint32_t object;
    Plugin* plugin;
  } rows[] = {{11, nullptr}, {12, scene->getPlugin(2)}, {13, nullptr}, {14, scene->getPlugin(4)}};
  for (const auto& r : rows) EXPECT_EQ(endpoint.findPluginByObjectIndex(r.object), r.plugin) << r.object;
  // The list is also detached from its node, which would otherwise keep pointing at entries that
  // have been given up.
  EXPECT_EQ(endpoint.findNode(1)->instances, nullptr);
  // Four mappings less 11 and 13; the entries for 40 and for no object removed nothing.
  EXPECT_EQ(endpoint.objectNodes.count(), 2u);
}

TEST_F(LiveLinkEndpoint, NewAndUnregisteredNodesAreListedAsNew) {
  apply(ChangeBuffer(1).created("Node", "old", 1).complete());
  endpoint.removeDeletedPluginNodes();
  // Plug-in 1 is merely changed, but it was never registered with a kind, so there is nothing to
  // update and it has to be added like the fresh one.
  apply(ChangeBuffer(2).created("Node", "fresh", 2).changedInt(1, "visible", 0).complete());
  SceneChangeLists lists;
  endpoint.collectChanges(lists);
  std::set<Plugin*> added(lists.addedNodes.begin(), lists.addedNodes.end());
  EXPECT_EQ(added, (std::set<Plugin*>{scene->getPlugin(1), scene->getPlugin(2)}));
  // The set above hides duplicates; the count shows that neither plug-in is listed twice.
  EXPECT_EQ(lists.addedNodes.count, 2);
  EXPECT_EQ(lists.updatedNodes.count, 0);
}

TEST_F(LiveLinkEndpoint, DeletedNodesGoToTheListOfTheirKind) {
  struct Row {
    const char* type;
    int32_t kind;
  };
  const Row rows[] = {{"LightRectangle", 1}, {"Node", 2},        {"Instancer", 3}, {"MtlSingleBRDF", 4},
                      {"GeomStaticMesh", 5}, {"UVWGenChannel", 7}, {"TexBitmap", 8}};
  ChangeBuffer b(1);
  uint64_t id = 1;
  for (const Row& r : rows) b.created(r.type, r.type, id++);
  apply(b.complete());
  id = 1;
  for (const Row& r : rows) {
    // The first index is 40 plus the kind, so each list can be recognised by its number: 41 for
    // the light, 42 for the node, 45 for the geometry. Only lights and nodes get a second index,
    // 60.
    endpoint.registerPlugin(scene->getPlugin(id), r.kind, 40 + r.kind, r.kind == 1 || r.kind == 2 ? 60 : -1);
    ++id;
  }
  endpoint.removeDeletedPluginNodes();
  ChangeBuffer gone(2);
  for (id = 1; id <= 7; ++id) gone.deleted(id);
  apply(gone.complete());
  SceneChangeLists lists;
  endpoint.collectChanges(lists);
  ASSERT_EQ(lists.removedLights.count, 1);
  EXPECT_EQ(lists.removedLights[0].lightIndex, 41);
  EXPECT_EQ(lists.removedLights[0].secondIndex, 60);
  ASSERT_EQ(lists.removedNodes.count, 1);
  EXPECT_EQ(lists.removedNodes[0].objectId, 42);
  EXPECT_EQ(lists.removedNodes[0].instanceId, 60);
  EXPECT_EQ(lists.removedGroups.count, 1);
  EXPECT_EQ(lists.removedMaterials.count, 1);
  ASSERT_EQ(lists.removedGeometries.count, 1);
  EXPECT_EQ(lists.removedGeometries[0], 45);
  // The object mapping is already gone at this point, before the deleted nodes themselves are
  // removed.
  EXPECT_FALSE(endpoint.objectNodes.contains(42));
  // Kinds 7 and 8 go with their materials: no list of their own.
  EXPECT_EQ(lists.updatedTextures.count + lists.updatedTextureSources.count, 0);
  // The tracking nodes outlive the collection, which still reads their indices. Starting the next
  // cycle removes them along with their entries in the maps by kind.
  endpoint.removeDeletedPluginNodes();
  EXPECT_EQ(endpoint.nodeCount(), 0);
  EXPECT_FALSE(endpoint.geometryNodes.contains(45));
  EXPECT_FALSE(endpoint.textureNodes.contains(48));
  EXPECT_FALSE(endpoint.uvwGraphNodes.contains(47));
}

// --- Cycles ---

TEST_F(LiveLinkEndpoint, PendingChangesWaitForACompleteSceneOfANewJob) {
  apply(ChangeBuffer(3).created("Node", "n", 1));
  EXPECT_FALSE(endpoint.hasPendingChanges()) << "the scene is not complete";
  apply(ChangeBuffer(4).complete());
  EXPECT_TRUE(endpoint.hasPendingChanges());
  // Starting a cycle takes over what has arrived so far: the end index 4 is remembered, and
  // nothing is pending until more comes.
  endpoint.removeDeletedPluginNodes();
  EXPECT_FALSE(endpoint.hasPendingChanges());
  EXPECT_EQ(endpoint.cycleEndIndex, 4);

  // Two activations without a load between them: still one load to make.
  endpoint.setActive();
  endpoint.setActive();
  // A new job numbers its buffers from 1 again, below the remembered 4, and must still count as
  // pending.
  apply(ChangeBuffer(1).complete());
  EXPECT_TRUE(endpoint.hasPendingChanges());
  endpoint.setInactive();
  EXPECT_FALSE(endpoint.hasPendingChanges());
  EXPECT_EQ(pluginCount(), 0) << "a job's end clears the scene";
}

// --- Arenas ---

TEST_F(LiveLinkEndpoint, NodesComeInBlocksOfTenThousandThatClearingReturns) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  // Tracking needs little more than an id here, so these plug-ins have no description and no
  // scene. The vector owns them until the test ends.
  struct Bare : Plugin {
    PluginDesc* getPluginDesc() override { return nullptr; }
  };
  plugins.reserve(150000);
  const auto make = [&](uint64_t id) {
    auto p = std::make_unique<Bare>();
    p->pluginID = id;
    plugins.push_back(std::move(p));
    return plugins.back().get();
  };
  // The counter covers the whole process, so only the difference from this point is meaningful.
  const int64_t liveBefore = zorv::allocCounters().liveBlocks;
  // 100000 nodes at 10000 per block fill exactly ten blocks, each a single allocation.
  for (uint64_t id = 1; id <= 100000; ++id) endpoint.getPluginNode(make(id));
  EXPECT_EQ(endpoint.nodeArena().blockCount(), 10);
  EXPECT_EQ(zorv::allocCounters().liveBlocks - liveBefore, 10);
  // The odd ids, half of the nodes, scattered over all the blocks so that no block becomes empty.
  for (uint64_t id = 1; id <= 100000; id += 2) endpoint.deletedIds.insert(id);
  endpoint.removeDeletedPluginNodes();
  EXPECT_EQ(endpoint.nodeCount(), 50000);
  // The 50000 new nodes fit exactly into the freed places. Without reuse they would need five more
  // blocks.
  for (uint64_t id = 100001; id <= 150000; ++id) endpoint.getPluginNode(make(id));
  EXPECT_EQ(endpoint.nodeArena().blockCount(), 10);
  EXPECT_EQ(zorv::allocCounters().liveBlocks - liveBefore, 10);
  EXPECT_EQ(endpoint.nodeCount(), 100000);
  // Only clearing gives the blocks back; removing single nodes keeps their room for later ones.
  // Afterwards lookups must find nothing, as the nodes' memory is gone.
  endpoint.clearScene();
  EXPECT_EQ(endpoint.nodeArena().blockCount(), 0);
  EXPECT_EQ(zorv::allocCounters().liveBlocks - liveBefore, 0);
  EXPECT_EQ(endpoint.findNode(100001), nullptr);
}

}  // namespace
}  // namespace zvdx::testing
