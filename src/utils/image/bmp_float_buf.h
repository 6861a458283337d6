#pragma once
// The texture interface: every texture image (mip-mapped, summed-area,
// multi-file, render-image) is read through it. Lookups come from many
// threads at once and never fail: without pixel data they give the
// missing-texture colour, outside the image without wrapping (0, 0, 0, 0).
//
// Wrap modes: 0 none (outside is transparent black, indices clamp), 1 wrap
// u and v, 2 wrap u, 3 wrap v.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/plugin_base.h"

namespace ZUtils {

class ErrorCode;
class ProgressCallback;
class TransferFunction;

// Returned when a buffer holds no pixel data; callers recognise its alpha.
inline constexpr AColor kMissingTextureColor{0.0f, 0.0f, 0.0f, -1e18f};

class BmpFloatBuf : public PluginBase {
 public:
  // Releases all pixel memory; the buffer is then empty.
  virtual void freeMem() = 0;
  // From a pixel array in memory. Layout 0: width * height source pixels;
  // 1: {colour pixels, one alpha for all, null meaning opaque}; 2: the same
  // pair with one alpha per pixel. Error 3 for null pixels or a buffer that
  // cannot be filled from memory, 4 when storage cannot be allocated.
  virtual void initFromImage(ErrorCode& error, const void* pixels, int width, int height, int layout) = 0;
  // On failure error holds the loader's error and the buffer is freed.
  virtual void loadFile(ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                        ProgressCallback* log, int option) = 0;
  // True when pixels are read on demand from a file, in tiles.
  virtual bool isTiled() { return false; }
  virtual void alphaFromLuminance() = 0;
  // What filtered lookups need (level tables, summed-area table); build 0
  // may skip the work.
  virtual void prepareFiltering(int build) = 0;
  // The one full-resolution pixel under uv, divided by getValueScale.
  virtual void pointLookup(AColor& out, const float uv[2], int wrap) = 0;
  // Interpolated at full resolution.
  virtual void unfilteredLookup(AColor& out, const float uv[2], int wrap) = 0;
  // Averaged over size[0] x size[1] texture units around uv.
  virtual void filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) = 0;
  // Empty storage of that size; nothing when the size is unchanged.
  virtual void resize(int width, int height, int option) = 0;
  // The image the selector chooses (multi-file buffers); others ignore it.
  virtual int getWidth(int selector) { return getWidth(); }
  virtual int getWidth() = 0;
  virtual int getHeight(int selector) { return getHeight(); }
  virtual int getHeight() = 0;
  // 0 in every buffer.
  virtual int reservedQuery() = 0;
  virtual float getValueScale() = 0;
  // Per-channel range of the stored values with the transfer applied.
  virtual void getValueRange(AColor& min, AColor& max) = 0;
  virtual void unfilteredLookupWrapped(AColor& out, const float uv[2]) { unfilteredLookup(out, uv, 1); }
  virtual void setPixel(int x, int y, const AColor& c) {}
  // The stored pixel, decoded without the transfer.
  virtual AColor getPixel(int x, int y) { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }
  virtual int64_t getMemUsage() { return 0; }
  // A new buffer (the caller's) with the same image in a smaller format, the
  // Maya variant when asked; null when none fits.
  virtual BmpFloatBuf* makeCompactCopy(int alphaFromLuminance) { return nullptr; }
  // The class name; per-format buffers format it into buffer (size bytes).
  virtual const char* getName(char* buffer, int size) { return "BmpFloatBuf"; }
  // Bit value 4: an unsigned-integer colour image, whose automatic transfer
  // is sRGB.
  virtual int getFormatClass() = 0;
  // Borrowed, may be null.
  virtual void setTransferFunction(TransferFunction* transfer) = 0;
};

}  // namespace ZUtils
