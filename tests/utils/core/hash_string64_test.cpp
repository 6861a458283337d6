/*
 * Pins the 64-bit string hash to fixed results, so a change that alters even one output bit fails
 * here. Two sources give the expected values: a table of constants computed over a generated
 * megabyte, and a scalar recomputation written out below. Inputs under 512 bytes are compared with
 * farmhashxo::Hash64, longer ones with referenceLong, which itself calls Hash64 for the leftover
 * bytes and for the final state. The last test runs referenceLong against the table, so the two
 * sources also check each other.
 */
#include "utils/core/hash_string64.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace farmhashxo {
// Declared by hand instead of through a header, so the parameter types must match the definition
// linked into the test; a mismatch there shows up only at link time.
uint64_t Hash64(const char* s, size_t len);
}

namespace {

// kK0 is used only to generate the test data. kK1 and kK2 seed the long hash, and kK2 is also the
// expected hash of an empty input.
constexpr uint64_t kK0 = 0xc3a5c85c97cb3127ull;
constexpr uint64_t kK1 = 0xb492b66fbe98f273ull;
constexpr uint64_t kK2 = 0x9ae16a3b2f90404full;

// The pseudo-random megabyte that FarmHash's self-test hashes.
const std::vector<char>& selfTestData() {
  // Built on the first call and shared by the tests after that; initialization of a function-local
  // static runs once even if several threads arrive together.
  static const std::vector<char> data = [] {
    // 1048576 bytes, exactly the longest table entry at offset 0. The entries with a nonzero
    // offset end much earlier, the last of them at 88804 + 298 = 89102.
    std::vector<char> d(size_t(1) << 20);
    uint64_t a = 9, b = 777;
    // Each byte depends on the a and b left by the previous step, so the order of these statements
    // matters: a change to one of them alters the later bytes and invalidates the table.
    for (size_t i = 0; i < d.size(); ++i) {
      a += b;
      b += a;
      a = (a ^ (a >> 41)) * kK0;
      // The index is added after the multiplication, not to the multiplier.
      b = (b ^ (b >> 41)) * kK0 + i;
      d[i] = char(uint8_t(b >> 37));
    }
    return d;
  }();
  return data;
}

// One expected result: the hash of length bytes starting at offset in selfTestData(). Offset plus
// length must stay within the megabyte, since the tests read without a bounds check.
struct Published {
  int offset;
  int length;
  uint64_t hash;
};

// Hash64 values of FarmHash's self-test for its SSE4.1 variant (the last
// 108 inputs it checks: offset i * i and length i below 299, then growing
// lengths at offset 0 up to the whole megabyte).
constexpr Published kPublished[] = {
    {64516, 254, 0x0b1673a38d1e3e7eull}, {65025, 255, 0x74fbce74d2fe60f8ull},
    {65536, 256, 0x7fd20f1452dfbc03ull}, {66049, 257, 0x6579174d69470023ull},
    {66564, 258, 0xeeeb799a0cdea491ull}, {67081, 259, 0x99e2d2855d9fbf90ull},
    {67600, 260, 0xffac3eacd527410bull}, {68121, 261, 0x7c0fceb1e24ebb13ull},
    {68644, 262, 0x3431fc5c9a8ce68cull}, {69169, 263, 0x1fc449a1493d5e2eull},
    {69696, 264, 0x1aa4632eb1e58d69ull}, {70225, 265, 0x97ae11935aec57adull},
    {70756, 266, 0xfcdb8006aa8c8da2ull}, {71289, 267, 0x1fa0d903e19fc10dull},
    {71824, 268, 0x048e5acdf4aca1a0ull}, {72361, 269, 0xfbf1d32abba9e413ull},
    {72900, 270, 0xdb02873552b71112ull}, {73441, 271, 0xfb2aaa88a22f3dffull},
    {73984, 272, 0x8784ddad4481b7f4ull}, {74529, 273, 0xe3213accdd323a84ull},
    {75076, 274, 0xadc9a28486e2b0acull}, {75625, 275, 0x785b22780d6e5122ull},
    {76176, 276, 0x73c5dd8ec27cb477ull}, {76729, 277, 0x2cacfb9f4637fb75ull},
    {77284, 278, 0x651d32095939e6dbull}, {77841, 279, 0x21e9ffe606d9ef30ull},
    {78400, 280, 0xef9eebb67c739533ull}, {78961, 281, 0x8d74c0d19981695cull},
    {79524, 282, 0xabaefc98d915d9e5ull}, {80089, 283, 0x8544cf0e0c268e6dull},
    {80656, 284, 0xd43d70e9d48a4c3eull}, {81225, 285, 0x3cfc5c1222a0da4aull},
    {81796, 286, 0x0dea0c8e41fc2cc9ull}, {82369, 287, 0x06e4f3d453ce4a38ull},
    {82944, 288, 0x96f8b6abcf39fc20ull}, {83521, 289, 0x4f3327276df86b24ull},
    {84100, 290, 0xf1b75b9a42ab48e5ull}, {84681, 291, 0x1362fbabbaedf589ull},
    {85264, 292, 0x4e43e76d0782b17eull}, {85849, 293, 0xa04a86e002f38d52ull},
    {86436, 294, 0x4bab5bb7715ed43eull}, {87025, 295, 0xb14e4ea8a5346dfaull},
    {87616, 296, 0x40c243c0cde2913aull}, {88209, 297, 0xc00ec84cf707a0ffull},
    {88804, 298, 0xea5e4337205827a5ull}, {0, 299, 0x58f5c1a920f6bc85ull},
    {0, 341, 0xf72ff7ceb26fcb0dull},     {0, 389, 0x7c7cc0416808aecaull},
    {0, 444, 0xeb4ab8cf4f88505bull},     {0, 507, 0xe5229d5c4c0d865bull},
    {0, 579, 0x29b13b3adb9bc295ull},     {0, 661, 0xd003de441ce1c901ull},
    {0, 755, 0x6e2f5a3ffe9d3520ull},     {0, 862, 0xd10bc95b37587273ull},
    {0, 985, 0x0ab104c912b5c49aull},     {0, 1125, 0xa862ae4522679910ull},
    {0, 1285, 0x9b0e248a3b5a931eull},    {0, 1468, 0x9c543007f5b5da32ull},
    {0, 1677, 0x4a6141aba40a66b4ull},    {0, 1916, 0x92958ab8fca2eb46ull},
    {0, 2189, 0x6059bdd125c551f2ull},    {0, 2501, 0xc5f844ba2db20a7dull},
    {0, 2858, 0xf03eabc9d969fa37ull},    {0, 3266, 0x3803adbc1f1c4b0bull},
    {0, 3732, 0xb9b4309d1cfd9ad6ull},    {0, 4265, 0xf0554a1ec0dd7c48ull},
    {0, 4874, 0xf92d99f587b632a5ull},    {0, 5570, 0xef8327799546fec9ull},
    {0, 6365, 0x52e6ca1cd7f5d7c6ull},    {0, 7274, 0x2c7e6f558b9a98f2ull},
    {0, 8313, 0xdc2360a7b3807f42ull},    {0, 9500, 0x4a027f54ffbe94c5ull},
    {0, 10857, 0xeb368c5b878726d5ull},   {0, 12408, 0x1482f7d362265c21ull},
    {0, 14180, 0x82447f6a8d0b00ceull},   {0, 16205, 0xc234bc8a77b205a8ull},
    {0, 18520, 0xed72da1ecd51c646ull},   {0, 21165, 0x65c6ce779fecb6caull},
    {0, 24188, 0xe577e25a1a14a324ull},   {0, 27643, 0xaf8da1bbc500e800ull},
    {0, 31592, 0x1a81ee7dd5630fccull},   {0, 36105, 0x7652737bca87b5a6ull},
    {0, 41262, 0xd00cc25795e13aadull},   {0, 47156, 0xbf97adbcd1930f28ull},
    {0, 53892, 0x3175466d73584da0ull},   {0, 61590, 0x50c834f9e11f658eull},
    {0, 70388, 0xe9109409283da7dbull},   {0, 80443, 0x53814cb444d1f8cbull},
    {0, 91934, 0xef22ed6d75047b86ull},   {0, 105067, 0x357b463c6b865935ull},
    {0, 120076, 0x9321e00c2f968d5bull},  {0, 137229, 0xdcb1925a1c654d02ull},
    {0, 156833, 0xee37855ec4178e51ull},  {0, 179237, 0x7559e191bf9de07cull},
    {0, 204842, 0x44477fe44f14e560ull},  {0, 234105, 0xd08873a951d3599eull},
    {0, 267548, 0x02c2efafb35f921dull},  {0, 305769, 0x1a6069d4a903f4cfull},
    {0, 349450, 0xa94e97356382690dull},  {0, 399371, 0xc25b16120ef23f38ull},
    {0, 456424, 0xca2a3cf094c2ff87ull},  {0, 521627, 0xba2b26e10654ad0eull},
    {0, 596145, 0x8bb8dcc4863a7842ull},  {0, 681308, 0x9ad88b2adb43e633ull},
    {0, 778637, 0x828bdf737710ba55ull},  {0, 889870, 0x3e964a15b014efa4ull},
    {0, 1016994, 0xb2a53d792e4119caull}, {0, 1048576, 0x9f9a14c736bc6038ull},
};

TEST(HashString64, MatchesFarmHashPublishedValues) {
  const auto& data = selfTestData();
  int longInputs = 0;
  for (const auto& p : kPublished) {
    EXPECT_EQ(ZUtils::hashString64(data.data() + p.offset, uint64_t(p.length)), p.hash)
        << "offset " << p.offset << " length " << p.length;
    // The comparison adds 1 for each input of 512 bytes or more, the lengths for which the random
    // test below uses referenceLong.
    longInputs += p.length >= 512;
  }
  // Lengths 254 to 299 give 46 short entries and 341, 389, 444 and 507 four more, so 58 of the 108
  // are long. The check fails if an edit to the table drops long entries.
  EXPECT_EQ(longInputs, 58);
  // The empty input, as FarmHash defines it.
  EXPECT_EQ(ZUtils::hashString64(nullptr, 0), kK2);
  // A valid pointer with length 0 must give the same value as the null pointer above, so the
  // result may not depend on the address.
  EXPECT_EQ(ZUtils::hashString64("", 0), kK2);
}

// An independent scalar rendering of FarmHash's SSE4.1 long-input hash,
// lane by lane, to check inputs the published table does not cover.
struct V128 {
  uint8_t b[16] = {};

  // With hi left at 0 the value enters only the low lane, so adding fromU64(n) to a register
  // leaves its upper half unchanged.
  static V128 fromU64(uint64_t lo, uint64_t hi = 0) {
    V128 v;
    std::memcpy(v.b, &lo, 8);
    std::memcpy(v.b + 8, &hi, 8);
    return v;
  }
  static V128 splat32(uint32_t x) {
    V128 v;
    for (int i = 0; i < 4; ++i) std::memcpy(v.b + 4 * i, &x, 4);
    return v;
  }
  // Copies instead of casting the pointer, because s may have any alignment.
  static V128 load(const char* s) {
    V128 v;
    std::memcpy(v.b, s, 16);
    return v;
  }
  uint64_t u64(int i) const {
    uint64_t x;
    std::memcpy(&x, b + 8 * i, 8);
    return x;
  }
  uint32_t u32(int i) const {
    uint32_t x;
    std::memcpy(&x, b + 4 * i, 4);
    return x;
  }
};

// Adds two separate 64-bit lanes. Each wraps on its own: a low lane of all ones plus 1 becomes 0
// and carries nothing into the high lane.
V128 add(const V128& x, const V128& y) { return V128::fromU64(x.u64(0) + y.u64(0), x.u64(1) + y.u64(1)); }
V128 xorv(const V128& x, const V128& y) {
  V128 r;
  for (int i = 0; i < 16; ++i) r.b[i] = x.b[i] ^ y.b[i];
  return r;
}
// Multiplies four 32-bit lanes and keeps the low 32 bits of each product, so 0x10000 times 0x10000
// gives 0 in its lane.
V128 mul(const V128& x, const V128& y) {
  V128 r;
  for (int i = 0; i < 4; ++i) {
    const uint32_t p = x.u32(i) * y.u32(i);
    std::memcpy(r.b + 4 * i, &p, 4);
  }
  return r;
}
// pshufb: byte i of the result is byte (control[i] & 15) of v, or 0 when bit 7 is set.
V128 shuf(const V128& control, const V128& v) {
  V128 r;
  for (int i = 0; i < 16; ++i) r.b[i] = (control.b[i] & 0x80) ? 0 : v.b[control.b[i] & 15];
  return r;
}
// pshufd with lanes (1, 2, 3, 0).
V128 rotateLanes(const V128& v) {
  V128 r;
  // Lane i takes lane i + 1, and the mask wraps the last one: lane 3 takes lane 0.
  for (int i = 0; i < 4; ++i) std::memcpy(r.b + 4 * i, v.b + 4 * ((i + 1) & 3), 4);
  return r;
}
// Valid for s from 1 to 63; s = 0 would shift left by 64, which is undefined. The callers here
// pass 23 and 30.
uint64_t rot(uint64_t v, int s) { return (v >> s) | (v << (64 - s)); }

// Keeps twelve 16-byte registers, mixes them with each whole 256-byte round, folds in the length
// and the remaining bytes, then reduces eight registers to 64 bits with Hash64. It needs n of at
// least 256: the loop tests its end only after a round, so a smaller n would step past end and
// keep reading. The tests call it from 512 up.
uint64_t referenceLong(const char* s, size_t n) {
  V128 kShuf, kMult;
  const uint8_t shufBytes[16] = {1, 3, 7, 0, 13, 14, 2, 12, 9, 6, 15, 8, 5, 10, 11, 4};
  const uint8_t multBytes[16] = {0x51, 0x2d, 0x9e, 0xcc, 0xed, 0x33, 0x3e, 0x34,
                                 0x03, 0xfa, 0x54, 0x45, 0x39, 0x33, 0xd6, 0xbd};
  std::memcpy(kShuf.b, shufBytes, 16);
  std::memcpy(kMult.b, multBytes, 16);
  const uint64_t seed0 = kK2, seed1 = kK1;
  const uint64_t seed2 = (seed0 + 113) * (seed1 + 9);
  const uint64_t seed3 = (rot(seed0, 23) + 27) * (rot(seed1, 30) + 111);
  V128 d[12];
  // The order counts, as later registers are built from earlier ones: d[6] reads d[4], and d[8]
  // and d[11] read d[2].
  d[0] = V128::fromU64(seed0);
  d[1] = V128::fromU64(seed1);
  d[2] = shuf(kShuf, d[0]);
  d[3] = shuf(kShuf, d[1]);
  d[4] = xorv(d[0], d[1]);
  d[5] = xorv(d[1], d[2]);
  d[6] = xorv(d[2], d[4]);
  // The two derived seeds are split into 32-bit halves: seed2 fills d[7] and enters d[11], seed3
  // fills d[9] and d[10].
  d[7] = V128::splat32(uint32_t(seed2 >> 32));
  d[8] = mul(kMult, d[2]);
  d[9] = V128::splat32(uint32_t(seed3 >> 32));
  d[10] = V128::splat32(uint32_t(seed3));
  d[11] = add(d[2], V128::splat32(uint32_t(seed2)));

  // The operations on the state for each 16-byte block z of a 256-byte round.
  enum Op { kAdd, kXor, kShuffle, kMul, kSwap };
  // One operation of a round. kShuffle and kMul ignore b, so their 0 is only a filler; kSwap
  // indexes d[b] directly and therefore needs b to be 0 or more.
  struct Step {
    Op op;
    int a, b;  // d[a] = op(d[a], b) where b < 0 means the block z
  };
  // The outer index is the block number, 0 to 15. Steps in a list run in order and see earlier
  // results: for block 0, z is added to d[0], and only then is the new d[0] xored into d[2].
  // Reordering steps that share a register changes the hash.
  static const std::vector<std::vector<Step>> rounds = {
      {{kAdd, 0, -1}, {kShuffle, 1, 0}, {kXor, 2, 0}, {kXor, 4, -1}, {kXor, 4, 1}, {kSwap, 0, 6}},
      {{kAdd, 5, -1},
       {kShuffle, 6, 0},
       {kShuffle, 8, 0},
       {kXor, 7, 5},
       {kXor, 0, -1},
       {kXor, 0, 6},
       {kSwap, 5, 11}},
      {{kAdd, 1, -1}, {kShuffle, 2, 0}, {kShuffle, 4, 0}, {kXor, 5, -1}, {kXor, 5, 2}, {kSwap, 10, 4}},
      {{kAdd, 6, -1}, {kShuffle, 7, 0}, {kShuffle, 0, 0}, {kXor, 8, 6}, {kXor, 1, -1}, {kAdd, 1, 7}},
      {{kAdd, 2, -1}, {kShuffle, 5, 0}, {kAdd, 4, 2}, {kXor, 6, -1}, {kXor, 6, 11}, {kSwap, 8, 2}},
      {{kXor, 7, -1},
       {kShuffle, 8, 0},
       {kShuffle, 1, 0},
       {kAdd, 0, 7},
       {kAdd, 2, -1},
       {kAdd, 2, 8},
       {kSwap, 1, 7}},
      {{kShuffle, 4, 0},
       {kShuffle, 6, 0},
       {kMul, 8, 0},
       {kXor, 5, 11},
       {kXor, 7, -1},
       {kAdd, 7, 4},
       {kSwap, 6, 0}},
      {{kAdd, 8, -1},
       {kShuffle, 0, 0},
       {kShuffle, 2, 0},
       {kXor, 1, 8},
       {kXor, 10, -1},
       {kXor, 10, 0},
       {kSwap, 11, 5}},
      {{kAdd, 4, -1},
       {kShuffle, 5, 0},
       {kShuffle, 7, 0},
       {kAdd, 6, 4},
       {kXor, 8, -1},
       {kXor, 8, 5},
       {kSwap, 4, 10}},
      {{kAdd, 0, -1}, {kShuffle, 1, 0}, {kAdd, 2, 0}, {kXor, 4, -1}, {kXor, 4, 1}},
      {{kAdd, 5, -1},
       {kShuffle, 6, 0},
       {kShuffle, 8, 0},
       {kXor, 7, 5},
       {kXor, 0, -1},
       {kXor, 0, 6},
       {kSwap, 2, 8}},
      {{kAdd, 1, -1},
       {kShuffle, 2, 0},
       {kShuffle, 4, 0},
       {kMul, 5, 0},
       {kXor, 5, -1},
       {kXor, 5, 2},
       {kSwap, 7, 1}},
      {{kAdd, 6, -1},
       {kShuffle, 7, 0},
       {kShuffle, 0, 0},
       {kAdd, 8, 6},
       {kXor, 1, -1},
       {kXor, 1, 7},
       {kSwap, 0, 6}},
      {{kAdd, 2, -1}, {kShuffle, 5, 0}, {kXor, 4, 2}, {kXor, 6, -1}, {kXor, 6, 9}, {kSwap, 5, 11}},
      {{kAdd, 7, -1},
       {kShuffle, 8, 0},
       {kShuffle, 1, 0},
       {kXor, 0, 7},
       {kXor, 2, -1},
       {kXor, 2, 8},
       {kSwap, 10, 4}},
      {{kAdd, 3, -1},
       {kShuffle, 4, 0},
       {kShuffle, 6, 0},
       {kMul, 7, 0},
       {kAdd, 5, 3},
       {kXor, 7, -1},
       {kXor, 7, 4},
       {kSwap, 3, 9}},
  };
  // Rounds the length down to a multiple of 256: n = 600 gives end = s + 512 and leaves 88 bytes.
  const char* end = s + (n & ~size_t(255));
  do {
    for (int block = 0; block < 16; ++block) {
      const V128 z = V128::load(s + 16 * block);
      for (const Step& st : rounds[size_t(block)]) {
        V128& x = d[st.a];
        switch (st.op) {
          case kAdd:
            x = add(x, st.b < 0 ? z : d[st.b]);
            break;
          case kXor:
            x = xorv(x, st.b < 0 ? z : d[st.b]);
            break;
          case kShuffle:
            x = shuf(kShuf, x);
            break;
          case kMul:
            x = mul(kMult, x);
            break;
          case kSwap:
            std::swap(d[st.a], d[st.b]);
            break;
        }
      }
    }
    // When the loop ends, s points at the first leftover byte, which the tail step below relies
    // on.
    s += 256;
  } while (s != end);
  d[6] = add(mul(kMult, d[6]), V128::fromU64(n));
  // Skipped when n is a multiple of 256. Otherwise d[7] must take its share of d[8] before d[8] is
  // multiplied and receives the hash of the tail.
  if (n % 256 != 0) {
    d[7] = add(rotateLanes(d[8]), d[7]);
    d[8] = add(mul(kMult, d[8]), V128::fromU64(farmhashxo::Hash64(s, n % 256)));
  }
  for (int i : {0, 3, 9, 1}) d[i] = mul(kMult, shuf(kShuf, mul(kMult, d[i])));
  // Folds d[11], d[7], d[8] and d[10] into the four registers just scrambled, as these sources do
  // not appear in t. The lines after that read the updated values, so d[3] must be done before
  // d[4], d[9] before d[5], d[1] before d[6] and d[0] before d[2].
  d[0] = add(d[11], d[0]);
  d[3] = xorv(d[7], d[3]);
  d[9] = add(d[8], d[9]);
  d[1] = add(d[10], d[1]);
  d[4] = add(d[3], d[4]);
  d[5] = add(d[9], d[5]);
  d[6] = xorv(d[1], d[6]);
  d[2] = add(d[0], d[2]);
  // The eight registers are hashed as 128 contiguous bytes, so their order here is part of the
  // result.
  V128 t[8] = {d[0], d[3], d[9], d[1], d[4], d[5], d[6], d[2]};
  return farmhashxo::Hash64(reinterpret_cast<const char*>(t), sizeof t);
}

TEST(HashString64, MatchesReferencesOnRandomInputsOfEveryLengthUpTo4096) {
  // A fixed seed repeats the same bytes and offsets on every run, so a reported length and offset
  // can be reproduced.
  std::mt19937_64 rng(20240501);
  // The 64 extra bytes make room for the offset: at most 63 + 4096 = 4159 of the 4160 bytes are
  // touched.
  std::vector<char> buffer(4096 + 64);
  for (char& c : buffer) c = char(rng());
  for (size_t length = 0; length <= 4096; ++length) {
    const size_t offset = rng() % 64;  // unaligned starts as well
    const char* s = buffer.data() + offset;
    const uint64_t expected = length < 512 ? farmhashxo::Hash64(s, length) : referenceLong(s, length);
    ASSERT_EQ(ZUtils::hashString64(s, length), expected) << "length " << length << " offset " << offset;
  }
}

TEST(HashString64, ScalarReferenceAgreesWithPublishedLongValues) {
  // Guards the reference itself, so a failure above points at the right side.
  const auto& data = selfTestData();
  for (const auto& p : kPublished) {
    // Shorter inputs do not take the long path, and the largest are left to the table test above.
    // Lengths 579 to 91934 remain, 39 entries.
    if (p.length < 512 || p.length > 100000) continue;
    EXPECT_EQ(referenceLong(data.data() + p.offset, size_t(p.length)), p.hash) << "length " << p.length;
  }
}

}  // namespace
