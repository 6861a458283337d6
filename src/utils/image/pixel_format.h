#pragma once

// Pixel formats of render-region channels: 1xx one channel, 2xx three, 3xx four.
using PixelFormat = int;

namespace ZUtils {

// Code 104: one 32-bit float per pixel.
inline constexpr PixelFormat kPixelFormatFloat = 104;

// Bytes per pixel of a format code; 0 for an unknown code.
int getPixelFormatSize(PixelFormat code);

}  // namespace ZUtils
