#pragma once
// The spline distribution: instances along polylines at a spacing measured
// along the curve, each standing on an up vector carried along the spline
// by a rotation-minimising frame. The same records for the same input
// whatever the number of threads.
#include <cstdint>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/opaque_handle.h"
#include "platform/ostrel/oriented_bounding_box.h"
#include "platform/ostrel/shared_ptr.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

class ScatterCore;
struct CachedConfig;
struct InstanceData;

// One spline target as the caller gives it.
struct SplineObjectInput {
  // Two points x, y, z, w (w 0), in object space.
  struct Segment {
    Float4 start, end;
  };
  // A second version of the same spline that instances are placed on.
  struct Placement {
    Stack<Segment> segments;
    AffineTm transform;
  };

  OpaqueHandle handle;
  Dir up;  // at the start of the spline
  Stack<Segment> segments;
  AffineTm transform;  // object to world
  Optional<Placement> placement;
};

struct SplineRecord {
  // Of the object-space segment points: moving the spline keeps it.
  uint64_t identityKey = 0;
  OpaqueHandle handle;
  bool hasPlacement = false;
  int32_t firstSegment = 0, segmentCount = 0;
  float length = 0;
  Stack<float> segmentLengths;  // world space
};

struct SplineSegment {
  Pos start, end;                    // world space
  Pos placementStart, placementEnd;  // where instances are placed
  Dir up;
  int32_t spline = 0;
};

// The identity key of a spline: the segments' bytes hashed one segment at a
// time and combined in order.
OSTREL_SCATTER_API uint64_t splineIdentityKey(ArrayView<const SplineObjectInput::Segment> segments);

class OSTREL_SCATTER_API SplineScatter {
 public:
  // Reads the engine's model table and the run's settings when asked.
  SplineScatter(const ScatterCore& core, const CachedConfig& cached);

  // Places the instances of a spline run (mode 0), and their collision
  // boxes when collisions are avoided. Adds the splines first.
  void generate(const Stack<SharedPtr<SplineObjectInput>>& splines, int32_t instanceCountLimit,
                Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes);
  // Appends one spline record and its world-space segments with their up
  // vectors.
  void addSpline(const SplineObjectInput& input);
  // Counts the instances of every spline up to the limit and fills the
  // outputs, spline after spline, as many splines at once as the engine's
  // scheduler has workers.
  void scatterOnSplines(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const;
  void clear();

  const Stack<SplineRecord>& splines() const { return m_splines; }
  const Stack<SplineSegment>& segments() const { return m_segments; }
  float totalLength() const { return m_totalLength; }

 private:
  // The n instances of spline j, numbered from `first`, appended.
  void scatterOnSpline(int32_t j, int32_t n, int32_t first, Stack<InstanceData>& instances,
                       Stack<OrientedBoundingBox>& boxes) const;
  // The up vectors of the segments of spline k, from `up` at its start.
  void computeUpVectors(int32_t k, const Dir& up);

  const ScatterCore& m_core;
  const CachedConfig& m_cachedConfig;
  int32_t m_instanceLimit = 0;
  float m_totalLength = 0;
  Stack<SplineSegment> m_segments;
  Stack<SplineRecord> m_splines;
};

}  // namespace Ostrel::Scatter
