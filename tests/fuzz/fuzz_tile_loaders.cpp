// libFuzzer target: the tile loaders of mip-mapped TIFF and OpenEXR textures
// (the first byte picks which) and the classification of the file. Every
// tile read either succeeds or carries an image error code, nothing lands
// outside the tiles of its level, reading every tile of a TIFF file again in
// the opposite order, or by a second loader on a heap filled otherwise, gives the same pixels inside
// the level, and the classification stays in its ranges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "support/fuzz_malloc_hooks.h"
#include "utils/imagefile/bitmap_buffer_type.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/imagefile/tif_reader.h"

using fuzzsupport::expect;

namespace {

// Levels of more pixels are skipped: repeated sinks of the readers' limit make the sanitizer's
// allocator hold more than the fuzzer's memory limit.
constexpr int64_t kMaxLevelPixels = int64_t(1) << 16;

struct LevelRead {
  std::vector<testsupport::RecordingImgBuffer> sinks;
  // Per level, per tile (row-major): the read's code.
  std::vector<std::vector<int>> codes;
};

// Every tile of every level small enough to hold, into one sink per level.
LevelRead readLevels(ZUtils::MipMapTileLoaderParams& loader, bool reverse) {
  LevelRead read;
  std::vector<testsupport::RecordingImgBuffer>& sinks = read.sinks;
  read.codes.resize(size_t(loader.levelCount));
  for (int l = 0; l < loader.levelCount; ++l) {
    const ZUtils::MipMapLevel& level = loader.levels[l];
    sinks.emplace_back(fuzzsupport::kMaxPixels);
    const int64_t w = int64_t(level.tilesX) * loader.tileWidth, h = int64_t(level.tilesY) * loader.tileHeight;
    if (level.tilesX <= 0 || level.tilesY <= 0 || w <= 0 || h <= 0 || w * h > kMaxLevelPixels) continue;
    sinks.back().setSize(int(w), int(h));
    sinks.back().allocate();
  }
  for (int i = 0; i < loader.levelCount; ++i) {
    const int l = reverse ? loader.levelCount - 1 - i : i;
    testsupport::RecordingImgBuffer& sink = sinks[size_t(l)];
    if (!sink.allocated) continue;
    const ZUtils::MipMapLevel& level = loader.levels[l];
    for (int k = 0; k < level.tilesX * level.tilesY; ++k) {
      const int tx = reverse ? (level.tilesX * level.tilesY - 1 - k) % level.tilesX : k % level.tilesX;
      const int ty = reverse ? (level.tilesX * level.tilesY - 1 - k) / level.tilesX : k / level.tilesX;
      const int code = loader.loadTile(tx, ty, l, &sink).code();
      expect(code >= 0 && code <= 7, "a tile read fails with an image error code");
      read.codes[size_t(l)].push_back(code);
    }
    if (reverse) std::reverse(read.codes[size_t(l)].begin(), read.codes[size_t(l)].end());
    expect(sink.outsideWrites == 0, "no pixel outside the level's tiles");
  }
  return read;
}

// Tiles both reads took, inside the level: the rest of an edge tile holds whatever the loader's
// buffer held before.
void expectSameTiles(const ZUtils::MipMapTileLoaderParams& loader, const LevelRead& first,
                     const LevelRead& again, const char* what) {
  for (size_t l = 0; l < first.sinks.size() && l < again.sinks.size(); ++l) {
    const ZUtils::MipMapLevel& level = loader.levels[l];
    if (!first.sinks[l].allocated || !again.sinks[l].allocated) continue;
    for (int y = 0; y < level.height && y < first.sinks[l].height; ++y)
      for (int x = 0; x < level.width && x < first.sinks[l].width; ++x) {
        const size_t tile = size_t(y / loader.tileHeight) * size_t(level.tilesX) + size_t(x / loader.tileWidth);
        if (first.codes[l][tile] != 0 || again.codes[l][tile] != 0) continue;
        const ZUtils::AColor a = first.sinks[l].at(x, y), b = again.sinks[l].at(x, y);
        for (int k = 0; k < 4; ++k) expect(a[k] == b[k] || (a[k] != a[k] && b[k] != b[k]), what);
      }
  }
}

template <class Loader, class ReadHeader>
void driveLoader(const std::string& path, ReadHeader readHeader, bool compareReads) {
  Loader loader(nullptr);
  loader.fileName = path.c_str();
  if (readHeader(path.c_str(), &loader).code() != 0 || !loader.tiled) return;
  expect(loader.levelCount >= 2 && loader.levels, "a tiled file has levels");
  fuzzsupport::fillAllocations(0x00);
  const auto first = readLevels(loader, false);
  const auto again = readLevels(loader, true);
  fuzzsupport::fillAllocations(-1);
  // OpenEXR reads a damaged file differently once its stream has moved, so only TIFF files
  // promise these.
  if (compareReads) {
    expectSameTiles(loader, first, again, "tiles read again give the same pixels");
    Loader other(nullptr);
    other.fileName = path.c_str();
    fuzzsupport::fillAllocations(0xff);
    const bool read = readHeader(path.c_str(), &other).code() == 0 && other.levelCount == loader.levelCount;
    const auto otherHeap = read ? readLevels(other, false) : LevelRead();
    fuzzsupport::fillAllocations(-1);
    expect(read, "the header reads again");
    for (size_t l = 0; l < first.codes.size(); ++l)
      expect(first.codes[l] == otherHeap.codes[l],
             "a loader on a heap filled otherwise reads the same tiles");
    expectSameTiles(loader, first, otherHeap, "a loader on a heap filled otherwise gives the same pixels");
  }
  // Out-of-range requests are refused, not read.
  testsupport::RecordingImgBuffer sink(fuzzsupport::kMaxPixels);
  expect(loader.loadTile(-1, 0, 0, &sink).code() != 0, "a negative tile is refused");
  expect(loader.loadTile(0, 0, loader.levelCount + 3, &sink).code() != 0, "a missing level is refused");
  loader.close();
  expect(loader.loadTile(0, 0, 0, &sink).code() != 0, "a closed loader reads nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const bool exr = data[0] & 1;
  const std::string path = fuzzsupport::writeScratch(data + 1, size - 1, exr ? ".exr" : ".tif");
  if (exr)
    driveLoader<ZUtils::EXRTileLoaderParams>(
        path, [](const char* p, ZUtils::MipMapTileLoaderParams* l) { return LoadEXRHeaderEx(p, l); }, false);
  else
    driveLoader<ZUtils::TIFTileLoaderParams>(
        path, [](const char* p, ZUtils::MipMapTileLoaderParams* l) { return LoadTIFHeaderEx(p, l); }, true);
  int tiledKind = -1, colour = -1;
  const int code = ZUtils::getBitmapBufferType(path.c_str(), &tiledKind, &colour);
  expect(code >= 0 && code <= 12 && tiledKind >= 0 && tiledKind <= 2 && (colour == 0 || colour == 1),
         "a classification in range");
  std::remove(path.c_str());
  return 0;
}
