// The library's streams against oracles: reads and seeks through a buffered
// stream agree with the same calls on the stream without a buffer; writes
// through a buffered writer leave what direct writes leave; what the writers
// write (Pascal strings, CharStrings, compressed data) reads back equal; and
// inflation agrees with zlib's own inflate.
// Input: byte 0 picks the mode, byte 1 seeds the order of operations and
// the buffer sizes, the rest is the data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_buffered_stream.h"
#include "utils/core/z_mem_stream.h"

namespace {

struct Lcg {
  uint32_t x;
  uint32_t next() { return x = x * 1664525u + 1013904223u; }
  uint32_t below(uint32_t n) { return n ? (next() >> 8) % n : 0; }
};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}
void expect(bool ok, const char* what) {
  if (!ok) broken(what);
}

std::string text(const ZUtils::CharString& s) { return s.ptr() ? std::string(s.ptr()) : std::string(); }

// One read or seek, chosen and sized before either stream sees it, and what
// it gave.
struct Outcome {
  bool failed = false;
  std::string bytes;
  int64_t tell = 0;
  int32_t eof = 0;
  bool operator==(const Outcome&) const = default;
};

struct ReadOp {
  uint32_t kind, a;
  int64_t position;
};

Outcome apply(PStream& s, const ReadOp& op) {
  Outcome o;
  static std::vector<char> big(65536);
  char small[300];
  int32_t got = 0;
  switch (op.kind) {
    case 0: {
      int16_t len = 0;
      o.failed = bool(s.ReadPascalStr(big.data(), &len, &got));
      if (!o.failed) o.bytes.assign(big.data(), uint16_t(len));
      break;
    }
    case 1: {
      int16_t len = 0;
      o.failed = bool(s.ReadPascalStr(small, &len, &got, int32_t(op.a % sizeof small)));
      if (!o.failed) o.bytes.assign(small, uint16_t(len));
      break;
    }
    case 2: {
      uint16_t len = uint16_t(op.a % sizeof small);
      o.failed = bool(s.ReadPascalStr1(small, &len, &got));
      if (!o.failed) o.bytes.assign(small, len);
      break;
    }
    case 3: {
      ZUtils::CharString str;
      o.failed = bool(s.ReadCharString(str));
      o.bytes = text(str);
      break;
    }
    case 4:
      o.failed = bool(s.ReadBuffer(small, int32_t(op.a % 9)));
      if (!o.failed) o.bytes.assign(small, op.a % 9);
      break;
    case 5:
      o.failed = bool(s.Seek(op.position));
      break;
    case 6:
      o.failed = bool(s.SeekOff(op.position));
      break;
    case 7:
      o.failed = bool(s.SeekEnd(op.position));
      break;
    default:
      o.failed = bool(s.Read(small, int32_t(op.a % sizeof small), &got));
      o.bytes.assign(small, size_t(std::clamp<int32_t>(got, 0, int32_t(sizeof small))));
      break;
  }
  o.tell = s.Tell();
  o.eof = s.IsEOF() != 0;
  return o;
}

// The same reads and seeks on the data directly and through a buffer.
void readsAgree(const uint8_t* data, size_t size, Lcg& rng) {
  PBufStream direct, target;
  direct.setBuffer(const_cast<uint8_t*>(data), int32_t(size));
  target.setBuffer(const_cast<uint8_t*>(data), int32_t(size));
  direct.Open();
  target.Open();
  PBufferedStream buffered(PBufferedStream::kRead, &target, 1 + rng.below(64));
  const int64_t n = int64_t(size);
  for (int i = 0; i < 2000; ++i) {
    ReadOp op{rng.below(10), rng.next(), 0};
    if (op.kind == 5 || op.kind == 7) op.position = int64_t(rng.below(uint32_t(n) + 16)) - 8;
    if (op.kind == 6) op.position = int64_t(rng.below(80)) - 40;
    const Outcome a = apply(direct, op);
    const Outcome b = apply(buffered, op);
    expect(a == b, "a buffered stream reads and seeks as the stream without a buffer");
    expect(buffered.GetSize() == n, "the buffered size is the target's size");
    if (a.failed && op.kind < 5 && rng.below(4) == 0) return;
  }
}

// Writes and seeks inside a fixed buffer, directly and through a buffered
// writer, leave the same bytes and positions.
void writesAgree(const uint8_t* data, size_t size, Lcg& rng) {
  const size_t n = std::min<size_t>(size, 4096);
  std::string direct(n, '.'), viaBuffer(n, '.');
  PBufStream d, target;
  d.setBuffer(direct.data(), int32_t(n));
  target.setBuffer(viaBuffer.data(), int32_t(n));
  d.Open();
  target.Open();
  {
    PBufferedStream b(PBufferedStream::kWrite, &target, 1 + rng.below(64));
    for (int i = 0; i < 500; ++i) {
      const uint32_t kind = rng.below(4);
      bool failedDirect = false, failedBuffered = false;
      if (kind == 0) {
        // Only writes that fit: a buffered writer can report a short write only when it flushes.
        const int64_t room = int64_t(n) - d.Tell();
        const int32_t len = int32_t(rng.below(uint32_t(std::max<int64_t>(room, 0)) + 1));
        const uint8_t* from = data + rng.below(uint32_t(size - size_t(len)) + 1);
        failedDirect = bool(d.WriteBuffer(from, len));
        failedBuffered = bool(b.WriteBuffer(from, len));
      } else if (kind == 1) {
        const int64_t p = int64_t(rng.below(uint32_t(n) + 16)) - 8;
        failedDirect = bool(d.Seek(p));
        failedBuffered = bool(b.Seek(p));
      } else if (kind == 2) {
        const int64_t o = int64_t(rng.below(80)) - 40;
        failedDirect = bool(d.SeekOff(o));
        failedBuffered = bool(b.SeekOff(o));
      } else {
        const int64_t o = int64_t(rng.below(uint32_t(n) + 16)) - 8;
        failedDirect = bool(d.SeekEnd(o));
        failedBuffered = bool(b.SeekEnd(o));
      }
      expect(failedDirect == failedBuffered,
             "a buffered writer takes the calls the stream without a buffer takes");
      expect(d.Tell() == b.Tell(), "a buffered writer keeps the position of the stream without a buffer");
    }
    expect(!b.Flush(), "a buffered writer flushes what fits its target");
  }
  expect(direct == viaBuffer, "a buffered writer leaves the bytes direct writes leave");
}

// Pascal strings and CharStrings cut from the data, written through a
// buffered writer, read back equal, directly and through a buffered reader.
void writtenStringsReadBack(const uint8_t* data, size_t size, Lcg& rng) {
  struct Written {
    bool pascal;
    std::string bytes;
  };
  std::vector<Written> written;
  size_t at = 0, total = 0;
  while (at < size && written.size() < 64) {
    const size_t len = std::min<size_t>(size - at, rng.below(300));
    Written w{rng.below(2) == 0, std::string(reinterpret_cast<const char*>(data) + at, len)};
    // A CharString holds text up to its first zero byte.
    if (!w.pascal) w.bytes = text(ZUtils::CharString(w.bytes.data(), int(w.bytes.size())));
    total += (w.pascal ? 2 : 4) + w.bytes.size();
    written.push_back(std::move(w));
    at += len;
  }
  PBufStream out;
  out.allocBuffer(total);
  {
    PBufferedStream w(PBufferedStream::kWrite, &out, 1 + rng.below(64));
    for (const Written& s : written) {
      if (s.pascal) {
        int32_t n = 0;
        expect(!w.WritePascalStr(s.bytes.data(), int32_t(s.bytes.size()), &n), "WritePascalStr");
        expect(n == int32_t(2 + s.bytes.size()), "WritePascalStr reports prefix and text");
      } else {
        expect(!w.WriteCharString(ZUtils::CharString(s.bytes.data(), int(s.bytes.size()))),
               "WriteCharString");
      }
    }
    expect(!w.Flush(), "the strings fit");
    expect(w.Tell() == int64_t(total), "the writer is after the last string");
  }
  for (const uint32_t bufferSize : {0u, 1 + rng.below(64)}) {
    PBufStream in;
    in.setBuffer(out.getBuffer(), int32_t(total));
    in.Open();
    PBufferedStream buffered(PBufferedStream::kRead, &in, bufferSize ? bufferSize : 1);
    PStream& r = bufferSize ? static_cast<PStream&>(buffered) : in;
    static std::vector<char> buf(65536);
    for (const Written& s : written) {
      if (s.pascal) {
        int16_t len = 0;
        int32_t n = 0;
        expect(!r.ReadPascalStr(buf.data(), &len, &n), "ReadPascalStr of a written string");
        expect(std::string(buf.data(), uint16_t(len)) == s.bytes, "a Pascal string reads back equal");
        expect(n == int32_t(2 + s.bytes.size()), "ReadPascalStr reports prefix and text");
      } else {
        ZUtils::CharString str;
        expect(!r.ReadCharString(str), "ReadCharString of a written string");
        expect(text(str) == s.bytes, "a CharString reads back equal");
      }
    }
    expect(r.IsEOF() != 0, "every written byte was read");
  }
}

// The compressed bytes of a ZMemStream, copied out through its memory view.
std::string compressedBytes(ZMemStream& z) {
  PStream* mem = z.getMemoryStream();
  const int64_t n = mem->GetSize();
  std::string packed(size_t(n), '\0');
  PBufStream out;
  out.setBuffer(packed.data(), int32_t(n));
  out.Open();
  int64_t count = 0;
  expect(!mem->Open() && !z.writeTo(&out, n, &count) && count == n, "the compressed bytes copy out");
  return packed;
}

// Everything the ZStream view gives, in pieces of random size; the error
// flag says whether a read failed.
std::string readAllZ(PStream* zs, Lcg& rng, bool& failed, size_t limit) {
  std::string out;
  std::vector<char> piece(1 << 15);
  failed = false;
  while (out.size() < limit) {
    const int32_t want = int32_t(1 + rng.below(uint32_t(rng.below(2) ? 64 : piece.size())));
    int32_t n = 0;
    failed = bool(zs->Read(piece.data(), want, &n));
    expect(n >= 0 && n <= want, "a read reports what it gave");
    out.append(piece.data(), size_t(n));
    if (failed || n == 0) break;
  }
  return out;
}

// Data written through ZStream in random pieces reads back equal, through
// the same stream, through a fresh stream loaded with its compressed bytes,
// and through zlib's own uncompress.
void compressedReadsBack(const uint8_t* data, size_t size, Lcg& rng) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  ZMemStream z(int(rng.below(11)) - 1);
  PStream* zs = z.getZStream();
  expect(!zs->Open(), "ZStream Open");
  for (size_t at = 0; at < size;) {
    const size_t len = std::min<size_t>(size - at, rng.below(2) ? rng.below(16) : rng.below(5000));
    int32_t n = 0;
    expect(!zs->Write(data + at, int32_t(len), &n) && n == int32_t(len), "ZStream Write");
    at += len;
  }
  expect(zs->Tell() == int64_t(size), "ZStream Tell after writing");
  expect(!zs->Close(), "ZStream Close");
  const std::string packed = compressedBytes(z);

  if (size > 0) {
    std::vector<Bytef> unpacked(size);
    uLongf unpackedSize = uLongf(size);
    expect(uncompress(unpacked.data(), &unpackedSize, reinterpret_cast<const Bytef*>(packed.data()),
                      uLong(packed.size())) == Z_OK &&
               unpackedSize == size && std::memcmp(unpacked.data(), data, size) == 0,
           "zlib's uncompress reads what ZStream wrote");
  }

  bool failed = false;
  expect(!zs->Open(), "ZStream Open to read back");
  expect(readAllZ(zs, rng, failed, size + 1) == original && !failed, "ZStream reads back what it wrote");

  ZMemStream back;
  PBufStream src;
  src.setBuffer(const_cast<char*>(packed.data()), int32_t(packed.size()));
  src.Open();
  int64_t count = 0;
  expect(!back.getMemoryStream()->Open() && !back.readFrom(&src, int64_t(packed.size()), &count) &&
             count == int64_t(packed.size()),
         "the compressed bytes load");
  expect(!back.getZStream()->Open(), "a loaded ZStream opens");
  expect(readAllZ(back.getZStream(), rng, failed, size + 1) == original && !failed,
         "a loaded ZStream reads what was written");
  expect(back.getZStream()->IsEOF() != 0, "a loaded ZStream ends where the data ends");
}

// zlib's own inflate of the whole input, stopping after `limit` bytes: the
// output, and whether the input was exactly one complete zlib stream.
std::string referenceInflate(const uint8_t* data, size_t size, size_t limit, bool& complete, bool& capped) {
  z_stream s{};
  complete = capped = false;
  std::string out;
  if (inflateInit(&s) != Z_OK) broken("inflateInit");
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = uInt(size);
  std::vector<Bytef> chunk(1 << 16);
  for (;;) {
    s.next_out = chunk.data();
    s.avail_out = uInt(chunk.size());
    const int r = inflate(&s, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - s.avail_out);
    if (r == Z_STREAM_END) {
      complete = s.avail_in == 0;
      break;
    }
    if (r != Z_OK) break;
    if (out.size() >= limit) {
      capped = true;
      break;
    }
  }
  inflateEnd(&s);
  return out;
}

// The input as a compressed payload: ZStream gives what zlib gives, fails
// where zlib fails, and reads again the same after seeking back.
void inflationAgrees(const uint8_t* data, size_t size, Lcg& rng) {
  constexpr size_t kLimit = size_t(8) << 20;  // highly compressible input: enough
  bool complete = false, capped = false;
  const std::string expected =
      size == 0 ? std::string() : referenceInflate(data, size, kLimit, complete, capped);
  if (size == 0) complete = true;  // no compressed bytes: the empty payload

  ZMemStream z;
  PBufStream src;
  src.setBuffer(const_cast<uint8_t*>(data), int32_t(size));
  src.Open();
  int64_t count = 0;
  expect(!z.getMemoryStream()->Open() && !z.readFrom(&src, int64_t(size), &count) && count == int64_t(size),
         "the compressed bytes load");
  PStream* zs = z.getZStream();
  expect(!zs->Open(), "ZStream Open");
  bool failed = false;
  const std::string got = readAllZ(zs, rng, failed, kLimit);
  const size_t common = std::min(got.size(), expected.size());
  expect(got.compare(0, common, expected, 0, common) == 0, "ZStream gives the bytes zlib gives");
  if (capped || got.size() >= kLimit) return;
  if (complete) {
    expect(!failed && got == expected, "ZStream reads a complete stream as zlib does");
    expect(zs->IsEOF() != 0, "ZStream ends where the stream ends");
    const int64_t back = int64_t(rng.below(uint32_t(got.size()) + 1));
    expect(!zs->Seek(back) && zs->Tell() == back, "ZStream seeks back");
    expect(readAllZ(zs, rng, failed, kLimit) == expected.substr(size_t(back)) && !failed,
           "ZStream reads the same after seeking back");
  } else {
    expect(failed, "ZStream fails where zlib fails");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  Lcg rng{data[1]};
  data += 2;
  size -= 2;
  switch (mode % 5) {
    case 0:
      readsAgree(data, size, rng);
      break;
    case 1:
      inflationAgrees(data, size, rng);
      break;
    case 2:
      writtenStringsReadBack(data, size, rng);
      break;
    case 3:
      writesAgree(data, size, rng);
      break;
    default:
      compressedReadsBack(data, size, rng);
      break;
  }
  return 0;
}
