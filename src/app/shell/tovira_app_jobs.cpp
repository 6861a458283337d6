// The application task queue and offline render jobs: the task handlers,
// the start and end of stills and sequences, their output files and the
// close after a job started for a console run.
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QReadLocker>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/jobs/command_line.h"
#include "app/dialogs/tovira_brena_session_dialogs.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_state_actions.h"
#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/log_manager.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/props/variant_conversions.h"
#include "utils/core/paths.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/png_or_jpg_task.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"

// The task manager's and the scene's hash tables name members "slots", which
// Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/device/async_task_manager.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

void printLine(const QString& text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

// How often an offline job shows its progress in the viewport; a headless
// job shows no window, even on a display, and without a display (Qt's
// offscreen platform) nobody sees one either: no preview is drawn.
int32_t offlinePreviewIntervalMs(bool headless) {
  return headless || QGuiApplication::platformName() == QLatin1String("offscreen") ? INT32_MAX : 1000;
}

bool dumpOfflineCameraSwitch() {
  static const bool on = [] {
    const char* value = std::getenv("ZVDX_DUMP_OFFLINE_CAMERA");
    return value && std::string(value) != "0";
  }();
  return on;
}

}  // namespace

void ToviraApp::runTaskQueue() {
  while (!taskQueue.empty()) {
    // The handler may drop the queue (a failure under the console wrapper):
    // hold the task until it is done.
    const std::shared_ptr<BaseTaskInfo> task = taskQueue.front();
    m_taskFailure.clear();
    bool done = false;
    {
      // A script's task fails with a reason the status tells; it never
      // waits for someone to close a box.
      std::optional<UnattendedBoxes> quiet;
      if (task->unattended) quiet.emplace();
      m_unattended = quiet ? &*quiet : nullptr;
      done = runTask(*task);
      m_unattended = nullptr;
    }
    if (!done) return;
    if (taskQueue.empty() || taskQueue.front() != task) continue;
    if (task->taskId >= 0) recordTaskResult(task->taskId, m_taskFailure);
    taskQueue.pop_front();
  }
}

QString ToviraApp::failureReason(quint64 mark, const QString& fallback) {
  QString reason;
  {
    QReadLocker lock(&m_logLock);
    reason = m_logManager->firstErrorSince(mark, QString());
  }
  if (reason.isEmpty() && m_unattended) reason = m_unattended->firstBox();
  return reason.isEmpty() ? fallback : reason;
}

void ToviraApp::recordTaskResult(int taskId, const QString& failure) {
  if (!failure.isEmpty()) logError("Task %d failed: %s", taskId, failure.toUtf8().constData());
  win32::EnterCriticalSection(&appCriticalSection);
  lastProcessedTaskId = taskId;
  lastTaskFailed = !failure.isEmpty();
  lastTaskError = failure;
  win32::LeaveCriticalSection(&appCriticalSection);
}

bool ToviraApp::runTask(BaseTaskInfo& task) {
  switch (task.kind) {
    case 1:
      return startOfflineJob(static_cast<OfflineRenderTaskInfo&>(task));
    case 2:
      return continueLiveLinkSequence();
    case 3:
      if (currentJob.isRunning()) finishOfflineJob(false);
      return true;
    case 4:
      return !currentJob.isRunning();
    case 5: {
      const QString& path = static_cast<PathTaskInfo&>(task).path;
      const quint64 mark = logErrorMark();
      sceneLoadFailed = false;
      if (!onFileOpen(path) || sceneLoadFailed)
        m_taskFailure = failureReason(mark, QStringLiteral("'%1' was not opened").arg(path));
      if (sceneLoadFailed && startedFromConsoleWrapper) {
        printConsoleError(QStringLiteral("Failed to load scene file \"%1\"!").arg(path), mark);
        autoCloseAfterJob(true);
      }
      return true;
    }
    case 6: {
      const QByteArray path = static_cast<PathTaskInfo&>(task).path.toUtf8();
      const quint64 mark = logErrorMark();
      const bool loaded = loadConfigFile(path.constData());
      if (!loaded)
        m_taskFailure = failureReason(mark, QStringLiteral("'%1' was not loaded").arg(QString::fromUtf8(path)));
      if (!loaded && startedFromConsoleWrapper) {
        printConsoleError(QStringLiteral("Failed to load config file \"%1\"!").arg(QString::fromUtf8(path)), mark);
        autoCloseAfterJob(true);
      }
      return true;
    }
    case 7: {
      auto& append = static_cast<AppendSceneTaskInfo&>(task);
      const quint64 mark = logErrorMark();
      const ZUtils::Transform placement = transformFromFloats(append.placement);
      if (!appendScene(append.path.toUtf8().constData(), &placement, true, false, nullptr) &&
          startedFromConsoleWrapper) {
        printConsoleError(QStringLiteral("Failed to append scene file \"%1\"!").arg(append.path), mark);
        autoCloseAfterJob(true);
      }
      return true;
    }
    case 8: {
      const QString& name = static_cast<SetCameraTaskInfo&>(task).name;
      if (CameraConfig* slot = findCamera(name)) {
        onCamLoad(slot, true);
      } else if (startedFromConsoleWrapper) {
        std::printf("ERROR: Specified camera \"%s\" not found!\n", name.toUtf8().constData());
        std::fflush(stdout);
        autoCloseAfterJob(true);
      }
      return true;
    }
    case 9: {
      const QString& name = static_cast<SetSceneStateTaskInfo&>(task).name;
      // A job whose camera names no state sends the reserved "NONE" (or no
      // name at all): nothing to apply, nothing to report.
      if (name.isEmpty() || name == SceneStatesManager::kNone) return true;
      if (m_sceneStates && m_sceneStates->indexOfSceneState(name) >= 0) {
        m_sceneStates->loadSceneState(name);
      } else if (startedFromConsoleWrapper) {
        std::printf("ERROR: Specified scene state \"%s\" not found!\n", name.toUtf8().constData());
        std::fflush(stdout);
        autoCloseAfterJob(true);
      }
      return true;
    }
    case 10:
      applyRemoteSubState(static_cast<NamedValueTaskInfo&>(task));
      return true;
    case 11: {
      auto& set = static_cast<NamedValueTaskInfo&>(task);
      m_appProps->setProperty(set.name.constData(), set.value);
      return true;
    }
    case 12:
    case 13: {
      auto& set = static_cast<NamedValueTaskInfo&>(task);
      if (!m_core) return true;
      zvdx::PropertyOwner* options = task.kind == 12 ? static_cast<zvdx::PropertyOwner*>(m_core->rendererOptions.get())
                                                     : static_cast<zvdx::PropertyOwner*>(m_core->postProcessOptions.get());
      // A value that did not convert would be written as zero.
      if (!options || !set.value.isValid()) return true;
      for (int32_t i = 0; i < options->properties.count(); ++i) {
        zvdx::Property* property = options->properties[i];
        if (!property || !property->desc || !property->desc->name.ptr() || set.name != property->desc->name.ptr())
          continue;
        property->setValue(qVariantToVariant(set.value, property->value.type));
        break;
      }
      return true;
    }
    case 14:
      onStartBatchOfflineRendering();
      return true;
    case 15:
      onEndBatchOfflineRendering();
      return true;
    case 16:
      joinBrenaSession(static_cast<JoinBrenaSessionTaskInfo&>(task));
      return true;
    case 17: {
      bool ok = false;
      const int slot = static_cast<NamedValueTaskInfo&>(task).value.toInt(&ok);
      if (ok && slot >= 0 && slot < int(m_cameraSlots.size())) onCamLoad(m_cameraSlots[slot], false);
      return true;
    }
    case 18:
      applyRemoteCamera(static_cast<NamedValueTaskInfo&>(task).value);
      return true;
    default:
      return true;
  }
}

bool ToviraApp::continueLiveLinkSequence() {
  if (!currentJob.isSequence()) return true;
  if (m_liveLink.state == 2 || m_liveLink.state == 3) {
    zvdx::LiveLinkServices* services = liveLinkServices();
    if (services && services->distributedRenderer && services->distributedRenderer->hasPendingChanges()) {
      if (m_mainWindow) m_mainWindow->showStatusMessage(QStringLiteral("Waiting for next frame data transfer..."), 10000);
      return false;
    }
    win32::EnterCriticalSection(&appCriticalSection);
    if (m_mainWindow) m_mainWindow->showStatusMessage(QString(), 10000);
    appState = (pauseFlags & 1) ? RenderingOfflinePaused : RenderingOffline;
    currentJob.state = kJobRendering;
    m_jobFrameTimer.restart(ZUtils::Timer::kMilliseconds);
    win32::LeaveCriticalSection(&appCriticalSection);
    return true;
  }
  if (startedFromConsoleWrapper) {
    std::printf("ERROR: Live link disconnected.\n");
    std::fflush(stdout);
  } else {
    reportUserMessage(
        QStringLiteral("Live link was disconnected while waiting for next frame update.\n\nAborting sequence."),
        QStringLiteral("Error"), mainWindowWidget());
  }
  finishOfflineJob(false);
  return true;
}

void ToviraApp::applyRemoteSubState(const NamedValueTaskInfo& task) {
  if (!m_sceneStates) return;
  // The host counts 0 environment … 4 lights, the other way round from
  // SubStateType; objects, materials and post agree.
  bool ok = false;
  int kind = task.value.toInt(&ok);
  if (kind == 0)
    kind = kSubStateEnvironment;
  else if (kind == 4)
    kind = kSubStateLights;
  // A kind this side does not have switches nothing.
  const QString* current = ok && kind >= 0 && kind < kSubStateNone ? m_sceneStates->currentOfKind(kind) : nullptr;
  if (!current) return;
  const QString oldName = *current;
  auto action = std::make_unique<SubStateChangeAction>(m_sceneStates.get(), kind, oldName, QString::fromUtf8(task.name));
  action->redo();
  // While undo is suspended (a project file loading) the step is dropped here.
  pushUndoAction(std::move(action));
}

void ToviraApp::applyRemoteCamera(const QVariant& value) {
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  if (!camera) return;
  // A value that is no transform would put the camera at a zero matrix,
  // which renders nothing: it is left where it is.
  if (value.userType() != transformMetaType() && !value.canConvert(transformMetaType())) {
    logWarning("Remote camera change without a transform ignored");
    return;
  }
  camera->transform = value.value<ZV::Transform>();
  camera->changed = 1;
  m_core->restartRendering(2u, true, false);  // the camera changed
}

void ToviraApp::joinBrenaSession(const JoinBrenaSessionTaskInfo& task) {
  if (!m_core) return;
  zvdx::BrenaSessionRequest request;
  request.url = ZUtils::CharString(task.url.toUtf8().constData());
  request.nickname = ZUtils::CharString(task.nickname.toUtf8().constData());
  request.instanceId = ZUtils::CharString(task.instanceId.toUtf8().constData());
  if (task.avatarColor.isValid()) {
    request.avatarColor[0] = float(task.avatarColor.red() / 255.0);
    request.avatarColor[1] = float(task.avatarColor.green() / 255.0);
    request.avatarColor[2] = float(task.avatarColor.blue() / 255.0);
  }
  // No form waits for this join: its end report tells the user how it ended.
  auto sink = std::make_shared<SessionProgressCB>(
      [](QObject* receiver, SessionProgressCB*, int kind, const char*) {
        auto* app = qobject_cast<ToviraApp*>(receiver);
        if (app && (kind == kReportDone || kind == kReportStatus))
          QMetaObject::invokeMethod(app, [app] { app->reportBrenaSessionOutcome(); }, Qt::QueuedConnection);
      },
      this);
  SessionProgressCB::holdForRequest(sink);
  brenaOutcomePending = true;
  m_core->queueBrenaSession(request, sink.get(), false);
}

bool ToviraApp::startOfflineJob(OfflineRenderTaskInfo& t) {
  if (appState != RenderingInteractive && appState != RenderingInteractivePaused) return false;
  win32::EnterCriticalSection(&appCriticalSection);
  struct Leave {
    win32::CRITICAL_SECTION* section;
    ~Leave() { win32::LeaveCriticalSection(section); }
  } leave{&appCriticalSection};

  bool okWidth = false;
  bool okHeight = false;
  const int width = t.overrides[12].toInt(&okWidth);
  const int height = t.overrides[13].toInt(&okHeight);
  if (okWidth && okHeight && width > 0 && height > 0) m_appProps->setSnapshotRes(QSize(width, height));
  QString outOfRange;
  if (okWidth != okHeight && (okWidth ? width : height) > 0) {
    // One side given: the other keeps the shape of the scene's own size
    // (what the view was asked for, the camera slot's).
    const QSize shape = requestedResolution.width() > 0 && requestedResolution.height() > 0
                            ? requestedResolution
                            : m_appProps->snapshotRes();
    const QSize size = okWidth ? QSize(width, int(std::lround(double(width) * shape.height() / shape.width())))
                               : QSize(int(std::lround(double(height) * shape.width() / shape.height())), height);
    const int other = okWidth ? size.height() : size.width();
    if (other < kMinOutputSize || other > kMaxOutputSize)
      outOfRange = QStringLiteral("A %1 of %2 gives the scene's %3x%4 a %5 of %6, outside %7 to %8")
                       .arg(okWidth ? QStringLiteral("width") : QStringLiteral("height"))
                       .arg(okWidth ? width : height)
                       .arg(shape.width())
                       .arg(shape.height())
                       .arg(okWidth ? QStringLiteral("height") : QStringLiteral("width"))
                       .arg(other)
                       .arg(kMinOutputSize)
                       .arg(kMaxOutputSize);
    else
      m_appProps->setSnapshotRes(size);
  }
  if (t.samples < 1)
    t.samples = m_appProps->snapshotSamples();
  else
    m_appProps->setSnapshotSamples(t.samples);
  if (t.overrides[14].isValid()) {
    m_appProps->setQualityPresetRenderDialog(t.overrides[14].toInt());
    if (m_mainWindow) m_mainWindow->onRenderQualityPresetChange(t.overrides[14].toInt());
  }
  static const std::pair<int, const char*> kOverrides[] = {
      {3, "snapshotAutoExp"},          {5, "snapshotDenoiserType"},     {4, "snapshotDenoise"},
      {6, "snapshotDenoiseIntermediate"}, {7, "snapshotTemporal"},      {1, "snapshotLightCache"},
      {2, "snapshotResponsiveDesktop"}, {8, "snapshotMoblur"},          {10, "snapshotPngSaveAlpha"},
      {11, "snapshotMultiFileElementSave"},
  };
  for (const auto& [index, name] : kOverrides)
    if (t.overrides[size_t(index)].isValid()) m_appProps->setProperty(name, t.overrides[size_t(index)]);
  m_appProps->setSnapshotFirstFrame(t.firstFrame);

  if (t.state != kJobQueued) t.state = kJobQueued;
  currentJob = t;
  m_jobSaveFailed = false;
  m_jobLogMark = logErrorMark();
  m_jobFailedAsyncSaves = zvdx::failedAsyncSaveCount.load();
  const bool useUiParams = t.overrides[0].toBool();
  const auto nothingToWrite = [this](const char* reason) {
    // Without this the job would stay queued and a console run would never end.
    currentJob = OfflineRenderTaskInfo();
    logError("Error: Render job has nothing to write (%s)", reason);
    if (startedFromConsoleWrapper) printLine(QStringLiteral("ERROR: Render job has nothing to write (%1)").arg(reason));
    win32::LeaveCriticalSection(&appCriticalSection);
    autoCloseAfterJob(true);
    win32::EnterCriticalSection(&appCriticalSection);
  };

  // A name that no writer can make, or a job the machine has no memory for,
  // is refused before anything renders.
  const QString imageExtension = imageFileExtension(QString::fromUtf8(t.imagePath.ptr() ? t.imagePath.ptr() : ""));
  const bool noWriter = t.imagePath.ptr() && *t.imagePath.ptr() &&
                        zvdx::imageFileFormat(imageExtension.toUtf8().constData()).kind == zvdx::ImageFileKind::Unknown;
  const QString tooLarge = noWriter || useUiParams || !outOfRange.isEmpty() ? QString() : jobMemoryRefusal(t);
  if (noWriter || !tooLarge.isEmpty() || !outOfRange.isEmpty()) {
    const QString text = noWriter ? QStringLiteral("No image writer for the extension \".%1\" of '%2' (known: %3)")
                                        .arg(imageExtension, QString::fromUtf8(t.imagePath.ptr()),
                                             QString::fromLatin1(zvdx::kImageFileExtensions))
                         : !outOfRange.isEmpty() ? outOfRange
                                                 : tooLarge;
    currentJob = OfflineRenderTaskInfo();
    logError("Error: %s", text.toUtf8().constData());
    printConsoleError(text, logErrorMark());
    win32::LeaveCriticalSection(&appCriticalSection);
    autoCloseAfterJob(true);
    win32::EnterCriticalSection(&appCriticalSection);
    return true;
  }

  // The scene's range in the frames the job writes: at the rate it renders
  // at, which the sequence gives the timeline when it starts.
  const double jobFps = t.fps > 0.0f ? double(t.fps) : double(m_appProps->sequenceFPS());
  const auto [timelineFirstFrame, timelineLastFrame] = m_animationRoot->frameRangeAt(jobFps);
  if (t.wholeRange) {
    t.firstFrame = t.currentFrame = currentJob.firstFrame = currentJob.currentFrame = timelineFirstFrame;
    t.lastFrame = currentJob.lastFrame = timelineLastFrame;
    t.frameCount = currentJob.frameCount = timelineLastFrame - timelineFirstFrame + 1;
    t.ranged = currentJob.ranged = true;
  }
  if (t.firstFrame < t.lastFrame || t.ranged) {
    // A range stays one when it is clamped to a single frame.
    currentJob.ranged = true;
    const bool hostConnected = m_liveLink.state == 2 || m_liveLink.state == 3;
    if (!hostConnected && t.frameList.isEmpty()) {
      if (timelineLastFrame < t.firstFrame || t.lastFrame < timelineFirstFrame) {
        if (startedFromConsoleWrapper) {
          std::printf("ERROR: Invalid frame range! (%d-%d is available)\n", timelineFirstFrame, timelineLastFrame);
          std::fflush(stdout);
        }
        logError("Error: Render job frame range is invalid (%d-%d)", t.firstFrame, t.lastFrame);
        currentJob = OfflineRenderTaskInfo();
        win32::LeaveCriticalSection(&appCriticalSection);
        autoCloseAfterJob(true);
        win32::EnterCriticalSection(&appCriticalSection);
        return true;
      }
      const int first = std::max(t.firstFrame, timelineFirstFrame);
      const int last = std::min(t.lastFrame, timelineLastFrame);
      if (first != t.firstFrame || last != t.lastFrame) {
        if (startedFromConsoleWrapper) {
          std::printf("WARNING: Frame range clamped to %d-%d.\n", first, last);
          std::fflush(stdout);
        }
        currentJob.firstFrame = first;
        currentJob.lastFrame = last;
        currentJob.currentFrame = first;
        currentJob.frameCount = last - first + 1;
      }
    }
    if (useUiParams) {
      currentJob.state = kJobQueued;
      currentJob.overrides[0] = true;
      // The render starts from the dialog.
      if (m_mainWindow)
        m_mainWindow->onDialogStartOffline(currentJob.firstFrame, currentJob.lastFrame,
                                           currentJob.fps > 0.0f ? double(currentJob.fps) : 1.0, true);
    } else if (!t.imagePath.isEmpty() || !t.videoPath.isEmpty()) {
      startSequence();
    } else {
      nothingToWrite("a frame range needs an image or a video path");
    }
  } else if (useUiParams) {
    currentJob.state = kJobQueued;
    currentJob.overrides[0] = true;
    if (m_mainWindow) m_mainWindow->onDialogStartOffline(0, 0, 1.0, true);
  } else if (!t.imagePath.isEmpty()) {
    startSnapshot();
  } else {
    nothingToWrite("a still needs an image path");
  }
  return true;
}

bool ToviraApp::startSnapshot() {
  appState = RenderingOffline;
  const bool hostConnected = m_liveLink.state == 2 || m_liveLink.state == 3;
  currentJob.state = hostConnected && currentJob.frameCount > 1 && currentJob.initiatedFrom == kFromLiveLink
                         ? kJobAwaitingUpdate
                         : kJobRendering;
  if (animationPlaying) onToggleAnimation(false);
  if (m_mainWindow) {
    m_mainWindow->beginSnapshotSequence(currentJob.isSequence() ? currentJob.frameCount : 1);
    // The job renders: whatever paused the view before (the render setup
    // dialog among them) no longer holds.
    m_mainWindow->syncPauseAction(0);
  }
  if (currentJob.samples <= 0) currentJob.samples = m_appProps->snapshotSamples();
  currentJob.remainingPasses = currentJob.samples;
  m_jobOutputsRefused = false;
  applySnapshotSettings();
  m_jobFrameTimer.restart(ZUtils::Timer::kMilliseconds);
  if (!m_jobOutputsRefused) return true;
  failJobWithoutOutputs();
  return false;
}

void ToviraApp::failJobWithoutOutputs() {
  const QSize size = m_appProps->snapshotRes();
  const QString text = QStringLiteral("Not enough memory for the render job at %1x%2: its render buffers could not "
                                      "be allocated, and nothing was written")
                           .arg(size.width())
                           .arg(size.height());
  // The reason is the device's, logged while the buffers were made.
  if (startedFromConsoleWrapper)
    printConsoleError(text, m_jobLogMark);
  else
    reportUserMessage(QStringLiteral("Not enough memory to change render resolution!"),
                      QStringLiteral("Critical Error"), mainWindowWidget());
  logError("Error: %s", text.toUtf8().constData());
  m_jobSaveFailed = true;
  finishOfflineJob(false);
}

void ToviraApp::startSequence() {
  if (currentJob.fps > 0.0f) m_appProps->setSequenceFPS(currentJob.fps);
  savedTimelineFps = m_animationRoot->fps();
  m_animationRoot->setFps(m_appProps->sequenceFPS(), false);
  currentJob.currentFrame = currentJob.firstFrame;
  if (!startSnapshot()) return;
  const quint64 mark = logErrorMark();
  const QString video = QString::fromUtf8(currentJob.videoPath.ptr() ? currentJob.videoPath.ptr() : "");
  if (!video.isEmpty() && !startEncoding(true, video, false)) {
    m_jobSaveFailed = true;
    printConsoleError(QStringLiteral("Failed to save the video \"%1\"!").arg(video), mark);
    finishOfflineJob(false);
    return;
  }
  m_sequenceTimer.restart(ZUtils::Timer::kMilliseconds);
  startWalkthroughTelemetry();
}

void ToviraApp::beforeJobPass() {
  if (!currentJob.isRunning() || !m_core) return;
  if (currentJob.isSequence() && currentJob.remainingPasses == currentJob.samples) {
    const int frame = currentJob.currentFrame;
    // Every later frame measures its motion from the frame rendered before
    // it; the range's first has the frame a step before it put in place for
    // it (a connected host drives its scene itself).
    const bool hostConnected = m_liveLink.state == 2 || m_liveLink.state == 3;
    if (currentJob.frameIndex == 1 && !hostConnected)
      holdFrameBefore(frame / m_animationRoot->fps(), jobFrameStep() / m_animationRoot->fps());
    // The first frame may be where the timeline already stands: it is
    // applied all the same, so the scene is where the frame says.
    m_animationRoot->setFrame(frame, frame == currentJob.firstFrame || frame == m_animationRoot->frame());
  }
  if (zvdx::Property* skip = m_core->postProcessOptions ? m_core->postProcessOptions->skip_denoising : nullptr) {
    const bool skipNow = currentJob.remainingPasses != 1 && !m_appProps->snapshotDenoiseIntermediate();
    if (skip->value.boolValue() != skipNow) skip->setValue(zvdx::Variant(skipNow));
  }
  // The pass whose image is written (and recorded) is composed, the
  // elements resolved first when the job does. It ends the frame's tracing:
  // the state only tracing reads makes room for the chain's targets, but for
  // the counts an element save divides by and the light cache a sequence's
  // next frame starts from.
  if (currentJob.remainingPasses == 1) {
    m_core->composeNextFrame();
    m_core->resolveElementsBeforeCompose = jobResolvesElements(currentJob) ? 1 : 0;
    if (currentJob.state == kJobRendering) {
      const QString image = QString::fromUtf8(currentJob.imagePath.ptr() ? currentJob.imagePath.ptr() : "");
      const bool elementSave =
          (currentJob.renderElements != 0 && m_appProps->snapshotMultiFileElementSave()) ||
          imageFileExtension(image).compare(QLatin1String("exr"), Qt::CaseInsensitive) == 0;
      const bool lastFrame = !currentJob.isSequence() || currentJob.currentFrame >= currentJob.lastFrame;
      m_core->discardTracingAfterNextSample(elementSave, lastFrame);
    }
  }
}

bool ToviraApp::jobResolvesElements(const OfflineRenderTaskInfo& job) const {
  const QString path = QString::fromUtf8(job.imagePath.ptr() ? job.imagePath.ptr() : "");
  return m_core && !job.isSequence() && (uint32_t(job.renderElements) & zvdx::kElementChannelBits) &&
         !m_appProps->snapshotMultiFileElementSave() &&
         imageFileExtension(path).compare(QLatin1String("exr"), Qt::CaseInsensitive) == 0 &&
         m_core->elementSumsResolvable();
}

int ToviraApp::jobFrameStep() const {
  // A frame list steps one frame within each of its ranges.
  return currentJob.frameList.isEmpty() ? std::max(currentJob.frameStep, 1) : 1;
}

void ToviraApp::holdFrameBefore(double time, double step) {
  // The scene file's own tracks run on before the range (its keys there
  // shape the motion into the first frame); the timeline's bounds hold the
  // rest, so a first frame at the timeline's start has none from them.
  const bool unclamped = m_animationRoot->isUnclamped();
  m_animationRoot->setUnclamped(true);
  m_animationRoot->setTime(time - step, true);
  m_animationRoot->setUnclamped(unclamped);
  m_core->holdSceneAsPreviousFrame();
}

void ToviraApp::afterJobPass(bool failed) {
  // A discard asked for a pass that traced nothing goes with it.
  if (m_core) m_core->tracingDiscard = {};
  if (!currentJob.isRunning()) return;
  if (failed) {
    const QString text = QStringLiteral("The render job could not render its %1: the scene is not properly loaded, "
                                        "likely for too little memory, and nothing more was written")
                             .arg(currentJob.isSequence() ? QStringLiteral("frame %1").arg(currentJob.currentFrame)
                                                          : QStringLiteral("image"));
    printConsoleError(text, m_jobLogMark);
    logError("Error: %s", text.toUtf8().constData());
    m_jobSaveFailed = true;
    finishOfflineJob(false);
    return;
  }
  if (m_mainWindow)
    m_mainWindow->updateSnapshotProgress(currentJob.isSequence() ? currentJob.frameIndex : 1,
                                         currentJob.samples - currentJob.remainingPasses + 1,
                                         currentJob.samples);
  if (currentJob.state == kJobAwaitingUpdate) return;
  win32::EnterCriticalSection(&appCriticalSection);
  // Once no pixel is above the noise threshold the passes left would trace
  // nothing: the next one, composed, is the frame's last.
  if (currentJob.remainingPasses > 2 && m_core && m_core->everyPixelConverged())
    currentJob.remainingPasses = 2;
  --currentJob.remainingPasses;
  if (currentJob.remainingPasses <= 0) {
    win32::LeaveCriticalSection(&appCriticalSection);
    if (!currentJob.isSequence()) {
      finishOfflineFrame(true);
    } else if (currentJob.currentFrame >= currentJob.lastFrame) {
      finishOfflineJob(true);
    } else {
      finishOfflineFrame(true);
      currentJob.advanceFrame();
    }
    win32::EnterCriticalSection(&appCriticalSection);
    if (m_core) m_core->restartRendering(0, false, false);
    m_jobFrameTimer.restart(ZUtils::Timer::kMilliseconds);
  }
  win32::LeaveCriticalSection(&appCriticalSection);
}

void ToviraApp::finishOfflineFrame(bool save) {
  win32::EnterCriticalSection(&appCriticalSection);
  const bool separateFiles = currentJob.renderElements != 0 && m_appProps->snapshotMultiFileElementSave();
  const QString imagePath = QString::fromUtf8(currentJob.imagePath.ptr() ? currentJob.imagePath.ptr() : "");
  const float renderSeconds = float(m_jobFrameTimer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001f;
  if (!currentJob.isSequence()) {
    QString saveFailure;
    if (save && !imagePath.isEmpty()) {
      const bool undenoised = !m_appProps->snapshotDenoiseIntermediate() && m_appProps->snapshotDenoise() &&
                              m_core && m_core->postProcessOptions && m_core->postProcessOptions->skip_denoising;
      if (currentJob.remainingPasses > 0 && m_core && (undenoised || m_core->composedImageBehind())) {
        // Cut short: one more frame, composed (and denoised), for the saved image.
        if (undenoised) m_core->postProcessOptions->skip_denoising->setValue(zvdx::Variant(false));
        m_core->composeNextFrame();
        if (m_appRenderer) m_appRenderer->renderFrame(nullptr, m_core.get(), 0, 0);
      }
      win32::LeaveCriticalSection(&appCriticalSection);
      const quint64 mark = logErrorMark();
      if (!saveOutputImage(imagePath, false, separateFiles)) {
        m_jobSaveFailed = true;
        saveFailure = failureReason(mark, QStringLiteral("the image could not be written"));
        printConsoleError(QStringLiteral("Failed to save output to file \"%1\"!").arg(imagePath), mark);
      }
      win32::EnterCriticalSection(&appCriticalSection);
    }
    const float seconds = float(m_jobFrameTimer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001f;
    // Recorded while the job's own settings are still in place.
    recordSnapshotTelemetry(seconds);
    // The camera the still was rendered with, before the interactive view returns.
    dumpOfflineCamera(0);
    restoreInteractiveSettings();
    if (m_mainWindow && saveFailure.isEmpty())
      m_mainWindow->endSnapshot(imagePath, renderSeconds, seconds - renderSeconds, 0, 0, !save);
    else if (m_mainWindow)
      m_mainWindow->snapshotNotSaved(imagePath, saveFailure);
    // The snapshot's own task, still the last one, shows the failure.
    if (!saveFailure.isEmpty() && currentJob.taskId >= 0 && currentJob.taskId == lastProcessedTaskId) {
      lastTaskFailed = true;
      lastTaskError = saveFailure;
    }
    appState = (pauseFlags & 1) ? RenderingInteractivePaused : RenderingInteractive;
    currentJob = OfflineRenderTaskInfo();
    win32::LeaveCriticalSection(&appCriticalSection);
    autoCloseAfterJob(false);
    return;
  }
  if (save && !imagePath.isEmpty()) {
    const int frame = currentJob.currentFrame;
    win32::LeaveCriticalSection(&appCriticalSection);
    if (!saveOutputImage(imagePath, true, separateFiles, frame)) m_jobSaveFailed = true;
    win32::EnterCriticalSection(&appCriticalSection);
  }
  currentJob.remainingPasses = currentJob.samples;
  if (m_mainWindow)
    m_mainWindow->endSnapshot(QString(), renderSeconds, 0.0f, currentJob.frameIndex, currentJob.frameCount,
                              !save);
  m_jobFrameTimer.restart(ZUtils::Timer::kMilliseconds);
  if (currentJob.autoAdvance == 0) currentJob.state = kJobAwaitingUpdate;
  dumpOfflineCamera(currentJob.frameIndex);
  win32::LeaveCriticalSection(&appCriticalSection);
}

void ToviraApp::finishOfflineJob(bool saveLastFrame) {
  const QString video = QString::fromUtf8(currentJob.videoPath.ptr() ? currentJob.videoPath.ptr() : "");
  const quint64 mark = logErrorMark();
  if (!endEncoding() && !video.isEmpty()) {
    m_jobSaveFailed = true;
    printConsoleError(QStringLiteral("Failed to save the video \"%1\"!").arg(video), mark);
  }
  win32::EnterCriticalSection(&appCriticalSection);
  const bool sequence = currentJob.isSequence();
  finishOfflineFrame(saveLastFrame);
  if (sequence) {
    const float sequenceSeconds = float(m_sequenceTimer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001f;
    if (m_mainWindow)
      m_mainWindow->endSequence(sequenceSeconds, currentJob.frameIndex, currentJob.frameCount,
                                !saveLastFrame);
    finishWalkthroughTelemetry(sequenceSeconds);
    restoreInteractiveSettings();
    m_animationRoot->setFps(savedTimelineFps, false);
    appState = (pauseFlags & 1) ? RenderingInteractivePaused : RenderingInteractive;
    currentJob = OfflineRenderTaskInfo();
    win32::LeaveCriticalSection(&appCriticalSection);
    autoCloseAfterJob(false);
    return;
  }
  win32::LeaveCriticalSection(&appCriticalSection);
}

void ToviraApp::autoCloseAfterJob(bool failed) {
  if (failed) taskQueue.clear();
  if (!m_appProps->snapshotAutoClose()) return;
  if (m_idleTimer) disconnect(m_idleTimer, &QTimer::timeout, this, &ToviraApp::onIdleTimer);
  if (m_core && m_core->hasPendingAsyncTasks()) {
    if (m_mainWindow) m_mainWindow->showStatusMessage(QStringLiteral("Writing files..."), 10000);
    while (m_core->hasPendingAsyncTasks()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      QThread::msleep(20);
    }
  }
  // A lost image counts as a failed job for whoever waits on the exit code.
  const int64_t lostInBackground = zvdx::failedAsyncSaveCount.load() - m_jobFailedAsyncSaves;
  const bool lostImage = m_jobSaveFailed || zvdx::failedAsyncSaveCount.load() > 0;
  if (lostInBackground > 0 && !failed)
    printConsoleError(QStringLiteral("Failed to save %1 output file(s)!").arg(lostInBackground), m_jobLogMark,
                      QStringLiteral("Failed to write file"));
  logInfo("Auto-closing...");
  autoCloseExitCode = failed || lostImage ? 1 : 0;
  QCoreApplication::exit(autoCloseExitCode);
}

void ToviraApp::applySnapshotSettings() {
  zvdx::PostProcessOptionsImpl* post = m_core ? m_core->postProcessOptions.get() : nullptr;
  zvdx::RendererOptionsImpl* render = m_core ? m_core->rendererOptions.get() : nullptr;
  SavedInteractiveSettings& saved = m_savedSettings;
  saved.resolution = requestedResolution;
  saved.elementFlags = m_lastElementFlags;
  saved.camType = m_sceneProps->camType();
  saved.orthoWidth = float(m_sceneProps->camOrthoWidth());
  if (post && post->auto_exposure) saved.autoExposure = post->auto_exposure->value.boolValue();
  if (post && post->denoiser_duration) saved.denoiserDuration = post->denoiser_duration->value.floatValue();
  if (post && post->motion_blur_on) saved.motionBlur = post->motion_blur_on->value.boolValue();
  if (render && render->lc_enabled) saved.lightCache = render->lc_enabled->value.boolValue();
  if (render && render->lc_sample_limit) saved.lightCacheLimit = render->lc_sample_limit->value.intValue();
  if (post && post->hdr_on) saved.hdrOn = post->hdr_on->value.boolValue();
  saved.held = true;

  // The job composes the passes it writes, and a preview of its progress now and then.
  if (m_core) m_core->composeIntervalMs = offlinePreviewIntervalMs(m_appProps->headless());
  // Velocity is a job's motion from one rendered frame to the next: the
  // motion blur's shutter is a share of that time, not of the trace's rate.
  if (m_core) {
    saved.frameTimeOverride = m_core->frameTimeOverride;
    m_core->frameTimeOverride = float(m_animationRoot->fps() / jobFrameStep());
  }
  const int denoiser = effectiveDenoiser(true);
  if (denoiser != 1 && post && post->denoiser_duration) post->denoiser_duration->setValue(zvdx::Variant(1.0f));
  if (m_viewportWidget) m_viewportWidget->setMinimumSize(0, 0);
  if (post && post->auto_exposure) post->auto_exposure->setValue(zvdx::Variant(m_appProps->snapshotAutoExp()));
  if (!m_appProps->snapshotDenoise() && post && post->denoiser_duration)
    post->denoiser_duration->setValue(zvdx::Variant(0.0f));
  if (post && post->motion_blur_on) post->motion_blur_on->setValue(zvdx::Variant(m_appProps->snapshotMoblur()));
  if (render && render->lc_enabled) render->lc_enabled->setValue(zvdx::Variant(m_appProps->snapshotLightCache()));
  if (render && render->lc_sample_limit)
    render->lc_sample_limit->setValue(zvdx::Variant(std::max(saved.lightCacheLimit, 1024)));
  if (post && post->hdr_on) post->hdr_on->setValue(zvdx::Variant(false));
  const QSize size = m_appProps->snapshotRes();
  const auto mode = zvdx::DenoiserMode(denoiser);
  onResolutionChange(size.width(), size.height(), true, uint(currentJob.renderElements), &mode, false);
  // A job that names no camera type (one from the command line) renders
  // through the scene's camera as it stands: its orthographic view and width.
  if (currentJob.overrides[kOverrideCameraType].isValid()) {
    m_sceneProps->setCamType(currentJob.overrides[kOverrideCameraType].toInt());
    m_sceneProps->setCamOrthoWidth(m_appProps->snapshotOrthoWidth());
  }
  // Panorama fields of view and stereo parameters reach the camera with the
  // camera wiring.
}

void ToviraApp::restoreInteractiveSettings() {
  if (m_viewportWidget) m_viewportWidget->setMinimumSize(1, 1);
  if (m_core) m_core->composeIntervalMs = 0;
  SavedInteractiveSettings& saved = m_savedSettings;
  if (saved.held) {
    if (m_core) m_core->frameTimeOverride = saved.frameTimeOverride;
    zvdx::PostProcessOptionsImpl* post = m_core ? m_core->postProcessOptions.get() : nullptr;
    zvdx::RendererOptionsImpl* render = m_core ? m_core->rendererOptions.get() : nullptr;
    if (render && render->lc_enabled) render->lc_enabled->setValue(zvdx::Variant(saved.lightCache));
    if (render && render->lc_sample_limit) render->lc_sample_limit->setValue(zvdx::Variant(saved.lightCacheLimit));
    if (post && post->auto_exposure) post->auto_exposure->setValue(zvdx::Variant(saved.autoExposure));
    saved.held = false;
    onResolutionChange(saved.resolution.width(), saved.resolution.height(), false, saved.elementFlags, nullptr, false);
    if (post && post->denoiser_duration) post->denoiser_duration->setValue(zvdx::Variant(saved.denoiserDuration));
    if (post && post->motion_blur_on) post->motion_blur_on->setValue(zvdx::Variant(saved.motionBlur));
    if (post && post->hdr_on) post->hdr_on->setValue(zvdx::Variant(saved.hdrOn));
    m_sceneProps->setCamType(saved.camType);
    m_sceneProps->setCamOrthoWidth(saved.orthoWidth);
  }
  saved = SavedInteractiveSettings();
}

void ToviraApp::dumpOfflineCamera(int frame) {
  if (!dumpOfflineCameraSwitch()) return;
  const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || scene->cameras.empty()) {
    logDebug("camera transform for frame %d", frame);
    return;
  }
  // Full precision, so that a reader can cast the same primary rays.
  const zvdx::CameraParams& c = *scene->cameras[size_t(scene->currentCamera)];
  const ZUtils::Matrix& m = c.transform.m;
  const ZUtils::Vector& p = c.transform.offset;
  logDebug("camera transform for frame %d: right %.9g %.9g %.9g up %.9g %.9g %.9g back %.9g %.9g %.9g "
           "position %.9g %.9g %.9g fov %.9g",
           frame, m.c[0].x, m.c[0].y, m.c[0].z, m.c[1].x, m.c[1].y, m.c[1].z, m.c[2].x, m.c[2].y, m.c[2].z, p.x,
           p.y, p.z, c.fov);
}

bool ToviraApp::loadConfigFile(const char* path) { return loadConfig(QString::fromUtf8(path), false, true); }
