/*
 * Stores the scene's objects as records in one vector, where an object's id is its index, so a
 * record is flagged deleted instead of erased and its id is not reused before clear(). An id is
 * checked with isValid before its record is touched, and a bad one gives a no-op or an empty
 * answer. Transforms and pivots are kept in world space, so moving an object with its descendants
 * means rewriting every one of them, through one shared delta. Path lookups use an index that
 * renames, reparenting and deletions only mark stale; the next lookup rebuilds it.
 */
#include "zvdx/scene/object_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zvdx {

// Follows from t1.m * (t2.m * p + t2.offset) + t1.offset. With t1 scaling by 2 and offset (1,0,0),
// and t2 a pure offset (3,0,0), the combined offset is 2 * 3 + 1 = 7 along x.
ZUtils::Transform combineTransforms(const ZUtils::Transform& t1, const ZUtils::Transform& t2) {
  return {t1.m * t2.m, t1.m * t2.offset + t1.offset};
}

// Solving q = M * p + o for p gives M⁻¹ * q - M⁻¹ * o, so the inverse's offset is the negated,
// inverse-mapped original offset.
ZUtils::Transform inverseTransform(const ZUtils::Transform& t) {
  const ZUtils::Matrix& m = t.m;
  // Cofactors in double precision; columns c[0..2].
  const double a = m.c[0].x, b = m.c[1].x, c = m.c[2].x;
  const double d = m.c[0].y, e = m.c[1].y, f = m.c[2].y;
  const double g = m.c[0].z, h = m.c[1].z, k = m.c[2].z;
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  // The determinant shrinks with the cube of a uniform scale: a scale of 1e-11 gives 1e-33 and
  // counts as singular.
  if (std::fabs(det) < 1e-30) return {};
  const double s = 1.0 / det;
  // Each braced triple is a column of the inverse: the transposed cofactors divided by the
  // determinant.
  ZUtils::Matrix inv({float((e * k - f * h) * s), float((f * g - d * k) * s), float((d * h - e * g) * s)},
                     {float((c * h - b * k) * s), float((a * k - c * g) * s), float((b * g - a * h) * s)},
                     {float((b * f - c * e) * s), float((c * d - a * f) * s), float((a * e - b * d) * s)});
  const ZUtils::Vector o = inv * t.offset;
  return {inv, ZUtils::Vector(-o.x, -o.y, -o.z)};
}

// A parent that is not valid puts the object at the top level. The pivot starts at the transform's
// offset, the object's own origin in world space.
MovableUID ObjectTable::addObject(const ZUtils::Transform& transform, const ZUtils::CharString& name,
                                  const ZUtils::CharString& sourceName, MovableUID parent, uint8_t flag,
                                  int32_t instanceId) {
  const MovableUID id = MovableUID(m_records.size());
  Record r;
  r.name = name;
  r.sourceName = sourceName;
  r.world = transform;
  r.pivot = transform.offset;
  r.flag = flag;
  r.instanceId = instanceId;
  r.parent = isValid(parent) ? parent : kInvalidMovableUID;
  m_records.push_back(std::move(r));
  // The parent's record is looked up only after the push_back, which may have moved all records in
  // memory.
  if (isValid(parent)) m_records[size_t(parent)].children.push_back(id);
  // A stale index needs no entry here, since the rebuild walks all live records, this one
  // included.
  if (!m_pathsDirty) indexPath(id);
  return id;
}

MovableUID ObjectTable::addObject(const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                                  const ZUtils::CharString& name, const ZUtils::CharString& sourceName,
                                  MovableUID parent, uint8_t flag, int32_t instanceId) {
  const MovableUID id = addObject(transform, name, sourceName, parent, flag, instanceId);
  m_records[size_t(id)].pivot = transform * localPivot;
  return id;
}

MovableUID ObjectTable::addDetachedObject(const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                                          int32_t instanceId, const char* name) {
  const MovableUID id = MovableUID(m_records.size());
  Record r;
  r.name = name;
  r.sourceName = name;
  r.world = transform;
  r.pivot = transform * localPivot;
  r.instanceId = instanceId;
  m_records.push_back(std::move(r));
  return id;
}

// Descendants keep their world transforms. A negative instanceId leaves the existing instance link
// in place.
void ObjectTable::updateObject(MovableUID id, const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                               int32_t instanceId) {
  if (!isValid(id) || readOnly) return;
  Record& r = m_records[size_t(id)];
  r.world = transform;
  r.pivot = transform * localPivot;
  if (instanceId >= 0) r.instanceId = instanceId;
}

void ObjectTable::setLoadData(MovableUID id, int32_t upAxisMode, float scale) {
  if (!isValid(id)) return;
  m_records[size_t(id)].upAxisMode = upAxisMode;
  m_records[size_t(id)].loadScale = scale;
}

void ObjectTable::updateSubtree(MovableUID) { m_pathsDirty = true; }

// The pivot is converted with the world transform stored at this moment, so a new transform has to
// be set before its pivot.
void ObjectTable::setPivotRaw(MovableUID id, const ZUtils::Vector& localPivot) {
  if (isValid(id)) m_records[size_t(id)].pivot = m_records[size_t(id)].world * localPivot;
}

ZUtils::Vector ObjectTable::getLocalPivot(MovableUID id) const {
  if (!isValid(id)) return {};
  const Record& r = m_records[size_t(id)];
  if (r.pivot == r.world.offset) return {};  // exact for the common case
  return inverseTransform(r.world) * r.pivot;
}

void ObjectTable::setWorldTransform(MovableUID id, const ZUtils::Transform& transform) {
  if (isValid(id)) m_records[size_t(id)].world = transform;
}

// Bits are only added here; those set earlier stay set.
void ObjectTable::setLoadFlags(MovableUID id, uint32_t bits) {
  if (isValid(id)) m_records[size_t(id)].loadFlags |= bits;
}

// Climbs the parent links and stops at the first parent that is not valid, so the path of a
// deleted object's child starts at that child.
ZUtils::CharString ObjectTable::getFullPath(MovableUID id) const {
  if (!isValid(id)) return {};
  std::vector<const char*> names;
  for (MovableUID p = id; isValid(p); p = m_records[size_t(p)].parent) {
    const char* n = m_records[size_t(p)].name.ptr();
    names.push_back(n ? n : "");
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // The separator depends on position as well as on text: an unnamed top object with a child A
    // gives "/A", not "A".
    if (!path.empty() || it != names.rbegin()) path += '/';
    path += *it;
  }
  return ZUtils::CharString(path.c_str());
}

// try_emplace keeps an existing entry, so of several objects sharing a path the lowest id is the
// one found.
void ObjectTable::indexPath(MovableUID id) const {
  const ZUtils::CharString path = getFullPath(id);
  m_paths.try_emplace(path.ptr() ? path.ptr() : "", id);
}

// Runs from const lookups and writes the mutable index, so even lookups must not overlap across
// threads.
void ObjectTable::rebuildPathIndex() const {
  m_paths.clear();
  for (size_t i = 0; i < m_records.size(); ++i)
    if (!m_records[i].deleted) indexPath(MovableUID(i));
  m_pathsDirty = false;
}

MovableUID ObjectTable::findObjectByName(const char* path) const {
  if (!path) return kInvalidMovableUID;
  if (m_pathsDirty) rebuildPathIndex();
  auto it = m_paths.find(path);
  return it == m_paths.end() || !isValid(it->second) ? kInvalidMovableUID : it->second;
}

// Recurses on the part before the last slash until a level exists. For Room/Furniture/Chairs with
// only Room present, the calls go down to Room, then Furniture is added under it and Chairs under
// Furniture. childExists is left untouched when the group had to be made, so the caller must set
// it beforehand.
MovableUID ObjectTable::findOrCreateGroupPath(const char* groupPath, const char* name, bool* childExists) {
  if (!groupPath || !groupPath[0]) return kInvalidMovableUID;
  if (MovableUID found = findObjectByName(groupPath); found >= 0) {
    if (childExists && name && name[0])
      *childExists = findObjectByName((std::string(groupPath) + "/" + name).c_str()) >= 0;
    return found;
  }
  const std::string path = groupPath;
  const size_t slash = path.rfind('/');
  MovableUID parent = kInvalidMovableUID;
  std::string leaf = path;
  if (slash != std::string::npos) {
    parent = findOrCreateGroupPath(path.substr(0, slash).c_str(), nullptr, nullptr);
    leaf = path.substr(slash + 1);
  }
  return addObject(ZUtils::Transform(), ZUtils::Vector(), leaf.c_str(), leaf.c_str(), parent, 0, -1);
}

// With the format " %d" and children Lamp and Lamp 3, the base Lamp gives Lamp 4; gaps are not
// filled. With Lamp alone the highest number stays 1 and the result is Lamp 2.
ZUtils::CharString ObjectTable::makeUniqueName(MovableUID parent, const char* base, const char* format) const {
  const std::string text = base ? base : "";
  const MovableUID owner = isValid(parent) ? parent : kInvalidMovableUID;
  bool taken = false;
  int highest = 1;
  char suffix[64];
  for (const Record& r : m_records) {
    if (r.deleted || r.parent != owner || !r.name.ptr()) continue;
    const std::string n = r.name.ptr();
    if (n == text) taken = true;
    if (n.size() <= text.size() || n.compare(0, text.size(), text) != 0) continue;
    // The child's number when its name is base + format of a number.
    int number = 0;
    const char* rest = n.c_str() + text.size();
    for (const char* c = rest; *c; ++c)
      if (*c >= '0' && *c <= '9') {
        number = std::atoi(c);
        break;
      }
    // Formatting the number again and comparing the whole remainder rejects near matches: for "
    // %d", both " 03" and " 3b" read as 3 but print as " 3", so neither counts.
    std::snprintf(suffix, sizeof suffix, format, number);
    if (number > highest && std::strcmp(suffix, rest) == 0) highest = number;
  }
  // Numbered siblings do not matter while the plain base is free.
  if (!taken) return ZUtils::CharString(text.c_str());
  std::snprintf(suffix, sizeof suffix, format, highest + 1);
  return ZUtils::CharString((text + suffix).c_str());
}

// Appends to out without emptying it. Released records remain in their parent's child list, hence
// the validity test.
void ObjectTable::getChildren(MovableUID id, ZUtils::Table<MovableUID, 100>& out, MovableUID leaveOut) const {
  if (!isValid(id)) return;
  for (MovableUID child : m_records[size_t(id)].children)
    if (child != leaveOut && isValid(child)) out.append(child);
}

// Ids start again at 0 afterwards, so ids kept from before must be dropped.
void ObjectTable::clear() {
  m_records.clear();
  m_paths.clear();
  m_pathsDirty = false;
  explicitSelection.clear();
  readOnly = false;
}

bool ObjectTable::isValid(MovableUID id) const {
  return id >= 0 && size_t(id) < m_records.size() && !m_records[size_t(id)].deleted;
}

int32_t ObjectTable::getInstanceId(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].instanceId : -1;
}

void ObjectTable::setInstanceId(MovableUID id, int32_t instanceId) {
  if (isValid(id)) m_records[size_t(id)].instanceId = instanceId;
}

// -1 marks a record without an instance, so negative ids are refused before the scan; otherwise
// the first unlinked record would match.
MovableUID ObjectTable::findObjectByInstance(int32_t instanceId) const {
  if (instanceId < 0) return kInvalidMovableUID;
  for (size_t i = 0; i < m_records.size(); ++i)
    if (!m_records[i].deleted && m_records[i].instanceId == instanceId) return MovableUID(i);
  return kInvalidMovableUID;
}

MovableObject* ObjectTable::getMovableObject(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].object : nullptr;
}

void ObjectTable::setMovableObject(MovableUID id, MovableObject* object) {
  if (isValid(id)) m_records[size_t(id)].object = object;
}

ZUtils::CharString ObjectTable::getName(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].name : ZUtils::CharString();
}

// Renaming changes only the name, so this still returns the name given when the object was added.
ZUtils::CharString ObjectTable::getOriginalName(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].sourceName : ZUtils::CharString();
}

MovableUID ObjectTable::getParent(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].parent : kInvalidMovableUID;
}

// The pointer leads into the record vector and may dangle once another object is added, or after
// clear().
const ZUtils::Transform* ObjectTable::getTransform(MovableUID id) const {
  return isValid(id) ? &m_records[size_t(id)].world : nullptr;
}

int32_t ObjectTable::getMaterial(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].materialIndex : kInvalidMaterialIndex;
}

void ObjectTable::setMaterial(MovableUID id, int32_t materialIndex) {
  if (isValid(id)) m_records[size_t(id)].materialIndex = materialIndex;
}

const ZUtils::Vector* ObjectTable::getPivot(MovableUID id) const {
  return isValid(id) ? &m_records[size_t(id)].pivot : nullptr;
}

// Takes the lowest free number, unlike the overload above: with " (%d)" and children Lamp and Lamp
// (2), the base Lamp gives Lamp (1). The format must print the number, or a taken candidate would
// be tried forever.
ZUtils::CharString ObjectTable::makeUniqueName(MovableUID parent, const ZUtils::CharString& base,
                                               const char* suffixFormat, MovableUID excluded) const {
  auto taken = [&](const char* candidate) {
    for (size_t i = 0; i < m_records.size(); ++i) {
      const Record& r = m_records[i];
      if (r.deleted || MovableUID(i) == excluded ||
          r.parent != (isValid(parent) ? parent : kInvalidMovableUID))
        continue;
      if (r.name.ptr() && std::strcmp(r.name.ptr(), candidate) == 0) return true;
    }
    return false;
  };
  const char* text = base.ptr() ? base.ptr() : "";
  if (!taken(text)) return base;
  char suffix[32];
  for (int n = 1;; ++n) {
    std::snprintf(suffix, sizeof suffix, suffixFormat, n);
    ZUtils::CharString candidate = base + ZUtils::CharString(suffix);
    if (!taken(candidate.ptr())) return candidate;
  }
}

// The object itself is excluded from the name check, so renaming it to its current name adds no
// suffix. The returned name can differ from the requested one, and descendants' paths change too,
// which is why the whole index goes stale.
ZUtils::CharString ObjectTable::renameObject(MovableUID id, const ZUtils::CharString& name) {
  if (!isValid(id)) return {};
  Record& r = m_records[size_t(id)];
  r.name = makeUniqueName(r.parent, name, " (%d)", id);
  m_pathsDirty = true;
  return r.name;
}

// An id already in out is skipped together with its descendants, so successive calls can merge
// overlapping subtrees. Descent also stops at deleted objects.
void ObjectTable::collectSubtree(MovableUID id, std::vector<MovableUID>& out) const {
  if (!isValid(id) || std::find(out.begin(), out.end(), id) != out.end()) return;
  out.push_back(id);
  for (MovableUID child : m_records[size_t(id)].children) collectSubtree(child, out);
}

// For A with children B and C the order is filter A, filter B, visit B, filter C, visit C, visit
// A. The visitor must not unparent the object it is given: later siblings would shift down one
// place and the saved position would skip one.
void ObjectTable::forEachInSubtree(const SubtreeCallback& filter, const SubtreeCallback& visitor,
                                   MovableUID id) const {
  if (!isValid(id)) return;
  // An explicit stack: loaded hierarchies may be deeper than the call stack allows.
  struct Frame {
    MovableUID id;
    size_t next;  // the next child to enter; SIZE_MAX when the children are skipped
  };
  std::vector<Frame> stack;
  // SIZE_MAX is never below a child count, so a refused object goes straight to its visitor call.
  stack.push_back({id, filter(id) ? 0 : SIZE_MAX});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::vector<MovableUID>& children = m_records[size_t(top.id)].children;
    if (top.next < children.size()) {
      const MovableUID child = children[top.next++];
      // The push may reallocate the stack and leave top dangling, so its position is advanced
      // beforehand and the loop fetches it afresh.
      if (isValid(child)) stack.push_back({child, filter(child) ? 0 : SIZE_MAX});
      continue;
    }
    // Copied out because pop_back destroys the frame that top refers to.
    const MovableUID done = top.id;
    stack.pop_back();
    visitor(done);
  }
}

void ObjectTable::unparent(MovableUID id) {
  if (!isValid(id)) return;
  Record& r = m_records[size_t(id)];
  if (isValid(r.parent)) std::erase(m_records[size_t(r.parent)].children, id);
  r.parent = kInvalidMovableUID;
  m_pathsDirty = true;
}

// The world transform is untouched, so the object does not move in the scene.
void ObjectTable::setParent(MovableUID id, MovableUID parent) {
  if (!isValid(id)) return;
  // Leaving the old parent first keeps the object in one child list only, and already marks the
  // path index stale. An invalid parent, or the object itself, then leaves it at the top level.
  unparent(id);
  if (!isValid(parent) || parent == id) return;
  m_records[size_t(id)].parent = parent;
  m_records[size_t(parent)].children.push_back(id);
}

void ObjectTable::detachObject(MovableUID id) {
  if (!isValid(id)) return;
  m_records[size_t(id)].instanceId = -1;
  m_records[size_t(id)].object = nullptr;
}

// The slot stays so that other ids keep their meaning. Descendants are not released, and links to
// this id remain in its parent and children, where isValid filters them out.
void ObjectTable::releaseRecord(MovableUID id) {
  if (!isValid(id)) return;
  Record& r = m_records[size_t(id)];
  r.instanceId = -1;
  r.object = nullptr;
  r.materialIndex = kInvalidMaterialIndex;
  r.name.reset();
  r.deleted = true;
  explicitSelection.remove(id);
  m_pathsDirty = true;
}

// The delta is newWorld after the inverse of oldWorld. Moving an object from x = 1 to x = 4 gives
// a shift of 3, which takes a child at x = 2 to x = 5.
void ObjectTable::moveSubtree(MovableUID id, const ZUtils::Transform& oldWorld,
                              const ZUtils::Transform& newWorld, const TransformCallback& callback) {
  // Descendants keep their placement relative to the moved object.
  const ZUtils::Transform delta = combineTransforms(newWorld, inverseTransform(oldWorld));
  std::vector<MovableUID> subtree;
  collectSubtree(id, subtree);
  for (MovableUID m : subtree) {
    Record& r = m_records[size_t(m)];
    const ZUtils::Transform before = r.world;
    // The moved object takes newWorld as given, which spares it the rounding of the inverse and
    // the product.
    r.world = m == id ? newWorld : combineTransforms(delta, r.world);
    r.pivot = delta * r.pivot;  // the world pivot moves with its object
    // The callback receives a reference into the record, so it must not use it after adding
    // objects.
    if (callback && !(r.world == before)) callback(m, r.world);
  }
}

namespace {

using IdTable = ZUtils::Table<MovableUID, 100>;

// The ids given, or those of the explicit selection when none are.
const IdTable& idsOrSelection(const IdTable* ids, const Selection& selection, IdTable& scratch) {
  // Only a null pointer selects the explicit selection; an empty table means no objects. The
  // selection is read into scratch, so a callback may change it without disturbing the caller's
  // loop.
  if (ids) return *ids;
  selection.getIds(scratch);
  return scratch;
}

}  // namespace

void ObjectTable::applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                                      const TransformCallback& callback, CoordinateSpace space) {
  if (readOnly) return;
  IdTable selected;
  for (MovableUID id : idsOrSelection(ids, explicitSelection, selected)) {
    if (!isValid(id)) continue;
    const ZUtils::Transform old = m_records[size_t(id)].world;
    // With an old transform at (10,0,0) that turns x into y, and t a shift of (1,0,0), local space
    // ends at (10,1,0) and world space at (11,0,0).
    const ZUtils::Transform next =
        space == CoordinateSpace::kLocal ? combineTransforms(old, t) : combineTransforms(t, old);
    moveSubtree(id, old, next, callback);
  }
}

void ObjectTable::replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                                        const TransformCallback& callback, bool moveChildren) {
  IdTable selected;
  for (MovableUID id : idsOrSelection(ids, explicitSelection, selected)) {
    if (!isValid(id)) continue;
    Record& r = m_records[size_t(id)];
    if (moveChildren) {
      // r.world is passed by reference and overwritten inside; this works because moveSubtree
      // reads oldWorld only for the delta, before its first write.
      moveSubtree(id, r.world, t, callback);
    } else if (!(r.world == t)) {
      // Descendants hold world transforms of their own, so they stay where they are.
      r.world = t;
      if (callback) callback(id, t);
    }
  }
}

// Unlike setPivotRaw, this respects the read-only state and also accepts a world-space point,
// which is stored as given.
void ObjectTable::setPivot(MovableUID id, const ZUtils::Vector& point, CoordinateSpace space) {
  if (!isValid(id) || readOnly) return;
  Record& r = m_records[size_t(id)];
  r.pivot = space == CoordinateSpace::kLocal ? r.world * point : point;
}

}  // namespace zvdx
