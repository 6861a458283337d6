// Whole JSON documents from and to files: the texts and codes of the
// failures of reading, a written document read back, and saves that fail
// without harming the file they were to replace.
#include "zvdx/options/json_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/shortest_numbers.h"
#include "support/temp_folder.h"
#include "zvdx/options/json_numbers.h"

namespace zvdx {
namespace {

// Opens at the end so that tellg gives the size. For a file that cannot be opened tellg gives -1,
// which is raised to 0, so the result is an empty text.
std::string jsonFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), std::streamsize(text.size()));
  return text;
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is written out before the caller goes on.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted because a directory iterator promises no order. Hidden names are listed too, so comparing
// the whole list also reveals a temporary file left by a save.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Reading from standard input keeps the path out of the output, which is 64 hex digits, two
// spaces, a dash and a newline. The path stands in single quotes and must not contain one.
std::string sha256(const std::string& path) { return testsupport::runTool("sha256sum < '" + path + "'"); }

// A document of about `bytes` bytes of text.
void fillDocument(rapidjson::Document& doc, int bytes) {
  // AddMember needs an object, and a new document is null. Each member is reckoned at 24 bytes, so
  // 100,000 bytes give 4167 members.
  doc.SetObject();
  for (int i = 0; i * 24 < bytes; ++i) {
    const std::string name = "member_" + std::to_string(i);
    doc.AddMember(rapidjson::Value(name.c_str(), doc.GetAllocator()), rapidjson::Value(i * 0.25),
                  doc.GetAllocator());
  }
}

TEST(JsonFile, ReadFailuresNameTheFileAndTheParserMessage) {
  testsupport::TempFolder folder;
  struct Case {
    const char* name;
    std::string text;  // the file's content
    // -2 stands for text that does not parse, -1 for a file that cannot be opened.
    int code;
    std::string message;  // after "Failed to parse JSON file <path> "
  };
  // Offsets count from zero. In comma.json byte 7 is the closing brace, found where a member name
  // should be; in deep.json byte 512 is the 513th bracket.
  const Case cases[] = {
      {"broken.json", "{\"a\": [1, 2}", -2, "(at 11 bytes): Missing a comma or ']' after an array element."},
      {"a.json", "   ", -2, "(at 3 bytes): The document is empty."},
      {"two.json", "{} {}", -2, "(at 3 bytes): The document root must not be followed by other values."},
      {"comma.json", "{\"a\":1,}", -2, "(at 7 bytes): Missing a name for object member."},
      // The recursive parser would overflow the stack; the offset is that
      // of the bracket one level too deep.
      {"deep.json", std::string(10'000'000, '['), -2, "(at 512 bytes): The document is nested too deeply."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    writeText(path, c.text);
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_STREQ(error.record()->where, "zvdx::loadRapidJSONDocFromFile");
    EXPECT_EQ(std::string(error.record()->message), "Failed to parse JSON file " + path + " " + c.message);
    // A failed load must not hand the caller a half-built document.
    EXPECT_TRUE(doc.IsNull());
  }

  // A missing file fails before any parsing, so it has its own code and a message without an
  // offset.
  const std::string missing = folder / "none.json";
  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  loadRapidJSONDocFromFile(error, doc, missing.c_str());
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + missing + " for reading");
}

TEST(JsonFile, NestingUpToTheLimitAndWindowsLineEndsLoad) {
  testsupport::TempFolder folder;
  // One fewer array than the limit, with an object inside, makes exactly kMaxJsonNesting levels;
  // objects count towards the depth as arrays do.
  const std::string deepest =
      std::string(kMaxJsonNesting - 1, '[') + "{\"a\": 1}" + std::string(kMaxJsonNesting - 1, ']');
  const std::string crlf = "{\r\n    \"a\": [1, 2],\r\n    \"b\": {}\r\n}\r\n";
  for (const std::string& text : {deepest, crlf}) {
    const std::string path = folder / "ok.json";
    writeText(path, text);
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    EXPECT_TRUE(error.isEmpty()) << error.toString().ptr();
    rapidjson::Document expected;
    // The library's own parse of the same text is the yardstick, so the loader may add checks but
    // must not change the values.
    expected.Parse(text.c_str());
    EXPECT_TRUE(doc == expected);
  }
}

TEST(JsonFile, TextParsedAsTheFileReaderParsesIt) {
  rapidjson::Document doc;
  EXPECT_TRUE(parseRapidJSONDoc(doc, "{\"a\": [1, {}]}"));
  EXPECT_TRUE(doc.IsObject());
  // The document still holds the object from the successful parse, so the null below shows that a
  // failure clears earlier content too.
  EXPECT_FALSE(parseRapidJSONDoc(doc, "{\"a\": 1,}"));
  EXPECT_TRUE(doc.IsNull());
  EXPECT_FALSE(parseRapidJSONDoc(doc, std::string(kMaxJsonNesting + 1, '[').c_str()));
}

// Random bit patterns cover every exponent, subnormals too; among the
// named values are ones an earlier reader read back wrong.
TEST(JsonFile, WrittenDoublesAndFloatsReadBackBitForBit) {
  testsupport::TempFolder folder;
  // A fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937_64 random(191);
  const double namedDoubles[] = {3e-36, 48.283843994140625, 0.1, -0.0, 5e-324, DBL_MIN, DBL_MAX, 1e21, 1e22,
                                 123456789012345680000.0, 1.0 / 3.0};
  const float namedFloats[] = {-3.6f, 0.1f, 48.283844f, -0.0f, 1e-45f, FLT_MIN, FLT_MAX, 16777216.0f, 1e10f};
  // The two million values are split into eight documents of 250,000, which keeps the memory for
  // one document and its text bounded.
  constexpr size_t kEach = 2'000'000, kChunk = 250'000;
  size_t doublesDiffering = 0, floatsDiffering = 0, checked = 0;
  bool rewrittenSame = true;
  for (size_t first = 0; first < kEach; first += kChunk) {
    // Each chunk starts with the named values and is topped up with random ones, so 11 doubles are
    // named and 249,989 random.
    std::vector<double> doubles(std::begin(namedDoubles), std::end(namedDoubles));
    std::vector<float> floats(std::begin(namedFloats), std::end(namedFloats));
    while (doubles.size() < kChunk) {
      const uint64_t bits = random();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // JSON has no form for infinities and NaN, so these bit patterns are passed over and the
      // loop draws again.
      if (std::isfinite(d)) doubles.push_back(d);
    }
    while (floats.size() < kChunk) {
      const uint32_t bits = uint32_t(random());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (std::isfinite(f)) floats.push_back(f);
    }
    rapidjson::Document doc;
    doc.SetObject();
    JsonAllocator& a = doc.GetAllocator();
    JsonValue d(rapidjson::kArrayType), f(rapidjson::kArrayType);
    for (double v : doubles) d.PushBack(JsonValue(v), a);
    // Floats go in through jsonFloatOrNull and come back through jsonGetFloat, so this pair is
    // checked together with the writer and the reader.
    for (float v : floats) f.PushBack(jsonFloatOrNull(v), a);
    // AddMember moves the array into the document and leaves d null, so both arrays must be full
    // by now.
    doc.AddMember("d", d, a);
    doc.AddMember("f", f, a);
    const std::string path = folder / "numbers.json", again = folder / "again.json";
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), doc);
    ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
    rapidjson::Document back;
    loadRapidJSONDocFromFile(error, back, path.c_str());
    ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
    for (size_t i = 0; i < doubles.size(); ++i) {
      const double v = back["d"][rapidjson::SizeType(i)].GetDouble();
      // Compares bits because == would take 0.0 for -0.0 and so miss a lost sign. The values are
      // counted rather than asserted one by one, so that a broken conversion does not print
      // millions of failures.
      doublesDiffering += std::memcmp(&v, &doubles[i], sizeof v) != 0;
    }
    for (size_t i = 0; i < floats.size(); ++i) {
      // The fallback is NaN, which matches none of the finite values written, so an entry that is
      // not read as a number counts as differing.
      const float v = jsonGetFloat(back["f"][rapidjson::SizeType(i)], std::numeric_limits<float>::quiet_NaN());
      floatsDiffering += std::memcmp(&v, &floats[i], sizeof v) != 0;
    }
    checked += doubles.size();
    // What was read writes the same text again.
    saveRapidJSONDocToFile(error, again.c_str(), back);
    ASSERT_TRUE(error.isEmpty());
    // Once false it stays false, so a difference in any chunk shows at the end.
    rewrittenSame = rewrittenSame && jsonFileText(again) == jsonFileText(path);
  }
  // Guards against a loop that passes by checking too little: 8 chunks of 250,000 make 2,000,000.
  EXPECT_EQ(checked, kEach);
  EXPECT_EQ(doublesDiffering, 0u);
  EXPECT_EQ(floatsDiffering, 0u);
  EXPECT_TRUE(rewrittenSame);
}

// Decimals that are not what the writer writes: each reads as the double
// nearest to it, as Python reads it, and integers keep their kinds. Among
// them are texts a precise parser of the library read wrong or with
// undefined behaviour (a zero with an exponent, many zeros, 2^64 in the
// digits of a fraction).
TEST(JsonFile, AnyDecimalReadsAsTheNearestDouble) {
  testsupport::TempFolder folder;
  const char* texts[] = {"0e83",
                         "-0e-7",
                         "0.000000000000000000000000",
                         "0.184467440737095516159",
                         "2.220446049250313e-16",
                         "7.450580596923828e-9",
                         "1e-400",
                         "-1e-400",
                         "4.9406564584124654e-324",
                         "2.4703282292062328e-324",
                         "1.7976931348623158e308",
                         "123456789012345678901234567890",
                         "0.1e1",
                         "1E+2",
                         "9007199254740993",
                         "18446744073709551616",
                         "1.00000000000000011102230246251565404236316680908203125",
                         "1.00000000000000011102230246251565404236316680908203124"};
  std::string list;
  // Joins the texts as they stand; writing them through the library would turn them into its own
  // spelling first.
  for (const char* t : texts) list += std::string(list.empty() ? "" : ",") + t;
  const std::string path = folder / "decimals.json";
  writeText(path, "[" + list + "]");
  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  loadRapidJSONDocFromFile(error, doc, path.c_str());
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  ASSERT_EQ(doc.Size(), std::size(texts));
  // Python's float() of each text, as the bits of the double.
  const std::string expected = testsupport::runTool(
      "python3 -c 'import json, struct, sys\n"
      "for t in json.load(open(sys.argv[1])): print(struct.unpack(\"<q\", struct.pack(\"<d\", float(t)))[0])' '" +
      path + "'");
  // The script prints each double's bits as a signed 64-bit integer, one to a line. Negative zero
  // therefore comes as -9223372036854775808, which stoll still holds.
  std::vector<int64_t> bits;
  for (size_t at = 0; at < expected.size();) {
    const size_t end = expected.find('\n', at);
    bits.push_back(std::stoll(expected.substr(at, end - at)));
    // Ends the loop whether or not the output has a final newline.
    at = end == std::string::npos ? expected.size() : end + 1;
  }
  // A failed script gives fewer lines; stopping here keeps the index below within bits and shows
  // what was printed.
  ASSERT_EQ(bits.size(), std::size(texts)) << expected;
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    // GetDouble also converts the entries kept as integers: 9007199254740993 is 2^53 + 1, which no
    // double holds, and it becomes 9007199254740992 as in Python.
    const double v = doc[rapidjson::SizeType(i)].GetDouble();
    int64_t got;
    std::memcpy(&got, &v, sizeof got);
    EXPECT_EQ(got, bits[i]);
  }
  // Integers as the parser kinds them.
  EXPECT_TRUE(doc[11].IsDouble());
  // Kept as an integer, the value is still exact, though its double is not.
  EXPECT_TRUE(doc[14].IsUint64() && doc[14].GetUint64() == 9007199254740993u);
  // 2^64 is one more than the largest unsigned 64-bit integer, so it can only be kept as a double.
  EXPECT_TRUE(doc[15].IsDouble());
  rapidjson::Document kinds;
  // The values lie on both sides of the 32-bit limits: -2147483648 is the last that fits a signed
  // int, and 4294967295 the last that fits an unsigned one.
  ASSERT_TRUE(parseRapidJSONDoc(kinds, "[-2147483648, -2147483649, 4294967295, 4294967296, -0, 7]"));
  EXPECT_TRUE(kinds[0].IsInt() && kinds[0].GetInt() == INT32_MIN);
  EXPECT_TRUE(!kinds[1].IsInt() && kinds[1].IsInt64() && kinds[1].GetInt64() == -2147483649LL);
  EXPECT_TRUE(kinds[2].IsUint() && !kinds[2].IsInt() && kinds[2].GetUint() == 4294967295u);
  EXPECT_TRUE(!kinds[3].IsUint() && kinds[3].IsUint64());
  // Without a fraction or an exponent, -0 is the integer 0 and has no sign. A double's sign
  // survives because the writer puts -0.0.
  EXPECT_TRUE(kinds[4].IsInt() && kinds[4].GetInt() == 0);
  EXPECT_TRUE(kinds[5].IsInt() && kinds[5].GetInt() == 7);
}

// Python tells the shortest decimals apart from longer ones: a double is
// written as its repr, a float with the fewest digits whose decimal rounds
// to that float (worked out exactly with fractions).
TEST(JsonFile, NumbersAreWrittenAsTheirShortestDecimals) {
  testsupport::TempFolder folder;
  std::mt19937_64 random(183);
  rapidjson::Document doubles, floats;
  doubles.SetArray();
  floats.SetArray();
  // The named values go first because the start of the written text is compared below. They
  // include both sides of the change to exponents: 1e-4 is written 0.0001, but 1e-5 is written
  // 1e-05.
  for (const double v : {1.0, -0.0, 0.5, 1e15 + 0.5, 1e16, 1e-4, 1e-5, 3e-36, 5e-324, DBL_MAX})
    doubles.PushBack(JsonValue(v), doubles.GetAllocator());
  // A float must not be written as the double it widens to: -3.6f would then appear as
  // -3.5999999046325684 instead of -3.6.
  for (const float v : {-3.6f, 0.1f, 1.0f, 36.0f, 48.283844f, 1e-45f, FLT_MAX, 16777216.0f})
    floats.PushBack(jsonFloatOrNull(v), floats.GetAllocator());
  while (doubles.Size() < 5000) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) doubles.PushBack(JsonValue(d), doubles.GetAllocator());
  }
  while (floats.Size() < 5000) {
    const uint32_t bits = uint32_t(random());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) floats.PushBack(jsonFloatOrNull(f), floats.GetAllocator());
  }
  for (const auto& [doc, name] : {std::pair{&doubles, "doubles.json"}, std::pair{&floats, "floats.json"}}) {
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, (folder / name).c_str(), *doc);
    ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  }
  // Compares only the start of the text, which covers the named values; the cut falls inside
  // DBL_MAX, whose first digits are 1.79.
  EXPECT_EQ(jsonFileText(folder / "doubles.json").substr(0, 78),
            "[1.0, -0.0, 0.5, 1000000000000000.5, 1e+16, 0.0001, 1e-05, 3e-36, 5e-324, 1.79");
  EXPECT_EQ(jsonFileText(folder / "floats.json").substr(0, 60),
            "[-3.6, 0.1, 1.0, 36.0, 48.283844, 1e-45, 3.4028235e+38, 1677");
  const std::string script = folder / "shortest.py";
  // Number arrays are written on one line with a comma and a space between elements, so the script
  // can drop the brackets and split the text. It must see the written characters, since a JSON
  // parser would hide how long each number is.
  writeText(script, std::string(testsupport::kShortestFloatPython) + R"PY(
import sys
def tokens(path):
    return open(path).read().strip()[1:-1].split(", ")
bad = [t for t in tokens(sys.argv[1]) if t != repr(float(t))]
bad += [t for t in tokens(sys.argv[2]) if not is_shortest_float(t)]
print("longer than shortest:", len(bad), *bad[:5])
)PY");
  // The script also prints up to five offending numbers after the count, so a failure shows them;
  // the exact line expected here has none.
  EXPECT_EQ(testsupport::runTool("python3 '" + script + "' '" + (folder / "doubles.json") + "' '" +
                                 (folder / "floats.json") + "'"),
            "longer than shortest: 0\n");
}

// Each input as RFC 8259 reads it in UTF-8, Python's json being the oracle
// (its constants NaN and Infinity refused). Two kinds of text Python takes
// are refused: numbers beyond the double range, which Python reads as
// infinities that no JSON file can hold, and escaped surrogates without
// their pair, which stand for no Unicode text and could not be written back
// as UTF-8.
TEST(JsonFile, ReadingAcceptsWhatStrictJsonAcceptsAndLeavesTheFileAlone) {
  testsupport::TempFolder folder;
  struct Case {
    const char* name;
    // A std::string rather than a C string, because some cases contain NUL. Those literals carry
    // the s suffix, without which the text would end at the first NUL.
    std::string bytes;
    bool accepted;
    bool pythonAccepts;  // where it differs
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"object", R"({"version": 11, "a": [1, 2.5, "x"]})", true, true},
      {"scalar root", R"("text")", true, true},
      {"utf-8 text", "{\"name\": \"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac \xf0\x9f\x98\x80\"}", true, true},
      {"escaped pair and NUL", R"({"a": "\ud83d\ude00 \u0000"})", true, true},
      {"white space after", "{}\r\n\t ", true, true},
      {"duplicate keys", R"({"a": {"x": 1}, "a": 1})", true, true},
      {"huge integer", "123456789012345678901234567890", true, true},
      {"tiny real", "1e-400", true, true},
      {"negative zero", "-0", true, true},
      {"invalid byte in a string", "{\"a\": \"\xc3\x28\"}", false, false},
      {"invalid byte in a key", "{\"\xff\": 1}", false, false},
      {"overlong sequence", "[\"\xc0\xaf\"]", false, false},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", false, false},
      {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false, false},
      {"cut sequence", "[\"\xe2\x82\"]", false, false},
      {"NUL and trailing bytes", "{\"version\": 9}\0 trailing"s, false, false},
      {"NUL after the root", "{}\0"s, false, false},
      {"NUL in a string", "[\"a\0b\"]"s, false, false},
      {"trailing bytes", "{} x", false, false},
      {"byte-order mark", "\xef\xbb\xbf{}", false, false},
      {"trailing comma", R"({"a": 1,})", false, false},
      {"raw tab in a string", "[\"a\tb\"]", false, false},
      {"form feed", "\f{}", false, false},
      {"NaN", "[NaN]", false, false},
      {"leading zero", "01", false, false},
      {"empty", "", false, false},
      {"beyond the double range", "1e400", false, true},
      {"negative beyond the double range", "[-1e400]", false, true},
      {"just beyond the double range", "[1.7976931348623159e308, -2e308]", false, true},
      {"the largest double", "[1.7976931348623157e308, 1.7976931348623158e308]", true, true},
      {"lone high surrogate", R"(["\ud800"])", false, true},
      {"lone low surrogate", R"(["\udc00"])", false, true},
  };
  std::string files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = folder / ("case" + std::to_string(i) + ".json");
    writeText(path, c.bytes);
    // Collects the paths in the order of the cases, so that one Python run can judge all the
    // files.
    files += " '" + path + "'";
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    EXPECT_EQ(error.isEmpty(), c.accepted) << (error.isEmpty() ? "" : error.toString().ptr());
    if (!c.accepted) {
      // Whatever the reason for refusing the text, it counts as a parse failure and not as a
      // failure to open the file.
      EXPECT_EQ(error.code(), -2);
    }
    // Loading must leave the file untouched, also when its content is refused.
    EXPECT_EQ(jsonFileText(path), c.bytes);
    // Zero-terminated text cannot hold the NUL cases.
    if (c.bytes.find('\0') == std::string::npos) EXPECT_EQ(parseRapidJSONDoc(doc, c.bytes.c_str()), c.accepted);
  }
  // Prints one digit per file without separators, so the character at i belongs to case i. Both
  // bad UTF-8 and bad JSON raise kinds of ValueError, and parse_constant turns NaN and Infinity
  // into one as well.
  const std::string verdicts = testsupport::runTool(
      "python3 -c '\n"
      "import json, sys\n"
      "def no(name): raise ValueError(name)\n"
      "for p in sys.argv[1:]:\n"
      "    try:\n"
      "        json.loads(open(p, \"rb\").read().decode(\"utf-8\"), parse_constant=no); print(1, end=\"\")\n"
      "    except ValueError:\n"
      "        print(0, end=\"\")\n"
      "'" + files);
  // Any other exception would end the script early and leave fewer digits, so the count is checked
  // before indexing.
  ASSERT_EQ(verdicts.size(), std::size(cases)) << verdicts;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(verdicts[i] == '1', cases[i].pythonAccepts) << cases[i].name;
}

TEST(JsonFile, AReasonNamesWhereTheTextStopsBeingJson) {
  testsupport::TempFolder folder;
  using namespace std::string_literals;
  // The object in the first case is 14 bytes long, so the offset points at the NUL after it: the
  // reader does not take a zero byte for the end of the file. The bad encoding is reported at byte
  // 2, where the broken sequence starts, and the number at its first digit.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"version\": 9}\0 trailing"s, "(at 14 bytes): The document root must not be followed by other values."},
      {"[\"\xc3\x28\"]", "(at 2 bytes): Invalid encoding in string."},
      {R"(["\udc00"])", "(at 9 bytes): The surrogate pair in string is invalid."},
      {"1e400", "(at 0 bytes): Number too big to be stored in double."},
  };
  for (const auto& [bytes, message] : cases) {
    const std::string path = folder / "bad.json";
    writeText(path, bytes);
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(std::string(error.record()->message), "Failed to parse JSON file " + path + " " + message);
    EXPECT_TRUE(doc.IsNull());
  }
}

TEST(JsonFile, AWrittenDocumentIsIndentedByFourAndReadsBack) {
  testsupport::TempFolder folder;
  const std::string path = folder / "out.json";
  rapidjson::Document doc;
  doc.Parse(R"({"Custom": {"noise_threshold": 0.5, "name": "x", "list": [1, 2], "none": []}})");
  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, path.c_str(), doc);
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  // Each object member has its own line, while an array of numbers stays on one line and an empty
  // one is just brackets. No newline follows the last brace.
  EXPECT_EQ(jsonFileText(path),
            "{\n    \"Custom\": {\n        \"noise_threshold\": 0.5,\n        \"name\": \"x\",\n"
            "        \"list\": [1, 2],\n        \"none\": []\n    }\n}");
  rapidjson::Document back;
  loadRapidJSONDocFromFile(error, back, path.c_str());
  ASSERT_TRUE(error.isEmpty());
  EXPECT_TRUE(back == doc);
  // A successful save leaves nothing but its target in the folder.
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"out.json"});

  // The save does not create missing folders; it fails on opening, before anything is written.
  const std::string unwritable = folder / "no/such/folder.json";
  saveRapidJSONDocToFile(error, unwritable.c_str(), doc);
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + unwritable + " for writing");
}

// Each failure leaves the old file as it was and no new file behind.
TEST(JsonFile, AFailedSaveKeepsThePreviousFile) {
  testsupport::TempFolder folder;
  const std::string path = folder / "project.solvane";
  const std::string old = "{\n    \"version\": 11\n}";

  rapidjson::Document infinite;
  // The library's plain Parse takes this number as an infinity without an error, whereas
  // loadRapidJSONDocFromFile refuses numbers beyond the double range. That makes it a way to get
  // an infinity into a document.
  infinite.Parse(R"({"n": -2e+308})");
  ASSERT_FALSE(infinite.HasParseError());
  rapidjson::Document notANumber;
  notANumber.SetObject();
  notANumber.AddMember("nan", std::numeric_limits<double>::quiet_NaN(), notANumber.GetAllocator());
  for (const rapidjson::Document* doc : {&infinite, &notANumber}) {
    // Written anew for each document, so the second case does not depend on how the first one left
    // the file.
    writeText(path, old);
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), *doc);
    ASSERT_FALSE(error.isEmpty()) << "the writer stops at a number JSON cannot hold";
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.record()->where, "zvdx::saveRapidJSONDocToFile");
    EXPECT_EQ(std::string(error.record()->message),
              "Failed to write JSON file " + path + ": a number is not finite");
    EXPECT_EQ(jsonFileText(path), old);
    // The writer meets the bad number only while producing text, so this also checks that the
    // partly written output is gone.
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});
  }

  // 100 KB against a file-size limit of 4 KB: only ferror would tell.
  rapidjson::Document big;
  fillDocument(big, 100'000);
  const std::string before = sha256(path);
  // 64 digits, two spaces, a dash and a newline make 68. Without this check a failing tool could
  // return the same useless text twice, and the comparisons below would pass.
  ASSERT_EQ(before.size(), 68u);
  // The file-size limit applies to a whole process and cannot be raised again without privilege,
  // so it is set in a child and the test process stays unlimited.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process that exceeds the limit. Ignored, it lets the write
    // fail with EFBIG, whose text is "File too large".
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), big);
    const std::string expected = "Failed to write JSON file " + path + ": File too large";
    // The child reports through its exit status, as its test assertions would not reach the
    // parent. _exit skips exit handlers and does not flush output buffers copied from the parent.
    // isEmpty is asked first, so the record is read only when there is an error.
    _exit(!error.isEmpty() && error.code() == -1 && expected == error.record()->message ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's save did not fail with the write error";
  EXPECT_EQ(sha256(path), before);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});

  // A folder that is a plain file stops every user, root too.
  const std::string underFile = path + "/inside.solvane";
  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, underFile.c_str(), big);
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  // The failure comes from opening, so the message is the one for opening and not the one for
  // writing.
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + underFile + " for writing");
  EXPECT_EQ(sha256(path), before);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});
}

TEST(JsonFile, ASaveKeepsTheModeAndReplacesTheFileBehindALink) {
  testsupport::TempFolder folder;
  const std::string real = folder / "real.solvane";
  const std::string link = folder / "link.solvane";
  writeText(real, "{}");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  // The link's target is relative and is resolved from the link's own folder, not from the working
  // directory of the test.
  ASSERT_EQ(symlink("real.solvane", link.c_str()), 0);

  rapidjson::Document doc;
  doc.Parse(R"({"version": 11})");
  ZUtils::ErrorCode error;
  // Renaming a new file onto the link's own name would replace the link and leave real.solvane
  // old, so the save has to work on the file behind it.
  saveRapidJSONDocToFile(error, link.c_str(), doc);
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether it is still a
  // link.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(real.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file-type bits and keeps the permissions. 0640 differs from what a new file
  // gets under the usual umask of 022, so the mode must have been carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(jsonFileText(real), "{\n    \"version\": 11\n}");
  EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"link.solvane", "real.solvane"}));

  // A new file is made as any program makes one: 0666 less the umask.
  const mode_t mask = umask(022);
  const std::string fresh = folder / "fresh.solvane";
  saveRapidJSONDocToFile(error, fresh.c_str(), doc);
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test early.
  umask(mask);
  ASSERT_TRUE(error.isEmpty());
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // 0666 without the bits of 022 is 0644. Setting the umask above makes this independent of the
  // user's own setting, and a temporary file's tighter mode would show here.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace zvdx
