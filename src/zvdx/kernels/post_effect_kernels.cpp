#include "zvdx/kernels/post_effect_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvdx/kernels/post_texels.h"
#include "zvdx/kernels/records/post_effect_constants.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;
using post::HalfImage;
using post::loadHalf4;
using post::loadId;
using post::luminance;

// The render pixel under output pixel (x, y).
uint64_t renderPixel(uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t renderW,
                     uint32_t renderH) {
  const uint32_t rx = outW ? uint32_t(uint64_t(x) * renderW / outW) : x;
  const uint32_t ry = outH ? uint32_t(uint64_t(y) * renderH / outH) : y;
  return uint64_t(std::min(ry, renderH ? renderH - 1 : 0)) * renderW +
         std::min(rx, renderW ? renderW - 1 : 0);
}

// --- resolve ---

struct ResolveState {
  HalfImage denoised, checker, blend;
  ResourceView albedo, additional, beauty, ai, svgfId;
  ResourceView noiseLevel;  // float per render pixel: the accumulation's variance of the mean luminance
  ResourceView snapshot;    // float per render pixel: the luminance of the accumulation's mean at fewer samples
  ResolveConstants constants;
  uint32_t outW, outH;
};

void resolveSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<ResolveState*>(state);
  s.denoised = HalfImage::of(b.shaderResource(0, 0));
  s.checker = HalfImage::of(b.shaderResource(1, 0));
  s.albedo = b.shaderResource(2, 0);
  s.additional = b.shaderResource(3, 0);
  s.beauty = b.shaderResource(4, 0);
  s.blend = HalfImage::of(b.shaderResource(5, 0));
  s.ai = b.shaderResource(6, 0);
  s.svgfId = b.shaderResource(7, 0);
  s.noiseLevel = b.shaderResource(8, 0);
  s.snapshot = b.shaderResource(9, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<float>(0), rc.load<uint32_t>(4), rc.load<uint32_t>(8), rc.load<uint32_t>(12),
                 rc.load<float>(16)};
  // The previous result has the output size.
  s.outW = s.blend.bound() ? s.blend.width : s.constants.renderWidth;
  s.outH = s.blend.bound() ? s.blend.height : s.constants.renderHeight;
}

// The own denoiser's output of render pixel (x, y): both instances give
// radiance (the wavelet remodulates by albedo and Additional); the
// checkerboard half adds its own.
Float4 ownDenoised(const ResolveState& s, int x, int y) {
  const Float4 a = s.denoised.load(x, y), c = s.checker.load(x, y);
  return {a.x + c.x, a.y + c.y, a.z + c.z, 0.0f};
}

// How much of the move from the raw accumulation to the own denoiser's
// output to keep at render pixel (x, y), so the filter never adds more
// error than it takes away. Over the 5 x 5 pixels of the same object, the
// raw image's error is its variance of the mean, and the mean squared
// difference of the two images is that error plus what the filter adds;
// the share that minimises the sum is their ratio. The pixel's own move is
// held back once it passes kOwnMoveVariances times its own error (or the
// window's mean, when larger): a move that a few pixels of the window
// carry, as along an edge the filter blurred, is not thinned out by the
// rest. Below that the move is the pixel's own noise being taken out: a
// limit at one variance pulled every pixel more than one standard
// deviation off back towards its raw value, which kept about half of the
// filter's gain on smooth shading, and at two standard deviations the
// twentieth of pure-noise pixels beyond them still went part way back, so
// the limit is three. A pixel that one stray sample made far brighter
// than the rest is still let move.
// Without an estimate (a single sample) the move is kept.
//
// The accumulation's own estimate, its samples' variance over n, holds for
// independent samples; stratified ones converge faster, and on smooth
// shading it can be several times the real error, so the filter's blur
// would pass as noise. The snapshot of the mean at P < n samples gives a
// second estimate that follows the real convergence: the expected squared
// change of the mean from P to n samples is Var(P) - Var(n), which times
// P / (n - P) is Var(n) for independent samples and above it for any
// sequence converging at least as fast. The window takes the lower of the
// two sums (the lower of each pixel's pair would be biased low by their
// noise), each pixel the lower of its own pair.
constexpr double kOwnMoveVariances = 9.0;

float keptShare(const ResolveState& s, int x, int y, uint32_t rw, uint32_t rh) {
  const int32_t id = loadId(s.svgfId, uint64_t(y) * rw + uint32_t(x));
  const float weight = s.snapshot.bound() ? s.constants.snapshotWeight : 0.0f;
  double noise = 0.0, converging = 0.0, moved = 0.0, ownNoise = 0.0, ownMoved = 0.0;
  int pixels = 0;
  for (int qy = std::max(y - 2, 0); qy <= std::min(y + 2, int(rh) - 1); ++qy)
    for (int qx = std::max(x - 2, 0); qx <= std::min(x + 2, int(rw) - 1); ++qx) {
      const uint64_t q = uint64_t(qy) * rw + uint32_t(qx);
      if (loadId(s.svgfId, q) != id) continue;
      const float raw = luminance(loadHalf4(s.beauty, q));
      const float d = luminance(ownDenoised(s, qx, qy)) - raw;
      const float variance = std::max(post::loadElement<float>(s.noiseLevel, q), 0.0f);
      float change = variance;
      if (weight > 0.0f) {
        const float c = raw - post::loadElement<float>(s.snapshot, q);
        change = weight * c * c;
      }
      noise += variance;
      converging += change;
      moved += double(d) * double(d);
      if (qx == x && qy == y) {
        ownNoise = std::min(variance, change);
        ownMoved = double(d) * double(d);
      }
      ++pixels;
    }
  noise = std::min(noise, converging);
  if (!(noise > 0.0)) return 1.0f;
  double share = moved > noise ? noise / moved : 1.0;
  ownNoise = std::max(ownNoise, noise / pixels);
  const double ownLimit = kOwnMoveVariances * ownNoise;
  if (ownMoved > ownLimit) share = std::min(share, ownLimit / ownMoved);
  return float(share);
}

bool resolvePixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<ResolveState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  const uint32_t rw = s.constants.renderWidth, rh = s.constants.renderHeight;
  const uint64_t p = renderPixel(x, y, s.outW, s.outH, rw, rh);
  const Float4 raw = loadHalf4(s.beauty, p);
  // (1 - t) d + t r: exactly the raw image at 1 and the denoised one at 0.
  const float t = std::clamp(s.constants.rawBlendAmount, 0.0f, 1.0f);
  Float4 r;
  r.w = raw.w;
  if (t >= 1.0f) {
    // Shown raw (a preview): the denoised image has no weight.
    for (int i = 0; i < 3; ++i) r[i] = post::halfRange(raw[i]);
    out.color[0] = r;
    return true;
  }
  Float4 denoised;
  if (s.constants.usingAiDenoiser) {
    denoised = loadHalf4(s.ai, uint64_t(y) * s.outW + x);
  } else if (!s.denoised.bound()) {
    denoised = raw;  // no denoiser resources (noDenoiser)
  } else {
    const int dx = int(p % (rw ? rw : 1)), dy = int(p / (rw ? rw : 1));
    denoised = ownDenoised(s, dx, dy);
    if (d3d12::engine::bufferElement(s.noiseLevel, p)) {
      const float kept = keptShare(s, dx, dy, rw, rh);
      for (int i = 0; i < 3; ++i) denoised[i] = raw[i] + kept * (denoised[i] - raw[i]);
    }
  }
  for (int i = 0; i < 3; ++i) r[i] = post::halfRange((1.0f - t) * denoised[i] + t * raw[i]);
  out.color[0] = r;
  return true;
}

void resolveSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<ResolveState>();
  // The next span of this tile reads the row below (at the render size when it is the output size).
  const uint32_t rw = s.constants.renderWidth, count = uint32_t(span.x1 - span.x0);
  if (span.x0 >= 0 && rw == s.outW && s.constants.renderHeight == s.outH) {
    const uint64_t p = uint64_t(span.y + 1) * rw + uint32_t(span.x0);
    post::prefetchElements(s.beauty, p, count);
    post::prefetchRow(s.denoised, uint32_t(span.y) + 1, uint32_t(span.x0), count);
    post::prefetchRow(s.checker, uint32_t(span.y) + 1, uint32_t(span.x0), count);
  }
  post::eachPixelOfSpan<resolvePixel>(span, context, out, keep);
}

// A raw image (a preview) at the render size into a half target: the
// resolve is the accumulation's own halves, which a row copies as they are
// unless one is infinite, not a number (resolvePixel clamps those) or
// subnormal (the target's conversion makes those a signed zero).
bool resolveSpanTexels(const PixelSpan& span, const KernelContext& context, Format format, std::byte* texels) {
  const auto& s = context.stateAs<ResolveState>();
  const uint32_t rw = s.constants.renderWidth, rh = s.constants.renderHeight;
  if (format != Format::R16G16B16A16Float || s.constants.rawBlendAmount < 1.0f || rw != s.outW ||
      rh != s.outH || s.beauty.stride != 8 || span.x0 < 0 || span.y < 0 || uint32_t(span.x1) > rw ||
      uint32_t(span.y) >= rh)
    return false;
  const uint64_t first = uint64_t(span.y) * rw + uint32_t(span.x0), count = uint32_t(span.x1 - span.x0);
  if ((first + count) * 8 > s.beauty.size || first + count > s.beauty.numElements) return false;
  const std::byte* row = s.beauty.data + first * 8;
  for (uint64_t i = 0; i < 4 * count; ++i) {
    uint16_t h;
    std::memcpy(&h, row + 2 * i, sizeof h);
    const uint16_t exponent = h & 0x7C00u;
    if (exponent == 0x7C00u || (exponent == 0 && (h & 0x3FFu) != 0)) return false;
  }
  std::memcpy(texels, row, size_t(count) * 8);
  return true;
}

// --- temporal antialiasing ---

struct TemporalAAState {
  HalfImage colour, previous;
  ResourceView velocity, checkerVelocity;
  uint32_t reset;
  uint32_t renderW, renderH;
};

void taaSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<TemporalAAState*>(state);
  s.colour = HalfImage::of(b.shaderResource(0, 0));
  s.previous = HalfImage::of(b.shaderResource(1, 0));
  s.velocity = b.shaderResource(2, 0);
  s.checkerVelocity = b.shaderResource(3, 0);
  s.reset = b.constants(0, 0).load<uint32_t>(0);
  // The pass has no render-size constants: the velocity buffer's element
  // count at the output's aspect gives them.
  s.renderW = s.colour.width;
  s.renderH = s.colour.height;
  const uint64_t out = uint64_t(s.colour.width) * s.colour.height;
  if (s.velocity.bound() && out > 0 && s.velocity.numElements != out) {
    const double ratio = std::sqrt(double(s.velocity.numElements) / double(out));
    s.renderW = uint32_t(std::lround(s.colour.width * ratio));
    s.renderH = s.renderW ? uint32_t(s.velocity.numElements / s.renderW) : 0;
  }
}

Float4 toYCoCg(const Float4& c) {
  return {0.25f * c.x + 0.5f * c.y + 0.25f * c.z, 0.5f * c.x - 0.5f * c.z,
          -0.25f * c.x + 0.5f * c.y - 0.25f * c.z, c.w};
}
Float4 fromYCoCg(const Float4& c) { return {c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z, c.w}; }

// The current colour in YCoCg around a span's pixels: rows y - 1 to y + 1
// and columns x0 - 1 to x1, clamped to the image as loadClamped clamps.
struct TemporalAARows {
  static constexpr int kColumns = d3d12::engine::kMaxPixelSpan + 2;
  int firstColumn = 0;
  bool filled = false;
  Float4 ycocg[3][kColumns];

  void fill(const TemporalAAState& s, int y) {
    for (int j = 0; j < 3; ++j)
      for (int c = 0; c < kColumns; ++c)
        ycocg[j][c] = toYCoCg(s.colour.loadClamped(firstColumn + c, y + j - 1));
    filled = true;
  }
};

bool taaShade(const TemporalAAState& s, uint32_t x, uint32_t y, PixelOutput& out, TemporalAARows* rows) {
  const Float4 current = s.colour.load(int(x), int(y));
  out.color[0] = current;
  if (s.reset || !s.previous.bound()) return true;

  const uint64_t p = renderPixel(x, y, s.colour.width, s.colour.height, s.renderW, s.renderH);
  auto v = post::loadVelocity(s.velocity, p);
  const auto cv = post::loadVelocity(s.checkerVelocity, p);
  if (cv[0] * cv[0] + cv[1] * cv[1] > v[0] * v[0] + v[1] * v[1]) v = cv;
  const float sx = s.renderW ? float(s.colour.width) / float(s.renderW) : 1.0f;
  const float sy = s.renderH ? float(s.colour.height) / float(s.renderH) : 1.0f;
  const float u = float(x) + 0.5f - v[0] * sx, w = float(y) + 0.5f - v[1] * sy;
  if (u < 0.0f || w < 0.0f || u > float(s.previous.width) || w > float(s.previous.height)) return true;

  // The history is clamped into the current 3 x 3 neighbourhood's box in
  // YCoCg, so what moved away or changed cannot linger.
  Float4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
  if (rows && !rows->filled) rows->fill(s, int(y));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const Float4 c = rows ? rows->ycocg[dy + 1][int(x) + dx - rows->firstColumn]
                            : toYCoCg(s.colour.loadClamped(int(x) + dx, int(y) + dy));
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], c[i]);
        hi[i] = std::max(hi[i], c[i]);
      }
    }
  Float4 history = toYCoCg(s.previous.bilinear(u, w));
  for (int i = 0; i < 3; ++i) history[i] = std::clamp(history[i], lo[i], hi[i]);
  const Float4 h = fromYCoCg(history);
  Float4 r;
  for (int i = 0; i < 3; ++i)
    r[i] = post::halfRange(h[i] * (1.0f - kTemporalAABlend) + current[i] * kTemporalAABlend);
  r.w = current.w;
  out.color[0] = r;
  return true;
}

bool taaPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  return taaShade(context.stateAs<TemporalAAState>(), post::pixelX(in), post::pixelY(in), out, nullptr);
}

void taaSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<TemporalAAState>();
  // The next span of this tile reads the rows below.
  const uint32_t count = uint32_t(span.x1 - span.x0 + 2);
  if (span.x0 >= 1) {
    post::prefetchRow(s.colour, uint32_t(span.y) + 2, uint32_t(span.x0 - 1), count);
    post::prefetchRow(s.previous, uint32_t(span.y) + 1, uint32_t(span.x0 - 1), count);
    if (s.renderW == s.colour.width && s.renderH == s.colour.height) {
      const uint64_t p = uint64_t(span.y + 1) * s.renderW + uint32_t(span.x0);
      post::prefetchElements(s.velocity, p, count);
      post::prefetchElements(s.checkerVelocity, p, count);
    }
  }
  TemporalAARows rows;
  rows.firstColumn = span.x0 - 1;
  for (int32_t x = span.x0; x < span.x1; ++x)
    keep[x - span.x0] = taaShade(s, uint32_t(x), uint32_t(span.y), out[x - span.x0], &rows);
}

// --- motion blur ---

float length2(float x, float y) { return std::sqrt(x * x + y * y); }

struct TileMaxState {
  ResourceView velocity, checkerVelocity;
  MotionBlurTileConstants constants;
};

void tileMaxSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<TileMaxState*>(state);
  s.velocity = b.shaderResource(0, 0);
  s.checkerVelocity = b.shaderResource(1, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<uint32_t>(0),  rc.load<uint32_t>(4),  rc.load<uint32_t>(8),
                 rc.load<uint32_t>(12), rc.load<uint32_t>(16), rc.load<uint32_t>(20)};
}

// The longest motion of the tile, in output pixels per frame.
bool tileMaxPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<TileMaxState>();
  const MotionBlurTileConstants& k = s.constants;
  const uint32_t tile = std::max(k.tileSize, 1u);
  const uint32_t x0 = post::pixelX(in) * tile, y0 = post::pixelY(in) * tile;
  const float sx = k.renderWidth ? float(k.width) / float(k.renderWidth) : 1.0f;
  const float sy = k.renderHeight ? float(k.height) / float(k.renderHeight) : 1.0f;
  float best = -1.0f, bx = 0.0f, by = 0.0f;
  for (uint32_t y = y0; y < std::min(y0 + tile, k.height); ++y)
    for (uint32_t x = x0; x < std::min(x0 + tile, k.width); ++x) {
      const uint64_t p = renderPixel(x, y, k.width, k.height, k.renderWidth, k.renderHeight);
      for (int c = 0; c < (k.checkerOn ? 2 : 1); ++c) {
        const auto v = post::loadVelocity(c ? s.checkerVelocity : s.velocity, p);
        const float m = length2(v[0] * sx, v[1] * sy);
        if (m > best) {
          best = m;
          bx = v[0] * sx;
          by = v[1] * sy;
        }
      }
    }
  out.color[0] = {bx, by, 0.0f, 0.0f};
  return true;
}

struct NeighborMaxState {
  HalfImage tileMax;
};

void neighborMaxSetup(const BindingContext& b, void* state) {
  static_cast<NeighborMaxState*>(state)->tileMax = HalfImage::of(b.shaderResource(0, 0));
}

bool neighborMaxPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<NeighborMaxState>();
  const int x = int(post::pixelX(in)), y = int(post::pixelY(in));
  float best = -1.0f;
  Float4 r;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const Float4 v = s.tileMax.load(x + dx, y + dy);
      const float m = length2(v.x, v.y);
      if (m > best) {
        best = m;
        r = {v.x, v.y, 0.0f, 0.0f};
      }
    }
  out.color[0] = r;
  return true;
}

struct GatherState {
  ResourceView velocity, checkerVelocity, normalDepth;
  HalfImage neighborMax, colour;
  MotionBlurGatherConstants constants;
};

void gatherSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<GatherState*>(state);
  s.velocity = b.shaderResource(0, 0);
  s.checkerVelocity = b.shaderResource(1, 0);
  s.neighborMax = HalfImage::of(b.shaderResource(2, 0));
  s.colour = HalfImage::of(b.shaderResource(3, 0));
  s.normalDepth = b.shaderResource(4, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<float>(0),     rc.load<float>(4),     rc.load<uint32_t>(8), rc.load<uint32_t>(12),
                 rc.load<uint32_t>(16), rc.load<uint32_t>(20), rc.load<uint32_t>(24)};
}

// Each pixel smears its colour evenly over a segment of its blur length
// centred on it. Gathered along the tile's dominant motion: what lies in
// front covers the pixel by the share of its smear that reaches it; the
// pixel's own layer (same depth) covers the rest by its own smears, and
// where that layer is thin, what lies behind it shows through.
bool gatherPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<GatherState>();
  const MotionBlurGatherConstants& k = s.constants;
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  const Float4 centre = s.colour.load(int(x), int(y));
  out.color[0] = centre;
  const uint32_t w = s.colour.width, h = s.colour.height, tile = std::max(k.tileSize, 1u);
  // Motion per frame in pixels, times the share of the frame the shutter is open.
  const float shutter = std::max(k.exposureTime * k.frameRate, 0.0f);
  const float sx = k.renderWidth ? float(w) / float(k.renderWidth) : 1.0f;
  const float sy = k.renderHeight ? float(h) / float(k.renderHeight) : 1.0f;
  const Float4 n = s.neighborMax.load(int(x / tile), int(y / tile));
  const float nx = n.x * shutter, ny = n.y * shutter, nLength = length2(nx, ny);
  if (nLength < 0.5f) return true;

  const auto blurAt = [&](uint32_t px, uint32_t py, float& depth) {
    const uint64_t p = renderPixel(px, py, w, h, k.renderWidth, k.renderHeight);
    auto v = post::loadVelocity(s.velocity, p);
    if (k.checkerOn) {
      const auto c = post::loadVelocity(s.checkerVelocity, p);
      if (c[0] * c[0] + c[1] * c[1] > v[0] * v[0] + v[1] * v[1]) v = c;
    }
    const float z = loadHalf4(s.normalDepth, p).w;
    depth = z > 0.0f ? z : 1e30f;  // the background is behind everything
    return std::max(length2(v[0] * sx, v[1] * sy) * shutter, 1.0f);
  };
  float depthX;
  const float lengthX = blurAt(x, y, depthX);
  // A per-pixel offset of the sample positions trades banding for noise.
  const uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
  const float jitter = (float(hash % 1024u) / 1024.0f - 0.5f) / float(kMotionBlurSamples);
  const float spacing = nLength / float(kMotionBlurSamples);

  float frontW = 0.0f, layerW = 1.0f / lengthX, behindW = 0.0f;
  Float4 front, layer, behind;
  for (int i = 0; i < 3; ++i) layer[i] = centre[i] * layerW;
  for (int i = 0; i < kMotionBlurSamples; ++i) {
    const float t = (float(i) + 0.5f) / float(kMotionBlurSamples) - 0.5f + jitter;
    const float fx = float(x) + 0.5f + t * nx, fy = float(y) + 0.5f + t * ny;
    if (fx < 0.0f || fy < 0.0f || fx >= float(w) || fy >= float(h)) continue;
    const uint32_t qx = uint32_t(fx), qy = uint32_t(fy);
    if (qx == x && qy == y) continue;
    const float distance = std::fabs(t) * nLength;
    float depthY;
    const float lengthY = blurAt(qx, qy, depthY);
    const Float4 c = s.colour.load(int(qx), int(qy));
    const float soft = 0.02f * std::min(depthX, depthY);
    float* weight;
    Float4* sum;
    float wy;
    if (depthY > depthX + soft) {  // behind: seen where this pixel's own smear thins out
      if (distance > 0.5f * lengthX) continue;
      weight = &behindW, sum = &behind, wy = 1.0f;
    } else {
      if (distance > 0.5f * lengthY) continue;
      const bool inFront = depthY < depthX - soft;
      weight = inFront ? &frontW : &layerW, sum = inFront ? &front : &layer, wy = spacing / lengthY;
    }
    *weight += wy;
    for (int j = 0; j < 3; ++j) (*sum)[j] += wy * c[j];
  }
  const float layerCover = std::min(layerW, 1.0f), frontCover = std::min(frontW, 1.0f);
  for (int i = 0; i < 3; ++i) {
    const float layerColour = layer[i] / layerW;
    const float below = behindW > 0.0f ? behind[i] / behindW : layerColour;
    const float own = layerCover * layerColour + (1.0f - layerCover) * below;
    const float ahead = frontW > 0.0f ? front[i] / frontW : 0.0f;
    out.color[0][i] = post::halfRange(frontCover * ahead + (1.0f - frontCover) * own);
  }
  return true;
}

// --- bloom ---

struct DownsampleState {
  HalfImage source;
  int32_t iteration;
  float threshold;
};

void downsampleSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<DownsampleState*>(state);
  s.source = HalfImage::of(b.shaderResource(0, 0));
  const ConstantData rc = b.constants(0, 0);
  s.iteration = rc.load<int32_t>(0);
  s.threshold = rc.load<float>(4);
}

// What of a colour passes the threshold: nothing at or below it, then a
// quadratic knee into the linear excess, so the glow starts smoothly.
Float4 thresholded(const Float4& c, float threshold) {
  const float brightness = std::max({c.x, c.y, c.z});
  const float excess = brightness - threshold;
  if (!(excess > 0.0f)) return {};
  const float knee = std::max(0.25f * threshold, 1e-4f);
  const float kept = excess < 2.0f * knee ? excess * excess / (4.0f * knee) : excess - knee;
  const float f = kept / brightness;
  return {c.x * f, c.y * f, c.z * f, c.w * f};
}

bool downsamplePixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<DownsampleState>();
  if (!s.source.bound()) return false;
  // The target pixel's centre in source texels; the 13 taps lie one and two
  // source texels around it, read bilinearly.
  const float cx = (float(post::pixelX(in)) + 0.5f) * 2.0f, cy = (float(post::pixelY(in)) + 0.5f) * 2.0f;
  const auto tap = [&](float dx, float dy) {
    const Float4 c = s.source.bilinear(cx + dx, cy + dy);
    return s.iteration == 0 ? thresholded(c, s.threshold) : c;
  };
  const Float4 a = tap(-2, -2), b = tap(0, -2), c = tap(2, -2);
  const Float4 d = tap(-1, -1), e = tap(1, -1);
  const Float4 f = tap(-2, 0), g = tap(0, 0), h = tap(2, 0);
  const Float4 i = tap(-1, 1), j = tap(1, 1);
  const Float4 k = tap(-2, 2), l = tap(0, 2), m = tap(2, 2);
  Float4 r;
  for (int n = 0; n < 4; ++n)
    r[n] = (d[n] + e[n] + i[n] + j[n]) * 0.125f + (a[n] + c[n] + k[n] + m[n]) * 0.03125f +
           (b[n] + f[n] + h[n] + l[n]) * 0.0625f + g[n] * 0.125f;
  out.color[0] = r;
  return true;
}

struct UpsampleState {
  HalfImage large, small;
  float intensity;
};

void upsampleSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<UpsampleState*>(state);
  s.large = HalfImage::of(b.shaderResource(0, 0));
  s.small = HalfImage::of(b.shaderResource(1, 0));
  s.intensity = b.constants(0, 0).load<float>(0);
}

bool upsamplePixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<UpsampleState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  Float4 r = s.large.load(int(x), int(y));
  if (s.small.bound() && s.large.bound() && s.intensity != 0.0f) {
    // A 3 x 3 tent of radius one small texel around this pixel's centre.
    const float u = (float(x) + 0.5f) * float(s.small.width) / float(s.large.width);
    const float v = (float(y) + 0.5f) * float(s.small.height) / float(s.large.height);
    // The nine bilinear reads share a 4 x 4 block of small texels: each is
    // decoded once, and each read keeps the weights and texels its own
    // bilinear() call would take (u + dx rounds), so the sum is the same.
    const int bx = int(std::floor(u - 0.5f)) - 1, by = int(std::floor(v - 0.5f)) - 1;
    Float4 block[4][4];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) block[j][i] = s.small.loadClamped(bx + i, by + j);
    Float4 tent;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const float wt = float((2 - std::abs(dx)) * (2 - std::abs(dy))) / 16.0f;
        const float fx = (u + float(dx)) - 0.5f, fy = (v + float(dy)) - 0.5f;
        const float x0 = std::floor(fx), y0 = std::floor(fy);
        const int i = int(x0) - bx, j = int(y0) - by;
        const Float4 c = i >= 0 && i <= 2 && j >= 0 && j <= 2
                             ? HalfImage::blend(block[j][i], block[j][i + 1], block[j + 1][i], block[j + 1][i + 1],
                                                fx - x0, fy - y0)
                             : s.small.bilinear(u + float(dx), v + float(dy));
        for (int n = 0; n < 4; ++n) tent[n] += wt * c[n];
      }
    for (int n = 0; n < 3; ++n) r[n] = post::halfRange(r[n] + s.intensity * tent[n]);
  }
  out.color[0] = r;
  return true;
}

const PixelKernel kResolve{"postResolve", sizeof(ResolveState), &resolveSetup, &resolvePixel, &resolveSpan,
                           &resolveSpanTexels};
const PixelKernel kTemporalAA{"postTemporalAA", sizeof(TemporalAAState), &taaSetup, &taaPixel, &taaSpan};
const PixelKernel kTileMax{"postMotionBlurTileMax", sizeof(TileMaxState), &tileMaxSetup, &tileMaxPixel};
const PixelKernel kNeighborMax{"postMotionBlurNeighborMax", sizeof(NeighborMaxState), &neighborMaxSetup,
                               &neighborMaxPixel};
const PixelKernel kGather{"postMotionBlurGather", sizeof(GatherState), &gatherSetup, &gatherPixel};
const PixelKernel kDownsample{"postBloomDownsample", sizeof(DownsampleState), &downsampleSetup,
                              &downsamplePixel};
const PixelKernel kUpsample{"postBloomUpsample", sizeof(UpsampleState), &upsampleSetup, &upsamplePixel};

}  // namespace

void registerPostEffectKernels(d3d12::engine::KernelRegistry& registry) {
  for (const PixelKernel* k :
       {&kResolve, &kTemporalAA, &kTileMax, &kNeighborMax, &kGather, &kDownsample, &kUpsample})
    registry.add(*k);
}

}  // namespace zvdx::kernels
