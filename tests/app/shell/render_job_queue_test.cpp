// The task queue and offline jobs of a started application in this process:
// the order and waiting of tasks, frame ranges against the timeline (10-50
// here), how jobs end and what a console run's auto-close waits for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/shell/console_wrapper.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"
#include "app/jobs/tovira_tasks.h"
#include "platform/d3d12/adapter_config.h"
#include "platform/d3d12/dxgi_adapter.h"
#include "support/run_tool.h"
#include "support/wait_until.h"
#include "test_data_dir.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/device.h"

#pragma push_macro("slots")
#undef slots
#include "zvdx/device/async_task_manager.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

const std::string kQueueRoom = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";

class RenderJobQueue : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
    // The main timeline's frames 10 to 50.
    app->animationRoot()->setSpanFrames(10, 40);
    app->appProps()->setSnapshotRes(QSize(128, 128));
    app->appProps()->setSnapshotSamples(1);
  }
  void TearDown() override {
    startedFromConsoleWrapper = false;
    NVENCEncoder::defaults() = NVENCEncoder::Options();
    StartedAppTest::TearDown();
  }
  std::shared_ptr<OfflineRenderTaskInfo> job(const std::string& image, int first = 0, int last = 0) {
    auto task = std::make_shared<OfflineRenderTaskInfo>();
    if (!image.empty()) task->imagePath = ZUtils::CharString((folder / image).c_str());
    task->firstFrame = task->currentFrame = first;
    task->lastFrame = last;
    task->frameCount = last - first + 1;
    return task;
  }
  // Ticks until no job runs and nothing is queued, at most 60 s (a deadline
  // for a loaded machine, reached only when a job never ends); what the
  // ticks printed.
  std::string runJobs() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    QElapsedTimer t;
    t.start();
    do {
      app->onIdleTick();
      QCoreApplication::processEvents();
    } while ((!app->taskQueue.empty() || app->currentJob.state != kJobNone) && t.elapsed() < 60000);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(folder / name); }
};

TEST_F(RenderJobQueue, TasksRunInOrderAndAJobWaitsAtTheFrontWhileASceneLoads) {
  auto load = std::make_shared<LoadSceneTaskInfo>();
  load->path = QString::fromStdString(kQueueRoom);
  auto camera = std::make_shared<SetCameraTaskInfo>();
  camera->name = QStringLiteral("Original Camera");
  auto state = std::make_shared<SetSceneStateTaskInfo>();
  state->name = QStringLiteral("Evening");
  for (const auto& task : {std::shared_ptr<BaseTaskInfo>(load), std::shared_ptr<BaseTaskInfo>(camera),
                           std::shared_ptr<BaseTaskInfo>(state)})
    app->queueTask(task);
  const int presents = app->presentsWithCore();
  app->onIdleTick();
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(app->lastProcessedTaskId, state->taskId);
  EXPECT_EQ(app->sceneProps()->filenameScene(), QString::fromStdString(kQueueRoom));
  EXPECT_FALSE(app->sceneLoadFailed);
  EXPECT_EQ(app->lastLoadedCameraSlot, 0);
  EXPECT_LE(app->presentsWithCore() - presents, 1);

  // Ids go to finished tasks only, in queue order; a job waits while the
  // application loads and holds back what is behind it.
  app->appState = ToviraApp::LoadingScene;
  auto first = std::make_shared<SetAppPropertyTaskInfo>("snapshotSamples", QVariant(2));
  auto waiting = job("wait.png");
  auto behind = std::make_shared<SetAppPropertyTaskInfo>("snapshotSamples", QVariant(3));
  auto ignored = std::make_shared<NamedValueTaskInfo>(11, "noSuchProperty", QVariant(1));
  for (const auto& task : {std::shared_ptr<BaseTaskInfo>(first), std::shared_ptr<BaseTaskInfo>(waiting),
                           std::shared_ptr<BaseTaskInfo>(behind), std::shared_ptr<BaseTaskInfo>(ignored)})
    app->queueTask(task);
  EXPECT_EQ(waiting->state, kJobQueued);
  for (int i = 0; i < 3; ++i) app->onIdleTick();
  EXPECT_EQ(app->lastProcessedTaskId, first->taskId);
  ASSERT_EQ(app->taskQueue.size(), 3u);
  EXPECT_EQ(app->taskQueue.front(), waiting);
  EXPECT_EQ(app->appProps()->snapshotSamples(), 2);
  app->appState = ToviraApp::RenderingInteractive;
  runJobs();
  EXPECT_EQ(app->lastProcessedTaskId, ignored->taskId);
  EXPECT_EQ(app->appProps()->snapshotSamples(), 3);
  EXPECT_TRUE(exists("wait.png"));
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
}

TEST_F(RenderJobQueue, KindsWithoutAJobAndCameraIndicesOutsideTheSlotsFinishWithoutEffect) {
  const int slotCount = int(app->cameraSlots().size());
  for (int index : {-1, slotCount}) app->queueTask(std::make_shared<NamedValueTaskInfo>(17, "", QVariant(index)));
  app->queueTask(std::make_shared<BaseTaskInfo>(BaseTaskInfo{3, -1}));
  app->queueTask(std::make_shared<BaseTaskInfo>(BaseTaskInfo{4, -1}));
  app->queueTask(std::make_shared<BaseTaskInfo>(BaseTaskInfo{99, 41}));
  app->onIdleTick();
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(app->lastProcessedTaskId, 41);
  EXPECT_EQ(app->lastLoadedCameraSlot, -1);
  EXPECT_EQ(app->currentJob.state, kJobNone);
}

TEST_F(RenderJobQueue, FrameRangesAgainstTheTimeline) {
  startedFromConsoleWrapper = true;
  app->appProps()->setSnapshotAutoClose(true);

  // No overlap: nothing starts and the queue is dropped.
  app->queueTask(job("none.png", 60, 80));
  app->queueTask(job("after.png"));
  EXPECT_EQ(runJobs(), "ERROR: Invalid frame range! (10-50 is available)\n");
  EXPECT_NE(debugLog().find("Error: Render job frame range is invalid (60-80)"), std::string::npos);
  EXPECT_EQ(app->autoCloseExitCode, 1);
  EXPECT_FALSE(exists("after.png"));

  // Clamped: frames 10 to 50 and no others.
  app->queueTask(job("seq.png", 0, 100));
  EXPECT_EQ(runJobs(), "WARNING: Frame range clamped to 10-50.\n");
  EXPECT_EQ(app->autoCloseExitCode, 0);
  EXPECT_FALSE(exists("seq.00009.png"));
  for (int frame = 10; frame <= 50; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "seq.%05d.png", frame);
    EXPECT_TRUE(exists(name)) << name;
  }
  EXPECT_FALSE(exists("seq.00051.png"));
  EXPECT_EQ(QImage(QString::fromStdString(folder / "seq.00010.png")).size(), QSize(128, 128));

  // Clamped to one frame: that frame, numbered as a range's frames are, and
  // what the sequence start changed is put back. The range counts frames of
  // the rate the sequence renders at: 0.4 s to 2 s are frames 5 to 24 at 12
  // frames a second, whatever the timeline's own rate.
  app->animationRoot()->setFps(25.0, true);
  app->appProps()->setSequenceFPS(12.0f);
  app->queueTask(job("one.png", 24, 70));
  EXPECT_EQ(runJobs(), "WARNING: Frame range clamped to 24-24.\n");
  EXPECT_TRUE(exists("one.00024.png"));
  EXPECT_FALSE(exists("one.png"));
  EXPECT_EQ(app->animationRoot()->fps(), 25.0);
  EXPECT_FALSE(app->appRenderer()->isRecording());
  EXPECT_EQ(app->autoCloseExitCode, 0);
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
}

// A sequence moves the main timeline frame by frame at the sequence's rate;
// the scene clip in it reports each frame's time.
TEST_F(RenderJobQueue, ASequenceMovesTheTimelineFrameByFrame) {
  app->animationRoot()->setSpanFrames(0, 48);
  app->animationRoot()->setFps(30.0, false);
  std::vector<double> times;
  QObject watch;
  QObject::connect(app->sceneAnimation(), &Animation::timeChanged, &watch,
                   [&](double t) { times.push_back(t); });
  auto sequence = job("walk.png", 0, 2);
  sequence->fps = 24.0f;
  app->queueTask(sequence);
  EXPECT_EQ(runJobs(), "");
  // The frame before the first, where its motion starts (the scene's own
  // tracks run on before the timeline's start), then each frame once, the
  // first applied although the timeline stood there.
  EXPECT_EQ(times, (std::vector<double>{-1.0 / 24.0, 0.0, 1.0 / 24.0, 2.0 / 24.0}));
  EXPECT_EQ(app->animationRoot()->time(), 2.0 / 24.0);
  EXPECT_EQ(app->animationRoot()->fps(), 30.0) << "the timeline's own rate comes back";
  // The frames are written on the core's task manager and appear under their names once complete.
  app->core()->asyncTaskManager->waitForAll(nullptr);
  for (const char* name : {"walk.00000.png", "walk.00001.png", "walk.00002.png"}) EXPECT_TRUE(exists(name)) << name;
}

TEST_F(RenderJobQueue, JobsWithNothingOrNowhereToWriteEndWithOne) {
  startedFromConsoleWrapper = true;
  app->appProps()->setSnapshotAutoClose(true);
  auto videoOnly = job("");
  videoOnly->videoPath = ZUtils::CharString((folder / "clip.mp4").c_str());
  app->queueTask(videoOnly);
  EXPECT_EQ(runJobs(), "ERROR: Render job has nothing to write (a still needs an image path)\n");
  EXPECT_EQ(app->autoCloseExitCode, 1);
  EXPECT_EQ(app->currentJob.state, kJobNone);

  app->queueTask(job("", 10, 20));
  EXPECT_EQ(runJobs(), "ERROR: Render job has nothing to write (a frame range needs an image or a video path)\n");
  EXPECT_EQ(app->autoCloseExitCode, 1);

  std::filesystem::create_directories(folder / "taken.png");
  app->queueTask(job("taken.png"));
  runJobs();
  EXPECT_EQ(app->autoCloseExitCode, 1);
  EXPECT_NE(debugLog().find("Failed to save output to file " + (folder / "taken.png")), std::string::npos);

  // Without auto-close the failed save still ends the job.
  app->appProps()->setSnapshotAutoClose(false);
  app->autoCloseExitCode = -1;
  app->queueTask(job("taken.png"));
  runJobs();
  EXPECT_EQ(app->autoCloseExitCode, -1);
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
}

// Admitted jobs that still cannot render: their buffers refused by the
// device, or a frame the core could not render. Each says why on one ERROR
// line, writes nothing and ends with 1, and the view renders again.
TEST_F(RenderJobQueue, JobsWhoseBuffersOrFramesFailSayWhyAndEndWithOne) {
  startedFromConsoleWrapper = true;
  app->appProps()->setSnapshotAutoClose(true);
  const struct {
    const char* name;
    int first, last;
    const char* video;  // "" for images
    bool allocation;    // else a failed frame
    const char* line;
  } cases[] = {
      {"still", 0, 0, "", true,
       "ERROR: Not enough memory for the render job at 128x128: its render buffers could not be allocated, and "
       "nothing was written"},
      {"video", 10, 12, "clip.mp4", true,
       "ERROR: Not enough memory for the render job at 128x128: its render buffers could not be allocated, and "
       "nothing was written"},
      {"frame", 0, 0, "", false,
       "ERROR: The render job could not render its image: the scene is not properly loaded, likely for too "
       "little memory, and nothing more was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = job(*c.video ? "" : std::string(c.name) + ".png", c.first, c.last);
    if (*c.video) task->videoPath = ZUtils::CharString((folder / c.video).c_str());
    app->failNextJobAllocation = c.allocation;
    if (!c.allocation) app->forcedStatus = 3;
    app->autoCloseExitCode = -1;
    app->queueTask(task);
    const std::string out = runJobs();
    app->forcedStatus.reset();
    d3d12::clearInjectedFailures();
    EXPECT_EQ(out.substr(0, out.find('\n')).substr(0, std::strlen(c.line)), c.line) << out;
    EXPECT_EQ(out.find("Reload"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(app->autoCloseExitCode, 1);
    EXPECT_FALSE(exists(*c.video ? c.video : std::string(c.name) + ".png"));
    EXPECT_FALSE(exists(std::string(c.name) + ".00010.png"));
    EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
    EXPECT_FALSE(app->appRenderer()->isRecording());
  }
  // The view's own outputs came back.
  EXPECT_FALSE(app->requests.back().offline);
  const int presents = app->presentsWithCore();
  app->onIdleTick();
  EXPECT_GT(app->presentsWithCore(), presents);
  EXPECT_FALSE(app->renderErrorShown());
}

// The viewport changing size under a job (a headless window going full
// screen) leaves the job's outputs as they are: making them again held two
// sets of the job's buffers for a moment.
TEST_F(RenderJobQueue, AJobMakesItsOutputsOnceWhateverTheViewportDoes) {
  auto still = job("still.png");
  still->samples = 4;
  app->queueTask(still);
  app->onIdleTick();
  ASSERT_TRUE(app->currentJob.isRunning());
  QWidget* wrapper = app->mainWindow()->viewportWrapper();
  wrapper->resize(wrapper->size() + QSize(40, 30));
  runJobs();
  EXPECT_TRUE(exists("still.png"));
  const auto offline = std::count_if(app->requests.begin(), app->requests.end(),
                                     [](const zvdx::ResolutionRequest& r) { return r.offline != 0; });
  EXPECT_EQ(offline, 1);
  EXPECT_FALSE(app->requests.back().offline) << "the view's outputs come back after the job";
}

// A job larger than the render device's memory is refused before it
// renders, with both figures and a size of its shape that then renders.
TEST_F(RenderJobQueue, AJobTheRenderDeviceHasNoRoomForIsRefusedWithASizeThatRenders) {
  startedFromConsoleWrapper = true;
  app->appProps()->setSnapshotAutoClose(true);
  zvdx::Device& device = *app->core()->device(0);
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  ASSERT_EQ(device.adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
  // 256 MiB left (what the view holds apart): far less than a job of 1920 x
  // 1080 needs. The room is set again before each job, as a new run would
  // find it.
  const std::shared_ptr<d3d12::PhysicalAdapter> physical = d3d12::DxgiAdapter::physicalOf(device.adapter.get());
  const auto leave = [&](uint64_t bytes) {
    physical->setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, 0);
    ASSERT_EQ(device.adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
    physical->setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, info.Budget - info.CurrentUsage - bytes);
  };
  // A first job brings the view and the device to the state every later job
  // of the run finds.
  app->appProps()->setSnapshotRes(QSize(320, 180));
  app->queueTask(job("first.png"));
  ASSERT_EQ(runJobs(), "");
  leave(uint64_t(256) << 20);
  app->appProps()->setSnapshotRes(QSize(1920, 1080));
  app->queueTask(job("large.png"));
  const std::string out = runJobs();
  static const std::regex refusal(
      R"(^ERROR: The render job at 1920x1080 needs about (\d+\.\d\d) GiB of the render device's memory, but it gives (\d+\.\d\d) GiB; (\d+)x(\d+) would fit\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, refusal)) << out;
  EXPECT_GT(std::stod(m[1]), std::stod(m[2]));
  EXPECT_EQ(app->autoCloseExitCode, 1);
  EXPECT_FALSE(exists("large.png"));
  const QSize fits(std::stoi(m[3]), std::stoi(m[4]));
  EXPECT_LT(fits.width(), 1920);
  EXPECT_NEAR(double(fits.width()) / fits.height(), 16.0 / 9.0, 0.01);
  app->appProps()->setSnapshotRes(fits);
  leave(uint64_t(256) << 20);
  app->queueTask(job("fits.png"));
  EXPECT_EQ(runJobs(), "");
  physical->setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, 0);
  EXPECT_EQ(app->autoCloseExitCode, 0);
  EXPECT_EQ(QImage(QString::fromStdString(folder / "fits.png")).size(), fits);
}

TEST_F(RenderJobQueue, SequenceVideoWithoutAnAV1EncoderRecordsH264ToTheEnd) {
  startedFromConsoleWrapper = true;
  app->appProps()->setSnapshotAutoClose(true);
  app->appProps()->setEnableAV1(true);
  NVENCEncoder::defaults().av1 = {};
  app->appRenderer()->encoder.reset();
  auto video = job("", 10, 12);
  const std::string clip = folder / "clip.mp4";
  video->videoPath = ZUtils::CharString(clip.c_str());
  app->queueTask(video);
  EXPECT_EQ(runJobs(), "No AV1 encoder available\n");
  EXPECT_EQ(app->autoCloseExitCode, 0);
  EXPECT_FALSE(app->appRenderer()->hasOpenCapture());
  const std::string streams =
      testsupport::runTool("ffprobe -v error -show_entries stream=codec_name,nb_read_packets -count_packets -of "
                           "csv=p=0 '" + clip + "' 2>&1");
  EXPECT_EQ(streams, "h264,3\n") << "one picture per frame";
}

TEST_F(RenderJobQueue, AutoCloseWaitsForImageWritesStillRunning) {
  // The write ends only once the closing thread waits for it.
  struct SlowWrite : zvdx::AsyncTask {
    SlowWrite(std::atomic<bool>* done, pid_t closing) : done(done), closing(closing) {}
    void execute() override {
      testsupport::waitUntilThreadSleeps(closing);
      done->store(true);
    }
    void finish() override { delete this; }
    std::atomic<bool>* done;
    pid_t closing;
  };
  std::atomic<bool> done{false};
  ASSERT_TRUE(app->core()->asyncTaskManager);
  app->core()->asyncTaskManager->addTask(new SlowWrite(&done, testsupport::currentThreadId()), nullptr);
  app->appProps()->setSnapshotAutoClose(true);
  app->autoCloseAfterJob(false);
  EXPECT_TRUE(done.load());
  EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), QStringLiteral("Writing files..."));
  EXPECT_EQ(app->autoCloseExitCode, 0);
  EXPECT_NE(debugLog().find("] Auto-closing..."), std::string::npos);
}

// A snapshot that cannot be written says so, not how long it took, and the
// task a script sent for it shows the failure in the status.
TEST_F(RenderJobQueue, ASnapshotIntoAMissingFolderReportsItsFailure) {
  auto task = job("no such folder/shot.png");
  task->unattended = true;
  app->queueTask(task);
  runJobs();
  ASSERT_EQ(app->lastProcessedTaskId, task->taskId);
  const std::string log = debugLog();
  EXPECT_NE(log.find("Snapshot not saved to " + (folder / "no such folder/shot.png")), std::string::npos) << log;
  EXPECT_TRUE(app->mainWindow()->statusMessage().startsWith(QStringLiteral("Snapshot not saved to ")))
      << app->mainWindow()->statusMessage().toStdString();
  const CommandServerStatus status = app->commandServerStatus();
  EXPECT_TRUE(status.lastTaskFailed);
  EXPECT_NE(status.lastTaskError.toStdString().find("shot.png"), std::string::npos) << status.lastTaskError.toStdString();
}

}  // namespace
}  // namespace apptest
