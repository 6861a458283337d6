#pragma once
// Which in-memory pixel format will hold a texture file, and whether its
// tiles can be read on demand, from the file's header alone.
namespace ZUtils {

// Pixel kind 0 RGB32Bmp, 1 AColorBmp, 2 RGBE32Bmp, 3 RGB64Bmp, 4 RGB24Bmp,
// 5 HalfBmp, 6 MonoFPBmp, 7 MonoU8Bmp, 8 MonoHalfBmp. tiledKind: 0 read
// whole, 1 a tiled mip-mapped OpenEXR file. srgbByDefault: 1 for PNG images
// of more than two channels. Never fails: a header that cannot be read gives
// kind 1 for OpenEXR and TIFF files and 0 for others, both outputs 0.
// Either output may be null.
int getBitmapBufferType(const char* fileName, int* tiledKind, int* srgbByDefault);

}  // namespace ZUtils
