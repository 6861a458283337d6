#pragma once
// The callables of the coordinate generators, the placement types, the
// bitmap and the projections. A generator writes (u, v, w, footprint): the
// footprint in texture units for the texture fetch, negative where the point
// has no coordinates (cropped away), so that its textures give their
// "nouvw_color". No callable writes a NaN or an infinity.
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

void uvwGenChannel(void* payload, d3d12::rt::ShaderContext& context);
void uvwGenRandomizer(void* payload, d3d12::rt::ShaderContext& context);
void uvwGenObject(void* payload, d3d12::rt::ShaderContext& context);
void uvwGenTenvor(void* payload, d3d12::rt::ShaderContext& context);
void uvwGenMayaPlace2dTexture(void* payload, d3d12::rt::ShaderContext& context);
void uvwGenSelect(void* payload, d3d12::rt::ShaderContext& context);
void mappedTexture(void* payload, d3d12::rt::ShaderContext& context);
void texUVW(void* payload, d3d12::rt::ShaderContext& context);
void texUVWGenToTexture(void* payload, d3d12::rt::ShaderContext& context);
void texBitmap(void* payload, d3d12::rt::ShaderContext& context);
void texTriPlanar(void* payload, d3d12::rt::ShaderContext& context);
void texTenvorTile(void* payload, d3d12::rt::ShaderContext& context);
void texNormalMapFlip(void* payload, d3d12::rt::ShaderContext& context);

}  // namespace zvdx::kernels
