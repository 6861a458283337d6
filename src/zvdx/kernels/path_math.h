#pragma once
// Small vector maths and the per-pixel sample stream of the path tracer.
#include <cmath>
#include <cstdint>

namespace zvdx::kernels {

struct PtVec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr PtVec3() = default;
  constexpr PtVec3(float a, float b, float c) : x(a), y(b), z(c) {}
  constexpr explicit PtVec3(float s) : x(s), y(s), z(s) {}
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

constexpr PtVec3 operator+(PtVec3 a, PtVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr PtVec3 operator-(PtVec3 a, PtVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr PtVec3 operator-(PtVec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr PtVec3 operator*(PtVec3 a, PtVec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr PtVec3 operator*(PtVec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr PtVec3 operator*(float s, PtVec3 a) { return a * s; }
constexpr PtVec3& operator+=(PtVec3& a, PtVec3 b) { return a = a + b; }
constexpr PtVec3& operator*=(PtVec3& a, PtVec3 b) { return a = a * b; }
constexpr PtVec3& operator*=(PtVec3& a, float s) { return a = a * s; }

constexpr float dot(PtVec3 a, PtVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr PtVec3 cross(PtVec3 a, PtVec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(PtVec3 a) { return std::sqrt(dot(a, a)); }
inline PtVec3 normalize(PtVec3 a) {
  const float l2 = dot(a, a);
  return l2 > 0.0f ? a * (1.0f / std::sqrt(l2)) : PtVec3{0.0f, 0.0f, 1.0f};
}
constexpr float maxComponent(PtVec3 a) {
  return a.x > a.y ? (a.x > a.z ? a.x : a.z) : (a.y > a.z ? a.y : a.z);
}
constexpr float luminance(PtVec3 a) { return 0.2126f * a.x + 0.7152f * a.y + 0.0722f * a.z; }
constexpr bool isBlack(PtVec3 a) { return a.x <= 0.0f && a.y <= 0.0f && a.z <= 0.0f; }
inline bool isFinite(PtVec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kInvPi = 0.31830988618379067154f;

// Orthonormal frame around a unit normal (branchless construction).
struct PtFrame {
  PtVec3 t, b, n;

  explicit PtFrame(PtVec3 normal) : n(normal) {
    const float s = std::copysign(1.0f, n.z);
    const float a = -1.0f / (s + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + s * n.x * n.x * a, s * c, -s * n.x};
    b = {c, s + n.y * n.y * a, -n.y};
  }
  PtVec3 toWorld(PtVec3 v) const { return t * v.x + b * v.y + n * v.z; }
  PtVec3 toLocal(PtVec3 v) const { return {dot(v, t), dot(v, b), dot(v, n)}; }
};

// Cosine-distributed direction around z from two uniform numbers; pdf z / pi.
inline PtVec3 cosineHemisphere(float u1, float u2) {
  const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
  return {r * std::cos(phi), r * std::sin(phi), std::sqrt(1.0f - u1 > 0.0f ? 1.0f - u1 : 0.0f)};
}

// Deterministic random numbers of one sample of one pixel: a counter-based
// hash of (pixel, sample index, frame seed, dimension), so any sample can be
// replayed on its own, on any thread, in any order.
class PathSampler {
 public:
  PathSampler(uint32_t pixel, uint32_t sampleIndex, uint32_t seed)
      : m_key(mix(mix(pixel * 0x9E3779B9u + 0x7F4A7C15u) ^ (sampleIndex * 0x85EBCA6Bu) ^ mix(seed))) {}

  // Uniform in [0, 1).
  float next() { return float(mix(m_key + (m_dimension++) * 0x9E3779B9u) >> 8) * 0x1.0p-24f; }

 private:
  static uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
  }

  uint32_t m_key;
  uint32_t m_dimension = 0;
};

}  // namespace zvdx::kernels
