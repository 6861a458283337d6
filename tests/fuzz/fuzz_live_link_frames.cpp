// The version 1 live link's frame reader against its promises: a length
// above the limit is refused before anything of it is kept, no body it
// hands over is longer than the limit or than its declared length, reading
// in chunks of any size gives what reading at once gives, and the frames it
// read, written again, are the bytes it consumed and read back equal. The
// hello decoder accepts exactly what the hello encoder writes.
// Input: byte 0 seeds the chunk sizes, byte 1 the limit, the rest is the
// stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zorv/server/dr1_frames.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

struct Reading {
  std::vector<std::vector<uint8_t>> frames;
  size_t consumed = 0;  // bytes of the whole frames read
  bool refused = false;
};

Reading readAll(const uint8_t* data, size_t size, uint64_t limit, uint8_t seed) {
  ZUtils::DR1FrameReader reader(limit);
  Reading out;
  size_t at = 0, sinceFrame = 0;
  uint32_t state = seed | 1u;
  while (at < size && !out.refused) {
    state = state * 1103515245u + 12345u;
    const size_t chunk = seed == 0 ? size - at : 1 + (state >> 16) % 97;
    const size_t n = chunk < size - at ? chunk : size - at;
    size_t offset = 0;
    while (offset < n) {
      size_t used = 0;
      const auto r = reader.feed(data + at + offset, n - offset, used);
      expect(used <= n - offset, "uses no more than it was given");
      offset += used;
      sinceFrame += used;
      if (r == ZUtils::DR1FrameReader::kTooLarge) {
        expect(reader.declaredLength() > limit, "refuses only lengths above the limit");
        expect(reader.frame().empty(), "keeps nothing of a refused frame");
        out.refused = true;
        break;
      }
      if (r == ZUtils::DR1FrameReader::kFrame) {
        expect(reader.frame().size() == reader.declaredLength(), "a body is as long as declared");
        expect(reader.frame().size() <= limit, "a body is within the limit");
        out.frames.push_back(reader.frame());
        out.consumed += sinceFrame;
        sinceFrame = 0;
      } else if (used == 0) {
        break;
      }
    }
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t seed = data[0];
  const uint64_t limit = uint64_t(data[1]) * 16;
  data += 2;
  size -= 2;

  const Reading whole = readAll(data, size, limit, 0);
  const Reading chunked = readAll(data, size, limit, seed);
  expect(whole.frames == chunked.frames, "chunks read as the whole");
  expect(whole.refused == chunked.refused, "chunks refuse as the whole");

  std::string written;
  for (const auto& f : whole.frames) written += ZUtils::encodeDR1Frame(f.data(), f.size());
  expect(written.size() == whole.consumed, "frames written again are as long as read");
  expect(written.compare(0, std::string::npos, reinterpret_cast<const char*>(data), whole.consumed) == 0,
         "frames written again are the bytes read");
  const Reading again =
      readAll(reinterpret_cast<const uint8_t*>(written.data()), written.size(), limit, uint8_t(seed + 1));
  expect(again.frames == whole.frames && !again.refused, "written frames read back equal");

  for (const auto& f : whole.frames) {
    uint32_t value = 0;
    if (ZUtils::decodeDR1Hello(f, value)) {
      const std::string hello = ZUtils::encodeDR1Hello(value);
      expect(hello.compare(ZUtils::kDR1FrameHeaderBytes, std::string::npos,
                           reinterpret_cast<const char*>(f.data()), f.size()) == 0,
             "a decoded hello encodes to its own bytes");
    }
  }
  return 0;
}
