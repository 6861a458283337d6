#pragma once
// What a benchmark of the application needs around it: the offscreen
// platform, a fresh application-data folder, the one QApplication with the
// names the settings are filed under, and an application started without
// the home screen, pauses or its own idle timer.
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>

#include "app/props/app_props.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_app.h"

// Milliseconds of this thread's processor time: the machine may be busy.
inline double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class AppBenchEnvironment {
 public:
  explicit AppBenchEnvironment(const char* name) : m_name(name) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char folder[] = "/tmp/solvane_bench_XXXXXX";
    if (mkdtemp(folder)) {
      m_folder = folder;
      setenv("XDG_DATA_HOME", folder, 1);
    }
    m_argv[0] = m_name.data();
    m_qapp = std::make_unique<QApplication>(m_argc, m_argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morva Group"));
    QCoreApplication::setApplicationName(QStringLiteral("Solvane"));
  }
  AppBenchEnvironment(const AppBenchEnvironment&) = delete;
  AppBenchEnvironment& operator=(const AppBenchEnvironment&) = delete;

  // The application data folder of the run.
  const std::string& folder() const { return m_folder; }

  // Null when start-up failed.
  // `window` makes the main window (the tests' window unless given).
  static std::unique_ptr<ToviraApp> startApp(MainWindowFactory window = testWindowFactory()) {
    auto app = std::make_unique<ToviraApp>();
    app->appProps()->setSkipHomeScreen(true);
    app->appProps()->setPauseOnLostFocus(false);
    app->appProps()->setPauseOnSamplesReached(false);
    app->setMainWindowFactory(std::move(window));
    if (!app->init()) return nullptr;
    app->idleTimer()->stop();
    return app;
  }

 private:
  std::string m_name;
  std::string m_folder;
  int m_argc = 1;
  char* m_argv[2] = {};
  std::unique_ptr<QApplication> m_qapp;
};
