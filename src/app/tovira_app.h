#pragma once
// The one application object of the process. The entry point builds it on its
// own stack before the command line is parsed and destroys it after the event
// loop; it owns every application-level object from construction on, and the
// main window and idle timer from `init` on.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QReadWriteLock>
#include <QSize>
#include <QStringView>

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/win32_critical_section.h"
#include "utils/table.h"
#include "utils/timer.h"

class AnimationGroupParallel;
class AnimationGroupSequential;
class AppProps;
class LogManager;
class QTimer;
class QWidget;
class SceneAnimation;
class SceneProps;
class SunAnimation;
class ToviraCommandServer;
class ToviraGUI;
class ToviraQMainWindow;
class ToviraTelemetry;
class FrameTimeStats;
class UndoStack;
class UpdateCheckDownloader;

class ToviraApp : public QObject {
  Q_OBJECT

 public:
  enum AppState {
    Startup = 0,
    Shutdown = 1,
    LoadingScene = 2,
    RenderingInteractive = 3,
    RenderingInteractivePaused = 4,
    RenderingOffline = 5,
    RenderingOfflinePaused = 6,
  };

  ToviraApp();
  ~ToviraApp() override;

  // The command line into property values and tasks: 0 go on, 1 invalid
  // (exit code 2), anything else stop with exit code 0.
  int parseCommandLine(const char* commandLine);
  // The start-up sequence; false when start-up failed (exit code 1).
  bool init();
  bool createMainWindow();

  // The process-wide log callback; runs on whatever thread logged.
  static void logSink(void* userData, const char* text, int level, int reserved);

  void setLogLevelsShown(quint16 levels, bool shown);
  void setLogFilterText(QStringView text);

  AppProps* appProps() const { return m_appProps; }
  SceneProps* sceneProps() const { return m_sceneProps; }
  LogManager* logManager() const { return m_logManager.get(); }
  QReadWriteLock& logLock() { return m_logLock; }
  const QFile& debugLogFile() const { return m_debugLogFile; }
  ToviraTelemetry* telemetry() const { return m_telemetry.get(); }
  ToviraCommandServer* commandServer() const { return m_commandServer; }
  ToviraQMainWindow* mainWindow() const { return m_mainWindow; }
  UndoStack* undoStack() const { return m_undoStack.get(); }
  UndoStack* cameraUndoStack() const { return m_cameraUndoStack.get(); }
  QTimer* idleTimer() const { return m_idleTimer; }

  // The id the application gives the vendor's DLSS runtime, ours unless set;
  // handed to the renderer at once, so the cores built after it use it.
  quint64 ngxApplicationId() const { return m_ngxApplicationId; }
  void setNgxApplicationId(quint64 id);

  win32::CRITICAL_SECTION appCriticalSection;
  int appState = Startup;
  uint32_t pauseFlags = 0;
  bool progressEventsAllowed = true;
  ZUtils::Table<int, 100> requestedDevices;
  int64_t framesSinceSceneLoad = 0;
  QSize requestedSize{1280, 720};
  QSize lastViewportSize{1280, 720};
  QSize currentRenderSize{1280, 720};
  // Modes with no reader here; whoever shows such modes reads them from here.
  std::vector<std::pair<int, QString>> namedModes;

 public slots:
  void onIdleTick();

 signals:
  void signalAsyncLog(QByteArray text, int level, int indent);
  void viewportCopied();

 private:
  void openDebugLog();
  void readTelemetryOptIn();

  // Clears the process-wide log handler when it still points at this
  // application, once nothing that may log is left: declared after the log
  // and before everything destroyed earlier.
  struct LogHandlerReset {
    ~LogHandlerReset();
    ToviraApp* app = nullptr;
  };

  ZUtils::Timer m_renderTimer;
  ToviraCommandServer* m_commandServer = nullptr;
  std::unique_ptr<SceneAnimation> m_sceneAnimation;
  std::unique_ptr<SunAnimation> m_sunAnimation;
  std::unique_ptr<AnimationGroupSequential> m_sceneTrackGroup;
  std::unique_ptr<AnimationGroupSequential> m_camerasGroup;
  std::unique_ptr<AnimationGroupSequential> m_sunGroup;
  AnimationGroupParallel* m_animationRoot = nullptr;  // child of the application
  std::unique_ptr<UndoStack> m_undoStack;
  std::unique_ptr<UndoStack> m_cameraUndoStack;
  QReadWriteLock m_logLock;
  QFile m_debugLogFile;
  std::unique_ptr<LogManager> m_logManager;
  LogHandlerReset m_logHandlerReset;
  std::unique_ptr<ToviraTelemetry> m_telemetry;
  ZUtils::Timer m_sessionClock;
  std::unique_ptr<FrameTimeStats> m_frameTimeStats;
  std::unique_ptr<UpdateCheckDownloader> m_updateChecker;

  AppProps* m_appProps = nullptr;
  SceneProps* m_sceneProps = nullptr;

  ToviraGUI* m_gui = nullptr;
  ToviraQMainWindow* m_mainWindow = nullptr;
  QWidget* m_viewportWidget = nullptr;
  QTimer* m_idleTimer = nullptr;
  quint64 m_ngxApplicationId = 0;  // ours, from the constructor
};
