#pragma once
// Fixtures of the lookup tests: a thread manager whose index each test
// thread sets, a residency manager that logs its lock and access calls, a
// progress sink that keeps its messages, the logo texture in memory and as
// tiled OpenEXR files written from its levels, and a tile loader that serves
// the levels of an in-memory buffer.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/quiet_progress.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/core/thread_manager.h"

namespace mipmaplookup {

inline const char* const kLogo = "/usr/share/assimp/models/glTF/BoxTextured-glTF/CesiumLogoFlat.png";

// The calling thread's pool index is what the test thread set.
class IndexThreadManager : public ZUtils::ThreadManager {
 public:
  static inline thread_local int currentIndex = -1;

  void terminateAllThreads(bool) override {}
  int run(int, ZUtils::MultiThreaded*, ZUtils::ProgressCallback*, int) override { return 0; }
  void setThreadPriority(int) override {}
  int runProcedure(ZUtils::ThreadProcedure*, uint64_t, int) override { return -1; }
  int runProcedure(ZUtils::ThreadProcedure*, uint64_t) override { return -1; }
  void setStackSize(int) override {}
  int getCurrentThreadIndex() override { return currentIndex; }
  ZUtils::MemoryTrackerTagDataProvider* getTagDataProvider() override { return nullptr; }
};

// Logs lock ('L'), unlock ('U'), beginAccess ('B') and endAccess ('E') in order.
class CallLogManager : public mipmaptest::RecordingResidencyManager {
 public:
  struct Call {
    char op;
    int thread;
    ZUtils::ManagedResource* resource;
    bool operator==(const Call&) const = default;
  };

  using RecordingResidencyManager::RecordingResidencyManager;

  void lockResource(int t, ZUtils::ManagedResource* r) override {
    log('L', t, r);
    RecordingResidencyManager::lockResource(t, r);
  }
  void unlockResource(int t, ZUtils::ManagedResource* r, int flags) override {
    RecordingResidencyManager::unlockResource(t, r, flags);
    log('U', t, r);
  }
  void beginAccess(int t) override {
    log('B', t, nullptr);
    RecordingResidencyManager::beginAccess(t);
  }
  void endAccess(int t) override {
    log('E', t, nullptr);
    RecordingResidencyManager::endAccess(t);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(m_logMutex);
    return m_calls;
  }
  void clearCalls() {
    std::lock_guard lock(m_logMutex);
    m_calls.clear();
  }
  // Off for the concurrency test: the counters suffice there.
  std::atomic<bool> logging{true};

 private:
  void log(char op, int t, ZUtils::ManagedResource* r) {
    if (!logging.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(m_logMutex);
    m_calls.push_back({op, t, r});
  }
  mutable std::mutex m_logMutex;
  std::vector<Call> m_calls;
};

class CapturingProgress : public testsupport::QuietProgress {
 public:
  struct Message {
    int level;
    std::string text;
  };
  void vlog(int level, const char* format, va_list args) override {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(m_mutex);
    messages.push_back({level, text});
    order.push_back("log");
  }
  void setStatus(int value) override {
    std::lock_guard lock(m_mutex);
    order.push_back("status " + std::to_string(value));
  }
  std::vector<Message> messages;
  std::vector<std::string> order;

 private:
  std::mutex m_mutex;
};

// The logo in memory with every level built.
template <class P>
std::unique_ptr<ZUtils::MipMapBmpBuf<P>> logoInMemory(ZUtils::TransferFunction* transfer = nullptr) {
  auto b = std::make_unique<ZUtils::MipMapBmpBuf<P>>(nullptr, transfer, 0);
  ZUtils::ErrorCode error;
  b->loadFile(error, kLogo, nullptr, nullptr, nullptr, 1);
  if (error.code(0) != 0) return nullptr;
  b->prepareFiltering(1);
  b->buildLevels(b->numLevels - 1);
  return b;
}

// Writes the levels of an AColorBmp or HalfBmp buffer exactly into a tiled,
// mip-mapped OpenEXR file; false when the file's levels differ from them.
template <class P>
bool writeTiledEXR(const std::string& path, ZUtils::MipMapBuffer<P, 0>& b, int tile) {
  static_assert(std::is_same_v<P, ZUtils::AColorBmp> || std::is_same_v<P, ZUtils::HalfBmp>);
  constexpr bool kHalf = std::is_same_v<P, ZUtils::HalfBmp>;
  constexpr Imf::PixelType kType = kHalf ? Imf::HALF : Imf::FLOAT;
  constexpr size_t kComponent = kHalf ? 2 : 4;
  Imf::Header header(b.width, b.height);
  const char* names[4] = {"R", "G", "B", "A"};
  for (const char* n : names) header.channels().insert(n, Imf::Channel(kType));
  header.setTileDescription(Imf::TileDescription(tile, tile, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
  Imf::TiledOutputFile out(path.c_str(), header);
  if (out.numLevels() != b.numLevels) return false;
  for (int l = 0; l < out.numLevels(); ++l) {
    const int w = out.levelWidth(l), h = out.levelHeight(l);
    if (w != b.levelWidths[l] || h != b.levelHeights[l]) return false;
    std::vector<P> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = *b.levels[l]->getPixelPtr(x, y);
    Imf::FrameBuffer frame;
    for (int c = 0; c < 4; ++c) {
      char* base = reinterpret_cast<char*>(pixels.data()) + c * kComponent;
      frame.insert(names[c], Imf::Slice(kType, base, sizeof(P), sizeof(P) * size_t(w)));
    }
    out.setFrameBuffer(frame);
    out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
  }
  return true;
}

template <class P>
using EXRTestBuf = mipmaptest::ScriptedHeaderBuf<ZUtils::MipMapEXRBuf<P>>;

// A tiled OpenEXR buffer over the test loader, loaded and with its levels set up.
template <class P>
std::unique_ptr<EXRTestBuf<P>> openTiledEXR(const std::string& path, ZUtils::ResidencyManager* manager,
                                            ZUtils::TextureTilePool* pool, ZUtils::ThreadManager* threads,
                                            ZUtils::TransferFunction* transfer = nullptr) {
  auto* loader = new mipmaptest::EXRTiledTestLoader();
  auto b = std::make_unique<EXRTestBuf<P>>(manager, threads, loader, pool, 0, transfer, 0);
  b->header = [](ZUtils::MipMapTileLoaderParams& p) {
    return static_cast<mipmaptest::EXRTiledTestLoader&>(p).readHeader(p.fileName);
  };
  ZUtils::ErrorCode error;
  b->loadFile(error, path.c_str(), nullptr, nullptr, nullptr, 1);
  if (error.code(0) != 0) return nullptr;
  b->prepareFiltering(1);
  return b;
}

// Serves the levels of an in-memory buffer as tiles of the given size.
template <class P>
class MemoryLevelsLoader : public mipmaptest::CountingTileLoader {
 public:
  MemoryLevelsLoader(ZUtils::MipMapBuffer<P, 0>* source, int tile) : m_source(source) {
    std::vector<std::pair<int, int>> sizes;
    for (int l = 0; l < source->numLevels; ++l)
      sizes.push_back({source->levelWidths[l], source->levelHeights[l]});
    setLevels(sizes, tile);
  }
  ZUtils::ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override {
    {
      std::lock_guard lock(m_callsMutex);
      calls.push_back({tileX, tileY, level});
    }
    if (failTile && failTile(tileX, tileY, level)) return refusal();
    tilesRead.fetch_add(1);
    m_source->buildLevels(level);
    const int w = m_source->levelWidths[level], h = m_source->levelHeights[level];
    for (int y = tileY * tileHeight; y < std::min(h, (tileY + 1) * tileHeight); ++y)
      for (int x = tileX * tileWidth; x < std::min(w, (tileX + 1) * tileWidth); ++x)
        sink->setPixel(x, y, m_source->levels[level]->getPixelPtr(x, y)->decode());
    return {};
  }
  static ZUtils::ErrorCode refusal() {
    return ZUtils::ErrorCode(ZUtils::ErrorCode("TileSource::read", 5, "short read"), "MemoryLevelsLoader", 7,
                             "tile refused");
  }

  std::function<bool(int, int, int)> failTile;
  std::atomic<int> tilesRead{0};
  // Every request (tile x, tile y, level); read once the lookups are done.
  std::vector<std::array<int, 3>> calls;

 private:
  std::mutex m_callsMutex;
  ZUtils::MipMapBuffer<P, 0>* m_source;
};

template <class P>
using TIFTestBuf = mipmaptest::ScriptedHeaderBuf<ZUtils::MipMapTIFBuf<P>>;

// A tiled buffer whose tiles are the in-memory buffer's levels; the loader
// is the buffer's and lives as long as it.
template <class P>
std::unique_ptr<TIFTestBuf<P>> tiledFromMemory(ZUtils::MipMapBuffer<P, 0>& source, int tile,
                                               ZUtils::ResidencyManager* manager,
                                               ZUtils::TextureTilePool* pool, ZUtils::ThreadManager* threads,
                                               std::type_identity_t<MemoryLevelsLoader<P>>** loaderOut,
                                               const char* fileName = "memory.tif") {
  auto* loader = new MemoryLevelsLoader<P>(&source, tile);
  if (loaderOut) *loaderOut = loader;
  auto b = std::make_unique<TIFTestBuf<P>>(manager, threads, loader, pool, 0, nullptr, 0);
  b->header = [](ZUtils::MipMapTileLoaderParams&) { return ZUtils::ErrorCode(); };
  ZUtils::ErrorCode error;
  b->loadFile(error, fileName, nullptr, nullptr, nullptr, 1);
  if (error.code(0) != 0) return nullptr;
  b->prepareFiltering(1);
  return b;
}

inline bool sameBits(const ZUtils::AColor& a, const ZUtils::AColor& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace mipmaplookup
