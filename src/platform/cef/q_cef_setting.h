#pragma once
// What a browser view is built with: the colour it shows behind the page.
#include <QColor>

class QCefSetting {
 public:
  void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
  // Invalid until set: the view keeps its palette's window colour.
  QColor backgroundColor() const { return m_backgroundColor; }

 private:
  QColor m_backgroundColor;
};
