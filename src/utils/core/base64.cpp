/*
 * Turns bytes into Base64 text three at a time: each group of 24 bits is cut into four 6-bit
 * indexes into a table built for the call. The loop leaves p and out at the unfinished group, so
 * the switch can encode the last one or two bytes from there.
 */
#include "utils/core/base64.h"

#include <cstring>

namespace ZUtils {

namespace {
constexpr char kAlphabet62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof(kAlphabet62) == 63);
}  // namespace

void encodeBase64(const uint8_t* data, int64_t n, char* out, char char62, char char63, char padding) {
  if (!data || n <= 0) return;
  // A per-call table: callers on other threads may pick other characters.
  char table[64];
  std::memcpy(table, kAlphabet62, 62);
  table[62] = char62;
  table[63] = char63;

  const uint8_t* p = data;
  const uint8_t* const fullEnd = data + (n - n % 3);
  for (; p != fullEnd; p += 3, out += 4) {
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    out[0] = table[v >> 18];
    out[1] = table[(v >> 12) & 63];
    out[2] = table[(v >> 6) & 63];
    out[3] = table[v & 63];
  }
  switch (n % 3) {
    // One byte fills the first index and 2 bits of the second: 0xFF gives the indexes 63 and 48,
    // then two paddings.
    case 1: {
      const uint32_t v = uint32_t(p[0]) << 16;
      out[0] = table[v >> 18];
      out[1] = table[(v >> 12) & 63];
      out[2] = padding;
      out[3] = padding;
      break;
    }
    case 2: {
      const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8;
      out[0] = table[v >> 18];
      out[1] = table[(v >> 12) & 63];
      out[2] = table[(v >> 6) & 63];
      out[3] = padding;
      break;
    }
    default:
      break;
  }
}

}  // namespace ZUtils
