#include "utils/core/transfer_function.h"

#include <cmath>
#include <emmintrin.h>

namespace ZUtils {
namespace {

// Four-lane single-precision approximations of ln, exp and the cube and
// fifth roots: accurate to a few units in the last place over the ranges the
// transfers use, and much cheaper than a general power function.

__m128 select(__m128 mask, __m128 whenSet, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

__m128 floor4(__m128 x) {
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
}

// ln x for normal positive x: x = m * 2^e with m in [sqrt(0.5), sqrt(2)),
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, by its series.
__m128 log4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  __m128i e = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  __m128 m = _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x007FFFFF))), _mm_set1_ps(1.0f));
  const __m128 high = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
  m = select(high, _mm_mul_ps(m, _mm_set1_ps(0.5f)), m);
  e = _mm_sub_epi32(e, _mm_castps_si128(high));  // the mask is -1 where set
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 s = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
  const __m128 s2 = _mm_mul_ps(s, s);
  __m128 p = _mm_set1_ps(1.0f / 9.0f);
  p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(1.0f / 7.0f));
  p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(1.0f / 5.0f));
  p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(1.0f / 3.0f));
  p = _mm_add_ps(_mm_mul_ps(p, s2), one);
  const __m128 lnm = _mm_mul_ps(_mm_add_ps(s, s), p);
  // e ln 2 in two parts, the first exact for every exponent.
  const __m128 ef = _mm_cvtepi32_ps(e);
  return _mm_add_ps(_mm_mul_ps(ef, _mm_set1_ps(0.693359375f)),
                    _mm_add_ps(_mm_mul_ps(ef, _mm_set1_ps(-2.12194440e-4f)), lnm));
}

// exp x for x in [-88.37626, 88.37626]: x = n ln 2 + r with n the nearest
// integer to x log2(e), e^r by its Taylor series to degree 7 (|r| <= 0.35),
// times 2^n built from the exponent bits, which gives exactly 0 at n = -127.
__m128 exp4(__m128 x) {
  const __m128 n = floor4(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504f)), _mm_set1_ps(0.5f)));
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
  r = _mm_sub_ps(r, _mm_mul_ps(n, _mm_set1_ps(-2.12194440e-4f)));
  __m128 p = _mm_set1_ps(1.0f / 5040.0f);
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 720.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 120.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 24.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 6.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  const __m128i pow2n = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23);
  return _mm_mul_ps(p, _mm_castsi128_ps(pow2n));
}

// x^(1/N) for N = 3 or 5: the binary exponent splits into N q + i, the
// mantissa m in [1, 2) gets its reciprocal root r = m^(-1/N) from a quadratic
// seed (within 0.4 %) and two Newton steps r <- r (N + 1 - m r^N) / N, which
// need no division; then x^(1/N) = 2^q 2^(i/N) m r^(N-1). Zero, negative and
// subnormal inputs give 0; infinities and NaNs come back unchanged.
template <int N>
__m128 root4(__m128 x) {
  static constexpr float kSeed[3] = {N == 3 ? 1.37914008f : 1.22843657f,
                                     N == 3 ? -0.472913070f : -0.281738704f,
                                     N == 3 ? 0.0905694193f : 0.0516631532f};
  // A bias that is a multiple of N makes the biased exponent positive.
  constexpr int kBias = N == 3 ? 129 : 130;
  const __m128i bits = _mm_castps_si128(x);
  const __m128i field = _mm_srli_epi32(bits, 23);  // sign included: negatives fall out below
  const __m128i biased = _mm_add_epi32(field, _mm_set1_epi32(kBias - 127));
  const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(biased), _mm_set1_ps(1.0f / N)));
  const __m128i qTimesN =
      N == 3 ? _mm_add_epi32(q, _mm_slli_epi32(q, 1)) : _mm_add_epi32(q, _mm_slli_epi32(q, 2));
  const __m128i i = _mm_sub_epi32(biased, qTimesN);

  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 m = _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x007FFFFF))), one);
  __m128 r =
      _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kSeed[2]), m), _mm_set1_ps(kSeed[1])), m),
                 _mm_set1_ps(kSeed[0]));
  __m128 rPow;  // r^(N-1)
  for (int k = 0; k < 2; ++k) {
    const __m128 r2 = _mm_mul_ps(r, r);
    rPow = N == 3 ? r2 : _mm_mul_ps(r2, r2);
    const __m128 mrN = _mm_mul_ps(m, _mm_mul_ps(rPow, r));
    r = _mm_mul_ps(r, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(float(N + 1)), mrN), _mm_set1_ps(1.0f / N)));
  }
  const __m128 r2 = _mm_mul_ps(r, r);
  rPow = N == 3 ? r2 : _mm_mul_ps(r2, r2);
  const __m128 y = _mm_mul_ps(m, rPow);

  // 2^(i/N) for i = 0 ... N - 1, by the polynomial through those points.
  const __m128 fi = _mm_cvtepi32_ps(i);
  __m128 step;
  if constexpr (N == 3) {
    step = _mm_add_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.0337794761f), fi), _mm_set1_ps(0.226141574f)), fi),
        one);
  } else {
    step = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.037105e-05f), fi), _mm_set1_ps(4.25756897e-04f));
    step = _mm_add_ps(_mm_mul_ps(step, fi), _mm_set1_ps(9.63573235e-03f));
    step = _mm_add_ps(_mm_mul_ps(step, fi), _mm_set1_ps(0.138616495f));
    step = _mm_add_ps(_mm_mul_ps(step, fi), one);
  }
  const __m128i pow2q = _mm_slli_epi32(_mm_add_epi32(q, _mm_set1_epi32(127 - kBias / N)), 23);
  const __m128 root = _mm_mul_ps(_mm_mul_ps(y, step), _mm_castsi128_ps(pow2q));

  const __m128 normal = _mm_cmpge_ps(x, _mm_set1_ps(1.17549435e-38f));
  const __m128 special = _mm_castsi128_ps(_mm_cmpeq_epi32(field, _mm_set1_epi32(255)));
  return select(special, x, _mm_and_ps(normal, root));
}

// AColor is four floats in lane order R, G, B, A.
static_assert(sizeof(AColor) == 4 * sizeof(float));
__m128 load(const AColor& c) { return _mm_loadu_ps(&c.color.r); }

// R, G and B from v; alpha stays.
void storeColour(AColor& c, __m128 v) {
  const __m128 alphaLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  _mm_storeu_ps(&c.color.r, select(alphaLane, _mm_loadu_ps(&c.color.r), v));
}

}  // namespace

TransferFunction* TransferFunction::create(const TransferFunctionParams& params) {
  if (params.mode == 0 || params.mode == 3) return nullptr;
  if (params.mode == 1 && std::fabs(params.gamma - 1.0f) < 1e-6f) return nullptr;
  return new TransferFunction(params, 1);
}

TransferFunction::TransferFunction(const TransferFunctionParams& params, int decodeFlag)
    : mode(params.mode), gamma(params.gamma), decode(decodeFlag), exponent(1.0f) {
  if (mode == 1) exponent = decode ? (gamma <= 1e-6f ? 1e18f : 1.0f / gamma) : gamma;
}

TransferFunction::~TransferFunction() {
  for (TransferLUT* table : lookupTables) delete table;
  delete inverse;
}

TransferFunction* TransferFunction::getInverse() {
  ScopedCriticalSection guard(lock);
  if (!inverse) inverse = new TransferFunction(TransferFunctionParams{mode, gamma}, decode ? 0 : 1);
  return inverse;
}

TransferLUT* TransferFunction::getLUT(int kind) {
  if (kind == 0) return nullptr;
  ScopedCriticalSection guard(lock);
  for (TransferLUT* table : lookupTables)
    if (table->kind == kind) return table;
  const int n = kind == 1 ? 256 : 65536;
  const float step = kind == 1 ? 0.003921569f : 1.5259022e-5f;
  auto table = std::make_unique<TransferLUT>();
  table->values = std::make_unique<float[]>(size_t(n));
  table->kind = kind;
  for (int i = 0; i < n; ++i) {
    const float x = float(i) * step;
    AColor c(x, x, x, 1.0f);
    applyTo(c);
    table->values[size_t(i)] = c.color.r;
  }
  lookupTables.append(table.get());
  return table.release();
}

void TransferFunction::applyGamma(AColor& c) const {
  const __m128 zero = _mm_setzero_ps();
  const __m128 x = _mm_max_ps(load(c), zero);
  const __m128 isZero = _mm_cmpeq_ps(x, zero);
  const __m128 safe = _mm_max_ps(x, _mm_set1_ps(1.17549435e-38f));
  __m128 t = _mm_mul_ps(_mm_set1_ps(exponent), log4(safe));
  t = _mm_min_ps(_mm_max_ps(t, _mm_set1_ps(-88.37626f)), _mm_set1_ps(88.37626f));
  storeColour(c, _mm_andnot_ps(isZero, exp4(t)));
}

void TransferFunction::applySRGB(AColor& c) const {
  const __m128 x = load(c);
  const __m128 zero = _mm_setzero_ps();
  __m128 result;
  if (decode) {
    const __m128 linear = _mm_mul_ps(x, _mm_set1_ps(0.07739938f));
    const __m128 y = _mm_mul_ps(_mm_add_ps(x, _mm_set1_ps(0.055f)), _mm_set1_ps(0.94786733f));
    const __m128 y2 = _mm_mul_ps(y, y);
    // y^2.4 = y^2 * (y^2)^(1/5); a square that is not positive gives 0.
    const __m128 curve = _mm_and_ps(_mm_cmpgt_ps(y2, zero), _mm_mul_ps(y2, root4<5>(y2)));
    result = select(_mm_cmplt_ps(x, _mm_set1_ps(0.04045f)), linear, curve);
  } else {
    const __m128 linear = _mm_mul_ps(x, _mm_set1_ps(12.92f));
    // x^(1/2.4) = c * c^(1/4) with c the cube root of x.
    const __m128 cube = root4<3>(x);
    const __m128 power = _mm_mul_ps(cube, _mm_sqrt_ps(_mm_sqrt_ps(cube)));
    const __m128 curve = _mm_sub_ps(_mm_mul_ps(power, _mm_set1_ps(1.055f)), _mm_set1_ps(0.055f));
    result = select(_mm_cmple_ps(x, _mm_set1_ps(0.0031308f)), linear, curve);
  }
  storeColour(c, result);
}

}  // namespace ZUtils
