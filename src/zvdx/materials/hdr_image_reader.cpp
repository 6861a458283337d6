#include "zvdx/materials/hdr_image_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace zvdx {
namespace {

constexpr int32_t kMaxSide = 32768;

// The fewest bytes a valid scanline of `width` pixels takes, so that sizes
// nothing could fill are refused: the old run-length form, one pixel and
// then markers that repeat it up to 255 << 8k times each (k = 0, 1, ... in a
// row), is the densest form.
uint64_t minScanlineBytes(int32_t width) {
  if (width == 1) return 4;
  if (width <= 256) return 8;  // 1 + 255
  return 12;                   // 1 + 255 + (255 << 8) covers every side up to kMaxSide
}

bool fail(ZUtils::CharString* error, const char* text) {
  if (error) *error = ZUtils::CharString(text);
  return false;
}

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  size_t left() const { return size_t(end - p); }
  // One header line without its newline; false at the end of the data.
  bool line(std::string& out) {
    out.clear();
    if (p >= end) return false;
    while (p < end && *p != '\n') {
      if (out.size() < 4096) out.push_back(char(*p));
      ++p;
    }
    if (p < end) ++p;
    return true;
  }
};

// 2^(e - 136) for every shared exponent; 0 for e = 0 (black).
struct ExponentTable {
  float scale[256];
  ExponentTable() {
    scale[0] = 0.0f;
    for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - (128 + 8));
  }
};

inline void rgbeToFloat(const uint8_t* rgbe, float* out, const ExponentTable& table) {
  const float f = table.scale[rgbe[3]];
  out[0] = float(rgbe[0]) * f;
  out[1] = float(rgbe[1]) * f;
  out[2] = float(rgbe[2]) * f;
  out[3] = 1.0f;
}

// Flat pixels with the old run-length marker (1, 1, 1, n): repeat the
// previous pixel n times, n shifted by 8 bits for each marker in a row.
bool readOldScanline(Cursor& c, uint8_t* line, int32_t width) {
  int32_t x = 0;
  int shift = 0;
  while (x < width) {
    if (c.left() < 4) return false;
    const uint8_t* q = c.p;
    c.p += 4;
    if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
      if (x == 0 || shift > 16) return false;
      const int64_t count = int64_t(q[3]) << shift;
      if (count > width - x) return false;
      for (int64_t i = 0; i < count; ++i, ++x) std::memcpy(line + 4 * x, line + 4 * (x - 1), 4);
      shift += 8;
    } else {
      std::memcpy(line + 4 * x, q, 4);
      ++x;
      shift = 0;
    }
  }
  return true;
}

// Adaptive run-length form: four channel runs of `width` bytes each, after
// the 2, 2, width marker the caller checked.
bool readRleScanline(Cursor& c, uint8_t* line, int32_t width, std::vector<uint8_t>& channel) {
  for (int ch = 0; ch < 4; ++ch) {
    int32_t x = 0;
    while (x < width) {
      if (c.left() < 1) return false;
      int32_t count = *c.p++;
      if (count > 128) {
        count -= 128;
        if (count > width - x || c.left() < 1) return false;
        std::memset(channel.data() + x, *c.p++, size_t(count));
      } else {
        if (count == 0 || count > width - x || c.left() < size_t(count)) return false;
        std::memcpy(channel.data() + x, c.p, size_t(count));
        c.p += count;
      }
      x += count;
    }
    for (int32_t i = 0; i < width; ++i) line[4 * i + ch] = channel[size_t(i)];
  }
  return true;
}

}  // namespace

bool decodeRadianceHdr(const uint8_t* data, size_t size, HdrImage& out, ZUtils::CharString* error) {
  out = HdrImage();
  Cursor c{data, data + size};
  std::string line;
  if (!c.line(line) || line.rfind("#?", 0) != 0) return fail(error, "not a Radiance image");
  bool rgbe = true;
  for (;;) {
    if (!c.line(line)) return fail(error, "header without an end");
    if (line.empty()) break;
    if (line.rfind("FORMAT=", 0) == 0) rgbe = line == "FORMAT=32-bit_rle_rgbe";
  }
  if (!rgbe) return fail(error, "unsupported pixel format");

  if (!c.line(line)) return fail(error, "missing resolution");
  char ySign = 0, xSign = 0, yAxis = 0, xAxis = 0;
  int height = 0, width = 0;
  if (std::sscanf(line.c_str(), "%c%c %d %c%c %d", &ySign, &yAxis, &height, &xSign, &xAxis, &width) != 6 ||
      yAxis != 'Y' || xAxis != 'X' || (ySign != '-' && ySign != '+') || (xSign != '-' && xSign != '+'))
    return fail(error, "unsupported resolution line");
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return fail(error, "image size out of range");
  if (uint64_t(height) * minScanlineBytes(width) > uint64_t(c.left()))
    return fail(error, "image data too short");

  static const ExponentTable table;
  // The image grows with the scanlines that arrive, in file order, so that a
  // file declaring more than it holds costs memory only for what it holds.
  const size_t rowFloats = size_t(width) * 4;
  const size_t totalFloats = rowFloats * size_t(height);
  std::vector<float> rgba;
  std::vector<uint8_t> scan(static_cast<size_t>(width) * 4), channel(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    bool ok;
    if (width >= 8 && width < 32768 && c.left() >= 4 && c.p[0] == 2 && c.p[1] == 2 && !(c.p[2] & 0x80)) {
      if (((int32_t(c.p[2]) << 8) | c.p[3]) != width) return fail(error, "scanline width mismatch");
      c.p += 4;
      ok = readRleScanline(c, scan.data(), width, channel);
    } else {
      ok = readOldScanline(c, scan.data(), width);
    }
    if (!ok) return fail(error, "truncated or corrupt scanline");
    const size_t filled = rowFloats * size_t(y + 1);
    if (filled > rgba.capacity()) rgba.reserve(std::min(totalFloats, std::max(filled, 2 * rgba.capacity())));
    rgba.resize(filled);
    // "-X" stores each row right to left.
    float* dst = rgba.data() + rowFloats * size_t(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t col = xSign == '+' ? x : width - 1 - x;
      rgbeToFloat(scan.data() + 4 * x, dst + 4 * col, table);
    }
  }
  // "+Y" stores the bottom row first.
  if (ySign == '+') {
    for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(rgba.begin() + ptrdiff_t(rowFloats * size_t(top)),
                       rgba.begin() + ptrdiff_t(rowFloats * size_t(top + 1)),
                       rgba.begin() + ptrdiff_t(rowFloats * size_t(bottom)));
  }
  out.width = width;
  out.height = height;
  out.rgba = std::move(rgba);
  return true;
}

bool readRadianceHdr(const char* path, HdrImage& out, ZUtils::CharString* error) {
  out = HdrImage();
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return fail(error, "cannot open file");
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return fail(error, "read error");
  return decodeRadianceHdr(bytes.data(), bytes.size(), out, error);
}

}  // namespace zvdx
