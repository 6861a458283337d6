#pragma once
// Conversions of read-back image rows (rows `pitch` bytes apart) into the
// tightly packed host images the application asks for.
#include <cstdint>

namespace zvdx {

// Half denormals become zero; infinities and NaN keep the all-ones exponent.
float halfToFloatFlushed(uint16_t h);
// The sRGB transfer function of IEC 61966-2-1 on one linear component.
float linearToSrgb(float x);

// Rows of W x bytesPerPixel bytes copied without padding.
void packRows(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
              int bytesPerPixel);
// Half-float RGBA to 8-bit sRGB: x 256, clamped to [0, 255], truncated;
// alpha is the pixel's with keepAlpha, else 1; BGRA with swapRedBlue.
void hdrRowsTo8Bit(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
                   bool swapRedBlue, bool keepAlpha);
// 8-bit RGBA rows: red and blue exchanged with swapRedBlue; alpha 255 unless keepAlpha.
void rgba8Rows(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
               bool swapRedBlue, bool keepAlpha);
// Replaces every destination pixel's alpha with the alpha of the beauty
// buffer's pixel (half RGBA, rows of `width` pixels): the half itself into a
// half-float image, else x 255.999 truncated to a byte.
void replaceAlphaFromBeauty(const uint8_t* beauty, uint8_t* destination, int width, int height,
                            bool halfFloat);

}  // namespace zvdx
