/*
 * Maps positions to light-grid cells, maps cells back to places in the world, and fills a cell's
 * slots with randomly chosen lights. regirCellAt and regirCellPlace must keep the same cell
 * numbering, for the box grid and the onion alike, and both first ask regirCellCount whether a
 * layout exists. fillRegirCell takes the place of a cell and draws either directly from the target
 * distribution, when there are few lights, or by resampling candidates from the source. Nothing is
 * kept between calls, so results depend only on the arguments and the light source.
 */
#include "zvdx/kernels/light_resampling_grid.h"

#include <algorithm>
#include <cmath>

namespace zvdx::kernels {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

int32_t gridCells(const LightResamplingRuntimeParams& p) {
  const int64_t n = int64_t(p.regirGridSize[0]) * p.regirGridSize[1] * p.regirGridSize[2];
  return p.regirGridSize[0] > 0 && p.regirGridSize[1] > 0 && p.regirGridSize[2] > 0 && n < (int64_t(1) << 30)
             ? int32_t(n)
             : 0;
}

// Both lookups apply this test before they index onionRings, so a layer with an unsuitable ring
// range or no thickness is passed over.
bool usableOnionLayer(const LightResamplingRuntimeParams& p, const LightResamplingOnionLayer& l) {
  return l.ringCount > 0 && l.ringOffset >= 0 && l.ringOffset + l.ringCount <= p.onionRingCount &&
         p.onionRingCount <= LightResamplingRuntimeParams::kMaxOnionRings && l.outerRadius > l.innerRadius;
}

// The count is clamped because it bounds loops over the fixed onionLayers array.
int32_t onionLayers(const LightResamplingRuntimeParams& p) {
  return std::clamp(p.onionLayerCount, 0, LightResamplingRuntimeParams::kMaxOnionLayers);
}

}  // namespace

// Negative sizes and counts are taken as 0, and the products are formed in 64 bits. Local tiles of
// 1024 x 128 without environment tiles give slot 131072.
uint64_t regirFirstSlot(const LightResamplingRuntimeParams& p) {
  return uint64_t(std::max(p.tileSize, 0)) * uint64_t(std::max(p.tileCount, 0)) +
         uint64_t(std::max(p.environmentTileSize, 0)) * uint64_t(std::max(p.environmentTileCount, 0));
}

int32_t regirCellCount(const LightResamplingRuntimeParams& p) {
  // The negated comparison also rejects NaN, and regirCellAt relies on a positive size for its
  // division.
  if (!(p.regirCellSize > 0.0f) || p.regirLightsPerCell <= 0) return 0;
  if (p.regirMode == 1) return gridCells(p);
  if (p.regirMode == 2) return std::max(p.onionCellCount, 0);
  return 0;
}

int32_t regirCellAt(const LightResamplingRuntimeParams& p, PtVec3 position) {
  if (regirCellCount(p) == 0) return -1;
  // From here on distances are in units of the cell size, as are the onion radii.
  const PtVec3 d = (position - PtVec3{p.regirCenter[0], p.regirCenter[1], p.regirCenter[2]}) * (1.0f / p.regirCellSize);
  if (!isFinite(d)) return -1;
  if (p.regirMode == 1) {
    int32_t i[3];
    const float c[3] = {d.x, d.y, d.z};
    for (int a = 0; a < 3; ++a) {
      // Half the grid size moves the origin to the box's corner. With 4 cells, an offset of 1.5
      // becomes 3.5 and falls in cell 3, while -2.5 becomes -0.5, floors to -1 and is outside. The
      // range is tested in float, before the conversion to an integer.
      const float k = std::floor(c[a] + 0.5f * float(p.regirGridSize[a]));
      if (!(k >= 0.0f) || k >= float(p.regirGridSize[a])) return -1;
      i[a] = int32_t(k);
    }
    // x runs fastest: in a 4 x 3 x 2 grid, (1, 2, 1) is cell 1 + 4 * (2 + 3 * 1) = 21.
    return i[0] + p.regirGridSize[0] * (i[1] + p.regirGridSize[1] * i[2]);
  }
  const float r = length(d);
  for (int32_t li = 0; li < onionLayers(p); ++li) {
    const LightResamplingOnionLayer& l = p.onionLayers[li];
    // The first usable layer reaching beyond r decides, so layers must be listed from the inside
    // out; a point below its inner radius lies in a gap and has no cell.
    if (r >= l.outerRadius || !usableOnionLayer(p, l)) continue;
    if (r < l.innerRadius) return -1;
    const double elevation = r > 0.0f ? std::asin(std::clamp(double(d.z) / r, -1.0, 1.0)) : 0.0;
    // Elevation is measured up from the lower pole. With a step of a quarter pi, 0.1 gives 2.13
    // and ring 2; the clamp puts the upper pole itself in the last ring.
    const int32_t k = std::clamp(int32_t((elevation + kHalfPi) / double(l.elevationStep)), 0, l.ringCount - 1);
    const LightResamplingOnionRing& ring = p.onionRings[l.ringOffset + k];
    if (ring.cellCount <= 0) return -1;
    const double azimuth = (std::atan2(double(d.y), double(d.x)) + kTwoPi * 0.5) / kTwoPi;
    // The azimuth is a fraction of the turn starting at -x. In a ring of 8 cells the +y direction
    // gives 0.75 and cell 6, and a fraction of exactly 1 is clamped to the last cell.
    const int32_t j = std::clamp(int32_t(azimuth * ring.cellCount), 0, ring.cellCount - 1);
    const int32_t cell = l.cellOffset + ring.cellOffset + j;
    return cell < p.onionCellCount ? cell : -1;
  }
  return -1;
}

bool regirCellPlace(const LightResamplingRuntimeParams& p, int32_t cell, RegirCellPlace& out) {
  if (cell < 0 || cell >= regirCellCount(p)) return false;
  const PtVec3 centre{p.regirCenter[0], p.regirCenter[1], p.regirCenter[2]};
  const float size = p.regirCellSize;
  if (p.regirMode == 1) {
    const int32_t gx = p.regirGridSize[0], gy = p.regirGridSize[1];
    // Undoes the numbering of regirCellAt: 21 in a 4 x 3 x 2 grid gives 1, 2 and 1.
    const int32_t i[3] = {cell % gx, (cell / gx) % gy, cell / (gx * gy)};
    const PtVec3 at{float(i[0]) + 0.5f - 0.5f * float(gx), float(i[1]) + 0.5f - 0.5f * float(gy),
                    float(i[2]) + 0.5f - 0.5f * float(p.regirGridSize[2])};
    out.centre = centre + at * size;
    // Half the diagonal of a cube is sqrt(3) / 2 times its side.
    out.radius = 0.8660254f * size;
    return true;
  }
  for (int32_t li = 0; li < onionLayers(p); ++li) {
    const LightResamplingOnionLayer& l = p.onionLayers[li];
    if (cell < l.cellOffset || cell >= l.cellOffset + l.cellCount || !usableOnionLayer(p, l)) continue;
    for (int32_t k = 0; k < l.ringCount; ++k) {
      const LightResamplingOnionRing& ring = p.onionRings[l.ringOffset + k];
      // A ring's cells are consecutive, so the ring that owns the cell is the one where this
      // remainder falls within its count.
      const int32_t j = cell - l.cellOffset - ring.cellOffset;
      if (j < 0 || j >= ring.cellCount) continue;
      const double mid = 0.5 * (double(l.innerRadius) + l.outerRadius);
      const double elevation = -kHalfPi + (k + 0.5) * double(l.elevationStep);
      const double azimuth = -0.5 * kTwoPi + (j + 0.5) * kTwoPi / ring.cellCount;
      const PtVec3 dir{float(std::cos(elevation) * std::cos(azimuth)), float(std::cos(elevation) * std::sin(azimuth)),
                       float(std::sin(elevation))};
      out.centre = centre + dir * float(mid * size);
      // Half the cell's widest side: its depth, its height or its width.
      const double width = std::max({double(l.outerRadius - l.innerRadius), l.outerRadius * double(l.elevationStep),
                                     l.outerRadius * kTwoPi / ring.cellCount});
      out.radius = float(0.5 * width * size);
      return true;
    }
  }
  return false;
}

void fillRegirCell(const RegirLightSource& source, const RegirCellPlace& place, int32_t buildSamples, uint32_t frame,
                   uint32_t firstSlot, std::span<LightPresamplingEntry> slots) {
  const double total = source.totalWeight();
  const int32_t m = std::max(buildSamples, 1);
  // The floor keeps a light inside the cell from dominating, and 1e-12 prevents a division by zero
  // for a zero radius. With radius 2, a light at distance 1 is treated as if at 2.
  const double nearest = std::max(double(place.radius) * place.radius, 1e-12);
  // The chosen light's weight over the drawn one's chance: the total over
  // the (clamped) squared distance, the same for every light at that distance.
  const auto ratio = [&](uint32_t light) {
    PtVec3 at;
    // A light without a place gets the largest ratio, as if it were at the least distance.
    if (!source.position(light, at)) return total / nearest;
    const PtVec3 d = at - place.centre;
    return total / std::max(double(dot(d, d)), nearest);
  };
  // Few lights: each one's ratio once for the cell, not once per draw.
  constexpr uint32_t kTable = 2048;
  float table[kTable];
  const uint32_t n = source.count();
  const bool tabled = n <= kTable;
  if (tabled && total > 0.0)
    for (uint32_t i = 0; i < n; ++i) table[i] = float(ratio(i));
  // No more lights than the cell's draws: the slots take them straight from
  // the target by its running sums, which costs less than resampling and
  // is the distribution resampling tends to.
  const bool exact = tabled && uint64_t(n) <= uint64_t(slots.size()) * uint64_t(m);
  // The total cancels, leaving weight over squared distance. Weights 1 and 3 at squared distances
  // 1 and 6 give targets 1 and 0.5, so running sums 1 and 1.5.
  double running[kTable];
  double targetSum = 0.0;
  if (exact && total > 0.0)
    for (uint32_t i = 0; i < n; ++i) running[i] = targetSum += double(source.weight(i)) * table[i] / total;
  for (size_t s = 0; s < slots.size(); ++s) {
    LightPresamplingEntry& out = slots[s];
    // A slot that finds no light keeps probability 0, and each `continue` below relies on that.
    out = LightPresamplingEntry{0u, 0.0f};
    if (!(total > 0.0)) continue;
    // A hash of the slot and the frame seeds the slot's own run of numbers.
    uint64_t state = (uint64_t(mixBits32(frame ^ 0x7F4A7C15u) ^ (firstSlot + uint32_t(s))) << 32) |
                     mixBits32(firstSlot + uint32_t(s) + 0x9E3779B9u * (frame + 1u));
    const auto next = [&state] {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      // The top 53 bits divided by 2^53 give a double in [0, 1).
      return double((state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
    };
    // Zero would stay zero under the shifts and exclusive ors.
    if (state == 0) state = 1;
    if (exact) {
      // An empty source also ends here, before n - 1 could wrap.
      if (!(targetSum > 0.0)) continue;
      // upper_bound passes over lights with no target, whose sum equals the one before. For sums 1
      // and 1.5, a number of 0.8 looks up 1.2 and picks light 1, with probability 1/3.
      uint32_t y = uint32_t(std::upper_bound(running, running + n, next() * targetSum) - running);
      // Rounding may pass the end: the last light with weight.
      if (y >= n) {
        y = n - 1;
        while (y > 0 && !(running[y] > running[y - 1])) --y;
      }
      const double p = (running[y] - (y > 0 ? running[y - 1] : 0.0)) / targetSum;
      if (!(p > 0.0)) continue;
      out.texel = y;
      out.probability = float(p);
      continue;
    }
    double sum = 0.0, keptRatio = 0.0;
    uint32_t kept = 0;
    bool any = false;
    for (int32_t j = 0; j < m; ++j) {
      uint32_t light;
      // Both numbers are taken before the draw can fail, so each trial uses up the same amount of
      // the run.
      const double u = next(), keep = next();
      if (!source.draw(u, light)) continue;
      const double w = tabled && light < n ? double(table[light]) : ratio(light);
      sum += w;
      // A candidate replaces the kept one with chance w / sum: after ratios 1 and 3, the second is
      // kept with chance 3/4. This needs memory for only one light.
      if (keep * sum < w) {
        kept = light;
        keptRatio = w;
        any = true;
      }
    }
    if (!any || !(sum > 0.0)) continue;
    // 1 / W with W = sum / (m x target(kept)) and target = weight x ratio / total.
    const double probability = double(m) * (double(source.weight(kept)) * keptRatio / total) / sum;
    if (!(probability > 0.0) || !std::isfinite(probability)) continue;
    out.texel = kept;
    out.probability = float(probability);
  }
}

}  // namespace zvdx::kernels
