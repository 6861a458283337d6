#pragma once
// The state of one scatter update: the engine-space conversion, what the
// target triangles and the model walk share, and the engine input being
// built. Made and dropped by MorvaScatterEx::updateInstances.
#include <cstdint>
#include <limits>
#include <vector>

#include "scatter/scatter_records.h"
#include "scatter/triangle.h"
#include "zvdx/scene/scatter_up_fixer.h"

namespace zvdx {

class TLASWrapper;

// The UV range the targets use: the bake request of the texture maps.
struct ScatterUvBounds {
  int32_t width = 1024, height = 1024;
  float minU = std::numeric_limits<float>::max(), maxU = -std::numeric_limits<float>::max();
  float minV = std::numeric_limits<float>::max(), maxV = -std::numeric_limits<float>::max();
  uint8_t flag = 0;
  bool untouched() const { return minU == std::numeric_limits<float>::max(); }
  void add(float u, float v) {
    minU = u < minU ? u : minU;
    maxU = u > maxU ? u : maxU;
    minV = v < minV ? v : minV;
    maxV = v > maxV ? v : maxV;
  }
};

struct ScatterTargetContext {
  TLASWrapper* tlas = nullptr;
  UpFixer upFixer;
  int32_t tangentMode = 1;  // 0 UV independent, 1 UV aligned, 1000 the legacy tangent
  bool planarMapping = false;
};

struct ScatterRun {
  ScatterTargetContext targets;
  ScatterUvBounds uvBounds;
  Ostrel::Scatter::InputData input;
  // The model walk.
  int32_t modelIndex = 0;
  std::vector<int32_t> ancestry;
  bool pluginConnection = false;  // the kind of the model connection being walked
};

// {value as 64 bits, 1}.
inline Ostrel::OpaqueHandle scatterHandle(int64_t value) {
  Ostrel::OpaqueHandle h;
  const int64_t words[2] = {value, 1};
  for (int i = 0; i < 16; ++i) h.bytes[size_t(i)] = uint8_t(uint64_t(words[i / 8]) >> (8 * (i % 8)));
  return h;
}
// An override's id from its pair of 32-bit words, high word first.
inline uint64_t scatterOverrideId(int32_t high, int32_t low) { return uint64_t(uint32_t(high)) << 32 | uint32_t(low); }
// The first 32 bits.
inline int32_t scatterHandleId(const Ostrel::OpaqueHandle& h) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(h.bytes[size_t(i)]) << (8 * i);
  return int32_t(v);
}

}  // namespace zvdx
