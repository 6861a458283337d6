/*
 * Tests the scaler's coefficient tables on their own, then the scaler pass that reads them as
 * textures. The device tests go through scale(), which turns a function of x and y into a grey
 * source image, dispatches the pass and returns one channel. The output is held against images
 * whose result is known in advance, and against scalerReference(), which works out the same filter
 * pixel by pixel.
 */
#include "zvdx/kernels/scaler_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/kernels/records/scaler_config.h"

namespace zvdx::testing {
namespace {

TEST(ViewportScalerTables, EveryPhaseSumsToOneAndKeepsItsCentre) {
  kernels::ScalerTables tables;
  kernels::makeScalerTables(tables);
  for (auto* table : {&tables.scaler, &tables.usm})
    for (int p = 0; p < kernels::kScalerPhases; ++p) {
      double sum = 0, moment = 0;
      for (int k = 0; k < kernels::kScalerTaps; ++k) {
        // The eight taps of a phase are stored as two groups of four: tap 5 is entry 1 of group 1.
        const double w = (*table)[k / 4][p][k % 4];
        sum += w;
        // Tap 3 is the source pixel at or before the sample point, and p / kScalerPhases the
        // fraction beyond it. A zero first moment about that point means a linear ramp comes
        // through without a shift.
        moment += w * (k - 3 - double(p) / kernels::kScalerPhases);
      }
      EXPECT_NEAR(sum, 1.0, 1e-5) << p;
      EXPECT_NEAR(moment, 0.0, 1e-5) << p;
    }
  // Phase 0 of the scaler lands on tap 3.
  EXPECT_NEAR(tables.scaler[0][0][3], 1.0f, 1e-3f);
}

class ViewportScalerTest : public RasterTest {
 protected:
  static uint8_t* hostRow(const Texture& t, int y) { return const_cast<uint8_t*>(row<uint8_t>(t, y)); }

  Texture texture(int w, int h, int bytesPerChannel, bool uav, const char* name) {
    return context->createTexture2D(w, h, 4, bytesPerChannel, 0.0f, 0, 2,
                                    uav ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE,
                                    uav ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : D3D12_RESOURCE_STATE_COMMON, name);
  }

  // Scales an inW x inH image given by `value(x, y)` (0 to 255) with the
  // sharpness and returns the red channel of the result.
  std::vector<uint8_t> scale(int inW, int inH, int outW, int outH, float sharpness,
                             const std::function<int(int, int)>& value) {
    Texture source = texture(inW, inH, 1, false, "source");
    for (int y = 0; y < inH; ++y) {
      uint8_t* r = hostRow(source, y);
      for (int x = 0; x < inW; ++x) {
        const uint8_t v = uint8_t(value(x, y));
        r[4 * x] = r[4 * x + 1] = r[4 * x + 2] = v;
        r[4 * x + 3] = 255;
      }
    }
    kernels::ScalerTables tables;
    kernels::makeScalerTables(tables);
    // Four floats to a texel: the column is the phase, row 0 holds taps 0 to 3 and row 1 taps 4 to
    // 7. The copy goes row by row, since texture rows need not be adjacent in memory.
    Texture coefScaler = texture(64, 2, 4, false, "nisCoefScaler"), coefUsm = texture(64, 2, 4, false, "nisCoefUSM");
    for (int y = 0; y < 2; ++y) {
      std::memcpy(hostRow(coefScaler, y), tables.scaler[y], sizeof tables.scaler[y]);
      std::memcpy(hostRow(coefUsm, y), tables.usm[y], sizeof tables.usm[y]);
    }
    Texture out = texture(outW, outH, 1, true, "texFinalUpscaled");
    RasterPassDesc desc;
    desc.textureCount = 3;
    desc.constantBufferSizes.append(int(sizeof(kernels::ScalerConfig)));
    desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    desc.hasUavs = true;
    RasterPass pass = context->createScalerPass(desc);
    const kernels::ScalerConfig config =
        kernels::makeScalerConfig(sharpness, uint32_t(inW), uint32_t(inH), uint32_t(outW), uint32_t(outH));
    pass.setConstantBufferData(0, &config);
    pass.textures[0] = &source;
    pass.textures[1] = &coefScaler;
    pass.textures[2] = &coefUsm;
    pass.renderTargets[0] = &out;
    context->descriptorCursor = 0;
    // One group covers 32 x 24 output pixels, and the count is rounded up to reach the right and
    // bottom edges: 240 x 135 takes 8 x 6 groups, which span 256 x 144.
    pass.dispatch((uint32_t(outW) + 31) / 32, (uint32_t(outH) + 23) / 24);
    run();
    std::vector<uint8_t> red(size_t(outW) * outH);
    for (int y = 0; y < outH; ++y)
      for (int x = 0; x < outW; ++x) red[size_t(y) * outW + x] = row<uint8_t>(out, y)[4 * x];
    return red;
  }
};

TEST_F(ViewportScalerTest, FlatAndLinearImagesPassThrough) {
  const int inW = 160, inH = 90, outW = 240, outH = 135;
  for (float sharpness : {0.25f, 1.0f}) {
    SCOPED_TRACE(sharpness);
    std::vector<uint8_t> flat = scale(inW, inH, outW, outH, sharpness, [](int, int) { return 117; });
    // On a flat image the sharp and blurred results agree, as both tables sum to one, so sharpness
    // adds nothing and the match is exact.
    for (uint8_t v : flat) ASSERT_EQ(v, 117);
    // A ramp along x: output pixel x sits at source (x + 0.5) * 2/3 - 0.5.
    std::vector<uint8_t> ramp = scale(inW, inH, outW, outH, sharpness, [](int x, int) { return 20 + x; });
    // Close to the border some taps fall outside the image and repeat the edge pixel, which bends
    // the ramp.
    for (int y = 8; y < outH - 8; ++y)
      for (int x = 8; x < outW - 8; ++x) {
        // Output x = 8 sits at source 5.17 and should read 25.17; the tolerance of 1 leaves room
        // for rounding to 8 bits.
        const double expected = 20 + ((x + 0.5) * inW / outW - 0.5);
        ASSERT_NEAR(ramp[size_t(y) * outW + x], expected, 1.0) << x << " " << y;
      }
  }
}

TEST_F(ViewportScalerTest, KeepsTheMeanOfADetailedImage) {
  const int inW = 128, inH = 72, outW = 192, outH = 108;
  // The values stay between 38 and 218, which leaves the sharpening room to overshoot before a
  // clamp at black or white could move the mean.
  auto pattern = [](int x, int y) { return 128 + int(90 * std::sin(x * 0.7) * std::cos(y * 0.45)); };
  std::vector<uint8_t> out = scale(inW, inH, outW, outH, 0.25f, pattern);
  double inMean = 0, outMean = 0;
  for (int y = 0; y < inH; ++y)
    for (int x = 0; x < inW; ++x) inMean += pattern(x, y);
  inMean /= inW * inH;
  for (uint8_t v : out) outMean += v;
  outMean /= double(out.size());
  EXPECT_NEAR(outMean, inMean, 0.01 * inMean);
}

// The filter written out per pixel from the tables, in double precision.
double scalerReference(const kernels::ScalerTables& t, int inW, int inH, int outW, int outH, float sharpness,
                       const std::function<int(int, int)>& value, int x, int y) {
  // The position as the kernel computes it, in single precision.
  auto split = [](float position, int& first, int& phase) {
    // Going from 100 to 150 pixels, output 10 sits at 6.5: tap 0 is source pixel 3 and the phase
    // is halfway. The phase is cut, not rounded, so double precision could land on its neighbour.
    // The min catches a tiny negative position, whose fraction rounds up to 1.
    const float base = std::floor(position);
    first = int(base) - 3;
    phase = std::min(int((position - base) * kernels::kScalerPhases), kernels::kScalerPhases - 1);
  };
  int fx, fy, px, py;
  split((float(x) + 0.5f) * (float(inW) / float(outW)) - 0.5f, fx, px);
  split((float(y) + 0.5f) * (float(inH) / float(outH)) - 0.5f, fy, py);
  auto tap = [](const float (&table)[2][kernels::kScalerPhases][4], int phase, int k) {
    return double(table[k / 4][phase][k % 4]);
  };
  double sharp = 0, blur = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const double v = value(std::clamp(fx + i, 0, inW - 1), std::clamp(fy + j, 0, inH - 1)) / 255.0;
      sharp += tap(t.scaler, py, j) * tap(t.scaler, px, i) * v;
      blur += tap(t.usm, py, j) * tap(t.usm, px, i) * v;
    }
  // Unsharp masking: sharp 0.6, blur 0.5 and sharpness 0.5 give 0.65, or 165.75 out of 255.
  return 255.0 * std::clamp(sharp + sharpness * (sharp - blur), 0.0, 1.0);
}

TEST_F(ViewportScalerTest, EveryPixelIsTheSeparableFilterOfItsSource) {
  kernels::ScalerTables tables;
  kernels::makeScalerTables(tables);
  auto noise = [](int x, int y) { return int((uint32_t(x * 73856093) ^ uint32_t(y * 19349663)) % 256u); };
  struct Case {
    int inW, inH, outW, outH;
    const char* what;
  };
  // The second case needs 3 x 3 groups, the last column of them only 6 pixels wide and the last
  // row 1 high. In the third, a group's 32 columns span 210 source columns.
  const Case cases[] = {
      {100, 60, 150, 90, "upscaled: the group's row cache"},
      {37, 23, 70, 49, "tiles cut by the image edge"},
      {420, 30, 64, 48, "strong reduction along x: pixel by pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> out = scale(c.inW, c.inH, c.outW, c.outH, 0.5f, noise);
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x)
        ASSERT_NEAR(out[size_t(y) * c.outW + x],
                    scalerReference(tables, c.inW, c.inH, c.outW, c.outH, 0.5f, noise, x, y), 1.0)
            << x << " " << y;
  }
}

}  // namespace
}  // namespace zvdx::testing
