#pragma once
// The callables of the procedural node types: patterns (TexChecker, TexGrid,
// TexTiles, TexGradient, TexBulge, TexSwirl, TexCloth), noises (TexNoise,
// TexNoiseMax, TexSimplexNoise) and natural textures (TexCellular,
// TexSpeckle, TexSplat, TexSmoke, TexGranite, TexMarble, TexMarbleMax,
// TexLeather, TexRock, TexSnow, TexStucco). Each reads (u, v, w) from its
// "uvwgen" input and its footprint from the payload's UV derivatives, is
// band-limited by that footprint and writes only finite values into its
// result slot (docs/kernels.md, "Procedural node callables").
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

void texChecker(void* payload, d3d12::rt::ShaderContext& context);
void texGrid(void* payload, d3d12::rt::ShaderContext& context);
void texTiles(void* payload, d3d12::rt::ShaderContext& context);
void texGradient(void* payload, d3d12::rt::ShaderContext& context);
void texBulge(void* payload, d3d12::rt::ShaderContext& context);
void texSwirl(void* payload, d3d12::rt::ShaderContext& context);
void texCloth(void* payload, d3d12::rt::ShaderContext& context);

void texNoise(void* payload, d3d12::rt::ShaderContext& context);
void texNoiseMax(void* payload, d3d12::rt::ShaderContext& context);
void texSimplexNoise(void* payload, d3d12::rt::ShaderContext& context);

void texCellular(void* payload, d3d12::rt::ShaderContext& context);
void texSpeckle(void* payload, d3d12::rt::ShaderContext& context);
void texSplat(void* payload, d3d12::rt::ShaderContext& context);
void texSmoke(void* payload, d3d12::rt::ShaderContext& context);
void texGranite(void* payload, d3d12::rt::ShaderContext& context);
void texMarble(void* payload, d3d12::rt::ShaderContext& context);
void texMarbleMax(void* payload, d3d12::rt::ShaderContext& context);
void texLeather(void* payload, d3d12::rt::ShaderContext& context);
void texRock(void* payload, d3d12::rt::ShaderContext& context);
void texSnow(void* payload, d3d12::rt::ShaderContext& context);
void texStucco(void* payload, d3d12::rt::ShaderContext& context);

}  // namespace zvdx::kernels
