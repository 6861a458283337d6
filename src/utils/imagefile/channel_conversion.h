#pragma once
// Conversion of runs of channel pixels into the pixel formats image writers ask for, and the
// enlargement of channels stored at half resolution.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/color.h"
#include "utils/image/pixel_format.h"
#include "utils/core/vector2.h"

namespace ZUtils {

class MBVTable;
struct DitherTable;

// What a run of source values holds and how it is shown.
enum class SampleKind : int32_t {
  Integer,         // int32 ids
  Float,           // one float
  Color,           // R, G, B (also raw three-float vectors)
  DisplayVector2,  // two floats in [-1, 1] mapped to [0, 1]
  DisplayVector,   // three floats in [-1, 1] mapped to [0, 1]
  RawVector2,      // two floats as they are
  AColor,          // R, G, B, A: the alpha comes with the colour
};

// Writes count pixels of format at pixel index dstIndex of buffer. alpha: a parallel run of
// triples whose mean is the alpha, or null for alpha 1. The dither table is used for Color and
// AColor runs only; x and y are the image position of the first pixel (dither lookup). Half
// formats and unknown codes write nothing.
void convertChannelPixels(SampleKind kind, const void* source, const Color* alpha, void* buffer,
                          PixelFormat format, int64_t dstIndex, int count, int blueFirst,
                          const DitherTable* dither, int x, int y);

// Bit 3k of v becomes bit 7 - k of R, bit 3k + 1 of G, bit 3k + 2 of B; each component divided by
// 256. Bits 24 and up are ignored.
Color idToColor(int32_t v);

// The run [x, x + count) of row y of a full-size image whose storage holds a half-resolution
// image in its top-left quadrant (row stride `width`).
struct HalfResRow {
  int32_t width, height, x, y, count;
};

// Bilinear enlargement, one element of T per output pixel (float, Color or Vector2 storage).
void upsampleHalfResRow(const HalfResRow& row, const MBVTable& storage, float* out);
void upsampleHalfResRow(const HalfResRow& row, const MBVTable& storage, Color* out);
void upsampleHalfResRow(const HalfResRow& row, const MBVTable& storage, Vector2* out);
// AColor storage: R, G, B into colors (unless null) and A three times into alphas.
void upsampleHalfResRow(const HalfResRow& row, const MBVTable& storage, Color* colors, Color* alphas);

}  // namespace ZUtils
