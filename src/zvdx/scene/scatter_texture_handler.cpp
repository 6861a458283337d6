/*
 * Reads a baked texture map with nearest-texel lookup and hands the result to the scatter engine
 * as a colour, a float or four floats. A handler makes evaluators that share its map pointer, and
 * every evaluation goes through one lookup that yields null when no texel can be read. Each
 * evaluator method then picks its own fallback.
 */
#include "zvdx/scene/scatter_texture_handler.h"

namespace zvdx {

namespace {

// The column (or row) that a coordinate reads: the rectangle's ends are the
// first and the last texel's centres.
int32_t texelIndex(float t, float lo, float hi, int32_t size) {
  // Adding 0.5 makes the later cast round to nearest: with size 4 over 0 to 1, t = 0.4 gives 1.7,
  // so index 1.
  const float x = (t - lo) / (hi - lo) * float(size - 1) + 0.5f;
  // The negated test also catches NaN, which 0/0 gives; both range checks must precede the cast.
  if (!(x >= 0.0f)) return 0;  // below the minimum, or no range at all
  if (x >= float(size - 1)) return size - 1;
  return int32_t(x);
}

}  // namespace

const float* scatterTexelAt(const MorvaScatterEx::TextureData& map, float u, float v) {
  if (map.texels.empty() || map.width <= 0 || map.height <= 0) return nullptr;
  const int32_t x = texelIndex(u, map.minU, map.maxU, map.width);
  const int32_t y = texelIndex(v, map.minV, map.maxV, map.height);
  // The stride counts floats, not bytes or texels: stride 16, x 2, y 1 starts at float 24.
  const size_t at = size_t(y) * size_t(map.stride) + 4 * size_t(x);
  return at + 4 <= map.texels.size() ? map.texels.data() + at : nullptr;
}

const float* ScatterTextureEvaluator::texel(const Ostrel::IShadeContext& sc) const {
  if (!m_map) return nullptr;
  const Ostrel::Pos uvw = sc.getUvw(m_planar ? 0 : 1);
  return scatterTexelAt(*m_map, uvw.x, uvw.y);
}

Ostrel::Rgb ScatterTextureEvaluator::evaluateColor(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? Ostrel::Rgb{t[0], t[1], t[2]} : Ostrel::Rgb{0, 0, 0};
}

float ScatterTextureEvaluator::evaluateFloat(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? t[0] : 1.0f;
}

Ostrel::Float4 ScatterTextureEvaluator::evaluateFloat4(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? Ostrel::Float4(t[0], t[1], t[2], t[3]) : Ostrel::Float4(0, 0, 0, 0);
}

Ostrel::SharedPtr<ScatterTextureHandler> ScatterTextureHandler::make(MorvaScatterEx* scatter,
                                                                     const MorvaScatterEx::TextureData* map,
                                                                     bool planar) {
  // Pop's destructor runs after the return value is built, so the constructor sees the context,
  // which is popped even on an exception.
  Ostrel::Entity::ConstructorContext::push(kClassName);
  struct Pop {
    ~Pop() { Ostrel::Entity::ConstructorContext::pop(); }
  } pop;
  return Ostrel::makeShared<ScatterTextureHandler>(scatter, map, planar);
}

Ostrel::SharedPtr<Ostrel::IMapEvaluator> ScatterTextureHandler::createEvaluator() const {
  return Ostrel::makeShared<ScatterTextureEvaluator>(m_scatter, m_map, m_planar);
}

}  // namespace zvdx
