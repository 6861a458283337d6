#pragma once
// The texture manager's per-slot record beside each texture view (t25):
// five 32-bit values, stride 20.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct TextureInfoRecord {
  uint32_t flags;            // bits 0-1 channels less one, bit 2 the view is valid, bit 3 sRGB
  uint32_t width;            // level 0
  uint32_t height;           // level 0
  uint32_t minSize;          // the smaller of the two
  int32_t firstResidentMip;  // the slot level of GPU level 0; -1 without levels on the GPU
};

static_assert(sizeof(TextureInfoRecord) == 20);
static_assert(offsetof(TextureInfoRecord, minSize) == 12);
static_assert(offsetof(TextureInfoRecord, firstResidentMip) == 16);

}  // namespace zvdx
