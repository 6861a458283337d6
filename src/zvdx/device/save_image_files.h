#pragma once
// Writers of single 8-bit images for the image saves: PNG and JPEG files of
// width x height RGBA (or BGRA) pixels, rows from the top.
#include <cstdint>

#include "utils/error_code.h"

namespace zvdx {

struct ImageDescriptor {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 32;
  uint32_t channels = 4;
  uint32_t byteOrder = 0;  // 0: R, G, B, A; 1: B, G, R, A
};

// Empty on success.
ZUtils::ErrorCode SavePNGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels);
ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels);

}  // namespace zvdx
