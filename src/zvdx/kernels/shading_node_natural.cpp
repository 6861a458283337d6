// The noise and natural-texture callables. Noises fade their octaves finer
// than the footprint towards the noise's mean; the textures built on cells
// or thresholds fade towards the colour at the noise's mean.
#include <cmath>

#include "zvdx/kernels/shading_node_procedural.h"
#include "zvdx/kernels/shading_node_procedural_node.h"

namespace zvdx::kernels {

using namespace procedural;

namespace {

Vec3 scaledBy(Vec3 p, float s) { return {p.x * s, p.y * s, p.z * s}; }
// 1 / size, or 1 for a size that is not a positive finite number.
float inverseSize(float size) { return size > 1e-9f && std::isfinite(size) ? 1.0f / size : 1.0f; }

float fractalValue(const ProcNode& n, Vec3 p, float footprint, int32_t octaves) {
  noise::Fractal f;
  f.octaves = octaves;
  return noise::fractal(n.noiseTable(), p, footprint, f);
}

}  // namespace

// 82: fractal noise from frequency_mult_final, octaves of frequency_ratio and
// persistence; noiseType 1 simplex, inflection turbulence. Value in [0, 1]:
// mean 0.5, or kAbsGradientMean x amplitude with inflection.
void texNoise(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(58)) return;
  Vec3 q = n.uvw(8, 0x2);
  float fp = n.footprint();
  if (n.isSet(0x800)) {
    const Rgba o = n.texColor(46, 0x400);
    q = {q.x - finiteOr(o.r, 0.0f), q.y - finiteOr(o.g, 0.0f), q.z - finiteOr(o.b, 0.0f)};
  }
  if (n.isSet(0x200)) {
    const Rgba s = n.texColor(42, 0x100);
    const float sx = clampTo(s.r, -1e6f, 1e6f), sy = clampTo(s.g, -1e6f, 1e6f), sz = clampTo(s.b, -1e6f, 1e6f);
    q = {q.x * sx, q.y * sy, q.z * sz};
    fp *= std::fmax(std::fabs(sx), std::fmax(std::fabs(sy), std::fabs(sz)));
  }
  const float implode = clampTo(n.texFloat(50, 0x1000), -1.0f, 1.0f);
  if (implode != 0.0f) {
    const Rgba ic = n.texColor(51, 0x2000);
    const Vec3 centre{finiteOr(ic.r, 0.0f), finiteOr(ic.g, 0.0f), finiteOr(ic.b, 0.0f)};
    const Vec3 d{q.x - centre.x, q.y - centre.y, q.z - centre.z};
    const float r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (r > 1e-6f) {
      const float k = clampTo(std::pow(r, -implode), 0.0f, 1e3f);
      q = {centre.x + d.x * k, centre.y + d.y * k, centre.z + d.z * k};
      fp *= k > 1.0f ? k : 1.0f;
    }
  }
  const float time = finiteOr(n.number(40), 0.0f);
  q.z = n.word(39) == 2 ? time : q.z + time;
  float frequency = n.number(56);
  if (!(frequency > 0.0f) || !std::isfinite(frequency)) frequency = 1.0f;
  noise::Fractal f;
  f.octaves = n.word(17);
  f.lacunarity = n.number(14);
  f.gain = n.number(12);
  f.useSimplex = n.word(18) == 1;
  const bool turbulence = n.word(21) != 0;
  f.mode = turbulence ? noise::FractalMode::Turbulence : noise::FractalMode::Signed;
  const float v = noise::fractal(n.noiseTable(), scaledBy(q, frequency), fp * frequency, f);
  const float amplitude = clampTo(n.number(57), 0.0f, 1e3f);
  const float value = turbulence ? noise::saturate(amplitude * v) : 0.5f + 0.5f * clampTo(amplitude * v, -1.0f, 1.0f);
  const Rgba c1 = n.isSet(0x8) ? scaled(n.texColor(28, 0x4), finiteOr(n.number(36), 1.0f)) : n.plainColor(22);
  const Rgba c2 = n.isSet(0x20) ? scaled(n.texColor(32, 0x10), finiteOr(n.number(37), 1.0f)) : n.plainColor(25);
  n.write(mixColor(c1, c2, value));
}

// 18: noise of feature size `size`, moved along w by `phase`: type 0 one
// octave, 1 fractal, 2 turbulence over `iterations` octaves; then low..high
// stretched to 0..1. Value in [0, 1], mean 0.5 (kAbsGradientMean for
// turbulence) before the stretch.
void texNoiseMax(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(26)) return;
  const float inv = inverseSize(n.texFloat(20, 0x10));
  Vec3 q = scaledBy(n.uvw(8, 0x2), inv);
  q.z += finiteOr(n.texFloat(21, 0x20), 0.0f);
  const int32_t type = n.word(25);
  noise::Fractal f;
  f.octaves = type == 0 ? 1 : int32_t(clampTo(n.texFloat(22, 0x40), 1.0f, 16.0f));
  f.mode = type == 2 ? noise::FractalMode::Turbulence : noise::FractalMode::Signed;
  const float v = noise::fractal(n.noiseTable(), q, n.footprint() * inv, f);
  float value = type == 2 ? v : 0.5f + 0.5f * v;
  const float low = n.texFloat(23, 0x80), high = n.texFloat(24, 0x100);
  if (high > low) value = noise::saturate((value - low) / (high - low));
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8), value));
}

// 93: fractal simplex noise at scale x frequency, octaves of frequency_ratio
// and ratio, warped by distortion; noise_type 1 turbulence; grey of
// (0.5 + 0.5 amplitude n) ^ (1 / gamma). Mean 0.5 ^ (1 / gamma).
void texSimplexNoise(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(24)) return;
  float scale = clampTo(n.texFloat(22, 0x200), -1e6f, 1e6f);
  if (scale == 0.0f) scale = 1.0f;
  float frequency = clampTo(n.texFloat(16, 0x40), 0.0f, 1e6f);
  if (frequency == 0.0f) frequency = 1.0f;
  const float k = std::fabs(scale * frequency);
  Vec3 q = scaledBy(n.uvw(8, 0x2), scale * frequency);
  const float fp = n.footprint() * k;
  const float distortion = clampTo(n.texFloat(13, 0x8), -1e3f, 1e3f);
  if (distortion != 0.0f) {
    const float w = noise::octaveWeight(fp, std::fabs(distortion));
    const Vec3 d = scaledBy(q, distortion);
    q.x += w * clampTo(n.texFloat(14, 0x10), -1e3f, 1e3f) * noise::simplex(n.noiseTable(), {d.x + 17.0f, d.y, d.z});
    q.y += w * clampTo(n.texFloat(15, 0x20), -1e3f, 1e3f) * noise::simplex(n.noiseTable(), {d.x, d.y + 31.0f, d.z});
  }
  noise::Fractal f;
  f.octaves = n.word(20);
  f.lacunarity = n.texFloat(17, 0x80);
  f.gain = n.texFloat(21, 0x100);
  f.useSimplex = true;
  const bool turbulence = n.word(19) == 1;
  f.mode = turbulence ? noise::FractalMode::Turbulence : noise::FractalMode::Signed;
  const float v = noise::fractal(n.noiseTable(), q, fp, f);
  const float amplitude = clampTo(n.texFloat(12, 0x4), 0.0f, 1e3f);
  float value = turbulence ? noise::saturate(amplitude * v) : 0.5f + 0.5f * clampTo(amplitude * v, -1.0f, 1.0f);
  const float gamma = n.number(18);
  if (gamma > 1e-3f && gamma != 1.0f && std::isfinite(gamma)) value = std::pow(value, 1.0f / gamma);
  n.write(Rgba{value, value, value, 1.0f});
}

// 22: Worley cells of feature size `size` with Poisson point counts from the
// derived probabilities. d = F1 (type 0) or F2 - F1 (other types) over
// spread, summed over the fractal iterations, picks center_color below
// `low`, edge_color at `middle` and bg_color from `high`. Outputs: 0 the
// colour, 1 (d, F1, F2), 2 (F1, F2, cell id in [0, 1)).
void texCellular(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 5);
  if (!n.holds(41)) return;
  const float inv = n.number(39) > 0.0f && std::isfinite(n.number(39)) ? clampTo(n.number(39), 0.0f, 1e9f) : 1.0f;
  const Vec3 q = scaledBy(n.uvw(10, 0x2), inv);
  const float spread = clampTo(n.number(40), 0.0f, 1e6f);
  const FloatList probabilities = n.list(37, 1);
  float cdf[11];
  const uint32_t cdfCount = probabilities.count < 11 ? probabilities.count : 11;
  for (uint32_t k = 0; k < cdfCount; ++k) cdf[k] = probabilities.at(k);
  const int32_t iterations = n.boolean(33) ? int32_t(clampTo(n.number(34), 1.0f, 8.0f)) : 1;
  const float step = clampTo(n.number(36), 1.0f, 8.0f), roughness = clampTo(n.number(35), 0.0f, 1.0f);
  const int32_t type = n.word(29);
  float d = 0.0f, norm = 0.0f, scale = 1.0f, amplitude = 1.0f;
  noise::CellResult first{};
  for (int32_t i = 0; i < iterations; ++i) {
    const noise::CellResult r = noise::cellular(scaledBy(q, scale), cdfCount ? cdf : nullptr, cdfCount, uint32_t(i));
    if (i == 0) first = r;
    d += amplitude * (type == 0 ? r.f1 : r.f2 - r.f1);
    norm += amplitude;
    scale *= step;
    amplitude *= roughness;
  }
  d = d / norm * spread;
  const float low = n.number(30), middle = n.number(31), high = n.number(32);
  const Rgba centre = n.texColor(14, 0x4), edge = n.texColor(18, 0x8), bg = n.texColor(22, 0x10);
  Rgba colour = bg;
  if (!(d >= low)) {
    colour = centre;
  } else if (d < middle) {
    colour = mixColor(centre, edge, noise::saturate((d - low) / (middle - low)));
  } else if (d < high) {
    colour = mixColor(edge, bg, noise::saturate((d - middle) / (high - middle)));
  }
  const float fp = n.footprint() * inv;
  const int32_t output = n.word(3);
  if (output == 1) {
    const float v[3] = {fadeTowards(d, 0.5f * spread, fp, 1.0f), fadeTowards(first.f1, 0.5f, fp, 1.0f),
                        fadeTowards(first.f2, 0.8f, fp, 1.0f)};
    n.write(v, 3);
  } else if (output == 2) {
    const float v[3] = {fadeTowards(first.f1, 0.5f, fp, 1.0f), fadeTowards(first.f2, 0.8f, fp, 1.0f),
                        fadeTowards(noise::unitFloat(first.id), 0.5f, fp, 1.0f)};
    n.write(v, 3);
  } else {
    const Rgba mean = mixColor(mixColor(centre, edge, 0.5f), bg, 0.5f);
    n.write(fadeTowards(colour, mean, fp, 1.0f));
  }
}

// 25: color2 speckles where three octaves of noise of feature size `size` exceed 0.2.
void texSpeckle(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(21)) return;
  const float inv = inverseSize(n.number(20));
  const float v = fractalValue(n, scaledBy(n.uvw(8, 0x2), inv), n.footprint() * inv, 3);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8), noise::smoothStep(0.2f, 0.35f, v)));
}

// 28: color2 splats where `iterations` octaves of noise (0..1) pass
// `threshold`, softened over `smoothing`.
void texSplat(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(24)) return;
  const float inv = inverseSize(n.number(20));
  const float v = 0.5f + 0.5f * fractalValue(n, scaledBy(n.uvw(8, 0x2), inv), n.footprint() * inv, n.word(21));
  const float threshold = finiteOr(n.number(22), 0.5f), smoothing = clampTo(n.number(23), 0.0f, 1.0f);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8),
                   noise::smoothStep(threshold - 0.5f * smoothing, threshold + 0.5f * smoothing, v)));
}

// 30: turbulence over min(iterations, vectors) octaves, octave i shifted by
// vel[i] x phase; the value (doubled, clamped) raised to `exponent` mixes color1 to color2.
void texSmoke(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(26)) return;
  const float inv = inverseSize(n.number(20));
  const Vec3 q = scaledBy(n.uvw(8, 0x2), inv);
  const float fp = n.footprint() * inv, phase = clampTo(n.number(22), -1e6f, 1e6f);
  const FloatList vel = n.list(24, 3);
  const int32_t octaves = clampInt(n.word(21), 1, 19);
  float sum = 0.0f, norm = 0.0f, frequency = 1.0f, amplitude = 1.0f;
  for (int32_t i = 0; i < octaves; ++i) {
    Vec3 o{0, 0, 0};
    if (uint32_t(i) < vel.count)
      o = {finiteOr(vel.at(3 * i), 0.0f) * phase, finiteOr(vel.at(3 * i + 1), 0.0f) * phase,
           finiteOr(vel.at(3 * i + 2), 0.0f) * phase};
    float v = noise::kAbsGradientMean;
    const float w = noise::octaveWeight(fp, frequency);
    if (w > 0.0f)
      v += w * (std::fabs(noise::gradient(n.noiseTable(), {(q.x + o.x) * frequency, (q.y + o.y) * frequency,
                                                           (q.z + o.z) * frequency})) -
                v);
    sum += amplitude * v;
    norm += amplitude;
    frequency *= 2.0f;
    amplitude *= 0.5f;
  }
  float t = noise::saturate(2.0f * sum / norm);
  const float exponent = clampTo(n.number(23), 0.0f, 1e3f);
  if (exponent > 0.0f && exponent != 1.0f) t = std::pow(t, exponent);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8), t));
}

// 65: cells of `cell_size`: a `density` share of them are spots of color1,
// color2 or color3 (by cell), shrunk by `threshold` and softened by
// `spottyness`; filler_color between, and in the creases when `creases` is set.
void texGranite(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(35)) return;
  const float inv = inverseSize(n.texFloat(28, 0x40));
  const noise::CellResult r = noise::cellular(scaledBy(n.uvw(8, 0x2), inv), nullptr, 0, 65);
  const Rgba c1 = n.texColor(12, 0x4), c2 = n.texColor(16, 0x8), c3 = n.texColor(20, 0x10),
             filler = n.texColor(24, 0x20);
  const float density = noise::saturate(n.texFloat(29, 0x80));
  const float randomness = noise::saturate(n.texFloat(32, 0x400));
  const float pick = noise::unitFloat(r.id);
  const float choice = noise::saturate(pick + randomness * (noise::unitFloat(r.id * 7u) - 0.5f));
  Rgba spot = choice < 1.0f / 3.0f ? c1 : (choice < 2.0f / 3.0f ? c2 : c3);
  const float edge = r.f2 - r.f1;
  const float threshold = clampTo(n.texFloat(33, 0x800), 0.0f, 1.0f);
  const float soft = clampTo(n.texFloat(31, 0x200), 0.0f, 1.0f) * 0.5f + 1e-3f;
  float inside = noise::unitFloat(r.id * 13u) < density ? noise::smoothStep(threshold, threshold + soft, edge) : 0.0f;
  if (n.boolean(34)) inside *= noise::smoothStep(0.0f, 0.05f, edge);
  const Rgba mean = mixColor(filler, mixColor(mixColor(c1, c2, 0.5f), c3, 1.0f / 3.0f), density * 0.5f);
  n.write(fadeTowards(mixColor(filler, spot, inside), mean, n.footprint() * inv, 1.0f));
}

// 73: veins across the direction `ripples` (x axis when zero), moved by
// `amplitude` x fractal noise of frequency `ratio`: vein_width wide,
// softened by `diffusion`, sharpened by `contrast`.
void texMarble(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(31)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const Rgba ripples = n.texColor(25, 0x200);
  Vec3 dir{clampTo(ripples.r, -1e4f, 1e4f), clampTo(ripples.g, -1e4f, 1e4f), clampTo(ripples.b, -1e4f, 1e4f)};
  float dirLength = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  if (!(dirLength > 1e-6f)) dir = {1, 0, 0}, dirLength = 1.0f;
  const float ratio = clampTo(n.texFloat(24, 0x100), 0.0f, 1e4f);
  const float amplitude = clampTo(n.texFloat(23, 0x80), -1e3f, 1e3f);
  const float fp = n.footprint();
  const float s = c.x * dir.x + c.y * dir.y + c.z * dir.z +
                  amplitude * fractalValue(n, scaledBy(c, ratio > 0.0f ? ratio : 1.0f), fp * ratio, 4);
  const float f = fract(s), distance = std::fmin(f, 1.0f - f);
  const float width = clampTo(n.texFloat(20, 0x10), 0.0f, 0.5f), diffusion = clampTo(n.texFloat(21, 0x20), 0.0f, 1.0f);
  float vein = 1.0f - noise::smoothStep(0.5f * width, 0.5f * width + 0.5f * diffusion + 1e-4f, distance);
  const float contrast = clampTo(n.texFloat(22, 0x40), 0.0f, 100.0f);
  vein = noise::saturate(0.5f + (vein - 0.5f) * contrast);
  vein = fadeTowards(vein, noise::saturate(width + 0.5f * diffusion), fp, dirLength);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8), vein));
}

// 74: veins of color2 where |sin(pi s)| < vein_width, s = x / size moved by noise.
void texMarbleMax(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(22)) return;
  const float inv = inverseSize(n.number(20));
  const Vec3 q = scaledBy(n.uvw(8, 0x2), inv);
  const float fp = n.footprint() * inv;
  const float s = q.x + 2.0f * fractalValue(n, q, fp, 4);
  const float width = clampTo(n.number(21), 1e-4f, 1.0f);
  float vein = 1.0f - noise::smoothStep(0.0f, width, std::fabs(std::sin(3.14159265f * s)));
  vein = fadeTowards(vein, 0.5f * width, fp, 1.0f);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8), vein));
}

// 71: cells of `size` in the cell colour, varied per cell by `randomness` and
// spotted by `spottyness`; creases of crease colour `threshold` wide along
// the cell borders when `creases` is set.
void texLeather(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(34)) return;
  const Rgba cell = n.isSet(0x8) ? scaled(n.texColor(12, 0x4), finiteOr(n.number(26), 1.0f)) : n.plainColor(20);
  const Rgba crease = n.isSet(0x20) ? scaled(n.texColor(16, 0x10), finiteOr(n.number(27), 1.0f)) : n.plainColor(23);
  const float inv = inverseSize(n.texFloat(28, 0x40));
  const Vec3 q = scaledBy(n.uvw(8, 0x2), inv);
  const float fp = n.footprint() * inv;
  const noise::CellResult r = noise::cellular(q, nullptr, 0, 71);
  const float density = clampTo(n.texFloat(29, 0x80), 0.0f, 16.0f);
  const float spots = clampTo(n.texFloat(30, 0x100), 0.0f, 1.0f) *
                      (0.5f + 0.5f * fractalValue(n, scaledBy(q, 4.0f * (density > 0.0f ? density : 1.0f)),
                                                  fp * 4.0f * (density > 0.0f ? density : 1.0f), 2));
  const float randomness = clampTo(n.texFloat(31, 0x200), 0.0f, 1.0f);
  Rgba colour = scaled(cell, (1.0f + randomness * (noise::unitFloat(r.id) - 0.5f)) * (1.0f - 0.5f * spots));
  float creaseShare = 0.0f;
  if (n.boolean(33)) {
    const float threshold = clampTo(n.texFloat(32, 0x400), 1e-3f, 1.0f);
    creaseShare = 1.0f - noise::smoothStep(0.0f, threshold, r.f2 - r.f1);
  }
  colour = mixColor(colour, crease, creaseShare);
  const Rgba mean = mixColor(scaled(cell, 0.875f), crease, n.boolean(33) ? 0.15f : 0.0f);
  n.write(fadeTowards(colour, mean, fp, 1.0f));
}

// 90: four octaves of grain noise of size grain_size_mod pass the derived
// `threshold` between color1 and color2, softened by `diffusion`.
void texRock(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(25)) return;
  const float inv = inverseSize(n.number(23));
  const float v = 0.5f + 0.5f * fractalValue(n, scaledBy(n.uvw(8, 0x2), inv), n.footprint() * inv, 4);
  const float threshold = finiteOr(n.number(24), 0.5f), diffusion = clampTo(n.number(21), 0.0f, 1.0f);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8),
                   noise::smoothStep(threshold - 0.5f * diffusion, threshold + 0.5f * diffusion + 1e-4f, v)));
}

// 94: snow_tex on surfaces facing up (world +z): the normal's z from
// `threshold` to threshold + `thickness`, raised to depth_decay; surface_tex elsewhere.
void texSnow(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(23)) return;
  const float* normal = n.normal();
  const float length = length3(normal);
  const float up = length > 1e-12f && std::isfinite(length) ? normal[2] / length : 0.0f;
  const float threshold = clampTo(n.texFloat(20, 0x10), -1.0f, 1.0f);
  const float thickness = clampTo(n.texFloat(22, 0x40), 1e-4f, 2.0f);
  float cover = noise::smoothStep(threshold, threshold + thickness, up);
  const float decay = clampTo(n.texFloat(21, 0x20), 0.0f, 100.0f);
  if (decay > 0.0f && decay != 1.0f) cover = std::pow(cover, decay);
  n.write(mixColor(n.texColor(16, 0x8), n.texColor(12, 0x4), cover));
}

// 95: bumps of color2 where three octaves of noise of `size` pass
// `threshold`, softened over `thickness`.
void texStucco(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(23)) return;
  const float inv = inverseSize(n.number(20));
  const float v = 0.5f + 0.5f * fractalValue(n, scaledBy(n.uvw(8, 0x2), inv), n.footprint() * inv, 3);
  const float threshold = finiteOr(n.number(22), 0.5f), thickness = clampTo(n.number(21), 0.0f, 1.0f);
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x8),
                   noise::smoothStep(threshold - 0.5f * thickness, threshold + 0.5f * thickness + 1e-4f, v)));
}

}  // namespace zvdx::kernels
