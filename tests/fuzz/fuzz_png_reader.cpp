// libFuzzer target: the PNG reader, in memory and from a file. Whatever it
// answers keeps its promises: a failure carries an image error code, an
// image fills exactly its declared size, and the memory and file readers
// deliver the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using fuzzsupport::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty data is refused by the memory loaders before any reading.
  if (size == 0 || size > 65536) return 0;
  // libpng holds the whole decoded image before the sink sees it: keep the
  // declared size (IHDR) within what the sink would take.
  if (size >= 24) {
    const uint64_t w = uint64_t(data[16]) << 24 | data[17] << 16 | data[18] << 8 | data[19];
    const uint64_t h = uint64_t(data[20]) << 24 | data[21] << 16 | data[22] << 8 | data[23];
    if (w * h > uint64_t(fuzzsupport::kMaxPixels)) return 0;
  }
  testsupport::RecordingImgBuffer memory(fuzzsupport::kMaxPixels), file(fuzzsupport::kMaxPixels);
  IMGINFO info, header;
  const ZUtils::ErrorCode a = LoadPNGArray(data, size, &memory, &info);
  fuzzsupport::expectShape(a, memory, "a read image was allocated");
  const std::string path = fuzzsupport::writeScratch(data, size, ".png");
  const ZUtils::ErrorCode b = LoadPNGFile(path.c_str(), &file, nullptr);
  fuzzsupport::expectShape(b, file, "a read image was allocated");
  expect(a.code() == b.code(), "memory and file agree on the result");
  if (a.code() == 0) {
    expect(fuzzsupport::samePixels(memory, file), "memory and file give the same pixels");
    expect(memory.packedWrites + memory.floatWrites == int64_t(memory.width) * memory.height,
           "every pixel written");
    expect(info.width == memory.width && info.height == memory.height, "info has the image's size");
    expect(info.channels >= 1 && info.channels <= 4, "channel count");
  }
  (void)LoadPNGArrayHeader(data, size, &header);
  std::remove(path.c_str());
  return 0;
}
