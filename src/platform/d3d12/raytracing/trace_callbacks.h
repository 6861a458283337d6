#pragma once
// Embree callbacks of the trace engine, installed on the procedural boxes of a
// bottom-level scene at build time.
#include <embree3/rtcore.h>

namespace d3d12::rt::detail {

void proceduralIntersect(const RTCIntersectFunctionNArguments* args);
void proceduralOccluded(const RTCOccludedFunctionNArguments* args);

}  // namespace d3d12::rt::detail
