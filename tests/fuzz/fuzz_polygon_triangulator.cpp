// libFuzzer target: outlines as area splines bring them, turned into
// triangles. Points come on a coarse grid (two bytes each coordinate, in
// steps of 1/64) so that shared vertices, collinear runs and repeated
// starts are common; a byte of 0xff repeats the start of the current loop.
// Whatever the chain, the triangulator returns, and every triangle it
// reports is finite, within the chain's bounds, never clockwise beyond
// rounding, and there are no more of them than points.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scatter/polygon_triangulator.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;
using Ostrel::Scatter::PolygonPoint;

// Ear clipping is cubic in the outline's length; longer chains say nothing new.
constexpr size_t kMaxPoints = 96;

struct Check : Ostrel::Scatter::TriCallback {
  double minX, minY, maxX, maxY;
  size_t count = 0;
  void addTriangle(const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) override {
    ++count;
    for (const PolygonPoint* p : {&a, &b, &c}) {
      expect(std::isfinite(p->x) && std::isfinite(p->y), "a triangle corner is finite");
      // Crossing points lie on the chain's edges, so within its bounds.
      expect(p->x >= minX - 1e-6 && p->x <= maxX + 1e-6 && p->y >= minY - 1e-6 && p->y <= maxY + 1e-6,
             "a triangle corner lies within the chain's bounds");
    }
    // The ear test's dead band is absolute, so a sliver far from the origin
    // may come out flat when its turn is worked out the other way round.
    const double turn = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    const double size = std::max({std::fabs(minX), std::fabs(maxX), std::fabs(minY), std::fabs(maxY), 1.0});
    expect(turn > -1e-12 * size * size, "a triangle comes as (ear, previous, next), counter-clockwise");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<PolygonPoint> chain;
  size_t loopStart = 0;
  for (size_t i = 0; i < size && chain.size() < kMaxPoints;) {
    if (data[i] == 0xff) {
      ++i;
      if (loopStart < chain.size()) {
        chain.push_back(chain[loopStart]);
        loopStart = chain.size();
      }
      continue;
    }
    if (i + 4 > size) break;
    const auto coordinate = [&](size_t at) { return double(int16_t(uint16_t(data[at] | data[at + 1] << 8))) / 64; };
    chain.push_back({coordinate(i), coordinate(i + 2)});
    i += 4;
  }
  Check check;
  check.minX = check.minY = INFINITY;
  check.maxX = check.maxY = -INFINITY;
  for (const PolygonPoint& p : chain) {
    check.minX = std::min(check.minX, p.x);
    check.maxX = std::max(check.maxX, p.x);
    check.minY = std::min(check.minY, p.y);
    check.maxY = std::max(check.maxY, p.y);
  }
  Ostrel::Scatter::triangulatePolygon(chain, check);
  // Each ear takes one point of its outline (crossing points included).
  size_t points = 0;
  for (const auto& outline : Ostrel::Scatter::polygonOutlines(chain)) points += outline.size();
  expect(check.count <= points, "no more triangles than outline points");
  return 0;
}
