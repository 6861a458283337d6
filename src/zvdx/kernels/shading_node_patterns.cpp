// The pattern callables: checker, grid, tiles, gradient, bulge, swirl and
// cloth. Edges are box-filtered over the footprint, so a footprint wider
// than a cell gives the cell's mean colour.
#include <cmath>

#include "zvdx/kernels/shading_node_procedural.h"
#include "zvdx/kernels/shading_node_procedural_node.h"

namespace zvdx::kernels {

using namespace procedural;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kSharpWidth = 1e-6f;  // footprints below it sample the exact pattern

// Share of [x - w/2, x + w/2] where floor(x) is odd.
float filteredSquare(float x, float w) {
  if (!(w > kSharpWidth)) return std::fabs(std::fmod(std::floor(x), 2.0f)) == 1.0f ? 1.0f : 0.0f;
  if (w > 1e6f) return 0.5f;
  const auto integral = [](float t) { return std::floor(t * 0.5f) + std::fmax(0.0f, 2.0f * fract(t * 0.5f) - 1.0f); };
  return noise::saturate((integral(x + 0.5f * w) - integral(x - 0.5f * w)) / w);
}

// Share of [x - w/2, x + w/2] closer than `half` to an integer (half in [0, 0.5]).
float filteredLines(float x, float half, float w) {
  if (!(w > kSharpWidth)) {
    const float f = fract(x);
    return (f < half || 1.0f - f < half) ? 1.0f : 0.0f;
  }
  if (w > 1e6f) return 2.0f * half;
  const auto integral = [half](float t) {
    const float f = fract(t);
    return std::floor(t) * 2.0f * half + std::fmin(f, half) + std::fmax(0.0f, f - (1.0f - half));
  };
  return noise::saturate((integral(x + 0.5f * w) - integral(x - 0.5f * w)) / w);
}

float unionShare(float a, float b) { return 1.0f - (1.0f - a) * (1.0f - b); }

}  // namespace

// 24: quarters of the unit square alternate white_color (even cells) and black_color.
void texChecker(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(21)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const Rgba white = n.texColor(12, 0x4), black = n.texColor(16, 0x8);
  const float w = 2.0f * n.footprint();
  const float fu = filteredSquare(2.0f * c.x, w), fv = filteredSquare(2.0f * c.y, w);
  const float odd = fu + fv - 2.0f * fu * fv;
  const Rgba mean = mixColor(white, black, 0.5f);
  const float contrast = noise::saturate(n.texFloat(20, 0x10));
  n.write(mixColor(mean, mixColor(white, black, odd), contrast));
}

// 66: lines along integer u and v, u_width and v_width either side of each.
void texGrid(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(22)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const float hu = clampTo(n.texFloat(20, 0x10), 0.0f, 0.5f), hv = clampTo(n.texFloat(21, 0x20), 0.0f, 0.5f);
  const float w = n.footprint();
  const float line = unionShare(filteredLines(c.x, hu, w), filteredLines(c.y, hv, w));
  n.write(mixColor(n.texColor(16, 0x8), n.texColor(12, 0x4), line));
}

// 29: rows of tiles, horizontal_count x vertical_count per unit square.
void texTiles(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(48)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const Rgba mortar = n.texColor(13, 0x4), tiles = n.texColor(17, 0x10);
  const float hc = clampTo(n.number(21), 1e-3f, 1e4f), vc = clampTo(n.number(22), 1e-3f, 1e4f);
  const float fp = n.footprint();

  // The column decides the row height, the row its tile width and shift.
  float vcEff = vc;
  const int32_t column = int32_t(clampTo(std::floor(c.x * hc), -1e9f, 1e9f));
  const int32_t perColumn = n.word(36);
  if (n.boolean(35) && perColumn > 0 && (column + 1) % perColumn == 0)
    vcEff = clampTo(vc * n.number(37), 1e-3f, 1e4f);
  const float y = c.y * vcEff;
  const int32_t row = int32_t(clampTo(std::floor(y), -1e9f, 1e9f));
  float hcEff = hc;
  const int32_t perRow = n.word(33);
  if (n.boolean(32) && perRow > 0 && (row + 1) % perRow == 0) hcEff = clampTo(hc * n.number(34), 1e-3f, 1e4f);
  float shift = finiteOr(n.number(30), 0.0f) * float(row);
  const FloatList shifts = n.list(42, 1);
  if (shifts.count) shift += finiteOr(shifts.at(uint32_t(((row % int32_t(shifts.count)) + shifts.count) % shifts.count)), 0.0f);
  const float x = c.x * hcEff + fract(shift);
  const int32_t tile = int32_t(clampTo(std::floor(x), -1e9f, 1e9f));

  // Mortar: within the gaps (UV units) of the tile's edges.
  const float gapU = clampTo(n.number(44), 0.0f, 0.5f / hcEff), gapV = clampTo(n.number(45), 0.0f, 0.5f / vcEff);
  float share = unionShare(filteredLines(x, gapU * hcEff, fp * hcEff), filteredLines(y, gapV * vcEff, fp * vcEff));

  const FloatList holes = n.list(40, 1);
  const int32_t maxU = n.word(38), maxV = n.word(39);
  if (holes.count && maxU > 0 && maxV >= 0) {
    const int64_t k = ((int64_t(tile) % maxU) + maxU) % maxU;
    const int64_t j = ((int64_t(row) % (int64_t(maxV) + 1)) + maxV + 1) % (int64_t(maxV) + 1);
    const uint64_t bit = uint64_t(k + j * maxU);
    if (bit / 32 < holes.count && (uint32_t(holes.intAt(uint32_t(bit / 32))) >> (bit % 32)) & 1u) share = 1.0f;
  }

  // Per-tile brightness and fade towards the mortar, fading out with the tiles.
  const uint32_t h = noise::hashCell(tile, row, 0, uint32_t(n.word(29)));
  const float variance = clampTo(n.number(23), 0.0f, 1.0f), fade = clampTo(n.number(24), 0.0f, 1.0f);
  const float detail = noise::octaveWeight(fp, hcEff > vcEff ? hcEff : vcEff);
  Rgba tile_ = scaled(tiles, 1.0f + detail * variance * (noise::unitFloat(h) - 0.5f));
  tile_ = mixColor(tile_, mortar, detail * fade * noise::unitFloat(h * 0x9e3779b9U));
  n.write(mixColor(tile_, mortar, share));
}

// 19: color3 at t = 0, color2 at `middle`, color1 at t = 1; t is v (type 0)
// or 1 - 2 x the distance from the square's centre (type 1), moved by noise.
void texGradient(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(36)) return;
  const Vec3 c = n.uvw(8, 0x2);
  float t = c.y;
  if (n.word(25) == 1) t = 1.0f - 2.0f * std::sqrt((c.x - 0.5f) * (c.x - 0.5f) + (c.y - 0.5f) * (c.y - 0.5f));
  noise::PositionNoise moved;
  moved.amount = n.number(26);
  if (moved.amount != 0.0f) {
    moved.type = n.word(28);
    moved.frequency = n.number(34);  // noise_size_final
    moved.phase = n.number(30);
    moved.levels = n.number(29);
    moved.low = n.number(31), moved.high = n.number(32);
    moved.smooth = n.number(35);  // noise_smooth_final
    t += noise::positionNoiseOffset(n.noiseTable(), c.x, c.y, n.footprint(), moved);
  }
  t = noise::saturate(t);
  const float middle = clampTo(n.number(24), 1e-4f, 1.0f - 1e-4f);
  const Rgba out = t <= middle ? mixColor(n.texColor(20, 0x10), n.texColor(16, 0x8), t / middle)
                               : mixColor(n.texColor(16, 0x8), n.texColor(12, 0x4), (t - middle) / (1.0f - middle));
  n.write(out);
}

// 40: 1 inside each unit cell, falling to 0 over u_width and v_width at its edges; grey.
void texBulge(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(14)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const float a = clampTo(n.number(12), 1e-4f, 0.5f), b = clampTo(n.number(13), 1e-4f, 0.5f);
  const float fu = fract(c.x), fv = fract(c.y);
  const float v = noise::smoothStep(0.0f, a, std::fmin(fu, 1.0f - fu)) * noise::smoothStep(0.0f, b, std::fmin(fv, 1.0f - fv));
  const float g = fadeTowards(v, (1.0f - a) * (1.0f - b), n.footprint(), 1.0f);
  n.write(Rgba{g, g, g, 1.0f});
}

// 96: arms around (center_x, center_y) that twist with the distance, broken up by noise.
void texSwirl(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(28)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const float dx = c.x - finiteOr(n.number(24), 0.5f), dy = c.y - finiteOr(n.number(25), 0.5f);
  const float r = std::sqrt(dx * dx + dy * dy);
  const float twist = clampTo(n.number(27), -1e3f, 1e3f) * clampTo(n.number(22), -1e3f, 1e3f);
  noise::Fractal f;
  f.octaves = clampInt(n.word(23), 1, 8);
  const float fp = n.footprint();
  const float detail =
      noise::fractal(n.noiseTable(), {dx * 4.0f, dy * 4.0f, finiteOr(n.number(26), 0.0f)}, fp * 4.0f, f);
  const float s = std::sin(2.0f * std::atan2(dy, dx) + 2.0f * kPi * twist * r +
                           clampTo(n.number(20), -1e3f, 1e3f) * detail);
  float t = noise::saturate(0.5f + 0.5f * s * finiteOr(n.number(21), 1.0f));
  t = fadeTowards(t, 0.5f, fp, 2.0f + std::fabs(twist));
  n.write(mixColor(n.texColor(12, 0x4), n.texColor(16, 0x10), t));
}

// 42: a plain weave: threads of u_color along u and v_color along v in every
// unit cell, crossing over and under by the cell's parity, gap_color between.
void texCloth(void* p, d3d12::rt::ShaderContext&) {
  const ProcNode n(p, 3);
  if (!n.holds(31)) return;
  const Vec3 c = n.uvw(8, 0x2);
  const Rgba gap = n.texColor(12, 0x4), uColor = n.texColor(16, 0x8), vColor = n.texColor(20, 0x10);
  const int32_t i = int32_t(clampTo(std::floor(c.x), -1e8f, 1e8f)), j = int32_t(clampTo(std::floor(c.y), -1e8f, 1e8f));
  const float fu = fract(c.x), fv = fract(c.y);
  const float randomness = clampTo(n.texFloat(28, 0x200), 0.0f, 1.0f);
  const float widthSpread = clampTo(n.texFloat(29, 0x400), 0.0f, 1.0f);
  const float brightSpread = clampTo(n.texFloat(30, 0x800), 0.0f, 1.0f);
  const uint32_t hu = noise::hashCell(j, 0, 1, 0x5eed), hv = noise::hashCell(i, 0, 2, 0x5eed);
  const float uw = clampTo(n.texFloat(24, 0x20), 0.0f, 1.0f), vw = clampTo(n.texFloat(25, 0x40), 0.0f, 1.0f);
  const float uWidth = uw * (1.0f + widthSpread * (noise::unitFloat(hu) - 0.5f));
  const float vWidth = vw * (1.0f + widthSpread * (noise::unitFloat(hv) - 0.5f));
  const float uCentre = 0.5f + 0.25f * clampTo(n.texFloat(26, 0x80), -1.0f, 1.0f) * std::sin(2.0f * kPi * fu) +
                        0.25f * randomness * (noise::unitFloat(hu * 3u) - 0.5f);
  const float vCentre = 0.5f + 0.25f * clampTo(n.texFloat(27, 0x100), -1.0f, 1.0f) * std::sin(2.0f * kPi * fv) +
                        0.25f * randomness * (noise::unitFloat(hv * 3u) - 0.5f);
  const bool onU = std::fabs(fv - uCentre) < 0.5f * uWidth, onV = std::fabs(fu - vCentre) < 0.5f * vWidth;
  Rgba out = gap;
  if (onU && (!onV || ((i + j) & 1) == 0)) {
    out = scaled(uColor, 1.0f - brightSpread * noise::unitFloat(hu * 5u));
  } else if (onV) {
    out = scaled(vColor, 1.0f - brightSpread * noise::unitFloat(hv * 5u));
  }
  const float both = uw * vw;
  Rgba mean = scaled(gap, (1.0f - uw) * (1.0f - vw));
  const Rgba uPart = scaled(uColor, uw - 0.5f * both), vPart = scaled(vColor, vw - 0.5f * both);
  mean = {mean.r + uPart.r + vPart.r, mean.g + uPart.g + vPart.g, mean.b + uPart.b + vPart.b,
          gap.a + (uColor.a - gap.a) * (uw - 0.5f * both) + (vColor.a - gap.a) * (vw - 0.5f * both)};
  n.write(fadeTowards(out, mean, n.footprint(), 1.0f));
}

}  // namespace zvdx::kernels
