/*
 * Scatters instances along polylines at a spacing measured by arc length. A run turns the caller's
 * splines into world-space segments with lengths and up vectors, counts each spline's instances
 * against a shared limit, hands whole splines to worker slots and joins the slots in spline order.
 * Counting fixes each spline's first instance number before the parallel part starts, and the
 * random streams start from that number, so thread timing does not change the output. Records and
 * segments are only read while workers run; a worker writes just the slot it took.
 */
#include "scatter/spline_scatter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/ostrel/mutex.h"
#include "platform/ostrel/scheduler.h"
#include "platform/ostrel/timer.h"
#include "scatter/mesh_scatter.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_random.h"

namespace Ostrel::Scatter {

namespace {

// The execution context that the slots of a spline run are placed in.
constexpr uint64_t kSplineExecutionKind = 0x5343'4154'5350'4c4eull;

// The frame along a spline is carried in double precision, so that a long
// curve adds no drift to its up vectors.
struct D3 {
  double x = 0, y = 0, z = 0;
  D3() = default;
  D3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  template <class T>
  explicit D3(const Vec3<T>& v) : x(v.x), y(v.y), z(v.z) {}
  D3 operator+(const D3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3 operator-(const D3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3 operator*(double s) const { return {x * s, y * s, z * s}; }
  Dir toDir() const { return Dir(float(x), float(y), float(z)); }
};
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero or non-finite vector comes back unchanged instead of being divided into NaN, so a zero
// start up vector stays zero along the whole spline.
D3 normalize(const D3& v) {
  const double l = std::sqrt(dot(v, v));
  return l > 0 && std::isfinite(l) ? v * (1 / l) : v;
}

Pos pointOf(const Float4& p) { return Pos(p[0], p[1], p[2]); }

bool allZero(const Dir& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// One worker slot: whole splines with the number of their first instance.
struct SplineSlot {
  struct Entry {
    int32_t spline = 0, first = 0;
  };
  Stack<Entry> entries;
  int64_t count = 0;
  Stack<InstanceData> instances;
  Stack<OrientedBoundingBox> boxes;
};

}  // namespace

// An empty spline gives 0. Floats are hashed by their bits, so 0.0 and -0.0 count as different
// coordinates.
uint64_t splineIdentityKey(ArrayView<const SplineObjectInput::Segment> segments) {
  static_assert(sizeof(SplineObjectInput::Segment) == 32, "two points of four floats");
  uint64_t key = 0;
  for (const SplineObjectInput::Segment& s : segments) {
    uint32_t words[8];
    std::memcpy(words, &s, sizeof words);
    key = combineHash(key, hashStirredWords(kFnvOffset, words, 8));
  }
  return key;
}

SplineScatter::SplineScatter(const ScatterCore& core, const CachedConfig& cached)
    : m_core(core), m_cachedConfig(cached) {}

// The limit drops to zero too, so scatterOnSplines places nothing until generate has set it again.
void SplineScatter::clear() {
  m_segments.clear();
  m_splines.clear();
  m_instanceLimit = 0;
  m_totalLength = 0;
}

void SplineScatter::generate(const Stack<SharedPtr<SplineObjectInput>>& splines, int32_t instanceCountLimit,
                             Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) {
  clear();
  // A null entry takes no index, so an instance's targetIndex counts the added splines, not the
  // positions in the argument.
  for (const SharedPtr<SplineObjectInput>& s : splines)
    if (s) addSpline(*s);
  m_instanceLimit = instanceCountLimit;
  const ModelData* lastRoot = nullptr;
  for (int32_t i = 0; i < m_core.getModelCount(); ++i)
    if (isRootModel(*m_core.getModel(i))) lastRoot = m_core.getModel(i);
  // The negated comparison also turns NaN away. The early returns here leave the output stacks as
  // passed in, since scatterOnSplines does the clearing.
  if (!lastRoot || !(lastRoot->cumulativeFrequency > 1e-6f)) return;
  if (m_splines.empty() || m_segments.empty() || m_instanceLimit <= 0) return;
  scatterOnSplines(instances, boxes);
}

// Lengths are measured after the transform, so spacing is in world units. A placement moves the
// instances and their tangents, but leaves the counts and the up vectors to the primary points.
void SplineScatter::addSpline(const SplineObjectInput& input) {
  const int32_t k = int32_t(m_splines.size());
  SplineRecord record;
  record.identityKey = splineIdentityKey(input.segments);
  record.handle = input.handle;
  record.firstSegment = int32_t(m_segments.size());
  record.segmentCount = int32_t(input.segments.size());
  record.segmentLengths.reserve(input.segments.size());
  m_segments.reserve(m_segments.size() + input.segments.size());
  for (const SplineObjectInput::Segment& s : input.segments) {
    const Pos a = input.transform.transformPoint(pointOf(s.start));
    const Pos b = input.transform.transformPoint(pointOf(s.end));
    const float l = length(Dir(b - a));
    record.segmentLengths.push_back(l);
    record.length += l;
    m_segments.push_back(SplineSegment{a, b, a, b, Dir(), k});
  }
  m_totalLength += record.length;
  m_splines.push_back(std::move(record));

  if (input.placement) {
    const SplineObjectInput::Placement& p = *input.placement;
    m_splines.back().hasPlacement = true;
    // Runs over the spline's own segments, so surplus placement segments are ignored.
    for (int32_t i = 0; i < m_splines.back().segmentCount; ++i) {
      SplineSegment& s = m_segments[size_t(m_splines.back().firstSegment + i)];
      if (size_t(i) < p.segments.size()) {
        s.placementStart = p.transform.transformPoint(pointOf(p.segments[size_t(i)].start));
        s.placementEnd = p.transform.transformPoint(pointOf(p.segments[size_t(i)].end));
      } else {
        // A segment without a counterpart: its own points, placed the same way.
        s.placementStart = p.transform.transformPoint(s.start);
        s.placementEnd = p.transform.transformPoint(s.end);
      }
    }
  }
  computeUpVectors(k, input.up);
}

// Carries one up vector from segment to segment by the smallest rotation between their directions.
// For a turn from (1,0,0) to (0,1,0), v is (0,0,1) and c is 0, so an up of (0,1,0) becomes (0,1,0)
// + (-1,0,0) + (0,-1,0) = (-1,0,0). The first segment with length takes the start vector as it is,
// without making it perpendicular.
void SplineScatter::computeUpVectors(int32_t k, const Dir& startUp) {
  const SplineRecord& record = m_splines[size_t(k)];
  D3 up = normalize(D3(startUp));
  D3 previous;
  bool hasPrevious = false;
  for (int32_t i = 0; i < record.segmentCount; ++i) {
    SplineSegment& s = m_segments[size_t(record.firstSegment + i)];
    const D3 e = D3(s.end) - D3(s.start);
    const double l = std::sqrt(dot(e, e));
    // A segment without length keeps the up vector and turns nothing.
    if (l > 0 && std::isfinite(l)) {
      const D3 d = e * (1 / l);
      if (hasPrevious) {
        // The rotation taking the previous direction onto this one:
        // R = I + K + K²/(1 + c) with K the cross-product matrix of v.
        const D3 v = cross(previous, d);
        const double c = dot(previous, d);
        // Exactly opposite: a half turn about the up vector, which keeps it.
        if (1 + c > 1e-12) up = normalize(up + cross(v, up) + cross(v, cross(v, up)) * (1 / (1 + c)));
      }
      previous = d;
      hasPrevious = true;
    }
    s.up = up.toDir();
  }
}

void SplineScatter::scatterOnSplines(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::SplineScatter::scatterOnSplines",
                                               "scatterOnSplines",
                                               "Scatter: Generating regular on-spline pattern");
  instances.clear();
  boxes.clear();
  // No root model to place.
  if (m_core.pickRootModel(0) < 0) return;
  const float spacing = m_cachedConfig.spline ? m_cachedConfig.spline->spacing : 0.0f;

  std::vector<int32_t> counts(m_splines.size(), 0);
  int64_t total = 0;
  // Length 10 at spacing 3 gives int(3.33) + 1 = 4 instances. Earlier splines are served first:
  // under a limit of 5, two such splines get 4 and 1, and later ones keep 0.
  for (size_t i = 0; i < m_splines.size(); ++i) {
    const float q = m_splines[i].length / spacing;
    const int64_t room = int64_t(m_instanceLimit) - total;
    if (room <= 0) break;
    // No spacing, or a count beyond any limit: the limit decides.
    const int64_t n = std::isfinite(q) && q >= 0 && q < 2147483647.0f ? int64_t(q) + 1 : room;
    counts[i] = int32_t(std::min(n, room));
    total += counts[i];
  }
  if (total == 0) return;

  const int32_t lanes = std::max(1, m_core.scheduler().workerCount());
  std::vector<SplineSlot> slots(static_cast<size_t>(lanes));
  {
    // The budget is total / lanes rounded up, and a slot takes whole splines until it is used up.
    // Counts 4, 1, 5 on 4 lanes give a budget of 3: slot 0 takes the 4, slot 1 takes the 1 and the
    // 5, and the others stay empty. Slots therefore hold consecutive splines.
    const int64_t budget = (lanes + total - 1) / lanes;
    size_t j = 0;
    int32_t first = 0;
    for (SplineSlot& slot : slots) {
      if (j >= counts.size()) break;
      int64_t left = budget;
      do {
        if (counts[j] >= 1) {
          slot.entries.push_back({int32_t(j), first});
          slot.count += counts[j];
          left -= counts[j];
          first += counts[j];
        }
        ++j;
      } while (j < counts.size() && left >= 1);
    }
  }

  Mutex freeLock;
  Stack<int32_t> freeSlots;
  for (int32_t s = 0; s < lanes; ++s) freeSlots.push_back(s);
  const bool boxesWanted = m_cachedConfig.avoidCollisions;
  Scheduler& scheduler = Scheduler::getDefaultScheduler();
  // There are as many calls as slots, and a taken slot is not given back, so the free list cannot
  // run dry. Which call gets which slot does not matter, because the entries are already fixed.
  // The lock covers only the pop; after it the slot has a single owner.
  const auto body = [&](int64_t) {
    const ExecutionStackScope context(scheduler, kSplineExecutionKind);
    freeLock.lock();
    const int32_t at = freeSlots.back();
    freeSlots.pop_back();
    freeLock.unlock();
    SplineSlot& slot = slots[size_t(at)];
    slot.instances.reserve(size_t(slot.count));
    if (boxesWanted) slot.boxes.reserve(size_t(slot.count));
    for (const SplineSlot::Entry& e : slot.entries)
      scatterOnSpline(e.spline, counts[size_t(e.spline)], e.first, slot.instances, slot.boxes);
  };
  if (lanes >= 2)
    parallelFor(scheduler, 0, lanes, 1, body, TaskPriority::High);
  else
    body(0);

  // Room for the linked instances that the run adds later; the limit
  // itself may be far above what the splines hold.
  instances.reserve(size_t(m_core.estimateInstanceCapacity(int32_t(total))));
  if (boxesWanted) boxes.reserve(size_t(total));
  // Joining in slot order restores spline order, and when boxes are wanted, box i belongs to
  // instance i.
  for (SplineSlot& slot : slots) {
    for (InstanceData& i : slot.instances) instances.push_back(std::move(i));
    for (const OrientedBoundingBox& b : slot.boxes) boxes.push_back(b);
  }
  if (instances.size() > size_t(m_instanceLimit)) {
    instances.erase(size_t(m_instanceLimit), instances.size());
    if (boxes.size() > instances.size()) boxes.erase(instances.size(), boxes.size());
  }
}

void SplineScatter::scatterOnSpline(int32_t j, int32_t n, int32_t first, Stack<InstanceData>& instances,
                                    Stack<OrientedBoundingBox>& boxes) const {
  const SplineRecord& spline = m_splines[size_t(j)];
  const SplineScatteringCachedConfig settings =
      m_cachedConfig.spline ? *m_cachedConfig.spline : SplineScatteringCachedConfig{};
  const int32_t seed = m_cachedConfig.seed;
  const bool boxesWanted = m_cachedConfig.avoidCollisions;

  // Both streams start at the spline's first instance number, so a spline
  // draws the same numbers whichever slot it lands in.
  uint64_t parameters = advance(uint64_t(int64_t(seed)) + 1, uint64_t(first), 1);
  const float splineLength = spline.length, spacing = settings.spacing;
  // Turns an instance number into a fraction of the length. For length 10 and spacing 3, m is 3, a
  // is 0.25 and b is 1.2, so instance 2 without jitter or offset gets t = 0.5, u = 0.6 and
  // distance 6. The whole pattern repeats after m + 1 spacings, which lets a large offset wrap
  // round. The defaults 0 and 1 put the instances of a degenerate spline at its start.
  double a = 0, b = 1;
  if (splineLength > 1e-6f && spacing > 1e-6f) {
    const float m = std::floor(splineLength / spacing);
    a = 1.0 / (double(m) + 1);
    b = double(spacing) / double(splineLength) * (double(m) + 1);
  }
  // seed + 7734 wraps as a signed 32-bit sum, then widens.
  uint64_t stream = advance(uint64_t(int64_t(int32_t(uint32_t(seed) + 7734u))) + 1, 10 * uint64_t(first), 1);
  uint64_t primaryStream = stream;

  std::vector<float> cumulative(size_t(spline.segmentCount) + 1, 0.0f);
  // Sums the same floats in the same order as addSpline, so the last entry matches the spline's
  // length and u = 1 lands on the end of the last segment.
  for (int32_t k = 0; k < spline.segmentCount; ++k)
    cumulative[size_t(k) + 1] = cumulative[size_t(k)] + spline.segmentLengths[size_t(k)];

  // Makes one instance on a segment and moves the stream q on. At followAmount 1 the axes come
  // from the spline, at 0 from the model's orientation, and between them from a blend; a blend
  // that cancels to zero falls back to the model's axis.
  const auto build = [&](const Pos& from, const Pos& to, const Dir& up, float t, float r, uint64_t& q) {
    InstanceData instance;
    instance.targetIndex = j;
    instance.modelIndex = m_core.pickRootModel(r);
    takeTransformRandoms(q, instance);
    instance.position = from * (1 - t) + to * t;
    const AffineTm& axes = m_core.getModel(instance.modelIndex)->orientationTransform;
    const float f = settings.followAmount;
    const Dir z = axes.column(2);
    Dir normal = up * f + z * (1 - f);
    if (allZero(normal)) normal = z;
    instance.normal = toFloat4(Ostrel::normalize(normal));
    const Dir along(to - from);
    // Scaled to the segment's length so that both parts of the blend weigh the same however long
    // the segment is.
    const Dir x = axes.column(0) * length(along);
    Dir tangent = along * f + x * (1 - f);
    if (allZero(tangent)) tangent = x;
    // A segment without length still gives the model's own direction.
    if (allZero(tangent)) tangent = axes.column(0);
    instance.tangent = toFloat4(Ostrel::normalize(tangent));
    return instance;
  };

  for (int32_t i = 0; i < n; ++i) {
    const float r1 = unitFloat(pcgStep(parameters, 1));
    const double t = ((double(r1) - 0.5) * double(settings.jitter) + double(float(i) + settings.offset)) * a;
    const float r = unitFloat(pcgStep(parameters, 1));
    float u = float((t - std::floor(t)) * b);

    // Since b can exceed 1, u can pass the end: in the example above, instance 3 with offset 0.5
    // gets 0.875 * 1.2 = 1.05. Such an instance is dropped, but it is still built from a folded u,
    // so that the stream moves on and later instances keep their random numbers.
    const bool outside = !std::isfinite(u) || u < 0 || u > 1;
    if (outside) u = std::isfinite(u) ? u - std::floor(u) : 0.0f;
    const float d = u * splineLength;
    // Finds the last segment starting at or before d. With lengths 4 and 6 the sums are 0, 4, 10,
    // so d = 6 gives lo = 1 and local = (6 - 4) / 6.
    int32_t lo = 0, hi = spline.segmentCount;
    while (hi - lo > 1) {
      const int32_t mid = (lo + hi) / 2;
      if (d < cumulative[size_t(mid)]) {
        hi = mid;
      } else {
        lo = mid;
        if (d == cumulative[size_t(mid)]) break;
      }
    }
    const float span = cumulative[size_t(lo) + 1] - cumulative[size_t(lo)];
    // A parameter on a segment without length takes its start point.
    const float local = span > 0 ? (d - cumulative[size_t(lo)]) / span : 0.0f;
    const SplineSegment& segment = m_segments[size_t(spline.firstSegment + lo)];

    InstanceData instance =
        build(segment.placementStart, segment.placementEnd, segment.up, local, r, stream);
    if (boxesWanted) {
      // The box stands on the primary points, whatever the placement.
      if (spline.hasPlacement) {
        // The second stream starts equal to the first and is drawn from in step with it, so the
        // box gets the same random transform as the placed instance. It must be drawn from for
        // dropped instances too.
        const InstanceData primary = build(segment.start, segment.end, segment.up, local, r, primaryStream);
        if (!outside) boxes.push_back(m_core.computeInstanceBoundingBox(primary));
      } else if (!outside) {
        boxes.push_back(m_core.computeInstanceBoundingBox(instance));
      }
    }
    if (!outside) instances.push_back(std::move(instance));
  }
}

}  // namespace Ostrel::Scatter
