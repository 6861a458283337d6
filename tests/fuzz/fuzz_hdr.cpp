// libFuzzer target: the Radiance image reader, from a file. Whatever it
// answers keeps its promises: a failure carries an image error code, an
// image fills exactly its declared size with texels a shared exponent can
// make and alpha 1, and the header reader agrees on the size.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>

#include <vector>

#include "support/fuzz_image_helpers.h"
#include "utils/core/p_buffered_stream.h"
#include "utils/core/p_file_stream.h"
#include "utils/imagefile/rgbe.h"

using fuzzsupport::expect;

namespace {

// The image as flat RGBE scanlines, through the writer's header and pixel writers.
bool writeFlat(const std::string& path, const testsupport::RecordingImgBuffer& image) {
  PFileStream file;
  if (file.Create(path.c_str(), 32)) return false;
  PBufferedStream out(PBufferedStream::kWrite, &file, 65536);
  if (ZUtils::writeRGBEHeader(&out, image.width, image.height, nullptr) != 0) return false;
  std::vector<float> row(size_t(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = image.at(x, y)[k];
    if (ZUtils::writeRGBEPixels(&out, row.data(), image.width) != 0) return false;
  }
  return !out.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  testsupport::RecordingImgBuffer sink(fuzzsupport::kMaxPixels);
  IMGINFO info, header;
  const std::string path = fuzzsupport::writeScratch(data, size, ".hdr");
  const ZUtils::ErrorCode h = LoadHDRHeader(path.c_str(), &header);
  // Old run-length markers repeat a pixel up to 16.7 million times per 16 bytes, so an input may
  // validly declare more than the memory limit holds; the pixels of those are not read.
  if (!h && int64_t(header.width) * header.height > (int64_t(1) << 25)) {
    std::remove(path.c_str());
    return 0;
  }
  const ZUtils::ErrorCode e = LoadHDRFile(path.c_str(), &sink, &info);
  fuzzsupport::expectShape(e, sink, "a read image was allocated");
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
    if (sink.width > 0 && sink.height > 0 && int64_t(sink.width) * sink.height <= 65536) {
      const std::string again = path + ".flat.hdr";
      expect(writeFlat(again, sink), "a read image writes");
      testsupport::RecordingImgBuffer back(fuzzsupport::kMaxPixels);
      expect(!LoadHDRFile(again.c_str(), &back, nullptr), "the written image reads");
      expect(back.width == sink.width && back.height == sink.height, "the written image keeps its size");
      for (int y = 0; y < sink.height; ++y)
        for (int x = 0; x < sink.width; ++x) {
          const ZUtils::AColor a = sink.at(x, y), b = back.at(x, y);
          const bool tiny = std::max(a[0], std::max(a[1], a[2])) < 1e-32f;
          for (int k = 0; k < 3; ++k) expect(b[k] == (tiny ? 0.0f : a[k]), "the written image reads the same");
        }
      std::remove(again.c_str());
    }
  }
  std::remove(path.c_str());
  return 0;
}
