#include "ui/widgets/tovira_palette.h"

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
    return p;
  }();
  return palette;
}
