#pragma once
// The words of the "MultiMatte data" records the scene encodes for the
// enabled multimattes.
#include <cstdint>

#include "zvdx/kernels/records/multimatte_record.h"

namespace zvdx {

constexpr int kMaxEnabledMultiMattes = 16;

// Bits 0..30 the id's magnitude, bit 31 when the id is a material id. The
// magnitude of INT_MIN does not fit in 31 bits; it saturates to INT_MAX.
constexpr uint32_t multiMatteIdWord(int32_t id, bool materialId) {
  const uint32_t magnitude = id == INT32_MIN ? 0x7FFFFFFFu : uint32_t(id < 0 ? -id : id);
  return magnitude | (materialId ? 0x80000000u : 0u);
}

// instanceCount instances in the channel's set: none gives "no set", one
// gives the TLAS instance id itself (bit 31 set), more give the include bit
// claimed for them (or "no set" when none could be claimed, bit -1). Bit 30
// marks an inclusive list.
constexpr uint32_t multiMatteSetWord(int instanceCount, int32_t singleInstanceId, int32_t includeBit,
                                     bool inclusive) {
  uint32_t w;
  if (instanceCount <= 0)
    w = kMultiMatteNoSet;
  else if (instanceCount == 1)
    w = 0x80000000u | (uint32_t(singleInstanceId) & 0x0FFFFFFFu);
  else
    w = includeBit < 0 ? kMultiMatteNoSet : uint32_t(includeBit);
  return w | (inclusive ? 0x40000000u : 0u);
}

}  // namespace zvdx
