#pragma once
// Texel formats under their DXGI numeric values, with the codecs that turn one
// texel into four floats and back. Render-target writes, texture loads and
// samples, vertex attribute fetch and clears all go through these codecs.
//
// Value convention: a texel of a float, UNORM, SNORM or sRGB format decodes to
// float values (sRGB to linear); a texel of a UINT or SINT format decodes to
// its channel integers carried bit for bit in the float slots (see
// bitsToFloat4), as shaders see integer textures. Missing channels read as
// 0, 0, 0 and 1 (integer 1 for integer formats).
#include <cstdint>

#include "platform/d3d12/engine/vector_types.h"

namespace d3d12::engine {

// DXGI_FORMAT values.
enum class Format : uint32_t {
  Unknown = 0,
  R32G32B32A32Float = 2,
  R32G32B32A32Uint = 3,
  R32G32B32A32Sint = 4,
  R32G32B32Float = 6,
  R32G32B32Uint = 7,
  R32G32B32Sint = 8,
  R16G16B16A16Float = 10,
  R16G16B16A16Unorm = 11,
  R16G16B16A16Uint = 12,
  R16G16B16A16Snorm = 13,
  R16G16B16A16Sint = 14,
  R32G32Float = 16,
  R32G32Uint = 17,
  R32G32Sint = 18,
  D32FloatS8X24Uint = 20,
  R32FloatX8X24Typeless = 21,
  R10G10B10A2Unorm = 24,
  R10G10B10A2Uint = 25,
  R11G11B10Float = 26,
  R8G8B8A8Unorm = 28,
  R8G8B8A8UnormSrgb = 29,
  R8G8B8A8Uint = 30,
  R8G8B8A8Snorm = 31,
  R8G8B8A8Sint = 32,
  R16G16Float = 34,
  R16G16Unorm = 35,
  R16G16Uint = 36,
  R16G16Snorm = 37,
  R16G16Sint = 38,
  R32Typeless = 39,
  D32Float = 40,
  R32Float = 41,
  R32Uint = 42,
  R32Sint = 43,
  D24UnormS8Uint = 45,
  R24UnormX8Typeless = 46,
  R8G8Unorm = 49,
  R8G8Uint = 50,
  R8G8Snorm = 51,
  R8G8Sint = 52,
  R16Float = 54,
  D16Unorm = 55,
  R16Unorm = 56,
  R16Uint = 57,
  R16Snorm = 58,
  R16Sint = 59,
  R8Unorm = 61,
  R8Uint = 62,
  R8Snorm = 63,
  R8Sint = 64,
  A8Unorm = 65,
  B8G8R8A8Unorm = 87,
  B8G8R8X8Unorm = 88,
  B8G8R8A8UnormSrgb = 91,
  B8G8R8X8UnormSrgb = 93,
};

enum class Numeric : uint8_t { None, Float, Unorm, Snorm, Uint, Sint, Srgb };

struct FormatInfo {
  uint8_t bytes = 0;     // per texel; 0 when the engine has no codec for the format
  uint8_t channels = 0;  // stored channels (depth-stencil: 1 or 2)
  Numeric numeric = Numeric::None;
  bool depth = false;  // a depth-stencil format (D16, D24S8, D32, D32S8X24)
  bool stencil = false;

  bool supported() const { return bytes != 0; }
  bool integer() const { return numeric == Numeric::Uint || numeric == Numeric::Sint; }
  // Render-target values are clamped to [0, 1] before blending and storing.
  bool normalized() const { return numeric == Numeric::Unorm || numeric == Numeric::Srgb; }
};

const FormatInfo& formatInfo(Format format);

using TexelDecoder = Float4 (*)(const void* texel);
// Values travel by value: a Float4 just returned by a decoder or sampler is
// in registers, and a round trip through memory would stall.
using TexelEncoder = void (*)(Float4 value, void* texel);

// Null for formats without a codec. R32Typeless has none: raw buffers are
// read through their bytes.
TexelDecoder texelDecoder(Format format);
TexelEncoder texelEncoder(Format format);

// Zeros / nothing written for formats without a codec.
Float4 decodeTexel(Format format, const void* texel);
void encodeTexel(Format format, const Float4& value, void* texel);

// Where logical channel `channel` (0 R, 1 G, 2 B, 3 A) lies in a stored
// texel: `bitCount` bits from bit `firstBit` of the little-endian texel.
// False when the format does not store that channel (render-target write
// masks leave such channels alone).
bool channelBits(Format format, int channel, uint32_t& firstBit, uint32_t& bitCount);

// Scalar conversions. Float to UNORM saturates (NaN to 0) and rounds to
// nearest; float to SNORM clamps to [-1, 1] and rounds to nearest.
float halfToFloat(uint16_t half);   // exact, subnormals included
uint16_t floatToHalf(float value);  // the utility library's conversion
float unormToFloat(uint32_t value, int bits);
uint32_t floatToUnorm(float value, int bits);
float snormToFloat(int32_t value, int bits);
int32_t floatToSnorm(float value, int bits);

// sRGB transfer curve, exact (pow-based), in both directions.
float srgbToLinear(float encoded);
float linearToSrgb(float linear);
// 8-bit sRGB: table decode, and an encode that rounds the exact curve to the
// nearest code without pow.
float srgb8ToLinear(uint8_t code);
uint8_t linearToSrgb8(float linear);

// Unsigned small floats of R11G11B10_FLOAT (5-bit exponent, 6 or 5 bits of
// mantissa, no sign): negative values and -inf become 0, finite values beyond
// the largest become the largest, NaN stays NaN; rounding to nearest even,
// subnormals kept.
float float11ToFloat(uint32_t bits);
uint32_t floatToFloat11(float value);
float float10ToFloat(uint32_t bits);
uint32_t floatToFloat10(float value);
uint32_t packR11G11B10(float r, float g, float b);
Float4 unpackR11G11B10(uint32_t packed);  // alpha 1

}  // namespace d3d12::engine
