// libFuzzer target: the reader of benchmark suite files. Whatever the bytes,
// the reader does not crash; a suite is valid exactly when the file is a
// JSON object whose "tests" object has a non-empty "base_path", a results
// file inside the suite's folder and at least one case object; a valid
// suite never writes its results outside that folder; it has one test per
// case object, every frame window stays inside the frame slots, and a suite
// written back reads back equal.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/jobs/feature_test_runner.h"
#include "app/project/test_suite_file.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;

const char* text(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

bool same(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  return std::strcmp(text(a), text(b)) == 0;
}

const std::string& inputPath() {
  static const std::string path =
      fuzzsupport::scratchFile("fuzz_feature_test_suite_", "suite.solvane");
  return path;
}

void writeFile(const std::string& path, const void* data, size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

// The suite as a file that gives the same suite: paths as the reader made
// them, the results file by its name below the folder.
std::string writeSuite(const TestSuite& suite, const std::string& folder) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("tests");
  w.StartObject();
  w.Key("base_path");
  w.String(text(suite.basePath));
  const std::string results = text(suite.resultsFile);
  w.Key("results_file");
  w.String(results.size() > folder.size() ? results.c_str() + folder.size() + 1 : "");
  w.Key("force_reload");
  w.Int(suite.forceReload);
  w.Key("test_cases");
  w.StartArray();
  for (int i = 0; i < suite.testCases.count; ++i) {
    const TestCase& t = suite.testCases[i];
    w.StartObject();
    w.Key("name");
    w.String(text(t.name));
    if (text(t.scenePath)[0] == '/') {
      w.Key("zvscene");
      w.String(text(t.scenePath));
    }
    w.Key("zvdx");
    w.String(text(t.configPath));
    w.Key("samples_mult");
    w.Double(double(t.scale));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return buffer.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = inputPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  writeFile(path, data, size);
  TestSuite suite;
  suite.valid = true;
  loadTestSuite(suite, path.c_str());

  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, path.c_str());
  const rapidjson::Value* tests = nullptr;
  if (error.isEmpty() && doc.IsObject() && doc.HasMember("tests") && doc["tests"].IsObject())
    tests = &doc["tests"];
  auto nonEmpty = [tests](const char* key) {
    return tests->HasMember(key) && (*tests)[key].IsString() && (*tests)[key].GetString()[0] != '\0';
  };
  int caseObjects = 0;
  if (tests && tests->HasMember("test_cases") && (*tests)["test_cases"].IsArray())
    for (const rapidjson::Value& c : (*tests)["test_cases"].GetArray()) caseObjects += c.IsObject() ? 1 : 0;
  const std::string results = text(suite.resultsFile);
  const bool inside = results == folder || results.compare(0, folder.size() + 1, folder + "/") == 0;
  expect(!suite.valid || inside, "a valid suite writes its results inside its folder");
  expect(suite.testCases.count == 0 || suite.testCases.count == caseObjects, "one test per case object");
  expect(suite.valid == (tests && nonEmpty("base_path") && inside && caseObjects > 0),
         "valid with a base, a results file inside the folder and a test");
  expect(suite.currentPosition == 0 && suite.windowStart == 25 && suite.windowEnd == 100,
         "the runner settings reset");
  for (int i = 0; i < suite.testCases.count; ++i) {
    const TestCase& t = suite.testCases[i];
    expect(std::isfinite(t.scale), "a multiplier is a number");
    const auto [start, end] = FeatureTestRunner::scaledWindow(suite.windowStart, suite.windowEnd, t.scale);
    expect(0 <= start && start <= end && end <= FeatureTestRunner::kFrameSlots,
           "the window stays in the slots");
    expect(start < end || end == 0, "a window is at least one frame where it has an end");
  }
  if (!suite.valid) return 0;

  const std::string written = writeSuite(suite, folder);
  writeFile(path, written.data(), written.size());
  TestSuite again;
  loadTestSuite(again, path.c_str());
  expect(again.valid, "a valid suite written back is valid");
  expect(same(again.basePath, suite.basePath) && same(again.resultsFile, suite.resultsFile),
         "paths read back");
  expect(again.forceReload == suite.forceReload, "force reload reads back");
  expect(again.testCases.count == suite.testCases.count, "the tests read back");
  for (int i = 0; i < suite.testCases.count; ++i) {
    const TestCase &a = suite.testCases[i], &b = again.testCases[i];
    expect(same(a.name, b.name) && same(a.configPath, b.configPath),
           "a test's name and configuration read back");
    expect(text(a.scenePath)[0] != '/' || same(a.scenePath, b.scenePath), "an absolute scene reads back");
    expect(a.scale == b.scale, "a test's multiplier reads back");
  }
  return 0;
}
