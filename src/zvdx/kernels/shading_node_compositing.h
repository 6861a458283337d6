#pragma once
// The callables of the compositing and correction node types: colour
// corrections, curves, ramps and remaps, layering and masks, conditions and
// logic, conversions. Each reads its record as the node layouts place it,
// with the rows graph building derives (curve samples, sorted ramp lists,
// rebuilt layer lists), and writes its selected output. No callable writes a
// NaN or an infinity; docs/kernels.md gives each type's formula and the
// value of its degenerate cases.
#include <cstdint>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

// Colour corrections.
void colorCorrection(void* payload, d3d12::rt::ShaderContext& context);
void colorCorrect(void* payload, d3d12::rt::ShaderContext& context);
void texColorCorrect(void* payload, d3d12::rt::ShaderContext& context);
void texFloatCorrect(void* payload, d3d12::rt::ShaderContext& context);
void texMaxGamma(void* payload, d3d12::rt::ShaderContext& context);
void mayaGamma(void* payload, d3d12::rt::ShaderContext& context);
void texMayaContrast(void* payload, d3d12::rt::ShaderContext& context);
void texClamp(void* payload, d3d12::rt::ShaderContext& context);
void texSetRange(void* payload, d3d12::rt::ShaderContext& context);
void texRGBMultiplyMax(void* payload, d3d12::rt::ShaderContext& context);
void texRGBTintMax(void* payload, d3d12::rt::ShaderContext& context);

// Curves, ramps and remaps.
void texBezierCurve(void* payload, d3d12::rt::ShaderContext& context);
void texRamp(void* payload, d3d12::rt::ShaderContext& context);
void texGradRamp(void* payload, d3d12::rt::ShaderContext& context);
void texRemap(void* payload, d3d12::rt::ShaderContext& context);

// Layering and masks.
void texLayered(void* payload, d3d12::rt::ShaderContext& context);
void texLayeredMax(void* payload, d3d12::rt::ShaderContext& context);
void texComposite(void* payload, d3d12::rt::ShaderContext& context);
void texFloatComposite(void* payload, d3d12::rt::ShaderContext& context);
void texCompMax(void* payload, d3d12::rt::ShaderContext& context);
void texMix(void* payload, d3d12::rt::ShaderContext& context);
void texMaskMax(void* payload, d3d12::rt::ShaderContext& context);
void texColorMask(void* payload, d3d12::rt::ShaderContext& context);
void texFloatMask(void* payload, d3d12::rt::ShaderContext& context);
void texColorAndAlpha(void* payload, d3d12::rt::ShaderContext& context);

// Conditions and logic.
void texCondition(void* payload, d3d12::rt::ShaderContext& context);
void texCondition2(void* payload, d3d12::rt::ShaderContext& context);
void texColorCondition(void* payload, d3d12::rt::ShaderContext& context);
void texFloatCondition(void* payload, d3d12::rt::ShaderContext& context);
void texColorLogic(void* payload, d3d12::rt::ShaderContext& context);
void texFloatLogic(void* payload, d3d12::rt::ShaderContext& context);

// Conversions and arithmetic.
void colorTextureToMono(void* payload, d3d12::rt::ShaderContext& context);
void texLuminance(void* payload, d3d12::rt::ShaderContext& context);
void texHSVToRGB(void* payload, d3d12::rt::ShaderContext& context);
void texRGBToHSV(void* payload, d3d12::rt::ShaderContext& context);
void texMayaConversion(void* payload, d3d12::rt::ShaderContext& context);
void mayaMultiplyDivide(void* payload, d3d12::rt::ShaderContext& context);
void texPlusMinusAverage(void* payload, d3d12::rt::ShaderContext& context);
void texVectorProduct(void* payload, d3d12::rt::ShaderContext& context);
void texVectorToColor(void* payload, d3d12::rt::ShaderContext& context);

// The comparison of the condition and logic types: 0 equal, 1 not equal,
// 2 greater, 3 greater or equal, 4 less, 5 less or equal; any other
// operator is false.
bool shadingCompare(int32_t op, float a, float b);

// The blend of the layering types for mode `mode` of the top colour over
// the lower one, channel by channel, before the top's alpha weighs it in.
float shadingBlendChannel(int32_t mode, float lower, float top);

// Luminance weights of TexLuminance and ColorTextureToMono.
inline constexpr float kShadingLuminance[3] = {0.3f, 0.59f, 0.11f};
inline constexpr float kShadingMono[3] = {0.2126f, 0.7152f, 0.0722f};

}  // namespace zvdx::kernels
