#include "utils/imagefile/rgbe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "utils/image/img_error.h"
#include "utils/core/p_buffered_stream.h"
#include "utils/core/p_file_stream.h"

namespace ZUtils {
namespace {

// 2^(E - 136) for E = 1..255; entry 0 is 0.
struct ExponentTable {
  float factor[256];
  ExponentTable() {
    factor[0] = 0.0f;
    for (int e = 1; e < 256; ++e) factor[e] = std::ldexp(1.0f, e - 136);
  }
};
const ExponentTable kExponents;

int formatError(const char* text) {
  std::fprintf(stderr, "RGBE bad file format: %s\n", text);
  return -1;
}
int readError() {
  std::perror("RGBE read error");
  return -1;
}
int writeError() {
  std::perror("RGBE write error");
  return -1;
}

bool readBytes(PStream* stream, void* data, int32_t n) { return !stream->ReadBuffer(data, n); }

inline void setDecoded(ImgBuffer* sink, int x, int y, const uint8_t p[4]) {
  float rgb[3];
  decodeRGBE(p, rgb);
  sink->setPixel(x, y, AColor(rgb[0], rgb[1], rgb[2], 1.0f));
}

// "NAME=<number>" read as in the "C" locale: from_chars knows no locale.
bool parseNumberAfter(const char* line, const char* name, float* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(line, name, n) != 0) return false;
  const char* p = line + n;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  float v = 0;
  const auto [end, ec] = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
  if (ec != std::errc() || end == p) return false;
  *out = v;
  return true;
}

// %g of value as in the "C" locale.
void formatGeneral(double value, char* buffer, int size) {
  const auto [end, ec] = std::to_chars(buffer, buffer + size - 1, value, std::chars_format::general, 6);
  *(ec == std::errc() ? end : buffer) = 0;
}

}  // namespace

void decodeRGBE(const uint8_t p[4], float rgb[3]) {
  const float f = kExponents.factor[p[3]];
  rgb[0] = float(p[0]) * f;
  rgb[1] = float(p[1]) * f;
  rgb[2] = float(p[2]) * f;
}

void encodeRGBE(const float rgb[3], uint8_t out[4]) {
  const float v = std::max(rgb[0], std::max(rgb[1], rgb[2]));
  // Also black for NaN; infinities saturate.
  if (!(v >= 1e-32f)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int e = 0;
  const float m = std::frexp(std::min(v, 3.4e38f), &e);
  const float scale = m * 256.0f / std::min(v, 3.4e38f);
  for (int c = 0; c < 3; ++c) {
    // Negative components have no RGBE form: they become 0.
    const float s = rgb[c] * scale;
    out[c] = s >= 0.0f ? uint8_t(std::min(s, 255.0f)) : 0;
  }
  out[3] = uint8_t(std::min(e + 128, 255));
}

char* readRGBELine(char* buffer, int size, PStream* stream) {
  int n = 0;
  while (n < size - 2) {
    char c;
    int32_t got = 0;
    if (stream->Read(&c, 1, &got) || got != 1) {
      if (n == 0) return nullptr;
      break;
    }
    buffer[n++] = c;
    if (c == '\n') break;
    if (c == '\r') {
      char next;
      if (!stream->Read(&next, 1, &got) && got == 1) {
        if (next == '\n') {
          buffer[n - 1] = '\n';
          break;
        }
        (void)stream->SeekOff(-1);
      }
      break;
    }
  }
  buffer[n] = 0;
  return buffer;
}

int readRGBEHeader(PStream* stream, int* width, int* height, RGBEHeaderInfo* info) {
  if (info) *info = RGBEHeaderInfo();
  char line[128];
  if (!readRGBELine(line, sizeof line, stream)) return readError();
  if (line[0] == '#' && line[1] == '?') {
    if (info) {
      info->flags |= RGBEHeaderInfo::kProgramType;
      int i = 0;
      for (const char* p = line + 2; *p && !std::strchr(" \t\n\v\f\r", *p) && i < 15; ++p)
        info->programType[i++] = *p;
      info->programType[i] = 0;
    }
    if (!readRGBELine(line, sizeof line, stream)) return readError();
  }
  for (;;) {
    if (line[0] == '\n') break;
    if (line[0] == 0) return formatError("no FORMAT specifier found");
    if (info) {
      if (parseNumberAfter(line, "GAMMA=", &info->gamma))
        info->flags |= RGBEHeaderInfo::kGamma;
      else if (parseNumberAfter(line, "EXPOSURE=", &info->exposure))
        info->flags |= RGBEHeaderInfo::kExposure;
    }
    if (!readRGBELine(line, sizeof line, stream)) return readError();
  }
  if (!readRGBELine(line, sizeof line, stream)) return readError();
  char s1, s2;
  int first = 0, second = 0;
  if (std::sscanf(line, "%cY %d %cX %d", &s1, &first, &s2, &second) != 4 &&
      std::sscanf(line, "%cX %d %cY %d", &s1, &first, &s2, &second) != 4)
    return formatError("missing image size specifier");
  *height = first;
  *width = second;
  return 0;
}

int readRGBEPixels(PStream* stream, ImgBuffer* sink, int x, int y, int width, int height) {
  // A buffered run of pixels per read keeps the per-call cost off each pixel.
  uint8_t chunk[4 * 1024];
  for (; y < height; ++y, x = 0) {
    while (x < width) {
      const int n = std::min(width - x, 1024);
      if (!readBytes(stream, chunk, 4 * n)) return readError();
      for (int i = 0; i < n; ++i) setDecoded(sink, x + i, y, chunk + 4 * i);
      x += n;
    }
  }
  return 0;
}

int readRGBEPixelsRLE(PStream* stream, ImgBuffer* sink, int width, int height) {
  if (width < 8 || width > 0x7fff) return readRGBEPixels(stream, sink, 0, 0, width, height);
  std::unique_ptr<uint8_t[]> scanline;
  for (int y = 0; y < height; ++y) {
    uint8_t head[4];
    if (!readBytes(stream, head, 4)) return readError();
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
      setDecoded(sink, 0, y, head);
      return readRGBEPixels(stream, sink, 1, y, width, height);
    }
    if ((head[2] << 8 | head[3]) != width) return formatError("wrong scanline width");
    if (!scanline) {
      scanline.reset(new (std::nothrow) uint8_t[size_t(4) * size_t(width)]);
      if (!scanline) {
        std::fprintf(stderr, "RGBE error: %s\n", "unable to allocate buffer space");
        return -1;
      }
    }
    for (int c = 0; c < 4; ++c) {
      uint8_t* plane = scanline.get() + size_t(c) * size_t(width);
      int x = 0;
      while (x < width) {
        uint8_t pair[2];
        if (!readBytes(stream, pair, 2)) return readError();
        int count = pair[0];
        if (count > 128) {
          count -= 128;
          if (count > width - x) return formatError("bad scanline data");
          std::memset(plane + x, pair[1], size_t(count));
          x += count;
        } else {
          if (count == 0 || count > width - x) return formatError("bad scanline data");
          plane[x] = pair[1];
          if (count > 1 && !readBytes(stream, plane + x + 1, count - 1)) return readError();
          x += count;
        }
      }
    }
    const uint8_t* r = scanline.get();
    for (int x = 0; x < width; ++x) {
      const uint8_t p[4] = {r[x], r[width + x], r[2 * width + x], r[3 * width + x]};
      setDecoded(sink, x, y, p);
    }
  }
  return 0;
}

int writeFormatted(PStream* stream, const char* format, ...) {
  char buffer[1025];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0 || n >= 1024) return -1;
  if (stream->WriteBuffer(buffer, n)) return -1;
  return n;
}

int writeRGBEHeader(PStream* stream, int width, int height, const RGBEHeaderInfo* info) {
  const bool program = info && (info->flags & RGBEHeaderInfo::kProgramType);
  if (writeFormatted(stream, "#?%s\n", program ? info->programType : "RGBE") < 0) return writeError();
  char number[64];
  if (info && (info->flags & RGBEHeaderInfo::kGamma)) {
    formatGeneral(info->gamma, number, sizeof number);
    if (writeFormatted(stream, "GAMMA=%s\n", number) < 0) return writeError();
  }
  if (info && (info->flags & RGBEHeaderInfo::kExposure)) {
    formatGeneral(info->exposure, number, sizeof number);
    if (writeFormatted(stream, "EXPOSURE=%s\n", number) < 0) return writeError();
  }
  if (writeFormatted(stream, "FORMAT=32-bit_rle_rgbe\n\n") < 0) return writeError();
  if (writeFormatted(stream, "-Y %d +X %d\n", height, width) < 0) return writeError();
  return 0;
}

int writeRGBEPixels(PStream* stream, const float* rgb, int count) {
  uint8_t chunk[4 * 1024];
  while (count > 0) {
    const int n = std::min(count, 1024);
    for (int i = 0; i < n; ++i) encodeRGBE(rgb + 3 * i, chunk + 4 * i);
    if (stream->WriteBuffer(chunk, 4 * n)) return writeError();
    rgb += 3 * n;
    count -= n;
  }
  return 0;
}

}  // namespace ZUtils

using ZUtils::ErrorCode;

namespace {

ErrorCode openForReading(PFileStream& file, PBufferedStream& buffered, const char* fileName,
                         const char* where) {
  ErrorCode e = file.open(fileName, 0x80000000u, 1, PFileStream::kOpenExisting);
  if (e) {
    e.push(where, ZUtils::kImgErrorCannotOpen, "Failed to open file %s", fileName ? fileName : "");
    return e;
  }
  buffered.attach(PBufferedStream::kRead, &file, 65536);
  return {};
}

void fillInfo(IMGINFO* info, int width, int height) {
  if (!info) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = 32;
  info->channels = 4;
  info->bytesPerPixel = 16;
}

}  // namespace

ErrorCode LoadHDRHeader(const char* fileName, IMGINFO* info) {
  PFileStream file;
  PBufferedStream in;
  if (ErrorCode e = openForReading(file, in, fileName, "LoadHDRHeader")) return e;
  int width = 0, height = 0;
  if (ZUtils::readRGBEHeader(&in, &width, &height, nullptr) != 0)
    return ZUtils::makeImgError(ZUtils::kImgErrorReading);
  fillInfo(info, width, height);
  return {};
}

ErrorCode LoadHDRFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  PFileStream file;
  PBufferedStream in;
  if (ErrorCode e = openForReading(file, in, fileName, "LoadHDRFile")) return e;
  int width = 0, height = 0;
  if (ZUtils::readRGBEHeader(&in, &width, &height, nullptr) != 0)
    return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
  // A pixel takes at least 1/16 byte (runs of 127 in each of the four planes): a size the rest of
  // the file could not fill is refused before the sink allocates it.
  const int64_t rest = std::max<int64_t>(0, in.GetSize() - in.Tell());
  if (width < 0 || height < 0 || int64_t(width) * height > (rest + 1) * 16)
    return ErrorCode("LoadHDRFile", ZUtils::kImgErrorFileFormat, "Image size %d x %d does not fit the file",
                     width, height);
  fillInfo(info, width, height);
  if (!sink) return {};
  sink->setSize(width, height);
  if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  if (ZUtils::readRGBEPixelsRLE(&in, sink, width, height) != 0)
    return ZUtils::makeImgError(ZUtils::kImgErrorReading);
  return {};
}
