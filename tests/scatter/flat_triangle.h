#pragma once
// A flat triangle facing +z, with its corners as UVW in two channels.
#include "scatter/triangle.h"

namespace Ostrel::Scatter::TestSupport {

inline Triangle flatTriangle(const Pos& a, const Pos& b, const Pos& c) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.normal0 = t.normal1 = t.normal2 = Dir(0, 0, 1);
  t.tangent0 = t.tangent1 = t.tangent2 = Dir(1, 0, 0);
  for (int ch = 0; ch < 2; ++ch) t.uvw.push_back(UvwChannel{a, b, c});
  return t;
}

}  // namespace Ostrel::Scatter::TestSupport
