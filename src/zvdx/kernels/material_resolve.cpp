/*
 * Follows a material index through nested wrapper records until it reaches a BRDF position or
 * gives up with -1. Each wrapper kind picks the next index, and on the way the Resolver gathers
 * the weight, visibility, shadow and UVW-select results. Random picks share one uniform number,
 * which is rescaled after each pick so that the next wrapper can use it again. resolveHitMaterial
 * feeds the walk with inputs evaluated at the hit, while shadowMaterial runs it on the records'
 * plain entries.
 */
#include "zvdx/kernels/material_resolve.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {
namespace {

constexpr int32_t kNoMaterial = 0x7FFFFFFF;

PtVec3 clamp01(PtVec3 c) {
  return {std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f)};
}

float mean(PtVec3 c) { return (c.x + c.y + c.z) * (1.0f / 3.0f); }

// One set bit of a mask is enough: 0x8 alone shows the surface to both reflection and refraction
// rays, 0x2 to reflection rays only. GI rays ignore the bits.
bool visibleTo(uint32_t bits, MaterialRayType type) {
  switch (type) {
    case MaterialRayType::Camera:
      return (bits & 0x1u) != 0;
    case MaterialRayType::Reflection:
      return (bits & 0xAu) != 0;
    case MaterialRayType::Refraction:
      return (bits & 0xCu) != 0;
    case MaterialRayType::Shadow:
      return (bits & 0x30u) != 0;
    case MaterialRayType::GI:
      return true;
  }
  return true;
}

// Holds the state of one walk. run changes m_u and m_out without resetting them, so each
// resolution needs a new object.
class Resolver {
 public:
  Resolver(const MaterialTables& t, const MaterialHitInfo& i) : m_tables(t), m_info(i), m_u(i.u) {}

  ResolvedMaterial run(int32_t index) {
    // Eight wrappers use depths 0 to 7 and the pass at depth 8 reads the BRDF index they lead to;
    // a ninth wrapper ends the walk at -1.
    for (int depth = 0; depth <= kMaxWrapperDepth; ++depth) {
      if (index == kNoMaterial) return done(-1);
      // The complement makes position 0 expressible as a negative index: -1 is BRDF 0, -3 is BRDF
      // 2.
      if (index < 0) return done(~index);
      if (size_t(index) >= m_tables.wrappers.size()) return done(-1);
      const HLSLMaterialData& r = m_tables.wrappers[size_t(index)];
      switch (r.kind()) {
        case 1:
          index = multi(r);
          break;
        case 2:
          index = twoSided(r);
          break;
        case 3:
          if (!visibleTo(uint32_t(r.words[0]), m_info.rayType)) {
            m_out.visible = false;
            return done(-1);
          }
          // Only ever cleared, so one wrapper without the bit turns shadows off whatever the
          // wrappers inside it say.
          if ((r.flags & 0x10u) == 0) m_out.receivesShadows = false;
          index = r.primary;
          break;
        case 4:
          // The inner select wins: its ids are the ones the base's graphs name.
          m_out.uvwSelect[0] = r.extraOffsetA;
          m_out.uvwSelect[1] = r.extraOffsetB;
          index = r.primary;
          break;
        case 7:
          index = r.primary;
          break;
        case 5:
          // The enum's order is the order of the words: camera 0, GI 1, reflection 2, refraction
          // 3, shadow 4. Reordering MaterialRayType would select other materials.
          index = r.words[std::min(int(m_info.rayType), 4)];
          break;
        case 6:
          index = layered(r);
          break;
        default:
          return done(-1);
      }
    }
    return done(-1);  // nested too deep
  }

 private:
  // A position outside the table becomes -1, so callers may index the table with any result that
  // is not negative.
  ResolvedMaterial done(int32_t brdf) {
    m_out.brdf = brdf >= 0 && size_t(brdf) < m_tables.brdfs.size() ? brdf : -1;
    return m_out;
  }

  const HLSLBRDFData* brdf(int32_t position) const {
    return position >= 0 && size_t(position) < m_tables.brdfs.size() ? &m_tables.brdfs[size_t(position)]
                                                                     : nullptr;
  }

  PtVec3 input(const HLSLBRDFData& r, int k) const {
    if (m_info.inputs) return m_info.inputs->input(r, k);
    return {r.inputs[k].value[0], r.inputs[k].value[1], r.inputs[k].value[2]};
  }

  // Ids 0 to 9 sit in the record itself; others, negative ones included, go through the keyed
  // table and fall back to the primary material.
  int32_t multi(const HLSLMaterialData& r) const {
    const int32_t id = multiMaterialId(r, m_tables.extra, m_info.faceMaterialId);
    if (id >= 0 && id <= 9) return r.words[id];
    return extraTableLookup(m_tables.extra, r.extraOffsetA, id, r.primary);
  }

  // A sheet: of what reaches it, 1 - t is shaded by the facing side's
  // material and t by the far side's, as a viewer on that side sees it.
  int32_t twoSided(const HLSLMaterialData& r) {
    const int32_t front = r.words[0], back = r.words[1];
    PtVec3 t;
    if (r.flags & 0x10u) {
      const HLSLBRDFData* aux = brdf(r.words[2]);
      // Without the auxiliary record the sheet counts as opaque and the facing side is shaded.
      t = aux ? input(*aux, 0) : PtVec3{};
    } else {
      t = {std::bit_cast<float>(r.words[2]), std::bit_cast<float>(r.words[3]),
           std::bit_cast<float>(r.words[4])};
    }
    t = clamp01(isFinite(t) ? t : PtVec3{});
    if (r.flags & 0x20u) t *= clamp01(frontDiffuse(front));
    // Once an outer sheet was passed to its far side, an inner one is seen from behind, so the
    // facing flips.
    const bool facingFront = m_info.frontFace != m_out.throughSheet;
    const int32_t near = facingFront ? front : back, far = facingFront ? back : front;
    // The mean translucency is the chance of taking the far side; dividing by it keeps the
    // expected colour. With t = (0.2, 0.4, 0.6), p is 0.4: u = 0.1 picks the far side, weighs it
    // (0.5, 1, 1.5) and leaves u = 0.25, while u = 0.7 picks the near side and leaves u = 0.5.
    const float p = mean(t);
    if (p <= 0.0f) return near;
    if (p >= 1.0f || m_u < p) {
      m_u = p >= 1.0f ? m_u : m_u / p;
      m_out.weight *= t * (1.0f / p);
      m_out.throughSheet = !m_out.throughSheet;
      return far;
    }
    m_u = (m_u - p) / (1.0f - p);
    m_out.weight *= (PtVec3{1.0f} - t) * (1.0f / (1.0f - p));
    return near;
  }

  // The diffuse colour of the front material: of its BRDF when it is one,
  // of what a material id or a UVW select wraps; white otherwise.
  PtVec3 frontDiffuse(int32_t index) const {
    for (int depth = 0; depth < kMaxWrapperDepth; ++depth) {
      if (index < 0 && index != kNoMaterial) {
        const HLSLBRDFData* b = brdf(~index);
        return b ? input(*b, 0) : PtVec3{1.0f};
      }
      if (index == kNoMaterial || size_t(index) >= m_tables.wrappers.size()) break;
      const HLSLMaterialData& r = m_tables.wrappers[size_t(index)];
      // Kind 3 is looked through as well, without testing its visibility bits. Other kinds would
      // need a pick of their own and count as white, which leaves the translucency untinted.
      if (r.kind() != 4 && r.kind() != 7 && r.kind() != 3) break;
      index = r.primary;
    }
    return PtVec3{1.0f};
  }

  // Layer j weighs w_j. Normal mode stacks the layers, the last on top: c_j
  // = w_j prod_{k>j} (1 - w_k), and the bottom layer takes what is left.
  // Additive mode sums them, scaled down where the sum passes 1. Either way
  // sum c_j <= 1 per channel: one layer is picked by mean(c_j) and weighs
  // c_j / p_j.
  int32_t layered(const HLSLMaterialData& r) {
    const int count = std::clamp(r.count, 0, 10);
    if (count == 0) return kNoMaterial;
    const HLSLBRDFData* aux = brdf(r.primary);
    PtVec3 c[10];
    for (int j = 0; j < count; ++j) {
      const PtVec3 w = aux ? input(*aux, j) : PtVec3{1.0f};
      c[j] = clamp01(isFinite(w) ? w : PtVec3{});
    }
    if (r.flags & 0x10u) {
      PtVec3 sum;
      for (int j = 0; j < count; ++j) sum += c[j];
      const PtVec3 scale{1.0f / std::max(sum.x, 1.0f), 1.0f / std::max(sum.y, 1.0f),
                         1.0f / std::max(sum.z, 1.0f)};
      for (int j = 0; j < count; ++j) c[j] *= scale;
    } else {
      // Walks from the top layer down, with left holding what the layers above let through.
      // Weights 1, 0.5, 0.25 give c_2 = 0.25, c_1 = 0.5 x 0.75 = 0.375 and c_0 = 0.375; the bottom
      // layer's own weight is not used.
      PtVec3 left{1.0f};
      for (int j = count - 1; j >= 1; --j) {
        const PtVec3 w = c[j];
        c[j] = w * left;
        left *= PtVec3{1.0f} - w;
      }
      c[0] = left;
    }
    float total = 0.0f;
    for (int j = 0; j < count; ++j) total += mean(c[j]);
    // Written as a negated test so that a NaN total would end here too. The weight of zero makes
    // the layer returned contribute nothing.
    if (!(total > 0.0f)) {
      m_out.weight = PtVec3{};
      return r.words[0];
    }
    float x = m_u * total;
    // The last layer stands in when rounding leaves x past every interval; the loop below then
    // steps back from layers of zero weight, which would divide by zero.
    int pick = count - 1;
    for (int j = 0; j < count; ++j) {
      const float p = mean(c[j]);
      if (p > 0.0f && x < p) {
        pick = j;
        break;
      }
      x -= p;
    }
    while (pick > 0 && !(mean(c[pick]) > 0.0f)) --pick;
    const float p = mean(c[pick]) / total;
    // The position within the chosen interval becomes the next uniform number. With means 0.375,
    // 0.375, 0.25 and u = 0.5, layer 1 is picked with x = 0.125 and u becomes 1/3. The upper clamp
    // is the largest float below 1.
    m_u = std::clamp(x / std::max(mean(c[pick]), 1e-30f), 0.0f, 0.99999994f);
    m_out.weight *= c[pick] * (1.0f / p);
    return r.words[pick];
  }

  const MaterialTables& m_tables;
  const MaterialHitInfo& m_info;
  float m_u;
  ResolvedMaterial m_out;
};

}  // namespace

// A positive head n starts a dense table: first key, then n values, so {3, 10, a, b, c} maps 11 to
// b. A negative head -n starts a sparse one: n keys, then n values, so {-2, 4, 9, a, b} maps 9 to
// b.
int32_t extraTableLookup(std::span<const int32_t> extra, int32_t offset, int32_t key, int32_t fallback) {
  if (offset < 0 || size_t(offset) >= extra.size()) return fallback;
  const size_t o = size_t(offset);
  const int32_t head = extra[o];
  if (head > 0) {
    if (o + 1 >= extra.size()) return fallback;
    // Taken in 64 bits, as the difference of two int32 keys can overflow.
    const int64_t at = int64_t(key) - int64_t(extra[o + 1]);
    if (at < 0 || at >= head || o + 2 + size_t(at) >= extra.size()) return fallback;
    return extra[o + 2 + size_t(at)];
  }
  if (head < 0) {
    const size_t n = size_t(-int64_t(head));
    if (o + 1 + 2 * n > extra.size()) return fallback;
    // The binary search relies on the keys being stored in ascending order.
    const std::span<const int32_t> keys = extra.subspan(o + 1, n);
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key) return fallback;
    return extra[o + 1 + n + size_t(it - keys.begin())];
  }
  return fallback;
}

int32_t multiMaterialId(const HLSLMaterialData& r, std::span<const int32_t> extra, int32_t faceId) {
  int32_t id = faceId;
  if ((r.flags & 0x20u) && r.extraOffsetB >= 0 && size_t(r.extraOffsetB) < extra.size()) {
    // The TexExtMaterialID list maps face ids to ids: one value per face id,
    // or with 0x40 one bit per face id.
    const size_t o = size_t(r.extraOffsetB);
    const int32_t count = extra[o];
    if (id >= 0 && id < count) {
      if (r.flags & 0x40u) {
        // Face id 37 reads bit 5 of the second word after the count. A word past the end of the
        // data gives id 0, whereas a missing value in the other layout keeps the face id.
        const size_t word = o + 1 + size_t(id) / 32;
        id = word < extra.size() ? int32_t((uint32_t(extra[word]) >> (uint32_t(id) % 32)) & 1u) : 0;
      } else {
        id = o + 1 + size_t(id) < extra.size() ? extra[o + 1 + size_t(id)] : id;
      }
    }
  }
  if ((r.flags & 0x10u) && r.count >= 0) {
    // The count is the largest id, hence the + 1. Adding range again brings negative remainders
    // back: with a count of 3, id 5 becomes 1 and -1 becomes 3.
    const int64_t range = int64_t(r.count) + 1;
    id = int32_t(((int64_t(id) % range) + range) % range);
  }
  return id;
}

ResolvedMaterial resolveMaterial(const MaterialTables& tables, int32_t materialIndex,
                                 const MaterialHitInfo& info) {
  return Resolver(tables, info).run(materialIndex);
}

namespace {

// Lets the resolver evaluate inputs at the hit without knowing the scene. It keeps references
// only, so the scene and the hit must outlive it.
class SceneInputs final : public MaterialInputSource {
 public:
  SceneInputs(PathSceneView& s, const SurfaceHit& h) : m_scene(s), m_hit(h) {}
  PtVec3 input(const HLSLBRDFData& record, int k) override { return m_scene.materialInput(m_hit, record, k); }

 private:
  PathSceneView& m_scene;
  const SurfaceHit& m_hit;
};

}  // namespace

HitMaterial resolveHitMaterial(PathSceneView& scene, const SurfaceHit& hit, MaterialRayType type,
                               bool frontFace, float pick) {
  HitMaterial out;
  // Until a select is resolved (a plain record, the wrappers' own inputs), none.
  scene.useUvwSelect(out.uvwSelect);
  if (hit.wrapper < 0) {
    out.record = &scene.material(hit.material);
    return out;
  }
  SceneInputs inputs(scene, hit);
  MaterialHitInfo info;
  info.rayType = type;
  info.frontFace = frontFace;
  info.faceMaterialId = hit.faceMaterialId;
  info.u = pick;
  info.inputs = &inputs;
  const ResolvedMaterial r =
      resolveMaterial({scene.wrappers, scene.wrapperExtra, scene.materials}, hit.wrapper, info);
  out.record = &scene.material(r.brdf);
  out.weight = r.weight;
  out.visible = r.visible;
  out.receivesShadows = r.receivesShadows;
  out.throughSheet = r.throughSheet;
  out.uvwSelect[0] = r.uvwSelect[0];
  out.uvwSelect[1] = r.uvwSelect[1];
  // Set after the walk, whose own input lookups had to run without tables, so that inputs
  // evaluated from here on use the chosen select.
  scene.useUvwSelect(out.uvwSelect);
  return out;
}

// With no input source, layer weights and translucency come from the records' entries, not from
// graphs or textures. The pick's weight is dropped, and the result may point at defaultMaterial,
// which must then outlive its use.
const HLSLBRDFData* shadowMaterial(const MaterialTables& tables, int32_t wrapper, bool frontFace,
                                   int32_t faceMaterialId, const HLSLBRDFData& defaultMaterial) {
  MaterialHitInfo info;
  info.rayType = MaterialRayType::Shadow;
  info.frontFace = frontFace;
  info.faceMaterialId = faceMaterialId;
  const ResolvedMaterial r = resolveMaterial(tables, wrapper, info);
  if (!r.visible) return nullptr;
  return r.brdf >= 0 ? &tables.brdfs[size_t(r.brdf)] : &defaultMaterial;
}

}  // namespace zvdx::kernels
