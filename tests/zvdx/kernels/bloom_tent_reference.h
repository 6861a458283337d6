#pragma once
// The bloom upsample's sum written plainly: each large texel plus the
// intensity times a 3 x 3 tent of bilinear reads of the small level around
// the pixel's centre. The kernel's output must equal it bit for bit.
#include <cstdint>
#include <cstdlib>

#include "zvdx/kernels/post_texels.h"

namespace zvdx::kernels::post {

inline Float4 bloomTentReference(const HalfImage& large, const HalfImage& small, float intensity, uint32_t x,
                                 uint32_t y) {
  const float u = (float(x) + 0.5f) * float(small.width) / float(large.width);
  const float v = (float(y) + 0.5f) * float(small.height) / float(large.height);
  Float4 tent;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const float wt = float((2 - std::abs(dx)) * (2 - std::abs(dy))) / 16.0f;
      const Float4 t = small.bilinear(u + float(dx), v + float(dy));
      for (int n = 0; n < 4; ++n) tent[n] += wt * t[n];
    }
  Float4 r = large.load(int(x), int(y));
  for (int n = 0; n < 3; ++n) r[n] = halfRange(r[n] + intensity * tent[n]);
  return r;
}

}  // namespace zvdx::kernels::post
