// The table that ties the scatter plug-in's parameters to the scatter
// object's properties: its rows after the class "Scatter" is built, the
// vector rows, the three enumeration converters, and the cached indexes
// checked against the names they were found for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/scatter_plugin_param_table.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Looks a row up by its key path and answers a pointer into the shared table, or null when no row
// has that path. A row without a key path is passed over first, because building a std::string
// from a null pointer is undefined. The rows exist once the class is built, so the tests call
// extensionDescriptions() before they search.
const ScatterPluginParamRow* sptRow(const char* keyPath) {
  for (const ScatterPluginParamRow& r : scatterPluginParamTable())
    if (r.keyPath.ptr() && std::string(r.keyPath.ptr()) == keyPath) return &r;
  return nullptr;
}

TEST(ScatterPluginParamTable, HoldsEightySixRowsOnceTheClassIsBuiltAndABuildAgainAddsNone) {
  extensionDescriptions();
  EXPECT_EQ(scatterPluginParamTable().count, 86);
  // The table is shared by the managers, not owned by one. A second manager builds the class anew,
  // and a build that appended its rows again would raise the count above 86.
  PropertyDescriptionsManager another;
  Scene::createMorvaScatterPropertyDescs(another);
  EXPECT_EQ(scatterPluginParamTable().count, 86);
  // Every row names a property of the class and a parameter.
  PropertyDescriptionsManager& m = extensionDescriptions();
  for (const ScatterPluginParamRow& r : scatterPluginParamTable()) {
    EXPECT_TRUE(m.findPropertyDesc(m.getClass("Scatter"), r.keyPath.ptr())) << r.keyPath.ptr();
    EXPECT_TRUE(r.pluginParameter && *r.pluginParameter) << r.keyPath.ptr();
  }
}

TEST(ScatterPluginParamTable, AVectorGivesThreeComponentRowsWithoutConverter) {
  extensionDescriptions();
  // The position in this list is also the expected component: ".x" is 0, ".y" is 1, ".z" is 2.
  const char* const suffixes[] = {".x", ".y", ".z"};
  for (const char* vector :
       {"transforms.translation.from", "transforms.translation.to", "transforms.rotation.from",
        "transforms.rotation.to", "transforms.scale.from", "transforms.scale.to"})
    for (int c = 0; c < 3; ++c) {
      const std::string key = std::string(vector) + suffixes[c];
      const ScatterPluginParamRow* r = sptRow(key.c_str());
      ASSERT_TRUE(r) << key;
      EXPECT_EQ(r->component, c) << key;
      EXPECT_FALSE(r->converter) << key;
    }
  for (const char* key :
       {"transforms.rotation.from.x", "transforms.rotation.from.y", "transforms.rotation.from.z"})
    EXPECT_STREQ(sptRow(key)->pluginParameter, "transforms_rotation_from");
  // The three rows follow each other.
  const ScatterPluginParamTable& t = scatterPluginParamTable();
  // sptRow points into the table itself, so x[1] and x[2] are the rows stored right after this
  // one.
  const ScatterPluginParamRow* x = sptRow("transforms.rotation.from.x");
  ASSERT_TRUE(x);
  EXPECT_EQ(std::string(x[1].keyPath.ptr()), "transforms.rotation.from.y");
  EXPECT_EQ(std::string(x[2].keyPath.ptr()), "transforms.rotation.from.z");
  EXPECT_LT(x + 2, t.end());
}

TEST(ScatterPluginParamTable, ConvertersTranslateThePluginsEnumerations) {
  extensionDescriptions();
  struct Case {
    const char* key;
    const char* parameter;
    std::vector<std::pair<int, int>> values;  // plug-in value, property value
  };
  // Values outside a plug-in's enumeration have a fallback too, and it need not be the first
  // entry: scatter_type 5 and -1 give 66, as 1 does, while mode 2 gives 26 and pattern 3 gives 5,
  // as 0 does.
  const Case cases[] = {
      {"common.scatteringSelection", "scatter_type", {{0, 68}, {1, 66}, {2, 67}, {5, 66}, {-1, 66}}},
      {"surfaceScattering.mode", "surface_scatter_mode", {{0, 26}, {1, 27}, {2, 26}}},
      {"surfaceScattering.uvScattering.pattern", "surface_map_pattern", {{0, 5}, {1, 6}, {2, 7}, {3, 5}}},
  };
  for (const Case& c : cases) {
    const ScatterPluginParamRow* r = sptRow(c.key);
    ASSERT_TRUE(r && r->converter) << c.key;
    EXPECT_STREQ(r->pluginParameter, c.parameter);
    // A component of -1 marks a row that is not part of a vector.
    EXPECT_EQ(r->component, -1);
    for (const auto& [from, to] : c.values) EXPECT_EQ(r->converter(from), to) << c.key << " " << from;
  }
  // Counting over the whole table makes a fourth converter fail here until it gets a case above.
  int converted = 0;
  for (const ScatterPluginParamRow& r : scatterPluginParamTable()) converted += bool(r.converter);
  EXPECT_EQ(converted, 3);
  ASSERT_TRUE(sptRow("surfaceScattering.uvScattering.uvLock"));
  EXPECT_STREQ(sptRow("surfaceScattering.uvScattering.uvLock")->pluginParameter, "surface_map_lock_v");
}

TEST(ScatterPluginParamTable, CachedIndexesAreCheckedAgainstTheirNames) {
  extensionDescriptions();
  const ScatterPluginParamTable& t = scatterPluginParamTable();
  // scatterRowParameterIndex takes a row number, not a pointer, so the row is searched by
  // position.
  int32_t seedRow = -1;
  for (int32_t i = 0; i < t.count; ++i)
    if (std::string(t[i].keyPath.ptr()) == "common.seed") seedRow = i;
  ASSERT_GE(seedRow, 0);
  // Two descriptions in turn, and one that lacks the parameter.
  ZUtils::ZorvParameterListDesc first, second, without;
  for (const char* name : {"seed", "spline_spacing"}) first.addParamDef({name, 0});
  for (const char* name : {"other", "spline_spacing", "seed"}) second.addParamDef({name, 0});
  without.addParamDef({"other", 0});
  // The second round starts with an index left over from other descriptions. An index of 2 found
  // in the second one and used unchecked would lie past the two parameters of the first, where
  // "seed" is at 0.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(scatterRowParameterIndex(seedRow, &first), 0);
    EXPECT_EQ(scatterRowParameterIndex(seedRow, &second), 2);
    EXPECT_EQ(scatterRowParameterIndex(seedRow, &without), -1);
  }
  // A null description and a row number one past the last row both answer -1.
  EXPECT_EQ(scatterRowParameterIndex(seedRow, nullptr), -1);
  EXPECT_EQ(scatterRowParameterIndex(t.count, &first), -1);
}

}  // namespace
}  // namespace zvdx::testing
