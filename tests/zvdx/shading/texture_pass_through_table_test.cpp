/*
 * Checks two things about textures: which inputs a type passes through, and under which variant
 * keys plug-ins are counted. The first half looks types up by name after the table has been
 * initialised, then compares every grouped type with the group list and with the plug-in
 * catalogue. The second half parses scene text, fills a plug-in map from it and hands that map to
 * countPluginVariants, which adds to a hash map of counts. The result is copied into an ordered
 * map, so whole sets of keys can be compared, and a surplus key fails as surely as a lacking one.
 */
#include "zvdx/shading/texture_pass_through_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/error_text.h"
#include "support/texture_pass_through_groups.h"
#include "support/zorv_text_scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

// Comparing two char pointers with EXPECT_EQ would compare addresses. As strings they compare by
// content, and a null pointer still differs from an empty name.
std::string text(const char* s) { return s ? s : "(null)"; }

TEST(TexturePassThrough, RecordsByGroupAndEmptyForUnknownTypes) {
  initTexturePassThroughTable();
  initTexturePassThroughTable();  // a second call changes nothing
  struct Row {
    const char* type;
    const char* input;
    const char* input2;
    int listIndex;
    const char* fallback;
  };
  // A listIndex of 0 goes with an input that is a list, -1 with plain inputs. The order of two
  // inputs matters: TexXSIFlagstone has color2 before color1. TexBitmap, an unknown name and a
  // null name all give the same empty record.
  const Row rows[] = {
      {"TexOutput", "texmap", nullptr, -1, nullptr},
      {"TexColorCorrect", "in_color", nullptr, -1, nullptr},
      {"TexChecker", "white_color", "black_color", -1, nullptr},
      {"TexXSIFlagstone", "color2", "color1", -1, nullptr},
      {"TexLayered", "textures", nullptr, 0, nullptr},
      {"TexOstrelColor", "maps_list", nullptr, 0, "default_color"},
      {"TexBitmap", nullptr, nullptr, -1, nullptr},
      {"NoSuchTexture", nullptr, nullptr, -1, nullptr},
      {nullptr, nullptr, nullptr, -1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(text(r.type));
    const TexturePassThrough t = lookupTexturePassThrough(r.type);
    EXPECT_EQ(text(t.input), text(r.input));
    EXPECT_EQ(text(t.input2), text(r.input2));
    EXPECT_EQ(t.listIndex, r.listIndex);
    EXPECT_EQ(text(t.fallback), text(r.fallback));
  }
}

// Linear search by exact name. Null means the catalogue has no such type, so callers must check
// before using the row.
const zorv::TypeRow* catalogueRow(const std::string& name) {
  for (const zorv::TypeRow& row : zorv::catalogue::types())
    if (name == row.name) return &row;
  return nullptr;
}

bool definesParam(const zorv::TypeRow& row, const char* name) {
  for (const zorv::ParamRow& p : row.params)
    if (std::strcmp(p.name, name) == 0) return true;
  return false;
}

TEST(TexturePassThrough, HoldsEveryGroupedTypeEachACatalogueTypeWithItsInputs) {
  initTexturePassThroughTable();
  std::set<std::string> seen;
  for (const testsupport::PassThroughGroup& group : testsupport::kPassThroughGroups) {
    // A group keeps its type names in one string separated by white space, which the stream
    // extraction below splits.
    std::istringstream names(group.types);
    for (std::string name; names >> name;) {
      SCOPED_TRACE(name);
      // A set counts a name once even if two groups list it, so the total at the end is the number
      // of different types.
      seen.insert(name);
      const TexturePassThrough t = lookupTexturePassThrough(name.c_str());
      EXPECT_EQ(text(t.input), text(group.input));
      EXPECT_EQ(text(t.input2), text(group.input2));
      EXPECT_EQ(t.listIndex, group.listIndex);
      EXPECT_EQ(text(t.fallback), text(group.fallback));
      const zorv::TypeRow* row = catalogueRow(name);
      // ASSERT and not EXPECT, because the loop below dereferences the row.
      ASSERT_NE(row, nullptr) << "not a catalogue type";
      // The catalogue must define every input the table names; otherwise a lookup would point to a
      // parameter the plug-in type does not have. Unused inputs are null and are skipped.
      for (const char* input : {t.input, t.input2, t.fallback})
        if (input) EXPECT_TRUE(definesParam(*row, input)) << input;
    }
  }
  EXPECT_EQ(seen.size(), 253u);
}

// Plug-ins of catalogue types parsed from text, in a plug-in map.
class PluginVariantCount : public ::testing::Test {
 protected:
  // Parses the text, counts its plug-ins the given number of times into the same table and returns
  // the totals in key order. A parse error is reported but does not stop the count, so the
  // comparison in the test may fail as well.
  std::map<std::string, int> count(const char* text, int times = 1) {
    testsupport::TextScene scene(rows, text);
    EXPECT_FALSE(scene.error) << testsupport::message(scene.error);
    ZorvPluginMap map;
    map.fillFromPlugman(scene.local);
    ZUtils::StringHashMap<int> counts;
    for (int i = 0; i < times; ++i) countPluginVariants(map, counts);
    std::map<std::string, int> out;
    for (auto it = counts.begin(); it != counts.end(); ++it) out[it.key()] = it.value();
    return out;
  }

  testsupport::RowsManager rows{zorv::catalogue::types()};
};

// Each channel adds its type name, one key each for wrap, crop, mode and speed, one for the speed
// of its uvw transform, and one more if that transform is the identity. With two channels every
// group therefore sums to 2: fast and slow share it as 1 + 1, and the others agree on one key.
TEST_F(PluginVariantCount, SettingsAreLeftOutAndEachChannelAddsOneKeyPerGroup) {
  const char* scene = R"(
SettingsOutput "s1" {} SettingsOutput "s2" {} SettingsOutput "s3" {}
UVWGenChannel "plain" {}
UVWGenChannel "wrapped" { wrap_u = int 1; wrap_v = int 1; wrap_w = int 2; }
)";
  const std::map<std::string, int> once = {
      {"UVWGenChannel", 2},
      {"UVWGenChannel_wrap_different", 2},
      {"UVWGenChannel_crop_0", 2},
      {"UVWGenChannel_mode_1", 2},
      {"UVWGenChannel_fast", 1},
      {"UVWGenChannel_slow", 1},
      {"UVWGenChannel_fast_uvw_tm", 2},
      {"UVWGenChannel_uvw_tm_is_id", 2},
  };
  EXPECT_EQ(count(scene), once);
  // Counting the same map again adds to the earlier totals instead of replacing them, so every
  // number doubles.
  std::map<std::string, int> twice = once;
  for (auto& [key, n] : twice) n *= 2;
  EXPECT_EQ(count(scene, 2), twice);
}

TEST_F(PluginVariantCount, ChannelVariantsFollowTheirParameters) {
  struct Case {
    const char* params;
    std::set<std::string> keys;
  };
  // Equal wrap values give a numbered key, or unknown for 7; unequal ones give different. Setting
  // crop_w alone to 3 makes the crop differ from the other axes. A uvw transform that scales by 2
  // and 3 and shifts by 0.5 stays fast but is no longer the identity. It turns slow with a shift
  // of 1 along the third axis, or with a 0.5 in the third place of the first row. Reduced coverage
  // or a shifted tex_transform makes the channel itself slow.
  const Case cases[] = {
      {"",
       {"UVWGenChannel_wrap_different", "UVWGenChannel_crop_0", "UVWGenChannel_mode_1", "UVWGenChannel_fast",
        "UVWGenChannel_fast_uvw_tm", "UVWGenChannel_uvw_tm_is_id"}},
      {"wrap_u = int 2; wrap_v = int 2; wrap_w = int 2; crop_u = int 1; crop_v = int 1; crop_w = int 1; "
       "wrap_mode = int 0;",
       {"UVWGenChannel_wrap_2", "UVWGenChannel_crop_1", "UVWGenChannel_mode_0", "UVWGenChannel_slow",
        "UVWGenChannel_fast_uvw_tm", "UVWGenChannel_uvw_tm_is_id"}},
      {"wrap_u = int 7; wrap_v = int 7; wrap_w = int 7; crop_w = int 3; wrap_mode = int 5; "
       "uvw_transform = transform(2 0 0 0 3 0 0 0 1 ; 0.5 0.5 0);",
       {"UVWGenChannel_wrap_unknown", "UVWGenChannel_crop_different", "UVWGenChannel_mode_unknown",
        "UVWGenChannel_slow", "UVWGenChannel_fast_uvw_tm"}},
      {"coverage = vector (1 1 0.5); uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1);",
       {"UVWGenChannel_wrap_different", "UVWGenChannel_crop_0", "UVWGenChannel_mode_1", "UVWGenChannel_slow",
        "UVWGenChannel_slow_uvw_tm"}},
      {"tex_transform = transform(1 0 0 0 1 0 0 0 1 ; 0.25 0 0); uvw_transform = transform(1 0 0.5 0 1 0 0 0 "
       "1 ; 0 0 0);",
       {"UVWGenChannel_wrap_different", "UVWGenChannel_crop_0", "UVWGenChannel_mode_1", "UVWGenChannel_slow",
        "UVWGenChannel_slow_uvw_tm"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, int> counts =
        count(("UVWGenChannel \"u\" { " + std::string(c.params) + " }").c_str());
    std::set<std::string> keys;
    for (const auto& [key, n] : counts) {
      EXPECT_EQ(n, 1) << key;
      // The plain type name occurs in every case, so it is left out of the expected sets.
      if (key != "UVWGenChannel") keys.insert(key);
    }
    EXPECT_EQ(keys, c.keys) << c.params;
  }
}

TEST_F(PluginVariantCount, IdentityCasesOfObjectsOutputsAndCurves) {
  // Each variant departs from the identity in a few settings. For TexOutput, inverting is enough,
  // and so is an output_mult that differs in alpha alone. For the curve, 12 values describe two
  // points of six. The other curves repeat those values but add six more, turn the end tangents
  // off, or give types as a single number without the tangent setting.
  const std::map<std::string, int> counts = count(R"(
UVWGenObject "plain" {}
UVWGenObject "moved" { uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 1 0 0); }
TexOutput "same" {}
TexOutput "inverted" { invert = bool 1; }
TexOutput "dimmed" { output_mult = acolor (1 1 1 0.5); }
TexBezierCurve "identity" {
  points = floats [0 0 0.2 0.3 0.6 0.7 1 1 0.4 0.5 0.8 0.9];
  types = ints [0 0]; use_end_tangents = bool 1; out_of_range_type = int 0;
}
TexBezierCurve "eighteen" {
  points = floats [0 0 0.2 0.3 0.6 0.7 1 1 0.4 0.5 0.8 0.9 1 1 1 1 1 1];
  types = ints [0 0]; use_end_tangents = bool 1; out_of_range_type = int 0;
}
TexBezierCurve "no_tangents" {
  points = floats [0 0 0.2 0.3 0.6 0.7 1 1 0.4 0.5 0.8 0.9];
  types = ints [0 0]; use_end_tangents = bool 0;
}
TexBezierCurve "one_type" { points = floats [0 0 0.2 0.3 0.6 0.7 1 1 0.4 0.5 0.8 0.9]; types = int 0; }
)");
  EXPECT_EQ(counts.at("UVWGenObject"), 2);
  EXPECT_EQ(counts.at("UVWGenObject_uvw_tm_is_id"), 1);
  EXPECT_EQ(counts.at("TexOutput"), 3);
  EXPECT_EQ(counts.at("TexOutput_Identity"), 1);
  EXPECT_EQ(counts.at("TexBezierCurve"), 4);
  // One of four: the curve with 18 values is not an identity although its first 12 match.
  EXPECT_EQ(counts.at("TexBezierCurve_Identity"), 1);
}

}  // namespace
}  // namespace zvdx
