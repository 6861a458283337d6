#pragma once
// One entry of the presampling buffer (u76): a light drawn from the light
// PDF texture's weights, named by its texel (light records first, then the
// emissive triangles), and the probability it was drawn with. The local
// tiles come first, `tileCount` runs of `tileSize` entries.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct LightPresamplingEntry {
  uint32_t texel;
  float probability;  // 0: the entry holds no light
};
static_assert(sizeof(LightPresamplingEntry) == 8);

}  // namespace zvdx
