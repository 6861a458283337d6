/*
 * Answers questions about texel formats from two tables indexed by the numeric format code, one
 * with layout facts and one with decode and encode functions. Both are filled at compile time from
 * the templates and descriptions of the texel codec, so a lookup costs a bounds check and an index
 * and works even during static initialisation. Callers that handle many texels can fetch a
 * function pointer once; decodeTexel and encodeTexel look it up on every call. The closing
 * functions forward single-value conversions to the codec.
 */
#include "platform/d3d12/engine/format.h"

#include <array>

#include "platform/d3d12/engine/texel_codec.h"

namespace d3d12::engine {

namespace {

using namespace texel;

// Format codes at or above this size are treated as unknown by every table lookup below.
constexpr int kFormatTableSize = 256;

constexpr std::array<FormatInfo, kFormatTableSize> kFormatInfos = [] {
  std::array<FormatInfo, kFormatTableSize> table{};
  // Visits every index, not just named formats, so describe and isDepthFormat must accept any code
  // below the table size during constant evaluation.
  for (int i = 0; i < kFormatTableSize; ++i) {
    const Format f = Format(i);
    const Desc d = describe(f);
    table[i].bytes = d.bytes;
    table[i].channels = d.channels;
    table[i].numeric = d.numeric;
    table[i].depth = isDepthFormat(f);
    // Only these two formats are marked as having stencil; a view format of the same memory, such
    // as R32FloatX8X24Typeless, is not.
    table[i].stencil = f == Format::D24UnormS8Uint || f == Format::D32FloatS8X24Uint;
  }
  return table;
}();

// Both pointers are null for a format that has no codec.
struct Codec {
  TexelDecoder decode = nullptr;
  TexelEncoder encode = nullptr;
};

// The formats that can be decoded and encoded. One left out still gets its FormatInfo, but its
// codec stays null, so reads give zeros and writes do nothing.
#define D3D12_ENGINE_CODEC_FORMATS(X)                                                                       \
  X(R32G32B32A32Float)                                                                                      \
  X(R32G32B32A32Uint)                                                                                       \
  X(R32G32B32A32Sint)                                                                                       \
  X(R32G32B32Float)                                                                                         \
  X(R32G32B32Uint) X(R32G32B32Sint) X(R16G16B16A16Float) X(R16G16B16A16Unorm) X(R16G16B16A16Uint)           \
      X(R16G16B16A16Snorm) X(R16G16B16A16Sint) X(R32G32Float) X(R32G32Uint) X(R32G32Sint)                   \
          X(D32FloatS8X24Uint) X(R32FloatX8X24Typeless) X(R10G10B10A2Unorm) X(R10G10B10A2Uint)              \
              X(R11G11B10Float) X(R8G8B8A8Unorm) X(R8G8B8A8UnormSrgb) X(R8G8B8A8Uint) X(R8G8B8A8Snorm)      \
                  X(R8G8B8A8Sint) X(R16G16Float) X(R16G16Unorm) X(R16G16Uint) X(R16G16Snorm) X(R16G16Sint)  \
                      X(D32Float) X(R32Float) X(R32Uint) X(R32Sint) X(D24UnormS8Uint) X(R24UnormX8Typeless) \
                          X(R8G8Unorm) X(R8G8Uint) X(R8G8Snorm) X(R8G8Sint) X(R16Float) X(D16Unorm)         \
                              X(R16Unorm) X(R16Uint) X(R16Snorm) X(R16Sint) X(R8Unorm) X(R8Uint) X(R8Snorm) \
                                  X(R8Sint) X(A8Unorm) X(B8G8R8A8Unorm) X(B8G8R8X8Unorm)                    \
                                      X(B8G8R8A8UnormSrgb) X(B8G8R8X8UnormSrgb)

constexpr std::array<Codec, kFormatTableSize> kCodecs = [] {
  std::array<Codec, kFormatTableSize> table{};
// Taking the addresses instantiates both templates for the format, so a name added to the list
// must be supported by decode as well as encode.
#define D3D12_ENGINE_CODEC_ENTRY(name) \
  table[size_t(Format::name)] = Codec{&texel::decode<Format::name>, &texel::encode<Format::name>};
  D3D12_ENGINE_CODEC_FORMATS(D3D12_ENGINE_CODEC_ENTRY)
#undef D3D12_ENGINE_CODEC_ENTRY
  return table;
}();

constexpr FormatInfo kNoFormat{};

}  // namespace

// The reference is to static storage and stays valid for the whole run; an out-of-range code gets
// the empty record.
const FormatInfo& formatInfo(Format format) {
  const uint32_t i = uint32_t(format);
  return i < kFormatTableSize ? kFormatInfos[i] : kNoFormat;
}

TexelDecoder texelDecoder(Format format) {
  const uint32_t i = uint32_t(format);
  return i < kFormatTableSize ? kCodecs[i].decode : nullptr;
}

TexelEncoder texelEncoder(Format format) {
  const uint32_t i = uint32_t(format);
  return i < kFormatTableSize ? kCodecs[i].encode : nullptr;
}

Float4 decodeTexel(Format format, const void* texel) {
  const TexelDecoder decode = texelDecoder(format);
  return decode ? decode(texel) : Float4{};
}

// Without an encoder the destination bytes are left untouched.
void encodeTexel(Format format, const Float4& value, void* texel) {
  if (const TexelEncoder encode = texelEncoder(format)) encode(value, texel);
}

// Finds where a channel (0 to 3 for red, green, blue, alpha) lies within a texel, counted in bits
// from its start. On false the two outputs are not written.
bool channelBits(Format format, int channel, uint32_t& firstBit, uint32_t& bitCount) {
  if (channel < 0 || channel > 3) return false;
  const Desc d = describe(format);
  switch (d.packing) {
    case Packing::Plain: {
      int stored = channel;
      // An alpha-only texel stores its single value first, so alpha is at bit 0 and the colour
      // channels do not exist.
      if (d.alphaOnly) {
        if (channel != 3) return false;
        stored = 0;
      } else if (d.bgra && channel != 3) {
        // Swaps red and blue and leaves green in the middle: in an 8-bit BGRA texel, red (0) is
        // stored third and starts at bit 16, blue (2) starts at bit 0.
        stored = 2 - channel;
      }
      // Rejects channels beyond those stored, and also the padding of X8 formats, which takes up
      // room but is not alpha.
      if (stored >= d.channels || (d.noAlpha && channel == 3)) return false;
      firstBit = uint32_t(stored) * d.bits;
      bitCount = d.bits;
      return true;
    }
    case Packing::R10G10B10A2:
      // Alpha follows three 10-bit fields, so it starts at bit 30 and has 2 bits.
      firstBit = uint32_t(channel) * 10;
      bitCount = channel == 3 ? 2 : 10;
      return true;
    case Packing::R11G11B10: {
      if (channel == 3) return false;
      // The widths are uneven: blue starts after two 11-bit fields and its 10 bits end the 32-bit
      // word.
      static constexpr uint32_t kFirst[3] = {0, 11, 22}, kCount[3] = {11, 11, 10};
      firstBit = kFirst[channel];
      bitCount = kCount[channel];
      return true;
    }
    // Other packings have no plain bit range per channel to report.
    default:
      return false;
  }
}

// The texel:: qualifier matters in all these forwarders: an unqualified call would also find the
// wrapper itself.
float halfToFloat(uint16_t half) { return texel::halfToFloat(half); }
uint16_t floatToHalf(float value) { return texel::floatToHalf(value); }
float unormToFloat(uint32_t value, int bits) { return texel::unormToFloat(value, bits); }
uint32_t floatToUnorm(float value, int bits) { return texel::floatToUnorm(value, bits); }
float snormToFloat(int32_t value, int bits) { return texel::snormToFloat(value, bits); }
int32_t floatToSnorm(float value, int bits) { return texel::floatToSnorm(value, bits); }
float srgbToLinear(float encoded) { return texel::srgbToLinear(encoded); }
float linearToSrgb(float linear) { return texel::linearToSrgb(linear); }
float srgb8ToLinear(uint8_t code) { return texel::srgb8ToLinear(code); }
uint8_t linearToSrgb8(float linear) { return texel::linearToSrgb8(linear); }
float float11ToFloat(uint32_t bits) { return texel::float11ToFloat(bits); }
uint32_t floatToFloat11(float value) { return texel::floatToFloat11(value); }
float float10ToFloat(uint32_t bits) { return texel::float10ToFloat(bits); }
uint32_t floatToFloat10(float value) { return texel::floatToFloat10(value); }
uint32_t packR11G11B10(float r, float g, float b) { return texel::packR11G11B10(r, g, b); }
Float4 unpackR11G11B10(uint32_t packed) { return texel::unpackR11G11B10(packed); }

}  // namespace d3d12::engine
