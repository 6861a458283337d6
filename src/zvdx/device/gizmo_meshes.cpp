/*
 * Generates the geometry of the editor gizmos: light symbols as line lists, manipulation and pivot
 * gizmos as triangle lists, and a full-screen quad. Each build function empties the mesh, appends
 * its parts one after another and derives draw ranges from the element counts reached in between,
 * so the order of the append calls is the layout of the ranges. LineBuilder and SolidBuilder write
 * straight into the caller's mesh, which has to outlive them. Solid parts carry their part id in
 * the first texture coordinate; the rotation rings also carry an angle in the second.
 */
#include "zvdx/device/gizmo_meshes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zvdx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Lets a caller pass a mesh that was filled before; every range computed afterwards relies on
// counting from zero.
void resetMesh(RasterMesh& mesh) {
  mesh.vertices.setCount(0);
  mesh.indices.setCount(0);
}

// Replaces whatever the table held with one item. The item's other fields keep their defaults.
void setSingleItem(RasterDrawList& table, uint32_t indexCount, uint32_t firstIndex) {
  table.setCount(0);
  RasterDrawItem item;
  item.indexCount = indexCount;
  item.firstIndex = firstIndex;
  table.append(item);
}

// ---- light symbols (line list) ----

struct P3 {
  double x, y, z;
};

class LineBuilder {
 public:
  // Lines share no vertices, so each one adds exactly two. No indices are written here;
  // buildLightGizmoMesh adds them for the whole mesh at the end.
  explicit LineBuilder(RasterMesh& mesh) : mesh(mesh) {}
  void line(P3 a, P3 b) {
    point(a);
    point(b);
  }
  // A 16-segment circle from its first-quadrant points at 0, 22.5, 45 and
  // 67.5 degrees, turned into the other quadrants; plane 0 XY, 1 XZ, 2 YZ.
  void circle(const double (&quadrant)[4][2], int plane, double offset) {
    double pts[16][2];
    for (int q = 0; q < 4; ++q)
      for (int i = 0; i < 4; ++i) {
        double x = quadrant[i][0], y = quadrant[i][1];
        // Each round turns the point by 90 degrees, (x, y) to (-y, x): for q = 1, (20, 0) becomes
        // (0, 20). The 16 points therefore come out in angular order and neighbours can be joined.
        for (int r = 0; r < q; ++r) {
          const double t = x;
          x = -y;
          y = t;
        }
        pts[q * 4 + i][0] = x;
        pts[q * 4 + i][1] = y;
      }
    for (int i = 0; i < 16; ++i) {
      // Point 15 joins back to point 0, so a circle is always 16 lines, or 32 vertices.
      const int j = (i + 1) % 16;
      line(inPlane(pts[i][0], pts[i][1], plane, offset), inPlane(pts[j][0], pts[j][1], plane, offset));
    }
  }
  // Static so that sunSymbol can place its rays with the same plane numbers. The offset goes to
  // the axis the plane leaves out.
  static P3 inPlane(double a, double b, int plane, double offset) {
    if (plane == 0) return {a, b, offset};
    if (plane == 1) return {a, offset, b};
    return {offset, a, b};
  }
  int32_t count() const { return mesh.vertices.count; }

 private:
  void point(P3 p) {
    // Line vertices leave both texture coordinates at zero, as they have no part id.
    RasterVertex v{{float(p.x), float(p.y), float(p.z)}, {0.0f, 0.0f}};
    mesh.vertices.append(v);
  }
  RasterMesh& mesh;
};

// The 12 edges of a cube with side 50 around the origin. Each axis contributes four parallel
// edges, one for each sign pair of the other two coordinates.
void meshLightBox(LineBuilder& b) {
  const double s = 25.0;
  for (int axis = 0; axis < 3; ++axis)
    for (double u : {-s, s})
      for (double w : {-s, s}) {
        P3 from{}, to{};
        double* f = &from.x;
        double* t = &to.x;
        f[axis] = -s;
        t[axis] = s;
        // The remainder picks the other two axes in turn: for axis 2 they are 0 and 1.
        f[(axis + 1) % 3] = t[(axis + 1) % 3] = u;
        f[(axis + 2) % 3] = t[(axis + 2) % 3] = w;
        b.line(from, to);
      }
}

// Six rays from 7 to 15 along the axes around three circles of radius 3.4, which makes 6 + 48 = 54
// lines.
void omniSymbol(LineBuilder& b) {
  for (int axis = 0; axis < 3; ++axis)
    for (double sign : {1.0, -1.0}) {
      P3 from{}, to{};
      (&from.x)[axis] = 7.0 * sign;
      (&to.x)[axis] = 15.0 * sign;
      b.line(from, to);
    }
  const double c[4][2] = {{3.4, 0}, {3.2, 1.3}, {2.4, 2.4}, {1.3, 3.2}};
  b.circle(c, 1, 0.0);
  b.circle(c, 2, 0.0);
  b.circle(c, 0, 0.0);
}

// An outline standing on the Z axis: a tapered cap above z = 0, four flaring profile lines down to
// z = -18, and a rounded end below. The rings and the profile share their end values, such as
// radius 12.2 at -18, so the pieces meet without gaps.
void iesBulb(LineBuilder& b) {
  const double socket[4][2] = {{5, 0}, {4.6, 1.9}, {3.5, 3.5}, {1.9, 4.6}};
  const double top[4][2] = {{4.7, 0}, {4.3, 1.8}, {3.3, 3.3}, {1.8, 4.3}};
  b.circle(socket, 0, 0.0);
  b.circle(top, 0, 5.4);
  const double dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : dirs) b.line({5 * d[0], 5 * d[1], 0}, {4.7 * d[0], 4.7 * d[1], 5.4});
  for (const auto& d : dirs) b.line({4.7 * d[0], 4.7 * d[1], 5.4}, {0, 0, 6.3});
  // Pairs of radius and height. Multiplying the radius by each direction repeats the profile on
  // four sides.
  const double profile[5][2] = {{5, 0}, {6.5, -5.6}, {8.6, -9.3}, {11.3, -13.2}, {12.2, -18}};
  for (const auto& d : dirs)
    for (int i = 0; i < 4; ++i)
      b.line({profile[i][0] * d[0], profile[i][0] * d[1], profile[i][1]},
             {profile[i + 1][0] * d[0], profile[i + 1][0] * d[1], profile[i + 1][1]});
  const double glass[4][2] = {{12.2, 0}, {11.3, 4.7}, {8.6, 8.6}, {4.7, 11.3}};
  b.circle(glass, 0, -18.0);
  // A half circle of radius 12.2 centred at z = -18, so its lowest point is -18 - 12.2 = -30.2. It
  // is drawn once in XZ and once in YZ.
  const double bottom[9][2] = {{12.2, -18},   {11.3, -22.7}, {8.6, -26.6},  {4.7, -29.3},  {0, -30.2},
                               {-4.7, -29.3}, {-8.6, -26.6}, {-11.3, -22.7}, {-12.2, -18}};
  for (int plane : {1, 2})
    for (int i = 0; i < 8; ++i) {
      const P3 a = plane == 1 ? P3{bottom[i][0], 0, bottom[i][1]} : P3{0, bottom[i][0], bottom[i][1]};
      const P3 c = plane == 1 ? P3{bottom[i + 1][0], 0, bottom[i + 1][1]} : P3{0, bottom[i + 1][0], bottom[i + 1][1]};
      b.line(a, c);
    }
}

// The apex is at the origin and the opening faces down Z: a ring of radius 20 at z = -39.9, joined
// to the apex by four lines.
void spotCone(LineBuilder& b) {
  for (P3 p : {P3{20, 0, -39.9}, P3{-20, 0, -39.9}, P3{0, 20, -39.9}, P3{0, -20, -39.9}}) b.line({0, 0, 0}, p);
  const double c[4][2] = {{20, 0}, {18.4, 7.6}, {14.1, 14.1}, {7.6, 18.4}};
  b.circle(c, 0, -39.9);
}

// Three parallel arrows pointing down Z, about 10 from the axis and 120 degrees apart, at
// staggered heights.
void directArrows(LineBuilder& b) {
  struct Shaft {
    double x, y, low, high, angle;
  };
  const Shaft shafts[3] = {{-5, -8.6, 0, 37.5, 240}, {10, 0, 6.2, 43.8, 0}, {-5, 8.6, 12.5, 50, 120}};
  for (const Shaft& s : shafts) b.line({s.x, s.y, s.low}, {s.x, s.y, s.high});
  for (const Shaft& s : shafts) {
    // The angle is the shaft's own direction from the Z axis. It turns the four barbs so that two
    // lie along that direction and two across it; at angle 0 they sit at x = 10 +/- 3.9 and y =
    // +/- 3.9.
    const double a = s.angle * kPi / 180.0;
    const double rx = std::cos(a), ry = std::sin(a);
    const P3 tip{s.x, s.y, s.low};
    // The tip is the shaft's lower end, so the barbs start 6.8 above it.
    const double z = s.low + 6.8;
    b.line(tip, {s.x - 3.9 * ry, s.y + 3.9 * rx, z});
    b.line(tip, {s.x + 3.9 * ry, s.y - 3.9 * rx, z});
    b.line(tip, {s.x + 3.9 * rx, s.y + 3.9 * ry, z});
    b.line(tip, {s.x - 3.9 * rx, s.y - 3.9 * ry, z});
  }
}

// The first three numbers are heights on the Z axis and barb is the sideways reach. With a tip at
// -20 and barbZ at -14.6 the head is 5.4 high.
void arrowDown(LineBuilder& b, double from, double tip, double barbZ, double barb) {
  b.line({0, 0, from}, {0, 0, tip});
  for (P3 p : {P3{barb, 0, barbZ}, P3{-barb, 0, barbZ}, P3{0, barb, barbZ}, P3{0, -barb, barbZ}})
    b.line(p, {0, 0, tip});
}

// A 40 x 40 outline with both diagonals, and an arrow from its centre along negative Z.
void rectangleSymbol(LineBuilder& b) {
  const P3 c[4] = {{20, 20, 0}, {-20, 20, 0}, {-20, -20, 0}, {20, -20, 0}};
  for (int i = 0; i < 4; ++i) b.line(c[i], c[(i + 1) % 4]);
  b.line(c[0], c[2]);
  b.line(c[1], c[3]);
  arrowDown(b, 0.0, -20.0, -14.6, 3.1);
}

void sphereSymbol(LineBuilder& b) {
  const double c[4][2] = {{20, 0}, {18.4, 7.6}, {14.1, 14.1}, {7.6, 18.4}};
  b.circle(c, 1, 0.0);
  b.circle(c, 0, 0.0);
  b.circle(c, 2, 0.0);
}

void sunSymbol(LineBuilder& b) {
  const double c[4][2] = {{19.8, 0}, {18.2, 7.7}, {14, 14}, {7.7, 18.2}};
  b.circle(c, 0, 0.0);
  b.circle(c, 1, 0.0);
  b.circle(c, 2, 0.0);
  auto ray = [&](int plane, int octant) {
    // Axis rays from 24.7 to 33.1, diagonal ones from (17.4, 17.4) to (23.4, 23.4).
    const double dirs[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    const double* d = dirs[octant];
    // Odd octants are diagonal. Their per-axis values match the axis rays in length: 17.4 times
    // the square root of 2 is about 24.6, and 23.4 gives about 33.1.
    const bool diagonal = octant % 2 == 1;
    const double r0 = diagonal ? 17.4 : 24.7, r1 = diagonal ? 23.4 : 33.1;
    b.line(LineBuilder::inPlane(r0 * d[0], r0 * d[1], plane, 0), LineBuilder::inPlane(r1 * d[0], r1 * d[1], plane, 0));
  };
  for (int o = 0; o < 8; ++o) ray(0, o);
  // The XY plane has already drawn the rays along X and Y, so the other two planes add just their
  // diagonals. Upward Z gets its ray separately below, and downward Z the long arrow.
  for (int o : {1, 3, 5, 7}) ray(1, o);
  for (int o : {1, 3, 5, 7}) ray(2, o);
  b.line({0, 0, 24.7}, {0, 0, 33.1});
  arrowDown(b, -24.7, -66.3, -57.2, 5.2);
}

// ---- solid gizmos (triangle lists, u = part id) ----

class SolidBuilder {
 public:
  // The part id is fixed for the builder's lifetime, so a function that adds a second part needs a
  // second builder.
  SolidBuilder(RasterMesh& mesh, float partId) : mesh(mesh), partId(partId) {}
  uint32_t vertex(double x, double y, double z) {
    mesh.vertices.append(RasterVertex{{float(x), float(y), float(z)}, {partId, 1.0f}});
    // The index counts from the start of the mesh, not of the part, so it stays valid while more
    // parts are appended.
    return uint32_t(mesh.vertices.count - 1);
  }
  void tri(uint32_t a, uint32_t b, uint32_t c) {
    mesh.indices.append(a);
    mesh.indices.append(b);
    mesh.indices.append(c);
  }
  // The corners go around the outline. Both triangles keep that direction, so reversing the
  // corners turns the face over.
  void quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    tri(a, b, c);
    tri(a, c, d);
  }

 private:
  RasterMesh& mesh;
  float partId;
};

// Coordinates of a point given along an axis (0 X, 1 Y, 2 Z) and in the two
// directions across it.
P3 alongAxis(int axis, double along, double a, double b) {
  // The mapping is cyclic: the two cross directions are Y and Z for X, Z and X for Y, X and Y for
  // Z. This keeps the handedness, so one winding order faces outward on all three axes.
  if (axis == 0) return {along, a, b};
  if (axis == 1) return {b, along, a};
  return {a, b, along};
}

// 24-sided shaft from `from` to `shaftEnd`, closed at both ring ends, pointed
// to `tip`; the tip's degenerate triangles keep the part at 49 / 140.
void appendArrow(RasterMesh& mesh, float partId, int axis, double radius, double from, double shaftEnd, double tip) {
  SolidBuilder s(mesh, partId);
  constexpr int kSides = 24;
  // Both rings have the same radius; the head is a cone that narrows from the upper ring to the
  // tip.
  uint32_t low[kSides], high[kSides];
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < kSides; ++i) {
      const double a = kTwoPi * i / kSides;
      const P3 p = alongAxis(axis, ring ? shaftEnd : from, radius * std::cos(a), radius * std::sin(a));
      (ring ? high : low)[i] = s.vertex(p.x, p.y, p.z);
    }
  const P3 t = alongAxis(axis, tip, 0, 0);
  const uint32_t apex = s.vertex(t.x, t.y, t.z);
  for (int i = 0; i < kSides; ++i) {
    const int j = (i + 1) % kSides;
    s.quad(low[i], low[j], high[j], high[i]);
    s.tri(high[i], high[j], apex);
    s.tri(apex, apex, high[i]);
  }
  // Each cap is a fan of 22 triangles from the ring's first vertex. The lower one runs the other
  // way round so that it faces away from the shaft. With 24 x 4 side triangles this makes 96 + 44
  // = 140.
  for (int i = 1; i + 1 < kSides; ++i) {
    s.tri(low[0], low[i + 1], low[i]);
    s.tri(high[0], high[i], high[i + 1]);
  }
}

// A square in the plane of two axes, both faces.
void appendSquare(RasterMesh& mesh, float partId, int axisA, int axisB, double lo, double hi) {
  SolidBuilder s(mesh, partId);
  uint32_t v[4];
  const double corners[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  for (int i = 0; i < 4; ++i) {
    // The third coordinate stays zero, so the square lies in the plane through the origin.
    double p[3] = {0, 0, 0};
    p[axisA] = corners[i][0];
    p[axisB] = corners[i][1];
    v[i] = s.vertex(p[0], p[1], p[2]);
  }
  s.quad(v[0], v[1], v[2], v[3]);
  // The same four vertices in reverse order give the back face, which keeps the square visible
  // from both sides under back-face culling.
  s.quad(v[0], v[3], v[2], v[1]);
}

// A fan disc in the XZ plane at height y.
void appendDisc(RasterMesh& mesh, float partId, double radius, int sides, double y = 0.0) {
  SolidBuilder s(mesh, partId);
  const uint32_t centre = s.vertex(0, y, 0);
  for (int i = 0; i < sides; ++i) {
    const double a = kTwoPi * i / sides;
    s.vertex(radius * std::cos(a), y, radius * std::sin(a));
  }
  // Relies on the rim vertices following the centre directly. With 16 sides the last triangle
  // wraps from rim vertex 15 to 0. The disc has one face only.
  for (int i = 0; i < sides; ++i) s.tri(centre, centre + 1 + uint32_t(i), centre + 1 + uint32_t((i + 1) % sides));
}

// A closed solid cut from a sphere of radius 0.95, hollowed from below by a cylinder. It uses 8
// rings of 48 vertices and one centre, 385 in all.
void appendRotationBand(RasterMesh& mesh) {
  SolidBuilder s(mesh, 12.0f);
  constexpr int kSides = 48;
  const double heights[7] = {0.124, 0.0, -0.124, -0.2459, -0.3636, -0.475, -0.5783};
  uint32_t first[8];
  for (int r = 0; r < 8; ++r) {
    // Rings 0 to 6 on the sphere; ring 7 the inner cylinder's top, whose foot
    // is the sphere's lowest ring (radius 0.7537 there).
    const double h = r < 7 ? heights[r] : heights[0];
    // Pythagoras gives a ring's radius at its height: for -0.5783 it is sqrt(0.9025 - 0.3344),
    // about 0.7537, the radius of the inner cylinder.
    const double radius = r < 7 ? std::sqrt(0.95 * 0.95 - h * h) : 0.7537;
    for (int i = 0; i < kSides; ++i) {
      const double a = kTwoPi * i / kSides;
      const uint32_t v = s.vertex(radius * std::cos(a), h, radius * std::sin(a));
      if (i == 0) first[r] = v;
    }
  }
  const uint32_t centre = s.vertex(0, heights[0], 0);
  auto band = [&](int upper, int lower) {
    for (int i = 0; i < kSides; ++i) {
      const uint32_t j = uint32_t((i + 1) % kSides);
      s.quad(first[upper] + uint32_t(i), first[upper] + j, first[lower] + j, first[lower] + uint32_t(i));
    }
  };
  for (int r = 0; r < 6; ++r) band(r, r + 1);
  // Joins the lowest ring to the cylinder's top and so forms the inner wall. It has to follow the
  // outer bands' direction, down the outside and then up the inside, to face the hollow.
  band(6, 7);
  // The lid spans the full outer ring at height 0.124 and also covers the cylinder's top.
  for (int i = 0; i < kSides; ++i) s.tri(centre, first[0] + uint32_t((i + 1) % kSides), first[0] + uint32_t(i));
}

// Torus about an axis: 48 cross-sections plus the seam's second copy.
void appendRing(RasterMesh& mesh, int axis) {
  constexpr int kAround = 48, kTube = 8;
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  for (int j = 0; j <= kAround; ++j) {
    const bool seam = j == 0 || j == kAround;
    // Ring 9's angle runs down from 2 pi, the others' up from 0.
    const double a = kTwoPi * j / kAround;
    // Exact values at both ends give the two seam copies identical positions, free of the rounding
    // error of sin(2 pi).
    const double c = seam ? 1.0 : std::cos(a), sn = seam ? 0.0 : std::sin(a);
    double centre[3] = {0, 0, 0};
    if (axis == 0) {
      centre[1] = sn;
      centre[2] = -c;
    } else if (axis == 1) {
      // The start point and direction chosen per axis have to agree with the angle formulas in
      // appendRotationRing, which recovers the angle from the position alone.
      centre[0] = c;
      centre[2] = sn;  // -sin(2 pi - a)
    } else {
      centre[0] = c;
      centre[1] = sn;
    }
    for (int t = 0; t < kTube; ++t) {
      const double b = kTwoPi * t / kTube;
      // Scaling the centre moves the point along the ring's radius while p[axis] moves it along
      // the axis, giving a tube of radius 0.05 around a ring of radius 1.
      const double spread = 1.0 + 0.05 * std::cos(b);
      double p[3] = {centre[0] * spread, centre[1] * spread, centre[2] * spread};
      p[axis] = 0.05 * std::sin(b);
      positions.insert(positions.end(), {float(p[0]), float(p[1]), float(p[2])});
    }
  }
  for (int j = 0; j < kAround; ++j)
    for (int t = 0; t < kTube; ++t) {
      // Indices start at 1 because appendRotationRing expects them so. Around the tube they wrap,
      // but along the ring they run on into the seam's second copy.
      const uint32_t a = uint32_t(j * kTube + t) + 1, b = uint32_t(j * kTube + (t + 1) % kTube) + 1;
      triangles.insert(triangles.end(), {a, b, b + kTube, a, b + kTube, a + kTube});
    }
  appendRotationRing(mesh, int32_t(positions.size() / 3), positions.data(), int32_t(triangles.size()),
                     triangles.data(), 8 + axis);
}

// A flat ring in the XZ plane between radius 1.175 and 1.225, just outside the other rings. Its
// 129 pairs of vertices include the seam twice, as in appendRing.
void appendViewRing(RasterMesh& mesh) {
  constexpr int kSegments = 128;
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  for (int j = 0; j <= kSegments; ++j) {
    const bool seam = j == 0 || j == kSegments;
    const double a = kTwoPi * j / kSegments;
    const double c = seam ? 1.0 : std::cos(a), sn = seam ? 0.0 : std::sin(a);
    for (double r : {1.175, 1.225}) positions.insert(positions.end(), {float(r * c), 0.0f, float(r * sn)});
  }
  for (uint32_t j = 0; j < kSegments; ++j) {
    // Vertex pairs are inner then outer, so segment j uses the 1-based vertices 2j + 1 to 2j + 4.
    const uint32_t a = 2 * j + 1;
    triangles.insert(triangles.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
  }
  appendRotationRing(mesh, int32_t(positions.size() / 3), positions.data(), int32_t(triangles.size()),
                     triangles.data(), 11);
}

// A box from 0.7 to 1.0 on an axis with a square section standing on its
// corner, both ends closed by fans.
void appendScaleBox(RasterMesh& mesh, float partId, int axis) {
  SolidBuilder s(mesh, partId);
  uint32_t ends[2], corners[2][4];
  for (int e = 0; e < 2; ++e) {
    const double along = e ? 1.0 : 0.7;
    const P3 c = alongAxis(axis, along, 0, 0);
    ends[e] = s.vertex(c.x, c.y, c.z);
    // Offsets along the cross axes, not the diagonals, put the section on its corner. Its side is
    // 0.08 times the square root of 2, about 0.113.
    const double offsets[4][2] = {{0.08, 0}, {0, 0.08}, {-0.08, 0}, {0, -0.08}};
    for (int i = 0; i < 4; ++i) {
      const P3 p = alongAxis(axis, along, offsets[i][0], offsets[i][1]);
      corners[e][i] = s.vertex(p.x, p.y, p.z);
    }
  }
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    s.quad(corners[0][i], corners[0][j], corners[1][j], corners[1][i]);
    // The two end fans run in opposite directions so that both face away from the box.
    s.tri(ends[0], corners[0][j], corners[0][i]);
    s.tri(ends[1], corners[1][i], corners[1][j]);
  }
}

// Latitude-longitude ball: 9 rings of 16 and two poles.
void appendBall(RasterMesh& mesh, float partId, double radius) {
  SolidBuilder s(mesh, partId);
  constexpr int kAround = 16, kRings = 9;
  const uint32_t north = s.vertex(0, radius, 0);
  const uint32_t first = uint32_t(mesh.vertices.count);
  for (int r = 1; r <= kRings; ++r) {
    // Dividing by kRings + 1 leaves the poles out: the rings lie at 18, 36 and so on to 162
    // degrees.
    const double polar = kPi * r / (kRings + 1);
    for (int i = 0; i < kAround; ++i) {
      const double a = kTwoPi * i / kAround;
      s.vertex(radius * std::sin(polar) * std::cos(a), radius * std::cos(polar), radius * std::sin(polar) * std::sin(a));
    }
  }
  const uint32_t south = s.vertex(0, -radius, 0);
  // Takes i + 1 = 16 back to the ring's first vertex, so callers need no wrap of their own.
  auto at = [&](int ring, int i) { return first + uint32_t(ring * kAround + (i % kAround)); };
  for (int i = 0; i < kAround; ++i) {
    s.tri(north, at(0, i + 1), at(0, i));
    s.tri(south, at(kRings - 1, i), at(kRings - 1, i + 1));
    for (int r = 0; r + 1 < kRings; ++r) s.quad(at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r + 1, i));
  }
}

// The pivot's equatorial band (36 segments, seam stored twice, closed by two
// discs) and its 18-sided rod along Y.
void appendPivotBandAndRod(RasterMesh& mesh) {
  SolidBuilder s(mesh, 1.0f);
  constexpr int kBand = 36;
  // The radius puts the band's edges on a sphere of radius 0.139: sqrt(0.139^2 - 0.025^2) is about
  // 0.1367.
  const double h = 0.025, radius = std::sqrt(0.139 * 0.139 - h * h);
  uint32_t rings[2];
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i <= kBand; ++i) {
      const double a = kTwoPi * i / kBand;
      const uint32_t v = s.vertex(radius * std::cos(a), r ? -h : h, radius * std::sin(a));
      if (i == 0) rings[r] = v;
    }
  const uint32_t top = s.vertex(0, h, 0), bottom = s.vertex(0, -h, 0);
  for (uint32_t i = 0; i < kBand; ++i) {
    // No wrap is needed, since i + 1 = 36 is the stored second copy of the seam. The rod below
    // stores its seam once and does wrap.
    s.quad(rings[0] + i, rings[0] + i + 1, rings[1] + i + 1, rings[1] + i);
    s.tri(top, rings[0] + i + 1, rings[0] + i);
    s.tri(bottom, rings[1] + i, rings[1] + i + 1);
  }
  constexpr int kRod = 18;
  uint32_t rod[2];
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < kRod; ++i) {
      const double a = kTwoPi * i / kRod;
      const uint32_t v = s.vertex(0.025 * std::cos(a), r ? -0.136 : 0.136, 0.025 * std::sin(a));
      if (i == 0) rod[r] = v;
    }
  const uint32_t rodTop = s.vertex(0, 0.136, 0), rodBottom = s.vertex(0, -0.136, 0);
  for (uint32_t i = 0; i < kRod; ++i) {
    const uint32_t j = (i + 1) % kRod;
    s.quad(rod[0] + i, rod[0] + j, rod[1] + j, rod[1] + i);
    s.tri(rodTop, rod[0] + j, rod[0] + i);
    s.tri(rodBottom, rod[1] + i, rod[1] + j);
  }
}

void appendFlatRing(RasterMesh& mesh, float partId, double inner, double outer, int segments, double y) {
  SolidBuilder s(mesh, partId);
  const uint32_t first = uint32_t(mesh.vertices.count);
  for (int i = 0; i < segments; ++i) {
    const double a = kTwoPi * i / segments;
    s.vertex(inner * std::cos(a), y, inner * std::sin(a));
    s.vertex(outer * std::cos(a), y, outer * std::sin(a));
  }
  for (int i = 0; i < segments; ++i) {
    // Inner and outer vertices alternate, so a segment's pair starts at every second index; the
    // last segment wraps to the first pair.
    const uint32_t a = first + 2 * uint32_t(i), b = first + 2 * uint32_t((i + 1) % segments);
    s.tri(a, a + 1, b + 1);
    s.tri(a, b + 1, b);
  }
}

void appendCross(RasterMesh& mesh, float partId) {
  SolidBuilder s(mesh, partId);
  const double l = 0.1472, w = 0.0191;
  for (int bar = 0; bar < 2; ++bar) {
    // The half sizes swap between the bars, giving two strips of about 0.294 x 0.038 that overlap
    // at the centre in the same plane.
    const double hx = bar ? w : l, hz = bar ? l : w;
    const uint32_t a = s.vertex(-hx, 0, -hz), b = s.vertex(hx, 0, -hz);
    const uint32_t c = s.vertex(hx, 0, hz), d = s.vertex(-hx, 0, hz);
    s.quad(a, b, c, d);
  }
}

}  // namespace

void buildLightGizmoMesh(RasterMesh& mesh, LightGizmoRanges& ranges) {
  resetMesh(mesh);
  ranges.clear();
  // Gives each type from 0 to 11 an empty entry first, so a lookup finds one even for a type
  // without a symbol.
  for (int32_t type = 0; type <= 11; ++type) ranges[type] = LightGizmoRange{};
  LineBuilder b(mesh);
  struct Symbol {
    void (*build)(LineBuilder&);
    // Light types that share the symbol; -1 marks an unused place.
    int32_t types[2];
  };
  const Symbol symbols[8] = {{meshLightBox, {9, 11}},     {omniSymbol, {0, 3}},     {iesBulb, {6, -1}},
                             {spotCone, {1, 4}},          {directArrows, {2, 5}},   {rectangleSymbol, {7, -1}},
                             {sphereSymbol, {8, -1}},     {sunSymbol, {10, -1}}};
  for (const Symbol& symbol : symbols) {
    const int32_t first = b.count();
    symbol.build(b);
    // Ranges count vertices, two per line. The box is written first and takes 0 to 23, so the next
    // symbol starts at 24. Types of one symbol get the same range.
    for (int32_t type : symbol.types)
      if (type >= 0) ranges[type] = LightGizmoRange{first, b.count() - first};
  }
  // Vertex i gets index i, so the ranges above are valid for indices as well as vertices.
  for (int32_t i = 0; i < mesh.vertices.count; ++i) mesh.indices.append(uint32_t(i));
}

void makeManipulationGizmoMesh(RasterMesh& mesh, RasterDrawList& moveTable, RasterDrawList& rotateTable,
                               RasterDrawList& scaleTable) {
  resetMesh(mesh);
  // Parts 1 to 3 are the X, Y and Z arrows. The same part numbers have to be known to whatever
  // reads them from the vertices.
  for (int axis = 0; axis < 3; ++axis) appendArrow(mesh, float(1 + axis), axis, 0.05, 0.3, 0.9315, 1.0);
  appendSquare(mesh, 4.0f, 0, 1, 0.3, 0.566);
  // The squares are appended as XY, YZ, XZ, but their ids run XY, XZ, YZ; the inner and scale
  // squares repeat this pattern.
  appendSquare(mesh, 6.0f, 1, 2, 0.3, 0.566);
  appendSquare(mesh, 5.0f, 0, 2, 0.3, 0.566);
  appendDisc(mesh, 7.0f, 0.0939, 16);
  // Inner arrows: X's shaft ends 0.024 below its tip; Y's and Z's ranges end
  // at their tips.
  appendArrow(mesh, 24.0f, 0, 0.025, 0.318, 0.94, 0.964);
  appendArrow(mesh, 25.0f, 1, 0.025, 0.327, 0.953 - 0.024, 0.953);
  appendArrow(mesh, 26.0f, 2, 0.025, 0.328, 0.972 - 0.024, 0.972);
  appendSquare(mesh, 27.0f, 0, 1, 0.346, 0.519);
  appendSquare(mesh, 29.0f, 1, 2, 0.346, 0.519);
  appendSquare(mesh, 28.0f, 0, 2, 0.346, 0.519);
  // Everything so far belongs to the move range: six arrows of 420 indices, six squares of 12 and
  // a disc of 48, so rotation starts at 2640.
  const uint32_t rotateFirst = uint32_t(mesh.indices.count);
  appendRotationBand(mesh);
  for (int axis = 0; axis < 3; ++axis) appendRing(mesh, axis);
  appendViewRing(mesh);
  // Part 7 appears a second time because a draw item covers one contiguous run of indices and
  // cannot reach back into the move range.
  appendDisc(mesh, 7.0f, 0.0939, 16);
  const uint32_t scaleFirst = uint32_t(mesh.indices.count);
  for (int axis = 0; axis < 3; ++axis) appendScaleBox(mesh, float(13 + axis), axis);
  appendSquare(mesh, 16.0f, 0, 1, 0.3, 0.566);
  appendSquare(mesh, 18.0f, 1, 2, 0.3, 0.566);
  appendSquare(mesh, 17.0f, 0, 2, 0.3, 0.566);
  appendDisc(mesh, 19.0f, 0.0939, 16);
  // Set last because each length is the distance to the next section's start; the scale section
  // runs to the end of the mesh.
  setSingleItem(moveTable, rotateFirst, 0);
  setSingleItem(rotateTable, scaleFirst - rotateFirst, rotateFirst);
  setSingleItem(scaleTable, uint32_t(mesh.indices.count) - scaleFirst, scaleFirst);
}

// Lays out three gizmos back to back in one mesh. The first holds 1512 indices, the second 228 and
// the third 468, so they start at 0, 1512 and 1740.
void makeSpecialGizmoMesh(RasterMesh& mesh, RasterDrawList& kind1Table, RasterDrawList& kind2Table,
                          RasterDrawList& kind3Table) {
  resetMesh(mesh);
  appendBall(mesh, 0.0f, 0.083);
  appendPivotBandAndRod(mesh);
  const uint32_t kind2First = uint32_t(mesh.indices.count);
  appendFlatRing(mesh, 2.0f, 0.116, 0.153, 36, -0.023);
  appendCross(mesh, 3.0f);
  const uint32_t kind3First = uint32_t(mesh.indices.count);
  appendDisc(mesh, 4.0f, 0.094, 16);
  appendArrow(mesh, 5.0f, 2, 0.05, 0.3, 0.9315, 1.0);
  setSingleItem(kind1Table, kind2First, 0);
  setSingleItem(kind2Table, kind3First - kind2First, kind2First);
  setSingleItem(kind3Table, uint32_t(mesh.indices.count) - kind3First, kind3First);
}

void makeFullScreenQuad(RasterMesh& mesh, RasterDrawList& table) {
  resetMesh(mesh);
  // Positions span -1 to 1 with v running downward, so the top edge at y = 1 reads v = 0.
  const RasterVertex corners[4] = {
      {{1.0f, 1.0f, 0.0f}, {1.0f, 0.0f}},
      {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
      {{1.0f, -1.0f, 0.0f}, {1.0f, 1.0f}},
      {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f}},
  };
  for (const RasterVertex& v : corners) mesh.vertices.append(v);
  // Both triangles run clockwise with y up and share the diagonal between vertices 3 and 0.
  for (uint32_t i : {3u, 1u, 0u, 0u, 2u, 3u}) mesh.indices.append(i);
  setSingleItem(table, 6, 0);
}

// Appends a ring given as three floats per vertex and 1-based indices, and writes each vertex's
// angle in radians into the second texture coordinate. Parts 8 to 10 are the axis rings; other ids
// are treated as a ring in the XZ plane.
void appendRotationRing(RasterMesh& mesh, int32_t vertexCount, const float* vertexTable, int32_t indexCount,
                        const uint32_t* indexTable, int32_t partId) {
  const uint32_t base = uint32_t(mesh.vertices.count);
  for (int32_t i = 0; i < vertexCount; ++i) {
    const float x = vertexTable[3 * i], y = vertexTable[3 * i + 1], z = vertexTable[3 * i + 2];
    double angle = 0.0;
    float seamCoordinate = 0.0f;
    switch (partId) {
      case 8:
        angle = std::atan2(double(z), double(y)) + kPi / 2;
        seamCoordinate = y;
        break;
      case 9:
        // Undoes appendRing's placement: x = cos a and z = sin a give pi/2 - a here, and adding 3
        // pi/2 makes it 2 pi - a, the falling angle of this ring.
        angle = std::atan2(double(x), double(z)) + 3 * kPi / 2;
        seamCoordinate = z;
        break;
      case 10:
        angle = std::atan2(double(y), double(x));
        seamCoordinate = y;
        break;
      default:
        angle = std::atan2(double(z), double(x));
        seamCoordinate = z;
        break;
    }
    // fmod keeps the sign of its argument, so two full turns are added first to make it positive.
    angle = std::fmod(angle + 2 * kTwoPi, kTwoPi);
    // The seam's two copies would both read about 0 (or 2 pi); each takes the
    // end of the range that its neighbouring cross-section continues.
    const bool nearSeamAngle = std::min(angle, kTwoPi - angle) < 1e-3;
    // The coordinate is also zero on the opposite side of the ring, at angle pi; the angle test
    // keeps those vertices out.
    if (std::fabs(seamCoordinate) < 1e-6f && nearSeamAngle) {
      // Depends on the caller storing cross-sections in order, so that the first copy is in the
      // first half. For part 8 it gets 0 and the last copy 2 pi; for part 9 the reverse.
      const bool firstCopy = i < vertexCount / 2;
      const bool startsAtZero = partId != 9;
      angle = (firstCopy == startsAtZero) ? 0.0 : kTwoPi;
    }
    mesh.vertices.append(RasterVertex{{x, y, z}, {float(partId), float(angle)}});
  }
  // Index 1 maps to the first vertex appended by this call.
  for (int32_t i = 0; i < indexCount; ++i) mesh.indices.append(base + indexTable[i] - 1);
}

}  // namespace zvdx
