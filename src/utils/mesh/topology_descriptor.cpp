/*
 * Builds sorted edge tables over a polygon mesh and uses them to pin border vertices and to split
 * vertices where the surface is not manifold. The face-edge table places all sides of one edge
 * next to each other, and the border counts and the edge table are read from those runs. A split
 * marks vertices, spreads the marks to neighbours and gives each polygon corner at a marked vertex
 * its own copy, with firstCopy mapping old numbers to new. A map channel needs its channel
 * polygons built first and then derives corners, creases and seams from the geometry. Tables are
 * kept once filled, so they must be freed whenever the vertex numbering changes.
 */
#include "utils/mesh/topology_descriptor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace ZUtils {

namespace {

// Quicksort on a key with the middle element as pivot, selection sort below
// 10 records.
template <class T, class Less>
void quickSortRecords(T* r, int count, Less less) {
  while (count >= 10) {
    // Held by value, because the swaps below move the element it was read from.
    const T pivot = r[count / 2];
    int i = 0, j = count - 1;
    // Neither scan needs a bounds check: the pivot value, and later the swapped elements, stop
    // them. Equal elements are swapped too, so both indices always advance.
    while (i <= j) {
      while (less(r[i], pivot)) ++i;
      while (less(pivot, r[j])) --j;
      if (i <= j) std::swap(r[i++], r[j--]);
    }
    // Recurse into the smaller side, loop on the larger.
    if (j + 1 < count - i) {
      // The side recursed into holds at most half of the records, which keeps the stack depth
      // logarithmic even for bad pivots.
      quickSortRecords(r, j + 1, less);
      r += i;
      count -= i;
    } else {
      quickSortRecords(r + i, count - i, less);
      count = j + 1;
    }
  }
  // Also covers counts of 0 and 1, where the loop body never runs.
  for (int i = 0; i + 1 < count; ++i) {
    int m = i;
    for (int j = i + 1; j < count; ++j)
      if (less(r[j], r[m])) m = j;
    if (m != i) std::swap(r[i], r[m]);
  }
}

}  // namespace

// Records of one edge compare equal and the sort is not stable, so their order within a run
// carries no meaning.
void sortEdgeRecords(FaceEdgeRecord* records, int count) {
  quickSortRecords(records, count, [](const FaceEdgeRecord& a, const FaceEdgeRecord& b) {
    return a.minVertex != b.minVertex ? a.minVertex < b.minVertex : a.maxVertex < b.maxVertex;
  });
}

void sortPairs(PolygonEdgeRef* records, int count) {
  quickSortRecords(records, count, [](const PolygonEdgeRef& a, const PolygonEdgeRef& b) {
    return a.otherVertex < b.otherVertex;
  });
}

}  // namespace ZUtils

namespace {

bool sameEdge(const FaceEdgeRecord& a, const FaceEdgeRecord& b) {
  return a.minVertex == b.minVertex && a.maxVertex == b.maxVertex;
}

}  // namespace

TopologyDescriptor::TopologyDescriptor(MeshInfoSubdiv* mesh_) : mesh(mesh_) {}

void TopologyDescriptor::computeTotalFaceVertices() {
  totalFaceVertices = 0;
  const PolygonRecord* p = polygons();
  for (int i = 0, n = numPolygons(); i < n; ++i) totalFaceVertices += p[i].vertexCount;
}

void TopologyDescriptor::allocCorners(int n) {
  cornerVertices = ZUtils::PtrArray<int32_t>(n);
  cornerSharpness = ZUtils::PtrArray<float>(n);
}

// Crease i has its ends at 2 * i and 2 * i + 1 and its sharpness at i.
void TopologyDescriptor::allocCreases(int n) {
  creaseVertices = ZUtils::PtrArray<int32_t>(2 * n);
  creaseSharpness = ZUtils::PtrArray<float>(n);
}

void TopologyDescriptor::buildFaceEdgeTable() {
  // A filled table counts as current; callers free it to force a rebuild.
  if (faceEdges.count) return;
  const int nv = numVertices();
  const PolygonRecord* polys = polygons();
  const int np = numPolygons();
  int32_t total = 0;
  for (int p = 0; p < np; ++p) total += std::max(polys[p].vertexCount, 0);
  if (!total || nv <= 0) return;

  // Counting sort on the smaller end, then a small sort per vertex.
  std::vector<int32_t> start(size_t(nv) + 1, 0);
  // Counts go one slot up, so the running sum below turns start[v] into the first slot of vertex
  // v. A single triangle 0, 1, 2 has smaller ends 0, 1, 0, giving counts 0, 2, 1, 0 and then
  // starts 0, 2, 3, 3.
  for (int p = 0; p < np; ++p) {
    const PolygonRecord& r = polys[p];
    for (int e = 0; e < r.vertexCount; ++e)
      ++start[size_t(std::min(r.vertices[e], r.vertices[(e + 1) % r.vertexCount])) + 1];
  }
  for (int v = 0; v < nv; ++v) start[size_t(v) + 1] += start[size_t(v)];
  faceEdges.setCount(total, true);
  // A separate write cursor per vertex leaves start intact for the sort below.
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (int p = 0; p < np; ++p) {
    const PolygonRecord& r = polys[p];
    for (int e = 0; e < r.vertexCount; ++e) {
      const int32_t a = r.vertices[e], b = r.vertices[(e + 1) % r.vertexCount];
      // The ends are stored in order so that both polygons of an edge produce the same key;
      // polygon and edge still allow the original direction to be recovered.
      faceEdges[fill[size_t(std::min(a, b))]++] = {std::min(a, b), std::max(a, b), p, e};
    }
  }
  // Each bucket shares its minVertex, so sorting the buckets one by one leaves the whole table
  // ordered by both ends.
  for (int v = 0; v < nv; ++v) {
    const int32_t n = start[size_t(v) + 1] - start[size_t(v)];
    if (n > 1) ZUtils::sortEdgeRecords(faceEdges.items + start[size_t(v)], n);
  }
}

// An edge with a single record is a border edge and counts once at both its ends. In a lone
// triangle each vertex therefore gets 2, while a vertex inside a closed fan gets 0.
void TopologyDescriptor::countBoundaryEdges() {
  if (borderEdgeCount.count) return;
  buildFaceEdgeTable();
  const int nv = numVertices();
  borderEdgeCount.setCount(std::max(nv, 0), true);
  std::fill(borderEdgeCount.begin(), borderEdgeCount.end(), 0);
  for (int32_t i = 0; i < faceEdges.count;) {
    int32_t j = i + 1;
    while (j < faceEdges.count && sameEdge(faceEdges[i], faceEdges[j])) ++j;
    if (j - i == 1) {
      ++borderEdgeCount[faceEdges[i].minVertex];
      ++borderEdgeCount[faceEdges[i].maxVertex];
    }
    i = j;
  }
}

// Collapses each run of equal edges to one entry. Two triangles sharing an edge give six face-edge
// records but five edges, one of them with polygonCount 2.
void TopologyDescriptor::buildEdgeTable() {
  if (edges.count) return;
  buildFaceEdgeTable();
  // Sized once: growing by the table's step would copy it over and over.
  edges.setCount(faceEdges.count, true);
  int32_t n = 0;
  for (int32_t i = 0; i < faceEdges.count;) {
    int32_t j = i + 1;
    while (j < faceEdges.count && sameEdge(faceEdges[i], faceEdges[j])) ++j;
    edges[n++] = {j - i, i};
    i = j;
  }
  // The table was sized for the worst case, with no edge shared; only the first n entries are
  // valid.
  edges.count = n;
}

void TopologyDescriptor::pinBorderVertices() {
  countBoundaryEdges();
  int32_t added = 0;
  // Two border edges mean an ordinary border passes through the vertex. Vertices with more are the
  // business of splitNonManifoldVertices.
  for (const int32_t c : borderEdgeCount) added += c == 2;
  if (!added) return;
  const int32_t old = cornerVertices.count();
  ZUtils::PtrArray<int32_t> v(old + added);
  ZUtils::PtrArray<float> s(old + added);
  // The new arrays replace the old only when both have the full size, so otherwise the existing
  // corners stay untouched.
  if (v.count() != old + added || s.count() != old + added) return;
  std::copy(cornerVertices.begin(), cornerVertices.end(), v.begin());
  std::copy(cornerSharpness.begin(), cornerSharpness.end(), s.begin());
  int32_t k = old;
  for (int32_t i = 0; i < borderEdgeCount.count; ++i) {
    if (borderEdgeCount[i] != 2) continue;
    v[k] = i;
    s[k++] = kPinned;
  }
  cornerVertices = std::move(v);
  cornerSharpness = std::move(s);
}

// Splitting a vertex separates the polygons around it, so an interior edge leading to it becomes
// two border edges at its other end. Neighbours that thereby exceed two border edges must be split
// as well, and so on breadth-first. Needs the edge table, the border counts and the initial marks
// in splitFlag.
void TopologyDescriptor::propagateSplits() {
  const int nv = numVertices();
  // Edges at each vertex, over the edge table.
  std::vector<int32_t> start(size_t(nv) + 1, 0);
  for (const EdgeRecord& e : edges) {
    ++start[size_t(faceEdges[e.first].minVertex) + 1];
    ++start[size_t(faceEdges[e.first].maxVertex) + 1];
  }
  for (int v = 0; v < nv; ++v) start[size_t(v) + 1] += start[size_t(v)];
  // The edges around v are at[start[v]] up to, but not including, at[start[v + 1]]; every edge is
  // listed under both ends.
  std::vector<int32_t> at(size_t(start.back())), fill(start.begin(), start.end() - 1);
  for (int32_t i = 0; i < edges.count; ++i) {
    at[size_t(fill[size_t(faceEdges[edges[i].first].minVertex)]++)] = i;
    at[size_t(fill[size_t(faceEdges[edges[i].first].maxVertex)]++)] = i;
  }

  // A working copy, so borderEdgeCount keeps describing the mesh before the split.
  std::vector<int32_t> running(borderEdgeCount.begin(), borderEdgeCount.end());
  std::deque<int32_t> queue;
  for (int v = 0; v < nv; ++v)
    if (splitFlag[v]) queue.push_back(v);
  while (!queue.empty()) {
    const int32_t v = queue.front();
    queue.pop_front();
    for (int32_t k = start[size_t(v)]; k < start[size_t(v) + 1]; ++k) {
      const EdgeRecord& e = edges[at[size_t(k)]];
      // Single-polygon edges are already in the border counts, and edges with three or more
      // polygons had both ends marked by the caller.
      if (e.polygonCount != 2) continue;
      const FaceEdgeRecord& r = faceEdges[e.first];
      const int32_t h = r.minVertex == v ? r.maxVertex : r.minVertex;
      if (splitFlag[h]) continue;
      // A border neighbour goes from 2 to 4 and is split at once. An interior one goes from 0 to 2
      // and stays whole until a second split neighbour raises it to 4.
      running[size_t(h)] += 2;
      if (running[size_t(h)] > 2) {
        // Marked before it is queued, so a vertex enters the queue once and the loop ends.
        splitFlag[h] = 1;
        queue.push_back(h);
      }
    }
  }
}

// Moves the corners to the new numbering and pins every copy of a split vertex. Runs while
// splitFlag and firstCopy still describe the split just made.
void TopologyDescriptor::remapCorners() {
  int32_t added = 0;
  for (int32_t v = 0; v + 1 < firstCopy.count; ++v)
    if (splitFlag[v]) added += firstCopy[v + 1] - firstCopy[v];
  // Arrays of different lengths are treated as holding no corners.
  const int32_t old = cornerVertices.count() == cornerSharpness.count() ? cornerVertices.count() : 0;
  ZUtils::PtrArray<int32_t> v(old + added);
  ZUtils::PtrArray<float> s(old + added);
  int32_t k = 0;
  for (int32_t i = 0; i < old; ++i) {
    // An unsplit vertex has exactly one copy, so firstCopy is simply its new number.
    v[k] = firstCopy[cornerVertices[i]];
    s[k++] = cornerSharpness[i];
  }
  for (int32_t u = 0; u + 1 < firstCopy.count; ++u) {
    if (!splitFlag[u]) continue;
    for (int32_t c = firstCopy[u]; c < firstCopy[u + 1]; ++c) {
      v[k] = c;
      s[k++] = kPinned;
    }
  }
  cornerVertices = std::move(v);
  cornerSharpness = std::move(s);
}

void TopologyDescriptor::remapCreases() {
  const int32_t n = creaseSharpness.count();
  if (!n || creaseVertices.count() != 2 * n) return;
  std::vector<int32_t> pairs;
  std::vector<float> sharp;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = creaseVertices[2 * i], b = creaseVertices[2 * i + 1];
    const bool ma = splitFlag[a], mb = splitFlag[b];
    // With both ends split, each polygon has its own copy of the edge, and the crease is dropped.
    if (ma && mb) continue;
    if (!ma && !mb) {
      pairs.insert(pairs.end(), {firstCopy[a], firstCopy[b]});
      sharp.push_back(creaseSharpness[i]);
      continue;
    }
    const int32_t fixed = ma ? b : a, split = ma ? a : b;
    // The crease is repeated for each copy of the split end: a vertex with four copies turns one
    // crease into four with the same sharpness.
    for (int32_t c = firstCopy[split]; c < firstCopy[split + 1]; ++c) {
      pairs.insert(pairs.end(), {firstCopy[fixed], c});
      sharp.push_back(creaseSharpness[i]);
    }
  }
  // Replaces the arrays the loop above reads, so it has to come after it.
  allocCreases(int(sharp.size()));
  std::copy(pairs.begin(), pairs.end(), creaseVertices.begin());
  std::copy(sharp.begin(), sharp.end(), creaseSharpness.begin());
}

// Splitting is needed when a vertex has more than two border edges or an edge more than two
// polygons. Otherwise nothing is changed apart from the cached tables, and the result is false.
bool TopologyDescriptor::splitNonManifoldVertices(bool writeBackNow) {
  countBoundaryEdges();
  const int nv = numVertices();
  bool needed = false;
  for (const int32_t c : borderEdgeCount) needed |= c > 2;
  if (!needed) {
    // In the sorted table, a record equal to the one two places before it proves a run of at least
    // three.
    for (int32_t i = 1; i < faceEdges.count && !needed; ++i)
      needed = i >= 2 && sameEdge(faceEdges[i], faceEdges[i - 2]);
  }
  if (!needed) return false;

  buildEdgeTable();
  splitFlag.setCount(nv, true);
  std::fill(splitFlag.begin(), splitFlag.end(), 0);
  for (const EdgeRecord& e : edges) {
    if (e.polygonCount <= 2) continue;
    splitFlag[faceEdges[e.first].minVertex] = 1;
    splitFlag[faceEdges[e.first].maxVertex] = 1;
  }
  for (int v = 0; v < nv; ++v)
    if (borderEdgeCount[v] > 2) splitFlag[v] = 1;
  // Needs the complete set of initial marks, from edges and vertices alike, as its starting
  // points.
  propagateSplits();

  PolygonRecord* polys = polygons();
  const int np = numPolygons();
  cornerCount.setCount(nv, true);
  std::fill(cornerCount.begin(), cornerCount.end(), 0);
  for (int p = 0; p < np; ++p)
    for (int c = 0; c < polys[p].vertexCount; ++c) ++cornerCount[polys[p].vertices[c]];
  // The copies of old vertex v are numbered firstCopy[v] to firstCopy[v + 1] - 1. With three
  // vertices, of which vertex 1 is split and has three corners, the entries are 0, 1, 4, 5.
  firstCopy.setCount(nv + 1, true);
  firstCopy[0] = 0;
  for (int v = 0; v < nv; ++v)
    firstCopy[v + 1] = firstCopy[v] + (splitFlag[v] ? std::max(cornerCount[v], 1) : 1);
  const int32_t total = firstCopy[nv];

  // Fetched before the split arrays are allocated, because a map channel's accessors switch to
  // those arrays once they have entries.
  const ZUtils::Vector* values = vertices();
  const int32_t* oldTriangles = triangles();
  const int32_t nt = numTriangles();
  splitVertices = ZUtils::PtrArray<ZUtils::Vector>(total);
  splitTriangles = ZUtils::PtrArray<int32_t>(nt * 3);
  for (int v = 0; v < nv; ++v)
    for (int32_t c = firstCopy[v]; c < firstCopy[v + 1]; ++c) splitVertices[c] = values[v];
  for (int32_t i = 0; i < nt * 3; ++i) splitTriangles[i] = firstCopy[oldTriangles[i]];

  // The last point at which the polygons still hold their old numbers, which GeometryDescriptor
  // saves here.
  aboutToSplit();
  // The copy that the next corner at each old vertex will take.
  std::vector<int32_t> current(firstCopy.begin(), firstCopy.end() - 1);
  for (int p = 0; p < np; ++p) {
    PolygonRecord& r = polys[p];
    // A polygon of n vertices owns n - 2 triangles. They are renumbered before the cursors advance
    // below, so triangles and corners of one polygon refer to the same copies.
    for (int k = 0; k < r.vertexCount - 2; ++k) {
      const int32_t t = r.triangles[k];
      for (int c = 0; c < 3; ++c) splitTriangles[t * 3 + c] = current[size_t(oldTriangles[t * 3 + c])];
    }
    for (int c = 0; c < r.vertexCount; ++c) {
      const int32_t v = r.vertices[c];
      r.vertices[c] = current[size_t(v)];
      if (splitFlag[v]) ++current[size_t(v)];
    }
  }
  remapCorners();
  remapCreases();
  // firstCopy outlives the split, since a deferred writeBack of the geometry spreads velocities
  // with it.
  if (writeBackNow) writeBack();
  // Later edge tables follow the split numbering.
  faceEdges.freeMem();
  edges.freeMem();
  borderEdgeCount.freeMem();
  return true;
}

GeometryDescriptor::GeometryDescriptor(MeshInfoSubdiv* mesh_) : TopologyDescriptor(mesh_) {
  cornerVertices = mesh->getCornerVertices();
  cornerSharpness = mesh->getCornerValues();
  if (cornerVertices.count() != cornerSharpness.count()) {
    cornerVertices.freeMem();
    cornerSharpness.freeMem();
  }
  creaseVertices = mesh->getCreaseEdges();
  creaseSharpness = mesh->getCreaseValues();
  if (creaseVertices.count() != 2 * creaseSharpness.count()) {
    creaseVertices.freeMem();
    creaseSharpness.freeMem();
  }
  velocityArray = mesh->getVelocities();
  // Velocities that no longer match the vertices are not refined.
  if (velocityArray.count() != mesh->getNumVertices()) velocityArray.freeMem();
  // Calls virtual accessors that are pure in the base, so it has to run from this constructor
  // rather than the base one. aboutToSplit sizes its saved corner list by the result.
  computeTotalFaceVertices();
}

// Copies vertices, triangles and polygon corners for restore. The corners are flattened in polygon
// order, and restore walks the same order, relying on vertexCount staying unchanged.
void GeometryDescriptor::aboutToSplit() {
  const int nv = numVertices(), nt = numTriangles();
  m_savedVertices = ZUtils::PtrArray<ZUtils::Vector>(nv);
  std::copy(vertices(), vertices() + nv, m_savedVertices.begin());
  m_savedTriangles = ZUtils::PtrArray<int32_t>(nt * 3);
  std::copy(triangles(), triangles() + nt * 3, m_savedTriangles.begin());
  m_savedPolygonVertices = ZUtils::PtrArray<int32_t>(totalFaceVertices);
  int32_t k = 0;
  const PolygonRecord* p = polygons();
  for (int i = 0, n = numPolygons(); i < n; ++i)
    for (int c = 0; c < p[i].vertexCount; ++c) m_savedPolygonVertices[k++] = p[i].vertices[c];
  // Taken from the mesh rather than velocityArray, which is empty when the counts did not match.
  m_savedVelocities = mesh->getVelocities();
  m_saved = true;
}

void GeometryDescriptor::writeBack() {
  if (velocityArray.count()) {
    ZUtils::PtrArray<ZUtils::Vector> v(splitVertices.count());
    // Every copy receives the velocity of its old vertex, so the new array matches splitVertices
    // entry for entry.
    for (int32_t u = 0; u + 1 < firstCopy.count; ++u)
      for (int32_t c = firstCopy[u]; c < firstCopy[u + 1]; ++c) v[c] = velocityArray[u];
    velocityArray = v;
    mesh->setVelocities(v);
  }
  mesh->setVertices(splitVertices);
  mesh->setFaces(splitTriangles);
  mesh->clearNormals();
}

// Has an effect once after a split; the flag makes further calls do nothing. Polygon corners are
// rewritten in place, as the split renumbered them in place. The descriptor's own corners, creases
// and velocities keep their split state.
void GeometryDescriptor::restore() {
  if (!m_saved) return;
  mesh->setVertices(m_savedVertices);
  mesh->setFaces(m_savedTriangles);
  mesh->setVelocities(m_savedVelocities);
  int32_t k = 0;
  PolygonRecord* p = polygons();
  for (int i = 0, n = numPolygons(); i < n; ++i)
    for (int c = 0; c < p[i].vertexCount; ++c) p[i].vertices[c] = m_savedPolygonVertices[k++];
  m_saved = false;
}

MapChannelDescriptor::MapChannelDescriptor(MeshInfoSubdiv* mesh_, MapChannelBase* channel_, int index_)
    : TopologyDescriptor(mesh_), channel(channel_), index(index_) {}

// Geometry and channel triangles share their corner numbering, so a polygon corner is resolved by
// finding its geometry vertex in the polygon's triangles and reading the channel vertex at the
// same position. Polygons and mesh faces must use the same numbering: after a deferred geometry
// split, its writeBack has to come first.
void MapChannelDescriptor::buildChannelPolygons() {
  const PolygonRecord* polys = mesh->getPolygons();
  const int np = mesh->getNumPolygons();
  const int32_t* geometry = mesh->getFaces();
  const int32_t* mapped = channel->getFaces();
  int32_t total = 0;
  for (int p = 0; p < np; ++p) total += std::max(polys[p].vertexCount, 0);
  // Sized in full before the loop, because every channel polygon keeps a pointer into this table.
  channelVertexIndices.setCount(total, true);
  channelPolygons.setCount(np, true);
  int32_t at = 0;
  for (int p = 0; p < np; ++p) {
    const PolygonRecord& r = polys[p];
    PolygonRecord& out = channelPolygons[p];
    out.vertexCount = r.vertexCount;
    out.triangles = r.triangles;
    out.vertices = channelVertexIndices.items + at;
    for (int c = 0; c < r.vertexCount; ++c) {
      const int32_t g = r.vertices[c];
      // The fallback when no triangle corner matches: the polygon's first triangle corner, or 0
      // for a polygon without triangles.
      int32_t found = r.vertexCount > 2 ? mapped[r.triangles[0] * 3] : 0;
      for (int k = 0; k < r.vertexCount - 2; ++k) {
        const int32_t t = r.triangles[k];
        for (int corner = 0; corner < 3; ++corner)
          if (geometry[t * 3 + corner] == g) found = mapped[t * 3 + corner];
      }
      out.vertices[c] = found;
    }
    at += std::max(r.vertexCount, 0);
  }
  computeTotalFaceVertices();
}

void MapChannelDescriptor::writeBack() {
  // No split vertices means no split took place, and the channel is left as it is.
  if (!splitVertices.count()) return;
  channel->setVertices(splitVertices);
  channel->setFaces(splitTriangles);
}

// Merges the channel's own corners with the geometry's, the larger sharpness winning. A geometry
// corner of sharpness 3 on a seam with two channel vertices gives both of them at least 3.
void MapChannelDescriptor::transferCorners(const GeometryDescriptor& geometry) {
  if (!geometry.cornerVertices.count()) return;
  const int nv = numVertices();
  std::vector<float> sharp(size_t(std::max(nv, 0)), 0.0f);
  for (int32_t i = 0; i < cornerVertices.count() && i < cornerSharpness.count(); ++i)
    sharp[size_t(cornerVertices[i])] = std::max(sharp[size_t(cornerVertices[i])], cornerSharpness[i]);
  std::vector<float> geometrySharp(size_t(mesh->getNumVertices()), 0.0f);
  for (int32_t i = 0; i < geometry.cornerVertices.count(); ++i)
    geometrySharp[size_t(geometry.cornerVertices[i])] =
        std::max(geometrySharp[size_t(geometry.cornerVertices[i])], geometry.cornerSharpness[i]);
  const int32_t* mapped = triangles();
  const int32_t* geometryTriangles = mesh->getFaces();
  for (int32_t i = 0, n = numTriangles() * 3; i < n; ++i)
    sharp[size_t(mapped[i])] =
        std::max(sharp[size_t(mapped[i])], geometrySharp[size_t(geometryTriangles[i])]);
  int32_t count = 0;
  // The fill loop below applies the same threshold, so the arrays allocated here are filled
  // exactly.
  for (const float s : sharp) count += s > 1e-6f;
  allocCorners(count);
  int32_t k = 0;
  for (int v = 0; v < nv; ++v) {
    if (sharp[size_t(v)] <= 1e-6f) continue;
    cornerVertices[k] = v;
    cornerSharpness[k++] = sharp[size_t(v)];
  }
}

// Indexes the polygon edges by smaller end, sorted by larger end, and looks up each geometry
// crease in that index. The results replace the channel's creases instead of merging with them;
// without usable geometry creases the channel keeps its own.
void MapChannelDescriptor::transferCreases(const GeometryDescriptor& geometry) {
  const int32_t n = geometry.creaseSharpness.count();
  if (!n || geometry.creaseVertices.count() != 2 * n) return;
  const int nv = mesh->getNumVertices();
  const PolygonRecord* polys = mesh->getPolygons();
  const int np = mesh->getNumPolygons();
  std::vector<int32_t> start(size_t(nv) + 1, 0);
  for (int p = 0; p < np; ++p)
    for (int e = 0; e < polys[p].vertexCount; ++e)
      ++start[size_t(std::min(polys[p].vertices[e], polys[p].vertices[(e + 1) % polys[p].vertexCount])) + 1];
  for (int v = 0; v < nv; ++v) start[size_t(v) + 1] += start[size_t(v)];
  std::vector<PolygonEdgeRef> refs(size_t(start.back()));
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (int p = 0; p < np; ++p) {
    const PolygonRecord& r = polys[p];
    for (int e = 0; e < r.vertexCount; ++e) {
      const int32_t a = r.vertices[e], b = r.vertices[(e + 1) % r.vertexCount];
      refs[size_t(fill[size_t(std::min(a, b))]++)] = {std::max(a, b), p, e};
    }
  }
  for (int v = 0; v < nv; ++v)
    ZUtils::sortPairs(refs.data() + start[size_t(v)], start[size_t(v) + 1] - start[size_t(v)]);

  std::vector<int32_t> pairs;
  std::vector<float> sharp;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = geometry.creaseVertices[2 * i], b = geometry.creaseVertices[2 * i + 1];
    // A crease may be stored in either direction, while the index knows only the smaller end
    // first.
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    const PolygonEdgeRef* first = refs.data() + start[size_t(lo)];
    const PolygonEdgeRef* last = refs.data() + start[size_t(lo) + 1];
    const auto* r = std::lower_bound(
        first, last, hi, [](const PolygonEdgeRef& x, int32_t key) { return x.otherVertex < key; });
    // One channel crease per polygon on the edge, so both sides of a seam receive it. A crease
    // that matches no polygon edge yields none.
    for (; r != last && r->otherVertex == hi; ++r) {
      const PolygonRecord& cp = channelPolygons[r->polygon];
      pairs.insert(pairs.end(), {cp.vertices[r->edge], cp.vertices[(r->edge + 1) % cp.vertexCount]});
      sharp.push_back(geometry.creaseSharpness[i]);
    }
  }
  allocCreases(int(sharp.size()));
  std::copy(pairs.begin(), pairs.end(), creaseVertices.begin());
  std::copy(sharp.begin(), sharp.end(), creaseSharpness.begin());
}

// Mode 1 only reads the geometry's edge tables, so they must have been built in the current
// numbering, and a split frees them. Modes other than 1 and 2 pin nothing.
void MapChannelDescriptor::pinMapBorders(const GeometryDescriptor& geometry, int mode) {
  std::vector<int32_t> pinned;
  if (mode == 1) {
    const int nv = numVertices();
    std::vector<char> flagged(size_t(std::max(nv, 0)), 0);
    for (const EdgeRecord& e : geometry.edges) {
      if (e.polygonCount != 2) continue;
      const FaceEdgeRecord& ra = geometry.faceEdges[e.first];
      // The records of one edge are consecutive, so the second polygon's record directly follows
      // the first.
      const FaceEdgeRecord& rb = geometry.faceEdges[e.first + 1];
      const PolygonRecord& a = channelPolygons[ra.polygon];
      const PolygonRecord& b = channelPolygons[rb.polygon];
      const int32_t aStart = a.vertices[ra.edge], aEnd = a.vertices[(ra.edge + 1) % a.vertexCount];
      const int32_t bStart = b.vertices[rb.edge], bEnd = b.vertices[(rb.edge + 1) % b.vertexCount];
      // Neighbours run along a shared edge in opposite directions. If one maps it to 4, 7 and the
      // other to 7, 4, there is no seam; with 9, 4 for the other, vertices 4, 7 and 9 are flagged.
      if (aStart != bEnd || aEnd != bStart)
        for (const int32_t v : {aStart, aEnd, bStart, bEnd}) flagged[size_t(v)] = 1;
    }
    for (int v = 0; v < nv; ++v)
      if (flagged[size_t(v)]) pinned.push_back(v);
  } else if (mode == 2) {
    // Forces a rebuild from the current channel polygons, since filled tables would be reused.
    faceEdges.freeMem();
    edges.freeMem();
    buildEdgeTable();
    for (const EdgeRecord& e : edges) {
      if (e.polygonCount != 1) continue;
      pinned.push_back(faceEdges[e.first].minVertex);
      pinned.push_back(faceEdges[e.first].maxVertex);
    }
  } else {
    return;
  }
  if (pinned.empty()) return;
  const int32_t old = cornerVertices.count();
  ZUtils::PtrArray<int32_t> v(old + int32_t(pinned.size()));
  ZUtils::PtrArray<float> s(old + int32_t(pinned.size()));
  std::copy(cornerVertices.begin(), cornerVertices.end(), v.begin());
  std::copy(cornerSharpness.begin(), cornerSharpness.end(), s.begin());
  for (size_t i = 0; i < pinned.size(); ++i) {
    v[old + int32_t(i)] = pinned[i];
    s[old + int32_t(i)] = kPinned;
  }
  cornerVertices = std::move(v);
  cornerSharpness = std::move(s);
}
