// The serialised render region against its promises: setFromBuffer reads nothing beyond the
// length it is given (the sanitizers watch), refuses a buffer shorter than what it announces and
// then leaves the region as it was; a buffer it takes serialises again into one that a fresh
// region takes and serialises identically, and none of whose strict prefixes is taken.
// Input: the buffer; its first word is made the magic number so that inputs reach the records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/renderimage/render_region_data.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}
void expect(bool ok, const char* what) {
  if (!ok) broken(what);
}

// Every channel type; the colour channel carries the host-name overlay id unless told otherwise.
void declare(ZUtils::RenderRegionData& r, bool overlay = true) {
  r.setNumChannels(6);
  r.setChannel(0, ZUtils::kChannelFloat, 117, "Z", 0);
  r.setChannel(1, ZUtils::kChannelColor, overlay ? ZUtils::kChannelIdHostName : 1, "host", 0);
  r.setChannel(2, ZUtils::kChannelVector2, 2, "velocity", 0);
  r.setChannel(3, ZUtils::kChannelInt, 3, "ids", 0);
  r.setChannel(4, ZUtils::kChannelVector, 4, "normals", 0);
  r.setChannel(5, ZUtils::kChannelAColor, 126, "RGB color", 0);
}

int32_t word(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

std::vector<uint8_t> serialise(ZUtils::RenderRegionData& r) {
  const int size = r.getBuffer(nullptr, 0);
  expect(size >= 60, "a taken region has a size");
  std::vector<uint8_t> out(size_t(size), 0);
  expect(r.getBuffer(out.data(), size) == 1, "a taken region serialises");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer(data, data + size);
  if (buffer.size() >= 4) {
    const uint32_t magic = ZUtils::RenderRegionData::kBufferMagic;
    std::memcpy(buffer.data(), &magic, 4);
  }
  if (buffer.size() >= 56) {
    // A rectangle with no records behind it allocates its channels all the same; keep it small.
    const int64_t w = int64_t(word(&buffer[44])) - word(&buffer[36]);
    const int64_t h = int64_t(word(&buffer[48])) - word(&buffer[40]);
    if (w > 0 && h > 0 && (w > (1 << 16) || h > (1 << 16) || w * h > (1 << 16))) return 0;
  }

  ZUtils::RenderRegionData r;
  declare(r);
  // An exact-size copy: a read past it is an address error.
  std::vector<uint8_t> exact(buffer);
  if (!r.setFromBuffer(exact.data(), exact.size())) {
    expect(r.width == 0 && r.height == 0 && r.channels[0].storage == nullptr,
           "a refused buffer changes nothing");
    return 0;
  }
  const std::vector<uint8_t> first = serialise(r);
  const size_t written = first.size() - 4;

  // Without the overlay id: the overlay would be drawn again from this computer's name.
  ZUtils::RenderRegionData again;
  declare(again, false);
  expect(again.setFromBuffer(first.data(), written), "a serialised region is taken");
  std::vector<uint8_t> second = serialise(again);
  // The host-name field is the reading computer's own.
  std::memcpy(second.data() + 4, first.data() + 4, 32);
  expect(first == second, "serialised regions round-trip");

  for (size_t cut : {size_t(0), size_t(55), written / 2, written - 1}) {
    if (cut >= written) continue;
    ZUtils::RenderRegionData third;
    declare(third);
    std::vector<uint8_t> prefix(first.begin(), first.begin() + ptrdiff_t(cut));
    expect(!third.setFromBuffer(prefix.data(), prefix.size()), "a strict prefix is refused");
  }
  return 0;
}
