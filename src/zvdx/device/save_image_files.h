#pragma once
// Single 8-bit images of the image saves (width x height RGBA or BGRA
// pixels, rows from the top; PNG through the utility library's writer, JPEG
// through libjpeg-turbo), the options of a save and the move of a multi-file
// save's beauty file onto the requested name.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/imagefile/image_writers.h"

namespace zvdx {

// What the caller of an image save asks for.
struct SaveImageOptions {
  uint8_t saveAlpha = 0;    // keep the final image's alpha in a single PNG, else 255
  uint8_t multiFile = 0;    // one file per render element
  int32_t frameNumber = -1;  // into element file names; -1 none
};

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

// Quality 99 with baseline tables; the fourth byte of each pixel is not
// stored. Empty on success; an open failure answers code 1 with "Failed to
// open file: %i (%i)" (C error number, mapped Windows code), an encoder or
// write failure code 7 with the encoder's message.
ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels);

// True for "jpg" and "jpeg" in any case.
bool isJpegExtension(const char* extension);

// A multi-file save writes the beauty (a channel without a name) as "x..ext"
// for "x.ext": that file replaces "x.ext". `extension` is the text after the
// path's last dot. Nothing happens for a path shorter than the extension and
// two characters, or when the source does not exist.
void renameMultiFileBeauty(const char* path, const char* extension);

}  // namespace zvdx
