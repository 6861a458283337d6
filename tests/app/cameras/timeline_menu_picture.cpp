// Draws, on the display DISPLAY names, a transition clip's menu with its
// easing entries beside the open duration dialog of that clip, and saves the
// screen to the path given: a picture to look at.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "fake_cameras_application.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_tool_dialog.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: timeline_menu_picture OUTPUT.png\n");
    return 2;
  }
  QApplication qt(argc, argv);
  QApplication::setPalette(toviraPalette());
  // The tool dialog is see-through; without the application's style sheet
  // its box gets a ground of its own, so that its labels read on the display.
  qt.setStyleSheet(QStringLiteral("QGroupBox#toolBox { background: #3a3a3a; color: #dcdcdc; border: 1px solid #5a5a5a;"
                                  " margin-top: 16px; padding: 6px; }"
                                  "QGroupBox#toolBox::title { subcontrol-origin: margin; left: 8px; }"
                                  "QGroupBox#toolBox QLabel { color: #dcdcdc; }"));
  testsupport::FakeCamerasApplication app;
  app.root->setFps(24.0, false);
  auto* first = app.newCameraAnimation(app.addSlot(QStringLiteral("Hall")));
  auto* second = app.newCameraAnimation(app.addSlot(QStringLiteral("Terrace")));
  app.cameraTrack->addAnimation(first);
  app.cameraTrack->addAnimation(second);
  ToviraAnimationEditor editor(&app);
  editor.onAddTransition(app.cameraTrack, first, second);
  Animation* transition = app.cameraTrack->animations()[1];

  QMenu* menu = editor.clipMenu(app.cameraTrack, transition, QPoint(360, 260));
  ToviraToolDialog* dialog = editor.onDurationDialog(QPoint(360, 260), transition);
  // The picture's menu takes the focus; the dialog stays beside it.
  dialog->setStayOpen(true);
  QTest::qWait(300);
  menu->popup(QPoint(20, 20));
  QTest::qWait(500);
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  const bool saved = screen.save(QString::fromLocal8Bit(argv[1]));
  std::printf("menu %d dialog %d saved %d\n", int(menu->isVisible()), int(dialog->isVisible()), int(saved));
  delete menu;
  return saved ? 0 : 1;
}
