/*
 * Reads an Alembic archive into one flat table of voxels and hands out geometry built on demand
 * for a voxel index and a sample key. init() creates the voxels while widening a shared time
 * range, then sorts them, numbers materials and channels, and builds the set names, so the options
 * it reads must be set before it runs. getVoxel() and the releaseVoxel() overloads share a cache
 * whose cells pack a holder count and two flags into one atomic word. cacheLock covers the map and
 * changes of the keep flag, while buildLock lets one build run at a time. close() frees the cached
 * geometry, then the voxels.
 */
#include "utils/mesh/alembic_mesh_file.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/default_allocations_guard.h"
#include "utils/core/progress_callback.h"
#include "utils/mesh/alembic_hair.h"
#include "utils/mesh/alembic_mesh_ids.h"
#include "utils/mesh/alembic_particle.h"
#include "utils/mesh/alembic_preview.h"
#include "utils/mesh/alembic_set_names.h"
#include "utils/mesh/alembic_voxel_kinds.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

namespace {

constexpr const char* kInitPlace = "AlembicMeshFile::init()";
// One below the largest int32_t. createVoxel() makes no voxel for an object with more samples than
// this.
constexpr int64_t kMaxSampleCount = 0x7FFFFFFE;

// Null is accepted because a failed build leaves a cell that is marked present but has no
// geometry.
void deleteGeometry(MeshVoxel* geometry) {
  if (!geometry) return;
  geometry->freeData();
  delete geometry;
}

// The range only grows: 1.0 to 2.0 widened by samples from 0.5 to 1.5 becomes 0.5 to 2.0. Without
// a sampling or samples it stays as it was.
void widenTimeRange(const Alembic::Abc::TimeSamplingPtr& sampling, int64_t n, double& start, double& end) {
  if (!sampling || n < 1) return;
  start = std::min(start, sampling->getSampleTime(0));
  end = std::max(end, sampling->getSampleTime(n - 1));
}

// Byte by byte as signed characters; no path goes first.
bool pathGoesBefore(const AlembicVoxel* a, const AlembicVoxel* b) {
  const char* pa = a->objectEntry ? a->objectEntry->fullName.ptr() : nullptr;
  const char* pb = b->objectEntry ? b->objectEntry->fullName.ptr() : nullptr;
  // Two voxels without a path compare equal, which keeps this a strict ordering as the sort
  // requires.
  if (!pa || !pb) return !pa && pb;
  for (;; ++pa, ++pb) {
    // Bytes from 0x80 up are negative here, so they sort before ASCII and even before the end of a
    // string: a path extended by such a byte goes before the shorter path.
    const signed char ca = static_cast<signed char>(*pa), cb = static_cast<signed char>(*pb);
    // When one path ends first, its zero differs from the other's byte, so the loop returns before
    // it could read past either end.
    if (ca != cb) return ca < cb;
    if (!ca) return false;
  }
}

}  // namespace

AlembicMeshFile::AlembicMeshFile() = default;

AlembicMeshFile::~AlembicMeshFile() { close(); }

PluginInterface* AlembicMeshFile::newInterface(uint64_t id) {
  if (id == kMeshFileHasVelocitiesChannelInterfaceId)
    return static_cast<MeshFileHasVelocitiesChannelInterface*>(this);
  return PluginBase::newInterface(id);
}

int AlembicMeshFile::getNumFrames() { return alembicFrameCount(startTime, endTime, frameRate); }

// Gives the fastest uniform rate in the archive, or 0 when there is none: cycles of 1/24 s and
// 1/30 s give 30.
float AlembicMeshFile::getSamplesPerSecond() {
  const auto& reader = archive ? archive->archive.getPtr() : nullptr;
  if (!reader) return 0.0f;
  double rate = 0.0;
  // Starts at 1 because Alembic reserves time sampling 0 for its default sampling, which says
  // nothing about the rate of the content.
  for (size_t i = 1; i < reader->numTimeSamplings(); ++i) {
    const auto sampling = reader->timeSampling(i);
    if (!sampling || reader->maxNumSamples(i) < 2 ||
        sampling->type() != Alembic::AbcCoreAbstract::TimeSampling::Type::kUniform)
      continue;
    rate = std::max(rate, 1.0 / sampling->timePerCycle());
  }
  // The upper limit also turns the infinite rate of a zero cycle time into 0.
  return rate > 0.0 && rate < 1e6 ? float(rate) : 0.0f;
}

AlembicFrameTiming AlembicMeshFile::timing() const {
  AlembicFrameTiming t;
  t.startTime = startTime;
  t.frameRate = frameRate;
  t.motionBlurEnabled = motionBlurEnabled;
  t.motionBlurSamples = motionBlurSamples;
  t.motionBlurDuration = motionBlurDuration;
  t.motionBlurCenter = motionBlurCenter;
  return t;
}

// The result depends on currentFrame and the motion blur settings at the time of the call, not on
// the key alone.
AlembicSampleTime AlembicMeshFile::sampleTime(uint32_t key) const {
  return alembicSampleTime(timing(), currentFrame, key);
}

AlembicBox AlembicMeshFile::voxelBox(int index, double time, float interval) {
  AlembicVoxel* voxel = voxelAt(index);
  return voxel ? voxel->lockedBBox(time, interval) : emptyAlembicBox();
}

void AlembicMeshFile::getVoxelBBox(MeshBox& box, int index, uint32_t key) {
  box = MeshBox();
  if (!voxelAt(index)) return;
  const AlembicSampleTime t = sampleTime(key);
  const AlembicBox b = voxelBox(index, t.time, t.step);
  // The source array holds the three minimum values first and the maximum values from element 3
  // on.
  std::memcpy(box.min, b.v, sizeof box.min);
  std::memcpy(box.max, b.v + 3, sizeof box.max);
}

uint32_t AlembicMeshFile::getVoxelFlags(int index) {
  AlembicVoxel* voxel = voxelAt(index);
  return voxel ? voxel->getFlags() : 0;
}

// The pointer outlives the read lock because the map owns each cell through a unique_ptr, so
// growth of the map does not move it. It ends with close(), which clears the map. No hold is taken
// here.
const AlembicMeshFile::VoxelCacheCell* AlembicMeshFile::findCell(int index, uint32_t key) const {
  cacheLock.lockRead();
  const auto it = voxelCache.find(cellKey(index, key));
  const VoxelCacheCell* cell = it == voxelCache.end() ? nullptr : it->second.get();
  cacheLock.unlockRead();
  return cell;
}

// Each call with a valid index takes one hold, even when the build failed and null comes back.
// bytes receives only memory that this call made live: the full size for a fresh build or a
// revived parked geometry, 0 when the geometry was already in use.
MeshVoxel* AlembicMeshFile::getVoxel(int index, uint32_t key, uint64_t* bytes, void* userValue) {
  AlembicVoxel* voxel = voxelAt(index);
  if (!voxel) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  // The hold is taken under the cache lock, so that a change of the keep
  // flag never sees it half done.
  VoxelCacheCell* cell = nullptr;
  uint32_t state = 0;
  cacheLock.lockRead();
  auto it = voxelCache.find(cellKey(index, key));
  if (it != voxelCache.end()) {
    cell = it->second.get();
    // state is the value after the increment, so a holder count of 1 means that this call is the
    // first holder.
    state = cell->state.fetch_add(1) + 1;
    cacheLock.unlockRead();
  } else {
    cacheLock.unlockRead();
    cacheLock.lockWrite();
    // Another thread may have added the cell between the two locks, so the slot is created only if
    // it is still empty.
    std::unique_ptr<VoxelCacheCell>& slot = voxelCache[cellKey(index, key)];
    if (!slot) slot = std::make_unique<VoxelCacheCell>();
    cell = slot.get();
    state = cell->state.fetch_add(1) + 1;
    cacheLock.unlockWrite();
  }

  uint64_t added = 0;
  if (state & kPresent) {
    if (!(state & kReady)) {
      // Present but not ready means parked by releaseCell(). The count decides who revives it: the
      // caller that raised it to 1 does the work and sets kReady, and later callers spin until
      // they see that flag.
      if ((state & kHolders) == 1) {
        // The only holder brings a parked geometry back.
        if (cell->geometry) {
          // The release that parked this geometry reported its size as freed, so it is counted as
          // added again.
          added = cell->geometry->memoryUsage();
          cell->geometry->userData = userValue;
        }
        cell->state.fetch_add(kReady);
      } else {
        while (!(cell->state.load() & kReady)) std::this_thread::yield();
      }
    }
  } else {
    buildLock.enter();
    // Checked again under buildLock, since another holder may have finished the same build while
    // this one waited. It then reports 0 added bytes.
    if (!(cell->state.load() & kPresent)) {
      const AlembicSampleTime t = sampleTime(key);
      MeshVoxel* geometry = voxel->lockedBuild(index, t.time, t.step);
      if (geometry) {
        geometry->frameIndex = int32_t(key);  // the sample key, by which a release finds its cell
        geometry->userData = userValue;
        geometry->setKeepFlag(keepVoxelData != 0);
        added = geometry->memoryUsage();
      }
      // The pointer is stored before the flags are set, because other threads read it without a
      // lock once they see kPresent. A null result is marked present too, so a failed build is not
      // repeated while the cell stays present.
      cell->geometry = geometry;
      cell->state.fetch_or(kPresent | kReady);
    }
    buildLock.leave();
  }
  if (bytes) *bytes = added;
  return cell->geometry;
}

// A later failure of the same voxel replaces the earlier reason.
void AlembicMeshFile::noteBuildFailure(int index, const std::string& reason) {
  std::lock_guard<std::mutex> guard(failuresLock);
  buildFailures[index] = reason;
}

// A reason noted for this voxel wins over damage that concerns the whole archive.
CharString AlembicMeshFile::getVoxelFailure(int index) {
  {
    std::lock_guard<std::mutex> guard(failuresLock);
    const auto it = buildFailures.find(index);
    if (it != buildFailures.end()) return CharString(it->second.c_str());
  }
  // Else the damage the archive reader met on the way, if any.
  const std::string met = archiveDamage();
  return met.empty() ? CharString() : CharString(met.c_str());
}

std::string AlembicMeshFile::archiveDamage() const {
  const auto& reader = archive ? archive->archive.getPtr() : nullptr;
  if (!reader) return {};
  const std::vector<std::string> met = reader->errorLog();
  // Only the newest entry of the reader's log is reported.
  return met.empty() ? std::string() : met.back();
}

// Drops one hold and returns the bytes that go out of use. The caller must own that hold and have
// cacheLock for reading, so that keepVoxelData can't change between the steps.
uint64_t AlembicMeshFile::releaseCell(VoxelCacheCell& cell) {
  MeshVoxel* geometry = cell.geometry;  // read while still held
  const uint32_t old = cell.state.fetch_sub(1);
  // Only the last hold of a ready cell frees anything: with two holders the old count is 2, so the
  // result is 0 and both exchanges below fail.
  const uint64_t freed = old == (kPresent | kReady | 1) && geometry ? geometry->memoryUsage() : 0;
  // The exchange succeeds only if nobody holds the cell. If getVoxel() takes a new hold after the
  // decrement, it fails and the geometry stays as it is.
  uint32_t expected = kPresent | kReady;
  if (keepVoxelData) {
    // Parking clears kReady but keeps kPresent and the geometry, which is the state getVoxel()
    // revives without a build.
    cell.state.compare_exchange_strong(expected, kPresent);
  } else if (cell.state.compare_exchange_strong(expected, 0)) {
    cell.geometry = nullptr;
    deleteGeometry(geometry);
  }
  return freed;
}

void AlembicMeshFile::releaseVoxel(MeshVoxel* geometry, uint64_t* bytes) {
  uint64_t freed = 0;
  if (geometry) {
    cacheLock.lockRead();
    // frameIndex holds the sample key that getVoxel() stored there, so callers must not change it
    // while they hold the geometry.
    const auto it = voxelCache.find(cellKey(geometry->index, uint32_t(geometry->frameIndex)));
    // The pointer comparison keeps geometry that is not the one in this cell from dropping someone
    // else's hold.
    if (it != voxelCache.end() && it->second->geometry == geometry) freed = releaseCell(*it->second);
    cacheLock.unlockRead();
  }
  if (bytes) *bytes = freed;
}

// Releases the geometry of sample key 0 only; other keys need the overload that takes the
// geometry.
void AlembicMeshFile::releaseVoxel(int index, uint64_t* bytes) {
  uint64_t freed = 0;
  cacheLock.lockRead();
  const auto it = voxelCache.find(cellKey(index, 0));
  if (it != voxelCache.end()) {
    VoxelCacheCell& cell = *it->second;
    const uint32_t state = cell.state.load();
    // Without a holder there is nothing to give back, and a decrement would run the count below
    // zero into the flag bits.
    if ((state & kReady) && (state & kHolders) && cell.geometry) freed = releaseCell(cell);
  }
  cacheLock.unlockRead();
  if (bytes) *bytes = freed;
}

void AlembicMeshFile::setKeepVoxels(bool keep) {
  const int32_t flag = keep ? 1 : 0;
  if (flag == keepVoxelData) return;
  // The write lock keeps new holds and releases out while the flag and the cells change together.
  cacheLock.lockWrite();
  keepVoxelData = flag;
  for (auto& [k, cell] : voxelCache) {
    uint32_t parked = kPresent;
    // Parked geometry exists only while the flag was on: turning it off frees it.
    if (!flag && cell->state.compare_exchange_strong(parked, 0)) {
      deleteGeometry(cell->geometry);
      cell->geometry = nullptr;
      continue;
    }
    const uint32_t state = cell->state.fetch_add(1);
    // Cells that are not present yet are passed over, since getVoxel() gives new geometry the flag
    // from keepVoxelData after the build.
    if ((state & kPresent) && cell->geometry) cell->geometry->setKeepFlag(flag != 0);
    cell->state.fetch_sub(1);
  }
  cacheLock.unlockWrite();
}

void AlembicMeshFile::close() {
  cacheLock.lockWrite();
  for (auto& [k, cell] : voxelCache) {
    // Callers release before they destroy the file (a failed build leaves
    // nothing they could release).
    assert(!cell->geometry || (cell->state.load() & kHolders) == 0);
    // Parked geometry has kPresent without holders, so it is freed here as well.
    if (cell->state.load() & kPresent) deleteGeometry(cell->geometry);
  }
  voxelCache.clear();
  cacheLock.unlockWrite();
  for (AlembicVoxel* voxel : voxels) delete voxel;
  // Emptying the table keeps a second call, such as the destructor's after a failed init(), from
  // deleting the voxels twice.
  voxels.setCount(0);
}

void AlembicMeshFile::getSetValue(NamedValue& out, int, int index) {
  out = NamedValue();
  // idTable is filled only when there is a material resolver; otherwise the default value is
  // returned.
  if (index >= 0 && index < idTable.count) out.value = idTable[index].id;
}

// Type 0 looks up UV channels and type 1 map channels. An unknown type, an empty name and a
// missing name all give -1.
int AlembicMeshFile::findSetOfType(int type, const char* name) {
  if (!name || !*name || (type != 0 && type != 1)) return -1;
  const StringHashMap<int32_t>& map = type == 0 ? uvChannelNameMap : mapChannelNameMap;
  const auto it = map.find(name);
  return it == map.end() ? -1 : it.value();
}

// A UV channel wins when both kinds have the same name.
int AlembicMeshFile::findSet(const char* name) {
  const int uv = findSetOfType(0, name);
  return uv != -1 ? uv : findSetOfType(1, name);
}

ErrorCode AlembicMeshFile::init(const char* fileName) {
  Table<CharString> names;
  names.append(CharString(fileName));
  // An empty object name loads the whole archive from its first object.
  return init(names, "");
}

ErrorCode AlembicMeshFile::init(const Table<CharString>& fileNames, const char* objectName) {
  DefaultAllocationsGuard keepSetting;
  const char* firstName = fileNames.count > 0 && fileNames[0].ptr() ? fileNames[0].ptr() : "";
  try {
    int32_t reported = Alembic::AbcCoreFactory::kUnknown;
    std::shared_ptr<AlembicArchiveInfo> opened = openAlembicArchive(fileNames, reported);
    coreType = reported;
    if (opened != archive) archive = std::move(opened);
    if (archive && archive->archive.valid() && archive->errorText.isEmpty()) {
      // A given object name limits loading to that object and its subtree.
      if (objectName && *objectName) {
        const CharString path = normaliseAlembicObjectPath(objectName);
        const int32_t entry = archive->findObjectIndex(path.ptr());
        if (entry < 0)
          return ErrorCode(kInitPlace, -1, "Can't find Alembic object \"%s\" in file \"%s\"!",
                           path.ptr() ? path.ptr() : "", firstName);
        createVoxels(entry);
      } else if (archive->objects.count > 0) {
        createVoxels(0);
      } else {
        return ErrorCode(kInitPlace, -1, "Missing root Alembic object in file \"%s\"!", firstName);
      }
      // Without a time range the offset would not fit a float.
      if (startTime <= endTime) alembicFrameOffset = float(-(double(frameRate) * startTime));
      // Sorting comes before the preview is added and before numbering, so the preview stays last
      // and the material numbers follow the sorted order.
      if (sortVoxels) sortVoxelsByPath();
      if (voxels.count > 0) voxels.append(new AlembicPreview(*this));
      for (uint32_t kind : {kAlembicMeshKind, kAlembicCurvesKind, kAlembicPointsKind}) numberVoxels(kind);
      // This needs a loop of its own: map channels are numbered after the UV channels, whose count
      // is final only when all three kinds have been numbered.
      for (uint32_t kind : {kAlembicMeshKind, kAlembicCurvesKind, kAlembicPointsKind})
        collectMapChannelNames(kind);
      if ((loadKinds & 0x20) || userObject)
        numberSetNames(uvChannelNameMap, mapChannelNameMap, setsMode == 1, userObject.get());
      buildSetsData();
    }
  } catch (...) {
    // An exception can leave part of the voxels created, so the table is emptied before the error
    // is returned.
    close();
    return ErrorCode(kInitPlace, -1, "Error reading Alembic archive for file \"%s\"!", firstName);
  }
  // Damage met while reading the objects' headers refuses the archive too.
  if (archive && archive->errorText.isEmpty()) {
    const std::string met = archiveDamage();
    if (!met.empty()) {
      close();
      // Storing the damage in errorText lets the check below report it in the same way as a
      // failure to open.
      archive->errorText = met.c_str();
    }
  }
  // An empty table counts as a failure only if meshes, curves and points were all asked for. A
  // narrower request may simply have met none of its kinds.
  if (voxels.count == 0 && (loadKinds & 7) == 7) {
    // A damaged archive is refused with what is wrong in it; an archive of
    // objects this reader makes nothing of (cameras, say) loads empty.
    const char* reason = archive ? archive->errorText.ptr() : nullptr;
    if (reason && *reason) {
      if (log) log->logWarning("[AlembicMeshFile] Cannot read Alembic file \"%s\": %s\n", firstName, reason);
      return ErrorCode(kInitPlace, -2, "Cannot read Alembic file \"%s\": %s", firstName, reason);
    }
    // A single object is just the root, so such an archive has no content.
    if (!archive || archive->objects.count <= 1) return ErrorCode(kInitPlace, -2, "File \"%s\" is empty!", firstName);
  }
  return ErrorCode();
}

// A subtree lies in one run of the object table and its count includes its top entry: entry 3 with
// a count of 4 covers 3 to 6. A count of 0 is taken as 1, and the run is cut at the end of the
// table.
void AlembicMeshFile::createVoxels(int32_t entryIndex) {
  const int32_t end =
      std::min(entryIndex + std::max(archive->objects[entryIndex].subtreeCount, 1), archive->objects.count);
  for (int32_t i = entryIndex; i < end; ++i) createVoxel(i);
}

void AlembicMeshFile::createVoxel(int32_t entryIndex) {
  using namespace Alembic::AbcGeom;
  const AlembicObjectEntry& entry = archive->objects[entryIndex];
  if (entry.kind < kAlembicPolyMesh || !entry.object.valid()) return;

  const bool isCurve = entry.kind == kAlembicCurves;
  // Objects whose property hashes match are treated as instances of the first one met, so the
  // digest is the key of instanceSources.
  Alembic::Abc::Digest digest{};
  const bool instancing =
      instancingMode != 0 && entry.object.getPropertiesHash(digest) && (!noCurveInstancing || !isCurve);
  int32_t sourceIndex = -1;
  if (instancing) {
    const auto it = instanceSources.find(digest);
    if (it != instanceSources.end()) sourceIndex = it->second;
  }
  const AlembicVoxel* source = voxelAt(sourceIndex);

  AlembicVoxel* voxel = nullptr;
  // The tag is a null pointer that only carries the voxel type to create. An object that is
  // invalid or has an unusable sample count leaves voxel null and touches neither the counter nor
  // the time range.
  const auto make = [&](auto wrapped, auto* tag, int32_t& counter) {
    using VoxelType = std::remove_pointer_t<decltype(tag)>;
    if (!wrapped.valid()) return;
    const int64_t n = alembicSampleCount(wrapped.getSchema());
    if (n < 1 || n > kMaxSampleCount) return;
    widenTimeRange(wrapped.getSchema().getTimeSampling(), n, startTime, endTime);
    ++counter;
    voxel = new VoxelType(*this, wrapped, source);
  };
  switch (entry.kind) {
    case kAlembicPolyMesh:
      // Bit 1 of loadKinds admits polygon meshes and subdivision surfaces, bit 2 curves and bit 4
      // points.
      if (loadKinds & 1)
        make(ISchemaObject<IPolyMeshSchema>(entry.object), static_cast<AlembicPolyMeshVoxel*>(nullptr),
             meshVoxelCount);
      break;
    case kAlembicSubD:
      if (loadKinds & 1)
        make(ISchemaObject<ISubDSchema>(entry.object), static_cast<AlembicSubDVoxel*>(nullptr),
             meshVoxelCount);
      break;
    case kAlembicCurves:
      if (loadKinds & 2)
        make(ISchemaObject<ICurvesSchema>(entry.object), static_cast<AlembicHair*>(nullptr), curveVoxelCount);
      break;
    case kAlembicPoints:
      if (loadKinds & 4)
        make(ISchemaObject<IPointsSchema>(entry.object), static_cast<AlembicParticle*>(nullptr),
             pointVoxelCount);
      break;
    default:
      break;
  }
  if (!voxel) return;
  if (entry.kind == kAlembicPoints && particleOption) voxel->flags |= AlembicParticle::kReadNormals;

  // This points into archive->objects, so that table must not be reallocated while the voxels
  // live.
  voxel->objectEntry = &entry;
  if (useTransforms &&
      archive->addTransformTimeRange(entry, voxel->settings.useVisibility != 0, startTime, endTime))
    voxel->flags &= ~AlembicVoxel::kStaticTransforms;
  if (useVisibility && entry.visibilityIndex >= 0 && entry.visibilityIndex < archive->visibilities.count) {
    const auto& visible = archive->visibilities[entry.visibilityIndex].visible;
    if (visible.valid())
      widenTimeRange(visible.getTimeSampling(), int64_t(visible.getNumSamples()), startTime, endTime);
  }

  // Taken before the append, so it is the position the new voxel will get.
  const int32_t index = voxels.count;
  if (instancing) {
    // Only a voxel without a source is registered, so links never chain: equal objects at 4, 7 and
    // 9 make 7 and 9 both instances of 4.
    if (source) {
      voxel->instanceSource = sourceIndex;
      voxel->voxelFlags |= kAlembicIsInstance;
      voxels[sourceIndex]->instances.append(index);
      voxels[sourceIndex]->voxelFlags |= kAlembicHasInstances;
    } else {
      instanceSources[digest] = index;
    }
  }
  voxels.append(voxel);
}

// Gives each voxel of one kind a run of material slots. The totals carry over between calls, so
// the order of the kinds matters: from zero, voxels with 3 and 2 slots get bases 0 and 3 and
// numbers 1 and 2.
void AlembicMeshFile::numberVoxels(uint32_t kindBit) {
  for (AlembicVoxel* voxel : voxels) {
    const uint32_t f = voxel->getFlags();
    // Unless instancingMode is 2, instances take no slots of their own and are served by the
    // second loop.
    if (!(f & kindBit) || (instancingMode != 2 && (f & kAlembicIsInstance))) continue;
    voxel->materialBase = materialSlotTotal;
    voxel->materialNumber = ++materialVoxelCount;
    materialSlotTotal += voxel->getMaterialSlotCount();
    for (const CharString& name : voxel->data->uvSetNames) {
      if (name.isEmpty() || uvChannelNameMap.contains(name.ptr())) continue;
      uvChannelNameMap[name.ptr()] = uvChannelNames.count;
      uvChannelNames.append(name);
    }
  }
  // A separate pass, because the sources must have their numbers before instances copy them.
  if (instancingMode != 2) {
    for (AlembicVoxel* voxel : voxels) {
      AlembicVoxel* source = voxelAt(voxel->instanceSource);
      if (!(voxel->getFlags() & kindBit) || !(voxel->voxelFlags & kAlembicIsInstance) || !source) continue;
      voxel->materialBase = source->materialBase;
      voxel->materialNumber = source->materialNumber;
    }
  }
  uvChannelCount = uvChannelNames.count;
}

void AlembicMeshFile::addMapChannelName(const CharString& name) {
  if (name.isEmpty() || mapChannelNameMap.contains(name.ptr())) return;
  // Map channels continue the UV numbering: with 2 UV channels the first map channel gets index 2.
  // One index thus tells both kinds apart, as findSet() needs.
  mapChannelNameMap[name.ptr()] = uvChannelCount + mapChannelNames.count;
  mapChannelNames.append(name);
}

void AlembicMeshFile::collectMapChannelNames(uint32_t kindBit) {
  for (AlembicVoxel* voxel : voxels) {
    if (!(voxel->getFlags() & kindBit)) continue;
    const int n = voxel->getUserChannelCount();
    for (int i = 0; i < n; ++i) addMapChannelName(voxel->getUserChannelName(i));
    if (colorSetMode == 1 && colorSetGate) {
      const int sets = voxel->getFaceSetCount();
      for (int i = 0; i < sets; ++i) {
        const CharString name = voxel->getFaceSetName(i);
        // The prefix keeps a face set apart from a user channel of the same name: "skin" and
        // "set:skin" become two channels.
        const std::string prefixed = std::string("set:") + (name.ptr() ? name.ptr() : "");
        addMapChannelName(CharString(prefixed.c_str()));
      }
    }
  }
}

void AlembicMeshFile::sortVoxelsByPath() {
  // A stable sort keeps voxels with equal paths in the order they were created.
  std::stable_sort(voxels.items, voxels.items + voxels.count, pathGoesBefore);
}

// The offset is the start time in frames, negated: a start of 2 s at 25 fps gives -50. While
// startTime is still at or above FLT_MAX no range is known, and the offset is left alone.
void AlembicMeshFile::setFramesPerSecond(float fps) {
  frameRate = fps;
  // A time range has been found.
  if (std::fabs(double(float(std::min(startTime, double(FLT_MAX)))) - double(FLT_MAX)) >= 1e-6)
    alembicFrameOffset = float(-(double(fps) * startTime));
}

void AlembicMeshFile::setVoxelVisibility(const MeshBitSet& mask) {
  // Frames count from the start of the archive: frame 12 at 24 fps with a start of 1.0 s is 1.5 s.
  const double time = startTime + double(currentFrame) / double(frameRate);
  AlembicVisibilityMemo memo;
  for (int i = 0; i < voxels.count; ++i) {
    AlembicVoxel* voxel = voxels[i];
    // Voxels beyond the end of the mask count as visible.
    const bool set = i >= mask.bitCount || mask.test(i);
    if (!set) {
      voxel->voxelFlags |= kAlembicHidden;
    } else if (voxel->voxelFlags & kAlembicHidden) {
      // A set bit does not overrule the archive: a voxel whose object is hidden there at this time
      // stays hidden.
      const bool staysHidden = useVisibility && voxel->objectEntry && archive &&
                               archive->isHidden(*voxel->objectEntry, time, memo);
      if (!staysHidden) voxel->voxelFlags &= ~kAlembicHidden;
    }
  }
}

void AlembicMeshFile::setIndexRemap(const Table<int32_t>& table) {
  voxelRemap.setCount(0);
  for (int32_t v : table) voxelRemap.append(v);
}

// An empty table means no remapping and returns the index unchanged. With a table, an index
// outside it maps to 0, not to -1.
int AlembicMeshFile::remapIndex(int i) {
  if (voxelRemap.count == 0) return i;
  return i >= 0 && i < voxelRemap.count ? voxelRemap[i] : 0;
}

void AlembicMeshFile::getNamedValue(NamedValue& out, int index) {
  out = index >= 0 && index < extraTable.count ? extraTable[index] : NamedValue();
}

void AlembicMeshFile::setNamedValues(const Table<NamedValue>& values) {
  extraTable.setCount(0);
  for (const NamedValue& v : values) extraTable.append(v);
}

uint32_t AlembicMeshFile::countPrimitives(uint32_t kindMask) {
  return countPrimitivesAt(kindMask, sampleTime(0).time);
}

uint32_t AlembicMeshFile::countPrimitivesAt(uint32_t kindMask, double time) {
  uint64_t total = 0;
  for (AlembicVoxel* voxel : voxels) {
    const uint32_t f = voxel->getFlags();
    // A hidden voxel is dropped here only if the other bit of the mask is clear. Otherwise it goes
    // on, so that its visible instances are still counted.
    if (!(f & kindMask) || (f & kAlembicIsInstance) || (f & 0xA0000000u) == kAlembicHidden) continue;
    const uint64_t c = uint64_t(std::max(voxel->getTriangleCount(time), 0));
    if (!(f & kAlembicHidden)) total += c;
    // Instances reuse the count of their source: 100 triangles with two visible instances give
    // 300, or 200 if the source itself is hidden.
    for (int32_t i : voxel->instances) {
      AlembicVoxel* instance = voxelAt(i);
      if (instance && !(instance->getFlags() & kAlembicHidden)) total += c;
    }
  }
  // The sum is kept in 64 bits and capped, so a huge scene gives the largest value instead of
  // wrapping round.
  return uint32_t(std::min<uint64_t>(total, UINT32_MAX));
}

namespace {

// The host's id for `name` replaces `id`; a result other than -1 is
// registered in `sets`.
void registerMaterialId(const MeshSetsData* host, DefaultMeshSetsData& sets, const CharString& name,
                        int32_t id) {
  MeshSetRecord record;
  if (host && host->findByName(2, name.ptr(), record)) id = record.index;
  if (id != -1) sets.setExplicitIndex(2, name.ptr(), id);
}

}  // namespace

// Rebuilds the name tables of materials (type 2), UV channels (0) and map channels (1). It relies
// on the channel maps that the numbering steps of init() have filled.
void AlembicMeshFile::buildSetsData() {
  setsData.clear();
  const std::shared_ptr<MeshSetsData> host = hostMaterialSets();
  const bool full = useFullObjectNames != 0;
  const auto named = [&](AlembicVoxel* voxel, uint32_t kind) {
    return (voxel->getFlags() & kind) && (!(voxel->getFlags() & kAlembicIsInstance) || instancingMode == 2);
  };
  // The running id of names, handed out to meshes first and then to curves and points.
  int32_t k = 0;
  for (AlembicVoxel* voxel : voxels) {
    if (!named(voxel, kAlembicMeshKind)) continue;
    const CharString object = alembicObjectName(*voxel, full);
    const std::string objectText = object.ptr() ? object.ptr() : "";
    const int sets = voxel->getFaceSetCount();
    // With the gate on, each face set gets a name and an id of its own: sets "a" and "b" of "body"
    // become "body/a" and "body/b" when the gate is 2, and are joined without the slash otherwise.
    if (colorSetGate != 0 && sets > 0) {
      std::vector<int32_t> ids;
      // ids must come back with an entry for each face set, since the loop below reads it by set
      // index.
      if (loadKinds & 0x40) faceSetMaterialIds(*voxel, ids);
      for (int j = 0; j < sets; ++j) {
        const CharString setName = voxel->getFaceSetName(j);
        const CharString name(
            (objectText + (colorSetGate == 2 ? "/" : "") + (setName.ptr() ? setName.ptr() : "")).c_str());
        setsData.setIdName(k++, name.ptr());
        if (loadKinds & 0x40) registerMaterialId(host.get(), setsData, name, ids[size_t(j)]);
      }
    } else {
      setsData.setIdName(k++, object.ptr());
      if (loadKinds & 0x40) registerMaterialId(host.get(), setsData, object, -1);
    }
  }
  for (AlembicVoxel* voxel : voxels)
    if (named(voxel, kAlembicCurvesKind) || named(voxel, kAlembicPointsKind))
      setsData.setIdName(k++, alembicObjectName(*voxel, full).ptr());

  // Default names go in first, so that channels with an empty name keep one.
  setsData.addDefaultUVSetNames(uvChannelCount);
  for (int i = 0; i < uvChannelNames.count && i < uvChannelCount; ++i) {
    const CharString& name = uvChannelNames[i];
    if (name.isEmpty()) continue;
    setsData.setName(0, i, name.ptr());
    const auto found = uvChannelNameMap.find(name.ptr());
    if (found != uvChannelNameMap.end()) setsData.setExplicitIndex(0, name.ptr(), found.value());
  }
  setsData.setCount(1, mapChannelNames.count);
  for (int i = 0; i < mapChannelNames.count; ++i) {
    const CharString& name = mapChannelNames[i];
    setsData.setName(1, i, name.ptr());
    const auto found = mapChannelNameMap.find(name.ptr());
    // The position in this table starts at 0, but the explicit index includes the UV channels:
    // with 2 of those, position 0 is registered as 2.
    if (found != mapChannelNameMap.end()) setsData.setExplicitIndex(1, name.ptr(), found.value());
  }

  // Emptied even without a resolver, so that getSetValue() can't return answers from an earlier
  // build.
  idTable.setCount(0);
  if (!materialResolver) return;
  for (int32_t id = 0; id < k; ++id) {
    AlembicIdEntry entry;
    if (const char* name = setsData.getName(2, id)) {
      const NamedValue answer = materialResolver->makeNamedValue(name);
      entry.name = answer.name;
      entry.id = answer.value;
    }
    // An id without a name still gets a default entry, which keeps table positions equal to ids.
    idTable.append(entry);
  }
}

MeshFileHasVelocitiesChannelInterface::Answer AlembicMeshFile::hasVelocities() {
  Answer answer;
  for (const AlembicVoxel* voxel : voxels)
    if (voxel->flags & AlembicVoxel::kVertexVelocities) answer.hasVelocities = true;
  return answer;
}

// Fields are read only if the caller's version includes them; the rest keep their current values.
// Version 0x104, for example, stops after instancingMode.
void AlembicMeshFile::setOptions(const AlembicOptions& o) {
  const int32_t v = o.version;
  sortVoxels = o.sortVoxels;
  meshBuildFlags = o.meshBuildFlags;
  // Hands out the offset as it stands now; a later init() or setFramesPerSecond() does not update
  // the caller's copy.
  if (o.frameOffsetOut) *o.frameOffsetOut = alembicFrameOffset;
  if (v >= 0x102) velocityPropertyName = CharString(o.velocityPropertyName);
  if (v >= 0x103) {
    presetName = o.presetName;
    subdivisionParams = o.subdivisionParams;
  }
  if (v >= 0x104) instancingMode = o.instancingMode;
  if (v >= 0x105) {
    velocityScale = o.velocityScale;
    // The sign does not matter: -2 sets the flag just as 2 does.
    if (std::fabs(o.velocityScale) > 1.0f) velocityBoundsFlag = 1;
  }
  if (v >= 0x106) {
    motionBlurEnabled = o.motionBlurEnabled;
    motionBlurSamples = o.motionBlurSamples;
    motionBlurDuration = o.motionBlurDuration;
    motionBlurCenter = o.motionBlurCenter;
  }
  if (v >= 0x107) noCurveInstancing = o.noCurveInstancing;
  if (v >= 0x108) colorSetMode = o.colorSetMode;
  if (v >= 0x109) colorSetValue = o.colorSetValue;
  if (v >= 0x110) loadKinds = o.loadKinds;
  if (v >= 0x111) useVisibility = o.useVisibility;
  if (v >= 0x112) particleOption = o.particleOption;
  if (v >= 0x113 && o.userObject != userObject) userObject = o.userObject;
}

}  // namespace ZUtils
