#pragma once
// One voxel of a mesh cache in memory: its typed channels and the state that
// goes with them. Voxels are loaded from a .zvmesh record (only the channels
// a caller can use) or built channel by channel, and saved as a record.
#include <climits>
#include <cstdint>

#include "utils/core/critical_section.h"
#include "utils/core/error_code.h"
#include "utils/mesh/geom_tree_base.h"
#include "utils/core/hash_map.h"
#include "utils/core/plugin_base.h"

class PStream;

namespace ZUtils {

class ThreadManager;
class DiskExtractOctree;
class ProgressCallback;

// In memory, the first 16 bytes are the file's channel header.
struct MeshChannel {
  uint32_t elementSize = 0;
  uint32_t numElements = 0;
  uint16_t id = 0;
  uint16_t depId = 0;
  uint32_t flags = 0;  // 0x400: the channel owns `data`
  void* data = nullptr;

  // With allocate, `data` becomes an owned, uninitialised buffer.
  void init(uint32_t elementSize, uint32_t numElements, uint16_t id, uint16_t depId, uint32_t flags,
            bool allocate);
  // An owned copy of the text with its terminator; nothing for no text.
  void initString(uint16_t id, const char* text);
  bool hasData() const { return data && elementSize && numElements; }
  // elementSize × numElements, without wrapping.
  uint64_t dataSize() const { return uint64_t(elementSize) * numElements; }
  void freeData();
};

// Extra mesh data a renderer hangs on a voxel; deleted with it.
class MeshVoxelExtraData {
 public:
  virtual ~MeshVoxelExtraData() = default;
  virtual uint64_t memoryUsage() const = 0;
};

// The voxel's cache block; the lock guards what changes after the voxel is
// handed out.
struct MeshVoxelCache {
  CriticalSection lock;
  void* userPointer = nullptr;
  void* channelMemory = nullptr;  // one block holding the loaded channels
  MeshVoxelExtraData* extraData = nullptr;
};

// Preview-level state, with a slot for a sphere tree of the voxel's
// particles (nothing here fills it), deleted with the state.
struct MeshVoxelLevelState {
  MeshVoxelLevelState() = default;
  MeshVoxelLevelState(const MeshVoxelLevelState&) = delete;
  MeshVoxelLevelState& operator=(const MeshVoxelLevelState&) = delete;
  ~MeshVoxelLevelState() { delete sphereTree; }

  GeomTreeBase* sphereTree = nullptr;
  int32_t mapChannelCount = 0;
  void* userPointer = nullptr;
};

// What an in-place subdivision asks for.
struct MeshVoxelSubdivisionSettings {
  int32_t scheme = 0;
  int32_t level = 1;
  int32_t mapBorderMode = 1;
  bool geometryBorder = false;
  bool subdivideUVs = true;
  // Receives the line that says a voxel was refused; may be null.
  ProgressCallback* log = nullptr;
};

class MeshVoxel : public PluginBase {
 public:
  static constexpr int32_t kNoFrame = INT32_MIN;

  MeshVoxel();
  ~MeshVoxel() override;

  MeshChannel* getChannel(int id);
  const MeshChannel* getChannel(int id) const;
  void sortChannels();
  void reset();
  void freeData();
  uint64_t memoryUsage() const;

  // Reads the record at the stream's position. The fraction moves vertices
  // along their velocities; the detail arguments choose detail-level
  // decoding.
  ErrorCode load(PStream& stream, float frameFraction, int detailLevel, float detailScale, char detailFlag);
  // Writes the record at the stream's position. Channels above 16 bytes get
  // the compressed flag, here as in the file.
  ErrorCode save(PStream& stream);

  // 16 floats: the three matrix columns as x, y, z, z, then the offset.
  bool getMotionSample(float out[16], float x) const;

  void setUserPointer(void* pointer) { cache->userPointer = pointer; }
  void setKeepFlag(bool keep);

  // Subdivides the mesh in place with OpenSubdiv. A voxel whose indices or
  // channel sizes do not fit its geometry is left as it is.
  void subdivide(const MeshVoxelSubdivisionSettings& settings, ThreadManager* threads);

  // Detail levels (mesh_voxel_detail_levels.cpp): fills the geometry
  // channels with one fixed level (no view provider in `userData`) or with
  // a view-dependent blend of levels, lays out `channelMemory` for them and
  // the `total` bytes of channels still to read, and returns the offset
  // where those start. A missing channel, or an index of the file past the
  // array it indexes, leaves the geometry empty without an error.
  ErrorCode decodeDetailLevels(PStream& stream, const HashMap<int32_t, int64_t>& positions, uint64_t total,
                               uint64_t& offset, int detailLevel, float detailScale, char detailFlag,
                               int64_t fileSize);

  MeshVoxelCache* cache = nullptr;
  uint8_t keepFlag = 0;
  DiskExtractOctree* octree = nullptr;
  MeshVoxelLevelState* levelState = nullptr;
  bool levelMode = false;
  int32_t level = -1;
  int32_t levelCount = 0;
  int32_t index = 0;
  int32_t channelCount = 0;
  MeshChannel* channels = nullptr;
  int32_t frameIndex = kNoFrame;
  bool sorted = false;
  void* userData = nullptr;
  float levelValue = 0.0f;

 private:
  void deleteLevelState();
};

}  // namespace ZUtils
