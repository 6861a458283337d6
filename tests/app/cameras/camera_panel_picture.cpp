// Draws, on the display DISPLAY names, the camera panel with an expanded
// and a collapsed group, a camera with a recorded path (framed in red) and
// the drop line of a drag held over a card, and saves it to the path given:
// a picture to look at.
#include <QApplication>
#include <QDragMoveEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cstdio>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "fake_cameras_application.h"
#include "support/qt_settle.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_palette.h"

namespace {

QPixmap view(QColor top, QColor bottom) {
  QPixmap p(ToviraCameraThumbnail::kWidth, ToviraCameraThumbnail::kHeight);
  QPainter painter(&p);
  QLinearGradient g(0, 0, 0, p.height());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  painter.fillRect(p.rect(), g);
  painter.fillRect(QRect(20, 45, 40, 30), QColor(90, 70, 50));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: camera_panel_picture OUTPUT.png\n");
    return 2;
  }
  QApplication qt(argc, argv);
  QApplication::setPalette(toviraPalette());
  testsupport::FakeCamerasApplication app;
  ToviraCameraGroupsList& panel = app.panel();
  auto add = [&](const char* name, int group, QPixmap thumbnail, int keys = 1) {
    auto* slot = new CameraConfig(&app, -1);
    slot->setObjectName(QString::fromLatin1(name));
    slot->keys.resize(keys);
    slot->thumbnail = thumbnail;
    panel.addCamera(nullptr, slot, group, false);
    return slot;
  };
  add("Entrance", -1, view(QColor(120, 160, 210), QColor(200, 190, 170)));
  CameraConfig* hall = add("Hall", -1, view(QColor(90, 120, 170), QColor(160, 150, 130)));
  add("Walk to the stairs", -1, view(QColor(60, 80, 120), QColor(140, 120, 100)), 4);
  const int upstairs = panel.onCreateGroup(QStringLiteral("Upstairs"), -1);
  add("Gallery", upstairs, QPixmap());
  CameraConfig* terrace = add("Terrace", upstairs, view(QColor(230, 170, 110), QColor(120, 100, 90)));
  const int cellar = panel.onCreateGroup(QStringLiteral("Cellar and the wine store below"), -1);
  add("Cellar", cellar, QPixmap());
  panel.groups()[cellar]->header()->onToggleGroupVisibility();
  panel.setCurrentCamera(hall);
  panel.resize(230, 760);
  panel.show();
  testsupport::settleEvents();

  // The terrace camera held over the upper half of the hall's card.
  ToviraCameraWidget* target = panel.cardFor(hall);
  ToviraMimeData data;
  data.setCamera(terrace, terrace->groupIndex);
  QDragEnterEvent enter(QPoint(20, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(QPoint(20, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  testsupport::settleEvents();

  const bool saved = panel.grab().save(QString::fromLocal8Bit(argv[1]));
  std::printf("indicator %d collapsed %d saved %d\n", target->dropIndicator(),
              int(panel.groups()[cellar]->cardList()->isHidden()), int(saved));
  return saved ? 0 : 1;
}
