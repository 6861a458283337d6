#pragma once
// The .zvmesh reader. `init` reads the header and the voxel table only;
// voxels are read on demand and shared between threads by reference counts
// in their entries' state words (bits 0-29 references, 30 ready, 31 loaded),
// with one lock per reader around every use of its stream.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "utils/core/critical_section.h"
#include "utils/core/hash_map.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/core/p_file_stream.h"

namespace ZUtils {

class DefMeshFile : public MeshFile, public MeshFileHasVelocitiesChannelInterface {
 public:
  static constexpr uint32_t kCountMask = 0x3FFFFFFF;
  static constexpr uint32_t kReady = 0x40000000;
  static constexpr uint32_t kLoaded = 0x80000000;

  // The file's 36 bytes (record offset, box, flags), then run-time state.
  struct VoxelEntry {
    uint64_t offset = 0;
    MeshBox box;
    uint32_t flags = 0;
    float lodValue = 0.0f;
    std::atomic<uint32_t> state{0};
    // Empty whenever `state` is 0, except between a release winning the last
    // reference and taking the voxel out.
    std::atomic<MeshVoxel*> voxel{nullptr};
    int32_t primitiveCount = -1;
    int32_t instanceCount = 0;
  };

  DefMeshFile();
  ~DefMeshFile() override;

  PluginInterface* newInterface(uint64_t id) override;

  int getNumFrames() override { return frames.count; }
  void setCurrentTime(float t) override;
  int getNumVoxels() override;
  void getVoxelBBox(MeshBox& box, int index, uint32_t sample) override;
  void getVoxelBBox(MeshBox& box, int index) override { getVoxelBBox(box, index, 0); }
  uint32_t getVoxelFlags(int index) override;
  MeshVoxel* getVoxel(int index, uint32_t sample, uint64_t* bytes, void* userData) override;
  MeshVoxel* getVoxel(int index, uint64_t* bytes, void* userData) override {
    return getVoxel(index, 0, bytes, userData);
  }
  MeshVoxel* getVoxel(int index, uint64_t* bytes) override { return getVoxel(index, bytes, nullptr); }
  void releaseVoxel(int index, uint64_t* bytes) override;
  void releaseVoxel(MeshVoxel* voxel, uint64_t* bytes) override;
  void setKeepVoxels(bool keep) override;
  int getType() override { return 1; }
  void getSetValue(NamedValue& out, int ignored, int setId) override;
  int findSet(const char* name) override { return setsData.findSet(name); }
  int findSetOfType(int type, const char* name) override { return setsData.findSetOfType(type, name); }

  using MeshFile::init;
  ErrorCode init(const char* fileName) override;
  void close() override;
  void setLodEvaluator(MeshLodEvaluator* evaluator) override;
  void setVoxelVisibility(const MeshBitSet& bits) override;
  void setPreviewFaceFilter(const MeshBitSet& bits) override { previewFaceFilter.assign(bits); }
  void setPreviewHairFilter(const MeshBitSet& bits) override { previewHairFilter.assign(bits); }
  void setVoxelUserPointer(void* pointer) override { voxelUserPointer = pointer; }
  void setPreviewParticleFilter(const MeshBitSet& bits) override { previewParticleFilter.assign(bits); }
  void getPreviewValue(MeshPreviewValueRecord& record) override;
  void setSetObjectFactory(MeshSetObjectFactory* factory) override { setObjectFactory = factory; }
  void setDetailLevel(const int* value) override { detailLevel = value ? *value : 0; }
  void setDetailScale(const float* value) override { detailScale = value ? *value : 1.0f; }
  void setDetailFlag(const char* value) override { detailFlag = value ? *value : 0; }
  void setUserIndex(const int* value) override { userIndex = value ? *value : -1; }
  int* getUserIndexPtr() override { return &userIndex; }
  void setIndexRemap(const Table<int32_t>& table) override { indexRemap = table; }
  int remapIndex(int i) override;
  void setLog(ProgressCallback* callback) override { log = callback; }
  int getNumNamedValues() override { return namedValues.count; }
  void getNamedValue(NamedValue& out, int index) override;
  void setNamedValues(const Table<NamedValue>& values) override { namedValues = values; }
  uint32_t countPrimitives(uint32_t mask) override;

  Answer hasVelocities() override;

  // The entry of a voxel, or null; for inspection.
  const VoxelEntry* getEntry(int frame, int index) const;
  int getCurrentFrame() const { return currentFrame; }
  float getFrameFraction() const { return frameFraction; }

  // Called after a release has won the last reference of a voxel and before
  // it takes the voxel out of its entry, so that a test can start a load of
  // the same entry in between.
  static inline std::atomic<void (*)(DefMeshFile*, int index)> unloadClaimedHook{nullptr};

 private:
  struct Frame {
    VoxelEntry* entries = nullptr;  // one block
    int32_t count = 0;
  };
  // A stored copy of a bit set: bits / 8 + 1 bytes.
  struct StoredBits {
    std::vector<uint8_t> bytes;
    int32_t bitCount = 0;
    void assign(const MeshBitSet& bits);
    MeshBitSet view() const { return {bytes.data(), int32_t(bytes.size()), bitCount}; }
  };

  VoxelEntry* entryAt(int frame, int index);
  MeshVoxel* shareLoaded(VoxelEntry& entry, uint32_t state, void* userData, uint64_t& bytes);
  void releaseEntry(int frame, int index, uint64_t* bytes);
  static void deleteVoxel(MeshVoxel* voxel);
  void applyPreviewFilters(MeshVoxel& voxel) const;
  std::pair<int, MeshVoxel*> getPreviewVoxel();
  void countVoxel(VoxelEntry& entry, const Frame& frame);

  Table<Frame, -1> frames;
  PFileStream stream;
  CriticalSection fileLock;
  int32_t currentFrame = 0;
  float frameFraction = 0.0f;
  StoredBits previewFaceFilter;
  StoredBits previewHairFilter;
  StoredBits previewParticleFilter;
  HashMap<int32_t, int32_t> setValueCache;
  DefaultMeshSetsData setsData;
  std::atomic<int32_t> setsLoaded{0};
  CriticalSection setsLock;
  Table<int32_t> indexRemap;
  MeshLodEvaluator* lodEvaluator = nullptr;
  void* voxelUserPointer = nullptr;
  MeshSetObjectFactory* setObjectFactory = nullptr;
  ProgressCallback* log = nullptr;
  int32_t detailLevel = 0;
  float detailScale = 1.0f;
  char detailFlag = 0;
  bool keepVoxels = false;
  int32_t userIndex = -1;
  Table<NamedValue> namedValues;
};

}  // namespace ZUtils
