// The scatter object's area splines: closed ones become flat triangulated
// include or exclude areas, open ones chains of segments.
#include <algorithm>
#include <cmath>

#include "platform/ostrel/shared_ptr.h"
#include "scatter/area_modifiers.h"
#include "scatter/polygon_triangulator.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scatter_spline_areas.h"

namespace zvdx {

namespace {

using ZUtils::Vector;
using Ostrel::Scatter::PolygonPoint;

// Straight-line distance in scene units. The callers compare it with 1e-6, so two points count as
// the same only when they practically coincide.
float distanceBetween(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Lifts the triangulator's triangles back into the scene and then into
// engine space.
class AddTriangleCb : public Ostrel::Scatter::TriCallback {
 public:
  // Keeps references to the vector and the fixer, so both must outlive the callback. `axis` and
  // `mirrored` must be the ones the outline was flattened with, because addTriangle reverses that
  // step.
  AddTriangleCb(std::vector<Vector>& vertices, bool mirrored, const UpFixer& upFixer, UpFixer::Axis axis)
      : m_vertices(vertices), m_mirrored(mirrored), m_upFixer(upFixer), m_axis(axis) {}
  void addTriangle(const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) override {
    for (const PolygonPoint* p : {&a, &b, &c}) {
      // An outline flipped by triangulateSpline had its first coordinate negated, and negating it
      // again puts the corner back where the spline has it.
      const float c1 = float(m_mirrored ? -p->x : p->x), c2 = float(p->y);
      Vector v;
      // Exact inverse of the switch in triangulateSpline: for axis 0 the outline was {z, y}, so c1
      // returns to z and c2 to y. The dropped coordinate comes back as 0, so the area lies in the
      // plane through the scene origin, whatever height the spline had.
      switch (m_axis) {
        case 0:
          v = {0, c2, c1};
          break;
        case 1:
          v = {c1, 0, c2};
          break;
        default:
          v = {c1, c2, 0};
      }
      // Three corners are appended per triangle with no index list, and triangulateSpline relies
      // on that when it divides the size by 3.
      m_vertices.push_back(m_upFixer.point(v));
    }
  }

 private:
  std::vector<Vector>& m_vertices;
  bool m_mirrored;
  const UpFixer& m_upFixer;
  UpFixer::Axis m_axis;
};

}  // namespace

// Flattens `count` vertices from `start` along `axis`, triangulates the outline and writes
// engine-space triangles to `out`. Input vertices and `axis` are in scene space; the conversion
// happens only in the callback. An empty or out-of-range run leaves `out` empty.
void triangulateSpline(Ostrel::Stack<Ostrel::Scatter::Triangle>& out, const std::vector<Vector>& vertices, int count,
                       int start, bool normaliseOrientation, const UpFixer& upFixer, UpFixer::Axis axis) {
  out.clear();
  // The sum is made in size_t so that it cannot overflow an int. The check also guarantees at
  // least one point, which front() and back() below need.
  if (count <= 0 || start < 0 || size_t(start) + size_t(count) > vertices.size()) return;
  std::vector<PolygonPoint> points;
  points.reserve(size_t(count) + 1);
  for (int i = start; i < start + count; ++i) {
    const Vector& v = vertices[size_t(i)];
    switch (axis) {
      case 0:
        points.push_back({v.z, v.y});
        break;
      case 1:
        points.push_back({v.x, v.z});
        break;
      default:
        points.push_back({v.x, v.y});
    }
  }
  bool mirrored = false;
  if (normaliseOrientation) {
    // The sum is twice the signed area, positive for a counter-clockwise outline. The square
    // (0,0), (1,0), (1,1), (0,1) gives 0 + 2 + 0 + 0 = 2, so it is mirrored in x and reaches the
    // triangulator clockwise. The modulo adds the edge from the last point to the first.
    double a = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const PolygonPoint &p = points[i], &q = points[(i + 1) % points.size()];
      a += (p.x + q.x) * (q.y - p.y);
    }
    if (a > 0) {
      for (PolygonPoint& p : points) p.x = -p.x;
      mirrored = true;
    }
  }
  // The triangulator takes only outlines that return to their start.
  const PolygonPoint first = points.front(), last = points.back();
  const float dx = float(last.x) - float(first.x), dy = float(last.y) - float(first.y);
  // An open square of four points becomes five here, while one that already ends on its start
  // stays as it is. One or two points enclose nothing and are not closed.
  if (points.size() > 2 && !(std::sqrt(dx * dx + dy * dy) < 1e-6f)) points.push_back(first);

  std::vector<Vector> corners;
  corners.reserve(points.size() > 2 ? (points.size() - 2) * 3 : 0);
  AddTriangleCb callback(corners, mirrored, upFixer, axis);
  Ostrel::Scatter::triangulatePolygon(points, callback);
  const size_t t = corners.size() / 3;
  out.resize(t);
  const auto pos = [](const Vector& v) { return Ostrel::Pos(v.x, v.y, v.z); };
  for (size_t i = 0; i < t; ++i) {
    out[i].p0 = pos(corners[3 * i]);
    out[i].p1 = pos(corners[3 * i + 1]);
    out[i].p2 = pos(corners[3 * i + 2]);
  }
}

// Works through both spline sets in the same way. Each usable run of vertices becomes one modifier
// in the run's input: a mesh modifier with triangles, or a spline modifier with segments.
void MorvaScatterEx::addAreaSplines(ScatterRun& run) {
  const UpFixer& fixer = run.targets.upFixer;
  const struct {
    const SharedArray<Vector>& vertices;
    const SharedArray<int32_t>& counts;
    AreaTable table;
  } sets[] = {{areaSplineVerticesA, areaSplineVertexCountsA, kAreaSplinesA},
              {areaSplineVerticesB, areaSplineVertexCountsB, kAreaSplinesB}};
  for (const auto& set : sets) {
    if (!set.vertices || !set.counts) continue;
    const std::vector<Vector>& vertices = *set.vertices;
    const std::vector<AreaModifierParams>& table = areaParams[set.table];
    size_t start = 0;
    for (size_t k = 0; k < set.counts->size(); ++k) {
      const int32_t n = (*set.counts)[k];
      const size_t at = start;
      // The start moves on before a run can be rejected, so a skipped spline does not shift the
      // later ones. With counts {4, 1, 3} the runs begin at 0, 4 and 5; the second is skipped and
      // the third still uses row 2 of the table.
      start += size_t(std::max(n, 0));
      // Too short or past the list: no area, but it keeps its number.
      if (n <= 1 || at + size_t(n) > vertices.size()) continue;
      // A spline beyond the end of the table has no parameters: the record keeps its own defaults
      // and the shape alone decides between area and segments.
      const AreaModifierParams* params = k < table.size() ? &table[k] : nullptr;
      const Vector& first = vertices[at];
      // Looks at the last vertex only, while returnsToStart accepts any later one. The path A, B,
      // C, A, D returns to its start but its ends are not closed.
      const bool closedEnds = distanceBetween(first, vertices[at + size_t(n) - 1]) < 1e-6f;
      bool returnsToStart = false;
      for (size_t i = at + 1; i < at + size_t(n) && !returnsToStart; ++i)
        returnsToStart = distanceBetween(vertices[i], first) < 1e-6f;
      const bool area = params ? params->mode == 1 || (params->mode == 2 && returnsToStart) : returnsToStart;

      Ostrel::Scatter::AreaModifier record;
      if (params) {
        record.operation = params->operation != 0 ? 1 : 0;
        // Near and far may arrive swapped; 5 and 2 are stored as near 2 and far 5.
        record.near = std::min(params->falloffNear, params->falloffFar);
        record.far = std::max(params->falloffNear, params->falloffFar);
        record.scale = params->scale;
        record.density = params->density;
        record.axis = uint8_t(fixer.axis(params->axis));
      }
      if (area) {
        auto modifier = Ostrel::makeShared<Ostrel::Scatter::MeshModifier>();
        // Only the base part is assigned, so the triangles member of the mesh modifier is left
        // alone.
        static_cast<Ostrel::Scatter::AreaModifier&>(*modifier) = record;
        // Stays in scene space, unlike record.axis, because the vertices are projected before they
        // are converted.
        const UpFixer::Axis projection = params ? params->axis : (fixer.enabled ? 1 : 2);
        const bool normalise = set.table == kAreaSplinesA ? !returnsToStart : closedEnds;
        triangulateSpline(modifier->triangles, vertices, n, int(at), normalise, fixer, projection);
        run.input.meshModifiers.push_back(modifier);
      } else {
        auto modifier = Ostrel::makeShared<Ostrel::Scatter::SplineModifier>();
        static_cast<Ostrel::Scatter::AreaModifier&>(*modifier) = record;
        modifier->segments.reserve(size_t(n - 1));
        // Joins neighbours only: n vertices give n - 1 segments, and no segment is added from the
        // last vertex back to the first.
        for (size_t i = at; i + 1 < at + size_t(n); ++i) {
          const Vector a = fixer.point(vertices[i]), b = fixer.point(vertices[i + 1]);
          modifier->segments.push_back({{a.x, a.y, a.z}, {b.x, b.y, b.z}});
        }
        run.input.splineModifiers.push_back(modifier);
      }
    }
  }
}

}  // namespace zvdx
