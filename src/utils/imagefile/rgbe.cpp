#include "utils/imagefile/rgbe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "utils/image/image_decode_limit.h"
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
// A short read is the file ending early, said so in words; only a failing stream gives its own
// reason.
int readError(PStream* stream, const ErrorCode& e = ErrorCode()) {
  if (!e || stream->IsEOF()) return formatError("the file ends early");
  std::fprintf(stderr, "RGBE read error: %s\n", e.toString().ptr());
  return -1;
}
int writeError(const ErrorCode& e = ErrorCode()) {
  std::fprintf(stderr, "RGBE write error: %s\n", e ? e.toString().ptr() : "the stream took fewer bytes");
  return -1;
}

// Raw RGBE pixels arrive in raster order; the sink decodes them or keeps them.
class RawPixels {
 public:
  virtual ~RawPixels() = default;
  virtual void put(int x, int y, const uint8_t p[4]) = 0;
};

class DecodingPixels final : public RawPixels {
 public:
  explicit DecodingPixels(ImgBuffer* sink) : m_sink(sink) {}
  void put(int x, int y, const uint8_t p[4]) override {
    float rgb[3];
    decodeRGBE(p, rgb);
    m_sink->setPixel(x, y, AColor(rgb[0], rgb[1], rgb[2], 1.0f));
  }

 private:
  ImgBuffer* m_sink;
};

// The fewest bytes a scanline of `width` pixels can take: the old run-length form, a pixel and then
// up to three markers that repeat it 255 << 8k times (k = 0, 1, 2), is the densest.
int64_t minScanlineBytes(int64_t width) {
  int64_t bytes = 0;
  while (width > 0) {
    bytes += 4;
    --width;
    for (int shift = 0; shift <= 16 && width > 0; shift += 8) {
      bytes += 4;
      width -= std::min<int64_t>(width, int64_t(255) << shift);
    }
  }
  return bytes;
}

// Flat pixels from (x, y) to the end of the image, with the old run-length marker (1, 1, 1, n):
// repeat the row's previous pixel n << 8k times, k counting the markers in a row.
// `before` is pixel (x - 1, y) when the caller read it.
int readFlat(PStream* stream, RawPixels& out, int x, int y, int width, int height,
             const uint8_t* before = nullptr) {
  if (width <= 0 || y >= height) return 0;
  uint8_t chunk[4 * 1024];
  uint8_t previous[4] = {};
  bool havePrevious = before && x > 0;
  if (havePrevious) std::memcpy(previous, before, 4);
  int shift = 0;
  // Markers make one group of 4 bytes stand for many pixels, so a read may take groups after the
  // image; they are given back at the end.
  int64_t left = (int64_t(height) - y) * width - x;
  while (left > 0) {
    int32_t got = 0;
    if (ErrorCode e = stream->Read(chunk, int32_t(std::min<int64_t>(left, 1024)) * 4, &got))
      return readError(stream, e);
    int32_t partial = got % 4;
    if (partial) {
      int32_t more = 0;
      if (!stream->Read(chunk + got, 4 - partial, &more) && more == 4 - partial) {
        got += more;
        partial = 0;
      }
    }
    const int n = (got - partial) / 4;
    if (n == 0) return readError(stream);
    int i = 0;
    for (; i < n && left > 0; ++i) {
      const uint8_t* p = chunk + 4 * i;
      if (x == width) {
        x = 0;
        ++y;
        shift = 0;
        havePrevious = false;
      }
      if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
        if (!havePrevious || shift > 16) return formatError("bad scanline data");
        const int64_t count = int64_t(p[3]) << shift;
        if (count > width - x) return formatError("bad scanline data");
        for (int64_t k = 0; k < count; ++k) out.put(x++, y, previous);
        left -= count;
        shift += 8;
      } else {
        std::memcpy(previous, p, 4);
        havePrevious = true;
        out.put(x++, y, p);
        --left;
        shift = 0;
      }
    }
    if (left == 0 && (i < n || partial)) (void)stream->SeekOff(-int64_t(4 * (n - i) + partial));
  }
  return 0;
}

int readScanlines(PStream* stream, RawPixels& out, int width, int height) {
  if (width < 8 || width > 0x7fff) return readFlat(stream, out, 0, 0, width, height);
  std::unique_ptr<uint8_t[]> scanline;
  for (int y = 0; y < height; ++y) {
    uint8_t head[4];
    if (ErrorCode e = stream->ReadBuffer(head, 4)) return readError(stream, e);
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
      // Flat from here on; the four bytes are pixel (0, y), which no marker can be.
      if (head[0] == 1 && head[1] == 1 && head[2] == 1) return formatError("bad scanline data");
      out.put(0, y, head);
      return readFlat(stream, out, 1, y, width, height, head);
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
        if (ErrorCode e = stream->ReadBuffer(pair, 2)) return readError(stream, e);
        int count = pair[0];
        if (count > 128) {
          count -= 128;
          if (count > width - x) return formatError("bad scanline data");
          std::memset(plane + x, pair[1], size_t(count));
          x += count;
        } else {
          if (count == 0 || count > width - x) return formatError("bad scanline data");
          plane[x] = pair[1];
          if (count > 1)
            if (ErrorCode e = stream->ReadBuffer(plane + x + 1, count - 1)) return readError(stream, e);
          x += count;
        }
      }
    }
    const uint8_t* r = scanline.get();
    for (int x = 0; x < width; ++x) {
      const uint8_t p[4] = {r[x], r[width + x], r[2 * width + x], r[3 * width + x]};
      out.put(x, y, p);
    }
  }
  return 0;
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
  if (!readRGBELine(line, sizeof line, stream)) return readError(stream);
  if (line[0] == '#' && line[1] == '?') {
    if (info) {
      info->flags |= RGBEHeaderInfo::kProgramType;
      int i = 0;
      for (const char* p = line + 2; *p && !std::strchr(" \t\n\v\f\r", *p) && i < 15; ++p)
        info->programType[i++] = *p;
      info->programType[i] = 0;
    }
    if (!readRGBELine(line, sizeof line, stream)) return readError(stream);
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
    if (!readRGBELine(line, sizeof line, stream)) return readError(stream);
  }
  if (!readRGBELine(line, sizeof line, stream)) return readError(stream);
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
  DecodingPixels out(sink);
  return readFlat(stream, out, x, y, width, height);
}

int readRGBEPixelsRLE(PStream* stream, ImgBuffer* sink, int width, int height) {
  DecodingPixels out(sink);
  return readScanlines(stream, out, width, height);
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
    if (ErrorCode e = stream->WriteBuffer(chunk, 4 * n)) return writeError(e);
    rgb += 3 * n;
    count -= n;
  }
  return 0;
}

namespace {

// Keeps the raw pixels, growing with what the file holds, until the image is complete.
class StagedPixels final : public RawPixels {
 public:
  explicit StagedPixels(int64_t total) : m_total(size_t(total) * 4) {}
  void put(int, int, const uint8_t p[4]) override {
    if (m_bytes.size() == m_bytes.capacity())
      m_bytes.reserve(std::min(m_total, std::max<size_t>(4096, m_bytes.capacity() * 3 / 2)));
    m_bytes.insert(m_bytes.end(), p, p + 4);
  }
  std::vector<uint8_t> take() { return std::move(m_bytes); }

 private:
  size_t m_total;
  std::vector<uint8_t> m_bytes;
};

int readStagedScanlines(PStream* stream, std::vector<uint8_t>& pixels, int width, int height) {
  StagedPixels staged(int64_t(width) * height);
  const int r = readScanlines(stream, staged, width, height);
  pixels = staged.take();
  return r;
}

}  // namespace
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
  // A size that no scanline form could fill from the rest of the file is refused before reading:
  // run-length scanlines hold at most 16 pixels a byte, old run-length ones far more.
  const int64_t rest = std::max<int64_t>(0, in.GetSize() - in.Tell());
  if (width < 0 || height < 0 ||
      (int64_t(width) * height > (rest + 1) * 16 && int64_t(height) * ZUtils::minScanlineBytes(width) > rest))
    return ErrorCode("LoadHDRFile", ZUtils::kImgErrorFileFormat, "Image size %d x %d does not fit the file",
                     width, height);
  fillInfo(info, width, height);
  if (!sink) return {};
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadHDRFile", width, height, 4, 8)) return tooLarge;
  sink->setSize(width, height);
  // The pixels are kept raw as they arrive and the sink is allocated only for a complete image, so
  // a file that declares more than it holds costs memory for what it holds.
  std::vector<uint8_t> raw;
  try {
    if (ZUtils::readStagedScanlines(&in, raw, width, height) != 0)
      return ZUtils::makeImgError(ZUtils::kImgErrorReading);
  } catch (const std::bad_alloc&) {
    // Old run-length markers let a few bytes stand for more pixels than memory holds.
    std::fprintf(stderr, "RGBE error: %s\n", "unable to allocate buffer space");
    return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  }
  if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  ZUtils::DecodingPixels out(sink);
  const uint8_t* p = raw.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 4) out.put(x, y, p);
  return {};
}
