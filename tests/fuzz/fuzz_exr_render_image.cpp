// libFuzzer target: the EXR render-image reader (ExrFile::Open and ParseFile) on the input as a
// file. Its promises: nothing escapes as an exception; every setImageData hands a storage that
// holds the data window's elements, of the group's element size; and a region built from the
// input's bytes, written as a 32-bit scanline or multi-part file, reads back unchanged.
#include <OpenEXR/ImfHeader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/exr_file.h"
#include "utils/core/mbv_table.h"
#include "utils/renderimage/render_region_data.h"

using fuzzsupport::expect;

namespace {

// An input is used twice: first as a complete file handed to the reader, then as raw material for
// a round trip, where its leading three bytes pick the size and file kind and the rest fill the
// pixels. In both passes the recorder receives the reader's callbacks, checks the storage it is
// given and copies the elements into a map keyed by channel. The round trip keeps its own copy of
// the bytes while filling the region, so the comparison after reading does not rely on the region.
class FuzzExrRecorder : public RIFileCallback {
 public:
  bool setChannel(int32_t index, int32_t type, int32_t, const char*, uint32_t) override {
    types[index] = type;
    return true;
  }
  bool setImageData(ZUtils::MBVTable* s, int32_t n, int32_t c, int32_t, int32_t, int32_t w, int32_t h, uint32_t,
                    int32_t) override {
    expect(int64_t(w) * h == n, "the element count is the data window's");
    expect(n == 0 || (s->size >= n && s->elementSize > 0), "storage holds the elements");
    std::string bytes(size_t(n) * size_t(s->elementSize), '\0');
    // Elements are fetched singly through element(i), so the copy does not assume that the table
    // keeps them in one contiguous block.
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(bytes.data() + size_t(i) * s->elementSize, s->element(i), size_t(s->elementSize));
    data[c] = std::move(bytes);
    return true;
  }
  std::map<int, int> types;
  std::map<int, std::string> data;
};

void roundTrip(const uint8_t* data, size_t size) {
  if (size < 3) return;
  // Width is 1 to 6, height 1 to 5 and kind 0 or 2. Bytes 7, 9, 3 give w = 1 + 7 % 6 = 2, h = 1 +
  // 9 % 5 = 5 and kind = 2.
  const int w = 1 + data[0] % 6, h = 1 + data[1] % 5, kind = data[2] % 2 ? 2 : 0;
  ZUtils::RenderRegionData region;
  RegionRect rect;
  rect.x1 = w;
  rect.y1 = h;
  region.setRegion(rect);
  const int types[] = {ZUtils::kChannelColor, ZUtils::kChannelFloat, ZUtils::kChannelVector2,
                       ZUtils::kChannelInt,   ZUtils::kChannelVector, ZUtils::kChannelAColor};
  const int ids[] = {126, 117, 140, 130, 141, 150};
  const char* names[] = {"RGB color", "Z", "velocity", "ids", "normals", "beauty"};
  region.setNumChannels(6);
  for (int c = 0; c < 6; ++c) region.setChannel(c, types[c], ids[c], names[c], 0);
  region.allocateAll();
  size_t at = 3;
  std::string expected[6];
  for (int c = 0; c < 6; ++c) {
    const int s = ZUtils::channelTypeSize(types[c]);
    for (int k = 0; k < w * h; ++k) {
      auto* px = static_cast<uint8_t*>(region.pixel(c, k));
      // Once the input runs out, a byte takes its own offset in the element, so a four-byte
      // element becomes 0, 1, 2, 3 and short inputs still give repeatable pixels.
      for (int b = 0; b < s; ++b) px[b] = at < size ? data[at++] : uint8_t(b);
      expected[c].append(reinterpret_cast<const char*>(px), size_t(s));
    }
  }
  const std::string path = fuzzsupport::writeScratch(nullptr, 0, ".rt.exr");
  {
    ExrFile file(kind);
    expect(!file.Create(path.c_str()), "created");
    expect(!file.WriteHeader(32), "header");
    expect(!file.WTResolution(w, h, 1.0f), "resolution");
    file.setDataWindowMode(2);
    expect(!file.WTChannelInfoRegion(&region), "channel list");
    const ZUtils::ErrorCode e = file.WTRegion(&region, -1, 0, 0, nullptr);
    expect(!e, "region written");
    expect(!file.Close(), "closed");
  }
  FuzzExrRecorder got;
  ExrFile reader;
  expect(!reader.Open(path.c_str()), "written file opens");
  expect(!reader.ParseFile(&got), "written file reads");
  // Indexing the map creates an empty string for a channel that was never delivered, so a missing
  // channel fails this comparison too.
  for (int c = 0; c < 6; ++c) expect(got.data[c] == expected[c], "channel bytes read back unchanged");
  (void)reader.Close();
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The limits are global to OpenEXR and are set before any header is read, so a tiny file cannot
  // declare a huge window and exhaust memory.
  Imf::Header::setMaxImageSize(2048, 2048);
  Imf::Header::setMaxTileSize(1024, 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  {
    const std::string path = fuzzsupport::writeScratch(data, size, ".exr");
    FuzzExrRecorder got;
    ExrFile file;
    // ParseFile runs only after a successful Open. Its error is ignored because a damaged file may
    // be refused; the checks here are those inside the recorder.
    if (!file.Open(path.c_str())) (void)file.ParseFile(&got);
    (void)file.Close();
    std::remove(path.c_str());
  }
  roundTrip(data, size);
  return 0;
}
