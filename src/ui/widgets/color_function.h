#pragma once
// What a colour slider shows: a function from a position in 0..1 to a
// colour, shared by the picker and its sliders. Colours are linear (render)
// values; the sRGB transfer curve turns them into display values and back.
#include <QColor>
#include <QObject>

// The sRGB transfer curve in single precision: linear to display (encode)
// and display to linear (decode).
float srgbEncode(float x);
float srgbDecode(float x);

// The black-body colour of `kelvin` in the colour space `space` as a colour
// whose largest component is at most 1 and none below 0.
QColor temperatureColor(float kelvin, int space);

class ColorFunction : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Handed to the black-body conversion by the temperature function.
  int colorSpace = 0;

  virtual QColor colorAt(float t) const = 0;

 signals:
  void changed();
};

// A channel of the colour being picked: the other channels come from the
// reference colour, which the picker replaces with every change.
class ChannelColorFunction : public ColorFunction {
  Q_OBJECT

 public:
  using ColorFunction::ColorFunction;

  const QColor& referenceColor() const { return m_referenceColor; }
  // Emits changed() when the colour differs.
  void setReferenceColor(const QColor& color);

 protected:
  QColor m_referenceColor;
};

class RedColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

class GreenColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

class BlueColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

class HueColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

class SaturationColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

class ValueColorFunction : public ChannelColorFunction {
 public:
  using ChannelColorFunction::ChannelColorFunction;
  QColor colorAt(float t) const override;
};

// Every hue at full saturation and value.
class SpectrumColorFunction : public ColorFunction {
 public:
  using ColorFunction::ColorFunction;
  QColor colorAt(float t) const override;
};

// Black-body colours from minimum to maximum Kelvin.
class TemperatureColorFunction : public ColorFunction {
 public:
  TemperatureColorFunction(float minimum, float maximum, QObject* parent = nullptr)
      : ColorFunction(parent), minimum(minimum), maximum(maximum) {}

  float minimum;
  float maximum;

  QColor colorAt(float t) const override;
};
