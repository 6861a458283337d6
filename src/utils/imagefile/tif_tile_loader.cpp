// Tiles of mip-mapped TIFF textures: one directory per level, read one tile
// at a time from a file that stays open for the loader's life. Layouts the
// sample decoder knows take the fast path; the others go through libtiff's
// RGBA conversion.
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/core/critical_section.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/imagefile/tif_reader.h"

namespace ZUtils {

namespace {

// The open TIFF and its in-use mark, as an open-file pool would hold them.
struct TIFFHandleHolder {
  TIFF* tif = nullptr;
  bool busy = false;
  ~TIFFHandleHolder() {
    if (tif) TIFFClose(tif);
  }
};

// Marks the handle busy for one scope and clears the mark on every return. The holder must outlive
// it.
struct BusyMark {
  explicit BusyMark(TIFFHandleHolder* h) : holder(h) { holder->busy = true; }
  ~BusyMark() { holder->busy = false; }
  TIFFHandleHolder* holder;
};

}  // namespace

// State kept between loadTile calls and used under its lock. The raster serves only the RGBA
// route. The planes, placement and palette serve only the fast one.
struct TIFTileLoaderParams::FileData {
  CriticalSection lock;
  std::unique_ptr<TIFFHandleHolder> handle;
  void* filePool = nullptr;
  // Set after the first attempt whatever its outcome, so init runs just once.
  int32_t initialised = 0;
  // The directory libtiff currently stands on, or -1 when unknown, which forces the next loadTile
  // to select one.
  int32_t currentDirectory = -1;
  bool fastPath = false;
  std::vector<uint32_t> raster;
  int sampleFormat = SAMPLEFORMAT_UINT;
  int photometric = 0;
  int planarConfig = PLANARCONFIG_CONTIG;
  int bits = 8;
  int64_t tileBytes = 0;
  std::vector<uint8_t> planes[4];
  TIFFPlacement placement;
  std::vector<float> colourTable;
  // Per level {tile width, tile height}, read when the level is selected.
  std::vector<TIFFLevelTileSize> levelTiles;

  ErrorCode init(const TIFTileLoaderParams& params);
};

// Opens the file, picks the route and allocates the buffers for it, all sized by a level 0 tile so
// that later levels can reuse them.
ErrorCode TIFTileLoaderParams::FileData::init(const TIFTileLoaderParams& params) {
  currentDirectory = -1;
  if (!params.tiled) return makeImgError(kImgErrorNotSupported);
  setupTIFFLibrary();
  auto opened = std::make_unique<TIFFHandleHolder>();
  opened->tif = TIFFOpenWithRetry(params.fileName, "r");
  if (!opened->tif) return makeOpenFileError("TIFFileData::init");
  // The handle is stored only once the file is open, so a null handle means that opening failed.
  handle = std::move(opened);
  BusyMark mark(handle.get());
  TIFF* tif = handle->tif;
  uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG, photo = 0;
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) || format == SAMPLEFORMAT_VOID)
    format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
  const int samples = params.channels;
  bits = samples > 0 ? params.bitsPerPixel / samples : 0;
  sampleFormat = format;
  photometric = photo;
  planarConfig = planar;
  // Room for at least one level. Entries other than level 0 stay at zero size until loadTile
  // selects them.
  levelTiles.assign(size_t(std::max(params.levelCount, 1)), TIFFLevelTileSize{});
  levelTiles[0] = {params.tileWidth, params.tileHeight};
  fastPath = isTIFFOwnLayout(samples, hasPhotometric, photo, planar, format, bits, compression);
  const int64_t tilePixels = int64_t(params.tileWidth) * params.tileHeight;
  // Computed in 64 bits and capped at a quarter of INT_MAX, so the four raster bytes per pixel
  // stay within an int, as does the pixel count loadTile passes to the decoder.
  if (params.tileWidth <= 0 || params.tileHeight <= 0 || tilePixels > INT_MAX / 4)
    return makeImgError(kImgErrorNoMemory);
  // What libtiff reads a tile into, before it is asked to.
  if (ErrorCode tooLarge = checkImageDecodeSize("TIFFileData::init", params.tileWidth, params.tileHeight, samples, bits))
    return tooLarge;
  if (!fastPath) {
    try {
      raster.assign(size_t(tilePixels), 0);
    } catch (const std::bad_alloc&) {
      return makeImgError(kImgErrorNoMemory);
    }
    return {};
  }
  placement = TIFFPlacement();
  placement.width = params.width;
  placement.height = params.height;
  placement.orientation = orientation;
  placement.tiled = true;
  placement.tileWidth = params.tileWidth;
  placement.tileHeight = params.tileHeight;
  if (photo == PHOTOMETRIC_LOGL || photo == PHOTOMETRIC_LOGLUV) {
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    uint16_t floatBits = 32;
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &floatBits)) bits = floatBits;
  }
  if (photo == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (buildTIFFColourTable(tif, photo, bits, colourTable)) return makeImgError(kImgErrorReading);
  // Asked for only now, because the codec modes set above can change the size of a decoded tile.
  tileBytes = TIFFTileSize64(tif);
  // A partial tile's rows are spread to the full tile width in place.
  const int64_t spread = tilePixels * std::max(params.bytesPerPixel, 1);
  const int64_t planeBytes = std::max(tileBytes, spread);
  const int planeCount = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  try {
    for (int s = 0; s < planeCount; ++s) planes[s].assign(size_t(planeBytes), 0);
  } catch (const std::bad_alloc&) {
    return makeImgError(kImgErrorNoMemory);
  }
  return {};
}

// Nothing is opened here. The file is first touched by loadTile, so creating a loader is cheap.
TIFTileLoaderParams::TIFTileLoaderParams(void* filePool) : m_filePool(filePool), m_fileData(new FileData) {
  m_fileData->filePool = filePool;
}

TIFTileLoaderParams::~TIFTileLoaderParams() { close(); }

void TIFTileLoaderParams::close() {
  // Closes the file through the handle's destructor. The lock goes with it, so no loadTile may
  // still be running. A second call deletes null, which does nothing, and later loads return a
  // reading error.
  delete m_fileData;
  m_fileData = nullptr;
}

namespace {

// Rows of `rows` x `packedBytes` stored one after another become rows of
// `fullBytes`, last row first so nothing is overwritten before it moves.
void spreadRows(uint8_t* data, int rows, int64_t packedBytes, int64_t fullBytes) {
  // Row 0 is already in place. With 3 rows of 6 bytes spread to 8, row 2 moves from 12 to 16 and
  // then row 1 from 6 to 8. Those ranges overlap, so memmove is required.
  for (int r = rows - 1; r > 0; --r) std::memmove(data + r * fullBytes, data + r * packedBytes, size_t(packedBytes));
}

}  // namespace

ErrorCode TIFTileLoaderParams::loadTile(int tileX, int tileY, int level, ImgBuffer* sink) {
  FileData* d = m_fileData;
  if (!d) return makeImgError(kImgErrorReading);
  // The directory position, the buffers and the placement are shared, so tiles of one loader are
  // decoded one at a time.
  ScopedCriticalSection guard(d->lock);
  if (!d->initialised) {
    d->init(*this);  // a failure shows as a missing file below
    d->initialised = 1;
  }
  if (!d->handle || !d->handle->tif || level < 0 || level >= int(d->levelTiles.size()))
    return makeImgError(kImgErrorReading);
  BusyMark mark(d->handle.get());
  TIFF* tif = d->handle->tif;
  // Selecting a directory makes libtiff read it again, so consecutive tiles of the same level skip
  // this.
  if (level != d->currentDirectory) {
    if (!TIFFSetDirectory(tif, tdir_t(level))) {
      d->currentDirectory = -1;
      return makeImgError(kImgErrorReading);
    }
    uint16_t photo = 0;
    // A newly selected directory starts with the codec's default colour mode, so RGB output is
    // requested again for each level.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo) && photo == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // The buffers hold one tile of level 0; the header reader refuses larger ones, and so does this.
    const bool fits = tw <= uint32_t(tileWidth) && th <= uint32_t(tileHeight) &&
                      (!d->fastPath || TIFFTileSize64(tif) <= int64_t(d->planes[0].size()));
    // A level that does not fit is recorded as 0x0, and the size test below turns that into a
    // format error.
    d->levelTiles[size_t(level)] = fits ? TIFFLevelTileSize{int32_t(tw), int32_t(th)} : TIFFLevelTileSize{};
    d->currentDirectory = level;
  }
  const int tw = d->levelTiles[size_t(level)].width, th = d->levelTiles[size_t(level)].height;
  if (tw <= 0 || th <= 0) return makeImgError(kImgErrorFileFormat);
  const bool partial = tw < tileWidth || th < tileHeight;
  // Positions are multiples of level 0's tile size. The products are formed in 64 bits and checked
  // before being narrowed to int.
  const int64_t x0 = int64_t(tileX) * tileWidth, y0 = int64_t(tileY) * tileHeight;
  if (tileX < 0 || tileY < 0 || x0 > INT_MAX || y0 > INT_MAX) return makeImgError(kImgErrorReading);

  if (!d->fastPath) {
    if (!TIFFReadRGBATile(tif, uint32_t(x0), uint32_t(y0), d->raster.data())) return makeImgError(kImgErrorReading);
    constexpr float kScale = 1.0f / 256.0f;
    for (int r = 0; r < th; ++r) {
      // The raster is packed at this level's own tile width and starts with the bottom row: in a
      // tile 256 high, raster row 0 goes to y0 + 255.
      const uint32_t* row = d->raster.data() + size_t(r) * size_t(tw);
      for (int c = 0; c < tw; ++c) {
        const uint32_t p = row[c];
        sink->setPixel(int(x0) + c, int(y0 + th - 1 - r),
                       AColor(TIFFGetR(p) * kScale, TIFFGetG(p) * kScale, TIFFGetB(p) * kScale, TIFFGetA(p) * kScale));
      }
    }
    return {};
  }

  // A smaller tile is accepted only at the origin, where it covers its whole level. The remainder
  // test makes sure that each sample takes whole bytes.
  if ((partial && (x0 != 0 || y0 != 0)) || channels <= 0 || bytesPerPixel % channels != 0)
    return makeImgError(kImgErrorFileFormat);
  TIFFPlacement& p = d->placement;
  p.sink = sink;
  // Pixels past the level's edge are dropped, and orientation flips within the level.
  p.width = levelCount > level ? levels[level].width : width;
  p.height = levelCount > level ? levels[level].height : height;
  p.tileX = int(x0);
  p.tileY = int(y0);
  TIFFSampleDecoder decoder;
  decoder.sampleFormat = d->sampleFormat;
  decoder.planarConfig = d->planarConfig;
  decoder.photometric = d->photometric;
  decoder.bits = d->bits;
  decoder.samples = channels;
  decoder.table = d->colourTable.empty() ? nullptr : d->colourTable.data();
  const bool separate = d->planarConfig == PLANARCONFIG_SEPARATE;
  const int planeCount = separate ? channels : 1;
  // One plane holds one sample of each pixel: 8-bit RGB takes 1 byte per pixel in separate planes
  // and 3 when contiguous.
  const int64_t pixelBytes = separate ? bytesPerPixel / channels : bytesPerPixel;
  for (int s = 0; s < planeCount; ++s) {
    std::vector<uint8_t>& plane = d->planes[s];
    // libtiff checks that the position lies inside this level before the tile number is computed
    // from it.
    if (!TIFFCheckTile(tif, uint32_t(x0), uint32_t(y0), 0, uint16_t(s))) return makeImgError(kImgErrorReading);
    const uint32_t tile = TIFFComputeTile(tif, uint32_t(x0), uint32_t(y0), 0, uint16_t(s));
    // A damaged tile can decode short; its rest must not be the last tile's.
    std::fill(plane.begin(), plane.end(), uint8_t(0));
    const tmsize_t got = TIFFReadEncodedTile(tif, tile, plane.data(), tmsize_t(plane.size()));
    if (got < 0) return makeImgError(kImgErrorReading);
    // The decoder steps through rows of level 0's tile width, so narrower rows are moved to that
    // pitch. Columns past tw may hold leftovers, but they lie outside the level and are dropped
    // when placed.
    if (partial) spreadRows(plane.data(), th, tw * pixelBytes, int64_t(tileWidth) * pixelBytes);
    // The reader gets the whole buffer and not just the bytes received, since spread rows reach
    // beyond that count.
    decoder.readers[s].reset(plane.data(), plane.size());
  }
  // The whole tile is one run, so the placement derives each row from the pixel index and tileY
  // stays fixed.
  decodeTIFFSamples(decoder, p, tileWidth * tileHeight);
  return {};
}

}  // namespace ZUtils
