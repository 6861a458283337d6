// The .zvscene reader: faults stop the parse at their file and line,
// warnings skip what they name and the rest loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zorv/runtime/runtime_fixture.h"
#include "platform/zorv/runtime/zorv_shader_hooks.h"
#include "support/quiet_progress.h"
#include "utils/core/progress_callback.h"

namespace zorvtest {
namespace {

// One faulty input and the fault it must give. With no files at all, a path that does not exist is
// parsed instead.
struct BrokenCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> files;  // the first is parsed
  const char* faultFile;                                    // file name of the fault
  // Counts from 1; 0 stands for a fault of the file as a whole, as when it cannot be opened.
  int line;
  const char* message;  // a part of the message
};

std::string lines(int blank) { return std::string(size_t(blank), '\n'); }

std::string deepList(int depth) {
  std::string s = "EveryKind { mixed = ";
  for (int i = 0; i < depth; ++i) s += "list [";
  s += "int 1";
  for (int i = 0; i < depth; ++i) s += "]";
  return s + "; }\n";
}

// The table is built on the first call, so the suite below can ask for its size without depending
// on the order in which globals are set up.
const std::vector<BrokenCase>& brokenCases() {
  static const std::vector<BrokenCase> cases = {
      {"MissingClosingBracketOnLine7",
       {{"main.zvscene", "# a mesh\nMesh \"m\" {\n  vertices = vectors [\n    0 0 0\n    1 0 0\n    0 1 0\n"
                         "  faces = ints [0 1 2];\n}\n"}},
       "main.zvscene", 7, "expected a number"},
      {"UnterminatedString", {{"main.zvscene", "EveryKind {\n  s = string \"abc\n;\n}\n"}}, "main.zvscene", 2,
       "unterminated string"},
      {"MalformedNumber", {{"main.zvscene", "EveryKind {\n\n  f = float 1.2.3;\n}\n"}}, "main.zvscene", 3,
       "malformed number"},
      {"NumberOutOfRange", {{"main.zvscene", "EveryKind {\n  f = float 1e39;\n}\n"}}, "main.zvscene", 2,
       "out of range"},
      {"WrongKind", {{"main.zvscene", "EveryKind {\n  i = int 1;\n  f = string \"x\";\n}\n"}}, "main.zvscene", 3,
       "does not fit"},
      {"InexactIntegerForFloat", {{"main.zvscene", "EveryKind {\n  f = int 16777217;\n}\n"}}, "main.zvscene", 2,
       "does not fit"},
      {"DuplicateName",
       {{"main.zvscene", "Target \"a\" { }\ninclude \"b.zvscene\";\n"}, {"b.zvscene", "\n\nTarget \"a\" { }\n"}},
       "b.zvscene", 3, "already defined"},
      {"KeyTimesOutOfOrder",
       {{"main.zvscene", "EveryKind {\n  anim_s = anim [\n    1: string \"a\"\n    1: string \"b\"\n  ];\n}\n"}},
       "main.zvscene", 4, "increase strictly"},
      {"NonFiniteKeyTime", {{"main.zvscene", "EveryKind {\n  anim_s = anim [ inf: string \"a\" ];\n}\n"}},
       "main.zvscene", 2, "finite"},
      {"IncludeMissing", {{"main.zvscene", "Target {}\n\ninclude \"nothere.zvscene\";\n"}}, "main.zvscene", 3,
       "does not exist"},
      {"IncludeFolder", {{"main.zvscene", "include \"sub\";\n"}, {"sub/x.zvscene", ""}}, "main.zvscene", 1,
       "folder"},
      {"IncludeSelf", {{"main.zvscene", "Target {}\ninclude \"main.zvscene\";\n"}}, "main.zvscene", 2,
       "includes itself"},
      {"IncludeSelfIndirectly",
       {{"main.zvscene", "include \"b.zvscene\";\n"}, {"b.zvscene", "\ninclude \"main.zvscene\";\n"}},
       "b.zvscene", 2, "includes itself"},
      {"ListsNestPastTheLimit", {{"main.zvscene", deepList(65)}}, "main.zvscene", 1, "nest deeper"},
      {"MissingFile", {}, "absent.zvscene", 0, "cannot open"},
      {"ParameterTwice", {{"main.zvscene", "EveryKind {\n  i = int 1;\n  i = int 2;\n}\n"}}, "main.zvscene", 3,
       "set twice"},
      {"RawBytesNotUtf8", {{"main.zvscene", "EveryKind {\n  s = string \"\xFF\";\n}\n"}}, "main.zvscene", 2,
       "UTF-8"},
      {"AnimInsideAList", {{"main.zvscene", "EveryKind {\n  mixed = list [anim [0: int 1]];\n}\n"}},
       "main.zvscene", 2, "anim"},
      {"TruncatedBlock", {{"main.zvscene", "EveryKind {\n  i = int 1;\n"}}, "main.zvscene", 3, "'}'"},
  };
  return cases;
}

// The parameter is an index into brokenCases(), so its order and its size decide which tests
// exist.
class BrokenInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BrokenInput, FailsWithTheFaultsFileAndLine) {
  const BrokenCase& c = brokenCases()[GetParam()];
  const std::string folder = tempFolder("broken");
  for (const auto& [name, text] : c.files) {
    const std::string path = folder + "/" + name;
    // A name may hold a folder, as "sub/x.zvscene" does; writing that file is what makes "sub"
    // exist for the case that includes a folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeText(path, text);
  }
  // The first file is the one parsed, and the others are reached by its includes.
  const std::string main = folder + "/" + (c.files.empty() ? "absent.zvscene" : c.files[0].first);
  SceneOnManager s;
  const ErrorCode error = s.parse(main);
  EXPECT_FALSE(error.isEmpty()) << c.name;
  const ZorvSceneParser::Fault& fault = s.scene->getParser()->getLastError();
  // The whole path is compared, so a fault in an included file must name that file and not the one
  // that included it.
  EXPECT_EQ(fault.file, folder + "/" + c.faultFile) << c.name;
  EXPECT_EQ(fault.line, c.line) << c.name << ": " << fault.message;
  // Looks for a part of the message, which leaves its wording free to change around that part.
  EXPECT_NE(fault.message.find(c.message), std::string::npos) << c.name << ": " << fault.message;
  // Matters for DuplicateName, where the first "a" was read without fault before the second one
  // failed: it has to be taken back as well.
  EXPECT_EQ(s.scene->getPluginCount(), 0) << "a failed parse leaves no plug-in";
  // The manager must be empty too, not just the list the scene keeps.
  EXPECT_EQ(s.local->enumPlugins(nullptr), 0);
  std::filesystem::remove_all(folder);
}

// GoogleTest builds test names from what this lambda returns, so case names must be unique and
// hold letters and digits alone.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenInput, ::testing::Range<size_t>(0, brokenCases().size()),
                         [](const auto& info) { return std::string(brokenCases()[info.param].name); });

TEST(ZVSceneParse, UnknownTypeUnknownParameterAndDanglingReferenceOnlyWarn) {
  const std::string folder = tempFolder("warn");
  writeText(folder + "/main.zvscene",
            "Unknown \"u\" { x = int 1; }\n"          // line 1
            "Holder \"h\" {\n"                        // line 2
            "  nothing = float 1;\n"                  // line 3
            "  geometry = ref \"missing\";\n"         // line 4
            "  file = string \"scene.zvscene\";\n"   // line 5
            "}\n"
            "Target \"t\" { value = float 3; }\n");
  SceneOnManager s;
  ASSERT_TRUE(s.parse(folder + "/main.zvscene").isEmpty()) << s.scene->getParser()->getLastErrorMessage();
  const auto& w = s.scene->getParser()->getWarnings();
  // Three, not four: the "x" inside the unknown plug-in is skipped along with its block and gives
  // no warning of its own.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].line, 1);
  EXPECT_NE(w[0].message.find("unknown plug-in type Unknown"), std::string::npos);
  EXPECT_EQ(w[1].line, 3);
  EXPECT_NE(w[1].message.find("nothing"), std::string::npos);
  EXPECT_EQ(w[2].line, 4);
  EXPECT_NE(w[2].message.find("missing"), std::string::npos);
  for (const auto& x : w) EXPECT_EQ(x.file, folder + "/main.zvscene");
  // Holder and Target are there. The unknown type made no plug-in, and its block did not stop the
  // two that follow.
  ASSERT_EQ(s.scene->getPluginCount(), 2);
  ZorvPlugin* h = s.scene->findPlugin("h");
  ASSERT_NE(h, nullptr);
  // A dangling reference still sets its parameter, unlike an unknown name, so a reader has to test
  // the object as well as the parameter.
  ASSERT_NE(h->getParameter("geometry"), nullptr);
  EXPECT_EQ(h->getParameter("geometry")->getObject(0, 0, nullptr), nullptr) << "a dangling reference reads as null";
  // Stands on the line after the dangling reference, which shows that reading went on inside the
  // same block.
  EXPECT_STREQ(h->getParameter("file")->getString(0, 0), "scene.zvscene");
  EXPECT_EQ(s.scene->findPlugin("t")->getParameter("value")->getFloat(0, 0), 3.0f);
  std::filesystem::remove_all(folder);
}

TEST(ZVSceneParse, ReferencesReachForwardAndAcrossIncludes) {
  const std::string folder = tempFolder("refs");
  std::filesystem::create_directories(folder + "/sub");
  // "later" is named here before the include that defines it has been read, so a name can be
  // resolved only once more text is in.
  writeText(folder + "/main.zvscene", "Holder \"h\" { geometry = ref \"later\"; }\ninclude \"sub/b.zvscene\";\n");
  // "c.zvscene" exists only beside this file, so an include is looked up from the folder of the
  // file that holds it.
  writeText(folder + "/sub/b.zvscene", "include \"c.zvscene\";\nMesh \"later\" { faces = ints [0 1 2]; }\n");
  writeText(folder + "/sub/c.zvscene", "Holder \"back\" { geometry = ref \"h\"; }\n");
  SceneOnManager s;
  ASSERT_TRUE(s.parse(folder + "/main.zvscene").isEmpty()) << s.scene->getParser()->getLastErrorMessage();
  EXPECT_TRUE(s.scene->getParser()->getWarnings().empty());
  ZorvPlugin* h = s.scene->findPlugin("h");
  // getObject() gives a base pointer; fromObject() takes it back to the plug-in, so it can be
  // compared with what findPlugin() returns.
  EXPECT_EQ(ZorvPlugin::fromObject(h->getParameter("geometry")->getObject(0, 0, nullptr)),
            s.scene->findPlugin("later"));
  EXPECT_EQ(ZorvPlugin::fromObject(s.scene->findPlugin("back")->getParameter("geometry")->getObject(0, 0, nullptr)),
            h);
  // Plug-ins in file order, includes where they stand.
  const auto all = pluginsOf(*s.scene);
  // The second file includes the third before its own mesh, so "back" comes ahead of "later".
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0]->getName(), "h");
  EXPECT_STREQ(all[1]->getName(), "back");
  EXPECT_STREQ(all[2]->getName(), "later");
  std::filesystem::remove_all(folder);
}

TEST(ZVSceneParse, ValuesFitTheirTypeCodesWithExactConversionsOnly) {
  const std::string folder = tempFolder("fit");
  writeText(folder + "/main.zvscene",
            "EveryKind \"k\" {\n"
            "  f = int 16777216;\n"
            "  d = int -7;\n"
            "  ac = color (0.5 0.25 1);\n"
            "  floats = ints [1 2 3];\n"
            "  tex = color (1 0 0);\n"
            "  ftex = int 2;\n"
            "  texref = ref \"t\";\n"
            "  map_channels = string \"anything\";\n"
            "  mixed = list [float 1 int 2];\n"
            "}\n"
            "Target \"t\" { }\n");
  SceneOnManager s;
  ASSERT_TRUE(s.parse(folder + "/main.zvscene").isEmpty()) << s.scene->getParser()->getLastErrorMessage();
  ZorvPlugin* k = s.scene->findPlugin("k");
  // The slot decides the type reported: the file wrote an int, and the parameter answers 1 for
  // float.
  EXPECT_EQ(k->getParameter("f")->getType(0, 0), 1);
  // 16777216 is 2^24, which a float holds exactly. One more, 16777217, is refused among the broken
  // cases.
  EXPECT_EQ(k->getParameter("f")->getFloat(0, 0), 16777216.0f);
  EXPECT_EQ(k->getParameter("d")->getType(0, 0), 2);
  EXPECT_EQ(k->getParameter("d")->getDouble(0, 0), -7.0);
  AColor ac;
  k->getParameter("ac")->getAColor(ac, 0, 0);
  // A colour written with three numbers gets an alpha of 1 in a slot that holds four.
  EXPECT_EQ(ac, AColor(0.5f, 0.25f, 1.0f, 1.0f));
  PtrArray<float> floats;
  k->getParameter("floats")->getFloatList(floats, 0);
  // Whole numbers are accepted for a float list when each converts exactly, and they are then read
  // as floats.
  ASSERT_EQ(floats.count(), 3);
  EXPECT_EQ(floats[2], 3.0f);
  EXPECT_EQ(k->getParameter("mixed")->getType(0, 0), 1) << "an untyped slot keeps each element's kind";
  // The second element was written as an int and stays code 0, beside the float with code 1.
  EXPECT_EQ(k->getParameter("mixed")->getType(1, 0), 0);
  // A constant in a texture slot reads as a constant texture: getObject
  // answers the parameter itself, which answers the texture interfaces.
  ZorvPluginParameter* tex = k->getParameter("tex");
  PluginBase* object = tex->getObject(0, 0, nullptr);
  EXPECT_EQ(object, static_cast<PluginBase*>(tex));
  auto* texture = static_cast<TextureInterface*>(object->newInterface(EXT_TEXTURE));
  ASSERT_NE(texture, nullptr);
  AColor value;
  texture->eval(value);
  // The colour (1 0 0) comes back with alpha 1, by the same rule as for "ac" above.
  EXPECT_EQ(value, AColor(1, 0, 0, 1));
  // A return of 1 says that the value is the same everywhere, so a caller may use it without
  // evaluating the texture.
  EXPECT_EQ(texture->getConstant(value), 1);
  auto* ftex = static_cast<TextureFloatInterface*>(k->getParameter("ftex")->getObject(0, 0, nullptr)->newInterface(
      EXT_TEXTURE_FLOAT));
  ASSERT_NE(ftex, nullptr);
  // Written as the integer 2 and read through the float texture interface as 2.0.
  EXPECT_EQ(ftex->eval(), 2.0f);
  // A reference in a texture slot is the plug-in.
  EXPECT_EQ(ZorvPlugin::fromObject(k->getParameter("texref")->getObject(0, 0, nullptr)), s.scene->findPlugin("t"));
  // A plain slot with a constant has no object.
  EXPECT_EQ(k->getParameter("f")->getObject(0, 0, nullptr), nullptr);
  std::filesystem::remove_all(folder);
}

TEST(ZVSceneParse, AnimatedValuesInterpolateHoldAndClamp) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  ZorvPlugin* all = s.scene->findPlugin("all");
  ZorvPluginParameter* t = all->getParameter("anim_t");
  TransformD x;
  t->getTransform(x, 0, 0.5);  // halfway between keys 0 and 1
  EXPECT_EQ(x.m.c[0].x, 1.5f);
  // Key 0 has the offset 0 and key 1 has 10, so halfway gives 5. Matrix and offset are blended in
  // the same read.
  EXPECT_EQ(x.offset[0], 5.0);
  t->getTransform(x, 0, 1.0);  // exactly key 1
  EXPECT_EQ(x.m.c[1].y, 2.0f);
  EXPECT_EQ(x.offset[0], 10.0);
  t->getTransform(x, 0, -3.0);  // before the keys: the first
  // Times outside the keys are held at the nearest one and not extrapolated: going on along the
  // first stretch, -3 would give -30.
  EXPECT_EQ(x.offset[0], 0.0);
  t->getTransform(x, 0, 99.0);  // after: the last
  EXPECT_EQ(x.offset[2], -10.0);
  auto* cache = static_cast<ZorvValueCacheInterface*>(t->newInterface(ZORV_VALUE_CACHE_INTERFACE_ID));
  ASSERT_NE(cache, nullptr);
  // Chosen between two keys, because that is when a blended value is made and cached. The cache
  // must then report this very time.
  t->getTransform(x, 0, 1.75);
  double cached = 0;
  EXPECT_TRUE(cache->getCachedTime(cached));
  EXPECT_EQ(cached, 1.75);
  // Bit 0 of the flags tells whether a value is held. It is tested alone, so other bits may be set
  // or not.
  EXPECT_EQ(cache->getCacheFlags() & 1u, 1u);
  cache->clearCache();
  EXPECT_EQ(cache->getCacheFlags() & 1u, 0u);
  // With nothing cached the call returns false, so the time it was handed must not be relied on.
  EXPECT_FALSE(cache->getCachedTime(cached));
  ZorvPluginParameter* str = all->getParameter("anim_s");
  // Text cannot be blended, so at 5.0 the value is still that of the earlier key, and "b.png"
  // starts at 10.0 itself.
  EXPECT_STREQ(str->getString(0, 5.0), "a.png") << "strings hold the earlier key";
  EXPECT_STREQ(str->getString(0, 10.0), "b.png");
  // The settable interface's string setter replaces the key at that time.
  auto* set = static_cast<ZorvSettableParamInterface*>(str->newInterface(ZORV_SETTABLE_PARAM_INTERFACE_ID));
  ASSERT_NE(set, nullptr);
  set->setString("c.png", 0, 10.0);
  EXPECT_STREQ(str->getString(0, 10.0), "c.png");
  // The key at 0.0 keeps its text, so the setter touched one key and left the rest.
  EXPECT_STREQ(str->getString(0, 0.0), "a.png");
  ZorvPluginParameter* plain = all->getParameter("s");
  // This parameter has no keys, so the time of 3.0 plays no part: the new text is read back at
  // time 0.
  static_cast<ZorvSettableParamInterface*>(plain->newInterface(ZORV_SETTABLE_PARAM_INTERFACE_ID))
      ->setString("new", 0, 3.0);
  EXPECT_STREQ(plain->getString(0, 0), "new");
  // Setting a value with a time has not made the parameter animated: it still offers no key times.
  EXPECT_EQ(all->getParameter("s")->newInterface(ZORV_KEY_TIMES_INTERFACE_ID), nullptr);
}

TEST(ZVSceneParse, NestedListsAreEnteredByCursors) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  ZorvPluginParameter* mc = s.scene->findPlugin("all")->getParameter("map_channels");
  // getCount() takes a time, not an index, and counts the elements of the list the cursor stands
  // in.
  ASSERT_EQ(mc->getCount(0), 2);
  EXPECT_EQ(mc->getType(1, 0), 12);
  // Entering moves the cursor of the parameter, after which getCount(), getType() and the getters
  // speak of the inner list. Each entry that returns 1 needs its own leaveList(), or later reads
  // stay inside.
  ASSERT_EQ(mc->enterList(1, 0), 1);
  EXPECT_EQ(mc->getCount(0), 3);
  // Index 0 now means the first element of the entered channel; at the outer level it would be a
  // whole channel.
  EXPECT_EQ(mc->getInt(0, 0), 1);
  EXPECT_EQ(mc->getType(1, 0), 12);
  ASSERT_EQ(mc->enterList(1, 0), 1);
  PtrArray<Vector> uvs;
  // Reads the list the cursor stands in, two levels down, and so takes no index.
  mc->getVectorList(uvs, 0);
  ASSERT_EQ(uvs.count(), 1);
  EXPECT_EQ(uvs[0].x, 0.5f);
  mc->leaveList();
  mc->leaveList();
  // Two entries and two exits bring the outer count back from 3 to 2.
  EXPECT_EQ(mc->getCount(0), 2);
  // The comma expression leaves the list only if entering worked, so the cursor is back outside
  // either way.
  EXPECT_EQ(mc->enterList(0, 0) == 1 && (mc->leaveList(), true), true);
  // An index past the end gives 0 and enters nothing, so no leaveList() belongs to it.
  EXPECT_EQ(mc->enterList(5, 0), 0);
}

TEST(ZVSceneParse, ProgressCountsBytesOfTheFilesTakenSoFar) {
  struct Recorder : testsupport::QuietProgress {
    // Stores the total beside each step, as it is still growing during the parse and could not be
    // asked for afterwards.
    void setProgress(int done) override { steps.push_back({done, getTotal()}); }
    int getProgress() override { return steps.empty() ? 0 : steps.back().first; }
    std::vector<std::pair<int, int>> steps;
  } progress;
  const std::string folder = tempFolder("progress");
  // Has 49 bytes, and the file it includes has 32. The include stands in the middle, so the total
  // must grow from 49 to 81 while the first file is half read.
  const std::string a = "Target \"a\" {}\ninclude \"b.zvscene\";\nTarget \"c\" {}\n";
  const std::string b = "Target \"b\" { value = float 1; }\n";
  writeText(folder + "/a.zvscene", a);
  writeText(folder + "/b.zvscene", b);
  SceneOnManager s;
  // Calls the scene's own parse(), because the recorder has to be passed in.
  ASSERT_TRUE(s.scene->parse((folder + "/a.zvscene").c_str(), &progress, 1, 0).isEmpty());
  // Fatal, since front() and back() below need at least one step.
  ASSERT_FALSE(progress.steps.empty());
  EXPECT_EQ(progress.steps.back().first, int(a.size() + b.size()));
  EXPECT_EQ(progress.steps.back().second, int(a.size() + b.size()));
  EXPECT_EQ(progress.steps.front().second, int(a.size())) << "only the first file is taken at first";
  // The bytes done may never go back, even where an include raises the total or the reader returns
  // to the outer file.
  for (size_t i = 1; i < progress.steps.size(); ++i) EXPECT_GE(progress.steps[i].first, progress.steps[i - 1].first);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorvtest

namespace zorvtest {
namespace {

TEST(ZVSceneParse, AConstantPrintsItsShaderSourceOnlyForTheMaterialDescriptor) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  ZorvPluginParameter* ac = s.scene->findPlugin("all")->getParameter("ac");
  // A constant parameter answers this interface itself, with no texture plug-in behind it.
  auto* rt = static_cast<RTTexInterface*>(ac->newInterface(EXT_RTTEX));
  ASSERT_NE(rt, nullptr);
  ShaderSource source;
  OCLData data;
  // The kind of descriptor decides the answer: 1 means that source was written. A constant needs
  // neither of the first two arguments, which are null here.
  EXPECT_EQ(rt->getShaderSource(nullptr, nullptr, "MaterialDescriptor", &source, &data), 1);
  // Four numbers with six decimals each, alpha last, and a line break at the end.
  EXPECT_EQ(source.text, "color 0.100000 0.200000 0.300000 0.400000\n");
  EXPECT_EQ(rt->getShaderSource(nullptr, nullptr, "Other", &source, &data), 0);
  // A refusal must leave the caller's source as it was: neither cleared nor added to.
  EXPECT_EQ(source.text, "color 0.100000 0.200000 0.300000 0.400000\n");
}

}  // namespace
}  // namespace zorvtest
