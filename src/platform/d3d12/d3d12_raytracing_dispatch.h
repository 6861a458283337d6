#pragma once
// DispatchRays as the queue runs it: the ray-generation record's kernel over
// the launch grid on the device's worker pool, TraceRay answered by the
// engine with the hit-group, miss and callable records of the shader tables
// chosen as DXR chooses them, each program with its record's local root
// arguments over the dispatch's global ones.
#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_root_arguments.h"

namespace d3d12 {

class Device;
class StateObject;

// Returns when every launch index has run. Faults (records outside their tables,
// identifiers of another state object, kernels not registered, recursion past the
// pipeline's depth) are reported once each to the device's validation messages.
void runDispatchRays(Device& device, const StateObject& stateObject, const RootArgumentSnapshot& global,
                     const D3D12_DISPATCH_RAYS_DESC& desc);

}  // namespace d3d12
