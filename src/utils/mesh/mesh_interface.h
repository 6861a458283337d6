#pragma once
// The one interface through which the renderer reads mesh caches: frames of
// voxels with boxes and flags, each voxel fetched when needed and released
// afterwards. It also carries the .zvmesh writers, so that any mesh source
// can be saved. `MeshFile` is a mesh interface read from a file.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/table.h"

class PStream;

namespace ZUtils {

class MeshSetsData;
class MeshVoxel;
class ProgressCallback;

// Minimum x, y, z then maximum x, y, z.
struct MeshBox {
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};

  static MeshBox empty() { return MeshBox(); }
  void add(const MeshBox& other);
};

// Bit i is bit i mod 8 of byte i / 8; bits beyond the bytes read as clear.
struct MeshBitSet {
  const uint8_t* bytes = nullptr;
  int32_t byteCount = 0;
  int32_t bitCount = 0;

  bool empty() const { return bitCount <= 0 || byteCount <= 0 || !bytes; }
  bool test(int64_t i) const {
    return i >= 0 && i < bitCount && i / 8 < byteCount && (bytes[i / 8] >> (i % 8) & 1);
  }
};

struct NamedValue {
  CharString name;
  int32_t value = 0;
};

// Gives a voxel's level value from the centre of its box (x, y, z, z).
class MeshLodEvaluator {
 public:
  virtual ~MeshLodEvaluator() = default;
  virtual int unnamedSlot1() { return 0; }
  virtual float evaluate(const float point[4]) = 0;
};

// Makes the named value of an id-keyed set from the set's name.
class MeshSetObjectFactory {
 public:
  virtual ~MeshSetObjectFactory() = default;
  virtual int unnamedSlot1() { return 0; }
  virtual NamedValue makeNamedValue(const char* setName) = 0;
};

// Receives the preview voxel's value of channel 45.
struct MeshPreviewValueRecord {
  int32_t* value = nullptr;
};

// One entry of a frame being written: box, flags and record offset.
struct MeshWriterEntry {
  MeshBox box;
  uint32_t flags = 0;
  uint64_t offset = 0;
};
static_assert(sizeof(MeshWriterEntry) == 40);

// The multi-frame writer's state, from beginWrite to finishWrite.
struct MeshWriterState {
  Table<Table<MeshWriterEntry, -1>, -1> frames;
  PStream* stream = nullptr;
  int64_t tableOffsetField = 0;
  bool failed = false;  // a header write failed; finishWrite reports it
};

inline constexpr uint64_t kMeshFileHasVelocitiesChannelInterfaceId = LARGE_CONST(0x2023061201);

class MeshFileHasVelocitiesChannelInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0x2023061201))
  PluginBase* getOwner() override { return nullptr; }
  struct Answer {
    ErrorCode error;
    bool hasVelocities = false;
  };
  virtual Answer hasVelocities() = 0;
};

class MeshInterface : public PluginBase {
 public:
  virtual int getNumFrames() { return 1; }
  // The file's own frame rate (samples per second of its animation); 0 when it names none.
  virtual float getSamplesPerSecond() { return 0.0f; }
  virtual void setCurrentTime(float) {}
  virtual int getNumVoxels() = 0;
  virtual void getVoxelBBox(MeshBox& box, int, uint32_t) { box = MeshBox(); }
  virtual void getVoxelBBox(MeshBox& box, int index) = 0;
  virtual uint32_t getVoxelFlags(int index) = 0;
  virtual MeshVoxel* getVoxel(int, uint32_t, uint64_t*, void*) { return nullptr; }
  virtual MeshVoxel* getVoxel(int index, uint64_t* bytes, void*) { return getVoxel(index, bytes); }
  virtual MeshVoxel* getVoxel(int index, uint64_t* bytes) = 0;
  virtual void releaseVoxel(int, uint64_t*) {}
  virtual void releaseVoxel(MeshVoxel* voxel, uint64_t* bytes) = 0;
  virtual void setKeepVoxels(bool) {}
  // The current frame as a single-frame file. False when any write failed.
  virtual bool writeToStream(PStream* stream);
  virtual bool saveToFile(const char* fileName);
  // Over the voxels that are neither hidden nor preview voxels.
  virtual void getBoundingBox(MeshBox& box);
  // Null when an appended file cannot be read.
  virtual MeshWriterState* beginWrite(PStream* stream, bool append);
  virtual bool addVoxel(MeshVoxel* voxel, const MeshBox& box, uint32_t flags, MeshWriterState* state);
  virtual bool newFrame(MeshWriterState* state);
  // Writes the table and frees the state.
  virtual bool finishWrite(MeshWriterState* state);
  virtual int getType() { return 0; }
  virtual void getSetValue(NamedValue& out, int, int) { out = NamedValue(); }
  virtual int findSet(const char*) { return -1; }
  virtual int findSetOfType(int, const char*) { return -1; }
};

class MeshFile : public MeshInterface {
 public:
  // Only the first name is read.
  virtual ErrorCode init(const Table<CharString>& fileNames);
  virtual ErrorCode init(const char* fileName) = 0;
  virtual void close() = 0;
  virtual void setLodEvaluator(MeshLodEvaluator* evaluator) = 0;
  virtual void setFramesPerSecond(float) {}
  // The settings of the Alembic reader; other readers ignore them.
  virtual void setSmoothNormals(int /*mode*/, float /*angleDegrees*/) {}
  virtual void setVelocityBoundsFlag(int) {}
  virtual void setPreviewFaceBudget(int) {}
  virtual void setPreviewStrandBudget(int) {}
  virtual void setColorSetGate(int) {}
  virtual void setUseFullObjectNames(int) {}
  virtual void setVoxelVisibility(const MeshBitSet&) {}
  virtual void setPreviewFaceFilter(const MeshBitSet&) {}
  virtual void setPreviewHairFilter(const MeshBitSet&) {}
  virtual void setUseTransforms(int) {}
  virtual void setHairRadiusScale(float) {}
  virtual void setVoxelUserPointer(void*) {}
  virtual void setPreviewPointBudget(int) {}
  virtual void setPreviewParticleFilter(const MeshBitSet&) {}
  virtual void setParticleRadiusScale(float) {}
  virtual void getPreviewValue(MeshPreviewValueRecord&) {}
  virtual void setSubdivisionContext(void*) {}
  virtual void setSetObjectFactory(MeshSetObjectFactory*) {}
  virtual void setDetailLevel(const int*) {}
  virtual void setDetailScale(const float*) {}
  virtual void setDetailFlag(const char*) {}
  virtual void setUserIndex(const int*) {}
  virtual int* getUserIndexPtr() = 0;
  virtual void setIndexRemap(const Table<int32_t>&) {}
  virtual int remapIndex(int i) { return i; }
  virtual void setLog(ProgressCallback*) {}
  virtual int getNumNamedValues() = 0;
  virtual void getNamedValue(NamedValue& out, int index) = 0;
  virtual void setNamedValues(const Table<NamedValue>& values) = 0;
  // The Alembic reader's named sets; null for other readers.
  virtual MeshSetsData* getSetsData() { return nullptr; }
  virtual uint32_t countPrimitives(uint32_t) { return 0; }
  // Why voxel `index` gave no geometry, when its reader can say; empty otherwise.
  virtual CharString getVoxelFailure(int) { return CharString(); }
};

// 0 for ".zvmesh" and for names without an extension, 1 for ".abc" (either
// case), -1 for other extensions and for no name.
int getMeshFileType(const char* fileName);
// The reader for the name's kind, uninitialised; null for other kinds.
MeshFile* newDefaultMeshFile(const char* fileName);

}  // namespace ZUtils
