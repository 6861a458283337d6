#pragma once
// The callables of the arithmetic and pass-through node types. Each reads
// its record as the node layouts place it, takes texture inputs from the
// local result slots (node bit set) or from the record's constants, and
// writes its selected output. No callable writes a NaN or an infinity: a
// value without a finite result (log of 0 or less, a division by zero, an
// overflow) is written as 0.
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

void texAColor(void* payload, d3d12::rt::ShaderContext& context);
void texDirt(void* payload, d3d12::rt::ShaderContext& context);
void texFloat(void* payload, d3d12::rt::ShaderContext& context);
void texFloatConstant(void* payload, d3d12::rt::ShaderContext& context);
void texColorConstant(void* payload, d3d12::rt::ShaderContext& context);
void floatToTex(void* payload, d3d12::rt::ShaderContext& context);
void texCombineColor(void* payload, d3d12::rt::ShaderContext& context);
void texCombineFloat(void* payload, d3d12::rt::ShaderContext& context);
void texCombineColorLightMtl(void* payload, d3d12::rt::ShaderContext& context);
void texAColorOp(void* payload, d3d12::rt::ShaderContext& context);
void texFloatOp(void* payload, d3d12::rt::ShaderContext& context);
void texVectorOp(void* payload, d3d12::rt::ShaderContext& context);
void texFloatToColor(void* payload, d3d12::rt::ShaderContext& context);
void texColorToFloat(void* payload, d3d12::rt::ShaderContext& context);
void float3ToAColor(void* payload, d3d12::rt::ShaderContext& context);
void texBlend(void* payload, d3d12::rt::ShaderContext& context);
void texInvert(void* payload, d3d12::rt::ShaderContext& context);
void texInvertFloat(void* payload, d3d12::rt::ShaderContext& context);
void texOutput(void* payload, d3d12::rt::ShaderContext& context);
void commonTexture(void* payload, d3d12::rt::ShaderContext& context);

// TexFloatOp's output `output` (0: the one `mode` selects) of a and b, as
// the callable computes it.
float shadingFloatOp(int32_t output, int32_t mode, float a, float b);

}  // namespace zvdx::kernels
