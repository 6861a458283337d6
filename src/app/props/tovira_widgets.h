#pragma once
// The widget classes property panels are built from: the widget library's
// numeric fields, sliders, value editors, small widgets and rollouts, and
// the clickable label of file links.
#include <QLabel>

#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_value_editors.h"

class ToviraClickableLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};
