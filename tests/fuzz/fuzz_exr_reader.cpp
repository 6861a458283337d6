// libFuzzer target: the OpenEXR reader, its header readers and the stored
// hash. Nothing escapes as an exception; a failure carries an image error
// code; an image fills its data window; a second read gives the same pixels.
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/fuzz_image_helpers.h"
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
  const ZUtils::ErrorCode a = LoadEXRFile(path.c_str(), &first, &info);
  fuzzsupport::expectShape(a, first, "a read image was allocated");
  if (a.code() == 0) {
    expect(first.floatWrites == int64_t(first.width) * first.height, "every pixel written");
    // OpenEXR 3.1 decodes a short chunk of a damaged file (its offsets
    // rebuilt from the chunks found) past the end of what it decompressed,
    // into its own uncleared buffer: only complete files promise the same
    // pixels twice.
    const bool same = LoadEXRFile(path.c_str(), &second, nullptr).code() == 0 && fuzzsupport::samePixels(first, second);
    expect(same || !fuzzExrComplete(path), "a second read gives the same pixels");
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
