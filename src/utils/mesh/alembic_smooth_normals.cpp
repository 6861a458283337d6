#include "utils/mesh/alembic_smooth_normals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/debug_output.h"
#include "utils/core/timer.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

void* SmoothNormalsBlockAllocator::allocateBlock(size_t bytes) { return zorv::allocate(bytes); }
void SmoothNormalsBlockAllocator::freeBlock(void* block) { zorv::free(block); }

namespace {

float largestComponent(const Vector& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// Unit length, unless the vector is too small for its length to divide by
// (a zero vector stays zero).
Vector unitOrAsIs(const Vector& v) {
  const float length = v.length();
  if (largestComponent(v) >= 1e18f * length) return v;
  return v * (1.0f / length);
}

// The corners of an edge in its triangles are not kept: the spreading
// finds a triangle's corner by its vertex.
struct Edge {
  int32_t vertex[2];  // as met first
  int32_t triangle[2] = {-1, -1};
  uint8_t count = 1;  // stops at 3: more never smooths either
  bool smooth = false;
};

// Edges found by their smaller vertex: per vertex a list through `next`.
// Edges are added in their numbering order, so a link's number is its edge's.
class EdgeLookup {
 public:
  EdgeLookup(int32_t vertices, int32_t triangles) : m_head(size_t(vertices), -1) {
    const size_t capacity = size_t(triangles / 4);
    m_larger.reserve(capacity);
    m_next.reserve(capacity);
  }
  int32_t find(int32_t smaller, int32_t larger) const {
    for (int32_t link = m_head[size_t(smaller)]; link >= 0; link = m_next[size_t(link)])
      if (m_larger[size_t(link)] == larger) return link;
    return -1;
  }
  // Answers the new edge's number.
  int32_t add(int32_t smaller, int32_t larger) {
    m_larger.push_back(larger);
    m_next.push_back(m_head[size_t(smaller)]);
    return m_head[size_t(smaller)] = int32_t(m_larger.size() - 1);
  }

 private:
  std::vector<int32_t> m_head, m_larger, m_next;
};

struct QueueNode {
  int32_t triangle = 0;
  int32_t unused = 0;
  QueueNode* next = nullptr;
};
static_assert(sizeof(QueueNode) == 16);

// A first-in first-out queue of triangles whose popped nodes are reused.
class TriangleQueue {
 public:
  void push(int32_t triangle) {
    QueueNode* node = m_free;
    if (node) {
      m_free = node->next;
    } else {
      node = m_nodes.allocate();
    }
    node->triangle = triangle;
    node->next = nullptr;
    (m_tail ? m_tail->next : m_head) = node;
    m_tail = node;
    ++m_size;
  }
  int32_t pop() {
    QueueNode* node = m_head;
    m_head = node->next;
    if (!m_head) m_tail = nullptr;
    node->next = m_free;
    m_free = node;
    --m_size;
    return node->triangle;
  }
  void clear() {
    while (m_head) pop();
  }
  bool empty() const { return m_size == 0; }
  int32_t size() const { return m_size; }

 private:
  SequenceST<QueueNode, 1000, 0, SmoothNormalsBlockAllocator> m_nodes;
  QueueNode* m_head = nullptr;
  QueueNode* m_tail = nullptr;
  QueueNode* m_free = nullptr;
  int32_t m_size = 0;
};

bool validTriangle(const int32_t v[3], int32_t vertices) {
  for (int k = 0; k < 3; ++k)
    if (v[k] < 0 || v[k] >= vertices) return false;
  return true;
}

}  // namespace

void SmoothedNormalsMeshCreator::create(const SmoothedNormalsMeshInfo& info) {
  debugPrintf("Start computing smooth normals\n");
  const Timer timer;
  if (info.useAngle) {
    createWithAngle(info);
  } else {
    beginVertexNormals(info.vertexCount);
    for (int32_t j = 0; j < info.triangleCount; ++j) {
      int32_t v[3];
      info.face(j, v);
      if (!validTriangle(v, info.vertexCount)) continue;
      const float* p = info.vertex(v[0]);
      const float* q = info.vertex(v[1]);
      const float* r = info.vertex(v[2]);
      const Vector n =
          cross(Vector(q[0] - p[0], q[1] - p[1], q[2] - p[2]), Vector(r[0] - p[0], r[1] - p[1], r[2] - p[2]));
      for (int k = 0; k < 3; ++k) addToVertexNormal(v[k], n);
    }
    normalizeVertexNormals();
  }
  debugPrintf("Finished computing smooth normals %.3f\n", double(timer.elapsed(Timer::kMicroseconds)) / 1e6);
}

void SmoothedNormalsMeshCreator::createWithAngle(const SmoothedNormalsMeshInfo& info) {
  const int32_t triangles = std::max(info.triangleCount, 0);
  const int32_t vertices = std::max(info.vertexCount, 0);
  const float cosLimit = std::cos(info.smoothingAngle * 0.017453294f);

  std::vector<int32_t> corners(size_t(triangles) * 3);
  std::vector<Vector> faceNormals(static_cast<size_t>(triangles));
  for (int32_t j = 0; j < triangles; ++j) {
    int32_t* v = &corners[size_t(j) * 3];
    info.face(j, v);
    if (!validTriangle(v, vertices)) {
      v[0] = v[1] = v[2] = -1;  // its corners get normals of their own
      continue;
    }
    const float* pa = info.vertex(v[0]);
    const float* pb = info.vertex(v[1]);
    const float* pc = info.vertex(v[2]);
    const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const Vector n(float(double(e1[1]) * e2[2] - double(e1[2]) * e2[1]),
                   float(double(e1[2]) * e2[0] - double(e1[0]) * e2[2]),
                   float(double(e1[0]) * e2[1] - double(e1[1]) * e2[0]));
    faceNormals[size_t(j)] = unitOrAsIs(n);
  }

  std::vector<Edge> edges;
  edges.reserve(size_t(triangles) * 3 / 2 + 1);
  std::vector<int32_t> triangleEdges(size_t(triangles) * 3, -1);
  EdgeLookup lookup(vertices, triangles);
  for (int32_t j = 0; j < triangles; ++j) {
    const int32_t* v = &corners[size_t(j) * 3];
    if (v[0] < 0) continue;
    for (int k = 0; k < 3; ++k) {
      const int next = (k + 1) % 3;
      const int32_t a = v[k], b = v[next];
      const int32_t smaller = std::min(a, b), larger = std::max(a, b);
      int32_t e = lookup.find(smaller, larger);
      if (e < 0) {
        e = lookup.add(smaller, larger);
        Edge edge;
        edge.vertex[0] = a;
        edge.vertex[1] = b;
        edge.triangle[0] = j;
        edges.push_back(edge);
      } else {
        Edge& edge = edges[size_t(e)];
        if (edge.count == 1) {
          edge.count = 2;
          edge.triangle[1] = j;
          edge.smooth = dot(faceNormals[size_t(edge.triangle[0])], faceNormals[size_t(j)]) >= cosLimit;
        } else {
          edge.smooth = false;  // more than two triangles never smooth
          edge.count = 3;
        }
      }
      triangleEdges[size_t(j) * 3 + size_t(k)] = e;
    }
  }

  // Triples in blocks of the sequence, found by triangle number.
  SmoothTripleSequence triples;
  constexpr int32_t kTripleBlock = 100000;
  std::vector<NormalTriple*> tripleBlocks;
  for (int32_t first = 0; first < triangles; first += kTripleBlock)
    tripleBlocks.push_back(triples.allocate(std::min(kTripleBlock, triangles - first)));
  const auto tripleOf = [&](int32_t j) -> NormalTriple& {
    return tripleBlocks[size_t(j / kTripleBlock)][j % kTripleBlock];
  };

  SmoothNormalSequence normals;
  std::vector<uint8_t> crossed(edges.size() * 4, 0);
  TriangleQueue queue;
  // Queues the neighbours of `j` across its smooth shared edges at vertex d.
  const auto spread = [&](int32_t j, int32_t d) {
    for (int k = 0; k < 3; ++k) {
      const int32_t e = triangleEdges[size_t(j) * 3 + size_t(k)];
      if (e < 0) continue;
      const Edge& edge = edges[size_t(e)];
      if (edge.count < 2 || !edge.smooth) continue;
      const int side = edge.vertex[0] == d ? 0 : (edge.vertex[1] == d ? 1 : -1);
      if (side < 0) continue;
      const int direction = edge.triangle[0] == j ? 0 : 1;
      uint8_t* visits = &crossed[size_t(e) * 4 + size_t(side) * 2];
      if (visits[1 - direction]) continue;
      visits[direction] = 1;
      queue.push(edge.triangle[1 - direction]);
    }
  };

  for (int32_t j = 0; j < triangles; ++j) {
    for (int c = 0; c < 3; ++c) {
      if (tripleOf(j).index[c] != -1) continue;
      const int32_t d = corners[size_t(j) * 3 + size_t(c)];
      Vector* normal = normals.allocate();
      *normal = faceNormals[size_t(j)];
      tripleOf(j).index[c] = normals.count() - 1;
      if (d < 0) continue;
      spread(j, d);
      while (!queue.empty()) {
        const int32_t f = queue.pop();
        if (queue.size() > 100) {
          queue.clear();
          break;
        }
        *normal = *normal + faceNormals[size_t(f)];
        NormalTriple& triple = tripleOf(f);
        for (int k = 0; k < 3; ++k) {
          if (corners[size_t(f) * 3 + size_t(k)] == d && triple.index[k] == -1) {
            triple.index[k] = normals.count() - 1;
            break;
          }
        }
        spread(f, d);
      }
    }
  }
  takeSmoothedNormals(normals, triples);
}

SmoothMeshInfoBuffer::SmoothMeshInfoBuffer(const float* positions, int32_t vertices, const int32_t* triangles,
                                           int32_t count, float angle)
    : m_positions(positions), m_triangles(triangles) {
  vertexCount = vertices;
  triangleCount = count;
  smoothingAngle = angle;
  useAngle = angle < kSmoothAllAngle;
}

void SmoothMeshInfoBuffer::face(int32_t index, int32_t out[3]) const {
  std::memcpy(out, m_triangles + 3 * int64_t(index), 3 * sizeof(int32_t));
}

void MeshVoxelSmoothMeshCreator::beginVertexNormals(int32_t vertexCount) {
  m_normals.init(sizeof(Vector), uint32_t(std::max(vertexCount, 0)), 4, 1, 1, true);
  if (m_normals.data) std::memset(m_normals.data, 0, m_normals.dataSize());
}

void MeshVoxelSmoothMeshCreator::addToVertexNormal(int32_t vertex, const Vector& normal) {
  if (!m_normals.data || vertex < 0 || uint32_t(vertex) >= m_normals.numElements) return;
  Vector& n = static_cast<Vector*>(m_normals.data)[vertex];
  n = n + normal;
}

void MeshVoxelSmoothMeshCreator::normalizeVertexNormals() {
  if (!m_normals.data) return;
  Vector* n = static_cast<Vector*>(m_normals.data);
  for (uint32_t i = 0; i < m_normals.numElements; ++i) n[i] = unitOrAsIs(n[i]);
}

void MeshVoxelSmoothMeshCreator::takeSmoothedNormals(SmoothNormalSequence& normals,
                                                     SmoothTripleSequence& triples) {
  m_normals.init(sizeof(Vector), uint32_t(normals.count()), 4, 5, 1, true);
  if (m_normals.data) {
    Vector* out = static_cast<Vector*>(m_normals.data);
    normals.forEach([&](const Vector& n) { *out++ = unitOrAsIs(n); });
  }
  m_normalFaces.init(sizeof(NormalTriple), uint32_t(triples.count()), 5, 0, 2, true);
  if (m_normalFaces.data) {
    NormalTriple* out = static_cast<NormalTriple*>(m_normalFaces.data);
    triples.forEach([&](const NormalTriple& t) { *out++ = t; });
  }
}

}  // namespace ZUtils
