#pragma once
// Outcome of a build, copy or post-build call. The GPU calls it stands for
// return nothing; the device layer logs what is not Ok.
#include <cstdint>

namespace d3d12::rt {

enum class Status : uint32_t {
  Ok = 0,
  InvalidArgument,  // inputs the API forbids (bad type, counts, flags, alignment, mismatching update)
  InvalidAddress,   // an address no resource holds, or a range running past its resource
  NotSupported,     // a mode or format this engine does not implement
  OutOfMemory,
  // The top level was built, but some instances name no bottom-level structure and are inactive.
  InvalidInstanceReference,
};

const char* statusText(Status status);

}  // namespace d3d12::rt
