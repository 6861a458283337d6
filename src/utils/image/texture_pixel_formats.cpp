/*
 * Unpacks 32-bit colours into normalised floats and checks at compile time the stored size of the
 * pixel formats and the length of their list.
 */
#include "utils/image/texture_pixel_formats.h"

namespace ZUtils {

AColor unpackColor(uint32_t packed) {
  using pixel_rules::kInv255;
  // 0x80FF0000 gives red 1, green and blue 0, alpha 128/255.
  return {float((packed >> 16) & 0xFF) * kInv255, float((packed >> 8) & 0xFF) * kInv255,
          float(packed & 0xFF) * kInv255, float(packed >> 24) * kInv255};
}

// The byte sizes are part of each format: loaders and block reads address
// stored pixels by them.
static_assert(sizeof(RGBE32Bmp<1>) == 4 && sizeof(RGBE32Bmp<0>) == 4);
static_assert(sizeof(AColorBmp) == 16 && sizeof(ColorBmp) == 12 && sizeof(Float2Bmp) == 8);
// PixelDecoder reads a run of HalfBmp as 4 * count contiguous halves, so padding would shift every
// later pixel.
static_assert(sizeof(HalfBmp) == 8 && sizeof(MonoFPBmp) == 4 && sizeof(MonoFPBmpMaya) == 4);
static_assert(sizeof(MonoHalfBmp) == 2 && sizeof(MonoHalfBmpMaya) == 2);
static_assert(sizeof(MonoS8Bmp) == 1 && sizeof(MonoS8BmpMaya) == 1 && sizeof(MonoU8Bmp) == 1);
static_assert(sizeof(MonoU8BmpMaya) == 1 && sizeof(RGB24Bmp) == 3 && sizeof(RGB24BmpMaya) == 3);
static_assert(sizeof(RGB24BmpMayaSigned) == 3 && sizeof(RGB24BmpSigned) == 3);
static_assert(sizeof(RGB32Bmp) == 4 && sizeof(RGB32BmpSigned) == 4);
static_assert(sizeof(RGB64Bmp) == 8 && sizeof(RGB64BmpSigned) == 8 && sizeof(IColorT<double>) == 32);
// IColorT<double> is not in the list; a format added there changes this count.
static_assert(std::tuple_size_v<TexturePixelFormats> == 22);

}  // namespace ZUtils
