#pragma once
// A `.zvimg` render image used as a mip-mapped texture. Its colour (126) and alpha (125) buckets are
// read on demand, as resources the residency manager pages in and out; the levels the file lacks are
// computed once and appended to it as further buckets, or kept in memory when the file cannot take
// them unharmed. An ordinary image is first converted into a companion render image beside it (its
// file name followed by ".zvimg").
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/image/bmp_float_buf.h"
#include "utils/core/error_code.h"
#include "utils/core/managed_resource.h"

class RIFile;
class ImgBuffer;
struct IMGINFO;

namespace ZUtils {

class ResidencyManager;
class ThreadManager;
class ZVImgBmpBuffer;

// One bucket of one channel at one level.
class ZVImgBucket : public ManagedResource {
 public:
  int isPageable() override { return 1; }
  int64_t pageIn(ResidencyManager* manager, int threadIndex, void* context) override;
  int64_t pageOut(ResidencyManager* manager, int threadIndex) override;

  ZVImgBmpBuffer* texture = nullptr;
  // The file's tag table entry.
  int32_t indexEntry = -1;
  int32_t bytesPerTexel = 0;
  int32_t rowStride = 0;
  // Pixel rectangle of the bucket in its level.
  int32_t x = 0, y = 0, width = 0, height = 0;
  // width x height x bytesPerTexel once loaded, or null (paged out, or a payload that did not
  // inflate to its size).
  std::unique_ptr<uint8_t[]> payload;
  int64_t payloadSize = 0;
  bool registered = false;
  // A level built while its file could not take it: the payload stays in memory, unmanaged.
  bool resident = false;
  // Without a residency manager: the payload was read once.
  std::atomic<bool> tried{false};
};

struct ZVImgLevelGrid {
  int32_t tilesPerRow = 0, tilesPerColumn = 0, tileWidth = 0, tileHeight = 0;
  // Null for a tile without a bucket.
  std::vector<std::unique_ptr<ZVImgBucket>> tiles;
};

class ZVImgBmpBuffer final : public BmpFloatBuf {
 public:
  static constexpr int kMaxLevels = 32;

  // writeLevelsBack: missing levels may be appended to the file.
  static ZVImgBmpBuffer* create(ResidencyManager* residencyManager, ThreadManager* threadManager,
                                int writeLevelsBack);
  ~ZVImgBmpBuffer() override;

  void freeMem() override;
  void initFromImage(ErrorCode& error, const void*, int, int, int) override { error.reset(); }
  void loadFile(ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                ProgressCallback* log, int option) override;
  bool isTiled() override { return true; }
  void alphaFromLuminance() override {}
  // Builds, or binds the stored, mip levels.
  void prepareFiltering(int build) override;
  void pointLookup(AColor& out, const float uv[2], int wrap) override;
  void unfilteredLookup(AColor& out, const float uv[2], int wrap) override;
  void filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) override;
  void resize(int, int, int) override {}
  int getWidth() override { return m_width; }
  int getHeight() override { return m_height; }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return m_valueScale; }
  void getValueRange(AColor& min, AColor& max) override {
    min = AColor();
    max = AColor();
  }
  const char* getName(char*, int) override { return "BmpFloatBuf"; }
  int getFormatClass() override { return 1; }
  void setTransferFunction(TransferFunction*) override {}

  int levelCount() const { return m_levelCount; }
  int levelWidth(int level) const { return m_levelWidths[level]; }
  int levelHeight(int level) const { return m_levelHeights[level]; }
  bool levelsReady() const { return m_levelsReady; }
  bool hasAlpha() const { return m_hasAlpha; }
  // The file read: the given render image or the converted companion.
  const std::string& path() const { return m_path; }
  // One texel of a level, read through the residency manager as a lookup does.
  AColor texelAt(int level, int x, int y);

 private:
  friend class ZVImgBucket;
  ZVImgBmpBuffer(ResidencyManager* residencyManager, ThreadManager* threadManager, int writeLevelsBack);

  int threadIndex() const;
  void closeFile();
  bool openForReading();
  // Tile size and buckets of one channel at one level; false for a negative tile size.
  bool initLevelGrid(ZVImgLevelGrid& grid, int channelId, int level, int threadIndex);
  void makeGrid(ZVImgLevelGrid& grid, int level, int tileWidth, int tileHeight);
  // Binds table entry `entry` to its tile; false when it does not fit the grid.
  bool bindBucket(int entry, int level, int channelId, int threadIndex);
  // The channel id of a channel-data entry and its level, as the texture reads them.
  bool bucketChannel(int entry, int& channelId, int& level) const;
  void registerStoredLevels(int threadIndex, int& bound);
  // Builds the missing levels into memory, then stores them in the file when it can take them.
  void writeLevels();
  // Appends the resident level buckets to a copy of the file that replaces it once verified; false
  // leaves the file as it was.
  bool storeLevels();
  AColor texel(int level, int x, int y, int threadIndex);
  // False when the bucket gave no texel (none bound, or a payload that did not read).
  bool readTexel(ZVImgBucket* tile, int x, int y, float out[3], int threadIndex);
  void bilinear(AColor& out, int level, double u, double v, int wrap, int threadIndex);
  int64_t loadBucket(ZVImgBucket& bucket);

  ResidencyManager* m_residency;
  ThreadManager* m_threads;
  int32_t m_width = -1, m_height = -1;
  int32_t m_levelCount = 0;
  float m_valueScale = 1.0f;
  bool m_loaded = false;
  bool m_hasAlpha = false;
  bool m_writeLevelsBack;
  bool m_levelsReady = false;
  bool m_compressed = false;
  std::unique_ptr<RIFile> m_file;
  std::string m_path;
  // Channel list position -> channel id, from tags 262 and 281.
  std::vector<int32_t> m_channelIds;
  ZVImgLevelGrid m_color[kMaxLevels];
  ZVImgLevelGrid m_alpha[kMaxLevels];
  int32_t m_levelWidths[kMaxLevels] = {};
  int32_t m_levelHeights[kMaxLevels] = {};
  // Bucket payloads are read from the one file stream by whichever thread pages them in.
  std::mutex m_fileLock;
};

// Writes `fileName` + ".zvimg" from the image unless that file exists; the companion's path goes to
// `path`. The companion appears complete or not at all.
ErrorCode convertToRenderImage(const char* fileName, const char* layers, const char* layerMode,
                               std::string& path);

// Whether the file begins with a render image's header.
bool isRenderImageFile(const char* fileName);
// Level 0 of a render image as the texture reads it (colour, alpha or 1), into the sink as
// floats, with width, height, 4 channels and 128 bits per pixel in `info`; a null sink reads
// the header only. The file is only read: nothing is converted or written back.
ErrorCode loadRenderImageTexture(const char* fileName, ImgBuffer* sink, IMGINFO* info);

}  // namespace ZUtils
