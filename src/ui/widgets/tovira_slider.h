#pragma once
// The library's painted horizontal slider and the slider-spinner that pairs
// one with a spin box. The slider snaps to round fractions of its range with
// Shift (tenths) or Ctrl+Shift (hundredths) and moves finely with Ctrl; a
// right click restores its reset value. The slider-spinner's slider covers a
// soft range inside the spin box's hard range and widens it for a value
// typed beyond it.
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "ui/widgets/tovira_spin_box.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;

// The signal bases: a template cannot declare signals.
class ToviraIntSliderBase : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 signals:
  void valueChanged(int val);
};

class ToviraDoubleSliderBase : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 signals:
  void valueChanged(double val);
};

template <class T, class Base>
class ToviraSliderT : public Base {
 public:
  explicit ToviraSliderT(QWidget* parent = nullptr);

  // Dragging past an end continues from the other end.
  bool wrap = false;
  // Set by a right click; owners write it.
  T resetValue{};

  void setHandleSize(QSize handle, int extraHeight);
  // Unchanged bounds do nothing; otherwise the value is clamped into the new
  // range (which may emit) and the handle placed again.
  void setRange(T minimum, T maximum);
  // Clamped into the range. While a drag runs the handle stays with the
  // cursor: the stored value does not change and the signal repeats it.
  void setValue(T value);
  T minimum() const { return m_minimum; }
  T maximum() const { return m_maximum; }
  T value() const { return m_value; }

  // The names the property links use.
  void setValueRange(T minimum, T maximum) { setRange(minimum, maximum); }
  T rangeMin() const { return m_minimum; }
  T rangeMax() const { return m_maximum; }
  T sliderValue() const { return m_value; }
  void setSliderValue(T value) { setValue(value); }

  QPoint handlePosition() const { return m_handlePosition; }
  int handleRadius() const { return m_handleRadius; }
  int trackLength() const { return m_trackLength; }
  bool hovered() const { return m_hovered; }
  bool dragging() const { return m_dragging; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeHandle();
  void layOut(int width);
  // Moves the value to what the cursor at x stands for under the modifiers.
  void followCursor(int x, Qt::KeyboardModifiers modifiers);
  double plainValueAt(double x) const;
  void store(T value);

  int m_minimumWidth = 60;
  int m_minimumHeight = 14;
  int m_handleRadius = 7;
  bool m_hovered = false;
  bool m_dragging = false;
  T m_minimum{0};
  T m_maximum{1};
  T m_value{0};
  QPoint m_handlePosition;
  QPoint m_lastDragPosition;
  int m_trackLength = 0;
  int m_penWidth = 4;
};

using ToviraIntSlider = ToviraSliderT<int, ToviraIntSliderBase>;
using ToviraFloatSlider = ToviraSliderT<double, ToviraDoubleSliderBase>;

extern template class ToviraSliderT<int, ToviraIntSliderBase>;
extern template class ToviraSliderT<double, ToviraDoubleSliderBase>;

// Shows its value as a tool tip at the cursor while it is hovered or dragged.
class ToviraTooltipSlider : public ToviraFloatSlider {
 public:
  using ToviraFloatSlider::ToviraFloatSlider;
  // "%1" with three fixed decimals.
  static QString tipText(double value);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
};

// The parts of a slider-spinner the panels reach without its value type.
class ToviraSliderSpinnerBase : public QWidget {
 public:
  using QWidget::QWidget;

  // The indent before the inner label (or the slider under an owner's
  // label widget); nothing without an indent spacer.
  virtual void setLabelIndent(int width);
  // Only the slider and the spin box: an owner's label widget stays usable.
  virtual void setControlsEnabled(bool enabled);
  virtual void setControlsVisible(bool visible);

  QLabel* label() const { return m_label; }
  // The owner's label widget (an enabling check box), or null.
  QWidget* hostedWidget() const { return m_ownLabelWidget ? m_labelWidget : nullptr; }
  int labelIndent() const;

 protected:
  // Lays out the slider and the spin box around the label text or widget.
  void build(QWidget* slider, QAbstractSpinBox* spinBox, const QString& text, QWidget* labelWidget);
  void changeEvent(QEvent* event) override;

  QWidget* m_sliderWidget = nullptr;
  QAbstractSpinBox* m_spinWidget = nullptr;
  QLabel* m_label = nullptr;
  QWidget* m_labelWidget = nullptr;
  bool m_ownLabelWidget = false;
  QSpacerItem* m_indent = nullptr;

 private:
  // The spin box as high as its digits need, at least 16 pixels.
  void fitSpinBoxHeight();
};

template <class T, class Slider, class Spin>
class ToviraSliderSpinnerT : public ToviraSliderSpinnerBase {
 public:
  // Compact: a smaller handle; the integer slider-spinner is always compact.
  // With a label widget, that widget stands where the label would.
  explicit ToviraSliderSpinnerT(const QString& text, QWidget* parent = nullptr, bool compact = false,
                                QWidget* labelWidget = nullptr);

  Slider* slider() const { return m_slider; }
  Spin* spinBox() const { return m_spin; }

  // The slider's range, clamped into the spin box's.
  void setSoftRange(T lo, T hi);
  // Widens the slider's range so that x lies inside it: up to twice x, never
  // beyond the spin box's range. The soft range only ever grows.
  void expandSoftRange(T x);

  // The names the property links use.
  void setSliderRangeLimited(T lo, T hi) { setSoftRange(lo, hi); }
  void widenSliderRange(T x) { expandSoftRange(x); }

 private:
  Slider* m_slider;
  Spin* m_spin;
};

using ToviraIntSliderSpinner = ToviraSliderSpinnerT<int, ToviraIntSlider, ToviraIntSpinBox>;
using ToviraFloatSliderSpinner = ToviraSliderSpinnerT<double, ToviraFloatSlider, ToviraDoubleSpinBox>;

extern template class ToviraSliderSpinnerT<int, ToviraIntSlider, ToviraIntSpinBox>;
extern template class ToviraSliderSpinnerT<double, ToviraFloatSlider, ToviraDoubleSpinBox>;

// A floating-point slider with a text field; a typed value the slider had
// to clamp stays as typed.
class ToviraSliderEdit : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraSliderEdit(bool withTextField = true, QWidget* parent = nullptr);

  ToviraFloatSlider* slider() const { return m_slider; }
  QLineEdit* textField() const { return m_edit; }
  QString referenceText;

 public slots:
  void onSliderChange(double value);
  void onEditChange(QString text);

 private:
  ToviraFloatSlider* m_slider;
  QLineEdit* m_edit = nullptr;
  bool m_editing = false;
};
