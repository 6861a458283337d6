#pragma once
// Subdivision test helpers: voxels built from polygons (fan-triangulated
// with invisible inner edges, as a mesh cache stores them), a log sink and
// OpenSubdiv run directly on the same polygons.
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/quiet_progress.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/mesh/mesh_voxel_mesh_info.h"
#include "utils/core/progress_callback.h"
#include "utils/mesh/zvmesh_test_support.h"

namespace subdivtest {

using ZUtils::Vector;
using zvmeshtest::FixtureChannel;

struct Polygons {
  std::vector<Vector> vertices;
  std::vector<std::vector<int>> faces;
};

// The polygons as triangles (v0, vi, vi+1), the fan's inner edges invisible,
// with channel 6 entries {0, visibility, material}.
struct Triangulated {
  std::vector<int32_t> triangles;
  std::vector<int32_t> info;
};

inline Triangulated fanTriangulate(const Polygons& p, const std::vector<int>& materials = {}) {
  Triangulated t;
  for (size_t f = 0; f < p.faces.size(); ++f) {
    const auto& face = p.faces[f];
    const int n = int(face.size());
    for (int i = 1; i + 1 < n; ++i) {
      t.triangles.insert(t.triangles.end(), {face[0], face[size_t(i)], face[size_t(i) + 1]});
      int bits = 2;  // edge 1 is always on the border
      if (i == 1) bits |= 1;
      if (i + 2 == n) bits |= 4;
      t.info.insert(t.info.end(), {0, bits, materials.empty() ? 0 : materials[f]});
    }
  }
  return t;
}

inline std::string vectorBytes(const std::vector<Vector>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Vector));
}
inline std::string intVectorBytes(const std::vector<int32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// Channels 0, 1 and 6 of the polygons.
inline std::vector<FixtureChannel> polygonChannels(const Polygons& p, const std::vector<int>& materials = {}) {
  const Triangulated t = fanTriangulate(p, materials);
  const auto n = uint32_t(t.triangles.size() / 3);
  return {{12, uint32_t(p.vertices.size()), 0, 1, 0x1, vectorBytes(p.vertices)},
          {12, n, 1, 0, 0x2, intVectorBytes(t.triangles)},
          {12, n, 6, 0, 0x8, intVectorBytes(t.info)}};
}

// Voxels that outlive the test's checks; channels point into the source.
struct VoxelFixture {
  ZUtils::MeshVoxel* add(const std::vector<FixtureChannel>& fixtureChannels) {
    ZUtils::MeshVoxel* v = source.add(fixtureChannels, zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x1);
    v->sortChannels();
    return v;
  }
  zvmeshtest::MemoryMeshSource source;
};

inline std::vector<Vector> channelVectors(const ZUtils::MeshChannel* c) {
  if (!c) return {};
  const auto* p = static_cast<const Vector*>(c->data);
  return std::vector<Vector>(p, p + c->numElements);
}
inline std::vector<int32_t> channelInts(const ZUtils::MeshChannel* c, int perElement) {
  if (!c) return {};
  const auto* p = static_cast<const int32_t*>(c->data);
  return std::vector<int32_t>(p, p + size_t(c->numElements) * size_t(perElement));
}

// Collects log lines from any thread.
class SubdivLogSink : public testsupport::QuietProgress {
 public:
  void vlog(int level, const char* format, va_list args) override {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(lock);
    lines.emplace_back(level, text);
  }
  // Errors and warnings, without the worker pool's progress and detail lines.
  std::vector<std::pair<int, std::string>> taken() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::pair<int, std::string>> out;
    for (const auto& line : lines)
      if (line.first == ZUtils::kLogLevelError || line.first == ZUtils::kLogLevelWarning) out.push_back(line);
    return out;
  }

  std::mutex lock;
  std::vector<std::pair<int, std::string>> lines;
};

// "v" and "f" lines of a Wavefront file (1-based indices, "i/j/k" forms).
inline Polygons readObjPolygons(const std::string& path) {
  Polygons p;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "v") {
      Vector v;
      s >> v.x >> v.y >> v.z;
      p.vertices.push_back(v);
    } else if (tag == "f") {
      std::vector<int> face;
      std::string corner;
      while (s >> corner) face.push_back(std::stoi(corner) - 1);
      p.faces.push_back(face);
    }
  }
  return p;
}

struct OsdVertex {
  Vector v;
  void Clear(void* = nullptr) { v = Vector(); }
  void AddWithWeight(const OsdVertex& s, float w) { v += s.v * w; }
};

// OpenSubdiv itself on the polygons: Catmull-Clark to the level, positions
// of the finest level and, per finest face, its base face.
struct OsdResult {
  std::vector<Vector> positions;
  std::vector<int> baseFace;
};

inline OsdResult osdRefine(const Polygons& p, int level) {
  namespace Far = OpenSubdiv::Far;
  namespace Sdc = OpenSubdiv::Sdc;
  std::vector<int> sizes, indices;
  for (const auto& f : p.faces) {
    sizes.push_back(int(f.size()));
    indices.insert(indices.end(), f.begin(), f.end());
  }
  Far::TopologyDescriptor d;
  d.numVertices = int(p.vertices.size());
  d.numFaces = int(sizes.size());
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = indices.data();
  Sdc::Options o;
  o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  std::unique_ptr<Far::TopologyRefiner> r(Factory::Create(d, Factory::Options(Sdc::SCHEME_CATMARK, o)));
  r->RefineUniform(Far::TopologyRefiner::UniformOptions(level));
  std::vector<OsdVertex> all(size_t(r->GetNumVerticesTotal()));
  for (size_t i = 0; i < p.vertices.size(); ++i) all[i].v = p.vertices[i];
  Far::PrimvarRefiner primvar(*r);
  OsdVertex* src = all.data();
  for (int l = 1; l <= level; ++l) {
    OsdVertex* dst = src + r->GetLevel(l - 1).GetNumVertices();
    primvar.Interpolate(l, src, dst);
    src = dst;
  }
  OsdResult out;
  for (int i = 0; i < r->GetLevel(level).GetNumVertices(); ++i) out.positions.push_back(src[i].v);
  for (int f = 0; f < r->GetLevel(level).GetNumFaces(); ++f) {
    int b = f;
    for (int l = level; l >= 1; --l) b = r->GetLevel(l).GetFaceParentFace(b);
    out.baseFace.push_back(b);
  }
  return out;
}

inline bool near(const Vector& a, const Vector& b, float eps) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

// Whether every point of a has a partner in b within eps, one to one.
inline bool samePointSet(const std::vector<Vector>& a, const std::vector<Vector>& b, float eps) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size(), false);
  for (const Vector& p : a) {
    bool found = false;
    for (size_t j = 0; j < b.size() && !found; ++j) {
      if (!used[j] && near(p, b[j], eps)) used[j] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// An n x n grid of unit quads in the xy plane, its vertices pushed around
// within the plane so that boundary smoothing moves them.
inline Polygons grid(int n) {
  Polygons p;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      p.vertices.push_back(
          {float(i) + 0.17f * float((i * 7 + j * 3) % 5), float(j) + 0.13f * float((i + j * 5) % 3), 0.0f});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i;
      p.faces.push_back({a, a + 1, a + n + 2, a + n + 1});
    }
  return p;
}

}  // namespace subdivtest
