/*
 * Provides light from a latitude-longitude image, either from an owned float array or from a bound
 * texture, as radiance for a direction, random directions favouring bright areas, and the density
 * of such a choice. LatLongLayout holds the mapping between directions and texel coordinates that
 * both classes use. The array version builds its cumulative tables in the constructor, while the
 * texture version reads a ready-made importance map or falls back to uniform directions. In both,
 * sample() ends by calling pdf() on the direction it found, so the two must keep the same mapping.
 */
#include "zvdx/kernels/path_environment.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

// The first index whose cumulative value exceeds u, within [0, n).
uint32_t findInterval(const float* cdf, uint32_t n, float u) {
  // The table has n + 1 entries starting at 0. With {0, 0.25, 0.25, 1} and u = 0.25 the result is
  // 2, so the empty interval 1 is skipped; u = 1 is held to n - 1.
  const float* it = std::upper_bound(cdf, cdf + n + 1, u);
  const auto i = uint32_t(std::max<std::ptrdiff_t>(it - cdf - 1, 0));
  return std::min(i, n - 1);
}

}  // namespace

PathEnvironmentImage::PathEnvironmentImage(uint32_t width, uint32_t height, std::vector<float> rgb, float rotation,
                                           bool flipHorizontal, float scale)
    : m_width(width), m_height(height), m_rgb(std::move(rgb)), m_rotation(rotation), m_flip(flipHorizontal) {
  if (m_rgb.size() < size_t(width) * height * 3 || width == 0 || height == 0) {
    m_width = m_height = 0;
    return;
  }
  // The scale is baked into the pixels here, so radiance() applies none; negative and non-finite
  // values become 0 and cannot spoil the running sums.
  for (float& c : m_rgb) c = std::isfinite(c) ? std::max(c * scale, 0.0f) : 0.0f;
  // Texel weights: luminance x sin(theta), the solid angle a texel covers.
  m_colCdf.assign(size_t(width + 1) * height, 0.0f);
  m_rowCdf.assign(height + 1, 0.0f);
  std::vector<double> rowSum(height, 0.0);
  for (uint32_t y = 0; y < height; ++y) {
    const double sinT = std::sin(kPi * (double(y) + 0.5) / height);
    float* col = &m_colCdf[size_t(y) * (width + 1)];
    double sum = 0.0;
    for (uint32_t x = 0; x < width; ++x) {
      const float* c = &m_rgb[(size_t(y) * width + x) * 3];
      sum += double(luminance({c[0], c[1], c[2]})) * sinT;
      col[x + 1] = float(sum);
    }
    rowSum[y] = sum;
    // Weights 1 and 3 give 0, 0.25, 1. A black row gets an even ramp instead of a division by
    // zero; its own share in the row table is 0.
    for (uint32_t x = 1; x <= width; ++x) col[x] = sum > 0.0 ? float(col[x] / sum) : float(x) / float(width);
  }
  double total = 0.0;
  for (uint32_t y = 0; y < height; ++y) {
    total += rowSum[y];
    m_rowCdf[y + 1] = float(total);
  }
  m_texelPdf.assign(size_t(width) * height, 0.0f);
  // An entirely black image has nothing to favour; the emptied row table makes sample() and pdf()
  // report a density of 0.
  if (!(total > 0.0)) {
    m_rowCdf.clear();
    return;
  }
  for (uint32_t y = 1; y <= height; ++y) m_rowCdf[y] = float(m_rowCdf[y] / total);
  const double texels = double(width) * height;
  for (uint32_t y = 0; y < height; ++y) {
    const double sinT = std::sin(kPi * (double(y) + 0.5) / height);
    for (uint32_t x = 0; x < width; ++x) {
      const float* c = &m_rgb[(size_t(y) * width + x) * 3];
      // Density over the unit square, averaging 1 over the texels: one of 4 texels with half the
      // total weight gets 2.
      m_texelPdf[size_t(y) * width + x] = float(double(luminance({c[0], c[1], c[2]})) * sinT / total * texels);
    }
  }
}

// Expects a unit direction with y as the polar axis; the clamp keeps rounding from making acos
// return NaN. Subtracting the floor wraps the turn, so -0.25 becomes 0.75.
void LatLongLayout::coordinates(PtVec3 d, float& s, float& t) const {
  const float theta = std::acos(std::clamp(d.y, -1.0f, 1.0f));
  float u = std::atan2(d.z, d.x) / (2.0f * kPi) - rotation;
  u -= std::floor(u);
  if (flip) u = 1.0f - u;
  s = u * float(width);
  t = theta / kPi * float(height);
}

// Inverse of coordinates(): the flip was applied last there, so it is undone first here, before
// the rotation is added back.
PtVec3 LatLongLayout::direction(float s, float t) const {
  float u = s / float(width);
  if (flip) u = 1.0f - u;
  const float phi = 2.0f * kPi * (u + rotation), theta = kPi * t / float(height);
  const float sinT = std::sin(theta);
  return {sinT * std::cos(phi), std::cos(theta), sinT * std::sin(phi)};
}

void LatLongLayout::texel(PtVec3 d, uint32_t& x, uint32_t& y) const {
  float s, t;
  coordinates(d, s, t);
  // A flipped u of 0 gives s = width, one past the last column, hence the upper limit. The width
  // and height must not be 0, or the subtraction wraps.
  x = std::min(uint32_t(std::max(s, 0.0f)), width - 1);
  y = std::min(uint32_t(std::max(t, 0.0f)), height - 1);
}

void PathEnvironmentImage::coordinates(PtVec3 d, float& s, float& t) const {
  LatLongLayout{m_width, m_height, m_rotation, m_flip}.coordinates(d, s, t);
}

PtVec3 PathEnvironmentImage::direction(float s, float t) const {
  return LatLongLayout{m_width, m_height, m_rotation, m_flip}.direction(s, t);
}

uint32_t PathEnvironmentImage::texelOf(PtVec3 d) const {
  uint32_t x, y;
  LatLongLayout{m_width, m_height, m_rotation, m_flip}.texel(d, x, y);
  return y * m_width + x;
}

// Takes the nearest texel without filtering, which matches the per-texel constant density that
// pdf() returns.
PtVec3 PathEnvironmentImage::radiance(PtVec3 d) const {
  if (empty()) return {};
  const float* c = &m_rgb[size_t(texelOf(d)) * 3];
  return {c[0], c[1], c[2]};
}

// u picks the row and v the column within it. A pdf of 0 marks that no direction could be drawn,
// and the returned one is then only a placeholder.
PtVec3 PathEnvironmentImage::sample(float u, float v, float& pdf) const {
  pdf = 0.0f;
  if (empty() || m_rowCdf.empty()) return {0, 1, 0};
  const uint32_t y = findInterval(m_rowCdf.data(), m_height, u);
  const float* col = &m_colCdf[size_t(y) * (m_width + 1)];
  const uint32_t x = findInterval(col, m_width, v);
  // Uniform within the texel.
  const float du = m_rowCdf[y + 1] - m_rowCdf[y], dv = col[x + 1] - col[x];
  // What is left of u is reused as the position inside the row: 0.5 in a row spanning 0.4 to 0.8
  // gives 0.25. The limit below 1 aims to keep the point out of the next row.
  const float fy = du > 0.0f ? std::clamp((u - m_rowCdf[y]) / du, 0.0f, 0.99999f) : 0.5f;
  const float fx = dv > 0.0f ? std::clamp((v - col[x]) / dv, 0.0f, 0.99999f) : 0.5f;
  const float t = float(y) + fy, s = float(x) + fx;
  const PtVec3 d = direction(s, t);
  // As pdf() gives it, so that both weights of a direction agree.
  pdf = this->pdf(d);
  return d;
}

float PathEnvironmentImage::pdf(PtVec3 d) const {
  if (empty() || m_rowCdf.empty()) return 0.0f;
  const float sinT = std::sqrt(d.x * d.x + d.z * d.z) / std::max(length(d), 1e-30f);  // see polarSine
  if (!(sinT > 0.0f)) return 0.0f;
  // The unit square spans 2 pi by pi in angle, and sinT turns that into solid angle. For a
  // constant image the texel density at the equator is about pi / 2, which gives 1 / (4 pi), the
  // uniform density.
  return m_texelPdf[texelOf(d)] / (2.0f * kPi * kPi * sinT);
}

namespace {

// The sine of a direction's polar angle from x and z: 1 - y^2 loses the
// small angles next to the poles.
float polarSine(PtVec3 d) { return std::sqrt(d.x * d.x + d.z * d.z) / std::max(length(d), 1e-30f); }

float cleanChannel(float c) { return std::isfinite(c) ? std::max(c, 0.0f) : 0.0f; }

}  // namespace

PathEnvironmentTexture::PathEnvironmentTexture(const d3d12::engine::ResourceView& texture,
                                               const d3d12::engine::ResourceView* map, uint32_t mapWidth,
                                               uint32_t mapHeight, float rotation, bool flipHorizontal, float scale,
                                               bool zUp, bool bottomUp)
    : m_scale(std::isfinite(scale) ? std::max(scale, 0.0f) : 0.0f), m_zUp(zUp), m_bottomUp(bottomUp) {
  const d3d12::engine::Uint3 size = d3d12::engine::textureSize(texture);
  if (!texture.bound() || !texture.isTexture() || size.x == 0 || size.y == 0) return;
  m_texture = texture;
  m_layout = {size.x, size.y, rotation, flipHorizontal};
  // The map: R32 float, at least (W + 32) x (H + 4) texels.
  if (map && map->bound() && map->kind == d3d12::engine::ViewKind::Texture2D &&
      map->format == d3d12::engine::Format::R32Float && map->subresources && mapWidth > 0 && mapHeight > 0) {
    const d3d12::engine::Subresource& s = map->subresources[0];
    if (s.width >= mapWidth + 32 && s.height >= mapHeight + 4 && s.rowPitch % 4 == 0) {
      // Points into the view's memory without copying it, so that memory must outlive this object.
      // The pitch is in bytes and the stride in floats, hence the division by 4.
      m_map = {reinterpret_cast<float*>(map->data + s.offset), s.rowPitch / 4};
      m_mapWidth = mapWidth;
      m_mapHeight = mapHeight;
    }
  }
}

PtVec3 PathEnvironmentTexture::radiance(PtVec3 d) const {
  if (empty()) return {};
  d3d12::engine::Float4 c;
  // With bindings the lookup goes through the texture fetcher in normalised coordinates; without
  // them one texel is loaded directly, with its row mirrored for bottom-up storage.
  if (m_bindings) {
    float s, t;
    m_layout.coordinates(toLayout(d), s, t);
    // A fetcher of its own: the path tracer's threads share this object.
    TextureFetcher fetch(*m_bindings);
    TextureFetchRequest request;
    request.slot = m_slot;
    request.u = s / float(m_layout.width);
    request.v = storedRow(t) / float(m_layout.height);
    c = fetch.fetch(request);
  } else {
    uint32_t x, y;
    m_layout.texel(toLayout(d), x, y);
    c = d3d12::engine::loadTexel(m_texture, x, m_bottomUp ? m_layout.height - 1 - y : y);
  }
  return PtVec3{cleanChannel(c.x), cleanChannel(c.y), cleanChannel(c.z)} * m_scale;
}

PtVec3 PathEnvironmentTexture::sample(float u, float v, float& pdf) const {
  pdf = 0.0f;
  if (empty()) return {0, 1, 0};
  if (!hasMap()) {
    // Without a map, directions are uniform over the sphere, since equal steps of height cover
    // equal areas: u = 0.25 gives z = 0.5 and r = 0.866. This z is the height and is returned as
    // y.
    const float z = 1.0f - 2.0f * u, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * v;
    pdf = 1.0f / (4.0f * kPi);
    return {r * std::cos(phi), z, r * std::sin(phi)};
  }
  const ImportanceSample cell = sampleImportanceMap(m_map, m_mapWidth, m_mapHeight, u, v);
  const PtVec3 d =
      fromLayout(m_layout.direction(cell.u * float(m_layout.width), storedRow(cell.v * float(m_layout.height))));
  pdf = this->pdf(d);
  return d;
}

float PathEnvironmentTexture::pdf(PtVec3 world) const {
  if (empty()) return 0.0f;
  if (!hasMap()) return 1.0f / (4.0f * kPi);
  const PtVec3 d = toLayout(world);
  const float sinT = polarSine(d);
  if (!(sinT > 0.0f)) return 0.0f;
  float s, t;
  m_layout.coordinates(d, s, t);
  // The map's rows follow the stored order of the texture, so the row is converted here just as
  // sample() converts it back.
  t = storedRow(t);
  const uint32_t W = m_mapWidth, H = m_mapHeight;
  const uint32_t x = std::min(W - 1, uint32_t(std::max(s / float(m_layout.width), 0.0f) * float(W)));
  const uint32_t y = std::min(H - 1, uint32_t(std::max(t / float(m_layout.height), 0.0f) * float(H)));
  // Row H of the map holds the running sums over rows, and each row above it the sums over its
  // columns. Neither has a leading 0, so the first entry is its own share: sums 0.25 and 0.75 give
  // row 1 a share of 0.5.
  const float rowP = m_map.at(y, H) - (y ? m_map.at(y - 1, H) : 0.0f);
  const float colP = m_map.at(x, y) - (x ? m_map.at(x - 1, y) : 0.0f);
  const float density = rowP * colP * float(W) * float(H);  // over the unit square
  return density > 0.0f ? density / (2.0f * kPi * kPi * sinT) : 0.0f;
}

}  // namespace zvdx::kernels
