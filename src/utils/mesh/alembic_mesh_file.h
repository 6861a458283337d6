#pragma once
// The reader of Alembic archives (".abc"), or of a stack of archives layered
// over each other: one voxel per geometric object at or below the chosen
// start object, then one preview voxel. Frames map to sample times from the
// first sample on; geometry is built on demand per (voxel, sample key) and
// shared between holders until its last release.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/core/critical_section.h"
#include "utils/core/rw_spin_lock.h"
#include "utils/core/string_hash_map.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_box_cache.h"
#include "utils/mesh/alembic_frame_time.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_sets_data.h"

namespace ZUtils {

class AlembicVoxel;

struct AlembicSubdivisionParams {
  int32_t first = 0;
  uint8_t bytes[16] = {};
  int32_t last = 0;
};

// The versioned options record of `setOptions`: a field is read only when
// `version` is at least the one named beside it.
struct AlembicOptions {
  int32_t version = 0x113;
  int32_t sortVoxels = 0;
  int32_t meshBuildFlags = 0;
  float* frameOffsetOut = nullptr;             // receives the frame offset when given
  const char* velocityPropertyName = nullptr;  // 0x102
  CharString presetName;                       // 0x103
  AlembicSubdivisionParams subdivisionParams;  // 0x103
  int32_t instancingMode = 0;                  // 0x104
  float velocityScale = 1.0f;                  // 0x105
  int32_t motionBlurEnabled = 0;               // 0x106
  int32_t motionBlurSamples = 1;
  float motionBlurDuration = 1.0f;
  float motionBlurCenter = 0.5f;
  int32_t noCurveInstancing = 0;             // 0x107
  int32_t colorSetMode = 0;                  // 0x108
  int32_t colorSetValue = 0;                 // 0x109
  int32_t loadKinds = 15;                    // 0x110
  int32_t useVisibility = 1;                 // 0x111
  int32_t particleOption = 0;                // 0x112
  std::shared_ptr<MeshSetsData> userObject;  // 0x113
};

struct AlembicIdEntry {
  CharString name;
  int32_t id = 0;
};

class AlembicMeshFile : public MeshFile, public MeshFileHasVelocitiesChannelInterface {
 public:
  // Bits of a cell's state; the rest count the holders.
  static constexpr uint32_t kPresent = 0x80000000u;
  static constexpr uint32_t kReady = 0x40000000u;
  static constexpr uint32_t kHolders = 0x3FFFFFFFu;

  struct VoxelCacheCell {
    MeshVoxel* geometry = nullptr;
    std::atomic<uint32_t> state{0};
  };

  AlembicMeshFile();
  ~AlembicMeshFile() override;

  PluginInterface* newInterface(uint64_t id) override;

  int getNumFrames() override;
  // Of the finest uniform sampling that some property has more than one sample on.
  float getSamplesPerSecond() override;
  void setCurrentTime(float frame) override { currentFrame = frame; }
  int getNumVoxels() override { return voxels.count; }
  void getVoxelBBox(MeshBox& box, int index, uint32_t key) override;
  void getVoxelBBox(MeshBox& box, int index) override { getVoxelBBox(box, index, 0); }
  uint32_t getVoxelFlags(int index) override;
  MeshVoxel* getVoxel(int index, uint32_t key, uint64_t* bytes, void* userValue) override;
  MeshVoxel* getVoxel(int index, uint64_t* bytes, void* userValue) override {
    return getVoxel(index, 0, bytes, userValue);
  }
  MeshVoxel* getVoxel(int index, uint64_t* bytes) override { return getVoxel(index, 0, bytes, nullptr); }
  // One hold of the geometry fetched without a key.
  void releaseVoxel(int index, uint64_t* bytes) override;
  void releaseVoxel(MeshVoxel* geometry, uint64_t* bytes) override;
  void setKeepVoxels(bool keep) override;
  int getType() override { return 2; }
  void getSetValue(NamedValue& out, int type, int index) override;
  int findSet(const char* name) override;
  int findSetOfType(int type, const char* name) override;

  ErrorCode init(const Table<CharString>& fileNames) override { return init(fileNames, ""); }
  ErrorCode init(const char* fileName) override;
  // `objectName` chooses the start object ("/a/b"); null or empty for all.
  ErrorCode init(const Table<CharString>& fileNames, const char* objectName);
  // Frees every voxel and every geometry still in the cache.
  void close() override;
  void setLodEvaluator(MeshLodEvaluator*) override {}
  void setFramesPerSecond(float fps) override;
  void setSmoothNormals(int mode, float angle) override {
    smoothNormalsMode = mode;
    smoothNormalsAngle = angle;
  }
  void setVelocityBoundsFlag(int flag) override { velocityBoundsFlag = flag; }
  void setPreviewFaceBudget(int n) override { previewFaceBudget = n; }
  void setPreviewStrandBudget(int n) override { previewStrandBudget = n; }
  void setColorSetGate(int gate) override { colorSetGate = gate; }
  void setUseFullObjectNames(int flag) override { useFullObjectNames = flag; }
  void setVoxelVisibility(const MeshBitSet& mask) override;
  void setUseTransforms(int flag) override { useTransforms = flag; }
  void setHairRadiusScale(float scale) override { hairRadiusScale = scale; }
  void setVoxelUserPointer(void* pointer) override { voxelUserData = pointer; }
  void setPreviewPointBudget(int n) override { previewPointBudget = n; }
  void setParticleRadiusScale(float scale) override { particleRadiusScale = scale; }
  void setSubdivisionContext(void* context) override { subdivisionContext = context; }
  void setSetObjectFactory(MeshSetObjectFactory* factory) override { materialResolver = factory; }
  void setUserIndex(const int* value) override { setsMode = value ? *value : -1; }
  int* getUserIndexPtr() override { return &setsMode; }
  void setIndexRemap(const Table<int32_t>& table) override;
  int remapIndex(int i) override;
  void setLog(ProgressCallback* callback) override { log = callback; }
  int getNumNamedValues() override { return extraTable.count; }
  void getNamedValue(NamedValue& out, int index) override;
  void setNamedValues(const Table<NamedValue>& values) override;
  MeshSetsData* getSetsData() override { return &setsData; }
  uint32_t countPrimitives(uint32_t kindMask) override;
  // The same count at `time`.
  uint32_t countPrimitivesAt(uint32_t kindMask, double time);

  Answer hasVelocities() override;
  CharString getVoxelFailure(int index) override;
  // Called by a voxel's build that refuses what it read, inside the build lock.
  void noteBuildFailure(int index, const std::string& reason);
  // The latest damage the archive reader logged, empty when none.
  std::string archiveDamage() const;

  void setOptions(const AlembicOptions& options);
  // Names the material sets (type 2), UV sets and map channels in
  // `setsData`, and asks the material resolver for `idTable`.
  void buildSetsData();
  std::shared_ptr<MeshSetsData> hostMaterialSets() const { return userObject; }

  // The time and step of the current frame for a sample key.
  AlembicSampleTime sampleTime(uint32_t key) const;
  // The voxel's box under its lock; the empty box for a missing voxel.
  AlembicBox voxelBox(int index, double time, float interval);
  AlembicVoxel* voxelAt(int index) const {
    return index >= 0 && index < voxels.count ? voxels[index] : nullptr;
  }
  // The cell of (index, key), or null; for inspection.
  const VoxelCacheCell* findCell(int index, uint32_t key) const;

  // Fields the voxels read. They are written before `init` and by the
  // operations above, on the thread that drives the file.
  void* voxelUserData = nullptr;
  double startTime = 3.4028234663852886e38;
  double endTime = -3.4028234663852886e38;
  float frameRate = 24.0f;
  float alembicFrameOffset = 0.0f;
  float currentFrame = 1.0f;
  int32_t sortVoxels = 0;
  int32_t meshBuildFlags = 0;
  int32_t motionBlurEnabled = 0;
  int32_t motionBlurSamples = 1;
  float motionBlurDuration = 1.0f;
  float motionBlurCenter = 0.5f;
  int32_t smoothNormalsMode = 0;
  float smoothNormalsAngle = 30.0f;
  int32_t velocityBoundsFlag = 0;
  int64_t previewFaceBudget = 10000;
  int64_t previewStrandBudget = 1000;
  int64_t previewPointBudget = 20000;
  int32_t colorSetGate = 1;
  int32_t useTransforms = 1;
  int32_t useFullObjectNames = 0;
  float hairRadiusScale = 1.0f;
  float particleRadiusScale = 1.0f;
  float velocityScale = 1.0f;
  int32_t noCurveInstancing = 0;
  int32_t colorSetMode = 0;
  int32_t colorSetValue = 0;
  int32_t useVisibility = 1;
  int32_t particleOption = 0;
  int32_t loadKinds = 15;
  int32_t buildingPreview = 0;
  int32_t meshVoxelCount = 0;
  int32_t curveVoxelCount = 0;
  int32_t pointVoxelCount = 0;
  int32_t materialSlotTotal = 0;
  int32_t materialVoxelCount = 0;
  int32_t uvChannelCount = 0;
  int32_t setsMode = -1;
  DefaultMeshSetsData setsData;
  std::shared_ptr<MeshSetsData> userObject;
  StringHashMap<int32_t> uvChannelNameMap;
  Table<CharString> uvChannelNames;
  StringHashMap<int32_t> mapChannelNameMap;
  Table<CharString> mapChannelNames;
  CharString velocityPropertyName;
  AlembicSubdivisionParams subdivisionParams;
  int32_t keepVoxelData = 0;
  Table<AlembicVoxel*, 100> voxels;
  int32_t coreType = Alembic::AbcCoreFactory::kUnknown;
  CharString presetName;
  Table<AlembicIdEntry, 100> idTable;
  int32_t instancingMode = 0;
  Table<NamedValue, 100> extraTable;
  std::map<Alembic::Abc::Digest, int32_t> instanceSources;
  void* subdivisionContext = nullptr;
  MeshSetObjectFactory* materialResolver = nullptr;
  std::shared_ptr<AlembicArchiveInfo> archive;
  Table<int32_t> voxelRemap;

 private:
  // The preview builds its sources inside the build lock, which it takes
  // again when it is built through the cache.
  friend class AlembicPreview;

  void createVoxels(int32_t entryIndex);
  void createVoxel(int32_t entryIndex);
  void numberVoxels(uint32_t kindBit);
  void collectMapChannelNames(uint32_t kindBit);
  void sortVoxelsByPath();
  void addMapChannelName(const CharString& name);
  VoxelCacheCell* cellFor(int index, uint32_t key);
  // Drops one hold; frees the geometry on the last one unless it is parked.
  uint64_t releaseCell(VoxelCacheCell& cell);
  static uint64_t cellKey(int index, uint32_t key) { return uint64_t(uint32_t(index)) << 32 | key; }
  AlembicFrameTiming timing() const;

  CriticalSection buildLock;
  mutable RWSpinLock cacheLock;
  std::unordered_map<uint64_t, std::unique_ptr<VoxelCacheCell>> voxelCache;
  ProgressCallback* log = nullptr;
  // Written inside the build lock, read by callers after their request.
  mutable std::mutex failuresLock;
  std::map<int, std::string> buildFailures;
};

}  // namespace ZUtils
