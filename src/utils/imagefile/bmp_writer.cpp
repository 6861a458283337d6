// BMP files: 24 bits per pixel, rows bottom row first, padded to 4 bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// Writes the low byte first whatever the machine's byte order, as BMP headers require; put32
// builds on it.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Streams rows straight to the file. It ignores the coordinates it is given, so rows have to
// arrive in file order, which is why the constructor requests them bottom up.
class BMPWriter : public ImageWriteCb {
 public:
  BMPWriter(int channel, int width, int height, int flags, FILE* f, int padded)
      : ImageWriteCb(channel, -1, width, height, 200, 1, flags), file(f), paddedRowSize(padded) {
    requestFlags |= ZUtils::kRequestBottomUp;
  }
  // The row buffer includes the padding, so bufferReady can write a whole file row in one call.
  int getAllocationSize(int) override { return paddedRowSize; }
  void bufferReady(int, int, int, void* buffer, void*, int, int) override {
    if (std::fwrite(buffer, 1, size_t(paddedRowSize), file) != size_t(paddedRowSize))
      ZUtils::reportWriteError(this, "BMPWriter::bufferReady", "BMP write error: (%s)", std::strerror(errno));
  }

  FILE* file;
  int paddedRowSize;
};

}  // namespace

ZUtils::ErrorCode SaveBMPFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel, int,
                                 int flags) {
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SaveBMPFile_pb");
  const int w = source->getWidth(), h = source->getHeight();
  // Rounds the row up to a multiple of 4: 5 pixels take 15 bytes and are stored as 16.
  const int padded = (w * 3 + 3) & ~3;
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, uint32_t(54 + int64_t(h) * padded));
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, uint32_t(w));
  put32(header + 22, uint32_t(h));
  put16(header + 26, 1);
  put16(header + 28, 24);
  ZUtils::ErrorCode result;
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    result = ZUtils::makeWriteError("SaveBMPFile_pb");
  } else {
    BMPWriter writer(channel, w, h, flags, f, padded);
    result = source->getChannelPixelsMT(writer);
  }
  // Closing flushes buffered data, so a full disk may show only here. An earlier error is kept, as
  // it is nearer the cause.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SaveBMPFile_pb");
  return result;
}
