#include "ui/widgets/tovira_palette.h"

#include <QColor>
#include <QMap>
#include <QPalette>

const QPalette& toviraPalette() {
  static const QPalette palette = [] {
    QPalette p;
    // The colours the widgets read by role; the other roles keep Qt's
    // defaults until the panels that use them ask for theirs.
    p.setColor(QPalette::Active, QPalette::Highlight, QColor(122, 183, 210));
    p.setColor(QPalette::Active, QPalette::AlternateBase, QColor(83, 164, 198));
    p.setColor(QPalette::Active, QPalette::PlaceholderText, QColor(130, 130, 130));
    p.setColor(QPalette::Active, QPalette::BrightText, QColor(82, 82, 82));
    p.setColor(QPalette::Active, QPalette::Light, QColor(71, 71, 71));
    // The home screen's cards: a card left by the selection goes back to the
    // cards' own background, and the grey of their text lines.
    p.setColor(QPalette::Active, QPalette::Midlight, QColor(59, 59, 59));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    return p;
  }();
  return palette;
}

namespace {

QMap<int, QColor>& sceneStateColors() {
  static QMap<int, QColor> table;
  return table;
}

}  // namespace

void registerSceneStateColors() {
  QMap<int, QColor>& table = sceneStateColors();
  if (!table.isEmpty()) return;
  table.insert(0, QColor(215, 152, 49));
  table.insert(1, QColor(231, 69, 73));
  table.insert(2, QColor(142, 185, 85));
  table.insert(3, QColor(227, 187, 76));
  table.insert(4, QColor(104, 148, 46));
  table.insert(5, QColor(243, 113, 43));
}

QColor sceneStateColor(int key) { return sceneStateColors().value(key, QColor(Qt::magenta)); }
