// Benchmark suite files: what makes a suite valid, how its paths resolve
// against the base folder and the suite's own folder, and that a results
// file outside that folder is refused.
#include "app/project/test_suite_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "app/jobs/feature_test_runner.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"

namespace {

using testsupport::LogCapture;

// An empty CharString may hand out a null pointer. EXPECT_STREQ tells null from "", and a
// std::string must not be built from null, so null becomes "".
const char* text(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

// A suite file in a temporary folder of its own, so that the suite's folder is known and differs
// from case to case.
struct SuiteFile {
  testsupport::TempFolder folder;
  // Built from folder, which therefore has to be declared first.
  std::string path = folder / "suite.solvane";

  TestSuite load(const std::string& json) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the loader opens the file. Binary mode keeps them exactly as given.
    std::ofstream(path, std::ios::binary) << json;
    TestSuite suite;
    loadTestSuite(suite, path.c_str());
    return suite;
  }
};

// Wraps the members in the "tests" object; the two closing braces end that object and the
// document.
std::string suiteWith(const std::string& members) { return R"({"tests":{)" + members + "}}"; }

// The smallest list that satisfies the need for a test case, for tests that are about other
// members.
constexpr const char* kOneCase = R"("test_cases":[{"name":"t","zvscene":"s.zvscene"}])";

// A suite needs a non-empty "base_path" and at least one object in the "test_cases" array. Array
// entries of other types do not count, so [1,"x",null,[]] is as good as empty, and an object in
// place of the array is refused.
TEST(TestSuiteFile, ValidWithABasePathAResultsFileAndATestCase) {
  struct Case {
    std::string json;
    bool valid;
  } cases[] = {
      {suiteWith(R"("base_path":"/b","results_file":"r.txt",)" + std::string(kOneCase)), true},
      {R"({"cameras":[],"version":11})", false},  // a project file
      {suiteWith(R"("results_file":"r.txt",)" + std::string(kOneCase)), false},
      {suiteWith(R"("base_path":"","results_file":"r.txt",)" + std::string(kOneCase)), false},
      {suiteWith(R"("base_path":"/b","results_file":"r.txt","test_cases":[])"), false},
      {suiteWith(R"("base_path":"/b","results_file":"r.txt","test_cases":[1,"x",null,[]])"), false},
      {suiteWith(R"("base_path":"/b","results_file":"r.txt","test_cases":{"name":"t"})"), false},
      // Without "results_file" the results go to the suite's folder.
      {suiteWith(R"("base_path":"/b",)" + std::string(kOneCase)), true},
      {R"({"tests":[1,2]})", false},
      {R"({"tests":null})", false},
      {"[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SuiteFile file;
    const TestSuite suite = file.load(c.json);
    EXPECT_EQ(suite.valid, c.valid);
    // The position and the window keep these values whether the suite was accepted or not.
    EXPECT_EQ(suite.currentPosition, 0);
    EXPECT_EQ(suite.windowStart, 25);
    EXPECT_EQ(suite.windowEnd, 100);
  }
}

// Scenes resolve against the base path, while configurations and the results file resolve against
// the folder of the suite. Absolute paths are taken as they are.
TEST(TestSuiteFile, PathsResolveAgainstTheBaseAndTheSuitesFolder) {
  SuiteFile file;
  const std::string folder = file.folder.path();
  const TestSuite suite =
      file.load(suiteWith(R"("base_path":"/bench","results_file":"out.txt","force_reload":2,)"
                          R"("test_cases":[{"name":"a","zvscene":"s/a.zvscene","zvdx":"a.zvdx"},)"
                          R"({"name":"b","zvscene":"/abs/b.zvscene","zvdx":"/cfg/b.zvdx",)"
                          R"("samples_mult":2},)"
                          R"({"samples_mult":0.5},)"
                          R"({"name":"d","samples_mult":"2"}])"));
  ASSERT_TRUE(suite.valid);
  EXPECT_STREQ(text(suite.basePath), "/bench");
  EXPECT_STREQ(text(suite.suiteFolder), folder.c_str());
  EXPECT_EQ(text(suite.resultsFile), folder + "/out.txt");
  EXPECT_EQ(suite.forceReload, 2);
  // Stops here on a wrong count, since the loop below indexes four cases.
  ASSERT_EQ(suite.testCases.count, 4);
  // What each case should hold after loading; a member left out of the JSON gives the bare folder
  // it would have been resolved against.
  struct Expected {
    const char* name;
    std::string scene;
    std::string config;
    float scale;
  } expected[] = {
      {"a", "/bench/s/a.zvscene", folder + "/a.zvdx", 1.0f},
      {"b", "/abs/b.zvscene", "/cfg/b.zvdx", 2.0f},  // an integer multiplier reads as a number
      {"", "/bench", folder, 0.5f},                  // no scene: the base path itself
      {"d", "/bench", folder, 1.0f},                 // a multiplier that is no number keeps 1
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TestCase& t = suite.testCases[i];
    EXPECT_STREQ(text(t.name), expected[i].name);
    EXPECT_EQ(text(t.scenePath), expected[i].scene);
    EXPECT_EQ(text(t.configPath), expected[i].config);
    EXPECT_EQ(t.scale, expected[i].scale);
    EXPECT_EQ(t.result, 0);
  }
}

// What counts is where the name ends up, not whether it contains "..": "sub/deeper/../r.txt" stays
// inside and is shortened to "/sub/r.txt", while "./../x" leaves the folder. An empty name gives
// the folder itself. A refusal costs the suite its test cases and logs one error.
TEST(TestSuiteFile, AResultsFileOutsideTheSuitesFolderMakesTheSuiteInvalid) {
  struct Case {
    const char* results;
    bool valid;
    const char* resolved;  // below the suite's folder; null when refused
  } cases[] = {
      {"r.txt", true, "/r.txt"},
      {"sub/r.txt", true, "/sub/r.txt"},
      {"sub/deeper/../r.txt", true, "/sub/r.txt"},
      {"./r.txt", true, "/r.txt"},
      {"", true, ""},
      {"../x", false, nullptr},
      {"./../x", false, nullptr},
      {"/tmp/elsewhere.txt", false, nullptr},
      {"//server/share/r.txt", false, nullptr},
      {"C:/results.txt", false, nullptr},
      {"..\\\\x", false, nullptr},  // a backslash separates too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results);
    SuiteFile file;
    // Set up just before loading, so the lines it holds come from this one call.
    LogCapture log;
    const TestSuite suite = file.load(
        suiteWith(R"("base_path":"/b","results_file":")" + std::string(c.results) + R"(",)" + kOneCase));
    EXPECT_EQ(suite.valid, c.valid);
    const std::string folder = file.folder.path();
    if (c.resolved) {
      EXPECT_EQ(text(suite.resultsFile), folder + c.resolved);
      EXPECT_TRUE(log.lines.empty());
    } else {
      EXPECT_EQ(suite.testCases.count, 0);
      // An assertion and not an expectation, because the next lines index the first message.
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].first, zvdx::kLogError);
      EXPECT_NE(log.lines[0].second.find("lies outside the suite's folder"), std::string::npos)
          << log.lines[0].second;
      // The message has to name the suite file as well as the reason.
      EXPECT_NE(log.lines[0].second.find(file.path), std::string::npos) << "names the suite";
    }
  }
  // The same name inside the folder, given as an absolute path, is kept.
  SuiteFile file;
  // Being absolute is no ground for refusal by itself; this path lies in the suite's folder and
  // comes back unchanged.
  const std::string inside = file.folder / "r.txt";
  const TestSuite suite =
      file.load(suiteWith(R"("base_path":"/b","results_file":")" + inside + R"(",)" + kOneCase));
  EXPECT_TRUE(suite.valid);
  EXPECT_EQ(text(suite.resultsFile), inside);
}

// Covers a syntax error (a trailing comma), an empty file, nesting beyond the reader's limit and a
// file that is not there. Each leaves the suite invalid with exactly one message that names the
// file.
TEST(TestSuiteFile, AFileThatDoesNotReadIsLoggedAtErrorLevel) {
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {R"({"tests":{"base_path":"/b",}})", "Failed to parse JSON file "},
      {"", "The document is empty."},
      {std::string(600, '[') + std::string(600, ']'), "The document is nested too deeply."},
  };
  // The 600 brackets are balanced, so in that case depth alone is the reason for the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SuiteFile file;
    LogCapture log;
    EXPECT_FALSE(file.load(c.bytes).valid);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, zvdx::kLogError);
    EXPECT_NE(log.lines[0].second.find(c.message), std::string::npos) << log.lines[0].second;
    EXPECT_NE(log.lines[0].second.find(file.path), std::string::npos) << log.lines[0].second;
  }
  LogCapture log;
  TestSuite suite;
  // Set beforehand to show that a failed load clears the flag and does not merely leave it as it
  // was.
  suite.valid = true;
  loadTestSuite(suite, "/nonexistent/suite.solvane");
  EXPECT_FALSE(suite.valid);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].second.find("Failed to open file /nonexistent/suite.solvane for reading"),
            std::string::npos);
}

// Every member of a suite replaced in turn by each JSON type: a member of
// another type reads as absent.
TEST(TestSuiteFile, MembersOfAnotherTypeReadAsAbsent) {
  // One JSON value with the types it may be read as. A whole number is an int only if it fits 32
  // bits: 4294967296 is 2^32, so it has isNumber but not isInt.
  struct Value {
    const char* json;
    bool isInt, isNumber, isString, isObject, isArray;
  };
  const Value values[] = {
      {"null", false, false, false, false, false},  {"true", false, false, false, false, false},
      {"false", false, false, false, false, false}, {"0", true, true, false, false, false},
      {"-3", true, true, false, false, false},      {"4294967296", false, true, false, false, false},
      {"2.5", false, true, false, false, false},    {"1e300", false, true, false, false, false},
      {"\"\"", false, false, true, false, false},   {"\"x\"", false, false, true, false, false},
      {"[]", false, false, false, false, true},     {"[1,{\"a\":[]}]", false, false, false, false, true},
      {"{}", false, false, false, true, false},     {"{\"a\":1}", false, false, false, true, false},
  };
  // "%s" in the file stands for the value put in.
  struct Member {
    // One place in a suite: its name, a document with a single gap, and the check that states what
    // any of the values must lead to there.
    const char* where;
    std::string json;
    std::function<void(const Value&, const TestSuite&, const std::string& folder)> check;
  };
  const Member members[] = {
      {"tests", R"({"tests":%s})",
       [](const Value& v, const TestSuite& s, const std::string&) { EXPECT_FALSE(s.valid); }},
      {"base_path", R"({"tests":{"base_path":%s,"test_cases":[{"name":"t"}]}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         // An empty string has the right type but still gives no base path, so it is excluded
         // here.
         EXPECT_EQ(s.valid, v.isString && std::string(v.json) != "\"\"");
       }},
      {"results_file", R"({"tests":{"base_path":"/b","results_file":%s,"test_cases":[{"name":"t"}]}})",
       [](const Value& v, const TestSuite& s, const std::string& folder) {
         EXPECT_TRUE(s.valid);
         // The empty string and the wrong types end the same way, with the suite's folder itself
         // as the result.
         EXPECT_EQ(text(s.resultsFile), std::string(v.json) == "\"x\"" ? folder + "/x" : folder);
       }},
      {"force_reload", R"({"tests":{"base_path":"/b","force_reload":%s,"test_cases":[{"name":"t"}]}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         EXPECT_TRUE(s.valid);
         // std::stoi only runs on the values marked as int, "0" and "-3"; it would throw on text
         // such as "null".
         EXPECT_EQ(s.forceReload, v.isInt ? std::stoi(v.json) : 0);
       }},
      {"test_cases", R"({"tests":{"base_path":"/b","test_cases":%s}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         // Of the two arrays only [1,{"a":[]}] makes a valid suite: the 1 is passed over and the
         // object counts, even without any known member.
         EXPECT_EQ(s.valid, v.isArray && std::string(v.json) != "[]") << "an object in the array is a case";
       }},
      {"a test case", R"({"tests":{"base_path":"/b","test_cases":[%s]}})",
       [](const Value& v, const TestSuite& s, const std::string&) { EXPECT_EQ(s.valid, v.isObject); }},
      {"name", R"({"tests":{"base_path":"/b","test_cases":[{"name":%s}]}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         ASSERT_TRUE(s.valid);
         // An absent name and an empty one cannot be told apart; both read as "".
         EXPECT_STREQ(text(s.testCases[0].name), std::string(v.json) == "\"x\"" ? "x" : "");
       }},
      {"zvscene", R"({"tests":{"base_path":"/b","test_cases":[{"zvscene":%s}]}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         ASSERT_TRUE(s.valid);
         // Anything but "x" leaves the base path alone as the scene path.
         EXPECT_STREQ(text(s.testCases[0].scenePath), std::string(v.json) == "\"x\"" ? "/b/x" : "/b");
       }},
      {"zvdx", R"({"tests":{"base_path":"/b","test_cases":[{"zvdx":%s}]}})",
       [](const Value& v, const TestSuite& s, const std::string& folder) {
         ASSERT_TRUE(s.valid);
         EXPECT_EQ(text(s.testCases[0].configPath), std::string(v.json) == "\"x\"" ? folder + "/x" : folder);
       }},
      {"samples_mult", R"({"tests":{"base_path":"/b","test_cases":[{"samples_mult":%s}]}})",
       [](const Value& v, const TestSuite& s, const std::string&) {
         ASSERT_TRUE(s.valid);
         const float scale = s.testCases[0].scale;
         // 1e300 is a JSON number but lies far beyond the range of float, so the multiplier must
         // not turn into infinity. Its exact value is left open.
         EXPECT_TRUE(std::isfinite(scale));
         if (!v.isNumber) EXPECT_EQ(scale, 1.0f);
         if (std::string(v.json) == "2.5") EXPECT_EQ(scale, 2.5f);
       }},
  };
  // Each pair of member and value gets a suite file and a log of its own, so no result carries
  // over.
  for (const Member& m : members) {
    for (const Value& v : values) {
      // A copy, so that the gap in the member's document is still there for the next value.
      std::string json = m.json;
      // Replaces the two characters of the gap; a document without one would make replace() throw.
      // With "2.5" in "samples_mult" the case becomes {"samples_mult":2.5}.
      json.replace(json.find("%s"), 2, v.json);
      SCOPED_TRACE(json);
      SuiteFile file;
      LogCapture log;
      const TestSuite suite = file.load(json);
      m.check(v, suite, file.folder.path());
      // A wrong type is passed over in silence even where it makes the suite invalid; only files
      // that do not read and refused results files are logged.
      EXPECT_TRUE(log.lines.empty()) << "no message for a member of another type";
    }
  }
}

}  // namespace
