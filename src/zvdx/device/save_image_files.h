#pragma once
// Single 8-bit images of the image saves (width x height RGBA or BGRA
// pixels, rows from the top; PNG through the utility library's writer, JPEG
// through libjpeg-turbo), the options of a save and the move of a multi-file
// save's beauty file onto the requested name.
#include <cstdint>
#include <string>

#include "utils/core/error_code.h"
#include "utils/imagefile/image_writers.h"

namespace zvdx {

// What the caller of an image save asks for.
struct SaveImageOptions {
  uint8_t saveAlpha = 0;    // keep the final image's alpha where the format holds one, else 255
  uint8_t multiFile = 0;    // one file per render element
  int32_t frameNumber = -1;  // into element file names; -1 none
  // The extension whose writer saves the file, when the path's own is not it
  // (a sequence frame of an image path without extension); null: the path's.
  const char* format = nullptr;
};

// Which writer saves a single image, by the extension (any case, no dot).
enum class ImageFileKind { Unknown, Png, Jpeg, Exr, Writer };
struct ImageFileFormat {
  ImageFileKind kind = ImageFileKind::Unknown;
  int writerFormat = -1;  // the utility library's format index for kind Writer
};
// No extension (null or empty) is PNG; extensions without a writer of a
// single image (".psd", ".zvimg", anything unknown) are Unknown.
ImageFileFormat imageFileFormat(const char* extension);
// The extensions imageFileFormat knows, for messages.
inline constexpr const char* kImageFileExtensions = "png, jpg, jpeg, exr, tif, tiff, bmp, tga, hdr, sgi, rgb, pic";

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

// An 8-bit image through the utility library's writer of that format index
// (TIFF, BMP, TGA, SGI, PIC, HDR): byte b is the value b / 255, and the alpha
// goes with it when asked for and the format holds one.
ZUtils::ErrorCode saveWithImageWriter(const char* path, int writerFormat, const ImageDescriptor& image,
                                      const uint8_t* pixels, bool alpha);

// One 8-bit image in a known format (kind Png, Jpeg or Writer); PNG keeps the
// pixels' alpha bytes only with `alpha`, JPEG never stores them.
ZUtils::ErrorCode saveSingleImage(const char* path, const ImageFileFormat& format, const ImageDescriptor& image,
                                  const uint8_t* pixels, bool alpha);

// The error's messages, newest first, joined by ": " (a writer's message and
// the library's reason below it).
std::string errorMessages(const ZUtils::ErrorCode& error);

// True for "jpg" and "jpeg" in any case.
bool isJpegExtension(const char* extension);

// A multi-file save writes the beauty (a channel without a name) as "x..ext"
// for "x.ext": that file replaces "x.ext". `extension` is the text after the
// path's last dot. Nothing happens for a path shorter than the extension and
// two characters, or when the source does not exist.
void renameMultiFileBeauty(const char* path, const char* extension);

}  // namespace zvdx
