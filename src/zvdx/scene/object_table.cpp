#include "zvdx/scene/object_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zvdx {

ZUtils::Transform combineTransforms(const ZUtils::Transform& t1, const ZUtils::Transform& t2) {
  return {t1.m * t2.m, t1.m * t2.offset + t1.offset};
}

ZUtils::Transform inverseTransform(const ZUtils::Transform& t) {
  const ZUtils::Matrix& m = t.m;
  // Cofactors in double precision; columns c[0..2].
  const double a = m.c[0].x, b = m.c[1].x, c = m.c[2].x;
  const double d = m.c[0].y, e = m.c[1].y, f = m.c[2].y;
  const double g = m.c[0].z, h = m.c[1].z, k = m.c[2].z;
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  if (std::fabs(det) < 1e-30) return {};
  const double s = 1.0 / det;
  ZUtils::Matrix inv({float((e * k - f * h) * s), float((f * g - d * k) * s), float((d * h - e * g) * s)},
                     {float((c * h - b * k) * s), float((a * k - c * g) * s), float((b * g - a * h) * s)},
                     {float((b * f - c * e) * s), float((c * d - a * f) * s), float((a * e - b * d) * s)});
  const ZUtils::Vector o = inv * t.offset;
  return {inv, ZUtils::Vector(-o.x, -o.y, -o.z)};
}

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
  if (isValid(parent)) m_records[size_t(parent)].children.push_back(id);
  return id;
}

void ObjectTable::clear() {
  m_records.clear();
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

ZUtils::CharString ObjectTable::getOriginalName(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].sourceName : ZUtils::CharString();
}

MovableUID ObjectTable::getParent(MovableUID id) const {
  return isValid(id) ? m_records[size_t(id)].parent : kInvalidMovableUID;
}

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

ZUtils::CharString ObjectTable::renameObject(MovableUID id, const ZUtils::CharString& name) {
  if (!isValid(id)) return {};
  Record& r = m_records[size_t(id)];
  r.name = makeUniqueName(r.parent, name, " (%d)", id);
  return r.name;
}

void ObjectTable::collectSubtree(MovableUID id, std::vector<MovableUID>& out) const {
  if (!isValid(id) || std::find(out.begin(), out.end(), id) != out.end()) return;
  out.push_back(id);
  for (MovableUID child : m_records[size_t(id)].children) collectSubtree(child, out);
}

void ObjectTable::unparent(MovableUID id) {
  if (!isValid(id)) return;
  Record& r = m_records[size_t(id)];
  if (isValid(r.parent)) std::erase(m_records[size_t(r.parent)].children, id);
  r.parent = kInvalidMovableUID;
}

void ObjectTable::detachObject(MovableUID id) {
  if (!isValid(id)) return;
  m_records[size_t(id)].instanceId = -1;
  m_records[size_t(id)].object = nullptr;
}

void ObjectTable::releaseRecord(MovableUID id) {
  if (!isValid(id)) return;
  Record& r = m_records[size_t(id)];
  r.instanceId = -1;
  r.object = nullptr;
  r.materialIndex = kInvalidMaterialIndex;
  r.name.reset();
  r.deleted = true;
  explicitSelection.remove(id);
}

void ObjectTable::moveSubtree(MovableUID id, const ZUtils::Transform& oldWorld,
                              const ZUtils::Transform& newWorld, const TransformCallback& callback) {
  // Descendants keep their placement relative to the moved object.
  const ZUtils::Transform delta = combineTransforms(newWorld, inverseTransform(oldWorld));
  std::vector<MovableUID> subtree;
  collectSubtree(id, subtree);
  for (MovableUID m : subtree) {
    Record& r = m_records[size_t(m)];
    const ZUtils::Transform before = r.world;
    r.world = m == id ? newWorld : combineTransforms(delta, r.world);
    if (callback && !(r.world == before)) callback(m, r.world);
  }
}

namespace {

using IdTable = ZUtils::Table<MovableUID, 100>;

// The ids given, or those of the explicit selection when none are.
const IdTable& idsOrSelection(const IdTable* ids, const Selection& selection, IdTable& scratch) {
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
      moveSubtree(id, r.world, t, callback);
    } else if (!(r.world == t)) {
      r.world = t;
      if (callback) callback(id, t);
    }
  }
}

void ObjectTable::setPivot(MovableUID id, const ZUtils::Vector& point, CoordinateSpace space) {
  if (!isValid(id) || readOnly) return;
  Record& r = m_records[size_t(id)];
  r.pivot = space == CoordinateSpace::kLocal ? r.world * point : point;
}

}  // namespace zvdx
