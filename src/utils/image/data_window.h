#pragma once

#include "utils/image/region_rect.h"

namespace ZUtils {

class PixelBufferInterface;

// Channel whose non-zero pixels make the data window.
inline constexpr int kDataWindowChannelId = 125;

// The smallest rectangle holding every pixel of channel 125 whose magnitude exceeds 1e-12; all
// zero when there is none; the whole region when the channel is missing or a row cannot be read.
RegionRect computeDataWindow(PixelBufferInterface* pixels, int width, int height);

}  // namespace ZUtils
