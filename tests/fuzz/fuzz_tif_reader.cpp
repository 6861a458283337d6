// libFuzzer target: the TIFF reader, its tiled-texture header and the stored
// hash. A failure carries an image error code and leaves the sink empty
// when decoding began; an image fills its declared size, nothing lands
// outside it, and a second read gives the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "utils/imagefile/tif_reader.h"

using fuzzsupport::expect;

namespace {

struct FuzzTifParams : ZUtils::MipMapTileLoaderParams {
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override { return {}; }
  void close() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = fuzzsupport::writeScratch(data, size, ".tif");
  testsupport::RecordingImgBuffer first(fuzzsupport::kMaxPixels), second(fuzzsupport::kMaxPixels);
  IMGINFO info;
  const ZUtils::ErrorCode a = LoadTIFFile(path.c_str(), &first, &info);
  fuzzsupport::expectShape(a, first, "a read image was allocated");
  if (a.code() == 0) {
    expect(LoadTIFFile(path.c_str(), &second, nullptr).code() == 0 && fuzzsupport::samePixels(first, second),
           "a second read gives the same pixels");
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
