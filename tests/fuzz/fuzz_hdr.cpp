// libFuzzer target: the Radiance image reader. Whatever it answers keeps its
// promises: a refusal says why and leaves the image empty; an image has the
// declared size, texels a shared exponent can make and alpha 1; and the
// bytes after a read image's data never change the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zvdx/materials/hdr_image_reader.h"

namespace {

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The densest valid scanline form gives 32768 pixels for 12 bytes: bound
  // the input so that what it may declare stays within the memory limit.
  if (size > 4096) return 0;
  zvdx::HdrImage image;
  image.width = 7;
  ZUtils::CharString error;
  if (!zvdx::decodeRadianceHdr(data, size, image, &error)) {
    expect(error.ptr() && *error.ptr(), "a refusal says why");
    expect(image.width == 0 && image.height == 0 && image.rgba.empty(), "a refusal leaves the image empty");
    return 0;
  }
  expect(image.width > 0 && image.height > 0 && image.width <= 32768 && image.height <= 32768,
         "sides in range");
  expect(image.rgba.size() == size_t(image.width) * size_t(image.height) * 4, "four floats per pixel");
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      // A mantissa byte times 2^(e - 136), e < 256.
      const float v = image.rgba[i + size_t(c)];
      expect(v >= 0.0f && v <= 255.0f * 0x1p119f, "texels a shared exponent can make");
    }
    expect(image.rgba[i + 3] == 1.0f, "alpha is 1");
  }
  // Bytes after the data change nothing.
  std::string longer(reinterpret_cast<const char*>(data), size);
  longer += "\x02\x02\x00\x08 trailing";
  zvdx::HdrImage again;
  expect(zvdx::decodeRadianceHdr(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), again) &&
             again.width == image.width && again.height == image.height && again.rgba == image.rgba,
         "bytes after the data change nothing");
  return 0;
}
