// The program with its main window, which reports on itself once started
// and then closes: "key=value" lines into the file SOLVANE_WINDOW_PROBE_REPORT
// names, once the scene's render shows (at most a minute). With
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

#include "app/shell/app_entry.h"
#include "app/shell/tovira_app.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

// Time for the window manager's answers to the window's first requests.
constexpr int kSettleMs = 1500;
// With a picture: time the render has to converge once it shows.
constexpr int kRenderMs = 6000;

class ProbeWindow : public ToviraQMainWindow {
 public:
  using ToviraQMainWindow::ToviraQMainWindow;

  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override {
    ToviraQMainWindow::finishStartup(devices, startWidget);
    QTimer::singleShot(kSettleMs, this, [this] { waitForRender(); });
  }

 private:
  void waitForRender() {
    const QString picture = qEnvironmentVariable("SOLVANE_WINDOW_PROBE_PICTURE");
    auto* poll = new QTimer(this);
    auto* clock = new QElapsedTimer;
    clock->start();
    connect(poll, &QTimer::timeout, this, [this, poll, clock, picture] {
      if (!viewportFrame()->isVisible() && clock->elapsed() < 60000) return;
      poll->stop();
      delete clock;
      if (picture.isEmpty()) {
        reportAndClose();
        return;
      }
      QTimer::singleShot(kRenderMs, this, [this, picture] {
        screen()->grabWindow(0).save(picture);
        reportAndClose();
      });
    });
    poll->start(100);
  }

  void reportAndClose() {
    QFile file(qEnvironmentVariable("SOLVANE_WINDOW_PROBE_REPORT"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
      QTextStream out(&file);
      const auto line = [&out](const char* key, const QString& value) { out << key << '=' << value << '\n'; };
      const auto flag = [&line](const char* key, bool value) { line(key, value ? "1" : "0"); };
      const SidePanelWidgets& p = sidePanels();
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
};

}  // namespace

int main(int argc, char** argv) {
  return solvaneEntry(joinCommandLine(argc, argv),
                      [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) {
                        return new ProbeWindow(app, appProps, sceneProps);
                      });
}
