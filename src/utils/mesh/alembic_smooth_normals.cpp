#include "utils/mesh/alembic_smooth_normals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/debug_output.h"
#include "utils/core/timer.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

void* SmoothNormalsBlockAllocator::allocateBlock(size_t bytes) { return zorv::allocate(bytes); }
void SmoothNormalsBlockAllocator::freeBlock(void* block) { zorv::free(block); }

namespace {

float largestComponent(const Vector& v) {
  return std::max(std::max(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z));
}

// Unit length, unless the vector is too small for its length to divide by
// (a zero vector stays zero).
[[gnu::always_inline]] inline Vector unitOrAsIs(const Vector& v) {
  const float length = v.length();
  if (largestComponent(v) >= 1e18f * length) return v;
  return v * (1.0f / length);
}

// Edges are kept per half-edge: half-edge h is corner h % 3 of triangle
// h / 3, running from that corner's vertex to the next corner's. Half-edges
// are met in number order, so an edge's first half-edge has the smallest
// number of its half-edges. `link` ties them: the first names the second,
// every later one names the first, and a half-edge met once names nothing.
// The first half-edge's state byte holds the edge's count (stopping at 3:
// more never smooths either), its smooth bit and its four crossing bits;
// a later one's holds whether it runs against the first.
constexpr uint32_t kNoHalfEdge = 0xffffffffu;
constexpr uint8_t kCountMask = 3;
constexpr uint8_t kSmoothBit = 4;
constexpr uint8_t kReversedBit = 8;
constexpr uint8_t kFirstCrossingBit = 16;

uint32_t nextHalfEdge(uint32_t h) { return h % 3 == 2 ? h - 2 : h + 1; }

// An array of working data from the runtime allocator, left unwritten:
// the pass that fills it writes every element, so no pass clears it first.
template <typename T>
class WorkingArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit WorkingArray(size_t count)
      : m_data(static_cast<T*>(zorv::allocate(std::max<size_t>(count * sizeof(T), 1)))) {
    if (!m_data) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
  }
  ~WorkingArray() { zorv::free(m_data); }
  WorkingArray(const WorkingArray&) = delete;
  WorkingArray& operator=(const WorkingArray&) = delete;

  T& operator[](size_t i) const { return m_data[i]; }
  T* data() const { return m_data; }

 private:
  T* m_data;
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
  // Half-edge numbers are 32 bits; a mesh beyond them could not hold its
  // triples either.
  if (uint32_t(triangles) >= kNoHalfEdge / 3)
    throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
  const int32_t vertices = std::max(info.vertexCount, 0);
  const float cosLimit = std::cos(info.smoothingAngle * 0.017453294f);

  // Face normals and edges in one pass: an edge's triangles are met in
  // order, so the first one's normal is known when the second comes. The
  // edge lookup is per smaller vertex a list of first half-edges; while the
  // pass runs, a first half-edge's `link` is the next of that list, and the
  // pass after it puts the second half-edge there.
  const uint32_t halfEdges = uint32_t(triangles) * 3;
  const WorkingArray<int32_t> corners{halfEdges};
  const WorkingArray<Vector> faceNormals{size_t(triangles)};
  const WorkingArray<uint32_t> link{halfEdges};
  const WorkingArray<uint8_t> state{halfEdges};
  {
    const WorkingArray<uint32_t> head{size_t(vertices)};
    std::fill_n(head.data(), vertices, kNoHalfEdge);
    for (int32_t j = 0; j < triangles; ++j) {
      int32_t* v = &corners[size_t(j) * 3];
      info.face(j, v);
      if (!validTriangle(v, vertices)) {
        v[0] = v[1] = v[2] = -1;  // its corners get normals of their own
        new (&faceNormals[size_t(j)]) Vector();
        for (size_t h = size_t(j) * 3; h < size_t(j) * 3 + 3; ++h) {
          link[h] = kNoHalfEdge;
          state[h] = 0;
        }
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
      new (&faceNormals[size_t(j)]) Vector(unitOrAsIs(n));

      for (int k = 0; k < 3; ++k) {
        const uint32_t h = uint32_t(j) * 3 + uint32_t(k);
        const int32_t a = v[k], b = v[(k + 1) % 3];
        const int32_t smaller = std::min(a, b), larger = std::max(a, b);
        uint32_t f = head[size_t(smaller)];
        while (f != kNoHalfEdge && std::max(corners[f], corners[nextHalfEdge(f)]) != larger) f = link[f];
        if (f == kNoHalfEdge) {
          link[h] = head[size_t(smaller)];
          head[size_t(smaller)] = h;
          state[h] = 1;
          continue;
        }
        link[h] = f;
        state[h] = a != corners[f] ? kReversedBit : 0;
        uint8_t& edge = state[f];
        if ((edge & kCountMask) == 1) {
          edge = 2;
          if (dot(faceNormals[f / 3], faceNormals[size_t(j)]) >= cosLimit) edge |= kSmoothBit;
        } else {
          edge = 3;  // more than two triangles never smooth
        }
      }
    }
  }
  // A list link points back (or nowhere), a second half-edge forward; the
  // second is the first later half-edge that names its first.
  for (uint32_t h = 0; h < halfEdges; ++h) {
    if (state[h] & kCountMask) {
      if ((state[h] & kCountMask) == 1) link[h] = kNoHalfEdge;
    } else if (link[h] != kNoHalfEdge) {
      uint32_t& partner = link[link[h]];
      if (partner == kNoHalfEdge || partner < link[h]) partner = h;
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
  TriangleQueue queue;
  // Queues the neighbours of `j` across its smooth shared edges at vertex d.
  const auto spread = [&](int32_t j, int32_t d) __attribute__((always_inline)) {
    for (uint32_t h = uint32_t(j) * 3, last = h + 3; h < last; ++h) {
      if (link[h] == kNoHalfEdge) continue;
      // Which end of the edge, as its first half-edge runs, is d.
      const bool reversed = state[h] & kReversedBit;
      int side;
      if (corners[h] == d) {
        side = reversed ? 1 : 0;
      } else if (corners[nextHalfEdge(h)] == d) {
        side = reversed ? 0 : 1;
      } else {
        continue;
      }
      const uint32_t first = std::min(h, link[h]);
      uint8_t& edge = state[first];
      if ((edge & kCountMask) != 2 || !(edge & kSmoothBit)) continue;
      // A triangle meeting an edge twice crosses it from its first side.
      const int direction = h / 3 == first / 3 ? 0 : 1;
      const uint8_t made = uint8_t(kFirstCrossingBit << (side * 2 + direction));
      const uint8_t opposite = uint8_t(kFirstCrossingBit << (side * 2 + 1 - direction));
      if (edge & opposite) continue;
      edge |= made;
      queue.push(int32_t((direction == 0 ? link[first] : first) / 3));
    }
  };

  for (int32_t j = 0; j < triangles; ++j) {
    NormalTriple& own = tripleOf(j);
    for (int c = 0; c < 3; ++c) {
      if (own.index[c] != -1) continue;
      const int32_t d = corners[size_t(j) * 3 + size_t(c)];
      Vector* normal = normals.allocate();
      const int32_t index = normals.count() - 1;
      own.index[c] = index;
      Vector sum = faceNormals[size_t(j)];
      if (d >= 0) spread(j, d);
      while (!queue.empty()) {
        const int32_t f = queue.pop();
        if (queue.size() > 100) {
          queue.clear();
          break;
        }
        sum = sum + faceNormals[size_t(f)];
        NormalTriple& triple = tripleOf(f);
        for (int k = 0; k < 3; ++k) {
          if (corners[size_t(f) * 3 + size_t(k)] == d && triple.index[k] == -1) {
            triple.index[k] = index;
            break;
          }
        }
        spread(f, d);
      }
      *normal = sum;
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
