#pragma once
// The bake counters of ray generation 5, shared by the texture and the
// light-texture bakes.

namespace zvdx {

class Device;

// The device's bake counters, made on first use; false when they could not
// be made (the creation reported why).
bool ensureBakeCounters(Device& device);

}  // namespace zvdx
