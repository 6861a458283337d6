#include "zvdx/device/halton_jitter.h"

namespace zvdx {

float* haltonJitter(float out[2], int index, bool negate) {
  int i = index % 128;
  if (i < 0) i = 0;
  float h2 = 0.0f, weight = 0.5f;
  for (int bits = i; bits != 0; bits >>= 1, weight *= 0.5f)
    if (bits & 1) h2 += weight;
  // Single precision throughout, as the denoiser's copy of the sequence.
  const float third = 0.33333334f;
  float h3 = 0.0f, scale = third;
  for (int rest = i; rest != 0; scale *= third) {
    h3 += float(rest % 3) * scale;
    rest = int(float(rest) * third);
  }
  out[0] = negate ? 0.5f - h2 : h2 - 0.5f;
  out[1] = negate ? 0.5f - h3 : h3 - 0.5f;
  return out;
}

}  // namespace zvdx
