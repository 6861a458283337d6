#pragma once
// Small helpers of light translation: the sRGB decoding of colours, the
// colour assignment of a property and the material word of a light's
// geometry instance.
#include <cstdint>

#include "utils/color.h"

namespace zvdx {

class Property;

// Decodes each channel in place with the sRGB transfer curve.
void srgbToLinear(ZUtils::Color& color);
// Assigns the colour as a colour value; nothing for a null property.
void setColorProperty(Property* property, const ZUtils::Color& color);
// The material word of a light instance: index | flags | 0x8000000 for a
// valid record index (at most 0xFFFFFF), flags | 0x9000000 otherwise.
int32_t makeLightMaterialWord(int32_t index, int32_t flags);

}  // namespace zvdx
