#include "zvdx/kernels/scaler_kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/records/scaler_config.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) { return std::fabs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Makes the taps sum to 1 with their first moment at the sample position:
// w_k + a + b d_k, d_k the tap's offset from the sample.
void normaliseTaps(double (&w)[kScalerTaps], const double (&d)[kScalerTaps]) {
  double s0 = 0, s1 = 0, n = kScalerTaps, sd = 0, sdd = 0;
  for (int k = 0; k < kScalerTaps; ++k) {
    s0 += w[k];
    s1 += w[k] * d[k];
    sd += d[k];
    sdd += d[k] * d[k];
  }
  // Solve [n sd; sd sdd] [a b] = [1 - s0, -s1].
  const double det = n * sdd - sd * sd;
  const double a = ((1 - s0) * sdd - sd * -s1) / det, b = (n * -s1 - sd * (1 - s0)) / det;
  for (int k = 0; k < kScalerTaps; ++k) w[k] += a + b * d[k];
}

void fillTable(float (&table)[2][kScalerPhases][4], double (*kernel)(double)) {
  for (int p = 0; p < kScalerPhases; ++p) {
    const double f = double(p) / kScalerPhases;  // sample position past tap 3
    double w[kScalerTaps], d[kScalerTaps];
    for (int k = 0; k < kScalerTaps; ++k) {
      d[k] = double(k - 3) - f;
      w[k] = kernel(d[k]);
    }
    normaliseTaps(w, d);
    for (int k = 0; k < kScalerTaps; ++k) table[k / 4][p][k % 4] = float(w[k]);
  }
}

// Lanczos window over the 8 taps.
double windowedSinc(double x) { return std::fabs(x) >= 4.0 ? 0.0 : sinc(x) * sinc(x / 4.0); }
// The unsharp mask's blur.
double gaussian(double x) { return std::exp(-0.5 * x * x / (1.2 * 1.2)); }

struct ScalerState {
  ResourceView source, coefScaler, coefUsm, destination;
  ScalerConfig config;
};

void scalerSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<ScalerState*>(state);
  s.source = bindings.shaderResource(0, 0);
  s.coefScaler = bindings.shaderResource(1, 0);
  s.coefUsm = bindings.shaderResource(2, 0);
  s.destination = bindings.unorderedAccess(0, 0);
  const ConstantData cb = bindings.constants(0, 1);
  s.config.inputWidth = cb.load<uint32_t>(0);
  s.config.inputHeight = cb.load<uint32_t>(4);
  s.config.outputWidth = cb.load<uint32_t>(8);
  s.config.outputHeight = cb.load<uint32_t>(12);
  s.config.scaleX = cb.load<float>(16);
  s.config.scaleY = cb.load<float>(20);
  s.config.sharpness = cb.load<float>(24);
  s.config.hdrMode = cb.load<uint32_t>(28);
}

// Both filters at once along one axis: the 8 taps of phase `phase`.
void tapsOf(const ResourceView& table, uint32_t phase, float (&out)[kScalerTaps]) {
  const Float4 a = loadTexel(table, phase, 0), b = loadTexel(table, phase, 1);
  const float v[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
  std::copy(v, v + 8, out);
}

void scalePixel(const ScalerState& s, uint32_t x, uint32_t y) {
  const ScalerConfig& c = s.config;
  // Source position of the pixel centre, split into a first tap and a phase.
  auto split = [](float position, int& first, uint32_t& phase) {
    const float base = std::floor(position);
    first = int(base) - 3;
    phase = std::min(uint32_t((position - base) * kScalerPhases), uint32_t(kScalerPhases - 1));
  };
  int fx, fy;
  uint32_t px, py;
  split((float(x) + 0.5f) * c.scaleX - 0.5f, fx, px);
  split((float(y) + 0.5f) * c.scaleY - 0.5f, fy, py);
  float sx[8], sy[8], ux[8], uy[8];
  tapsOf(s.coefScaler, px, sx);
  tapsOf(s.coefScaler, py, sy);
  tapsOf(s.coefUsm, px, ux);
  tapsOf(s.coefUsm, py, uy);
  Float4 sharp{0, 0, 0, 0}, blur{0, 0, 0, 0};
  const int maxX = int(c.inputWidth) - 1, maxY = int(c.inputHeight) - 1;
  for (int j = 0; j < kScalerTaps; ++j) {
    const uint32_t yy = uint32_t(std::clamp(fy + j, 0, maxY));
    Float4 rowSharp{0, 0, 0, 0}, rowBlur{0, 0, 0, 0};
    for (int i = 0; i < kScalerTaps; ++i) {
      const Float4 t = loadTexel(s.source, uint32_t(std::clamp(fx + i, 0, maxX)), yy);
      rowSharp = {rowSharp.x + sx[i] * t.x, rowSharp.y + sx[i] * t.y, rowSharp.z + sx[i] * t.z,
                  rowSharp.w + sx[i] * t.w};
      rowBlur = {rowBlur.x + ux[i] * t.x, rowBlur.y + ux[i] * t.y, rowBlur.z + ux[i] * t.z, rowBlur.w + ux[i] * t.w};
    }
    sharp = {sharp.x + sy[j] * rowSharp.x, sharp.y + sy[j] * rowSharp.y, sharp.z + sy[j] * rowSharp.z,
             sharp.w + sy[j] * rowSharp.w};
    blur = {blur.x + uy[j] * rowBlur.x, blur.y + uy[j] * rowBlur.y, blur.z + uy[j] * rowBlur.z,
            blur.w + uy[j] * rowBlur.w};
  }
  const float k = c.sharpness;
  Float4 v{sharp.x + k * (sharp.x - blur.x), sharp.y + k * (sharp.y - blur.y), sharp.z + k * (sharp.z - blur.z),
           sharp.w + k * (sharp.w - blur.w)};
  if (c.hdrMode == 0) {
    v = {std::clamp(v.x, 0.0f, 1.0f), std::clamp(v.y, 0.0f, 1.0f), std::clamp(v.z, 0.0f, 1.0f),
         std::clamp(v.w, 0.0f, 1.0f)};
  }
  storeTexel(s.destination, x, y, 0, v);
}

// Thread t of the group takes pixels t, t + 256 and t + 512 of its 32 x 24 tile.
void scalerGroup(const ComputeGroup& group, const KernelContext& context) {
  const auto& s = context.stateAs<ScalerState>();
  const uint32_t x0 = group.groupId.x * kScalerTileWidth, y0 = group.groupId.y * kScalerTileHeight;
  for (uint32_t t = 0; t < kScalerGroupThreads; ++t)
    for (uint32_t p = t; p < kScalerTileWidth * kScalerTileHeight; p += kScalerGroupThreads) {
      const uint32_t x = x0 + p % kScalerTileWidth, y = y0 + p / kScalerTileWidth;
      if (x < s.config.outputWidth && y < s.config.outputHeight) scalePixel(s, x, y);
    }
}

const ComputeKernel kScaler{"viewportScaler", {kScalerGroupThreads, 1, 1}, sizeof(ScalerState), &scalerSetup,
                            &scalerGroup};

}  // namespace

void makeScalerTables(ScalerTables& out) {
  fillTable(out.scaler, &windowedSinc);
  fillTable(out.usm, &gaussian);
}

ScalerConfig makeScalerConfig(float sharpness, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
  ScalerConfig c;
  c.inputWidth = inW;
  c.inputHeight = inH;
  c.outputWidth = outW;
  c.outputHeight = outH;
  c.scaleX = outW ? float(inW) / float(outW) : 1.0f;
  c.scaleY = outH ? float(inH) / float(outH) : 1.0f;
  c.sharpness = std::clamp(sharpness, 0.0f, 1.0f);
  c.hdrMode = 0;
  return c;
}

void registerScalerKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kScaler); }

}  // namespace zvdx::kernels
