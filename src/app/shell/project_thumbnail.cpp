/*
 * Builds a bitmap file in a zero-filled byte array, so that only the header's non-zero fields need
 * writing, and copies the caller's pixels in behind the header.
 */
#include "app/shell/project_thumbnail.h"

#include <cstdint>
#include <cstring>

namespace {

// At most 4 bytes, since shifting a 32-bit value by 32 or more is undefined. A width of 300
// becomes 2C 01 00 00.
void putLittleEndian(char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = char((value >> (8 * i)) & 0xFFu);
}

}  // namespace

QByteArray topDownBmpFile(int width, int height) {
  if (width <= 0 || height <= 0) return QByteArray();
  const qsizetype pixelBytes = qsizetype(width) * qsizetype(height) * 4;
  QByteArray file(kTopDownBmpPixelOffset + pixelBytes, '\0');
  char* d = file.data();
  d[0] = 'B';
  d[1] = 'M';
  putLittleEndian(d + 2, uint32_t(file.size()), 4);
  putLittleEndian(d + 10, kTopDownBmpPixelOffset, 4);
  putLittleEndian(d + 14, 40, 4);
  putLittleEndian(d + 18, uint32_t(width), 4);
  putLittleEndian(d + 22, uint32_t(-height), 4);  // negative: the first row is the top
  putLittleEndian(d + 26, 1, 2);
  putLittleEndian(d + 28, 32, 2);
  // Compression 0 and the remaining fields stay zero.
  return file;
}

// `pixels` must hold width * height * 4 bytes; it is not read when the size is empty.
QByteArray topDownBmp(const void* pixels, int width, int height) {
  QByteArray file = topDownBmpFile(width, height);
  if (!file.isEmpty()) std::memcpy(file.data() + kTopDownBmpPixelOffset, pixels, size_t(file.size() - kTopDownBmpPixelOffset));
  return file;
}
