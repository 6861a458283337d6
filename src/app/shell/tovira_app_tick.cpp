// The idle tick and the render step: the task queue, the live-link state,
// then one rendered and presented frame; render errors, statistics and the
// viewport frame. While nothing changes the image (settled, paused, a hidden
// or minimised window) nothing is drawn or presented and the idle timer
// polls slowly until input wakes it.
#include <QApplication>
#include <QFrame>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/commands/brena_view_point_sender.h"
#include "app/commands/mouse_3d_navigation.h"
#include "app/commands/mouse_navigation.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/home/tovira_home_window.h"
#include "app/network/tovira_telemetry.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/tovira_gui.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/main_window_services.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/viewport_widget.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/variant.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr int kStatsRefreshMs = 30;
constexpr int kPausedFrameMs = 16;
// A core that is not ready (or has no scene on its device) is asked again soon.
constexpr int kNotReadyPollMs = 10;

}  // namespace

void ToviraApp::onIdleTimer() {
  // The interface thread never waits on a frame: while the devices trace,
  // it sleeps at most a millisecond on the fences (sparing the workers a
  // busy loop) and goes back to its events.
  if (frameInFlight()) {
    if (m_core) m_core->waitForDevicesFor(1);
    return;
  }
  onIdleTick();
}

bool ToviraApp::frameInFlight() const {
  return (m_core && m_core->devicesBusy()) || (m_appRenderer && m_appRenderer->busy());
}

void ToviraApp::paceIdleTimer() {
  if (m_idleTimer && m_idleTimer->isActive() && m_idleTimer->interval() != m_tickPauseMs)
    m_idleTimer->start(m_tickPauseMs);
}

void ToviraApp::wakeIdleTick() {
  m_tickPauseMs = 0;
  paceIdleTimer();
}

void ToviraApp::onIdleTick() {
  progressEventsAllowed = true;
  m_tickPauseMs = 0;
  runTaskQueue();
  // The devices are idle: a drag's pivot and the viewport work kept while
  // they traced pick at once.
  if (m_mouseNavigation) m_mouseNavigation->takePendingPivot();
  takeDeferredViewportWork();
  takeLiveLinkState();
  stepCameraTransition();
  pushCameraMove();
  appendWalkthroughKey();
  syncGridOverlay();

  ToviraMaterialBrowserWidget* browser = materialBrowser();
  QWidget* window = m_mainWindow ? mainWindowWidget() : nullptr;
  // A minimised window shows nothing, unless a job, a capture or a headset takes its frames.
  const bool minimised = window && window->isMinimized() && !offlineJobActive() &&
                         !(m_appRenderer && m_appRenderer->isRecording()) && !virtualRealityRunning();
  if (browser && browser->isVisible() && browser->renderNextThumbnail()) {
    m_renderTimer.restart(ZUtils::Timer::kNanoseconds);
  } else if (!window || !window->isVisible() || minimised) {
    m_tickPauseMs = kIdlePollMs;
  } else {
    renderStep();
    if (framesSinceSceneLoad > 3) m_mainWindow->viewportFrame()->setVisible(true);
    // There is no remote-streaming server to send frames to.
  }
  progressEventsAllowed = false;
  paceIdleTimer();
}

void ToviraApp::takeCameraThumbnail() {
  CameraConfig* slot = thumbnailPendingSlot;
  if (!slot || !m_core || m_cameraTransition.action) return;
  if (m_core->samplesDone <= 4 && m_lastDenoiserMode != 5) return;
  QPixmap pixmap;
  if (!pixmap.loadFromData(viewBitmap(), "BMP")) return;
  slot->setThumbnail(pixmap);
  thumbnailPendingSlot = nullptr;
  if (brenaViewPointSender) brenaViewPointSender->send(pixmap, slot);
}

void ToviraApp::reportBrenaSessionOutcome() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  zvdx::IBrenaSessionControl* session = services ? services->brenaController.get() : nullptr;
  if (!brenaOutcomePending || !session) return;
  ZUtils::CharString detail;
  const int state = session->getState(&detail);
  using Control = zvdx::IBrenaSessionControl;
  const QString text = QString::fromUtf8(detail.ptr() ? detail.ptr() : "");
  QString message;
  if (state == Control::kJoined) {
    message = tr("Joined the shared session %1").arg(text);
    logInfo("%s", message.toUtf8().constData());
  } else if (state == Control::kSessionReady) {
    message = tr("Shared session created: %1").arg(text);
    logInfo("%s", message.toUtf8().constData());
  } else if (state == Control::kFailed || state == Control::kIdle) {
    message = tr("Shared session failed: %1").arg(text.isEmpty() ? tr("no reason given") : text);
    logError("%s", message.toUtf8().constData());
  } else if (state != Control::kCancelled && state != Control::kEnded) {
    return;  // not ended yet
  }
  brenaOutcomePending = false;
  if (!message.isEmpty() && m_mainWindow) m_mainWindow->showStatusMessage(message, 10000);
}

void ToviraApp::takeBrenaMilestone() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  zvdx::IBrenaSessionControl* session = services ? services->brenaController.get() : nullptr;
  // A session the user created shares the scene already loaded, which no
  // session load will bring: its view points and milestone start with it.
  const bool created = session && session->getState() == zvdx::IBrenaSessionControl::kSessionReady;
  if (created && !brenaCreatedSessionSeen) startBrenaSessionScene(*session);
  brenaCreatedSessionSeen = created;
  if (!brenaMilestonePending || !m_core) return;
  if (!session || !session->sessionActive()) {
    brenaMilestonePending = false;
    return;
  }
  // The milestone is the view a slot's thumbnail would take.
  if (m_cameraTransition.action || (m_core->samplesDone <= 4 && m_lastDenoiserMode != 5)) return;
  brenaMilestonePending = false;
  const zvdx::BrenaThumbnailSettings wanted = session->thumbnailSettings();
  if (wanted.width <= 0 || wanted.height <= 0) {
    session->renderStarted();
    return;
  }
  QPixmap pixmap;
  if (!pixmap.loadFromData(viewBitmap(), "BMP")) return;
  const QPixmap thumbnail = pixmap.scaled(wanted.width, wanted.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  brenaSessionThumbnailSize = thumbnail.size();
  // Published as the view point of the first camera slot, when there is one.
  if (brenaViewPointSender && !m_cameraSlots.isEmpty()) brenaViewPointSender->send(thumbnail, m_cameraSlots[0]);
}

void ToviraApp::startBrenaSessionScene(zvdx::IBrenaSessionControl& session) {
  const zvdx::BrenaThumbnailSettings thumbnails = session.thumbnailSettings();
  brenaViewPointSender =
      std::make_unique<BrenaViewPointSender>(this, thumbnails.width, thumbnails.height, thumbnails.format);
  brenaMilestonePending = true;
}

void ToviraApp::takeLiveLinkState() {
  if (!m_core) return;
  // The whole section runs inside the live-link lock, so that no change
  // lands between the state and the load of the host's scene.
  zvdx::LiveLinkServices* services = liveLinkServices();
  const zvdx::LiveLinkLockHold hold(services);
  int port = 0;
  const int state = m_core->getLiveLinkState(&port);
  const int version1 = services ? services->version1ListenerPort() : 0;
  const int version2 = services && services->liveLink2Manager ? services->liveLink2Manager->listenPort() : 0;
  reactToLiveLinkState(state, port, version1, version2);
  zvdx::ToviraZorvDistributedRenderer* endpoint = services ? services->distributedRenderer.get() : nullptr;
  // A host job whose scene is complete: the host's scene becomes the
  // current one, as a version 1 or version 2 load.
  if (endpoint && endpoint->hasPendingChanges()) {
    // A version 2 host may send a project file with its scene; the peer
    // hears the viewer's edits once the scene is loaded.
    ZUtils::CharString projectFile;
    if (services->liveLink2) services->liveLink2->getProjectFilePath(projectFile);
    const QString project = projectFile.length() > 0 ? QString::fromUtf8(projectFile.ptr()) : QString();
    openScene(QString(), project, false, services->liveLink2Active() ? 3 : 2, 0);
    if (services->liveLink2Active()) services->liveLink2->resendSettings();
    if (m_mainWindow) m_mainWindow->afterLiveLinkLoad();
    // A shared session's scene: its view points go out with the session's
    // thumbnails, and its first milestone is awaited.
    zvdx::IBrenaSessionControl* session = services->brenaController.get();
    if (session && session->sessionActive()) startBrenaSessionScene(*session);
  }
}

void ToviraApp::reactToLiveLinkState(int state, int port, int version1Port, int version2Port) {
  const bool connected = state == 2 || state == 3;
  if (connected && m_homeWindow) showMainWindow();
  if (state != m_liveLink.state && connected && (pauseFlags & 2)) onFocusIn();
  if (state == m_liveLink.state && port == m_liveLink.port && version1Port == m_liveLink.version1Port &&
      version2Port == m_liveLink.version2Port)
    return;
  m_liveLink = {state, port, connected, version1Port, version2Port};
  if (connected) {
    m_mainWindow->hideToolPanels();
    rememberedTool = m_appProps->currentTool();
    if (rememberedTool != 8) m_appProps->setCurrentTool(0);
  } else {
    if (rememberedTool != -1) m_appProps->setCurrentTool(rememberedTool);
    rememberedTool = -1;
    m_mainWindow->restoreToolPanels();
  }
  m_mainWindow->updateLiveLinkLayout(state);
  emit liveLinkToggled(m_liveLink);
  if (!m_startupNotice.isEmpty()) m_mainWindow->showStatusMessage(std::exchange(m_startupNotice, QString()), 0);
}

void ToviraApp::renderStep() {
  // The 3D mouse moves the camera by the time of each frame.
  if (m_mouse3DNavigation) {
    m_mouse3DNavigation->writeFrameTime(std::chrono::steady_clock::now());
    m_mouse3DNavigation->keepHitLookAt();
  }
  if (m_appRenderer && m_appRenderer->swapChainResizePending) {
    if (ToviraViewportWidget* viewport = m_mainWindow ? m_mainWindow->viewportWidget() : nullptr)
      viewport->finishResize();
    else
      m_appRenderer->updateSwapChain();
  }
  const QSize wrapper = m_mainWindow->viewportWrapper()->size();
  if (wrapper != lastViewportSize + QSize(4, 4)) {
    lastViewportSize = wrapper - QSize(4, 4);
    // A job's outputs have its own size, whatever the viewport's: making them
    // again would hold two sets of its buffers for a moment.
    const auto mode = zvdx::DenoiserMode(m_lastDenoiserMode);
    if (!m_lastRequestOffline)
      onResolutionChange(requestedResolution.width(), requestedResolution.height(), false, m_lastElementFlags,
                         m_lastDenoiserMode == -1 ? nullptr : &mode, false);
  }

  ToviraGUI* overlay = m_gui && m_gui->visible ? m_gui : nullptr;
  if (pauseFlags != 0) {
    // A paused view keeps its last image on screen: it is presented again
    // only with the overlay over it, for a refresh the overlay asked for, or
    // into new back buffers.
    const bool refresh = overlayRefreshFrames > 0 && m_core && m_core->samplesDone > 0 && !offlineJobActive();
    const bool newBuffers = m_appRenderer && m_appRenderer->swapChainChanged;
    if (overlay || refresh || newBuffers) {
      if (overlay) drawOverlayWindow();
      presentFrame(overlay, nullptr, 0, 0);
    }
    m_renderTimer.restart(ZUtils::Timer::kNanoseconds);
    m_tickPauseMs = refresh ? 0 : overlay ? kPausedFrameMs : kIdlePollMs;
    return;
  }

  ++framesSinceSceneLoad;
  // Read back from the last finished frame, before the next one is queued.
  takeCameraThumbnail();
  takeBrenaMilestone();
  featureTestStep();
  ToviraSceneStatsDialog* stats = sceneStatsDialog();
  if (stats && m_core && m_core->scene) stats->updateStats(zvdx::getGeometryStats(*m_core->scene));
  // The root applies its own speed and direction.
  if (animationPlaying)
    m_animationRoot->advance(double(m_playbackTimer.restart(ZUtils::Timer::kMicroseconds)) * 1e-6);

  progressEventsAllowed = false;

  int sampleLimit = 0;
  if (m_appProps->pauseOnSamplesReached() && !offlineJobActive()) {
    sampleLimit = m_appProps->pauseSampleThreshold();
    zvdx::Property* debugTexture = m_core ? m_core->postProcessOptions->debug_texture_id : nullptr;
    if (sampleLimit != 0 && m_appRenderer->swapChainChanged && debugTexture)
      debugTexture->setValue(zvdx::Variant(debugTexture->value));
  }
  if (zvdx::Property* skip = m_core ? m_core->postProcessOptions->skip_denoising : nullptr) {
    if (!offlineJobActive() && skip->value.boolValue()) skip->setValue(zvdx::Variant(false));
  }
  beforeJobPass();

  // Copies of this image for the video: a sequence records the last pass of
  // each frame; a viewport capture as many frames as its clock has passed.
  int videoFrames = 0;
  if (m_appRenderer && m_appRenderer->isRecording()) {
    if (offlineJobActive() && currentJob.isSequence()) {
      videoFrames = currentJob.remainingPasses == 1 ? 1 : 0;
    } else if (m_captureInterval > 0) {
      const int64_t now = m_captureClock.elapsed(ZUtils::Timer::kMicroseconds);
      for (; m_nextCaptureTime <= now; m_nextCaptureTime += m_captureInterval) ++videoFrames;
    }
  }

  // The debug tab's request of the frame before: this frame's widgets would
  // clear it.
  if (dumpDebugChannelsRequest) {
    dumpDebugChannelsRequest = false;
    if (m_appRenderer && m_core) m_appRenderer->dumpDebugChannels(m_core.get());
  }
  if (overlay) drawOverlayWindow();
  const uint32_t status = presentFrame(overlay, m_core.get(), sampleLimit, videoFrames);
  // The encoder was dropped while it took this image.
  if (videoFrames > 0 && m_appRenderer && !m_appRenderer->isRecording() && !m_appRenderer->videoErrorText.isEmpty()) {
    showVideoError(mainWindowWidget(), QString::fromUtf8(m_appRenderer->videoErrorText.ptr()));
    if (offlineJobActive()) {
      finishOfflineJob(false);
      return;
    }
  }
  m_lastFrameStatus = int(status);
  const bool failed = status == 3 || status == 4;

  if (m_sceneJustLoaded) {
    m_sceneJustLoaded = false;
    if (m_cameraSlots.empty() || m_cameraSlots.front()->objectName() != QLatin1String("Original Camera"))
      addCameraSlot(QStringLiteral("Original Camera"), 0);
    zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
    if (scene && !scene->cameras.empty() && !offlineJobActive()) {
      const int active = scene->currentCamera;
      if (active != 0) m_core->setActiveRenderView(0);
      const zvdx::CameraParams& first = *scene->cameras.front();
      const QSize size(first.sceneWidth, first.sceneHeight);
      m_core->setActiveRenderView(active);
      if (size.width() > 0 && size.height() > 0 &&
          clampInteractiveResolution(size.width(), size.height(), false, false) != renderResolution)
        onResolutionChange(m_cameraSlots.front()->renderWidth, m_cameraSlots.front()->renderHeight);
    }
  }

  // A settled view draws nothing more until something changes; the overlay
  // over it is drawn at the paused pace. A frame the core holds back until
  // the camera has rested comes when the rest is over.
  if (status == 1) {
    m_tickPauseMs = overlay ? kPausedFrameMs : kIdlePollMs;
    if (m_core && m_core->navigationRestLeftMs() > 0)
      m_tickPauseMs = std::min(m_tickPauseMs, m_core->navigationRestLeftMs());
  } else if (failed) {
    m_tickPauseMs = kNotReadyPollMs;
  }
  progressEventsAllowed = true;
  m_frameTimeUs = m_renderTimer.restart(ZUtils::Timer::kMicroseconds);
  if (failed) {
    if (m_telemetry->enabled) m_telemetry->sceneEnd().set_failed_broken_flag(true);
    if (!m_renderErrorShown) {
      // A job that cannot render ends, saying why; it reloads nothing.
      if (m_appProps->safeAllocations() && !offlineJobActive()) {
        const auto answer = toviraMessage(
            mainWindowWidget(), QStringLiteral("Reload unsafely?"),
            QStringLiteral("Scene is not properly loaded, likely due to insufficient GPU memory.\nDo you want to "
                           "reload with \"Safe GPU allocations\" turned off?\n\nWARNING: This may lead to "
                           "application crash!"),
            QMessageBox::Yes | QMessageBox::No, kMessageQuestion);
        if (answer == QMessageBox::Yes) {
          if (m_core) m_core->setSafeAllocations(false);
          onFileReloadScene();
          return;
        }
      }
      m_mainWindow->showStatusMessage(
          QStringLiteral("RENDER ERROR! Most likely insufficient GPU memory. Check debug log for error messages."),
          0);
    }
  } else if (m_renderErrorShown) {
    m_mainWindow->showStatusMessage(QString(), 10000);
  }

  if ((status == 0 || status == 5) && m_core) m_core->getRenderStats(m_renderStats);
  const int64_t now = m_sessionClock.elapsed(ZUtils::Timer::kMilliseconds);
  if (now - m_lastStatsRefreshMs > kStatsRefreshMs) {
    const bool noNewImage = status == 1 || status == 2;
    if (bool(m_mainWindow->statusFlags() & MainWindowServices::kStatusNoNewImage) != noNewImage)
      m_mainWindow->setStatusFlag(MainWindowServices::kStatusNoNewImage, noNewImage);
    m_mainWindow->updateRenderStats(m_renderStats);
    m_lastStatsRefreshMs = now;
  }
  if (!offlineJobActive() && status == 0)
    m_frameTimeStats->addSample(int(m_frameTimeUs), float(double(m_renderStats.gpuMemoryUsage) / double(1ull << 30)),
                                renderResolution.width(), renderResolution.height());

  afterJobPass(failed);
  updateVirtualReality();
  m_renderErrorShown = failed;
}

uint32_t ToviraApp::presentFrame(ToviraGUI* overlay, zvdx::ToviraCore* core, int sampleLimit, int videoFrames) {
  // The overlay was shown, hidden or took input: for these frames a settled
  // or paused view composes its image again, traces nothing more, and the
  // back buffers lose what they kept of the overlay before.
  if (overlayRefreshFrames > 0 && m_core && m_core->samplesDone > 0 && !offlineJobActive()) {
    --overlayRefreshFrames;
    m_core->overlayRedrawForced = 1;
    if (!core) {
      core = m_core.get();
      sampleLimit = m_core->samplesDone;
    }
  }
  return m_appRenderer ? m_appRenderer->renderFrame(overlay, core, sampleLimit, videoFrames) : 0;
}

bool ToviraApp::resizeCoreOutputs(const zvdx::ResolutionRequest& request) {
  // Without a core there are no outputs yet; the size waits for them.
  return !m_core || m_core->setResolution(request);
}

void ToviraApp::refreshRenderStats() {
  if (m_core) m_core->getRenderStats(m_renderStats);
}

int ToviraApp::onCoreProgress(void* userData, const char* text, int64_t done, int64_t total) {
  auto* app = static_cast<ToviraApp*>(userData);
  // Each new step of the core's report goes to the log once.
  if (text && app->m_lastProgressText != text) {
    app->m_lastProgressText = text;
    logDebug("%s", text);
  }
  // A scene load shows its progress in the status bar's bar.
  if (app->appState == LoadingScene && app->m_mainWindow) {
    QProgressBar* bar = app->m_mainWindow->progressBar();
    bar->setRange(0, 1000);
    bar->setValue(total > 0 ? int(std::clamp<int64_t>(done * 1000 / total, 0, 1000)) : 0);
    if (text) bar->setFormat(QString::fromUtf8(text) + QStringLiteral(" %p%"));
    bar->show();
  }
  if (app->progressEventsAllowed) QCoreApplication::processEvents();
  return 0;
}


