#pragma once
// The scene's top-level structure: the registry of bottom-level structures
// and of their instances (transform, material word, masks), the dirty bits
// the per-frame instance update applies, face-visibility lists and
// include/exclude sets, and the CPU side of the structure's build: the
// descriptor ranges of the instances and the descriptors and instance data
// written from them.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_view_updates.h"
#include "zvdx/accel/instance_material.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/device/index_allocator.h"
#include "zvdx/device/resource_memory_usage.h"

namespace ZUtils {
class ThreadManager;
class ErrorCode;
}  // namespace ZUtils

struct ID3D12DescriptorHeap;

namespace zvdx {

class Device;
class MaterialManager;
class MovingInstanceIds;
class GeometryDescriptorPlacement;
class GeometryDescriptorWriter;
struct HitGroupTableView;
struct HLSLInstanceData;

// A caller-owned index of instances by placement (structure and the twelve
// transform floats), filled per structure the first time it is asked for.
struct InstanceLookup {
  struct Key {
    const BLASWrapper* blas = nullptr;
    float transform[12] = {};
  };
  // Exact float equality: +0 and -0 are one placement, a NaN matches nothing.
  struct KeyHash {
    uint32_t operator()(const Key& key) const;
  };
  struct KeyCompare {
    bool operator()(const Key& a, const Key& b) const;
  };
  ZUtils::HashSet<const BLASWrapper*> entered;
  ZUtils::HashMap<Key, int32_t, KeyHash, KeyCompare> ids;
};

// Optional per-instance values of addInstance; a field counts only with its
// flag.
struct InstanceParams {
  uint32_t flags = 0;
  int32_t objectId = 0;         // 0x1
  int32_t handle = 0;           // 0x2
  int32_t nameHash = 0;         // 0x4
  int32_t sceneNameHash = 0;    // 0x8
  int32_t userValue = 0;        // 0x10
  float colour[3] = {};         // 0x20
  float rcuv[2] = {};           // 0x40
  float uvwScale0[2] = {1, 1};  // 0x100
  float uvwScale[2] = {1, 1};   // 0x80
  int32_t thumbnailTarget = 0;  // 0x200
};

class TLASWrapper {
 public:
  // Instance dirty bits.
  static constexpr uint32_t kDirtyTransform = 1;
  static constexpr uint32_t kDirtyMaterial = 2;
  static constexpr uint32_t kDirtyMask = 4;
  static constexpr uint32_t kDirtyFlags = 8;
  static constexpr uint32_t kDirtyIncludeExclude = 16;

  static constexpr int kIncludeExcludeSlots = 64;
  static constexpr uint32_t kHitGroupsPerGeometry = 10;

  struct InstanceRecord {
    ZUtils::Transform transform;
    uint32_t materialWord = 0;
    int32_t objectId = 0;
    int32_t handle = 0;
    int32_t nameHash = 0;
    int32_t sceneNameHash = 0;
    int32_t userValue = 0;
    float colour[3] = {};
    float rcuv[2] = {};
    int32_t thumbnailTarget = 0;
    bool uvwScaled = false;
    float combinedUvwScale[2] = {1, 1};
    float uvwScale[2] = {1, 1};
    uint32_t visibilityMask = 127;  // bits 0-6 ray classes, 0x80 the overlay class
    uint32_t materialMask = 127;
    uint32_t instanceFlags = 0;  // D3D12 raytracing instance flags
    int64_t faceVisibilityHandle = -1;
    uint64_t includeExcludeMask = 0;
    int32_t firstDescIndex = -1;  // descriptors of the last full build
    int32_t descCount = 0;
    int32_t movingSlot = -1;
  };

  struct BLASRecord;

  // Every instance's record, in the slot of its id: blocks of fixed
  // address, so a record stays where it is while others come and go. Each
  // slot's owner and place in the owner's list lie apart from the records.
  class InstanceStore {
   public:
    static constexpr uint32_t kBlockBits = 10;
    static constexpr uint32_t kBlockSize = 1u << kBlockBits;
    struct Block {
      InstanceRecord records[kBlockSize];
      BLASRecord* owners[kBlockSize] = {};  // null: the id names no instance
      uint32_t positions[kBlockSize] = {};  // in the owner's list
    };
    // Null for ids the store has never held.
    Block* block(int32_t id) const {
      const uint32_t b = uint32_t(id) >> kBlockBits;
      return id >= 0 && b < m_blocks.size() ? m_blocks[b].get() : nullptr;
    }
    static uint32_t slot(int32_t id) { return uint32_t(id) & (kBlockSize - 1); }
    BLASRecord* owner(int32_t id) const {
      const Block* b = block(id);
      return b ? b->owners[slot(id)] : nullptr;
    }
    // The record of an id the store holds.
    InstanceRecord& record(int32_t id) const { return block(id)->records[slot(id)]; }
    // Slots up to id `last` exist, so that block answers for each.
    void reserveUpTo(int32_t last);
    // The highest id that names an instance, -1 when none does.
    int32_t highestOwned() const;
    void clear() { m_blocks.clear(); }

   private:
    std::vector<std::unique_ptr<Block>> m_blocks;
  };

  // The instances of one structure: their ids in the order they came (a
  // removed one is skipped and later swept out, so removal keeps the order
  // of the rest), their records in the store.
  class InstanceTable {
   public:
    template <bool Const>
    class Iterator {
     public:
      using Table = std::conditional_t<Const, const InstanceTable, InstanceTable>;
      Iterator(Table* table, uint32_t at) : m_table(table), m_at(at) { skip(); }
      int32_t key() const { return m_table->m_ids[m_at]; }
      std::conditional_t<Const, const InstanceRecord&, InstanceRecord&> value() const {
        return m_table->m_store->record(key());
      }
      Iterator& operator++() {
        ++m_at;
        skip();
        return *this;
      }
      bool operator==(const Iterator& o) const { return m_at == o.m_at; }

     private:
      void skip() {
        while (m_at < m_table->m_ids.size() && !m_table->liveAt(m_at)) ++m_at;
      }
      Table* m_table;
      uint32_t m_at;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    InstanceTable(InstanceStore* store, BLASRecord* owner) : m_store(store), m_owner(owner) {}
    InstanceTable(const InstanceTable&) = delete;
    InstanceTable& operator=(const InstanceTable&) = delete;

    uint32_t count() const { return m_live; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, uint32_t(m_ids.size())); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, uint32_t(m_ids.size())); }
    iterator find(int32_t id) { return iterator(this, positionOf(id)); }
    const_iterator find(int32_t id) const { return const_iterator(this, positionOf(id)); }
    bool contains(int32_t id) const { return m_store->owner(id) == m_owner; }
    // Enters an id that names no instance; its record is the caller's to
    // write.
    InstanceRecord& insert(int32_t id) {
      m_store->reserveUpTo(id);
      InstanceStore::Block* b = m_store->block(id);
      b->owners[InstanceStore::slot(id)] = m_owner;
      b->positions[InstanceStore::slot(id)] = uint32_t(m_ids.size());
      m_ids.push_back(id);
      ++m_live;
      return b->records[InstanceStore::slot(id)];
    }
    InstanceRecord& insert(int32_t id, const InstanceRecord& record) { return insert(id) = record; }
    bool erase(int32_t id);
    void clear();
    void reserve(uint32_t more) { m_ids.reserve(m_ids.size() + more); }

   private:
    bool liveAt(uint32_t at) const {
      const InstanceStore::Block* b = m_store->block(m_ids[at]);
      const uint32_t j = InstanceStore::slot(m_ids[at]);
      return b->owners[j] == m_owner && b->positions[j] == at;
    }
    // The id's place in the list, the list's end when it is not this
    // structure's.
    uint32_t positionOf(int32_t id) const {
      const InstanceStore::Block* b = m_store->block(id);
      const uint32_t j = InstanceStore::slot(id);
      return b && b->owners[j] == m_owner ? b->positions[j] : uint32_t(m_ids.size());
    }
    void sweep();

    InstanceStore* m_store;
    BLASRecord* m_owner;
    std::vector<int32_t> m_ids;  // with the removed ones until a sweep
    uint32_t m_live = 0;
  };

  // What the scene reads of a registered structure: where it came from.
  struct BLASSource {
    ZUtils::CharString sourceAssetPath;  // the asset that made it; empty: made by the scene itself
    ZUtils::CharString meshFilePath;
    int32_t displacementMaterial = -1;
  };

  struct BLASRecord {
    explicit BLASRecord(InstanceStore* store) : instances(store, this) {}
    InstanceTable instances;
    ZUtils::HashMap<int32_t, int32_t> materialUses;  // material key -> instances using it
    BLASWrapper* blas = nullptr;
    ZUtils::Table<BLASRecord*> children;
    bool boundsValid = false;
    BLASBox bounds;
    BLASRecord* parent = nullptr;
    uint32_t hitGroupBase = 0;
    int32_t firstDescIndex = -1;
    int32_t groupInstanceCount = 0;
    int32_t groupSize = 0;
    int32_t id = -1;
    bool owned = false;     // made by createBLAS: deleted with the record
    int32_t extraUses = 0;  // e.g. fur objects using it as base mesh
    BLASSource source;
    // Per device, where this structure's descriptor tables start in the
    // scene heap; rewritten with the scene's descriptors.
    struct DescriptorHandles {
      uint64_t gpu = 0;
      uint64_t cpu = 0;
    };
    ZUtils::Table<DescriptorHandles> descriptorHandles;

    // The union of this structure's bounds and its children's, cached.
    const BLASBox& getBounds();
  };

  // Mesh and hair totals of the last full build.
  struct Statistics {
    int32_t meshBLASes = 0;
    uint64_t vertices = 0, triangles = 0;
    int32_t instancedMeshBLASes = 0;
    uint64_t instancedVertices = 0, instancedTriangles = 0;
    int32_t invalidMeshBLASes = 0;
    uint64_t invalidVertices = 0, invalidTriangles = 0;
    int32_t hairBLASes = 0, strands = 0, segments = 0;
    int32_t instancedHairBLASes = 0, instancedStrands = 0, instancedSegments = 0;
    int32_t invalidHairBLASes = 0, invalidStrands = 0, invalidSegments = 0;
  };

  // Strand and segment sums of a structure's hair geometries; none for null.
  using HairStats = BLASWrapper::HairStats;
  static HairStats getHairStats(const BLASWrapper* blas) { return blas ? blas->getHairStats() : HairStats(); }

  // Where the per-frame update may write: mapped descriptors and instance data.
  struct MappedInstanceBuffers {
    D3D12_RAYTRACING_INSTANCE_DESC* descriptors = nullptr;
    uint32_t descriptorCount = 0;
    uint8_t* instanceData = nullptr;
    uint64_t instanceDataSize = 0;
  };

  // What applying the dirty map did: byte ranges written (low > high when
  // none), whether descriptors were touched and whether the structure must
  // be rebuilt rather than updated in place.
  struct DirtyApplyResult {
    bool descriptorsTouched = false;
    bool rebuild = false;
    uint64_t descLow = ~0ull, descHigh = 0;
    uint64_t dataLow = ~0ull, dataHigh = 0;
    bool dataWritten() const { return dataLow < dataHigh; }
  };

  // The structure's GPU objects on one device.
  struct DeviceResources {
    GpuResourceRef tlas;
    GpuResourceRef scratch;
    GpuResourceRef instanceDescs;  // upload heap
    GpuResourceRef instanceDataUpload;
    GpuResourceRef instanceDataGpu;
    GpuBuffer faceVisibility;
    int32_t faceVisibilityCount = 0;
  };

  TLASWrapper(const ZUtils::Table<Device*, 100>& devices, const ZUtils::CharString& name,
              ZUtils::ThreadManager* threadManager, MaterialManager* materialManager,
              MovingInstanceIds* movingInstances);
  ~TLASWrapper();
  TLASWrapper(const TLASWrapper&) = delete;
  TLASWrapper& operator=(const TLASWrapper&) = delete;

  void clear();

  // BLAS registry. createBLAS makes a structure the registry owns;
  // registerBLAS enters one made elsewhere, which it does not own.
  BLASWrapper* createBLAS(const ZUtils::CharString& name, BLASWrapper* parent = nullptr);
  // The same, noting where the structure came from.
  BLASWrapper* createBLAS(const ZUtils::CharString& name, BLASWrapper* parent, const BLASSource& source);
  int32_t registerBLAS(BLASWrapper* blas, const BLASSource& source);
  void removeBLAS(BLASWrapper* blas);
  void clearBLAS(BLASWrapper* blas);
  BLASWrapper* getBLAS(int32_t id) const;
  // Null for null and unregistered structures.
  const BLASRecord* getBLASRecord(const BLASWrapper* blas) const;
  // 0 for null or unregistered; else instances plus fur base-mesh uses.
  int32_t isBLASRegistered(const BLASWrapper* blas) const;
  int32_t getBLASUseCount(const BLASWrapper* blas) const { return isBLASRegistered(blas); }
  int32_t blasCount() const { return int32_t(m_blasById.count()); }
  // The registry in map order.
  const ZUtils::HashMap<int32_t, BLASRecord*>& blasRegistry() const { return m_blasById; }
  void getChildBLASes(const BLASWrapper* blas, ZUtils::Table<BLASWrapper*>& out) const;
  BLASBox getBLASBounds(const BLASWrapper* blas);

  // Instances.
  int32_t addInstance(BLASWrapper* blas, const ZUtils::Transform* transform, uint32_t materialWord,
                      const InstanceParams* params = nullptr, int64_t faceVisibilityHandle = -1);
  // What the instances of a batch that share a structure share: addInstance's
  // word and params. With exactUvwScale they take uvwScaled and
  // combinedUvwScale as given here, not the product of the params' pairs.
  struct InstancePrototype {
    BLASWrapper* blas = nullptr;
    uint32_t materialWord = 0;
    bool hasParams = false;
    InstanceParams params;
    bool exactUvwScale = false;
    bool uvwScaled = false;
    float combinedUvwScale[2] = {1, 1};
  };
  // One instance of a batch: the index of its prototype, its transform, its
  // user value (in place of the params' one) and its face-visibility list.
  struct InstanceBatchEntry {
    int32_t prototype = -1;
    ZUtils::Transform transform;
    int32_t userValue = 0;
    int64_t faceVisibilityHandle = -1;
  };
  // addInstance for every entry in order, each container grown once: the
  // same ids, uses and displacement adaption as one by one. ids[i] is entry
  // i's id, -1 where addInstance would refuse it.
  void addInstances(const InstancePrototype* prototypes, size_t prototypeCount, const InstanceBatchEntry* entries,
                    size_t count, int32_t* ids);
  // addInstances in two halves, for callers that write the records on
  // several threads. What a prototype's instances share, made once for any
  // number of batches while the structures and materials stay (params
  // points into the prototypes, which must outlive it):
  struct PreparedPrototype {
    BLASRecord* record = nullptr;  // null: its instances are refused
    DisplacementTessellation* displacement = nullptr;
    const InstanceParams* params = nullptr;
    uint32_t materialWord = 0;
    bool handleIsId = true;
    InstanceRecord base;
    InstanceMaterial::Derived derived[2];  // without and with a face-visibility list
  };
  std::vector<PreparedPrototype> prepareInstances(const InstancePrototype* prototypes, size_t prototypeCount);
  // The ordered half, in entry order: ids, the structures' lists, material
  // and mask uses, and the displacement adaption, which reads the entries'
  // transforms. The records stay unwritten until writeInstances.
  void enterInstances(const std::vector<PreparedPrototype>& prepared, const InstanceBatchEntry* entries,
                      size_t count, int32_t* ids);
  // The records of entries [begin, end) with the ids enterInstances gave
  // (-1 skipped). Disjoint ranges may be written on several threads at once
  // while nothing else uses the wrapper.
  void writeInstances(const std::vector<PreparedPrototype>& prepared, const InstanceBatchEntry* entries,
                      const int32_t* ids, size_t begin, size_t end) const;
  // Room for counts[p] more instances of each prototype's structure, so
  // that batches added one after another grow no container.
  void reserveInstances(const InstancePrototype* prototypes, const uint32_t* counts, size_t prototypeCount);
  int32_t cloneInstance(int32_t id);
  BLASWrapper* removeInstance(int32_t id);
  // removeInstance for every id in order (unknown ids, -1 and repeats are
  // skipped; ids go back to the allocator in list order), a large batch in
  // one pass over each container. Appends to `released`, once each, the
  // structures that lost an instance, in the order of their last listed one.
  void removeInstances(const int32_t* ids, size_t count, std::vector<BLASWrapper*>* released = nullptr);
  // Moves the instance to `blas`; the previous structure when it moved, else
  // null. Without keepProperties the transform and word are set first.
  BLASWrapper* replaceInstanceBLAS(int32_t id, BLASWrapper* blas, const ZUtils::Transform* transform,
                                   uint32_t materialWord, bool keepProperties);
  InstanceRecord* getInstance(int32_t id, BLASRecord** owner = nullptr);
  BLASWrapper* getInstanceBLAS(int32_t id) const;
  int32_t instanceCount() const { return m_instanceIds.live; }
  BLASBox getInstanceBounds(int32_t id);
  BLASBox getInstanceWorldBounds(int32_t id);
  // The instance of `blas` placed with exactly `transform`, -1 when none.
  int32_t findInstance(InstanceLookup& lookup, const BLASWrapper* blas, const ZUtils::Transform& transform);

  // 0 when the record is null or the floats are equal, else kDirtyTransform.
  uint32_t setInstanceTransform(InstanceRecord* record, int32_t id, const float transform[12]);
  uint32_t setInstanceTransform(InstanceRecord* record, int32_t id, const ZUtils::Transform& t);
  void markInstanceDirty(int32_t id, uint32_t bits);
  // Mode 1 ORs `bits` into the visibility mask, 2 clears them, others assign.
  void modifyInstanceFlags(int32_t id, uint32_t bits, int mode);

  // Materials. The instance operations count uses and read channel usage
  // through `materialRecords` when it is set.
  uint32_t setRecordMaterial(InstanceRecord* record, uint32_t word, BLASRecord* owner);
  void setInstanceMaterial(int32_t id, uint32_t word);
  // Only instances with a thumbnail target are re-materialed.
  void setMaterialForAllInstances(uint32_t word);
  void getThumbnailTargets(ZUtils::Table<int>& out) const;
  void onMaterialsChanged(const ZUtils::HashSet<int32_t>& keys);
  // Gives every structure whose material uses changed the channel usage of
  // those materials and repacks the ones that need other channels; false
  // when nothing was pending.
  bool updateBLASMaterialFlags();
  // Ids of the instances with non-zero user data, ordered by (id, user data).
  void listUserDataInstances(ZUtils::Table<int32_t, 100>& out) const;
  int32_t materialUses(const BLASWrapper* blas, int32_t key) const;
  bool isMaterialDirty(const BLASWrapper* blas) const;

  // Face-visibility lists and include/exclude sets.
  int64_t addFaceVisibilityList(ZUtils::PtrArray<int> list);
  // Keeps `data` (one bit per triangle of an instance's BLAS, most
  // significant bit first) for the next build under a new number, which the
  // instance that uses it is given as its user data.
  int64_t addBuildCallback(ZUtils::PtrArray<int> data) { return addFaceVisibilityList(std::move(data)); }
  void adjustFaceVisibilityListUse(int64_t handle, int delta);
  int32_t faceVisibilityListUses(int64_t handle) const;
  // The list's first word in the combined list, -1 when not placed.
  int32_t faceVisibilityOffset(int64_t handle) const;
  // Concatenates the stored lists in map order and stores their offsets.
  void assembleFaceVisibilityLists(ZUtils::Table<uint32_t>& words);
  // The set's slot, or -1 for fewer than two instances or when all 64 slots
  // are taken (warned).
  int32_t createIncludeExcludeSet(const ZUtils::HashSet<int32_t>& instanceIds);
  // Whether include bit `bit` (0 to 63) is claimed; false outside that range.
  bool isIncludeBitInUse(int32_t bit) const;
  // Marks the bit's slot free; the instances' masks are the claimer's to clear.
  void freeIncludeBit(int32_t bit);

  // Global geometry indices of mesh-light structures, their descriptors in
  // the scene heap and the hit-group records keyed by the registry.
  void registerGeometryOffsets(BLASWrapper* blas);
  void updateGeometryOffsets();
  int32_t getTotalGeometryCount() const;
  int32_t geometryOffset(const BLASWrapper* blas) const;
  void writeGeometryDescriptors(int device, ID3D12DescriptorHeap* heap, int32_t firstDescriptor,
                                GeometryDescriptorWriter& writer);
  bool writeHitGroupRecords(int device, const HitGroupTableView& table, uint64_t descriptorTableStride,
                            const BLASRecord& record) const;
  // Per structure, the global index of its first mesh-light geometry (-1
  // until computed) and its mesh-light flag; read and written through
  // GeometryDescriptorPlacement, which any number of callers may make.
  struct GeometryOffset {
    int32_t offset = -1;
    bool meshLight = false;
  };
  using GeometryOffsetMap = ZUtils::HashMap<const BLASWrapper*, GeometryOffset>;
  GeometryOffsetMap geometryOffsets{10, 0.8f, 0.25f};

  // Memory totals in the order of the resource memory report: flag 1 the
  // structures' geometry buffers, 4 their acceleration structures, 2 device
  // 0's instance data, 8 device 0's descriptors, scratch and structure.
  ResourceMemoryUsage getGPUMemoryUsage(int flags) const;

  // Records the build (or in-place update) of the structure on every
  // device; false when a device could not create a buffer.
  bool scheduleBuildTLAS();
  // Applies the dirty map to the existing buffers; true when the structure
  // was rebuilt or instance data was rewritten.
  bool scheduleUpdateTLASAndInstanceData();
  void releaseDeviceResources();

  // Savings of one compaction call; zeroed by the caller.
  struct CompactionStats {
    uint64_t peakAdditional = 0;
    uint64_t before[4] = {};  // device-local allocation and data, CPU-visible allocation and data
    uint64_t after[4] = {};
    int64_t nanoseconds = 0;
    bool someNotCompacted = false;
  };
  // Builds the structures (largest first) on every device and compacts
  // them; `error` stays empty on success.
  void buildAndCompactBLASes(ZUtils::ErrorCode& error, const ZUtils::Table<BLASWrapper*>& blases,
                             const ZUtils::HashSet<BLASWrapper*>* skip = nullptr);
  bool compactBLASesInternal(const std::vector<BLASWrapper*>& blases, CompactionStats& stats);
  // One uint64 compacted size per structure, read back; null when a buffer
  // could not be made.
  ID3D12ResourcePtr queryCompactedSizes(int device, const std::vector<BLASWrapper*>& blases);
  static void reportCompaction(const CompactionStats& stats);
  // "%.2lf" in G above 2^30 bytes, K below 2^20, else M.
  static void formatMemorySize(double bytes, char out[48]);
  // Submissions of the last buildAndCompactBLASes call.
  int32_t lastFlushCount = 0;

  // Build, CPU side. The group pass clears the dirty map and the rebuild
  // flags and gives every built structure its first descriptor and hit-group
  // base and every instance its descriptor range; returns instanceDescCount.
  int32_t assignDescriptorRanges();
  // Writes the descriptors of device d; returns the highest instance id
  // written, -1 when none.
  int32_t writeInstanceDescriptors(int device, D3D12_RAYTRACING_INSTANCE_DESC* out) const;
  // 212 bytes per instance id up to the highest one.
  uint64_t instanceDataSize() const;
  // Writes the instance data of every instance into `out` (instanceDataSize
  // bytes); true when an instance has a UVW scale.
  bool writeAllInstanceData(uint8_t* out, uint64_t size) const;
  void fillInstanceData(const InstanceRecord& record, HLSLInstanceData& out) const;
  // The per-frame path for one device: applies the dirty map to mapped
  // buffers. The dirty map is left for the caller to empty.
  DirtyApplyResult applyDirtyEntries(const MappedInstanceBuffers& buffers);

  // Bits not yet applied, 0 for clean instances.
  uint32_t dirtyBits(int32_t id) const;
  const ZUtils::HashMap<int32_t, uint32_t>& dirtyMap() const { return m_dirty; }
  void clearDirtyMap() { m_dirty.clear(); }

  ZUtils::Table<Device*, 100> devices;
  ZUtils::Table<DeviceResources> deviceResources;  // one per device
  ZUtils::ThreadManager* threadManager;
  MaterialManager* materialManager;
  InstanceMaterial::Source* materialRecords = nullptr;
  // The displacement state of a structure, for the instances placed on it.
  DisplacementLookup displacementOf;
  // View-dependent displacement over the registry: the structures whose
  // rates the camera changed, and the renderer's tessellation switch (false
  // when it is unchanged). Both enter the structures to re-tessellate.
  void collectDisplacementUpdates(const ZUtils::Transform& camera, float viewAngleRadians,
                                  DisplacementUpdateSet& updates) {
    zvdx::collectDisplacementUpdates(*this, displacementOf, camera, viewAngleRadians, updates);
  }
  bool setDisplacementTessellation(bool variable, int32_t level, DisplacementUpdateSet& updates) {
    return zvdx::setDisplacementTessellation(*this, variable, level, updates);
  }
  bool needsRebuild = true;
  bool blasRefitted = false;
  bool blasSetChanged = false;
  bool geometryOffsetsDirty = false;
  int32_t instanceDescCount = 0;
  int32_t instanceDataCount = 0;
  bool variableTessellation = true;
  int32_t tessellationLevel = 2;
  float tessellationFactor = 0.01f;
  bool compactAll = false;
  ZUtils::CharString name;
  MovingInstanceIds* movingInstances;
  Statistics sceneStatistics;
  uint8_t statistics[7][16] = {};  // the scene's statistics panel rows
  bool hasUvwScaledInstances = false;
  bool hasHairGeometry = false;
  bool faceVisibilityListsChanged = true;

 private:
  struct FaceVisibilityEntry {
    ZUtils::PtrArray<int> list;
    int32_t uses = 0;
    int32_t offset = -1;
  };

  uint32_t updateFromMaterial(InstanceRecord& record) const;
  void addMaterialUse(BLASRecord* record, uint32_t word) { addMaterialUses(record, word, 1); }
  void removeMaterialUse(BLASRecord* record, uint32_t word);
  // `n` uses at once, as n single ones would count them.
  void addMaterialUses(BLASRecord* record, uint32_t word, int32_t n);
  void removeKeyUses(BLASRecord* record, int32_t key, int32_t n);
  static InstanceRecord makeInstanceRecord(const ZUtils::Transform* transform, uint32_t materialWord,
                                           const InstanceParams* params, int32_t id);
  void removeAllInstances(BLASRecord& record);
  void deleteRecord(BLASRecord* record);
  bool isBuilt(const BLASWrapper* blas) const;
  BLASRecord* recordOf(const BLASWrapper* blas) const;
  int32_t enterInstance(BLASRecord* record, InstanceRecord& instance, int32_t id);
  // Takes the instance out of its structure and gives its id back: its
  // structure (null for an unknown id) and its word, whose use the caller
  // returns.
  BLASRecord* takeOutInstance(int32_t id, uint32_t& word);
  bool buildOnDevice(int d, bool rebuild, bool writeAll, const ZUtils::Table<uint32_t>& faceVisibilityWords);

  IndexAllocator m_instanceIds;
  IndexAllocator m_blasIds;
  ZUtils::HashSet<BLASRecord*> m_materialDirty;
  ZUtils::HashMap<uint64_t, FaceVisibilityEntry> m_faceVisibility;
  uint64_t m_nextFaceVisibilityHandle = 0;
  uint8_t m_includeExcludeSlots[kIncludeExcludeSlots] = {};
  ZUtils::HashMap<int32_t, BLASRecord*> m_blasById;
  ZUtils::HashMap<const BLASWrapper*, BLASRecord*> m_blasByPointer;
  InstanceStore m_instances;
  ZUtils::HashMap<int32_t, uint32_t> m_dirty;
};

// The material key of a word: the index for table materials, NOT(index) for
// texture-only ones, kInvalidMaterialIndex otherwise.
int32_t materialKeyOfWord(uint32_t word);

}  // namespace zvdx
