// Tiles of mip-mapped OpenEXR textures, read one at a time from a file that
// stays open for the loader's life.
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>

#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/core/critical_section.h"
#include "utils/image/image_decode_limit.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/image/mip_map_file_services.h"

namespace ZUtils {

namespace {

constexpr int kTileReadBuffer = 4096;

// A tiled input file that carries the in-use mark of an open-file pool.
class CachedTiledInputFile : public EXRTiledInputFile {
 public:
  explicit CachedTiledInputFile(const char* fileName) : EXRTiledInputFile(fileName, kTileReadBuffer, 0) {}
  bool inUse = false;
};

struct InUseMark {
  explicit InUseMark(CachedTiledInputFile* f) : file(f) { file->inUse = true; }
  ~InUseMark() { file->inUse = false; }
  CachedTiledInputFile* file;
};

const char* textOf(const std::exception& e) {
  const char* t = e.what();
  return t && *t ? t : "NULL";
}

}  // namespace

struct EXRTileLoaderParams::FileData {
  CriticalSection lock;
  // One tile's window: four floats per entry, or value and alpha. Sized by
  // the tile read, not the header's tile size, and never cleared: OpenEXR
  // writes every entry of the window or the read fails.
  std::unique_ptr<float[]> pixels;
  size_t capacity = 0;
  std::unique_ptr<CachedTiledInputFile> file;
  void* filePool = nullptr;
  int32_t opened = 0;
  EXRChannelNames names;
};

EXRTileLoaderParams::EXRTileLoaderParams(void* filePool) : m_filePool(filePool), m_fileData(new FileData) {
  m_fileData->filePool = filePool;
}

EXRTileLoaderParams::~EXRTileLoaderParams() { close(); }

void EXRTileLoaderParams::close() {
  delete m_fileData;
  m_fileData = nullptr;
}

ErrorCode EXRTileLoaderParams::loadTile(int tileX, int tileY, int level, ImgBuffer* sink) {
  ErrorCode result;
  FileData* d = m_fileData;
  if (!d) return ErrorCode("EXRTileLoaderParams::loadTile", 2, "OpenEXR error: %s", "file closed");
  ScopedCriticalSection guard(d->lock);
  try {
    if (tileWidth <= 0 || tileHeight <= 0) throw Iex::InputExc("No tile size");
    const bool lum = channels < 3;
    const size_t entry = lum ? 2 : 4;
    if (!d->opened) {
      ensureEXRThreadPool();
      d->file.reset(new (std::nothrow) CachedTiledInputFile(fileName));
      // The channels the header reader chose, for the file as it is now.
      if (d->file) chooseEXRChannels(d->file->header(), d->names, nullptr);
      d->opened = 1;
    }
    if (!d->file) throw Iex::InputExc("Could not reuse EXR file from the file pool");
    InUseMark mark(d->file.get());
    CachedTiledInputFile& file = *d->file;
    const Imath::Box2i window = file.dataWindowForTile(tileX, tileY, level);
    const int64_t tw = tileWidth, th = tileHeight;
    const int64_t ww = int64_t(window.max.x) - window.min.x + 1, wh = int64_t(window.max.y) - window.min.y + 1;
    // The tile must fit the sink's tile, which is one level-0 tile.
    if (ww > tw || wh > th) throw Iex::InputExc("Tile larger than the file's tile size");
    if (ErrorCode tooLarge = checkImageDecodeSize("EXRTileLoaderParams::loadTile", ww, wh, int64_t(entry), 32))
      return tooLarge;
    const size_t n = size_t(ww) * size_t(wh) * entry;
    if (d->capacity < n) {
      d->pixels.reset();
      d->capacity = 0;
      d->pixels.reset(new (std::nothrow) float[n]);
      if (!d->pixels) throw Iex::InputExc("Out of memory for an EXR tile");
      d->capacity = n;
    }
    float* start = d->pixels.get();
    const size_t xStride = entry * sizeof(float);
    const size_t yStride = size_t(ww) * xStride;
    char* base = reinterpret_cast<char*>(start) -
                 (int64_t(window.min.y) * ww + window.min.x) * int64_t(xStride);
    Imf::FrameBuffer fb;
    if (lum) {
      fb.insert(d->names.luminance.ptr(), Imf::Slice(Imf::FLOAT, base, xStride, yStride, 1, 1, 0.0));
      fb.insert(d->names.alpha.ptr(), Imf::Slice(Imf::FLOAT, base + 4, xStride, yStride, 1, 1, 1.0));
    } else {
      fb.insert(d->names.red.ptr(), Imf::Slice(Imf::FLOAT, base, xStride, yStride, 1, 1, 0.0));
      fb.insert(d->names.green.ptr(), Imf::Slice(Imf::FLOAT, base + 4, xStride, yStride, 1, 1, 0.0));
      fb.insert(d->names.blue.ptr(), Imf::Slice(Imf::FLOAT, base + 8, xStride, yStride, 1, 1, 0.0));
      fb.insert(d->names.alpha.ptr(), Imf::Slice(Imf::FLOAT, base + 12, xStride, yStride, 1, 1, 1.0));
    }
    file.setFrameBuffer(fb);
    file.readTile(tileX, tileY, level);
    // The part of an edge tile beyond the level is transparent black.
    for (int row = 0; row < th; ++row) {
      for (int col = 0; col < tw; ++col) {
        if (row >= wh || col >= ww) {
          sink->setPixel(tileX * tileWidth + col, tileY * tileHeight + row, AColor(0, 0, 0, 0));
          continue;
        }
        const float* e = start + (size_t(row) * size_t(ww) + size_t(col)) * entry;
        const AColor c = lum ? AColor(e[0], e[0], e[0], e[1]) : AColor(e[0], e[1], e[2], e[3]);
        sink->setPixel(tileX * tileWidth + col, tileY * tileHeight + row, c);
      }
    }
  } catch (const std::exception& e) {
    result = ErrorCode("EXRTileLoaderParams::loadTile", 2, "OpenEXR error: %s", textOf(e));
  } catch (...) {
    result = ErrorCode("EXRTileLoaderParams::loadTile", 2, "OpenEXR error: %s", "NULL");
  }
  return result;
}

}  // namespace ZUtils
