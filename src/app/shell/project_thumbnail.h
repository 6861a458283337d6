#pragma once
// The view's image as the in-memory bitmap file a project thumbnail is
// read from.
#include <QByteArray>

// A 32-bit top-down BMP file of width x height pixels in blue, green, red,
// alpha byte order (rows top first, no padding): the 14-byte file header,
// the 40-byte information header and the pixels from offset 56.
QByteArray topDownBmp(const void* pixels, int width, int height);
// The same file with its pixels left zero, for a caller that reads the
// image straight into it from offset kTopDownBmpPixelOffset. Empty for an
// empty size.
inline constexpr int kTopDownBmpPixelOffset = 56;
QByteArray topDownBmpFile(int width, int height);
