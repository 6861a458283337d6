/*
 * Decodes the first surface of a DDS texture into an ImgBuffer, or stops after the header when
 * there is no sink. readDDS takes the 128 header bytes, fills the IMGINFO, picks a decoder from
 * the pixel format and checks the sizes, and only then sizes the sink and hands over to
 * decodeBlocks, decodeMasked or decodeWide. These share one DDSStream and consume it strictly in
 * file order, returning a reader code at the first short read. LoadDDSFile and LoadDDSHeader open
 * and close the file around this and turn reader codes into an ErrorCode.
 */
#include "utils/imagefile/dds_reader.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "utils/image/half_float.h"
#include "utils/image/image_decode_limit.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"

using ZUtils::AColor;
using ZUtils::ErrorCode;

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a top byte of 0x80 or more would otherwise be shifted into the
// sign bit of an int.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Puts the first character in the lowest byte, as le32 does, so the result compares directly with
// a header field read by le32.
constexpr uint32_t fourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kFlagAlphaPixels = 0x1, kFlagAlpha = 0x2, kFlagFourCC = 0x4, kFlagRGB = 0x40,
                   kFlagLuminance = 0x20000;

// The stream through a 64 KiB buffer, refilled when fewer bytes remain than a read needs.
class DDSStream {
 public:
  explicit DDSStream(FILE* f) : m_file(f), m_buffer(new uint8_t[kSize]) {}

  // A pointer to n (at most kSize) bytes, or null with the reader code in `code`.
  const uint8_t* take(size_t n, int& code) {
    // The unread tail moves to the front before the refill, so the n bytes handed out are
    // contiguous. A returned pointer therefore holds only until the next take.
    if (m_end - m_pos < n) {
      std::memmove(m_buffer.get(), m_buffer.get() + m_pos, m_end - m_pos);
      m_end -= m_pos;
      m_pos = 0;
      // Asks for all that fits, not just n bytes. The file position thus runs ahead of what has
      // been consumed, which remaining() corrects for.
      m_end += std::fread(m_buffer.get() + m_end, 1, kSize - m_end, m_file);
      if (m_end < n) {
        code = std::ferror(m_file) ? kDDSReadError : kDDSFormatError;
        return nullptr;
      }
    }
    const uint8_t* p = m_buffer.get() + m_pos;
    m_pos += n;
    return p;
  }
  // Bytes left: those buffered and those after the stream's position.
  int64_t remaining() const {
    struct stat st;
    const long at = std::ftell(m_file);
    // -1 means the size or position is unknown, as on a pipe; readDDS then skips its size check
    // and relies on take to notice an early end.
    if (fstat(fileno(m_file), &st) != 0 || at < 0) return -1;
    // ftell counts buffered bytes as already read, so they are added back. A 1000-byte file, fully
    // buffered with 128 bytes taken, gives 1000 - 1000 + 872 = 872.
    return int64_t(st.st_size) - at + int64_t(m_end - m_pos);
  }

 private:
  static constexpr size_t kSize = 65536;
  FILE* m_file;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_pos = 0, m_end = 0;
};

struct RGB {
  float r, g, b;
};

// Each field is divided by its own mask value (0xF800 is 63488, 0x07E0 is 2016), which saves the
// shift and makes a full field exactly 1.
RGB colour565(uint16_t c) {
  return {float(c & 0xF800) / 63488.0f, float(c & 0x07E0) / 2016.0f, float(c & 0x001F) / 31.0f};
}

RGB mix(const RGB& a, const RGB& b, float wa, float wb, float d) {
  return {(wa * a.r + wb * b.r) / d, (wa * a.g + wb * b.g) / d, (wa * a.b + wb * b.b) / d};
}

// The four colours of a colour block; with `dxt1Rules` the order of the endpoints picks three
// colours and transparent black.
void blockColours(const uint8_t* block, bool dxt1Rules, AColor out[4]) {
  const uint16_t c0 = le16(block), c1 = le16(block + 2);
  const RGB a = colour565(c0), b = colour565(c1);
  const auto opaque = [](const RGB& c) { return AColor(c.r, c.g, c.b, 1.0f); };
  out[0] = opaque(a);
  out[1] = opaque(b);
  // The raw 16-bit endpoints are compared, not the colours; equal endpoints fall into the
  // three-colour case. Blocks with separate alpha data use four colours whatever the order.
  if (!dxt1Rules || c0 > c1) {
    out[2] = opaque(mix(a, b, 2, 1, 3));
    out[3] = opaque(mix(a, b, 1, 2, 3));
  } else {
    out[2] = opaque(mix(a, b, 1, 1, 2));
    out[3] = AColor(0, 0, 0, 0);
  }
}

// The explicit modes store four bits of alpha per pixel, the interpolated ones a three-bit index
// into eight values. The premultiplied variants also have their colour divided by alpha. DXT1
// ignores the mode.
enum class AlphaMode { kExplicit, kExplicitPremultiplied, kInterpolated, kInterpolatedPremultiplied };

int decodeBlocks(DDSStream& s, ImgBuffer* sink, int width, int height, bool dxt1, AlphaMode mode) {
  // Rounded up, since a partly covered block is still stored whole: a width of 5 takes 2 blocks.
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  const size_t blockBytes = dxt1 ? 8 : 16;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      int code = 0;
      const uint8_t* block = s.take(blockBytes, code);
      if (!block) return code;
      float alpha[16];
      const uint8_t* colour = block;
      if (!dxt1) {
        colour = block + 8;
        if (mode == AlphaMode::kExplicit || mode == AlphaMode::kExplicitPremultiplied) {
          // Two pixels share a byte, low half first: 0xF0 gives alpha 0 to the even pixel and 1 to
          // the odd one.
          for (int i = 0; i < 16; ++i) alpha[i] = float(block[i / 2] >> (4 * (i & 1)) & 15) / 15.0f;
        } else {
          const int a0 = block[0], a1 = block[1];
          float values[8];
          values[0] = float(a0) / 255.0f;
          values[1] = float(a1) / 255.0f;
          // The endpoint order selects the table: six steps between the endpoints, or four steps
          // plus exact 0 and 1. With a0 = 255 and a1 = 0, values[2] is 6 * 255 / 7 / 255, about
          // 0.857.
          if (a0 > a1) {
            for (int k = 1; k <= 6; ++k) values[k + 1] = float((7 - k) * a0 + k * a1) / 7.0f / 255.0f;
          } else {
            for (int k = 1; k <= 4; ++k) values[k + 1] = float((5 - k) * a0 + k * a1) / 5.0f / 255.0f;
            values[6] = 0.0f;
            values[7] = 1.0f;
          }
          // Sixteen three-bit indices fill 48 bits and straddle byte borders, so the six bytes are
          // joined into one 64-bit word first.
          uint64_t bits = 0;
          for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
          for (int i = 0; i < 16; ++i) alpha[i] = values[bits >> (3 * i) & 7];
        }
      }
      AColor colours[4];
      blockColours(colour, dxt1, colours);
      // Two bits per pixel, row by row from the lowest bit: the pixel at x = 1, y = 2 uses bits 18
      // and 19.
      const uint32_t indices = le32(colour + 4);
      const bool premultiplied = !dxt1 && (mode == AlphaMode::kExplicitPremultiplied ||
                                           mode == AlphaMode::kInterpolatedPremultiplied);
      for (int y = 0; y < 4; ++y) {
        const int py = by * 4 + y;
        // Pixels beyond the image edge are dropped. The whole block has already been taken, so the
        // stream stays in step.
        if (py >= height) break;
        for (int x = 0; x < 4; ++x) {
          const int px = bx * 4 + x;
          if (px >= width) break;
          AColor c = colours[indices >> (2 * (4 * y + x)) & 3];
          if (!dxt1) {
            c.alpha = alpha[4 * y + x];
            // The threshold avoids dividing by an alpha of zero or nearly zero; such pixels keep
            // their stored colour.
            if (premultiplied && c.alpha > 1e-6f)
              for (int k = 0; k < 3; ++k) c[k] /= c.alpha;
          }
          sink->setPixel(px, py, c);
        }
      }
    }
  }
  return kDDSOk;
}

// (v & mask) / mask; a zero mask gives `otherwise`, as there is nothing to divide by.
float component(uint32_t v, uint32_t mask, float otherwise) {
  // Masked value and mask carry the same shift, so it cancels: 0x8000 under mask 0xF800 is 32768 /
  // 63488, about 0.516. Double holds any 32-bit value exactly, float does not.
  return mask ? float(double(v & mask) / double(mask)) : otherwise;
}

struct Masks {
  uint32_t flags, r, g, b, a;
};

int decodeMasked(DDSStream& s, ImgBuffer* sink, int width, int height, int bytes, const Masks& m) {
  const bool colour = m.flags & (kFlagRGB | kFlagLuminance), luminance = m.flags & kFlagLuminance;
  const bool alpha = m.flags & (kFlagAlphaPixels | kFlagAlpha);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int code = 0;
      const uint8_t* p = s.take(size_t(bytes), code);
      if (!p) return code;
      uint32_t v = 0;
      // Pixels of one to four bytes are read low byte first; shorter ones leave the upper bits of
      // v zero.
      for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
      AColor c(0, 0, 0, 1);
      if (colour) {
        // Luminance files describe their grey value with the red mask, so red is computed first
        // and copied to green and blue. Without a colour flag the pixel stays black.
        c[0] = component(v, m.r, 0.0f);
        c[1] = luminance ? c[0] : component(v, m.g, 0.0f);
        c[2] = luminance ? c[0] : component(v, m.b, 0.0f);
      }
      if (alpha) c.alpha = component(v, m.a, 1.0f);
      sink->setPixel(x, y, c);
    }
  }
  return kDDSOk;
}

// Direct3D formats 36 (four unsigned 16-bit), 113 (four halves) and 116 (four floats).
int decodeWide(DDSStream& s, ImgBuffer* sink, int width, int height, uint32_t format) {
  const size_t bytes = format == 116 ? 16 : 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int code = 0;
      const uint8_t* p = s.take(bytes, code);
      if (!p) return code;
      AColor c;
      for (int k = 0; k < 4; ++k) {
        if (format == 36) {
          c[k] = float(le16(p + 2 * k)) / 65535.0f;
        } else if (format == 113) {
          c[k] = ZUtils::halfToFloatFlushed(le16(p + 2 * k));
        } else {
          // le32 settles the byte order, then memcpy carries the bits into the float without an
          // aliasing violation.
          const uint32_t bits = le32(p + 4 * k);
          std::memcpy(&c[k], &bits, 4);
        }
      }
      sink->setPixel(x, y, c);
    }
  }
  return kDDSOk;
}

// The table is indexed by DDSReadCode, so its order must follow that enum. loadDDS returns the
// detailed error for kDDSTooLarge before coming here.
int mapDDSCode(int code) {
  static const int kImgCodes[6] = {0, ZUtils::kImgErrorReading, ZUtils::kImgErrorFileFormat,
                                   ZUtils::kImgErrorNotSupported, ZUtils::kImgErrorInternal, ZUtils::kImgErrorNoMemory};
  return code >= 0 && code <= 5 ? kImgCodes[code] : ZUtils::kImgErrorInternal;
}

ErrorCode loadDDS(const char* fileName, ImgBuffer* sink, IMGINFO* info, const char* where) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError(where);
  ErrorCode tooLarge;
  const int code = readDDS(f, sink, info, &tooLarge);
  std::fclose(f);
  if (code == kDDSTooLarge) return tooLarge;
  return ZUtils::makeImgError(mapDDSCode(code));
}

}  // namespace

int readDDS(FILE* file, ImgBuffer* sink, IMGINFO* info, ZUtils::ErrorCode* tooLarge) {
  if (!file) return kDDSInternal;
  DDSStream s(file);
  int code = 0;
  const uint8_t* h = s.take(128, code);
  if (!h) return code;
  uint8_t header[128];
  // Copied because a later take may move or refill the buffer that h points into.
  std::memcpy(header, h, sizeof header);
  // Offsets count from the start of the file, magic included, so the header's own size field is at
  // 4 and that of the pixel format at 76.
  const uint32_t headerSize = le32(header + 4);
  if (le32(header) != fourCC("DDS ") || (headerSize != 124 && headerSize != fourCC("DDS ")) ||
      le32(header + 76) != 32)
    return kDDSFormatError;
  const uint32_t headerFlags = le32(header + 8), height = le32(header + 12), width = le32(header + 16);
  const uint32_t flags = le32(header + 80), cc = le32(header + 84), bits = le32(header + 88);
  const Masks masks{flags, le32(header + 92), le32(header + 96), le32(header + 100), le32(header + 104)};
  if (headerFlags == 4 && cc == fourCC("DX10") && !s.take(20, code)) return code;

  // Filled before the format is judged, so a header-only call also succeeds for pixel formats the
  // decoders refuse.
  if (info) {
    int channels = ((flags & (kFlagFourCC | kFlagRGB)) ? 3 : 0) +
                   ((flags & (kFlagAlphaPixels | kFlagAlpha)) ? 1 : 0) + ((flags & kFlagLuminance) ? 1 : 0);
    // The lower bound keeps the division by channels below from dividing by zero; colour, alpha
    // and luminance together would add up to 5, hence the upper one.
    channels = channels < 1 ? 1 : (channels > 4 ? 4 : channels);
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->bitsPerPixel = int32_t(bits);
    info->channels = channels;
    info->bytesPerPixel = int32_t(bits) / channels;
  }
  if (!sink) return kDDSOk;

  // The decoder and the bytes its first surface takes.
  enum class Kind { kDXT1, kDXTAlpha, kMasked, kWide } kind;
  AlphaMode mode = AlphaMode::kExplicit;
  int pixelBytes = 0;
  uint64_t need = 0;
  // Widened to 64 bits before 3 is added, so the rounding cannot wrap. A 5 by 5 image has 2 * 2
  // blocks, 32 bytes as DXT1.
  const uint64_t blocks = (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4);
  const uint64_t pixels = uint64_t(width) * height;
  Masks used = masks;
  // The block codes are tested before the mask flags, so a DXT file that also sets an alpha flag
  // is still decoded as blocks.
  if (cc == fourCC("DXT1")) {
    kind = Kind::kDXT1;
    need = blocks * 8;
  } else if (cc == fourCC("DXT2") || cc == fourCC("DXT3") || cc == fourCC("DXT4") || cc == fourCC("DXT5")) {
    kind = Kind::kDXTAlpha;
    mode = cc == fourCC("DXT2")   ? AlphaMode::kExplicitPremultiplied
           : cc == fourCC("DXT3") ? AlphaMode::kExplicit
           : cc == fourCC("DXT4") ? AlphaMode::kInterpolatedPremultiplied
                                  : AlphaMode::kInterpolated;
    need = blocks * 16;
  } else if (flags & (kFlagRGB | kFlagAlphaPixels | kFlagAlpha | kFlagLuminance)) {
    // Only whole bytes up to four pass, which is what decodeMasked can gather into its 32-bit
    // value.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return kDDSNotSupported;
    kind = Kind::kMasked;
    pixelBytes = int(bits / 8);
    // 10:10:10:2 files name their red and blue masks the other way round.
    if (bits == 32 && masks.a == 0xC0000000u && masks.g == 0x000FFC00u) std::swap(used.r, used.b);
    need = pixels * uint64_t(pixelBytes);
  } else if ((flags & kFlagFourCC) && (cc == 36 || cc == 113 || cc == 116)) {
    kind = Kind::kWide;
    need = pixels * (cc == 116 ? 16 : 8);
  } else {
    return kDDSNotSupported;
  }
  // The surface must be in the file before the sink is sized for it; an image without pixels
  // is no image (and a zero side would let the other run through empty block rows for seconds).
  if (width == 0 || height == 0 || width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX))
    return kDDSFormatError;
  const int64_t left = s.remaining();
  if (left >= 0 && need > uint64_t(left)) return kDDSFormatError;
  // Decoded, every kind is four samples a pixel, floats for the wide ones.
  const int sampleBits = kind == Kind::kWide ? (cc == 116 ? 32 : 16) : 8;
  // Runs before setSize, so an oversized image costs no allocation. The reason is moved out to the
  // caller, as the return code alone cannot carry it.
  if (ZUtils::ErrorCode e = ZUtils::checkImageDecodeSize("LoadDDSFile", width, height, 4, sampleBits)) {
    if (tooLarge) *tooLarge = std::move(e);
    return kDDSTooLarge;
  }

  sink->setSize(int(width), int(height));
  if (!sink->allocate()) return kDDSInternal;
  switch (kind) {
    case Kind::kDXT1:
      return decodeBlocks(s, sink, int(width), int(height), true, mode);
    case Kind::kDXTAlpha:
      return decodeBlocks(s, sink, int(width), int(height), false, mode);
    case Kind::kMasked:
      return decodeMasked(s, sink, int(width), int(height), pixelBytes, used);
    case Kind::kWide:
      return decodeWide(s, sink, int(width), int(height), cc);
  }
  return kDDSInternal;
}

ErrorCode LoadDDSFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  return loadDDS(fileName, sink, info, "LoadDDSFile");
}

// The null sink makes readDDS stop after the header, so no pixel memory is allocated.
ErrorCode LoadDDSHeader(const char* fileName, IMGINFO* info) {
  return loadDDS(fileName, nullptr, info, "LoadDDSHeader");
}
