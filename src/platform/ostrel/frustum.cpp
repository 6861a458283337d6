/*
 * Each side plane is stored as a normal pointing out and an offset, both worked out once in the
 * constructor, so a point test costs one dot product per side.
 */
#include "platform/ostrel/frustum.h"

namespace Ostrel {

Frustum::Frustum(const StaticArray<Pos, 4>& corners, bool pyramid, const Pos& apex, const Dir& direction,
                 Optional<float> margin) {
  const float m = margin.valueOr(0.f);
  Pos mid = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
  // A point inside: towards the apex from the corners' centre, or the centre itself for a box.
  if (pyramid) mid = mid + (apex - mid) * 0.25f;
  for (int k = 0; k < 4; ++k) {
    const Pos& a = corners[k];
    const Pos& b = corners[(k + 1) % 4];
    Dir n = pyramid ? cross(Dir(a - apex), Dir(b - apex)) : cross(Dir(b - a), direction);
    n = normalize(n);
    float d = dot(n, Dir(a));
    // Corner order may turn the normal inward. The inner point must lie at negative distance, so
    // normal and offset flip together.
    if (dot(n, Dir(mid)) - d > 0) {
      n = -n;
      d = -d;
    }
    m_normal[k] = n;
    // With a unit normal, offset 2 and margin 0.5 accept points up to 2.5 along it.
    m_offset[k] = d + m;
  }
}

float Frustum::signedDistance(int k, const Pos& p) const { return dot(m_normal[k], Dir(p)) - m_offset[k]; }

bool Frustum::isPointInside(const Pos& p) const {
  for (int k = 0; k < 4; ++k)
    if (signedDistance(k, p) > 0) return false;
  return true;
}

}  // namespace Ostrel
