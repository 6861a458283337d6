// Drags of the real pointer over the program's window while the viewport
// renders the sample room: xdotool presses the middle button over the
// viewport's centre, moves it 20 times by (6, 3) pixels and lets go, with
// the moves 50 ms apart and then 200 ms apart, for pan (middle) and orbit
// (Alt+middle), in alternating rounds of one run. For each the camera's
// position is read from the core; the quick drag should move it as far as
// the slow one (within 1 % of the distance moved).
//
//   bench_viewport_drag [rounds=3]      (needs DISPLAY, a window manager
//                                        without Alt+button bindings and
//                                        xdotool; see viewport_drag.sh)
#include <QMainWindow>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/viewport_widget.h"
#include "window_bench.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#pragma pop_macro("slots")

namespace {

// Runs xdotool with `args` while the event loop keeps going.
bool xdotool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), args);
  if (!tool.waitForStarted(5000)) return false;
  QEventLoop loop;
  QObject::connect(&tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
  if (tool.state() != QProcess::NotRunning) loop.exec();
  return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

double distance(const ZUtils::Vector& a, const ZUtils::Vector& b) { return double((a - b).length()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "needs an X server (DISPLAY)\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  AppBenchEnvironment environment("bench_viewport_drag");
  std::unique_ptr<ToviraApp> app = startWindowWithRoom();
  if (!app) return 1;
  QMainWindow* window = app->mainWindow()->asMainWindow();
  window->move(0, 0);
  window->resize(1280, 800);
  app->idleTimer()->start(0);
  runEventLoop(3000);
  QWidget* viewport = app->mainWindow()->viewportWidget();
  const QPoint centre = viewport->mapToGlobal(viewport->rect().center());
  zvdx::CameraParams& camera = *zvdx::coreActiveCamera(*app->core());
  const ZUtils::Transform start = camera.transform;
  std::printf("viewport %dx%d, render %dx%d, threads from ZORV_NUM_THREADS=%s\n", viewport->width(),
              viewport->height(), app->renderResolution.width(), app->renderResolution.height(),
              qgetenv("ZORV_NUM_THREADS").constData());

  struct Kind {
    const char* name;
    const char* key;  // held during the drag, or null
  };
  const Kind kinds[] = {{"pan", nullptr}, {"orbit", "alt"}};
  int failures = 0;
  for (const Kind& kind : kinds) {
    std::vector<double> quick, slow, moved;
    for (int r = 0; r < rounds; ++r) {
      ZUtils::Vector ends[2];
      for (int k = 0; k < 2; ++k) {
        const bool fast = (r + k) % 2 == 0;
        camera.transform = start;
        camera.changed = 1;
        app->core()->restartRendering(2, true, false);
        if (!xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())})) return 3;
        runEventLoop(1500);
        QStringList script;
        if (kind.key) script << "keydown" << kind.key;
        script << "mousedown" << "2";
        for (int i = 0; i < 20; ++i)
          script << "mousemove_relative" << "--" << "6" << "3" << "sleep" << (fast ? "0.05" : "0.2");
        script << "mouseup" << "2";
        if (kind.key) script << "keyup" << kind.key;
        if (!xdotool(script)) return 3;
        // The events still queued behind the frame in flight are handled.
        runEventLoop(1500);
        ends[fast ? 0 : 1] = camera.transform.offset;
      }
      const double reference = distance(ends[1], start.offset);
      moved.push_back(reference);
      quick.push_back(distance(ends[0], start.offset));
      slow.push_back(reference);
      const double apart = distance(ends[0], ends[1]);
      const bool close = reference > 0.0 && apart <= 0.01 * reference;
      failures += close ? 0 : 1;
      std::printf("%-5s round %d: moved %.4f (50 ms) and %.4f (200 ms), apart %.4f = %.2f %% %s\n", kind.name,
                  r + 1, quick.back(), slow.back(), apart, reference > 0.0 ? 100.0 * apart / reference : 0.0,
                  close ? "ok" : "OVER 1 %");
      std::fflush(stdout);
    }
  }
  app->idleTimer()->stop();
  return failures == 0 ? 0 : 4;
}
