#include "utils/mesh/alembic_set_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/mesh/mesh_sets_data.h"

namespace {

using ZUtils::DefaultMeshSetsData;
using ZUtils::SetNameList;
using ZUtils::StringHashMap;

struct Visit {
  const char* name;
  int group;
  int value;
};

struct ListCase {
  const char* what;
  bool exact;
  std::vector<Visit> visits;    // in the order the maps are visited
  std::vector<std::string> at;  // the name at each list position, "" when empty
};

std::vector<std::string> listed(const SetNameList& list) {
  std::vector<std::string> out;
  for (const auto& entry : list.entries()) out.emplace_back(entry.name ? entry.name : "");
  return out;
}

TEST(AlembicSetNames, NamesTakeThePositionsOfTheirKindAndNumber) {
  const ListCase cases[] = {
      {"uv1, uv2, uv and a digit-less channel",
       false,
       {{"uv1", 0, 0}, {"uv2", 0, 1}, {"uv", 0, 2}, {"other", 1, 3}},
       {"uv", "uv1", "uv2", "other"}},
      // The digit-less name starts at its number 3, finds uv2 there and
      // goes after it; position 1 stays empty.
      {"the same with exact numbers",
       true,
       {{"uv1", 0, 0}, {"uv2", 0, 1}, {"uv", 0, 2}, {"other", 1, 3}},
       {"uv", "", "uv1", "uv2", "other"}},
      {"uv sets go before other UV-map names", false, {{"map1", 0, 0}, {"uv1", 0, 1}}, {"uv1", "map1"}},
      {"Max map channels go before uv sets",
       false,
       {{"uv1", 0, 0}, {"Max Map Channel1", 1, 1}, {"Max_Map_Channel1", 1, 2}},
       {"Max Map Channel1", "Max_Map_Channel1", "uv1"}},
      {"UV-map names go before map-channel names", false, {{"col1", 1, 0}, {"map1", 0, 1}}, {"map1", "col1"}},
      {"an earlier prefix goes first", false, {{"uvB1", 0, 0}, {"uvA1", 0, 1}}, {"uvA1", "uvB1"}},
      {"a shorter prefix goes first", false, {{"uvx1", 0, 0}, {"uv1", 0, 1}}, {"uv1", "uvx1"}},
      {"a lower number goes first",
       false,
       {{"uv3", 0, 0}, {"uv2", 0, 1}, {"uvB2", 0, 2}},
       {"", "uv2", "uv3", "uvB2"}},
      {"a carried name fills the first empty slot",
       true,
       {{"uv3", 0, 0}, {"uv1", 0, 1}, {"map1", 0, 2}},
       {"", "uv1", "map1", "uv3"}},
      {"set names keep their value and are not parsed", false, {{"set:grp12", 1, 2}}, {"", "", "set:grp12"}},
      // uv0 and uv1 both read as 0; of two different names with one number the
      // one carried along goes first.
      {"a name ending in 0 ties with one ending in 1", false, {{"uv0", 0, 5}, {"uv1", 0, 6}}, {"uv1", "uv0"}},
      {"velocity and empty names get no position",
       false,
       {{"velocity", 1, 4}, {"", 0, 0}, {nullptr, 1, 0}, {"uv1", 0, 0}},
       {"uv1"}},
      // Digits beyond any sane channel number append instead of growing the
      // list to billions of slots.
      {"a huge trailing number appends",
       false,
       {{"uv1", 0, 0}, {"uv99999999999", 0, 1}},
       {"uv1", "uv99999999999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetNameList list(c.exact, nullptr);
    StringHashMap<int32_t> maps[2];
    for (const auto& v : c.visits) {
      if (v.name && *v.name) maps[v.group][v.name] = v.value;
      list.add(v.name, v.group, v.value);
    }
    EXPECT_EQ(listed(list), c.at);
    list.assignPositions(maps[0], maps[1]);
    for (const auto& v : c.visits) {
      if (!v.name || !*v.name) continue;
      int expected = v.value;  // unlisted names keep their value
      for (size_t i = 0; i < c.at.size(); ++i)
        if (c.at[i] == v.name) expected = int(i);
      EXPECT_EQ(maps[v.group].find(v.name).value(), expected) << v.name;
    }
  }
}

TEST(AlembicSetNames, TheHostsSetsGiveTheirOwnPositions) {
  DefaultMeshSetsData host;
  host.setCount(0, 3);
  host.setName(0, 2, "mine");
  SetNameList list(false, &host);
  list.add("uv1", 0, 0);
  list.add("mine", 0, 1);  // the host's position 2, not parsed
  list.add("uv2", 0, 2);
  EXPECT_EQ(listed(list), (std::vector<std::string>{"uv1", "uv2", "mine"}));
  EXPECT_EQ(list.entries()[2].kind, 0);

  // A name the host lacks is numbered by its own digits.
  SetNameList other(false, &host);
  other.add("uv3", 0, 0);
  EXPECT_EQ(listed(other), (std::vector<std::string>{"", "", "uv3"}));
}

TEST(AlembicSetNames, BothMapsAreRewrittenWhateverTheirSlotOrder) {
  StringHashMap<int32_t> uvMap, channelMap;
  uvMap["uv2"] = 9;
  uvMap["uv1"] = 8;
  uvMap["velocity"] = 7;
  channelMap["colorA"] = 2;
  channelMap["velocity"] = 3;
  ZUtils::numberSetNames(uvMap, channelMap, false, nullptr);
  EXPECT_EQ(uvMap.find("uv1").value(), 0);
  EXPECT_EQ(uvMap.find("uv2").value(), 1);
  EXPECT_EQ(uvMap.find("velocity").value(), 7);
  EXPECT_EQ(channelMap.find("colorA").value(), 2);
  EXPECT_EQ(channelMap.find("velocity").value(), 3);
  EXPECT_EQ(uvMap.count(), 3u);
  EXPECT_EQ(channelMap.count(), 2u);
}

}  // namespace
