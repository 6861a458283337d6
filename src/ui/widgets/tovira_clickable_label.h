#pragma once
// A label that reports clicks: on the press, or with click on release only
// on a release that ends a press begun on it. None of its mouse events
// reach QLabel.
#include <QLabel>

class ToviraClickableLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // Camera thumbnails set it, so that a drag started on them clicks nothing.
  bool clickOnRelease = false;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool m_pressed = false;
};
