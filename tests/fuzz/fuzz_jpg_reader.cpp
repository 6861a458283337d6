// libFuzzer target: the JPEG reader, in memory and from a file. A failure
// carries an image error code; an image fills its declared size; what the
// memory source reads, the file source reads alike (the file source may
// read more: it ends short data with a warning).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using fuzzsupport::expect;

// The largest frame any SOF marker in the data declares, in pixels.
uint64_t fuzzJpgDeclaredPixels(const uint8_t* data, size_t size) {
  uint64_t most = 0;
  for (size_t i = 0; i + 8 < size; ++i) {
    if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xCF) continue;
    if (data[i + 1] == 0xC4 || data[i + 1] == 0xC8 || data[i + 1] == 0xCC) continue;
    const uint64_t h = uint64_t(data[i + 5]) << 8 | data[i + 6];
    const uint64_t w = uint64_t(data[i + 7]) << 8 | data[i + 8];
    if (w * h > most) most = w * h;
  }
  return most;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // libjpeg sizes its buffers (whole coefficient planes of progressive
  // files) by the frame: keep it within what the sink would take.
  if (fuzzJpgDeclaredPixels(data, size) > uint64_t(fuzzsupport::kMaxPixels)) return 0;
  testsupport::RecordingImgBuffer memory(fuzzsupport::kMaxPixels), file(fuzzsupport::kMaxPixels);
  IMGINFO info, header;
  const ZUtils::ErrorCode a = LoadJPGArray(data, size, &memory, &info);
  fuzzsupport::expectShape(a, memory, "a read image was allocated");
  const std::string path = fuzzsupport::writeScratch(data, size, ".jpg");
  const ZUtils::ErrorCode b = LoadJPGFile(path.c_str(), &file, nullptr);
  fuzzsupport::expectShape(b, file, "a read image was allocated");
  if (a.code() == 0) {
    expect(b.code() == 0 && fuzzsupport::samePixels(memory, file), "the file reads what memory reads");
    expect(memory.packedWrites == int64_t(memory.width) * memory.height, "every pixel written");
    expect(info.channels == 1 || info.channels == 3 || info.channels == 4, "channel count");
  }
  (void)LoadJPGArrayHeader(data, size, &header);
  std::remove(path.c_str());
  return 0;
}
