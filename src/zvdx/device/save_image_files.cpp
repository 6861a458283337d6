#include "zvdx/device/save_image_files.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/win32/win32_error.h"
#include "utils/text_conversion.h"

namespace zvdx {
namespace {

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  putBigEndian(out, uint32_t(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  putBigEndian(out, uint32_t(crc32(0, out.data() + start, uInt(size + 4))));
}

}  // namespace

ZUtils::ErrorCode SavePNGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels) {
  if (image.bitsPerPixel != 32 || image.channels != 4 || !pixels || image.width == 0 || image.height == 0)
    return ZUtils::ErrorCode("SavePNGFile", 1, "Unsupported image: %u x %u, %u bits, %u channels",
                             image.width, image.height, image.bitsPerPixel, image.channels);
  // Rows as RGBA, each after its filter byte (0: none).
  const size_t rowBytes = size_t(image.width) * 4;
  std::vector<uint8_t> raw((rowBytes + 1) * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* row = raw.data() + y * (rowBytes + 1);
    const uint8_t* src = pixels + y * rowBytes;
    row[0] = 0;
    for (size_t x = 0; x < rowBytes; x += 4) {
      const bool bgra = image.byteOrder == 1;
      row[1 + x] = src[x + (bgra ? 2 : 0)];
      row[2 + x] = src[x + 1];
      row[3 + x] = src[x + (bgra ? 0 : 2)];
      row[4 + x] = src[x + 3];
    }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return ZUtils::ErrorCode("SavePNGFile", 1, "Compression failed");

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> file(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  putBigEndian(header, image.width);
  putBigEndian(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, no interlace
  appendChunk(file, "IHDR", header.data(), header.size());
  appendChunk(file, "IDAT", packed.data(), packedSize);
  appendChunk(file, "IEND", nullptr, 0);

  FILE* f = ZUtils::fopenUtf8(path, "wb");
  if (!f) {
    const int err = errno;
    return ZUtils::ErrorCode("SavePNGFile", 1, "Failed to open file: %i (%i)", err,
                             int(win32::errorFromErrno(err, path)));
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return ZUtils::ErrorCode("SavePNGFile", 1, "Failed to write file: %i", errno);
  return {};
}

ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor&, const uint8_t*) {
  // No JPEG encoder is linked into the renderer library yet.
  return ZUtils::ErrorCode("SaveJPGFile", 1, "JPEG encoding is not available: %s", path ? path : "");
}

}  // namespace zvdx
