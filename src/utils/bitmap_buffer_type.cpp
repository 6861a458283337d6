/*
 * Picks a texture's pixel kind by dispatching on the image type; OpenEXR and PNG files have their
 * headers read, the other types get a fixed kind. The helpers fill locals that start at 0, so both
 * outputs are defined on each path.
 */
#include "utils/bitmap_buffer_type.h"

#include <cstdlib>
#include <cstring>

#include "utils/exr_reader.h"
#include "utils/image_file.h"
#include "utils/img_info.h"
#include "utils/mip_map_file_services.h"
#include "utils/png_jpg_bmp_readers.h"

namespace ZUtils {

namespace {

int classifyEXR(const char* fileName, int& tiledKind) {
  // A loader of our own reads the header, so no file stays open afterwards.
  EXRTileLoaderParams loader(nullptr);
  // The channel check also guards the divisions below against zero.
  if (LoadEXRHeaderEx(fileName, &loader).code(0) != 0 || loader.channels <= 0) return 1;
  tiledKind = loader.tiled ? 1 : 0;
  const int bits = loader.bitsPerPixel / loader.channels;
  if (loader.channels == 1) return bits == 16 ? 8 : 6;
  // 64 bits over 4 channels make 16 per channel, hence kind 5.
  return bits == 16 ? 5 : 1;
}

int classifyPNG(const char* fileName, int& colour) {
  IMGINFO info;
  if (LoadPNGHeader(fileName, &info).code(0) != 0 || info.channels <= 0) return 0;
  colour = info.channels > 2 ? 1 : 0;
  const char* force = std::getenv("ZORV_TEXTURES_LOAD_16BIT_AS_8BIT");
  const bool as8 = force && force[0] == '1';
  // A 48-bit, 3-channel image has 16 bits per channel and gives 3; with the variable starting with
  // '1' it falls through to 4.
  if (info.bitsPerPixel / info.channels == 16 && !as8) return 3;
  if (info.channels == 1) return 7;
  if (info.channels == 3) return 4;
  return 0;
}

}  // namespace

int getBitmapBufferType(const char* fileName, int* tiledKind, int* srgbByDefault) {
  int tiled = 0, colour = 0, kind = 0;
  if (fileName) {
    switch (getImageFileType(fileName)) {
      case kImageTypeEXR:
        kind = classifyEXR(fileName, tiled);
        break;
      case kImageTypeHDR:
        kind = 2;
        break;
      case kImageTypePNG:
        kind = classifyPNG(fileName, colour);
        break;
      case kImageTypeTIF:
        // Until TIFF headers are classified, a TIFF is read as float RGBA.
        kind = 1;
        break;
      default:
        break;
    }
  }
  if (tiledKind) *tiledKind = tiled;
  if (srgbByDefault) *srgbByDefault = colour;
  return kind;
}

}  // namespace ZUtils
