// Softimage PIC files: 8 bits per channel with alpha, each row as a mixed run-length packet of red,
// green and blue followed by one of alpha.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// Stores the value high byte first whatever the machine's byte order; bits above the low 16 are
// dropped.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}
// Writes the bit pattern of the float high byte first; memcpy gets at the bits without breaking
// the aliasing rules.
void putFloat(uint8_t* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(p, v);
}

class PICWriter : public ImageWriteCb {
 public:
  PICWriter(int channel, int alpha, int width, int height, int flags, FILE* f)
      : ImageWriteCb(channel, alpha, width, height, 300, 0, flags), file(f) {}

  // The row number is ignored and rows are appended as they arrive, so they have to be delivered
  // one at a time in file order. Clearing the vector keeps its capacity for the next row.
  void bufferReady(int x0, int x1, int, void* buffer, void*, int, int) override {
    const auto* row = static_cast<const uint8_t*>(buffer);
    encoded.clear();
    encodePICRow(encoded, row, x1 - x0, 0, 3);
    encodePICRow(encoded, row, x1 - x0, 3, 1);
    if (std::fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size())
      ZUtils::reportWriteError(this, "PICWriter::bufferReady", "PIC write error: (%s)", std::strerror(errno));
  }

  FILE* file;
  std::vector<uint8_t> encoded;
};

// Compares only the n bytes from `first` on, so colour and alpha form runs independently of each
// other.
bool same(const uint8_t* pixels, int a, int b, int first, int n) {
  return std::memcmp(pixels + 4 * a + first, pixels + 4 * b + first, size_t(n)) == 0;
}

}  // namespace

// Encodes n bytes of each 4-byte pixel, starting at byte `first`, and appends them to `out`. Three
// or more equal pixels become a run, anything else goes out literally; a count of 0 appends
// nothing.
void encodePICRow(std::vector<uint8_t>& out, const uint8_t* pixels, int count, int first, int n) {
  const auto value = [&](int p) {
    out.insert(out.end(), pixels + 4 * p + first, pixels + 4 * p + first + n);
  };
  const auto startsRun3 = [&](int p) {
    return p + 2 < count && same(pixels, p, p + 1, first, n) && same(pixels, p, p + 2, first, n);
  };
  int a = 0;
  while (a < count) {
    if (startsRun3(a)) {
      int run = 3;
      // The long form holds 16 bits of length.
      while (a + run < count && run < 65535 && same(pixels, a, a + run, first, n)) ++run;
      if (run <= 128) {
        // Runs of 3 to 128 give the bytes 130 to 255, so 5 equal pixels give 132. That leaves 128
        // free to mark the long form: a run of 300 is written as 128, 1, 44.
        out.push_back(uint8_t(run + 127));
      } else {
        out.push_back(128);
        out.push_back(uint8_t(run >> 8));
        out.push_back(uint8_t(run));
      }
      value(a);
      a += run;
      continue;
    }
    // A literal stretch goes on until three equal pixels begin. In A A B C C C the pair of A stays
    // literal, as A A B, and the run starts at the first C.
    int end = a + 1;
    while (end < count && !startsRun3(end)) ++end;
    while (a < end) {
      // The count byte holds the length minus one and must stay below 128 to differ from a run, so
      // 200 literal pixels are split into 128 and 72.
      const int piece = std::min(end - a, 128);
      out.push_back(uint8_t(piece - 1));
      for (int i = 0; i < piece; ++i) value(a + i);
      a += piece;
    }
  }
}

ZUtils::ErrorCode SavePICFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alpha, int flags) {
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SavePICFile_pb");
  const int w = source->getWidth(), h = source->getHeight();
  uint8_t header[112] = {};
  put32(header, 0x5380F634);
  putFloat(header + 4, 0.0f);
  // The text is exactly 32 characters, so no terminator is copied; the zeroed header supplies the
  // zeros after it.
  std::memcpy(header + 8, "File written by pimglib/Zorv 1.5", 32);
  std::memcpy(header + 88, "PICT", 4);
  put16(header + 92, uint32_t(w));
  put16(header + 94, uint32_t(h));
  putFloat(header + 96, 1.0f);
  put16(header + 100, 3);
  const uint8_t packets[8] = {1, 8, 2, 0xE0, 0, 8, 2, 0x10};
  // These 8 bytes end the 112-byte header, and the first encoded row follows directly.
  std::memcpy(header + 104, packets, 8);
  ZUtils::ErrorCode result;
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    result = ZUtils::makeWriteError("SavePICFile_pb");
  } else {
    PICWriter writer(channel, alpha, w, h, flags, f);
    result = source->getChannelPixelsMT(writer);
  }
  // Buffered data may reach the disk only on close, so a failure here counts as a write error,
  // unless an earlier error is already held.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SavePICFile_pb");
  return result;
}
