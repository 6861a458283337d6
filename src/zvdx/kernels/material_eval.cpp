#include "zvdx/kernels/material_eval.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
PtVec3 clamp01(PtVec3 v) { return {clamp01(v.x), clamp01(v.y), clamp01(v.z)}; }
float nonNegative(float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; }

PtVec3 entryValue(const BRDFInputEntry& e) { return {e.value[0], e.value[1], e.value[2]}; }

// A texture whose file could not be loaded leaves the block as if it named
// none: its own value, not the black of an empty slot.
bool namesImage(const HLSLTextureParam& b, const MaterialInputContext& c) {
  return b.textureIndex >= 0 && (!c.textures || c.textures->hasImage(b.textureIndex));
}

bool hasTexture(const HLSLTextureParam& b, const MaterialInputContext& c) {
  return b.multiplier != 0.0f && namesImage(b, c);
}

// A block whose texture has no image; the graph built from such a block
// (an imported material's) would read the empty slot too.
bool lostTexture(const HLSLTextureParam& b, const MaterialInputContext& c) {
  return b.textureIndex >= 0 && !namesImage(b, c);
}

bool inUnit(float x) { return x >= 0.0f && x <= 1.0f; }

// The texture of a block: the fetch through the block's transfer (automatic:
// the slot's sRGB bit), then intensity, invert and brightness/contrast.
PtVec3 blockTexture(const HLSLTextureParam& b, const MaterialInputContext& c) {
  const int channel = std::clamp(b.uvChannel, 0, 3);
  const float u0 = c.uv[channel][0], v0 = c.uv[channel][1];
  const float u = u0 * b.repeatU + b.offsetU, v = v0 * b.repeatV + b.offsetV;
  // A cropped bitmap outside its square reads as a bitmap without coordinates: white.
  if (((b.flags & HLSLTextureParam::kCropU) && !inUnit(u)) ||
      ((b.flags & HLSLTextureParam::kCropV) && !inUnit(v)))
    return PtVec3{1.0f};
  if (!c.textures) return {};
  TextureFetchRequest r;
  r.slot = b.textureIndex;
  r.u = u;
  r.v = v;
  r.footprint = c.footprint * std::max(std::fabs(b.repeatU), std::fabs(b.repeatV));
  r.transfer = int32_t(b.transferMode());
  r.exponent = b.exponent;
  const d3d12::engine::Float4 t = c.textures->fetch(r);
  PtVec3 x = (b.flags & HLSLTextureParam::kAlpha) ? PtVec3{t.w} : PtVec3{t.x, t.y, t.z};
  if (b.flags & HLSLTextureParam::kIntensity) x = PtVec3{(x.x + x.y + x.z) / 3.0f};
  if (b.flags & HLSLTextureParam::kInvert) x = PtVec3{1.0f} - x;
  if (b.flags & HLSLTextureParam::kBrightnessContrast)
    x = (x - PtVec3{0.5f}) * b.contrast + PtVec3{0.5f + b.brightness};
  return x;
}

}  // namespace

PtVec3 evaluateTextureBlock(const HLSLTextureParam& b, const MaterialInputContext& c) {
  const PtVec3 value{b.value[0], b.value[1], b.value[2]};
  if (!hasTexture(b, c)) return value * b.resultMultiplier;
  return (value * (1.0f - b.multiplier) + blockTexture(b, c) * b.multiplier) * b.resultMultiplier;
}

PtVec3 evaluateMaterialInput(const HLSLBRDFData& r, int input, const MaterialInputContext& c) {
  if (input < 0 || input >= HLSLBRDFData::kInputCount) return {};
  const BRDFInputEntry& e = r.inputs[input];
  const HLSLTextureParam& b = r.blocks[input];
  if (e.node != -1 && !lostTexture(b, c)) {
    // The node field holds the graph's result slot.
    if (c.graphResults && e.node >= 0 && uint32_t(e.node) + 3 <= c.graphResultCount) {
      const float* s = c.graphResults + e.node;
      return {s[0], s[1], s[2]};
    }
    return entryValue(e);
  }
  if (!hasTexture(b, c)) return entryValue(e);
  PtVec3 v = evaluateTextureBlock(b, c);
  if (input == 0 || input == 2 || input == 4) v *= evaluateTextureBlock(r.blocks[input + 1], c).x;
  return v;
}

float evaluateOpacity(const HLSLBRDFData& r, const MaterialInputContext& c) {
  const HLSLTextureParam& b = r.blocks[HLSLBRDFData::kOpacityBlock];
  if (b.textureIndex == -2) return 0.0f;
  if (!namesImage(b, c) && b.value[0] == 0.0f && b.value[1] == 0.0f && b.value[2] == 0.0f) return 1.0f;
  const PtVec3 o = evaluateTextureBlock(b, c);
  // A colour opacity passes the mean of its channels.
  return clamp01((b.flags & HLSLTextureParam::kScalar) ? o.x : (o.x + o.y + o.z) / 3.0f);
}

float roughnessOfGlossiness(float g, uint32_t brdfFlags) {
  return clamp01((brdfFlags & 0x800u) ? g : 1.0f - g);
}

ShadingMaterial shadingMaterialOf(const HLSLBRDFData& r, const MaterialInputContext& c) {
  ShadingMaterial m;
  const uint32_t flags = r.brdfFlags;
  const auto in = [&](int k) { return evaluateMaterialInput(r, k, c); };
  m.diffuse = clamp01(in(0));
  m.selfIllumination = in(2);
  m.selfIllumination = {nonNegative(m.selfIllumination.x), nonNegative(m.selfIllumination.y),
                        nonNegative(m.selfIllumination.z)};
  m.selfIlluminationGI = r.selfIlluminationGI != 0;
  m.opacity = evaluateOpacity(r, c);
  m.shadingNormal = mappedNormal(r, c);
  if (flags & 0x200000u) {
    // Hair: input 2 is the fibre's transmission tint, not an emission. Off
    // hair segments the diffuse colour shades on the Lambert lobe.
    m.selfIllumination = PtVec3{};
    return m;
  }
  if (flags & 0x1u) {
    m.reflectionColor = clamp01(in(4));
    m.reflection = !isBlack(m.reflectionColor);
    m.reflectionRoughness = roughnessOfGlossiness(in(6).x, flags);
    m.reflectionType = r.brdfType;
    m.gtrGamma = r.gtrGamma;
    m.fresnel = (flags & 0x8u) != 0;
    m.fresnelIor = in((flags & 0x10u) ? 15 : 7).x;
    m.metalness = clamp01(in(8).x);
  }
  if (flags & 0x2u) {
    m.coatTint = clamp01(in(9));
    m.coatAmount = clamp01(in(10).x);
    m.coatRoughness = roughnessOfGlossiness(in(11).x, flags);
    m.coatIor = in(12).x;
    // The car-paint coat (model 1) is a clear coat of IOR 1.5 tinted by its colour.
    if (r.coatModel == 1) m.coatIor = 1.5f;
    m.coat = m.coatAmount > 0.0f && !isBlack(m.coatTint) && m.coatIor > 0.0f && m.coatIor != 1.0f;
  }
  if (flags & 0x4u) {
    m.refractionColor = clamp01(in(13));
    m.refraction = !isBlack(m.refractionColor);
    m.refractionRoughness = roughnessOfGlossiness(in(14).x, flags);
    const float ior = in(15).x;
    m.refractionIor = std::isfinite(ior) && ior > 0.0f ? ior : 1.0f;
    m.closedSurface = (flags & 0x100u) != 0;
    m.refractionShadows = (flags & 0x80u) != 0;
    if (r.fogEnabled) {
      const float k = nonNegative(r.fogMultiplier) * nonNegative(r.fogBiasExponent);
      for (int i = 0; i < 3; ++i) {
        const float colour = std::clamp(std::isfinite(r.fogColor[i]) ? r.fogColor[i] : 1.0f, 1e-6f, 1.0f);
        (i == 0 ? m.absorption.x : i == 1 ? m.absorption.y : m.absorption.z) = -std::log(colour) * k;
      }
    }
  }
  return m;
}

bool shadingReadsHit(const HLSLBRDFData& r) {
  for (const BRDFInputEntry& e : r.inputs)
    if (e.node != -1) return true;
  // Index -2, the cut-out, is the same everywhere.
  for (const HLSLTextureParam& b : r.blocks)
    if (b.textureIndex >= 0) return true;
  return r.normalMapNode >= 0 || r.bumpNodes[0] >= 0 || r.bumpNodes[1] >= 0 || r.bumpNodes[2] >= 0;
}

namespace {

// The UV step of the bump's finite differences.
constexpr float kBumpStep = 1e-3f;

PtVec3 graphSlot(const MaterialInputContext& c, int32_t slot) {
  if (!c.graphResults || slot < 0 || uint32_t(slot) + 3 > c.graphResultCount) return {};
  const float* s = c.graphResults + slot;
  return {s[0], s[1], s[2]};
}

}  // namespace

namespace {

// Tri-planar blend weights |n_i|^k: higher k narrows the seams between planes.
constexpr float kTriPlanarSharpness = 4.0f;

// The map's colour shaped into tangent-space (x, y, z) by the record's flags,
// rotation and multiplier.
PtVec3 tangentNormalOf(const HLSLBRDFData& r, PtVec3 colour) {
  const uint32_t flags = r.brdfFlags;
  float x = 2.0f * colour.x - 1.0f, y = 2.0f * colour.y - 1.0f;
  float z = (flags & 0x2000u) ? 2.0f * colour.z - 1.0f : colour.z;
  if (flags & 0x4000u) x = -x;
  if (flags & 0x8000u) y = -y;
  if (flags & 0x10000u) std::swap(x, y);
  const float cr = r.normalMapRotationCos, sr = r.normalMapRotationSin;
  float rx = cr * x - sr * y, ry = sr * x + cr * y;
  // The graph read the map through UVs turned by diag(-1, -1, 1): its
  // tangent axes point against the surface's.
  if (flags & 0x40000u) rx = -rx, ry = -ry;
  x = rx * r.normalMapMultiplier;
  y = ry * r.normalMapMultiplier;
  // A map without blue (two channels) rebuilds z.
  if (!(z > 0.0f)) z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
  if (z < 1e-3f) z = 1e-3f;
  return {x, y, z};
}

// The tangent-space normal m in the frame (t, b) around n, unnormalised.
PtVec3 inFrame(PtVec3 m, PtVec3 t, PtVec3 b, PtVec3 n) { return t * m.x + b * m.y + n * m.z; }

// The normal map projected on the three axis planes of the hit's position.
// Plane a has normal N = sign(n_a) e_a, tangent T (x: e_y, y: e_z, z: e_x)
// and bitangent B = N x T; it reads the map at (p.T, p.B). Its (T, B) made
// tangent to n carry the sample, so a flat map gives n on every plane.
PtVec3 triPlanarNormal(const HLSLBRDFData& r, const MaterialInputContext& c, PtVec3 n, bool fromGraph) {
  const HLSLTextureParam& block = r.blocks[HLSLBRDFData::kNormalMapBlock];
  const PtVec3 graphColour = fromGraph ? graphSlot(c, r.normalMapNode) : PtVec3{};
  const float normal[3] = {n.x, n.y, n.z};
  PtVec3 sum;
  for (int a = 0; a < 3; ++a) {
    const float w = std::pow(std::fabs(normal[a]), kTriPlanarSharpness);
    if (!(w > 0.0f)) continue;
    PtVec3 axis, tangent;
    (a == 0 ? axis.x : a == 1 ? axis.y : axis.z) = normal[a] < 0.0f ? -1.0f : 1.0f;
    (a == 0 ? tangent.y : a == 1 ? tangent.z : tangent.x) = 1.0f;
    const PtVec3 bitangent = cross(axis, tangent);
    PtVec3 colour = graphColour;
    if (!fromGraph) {
      // The graph, run once per hit, already projected its own texture.
      MaterialInputContext plane = c;
      for (auto& uv : plane.uv) {
        uv[0] = dot(c.position, tangent);
        uv[1] = dot(c.position, bitangent);
      }
      colour = evaluateTextureBlock(block, plane);
    }
    PtVec3 t = tangent - n * dot(tangent, n);
    if (!(dot(t, t) > 1e-12f)) continue;
    t = normalize(t);
    // n . N > 0 wherever the weight is, so n x t stays on B's side.
    sum += normalize(inFrame(tangentNormalOf(r, colour), t, cross(n, t), n)) * w;
  }
  return dot(sum, sum) > 0.0f ? normalize(sum) : n;
}

}  // namespace

PtVec3 mappedNormal(const HLSLBRDFData& r, const MaterialInputContext& c) {
  const HLSLTextureParam& normalBlock = r.blocks[HLSLBRDFData::kNormalMapBlock];
  const HLSLTextureParam& bumpBlock = r.blocks[HLSLBRDFData::kBumpBlock];
  const bool normalFromGraph = r.normalMapNode >= 0 && c.graphResults && !lostTexture(normalBlock, c);
  const bool normalMap = hasTexture(normalBlock, c) || normalFromGraph;
  const bool bumpGraph = r.bumpNodes[0] >= 0 && r.bumpNodes[1] >= 0 && r.bumpNodes[2] >= 0 && c.graphResults;
  const bool bump = hasTexture(bumpBlock, c) || bumpGraph;
  if ((!normalMap && !bump) || !(dot(c.normal, c.normal) > 0.0f)) return {};
  const PtVec3 n = c.normal;
  PtVec3 result = n;
  if (normalMap && (r.brdfFlags & 0x20000u)) {
    result = triPlanarNormal(r, c, n, normalFromGraph);
  } else if (normalMap) {
    // The tangent frame: dP/du made perpendicular to n, and n x t.
    PtVec3 t = c.dpdu - n * dot(c.dpdu, n);
    if (!(dot(t, t) > 1e-20f)) t = PtFrame(n).t;
    t = normalize(t);
    PtVec3 b = cross(n, t);
    if (dot(b, c.dpdv) < 0.0f) b = -b;
    const PtVec3 colour = normalFromGraph ? graphSlot(c, r.normalMapNode) : evaluateTextureBlock(normalBlock, c);
    result = normalize(inFrame(tangentNormalOf(r, colour), t, b, n));
  }
  if (bump) {
    float h0, hu, hv;
    if (bumpGraph) {
      h0 = graphSlot(c, r.bumpNodes[0]).x;
      hu = graphSlot(c, r.bumpNodes[1]).x;
      hv = graphSlot(c, r.bumpNodes[2]).x;
    } else {
      MaterialInputContext shifted = c;
      h0 = evaluateTextureBlock(bumpBlock, c).x;
      for (auto& uv : shifted.uv) uv[0] += kBumpStep;
      hu = evaluateTextureBlock(bumpBlock, shifted).x;
      shifted = c;
      for (auto& uv : shifted.uv) uv[1] += kBumpStep;
      hv = evaluateTextureBlock(bumpBlock, shifted).x;
    }
    // The surface moved along its normal by amount x h: its derivatives
    // gain amount x dh/du (dh/dv) along the normal.
    const float a = r.bumpAmount;
    const float du = (hu - h0) / kBumpStep * a, dv = (hv - h0) / kBumpStep * a;
    const PtVec3 pu = c.dpdu + result * du, pv = c.dpdv + result * dv;
    PtVec3 bent = cross(pu, pv);
    if (dot(bent, result) < 0.0f) bent = -bent;
    if (dot(bent, bent) > 0.0f && isFinite(bent)) result = normalize(bent);
  }
  return isFinite(result) ? result : PtVec3{};
}

HLSLBRDFData defaultBRDFRecord() {
  HLSLBRDFData r;
  r.setDefaults();
  for (float* colour : {r.inputs[0].value, r.blocks[0].value}) colour[0] = colour[1] = colour[2] = 0.5f;
  return r;
}

}  // namespace zvdx::kernels
