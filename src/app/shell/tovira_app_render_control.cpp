// The render controls: the render size after the resolution filter and the
// interactive range, the denoiser really used, the requested devices, pause
// flags, playback and video capture.
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

#include "app/home/tovira_home_window.h"
#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/project/animation.h"
#include "app/shell/console_wrapper.h"
#include "app/props/scene_props.h"
#include "app/shell/log_manager.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "telemetry/telemetry.pb.h"
#include "utils/core/atomic_file_save.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/variant.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process.h"

namespace {

// The limits for the sides of an interactive frame. The log message in clampInteractiveResolution
// spells them out as text, so a change here has to be made there too.
constexpr int kMinInteractive = 128;
constexpr int kMaxInteractive = 4096;

}  // namespace

// Maps the chosen mode to one this machine can run: 3 and 4 need intel, 5 and 6 need dlss, 0 and 2
// need optix, and 1 is the last resort. The order matters, because a replacement may itself need
// optix and is checked after it. With neither intel nor optix, 4 first becomes 2 and then 1.
int ToviraApp::effectiveDenoiser(bool offline) const {
  int mode = offline ? m_appProps->snapshotDenoiserType() : m_appProps->denoiserChoice();
  const zvdx::DenoiserAvailability available = denoiserAvailability();
  if (!available.intel) {
    if (mode == 3) mode = 0;
    if (mode == 4) mode = 2;
  }
  // Without dlss and optix the result is 1 even where intel is available, since the lines below
  // replace only 0 and 2.
  if (!available.dlss && (mode == 5 || mode == 6)) mode = available.optix ? 0 : 1;
  if (available.optix) return mode;
  if (mode == 0) mode = available.intel ? 3 : 1;
  if (mode == 2) mode = available.intel ? 4 : 1;
  return mode;
}

// Gives the size the viewport renders at: the request scaled by the resolution filter, then
// brought into the interactive range. Filters 0 to 2 scale the request, 3 to 5 fit it into a
// scaled viewport. An offline request is returned unchanged, as a job keeps its own size.
QSize ToviraApp::clampInteractiveResolution(int width, int height, bool offline, bool quiet) {
  // An empty size has to leave here, because both sides are used as divisors below.
  if (offline || width <= 0 || height <= 0) return QSize(width, height);
  const double aspect = double(width) / double(height);
  const int filter = std::max(0, m_appProps->resolutionFilter());
  static constexpr double kScales[3] = {0.25, 0.5, 1.0};
  if (m_appProps->headless()) {
    // Nobody looks at a headless job's own view (the job renders at its own
    // size): the smallest frame of its shape.
    const double scale = double(kMinInteractive) / double(std::min(width, height));
    // 1920 x 1080 has a scale of 128/1080 and becomes 228 x 128. A frame whose shorter side is
    // already 128 or less is left to the range check below, which enlarges it where needed.
    if (scale < 1.0) {
      width = std::max(kMinInteractive, int(width * scale + 0.5));
      height = std::max(kMinInteractive, int(height * scale + 0.5));
    }
    quiet = true;
  } else if (filter <= 2) {
    // Filter 1 turns 1920 x 1080 into 960 x 540; adding 0.5 rounds to the nearest pixel instead of
    // cutting off.
    const double scale = kScales[filter];
    width = int(width * scale + 0.5);
    height = int(height * scale + 0.5);
  } else {
    // Values above 5 count as 5. With filter 4 and a viewport of 1000 x 800 the box is 500 x 400:
    // 1920 x 1080 needs factors of about 0.26 in width and 0.37 in height, so the width decides
    // and the result is 500 x 281.
    const double scale = kScales[std::min(filter, 5) - 3];
    const double boxWidth = lastViewportSize.width() * scale;
    const double boxHeight = lastViewportSize.height() * scale;
    const double rw = boxWidth / width;
    const double rh = boxHeight / height;
    // Never scaled up: only a box smaller than the request fits it.
    const bool fitHeight = rh < 1.0 && (rw >= 1.0 || rh <= rw);
    const bool fitWidth = rw < 1.0 && !fitHeight;
    if (fitWidth) {
      width = int(boxWidth);
      height = int(boxWidth / aspect);
    } else if (fitHeight) {
      height = int(boxHeight);
      width = int(boxHeight * aspect);
    }
  }

  const QSize fitted(width, height);
  double w = width, h = height;
  // The longer side is brought down to 4096 and the other follows the requested aspect: 8192 x
  // 4096 becomes 4096 x 2048. A very long frame gives up its shape to keep the minimum: 8000 x 100
  // becomes 4096 x 128.
  if (width > kMaxInteractive || height > kMaxInteractive) {
    if (width > height) {
      w = kMaxInteractive;
      h = std::max(double(kMinInteractive), kMaxInteractive / aspect);
    } else {
      h = kMaxInteractive;
      w = std::max(double(kMinInteractive), aspect * kMaxInteractive);
    }
  } else if (width < kMinInteractive || height < kMinInteractive) {
    // Here the shorter side is raised to 128, so 200 x 100 becomes 256 x 128; the longer side
    // stops at 4096 even if the shape suffers.
    if (width < height) {
      w = kMinInteractive;
      h = std::min(double(kMaxInteractive), kMinInteractive / aspect);
    } else {
      h = kMinInteractive;
      w = std::min(double(kMaxInteractive), aspect * kMinInteractive);
    }
  }
  const QSize clamped{int(w), int(h)};
  if (clamped != fitted && !quiet)
    logInfo(
        "Resolution %d x %d is outside the interactive resolution range (128-4096). Viewport render resolution of "
        "%d x %d is used instead.",
        fitted.width(), fitted.height(), clamped.width(), clamped.height());
  return clamped;
}

// Replaces the list as a whole; savePreferences later stores the devices in this order.
void ToviraApp::onDeviceSelection(QVector<int> newSelection) {
  requestedDevices.setCount(0);
  for (int index : newSelection) requestedDevices.append(index);
}

// Repeats the last request, for when a setting behind it has changed. A stored mode of -1 stands
// for "none given" and goes on as a null pointer, so effectiveDenoiser chooses afresh.
void ToviraApp::onResolutionChange() {
  const auto mode = zvdx::DenoiserMode(m_lastDenoiserMode);
  onResolutionChange(requestedResolution.width(), requestedResolution.height(), m_lastRequestOffline,
                     m_lastElementFlags, m_lastDenoiserMode == -1 ? nullptr : &mode, false);
}

// Repeats the last size as an interactive request with other element flags. The differing flags
// are what carries it past the early return when the size is the same.
void ToviraApp::onPreviewRenderElementChange(uint elementFlags) {
  const auto mode = zvdx::DenoiserMode(m_lastDenoiserMode);
  onResolutionChange(requestedResolution.width(), requestedResolution.height(), false, elementFlags,
                     m_lastDenoiserMode == -1 ? nullptr : &mode, false);
}

// Turns a request into the core's output and traced sizes. The request is remembered first, even
// if nothing needs resizing, because the two overloads above replay it. A null denoiserMode leaves
// the choice to effectiveDenoiser.
void ToviraApp::onResolutionChange(int width, int height, bool offline, uint elementFlags,
                                   const zvdx::DenoiserMode* denoiserMode, bool disableFilterResolution) {
  // Read before the field is overwritten, as the early return below compares the old flags with
  // the new.
  const uint32_t previousElementFlags = m_lastElementFlags;
  m_lastRequestOffline = offline;
  m_lastElementFlags = elementFlags;
  m_lastDenoiserMode = denoiserMode ? int(*denoiserMode) : -1;

  const QSize requested(width, height);
  if (requested != requestedResolution) {
    requestedResolution = requested;
    if (m_mainWindow) {
      // The fields only mirror the request here. Without the blockers, setting them would send
      // their change signals as if the user had typed the values.
      const QSignalBlocker blockWidth(m_mainWindow->renderWidthField());
      const QSignalBlocker blockHeight(m_mainWindow->renderHeightField());
      const QSignalBlocker blockPresets(m_mainWindow->resolutionPresets());
      m_mainWindow->renderWidthField()->setValue(width);
      m_mainWindow->renderHeightField()->setValue(height);
      const int preset = m_mainWindow->resolutionPresets()->findData(requested);
      // findData gives -1 for a size that is no preset; the first entry is then selected.
      m_mainWindow->resolutionPresets()->setCurrentIndex(preset >= 0 ? preset : 0);
    }
  }

  const int mode = denoiserMode ? int(*denoiserMode) : effectiveDenoiser(offline);
  double upscale = 1.0;
  if (!offline) {
    if (mode == 0)
      upscale = m_appProps->upscaleInteractive() ? 2.0 : 1.0;
    else if (mode == 5 || mode == 6)
      upscale = zvdx::upscaleFactorForDlssPreset(m_appProps->upscaleDlssPreset());
  }

  const QSize size = disableFilterResolution ? requested : clampInteractiveResolution(width, height, offline, false);
  if (m_mainWindow) m_mainWindow->updateResolutionFilterButton();

  // Without a core there is no traced width to differ from.
  const double ratio = m_core && m_core->renderWidth > 0 ? double(renderResolution.width()) / m_core->renderWidth
                                                          : upscale;
  // An equal size is not enough: with 1920 output pixels over 960 traced ones the ratio is 2, and
  // switching upscaling off makes the wanted factor 1, so the outputs are rebuilt. The tolerance
  // of 0.1 absorbs the cut-off fraction, as in 1921 over 960. Offline requests and held snapshot
  // settings go through regardless.
  if (size == renderResolution && !offline && !snapshotSettingsHeld() && std::abs(ratio - upscale) <= 0.1 &&
      elementFlags == previousElementFlags)
    return;

  const QSize previous = renderResolution;
  renderResolution = size;
  zvdx::ResolutionRequest request;
  request.outputWidth = size.width();
  request.outputHeight = size.height();
  // The core traces fewer pixels than it puts out: a width of 1920 at a factor of 2 is traced at
  // 960. Offline the factor stays 1, so both sizes are the same.
  request.renderWidth = int(size.width() / upscale);
  request.renderHeight = int(size.height() / upscale);
  request.offline = offline;
  request.noDenoiseBlend = offline && !m_appProps->snapshotDenoise();
  // Temporal denoising needs a sequence job, which none is.
  request.unused = 0;
  request.reducedExtras = offline && !m_appProps->snapshotLightCache();
  request.denoiserMode = mode;
  request.elementFlags = elementFlags;
  if (!resizeCoreOutputs(request)) {
    // A job's own size failing ends the job, which says so.
    if (offline && offlineJobActive())
      m_jobOutputsRefused = true;
    else
      reportUserMessage(QStringLiteral("Not enough memory to change render resolution!"),
                        QStringLiteral("Critical Error"), mainWindowWidget());
    // The outputs keep the previous size: say so, and let the same request
    // be tried again.
    renderResolution = previous;
  }
  if (m_mainWindow) m_mainWindow->updateResolutionLabel(renderResolution.width(), renderResolution.height());
  m_renderTimer.restart(ZUtils::Timer::kNanoseconds);
}

// Takes a timeline size from a loaded project, storing it and filling the playback fields
// directly. A change from elsewhere goes to the overload with two arguments.
void ToviraApp::onTimelineResolutionChange(int width, int height, bool fromConfig) {
  if (!fromConfig) return onTimelineResolutionChange(width, height);
  timelineResolution = QSize(width, height);
  if (!m_mainWindow) return;
  MainWindowServices::PlaybackResolution& fields = m_mainWindow->playbackResolution();
  fields.enabled = width != 0 && height != 0;
  // A zero side switches the fields off and keeps their earlier values; it also keeps the division
  // below from a zero height.
  if (!fields.enabled) return;
  fields.width = width;
  fields.height = height;
  fields.aspect = double(width) / double(height);
}

// Bit 0 is the one that moves appState between running and paused; the other bits are only kept in
// pauseFlags. An unchanged value returns at once, so telemetry and onFocusOut do not run again.
void ToviraApp::onPauseRender(uint newPauseFlags) {
  if (newPauseFlags == pauseFlags) return;
  if (newPauseFlags & 1u)
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_pause_render(true);
  if (pauseFlags != 0 && newPauseFlags == 0 && m_appRenderer && m_appRenderer->isRecording() &&
      m_captureInterval > 0)
    m_nextCaptureTime = m_captureClock.elapsed(ZUtils::Timer::kMicroseconds) % m_captureInterval;
  // Each paused state is expected to directly follow its running state in the enumeration, as
  // leaving a pause sets paused - 1. Reordering those values would break this.
  const int paused = offlineJobActive() ? RenderingOfflinePaused : RenderingInteractivePaused;
  win32::EnterCriticalSection(&appCriticalSection);
  if (newPauseFlags & 1u)
    appState = paused;
  else if (appState == RenderingInteractivePaused || appState == RenderingOfflinePaused)
    appState = paused - 1;
  win32::LeaveCriticalSection(&appCriticalSection);
  pauseFlags = newPauseFlags;
  if (newPauseFlags & 1u) onFocusOut();
}

void ToviraApp::onToggleAnimation(bool play) {
  animationPlaying = play;
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_anim_play_pause(true);
  if (play) {
    m_playbackTimer.restart(ZUtils::Timer::kMicroseconds);
  } else if (m_core && m_animationRoot && m_animationRoot->duration() > 0.0 &&
             m_sceneProps->autoUpdateDynamicObjects()) {
    // Playback leaves the animated meshes and textures where they were; a
    // stop brings them to the time it reached.
    m_core->setAnimationTime(m_sceneAnimation->time());
  }
  if (m_mainWindow) m_mainWindow->syncPlaybackControls(play);
  if (m_mainWindow) updateNavigationMode();
}

bool ToviraApp::startEncoding(bool useEngineResolution, QString fileName, bool generateFilename) {
  if (generateFilename) {
    QString scene = m_sceneProps->filenameScene();
    const QFileInfo info(scene);
    QString base = info.fileName();
    // The 8 characters are the length of ".zvscene"; other extensions stay part of the name.
    if (base.endsWith(QLatin1String(".zvscene"), Qt::CaseInsensitive)) base.chop(8);
    if (base.isEmpty()) base = QStringLiteral("Solvane");
    const QString folder = scene.isEmpty() ? QString() : info.path() + QLatin1Char('/');
    fileName = timeStampedName(folder + base, QStringLiteral(".mp4"));
  }
  // A trial file beside the target: an old video stays as it is.
  if (!ZUtils::AtomicFileSave(fileName.toUtf8().constData()).isOpen()) {
    showVideoError(mainWindowWidget(), QStringLiteral("Can't write to file location"));
    if (m_mainWindow) m_mainWindow->toggleQuickRecordVideo(true);
    return false;
  }

  bool audio = false;
  int frameRate = 0;
  const bool av1 = m_appProps->enableAV1();
  // Rates are in thousandths of a frame per second, so 30 frames are passed as 30000.
  if (offlineJobActive() && currentJob.isSequence()) {
    // A sequence's video runs at the sequence's rate and has no sound.
    frameRate = int(m_appProps->sequenceFPS() * 1000.0f);
  } else {
    // HDR output is switched off for a recording, and m_hdrWasOn remembers to switch it back on,
    // either below when the start fails or in endEncoding.
    if (zvdx::Property* hdr = m_core ? m_core->postProcessOptions->hdr_on : nullptr; hdr && hdr->value.boolValue()) {
      hdr->setValue(zvdx::Variant(false));
      m_hdrWasOn = true;
    }
    audio = m_appProps->captureAudio();
    frameRate = m_appProps->captureVideoFramerate() * 1000;
  }
  const QSize size = useEngineResolution ? renderResolution : QSize(0, 0);
  const QByteArray name = fileName.toUtf8();
  logInfo("Starting video capture: %s", name.constData());
  // The error text alone does not say the capture failed: a failed AV1 start
  // keeps its reason there while the H.264 fallback records.
  const bool started =
      m_appRenderer->startEncoding(name.constData(), size.width(), size.height(), frameRate, audio, av1) &&
      m_appRenderer->hasOpenCapture();
  const QString error = QString::fromUtf8(m_appRenderer->videoErrorText.ptr() ? m_appRenderer->videoErrorText.ptr()
                                                                             : "");
  if (!error.isEmpty()) showVideoError(mainWindowWidget(), error);
  if (started)
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) {
      features->set_record_video(true);
      if (audio) features->set_record_audio(true);
    }
  if (!started) {
    // No capture runs, so no capture end would give the HDR output back.
    if (m_hdrWasOn && m_core && m_core->postProcessOptions->hdr_on) {
      m_core->postProcessOptions->hdr_on->setValue(zvdx::Variant(true));
      m_hdrWasOn = false;
    }
  }
  m_captureClock.restart(ZUtils::Timer::kMicroseconds);
  m_nextCaptureTime = 0;
  // The time between frames in microseconds: 1000000000 / 30000 gives 33333. A rate of 0 gives an
  // interval of 0, which onPauseRender takes as having no interval to work with.
  m_captureInterval = frameRate > 0 ? 1000000000LL / frameRate : 0;
  return started;
}

// Closes the capture, gives the HDR output back and reports a failure. True also when no capture
// was open, so it can be called without checking first.
bool ToviraApp::endEncoding() {
  // Also after an encoder failure, whose file is still open.
  if (!m_appRenderer || !m_appRenderer->hasOpenCapture()) return true;
  logInfo("Ending video capture");
  // Taken before the encoder is closed, so that the reason looked up below comes from this closing
  // and not from an older error.
  const quint64 mark = logErrorMark();
  const bool saved = m_appRenderer->endEncoding();
  if (m_hdrWasOn && m_core && m_core->postProcessOptions->hdr_on) {
    m_core->postProcessOptions->hdr_on->setValue(zvdx::Variant(true));
    m_hdrWasOn = false;
  }
  // A job says so on its console; the window's recording in a box.
  if (!saved && !offlineJobActive()) {
    QString reason;
    {
      // The lock covers just the lookup and is released before the box opens, so the log is not
      // held while the user reads it.
      QReadLocker lock(&m_logLock);
      reason = m_logManager->firstErrorSince(mark, QString());
    }
    showVideoError(mainWindowWidget(), reason.isEmpty() ? QStringLiteral("Failed to save the video!") : reason);
  }
  return saved;
}

void ToviraApp::showMainWindow() {
  if (m_homeWindow) {
    m_homeWindow->hide();
    // This slot can run from the home window's own showSolvane signal, so the window must outlive
    // the call; deleteLater destroys it once control is back in the event loop. The cleared
    // pointer makes showHomeWindow build a new one next time.
    m_homeWindow->deleteLater();
    m_homeWindow = nullptr;
  }
  if (!mainWindowWidget()->isVisible()) {
    if (m_appProps->mainWndMaximized())
      mainWindowWidget()->showMaximized();
    else
      mainWindowWidget()->show();
  }
  mainWindowWidget()->activateWindow();
  QCoreApplication::processEvents();
}

void ToviraApp::showHomeWindow() {
  if (!m_homeWindow) {
    // m_startScreen may be null when the stored position lies on no present screen.
    QScreen* screen = m_startScreen ? m_startScreen : QGuiApplication::primaryScreen();
    m_homeWindow = new ToviraHomeWindow(m_mainWindow, screen, this);
    m_homeWindow->setupUi();
    connect(m_homeWindow, &ToviraHomeWindow::showSolvane, this, &ToviraApp::showMainWindow);
  }
  m_homeWindow->show();
  m_homeWindow->activateWindow();
}
