// libFuzzer target: the TIFF reader, its tiled-texture header and the stored
// hash. A failure carries an image error code and leaves the sink empty
// when decoding began; an image fills its declared size and nothing lands
// outside it; two reads with the heap filled differently give the same
// result; and where libtiff's RGBA conversion also reads the file, the
// pixels equal its pixels within 1/255 (see libtiffAgrees for the layouts).
#include <tiffio.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "support/fuzz_malloc_hooks.h"
#include "utils/imagefile/tif_reader.h"

using fuzzsupport::expect;

namespace {

struct FuzzTifParams : ZUtils::MipMapTileLoaderParams {
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override { return {}; }
  void close() override {}
};

struct TIFFCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// How libtiff's RGBA conversion delivers alpha.
enum class Alpha { None, Associated, Unassociated };

Alpha libtiffAlpha(TIFF* tif, int samples, int photometric) {
  uint16_t count = 0;
  const uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds))
    return samples == 4 && photometric == PHOTOMETRIC_RGB ? Alpha::Associated : Alpha::None;
  if (count == 0 || !kinds) return Alpha::None;
  if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return Alpha::Unassociated;
  if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || (kinds[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3))
    return Alpha::Associated;
  return Alpha::None;
}

// A palette whose entries all fit 8 bits is taken by libtiff as an 8-bit
// one (a repair for old writers), so its colours are not comparable.
bool sixteenBitColourMap(TIFF* tif, int bits) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
  for (size_t i = 0; i < (size_t(1) << bits); ++i)
    if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) return true;
  return false;
}

// The image the reader gave equals libtiff's RGBA read of the file within
// 1/255 where both read it, for these layouts:
// - everything the reader hands to libtiff's RGBA conversion (uncompressed
//   YCbCr among them), unchanged, with alpha 1 for files without four samples;
// - unsigned grey (MinIsBlack, MinIsWhite) of 1, 2, 4, 8 and 16 bits, RGB and
//   JPEG YCbCr of 8 and 16 bits (libtiff keeps 16-bit samples' high byte), and
//   palettes of up to 8 bits with a 16-bit colour map;
// with alpha as libtiff has it: associated compared as stored, unassociated
// after multiplying, none (ExtraSamples says there is none) not compared.
// Tiled grey and palette files with further samples are left out: libtiff's
// conversion steps over a partial tile's rest by pixels, not by samples. So
// are those of fewer than 8 bits whose tile rows do not fill whole bytes (a
// tile width the format does not allow): it steps over a partial tile's rest
// by whole bytes rounded down, not to the next row's byte.
// Signed and float samples and LogL/LogLuv are left out: the conversion
// reads the first as unsigned and tone-maps the others.
void libtiffAgrees(const std::string& path, const testsupport::RecordingImgBuffer& image) {
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif || image.width <= 0 || image.height <= 0) return;
  TIFF* t = tif.get();
  uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
           compression = COMPRESSION_NONE, photometric = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format) || format == SAMPLEFORMAT_VOID)
    format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  const bool hasPhotometric = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool own = isTIFFOwnLayout(samples, hasPhotometric, photometric, planar, format, bits, compression);
  Alpha alpha = Alpha::Associated;
  if (own) {
    if (format != SAMPLEFORMAT_UINT) return;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if ((grey || photometric == PHOTOMETRIC_PALETTE) && samples > 1 && TIFFIsTiled(t)) return;
    uint32_t tileWidth = 0;
    if ((grey || photometric == PHOTOMETRIC_PALETTE) && bits < 8 && TIFFIsTiled(t) &&
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth) && tileWidth > 0 && uint64_t(tileWidth) * bits % 8 != 0 &&
        uint32_t(image.width) % tileWidth != 0)
      return;
    switch (photometric) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return;
        break;
      case PHOTOMETRIC_RGB:
      case PHOTOMETRIC_YCBCR:
        if (bits != 8 && bits != 16) return;
        break;
      case PHOTOMETRIC_PALETTE:
        if (bits > 8 || !sixteenBitColourMap(t, bits)) return;
        break;
      default:
        return;
    }
    alpha = samples == 4 && photometric != PHOTOMETRIC_PALETTE && !grey
                ? libtiffAlpha(t, samples, photometric)
                : Alpha::None;
  }
  const size_t count = size_t(image.width) * size_t(image.height);
  std::vector<uint32_t> raster(count, 0);
  if (!TIFFReadRGBAImage(t, uint32_t(image.width), uint32_t(image.height), raster.data(), 0)) return;
  constexpr float kTolerance = 1.0f / 255.0f + 1e-4f;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t v = raster[size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)];
      const float want[4] = {TIFFGetR(v) / 255.0f, TIFFGetG(v) / 255.0f, TIFFGetB(v) / 255.0f,
                             TIFFGetA(v) / 255.0f};
      ZUtils::AColor got = image.at(x, y);
      if (!own) {
        // The conversion's pixels pass through; its alpha only for four samples.
        if (samples != 4) expect(got[3] == 1.0f, "the RGBA conversion's image is opaque");
        for (int k = 0; k < (samples == 4 ? 4 : 3); ++k)
          expect(std::fabs(got[k] - want[k]) <= 1e-6f, "the RGBA conversion's pixels pass through");
        continue;
      }
      if (alpha == Alpha::Unassociated)
        for (int k = 0; k < 3; ++k) got[k] *= got[3];
      const int channels = alpha == Alpha::None ? 3 : 4;
      for (int k = 0; k < channels; ++k)
        expect(std::fabs(got[k] - want[k]) <= kTolerance, "pixels equal libtiff's RGBA read within 1/255");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = fuzzsupport::writeScratch(data, size, ".tif");
  testsupport::RecordingImgBuffer first(fuzzsupport::kMaxPixels), second(fuzzsupport::kMaxPixels);
  IMGINFO info;
  fuzzsupport::fillAllocations(0x00);
  const ZUtils::ErrorCode a = LoadTIFFile(path.c_str(), &first, &info);
  fuzzsupport::fillAllocations(0xff);
  const ZUtils::ErrorCode b = LoadTIFFile(path.c_str(), &second, nullptr);
  fuzzsupport::fillAllocations(-1);
  fuzzsupport::expectShape(a, first, "a read image was allocated");
  expect(a.code() == b.code(), "a second read, on a heap filled otherwise, ends the same way");
  if (a.code() == 0) {
    expect(fuzzsupport::samePixels(first, second),
           "a second read, on a heap filled otherwise, gives the same pixels");
    libtiffAgrees(path, first);
  }
  FuzzTifParams params;
  std::vector<TIFFLevelTileSize> tiles;
  if (LoadTIFHeaderEx(path.c_str(), &params, &tiles).code() == 0 && params.tiled)
    expect(params.levelCount >= 2 && tiles.size() == size_t(params.levelCount), "levels and their tiles");
  char hash[64];
  (void)getTIFStoredHash(path.c_str(), hash, sizeof hash);
  std::remove(path.c_str());
  return 0;
}
