#pragma once
// The pixel-buffer interface of a render region: the operations the utility library reads pixels
// through. The render-region data implements it.
#include <cstdint>

#include "utils/pixel_format.h"
#include "utils/region_rect.h"

class ColCor;

namespace ZUtils {

class PixelBufferInterface {
 public:
  virtual ~PixelBufferInterface() = default;

  // Copies the rectangle of a channel into buffer converted to format; false when the region
  // reports an error (the error itself is dropped).
  virtual bool getChannelPixels(int channel, int alphaChannel, const RegionRect* rect, PixelFormat format,
                                int bufferBytes, void* buffer, int blueFirst, int colorCorrectionCount,
                                ColCor** colorCorrections, int mode) = 0;

  // Index of the last channel with that id, -1 when there is none.
  virtual int getChannelIndex(int32_t channelId) = 0;
};

}  // namespace ZUtils
