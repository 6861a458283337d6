#pragma once
// The material evaluation of a BRDF record at one hit: each input's value
// (its graph node, else its texture block, else its entry), the opacity of
// block 18, and the lobe parameters the path tracer's BSDF shades with.
// Lights and displacement read texture-only records through the same
// evaluateMaterialInput.
#include <cstdint>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"

namespace zvdx::kernels {

class TextureFetcher;

// What a hit offers the inputs: the input graph's local results once it ran
// (null: graph inputs keep their entry's value), the texture fetch (null:
// a texture reads as 0) and the coordinates of the record's UV channels.
struct MaterialInputContext {
  const float* graphResults = nullptr;  // slot 0 of the input graph
  uint32_t graphResultCount = 0;
  TextureFetcher* textures = nullptr;
  float uv[4][3] = {};  // (u, v, w) per position of the record's UV channel list
  float footprint = 0.0f;
  // The surface for bump and normal maps: the shading normal (unit; zero:
  // no maps) and the position's derivatives along UV set 0, world space.
  PtVec3 normal;
  PtVec3 dpdu, dpdv;
  PtVec3 position;  // where tri-planar maps project (0x20000): the hit's, as the scene gives it
};

// The result of a texture block: (value (1 - m) + T m) x resultMultiplier,
// with T its texture (0 when it has none or it is cropped away).
PtVec3 evaluateTextureBlock(const HLSLTextureParam& block, const MaterialInputContext& context);

// The value of input `input` (0..15) of `record` at the hit.
PtVec3 evaluateMaterialInput(const HLSLBRDFData& record, int input, const MaterialInputContext& context);

// Block 18: 1 opaque, 0 invisible. The untouched block (value 0, texture -1)
// is opaque; texture index -2 is a cut-out.
float evaluateOpacity(const HLSLBRDFData& record, const MaterialInputContext& context);

// The record with the resolved inputs, as the BSDF shades it.
struct ShadingMaterial {
  PtVec3 diffuse;
  bool reflection = false;
  PtVec3 reflectionColor;
  float reflectionRoughness = 1.0f;
  int reflectionType = 4;  // the distribution (ReflectionLobe); 4 with gamma 2 is GGX
  float gtrGamma = 2.0f;
  bool fresnel = false;
  float fresnelIor = 1.6f;
  float metalness = 0.0f;
  bool coat = false;
  PtVec3 coatTint;
  float coatAmount = 0.0f;
  float coatRoughness = 0.0f;
  float coatIor = 1.6f;
  bool refraction = false;
  PtVec3 refractionColor;
  float refractionRoughness = 0.0f;
  float refractionIor = 1.0f;
  bool closedSurface = false;      // 0x100: front faces enter, back faces leave the medium
  bool refractionShadows = false;  // 0x80
  PtVec3 absorption;               // per unit length inside, 0 without fog
  PtVec3 selfIllumination;
  bool selfIlluminationGI = false;
  float opacity = 1.0f;
  PtVec3 shadingNormal;  // bent by the bump or normal map; zero: the hit's own
};

// Glossiness g (input value) to roughness r: r = 1 - g, or g itself with
// 0x800, clamped to [0, 1]; the lobes' GGX alpha is r^2.
float roughnessOfGlossiness(float g, uint32_t brdfFlags);

ShadingMaterial shadingMaterialOf(const HLSLBRDFData& record, const MaterialInputContext& context);

// Whether shadingMaterialOf(record, c) may differ from one context to the
// next: an input, block or map that reads a graph node or a texture. False:
// it is the same for every hit, and is worked out once.
bool shadingReadsHit(const HLSLBRDFData& record);

// The shading normal after the record's normal map (block 17 or the normal-map
// graph's node) and bump (block 16 or the three bump nodes); zero when it
// has neither or the context no surface.
PtVec3 mappedNormal(const HLSLBRDFData& record, const MaterialInputContext& context);

// The record of the default material: grey diffuse 0.5, nothing else.
HLSLBRDFData defaultBRDFRecord();

}  // namespace zvdx::kernels
