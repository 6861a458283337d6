#pragma once
// The application object a fuzz target needs for widgets (the camera
// panel), on the offscreen platform with Qt's messages silenced; kept for
// the process's life, so never counted as a leak.
#include <QApplication>

namespace fuzzsupport {

inline void startWidgetApplication() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "fuzz";
  static char* argv[] = {arg0, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

}  // namespace fuzzsupport
