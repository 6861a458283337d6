/*
 * Reads a mesh cache file and hands out its voxels by frame and index. init reads the entry
 * tables, setCurrentTime picks the frame, and getVoxel loads a voxel on first use and counts
 * references in the entry's atomic state. A voxel from getVoxel needs one releaseVoxel; the last
 * release unloads it or, with keepVoxels, leaves it to be revived. The stream is shared, so
 * loading, countPrimitives and hasVelocities hold fileLock around their seeks and reads.
 */
#include "utils/mesh/def_mesh_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/progress_callback.h"

namespace ZUtils {

namespace {

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kShareRead = 1;
constexpr int kMaxVelocityHeaders = 200;

const char* orEmpty(const char* s) { return s ? s : ""; }

// Keeps the elements whose bit is set, in order, at the front.
uint32_t compact(MeshChannel& c, const MeshBitSet& bits) {
  // Works in place: kept never passes i, so no element is overwritten before it is moved. Bits 1,
  // 0, 1 move element 2 to slot 1 and return 2. The bits must cover the whole channel, and the
  // caller stores the result in numElements.
  auto* p = static_cast<uint8_t*>(c.data);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < c.numElements; ++i) {
    if (!bits.test(i)) continue;
    if (kept != i)
      std::memmove(p + size_t(kept) * c.elementSize, p + size_t(i) * c.elementSize, c.elementSize);
    ++kept;
  }
  return kept;
}

// The filter applies when it has a bit for every element.
bool filterApplies(const MeshBitSet& bits, const MeshChannel* c) {
  return c && c->hasData() && !bits.empty() && int64_t(bits.bitCount) >= int64_t(c->numElements);
}

const MeshChannel* findHeader(const std::vector<MeshChannel>& headers, int id) {
  for (const MeshChannel& c : headers)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

void DefMeshFile::StoredBits::assign(const MeshBitSet& bits) {
  bitCount = std::max(bits.bitCount, 0);
  // 16 bits get 16 / 8 + 1 = 3 bytes. They start at zero, so bits beyond the source's byteCount
  // stay clear.
  bytes.assign(size_t(bitCount / 8 + 1), 0);
  if (bits.bytes && bits.byteCount > 0)
    std::memcpy(bytes.data(), bits.bytes, std::min(bytes.size(), size_t(bits.byteCount)));
  if (bits.empty()) {
    bytes.clear();
    bitCount = 0;
  }
}

DefMeshFile::DefMeshFile() = default;

DefMeshFile::~DefMeshFile() { close(); }

PluginInterface* DefMeshFile::newInterface(uint64_t id) {
  if (id == kMeshFileHasVelocitiesChannelInterfaceId)
    return static_cast<MeshFileHasVelocitiesChannelInterface*>(this);
  return PluginBase::newInterface(id);
}

ErrorCode DefMeshFile::init(const char* fileName) {
  constexpr const char* kWhere = "DefMeshFile::init";
  const char* name = orEmpty(fileName);
  ErrorCode e = stream.open(name, kGenericRead, kShareRead, 0);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Cannot open input file \"%s\"!", name);
  if ((e = readHeader(stream)))
    return ErrorCode(std::move(e), kWhere, -2, "Error reading header of input file \"%s\"!", name);
  uint64_t tableOffset = 0;
  if ((e = readTableOffsetAndSeekTo(stream, tableOffset)))
    return ErrorCode(std::move(e), kWhere, -3, "Error reading table offset of input file \"%s\"!", name);

  const int64_t size = stream.GetSize();
  std::vector<uint8_t> raw;
  for (;;) {
    uint32_t n = 0;
    // After the first frame a failed read of the next count ends the table just as a zero count
    // does; before it the failure is an error.
    if ((e = stream.ReadBuffer(&n, 4))) {
      if (frames.count > 0) break;
      return ErrorCode(std::move(e), kWhere, -4, "No frame information in input file \"%s\"!", name);
    }
    if (n == 0) break;
    const int64_t at = stream.Tell();
    // Checked before allocating, so a damaged count cannot ask for more entries than the file has
    // room for. The max keeps a position past the end from wrapping to a huge unsigned value.
    if (size < 0 || at < 0 ||
        uint64_t(n) * MeshCache::kEntrySize > uint64_t(std::max<int64_t>(size - at, 0))) {
      ErrorCode cause(kWhere, -1, "%u voxel entries run past the end of the file", n);
      return ErrorCode(std::move(cause), kWhere, -6,
                       "Error reading voxel information from input file \"%s\" with %d number of voxels!",
                       name, int(n));
    }
    auto* entries = static_cast<VoxelEntry*>(zorv::allocate(sizeof(VoxelEntry) * n));
    if (!entries) {
      close();
      return ErrorCode(kWhere, -5, "Memory allocation failed for input file \"%s\" with %d number of voxels!",
                       name, int(n));
    }
    for (uint32_t i = 0; i < n; ++i) new (&entries[i]) VoxelEntry();
    // Appended before its data is read, so after a failed read close still finds the entries and
    // frees them.
    frames.append(Frame{entries, int32_t(n)});
    raw.resize(size_t(n) * MeshCache::kEntrySize);
    if ((e = stream.ReadBuffer(raw.data(), int32_t(raw.size()))))
      return ErrorCode(std::move(e), kWhere, -6,
                       "Error reading voxel information from input file \"%s\" with %d number of voxels!",
                       name, int(n));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = raw.data() + size_t(i) * MeshCache::kEntrySize;
      // A stored entry is packed: offset at byte 0, box minimum at 8, maximum at 20, flags at 32.
      // VoxelEntry also has run-time fields, so the values are copied one by one.
      std::memcpy(&entries[i].offset, p, 8);
      std::memcpy(entries[i].box.min, p + 8, 12);
      std::memcpy(entries[i].box.max, p + 20, 12);
      std::memcpy(&entries[i].flags, p + 32, 4);
    }
  }
  currentFrame = 0;
  return ErrorCode();
}

void DefMeshFile::deleteVoxel(MeshVoxel* voxel) {
  if (!voxel) return;
  voxel->freeData();
  delete voxel;
}

// Deletes loaded voxels whatever their reference count, so no pointer from getVoxel may still be
// in use.
void DefMeshFile::close() {
  for (Frame& frame : frames) {
    for (int32_t i = 0; i < frame.count; ++i) {
      VoxelEntry& entry = frame.entries[i];
      if (MeshVoxel* voxel = entry.voxel.load(); voxel && (entry.state.load() & kLoaded)) deleteVoxel(voxel);
      entry.~VoxelEntry();
    }
    zorv::free(frame.entries);
  }
  frames.freeMem();
  stream.Close();
}

void DefMeshFile::setCurrentTime(float t) {
  if (frames.count > 0) {
    // With 10 frames, 12.25 gives frame 2 and fraction 0.25; -0.5 becomes 9.5, so frame 9 and
    // fraction 0.5.
    float x = std::fmod(t, float(frames.count));
    // Negative times count back from the last frame.
    if (x < 0) x += float(frames.count);
    const float whole = std::floor(x);
    // A tiny negative time can round to frames.count itself when the count is added; the clamp
    // brings it back to the last frame.
    currentFrame = std::clamp(int32_t(whole), 0, frames.count - 1);
    frameFraction = x - whole;
  } else {
    currentFrame = 0;
    frameFraction = 0.0f;
  }
  // Set values come from the preview voxel of the current frame, so getSetValue has to read them
  // again after this.
  setsLoaded.store(0);
  setsData.clear();
  setValueCache.clear();
}

DefMeshFile::VoxelEntry* DefMeshFile::entryAt(int frame, int index) {
  if (frame < 0 || frame >= frames.count || index < 0 || index >= frames[frame].count) return nullptr;
  return &frames[frame].entries[index];
}

const DefMeshFile::VoxelEntry* DefMeshFile::getEntry(int frame, int index) const {
  return const_cast<DefMeshFile*>(this)->entryAt(frame, index);
}

int DefMeshFile::getNumVoxels() { return frames.count ? frames[currentFrame].count : 0; }

void DefMeshFile::getVoxelBBox(MeshBox& box, int index, uint32_t) {
  const VoxelEntry* entry = entryAt(currentFrame, index);
  box = entry ? entry->box : MeshBox();
}

uint32_t DefMeshFile::getVoxelFlags(int index) {
  const VoxelEntry* entry = entryAt(currentFrame, index);
  return entry ? entry->flags : 0;
}

// `state` must include the caller's own reference. `bytes` is set just when this call revives a
// kept voxel; sharing one already in use reports 0.
MeshVoxel* DefMeshFile::shareLoaded(VoxelEntry& entry, uint32_t state, void* userData, uint64_t& bytes) {
  MeshVoxel* voxel = entry.voxel.load(std::memory_order_acquire);
  bytes = 0;
  if (state & kReady) return voxel;
  // A count of 1 is the caller alone, the first to come back to a kept voxel, so it has to set
  // kReady. Callers with a higher count wait in the loop below until it has.
  if ((state & kCountMask) == 1) {
    // Kept after its last release: this call revives it without a read.
    bytes = voxel->memoryUsage();
    voxel->userData = userData;
    entry.state.fetch_or(kReady, std::memory_order_acq_rel);
    return voxel;
  }
  while (!(entry.state.load(std::memory_order_acquire) & kReady)) std::this_thread::yield();
  return voxel;
}

MeshVoxel* DefMeshFile::getVoxel(int index, uint32_t, uint64_t* bytesOut, void* userData) {
  VoxelEntry* entry = entryAt(currentFrame, index);
  if (!entry) return nullptr;
  uint64_t bytes = 0;
  // The reference is taken before anything is checked: once it is counted, the exchange in
  // releaseEntry fails and a loaded voxel stays alive for this call.
  uint32_t s = entry->state.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (s & kLoaded) {
    MeshVoxel* voxel = shareLoaded(*entry, s, userData, bytes);
    if (bytesOut) *bytesOut = bytes;
    return voxel;
  }

  fileLock.enter();
  // Another thread may have loaded the voxel while this one waited for the lock, so the state is
  // read again. It already contains this call's reference.
  s = entry->state.load(std::memory_order_acquire);
  if (s & kLoaded) {
    fileLock.leave();
    MeshVoxel* voxel = shareLoaded(*entry, s, userData, bytes);
    if (bytesOut) *bytesOut = bytes;
    return voxel;
  }
  // Seek and load stay together under fileLock, because another user of the stream in between
  // would move the position.
  ErrorCode e = stream.Seek(int64_t(entry->offset));
  MeshVoxel* voxel = nullptr;
  if (!e) {
    voxel = new MeshVoxel;
    voxel->frameIndex = currentFrame;
    voxel->index = index;
    voxel->levelValue = entry->lodValue;
    voxel->setUserPointer(voxelUserPointer);
    voxel->userData = userData;
    e = voxel->load(stream, frameFraction, detailLevel, detailScale, detailFlag);
    if (e) {
      deleteVoxel(voxel);
      voxel = nullptr;
    }
  }
  if (!voxel) {
    // Gives back the reference taken at the start, so a failed load leaves no count behind and a
    // later call can try again.
    entry->state.fetch_sub(1, std::memory_order_acq_rel);
    fileLock.leave();
    const int code = e.code();
    e = ErrorCode(std::move(e), "DefMeshFile::getVoxel", code, "Error loading voxel %d for mesh file \"%s\"",
                  index, orEmpty(stream.getFileName()));
    if (log) log->printError(e);
    return nullptr;
  }
  // Done before the voxel is stored in the entry: channels are compacted in place, and other
  // threads must not see them half moved.
  if (entry->flags & MeshCache::kPreviewVoxel) applyPreviewFilters(*voxel);
  bytes = voxel->memoryUsage();
  // A release that has just won the last reference of an earlier voxel of
  // this entry takes it out first.
  MeshVoxel* empty = nullptr;
  while (!entry->voxel.compare_exchange_weak(empty, voxel, std::memory_order_acq_rel)) {
    empty = nullptr;
    std::this_thread::yield();
  }
  s = entry->state.load(std::memory_order_relaxed);
  // The flags come after the pointer, because other threads take them as leave to read it. The
  // exchange keeps references added by waiting callers: a count of 3 stays 3.
  while (!entry->state.compare_exchange_weak(s, s | kLoaded | kReady, std::memory_order_acq_rel)) {
  }
  fileLock.leave();
  if (bytesOut) *bytesOut = bytes;
  return voxel;
}

void DefMeshFile::releaseEntry(int frame, int index, uint64_t* bytesOut) {
  VoxelEntry* entry = entryAt(frame, index);
  if (!entry) return;
  // The caller's reference keeps the voxel alive while it is measured.
  const MeshVoxel* held = entry->voxel.load(std::memory_order_acquire);
  const uint64_t usage = held ? held->memoryUsage() : 0;
  const uint32_t s = entry->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Bytes are reported for the last reference alone, just as getVoxel reports them for a load or a
  // revival, so a caller can add and subtract them to follow memory in use.
  const uint64_t bytes = s == (kLoaded | kReady) ? usage : 0;
  uint32_t expected = kLoaded | kReady;
  // The exchange succeeds only while the entry is loaded and ready with no references; if a
  // getVoxel has added one since the decrement, it fails and the voxel stays. With keepVoxels just
  // kReady is dropped, which is how shareLoaded recognizes a kept voxel.
  if (keepVoxels) {
    entry->state.compare_exchange_strong(expected, kLoaded, std::memory_order_acq_rel);
  } else if (entry->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    if (auto hook = unloadClaimedHook.load()) hook(this, index);
    // Only the voxel this release unloaded: a load that starts now waits
    // for the entry to be empty before it stores its own.
    deleteVoxel(entry->voxel.exchange(nullptr, std::memory_order_acq_rel));
  }
  if (bytesOut) *bytesOut = bytes;
}

// The index is looked up in the current frame. A voxel taken before setCurrentTime changed the
// frame has to go through the overload below, which reads the frame from the voxel.
void DefMeshFile::releaseVoxel(int index, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (frames.count == 0) return;
  releaseEntry(currentFrame, index, bytes);
}

void DefMeshFile::releaseVoxel(MeshVoxel* voxel, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!voxel || frames.count == 0) return;
  const int frame =
      voxel->frameIndex >= 0 && voxel->frameIndex < frames.count ? voxel->frameIndex : currentFrame;
  releaseEntry(frame, voxel->index, bytes);
}

void DefMeshFile::setKeepVoxels(bool keep) {
  if (keep == keepVoxels) return;
  keepVoxels = keep;
  if (frames.count == 0) return;
  Frame& frame = frames[currentFrame];
  for (int32_t i = 0; i < frame.count; ++i) {
    VoxelEntry& entry = frame.entries[i];
    if (!entry.voxel.load()) continue;
    uint32_t expected = kLoaded;
    if (keep && entry.state.compare_exchange_strong(expected, 0)) {
      deleteVoxel(entry.voxel.exchange(nullptr));
      continue;
    }
    const uint32_t s = entry.state.fetch_add(1) + 1;
    if (s & kLoaded) entry.voxel.load()->setKeepFlag(keep);
    entry.state.fetch_sub(1);
  }
}

void DefMeshFile::applyPreviewFilters(MeshVoxel& voxel) const {
  const MeshBitSet faces = previewFaceFilter.view();
  MeshChannel* triangles = voxel.getChannel(1);
  if (filterApplies(faces, triangles)) {
    // The old count is needed because compacting lowers it, and channel 6 is filtered along only
    // if it had one element per element of channel 1.
    const uint32_t before = triangles->numElements;
    MeshChannel* info = voxel.getChannel(6);
    triangles->numElements = compact(*triangles, faces);
    if (info && info->hasData() && info->numElements == before) info->numElements = compact(*info, faces);
  }

  const MeshBitSet hair = previewHairFilter.view();
  MeshChannel* strands = voxel.getChannel(15);
  MeshChannel* hairVertices = voxel.getChannel(14);
  if (filterApplies(hair, strands) && strands->elementSize == 4 && hairVertices && hairVertices->hasData()) {
    auto* counts = static_cast<int32_t*>(strands->data);
    auto* vertices = static_cast<uint8_t*>(hairVertices->data);
    const size_t stride = hairVertices->elementSize;
    uint64_t read = 0, written = 0;
    uint32_t kept = 0;
    // Channel 15 gives the vertex count of each strand, channel 14 the vertices in a row. For
    // counts 2, 3, 2 with strand 1 filtered out, vertices 5 and 6 move to places 2 and 3, the
    // counts become 2, 2 and 4 vertices remain.
    for (uint32_t s = 0; s < strands->numElements; ++s) {
      const int32_t n = counts[s];
      // A strand that runs past the vertices ends the walk.
      if (n < 0 || read + uint64_t(n) > hairVertices->numElements) break;
      if (hair.test(s)) {
        if (read != written)
          std::memmove(vertices + written * stride, vertices + read * stride, size_t(n) * stride);
        counts[kept++] = n;
        written += uint64_t(n);
      }
      read += uint64_t(n);
    }
    strands->numElements = kept;
    hairVertices->numElements = uint32_t(written);
  }

  const MeshBitSet particles = previewParticleFilter.view();
  MeshChannel* positions = voxel.getChannel(30);
  if (filterApplies(particles, positions)) positions->numElements = compact(*positions, particles);
}

// Fills lodValue for entries of the current frame; getVoxel copies it to levelValue when it loads
// a voxel, so voxels already loaded keep their earlier value. A null evaluator leaves the entries
// as they are.
void DefMeshFile::setLodEvaluator(MeshLodEvaluator* evaluator) {
  if (frames.count > 0 && evaluator) {
    Frame& frame = frames[currentFrame];
    for (int32_t i = 0; i < frame.count; ++i) {
      VoxelEntry& entry = frame.entries[i];
      float centre[4];
      for (int a = 0; a < 3; ++a) centre[a] = (entry.box.min[a] + entry.box.max[a]) / 2;
      centre[3] = centre[2];
      entry.lodValue = evaluator->evaluate(centre);
    }
  }
  lodEvaluator = evaluator;
}

void DefMeshFile::setVoxelVisibility(const MeshBitSet& bits) {
  if (frames.count == 0) return;
  Frame& frame = frames[currentFrame];
  // A bit set too short for the frame changes nothing, rather than hiding the voxels it does not
  // cover.
  if (frame.count == 0 || bits.bitCount < frame.count) return;
  for (int32_t i = 0; i < frame.count; ++i) {
    if (bits.test(i)) {
      frame.entries[i].flags &= ~MeshCache::kHidden;
    } else {
      frame.entries[i].flags |= MeshCache::kHidden;
    }
  }
}

// A voxel returned here carries a reference the caller must release. The index is set even when
// loading fails, so callers test the pointer. Among several preview voxels the last one wins.
std::pair<int, MeshVoxel*> DefMeshFile::getPreviewVoxel() {
  const int n = getNumVoxels();
  for (int i = n - 1; i >= 0; --i)
    if (getVoxelFlags(i) & MeshCache::kPreviewVoxel) return {i, getVoxel(i, nullptr)};
  return {-1, nullptr};
}

void DefMeshFile::getSetValue(NamedValue& out, int, int setId) {
  if (setsLoaded.load(std::memory_order_acquire) == 0) {
    // The flag is tested again under the lock so that one thread reads the sets while others wait.
    // getVoxel may enter fileLock inside, so setsLock must not be taken with fileLock held.
    ScopedCriticalSection hold(setsLock);
    if (setsLoaded.load() == 0 && setObjectFactory) {
      auto [index, preview] = getPreviewVoxel();
      if (preview) {
        if (const MeshChannel* sets = preview->getChannel(8); sets && sets->hasData()) {
          setsData.readSets(sets->data, size_t(sets->dataSize()));
          setValueCache.clear();
          // Ids may have gaps, so the loop counts down the names found: two names at ids 0 and 3
          // are both reached, with 1 and 2 skipped.
          for (int id = 0, left = setsData.getCount(2); left > 0 && id >= 0; ++id) {
            const char* name = setsData.getName(2, id);
            if (!name) continue;
            --left;
            setValueCache.findOrInsert(id, setObjectFactory->makeNamedValue(name).value);
          }
        }
        releaseVoxel(preview, nullptr);
      }
      // Set even if no preview voxel or set channel was found, so the search is not repeated on
      // each call; setCurrentTime clears it.
      setsLoaded.store(1, std::memory_order_release);
    }
  }
  out = NamedValue();
  if (!setObjectFactory) return;
  const auto it = setValueCache.find(setId);
  if (it != setValueCache.end()) out.value = it.value();
}

void DefMeshFile::getPreviewValue(MeshPreviewValueRecord& record) {
  if (!record.value) return;
  auto [index, preview] = getPreviewVoxel();
  if (!preview) return;
  const MeshChannel* c = preview->getChannel(45);
  // If channel 45 is absent or shorter than four bytes, the record's value is left untouched.
  if (c && c->hasData() && c->dataSize() >= 4) std::memcpy(record.value, c->data, 4);
  releaseVoxel(preview, nullptr);
}

// Without a table the index passes unchanged; with one, an index outside it becomes 0.
int DefMeshFile::remapIndex(int i) {
  if (indexRemap.count == 0) return i;
  return i >= 0 && i < indexRemap.count ? indexRemap[i] : 0;
}

void DefMeshFile::getNamedValue(NamedValue& out, int index) {
  out = index >= 0 && index < namedValues.count ? namedValues[index] : NamedValue();
}

// Must run with fileLock held, since it may move the stream. If the channel headers cannot be
// reached, primitiveCount stays negative and the next countPrimitives tries again.
void DefMeshFile::countVoxel(VoxelEntry& entry, const Frame& frame) {
  auto primitivesOf = [&](auto&& channel) -> int32_t {
    const uint32_t f = entry.flags;
    const int id = (f & MeshCache::kParticleVoxel) ? 30
                   : (f & MeshCache::kHairVoxel)   ? 15
                   : (f & MeshCache::kMeshVoxel)   ? 1
                                                   : -1;
    if (id < 0) return 0;
    const MeshChannel* c = channel(id);
    return c ? int32_t(c->numElements) : 0;
  };
  auto instancesIn = [&](const MeshChannel* c) -> int32_t {
    if (!c || !c->hasData() || c->elementSize < 4) return 0;
    int32_t n = 0;
    const auto* p = static_cast<const uint8_t*>(c->data);
    for (uint32_t i = 0; i < c->numElements; ++i) {
      int32_t k;
      std::memcpy(&k, p + size_t(i) * c->elementSize, 4);
      // Indices outside the frame count nothing.
      if (k >= 0 && k < frame.count && !(frame.entries[k].flags & MeshCache::kHidden)) ++n;
    }
    return n;
  };

  // A ready voxel is counted from memory, holding a reference meanwhile.
  uint32_t s = entry.state.load();
  // The reference is added only while both flags are set. A plain increment on a kept voxel could
  // make a getVoxel caller see a count of 2 in shareLoaded and wait for a kReady that nobody sets.
  while ((s & (kLoaded | kReady)) == (kLoaded | kReady) &&
         !entry.state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) {
  }
  if ((s & (kLoaded | kReady)) == (kLoaded | kReady)) {
    MeshVoxel* voxel = entry.voxel.load(std::memory_order_acquire);
    entry.primitiveCount = primitivesOf([&](int id) { return voxel->getChannel(id); });
    entry.instanceCount = instancesIn(voxel->getChannel(49));
    releaseEntry(int(&frame - frames.items), int(&entry - frame.entries), nullptr);
    return;
  }

  const int64_t size = stream.GetSize();
  uint32_t count = 0;
  if (stream.Seek(int64_t(entry.offset)) || stream.ReadBuffer(&count, 4)) return;
  const int64_t headerStart = stream.Tell();
  if (uint64_t(count) * MeshCache::kChannelHeaderSize > uint64_t(std::max<int64_t>(size - headerStart, 0)))
    return;
  std::vector<MeshChannel> headers;
  headers.reserve(count);
  auto keep = [&] { entry.primitiveCount = primitivesOf([&](int id) { return findHeader(headers, id); }); };
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t raw[16];
    if (stream.ReadBuffer(raw, 16)) {
      // Headers that break off are still counted as far as they were read; a kind whose channel is
      // not among them counts 0.
      keep();
      return;
    }
    MeshChannel c;
    std::memcpy(&c.elementSize, raw, 4);
    std::memcpy(&c.numElements, raw + 4, 4);
    std::memcpy(&c.id, raw + 8, 2);
    std::memcpy(&c.depId, raw + 10, 2);
    std::memcpy(&c.flags, raw + 12, 4);
    c.flags &= ~MeshCache::kOwnsData;
    headers.push_back(c);
  }
  keep();
  for (MeshChannel& c : headers) {
    if (c.id != 49) {
      // Data blocks lie one after another in header order, so the ones ahead of channel 49 are
      // passed over to reach it.
      if (readChannelData(stream, c, true, size)) return;
      continue;
    }
    if (!readChannelData(stream, c, false, size)) entry.instanceCount = instancesIn(&c);
    c.freeData();
    return;
  }
}

uint32_t DefMeshFile::countPrimitives(uint32_t mask) {
  ScopedCriticalSection hold(fileLock);
  if (frames.count == 0) return 0;
  Frame& frame = frames[currentFrame];
  uint32_t sum = 0;
  for (int32_t i = 0; i < frame.count; ++i) {
    VoxelEntry& entry = frame.entries[i];
    const uint32_t f = entry.flags;
    if (!(f & mask) || (f & MeshCache::kNeverCounted)) continue;
    if ((f & MeshCache::kHidden) && !(f & MeshCache::kCountedThroughInstances)) continue;
    if (entry.primitiveCount < 0) countVoxel(entry, frame);
    if (entry.primitiveCount < 0) continue;
    // A visible voxel counts once for itself and once per instance, a hidden one per instance
    // alone: 12 primitives with 3 instances give 48 or 36.
    sum +=
        uint32_t(((f & MeshCache::kHidden) ? 0 : 1) + entry.instanceCount) * uint32_t(entry.primitiveCount);
  }
  return sum;
}

// Goes from the last voxel to the first until one decides. A mesh, particle or hair voxel decides
// by having channel 7, 32 or 17; a preview voxel with channel 59 decides by the value stored
// there, even when it is zero.
MeshFileHasVelocitiesChannelInterface::Answer DefMeshFile::hasVelocities() {
  constexpr const char* kWhere = "DefMeshFile::checkHasVelocities";
  ScopedCriticalSection hold(fileLock);
  Answer answer;
  const int n = getNumVoxels();
  const int64_t size = stream.GetSize();
  for (int i = n - 1; i >= 0; --i) {
    const VoxelEntry& entry = frames[currentFrame].entries[i];
    const uint32_t f = entry.flags;
    int wanted;
    if (f & MeshCache::kPreviewVoxel) {
      wanted = 59;
    } else if (f & MeshCache::kMeshVoxel) {
      wanted = 7;
    } else if (f & MeshCache::kParticleVoxel) {
      wanted = 32;
    } else if (f & MeshCache::kHairVoxel) {
      wanted = 17;
    } else {
      continue;
    }
    ErrorCode e = stream.Seek(int64_t(entry.offset));
    if (e) {
      answer.error =
          ErrorCode(std::move(e), kWhere, -1, "Cannot seek to the start of the voxel %d of %d!", i, n);
      return answer;
    }
    uint32_t count = 0;
    if ((e = stream.ReadBuffer(&count, 4))) {
      answer.error =
          ErrorCode(std::move(e), kWhere, -2, "Cannot read number of channels for voxel %d of %d!", i, n);
      return answer;
    }
    // Limits the work for one voxel; a channel listed after the first 200 headers is not found.
    const uint32_t read = std::min<uint32_t>(count, kMaxVelocityHeaders);
    std::vector<MeshChannel> headers(read);
    for (MeshChannel& c : headers) {
      uint8_t raw[16];
      if ((e = stream.ReadBuffer(raw, 16))) {
        answer.error = ErrorCode(std::move(e), kWhere, -3, "Cannot read channels %d of %d!", i, n);
        return answer;
      }
      std::memcpy(&c.elementSize, raw, 4);
      std::memcpy(&c.numElements, raw + 4, 4);
      std::memcpy(&c.id, raw + 8, 2);
      std::memcpy(&c.depId, raw + 10, 2);
      std::memcpy(&c.flags, raw + 12, 4);
      c.flags &= ~MeshCache::kOwnsData;
    }
    if (wanted != 59) {
      if (findHeader(headers, wanted)) {
        answer.hasVelocities = true;
        return answer;
      }
      continue;
    }
    // Without channel 59 the preview voxel decides nothing and the search goes on. With it, the
    // loop below reaches that channel and returns, unless a read fails first.
    if (!findHeader(headers, 59)) continue;
    // The blocks follow all headers, also those beyond the ones read.
    e = stream.Seek(int64_t(entry.offset) + 4 + int64_t(count) * MeshCache::kChannelHeaderSize);
    for (MeshChannel& c : headers) {
      if (!e) e = readChannelData(stream, c, c.id != 59, size);
      if (e) {
        c.freeData();
        answer.error = ErrorCode(std::move(e), kWhere, -4,
                                 "Cannot read channel data for channel-id: %d of %d of %d!", int(c.id), i, n);
        return answer;
      }
      if (c.id != 59) continue;
      int32_t value = 0;
      if (c.dataSize() >= 4) std::memcpy(&value, c.data, 4);
      c.freeData();
      answer.hasVelocities = value != 0;
      return answer;
    }
  }
  return answer;
}

// The object comes back without having been given the name: the caller owns it and still has to
// open it, for a DefMeshFile through init. A type other than 0 or 1 gives null.
MeshFile* newDefaultMeshFile(const char* fileName) {
  switch (getMeshFileType(fileName)) {
    case 0:
      return new DefMeshFile;
    case 1:
      return new AlembicMeshFile;
    default:
      return nullptr;
  }
}

}  // namespace ZUtils
