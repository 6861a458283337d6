#pragma once
// Four single-precision powers at once, for building LUTs in their logarithmic
// mode: exp(y * ln x) with polynomial logarithm and exponential, ~1 ulp-class
// accuracy, no branches per lane.
#include <array>

namespace zvdx {

using Float4 = std::array<float, 4>;

// Lane i is base[i]^exponent[i]. A base of exactly 0 gives 0 (whatever the
// exponent), a negative base gives 1, and the result is always finite.
Float4 fastPow4(const Float4& base, const Float4& exponent);

}  // namespace zvdx
