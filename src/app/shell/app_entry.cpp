#include "app/shell/app_entry.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSharedMemory>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/shell/console_wrapper.h"
#include "app/shell/crash_guard.h"
#include "app/jobs/tovira_tasks.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/version_info.h"
#include "platform/networking/networking_context.h"
#include "platform/win32/win32_system.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"
#include "zvdx/device/log_handler.h"

namespace {

bool hasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Set when the entry chose Qt's offscreen platform because there is no
// display: a window opened there could be neither seen nor closed.
bool noDisplayForWindow = false;

bool queues(const ToviraApp& app, int kind) {
  return std::any_of(app.taskQueue.begin(), app.taskQueue.end(),
                     [kind](const std::shared_ptr<BaseTaskInfo>& task) { return task && task->kind == kind; });
}

// A scene or project to open in the window, and no render job to run
// without it.
bool opensSceneInWindow(const ToviraApp& app) { return (queues(app, 5) || queues(app, 6)) && !queues(app, 1); }

// Whether the command line asks for a headless job: such a run answers to a
// script, not a user, whichever executable started it.
bool asksForHeadlessRun(const std::string& commandLine) {
  const QStringList arguments = commandLineArguments(commandLine.c_str());
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--")) break;
    if (arguments[i] == QLatin1String("-headless") || arguments[i] == QLatin1String("--headless")) return true;
  }
  return false;
}

// A headless job's address space is what it renders with. By default glibc
// reserves 64 MiB for each malloc arena (up to eight per core) and 8 MiB for
// each thread's stack: some 5 GiB for a job's hundred threads, which under an
// address-space limit (prlimit --as) left it no room to render. Two arenas
// serve its few allocating threads, and 2 MiB stacks are many times what its
// deepest work uses (and twice what the threads of a Windows build get). Any
// run under such a limit reserves as little.
bool addressSpaceLimited() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void reserveLittleAddressSpace() {
  mallopt(M_ARENA_MAX, 2);
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, size_t(2) << 20) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

// Qt's own notes (calls the offscreen platform does not support, a runtime
// folder it chose itself) go to the debug log: on a job's console they read
// as errors. Critical and fatal ones stay on standard error too.
void qtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", utf8.constData());
    logWarning("Qt: %s", utf8.constData());
  } else {
    logDebug("Qt: %s", utf8.constData());
  }
}

// The folder "networking" beside the executable.
std::string networkingFolder() {
  char path[4096];
  const win32::DWORD n = win32::GetModuleFileName(nullptr, path, sizeof path);
  std::string exe = n > 0 && n < sizeof path ? std::string(path, n) : std::string();
  const size_t slash = exe.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/networking";
}

}  // namespace

void runApplication(ToviraApp& app, int& exitCode, const char* commandLine) {
  char baseName[32];
  std::snprintf(baseName, sizeof baseName, "Solvane_b%d_p%d", buildNumber(), int(::getpid()));
  installFatalSignalHandlers(baseName);
  try {
    exitCode = 0;
    const int parsed = app.parseCommandLine(commandLine);
    if (parsed == 0 && noDisplayForWindow && opensSceneInWindow(app)) {
      std::printf("ERROR: There is no display for the window (DISPLAY is not set). Render without one with "
                  "-sceneFile <scene> -outputFile <image> -headless, or see -h.\n");
      std::fflush(stdout);
      exitCode = 1;
    } else if (parsed == 0)
      exitCode = app.init() ? QApplication::exec() : 1;
    else if (parsed == 1)
      exitCode = 2;
  } catch (...) {
    writeCrashDump(std::current_exception(), baseName);
    char text[256];
    std::snprintf(text, sizeof text, "Minidump written to %%TEMP%% folder.\nFilename %s.dmp", baseName);
    if (startedFromConsoleWrapper) {
      std::printf("Solvane crashed! %s.dmp written to %%TEMP%%\n", baseName);
      std::fflush(stdout);
    } else {
      entryMessageBox(QString::fromLatin1(text), QStringLiteral("Solvane crashed!"), QMessageBox::Critical,
                      QMessageBox::Ok, QMessageBox::Ok);
    }
    exitCode = -1;
  }
  removeFatalSignalHandlers();
}

int solvaneEntry(const std::string& commandLine, const MainWindowFactory& mainWindow,
                 const std::function<void(ToviraApp&)>& beforeRun) {
  const bool headless = asksForHeadlessRun(commandLine);
  if (headless || addressSpaceLimited()) reserveLittleAddressSpace();
  startedFromConsoleWrapper = isConsoleWrapperProcess(int(::getppid())) || headless;
  // Standard output is the parent's; whole lines reach a pipe in order with
  // the crash lines, which bypass the C library.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // A segment left behind by a killed instance has no process attached:
  // attaching and detaching once removes it, so it does not count as running.
  // Attaching needs the key's file, which creating makes when it was gone.
  auto sharedMemory = std::make_unique<QSharedMemory>(QStringLiteral("solvane_shmem"));
  bool alreadyRunning = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (sharedMemory->attach()) sharedMemory->detach();
    alreadyRunning = !sharedMemory->create(1, QSharedMemory::ReadWrite) &&
                     sharedMemory->error() == QSharedMemory::AlreadyExists;
    if (!alreadyRunning) break;
  }
  if (alreadyRunning && startedFromConsoleWrapper) {
    std::printf("Warning: Application is already running. Performance may be reduced.\n");
    std::fflush(stdout);
  }

  qInstallMessageHandler(qtMessageToLog);
  // The AV1 encoder's banner and notes would fill a job's console; its
  // errors still come through.
  ::setenv("SVT_LOG", "1", 0);
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  // Without a display a console run still works: Qt's default platform
  // would need one.
  noDisplayForWindow = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !hasDisplay();
  if (noDisplayForWindow) qputenv("QT_QPA_PLATFORM", "offscreen");

  // Qt never sees the real command line.
  static int qtArgc = 1;
  static char qtArg0[] = "app";
  static char* qtArgv[] = {qtArg0, nullptr};
  auto qapp = std::make_unique<QApplication>(qtArgc, qtArgv);

  // The question needs the application object for its box.
  if (alreadyRunning && !startedFromConsoleWrapper) {
    const auto answer = entryMessageBox(
        QStringLiteral(
            "Application is already running.\nPerformance will be reduced!\n\nContinue with new instance?"),
        QStringLiteral("Warning"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
      qapp.reset();
      sharedMemory.reset();
      return 0;
    }
  }

  qapp->setProperty("separate_log_file", alreadyRunning);
  // The icon lives with the widget library's icons, registered on first use.
  registerWidgetIcons();
  registerSceneStateColors();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/main_app_icon_green.svg")));
  QApplication::setPalette(toviraPalette());
  QFile styleSheet(QStringLiteral(":/res/tovira_style.qss"));
  if (styleSheet.open(QIODevice::ReadOnly | QIODevice::Text))
    qapp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
  QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
  QCoreApplication::setApplicationName(QStringLiteral("Solvane"));
  QCoreApplication::setOrganizationName(QStringLiteral("Morva Group"));

  // There is no embedded browser to pass the service's key to; what is left
  // is whether the certificate could be read.
  QFile certificate(QStringLiteral("C:/Program Files/Common Files/MorvaGroup/MorvaQuasel/localhost.crt"));
  const QByteArray certificateBytes =
      certificate.open(QIODevice::ReadOnly) ? certificate.readAll() : QByteArray();
  if (certificateBytes.isEmpty()) {
    qapp->setProperty("quasel_cert_exception_failed", true);
    logWarning(
        "Failed to open Quasel localhost certificate. Quasel browser will use limited HTTP connections.");
  }

  ::setenv("ZORV_DR_HACK_SOLVANE", "1", 1);

  int exitCode = 0;
  {
    NetworkingContextInitializerRAII networking;
    ZUtils::CharString networkingError;
    if (!networking.initializeDefault(networkingFolder().c_str(), networkingError)) {
      entryMessageBox(QString::fromUtf8(networkingError.ptr() ? networkingError.ptr() : ""),
                      QStringLiteral("Morva Solvane"), QMessageBox::Critical, QMessageBox::Ok,
                      QMessageBox::Ok);
      exitCode = 250;
    } else {
      ToviraApp app;
      app.setMainWindowFactory(mainWindow);
      if (beforeRun) beforeRun(app);
      runApplication(app, exitCode, commandLine.c_str());
    }
  }
  qapp.reset();
  sharedMemory.reset();
  return exitCode;
}
