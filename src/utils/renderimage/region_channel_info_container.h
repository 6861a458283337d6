#pragma once
// The description of one channel of a render region as the image writer's
// channel list takes it: type, alias, name and flags, copied from the
// region's channel record.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/renderimage/render_region_data.h"

namespace ZUtils {

class RegionChannelInfoContainer : public RegionChannelCallback {
 public:
  RegionChannelInfoContainer() = default;
  // The record's type and alias as they are, its name copied, 0x4000 added to its flags.
  explicit RegionChannelInfoContainer(const RegionChannel& channel)
      : type(channel.type), alias(channel.id), name(channel.name), flags(channel.flags | 0x4000) {}

  // Channel data is never produced through the description.
  void clear(void*, int) override {}
  void writeDefault(void*, int) override {}
  void copyPixel(void*, const void*) override {}
  void resolve(int, int, void*, RegionFragment*, RegionFragment*, float, int) override {}
  int getType() override { return type; }
  int getId() override { return alias; }
  const char* getName() override { return name.ptr() ? name.ptr() : ""; }
  int getFlags() override { return flags; }

  int32_t type = 0;
  int32_t alias = 0;
  CharString name;
  int32_t flags = 0;
};

}  // namespace ZUtils
