#pragma once
// One record of the node stream as the coordinate, bitmap and sampler
// callables read it: bounds-checked words, texture inputs from the local
// result slots or the record's constants, lists by their count and data
// word, and the selected output written finite into the node's slot.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "zvdx/kernels/records/payload_shading_node.h"

namespace zvdx::kernels::noderec {

struct Vec3 {
  float x, y, z;
};
struct Rgba {
  float r, g, b, a;
};

inline float finiteOr0(float x) { return std::isfinite(x) ? x : 0.0f; }
inline float dot3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 normalised(const Vec3& v) {
  const float l = std::sqrt(dot3(v, v));
  return l > 1e-20f && std::isfinite(l) ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 0, 1};
}

// Deterministic 32-bit mix of two words (ids and seeds); U is uint32_t or
// a vector of them, mixed lane by lane.
template <class U>
inline U mixWordLanes(U a, U b) {
  U h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}
inline uint32_t mixWords(uint32_t a, uint32_t b) { return mixWordLanes(a, b); }
// In [0, 1).
inline float unitOf(uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }

class Record {
 public:
  // `widthWord`: a type whose outputs differ in width, whose record word 4
  // holds the selected output's width; no write goes past it.
  explicit Record(void* parameter, bool widthWord = false)
      : m_payload(static_cast<PayloadShadingNode*>(parameter)), m_widthWord(widthWord) {
    const PayloadShadingNode* p = m_payload;
    if (!p || !p->nodes || p->record >= p->nodeWordCount) [[unlikely]]
      return;
    m_words = p->nodes + p->record;
    m_wordsLeft = p->nodeWordCount - p->record;
    m_length = m_wordsLeft >= 2 && m_words[1] > 0 ? std::min(uint32_t(m_words[1]), m_wordsLeft) : 0;
  }

  PayloadShadingNode& payload() const { return *m_payload; }
  // False when the record does not hold `words` words.
  bool holds(uint32_t words) const { return m_words && words <= m_length; }
  int32_t word(uint32_t i) const { return i < m_length ? m_words[i] : 0; }
  float number(uint32_t i) const { return finiteOr0(std::bit_cast<float>(word(i))); }
  bool flag(uint32_t flagWord, uint32_t bit) const { return (uint32_t(word(flagWord)) & bit) != 0; }
  int32_t output() const { return word(3); }

  float* slot(uint32_t slot, uint32_t width) const {
    const uint64_t at = uint64_t(m_payload->localResultBase) + slot;
    return m_payload->localResults && at + width <= m_payload->localResultCount ? m_payload->localResults + at
                                                                                : nullptr;
  }

  // A texture input `width` wide at `at`: the feeding node's slot when its
  // node bit is set, else the record's constant.
  void input(uint32_t at, uint32_t flagWord, uint32_t bit, uint32_t width, float* out) const {
    if (flag(flagWord, bit)) {
      const float* r = slot(uint32_t(word(at)), width);
      for (uint32_t k = 0; k < width; ++k) out[k] = r ? finiteOr0(r[k]) : 0.0f;
    } else {
      for (uint32_t k = 0; k < width; ++k) out[k] = number(at + k);
    }
  }
  float floatInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    float v;
    input(at, flagWord, bit, 1, &v);
    return v;
  }
  Rgba colorInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    Rgba c;
    input(at, flagWord, bit, 4, &c.r);
    return c;
  }
  Vec3 vector(uint32_t at) const { return {number(at), number(at + 1), number(at + 2)}; }

  // A list row: its element count and the record word of its data, 0 when
  // the data lies outside the record.
  uint32_t listCount(uint32_t at, uint32_t elementWords = 1) const {
    const uint32_t count = uint32_t(word(at)), data = uint32_t(word(at + 1));
    if (count == 0 || data < 2 || data >= m_length) return 0;
    return std::min(count, (m_length - data) / elementWords);
  }
  int32_t listWord(uint32_t at, uint32_t i) const { return word(uint32_t(word(at + 1)) + i); }
  float listNumber(uint32_t at, uint32_t i) const { return number(uint32_t(word(at + 1)) + i); }

  void write(const float* values, uint32_t width) const {
    if (m_widthWord) width = std::min(width, uint32_t(std::clamp(word(4), 1, 4)));
    if (float* out = slot(uint32_t(word(2)), width))
      for (uint32_t k = 0; k < width; ++k) out[k] = finiteOr0(values[k]);
  }
  void write(float v) const { write(&v, 1); }
  void write(const Rgba& c) const { write(&c.r, 4); }
  void write(const Vec3& v) const { write(&v.x, 3); }

 private:
  PayloadShadingNode* m_payload;
  bool m_widthWord;
  const int32_t* m_words = nullptr;
  uint32_t m_wordsLeft = 0;
  uint32_t m_length = 0;  // the record's words inside the stream
};

}  // namespace zvdx::kernels::noderec
