#pragma once
// The record reader of the procedural node callables: inputs fed by nodes
// or constants, lists bounded by the record, the (u, v, w) input, the
// footprint and finite writes into the node's result slot.
#include <bit>
#include <cmath>
#include <cstdint>

#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_noise.h"

namespace zvdx::kernels::procedural {

using noise::Vec3;

struct Rgba {
  float r, g, b, a;
};

inline Rgba mixColor(const Rgba& x, const Rgba& y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
inline Rgba scaled(const Rgba& c, float s) { return {c.r * s, c.g * s, c.b * s, c.a}; }
inline float fract(float x) { return x - std::floor(x); }
inline float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }
// NaN gives lo.
inline float clampTo(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }
inline int32_t clampInt(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The value a feature of `frequency` keeps under the footprint, blended
// towards `mean` as the footprint covers it.
inline float fadeTowards(float value, float mean, float footprint, float frequency) {
  return mean + noise::octaveWeight(footprint, frequency) * (value - mean);
}
inline Rgba fadeTowards(const Rgba& value, const Rgba& mean, float footprint, float frequency) {
  return mixColor(mean, value, noise::octaveWeight(footprint, frequency));
}

struct FloatList {
  const int32_t* words = nullptr;
  uint32_t count = 0;
  float at(uint32_t i) const { return std::bit_cast<float>(words[i]); }
  int32_t intAt(uint32_t i) const { return words[i]; }
};

class ProcNode {
 public:
  ProcNode(void* parameter, uint32_t flagWord) {
    m_payload = static_cast<const PayloadShadingNode*>(parameter);
    const PayloadShadingNode* p = m_payload;
    if (!p || !p->nodes || p->record >= p->nodeWordCount) [[unlikely]]
      return;
    m_words = p->nodes + p->record;
    m_wordsLeft = p->nodeWordCount - p->record;
    m_flagWord = flagWord;
  }

  // False when the record does not hold `words` words.
  bool holds(uint32_t words) const {
    if (!m_words || words > m_wordsLeft || m_wordsLeft < 2 || uint32_t(m_words[1]) < words) return false;
    m_length = uint32_t(m_words[1]) < m_wordsLeft ? uint32_t(m_words[1]) : m_wordsLeft;
    return true;
  }
  int32_t word(uint32_t i) const { return m_words[i]; }
  float number(uint32_t i) const { return std::bit_cast<float>(m_words[i]); }
  bool boolean(uint32_t i) const { return m_words[i] != 0; }
  uint32_t flags() const { return uint32_t(m_words[m_flagWord]); }
  bool isSet(uint32_t bit) const { return (flags() & bit) != 0; }

  const float* slot(uint32_t slot, uint32_t width) const {
    const uint64_t at = uint64_t(m_payload->localResultBase) + slot;
    return m_payload->localResults && at + width <= m_payload->localResultCount ? m_payload->localResults + at
                                                                                 : nullptr;
  }
  // A tex_float input: the feeding node's slot when its node bit is set, else the constant.
  float texFloat(uint32_t at, uint32_t bit) const {
    if (!(flags() & bit)) return number(at);
    const float* r = slot(uint32_t(word(at)), 1);
    return r ? *r : 0.0f;
  }
  Rgba texColor(uint32_t at, uint32_t bit) const {
    if (!(flags() & bit)) return {number(at), number(at + 1), number(at + 2), number(at + 3)};
    const float* r = slot(uint32_t(word(at)), 4);
    return r ? Rgba{r[0], r[1], r[2], r[3]} : Rgba{0, 0, 0, 0};
  }
  Rgba plainColor(uint32_t at) const { return {number(at), number(at + 1), number(at + 2), 1.0f}; }
  // The "uvwgen" input: (u, v, w) as the coordinate generator feeding it gives them.
  // Three slots are read: a generator's vector output is three wide.
  Vec3 uvw(uint32_t at, uint32_t bit) const {
    float c[3] = {0.0f, 0.0f, 0.0f};
    if (!(flags() & bit)) {
      c[0] = number(at), c[1] = number(at + 1), c[2] = number(at + 2);
    } else if (const float* r = slot(uint32_t(word(at)), 3)) {
      c[0] = r[0], c[1] = r[1], c[2] = r[2];
    }
    return {finiteOr(c[0], 0.0f), finiteOr(c[1], 0.0f), finiteOr(c[2], 0.0f)};
  }
  // The width of the shaded area in UV units: the longer of the two screen
  // derivatives of the first UV channel.
  float footprint() const { return noise::footprintOf(m_payload->dUVWdx[0], m_payload->dUVWdy[0]); }
  const int32_t* noiseTable() const { return m_payload->noiseTable; }
  const float* normal() const { return m_payload->normal; }

  // A list row at `at` (count, data word) of `stride` words per element; an
  // empty list when its elements do not lie inside the record.
  FloatList list(uint32_t at, uint32_t stride) const {
    const int32_t count = word(at), data = word(at + 1);
    if (count <= 0 || data < 0) return {};
    if (uint64_t(data) + uint64_t(count) * stride > m_length) return {};
    return {m_words + data, uint32_t(count)};
  }

  void write(const float* values, uint32_t width) const {
    if (m_length < 3) return;
    const float* s = slot(uint32_t(word(2)), width);
    if (!s) return;
    float* out = const_cast<float*>(s);
    for (uint32_t k = 0; k < width; ++k) out[k] = finiteOr(values[k], 0.0f);
  }
  void write(const Rgba& c) const { write(&c.r, 4); }

 private:
  const PayloadShadingNode* m_payload = nullptr;
  const int32_t* m_words = nullptr;
  uint32_t m_wordsLeft = 0;
  uint32_t m_flagWord = 3;
  mutable uint32_t m_length = 0;
};

}  // namespace zvdx::kernels::procedural
