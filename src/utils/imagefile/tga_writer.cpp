// TGA files: true colour, raw (type 2) or run-length (type 10), top row first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// Appends rows in the order they arrive, either as they are or through encodeTGARow. The pixels
// already have the byte order of the file, so none are rearranged.
class TGAWriter : public ImageWriteCb {
 public:
  TGAWriter(int channel, int alpha, int width, int height, int flags, FILE** f, const ImageWriterOptions* o)
      : ImageWriteCb(channel, alpha, width, height, alpha >= 0 ? 300 : 200, 1, flags), file(f), options(o) {}

  void bufferReady(int x0, int x1, int, void* buffer, void*, int, int) override {
    // Once a row has failed, later ones are skipped, so nothing is appended behind the gap.
    if (ZUtils::requestHasError(this)) return;
    const int count = x1 - x0;
    const auto* row = static_cast<const uint8_t*>(buffer);
    if (options->tgaImageType == 10) {
      if (encodeTGARow(*file, row, count, pixelSize) != 0)
        ZUtils::reportWriteError(this, "TGAWriter::bufferReady", "TGA write error: (%s)",
                                 "Error writing encoded TGA row");
      return;
    }
    if (std::fwrite(row, size_t(pixelSize), size_t(count), *file) != size_t(count))
      ZUtils::reportWriteError(this, "TGAWriter::bufferReady", "TGA write error: (%s)", "Error writing file");
  }

  FILE** file;
  const ImageWriterOptions* options;
};

bool samePixel(const uint8_t* a, const uint8_t* b, int n) { return std::memcmp(a, b, size_t(n)) == 0; }

// True when pixels p, p + 1 and p + 2 exist and are equal.
bool startsRun3(const uint8_t* pixels, int p, int count, int n) {
  return p + 2 < count && samePixel(pixels + p * n, pixels + (p + 1) * n, n) &&
         samePixel(pixels + p * n, pixels + (p + 2) * n, n);
}

}  // namespace

// Splits one row into repeat and literal packets and writes them together. No packet crosses into
// the next row, as each call starts afresh. With 3-byte pixels, AAAAAB becomes 0x84 A, 0x00 B: 8
// bytes in place of 18. An empty row writes nothing and returns 0.
int encodeTGARow(FILE* file, const uint8_t* pixels, int count, int n) {
  std::vector<uint8_t> out;
  // One count byte per pixel is the most that can be needed, so the buffer does not have to grow.
  out.reserve(size_t(count) * size_t(n + 1));
  int a = 0;
  while (a < count) {
    // Counts the equal pixels from a on, up to 128, the most that one packet can hold.
    int run = 1;
    while (a + run < count && run < 128 && samePixel(pixels + a * n, pixels + (a + run) * n, n)) ++run;
    // Shorter repeats go into the literal stretch below, which is ended only by three equal
    // pixels.
    if (run >= 3) {
      out.push_back(uint8_t((run - 1) | 0x80));
      out.insert(out.end(), pixels + a * n, pixels + (a + 1) * n);
      a += run;
      continue;
    }
    // Pixel a is known not to start a run of three, so the search begins behind it. For ABCCC it
    // stops at the first C.
    int end = a + 1;
    while (end < count && !startsRun3(pixels, end, count, n)) ++end;
    while (a < end) {
      // 300 literal pixels go out as 128, 128 and 44, with count bytes 127, 127 and 43.
      const int piece = std::min(end - a, 128);
      out.push_back(uint8_t(piece - 1));
      out.insert(out.end(), pixels + a * n, pixels + (a + piece) * n);
      a += piece;
    }
  }
  if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size())
    return ZUtils::kImgErrorWriting;
  return 0;
}

ZUtils::ErrorCode SaveTGAFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alpha, int flags) {
  const ImageWriterOptions& options = ZUtils::writerOptionsFor(source);
  // A header without pixels would be a broken file: other types are refused before it is created.
  if (options.tgaImageType != 2 && options.tgaImageType != 10)
    return ZUtils::ErrorCode("SaveTGAFile_pb", ZUtils::kImgErrorNotSupported,
                             "TGA image type %d is not supported", options.tgaImageType);
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SaveTGAFile_pb");
  const int w = source->getWidth(), h = source->getHeight();
  // Bytes left at 0 mean no identification field, no colour map and an origin of 0.
  uint8_t header[18] = {};
  header[2] = uint8_t(options.tgaImageType);
  // TGA sizes are stored low byte first: 640 becomes 128, 2.
  header[12] = uint8_t(w);
  header[13] = uint8_t(w >> 8);
  header[14] = uint8_t(h);
  header[15] = uint8_t(h >> 8);
  header[16] = alpha >= 0 ? 32 : 24;
  // 0x20 says that the top row comes first; the low four bits give the number of alpha bits, 8 or
  // 0.
  header[17] = alpha >= 0 ? 0x28 : 0x20;
  ZUtils::ErrorCode result;
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    result = ZUtils::makeWriteError("SaveTGAFile_pb");
  } else {
    TGAWriter writer(channel, alpha, w, h, flags, &f, &options);
    result = source->getChannelPixelsMT(writer);
  }
  // Closing can fail while writing buffered data; that is reported unless an earlier error is
  // already held.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SaveTGAFile_pb");
  return result;
}
