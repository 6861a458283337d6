// Virtual reality and feature tests in a started application: a start
// without a runtime fails with its box and puts everything back, and a
// benchmark suite opened as a project file runs its scenes and ends the
// event loop with code 0, after which the application tears down as usual.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/props/app_props.h"
#include "app/jobs/feature_test_runner.h"
#include "app/shell/started_app.h"
#include "app/presentation/xr_output.h"
#include "test_data_dir.h"

#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// The folder of this scene matters too: the regression test copies every .zvscene file found
// beside it.
const std::string kVrRoom = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";

// Points the OpenXR loader at a runtime file that does not exist, so a start fails the same way
// whatever runtime the machine has. The environment belongs to the whole process, so TearDown has
// to put it back for later tests.
class VirtualRealityApp : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    const char* runtime = std::getenv("XR_RUNTIME_JSON");
    // Copied into a string because setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which differs from set to nothing.
    m_savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    setenv("XR_RUNTIME_JSON", "/nonexistent/solvane_runtime.json", 1);
  }
  void TearDown() override {
    // Removed after every test of this fixture, so a value set by one does not reach the next.
    unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    if (m_savedRuntime)
      setenv("XR_RUNTIME_JSON", m_savedRuntime->c_str(), 1);
    else
      unsetenv("XR_RUNTIME_JSON");
    StartedAppTest::TearDown();
  }
  // Ticks a few frames; what they printed.
  std::string tickPrinted(int frames) {
    // Flushed before the capture so text already buffered is not counted as printed by these
    // frames, and again after the ticks so none of theirs is missed.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    tickFrames(frames);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

 private:
  std::optional<std::string> m_savedRuntime;
};

TEST_F(VirtualRealityApp, WithoutARuntimeTheStartFailsWithItsBoxAndRestoresDispatchSplitting) {
  setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", "1", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  // The splitting expected after the failure follows this property, 1 with it and 0 without, so
  // putting back a fixed value would fail one of the two rounds.
  for (const bool responsive : {false, true}) {
    SCOPED_TRACE(responsive ? "responsive desktop" : "no responsive desktop");
    app->appProps()->setInteractiveResponsiveDesktop(responsive);
    // A new spy each round starts counting from zero, and is made after the responsive setting so
    // it sees only the mode's own changes.
    QSignalSpy changes(app->appProps(), &AppProps::virtualRealityChanged);
    app->appProps()->setVirtualReality(1);
    const std::string printed = tickPrinted(2);
    EXPECT_NE(printed.find("WARNING: An error was encountered during OpenXR initialization. Check log."),
              std::string::npos)
        << printed;
    EXPECT_NE(debugLog().find("Failed to create an OpenXR Instance."), std::string::npos);
    EXPECT_EQ(app->appProps()->virtualReality(), 0);
    // Entry 0 is the test's own change to 1 and entry 1 the return to 0. An ASSERT, because the
    // next line reads entry 1.
    ASSERT_EQ(changes.count(), 2) << "to 1 by the test, back to 0 once";
    EXPECT_EQ(changes.at(1).at(0).toInt(), 0);
    EXPECT_EQ(app->xrOutput(), nullptr);
    ASSERT_TRUE(app->core()->scene);
    EXPECT_EQ(app->core()->scene->dispatchSplitting, responsive ? 1 : 0);
  }
}

TEST_F(VirtualRealityApp, WithoutTheVariableSettingItDoesNothing) {
  // The cast gives the list one element type: a bare nullptr beside string literals would not
  // deduce. "0" and "no" have to count as off, just like a variable that is not set.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "no"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", value, 1);
    else
      unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    ASSERT_NO_FATAL_FAILURE(start());
    // Read before the mode is set, to show below that the setting left it alone.
    const int32_t splitting = app->core()->scene->dispatchSplitting;
    app->appProps()->setVirtualReality(2);
    const std::string printed = tickPrinted(2);
    EXPECT_EQ(printed.find("OpenXR"), std::string::npos) << printed;
    // The mode stays at 2 because no start was tried; a start that fails would have put it back to
    // 0.
    EXPECT_EQ(app->appProps()->virtualReality(), 2);
    EXPECT_EQ(app->xrOutput(), nullptr);
    EXPECT_EQ(app->core()->scene->dispatchSplitting, splitting);
    EXPECT_EQ(debugLog().find("OpenXR"), std::string::npos);
    // Ends this round's application, so the next value meets a newly started one.
    app.reset();
  }
}

using BenchmarkApp = StartedAppTest;

TEST_F(BenchmarkApp, ASuiteRunsItsScenesAndEndsTheEventLoopWithZeroBeforeTheTeardown) {
  ASSERT_NO_FATAL_FAILURE(start(160, 120));
  app->appProps()->setSnapshotPngSaveAlpha(false);
  const std::string base = folder / "bench";
  std::filesystem::create_directories(base);
  const std::string suite = base + "/suite.solvane";
  // Scale 0.04 measures frames 1 to 4.
  std::ofstream(suite) << R"({"tests":{"base_path":")" << base
                       << R"(","results_file":"results.txt","test_cases":[)"
                       << R"({"name":"one","zvscene":")" << kVrRoom << R"(","samples_mult":0.04},)"
                       << R"({"name":"two","zvscene":")" << kVrRoom << R"(","samples_mult":0.04}]}})";
  // The suite is complete on disk by now: the temporary stream that wrote it closed at the end of
  // its statement.
  app->onFileImport(QString::fromStdString(suite), Qt::NoModifier, false);
  ASSERT_TRUE(app->featureTests()->active);
  ASSERT_EQ(app->featureTests()->mode, FeatureTestRunner::kBenchmark);

  // A timer of interval 0 fires whenever the event loop has nothing else to do, so it drives the
  // run tick by tick inside exec().
  app->idleTimer()->start(0);
  // Keeps a run that never finishes from hanging the test: after 30 seconds the loop ends with 99,
  // and the check for 0 fails.
  QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
  const int code = QCoreApplication::exec();
  EXPECT_EQ(code, 0);
  // Stopped so that no later event processing ticks the application during the checks.
  app->idleTimer()->stop();

  std::stringstream results;
  results << std::ifstream(base + "/results.txt").rdbuf();
  const std::string text = results.str();
  // rfind with position 0 matches only at the very start, so the header has to be the file's first
  // line.
  EXPECT_EQ(text.rfind("Test, load (s.), Mem. (GBs), Clock (Ghz), FPS, FPS_Norm\n", 0), 0u) << text;
  // The leading line break ties the name to the start of a row; "one, " in the middle of a line
  // would not match.
  EXPECT_NE(text.find("\none, "), std::string::npos) << text;
  EXPECT_NE(text.find("\ntwo, "), std::string::npos) << text;
  EXPECT_NE(text.find("Tests ran for 0 minute(s) "), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(base + "/one.png")) << "the render became the reference";
  EXPECT_EQ(app->core()->scene->dispatchSplitting, 0) << "the run ended";

  // The application is still whole: its teardown runs as after any run.
  app.reset();
  // Read after the reset, as the closing messages are written while the application is torn down.
  const std::string log = debugLog();
  EXPECT_NE(log.find("Closing core..."), std::string::npos);
  EXPECT_NE(log.find("Closing window..."), std::string::npos);
}

TEST_F(BenchmarkApp, AFolderStartsARegressionRunAndOtherFilesAreQueued) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string root = folder / "regression";
  std::filesystem::create_directories(root + "/room");
  // The room with the files it includes: each is a scene of its own as well.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(kVrRoom).parent_path()))
    if (entry.path().extension() == ".zvscene")
      std::filesystem::copy_file(entry.path(), root + "/room/" + entry.path().filename().string());
  app->onFileImport(QString::fromStdString(root), Qt::NoModifier, true);
  FeatureTestRunner& runner = *app->featureTests();
  ASSERT_TRUE(runner.active);
  EXPECT_EQ(runner.mode, FeatureTestRunner::kRegression);
  EXPECT_FALSE(runner.deviceFlag) << "the software device is of no vendor kind";
  // At most 200 ticks, so a run that gets stuck fails the next check and does not loop forever.
  for (int i = 0; i < 200 && !runner.done; ++i) tickFrames(1);
  EXPECT_TRUE(runner.done);
  std::stringstream results;
  results << std::ifstream(root + "/test_results.txt").rdbuf();
  // Only scene files were copied, with no images beside them, so the run reports the room as
  // generated and writes room.png itself.
  EXPECT_NE(results.str().find("[GEN  ] room/room.zvscene"), std::string::npos) << results.str();
  EXPECT_TRUE(std::filesystem::exists(root + "/room/room.png"));

  // Compared by growth, since the queue need not be empty here. The size is asserted before
  // back(), which is undefined on an empty queue.
  const size_t queued = app->taskQueue.size();
  app->appProps()->setDropBehavior(1);  // open, without the question how to add it
  app->onFileImport(QString::fromStdString(kVrRoom), Qt::NoModifier, false);
  ASSERT_EQ(app->taskQueue.size(), queued + 1);
  EXPECT_EQ(app->taskQueue.back()->kind, 5);
}

// The first two files have no "tests" entry, and the last two name a results file outside their
// base path. None may start a run; each has to end up as one ordinary import task.
TEST_F(BenchmarkApp, AProjectFileThatIsNoValidSuiteIsImportedAsUsual) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string base = folder / "suites";
  std::filesystem::create_directories(base);
  // Both suites share this list of cases, so what sets them apart is where their results would go.
  const std::string oneCase = R"("test_cases":[{"name":"t","zvscene":"s.zvscene"}])";
  // The names also vary the letter case of the suffix, and the Control modifier turns the expected
  // task from kind 5 into kind 6.
  struct Case {
    const char* name;
    std::string json;
    Qt::KeyboardModifiers modifiers;
    int kind;  // of the task queued
  } cases[] = {
      {"project.SOLVANE", R"({"camera":{},"version":11})", Qt::NoModifier, 5},
      {"project.Zvdx", R"({"version":11})", Qt::ControlModifier, 6},
      {"climbs.solvane", R"({"tests":{"base_path":"/b","results_file":"../escape.txt",)" + oneCase + "}}",
       Qt::NoModifier, 5},
      {"absolute.solvane",
       R"({"tests":{"base_path":"/b","results_file":")" + (folder / "escape.txt") + R"(",)" + oneCase + "}}",
       Qt::NoModifier, 5},
  };
  // One application takes all four files, so the queue grows by one each round and back() is the
  // task just added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = base + "/" + c.name;
    std::ofstream(path) << c.json;
    const size_t queued = app->taskQueue.size();
    app->onFileImport(QString::fromStdString(path), c.modifiers, true);
    EXPECT_FALSE(app->featureTests()->active);
    ASSERT_EQ(app->taskQueue.size(), queued + 1);
    EXPECT_EQ(app->taskQueue.back()->kind, c.kind);
  }
  // The absolute case names exactly this file, and "../escape.txt" taken from the suites folder
  // would lead to it as well.
  EXPECT_FALSE(std::filesystem::exists(folder / "escape.txt"));
}

}  // namespace
}  // namespace apptest
