#include "zvdx/kernels/hair_generation_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_record.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ConstantData;
using d3d12::engine::ResourceView;
using d3d12::rt::HitState;
using d3d12::rt::IntersectionReporter;
using d3d12::rt::RayGenerationKernel;
using d3d12::rt::ShaderContext;

namespace reg {
constexpr uint32_t kConstants = 136, kFaceList = 137, kAreaList = 138, kMaterialIds = 139;
constexpr uint32_t kVertices = 140, kTriangles = 141, kFaceIds = 142, kTree = 143, kThreadBoxes = 144;
constexpr uint32_t kChunkSpace = 3;
// The hair buffers of a geometry's table (space 1).
constexpr uint32_t kGeometrySpace = 1, kPositionsAndDirs = 11, kStrandIndex = 12, kFirstSegment = 13,
                   kLength = 14, kUVW = 15;
}  // namespace reg

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 normalized(V3 a, V3 fallback) {
  const float l = std::sqrt(dot(a, a));
  return l > 1e-20f ? a * (1.0f / l) : fallback;
}
V3 load3(const float* p) { return {p[0], p[1], p[2]}; }

// A counter-based hash: the same numbers for a strand on every device and
// with any number of workers.
float unit(uint32_t strand, uint32_t stream) { return noderec::unitOf(noderec::mixWords(strand, stream)); }

// One strand's numbers, in this order: number k is unit(strand, k), the
// curl's only with curl. Four at a time in vector lanes where the compiler
// has them (the same integer arithmetic, so the same numbers).
enum : uint32_t { kRootA, kRootB, kDirX, kDirY, kDirZ, kLength, kThickness, kGravity, kCurlRadius, kCurlPhase };
struct StrandNumbers {
  float u[12];
  [[gnu::always_inline]] StrandNumbers(uint32_t strand, bool curl) {
#if defined(__GNUC__)
    using U4 = uint32_t __attribute__((vector_size(16)));
    using I4 = int32_t __attribute__((vector_size(16)));
    using F4 = float __attribute__((vector_size(16)));
    // noderec::unitOf, lane by lane.
    for (uint32_t group = 0; group < (curl ? 3u : 2u); ++group) {
      const U4 h = noderec::mixWordLanes(U4{} + strand, U4{0, 1, 2, 3} + 4 * group);
      const F4 f = __builtin_convertvector(I4(h >> 8), F4) * (1.0f / 16777216.0f);
      std::memcpy(u + 4 * group, &f, sizeof f);
    }
#else
    for (uint32_t k = 0; k < (curl ? 10u : 8u); ++k) u[k] = unit(strand, k);
#endif
  }
  float operator[](uint32_t k) const { return u[k]; }
};
constexpr uint32_t kAreaRounding = 0x61726561u;

inline V3 toWorld(const HairConstants& c, V3 p) {
  const auto& m = c.transform;
  return {m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0],
          m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1],
          m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z + m[3][2]};
}
V3 normalToWorld(const HairConstants& c, V3 n) {
  const auto& r = c.normalRows;
  return {r[0][0] * n.x + r[1][0] * n.y + r[2][0] * n.z, r[0][1] * n.x + r[1][1] * n.y + r[2][1] * n.z,
          r[0][2] * n.x + r[1][2] * n.y + r[2][2] * n.z};
}

// Node k of level `level` (0 the leaves) of a bottom-up tree of `leaves`
// leaves stored from `base`.
uint64_t nodeAt(uint64_t base, uint64_t leaves, int32_t level, uint64_t k) {
  return base + 2 * leaves - 2 * (leaves >> level) + k;
}

struct TreeShape {
  uint64_t faceLeaves, threadLeaves, threadBase;
  int32_t faceLevels, threadLevels;
  int32_t blockLevel;  // the face-tree level whose nodes are the thread leaves (faceLeaves >= threadLeaves)
};
TreeShape shapeOf(const HairConstants& c) {
  TreeShape s;
  s.faceLevels = std::clamp(c.faceLevels, 1, 31);
  s.threadLevels = std::clamp(c.threadLevels, 1, 31);
  s.faceLeaves = uint64_t(1) << (s.faceLevels - 1);
  s.threadLeaves = uint64_t(1) << (s.threadLevels - 1);
  s.threadBase = uint64_t(1) << s.faceLevels;
  s.blockLevel = s.faceLevels >= s.threadLevels ? s.faceLevels - s.threadLevels : 0;
  return s;
}

// The part's triangle of face list entry (or face) `face`; -1 for none.
int64_t triangleOf(const HairConstants& c, const HairSourceView& s, int64_t face) {
  const int64_t triangles = int64_t(s.triangleWords / 3);
  int64_t t = face;
  if (c.placement == 1) t = uint64_t(face) < s.faceListLength ? s.faceList[face] : -1;
  return t >= 0 && t < triangles ? t : -1;
}

bool corners(const HairConstants& c, const HairSourceView& s, int64_t triangle, V3 (&p)[3]) {
  const uint32_t stride = uint32_t(std::max(3, c.vertexStride));
  for (int k = 0; k < 3; ++k) {
    const uint64_t v = s.triangles[3 * triangle + k];
    if ((v + 1) * stride > s.vertexFloats) return false;
    p[k] = load3(s.vertices + v * stride);
  }
  return true;
}

bool materialMatches(const HairConstants& c, const HairSourceView& s, int64_t triangle) {
  if (c.placement != 2 || !s.faceIds) return true;
  if (uint64_t(triangle) >= s.faceIdCount) return false;
  const int32_t id = int32_t(s.faceIds[triangle]);
  if (c.materialIdListLength > 0 && s.materialIds) {
    const int32_t* end = s.materialIds + std::min<uint64_t>(s.materialIdCount, uint64_t(c.materialIdListLength));
    return std::binary_search(s.materialIds, end, id);
  }
  return id == c.materialId;
}

// Launch `thread`'s share [begin, end) of n items.
void shareOf(uint64_t n, uint32_t thread, int32_t threads, uint64_t& begin, uint64_t& end) {
  const uint64_t t = uint64_t(std::max(1, threads));
  begin = n * thread / t;
  end = n * (uint64_t(thread) + 1) / t;
}

// The fur's texture nodes in the order of their result slots (offsets 260 to 288).
enum HairTexture : int32_t {
  kTexBendDirection,
  kTexInitialDirection,
  kTexLength,
  kTexThickness,
  kTexGravity,
  kTexBend,
  kTexDensity,
  kTexCurl
};

bool textured(const HairConstants& c, const HairSourceView& s, int32_t texture) {
  return s.textures && c.shadingGraph >= 0 && c.textureSlots[texture] >= 0;
}

// A scalar texture's factor: the first channel of its result, not below 0.
float factorOf(const HairConstants& c, const float* slots, uint32_t count, int32_t texture) {
  const int32_t slot = c.textureSlots[texture];
  if (!slots || slot < 0 || uint32_t(slot) >= count) return 1.0f;
  const float f = slots[slot];
  return std::isfinite(f) ? std::max(f, 0.0f) : 1.0f;
}

// A direction texture's colour as a vector of the root's frame (x along the
// face's first edge, z the normal): 2 c - 1; false without the texture.
bool directionOf(const HairConstants& c, const float* slots, uint32_t count, int32_t texture, V3& out) {
  const int32_t slot = c.textureSlots[texture];
  if (!slots || slot < 0 || uint64_t(slot) + 3 > count) return false;
  out = V3{2 * slots[slot] - 1, 2 * slots[slot + 1] - 1, 2 * slots[slot + 2] - 1};
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

// The part's UVW at barycentrics (b0, b1, b2) of a triangle: its first UVW
// channel, else (b1, b2, 0).
[[gnu::noinline]] void uvwChannelAt(const HairConstants& c, const HairSourceView& s, int64_t triangle, float b0,
                                    float b1, float b2, float (&uvw)[3]);
// Inlined: most parts have no UVWs.
[[gnu::always_inline]] inline void uvwAt(const HairConstants& c, const HairSourceView& s, int64_t triangle, float b0,
                                         float b1, float b2, float (&uvw)[3]) {
  uvw[0] = b1, uvw[1] = b2, uvw[2] = 0.0f;
  if (c.uvwOffset > 0) uvwChannelAt(c, s, triangle, b0, b1, b2, uvw);
}
void uvwChannelAt(const HairConstants& c, const HairSourceView& s, int64_t triangle, float b0, float b1, float b2,
                  float (&uvw)[3]) {
  const uint32_t stride = uint32_t(std::max(3, c.vertexStride));
  for (int a = 0; a < 2; ++a) {
    uvw[a] = 0;
    for (int k = 0; k < 3; ++k) {
      const uint64_t at = uint64_t(s.triangles[3 * triangle + k]) * stride + uint64_t(c.uvwOffset) + a;
      if (at < s.vertexFloats) uvw[a] += s.vertices[at] * (k == 0 ? b0 : k == 1 ? b1 : b2);
    }
  }
}

// What the strands of one face share: its corners, its world normal and,
// for the root's textures only, the world direction of its first edge across
// the normal.
struct FaceFrame {
  int64_t triangle = -1;
  V3 p[3];
  V3 normal, tangent;
  bool valid = false;
#if defined(__SSE2__)
  __m128 q[3];  // the corners as (x, y, z, 0)
#endif
};
FaceFrame frameOf(const HairConstants& c, const HairSourceView& s, int64_t triangle, bool withTangent) {
  FaceFrame f;
  f.triangle = triangle;
  f.valid = triangle >= 0 && corners(c, s, triangle, f.p);
  if (!f.valid) return f;
#if defined(__SSE2__)
  for (int k = 0; k < 3; ++k) f.q[k] = _mm_setr_ps(f.p[k].x, f.p[k].y, f.p[k].z, 0.0f);
#endif
  f.normal = normalized(normalToWorld(c, cross(f.p[1] - f.p[0], f.p[2] - f.p[0])), {0, 0, 1});
  if (!withTangent) return f;
  const V3 edge = toWorld(c, f.p[1]) - toWorld(c, f.p[0]);
  const V3 across = edge - f.normal * dot(edge, f.normal);
  f.tangent = normalized(across, std::fabs(f.normal.x) < 0.9f ? normalized(cross(f.normal, {1, 0, 0}), {0, 1, 0})
                                                              : normalized(cross(f.normal, {0, 1, 0}), {1, 0, 0}));
  return f;
}
V3 fromFrame(const FaceFrame& f, V3 v) {
  return f.tangent * v.x + cross(f.normal, f.tangent) * v.y + f.normal * v.z;
}

struct Bounds {
  V3 lo{1e20f, 1e20f, 1e20f}, hi{-1e20f, -1e20f, -1e20f};
};

// What every strand of a launch shares, worked out once: the clamped
// variances, the knots' spacing, the pull, the transform's columns.
struct StrandPlan {
  int32_t knots = 2;
  float spans = 1, step = 1;  // knots - 1 and its inverse
  float lengthVar = 0, thicknessVar = 0, gravityVar = 0, taper = 0, curlRadiusVar = 0, curlStep = 0;
  bool curl = false;
  bool rootTextures = false;  // a texture other than the density runs at each root
  V3 pull;
#if defined(__SSE2__)
  __m128 column[4];  // the transform's columns (x, y, z, 0)
  // For the first knot groups: t of the group's four knots, and their taper.
  static constexpr int32_t kGroups = 16;
  __m128 t[kGroups], tapered[kGroups];
#endif
};
#if defined(__SSE2__)
// t and 1 - taper t of the four knots from j.
inline __m128 groupT(const StrandPlan& p, int32_t j) {
  return _mm_mul_ps(_mm_add_ps(_mm_set1_ps(float(j)), _mm_setr_ps(0, 1, 2, 3)), _mm_set1_ps(p.step));
}
inline __m128 groupTaper(const StrandPlan& p, __m128 t4) {
  return _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(p.taper), t4));
}
#endif
StrandPlan planOf(const HairConstants& c, const HairSourceView& s) {
  StrandPlan p;
  p.knots = std::max(2, c.knots);
  p.spans = float(p.knots - 1);
  p.step = 1.0f / p.spans;
  p.lengthVar = std::clamp(c.lengthVar, 0.0f, 1.0f);
  p.thicknessVar = std::clamp(c.thicknessVar, 0.0f, 1.0f);
  p.gravityVar = std::clamp(c.gravityVar, 0.0f, 1.0f);
  p.taper = std::clamp(c.taper, 0.0f, 1.0f);
  p.curlRadiusVar = std::clamp(c.curlRadiusVar, 0.0f, 1.0f);
  p.curlStep = c.curlAngle * 0.017453292519943295f;
  p.curl = c.curlEnabled != 0;
  if (s.textures && c.shadingGraph >= 0)
    for (int32_t k = 0; k < 8; ++k) p.rootTextures |= k != kTexDensity && c.textureSlots[k] >= 0;
  p.pull = load3(c.gravity);
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) p.column[k] = _mm_setr_ps(c.transform[k][0], c.transform[k][1], c.transform[k][2], 0.0f);
  for (int32_t g = 0; g < StrandPlan::kGroups; ++g) {
    p.t[g] = groupT(p, 4 * g);
    p.tapered[g] = groupTaper(p, p.t[g]);
  }
#endif
  return p;
}

// The box around the knots of a launch's strands, which is the box around
// their segments.
#if defined(__SSE2__)
struct KnotBounds {
  __m128 lo = _mm_set1_ps(1e20f), hi = _mm_set1_ps(-1e20f);
  Bounds bounds() const {
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo), _mm_store_ps(h, hi);
    return {{l[0], l[1], l[2]}, {h[0], h[1], h[2]}};
  }
};
#else
struct KnotBounds {
  Bounds b;
  Bounds bounds() const { return b; }
};
#endif

// A chunk's six buffers as the strands are written into them: the strands
// the chunk holds, those whose slots fit its buffers, and the elements of
// the per-strand buffers.
struct ChunkOut {
  float* points = nullptr;
  float* boxes = nullptr;
  uint32_t* owners = nullptr;
  uint32_t* firstSegments = nullptr;
  float* lengths = nullptr;
  float* uvws = nullptr;
  uint64_t strands = 0, fitting = 0, firstCount = 0, uvwCount = 0;
};
ChunkOut chunkOut(std::byte* const* data, const uint64_t* bytes, uint64_t perChunk, int32_t knots) {
  ChunkOut o;
  o.points = reinterpret_cast<float*>(data[kHairChunkPositionsAndDirs]);
  o.boxes = reinterpret_cast<float*>(data[kHairChunkBoxes]);
  o.owners = reinterpret_cast<uint32_t*>(data[kHairChunkStrandIndex]);
  o.firstSegments = reinterpret_cast<uint32_t*>(data[kHairChunkFirstSegment]);
  o.lengths = reinterpret_cast<float*>(data[kHairChunkLength]);
  o.uvws = reinterpret_cast<float*>(data[kHairChunkUVW]);
  o.strands = std::min<uint64_t>(perChunk, bytes[kHairChunkLength] / 4);
  const uint64_t k = uint64_t(knots);
  o.fitting = std::min({o.strands, bytes[kHairChunkPositionsAndDirs] / (24 * k), bytes[kHairChunkBoxes] / (24 * k),
                        bytes[kHairChunkStrandIndex] / (4 * k)});
  o.firstCount = bytes[kHairChunkFirstSegment] / 4;
  o.uvwCount = bytes[kHairChunkUVW] / 12;
  return o;
}

// The values a strand's knots are made from.
struct StrandShape {
  V3 direction, gravity;
  float radius = 0, segment = 0;
  float curlRadius = 0, curlPhase = 0;  // without curl the radius is 0
  V3 side, up;                          // the plane of the curl's circle
};

// The curl's offset from the spine of knot j, at t along the strand.
V3 curlAt(const StrandPlan& plan, const StrandShape& sh, int32_t j, float t) {
  const float a = sh.curlPhase + plan.curlStep * float(j);
  return (sh.side * (std::cos(a) - std::cos(sh.curlPhase)) + sh.up * (std::sin(a) - std::sin(sh.curlPhase))) *
         (sh.curlRadius * t);
}

// The root's textures turn and scale the strand's values; kept out of the
// way of the strands of furs without textures.
[[gnu::noinline]] void textureRoot(const HairConstants& c, const HairSourceView& s, const FaceFrame& face,
                                   uint32_t strand, V3 root, const float (&uvw)[3], bool curl, V3& initial, V3& pull,
                                   float& length, float& radius, float& gravityScale, float& bendFactor,
                                   float& curlRadius) {
  HairTexturePoint at{{root.x, root.y, root.z}, {face.normal.x, face.normal.y, face.normal.z},
                      {uvw[0], uvw[1], uvw[2]}, strand, uint32_t(face.triangle)};
  uint32_t count = 0;
  const float* graph = s.textures->run(at, count);
  if (!graph) return;
  V3 towards;
  if (directionOf(c, graph, count, kTexInitialDirection, towards))
    initial = normalized(fromFrame(face, towards), face.normal);
  // The bend direction turns the pull and keeps its strength.
  if (directionOf(c, graph, count, kTexBendDirection, towards))
    pull = normalized(fromFrame(face, towards), {0, 0, 0}) * std::sqrt(dot(pull, pull));
  length *= factorOf(c, graph, count, kTexLength);
  radius *= factorOf(c, graph, count, kTexThickness);
  gravityScale *= factorOf(c, graph, count, kTexGravity);
  bendFactor = factorOf(c, graph, count, kTexBend);
  if (curl) curlRadius *= factorOf(c, graph, count, kTexCurl);
}

#if defined(__SSE2__)
using KnotPoint = __m128;
#define SOLVANE_HAIR_INLINE __attribute__((always_inline))

// Writes a strand's knots and segment boxes from its root, grows `bounds`
// around the knots, and gives the strand's length along its knots with curl.
// A knot a register (x, y, z, 0). Each store of four floats spills one into
// the next knot or box, which is written after it; the last knot is written
// without.
template <bool kCurled>
[[gnu::always_inline]] inline float walkKnots(const StrandPlan& plan, const StrandShape& sh, __m128 root,
                                              float* points, float* boxes, uint32_t* owners, uint32_t owner,
                                              KnotBounds& bounds) {
  const int32_t knots = plan.knots;
  const __m128 segment4 = _mm_set1_ps(sh.segment), radius4 = _mm_set1_ps(sh.radius);
  const __m128 directionX = _mm_set1_ps(sh.direction.x), directionY = _mm_set1_ps(sh.direction.y),
               directionZ = _mm_set1_ps(sh.direction.z), gravityX = _mm_set1_ps(sh.gravity.x),
               gravityY = _mm_set1_ps(sh.gravity.y), gravityZ = _mm_set1_ps(sh.gravity.z);
  const __m128 one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(1e-30f);
  const __m128i owner4 = _mm_set1_epi32(int32_t(owner));
  // The headings normalise(direction + gravity t) of the four knots from j at
  // once: (x² + y²) + z², exact sqrt and division, then one register a knot;
  // and the knots' tapered radii.
  struct Four {
    __m128 heading[4], radius;
  };
  auto fourFrom = [&](int32_t g) SOLVANE_HAIR_INLINE {
    Four f;
    const int32_t j = 4 * g;
    const __m128 t4 = g < StrandPlan::kGroups ? plan.t[g] : groupT(plan, j);
    f.radius = _mm_mul_ps(radius4, g < StrandPlan::kGroups ? plan.tapered[g] : groupTaper(plan, t4));
    const __m128 x = _mm_add_ps(directionX, _mm_mul_ps(gravityX, t4));
    const __m128 y = _mm_add_ps(directionY, _mm_mul_ps(gravityY, t4));
    const __m128 z = _mm_add_ps(directionZ, _mm_mul_ps(gravityZ, t4));
    const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const __m128 inv = _mm_div_ps(one, _mm_sqrt_ps(_mm_max_ps(l2, tiny)));
    const __m128 keep = _mm_cmpgt_ps(l2, tiny);
    __m128 hx = _mm_mul_ps(x, inv), hy = _mm_mul_ps(y, inv), hz = _mm_mul_ps(z, inv);
    if (_mm_movemask_ps(keep) != 0xF) {
      auto pick = [&](__m128 v, __m128 fallback) {
        return _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, fallback));
      };
      hx = pick(hx, directionX), hy = pick(hy, directionY), hz = pick(hz, directionZ);
    }
    __m128 hw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(hx, hy, hz, hw);
    f.heading[0] = hx, f.heading[1] = hy, f.heading[2] = hz, f.heading[3] = hw;
    return f;
  };
  float walked = 0;
  __m128 spine = root, previous = root, previousLo = root, previousHi = root, lo = bounds.lo, hi = bounds.hi;
  // Knot k of the group from knot j, whose knots and boxes start at `at` and
  // `box` and which holds `left` knots of the strand.
  auto knot = [&](int32_t j, auto k, float* at, float* box, int32_t left, __m128 heading, __m128 r,
                  auto mayBeLast) SOLVANE_HAIR_INLINE {
    constexpr int32_t kAt = decltype(k)::value;
    at += 6 * kAt, box += 6 * kAt;
    j += kAt;
    __m128 point = spine;
    if (j > 0) {
      spine = _mm_add_ps(spine, _mm_mul_ps(heading, segment4));
      point = spine;
      if constexpr (kCurled) {
        const V3 offset = curlAt(plan, sh, j, float(j) * plan.step);
        point = _mm_add_ps(point, _mm_setr_ps(offset.x, offset.y, offset.z, 0.0f));
      }
    }
    const __m128 knotLo = _mm_sub_ps(point, r), knotHi = _mm_add_ps(point, r);
    const __m128 tangent = _mm_mul_ps(heading, r);
    _mm_storeu_ps(at, point);
    if (decltype(mayBeLast)::value && kAt + 1 == left) {
      // (z, tangent) from the point's third float: nothing past the strand.
      const __m128 zt = _mm_shuffle_ps(point, tangent, _MM_SHUFFLE(0, 0, 2, 2));
      _mm_storeu_ps(at + 2, _mm_shuffle_ps(zt, tangent, _MM_SHUFFLE(2, 1, 2, 0)));
    } else {
      _mm_storeu_ps(at + 3, tangent);
    }
    lo = _mm_min_ps(lo, knotLo), hi = _mm_max_ps(hi, knotHi);
    if (j > 0) {
      box -= 6;
      _mm_storeu_ps(box, _mm_min_ps(previousLo, knotLo));
      _mm_storeu_ps(box + 3, _mm_max_ps(previousHi, knotHi));
      if constexpr (kCurled) {
        const __m128 e = _mm_sub_ps(point, previous), e2 = _mm_mul_ps(e, e);
        walked += std::sqrt(_mm_cvtss_f32(_mm_add_ss(_mm_add_ss(e2, _mm_shuffle_ps(e2, e2, 1)), _mm_movehl_ps(e2, e2))));
      }
    }
    previous = point, previousLo = knotLo, previousHi = knotHi;
  };
  // Groups of four knots; only the last group holds the strand's last knot.
  auto group = [&](int32_t g, auto tail) SOLVANE_HAIR_INLINE {
    constexpr bool kTail = decltype(tail)::value;
    const int32_t j = 4 * g;
    const Four f = fourFrom(g);
    // The strand's slot in each of its knots; a short last group one by one.
    if (!kTail || knots - j == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(owners + j), owner4);
    } else {
      for (int32_t k = j; k < knots; ++k) owners[k] = owner;
    }
    float* const at = points + 6 * j;
    float* const box = boxes + 6 * j;
    const int32_t left = knots - j;
    using std::integral_constant;
    knot(j, integral_constant<int32_t, 0>{}, at, box, left, f.heading[0], _mm_shuffle_ps(f.radius, f.radius, 0x00), tail);
    if (kTail && left <= 1) return;
    knot(j, integral_constant<int32_t, 1>{}, at, box, left, f.heading[1], _mm_shuffle_ps(f.radius, f.radius, 0x55), tail);
    if (kTail && left <= 2) return;
    knot(j, integral_constant<int32_t, 2>{}, at, box, left, f.heading[2], _mm_shuffle_ps(f.radius, f.radius, 0xAA), tail);
    if (kTail && left <= 3) return;
    knot(j, integral_constant<int32_t, 3>{}, at, box, left, f.heading[3], _mm_shuffle_ps(f.radius, f.radius, 0xFF), tail);
  };
  // The first group on its own, so that its knot 0 is known there.
  int32_t g = 0;
  if (knots > 4)
    for (group(0, std::false_type{}), g = 1; 4 * g + 4 < knots; ++g) group(g, std::false_type{});
  group(g, std::true_type{});
  bounds.lo = lo, bounds.hi = hi;
  // The last slot of a strand holds no segment.
  float* last = boxes + 6 * (knots - 1);
  _mm_storeu_ps(last, _mm_setr_ps(1e20f, 1e20f, 1e20f, -1e20f));
  _mm_storeu_ps(last + 2, _mm_setr_ps(1e20f, -1e20f, -1e20f, -1e20f));
  return walked;
}
#undef SOLVANE_HAIR_INLINE
#else
using KnotPoint = V3;

template <bool kCurled>
float walkKnots(const StrandPlan& plan, const StrandShape& sh, V3 root, float* points, float* boxes,
                uint32_t* owners, uint32_t owner, KnotBounds& bounds) {
  for (int32_t j = 0; j < plan.knots; ++j) owners[j] = owner;
  V3 spine = root, previous{};
  float previousRadius = 0, walked = 0;
  Bounds& b = bounds.b;
  for (int32_t j = 0; j < plan.knots; ++j) {
    const float t = float(j) * plan.step;
    const V3 v = sh.direction + sh.gravity * t;
    const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    const V3 heading = l2 > 1e-30f ? v * (1.0f / std::sqrt(l2)) : sh.direction;
    if (j > 0) spine = spine + heading * sh.segment;
    const V3 point = kCurled && j > 0 ? spine + curlAt(plan, sh, j, t) : spine;
    const float r = sh.radius * (1.0f - plan.taper * t);
    float* knot = points + 6 * j;
    knot[0] = point.x, knot[1] = point.y, knot[2] = point.z;
    knot[3] = heading.x * r, knot[4] = heading.y * r, knot[5] = heading.z * r;
    b.lo = {std::min(b.lo.x, point.x - r), std::min(b.lo.y, point.y - r), std::min(b.lo.z, point.z - r)};
    b.hi = {std::max(b.hi.x, point.x + r), std::max(b.hi.y, point.y + r), std::max(b.hi.z, point.z + r)};
    if (j > 0) {
      float* box = boxes + 6 * (j - 1);
      box[0] = std::min(previous.x - previousRadius, point.x - r);
      box[1] = std::min(previous.y - previousRadius, point.y - r);
      box[2] = std::min(previous.z - previousRadius, point.z - r);
      box[3] = std::max(previous.x + previousRadius, point.x + r);
      box[4] = std::max(previous.y + previousRadius, point.y + r);
      box[5] = std::max(previous.z + previousRadius, point.z + r);
      if (kCurled) walked += std::sqrt(dot(point - previous, point - previous));
    }
    previous = point;
    previousRadius = r;
  }
  float* last = boxes + 6 * (plan.knots - 1);
  last[0] = last[1] = last[2] = 1e20f;
  last[3] = last[4] = last[5] = -1e20f;
  return walked;
}
#endif

// A strand worked out up to its knots: what the walk and the per-strand
// buffers need, kept so that several strands' set-ups run side by side.
struct ReadyStrand {
  StrandShape sh;
  KnotPoint root;
  float uvw[3];
  uint64_t local = 0;
  bool curled = false;
};

// Works out strand `strand` (global index) on face `face` for slot `local`
// of its chunk.
// Inlined, so that each build of generation has its own.
[[gnu::always_inline]] inline void prepareStrand(const StrandPlan& plan, const HairConstants& c,
                                                 const HairSourceView& s, const FaceFrame& face, uint32_t strand,
                                                 uint64_t local, ReadyStrand& ready) {
  const StrandNumbers number(strand, plan.curl);
  // Area-uniform root.
  const float r1 = std::sqrt(number[kRootA]), r2 = number[kRootB];
  const float b1 = r1 * (1.0f - r2), b2 = r1 * r2, b0 = 1.0f - b1 - b2;
#if defined(__SSE2__)
  // Weighted corners, then the transform, each in the order of toWorld.
  const __m128 object = _mm_add_ps(_mm_add_ps(_mm_mul_ps(face.q[0], _mm_set1_ps(b0)), _mm_mul_ps(face.q[1], _mm_set1_ps(b1))),
                                   _mm_mul_ps(face.q[2], _mm_set1_ps(b2)));
  const KnotPoint root = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(plan.column[0], _mm_shuffle_ps(object, object, 0x00)),
                            _mm_mul_ps(plan.column[1], _mm_shuffle_ps(object, object, 0x55))),
                 _mm_mul_ps(plan.column[2], _mm_shuffle_ps(object, object, 0xAA))),
      plan.column[3]);
#else
  const V3* p = face.p;
  const KnotPoint root = toWorld(c, p[0] * b0 + p[1] * b1 + p[2] * b2);
#endif
  ready.root = root;
  ready.local = local;
  float(&uvw)[3] = ready.uvw;
  uvwAt(c, s, face.triangle, b0, b1, b2, uvw);

  const V3 jitter{2 * number[kDirX] - 1, 2 * number[kDirY] - 1, 2 * number[kDirZ] - 1};
  float length = std::max(0.0f, c.length * (1.0f - plan.lengthVar * number[kLength]));
  float radius = 0.5f * std::max(0.0f, c.thickness * (1.0f - plan.thicknessVar * number[kThickness]));
  float gravityScale = 1.0f - plan.gravityVar * number[kGravity];
  float curlRadius = plan.curl ? c.curlRadius * (1.0f - plan.curlRadiusVar * number[kCurlRadius]) : 0.0f;
  V3 initial = face.normal, pull = plan.pull;
  float bendFactor = 1.0f;  // x 1 leaves every value as it is
  if (plan.rootTextures) {
#if defined(__SSE2__)
    alignas(16) float r4[4];
    _mm_store_ps(r4, root);
    const V3 at{r4[0], r4[1], r4[2]};
#else
    const V3 at = root;
#endif
    textureRoot(c, s, face, strand, at, uvw, plan.curl, initial, pull, length, radius, gravityScale, bendFactor,
                curlRadius);
  }
  StrandShape& sh = ready.sh;
  sh.direction = normalized(initial + jitter * c.dirVar, initial);
  sh.gravity = pull * (gravityScale * c.bend * bendFactor);
  sh.radius = radius;
  sh.segment = length / plan.spans;
  // Curl circles around the unbent direction.
  ready.curled = curlRadius != 0.0f;
  sh.curlRadius = sh.curlPhase = 0;
  if (ready.curled) {
    sh.curlRadius = curlRadius;
    sh.side = normalized(cross(sh.direction, std::fabs(sh.direction.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0}), {1, 0, 0});
    sh.up = cross(sh.direction, sh.side);
    sh.curlPhase = 6.2831853f * number[kCurlPhase];
  }
}

// Writes a worked-out strand into its slot of the chunk, whose buffers the
// caller has checked to hold it, and grows `bounds` around its knots.
[[gnu::always_inline]] inline void writeStrand(const StrandPlan& plan, const ReadyStrand& ready, const ChunkOut& out,
                                               KnotBounds& bounds) {
  const int32_t knots = plan.knots;
  const uint64_t local = ready.local, first = local * uint64_t(knots);
  uint32_t* owners = out.owners + first;
  float* points = out.points + 6 * first;
  float* boxes = out.boxes + 6 * first;
  // Without curl every segment has the same length.
  const float walked =
      ready.curled ? walkKnots<true>(plan, ready.sh, ready.root, points, boxes, owners, uint32_t(local), bounds)
                   : (walkKnots<false>(plan, ready.sh, ready.root, points, boxes, owners, uint32_t(local), bounds),
                      ready.sh.segment * float(knots - 1));
  if (local < out.firstCount) out.firstSegments[local] = uint32_t(first);
  if (local + 1 == out.strands && local + 1 < out.firstCount) out.firstSegments[local + 1] = uint32_t(first + knots);
  out.lengths[local] = walked;
  if (local < out.uvwCount) std::memcpy(out.uvws + 3 * local, ready.uvw, sizeof ready.uvw);
}

// Generation also built for processors with AVX: the same operations in
// three-operand form (no fused multiply-add), so the same bytes, with fewer
// register copies.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define SOLVANE_HAIR_CLONES __attribute__((target_clones("avx", "default")))
#else
#define SOLVANE_HAIR_CLONES
#endif

// Grows a box of the thread-box buffer; launches meet in a group's box.
void atomicLower(float& target, float v) {
  std::atomic_ref<float> a(target);
  float seen = a.load(std::memory_order_relaxed);
  while (v < seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}
void atomicRaise(float& target, float v) {
  std::atomic_ref<float> a(target);
  float seen = a.load(std::memory_order_relaxed);
  while (v > seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

// Launch `thread`'s box, and its share of its group's box.
void writeThreadBox(const HairConstants& c, const HairChunkViews& views, uint32_t thread, const Bounds& b) {
  float* boxes = views.threadBoxes;
  const uint64_t threads = uint64_t(std::max(1, c.threadCount));
  if (!boxes || 2 * uint64_t(thread) + 2 > views.threadBoxElements) return;
  const float own[6] = {b.lo.x, b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z};
  std::memcpy(boxes + 6 * uint64_t(thread), own, sizeof own);
  const uint64_t group = thread / 32;
  if (group >= threads / 32 || 2 * threads + 2 * group + 2 > views.threadBoxElements) return;
  float* g = boxes + 6 * (threads + group);
  for (int a = 0; a < 3; ++a) {
    atomicLower(g[a], own[a]);
    atomicRaise(g[3 + a], own[3 + a]);
  }
}

SOLVANE_HAIR_CLONES void generateRange(const HairConstants& c, const HairSourceView& s, const int32_t* tree, const TreeShape& shape,
                   const HairChunkViews& chunks, uint64_t begin, uint64_t end, Bounds& bounds);

// The walks of worked-out strands, in their order; one copy of the walk for
// every place generation writes strands.
SOLVANE_HAIR_CLONES [[gnu::noinline]] void writeStrands(const StrandPlan& plan, const ReadyStrand* ready, int32_t n,
                                                         const ChunkOut& out, KnotBounds& bounds) {
  for (int32_t i = 0; i < n; ++i) writeStrand(plan, ready[i], out, bounds);
}

}  // namespace

int32_t hairTreeLevels(int64_t n) {
  int32_t levels = 1;
  while (n > 1 && (int64_t(1) << (levels - 1)) < n) ++levels;
  return levels;
}

uint64_t hairTreeSize(const HairConstants& c) {
  const TreeShape s = shapeOf(c);
  return (uint64_t(1) << s.faceLevels) + (uint64_t(1) << s.threadLevels);
}

int32_t hairStrandsOnFace(const HairConstants& c, const HairSourceView& s, int64_t face) {
  const int64_t triangle = triangleOf(c, s, face);
  if (triangle < 0 || !materialMatches(c, s, triangle)) return 0;
  double density = 1.0;
  if (textured(c, s, kTexDensity)) {
    // At the face's centre.
    const FaceFrame f = frameOf(c, s, triangle, false);
    if (!f.valid) return 0;
    const float third = 1.0f / 3.0f;
    const V3 centre = toWorld(c, (f.p[0] + f.p[1] + f.p[2]) * third);
    HairTexturePoint at{{centre.x, centre.y, centre.z}, {f.normal.x, f.normal.y, f.normal.z}, {}, uint32_t(face),
                        uint32_t(triangle)};
    uvwAt(c, s, triangle, third, third, third, at.uvw);
    uint32_t count = 0;
    const float* slots = s.textures->run(at, count);
    density = factorOf(c, slots, count, kTexDensity);
  }
  double base = 0;
  if (c.distribution == 0) {
    // A face whose corners lie outside the vertices grows nothing, as generation makes nothing there.
    V3 p[3];
    if (!corners(c, s, triangle, p)) return 0;
    if (density == 1.0) return std::max(0, c.perFace);
    base = std::max(0, c.perFace);
  } else {
    double area = 0;
    if (c.fixedAreas && uint64_t(face) < s.areaListLength && face < c.areaListLength) {
      area = s.areaList[face];
    } else {
      V3 p[3];
      if (!corners(c, s, triangle, p)) return 0;
      const V3 a = toWorld(c, p[0]), b = toWorld(c, p[1]), d = toWorld(c, p[2]);
      const V3 n = cross(b - a, d - a);
      area = 0.5 * std::sqrt(double(dot(n, n)));
    }
    base = area * double(c.perArea);
  }
  const double x = std::max(0.0, base * density);
  const double whole = std::floor(x);
  // The fraction rounds up for that share of faces, the same faces every time.
  const int64_t n = int64_t(whole) + (unit(uint32_t(face), kAreaRounding) < float(x - whole) ? 1 : 0);
  return int32_t(std::min<int64_t>(n, INT32_MAX / 4));
}

void hairZeroTrees(const HairConstants& c, int32_t* tree, uint64_t size, float* threadBoxes,
                   uint64_t threadBoxElements, uint32_t thread) {
  uint64_t begin, end;
  shareOf(std::min(size, hairTreeSize(c)), thread, c.threadCount, begin, end);
  if (tree && end > begin) std::memset(tree + begin, 0, (end - begin) * 4);
  const uint64_t threads = uint64_t(std::max(1, c.threadCount));
  if (threadBoxes && thread < threads / 32 && 2 * (threads + thread) + 2 <= threadBoxElements) {
    const Bounds empty;
    const float box[6] = {empty.lo.x, empty.lo.y, empty.lo.z, empty.hi.x, empty.hi.y, empty.hi.z};
    std::memcpy(threadBoxes + 6 * (threads + thread), box, sizeof box);
  }
}

void hairCountFaces(const HairConstants& c, const HairSourceView& s, int32_t* tree, uint64_t size,
                    uint32_t thread) {
  const TreeShape shape = shapeOf(c);
  uint64_t begin, end;
  shareOf(std::min<uint64_t>(uint64_t(std::max(0, c.faceCount)), shape.faceLeaves), thread, c.threadCount,
          begin, end);
  for (uint64_t f = begin; f < end && f < size; ++f) tree[f] = hairStrandsOnFace(c, s, int64_t(f));
}

void hairSumThreads(const HairConstants& c, int32_t* tree, uint64_t size, uint32_t thread) {
  const TreeShape shape = shapeOf(c);
  if (!tree || size < hairTreeSize(c)) return;
  for (uint64_t j = thread; j < shape.threadLeaves; j += uint64_t(std::max(1, c.threadCount))) {
    int32_t value = 0;
    if (shape.faceLeaves >= shape.threadLeaves) {
      // This leaf's block of faces: its subtree, level by level.
      for (int32_t level = 1; level <= shape.blockLevel; ++level) {
        const uint64_t width = uint64_t(1) << (shape.blockLevel - level);
        for (uint64_t k = j * width; k < (j + 1) * width; ++k)
          tree[nodeAt(0, shape.faceLeaves, level, k)] = tree[nodeAt(0, shape.faceLeaves, level - 1, 2 * k)] +
                                                        tree[nodeAt(0, shape.faceLeaves, level - 1, 2 * k + 1)];
      }
      value = tree[nodeAt(0, shape.faceLeaves, shape.blockLevel, j)];
    } else if (j < shape.faceLeaves) {
      value = tree[j];
    }
    tree[nodeAt(shape.threadBase, shape.threadLeaves, 0, j)] = value;
    if (value == 0) continue;
    for (int32_t level = 1; level < shape.threadLevels; ++level)
      std::atomic_ref<int32_t>(tree[nodeAt(shape.threadBase, shape.threadLeaves, level, j >> level)])
          .fetch_add(value, std::memory_order_relaxed);
  }
}

void hairGenerateStrands(const HairConstants& c, const HairSourceView& s, const int32_t* tree, uint64_t size,
                         const HairChunkViews& chunks, uint32_t thread) {
  const TreeShape shape = shapeOf(c);
  if (!tree || size < hairTreeSize(c) || c.strandsPerChunk <= 0) return;
  const uint64_t total = uint64_t(std::max(0, tree[size - 2]));
  uint64_t begin, end;
  shareOf(total, thread, c.threadCount, begin, end);
  Bounds bounds;
  if (begin < end) generateRange(c, s, tree, shape, chunks, begin, end, bounds);
  writeThreadBox(c, chunks, thread, bounds);
}

namespace {

SOLVANE_HAIR_CLONES void generateRange(const HairConstants& c, const HairSourceView& s, const int32_t* tree, const TreeShape& shape,
                   const HairChunkViews& chunks, uint64_t begin, uint64_t end, Bounds& bounds) {
  // The first strand's face: down the thread tree, then down its block.
  uint64_t rest = begin, k = 0;
  for (int32_t level = shape.threadLevels - 1; level > 0; --level) {
    const uint64_t left = uint64_t(std::max(0, tree[nodeAt(shape.threadBase, shape.threadLeaves, level - 1, 2 * k)]));
    k = rest < left ? 2 * k : 2 * k + 1;
    if (k & 1) rest -= left;
  }
  uint64_t face = k;
  if (shape.faceLeaves >= shape.threadLeaves) {
    for (int32_t level = shape.blockLevel; level > 0; --level) {
      const uint64_t left = uint64_t(std::max(0, tree[nodeAt(0, shape.faceLeaves, level - 1, 2 * face)]));
      face = rest < left ? 2 * face : 2 * face + 1;
      if (face & 1) rest -= left;
    }
  }
  const StrandPlan plan = planOf(c, s);
  const uint64_t perChunk = uint64_t(c.strandsPerChunk);
  uint64_t chunk = begin / perChunk, local = begin % perChunk;
  FaceFrame frame;
  uint64_t frameFace = ~uint64_t(0);
  ChunkOut out;
  auto enterChunk = [&] {
    if (chunk < uint64_t(kHairMaxChunks)) out = chunkOut(chunks.data[chunk], chunks.bytes[chunk], perChunk, plan.knots);
  };
  enterChunk();
  KnotBounds knotBounds;
  // Strands are worked out a few at a time and then written in order: their
  // set-ups, long chains of dependent operations, then overlap.
  constexpr int32_t kBatch = 4;
  ReadyStrand batch[kBatch];
  int32_t ready = 0;
  auto flush = [&] {
    writeStrands(plan, batch, ready, out, knotBounds);
    ready = 0;
  };
  for (uint64_t strand = begin; strand < end; ++strand, ++rest) {
    while (face < shape.faceLeaves && rest >= uint64_t(std::max(0, tree[face]))) {
      rest = 0;
      ++face;
    }
    if (face >= shape.faceLeaves || chunk >= uint64_t(kHairMaxChunks)) break;
    if (face != frameFace) frame = frameOf(c, s, triangleOf(c, s, int64_t(frameFace = face)), plan.rootTextures);
    if (local < out.fitting && frame.valid) {
      prepareStrand(plan, c, s, frame, uint32_t(strand), local, batch[ready]);
      if (++ready == kBatch) flush();
    }
    if (++local == perChunk) {
      flush();
      local = 0;
      ++chunk;
      enterChunk();
    }
  }
  flush();
  bounds = knotBounds.bounds();
}

}  // namespace

bool hairTubeHit(const float origin[3], const float direction[3], float tMin, float tMax, const float p0[3],
                 float r0, const float p1[3], float r1, float& t, float& along) {
  const V3 a0 = load3(p0), axisFull = load3(p1) - a0;
  const float L = std::sqrt(dot(axisFull, axisFull));
  if (!(L > 0.0f)) return false;
  const V3 axis = axisFull * (1.0f / L), d = load3(direction), o = load3(origin) - a0;
  const double k = double(r1 - r0) / L;
  const double od = dot(o, axis), dd = dot(d, axis);
  const double A = double(dot(d, d)) - dd * dd - k * k * dd * dd;
  const double B = 2.0 * (double(dot(o, d)) - od * dd - k * dd * (r0 + k * od));
  const double C = double(dot(o, o)) - od * od - (r0 + k * od) * (r0 + k * od);
  double roots[2];
  int n = 0;
  if (std::fabs(A) < 1e-12) {
    if (std::fabs(B) < 1e-20) return false;
    roots[n++] = -C / B;
  } else {
    const double disc = B * B - 4 * A * C;
    if (disc < 0) return false;
    const double q = -0.5 * (B + std::copysign(std::sqrt(disc), B));
    roots[0] = q / A;
    roots[1] = q != 0 ? C / q : roots[0];
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    n = 2;
  }
  for (int i = 0; i < n; ++i) {
    const double h = od + roots[i] * dd;
    if (roots[i] > tMin && roots[i] < tMax && h >= 0 && h <= L && r0 + k * h >= 0) {
      t = float(roots[i]);
      along = float(h / L);
      return true;
    }
  }
  return false;
}

void hairSegmentIntersection(const HitState& h, IntersectionReporter& reporter, ShaderContext& context) {
  const BindingContext& b = context.bindings();
  const ResourceView points = b.shaderResource(reg::kPositionsAndDirs, reg::kGeometrySpace);
  const ResourceView strands = b.shaderResource(reg::kStrandIndex, reg::kGeometrySpace);
  const uint64_t slot = h.primitiveIndex;
  if (!points.bound() || points.stride != 12 || 2 * slot + 4 > points.numElements ||
      (2 * slot + 4) * 12 > points.size)
    return;
  const float* at = reinterpret_cast<const float*>(points.data) + 6 * slot;
  const float r0 = std::sqrt(at[3] * at[3] + at[4] * at[4] + at[5] * at[5]);
  const float r1 = std::sqrt(at[9] * at[9] + at[10] * at[10] + at[11] * at[11]);
  float t, along;
  if (!hairTubeHit(h.objectRayOrigin, h.objectRayDirection, h.rayTMin, h.rayTCurrent, at, r0, at + 6, r1, t,
                   along))
    return;
  HairHitAttributes attributes{};
  uint32_t strand = 0;
  if (strands.bound() && strands.stride == 4 && slot < strands.numElements && (slot + 1) * 4 <= strands.size)
    std::memcpy(&strand, strands.data + slot * 4, 4);
  attributes.strand = strand;
  const ResourceView firsts = b.shaderResource(reg::kFirstSegment, reg::kGeometrySpace);
  uint32_t first = 0, next = 0;
  if (firsts.bound() && firsts.stride == 4 && (uint64_t(strand) + 2) * 4 <= firsts.size) {
    std::memcpy(&first, firsts.data + uint64_t(strand) * 4, 4);
    std::memcpy(&next, firsts.data + uint64_t(strand + 1) * 4, 4);
  }
  const float segments = next > first + 1 ? float(next - first - 1) : 1.0f;
  attributes.along = std::clamp((float(slot - std::min<uint64_t>(slot, first)) + along) / segments, 0.0f, 1.0f);
  // Across: where the ray passes the axis, from one rim (-1) to the other (1).
  const V3 axis = normalized(load3(at + 6) - load3(at), {0, 0, 1});
  const V3 dir = load3(h.objectRayDirection);
  const V3 side = normalized(cross(axis, dir), {1, 0, 0});
  const V3 hit = load3(h.objectRayOrigin) + dir * t;
  const V3 center = load3(at) + (load3(at + 6) - load3(at)) * along;
  const float radius = r0 + (r1 - r0) * along;
  attributes.across = radius > 0 ? std::clamp(dot(hit - center, side) / radius, -1.0f, 1.0f) : 0.0f;
  const ResourceView uvw = b.shaderResource(reg::kUVW, reg::kGeometrySpace);
  if (uvw.bound() && uvw.stride == 12 && (uint64_t(strand) + 1) * 12 <= uvw.size)
    std::memcpy(attributes.uvw, uvw.data + uint64_t(strand) * 12, 12);
  reporter.reportHit(t, 0, &attributes, sizeof attributes);
}

bool hairHitAxis(const HitState& h, ShaderContext& context, uint32_t strand, HairHitAxis& out) {
  const BindingContext& b = context.bindings();
  const ResourceView points = b.shaderResource(reg::kPositionsAndDirs, reg::kGeometrySpace);
  const uint64_t slot = h.primitiveIndex;
  if (!points.bound() || points.stride != 12 || 2 * slot + 4 > points.numElements ||
      (2 * slot + 4) * 12 > points.size)
    return false;
  const float* at = reinterpret_cast<const float*>(points.data) + 6 * slot;
  const V3 p0 = load3(at), d = load3(at + 6) - p0;
  const V3 p = load3(h.objectRayOrigin) + load3(h.objectRayDirection) * h.rayTCurrent;
  const float dd = dot(d, d);
  const float s = dd > 0 ? std::clamp(dot(p - p0, d) / dd, 0.0f, 1.0f) : 0.0f;
  const V3 c = p0 + d * s, t = normalized(d, {0, 0, 1});
  out = {{c.x, c.y, c.z}, {t.x, t.y, t.z}, 0.0f};
  const ResourceView lengths = b.shaderResource(reg::kLength, reg::kGeometrySpace);
  if (lengths.bound() && lengths.stride == 4 && (uint64_t(strand) + 1) * 4 <= lengths.size)
    std::memcpy(&out.strandLength, lengths.data + uint64_t(strand) * 4, 4);
  return true;
}

namespace {

struct HairPassState {
  HairConstants constants;
  HairSourceView source;
  int32_t* tree;
  uint64_t treeSize;
  HairChunkViews chunks;
};
static_assert(std::is_trivially_destructible_v<HairPassState>);

template <class T>
const T* viewData(const ResourceView& v, uint32_t stride, uint64_t& count) {
  count = 0;
  if (!v.bound() || v.stride != stride) return nullptr;
  count = std::min<uint64_t>(v.numElements, v.size / stride);
  return count ? reinterpret_cast<const T*>(v.data) : nullptr;
}

void setupHairPass(const BindingContext& b, void* memory) {
  auto* s = new (memory) HairPassState();
  const ConstantData constants = b.constants(reg::kConstants, 0);
  if (constants.size >= sizeof(HairConstants)) std::memcpy(&s->constants, constants.data, sizeof(HairConstants));
  HairSourceView& v = s->source;
  v.faceList = viewData<int32_t>(b.shaderResource(reg::kFaceList, 0), 4, v.faceListLength);
  v.areaList = viewData<float>(b.shaderResource(reg::kAreaList, 0), 4, v.areaListLength);
  v.materialIds = viewData<int32_t>(b.shaderResource(reg::kMaterialIds, 0), 4, v.materialIdCount);
  v.vertices = viewData<float>(b.shaderResource(reg::kVertices, 0), 4, v.vertexFloats);
  uint64_t words = 0;
  const uint32_t* triangles = viewData<uint32_t>(b.shaderResource(reg::kTriangles, 0), 4, words);
  const uint64_t skip = uint64_t(std::max(0, s->constants.indexOffset));
  if (triangles && words > skip) {
    v.triangles = triangles + skip;
    v.triangleWords = words - skip;
  }
  v.faceIds = viewData<uint32_t>(b.shaderResource(reg::kFaceIds, 0), 4, v.faceIdCount);
  uint64_t treeSize = 0;
  s->tree = const_cast<int32_t*>(viewData<int32_t>(b.unorderedAccess(reg::kTree, 0), 4, treeSize));
  s->treeSize = treeSize;
  for (int32_t chunk = 0; chunk < kHairMaxChunks; ++chunk)
    for (int32_t buffer = 0; buffer < kHairChunkBufferCount; ++buffer) {
      const ResourceView view = b.unorderedAccess(uint32_t(buffer * kHairMaxChunks + chunk), reg::kChunkSpace);
      if (!view.bound()) continue;
      s->chunks.data[chunk][buffer] = view.data;
      s->chunks.bytes[chunk][buffer] = std::min<uint64_t>(view.size, view.numElements * view.stride);
    }
  const ResourceView boxes = b.unorderedAccess(reg::kThreadBoxes, 0);
  if (boxes.bound() && boxes.stride == 12) {
    s->chunks.threadBoxes = reinterpret_cast<float*>(boxes.data);
    s->chunks.threadBoxElements = std::min<uint64_t>(boxes.numElements, boxes.size / 12);
  }
}

const HairPassState& stateOf(ShaderContext& c) { return c.stateAs<HairPassState>(); }

// The fur's texture graph run through the node stream (t24), as a hair
// sampler sees the root: every UV channel holds the strand's UVW.
class StreamTextures final : public HairTextureGraph {
 public:
  StreamTextures(ShaderContext& context, const HairConstants& c, const int32_t* words, uint32_t wordCount)
      : m_context(context), m_fetch(context.bindings()), m_constants(c), m_words(words), m_wordCount(wordCount),
        m_noise(boundNoiseTable(context.bindings())) {}

  const float* run(const HairTexturePoint& at, uint32_t& slotCount) override {
    slotCount = 0;
    if (uint32_t(m_constants.shadingGraph) >= m_wordCount) return nullptr;
    PayloadShadingNode p{};
    p.nodes = m_words;
    p.nodeWordCount = m_wordCount;
    p.localResults = m_slots;
    p.localResultCount = kSlots;
    std::memcpy(p.position, at.position, sizeof p.position);
    std::memcpy(p.normal, at.normal, sizeof p.normal);
    std::memcpy(p.viewDir, at.normal, sizeof p.viewDir);
    for (auto& channel : p.uvw) std::memcpy(channel, at.uvw, sizeof channel);
    p.objectId = uint32_t(std::max(0, m_constants.sourceInstance));
    p.faceId = at.face;
    p.hitFlags = kShadingHitHair;
    p.hairU = 0.5f;
    p.hairLength = m_constants.length;
    p.strandId = at.strand;
    p.textures = &m_fetch;
    p.noiseTable = m_noise;
    evaluateShadingGraph(p, m_context, m_constants.shadingGraph);
    slotCount = kSlots;
    return m_slots;
  }

  // The node stream when the constants name a graph and a texture.
  static const int32_t* wordsOf(const BindingContext& b, const HairConstants& c, uint32_t& count) {
    count = 0;
    bool any = false;
    for (int32_t slot : c.textureSlots) any |= slot >= 0;
    if (c.shadingGraph < 0 || !any) return nullptr;
    uint64_t words = 0;
    const int32_t* stream = viewData<int32_t>(b.shaderResource(kNodeWordsRegister, 0), 4, words);
    count = uint32_t(std::min<uint64_t>(words, UINT32_MAX));
    return stream;
  }

 private:
  static constexpr uint32_t kNodeWordsRegister = 24;
  static constexpr uint32_t kSlots = 1024;
  ShaderContext& m_context;
  TextureFetcher m_fetch;
  const HairConstants& m_constants;
  const int32_t* m_words;
  uint32_t m_wordCount;
  const int32_t* m_noise;
  float m_slots[kSlots] = {};
};

// Runs `pass` with the source view, and the textures when the fur has any.
template <class Pass>
void withTextures(ShaderContext& c, const HairPassState& s, Pass&& pass) {
  uint32_t count = 0;
  const int32_t* words = StreamTextures::wordsOf(c.bindings(), s.constants, count);
  if (!words) {
    pass(s.source);
    return;
  }
  StreamTextures textures(c, s.constants, words, count);
  HairSourceView source = s.source;
  source.textures = &textures;
  pass(source);
}

void zeroTreesRayGen(ShaderContext& c) {
  const HairPassState& s = stateOf(c);
  hairZeroTrees(s.constants, s.tree, s.treeSize, s.chunks.threadBoxes, s.chunks.threadBoxElements,
                c.launchIndex().x);
}
void countFacesRayGen(ShaderContext& c) {
  const HairPassState& s = stateOf(c);
  if (!s.source.triangles || !s.source.vertices) return;
  withTextures(c, s, [&](const HairSourceView& source) {
    hairCountFaces(s.constants, source, s.tree, s.treeSize, c.launchIndex().x);
  });
}
void sumThreadsRayGen(ShaderContext& c) {
  const HairPassState& s = stateOf(c);
  hairSumThreads(s.constants, s.tree, s.treeSize, c.launchIndex().x);
}
void generateRayGen(ShaderContext& c) {
  const HairPassState& s = stateOf(c);
  if (!s.source.triangles || !s.source.vertices) return;
  withTextures(c, s, [&](const HairSourceView& source) {
    hairGenerateStrands(s.constants, source, s.tree, s.treeSize, s.chunks, c.launchIndex().x);
  });
}

constexpr uint32_t kStateSize = sizeof(HairPassState);
const RayGenerationKernel kPasses[] = {
    {kHairZeroTreesName, kStateSize, &setupHairPass, &zeroTreesRayGen, nullptr},
    {kHairCountFacesName, kStateSize, &setupHairPass, &countFacesRayGen, nullptr},
    {kHairSumThreadsName, kStateSize, &setupHairPass, &sumThreadsRayGen, nullptr},
    {kHairGenerateName, kStateSize, &setupHairPass, &generateRayGen, nullptr},
};

}  // namespace

void registerHairGenerationKernels(d3d12::engine::KernelRegistry& r) {
  for (const auto& k : kPasses) d3d12::rt::registerRayTracingKernel(r, k);
}

}  // namespace zvdx::kernels
