// SGI files: verbatim planes red, green, blue (, alpha), rows bottom row first, one pixel request
// per plane so that no writer holds the whole image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// Stores the high byte first, as SGI files require: 474 becomes 1, 218. Bits above the low 16 are
// dropped, and put32 relies on that when it passes the whole value for its lower half.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

// Picks a single component out of the interleaved pixels of each row and appends it to the open
// file. Nothing here seeks, so the order of the calls becomes the order of the rows in the file.
class SGIWriter : public ImageWriteCb {
 public:
  SGIWriter(int channel, int alpha, int width, int height, int flags, FILE** f, int component, int components,
            const ImageWriterOptions* o, bool wide)
      : ImageWriteCb(channel, alpha, width, height, (alpha >= 0 ? 300 : 200) + (wide ? 1 : 0), 1, flags),
        file(f),
        componentIndex(component),
        componentsPerPixel(components),
        options(o),
        sampleBytes(wide ? 2 : 1) {
    // The file begins with the bottom row and rows are appended as they arrive, so they must be
    // requested from the bottom up.
    requestFlags |= ZUtils::kRequestBottomUp;
  }

  void bufferReady(int x0, int x1, int, void* buffer, void*, int, int) override {
    const int count = x1 - x0;
    samples.resize(size_t(count) * size_t(sampleBytes));
    const auto* row = static_cast<const uint8_t*>(buffer);
    if (sampleBytes == 1) {
      for (int x = 0; x < count; ++x) samples[size_t(x)] = row[x * componentsPerPixel + componentIndex];
    } else {
      for (int x = 0; x < count; ++x) {
        uint16_t v;
        // With 4 components, component 2 of pixel 5 lies at byte 2 * (5 * 4 + 2) = 44. The sample
        // is in machine order until put16 stores it.
        std::memcpy(&v, row + 2 * (x * componentsPerPixel + componentIndex), 2);
        put16(&samples[2 * size_t(x)], v);
      }
    }
    if (std::fwrite(samples.data(), 1, samples.size(), *file) != samples.size())
      ZUtils::reportWriteError(this, "SGIWriter::bufferReady", "SGI write error: (%s)", std::strerror(errno));
  }

  FILE** file;
  int componentIndex;
  int componentsPerPixel;
  const ImageWriterOptions* options;
  int sampleBytes;
  std::vector<uint8_t> samples;
};

}  // namespace

ZUtils::ErrorCode SaveSGIFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alpha, int flags) {
  const ImageWriterOptions& options = ZUtils::writerOptionsFor(source);
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SaveSGIFile_pb");
  const int w = source->getWidth(), h = source->getHeight();
  const bool wide = options.sgiBitsPerChannel == 16;
  const int z = alpha >= 0 ? 4 : 3;
  uint8_t header[512] = {};
  put16(header, 474);
  // Byte 2, the storage kind, stays 0 for verbatim rows; byte 3 is the number of bytes per
  // channel.
  header[3] = wide ? 2 : 1;
  put16(header + 4, 3);
  put16(header + 6, uint32_t(w));
  put16(header + 8, uint32_t(h));
  put16(header + 10, uint32_t(z));
  put32(header + 16, wide ? 65535 : 255);
  // At most 79 bytes are copied, so the last byte of the 80-byte name field keeps the zero from
  // the initialiser.
  if (fileName) std::strncpy(reinterpret_cast<char*>(header + 24), fileName, 79);
  ZUtils::ErrorCode result;
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header)
    result = ZUtils::makeWriteError("SaveSGIFile_pb");
  // Rows arrive blue, green, red (, alpha).
  static const int kComponent[4] = {2, 1, 0, 3};
  // Each pass appends one complete plane behind the previous one; a failed header or plane ends
  // the loop.
  for (int plane = 0; plane < z && !result; ++plane) {
    SGIWriter writer(channel, alpha, w, h, flags, &f, kComponent[plane], z, &options, wide);
    result = source->getChannelPixelsMT(writer);
  }
  // Closing writes out what is still buffered, so its failure counts too, but an earlier error is
  // kept.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SaveSGIFile_pb");
  return result;
}
