// On the display DISPLAY names: the expanded timeline editor, right-clicked
// on a transition as a user would. The screen is saved with the item's menu
// open (the first path given), then "Set Duration" is chosen from it with
// the keyboard and the screen is saved again with the duration pop-up open
// (the second path). Prints the menu's entries and what was shown.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "support/editor_pointer.h"
#include "support/qt_settle.h"
#include "timeline_view_fixture.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

bool saveScreen(const char* path) {
  return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: timeline_menu_picture MENU.png POPUP.png\n");
    return 2;
  }
  QApplication qt(argc, argv);
  QApplication::setPalette(toviraPalette());
  // The tool dialog is see-through; without the application's style sheet
  // its box gets a ground of its own, so that its labels read on the display.
  qt.setStyleSheet(
      QStringLiteral("QGroupBox#toolBox { background: #3a3a3a; color: #dcdcdc; border: 1px solid #5a5a5a;"
                     " margin-top: 16px; padding: 6px; }"
                     "QGroupBox#toolBox::title { subcontrol-origin: margin; left: 8px; }"
                     "QGroupBox#toolBox QLabel { color: #dcdcdc; }"));
  testsupport::TimelineView v(620);
  v.app.root->setFps(24.0, false);
  v.add<SceneAnimation>(v.app.sceneTrack, 8.0, QStringLiteral("Scene animation"));
  v.add<SunAnimation>(v.sunTrack, 5.0, QStringLiteral("Sun"));
  CameraAnimation* hall = v.addCamera(QStringLiteral("Hall"), 72, QColor(70, 110, 160));
  CameraTransitionAnimation* transition = v.addTransition(hall, 2.0, 3);
  CameraAnimation* terrace = v.addCamera(QStringLiteral("Terrace"), 48, QColor(80, 140, 90));
  transition->setTargetObject(terrace);
  v.add<NullAnimation>(v.app.cameraTrack, 1.0);
  v.app.root->setTime(1.0, true);
  v.editor->move(10, 10);
  QTest::qWaitForWindowExposed(v.editor.get(), 30000);
  testsupport::settleEvents();
  v.paint();

  QRect r = v.rectOf(transition);
  const QPoint at(r.left() + r.width() / 3, r.center().y());
  bool menuSaved = false;
  QStringList entries;
  // While the menu runs: its picture, then the keyboard's choice.
  testsupport::whenNextMenuShows([&](QMenu* menu) {
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) entries << action->text();
    menuSaved = saveScreen(argv[1]);
    testsupport::chooseInNextMenu({QStringLiteral("Set Duration")});
  });
  testsupport::hover(v.editor.get(), at);
  testsupport::click(v.editor.get(), at, Qt::RightButton);
  auto* popup = v.editor->findChild<ToviraToolDialog*>();
  if (popup) (void)QTest::qWaitFor([&] { return popup->isVisible(); }, 30000);
  testsupport::settleEvents();
  const bool popupShown = popup && popup->isVisible();
  const bool popupSaved = saveScreen(argv[2]);
  std::printf("entries %s\n", qPrintable(entries.join(QLatin1Char('|'))));
  std::printf("menu saved %d popup %d saved %d\n", int(menuSaved), int(popupShown), int(popupSaved));
  return menuSaved && popupShown && popupSaved ? 0 : 1;
}
