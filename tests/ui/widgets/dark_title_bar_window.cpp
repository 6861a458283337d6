// Shows a window with a dark title bar, opens a dialog through
// ToviraDarkDialog::open and shows a second one without it, prints their
// window ids and whether the first dialog is shown window-modal, then keeps
// them open until the file named by its argument exists (at most 30 s).
#include <QApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_dark_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString done = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QWidget window;
  window.resize(320, 200);
  window.show();
  setDarkTitleBar(uintptr_t(window.winId()));
  ToviraDarkDialog dialog(&window);
  dialog.resize(160, 100);
  dialog.open();
  // Only its constructor asks for the title bar.
  ToviraDarkDialog made;
  made.resize(160, 100);
  made.show();
  QCoreApplication::processEvents();
  std::printf("platform %s\nwindow %llu\ndialog %llu\nmade %llu\nmodal %d\nshown %d\n",
              QGuiApplication::platformName().toUtf8().constData(), (unsigned long long)window.winId(),
              (unsigned long long)dialog.winId(), (unsigned long long)made.winId(),
              dialog.windowModality() == Qt::WindowModal ? 1 : 0, dialog.isVisible() ? 1 : 0);
  std::fflush(stdout);
  if (done.isEmpty()) return 0;
  // Woken by the folder's change when the file appears; the timer is the
  // deadline for a parent that never writes it.
  QFileSystemWatcher watcher({QFileInfo(done).absolutePath()});
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &app, [&] {
    if (QFileInfo::exists(done)) app.quit();
  });
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  if (!QFileInfo::exists(done)) app.exec();
  return 0;
}
