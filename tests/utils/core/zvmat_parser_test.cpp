/*
 * Runs material XML through parseXML into a DataContainer, from strings built in place or from
 * data files, and reads the result back through records, child iterators and value queries. The
 * helpers at the top do the parsing and turn stored values into vectors, so that a test can
 * compare whole results. Plug-ins and parameters draw their ids from one counter in order of
 * creation, and record 0 holds what belongs to the file itself; the expected ids rest on this.
 * Later tests fill the container directly, without XML, to pin down how values are stored,
 * replaced, refused and cleared.
 */
#include "utils/core/zvmat_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_file.h"
#include "test_data_dir.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_file_stream.h"

using namespace ZUtils::ZVMatParser;
using ZUtils::ErrorCode;

namespace {

// The container is not cleared here. A test that parses into the same one again must call clear()
// itself, or the new records are added to the old ones.
ErrorCode parseText(const std::string& text, DataContainer& c) {
  PBufStream stream;
  stream.setBuffer(const_cast<char*>(text.data()), int32_t(text.size()));
  int32_t raw = 0;
  return parseXML(&stream, &c, &raw);
}

// A file that cannot be opened returns the error of open before the parser runs, so a missing data
// file also makes the calling assertion fail.
ErrorCode parseFile(const char* name, DataContainer& c) {
  PFileStream file;
  const std::string path = std::string(SOLVANE_TEST_DATA_DIR) + "/zvmat/" + name;
  ErrorCode err = file.open(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, 0);
  if (err) return err;
  int32_t raw = 0;
  return parseXML(&file, &c, &raw);
}

// An ErrorCode converts to true when it holds an error; success gives an empty string. The
// characters are copied into the returned string before the temporary from toString() ends.
std::string str(const ErrorCode& e) { return e ? e.toString().ptr() : ""; }

// Null stands both for a missing record and for a key that is not set, so a null result alone does
// not show that the record exists.
const char* text(const DataContainer& c, uint32_t id, uint32_t key) {
  const DataContainer::Record* r = c.getRecord(id);
  return r ? r->get(key) : nullptr;
}

// Ids of the plug-ins' parameters as the child iterator gives them.
std::vector<uint32_t> children(const DataContainer& c, uint32_t plugin) {
  std::vector<uint32_t> ids;
  for (auto it = c.children(plugin); !it.ended(); it.next()) ids.push_back(it.id);
  return ids;
}

// A null table lets every plug-in through; otherwise the iterator gives just those whose ids are
// in the table.
std::vector<uint32_t> plugins(const DataContainer& c, const ZUtils::Table<uint32_t>* only = nullptr) {
  std::vector<uint32_t> ids;
  for (auto it = c.plugins(only); !it.ended(); it.next()) ids.push_back(it.id);
  return ids;
}

// 0 can mean "not found" because id 0 is the file's own record and not a parameter. Children come
// newest first, so of two parameters with the same name the later one is returned.
uint32_t paramNamed(const DataContainer& c, uint32_t plugin, const char* name) {
  for (uint32_t id : children(c, plugin))
    if (const char* n = text(c, id, KeyParamName); n && std::strcmp(n, name) == 0) return id;
  return 0;
}

// The numbers lie in one block of count times components floats: a single transform gives 1 * 12,
// a list of two 3-vectors 2 * 3. A missing value, another kind or absent data gives an empty
// vector, which then fails the size check in expectFloats.
std::vector<float> floats(const DataContainer& c, uint32_t param) {
  DataContainer::ValueInfo info;
  info.paramId = param;
  std::vector<float> v;
  if (!c.getValueInfo(info) || info.kind != ValueFloat || !info.data) return v;
  const size_t n = size_t(info.count) * componentCount(info.components);
  const float* f = static_cast<const float*>(info.data);
  v.assign(f, f + n);
  return v;
}

// The kind is checked with EXPECT because ASSERT returns without a value and so cannot be used in
// a function that returns one. A wrong kind is reported, but the element is still read as an
// integer.
std::vector<int32_t> ints(const DataContainer& c, uint32_t param) {
  std::vector<int32_t> v;
  for (auto it = c.values(param); !it.ended(); it.next()) {
    EXPECT_EQ(it.kind, uint32_t(ValueInt));
    v.push_back(*static_cast<const int32_t*>(it.element));
  }
  return v;
}

// The elements are taken as C strings without looking at their kind, so this may be called just
// for parameters that hold texts or references.
std::vector<std::string> texts(const DataContainer& c, uint32_t param) {
  std::vector<std::string> v;
  for (auto it = c.values(param); !it.ended(); it.next())
    v.emplace_back(static_cast<const char*>(it.element));
  return v;
}

// ASSERT leaves this helper and not the calling test. It has to come before the loop, which
// indexes both vectors with the size of the first.
void expectFloats(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-6f) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "number " << i;
}

// One version 0 plug-in with the given parameter elements, in the written form.
std::string v0Doc(const std::string& parameters) {
  // In an empty container this plug-in gets id 1 and its first readable parameter id 2; the tests
  // that use this document look for id 1.
  return "<zvmat>\n <Asset renderer=\"zorv\" url=\"/m\" type=\"\" layout=\"\">\n  <plugin>\n"
         "   <zorvplugin name=\"BRDFDiffuse\" type=\"\" version=\"15\">\n    <parameters>\n" +
         parameters + "\n    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n</zvmat>\n";
}

// The type and value are pasted in unescaped. That lets a test pass child elements as the value,
// but plain text containing markup characters would have to be escaped by the caller.
std::string v0Param(const char* type, const std::string& value, const char* extra = "") {
  return std::string("<parameter handler=\"default\" label=\"p\" name=\"p\" listType=\"none\" type=\"") +
         type + "\" " + extra + ">" + value + "</parameter>";
}

}  // namespace

TEST(ZVMatParser, WrittenVersion0FileReadsPluginsParametersAndValues) {
  DataContainer c;
  // The second parse runs only if the assertion fails, to get the error text; on success the
  // streamed part is not evaluated and the container is filled once.
  ASSERT_FALSE(parseFile("written_v0.zvmat", c)) << str(parseFile("written_v0.zvmat", c));
  EXPECT_STREQ(text(c, 0, KeyFormatVersion), "");
  EXPECT_STREQ(text(c, 0, KeyFormatName), "zvmat");
  EXPECT_STREQ(text(c, 0, KeyPreview), "red plastic & texture");

  std::vector<uint32_t> ids = plugins(c);
  std::sort(ids.begin(), ids.end());
  // The second plug-in has id 7 because the first one's parameters used up 2 to 6, including the
  // one that was dropped afterwards. The ids are sorted first so that the check does not depend on
  // the iterator's order.
  ASSERT_EQ(ids, (std::vector<uint32_t>{1, 7}));
  EXPECT_STREQ(text(c, 1, KeyPluginName), "/redPlastic");
  EXPECT_STREQ(text(c, 1, KeyPluginType), "BRDFDiffuse");
  EXPECT_STREQ(text(c, 1, KeyPluginCategory), "");
  // Versions are kept as a single character, so 15 reads back as "\x0F" and 0 looks like an empty
  // string.
  EXPECT_STREQ(text(c, 1, KeyPluginVersion), "\x0F");

  // Newest first: the reverse of the file; the unreadable bump_amount (id 6)
  // is gone.
  EXPECT_EQ(children(c, 1), (std::vector<uint32_t>{5, 4, 3, 2}));
  EXPECT_EQ(c.getRecord(6), nullptr);
  EXPECT_EQ(paramNamed(c, 1, "bump_amount"), 0u);

  EXPECT_STREQ(text(c, 2, KeyParamType), "acolor");
  EXPECT_EQ(c.getValueFlags(2), 0x121u);
  expectFloats(floats(c, 2), {0.8f, 0.1f, 0.05f, 1.0f});
  EXPECT_STREQ(text(c, 3, KeyParamType), "float");
  expectFloats(floats(c, 3), {0.25f});
  EXPECT_STREQ(text(c, 4, KeyParamType), "texture");
  EXPECT_EQ(texts(c, 4), (std::vector<std::string>{"/bitmapTex"}));
  EXPECT_STREQ(text(c, 5, KeyParamType), "bool");
  EXPECT_EQ(ints(c, 5), (std::vector<int32_t>{1}));
  EXPECT_EQ(text(c, 5, KeyIsUserData), nullptr);

  EXPECT_STREQ(text(c, 7, KeyPluginCategory), "texture");
  const uint32_t file = paramNamed(c, 7, "file");
  ASSERT_NE(file, 0u);
  EXPECT_STREQ(text(c, file, KeyIsFilePath), "\x01");
  EXPECT_EQ(texts(c, file), (std::vector<std::string>{"textures/red.png"}));

  // The component transform becomes the rotation (90 degrees about z) with
  // the scale 2 on x, and the offset.
  const uint32_t uvw = paramNamed(c, 7, "uvwgen");
  ASSERT_NE(uvw, 0u);
  EXPECT_STREQ(text(c, uvw, KeyParamType), "transform");
  EXPECT_EQ(c.getValueFlags(uvw), 0x181u);
  // The numbers run row by row, with the offset as the last three. Turning by 90 degrees gives the
  // first column 0, 1, 0; the x scale doubles it, which puts the 2 at the start of the second row.
  expectFloats(floats(c, uvw), {0, -1, 0, 2, 0, 0, 0, 0, 1, 0.5f, 0, -1});
}

TEST(ZVMatParser, Version0ValueFormsAndTypeWords) {
  // Far longer than the type words that are known. Two such words must be refused without harm,
  // and one behind "float" must leave the first word in force.
  const std::string longWord(300, 'q');
  // A row whose three vectors are all empty but whose type is set expects a parameter that exists
  // with an invalid value. The loop checks that case separately at its end.
  struct Case {
    const char* what;
    // For an animated value the first entry of the values list is taken: 0.75 out of 0.75 and 9.
    // With times but no values the parameter is dropped.
    std::string parameter;
    // The stored type can differ from the written one. A texture with colour children becomes
    // "acolor", componentTransform becomes "transform", and "acolor texture" holding a path
    // becomes "texture".
    const char* type;  // null: the parameter is not there
    // The flags combine number kind, component count and single or list. 0x109 and 0x209 are both
    // one-component floats and differ in single against list; 0x109 and 0x121 differ in the
    // component count.
    uint32_t flags;
    // Missing numbers are filled in: a color of 1, 2 becomes 1, 2, 0 and an acolor of three gets 1
    // as its fourth. Matrix rows are laid over the identity, so the rows 2 and 4, 5 give 2, 0, 0,
    // 4, 5, 0, 0, 0, 1.
    std::vector<float> numbers;
    std::vector<std::string> strings;
    std::vector<int32_t> integers;
  } cases[] = {
      {"float", v0Param("float", "<value>0.5</value>"), "float", 0x109, {0.5f}, {}, {}},
      {"float with junk", v0Param("float", "<value>0.5x</value>"), nullptr, 0, {}, {}, {}},
      {"float with blanks after", v0Param("double", "<value>2.5\t</value>"), "double", 0x109, {2.5f}, {}, {}},
      {"texture text", v0Param("texture", "<value>/Tex1</value>"), "texture", 0x10C, {}, {"/Tex1"}, {}},
      {"texture colour",
       v0Param("texture", "<value><r>0.1</r><g>0.2</g><b>0.3</b><a>0.4</a></value>"),
       "acolor",
       0x121,
       {0.1f, 0.2f, 0.3f, 0.4f},
       {},
       {}},
      {"texture empty", v0Param("texture", "<value></value>"), "texture", 0x10C, {}, {}, {}},
      {"color of two",
       v0Param("color", "<value><x>1</x><y>2</y></value>"),
       "color",
       0x111,
       {1, 2, 0},
       {},
       {}},
      {"acolor of three",
       v0Param("acolor", "<value><x>1</x><y>2</y><z>3</z></value>"),
       "acolor",
       0x121,
       {1, 2, 3, 1},
       {},
       {}},
      {"color without children", v0Param("color", "<value>1 2 3</value>"), nullptr, 0, {}, {}, {}},
      {"list of floats",
       "<parameter name=\"p\" type=\"list\" "
       "listType=\"float\"><value><list><entry>1</entry><entry>2.5</entry>"
       "<entry>-3</entry></list></value></parameter>",
       "float",
       0x209,
       {1, 2.5f, -3},
       {},
       {}},
      {"list with an empty entry",
       "<parameter name=\"p\" type=\"List\" listType=\"float\"><value><list><entry>1</entry><entry></entry>"
       "</list></value></parameter>",
       nullptr,
       0,
       {},
       {},
       {}},
      {"list not in a list element",
       "<parameter name=\"p\" type=\"list\" listType=\"float\"><value><items><entry>1</entry></items></value>"
       "</parameter>",
       nullptr,
       0,
       {},
       {},
       {}},
      {"componentTransform z rotation",
       v0Param("componentTransform", "<value><t><z_rotation>90</z_rotation></t></value>"),
       "transform",
       0x181,
       {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0},
       {},
       {}},
      {"componentTransform y mirror",
       v0Param("componentTransform", "<value><t><y_mirror>1</y_mirror></t></value>"),
       "transform",
       0x181,
       {1, 0, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0},
       {},
       {}},
      {"componentMatrix",
       v0Param("componentMatrix", "<value><t><x_scale>3</x_scale></t></value>"),
       "matrix",
       0x141,
       {3, 0, 0, 0, 1, 0, 0, 0, 1},
       {},
       {}},
      {"componentTransform with two children",
       v0Param("componentTransform", "<value><t/><u/></value>"),
       nullptr,
       0,
       {},
       {},
       {}},
      {"matrix rows",
       v0Param("matrix", "<value><r><a>2</a></r><r><a>4</a><b>5</b></r></value>"),
       "matrix",
       0x141,
       {2, 0, 0, 4, 5, 0, 0, 0, 1},
       {},
       {}},
      {"transform offset row",
       v0Param("transform", "<value><r/><r/><r/><o><x>7</x><y>8</y><z>9</z></o></value>"),
       "transform",
       0x181,
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9},
       {},
       {}},
      {"bool", v0Param("bool", "<value>1</value>"), "bool", 0x10A, {}, {}, {1}},
      {"bool as a word", v0Param("bool", "<value>true</value>"), nullptr, 0, {}, {}, {}},
      {"integer", v0Param("integer", "<value>-42</value>"), "integer", 0x10A, {}, {}, {-42}},
      {"animated value",
       v0Param("float",
               "<value><times><list><entry>0</entry></list></times><values><list><entry>0.75</entry>"
               "<entry>9</entry></list></values></value>"),
       "float",
       0x109,
       {0.75f},
       {},
       {}},
      {"animated without values",
       v0Param("float", "<value><times><list><entry>0</entry></list></times></value>"),
       nullptr,
       0,
       {},
       {},
       {}},
      {"reference with a colour word",
       v0Param("acolor texture", "<value>/bitmapTex</value>"),
       "texture",
       0x10C,
       {},
       {"/bitmapTex"},
       {}},
      {"no value, text type", v0Param("string", ""), "string", 0x10C, {}, {}, {}},
      {"no value, reference second", v0Param("float plugin", ""), "plugin", 0x10C, {}, {}, {}},
      {"no value, number", v0Param("float", ""), nullptr, 0, {}, {}, {}},
      {"output type", v0Param("output color", "<value><x>1</x></value>"), nullptr, 0, {}, {}, {}},
      {"unknown type", v0Param("quaternion", "<value>1</value>"), nullptr, 0, {}, {}, {}},
      {"long words",
       v0Param((longWord + " " + longWord).c_str(), "<value>1</value>"),
       nullptr,
       0,
       {},
       {},
       {}},
      {"long second word",
       v0Param(("float " + longWord).c_str(), "<value>0.5</value>"),
       "float",
       0x109,
       {0.5f},
       {},
       {}},
      {"no type", "<parameter name=\"p\"><value>1</value></parameter>", nullptr, 0, {}, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DataContainer c;
    // In version 0 a parameter that cannot be read is left out and the parse still succeeds,
    // unlike version 1, where it ends the parse with an error.
    ASSERT_FALSE(parseText(v0Doc(k.parameter), c));
    ASSERT_NE(c.getRecord(1), nullptr);
    const std::vector<uint32_t> params = children(c, 1);
    if (!k.type) {
      EXPECT_TRUE(params.empty());
      continue;
    }
    ASSERT_EQ(params.size(), 1u);
    const uint32_t p = params[0];
    EXPECT_STREQ(text(c, p, KeyParamType), k.type);
    EXPECT_EQ(c.getValueFlags(p), k.flags);
    if (!k.numbers.empty()) expectFloats(floats(c, p), k.numbers, 2e-6f);
    if (!k.integers.empty()) {
      EXPECT_EQ(ints(c, p), k.integers);
    }
    if (!k.strings.empty()) {
      EXPECT_EQ(texts(c, p), k.strings);
    }
    if (k.numbers.empty() && k.integers.empty() && k.strings.empty()) {
      // A value that is there but invalid.
      DataContainer::ValueInfo info;
      info.paramId = p;
      // getValueInfo succeeds even for an invalid value, so a caller has to look at data and not
      // just at the return value.
      ASSERT_TRUE(c.getValueInfo(info));
      EXPECT_EQ(info.data, nullptr);
    }
  }
}

TEST(ZVMatParser, Version0RecordsAssetsFlagsAndVersions) {
  const std::string doc =
      "<zvmat>"
      "<Asset url='/a'><plugin><zorvplugin name='T' type='brdf' version='258'><parameters>"
      "<parameter name='u' type='float' isUserData='1' "
      "handler='FileBrowserHandlerX'><value>1</value></parameter>"
      "<parameter NAME='v' Type='string' handler='FileBrowserHandler' name='w'><value>x</value></parameter>"
      "</parameters></zorvplugin></plugin><preview>first</preview></Asset>"
      "<Asset url='/b'><preview>second</preview></Asset>"
      "<Asset><plugin><zorvplugin/></plugin><preview>third</preview></Asset>"
      "<Asset url='/d'><plugin><zorvplugin "
      "name='N'><other/></zorvplugin></plugin><preview>ignored</preview></Asset>"
      "</zvmat>";
  DataContainer c;
  ASSERT_FALSE(parseText(doc, c));
  // Plug-ins 1 (params 2, 3), 4 (no url), 5.
  EXPECT_STREQ(text(c, 1, KeyPluginVersion), "\x02");  // low 8 bits of 258
  // The element's type attribute is stored as the category, and its name attribute as the plug-in
  // type. The plug-in's name comes from the url of the Asset, so without a url it stays null
  // below.
  EXPECT_STREQ(text(c, 1, KeyPluginCategory), "brdf");
  EXPECT_STREQ(text(c, 2, KeyIsUserData), "\x01");
  // The handler must match as a whole: "FileBrowserHandlerX" merely begins with the right word and
  // does not mark a file path.
  EXPECT_EQ(text(c, 2, KeyIsFilePath), nullptr);
  EXPECT_STREQ(text(c, 3, KeyParamName), "w");  // attribute names ignore case, the last one counts
  EXPECT_STREQ(text(c, 3, KeyIsFilePath), "\x01");
  EXPECT_EQ(text(c, 4, KeyPluginName), nullptr);
  // Without a version attribute the stored version is empty; the "\x0F" that newPlugin sets at
  // first does not remain.
  EXPECT_STREQ(text(c, 4, KeyPluginVersion), "");
  EXPECT_STREQ(text(c, 5, KeyPluginType), "N");
  // Three plug-ins and two parameters use ids 1 to 5, so the Asset without a plugin has not taken
  // an id.
  EXPECT_EQ(c.getRecord(6), nullptr);
  // The Asset without a plugin makes no record but its preview counts; the
  // reader leaves an Asset whose zorvplugin has no parameters before its
  // preview.
  EXPECT_STREQ(text(c, 0, KeyPreview), "second");
}

TEST(ZVMatParser, RootsVersionsAndEmptyInput) {
  DataContainer c;
  EXPECT_EQ(str(parseText("", c)), "[ZUtils::ZVMatParser::parseXML] 0: invalid ZVMat");
  // The code is 0 although this is an error, so callers must test the ErrorCode itself and not its
  // number.
  EXPECT_EQ(parseText("", c).code(0), 0);
  EXPECT_EQ(str(parseText("<!-- nothing -->", c)), "[ZUtils::ZVMatParser::parseXML] 0: invalid ZVMat");
  EXPECT_EQ(str(parseText("<zvmat>", c)), "1: Root tag (<zvmat>) never closed");
  EXPECT_EQ(str(parseText("<a/><b/>", c)), "-1: Multiple root tags: <a> and then <b/> at byte 5");

  c.clear();
  std::string assets = v0Doc(v0Param("float", "<value>1</value>"));
  // Renames the opening and the closing root tag. The loop ends because "Assets" does not contain
  // the searched word. The format name is still expected to be "zvmat".
  for (size_t at; (at = assets.find("zvmat")) != std::string::npos;) assets.replace(at, 5, "Assets");
  ASSERT_FALSE(parseText(assets, c));
  ASSERT_EQ(plugins(c).size(), 1u);
  EXPECT_STREQ(text(c, 0, KeyFormatName), "zvmat");

  c.clear();
  ASSERT_FALSE(parseText("<library version='2'><plugin name='x'/></library>", c));
  // A library root with version 2 parses without an error but yields no plug-ins, so success does
  // not mean that something was read.
  EXPECT_TRUE(plugins(c).empty());
  EXPECT_STREQ(text(c, 0, KeyFormatName), "zvmat");

  c.clear();
  ASSERT_FALSE(parseText("<mats version='-3'/>", c));
  EXPECT_STREQ(text(c, 0, KeyFormatName), "mats");
  // A negative version reads back as empty. It is not cut to its low 8 bits as a plug-in's 258 is,
  // which would turn -3 into 253.
  EXPECT_STREQ(text(c, 0, KeyFormatVersion), "");

  // Parsing twice without clear adds the second file's records.
  c.clear();
  ASSERT_FALSE(parseText(v0Doc(v0Param("float", "<value>1</value>")), c));
  ASSERT_FALSE(parseText(v0Doc(v0Param("float", "<value>2</value>")), c));
  EXPECT_EQ(plugins(c).size(), 2u);
  c.clear();
  EXPECT_TRUE(plugins(c).empty());
  // clear() also restarts the ids at 1, so an id kept from before it may name a different record
  // afterwards.
  EXPECT_EQ(c.newPlugin(), 1u);
}

TEST(ZVMatParser, Version1FileReadsPropsAndLists) {
  DataContainer c;
  ASSERT_FALSE(parseFile("props_v1.zvmat", c));
  EXPECT_STREQ(text(c, 0, KeyFormatVersion), "\x01");
  EXPECT_STREQ(text(c, 0, KeyFormatName), "material");
  EXPECT_STREQ(text(c, 0, KeyPreview), "preview.png");
  EXPECT_STREQ(text(c, 0, KeyCategory), "Plastics");
  ASSERT_EQ(plugins(c), (std::vector<uint32_t>{1}));
  EXPECT_STREQ(text(c, 1, KeyPluginName), "blueMetal");
  EXPECT_STREQ(text(c, 1, KeyPluginType), "BRDFMetal");
  EXPECT_STREQ(text(c, 1, KeyPluginCategory), "brdf");
  EXPECT_STREQ(text(c, 1, KeyPluginVersion), "\x03");
  // The plug-in has id 1 and its seven props 2 to 8, given back newest first.
  EXPECT_EQ(children(c, 1), (std::vector<uint32_t>{8, 7, 6, 5, 4, 3, 2}));

  expectFloats(floats(c, paramNamed(c, 1, "reflect")), {0.1f, 0.2f, 0.9f});
  expectFloats(floats(c, paramNamed(c, 1, "glossiness")), {0.75f});
  expectFloats(floats(c, paramNamed(c, 1, "tint")), {1, 0.5f, 0, 1});
  const uint32_t samples = paramNamed(c, 1, "samples");
  EXPECT_EQ(c.getValueFlags(samples), 0x20Au);
  EXPECT_EQ(ints(c, samples), (std::vector<int32_t>{1, 3}));
  const uint32_t map = paramNamed(c, 1, "map");
  EXPECT_STREQ(text(c, map, KeyIsFilePath), "\x01");
  // A flag that is off has no entry at all, while one that is on holds "\x01"; the null is
  // therefore the expected answer here.
  EXPECT_EQ(text(c, map, KeyIsUserData), nullptr);
  EXPECT_STREQ(text(c, paramNamed(c, 1, "note"), KeyIsUserData), "\x01");
  expectFloats(floats(c, paramNamed(c, 1, "xform")), {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0});
}

TEST(ZVMatParser, Version1StopsAtTheFirstValueThatCannotBeRead) {
  struct Case {
    // Rows cover bad numbers, a word for a bool, an unknown type and a missing type. In the colour
    // row the first component is fine and the second is not, which must refuse the whole value.
    const char* prop;
    const char* error;
  } cases[] = {
      {"<prop name='b' type='float'>abc</prop>", "Cannot parse a <value> tag with type = float"},
      {"<prop name='b' type='bool'>true</prop>", "Cannot parse a <value> tag with type = bool"},
      {"<prop name='b' type='color'><r>1</r><g>x</g></prop>", "Cannot parse a <value> tag with type = color"},
      {"<prop name='b' type='rgb'>1</prop>", "Cannot parse a <value> tag with type = rgb"},
      {"<prop name='b'>1</prop>", "Cannot parse a <value> tag with type = "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.prop);
    DataContainer c;
    // The good prop in front gets id 2. The prop and the plug-in behind the bad one are valid, so
    // their absence shows that reading stopped and did not skip ahead.
    const std::string doc =
        std::string("<m version='1'><plugin name='p'><prop name='a' type='float'>1</prop>") + k.prop +
        "<prop name='c' type='float'>3</prop></plugin><plugin name='q'/></m>";
    const ErrorCode err = parseText(doc, c);
    EXPECT_EQ(str(err), std::string("[ZUtils::ZVMatParser::version1::parseXML_parse] 2: ") + k.error);
    // The record before stays; the failed one and everything after are not there.
    EXPECT_EQ(children(c, 1), (std::vector<uint32_t>{2}));
    // 3 is the id that follows the good prop, so no half-filled record may be left behind under
    // it.
    EXPECT_EQ(c.getRecord(3), nullptr);
    EXPECT_EQ(plugins(c), (std::vector<uint32_t>{1}));
  }
  // Empty multi-number props hold nothing and are no error.
  DataContainer c;
  ASSERT_FALSE(
      parseText("<m version='1'><plugin name='p'><prop name='a' type='color'></prop>"
                "<prop name='b' type='string'></prop></plugin></m>",
                c));
  EXPECT_EQ(children(c, 1).size(), 2u);
}

TEST(ZVMatParser, AWrittenFileReadsBackTheSameValues) {
  struct Value {
    const char* name;
    const char* type;
    std::vector<float> numbers;  // one number or a vector
    std::string text;            // texts and references
  } values[] = {
      {"diffuse", "color", {0.25f, 0.5f, 0.125f}, ""},
      {"roughness", "float", {0.333333f}, ""},
      {"ior", "float", {-1.5f}, ""},
      {"normal", "vector", {0, 0, 1}, ""},
      {"label", "string", {}, "a & <b> \"c\""},
      {"map", "texture", {}, "/bitmap1"},
  };
  // The writer's form: one space per level, "%f" numbers, vectors as x, y, z.
  std::string doc =
      "<zvmat>\n <Asset renderer=\"zorv\" url=\"/mat\" type=\"\" layout=\"\">\n  <plugin>\n"
      "   <zorvplugin name=\"BRDFDiffuse\" type=\"\" version=\"15\">\n    <parameters>\n";
  // Each character is replaced once in a single pass, so the "&" that begins an inserted entity is
  // not escaped again.
  auto escape = [](const std::string& s) {
    std::string out;
    for (char ch : s) {
      if (ch == '&')
        out += "&amp;";
      else if (ch == '<')
        out += "&lt;";
      else if (ch == '>')
        out += "&gt;";
      else if (ch == '"')
        out += "&quot;";
      else
        out += ch;
    }
    return out;
  };
  // "%f" writes six decimals, for example -1.500000. This is where precision can be lost, not in
  // the reader.
  auto number = [](float f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", double(f));
    return std::string(buf);
  };
  for (const Value& v : values) {
    doc += std::string("     <parameter handler=\"default\" label=\"") + v.name + "\" name=\"" + v.name +
           "\" listType=\"none\" type=\"" + v.type + "\">\n      <value>";
    // The count of numbers picks the form: three become x, y and z elements, one is written bare,
    // and none means that the text is written instead.
    if (v.numbers.size() == 3) {
      doc += "\n       <x>" + number(v.numbers[0]) + "</x>\n       <y>" + number(v.numbers[1]) +
             "</y>\n       <z>" + number(v.numbers[2]) + "</z>\n      ";
    } else if (v.numbers.size() == 1) {
      doc += number(v.numbers[0]);
    } else {
      doc += escape(v.text);
    }
    doc += "</value>\n     </parameter>\n";
  }
  doc += "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n</zvmat>\n";

  DataContainer c;
  ASSERT_FALSE(parseText(doc, c)) << str(parseText(doc, c));
  for (const Value& v : values) {
    SCOPED_TRACE(v.name);
    const uint32_t p = paramNamed(c, 1, v.name);
    ASSERT_NE(p, 0u);
    EXPECT_STREQ(text(c, p, KeyParamType), v.type);
    if (v.numbers.empty()) {
      EXPECT_EQ(texts(c, p), (std::vector<std::string>{v.text}));
      continue;
    }
    const std::vector<float> got = floats(c, p);
    ASSERT_EQ(got.size(), v.numbers.size());
    // Compares exactly, but with the number as it was written and not with the original float,
    // since six decimals need not give back the same float.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], std::strtof(number(v.numbers[i]).c_str(), nullptr));
  }
}

TEST(ZVMatDataContainer, ValuesAreStoredNormalisedAndConvertedFromText) {
  DataContainer c;
  const uint32_t plugin = c.newPlugin();
  const uint32_t a = c.newParameter(plugin);
  const uint32_t other = c.newPlugin();
  // Added to the first plug-in after another one was created: the id follows the order of
  // creation, while the owner is the plug-in passed in.
  const uint32_t b = c.newParameter(plugin);
  EXPECT_EQ(plugin, 1u);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(other, 3u);
  EXPECT_EQ(b, 4u);
  EXPECT_EQ(c.newParameter(a), 0u);  // not a plug-in: no id used up
  EXPECT_EQ(c.newParameter(99), 0u);
  EXPECT_EQ(c.newPlugin(), 5u);
  EXPECT_STREQ(text(c, plugin, KeyPluginVersion), "\x0F");

  // Keys outside a record's mask are refused.
  DataContainer::Record* r = c.getRecord(a);
  EXPECT_FALSE(r->set(KeyPluginName, "x"));
  EXPECT_EQ(r->get(KeyPluginName), nullptr);
  EXPECT_TRUE(r->set(KeyParamName, "name"));
  // Setting null removes the entry and still counts as success, whereas a refused key returns
  // false.
  EXPECT_TRUE(r->set(KeyParamName, nullptr));
  EXPECT_EQ(r->get(KeyParamName), nullptr);

  // Integers get one component and the single bit; a single value has count 1.
  const int32_t three[3] = {7, 8, 9};
  const void* stored = c.setValue(a, ValueInt | ValueComponents3, three, 3, false);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(c.getValueFlags(a), uint32_t(ValueInt | ValueComponents1 | ValueSingle));
  EXPECT_EQ(ints(c, a), (std::vector<int32_t>{7}));

  const char* list[] = {"1", "2 ", "3\n"};
  // Blanks after a number are accepted, while the "2x" further down is not. Setting a value again
  // replaces the earlier one, here the single 7.
  ASSERT_NE(c.setValueTexts(a, ValueInt | ValueList, list, 3), nullptr);
  EXPECT_EQ(ints(c, a), (std::vector<int32_t>{1, 2, 3}));

  const char* vec[] = {"1", "2", "3", "4", "5", "6", "7"};  // two vectors, one text left over
  // 7 / 3 leaves two whole vectors, so six numbers are stored and the "7" is dropped without an
  // error.
  ASSERT_NE(c.setValueTexts(a, ValueFloat | ValueComponents3 | ValueList, vec, 7), nullptr);
  expectFloats(floats(c, a), {1, 2, 3, 4, 5, 6});

  const char* bad[] = {"1", "2x"};
  // One bad text voids the whole list. The six numbers stored before do not survive either: the
  // flags are already those of the new value and its data is null.
  EXPECT_EQ(c.setValueTexts(a, ValueFloat | ValueList, bad, 2), nullptr);
  EXPECT_EQ(c.getValueFlags(a), uint32_t(ValueFloat | ValueComponents1 | ValueList));
  DataContainer::ValueInfo info;
  info.paramId = a;
  ASSERT_TRUE(c.getValueInfo(info));
  EXPECT_EQ(info.data, nullptr);

  const char* withNull[] = {"x", nullptr, "z"};
  ASSERT_NE(c.setValueTexts(b, ValueText | ValueList, withNull, 3), nullptr);
  EXPECT_EQ(texts(c, b), (std::vector<std::string>{"x", "", "z"}));
  const char* numbersWithNull[] = {"1", nullptr};
  // A null counts as an empty string among texts, as the line before shows, but there is no number
  // for it, so here the whole value fails.
  EXPECT_EQ(c.setValueTexts(b, ValueFloat | ValueList, numbersWithNull, 2), nullptr);

  // No data, or an unknown kind: an invalid value without data.
  EXPECT_EQ(c.setValue(b, ValueText, nullptr, 0, false), nullptr);
  EXPECT_EQ(c.getValueFlags(b), uint32_t(ValueText | ValueComponents1 | ValueSingle));
  EXPECT_EQ(c.setValue(b, 0, three, 1, false), nullptr);
  EXPECT_EQ(c.setValue(plugin, ValueInt, three, 1, false), nullptr);  // not a parameter
  EXPECT_EQ(c.getValueFlags(plugin), 0u);

  EXPECT_TRUE(c.removeParameter(a));
  // Removing twice is harmless but reports false, as do id 0 and the id of a plug-in; those
  // records stay.
  EXPECT_FALSE(c.removeParameter(a));
  EXPECT_FALSE(c.removeParameter(0));
  EXPECT_FALSE(c.removeParameter(plugin));
  EXPECT_EQ(children(c, plugin), (std::vector<uint32_t>{b}));
  EXPECT_EQ(c.getValueFlags(a), 0u);
  EXPECT_EQ(c.getOwner(b), plugin);

  ZUtils::Table<uint32_t> only;
  only.append(other);
  EXPECT_EQ(plugins(c, &only), (std::vector<uint32_t>{other}));
}

TEST(ZVMatDataContainer, StringValuesResolveAgainstTheSourceFolder) {
  DataContainer c;
  const uint32_t p = c.newParameter(c.newPlugin());
  const char* files[] = {"tex/a.png", "/abs/b.png", "C:/c.png", "../d.png"};
  ASSERT_NE(c.setValueTexts(p, ValueText | ValueList, files, 4), nullptr);
  // The source path is set after the values, so the paths must be resolved when they are read and
  // not when they are stored.
  c.getRecord(0)->set(KeySourcePath, "/scenes/mat/file.zvmat");
  ZUtils::CharString out[5];
  // Filled beforehand to show that places beyond the four values are reset and do not keep old
  // text.
  out[4] = "stale";
  ASSERT_TRUE(c.getStringValues(p, out, 5));
  EXPECT_STREQ(out[0].ptr(), "/scenes/mat/tex/a.png");
  EXPECT_STREQ(out[1].ptr(), "/abs/b.png");
  EXPECT_STREQ(out[2].ptr(), "C:/c.png");
  // "../" takes away the folder "mat" of /scenes/mat, while the absolute path and the one with a
  // drive letter stay as they are.
  EXPECT_STREQ(out[3].ptr(), "/scenes/d.png");
  EXPECT_EQ(out[4].ptr(), nullptr);
  ZUtils::CharString two[2];
  // With room for two, the call still succeeds and gives the first two of the four values.
  ASSERT_TRUE(c.getStringValues(p, two, 2));
  EXPECT_STREQ(two[1].ptr(), "/abs/b.png");

  const uint32_t q = c.newParameter(1);
  const float f = 1;
  c.setValue(q, ValueFloat, &f, 1, false);
  EXPECT_FALSE(c.getStringValues(q, two, 2));
  // A value that is not text returns false and also empties the output, which still held a path
  // from the call before.
  EXPECT_EQ(two[0].ptr(), nullptr);
}

TEST(ZVMatDataContainer, LargeValuesGetBlocksOfTheirOwn) {
  DataContainer c;
  const uint32_t p = c.newParameter(c.newPlugin());
  std::vector<float> big(300000, 1.5f);  // 1.2 MB, more than an arena block
  ASSERT_NE(c.setValue(p, ValueFloat | ValueList, big.data(), uint32_t(big.size()), false), nullptr);
  // A small value stored after the large one: reading both back shows that neither has overwritten
  // the other.
  const uint32_t q = c.newParameter(1);
  const float small = 2;
  c.setValue(q, ValueFloat, &small, 1, false);
  EXPECT_EQ(floats(c, p).size(), big.size());
  EXPECT_EQ(floats(c, p).back(), 1.5f);
  expectFloats(floats(c, q), {2});
  c.clear();
  EXPECT_EQ(c.getRecord(p), nullptr);
  // Record 0 outlives clear() and has its default format name, so the container can be used again
  // at once.
  EXPECT_STREQ(text(c, 0, KeyFormatName), "zvmat");
}
