#pragma once
// The application's palette with dark surfaces, for pictures taken by eye:
// widgets with style sheets of their own take the application's palette,
// not their page's.
#include <QColor>
#include <QPalette>

#include "ui/widgets/tovira_palette.h"

namespace testsupport {

inline QPalette darkPicturePalette() {
  QPalette dark = toviraPalette();
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Button, QColor(60, 60, 60));
  dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
  return dark;
}

}  // namespace testsupport
