/*
 * Describes each output buffer kind in one constant table and answers lookups from it by index,
 * after a range check that gives a neutral value for an unknown kind. Which kinds exist follows
 * from the output-flags word: denoiserOutputBits supplies the part a denoiser mode needs, and
 * isOutputKindDisabled tests the word against the mask in the kind's row. Nothing here changes at
 * run time, so calls may come in any order.
 */
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

namespace {

struct KindRow {
  const char* name;
  DXGI_FORMAT format;
  int bytes;
  int channels;
  uint32_t neededMask;  // needed when flags & mask is not 0
};

constexpr uint32_t bit(int b) { return 1u << b; }

// A row's position is its OutputBufferKind value, so rows and enum must change together. A missing
// last row would still compile, as zeros with a null name. The byte size must be kept in step with
// the format by hand: four 16-bit halves make 8.
constexpr KindRow kKinds[kOutputKindCount] = {
    // Read by the denoiser, "Bumped Normals" and "Z".
    {"Normal & Depth", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, 0x00800003},
    {"SVGF ID", DXGI_FORMAT_R32_UINT, 4, 1, bit(27)},
    {"Velocity", DXGI_FORMAT_R32G32_FLOAT, 8, 2, 0x00400004},
    {"Albedo", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, bit(26)},
    {"RGB (beauty)", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, 0xFFFFFFFF},
    {"Additional", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4, 0x00200500},
    {"Overlay", DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, bit(24)},
    {"Checker Normal & Depth", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, bit(27)},
    {"Checker SVGF ID", DXGI_FORMAT_R32_UINT, 4, 1, bit(27)},
    {"Checker Velocity", DXGI_FORMAT_R32G32_FLOAT, 8, 2, bit(27)},
    {"Checker RGB", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, bit(27)},
    {"Checker Reflected Albedo", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, bit(27)},
    {"Noise Level", DXGI_FORMAT_R32_FLOAT, 4, 1, bit(25)},
    {"Lighting", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(3)},
    {"GI", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(5)},
    {"Reflection", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(6)},
    {"Specular", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(4)},
    {"Refraction", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(7)},
    {"Atmosphere", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(9)},
    {"Diffuse Filter", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(11)},
    // The masks are summed sample by sample at full precision (the element
    // save divides them and the file holds them as halves).
    {"Object Mask", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(12)},
    {"Material Mask", DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, bit(13)},
    {"World Position", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4, bit(28)},
    {"Material Params", DXGI_FORMAT_R32G32B32_UINT, 12, 3, bit(29)},
    {"Single pass", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, bit(30)},
};

bool valid(int kind) { return kind >= 0 && kind < kOutputKindCount; }

}  // namespace

const char* outputBufferName(int kind) { return valid(kind) ? kKinds[kind].name : nullptr; }
DXGI_FORMAT outputBufferFormat(int kind) { return valid(kind) ? kKinds[kind].format : DXGI_FORMAT_UNKNOWN; }
int outputBufferBytesPerPixel(int kind) { return valid(kind) ? kKinds[kind].bytes : 0; }

// The kind is not range-checked: an unknown one gets 1 on a single device and 2 on several.
int outputBufferSlotsPerDevice(int kind, int deviceCount, bool denoiserReadsNormals, bool rtxdi) {
  if (deviceCount > 1) return 2;
  const bool keepsOwn = (kind == kOutputNormalDepth && denoiserReadsNormals) ||
                        (rtxdi && (kind == kOutputWorldPosition || kind == kOutputMaterialParams));
  return keepsOwn ? 2 : 1;
}
int outputBufferChannelCount(int kind) { return valid(kind) ? kKinds[kind].channels : 0; }

bool isOutputKindDisabled(int kind, uint32_t flags) {
  if (!valid(kind)) return true;
  // Tested ahead of the mask, since flags of 0 would fail even the all-ones mask and drop the
  // beauty buffer.
  if (kind == kOutputBeauty) return false;
  // Only a view traces the checkerboard signal: a job never writes these.
  const bool checker = kind >= kOutputCheckerNormalDepth && kind <= kOutputCheckerReflectedAlbedo;
  // Checker kinds need two bits: 0x0EE00000 has bit 27 but not 24, so they stay off; adding
  // 0x03000000 turns them on.
  if (checker && !(flags & bit(24))) return true;
  return (flags & kKinds[kind].neededMask) == 0;
}

// Mode 5 with velocity gives 0x04C00000 | 0x60000000 = 0x64C00000, which switches on normals,
// velocity, albedo, material parameters and single pass.
uint32_t denoiserOutputBits(int mode, bool usesVelocity) {
  uint32_t bits;
  if (mode == 1 || mode == 2 || mode == 4)
    bits = kOutputFlagsOwnDenoiser;
  else
    bits = usesVelocity ? kOutputFlagsVelocity : kOutputFlagsNoVelocity;
  if (mode == 5 || mode == 6) bits |= kOutputFlagsDlss;
  return bits;
}

}  // namespace zvdx
