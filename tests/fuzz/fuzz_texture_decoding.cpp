// libFuzzer target: texture decoding of in-memory image files. The first
// byte picks the format name and the content options, the rest is the file.
// A decode keeps its promises: a failure leaves the texture data as it was,
// a success describes level 0 consistently (channels, format, a 256-byte
// multiple pitch, an array holding every row) and decoding again, on a heap
// filled otherwise, gives the same texels (so none is left as the memory
// held it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/fuzz_image_helpers.h"
#include "support/fuzz_malloc_hooks.h"
#include "utils/image/img_info.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"
#include "zvdx/materials/texture_manager_threads.h"

using fuzzsupport::expect;

// Requests made here carry empty handles only, which never reach the
// texture manager the library links.

namespace {

const void* levelZero(const zvdx::TextureData& d) {
  return d.bitsPerChannel == 8 ? static_cast<const void*>(d.pixels8.data())
         : d.bitsPerChannel == 16 ? static_cast<const void*>(d.pixels16.data())
                                  : static_cast<const void*>(d.pixelsFloat.data());
}

int64_t levelZeroCount(const zvdx::TextureData& d) {
  return d.bitsPerChannel == 8 ? d.pixels8.count() : d.bitsPerChannel == 16 ? d.pixels16.count() : d.pixelsFloat.count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  // The readers hold a whole decoded image, some of them twice: keep the
  // declared size small (a real image of the limit's size is not a fault).
  {
    IMGINFO header;
    const int which = data[0] % 5;
    const ZUtils::ErrorCode e = which == 0   ? LoadJPGArrayHeader(data + 1, size - 1, &header)
                                : which == 2 ? LoadBMPArrayHeader(data + 1, size - 1, &header)
                                             : LoadPNGArrayHeader(data + 1, size - 1, &header);
    if (e.isEmpty() && uint64_t(uint32_t(header.width)) * uint32_t(header.height) > uint64_t(fuzzsupport::kMaxPixels))
      return 0;
  }
  static const char* const kFormats[] = {"jpg", "png", "bmp", "PNG", "tga"};
  const uint8_t selector = data[0];
  zvdx::TextureLoadRequest request;
  request.format = kFormats[selector % 5];
  request.keyOptions.forLinearNormalMapInTangentSpace = (selector & 8) != 0;
  request.keyOptions.blue2ZMode = (selector & 16) ? 2 : 0;
  request.keyOptions.signedValues = (selector & 32) != 0;
  request.memoryFile = ZUtils::PtrArray<uint8_t>(int32_t(size - 1));
  std::memcpy(request.memoryFile.data(), data + 1, size - 1);

  zvdx::TextureData first;
  std::string error;
  fuzzsupport::fillAllocations(0x00);
  zvdx::TextureManagerLoadThread::loadTexture(error, first, request);
  fuzzsupport::fillAllocations(-1);
  if (!error.empty() || first.bitsPerChannel == 0) {
    expect(first.flags == 0 && first.channels == 0 && first.dxgiFormat == 0 && !levelZero(first),
           "a failed decode leaves the data alone");
    return 0;
  }
  const int element = first.bitsPerChannel / 8;
  expect(first.channels >= 1 && first.channels <= 4, "one to four channels");
  expect(first.dxgiFormat == zvdx::TextureManager::dxgiFormatFor(first.channels, first.bitsPerChannel,
                                                                   request.keyOptions.signedValues),
         "the format follows channels and width");
  expect(first.rowPitch[0] % 256 == 0 && (first.mipWidth[0] == 0 || first.rowPitch[0] > 0),
         "the pitch is a multiple of 256 bytes");
  expect(int64_t(first.mipWidth[0]) * first.channels * element <= first.rowPitch[0], "a row fits its pitch");
  expect(first.mipWidth[0] <= uint32_t(zvdx::kTextureMaxSize) && first.mipHeight[0] <= uint32_t(zvdx::kTextureMaxSize),
         "the size limit holds");
  expect(levelZeroCount(first) * element >= int64_t(first.rowPitch[0]) * first.mipHeight[0],
         "the array holds every row");
  expect(first.flags & zvdx::kTextureSRGB ? false : true, "in-memory images are never sRGB");

  zvdx::TextureData second;
  fuzzsupport::fillAllocations(0xff);
  zvdx::TextureManagerLoadThread::loadTexture(error, second, request);
  fuzzsupport::fillAllocations(-1);
  expect(error.empty() && second.rowPitch[0] == first.rowPitch[0] && second.mipHeight[0] == first.mipHeight[0] &&
             second.channels == first.channels,
         "decoding again gives the same description");
  const size_t row = size_t(first.mipWidth[0]) * size_t(first.channels) * size_t(element);
  for (uint32_t y = 0; row > 0 && y < first.mipHeight[0]; ++y)
    expect(std::memcmp(static_cast<const uint8_t*>(levelZero(first)) + size_t(y) * size_t(first.rowPitch[0]),
                       static_cast<const uint8_t*>(levelZero(second)) + size_t(y) * size_t(first.rowPitch[0]),
                       row) == 0,
           "decoding again gives the same texels");
  return 0;
}
