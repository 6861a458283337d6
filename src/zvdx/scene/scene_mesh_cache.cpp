// Mesh caches as proxies: one asset per file path, one set of BLASes per
// time key, voxels grouped into BLASes of about a million triangles and read
// in parallel, each worker through a reader of its own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/animation_frame.h"
#include "utils/core/error_code.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_file_stream.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/mesh_cache_load.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/uv_set_registry.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {

namespace {

// Loads a mesh file at one point in time into BLASes of the main TLAS and returns the first of
// them. loadZVMesh looks the path up in assetsByPath and the time in the asset's timeMap; on a
// miss it opens a reader, sorts the voxels by kind, creates the BLASes and fills a job list, all
// on the calling thread. Pool workers then claim the jobs through a shared counter, and loadVoxels
// turns each voxel into geometry for the BLAS its job names. The frame enters timeMap last, so a
// refused read leaves no entry there.
constexpr const char* kLoadWhere = "zvdx::Scene::loadZVMesh";
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kShareRead = 1;
// Map channel k uses voxel channels 1000 + k and 2000 + k, so this bound limits the search to
// 1000..1099 and 2000..2099.
constexpr int kMaxMapChannels = 100;
constexpr int kVelocityChannel = 7;
// Every element the voxel reader reads is three 32-bit values.
constexpr uint32_t kTripleSize = 12;

// Read returns nonzero on failure; a short read at the end of the file counts as a failure too, so
// callers never use a half-filled value.
bool readExact(PFileStream& stream, void* data, int32_t size) {
  int32_t got = 0;
  return !stream.Read(data, size, &got) && got == size;
}

// A channel the voxel reader can use: present, filled and of 12-byte elements.
const ZUtils::MeshChannel* usableChannel(const ZUtils::MeshVoxel& voxel, int id) {
  const ZUtils::MeshChannel* channel = voxel.getChannel(id);
  // The data is later cast to vectors or int triples without another check, so the element size
  // test here is what keeps those casts within the buffer.
  if (!channel || !channel->hasData() || channel->elementSize != kTripleSize) return nullptr;
  return channel;
}

const char* orEmpty(const char* s) { return s ? s : ""; }

// Turns each group of voxels from splitEvenly into one BLAS and one load job per voxel. It owns
// nothing: `first` is the caller's own variable, and the key, job list and TLAS must outlive the
// callback.
class SplitEvenlyCallbackVoxels final : public SplitEvenlyCallback {
 public:
  SplitEvenlyCallbackVoxels(const char* timeKey, ZUtils::Table<VoxelLoadJob>& jobs, BLASWrapper*& first,
                            ZUtils::Table<BLASWrapper*>* blases, TLASWrapper& tlas, int primaryUVChannel)
      : timeKey(timeKey), jobs(jobs), first(first), blases(blases), tlas(tlas), primaryUVChannel(primaryUVChannel) {}

  // The very first group passes a null `first` to createBLAS and then becomes `first`; later
  // groups pass that structure along. The voxel numbers are copied into jobs at once, because the
  // array belongs to the splitter's lists, which may be reordered after this call.
  void group(const int* voxels, int count, int) override {
    BLASWrapper* blas = tlas.createBLAS(timeKey, first);
    if (!first) first = blas;
    if (blases) blases->append(blas);
    for (int i = 0; i < count; ++i) jobs.append(VoxelLoadJob{voxels[i], blas, primaryUVChannel});
  }

 private:
  const char* timeKey;
  ZUtils::Table<VoxelLoadJob>& jobs;
  BLASWrapper*& first;
  ZUtils::Table<BLASWrapper*>* blases;
  TLASWrapper& tlas;
  int primaryUVChannel;
};

}  // namespace

// --- Voxel table ---

VoxelBoundsTable::~VoxelBoundsTable() { zorv::free(m_records); }

// Drops the old records before allocating. A count of 0 or less gives an empty table and true; a
// failed allocation gives an empty table and false.
bool VoxelBoundsTable::resize(int32_t n) {
  zorv::free(m_records);
  m_records = nullptr;
  m_count = 0;
  if (n <= 0) return true;
  void* memory = zorv::allocate(sizeof(VoxelBounds) * size_t(n));
  if (!memory) return false;
  m_records = static_cast<VoxelBounds*>(memory);
  // The memory is raw, so each record is constructed in place. The destructor frees the block
  // without destroying the records, so VoxelBounds must not come to own anything.
  for (int32_t i = 0; i < n; ++i) new (m_records + i) VoxelBounds();
  m_count = n;
  return true;
}

// Recursively cuts a set of voxels in two until each part is small enough or has no good cut, and
// reports each part once. On entry the three lists must hold the same `count` voxels, sorted by
// centre along x, y and z, and scratch needs room for `count` numbers. The lists are reordered in
// place.
void VoxelBoundsTable::splitEvenly(int* sorted[3], int* scratch, int count, SplitEvenlyCallback* callback) const {
  if (count <= 0) return;
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  // 64 bits: the counts come from the file and may add up beyond 2^31.
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const VoxelBounds& v = m_records[sorted[0][i]];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v.min[a]);
      hi[a] = std::max(hi[a], v.max[a]);
    }
    total += v.faceCount;
  }
  // Only the number handed to the callback is clamped; the decisions below use the 64-bit total.
  const int faces = int(std::min<int64_t>(total, INT32_MAX));
  if (total <= kSplitAbove) {
    callback->group(sorted[0], count, faces);
    return;
  }
  // Cuts along the longest side of the common box. Ties keep the earlier axis, so a cube is cut
  // along x.
  int axis = std::fabs(hi[1] - lo[1]) > std::fabs(hi[0] - lo[0]) ? 1 : 0;
  if (std::fabs(hi[2] - lo[2]) > std::fabs(hi[axis] - lo[axis])) axis = 2;

  // Walk whole runs of equal centres, so that equal centres stay together.
  const int* list = sorted[axis];
  // The walk goes on while the two sides get closer in face count and stops at the first run that
  // makes them less even. With runs of 3, 4 and 5 faces the total is 12: the imbalance goes 6,
  // then 2, then 12, so the walk stops at the third run. The split then lies after the second run
  // with 7 faces on the left, and the boundary is the third run's centre.
  int64_t best = total;
  int split = 0;
  int64_t splitFaces = 0;
  int64_t walked = 0;
  float boundary = -1e30f;
  bool stopped = false;
  for (int i = 0; i < count;) {
    const float runCentre = m_records[list[i]].centre(axis);
    int end = i;
    while (end < count && m_records[list[end]].centre(axis) <= runCentre) walked += m_records[list[end++]].faceCount;
    const int64_t imbalance = std::llabs(total - 2 * walked);
    if (imbalance > best) {
      boundary = runCentre;
      stopped = true;
      break;
    }
    best = imbalance;
    split = end;
    splitFaces = walked;
    i = end;
  }
  // The set stays one group, even above the limit, when no cut helps or one side would get too few
  // faces. If all centres are equal, the single run covers everything, its imbalance equals the
  // total and the walk never stops. When a split passes, both sides hold at least one voxel, which
  // is what ends the recursion.
  if (!stopped || boundary < -1e29f || split == 0 ||
      std::min(splitFaces, total - splitFaces) < kSmallestSide) {
    callback->group(sorted[0], count, faces);
    return;
  }
  // Every list must put the same voxels left; a file's odd boxes never
  // make one side overrun the other.
  for (int a = 0; a < 3; ++a) {
    int below = 0;
    for (int i = 0; i < count; ++i) below += m_records[sorted[a][i]].centre(axis) < boundary;
    if (below != split) {
      callback->group(sorted[0], count, faces);
      return;
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (a == axis) continue;
    // Stable: the left side (centres below the boundary, `split` of them)
    // first, then the rest, each in its order.
    int* other = sorted[a];
    int left = 0, right = split;
    for (int i = 0; i < count; ++i) {
      if (m_records[other[i]].centre(axis) < boundary)
        scratch[left++] = other[i];
      else
        scratch[right++] = other[i];
    }
    std::copy_n(scratch, count, other);
  }
  // The partition kept every list sorted within each side, so both halves meet the entry
  // conditions again. The low side goes first, which also decides which group becomes the caller's
  // first BLAS. The halves use separate parts of scratch.
  int* left[3] = {sorted[0], sorted[1], sorted[2]};
  splitEvenly(left, scratch, split, callback);
  int* right[3] = {sorted[0] + split, sorted[1] + split, sorted[2] + split};
  splitEvenly(right, scratch + split, count - split, callback);
}

// Reads the face count of each voxel straight from the file's headers, without having the reader
// decode any voxel. On false the caller falls back to one BLAS per voxel, so a file this parser
// does not accept can still load. The boxes in the table are left for the caller to fill.
bool Scene::readVoxelFaceCounts(VoxelBoundsTable& table, const char* path, int32_t expectedVoxels) {
  PFileStream stream;
  if (!path || stream.open(path, kGenericRead, kShareRead, 0)) return false;
  const int64_t fileSize = stream.GetSize();
  char id[7];
  uint32_t version = 0;
  uint64_t tableOffset = 0;
  uint32_t voxelCount = 0;
  // Seven bytes, because the terminating zero is part of the identifier.
  if (!readExact(stream, id, 7) || std::memcmp(id, "zvmesh", 7) != 0) return false;
  if (!readExact(stream, &version, 4) || version != 4096) return false;
  if (!readExact(stream, &tableOffset, 8) || tableOffset == 0) return false;
  if (tableOffset > uint64_t(INT64_MAX) || stream.Seek(int64_t(tableOffset))) return false;
  if (!readExact(stream, &voxelCount, 4) || voxelCount == 0) return false;
  // The count must match the reader's and fit in the file (36 bytes per
  // entry) before any memory is sized by it.
  if (expectedVoxels <= 0 || voxelCount != uint32_t(expectedVoxels)) return false;
  if (fileSize < 0 || uint64_t(voxelCount) * 36 > uint64_t(fileSize)) return false;
  ZUtils::Table<uint64_t> offsets;
  // All offsets are read before any seek to a voxel, since seeking would lose the place in the
  // table. Each entry is 8 bytes of offset and 28 bytes that are not needed here.
  offsets.setCount(int32_t(voxelCount), true);
  for (uint32_t k = 0; k < voxelCount; ++k) {
    char skipped[28];
    if (!readExact(stream, &offsets[int32_t(k)], 8) || !readExact(stream, skipped, 28)) return false;
  }
  if (!table.resize(int32_t(voxelCount))) return false;
  for (uint32_t k = 0; k < voxelCount; ++k) {
    VoxelBounds& record = table[int32_t(k)];
    record.faceCount = 0;
    const uint64_t offset = offsets[int32_t(k)];
    if (offset > uint64_t(INT64_MAX) || stream.Seek(int64_t(offset))) return false;
    uint32_t channels = 0;
    // A voxel whose channel headers cannot be read keeps a count of 0 and the loop goes on; it
    // then weighs nothing in the split. A bad offset, by contrast, rejects the whole table.
    if (!readExact(stream, &channels, 4)) continue;
    for (uint32_t c = 0; c < channels; ++c) {
      uint32_t header[4];  // element size, element count, ids, flags
      if (!readExact(stream, header, 16)) break;
      // The low 16 bits hold the channel id, and channel 1 is the faces, so its element count is
      // the voxel's triangle count.
      if ((header[2] & 0xffffu) == 1) {
        record.faceCount = int32_t(std::min<uint32_t>(header[1], uint32_t(INT32_MAX)));
        break;
      }
    }
  }
  return true;
}

// Fills the map from set number to name that makeVoxelGeometry later uses to name map channels. A
// null voxel or one without channel 8 leaves the map as it was.
void Scene::readMeshSetNames(ZUtils::HashMap<int, ZUtils::CharString>& names, ZUtils::MeshVoxel* setsVoxel) {
  if (!setsVoxel) return;
  const ZUtils::MeshChannel* channel = setsVoxel->getChannel(8);
  if (!channel || !channel->data) return;
  ZUtils::DefaultMeshSetsData sets;
  sets.readSets(channel->data, size_t(channel->dataSize()));
  int running = 0;
  for (int type = 0; type < 2; ++type) {
    const int n = sets.getCount(type);
    for (int j = 0; j < n; ++j, ++running) {
      const char* name = sets.getName(type, j);
      // The running position over both types is the fallback: with two sets of type 0 and one of
      // type 1, the last would be number 2. A record found by name overrides it with its own
      // index. The first name to claim a number keeps it.
      int number = running;
      ZUtils::MeshSetRecord record;
      if (name && sets.findByName(type, name, record)) number = record.index;
      if (!names.contains(number)) names[number] = ZUtils::CharString(orEmpty(name));
    }
  }
}

// --- Parallel voxel reading ---

int MultiThreadedLoadVoxels::run(int* abortCode, int*, int threadIndex, int) {
  threadProc(abortCode, threadIndex);
  return 0;
}

// Each worker opens its own reader and claims jobs until none are left. A worker whose reader
// fails just logs and leaves; the jobs are not assigned in advance, so the remaining workers pick
// them up.
void MultiThreadedLoadVoxels::threadProc(const int* abortFlag, int worker) {
  const char* path = orEmpty(context.path);
  std::unique_ptr<ZUtils::MeshFile> reader(ZUtils::newDefaultMeshFile(path));
  if (!reader) {
    logError(context.log, "[thread %d] newDefaultMeshFile failed for %s", worker, path);
    return;
  }
  if (ZUtils::ErrorCode e = reader->init(path)) {
    logError(context.log, "[thread %d] Failed to read proxy file %s (%d): %s", worker, path, e.code(),
             e.record()->message);
    return;
  }
  // Rate and time must match those the loading thread set on its reader, or the voxels would come
  // from another frame than the one the time key names.
  reader->setFramesPerSecond(context.frameRate);
  reader->setCurrentTime(context.time);
  LoadVoxelsStats& stats = context.stats[worker];
  const int32_t jobCount = context.jobs->count;
  // The abort flag is looked at between jobs, so a voxel already begun is finished and released.
  while (!(abortFlag && *abortFlag)) {
    // The atomic increment gives each job to exactly one worker. The counter may run past the end,
    // once per worker, which is how each learns that the list is used up.
    const int32_t i = context.nextJob.fetch_add(1);
    if (i >= jobCount) break;
    Scene::loadVoxels(context.jobs->items[i], context.uvSets, context.setNames, reader.get(), stats, displacement,
                      context.log, path);
  }
}

// Describes a triangle voxel as geometry. It returns false only when points or faces are missing,
// unusable or too many to index; unusable optional channels are simply left out. Faces, UVs and,
// for an unplaced voxel, points are borrowed from the reader's buffers, so the voxel must not be
// released while desc is in use.
bool makeVoxelGeometry(ZUtils::MeshVoxel& voxel, const VoxelLoadJob& job, UVSetRegistry* uvSets,
                       const ZUtils::HashMap<int, ZUtils::CharString>* setNames, const DisplacementParams& displacement,
                       MeshGeometryData& desc) {
  voxel.sortChannels();
  const ZUtils::MeshChannel* positions = usableChannel(voxel, 0);
  const ZUtils::MeshChannel* faces = usableChannel(voxel, 1);
  // Each face yields three indices and the index count is an int, hence the limit of a third of
  // INT32_MAX.
  if (!positions || !faces || faces->numElements > uint32_t(INT32_MAX / 3) ||
      positions->numElements > uint32_t(INT32_MAX))
    return false;
  const int32_t F = int32_t(faces->numElements);
  char name[32];
  std::snprintf(name, sizeof name, "Voxel %d", job.voxel);
  desc.name = name;
  desc.triangleCount = F;
  desc.subdivisionLevel = displacement.subdivLevel;

  auto vectors = [](const ZUtils::MeshChannel* c) {
    return ZUtils::PtrArray<ZUtils::Vector>::borrow(static_cast<ZUtils::Vector*>(c->data), int32_t(c->numElements));
  };
  auto indices = [](const ZUtils::MeshChannel* c) {
    return ZUtils::PtrArray<int>::borrow(static_cast<int*>(c->data), int32_t(c->numElements) * 3);
  };
  // A placed voxel's points and normals are copies in world space; the
  // reader's own stay as they are in its cache.
  const VoxelPlacement placement = voxelPlacement(voxel);
  const auto placed = [&](const ZUtils::MeshChannel* c, bool normal) {
    ZUtils::PtrArray<ZUtils::Vector> in = vectors(c);
    if (placement.identity) return in;
    ZUtils::PtrArray<ZUtils::Vector> out(in.count());
    for (int32_t i = 0; i < out.count(); ++i) out[i] = normal ? placement.normal(in[i]) : placement.point(in[i]);
    return out;
  };
  {
    GeometryChannel c;
    c.kind = GeometryChannel::kPositions;
    c.vertices = placed(positions, false);
    c.faces = indices(faces);
    desc.channels.append(std::move(c));
  }
  // Per-vertex motion over one frame (the reader's time step): the stored
  // velocities, and the move of the placement over that step, which the
  // reader bakes into the points rather than the instance.
  {
    const ZUtils::MeshChannel* velocities = usableChannel(voxel, kVelocityChannel);
    // Velocities are read by point index below, so a channel of another length is ignored rather
    // than read past its end.
    if (velocities && velocities->numElements != positions->numElements) velocities = nullptr;
    const VoxelPlacement next = voxelPlacement(voxel, 1);
    const bool moves = next.identity != placement.identity || !(next.m == placement.m) ||
                       !std::equal(next.offset, next.offset + 3, placement.offset);
    // Without a placement or a move the stored velocities already are the motion and can be
    // borrowed; the other cases need a computed copy.
    if (velocities && !moves && placement.identity) {
      desc.velocities = vectors(velocities);
    } else if (velocities || moves) {
      const ZUtils::PtrArray<ZUtils::Vector> p = vectors(positions);
      const ZUtils::Vector* v = velocities ? static_cast<const ZUtils::Vector*>(velocities->data) : nullptr;
      desc.velocities = ZUtils::PtrArray<ZUtils::Vector>(p.count());
      for (int32_t i = 0; i < p.count(); ++i) {
        const ZUtils::Vector own = v ? v[i] : ZUtils::Vector(0.0f, 0.0f, 0.0f);
        // With a moving placement the motion is where the point will be at the next step minus
        // where it is now, both placed. A point without a velocity of its own that goes from 10 to
        // 12 gets 2. With a fixed placement only the stored vector needs to be transformed.
        desc.velocities[i] = moves ? next.point(p[i] + own) - placement.point(p[i]) : placement.vector(own);
      }
    }
  }
  const ZUtils::MeshChannel* normals = usableChannel(voxel, 4);
  // depId names the channel with the normals' own faces, as normals may be indexed differently
  // from points. Without it the normals are dropped.
  const ZUtils::MeshChannel* normalFaces = normals ? usableChannel(voxel, normals->depId) : nullptr;
  if (normals && normalFaces && normals->numElements <= uint32_t(INT32_MAX) &&
      normalFaces->numElements <= uint32_t(INT32_MAX / 3)) {
    GeometryChannel c;
    c.kind = GeometryChannel::kNormals;
    c.vertices = placed(normals, true);
    c.faces = indices(normalFaces);
    desc.channels.append(std::move(c));
  }
  // For k = 3 the values are in channel 1003 and the faces in 2003; a map missing either is
  // skipped. UVs are not positions, so the placement does not touch them.
  for (int k = 0; k < kMaxMapChannels; ++k) {
    const ZUtils::MeshChannel* values = usableChannel(voxel, 1000 + k);
    const ZUtils::MeshChannel* uvFaces = values ? usableChannel(voxel, 2000 + k) : nullptr;
    if (!values || !uvFaces || values->numElements > uint32_t(INT32_MAX) ||
        uvFaces->numElements > uint32_t(INT32_MAX / 3))
      continue;
    GeometryChannel c;
    c.kind = GeometryChannel::kUVs;
    c.index = k;
    const char* setName = "";
    if (setNames) {
      auto it = setNames->find(k);
      if (it != setNames->end() && it.value().ptr()) setName = it.value().ptr();
    }
    c.name = setName;
    // Looks the set up by name, not by channel number. The registry is shared by all workers, so
    // getIndex may be called from several threads at once.
    c.setId = uvSets ? uvSets->getIndex(setName) : -1;
    c.primary = k == job.primaryUVChannel;
    c.vertices = vectors(values);
    c.faces = indices(uvFaces);
    desc.channels.append(std::move(c));
  }

  // Each entry is three ints, of which the second holds the edge bits and the third the material
  // id. Without this channel neither material ids nor edges are added.
  if (const ZUtils::MeshChannel* info = usableChannel(voxel, 6)) {
    const auto* entries = static_cast<const int32_t*>(info->data);
    const int64_t infoCount = info->numElements;
    // Material ids keep F or 2F entries as they are; any other count is cut
    // or padded with 0 to F.
    const int64_t idCount = (infoCount == F || infoCount == 2 * int64_t(F)) ? infoCount : F;
    FaceDataChannel<int> ids;
    ids.kind = FaceDataChannel<int>::kMaterialIds;
    ids.data = ZUtils::PtrArray<int>(int32_t(std::min<int64_t>(idCount, INT32_MAX)));
    for (int64_t j = 0; j < ids.data.count(); ++j) ids.data.data()[j] = j < infoCount ? entries[3 * j + 2] : 0;
    // Ten faces of three edge bits per word; faces without info show all edges.
    FaceDataChannel<int> edges;
    edges.kind = FaceDataChannel<int>::kEdgeVisibility;
    // Rounds up: 12 faces need (12 + 9) / 10 = 2 words, and face 11 has its three bits in word 1
    // from bit 3. The top two bits of each word stay unused.
    const int32_t words = int32_t((int64_t(F) + 9) / 10);
    edges.data = ZUtils::PtrArray<int>(words);
    if (edges.data.data()) {
      auto* w = reinterpret_cast<uint32_t*>(edges.data.data());
      std::fill_n(w, words, 0u);
      for (int32_t j = 0; j < F; ++j) {
        const uint32_t flags = j < infoCount ? uint32_t(entries[3 * j + 1]) & 7u : 7u;
        w[j / 10] |= flags << (3 * (j % 10));
      }
    }
    desc.faceChannels.append(std::move(ids));
    desc.faceChannels.append(std::move(edges));
  }
  return true;
}

// Runs one job on a worker thread: fetch the voxel, convert it by kind, add it to the job's BLAS
// and release it. Once getVoxel has succeeded, each way out must release the voxel. Voxels of one
// group share a BLAS, so addGeometry may be called on the same structure by several workers at
// once.
void Scene::loadVoxels(const VoxelLoadJob& job, UVSetRegistry* uvSets,
                       const ZUtils::HashMap<int, ZUtils::CharString>* setNames, ZUtils::MeshFile* reader,
                       LoadVoxelsStats& stats, const DisplacementParams& displacement, LogHandler* log,
                       const char* path) {
  ZUtils::Timer timer;
  ZUtils::MeshVoxel* voxel = reader->getVoxel(job.voxel, nullptr, nullptr);
  stats.getVoxelNanoseconds += timer.lap(ZUtils::Timer::kNanoseconds);
  if (!voxel) {
    // A reader that refused what it read says why; the file's other voxels go on.
    const ZUtils::CharString why = reader->getVoxelFailure(job.voxel);
    if (!why.isEmpty()) {
      logWarning(log, "Mesh file '%s': %s, skipping it!", orEmpty(path), why.ptr());
      if (stats.firstFailure.empty()) stats.firstFailure = why.ptr();
    }
    return;
  }
  MeshGeometryData desc;
  HairStrandData strands;
  HairGeometryData hair;
  // The hair and particle converters return null on success or the reason for refusing. A mesh
  // voxel sets no reason, so one without usable points or faces is skipped without a warning.
  const char* why = nullptr;
  bool made = false;
  switch (job.kind) {
    case VoxelLoadJob::kMesh:
      made = makeVoxelGeometry(*voxel, job, uvSets, setNames, displacement, desc);
      break;
    case VoxelLoadJob::kHair:
      why = makeVoxelHair(*voxel, strands);
      if (!why) prepareHairStrands(strands, hair);
      made = !why;
      break;
    case VoxelLoadJob::kParticles:
      why = makeVoxelParticles(*voxel, 1.0f, desc);
      made = !why;
      break;
  }
  if (!made) {
    if (why) {
      logWarning(log, "Mesh file '%s': voxel %d, %s, skipping it!", orEmpty(path), job.voxel, why);
      if (stats.firstFailure.empty()) stats.firstFailure = why;
    }
    reader->releaseVoxel(job.voxel, nullptr);
    return;
  }
  // Starts a new lap, so that the conversion above is not counted as time spent adding geometry.
  timer.lap(ZUtils::Timer::kNanoseconds);
  if (job.kind == VoxelLoadJob::kHair) {
    char name[32];
    std::snprintf(name, sizeof name, "Voxel %d", job.voxel);
    desc.name = name;
    if (job.blas) job.blas->addGeometry(desc, true, &hair);
  } else if (job.blas) {
    job.blas->addGeometry(desc, true);
  }
  stats.addGeometryNanoseconds += timer.lap(ZUtils::Timer::kNanoseconds);
  ++stats.voxels;
  // Strands have no triangles, so they add to the vertices alone. For the other kinds the vertex
  // count comes from channel 0, so the positions must be the first channel appended.
  if (job.kind == VoxelLoadJob::kHair) {
    stats.vertices += strands.positions.count();
  } else {
    stats.vertices += desc.channels[0].vertices.count();
    stats.faces += desc.triangleCount;
  }
  // Lets the caller tell a file of strands, whose face count is 0, from one that gave nothing.
  if (job.kind != VoxelLoadJob::kMesh) ++stats.otherPrimitives;
  desc = MeshGeometryData();  // drops the borrowed buffers before the voxel goes
  reader->releaseVoxel(job.voxel, nullptr);
  stats.releaseVoxelNanoseconds += timer.lap(ZUtils::Timer::kNanoseconds);
}

// --- Loading a file ---

BLASWrapper* Scene::loadZVMesh(const char* path, const GeomMeshFileParams& params, LoadGeometryResult& result,
                               int primaryUVChannel, const DisplacementParams& displacement) {
  const std::string key = orEmpty(path);
  const char* file = key.c_str();
  // Gives the frame to read and marks the result as animated. A file of at most one frame is read
  // at 0 whatever the parameters say, so it has the single key "0.00".
  auto timeOf = [&](const LoadedAsset& asset) {
    if (asset.frameCount <= 1) return 0.0;
    result.animated = true;
    if (params.anim_override == 2)
      return double(params.anim_frame) +
             (asset.isAlembic && params.use_alembic_offset ? double(asset.alembicTimeOffset) : 0.0);
    return ZUtils::computeAnimationFrame(params.time, params.anim_type, 0, asset.frameCount, params.anim_offset,
                                         params.anim_speed);
  };
  // A null entry in assetsByPath marks a file that failed. It is written only for a path not seen
  // before, so a later failure does not discard an asset that already has loaded frames.
  auto fail = [&](int code, const char* format, bool known) -> BLASWrapper* {
    if (result.error) *result.error = ZUtils::ErrorCode(kLoadWhere, code, format, file);
    if (!known) assetsByPath[key] = nullptr;
    return nullptr;
  };

  std::shared_ptr<LoadedAsset> asset;
  double t = 0.0;
  char timeKey[64] = "";
  auto found = assetsByPath.find(key);
  const bool known = found != assetsByPath.end();
  if (known) {
    // Later requests for a failed file stop here without opening it again; the null entry must be
    // removed before another attempt can succeed.
    if (!found->second) {
      if (result.error)
        *result.error = ZUtils::ErrorCode(kLoadWhere, -102, "Skipping file that already failed: %s.", file);
      return nullptr;
    }
    asset = found->second;
    t = timeOf(*asset);
    // Two decimals decide what counts as the same frame: 12.5 and 12.504 both give "12.50" and
    // share their structures.
    std::snprintf(timeKey, sizeof timeKey, "%.2f", t);
    auto hit = asset->timeMap.find(timeKey);
    // A frame the animation dropped since (its structures deleted) is read again.
    if (hit != asset->timeMap.end() && tlas && tlas->getBLASRecord(hit.value())) {
      ++asset->requestCount;
      return hit.value();
    }
    if (hit != asset->timeMap.end()) asset->timeMap.erase(timeKey);
  }

  std::unique_ptr<ZUtils::MeshFile> reader(ZUtils::newDefaultMeshFile(file));
  if (!reader) return fail(-100, "newDefaultMeshFile failed for %s", known);
  if (ZUtils::ErrorCode e = reader->init(file)) {
    // The reader's reason stays under the record, for the warning to name.
    if (!known) assetsByPath[key] = nullptr;
    if (result.error)
      *result.error = ZUtils::ErrorCode(std::move(e), kLoadWhere, -101, "Failed to read proxy file %s", file);
    return nullptr;
  }
  // A mesh file opened as the scene runs at its own rate.
  const float ownRate = reader->getSamplesPerSecond();
  const float frameRate = mainAsset ? mainAsset->frameRate : ownRate > 0.0f ? ownRate : 24.0f;
  reader->setFramesPerSecond(frameRate);
  if (!asset) {
    asset = std::make_shared<LoadedAsset>();
    asset->hub = hub;
    asset->path = file;
    asset->kind = 2;
    asset->assetId = -1;
    asset->sceneId = sceneId;
    asset->requestCount = 1;
    asset->pathResolver = new AdvancedPathResolver();
    asset->ownsResolver = true;
    asset->pathResolver->init(file, nullptr);
    assetsByPath[key] = asset;
    asset->isAlembic = reader->getType() == 2;
    asset->frameCount = reader->getNumFrames();
    asset->frameRate = frameRate;
    // Comes after the frame count and the Alembic flag are set, because timeOf reads both from the
    // asset.
    t = timeOf(*asset);
    std::snprintf(timeKey, sizeof timeKey, "%.2f", t);
  } else {
    ++asset->requestCount;
  }

  reader->setCurrentTime(float(t));
  const int n = reader->getNumVoxels();
  ZUtils::HashMap<int, ZUtils::CharString> setNames;
  ZUtils::Table<int> geometryVoxels;
  // Alembic curves and points render as strands and spheres, each in a structure of its own.
  ZUtils::Table<VoxelLoadJob> otherVoxels;
  for (int k = 0; k < n; ++k) {
    const uint32_t flags = reader->getVoxelFlags(k);
    // The bit for set names is tested first, so a voxel that carries it is read for names and not
    // as geometry, whatever other bits it has.
    if (flags & 2) {
      ZUtils::MeshVoxel* sets = reader->getVoxel(k, nullptr);
      readMeshSetNames(setNames, sets);
      if (sets) reader->releaseVoxel(sets, nullptr);
    } else if (flags & 1) {
      geometryVoxels.append(k);
    } else if (asset->isAlembic && (flags & (4 | 16))) {
      otherVoxels.append(VoxelLoadJob{k, nullptr, primaryUVChannel,
                                      (flags & 4) ? VoxelLoadJob::kHair : VoxelLoadJob::kParticles});
    }
  }

  createMainTLAS();
  ZUtils::Table<VoxelLoadJob> jobs;
  BLASWrapper* first = nullptr;
  VoxelBoundsTable bounds;
  // Voxels are grouped only if the file's own headers gave the face counts. The table has one
  // record per voxel of the file, not per geometry voxel, so it is indexed by voxel number.
  if (geometryVoxels.count > 0 && !asset->isAlembic && readVoxelFaceCounts(bounds, file, n)) {
    const int count = geometryVoxels.count;
    for (int k : geometryVoxels) {
      ZUtils::MeshBox box;
      reader->getVoxelBBox(box, k);
      // NaN would break the sort order; such a box counts as at the origin.
      for (int a = 0; a < 3; ++a) {
        bounds[k].min[a] = std::isnan(box.min[a]) ? 0.0f : box.min[a];
        bounds[k].max[a] = std::isnan(box.max[a]) ? 0.0f : box.max[a];
      }
    }
    // One block holds four lists of `count` numbers: the voxels sorted by x, by y and by z, and
    // the splitter's scratch space.
    std::vector<int> lists(size_t(count) * 4);
    int* sorted[3] = {lists.data(), lists.data() + count, lists.data() + 2 * count};
    for (int a = 0; a < 3; ++a) {
      std::copy_n(geometryVoxels.items, count, sorted[a]);
      std::stable_sort(sorted[a], sorted[a] + count,
                       [&](int x, int y) { return bounds[x].centre(a) < bounds[y].centre(a); });
    }
    SplitEvenlyCallbackVoxels callback(timeKey, jobs, first, result.blases, *tlas, primaryUVChannel);
    bounds.splitEvenly(sorted, lists.data() + 3 * count, count, &callback);
  } else {
    // Without face counts each voxel gets its own BLAS. The first is named by the time key alone,
    // later ones such as "12.50 - voxel 3".
    for (int k : geometryVoxels) {
      char name[96];
      if (first)
        std::snprintf(name, sizeof name, "%s - voxel %d", timeKey, k);
      else
        std::snprintf(name, sizeof name, "%s", timeKey);
      BLASWrapper* blas = tlas->createBLAS(name, first);
      if (!first) first = blas;
      if (result.blases) result.blases->append(blas);
      jobs.append(VoxelLoadJob{k, blas, primaryUVChannel});
    }
  }
  for (VoxelLoadJob job : otherVoxels) {
    char name[96];
    if (first)
      std::snprintf(name, sizeof name, "%s - voxel %d", timeKey, job.voxel);
    else
      std::snprintf(name, sizeof name, "%s", timeKey);
    job.blas = tlas->createBLAS(name, first);
    if (!first) first = job.blas;
    if (result.blases) result.blases->append(job.blas);
    jobs.append(job);
  }
  reader.reset();
  if (result.error) *result.error = ZUtils::ErrorCode();
  // No voxel held anything to render. Null with a cleared error is how the caller tells an empty
  // file from a failed one.
  if (!first) {
    logInfo(&logHandler, "No triangles in '%s'", file);
    return nullptr;
  }

  LoadVoxelsContext context;
  context.log = &logHandler;
  context.uvSets = &uvSets;
  context.setNames = &setNames;
  context.workers = std::max(1, ZUtils::getNumThreads());
  context.path = file;
  context.jobs = &jobs;
  context.frameRate = frameRate;
  context.time = float(t);
  // One record per worker, so the counts need no locking; threadProc indexes it by its thread
  // number. The sums below need all workers to have finished.
  context.stats.setCount(context.workers);
  for (LoadVoxelsStats& s : context.stats) s = LoadVoxelsStats();
  MultiThreadedLoadVoxels job(context, displacement);
  ZUtils::MultiThreaded::runOnPool(&job, threadManager, context.workers, nullptr, 0);

  // Holds this file's counts for the log line; they are then added to the scene's running totals.
  LoadStatistics summary;
  int64_t others = 0;
  std::string failure;
  for (const LoadVoxelsStats& s : context.stats) {
    summary.voxels += s.voxels;
    summary.uniqueVertices += s.vertices;
    summary.uniqueFaces += s.faces;
    others += s.otherPrimitives;
    // Keeps the reason of the lowest-numbered worker that has one, not necessarily the first in
    // time.
    if (failure.empty()) failure = s.firstFailure;
    summary.getVoxelNanoseconds += s.getVoxelNanoseconds;
    summary.addGeomDescNanoseconds += s.addGeometryNanoseconds;
    summary.releaseVoxelNanoseconds += s.releaseVoxelNanoseconds;
  }
  loadStatistics.uniqueVertices += summary.uniqueVertices.load();
  loadStatistics.uniqueFaces += summary.uniqueFaces.load();
  loadStatistics.voxels += summary.voxels;
  logInfo(&logHandler, "Loaded '%s' | %s", file, summary.print());
  // Objects whose reader gave no triangles render nothing: say so, as for a scene without geometry.
  if (summary.uniqueFaces.load() == 0 && others == 0) {
    // Nothing read, and the reader said why: the file is refused with its reason.
    if (!failure.empty()) {
      if (result.error)
        *result.error = ZUtils::ErrorCode(kLoadWhere, -101, "Failed to read proxy file %s: %s", file, failure.c_str());
      return nullptr;
    }
    // An animated file may hold nothing at one frame and geometry at others (particles not yet
    // emitted): only a file empty throughout is worth a warning.
    if (asset->frameCount > 1)
      logInfo(&logHandler, "Mesh file '%s' has no geometry at frame %s", file, timeKey);
    else
      logWarning(&logHandler, "Mesh file '%s' has no geometry to render!", file);
  }

  // From here on a request for the same path and time key gets this structure without reading the
  // file, for as long as the TLAS still has its record. Frames without geometry are stored too,
  // unless a reason refused them above.
  asset->timeMap[timeKey] = first;
  first->label = file;
  return first;
}

}  // namespace zvdx
