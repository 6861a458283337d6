// Render images as textures: bucket binding, the level pyramid stored in the file, and lookups.
#include "utils/core/atomic_file_save.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "utils/image/image_decode_limit.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_error.h"
#include "utils/image/img_info.h"
#include "utils/core/p_stream.h"
#include "utils/core/progress_callback.h"
#include "utils/image/residency_manager.h"
#include "utils/renderimage/ri_file.h"
#include "utils/core/text_conversion.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {

namespace {

constexpr int kColorId = 126;
constexpr int kAlphaId = 125;
// More tiles than this in one level means a damaged resolution or tile size.
constexpr int64_t kMaxTiles = int64_t(1) << 20;
// Channel list positions beyond this are not recorded.
constexpr int32_t kMaxChannels = 4096;

int bytesPerTexelOf(uint32_t tag) {
  switch (tag) {
    case kRITagChannel3Float:
      return 12;
    case kRITagChannel2Float:
      return 8;
    case kRITagChannelFloat:
    case kRITagChannelInt:
      return 4;
    case kRITagChannel4Float:
      return 16;
    default:
      return 0;
  }
}

// The texture's access to the file's stream: payloads of known size, and level buckets appended in
// the file's own payload encoding.
class ZVImgTextureFile : public RIFile {
 public:
  // False when the stored payload cannot be read.
  bool readPayload(int index, std::vector<uint8_t>& out) {
    const int64_t size = getTagDataSize(index);
    if (size < 0 || !m_stream) return false;
    const int64_t fileSize = m_stream->GetSize();
    if (fileSize < 0 || size > fileSize) return false;
    out.resize(size_t(size));
    return size == 0 || !ReadTag(index, out.data());
  }

  ErrorCode appendFloats(const float* data, bool compressed, uint32_t p0, uint32_t p1, uint32_t p2,
                         uint32_t p3, uint32_t p4, uint32_t p6) {
    static constexpr const char* kWhere = "ZVImgBmpBuffer::buildLevels";
    if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
    if (ErrorCode e = m_stream->SeekEnd(0)) return e;
    if (!compressed) return _WT3Float(data, p0, p1, p2, p3, p4, 0, p6, 0);
    const uLong bytes = uLong(p3) * p4 * 12;
    std::vector<uint8_t> packed(compressBound(bytes));
    uLongf length = uLongf(packed.size());
    if (compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(data), bytes,
                  Z_DEFAULT_COMPRESSION) != Z_OK)
      return ErrorCode(kWhere, -1, "Error compressing level bucket.");
    if (ErrorCode e = WriteTagHeader(kRITagChannel3Float, uint32_t(length), p0, p1, p2, p3, p4, 0, p6, 0))
      return e;
    return m_stream->WriteBuffer(packed.data(), int32_t(length));
  }
};

// Notes the channel list: which ids are present and the id at every list position.
class AlphaColorCallback : public RIFileCallback {
 public:
  explicit AlphaColorCallback(std::vector<int32_t>& ids) : m_ids(ids) {}
  int parseTag(const RITagHeader& h) override {
    return h.id == kRITagChannelList || h.id == kRITagLongChannelNames ? 1 : -1;
  }
  bool setChannel(int32_t index, int32_t, int32_t id, const char*, uint32_t) override {
    if (id == kColorId) color = true;
    if (id == kAlphaId) alpha = true;
    if (index >= 0 && index < kMaxChannels) {
      if (size_t(index) >= m_ids.size()) m_ids.resize(size_t(index) + 1, -1);
      m_ids[size_t(index)] = id;
    }
    return true;
  }
  bool color = false, alpha = false;

 private:
  std::vector<int32_t>& m_ids;
};

bool readBlock(const char* name, RIFileHeader& header) {
  FILE* f = fopenUtf8(name, "rb");
  if (!f) return false;
  const bool ok = std::fread(&header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return ok;
}

// True when the tags, followed header by header as a full parse follows them, end exactly at the end
// of the file, and an index that reading the tag table for an update would cut off is the last of
// them: only then do tags appended at the end join the chain.
bool tagsEndAtFileEnd(const std::string& path) {
  FILE* f = fopenUtf8(path.c_str(), "rb");
  if (!f) return false;
  RIFileHeader header;
  int64_t size = -1;
  if (std::fread(&header, 1, sizeof header, f) == sizeof header && header.magic == kRIMagic &&
      fseeko(f, 0, SEEK_END) == 0)
    size = ftello(f);
  int64_t at = 32, last = -1;
  bool clean = size >= at;
  while (clean && at < size) {
    RITagHeader h;
    clean = size - at >= int64_t(sizeof h) && fseeko(f, at, SEEK_SET) == 0 &&
            std::fread(&h, 1, sizeof h, f) == sizeof h && h.size >= sizeof h && int64_t(h.size) <= size - at;
    last = at;
    at += clean ? int64_t(h.size) : 0;
  }
  const int64_t index = int64_t(header.indexOffset);
  if (clean && index > 0 && index <= size - 40) {
    RITagHeader h;
    if (fseeko(f, index, SEEK_SET) == 0 && std::fread(&h, 1, sizeof h, f) == sizeof h && h.id == kRITagIndex)
      clean = index == last;
  }
  std::fclose(f);
  return clean;
}

// The edge rules of lookups for one index: -1 and n count as inside; wrapped directions repeat.
bool mapIndex(int64_t& i, int n, bool wrapped) {
  if (i == -1) i = 0;
  if (i == n) i = n - 1;
  if (wrapped) {
    i %= n;
    if (i < 0) i += n;
    return true;
  }
  return i >= 0 && i < n;
}

// floor of a coordinate, kept well inside int64 (non-finite values land outside every image).
int64_t floorIndex(double x) {
  if (!(x > -1e15 && x < 1e15)) return INT64_MIN / 2;
  return int64_t(std::floor(x));
}

}  // namespace

int64_t ZVImgBucket::pageIn(ResidencyManager*, int, void*) { return texture->loadBucket(*this); }

int64_t ZVImgBucket::pageOut(ResidencyManager*, int) {
  const int64_t bytes = payload ? payloadSize : 0;
  payload.reset();
  return bytes;
}

ZVImgBmpBuffer* ZVImgBmpBuffer::create(ResidencyManager* residencyManager, ThreadManager* threadManager,
                                       int writeLevelsBack) {
  return new ZVImgBmpBuffer(residencyManager, threadManager, writeLevelsBack);
}

ZVImgBmpBuffer::ZVImgBmpBuffer(ResidencyManager* residencyManager, ThreadManager* threadManager,
                               int writeLevelsBack)
    : m_residency(residencyManager), m_threads(threadManager), m_writeLevelsBack(writeLevelsBack != 0) {}

ZVImgBmpBuffer::~ZVImgBmpBuffer() { freeMem(); }

int ZVImgBmpBuffer::threadIndex() const { return m_threads ? m_threads->getCurrentThreadIndex() : -1; }

void ZVImgBmpBuffer::freeMem() {
  const int t = threadIndex();
  for (ZVImgLevelGrid* set : {m_color, m_alpha}) {
    for (int level = 0; level < kMaxLevels; ++level) {
      for (auto& tile : set[level].tiles)
        if (tile && tile->registered && m_residency) m_residency->unregisterResource(t, tile.get());
      set[level] = ZVImgLevelGrid();
    }
  }
  closeFile();
  m_loaded = false;
  m_levelsReady = false;
  m_levelCount = 0;
}

void ZVImgBmpBuffer::closeFile() {
  if (m_file) (void)m_file->Close();
  m_file.reset();
}

bool ZVImgBmpBuffer::openForReading() {
  m_file = std::make_unique<ZVImgTextureFile>();
  if (m_file->Open(m_path.c_str())) {
    m_file.reset();
    return false;
  }
  return true;
}

void ZVImgBmpBuffer::loadFile(ErrorCode& error, const char* fileName, const char* layers,
                              const char* layerMode, ProgressCallback* log, int) {
  static constexpr const char* kWhere = "ZVImgBmpBuffer::load";
  freeMem();
  error.reset();
  const char* name = fileName ? fileName : "";
  RIFileHeader block;
  if (readBlock(name, block) && block.magic == kRIMagic) {
    m_path = name;
  } else {
    if ((error = convertToRenderImage(name, layers, layerMode, m_path))) return;
    if (!readBlock(m_path.c_str(), block)) block = RIFileHeader();
  }
  m_compressed = block.flags & kRIHeaderCompressed;

  if (!openForReading()) {
    if (log) log->logWarning("[ZVImgBmpBuffer::load] Cannot open file \"%s\"\n", name);
    error = makeImgError(kImgErrorCannotOpen);
    return;
  }
  if (m_file->ReadInfoTags()) {
    error = ErrorCode(kWhere, kImgErrorReading, "Cannot read file \"%s\"\n", name);
    if (log) log->logWarning("%s", error.toString().ptr());
    closeFile();
    return;
  }
  const int resolution = m_file->findTag(kRITagResolution, 0);
  const RITagEntry* r = m_file->getTagEntry(resolution);
  // A resolution that is not positive cannot be bound to tiles; it reads as a missing one.
  if (!r || int32_t(r->header.p[0]) <= 0 || int32_t(r->header.p[1]) <= 0) {
    if (log) log->logWarning("[ZVImgBmpBuffer::load] Cannot read resolution from file \"%s\"\n", name);
    closeFile();
    error = makeImgError(kImgErrorReading);
    return;
  }
  const int width = int32_t(r->header.p[0]), height = int32_t(r->header.p[1]);

  m_channelIds.clear();
  AlphaColorCallback channels(m_channelIds);
  const int list = m_file->findTag(kRITagChannelList, 0);
  if (list >= 0) {
    (void)m_file->ParseOneTag(list, &channels);
    const int longNames = m_file->findTag(kRITagLongChannelNames, 0);
    if (longNames >= 0) (void)m_file->ParseOneTag(longNames, &channels);
  } else {
    int entry = m_file->nextChannelTag(-1);
    for (int n = 0; entry >= 0 && n < 30; ++n, entry = m_file->nextChannelTag(entry)) {
      const uint32_t p0 = m_file->getTagEntry(entry)->header.p[0];
      if (p0 == kAlphaId) channels.alpha = true;
      if (p0 == kColorId) channels.color = true;
    }
  }
  if (!channels.color) {
    if (log) log->logWarning("[ZVImgBmpBuffer::load] No color information in file \"%s\"\n", name);
    closeFile();
    error = makeImgError(kImgErrorFileFormat);
    return;
  }
  if (!channels.alpha && log)
    log->logWarning("[ZVImgBmpBuffer::load] No alpha information in file \"%s\"\n", name);

  m_loaded = true;
  m_hasAlpha = channels.alpha;
  m_width = width;
  m_height = height;
  m_levelWidths[0] = width;
  m_levelHeights[0] = height;
  m_levelCount = 1;
  const int t = threadIndex();
  (void)initLevelGrid(m_color[0], kColorId, 0, t);
  if (m_hasAlpha) (void)initLevelGrid(m_alpha[0], kAlphaId, 0, t);
}

bool ZVImgBmpBuffer::bucketChannel(int entry, int& channelId, int& level) const {
  const RITagEntry* e = m_file->getTagEntry(entry);
  if (!e) return false;
  const uint32_t p0 = e->header.p[0];
  if (p0 == kColorId || p0 == kAlphaId) {
    channelId = int(p0);
    level = int(std::min<uint32_t>(e->header.p[6], INT32_MAX));
    return true;
  }
  // A region bucket names its channel by list position.
  const uint32_t position = e->header.p[7];
  if (position >= m_channelIds.size()) return false;
  channelId = m_channelIds[position];
  level = 0;
  return true;
}

void ZVImgBmpBuffer::makeGrid(ZVImgLevelGrid& grid, int level, int tileWidth, int tileHeight) {
  grid = ZVImgLevelGrid();
  const int w = m_levelWidths[level], h = m_levelHeights[level];
  grid.tileWidth = tileWidth;
  grid.tileHeight = tileHeight;
  grid.tilesPerRow = int32_t((int64_t(w) + tileWidth - 1) / tileWidth);
  grid.tilesPerColumn = int32_t((int64_t(h) + tileHeight - 1) / tileHeight);
  // Tiles get their bucket object when a bucket is bound to them.
  grid.tiles.resize(size_t(grid.tilesPerRow) * size_t(grid.tilesPerColumn));
}

bool ZVImgBmpBuffer::initLevelGrid(ZVImgLevelGrid& grid, int channelId, int level, int t) {
  const int w = m_levelWidths[level], h = m_levelHeights[level];
  int64_t tileWidth = -1, tileHeight = -1;
  for (int e = m_file->nextChannelTag(-1); e >= 0; e = m_file->nextChannelTag(e)) {
    int id = 0, lv = 0;
    const RITagHeader& hd = m_file->getTagEntry(e)->header;
    if (bucketChannel(e, id, lv) && id == channelId && lv == level && int64_t(hd.p[1]) + hd.p[3] < w &&
        int64_t(hd.p[2]) + hd.p[4] < h) {
      tileWidth = int32_t(hd.p[3]);
      tileHeight = int32_t(hd.p[4]);
      break;
    }
  }
  if (tileWidth < 0 || tileHeight < 0) {
    const int first = m_file->nextChannelTag(-1);
    if (first >= 0) {
      tileWidth = int32_t(m_file->getTagEntry(first)->header.p[3]);
      tileHeight = int32_t(m_file->getTagEntry(first)->header.p[4]);
    }
  }
  // A tile of no size (or one that splits the level into too many tiles) cannot hold texels: the
  // level keeps one tile without a bucket.
  const bool usable = tileWidth > 0 && tileHeight > 0 &&
                      ((w + tileWidth - 1) / tileWidth) * ((h + tileHeight - 1) / tileHeight) <= kMaxTiles;
  if (!usable) {
    makeGrid(grid, level, std::max(w, 1), std::max(h, 1));
    return false;
  }
  makeGrid(grid, level, int(tileWidth), int(tileHeight));
  if (t >= 0 && m_residency) m_residency->beginRegistrations(t, 0, 0);
  for (int e = m_file->nextChannelTag(-1); e >= 0; e = m_file->nextChannelTag(e)) {
    int id = 0, lv = 0;
    if (bucketChannel(e, id, lv) && id == channelId && lv == level) (void)bindBucket(e, level, channelId, t);
  }
  if (t >= 0 && m_residency) m_residency->endRegistrations(t);
  return true;
}

bool ZVImgBmpBuffer::bindBucket(int entry, int level, int channelId, int t) {
  if (level < 0 || level >= m_levelCount) return false;
  if (channelId != kColorId && !(channelId == kAlphaId && m_hasAlpha)) return false;
  ZVImgLevelGrid& grid = channelId == kAlphaId ? m_alpha[level] : m_color[level];
  if (grid.tiles.empty()) return false;
  const RITagHeader& h = m_file->getTagEntry(entry)->header;
  const int bytes = bytesPerTexelOf(h.id);
  if (!bytes || h.p[1] >= uint32_t(m_levelWidths[level]) || h.p[2] >= uint32_t(m_levelHeights[level]))
    return false;
  const uint32_t tx = h.p[1] / uint32_t(grid.tileWidth), ty = h.p[2] / uint32_t(grid.tileHeight);
  if (tx >= uint32_t(grid.tilesPerRow) || ty >= uint32_t(grid.tilesPerColumn)) return false;
  const uint64_t size = uint64_t(h.p[3]) * h.p[4] * uint64_t(bytes);
  if (h.p[3] == 0 || h.p[4] == 0 || size > uint64_t(INT32_MAX)) return false;
  std::unique_ptr<ZVImgBucket>& slot = grid.tiles[size_t(ty) * size_t(grid.tilesPerRow) + tx];
  // The first bucket of a tile holds it; later copies are left alone.
  if (slot) return false;
  slot = std::make_unique<ZVImgBucket>();
  ZVImgBucket& tile = *slot;
  tile.texture = this;
  tile.indexEntry = entry;
  tile.bytesPerTexel = bytes;
  tile.rowStride = int32_t(h.p[3]) * bytes;
  tile.x = int32_t(h.p[1]);
  tile.y = int32_t(h.p[2]);
  tile.width = int32_t(h.p[3]);
  tile.height = int32_t(h.p[4]);
  tile.payloadSize = int64_t(size);
  if (m_residency) {
    m_residency->registerResource(t, &tile, m_file.get());
    tile.registered = true;
  }
  return true;
}

int64_t ZVImgBmpBuffer::loadBucket(ZVImgBucket& bucket) {
  std::lock_guard lock(m_fileLock);
  if (bucket.payload) return bucket.payloadSize;
  auto* file = static_cast<ZVImgTextureFile*>(m_file.get());
  std::vector<uint8_t> stored;
  if (!file || !file->readPayload(bucket.indexEntry, stored)) return 0;
  const size_t expected = size_t(bucket.payloadSize);
  const bool inflate = m_compressed && stored.size() != expected;
  // zlib packs at most about 1032 bytes into one; a bucket larger than that is a damaged header.
  if (inflate ? expected / 1100 > stored.size() : stored.size() < expected) return 0;
  auto payload = std::make_unique_for_overwrite<uint8_t[]>(expected);
  if (inflate) {
    uLongf length = uLongf(expected);
    if (uncompress(payload.get(), &length, stored.data(), uLong(stored.size())) != Z_OK || length != expected)
      return 0;
  } else {
    std::memcpy(payload.get(), stored.data(), expected);
  }
  bucket.payload = std::move(payload);
  return bucket.payloadSize;
}

bool ZVImgBmpBuffer::readTexel(ZVImgBucket* tile, int x, int y, float out[3], int t) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!tile) return false;
  ZVImgBucket& bucket = *tile;
  const bool managed = m_residency && !bucket.resident;
  if (managed) {
    m_residency->lockResource(t, &bucket);
  } else if (!bucket.resident && !bucket.tried.load(std::memory_order_acquire)) {
    // Without a manager a bucket is read once and stays.
    (void)loadBucket(bucket);
    bucket.tried.store(true, std::memory_order_release);
  }
  const int lx = x - bucket.x, ly = y - bucket.y;
  bool read = false;
  if (bucket.payload && lx >= 0 && ly >= 0 && lx < bucket.width && ly < bucket.height) {
    const uint8_t* p =
        bucket.payload.get() + int64_t(ly) * bucket.rowStride + int64_t(lx) * bucket.bytesPerTexel;
    std::memcpy(out, p, size_t(std::min(bucket.bytesPerTexel, 12)));
    read = true;
  }
  if (managed) m_residency->unlockResource(t, &bucket, 0);
  return read;
}

AColor ZVImgBmpBuffer::texel(int level, int x, int y, int t) {
  const int w = m_levelWidths[level], h = m_levelHeights[level];
  x = std::clamp(x, 0, w - 1);
  y = std::clamp(y, 0, h - 1);
  AColor c(0.0f, 0.0f, 0.0f, 1.0f);
  const bool bracket = t >= 0 && m_residency;
  if (bracket) m_residency->beginTexelRead(t, x, y);
  const ZVImgLevelGrid& g = m_color[level];
  float rgb[3];
  // A tile without texels reads transparent black.
  if (!readTexel(g.tiles[size_t(y / g.tileHeight) * size_t(g.tilesPerRow) + size_t(x / g.tileWidth)].get(), x,
                 y, rgb, t))
    c.alpha = 0.0f;
  c.color = Color(rgb[0], rgb[1], rgb[2]);
  if (m_hasAlpha && c.alpha != 0.0f) {
    const ZVImgLevelGrid& a = m_alpha[level];
    float alpha[3];
    (void)readTexel(a.tiles[size_t(y / a.tileHeight) * size_t(a.tilesPerRow) + size_t(x / a.tileWidth)].get(),
                    x, y, alpha, t);
    c.alpha = (alpha[0] + alpha[1] + alpha[2]) / 3.0f;
  }
  if (bracket) m_residency->endTexelRead(t);
  return c;
}

AColor ZVImgBmpBuffer::texelAt(int level, int x, int y) {
  if (!m_loaded || level < 0 || level >= m_levelCount) return kMissingTextureColor;
  return texel(level, x, y, threadIndex());
}

void ZVImgBmpBuffer::prepareFiltering(int build) {
  if (!build || !m_loaded || m_levelCount > 1) return;
  int count = 1;
  for (int n = std::min(m_width, m_height); n > 1; n = (n + 1) / 2) ++count;
  m_levelCount = std::clamp(count, 2, kMaxLevels);
  for (int k = 1; k < m_levelCount; ++k) {
    m_levelWidths[k] = (m_levelWidths[k - 1] + 1) >> 1;
    m_levelHeights[k] = (m_levelHeights[k - 1] + 1) >> 1;
    makeGrid(m_color[k], k, m_color[0].tileWidth, m_color[0].tileHeight);
    if (m_hasAlpha) makeGrid(m_alpha[k], k, m_alpha[0].tileWidth, m_alpha[0].tileHeight);
  }
  const int t = threadIndex();
  int bound = 0;
  registerStoredLevels(t, bound);
  int64_t tiles = 0;
  for (int k = 1; k < m_levelCount; ++k)
    tiles += int64_t(m_color[k].tiles.size()) + (m_hasAlpha ? int64_t(m_alpha[k].tiles.size()) : 0);
  if (bound == tiles) {
    m_levelsReady = true;
    return;
  }
  if (m_writeLevelsBack) writeLevels();
}

void ZVImgBmpBuffer::registerStoredLevels(int t, int& bound) {
  bound = 0;
  if (t >= 0 && m_residency) m_residency->beginRegistrations(t, 0, 0);
  for (int e = m_file->nextChannelTag(-1); e >= 0; e = m_file->nextChannelTag(e)) {
    int id = 0, level = 0;
    if (bucketChannel(e, id, level) && level != 0 && bindBucket(e, level, id, t)) ++bound;
  }
  if (t >= 0 && m_residency) m_residency->endRegistrations(t);
}

void ZVImgBmpBuffer::writeLevels() {
  std::vector<float> texels;
  for (int g = 1; g < m_levelCount; ++g) {
    const int w = m_levelWidths[g], h = m_levelHeights[g];
    const int pw = m_levelWidths[g - 1], ph = m_levelHeights[g - 1];
    // Colour and alpha each follow the tiles of their own grid; tiles the file holds stay.
    for (const int id : {kColorId, kAlphaId}) {
      if (id == kAlphaId && !m_hasAlpha) continue;
      ZVImgLevelGrid& grid = id == kAlphaId ? m_alpha[g] : m_color[g];
      for (int tx = 0; tx < grid.tilesPerRow; ++tx) {
        for (int ty = 0; ty < grid.tilesPerColumn; ++ty) {
          std::unique_ptr<ZVImgBucket>& slot = grid.tiles[size_t(ty) * size_t(grid.tilesPerRow) + size_t(tx)];
          if (slot) continue;
          const int x0 = tx * grid.tileWidth, y0 = ty * grid.tileHeight;
          const int tw = std::min(grid.tileWidth, w - x0), th = std::min(grid.tileHeight, h - y0);
          texels.assign(size_t(tw) * th * 3, 0.0f);
          for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
              const int sx = 2 * (x0 + x), sy = 2 * (y0 + y);
              const int sx1 = sx + 1 < pw ? sx + 1 : 0, sy1 = sy + 1 < ph ? sy + 1 : 0;
              const AColor a = texel(g - 1, sx, sy, 0), b = texel(g - 1, sx, sy1, 0),
                           c = texel(g - 1, sx1, sy1, 0), d = texel(g - 1, sx1, sy, 0);
              float* out = &texels[(size_t(y) * tw + x) * 3];
              if (id == kColorId) {
                for (int i = 0; i < 3; ++i)
                  out[i] = (a.color[i] + b.color[i] + c.color[i] + d.color[i]) * 0.25f;
              } else {
                std::fill_n(out, 3, (a.alpha + b.alpha + c.alpha + d.alpha) * 0.25f);
              }
            }
          }
          auto bucket = std::make_unique<ZVImgBucket>();
          bucket->texture = this;
          bucket->resident = true;
          bucket->bytesPerTexel = 12;
          bucket->rowStride = tw * 12;
          bucket->x = x0;
          bucket->y = y0;
          bucket->width = tw;
          bucket->height = th;
          bucket->payloadSize = int64_t(texels.size()) * 4;
          bucket->payload = std::make_unique_for_overwrite<uint8_t[]>(size_t(bucket->payloadSize));
          std::memcpy(bucket->payload.get(), texels.data(), size_t(bucket->payloadSize));
          slot = std::move(bucket);
        }
      }
    }
  }
  m_levelsReady = true;
  if (!storeLevels()) return;
  // The file holds the levels now: page them from there like any stored level.
  ZVImgLevelGrid color[kMaxLevels], alpha[kMaxLevels];
  for (int g = 1; g < m_levelCount; ++g) {
    color[g] = std::move(m_color[g]);
    alpha[g] = std::move(m_alpha[g]);
    makeGrid(m_color[g], g, color[g].tileWidth, color[g].tileHeight);
    if (m_hasAlpha) makeGrid(m_alpha[g], g, alpha[g].tileWidth, alpha[g].tileHeight);
  }
  const int t = threadIndex();
  int bound = 0;
  registerStoredLevels(t, bound);
  int64_t tiles = 0;
  for (int g = 1; g < m_levelCount; ++g)
    tiles += int64_t(m_color[g].tiles.size()) + (m_hasAlpha ? int64_t(m_alpha[g].tiles.size()) : 0);
  if (bound == tiles) return;
  // Not every tile found its bucket: the levels built stay in use.
  for (int g = 1; g < m_levelCount; ++g) {
    for (ZVImgLevelGrid* grid : {&m_color[g], &m_alpha[g]})
      for (auto& tile : grid->tiles)
        if (tile && tile->registered && m_residency) m_residency->unregisterResource(t, tile.get());
    m_color[g] = std::move(color[g]);
    m_alpha[g] = std::move(alpha[g]);
  }
}

bool ZVImgBmpBuffer::storeLevels() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A link keeps pointing at the file that gets the levels.
  const fs::path resolved = fs::canonical(fs::path(m_path), ec);
  if (ec || !tagsEndAtFileEnd(resolved.string())) return false;
  const std::string target = resolved.string();
  ZUtils::AtomicFileSave save(target.c_str());
  const std::string temporary = save.temporaryPath();
  if (!save.isOpen() || !fs::copy_file(resolved, fs::path(temporary), fs::copy_options::overwrite_existing, ec) ||
      ec)
    return false;
  int first = 0, written = 0;
  {
    std::lock_guard lock(m_fileLock);
    first = m_file ? m_file->getTagCount() : -1;
  }
  bool ok = first >= 0;
  if (ok) {
    ZVImgTextureFile update;
    ok = !update.OpenForUpdate(temporary.c_str()) && !update.ReadInfoTags() && update.getTagCount() == first;
    for (int g = 1; ok && g < m_levelCount; ++g) {
      for (const int id : {kColorId, kAlphaId}) {
        if (id == kAlphaId && !m_hasAlpha) continue;
        for (const auto& tile : (id == kAlphaId ? m_alpha[g] : m_color[g]).tiles) {
          if (!ok || !tile || !tile->resident) continue;
          ok = !update.appendFloats(reinterpret_cast<const float*>(tile->payload.get()), m_compressed,
                                    uint32_t(id), uint32_t(tile->x), uint32_t(tile->y), uint32_t(tile->width),
                                    uint32_t(tile->height), uint32_t(g));
          ++written;
        }
      }
    }
    ok = !update.Close() && ok;
  }
  // The copy must hold the old table unchanged, parse every new tag, and end where its tags end.
  auto check = std::make_unique<ZVImgTextureFile>();
  ok = ok && !check->Open(temporary.c_str()) && !check->ReadInfoTags() &&
       check->getTagCount() == first + written && tagsEndAtFileEnd(temporary);
  {
    std::lock_guard lock(m_fileLock);
    for (int i = 0; ok && i < first; ++i)
      ok = m_file && std::memcmp(check->getTagEntry(i), m_file->getTagEntry(i), sizeof(RITagEntry)) == 0;
  }
  RIFileCallback quiet;
  for (int i = first; ok && i < first + written; ++i) ok = !check->ParseOneTag(i, &quiet);
  if (ok) ok = !save.commit();
  if (!ok) {
    (void)check->Close();
    save.abandon();
    return false;
  }
  // The reader of the copy reads the file now, under its own name.
  std::lock_guard lock(m_fileLock);
  if (m_file) (void)m_file->Close();
  m_file = std::move(check);
  return true;
}

void ZVImgBmpBuffer::pointLookup(AColor& out, const float uv[2], int wrap) {
  if (!m_loaded) {
    out = kMissingTextureColor;
    return;
  }
  const bool wrapU = wrap == 1 || wrap == 2, wrapV = wrap == 1 || wrap == 3;
  int64_t x = floorIndex(double(uv[0]) * m_width), y = floorIndex((1.0 - double(uv[1])) * m_height);
  if (!mapIndex(x, m_width, wrapU) || !mapIndex(y, m_height, wrapV)) {
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  out = texel(0, int(x), int(y), threadIndex());
}

void ZVImgBmpBuffer::bilinear(AColor& out, int level, double u, double v, int wrap, int t) {
  const bool wrapU = wrap == 1 || wrap == 2, wrapV = wrap == 1 || wrap == 3;
  if (wrapU) u -= std::floor(u);
  if (wrapV) v -= std::floor(v);
  const int w = m_levelWidths[level], h = m_levelHeights[level];
  const double x = u * w - 0.5, y = (1.0 - v) * h - 0.5;
  int64_t x0 = floorIndex(x), y0 = floorIndex(y);
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  if (!mapIndex(x0, w, wrapU) || !mapIndex(y0, h, wrapV) || !std::isfinite(fx) || !std::isfinite(fy)) {
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  const int xi = int(x0), yi = int(y0);
  const AColor t00 = texel(level, xi, yi, t), t10 = texel(level, xi + 1, yi, t),
               t01 = texel(level, xi, yi + 1, t), t11 = texel(level, xi + 1, yi + 1, t);
  for (int i = 0; i < 4; ++i)
    out[i] = float(t00[i] + (t10[i] - t00[i]) * fx + (t01[i] - t00[i]) * fy +
                   (double(t11[i]) + t00[i] - t10[i] - t01[i]) * fx * fy);
}

void ZVImgBmpBuffer::unfilteredLookup(AColor& out, const float uv[2], int wrap) {
  if (!m_loaded) {
    out = kMissingTextureColor;
    return;
  }
  bilinear(out, 0, uv[0], uv[1], wrap, threadIndex());
}

void ZVImgBmpBuffer::filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) {
  if (!m_loaded) {
    out = kMissingTextureColor;
    return;
  }
  if (!m_levelsReady) {
    unfilteredLookup(out, uv, wrap);
    return;
  }
  const int t = threadIndex();
  double c = std::sqrt((double(m_height) * size[1]) * (double(m_width) * size[0]));
  const double top = std::ldexp(1.0, (m_levelCount + 1) & 31);
  c = std::isnan(c) ? 1.0 : std::clamp(c, 1.0, top);
  int k = 0;
  while (k < m_levelCount - 2 && std::ldexp(1.0, k + 1) <= c) ++k;
  const double base = std::ldexp(1.0, k);
  const double f = std::min((c - base) / base, 1.0);
  AColor a, b;
  bilinear(a, k, uv[0], uv[1], wrap, t);
  bilinear(b, k + 1, uv[0], uv[1], wrap, t);
  for (int i = 0; i < 4; ++i) out[i] = float(a[i] + (b[i] - a[i]) * f);
}

bool isRenderImageFile(const char* fileName) {
  RIFileHeader block;
  return fileName && readBlock(fileName, block) && block.magic == kRIMagic;
}

ErrorCode loadRenderImageTexture(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  if (info) *info = IMGINFO();
  if (!isRenderImageFile(fileName)) return makeImgError(kImgErrorFileFormat);
  // No residency manager: each bucket is read once, and no level is written back.
  std::unique_ptr<ZVImgBmpBuffer> texture(ZVImgBmpBuffer::create(nullptr, nullptr, 0));
  ErrorCode error;
  texture->loadFile(error, fileName, nullptr, nullptr, nullptr, 0);
  if (error) return error;
  const int width = texture->getWidth(), height = texture->getHeight();
  if (info) {
    info->width = width;
    info->height = height;
    info->channels = 4;
    info->bitsPerPixel = 128;
    info->bytesPerPixel = 16;
  }
  if (!sink) return ErrorCode();
  if (ErrorCode tooLarge = checkImageDecodeSize("loadRenderImageTexture", width, height, 4, 32)) return tooLarge;
  sink->setSize(width, height);
  if (!sink->allocate()) return makeImgError(kImgErrorNoMemory);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) sink->setPixel(x, y, texture->texelAt(0, x, y));
  return ErrorCode();
}

}  // namespace ZUtils
