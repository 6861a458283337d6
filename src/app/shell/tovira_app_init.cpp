// The start-up sequence: the main window, the presentation, the command
// server, the hub and core built beside a responsive window, the first
// window, the denoiser, GPU and driver checks, the animation tree and the
// idle timer.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QResource>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <cstring>

#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/network/configuration_server.h"
#include "zvdx/scene/live_link_brena.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/core_creation_thread.h"
#include "app/shell/log_manager.h"
#include "app/commands/mouse_3d_navigation.h"
#include "app/commands/mouse_navigation.h"
#include "app/network/quasel_client_impl.h"
#include "app/props/scene_props.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "app/network/tovira_command_server.h"
#include "app/presentation/tovira_gui.h"
#include "app/home/tovira_home_window.h"
#include "app/shell/tovira_message.h"
#include "app/shell/trace_stop_on_input.h"
#include "app/shell/main_window_services.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/network/tovira_telemetry.h"
#include "app/network/update_check.h"
#include "app/shell/version_info.h"
#include "app/shell/viewport_present_record.h"
#include "app/shell/viewport_widget.h"
#include "ui/widgets/release_version.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/live_link_services.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The link to the system-requirements page that the setting names; empty
// without one, so the boxes show their text alone.
QString systemRequirementsLink() {
  const QString address = readSystemRequirementsUrl();
  if (address.isEmpty()) return {};
  const QUrl page(address, QUrl::TolerantMode);
  if (!isWebPageAddress(page)) {
    logWarning("SystemRequirementsUrl \"%s\" is not a web page and is not linked.", address.toUtf8().constData());
    return {};
  }
  return QStringLiteral("<a href=\"%1\"><span style=\"color:#ffffff;\">System Requirements</span></a>")
      .arg(QString::fromLatin1(page.toEncoded()).toHtmlEscaped());
}

// A built-in resource whole; empty when it is not there. One stored as is
// is handed out where it lies in the program, without a copy (the cloud
// tables are 18 MB, read at every start).
QByteArray builtInResource(const char* path) {
  const QResource resource(QString::fromLatin1(path));
  if (!resource.isValid()) return QByteArray();
  if (resource.compressionAlgorithm() == QResource::NoCompression)
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), int(resource.size()));
  return resource.uncompressedData();
}

}  // namespace

// The resources live in a static library, whose registration the linker
// keeps only when something refers to it; outside any namespace, as the
// macro declares the registration function where it stands.
static void registerCloudTextureResources() { Q_INIT_RESOURCE(cloud_textures); }
static void registerOverlayResources() { Q_INIT_RESOURCE(overlay); }
static void registerWindNoiseResources() { Q_INIT_RESOURCE(wind_noise); }

namespace {

// The seven cloud and atmosphere resources, read in this order, go to `use`;
// the buffers live until it returns.
void readCloudResources(const std::function<void(const zvdx::CloudResources&)>& use) {
  const QByteArray noise = builtInResource(":/res/cloud_textures/cloudShape.raw");
  const QByteArray curl = builtInResource(":/res/cloud_textures/curl.png");
  const QByteArray weather = builtInResource(":/res/cloud_textures/weather.png");
  const QByteArray cirrus = builtInResource(":/res/cloud_textures/cirrus.png");
  const QByteArray transmittance = builtInResource(":/res/cloud_textures/transmittance.raw");
  const QByteArray scattering = builtInResource(":/res/cloud_textures/inscatter.raw");
  const QByteArray irradiance = builtInResource(":/res/cloud_textures/irradiance.raw");
  const auto of = [](const QByteArray& bytes) { return zvdx::CloudResource{bytes.constData(), size_t(bytes.size())}; };
  use(zvdx::CloudResources{of(noise), of(curl), of(weather), of(cirrus), of(transmittance), of(scattering),
                           of(irradiance)});
}

// The wind pass's noise, decoded by the texture manager with its next loads
// and kept by the core, whose slot the pass samples.
void loadWindNoise(zvdx::ToviraCore* core) {
  zvdx::TextureManager* manager = core && core->scene ? core->scene->textureManager : nullptr;
  if (!manager) return;
  registerWindNoiseResources();
  const QByteArray png = builtInResource(":/res/windPerlinNoise.png");
  if (png.isEmpty()) {
    logError("Built-in resource :/res/windPerlinNoise.png could not be read");
    return;
  }
  // No mip-maps, linear, gamma 1.
  core->windNoiseTexture = manager->getTextureFromMemory(png.constData(), int64_t(png.size()), "png",
                                                         zvdx::TextureLoadOptions{true, 0, 1.0f});
}

// The gizmo labels' glyph atlas, as RGBA rows, to the core's gizmo renderer.
void uploadFontTexture(zvdx::ToviraCore* core) {
  if (!core || !core->gizmoRenderer) return;
  registerOverlayResources();
  QImage atlas;
  if (!atlas.load(QStringLiteral(":/res/fontTexture.png"))) {
    logError("Built-in resource :/res/fontTexture.png could not be read");
    return;
  }
  atlas = atlas.convertToFormat(QImage::Format_RGBA8888);
  core->gizmoRenderer->uploadFontTexture(atlas.constBits(), uint64_t(atlas.sizeInBytes()), atlas.width(),
                                         atlas.height());
}

}  // namespace

bool ToviraApp::init() {
  logInfo("%s", versionBanner().toLatin1().constData());
  if (startedFromConsoleWrapper) logInfo("Started from console wrapper.");

  ZUtils::Timer timer;

  // The driver document; without a configured server nothing is asked.
  m_updateChecker->setServerAddress(readConfigurationServerAddress());
  m_updateChecker->requestDriverList();

  m_sceneStates = std::make_unique<SceneStatesManager>(this);
  m_sceneStates->setSubStatesManager(std::make_unique<SubStatesManager>(this));
  SubStatesManager& subStates = *m_sceneStates->subStatesManager();
  subStates.callbackApp = this;
  subStates.markTransformsChanged = &ToviraApp::markTransformsModified;
  subStates.markPivotsChanged = &ToviraApp::markPivotsModified;
  subStates.updateVisibility = &ToviraApp::gui_updateVisibility;
  subStates.objectShown = &ToviraApp::objectVisibleBit;

  if (!createMainWindow()) return false;

  m_appProps->setAutoSaveIniFile(!startedFromConsoleWrapper);
  loadPreferences();

  logInfo("Window initialized in %.1f ms", double(timer.lap(ZUtils::Timer::kMicroseconds)) * 0.001);

  const int viewportWidth = m_viewportWidget->width();
  const int viewportHeight = m_viewportWidget->height();
  renderResolution = m_appProps->headless() ? clampInteractiveResolution(1280, 720, false, true) : QSize(1280, 720);

  ZUtils::Table<int> selection;
  for (int i = 0; i < requestedDevices.count; ++i) selection.append(requestedDevices[i]);
  m_appRenderer = std::make_unique<AppRenderer>(static_cast<ToviraViewportWidget*>(m_viewportWidget)->nativeHandle(),
                                                viewportWidth, viewportHeight, selection);

  if (!m_appRenderer->getErrorText().isEmpty()) {
    const char* text = m_appRenderer->getErrorText().ptr();
    logError("%s", text);
    QString message = QStringLiteral("<p>%1</p>").arg(QString::fromUtf8(text)) + systemRequirementsLink();
    message.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    reportUserMessage(message, QStringLiteral("Fatal Error: Requirements not met!"), m_mainWindow->asMainWindow());
    sendSessionStartTelemetry(false, float(double(timer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001));
    m_appRenderer.reset();
    return false;
  }
  logInfo("Base renderer initialized in %.1f ms", double(timer.lap(ZUtils::Timer::kMicroseconds)) * 0.001);
  if (const QString record = qEnvironmentVariable(ViewportPresentRecord::kEnvironment); !record.isEmpty())
    static_cast<ToviraViewportWidget*>(m_viewportWidget)->recordPresents(record);

  // The command server's task signals reach the queue from here on, and it
  // listens before the core starts. A headless job answers no script: it
  // listens on nothing.
  connectTaskSources();
  if (!m_appProps->headless()) m_commandServer->start();

  m_gui = new ToviraGUI(m_appRenderer->devices.count ? m_appRenderer->devices[0].get() : nullptr,
                        m_appRenderer->commandQueue().get(), m_appRenderer->backBufferFormat);
  m_gui->setDisplaySize(viewportWidth, viewportHeight);
  m_gui->visible = m_overlayShown;
  logDebug("IMGUI initialized in %.1f ms", double(timer.lap(ZUtils::Timer::kMicroseconds)) * 0.001);

  {
    CoreCreationThread thread(renderResolution.width(), renderResolution.height(), nullptr, m_appRenderer.get(),
                              m_appRenderer->commandQueue());
    thread.start(QThread::InheritPriority);
    while (!thread.wait(16)) QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (thread.failure) std::rethrow_exception(thread.failure);
    m_hub = std::move(thread.hub);
    m_core = std::move(thread.core);
  }
  m_mainWindow->attachScene(m_hub.get(), m_core.get());
  // The device's workers yield to this thread, which paints and takes the
  // input, and still fill every core it leaves idle. A headless job has no
  // one waiting on its window: its workers stay at normal priority.
  // Its passes also stop on input, so that the next frame (and the edit the
  // input brings) does not wait for the rest of a sample.
  const bool window = !m_appProps->headless();
  if (window) {
    d3d12::setDeviceWorkerPriority(1);
    m_core->stopTraceOnRequest = true;
    // A change shows at once as a coarse preview that refines as the camera rests.
    m_core->progressiveNavigation = true;
  }
  qApp->installEventFilter(new TraceStopOnInput([this] { wakeIdleTick(); }, window, this));
  m_core->setViewportSize(m_viewportWidget->width(), m_viewportWidget->height());
  // The viewport traces at the rate of a headless job: between the counts of
  // samples a converging image is always shown at, composing takes at most
  // a fiftieth of the time.
  m_core->composeTimeShare = 1.0f / 50.0f;
  m_core->progressCallback = &ToviraApp::onCoreProgress;
  m_core->progressUserData = this;
  m_core->cameraChangedCallback = &ToviraApp::syncCamProps;
  m_core->cameraChangedUserData = this;
  if (zvdx::Property* hdr = m_core->postProcessOptions ? m_core->postProcessOptions->hdr_on : nullptr) {
    // The availability bit lives in the description, which every core shares.
    auto* desc = const_cast<zvdx::PropertyDesc*>(hdr->desc);
    desc->flags = m_appRenderer->hdrCapable ? desc->flags | 1u : desc->flags & ~1u;
  }
  watchHdrOption();
  // Before the start-up broadcast, which gives the dialog its values.
  m_mainWindow->preparePrefsDialog();
  m_mainWindow->offerRenderDenoisers();

  // Built-in resources: the cloud and atmosphere tables (read when the sun
  // and sky first needs them), the wind noise and the overlay font. The
  // program carries no neural denoiser weights (the README says so); a build
  // that embeds them gets a note that they are ignored.
  registerCloudTextureResources();
  if (m_core->scene) m_core->scene->cloudManager.setResourceSource(&readCloudResources);
  loadWindNoise(m_core.get());
  uploadFontTexture(m_core.get());
  for (const char* path : {":/res/kpn5_user_rgb-albedo-normal3.bin",
                           ":/res/kpn5_user_upscale2x_static_rgb-albedo-normal3.bin",
                           ":/res/kpn5_user_upscale2x_temporal_rgb-albedo-normal3-flow.bin"}) {
    if (!builtInResource(path).isEmpty()) logDebug("Built-in resource %s is ignored: the program has no neural denoiser", path);
  }

  loadDefaultConfig();
  m_mainWindow->updateCameraResetValues();

  m_mouseNavigation = std::make_unique<MouseNavigation>(this, m_core.get(), m_viewportWidget, m_sceneProps,
                                                        m_appProps);
  qRegisterMetaType<QuaselImportUserParameters>();
  // A client given before start-up (a test's) is kept. A headless job has
  // no asset browser: its client, and the threads of the agent's
  // connection, wait for a project that needs packages.
  if (!m_appProps->headless()) quaselClientInUse();

  QWidget* boxParent = nullptr;
  if (m_appProps->skipHomeScreen()) {
    QMainWindow* window = m_mainWindow->asMainWindow();
    window->show();
    m_mainWindow->finishStartup(m_appRenderer->deviceInfos, window);
    if (m_appProps->mainWndMaximized()) window->showMaximized();
    boxParent = window;
  } else {
    // The home screen's recent cards come from the lists the window's
    // settings hold; the window reads the rest once it is shown.
    m_mainWindow->loadRecentLists();
    showHomeWindow();
    // The home window stands where the splash screen would have.
    m_mainWindow->finishStartup(m_appRenderer->deviceInfos, m_homeWindow);
    boxParent = m_homeWindow;
  }
  sweepRecentFolders();

  denoiserFallbacks(boxParent);
  if (zvdx::LiveLinkServices* services = liveLinkServices()) {
    const LiveLinkNetworkSettings network = readLiveLinkNetworkSettings();
    services->listenAddress = network.listenAddress.toStdString();
    services->allowedPeers.clear();
    for (const QString& peer : network.allowedPeers) services->allowedPeers.push_back(peer.toStdString());
    if (services->brenaController)
      services->brenaController->setCaFile(ZUtils::CharString(readBrenaCaFile().toUtf8().constData()));
    // A headless job serves a host only when its command line names the
    // live-link port.
    const int override = m_appProps->liveLinkPortOverride();
    if (m_appProps->startLiveLinkServerWithApp() && (!m_appProps->headless() || override >= 1)) {
      const zvdx::LiveLinkLockHold hold(services);
      services->startServers(override >= 1 ? override : m_appProps->liveLinkPort());
    }
    // componentChangedRemotely reaches the task queue through connectTaskSources.
    services->componentChangedUserData = this;
    services->componentChanged = &ToviraApp::onComponentChangedRemotely;
    if (services->liveLink2 && services->liveLink2->changeListener())
      services->liveLink2->changeListener()->setRemoteChangeCallback(&ToviraApp::onComponentChangedRemotely, this);
  }
  gpuWarnings(boxParent);
  gpuDriverCheck();
  connectPropsToCore();
  m_mainWindow->connectToApplication();

  if (QToolButton* pivot = m_mainWindow->pivotToolButton()) {
    const QList<QAction*> actions = pivot->actions();
    const int type = m_appProps->navigationPivotType();
    if (type >= 0 && type < actions.size()) pivot->setDefaultAction(actions[type]);
  }
  connectAnimationTree();

  refreshRenderStats();
  QStringList names;
  for (const auto& slot : m_renderStats.deviceNames) {
    const size_t n = strnlen(slot, sizeof slot);
    if (n == 0) break;
    names << QString::fromUtf8(slot, int(n));
  }
  m_mainWindow->setDeviceNames(names);

  // The log shows the value telemetry sends, rounded alike.
  const float seconds = float(double(timer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001);
  logInfo("Total initialization time: %.2f seconds", double(seconds));
  sendSessionStartTelemetry(true, seconds);

  connect(m_updateChecker.get(), &UpdateCheckDownloader::versionChecked, this,
          [this, startTime = QDateTime::currentSecsSinceEpoch()] { m_appProps->setLastVersionCheckTime(startTime); });
  const QDate clicked = QDateTime::fromSecsSinceEpoch(m_appProps->lastVersionClickTime()).date();
  if (clicked.daysTo(QDate::currentDate()) >= 1) m_updateChecker->checkForUpdate();

  if (m_homeWindow)
    m_homeWindow->activateWindow();
  else
    mainWindowWidget()->activateWindow();
  onFileNew();
  if (m_cameraSlots.empty()) addCameraSlot(QStringLiteral("Original Camera"), 0);

  // Scripts reach another program on that port: the window says so, after
  // start-up's own messages and again after the live link's first one.
  if (const QString why = m_commandServer->listenError(); !why.isEmpty()) {
    m_startupNotice = tr("Command server not listening on port %1: %2").arg(m_commandServer->port).arg(why);
    m_mainWindow->showStatusMessage(m_startupNotice, 0);
  }

  m_idleTimer = new QTimer(m_mainWindow->asMainWindow());
  connect(m_idleTimer, &QTimer::timeout, this, &ToviraApp::onIdleTimer);
  m_idleTimer->start(0);

  m_mouse3DNavigation = std::make_unique<Mouse3DNavigation>(m_core.get(), m_mainWindow, this);
  if (!m_mouse3DNavigation->connect()) m_mouse3DNavigation.reset();

  win32::EnterCriticalSection(&appCriticalSection);
  appState = (pauseFlags & 1) ? RenderingInteractivePaused : RenderingInteractive;
  win32::LeaveCriticalSection(&appCriticalSection);
  startStreamingServer();
  // Last: what start-up itself changed is no feature the user touched.
  connectFeatureListeners();
  return true;
}

zvdx::DenoiserAvailability ToviraApp::denoiserAvailability() const {
  return m_core && m_core->postProcess ? m_core->postProcess->availability() : zvdx::DenoiserAvailability();
}

void ToviraApp::denoiserFallbacks(QWidget* boxParent) {
  const zvdx::DenoiserAvailability available = denoiserAvailability();
  const int choice = m_appProps->denoiserChoice();
  const int lands = zvdx::denoiserFallback(choice, available);
  const QString runs = QString::fromLatin1(zvdx::denoiserName(lands));
  if (lands != choice) {
    const QString missing = QString::fromLatin1(zvdx::denoiserName(choice));
    m_appProps->setDenoiserChoice(lands);
    // The default is what a plain start has: only a choice of the user's own
    // is worth a box.
    if (choice != AppProps(nullptr).denoiserChoice()) {
      logWarning("%s not available. Falling back to %s.", qUtf8Printable(missing), qUtf8Printable(runs));
      toviraMessage(boxParent, missing + QStringLiteral(" not available"),
                    QStringLiteral("Falling back to %1.").arg(runs), QMessageBox::Ok, kMessageWarning);
    } else {
      logInfo("%s not available on this machine.", qUtf8Printable(missing));
    }
  }
  logInfo("Interactive denoiser: %s", qUtf8Printable(runs));
  if (m_appProps->snapshotDenoiserTypeDefault() == 0 && !available.optix)
    m_appProps->setSnapshotDenoiserTypeDefault(available.intel ? 3 : 1);
  if (m_appProps->snapshotDenoiserTypeDefault() == 3 && !available.intel)
    m_appProps->setSnapshotDenoiserTypeDefault(available.optix ? 0 : 1);
}

void ToviraApp::gpuWarnings(QWidget* boxParent) {
  const ZUtils::Table<DeviceInfo, 100>& devices = m_appRenderer->deviceInfos;
  for (int i = 0; i < devices.count; ++i) {
    const DeviceInfo& d = devices[i];
    if (!d.rayTracingOk || !d.used) continue;
    if (d.integrated && !m_appProps->disableIntegratedGpuWarning()) {
      m_appProps->setDisableIntegratedGpuWarning(toviraWarningDontShowAgain(
          boxParent, QStringLiteral("Warning"),
          QStringLiteral("Running on integrated GPU. Performance will be limited. Use low render resolutions.")));
    }
    if (d.vendor == DeviceInfo::kIntel || d.vendor == DeviceInfo::kAmd) {
      if (!startedFromConsoleWrapper && !m_appProps->amdExperimentalWarned()) {
        toviraMessage(boxParent, QStringLiteral("Warning"),
                      QStringLiteral("Support for AMD and Intel GPUs is experimental."), QMessageBox::Ok,
                      kMessageWarning);
        m_appProps->setAmdExperimentalWarned(true);
      }
      break;
    }
  }
}

ToviraApp::GpuDriverVersions ToviraApp::gpuDriverVersions() const {
  if (!m_appRenderer) return {};
  const ZUtils::CharString nvidia = m_appRenderer->getNvidiaDriverVersion();
  const ZUtils::CharString amd = m_appRenderer->getAmdDriverVersion();
  return {QString::fromUtf8(nvidia.ptr() ? nvidia.ptr() : ""), QString::fromUtf8(amd.ptr() ? amd.ptr() : "")};
}

void ToviraApp::gpuDriverCheck() {
  const GpuDriverVersions versions = gpuDriverVersions();
  if (versions.nvidia.isEmpty() && versions.amd.isEmpty()) return;
  // The list had the start-up so far to arrive; one more millisecond, then
  // the check is skipped.
  QElapsedTimer waited;
  waited.start();
  while (!m_updateChecker->driversReady) {
    if (waited.nsecsElapsed() >= 1000000) return;
    zvdx::preciseSleep(0.001);
  }
  QString recommended, latestChecked;
  const int result = versions.nvidia.isEmpty() ? kDriverOk
                                               : m_updateChecker->checkGpuDriver(QStringLiteral("nvidia-win"),
                                                                                 versions.nvidia, recommended,
                                                                                 latestChecked);
  // Both versions go into rich text: the recommended one is the server's.
  const QString installed = versions.nvidia.toHtmlEscaped();
  recommended = recommended.toHtmlEscaped();
  QString message;
  switch (result) {
    case kDriverOk:
      logInfo("Driver check: OK");
      return;
    case kDriverBelowMinimum:
      logError("Driver check: Below Minimum");
      message = QStringLiteral(
                    "<p>Your video driver version %1 is below the minimum required version!<br/>The recommended "
                    "version is %2.</p>")
                    .arg(installed, recommended);
      break;
    case kDriverDenied:
      logError("Driver check: Not supported");
      message =
          QStringLiteral("<p>Your video driver version %1 is not supported!<br/>The recommended version is %2.</p>")
              .arg(installed, recommended);
      break;
    case kDriverNoData:
      logWarning("Driver check: Internal error");
      return;
    default:
      return;
  }
  if (!startedFromConsoleWrapper)
    toviraMessage(m_mainWindow->asMainWindow(), QStringLiteral("Unsupported driver"), message + systemRequirementsLink(),
                  QMessageBox::Ok, kMessageWarning, Qt::RichText);
}

void ToviraApp::connectAnimationTree() {
  m_sceneTrackGroup->setObjectName(QStringLiteral("Scene Animation"));
  m_sceneAnimation->setObjectName(QStringLiteral("Scene Animation"));
  m_sunGroup->setObjectName(QStringLiteral("Sun Animation"));
  m_sunAnimation->setObjectName(QStringLiteral("Sun Animation"));
  m_camerasGroup->setObjectName(QStringLiteral("Cameras Animation"));
  connect(m_sceneAnimation.get(), &Animation::timeChanged, this, [this](double t) {
    if (!m_core) return;
    m_core->setActiveRenderView(m_sceneAnimation->camIndex);
    // A connected host drives its scene itself.
    if (zvdx::Scene* scene = m_core->scene; scene && !m_liveLink.connected)
      scene->setAnimationTime(t, m_sceneAnimation->categories, m_core->cameraChangedCallback,
                              m_core->cameraChangedUserData);
    if (offlineJobActive() || (!animationPlaying && m_sceneProps->autoUpdateDynamicObjects())) m_core->setAnimationTime(t);
  });
  connect(m_sunAnimation.get(), &Animation::timeChanged, this, &ToviraApp::updateSunGeoAnimation);
  connect(m_animationRoot, &Animation::timeChanged, this, [this](double) {
    if (!snapshotSettingsHeld() && timelineResolution.width() != 0 && timelineResolution.height() != 0 &&
        timelineResolution != renderResolution)
      onResolutionChange(timelineResolution.width(), timelineResolution.height());
    if (animationPlaying && !m_animationRoot->loop() && m_animationRoot->isFinished()) onToggleAnimation(false);
    if (m_mainWindow) m_mainWindow->syncPlaybackControls(animationPlaying);
  });
  connect(m_animationRoot, &Animation::spanChanged, this, [this](double, double) {
    if (m_mainWindow) m_mainWindow->syncPlaybackControls(animationPlaying);
  });
}
