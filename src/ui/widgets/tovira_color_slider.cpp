/*
 * Maps one channel value between a number, a position on the strip and the colours its function
 * gives. Mouse presses and drags go through valueAt to setValue, which stores the value, emits it
 * and asks for a repaint; paintEvent then draws the gradient and both markers from the stored
 * value. Positions and painting share one scale: the pixels inside the one-pixel frame, first to
 * last, stand for 0 to 1.
 */
#include "ui/widgets/tovira_color_slider.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "ui/widgets/tovira_palette.h"

ToviraColorSlider::ToviraColorSlider(bool perceptual, int orientation, QSharedPointer<ColorFunction> function,
                                     QWidget* parent)
    : QWidget(parent), m_orientation(orientation), m_function(std::move(function)), m_perceptual(perceptual) {
  setLength(160);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The parameter has been moved from, so only m_function may be used here. Without a function the
  // slider still takes values, but paints just its frame and emits no colorChanged.
  if (!m_function) return;
  // The slider is the context: a function that outlives it stops calling.
  connect(m_function.data(), &ColorFunction::changed, this, [this] {
    ++m_updateCount;
    update();
  });
}

void ToviraColorSlider::setLength(int length) {
  const QSize size = m_orientation == Qt::Horizontal ? QSize(length, 20) : QSize(20, length);
  setMinimumSize(size);
  setMaximumSize(size);
  resize(size);
}

void ToviraColorSlider::setValue(double value) {
  // This exact comparison also ends the loop when a receiver of valueChanged sets the same value
  // back.
  if (value == m_value) return;
  m_value = value;
  emit valueChanged(value);
  if (m_function) emit colorChanged(m_function->colorAt(float(value)));
  update();
}

double ToviraColorSlider::valueAt(const QPointF& position) const {
  const double w = width(), h = height();
  double t;
  // At width 160, x is held to 1..158 and divided by 157: x = 1 gives 0, x = 158 gives 1, and a
  // drag beyond the edge stays at the end value. Vertically 1 is at the top.
  if (m_orientation == Qt::Horizontal)
    t = (std::min(std::max(position.x(), 1.0), w - 2) - 1) / (w - 3);
  else
    t = 1 - (std::min(std::max(position.y(), 1.0), h - 2) - 1) / (h - 3);
  return m_perceptual ? double(srgbDecode(float(t))) : t;
}

void ToviraColorSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) setValue(valueAt(event->localPos()));
  event->accept();
}

void ToviraColorSlider::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) setValue(valueAt(event->localPos()));
  event->accept();
}

void ToviraColorSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width(), h = height();
  painter.setPen(toviraPalette().color(QPalette::Light));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, w - 1, h - 1);
  // A side of 3 would make the divisor below zero.
  if (!m_function || w < 4 || h < 4) return;

  // The gradient position is the function's argument as it is: a perceptual
  // slider differs only in where its marker stands.
  QImage strip(w - 2, h - 2, QImage::Format_RGB32);
  if (m_orientation == Qt::Horizontal) {
    auto* row = reinterpret_cast<QRgb*>(strip.scanLine(0));
    for (int i = 0; i < w - 2; ++i) row[i] = m_function->colorAt(float(i) / float(w - 3)).rgb();
    for (int y = 1; y < h - 2; ++y) std::copy(row, row + (w - 2), reinterpret_cast<QRgb*>(strip.scanLine(y)));
  } else {
    for (int i = 0; i < h - 2; ++i) {
      const QRgb c = m_function->colorAt(1.0f - float(i) / float(h - 3)).rgb();
      auto* row = reinterpret_cast<QRgb*>(strip.scanLine(i));
      std::fill(row, row + (w - 2), c);
    }
  }
  painter.drawImage(1, 1, strip);

  // valueF is the largest of R, G and B, so even pure blue gets a black marker.
  const QColor marker = m_function->colorAt(float(m_value)).valueF() > 0.5 ? Qt::black : Qt::white;
  painter.setPen(marker);
  painter.setBrush(marker);
  const double p = m_perceptual ? double(srgbEncode(float(m_value))) : m_value;
  if (m_orientation == Qt::Horizontal) {
    const QPoint triangle[3] = {{-3, 1}, {3, 1}, {0, 4}};
    // At width 160 this runs from x = 1 to 158. Without the perceptual curve, a hue of -1 lands at
    // -155, outside the widget, so no marker shows.
    painter.translate(int((w - 3) * p + 1.5), 0);
    painter.drawPolygon(triangle, 3);
    painter.translate(0, h - 1);
    painter.rotate(180);
    painter.drawPolygon(triangle, 3);
  } else {
    const QPoint triangle[3] = {{1, -3}, {1, 3}, {4, 0}};
    painter.translate(0, int((h - 3) * (1 - p) + 1.5));
    painter.drawPolygon(triangle, 3);
    painter.translate(w - 1, 0);
    painter.rotate(180);
    painter.drawPolygon(triangle, 3);
    // The painter is still rotated: the point falls at x = w - 2, three pixels below the marker's
    // centre, on a corner of the right triangle.
    painter.drawPoint(1, -3);
  }
}
