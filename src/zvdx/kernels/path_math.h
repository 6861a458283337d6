#pragma once
// Small vector maths and the per-pixel sample stream of the path tracer.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Whether every bit of `n` objects at `v` is 0 (+0 for floats). Storing
// zeros over them changes nothing, and leaving them unwritten keeps a page
// that nothing else wrote the kernel's shared zero page, out of the resident
// memory.
template <class T>
bool allZeroBits(const T* v, size_t n = 1) {
  static_assert(sizeof(T) % 4 == 0, "read in 32-bit words");
  const auto* bytes = reinterpret_cast<const unsigned char*>(v);
  uint32_t bits = 0;
  for (size_t i = 0; i < n * sizeof(T); i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    bits |= word;
  }
  return bits == 0;
}

// What a number of a path is for. Each use has its own pair of numbers at
// each vertex of the path (and each repeat there, such as the k-th light
// sample), whether or not the path needs it, so a number means the same
// thing in every sample of a pixel. One-number uses take the first of
// their pair.
enum class PathDimension : uint32_t {
  PixelJitter,
  MaterialPick,
  Opacity,
  LightPick,
  LightPosition,
  LightTriangle,
  Environment,
  BsdfLobe,
  BsdfDirection,
  Roulette,
  LightCache,
  LightResample,
  Lens,  // last, so the keys of the uses before it stay as they were
};

struct PtPair {
  float u = 0.0f, v = 0.0f;
};

// A 32-bit integer hash whose every output bit depends on every input bit.
constexpr uint32_t mixBits32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// The part of a sampler's key that no pixel or sample changes: two of its
// three hashes, looked up for the vertices and repeats paths mostly use.
constexpr uint32_t pathUseKeyOf(uint32_t use, uint32_t vertex, uint32_t repeat) {
  return mixBits32(use * 0x27D4EB2Fu + mixBits32(vertex * 0x165667B1u + repeat));
}
inline constexpr uint32_t kPathUses = uint32_t(PathDimension::Lens) + 1;
inline constexpr uint32_t kPathUseKeyVertices = 16, kPathUseKeyRepeats = 8;
inline constexpr auto kPathUseKeys = [] {
  std::array<std::array<std::array<uint32_t, kPathUseKeyRepeats>, kPathUseKeyVertices>, kPathUses> t{};
  for (uint32_t u = 0; u < kPathUses; ++u)
    for (uint32_t v = 0; v < kPathUseKeyVertices; ++v)
      for (uint32_t r = 0; r < kPathUseKeyRepeats; ++r) t[u][v][r] = pathUseKeyOf(u, v, r);
  return t;
}();

// The numbers of one sample of one pixel: for every (use, vertex, repeat)
// a two-dimensional Sobol sequence over the sample index, its index
// shuffled and its values Owen-scrambled by hashes (Burley, "Practical
// Hash-based Owen Scrambling", 2020). The first 2^k samples of each pair
// form a (0,2)-net in base 2 for every k, up to the 2^32 indices there are;
// the scrambles come from (pixel, seed, use, vertex, repeat), so pixels and
// uses are decorrelated, and any sample can be computed on its own, on any
// thread, in any order.
class PathSampler {
 public:
  PathSampler() = default;  // a placeholder for arrays filled later
  PathSampler(uint32_t pixel, uint32_t sampleIndex, uint32_t seed)
      : m_reversedIndex(reverseBits(sampleIndex)),
        m_key(mix(mix(pixel * 0x9E3779B9u + 0x7F4A7C15u) ^ mix(seed + 0x632BE5ABu))) {}
  // The same pixel's sampler at another sample index: the key is the pixel's and the seed's.
  PathSampler atSample(uint32_t sampleIndex) const {
    PathSampler s = *this;
    s.m_reversedIndex = reverseBits(sampleIndex);
    return s;
  }

  // Two numbers in [0, 1) of one stratified pair. The first dimension of the sequence is
  // the reversed index, which the scramble takes reversed: it scrambles the index as is.
  [[gnu::always_inline]] PtPair pair(PathDimension use, uint32_t vertex, uint32_t repeat = 0) const {
    const uint32_t key = keyOf(use, vertex, repeat);
    const uint32_t i = scrambledIndex(key);
    return {unit(reverseBits(scrambleReversed(i, mix(key ^ 0x68E31DA4u)))),
            unit(reverseBits(scrambleReversed(sobolSecondReversed(i), mix(key ^ 0xB5297A4Du))))};
  }
  // The first number of the pair alone.
  [[gnu::always_inline]] float number(PathDimension use, uint32_t vertex, uint32_t repeat = 0) const {
    const uint32_t key = keyOf(use, vertex, repeat);
    return unit(reverseBits(scrambleReversed(scrambledIndex(key), mix(key ^ 0x68E31DA4u))));
  }
  // A number of no sequence: independent of the same use's numbers at every
  // other sample index, where the stratified ones follow each other closely.
  float independentNumber(PathDimension use, uint32_t vertex, uint32_t repeat = 0) const {
    return unit(mix(keyOf(use, vertex, repeat) ^ mix(m_reversedIndex + 0x2545F491u)));
  }

 private:
  uint32_t keyOf(PathDimension use, uint32_t vertex, uint32_t repeat) const {
    return mix(m_key ^ useKey(use, vertex, repeat));
  }
  static uint32_t useKey(PathDimension use, uint32_t vertex, uint32_t repeat) {
    if (vertex < kPathUseKeyVertices && repeat < kPathUseKeyRepeats)
      return kPathUseKeys[uint32_t(use)][vertex][repeat];
    return pathUseKeyOf(uint32_t(use), vertex, repeat);
  }
  static constexpr uint32_t mix(uint32_t h) { return mixBits32(h); }
  static uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(x);
  }
  // A hash whose output bit k depends only on input bits 0 to k (Laine and
  // Karras), on bits already reversed.
  static uint32_t scrambleReversed(uint32_t x, uint32_t seed) {
    x += seed;
    x ^= x * 0x6C50B47Cu;
    x ^= x * 0xB82F1E52u;
    x ^= x * 0xC7AFE638u;
    x ^= x * 0x8D22F6E6u;
    return x;
  }
  // The sample index with each digit permuted by the digits above it (a nested uniform
  // scramble, done on the reversed bits, which the sampler keeps).
  uint32_t scrambledIndex(uint32_t seed) const { return reverseBits(scrambleReversed(m_reversedIndex, seed)); }
  // The second dimension of the Sobol sequence (primitive polynomial x + 1), its bits
  // reversed: a sum over GF(2) of one direction number per set bit, four bytes at a time.
  static uint32_t sobolSecondReversed(uint32_t i) {
    const auto& t = kSobolSecondReversedBytes;
    return t[0][i & 0xFFu] ^ t[1][(i >> 8) & 0xFFu] ^ t[2][(i >> 16) & 0xFFu] ^ t[3][i >> 24];
  }
  static constexpr std::array<std::array<uint32_t, 256>, 4> kSobolSecondReversedBytes = [] {
    uint32_t direction[32] = {};
    uint32_t v = 0x80000000u;
    for (int bit = 0; bit < 32; ++bit, v ^= v >> 1) direction[bit] = v;
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int byte = 0; byte < 4; ++byte)
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (int k = 0; k < 8; ++k)
          if (b & (1u << k)) r ^= direction[8 * byte + k];
        uint32_t reversed = 0;  // reverseBits(r), in a constant expression
        for (int k = 0; k < 32; ++k) reversed |= ((r >> k) & 1u) << (31 - k);
        t[size_t(byte)][b] = reversed;
      }
    return t;
  }();
  // The top 24 bits, so the result stays below 1.
  static float unit(uint32_t x) { return float(x >> 8) * 0x1.0p-24f; }

  uint32_t m_reversedIndex = 0;
  uint32_t m_key = 0;
};

// A camera ray's pair of `use`: the centre of the square for the first
// sample after a restart, then the pair of samples 0, 1, ... of the
// sequence, so the samples after the first stay stratified. `sampler` is
// the pixel's at any sample index.
inline PtPair firstCentredPair(const PathSampler& sampler, uint32_t sampleIndex, PathDimension use) {
  if (sampleIndex == 0) return {0.5f, 0.5f};
  return sampler.atSample(sampleIndex - 1).pair(use, 0);
}

// Where in pixel (x, y) a sample's camera ray passes: the pixel centre
// first (the one-sample preview and the guides that keep it), then the
// jitter pairs.
inline PtPair pixelJitter(const PathSampler& sampler, uint32_t sampleIndex) {
  return firstCentredPair(sampler, sampleIndex, PathDimension::PixelJitter);
}
inline PtPair pixelJitter(uint32_t pixel, uint32_t sampleIndex, uint32_t seed) {
  return pixelJitter(PathSampler(pixel, sampleIndex, seed), sampleIndex);
}

// Where on the lens a sample's camera ray starts, as a pair in the unit
// square: the lens centre first, as the jitter, then the lens pairs.
inline PtPair lensPosition(const PathSampler& sampler, uint32_t sampleIndex) {
  return firstCentredPair(sampler, sampleIndex, PathDimension::Lens);
}
inline PtPair lensPosition(uint32_t pixel, uint32_t sampleIndex, uint32_t seed) {
  return lensPosition(PathSampler(pixel, sampleIndex, seed), sampleIndex);
}

}  // namespace zvdx::kernels
