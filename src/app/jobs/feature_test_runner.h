#pragma once
// Unattended runs over test scenes that write a results file. A benchmark
// run (from a suite file) measures frame times over a window of frames and
// compares each image with a reference; a regression run (on a folder)
// renders every scene below it to a sample count and compares the image with
// the reference beside the scene: byte comparison, then the perceptual
// compare tool, or without it the file-size ratio.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/timer.h"

namespace zvdx {
class ToviraCore;
}

// One test of a run: its name (benchmark suites), the scene and the
// configuration (a project file, may be empty) as full paths, the samples
// multiplier of a benchmark's frame window, then what the run found.
struct TestCase {
  ZUtils::CharString name;
  ZUtils::CharString scenePath;
  ZUtils::CharString configPath;
  float scale = 1.0f;
  int result = 0;  // FeatureTestRunner::Result
  int group = -1;  // -1 for benchmark tests
  float sizeRatio = 0.0f;
  int differingPixels = 0;
  float errorSum = 0.0f;
  float normalizedErrorSum = 0.0f;
};

// A benchmark suite as its file gives it: valid with a base folder, a
// results file and at least one test.
struct TestSuite {
  bool valid = false;
  int32_t currentPosition = 0;
  ZUtils::CharString basePath;
  ZUtils::CharString suiteFolder;
  ZUtils::CharString resultsFile;
  // The measured frame window of a test, before its multiplier.
  int32_t windowStart = 25;
  int32_t windowEnd = 100;
  int32_t forceReload = 0;
  ZUtils::Table<TestCase> testCases;
};

class FeatureTestRunner {
 public:
  enum Mode { kBenchmark = 0, kRegression = 1 };
  enum Result { kNone = 0, kFailed = 1, kPassed = 2, kGenerated = 3, kRegenerated = 4 };
  static constexpr int kFrameSlots = 4000;

  using Test = TestCase;
  struct Group {
    ZUtils::CharString folder;
    int failed = 0;
    int run = 0;
    int parent = -1;
    int depth = 0;
    std::vector<int> tests;
  };

  FeatureTestRunner();

  // A regression run on a folder. `deviceFlag` keeps the compare tool out.
  void start(zvdx::ToviraCore* renderCore, const char* rootFolder, bool deviceFlag);
  // A benchmark run of a valid suite: its base folder, results file, frame
  // window, force-reload flag and tests.
  void startBenchmark(zvdx::ToviraCore* renderCore, const TestSuite& suite);
  // The group index made for the folder, or -1 when nothing below it is a test.
  int scanFolder(const ZUtils::CharString& folder, const ZUtils::CharString& inherited, int parent,
                 int depth);
  // Once per tick: records a finished test and names the next one. A
  // configuration path comes with the scene path when the configuration
  // must be loaded; both stay empty while a test renders.
  void step(QString& configPathOut, ZUtils::CharString& scenePathOut);
  // The measurement part of a tick: the frame count and memory of the
  // render statistics and the last load time.
  void recordFrame(int samples, uint64_t memoryInUse, float lastLoadSeconds);
  QString statusText() const;
  void reset();
  // The measured window of a test: start and end frame times the scale,
  // truncated, never past the frame slots and at least one frame long
  // where the end allows.
  static std::pair<int, int> scaledWindow(int start, int end, float scale);

  // Writes the current output as PNG; the application's image save unless
  // replaced.
  std::function<bool(const char* path)> saveImage;
  // Ends a finished benchmark run; the event loop's exit with 0 unless
  // replaced, so the normal teardown still runs.
  std::function<void(int code)> endProcess;
  // Microseconds since the previous frame; the frame-time clock unless
  // replaced.
  std::function<int64_t()> frameLap;

  bool active = false;
  int mode = kBenchmark;
  ZUtils::CharString root;
  ZUtils::CharString currentFolder;
  ZUtils::CharString resultsPath;
  ZUtils::CharString compareTool;  // full path, empty when not found
  int windowStart = 25;
  int windowEnd = 100;
  int32_t forceReload = 0;  // as the suite gives it; non-zero reloads every configuration
  std::vector<Test> tests;
  std::vector<Group> groups;
  zvdx::ToviraCore* core = nullptr;
  ZUtils::CharString currentConfig;
  int currentTest = -1;
  ZUtils::Timer frameTimeClock;
  int samplesToRender = 1;
  ZUtils::Timer runClock;
  bool done = false;
  float runSeconds = 0.0f;
  int rootFailed = 0;
  int rootRun = 0;
  int framesRendered = 0;
  uint64_t gpuMemory = 0;
  float loadSeconds = 0.0f;
  int64_t clockSum = 0;
  int clockCount = 0;
  int measuredStart = 0;
  int measuredEnd = 0;
  bool deviceFlag = false;
  std::array<float, kFrameSlots> frameTimes{};

 private:
  void appendLine(const char* text) const;
  void recordBenchmarkTest(Test& test);
  void recordRegressionTest(Test& test);
  void writeSummary();
  void setRunMode(int value);
};

// Equal paths (ignoring case), or two readable files of the same bytes.
bool filesIdentical(const char* a, const char* b);
// Ascending sort of values[first..last].
void sortFloats(float* values, int first, int last);
