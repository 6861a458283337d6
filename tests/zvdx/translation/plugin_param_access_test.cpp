// The typed readers over runtime plug-ins parsed from text with test types.
#include "zvdx/translation/plugin_param_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/error_text.h"
#include "support/zorv_text_scene.h"
#include "zvdx/translation/def_list_param_base.h"

namespace zvdx {
namespace {

using ZUtils::ZorvPlugin;

// Checks that the typed parameter readers return the right thing for a value set in the scene, a
// definition default and a missing parameter. The fixture turns a type table and a scene text into
// plug-ins; the tests then read them by parameter index or name and compare the results, often as
// text. Scalar cases share one table of lambdas, while list readers and direction comparison have
// their own tests. Set values differ from the defaults, so a result shows which source it came
// from.
const zorv::TypeRow kReaderRows[] = {
    {"ReadCase",
     {},
     {
         {"col", 5, "0.2 0.4 0.6"},
         {"col_nodef", 5, nullptr},
         {"tex", 11, "0.1 0.2 0.3 0.4"},
         {"ftex", 13, "0.75"},
         {"ftex_named", 13, "0.75"},
         {"floats3", 1, "9"},
         {"single", 1, "9"},
         {"dbl", 2, "2.5"},
         {"xf", 8, nullptr},
         {"mat", 7, "2 0 0 0 2 0 0 0 2"},
         {"int_as_color", 0, "7"},
         {"refs", 10, nullptr},
         {"strs", 9, ""},
     }},
    {"ColorOnlyTex", {zorv::kTextureInterfaceId}, {{"value", 1, "0"}}},
};

// Plug-in r overrides some defaults, while bare sets nothing, so its reads come from the
// definitions. The two texture references to c differ only in the named output, and the null
// inside refs is there to prove that a gap keeps its slot.
constexpr const char* kReaderScene = R"(
ColorOnlyTex "c" { value = float 1; }
ReadCase "r" {
  ftex = ref "c";
  ftex_named = ref "c":"out";
  floats3 = floats [1 2 3];
  single = float 4;
  dbl = doubles [6 7];
  refs = refs ["c" null "c"];
  strs = strings ["a" "b"];
}
ReadCase "bare" {}
)";

std::string pptText(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}
std::string pptText(const ZUtils::Color& c) {
  return "(" + pptText(c.r) + ", " + pptText(c.g) + ", " + pptText(c.b) + ")";
}
std::string pptText(const ZUtils::AColor& c) {
  return "(" + pptText(c.color.r) + ", " + pptText(c.color.g) + ", " + pptText(c.color.b) + ", " +
         pptText(c.alpha) + ")";
}
std::string pptText(const ZUtils::Vector& v) { return pptText(ZUtils::Color(v.x, v.y, v.z)); }
std::string pptText(const ZUtils::Transform& t) {
  return pptText(t.m[0]) + pptText(t.m[1]) + pptText(t.m[2]) + " + " + pptText(t.offset);
}
// A null pointer prints without quotes, so it cannot be confused with an empty string, which
// prints as two quote marks.
std::string pptText(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Members are initialised in declaration order: scene needs rows, and r and bare are looked up in
// scene. Moving either pointer above scene would call find on an object that is not built yet.
class PluginParamAccessTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running on a scene that failed to parse.
  void SetUp() override { ASSERT_FALSE(scene.error) << testsupport::message(scene.error); }
  // An unknown name gives -1, which the readers accept as a missing parameter.
  int index(const char* name) { return getParamIndex(r, name); }

  testsupport::RowsManager rows{kReaderRows};
  testsupport::TextScene scene{rows, kReaderScene};
  ZorvPlugin* r = scene.find("r");
  ZorvPlugin* bare = scene.find("bare");
};

TEST_F(PluginParamAccessTest, ReadersFallBackToTheDefinitionThenToAFixedValue) {
  ASSERT_TRUE(r && bare);
  // A quarter turn about Z plus an offset. Its matrix is not symmetric, so a transposed result
  // would not match the expected text.
  const ZUtils::Transform pre(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {1, 2, 3});
  struct Case {
    const char* what;
    std::function<std::string()> read;
    std::string expected;
  };
  // Elements count from zero: in floats3, [1 2 3], element 2 is 3, and element 3 is past the end
  // and gives the definition's 9. The double reader given element 1 of [6 7] still returns 6. A
  // type mismatch does not convert: the integer default 7 reads as black or 0. For ftex the
  // connected texture's value 1 is not used either; the float reader returns the default 0.75, and
  // the parameter counts as usable only with a named output or through the extra interface.
  const Case cases[] = {
      {"colour default as acolor", [&] { return pptText(getParamAColor(r, index("col"))); },
       "(0.2, 0.4, 0.6, 1)"},
      {"no colour default as acolor", [&] { return pptText(getParamAColor(r, index("col_nodef"))); },
       "(0, 0, 0, 1)"},
      {"unconnected texture as acolor", [&] { return pptText(getParamAColor(r, index("tex"))); },
       "(0.1, 0.2, 0.3, 0.4)"},
      {"unconnected texture as colour", [&] { return pptText(getParamColor(r, index("tex"))); },
       "(0.1, 0.2, 0.3)"},
      {"float texture on a colour-only texture", [&] { return pptText(getParamFloat(r, index("ftex"))); },
       "0.75"},
      {"float texture on a colour-only texture usable",
       [&] { return std::to_string(isParamValueUsable(r, index("ftex"), false, 0, 0)); }, "0"},
      {"float texture on a named output usable",
       [&] { return std::to_string(isParamValueUsable(r, index("ftex_named"), false, 0, 0)); }, "1"},
      {"colour-only texture through the extra interface",
       [&] { return std::to_string(isParamValueUsable(r, index("ftex"), true, EXT_TEXTURE, 0)); }, "1"},
      {"list element 2", [&] { return pptText(getParamFloat(r, index("floats3"), 2)); }, "3"},
      {"list element 3", [&] { return pptText(getParamFloat(r, index("floats3"), 3)); }, "9"},
      {"single value element 0", [&] { return pptText(getParamFloat(r, index("single"), 0)); }, "4"},
      {"double ignores the element", [&] { return std::to_string(getParamDouble(r, index("dbl"), 1)); },
       "6.000000"},
      {"int read as colour", [&] { return pptText(getParamColor(r, index("int_as_color"))); }, "(0, 0, 0)"},
      {"int read as float", [&] { return pptText(getParamFloat(r, index("int_as_color"))); }, "0"},
      {"matrix default as transform", [&] { return pptText(getParamTransform(bare, index("mat"))); },
       "(2, 0, 0)(0, 2, 0)(0, 0, 2) + (0, 0, 0)"},
      {"pre-transform over the identity fallback",
       [&] { return pptText(getParamTransform(r, index("xf"), &pre)); }, pptText(pre)},
      {"pre-transform of a missing parameter", [&] { return pptText(getParamTransform(r, -1, &pre)); },
       pptText(pre)},
      {"string of a missing parameter", [&] { return pptText(getParamString(r, index("nothing"))); }, "\"\""},
      {"string of a null plug-in", [&] { return pptText(getParamString(nullptr, 0)); }, "\"\""},
      {"bool of an unknown name", [&] { return std::to_string(getParamBoolByName(r, "nothing")); }, "0"},
      {"index of an unknown name", [&] { return std::to_string(getParamIndex(r, "nothing")); }, "-1"},
      {"index in a null plug-in", [&] { return std::to_string(getParamIndex(nullptr, "col")); }, "-1"},
      {"index out of range", [&] { return pptText(getParamAColor(r, 1000)); }, "(0, 0, 0, 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

TEST_F(PluginParamAccessTest, NullStringDefaultAndPluginWithoutTypeDescription) {
  auto type = std::make_shared<ZUtils::ZorvPluginTypeDesc>();
  type->typeName = "NullString";
  ZUtils::ZorvParameterListDesc::ParamDef def;
  def.name = "s";
  def.type = 9;
  // A default that exists but is null must come back as null. The empty string is the answer only
  // when there is no parameter to read.
  def.hasDefault = true;
  def.stringDefault = nullptr;
  type->params.addParamDef(def);
  ZorvPlugin withNull(nullptr, type);
  EXPECT_EQ(getParamString(&withNull, getParamIndex(&withNull, "s")), nullptr);

  // With no type description there are no definitions to search, so lookup gives -1 and even index
  // 0 reads as an empty string.
  ZorvPlugin untyped(nullptr, nullptr);
  EXPECT_EQ(getParamIndex(&untyped, "s"), -1);
  EXPECT_EQ(pptText(getParamString(&untyped, 0)), "\"\"");
}

TEST_F(PluginParamAccessTest, ListsKeepTheirElementPositions) {
  ZorvPlugin* c = scene.find("c");
  ZUtils::Table<ZorvPlugin*> plugins;
  plugins.append(nullptr);  // never cleared first
  getParamPluginList(plugins, r->getParameter("refs"));
  // The reader appends, so the null already in the table stays at 0 and the three references
  // follow as c, null, c at 1 to 3.
  ASSERT_EQ(plugins.count, 4);
  EXPECT_EQ(plugins[1], c);
  EXPECT_EQ(plugins[2], nullptr);
  EXPECT_EQ(plugins[3], c);

  // An element that is an object but no plug-in.
  ZUtils::DefPluginListParam list("refs");
  // An integer parameter stands in the list as an object that is not a plug-in. The reader must
  // store null for it rather than skip it, or later elements would shift down.
  ZUtils::DefIntParam notPlugin("x", 1);
  list.addPlugin(static_cast<Plugin*>(c), nullptr);
  list.addPlugin(static_cast<ZUtils::ZorvPluginParameter*>(&notPlugin), nullptr);
  // Resetting the count makes the next read start at slot 0 again, since the reader does not clear
  // the table.
  plugins.count = 0;
  getParamPluginList(plugins, &list);
  ASSERT_EQ(plugins.count, 2);
  EXPECT_EQ(plugins[0], c);
  EXPECT_EQ(plugins[1], nullptr);

  plugins.count = 0;
  // A parameter holding a single float is not a list, so nothing is appended.
  getParamPluginList(plugins, r->getParameter("single"));  // a single value
  EXPECT_EQ(plugins.count, 0);

  ZUtils::Table<ZUtils::CharString> strings;
  getParamStringList(strings, r->getParameter("strs"));
  ASSERT_EQ(strings.count, 2);
  EXPECT_STREQ(strings[1].ptr(), "b");

  // The output pointer must be written on both paths: first with the name from the reference, then
  // with null when nothing is connected, so that "out" from the first call does not survive the
  // second.
  const char* output = "stale";
  EXPECT_EQ(getParamPluginByName(r, "ftex_named", 0, &output), c);
  EXPECT_STREQ(output, "out");
  EXPECT_EQ(getParamPluginByName(bare, "ftex", 0, &output), nullptr);
  EXPECT_EQ(output, nullptr);
}

// Length is ignored but sign is not: (0, 0, 2) matches (0, 0, 1), while (0, 3, 0) and (0, -1, 0)
// differ. A zero vector has no direction to normalise to, so it matches another zero vector but
// not a unit one.
TEST(PluginParamAccess, IsSameDirectionNormalisesAllButDegenerateVectors) {
  struct Case {
    ZUtils::Vector a, b;
    bool same;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 1}, true},   {{0, 0, 0}, {0, 0, 1}, false}, {{0, 0, 0}, {0, 0, 0}, true},
      {{0, 3, 0}, {0, -1, 0}, false}, {{1, 1, 0}, {5, 5, 0}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSameDirection(c.a, c.b), c.same) << pptText(c.a) << " " << pptText(c.b);
}

}  // namespace
}  // namespace zvdx
