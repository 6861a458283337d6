#pragma once
// What an image writer hands a render region when it asks for pixels: the request itself, the
// colour corrections and dither table that may come with it, the error interface the region adds
// to the request while it serves it, and the optional composition query of the region.
#include <cstdint>

#include "utils/core/color.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/image/region_rect.h"

// A colour correction supplied by the caller: changes runs of RGB float triples in place.
class ColCor : public PluginBase {
 public:
  // alphas: a parallel run of triples, or null.
  virtual void apply(ZUtils::Color* colors, ZUtils::Color* alphas, int count, int x, int y, int mode) = 0;
  virtual void begin(int mode, int multiThreaded, int regionArgument) = 0;
  virtual void end(int mode) = 0;
};

namespace ZUtils {

class ThreadManager;

// 128 x 128 entries of R, G, B, A offsets added to a component x 256 before 8-bit truncation;
// entry (y & 127, x & 127).
struct DitherTable {
  float entries[128][128][4];
};

// Request flags of GetChannelPixelsCb::getRequestFlags.
inline constexpr int kRequestSecondBuffer = 0x1;
inline constexpr int kRequestFromWorkers = 0x2;
inline constexpr int kRequestWhenReady = 0x4;
inline constexpr int kRequestInOrder = 0x8;
inline constexpr int kRequestBottomUp = 0x20;
inline constexpr int kRequestEnlargeHalfRes = 0x40;

// A writer's pixel request, served by PixelBufferInterface::getChannelPixelsMT.
class GetChannelPixelsCb : public PluginBase {
 public:
  int32_t channel = 0;
  int32_t alphaChannel = -1;
  RegionRect rect;
  int32_t pixelFormat = 0;
  int32_t blueFirst = 0;
  int32_t colourCorrectionCount = 0;
  ColCor** colourCorrections = nullptr;
  int32_t conversionMode = 0;
  void* reserved = nullptr;
  ThreadManager* threadManager = nullptr;
  const DitherTable* ditherTable = nullptr;

  virtual int getRequestFlags() = 0;
  // count row buffers for rows of width pixels.
  virtual ErrorCode allocateBuffers(int width, int count) = 0;
  virtual void freeBuffers() = 0;
  // One delivered row [x0, x1) of row y.
  virtual void bufferReady(int x0, int x1, int y, void* buffer, void* secondBuffer, int bufferIndex,
                           int workers) = 0;
  virtual int getRowBytes() = 0;
  virtual void* getRowBuffer(int i) = 0;
  virtual void* getSecondBuffer(int i) = 0;
};

// Found on a request through newInterface during bufferReady: a writer reports its failures here
// and the fetch stops; the first error wins.
class ZorvSetErrorCallback : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR)
  virtual void setError(const ErrorCode& error) = 0;
  virtual int hasError() = 0;
};

inline constexpr uint64_t kChannelCompositionQueryId = 2020102918;

// Attached to a region by a caller: 0 use the channel's colour, 1 the colour is zero, any other
// value: the colour corrections write the colour.
class ChannelCompositionQuery : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return kChannelCompositionQueryId; }
  virtual int getComposition(int channel) = 0;
};

// The colour-correction mode of a conversion mode: 0 -> 0, 4 -> 2, 5 -> 3, others 1.
inline int colorCorrectionMode(int conversionMode) {
  switch (conversionMode) {
    case 0:
      return 0;
    case 4:
      return 2;
    case 5:
      return 3;
    default:
      return 1;
  }
}

}  // namespace ZUtils
