#pragma once
// The colour picker's square saturation/value field of the current hue, and
// its swatches. Colours are linear (render) values; the field's value axis
// and the swatches are drawn in display space.
#include <QColor>
#include <QPushButton>
#include <QWidget>

// Saturation grows to the right, value upwards; a click or a drag with the
// left button picks the colour under the pointer.
class ToviraColorMap : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraColorMap(QWidget* parent = nullptr);

  const QColor& color() const { return m_color; }
  // Stores the colour and repaints; emits nothing.
  void setColor(const QColor& color);
  // A new hue keeps the saturation and value and is emitted; the same hue
  // again changes nothing.
  void setHue(float hue);

 signals:
  void colorChanged(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void pick(const QPoint& position);

  QColor m_color{Qt::gray};
};

// A swatch of fixed size; a left press reports its colour. An invalid colour
// marks an empty slot, which reports the press but no colour.
class ToviraColorSquareButton : public QPushButton {
  Q_OBJECT

 public:
  ToviraColorSquareButton(const QSize& size, const QColor& color, QWidget* parent = nullptr);

  const QColor& color() const { return m_color; }
  // Repaints when the colour differs.
  void setColor(const QColor& color);

 signals:
  void colorClicked(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor m_color;
};
