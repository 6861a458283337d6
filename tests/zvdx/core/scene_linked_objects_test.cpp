// Objects linked to other objects after a load: fur over its source mesh
// (found or replaced), scatter targets by object id, multimattes with their
// group, list link and exclusions, and reuse of an object id's extension
// object on reload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// Loads small scenes in which one object refers to others and checks the links through the scene
// graph: each link is a connection into a named slot of the object's node, and the helpers list
// the ids connected there. Objects are found by name in the transform tree, and their extension
// object is taken from the same id. The shared text holds only a mesh, a hair geometry over it and
// a material, so objects come from the nodes and channels each test adds. Two tests also call the
// scene's own loading steps directly, without the whole load.
const char* const kLinkSources =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
    "GeomHair \"hair\" { mesh = ref \"quad\"; }\n"
    "MtlSingleBRDF \"mtl\" { }\n";

// The offset is passed as text, so it reaches the file digit for digit, which the exact comparison
// of transforms relies on.
std::string linkAt(const char* offset) { return "transform (1 0 0 0 1 0 0 0 1 ; " + std::string(offset) + ")"; }

class SceneLinkedObjectsTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-linked-objects-"; }

 public:
  // The defaults load everything; one test passes a smaller set of parts and another file name.
  void load(const std::string& text, int32_t parts = -1, const char* file = "links.zvscene") {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, write(file, std::string(kLinkSources) + text).c_str(), parts, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  // Returns the lowest live id with the name, so where several objects share a name allNamed() is
  // the one to use.
  MovableUID named(const char* name) const {
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getName(id).ptr() && std::string(objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  // Ids ascend, so the result can be compared directly with a list of connections made in the
  // order of creation.
  std::vector<MovableUID> allNamed(const char* name) const {
    std::vector<MovableUID> out;
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getName(id).ptr() && std::string(objects.getName(id).ptr()) == name)
        out.push_back(id);
    return out;
  }
  template <class T>
  T* extensionOf(MovableUID id, int32_t kind) const {
    // A negative id, a missing object and an object of another kind all give null, so a failed
    // named() can be passed straight in. The kind is tested before the cast because the cast
    // itself checks nothing.
    MovableObject* object = id >= 0 ? core->scene->objects.getMovableObject(id) : nullptr;
    return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
  }
  // The ids of the objects connected into a slot, in connection order.
  std::vector<int32_t> sourcesInto(GraphSlot slot) const {
    std::vector<int32_t> ids;
    Graph::ConnectionIterator walk(core->scene->graph, slot, 1);
    while (const Graph::Connection* c = walk.next()) ids.push_back(c->sourceId());
    return ids;
  }
  std::vector<int32_t> linked(MovableUID id, const char* slot) const {
    return sourcesInto({Graph::kObjectNode, id, slot});
  }
  int countLines(const std::string& text) const {
    int n = 0;
    // Logged lines end with their line break.
    for (const LogLine& l : log->lines) n += l.text == text + "\n";
    return n;
  }
  const BLASWrapper* blasOf(MovableUID id) const {
    // The BLAS record is an output of getInstance(); null comes back when the object has no
    // instance or the instance has no such record.
    TLASWrapper::BLASRecord* record = nullptr;
    const int32_t instance = core->scene->objects.getInstanceId(id);
    if (instance < 0 || !core->scene->tlas->getInstance(instance, &record) || !record) return nullptr;
    return record->blas;
  }
};

TEST_F(SceneLinkedObjectsTest, FurOverAHiddenSourceGetsAHiddenReplacement) {
  // "base" shows the right mesh at the right place but is hidden, so the fur must not take it as
  // its source.
  load("Node \"base\" { geometry = ref \"quad\"; visible = bool 0; }\n"
       "Node \"fur\" { geometry = ref \"hair\"; }\n");
  const MovableUID fur = named("fur");
  ZorvFurEx* object = extensionOf<ZorvFurEx>(fur, kObjectFur);
  ASSERT_TRUE(object);
  const MovableUID replacement = named("fur - source mesh");
  ASSERT_GE(replacement, 0);
  EXPECT_EQ(scene().objects.getParent(replacement), fur);
  const int32_t instance = scene().objects.getInstanceId(replacement);
  ASSERT_GE(instance, 0);
  // The low seven bits are the ones a hidden object loses; the replacement has none of them, so it
  // serves the fur without showing up itself.
  EXPECT_EQ(scene().tlas->getInstance(instance)->visibilityMask & 127u, 0u);
  EXPECT_EQ(linked(fur, "src_objs"), std::vector<int32_t>{replacement});
  EXPECT_EQ(countLines("Cannot find source mesh instance for fur object 'fur' ! Creating a replacement instance called "
                       "'fur - source mesh' !"),
            1);
}

TEST_F(SceneLinkedObjectsTest, FurFindsTheSourceInstanceOnlyAtItsExactTransform) {
  // Only furOff differs, by 0.0001 in z, and that is enough to miss "base". furA and furB match it
  // exactly and share it.
  load("Node \"base\" { geometry = ref \"quad\"; transform = " + linkAt("1 2 3") + "; }\n"
       "Node \"furA\" { geometry = ref \"hair\"; transform = " + linkAt("1 2 3") + "; }\n"
       "Node \"furB\" { geometry = ref \"hair\"; transform = " + linkAt("1 2 3") + "; }\n"
       "Node \"furOff\" { geometry = ref \"hair\"; transform = " + linkAt("1 2 3.0001") + "; }\n");
  const MovableUID base = named("base");
  ASSERT_GE(base, 0);
  EXPECT_EQ(linked(named("furA"), "src_objs"), std::vector<int32_t>{base});
  EXPECT_EQ(linked(named("furB"), "src_objs"), std::vector<int32_t>{base});
  const MovableUID off = named("furOff - source mesh");
  ASSERT_GE(off, 0);
  EXPECT_EQ(linked(named("furOff"), "src_objs"), std::vector<int32_t>{off});
  // Both structures are the one mesh's.
  EXPECT_EQ(blasOf(off), blasOf(base));
  EXPECT_EQ(named("furA - source mesh"), kInvalidMovableUID);
}

TEST_F(SceneLinkedObjectsTest, FurOverAFailedMeshCacheWarnsOnce) {
  // Both hairs hang on the same cache, whose file does not exist. The first count takes in
  // warnings for either hair, the second only the one that names h1, so together they show that h2
  // stays silent.
  load("GeomMeshFile \"cache\" { file = string \"missing.zvmesh\"; }\n"
       "GeomHair \"h1\" { mesh = ref \"cache\"; }\nGeomHair \"h2\" { mesh = ref \"cache\"; }\n"
       "Node \"f1\" { geometry = ref \"h1\"; }\nNode \"f2\" { geometry = ref \"h2\"; }\n");
  int warnings = 0;
  for (const LogLine& l : log->lines) warnings += l.text.rfind("ZorvFur '", 0) == 0;
  EXPECT_EQ(warnings, 1);
  int first = 0;
  for (const LogLine& l : log->lines)
    first += l.text.rfind("ZorvFur 'h1' is missing its base mesh or it cannot be loaded, skipping it! (", 0) == 0;
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(extensionOf<ZorvFurEx>(named("f1"), kObjectFur));
}

TEST_F(SceneLinkedObjectsTest, ScatterTargetsAndLookAtConnectByObjectIdOncePerObject) {
  // "src" is listed twice and "mtl" is no object. The GeomInstancer names no sources, so the
  // "models" slot has to stay empty.
  load("Node \"src\" { geometry = ref \"quad\"; }\n"
       "GeomScatter \"scatter\" { targets = refs [\"src\" \"mtl\" \"src\"]; look_at_target = ref \"src\"; }\n"
       "GeomInstancer \"gi\" { instances_generator = ref \"scatter\"; }\n"
       "Node \"scattered\" { geometry = ref \"gi\"; }\n");
  MorvaScatterEx* scatter = extensionOf<MorvaScatterEx>(named("scattered"), kObjectScatter);
  ASSERT_TRUE(scatter);
  const MovableUID src = named("src");
  // The material has no object, and the second "src" makes no second connection.
  EXPECT_EQ(linked(named("scattered"), "targets"), std::vector<int32_t>{src});
  EXPECT_EQ(linked(named("scattered"), "look_at"), std::vector<int32_t>{src});
  EXPECT_TRUE(linked(named("scattered"), "models").empty());
  EXPECT_EQ(countLines("Unable to find UID for plug-in instance 'mtl' !"), 1);
}

TEST_F(SceneLinkedObjectsTest, MultimattesHangUnderTheirGroupWithTheirExclusions) {
  // Both channels are called "Matte", so they can be told apart only by their original names, mm1
  // and mm2.
  load("Node \"a\" { geometry = ref \"quad\"; }\nNode \"b\" { geometry = ref \"quad\"; }\n"
       "Node \"c\" { geometry = ref \"quad\"; }\n"
       "RenderChannelMultiMatte \"mm1\" { name = string \"Matte\"; exclude_list_green = refs [\"a\" \"b\" \"c\"];"
       " exclude_list_red = refs [\"mtl\"]; }\n"
       "RenderChannelMultiMatte \"mm2\" { name = string \"Matte\"; }\n");
  const MovableUID group = named("Multi Mattes");
  ASSERT_GE(group, 0);
  EXPECT_EQ(scene().multiMattesNode, group);
  const std::vector<MovableUID> mattes = allNamed("Matte");
  ASSERT_EQ(mattes.size(), 2u);
  for (MovableUID m : mattes) {
    EXPECT_EQ(scene().objects.getParent(m), group);
    ASSERT_TRUE(extensionOf<MultiMatteEx>(m, kObjectMultiMatte));
  }
  // The list node holds the mattes in the order of their ids, which also means that mattes[0] is
  // mm1 in the checks below.
  EXPECT_EQ(sourcesInto({Graph::kMultiMatteListNode, 0}), mattes);
  EXPECT_EQ(linked(mattes[0], "greenExcl"), (std::vector<int32_t>{named("a"), named("b"), named("c")}));
  // The red list names only a material, which has no object to connect.
  EXPECT_TRUE(linked(mattes[0], "redExcl").empty());
  EXPECT_STREQ(scene().objects.getOriginalName(mattes[1]).ptr(), "mm2");
}

TEST_F(SceneLinkedObjectsTest, OnlyANewMainSceneMakesMultimattes) {
  // Even a scene without any multimatte gets the group, so finding none after the second load says
  // something about the parts and not about the content.
  load("");
  EXPECT_GE(named("Multi Mattes"), 0);
  scene().clear(0);
  // 2 | 4 | 8 leaves out the lowest bit that the default of -1 includes. The scene was cleared
  // just before, so a group found now could come only from this load.
  load("RenderChannelMultiMatte \"mm\" { name = string \"Matte\"; }\n", 2 | 4 | 8, "appended.zvscene");
  EXPECT_EQ(named("Multi Mattes"), kInvalidMovableUID);
  EXPECT_EQ(named("Matte"), kInvalidMovableUID);
}

TEST_F(SceneLinkedObjectsTest, DetachedModeMakesMultimattesWithoutParent) {
  ZUtils::ErrorCode error;
  // The file is only parsed here, not loaded, so that loadMultiMattes() can be run alone on the
  // plug-in map.
  ZUtils::ZorvScene* parsed = scene().parseDLLScene(
      write("mm.zvscene", "RenderChannelMultiMatte \"mm\" { name = string \"Matte\"; }\n").c_str(), error);
  ASSERT_FALSE(error);
  ZorvPluginMap map;
  map.fillFromPlugman(parsed->getPluginManager());
  // As a flat live-link scene loads: no tree, detached records.
  scene().objectTreeMode = false;
  scene().objects.clear();
  scene().objects.setDetachedMode(true);
  // Kept to show that no group is made in this mode: the member must hold the same value
  // afterwards.
  const MovableUID before = scene().multiMattesNode;
  // Hides the fixture's load() for the rest of the test.
  Scene::LoadTempData load;
  scene().loadMultiMattes(map, load);
  ASSERT_EQ(load.multimattes.size(), 1u);
  MultiMatteEx* matte = load.multimattes[0].first;
  ASSERT_TRUE(matte);
  EXPECT_EQ(scene().objects.getParent(matte->id), kInvalidMovableUID);
  EXPECT_EQ(scene().multiMattesNode, before);
  // The map was filled from the parsed scene's plug-ins, so it is emptied before they go. The mode
  // is set back as well, since the fixture still has to take down this scene.
  map.clear();
  scene().objectTreeMode = true;
  scene().objects.releaseMovableObjects(scene().animation);
  scene().objects.setDetachedMode(false);
  // The manager is fetched while the parsed scene can still be asked for it, and deleted after
  // that scene.
  PluginManager* manager = parsed->getPluginManager();
  delete parsed;
  ZUtils::deletePluginManager(manager);
}

TEST_F(SceneLinkedObjectsTest, ReloadReusesTheExtensionObjectWithoutItsLinks) {
  load("Node \"a\" { geometry = ref \"quad\"; }\n"
       "RenderChannelMultiMatte \"mm\" { name = string \"Matte\"; exclude_list_blue = refs [\"a\"]; }\n");
  const MovableUID id = named("Matte");
  MultiMatteEx* matte = extensionOf<MultiMatteEx>(id, kObjectMultiMatte);
  ASSERT_TRUE(matte);
  ASSERT_EQ(linked(id, "blueExcl").size(), 1u);
  // The same pointer comes back, but the connections into its slots and its entry in the
  // multimatte list are gone, so a reload can link it afresh without doubling anything.
  EXPECT_EQ(scene().getOrCreateMultiMatteObject(id), matte);
  EXPECT_TRUE(linked(id, "blueExcl").empty());
  EXPECT_TRUE(sourcesInto({Graph::kMultiMatteListNode, 0}).empty());
  // Another kind of object of the id is not taken over.
  EXPECT_EQ(scene().getOrCreateFurObject(id), nullptr);
  EXPECT_EQ(scene().getOrCreateScatterObject(kInvalidMovableUID), nullptr);
}

}  // namespace
}  // namespace zvdx::testing
