/*
 * Opens a file through libtiff for each load and turns it into sink pixels, header fields, a
 * mip-level table or a stored hash. A pixel load reads the header, bounds the size, and then picks
 * one of two routes by layout. On the direct route the strip or tile loop fills one buffer per
 * plane, points the bit readers at it, and hands runs of pixels to a decoder that converts each
 * one and places it in the sink. On the other route libtiff builds a whole RGBA raster that is
 * copied across. Codec output modes have to be set before any buffer is sized, because they change
 * how many bytes libtiff delivers.
 */
#include "utils/imagefile/tif_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "utils/core/critical_section.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"

using ZUtils::ErrorCode;

namespace {

// These two codecs can deliver LogL and LogLuv data as 32-bit floats, which is the form the
// decoder reads, so isOwnLayout accepts those photometrics with no other compression.
constexpr int kCompressionSGILog = 34676;
constexpr int kCompressionSGILog24 = 34677;

// Rebuilds a half as a 32-bit float by moving its fields. The exponent bias goes from 15 to 127,
// hence the 112: 0x3C00 has exponent 15, becomes 127 with a zero mantissa, and gives 1.0. Exponent
// 31 keeps its mantissa, so infinities and NaNs survive.
float halfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 31;
  const uint32_t mantissa = h & 1023;
  uint32_t bits;
  if (exponent == 0)
    bits = sign;  // zero, and subnormals flushed to zero
  else if (exponent == 31)
    bits = sign | 0x7F800000u | mantissa << 13;
  else
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  // The bits are copied with memcpy because reading an integer through a float pointer breaks the
  // aliasing rules.
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Expects 16, 32 or 64 bits. Any width other than the first two is read as a double, which
// isOwnLayout ensures for float data by refusing the rest.
float readFloatSample(TIFFSampleReader& r, int bits) {
  if (bits == 16) return halfToFloat(uint16_t(r.read(16)));
  if (bits == 32) {
    const uint32_t v = r.read(32);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // One read returns at most 32 bits, so a double takes two, low word first. They are separate
  // statements because the order of two calls inside one expression is not fixed.
  const uint64_t low = r.read(32);
  const uint64_t v = low | uint64_t(r.read(32)) << 32;
  double d;
  std::memcpy(&d, &v, 8);
  return float(d);
}

// Unsigned samples to 0..1, signed ones to -1..1.
float readIntSample(TIFFSampleReader& r, int bits, bool isSigned) {
  // For 8 unsigned bits the divisor is 255, so 255 gives 1. The shift is done in 64 bits because a
  // 32-bit sample would otherwise shift by the full width of the type.
  const uint32_t raw = r.read(bits);
  if (!isSigned) return float(double(raw) / double((uint64_t(1) << bits) - 1));
  // Two's complement is undone by hand. With 8 bits t is 128: raw 255 becomes -1 and gives -1/127,
  // while raw 128 becomes -128, is raised to -127 and gives exactly -1. With 1 bit t - 1 is zero,
  // so the division is skipped.
  const int64_t t = int64_t(1) << (bits - 1);
  int64_t u = int64_t(raw);
  if (u >= t) u -= 2 * t;
  if (u == -t) u += 1;
  return t > 1 ? float(double(u) / double(t - 1)) : float(u);
}

// The width must already suit the format: up to 32 bits for integers, and 16, 32 or 64 for floats.
float readSample(TIFFSampleReader& r, int bits, int sampleFormat) {
  if (sampleFormat == SAMPLEFORMAT_IEEEFP) return readFloatSample(r, bits);
  return readIntSample(r, bits, sampleFormat == SAMPLEFORMAT_INT);
}

// Once per process, so that libtiff prints nothing.
std::once_flag g_tiffSetup;
// ColorMap reads are serialised.
ZUtils::CriticalSection& colorMapLock() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe.
  static ZUtils::CriticalSection lock;
  return lock;
}

// Closes the file on every return path of the loaders. Strings and tables that libtiff returns by
// pointer belong to the open file, so they must be used or copied before this goes out of scope.
struct TIFFHandle {
  TIFF* tif = nullptr;
  ~TIFFHandle() {
    if (tif) TIFFClose(tif);
  }
};

// Header fields shared by the readers; code 3 without ImageWidth or ImageLength.
int readTIFFHeader(TIFF* tif, IMGINFO& info) {
  // Reads the current directory and leaves info untouched on failure. The dimensions are stored as
  // int32_t, so LoadTIFFile fetches the unsigned tags again for its range check.
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return ZUtils::kImgErrorFileFormat;
  // Absent tags take the format's defaults (1 bit, 1 sample, unsigned).
  uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) || format == SAMPLEFORMAT_VOID)
    format = SAMPLEFORMAT_UINT;
  // No sample is wider than a double; wider ones would overflow bitsPerPixel.
  if (bits > 64) return ZUtils::kImgErrorFileFormat;
  info = IMGINFO();
  info.width = int32_t(width);
  info.height = int32_t(height);
  // With 64 bits and 65535 samples the product is 4194240, which fits. The byte count below rounds
  // down, so a 1-bit image reports 0 bytes per pixel.
  info.bitsPerPixel = int32_t(bits) * samples;
  info.channels = samples;
  info.bytesPerPixel = info.bitsPerPixel / 8;
  // Codes are 1 for signed integer, 2 for float and 0 for unsigned or anything else.
  info.sampleFormat = format == SAMPLEFORMAT_INT ? 1 : format == SAMPLEFORMAT_IEEEFP ? 2 : 0;
  return 0;
}

// Decides which images the sample decoder handles. The later code leans on these checks: at most
// four samples matches the four readers and buffers, and the bit widths match what the sample
// readers can return.
bool isOwnLayout(int samples, bool hasPhotometric, int photometric, int planar, int format, int bits,
                 int compression) {
  if (samples != 1 && samples != 3 && samples != 4) return false;
  if (!hasPhotometric) return false;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      break;
    default:
      return false;
  }
  // Only the decoder's RGB branch picks a reader per channel. The grey, palette and log branches
  // read plane 0 alone, so separate planes pass only for RGB or a single sample.
  if (planar == PLANARCONFIG_SEPARATE && photometric != PHOTOMETRIC_RGB && samples != 1) return false;
  // Colour needs three samples a pixel.
  if ((photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR) && samples < 3) return false;
  // Only the JPEG codec turns YCbCr into RGB; other YCbCr data (subsampled,
  // with its own coefficients) is libtiff's RGBA conversion's.
  if (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG) return false;
  // Integer samples are read into 32 bits.
  if ((format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) && (bits < 1 || bits > 32)) return false;
  if (format == SAMPLEFORMAT_IEEEFP && bits != 16 && bits != 32 && bits != 64) return false;
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP)
    return false;
  if ((photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) &&
      compression != kCompressionSGILog && compression != kCompressionSGILog24)
    return false;
  return true;
}

// The palette of a Palette image (3 floats per entry); code 2 without ColorMap.
int buildColorTable(TIFF* tif, int photometric, int bits, std::vector<float>& table) {
  // Success with an untouched table for other photometrics lets callers run this for each image
  // and treat an empty table as no palette.
  if (photometric != PHOTOMETRIC_PALETTE) return 0;
  if (bits < 1 || bits > 16) return ZUtils::kImgErrorReading;
  // The size follows from the bit depth, so each possible index has an entry: 8 bits give 256
  // entries and 768 floats, and the limit of 16 bits gives 65536 entries.
  const size_t entries = size_t(1) << bits;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  ZUtils::ScopedCriticalSection guard(colorMapLock());
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
    return ZUtils::kImgErrorReading;
  // The three arrays belong to libtiff, so their values are copied while the lock is held.
  // Dividing by 65535 maps the 16-bit range to 0..1.
  table.resize(entries * 3);
  for (size_t i = 0; i < entries; ++i) {
    table[3 * i] = red[i] / 65535.0f;
    table[3 * i + 1] = green[i] / 65535.0f;
    table[3 * i + 2] = blue[i] / 65535.0f;
  }
  return 0;
}

// Turns the pixel's index within the current run into image coordinates. When one run covers a
// whole tile, index 300 in a tile 256 wide lands at tileX + 44, tileY + 1. When a run is one row,
// the caller moves tileY instead.
void place(TIFFPlacement& p, int i, const ZUtils::AColor& colour) {
  int x, y;
  if (p.tiled) {
    x = p.tileX + i % p.tileWidth;
    y = p.tileY + i / p.tileWidth;
    // Edge tiles are stored at full size, so pixels beyond the image are dropped here. This must
    // come before the flips, since a padding pixel would otherwise turn into a negative
    // coordinate.
    if (x >= p.width || y >= p.height) return;
  } else {
    x = i;
    y = p.row;
  }
  // Flips are taken against the whole image: with a width of 100, a mirrored x of 0 becomes 99.
  // Width and height are never exchanged, so the sink keeps the stored dimensions.
  switch (p.orientation) {
    case 2:
    case 6:
      x = p.width - 1 - x;
      break;
    case 3:
    case 7:
      x = p.width - 1 - x;
      y = p.height - 1 - y;
      break;
    case 4:
    case 8:
      y = p.height - 1 - y;
      break;
    default:
      break;
  }
  p.sink->setPixel(x, y, colour);
}

struct TIFFBuffer {
  std::unique_ptr<uint8_t[]> data;
  int64_t size = 0;
  bool allocate(int64_t n) {
    // libtiff reports a size of 0 when it cannot compute one, and that is refused here. The upper
    // test matters where size_t is narrower than 64 bits.
    if (n <= 0 || uint64_t(n) > SIZE_MAX) return false;
    data.reset(new (std::nothrow) uint8_t[size_t(n)]);
    size = n;
    return data != nullptr;
  }
  // Before every read: a damaged strip can decode short while libtiff
  // reports the full size, and the rest must not be the last strip's or the heap's.
  uint8_t* cleared() {
    std::memset(data.get(), 0, size_t(size));
    return data.get();
  }
};

// Reads tile by tile across and then down, and decodes each tile one row at a time. Any failure
// returns an image code, and the caller then frees the sink.
int decodeTiles(TIFF* tif, TIFFSampleDecoder& decoder, TIFFPlacement& placement, int width, int height) {
  uint32_t tileWidth = 0, tileHeight = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
      !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0 ||
      tileWidth > INT_MAX || tileHeight > INT_MAX)
    return ZUtils::kImgErrorReading;
  const int64_t tileBytes = TIFFTileSize64(tif);
  const bool separate = decoder.planarConfig == PLANARCONFIG_SEPARATE;
  const int planes = separate ? decoder.samples : 1;
  // A tile may be declared far larger than the image it covers.
  if (!ZUtils::checkImageDecodeSize(nullptr, tileWidth, tileHeight, decoder.samples, decoder.bits).isEmpty())
    return ZUtils::kImgErrorNoMemory;
  // Separate data needs one buffer per sample and contiguous data just one. Four is enough because
  // isOwnLayout allows no more samples.
  TIFFBuffer buffers[4];
  for (int s = 0; s < planes; ++s)
    if (!buffers[s].allocate(tileBytes)) return ZUtils::kImgErrorNoMemory;
  const int64_t pixels = int64_t(tileWidth) * tileHeight;
  if (pixels > INT_MAX) return ZUtils::kImgErrorNoMemory;
  placement.tiled = true;
  placement.tileWidth = int(tileWidth);
  placement.tileHeight = int(tileHeight);
  // The counters are 64-bit, so stepping past an image edge close to INT_MAX cannot overflow.
  for (int64_t ty = 0; ty < height; ty += tileHeight) {
    for (int64_t tx = 0; tx < width; tx += tileWidth) {
      for (int s = 0; s < planes; ++s) {
        const tmsize_t got =
            TIFFReadTile(tif, buffers[s].cleared(), uint32_t(tx), uint32_t(ty), 0, uint16_t(s));
        if (got < 0) return ZUtils::kImgErrorReading;
        // Limiting the reader to the bytes received makes it repeat the last byte if the tile runs
        // short, instead of reading past the data.
        decoder.readers[s].reset(buffers[s].data.get(), size_t(got));
      }
      placement.tileX = int(tx);
      // Each row of a tile starts on a whole byte, as a strip's rows do.
      for (int64_t row = 0; row < tileHeight && ty + row < height; ++row) {
        if (row > 0)
          for (int s = 0; s < planes; ++s) decoder.readers[s].alignToByte();
        placement.tileY = int(ty + row);
        decodeTIFFSamples(decoder, placement, int(tileWidth));
      }
    }
  }
  return 0;
}

int decodeStrips(TIFF* tif, TIFFSampleDecoder& decoder, TIFFPlacement& placement, int width, int height) {
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // The row test below takes a remainder by this value, so zero must not reach it.
  if (rowsPerStrip == 0) rowsPerStrip = 1;
  const int64_t stripBytes = TIFFStripSize64(tif);
  const bool separate = decoder.planarConfig == PLANARCONFIG_SEPARATE;
  const int planes = separate ? decoder.samples : 1;
  TIFFBuffer buffers[4];
  for (int s = 0; s < planes; ++s)
    if (!buffers[s].allocate(stripBytes)) return ZUtils::kImgErrorNoMemory;
  // Bytes one row of one plane needs.
  const int64_t planeBits = int64_t(decoder.bits) * (separate ? 1 : decoder.samples);
  // Rows are padded to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes, and 10
  // contiguous RGB pixels of 8 bits need 30.
  const int64_t rowBytes = (int64_t(width) * planeBits + 7) / 8;
  placement.tiled = false;
  // Rows must be taken in order, since the readers keep their position from one row to the next
  // and are reset only where a strip begins.
  for (int r = 0; r < height; ++r) {
    if (uint32_t(r) % rowsPerStrip == 0) {
      tmsize_t first = 0;
      for (int s = 0; s < planes; ++s) {
        const uint32_t strip = TIFFComputeStrip(tif, uint32_t(r), uint16_t(s));
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, buffers[s].cleared(), tmsize_t(stripBytes));
        if (got < 0) return ZUtils::kImgErrorReading;
        if (s == 0) first = got;
        // The planes of one strip cover the same rows at the same depth, so a differing length
        // means damaged data.
        if (got != first) return ZUtils::kImgErrorReading;
        decoder.readers[s].reset(buffers[s].data.get(), size_t(got));
      }
      // The last strip may hold fewer rows. With a height of 20 and 16 rows per strip, the second
      // strip must supply 4 rows, not 16. A shorter one is an error, as its missing rows would
      // only repeat the last byte.
      const int64_t rows = std::min<int64_t>(rowsPerStrip, height - r);
      if (rowsPerStrip < 65536 && first < rowBytes * rows) return ZUtils::kImgErrorReading;
    } else {
      // Drops the padding bits at the end of the previous row. Without this, a 10-pixel row of 1
      // bit would leave 6 stray bits in front of the next one.
      for (int s = 0; s < planes; ++s) decoder.readers[s].alignToByte();
    }
    placement.row = r;
    decodeTIFFSamples(decoder, placement, width);
  }
  return 0;
}

// libtiff's RGBA conversion for every layout not decoded here.
int decodeRGBAFallback(TIFF* tif, ImgBuffer* sink, int width, int height, int samples) {
  // The sink is asked first, so that the raster never exceeds what it accepts.
  sink->setSize(width, height);
  if (!sink->allocate()) return ZUtils::kImgErrorNoMemory;
  const uint64_t count = uint64_t(width) * uint64_t(height);
  // The trailing parentheses zero the raster, so parts libtiff does not fill stay transparent
  // black in it. The last argument of TIFFReadRGBAImage is 0, which tells it to carry on after a
  // decoding error.
  std::unique_ptr<uint32_t[]> raster(count ? new (std::nothrow) uint32_t[count]() : nullptr);
  if (count && !raster) {
    sink->freeMem();
    return ZUtils::kImgErrorNoMemory;
  }
  if (count && !TIFFReadRGBAImage(tif, uint32_t(width), uint32_t(height), raster.get(), 0)) {
    sink->freeMem();
    return ZUtils::kImgErrorNotSupported;
  }
  constexpr float k = 1.0f / 255.0f;
  for (int j = 0; j < height; ++j) {
    const uint32_t* p = raster.get() + size_t(j) * size_t(width);
    // libtiff's raster starts at the bottom row, so with a height of 100 raster row 0 goes to y =
    // 99.
    const int y = height - 1 - j;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = p[x];
      // Alpha is taken from the raster only for four-sample images. All others are written opaque.
      const float alpha = samples == 4 ? float(TIFFGetA(v)) * k : 1.0f;
      sink->setPixel(
          x, y,
          ZUtils::AColor(float(TIFFGetR(v)) * k, float(TIFFGetG(v)) * k, float(TIFFGetB(v)) * k, alpha));
    }
  }
  return 0;
}

}  // namespace

uint32_t TIFFSampleReader::read(int n) {
  // Whole bytes on a byte boundary are joined with the lowest byte first: 0x34 0x12 read as 16
  // bits gives 0x1234. Away from a boundary even an 8-bit read takes the bit loop.
  if (bitsLeft == 0 && (n & 7) == 0) {
    uint32_t v = 0;
    for (int i = 0; i < n; i += 8) v |= uint32_t(nextByte()) << i;
    return v;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    // The current byte is kept between calls, so a sample can straddle bytes. With 12-bit samples,
    // 0xAB 0xCD 0xEF yields 0xABC and then 0xDEF.
    if (bitsLeft == 0) {
      byte = nextByte();
      bitsLeft = 8;
    }
    --bitsLeft;
    v = v << 1 | ((byte >> bitsLeft) & 1);
  }
  return v;
}

void setupTIFFLibrary() {
  // The handlers are global to the process. libtiff keeps plain and extended handlers separately,
  // so both kinds are cleared. Threads arriving during the first call wait until it is done.
  std::call_once(g_tiffSetup, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

// Each pass consumes exactly one pixel's samples from the readers, whether or not its position
// lies in the image. Row padding is not skipped here.
void decodeTIFFSamples(TIFFSampleDecoder& d, TIFFPlacement& placement, int count) {
  const bool separate = d.planarConfig == PLANARCONFIG_SEPARATE;
  TIFFSampleReader* r = d.readers;
  auto reader = [&](int c) -> TIFFSampleReader& { return separate ? r[c] : r[0]; };
  // Grey and palette pixels of contiguous data may carry further samples;
  // the pixel is the first of them.
  const int extraSamples = separate ? 0 : std::max(d.samples - 1, 0);
  for (int i = 0; i < count; ++i) {
    ZUtils::AColor colour;
    switch (d.photometric) {
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK: {
        float v = readSample(r[0], d.bits, d.sampleFormat);
        // The unused samples are still read, or the next pixel would start in the middle of this
        // one.
        for (int k = 0; k < extraSamples; ++k) readSample(r[0], d.bits, d.sampleFormat);
        if (d.photometric == PHOTOMETRIC_MINISWHITE) v = 1.0f - v;
        colour = ZUtils::AColor(v, v, v, 1.0f);
        break;
      }
      case PHOTOMETRIC_PALETTE: {
        // The table holds 2^bits entries, so an index never leaves it.
        const uint32_t index = r[0].read(d.bits);
        for (int k = 0; k < extraSamples; ++k) r[0].read(d.bits);
        const float* e = d.table + 3 * size_t(index);
        colour = ZUtils::AColor(e[0], e[1], e[2], 1.0f);
        break;
      }
      case PHOTOMETRIC_LOGLUV: {
        // The codec delivers X, Y and Z as floats whatever depth the file declares, so the width
        // is fixed at 32. The matrix turns them into RGB, and the result is not clamped, so it may
        // be negative or above 1.
        const float X = readFloatSample(r[0], 32), Y = readFloatSample(r[0], 32),
                    Z = readFloatSample(r[0], 32);
        colour = ZUtils::AColor(2.5656195f * X - 1.1669891f * Y - 0.39851087f * Z,
                                -1.0220947f * X + 1.9782606f * Y + 0.04382098f * Z,
                                0.07469799f * X - 0.2518506f * Y + 1.1767995f * Z, 1.0f);
        break;
      }
      case PHOTOMETRIC_LOGL: {
        // Only luminance is stored. The factors are the row sums of the LogLuv matrix, that is,
        // its result for X = Y = Z: 2.5656195 - 1.1669891 - 0.39851087 is about 1.0001194.
        const float Y = readFloatSample(r[0], 32);
        colour = ZUtils::AColor(1.0001194f * Y, 0.9999869f * Y, 0.9996469f * Y, 1.0f);
        break;
      }
      default: {
        // Serves RGB, and YCbCr that the JPEG codec has already converted. Each channel has its
        // own statement because contiguous data shares one reader, so the order of the reads
        // decides which value is which.
        const float red = readSample(reader(0), d.bits, d.sampleFormat);
        const float green = readSample(reader(1), d.bits, d.sampleFormat);
        const float blue = readSample(reader(2), d.bits, d.sampleFormat);
        const float alpha = d.samples == 4 ? readSample(reader(3), d.bits, d.sampleFormat) : 1.0f;
        colour = ZUtils::AColor(red, green, blue, alpha);
        break;
      }
    }
    place(placement, i, colour);
  }
}

ErrorCode LoadTIFHeader(const char* fileName, IMGINFO* info) {
  setupTIFFLibrary();
  TIFFHandle h;
  h.tif = TIFFOpenWithRetry(fileName, "r");
  if (!h.tif) return makeOpenFileError("LoadTIFHeader");
  IMGINFO header;
  if (const int code = readTIFFHeader(h.tif, header)) return ZUtils::makeImgError(code);
  // The caller's structure is written only on success, and info may be null.
  if (info) *info = header;
  return {};
}

ErrorCode LoadTIFFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  setupTIFFLibrary();
  TIFFHandle h;
  h.tif = TIFFOpenWithRetry(fileName, "r");
  if (!h.tif) return makeOpenFileError("LoadTIFFile");
  TIFF* tif = h.tif;
  IMGINFO header;
  if (const int code = readTIFFHeader(tif, header)) return ZUtils::makeImgError(code);
  // Filled before the size and layout checks, so a caller can have the header even when decoding
  // then fails.
  if (info) *info = header;
  uint32_t width32 = 0, height32 = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width32);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height32);
  // The sink's coordinates are int.
  if (width32 > INT_MAX || height32 > INT_MAX) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  const int width = int(width32), height = int(height32);
  const int samples = header.channels;
  int bits = samples ? header.bitsPerPixel / samples : 0;
  // Before libtiff is asked for a strip, a tile or its RGBA conversion.
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadTIFFile", width, height, samples, bits)) return tooLarge;

  uint16_t orientation = ORIENTATION_TOPLEFT, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) || format == SAMPLEFORMAT_VOID)
    format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool tiled = TIFFIsTiled(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);

  // The size is checked again for this route because the output can be far larger than the stored
  // data: a 1-bit pixel takes 32 bits in the raster.
  if (!isOwnLayout(samples, hasPhotometric, photometric, planar, format, bits, compression)) {
    if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadTIFFile", width, height, 4, 8)) return tooLarge;
    const int code = decodeRGBAFallback(tif, sink, width, height, samples);
    return ZUtils::makeImgError(code);
  }
  if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) {
    // Switching the codec to float output also changes the BitsPerSample it reports, so the depth
    // is fetched again afterwards. Strip and tile sizes depend on it too and are queried later.
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    uint16_t floatBits = 32;
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &floatBits)) bits = floatBits;
  }
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::vector<float> table;
  // Built before the sink is allocated, so an unreadable palette leaves the sink alone.
  if (const int code = buildColorTable(tif, photometric, bits, table)) return ZUtils::makeImgError(code);

  sink->setSize(width, height);
  if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  TIFFSampleDecoder decoder;
  decoder.sampleFormat = format;
  decoder.planarConfig = planar;
  decoder.photometric = photometric;
  decoder.bits = bits;
  decoder.samples = samples;
  // The decoder only borrows the palette, so the vector must stay alive and unchanged until
  // decoding ends.
  decoder.table = table.empty() ? nullptr : table.data();
  TIFFPlacement placement;
  placement.sink = sink;
  placement.width = width;
  placement.height = height;
  placement.orientation = orientation;
  const int code = tiled ? decodeTiles(tif, decoder, placement, width, height)
                         : decodeStrips(tif, decoder, placement, width, height);
  if (code) {
    // A partly decoded image is not left in the sink.
    sink->freeMem();
    return ZUtils::makeImgError(code);
  }
  return {};
}

// Succeeds with tiled left at 0 when the file has no tiles or just one level. In that case
// levelTiles is not written.
ErrorCode LoadTIFHeaderEx(const char* fileName, ZUtils::MipMapTileLoaderParams* params,
                          std::vector<TIFFLevelTileSize>* levelTiles) {
  setupTIFFLibrary();
  TIFFHandle h;
  h.tif = TIFFOpenWithRetry(fileName, "r");
  if (!h.tif) return makeOpenFileError("LoadTIFHeaderEx");
  TIFF* tif = h.tif;
  IMGINFO header;
  if (const int code = readTIFFHeader(tif, header)) return ZUtils::makeImgError(code);
  static_cast<IMGINFO&>(*params) = header;
  uint32_t tileWidth = 0, tileHeight = 0;
  const bool hasTiles = TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) &&
                        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) && TIFFIsTiled(tif);
  params->tileWidth = int32_t(tileWidth);
  params->tileHeight = int32_t(tileHeight);
  params->tiled = 0;
  // Levels only count in a tiled file: level 0's tile size divides them.
  if (!hasTiles || tileWidth == 0 || tileHeight == 0) return {};
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  int levels = 1;
  // Counts directories, but no further than halving the longer side down to 1. For an 8x4 image d
  // runs 4, 2, 1, so at most 4 levels are counted and later directories are ignored.
  uint32_t d = std::max(width, height) / 2;
  if (d > 0) {
    for (tdir_t dir = 1; TIFFSetDirectory(tif, dir); ++dir) {
      ++levels;
      if (d < 2) break;
      d /= 2;
    }
  }
  if (levels < 2) return {};
  const int bitsPerSample = header.channels ? header.bitsPerPixel / header.channels : 0;
  std::vector<ZUtils::MipMapLevel> table(static_cast<size_t>(levels));
  std::vector<TIFFLevelTileSize> tiles(static_cast<size_t>(levels));
  // Rounds up so that a part-filled tile counts: 1000 pixels in tiles of 256 need 4. The 64-bit
  // sum keeps large values from wrapping.
  auto ceilDiv = [](uint32_t a, uint32_t b) { return int32_t((uint64_t(a) + b - 1) / b); };
  table[0] = {ceilDiv(width, tileWidth), ceilDiv(height, tileHeight), int32_t(width), int32_t(height)};
  tiles[0] = {int32_t(tileWidth), int32_t(tileHeight)};
  for (int level = 1; level < levels; ++level) {
    uint32_t w = 0, hgt = 0, tw = 0, th = 0;
    if (!TIFFSetDirectory(tif, tdir_t(level)) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &hgt) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || !w || !hgt || !tw || !th)
      return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
    // The tile loader sizes its buffers for a level 0 tile, so no level may have larger ones.
    if (tw > tileWidth || th > tileHeight) return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
    table[size_t(level)] = {ceilDiv(w, tw), ceilDiv(hgt, th), int32_t(w), int32_t(hgt)};
    // Small levels may use smaller tiles, such as 64x64 under a 256x256 level 0, but only if one
    // tile covers the level. The loader then spreads its rows by whole bytes, hence the tests on
    // the bit counts.
    const bool smaller = tw < tileWidth || th < tileHeight;
    const bool single = table[size_t(level)].tilesX == 1 && table[size_t(level)].tilesY == 1;
    if (smaller && !(single && header.bitsPerPixel % 8 == 0 && bitsPerSample % 8 == 0))
      return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
    tiles[size_t(level)] = {int32_t(tw), int32_t(th)};
  }
  // The level data is published only after each level has passed, so a rejected file is left with
  // tiled at 0.
  params->tiled = 1;
  params->setLevelCount(levels);
  for (int i = 0; i < levels; ++i) params->levels[i] = table[size_t(i)];
  if (levelTiles) *levelTiles = tiles;
  return {};
}

int getTIFStoredHash(const char* fileName, char* buffer, int bufferLength) {
  // A SHA-1 hash is 40 hex digits, and a terminator makes 41. findSHA1Tag is not given the buffer
  // length, so the room is checked here.
  if (!buffer || bufferLength <= 40) return 0;
  setupTIFFLibrary();
  TIFFHandle h;
  h.tif = TIFFOpenWithRetry(fileName, "r");
  if (!h.tif) return 0;
  const char* description = nullptr;
  if (!TIFFGetField(h.tif, TIFFTAG_IMAGEDESCRIPTION, &description) || !description) return 0;
  return findSHA1Tag(description, buffer);
}

// Lets the tile loader apply the same layout test as the full-image load, so both choose the same
// route for a file.
bool isTIFFOwnLayout(int samples, bool hasPhotometric, int photometric, int planar, int format, int bits,
                     int compression) {
  return isOwnLayout(samples, hasPhotometric, photometric, planar, format, bits, compression);
}

int buildTIFFColourTable(TIFF* tif, int photometric, int bits, std::vector<float>& table) {
  return buildColorTable(tif, photometric, bits, table);
}
