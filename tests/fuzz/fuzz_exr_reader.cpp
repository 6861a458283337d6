// libFuzzer target: the OpenEXR reader, its header readers and the stored
// hash. Nothing escapes as an exception; a failure carries an image error
// code; an image fills its data window; a second read, on a heap filled
// otherwise, gives the same pixels.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfVersion.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "support/fuzz_malloc_hooks.h"
#include "utils/imagefile/exr_reader.h"

using fuzzsupport::expect;

namespace {

struct FuzzExrParams : ZUtils::MipMapTileLoaderParams {
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override { return {}; }
  void close() override {}
};

bool fuzzExrComplete(const std::string& path) {
  try {
    return Imf::InputFile(path.c_str()).isComplete();
  } catch (...) {
    return false;
  }
}

// Whether a chunk (a block of lines, or a tile) of an uncompressed or
// zip-compressed file holds, or inflates to, fewer bytes than its pixels
// need: OpenEXR 3.1 takes such a chunk and decodes the rest of its pixels
// from its own uncleared buffer, which nothing the reader does can fill.
bool chunkIsShort(const std::string& path) {
  try {
    Imf::InputFile file(path.c_str());
    const Imf::Header& header = file.header();
    const Imf::Compression compression = header.compression();
    const bool zip = compression == Imf::ZIP_COMPRESSION || compression == Imf::ZIPS_COMPRESSION;
    if (!zip && compression != Imf::NO_COMPRESSION) return false;
    const auto samples = [](int64_t sampling, int64_t a, int64_t b) {
      const auto floorDiv = [](int64_t x, int64_t s) { return x >= 0 ? x / s : -((-x + s - 1) / s); };
      return sampling > 0 ? floorDiv(b, sampling) - floorDiv(a - 1, sampling) : 0;
    };
    // The bytes of the pixels of a box.
    const auto boxBytes = [&](const Imath::Box2i& box) {
      size_t bytes = 0;
      for (int64_t y = box.min.y; y <= box.max.y; ++y)
        for (auto c = header.channels().begin(); c != header.channels().end(); ++c)
          if (samples(c.channel().ySampling, y, y) == 1)
            bytes += size_t(samples(c.channel().xSampling, box.min.x, box.max.x)) *
                     (c.channel().type == Imf::HALF ? 2 : 4);
      return bytes;
    };
    const auto shortChunk = [&](const char* data, int size, size_t expected) {
      if (size_t(size) == expected) return false;  // stored as it is
      if (!zip || size <= 0 || !data) return size < 0 || size_t(size) < expected;
      std::vector<Bytef> out(expected + 1);
      uLongf length = uLongf(out.size());
      return uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(data), uLong(size)) == Z_OK &&
             length < expected;
    };
    if (!Imf::isTiled(file.version())) {
      const Imath::Box2i& window = header.dataWindow();
      const int lines = compression == Imf::ZIP_COMPRESSION ? 16 : 1;  // ZIPS and none hold one
      for (int y0 = window.min.y; y0 <= window.max.y; y0 += lines) {
        const Imath::Box2i block(Imath::V2i(window.min.x, y0), Imath::V2i(window.max.x, std::min(y0 + lines - 1, window.max.y)));
        const char* data = nullptr;
        int size = 0;
        file.rawPixelData(y0, data, size);
        if (shortChunk(data, size, boxBytes(block))) return true;
      }
      return false;
    }
    Imf::TiledInputFile tiles(path.c_str());
    int count = 0;
    for (int ly = 0; ly < tiles.numYLevels(); ++ly)
      for (int lx = 0; lx < tiles.numXLevels(); ++lx)
        if (tiles.isValidLevel(lx, ly)) count += tiles.numXTiles(lx) * tiles.numYTiles(ly);
    for (int i = 0; i < count; ++i) {
      int dx = 0, dy = 0, lx = 0, ly = 0, size = 0;
      const char* data = nullptr;
      tiles.rawTileData(dx, dy, lx, ly, data, size);
      if (shortChunk(data, size, boxBytes(tiles.dataWindowForTile(dx, dy, lx, ly)))) return true;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // OpenEXR sizes its line tables and buffers by the header's windows: keep
  // them within what the sink would take (the library's own limit).
  Imf::Header::setMaxImageSize(2048, 2048);
  Imf::Header::setMaxTileSize(1024, 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = fuzzsupport::writeScratch(data, size, ".exr");
  testsupport::RecordingImgBuffer first(fuzzsupport::kMaxPixels), second(fuzzsupport::kMaxPixels);
  IMGINFO info, header;
  fuzzsupport::fillAllocations(0x00);
  const ZUtils::ErrorCode a = LoadEXRFile(path.c_str(), &first, &info);
  fuzzsupport::fillAllocations(-1);
  fuzzsupport::expectShape(a, first, "a read image was allocated");
  if (a.code() == 0) {
    expect(first.floatWrites == int64_t(first.width) * first.height, "every pixel written");
    // OpenEXR 3.1 decodes a short chunk of a damaged file (its offsets
    // rebuilt from the chunks found, or a chunk stored or inflated short)
    // past the end of what it decompressed, into its own uncleared buffer:
    // only complete files without such a chunk promise the same pixels
    // twice.
    fuzzsupport::fillAllocations(0xff);
    const bool again = LoadEXRFile(path.c_str(), &second, nullptr).code() == 0;
    fuzzsupport::fillAllocations(-1);
    const bool same = again && fuzzsupport::samePixels(first, second);
    expect(same || !fuzzExrComplete(path) || chunkIsShort(path), "a second read gives the same pixels");
    expect(LoadEXRHeader(path.c_str(), &header).code() == 0 && header.width == info.width &&
               header.channels == info.channels && header.bitsPerPixel == info.bitsPerPixel,
           "the header read agrees");
  }
  FuzzExrParams params;
  const ZUtils::ErrorCode ex = LoadEXRHeaderEx(path.c_str(), &params);
  expect(ex.code() == 0 || ex.code() == 2, "header errors are OpenEXR errors");
  if (ex.code() == 0 && params.tiled)
    expect(params.levelCount >= 2 && params.levels, "a tiled texture has levels");
  char hash[64];
  (void)getEXRStoredHash(path.c_str(), hash, sizeof hash);
  std::remove(path.c_str());
  return 0;
}
