/*
 * Runs the mip generation kernel on host memory and compares each generated level with a plain
 * reduction in double precision. A test fills level 0 of an Image, copies it, reduces the copy
 * with referenceChain and the original with MipRun, then measures the gap with worstDifference.
 * Other tests compare two kernel runs byte for byte, which needs no reference. A MipRun keeps its
 * group counter between runs, so tests that reuse one also check that the kernel hands it back at
 * 0.
 */
#include "zvdx/kernels/mip_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/records/mip_constants.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

// A 2D texture with its full mip chain in host memory.
struct Image {
  Image(Format f, uint32_t w, uint32_t h)
      : format(f),
        layout(computeTextureLayout(f, ResourceDimension::Texture2D, w, h, 1, 0)),
        bytes(layout.totalBytes) {}

  const Subresource& level(uint32_t k) const { return layout.subresources[k]; }
  // Works for reads and writes at any level. Rows are stepped by the level's own rowPitch, not by
  // width times texel size, so row padding does no harm.
  std::byte* texel(uint32_t k, uint32_t x, uint32_t y) {
    const Subresource& s = level(k);
    return bytes.data() + s.offset + size_t(y) * s.rowPitch + size_t(x) * formatInfo(format).bytes;
  }
  Float4 load(uint32_t k, uint32_t x, uint32_t y) { return decodeTexel(format, texel(k, x, y)); }
  // Built from the current bytes pointer at each call, so a copied Image gives views of its own
  // memory. A view must not be used after its Image is gone.
  ResourceView view(uint32_t mostDetailed, uint32_t count) {
    return textureView(bytes.data(), layout, ViewKind::Texture2D, format, mostDetailed, count);
  }

  Format format;
  // Must stay declared before bytes: members are initialised in this order, and the size of bytes
  // is read from layout.
  TextureLayout layout;
  std::vector<std::byte> bytes;
};

// Counts the levels below level 0, by the longer side and at most 12. For 100 x 60, log2(100) is
// about 6.6, which gives 6; for 4096 x 4 it gives 12.
uint32_t levelsOf(uint32_t w, uint32_t h) {
  return std::min(uint32_t(std::floor(std::log2(float(std::max(w, h))))), 12u);
}

// Level 0 from a seeded generator: [0, 1] for normalised formats, [-2, 2] for
// float ones so that negative texels take part too.
void fill(Image& img, uint32_t seed) {
  std::mt19937 rng(seed);
  const bool signedRange = formatInfo(img.format).numeric == Numeric::Float;
  std::uniform_real_distribution<float> value(signedRange ? -2.0f : 0.0f, signedRange ? 2.0f : 1.0f);
  const Subresource& s = img.level(0);
  // Four values are drawn for each texel whatever the format's channel count, row by row, so a
  // seed and a size fix the contents.
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x)
      encodeTexel(img.format, {value(rng), value(rng), value(rng), value(rng)}, img.texel(0, x, y));
}

// The reduction written out plainly: decode each stored texel of the level
// above by the colour mode, average the clamped 2 x 2 block, encode.
double refToLinear(double c, int mode, double e) {
  // The power is taken of the magnitude and the sign put back, since std::pow of a negative base
  // with a fractional exponent is NaN. With mode 1 and e = 0.5, -2 becomes about -1.414, and
  // refFromLinear brings it back to -2. Modes other than 1 and 2 return the value as stored.
  const double a = std::fabs(c), s = c < 0 ? -1.0 : 1.0;
  if (mode == 1) return s * std::pow(a, e);
  if (mode == 2) return s * (a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4));
  return c;
}
double refFromLinear(double c, int mode, double e) {
  const double a = std::fabs(c), s = c < 0 ? -1.0 : 1.0;
  if (mode == 1) return s * std::pow(a, 1.0 / e);
  if (mode == 2) return s * (a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055);
  return c;
}

// Goes down one level at a time and reads back the encoded texels of the level above, so rounding
// to the format builds up from level to level as it does in the kernel. Averaging level 0 directly
// would drift away from that.
void referenceChain(Image& ref, uint32_t levels, int mode, double e) {
  for (uint32_t k = 1; k <= levels; ++k) {
    const Subresource &src = ref.level(k - 1), &dst = ref.level(k);
    for (uint32_t y = 0; y < dst.height; ++y)
      for (uint32_t x = 0; x < dst.width; ++x) {
        double sum[4] = {};
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t i = 0; i < 2; ++i) {
            // The clamp matters once a side has shrunk to 1: for a 2 x 1 source, j = 1 reads row 0
            // again, so both texels count twice and the divisor stays 4. With an odd width of 37,
            // level 1 has 18 columns, the last reads columns 34 and 35, and column 36 takes no
            // part.
            const Float4 t =
                ref.load(k - 1, std::min(2 * x + i, src.width - 1), std::min(2 * y + j, src.height - 1));
            // Only the three colour channels pass through the mode; alpha is averaged as stored,
            // and the encoding below follows the same split.
            for (int c = 0; c < 4; ++c) sum[c] += c < 3 ? refToLinear(t[c], mode, e) : t[c];
          }
        Float4 out;
        for (int c = 0; c < 4; ++c) out[c] = float(c < 3 ? refFromLinear(sum[c] / 4, mode, e) : sum[c] / 4);
        encodeTexel(ref.format, out, ref.texel(k, x, y));
      }
  }
}

// Runs the kernel as the pass records it: all levels in one dispatch, or one
// dispatch per level.
class MipRun {
 public:
  MipRun() {
    registerMipKernels(m_registry);
    m_kernel = m_registry.findCompute(kGenerateMipsKernelName);
  }

  // The image's lower levels are overwritten in place. The assertion only leaves this method, so a
  // missing kernel fails here while the calling test goes on.
  void run(Image& img, int mode, float exponent, bool perLevel) {
    ASSERT_NE(m_kernel, nullptr);
    const Subresource& base = img.level(0);
    const uint32_t w = base.width, h = base.height, levels = levelsOf(w, h);
    // One group for each started 64 x 64 tile of level 0: width 100 gives (99 >> 6) + 1 = 2 and
    // height 60 gives 1. The product goes into the constants, as the last group can only be told
    // by knowing how many there are.
    const uint32_t gx = ((w - 1) >> 6) + 1, gy = ((h - 1) >> 6) + 1;
    // The closing -1 is levelIndex and selects the run that makes all levels in one dispatch; the
    // loop below replaces it with a level number.
    MipConstants c{levels, gx * gy, 1.0f / float(w), 1.0f / float(h), mode, exponent, 1.0f / exponent, -1};
    FixedBindings b;
    b.setConstants(0, 10, &c, sizeof c);
    b.setUnorderedAccess(0, 0, bufferView(reinterpret_cast<std::byte*>(&counter), 4, 4));
    b.setShaderResource(1, 0, img.view(0, ~0u));
    // Level 6 is bound twice, here at range 2 and again by the loop at range 8. Smaller images
    // have no such level to bind.
    if (levels >= 6) b.setUnorderedAccess(2, 0, img.view(6, 1));
    for (uint32_t k = 1; k <= levels; ++k) b.setUnorderedAccess(2 + k, 0, img.view(k, 1));
    if (!perLevel) {
      dispatchCompute(d3d12::deviceExecutor(), *m_kernel, b, gx, gy, 1);
      return;
    }
    // Ascending order is required, because level j + 1 is made from level j. The group counts are
    // the size of the level being written, so j = 0 dispatches by level 1.
    for (uint32_t j = 0; j < levels; ++j) {
      c.levelIndex = int32_t(j);
      dispatchCompute(d3d12::deviceExecutor(), *m_kernel, b, img.level(j + 1).width, img.level(j + 1).height,
                      1);
    }
  }

  uint32_t counter = 0;

 private:
  KernelRegistry m_registry;
  const ComputeKernel* m_kernel = nullptr;
};

// Largest channel difference of level k between two images, in units of
// the format's resolution near the values.
double worstDifference(Image& a, Image& b, uint32_t k) {
  const FormatInfo& info = formatInfo(a.format);
  double worst = 0;
  const Subresource& s = a.level(k);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      const Float4 p = a.load(k, x, y), q = b.load(k, x, y);
      for (int c = 0; c < 4; ++c) {
        // Float formats get a step relative to the second image's value, never below that of 1, so
        // the reference belongs in b. A half float near 2 has a unit of 0.002, a 32-bit one
        // 0.000002; the other formats use one 8-bit step.
        const double unit =
            info.numeric == Numeric::Float
                ? std::max(1.0, double(std::fabs(q[c]))) * (info.bytes / info.channels == 2 ? 1e-3 : 1e-6)
                : 1.0 / 255.0;
        worst = std::max(worst, std::fabs(double(p[c]) - double(q[c])) / unit);
      }
    }
  return worst;
}

TEST(MipKernels, MipKernel_LevelsEqualTheReferenceReduction) {
  const struct {
    const char* name;
    Format format;
    uint32_t width, height;
    int mode;
    float exponent;
    bool perLevel;
  } cases[] = {
      {"rgba8 as stored, one run with the last-group levels", Format::R8G8B8A8Unorm, 256, 256, 0, 1.0f,
       false},
      {"rgba8 sRGB mode, many groups", Format::R8G8B8A8Unorm, 1024, 512, 2, 1.0f, false},
      {"rgba8 power 2.2, odd sizes level by level", Format::R8G8B8A8Unorm, 100, 60, 1, 2.2f, true},
      {"half float power 2.2, strip four rows high", Format::R16G16B16A16Float, 4096, 4, 1, 2.2f, false},
      {"float with negative texels level by level", Format::R32Float, 37, 129, 0, 1.0f, true},
      {"float power 0.5 with negative texels", Format::R32G32B32A32Float, 128, 128, 1, 0.5f, false},
      {"sRGB format as raw data", Format::R8G8B8A8UnormSrgb, 64, 32, 3, 1.0f, false},
      {"bgra8 sRGB mode, a single level", Format::B8G8R8A8Unorm, 2, 1, 2, 1.0f, false},
  };
  // Shared by all cases, so a counter left over from one would upset the next.
  MipRun runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(c.format, c.width, c.height);
    fill(img, c.width * 31 + c.height);
    Image ref = img;
    const uint32_t levels = levelsOf(c.width, c.height);
    referenceChain(ref, levels, c.mode, c.exponent);
    runner.run(img, c.mode, c.exponent, c.perLevel);
    EXPECT_EQ(runner.counter, 0u);  // left ready for the next run
    // The limit allows one step of the format, with a little slack for the division by the unit.
    for (uint32_t k = 1; k <= levels; ++k) EXPECT_LE(worstDifference(img, ref, k), 1.01) << "level " << k;
    // Only the generated levels are written.
    for (uint32_t k = levels + 1; k < img.layout.mipLevels; ++k) {
      const Subresource& s = img.level(k);
      for (uint32_t x = 0; x < s.width; ++x) EXPECT_EQ(img.load(k, x, 0), Float4{}) << "level " << k;
    }
  }
}

TEST(MipKernels, MipKernel_BothDispatchShapesGiveTheSameBytes) {
  // Each level is made from the stored texels of the one above, so the
  // one-run and the per-level paths agree bit for bit.
  MipRun runner;
  for (const auto format : {Format::R8G8B8A8Unorm, Format::R16G16B16A16Float}) {
    Image once(format, 512, 128);
    fill(once, 7);
    Image perLevel = once;
    runner.run(once, 2, 1.0f, false);
    runner.run(perLevel, 2, 1.0f, true);
    EXPECT_EQ(once.bytes, perLevel.bytes) << formatInfo(format).bytes;
  }
}

TEST(MipKernels, MipKernel_CounterElectsTheLastGroupRunAfterRun) {
  // A counter not returned to 0 would make the second run's tail levels
  // start early (or never).
  MipRun runner;
  for (uint32_t seed : {1u, 2u, 3u}) {
    Image img(Format::R8G8B8A8Unorm, 512, 512);
    fill(img, seed);
    Image ref = img;
    // 512 halves nine times to reach 1, and 8 x 8 groups take part in the count.
    referenceChain(ref, 9, 0, 1.0);
    runner.run(img, 0, 1.0f, false);
    ASSERT_EQ(runner.counter, 0u);
    for (uint32_t k = 7; k <= 9; ++k) EXPECT_LE(worstDifference(img, ref, k), 1.01) << "level " << k;
  }
}

// Both images start from the same texels, so comparing all bytes shows that mode 1 with exponent 0
// falls back to the result of mode 0 on each level.
TEST(MipKernels, MipKernel_UnusableExponentAveragesAsStored) {
  MipRun runner;
  Image zero(Format::R8G8B8A8Unorm, 64, 64);
  fill(zero, 5);
  Image linear = zero;
  runner.run(zero, 1, 0.0f, false);  // 1 / exponent is infinite
  runner.run(linear, 0, 1.0f, false);
  EXPECT_EQ(zero.bytes, linear.bytes);
}

TEST(MipKernels, MipKernel_IntegerTexturesAreLeftAlone) {
  MipRun runner;
  Image img(Format::R32Uint, 16, 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) std::memcpy(img.texel(0, x, y), &x, 4);
  const std::vector<std::byte> before = img.bytes;
  runner.run(img, 0, 1.0f, false);
  EXPECT_EQ(img.bytes, before);
}

}  // namespace
}  // namespace zvdx::kernels
