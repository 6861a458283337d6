#pragma once
// Small helpers of light translation: the sRGB decoding of colours, the
// colour assignment of a property, the material word of a light's geometry
// instance, and vector lengths and unit columns of light transforms.
#include <cstdint>

#include "utils/core/color.h"
#include "utils/core/vector.h"

namespace zvdx {

class Property;

// Decodes each channel in place with the sRGB transfer curve.
void srgbToLinear(ZUtils::Color& color);
// Assigns the colour as a colour value; nothing for a null property.
void setColorProperty(Property* property, const ZUtils::Color& color);
// The material word of a light instance: index | flags | 0x8000000 for a
// valid record index (at most 0xFFFFFF), flags | 0x9000000 otherwise.
int32_t makeLightMaterialWord(int32_t index, int32_t flags);
// The Euclidean length, summed in float.
float vectorLength(const ZUtils::Vector& v);
// The column scaled to unit length; one too short against its own
// components to be normalised stays as it is.
ZUtils::Vector normalizedColumn(const ZUtils::Vector& v);

}  // namespace zvdx
