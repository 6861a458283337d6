// libFuzzer target: the tile loaders of mip-mapped TIFF and OpenEXR textures
// (the first byte picks which) and the classification of the file. Every
// tile read either succeeds or carries an image error code, nothing lands
// outside the tiles of its level, reading every tile again in the opposite
// order gives the same pixels, and the classification stays in its ranges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "utils/bitmap_buffer_type.h"
#include "utils/exr_reader.h"
#include "utils/mip_map_file_services.h"
#include "utils/tif_reader.h"

using fuzzsupport::expect;

namespace {

// Every tile of every level small enough to hold, into one sink per level.
std::vector<testsupport::RecordingImgBuffer> readLevels(ZUtils::MipMapTileLoaderParams& loader, bool reverse) {
  std::vector<testsupport::RecordingImgBuffer> sinks;
  for (int l = 0; l < loader.levelCount; ++l) {
    const ZUtils::MipMapLevel& level = loader.levels[l];
    sinks.emplace_back(fuzzsupport::kMaxPixels);
    const int64_t w = int64_t(level.tilesX) * loader.tileWidth, h = int64_t(level.tilesY) * loader.tileHeight;
    if (level.tilesX <= 0 || level.tilesY <= 0 || w <= 0 || h <= 0 || w * h > fuzzsupport::kMaxPixels) continue;
    sinks.back().setSize(int(w), int(h));
    sinks.back().allocate();
  }
  for (int i = 0; i < loader.levelCount; ++i) {
    const int l = reverse ? loader.levelCount - 1 - i : i;
    testsupport::RecordingImgBuffer& sink = sinks[size_t(l)];
    if (!sink.allocated) continue;
    const ZUtils::MipMapLevel& level = loader.levels[l];
    for (int ty = 0; ty < level.tilesY; ++ty)
      for (int tx = 0; tx < level.tilesX; ++tx) {
        const int code = loader.loadTile(tx, ty, l, &sink).code();
        expect(code >= 0 && code <= 7, "a tile read fails with an image error code");
      }
    expect(sink.outsideWrites == 0, "no pixel outside the level's tiles");
  }
  return sinks;
}

template <class Loader, class ReadHeader>
void driveLoader(const std::string& path, ReadHeader readHeader) {
  Loader loader(nullptr);
  loader.fileName = path.c_str();
  if (readHeader(path.c_str(), &loader).code() != 0 || !loader.tiled) return;
  expect(loader.levelCount >= 2 && loader.levels, "a tiled file has levels");
  const auto first = readLevels(loader, false);
  const auto again = readLevels(loader, true);
  for (size_t l = 0; l < first.size(); ++l)
    expect(fuzzsupport::samePixels(first[l], again[l]), "tiles read again give the same pixels");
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
        path, [](const char* p, ZUtils::MipMapTileLoaderParams* l) { return LoadEXRHeaderEx(p, l); });
  else
    driveLoader<ZUtils::TIFTileLoaderParams>(
        path, [](const char* p, ZUtils::MipMapTileLoaderParams* l) { return LoadTIFHeaderEx(p, l); });
  int tiledKind = -1, colour = -1;
  const int code = ZUtils::getBitmapBufferType(path.c_str(), &tiledKind, &colour);
  expect(code >= 0 && code <= 12 && tiledKind >= 0 && tiledKind <= 2 && (colour == 0 || colour == 1),
         "a classification in range");
  std::remove(path.c_str());
  return 0;
}
