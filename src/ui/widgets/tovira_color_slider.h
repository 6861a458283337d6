#pragma once
// One channel slider of the colour picker. What the channel is (its colour
// at each position, its range) is a shared function object; the slider
// repaints whenever that function changes.
#include <QColor>
#include <QObject>
#include <QSharedPointer>
#include <QWidget>

class ColorFunction : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void changed();
};

class ToviraColorSlider : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraColorSlider(QSharedPointer<ColorFunction> function, QWidget* parent = nullptr);

  const QSharedPointer<ColorFunction>& function() const { return m_function; }
  // Repaints asked for by the function.
  int updateCount() const { return m_updateCount; }

 signals:
  void colorChanged(QColor color);
  void valueChanged(double value);

 private:
  QSharedPointer<ColorFunction> m_function;
  int m_updateCount = 0;
};
