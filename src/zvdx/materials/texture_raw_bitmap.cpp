// RawBitmapBuffer plug-ins into texture data: the pixel list holds the rows'
// bytes packed into 32-bit words, first row first; the texture stores them
// bottom-up at a 256-byte pitch, as the image loaders do.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/materials/texture_manager_threads.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// One supported layout. channels counts what the plug-in supplies per pixel, which can be fewer
// than the texture stores: type 4 brings three and is stored as four.
struct RawPixelType {
  int32_t type;
  int32_t bytesPerChannel;
  int32_t channels;
  bool sRGB;
};

constexpr RawPixelType kRawPixelTypes[] = {
    {0, 1, 4, true},   // B, G, R, A bytes
    {1, 4, 4, false},  // four floats
    {4, 1, 3, true},   // B, G, R bytes
    {6, 4, 1, false},  // one float
    {7, 1, 1, false},  // one byte
};

int rawParamInt(ZUtils::ZorvPlugin* plugin, const char* name) {
  return getParamInt(plugin, getParamIndex(plugin, name), 0, 0.0);
}

}  // namespace

// Every check that can fail sets error and returns before data is touched, so a failed request
// leaves data as it came in and an empty error means the texture was filled.
void TextureManagerLoadThread::convertRawBitmap(std::string& error, TextureData& data,
                                                const TextureLoadRequest& request) {
  error.clear();
  ZUtils::ZorvPlugin* plugin = request.rawBitmap;
  const int pixelsType = rawParamInt(plugin, "pixels_type");
  const RawPixelType* kind = nullptr;
  for (const RawPixelType& t : kRawPixelTypes)
    if (t.type == pixelsType) kind = &t;
  if (!kind) {
    error = "Unsupported value for RawBitmapBuffer::pixels_type";
    return;
  }
  const int width = rawParamInt(plugin, "width"), height = rawParamInt(plugin, "height");
  if (width < 1 || height < 1) {
    error = "Invalid bitmap size in RawBitmapBuffer";
    return;
  }
  if (width > kTextureMaxSize || height > kTextureMaxSize) {
    error = textureTooLargeError(uint32_t(width), uint32_t(height));
    return;
  }

  std::vector<int32_t> words;
  // The pixels are asked for as one list first; only when that comes back empty are they fetched
  // element by element.
  if (ZUtils::ZorvPluginParameter* param = plugin->getParameter("pixels")) {
    ZUtils::PtrArray<int> whole;
    param->getIntList(whole, 0.0);
    if (whole.count() > 0) {
      words.assign(whole.begin(), whole.end());
    } else {
      int n = param->getCount(0.0);
      n = n < 0 ? 1 : n;  // a value that is not a list counts as one element
      for (int i = 0; i < n; ++i) words.push_back(param->getInt(i, 0.0));
    }
  }
  // Source rows are packed without padding, and surplus words are accepted. A 3 x 1 image of type
  // 4 needs 9 bytes, so three words (12 bytes) pass and two words (8 bytes) fail.
  const int64_t needed = int64_t(width) * height * kind->channels * kind->bytesPerChannel;
  if (words.empty() || int64_t(words.size()) * 4 < needed) {
    error = "Invalid pixel data in RawBitmapBuffer";
    return;
  }
  const uint8_t* source = reinterpret_cast<const uint8_t*>(words.data());

  // Float data within the unit range is kept as bytes.
  int32_t bytesPerChannel = kind->bytesPerChannel;
  std::vector<uint8_t> narrowed;
  if (bytesPerChannel == 4) {
    const int64_t values = int64_t(width) * height * kind->channels;
    const float* f = reinterpret_cast<const float*>(source);
    bool unit = true;
    // The small tolerance lets rounding noise around 0 and 1 still count as unit range. A NaN
    // fails both comparisons, so such an image stays in floats.
    for (int64_t i = 0; i < values && unit; ++i) unit = f[i] >= -0.000001f && f[i] <= 1.000001f;
    if (unit) {
      narrowed.resize(size_t(values));
      // Scaling by 256 gives each byte an equal share of the range: 0.5 becomes 128, while 1.0
      // gives 256 and is clamped to 255. The lower clamp catches the tiny negatives the tolerance
      // let through.
      for (int64_t i = 0; i < values; ++i)
        narrowed[size_t(i)] = uint8_t(std::fmin(std::fmax(std::floor(f[i] * 256.0f), 0.0f), 255.0f));
      source = narrowed.data();
      bytesPerChannel = 1;
    }
  }
  const bool swapFromPlugin = kind->type == 0;  // only bytes the plug-in gave as B, G, R, A
  // Three-byte pixels are widened to four because DXGI has no 24-bit colour format.
  const int32_t stored = kind->type == 4 ? 4 : kind->channels;
  // Rounds the row up to a multiple of 256: 100 pixels of 4 bytes take 400 bytes and get a pitch
  // of 512.
  const int64_t pitch = (int64_t(width) * stored * bytesPerChannel + 255) / 256 * 256;
  // The array is sized with a 32-bit count, so the 64-bit product has to be checked before it is
  // narrowed.
  if (pitch * height > INT32_MAX) {
    error = "cannot allocate memory";
    return;
  }
  ZUtils::PtrArray<uint8_t> bytes(int32_t(pitch * height));
  if (bytes.count() != pitch * height) {
    error = "cannot allocate memory";
    return;
  }
  const size_t sourceRow = size_t(width) * size_t(kind->channels) * size_t(bytesPerChannel);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source + size_t(y) * sourceRow;
    // Source row 0 lands in the last stored row, which gives the bottom-up order.
    uint8_t* dst = bytes.data() + size_t(height - 1 - y) * size_t(pitch);
    if (kind->type == 4) {
      for (int x = 0; x < width; ++x) {
        dst[4 * x] = src[3 * x + 2];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x];
        dst[4 * x + 3] = 255;
      }
    } else if (swapFromPlugin) {
      for (int x = 0; x < width; ++x) {
        dst[4 * x] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x];
        dst[4 * x + 3] = src[4 * x + 3];
      }
    } else {
      std::memcpy(dst, src, sourceRow);
    }
  }

  const int32_t bits = bytesPerChannel * 8;
  // The byte formats chosen here are the plain UNORM ones; that the colours are sRGB is carried by
  // the flag set below instead.
  data.dxgiFormat = bits == 32 ? (stored == 4 ? 2 : stored == 3 ? 6 : 41) : (stored == 4 ? 28 : 61);
  data.mipWidth[0] = uint32_t(width);
  data.mipHeight[0] = uint32_t(height);
  // The code follows the source's channel count, not the stored one, so type 4 still reports three
  // channels although its pixels now have a filled-in alpha.
  const uint32_t code = kind->channels == 1 ? 0u : kind->channels == 3 ? 2u : 3u;
  data.flags = code | (kind->sRGB ? kTextureSRGB : 0u);
  data.channels = stored;
  data.bitsPerChannel = bits;
  data.rowPitch[0] = int32_t(pitch);
  data.pixels8 = bytes;
}

}  // namespace zvdx
