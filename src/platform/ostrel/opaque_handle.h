#pragma once
// Sixteen bytes that identify an object of the caller; the library copies
// them and never interprets them.
#include <array>
#include <cstdint>

namespace Ostrel {

struct OpaqueHandle {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const OpaqueHandle&) const = default;
};

}  // namespace Ostrel
