/*
 * Computes four powers in SSE registers as exp(y * ln x). fastPow4 loads both inputs, passes them
 * through logPs and expPs, then masks the lanes whose base is zero. Each helper separates a power
 * of two from a small remainder and approximates the remainder with a polynomial.
 */
#include "zvdx/device/fast_pow4.h"

#include <emmintrin.h>

namespace zvdx {

namespace {

// Horner's scheme with the highest power first: {a, b, c} gives (a * x + b) * x + c. count must be
// at least 1.
inline __m128 polynomial(__m128 x, const float* c, int count) {
  __m128 y = _mm_set1_ps(c[0]);
  for (int i = 1; i < count; ++i) y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(c[i]));
  return y;
}

// Natural logarithm; lanes with x <= 0 give 0.
inline __m128 logPs(__m128 x) {
  static constexpr float kLogP[9] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                                     -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                                     2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
  const __m128 positive = _mm_cmpgt_ps(x, _mm_setzero_ps());
  // Raises zero, negative and denormal lanes to the smallest normal float so that the exponent
  // field can be read; the mask has to be taken before this.
  x = _mm_max_ps(x, _mm_set1_ps(1.17549435e-38f));

  __m128i bits = _mm_castps_si128(x);
  __m128i biased = _mm_srli_epi32(bits, 23);
  // Mantissa in [0.5, 1).
  bits = _mm_and_si128(bits, _mm_set1_epi32(0x807FFFFF));
  bits = _mm_or_si128(bits, _mm_set1_epi32(0x3F000000));
  __m128 m = _mm_castsi128_ps(bits);
  __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(biased, _mm_set1_epi32(126)));

  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 small = _mm_cmplt_ps(m, _mm_set1_ps(0.70710677f));
  // For x = 8 the split gives m = 0.5 and e = 4; this step makes e = 3, z becomes 0 and the result
  // is 3 ln 2.
  e = _mm_sub_ps(e, _mm_and_ps(one, small));
  // z = 2m - 1 below sqrt(1/2), else m - 1.
  const __m128 z = _mm_sub_ps(_mm_add_ps(m, _mm_and_ps(m, small)), one);

  // z + z^3 P(z) - z^2/2 + e ln2_hi - e ln2_lo, added in that order.
  const __m128 z2 = _mm_mul_ps(z, z);
  const __m128 z3 = _mm_mul_ps(z2, z);
  __m128 result = _mm_add_ps(z, _mm_mul_ps(z3, polynomial(z, kLogP, 9)));
  result = _mm_sub_ps(result, _mm_mul_ps(z2, _mm_set1_ps(0.5f)));
  result = _mm_add_ps(result, _mm_mul_ps(e, _mm_set1_ps(0.693359375f)));
  result = _mm_sub_ps(result, _mm_mul_ps(e, _mm_set1_ps(2.12194440e-4f)));
  return _mm_and_ps(result, positive);
}

inline __m128 expPs(__m128 t) {
  static constexpr float kExpQ[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                     4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
  // The bounds keep n within -127 to 127, so the exponent field built below stays within 0 to 254
  // and never forms an infinity.
  t = _mm_min_ps(t, _mm_set1_ps(88.3762626647949f));
  t = _mm_max_ps(t, _mm_set1_ps(-88.3762626647949f));

  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 fx = _mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(1.442695f)), _mm_set1_ps(0.5f));
  // floor: truncate, then step down where truncation rounded up.
  __m128 n = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  n = _mm_sub_ps(n, _mm_and_ps(_mm_cmpgt_ps(n, fx), one));

  __m128 r = _mm_sub_ps(t, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
  r = _mm_add_ps(r, _mm_mul_ps(n, _mm_set1_ps(2.12194440e-4f)));
  const __m128 r2 = _mm_mul_ps(r, r);
  const __m128 y = _mm_add_ps(_mm_add_ps(one, r), _mm_mul_ps(r2, polynomial(r, kExpQ, 6)));

  const __m128i exponent = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23);
  return _mm_mul_ps(y, _mm_castsi128_ps(exponent));
}

}  // namespace

Float4 fastPow4(const Float4& base, const Float4& exponent) {
  const __m128 x = _mm_loadu_ps(base.data());
  const __m128 y = _mm_loadu_ps(exponent.data());
  __m128 result = expPs(_mm_mul_ps(y, logPs(x)));
  // logPs gives 0 for a zero base, which expPs turns into 1, so those lanes are cleared here.
  result = _mm_andnot_ps(_mm_cmpeq_ps(x, _mm_setzero_ps()), result);
  Float4 out;
  _mm_storeu_ps(out.data(), result);
  return out;
}

}  // namespace zvdx
