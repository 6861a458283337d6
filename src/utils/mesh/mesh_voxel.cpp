/*
 * Keeps one mesh voxel as an array of typed channels and moves it between memory and a stream.
 * Loading makes two passes: the first notes where each data block lies, then the choice of preview
 * or detail level decides which blocks the second reads into one shared allocation. Saving writes
 * the same layout: channel count, headers, data blocks, checksums. Channel data is either owned by
 * its channel or borrowed from the shared block, and the ownership flag tells freeData which. The
 * level value and userData steer a load, so they have to be set before it.
 */
#include "utils/mesh/mesh_voxel.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/disk_extract_octree.h"
#include "utils/core/matrix_interpolation.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_info_subdivider.h"
#include "utils/mesh/mesh_voxel_mesh_info.h"
#include "utils/core/p_stream.h"
#include "utils/core/progress_callback.h"
#include "utils/core/transform_d.h"

namespace ZUtils {

namespace {

constexpr const char* kLoad = "ZUtils::MeshVoxel::load";
constexpr const char* kSave = "ZUtils::MeshVoxel::save";

// Rounds up to a multiple of 8, so that blocks packed one after another start aligned: 13 becomes
// 16, 16 stays 16.
constexpr uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// The range is half open: first 1000 with count 100 accepts 1000 to 1099. A count of zero accepts
// nothing.
bool inRange(int id, int first, int count) { return id >= first && id < first + count; }

// The full-detail geometry that a preview level or the detail decoder
// replaces.
bool isFullDetailGeometry(int id) {
  switch (id) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
      return true;
    default:
      return inRange(id, 1000, 100) || inRange(id, 2000, 100);
  }
}

// The second pass of load skips these channels; the detail decoder seeks to the ones it needs and
// reads them itself.
bool isDetailLevelChannel(int id) { return id >= 30000 && id <= 37039; }

ErrorCode loadFailure(ErrorCode&& cause) {
  // The code is read before the cause is moved into the new error, since a moved-from error need
  // not keep it.
  const int code = cause.code();
  return ErrorCode(std::move(cause), kLoad, code, "Error loading mesh voxel");
}

// A 64-byte motion sample: float32 3x3 matrix, 4 bytes of padding, float64
// offset.
TransformD readSample(const uint8_t* p) {
  // The bytes are copied out with memcpy because a sample need not be aligned for float or double.
  // The matrix takes bytes 0 to 35 and the offset bytes 40 to 63.
  TransformD t;
  float m[9];
  std::memcpy(m, p, sizeof m);
  for (int c = 0; c < 3; ++c) t.m[c] = Vector(m[c * 3], m[c * 3 + 1], m[c * 3 + 2]);
  std::memcpy(t.offset, p + 40, 24);
  return t;
}

}  // namespace

// Overwrites `data` without freeing it, so a channel that owns a buffer needs freeData first. When
// the allocation fails, `data` stays null and the ownership flag is not added; callers have to
// test `data`.
void MeshChannel::init(uint32_t elementSize_, uint32_t numElements_, uint16_t id_, uint16_t depId_,
                       uint32_t flags_, bool allocate) {
  elementSize = elementSize_;
  numElements = numElements_;
  id = id_;
  depId = depId_;
  flags = flags_;
  data = nullptr;
  if (allocate) {
    data = zorv::allocate(size_t(dataSize()));
    if (data) flags |= MeshCache::kOwnsData;
  }
}

// The whole text is a single element: "abc" gives an element size of 4, terminator included, and
// one element. Null text leaves the channel as it was.
void MeshChannel::initString(uint16_t id_, const char* text) {
  if (!text) return;
  const size_t n = std::strlen(text) + 1;
  init(uint32_t(n), 1, id_, 0, MeshCache::kConstant, true);
  if (data) std::memcpy(data, text, n);
}

// A borrowed pointer is left in place, since its memory belongs to someone else, such as the
// shared channel block. A second call does nothing, because the ownership flag is gone.
void MeshChannel::freeData() {
  if ((flags & MeshCache::kOwnsData) && data) zorv::free(data);
  if (flags & MeshCache::kOwnsData) data = nullptr;
  flags &= ~MeshCache::kOwnsData;
}

// The cache has to exist before reset runs, because reset reads and clears its extra data.
MeshVoxel::MeshVoxel() : cache(new MeshVoxelCache) { reset(); }

MeshVoxel::~MeshVoxel() {
  // freeData still reaches through the cache, so the cache is deleted after it.
  freeData();
  delete cache;
}

MeshChannel* MeshVoxel::getChannel(int id) {
  return const_cast<MeshChannel*>(static_cast<const MeshVoxel*>(this)->getChannel(id));
}

const MeshChannel* MeshVoxel::getChannel(int id) const {
  if (sorted) {
    // Binary search with the invariant that channels up to `lo` have ids no greater than `id` and
    // channels from `hi` on have greater ones. It ends on the last channel of equal ids, while the
    // linear scan below returns the first. With ids 0, 1, 4 and a search for 1, `lo` goes from -1
    // to 1, `hi` drops to 2, and channel 1 is the match. An empty array leaves `lo` at -1 and
    // gives null.
    int lo = -1, hi = channelCount;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (id < int(channels[mid].id)) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    return lo != -1 && channels[lo].id == id ? &channels[lo] : nullptr;
  }
  for (int i = 0; i < channelCount; ++i)
    if (channels[i].id == id) return &channels[i];
  return nullptr;
}

// Moves the channels themselves, so pointers and positions taken earlier no longer name the same
// channel. Code that later appends or renumbers channels has to clear `sorted` or sort again, or
// the binary search misses them.
void MeshVoxel::sortChannels() {
  std::stable_sort(channels, channels + channelCount,
                   [](const MeshChannel& a, const MeshChannel& b) { return a.id < b.id; });
  sorted = true;
}

void MeshVoxel::deleteLevelState() {
  delete levelState;
  levelState = nullptr;
}

// Forgets the channels, octree and level state without freeing them; on a voxel that holds any,
// freeData has to come first. The extra data is the exception and is deleted here.
void MeshVoxel::reset() {
  channels = nullptr;
  channelCount = 0;
  sorted = false;
  delete cache->extraData;
  cache->extraData = nullptr;
  levelMode = false;
  level = -1;
  levelCount = 0;
  levelValue = 0.0f;
  octree = nullptr;
  levelState = nullptr;
  userData = nullptr;
  frameIndex = kNoFrame;
}

// Leaves `levelValue`, `levelMode`, `userData` and `frameIndex` alone, so the settings a load
// depends on survive it. Freeing the shared block first is fine because the loop below frees just
// the buffers that channels own and never follows borrowed pointers.
void MeshVoxel::freeData() {
  if (cache->channelMemory) {
    zorv::free(cache->channelMemory);
    cache->channelMemory = nullptr;
  }
  for (int i = 0; i < channelCount; ++i) channels[i].freeData();
  if (channels) zorv::free(channels);
  channels = nullptr;
  channelCount = 0;
  sorted = false;
  delete cache->extraData;
  cache->extraData = nullptr;
  level = -1;
  levelCount = 0;
  delete octree;
  octree = nullptr;
  deleteLevelState();
}

uint64_t MeshVoxel::memoryUsage() const {
  uint64_t bytes = 1504;
  for (int i = 0; i < channelCount; ++i) {
    // 24 bytes are the channel structure itself: 16 of header and an 8-byte pointer. Data is
    // counted without the padding of the shared block, so a 10-byte channel adds 34.
    bytes += 24;
    if (channels[i].hasData()) bytes += channels[i].dataSize();
  }
  if (cache->extraData) bytes += cache->extraData->memoryUsage();
  if (octree) bytes += uint64_t(octree->nodeCount()) * 8 + octree->keptBytes();
  if (levelState && levelState->sphereTree) bytes += levelState->sphereTree->getMemoryUsage();
  return bytes;
}

void MeshVoxel::setKeepFlag(bool keep) {
  ScopedCriticalSection hold(cache->lock);
  keepFlag = keep ? 1 : 0;
}

ErrorCode MeshVoxel::load(PStream& stream, float frameFraction, int detailLevel, float detailScale,
                          char detailFlag) {
  // -2 stands for a record without a preview-level table, -1 for a table whose levels were passed
  // over in favour of full detail. The channel array is replaced without being freed, so the voxel
  // has to be empty on entry. After a failure the channels read so far remain until freeData.
  level = -2;
  levelCount = 0;
  levelMode = false;
  const int64_t fileSize = stream.GetSize();
  if (fileSize < 0) return loadFailure(ErrorCode(kLoad, -1, "The size of the stream is not known"));

  uint32_t count = 0;
  ErrorCode e = stream.ReadBuffer(&count, 4);
  if (e) return loadFailure(std::move(e));
  const int64_t here = stream.Tell();
  // The count comes from the file, so it is checked against the bytes left before anything is
  // allocated from it. The product is taken in 64 bits and cannot wrap.
  if (uint64_t(count) * MeshCache::kChannelHeaderSize > uint64_t(std::max<int64_t>(fileSize - here, 0)))
    return loadFailure(ErrorCode(kLoad, -1, "%u channel headers run past the end of the file", count));
  if (count) {
    channels = static_cast<MeshChannel*>(zorv::allocate(sizeof(MeshChannel) * count));
    if (!channels)
      return loadFailure(ErrorCode(kLoad, -1, "Memory allocation failed for %u channels", count));
    // Constructed before any header is read, so that freeData meets null pointers and clear flags
    // if a later read fails.
    for (uint32_t i = 0; i < count; ++i) new (&channels[i]) MeshChannel();
  }
  channelCount = int32_t(count);
  sorted = false;

  for (int i = 0; i < channelCount; ++i) {
    MeshChannel& c = channels[i];
    if ((e = stream.ReadBuffer(&c.elementSize, 4)) || (e = stream.ReadBuffer(&c.numElements, 4)) ||
        (e = stream.ReadBuffer(&c.id, 2)) || (e = stream.ReadBuffer(&c.depId, 2)) ||
        (e = stream.ReadBuffer(&c.flags, 4))) {
      return loadFailure(std::move(e));
    }
    // save writes the flags as they stand in memory, so the ownership bit can be set in a file.
    // Left in, it would make freeData release a pointer into the shared block.
    c.flags &= ~MeshCache::kOwnsData;
    c.data = nullptr;
    if (c.dataSize() > MeshCache::kMaxDataSize)
      return loadFailure(ErrorCode(kLoad, -1,
                                   "Mesh channel %u: %u elements of %u bytes are more than a channel holds",
                                   c.id, c.numElements, c.elementSize));
  }

  // First pass: note where each block lies; only the preview-level table is
  // read now, since it decides what the second pass reads.
  HashMap<int32_t, int64_t> positions;
  // Indexed by channel rather than by id, so the second pass finds the right block even if two
  // channels share an id. The map of positions by id serves the detail decoder.
  int64_t* position =
      channelCount ? static_cast<int64_t*>(zorv::allocate(sizeof(int64_t) * channelCount)) : nullptr;
  if (channelCount && !position) return loadFailure(ErrorCode(kLoad, -1, "Memory allocation failed"));
  struct FreePositions {
    int64_t* p;
    ~FreePositions() { zorv::free(p); }
  } freePositions{position};

  MeshChannel* levelTable = nullptr;
  for (int i = 0; i < channelCount; ++i) {
    MeshChannel& c = channels[i];
    position[i] = stream.Tell();
    positions.findOrInsert(c.id, position[i]);
    const bool loadNow = c.id == 10;
    if ((e = readChannelData(stream, c, !loadNow, fileSize))) return loadFailure(std::move(e));
    if (loadNow) levelTable = &c;
  }
  // The checksums start here, behind the last data block; the second pass jumps about and has to
  // return to this place.
  const int64_t end = stream.Tell();

  // Preview levels: the first level whose threshold lies above the level
  // value, or the last; none when the value is far below the first.
  if (levelTable) {
    if (levelTable->numElements && levelTable->elementSize < 4)
      return loadFailure(
          ErrorCode(kLoad, -1, "Preview-level table with %u-byte levels", levelTable->elementSize));
    levelCount = int32_t(levelTable->numElements);
    const auto* table = static_cast<const uint8_t*>(levelTable->data);
    auto threshold = [&](int j) {
      float t;
      std::memcpy(&t, table + size_t(j) * levelTable->elementSize, 4);
      return t;
    };
    // With thresholds 4, 8 and 16, a level value of 0.5 keeps full detail because 4 × 0.25 is
    // above it. A value of 2 picks level 0, 5 picks level 1, and 20 lies above them all and picks
    // the last, level 2.
    if (levelCount > 0 && threshold(0) * 0.25f > levelValue) {
      levelMode = false;
      level = -1;
    } else {
      level = levelCount - 1;
      for (int j = 0; j < levelCount; ++j) {
        if (levelValue < threshold(j)) {
          level = j;
          break;
        }
      }
      levelMode = true;
    }
  }
  const MeshChannel* vertices = getChannel(0);
  // The table asked for full detail, but the record has no vertices, so the coarse geometry of
  // level 0 stands in.
  if (!vertices && level == -1) {
    level = 0;
    levelMode = true;
  }

  int mapChannels = 0;
  for (int i = 0; i < channelCount; ++i)
    if (inRange(channels[i].id, 1000, 100)) mapChannels = std::max(mapChannels, channels[i].id - 1000 + 1);

  if (levelMode) {
    deleteLevelState();
    levelState = new MeshVoxelLevelState;
    levelState->userPointer = cache->userPointer;
  }
  if (levelState) levelState->mapChannelCount = mapChannels;

  // The vertex flags hold the number of detail levels from bit 26 up, so 0x4000000 means a single
  // level and there is nothing to decode. Even with more levels, decoding needs a view provider or
  // a nonzero level.
  const bool decoding = vertices && (vertices->flags & MeshCache::kDetailLevelBits) > 0x4000000u &&
                        (userData || detailLevel != 0);

  // Decides both the size of the shared block and what is read into it, so its answer for a
  // channel must not change between the two loops. The decoder alters element counts just for
  // geometry channels, which are refused here while decoding.
  auto wanted = [&](const MeshChannel& c) {
    const int id = c.id;
    if (levelMode) {
      if (id != 100 + level && id != 200 + level && id != 300 + level &&
          (inRange(id, 100, levelCount) || inRange(id, 200, levelCount) || inRange(id, 300, levelCount)))
        return false;
      // Map data of the preview levels is stored level by level. With 2 map channels and 3 levels
      // it fills ids 3000 to 3005, and level 1 keeps 3002 and 3003. The 64-bit product keeps a
      // large level count from overflowing.
      const int64_t mapFirst = 3000, mapCount = int64_t(levelCount) * mapChannels;
      if (id >= mapFirst && id < mapFirst + mapCount &&
          !(id >= mapFirst + int64_t(mapChannels) * level &&
            id < mapFirst + int64_t(mapChannels) * (level + 1)))
        return false;
    }
    if ((levelMode || decoding) && isFullDetailGeometry(id)) return false;
    return !isDetailLevelChannel(id);
  };

  uint64_t total = 0;
  for (int i = 0; i < channelCount; ++i)
    if (wanted(channels[i])) total += roundUp8(channels[i].dataSize());

  uint64_t offset = 0;
  if (decoding) {
    // The decoder allocates the shared block itself, with room for its geometry plus `total`, and
    // `offset` comes back as the place where the remaining channels start.
    e = decodeDetailLevels(stream, positions, total, offset, detailLevel, detailScale, detailFlag, fileSize);
    if (e) return loadFailure(std::move(e));
  } else if (total) {
    cache->channelMemory = zorv::allocate(size_t(total));
    if (!cache->channelMemory)
      return loadFailure(ErrorCode(kLoad, -1, "Memory allocation failed for %llu bytes",
                                   static_cast<unsigned long long>(total)));
  }

  auto* memory = static_cast<uint8_t*>(cache->channelMemory);
  for (int i = 0; i < channelCount; ++i) {
    MeshChannel& c = channels[i];
    if (!wanted(c)) continue;
    // Releases the preview-level table's own buffer from the first pass when full detail reads
    // that channel again into the block.
    c.freeData();
    c.data = memory + offset;
    // Must round exactly as the sum for `total` did, or the last channels would run past the
    // block.
    offset += roundUp8(c.dataSize());
    if ((e = stream.Seek(position[i])) || (e = readChannelData(stream, c, false, fileSize)))
      return loadFailure(std::move(e));
  }

  // The checksums are read to reach the record's end; they are not verified.
  if ((e = stream.Seek(end))) return loadFailure(std::move(e));
  uint32_t sums[256];
  // One 32-bit sum per channel, read in batches of at most 256: 600 channels take 256, 256 and 88.
  for (uint32_t left = count; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 256);
    if ((e = stream.ReadBuffer(sums, int32_t(n * 4)))) return loadFailure(std::move(e));
    left -= n;
  }
  // Sorting waits until now because the position array follows file order. `vertices` and
  // `levelTable` may point at other channels afterwards, so the code below looks its channels up
  // again.
  sortChannels();

  // Preview and decoded geometry is not moved, since the stored velocities belong to the
  // full-detail vertices. A fraction of 0.5 and a velocity of 2 shift a coordinate by 1; vertices
  // beyond the shorter array stay put.
  if (!levelMode && !decoding && std::fabs(frameFraction) > 1e-6f) {
    MeshChannel* v = getChannel(0);
    const MeshChannel* velocity = getChannel(7);
    if (v && velocity && v->data && velocity->data && v->elementSize == 12 && velocity->elementSize == 12) {
      auto* p = static_cast<float*>(v->data);
      const auto* d = static_cast<const float*>(velocity->data);
      const uint64_t n = std::min(v->numElements, velocity->numElements);
      for (uint64_t i = 0; i < n * 3; ++i) p[i] += frameFraction * d[i];
    }
  }
  return ErrorCode();
}

ErrorCode MeshVoxel::save(PStream& stream) {
  auto fail = [](ErrorCode&& cause) {
    const int code = cause.code();
    return ErrorCode(std::move(cause), kSave, code, "Error writing mesh voxel");
  };
  const uint32_t count = uint32_t(std::max(channelCount, 0));
  ErrorCode e = stream.WriteBuffer(&count, 4);
  if (e) return fail(std::move(e));
  for (uint32_t i = 0; i < count; ++i) {
    MeshChannel& c = channels[i];
    const uint64_t size = c.dataSize();
    // A channel with a size but no data cannot be written. The check comes after the count and the
    // earlier headers have gone out, so a failed save leaves a partial record in the stream.
    if (size > MeshCache::kMaxDataSize || (size && !c.data))
      return fail(ErrorCode(kSave, -1, "Mesh channel %u holds no data to write", i));
    // The flag has to be set before the header is written, because it tells the reader how the
    // block is stored. The data loop follows the flag, not the size, so a small channel that
    // already carries it is compressed too.
    if (size > MeshCache::kMaxRawBlock) c.flags |= MeshCache::kCompressed;
    if ((e = stream.WriteBuffer(&c.elementSize, 4)) || (e = stream.WriteBuffer(&c.numElements, 4)) ||
        (e = stream.WriteBuffer(&c.id, 2)) || (e = stream.WriteBuffer(&c.depId, 2)) ||
        (e = stream.WriteBuffer(&c.flags, 4)))
      return fail(std::move(e));
  }
  for (uint32_t i = 0; i < count; ++i) {
    const MeshChannel& c = channels[i];
    const uint64_t size = c.dataSize();
    if (c.flags & MeshCache::kCompressed) {
      // zlib promises success only within its own bound.
      uLongf length = compressBound(uLong(size));
      auto* packed = static_cast<Bytef*>(zorv::allocate(length));
      if (!packed)
        return fail(ErrorCode(kSave, Z_MEM_ERROR, "Error %d compressing channel %i data", Z_MEM_ERROR, i));
      // `length` goes in as the room in `packed` and comes back as the bytes used. That value
      // precedes the block in the file; a raw block has no such prefix, its size following from
      // the header.
      const int z = compress(packed, &length, static_cast<const Bytef*>(c.data), uLong(size));
      if (z != Z_OK) {
        zorv::free(packed);
        return fail(ErrorCode(kSave, z, "Error %d compressing channel %i data", z, i));
      }
      const uint32_t length32 = uint32_t(length);
      e = stream.WriteBuffer(&length32, 4);
      if (e) {
        zorv::free(packed);
        const int code = e.code();
        return fail(ErrorCode(std::move(e), kSave, code, "Error writing compressed length"));
      }
      e = stream.WriteBuffer(packed, int32_t(length32));
      zorv::free(packed);
      if (e) {
        const int code = e.code();
        return fail(ErrorCode(std::move(e), kSave, code, "Error writing mesh channel %i data", i));
      }
    } else if ((e = stream.WriteBuffer(c.data, int32_t(size)))) {
      return fail(ErrorCode(std::move(e), kSave, -1, "Error writing mesh channel %i", i));
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sum = channelChecksum(channels[i]);
    if ((e = stream.WriteBuffer(&sum, 4))) {
      const int code = e.code();
      return fail(ErrorCode(std::move(e), kSave, code, "Error writing checksum for channel %i", i));
    }
  }
  return ErrorCode();
}

bool MeshVoxel::getMotionSample(float out[16], float x) const {
  // Written as a negated test so that a NaN is refused as well.
  if (!(x >= 0.0f && x <= 1.0f)) return false;
  const MeshChannel* c = getChannel(47);
  // Elements shorter than a sample would be read past.
  if (!c || !c->hasData() || c->elementSize < 64) return false;
  const auto* base = static_cast<const uint8_t*>(c->data);
  const uint32_t count = c->numElements;
  auto sample = [&](uint32_t i) { return readSample(base + size_t(i) * c->elementSize); };
  TransformD result;
  if (x == 0.0f) {
    result = sample(0);
  } else {
    // The samples are spread evenly over 0 to 1. With 5 samples, 0.625 gives t = 2.5, halfway
    // between samples 2 and 3. At 1, or with a single sample, there is no following sample and the
    // last one is returned.
    const double t = double(count - 1) * x;
    const uint32_t i = uint32_t(t);
    result = i < count - 1 ? interpolateTransformD(sample(i), sample(i + 1), t - i) : sample(count - 1);
  }
  for (int col = 0; col < 3; ++col) {
    const Vector& v = result.m[col];
    out[col * 4 + 0] = v.x;
    out[col * 4 + 1] = v.y;
    out[col * 4 + 2] = v.z;
    out[col * 4 + 3] = v.z;
  }
  // The offset stays in double precision through the interpolation and is narrowed to float here.
  out[12] = float(result.offset[0]);
  out[13] = float(result.offset[1]);
  out[14] = float(result.offset[2]);
  out[15] = float(result.offset[2]);
  return true;
}

// In-place subdivision: the voxel seen as a mesh, refined, stored back.
void MeshVoxel::subdivide(const MeshVoxelSubdivisionSettings& settings, ThreadManager* threads) {
  const MeshChannel* vertices = getChannel(0);
  const MeshChannel* triangles = getChannel(1);
  if (!vertices || !triangles || !vertices->hasData() || !triangles->hasData()) return;
  MeshVoxelMeshInfo view;
  if (!view.initFromVoxel(*this)) {
    if (settings.log)
      settings.log->logWarning(
          "Mesh voxel %d is left unsubdivided: its indices or channel sizes do not fit its geometry.", index);
    return;
  }
  std::unique_ptr<MeshInfoSubdivider> subdivider(newMeshInfoSubdivider());
  if (!subdivider) return;
  SubdivisionParams params;
  params.mesh = &view;
  params.scheme = settings.scheme;
  params.level = settings.level;
  params.preserveMapBordersMode = settings.mapBorderMode;
  params.preserveGeomBorders = settings.geometryBorder;
  params.subdivideUVs = settings.subdivideUVs;
  subdivider->init(params);
  const bool refined = subdivider->subdivide(threads);
  subdivider.reset();
  // The voxel is changed here and not before, so a failed refinement leaves its channels as they
  // were.
  if (refined) view.storeToVoxel(*this);
}

}  // namespace ZUtils
