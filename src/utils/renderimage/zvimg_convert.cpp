// An ordinary image into a companion render image: the decoded pixels are gathered into 128 x 128
// region tiles, each written as soon as its last pixel arrives.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/atomic_file_save.h"
#include "utils/core/file_system.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/renderimage/ri_file.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"

namespace ZUtils {

namespace {

constexpr int kTileSize = 128;

struct ConverterTile : RenderRegionData {
  int32_t stored = 0;
  int32_t initialised = 0;
  bool written = false;
};

class TilesBuffer final : public ImgBuffer {
 public:
  explicit TilesBuffer(RIFile& file) : m_file(file) {}

  void setSize(int width, int height) override {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_tilesPerRow = (m_width + kTileSize - 1) / kTileSize;
    m_tilesPerColumn = (m_height + kTileSize - 1) / kTileSize;
    m_tiles.clear();
    m_tiles.resize(size_t(m_tilesPerRow) * size_t(m_tilesPerColumn));
    for (auto& t : m_tiles) t = std::make_unique<ConverterTile>();
  }
  int allocate() override { return 1; }
  void freeMem() override {}
  void setPixel(int x, int y, uint32_t packed) override {
    constexpr float k = 0.003921569f;
    setPixel(x, y,
             AColor(float((packed >> 16) & 0xFF) * k, float((packed >> 8) & 0xFF) * k,
                    float(packed & 0xFF) * k, float(packed >> 24) * k));
  }
  void setPixel(int x, int y, const AColor& c) override {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    const int tx = x / kTileSize, ty = y / kTileSize;
    ConverterTile& tile = *m_tiles[size_t(ty) * size_t(m_tilesPerRow) + size_t(tx)];
    if (tile.written) return;
    if (!tile.initialised) {
      tile.setNumChannels(2);
      tile.setChannel(0, kChannelColor, kChannelIdColor, "RGB color", kChannelNoFragment);
      tile.setChannel(1, kChannelColor, kChannelIdAlpha, "Alpha", kChannelNoFragment | 0x4);
      RegionRect rect;
      rect.x0 = tx * kTileSize;
      rect.y0 = ty * kTileSize;
      rect.x1 = std::min(rect.x0 + kTileSize, m_width);
      rect.y1 = std::min(rect.y0 + kTileSize, m_height);
      tile.setRegion(rect);
      tile.allocateAll();
      tile.initialised = 1;
    }
    const int64_t k = int64_t(x % kTileSize) + int64_t(y % kTileSize) * tile.width;
    const float rgb[3] = {c.color[0], c.color[1], c.color[2]}, a[3] = {c.alpha, c.alpha, c.alpha};
    std::memcpy(tile.pixel(0, k), rgb, sizeof rgb);
    std::memcpy(tile.pixel(1, k), a, sizeof a);
    if (++tile.stored < tile.width * tile.height) return;
    if (m_channelListPending) {
      (void)m_file.WTChannelInfoRegion(&tile);
      m_channelListPending = false;
    }
    (void)m_file.WTRegion(&tile, -1, 0, 0, nullptr);
    tile.releaseAll();
    tile.written = true;
  }

 private:
  RIFile& m_file;
  int m_width = 0, m_height = 0, m_tilesPerRow = 0, m_tilesPerColumn = 0;
  std::vector<std::unique_ptr<ConverterTile>> m_tiles;
  bool m_channelListPending = true;
};

}  // namespace

ErrorCode convertToRenderImage(const char* fileName, const char* layers, const char* layerMode,
                               std::string& path) {
  path = std::string(fileName) + ".zvimg";
  // An existing companion is used as it stands, even when the image is newer.
  if (fileExists(path.c_str())) return ErrorCode();
  IMGINFO info;
  if (ErrorCode e = LoadImageHeader(fileName, &info)) return e;

  // Written under a temporary name and renamed once complete: a failed or interrupted conversion
  // never leaves a partial companion that later loads would take as it stands.
  AtomicFileSave save(path.c_str());
  if (!save.isOpen()) return save.failure("ZUtils::convertToRenderImage");
  RIFile file;
  bool complete = !file.Create(save.temporaryPath());
  complete = !file.WriteHeader(32) && complete;
  complete = !file.WTResolution(info.width, info.height, 1.0f) && complete;
  ErrorCode error;
  {
    TilesBuffer tiles(file);
    error = LoadImageFile(fileName, layers, layerMode, &tiles, nullptr);
  }
  complete = !file.Close() && complete && !error;
  if (!complete) return error;
  // A companion that cannot be stored leaves the image to load as it is.
  (void)save.commit();
  return error;
}

}  // namespace ZUtils
