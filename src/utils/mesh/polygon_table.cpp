/*
 * Groups the triangles of a mesh into polygons and writes each group's triangles and vertex loop
 * into shared arrays. A first pass walks the triangles in order, matches invisible edges through a
 * hash map and merges the groups on both sides. A second pass sizes the stores, and a third fills
 * one record per group, with pointers into those stores. Groups of one or two triangles are
 * written directly; larger ones have their visible edges chained into a loop, which may then be
 * rotated to a stored start vertex.
 */
#include "utils/mesh/polygon_table.h"

#include <algorithm>
#include <vector>

#include "utils/core/hash_map.h"

namespace {

struct PolygonEdgeKey {
  int32_t low, high;
  bool operator==(const PolygonEdgeKey&) const = default;
};

// Ordering the ends makes an edge direction-free: neighbours that run through it as 7-3 and 3-7
// both get {3, 7}.
PolygonEdgeKey edgeKey(int32_t a, int32_t b) { return {std::min(a, b), std::max(a, b)}; }

// Triangle groups: each member points at the group's first triangle (-1 for
// the first itself); the members form one ascending list through `next`,
// whose last member the first one knows.
struct TriangleGroups {
  explicit TriangleGroups(int n) : parent(size_t(n), -1), next(size_t(n), -1), last(size_t(n)) {
    for (int i = 0; i < n; ++i) last[size_t(i)] = i;
  }

  // merge points every member it takes in straight at the new first, so this loop takes at most
  // one step.
  int32_t head(int32_t t) const {
    while (parent[size_t(t)] != -1) t = parent[size_t(t)];
    return t;
  }

  // Merges the groups of two first triangles; answers the new first.
  int32_t merge(int32_t a, int32_t b) {
    if (a == b) return a;
    const int32_t first = std::min(a, b), other = std::max(a, b);
    // Triangles met in order mostly join after the group's last member:
    // then only the joining group is touched.
    if (last[size_t(first)] < other) {
      // The old last member must be linked before the next line replaces it.
      next[size_t(last[size_t(first)])] = other;
      last[size_t(first)] = last[size_t(other)];
      for (int32_t m = other; m != -1; m = next[size_t(m)]) parent[size_t(m)] = first;
      return first;
    }
    // The lists interleave, so both are merged in ascending order and every member is pointed at
    // the smaller first. Groups {0, 3} and {1} have last[0] = 3, which is not below 1, and become
    // 0, 1, 3.
    int32_t tail = -1;
    while (a != -1 || b != -1) {
      int32_t take;
      if (b == -1 || (a != -1 && a < b)) {
        take = a;
        a = next[size_t(a)];
      } else {
        take = b;
        b = next[size_t(b)];
      }
      if (tail != -1) next[size_t(tail)] = take;
      parent[size_t(take)] = take == first ? -1 : first;
      tail = take;
    }
    next[size_t(tail)] = -1;
    last[size_t(first)] = tail;
    return first;
  }

  // Entries of last are current only at first triangles; those of absorbed groups go stale.
  std::vector<int32_t> parent, next, last;
};

}  // namespace

// The records point into both stores, so the three arrays are released together.
void PolygonTable::free() {
  records.freeMem();
  vertexStore.freeMem();
  triangleStore.freeMem();
  count = 0;
}

PolygonTable buildPolygons(MeshInfoSubdiv& mesh) {
  PolygonTable table;
  const int32_t numTriangles = mesh.getNumFaces();
  const int32_t numVertices = mesh.getNumVertices();
  const int32_t* tris = mesh.getFaces();
  if (numTriangles <= 0 || !tris) return table;
  // Vertex numbers later index the per-vertex slots, so one bad index rejects the whole mesh
  // before anything is built.
  for (int64_t i = 0; i < int64_t(numTriangles) * 3; ++i)
    if (tris[i] < 0 || tris[i] >= numVertices) return table;

  TriangleGroups groups(numTriangles);
  ZUtils::HashMap<PolygonEdgeKey, int32_t> open;
  for (int32_t t = 0; t < numTriangles; ++t) {
    int32_t g = groups.head(t);
    PolygonEdgeKey pending[3];
    int np = 0;
    for (int e = 0; e < 3; ++e) {
      if (mesh.isEdgeVisible(t, e)) continue;
      const PolygonEdgeKey key = edgeKey(tris[t * 3 + e], tris[t * 3 + (e + 1) % 3]);
      const auto found = open.find(key);
      if (found == open.end()) {
        // Held back until the triangle is done, so that a triangle naming the same edge twice
        // cannot match itself.
        pending[np++] = key;
        continue;
      }
      // The stored triangle may have been absorbed since it was entered, so its current first is
      // looked up. Erasing the edge pairs triangles two by two: a third one on it opens it again.
      const int32_t other = groups.head(found.value());
      open.erase(key);
      g = groups.merge(groups.head(g), other);
    }
    for (int i = 0; i < np; ++i) open.findOrInsert(pending[i], g);
  }

  int32_t numPolygons = 0, largest = 0;
  for (int32_t t = 0; t < numTriangles; ++t) {
    if (groups.parent[size_t(t)] != -1) continue;
    ++numPolygons;
    int32_t k = 0;
    for (int32_t m = t; m != -1; m = groups.next[size_t(m)]) ++k;
    largest = std::max(largest, k);
  }

  table.records = ZUtils::PtrArray<PolygonRecord>(numPolygons);
  // A polygon of k triangles takes k + 2 places. A quad and a lone triangle need 4 + 3 = 7, which
  // is 2 * 2 polygons + 3 triangles.
  table.vertexStore = ZUtils::PtrArray<int32_t>(2 * numPolygons + numTriangles);
  table.triangleStore = ZUtils::PtrArray<int32_t>(numTriangles);
  if (table.records.count() != numPolygons || table.triangleStore.count() != numTriangles ||
      table.vertexStore.count() != 2 * numPolygons + numTriangles) {
    table.free();
    return table;
  }

  const ZUtils::PtrArray<int32_t> starts = mesh.getPolygonStartVertices();
  int32_t nextStart = 0;
  // The border edges that meet at each vertex, as indices into border. The arrays are allocated
  // once, so each polygon must leave them at -1 for the next.
  std::vector<int32_t> slot0(size_t(numVertices), -1), slot1(size_t(numVertices), -1);
  // A group whose triangles are not one fan may have up to three visible
  // edges per triangle.
  std::vector<PolygonEdgeKey> border;
  border.reserve(size_t(largest) * 3);

  int32_t* vertexOut = table.vertexStore.data();
  int32_t* triangleOut = table.triangleStore.data();
  int32_t p = 0;
  for (int32_t first = 0; first < numTriangles; ++first) {
    if (groups.parent[size_t(first)] != -1) continue;
    PolygonRecord& record = table.records[p++];
    record.vertices = vertexOut;
    record.triangles = triangleOut;
    int32_t k = 0;
    for (int32_t m = first; m != -1; m = groups.next[size_t(m)]) triangleOut[k++] = m;
    triangleOut += k;
    record.vertexCount = k + 2;
    const int32_t* a = tris + size_t(first) * 3;

    if (k == 1) {
      std::copy(a, a + 3, vertexOut);
    } else if (k == 2) {
      const int32_t* b = tris + size_t(record.triangles[1]) * 3;
      // Stays a[0] if the second triangle has no vertex of its own.
      int32_t extra = a[0];
      for (int c = 0; c < 3; ++c)
        if (b[c] != a[0] && b[c] != a[1] && b[c] != a[2]) extra = b[c];
      // The extra vertex goes between the ends of the diagonal the two
      // triangles share, so the loop keeps to the visible edges whichever
      // edge of the first triangle the diagonal is.
      int at = 3;
      for (int e = 0; e < 3 && at == 3; ++e) {
        const int32_t u = a[e], v = a[(e + 1) % 3];
        const bool inB = (u == b[0] || u == b[1] || u == b[2]) && (v == b[0] || v == b[1] || v == b[2]);
        // The edge must be invisible too, as the triangles may also share a visible one. For a =
        // (0, 1, 2) and b = (1, 0, 3), edge 0 gives at = 1 and the loop 0, 3, 1, 2.
        if (inB && !mesh.isEdgeVisible(first, e)) at = e + 1;
      }
      int w = 0;
      for (int c = 0; c < 3; ++c) {
        vertexOut[w++] = a[c];
        if (c + 1 == at) vertexOut[w++] = extra;
      }
      if (at == 3) vertexOut[3] = extra;
    } else {
      border.clear();
      int32_t start = -1;
      for (int32_t i = 0; i < k; ++i) {
        const int32_t t = record.triangles[i];
        for (int e = 0; e < 3; ++e) {
          if (!mesh.isEdgeVisible(t, e)) continue;
          const int32_t u = tris[t * 3 + e], v = tris[t * 3 + (e + 1) % 3];
          if (start == -1) start = u;
          border.push_back(edgeKey(u, v));
        }
      }
      for (int32_t i = 0; i < int32_t(border.size()); ++i) {
        for (const int32_t v : {border[size_t(i)].low, border[size_t(i)].high}) {
          if (slot0[size_t(v)] == -1) {
            slot0[size_t(v)] = i;
          } else {
            // With more than two edges at a vertex, the latest one replaces the second.
            slot1[size_t(v)] = i;
          }
        }
      }
      int32_t written = 0;
      if (start != -1) {
        vertexOut[written++] = start;
        int32_t edge = 0;
        // Edge 0 was stored from start to its other end, so the walk takes the direction of that
        // triangle.
        int32_t at = border[0].low == start ? border[0].high : border[0].low;
        while (written < k + 2 && at != start) {
          // Leaves the vertex by whichever of its two edges the walk did not arrive on.
          const int32_t other = slot0[size_t(at)] == edge ? slot1[size_t(at)] : slot0[size_t(at)];
          if (other == -1 || other == edge) {
            record.vertexCount = written - 1;
            break;
          }
          vertexOut[written++] = at;
          edge = other;
          at = border[size_t(edge)].low == at ? border[size_t(edge)].high : border[size_t(edge)].low;
        }
        // A loop that closes early has fewer vertices than k + 2.
        if (record.vertexCount > written) record.vertexCount = written;
      } else {
        record.vertexCount = 0;
      }
      // Every polygon of three or more triangles uses up one start entry, even if the vertex is
      // not found, which keeps later polygons in step. Loop 4, 7, 9, 2, 6 with start 9 becomes 9,
      // 2, 6, 4, 7.
      if (starts.count() > 0 && nextStart < starts.count()) {
        const int32_t want = starts[nextStart++];
        const auto found = std::find(vertexOut, vertexOut + record.vertexCount, want);
        if (found != vertexOut + record.vertexCount && found != vertexOut)
          std::rotate(vertexOut, found, vertexOut + record.vertexCount);
      }
      // Resets just the vertices touched, so the cost follows the border and not the mesh.
      for (const PolygonEdgeKey& e : border) {
        slot0[size_t(e.low)] = slot1[size_t(e.low)] = -1;
        slot0[size_t(e.high)] = slot1[size_t(e.high)] = -1;
      }
    }
    // Moves on by the full reserved size even when the loop came out shorter.
    vertexOut += k + 2;
  }
  table.count = numPolygons;
  return table;
}
