#pragma once
// Which in-memory pixel format will hold a texture file, and whether its
// tiles can be read on demand, from the file's header alone.
namespace ZUtils {

// Pixel kind 0 RGB32Bmp, 1 AColorBmp, 2 RGBE32Bmp, 3 RGB64Bmp, 4 RGB24Bmp,
// 5 HalfBmp, 6 MonoFPBmp, 7 MonoU8Bmp, 8 MonoHalfBmp, 9 MonoS8Bmp,
// 10 RGB24BmpSigned, 11 RGB32BmpSigned, 12 RGB64BmpSigned. tiledKind: 0 read
// whole, 1 a tiled mip-mapped OpenEXR file, 2 a tiled mip-mapped TIFF file.
// colour: 1 for images with colour channels of unsigned integers (PNG of
// more than two channels, TIFF of three or more 8- or 16-bit channels, the
// other integer formats of three or four channels). Never fails: a header
// that cannot be read gives kind 1 for OpenEXR and TIFF files and 0 for
// others, both outputs 0. Either output may be null.
// ZORV_TEXTURES_LOAD_16BIT_AS_8BIT beginning with "1" (read at every call)
// classifies 16-bit PNG and TIFF data as 8-bit.
int getBitmapBufferType(const char* fileName, int* tiledKind, int* colour);

}  // namespace ZUtils
