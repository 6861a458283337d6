// Instancers the live link adds or changes: their copies and group object
// are made under a group of their own and go with it when the instancer is
// made again, so a changed instancer leaves no copies of its old state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/error_code.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_double.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// A scene file parsed over the type catalogue, its plug-ins by type.
class GroupsParsedScene {
 public:
  // Builds the chain in dependency order: file, plug-in manager with the catalogue's types, local
  // manager, parsed scene, then the map from type to plug-ins. A failed parse doesn't throw; it
  // leaves ok false for the test to assert.
  explicit GroupsParsedScene(const std::string& text) {
    // The process id keeps two checkouts running this test at once apart.
    path = (std::filesystem::temp_directory_path() /
            ("solvane-live-link-groups-" + std::to_string(getpid()) + ".zvscene"))
               .string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parse opens the file.
    std::ofstream(path, std::ios::binary) << text;
    manager = ZUtils::newDefaultPluginManager();
    for (const zorv::TypeRow& row : zorv::catalogue::types()) {
      // The manager is handed raw pointers, so descs keeps the descriptors alive. As a member it
      // is destroyed after the destructor's body, which deletes the managers.
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
    local = ZUtils::newLocalPluginManager(manager);
    parsed = new ZUtils::ZorvScene(local);
    ok = !parsed->parse(path.c_str(), nullptr, 1, 0);
    map.fillFromPlugman(local);
  }
  // Tears down in reverse order of creation, so nothing outlives the manager it was made from.
  ~GroupsParsedScene() {
    map.clear();
    delete parsed;
    ZUtils::deletePluginManager(local);
    ZUtils::deletePluginManager(manager);
    std::filesystem::remove(path);
  }
  // Returns null when the scene has no plug-in of the type, so callers assert on the result.
  Plugin* first(const char* type) {
    ZorvPluginMap::PluginTable plugins;
    map.getPluginsOfType(plugins, type);
    return plugins.count ? plugins[0] : nullptr;
  }

  std::string path;
  DefaultPluginManager* manager = nullptr;
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  LocalPluginManager* local = nullptr;
  ZUtils::ZorvScene* parsed = nullptr;
  ZorvPluginMap map;
  bool ok = false;
};

class SceneLiveLinkGroupsTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The raw pointer is taken before ownership moves to the live link; it stays valid as long as
    // the live link keeps this renderer.
    auto double_ = std::make_unique<QueuedDistributedRenderer>(*scene->liveLink);
    renderer = double_.get();
    scene->liveLink->distributedRenderer = std::move(double_);
  }
  int32_t apply() {
    bool camera = false;
    uint32_t frame = 0;
    return scene->applyLiveLinkChanges(frame, camera);
  }
  // Counts live objects only, so the record of a deleted copy doesn't hide a correct replacement.
  // The null check comes before the std::string is built, which needs a real pointer.
  int countNamed(const char* name) const {
    int n = 0;
    for (MovableUID id = 0; id < scene->objects.recordCount(); ++id)
      n += scene->objects.isLiveObject(id) && scene->objects.getName(id).ptr() &&
           std::string(scene->objects.getName(id).ptr()) == name;
    return n;
  }
  QueuedDistributedRenderer* renderer = nullptr;
};

// Only the instancer is sent, so its source node and mesh are reached through its references. The
// entries carry the numbers 1 and 2, yet their copies are named 0_0 and 1_0.
TEST_F(SceneLiveLinkGroupsTest, RemadeInstancerReplacesItsCopiesAndGroup) {
  GroupsParsedScene file(
      "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
      "Node \"src\" { geometry = ref \"quad\"; }\n"
      "Instancer \"inst\" { instances = list [double 0"
      " list [int 1 transform (1 0 0 0 1 0 0 0 1 ; 1 0 0) transform (0 0 0 0 0 0 0 0 0 ; 0 0 0) ref \"src\"]"
      " list [int 2 transform (1 0 0 0 1 0 0 0 1 ; 2 0 0) transform (0 0 0 0 0 0 0 0 0 ; 0 0 0) ref \"src\"]]; }\n");
  ASSERT_TRUE(file.ok);
  Plugin* instancer = file.first("Instancer");
  ASSERT_TRUE(instancer);
  // The host's scene is the parsed one; its instancer arrives as new.
  renderer->setScene(file.parsed);
  renderer->send(renderer->next()
                     .record(AC_NEW_PLUGIN, instancer->pluginID, {}, ZUtils::ZorvScene::classValueOf("Instancer"))
                     .complete());
  apply();
  ASSERT_EQ(countNamed("inst"), 1);
  EXPECT_EQ(countNamed("0_0"), 1);
  EXPECT_EQ(countNamed("1_0"), 1);
  // A missing tlas counts as zero instances, so the test fails on the number instead of crashing.
  const int instances = scene->tlas ? scene->tlas->instanceCount() : 0;
  EXPECT_EQ(instances, 2);
  // The table is keyed by group id, so finding the instancer's group means searching the values;
  // -1 means that none was recorded.
  int32_t groupId = -1;
  for (auto it = scene->groupPlugins.begin(); it != scene->groupPlugins.end(); ++it)
    if (it.value() == instancer) groupId = scene->groupPlugins.key(it.index());
  ASSERT_GE(groupId, 0);

  // Any leftover from the first build would show here: a name would count 2, or the tlas would
  // hold more than two instances.
  renderer->sendChange(instancer, "visible", 1);
  apply();
  EXPECT_EQ(countNamed("inst"), 1);
  EXPECT_EQ(countNamed("0_0"), 1);
  EXPECT_EQ(countNamed("1_0"), 1);
  EXPECT_EQ(scene->tlas->instanceCount(), 2);
  // The parsed scene is a local of this test and dies before the fixture is torn down, so the
  // renderer must not keep pointing at it.
  renderer->setScene(&scene->liveLink->scene.getZorvScene());  // the parsed scene goes first
}

}  // namespace
}  // namespace zvdx::testing
