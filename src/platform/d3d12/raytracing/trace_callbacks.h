#pragma once
// Embree callbacks of the trace engine, installed on the geometries at build
// time: the instance boxes of a top-level scene and the procedural boxes of a
// bottom-level scene.
#include <embree3/rtcore.h>

namespace d3d12::rt::detail {

void instanceIntersect(const RTCIntersectFunctionNArguments* args);
void instanceOccluded(const RTCOccludedFunctionNArguments* args);
void proceduralIntersect(const RTCIntersectFunctionNArguments* args);
void proceduralOccluded(const RTCOccludedFunctionNArguments* args);

}  // namespace d3d12::rt::detail
