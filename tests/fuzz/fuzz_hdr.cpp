// libFuzzer target: the Radiance image reader, from a file. Whatever it
// answers keeps its promises: a failure carries an image error code, an
// image fills exactly its declared size with texels a shared exponent can
// make and alpha 1, and the header reader agrees on the size.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/rgbe.h"

using fuzzsupport::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  testsupport::RecordingImgBuffer sink(fuzzsupport::kMaxPixels);
  IMGINFO info, header;
  const std::string path = fuzzsupport::writeScratch(data, size, ".hdr");
  const ZUtils::ErrorCode e = LoadHDRFile(path.c_str(), &sink, &info);
  fuzzsupport::expectShape(e, sink, "a read image was allocated");
  const ZUtils::ErrorCode h = LoadHDRHeader(path.c_str(), &header);
  if (e.code() == 0) {
    expect(!h, "the header of a read image reads");
    expect(header.width == sink.width && header.height == sink.height, "header and image agree on the size");
    expect(info.width == sink.width && info.height == sink.height, "info has the image's size");
    expect(sink.floatWrites == int64_t(sink.width) * sink.height, "every pixel written");
    for (const ZUtils::AColor& c : sink.floats) {
      for (int k = 0; k < 3; ++k)
        expect(c.color[k] >= 0.0f && c.color[k] <= 255.0f * 0x1p119f, "texels in range");
      expect(c.alpha == 1.0f, "alpha is 1");
    }
  }
  std::remove(path.c_str());
  return 0;
}
