#include "app/shell/tovira_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QGuiApplication>
#include <QReadLocker>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QVariant>
#include <QWriteLocker>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/project/animation.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/undo_stack.h"
#include "app/project/project_as_loaded.h"
#include "app/project/unknown_project_members.h"
#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/console_wrapper.h"
#include "app/jobs/feature_test_runner.h"
#include "app/shell/log_manager.h"
#include "app/commands/brena_view_point_sender.h"
#include "app/commands/mouse_3d_navigation.h"
#include "app/commands/mouse_navigation.h"
#include "app/wiring/property_ui_links_manager.h"
#include "app/network/quasel_client_impl.h"
#include "app/props/scene_props.h"
#include "app/project/sub_states_manager.h"
#include "app/network/tovira_command_server.h"
#include "app/presentation/tovira_gui.h"
#include "app/home/tovira_home_window.h"
#include "app/shell/tovira_message.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/network/tovira_telemetry.h"
#include "ui/widgets/release_version.h"
#include "app/shell/version_info.h"
#include "app/shell/viewport_widget.h"
#include "app/presentation/xr_output.h"
#include "platform/win32/win32_registry.h"
#include "utils/core/atomic_file_save.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/post/dlss_feature.h"

namespace {

// Logs of ended runs beside other instances that stay for a look afterwards.
constexpr int kKeptEndedRunLogs = 8;

}  // namespace

ToviraApp::LogHandlerReset::~LogHandlerReset() {
  if (app && zvdx::logHandler.userData == app) zvdx::logHandler = {nullptr, nullptr};
}

ToviraApp::ToviraApp()
    : m_commandServer(new ToviraCommandServer(this, this)),
      m_sceneAnimation(std::make_unique<SceneAnimation>()),
      m_sunAnimation(std::make_unique<SunAnimation>()),
      m_sceneTrackGroup(std::make_unique<AnimationGroupSequential>()),
      m_camerasGroup(std::make_unique<AnimationGroupSequential>()),
      m_sunGroup(std::make_unique<AnimationGroupSequential>()),
      m_animationRoot(new AnimationGroupParallel(this)),
      m_undoStack(std::make_unique<UndoStack>(50)),
      m_cameraUndoStack(std::make_unique<UndoStack>(100)),
      m_logManager(std::make_unique<LogManager>()),
      m_frameTimeStats(std::make_unique<FrameTimeStats>()),
      m_updateChecker(std::make_unique<UpdateCheckDownloader>()),
      m_featureTests(std::make_unique<FeatureTestRunner>()) {
  win32::InitializeCriticalSection(&appCriticalSection);

  openDebugLog();
  m_logHandlerReset.app = this;
  zvdx::logHandler.userData = this;
  zvdx::logHandler.callback = &ToviraApp::logSink;
  // After the log: it reads the settings file, whose warnings belong there.
  m_telemetry = std::make_unique<ToviraTelemetry>();
  m_updateChecker->setRunningVersion(QVersionNumber(versionMajor(), versionMinor(), versionPatch()));

  namedModes = {{0, QStringLiteral("Off")},
                {1, QStringLiteral("Monte Carlo")},
                {2, QStringLiteral("Environment Importance Map")}};

  m_appProps = new AppProps(this);
  m_sceneProps = new SceneProps(this);
  // Made here rather than by the main window, so that the project file
  // finds the render queue in an application without a window too; the
  // main window takes it as its own dialog window.
  m_renderStartDialog = std::make_unique<ToviraRenderStartDialog>(this, m_appProps, m_sceneProps);
  connect(m_renderStartDialog.get(), &ToviraRenderStartDialog::startedBatchSize, this,
          &ToviraApp::onStartedBatchSize);
  connect(m_renderStartDialog.get(), &ToviraRenderStartDialog::cancelled, this,
          &ToviraApp::onFileCancelSnapshotOrSequenceDialog);
  // The dialog's questions go through the message layer with or without a
  // main window.
  installMessageLayerForDialogs();
  m_cameraGroups = new ToviraCameraGroupsList(this);
  m_cameraGroups->setObjectName(QStringLiteral("cameraList"));
  // The timeline's three tracks, in the order the project file keeps them,
  // here already so that an application that never ran start-up holds them
  // too. The scene's own animation runs on past its range, as the scene
  // file's tracks do.
  m_sceneAnimation->setUnclamped(true);
  m_sceneTrackGroup->setUnclamped(true);
  for (AnimationGroupSequential* track : {m_sceneTrackGroup.get(), m_camerasGroup.get(), m_sunGroup.get()})
    m_animationRoot->addAnimation(track);
  m_sceneTrackGroup->addAnimation(m_sceneAnimation.get());
  m_sunGroup->addAnimation(m_sunAnimation.get());
  m_propertyLinks = std::make_unique<PropertyUILinksManager>(this);
  setNgxApplicationId(zvdx::DlssFeature::kDefaultApplicationId);

  m_telemetry->setReleaseVersion({versionMajor(), versionMinor(), versionPatch(), buildNumber(), sourceHash()});
  readTelemetryOptIn();
}

void ToviraApp::setNgxApplicationId(quint64 id) {
  m_ngxApplicationId = id;
  zvdx::setDlssApplicationId(id);
}

void ToviraApp::openDebugLog() {
  const QCoreApplication* qapp = QCoreApplication::instance();
  const bool separate = qapp && qapp->property("separate_log_file").toBool();
  const QString name = separate
                           ? QStringLiteral("/debug_log_pid%1.txt").arg(QCoreApplication::applicationPid())
                           : QStringLiteral("/debug_log.txt");
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(folder);
  // What runs that ended left in the data folder: the temporaries of saves
  // killed midway, and the logs of runs beside other instances.
  (void)ZUtils::removeStaleSaveTemporaries(folder.toUtf8().constData());
  if (separate) pruneEndedRunLogs(folder, kKeptEndedRunLogs);
  m_debugLogFile.setFileName(folder + name);
  if (!separate) keepPreviousLog(m_debugLogFile.fileName());
  if (m_debugLogFile.open(QIODevice::WriteOnly)) return;
  m_debugLogFile.setFileName(QStandardPaths::writableLocation(QStandardPaths::TempLocation) + name);
  if (!separate) keepPreviousLog(m_debugLogFile.fileName());
  m_debugLogFile.open(QIODevice::WriteOnly);  // a second failure leaves the log without a file
}

void ToviraApp::sweepRecentFolders() {
  if (!m_mainWindow) return;
  std::vector<std::string> folders;
  for (const QString& file : m_mainWindow->recentSceneFiles()) {
    const std::string folder = QFileInfo(file).absolutePath().toStdString();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  if (folders.empty()) return;
  // A folder on a slow share must not hold up the window; the thread keeps
  // its own copy of the names.
  std::thread([folders = std::move(folders)] {
    for (const std::string& folder : folders) (void)ZUtils::removeStaleSaveTemporaries(folder.c_str());
  }).detach();
}

void ToviraApp::readTelemetryOptIn() { m_appProps->setTelemetryEnabled(readSendFeedbackSetting()); }

ToviraApp::~ToviraApp() {
  // Actions refer to the core, the scene's graph and this object.
  m_undoStack->clear();
  m_cameraUndoStack->clear();
  m_commandServer->stop();
  // While the scene, the window and the timeline are whole.
  sendSessionEndTelemetry();
  // The timeline's root goes first: the tracks that go with the members
  // would re-span it, and it would drive the scene through the handlers
  // while the core and the window go.
  delete m_animationRoot;
  m_animationRoot = nullptr;

  win32::EnterCriticalSection(&appCriticalSection);
  appState = Shutdown;

  if (m_idleTimer) {
    m_idleTimer->stop();
    savePreferences();
  }
  m_quaselClient.reset();

  if (m_mainWindow) {
    logInfo("Closing core...");
    m_mainWindow->attachScene(nullptr, nullptr);
    m_mouse3DNavigation.reset();
    m_mouseNavigation.reset();
    m_xrOutput.reset();
    m_core.reset();
    m_hub.reset();
    logInfo("Closing GUI...");
    delete m_gui;
    m_gui = nullptr;
    logInfo("Closing base renderer...");
    m_appRenderer.reset();
    logInfo("Closing window...");
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // No event loop runs again to delete the home window's sample-scene
    // manager: it goes here, and its downloads end before the window does.
    QPointer<ToviraSampleSceneManager> samples = m_homeWindow ? m_homeWindow->sampleSceneManager() : nullptr;
    delete m_homeWindow;
    m_homeWindow = nullptr;
    delete samples.data();
    // The panel is the application's: the window only shows it.
    m_cameraGroups->setParent(nullptr);
    delete m_mainWindow->asMainWindow();  // the idle timer is its child
    m_mainWindow = nullptr;
    m_idleTimer = nullptr;
  } else {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  if (m_streamingServer) {
    m_streamingServer->stop();
    m_streamingServer->release();
    m_streamingServer = nullptr;
    remoteStreamingActive = false;
  }

  delete m_cameraGroups;
  m_cameraGroups = nullptr;
  m_propertyLinks.reset();
  delete m_sceneProps;
  m_sceneProps = nullptr;
  delete m_appProps;
  m_appProps = nullptr;

  win32::LeaveCriticalSection(&appCriticalSection);

  // The rest goes in reverse order of construction, with the members.
  m_sceneStates.reset();
  m_updateChecker.reset();
  m_frameTimeStats.reset();
  m_telemetry.reset();
  win32::DeleteCriticalSection(&appCriticalSection);
}

bool ToviraApp::createMainWindow() {
  m_mainWindow = m_mainWindowFactory ? m_mainWindowFactory(this, m_appProps, m_sceneProps) : nullptr;
  if (!m_mainWindow) {
    logError(m_mainWindowFactory ? "The main window could not be built."
                                 : "No main window: the application was given nothing to build it with.");
    return false;
  }
  m_viewportWidget = m_mainWindow->viewportWidget();
  {
    const QSignalBlocker blockWidth(m_mainWindow->renderWidthField());
    const QSignalBlocker blockHeight(m_mainWindow->renderHeightField());
    m_mainWindow->renderWidthField()->setValue(requestedResolution.width());
    m_mainWindow->renderHeightField()->setValue(requestedResolution.height());
  }
  connect(
      qApp, &QGuiApplication::applicationStateChanged, this,
      [this](Qt::ApplicationState state) { state == Qt::ApplicationActive ? onFocusIn() : onFocusOut(); },
      Qt::DirectConnection);
  connect(m_mainWindow->asMainWindow(), &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
  connectUndoActions();
  fillDefaultShortcuts(defaultShortcuts);
  updateShortcuts();
  return true;
}

void ToviraApp::applyNavigationPreset(ShortcutTable& table) {
  // Written in the first-person modes too: a preset chosen there is in
  // force once they end.
  applyShortcutPreset(table, m_appProps->navigationPreset());
}

void ToviraApp::updateShortcuts() {
  applyNavigationPreset(defaultShortcuts);
  applyNavigationPreset(currentShortcuts);
  for (size_t i = 1; i < currentShortcuts.size(); ++i) currentShortcuts[i] = defaultShortcuts[i];
  if (!m_mainWindow) return;
  for (int id = 7; id <= 56; ++id) m_mainWindow->applyShortcutToAction(id, defaultShortcuts[size_t(id)]);
}

void ToviraApp::logSink(void* userData, const char* text, int level, int reserved) {
  auto* app = static_cast<ToviraApp*>(userData);
  QWriteLocker lock(&app->m_logLock);
  app->m_logManager->write(text, &app->m_debugLogFile, unsigned(level));
  app->m_debugLogFile.flush();
  // A render job would otherwise finish with a texture or a mesh missing and say nothing.
  if (startedFromConsoleWrapper && text) {
    const QString warning = jobConsoleWarning(QString::fromUtf8(text), unsigned(level));
    if (!warning.isEmpty()) {
      std::printf("%s\n", warning.toUtf8().constData());
      std::fflush(stdout);
    }
  }
}

quint64 ToviraApp::logErrorMark() {
  QReadLocker lock(&m_logLock);
  return m_logManager->errorSerial;
}

void ToviraApp::printConsoleError(const QString& text, quint64 mark, const QString& containing) {
  if (!startedFromConsoleWrapper) return;
  QString reason;
  {
    QReadLocker lock(&m_logLock);
    reason = m_logManager->firstErrorSince(mark, containing);
  }
  std::printf("%s\n", consoleErrorLine(text, reason).toUtf8().constData());
  std::fflush(stdout);
}

void ToviraApp::setLogLevelsShown(quint16 levels, bool shown) {
  QWriteLocker lock(&m_logLock);
  LogManager& log = *m_logManager;
  const quint16 mask = shown ? quint16(log.levelMask | levels) : quint16(log.levelMask & ~levels);
  if (mask != log.levelMask) {
    log.levelMask = mask;
    log.viewNeedsRebuild = true;
  }
}

void ToviraApp::setLogFilterText(QStringView text) {
  QWriteLocker lock(&m_logLock);
  LogManager& log = *m_logManager;
  if (log.filterText != text) {
    log.filterText = text.toString();
    log.viewNeedsRebuild = true;
  }
}

ToviraMaterialBrowserWidget* ToviraApp::materialBrowser() const {
  return m_mainWindow ? m_mainWindow->materialBrowser() : nullptr;
}

QWidget* ToviraApp::mainWindowWidget() const { return m_mainWindow ? m_mainWindow->asMainWindow() : nullptr; }
