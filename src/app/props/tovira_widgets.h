#pragma once
// The widget classes property panels are built from: spin boxes and sliders
// with a reset value, slider-spinners, the colour, date, time and
// geo-location editors, the clickable label, the tristate check box,
// separators, rollout groups and the "Quality:" slider. They hold what the
// property links set and read; styling and the editors' finer behaviour come
// with the panels.
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <type_traits>

#include "utils/core/vector2.h"
#include "zvdx/options/variant.h"

class QGridLayout;

// A spin box whose right click (on the box or its text field) sets the
// reset value.
template <class T, class Base>
class ToviraSpinBoxT : public Base {
 public:
  explicit ToviraSpinBoxT(QWidget* parent = nullptr) : Base(parent) { this->lineEdit()->installEventFilter(this); }

  T resetValue{};

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (resetOnRightClick(e)) return true;
    return Base::eventFilter(watched, e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!resetOnRightClick(e)) Base::mousePressEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override { e->accept(); }

 private:
  bool resetOnRightClick(QEvent* e) {
    if (e->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(e)->button() != Qt::RightButton)
      return false;
    this->setValue(resetValue);
    return true;
  }
};

using ToviraIntSpinBox = ToviraSpinBoxT<int, QSpinBox>;
using ToviraDoubleSpinBox = ToviraSpinBoxT<double, QDoubleSpinBox>;

// An integer slider with a wrap flag and a reset value (right click).
class ToviraIntSlider : public QSlider {
  Q_OBJECT

 public:
  explicit ToviraIntSlider(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {}

  int rangeMin() const { return minimum(); }
  int rangeMax() const { return maximum(); }
  void setValueRange(int lo, int hi) { setRange(lo, hi); }
  int sliderValue() const { return value(); }
  void setSliderValue(int v) { setValue(v); }

  bool wrap = false;
  int resetValue = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

// A slider over a floating-point range in 1000 steps; it keeps the exact
// value it was given and emits valueChanged(double).
class ToviraFloatSlider : public QSlider {
  Q_OBJECT

 public:
  static constexpr int kSteps = 1000;

  explicit ToviraFloatSlider(QWidget* parent = nullptr);

  double rangeMin() const { return m_lo; }
  double rangeMax() const { return m_hi; }
  void setValueRange(double lo, double hi);
  double sliderValue() const { return m_value; }
  void setSliderValue(double v);

  bool wrap = false;
  double resetValue = 0.0;

 signals:
  void valueChanged(double value);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void placeHandle();
  double m_lo = 0.0, m_hi = 1.0, m_value = 0.0;
};

template <class T>
struct SliderSpinnerParts;
template <>
struct SliderSpinnerParts<int> {
  using Slider = ToviraIntSlider;
  using Spin = ToviraIntSpinBox;
};
template <>
struct SliderSpinnerParts<double> {
  using Slider = ToviraFloatSlider;
  using Spin = ToviraDoubleSpinBox;
};

// A slider and a spin box kept in step, with an optional inner label and an
// optional hosted widget (an enabling check box) before them. The slider's
// valueChanged is the one change signal: spin-box edits move the slider.
template <class T>
class ToviraSliderSpinnerT : public QWidget {
 public:
  using Slider = typename SliderSpinnerParts<T>::Slider;
  using Spin = typename SliderSpinnerParts<T>::Spin;

  ToviraSliderSpinnerT(const QString& text, QWidget* hosted = nullptr, QWidget* parent = nullptr)
      : QWidget(parent), m_slider(new Slider), m_spin(new Spin), m_hosted(hosted) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (!text.isEmpty()) {
      m_label = new QLabel(text);
      row->addWidget(m_label);
    }
    if (hosted) row->addWidget(hosted);
    row->addWidget(m_slider, 1);
    row->addWidget(m_spin);
    QObject::connect(m_slider, QOverload<T>::of(&Slider::valueChanged), m_spin, [this](T v) {
      const QSignalBlocker block(m_spin);
      m_spin->setValue(v);
    });
    QObject::connect(m_spin, QOverload<T>::of(&Spin::valueChanged), m_slider, [this](T v) {
      widenSliderRange(v);
      m_slider->setSliderValue(v);
    });
  }

  QLabel* label() const { return m_label; }
  Slider* slider() const { return m_slider; }
  Spin* spinBox() const { return m_spin; }
  QWidget* hostedWidget() const { return m_hosted; }

  // The slider range, limited to the spin box's.
  void setSliderRangeLimited(T lo, T hi) {
    lo = std::clamp(lo, T(m_spin->minimum()), T(m_spin->maximum()));
    hi = std::clamp(hi, T(m_spin->minimum()), T(m_spin->maximum()));
    m_slider->setValueRange(lo, std::max(lo, hi));
  }
  // Grows the slider range so that v lies inside it, within the spin box's range.
  void widenSliderRange(T v) {
    const T lo = m_slider->rangeMin(), hi = m_slider->rangeMax();
    if (v >= lo && v <= hi) return;
    const T smin = T(m_spin->minimum()), smax = T(m_spin->maximum());
    if (v > hi) {
      setSliderRangeLimited(lo, std::min(T(2 * v), smax));
    } else if (v > 0) {
      setSliderRangeLimited(std::max(T(2 * v - lo), std::max(smin, T(0))), hi);
    } else {
      setSliderRangeLimited(std::max(T(2 * v), smin), hi);
    }
  }
  // Both parts show v; the slider's signal is not blocked here.
  void setSliderValue(T v) {
    {
      const QSignalBlocker block(m_spin);
      m_spin->setValue(v);
    }
    m_slider->setSliderValue(v);
  }
  void setLabelIndent(int pixels) {
    if (m_label) m_label->setIndent(pixels);
    m_indent = pixels;
  }
  int labelIndent() const { return m_indent; }
  // Only the slider and the spin box: a hosted widget stays as it is.
  void setSliderSpinnerEnabled(bool on) {
    m_slider->setEnabled(on);
    m_spin->setEnabled(on);
  }
  void setSliderSpinnerVisible(bool on) {
    m_slider->setVisible(on);
    m_spin->setVisible(on);
  }

 private:
  QLabel* m_label = nullptr;
  Slider* m_slider;
  Spin* m_spin;
  QWidget* m_hosted;
  int m_indent = 0;
};

using ToviraIntSliderSpinner = ToviraSliderSpinnerT<int>;
using ToviraFloatSliderSpinner = ToviraSliderSpinnerT<double>;

// A floating-point slider with a text field that keeps a reference text.
class ToviraSliderEdit : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraSliderEdit(bool withTextField = true, QWidget* parent = nullptr);

  ToviraFloatSlider* slider() const { return m_slider; }
  QLineEdit* textField() const { return m_edit; }
  QString referenceText;

 public slots:
  void onSliderChange(double value);
  void onEditChange(const QString& text);

 private:
  ToviraFloatSlider* m_slider;
  QLineEdit* m_edit = nullptr;
};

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

// The main window's "Quality:" slider over the presets 0 to 4, with the
// current preset's icon and name beside it.
class ToviraRenderQualitySlider : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraRenderQualitySlider(const QMap<int, QString>* presetNames, QWidget* parent = nullptr);

  int value() const;
  // Clamped to 0 to 4; a new value emits valueChanged unless signals are blocked.
  void setValue(int value);
  QSlider* slider() const { return m_slider; }
  // The icon and name of the preset; no icon outside 0 to 4.
  void showPreset(int index);
  const QString& iconPath() const { return m_iconPath; }
  QString presetName() const;
  QSize iconSize() const { return m_iconSize; }

 signals:
  void valueChanged(int value);

 private:
  const QMap<int, QString>* m_presetNames;
  QLabel* m_icon;
  QLabel* m_name;
  QSlider* m_slider;
  QString m_iconPath;
  QSize m_iconSize;
};
