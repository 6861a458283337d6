#pragma once
// Planar outlines into triangles: a chain of points holding closed loops
// becomes clockwise loops, overlaps are cut away, loops inside larger ones
// become their holes, and each outline with its holes is ear-clipped. All
// geometry in double precision.
#include <cfloat>
#include <memory>
#include <vector>

#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

struct PolygonPoint {
  double x = 0, y = 0;
  bool operator==(const PolygonPoint&) const = default;
};

// Receives every triangle as (ear, previous, next).
class OSTREL_SCATTER_API TriCallback {
 public:
  virtual void addTriangle(const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) = 0;
  virtual ~TriCallback() = default;
};

struct OSTREL_SCATTER_API PolygonLoop {
  std::vector<PolygonPoint> points;
  std::vector<std::shared_ptr<PolygonLoop>> holes;
  // Not owning: a hole's parent owns the hole.
  std::weak_ptr<PolygonLoop> parent;
  // Twice the signed area, positive for counter-clockwise (y up).
  float doubledArea = FLT_MAX;

  void computeArea();
  void reverse();
};

enum class LoopRelation { Crossing = 0, AInsideB = 1, BInsideA = 2, Disjoint = 3 };

// Turns the loops of `chain` into triangles. A loop ends at the first later
// point within 1e-6 of its start; points after the last loop are ignored.
OSTREL_SCATTER_API void triangulatePolygon(const std::vector<PolygonPoint>& chain, TriCallback& callback);

// The point sequences that ear clipping cuts: each outer loop clockwise
// followed by its holes counter-clockwise.
OSTREL_SCATTER_API std::vector<std::vector<PolygonPoint>> polygonOutlines(const std::vector<PolygonPoint>& chain);

// Ear clipping of one sequence; stops silently when no ear is left.
OSTREL_SCATTER_API void clipEars(const std::vector<PolygonPoint>& sequence, TriCallback& callback);

// Crossing: `pieces` holds the clockwise pieces of A outside B. Disjoint:
// `pieces` holds A. Both loops clockwise.
OSTREL_SCATTER_API LoopRelation compareLoops(const PolygonLoop& a, const PolygonLoop& b,
                                             std::vector<std::vector<PolygonPoint>>& pieces);

// Inside, on an edge or on a vertex.
OSTREL_SCATTER_API bool pointInLoop(const PolygonLoop& loop, const PolygonPoint& p);
// Proper crossing of pq and rs.
OSTREL_SCATTER_API bool segmentsCross(const PolygonPoint& p, const PolygonPoint& q, const PolygonPoint& r,
                                      const PolygonPoint& s);
// On ab strictly between its ends.
OSTREL_SCATTER_API bool pointOnSegment(const PolygonPoint& p, const PolygonPoint& a, const PolygonPoint& b);

}  // namespace Ostrel::Scatter
