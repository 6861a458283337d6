#pragma once
// The pixel-buffer interface of a render region ("EXT_PIXEL_BUFFER_INTERFACE"): how image writers
// and the utility library read channel pixels, converted to a pixel format of their choice.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/image/pixel_format.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/image/region_rect.h"

class ColCor;

namespace ZUtils {

class GetChannelPixelsCb;

struct ChannelInfo {
  int32_t type = 0;
  const char* name = nullptr;
  int32_t id = 0;
};

class PixelBufferInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return EXT_PIXEL_BUFFER_INTERFACE; }
  const char* getInterfaceName() const override { return "EXT_PIXEL_BUFFER_INTERFACE"; }

  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  // Serves an image writer's pixel request row by row, possibly from several threads.
  virtual ErrorCode getChannelPixelsMT(GetChannelPixelsCb& request) = 0;
  // The rectangle of a channel converted to format, on the calling thread; 1 on success, else 0.
  virtual int getChannelPixelsSimple(int channel, int alphaChannel, const RegionRect* rect,
                                     PixelFormat format, int bufferBytes, void* buffer, int blueFirst,
                                     int colorCorrectionCount, ColCor** colorCorrections, int mode) = 0;
  virtual int getNumChannels() = 0;
  // 1 and the record for a valid index, else 0.
  virtual int getChannelInfo(int i, ChannelInfo* info) = 0;
  // Index of the last channel with that id, -1 when there is none.
  virtual int findChannelById(int id) = 0;
  // The channel's flags; 0 for an invalid index or an unset type.
  virtual int getChannelFlags(int i) = 0;
  // Index of the last channel of exactly that name, -1 when none or for null.
  virtual int findChannelByName(const char* name) = 0;
  virtual int reservedQuery() { return -1; }
};

}  // namespace ZUtils
