#pragma once
// Bob Jenkins' lookup3 hash (hashlittle, little-endian byte order), the hash
// of every hash container in the library. Keys need no alignment: words are
// read with unaligned loads, which give the same result as the byte-wise
// reads of the original on this little-endian target.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ZUtils {

namespace lookup3_detail {

inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// clang-format off

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}
// clang-format on

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Little-endian value of the n (0..4) bytes at p.
inline uint32_t loadPartial(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  switch (n) {
    case 4:
      return load32(p);
    case 3:
      v |= uint32_t(p[2]) << 16;
      [[fallthrough]];
    case 2:
      v |= uint32_t(p[1]) << 8;
      [[fallthrough]];
    case 1:
      v |= p[0];
  }
  return v;
}

// The whole hash, inline so that a constant length folds into straight-line
// code for the fixed-size keys of the hash containers.
[[gnu::always_inline]] inline uint32_t hashlittleInline(const void* key, size_t length, uint32_t initval) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + uint32_t(length) + initval;
  while (length > 12) {
    a += load32(k);
    b += load32(k + 4);
    c += load32(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;  // an empty tail skips the final mix
  if (length > 8) {
    a += load32(k);
    b += load32(k + 4);
    c += loadPartial(k + 8, length - 8);
  } else if (length > 4) {
    a += load32(k);
    b += loadPartial(k + 4, length - 4);
  } else {
    a += loadPartial(k, length);
  }
  finalMix(a, b, c);
  return c;
}

}  // namespace lookup3_detail

// lookup3's hashlittle of `length` bytes with the given initial value.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);

// hashlittle of a key whose size is known at compile time.
template <size_t Length>
inline uint32_t hashlittleFixed(const void* key, uint32_t initval = 0) {
  return lookup3_detail::hashlittleInline(key, Length, initval);
}

}  // namespace ZUtils
