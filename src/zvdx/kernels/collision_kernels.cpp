/*
 * Turns an uploaded collision record into rays, traces them and packs each result as a normal and
 * a distance. collisionSample gets its ray from collisionSampleRay, passes it to the caller's
 * tracer and adjusts the hit. The record's first word picks the layout: 2 is the stand probe, any
 * other value the sweep. Nothing is kept between samples, and the ray function does not check row
 * and column, so isCollisionSample has to be asked first.
 */
#include "zvdx/kernels/collision_kernels.h"

#include <bit>
#include <cmath>

namespace zvdx::kernels {

namespace {

constexpr uint32_t kRows = 32;
constexpr uint32_t kSweepColumns = 35;
constexpr uint32_t kStandColumns = 2;
constexpr float kGoldenAngle = 2.39996323f;

float wordFloat(const CollisionData& r, int byteOffset) { return std::bit_cast<float>(r.words[byteOffset / 4]); }
ZUtils::Vector wordVector(const CollisionData& r, int byteOffset) {
  return {wordFloat(r, byteOffset), wordFloat(r, byteOffset + 4), wordFloat(r, byteOffset + 8)};
}

ZUtils::Vector unit(const ZUtils::Vector& v) {
  const float len = v.length();
  // A zero vector comes back unchanged, which avoids a division by zero.
  return len > 0.0f ? v * (1.0f / len) : v;
}

// Two unit vectors spanning the plane perpendicular to n.
void planeAxes(const ZUtils::Vector& n, ZUtils::Vector& a, ZUtils::Vector& b) {
  // The helper must not be nearly parallel to n, or the cross product would vanish; this choice
  // keeps its length above 0.43.
  const ZUtils::Vector helper = std::fabs(n.x) < 0.9f ? ZUtils::Vector(1, 0, 0) : ZUtils::Vector(0, 1, 0);
  a = unit(ZUtils::cross(n, helper));
  b = ZUtils::cross(n, a);
}

// Point i of 32 spread evenly over a disc (sunflower pattern, the centre first).
ZUtils::Vector discPoint(const ZUtils::Vector& centre, const ZUtils::Vector& normal, float radius, uint32_t i) {
  ZUtils::Vector a, b;
  planeAxes(normal, a, b);
  // The square root gives the points equal shares of area: i = 8 lies at 0.51 of the radius, i =
  // 31 on the rim.
  const float rho = radius * std::sqrt(float(i) / float(kRows - 1));
  const float phi = float(i) * kGoldenAngle;
  return centre + a * (rho * std::cos(phi)) + b * (rho * std::sin(phi));
}

}  // namespace

bool isCollisionSample(const CollisionData& record, uint32_t row, uint32_t column) {
  const uint32_t columns = record.words[0] == 2 ? kStandColumns : kSweepColumns;
  return row < kRows && column < columns;
}

CollisionRay collisionSampleRay(const CollisionData& record, uint32_t row, uint32_t column) {
  const ZUtils::Vector up = unit(wordVector(record, 48));
  const ZUtils::Vector down = unit(wordVector(record, 64));
  const ZUtils::Vector direction = unit(wordVector(record, 80));
  if (record.words[0] == 2) {
    const ZUtils::Vector position = wordVector(record, 16);
    const float r = wordFloat(record, 96);
    // r = 0.05 g, so the head margin g / 18 follows from r.
    const float u = r * (20.0f / 18.0f);
    const ZUtils::Vector p = discPoint(position, up, r, row);
    return column == 0 ? CollisionRay{p, up} : CollisionRay{p + down * u, down};
  }
  const ZUtils::Vector head = wordVector(record, 16);
  const ZUtils::Vector low = wordVector(record, 32);
  const float g = wordFloat(record, 104);
  const float r = 0.05f * g;
  const float u = g / 18.0f;
  const ZUtils::Vector axis = head + (low - head) * (float(row) / float(kRows - 1));
  if (column < 32) {
    // If direction and up are parallel the cross product is zero, unit leaves it so, and these
    // columns start on the axis itself.
    const ZUtils::Vector side = unit(ZUtils::cross(direction, up));
    // Column 0 gives -r and column 31 gives +r.
    const float offset = r * (2.0f * float(column) / 31.0f - 1.0f);
    return {axis + side * offset, direction};
  }
  if (column == 32) return {discPoint(head, up, r, row), up};
  if (column == 33) return {discPoint(head + down * u, up, r, row), down};
  return {axis, direction};
}

std::array<float, 4> collisionSample(const CollisionData& record, uint32_t row, uint32_t column,
                                     CollisionTracer& tracer) {
  const CollisionRay ray = collisionSampleRay(record, row, column);
  const CollisionHit hit = tracer.trace(ray);
  // Written as a negation so that a NaN distance also counts as a miss.
  if (!(hit.distance < kNoHit)) return {0.0f, 0.0f, 0.0f, kNoHit};
  ZUtils::Vector n = unit(hit.normal);
  if (ZUtils::dot(n, ray.direction) < 0.0f) n = -n;
  float distance = hit.distance;
  // Runs after the miss test, so a miss keeps exactly kNoHit; a surface nearer than r gives a
  // negative distance.
  if (record.words[0] != 2 && column == 34) distance -= 0.05f * wordFloat(record, 104);
  return {n.x, n.y, n.z, distance};
}

CollisionRay distanceProbeRay(const ZUtils::Vector& pointA, const ZUtils::Vector& pointB,
                              const ZUtils::Vector& direction, uint32_t index) {
  // The index wraps, so 32 gives the same ray as 0.
  return {pointA + (pointB - pointA) * (float(index % kRows) / float(kRows - 1)), unit(direction)};
}

}  // namespace zvdx::kernels
