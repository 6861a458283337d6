#include "zvdx/scene/transform_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/graph.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

constexpr const char* kTreeParentSlot = "parent";
constexpr const char* kTreeChildrenSlot = "children";

const ZUtils::CharString& sharedEmptyName() {
  static const ZUtils::CharString empty;
  return empty;
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Normalises v into out unless it is too short against its own largest
// component (zero, NaN or infinite).
bool normalizeColumn(const double v[3], double out[3]) {
  const double length = std::sqrt(dot3(v, v));
  const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  if (!(length * 1e18 > largest)) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i] / length;
  return true;
}

bool nearIdentity(const ZUtils::Matrix& m) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (!(std::fabs(m[c][r] - (c == r ? 1.0f : 0.0f)) <= 1e-6f)) return false;
  return true;
}

GraphSlot childrenSlot(MovableUID id) { return {Graph::kObjectNode, id, kTreeChildrenSlot}; }
GraphSlot parentSlot(MovableUID id) { return {Graph::kObjectNode, id, kTreeParentSlot}; }

}  // namespace

DecomposedTransform DecomposedTransform::decompose(const ZUtils::Transform& t) {
  DecomposedTransform d;
  d.rotation = t.m;
  d.stretch = ZUtils::Matrix(ZUtils::Vector(), ZUtils::Vector(), ZUtils::Vector());
  d.offset = t.offset;
  // Double precision keeps the rotation orthonormal to float rounding even
  // for badly conditioned matrices.
  double m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = t.m[c][r];
  double r0[3], r1[3], r2[3];
  if (normalizeColumn(m[0], r0)) {
    const double d01 = dot3(r0, m[1]);
    const double v[3] = {m[1][0] - d01 * r0[0], m[1][1] - d01 * r0[1], m[1][2] - d01 * r0[2]};
    if (normalizeColumn(v, r1)) {
      const double d02 = dot3(r0, m[2]), d12 = dot3(r1, m[2]);
      const double w[3] = {m[2][0] - d02 * r0[0] - d12 * r1[0], m[2][1] - d02 * r0[1] - d12 * r1[1],
                           m[2][2] - d02 * r0[2] - d12 * r1[2]};
      if (normalizeColumn(w, r2)) {
        double s22 = dot3(r2, m[2]);
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                           m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                           m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
        // A reflection goes into the stretch, so the rotation stays proper.
        if (det < 0.0) {
          for (double& x : r2) x = -x;
          s22 = -s22;
        }
        d.rotation = ZUtils::Matrix(ZUtils::Vector(float(r0[0]), float(r0[1]), float(r0[2])),
                                    ZUtils::Vector(float(r1[0]), float(r1[1]), float(r1[2])),
                                    ZUtils::Vector(float(r2[0]), float(r2[1]), float(r2[2])));
        d.stretch = ZUtils::Matrix(ZUtils::Vector(float(dot3(r0, m[0])), 0, 0),
                                   ZUtils::Vector(float(d01), float(dot3(r1, m[1])), 0),
                                   ZUtils::Vector(float(d02), float(d12), float(s22)));
      }
    }
  }
  // Pure rotations and pure stretches come back exactly as given.
  if (nearIdentity(d.stretch)) {
    d.stretch = ZUtils::Matrix();
    d.rotation = t.m;
  } else if (nearIdentity(d.rotation)) {
    d.rotation = ZUtils::Matrix();
    d.stretch = t.m;
  }
  return d;
}

ZUtils::Transform relativeTransform(const ZUtils::Transform& parent, const ZUtils::Transform& world) {
  double p[3][3], inverse[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] = parent.m[c][r];
  const double det = ZUtils::invert3x3(p, inverse);
  if (!(std::fabs(det) >= 1e-30) || !std::isfinite(det)) return world;
  // The inverse's offset is -(inverse x parent offset), so the local offset is
  // inverse x (world offset - parent offset).
  const double shift[3] = {double(world.offset.x) - parent.offset.x, double(world.offset.y) - parent.offset.y,
                           double(world.offset.z) - parent.offset.z};
  ZUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      out.m[c][r] = float(inverse[r][0] * world.m[c][0] + inverse[r][1] * world.m[c][1] +
                          inverse[r][2] * world.m[c][2]);
    out.offset[r] = float(inverse[r][0] * shift[0] + inverse[r][1] * shift[1] + inverse[r][2] * shift[2]);
  }
  // A parent that is nearly singular overflows the float range: treated as
  // singular.
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(out.m.element(k))) return world;
  for (int r = 0; r < 3; ++r)
    if (!std::isfinite(out.offset[r])) return world;
  return out;
}

ZUtils::Transform makeUpAxisTransform(const TransformTree::UpAxisConversion& conversion) {
  const float s = conversion.scale;
  if (conversion.mode == 0 && std::fabs(double(s) - 1.0) <= 1e-12) return {};
  if (conversion.mode == 1) return {ZUtils::Matrix({s, 0, 0}, {0, 0, s}, {0, -s, 0}), ZUtils::Vector()};
  if (conversion.mode == 2) return {ZUtils::Matrix({s, 0, 0}, {0, 0, -s}, {0, s, 0}), ZUtils::Vector()};
  return {ZUtils::Matrix({s, 0, 0}, {0, s, 0}, {0, 0, s}), ZUtils::Vector()};
}

TransformTree::TransformTree(Scene* scene, Graph& graph, MaterialManager* materials)
    : selection(scene), m_graph(graph), m_materials(materials) {}

TransformTree::~TransformTree() { clear(); }

// --- Records ---

MovableUID TransformTree::addObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                    const ZUtils::CharString& name, const ZUtils::CharString& originalName,
                                    MovableUID parent, bool loadFlag, int32_t instanceId, uint8_t linkKind) {
  if (m_detachedMode) return kInvalidMovableUID;
  const MovableUID id = recordCount();
  ObjectRecord record;
  record.parent = kNotLinked;
  record.instanceId = instanceId;
  record.nameIndex = int32_t(m_names.size());
  record.flags = loadFlag ? kLoadFlag : 0;
  record.pivot = pivot;
  m_names.push_back(name);
  m_originalNames.push_back(originalName);
  if (parent != kNotLinked && !validId(parent)) parent = kInvalidMovableUID;
  const DecomposedTransform decomposed = DecomposedTransform::decompose(world);
  if (parent >= 0) {
    record.worldTransformIndex = int32_t(m_worldTransforms.size());
    m_worldTransforms.push_back(decomposed);
    record.ownTransform =
        DecomposedTransform::decompose(relativeTransform(getTransform(parent), decomposed.toTransform()));
  } else {
    record.ownTransform = decomposed;
  }
  m_records.push_back(record);
  if (parent != kNotLinked) {
    linkToParent(parent, id, linkKind);
    enterPath(id);
  }
  if (instanceId != -1) m_instances[instanceId] = id;
  return id;
}

void TransformTree::updateObject(MovableUID id, const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                 int32_t instanceId) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  record.pivot = pivot;
  worldStorage(record) = DecomposedTransform::decompose(world);
  if (instanceId != -1) {
    record.instanceId = instanceId;
    m_instances[instanceId] = id;
  }
}

const TransformTree::DetachedObject* TransformTree::detached(MovableUID id) const {
  auto it = m_detached.find(id);
  return it == m_detached.end() ? nullptr : &it.value();
}

TransformTree::DetachedObject* TransformTree::findDetachedObject(MovableUID id) {
  auto it = m_detached.find(id);
  return it == m_detached.end() ? nullptr : &it.value();
}

DecomposedTransform& TransformTree::worldStorage(ObjectRecord& record) {
  return record.worldTransformIndex >= 0 ? m_worldTransforms[record.worldTransformIndex]
                                         : record.ownTransform;
}

const DecomposedTransform& TransformTree::worldStorage(const ObjectRecord& record) const {
  return record.worldTransformIndex >= 0 ? m_worldTransforms[record.worldTransformIndex]
                                         : record.ownTransform;
}

int32_t TransformTree::getInstanceId(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->instanceId : -1;
  }
  return validId(id) ? m_records[id].instanceId : -1;
}

void TransformTree::setInstanceId(MovableUID id, int32_t instanceId) {
  int32_t* field = nullptr;
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) field = &d->instanceId;
  } else if (validId(id)) {
    field = &m_records[id].instanceId;
  }
  if (!field) return;
  if (*field != -1) eraseInstance(*field, id);
  if (instanceId != -1) m_instances[instanceId] = id;
  *field = instanceId;
}

MovableUID TransformTree::findObjectByInstance(int32_t instanceId) const {
  auto it = m_instances.find(instanceId);
  return it == m_instances.end() ? kInvalidMovableUID : it.value();
}

ZUtils::Transform TransformTree::getTransform(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->world : ZUtils::Transform();
  }
  return validId(id) ? worldStorage(m_records[id]).toTransform() : ZUtils::Transform();
}

ZUtils::Vector TransformTree::getPivot(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->pivot : ZUtils::Vector();
  }
  return validId(id) ? m_records[id].pivot : ZUtils::Vector();
}

const ZUtils::CharString& TransformTree::getName(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->name : sharedEmptyName();
  }
  return validId(id) ? m_names[m_records[id].nameIndex] : sharedEmptyName();
}

const ZUtils::CharString& TransformTree::getOriginalName(MovableUID id) const {
  if (m_detachedMode || !validId(id)) return sharedEmptyName();
  return m_originalNames[m_records[id].nameIndex];
}

bool TransformTree::fullPath(MovableUID id, std::string& out) const {
  out.clear();
  if (!validId(id)) return false;
  // The chain from the top-most linked ancestor down to the object; a broken
  // cycle ends after as many steps as there are records.
  MovableUID inlineChain[32];
  std::vector<MovableUID> longChain;
  int32_t depth = 0;
  for (MovableUID p = id; validId(p) && depth < recordCount(); p = m_records[p].parent) {
    if (depth < 32) {
      inlineChain[depth] = p;
    } else {
      if (longChain.empty()) longChain.assign(inlineChain, inlineChain + 32);
      longChain.push_back(p);
    }
    ++depth;
  }
  const MovableUID* chain = longChain.empty() ? inlineChain : longChain.data();
  for (int32_t i = depth - 1; i >= 0; --i) {
    const char* name = m_names[m_records[chain[i]].nameIndex].ptr();
    if (i == depth - 1) {
      if (name) out += name;
    } else if (name && name[0]) {
      out += '/';
      out += name;
    }
  }
  return true;
}

ZUtils::CharString TransformTree::getFullPath(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->name : ZUtils::CharString();
  }
  std::string path;
  if (!fullPath(id, path)) return {};
  return ZUtils::CharString(path.c_str());
}

MovableUID TransformTree::findObjectByPath(const ZUtils::CharString& path) const {
  if (path.isEmpty()) return kInvalidMovableUID;
  auto it = m_paths.find(path.ptr());
  return it == m_paths.end() ? kInvalidMovableUID : it.value();
}

void TransformTree::enterPath(MovableUID id) {
  if (fullPath(id, m_pathBuffer) && !m_pathBuffer.empty()) m_paths.findOrInsert(m_pathBuffer.c_str(), id);
}

void TransformTree::erasePath(const ZUtils::CharString& path, MovableUID id) {
  if (path.isEmpty()) return;
  auto it = m_paths.find(path.ptr());
  if (it != m_paths.end() && it.value() == id) m_paths.erase(path.ptr());
}

void TransformTree::eraseInstance(int32_t instanceId, MovableUID id) {
  auto it = m_instances.find(instanceId);
  if (it != m_instances.end() && it.value() == id) m_instances.erase(instanceId);
}

MovableObject* TransformTree::getMovableObject(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->object : nullptr;
  }
  return validId(id) ? m_records[id].object : nullptr;
}

void TransformTree::setMovableObject(MovableUID id, MovableObject* object) {
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) d->object = object;
  } else if (validId(id)) {
    m_records[id].object = object;
  }
}

void TransformTree::setUpAxisConversion(MovableUID id, UpAxisConversion conversion) {
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) d->upAxis = conversion;
  } else if (validId(id)) {
    m_records[id].upAxis = conversion;
  }
}

bool TransformTree::isHiddenFromOutliner(MovableUID id) const {
  return !m_detachedMode && validId(id) && m_records[id].hiddenFromOutliner != 0;
}

bool TransformTree::isPlainNode(MovableUID id) const {
  if (m_detachedMode || !validId(id)) return true;
  return m_records[id].instanceId == -1 && !m_records[id].object;
}

void TransformTree::moveMaterialUse(int32_t from, int32_t to) {
  if (!m_materials) return;
  if (MaterialManager::MaterialEx* old = m_materials->getMaterial(from)) {
    const int32_t before = old->useCount;
    m_materials->addMaterialUse(from, -1);
    if (before == 1 || before == 0) m_materials->needsUpload = true;
  }
  if (MaterialManager::MaterialEx* fresh = m_materials->getMaterial(to)) {
    const int32_t before = fresh->useCount;
    m_materials->addMaterialUse(to, 1);
    if (before == -1 || before == 0) m_materials->needsUpload = true;
  }
}

void TransformTree::setMaterial(MovableUID id, int32_t materialIndex) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  if (!record.object || record.materialIndex == materialIndex) return;
  moveMaterialUse(record.materialIndex, materialIndex);
  record.materialIndex = materialIndex;
  record.object->onMaterialAssigned(materialIndex);
}

MovableUID TransformTree::addDetachedObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                            int32_t instanceId, const ZUtils::CharString& name) {
  if (!m_detachedMode) return kInvalidMovableUID;
  const MovableUID id = m_nextDetachedId++;
  DetachedObject& d = m_detached[id];
  d.instanceId = instanceId;
  d.pivot = pivot;
  d.world = world;
  d.name = name;
  if (!name.isEmpty()) m_paths.findOrInsert(name.ptr(), id);
  if (instanceId != -1) m_instances[instanceId] = id;
  return id;
}

// --- Hierarchy ---

void TransformTree::linkToParent(MovableUID parent, MovableUID child, uint8_t kind) {
  if (m_detachedMode || !validId(child)) return;
  m_graph.connect(parentSlot(child), childrenSlot(parent), kind);
  m_records[child].parent = parent;
}

void TransformTree::unlinkFromParent(MovableUID child) {
  if (m_detachedMode || !validId(child)) return;
  const MovableUID parent = m_records[child].parent;
  if (parent == kNotLinked) return;
  m_graph.disconnect(parentSlot(child), childrenSlot(parent), 0);
  m_graph.disconnect(parentSlot(child), childrenSlot(parent), 1);
}

void TransformTree::getChildren(MovableUID id, ZUtils::Table<MovableUID, 100>& out,
                                MovableUID exclude) const {
  if (m_detachedMode) return;
  const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
    if (c->sourceType() == Graph::kObjectNode && c->sourceId() != exclude) out.append(c->sourceId());
}

void TransformTree::collectSubtree(MovableUID id, ZUtils::Table<MovableUID, 100>& out, bool onlyWithPayload) {
  if (m_detachedMode || !validId(id)) return;
  if (visitedFlags.count < recordCount()) {
    const int32_t old = visitedFlags.count;
    visitedFlags.setCount(recordCount());
    std::memset(visitedFlags.items + old, 0, size_t(recordCount() - old));
  }
  // Pre-order without recursion: children are pushed last to first.
  std::vector<MovableUID> stack{id};
  while (!stack.empty()) {
    const MovableUID next = stack.back();
    stack.pop_back();
    if (visitedFlags[next]) continue;
    visitedFlags[next] = 1;
    if (!onlyWithPayload || !isPlainNode(next)) out.append(next);
    const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(next));
    for (const Graph::Connection* c = list ? list->tail() : nullptr; c; c = c->previous(Graph::kByTargetSlot))
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) stack.push_back(c->sourceId());
  }
}

void TransformTree::forEachInSubtree(const std::function<bool(MovableUID)>& filter,
                                     const std::function<void(MovableUID)>& visitor, MovableUID root) const {
  if (m_detachedMode || (root != kInvalidMovableUID && !validId(root))) return;
  // Each frame's children are taken when it is entered, so callbacks may
  // change the graph below objects already entered.
  struct Frame {
    MovableUID id;
    size_t begin, next, end;
  };
  std::vector<Frame> frames;
  std::vector<MovableUID> pending;
  auto enter = [&](MovableUID id) {
    if (id != kInvalidMovableUID && filter && !filter(id)) return;
    const size_t begin = pending.size();
    const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
    for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) pending.push_back(c->sourceId());
    frames.push_back({id, begin, begin, pending.size()});
  };
  enter(root);
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.end) {
      enter(pending[top.next++]);
      continue;
    }
    const MovableUID id = top.id;
    pending.resize(top.begin);
    frames.pop_back();
    if (id != kInvalidMovableUID && visitor) visitor(id);
  }
}

TransformTree::RemovedObject TransformTree::removeObject(MovableUID id) {
  RemovedObject result;
  if (m_detachedMode) {
    auto it = m_detached.find(id);
    if (it == m_detached.end()) return result;
    const DetachedObject& d = it.value();
    result = {d.instanceId, d.object};
    erasePath(d.name, id);
    if (d.instanceId != -1) eraseInstance(d.instanceId, id);
    m_detached.erase(id);
    return result;
  }
  if (!validId(id)) return result;
  result = {m_records[id].instanceId, m_records[id].object};
  const MovableUID parent = m_records[id].parent;

  // The descendants' paths lose the removed object's name (or the "/" an
  // empty name at the top gave them).
  std::vector<std::pair<MovableUID, ZUtils::CharString>> oldPaths;
  forEachInSubtree(
      [&](MovableUID d) {
        if (d != id && !(m_records[d].flags & kDeleted)) oldPaths.emplace_back(d, getFullPath(d));
        return true;
      },
      nullptr, id);

  unlinkFromParent(id);
  struct ChildLink {
    MovableUID id;
    uint8_t kind;
  };
  std::vector<ChildLink> children;
  const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
    if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId()))
      children.push_back({c->sourceId(), uint8_t(c->kind() != 0 ? 1 : 0)});
  const ZUtils::Transform parentWorld = getTransform(parent);
  for (const ChildLink& child : children) {
    ObjectRecord& record = m_records[child.id];
    // Each child keeps its place in the world, stored as the invariant asks
    // for its new parent.
    const DecomposedTransform world = worldStorage(record);
    if (parent == kNotLinked) {
      record.parent = kNotLinked;
    } else {
      m_graph.connect(parentSlot(child.id), childrenSlot(parent), child.kind);
      record.parent = parent;
    }
    if (parent >= 0) {
      if (record.worldTransformIndex < 0) {
        record.worldTransformIndex = int32_t(m_worldTransforms.size());
        m_worldTransforms.push_back(world);
      }
      record.ownTransform =
          DecomposedTransform::decompose(relativeTransform(parentWorld, world.toTransform()));
    } else {
      record.worldTransformIndex = -1;
      record.ownTransform = world;
    }
  }
  m_graph.removeAllConnections(childrenSlot(id));
  markObjectDeleted(id);
  for (const auto& [d, path] : oldPaths) {
    erasePath(path, d);
    if (m_records[d].parent != kNotLinked) enterPath(d);
  }
  return result;
}

void TransformTree::markObjectDeleted(MovableUID id) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  if (record.instanceId != -1) {
    eraseInstance(record.instanceId, id);
    record.instanceId = -1;
  }
  moveMaterialUse(record.materialIndex, kInvalidMaterialIndex);
  record.materialIndex = kInvalidMaterialIndex;
  record.object = nullptr;
  erasePath(getFullPath(id), id);
  record.flags |= kDeleted;
}

void TransformTree::removeNestedObjects(ZUtils::Table<MovableUID, 100>& ids) const {
  if (m_detachedMode) return;
  Selection set;
  set.add(ids);
  for (MovableUID id : ids) {
    if (!validId(id)) continue;
    int32_t steps = 0;
    for (MovableUID p = m_records[id].parent; validId(p) && steps < recordCount();
         p = m_records[p].parent, ++steps) {
      if (set.contains(p)) {
        set.remove(id);
        break;
      }
    }
  }
  if (set.count() < ids.count) set.getIds(ids);
}

void TransformTree::releaseMovableObjects(AnimSequenceSet& animation) {
  auto release = [&](MovableObject*& object) {
    if (!object) return;
    // Lights belong to the scene's light table.
    if (object->type != kObjectLight) {
      animation.destroyList(&object->tracks);
      delete object;
    }
    object = nullptr;
  };
  for (ObjectRecord& record : m_records) {
    if (record.object) moveMaterialUse(record.materialIndex, kInvalidMaterialIndex);
    record.materialIndex = kInvalidMaterialIndex;
    release(record.object);
  }
  for (auto it = m_detached.begin(); it != m_detached.end(); ++it) release(it.value().object);
}

// --- Selection ---

void TransformTree::modifySelection(Selection& target, const ZUtils::Table<MovableUID, 100>& ids,
                                    SelectionMode mode) {
  if (m_detachedMode) return;
  auto note = [](ZUtils::Table<MovableUID, 100>* changes, MovableUID id) {
    if (changes) changes->append(id);
  };
  if (mode == kSelectReplace) {
    if (deselectedChanges) target.getIds(*deselectedChanges);
    target.clear();
    mode = kSelectAdd;
  }
  const bool recording = deselectedChanges || selectedChanges;
  switch (mode) {
    case kSelectToggle:
      for (MovableUID id : ids) {
        if (target.remove(id)) {
          note(deselectedChanges, id);
        } else {
          target.add(id);
          note(selectedChanges, id);
        }
      }
      break;
    case kSelectAdd:
      if (!recording) {
        target.add(ids);
        break;
      }
      for (MovableUID id : ids) {
        const bool fresh = !target.contains(id);
        target.add(id);
        if (fresh) note(selectedChanges, id);
      }
      break;
    case kSelectRemove:
      if (!recording) {
        target.remove(ids);
        break;
      }
      for (MovableUID id : ids)
        if (target.remove(id)) note(deselectedChanges, id);
      break;
    default:
      break;
  }
}

void TransformTree::clear() {
  m_records.clear();
  m_worldTransforms.clear();
  m_instances.clear();
  std::vector<ZUtils::CharString>().swap(m_names);
  std::vector<ZUtils::CharString>().swap(m_originalNames);
  m_paths.clear();
  selection.clear();
  visitedFlags.setCount(0);
  m_detached.clear();
  m_detachedMode = false;
  m_nextDetachedId = 0;
}

}  // namespace zvdx
