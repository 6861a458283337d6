// Typed JSON members: the file text the writers give, checked against
// rapidjson's own writer and Python's reader; the numbers they write; and
// the readers' refusal of members of other types and of short arrays.
#include "app/project/json_members.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QString>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/json_documents.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "zvdx/options/json_file.h"

namespace {

using zvdx::JsonValue;

// Reads in binary mode so that line ends arrive as they are on disk. A file that cannot be opened
// gives an empty string, not an error, which is why the layout test also checks that the text is
// not empty.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed ASSERT returns from this helper only, and the calling test runs on with whatever file
// is there. It also forces the helper to return void.
void save(const rapidjson::Document& doc, const std::string& path) {
  ZUtils::ErrorCode error;
  zvdx::saveRapidJSONDocToFile(error, path.c_str(), doc);
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
}

void load(rapidjson::Document& doc, const std::string& path) {
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, path.c_str());
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
}

// The file as Python's json module reads it, written back compactly.
void readWithPython(rapidjson::Document& doc, const std::string& path) {
  // The path stands in single quotes for the shell, so it must hold none itself. json.dumps
  // escapes characters outside ASCII by default, so the label's letters pass through the pipe as
  // plain ASCII and become UTF-8 again when parsed.
  const std::string out = testsupport::runTool(
      "python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))))' '" + path + "'");
  doc.Parse(out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << out;
}

// The columns are (1, 2, 3), (4, 5, 6) and (7, 8, 9), and the offset is (10, 11, 12.5). Written
// flat, element i is i + 1 except for the last, so a swapped row and column or a misplaced offset
// shows at once, and 12.5 shows that fractions survive.
ZUtils::Transform countingTransform() {
  ZUtils::Transform t;
  for (int k = 0; k < 3; ++k) t.m.c[k] = ZUtils::Vector(float(3 * k + 1), float(3 * k + 2), float(3 * k + 3));
  t.offset = ZUtils::Vector(10.0f, 11.0f, 12.5f);
  return t;
}

TEST(JsonMembers, LayoutIsPrettyWritersAndPythonReadsTheSameValues) {
  rapidjson::Document doc;
  doc.SetObject();
  zvdx::JsonAllocator& a = doc.GetAllocator();
  addJsonType(doc, "light");
  addJsonInt(doc, "count", -3);
  // Both writers can give 0.1 only if the document holds the double 0.1; the float merely widened
  // would be 0.10000000149011612.
  addJsonFloat(doc, "scale", 0.1f);
  addJsonBool(doc, "enabled", true);
  addJsonString(doc, "path", ZUtils::CharString("scenes/room.zvscene"));
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one. The inner quotes make the writer escape.
  addJsonString(doc, "label",
                QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                  "e \"quoted\""));
  // Channels whose digits rapidjson's own writer gives as the shortest too.
  addJsonColor(doc, "color", QColor::fromRgbF(0.0, 1.0, 1.0));
  addJsonTransform(doc, "transform", countingTransform());

  // rapidjson's AddMember and PushBack move their argument and leave it null, so camera must be
  // filled before it goes into doc, just as pivot and entry must be before they go into list.
  JsonValue camera(rapidjson::kObjectType);
  JsonWorkingObject cameraObject(camera, a);
  addJsonFloat(cameraObject, "fov", 45.5f);
  JsonValue empty(rapidjson::kObjectType);
  camera.AddMember("empty", empty, a);
  doc.AddMember("camera", camera, a);

  JsonValue list(rapidjson::kArrayType);
  JsonValue pivot(rapidjson::kArrayType);
  pushJsonVector(pivot, ZUtils::Vector(1.0f, -2.0f, 0.25f), a);
  list.PushBack(pivot, a);
  JsonValue entry(rapidjson::kObjectType);
  addJsonInt({entry, a}, "object", 7);
  addJsonBool({entry, a}, "visible", false);
  list.PushBack(entry, a);
  doc.AddMember("list", list, a);
  doc.AddMember("none", JsonValue(rapidjson::kArrayType), a);

  testsupport::TempFolder folder;
  const std::string path = folder / "layout.json";
  save(doc, path);

  rapidjson::StringBuffer expected;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(expected);
  writer.SetIndent(' ', 4);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  // Accept gives false when the writer meets a number it cannot write, such as a NaN, so this also
  // guards the expected text.
  ASSERT_TRUE(doc.Accept(writer));
  const std::string text = fileText(path);
  EXPECT_EQ(text, expected.GetString());
  ASSERT_FALSE(text.empty());
  // The file ends at the closing brace, with no line end after it.
  EXPECT_EQ(text.back(), '}');

  rapidjson::Document python;
  readWithPython(python, path);
  EXPECT_TRUE(testsupport::sameJsonValue(python, doc));
}

// The text of the one member of the document as the file holds it.
std::string memberText(const std::function<void(JsonWorkingObject)>& add) {
  rapidjson::Document doc;
  doc.SetObject();
  add(doc);
  testsupport::TempFolder folder;
  save(doc, folder / "v.json");
  const std::string text = fileText(folder / "v.json");
  const size_t colon = text.find(": ");
  return colon == std::string::npos ? "<none>" : text.substr(colon + 2, text.rfind('\n') - colon - 2);
}

TEST(JsonMembers, FloatsAreWrittenAsTheirShortestDecimals) {
  // Whole numbers keep their ".0", and minus zero keeps its sign. 1e-45 is the smallest positive
  // float and 3.4028235e+38 the largest; 16777216 is 2 to the 24th, above which not every whole
  // number is a float; 1e16 is written with an exponent.
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"},         {-3.6f, "-3.6"},     {1.0f, "1.0"},         {36.0f, "36.0"},
      {48.283844f, "48.283844"}, {-0.0f, "-0.0"}, {1e-45f, "1e-45"}, {3.4028235e38f, "3.4028235e+38"},
      {16777216.0f, "16777216.0"}, {1e16f, "1e+16"},
  };
  for (const auto& [f, text] : floats) {
    // The capture is spelled f = f because f is a structured binding, which a C++17 lambda cannot
    // capture by plain name.
    EXPECT_EQ(memberText([f = f](JsonWorkingObject o) { addJsonFloat(o, "v", f); }), text);
    EXPECT_EQ(memberText([f = f](JsonWorkingObject o) {
                JsonValue a(rapidjson::kArrayType);
                // A vector's components must get the same digits as a single float, so the
                // expected array is just the same text three times.
                pushJsonVector(a, ZUtils::Vector(f, f, f), o.allocator);
                addJsonValue(o, "v", std::move(a));
              }),
              "[" + std::string(text) + ", " + text + ", " + text + "]");
  }
  EXPECT_EQ(memberText([](JsonWorkingObject o) { addJsonInt(o, "v", 3); }), "3");
  // A double is written as its shortest decimal too, where rapidjson's own
  // digits would end in ...84.
  EXPECT_EQ(memberText([](JsonWorkingObject o) { addJsonColor(o, "v", QColor::fromRgbF(0.5, 0.0, 1.0)); }),
            "[0.5000076295109483, 0.0, 1.0]");

  // Every finite float comes back bit for bit through the file.
  std::mt19937 random(107);
  std::vector<float> values;
  rapidjson::Document doc;
  doc.SetObject();
  while (values.size() < 10000) {
    // Random bit patterns, not random values, spread the floats over all exponents, tiny and huge
    // ones included. Infinities and NaNs are drawn too and skipped below, since they are written
    // as null and could not come back.
    const uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    // The index in the name ties each member to its entry in values. The name is a temporary
    // string, gone after this statement, so the document has to keep its own copy.
    addJsonFloat(doc, ("f" + std::to_string(values.size())).c_str(), f);
    values.push_back(f);
  }
  testsupport::TempFolder folder;
  save(doc, folder / "floats.json");
  rapidjson::Document back;
  load(back, folder / "floats.json");
  int differing = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Starts as NaN, whose bits equal those of no finite float, so a reader that answers true
    // without writing still counts as differing. memcmp is used because == would take -0.0 for
    // 0.0.
    float f = std::numeric_limits<float>::quiet_NaN();
    const bool read = readJsonFloat(back, ("f" + std::to_string(i)).c_str(), f);
    if (!read || std::memcmp(&f, &values[i], sizeof f) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

TEST(JsonMembers, ValuesAsTheFileHoldsThem) {
  rapidjson::Document doc;
  doc.SetObject();
  addJsonColor(doc, "color", QColor::fromRgbF(0.5, 0.0, 1.0));
  addJsonString(doc, "nullString", ZUtils::CharString());
  addJsonString(doc, "emptyString", ZUtils::CharString(""));
  addJsonString(doc, "emptyQString", QString(""));
  addJsonType(doc, nullptr);
  addJsonType(doc, "");
  addJsonTransform(doc, "transform", countingTransform());
  testsupport::TempFolder folder;
  save(doc, folder / "values.json");
  rapidjson::Document back;
  load(back, folder / "values.json");

  // QColor keeps 16 bits a channel.
  const JsonValue& color = back["color"];
  ASSERT_TRUE(color.IsArray());
  ASSERT_EQ(color.Size(), 3u);
  // 0.5 * 65535 is 32767.5, which QColor rounds to 32768, so the channel is 32768 / 65535, about
  // 0.5000076, and not 0.5. The number parsed from the file may differ by a few last places; the
  // one still in memory may not.
  EXPECT_DOUBLE_EQ(color[0].GetDouble(), 32768.0 / 65535.0);
  EXPECT_EQ(doc["color"][0].GetDouble(), 32768.0 / 65535.0);
  EXPECT_EQ(color[2].GetDouble(), 1.0);

  // Empty strings write no member; an empty type does.
  EXPECT_FALSE(back.HasMember("nullString"));
  EXPECT_FALSE(back.HasMember("emptyString"));
  EXPECT_FALSE(back.HasMember("emptyQString"));
  ASSERT_TRUE(back.HasMember("type"));
  EXPECT_STREQ(back["type"].GetString(), "");
  // The three are color, type and transform. The two addJsonType calls, one with null and one with
  // "", leave a single type member between them, which HasMember alone could not tell from two.
  EXPECT_EQ(back.MemberCount(), 3u);

  const JsonValue& transform = back["transform"];
  ASSERT_TRUE(transform.IsArray());
  ASSERT_EQ(transform.Size(), 12u);
  for (rapidjson::SizeType i = 0; i < 12; ++i) {
    // Would fail if the transform were written as four nested arrays of three.
    ASSERT_TRUE(transform[i].IsNumber()) << "one flat array";
    EXPECT_EQ(transform[i].GetDouble(), i == 11 ? 12.5 : double(i + 1));
  }
  float t[12] = {};
  ASSERT_TRUE(readJsonTransform(back, "transform", t));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(t[i], i == 11 ? 12.5f : float(i + 1));
}

TEST(JsonMembers, GetJsonMemberMovesOutWithoutAnAllocatorAndCopiesWithOne) {
  rapidjson::Document doc;
  doc.Parse(R"({"camera": {"fov": 45}, "options": [1, 2]})");
  JsonValue copied = getJsonMember(doc, "options", &doc.GetAllocator());
  EXPECT_TRUE(copied.IsArray());
  EXPECT_TRUE(doc["options"].IsArray()) << "a copy leaves the member";

  // Without an allocator the value is moved out: its name stays in the document with null as its
  // value, so a member can be taken this way just once. What was taken still lives in the
  // document's memory and must not outlive it.
  JsonValue taken = getJsonMember(doc, "camera");
  ASSERT_TRUE(taken.IsObject());
  EXPECT_EQ(taken["fov"].GetInt(), 45);
  EXPECT_TRUE(doc.HasMember("camera"));
  EXPECT_TRUE(getJsonMember(doc, "camera").IsNull()) << "the member was left null";

  // A missing member and a source that is no object give null too, so a caller cannot tell these
  // from a member that holds null or was already taken.
  EXPECT_TRUE(getJsonMember(doc, "missing").IsNull());
  JsonValue notAnObject(3);
  EXPECT_TRUE(getJsonMember(notAnObject, "camera").IsNull());
}

// Each reader against a member of every JSON type, arrays too short for it
// and arrays holding a non-number: whatever it refuses leaves its output.
TEST(JsonMembers, ReadersRefuseOtherTypesAndShortArraysAndKeepTheirOutput) {
  rapidjson::Document doc;
  // "big" is 2 to the 40th, too large for an int but fine for a float. The odd elements of
  // "withString" and "withNull" are at indexes 1 and 2, within the first three, so the readers of
  // three numbers must refuse them as well.
  doc.Parse(R"({"null": null, "bool": true, "int": 5, "big": 1099511627776, "real": 2.5,
                "string": "text", "object": {}, "numbers": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
                "withString": [1, "2", 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
                "withNull": [1, 2, null, 4, 5, 6, 7, 8, 9, 10, 11, 12]})");
  ASSERT_FALSE(doc.HasParseError());
  // Makes short0 to short11, from the empty array to one element fewer than a transform needs.
  for (int n = 0; n < 12; ++n) {
    JsonValue shortArray(rapidjson::kArrayType);
    for (int k = 0; k < n; ++k) shortArray.PushBack(JsonValue(k), doc.GetAllocator());
    doc.AddMember(JsonValue(("short" + std::to_string(n)).c_str(), doc.GetAllocator()), shortArray,
                  doc.GetAllocator());
  }

  // A reader: true when it read, and whether its output still holds its
  // starting value.
  struct Reader {
    const char* name;
    std::function<bool(const JsonValue&, const char*, bool& unchanged)> read;
    // The members the reader must accept; it must refuse each one not named here.
    std::vector<std::string> accepted;
  };
  const std::vector<std::string> arrays12 = {"numbers"};
  // Colours and vectors take the first three numbers and ignore the rest, so short3 to short11 and
  // the full twelve are accepted, and only short0 to short2 are too short. A transform needs all
  // twelve.
  std::vector<std::string> arrays3 = {"numbers"};
  for (int n = 3; n < 12; ++n) arrays3.push_back("short" + std::to_string(n));
  const Reader readers[] = {
      {"readJsonInt",
       [](const JsonValue& o, const char* m, bool& same) {
         // The starting value is neither 0 nor a value in the document, so a reader that writes a
         // default or a partial result before refusing is found out.
         int v = -77;
         const bool r = readJsonInt(o, m, v);
         same = v == -77;
         return r;
       },
       {"int"}},
      {"readJsonFloat",
       [](const JsonValue& o, const char* m, bool& same) {
         float v = -7.5f;
         const bool r = readJsonFloat(o, m, v);
         same = v == -7.5f;
         return r;
       },
       {"int", "big", "real"}},
      {"readJsonBool",
       [](const JsonValue& o, const char* m, bool& same) {
         bool v = false;
         const bool r = readJsonBool(o, m, v);
         same = !v;
         return r;
       },
       {"bool"}},
      {"readJsonString (CharString)",
       [](const JsonValue& o, const char* m, bool& same) {
         ZUtils::CharString v("keep");
         const bool r = readJsonString(o, m, v);
         same = std::strcmp(v.ptr(), "keep") == 0;
         return r;
       },
       {"string"}},
      {"readJsonString (QByteArray)",
       [](const JsonValue& o, const char* m, bool& same) {
         QByteArray v("keep");
         const bool r = readJsonString(o, m, v);
         same = v == "keep";
         return r;
       },
       {"string"}},
      {"readJsonColor",
       [](const JsonValue& o, const char* m, bool& same) {
         QColor v(10, 20, 30);
         const bool r = readJsonColor(o, m, v);
         same = v == QColor(10, 20, 30);
         return r;
       },
       arrays3},
      {"readJsonVector",
       [](const JsonValue& o, const char* m, bool& same) {
         ZUtils::Vector v(-1.0f, -2.0f, -3.0f);
         const bool r = readJsonVector(o, m, v);
         same = v.x == -1.0f && v.y == -2.0f && v.z == -3.0f;
         return r;
       },
       arrays3},
      {"readJsonTransform",
       [](const JsonValue& o, const char* m, bool& same) {
         float v[12];
         // All twelve are filled and checked again, so that a reader which stores the leading
         // numbers before it meets the bad element is noticed.
         for (float& f : v) f = -9.0f;
         const bool r = readJsonTransform(o, m, v);
         same = true;
         for (float f : v) same = same && f == -9.0f;
         return r;
       },
       arrays12},
  };
  const JsonValue notAnObject(5);
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    // Each reader meets 22 members: the ten parsed above and the twelve short arrays.
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
      const std::string member = m->name.GetString();
      SCOPED_TRACE(member);
      const bool accepted =
          std::find(reader.accepted.begin(), reader.accepted.end(), member) != reader.accepted.end();
      bool unchanged = false;
      EXPECT_EQ(reader.read(doc, member.c_str(), unchanged), accepted);
      // Asked only after a refusal; what an accepted read leaves is checked by value further down.
      if (!accepted) EXPECT_TRUE(unchanged);
    }
    bool unchanged = false;
    EXPECT_FALSE(reader.read(doc, "missing", unchanged));
    EXPECT_TRUE(unchanged);
    EXPECT_FALSE(reader.read(notAnObject, "int", unchanged));
    EXPECT_TRUE(unchanged);
  }

  // What was accepted reads as written; colour channels end in [0, 1].
  ZUtils::Vector v;
  ASSERT_TRUE(readJsonVector(doc, "numbers", v));
  EXPECT_EQ(v, ZUtils::Vector(1.0f, 2.0f, 3.0f));
  QColor c;
  // Parsing again replaces the document's whole content. The channel -3 is raised to 0 and 1e300
  // lowered to 1, while 0.25 is rounded to 16 bits alike on both sides, so the colours compare
  // equal.
  doc.Parse(R"({"c": [0.25, -3, 1e300]})");
  ASSERT_TRUE(readJsonColor(doc, "c", c));
  EXPECT_EQ(c, QColor::fromRgbF(0.25, 0.0, 1.0));
  float f = 0.0f;
  // 1e300 is a proper double but beyond a float's range; the reader accepts it and gives the
  // largest float, not infinity.
  doc.Parse(R"({"huge": 1e300})");
  ASSERT_TRUE(readJsonFloat(doc, "huge", f));
  EXPECT_EQ(f, std::numeric_limits<float>::max());
}

TEST(JsonMembers, NotANumberAndInfinitiesAreWrittenAsNullAndReadAsAbsent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  rapidjson::Document doc;
  doc.SetObject();
  addJsonFloat(doc, "nan", nan);
  addJsonFloat(doc, "inf", -inf);
  ZUtils::Transform t = countingTransform();
  // offset.y is element 9 + 1 = 10 of the flat array, the one Python prints below.
  t.offset.y = inf;
  addJsonTransform(doc, "transform", t);
  JsonValue pivot(rapidjson::kArrayType);
  pushJsonVector(pivot, ZUtils::Vector(nan, 1.0f, 2.0f), doc.GetAllocator());
  doc.AddMember("pivot", pivot, doc.GetAllocator());
  addJsonInt(doc, "last", 1);

  testsupport::TempFolder folder;
  const std::string path = folder / "degenerate.json";
  save(doc, path);
  // Python's json also reads the bare words NaN and -Infinity, so parsing alone would prove
  // nothing; only None shows that null was written. The 1 from "last" shows that the members after
  // the nulls are intact.
  const std::string python = testsupport::runTool(
      "python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
      "print(d[\"nan\"], d[\"inf\"], d[\"transform\"][10], d[\"pivot\"][0], d[\"last\"])' '" +
      path + "'");
  EXPECT_EQ(python, "None None None None 1\n");

  rapidjson::Document back;
  load(back, path);
  float f = 5.0f;
  EXPECT_FALSE(readJsonFloat(back, "nan", f));
  EXPECT_FALSE(readJsonFloat(back, "inf", f));
  EXPECT_EQ(f, 5.0f);
  float m[12] = {};
  // Element 0 in the file is a good 1, yet m[0] must stay 0: the reader has to check all twelve
  // numbers before it stores the first.
  EXPECT_FALSE(readJsonTransform(back, "transform", m)) << "never half read";
  EXPECT_EQ(m[0], 0.0f);
  ZUtils::Vector v(4.0f, 4.0f, 4.0f);
  EXPECT_FALSE(readJsonVector(back, "pivot", v));
  EXPECT_EQ(v, ZUtils::Vector(4.0f, 4.0f, 4.0f));
}

}  // namespace
