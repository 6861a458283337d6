#pragma once
// The callables of the view and surface samplers, the hair and fur samplers
// and the multi-textures. They read what the hit carries in
// `PayloadShadingNode` (view direction, ids, barycentrics, vertex colours,
// strand values) and answer fixed defaults where it carries nothing. No
// callable writes a NaN or an infinity.
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

void texFalloff(void* payload, d3d12::rt::ShaderContext& context);
void texFresnel(void* payload, d3d12::rt::ShaderContext& context);
void texComplexFresnel(void* payload, d3d12::rt::ShaderContext& context);
void texThinFilm(void* payload, d3d12::rt::ShaderContext& context);
void texEdges(void* payload, d3d12::rt::ShaderContext& context);
void texSampler(void* payload, d3d12::rt::ShaderContext& context);
void texMeshVertexColorChannel(void* payload, d3d12::rt::ShaderContext& context);
void texUserColor(void* payload, d3d12::rt::ShaderContext& context);
void texHairSampler(void* payload, d3d12::rt::ShaderContext& context);
void texMaxHairInfo(void* payload, d3d12::rt::ShaderContext& context);
void texZorvFurSampler(void* payload, d3d12::rt::ShaderContext& context);
void texMulti(void* payload, d3d12::rt::ShaderContext& context);
void texMultiX(void* payload, d3d12::rt::ShaderContext& context);
void texOstrelColor(void* payload, d3d12::rt::ShaderContext& context);

// The reflectance of unpolarised light at cosine `c` on a dielectric of
// relative index `eta` (1 under total internal reflection).
float dielectricFresnel(float eta, float c);

}  // namespace zvdx::kernels
