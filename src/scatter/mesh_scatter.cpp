/*
 * Turns target meshes into scattered instances, either at random over their surfaces or inside
 * their boxes, or at the points of a lattice laid over their UVs. Both entry points go through
 * prepareRun, which appends the targets to the shared object, triangle and running-sum lists and
 * checks that there is something to scatter. The random path may then reweight triangles by a
 * density map, fixes the instance count and fills preallocated slots slice by slice. The UV path
 * first collects hits chunk by chunk and then builds the records. Random streams are positioned by
 * instance or lattice index, so the split into tasks does not affect them.
 */
#include "scatter/mesh_scatter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/ostrel/mutex.h"
#include "platform/ostrel/timer.h"
#include "scatter/bvh.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_random.h"
#include "scatter/uv_grid.h"

namespace Ostrel::Scatter {

namespace {

// Maps normals and tangents: the inverse-transpose of a transform's linear
// part, or its cofactor matrix alone when it has no inverse (the same
// directions wherever they exist, and no division by zero).
class NormalTransform {
 public:
  explicit NormalTransform(const AffineTm& tm) {
    const auto a = [&](int r, int c) { return double(tm.m[r][c]); };
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Taking the next two rows and columns cyclically puts the cofactor's sign into the order
        // of the products: for r = 0, c = 1 this is a(1,2) * a(2,0) - a(1,0) * a(2,2), with no
        // separate minus sign.
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        m_n[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
      }
    // Expansion along the first row reuses the cofactors. A scale of (2, 1, 1) has cofactors (1,
    // 2, 2) and determinant 2, so normals are scaled by (0.5, 1, 1). Dividing also carries the
    // sign of a mirroring transform.
    const double det = a(0, 0) * m_n[0][0] + a(0, 1) * m_n[0][1] + a(0, 2) * m_n[0][2];
    if (det != 0 && std::isfinite(det))
      for (auto& row : m_n)
        for (double& v : row) v /= det;
  }

  // Normalised; a direction that the transform collapses keeps its
  // object-space direction.
  Dir operator()(const Dir& d) const {
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = m_n[i][0] * d.x + m_n[i][1] * d.y + m_n[i][2] * d.z;
    const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Written as a negation so that a length that is not a number takes the fallback as well as a
    // zero one.
    if (!(l > 0) || !std::isfinite(l)) return normalize(d);
    return Dir(float(r[0] / l), float(r[1] / l), float(r[2] / l));
  }

 private:
  double m_n[3][3];
};

// FNV-1a over the normals' bytes (x, y, z, w little-endian, w = 0), each
// byte stirred by a shift-xor round.
uint64_t hashNormals(const TriangleGeometry& g) {
  uint64_t h = kFnvOffset;
  for (const Dir* n : {&g.normal0, &g.normal1, &g.normal2}) {
    const float lanes[4] = {n->x, n->y, n->z, 0.0f};
    uint32_t words[4];
    // The hash sees bit patterns, not values: 0.0 and -0.0 compare equal as floats but hash
    // differently.
    std::memcpy(words, lanes, sizeof words);
    h = hashStirredWords(h, words, 4);
  }
  return h;
}

void addCorners(BoundingBox<Pos>& box, const TriangleGeometry& g) {
  box.add(g.p0);
  box.add(g.p1);
  box.add(g.p2);
}

// World geometry of object-space geometry.
TriangleGeometry toWorld(const TriangleGeometry& g, const AffineTm& tm, const NormalTransform& n) {
  TriangleGeometry w;
  const Pos* p[3] = {&g.p0, &g.p1, &g.p2};
  const Dir* normals[3] = {&g.normal0, &g.normal1, &g.normal2};
  const Dir* tangents[3] = {&g.tangent0, &g.tangent1, &g.tangent2};
  Pos* wp[3] = {&w.p0, &w.p1, &w.p2};
  Dir* wn[3] = {&w.normal0, &w.normal1, &w.normal2};
  Dir* wt[3] = {&w.tangent0, &w.tangent1, &w.tangent2};
  for (int k = 0; k < 3; ++k) {
    *wp[k] = tm.transformPoint(*p[k]);
    *wn[k] = n(*normals[k]);
    *wt[k] = n(*tangents[k]);
  }
  return w;
}

// Half the length of the edges' cross product: legs of 2 and 3 at a right angle give an area of 3,
// and a collapsed triangle gives 0.
float areaOf(const TriangleGeometry& g) { return 0.5f * length(cross(Dir(g.p1 - g.p0), Dir(g.p2 - g.p0))); }

// Length of one row of the linear part. addDistributionObject multiplies the three lengths to
// scale a box volume, so a scale of (2, 3, 4) contributes 24.
float rowLength(const AffineTm& tm, int row) { return length(Dir(tm.m[row][0], tm.m[row][1], tm.m[row][2])); }

// Holds what is the same for the whole object. Position and normal belong to a single sample
// point, so they start as not-a-number and must be filled in before a map that reads them is
// evaluated, as updateDistributionByDensityMap does on its own copy.
ShadeContext makeTemplate(const AffineTm& tm, const BoundingBox<Pos>& box, const Float4& shadingOffset) {
  ShadeContext t;
  t.position = Pos(NAN, NAN, NAN);
  t.normal = Dir(NAN, NAN, NAN);
  t.objectToWorld = tm;
  t.worldToObject = tm.inverse();
  t.objectBox = box;
  t.shadingOffset = shadingOffset;
  t.flag = 1;
  return t;
}

Dir unitColumn(const AffineTm& tm, int c) { return normalize(tm.column(c)); }

// The first index whose running sum exceeds `limit`, clamped to the last.
template <class Sums, class Get>
size_t firstAbove(const Sums& sums, float limit, Get get) {
  // The comparison is strict, so an entry of zero weight, whose sum equals the one before it, is
  // passed over: for sums 1, 1, 3 a limit of 0.5 gives index 0 and a limit of 1 gives index 2. A
  // limit of 3, reachable by rounding, is clamped to index 2. The sums must not be empty, because
  // callers index with the result.
  const auto at =
      std::upper_bound(sums.begin(), sums.end(), limit, [&](float l, const auto& e) { return l < get(e); });
  return std::min(size_t(at - sums.begin()), sums.size() - 1);
}

// A point of the box, for (x, y, z) in [0, 1)³.
Pos boxPoint(const BoundingBox<Pos>& box, float x, float y, float z) {
  const Pos e = box.max - box.min;
  return Pos(box.min.x + e.x * x, box.min.y + e.y * y, box.min.z + e.z * z);
}

void fillMapValue(InstanceData::MapValue& out, const Optional<ColorOrMap::Evaluator>& map,
                  const ShadeContext& sc) {
  // Without a map only the flag is written; the value keeps whatever it held, so readers must test
  // the flag first.
  out.hasValue = bool(map);
  if (!map) return;
  const Rgb c = map->color(sc);
  out.value = Float4(c.r, c.g, c.b, 0);
}

// Instances per slice of a parallel placement.
constexpr int64_t kSliceSize = 4096;
// Target triangles per task when a target is added.
constexpr size_t kTriangleGrain = 8192;

template <class T>
void reserveFor(Stack<T>& stack, size_t more) {
  if (stack.size() + more > stack.capacity())
    stack.reserve(Stack<T>::grownCapacity(stack.capacity(), stack.size() + more));
}

}  // namespace

Bvh<Vector2>::Box boxOf(const MeshScatter::UvwSearchTriangle& t) {
  Bvh<Vector2>::Box box;
  box.add(t.uv0);
  box.add(t.uv1);
  box.add(t.uv2);
  return box;
}

namespace {

// Twice the signed area of the triangle spanned by a and b. The sign follows the winding, which is
// why findHits takes absolute values.
float cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// (trunc(x) rem n) + the fraction of x.
float wrapTerm(float x, int64_t n) {
  // For n = 5, 7.25 becomes 2.25 and -7.25 becomes -2.25: the sign survives, so the result can be
  // negative. n must not be zero.
  const float t = std::trunc(x);
  return float(int64_t(t) % n) + (x - t);
}

// Folds x back into [0, range] by whole periods of the lattice.
float wrapInto(float x, float step, float range) {
  // The period is one step longer than the rounded range, because a lattice from 0 to range has
  // points at both ends. With step 1 and range 3, (3 - 0.33) rounds to 3 and the period is 4, so
  // 4.5 becomes 0.5 and -1 becomes 3. A value in the gap between range and period is left alone:
  // 3.5 stays 3.5. Taking off a third of a step makes a range that falls slightly short of a whole
  // step round to the same count.
  const float period = float(int64_t(std::trunc(std::roundf((range - 0.33f * step) / step))) + 1) * step;
  if (x > range)
    x -= std::trunc(x / period) * period;
  else if (x < 0)
    x += std::trunc((range - x) / period) * period;
  return x;
}

// The tolerance is absolute and applies to each axis separately. The positions compared are in
// world units, since rest geometry is stored transformed.
bool samePosition(const Pos& a, const Pos& b) {
  return std::abs(a.x - b.x) <= 1e-6f && std::abs(a.y - b.y) <= 1e-6f && std::abs(a.z - b.z) <= 1e-6f;
}

// Lattice points per chunk of UV-grid work.
constexpr int32_t kChunkSize = 1000;
// Records per slice when the UV-grid records are made.
constexpr size_t kPlaceSlice = 4096;

// A lattice point's hit on a target triangle that makes an instance: the
// triangle, its weights, and the state of the point's eleven random draws.
struct UvHit {
  // State of the stream before the first draw, from which the record maker replays all the values.
  // When one lattice point hits several triangles, their hits share this state and so get the same
  // random values.
  uint64_t draws;
  int32_t triangle;
  float wA, wB, wC;
};

// Stream steps per lattice point for its random values r0 to r10.
constexpr int kLatticeDraws = 11;

}  // namespace

// b and c are the weights of the second and third corner and the first takes the rest, so b = c =
// 0 is p0. The weights are used as given, without clamping. Normal and tangent are blended and
// then normalised, since a blend of unit vectors is usually shorter than one.
TriangleSample trianglePointAt(const TriangleGeometry& g, float b, float c) {
  TriangleSample s;
  s.b = b;
  s.c = c;
  const float a = 1 - b - c;
  s.position = g.p0 + (g.p1 - g.p0) * s.b + (g.p2 - g.p0) * s.c;
  s.normal = normalize(a * g.normal0 + s.b * g.normal1 + s.c * g.normal2);
  s.tangent = normalize(a * g.tangent0 + s.b * g.tangent1 + s.c * g.tangent2);
  return s;
}

TriangleSample trianglePointAt(const TriangleGeometry& g, ArrayView<const UvwChannel> uvw, float b, float c) {
  TriangleSample s = trianglePointAt(g, b, c);
  const float a = 1 - b - c;
  // Texture coordinates are blended with the same weights as the position but are not normalised,
  // because their magnitude matters.
  s.uvw.reserve(uvw.size());
  for (const UvwChannel& w : uvw) s.uvw.push_back(a * w[0] + s.b * w[1] + s.c * w[2]);
  return s;
}

// Maps the unit square onto a triangle so that equal areas stay equal. For uv = (0.25, 0.5) the
// root is 0.5, giving b = 0.25, c = 0.5 and 0.25 for the first corner. Without the square root,
// points would crowd towards the third corner. Density cells are built and sampled in this same
// square, so both sides depend on this mapping.
Vector2 barycentricOf(const Vector2& uv) {
  const float root = std::sqrt(uv.x);
  return Vector2(uv.y * root, 1 - root);
}

TriangleSample sampleTrianglePoint(const TriangleGeometry& g, ArrayView<const UvwChannel> uvw,
                                   const Vector2& uv) {
  const Vector2 bc = barycentricOf(uv);
  return trianglePointAt(g, uvw, bc.x, bc.y);
}

MeshScatter::MeshScatter(const ScatterCore& core, const CachedConfig& cached,
                         const DependentConfig& dependent)
    : m_core(core), m_cachedConfig(cached), m_dependentConfig(dependent) {}

// Appends one target. Its triangles take a contiguous range starting at firstTriangle,
// m_triangleSums gets exactly one entry per triangle, and the volume sum continues from the
// previous object. Selection by running sum relies on these parallel orders, so targets can only
// be added at the end.
void MeshScatter::addDistributionObject(const DistributionObjectInput& input) {
  const int32_t index = int32_t(m_objects.size());
  const AffineTm& tm = input.transform;
  const NormalTransform normals(tm);
  reserveFor(m_triangles, input.triangles.size());
  reserveFor(m_triangleSums, input.triangles.size());

  DistributionObject object;
  object.handle = input.handle;
  object.transform = tm;
  object.inverseTransform = tm.inverse();
  // Must be read before m_triangles is resized below, while its size still is the index of this
  // object's first triangle.
  object.firstTriangle = int32_t(m_triangles.size());
  object.triangleCount = int32_t(input.triangles.size());
  object.densityMap = input.densityMap;
  object.diffuseMap = input.diffuseMap;
  object.pivot = input.pivot;

  // Each triangle on its own in parallel; then, in triangle order, what
  // folds over them (the identity key, the running sums, the areas).
  const size_t first = m_triangles.size(), n = input.triangles.size();
  // Sized before the tasks start: each then writes only to the slots of its own index, and no
  // growth can move the elements under another task.
  m_triangles.resize(first + n);
  Stack<uint64_t> hashes;
  Stack<float> areas;
  hashes.resize(n);
  areas.resize(n);
  const auto place = [&](int64_t i) {
    const Triangle& in = input.triangles[size_t(i)];
    DistributionTriangle& t = m_triangles[first + size_t(i)];
    t.uvw = in.uvw;
    t.attributes = in.attributes;
    hashes[size_t(i)] = hashNormals(in);
    t.geometry = toWorld(in, tm, normals);
    // Rest geometry starts as the current one, and applyRestPose overwrites it where a rest pose
    // exists. Placement can therefore read restGeometry for every triangle without asking whether
    // there is one.
    t.restGeometry = t.geometry;
    areas[size_t(i)] = areaOf(t.geometry);
    // An area of 2 in a target of weight 3 weighs 6. A density map later multiplies this by its
    // mean over the triangle.
    t.weight = areas[size_t(i)] * input.weight;
    t.object = index;
  };
  if (n > kTriangleGrain && m_core.scheduler().workerCount() > 1)
    parallelFor(m_core.scheduler(), 0, int64_t(n), int64_t(kTriangleGrain), place, TaskPriority::High);
  else
    for (size_t i = 0; i < n; ++i) place(int64_t(i));
  // This fold stays serial because each step needs the one before it. The key depends on triangle
  // order, and float sums depend on the order of addition, so a fixed order gives the same result
  // for any number of workers. The box takes the input corners and is thus in object space.
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = object.identityKey;
    object.identityKey ^= hashes[i] + 0x9e3779b9ull + (key << 6) + (key >> 2);
    addCorners(object.boundingBox, input.triangles[i]);
    m_triangleSums.push_back((m_triangleSums.empty() ? 0.0f : m_triangleSums.back()) +
                             m_triangles[first + i].weight);
    m_totalArea += areas[i];
    object.area += areas[i];
  }

  object.restBoundingBox = object.boundingBox;
  object.restTransform = tm;
  // An object without triangles has an empty box: it weighs nothing.
  if (object.triangleCount > 0) {
    // The box is in object space, so its volume is scaled by the transform here. A box of 1 by 2
    // by 3 with weight 1 and a uniform scale of 2 gives 6 * 8 = 48; the absolute value keeps the
    // running sum from falling.
    const Pos e = object.boundingBox.size();
    object.volume =
        std::abs(e.x * e.y * e.z * input.weight * rowLength(tm, 0) * rowLength(tm, 1) * rowLength(tm, 2));
  }
  // The new object is not in the list yet, so back() is still the previous object.
  object.cumulativeVolume = object.volume + (m_objects.empty() ? 0.0f : m_objects.back().cumulativeVolume);
  object.shadeContextTemplate = makeTemplate(tm, object.boundingBox, m_dependentConfig.shadingOffset);
  object.restShadeContextTemplate = object.shadeContextTemplate;
  m_objects.push_back(std::move(object));
  // Comes after the push because applyRestPose looks the object up by index.
  if (input.restPose) applyRestPose(index, *input.restPose);
}

// Gives the first triangles of an object a second geometry to place instances on. A shorter rest
// pose leaves the remaining triangles on their current geometry, and surplus entries are ignored.
// Weights, areas and sums are not touched, so triangles are still chosen by their size in the
// current pose.
void MeshScatter::applyRestPose(int32_t objectIndex, const RestPose& restPose) {
  DistributionObject& object = m_objects[size_t(objectIndex)];
  const size_t posed = std::min(restPose.geometry.size(), size_t(object.triangleCount));
  // An empty rest pose counts as none: the flag stays false and the rest fields keep the current
  // pose.
  if (posed < 1) return;
  object.restTransform = restPose.transform;
  // Rebuilt from nothing, so that the box covers the posed corners alone and not the union of both
  // poses.
  object.restBoundingBox = BoundingBox<Pos>();
  object.hasRestPose = true;
  const NormalTransform normals(restPose.transform);
  for (size_t i = 0; i < posed; ++i) {
    m_triangles[size_t(object.firstTriangle) + i].restGeometry =
        toWorld(restPose.geometry[i], restPose.transform, normals);
    addCorners(object.restBoundingBox, restPose.geometry[i]);
  }
  object.restShadeContextTemplate =
      makeTemplate(restPose.transform, object.restBoundingBox, m_dependentConfig.shadingOffset);
}

bool MeshScatter::canGenerate() const {
  bool modelsUsable = false;
  // Walks back to the last root model, one with no parent or with parent -1, and tests its
  // cumulative frequency alone. When there is no root model at all, nothing can be generated.
  for (int32_t i = m_core.getModelCount() - 1; i >= 0; --i) {
    const ModelData& model = *m_core.getModel(i);
    if (model.parent && *model.parent != -1) continue;
    modelsUsable = model.cumulativeFrequency > 1e-6f;
    break;
  }
  if (!modelsUsable) return false;
  // The threshold also turns down targets that exist but weigh practically nothing, which would
  // make selection by running sum meaningless. Density maps have not been applied at this point,
  // so generateRandom tests the surface sum again after applying them.
  switch (m_cachedConfig.mode) {
    case ScatteringMode::SurfaceRandom:
    case ScatteringMode::SurfaceUv:
      return !m_triangles.empty() && m_triangleSums.back() > 1e-6f;
    case ScatteringMode::VolumeRandom:
      return !m_objects.empty() && m_objects.back().cumulativeVolume > 1e-6f;
    default:
      return true;
  }
}

// The order matters: targets must be in place before a density map can reweight their triangles,
// and the reweighted sum must be final before a density is turned into a count. On the early
// returns, the output lists are left as they were.
void MeshScatter::generateRandom(const Stack<SharedPtr<DistributionObjectInput>>& targets,
                                 int32_t instanceCountLimit, Stack<InstanceData>& instances,
                                 Stack<OrientedBoundingBox>& boxes) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::MeshScatter::generateRandom",
                                               "generateRandom");
  if (!prepareRun(targets, instanceCountLimit)) return;
  const ScatteringMode mode = m_cachedConfig.mode;
  // With neither a count nor a density configured, this is an integer count of 0, which yields no
  // instances.
  const InstanceCountOrDensity countOrDensity =
      m_cachedConfig.countOrDensity ? *m_cachedConfig.countOrDensity : InstanceCountOrDensity(0);
  // Clamps while still in double, because converting an out-of-range value to a 32-bit integer is
  // undefined. With a limit of 100, 250.7 gives 100, 41.9 gives 41 and -3 gives 0.
  const auto limited = [&](double n) { return int32_t(std::max(0.0, std::min(double(m_instanceLimit), n))); };
  if (mode == ScatteringMode::SurfaceRandom && !m_triangles.empty()) {
    const FloatOrMap& density = m_objects[0].densityMap;
    if (density.evaluator) {
      const int32_t estimate = std::holds_alternative<int32_t>(countOrDensity)
                                   ? limited(std::get<int32_t>(countOrDensity))
                                   : limited(double(std::get<float>(countOrDensity) * m_totalArea));
      // Asks for 20 map samples per expected instance, so 1000 instances request 20000. The callee
      // bounds the request at both ends.
      updateDistributionByDensityMap(20 * int64_t(estimate));
      // A map that is black everywhere takes all the weight away, and there is then no triangle to
      // choose.
      if (m_triangleSums.back() <= 1e-6f) return;
    } else if (density.constant == 0) {
      return;
    }
  }
  int64_t n;
  if (std::holds_alternative<int32_t>(countOrDensity)) {
    n = std::get<int32_t>(countOrDensity);
  } else {
    float weight;
    if (mode == ScatteringMode::SurfaceRandom)
      weight = m_triangleSums.back();
    else if (mode == ScatteringMode::VolumeRandom)
      weight = m_objects.back().cumulativeVolume;
    else
      Ostrel::Detail::throwStopException("ScatterCore/MeshScatter", 490);
    // A density counts instances per unit of weight, not of bare area: a density of 2.5 over a
    // total weight of 40 gives 100. On surfaces the weight already contains the target weights and
    // any density map.
    n = limited(double(std::get<float>(countOrDensity) * weight));
  }
  // A configured count arrives here unbounded, so the limit is applied to both kinds.
  m_instanceCount = int32_t(std::max<int64_t>(0, std::min<int64_t>(m_instanceLimit, n)));
  scatterInstances(instances, boxes);
}

// Greedily merges a grid of density samples into rectangles of nearly equal density and builds the
// tables for picking one by mass. Row i runs along u and column j along v. The result is the
// integral over the unit square, which is the mean density: a 2 by 2 grid of 0.5 becomes a single
// cell with mass 0.5 and returns 0.5. The grid is used up in the process.
float buildDensityCells(DensityCellTable& table, float* grid, int32_t rows, int32_t cols) {
  // Marks samples that already belong to a cell. It lies so far from ordinary densities that a
  // growing rectangle stops at it, provided the tolerance is of ordinary size.
  constexpr float kConsumed = -1e30f;
  const float tau = table.tolerance, invR = 1.0f / float(rows), invC = 1.0f / float(cols);
  const auto at = [&](int32_t i, int32_t j) -> float& { return grid[size_t(i) * size_t(cols) + size_t(j)]; };
  float m = 0;
  for (int32_t i = 0; i < rows; ++i) {
    int32_t j = 0;
    while (j < cols) {
      const float b = at(i, j);
      if (b == kConsumed) {
        ++j;
        continue;
      }
      int32_t e = j + 1;
      while (e < cols && !(std::abs(at(i, e) - b) > tau)) ++e;
      float sum = 0;
      const auto consume = [&](int32_t row) {
        for (int32_t c = j; c < e; ++c) {
          sum += at(row, c);
          at(row, c) = kConsumed;
        }
      };
      consume(i);
      // The run found in the first row fixes the width. Further rows join only when the whole run
      // stays within tolerance of the starting sample b; comparing with b, not with the neighbour,
      // stops a slow gradient from drifting into one cell.
      int32_t k = i + 1;
      for (; k < rows; ++k) {
        bool same = true;
        for (int32_t c = j; c < e && same; ++c) same = !(std::abs(at(k, c) - b) > tau);
        if (!same) break;
        consume(k);
      }
      DensityCell cell;
      cell.u = float(i) * invR;
      cell.v = float(j) * invC;
      cell.du = float(k - i) * invR;
      cell.dv = float(e - j) * invC;
      cell.density = sum / float(int64_t(e - j) * int64_t(k - i));
      const float mass = cell.du * cell.dv * cell.density;
      // Every rectangle counts towards the returned mean, but one without positive mass stays out
      // of the table, so it cannot be picked and the running sums rise.
      m += mass;
      if (mass > 0) table.cells.push_back(cell);
      j = e;
    }
  }
  // Keeps the table usable when nothing has mass: the division by the last sum and the sampler
  // both need an entry. The returned mean is unaffected, so the triangle still ends up with zero
  // weight.
  if (table.cells.empty()) table.cells.push_back(DensityCell{0, 0, 1, 1, 1});
  const size_t n = table.cells.size();
  table.cellSums.reserve(n);
  float running = 0;
  for (const DensityCell& c : table.cells) {
    running += c.du * c.dv * c.density;
    table.cellSums.push_back(running);
  }
  // Each guide entry holds the first cell whose sum reaches that fraction of the total, which
  // shortens the search later. Sums 1 and 4 give 9 entries and a scale of 8 / 4 = 2, hence 0, 0,
  // 0, 1, 1, 1, 1, 1 and a final 2.
  const size_t guides = 4 * n + 1;
  table.guideScale = float(guides - 1) / table.cellSums.back();
  table.guide.reserve(guides);
  size_t l = 0;
  for (size_t k = 0; k < guides; ++k) {
    while (l<n&& float(k) / table.guideScale> table.cellSums[l]) ++l;
    table.guide.push_back(int32_t(l));
  }
  // The last entry is set to the cell count, whatever rounding made of it, so that the final
  // search interval reaches the end of the table.
  table.guide.back() = int32_t(n);
  return m;
}

// Picks a cell in proportion to its mass and returns a point in it. With sums 1 and 4 and h3 =
// 0.5, x is 2 and k is 4; the search runs from cell 0 to 1 and stops at cell 1. The needed table
// comes from buildDensityCells, which never leaves it empty.
Vector2 sampleDensityCell(const DensityCellTable& table, float h3, float h5) {
  const size_t n = table.cells.size();
  const float x = h3 * table.cellSums.back();
  const size_t k = std::min(table.guide.size() - 2, size_t(std::max(0.0f, x * table.guideScale)));
  // Starts one cell early, because rounding in the guide could otherwise skip the right one.
  size_t l = size_t(std::max(table.guide[k] - 1, 0));
  const size_t end = std::min(n, size_t(table.guide[k + 1]));
  while (l < end && !(table.cellSums[l] > x)) ++l;
  l = std::min(l, n - 1);
  const float s0 = l == 0 ? 0.0f : table.cellSums[l - 1], s1 = table.cellSums[l];
  // What is left of h3 within the chosen cell becomes the position along u, so no extra random
  // number is needed: in the example above, (2 - 1) / (4 - 1) = 1/3. The cap below 1 keeps the
  // point from reaching the far edge.
  const float f = s1 > s0 ? std::min((x - s0) / (s1 - s0), 0.99999988f) : 0.0f;
  const DensityCell& c = table.cells[l];
  return Vector2(c.u + c.du * f, c.v + c.dv * h5);
}

// Samples the density map over every triangle, stores the result as cells for later placement, and
// scales the triangle's weight by the mean. The weights are multiplied in place, so a second call
// on the same targets would apply the map twice.
void MeshScatter::updateDistributionByDensityMap(int64_t sampleBudget) {
  if (m_triangles.empty()) return;
  float total = 0;
  for (const DistributionTriangle& t : m_triangles) total += t.weight;
  const double budget = double(std::max<int64_t>(10000, std::min<int64_t>(sampleBudget, 5000000)));
  const double perWeight = budget / double(total);
  // Each triangle's start state is fixed before any task runs, so the
  // result does not depend on which worker runs which triangle.
  const size_t n = m_triangles.size();
  Stack<uint64_t> states;
  Stack<int32_t> sizes;
  states.resize(n);
  sizes.resize(n);
  uint64_t x = seedState(int32_t(2u * uint32_t(m_cachedConfig.seed) - 578u));
  for (size_t i = 0; i < n; ++i) {
    // Samples are shared out by weight, with a floor of 50. A budget of 20000 over a total weight
    // of 100 gives a triangle of weight 10 a want of 2000, so a grid of 44 by 44. The floor gives
    // 7 by 7.
    const double want = std::max(50.0, perWeight * double(m_triangles[i].weight));
    const int32_t g = int32_t(std::sqrt(std::isfinite(want) ? std::min(want, 1e12) : 50.0));
    states[i] = x;
    sizes[i] = g;
    // Two rounds per grid sample, matching the two numbers that evaluate draws. If that count
    // changes, this one must follow, or the triangles' streams would overlap or leave gaps.
    for (int64_t s = 0, steps = 2 * int64_t(g) * g; s < steps; ++s) xorshiftRound(x);
  }
  const auto evaluate = [&](int64_t index) {
    DistributionTriangle& t = m_triangles[size_t(index)];
    const FloatOrMap& map = m_objects[size_t(t.object)].densityMap;
    // A copy per triangle, since the sample's position, normal and texture coordinates are written
    // into it while other tasks run.
    ShadeContext sc = m_objects[size_t(t.object)].shadeContextTemplate;
    sc.triangle = &t;
    const int32_t g = sizes[size_t(index)];
    const float inv = 1.0f / float(g);
    uint64_t state = states[size_t(index)];
    Stack<float> grid;
    grid.resize(size_t(g) * size_t(g));
    for (int32_t i = 0; i < g; ++i)
      for (int32_t j = 0; j < g; ++j) {
        const float a = unitFloat(uint32_t(xorshift64Star(state)));
        const float b = unitFloat(uint32_t(xorshift64Star(state)));
        // One jittered sample per grid square: for g = 4, i = 1 and b = 0.5, the first coordinate
        // is 0.125 + 0.25 = 0.375. Index i follows the first coordinate, as buildDensityCells
        // expects of its rows.
        const Vector2 uv(b * inv + float(i) * inv, a * inv + float(j) * inv);
        float value = map.constant;
        if (map.evaluator) {
          TriangleSample at = sampleTrianglePoint(t.geometry, t.uvw, uv);
          sc.position = at.position;
          sc.normal = at.normal;
          sc.uvw = std::move(at.uvw);
          value = map.evaluator->evaluateColor(sc).r;
        }
        grid[size_t(i) * size_t(g) + size_t(j)] = value;
      }
    t.densityCells = DensityCellTable();
    const float m = buildDensityCells(t.densityCells, grid.data(), g, g);
    // A mean of 0.25 turns a weight of 6 into 1.5. A negative mean is raised to zero, because
    // falling sums would break the binary search.
    t.weight = std::max(0.0f, m) * t.weight;
  };
  if (m_core.scheduler().workerCount() > 1)
    parallelFor(m_core.scheduler(), 0, int64_t(n), 1, evaluate, TaskPriority::High);
  else
    for (size_t i = 0; i < n; ++i) evaluate(int64_t(i));
  // The old sums are stale once weights change. They are rebuilt serially in triangle order, after
  // all the tasks have written their weights.
  float running = 0;
  for (size_t i = 0; i < n; ++i) {
    running = i == 0 ? m_triangles[0].weight : running + m_triangles[i].weight;
    m_triangleSums[i] = running;
  }
}

// Takes exactly ten steps: one discarded and nine used. scatterInstancesSlice skips ten steps for
// each earlier instance, so the two numbers must change together. The draws fill each triple from
// z to x, so the first one used becomes the scale's z.
void takeTransformRandoms(uint64_t& stream, InstanceData& instance) {
  pcgStep(stream, 1);
  float d[9];
  for (float& v : d) v = unitFloat(pcgStep(stream, 1));
  instance.scaleRandom = Float4(d[2], d[1], d[0], 0);
  instance.translationRandom = Float4(d[5], d[4], d[3], 0);
  instance.rotationRandom = Float4(d[8], d[7], d[6], 0);
}

void MeshScatter::scatterInstances(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::MeshScatter::scatterInstances",
                                               "scatterInstances", "Scatter: Generating");
  const size_t wanted = size_t(m_core.estimateInstanceCapacity(m_instanceCount));
  // When the buffer has to grow, it grows by at least half, so that repeated runs with slowly
  // rising counts do not reallocate each time.
  if (instances.capacity() < wanted)
    instances.reserve(std::max(wanted, instances.capacity() + instances.capacity() / 2));
  // The lists get their full size before any lane starts, so that slices can write by index
  // without moving each other's records.
  instances.resize(size_t(m_instanceCount));
  // Only collision avoidance reads the boxes.
  boxes.resize(m_cachedConfig.avoidCollisions ? size_t(m_instanceCount) : 0);
  const int32_t lanes = std::max(1, m_core.scheduler().workerCount());
  if (lanes == 1) {
    scatterInstancesSlice(0, 1, instances, boxes);
  } else {
    // Every slice starts its streams at its own first index, so the cut
    // does not change the result. Many small slices, taken in turn by the
    // lanes, keep a lane on a busy core from holding up the others.
    const int32_t slices =
        int32_t(std::max<int64_t>(lanes, (int64_t(m_instanceCount) + kSliceSize - 1) / kSliceSize));
    // Lanes draw slice numbers from this counter until none are left. For 100000 instances and 8
    // lanes there are 25 slices, each of 4000 instances.
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    parallelFor(
        Scheduler::getDefaultScheduler(), 0, lanes, 1,
        [&](int64_t) {
          try {
            while (!failed.load(std::memory_order_relaxed)) {
              const int32_t i = next.fetch_add(1);
              if (i >= slices) break;
              scatterInstancesSlice(i, slices, instances, boxes);
            }
          } catch (...) {
            // Tells the other lanes to take no further slices; the exception itself travels by the
            // rethrow.
            failed.store(true);
            throw;
          }
        },
        TaskPriority::High);
  }
}

void MeshScatter::scatterInstancesSlice(int32_t slice, int32_t sliceCount, Stack<InstanceData>& instances,
                                        Stack<OrientedBoundingBox>& boxes) const {
  const int64_t total = m_instanceCount;
  // Rounded up so that the slices cover everything: 10 instances in 4 slices give starts 0, 3, 6,
  // 9 and counts 3, 3, 3, 1.
  const int64_t chunk = (total + sliceCount - 1) / sliceCount;
  const int64_t start = int64_t(slice) * chunk;
  const int64_t count = std::min(chunk, total - start);
  // Rounding up can leave the last slices empty: 10 instances in 8 slices of 2 are used up after
  // the fifth.
  if (count <= 0) return;
  const int32_t seed = m_cachedConfig.seed;
  uint64_t x = seedState(seed);
  const uint32_t w1 = uint32_t(xorshift64Star(x));
  // The seed picks an offset into the sequence and the slice's start is added to it, so
  // neighbouring slices continue one common sequence.
  const int64_t haltonStart = start + int64_t(unitFloat(w1) * 100000.0f) + 1;
  const uint32_t w2 = uint32_t(xorshift64Star(x));
  const uint64_t r = uint64_t(w2) + kSamplerIncrement;
  QuasiRandomSampler sampler{advance(r, uint64_t(start), kSamplerIncrement), kSamplerIncrement,
                             int32_t(haltonStart)};
  // seed + 1337 wraps as a signed 32-bit sum, then widens.
  uint64_t stream = advance(uint64_t(int64_t(int32_t(uint32_t(seed) + 1337u))) + 1, 10 * uint64_t(start), 1);

  const bool volume = m_cachedConfig.mode == ScatteringMode::VolumeRandom;
  const bool boxesWanted = m_cachedConfig.avoidCollisions;
  const auto evaluator = [](const Optional<ColorOrMap>& map) {
    Optional<ColorOrMap::Evaluator> e;
    if (map) e.emplace(map->makeEvaluator());
    return e;
  };
  const Optional<ColorOrMap::Evaluator> translationMap = evaluator(m_dependentConfig.translationMap),
                                        rotationMap = evaluator(m_dependentConfig.rotationMap),
                                        scaleMap = evaluator(m_dependentConfig.scaleMap);
  const bool anyMap = translationMap || rotationMap || scaleMap;
  const float lastSum = m_triangleSums.empty() ? 0.0f : m_triangleSums.back();
  const float lastVolume = m_objects.empty() ? 0.0f : m_objects.back().cumulativeVolume;

  for (int64_t j = start; j < start + count; ++j) {
    const QuasiRandomSample h = sampler.next();
    InstanceData& instance = instances[size_t(j)];
    instance.modelIndex = m_core.pickRootModel(h.h2);
    size_t triangle = 0, object = 0;
    if (!volume) {
      // With sums 2 and 5, h.r = 0.5 gives a limit of 2.5 and picks the second triangle. The
      // sample's other values then place the point inside it.
      triangle = firstAbove(m_triangleSums, h.r * lastSum, [](float s) { return s; });
      const DistributionTriangle& t = m_triangles[triangle];
      // With a density table the pair first selects a cell, otherwise it is used directly. Either
      // way the point is in the unit square and still needs the mapping to triangle weights.
      const Vector2 bc = barycentricOf(
          t.densityCells.cells.empty() ? Vector2(h.h3, h.h5) : sampleDensityCell(t.densityCells, h.h3, h.h5));
      const TriangleSample at = trianglePointAt(t.restGeometry, bc.x, bc.y);
      instance.targetIndex = t.object;
      instance.triangle = int32_t(triangle);
      instance.b = at.b;
      instance.c = at.c;
      instance.onSurface = true;
      instance.position = at.position;
      instance.normal = toFloat4(at.normal);
      instance.tangent = toFloat4(at.tangent);
      if (anyMap) {
        const ShadeContext sc = m_core.getTargetShadeContext(TrianglePoint{int32_t(triangle), at.b, at.c});
        fillMapValue(instance.translationMap, translationMap, sc);
        fillMapValue(instance.rotationMap, rotationMap, sc);
        fillMapValue(instance.scaleMap, scaleMap, sc);
      } else {
        instance.translationMap.hasValue = instance.rotationMap.hasValue = instance.scaleMap.hasValue = false;
      }
    } else {
      // Here h.h3 chooses the object by volume, and three other values of the same sample place
      // the point in its rest box. The box's transform supplies the normal and tangent, as there
      // is no surface.
      object = firstAbove(m_objects, h.h3 * lastVolume,
                          [](const DistributionObject& o) { return o.cumulativeVolume; });
      const DistributionObject& o = m_objects[object];
      instance.position = o.restTransform.transformPoint(boxPoint(o.restBoundingBox, h.h5, h.r, h.h11));
      instance.normal = toFloat4(unitColumn(o.restTransform, 2));
      instance.tangent = toFloat4(unitColumn(o.restTransform, 0));
      instance.translationMap.hasValue = instance.rotationMap.hasValue = instance.scaleMap.hasValue = false;
    }
    // Stays ahead of the continue below: each instance must take its ten steps whether or not a
    // box is wanted.
    takeTransformRandoms(stream, instance);

    if (!boxesWanted) continue;
    if (!volume && m_objects[size_t(instance.targetIndex)].hasRestPose) {
      // The box stands where the instance stands on the current pose.
      InstanceData posed = instance;
      const DistributionTriangle& t = m_triangles[triangle];
      const TriangleSample at = trianglePointAt(t.geometry, instance.b, instance.c);
      posed.b = at.b;
      posed.c = at.c;
      posed.position = at.position;
      posed.normal = toFloat4(at.normal);
      posed.tangent = toFloat4(at.tangent);
      boxes[size_t(j)] = m_core.computeInstanceBoundingBox(posed);
    } else if (volume && m_objects[object].hasRestPose) {
      InstanceData posed = instance;
      const DistributionObject& o = m_objects[object];
      // Reuses the three values that placed the instance in the rest box, so it keeps its relative
      // place in the current one.
      posed.position = o.transform.transformPoint(boxPoint(o.boundingBox, h.h5, h.r, h.h11));
      posed.normal = toFloat4(unitColumn(o.transform, 2));
      posed.tangent = toFloat4(unitColumn(o.transform, 0));
      boxes[size_t(j)] = m_core.computeInstanceBoundingBox(posed);
    } else {
      boxes[size_t(j)] = m_core.computeInstanceBoundingBox(instance);
    }
  }
}

void MeshScatter::generateUvGrid(const Stack<SharedPtr<DistributionObjectInput>>& targets,
                                 int32_t instanceCountLimit, Stack<InstanceData>& instances,
                                 Stack<OrientedBoundingBox>& boxes) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::MeshScatter::generateUvGrid",
                                               "generateUvGrid");
  if (prepareRun(targets, instanceCountLimit)) scatterUvw(instances, boxes);
}

// Adds to whatever the lists already hold, so clear() is needed between independent runs. Empty
// target entries are skipped and take no index.
bool MeshScatter::prepareRun(const Stack<SharedPtr<DistributionObjectInput>>& targets,
                             int32_t instanceCountLimit) {
  m_instanceLimit = instanceCountLimit;
  m_instanceCount = 0;
  for (const SharedPtr<DistributionObjectInput>& target : targets)
    if (target) addDistributionObject(*target);
  return canGenerate();
}

// Handles the objects one after another: move the UV triangles to the origin, index them in a
// tree, let the lanes test chunks of lattice points against it, then turn the hits into records.
// Unlike the random path, it empties the output lists itself and appends as it goes.
void MeshScatter::scatterUvw(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const {
  instances.clear();
  boxes.clear();
  if (!m_cachedConfig.uvScattering) return;
  const UvScatteringCachedConfig& config = *m_cachedConfig.uvScattering;
  const bool boxesWanted = m_cachedConfig.avoidCollisions;
  const int32_t seed = m_cachedConfig.seed;
  const auto evaluator = [](const Optional<ColorOrMap>& map) {
    Optional<ColorOrMap::Evaluator> e;
    if (map) e.emplace(map->makeEvaluator());
    return e;
  };
  // Shared by all objects in list order: with a limit of 100, a first object that makes 70
  // instances leaves at most 30 for the next.
  int64_t remaining = m_instanceLimit;
  for (size_t k = 0; k < m_objects.size() && remaining > 0; ++k) {
    const DistributionObject& object = m_objects[k];
    // A lattice without a positive step would never end: no instances here.
    if (!(config.spacing.x > 0) || !(config.spacing.y > 0)) continue;
    Stack<UvwSearchTriangle> uvs;
    uvs.reserve(size_t(object.triangleCount));
    Bvh<Vector2>::Box uvBox;
    for (int32_t l = 0; l < object.triangleCount; ++l) {
      const Stack<UvwChannel>& channels = m_triangles[size_t(object.firstTriangle + l)].uvw;
      // An entry is added even for a triangle without UVs, because position l in this list must
      // stand for triangle firstTriangle + l.
      UvwSearchTriangle& t = uvs.emplace_back();
      // Falls back to channel 1, then 0, when the configured channel is absent: asking for channel
      // 5 gives 1 on a triangle with three channels and 0 on a triangle with one.
      const size_t channel = channels.size() > size_t(std::max(0, config.channel)) ? size_t(config.channel)
                             : channels.size() > 1                                 ? 1
                                                                                   : 0;
      if (channel < channels.size()) {
        const UvwChannel& w = channels[channel];
        t = UvwSearchTriangle{Vector2(w[0].x, w[0].y), Vector2(w[1].x, w[1].y), Vector2(w[2].x, w[2].y)};
      }
      uvBox.add(t.uv0);
      uvBox.add(t.uv1);
      uvBox.add(t.uv2);
    }
    if (uvs.empty()) continue;
    for (UvwSearchTriangle& t : uvs) {
      t.uv0 = t.uv0 - uvBox.min;
      t.uv1 = t.uv1 - uvBox.min;
      t.uv2 = t.uv2 - uvBox.min;
    }
    Bvh<Vector2> tree;
    tree.build(uvs, 3);
    const Vector2 step = config.spacing * 0.999999f;
    const Vector2 end = snapPatternEnd(config.pattern, step, uvBox.max - uvBox.min);
    if (!(std::abs(end.x * end.y) > 1e-6f)) break;
    const Vector2 q(-uvBox.min.x, -uvBox.min.y);
    const int64_t columns = int64_t(std::trunc(end.x / step.x)) + 1,
                  rows = int64_t(std::trunc(end.y / step.y)) + 1;
    // The configured offset counts lattice steps: 2.25 with ten columns and a step of 0.1 moves
    // the lattice by 0.225.
    const Vector2 shift(wrapTerm(config.offset.x, columns) * step.x + wrapTerm(q.x, columns),
                        wrapTerm(config.offset.y, rows) * step.y + wrapTerm(q.y, rows));
    // Jitter acts by its square: 0.5 with a step of 0.1 gives a spread of 0.05, so a point moves
    // by at most 0.025 either way, while 1 allows a full step.
    const Vector2 spread(2 * config.jitter.x * config.jitter.x * step.x,
                         2 * config.jitter.y * config.jitter.y * step.y);
    // Limit for twice a triangle's UV area, below which dividing by it is meaningless. A 1 by 1
    // extent over an object of area 50 gives 2e-8. For an object of zero area it is infinite, and
    // none of its triangles is hit.
    const float degenerate = end.x * end.y / object.area * 1e-6f;

    // The kept hits of the lattice points [first, first + kChunkSize), in
    // lattice and visiting order; true once the lattice is exhausted.
    const auto findHits = [&](int64_t first, std::vector<UvHit>& hits) {
      // Lattice numbers are 32-bit: a lattice cannot reach past them.
      if (first > std::numeric_limits<int32_t>::max()) return true;
      std::unique_ptr<PatternIterator> lattice = createPatternIterator(config.pattern, end, step, int32_t(first));
      // Both streams jump to where a single run over the lattice would stand at this point: eleven
      // steps per point for the record values and two for the jitter. A chunk's hits thus depend
      // on its index alone.
      uint64_t a = advance(uint64_t(int64_t(int32_t(uint32_t(seed) + 7734u))) + 1, 11 * uint64_t(first), 1);
      uint64_t b = advance(uint64_t(int64_t(int32_t(uint32_t(seed) + 666u))) + 1, 2 * uint64_t(first), 1);
      Stack<int32_t> recorded;
      Vector2 g = lattice->next();
      for (int32_t n = 0; n < kChunkSize; ++n) {
        if (std::isinf(g.x)) return true;
        const float r1 = unitFloat(pcgStep(b, 1)), r2 = unitFloat(pcgStep(b, 1));
        Vector2 uv((shift.x + (g.x + spread.x * (r1 - 0.5f))), (shift.y + (g.y + spread.y * (r2 - 0.5f))));
        uv = Vector2(wrapInto(uv.x, step.x, end.x), wrapInto(uv.y, step.y, end.y));
        // The state is saved and the eleven steps are taken whether or not the point hits
        // anything, so a miss does not shift the values of later points.
        const uint64_t draws = a;
        for (int k = 0; k < kLatticeDraws; ++k) pcgStep(a, 1);
        recorded.clear();
        tree.forEachCandidate(uv, [&](int32_t l) {
          const UvwSearchTriangle& s = uvs[size_t(l)];
          // The weights are ratios of sub-triangle areas without sign, so they add up to 1 inside
          // and to more outside. In the triangle (0,0), (1,0), (0,1), the point (0.25, 0.25) gives
          // 0.5 + 0.25 + 0.25, while (1, 1) gives 3 and is rejected.
          const float d = std::abs(cross2(s.uv1 - s.uv0, s.uv2 - s.uv0));
          if (!(d > degenerate)) return;
          const float wA = std::abs(cross2(s.uv1 - uv, s.uv2 - uv)) / d;
          const float wB = std::abs(cross2(s.uv0 - uv, s.uv2 - uv)) / d;
          const float wC = std::abs(cross2(s.uv0 - uv, s.uv1 - uv)) / d;
          // Dividing by a small d magnifies rounding errors, so the tolerance grows as triangles
          // shrink: 1e-6 from d = 2 upwards, 2e-4 at d = 0.01.
          const float eps = d >= 2 ? 1e-6f : 2e-6f / d;
          if (std::abs(wA + wB + wC - 1) > eps) return;
          const int32_t t = object.firstTriangle + l;
          // A point on an edge or corner is found in each adjoining triangle but should make one
          // instance. The corners that carry weight, one or two, are compared with the triangles
          // already recorded for this point, and a match drops the hit. Comparing rest positions,
          // not UVs, keeps hits on separate parts of the mesh that overlap in UV space.
          if (wA <= 1e-4f || wB <= 1e-4f || wC <= 1e-4f) {
            const TriangleGeometry& rg = m_triangles[size_t(t)].restGeometry;
            const Pos* corners[3] = {&rg.p0, &rg.p1, &rg.p2};
            const float weights[3] = {wA, wB, wC};
            Pos collected[3];
            int count = 0;
            for (int v = 0; v < 3; ++v)
              if (weights[v] > 1e-4f) collected[count++] = *corners[v];
            bool shared = false;
            if (count == 1 || count == 2)
              for (const int32_t earlier : recorded) {
                const TriangleGeometry& eg = m_triangles[size_t(earlier)].restGeometry;
                bool all = true;
                for (int c = 0; c < count && all; ++c)
                  all = samePosition(collected[c], eg.p0) || samePosition(collected[c], eg.p1) ||
                        samePosition(collected[c], eg.p2);
                if (all) {
                  shared = true;
                  break;
                }
              }
            if (shared) return;
            recorded.push_back(t);
          }
          hits.push_back({draws, t, wA, wB, wC});
        });
        g = lattice->next();
      }
      // The iterator is read one point ahead, so a lattice that ends exactly with this chunk is
      // reported now and not by a further, empty chunk.
      return std::isinf(g.x);
    };

    // Lanes take chunks in lattice order, each keeping its hits in its own
    // list. The chunks taken always run from the first one on, so once those
    // done hold the limit, or one found the lattice exhausted, no more are
    // needed.
    const int32_t lanes = std::max(1, m_core.scheduler().workerCount());
    // Locates a chunk's hits by lane and offset; a pointer would break when the lane's list grows.
    struct ChunkRun {
      int32_t lane = 0;
      size_t first = 0, count = 0;
      bool exhausted = false;
    };
    std::vector<std::vector<UvHit>> laneHits(static_cast<size_t>(lanes));
    std::deque<ChunkRun> chunks;
    Mutex mutex;
    bool stop = false;
    int64_t found = 0;
    const auto work = [&](int64_t lane) {
      std::vector<UvHit>& hits = laneHits[size_t(lane)];
      hits.reserve(size_t(kChunkSize));
      try {
        for (;;) {
          size_t index;
          {
            const std::lock_guard<Mutex> hold(mutex);
            if (stop) return;
            index = chunks.size();
            chunks.emplace_back().lane = int32_t(lane);
          }
          const size_t begin = hits.size();
          // Runs without the lock. A lane that has taken a chunk finishes it even if stop is set
          // meanwhile, so the list of chunks has no unfinished gap unless a task throws.
          const bool exhausted = findHits(int64_t(index) * kChunkSize, hits);
          const std::lock_guard<Mutex> hold(mutex);
          ChunkRun& chunk = chunks[index];
          chunk.first = begin;
          chunk.count = hits.size() - begin;
          chunk.exhausted = exhausted;
          found += int64_t(chunk.count);
          stop = stop || exhausted || found >= remaining;
        }
      } catch (...) {
        const std::lock_guard<Mutex> hold(mutex);
        stop = true;
        throw;
      }
    };
    if (lanes == 1)
      work(0);
    else
      parallelFor(m_core.scheduler(), 0, lanes, 1, work, TaskPriority::Normal);

    // The kept chunks' hits in order, cut at the limit: runs of hits, each
    // with its first output index, and an end mark.
    struct HitRun {
      int32_t lane;
      size_t first, at;
    };
    // Finished chunks become consecutive output ranges. With 5 instances remaining and chunks of
    // 3, 0 and 4 hits, the runs start at 0 and 3, the last is cut to 2 hits, and the end mark
    // stands at 5.
    std::vector<HitRun> runs;
    size_t total = 0;
    for (const ChunkRun& chunk : chunks) {
      if (int64_t(total) >= remaining) break;
      const size_t take = size_t(std::min<int64_t>(int64_t(chunk.count), remaining - int64_t(total)));
      if (take > 0) runs.push_back({chunk.lane, chunk.first, total});
      total += take;
      if (chunk.exhausted) break;
    }
    runs.push_back({0, 0, total});

    // Every record is made in its final slot, in slices taken by all lanes.
    const size_t start = instances.size(), startBoxes = boxes.size();
    // These slots are raw memory that the lists already count as elements, so each one must be
    // constructed before anything resizes or destroys the lists.
    InstanceData* slots = instances.growUninitialised(total);
    OrientedBoundingBox* boxSlots = boxesWanted ? boxes.growUninitialised(total) : nullptr;
    std::exception_ptr failure;
    const auto make = [&](int64_t slice) {
      const size_t from = size_t(slice) * kPlaceSlice, to = std::min(total, from + kPlaceSlice);
      // Count how far construction has got, separately for records and boxes, since a failure can
      // fall between the two.
      size_t made = from, boxesMade = from;
      try {
        const Optional<ColorOrMap::Evaluator> translationMap = evaluator(m_dependentConfig.translationMap),
                                              rotationMap = evaluator(m_dependentConfig.rotationMap),
                                              scaleMap = evaluator(m_dependentConfig.scaleMap);
        const bool anyMap = translationMap || rotationMap || scaleMap;
        // Finds the last run starting at or before this slice: with starts 0, 3 and end mark 5,
        // index 4 gives run 1. The end mark also guarantees that runs[run + 1] exists in the loop.
        size_t run = size_t(std::upper_bound(runs.begin(), runs.end(), from,
                                             [](size_t i, const HitRun& r) { return i < r.at; }) -
                            runs.begin()) -
                     1;
        for (size_t i = from; i < to; ++i) {
          while (i >= runs[run + 1].at) ++run;
          const UvHit& hit = laneHits[size_t(runs[run].lane)][runs[run].first + (i - runs[run].at)];
          InstanceData& instance = *::new (static_cast<void*>(slots + i)) InstanceData();
          made = i + 1;
          const int32_t t = hit.triangle;
          const DistributionTriangle& tri = m_triangles[size_t(t)];
          // The third weight is recomputed from the other two, so that trianglePointAt, which
          // derives the first weight from b and c, gets wA back up to rounding.
          const float c2 = 1 - hit.wA - hit.wB;
          const TriangleSample at = trianglePointAt(tri.restGeometry, hit.wB, c2);
          instance.targetIndex = tri.object;
          instance.triangle = t;
          instance.b = hit.wB;
          instance.c = hit.wC;
          instance.onSurface = true;
          instance.position = at.position;
          instance.normal = toFloat4(at.normal);
          instance.tangent = toFloat4(at.tangent);
          if (anyMap) {
            const ShadeContext sc = m_core.getTargetShadeContext(TrianglePoint{t, hit.wB, c2});
            fillMapValue(instance.translationMap, translationMap, sc);
            fillMapValue(instance.rotationMap, rotationMap, sc);
            fillMapValue(instance.scaleMap, scaleMap, sc);
          }
          // Replays the draws that findHits skipped over. The first goes unused, the next nine
          // fill the transform randoms in x, y, z order, unlike takeTransformRandoms, and the last
          // picks the model.
          uint64_t draws = hit.draws;
          float r[kLatticeDraws];
          for (float& v : r) v = unitFloat(pcgStep(draws, 1));
          instance.scaleRandom = Float4(r[1], r[2], r[3], 0);
          instance.translationRandom = Float4(r[4], r[5], r[6], 0);
          instance.rotationRandom = Float4(r[7], r[8], r[9], 0);
          instance.modelIndex = m_core.pickRootModel(r[10]);
          if (!boxesWanted) continue;
          if (object.hasRestPose) {
            // The box stands where the instance stands on the current pose.
            InstanceData posed = instance;
            const TriangleSample now = trianglePointAt(tri.geometry, hit.wB, c2);
            posed.position = now.position;
            posed.normal = toFloat4(now.normal);
            posed.tangent = toFloat4(now.tangent);
            ::new (static_cast<void*>(boxSlots + i)) OrientedBoundingBox(m_core.computeInstanceBoundingBox(posed));
          } else {
            ::new (static_cast<void*>(boxSlots + i))
                OrientedBoundingBox(m_core.computeInstanceBoundingBox(instance));
          }
          boxesMade = i + 1;
        }
      } catch (...) {
        // Every slot holds a record before the run is cut back.
        for (size_t i = made; i < to; ++i) ::new (static_cast<void*>(slots + i)) InstanceData();
        if (boxesWanted)
          for (size_t i = boxesMade; i < to; ++i) ::new (static_cast<void*>(boxSlots + i)) OrientedBoundingBox();
        // The exception is stored and not thrown on, so the remaining slices still run and
        // construct their slots. The first one recorded is rethrown after all have finished.
        const std::lock_guard<Mutex> hold(mutex);
        if (!failure) failure = std::current_exception();
      }
    };
    const int64_t slices = int64_t((total + kPlaceSlice - 1) / kPlaceSlice);
    if (lanes == 1)
      for (int64_t i = 0; i < slices; ++i) make(i);
    else
      parallelFor(m_core.scheduler(), 0, slices, 1, make, TaskPriority::Normal);
    if (failure) {
      // Drops this object's records alone; those of earlier objects stay in the lists.
      instances.resize(start);
      boxes.resize(startBoxes);
      std::rethrow_exception(failure);
    }
    remaining -= int64_t(total);
  }
}

// Empties all that prepareRun accumulates. The instance count and limit need no reset, as
// prepareRun sets them anew.
void MeshScatter::clear() {
  m_objects.clear();
  m_triangles.clear();
  m_triangleSums.clear();
  m_totalArea = 0;
}

}  // namespace Ostrel::Scatter
