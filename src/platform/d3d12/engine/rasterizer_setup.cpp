// Primitive setup: clipping in clip space, projection to the viewport,
// snapping, culling, edge functions and attribute planes.
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "platform/d3d12/engine/rasterizer_internal.h"

namespace d3d12::engine::raster {

namespace {

// w stays above this after clipping, so 1 / w is finite.
constexpr float kMinW = 1e-6f;
// Snapped positions are clamped two pixels beyond the guard band, to (32768 + 2) * 256 = 8389120,
// so the difference of two positions stays within int32_t.
constexpr int32_t kFixedLimit = int32_t((kGuardBand + 2.0f) * kSubpixel);

// Clip planes (bits 0-6): near z >= 0, far z <= w, w >= kMinW and the four
// guard-band planes. View planes (bits 7-10) only reject.
enum : uint32_t {
  kNear = 1u << 0,
  kFar = 1u << 1,
  kClipPlanes = 0x7fu,
};
// Bit p of an outcode belongs to plane p of planeDistance, so both must keep the same order.
constexpr int kPlaneCount = 7;

struct ClipVertex {
  float v[4 + kMaxVaryings];
};

// The result is >= 0 on the inside. Multiplying the limits by w instead of dividing by it keeps
// each distance linear in the coordinates, which intersectEdge relies on.
inline float planeDistance(int plane, const float* v, const SetupConstants& k) {
  switch (plane) {
    case 0:
      return v[2];
    case 1:
      return v[3] - v[2];
    case 2:
      return v[3] - kMinW;
    case 3:
      return v[0] - k.gbMinX * v[3];
    case 4:
      return k.gbMaxX * v[3] - v[0];
    case 5:
      return v[1] - k.gbMinY * v[3];
    default:
      return k.gbMaxY * v[3] - v[1];
  }
}

// Callers AND the codes to reject a primitive and OR them to find the planes to clip against. At w
// = 1, x = 1.5 sets bit 8, which rejects only when the other vertices set it too and cuts nothing.
inline uint32_t outcode(const float* v, const SetupConstants& k) {
  uint32_t code = 0;
  for (int p = 0; p < kPlaneCount; ++p)
    if (planeDistance(p, v, k) < 0.0f) code |= 1u << p;
  // Without depth clipping these two planes neither reject nor cut; shadePixel clamps the depth
  // instead. The w plane stays, because project divides by w.
  if (!k.depthClip) code &= ~(kNear | kFar);
  const float x = v[0], y = v[1], w = v[3];
  if (x < -w) code |= 1u << 7;
  if (x > w) code |= 1u << 8;
  if (y < -w) code |= 1u << 9;
  if (y > w) code |= 1u << 10;
  return code;
}

// Always from the inside vertex towards the outside one, so that an edge
// two triangles share is cut at the same point for both.
inline void intersectEdge(const float* inside, const float* outside, float dIn, float dOut, int floats,
                          float* result) {
  // dIn >= 0 and dOut < 0, so the divisor is positive: distances 3 and -1 give t = 0.75. It is
  // computed before the loop, and each float is read before it is written, so `result` may be one
  // of the two inputs, as setupLine needs.
  const float t = dIn / (dIn - dOut);
  for (int i = 0; i < floats; ++i) result[i] = inside[i] + (outside[i] - inside[i]) * t;
}

// Walks the polygon's edges, keeping inside vertices and adding a point where an edge crosses the
// plane, then returns the new count. `in` and `out` must be different buffers, as later edges
// still read `in`.
int clipAgainst(int plane, const SetupConstants& k, const ClipVertex* in, int n, ClipVertex* out,
                int floats) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const ClipVertex& a = in[i];
    const ClipVertex& b = in[i + 1 == n ? 0 : i + 1];
    const float da = planeDistance(plane, a.v, k), db = planeDistance(plane, b.v, k);
    if (da >= 0.0f) out[m++] = a;
    if ((da >= 0.0f) != (db >= 0.0f)) {
      if (da >= 0.0f)
        intersectEdge(a.v, b.v, da, db, floats, out[m++].v);
      else
        intersectEdge(b.v, a.v, db, da, floats, out[m++].v);
    }
  }
  return m;
}

struct ScreenVertex {
  int32_t fx, fy;  // 1/256 pixel
  float x, y;      // the snapped position in pixels
  float z, invW;
  float q[kMaxVaryings];  // varying / w
};

inline void project(const SetupConstants& k, const float* v, ScreenVertex& s) {
  const float invW = 1.0f / v[3];
  const float sx = k.ox + k.sx * (v[0] * invW);
  const float sy = k.oy + k.sy * (v[1] * invW);
  // Rounds to the nearest 1/256 pixel: 10.3 becomes 2636.8, then 2637.
  s.fx = std::clamp(int32_t(std::lrint(sx * float(kSubpixel))), -kFixedLimit, kFixedLimit);
  s.fy = std::clamp(int32_t(std::lrint(sy * float(kSubpixel))), -kFixedLimit, kFixedLimit);
  // Taken back from the snapped values, so attribute planes are solved for the same triangle that
  // the edge functions cover.
  s.x = float(s.fx) * (1.0f / kSubpixel);
  s.y = float(s.fy) * (1.0f / kSubpixel);
  s.z = k.oz + k.sz * (v[2] * invW);
  s.invW = invW;
  for (uint32_t i = 0; i < k.varyingCount; ++i) s.q[i] = v[4 + i] * invW;
}

// Growing the vector may move its contents, so a record pointer holds only until the next append.
inline PrimitiveRecord* appendRecord(const SetupConstants& k, std::vector<std::byte>& out) {
  const size_t at = out.size();
  out.resize(at + k.stride);
  return new (out.data() + at) PrimitiveRecord();
}

// Pixels whose centres lie within [lo, hi] (1/256-pixel positions).
inline int32_t firstCentreAtOrAbove(int32_t lo) {
  // Rounds up: position 128 is the centre of pixel 0 and gives 0, while 129 gives 1.
  return (lo - kSubpixel / 2 + kSubpixel - 1) >> kSubpixelBits;
}
// Rounds down: 128 gives 0, while 127 gives -1.
inline int32_t lastCentreAtOrBelow(int32_t hi) { return (hi - kSubpixel / 2) >> kSubpixelBits; }

// Takes projected vertices, drops what is degenerate, culled or without a pixel centre inside the
// clip rectangle, and appends one record otherwise. `provoking` is passed apart from the vertices,
// since neither the swap below nor clipping may change it.
void emitTriangle(const SetupConstants& k, const ScreenVertex* p0, const ScreenVertex* p1,
                  const ScreenVertex* p2, const float* provoking, uint32_t primitiveId, uint32_t instanceId,
                  std::vector<std::byte>& out) {
  int64_t area2 = int64_t(p1->fx - p0->fx) * (p2->fy - p0->fy) - int64_t(p2->fx - p0->fx) * (p1->fy - p0->fy);
  // Besides covering nothing, a zero area would make the division for `inv` below fail.
  if (area2 == 0) return;
  // y grows downwards, so a positive area is clockwise as seen on screen.
  const bool clockwise = area2 > 0;
  const bool front = k.frontCounterClockwise ? !clockwise : clockwise;
  if ((k.cull == CullMode::Back && !front) || (k.cull == CullMode::Front && front)) return;
  // With clockwise order the inside of all three edges is the side >= 0. The facing is settled
  // before the swap, and p0 stays first, so it can still anchor the planes.
  if (!clockwise) {
    std::swap(p1, p2);
    area2 = -area2;
  }

  PixelRect rect{firstCentreAtOrAbove(std::min({p0->fx, p1->fx, p2->fx})),
                 firstCentreAtOrAbove(std::min({p0->fy, p1->fy, p2->fy})),
                 lastCentreAtOrBelow(std::max({p0->fx, p1->fx, p2->fx})) + 1,
                 lastCentreAtOrBelow(std::max({p0->fy, p1->fy, p2->fy})) + 1};
  rect = intersect(rect, k.clip);
  if (rect.empty()) return;

  PrimitiveRecord* r = appendRecord(k, out);
  r->rect = rect;
  r->primitiveId = primitiveId;
  r->instanceId = instanceId;
  r->frontFacing = front;
  r->refX = p0->x;
  r->refY = p0->y;
  // Edge e lies opposite vertex e and runs clockwise.
  const ScreenVertex* edges[3][2] = {{p1, p2}, {p2, p0}, {p0, p1}};
  for (int e = 0; e < 3; ++e) {
    const ScreenVertex* a = edges[e][0];
    const ScreenVertex* b = edges[e][1];
    const int32_t A = a->fy - b->fy, B = b->fx - a->fx;
    // C makes the function zero on the edge itself. For the edge from (1024, 0) to (0, 1024), A =
    // B = -1024 and C = 1048576.
    int64_t C = -(int64_t(A) * a->fx + int64_t(B) * a->fy);
    // Top-left rule: centres exactly on a right or bottom edge stay out.
    const bool topLeft = A > 0 || (A == 0 && B > 0);
    // The values are integers, so taking 1 off turns "> 0" into ">= 0". In the example above a
    // centre at (128, 896) lies on the edge and now gives -1, which is outside.
    if (!topLeft) C -= 1;
    r->edgeA[e] = A;
    r->edgeB[e] = B;
    r->edgeC[e] = C;
  }

  // Planes anchored at the first vertex, gradients solved in double.
  const double dx1 = double(p1->x) - p0->x, dy1 = double(p1->y) - p0->y;
  const double dx2 = double(p2->x) - p0->x, dy2 = double(p2->y) - p0->y;
  // The snapped positions are exact in float, so this divisor is area2 in square pixels and cannot
  // be zero here.
  const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
  // Solves for the gradients that reach q1 and q2 from q0. With p1 4 pixels to the right, p2 4
  // pixels below and values 0, 2, 4, it gives dx = 0.5 and dy = 1.
  auto plane = [&](float q0, float q1, float q2) {
    const double d1 = double(q1) - q0, d2 = double(q2) - q0;
    return Plane{q0, float((d1 * dy2 - d2 * dy1) * inv), float((d2 * dx1 - d1 * dx2) * inv)};
  };
  Plane* planes = r->planes();
  planes[0] = plane(p0->z, p1->z, p2->z);
  planes[1] = plane(p0->invW, p1->invW, p2->invW);
  for (uint32_t i = 0; i < k.varyingCount; ++i) {
    // Stored without the division by w; shadePixel reads the same mask and leaves out the
    // multiplication.
    if (k.flatMask >> i & 1u)
      planes[2 + i] = Plane{provoking[i], 0.0f, 0.0f};
    else
      planes[2 + i] = plane(p0->q[i], p1->q[i], p2->q[i]);
  }
}

}  // namespace

void setupTriangle(const SetupConstants& k, const float* v0, const float* v1, const float* v2,
                   uint32_t primitiveId, uint32_t instanceId, std::vector<std::byte>& out) {
  const uint32_t c0 = outcode(v0, k), c1 = outcode(v1, k), c2 = outcode(v2, k);
  if (c0 & c1 & c2) return;  // wholly outside one plane
  const int floats = 4 + int(k.varyingCount);
  const float* provoking = v0 + 4;

  // No vertex is outside a clip plane, so w is large enough to divide by and the vertices can be
  // projected as they are.
  if (!((c0 | c1 | c2) & kClipPlanes)) {
    ScreenVertex s[3];
    project(k, v0, s[0]);
    project(k, v1, s[1]);
    project(k, v2, s[2]);
    emitTriangle(k, &s[0], &s[1], &s[2], provoking, primitiveId, instanceId, out);
    return;
  }

  // Flat varyings come from the provoking vertex, which clipping may drop.
  float flat[kMaxVaryings];
  std::memcpy(flat, provoking, sizeof(float) * k.varyingCount);

  // Each of the seven planes adds at most one vertex to a convex polygon, so a triangle grows to
  // 10 and fits these 11 slots.
  ClipVertex bufferA[kPlaneCount + 4], bufferB[kPlaneCount + 4];
  std::memcpy(bufferA[0].v, v0, sizeof(float) * floats);
  std::memcpy(bufferA[1].v, v1, sizeof(float) * floats);
  std::memcpy(bufferA[2].v, v2, sizeof(float) * floats);
  ClipVertex* in = bufferA;
  ClipVertex* spare = bufferB;
  int n = 3;
  const uint32_t cut = (c0 | c1 | c2) & kClipPlanes;
  for (int p = 0; p < kPlaneCount && n >= 3; ++p) {
    if (!(cut >> p & 1u)) continue;
    n = clipAgainst(p, k, in, n, spare, floats);
    // `in` holds the latest polygon again, whether or not further planes cut it.
    std::swap(in, spare);
  }
  if (n < 3) return;

  ScreenVertex s[kPlaneCount + 4];
  for (int i = 0; i < n; ++i) project(k, in[i].v, s[i]);
  // A fan around vertex 0 makes n - 2 triangles. They share the primitive's ids and flat values,
  // and the fill rule keeps pixels on their common edges from being drawn twice.
  for (int i = 1; i + 1 < n; ++i)
    emitTriangle(k, &s[0], &s[i], &s[i + 1], flat, primitiveId, instanceId, out);
}

// Shortens the segment in place plane by plane, projects it, then picks the major axis and the
// range of pixels along it.
void setupLine(const SetupConstants& k, const float* v0, const float* v1, uint32_t primitiveId,
               uint32_t instanceId, std::vector<std::byte>& out) {
  const uint32_t c0 = outcode(v0, k), c1 = outcode(v1, k);
  if (c0 & c1) return;
  const int floats = 4 + int(k.varyingCount);
  ClipVertex a, b;
  std::memcpy(a.v, v0, sizeof(float) * floats);
  std::memcpy(b.v, v1, sizeof(float) * floats);
  const uint32_t cut = (c0 | c1) & kClipPlanes;
  for (int p = 0; p < kPlaneCount; ++p) {
    if (!(cut >> p & 1u)) continue;
    const float da = planeDistance(p, a.v, k), db = planeDistance(p, b.v, k);
    // Earlier cuts may have moved both ends outside this plane, which leaves nothing to draw.
    if (da < 0.0f && db < 0.0f) return;
    if (da < 0.0f)
      intersectEdge(b.v, a.v, db, da, floats, a.v);
    else if (db < 0.0f)
      intersectEdge(a.v, b.v, da, db, floats, b.v);
  }

  ScreenVertex s0, s1;
  project(k, a.v, s0);
  project(k, b.v, s1);
  const float dx = s1.x - s0.x, dy = s1.y - s0.y;
  // Both ends snapped to one position; going on would divide by a zero length.
  if (dx == 0.0f && dy == 0.0f) return;
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  const float start = xMajor ? s0.x : s0.y, end = xMajor ? s1.x : s1.y;
  const float minorStart = xMajor ? s0.y : s0.x, minorEnd = xMajor ? s1.y : s1.x;
  // Pixels whose centres lie from the start (included) to the end (left out).
  int32_t first, last;
  // From 1.2 to 4.5 this gives pixels 1 to 3, as the centre 4.5 is the end. Drawn the other way,
  // the branch below gives 1 to 4, as 4.5 is then the start.
  if (end > start) {
    first = int32_t(std::ceil(start - 0.5f));
    last = int32_t(std::ceil(end - 0.5f));
  } else {
    first = int32_t(std::floor(end - 0.5f)) + 1;
    last = int32_t(std::floor(start - 0.5f)) + 1;
  }
  if (first >= last) return;
  const int32_t minorLo = int32_t(std::floor(std::min(minorStart, minorEnd)));
  const int32_t minorHi = int32_t(std::floor(std::max(minorStart, minorEnd))) + 1;
  PixelRect rect =
      xMajor ? PixelRect{first, minorLo, last, minorHi} : PixelRect{minorLo, first, minorHi, last};
  rect = intersect(rect, k.clip);
  if (rect.empty()) return;

  PrimitiveRecord* r = appendRecord(k, out);
  r->rect = rect;
  r->primitiveId = primitiveId;
  r->instanceId = instanceId;
  // Lines have no winding, so the kernel sees them as front facing.
  r->frontFacing = true;
  r->xMajor = xMajor;
  r->first = first;
  r->last = last;
  // These describe the whole clipped segment, not the part in `rect`, so every tile computes the
  // same pixels and the same t.
  r->majorStart = start;
  r->invMajorLength = 1.0f / (end - start);
  r->minorStart = minorStart;
  r->minorSlope = (minorEnd - minorStart) / (end - start);
  Plane* planes = r->planes();
  planes[0] = Plane{s0.z, s1.z - s0.z, 0.0f};
  planes[1] = Plane{s0.invW, s1.invW - s0.invW, 0.0f};
  for (uint32_t i = 0; i < k.varyingCount; ++i) {
    // Read from the original v0, since clipping may have replaced the values in `a`.
    if (k.flatMask >> i & 1u)
      planes[2 + i] = Plane{v0[4 + i], 0.0f, 0.0f};
    else
      planes[2 + i] = Plane{s0.q[i], s1.q[i] - s0.q[i], 0.0f};
  }
}

}  // namespace d3d12::engine::raster
