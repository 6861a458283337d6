/*
 * Turns an image's luminance into a two-level table of cumulative probabilities, then draws points
 * from it and reports their density. Stage 0 fills the cells, stage 1 sums along rows in repeated
 * passes, stage 2 copies out the row sums, stage 3 sums those down a column, and stages 4 and 5
 * divide by the totals. In the finished table, row y below H holds the cumulative values within
 * that row, and row H holds those across rows. The stages depend on each other's results through
 * two images that the control words select as input and output.
 */
#include "zvdx/kernels/importance_map_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

namespace {

constexpr uint32_t kControlWords = 52;
constexpr float kPi = 3.14159265358979f;

// The number of doublings needed to reach size, which is the number of prefix-sum passes: 5 gives
// 3, 8 gives 3, 1 gives 0. The 64-bit counter keeps doubling from wrapping to 0 for sizes above
// 2^31.
uint32_t passCount(uint32_t size) {
  uint32_t n = 0;
  for (uint64_t s = 1; s < size; s *= 2) ++n;
  return n;
}

// Smallest index of a row of cumulative values whose value exceeds xi.
uint32_t findInterval(const ImportanceMapImage& map, uint32_t count, float xi, uint32_t row) {
  // count must be at least 1. The strict comparison skips cells of zero probability: for 0.4, 0.4,
  // 1.0 and xi 0.4 the result is 2. When no value exceeds xi, the last index comes back.
  uint32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (map.at(mid, row) > xi)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace

ImportanceMapStage ImportanceMapStage::fromControlWords(const uint32_t* w) {
  // Values fill the stage's fields by position, so this order must follow the declaration. Word
  // 32, just before them, is read separately in setupImportanceMap.
  return {w[33], w[34], w[35], w[36], w[37], w[38], w[39]};
}

void importanceMapThread(const ImportanceMapStage& s, uint32_t x, uint32_t y,
                         const ImportanceMapImage images[2], const ImportanceSource& source, float* total) {
  const uint32_t W = s.width, H = s.height;
  const ImportanceMapImage& in = images[s.input & 1];
  const ImportanceMapImage& out = images[s.output & 1];
  switch (s.stage) {
    case 0: {
      if (x >= W || y >= H) return;
      const float v = (float(y) + 0.5f) / float(H);
      float lum = source((float(x) + 0.5f) / float(W), v);
      if (s.argument == 0) lum *= std::sin(kPi * v);
      // Negative, infinite and NaN values become 0 here, because the later sums would carry them
      // into the cells that follow. The sine above weights a row by its share of the sphere in a
      // latitude-longitude map, near 0 at the top and bottom.
      out.at(x, y) = std::isfinite(lum) && lum > 0.0f ? lum : 0.0f;
      return;
    }
    case 1: {
      if (x >= W || y >= H) return;
      // One step of a prefix sum by doubling: 1, 2, 3, 4 becomes 1, 3, 5, 7 with stride 1, then 1,
      // 3, 6, 10 with stride 2. Input and output must be different images, since other threads
      // still read the old values.
      const uint32_t stride = 1u << s.argument;
      out.at(x, y) = in.at(x, y) + (x >= stride ? in.at(x - stride, y) : 0.0f);
      return;
    }
    case 2: {
      // Only the thread at the last column works, as that cell now holds the whole row's sum.
      // Column W keeps it for stage 5, while column W + 1 starts the sum over rows. With H of 1
      // stage 3 needs no pass, so the total is written here.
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
      // The passes alternate between columns W + 1 and W + 2 of the same image: argument 0 reads
      // the first and writes the second, argument 1 goes back. No thread thus overwrites a value
      // another still needs.
      const uint32_t from = W + 1 + (s.argument & 1), to = W + 1 + ((s.argument + 1) & 1);
      const float value = out.at(from, y) + (y >= stride ? out.at(from, y - stride) : 0.0f);
      out.at(to, y) = value;
      if (s.last && y == H - 1 && total) *total = value;
      return;
    }
    case 4: {
      if (y >= H) return;
      // The parity of the pass count tells which column stage 3 wrote last: for H of 8 that is
      // three passes, hence W + 2. An all-black image gets evenly spaced values, so sampling still
      // works.
      const uint32_t column = W + 1 + (passCount(H) & 1);
      const float sum = out.at(column, H - 1);
      out.at(y, H) = sum > 0.0f ? out.at(column, y) / sum : float(y + 1) / float(H);
      if (y == 0) out.at(W, H) = sum;
      return;
    }
    case 5: {
      // Each thread handles every 32nd column from x, so 32 threads per row cover any width.
      // Dividing in place works because the row sum sits in column W, outside the columns changed
      // here.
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

ImportanceSample sampleImportanceMap(const ImportanceMapImage& map, uint32_t W, uint32_t H, float xi0,
                                     float xi1) {
  // The row is chosen first, from row H, then the column within that row. What remains of each
  // random number within its interval places the point inside the cell. The density is per unit of
  // uv area: on a 2 x 2 table with equal cells it is 0.5 * 0.5 * 4 = 1.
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

float importanceMapPdf(const ImportanceMapImage& map, uint32_t W, uint32_t H, float u, float v) {
  // The negated test also rejects NaN, which a plain "less than 0" test would let through. A
  // coordinate of exactly 1 falls into the last cell.
  if (W == 0 || H == 0 || !(u >= 0.0f && v >= 0.0f)) return 0.0f;
  const uint32_t col = std::min(uint32_t(u * float(W)), W - 1), row = std::min(uint32_t(v * float(H)), H - 1);
  const float rowP = map.at(row, H) - (row ? map.at(row - 1, H) : 0.0f);
  const float colP = map.at(col, row) - (col ? map.at(col - 1, row) : 0.0f);
  return std::max(rowP * colP, 0.0f) * float(W) * float(H);
}

void sourceTexelSpan(uint32_t sourceWidth, uint32_t cell, uint32_t cells, uint32_t& first, uint32_t& end) {
  // Texel t has its centre (t + 0.5) / sourceWidth inside [cell, cell + 1) / cells.
  const uint64_t s = sourceWidth, n = cells;
  // Both ends of a span come from the same rounding, so neighbouring cells share a boundary and
  // count no texel twice: 4 texels over 2 cells give [0, 2) and [2, 4).
  auto firstCentreAtOrAbove = [&](uint64_t c) {
    return uint32_t(std::min<uint64_t>(s, (2 * c * s + n) / (2 * n)));
  };
  first = firstCentreAtOrAbove(cell);
  end = firstCentreAtOrAbove(uint64_t(cell) + 1);
  // With 2 texels over 8 cells, the last cell computes the empty span [2, 2) and takes texel 1
  // instead.
  if (end <= first) {  // a magnified source: the nearest texel
    first = std::min<uint32_t>(sourceWidth - 1, uint32_t((2 * uint64_t(cell) + 1) * s / (2 * n)));
    end = first + 1;
  }
}

namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::Format;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

constexpr uint32_t kControlDataRegister = 7;
constexpr uint32_t kMapRegister = 50;  // 51: the scratch texture
constexpr uint32_t kTotalRegister = 116;
constexpr uint32_t kTextureArrayRegister = 165;

struct ImportanceMapState {
  ImportanceMapStage stage;
  bool usable;
  ImportanceMapImage images[2];
  float* total;
  ResourceView source;
  uint32_t sourceWidth, sourceHeight;
};
// The kernel record names a size and a setup but no clean-up, so members must not need a
// destructor.
static_assert(std::is_trivially_destructible_v<ImportanceMapState>);

bool resolveImage(const ResourceView& v, uint32_t width, uint32_t height, ImportanceMapImage& out) {
  if (!v.bound() || v.kind != ViewKind::Texture2D || v.format != Format::R32Float || !v.subresources)
    return false;
  const d3d12::engine::Subresource& s = v.subresources[0];
  if (s.width < width || s.height < height || s.rowPitch % 4 != 0) return false;
  // The pitch is converted from bytes to floats, which is why one not divisible by 4 is refused.
  out = {reinterpret_cast<float*>(v.data + s.offset), s.rowPitch / 4};
  return true;
}

void setupImportanceMap(const BindingContext& b, void* memory) {
  // The state starts zeroed, and usable is set last, so an early return leaves launches that do
  // nothing.
  auto* s = new (memory) ImportanceMapState();
  uint32_t words[kControlWords] = {};
  const d3d12::engine::ConstantData control = b.constants(kControlDataRegister, 0);
  for (uint32_t i = 0; i < kControlWords; ++i) words[i] = control.load<uint32_t>(i * 4);
  s->stage = ImportanceMapStage::fromControlWords(words);
  const uint32_t W = s->stage.width, H = s->stage.height;
  if (!control.bound() || W == 0 || H == 0) return;
  // The extra 32 columns and 4 rows hold the row sums, the two summing columns, row H and the area
  // that stage 5 clears.
  for (uint32_t i = 0; i < 2; ++i)
    if (!resolveImage(b.unorderedAccess(kMapRegister + i, 0), W + 32, H + 4, s->images[i])) return;
  const ResourceView total = b.unorderedAccess(kTotalRegister, 0);
  if (total.bound() && total.kind == ViewKind::Buffer && total.size >= 4)
    s->total = reinterpret_cast<float*>(total.data);
  // Only stage 0 reads the source. A missing one is no failure: its width stays 0, the cells
  // become black, and stages 4 and 5 turn them into a uniform table.
  if (s->stage.stage == 0) {
    const ResourceView source = b.shaderResource(kTextureArrayRegister + words[32], 0);
    const d3d12::engine::Uint3 size = d3d12::engine::textureSize(source);
    if (source.bound() && source.isTexture() && size.x > 0 && size.y > 0) {
      s->source = source;
      s->sourceWidth = size.x;
      s->sourceHeight = size.y;
    }
  }
  s->usable = true;
}

// The mean luminance of the source texels under a table cell; a missing
// source is black.
float cellLuminance(const ImportanceMapState& s, float u, float v) {
  if (!s.sourceWidth) return 0.0f;
  const uint32_t W = s.stage.width, H = s.stage.height;
  const uint32_t cx = std::min(W - 1, uint32_t(u * float(W))), cy = std::min(H - 1, uint32_t(v * float(H)));
  uint32_t x0, x1, y0, y1;
  sourceTexelSpan(s.sourceWidth, cx, W, x0, x1);
  sourceTexelSpan(s.sourceHeight, cy, H, y0, y1);
  // A very large source: an evenly spread subset of the texels stands for the cell.
  const uint32_t stepX = std::max(1u, (x1 - x0) / 64), stepY = std::max(1u, (y1 - y0) / 64);
  double sum = 0.0;
  uint32_t n = 0;
  // The steps bound the work per cell: a span of 256 texels is read in steps of 4, one of 127 in
  // full, so at most 127 are read per axis.
  for (uint32_t y = y0; y < y1; y += stepY)
    for (uint32_t x = x0; x < x1; x += stepX) {
      const d3d12::engine::Float4 t = d3d12::engine::loadTexel(s.source, x, y);
      const float lum = 0.2126f * t.x + 0.7152f * t.y + 0.0722f * t.z;
      sum += std::isfinite(lum) && lum > 0.0f ? lum : 0.0f;
      ++n;
    }
  return n ? float(sum / n) : 0.0f;
}

void importanceMapRange(const d3d12::rt::LaunchRange& range, d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<ImportanceMapState>();
  if (!s.usable) return;
  const ImportanceSource source = [&s](float u, float v) { return cellLuminance(s, u, v); };
  for (uint64_t i = range.begin; i < range.end; ++i) {
    const d3d12::engine::Uint3 index = range.index(i);
    importanceMapThread(s.stage, index.x, index.y, s.images, source, s.total);
  }
}

void importanceMapLaunch(d3d12::rt::ShaderContext& c) {
  const d3d12::engine::Uint3 dims = c.launchDimensions();
  // Flattens the launch index row by row, so (3, 2) in a launch 10 wide is 23, and runs it as a
  // range of one.
  const uint64_t first = c.launchIndex().x + uint64_t(c.launchIndex().y) * dims.x;
  importanceMapRange({first, first + 1, dims}, c);
}

const d3d12::rt::RayGenerationKernel kImportanceMapRayGen{kImportanceMapRayGenName,
                                                          sizeof(ImportanceMapState), &setupImportanceMap,
                                                          &importanceMapLaunch, &importanceMapRange};

}  // namespace

void registerImportanceMapKernels(d3d12::engine::KernelRegistry& registry) {
  d3d12::rt::registerRayTracingKernel(registry, kImportanceMapRayGen);
}

}  // namespace zvdx::kernels
