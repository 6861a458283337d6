// The device's worker threads against the window's own thread: in a window
// they run below it, so that its paints and input come first, whatever the
// responsiveness preference (which splits the tracing dispatches); a
// headless job keeps them at normal priority, and its passes do not stop
// on input. Each case runs in a fresh
// process, since the pool and its threads' nice values belong to it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "app/props/app_props.h"
#include "app/shell/started_app.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

int threadNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// The nice values of the device's workers while they run a job.
std::set<int> workerNices() {
  std::mutex lock;
  std::set<int> nices;
  const d3d12::engine::Executor& executor = d3d12::deviceExecutor();
  executor.parallelFor(uint64_t(executor.concurrency()) * 64, 1, [&](uint64_t, uint64_t, int) {
    const int nice = threadNice();
    std::lock_guard<std::mutex> hold(lock);
    nices.insert(nice);
  });
  return nices;
}

class DeviceWorkersChild : public StartedAppTest {};

TEST_F(DeviceWorkersChild, RenderAndReport) {
  const char* mode = std::getenv("SOLVANE_DEVICE_WORKERS_CHILD");
  if (!mode) GTEST_SKIP() << "run by DeviceWorkers";
  const bool headless = std::string(mode) == "headless";
  const int own = threadNice();
  make();
  app->appProps()->setSkipHomeScreen(true);
  app->appProps()->setHeadless(headless);
  ASSERT_TRUE(app->init()) << debugLog();
  app->idleTimer()->stop();
  ASSERT_TRUE(tickFrames(3));
  EXPECT_EQ(threadNice(), own) << "the interface thread keeps its priority";
  const int expected = headless ? own : std::min(own + 5, 19);
  EXPECT_EQ(workerNices(), std::set<int>{expected});
  // Only a window's passes stop on input; a headless job's run through.
  EXPECT_EQ(app->core()->stopTraceOnRequest, !headless);
  if (headless) return;
  // The responsiveness preference splits the tracing dispatches, as before;
  // the workers stay below the window either way.
  for (const bool responsive : {true, false}) {
    SCOPED_TRACE(responsive);
    app->appProps()->setInteractiveResponsiveDesktop(responsive);
    ASSERT_TRUE(tickFrames(1));
    EXPECT_EQ(app->core()->scene->dispatchSplitting, responsive ? 1 : 0);
    EXPECT_EQ(workerNices(), std::set<int>{expected});
  }
}

TEST(DeviceWorkers, AWindowsWorkersYieldToItsThreadAndAHeadlessJobsKeepNormalPriority) {
  for (const char* mode : {"window", "headless"}) {
    SCOPED_TRACE(mode);
    testsupport::TempFolder folder;
    testsupport::ChildProcess::Options options;
    options.set = {{"SOLVANE_DEVICE_WORKERS_CHILD", mode}, {"QT_QPA_PLATFORM", "offscreen"}, {"ZORV_NUM_THREADS", "3"}};
    const testsupport::SelfTestRun run =
        testsupport::runSelfTest("DeviceWorkersChild.RenderAndReport", options, folder.path(), 120);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.passed()) << run.out << run.err;
  }
}

}  // namespace
}  // namespace apptest
