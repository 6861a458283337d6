// Decoding a texture request: the header decides element type and channel
// count, one loader per image-buffer type reads the pixels through the image
// library and shrinks what carries no information.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "utils/imagefile/bitmap_buffer_type.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"
#include "utils/image/img_info.h"
#include "utils/core/paths.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace zvdx {

// Both size checks, on the header in loadTexture and on the decoded buffer in loadWithPImgLib,
// build their message here, so a refusal reads the same whichever one caught it.
std::string textureTooLargeError(uint32_t width, uint32_t height) {
  char text[1024];
  std::snprintf(text, sizeof text, "One or both image dimensions (%u x %u) exceed the maximum allowed (%d)", width,
                height, kTextureMaxSize);
  return text;
}

// The rows of the table are 8, 16 and 32 bits and the columns are 1 to 4 channels. A 0 means no
// format: 8-bit and 16-bit data has none for three channels, which is why the loaders widen such
// images to four. For example, 16 bits with 2 channels reads row 1, column 1 and gives 34. Only
// the 8-bit four-channel case has a signed variant, and elsewhere signedValues changes nothing.
int32_t TextureManager::dxgiFormatFor(int32_t channels, int32_t bits, bool signedValues) {
  static constexpr int32_t kFormats[3][4] = {{61, 49, 0, 28}, {54, 34, 0, 10}, {41, 16, 6, 2}};
  if (channels < 1 || channels > 4) return 0;
  const int b = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : -1;
  if (b < 0) return 0;
  if (b == 0 && channels == 4 && signedValues) return 31;
  return kFormats[b][channels - 1];
}

namespace {

// Records pushed under this name carry code -1, and loadTexture relies on that code to pass their
// message on word for word.
constexpr const char* kLoadWhere = "zvdx::TextureManagerLoadThread::loadWithPImgLib";
constexpr const char* kUnsupportedMemoryFormat = "Unsupported format for in-memory file.";

// 0 jpg, 1 png, 2 bmp, -1 anything else.
int memoryFormat(const ZUtils::CharString& format) {
  // The comparison ignores case, so "PNG" and "png" both give 1. The bytes themselves are not
  // inspected, and a null format string counts as unknown.
  const char* f = format.ptr();
  if (!f) return -1;
  if (strcasecmp(f, "jpg") == 0) return 0;
  if (strcasecmp(f, "png") == 0) return 1;
  if (strcasecmp(f, "bmp") == 0) return 2;
  return -1;
}

// The size in the IHDR chunk that follows a PNG's signature, as declared
// (libpng has read and checked that chunk when it says "not supported").
bool pngDeclaredSize(const ZUtils::PtrArray<uint8_t>& bytes, IMGINFO& info) {
  // Width and height lie at bytes 16 to 23, after the 8-byte signature and the chunk's length and
  // type, so 24 bytes are the least that can be read.
  if (bytes.count() < 24) return false;
  const auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  const uint32_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
  // Clamping before the cast keeps a declared size of 2^31 or more from turning negative, which
  // would slip under the "greater than the maximum" test.
  info.width = int32_t(std::min<uint32_t>(w, INT32_MAX));
  info.height = int32_t(std::min<uint32_t>(h, INT32_MAX));
  return true;
}

// Only bytes are scaled, with 255 becoming 1.0. Halves and floats keep their value and may lie
// outside 0 to 1.
template <class T>
float toUnit(T v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return float(v) / 255.0f;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return ZUtils::halfToFloatFlushed(v);
  } else {
    return v;
  }
}

// Inverse of toUnit. Bytes are clamped first and then rounded to nearest: 0.5 becomes 127.5, then
// 128. Without the clamp, a value above 1 would not fit the byte.
template <class T>
T fromUnit(float v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return T(std::floor(std::fmin(std::fmax(v * 255.0f, 0.0f), 255.0f) + 0.5f));
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return ZUtils::floatToHalf(v);
  } else {
    return v;
  }
}

// Halves are compared as floats and not as bit patterns, so +0 equals -0. A NaN equals nothing,
// itself included, so an image holding one is not collapsed to a single texel.
template <class T>
bool sameElement(T a, T b) {
  if constexpr (std::is_same_v<T, uint16_t>) {
    return ZUtils::halfToFloatFlushed(a) == ZUtils::halfToFloatFlushed(b);
  } else {
    return a == b;
  }
}

template <class T>
constexpr int bitsOf() {
  return std::is_same_v<T, uint8_t> ? 8 : std::is_same_v<T, uint16_t> ? 16 : 32;
}

// A copy keeping `keep` channels (indices into the source pixel) of each
// pixel; empty when the storage cannot be had.
template <class T>
ZUtils::PtrArray<T> keepChannels(const ZUtils::PtrArray<T>& source, int32_t width, int32_t height,
                                 int32_t sourcePitch, int sourceChannels, const int* keep, int channels,
                                 int32_t& pitch) {
  // The pitch is written even when the allocation below fails, so the caller must pass a separate
  // variable and adopt it only together with a non-empty result. For 100 pixels of one 8-bit
  // channel it is 256 elements, as rows are padded to 256 bytes.
  pitch = texturePitchElements(width, channels, int32_t(sizeof(T)));
  ZUtils::PtrArray<T> out(pitch * height);
  if (out.count() != pitch * height || out.count() == 0) return {};
  for (int32_t y = 0; y < height; ++y) {
    const T* src = source.data() + size_t(y) * size_t(sourcePitch);
    T* dst = out.data() + size_t(y) * size_t(pitch);
    for (int32_t x = 0; x < width; ++x)
      for (int k = 0; k < channels; ++k) dst[size_t(x) * channels + k] = src[size_t(x) * sourceChannels + keep[k]];
  }
  return out;
}

}  // namespace

// Decodes the whole image into a buffer of N channels of T, then shrinks it in a fixed order: drop
// channels without information, pack normal maps into two channels, collapse a constant image to
// one texel. Each step works on the result, pitch and channel count c left by the one before. The
// fields of data are filled only at the end, so a failed load returns an empty array and leaves
// data as it was.
template <class T, int N>
ZUtils::PtrArray<T> TextureManagerLoadThread::loadWithPImgLib(TextureData& data, ZUtils::ErrorCode& error,
                                                             const TextureLoadRequest& request) {
  using Buffer = std::conditional_t<std::is_same_v<T, uint8_t>, zvdx::TexMgrImgBuffer8bit<N>,
                                    std::conditional_t<std::is_same_v<T, uint16_t>, zvdx::TexMgrImgBuffer16bit<N>,
                                                       zvdx::TexMgrImgBufferFloat<N>>>;
  Buffer buffer;
  IMGINFO info;
  bool sRGB = false;
  // An in-memory image has no path to judge by, so sRGB stays false for it.
  if (request.memoryFile.count() > 0) {
    const void* bytes = request.memoryFile.data();
    const size_t size = size_t(request.memoryFile.count());
    switch (memoryFormat(request.format)) {
      case 0: error = LoadJPGArray(bytes, size, &buffer, &info); break;
      case 1: error = LoadPNGArray(bytes, size, &buffer, &info); break;
      case 2: error = LoadBMPArray(bytes, size, &buffer, &info); break;
      default: error.push(kLoadWhere, -1, "%s", kUnsupportedMemoryFormat);
    }
  } else {
    const char* path = request.path.ptr() ? request.path.ptr() : "";
    int colour = 0;
    ZUtils::getBitmapBufferType(path, nullptr, &colour);
    // The colour value reported for the file is only the default, and a marker in the path
    // overrides it. "_lin_srgb" has to be tested first because it contains "_srgb":
    // "wood_lin_srgb.png" would otherwise be taken as sRGB.
    sRGB = colour != 0;
    if (std::strstr(path, "_lin_srgb"))
      sRGB = false;
    else if (std::strstr(path, "_srgb"))
      sRGB = true;
    else if (std::strstr(path, "_raw"))
      sRGB = false;
    // A render image is read as its texture reads it, never written to.
    error = ZUtils::isRenderImageFile(path) ? ZUtils::loadRenderImageTexture(path, &buffer, &info)
                                            : LoadImageFile(path, nullptr, nullptr, &buffer, &info);
  }
  if (!error.isEmpty()) {
    buffer.freeMem();
    return {};
  }

  // A format without a header reader skipped the size check before decoding.
  if (buffer.width > kTextureMaxSize || buffer.height > kTextureMaxSize) {
    error.push(kLoadWhere, -1, "%s", textureTooLargeError(uint32_t(buffer.width), uint32_t(buffer.height)).c_str());
    buffer.freeMem();
    return {};
  }
  ZUtils::PtrArray<T> result = buffer.pixels;
  buffer.pixels.freeMem();
  const int32_t width = buffer.width, height = buffer.height;
  int32_t pitch = buffer.pitch;
  const bool monochrome = buffer.monochrome, opaque = buffer.opaque;
  int c = N;
  bool normalMap = false;

  // Channels that carry nothing. A new array that cannot be had keeps the
  // previous one and its description.
  int keep[4] = {0, 1, 2, 3};
  // The target channel count follows from what the buffer noted while pixels arrived. A
  // four-channel grey image that is fully opaque goes to 1, and a grey one with alpha goes to 2.
  int reduced = N;
  if constexpr (N == 2) {
    if (opaque) reduced = 1;
  } else if constexpr (N == 3) {
    if (monochrome) reduced = 1;
  } else if constexpr (N == 4) {
    if (monochrome && opaque) {
      reduced = 1;
    } else if (monochrome) {
      reduced = 2;
      // Of red, green, blue and alpha, a grey image with alpha keeps elements 0 and 3, so its
      // second channel is the alpha and not green.
      keep[1] = 3;
    } else if (std::is_same_v<T, float> && opaque) {
      // Only float data can drop to three channels, because dxgiFormatFor has no three-channel
      // entry for 8 or 16 bits. An opaque 8-bit colour image therefore stays at four.
      reduced = 3;
    }
  }
  if (reduced != N && width > 0 && height > 0) {
    int32_t newPitch = 0;
    ZUtils::PtrArray<T> smaller = keepChannels(result, width, height, pitch, N, keep, reduced, newPitch);
    if (smaller.count() > 0) {
      result = smaller;
      pitch = newPitch;
      c = reduced;
    }
  } else if (reduced != N) {
    // An empty image has no pixels to copy, so only its channel count is updated.
    c = reduced;
  }

  // Tangent-space normal maps as x and y of the unit normal.
  if constexpr (N >= 3) {
    // An image already reduced to one or two channels has no blue left to build a normal from, so
    // it stays as it is. If the packed array cannot be had, the image likewise keeps its colour
    // layout and normalMap stays false.
    if (request.keyOptions.forLinearNormalMapInTangentSpace && c >= 3 && width > 0 && height > 0) {
      const int32_t newPitch = texturePitchElements(width, 2, int32_t(sizeof(T)));
      ZUtils::PtrArray<T> packed(newPitch * height);
      if (packed.count() == newPitch * height) {
        const bool blue2Z = request.keyOptions.blue2ZMode != 0;
        for (int32_t y = 0; y < height; ++y) {
          const T* src = result.data() + size_t(y) * size_t(pitch);
          T* dst = packed.data() + size_t(y) * size_t(newPitch);
          for (int32_t x = 0; x < width; ++x) {
            const T* p = src + size_t(x) * c;
            float nx = 2.0f * toUnit(p[0]) - 1.0f, ny = 2.0f * toUnit(p[1]) - 1.0f;
            // Blue holds z either over -1 to 1, like x and y, or directly over 0 to 1, depending
            // on blue2ZMode.
            float nz = blue2Z ? 2.0f * toUnit(p[2]) - 1.0f : toUnit(p[2]);
            // A z of zero or below is lifted to a tiny positive value, so the vector points out of
            // the surface and its length cannot be zero.
            nz = std::fmax(nz, 0.000001f);
            // Only x and y are stored, so they must come from a vector of length one for z to be
            // recoverable. With red 1, green 0.5 and blue 1 the vector is (1, 0, 1) of length
            // 1.414; x becomes 0.707 and is stored as 0.854, while y is stored as 0.5.
            const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (l > 1e-12f) {
              nx /= l;
              ny /= l;
            }
            dst[size_t(x) * 2] = fromUnit<T>((nx + 1.0f) * 0.5f);
            dst[size_t(x) * 2 + 1] = fromUnit<T>((ny + 1.0f) * 0.5f);
          }
        }
        result = packed;
        pitch = newPitch;
        c = 2;
        normalMap = true;
      }
    }
  }

  // One colour everywhere becomes one texel.
  int32_t w = width, h = height;
  // Each texel is compared with the first one over its c channels only, and row padding is not
  // looked at. The search stops at the first difference, so a varied image costs little.
  if (w > 0 && h > 0 && result.count() > 0) {
    const T* first = result.data();
    bool constant = true;
    for (int32_t y = 0; y < h && constant; ++y) {
      const T* row = result.data() + size_t(y) * size_t(pitch);
      for (int32_t x = 0; x < w && constant; ++x)
        for (int k = 0; k < c; ++k)
          if (!sameElement(row[size_t(x) * c + k], first[k])) {
            constant = false;
            break;
          }
    }
    if (constant) {
      // One texel still takes a full 256-byte row, the pitch alignment the upload needs: 256
      // elements for bytes, 64 for floats.
      const int32_t elements = 256 / int32_t(sizeof(T));
      ZUtils::PtrArray<T> one(elements);
      if (one.count() == elements) {
        // The texel is copied before result is replaced, because first points into the old array.
        for (int k = 0; k < c; ++k) one[k] = first[k];
        result = one;
        pitch = elements;
        w = h = 1;
      }
    }
  }

  data.path = request.path;
  // The format follows the final channel count, not N: an opaque grey RGBA image in 8 bits ends up
  // with the one-channel format.
  data.dxgiFormat = TextureManager::dxgiFormatFor(c, bitsOf<T>(), request.keyOptions.signedValues);
  data.mipWidth[0] = uint32_t(w);
  data.mipHeight[0] = uint32_t(h);
  // The low flag bits describe the content: 0 for a single channel, 1 for grey with alpha, 2 for
  // opaque colour or a packed normal map, 3 for colour with alpha. A normal map has two channels
  // but must not be read as grey with alpha, hence its own case.
  uint32_t code = 0;
  if (c == 2) code = normalMap ? 2 : 1;
  if (c == 3) code = 2;
  if (c == 4) code = opaque ? 2 : 3;
  data.flags = code | (sRGB ? kTextureSRGB : 0u);
  data.channels = c;
  data.bitsPerChannel = bitsOf<T>();
  // Pitches are counted in elements up to here and stored in bytes: 64 floats become 256.
  data.rowPitch[0] = pitch * int32_t(sizeof(T));
  return result;
}

// Reads the header first, to refuse oversized images before any pixel is decoded and to pick the
// loadWithPImgLib instance whose element type and channel count suit the image. Failures are
// reported through errorText; an empty text with no pixels means that the header gave no channels.
void TextureManagerLoadThread::loadTexture(std::string& errorText, TextureData& data,
                                           const TextureLoadRequest& request) {
  errorText.clear();
  IMGINFO info;
  ZUtils::ErrorCode error;
  const bool inMemory = request.memoryFile.count() > 0;
  if (!inMemory) {
    const char* path = request.path.ptr() ? request.path.ptr() : "";
    error = ZUtils::isRenderImageFile(path) ? ZUtils::loadRenderImageTexture(path, nullptr, &info)
                                            : LoadImageHeader(path, &info);
  } else {
    const void* bytes = request.memoryFile.data();
    const size_t size = size_t(request.memoryFile.count());
    switch (memoryFormat(request.format)) {
      case 0: error = LoadJPGArrayHeader(bytes, size, &info); break;
      case 1: error = LoadPNGArrayHeader(bytes, size, &info); break;
      case 2: error = LoadBMPArrayHeader(bytes, size, &info); break;
      default:
        errorText = kUnsupportedMemoryFormat;
        return;
    }
  }
  bool checkSize = true;
  if (!error.isEmpty()) {
    // Only "not supported" is survivable at this stage. Any other header error ends the load with
    // its reason.
    if (error.code() != ZUtils::kImgErrorNotSupported) {
      errorText = ZUtils::imgErrorReason(error);
      return;
    }
    // A header the reader does not describe (a palette PNG's, which only
    // the whole-image reader expands) still decodes, as four channels; an
    // in-memory PNG keeps the size limit through the size it declares.
    info.channels = 4;
    // 32 bits over 4 channels gives 8 bits each, which selects the 8-bit RGBA loader below.
    info.bitsPerPixel = 32;
    // Where no size is known the check is skipped here, and loadWithPImgLib tests the decoded
    // buffer instead.
    checkSize = inMemory && memoryFormat(request.format) == 1 && pngDeclaredSize(request.memoryFile, info);
  }
  if (checkSize && (info.width > kTextureMaxSize || info.height > kTextureMaxSize)) {
    errorText = textureTooLargeError(uint32_t(info.width), uint32_t(info.height));
    return;
  }
  const ZUtils::CharString extension = inMemory ? ZUtils::CharString() : ZUtils::getFileExtension(request.path.ptr());
  const char* ext = extension.ptr() ? extension.ptr() : "";
  int channels = info.channels;
  int bitsPerPixel = info.bitsPerPixel;
  if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0) {
    // JPEG files are read as 8-bit RGBA whatever the header says, and a grey one shrinks to one
    // channel after decoding. In-memory images have no extension and keep their header's values.
    channels = 4;
    bitsPerPixel = 32;
  }
  if (channels < 1) return;  // no loader: no pixels, no error
  // The division has to use the full channel count, before it is cut to four. Five channels in 80
  // bits are 16 bits each; dividing by four would give 20 and wrongly select the float loader.
  int bits = bitsPerPixel / channels;
  // Extra channels beyond colour and alpha (a depth, a spot colour) have no
  // place in a texture: the image library hands over the first four.
  if (channels > 4) channels = 4;
  if (strcasecmp(ext, "hdr") == 0) bits = 32;

  ZUtils::ErrorCode chain;
  const int width = bits <= 8 ? 0 : bits <= 16 ? 1 : 2;
  // As width is 0, 1 or 2, the sum is unique for each pair: three channels of 16 bits give 3 * 3 +
  // 1 = 10.
  switch (channels * 3 + width) {
    case 3: data.pixels8 = loadWithPImgLib<uint8_t, 1>(data, chain, request); break;
    case 4: data.pixels16 = loadWithPImgLib<uint16_t, 1>(data, chain, request); break;
    case 5: data.pixelsFloat = loadWithPImgLib<float, 1>(data, chain, request); break;
    case 6: data.pixels8 = loadWithPImgLib<uint8_t, 2>(data, chain, request); break;
    case 7: data.pixels16 = loadWithPImgLib<uint16_t, 2>(data, chain, request); break;
    case 8: data.pixelsFloat = loadWithPImgLib<float, 2>(data, chain, request); break;
    // Three-channel 8-bit and 16-bit images share the four-channel loaders, since no texture
    // format of that depth has three channels. Float has one, so case 11 keeps its own loader.
    case 9:
    case 12: data.pixels8 = loadWithPImgLib<uint8_t, 4>(data, chain, request); break;
    case 10:
    case 13: data.pixels16 = loadWithPImgLib<uint16_t, 4>(data, chain, request); break;
    case 11: data.pixelsFloat = loadWithPImgLib<float, 3>(data, chain, request); break;
    case 14: data.pixelsFloat = loadWithPImgLib<float, 4>(data, chain, request); break;
    default: break;
  }
  if (chain.isEmpty()) return;
  // The loader's own records carry code -1 and their message; the image
  // library's carry an image error code, and a message when it says more
  // (the decode limit, the sizes it refused).
  if (chain.code() == -1 && chain.record())
    errorText = chain.record()->message;
  else
    errorText = ZUtils::imgErrorReason(chain);
}

// The template body exists only in this source file, so each combination used elsewhere must be
// instantiated here. Three channels appear for float alone, matching the dispatch in loadTexture.
template ZUtils::PtrArray<uint8_t> TextureManagerLoadThread::loadWithPImgLib<uint8_t, 1>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<uint8_t> TextureManagerLoadThread::loadWithPImgLib<uint8_t, 2>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<uint8_t> TextureManagerLoadThread::loadWithPImgLib<uint8_t, 4>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<uint16_t> TextureManagerLoadThread::loadWithPImgLib<uint16_t, 1>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<uint16_t> TextureManagerLoadThread::loadWithPImgLib<uint16_t, 2>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<uint16_t> TextureManagerLoadThread::loadWithPImgLib<uint16_t, 4>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<float> TextureManagerLoadThread::loadWithPImgLib<float, 1>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<float> TextureManagerLoadThread::loadWithPImgLib<float, 2>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<float> TextureManagerLoadThread::loadWithPImgLib<float, 3>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);
template ZUtils::PtrArray<float> TextureManagerLoadThread::loadWithPImgLib<float, 4>(
    TextureData&, ZUtils::ErrorCode&, const TextureLoadRequest&);

}  // namespace zvdx
