#pragma once
// One channel slider of the colour picker: a gradient strip of its function
// with a triangular marker at each edge. What the channel is (its colour at
// each position) is a shared function object; the slider repaints whenever
// that function changes. A perceptual slider lays its strip out in display
// space: the marker stands at the encoded value and positions are decoded.
#include <QColor>
#include <QSharedPointer>
#include <QWidget>

#include "ui/widgets/color_function.h"

class ToviraColorSlider : public QWidget {
  Q_OBJECT

 public:
  // Qt::Horizontal or Qt::Vertical; 160 pixels long.
  ToviraColorSlider(bool perceptual, int orientation, QSharedPointer<ColorFunction> function,
                    QWidget* parent = nullptr);

  const QSharedPointer<ColorFunction>& function() const { return m_function; }
  int orientation() const { return m_orientation; }
  bool perceptual() const { return m_perceptual; }
  double value() const { return m_value; }
  // Repaints asked for by the function.
  int updateCount() const { return m_updateCount; }

  // Horizontal: length x 20 pixels, vertical: 20 x length.
  void setLength(int length);
  // Not clamped: a value outside 0..1 (the hue of a grey) is stored and
  // emitted as it is. The same value again emits nothing.
  void setValue(double value);
  // The value a press at `position` (widget pixels) gives.
  double valueAt(const QPointF& position) const;

 signals:
  void colorChanged(QColor color);
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int m_orientation;
  QSharedPointer<ColorFunction> m_function;
  double m_value = 0.0;
  bool m_perceptual;
  int m_updateCount = 0;
};
