/*
 * Implements one slider template for int and double, and the widgets that couple it with a
 * tooltip, a spin box or a text field. Mouse events go through followCursor, which maps the cursor
 * and the modifier keys to a value and hands it to store; callers go through setValue, which
 * clamps. Both emit valueChanged and move the handle, whose position is derived from value, range
 * and track length. The combined widgets connect that signal both ways and block or flag the echo.
 */
#include "ui/widgets/tovira_slider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "ui/widgets/tovira_palette.h"

namespace {

// Half away from zero, as the integer slider rounds its plain mapping.
int roundHalfAway(double v) { return int(std::lround(v)); }

}  // namespace

template <class T, class Base>
ToviraSliderT<T, Base>::ToviraSliderT(QWidget* parent) : Base(parent) {
  // Hovering the handle lights it without a button held.
  this->setMouseTracking(true);
  setHandleSize(QSize(14, 14), 0);
}

// The width gives the radius and the height plus the extra gives the widget's height: QSize(8, 8)
// with 4 makes a radius of 4 and a height of 12. The handle is placed anew because the track
// length depends on the radius.
template <class T, class Base>
void ToviraSliderT<T, Base>::setHandleSize(QSize handle, int extraHeight) {
  m_handleRadius = handle.width() / 2;
  m_minimumHeight = handle.height() + extraHeight;
  m_handlePosition = QPoint(m_handleRadius, m_minimumHeight / 2);
  layOut(this->width());
  this->updateGeometry();
}

template <class T, class Base>
void ToviraSliderT<T, Base>::setRange(T minimum, T maximum) {
  if (minimum == m_minimum && maximum == m_maximum) return;
  m_minimum = minimum;
  m_maximum = maximum;
  // Pulls the current value into the new range and reports it if it moved. The layOut call is
  // still needed, since an unchanged value sits elsewhere in a changed range.
  setValue(m_value);
  layOut(this->width());
  this->update();
}

template <class T, class Base>
void ToviraSliderT<T, Base>::setValue(T value) {
  // This order of min and max gives the minimum when the range is inverted, where std::clamp would
  // be undefined.
  const T clamped = std::max(m_minimum, std::min(value, m_maximum));
  if (clamped == m_value) return;
  // While the user drags, a value from outside is not taken; the signal then repeats the value
  // kept. Dragging itself writes through store, which has no such check.
  if (!m_dragging) m_value = clamped;
  emit this->valueChanged(m_value);
  placeHandle();
}

template <class T, class Base>
QSize ToviraSliderT<T, Base>::sizeHint() const {
  return QSize(2 * m_minimumWidth, m_minimumHeight);
}

template <class T, class Base>
QSize ToviraSliderT<T, Base>::minimumSizeHint() const {
  return QSize(m_minimumWidth, m_minimumHeight);
}

template <class T, class Base>
void ToviraSliderT<T, Base>::resizeEvent(QResizeEvent* event) {
  layOut(event->size().width());
}

template <class T, class Base>
void ToviraSliderT<T, Base>::layOut(int width) {
  // The handle's centre stays a radius away from both ends: a width of 115 and a radius of 7 leave
  // a track of 100.
  m_trackLength = width - 2 * m_handleRadius - 1;
  placeHandle();
}

// Maps the value to a pixel: with radius 7, track 100 and range 0 to 10, the value 2.5 gives x =
// 32. An empty range would divide by zero, so the handle then rests at the left end.
template <class T, class Base>
void ToviraSliderT<T, Base>::placeHandle() {
  int x = m_handleRadius;
  if (m_maximum > m_minimum)
    x += int(double(m_value - m_minimum) / double(m_maximum - m_minimum) * double(m_trackLength));
  m_handlePosition = QPoint(x, m_minimumHeight / 2);
  this->update();
}

// Takes values as they are, so followCursor has to bring them into the range first.
template <class T, class Base>
void ToviraSliderT<T, Base>::store(T value) {
  if (value == m_value) return;
  m_value = value;
  emit this->valueChanged(m_value);
  placeHandle();
}

// The inverse of placeHandle, for any x, even outside the widget. With wrap, only the fraction of
// the track counts, so a quarter of a track past the right end reads as a quarter from the left.
// Otherwise x is held to the track. A track without length gives the minimum.
template <class T, class Base>
double ToviraSliderT<T, Base>::plainValueAt(double x) const {
  const double track = double(m_trackLength);
  double u = 0.0;
  if (track > 0) {
    if (wrap) {
      const double r = (x - m_handleRadius) / track;
      u = r - std::floor(r);
    } else {
      u = (std::clamp(x, double(m_handleRadius), double(m_handleRadius) + track) - m_handleRadius) / track;
    }
  }
  return double(m_minimum) + double(m_maximum - m_minimum) * u;
}

// Picks one of four mappings. No modifier follows the cursor; Ctrl moves by small steps from the
// current value; Shift snaps in tenths and Ctrl with Shift in hundredths.
template <class T, class Base>
void ToviraSliderT<T, Base>::followCursor(int x, Qt::KeyboardModifiers modifiers) {
  constexpr bool kInt = std::is_same_v<T, int>;
  const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier;
  const double lo = double(m_minimum), hi = double(m_maximum);
  auto plain = [&](double at) {
    const double v = plainValueAt(at);
    store(kInt ? T(roundHalfAway(v)) : T(v));
  };
  // An integer range of 100 or less ignores Ctrl and falls through to the plain mapping.
  const bool fine = ctrl && !shift && (!kInt || hi - lo > 100);
  // Relative to the last mouse position, which mouseMoveEvent therefore updates after this call
  // and not before. With bounds of -2 and 5, ten pixels add 0.05.
  if (fine) {
    // A pixel is a thousandth of the larger bound.
    double v = double(m_value) + int(x - m_lastDragPosition.x()) * 0.001 * std::max(std::abs(lo), std::abs(hi));
    if (kInt) v = double(int(v + 0.5));
    // An empty range must not enter the loops below, as adding or taking 0 would never end them.
    if (wrap && hi > lo) {
      while (v > hi) v -= hi - lo;
      while (v < lo) v += hi - lo;
    } else {
      v = std::clamp(v, lo, hi);
    }
    store(T(v));
    return;
  }
  if (shift) {
    const double f = ctrl ? 0.01 : 0.1;
    const double track = double(m_trackLength);
    double xx = x;
    if (wrap && track > 0) {
      while (xx < m_handleRadius) xx += track;
      while (xx > m_handleRadius + track) xx -= track;
    }
    double t = std::clamp(xx - m_handleRadius, 0.0, std::max(track, 0.0));
    // A range on one side of zero snaps by value, provided that its larger bound is more than
    // twice the smaller; others snap by pixels further down.
    if ((lo >= 0 && hi >= 0) || (lo <= 0 && hi <= 0)) {
      const bool negative = std::abs(lo) > hi;
      const double m = negative ? std::abs(lo) : hi;
      const bool wide = negative ? std::abs(lo) / 2 > std::abs(hi) : hi / 2 > lo;
      if (wide) {
        // The end nearer zero keeps the plain mapping, so it still reaches
        // the small bound that is no multiple of the step.
        const bool excepted = negative ? t == track : t == 0;
        if (excepted || track <= 0) {
          plain(m_handleRadius + t);
          return;
        }
        // Snaps to multiples of f times the larger bound.
        const double s = (hi - lo) / m, u = t / track;
        // For positive ranges 1 - s is the small bound as a share of the large one. With 1 to 10,
        // Shift and u = 0.4, s is 0.9 and the sum 0.46, which rounds to q = 0.5 and gives 5, where
        // the plain mapping gives 4.6.
        const double q = int((std::min(1.0, u * s) + 1 - s) / f + 0.5) * f;
        double v = std::clamp(negative ? -(1 - q) * m : q * m, lo, hi);
        if (kInt) v = double(int(v + 0.5));
        store(T(v));
        return;
      }
    }
    // Snaps the distance along the track. A range symmetric about zero takes half steps, so they
    // are tenths of the bound: for -1 to 1 on 100 pixels a step is 5 pixels or 0.1, and t = 52
    // snaps to 50, which is 0.
    double pixels = f * track;
    if (lo == -hi) pixels /= 2;
    // A track without length gives a step of 0, which must not become the divisor.
    if (pixels > 0) t = int(t / pixels + 0.5) * pixels;
    plain(m_handleRadius + t);
    return;
  }
  plain(x);
}

template <class T, class Base>
void ToviraSliderT<T, Base>::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::RightButton) {
    setValue(resetValue);
  } else if (event->button() == Qt::LeftButton) {
    const QPoint at = event->pos();
    // Only the horizontal distance counts as a hit on the handle; the height is tested just for
    // presses beside it.
    m_dragging = std::abs(at.x() - m_handlePosition.x()) < m_handleRadius;
    if (m_dragging) {
      // A press on the handle takes it without moving it.
      m_lastDragPosition = at;
    } else if (std::abs(at.y() - m_handlePosition.y()) <= m_minimumHeight / 2) {
      // The handle is about to jump under the cursor, so it is lit without waiting for a move.
      m_hovered = true;
      m_dragging = true;
      followCursor(at.x(), event->modifiers());
      m_lastDragPosition = at;
    }
  }
}

template <class T, class Base>
void ToviraSliderT<T, Base>::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = event->pos();
  if (m_dragging) {
    followCursor(at.x(), event->modifiers());
    m_lastDragPosition = at;
    // The hover state is left alone during a drag, though the cursor may leave the handle; the
    // release catches up on it.
    return;
  }
  const bool over = std::abs(at.x() - m_handlePosition.x()) < m_handleRadius;
  if (over != m_hovered) {
    m_hovered = over;
    this->update();
  }
}

template <class T, class Base>
void ToviraSliderT<T, Base>::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  m_dragging = false;
  if (m_hovered && std::abs(event->pos().x() - m_handlePosition.x()) >= m_handleRadius) {
    m_hovered = false;
    this->update();
  }
}

// Draws the right part of the groove, then the highlighted part up to the handle, and the handle
// last, over the joint. The disabled colour is chosen after the hover colour and so overrides it.
template <class T, class Base>
void ToviraSliderT<T, Base>::paintEvent(QPaintEvent*) {
  const QPalette& palette = toviraPalette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int y = m_handlePosition.y();
  QPen pen(palette.color(QPalette::Active, QPalette::Light), m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.drawLine(m_handlePosition.x(), y, m_trackLength + m_penWidth, y);
  pen.setColor(palette.color(QPalette::Active, QPalette::Highlight));
  painter.setPen(pen);
  painter.drawLine(m_penWidth / 2, y, m_handlePosition.x(), y);
  painter.setPen(Qt::NoPen);
  QColor handle = palette.color(QPalette::Active, m_hovered ? QPalette::AlternateBase : QPalette::Highlight);
  if (!this->isEnabled()) handle = palette.color(QPalette::Active, QPalette::PlaceholderText);
  painter.setBrush(handle);
  painter.drawEllipse(QPointF(m_handlePosition), m_handleRadius, m_handleRadius);
}

// The template's bodies live in this source file, so other files can link only against these two
// instantiations; another value type needs its own line here.
template class ToviraSliderT<int, ToviraIntSliderBase>;
template class ToviraSliderT<double, ToviraDoubleSliderBase>;

QString ToviraTooltipSlider::tipText(double value) { return QStringLiteral("%1").arg(value, 0, 'f', 3); }

void ToviraTooltipSlider::mouseMoveEvent(QMouseEvent* event) {
  // Runs first, so that the tip shows the value and hover state after this move.
  ToviraFloatSlider::mouseMoveEvent(event);
  if (!dragging() && !hovered()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), tipText(value()), this);
  }
}

// Lays out one of three forms. A label widget shares the first row with the spin box, above an
// indented slider. A text becomes a small label, with the indent to the left of both rows. With
// neither, the spin box stands above the slider and there is no indent.
void ToviraSliderSpinnerBase::build(QWidget* slider, QAbstractSpinBox* spinBox, const QString& text,
                                    QWidget* labelWidget) {
  m_sliderWidget = slider;
  m_spinWidget = spinBox;
  slider->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  spinBox->setSizePolicy(text.isEmpty() ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  fitSpinBoxHeight();
  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(3);
  if (labelWidget) {
    m_labelWidget = labelWidget;
    m_ownLabelWidget = true;
    grid->addWidget(labelWidget, 0, 0);
    grid->addWidget(spinBox, 0, 1);
    auto* row = new QHBoxLayout;
    m_indent = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    row->addSpacerItem(m_indent);
    row->addWidget(slider);
    grid->addLayout(row, 1, 0, 1, 2);
  } else if (!text.isEmpty()) {
    m_indent = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    grid->addItem(m_indent, 0, 0, 2, 1);
    m_label = new QLabel(text);
    QFont font = m_label->font();
    font.setPixelSize(10);
    m_label->setFont(font);
    m_label->setContentsMargins(0, 0, 0, 0);
    m_labelWidget = m_label;
    grid->addWidget(m_label, 0, 1);
    grid->addWidget(spinBox, 0, 2);
    grid->addWidget(slider, 1, 1, 1, 2);
  } else {
    grid->addWidget(spinBox, 0, 1);
    grid->addWidget(slider, 1, 1, 1, 2);
  }
}

void ToviraSliderSpinnerBase::fitSpinBoxHeight() {
  // 16 pixels, unless the font's digits need more: the box's frame and its
  // field's margins take this much of its height.
  constexpr int kCompactHeight = 16, kAroundText = 6;
  if (!m_spinWidget) return;
  const QFontMetrics metrics(m_spinWidget->font());
  // An ascent of 11 and a descent of 3 give 20 pixels; 7 and 2 would give 15, so the 16 stands.
  m_spinWidget->setMaximumHeight(std::max(kCompactHeight, metrics.ascent() + metrics.descent() + kAroundText));
}

void ToviraSliderSpinnerBase::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Either event can change the digits' size, and the fixed height would then cut them off.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitSpinBoxHeight();
}

void ToviraSliderSpinnerBase::setLabelIndent(int width) {
  // The form without a label has no spacer, so the call does nothing and labelIndent stays 0.
  if (!m_indent) return;
  m_indent->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
  // A layout does not notice a spacer's changeSize by itself; it has to be invalidated.
  if (layout()) layout()->invalidate();
}

int ToviraSliderSpinnerBase::labelIndent() const { return m_indent ? m_indent->sizeHint().width() : 0; }

void ToviraSliderSpinnerBase::setControlsEnabled(bool enabled) {
  m_sliderWidget->setEnabled(enabled);
  m_spinWidget->setEnabled(enabled);
}

void ToviraSliderSpinnerBase::setControlsVisible(bool visible) {
  m_sliderWidget->setVisible(visible);
  m_spinWidget->setVisible(visible);
}

template <class T, class Slider, class Spin>
ToviraSliderSpinnerT<T, Slider, Spin>::ToviraSliderSpinnerT(const QString& text, QWidget* parent, bool compact,
                                                            QWidget* labelWidget)
    : ToviraSliderSpinnerBase(parent), m_slider(new Slider), m_spin(new Spin) {
  if (compact || std::is_same_v<T, int>) {
    m_slider->setHandleSize(QSize(8, 8), 4);
  } else {
    m_slider->setHandleSize(QSize(10, 10), 6);
  }
  build(m_slider, m_spin, text, labelWidget);
  QObject::connect(m_slider, &Slider::valueChanged, m_spin, [this](T v) {
    // Each direction blocks the signals of the control it writes to, or the two would answer each
    // other. So a listener on the spin box's own valueChanged does not hear of slider moves, and
    // the other way round.
    const QSignalBlocker block(m_spin);
    m_spin->setValue(v);
  });
  QObject::connect(m_spin, QOverload<T>::of(&Spin::valueChanged), m_slider, [this](T v) {
    const QSignalBlocker block(m_slider);
    // Comes before setValue, which would otherwise clamp the typed value to the old soft range.
    expandSoftRange(v);
    m_slider->setValue(v);
  });
}

// The slider's range may be narrower than the spin box's but not wider, so give the spin box its
// limits first.
template <class T, class Slider, class Spin>
void ToviraSliderSpinnerT<T, Slider, Spin>::setSoftRange(T lo, T hi) {
  const T hardMin = T(m_spin->minimum()), hardMax = T(m_spin->maximum());
  m_slider->setRange(std::clamp(lo, hardMin, hardMax), std::clamp(hi, hardMin, hardMax));
}

// Widens the slider's range for a value typed beyond it, within the spin box's limits. From 0 to
// 10, typing 15 moves the upper end to 30 and typing -3 the lower end to -6. From a lower end of
// 10, typing 8 gives 6, while typing 4 would give -2 and stops at 0.
template <class T, class Slider, class Spin>
void ToviraSliderSpinnerT<T, Slider, Spin>::expandSoftRange(T x) {
  const T lo = m_slider->minimum(), hi = m_slider->maximum();
  if (lo <= x && x <= hi) return;
  const T hardMin = T(m_spin->minimum()), hardMax = T(m_spin->maximum());
  if (x > hi) {
    setSoftRange(lo, std::min(T(2 * x), hardMax));
  } else if (x > 0) {
    setSoftRange(std::max(T(2 * x - lo), std::max(hardMin, T(0))), hi);
  } else {
    setSoftRange(std::max(T(2 * x), hardMin), hi);
  }
}

template class ToviraSliderSpinnerT<int, ToviraIntSlider, ToviraIntSpinBox>;
template class ToviraSliderSpinnerT<double, ToviraFloatSlider, ToviraDoubleSpinBox>;

ToviraSliderEdit::ToviraSliderEdit(bool withTextField, QWidget* parent)
    : QWidget(parent), m_slider(new ToviraFloatSlider) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_slider, 1);
  if (withTextField) {
    m_edit = new QLineEdit;
    row->addWidget(m_edit);
    // textEdited reports typing and not setText, so the text written by onSliderChange does not
    // come back here.
    connect(m_edit, &QLineEdit::textEdited, this, &ToviraSliderEdit::onEditChange);
  }
  connect(m_slider, &ToviraFloatSlider::valueChanged, this, &ToviraSliderEdit::onSliderChange);
}

void ToviraSliderEdit::onSliderChange(double value) {
  if (!m_edit) return;
  // A typed value the slider clamped keeps its text.
  if (m_editing && (value == m_slider->minimum() || value == m_slider->maximum())) return;
  m_edit->setText(QStringLiteral("%1").arg(value, 0, 'f', 3));
}

void ToviraSliderEdit::onEditChange(QString text) {
  // The flag works because setValue emits valueChanged before it returns, so onSliderChange runs
  // between the two assignments.
  m_editing = true;
  // Text that is no number converts to 0, which setValue then clamps to the range.
  m_slider->setValue(text.toDouble());
  m_editing = false;
}
