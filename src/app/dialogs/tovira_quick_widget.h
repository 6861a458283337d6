#pragma once
// The map location dialog's view of its QML document. Only the dialog's
// own unit and its tests include this: Qt Quick stays out of every other
// header.
#include <QQuickWidget>

class ToviraQuickWidget : public QQuickWidget {
  Q_OBJECT

 public:
  using QQuickWidget::QQuickWidget;
  ~ToviraQuickWidget() override;
};
