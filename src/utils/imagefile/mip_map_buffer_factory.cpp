/*
 * Chooses and allocates the buffer class for a texture from a pixel kind, which selects the stored
 * format, and a tiled kind, which selects the container. The format switches turn the run-time
 * number into a compile-time type by calling a generic lambda with an empty tag. Classification of
 * the file feeds createMipMapBufferOfKind, which tries the tiled class first and falls back to an
 * in-memory buffer of the same pixel kind.
 */
#include "utils/imagefile/mip_map_buffer_factory.h"

#include <new>
#include <type_traits>

#include "utils/imagefile/bitmap_buffer_type.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/progress_callback.h"

namespace ZUtils {

namespace {

// Carries a pixel type as an empty value, so that a lambda can deduce P without a pixel being
// constructed.
template <class P>
using Format = std::type_identity<P>;

// The format of each pixel kind, by column; `make` is called with one
// std::type_identity. Kinds without a Maya twin ignore the flag.
template <class F>
BmpFloatBuf* inTiffFormat(int kind, bool maya, F&& make) {
  switch (kind) {
    case 0: return make(Format<RGB32Bmp>{});
    case 3: return make(Format<RGB64Bmp>{});
    case 4: return maya ? make(Format<RGB24BmpMaya>{}) : make(Format<RGB24Bmp>{});
    case 5: return make(Format<HalfBmp>{});
    case 6: return maya ? make(Format<MonoFPBmpMaya>{}) : make(Format<MonoFPBmp>{});
    case 7: return maya ? make(Format<MonoU8BmpMaya>{}) : make(Format<MonoU8Bmp>{});
    case 8: return maya ? make(Format<MonoHalfBmpMaya>{}) : make(Format<MonoHalfBmp>{});
    case 9: return maya ? make(Format<MonoS8BmpMaya>{}) : make(Format<MonoS8Bmp>{});
    case 10: return maya ? make(Format<RGB24BmpMayaSigned>{}) : make(Format<RGB24BmpSigned>{});
    case 11: return make(Format<RGB32BmpSigned>{});
    case 12: return make(Format<RGB64BmpSigned>{});
    case 13: return make(Format<ColorBmp>{});
    case 14: return make(Format<Float2Bmp>{});
    // Kind 1 and unknown numbers end here. So does kind 2 for a TIFF, whereas inMemoryFormat
    // catches it before calling this function.
    default: return make(Format<AColorBmp>{});
  }
}

template <class F>
BmpFloatBuf* inEXRFormat(int kind, bool maya, F&& make) {
  // The cases are the half and float formats; an integer kind such as 0 therefore gets AColorBmp,
  // the default.
  switch (kind) {
    case 5: return make(Format<HalfBmp>{});
    case 6: return maya ? make(Format<MonoFPBmpMaya>{}) : make(Format<MonoFPBmp>{});
    case 8: return maya ? make(Format<MonoHalfBmpMaya>{}) : make(Format<MonoHalfBmp>{});
    case 13: return make(Format<ColorBmp>{});
    case 14: return make(Format<Float2Bmp>{});
    default: return make(Format<AColorBmp>{});
  }
}

template <class F>
BmpFloatBuf* inMemoryFormat(int kind, bool maya, F&& make) {
  if (kind == 2) return maya ? make(Format<RGBE32Bmp<1>>{}) : make(Format<RGBE32Bmp<0>>{});
  return inTiffFormat(kind, maya, make);
}

const char* pixelKindName(int kind) {
  static const char* const kNames[] = {"RGB32", "AColor",  "RGBE32", "RGB64",        "RGB24",
                                       "Half",  "MonoFP",  "MonoU8", "Unknown",      "MonoS8",
                                       "RGB24_Signed", "RGB32_Signed", "RGB64_Signed"};
  return kind >= 0 && kind < 13 ? kNames[kind] : "Unknown";
}

const char* tiledKindName(int tiledKind) {
  return tiledKind == 1 ? "EXR" : tiledKind == 2 ? "Tiff" : "None";
}

// A tiled buffer with a loader of its own, or null (and no loader left
// behind) when either cannot be allocated.
template <template <class> class Buf, class Loader, class P>
BmpFloatBuf* newTiled(const MipMapBufferRequest& request, int srgbByDefault) {
  // The loader comes first because the buffer's constructor takes it.
  auto* loader = new (std::nothrow) Loader(request.openFilePool);
  if (!loader) return nullptr;
  auto* buffer = new (std::nothrow) Buf<P>(request.residencyManager, request.threadManager, loader,
                                           request.tilePool, request.maxResolution, request.transfer,
                                           srgbByDefault);
  // Without a buffer nobody else holds the loader, so it is deleted here. The null result then
  // leads createMipMapBufferOfKind to the in-memory class.
  if (!buffer) delete loader;
  return buffer;
}

}  // namespace

BmpFloatBuf* createMipMapBufferOfKind(const char* fileName, const MipMapBufferRequest& request, int pixelKind,
                                      int tiledKind, int srgbByDefault) {
  const bool maya = request.alphaFromLuminance != 0;
  BmpFloatBuf* buffer = nullptr;
  if (tiledKind == 2) {
    buffer = inTiffFormat(pixelKind, maya, [&]<class P>(Format<P>) {
      return newTiled<MipMapTIFBuf, TIFTileLoaderParams, P>(request, srgbByDefault);
    });
  } else if (tiledKind == 1) {
    // OpenEXR images never take sRGB as their automatic transfer.
    buffer = inEXRFormat(pixelKind, maya, [&]<class P>(Format<P>) {
      return newTiled<MipMapEXRBuf, EXRTileLoaderParams, P>(request, 0);
    });
  }
  // Reached with no buffer for an untiled kind as well as after a failed tiled allocation. If this
  // allocation fails too, the caller gets null.
  if (!buffer) {
    buffer = inMemoryFormat(pixelKind, maya, [&]<class P>(Format<P>) -> BmpFloatBuf* {
      return new (std::nothrow) MipMapBmpBuf<P>(request.threadManager, request.transfer, srgbByDefault);
    });
    if (!buffer) return nullptr;
  }
  if (request.log) {
    char className[50] = {};
    buffer->getName(className, sizeof(className));
    // The tiled kind logged is the one asked for, so after a fallback the class name is what shows
    // the buffer really made.
    request.log->logDebug("Create bitmap buffer for %s: %s for mipmap=%s pixelformat=%s", fileName ? fileName : "",
                          className, tiledKindName(tiledKind), pixelKindName(pixelKind));
  }
  return buffer;
}

BmpFloatBuf* createTiledMipMapBuffer(const char* fileName, const MipMapBufferRequest& request) {
  // Both start at 0, which means an in-memory buffer without sRGB should the classification leave
  // them unwritten.
  int tiledKind = 0, srgbByDefault = 0;
  const int kind = getBitmapBufferType(fileName, &tiledKind, &srgbByDefault);
  return createMipMapBufferOfKind(fileName, request, kind, tiledKind, srgbByDefault);
}

}  // namespace ZUtils
