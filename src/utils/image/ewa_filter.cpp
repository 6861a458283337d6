/*
 * Turns a texture footprint, given as two derivative vectors, first into a mip level and then into
 * an ellipse over one level's texels. selectLevel leaves only the fractional level; setup reads
 * levelIndex and weights, which must be set before it runs. Both answer 0 before writing a field
 * when they cannot go on.
 */
#include "utils/image/ewa_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ZUtils {

namespace {

// All exponent bits set: infinity or not a number.
bool ewaNotFinite(float x) { return (std::bit_cast<uint32_t>(x) & 0x7F800000u) == 0x7F800000u; }

int32_t ewaWrapIndex(int32_t i, int32_t size) {
  // The remainder keeps the sign of i: -1 % 8 is -1, which becomes 7.
  const int32_t k = i % size;
  return k < 0 ? k + size : k;
}

}  // namespace

int EWAFilter::selectLevel(const float uv[2], const float d1[2], const float d2[2]) {
  (void)uv;
  const float w = float(buffer->getWidth()), h = float(buffer->getHeight());
  const int n = buffer->getNumLevels();
  const float a1 = w * d1[0], b1 = h * d1[1], a2 = w * d2[0], b2 = h * d2[1];
  const float p = a1 * a1 + a2 * a2, r = b1 * b1 + b2 * b2, s = -2.0f * (a1 * b1 + a2 * b2);
  if (ewaNotFinite(p * r - s * s * 0.25f)) return 0;
  // The axis lengths are the square roots of the eigenvalues of the symmetric matrix with diagonal
  // p, r and off-diagonal -s / 2.
  const float root = std::sqrt((r - p) * (r - p) + s * s);
  const float major = std::sqrt((p + r + root) * 0.5f);
  float minor = std::sqrt((p + r - root) * 0.5f);
  if (ewaNotFinite(major) || ewaNotFinite(minor)) return 0;
  // Keeps the ratio below from dividing by zero.
  minor = std::max(minor, 0.01f);
  // Scene data: below 1 counts as 1, NaN as the default.
  float maxRatio = params.maxAnisotropy;
  if (maxRatio != maxRatio) maxRatio = 16.0f;
  if (maxRatio < 1.0f) maxRatio = 1.0f;
  // Too thin a footprint moves to a coarser level: major 64 and minor 2 at ratio 16 give length 4,
  // so level 2 instead of 1.
  const float length = major / minor > maxRatio ? major / maxRatio : minor;
  float l = std::log(length) * 1.442695f;
  if (l > float(n - 1))
    l = float(n - 1);
  else if (!(l > 0.0f))
    l = 0.0f;
  level = l;
  return 1;
}

int EWAFilter::setup(const float uv[2], const float d1[2], const float d2[2]) {
  const int32_t w = buffer->getLevelWidths()[levelIndex], h = buffer->getLevelHeights()[levelIndex];
  if (std::min(w, h) <= 2) return 0;
  const float cu = float(w) * uv[0] - 0.5f, cv = float(h) * uv[1] - 0.5f;
  if (ewaNotFinite(cu) || ewaNotFinite(cv)) return 0;
  // A blur from scene data that is not finite counts as 1.
  const float s = ewaNotFinite(params.blur) ? 1.0f : params.blur, r = weights->radius;
  const float a1 = float(w) * d1[0] * s, b1 = float(h) * d1[1] * s;
  const float a2 = float(w) * d2[0] * s, b2 = float(h) * d2[1] * s;
  // The added 1 keeps det at 1 or more in exact arithmetic, even for zero derivatives.
  const float U = a1 * a1 + a2 * a2 + 1.0f, V = b1 * b1 + b2 * b2 + 1.0f;
  const float S = -2.0f * (a1 * b1 + a2 * b2);
  const float det = U * V - S * S * 0.25f;
  // Cut to twice the level either side, so that a huge or overflowed
  // footprint keeps its bounds far inside the integer range.
  float ru = r * std::sqrt(U), rv = r * std::sqrt(V);
  // The negated comparison also cuts a NaN extent.
  if (!(ru <= 2.0f * float(w))) ru = 2.0f * float(w);
  if (!(rv <= 2.0f * float(h))) rv = 2.0f * float(h);
  firstColumn = int32_t(std::floor(cu - ru));
  lastColumn = int32_t(std::ceil(cu + ru));
  firstRow = int32_t(std::floor(cv - rv));
  lastRow = int32_t(std::ceil(cv + rv));
  // Scales the form to 3000 at the edge, matching the weight table's entry count: with zero
  // derivatives k is 3000 / r^2, so an offset of r gives 3000.
  const float k = 3000.0f / ((r * r) * det);
  coefA = k * V;
  coefB = k * S;
  coefC = k * U;
  cutoffScale = k * det;
  startColumn = ewaWrapIndex(firstColumn, w);
  startRow = ewaWrapIndex(firstRow, h);
  levelWidth = w;
  levelHeight = h;
  centreU = cu;
  centreV = cv;
  radius = r;
  return 1;
}

}  // namespace ZUtils
