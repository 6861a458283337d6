#pragma once
// The base of every voxel of an Alembic file: its flags, its instance
// relations, the sampling words copied from the file, the boxes it has
// answered and the name tables it shares with the voxels that instance it.
#include <cstdint>
#include <mutex>

#include "platform/alembic/abc_properties.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/transform_d.h"
#include "utils/mesh/alembic_box_cache.h"
#include "utils/mesh/alembic_counted_ptr.h"
#include "utils/mesh/alembic_sample_settings.h"

namespace ZUtils {

class AlembicMeshFile;
class MeshVoxel;
struct AlembicObjectEntry;
struct MeshChannel;

// The names of one object, shared by a voxel and its instances.
struct AlembicVoxelData {
  Table<CharString> uvSetNames;
  Table<CharString> vectorChannelNames;
  Table<CharString> scalarChannelNames;
  Table<CharString> materialPaths;
  Table<CharString> stringParamNames;
  Table<Table<CharString>> stringParamValues;
  Table<CharString> faceSetNames;
};

// The voxel flags a file reports, on top of the kind bit.
inline constexpr uint32_t kAlembicMeshKind = 1;
inline constexpr uint32_t kAlembicPreviewKind = 2;
inline constexpr uint32_t kAlembicCurvesKind = 4;
inline constexpr uint32_t kAlembicPointsKind = 16;
inline constexpr uint32_t kAlembicHasInstances = 1u << 29;
inline constexpr uint32_t kAlembicIsInstance = 1u << 30;
inline constexpr uint32_t kAlembicHidden = 1u << 31;

class AlembicVoxel {
 public:
  // Bits of `flags`.
  static constexpr uint32_t kStaticPositions = 1;
  static constexpr uint32_t kStaticTransforms = 2;
  static constexpr uint32_t kHasVelocities = 4;
  static constexpr uint32_t kBlendable = 0x40;
  static constexpr uint32_t kVertexVelocities = 0x100;

  // `source` is the voxel whose geometry this one repeats, or null.
  AlembicVoxel(AlembicMeshFile& file, const AlembicVoxel* source);
  virtual ~AlembicVoxel() = default;
  AlembicVoxel(const AlembicVoxel&) = delete;
  AlembicVoxel& operator=(const AlembicVoxel&) = delete;

  virtual uint32_t getFlags() = 0;
  virtual AlembicBox getBBox(double time, float interval) = 0;
  // A new geometry, or null.
  virtual MeshVoxel* buildVoxel(int index, double time, float interval) = 0;
  virtual int getMaterialSlotCount() { return 1; }
  virtual int getTriangleCount(double) { return 0; }
  virtual int getFaceSetCount() { return 0; }
  virtual CharString getFaceSetName(int) { return CharString(); }

  // The box and the build under the voxel's own lock, so that neither
  // overlaps a query of the same voxel from another thread.
  AlembicBox lockedBBox(double time, float interval);
  MeshVoxel* lockedBuild(int index, double time, float interval);

  int isStatic() const { return (flags & 3) == 3 ? 1 : 0; }

  int getUserChannelCount() const;
  CharString getUserChannelName(int index) const;
  // The first user channel named as one of `names`, or -1.
  int findUserChannel(const char* const* names, int count) const;

  void collectChannelNames(const Alembic::Abc::ICompoundProperty& arbGeomParams);
  void collectUVSetNames(const Alembic::Abc::ICompoundProperty& schema,
                         const Alembic::Abc::ICompoundProperty& arbGeomParams);
  void readMaterialPaths(const Alembic::Abc::ICompoundProperty& arbGeomParams);
  void readStringParams(const Alembic::Abc::ICompoundProperty& arbGeomParams);

  // User channel `index` at `time` as map channel 1000 + k, k being its
  // number in the file's map-channel names. 1 when written. `indices`
  // receives the parameter's ".indices" when it is indexed; `scope` (may be
  // null) its geometry scope: 0 constant, 1 uniform, 2 varying, 3 vertex,
  // 4 face-varying, 127 other.
  int readUserChannel(MeshChannel& out, const Alembic::Abc::ICompoundProperty& arbGeomParams, double time,
                      int index, Alembic::Abc::IUInt32ArrayProperty* indices, int* scope);
  // The velocities channel again as map channel "velocity", sharing its data.
  int shareVelocityChannel(MeshChannel& out, const MeshChannel& velocities) const;
  // Appends channels 4000, 4001, ...: per triangle, the index of each string
  // parameter's value, for faces of `faceCounts` fanned into triangles.
  void makeStringIndexChannels(Table<MeshChannel>& channels,
                               const Alembic::Abc::ICompoundProperty& arbGeomParams,
                               const Alembic::Abc::ISampleSelector& selector,
                               const Alembic::Abc::Int32ArraySamplePtr& faceCounts) const;

  // Object to world at `time`.
  TransformD getWorldTransform(double time) const;

  // Appends channels 47, 50, 48 and 49 (the last two when there is an
  // instance relation) to `channels`, which holds room for four more.
  void writeCommonChannels(Table<MeshChannel>& channels, int index, double time, float interval) const;
  // Channel 52 when the voxel has a preview index and `withPreviewIndex`;
  // for an instance also channel 58, its material base less its source's.
  // True for an instance, whose build ends there.
  bool writeInstanceLead(Table<MeshChannel>& channels, bool withPreviewIndex) const;
  // A geometry of these channels, sorted; null when there are none.
  MeshVoxel* makeGeometry(int index, Table<MeshChannel>& channels) const;

  AlembicBoxCache boxCache;
  AlembicMeshFile& file;
  uint32_t flags = 3;
  const AlembicObjectEntry* objectEntry = nullptr;
  int32_t materialNumber = -1;
  int32_t materialBase = -1;
  int32_t vertexCount = 0;
  int32_t previewIndex = -1;
  int32_t velocityMode = 0;
  uint32_t voxelFlags = 0;
  int32_t instanceSource = -1;
  Table<int32_t> instances;
  CountedPtr<AlembicVoxelData> data;
  AlembicSampleSettings settings;
  int32_t triangleCount = 0;
  int32_t faceVertexCount = 0;

 private:
  std::mutex m_lock;
};

}  // namespace ZUtils
