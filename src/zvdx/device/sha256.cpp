/*
 * Implements the block and closing steps of SHA-256 on a context owned by the caller.
 * sha256Transform mixes one full 64-byte block into the running state and rewinds the position;
 * sha256Finish pads the remaining bytes, appends the message length and runs the transform once or
 * twice. Finishing expects a position from 0 to 63 and must happen once, as a second call would
 * hash more padding into the state.
 */
#include "zvdx/device/sha256.h"

#include <cstring>

namespace zvdx {
namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// n must lie in 1 to 31, since 0 would shift by 32, which is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void sha256Transform(Sha256Context& context) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* b = context.block + 4 * i;
    // Big-endian whatever the host: bytes 61 62 63 80 (hex) become 0x61626380.
    w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = context.h[0], b = context.h[1], c = context.h[2], d = context.h[3];
  uint32_t e = context.h[4], f = context.h[5], g = context.h[6], h = context.h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable is copied before it is overwritten, and e takes the old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added, not assigned, so that each block's result depends on all blocks before it.
  context.h[0] += a;
  context.h[1] += b;
  context.h[2] += c;
  context.h[3] += d;
  context.h[4] += e;
  context.h[5] += f;
  context.h[6] += g;
  context.h[7] += h;
  context.position = 0;
}

void sha256Finish(Sha256Context& context) {
  int32_t at = context.position;
  context.block[at++] = 0x80;
  // The last 8 bytes are reserved for the length. With 55 bytes pending the marker just fits; with
  // 56 a second block is needed.
  if (at <= 56) {
    std::memset(context.block + at, 0, 56 - at);
  } else {
    std::memset(context.block + at, 0, 64 - at);
    sha256Transform(context);
    std::memset(context.block, 0, 56);
  }
  // The length is stored in bits, high byte first: 3 bytes give 24, so the block ends in 0x18.
  const uint64_t bits = context.count * 8;
  for (int i = 0; i < 8; ++i) context.block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  sha256Transform(context);
  context.finished = true;
}

}  // namespace zvdx
