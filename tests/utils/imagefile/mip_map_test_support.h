#pragma once
// Fixtures of the mip-map buffer tests: a residency manager that records who
// registers and removes what, a tile pool that counts its blocks, tile
// loaders whose header the test writes (or reads with OpenEXR's own tiled
// reader), and tiled buffers whose header read is that test loader's.
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/image/img_error.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"

namespace mipmaptest {

class RecordingResidencyManager : public ZUtils::ZorvResidencyManager {
 public:
  struct Call {
    int threadIndex;
    ZUtils::ManagedResource* resource;
    void* context;
  };

  using ZorvResidencyManager::ZorvResidencyManager;

  void registerResource(int threadIndex, ZUtils::ManagedResource* resource, void* context) override {
    {
      std::lock_guard lock(m_mutex);
      m_registered.push_back({threadIndex, resource, context});
    }
    ZorvResidencyManager::registerResource(threadIndex, resource, context);
  }
  void unregisterResource(int threadIndex, ZUtils::ManagedResource* resource) override {
    {
      std::lock_guard lock(m_mutex);
      m_unregistered.push_back({threadIndex, resource, nullptr});
    }
    ZorvResidencyManager::unregisterResource(threadIndex, resource);
  }

  std::vector<Call> registered() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
  }
  std::vector<Call> unregistered() const {
    std::lock_guard lock(m_mutex);
    return m_unregistered;
  }
  int64_t holding() const { return counters().registeredResources; }

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_registered;
  std::vector<Call> m_unregistered;
};

class CountingTilePool : public ZUtils::TextureTilePool {
 public:
  ~CountingTilePool() {
    for (auto& [block, size] : m_live) std::free(block);
  }
  void* allocate(int size) override {
    void* block = std::malloc(size_t(std::max(size, 1)));
    m_live[block] = uint32_t(size);
    return block;
  }
  void free(void* block, uint32_t size) override {
    if (!block) return;
    frees.push_back(size);
    if (m_live.count(block) && m_live[block] == size) {
      m_live.erase(block);
      std::free(block);
    } else {
      ++mismatches;
    }
  }
  size_t live() const { return m_live.size(); }

  std::vector<uint32_t> frees;
  int mismatches = 0;

 private:
  std::map<void*, uint32_t> m_live;
};

// A loader whose header the test writes. It reads no tile; it counts how
// often it is closed and destroyed, in order.
class CountingTileLoader : public ZUtils::MipMapTileLoaderParams {
 public:
  explicit CountingTileLoader(std::vector<std::string>* events = nullptr) : m_events(events) {}
  ~CountingTileLoader() override {
    if (m_events) m_events->push_back("destroyed");
  }
  ZUtils::ErrorCode loadTile(int, int, int, ImgBuffer*) override {
    return ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
  }
  void close() override {
    if (m_events) m_events->push_back("close");
  }

  // Square or not, one record per level; the tile grid follows the tile size.
  void setLevels(const std::vector<std::pair<int, int>>& sizes, int tile = 64) {
    tileWidth = tileHeight = tile;
    setLevelCount(int32_t(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
      levels[i].width = sizes[i].first;
      levels[i].height = sizes[i].second;
      levels[i].tilesX = (sizes[i].first + tile - 1) / std::max(tile, 1);
      levels[i].tilesY = (sizes[i].second + tile - 1) / std::max(tile, 1);
    }
  }

 private:
  std::vector<std::string>* m_events;
};

// The header of a tiled OpenEXR file as OpenEXR's own tiled reader reports
// it, and its tiles as that reader reads them (R, G, B and A as floats; a
// missing channel reads 0, alpha 1), one at a time.
class EXRTiledTestLoader : public CountingTileLoader {
 public:
  using CountingTileLoader::CountingTileLoader;
  ZUtils::ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override {
    std::lock_guard lock(m_fileMutex);
    if (!m_file) return ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
    try {
      const Imath::Box2i box = m_file->dataWindowForTile(tileX, tileY, level);
      const Imath::Box2i data = m_file->header().dataWindow();
      const int w = box.max.x - box.min.x + 1, h = box.max.y - box.min.y + 1;
      std::vector<float> pixels(size_t(w) * size_t(h) * 4);
      Imf::FrameBuffer frame;
      const char* names[4] = {"R", "G", "B", "A"};
      for (int c = 0; c < 4; ++c) {
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, pixels.data() + c, box, 4 * sizeof(float),
                                                size_t(w) * 4 * sizeof(float), 1, 1, c == 3 ? 1.0 : 0.0));
      }
      m_file->setFrameBuffer(frame);
      m_file->readTile(tileX, tileY, level, level);
      ++tilesRead;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const float* p = &pixels[(size_t(y) * w + x) * 4];
          sink->setPixel(box.min.x - data.min.x + x, box.min.y - data.min.y + y,
                         ZUtils::AColor(p[0], p[1], p[2], p[3]));
        }
      }
      return {};
    } catch (const std::exception& e) {
      return ZUtils::ErrorCode("EXRTiledTestLoader", ZUtils::kImgErrorReading, "%s", e.what());
    }
  }
  void close() override {
    {
      std::lock_guard lock(m_fileMutex);
      m_file.reset();
    }
    CountingTileLoader::close();
  }

  ZUtils::ErrorCode readHeader(const char* fileName) {
    try {
      {
        std::lock_guard lock(m_fileMutex);
        m_file = std::make_unique<Imf::TiledInputFile>(fileName);
      }
      Imf::TiledInputFile& file = *m_file;
      tileWidth = int32_t(file.tileXSize());
      tileHeight = int32_t(file.tileYSize());
      setLevelCount(file.numLevels());
      for (int l = 0; l < levelCount; ++l) {
        levels[l] = {file.numXTiles(l), file.numYTiles(l), file.levelWidth(l), file.levelHeight(l)};
      }
      const Imath::Box2i data = file.header().dataWindow(), display = file.header().displayWindow();
      const int32_t dataRect[4] = {data.min.x, data.min.y, data.max.x - data.min.x + 1,
                                   data.max.y - data.min.y + 1};
      const int32_t displayRect[4] = {display.min.x, display.min.y, display.max.x - display.min.x + 1,
                                      display.max.y - display.min.y + 1};
      std::copy(dataRect, dataRect + 4, dataWindow);
      std::copy(displayRect, displayRect + 4, displayWindow);
      return {};
    } catch (const std::exception& e) {
      return ZUtils::ErrorCode("EXRTiledTestLoader", ZUtils::kImgErrorReading, "%s", e.what());
    }
  }

  std::atomic<int> tilesRead{0};

 private:
  std::mutex m_fileMutex;
  std::unique_ptr<Imf::TiledInputFile> m_file;
};

// A tiled buffer whose header read is the test's: `header` fills the loader
// (or fails), given the file name copied into it.
template <class Base>
class ScriptedHeaderBuf : public Base {
 public:
  using Base::Base;
  std::function<ZUtils::ErrorCode(ZUtils::MipMapTileLoaderParams&)> header;
  ZUtils::ErrorCode& loadHeader(ZUtils::ErrorCode& result) override {
    result = header ? header(*this->tileLoaderParams) : ZUtils::ErrorCode();
    return result;
  }
};

}  // namespace mipmaptest
