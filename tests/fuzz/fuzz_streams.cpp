// Fuzzes the stream readers that run on file contents: length-prefixed
// strings, zlib decompression and the buffered reader's windows and seeks.
// Input: byte 0 picks the reader, byte 1 seeds the order of operations and
// the buffer sizes, the rest is the stream's contents.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/char_string.h"
#include "utils/p_buf_stream.h"
#include "utils/p_buffered_stream.h"
#include "utils/z_mem_stream.h"

namespace {

struct Lcg {
  uint32_t x;
  uint32_t next() { return x = x * 1664525u + 1013904223u; }
};

// Reads structured values until the stream ends or fails.
void readValues(PStream& s, Lcg& rng) {
  static std::vector<char> big(65535);
  char small[300];
  for (int i = 0; i < 2000 && !s.IsEOF(); ++i) {
    ZUtils::ErrorCode e;
    int32_t read = 0;
    switch (rng.next() >> 29) {
      case 0: {
        int16_t len = 0;
        e = s.ReadPascalStr(big.data(), &len, &read);
        break;
      }
      case 1: {
        int16_t len = 0;
        e = s.ReadPascalStr(small, &len, &read, int32_t(rng.next() % sizeof small));
        break;
      }
      case 2: {
        uint16_t len = uint16_t(rng.next() % sizeof small);
        e = s.ReadPascalStr1(small, &len, &read);
        break;
      }
      case 3: {
        ZUtils::CharString str;
        e = s.ReadCharString(str);
        break;
      }
      case 4:
        e = s.ReadBuffer(small, int32_t(rng.next() % 9));
        break;
      case 5:
        e = s.Seek(int64_t(rng.next() % (uint32_t(s.GetSize()) + 8)));
        break;
      case 6:
        e = s.SeekOff(int64_t(int32_t(rng.next() % 64) - 32));
        break;
      default:
        e = s.Read(small, int32_t(rng.next() % sizeof small), &read);
        break;
    }
    if (e && (rng.next() & 3) == 0) return;
  }
}

void inflateAll(PBufStream& src, size_t size, Lcg& rng) {
  ZMemStream z;
  int64_t count = 0;
  if (z.getMemoryStream()->Open() || z.readFrom(&src, int64_t(size), &count)) return;
  PStream* zs = z.getZStream();
  if (zs->Open()) return;
  std::vector<char> out(8192);
  int64_t total = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (;;) {
      const int32_t piece = int32_t(1 + rng.next() % out.size());
      int32_t n = 0;
      if (zs->Read(out.data(), piece, &n) || n == 0) break;
      total += n;
      if (total > (16 << 20)) return;  // highly compressible input: enough
    }
    if (zs->Seek(int64_t(rng.next() % uint32_t(zs->Tell() + 1)))) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  Lcg rng{data[1]};
  PBufStream src;
  src.setBuffer(const_cast<uint8_t*>(data + 2), int32_t(size - 2));
  src.Open();
  switch (mode % 3) {
    case 0:
      readValues(src, rng);
      break;
    case 1:
      inflateAll(src, size - 2, rng);
      break;
    default: {
      PBufferedStream buffered(PBufferedStream::kRead, &src, 1 + rng.next() % 64);
      readValues(buffered, rng);
      break;
    }
  }
  return 0;
}
