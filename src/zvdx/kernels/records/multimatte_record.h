#pragma once
// One channel record of the "MultiMatte data" buffer, four per multimatte
// (red, green, blue, alpha): the id the channel matches and the
// include/exclude set that restricts or widens it, and how a hit is matched
// against it (docs/kernels.md, "MultiMatte data").
#include <cstdint>

namespace zvdx {

struct MultiMatteRecord {
  uint32_t idWord;   // bits 0..30 the id's magnitude (0: no id check), bit 31 a material id
  uint32_t setWord;  // see multiMatteMatches
};
static_assert(sizeof(MultiMatteRecord) == 8);

constexpr uint32_t kMultiMatteNoSet = 0x8FFFFFFF;

// Whether a first hit matches the channel. Its object id (or, for a
// material-id channel, its face material id) matches a non-zero id of the
// same magnitude; it is in the set when the set word is its instance id
// (bit 31 and bits 0..27) or names an include bit (0..63) set in its mask.
// An exclusive set (bit 30 clear) takes its members away from the id's
// matches, an inclusive one adds them; without an id the set alone decides
// (its members, or for an exclusive set everything else).
constexpr bool multiMatteMatches(const MultiMatteRecord& r, int32_t instance, int32_t objectId,
                                 int32_t materialId, uint64_t includeMask) {
  const uint32_t magnitude = r.idWord & 0x7FFFFFFFu;
  const int32_t id = (r.idWord & 0x80000000u) ? materialId : objectId;
  const uint32_t idMagnitude = id == INT32_MIN ? 0x7FFFFFFFu : uint32_t(id < 0 ? -id : id);
  const bool inclusive = (r.setWord & 0x40000000u) != 0;
  const uint32_t set = r.setWord & ~0x40000000u;
  bool inSet = false;
  if (set != kMultiMatteNoSet) {
    if (set & 0x80000000u)
      inSet = instance >= 0 && uint32_t(instance) == (set & 0x0FFFFFFFu);
    else if (set < 64)
      inSet = ((includeMask >> set) & 1u) != 0;
  }
  if (magnitude == 0) return inclusive ? inSet : !inSet;
  const bool idMatch = idMagnitude == magnitude;
  return inclusive ? idMatch || inSet : idMatch && !inSet;
}

}  // namespace zvdx
