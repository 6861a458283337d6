/*
 * Picks an integer buffer kind for an image file from its type and, except for HDR, its header.
 * The file type selects a classifier, which combines channel count, bits per channel and, for TIF,
 * sample format. Tiling and colour travel through reference parameters into locals, copied to the
 * caller's optional pointers at the end. An unreadable header yields 1 for EXR and TIF but 0
 * otherwise, values that readable files can also produce.
 */
#include "utils/imagefile/bitmap_buffer_type.h"

#include <cstdlib>

#include "utils/imagefile/exr_reader.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_info.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"
#include "utils/imagefile/tif_reader.h"

namespace ZUtils {

namespace {

// Only the first character counts, and the environment is read again on each call.
bool sixteenBitAsEight() {
  const char* force = std::getenv("ZORV_TEXTURES_LOAD_16BIT_AS_8BIT");
  return force && force[0] == '1';
}

int classifyEXR(const char* fileName, int& tiledKind) {
  // A loader of our own reads the header, so no file stays open afterwards.
  EXRTileLoaderParams loader(nullptr);
  // Rejecting zero channels here also protects the division below.
  if (LoadEXRHeaderEx(fileName, &loader).code(0) != 0 || loader.channels <= 0) return 1;
  tiledKind = loader.tiled ? 1 : 0;
  // Four channels at 64 bits per pixel give 16 bits each, hence kind 5.
  const int bits = loader.bitsPerPixel / loader.channels;
  if (loader.channels == 1) return bits == 16 ? 8 : 6;
  return bits == 16 ? 5 : 1;
}

int classifyPNG(const char* fileName, int& colour) {
  IMGINFO info;
  if (LoadPNGHeader(fileName, &info).code(0) != 0 || info.channels <= 0) return 0;
  colour = info.channels > 2 ? 1 : 0;
  // With the override set, 16-bit files fall through to the channel tests: three channels then
  // give 4 instead of 3.
  if (info.bitsPerPixel / info.channels == 16 && !sixteenBitAsEight()) return 3;
  if (info.channels == 1) return 7;
  if (info.channels == 3) return 4;
  return 0;
}

int classifyTIF(const char* fileName, int& tiledKind, int& colour) {
  TIFTileLoaderParams loader(nullptr);
  if (LoadTIFHeaderEx(fileName, &loader).code(0) != 0 || loader.channels <= 0) return 1;
  const int channels = loader.channels;
  int bits = loader.bitsPerPixel / channels;
  if (loader.tiled) tiledKind = 2;
  // Must precede the switch, so that signed and unsigned samples both take their 8-bit branches;
  // floating point keeps its depth.
  if (bits == 16 && loader.sampleFormat != 2 && sixteenBitAsEight()) bits = 8;
  switch (loader.sampleFormat) {
    case 2:  // floating point
      if (channels == 1) return bits == 16 ? 8 : (bits == 32 || bits == 64) ? 6 : 1;
      return bits == 16 ? 5 : 1;
    case 1:  // signed integers
      if (bits == 8) return channels == 1 ? 9 : channels == 3 ? 10 : 11;
      if (bits == 16) return 12;
      return channels == 1 ? 6 : 1;
    default:
      // Other sample formats and depths leave colour at 0, even with three channels.
      if (bits == 8 || bits == 16) colour = channels >= 3 ? 1 : 0;
      if (bits == 16) return 3;
      if (bits == 8) return channels == 1 ? 7 : channels == 3 ? 4 : 0;
      return channels == 1 ? 6 : 1;
  }
}

int classifyOther(const char* fileName, int& colour) {
  IMGINFO info;
  if (LoadImageHeader(fileName, &info).code(0) != 0) return 0;
  switch (info.channels) {
    case 1:
      return 7;
    case 3:
      colour = 1;
      return 4;
    case 4:
      colour = 1;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int getBitmapBufferType(const char* fileName, int* tiledKind, int* colour) {
  int tiled = 0, col = 0, kind = 0;
  if (fileName) {
    const int type = getImageFileType(fileName);
    switch (type) {
      case kImageTypeEXR:
        kind = classifyEXR(fileName, tiled);
        break;
      case kImageTypeHDR:
        kind = 2;
        break;
      case kImageTypePNG:
        kind = classifyPNG(fileName, col);
        break;
      case kImageTypeTIF:
        kind = classifyTIF(fileName, tiled, col);
        break;
      default:
        // Type codes outside this range keep kind 0 without the file being opened.
        if (type >= -1 && type <= 10) kind = classifyOther(fileName, col);
        break;
    }
    // An unreadable header leaves both outputs at 0.
    if ((type == kImageTypeEXR || type == kImageTypeTIF) && kind == 1 && tiled == 0) col = 0;
  }
  if (tiledKind) *tiledKind = tiled;
  if (colour) *colour = col;
  return kind;
}

}  // namespace ZUtils
