#include "zvdx/kernels/importance_map_kernels.h"

#include <algorithm>
#include <cmath>

namespace zvdx::kernels {

namespace {

constexpr float kPi = 3.14159265358979f;

uint32_t passCount(uint32_t size) {
  uint32_t n = 0;
  for (uint64_t s = 1; s < size; s *= 2) ++n;
  return n;
}

// Smallest index of a row of cumulative values whose value exceeds xi.
uint32_t findInterval(const ImportanceMapImage& map, uint32_t count, float xi, uint32_t row) {
  uint32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (map.at(mid, row) > xi) hi = mid; else lo = mid + 1;
  }
  return lo;
}

}  // namespace

ImportanceMapStage ImportanceMapStage::fromControlWords(const uint32_t* w) {
  return {w[33], w[34], w[35], w[36], w[37], w[38], w[39]};
}

void importanceMapThread(const ImportanceMapStage& s, uint32_t x, uint32_t y, const ImportanceMapImage images[2],
                         const ImportanceSource& source, float* total) {
  const uint32_t W = s.width, H = s.height;
  const ImportanceMapImage& in = images[s.input & 1];
  const ImportanceMapImage& out = images[s.output & 1];
  switch (s.stage) {
    case 0: {
      if (x >= W || y >= H) return;
      const float v = (float(y) + 0.5f) / float(H);
      float lum = source((float(x) + 0.5f) / float(W), v);
      if (s.argument == 0) lum *= std::sin(kPi * v);
      out.at(x, y) = std::isfinite(lum) && lum > 0.0f ? lum : 0.0f;
      return;
    }
    case 1: {
      if (x >= W || y >= H) return;
      const uint32_t stride = 1u << s.argument;
      out.at(x, y) = in.at(x, y) + (x >= stride ? in.at(x - stride, y) : 0.0f);
      return;
    }
    case 2: {
      if (x != W - 1 || y >= H) return;
      const float rowSum = in.at(W - 1, y);
      out.at(W, y) = rowSum;
      out.at(W + 1, y) = rowSum;
      if (H == 1 && total) *total = rowSum;
      return;
    }
    case 3: {
      if (y >= H) return;
      const uint32_t stride = 1u << s.argument;
      const uint32_t from = W + 1 + (s.argument & 1), to = W + 1 + ((s.argument + 1) & 1);
      const float value = out.at(from, y) + (y >= stride ? out.at(from, y - stride) : 0.0f);
      out.at(to, y) = value;
      if (s.last && y == H - 1 && total) *total = value;
      return;
    }
    case 4: {
      if (y >= H) return;
      const uint32_t column = W + 1 + (passCount(H) & 1);
      const float sum = out.at(column, H - 1);
      out.at(y, H) = sum > 0.0f ? out.at(column, y) / sum : float(y + 1) / float(H);
      if (y == 0) out.at(W, H) = sum;
      return;
    }
    case 5: {
      if (y > H || x >= 32) return;
      if (y == H) {
        for (uint32_t r = H + 1; r < H + 4; ++r)
          for (uint32_t c = x; c < W + 32; c += 32) out.at(c, r) = 0.0f;
        return;
      }
      const float rowSum = out.at(W, y);
      for (uint32_t c = x; c < W; c += 32)
        out.at(c, y) = rowSum > 0.0f ? out.at(c, y) / rowSum : float(c + 1) / float(W);
      return;
    }
    default:
      return;
  }
}

ImportanceSample sampleImportanceMap(const ImportanceMapImage& map, uint32_t W, uint32_t H, float xi0, float xi1) {
  const uint32_t row = findInterval(map, H, xi0, H);
  const float rowLo = row ? map.at(row - 1, H) : 0.0f;
  const float rowP = map.at(row, H) - rowLo;
  const uint32_t col = findInterval(map, W, xi1, row);
  const float colLo = col ? map.at(col - 1, row) : 0.0f;
  const float colP = map.at(col, row) - colLo;
  const float fy = rowP > 0.0f ? std::clamp((xi0 - rowLo) / rowP, 0.0f, 1.0f) : 0.5f;
  const float fx = colP > 0.0f ? std::clamp((xi1 - colLo) / colP, 0.0f, 1.0f) : 0.5f;
  return {(float(col) + fx) / float(W), (float(row) + fy) / float(H), rowP * colP * float(W) * float(H)};
}

}  // namespace zvdx::kernels
