/*
 * Checks grouping by type name and lookup by interface id on small hand-made plug-in types instead
 * of a parsed scene. A scene fixture registers the types with a default manager, layers a local
 * manager over it and creates instances there; the map is then filled from that local manager.
 * Results are compared as plug-in pointers, so both identity and order count. The second test
 * moves one map from one scene to another with a clear in between.
 */
#include "zvdx/translation/zorv_plugin_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/zorv_type_table.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/plugin_manager.h"

namespace {

// A plug-in type whose instances answer the plug-in interface and,
// optionally, one more id; a desc with a null name stands for a type without
// a type name, and `asPlugin` false for an object that is no plug-in.
class MapTestDesc : public PluginDesc {
 public:
  // An extra id of 0 means no second interface, since the instance only registers it when
  // non-zero.
  MapTestDesc(uint64_t id, const char* name, uint64_t extra = 0, bool asPlugin = true)
      : m_id(id), m_name(name), m_extra(extra), m_asPlugin(asPlugin) {}
  uint64_t getPluginID() override { return m_id; }
  Plugin* newPlugin(void*) override { return new Instance(this); }
  int deletePlugin(Plugin* plugin) override {
    delete plugin;
    return 1;
  }
  const char* getName() override { return m_name; }

 private:
  // Carries just an id and its owner, which is enough for a lookup by interface id; it has no
  // behaviour of its own.
  class Marker : public PluginInterface {
   public:
    Marker(PluginBase* owner, uint64_t id) : m_owner(owner), m_id(id) {}
    uint64_t getInterfaceID() const override { return m_id; }
    PluginBase* getOwner() override { return m_owner; }

   private:
    PluginBase* m_owner;
    uint64_t m_id;
  };

  class Instance : public Plugin {
   public:
    // Both markers are always built, but only those passed to addInterface can be found. They are
    // members of the instance, so the registered pointers stay valid as long as the instance does.
    explicit Instance(MapTestDesc* desc)
        : m_desc(desc), m_plugin(this, zorv::kPluginInterfaceId), m_extra(this, desc->m_extra) {
      if (desc->m_asPlugin) addInterface(&m_plugin, 0);
      if (desc->m_extra) addInterface(&m_extra, 0);
    }
    PluginDesc* getPluginDesc() override { return m_desc; }

   private:
    MapTestDesc* m_desc;
    Marker m_plugin;
    Marker m_extra;
  };

  uint64_t m_id;
  const char* m_name;
  uint64_t m_extra;
  bool m_asPlugin;
};

// Member order matters: destruction runs backwards, so the local manager goes before the parent it
// was built on, and both go before the descs they refer to.
struct MapTestScene {
  MapTestDesc node{0x501, "Node"};
  MapTestDesc light{0x502, "LightRectangle", zorv::kLightInterfaceId};
  MapTestDesc nameless{0x503, nullptr};
  MapTestDesc notPlugin{0x504, "NotAPlugin", 0, false};
  std::unique_ptr<PluginManager, void (*)(PluginManager*)> parent{
      reinterpret_cast<PluginManager*>(ZUtils::newDefaultPluginManager()), ZUtils::deletePluginManager};
  // Starts empty and is built in the constructor body, once the parent has its descs.
  std::unique_ptr<PluginManager, void (*)(PluginManager*)> manager{nullptr, ZUtils::deletePluginManager};

  MapTestScene() {
    for (MapTestDesc* d : {&node, &light, &nameless, &notPlugin}) parent->registerPluginDesc(d, nullptr);
    manager.reset(reinterpret_cast<PluginManager*>(ZUtils::newLocalPluginManager(parent.get())));
  }
  // Runs before any member is destroyed, so the descs are still there while their instances are
  // deleted.
  ~MapTestScene() { manager->deleteAllPlugins(); }
  Plugin* make(MapTestDesc& desc) { return manager->newPlugin(desc.getPluginID(), nullptr, 0); }
};

// Copies the table into a vector so that one comparison covers length, order and identity.
std::vector<Plugin*> mapTestList(const zvdx::ZorvPluginMap::PluginTable& t) { return {t.begin(), t.end()}; }

TEST(ZorvPluginMap, GroupsPluginsByTypeNameAndFindsThemByInterface) {
  MapTestScene scene;
  // Nodes and lights are created alternately, so the expected lists show that each group keeps
  // creation order.
  Plugin* n1 = scene.make(scene.node);
  Plugin* l1 = scene.make(scene.light);
  Plugin* n2 = scene.make(scene.node);
  scene.make(scene.nameless);
  scene.make(scene.notPlugin);
  Plugin* l2 = scene.make(scene.light);

  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(scene.manager.get());
  EXPECT_EQ(map.getPluginManager(), scene.manager.get());
  EXPECT_EQ(map.types().size(), 2u);  // neither the nameless type nor the non-plug-in

  zvdx::ZorvPluginMap::PluginTable table;
  map.getPluginsOfType(table, "Node");
  EXPECT_EQ(mapTestList(table), (std::vector<Plugin*>{n1, n2}));
  map.getPluginsOfType(table, "LightRectangle");
  EXPECT_EQ(mapTestList(table), (std::vector<Plugin*>{l1, l2}));

  // An absent name, and a null one, empty the table.
  for (const char* absent : {"GeomStaticMesh", "NotAPlugin", static_cast<const char*>(nullptr)}) {
    // Refills the table with the two nodes on each pass; otherwise it would already be empty and
    // the zero count would prove nothing.
    map.getPluginsOfType(table, "Node");
    map.getPluginsOfType(table, absent);
    EXPECT_EQ(table.count, 0) << (absent ? absent : "null");
  }

  // getInstances appends, in the manager's order.
  table.count = 0;
  // The null entry acts as a marker: it must still be first afterwards, followed by the two
  // lights.
  table.append(nullptr);
  map.getInstances(table, zorv::kLightInterfaceId);
  EXPECT_EQ(mapTestList(table), (std::vector<Plugin*>{nullptr, l1, l2}));
}

TEST(ZorvPluginMap, ClearForgetsTheManagerSoTheNextFillHoldsOnlyItsPlugins) {
  MapTestScene first;
  first.make(first.node);
  first.make(first.light);
  MapTestScene second;
  Plugin* only = second.make(second.node);

  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(first.manager.get());
  map.clear();
  EXPECT_EQ(map.getPluginManager(), nullptr);
  EXPECT_EQ(map.types().size(), 0u);
  zvdx::ZorvPluginMap::PluginTable table;
  map.getInstances(table, zorv::kPluginInterfaceId);  // no manager: nothing
  EXPECT_EQ(table.count, 0);

  map.fillFromPlugman(second.manager.get());
  map.getPluginsOfType(table, "Node");
  EXPECT_EQ(mapTestList(table), (std::vector<Plugin*>{only}));
  // Only the first scene had a light, so an empty result shows its group did not survive the
  // clear.
  map.getPluginsOfType(table, "LightRectangle");
  EXPECT_EQ(table.count, 0);
  // The preceding lookup left the table empty, so appending gives exactly the second scene's one
  // plug-in.
  map.getInstances(table, zorv::kPluginInterfaceId);
  EXPECT_EQ(mapTestList(table), (std::vector<Plugin*>{only}));
}

}  // namespace
