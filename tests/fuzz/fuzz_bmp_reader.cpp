// libFuzzer target: the BMP reader, in memory and from a file. A failure
// carries an image error code; the two sources give the same result and the
// same pixels; no pixel lands outside the declared image, and the reader's
// own row buffer stays within what the sink accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using fuzzsupport::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty data is refused by the memory loaders before any reading.
  if (size == 0 || size > 65536) return 0;
  testsupport::RecordingImgBuffer memory(fuzzsupport::kMaxPixels), file(fuzzsupport::kMaxPixels);
  IMGINFO info, fileInfo, header;
  const ZUtils::ErrorCode a = LoadBMPArray(data, size, &memory, &info);
  fuzzsupport::expectShape(a, memory, "a read image was allocated");
  const std::string path = fuzzsupport::writeScratch(data, size, ".bmp");
  const ZUtils::ErrorCode b = LoadBMPFile(path.c_str(), &file, &fileInfo);
  fuzzsupport::expectShape(b, file, "a read image was allocated");
  expect(a.code() == b.code(), "memory and file agree on the result");
  expect(fuzzsupport::samePixels(memory, file), "memory and file give the same pixels");
  const int h = LoadBMPArrayHeader(data, size, &header).code();
  expect(h == LoadBMPHeader(path.c_str(), &header).code(), "memory and file agree on the header");
  std::remove(path.c_str());
  return 0;
}
