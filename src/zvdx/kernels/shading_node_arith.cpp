#include "zvdx/kernels/shading_node_arith.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"

namespace zvdx::kernels {

namespace {

struct Color {
  float r, g, b, a;
};

float finite(float x) { return std::isfinite(x) ? x : 0.0f; }
float intensity(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }

// One record of the stream as its callable reads it. The record's words and
// the graph's slots are located once: callables run once per node and
// shading point.
class Node {
 public:
  explicit Node(void* parameter) {
    const auto* p = static_cast<const PayloadShadingNode*>(parameter);
    if (!p || !p->nodes || p->record >= p->nodeWordCount) [[unlikely]]
      return;
    m_words = p->nodes + p->record;
    m_wordsLeft = p->nodeWordCount - p->record;
    m_slots = p->localResults;
    m_slotBase = p->localResultBase;
    m_slotCount = p->localResultCount;
  }

  // False when the record does not hold `words` words.
  bool holds(uint32_t words) const {
    return m_words && words <= m_wordsLeft && uint32_t(m_words[1]) >= words;
  }
  int32_t word(uint32_t i) const { return m_words[i]; }
  float number(uint32_t i) const { return std::bit_cast<float>(word(i)); }
  bool flag(uint32_t flagWord, uint32_t bit) const { return (uint32_t(word(flagWord)) & bit) != 0; }
  int32_t output() const { return word(3); }

  // The local result slot `slot` of the running graph, as shadingSlot() finds it.
  float* slot(uint32_t slot, uint32_t width) const {
    const uint64_t at = uint64_t(m_slotBase) + slot;
    return m_slots && at + width <= m_slotCount ? m_slots + at : nullptr;
  }

  // A texture input `width` wide at `at`: the slot of the feeding node when
  // its node bit is set, else the constant in the record.
  // A float input read straight into a register (no out parameter to keep in memory).
  float floatAt(uint32_t at, uint32_t flags, uint32_t bit) const {
    if (!(flags & bit)) return number(at);
    const float* r = slot(uint32_t(word(at)), 1);
    return r ? *r : 0.0f;
  }
  void input(uint32_t at, uint32_t flagWord, uint32_t bit, uint32_t width, float* out) const {
    if (flag(flagWord, bit)) {
      const float* r = slot(uint32_t(word(at)), width);
      for (uint32_t k = 0; k < width; ++k) out[k] = r ? r[k] : 0.0f;
    } else {
      for (uint32_t k = 0; k < width; ++k) out[k] = number(at + k);
    }
  }
  float floatInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    float v;
    input(at, flagWord, bit, 1, &v);
    return v;
  }
  Color colorInput(uint32_t at, uint32_t flagWord, uint32_t bit) const {
    Color c;
    input(at, flagWord, bit, 4, &c.r);
    return c;
  }

  void write(const float* values, uint32_t width) const {
    if (float* out = slot(uint32_t(word(2)), width))
      for (uint32_t k = 0; k < width; ++k) out[k] = finite(values[k]);
  }
  void write(float v) const { write(&v, 1); }
  void write(const Color& c) const { write(&c.r, 4); }
  // A value known to be finite.
  void writeFinite(float v) const {
    if (float* out = slot(uint32_t(word(2)), 1)) *out = v;
  }

 private:
  const int32_t* m_words = nullptr;  // the record's first word
  uint32_t m_wordsLeft = 0;          // words from it to the end of the stream
  float* m_slots = nullptr;  // the thread's local results
  uint32_t m_slotBase = 0;   // slot 0 of the running graph
  uint32_t m_slotCount = 0;
};

Color inverted(const Color& c) { return {1.0f - c.r, 1.0f - c.g, 1.0f - c.b, c.a}; }

// The outputs of TexOutput and CommonTexture: 0 and 1 the colour, 2 the
// transparency, 3 the alpha, 4 the intensity.
void writeTextureOutput(const Node& n, int32_t output, const Color& c) {
  switch (output) {
    case 2:
      n.write(Color{1.0f - c.a, 1.0f - c.a, 1.0f - c.a, 1.0f});
      break;
    case 3:
      n.write(c.a);
      break;
    case 4:
      n.write(intensity(c));
      break;
    default:
      n.write(c);
      break;
  }
}

}  // namespace

// 13: "texture" at 4 (node bit 0x2 of word 3).
void texAColor(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (n.holds(8)) n.write(n.colorInput(4, 3, 0x2));
}

// 14: occlusion needs rays; unoccluded, the node gives "white_color" (4, bit 0x1).
void texDirt(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (n.holds(8)) n.write(n.colorInput(4, 3, 0x1));
}

// 55, 58, 35: one float input at 4 (bit 0x1), passed on.
void texFloat(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (n.holds(5)) n.write(n.floatInput(4, 3, 0x1));
}
void texFloatConstant(void* p, d3d12::rt::ShaderContext& c) { texFloat(p, c); }
void floatToTex(void* p, d3d12::rt::ShaderContext& c) { texFloat(p, c); }

// 45: "color" (4, bit 0x1) with "alpha" (8, bit 0x2) as its alpha.
void texColorConstant(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(9)) return;
  Color c = n.colorInput(4, 3, 0x1);
  c.a = n.floatInput(8, 3, 0x2);
  n.write(c);
}

// 2: (color × (1 − texture_multiplier) + T × texture_multiplier) × result_multiplier,
// T the texture (7, bits 0x1 node, 0x2 present; the colour when absent),
// inverted by result_invert; alpha the same blend of 1 and T's alpha.
void texCombineColor(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(14)) return;
  const Color color{n.number(4), n.number(5), n.number(6), 1.0f};
  Color t = n.flag(3, 0x1) || n.flag(3, 0x2) ? n.colorInput(7, 3, 0x1) : color;
  if (n.word(12)) t = inverted(t);
  const float m = n.number(11), result = n.number(13);
  n.write(Color{(color.r * (1 - m) + t.r * m) * result, (color.g * (1 - m) + t.g * m) * result,
                (color.b * (1 - m) + t.b * m) * result, (1 - m) + t.a * m});
}

// 5: (value × (1 − texture_multiplier) + T × texture_multiplier) × result_multiplier,
// T the texture's intensity (5, bits 0x1, 0x2; the value when absent),
// clamped to [0, 1] with texture_clamp.
void texCombineFloat(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(12)) return;
  const float value = n.number(4);
  float t = n.flag(3, 0x1) || n.flag(3, 0x2) ? intensity(n.colorInput(5, 3, 0x1)) : value;
  if (n.word(10)) t = std::clamp(t, 0.0f, 1.0f);
  const float m = n.number(9);
  n.write((value * (1 - m) + t * m) * n.number(11));
}

// 20: color × T × result_multiplier, T the texture (7, bits 0x1, 0x2; white when absent).
void texCombineColorLightMtl(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(12)) return;
  const Color t = n.flag(3, 0x1) || n.flag(3, 0x2) ? n.colorInput(7, 3, 0x1) : Color{1, 1, 1, 1};
  const float m = n.number(11);
  n.write(Color{n.number(4) * t.r * m, n.number(5) * t.g * m, n.number(6) * t.b * m, t.a});
}

// 11: result_a = color_a × mult_a, result_b = color_b × mult_b; colour
// outputs take result_alpha as their alpha. Output 0 is the one `mode`
// selects (mode k: output k + 1). Division by 0 and powers without a value give 0.
void texAColorOp(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(18)) return;
  const float ma = n.floatInput(14, 5, 0x4), mb = n.floatInput(15, 5, 0x8);
  const Color ca = n.colorInput(6, 5, 0x1), cb = n.colorInput(10, 5, 0x2);
  const float ra[4] = {ca.r * ma, ca.g * ma, ca.b * ma, ca.a * ma};
  const float rb[4] = {cb.r * mb, cb.g * mb, cb.b * mb, cb.a * mb};
  const float alpha = n.floatInput(16, 5, 0x10);
  int32_t output = n.output();
  if (output == 0) output = std::clamp(n.word(17), 0, 13) + 1;
  float rgb[4] = {0, 0, 0, alpha};
  for (int k = 0; k < 3; ++k) {
    const float a = ra[k], b = rb[k];
    switch (output) {
      case 1: rgb[k] = a * b; break;
      case 2: rgb[k] = b == 0.0f ? 0.0f : a / b; break;
      case 3: rgb[k] = std::min(a, b); break;
      case 4: rgb[k] = std::max(a, b); break;
      case 5: rgb[k] = a + b; break;
      case 6: rgb[k] = a - b; break;
      case 7: rgb[k] = a; break;
      case 8: rgb[k] = b; break;
      case 14: rgb[k] = finite(std::pow(a, b)); break;
      default: break;
    }
  }
  switch (output) {
    case 9: case 10: case 11: case 12: n.write(ra[output - 9]); return;
    case 13: n.write((ra[0] + ra[1] + ra[2]) / 3.0f); return;
    default: n.write(rgb, 4); return;
  }
}

namespace {

// TexFloatOp's operations other than product, sum and difference (the callable runs those
// itself), out of line: the library calls some of them make would give it a stack frame.
[[gnu::noinline]] float otherFloatOp(int32_t output, float a, float b) {
  float r = 0.0f;
  switch (output) {
    case 2: r = b == 0.0f ? 0.0f : a / b; break;
    case 5: r = std::pow(a, b); break;
    case 6: r = std::sin(a); break;
    case 7: r = std::cos(a); break;
    case 8: r = a < -1.0f || a > 1.0f ? 0.0f : std::asin(a); break;
    case 9: r = a < -1.0f || a > 1.0f ? 0.0f : std::acos(a); break;
    case 10: r = std::atan(a); break;
    case 11: r = std::atan2(a, b); break;
    case 12: r = std::min(a, b); break;
    case 13: r = std::max(a, b); break;
    case 14: r = std::fabs(a); break;
    case 15: r = std::ceil(a); break;
    case 16: r = std::exp(a); break;
    case 17: r = std::floor(a); break;
    case 18: r = a <= 0.0f ? 0.0f : std::log(a); break;
    case 19: r = a <= 0.0f ? 0.0f : std::log10(a); break;
    case 20: r = a < 0.0f ? 0.0f : std::sqrt(a); break;
    case 21: r = b == 0.0f ? 0.0f : std::fmod(a, b); break;
    case 22: r = (a + b) * 0.5f; break;
    case 23: r = std::tan(a); break;
    default: break;
  }
  return finite(r);
}

// Output 0 is the one `mode` selects.
int32_t floatOpOutput(int32_t output, int32_t mode) { return output == 0 ? std::clamp(mode, 0, 22) + 1 : output; }

float floatOp(int32_t output, int32_t mode, float a, float b) {
  switch (output = floatOpOutput(output, mode)) {
    case 1: return finite(a * b);
    case 3: return finite(a + b);
    case 4: return finite(a - b);
    default: return otherFloatOp(output, a, b);
  }
}

float texFloatOpA(const Node& n, uint32_t flags) { return n.floatAt(5, flags, 0x1); }
float texFloatOpB(const Node& n, uint32_t flags) { return n.floatAt(6, flags, 0x4); }

[[gnu::noinline]] void texFloatOpOther(void* p, int32_t output) {
  const Node n(p);
  const uint32_t flags = uint32_t(n.word(4));
  n.writeFinite(otherFloatOp(output, texFloatOpA(n, flags), texFloatOpB(n, flags)));
}

}  // namespace

float shadingFloatOp(int32_t output, int32_t mode, float a, float b) { return floatOp(output, mode, a, b); }

// 62: float_a (5, bit 0x1), float_b (6, bit 0x4), mode 7.
void texFloatOp(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(8)) return;
  const int32_t output = floatOpOutput(n.output(), n.word(7));
  const uint32_t flags = uint32_t(n.word(4));
  const float a = texFloatOpA(n, flags), b = texFloatOpB(n, flags);
  // Product, sum and difference, the usual operations, run here by compares the branch
  // predictor learns better than a table jump; the others out of line, so that this
  // callable needs no stack frame.
  float r;
  if (output == 1)
    r = a * b;
  else if (output == 3)
    r = a + b;
  else if (output == 4)
    r = a - b;
  else
    return texFloatOpOther(p, output);
  // A branch rather than a select keeps the check off the chain from node to node: the
  // empty asm stops the compiler from turning it into one.
  if (!std::isfinite(r)) [[unlikely]] {
    r = 0.0f;
    asm("" : "+x"(r));
  }
  n.writeFinite(r);
}

// 101: result_a = vector_a × mult_a, result_b = vector_b × mult_b. Output 0
// is their product by components; then dot, cross, sum, difference,
// result_a, result_b and result_a's x, y, z.
void texVectorOp(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(14)) return;
  float a[3], b[3];
  n.input(6, 5, 0x1, 3, a);
  n.input(9, 5, 0x2, 3, b);
  const float ma = n.floatInput(12, 5, 0x4), mb = n.floatInput(13, 5, 0x8);
  for (int k = 0; k < 3; ++k) {
    a[k] *= ma;
    b[k] *= mb;
  }
  float r[3] = {0, 0, 0};
  switch (const int32_t output = n.output()) {
    case 1: n.write(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); return;
    case 2: r[0] = a[1] * b[2] - a[2] * b[1], r[1] = a[2] * b[0] - a[0] * b[2], r[2] = a[0] * b[1] - a[1] * b[0]; break;
    case 3: for (int k = 0; k < 3; ++k) r[k] = a[k] + b[k]; break;
    case 4: for (int k = 0; k < 3; ++k) r[k] = a[k] - b[k]; break;
    case 5: std::copy_n(a, 3, r); break;
    case 6: std::copy_n(b, 3, r); break;
    case 7: case 8: case 9: n.write(a[output - 7]); return;
    default: for (int k = 0; k < 3; ++k) r[k] = a[k] * b[k]; break;
  }
  n.write(r, 3);
}

// 6: "input" (4, bit 0x1) as grey with alpha 1; 1 − input with "invert".
void texFloatToColor(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(6)) return;
  float v = n.floatInput(4, 3, 0x1);
  if (n.word(5)) v = 1.0f - v;
  n.write(Color{v, v, v, 1.0f});
}

// 49: the intensity of "input" (4, bit 0x1).
void texColorToFloat(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (n.holds(8)) n.write(intensity(n.colorInput(4, 3, 0x1)));
}

// 12: (float1, float2, float3, alpha) from 5 to 8 (bits 0x1 to 0x8 of word
// 4); "invert" gives 1 − each colour channel.
void float3ToAColor(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(10)) return;
  Color c{n.floatInput(5, 4, 0x1), n.floatInput(6, 4, 0x2), n.floatInput(7, 4, 0x4), n.floatInput(8, 4, 0x8)};
  if (n.word(9)) c = inverted(c);
  n.write(c);
}

// 39: color_a × (1 − t) + color_b × t, t = blend_amount; with "composite"
// t is also weighted by color_b's alpha.
void texBlend(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(14)) return;
  const Color a = n.colorInput(4, 3, 0x1), b = n.colorInput(8, 3, 0x2);
  float t = n.floatInput(12, 3, 0x4);
  if (n.word(13)) t *= b.a;
  n.write(Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t});
}

// 23: 1 − the texture (5, bit 0x1 of word 4); its alpha too with "invert_alpha".
void texInvert(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(10)) return;
  Color c = inverted(n.colorInput(5, 4, 0x1));
  if (n.word(9)) c.a = 1.0f - c.a;
  n.write(c);
}

// 69: 1 − the texture (4, bit 0x1).
void texInvertFloat(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (n.holds(5)) n.write(1.0f - n.floatInput(4, 3, 0x1));
}

// 7: texmap (16, bit 0x20), inverted with "invert", × color_mult (8) +
// color_offset (12), × output_mult (20) when present, clamped with
// output_clamp; alpha_from_intensity puts the intensity into alpha.
void texOutput(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(25)) return;
  Color c = n.colorInput(16, 5, 0x20);
  if (n.word(7)) c = inverted(c);
  const Color mult = n.colorInput(8, 5, 0x1), offset = n.colorInput(12, 5, 0x2);
  c = {c.r * mult.r + offset.r, c.g * mult.g + offset.g, c.b * mult.b + offset.b, c.a};
  if (n.flag(5, 0x40) || n.flag(5, 0x80)) {
    const Color m = n.colorInput(20, 5, 0x40);
    c = {c.r * m.r, c.g * m.g, c.b * m.b, c.a * m.a};
  }
  if (n.word(24)) c = {std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f),
                       std::clamp(c.a, 0.f, 1.f)};
  if (n.word(6)) c.a = intensity(c);
  writeTextureOutput(n, n.output(), c);
}

// 31: the wrapped texture (6, bit 0x1 of word 5) unless skip_modifications:
// inverted with "invert", × color_mult (17) + color_offset (21), alpha ×
// alpha_mult (25) + alpha_offset (26), inverted with "invert_alpha";
// alpha_from_intensity puts the intensity into alpha.
void commonTexture(void* p, d3d12::rt::ShaderContext&) {
  const Node n(p);
  if (!n.holds(28)) return;
  Color c = n.colorInput(6, 5, 0x1);
  if (!n.word(27)) {
    if (n.word(15)) c = inverted(c);
    const Color mult = n.colorInput(17, 5, 0x4), offset = n.colorInput(21, 5, 0x8);
    c = {c.r * mult.r + offset.r, c.g * mult.g + offset.g, c.b * mult.b + offset.b,
         c.a * n.floatInput(25, 5, 0x10) + n.floatInput(26, 5, 0x20)};
    if (n.word(16)) c.a = 1.0f - c.a;
    if (n.word(14)) c.a = intensity(c);
  }
  writeTextureOutput(n, n.output(), c);
}

}  // namespace zvdx::kernels
