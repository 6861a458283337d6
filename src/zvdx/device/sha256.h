#pragma once
// SHA-256 of FIPS 180-4, fed one byte at a time (names of exported files,
// the telemetry system id).
#include <cstdint>

namespace zvdx {

struct Sha256Context {
  uint32_t h[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  uint64_t count = 0;  // message bytes fed so far
  uint8_t block[64] = {};
  int32_t position = 0;  // bytes in `block`
  bool finished = false;
};

// Compresses the block buffer into the hash words; the position returns to 0.
void sha256Transform(Sha256Context& context);

inline void sha256AddByte(Sha256Context& context, uint8_t byte) {
  context.block[context.position++] = byte;
  ++context.count;
  if (context.position == 64) sha256Transform(context);
}

// Pads and compresses the last block(s); the digest is then h[0..7], each
// word written big-endian.
void sha256Finish(Sha256Context& context);

}  // namespace zvdx
