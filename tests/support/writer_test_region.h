#pragma once
// Render regions for the image-writer tests: a colour gradient that runs below 0 and above 1, an
// alpha ramp and further channels, the floats the writers are fed, and the quantisations the
// 8- and 16-bit writers must hold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/core/color.h"
#include "utils/renderimage/render_region_data.h"

namespace testsupport {

inline uint8_t writerQ8(float v) {
  return uint8_t(std::min(int(std::floor(std::clamp(v, 0.0f, 1.0f) * 256.0f)), 255));
}
inline uint16_t writerQ16(float v) {
  return uint16_t(std::min(int(std::floor(std::clamp(v, 0.0f, 1.0f) * 65536.0f)), 65535));
}

struct WriterTestChannel {
  int id;
  const char* name;
};

// w x h region; channel 0 the colour (id 126), then the given channels. Every Color channel holds
// the pattern of its index: channel 0 a gradient from -0.25 to 1.5, an alpha channel (id 2 or 125)
// a ramp of equal components, others a smooth mix.
inline void fillWriterTestRegion(ZUtils::RenderRegionData& region, int w, int h,
                                 const std::vector<WriterTestChannel>& extra = {}) {
  RegionRect rect;
  rect.x1 = w;
  rect.y1 = h;
  region.setRegion(rect);
  region.setNumChannels(1 + int(extra.size()));
  region.setChannel(0, ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color", 0);
  for (size_t i = 0; i < extra.size(); ++i)
    region.setChannel(int(i) + 1, ZUtils::kChannelColor, extra[i].id, extra[i].name, 0);
  region.allocateAll();
  const float wx = float(std::max(w - 1, 1)), hy = float(std::max(h - 1, 1));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t k = int64_t(y) * w + x;
      *static_cast<ZUtils::Color*>(region.pixel(0, k)) =
          ZUtils::Color(-0.25f + 1.75f * x / wx, 1.5f - 1.75f * y / hy, 0.2f + 0.6f * (x + y) / (wx + hy));
      for (size_t i = 0; i < extra.size(); ++i) {
        const bool alpha = extra[i].id == 2 || extra[i].id == ZUtils::kChannelIdAlpha;
        const float a = float(x + 2 * y) / (wx + 2 * hy);
        *static_cast<ZUtils::Color*>(region.pixel(int(i) + 1, k)) =
            alpha ? ZUtils::Color(a, a, a) : ZUtils::Color(0.5f * x / wx, 0.25f, 1.0f - float(y) / hy);
      }
    }
  }
}

// The floats the region delivers for a channel (with an alpha channel, or -1): 3 or 4 per pixel.
inline std::vector<float> writerTestFloats(ZUtils::RenderRegionData& region, int channel, int alpha) {
  const int comps = alpha >= 0 ? 4 : 3;
  std::vector<float> out(size_t(region.width) * region.height * comps);
  RegionRect all;
  all.x1 = all.width = region.width;
  all.y1 = all.height = region.height;
  (void)region.getChannelPixels(channel, alpha, &all, alpha >= 0 ? 303 : 203, int64_t(out.size() * 4),
                                out.data(), 0, 0, nullptr, 3, nullptr, 0, 1, nullptr);
  return out;
}

inline std::string writerQ8Bytes(const std::vector<float>& v) {
  std::string out(v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) out[i] = char(writerQ8(v[i]));
  return out;
}

// Big-endian 16-bit samples.
inline std::string writerQ16BytesMSB(const std::vector<float>& v) {
  std::string out(2 * v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    const uint16_t q = writerQ16(v[i]);
    out[2 * i] = char(q >> 8);
    out[2 * i + 1] = char(q & 255);
  }
  return out;
}

}  // namespace testsupport
