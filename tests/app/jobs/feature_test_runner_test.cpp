// The feature-test runner with a stand-in for the core's image save, which
// writes one fixed PNG: regression trees, verdicts by file size (there is no
// compare tool here), benchmark suites and their frame window.
#include <cstring>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/jobs/feature_test_runner.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so PNG bytes compare exactly. A file that cannot be opened gives
// an empty string and no error, so a result file that was not written shows up as too few lines in
// the caller.
std::string ftRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a test can name a deep path in one call. The temporary
// stream closes at the end of its statement, so the bytes are on disk when the function returns;
// an older file is overwritten.
void ftWrite(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Splits at newlines and drops them. A text that ends in a newline gives no empty last entry,
// which lets the tests compare line counts and the tail of a report exactly.
std::vector<std::string> ftLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Shares one encoded image between the runner's save hook and the expectations. A test lays out a
// tree below tmp, calls runRegression or drives a prepared runner itself, then reads
// test_results.txt and the images. status and exitCodes keep what the runner reported after the
// runner itself is gone.
class FeatureTestRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    QImage image(16, 8, QImage::Format_RGBA8888);
    // Steps of 16 and 32 give every pixel its own colour while the largest values, 240 and 224,
    // still fit an 8-bit channel.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgba(x * 16, y * 32, 7, 255));
    render = tmp / "render.png";
    ASSERT_TRUE(image.save(QString::fromStdString(render)));
    // The encoded file is what the tests compare, not the pixels, so it is read back once and
    // copied byte for byte from then on.
    renderBytes = ftRead(render);
  }
  // The runner with the fixed image as every render.
  void prepare(FeatureTestRunner& runner) {
    // Both hooks capture the fixture, so a prepared runner must not outlive it. Each save writes
    // the same bytes, which makes a render differ from a reference only when the test planted a
    // different reference.
    runner.saveImage = [this](const char* path) {
      ++saves;
      ftWrite(path, renderBytes);
      return true;
    };
    // The code goes into a list rather than a single value, so a test can tell one end of the run
    // from two.
    runner.endProcess = [this](int code) { exitCodes.push_back(code); };
  }
  // A regression run to its end: every test renders its samples at once.
  void runRegression(const std::string& root) {
    // The ASSERT lines below leave only this helper when they fail; the calling test goes on, with
    // status still holding its earlier value.
    FeatureTestRunner runner;
    prepare(runner);
    runner.start(nullptr, root.c_str(), false);
    ASSERT_TRUE(runner.active);
    // The expected verdicts rest on the file-size ratio, which decides only when the runner has
    // found no compare tool on the search path.
    ASSERT_TRUE(runner.compareTool.isEmpty()) << "no compare tool on this machine";
    // The bound turns a runner that does not finish into a failed expectation below instead of a
    // hanging test.
    for (int ticks = 0; runner.active && ticks < 100; ++ticks) {
      // Reports as many samples as the runner asked for, so the current test counts as fully
      // rendered on the very next step.
      runner.recordFrame(runner.samplesToRender, 0, 0.0f);
      QString config;
      ZUtils::CharString scene;
      runner.step(config, scene);
    }
    EXPECT_FALSE(runner.active);
    EXPECT_TRUE(runner.done);
    // Taken before the runner goes out of scope, for the caller to check afterwards.
    status = runner.statusText();
  }

  testsupport::TempFolder tmp;
  std::string render;
  std::string renderBytes;
  int saves = 0;
  std::vector<int> exitCodes;
  QString status;
};

// Runs the same tree twice. The first run finds no reference beside x.zvscene, reports GEN and
// stores the render as x.png; the second finds that file identical and so writes the summary
// without a line for the test.
TEST_F(FeatureTestRunnerTest, RegressionTreeGeneratesThenPassesAndSummarisesEveryFolder) {
  const std::string root = tmp / "root";
  ftWrite(root + "/a/b/x.zvscene", "scene");
  ftWrite(root + "/a/notes.txt", "not a scene");
  fs::create_directories(root + "/empty");

  runRegression(root);
  const std::vector<std::string> first = ftLines(ftRead(root + "/test_results.txt"));
  // Six fixed lines, 0 to 5, come before the folder list. The check keeps the indexing and the
  // iterator arithmetic below inside the vector.
  ASSERT_GE(first.size(), 8u);
  EXPECT_TRUE(std::regex_match(first[0], std::regex(R"(^Running tests on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")))
      << first[0];
  // A generated reference is listed by its path relative to the root, unlike the FAIL and REGEN
  // lines of the ratio test, which carry the full path.
  EXPECT_EQ(first[1], "[GEN  ] a/b/x.zvscene");
  EXPECT_EQ(first[2], std::string(100, '-'));
  EXPECT_EQ(first[3], "Summary");
  EXPECT_EQ(first[4], std::string(100, '-'));
  EXPECT_TRUE(std::regex_match(first[5], std::regex(R"(Tests ran for 0 minute\(s\) \d+ second\(s\) !)")))
      << first[5];
  // Folders without scenes below them are not listed.
  const std::vector<std::string> groups(first.begin() + 6, first.end());
  // The comparison takes in the whole tail, so it also proves that "empty" is absent and that
  // nothing follows the list. Each level below the root adds one tab.
  EXPECT_EQ(groups, (std::vector<std::string>{"root - passed all 1 tests", "\ta - passed all 1 tests",
                                              "\t\tb - passed all 1 tests"}));
  EXPECT_EQ(ftRead(root + "/a/b/x.png"), renderBytes) << "the render became the reference";
  EXPECT_TRUE(status.startsWith(QStringLiteral("Failed 0 of 1 tests, ran for "))) << status.toStdString();

  runRegression(root);
  const std::string second = ftRead(root + "/test_results.txt");
  // Test lines start with a bracketed tag and the report opens with its date line, so a newline
  // followed by a bracket finds a test line wherever it stands.
  EXPECT_EQ(second.find("\n["), std::string::npos) << "an identical render writes no test line:\n" << second;
  EXPECT_NE(second.find("\t\tb - passed all 1 tests"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "/a/b/__tmp.png"));
}

// Builds one chain of folders too deep to follow and two links that lead back to folders above
// them. Without both guards the scan would reach too_deep.zvscene or meet x.zvscene again through
// a link.
TEST_F(FeatureTestRunnerTest, AScanStopsAtItsDepthBoundAndAtLinksBackUpTheTree) {
  const std::string root = tmp / "root";
  ftWrite(root + "/a/b/x.zvscene", "scene");
  fs::create_directory_symlink(root + "/a", root + "/a/b/up");
  fs::create_directory_symlink(root, root + "/a/top");
  std::string deep = root + "/d";
  // The path starts with one folder d and gains 80 more, so the scene lies 81 folders below the
  // root.
  for (int level = 0; level < 80; ++level) deep += "/d";
  ftWrite(deep + "/too_deep.zvscene", "scene");
  // Lies on the same chain, three folders down, which shows that the bound cuts off the deep end
  // and not the entire branch.
  ftWrite(root + "/d/d/d/near.zvscene", "scene");

  testsupport::LogCapture log;
  FeatureTestRunner runner;
  prepare(runner);
  // The scan is done inside start, so the list of tests can be checked without a single step.
  runner.start(nullptr, root.c_str(), false);
  std::vector<std::string> scenes;
  for (const FeatureTestRunner::Test& test : runner.tests)
    scenes.push_back(fs::path(test.scenePath.ptr()).filename());
  // Sorting leaves the scan order out of this test. The exact comparison would still catch a scene
  // found twice, since duplicates stay in the vector.
  std::sort(scenes.begin(), scenes.end());
  EXPECT_EQ(scenes, (std::vector<std::string>{"near.zvscene", "x.zvscene"}));
  EXPECT_TRUE(log.has("folders below")) << "the depth bound is named";
  EXPECT_TRUE(log.has("leads back to"));
}

TEST_F(FeatureTestRunnerTest, WithoutTheCompareToolTheFileSizeRatioDecides) {
  // A failed test keeps its reference and puts the render into x.FAILED.png; a regenerated one
  // replaces the reference and leaves no failed image. The scales give render-to-reference ratios
  // of about 0.97, 0.985, 1.015 and 1.03, so the verdict changes between 1.5 and 3 percent on
  // either side.
  struct Case {
    double referenceScale;
    const char* tag;
    bool failedImage;
    bool referenceReplaced;
  } cases[] = {
      {1.03, "[FAIL ]", true, false},
      {1.015, "[REGEN]", false, true},
      {0.985, "[REGEN]", false, true},
      {0.97, "[FAIL ]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referenceScale);
    const std::string root = tmp / ("ratio" + std::to_string(int(c.referenceScale * 1000)));
    const std::string scene = root + "/s/x.zvscene";
    ftWrite(scene, "scene");
    // Another image of the wanted size: the render's bytes, cut or padded.
    std::string reference = renderBytes;
    // Scales above 1 pad the copy with 'p', scales below 1 cut it; the size is truncated to whole
    // bytes.
    reference.resize(size_t(double(renderBytes.size()) * c.referenceScale), 'p');
    // Changes the first byte after the 8-byte PNG signature, so the two files differ in content
    // and not just in length.
    reference[8] ^= 1;
    ftWrite(root + "/s/x.png", reference);
    // Left as if by an earlier run: a failure has to overwrite it and a regeneration has to remove
    // it, both checked below.
    ftWrite(root + "/s/x.FAILED.png", "stale");

    runRegression(root);
    const std::vector<std::string> lines = ftLines(ftRead(root + "/test_results.txt"));
    ASSERT_GE(lines.size(), 2u);
    // Uses the real sizes instead of 1 / referenceScale, because the truncation above shifts the
    // ratio and the report prints six decimals.
    const double ratio = double(renderBytes.size()) / double(reference.size());
    char details[128];
    std::snprintf(details, sizeof details, "   =dpx=0 =err=0.000000 =norm=0.000000 =fratio=%f", ratio);
    EXPECT_EQ(lines[1], std::string(c.tag) + " " + scene + details);
    EXPECT_EQ(fs::exists(root + "/s/x.FAILED.png"), c.failedImage);
    if (c.failedImage) {
      EXPECT_EQ(ftRead(root + "/s/x.FAILED.png"), renderBytes);
    }
    EXPECT_EQ(ftRead(root + "/s/x.png"), c.referenceReplaced ? renderBytes : reference);
    EXPECT_FALSE(fs::exists(root + "/s/__tmp.png"));
    // A regenerated reference counts as a pass in the folder summary.
    const std::string summary = c.failedImage ? "failed 1 / 1 tests" : "passed all 1 tests";
    for (const char* group : {"\ts - ", "ratio"})
      EXPECT_NE(ftRead(root + "/test_results.txt").find(std::string(group)), std::string::npos) << group;
    EXPECT_NE(ftRead(root + "/test_results.txt").find("\ts - " + summary), std::string::npos);
  }
}

// A compare tool on the search path decides unless the device flag keeps it
// out; one left in the test tree is never started.
TEST_F(FeatureTestRunnerTest, TheCompareToolOnThePathDecidesAndItsSumsAreReported) {
  const std::string tools = tmp / "tools";
  // Copied into a string at once, because the later setenv calls may invalidate the pointer that
  // getenv returned.
  const char* savedPath = std::getenv("PATH");
  const std::string oldPath = savedPath ? savedPath : "";
  // The script prints the same sums and the word FAIL whatever its exit code, so the first two
  // cases show that the code alone picks the verdict: 1 fails, 0 regenerates, although the
  // reference is twice the render's size.
  struct Case {
    int exitCode;
    bool deviceFlag;
    const char* line;
  } cases[] = {
      {1, false, "[FAIL ] %s   =dpx=42 =err=12.500000 =norm=0.250000 =fratio=%f"},
      {0, false, "[REGEN] %s   =dpx=42 =err=12.500000 =norm=0.250000 =fratio=%f"},
      // The flag: the size ratio (about 0.5 here) decides, the tool is not asked.
      {0, true, "[FAIL ] %s   =dpx=0 =err=0.000000 =norm=0.000000 =fratio=%f"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    // The script records its arguments from the third on and prints lines ending in CR LF. "error
    // sum" ends both sum lines, so the runner has to tell 0.25 (norm) from 12.5 (err) correctly.
    ftWrite(tools + "/perceptualdiff",
            "#!/bin/sh\necho \"$3 $4 $5 $6 $7\" > " + tools +
                "/args\n"
                "printf 'FAIL: Images are visibly different\\r\\n42 pixels are different\\r\\n"
                "0.25 normalzied error sum\\r\\n12.5 error sum\\r\\n'\nexit " +
                std::to_string(c.exitCode) + "\n");
    // A freshly written file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(tools + "/perceptualdiff", fs::perms::owner_all);
    const std::string root = tmp / ("tool" + std::to_string(index++));
    const std::string scene = root + "/x.zvscene";
    ftWrite(scene, "scene");
    std::string reference = renderBytes + renderBytes;
    ftWrite(root + "/x.png", reference);
    // A program inside the tree that would pass everything.
    ftWrite(root + "/perceptualdiff.exe", "#!/bin/sh\nexit 0\n");
    fs::permissions(root + "/perceptualdiff.exe", fs::perms::owner_all);
    ftWrite(root + "/perceptualdiff", "#!/bin/sh\nexit 0\n");
    fs::permissions(root + "/perceptualdiff", fs::perms::owner_all);
    // Set before start, which looks the tool up. The old value stays behind the test folder, so
    // ordinary programs are still found.
    setenv("PATH", (tools + ":" + oldPath).c_str(), 1);

    FeatureTestRunner runner;
    prepare(runner);
    runner.start(nullptr, root.c_str(), c.deviceFlag);
    // Holds for the third case too: the device flag does not stop the lookup, it only keeps the
    // tool from deciding.
    EXPECT_STREQ(runner.compareTool.ptr(), (tools + "/perceptualdiff").c_str());
    for (int ticks = 0; runner.active && ticks < 10; ++ticks) {
      runner.recordFrame(1, 0, 0.0f);
      QString config;
      ZUtils::CharString next;
      runner.step(config, next);
    }
    // Restored before the first ASSERT of the loop, so an early return cannot leave the changed
    // path to later tests.
    setenv("PATH", oldPath.c_str(), 1);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.line, scene.c_str(),
                  double(renderBytes.size()) / double(reference.size()));
    const std::vector<std::string> lines = ftLines(ftRead(root + "/test_results.txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], expected);
    if (!c.deviceFlag) {
      EXPECT_EQ(ftRead(tools + "/args"), "-sum-errors -fov 85.0 -threshold 5\n");
    }
    // Keeps one case's recorded arguments from being read as the next one's.
    fs::remove(tools + "/args");
  }
}

// A folder without its own file inherits the nearest one above, so a/deep uses a's. step hands out
// a configuration only when it differs from the one in use, hence the empty strings for s2 and s3.
// S4.ZVSCENE shows that the extension matches in either case and sorts before s3 by byte value.
TEST_F(FeatureTestRunnerTest, TestConfigurationOfAFolderOverridesItsParentsAndIsNamedWhenItChanges) {
  const std::string root = tmp / "cfg";
  ftWrite(root + "/test_cfg.zvdx", "{}");
  ftWrite(root + "/a/test_cfg.zvdx", "{}");
  ftWrite(root + "/a/deep/s1.zvscene", "scene");
  ftWrite(root + "/a/s2.zvscene", "scene");
  ftWrite(root + "/b/s3.zvscene", "scene");
  ftWrite(root + "/b/S4.ZVSCENE", "scene");
  FeatureTestRunner runner;
  prepare(runner);
  runner.start(nullptr, root.c_str(), false);
  ASSERT_EQ(runner.tests.size(), 4u);
  std::vector<std::pair<std::string, std::string>> named;  // scene file, configuration or ""
  for (int ticks = 0; runner.active && ticks < 20; ++ticks) {
    runner.recordFrame(1, 0, 0.0f);
    QString config;
    ZUtils::CharString scene;
    runner.step(config, scene);
    // The scene stays null on a tick that opens none; such ticks are not recorded.
    if (scene.ptr()) named.emplace_back(fs::path(scene.ptr()).filename().string(), config.toStdString());
  }
  const std::string own = root + "/a/test_cfg.zvdx", parent = root + "/test_cfg.zvdx";
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                       {"s1.zvscene", own}, {"s2.zvscene", ""}, {"S4.ZVSCENE", parent}, {"s3.zvscene", ""}}));
}

TEST_F(FeatureTestRunnerTest, ABenchmarkTakesItsSuiteAndRunsOnlyAValidOne) {
  TestSuite suite;
  suite.valid = true;
  suite.basePath = "/bench";
  suite.resultsFile = "/suites/r.txt";
  suite.windowStart = 5;
  suite.windowEnd = 7;
  suite.forceReload = 3;
  TestCase test;
  test.name = "a";
  test.scenePath = "/bench/s/a.zvscene";
  test.configPath = "/suites/a.zvdx";
  test.scale = 2.5f;
  suite.testCases.append(test);
  // Changes nothing but the flag. An invalid suite is still copied field by field into the runner,
  // which just does not become active.
  for (const bool valid : {true, false}) {
    SCOPED_TRACE(valid);
    suite.valid = valid;
    FeatureTestRunner runner;
    runner.startBenchmark(nullptr, suite);
    EXPECT_EQ(runner.active, valid);
    EXPECT_EQ(runner.mode, FeatureTestRunner::kBenchmark);
    EXPECT_STREQ(runner.root.ptr(), "/bench");
    EXPECT_STREQ(runner.resultsPath.ptr(), "/suites/r.txt") << "taken as the suite resolved it";
    EXPECT_EQ(runner.windowStart, 5);
    EXPECT_EQ(runner.windowEnd, 7);
    EXPECT_EQ(runner.forceReload, 3);
    ASSERT_EQ(runner.tests.size(), 1u);
    EXPECT_STREQ(runner.tests[0].name.ptr(), "a");
    EXPECT_STREQ(runner.tests[0].scenePath.ptr(), "/bench/s/a.zvscene");
    EXPECT_STREQ(runner.tests[0].configPath.ptr(), "/suites/a.zvdx");
    EXPECT_FLOAT_EQ(runner.tests[0].scale, 2.5f);
  }
}

// A benchmark suite of tests with the scales given, run to its end with
// frames of `lapUs(frame)` microseconds.
struct FtBenchmark {
  std::string results;
  // One entry per test, taken as the test becomes current.
  std::vector<std::pair<int, int>> windows;  // measured start and end per test
  std::vector<int> lastFrames;               // the frame at which each test was recorded
};

class FeatureTestBenchmark : public FeatureTestRunnerTest {
 protected:
  // Plays the render loop for a suite with one test per scale, named t1, t2 and so on, and
  // collects the windows, the last frames and the results file.
  FtBenchmark run(const std::vector<float>& scales, const std::function<int64_t(int)>& lapUs) {
    TestSuite suite;
    suite.valid = true;
    suite.basePath = tmp.path().c_str();
    suite.resultsFile = (tmp / "bench.txt").c_str();
    for (size_t i = 0; i < scales.size(); ++i) {
      TestCase test;
      test.name = ("t" + std::to_string(i + 1)).c_str();
      test.scenePath = (tmp / "scene.zvscene").c_str();
      test.scale = scales[i];
      suite.testCases.append(test);
    }
    FeatureTestRunner runner;
    prepare(runner);
    runner.startBenchmark(nullptr, suite);
    FtBenchmark out;
    int frame = 0;
    // Captures frame by reference, so the runner gets the duration of the frame the loop is at
    // when it asks.
    runner.frameLap = [&] { return lapUs(frame); };
    // The longest run here ends at frame 4000, so the bound is reached only by a runner that does
    // not stop.
    for (int ticks = 0; runner.active && ticks < 20000; ++ticks) {
      // 512 << 20 bytes is printed as "512.00 M". 1.25 is exact in binary and lies midway between
      // two one-decimal values, so it is printed as "1.2".
      runner.recordFrame(frame, 512ull << 20, 1.25f);
      const int before = runner.currentTest;
      QString config;
      ZUtils::CharString scene;
      runner.step(config, scene);
      // The last test ends the run where it is.
      if (runner.currentTest != before || !runner.active) {
        if (before >= 0) out.lastFrames.push_back(frame);
        if (runner.active) out.windows.emplace_back(runner.measuredStart, runner.measuredEnd);
        frame = 0;  // the next scene starts from nothing
      } else {
        ++frame;
      }
    }
    EXPECT_FALSE(runner.active);
    out.results = ftRead(tmp / "bench.txt");
    return out;
  }
};

// 10000 microseconds a frame are 100 frames a second. The default window of frames 25 to 100 is
// multiplied by the scale, so scale 2 measures 50 to 200, and a test is recorded at the end of its
// window.
TEST_F(FeatureTestBenchmark, TwoTestsWriteTheirLinesAndEndTheRunWithCodeZero) {
  const FtBenchmark b = run({1.0f, 2.0f}, [](int) { return int64_t(10000); });
  const std::vector<std::string> lines = ftLines(b.results);
  ASSERT_EQ(lines.size(), 4u) << b.results;
  EXPECT_EQ(lines[0], "Test, load (s.), Mem. (GBs), Clock (Ghz), FPS, FPS_Norm");
  // No vendor clock: the clock column is 0 and FPS_Norm equals FPS.
  EXPECT_EQ(lines[1], "t1, 1.2, 512.00 M, 0.000, 100.00, 100.00");
  EXPECT_EQ(lines[2], "t2, 1.2, 512.00 M, 0.000, 100.00, 100.00");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Tests ran for 0 minute\(s\) \d+ second\(s\) !)")))
      << lines[3];
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ((b.windows), (std::vector<std::pair<int, int>>{{25, 100}, {50, 200}}));
  EXPECT_EQ(b.lastFrames, (std::vector<int>{100, 200}));
  EXPECT_EQ(ftRead(tmp / "t1.png"), renderBytes) << "without a reference the render becomes one";

  // A second run compares with the references: identical renders pass.
  exitCodes.clear();
  // Works in the same folder, so t1.png and t2.png of the first run serve as references while
  // bench.txt is written anew: 20000 microseconds now give 50.
  const FtBenchmark again = run({1.0f, 2.0f}, [](int) { return int64_t(20000); });
  EXPECT_EQ(ftLines(again.results)[1], "t1, 1.2, 512.00 M, 0.000, 50.00, 50.00");
  EXPECT_FALSE(fs::exists(tmp / "t1 CHANGED.png"));
}

// Unlike a regenerated regression test, a benchmark leaves the older reference alone; it stores
// the new image as "t1 CHANGED.png" and ends the line with CHANGE.
TEST_F(FeatureTestBenchmark, AChangedImageIsKeptBesideTheReferenceAndMarked) {
  ftWrite(tmp / "t1.png", "an older reference");
  const FtBenchmark b = run({0.5f}, [](int) { return int64_t(4000); });
  EXPECT_EQ(ftLines(b.results)[1], "t1, 1.2, 512.00 M, 0.000, 250.00, 250.00, CHANGE");
  EXPECT_EQ(ftRead(tmp / "t1 CHANGED.png"), renderBytes);
  EXPECT_EQ(ftRead(tmp / "t1.png"), "an older reference");
}

TEST_F(FeatureTestBenchmark, AWindowScaledPastTheFrameSlotsIsMeasuredUpToTheLastSlot) {
  // Frame n takes n microseconds: the median of frames 2501 to 4000 is 3251.
  const FtBenchmark b = run({100.0f}, [](int frame) { return int64_t(frame); });
  ASSERT_EQ(b.windows.size(), 1u);
  // Scale 100 would ask for frames 2500 to 10000; the end is held at 4000. The 1500 values 2501 to
  // 4000 have two middle ones, 3250 and 3251, and the upper one is taken, giving 1000 / 3.251
  // frames a second.
  EXPECT_EQ(b.windows[0], std::make_pair(2500, 4000));
  EXPECT_EQ(b.lastFrames, std::vector<int>{4000});
  char expected[64];
  std::snprintf(expected, sizeof expected, "t1, 1.2, 512.00 M, 0.000, %.2f, %.2f", 1000.0 / 3.251,
                1000.0 / 3.251);
  EXPECT_EQ(ftLines(b.results)[1], expected);
}

TEST(FeatureTestFiles, FilesIdenticalComparesBytesAcrossBlocks) {
  testsupport::TempFolder tmp;
  // Three mebibytes and 17 bytes, so the comparison has to go on past full blocks into a short
  // remainder, where changedLast differs in its very last byte.
  const std::string big(3 * 1048576 + 17, 'x');
  std::string changedLast = big;
  changedLast.back() = 'y';
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {big, big, true}, {big, changedLast, false}, {big, big + "z", false}, {"", "", true}, {"a", "", false}};
  for (const Case& c : cases) {
    ftWrite(tmp / "a", c.a);
    ftWrite(tmp / "b", c.b);
    EXPECT_EQ(filesIdentical((tmp / "a").c_str(), (tmp / "b").c_str()), c.same)
        << c.a.size() << " " << c.b.size();
  }
  EXPECT_FALSE(filesIdentical((tmp / "a").c_str(), (tmp / "missing").c_str()));
  // Neither file exists, so the answer can come only from the paths, before anything is opened.
  EXPECT_TRUE(filesIdentical((tmp / "missing").c_str(), (tmp / "MISSING").c_str()))
      << "equal paths ignoring case";
}

}  // namespace
}  // namespace apptest
