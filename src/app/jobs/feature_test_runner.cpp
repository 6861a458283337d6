/*
 * Drives an unattended run one tick at a time and writes its findings to a results file. A
 * regression run first scans a folder tree into groups and a flat list of tests, while a benchmark
 * run takes its list from a suite. recordFrame() stores the latest sample count and timings, and
 * step() reads that count to decide whether the current test is finished; it then records the test
 * and hands out the next scene. Groups and tests refer to one another by index, because both
 * vectors grow during the scan. Group counts feed the summary and the status text.
 */
#include "app/jobs/feature_test_runner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr const char* kConfigName = "test_cfg.zvdx";
constexpr int kConfigSearchDepth = 20;
// Folders deeper than this below the root are not scanned: the scan recurses
// once per level, and a crafted tree would otherwise exhaust the stack.
constexpr int kMaxFolderDepth = 64;
constexpr size_t kCompareBlock = 1048576;

const char* str(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

ZUtils::CharString join(const ZUtils::CharString& folder, const char* name) {
  return ZUtils::makeFullPath(str(folder), name);
}

ZUtils::CharString toCharString(const QString& text) { return ZUtils::CharString(text.toUtf8().constData()); }

bool hasExtension(const char* path) { return ZUtils::getFileExtension(path).ptr() != nullptr; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string memoryText(uint64_t bytes) {
  if (bytes > 1073741824ull) return format("%.2lf%s", double(bytes) / 1073741824.0, " G");
  if (bytes < 1048576ull) return format("%.2lf%s", double(bytes) / 1024.0, " K");
  return format("%.2lf%s", double(bytes) / 1048576.0, " M");
}

// The first word of a line as a number.
float firstNumber(const QString& line) {
  return line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toFloat();
}

}  // namespace

bool filesIdentical(const char* a, const char* b) {
  if (ZUtils::pathsEqual(a, b)) return true;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(kCompareBlock), bb(kCompareBlock);
  for (;;) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
    // A short block means both files ended together. A file of exactly 1048576 bytes fills the
    // first block and needs a second pass, which reads 0 bytes and ends the loop.
    if (na < std::streamsize(kCompareBlock)) return true;
  }
}

void sortFloats(float* values, int first, int last) {
  if (first < last) std::sort(values + first, values + last + 1);
}

FeatureTestRunner::FeatureTestRunner() {
  endProcess = [](int code) { QCoreApplication::exit(code); };
  frameLap = [this] { return frameTimeClock.restart(ZUtils::Timer::kMicroseconds); };
}

std::pair<int, int> FeatureTestRunner::scaledWindow(int start, int end, float scale) {
  // A scaled window past the last frame slot is measured up to that slot.
  auto scaled = [scale = double(scale)](int frame) {
    // The clamp happens in double, because converting a value beyond int's range is undefined.
    const double v = double(frame) * scale;
    return v > 0.0 ? int(std::min(v, double(kFrameSlots))) : 0;  // NaN gives 0 as well
  };
  const int last = scaled(end);
  // The start is pulled back to keep one frame: 25 to 100 at scale 0.5 gives 12 to 50, while 5000
  // to 6000 at scale 1 gives 3999 to 4000. An end of 0 gives an empty window.
  return {std::min(scaled(start), std::max(last - 1, 0)), last};
}

// Leaves done, runSeconds, rootFailed and rootRun alone, because statusText() still shows them
// after writeSummary() calls this. currentTest and framesRendered stay too, so both start
// functions set them.
void FeatureTestRunner::reset() {
  active = false;
  mode = kBenchmark;
  root = ZUtils::CharString();
  resultsPath = ZUtils::CharString();
  windowStart = 25;
  windowEnd = 100;
  tests.clear();
  groups.clear();
}

void FeatureTestRunner::setRunMode(int value) {
  if (core && core->scene) core->scene->disableDispatchSplitting(value);
}

void FeatureTestRunner::start(zvdx::ToviraCore* renderCore, const char* rootFolder, bool flag) {
  core = renderCore;
  deviceFlag = flag;
  if (core) core->resetSettings(false);
  runClock.restart(ZUtils::Timer::kMilliseconds);
  done = false;
  reset();
  mode = kRegression;
  root = ZUtils::normalizePath(rootFolder);
  currentFolder = root;
  resultsPath = join(root, "test_results.txt");
  scanFolder(root, ZUtils::CharString(), -1, 0);
  // With no scene found the run stays inactive: step() returns at once and an earlier results file
  // is left untouched.
  active = !tests.empty();
  currentConfig = ZUtils::CharString();
  currentTest = -1;
  framesRendered = 0;
  // Only on the search path: the test tree may come from anywhere, and a
  // program inside it is not ours to start.
  compareTool = toCharString(QStandardPaths::findExecutable(QStringLiteral("perceptualdiff")));
}

void FeatureTestRunner::startBenchmark(zvdx::ToviraCore* renderCore, const TestSuite& suite) {
  core = renderCore;
  reset();
  root = suite.basePath;
  resultsPath = suite.resultsFile;
  windowStart = suite.windowStart;
  windowEnd = suite.windowEnd;
  forceReload = suite.forceReload;
  tests.assign(suite.testCases.items, suite.testCases.items + suite.testCases.count);
  active = suite.valid;
  runClock.restart(ZUtils::Timer::kMilliseconds);
  done = false;
  mode = kBenchmark;
  currentFolder = root;
  currentConfig = ZUtils::CharString();
  currentTest = -1;
  framesRendered = 0;
}

int FeatureTestRunner::scanFolder(const ZUtils::CharString& folder, const ZUtils::CharString& inherited,
                                  int parent, int depth) {
  if (depth > kMaxFolderDepth) {
    logError("Feature tests: %s lies more than %d folders below %s; it is not scanned.", str(folder),
             kMaxFolderDepth, str(root));
    return -1;
  }
  // A link back to a folder being scanned would repeat the tree below it.
  const QString canonical = QFileInfo(QString::fromUtf8(str(folder))).canonicalFilePath();
  // Just the chain of parents is compared, so a link to a folder elsewhere in the tree is followed
  // and its scenes are listed again. An empty canonical path, which Qt gives for a missing folder,
  // must not count as a match.
  for (int p = parent; p >= 0; p = groups[size_t(p)].parent)
    if (!canonical.isEmpty() &&
        QFileInfo(QString::fromUtf8(str(groups[size_t(p)].folder))).canonicalFilePath() == canonical) {
      logWarning("Feature tests: %s leads back to %s; it is not scanned again.", str(folder),
                 str(groups[size_t(p)].folder));
      return -1;
    }
  // The nearest configuration wins: the folder's own, then the one handed down, then one found by
  // climbing up to 20 parents. With none found the path stays empty.
  ZUtils::CharString config;
  const ZUtils::CharString own = join(folder, kConfigName);
  if (ZUtils::fileExists(str(own))) {
    config = own;
  } else if (!inherited.isEmpty() && ZUtils::fileExists(str(inherited))) {
    config = inherited;
  } else {
    ZUtils::CharString at = folder;
    for (int i = 0; i < kConfigSearchDepth; ++i) {
      const ZUtils::CharString up = join(at, "..");
      if (!ZUtils::isDirectory(str(up)) || ZUtils::pathsEqual(str(up), str(at))) break;
      at = up;
      const ZUtils::CharString candidate = join(at, kConfigName);
      if (ZUtils::fileExists(str(candidate))) {
        config = candidate;
        break;
      }
    }
  }

  const QStringList entries =
      QDir(QString::fromUtf8(str(folder)))
          .entryList(QStringList{QStringLiteral("*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                     QDir::Name);
  // A plain file whose name has no extension also arrives here; it lists no entries and so drops
  // out.
  if (entries.isEmpty()) return -1;

  // The group is added before its subfolders so that it precedes them and the root is
  // groups.front(), as the summary and the status expect. It is addressed by index, since the
  // recursion may reallocate the vector.
  const int index = int(groups.size());
  groups.push_back({folder, 0, 0, parent, depth, {}});
  bool subGroups = false;
  std::vector<ZUtils::CharString> scenes;
  for (const QString& entry : entries) {
    const ZUtils::CharString path = join(folder, entry.toUtf8().constData());
    // An entry with an extension is not entered as a folder. The configuration found above is
    // handed down for subfolders without their own.
    if (!hasExtension(str(path)) && scanFolder(path, config, index, depth + 1) >= 0) subGroups = true;
  }
  // Scenes are gathered after the recursion, so the tests of subfolders run before those of the
  // folder itself.
  for (const QString& entry : entries) {
    const ZUtils::CharString path = join(folder, entry.toUtf8().constData());
    const ZUtils::CharString extension = ZUtils::getFileExtension(str(path));
    if (extension.ptr() != nullptr &&
        QString::fromUtf8(str(extension)).compare(QLatin1String("zvscene"), Qt::CaseInsensitive) == 0)
      scenes.push_back(path);
  }
  if (!subGroups && scenes.empty()) {
    // With no subgroup kept, each child has already removed its own entry, so the last one is this
    // folder's.
    groups.pop_back();
    return -1;
  }
  for (const ZUtils::CharString& scene : scenes) {
    Test test;
    test.group = index;
    test.scenePath = scene;
    test.configPath = config;
    groups[size_t(index)].tests.push_back(int(tests.size()));
    tests.push_back(test);
  }
  return index;
}

void FeatureTestRunner::recordFrame(int samples, uint64_t memoryInUse, float lastLoadSeconds) {
  framesRendered = samples;
  gpuMemory = memoryInUse;
  loadSeconds = lastLoadSeconds;
  if (!active) return;
  if (mode == kBenchmark) {
    // The lap is taken even when the frame has no slot, because it also restarts the clock for the
    // next one. A lap of 16667 us is stored as 16.667 ms. A tick with an unchanged count
    // overwrites its slot.
    const int64_t lapUs = frameLap();
    // Frame n's time goes to slot n - 1; the window never reaches past the
    // last slot.
    if (framesRendered >= 1 && framesRendered <= kFrameSlots)
      frameTimes[size_t(framesRendered - 1)] = float(double(lapUs) / 1000.0);
  }
  if (currentTest >= 0) {
    if (framesRendered == measuredStart) {
      frameTimeClock.restart(ZUtils::Timer::kMicroseconds);
      clockSum = 0;
      clockCount = 0;
    }
    // No vendor clock query here: the sample counts, its value is 0.
    clockSum += 0;
    ++clockCount;
  }
}

void FeatureTestRunner::appendLine(const char* text) const {
  // Closing after each line hands it to the system before the next test starts. When the file
  // cannot be opened, the line is dropped.
  if (FILE* f = std::fopen(str(resultsPath), "ab")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

void FeatureTestRunner::step(QString& configPathOut, ZUtils::CharString& scenePathOut) {
  configPathOut.clear();
  scenePathOut = ZUtils::CharString();
  if (!active || (mode != kBenchmark && mode != kRegression)) return;
  // The first call has no test to wait for and goes straight on to create the results file.
  if (currentTest >= 0) {
    const int target = mode == kBenchmark ? measuredEnd : samplesToRender;
    if (framesRendered < target) return;
  }
  setRunMode(mode == kBenchmark ? 2 : 1);

  if (currentTest < 0) {
    if (FILE* f = std::fopen(str(resultsPath), "wb")) {
      if (mode == kBenchmark) {
        std::fputs("Test, load (s.), Mem. (GBs), Clock (Ghz), FPS, FPS_Norm\n", f);
      } else {
        const QDateTime now = QDateTime::currentDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        std::fprintf(f, "Running tests on %d-%02d-%02d %02d:%02d:%02d\n", d.year(), d.month(), d.day(),
                     t.hour(), t.minute(), t.second());
      }
      std::fclose(f);
    }
  } else if (mode == kBenchmark) {
    recordBenchmarkTest(tests[size_t(currentTest)]);
    if (!active) return;  // the last test ended the run
  } else {
    recordRegressionTest(tests[size_t(currentTest)]);
  }

  ++currentTest;
  if (mode == kBenchmark && currentTest < int(tests.size())) {
    const auto window = scaledWindow(windowStart, windowEnd, tests[size_t(currentTest)].scale);
    measuredStart = window.first;
    measuredEnd = window.second;
  }
  if (currentTest >= int(tests.size())) {
    writeSummary();
    return;
  }
  Test& next = tests[size_t(currentTest)];
  // Neighbouring tests that share a configuration load it once, unless forceReload is set.
  // currentConfig starts empty, so the first test reports whatever path it has.
  if (std::strcmp(str(next.configPath), str(currentConfig)) != 0 || forceReload) {
    currentConfig = next.configPath;
    configPathOut = QString::fromUtf8(str(next.configPath));
  }
  // framesRendered is not cleared here: the count passed to recordFrame() has to start again with
  // the new scene, or the next call would take this test for finished.
  scenePathOut = next.scenePath;
}

void FeatureTestRunner::recordBenchmarkTest(Test& test) {
  // measuredEnd is exclusive, so the default window of 25 to 100 covers slots 25 to 99, which hold
  // frames 26 to 100.
  const int first = measuredStart, last = measuredEnd - 1;
  float fps = 0.0f;
  if (last >= first) {
    // Sorting puts the median in the middle, so a few stalled frames barely move the result. For
    // slots 25 to 99 it is slot 25 + 75 / 2 = 62, and a time of 16 ms there gives 62.5 FPS. An
    // even count takes the upper of its two middle times.
    sortFloats(frameTimes.data(), first, last);
    const float t = frameTimes[size_t(first + (last - first + 1) / 2)];
    fps = t > 0.0f ? 1000.0f / t : 0.0f;
  }
  const std::string memory = memoryText(gpuMemory);

  const ZUtils::CharString reference = join(root, (std::string(str(test.name)) + ".png").c_str());
  const ZUtils::CharString work = join(root, "__tmp.png");
  const ZUtils::CharString changed = join(root, (std::string(str(test.name)) + " CHANGED.png").c_str());
  // A benchmark has no tolerance: one differing byte makes it a change. The reference then stays
  // as it was and the new image is kept under the CHANGED name, which a later pass deletes.
  if (ZUtils::fileExists(str(reference))) {
    if (saveImage) saveImage(str(work));
    if (filesIdentical(str(reference), str(work))) {
      test.result = kPassed;
      ZUtils::deleteFile(str(work));
      ZUtils::deleteFile(str(changed));
    } else {
      ZUtils::moveFile(str(work), str(changed));
      test.result = kFailed;
    }
  } else {
    if (saveImage) saveImage(str(reference));
    test.result = kGenerated;
  }

  // The samples summed are all 0, so the clock is 0 and FPS_Norm repeats FPS instead of dividing
  // by zero.
  const double clock = clockCount > 0 ? double(clockSum) / clockCount / 1000.0 / 1000.0 : 0.0;
  const double fpsNorm = clock != 0.0 ? fps / clock : fps;
  appendLine(format("%s, %.1f, %s, %.3f, %.2f, %.2f%s\n", str(test.name), double(loadSeconds), memory.c_str(),
                    clock, double(fps), fpsNorm, test.result == kFailed ? ", CHANGE" : "")
                 .c_str());

  // The benchmark closes its results here and not in writeSummary(), which lists groups that a
  // benchmark does not have.
  if (currentTest == int(tests.size()) - 1) {
    const int64_t seconds = runClock.elapsed(ZUtils::Timer::kMilliseconds) / 1000;
    appendLine(
        format("Tests ran for %d minute(s) %d second(s) !\n", int(seconds / 60), int(seconds % 60)).c_str());
    // Nothing more runs in this process; the event loop ends and the
    // teardown (log, single-instance segment, preferences) follows.
    active = false;
    setRunMode(0);
    if (endProcess) endProcess(0);
  }
}

void FeatureTestRunner::recordRegressionTest(Test& test) {
  const ZUtils::CharString& scene = test.scenePath;
  const ZUtils::CharString reference = ZUtils::replaceFileExtension(scene, ZUtils::CharString("png"));
  const ZUtils::CharString folder = ZUtils::getDirectoryName(str(scene));
  const ZUtils::CharString work = join(folder, "__tmp.png");
  const std::string base =
      str(ZUtils::replaceFileExtension(ZUtils::getFileName(str(scene)), ZUtils::CharString("")));
  const ZUtils::CharString failed = join(folder, (base + ".FAILED.png").c_str());

  if (!ZUtils::fileExists(str(reference))) {
    if (saveImage) saveImage(str(reference));
    test.result = kGenerated;
  } else {
    if (saveImage) saveImage(str(work));
    if (filesIdentical(str(reference), str(work))) {
      test.result = kPassed;
      ZUtils::deleteFile(str(work));
      ZUtils::deleteFile(str(failed));
    } else {
      const int64_t workSize = ZUtils::getFileSize(str(work));
      const int64_t referenceSize = ZUtils::getFileSize(str(reference));
      // A missing or empty file gives 0, which lies outside the accepted band below and so fails.
      test.sizeRatio =
          workSize > 0 && referenceSize > 0 ? float(double(workSize) / double(referenceSize)) : 0.0f;
      bool passed = false;
      if (!deviceFlag && !compareTool.isEmpty()) {
        QProcess tool;
        tool.start(QString::fromUtf8(str(compareTool)),
                   {QString::fromUtf8(str(reference)), QString::fromUtf8(str(work)),
                    QStringLiteral("-sum-errors"), QStringLiteral("-fov"), QStringLiteral("85.0"),
                    QStringLiteral("-threshold"), QStringLiteral("5")});
        // Waits without a time limit, so the tick blocks until the tool ends. If the tool could
        // not be started, this is false and the test fails.
        const bool finished = tool.waitForFinished(-1);
        passed = finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        const QStringList lines =
            QString::fromLocal8Bit(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The normalized line also ends with "error sum", so its longer ending must be tested
        // first, or its value would land in errorSum. A trailing carriage return is removed
        // because it would defeat the endings.
        for (QString line : lines) {
          if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
          if (line.endsWith(QLatin1String("pixels are different")))
            test.differingPixels = int(firstNumber(line));
          else if (line.endsWith(QLatin1String("normalzied error sum")))
            test.normalizedErrorSum = firstNumber(line);
          else if (line.endsWith(QLatin1String("error sum")))
            test.errorSum = firstNumber(line);
        }
      } else {
        // Without the tool, file sizes within about 2 percent pass: 101000 against 100000 bytes is
        // 1.01 and passes, 103000 is 1.03 and fails.
        passed = test.sizeRatio > 0.98f && test.sizeRatio < 1.02f;
      }
      if (!passed) {
        ZUtils::moveFile(str(work), str(failed));
        test.result = kFailed;
      } else {
        // The accepted image replaces the reference, so the next run can pass on bytes alone. A
        // failed test leaves the reference in place.
        ZUtils::moveFile(str(work), str(reference));
        test.result = kRegenerated;
        ZUtils::deleteFile(str(failed));
      }
    }
  }

  // A test counts in its own group and in every group above it, so the root's counts cover the
  // whole run.
  for (int g = test.group; g >= 0; g = groups[size_t(g)].parent) {
    ++groups[size_t(g)].run;
    if (test.result == kFailed) ++groups[size_t(g)].failed;
  }
  if (test.result == kPassed) return;
  const char* tag = test.result == kFailed ? "FAIL " : test.result == kGenerated ? "GEN  " : "REGEN";
  std::string path = str(scene);
  std::string details;
  if (test.result == kGenerated) {
    const std::string prefix = std::string(str(root)) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) path = path.substr(prefix.size());
  } else {
    details = format("   =dpx=%d =err=%f =norm=%f =fratio=%f", test.differingPixels, double(test.errorSum),
                     double(test.normalizedErrorSum), double(test.sizeRatio));
  }
  appendLine(format("[%s] %s%s\n", tag, path.c_str(), details.c_str()).c_str());
}

void FeatureTestRunner::writeSummary() {
  runSeconds = float(double(runClock.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0);
  const std::string rule(100, '-');
  const int seconds = int(runSeconds);
  std::string summary = rule + "\nSummary\n" + rule + "\n" +
                        format("Tests ran for %d minute(s) %d second(s) !\n", seconds / 60, seconds % 60);
  // Parents precede their children in groups, so one tab per depth prints the list as a tree.
  for (const Group& g : groups) {
    summary += std::string(size_t(g.depth), '\t');
    summary += str(ZUtils::getFileName(str(g.folder)));
    summary += " - ";
    summary += g.failed > 0 ? format("failed %d / %d tests\n", g.failed, g.run)
                            : format("passed all %d tests\n", g.run);
  }
  appendLine(summary.c_str());
  done = true;
  if (!groups.empty()) {
    rootFailed = groups.front().failed;
    rootRun = groups.front().run;
  }
  setRunMode(0);
  // The summary line of the status stays: its counts are kept, the groups go.
  reset();
  // reset() chose benchmark mode, in which statusText() gives nothing.
  mode = kRegression;
}

QString FeatureTestRunner::statusText() const {
  if (mode != kRegression) return QString();
  // Tested before the groups, which are already gone when a run is done.
  if (done)
    return QStringLiteral("Failed %1 of %2 tests, ran for %3 s.")
        .arg(rootFailed)
        .arg(rootRun)
        .arg(double(runSeconds), 0, 'f', 2);
  if (groups.empty()) return QString();
  QString status;
  if (currentTest >= 0 && currentTest < int(tests.size())) {
    QString name = QString::fromUtf8(str(ZUtils::getFileName(str(tests[size_t(currentTest)].scenePath))));
    name.chop(8);
    status = name + QLatin1Char('\n');
  }
  status += QStringLiteral("Tests - failed / run / total : %1 / %2 / %3")
                .arg(groups.front().failed)
                .arg(groups.front().run)
                .arg(int(tests.size()));
  return status.left(512);
}
