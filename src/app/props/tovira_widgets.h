#pragma once
// The widget classes property panels are built from besides the widget
// library's numeric fields and sliders: the colour, date, time and
// geo-location editors, the clickable label, the tristate check box,
// separators and rollout groups. They hold what the property links set and
// read; styling and the editors' finer behaviour come with the panels.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_spin_box.h"
#include "utils/core/vector2.h"
#include "zvdx/options/variant.h"

class QGridLayout;

class ToviraComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
};

// A colour swatch; a click asks for a new colour.
class ToviraColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToviraColorButton(QWidget* parent = nullptr);

  QColor color() const { return m_color; }
  // Stores a differing colour and emits colorChanged.
  void setColor(const QColor& color);

 signals:
  void colorChanged(const QColor& color);

 private:
  QColor m_color{Qt::black};
};

// Day, month and year.
class ToviraDateWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraDateWidget(QWidget* parent = nullptr);
  ToviraIntSpinBox* spinBox(int i) const { return m_fields[i]; }
  zvdx::Variant::DateValue date() const;

 signals:
  void dateChanged(const zvdx::Variant::DateValue& date);

 private:
  ToviraIntSpinBox* m_fields[3];
};

// Hours, minutes and seconds.
class ToviraTimeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraTimeWidget(QWidget* parent = nullptr);
  ToviraIntSpinBox* spinBox(int i) const { return m_fields[i]; }
  zvdx::Variant::TimeValue time() const;

 signals:
  void timeChanged(const zvdx::Variant::TimeValue& time);

 private:
  ToviraIntSpinBox* m_fields[3];
};

// Latitude and longitude.
class ToviraGeoLocationWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraGeoLocationWidget(QWidget* parent = nullptr);
  ToviraDoubleSpinBox* latitude() const { return m_latitude; }
  ToviraDoubleSpinBox* longitude() const { return m_longitude; }

 signals:
  void geoCoordinatesChanged(const ZUtils::Vector2& coordinates);

 private:
  ToviraDoubleSpinBox* m_latitude;
  ToviraDoubleSpinBox* m_longitude;
};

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

// A tristate box whose partial state only the program sets: a click goes
// from unchecked or partial to checked, and from checked to unchecked.
class ToviraTristateCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit ToviraTristateCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) { setTristate(true); }

 protected:
  void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

class ToviraHSeparator : public QFrame {
  Q_OBJECT

 public:
  explicit ToviraHSeparator(QWidget* parent = nullptr) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
  }
};

// The header of a collapsible section: checked shows the content.
class ToviraRolloutButton : public QToolButton {
  Q_OBJECT

 public:
  explicit ToviraRolloutButton(QWidget* parent = nullptr);
};

struct RolloutGroup {
  ToviraRolloutButton* button = nullptr;
  QWidget* content = nullptr;
};
// Adds a header button over a content widget to `layout` (a column of the two).
RolloutGroup addRolloutGroup(QGridLayout* layout, const QString& title, const QIcon& icon);
