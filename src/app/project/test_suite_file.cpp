/*
 * Turns a JSON suite file into a list of scene and configuration pairs for a benchmark run. The
 * loader resets the suite, parses the document, resolves the paths and marks the suite valid only
 * at the end. The text helpers above it check that the results path stays inside the suite's own
 * folder, and they run before any test case is read.
 */
#include "app/project/test_suite_file.h"

#include <rapidjson/document.h>

#include <cstring>

#include "app/jobs/feature_test_runner.h"
#include "app/project/json_members.h"
#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"

namespace {

const char* suiteText(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

bool hasDotDotComponent(const char* path) {
  for (const char* s = path; (s = std::strstr(s, "..")) != nullptr; s += 2) {
    // Only a whole component counts: "a/../b" matches, while "a..b" and "..." do not. The test for
    // the start comes first so that s[-1] is never read before the text.
    const bool startsComponent = s == path || s[-1] == '/';
    const bool endsComponent = s[2] == '\0' || s[2] == '/';
    if (startsComponent && endsComponent) return true;
  }
  return false;
}

// Whether the full path names the folder or something below it, by its
// text: a ".." that normalising left in below the folder counts as
// climbing out. An empty folder is the current one.
bool liesInFolder(const ZUtils::CharString& folder, const ZUtils::CharString& full) {
  const char* path = suiteText(full);
  const ZUtils::CharString normal = ZUtils::normalizePath(suiteText(folder));
  const char* base = suiteText(normal);
  const size_t n = std::strlen(base);
  // With no folder text to compare, only a relative path passes: a leading slash or a drive such
  // as "C:" is refused.
  if (n == 0) return path[0] != '/' && !(path[0] != '\0' && path[1] == ':') && !hasDotDotComponent(path);
  if (std::strncmp(path, base, n) != 0) return false;
  // The prefix must end at a component boundary: for folder "a/b", "a/b/r.json" passes but
  // "a/bc/r.json" does not. A folder that ends in a slash already supplies that boundary.
  if (path[n] != '\0' && path[n] != '/' && base[n - 1] != '/') return false;
  return !hasDotDotComponent(path + n);
}

}  // namespace

void loadTestSuite(TestSuite& suite, const char* path) {
  suite = TestSuite();
  rapidjson::Document document;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, document, path);
  if (!error.isEmpty()) {
    logError("%s", error.toString().ptr());
    return;
  }
  zvdx::JsonValue tests = getJsonMember(document, "tests");
  if (!tests.IsNull()) {
    readJsonString(tests, "base_path", suite.basePath);
    suite.suiteFolder = ZUtils::getDirectoryName(path);
    ZUtils::CharString results;
    readJsonString(tests, "results_file", results);
    suite.resultsFile = ZUtils::makeFullPath(suiteText(suite.suiteFolder), suiteText(results));
    if (!liesInFolder(suite.suiteFolder, suite.resultsFile)) {
      logError(
          "Test suite %s: its results file %s lies outside the suite's folder; the file is not run as a "
          "test suite.",
          path, suiteText(suite.resultsFile));
      suite = TestSuite();
      return;
    }
    readJsonInt(tests, "force_reload", suite.forceReload);
    const zvdx::JsonValue* cases = nullptr;
    // FindMember requires an object, so the type is tested first. Without an array the list stays
    // empty and the suite ends up invalid.
    if (tests.IsObject()) {
      const auto m = tests.FindMember("test_cases");
      if (m != tests.MemberEnd() && m->value.IsArray()) cases = &m->value;
    }
    if (cases) {
      for (const zvdx::JsonValue& element : cases->GetArray()) {
        if (!element.IsObject()) continue;
        TestCase test;
        ZUtils::CharString scene, config;
        readJsonString(element, "name", test.name);
        readJsonString(element, "zvscene", scene);
        readJsonString(element, "zvdx", config);
        readJsonFloat(element, "samples_mult", test.scale);
        test.scenePath = ZUtils::makeFullPath(suiteText(suite.basePath), suiteText(scene));
        test.configPath = ZUtils::makeFullPath(suiteText(suite.suiteFolder), suiteText(config));
        suite.testCases.append(std::move(test));
      }
    }
  }
  suite.valid = !suite.basePath.isEmpty() && !suite.resultsFile.isEmpty() && suite.testCases.count > 0;
  suite.currentPosition = 0;
}
