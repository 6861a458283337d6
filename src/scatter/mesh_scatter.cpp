#include "scatter/mesh_scatter.h"

#include <cmath>
#include <cstring>

#include "scatter/scatter_core.h"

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
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        m_n[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
      }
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
    if (!(l > 0) || !std::isfinite(l)) return normalize(d);
    return Dir(float(r[0] / l), float(r[1] / l), float(r[2] / l));
  }

 private:
  double m_n[3][3];
};

// FNV-1a over the normals' bytes (x, y, z, w little-endian, w = 0), each
// byte stirred by a shift-xor round.
uint64_t hashNormals(const TriangleGeometry& g) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const Dir* n : {&g.normal0, &g.normal1, &g.normal2}) {
    const float lanes[4] = {n->x, n->y, n->z, 0.0f};
    for (const float lane : lanes) {
      uint32_t bits;
      std::memcpy(&bits, &lane, sizeof bits);
      for (int k = 0; k < 4; ++k) {
        const uint64_t byte = (bits >> (8 * k)) & 0xffu;
        h = (h ^ (byte * 0x100000001ull)) * 0x100000001b3ull;
        h ^= h >> 12;
        h ^= h << 25;
        h ^= h >> 27;
      }
    }
  }
  return h;
}

// World geometry of object-space geometry, growing the object-space box.
TriangleGeometry toWorld(const TriangleGeometry& g, const AffineTm& tm, const NormalTransform& n,
                         BoundingBox<Pos>& box) {
  TriangleGeometry w;
  const Pos* p[3] = {&g.p0, &g.p1, &g.p2};
  const Dir* normals[3] = {&g.normal0, &g.normal1, &g.normal2};
  const Dir* tangents[3] = {&g.tangent0, &g.tangent1, &g.tangent2};
  Pos* wp[3] = {&w.p0, &w.p1, &w.p2};
  Dir* wn[3] = {&w.normal0, &w.normal1, &w.normal2};
  Dir* wt[3] = {&w.tangent0, &w.tangent1, &w.tangent2};
  for (int k = 0; k < 3; ++k) {
    box.add(*p[k]);
    *wp[k] = tm.transformPoint(*p[k]);
    *wn[k] = n(*normals[k]);
    *wt[k] = n(*tangents[k]);
  }
  return w;
}

float areaOf(const TriangleGeometry& g) { return 0.5f * length(cross(Dir(g.p1 - g.p0), Dir(g.p2 - g.p0))); }

float rowLength(const AffineTm& tm, int row) { return length(Dir(tm.m[row][0], tm.m[row][1], tm.m[row][2])); }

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

template <class T>
void reserveFor(Stack<T>& stack, size_t more) {
  if (stack.size() + more > stack.capacity())
    stack.reserve(Stack<T>::grownCapacity(stack.capacity(), stack.size() + more));
}

}  // namespace

TriangleSample trianglePointAt(const TriangleGeometry& g, ArrayView<const UvwChannel> uvw, float b, float c) {
  TriangleSample s;
  s.b = b;
  s.c = c;
  const float a = 1 - b - c;
  s.position = g.p0 + (g.p1 - g.p0) * s.b + (g.p2 - g.p0) * s.c;
  s.normal = normalize(a * g.normal0 + s.b * g.normal1 + s.c * g.normal2);
  s.tangent = normalize(a * g.tangent0 + s.b * g.tangent1 + s.c * g.tangent2);
  s.uvw.reserve(uvw.size());
  for (const UvwChannel& w : uvw) s.uvw.push_back(a * w[0] + s.b * w[1] + s.c * w[2]);
  return s;
}

TriangleSample sampleTrianglePoint(const TriangleGeometry& g, ArrayView<const UvwChannel> uvw,
                                   const Vector2& uv) {
  const float root = std::sqrt(uv.x);
  return trianglePointAt(g, uvw, uv.y * root, 1 - root);
}

MeshScatter::MeshScatter(const ScatterCore& core, const CachedConfig& cached,
                         const DependentConfig& dependent)
    : m_core(core), m_cachedConfig(cached), m_dependentConfig(dependent) {}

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
  object.firstTriangle = int32_t(m_triangles.size());
  object.triangleCount = int32_t(input.triangles.size());
  object.densityMap = input.densityMap;
  object.diffuseMap = input.diffuseMap;
  object.pivot = input.pivot;

  for (const Triangle& in : input.triangles) {
    DistributionTriangle& t = m_triangles.emplace_back();
    t.uvw = in.uvw;
    t.attributes = in.attributes;
    const uint64_t h = hashNormals(in);
    const uint64_t key = object.identityKey;
    object.identityKey ^= h + 0x9e3779b9ull + (key << 6) + (key >> 2);
    t.geometry = toWorld(in, tm, normals, object.boundingBox);
    t.restGeometry = t.geometry;
    const float area = areaOf(t.geometry);
    t.weight = area * input.weight;
    t.object = index;
    m_triangleSums.push_back((m_triangleSums.empty() ? 0.0f : m_triangleSums.back()) + t.weight);
    m_totalArea += area;
    object.area += area;
  }

  object.restBoundingBox = object.boundingBox;
  object.restTransform = tm;
  // An object without triangles has an empty box: it weighs nothing.
  if (object.triangleCount > 0) {
    const Pos e = object.boundingBox.size();
    object.volume =
        std::abs(e.x * e.y * e.z * input.weight * rowLength(tm, 0) * rowLength(tm, 1) * rowLength(tm, 2));
  }
  object.cumulativeVolume = object.volume + (m_objects.empty() ? 0.0f : m_objects.back().cumulativeVolume);
  object.shadeContextTemplate = makeTemplate(tm, object.boundingBox, m_dependentConfig.shadingOffset);
  object.restShadeContextTemplate = object.shadeContextTemplate;
  m_objects.push_back(std::move(object));
  if (input.restPose) applyRestPose(index, *input.restPose);
}

void MeshScatter::applyRestPose(int32_t objectIndex, const RestPose& restPose) {
  DistributionObject& object = m_objects[size_t(objectIndex)];
  const size_t posed = std::min(restPose.geometry.size(), size_t(object.triangleCount));
  if (posed < 1) return;
  object.restTransform = restPose.transform;
  object.restBoundingBox = BoundingBox<Pos>();
  object.hasRestPose = true;
  const NormalTransform normals(restPose.transform);
  for (size_t i = 0; i < posed; ++i)
    m_triangles[size_t(object.firstTriangle) + i].restGeometry =
        toWorld(restPose.geometry[i], restPose.transform, normals, object.restBoundingBox);
  object.restShadeContextTemplate =
      makeTemplate(restPose.transform, object.restBoundingBox, m_dependentConfig.shadingOffset);
}

bool MeshScatter::canGenerate() const {
  bool modelsUsable = false;
  for (int32_t i = m_core.getModelCount() - 1; i >= 0; --i) {
    const ModelData& model = *m_core.getModel(i);
    if (model.parent && *model.parent != -1) continue;
    modelsUsable = model.cumulativeFrequency > 1e-6f;
    break;
  }
  if (!modelsUsable) return false;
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

void MeshScatter::clear() {
  m_objects.clear();
  m_triangles.clear();
  m_triangleSums.clear();
  m_totalArea = 0;
}

}  // namespace Ostrel::Scatter
