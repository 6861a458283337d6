#pragma once
// Texture names that stand for many files: UV tiles ("<UDIM>", "<UVTILE>",
// "$U"/"$V"), animation frames ("<frameNum>" and the frame patterns) and user
// attribute tags ("<name>", a value of the object being shaded). The
// multi-file bitmap is a texture itself: every lookup finds (or makes) the
// file of its shading context as an ordinary handle of the same manager and
// forwards the lookup to it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/imagefile/bmp_manager.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/rw_spin_lock.h"

namespace ZUtils {

class ResidencyManager;
class ThreadManager;

// At most this many user attribute tags take part in a tile's key.
inline constexpr int kMaxTileAttributes = 8;

struct TileAttribute {
  int32_t id = 0;
  CharString name;
};

// Compared bytewise over its first 44 bytes; `hash` is hashBytes of them.
struct TileKey {
  // u, v, frame and the attributes, then the hash: 11 + 1 words, no padding.
  int32_t u = 0;
  int32_t v = 0;
  int32_t frame = 0;
  int32_t attributes[kMaxTileAttributes] = {};
  uint32_t hash = 0;
};
static_assert(sizeof(TileKey) == 48);

struct TileKeyHash {
  uint32_t operator()(const TileKey& k) const { return k.hash; }
};
// Keys of equal bytes have equal hashes, so the hash decides most probes alone.
struct TileKeyCompare {
  bool operator()(const TileKey& a, const TileKey& b) const {
    if (a.hash != b.hash) return false;
    const int32_t* x = &a.u;
    const int32_t* y = &b.u;
    int32_t diff = 0;
    for (int i = 0; i < 11; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
  }
};

// The tag flags of a name; with `attributes` the user tags are collected.
int analyseBitmapTags(const char* name, std::vector<TileAttribute>* attributes, BmpAttributeRegistry* registry);

// One occurrence after another, compared without case.
std::string expandUdimTag(const char* name, int u, int v);
std::string expandUvtileTag(const char* name, int u, int v);
std::string expandDollarTags(const char* name, int u, int v);
// "<name>" of every attribute by the context's text for it (nothing when it has none).
void expandUserAttributeTags(std::string& name, const std::vector<TileAttribute>& attributes,
                             BmpEvalContext* context);
// The file of one tile and frame.
std::string expandBitmapFileName(const char* nameTemplate, const std::vector<TileAttribute>& attributes,
                                 int tagFlags, int u, int v, BmpEvalContext* context, BmpManager* manager,
                                 int frame);

// The lookups of a multi-file texture that pick the file by the shading context.
class MultiBuffer : public MipMapBmpFloatBuf {
 public:
  virtual void derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2],
                                BmpEvalContext* context) = 0;
  virtual void filteredLookup(AColor& out, const float uv[2], const float size[2], BmpEvalContext* context) = 0;
  virtual void pointLookup(AColor& out, const float uv[2], BmpEvalContext* context) = 0;
  virtual void unfilteredLookup(AColor& out, const float uv[2], BmpEvalContext* context) = 0;
  virtual void getValueRange(AColor& min, AColor& max, BmpEvalContext* context) = 0;
  // The tile buffer for the context; uv (may be null) moves into the tile.
  virtual BmpFloatBuf* selectBuffer(float uv[2], BmpEvalContext* context) = 0;
  virtual void setFilterMode(int mode) = 0;
  virtual void setLookupSettings(int mode, const FilterParams& params) = 0;
  // Releases every tile handle and empties the table.
  virtual void clearTiles() = 0;
  // Empties the table; the caller releases the handles.
  virtual std::vector<BmpHandle*> takeTiles() = 0;

  using MipMapBmpFloatBuf::derivativeLookup;
  using MipMapBmpFloatBuf::filteredLookup;
  using MipMapBmpFloatBuf::getValueRange;
  using MipMapBmpFloatBuf::pointLookup;
  using MipMapBmpFloatBuf::unfilteredLookup;
};

class DefMultiBuffer : public MultiBuffer {
 public:
  // kind: 0 mip-mapped, 1 summed-area tables, 2 mip-mapped with the tiled
  // option, 3 render images, 4 made by a buffer provider.
  DefMultiBuffer(int kind, ResidencyManager* residencyManager, ThreadManager* threadManager,
                 BmpAttributeRegistry* registry, const char* fileName, BmpManager* manager, void* userData,
                 int transfer, float gamma);
  ~DefMultiBuffer() override;

  // The request kind of every tile: the owner entry's.
  int32_t tileBufferKind = 0;

  void freeMem() override { clearTiles(); }
  void initFromImage(ErrorCode& error, const void* pixels, int width, int height, int layout) override;
  void loadFile(ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                ProgressCallback* log, int option) override;
  bool isTiled() override { return tileFlag8.load() != 0; }
  void alphaFromLuminance() override { m_alphaFromLuminance = 1; }
  void prepareFiltering(int build) override { tileKind = build; }
  void pointLookup(AColor& out, const float uv[2], int wrap) override;
  void unfilteredLookup(AColor& out, const float uv[2], int wrap) override;
  void filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) override;
  void resize(int, int, int) override {}
  int getWidth(int frame) override;
  int getWidth() override { return getWidth(1); }
  int getHeight(int frame) override;
  int getHeight() override { return getHeight(1); }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return 1.0f; }
  void getValueRange(AColor& min, AColor& max) override;
  int64_t getMemUsage() override { return 0; }
  const char* getName(char* buffer, int size) override { return "DefMultiBuffer"; }
  int getFormatClass() override;
  void setTransferFunction(TransferFunction*) override {}
  int getNumLevels() override { return 0; }
  const int* getLevelPixelCounts() override { return nullptr; }
  const int* getLevelWidths() override { return nullptr; }
  const int* getLevelHeights() override { return nullptr; }
  void derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2], int wrap) override;

  void derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2],
                        BmpEvalContext* context) override;
  void filteredLookup(AColor& out, const float uv[2], const float size[2], BmpEvalContext* context) override;
  void pointLookup(AColor& out, const float uv[2], BmpEvalContext* context) override;
  void unfilteredLookup(AColor& out, const float uv[2], BmpEvalContext* context) override;
  void getValueRange(AColor& min, AColor& max, BmpEvalContext* context) override;
  BmpFloatBuf* selectBuffer(float uv[2], BmpEvalContext* context) override;
  void setFilterMode(int mode) override;
  void setLookupSettings(int mode, const FilterParams& params) override;
  void clearTiles() override;
  std::vector<BmpHandle*> takeTiles() override;

  BmpFloatBuf* getTileBuffer(int u, int v, BmpEvalContext* context);
  int tagFlags() const { return m_tagFlags; }
  int tileCount();

 private:
  BmpHandle* createTileHandle(int u, int v, BmpEvalContext* context, int frame);
  BmpFloatBuf* firstTile(int frame);

  BmpManager* m_manager;
  HashMap<TileKey, BmpHandle*, TileKeyHash, TileKeyCompare> m_tiles{10, 0.8f, 0.25f};
  RWSpinLock m_tilesLock;
  int32_t m_alphaFromLuminance = 0;
  int32_t tileKind = 0;
  int32_t m_filterMode = 0;
  int32_t m_lookupMode = 0;
  FilterParams m_lookupParams;
  int32_t m_kind;
  ResidencyManager* m_residencyManager;
  ThreadManager* m_threadManager;
  BmpAttributeRegistry* m_registry;
  ProgressCallback* m_log = nullptr;
  CharString m_nameTemplate;
  CharString m_nameAtCreation;
  int32_t m_dataWindowFlag = 1;
  std::atomic<int32_t> tileFlag8{0};
  void* m_userData;
  int32_t m_transfer;
  float m_gamma;
  int32_t m_tagFlags;
  int32_t m_tileScheme;
  std::vector<TileAttribute> m_attributes;
};

}  // namespace ZUtils
