// The program with its main window, which reports on itself once started
// and then closes: "key=value" lines into the file SOLVANE_WINDOW_PROBE_REPORT
// names, once the scene's render shows (at most two and a half minutes, for
// a loaded two-core machine; "deadlineReached=1" says it never did). With
// SOLVANE_WINDOW_PROBE_PICTURE it also lets the render converge and saves the
// screen there first.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <functional>

#include "app/props/app_props.h"
#include "app/shell/app_entry.h"
#include "app/shell/tovira_app.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

// A deadline for the awaited events, reached only when one never comes.
constexpr qint64 kDeadlineMs = 150000;
// With a picture: the frames the render gets to converge once it shows.
constexpr int64_t kPictureFrames = 16;

class ProbeWindow : public ToviraQMainWindow {
 public:
  ProbeWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
      : ToviraQMainWindow(app, appProps, sceneProps), m_app(app) {
    m_running.start();
    // Only the picture needs the render at the viewport's size: the other
    // reports need frames to show, which the render popup's half-size
    // filter traces in a quarter of the time.
    if (qEnvironmentVariableIsEmpty("SOLVANE_WINDOW_PROBE_PICTURE")) appProps->setResolutionFilter(4);
  }

  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override {
    ToviraQMainWindow::finishStartup(devices, startWidget);
    waitForRender();
  }

 private:
  // Polls the event loop for the awaited state, then runs `then`.
  void when(std::function<bool()> ready, std::function<void()> then) {
    auto* poll = new QTimer(this);
    auto* clock = new QElapsedTimer;
    clock->start();
    connect(poll, &QTimer::timeout, this,
            [this, poll, clock, ready = std::move(ready), then = std::move(then)] {
              if (!ready()) {
                if (clock->elapsed() < kDeadlineMs) return;
                m_deadlineReached = true;
              }
              poll->stop();
              poll->deleteLater();
              delete clock;
              then();
            });
    poll->start(20);
  }

  // The window manager has shown the window (it is exposed) and the
  // viewport's frame shows the first frames.
  void waitForRender() {
    const QString picture = qEnvironmentVariable("SOLVANE_WINDOW_PROBE_PICTURE");
    when(
        [this] {
          return windowHandle() && windowHandle()->isExposed() && viewportFrame()->isVisible() &&
                 viewportWidget()->isVisible();
        },
        [this, picture] {
          if (picture.isEmpty()) {
            reportAndClose();
            return;
          }
          const int64_t shown = m_app->framesSinceSceneLoad;
          when([this, shown] { return m_app->framesSinceSceneLoad >= shown + kPictureFrames; },
               [this, picture] {
                 screen()->grabWindow(0).save(picture);
                 reportAndClose();
               });
        });
  }

  void reportAndClose() {
    QFile file(qEnvironmentVariable("SOLVANE_WINDOW_PROBE_REPORT"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
      QTextStream out(&file);
      const auto line = [&out](const char* key, const QString& value) { out << key << '=' << value << '\n'; };
      const auto flag = [&line](const char* key, bool value) { line(key, value ? "1" : "0"); };
      const SidePanelWidgets& p = sidePanels();
      flag("deadlineReached", m_deadlineReached);
      line("frames", QString::number(m_app->framesSinceSceneLoad));
      line("runningMs", QString::number(m_running.elapsed()));
      line("size", QStringLiteral("%1x%2").arg(width()).arg(height()));
      line("screen",
           QStringLiteral("%1x%2").arg(screen()->geometry().width()).arg(screen()->geometry().height()));
      line("title", windowTitle());
      flag("fullscreen", windowState() & Qt::WindowFullScreen);
      flag("palette", QApplication::palette() == toviraPalette());
      flag("menuBarRow", menuBarRow()->isVisible());
      flag("toolRow", toolRow()->isVisible());
      flag("leftTabs", p.leftBar->isVisible());
      flag("rightTabs", p.rightBar->isVisible());
      flag("leftPanel", p.leftStack->isVisible());
      flag("rightPanel", p.rightStack->isVisible());
      flag("leftPinned", p.leftBar->pinned());
      flag("rightPinned", p.rightBar->pinned());
      flag("animationBar", animationBar()->isVisible());
      flag("statusStrip", statusStrip()->isVisible());
      const QWidget* wrapper = viewportAspectWrapper();
      line("viewportArea", QStringLiteral("%1x%2").arg(wrapper->width()).arg(wrapper->height()));
      flag("viewport", viewportWidget()->isVisible());
      const QPoint at = viewportWidget()->mapToGlobal(QPoint(0, 0));
      line("viewportOnScreen", QStringLiteral("%1,%2,%3,%4")
                                   .arg(at.x())
                                   .arg(at.y())
                                   .arg(viewportWidget()->width())
                                   .arg(viewportWidget()->height()));
    }
    file.close();
    close();
  }

  ToviraApp* m_app;
  bool m_deadlineReached = false;
  QElapsedTimer m_running;
};

}  // namespace

int main(int argc, char** argv) {
  return solvaneEntry(joinCommandLine(argc, argv),
                      [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) {
                        return new ProbeWindow(app, appProps, sceneProps);
                      });
}
