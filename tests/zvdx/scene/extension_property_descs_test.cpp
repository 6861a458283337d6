// The property classes "Fur" and "MultiMatte": every description in creation
// order with its block offset, label, kind, default, slider range, limits
// and flags, and what the flags and hooks do to a live object.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cfloat>
#include <cstddef>
#include <string>
#include <vector>

#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

// Checks the "Fur" and "MultiMatte" classes twice: as tables of expected descriptions and as live
// objects. Each expected row is compared with the description at the same position in the manager
// that the whole test program shares, then the tests create objects in the fixture's scene and
// change their properties. Rows give positions relative to the block's first property, so the same
// numbers serve both the description's offset and the lookup of the live field. The remaining
// tests follow values through JSON, copying, resetting, change hooks and clamping.
constexpr float kMax = FLT_MAX;

// Empty range bounds: the row gives none.
struct Row {
  int64_t offset;  // from the block's "enabled" field
  const char* name;
  const char* label;
  // The default value also fixes the expected kind, as its variant type is compared with the
  // description's type.
  Variant value;
  // Only softMin decides whether the bounds are compared, so a row that gives it must give all
  // four.
  Variant softMin, softMax, min, max;
  uint32_t flags = 0;
};

// These shorthands fix the variant type: f(15) is a Float although the literal is an integer, and
// i(0) is an Int. The type matters because the table check compares it.
Variant f(float v) { return Variant(v); }
Variant i(int32_t v) { return Variant(v); }

class ExtensionClasses : public SceneTest {
 protected:
  // The manager goes onto the hub before the base SetUp runs, so whatever the base does with the
  // hub already finds these classes. It is a function-local static that registers its classes
  // once, so the tests of this program share one set of descriptions.
  void SetUp() override {
    hub.propertyDescriptions = &extensionDescriptions();
    SceneTest::SetUp();
  }
  // The casts are unchecked, so the caller must pair T with the matching type constant. A null
  // result stays null, which is why the tests assert on the pointer before they use it.
  template <class T>
  T* create(int type) {
    return static_cast<T*>(static_cast<MovableObject*>(scene->createExtensionObject(type, "object", {})));
  }
  void checkTable(const char* className, int64_t enabledOffset, const std::vector<Row>& rows) {
    const auto* descs =
        extensionDescriptions().classDescriptions(extensionDescriptions().getClass(className));
    ASSERT_NE(descs, nullptr);
    // An equal count is required before the loop, since the loop indexes the descriptions by row
    // number.
    ASSERT_EQ(descs->count, int32_t(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row& r = rows[k];
      const PropertyDesc& d = *(*descs)[int32_t(k)];
      SCOPED_TRACE(r.name);
      EXPECT_STREQ(d.name.ptr(), r.name) << "creation order, row " << k;
      // Both offsets count from the start of the properties struct, so their difference is the
      // distance from the enabled field that the row states.
      EXPECT_EQ(d.bindingOffset - enabledOffset, r.offset);
      EXPECT_STREQ(d.label.ptr(), r.label);
      EXPECT_EQ(d.type, r.value.type);
      EXPECT_TRUE(d.defaultValue == r.value);
      if (r.softMin.type != Variant::Empty) {
        EXPECT_TRUE(d.softMin == r.softMin && d.softMax == r.softMax) << "slider range";
        EXPECT_TRUE(d.min == r.min && d.max == r.max) << "limits";
      }
      EXPECT_EQ(d.flags, r.flags);
      // The step follows from the kind alone and is checked even for rows without a range, such as
      // the read-only statistics.
      if (d.type == Variant::Int) EXPECT_TRUE(d.step == i(1));
      if (d.type == Variant::Float) EXPECT_TRUE(d.step == f(0.1f));
    }
  }
};

TEST_F(ExtensionClasses, TheFurClassHoldsItsTwentySevenDescriptionsInOrder) {
  constexpr uint32_t kReadOnly = PropertyDesc::ReadOnly;
  // Rows stand in creation order, which is not memory order: curl_radius_var at 152 comes before
  // distribution at 96, and segmentLimit at 200 comes before generate_w_coord at 120.
  const std::vector<Row> rows = {
      {0, "enabled", "Enabled", Variant(true)},
      {8, "length_base", "Length", f(15), f(0), f(30), f(0), f(kMax)},
      {16, "thickness_base", "Thickness", f(0.2f), f(0), f(1), f(0), f(kMax)},
      {24, "gravity_base", "Gravity", f(-3), f(-10), f(10), f(-kMax), f(kMax)},
      {32, "bend", "Bend", f(1), f(0), f(1), f(0), f(kMax)},
      {40, "taper", "Taper", f(0), f(0), f(1), f(0), f(1)},
      {48, "scale", "Fur scale", f(1), f(0.001f), f(10), f(0.001f), f(kMax)},
      {56, "hair_knots", "Knots", i(8), i(2), i(32), i(2), i(128)},
      {64, "dir_var", "Direction var.", f(0.2f), f(0), f(2), f(0), f(kMax)},
      {72, "length_var", "Length var.", f(0.2f), f(0), f(1), f(0), f(1)},
      {80, "thickness_var", "Thickness var.", f(0.2f), f(0), f(1), f(0), f(1)},
      {88, "gravity_var", "Gravity var.", f(0.2f), f(0), f(1), f(0), f(1)},
      {152, "curl_radius_var", "Curl radius var.", f(0.2f), f(0), f(1), f(0), f(1)},
      {96, "distribution", "Distribution", i(1)},
      {104, "perFace", "Hairs per face", i(10), i(1), i(100), i(1), i(1000000)},
      {112, "perArea", "Hairs per unit area", f(20), f(0), f(2), f(0), f(1000000)},
      {200, "segmentLimit", "Segment limit (millions)", i(50), i(1), i(100), i(1), i(500)},
      {120, "generate_w_coord", "Generate W-coordinate", Variant(true)},
      {128, "curl_enabled", "Curl", Variant(false)},
      {136, "curl_radius", "Curl radius", f(0), f(0), f(1), f(0), f(kMax)},
      {144, "curl_angle", "Number of curls", f(0), f(0), f(10), f(0), f(kMax)},
      {160, "gravity_vector", "Gravity vector", Variant(ZUtils::Vector(0, 0, 1))},
      {168, "stat_gen_time_sec", "Time to generate", f(0), {}, {}, {}, {}, kReadOnly},
      {176, "stat_num_gen_strands", "Number of strands", i(0), {}, {}, {}, {}, kReadOnly},
      {184, "stat_num_gen_segments", "Number of segments", i(0), {}, {}, {}, {}, kReadOnly},
      {192, "stat_num_blases", "Number of BLASes", i(0), {}, {}, {}, {}, kReadOnly},
      {208, "debug_isolate_shard_idx", "Isolate shard idx", i(-1), i(-1), i(31), i(-1), i(31),
       PropertyDesc::NotSerialized | PropertyDesc::NoReset},
  };
  checkTable("Fur", int64_t(offsetof(ZorvFurProperties, enabled)), rows);

  auto* fur = create<ZorvFurEx>(kObjectFur);
  ASSERT_TRUE(fur && fur->block.distribution);
  const PropertyDesc& distribution = *fur->block.distribution->desc;
  ASSERT_EQ(distribution.enumItems.count, 2);
  EXPECT_EQ(distribution.enumItems[0].value, 0);
  EXPECT_STREQ(distribution.enumItems[0].jsonName.ptr(), "face");
  EXPECT_STREQ(distribution.enumItems[0].label.ptr(), "Per face");
  EXPECT_EQ(distribution.enumItems[1].value, 1);
  EXPECT_STREQ(distribution.enumItems[1].jsonName.ptr(), "area");
  EXPECT_STREQ(distribution.enumItems[1].label.ptr(), "Per area");
  EXPECT_STREQ(fur->block.stat_gen_time_sec->desc->unitSuffix.ptr(), "s");
  EXPECT_STREQ(
      fur->block.segmentLimit->desc->tooltip.ptr(),
      "A limit for the number of segments to generate for this fur object. The limit is evenly "
      "distributed between the source objects.\nFor example, with a limit of 50 million segments and 5 "
      "source objects, each source object will generate up to ~10 million segments.");
  // The default lies above the slider's end.
  EXPECT_GT(fur->block.perArea->value.floatValue(), fur->block.perArea->desc->softMax.floatValue());
  // Each block field is the property its name says.
  const auto* fields = reinterpret_cast<Property* const*>(&fur->block.enabled);
  // The block is read as an array of 8-byte property pointers that starts at enabled. Offset 152
  // is therefore index 19, which must be the very pointer that a search for curl_radius_var
  // returns.
  for (const Row& r : rows) EXPECT_EQ(fields[r.offset / 8], fur->properties.find(r.name)) << r.name;
}

TEST_F(ExtensionClasses, TheStatisticsAndTheShardSwitchStayOutOfFilesCopiesAndResets) {
  auto* fur = create<ZorvFurEx>(kObjectFur);
  auto* other = create<ZorvFurEx>(kObjectFur);
  ASSERT_TRUE(fur && other && fur->block.stat_num_blases);
  // The source gets a count other than the default 0, so the copy check below can tell a skipped
  // property from a copied one.
  fur->block.stat_num_blases->setValue(i(7));
  fur->block.debug_isolate_shard_idx->setValue(i(3));
  // Both this switch and length_base are marked modified by hand, with their other flags kept. Of
  // the two marked properties only length_base may then appear in the JSON.
  fur->block.debug_isolate_shard_idx->setFlags(fur->block.debug_isolate_shard_idx->flags |
                                               Property::Modified);
  fur->block.length_base->setValue(f(2));
  fur->block.length_base->setFlags(fur->block.length_base->flags | Property::Modified);

  rapidjson::Document json;
  json.SetObject();
  fur->properties.writeJSON(json, json.GetAllocator());
  EXPECT_TRUE(json.HasMember("length_base"));
  EXPECT_FALSE(json.HasMember("stat_num_blases"));
  EXPECT_FALSE(json.HasMember("debug_isolate_shard_idx"));

  // A stored value is not read back into the shard switch.
  json.AddMember("debug_isolate_shard_idx", 5, json.GetAllocator());
  other->properties.readJSON(json);
  EXPECT_EQ(other->block.debug_isolate_shard_idx->value.intValue(), -1);
  EXPECT_FALSE(other->block.debug_isolate_shard_idx->isModified());
  // The length arrives from the same document, which shows that the read took place and passed
  // over the switch alone.
  EXPECT_FLOAT_EQ(other->block.length_base->value.floatValue(), 2.0f);

  // A copy leaves the statistics as they are.
  other->properties.copyValuesFrom(fur->properties);
  EXPECT_EQ(other->block.stat_num_blases->value.intValue(), 0);

  fur->properties.resetToDefaults();
  // The switch keeps its 3 instead of returning to -1, while the length set to 2 goes back to its
  // default of 15.
  EXPECT_EQ(fur->block.debug_isolate_shard_idx->value.intValue(), 3);
  EXPECT_FLOAT_EQ(fur->block.length_base->value.floatValue(), 15.0f);
}

TEST_F(ExtensionClasses, FurHooksSwitchTheDependentProperties) {
  auto* fur = create<ZorvFurEx>(kObjectFur);
  ASSERT_TRUE(fur && fur->block.distribution);
  struct Case {
    const char* property;
    Variant value;
    std::vector<std::pair<const char*, bool>> enabled;
  };
  // The cases run in order on one object, so each starts from the state the last one left.
  // Distribution values 2 and -1 match no enum item and must disable both hair counts.
  const Case cases[] = {
      {"distribution", i(0), {{"perFace", true}, {"perArea", false}}},
      {"distribution", i(1), {{"perFace", false}, {"perArea", true}}},
      {"distribution", i(2), {{"perFace", false}, {"perArea", false}}},
      {"distribution", i(-1), {{"perFace", false}, {"perArea", false}}},
      {"curl_enabled",
       Variant(true),
       {{"curl_radius", true}, {"curl_angle", true}, {"curl_radius_var", true}}},
      {"curl_enabled",
       Variant(false),
       {{"curl_radius", false}, {"curl_angle", false}, {"curl_radius_var", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value.intValue()));
    // Setting the value is all the test does; the dependent properties must have switched by the
    // time the call returns.
    fur->properties.find(c.property)->setValue(c.value);
    for (const auto& [name, on] : c.enabled) EXPECT_EQ(fur->properties.find(name)->isEnabled(), on) << name;
  }
}

TEST_F(ExtensionClasses, TheMultiMatteClassHoldsItsFourteenDescriptionsInOrder) {
  const char* const tip =
      "Setting this ID to 0 disables the ID check and leaves only the include/exclude list check.";
  std::vector<Row> rows = {{0, "enabled", "Enabled", Variant(true)}};
  const char* const channels[] = {"red", "green", "blue", "alpha"};
  // The rows keep bare pointers into these strings, so the list must be complete before the first
  // pointer is taken and must outlive the rows. Growing it later could move the characters.
  std::vector<std::string> names;
  for (const char* ch : channels) {
    names.push_back(std::string(ch) + "_id");
    names.push_back("exclude_list_" + std::string(ch) + "_as_inclusive_set");
    names.push_back(std::string(ch) + "_with_children");
  }
  // Each channel owns three successive names. Blue is c = 2, so it takes names 6, 7 and 8 at
  // offsets 24, 64 and 96: the fields are grouped by purpose, while creation goes channel by
  // channel.
  for (int c = 0; c < 4; ++c) {
    rows.push_back({8 + 8 * c, names[size_t(3 * c)].c_str(), "ID", i(0), i(0), i(100), i(0), i(65535)});
    rows.push_back({48 + 8 * c, names[size_t(3 * c + 1)].c_str(), "Include mode", Variant(true)});
    rows.push_back({80 + 8 * c, names[size_t(3 * c + 2)].c_str(), "With children", Variant(false)});
  }
  // This property is created last, yet its field fills the gap at 40 between the four IDs and the
  // include modes.
  rows.push_back({40, "use_mtl_id", "Use material IDs", Variant(false)});
  checkTable("MultiMatte", int64_t(offsetof(MultiMatteProperties, enabled)), rows);

  auto* matte = create<MultiMatteEx>(kObjectMultiMatte);
  ASSERT_TRUE(matte && matte->block.red_id);
  for (int c = 0; c < 4; ++c)
    EXPECT_STREQ(matte->properties.find(names[size_t(3 * c)].c_str())->desc->tooltip.ptr(), tip);
  EXPECT_STREQ(matte->block.use_mtl_id->desc->tooltip.ptr(),
               "If checked, the Red/Green/Blue/Alpha IDs are material IDs instead of object IDs.");

  // The user interface clamps to the limits, not to the slider.
  matte->block.red_id->setValueFromDisplay(i(70000));
  // The slider ends at 100, but 70000 comes down only to the limit of 65535.
  EXPECT_EQ(matte->block.red_id->value.intValue(), 65535);
  matte->block.red_id->setValueFromDisplay(i(-4));
  EXPECT_EQ(matte->block.red_id->value.intValue(), 0);
}

}  // namespace
}  // namespace zvdx::testing
