/*
 * Paints the saturation/value field and the swatches, and turns mouse positions into colours. A
 * left press or drag runs pick, which stores and emits the colour and asks for a repaint;
 * paintEvent maps the stored colour back to a marker position. Both mappings rest on the same
 * one-pixel outline and the spans w - 3 and h - 3, so they must change together. setColor is
 * silent, so a listener can answer colorChanged with it without starting a loop.
 */
#include "ui/widgets/tovira_color_map.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "ui/widgets/color_function.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// The outline every colour strip and empty slot has.
void drawOutline(QPainter& painter, int w, int h) {
  painter.setPen(toviraPalette().color(QPalette::Light));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, w - 1, h - 1);
}

}  // namespace

ToviraColorMap::ToviraColorMap(QWidget* parent) : QWidget(parent) {
  setMinimumSize(242, 242);
  setMaximumSize(242, 242);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToviraColorMap::setColor(const QColor& color) {
  m_color = color;
  update();
}

void ToviraColorMap::setHue(float hue) {
  // In single precision: the strip reports the hue it was given back, and a
  // rounding of it is no new hue.
  if (hue == float(m_color.hsvHueF())) return;
  m_color = QColor::fromHsvF(hue, m_color.hsvSaturationF(), m_color.valueF(), 1);
  emit colorChanged(m_color);
  update();
}

void ToviraColorMap::mousePressEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mousePressEvent(event);
  event->accept();
  pick(event->pos());
}

void ToviraColorMap::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  event->accept();
  pick(event->pos());
}

void ToviraColorMap::pick(const QPoint& position) {
  const int w = width(), h = height();
  // Keeps a drag that leaves the widget on the field's edge. At 242 pixels x runs from 1 to 240,
  // so s runs from 0/239 to 239/239.
  const int x = std::clamp(position.x(), 1, w - 2), y = std::clamp(position.y(), 1, h - 2);
  const float s = float(x - 1) / float(w - 3);
  // The height is a display value: halfway up, 0.5 decodes to a linear value of about 0.214.
  const float v = srgbDecode(1.0f - float(y - 1) / float(h - 3));
  m_color = QColor::fromHsvF(m_color.hsvHueF(), s, v, 1);
  emit colorChanged(m_color);
  update();
}

void ToviraColorMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width(), h = height();
  drawOutline(painter, w, h);
  // The scales below divide by w - 3 and h - 3, which would be zero at a size of 3.
  if (w < 4 || h < 4) return;
  // The field is drawn as it is, so its rows are display values: the
  // marker stands at the encoded value.
  const double hue = m_color.hsvHueF();
  QImage field(w - 2, h - 2, QImage::Format_RGB32);
  for (int i = 0; i < h - 2; ++i) {
    auto* row = reinterpret_cast<QRgb*>(field.scanLine(i));
    const double v = 1.0 - double(i) / double(h - 3);
    for (int j = 0; j < w - 2; ++j) row[j] = QColor::fromHsvF(hue, double(j) / double(w - 3), v, 1).rgb();
  }
  painter.drawImage(1, 1, field);

  // Adds 1 for the outline and 0.5 to round: saturation 1 gives 239 + 1.5, cut to column 240, the
  // last one inside.
  const QPoint centre(int(m_color.hsvSaturationF() * (w - 3) + 1.5),
                      int((h - 3) * (1 - srgbEncode(float(m_color.valueF()))) + 1.5));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(m_color.valueF() > 0.5 ? Qt::black : Qt::white, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, 4, 4);
}

ToviraColorSquareButton::ToviraColorSquareButton(const QSize& size, const QColor& color, QWidget* parent)
    : QPushButton(parent), m_color(color) {
  setMinimumSize(size);
  setMaximumSize(size);
  resize(size);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToviraColorSquareButton::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  update();
}

void ToviraColorSquareButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // Sent on the press because QPushButton's own press handling is not run, and without it a
  // release produces no click.
  emit clicked(false);
  if (m_color.isValid()) emit colorClicked(m_color);
}

void ToviraColorSquareButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width(), h = height();
  if (m_color.isValid()) {
    painter.fillRect(rect(), linearToSrgb(m_color));
    return;
  }
  drawOutline(painter, w, h);
  painter.drawLine(0, h - 1, w - 1, 0);
}
