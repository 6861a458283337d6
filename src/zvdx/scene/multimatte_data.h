#pragma once
// One channel record of the "MultiMatte data" buffer: the id the channel
// matches and the include/exclude set it is restricted or widened by.
#include <cstdint>

namespace zvdx {

struct MultiMatteRecord {
  uint32_t idWord;
  uint32_t setWord;
};
static_assert(sizeof(MultiMatteRecord) == 8);

constexpr int kMaxEnabledMultiMattes = 16;
constexpr uint32_t kMultiMatteNoSet = 0x8FFFFFFF;

// Bits 0..30 the id's magnitude, bit 31 when the id is a material id. The
// magnitude of INT_MIN does not fit in 31 bits; it saturates to INT_MAX.
constexpr uint32_t multiMatteIdWord(int32_t id, bool materialId) {
  const uint32_t magnitude = id == INT32_MIN ? 0x7FFFFFFFu : uint32_t(id < 0 ? -id : id);
  return magnitude | (materialId ? 0x80000000u : 0u);
}

// objectCount objects in the channel's list: none gives "no set", one gives
// the object id itself (bit 31 set), more give the GPU set index (or "no
// set" when the set could not be made, index -1). Bit 30 marks an inclusive
// list.
constexpr uint32_t multiMatteSetWord(int objectCount, int32_t singleObjectId, int32_t setIndex,
                                     bool inclusive) {
  uint32_t w;
  if (objectCount <= 0)
    w = kMultiMatteNoSet;
  else if (objectCount == 1)
    w = 0x80000000u | (uint32_t(singleObjectId) & 0x0FFFFFFFu);
  else
    w = setIndex < 0 ? kMultiMatteNoSet : uint32_t(setIndex);
  return w | (inclusive ? 0x40000000u : 0u);
}

}  // namespace zvdx
