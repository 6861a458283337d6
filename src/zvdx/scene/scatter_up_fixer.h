#pragma once
// The scatter engine works with Z up. For one scatter run the UpFixer maps
// scene space to engine space and back: A takes (x, y, z) to (x, -z, y), B
// is its inverse. Disabled, every operation is the identity.
#include <cstdint>

#include "platform/ostrel/math_types.h"
#include "utils/core/transform.h"

namespace zvdx {

struct UpFixer {
  // 0 X, 1 Y, 2 Z.
  using Axis = int32_t;

  bool enabled = false;
  ZUtils::Transform toEngine;    // A
  ZUtils::Transform fromEngine;  // B

  // Flip axis 3 always converts, 1 only a scene that declares Y up.
  static bool converts(int32_t flipAxis, bool sceneYUp) { return flipAxis == 3 || (flipAxis == 1 && sceneYUp); }

  explicit UpFixer(bool enable = false) : enabled(enable) {
    if (!enable) return;
    toEngine.m = ZUtils::Matrix({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
    fromEngine.m = ZUtils::Matrix({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
  }

  ZUtils::Vector point(const ZUtils::Vector& p) const { return enabled ? toEngine.m * p : p; }
  ZUtils::Vector direction(const ZUtils::Vector& d) const { return point(d); }
  // A·T·B: the scene transform T acting on engine-space points.
  ZUtils::Transform transform(const ZUtils::Transform& t) const {
    return enabled ? conjugate(toEngine.m, t, fromEngine.m) : t;
  }
  ZUtils::Matrix matrix(const ZUtils::Matrix& m) const {
    return enabled ? toEngine.m * m * fromEngine.m : m;
  }
  // B·T·A.
  ZUtils::Transform back(const ZUtils::Transform& t) const {
    return enabled ? conjugate(fromEngine.m, t, toEngine.m) : t;
  }
  // Y and Z swap; X stays.
  Axis axis(Axis a) const { return !enabled || a == 0 ? a : (a & 1) + 1; }

 private:
  static ZUtils::Transform conjugate(const ZUtils::Matrix& left, const ZUtils::Transform& t,
                                     const ZUtils::Matrix& right) {
    return {left * t.m * right, left * t.offset};
  }
};

// Rows of the matrix followed by the translation.
inline Ostrel::AffineTm toAffineTm(const ZUtils::Transform& t) {
  Ostrel::AffineTm a;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a.m[r][c] = t.m.c[c][r];
    a.m[r][3] = t.offset[r];
  }
  return a;
}
inline ZUtils::Transform fromAffineTm(const Ostrel::AffineTm& a) {
  ZUtils::Transform t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) t.m.c[c][r] = a.m[r][c];
    t.offset[r] = a.m[r][3];
  }
  return t;
}

}  // namespace zvdx
