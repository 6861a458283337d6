#pragma once
// The program's window on the sample room for the benches that drive it as
// a user would: the room loaded through the task queue as a command line
// loads it, the window shown, and the event loop run for a while.
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_bench.h"
#include "app/jobs/tovira_tasks.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/tovira_q_main_window.h"

// Null when start-up or the room's load failed.
inline std::unique_ptr<ToviraApp> startWindowWithRoom() {
  std::unique_ptr<ToviraApp> app =
      AppBenchEnvironment::startApp([](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
        return new ToviraQMainWindow(a, appProps, sceneProps);
      });
  if (!app) return nullptr;
  auto load = std::make_shared<LoadSceneTaskInfo>();
  load->path = QStringLiteral(SOLVANE_SOURCE_DIR "/data/samples/room/room.zvscene");
  app->queueTask(load);
  app->onIdleTick();
  if (app->sceneLoadFailed) return nullptr;
  app->mainWindow()->asMainWindow()->show();
  return app;
}

inline void runEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The window grows or shrinks until its viewport has the size asked for
// (the viewport keeps the render's aspect, so one side may differ by a few
// pixels); the idle timer runs meanwhile. The window manager and the layout
// take their time: each step waits for the viewport to follow before the
// next is measured.
inline void resizeViewportTo(ToviraApp& app, QSize size) {
  QMainWindow* window = app.mainWindow()->asMainWindow();
  QWidget* viewport = app.mainWindow()->viewportWidget();
  app.idleTimer()->start(0);
  runEventLoop(300);
  for (int i = 0; i < 6; ++i) {
    const QSize before = viewport->size(), off = size - before;
    if (std::abs(off.width()) <= 4 && std::abs(off.height()) <= 4) return;
    window->resize(window->size() + off);
    for (int wait = 0; wait < 100 && viewport->size() == before; ++wait) runEventLoop(100);
    runEventLoop(300);
  }
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A single-quoted shell word.
inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
