// Uncompressed BMP images of 1, 4, 8, 16, 24 and 32 bits, from a file or memory.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using ZUtils::ErrorCode;

namespace {

// Exactly one of file and data is set.
struct BmpSource {
  FILE* file = nullptr;
  const unsigned char* data = nullptr;
  size_t size = 0;
  // Stays at or below size, because read checks before it advances and seek clamps; the
  // subtraction in read relies on this to avoid wrapping round.
  size_t position = 0;

  // All or nothing for memory: a request that runs past the end copies no bytes and leaves the
  // position where it was.
  bool read(void* out, size_t n) {
    if (file) return std::fread(out, 1, n, file) == n;
    if (n > size - position) return false;
    std::memcpy(out, data + position, n);
    position += n;
    return true;
  }
  bool seek(int64_t to) {
    if (to < 0) return false;
    if (file) return fseeko(file, off_t(to), SEEK_SET) == 0;
    // Past the end the next read fails.
    position = size_t(to) < size ? size_t(to) : size;
    return true;
  }
};

// Each byte is widened to uint32_t before its shift, so a top byte of 128 or more does not
// overflow a signed int. Assembling by bytes also makes the result independent of the machine's
// byte order.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

struct BmpHeader {
  uint32_t dataOffset;
  uint32_t infoSize;
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t colorsUsed;
};

// Code 0, 2 (short read) or 3 (no "BM").
int readBmpHeader(BmpSource& src, BmpHeader& h) {
  unsigned char b[54];
  if (!src.read(b, 14)) return ZUtils::kImgErrorReading;
  // Tested before the other 40 bytes are read, so a short file of another kind is reported as a
  // wrong format and not as a read error.
  if (b[0] != 'B' || b[1] != 'M') return ZUtils::kImgErrorFileFormat;
  if (!src.read(b + 14, 40)) return ZUtils::kImgErrorReading;
  h.dataOffset = le32(b + 10);
  h.infoSize = le32(b + 14);
  h.width = int32_t(le32(b + 18));
  h.height = int32_t(le32(b + 22));
  h.bitCount = le16(b + 28);
  h.compression = le32(b + 30);
  h.colorsUsed = le32(b + 46);
  return 0;
}

void fillBmpInfo(const BmpHeader& h, IMGINFO* info) {
  if (!info) return;
  *info = IMGINFO();
  // Negated in 64 bits because the header-only path does not reject INT32_MIN, whose magnitude
  // does not fit in 32 bits.
  const int64_t height = h.height < 0 ? -int64_t(h.height) : h.height;
  info->width = int16_t(h.width & 0xFFFF);
  info->height = int16_t(height & 0xFFFF);
  info->bitsPerPixel = h.bitCount;
  info->channels = h.bitCount / 8;
}

ErrorCode decodeBmp(const char* where, BmpSource& src, ImgBuffer* sink, IMGINFO* info) {
  BmpHeader h;
  if (const int code = readBmpHeader(src, h)) return ZUtils::makeImgError(code);
  const uint16_t bits = h.bitCount;
  if (h.compression != 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
    return ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
  // The sink takes int sizes; a negative width, or a height whose magnitude
  // does not fit, describes no image.
  if (h.width < 0 || h.height == INT32_MIN) return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
  uint32_t palette[256] = {};
  if (bits <= 8) {
    // The palette follows the info header, whatever its own size; entries
    // beyond 256 are skipped by the seek to the pixels, missing ones stay 0.
    uint64_t count = h.colorsUsed ? h.colorsUsed : (1u << bits);
    // Keeps the read below within entries, and the loop within palette, whatever count the header
    // claims.
    if (count > 256) count = 256;
    unsigned char entries[256 * 4];
    if (!src.seek(14 + int64_t(h.infoSize)) || !src.read(entries, size_t(count) * 4))
      return ZUtils::makeImgError(ZUtils::kImgErrorReading);
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* e = entries + 4 * i;
      palette[i] = uint32_t(e[3]) << 24 | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
  }
  const bool topDown = h.height < 0;
  const int width = h.width;
  // The negation cannot overflow, since INT32_MIN was turned away above.
  const int height = topDown ? -h.height : h.height;
  // Has to come before the sink allocates, so that a few header bytes cannot demand an enormous
  // image.
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize(where, width, height, 1, bits)) return tooLarge;
  fillBmpInfo(h, info);
  sink->setSize(width, height);
  if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  if (!src.seek(h.dataOffset)) return ZUtils::makeImgError(ZUtils::kImgErrorReading);
  // Rows are padded to whole 4-byte units. Three pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes are read for 9 bytes of pixels. The 64-bit arithmetic keeps bits times
  // width from overflowing.
  const uint64_t stride = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
  // An image without pixels counts as success; the sink has already been given its size.
  if (height == 0 || width == 0) return {};
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[stride]);
  if (!row) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  for (int r = 0; r < height; ++r) {
    // A truncated file ends here with an error, and the rows decoded so far remain in the sink.
    if (!src.read(row.get(), stride)) return ZUtils::makeImgError(ZUtils::kImgErrorReading);
    // A positive height means the bottom row is stored first: with 4 rows, file row 0 goes to y =
    // 3. A negative height stores them from the top.
    const int y = topDown ? r : height - 1 - r;
    const unsigned char* p = row.get();
    switch (bits) {
      case 1:
        // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 and shifts it
        // right by 5.
        for (int x = 0; x < width; ++x) sink->setPixel(x, y, palette[(p[x >> 3] >> (7 - (x & 7))) & 1]);
        break;
      case 4:
        // The even pixel of each pair sits in the high four bits, the odd one in the low four.
        for (int x = 0; x < width; ++x)
          sink->setPixel(x, y, palette[(x & 1) ? p[x >> 1] & 15 : p[x >> 1] >> 4]);
        break;
      case 8:
        for (int x = 0; x < width; ++x) sink->setPixel(x, y, palette[p[x]]);
        break;
      case 16:
        // Five bits each of red, green and blue above the blue end; the top
        // bit is unused.
        for (int x = 0; x < width; ++x, p += 2) {
          const uint32_t v = le16(p);
          // Stretches 0..31 over the full 0..255, rounding down: 31 gives 255 and 16 gives 131. A
          // plain shift by three would stop at 248.
          const auto expand = [](uint32_t five) { return five * 255 / 31; };
          sink->setPixel(x, y, 0xFF000000u | expand(v >> 10 & 31) << 16 | expand(v >> 5 & 31) << 8 | expand(v & 31));
        }
        break;
      case 24:
        for (int x = 0; x < width; ++x, p += 3)
          sink->setPixel(x, y, 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        break;
      case 32:
        for (int x = 0; x < width; ++x, p += 4)
          sink->setPixel(x, y, uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        break;
      default:
        break;
    }
  }
  return {};
}

ErrorCode decodeBmpHeader(BmpSource& src, IMGINFO* info) {
  BmpHeader h;
  if (const int code = readBmpHeader(src, h)) return ZUtils::makeImgError(code);
  if (h.compression != 0 || (h.bitCount != 24 && h.bitCount != 32))
    return ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
  fillBmpInfo(h, info);
  return {};
}

// A null sink selects the header-only path. The decoders report failure by return value, so the
// single fclose below serves success and failure alike.
ErrorCode loadBmpFile(const char* where, const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError(where);
  BmpSource src;
  src.file = f;
  ErrorCode result = sink ? decodeBmp(where, src, sink, info) : decodeBmpHeader(src, info);
  std::fclose(f);
  return result;
}

ErrorCode loadBmpArray(const char* where, const void* data, size_t size, ImgBuffer* sink, IMGINFO* info) {
  if (!data || size == 0) return ErrorCode(where, ZUtils::kImgErrorNoMemory, "Can't read NULL BMP data");
  BmpSource src;
  src.data = static_cast<const unsigned char*>(data);
  src.size = size;
  return sink ? decodeBmp(where, src, sink, info) : decodeBmpHeader(src, info);
}

}  // namespace

ErrorCode LoadBMPFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  return loadBmpFile("LoadBMPFile", fileName, sink, info);
}

ErrorCode LoadBMPHeader(const char* fileName, IMGINFO* info) {
  return loadBmpFile("LoadBMPHeader", fileName, nullptr, info);
}

ErrorCode LoadBMPArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info) {
  return loadBmpArray("LoadBMPArray", data, size, sink, info);
}

ErrorCode LoadBMPArrayHeader(const void* data, size_t size, IMGINFO* info) {
  return loadBmpArray("LoadBMPArrayHeader", data, size, nullptr, info);
}
