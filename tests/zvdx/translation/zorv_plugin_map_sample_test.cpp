// The plug-in map over the shipped sample room, parsed as the program
// parses it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/zorv_type_table.h"
#include "support/sample_room.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace {

// Collects names into a set, so checks using it ignore order and would not notice two plug-ins
// sharing a name.
std::set<std::string> sampleMapNames(const zvdx::ZorvPluginMap::PluginTable& t) {
  std::set<std::string> names;
  for (Plugin* p : t) names.insert(ZUtils::ZorvPlugin::fromObject(p)->getName());
  return names;
}

TEST(ZorvPluginMapSample, GroupsTheSampleRoomByTypeAndFindsItsTwoLights) {
  testsupport::CatalogueManager catalogue;
  ASSERT_TRUE(catalogue.loaded);
  testsupport::ParsedScene room(catalogue, testsupport::sampleRoomPath());
  ASSERT_TRUE(room.error.isEmpty());

  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(room.local);
  zvdx::ZorvPluginMap::PluginTable table;
  map.getPluginsOfType(table, "Node");
  EXPECT_EQ(sampleMapNames(table), (std::set<std::string>{"node_room", "node_floor_tiles", "node_crate_1",
                                                          "node_crate_2", "node_sphere"}));
  map.getPluginsOfType(table, "GeomStaticMesh");
  EXPECT_EQ(table.count, 4);
  map.getPluginsOfType(table, "RenderView");
  EXPECT_EQ(sampleMapNames(table), (std::set<std::string>{"view"}));
  // The table still holds the view here, so a count of 0 also shows that asking for an absent type
  // empties it.
  map.getPluginsOfType(table, "LightOmni");
  EXPECT_EQ(table.count, 0);

  int total = 0;
  // Adding up the per-type lists and matching the scene's own count catches a plug-in that was
  // left out or filed twice.
  for (auto it = map.types().begin(); it != map.types().end(); ++it) total += it.value()->count;
  EXPECT_EQ(total, room.scene->getPluginCount());

  table.count = 0;
  map.getInstances(table, zorv::kLightInterfaceId);
  EXPECT_EQ(sampleMapNames(table), (std::set<std::string>{"light_front", "light_back"}));
  // Without this reset the two lights would stay in front of the four materials and the count
  // would be 6.
  table.count = 0;
  map.getInstances(table, zorv::kMaterialInterfaceId);
  EXPECT_EQ(table.count, 4);

  // After clear a fill of another scene holds only that scene's plug-ins.
  map.clear();
  // Parses the same file again while the first scene is still alive, so names and counts match and
  // only object addresses tell the two apart.
  testsupport::ParsedScene other(catalogue, testsupport::sampleRoomPath());
  map.fillFromPlugman(other.local);
  map.getPluginsOfType(table, "Node");
  EXPECT_EQ(table.count, 5);
  EXPECT_EQ(map.getPluginManager(), other.local);
  int counted = 0;
  for (auto it = map.types().begin(); it != map.types().end(); ++it)
    for (Plugin* p : *it.value()) {
      // A plug-in left over from the first scene would fail here, because the second manager's
      // object under that id has another address.
      EXPECT_EQ(other.local->getPlugin(p->pluginID), p);
      ++counted;
    }
  EXPECT_EQ(counted, other.scene->getPluginCount());
}

}  // namespace
