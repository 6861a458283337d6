/*
 * Keeps the host-side model of a ray tracing scene (bottom-level structures, their instances and
 * the material uses these cause) and turns it into D3D12 instance descriptors and per-instance
 * shader records. Instances live in one shared store indexed by id, whose slots name the owning
 * structure. Adding, removing or moving an instance between structures sets needsRebuild; smaller
 * edits collect bits in m_dirty. assignDescriptorRanges lays out descriptor indices for
 * writeInstanceDescriptors to fill, while applyDirtyEntries patches mapped buffers in place. Face
 * visibility lists must be assembled before instance data is written, because the data carries
 * their offsets.
 */
#include "zvdx/accel/tlas_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/core/lookup3.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/moving_instance_ids.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/kernels/records/instance_data.h"

namespace zvdx {
namespace {

constexpr uint64_t kInstanceDataSize = sizeof(HLSLInstanceData);

// Puts the id on the free list for a later allocation. The caller must drop what it still keeps
// under the id before anything new is allocated.
void freeId(IndexAllocator& ids, int32_t id) {
  ids.freeIndices.append(id);
  --ids.live;
}

// The tolerance absorbs rounding in products of scales. A NaN fails the comparison and so counts
// as not one.
bool nearOne(float v) { return std::fabs(v - 1.0f) <= 1e-6f; }

// Rows (x.i, y.i, z.i, o.i) of the 3x4 row-major matrix D3D12 expects.
void writeRows(const ZUtils::Transform& t, float rows[3][4]) {
  // The source matrix stores columns, c[0] being the x axis, so this loop transposes it: row i
  // takes component i of each axis and of the offset.
  for (int i = 0; i < 3; ++i) {
    rows[i][0] = t.m.c[0][i];
    rows[i][1] = t.m.c[1][i];
    rows[i][2] = t.m.c[2][i];
    rows[i][3] = t.offset[i];
  }
}

// Bit 0x80 is forced on for the material side, so the visibility mask alone decides it; the other
// bits need both masks. Material mask 0x03 gives 0x83 with visibility 0xFF and 0x03 with
// visibility 0x7F.
uint32_t descriptorMask(const TLASWrapper::InstanceRecord& r) {
  return (r.materialMask | 0x80) & r.visibilityMask;
}

}  // namespace

int32_t materialKeyOfWord(uint32_t word) { return InstanceMaterial::key(word); }

// Hashes the raw bytes of a normalized copy. KeyCompare treats -0 and +0 as equal, so without the
// copy two equal keys could hash differently and a lookup would miss.
uint32_t InstanceLookup::KeyHash::operator()(const Key& key) const {
  Key canonical;
  canonical.blas = key.blas;
  // -0 equals +0 and must land in the same slot.
  for (int i = 0; i < 12; ++i) canonical.transform[i] = key.transform[i] == 0.0f ? 0.0f : key.transform[i];
  return ZUtils::hashlittle(&canonical, sizeof canonical, 0);
}

// Compares floats by value, not by bytes, so a key holding a NaN matches nothing, itself included.
bool InstanceLookup::KeyCompare::operator()(const Key& a, const Key& b) const {
  if (a.blas != b.blas) return false;
  for (int i = 0; i < 12; ++i)
    if (!(a.transform[i] == b.transform[i])) return false;
  return true;
}

// Blocks are allocated separately and only their pointers move when the list grows, so references
// to records in existing blocks stay valid. A negative id has to return early, as its unsigned
// form would ask for an enormous number of blocks.
void TLASWrapper::InstanceStore::reserveUpTo(int32_t last) {
  if (last < 0) return;
  while (m_blocks.size() <= (uint32_t(last) >> kBlockBits)) m_blocks.push_back(std::make_unique<Block>());
}

// Walks back from the last block, so the cost depends on how many free slots lie at the end. With
// nothing owned it returns -1, which instanceDataSize turns into a size of zero.
int32_t TLASWrapper::InstanceStore::highestOwned() const {
  for (size_t b = m_blocks.size(); b-- > 0;)
    for (uint32_t j = kBlockSize; j-- > 0;)
      if (m_blocks[b]->owners[j]) return int32_t((b << kBlockBits) | j);
  return -1;
}

// Clears the owner first, which makes the id's list entry dead, and tidies the list afterwards. An
// id that another table owns is refused, so one structure cannot remove another's instance.
bool TLASWrapper::InstanceTable::erase(int32_t id) {
  InstanceStore::Block* b = m_store->block(id);
  if (!b || b->owners[InstanceStore::slot(id)] != m_owner) return false;
  b->owners[InstanceStore::slot(id)] = nullptr;
  --m_live;
  // The list keeps the removed until they outnumber the rest: one sweep
  // then closes the gaps without changing the order.
  while (!m_ids.empty() && !liveAt(uint32_t(m_ids.size() - 1))) m_ids.pop_back();
  // The difference is the number of dead entries. With 10 live ids the sweep runs at 17 dead ones,
  // with 100 live ids at 101, so its cost is spread over many removals.
  if (m_ids.size() - m_live > std::max<size_t>(m_live, 16)) sweep();
  return true;
}

// Compacts in place: kept never passes i, so no unread entry is overwritten. The stored position
// is updated along with each move, since it has to name the entry's new place in the list.
void TLASWrapper::InstanceTable::sweep() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_ids.size(); ++i) {
    if (!liveAt(i)) continue;
    m_store->block(m_ids[i])->positions[InstanceStore::slot(m_ids[i])] = kept;
    m_ids[kept++] = m_ids[i];
  }
  m_ids.resize(kept);
}

// Releases ownership only for live entries. The list can still hold ids that were erased here and
// have since gone to another table, and those must keep their new owner.
void TLASWrapper::InstanceTable::clear() {
  for (uint32_t i = 0; i < m_ids.size(); ++i)
    if (liveAt(i)) m_store->block(m_ids[i])->owners[InstanceStore::slot(m_ids[i])] = nullptr;
  m_ids.clear();
  m_live = 0;
}

// Joins the structure's own box with those of its direct children, applying no transform between
// them. The result is cached until boundsValid is reset, as clearBLAS does.
const BLASBox& TLASWrapper::BLASRecord::getBounds() {
  if (boundsValid) return bounds;
  bounds = blas ? blas->computeBounds() : BLASBox();
  for (const BLASRecord* child : children)
    if (child->blas) bounds.add(child->blas->computeBounds());
  boundsValid = true;
  return bounds;
}

TLASWrapper::TLASWrapper(const ZUtils::Table<Device*, 100>& deviceList, const ZUtils::CharString& tlasName,
                         ZUtils::ThreadManager* pool, MaterialManager* materials, MovingInstanceIds* moving)
    : devices(deviceList),
      threadManager(pool),
      materialManager(materials),
      name(tlasName),
      movingInstances(moving) {
  deviceResources.setCount(devices.count);
  // The default reads the displacement held by the structure itself. Being a callable member it
  // can be replaced, and the users below test it for being empty first.
  displacementOf = [](BLASWrapper* blas) { return blas ? blas->displacement.get() : nullptr; };
}

TLASWrapper::~TLASWrapper() { clear(); }

// Structures made by createBLAS belong to the record and go with it; those entered through
// registerBLAS stay with their caller.
void TLASWrapper::deleteRecord(BLASRecord* record) {
  if (record->owned) delete record->blas;
  delete record;
}

// Returns the material uses and deletes the records before the maps that name them are emptied.
// Both id allocators start afresh, so ids held from before the call may later name other instances
// or structures.
void TLASWrapper::clear() {
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
    BLASRecord* record = it.value();
    // Uses go back to the materials before the structure goes.
    if (materialRecords) {
      bool changed = false;
      for (auto use = record->materialUses.begin(); use != record->materialUses.end(); ++use)
        if (int32_t* count = materialRecords->useCount(use.key())) {
          const int32_t old = *count;
          *count -= use.value();
          // Materials are reported as changed only when a count leaves or reaches zero, that is
          // when a material enters or drops out of use. A count going from 5 to 3 reports nothing.
          changed |= old == 0 || *count == 0;
        }
      if (changed) materialRecords->setMaterialsChanged();
    }
    deleteRecord(record);
  }
  m_blasById.clear();
  m_blasByPointer.clear();
  GeometryDescriptorPlacement(*this).forgetAll();
  releaseDeviceResources();
  m_instances.clear();
  m_dirty.clear();
  m_materialDirty.clear();
  m_faceVisibility.clear();
  m_nextFaceVisibilityHandle = 0;
  m_instanceIds = IndexAllocator();
  m_blasIds = IndexAllocator();
  std::memset(m_includeExcludeSlots, 0, sizeof m_includeExcludeSlots);
  std::memset(statistics, 0, sizeof statistics);
  instanceDescCount = 0;
  instanceDataCount = 0;
  sceneStatistics = Statistics();
  hasUvwScaledInstances = false;
  hasHairGeometry = false;
  needsRebuild = true;
  faceVisibilityListsChanged = true;
}

TLASWrapper::BLASRecord* TLASWrapper::recordOf(const BLASWrapper* blas) const {
  if (!blas) return nullptr;
  auto it = m_blasByPointer.find(blas);
  return it == m_blasByPointer.end() ? nullptr : it.value();
}

BLASWrapper* TLASWrapper::createBLAS(const ZUtils::CharString& blasName, BLASWrapper* parent) {
  return createBLAS(blasName, parent, BLASSource{});
}

// The new structure copies the wrapper's current tessellation settings; setting them on the
// wrapper later does not reach it from here. With a known parent it becomes a child, which takes
// no instances of its own and is placed through its parent's. A null or unknown parent leaves it
// at the top level.
BLASWrapper* TLASWrapper::createBLAS(const ZUtils::CharString& blasName, BLASWrapper* parent,
                                     const BLASSource& source) {
  auto* record = new BLASRecord(&m_instances);
  record->id = m_blasIds.allocate();
  record->owned = true;
  record->source = source;
  auto* blas = new BLASWrapper(blasName);
  blas->tlas = this;
  blas->id = record->id;
  blas->tessellationFactor = tessellationFactor;
  blas->variableTessellation = variableTessellation;
  blas->tessellationLevel = tessellationLevel;
  blas->perDevice.setCount(devices.count);
  for (int32_t d = 0; d < devices.count; ++d) blas->perDevice[d].device = devices[d];
  record->blas = blas;
  m_blasById[record->id] = record;
  m_blasByPointer[blas] = record;
  if (BLASRecord* parentRecord = recordOf(parent)) {
    record->parent = parentRecord;
    parentRecord->children.append(record);
  }
  blasSetChanged = true;
  return blas;
}

// Enters a structure that the caller keeps owning. Registering the same pointer again returns its
// existing id and ignores the new source; null gives -1.
int32_t TLASWrapper::registerBLAS(BLASWrapper* blas, const BLASSource& source) {
  if (!blas) return -1;
  if (BLASRecord* known = recordOf(blas)) return known->id;
  auto* record = new BLASRecord(&m_instances);
  record->blas = blas;
  record->id = m_blasIds.allocate();
  record->source = source;
  m_blasById[record->id] = record;
  m_blasByPointer[blas] = record;
  blasSetChanged = true;
  return record->id;
}

// Instance ids go back to the allocator: the instance-data buffer is sized
// by the highest id, so ids that are never reused would make it grow with
// every rebuild of the structure's instances.
void TLASWrapper::removeAllInstances(BLASRecord& record) {
  for (auto it = record.instances.begin(); it != record.instances.end(); ++it) {
    m_dirty.erase(it.key());
    adjustFaceVisibilityListUse(it.value().faceVisibilityHandle, -1);
    freeId(m_instanceIds, it.key());
  }
  // Cleared only after the loop, which still iterates over this table while it returns the list
  // uses and ids.
  record.instances.clear();
  if (materialRecords) {
    bool changed = false;
    for (auto use = record.materialUses.begin(); use != record.materialUses.end(); ++use)
      if (int32_t* count = materialRecords->useCount(use.key())) {
        const int32_t old = *count;
        *count -= use.value();
        changed |= old == 0 || *count == 0;
      }
    if (changed) materialRecords->setMaterialsChanged();
  }
  record.materialUses.clear();
  needsRebuild = true;
}

// Takes the structure with its children, instances and material uses out of the scene. A child
// passed in directly is ignored while it still has a parent.
void TLASWrapper::removeBLAS(BLASWrapper* blas) {
  BLASRecord* record = recordOf(blas);
  if (!record || record->parent) return;  // children go only with their parent
  for (BLASRecord* child : record->children) {
    // Detaching the child first lets the recursive call pass the parent test above. The parent's
    // child list stays untouched until the loop ends.
    child->parent = nullptr;
    removeBLAS(child->blas);
  }
  record->children.setCount(0);
  removeAllInstances(*record);
  // The set holds raw record pointers, so the entry must go before deleteRecord, or
  // updateBLASMaterialFlags would later follow a dangling one.
  m_materialDirty.erase(record);
  // Saved because the record is already deleted when the id is returned to the allocator.
  const int32_t id = record->id;
  m_blasById.erase(id);
  m_blasByPointer.erase(blas);
  // The placement keys on the pointer: drop it before the structure goes.
  GeometryDescriptorPlacement(*this).forgetBLAS(blas);
  deleteRecord(record);
  freeId(m_blasIds, id);
  blasSetChanged = true;
  geometryOffsetsDirty = true;
}

// Empties the structure but keeps its record, id and instances, so it can be refilled without
// being placed again. Its children are removed altogether. A structure unknown to this wrapper
// still has its geometries cleared.
void TLASWrapper::clearBLAS(BLASWrapper* blas) {
  if (!blas) return;
  if (BLASRecord* record = recordOf(blas)) {
    for (BLASRecord* child : record->children) {
      child->parent = nullptr;
      removeBLAS(child->blas);
    }
    record->children.setCount(0);
    record->boundsValid = false;
    record->bounds = BLASBox();
  }
  blas->clearGeometries();
  blasSetChanged = true;
  geometryOffsetsDirty = true;
}

BLASWrapper* TLASWrapper::getBLAS(int32_t id) const {
  auto it = m_blasById.find(id);
  return it == m_blasById.end() ? nullptr : it.value()->blas;
}

const TLASWrapper::BLASRecord* TLASWrapper::getBLASRecord(const BLASWrapper* blas) const {
  return recordOf(blas);
}

// Returns a use count, not a yes or no: instances, extra uses and fur base uses added up. A
// structure that is registered but used by nothing therefore gives 0, just like an unknown one.
int32_t TLASWrapper::isBLASRegistered(const BLASWrapper* blas) const {
  const BLASRecord* record = recordOf(blas);
  return record ? int32_t(record->instances.count()) + record->extraUses + blas->furBaseUses : 0;
}

// Appends the direct children without emptying the output first, so calls for several structures
// can collect into one table.
void TLASWrapper::getChildBLASes(const BLASWrapper* blas, ZUtils::Table<BLASWrapper*>& out) const {
  if (const BLASRecord* record = recordOf(blas))
    for (const BLASRecord* child : record->children) out.append(child->blas);
}

BLASBox TLASWrapper::getBLASBounds(const BLASWrapper* blas) {
  BLASRecord* record = recordOf(blas);
  return record ? record->getBounds() : BLASBox();
}

// Recomputes mask and flags from the material word and returns dirty bits only for what really
// changed. The caller has to pass them on to markInstanceDirty, unless the instance is about to be
// covered by a rebuild anyway.
uint32_t TLASWrapper::updateFromMaterial(InstanceRecord& record) const {
  const uint32_t oldFlags = record.instanceFlags;
  const uint32_t oldMask = record.materialMask;
  // The handle alone is not enough: its list may already have been dropped with its last use, and
  // then the instance must be derived as having none.
  const bool hasList =
      record.faceVisibilityHandle != -1 && m_faceVisibility.contains(uint64_t(record.faceVisibilityHandle));
  const InstanceMaterial::Derived d = InstanceMaterial::derive(record.materialWord, hasList, materialRecords);
  record.materialMask = d.materialMask;
  record.instanceFlags = d.instanceFlags;
  return (record.instanceFlags != oldFlags ? kDirtyFlags : 0) |
         (record.materialMask != oldMask ? kDirtyMask : 0);
}

// The common last step for a single new instance. Mask and flags are derived before the insertion
// because the store keeps a copy of the record, and the uses are counted here so that the removal
// paths can return them symmetrically.
int32_t TLASWrapper::enterInstance(BLASRecord* record, InstanceRecord& instance, int32_t id) {
  updateFromMaterial(instance);
  record->instances.insert(id, instance);
  addMaterialUse(record, instance.materialWord);
  adjustFaceVisibilityListUse(instance.faceVisibilityHandle, 1);
  needsRebuild = true;
  return id;
}

// Fills a record without entering it anywhere. Each flag bit says that one field of params is set;
// fields without their bit keep the default, and the handle then stays the instance's own id.
TLASWrapper::InstanceRecord TLASWrapper::makeInstanceRecord(const ZUtils::Transform* transform,
                                                            uint32_t materialWord, const InstanceParams* params,
                                                            int32_t id) {
  InstanceRecord instance;
  if (transform) instance.transform = *transform;
  instance.materialWord = materialWord;
  instance.handle = id;
  float scale0[2] = {1, 1};
  if (params) {
    const uint32_t f = params->flags;
    if (f & 0x1) instance.objectId = params->objectId;
    if (f & 0x2) instance.handle = params->handle;
    if (f & 0x4) instance.nameHash = params->nameHash;
    if (f & 0x8) instance.sceneNameHash = params->sceneNameHash;
    if (f & 0x10) instance.userValue = params->userValue;
    if (f & 0x20) std::memcpy(instance.colour, params->colour, sizeof instance.colour);
    if (f & 0x40) std::memcpy(instance.rcuv, params->rcuv, sizeof instance.rcuv);
    if (f & 0x80) std::memcpy(instance.uvwScale, params->uvwScale, sizeof instance.uvwScale);
    if (f & 0x100) std::memcpy(scale0, params->uvwScale0, sizeof scale0);
    if (f & 0x200) instance.thumbnailTarget = params->thumbnailTarget;
  }
  for (int i = 0; i < 2; ++i) instance.combinedUvwScale[i] = scale0[i] * instance.uvwScale[i];
  // Testing the combined scale alone would miss factors that cancel: 2 times 0.5 combines to 1,
  // yet uvwScale is 0.5 and the instance still counts as scaled.
  instance.uvwScaled = !(nearOne(instance.combinedUvwScale[0]) && nearOne(instance.combinedUvwScale[1]) &&
                         nearOne(instance.uvwScale[0]) && nearOne(instance.uvwScale[1]));
  return instance;
}

int32_t TLASWrapper::addInstance(BLASWrapper* blas, const ZUtils::Transform* transform, uint32_t materialWord,
                                 const InstanceParams* params, int64_t faceVisibilityHandle) {
  if (!blas) return -1;
  // Before any check, as the displacement of a refused placement adapts too.
  if (displacementOf)
    if (DisplacementTessellation* target = displacementOf(blas))
      adaptDisplacementToInstance(*target, nullptr, transform, params);
  BLASRecord* record = recordOf(blas);
  // A child cannot be placed by itself. The test precedes the allocation, so a refused placement
  // uses up no id.
  if (!record || record->parent) return -1;
  const int32_t id = m_instanceIds.allocate();
  InstanceRecord instance = makeInstanceRecord(transform, materialWord, params, id);
  instance.faceVisibilityHandle = faceVisibilityHandle;
  return enterInstance(record, instance, id);
}

// Makes room for a whole batch up front, both in the instance tables and in the shared store.
// Prototypes that cannot be placed are left out, just as enterInstances will skip them.
void TLASWrapper::reserveInstances(const InstancePrototype* prototypes, const uint32_t* counts,
                                   size_t prototypeCount) {
  std::vector<std::pair<BLASRecord*, uint32_t>> growth;  // instances each structure gains
  uint32_t total = 0;
  for (size_t p = 0; p < prototypeCount; ++p) {
    BLASRecord* record = counts[p] ? recordOf(prototypes[p].blas) : nullptr;
    if (!record || record->parent) continue;
    // Several prototypes may share a structure, so their counts are summed and each table is asked
    // to reserve once, with the full number.
    auto known = std::find_if(growth.begin(), growth.end(), [&](const auto& g) { return g.first == record; });
    if (known == growth.end()) known = growth.insert(growth.end(), {record, 0});
    known->second += counts[p];
    total += counts[p];
  }
  for (auto& [record, n] : growth) record->instances.reserve(n);
  // Freed ids are taken first; fresh ones come after every id given so far.
  const int32_t fresh = std::max(0, int32_t(total) - m_instanceIds.freeIndices.count);
  // With 10 instances to add, 4 freed ids and next at 20, six fresh ids are needed and the store
  // must reach id 25.
  if (fresh) m_instances.reserveUpTo(m_instanceIds.next + fresh - 1);
}

// Does the work that is the same for all instances of a prototype once. The results point into the
// prototypes' params, so the prototype array must outlive them.
std::vector<TLASWrapper::PreparedPrototype> TLASWrapper::prepareInstances(const InstancePrototype* prototypes,
                                                                          size_t prototypeCount) {
  std::vector<PreparedPrototype> prepared(prototypeCount);
  for (size_t p = 0; p < prototypeCount; ++p) {
    const InstancePrototype& proto = prototypes[p];
    PreparedPrototype& s = prepared[p];
    if (!proto.blas) continue;
    // Set before the structure is checked, so that a placement refused later still adapts the
    // displacement, as in addInstance.
    s.displacement = displacementOf ? displacementOf(proto.blas) : nullptr;
    s.params = proto.hasParams ? &proto.params : nullptr;
    s.materialWord = proto.materialWord;
    BLASRecord* record = recordOf(proto.blas);
    if (!record || record->parent) continue;
    s.record = record;
    s.base = makeInstanceRecord(nullptr, proto.materialWord, s.params, -1);
    // The prototype brings its own combined scale and flag, which replace those computed from the
    // params.
    if (proto.exactUvwScale) {
      s.base.uvwScaled = proto.uvwScaled;
      std::copy(proto.combinedUvwScale, proto.combinedUvwScale + 2, s.base.combinedUvwScale);
    }
    s.handleIsId = !(s.params && (s.params->flags & 0x2));
    // Derives the material both without and with a face visibility list, so writeInstances can
    // pick by index instead of deriving for each instance.
    for (int list = 0; list < 2; ++list)
      s.derived[list] = InstanceMaterial::derive(proto.materialWord, list != 0, materialRecords);
  }
  return prepared;
}

// The sequential half of a batch: it allocates ids, enters them with their owners and counts uses.
// The records are not filled yet, so writeInstances has to follow before anyone reads them. An
// entry that cannot be placed gets id -1.
void TLASWrapper::enterInstances(const std::vector<PreparedPrototype>& prepared, const InstanceBatchEntry* entries,
                                 size_t count, int32_t* ids) {
  std::vector<int32_t> added(prepared.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const InstanceBatchEntry& e = entries[i];
    ids[i] = -1;
    if (e.prototype < 0 || size_t(e.prototype) >= prepared.size()) continue;
    const PreparedPrototype& s = prepared[size_t(e.prototype)];
    if (s.displacement) adaptDisplacementToInstance(*s.displacement, nullptr, &e.transform, s.params);
    if (!s.record) continue;
    const int32_t id = m_instanceIds.allocate();
    ids[i] = id;
    s.record->instances.insert(id);
    adjustFaceVisibilityListUse(e.faceVisibilityHandle, 1);
    ++added[size_t(e.prototype)];
  }
  // Material uses are booked once per prototype with the full number, sparing a map lookup for
  // each instance.
  for (size_t p = 0; p < prepared.size(); ++p)
    if (added[p]) {
      addMaterialUses(prepared[p].record, prepared[p].materialWord, added[p]);
      needsRebuild = true;
    }
}

// Fills the records for entries from begin up to, not including, end. It writes only records whose
// ids lie in that range and just reads the shared maps, so separate ranges do not depend on each
// other.
void TLASWrapper::writeInstances(const std::vector<PreparedPrototype>& prepared, const InstanceBatchEntry* entries,
                                 const int32_t* ids, size_t begin, size_t end) const {
  for (size_t i = begin; i < end; ++i) {
    const int32_t id = ids[i];
    if (id == -1) continue;
    const InstanceBatchEntry& e = entries[i];
    const PreparedPrototype& s = prepared[size_t(e.prototype)];
    InstanceRecord& instance = m_instances.record(id);
    // Overwrites the whole record first, because a reused id may still carry the values of the
    // instance that had it before. The entry's own fields follow.
    instance = s.base;
    instance.transform = e.transform;
    instance.userValue = e.userValue;
    if (s.handleIsId) instance.handle = id;
    instance.faceVisibilityHandle = e.faceVisibilityHandle;
    const bool hasList =
        e.faceVisibilityHandle != -1 && m_faceVisibility.contains(uint64_t(e.faceVisibilityHandle));
    instance.materialMask = s.derived[hasList].materialMask;
    instance.instanceFlags = s.derived[hasList].instanceFlags;
  }
}

// The order matters: prepared prototypes are needed to enter the instances, and writeInstances
// needs the ids that entering hands out. The ids array must have room for count results.
void TLASWrapper::addInstances(const InstancePrototype* prototypes, size_t prototypeCount,
                               const InstanceBatchEntry* entries, size_t count, int32_t* ids) {
  std::vector<uint32_t> perPrototype(prototypeCount, 0);
  for (size_t i = 0; i < count; ++i)
    if (entries[i].prototype >= 0 && size_t(entries[i].prototype) < prototypeCount)
      ++perPrototype[size_t(entries[i].prototype)];
  reserveInstances(prototypes, perPrototype.data(), prototypeCount);
  const std::vector<PreparedPrototype> prepared = prepareInstances(prototypes, prototypeCount);
  enterInstances(prepared, entries, count, ids);
  writeInstances(prepared, entries, ids, 0, count);
}

// Copies only the transform, material word, face list and visibility. Object id, colour, scales,
// include/exclude bits and the like return to their defaults, and the handle becomes the new id.
int32_t TLASWrapper::cloneInstance(int32_t id) {
  BLASRecord* record = nullptr;
  const InstanceRecord* source = getInstance(id, &record);
  if (!source || !record || !record->blas) return -1;
  InstanceRecord clone;
  clone.transform = source->transform;
  clone.materialWord = source->materialWord;
  clone.faceVisibilityHandle = source->faceVisibilityHandle;
  // The clone loses bit 0x80, which descriptorMask takes from the visibility mask alone: 0xFF
  // becomes 0x7F, so its descriptor does not carry that bit.
  clone.visibilityMask = source->visibilityMask & ~0x80u;
  const int32_t newId = m_instanceIds.allocate();
  clone.handle = newId;
  return enterInstance(record, clone, newId);
}

// Shared first half of a removal. It hands back the material word but leaves the material use
// counted, so the caller can return it singly or gathered over a batch.
TLASWrapper::BLASRecord* TLASWrapper::takeOutInstance(int32_t id, uint32_t& word) {
  BLASRecord* record = m_instances.owner(id);
  if (!record) return nullptr;
  const InstanceRecord& instance = m_instances.record(id);
  word = instance.materialWord;
  adjustFaceVisibilityListUse(instance.faceVisibilityHandle, -1);
  record->instances.erase(id);
  freeId(m_instanceIds, id);
  needsRebuild = true;
  return record;
}

// Returns the structure the instance belonged to. The structure stays registered even when this
// was its last instance, so dropping it is up to the caller.
BLASWrapper* TLASWrapper::removeInstance(int32_t id) {
  uint32_t word = 0;
  BLASRecord* record = takeOutInstance(id, word);
  if (!record) return nullptr;
  removeMaterialUse(record, word);
  return record->blas;
}

// Unknown ids are skipped, and so is the second occurrence of a duplicate, since its owner is gone
// by then.
void TLASWrapper::removeInstances(const int32_t* ids, size_t count, std::vector<BLASWrapper*>* released) {
  // Per structure that lost instances: the list position of the last one
  // and the uses gone per material key, returned once per key.
  struct Loss {
    BLASRecord* record = nullptr;
    size_t lastAt = 0;
    std::vector<std::pair<int32_t, int32_t>> keyUses;
  };
  std::vector<Loss> losses;
  ZUtils::HashMap<const BLASRecord*, uint32_t> lossIndex;
  size_t current = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    BLASRecord* record = takeOutInstance(ids[i], word);
    if (!record) continue;
    // Runs of ids from the same structure reuse the previous entry and skip the hash lookup.
    if (current >= losses.size() || losses[current].record != record) {
      auto it = lossIndex.findOrInsert(record, uint32_t(losses.size()));
      if (it.value() == losses.size()) losses.push_back({record, 0, {}});
      current = it.value();
    }
    Loss& loss = losses[current];
    loss.lastAt = i;
    // Locked words are not counted when they are added, so they have nothing to return.
    if (word & InstanceMaterial::kLocked) continue;
    const int32_t key = InstanceMaterial::key(word);
    auto uses = std::find_if(loss.keyUses.begin(), loss.keyUses.end(), [&](const auto& k) { return k.first == key; });
    if (uses == loss.keyUses.end())
      loss.keyUses.emplace_back(key, 1);
    else
      ++uses->second;
  }
  for (const Loss& loss : losses)
    for (const auto& [key, n] : loss.keyUses) removeKeyUses(loss.record, key, n);
  if (!released) return;
  // Orders the structures by their last removed instance, as single removals would have finished
  // with them. Ids belonging to A, B, A release B first and then A.
  std::vector<const Loss*> order;
  for (const Loss& l : losses) order.push_back(&l);
  std::sort(order.begin(), order.end(), [](const Loss* a, const Loss* b) { return a->lastAt < b->lastAt; });
  for (const Loss* l : order) released->push_back(l->record->blas);
}

// Moves an instance to another structure under the same id. It returns the structure left behind,
// or null when the instance did not move, which covers an unknown id, the same structure and a
// target that cannot take instances.
BLASWrapper* TLASWrapper::replaceInstanceBLAS(int32_t id, BLASWrapper* blas,
                                              const ZUtils::Transform* transform, uint32_t materialWord,
                                              bool keepProperties) {
  BLASRecord* owner = nullptr;
  InstanceRecord* record = blas ? getInstance(id, &owner) : nullptr;
  if (!record) return nullptr;
  const uint32_t oldWord = record->materialWord;
  if (!keepProperties) {
    const uint32_t moved = setInstanceTransform(record, id, transform ? *transform : ZUtils::Transform());
    // Uses move here only when the structure stays; a move counts them below.
    const uint32_t changed = setRecordMaterial(record, materialWord, blas == owner->blas ? owner : nullptr);
    markInstanceDirty(id, moved | changed);
  }
  DisplacementTessellation* displacement = displacementOf ? displacementOf(blas) : nullptr;
  if (blas == owner->blas) {
    if (displacement) adaptDisplacementToInstance(*displacement, nullptr, transform, nullptr);
    return nullptr;
  }
  if (displacement)
    adaptDisplacementToInstance(*displacement, displacementOf(owner->blas), transform, nullptr);
  BLASRecord* target = recordOf(blas);
  if (!target || target->parent) {
    // The instance stays with its new word: its uses must follow the word,
    // or the old key would stay counted for ever.
    if ((oldWord ^ record->materialWord) & ~InstanceMaterial::kSelected) {
      addMaterialUse(owner, record->materialWord);
      removeMaterialUse(owner, oldWord);
    }
    return nullptr;
  }
  // The record lives in the slot that is released and entered again under the same id, so its
  // values are copied out first.
  const InstanceRecord copy = *record;
  owner->instances.erase(id);
  target->instances.insert(id, copy);
  // Adding before removing keeps a shared count above zero. For a material used once, the count
  // goes 1, 2, 1 and no change is reported; the reverse order would pass through 0.
  addMaterialUse(target, copy.materialWord);
  removeMaterialUse(owner, oldWord);
  needsRebuild = true;
  return owner->blas;
}

TLASWrapper::InstanceRecord* TLASWrapper::getInstance(int32_t id, BLASRecord** owner) {
  if (owner) *owner = nullptr;
  BLASRecord* record = m_instances.owner(id);
  if (!record) return nullptr;
  if (owner) *owner = record;
  return &m_instances.record(id);
}

BLASWrapper* TLASWrapper::getInstanceBLAS(int32_t id) const {
  const BLASRecord* record = m_instances.owner(id);
  return record ? record->blas : nullptr;
}

BLASBox TLASWrapper::getInstanceBounds(int32_t id) {
  BLASRecord* record = nullptr;
  return getInstance(id, &record) ? record->getBounds() : BLASBox();
}

// Transforms all eight corners of the local box and encloses them. For a rotated instance the
// result can be larger than the tight bounds of its geometry.
BLASBox TLASWrapper::getInstanceWorldBounds(int32_t id) {
  BLASRecord* record = nullptr;
  const InstanceRecord* instance = getInstance(id, &record);
  if (!instance) return BLASBox();
  const BLASBox local = record->getBounds();
  if (local.isEmpty()) return BLASBox();
  BLASBox world;
  for (int corner = 0; corner < 8; ++corner) {
    // The three low bits of corner choose low or high per axis: corner 5 takes high x, low y and
    // high z.
    const ZUtils::Vector p(corner & 1 ? local.hi[0] : local.lo[0], corner & 2 ? local.hi[1] : local.lo[1],
                           corner & 4 ? local.hi[2] : local.lo[2]);
    const ZUtils::Vector w = instance->transform * p;
    BLASBox point;
    for (int i = 0; i < 3; ++i) point.lo[i] = point.hi[i] = w[i];
    world.add(point);
  }
  return world;
}

// Finds an instance by structure and exact transform. A structure's instances enter the lookup at
// the first query for it, so instances added or moved afterwards are not seen through the same
// lookup object.
int32_t TLASWrapper::findInstance(InstanceLookup& lookup, const BLASWrapper* blas,
                                  const ZUtils::Transform& transform) {
  static_assert(sizeof(ZUtils::Transform) == sizeof(InstanceLookup::Key::transform));
  if (!blas) return -1;
  InstanceLookup::Key key;
  key.blas = blas;
  if (!lookup.entered.contains(blas)) {
    lookup.entered.insert(blas);
    if (const BLASRecord* record = recordOf(blas))
      for (auto it = record->instances.begin(); it != record->instances.end(); ++it) {
        std::memcpy(key.transform, &it.value().transform, sizeof key.transform);
        lookup.ids.findOrInsert(key, it.key());  // the first instance wins
      }
  }
  std::memcpy(key.transform, &transform, sizeof key.transform);
  auto found = lookup.ids.find(key);
  return found == lookup.ids.end() ? -1 : found.value();
}

// Stores a transform and returns the dirty bit without recording it; the caller passes it to
// markInstanceDirty. An equal transform returns 0 and takes no moving slot. The id must be the
// record's own, as the slot is looked up by it.
uint32_t TLASWrapper::setInstanceTransform(InstanceRecord* record, int32_t id, const float transform[12]) {
  if (!record) return 0;
  float* stored = reinterpret_cast<float*>(&record->transform);
  bool same = true;
  for (int i = 0; i < 12 && same; ++i) same = stored[i] == transform[i];  // a NaN never compares equal
  if (same) return 0;
  std::memcpy(stored, transform, sizeof(record->transform));
  // An instance that moved once keeps its slot for the motion vectors.
  if (movingInstances) record->movingSlot = movingInstances->getSlot(id);
  return kDirtyTransform;
}

uint32_t TLASWrapper::setInstanceTransform(InstanceRecord* record, int32_t id, const ZUtils::Transform& t) {
  return setInstanceTransform(record, id, reinterpret_cast<const float*>(&t));
}

void TLASWrapper::markInstanceDirty(int32_t id, uint32_t bits) {
  // Bits accumulate over several edits, and a zero adds no entry, so callers can pass on the
  // result of an edit that changed nothing.
  if (bits) m_dirty[id] |= bits;
}

uint32_t TLASWrapper::dirtyBits(int32_t id) const {
  auto it = m_dirty.find(id);
  return it == m_dirty.end() ? 0 : it.value();
}

// Mode 1 sets the bits, mode 2 clears them and any other mode replaces the whole mask. Setting
// bits that are already on marks nothing dirty.
void TLASWrapper::modifyInstanceFlags(int32_t id, uint32_t bits, int mode) {
  InstanceRecord* record = getInstance(id);
  if (!record) return;
  const uint32_t before = record->visibilityMask;
  if (mode == 1)
    record->visibilityMask |= bits;
  else if (mode == 2)
    record->visibilityMask &= ~bits;
  else
    record->visibilityMask = bits;
  if (record->visibilityMask != before) markInstanceDirty(id, kDirtyMask);
}

// Counts n uses at once, for the structure and for the material records, with the same
// notifications that n single calls would raise. Locked words are left out of both counts.
void TLASWrapper::addMaterialUses(BLASRecord* record, uint32_t word, int32_t n) {
  if (!record || n <= 0 || (word & InstanceMaterial::kLocked)) return;
  const int32_t key = InstanceMaterial::key(word);
  int32_t& uses = record->materialUses[key];
  // As n single uses: dirty when one of them finds none.
  if (uses <= 0 && uses + n > 0) m_materialDirty.insert(record);
  uses += n;
  if (!materialRecords) return;
  if (int32_t* count = materialRecords->useCount(key)) {
    // For old 0 and n 3 the counts before each step are 0, 1, 2, so a change is reported. From -5
    // they are -5, -4, -3 and nothing is.
    const int32_t old = *count;
    *count += n;
    // One of the counts old .. old + n - 1 was 0 or -1.
    if (old <= 0 && old + n - 1 >= -1) materialRecords->setMaterialsChanged();
  }
}

void TLASWrapper::removeMaterialUse(BLASRecord* record, uint32_t word) {
  if (!record || (word & InstanceMaterial::kLocked)) return;
  removeKeyUses(record, InstanceMaterial::key(word), 1);
}

// Counterpart of addMaterialUses for a known key. Asking for more than the structure has does not
// lower the shared count further: with 2 uses left and n 5, only 2 are taken from either count.
void TLASWrapper::removeKeyUses(BLASRecord* record, int32_t key, int32_t n) {
  auto it = record->materialUses.find(key);
  if (it == record->materialUses.end() || n <= 0) return;
  // Single removals stop counting once the key's entry is gone: the first
  // one always counts, then one per use left.
  const int32_t counted = std::min(n, std::max(it.value(), 1));
  it.value() -= counted;
  if (it.value() <= 0) {
    record->materialUses.erase(key);
    m_materialDirty.insert(record);
  }
  if (!materialRecords) return;
  if (int32_t* count = materialRecords->useCount(key)) {
    // From 3 with 3 counted, the steps start at 3, 2, 1 and the last one reaches zero, so a change
    // is reported. From 5 with 2 counted they start at 5 and 4, and none is.
    const int32_t old = *count;
    *count -= counted;
    // One of the counts old .. old - counted + 1 was 1 or 0.
    if (old >= 0 && old - counted + 1 <= 1) materialRecords->setMaterialsChanged();
  }
}

int32_t TLASWrapper::materialUses(const BLASWrapper* blas, int32_t key) const {
  const BLASRecord* record = recordOf(blas);
  if (!record) return 0;
  auto it = record->materialUses.find(key);
  return it == record->materialUses.end() ? 0 : it.value();
}

bool TLASWrapper::isMaterialDirty(const BLASWrapper* blas) const {
  BLASRecord* record = recordOf(blas);
  return record && m_materialDirty.contains(record);
}

// The selected bit is part of the stored word (the shaders and the instance
// flags read it) but is no material change. A locked word is only replaced
// by another locked word.
uint32_t TLASWrapper::setRecordMaterial(InstanceRecord* record, uint32_t word, BLASRecord* owner) {
  if (!record) return 0;
  const uint32_t old = record->materialWord;
  if (old == word) return 0;
  if ((old & InstanceMaterial::kLocked) && !(word & InstanceMaterial::kLocked)) return 0;
  // Uses follow the word only when more than the selected bit differs. A null owner means that the
  // caller counts them itself, as replaceInstanceBLAS does for a move.
  if (((old ^ word) & ~InstanceMaterial::kSelected) && owner) {
    addMaterialUse(owner, word);
    removeMaterialUse(owner, old);
  }
  record->materialWord = word;
  return updateFromMaterial(*record) | kDirtyMaterial;
}

void TLASWrapper::setInstanceMaterial(int32_t id, uint32_t word) {
  BLASRecord* owner = nullptr;
  InstanceRecord* record = getInstance(id, &owner);
  if (record) markInstanceDirty(id, setRecordMaterial(record, word, owner));
}

// Despite the name, only instances with a nonzero thumbnailTarget get the word.
void TLASWrapper::setMaterialForAllInstances(uint32_t word) {
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
    BLASRecord* record = it.value();
    for (auto inst = record->instances.begin(); inst != record->instances.end(); ++inst)
      if (inst.value().thumbnailTarget != 0)
        markInstanceDirty(inst.key(), setRecordMaterial(&inst.value(), word, record));
  }
}

// Returns instance ids ordered by their target number, then by id for equal targets, so the result
// does not depend on the order of the maps.
void TLASWrapper::getThumbnailTargets(ZUtils::Table<int>& out) const {
  std::vector<std::pair<int32_t, int32_t>> found;  // (target, id)
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it)
    for (auto inst = it.value()->instances.begin(); inst != it.value()->instances.end(); ++inst)
      if (inst.value().thumbnailTarget != 0) found.emplace_back(inst.value().thumbnailTarget, inst.key());
  std::sort(found.begin(), found.end());
  out.setCount(0);
  for (const auto& entry : found) out.append(entry.second);
}

// Rederives the instances whose material changed. Structures without a use of the given keys are
// skipped before their instances are visited, and those with one are also queued for
// updateBLASMaterialFlags.
void TLASWrapper::onMaterialsChanged(const ZUtils::HashSet<int32_t>& keys) {
  if (keys.count() == 0) return;
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
    BLASRecord* record = it.value();
    bool uses = false;
    for (auto k = keys.begin(); k != keys.end() && !uses; ++k) uses = record->materialUses.contains(*k);
    if (!uses) continue;
    m_materialDirty.insert(record);
    for (auto inst = record->instances.begin(); inst != record->instances.end(); ++inst) {
      InstanceRecord& r = inst.value();
      // A word with neither bit is passed over, whatever key it would yield.
      if ((r.materialWord & (InstanceMaterial::kTextureOnly | InstanceMaterial::kTableMaterial)) &&
          keys.contains(InstanceMaterial::key(r.materialWord)))
        markInstanceDirty(inst.key(), updateFromMaterial(r));
    }
  }
}

namespace {

// A material's record as the structures' summaries merge it.
BLASWrapper::ChannelUsage asChannelUsage(const InstanceMaterial::ChannelUsage& material) {
  BLASWrapper::ChannelUsage record;
  record.flags = material.flags;
  record.second = material.mask;
  return record;
}

}  // namespace

// Merges the channel usage of all materials on each queued structure and repacks the geometry
// buffers where the summary changed. Returns whether any structure was repacked.
bool TLASWrapper::updateBLASMaterialFlags() {
  if (m_materialDirty.count() == 0) return false;
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> barriers(size_t(devices.count));
  bool repacked = false;
  for (auto it = m_materialDirty.begin(); it != m_materialDirty.end(); ++it) {
    BLASRecord* record = *it;
    if (!record->blas) continue;
    BLASWrapper::ChannelUsage summary;
    summary.flags = 0;
    summary.second = 127;
    for (auto use = record->materialUses.begin(); use != record->materialUses.end(); ++use) {
      InstanceMaterial::ChannelUsage usage;
      if (materialRecords) {
        const InstanceMaterial::ChannelUsage* found = materialRecords->channelUsage(use.key());
        usage = found ? *found : materialRecords->defaultChannelUsage();
      }
      BLASWrapper::ChannelUsage::merge(summary, asChannelUsage(usage), true);
    }
    if (record->blas->setChannelUsage(summary)) {
      record->blas->packGeometryBuffers(barriers);
      repacked = true;
    }
  }
  // The barriers of all repacked structures go out in one call per device. Devices with none, or
  // without a command wrapper, are passed over.
  for (int32_t d = 0; d < devices.count && size_t(d) < barriers.size(); ++d) {
    if (barriers[d].empty() || !devices[d] || !devices[d]->directWrapper) continue;
    devices[d]->directWrapper->commandList->ResourceBarrier(UINT(barriers[d].size()), barriers[d].data());
  }
  m_materialDirty.clear();
  return repacked;
}

void TLASWrapper::registerGeometryOffsets(BLASWrapper* blas) {
  GeometryDescriptorPlacement(*this).registerGeometryOffsets(blas);
}
void TLASWrapper::updateGeometryOffsets() { GeometryDescriptorPlacement(*this).updateGeometryOffsets(); }
// The placement's const operations only read the wrapper.
int32_t TLASWrapper::getTotalGeometryCount() const {
  return GeometryDescriptorPlacement(const_cast<TLASWrapper&>(*this)).getTotalGeometryCount();
}
int32_t TLASWrapper::geometryOffset(const BLASWrapper* blas) const {
  return GeometryDescriptorPlacement(const_cast<TLASWrapper&>(*this)).geometryOffset(blas);
}
void TLASWrapper::writeGeometryDescriptors(int device, ID3D12DescriptorHeap* heap, int32_t firstDescriptor,
                                           GeometryDescriptorWriter& writer) {
  GeometryDescriptorPlacement(*this).writeGeometryDescriptors(device, heap, firstDescriptor, writer);
}
bool TLASWrapper::writeHitGroupRecords(int device, const HitGroupTableView& table,
                                       uint64_t descriptorTableStride, const BLASRecord& record) const {
  return GeometryDescriptorPlacement(const_cast<TLASWrapper&>(*this))
      .writeHitGroupRecords(device, table, descriptorTableStride, record);
}

void TLASWrapper::listUserDataInstances(ZUtils::Table<int32_t, 100>& out) const {
  std::vector<std::pair<int32_t, int32_t>> found;
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it)
    for (auto inst = it.value()->instances.begin(); inst != it.value()->instances.end(); ++inst)
      if (inst.value().userValue != 0) found.emplace_back(inst.key(), inst.value().userValue);
  std::sort(found.begin(), found.end());
  out.setCount(0);
  for (const auto& [id, user] : found) out.append(id);
}

// A new list starts with no uses and is kept until a placement takes it up; it disappears when its
// uses fall back to zero. An empty list gets no entry and yields -1, the handle for having none.
int64_t TLASWrapper::addFaceVisibilityList(ZUtils::PtrArray<int> list) {
  if (list.count() == 0) return -1;
  const uint64_t handle = m_nextFaceVisibilityHandle++;
  FaceVisibilityEntry& entry = m_faceVisibility[handle];
  entry.list = std::move(list);
  entry.uses = 0;
  entry.offset = -1;
  faceVisibilityListsChanged = true;
  return int64_t(handle);
}

// Unknown handles and -1 are ignored. Dropping a list marks the set as changed, because the
// offsets of the remaining ones may differ after the next assembly.
void TLASWrapper::adjustFaceVisibilityListUse(int64_t handle, int delta) {
  if (handle == -1) return;
  auto it = m_faceVisibility.find(uint64_t(handle));
  if (it == m_faceVisibility.end()) return;
  it.value().uses += delta;
  if (it.value().uses <= 0) {
    m_faceVisibility.erase(uint64_t(handle));
    faceVisibilityListsChanged = true;
  }
}

int32_t TLASWrapper::faceVisibilityListUses(int64_t handle) const {
  auto it = m_faceVisibility.find(uint64_t(handle));
  return handle == -1 || it == m_faceVisibility.end() ? 0 : it.value().uses;
}

int32_t TLASWrapper::faceVisibilityOffset(int64_t handle) const {
  if (handle == -1) return -1;
  auto it = m_faceVisibility.find(uint64_t(handle));
  return it == m_faceVisibility.end() ? -1 : it.value().offset;
}

// Joins all lists into one array and records where each begins: lists of 3 and 5 faces, visited in
// that order, get offsets 0 and 3 among 8 words. Instance data written earlier still holds the old
// offsets.
void TLASWrapper::assembleFaceVisibilityLists(ZUtils::Table<uint32_t>& words) {
  words.setCount(0);
  for (auto it = m_faceVisibility.begin(); it != m_faceVisibility.end(); ++it) {
    FaceVisibilityEntry& entry = it.value();
    const int32_t n = entry.list.count();
    entry.offset = n > 0 ? words.count : -1;
    for (int32_t i = 0; i < n; ++i) words.append(uint32_t(entry.list[i]));
  }
  faceVisibilityListsChanged = false;
}

// Takes the first free slot and sets its bit on each member that exists. Fewer than two ids make
// no set, and that case returns -1 just like running out of slots.
int32_t TLASWrapper::createIncludeExcludeSet(const ZUtils::HashSet<int32_t>& instanceIds) {
  if (instanceIds.count() < 2) return -1;
  int32_t slot = -1;
  for (int32_t s = 0; s < kIncludeExcludeSlots && slot < 0; ++s)
    if (!m_includeExcludeSlots[s]) slot = s;
  if (slot < 0) {
    logWarning(&logHandler,
               "Couldn't create GPU include/exclude set, maximum of %d include/exclude sets exceeded !",
               kIncludeExcludeSlots);
    return -1;
  }
  m_includeExcludeSlots[slot] = 1;
  for (auto it = instanceIds.begin(); it != instanceIds.end(); ++it) {
    if (InstanceRecord* record = getInstance(*it)) {
      // The cast is needed for slots from 32 up, where shifting a plain int would overflow. Slot
      // 33 ends up as bit 1 of includeExcludeHigh.
      record->includeExcludeMask |= uint64_t(1) << slot;
      markInstanceDirty(*it, kDirtyIncludeExclude);
    }
  }
  return slot;
}

bool TLASWrapper::isIncludeBitInUse(int32_t bit) const {
  return bit >= 0 && bit < kIncludeExcludeSlots && m_includeExcludeSlots[bit] != 0;
}

void TLASWrapper::freeIncludeBit(int32_t bit) {
  if (bit >= 0 && bit < kIncludeExcludeSlots) m_includeExcludeSlots[bit] = 0;
}

// True only when each device has built the structure, so descriptor numbering is the same on all
// of them.
bool TLASWrapper::isBuilt(const BLASWrapper* blas) const {
  if (!blas || blas->perDevice.count < devices.count) return false;
  for (int32_t d = 0; d < devices.count; ++d)
    if (!blas->perDevice[d].built) return false;
  return true;
}

// Numbers the descriptors for a full rewrite and collects the scene statistics on the way. Pending
// dirty bits are dropped first, as the rewrite covers them; the caller must therefore write the
// descriptors and instance data afterwards.
int32_t TLASWrapper::assignDescriptorRanges() {
  m_dirty.clear();
  needsRebuild = blasRefitted = blasSetChanged = false;
  instanceDescCount = 0;
  sceneStatistics = Statistics();
  hasHairGeometry = false;
  uint32_t hitGroups = 0;
  Statistics& s = sceneStatistics;
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
    BLASRecord* top = it.value();
    if (top->parent) continue;
    const int32_t n = int32_t(top->instances.count());
    const int32_t base = instanceDescCount;
    int32_t built = 0;
    auto visit = [&](BLASRecord* r) {
      r->firstDescIndex = -1;
      if (!isBuilt(r->blas)) return;
      // The index within the first instance's group: the top structure comes first, then its
      // children, with unbuilt ones leaving no gap. writeInstanceDescriptors gathers its entries
      // in the same order.
      r->firstDescIndex = base + built++;
      r->groupInstanceCount = n;
      r->hitGroupBase = hitGroups;
      // Each geometry takes a fixed number of consecutive hit group records. They belong to the
      // structure, so all its instances share one base.
      hitGroups += kHitGroupsPerGeometry * uint32_t(r->blas->buildOrder.count);
      // Structures nothing places (the lights' shared unit meshes) are no
      // geometry of the scene.
      const BLASWrapper::MemoryStats mesh = r->blas->getMemoryStats();
      if (mesh.any && n > 0) {
        s.meshBLASes += 1;
        s.vertices += mesh.vertices;
        s.triangles += mesh.triangles;
        s.instancedMeshBLASes += n;
        s.instancedVertices += uint64_t(mesh.vertices) * n;
        s.instancedTriangles += uint64_t(mesh.triangles) * n;
        if (r->blas->invalid) {
          s.invalidMeshBLASes += 1;
          s.invalidVertices += mesh.vertices;
          s.invalidTriangles += mesh.triangles;
        }
      }
      const HairStats hair = getHairStats(r->blas);
      if (hair.any && n > 0) {
        s.hairBLASes += 1;
        s.strands += hair.strands;
        s.segments += hair.segments;
        s.instancedHairBLASes += n;
        s.instancedStrands += hair.strands * n;
        s.instancedSegments += hair.segments * n;
        if (r->blas->invalid) {
          s.invalidHairBLASes += 1;
          s.invalidStrands += hair.strands;
          s.invalidSegments += hair.segments;
        }
      }
      if (r->blas->buildOrder.count && r->blas->buildOrder[0]->hairSegmentBoxes > 0) hasHairGeometry = true;
    };
    visit(top);
    for (BLASRecord* child : top->children) visit(child);
    top->groupSize = built;
    for (BLASRecord* child : top->children) child->groupSize = built;
    int32_t i = 0;
    for (auto inst = top->instances.begin(); inst != top->instances.end(); ++inst, ++i) {
      // Each instance takes one descriptor per built member. With base 10, 3 instances and 2 built
      // members the instances start at 10, 12 and 14, and the next structure at 16.
      inst.value().firstDescIndex = built ? base + i * built : -1;
      inst.value().descCount = built;
    }
    instanceDescCount += n * built;
  }
  return instanceDescCount;
}

// Fills the layout that assignDescriptorRanges made, so that must have run since the last
// structural change, and out needs room for instanceDescCount entries. Returns the highest
// instance id written, or -1 for none.
int32_t TLASWrapper::writeInstanceDescriptors(int device, D3D12_RAYTRACING_INSTANCE_DESC* out) const {
  struct Entry {
    D3D12_GPU_VIRTUAL_ADDRESS address;
    uint32_t hitGroupBase;
  };
  int32_t highest = -1;
  std::vector<Entry> entries;
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
    const BLASRecord* top = it.value();
    if (top->parent) continue;
    entries.clear();
    auto gather = [&](const BLASRecord* r) {
      if (r->firstDescIndex == -1) return;
      const BLASWrapper::PerDevice* pd =
          device < r->blas->perDevice.count ? &r->blas->perDevice[device] : nullptr;
      // A structure missing on this device gets address 0, which D3D12 treats as an inactive
      // instance. The slot must still be written so the numbering holds.
      const D3D12_GPU_VIRTUAL_ADDRESS address =
          pd && pd->structure.resource() ? pd->structure.resource()->GetGPUVirtualAddress() : 0;
      entries.push_back({address, r->hitGroupBase});
    };
    gather(top);
    for (const BLASRecord* child : top->children) gather(child);
    if (entries.empty()) continue;
    for (auto inst = top->instances.begin(); inst != top->instances.end(); ++inst) {
      const InstanceRecord& r = inst.value();
      if (r.firstDescIndex < 0) continue;
      for (size_t e = 0; e < entries.size(); ++e) {
        D3D12_RAYTRACING_INSTANCE_DESC& d = out[r.firstDescIndex + int32_t(e)];
        writeRows(r.transform, d.Transform);
        // Shaders find the instance data by this id. The D3D12 field has 24 bits, so ids have to
        // stay below 16777216.
        d.InstanceID = uint32_t(inst.key());
        d.InstanceMask = descriptorMask(r);
        d.InstanceContributionToHitGroupIndex = entries[e].hitGroupBase;
        d.Flags = r.instanceFlags;
        d.AccelerationStructure = entries[e].address;
      }
      highest = std::max(highest, inst.key());
    }
  }
  return highest;
}

uint64_t TLASWrapper::instanceDataSize() const {
  // Records are addressed by id, gaps included: ids 0 and 7 alone need room for eight.
  return kInstanceDataSize * uint64_t(m_instances.highestOwned() + 1);
}

// Writes each instance at its id and leaves the gaps between ids untouched. Instances that do not
// fit into size are skipped, and the result tells whether any written one has scaled UVs.
bool TLASWrapper::writeAllInstanceData(uint8_t* out, uint64_t size) const {
  bool scaled = false;
  for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it)
    for (auto inst = it.value()->instances.begin(); inst != it.value()->instances.end(); ++inst) {
      const uint64_t at = kInstanceDataSize * uint64_t(inst.key());
      if (at + kInstanceDataSize > size) continue;
      HLSLInstanceData data;
      fillInstanceData(inst.value(), data);
      std::memcpy(out + at, &data, sizeof data);
      scaled |= inst.value().uvwScaled;
    }
  return scaled;
}

void TLASWrapper::fillInstanceData(const InstanceRecord& r, HLSLInstanceData& out) const {
  std::memcpy(out.objectToWorld, &r.transform, sizeof out.objectToWorld);
  const ZUtils::Vector x = r.transform.m.c[0], y = r.transform.m.c[1], z = r.transform.m.c[2];
  const ZUtils::Vector yz = ZUtils::cross(y, z), zx = ZUtils::cross(z, x), xy = ZUtils::cross(x, y);
  // The triple product of the axes: zero for a flattened instance, negative for a mirrored one. A
  // scale of 2 on each axis gives 8.
  const float det = ZUtils::dot(x, yz);
  // The inverse's rows are the cross products over the determinant.
  ZUtils::Transform inverse{ZUtils::Matrix(), ZUtils::Vector()};
  if (det != 0.0f) {
    const float s = 1.0f / det;
    const ZUtils::Vector rows[3] = {yz * s, zx * s, xy * s};
    // Turns the inverse's rows back into columns for storage. For scale 2 and offset (4, 0, 0), yz
    // is (4, 0, 0) and the first row (0.5, 0, 0), so the inverse offset is -2 in x.
    for (int c = 0; c < 3; ++c) inverse.m.c[c] = ZUtils::Vector(rows[0][c], rows[1][c], rows[2][c]);
    const ZUtils::Vector& o = r.transform.offset;
    inverse.offset =
        ZUtils::Vector(-ZUtils::dot(rows[0], o), -ZUtils::dot(rows[1], o), -ZUtils::dot(rows[2], o));
  } else {
    // A flattened transform has no inverse, so zeros are stored instead of the infinities a
    // division would give.
    for (int c = 0; c < 3; ++c) inverse.m.c[c] = ZUtils::Vector();
  }
  std::memcpy(out.worldToObject, &inverse, sizeof out.worldToObject);
  const float sign = det < 0.0f ? -1.0f : 1.0f;
  // The cross products without the division transform normals correctly up to length, and stay
  // finite for a zero determinant. The sign keeps a mirrored instance's normals from flipping.
  const ZUtils::Vector normal[3] = {yz * sign, zx * sign, xy * sign};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) out.normalMatrix[3 * c + i] = normal[c][i];
  out.minInverseScale = std::min({inverse.m.c[0].length(), inverse.m.c[1].length(), inverse.m.c[2].length()});
  out.faceVisibilityOffset = faceVisibilityOffset(r.faceVisibilityHandle);
  // The mirrored and face list bits are added to the shader's copy only; the record's own word,
  // which uses and comparisons rely on, stays without them.
  out.materialWord = r.materialWord | (det < -1e-12f ? InstanceMaterial::kMirrored : 0) |
                     (out.faceVisibilityOffset >= 0 ? InstanceMaterial::kHasFaceVisibility : 0);
  out.movingSlot = r.movingSlot;
  out.includeExcludeLow = uint32_t(r.includeExcludeMask);
  out.includeExcludeHigh = uint32_t(r.includeExcludeMask >> 32);
  out.objectId = r.objectId;
  out.handle = r.handle;
  out.nameHash = r.nameHash;
  out.sceneNameHash = r.sceneNameHash;
  out.userValue = r.userValue;
  std::memcpy(out.colour, r.colour, sizeof out.colour);
  std::memcpy(out.rcuv, r.rcuv, sizeof out.rcuv);
  std::memcpy(out.combinedUvwScale, r.combinedUvwScale, sizeof out.combinedUvwScale);
  std::memcpy(out.uvwScale, r.uvwScale, sizeof out.uvwScale);
}

// Patches one set of mapped buffers and reports the touched byte ranges and whether the top-level
// structure needs a rebuild. The entries in m_dirty are kept, so the same changes can be applied
// to further buffers.
TLASWrapper::DirtyApplyResult TLASWrapper::applyDirtyEntries(const MappedInstanceBuffers& buffers) {
  DirtyApplyResult result;
  constexpr uint64_t kDesc = sizeof(D3D12_RAYTRACING_INSTANCE_DESC);
  for (auto it = m_dirty.begin(); it != m_dirty.end(); ++it) {
    const int32_t id = it.key();
    const uint32_t bits = it.value();
    const InstanceRecord* r = getInstance(id);
    // The instance may have been removed after it was marked.
    if (!r) continue;
    // Without descriptors, or with a range beyond the mapped buffer, count becomes 0 and the
    // descriptor writes are skipped, while the instance data below is still updated.
    const bool hasDescs = buffers.descriptors && r->firstDescIndex >= 0 &&
                          uint64_t(r->firstDescIndex) + uint64_t(r->descCount) <= buffers.descriptorCount;
    const int32_t count = hasDescs ? r->descCount : 0;
    auto cover = [&](uint64_t& low, uint64_t& high, uint64_t from, uint64_t to) {
      low = std::min(low, from);
      high = std::max(high, to);
    };
    if (bits & (kDirtyTransform | kDirtyMask | kDirtyFlags)) result.descriptorsTouched = true;
    if (bits & kDirtyTransform) {
      for (int32_t k = 0; k < count; ++k)
        writeRows(r->transform, buffers.descriptors[r->firstDescIndex + k].Transform);
      result.rebuild = true;
    }
    if (bits & (kDirtyMask | kDirtyFlags)) {
      // Only a change of the ray classes needs a rebuild; the overlay bit
      // alone is updated in place.
      if ((bits & kDirtyMask) && count > 0 &&
          ((r->materialMask & r->visibilityMask) & 0x7f) !=
              (buffers.descriptors[r->firstDescIndex].InstanceMask & 0x7fu))
        result.rebuild = true;
      // The new mask is written only after the comparison above, which reads the old one from the
      // descriptor. Going from 0x83 to 0x03 leaves the low seven bits equal and asks for no
      // rebuild.
      for (int32_t k = 0; k < count; ++k) {
        D3D12_RAYTRACING_INSTANCE_DESC& d = buffers.descriptors[r->firstDescIndex + k];
        if (bits & kDirtyMask) d.InstanceMask = descriptorMask(*r);
        if (bits & kDirtyFlags) {
          d.Flags = r->instanceFlags;
          result.rebuild = true;
        }
      }
    }
    if (count > 0 && (bits & (kDirtyTransform | kDirtyMask | kDirtyFlags)))
      cover(result.descLow, result.descHigh, kDesc * uint64_t(r->firstDescIndex),
            kDesc * uint64_t(r->firstDescIndex + count));
    // Mask and flag changes alone are not listed here because both live in the descriptors, not in
    // the shader record.
    if ((bits & (kDirtyTransform | kDirtyMaterial | kDirtyIncludeExclude)) && buffers.instanceData) {
      const uint64_t at = kInstanceDataSize * uint64_t(id);
      if (at + kInstanceDataSize <= buffers.instanceDataSize) {
        HLSLInstanceData data;
        // The record is rebuilt whole, whichever bit was set, so fields derived from several
        // inputs, such as the material word with its mirrored bit, stay consistent.
        fillInstanceData(*r, data);
        std::memcpy(buffers.instanceData + at, &data, sizeof data);
        if (r->uvwScaled) hasUvwScaledInstances = true;
        cover(result.dataLow, result.dataHigh, at, at + kInstanceDataSize);
      }
    }
  }
  return result;
}

}  // namespace zvdx
