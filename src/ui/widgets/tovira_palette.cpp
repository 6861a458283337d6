/*
 * Builds the dark palette once and holds a separate table of six accent colours. The table is a
 * function-local static that registerSceneStateColors fills and sceneStateColor reads; a lookup
 * before the filling finds it empty and gives magenta.
 */
#include "ui/widgets/tovira_palette.h"

#include <QColor>
#include <QMap>
#include <QPalette>

const QPalette& toviraPalette() {
  static const QPalette palette = [] {
    const QColor highlight(122, 183, 210);
    const QColor highlightDark(83, 164, 198);
    const QColor grey28(28, 28, 28), grey39(39, 39, 39), grey59(59, 59, 59), grey71(71, 71, 71);
    const QColor grey82(82, 82, 82), grey130(130, 130, 130), white(255, 255, 255);
    QPalette p;
    // Window text, button, light, dark, mid, text, bright text, base, window.
    p.setColorGroup(QPalette::Active, white, grey59, grey71, grey28, grey39, white, white, grey39, grey39);
    // Differs from the active group in the dark role alone, grey130 instead of grey28.
    p.setColorGroup(QPalette::Inactive, white, grey59, grey71, grey130, grey39, white, white, grey39, grey39);
    p.setColorGroup(QPalette::Disabled, grey130, grey130, grey71, grey130, grey39, grey130, grey130, grey39, grey39);
    p.setColor(QPalette::All, QPalette::Highlight, highlight);
    p.setColor(QPalette::All, QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::All, QPalette::AlternateBase, highlightDark);
    p.setColor(QPalette::All, QPalette::ToolTipBase, highlight);
    p.setColor(QPalette::All, QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::All, QPalette::PlaceholderText, grey130);
    p.setColor(QPalette::All, QPalette::Link, highlight);
    p.setColor(QPalette::All, QPalette::LinkVisited, highlightDark);
    // Must follow the setColorGroup calls, which set this role to white or grey130; the separator
    // lines of the rollouts take their colour from it.
    p.setColor(QPalette::All, QPalette::BrightText, grey82);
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

const QMap<int, QColor>& registerSceneStateColors() {
  QMap<int, QColor>& table = sceneStateColors();
  // The emptiness test makes a repeated call cheap: it finds the six entries and returns the same
  // table.
  if (table.isEmpty()) {
    table.insert(0, QColor(215, 152, 49));
    table.insert(1, QColor(231, 69, 73));
    table.insert(2, QColor(142, 185, 85));
    table.insert(3, QColor(227, 187, 76));
    table.insert(4, QColor(104, 148, 46));
    table.insert(5, QColor(243, 113, 43));
  }
  return table;
}

QColor sceneStateColor(int key) { return sceneStateColors().value(key, QColor(Qt::magenta)); }
