/*
 * Checks hashlittle against fixed vectors, then against a byte-by-byte version of the same
 * algorithm over lengths 0 to 64 at four alignments. The last test ties DefaultHash to hashlittle
 * with initial value 0.
 */
#include "utils/core/lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/core/default_hash.h"

namespace {

// Vectors printed by the reference driver of lookup3.
TEST(Lookup3, MatchesPublishedDriverVectors) {
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(ZUtils::hashlittle("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(ZUtils::hashlittle("", 0, 0xdeadbeefu), 0xbd5b7ddeu);
  EXPECT_EQ(ZUtils::hashlittle(text, 30, 0), 0x17770551u);
  EXPECT_EQ(ZUtils::hashlittle(text, 30, 1), 0xcd628161u);
  // The hasher for C strings must hash the characters and not the pointer, so it gives the same
  // values as the direct calls above.
  EXPECT_EQ(ZUtils::DefaultHash<const char*>()(""), 0xdeadbeefu);
  EXPECT_EQ(ZUtils::DefaultHash<const char*>()(text), 0x17770551u);
}

// The original reads one byte at a time on unaligned keys; this is that
// path, to check that word loads give the same value for every length and
// alignment.
uint32_t bytewiseHashlittle(const uint8_t* k, size_t length, uint32_t initval) {
  auto rot = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + uint32_t(length) + initval;
  // Strictly greater, so a final group of 12 bytes goes to the switch: length 24 runs the loop
  // once and leaves 12. A nonempty key thus always reaches the final mixing.
  while (length > 12) {
    a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
    b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
    c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
    a -= c;
    a ^= rot(c, 4);
    c += b;
    b -= a;
    b ^= rot(a, 6);
    a += c;
    c -= b;
    c ^= rot(b, 8);
    b += a;
    a -= c;
    a ^= rot(c, 16);
    c += b;
    b -= a;
    b ^= rot(a, 19);
    a += c;
    c -= b;
    c ^= rot(b, 4);
    b += a;
    length -= 12;
    k += 12;
  }
  // Enters at the number of bytes left and falls through to case 1, so each remaining byte is
  // added once at its little-endian position.
  switch (length) {
    case 12:
      c += uint32_t(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += uint32_t(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += uint32_t(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += uint32_t(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += uint32_t(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += uint32_t(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += uint32_t(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += uint32_t(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += uint32_t(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    case 0:
      // Reached only for an empty key, which skips the final mixing. With initval 0 that returns
      // 0xdeadbeef, as the first test expects.
      return c;
  }
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
  return c;
}

TEST(Lookup3, SameValueForEveryLengthAndAlignment) {
  // The fixed base alignment makes offsets 0 to 3 cover each position within a 4-byte word. The 4
  // extra bytes leave room for offset 3 plus length 64.
  alignas(16) uint8_t buffer[64 + 4];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = uint8_t(i * 37 + 11);
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t length = 0; length <= 64; ++length) {
      const uint8_t* key = buffer + offset;
      std::vector<uint8_t> copy(key, key + length);
      const uint32_t expected = bytewiseHashlittle(copy.data(), length, 7);
      EXPECT_EQ(ZUtils::hashlittle(key, length, 7), expected) << "offset " << offset << " length " << length;
    }
  }
}

TEST(Lookup3, FixedLengthKeysHashTheirBytes) {
  const uint32_t k32 = 0x12345678u;
  const uint64_t k64 = 0x0123456789abcdefull;
  // Two 64-bit members leave no padding, so the 16 bytes hashed are all defined values.
  struct Pair {
    uint64_t a, b;
    bool operator==(const Pair&) const = default;
  } k128{1, 2};
  EXPECT_EQ(ZUtils::DefaultHash<uint32_t>()(k32), ZUtils::hashlittle(&k32, 4, 0));
  EXPECT_EQ(ZUtils::DefaultHash<uint64_t>()(k64), ZUtils::hashlittle(&k64, 8, 0));
  EXPECT_EQ(ZUtils::DefaultHash<Pair>()(k128), ZUtils::hashlittle(&k128, 16, 0));
}

}  // namespace
