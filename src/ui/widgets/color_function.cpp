/*
 * Computes the colours behind the sliders and the sRGB curve used around them. Each channel
 * function swaps one component of the shared reference colour for t and keeps the other two, so
 * its strip depends on setReferenceColor, whose signal reports a new reference. The spectrum and
 * temperature functions need no reference.
 */
#include "ui/widgets/color_function.h"

#include <algorithm>
#include <cmath>

#include "utils/core/color_space.h"

float srgbEncode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

float srgbDecode(float x) { return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

QColor temperatureColor(float kelvin, int space) {
  const ZUtils::Color c = ZUtils::blackbodyColor(kelvin, space);
  float rgb[3] = {std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f)};
  const float largest = std::max({rgb[0], rgb[1], rgb[2]});
  // Dividing by the largest keeps the ratios and so the tint: 2, 1, 0.5 becomes 1, 0.5, 0.25.
  // Dimmer colours are not brightened.
  if (largest > 1.0f)
    for (float& v : rgb) v /= largest;
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1);
}

void ChannelColorFunction::setReferenceColor(const QColor& color) {
  if (color == m_referenceColor) return;
  m_referenceColor = color;
  emit changed();
}

QColor RedColorFunction::colorAt(float t) const {
  return QColor::fromRgbF(t, m_referenceColor.greenF(), m_referenceColor.blueF(), 1);
}

QColor GreenColorFunction::colorAt(float t) const {
  return QColor::fromRgbF(m_referenceColor.redF(), t, m_referenceColor.blueF(), 1);
}

QColor BlueColorFunction::colorAt(float t) const {
  return QColor::fromRgbF(m_referenceColor.redF(), m_referenceColor.greenF(), t, 1);
}

QColor HueColorFunction::colorAt(float t) const {
  return QColor::fromHsvF(t, m_referenceColor.hsvSaturationF(), m_referenceColor.valueF(), 1);
}

// A grey reference has hue -1, which Qt treats as achromatic, so the strip is then one grey for
// every t.
QColor SaturationColorFunction::colorAt(float t) const {
  return QColor::fromHsvF(m_referenceColor.hsvHueF(), t, m_referenceColor.valueF(), 1);
}

QColor ValueColorFunction::colorAt(float t) const {
  return QColor::fromHsvF(m_referenceColor.hsvHueF(), m_referenceColor.hsvSaturationF(), t, 1);
}

QColor SpectrumColorFunction::colorAt(float t) const { return QColor::fromHsvF(t, 1, 1, 1); }

QColor TemperatureColorFunction::colorAt(float t) const {
  return temperatureColor(minimum + (maximum - minimum) * t, colorSpace);
}
