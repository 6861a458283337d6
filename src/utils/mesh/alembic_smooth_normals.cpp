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

Vector unitOrAsIs(const Vector& v) {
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

// A triangle's working data side by side, so that a visit to a triangle
// reads one place rather than one per array.
struct TriangleRecord {
  int32_t corner[3] = {-1, -1, -1};
  uint32_t link[3] = {kNoHalfEdge, kNoHalfEdge, kNoHalfEdge};
  Vector normal;
  uint8_t state[3] = {0, 0, 0};
};
static_assert(sizeof(TriangleRecord) == 40);
static_assert(std::is_trivially_destructible_v<TriangleRecord>);

// The working records and the edge lookup's list heads in one block of the
// runtime allocator, freed however the call ends.
class WorkingBlock {
 public:
  WorkingBlock(uint32_t triangles, uint32_t vertices) {
    const size_t recordBytes = size_t(triangles) * sizeof(TriangleRecord);
    m_block = zorv::allocate(std::max<size_t>(recordBytes + size_t(vertices) * sizeof(uint32_t), 1));
    if (!m_block) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
    records = static_cast<TriangleRecord*>(m_block);
    heads = reinterpret_cast<uint32_t*>(static_cast<char*>(m_block) + recordBytes);
    std::fill_n(heads, vertices, kNoHalfEdge);
  }
  ~WorkingBlock() { zorv::free(m_block); }
  WorkingBlock(const WorkingBlock&) = delete;
  WorkingBlock& operator=(const WorkingBlock&) = delete;

  TriangleRecord* records = nullptr;
  uint32_t* heads = nullptr;

 private:
  void* m_block = nullptr;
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
  const WorkingBlock block{uint32_t(triangles), uint32_t(vertices)};
  TriangleRecord* const records = block.records;
  uint32_t* const head = block.heads;
  const auto recordOf = [records](uint32_t h) -> TriangleRecord& { return records[h / 3]; };
  for (int32_t j = 0; j < triangles; ++j) {
    TriangleRecord& record = *new (&records[j]) TriangleRecord;
    int32_t v[3];
    info.face(j, v);
    if (!validTriangle(v, vertices)) continue;  // its corners get normals of their own
    std::memcpy(record.corner, v, sizeof v);
    const float* pa = info.vertex(v[0]);
    const float* pb = info.vertex(v[1]);
    const float* pc = info.vertex(v[2]);
    const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const Vector n(float(double(e1[1]) * e2[2] - double(e1[2]) * e2[1]),
                   float(double(e1[2]) * e2[0] - double(e1[0]) * e2[2]),
                   float(double(e1[0]) * e2[1] - double(e1[1]) * e2[0]));
    record.normal = unitOrAsIs(n);

    for (int k = 0; k < 3; ++k) {
      const uint32_t h = uint32_t(j) * 3 + uint32_t(k);
      const int32_t a = v[k], b = v[(k + 1) % 3];
      const int32_t smaller = std::min(a, b), larger = std::max(a, b);
      uint32_t f = head[smaller];
      while (f != kNoHalfEdge) {
        const TriangleRecord& other = recordOf(f);
        const uint32_t fk = f % 3;
        if (std::max(other.corner[fk], other.corner[fk == 2 ? 0 : fk + 1]) == larger) break;
        f = other.link[fk];
      }
      if (f == kNoHalfEdge) {
        record.link[k] = head[smaller];
        head[smaller] = h;
        record.state[k] = 1;
        continue;
      }
      record.link[k] = f;
      TriangleRecord& first = recordOf(f);
      if (a != first.corner[f % 3]) record.state[k] = kReversedBit;
      uint8_t& edge = first.state[f % 3];
      if ((edge & kCountMask) == 1) {
        edge = 2;
        if (dot(first.normal, record.normal) >= cosLimit) edge |= kSmoothBit;
      } else {
        edge = 3;  // more than two triangles never smooth
      }
    }
  }
  // A list link points back (or nowhere), a second half-edge forward; the
  // second is the first later half-edge that names its first.
  for (uint32_t h = 0; h < halfEdges; ++h) {
    TriangleRecord& record = recordOf(h);
    const uint32_t k = h % 3;
    if (record.state[k] & kCountMask) {
      if ((record.state[k] & kCountMask) == 1) record.link[k] = kNoHalfEdge;
    } else if (record.link[k] != kNoHalfEdge) {
      const uint32_t f = record.link[k];
      uint32_t& partner = recordOf(f).link[f % 3];
      if (partner == kNoHalfEdge || partner < f) partner = h;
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
  const auto spread = [&](int32_t j, int32_t d) {
    const TriangleRecord& record = records[j];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t other = record.link[k];
      if (other == kNoHalfEdge) continue;
      // Which end of the edge, as its first half-edge runs, is d.
      const bool reversed = record.state[k] & kReversedBit;
      int side;
      if (record.corner[k] == d) {
        side = reversed ? 1 : 0;
      } else if (record.corner[k == 2 ? 0 : k + 1] == d) {
        side = reversed ? 0 : 1;
      } else {
        continue;
      }
      const uint32_t h = uint32_t(j) * 3 + k;
      const uint32_t first = std::min(h, other);
      TriangleRecord& firstRecord = recordOf(first);
      uint8_t& edge = firstRecord.state[first % 3];
      if ((edge & kCountMask) != 2 || !(edge & kSmoothBit)) continue;
      // A triangle meeting an edge twice crosses it from its first side.
      const int direction = h / 3 == first / 3 ? 0 : 1;
      const uint8_t made = uint8_t(kFirstCrossingBit << (side * 2 + direction));
      const uint8_t opposite = uint8_t(kFirstCrossingBit << (side * 2 + 1 - direction));
      if (edge & opposite) continue;
      edge |= made;
      queue.push(int32_t((direction == 0 ? firstRecord.link[first % 3] : first) / 3));
    }
  };

  for (int32_t j = 0; j < triangles; ++j) {
    NormalTriple& own = tripleOf(j);
    for (int c = 0; c < 3; ++c) {
      if (own.index[c] != -1) continue;
      const int32_t d = records[j].corner[c];
      Vector* normal = normals.allocate();
      const int32_t index = normals.count() - 1;
      own.index[c] = index;
      Vector sum = records[j].normal;
      if (d >= 0) spread(j, d);
      while (!queue.empty()) {
        const int32_t f = queue.pop();
        if (queue.size() > 100) {
          queue.clear();
          break;
        }
        const TriangleRecord& record = records[f];
        sum = sum + record.normal;
        NormalTriple& triple = tripleOf(f);
        for (int k = 0; k < 3; ++k) {
          if (record.corner[k] == d && triple.index[k] == -1) {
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
