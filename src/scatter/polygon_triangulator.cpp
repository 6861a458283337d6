/*
 * Cuts a chain of points holding one or more closed loops into triangles. triangulatePolygon has
 * polygonOutlines split the chain, sort the loops by size, nest or cut them against one another
 * and join holes to their surrounding loop; clipEars then takes triangles off each outline. The
 * steps share one sign rule: a negative doubled area means clockwise, the direction of solid
 * outlines, while holes run counter-clockwise. Loops keep a copy of their first point at the end,
 * and the joins between an outline and its holes rely on that copy.
 */
#include "scatter/polygon_triangulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Ostrel::Scatter {

namespace {

// An absolute tolerance, applied alike to coordinates, squared lengths and cross products, so how
// strict it is depends on the scale of the input.
constexpr double kDeadBand = 1e-12;

using Point = PolygonPoint;
using Points = std::vector<Point>;
using LoopPtr = std::shared_ptr<PolygonLoop>;

Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
double cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
int sgn(double x) { return x > -kDeadBand && x < kDeadBand ? 0 : (x > 0 ? 1 : -1); }
bool samePoint(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= kDeadBand && std::fabs(a.y - b.y) <= kDeadBand;
}

// Shoelace sum over the closed ring. The square (0,0), (1,0), (1,1), (0,1) gives +2, so
// counter-clockwise is positive and clockwise negative. A repeated first point adds an edge of
// zero length and changes nothing.
double doubledAreaOf(const Points& p) {
  double a = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    const Point& u = p[k];
    const Point& v = p[(k + 1) % p.size()];
    a += (v.y - u.y) * (u.x + v.x);
  }
  return a;
}

// Sorting and emit read the stored area, so it has to be computed whenever the points are
// replaced.
LoopPtr makeLoop(Points points) {
  auto loop = std::make_shared<PolygonLoop>();
  loop->points = std::move(points);
  loop->computeArea();
  return loop;
}

// Algorithm: split into loops, each made clockwise.
std::vector<LoopPtr> splitLoops(const Points& chain) {
  std::vector<LoopPtr> loops;
  if (chain.size() < 2) return loops;
  size_t s = 0;
  for (size_t k = 1; k < chain.size(); ++k) {
    // After a loop closes, s is already the next index; skipping it keeps a start point from being
    // compared with itself and closing a loop at once.
    if (k <= s) continue;
    const float dx = float(chain[k].x) - float(chain[s].x);
    const float dy = float(chain[k].y) - float(chain[s].y);
    // A loop closes at the first point that comes back to its start, measured in float. The
    // negated test also treats a NaN distance as not closed.
    if (!(std::sqrt(dx * dx + dy * dy) < 1e-6f)) continue;
    LoopPtr loop = makeLoop(Points(chain.begin() + std::ptrdiff_t(s), chain.begin() + std::ptrdiff_t(k) + 1));
    if (loop->doubledArea > 0) loop->reverse();
    loops.push_back(std::move(loop));
    s = k + 1;
  }
  // Points after the last closure never returned to their start and are dropped.
  return loops;
}

// Works from the smallest loop of the sorted list towards the largest, so a loop has collected its
// own holes before a larger one takes it in. With three nested squares, the inner goes into the
// middle one first, then the middle one, hole included, into the outer.
void resolveLoops(std::vector<LoopPtr>& list) {
  const size_t n = list.size();
  if (n < 2) return;
  std::vector<Points> pieces;
  for (size_t g = n - 1; g-- > 0;) {
    const LoopPtr a = list[g];
    for (size_t j = list.size(); j-- > g + 1;) {
      // Pieces appended during this g lie beyond the start length.
      if (j >= list.size()) continue;
      const LoopPtr b = list[j];
      pieces.clear();
      const LoopRelation r = compareLoops(*a, *b, pieces);
      if (r == LoopRelation::BInsideA) {
        b->parent = a;
        a->holes.push_back(b);
        list.erase(list.begin() + std::ptrdiff_t(j));
      } else if (r == LoopRelation::Crossing && !pieces.empty()) {
        // The first piece stays in a's slot, so a keeps its holes and goes on to be compared with
        // the remaining loops. b stays in the list whole, since only a had the overlap cut away.
        a->points = std::move(pieces[0]);
        a->computeArea();
        for (size_t k = 1; k < pieces.size(); ++k) list.push_back(makeLoop(std::move(pieces[k])));
      }
    }
  }
}

// Even depths are solid and open a new outline; odd depths are holes, appended to the last outline
// in out. Because both loops end on their start point, the appended ring is reached and left along
// the same line: a square with a square hole becomes 5 + 5 = 10 points. A zero area counts as
// clockwise.
void emit(PolygonLoop& loop, bool clockwise, int depth, std::vector<Points>& out) {
  if ((loop.doubledArea <= 0) != clockwise) loop.reverse();
  if (depth % 2 == 0) out.emplace_back();
  out.back().insert(out.back().end(), loop.points.begin(), loop.points.end());
  for (const LoopPtr& hole : loop.holes) emit(*hole, !clockwise, depth + 1, out);
}

// The neighbour of vertex i at a different place, walking by `step`.
size_t distinctNeighbour(const Points& p, size_t i, int step) {
  const size_t n = p.size();
  size_t k = i;
  for (size_t tries = 0; tries + 1 < n; ++tries) {
    k = step > 0 ? (k + 1) % n : (k + n - 1) % n;
    if (!samePoint(p[k], p[i])) return k;
  }
  // Reached only when no point differs from p[i]; the result is then a point at the same place.
  return k;
}

// 1 when direction d lies strictly inside the wedge swept counter-clockwise
// from `from` to `to`, 0 outside, -1 on one of its rays.
int insideWedge(const Point& from, const Point& to, const Point& d) {
  const auto angle = [](const Point& u, const Point& v) {
    double t = std::atan2(cross(u, v), dot(u, v));
    if (t < 0) t += 2 * std::numbers::pi;
    return t;
  };
  const double span = angle(from, to), at = angle(from, d);
  constexpr double kEps = 1e-12;
  // An angle just under a full turn is the `from` ray again, rounded to the other side. For from
  // (1,0) and to (0,1) the span is a quarter turn: (1,1) gives 1, (-1,0) gives 0.
  if (at < kEps || std::fabs(at - span) < kEps || at > 2 * std::numbers::pi - kEps) return -1;
  return at < span ? 1 : 0;
}

// Consecutive points at one place (the repeated start among them) count once.
Points withoutRepeats(const Points& p) {
  Points out;
  for (const Point& q : p)
    if (out.empty() || !samePoint(out.back(), q)) out.push_back(q);
  while (out.size() > 1 && samePoint(out.back(), out.front())) out.pop_back();
  return out;
}

}  // namespace

void PolygonLoop::computeArea() { doubledArea = float(doubledAreaOf(points)); }

void PolygonLoop::reverse() {
  std::reverse(points.begin(), points.end());
  doubledArea = -doubledArea;
}

// True only for a proper crossing inside both segments. A touching end or a collinear point makes
// one sign 0 and the product 0, so compareLoops handles those cases separately.
bool segmentsCross(const Point& p, const Point& q, const Point& r, const Point& s) {
  return sgn(cross(q - p, r - p)) * sgn(cross(q - p, s - p)) < 0 &&
         sgn(cross(s - r, p - r)) * sgn(cross(s - r, q - r)) < 0;
}

// The ends themselves do not count. On the line, a point lies between a and b when it is nearer to
// both than they are to each other: for (0,0) to (4,0), the point (1,0) compares 16 with 1 and 9
// and passes, while (4,0) compares 16 with 16 and fails.
bool pointOnSegment(const Point& p, const Point& a, const Point& b) {
  const double c = cross(b - a, p - a);
  if (!(std::fabs(c) < kDeadBand || c == 0)) return false;
  const double ab = dot(b - a, b - a);
  return ab > dot(p - a, p - a) + kDeadBand && ab > dot(p - b, p - b) + kDeadBand;
}

// Points on the border count as inside; the rest are decided by the parity of crossings along one
// long segment.
bool pointInLoop(const PolygonLoop& loop, const Point& p) {
  const Points& v = loop.points;
  const size_t n = v.size();
  for (size_t k = 0; k < n; ++k)
    if (samePoint(v[k], p) || pointOnSegment(p, v[k], v[(k + 1) % n])) return true;
  // The far end has to lie outside the loop. A segment exactly through a vertex would cross
  // neither of its edges by the strict test and spoil the parity; the uneven offsets make that
  // unlikely.
  const Point far{p.x + 12341341.12345, p.y + 13343434.14541};
  size_t crossings = 0;
  for (size_t k = 0; k < n; ++k) crossings += segmentsCross(p, far, v[k], v[(k + 1) % n]) ? 1 : 0;
  return crossings % 2 == 1;
}

LoopRelation compareLoops(const PolygonLoop& loopA, const PolygonLoop& loopB, std::vector<Points>& pieces) {
  const Points a = withoutRepeats(loopA.points), b = withoutRepeats(loopB.points);
  const size_t nA = a.size(), nB = b.size();
  // Links into the two rings, -1 where the vertex is not part of that ring. A vertex with all four
  // links is a place where the walk below changes rings.
  struct Vertex {
    int prevA = -1, nextA = -1, prevB = -1, nextB = -1;
    Point p;
    bool crossing() const { return prevA >= 0 && nextA >= 0 && prevB >= 0 && nextB >= 0; }
  };
  // Indices matter: A's vertices come first, B's vertex j sits at nA + j, and computed crossing
  // points follow.
  std::vector<Vertex> table;
  table.reserve(nA + nB);
  for (const Point& p : a) table.push_back({-1, -1, -1, -1, p});
  for (const Point& p : b) table.push_back({-1, -1, -1, -1, p});
  // What goes into each edge of A and of B, by the parameter along it.
  using Insert = std::pair<double, int>;
  std::vector<std::vector<Insert>> intoA(nA), intoB(nB);
  std::vector<int> mergedB(nB, -1);  // the vertex of A that takes a vertex of B's place
  std::vector<char> aOnB(nA, 0), bOnA(nB, 0);
  bool linked = false;
  const auto param = [](const Point& p, const Point& s, const Point& e) {
    const double l = dot(e - s, e - s);
    return l > 0 ? dot(p - s, e - s) / l : 0.0;
  };

  if (nA >= 3 && nB >= 3) {
    // Proper crossings, edges of A in loop order, each against B's in loop order.
    for (size_t i = 0; i < nA; ++i) {
      const Point& p = a[i];
      const Point& q = a[(i + 1) % nA];
      for (size_t j = 0; j < nB; ++j) {
        const Point& r = b[j];
        const Point& s = b[(j + 1) % nB];
        if (!segmentsCross(p, q, r, s)) continue;
        const double d = cross(q - p, s - r);
        if (std::fabs(d) < kDeadBand) continue;  // parallel: no defined crossing point
        // Solves p + t(q - p) = r + u(s - r). For (0,0) to (4,0) against (1,-1) to (1,3), d is 16
        // and t and u are both 0.25, which is the point (1,0).
        const double t = cross(r - p, s - r) / d, u = cross(r - p, q - p) / d;
        // Edges along one line within rounding pass the side tests by noise;
        // their lines then meet anywhere, often far beyond both edges.
        if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) continue;
        const int v = int(table.size());
        table.push_back({-1, -1, -1, -1, {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)}});
        intoA[i].push_back({t, v});
        intoB[j].push_back({u, v});
        linked = true;
      }
    }
    // A vertex that passes through the other loop's edge there.
    const auto passes = [](const Points& loop, size_t k, const Point& s, const Point& e) {
      const Point& before = loop[distinctNeighbour(loop, k, -1)];
      const Point& after = loop[distinctNeighbour(loop, k, 1)];
      // A neighbour on the edge's line gives 0, so a vertex that merely touches the edge or runs
      // along it is not linked.
      return sgn(cross(e - s, before - s)) * sgn(cross(e - s, after - s)) < 0;
    };
    for (size_t i = 0; i < nA; ++i)
      for (size_t j = 0; j < nB && !aOnB[i]; ++j) {
        const Point& s = b[j];
        const Point& e = b[(j + 1) % nB];
        if (!pointOnSegment(a[i], s, e) || !passes(a, i, s, e)) continue;
        // A's own index goes into B's ring, giving that one vertex links in both.
        intoB[j].push_back({param(a[i], s, e), int(i)});
        aOnB[i] = 1;
        linked = true;
      }
    for (size_t j = 0; j < nB; ++j)
      for (size_t i = 0; i < nA && !bOnA[j]; ++i) {
        const Point& s = a[i];
        const Point& e = a[(i + 1) % nA];
        if (!pointOnSegment(b[j], s, e) || !passes(b, j, s, e)) continue;
        intoA[i].push_back({param(b[j], s, e), int(nA + j)});
        bOnA[j] = 1;
        linked = true;
      }
    // Shared vertices where A passes from inside B to outside or back.
    for (size_t i = 0; i < nA; ++i) {
      if (aOnB[i]) continue;
      for (size_t j = 0; j < nB; ++j) {
        if (mergedB[j] >= 0 || bOnA[j] || !samePoint(a[i], b[j])) continue;
        const Point& at = b[j];
        // B is clockwise: its inside lies counter-clockwise from the edge
        // back to its previous vertex round to the edge to its next.
        const Point from = b[distinctNeighbour(b, j, -1)] - at, to = b[distinctNeighbour(b, j, 1)] - at;
        const int before = insideWedge(from, to, a[distinctNeighbour(a, i, -1)] - at);
        const int after = insideWedge(from, to, a[distinctNeighbour(a, i, 1)] - at);
        // Equal answers mean A touches the corner and stays on one side; a negative one means it
        // runs along an edge of B. Neither is a crossing.
        if (before < 0 || after < 0 || before == after) continue;
        mergedB[j] = int(i);
        aOnB[i] = 1;
        linked = true;
        break;
      }
    }
  }

  if (linked) {
    // Lists each vertex followed by what was inserted on its edge, sorted by parameter, then links
    // the list into a ring in both directions.
    const auto chain = [&](size_t count, auto vertexOf, std::vector<std::vector<Insert>>& into, bool alongA) {
      std::vector<int> order;
      for (size_t k = 0; k < count; ++k) {
        order.push_back(vertexOf(k));
        std::sort(into[k].begin(), into[k].end());
        for (const Insert& in : into[k]) order.push_back(in.second);
      }
      for (size_t k = 0; k < order.size(); ++k) {
        const int v = order[k], w = order[(k + 1) % order.size()];
        if (alongA) {
          table[size_t(v)].nextA = w;
          table[size_t(w)].prevA = v;
        } else {
          table[size_t(v)].nextB = w;
          table[size_t(w)].prevB = v;
        }
      }
    };
    chain(nA, [](size_t k) { return int(k); }, intoA, true);
    chain(nB, [&](size_t k) { return mergedB[k] >= 0 ? mergedB[k] : int(nA + k); }, intoB, false);

    // Along A forwards and along B backwards, switching at every crossing,
    // the clockwise cycles bound A with B cut away.
    std::vector<char> visitedA(table.size(), 0);
    // A vertex can be passed once along A and once along B, so a longer walk is one that will not
    // return to its start.
    const size_t limit = 2 * table.size() + 2;
    for (size_t start = 0; start < table.size(); ++start) {
      if (table[start].nextA < 0 || visitedA[start]) continue;
      Points cycle;
      size_t v = start, steps = 0;
      bool alongA = true, closed = false;
      while (steps++ < limit) {
        cycle.push_back(table[v].p);
        if (alongA) {
          visitedA[v] = 1;
          v = size_t(table[v].nextA);
        } else {
          v = size_t(table[v].prevB);
        }
        if (v == start) {
          closed = true;
          break;
        }
        if (table[v].crossing()) alongA = !alongA;
      }
      if (!closed || cycle.size() < 3) continue;
      // Walks begun on a part of A inside B trace B without A counter-clockwise and are dropped
      // here, as are slivers. For clockwise squares from (0,0) to (4,4) and from (2,2) to (6,6),
      // the start (0,0) gives -24 and is kept; the start (4,4) gives +24 and is not.
      if (doubledAreaOf(cycle) < -kDeadBand) {
        // Restores the repeated start that loops from splitLoops have.
        cycle.push_back(cycle.front());
        pieces.push_back(std::move(cycle));
      }
    }
    return LoopRelation::Crossing;
  }

  // With no crossing linked, containment is decided by the points alone. Border points count as
  // inside and A is tested first, so two equal loops give AInsideB.
  if (std::all_of(loopA.points.begin(), loopA.points.end(), [&](const Point& p) { return pointInLoop(loopB, p); }))
    return LoopRelation::AInsideB;
  if (std::all_of(loopB.points.begin(), loopB.points.end(), [&](const Point& p) { return pointInLoop(loopA, p); }))
    return LoopRelation::BInsideA;
  pieces.push_back(loopA.points);
  return LoopRelation::Disjoint;
}

std::vector<Points> polygonOutlines(const Points& chain) {
  std::vector<LoopPtr> list = splitLoops(chain);
  // Largest first, as resolveLoops looks only for later loops inside earlier ones; the stable sort
  // keeps loops of equal size in input order.
  std::stable_sort(list.begin(), list.end(), [](const LoopPtr& x, const LoopPtr& y) {
    return std::fabs(x->doubledArea) > std::fabs(y->doubledArea);
  });
  resolveLoops(list);
  std::vector<Points> out;
  for (const LoopPtr& loop : list) emit(*loop, true, 0, out);
  return out;
}

// Expects a clockwise outline. The neighbours live in prev and next, while active holds the
// vertices not yet clipped.
void clipEars(const Points& s, TriCallback& callback) {
  const size_t n = s.size();
  if (n < 3) return;
  std::vector<size_t> prev(n), next(n), active(n);
  std::vector<char> blocked(n, 0);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
    active[i] = i;
  }
  // n points give at most n - 2 triangles, one per round; a square takes two.
  for (size_t round = 0; round + 2 < n; ++round) {
    bool clipped = false;
    for (size_t at = 0; at < active.size() && !clipped; ++at) {
      const size_t v = active[at];
      if (blocked[v]) continue;
      const size_t p = prev[v], q = next[v];
      const Point vp = s[v] - s[p];
      const double turn = cross(vp, s[q] - s[p]);
      // In a clockwise outline a convex corner has a negative turn: p (0,0), v (0,1), q (1,0)
      // gives -1. Reflex and straight corners are passed over but not marked, so later rounds test
      // them again.
      if (!(turn <= -kDeadBand)) continue;
      const int side = sgn(turn);
      // A point on the ear's border blocks it too: a reflex vertex on the
      // new edge from p to q would otherwise let the ear cover a notch or a
      // hole. Only the copies of the ear's own corners (the joins to holes
      // repeat points) never block.
      bool inside = false;
      for (const size_t w : active) {
        if (w == v || w == p || w == q) continue;
        if (samePoint(s[w], s[v]) || samePoint(s[w], s[p]) || samePoint(s[w], s[q])) continue;
        if (sgn(cross(vp, s[w] - s[p])) != -side && sgn(cross(s[q] - s[v], s[w] - s[v])) != -side &&
            sgn(cross(s[p] - s[q], s[w] - s[q])) != -side) {
          inside = true;
          break;
        }
      }
      if (inside) {
        blocked[v] = 1;
        continue;
      }
      // Starting at v instead of p turns the clockwise corner into a counter-clockwise triangle.
      callback.addTriangle(s[v], s[p], s[q]);
      // Both neighbours now have a different ear, so an earlier block no longer applies. Other
      // blocked vertices stay skipped until an ear beside them is clipped.
      blocked[p] = blocked[q] = 0;
      next[p] = q;
      prev[q] = p;
      active.erase(active.begin() + std::ptrdiff_t(at));
      clipped = true;
    }
    // Without an ear, further rounds would find the same state; triangles already handed to the
    // callback stand.
    if (!clipped) return;
  }
}

void triangulatePolygon(const Points& chain, TriCallback& callback) {
  for (const Points& outline : polygonOutlines(chain)) clipEars(outline, callback);
}

}  // namespace Ostrel::Scatter
