/*
 * Small stateless helpers for translating lights: they decode and assign colours, pack a record
 * index with flags into one word, and measure or normalise vectors.
 */
#include "zvdx/scene/light_utilities.h"

#include <algorithm>
#include <cmath>

#include "zvdx/accel/scene_material_word.h"
#include "zvdx/options/property.h"

namespace zvdx {
namespace {

float srgbChannelToLinear(float x) {
  return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

void srgbToLinear(ZUtils::Color& color) {
  color.r = srgbChannelToLinear(color.r);
  color.g = srgbChannelToLinear(color.g);
  color.b = srgbChannelToLinear(color.b);
}

void setColorProperty(Property* property, const ZUtils::Color& color) {
  if (property) property->setValue(Variant(color));
}

int32_t makeLightMaterialWord(int32_t index, int32_t flags) {
  // Index 5 with flags 0 gives 0x8000005; an index above 0xFFFFFF would spill past the low 24
  // bits.
  if (index != kInvalidMaterialIndex && index >= 0 && index <= 0xFFFFFF) return index | flags | 0x8000000;
  return flags | 0x9000000;
}

float vectorLength(const ZUtils::Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

ZUtils::Vector normalizedColumn(const ZUtils::Vector& v) {
  const float len = vectorLength(v);
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // The negated comparison also catches a NaN length, and a zero vector fails 0 > 0, so neither
  // reaches the division.
  if (!(len * 1e18f > largest)) return v;
  return v * (1.0f / len);
}

}  // namespace zvdx
