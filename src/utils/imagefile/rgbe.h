#pragma once
// Radiance RGBE images: the text header, flat and run-length scanlines, and the shared-exponent
// pixel codec, over the library's streams; the ".HDR" row of the image table reads through here and
// the HDR writer writes through here.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

class PStream;

namespace ZUtils {

struct RGBEHeaderInfo {
  static constexpr int kProgramType = 0x1;
  static constexpr int kGamma = 0x2;
  static constexpr int kExposure = 0x4;

  int flags = 0;
  char programType[16] = {};
  float gamma = 1.0f;
  float exposure = 1.0f;
};

// 0 on success, -1 on failure (the reason, in words, on the standard error stream). The first number of the
// resolution line is the height, the second the width, whatever the signs and axis letters.
int readRGBEHeader(PStream* stream, int* width, int* height, RGBEHeaderInfo* info);
// Scanlines from the top; a width below 8 or above 32767, or a scanline without the run-length
// mark, is read flat.
int readRGBEPixelsRLE(PStream* stream, ImgBuffer* sink, int width, int height);
// Flat pixels from (x, y), then from x = 0 on the following rows. A flat pixel (1, 1, 1, n) is the
// old run-length marker: the row's previous pixel again n << 8k times, k counting the markers
// before it in a row (at most three).
int readRGBEPixels(PStream* stream, ImgBuffer* sink, int x, int y, int width, int height);
// One header line (line feed kept; carriage return plus line feed read as a line feed) into at
// most size - 1 bytes; null on a read failure.
char* readRGBELine(char* buffer, int size, PStream* stream);

int writeRGBEHeader(PStream* stream, int width, int height, const RGBEHeaderInfo* info);
// count pixels of three floats, flat.
int writeRGBEPixels(PStream* stream, const float* rgb, int count);
// printf into 1025 bytes, then to the stream; the bytes written or -1 (also for 1024 or more).
int writeFormatted(PStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The pixel codec: E = 0 is black, else byte x 2^(E - 136).
void decodeRGBE(const uint8_t rgbe[4], float rgb[3]);
void encodeRGBE(const float rgb[3], uint8_t rgbe[4]);

}  // namespace ZUtils

ZUtils::ErrorCode LoadHDRFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadHDRHeader(const char* fileName, IMGINFO* info);
