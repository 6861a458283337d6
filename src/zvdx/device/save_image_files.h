#pragma once
// Single 8-bit images of the image saves: width x height RGBA (or BGRA)
// pixels, rows from the top. PNG files go through the utility library's
// writer; JPEG files are not written yet.
#include <cstdint>

#include "utils/error_code.h"
#include "utils/image_writers.h"

namespace zvdx {

struct ImageDescriptor {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 32;
  uint32_t channels = 4;
  uint32_t byteOrder = 0;  // 0: R, G, B, A; 1: B, G, R, A
};

// The utility library's description of the same image.
inline ImageDescription toImageDescription(const ImageDescriptor& image) {
  ImageDescription d;
  d.width = image.width;
  d.height = image.height;
  d.bitsPerPixel = image.bitsPerPixel;
  d.channels = image.channels;
  d.blueFirst = image.byteOrder;
  return d;
}

// Empty on success.
ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels);

}  // namespace zvdx
