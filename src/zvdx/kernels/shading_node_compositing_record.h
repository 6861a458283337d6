#pragma once
// How the compositing and correction callables read their record: fixed
// words, texture inputs (a slot when the node bit is set, else the
// constant), the record's lists, and the result slot. Every read is checked
// against the record's length and every slot against the thread's slots, so
// a malformed record reads zeros and writes nothing outside its result.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "zvdx/kernels/records/payload_shading_node.h"

namespace zvdx::kernels::compositing {

struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  float& operator[](int k) { return (&r)[k]; }
  float operator[](int k) const { return (&r)[k]; }
};

inline float finite(float x) { return std::isfinite(x) ? x : 0.0f; }
inline float intensity(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }
inline float clamp01(float x) { return std::clamp(finite(x), 0.0f, 1.0f); }
// x / y, or 0 where y is 0 or the quotient is not finite.
inline float divide(float x, float y) { return y == 0.0f ? 0.0f : finite(x / y); }
// x^y, or 0 where it has no finite real value (a negative base with a fractional exponent, 0 to a negative power).
inline float power(float x, float y) { return finite(std::pow(x, y)); }

class Record {
 public:
  explicit Record(void* parameter) {
    const auto* p = static_cast<const PayloadShadingNode*>(parameter);
    if (!p || !p->nodes || p->record >= p->nodeWordCount || p->nodeWordCount - p->record < 2) [[unlikely]]
      return;
    m_payload = p;
    m_words = p->nodes + p->record;
    const int32_t length = m_words[1];
    m_length = length < 2 ? 0 : std::min<uint32_t>(uint32_t(length), p->nodeWordCount - p->record);
  }

  const PayloadShadingNode* payload() const { return m_payload; }
  // False when the record holds fewer than `words` words.
  bool holds(uint32_t words) const { return m_words && words <= m_length; }
  int32_t word(uint32_t i) const { return i < m_length ? m_words[i] : 0; }
  float number(uint32_t i) const { return std::bit_cast<float>(word(i)); }
  bool flag(uint32_t flagWord, uint32_t bit) const { return (uint32_t(word(flagWord)) & bit) != 0; }
  int32_t output() const { return word(3); }

  const float* slot(int32_t slot, uint32_t width) const {
    if (!m_payload || !m_payload->localResults || slot < 0) return nullptr;
    const uint64_t at = uint64_t(m_payload->localResultBase) + uint32_t(slot);
    return at + width <= m_payload->localResultCount ? m_payload->localResults + at : nullptr;
  }

  float floatInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    if (!flag(flagWord, bit)) return number(at);
    const float* r = slot(word(at), 1);
    return r ? *r : 0.0f;
  }
  Color colorInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    Color c;
    if (flag(flagWord, bit)) {
      if (const float* r = slot(word(at), 4)) c = {r[0], r[1], r[2], r[3]};
    } else {
      c = {number(at), number(at + 1), number(at + 2), number(at + 3)};
    }
    return c;
  }
  // A texture vector input (three words of constant).
  Color vectorInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    Color c;
    if (flag(flagWord, bit)) {
      if (const float* r = slot(word(at), 3)) c = {r[0], r[1], r[2], 0.0f};
    } else {
      c = {number(at), number(at + 1), number(at + 2), 0.0f};
    }
    return c;
  }
  Color colorConstant(uint32_t at) const { return {number(at), number(at + 1), number(at + 2), number(at + 3)}; }
  Color colorWords(uint32_t at) const { return {number(at), number(at + 1), number(at + 2), 1.0f}; }

  // A list row at `row`: count, data word (from the record's first word) and, for texture
  // lists, the bit-mask word. A list that does not fit in the record counts as empty.
  struct List {
    uint32_t count = 0, data = 0, mask = 0;
  };
  List list(uint32_t row, uint32_t stride, bool textured) const {
    const int32_t count = word(row), data = word(row + 1);
    const int32_t mask = textured ? word(row + 2) : 0;
    if (count <= 0 || data < 0 || mask < 0) return {};
    const uint64_t end = uint64_t(uint32_t(data)) + uint64_t(uint32_t(count)) * stride;
    const uint64_t maskEnd = uint64_t(uint32_t(mask)) + (uint32_t(count) + 31) / 32;
    if (end > m_length || (textured && maskEnd > m_length)) return {};
    return {uint32_t(count), uint32_t(data), uint32_t(mask)};
  }
  bool elementIsNode(const List& l, uint32_t i) const {
    return (uint32_t(word(l.mask + i / 32)) >> (i % 32)) & 1u;
  }
  // Element i of a float texture list (kind 16) or of an acolor texture list (kind 17).
  float floatElement(const List& l, uint32_t i) const {
    if (!elementIsNode(l, i)) return number(l.data + i);
    const float* r = slot(word(l.data + i), 1);
    return r ? *r : 0.0f;
  }
  Color colorElement(const List& l, uint32_t i) const {
    const uint32_t at = l.data + 4 * i;
    if (!elementIsNode(l, i)) return {number(at), number(at + 1), number(at + 2), number(at + 3)};
    const float* r = slot(word(at), 4);
    return r ? Color{r[0], r[1], r[2], r[3]} : Color{};
  }
  // Element i of a plain list (kinds 12 and 13).
  int32_t intElement(const List& l, uint32_t i) const { return word(l.data + i); }
  float numberElement(const List& l, uint32_t i) const { return number(l.data + i); }

  void write(const float* values, uint32_t width) const {
    if (!m_payload || !m_payload->localResults) return;
    const uint64_t at = uint64_t(m_payload->localResultBase) + uint32_t(word(2));
    if (word(2) < 0 || at + width > m_payload->localResultCount) return;
    float* out = m_payload->localResults + at;
    for (uint32_t k = 0; k < width; ++k) out[k] = finite(values[k]);
  }
  void write(float v) const { write(&v, 1); }
  void write(const Color& c) const { write(&c.r, 4); }

 private:
  const PayloadShadingNode* m_payload = nullptr;
  const int32_t* m_words = nullptr;
  uint32_t m_length = 0;  // words of the record inside the stream
};

// HSV with the hue as a fraction of a turn in [0, 1), as the colour-system conversions of most tools give it.
inline Color rgbToHsv(const Color& c) {
  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  Color hsv{0, 0, mx, c.a};
  if (mx == mn) return hsv;
  const float d = mx - mn;
  hsv.g = mx == 0.0f ? 0.0f : d / mx;
  float h;
  if (c.r == mx)
    h = (c.g - c.b) / d;
  else if (c.g == mx)
    h = 2.0f + (c.b - c.r) / d;
  else
    h = 4.0f + (c.r - c.g) / d;
  h /= 6.0f;
  h -= std::floor(h);
  hsv.r = h >= 1.0f ? 0.0f : h;
  return hsv;
}

inline Color hsvToRgb(const Color& hsv) {
  const float s = hsv.g, v = hsv.b;
  if (s == 0.0f) return {v, v, v, hsv.a};
  float h = finite(hsv.r);
  h = (h - std::floor(h)) * 6.0f;
  int i = int(h);
  if (i > 5) i = 5;
  const float f = h - float(i);
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return {v, t, p, hsv.a};
    case 1: return {q, v, p, hsv.a};
    case 2: return {p, v, t, hsv.a};
    case 3: return {p, q, v, hsv.a};
    case 4: return {t, p, v, hsv.a};
    default: return {v, p, q, hsv.a};
  }
}

// HSL with the hue as a fraction of a turn.
inline Color rgbToHsl(const Color& c) {
  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const float l = (mx + mn) * 0.5f;
  if (mx == mn) return {0, 0, l, c.a};
  const float d = mx - mn;
  const float s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
  return {rgbToHsv(c).r, finite(s), l, c.a};
}

inline float hslChannel(float m1, float m2, float h) {
  h -= std::floor(h);
  if (h < 1.0f / 6) return m1 + (m2 - m1) * h * 6.0f;
  if (h < 0.5f) return m2;
  if (h < 2.0f / 3) return m1 + (m2 - m1) * (2.0f / 3 - h) * 6.0f;
  return m1;
}

inline Color hslToRgb(const Color& hsl) {
  const float h = finite(hsl.r), s = hsl.g, l = hsl.b;
  if (s == 0.0f) return {l, l, l, hsl.a};
  const float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
  return {hslChannel(m1, m2, h + 1.0f / 3), hslChannel(m1, m2, h), hslChannel(m1, m2, h - 1.0f / 3), hsl.a};
}

}  // namespace zvdx::kernels::compositing
