// libFuzzer target: the reader of benchmark suite files. Whatever the text,
// a suite is read exactly when it is a JSON object holding a "tests" object,
// it has one test per object of "test_cases", the run is active exactly with
// a base folder, a results file and a test, every test's frame window stays
// inside the frame slots, and a read suite written out reads back equal.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/jobs/feature_test_runner.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

const char* text(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

bool same(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  return std::strcmp(text(a), text(b)) == 0;
}

std::string writeSuite(const FeatureTestRunner& runner) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("tests");
  w.StartObject();
  if (!runner.root.isEmpty()) {
    w.Key("base_path");
    w.String(text(runner.root));
  }
  if (!runner.resultsPath.isEmpty()) {
    w.Key("results_file");
    w.String(text(runner.resultsPath));
  }
  w.Key("force_reload");
  w.Bool(runner.forceReload);
  w.Key("test_cases");
  w.StartArray();
  for (const FeatureTestRunner::Test& t : runner.tests) {
    w.StartObject();
    w.Key("name");
    w.String(text(t.name));
    w.Key("zvscene");
    w.String(text(t.scenePath));
    w.Key("zvdx");
    w.String(text(t.configPath));
    if (std::isfinite(t.scale)) {
      w.Key("samples_mult");
      w.Double(double(t.scale));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return buffer.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* body = reinterpret_cast<const char*>(data);
  FeatureTestRunner runner;
  const bool read = readFeatureTestSuiteText(body, size, runner);

  rapidjson::Document doc;
  doc.Parse(body, size);
  const bool suite =
      !doc.HasParseError() && doc.IsObject() && doc.HasMember("tests") && doc["tests"].IsObject();
  expect(read == suite, "read exactly the JSON objects with a tests object");
  if (!read) return 0;

  const rapidjson::Value& t = doc["tests"];
  size_t cases = 0;
  if (t.HasMember("test_cases") && t["test_cases"].IsArray())
    for (const rapidjson::Value& c : t["test_cases"].GetArray()) cases += c.IsObject() ? 1 : 0;
  expect(runner.tests.size() == cases, "one test per case object");
  // Present: a string member whose text (up to a zero) is not empty.
  auto present = [&t](const char* key) {
    return t.HasMember(key) && t[key].IsString() && t[key].GetString()[0] != '\0';
  };
  expect(runner.active == (present("base_path") && present("results_file") && !runner.tests.empty()),
         "active with base, results and a test");
  for (const FeatureTestRunner::Test& test : runner.tests) {
    const auto [start, end] =
        FeatureTestRunner::scaledWindow(runner.windowStart, runner.windowEnd, test.scale);
    expect(0 <= start && start <= end && end <= FeatureTestRunner::kFrameSlots,
           "the window stays in the slots");
    expect(start < end || end == 0, "a window is at least one frame where it has an end");
  }

  const std::string written = writeSuite(runner);
  FeatureTestRunner again;
  expect(readFeatureTestSuiteText(written.data(), written.size(), again), "a read suite writes out readable");
  expect(same(again.root, runner.root) && same(again.resultsPath, runner.resultsPath),
         "paths read back equal");
  expect(again.forceReload == runner.forceReload, "force reload reads back equal");
  expect(again.tests.size() == runner.tests.size(), "the tests read back");
  for (size_t i = 0; i < runner.tests.size(); ++i) {
    const FeatureTestRunner::Test &a = runner.tests[i], &b = again.tests[i];
    expect(same(a.name, b.name) && same(a.scenePath, b.scenePath) && same(a.configPath, b.configPath),
           "a test's texts read back equal");
    if (std::isfinite(a.scale)) expect(a.scale == b.scale, "a test's scale reads back equal");
  }
  return 0;
}
