#pragma once
// The scene's object table: one record per movable object (name, parent and
// children, world transform and pivot, TLAS instance, application object,
// material index), the explicit selection and the read-only state of a
// live-link scene. This form holds what the scene's operations use; the
// transform tree with animated transforms and load data grows from it.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/scene/selection.h"
#include "zvdx/scene/transform_tree.h"

namespace zvdx {

class ObjectTable {
 public:
  struct Record {
    ZUtils::CharString name;
    ZUtils::CharString sourceName;
    MovableUID parent = kInvalidMovableUID;
    std::vector<MovableUID> children;
    ZUtils::Transform world;
    ZUtils::Vector pivot;
    int32_t instanceId = -1;
    MovableObject* object = nullptr;  // owned by the scene
    int32_t materialIndex = kInvalidMaterialIndex;
    uint8_t flag = 0;
    bool deleted = false;
    // Where the object's mesh file was placed: up-axis mode and scale.
    int32_t upAxisMode = 0;
    float loadScale = 1.0f;
    uint32_t loadFlags = 0;  // kInstancerGroup, kNestedSceneRoot, kMarked
    bool internal = false;   // kept out of the object tree and of viewport selection
  };
  static constexpr uint32_t kInstancerGroup = 4;
  static constexpr uint32_t kNestedSceneRoot = 8;
  static constexpr uint32_t kMarked = 0x100;  // named with the shared-session controller's marker

  using TransformCallback = std::function<void(MovableUID, const ZUtils::Transform&)>;

  ObjectTable() = default;
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  MovableUID addObject(const ZUtils::Transform& transform, const ZUtils::CharString& name,
                       const ZUtils::CharString& sourceName, MovableUID parent, uint8_t flag,
                       int32_t instanceId);
  // With a pivot given in the object's own frame.
  MovableUID addObject(const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                       const ZUtils::CharString& name, const ZUtils::CharString& sourceName, MovableUID parent,
                       uint8_t flag, int32_t instanceId);
  // An object outside the hierarchy, without a name unless one is given.
  MovableUID addDetachedObject(const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                               int32_t instanceId, const char* name);
  // Replaces the world transform and pivot; a valid instance is linked to the object.
  void updateObject(MovableUID id, const ZUtils::Transform& transform, const ZUtils::Vector& localPivot,
                    int32_t instanceId);
  void setLoadData(MovableUID id, int32_t upAxisMode, float scale);
  // The stored form of a transform; records keep world transforms as given.
  static ZUtils::Transform decomposeTransform(const ZUtils::Transform& t) { return t; }
  // Records keep world transforms, so the subtree's placement stays as it is;
  // only the path index follows renames and moves.
  void updateSubtree(MovableUID id);
  // The pivot in the object's own frame.
  void setPivotRaw(MovableUID id, const ZUtils::Vector& localPivot);
  ZUtils::Vector getLocalPivot(MovableUID id) const;
  void setWorldTransform(MovableUID id, const ZUtils::Transform& transform);
  void setLoadFlags(MovableUID id, uint32_t bits);

  // Names joined by "/" from the top; empty for an unknown id.
  ZUtils::CharString getFullPath(MovableUID id) const;
  // The object registered under a full path, -1 when none.
  MovableUID findObjectByName(const char* path) const;
  // The group of a path such as Room/Furniture, made level by level (parent
  // first) with identity transforms when missing. With `childExists`, set
  // when the group existed and a child of it carries `name`.
  MovableUID findOrCreateGroupPath(const char* groupPath, const char* name, bool* childExists);
  // `base` when no child of `parent` has it, else base + `format` filled with
  // one above the highest number a child carries in that form, at least 2.
  ZUtils::CharString makeUniqueName(MovableUID parent, const char* base, const char* format) const;
  // The object's children, leaving out `leaveOut`.
  void getChildren(MovableUID id, ZUtils::Table<MovableUID, 100>& out, MovableUID leaveOut) const;

  void clear();
  int32_t count() const { return int32_t(m_records.size()); }
  // A record that exists and is not deleted.
  bool isValid(MovableUID id) const;
  bool isInternal(MovableUID id) const { return isValid(id) && m_records[size_t(id)].internal; }
  void setInternal(MovableUID id, bool value) {
    if (isValid(id)) m_records[size_t(id)].internal = value;
  }
  // The object's up axis is Y (bit 1 of its flag).
  bool isYUp(MovableUID id) const { return isValid(id) && (m_records[size_t(id)].flag & 1) != 0; }
  const Record* record(MovableUID id) const { return isValid(id) ? &m_records[size_t(id)] : nullptr; }

  int32_t getInstanceId(MovableUID id) const;
  void setInstanceId(MovableUID id, int32_t instanceId);
  MovableUID findObjectByInstance(int32_t instanceId) const;
  MovableObject* getMovableObject(MovableUID id) const;
  void setMovableObject(MovableUID id, MovableObject* object);
  ZUtils::CharString getName(MovableUID id) const;
  ZUtils::CharString getOriginalName(MovableUID id) const;
  MovableUID getParent(MovableUID id) const;
  const ZUtils::Transform* getTransform(MovableUID id) const;
  int32_t getMaterial(MovableUID id) const;
  void setMaterial(MovableUID id, int32_t materialIndex);
  const ZUtils::Vector* getPivot(MovableUID id) const;

  // `base` when no other child of `parent` (except `excluded`) has it, else
  // base + the suffix with the lowest free number from 1.
  ZUtils::CharString makeUniqueName(MovableUID parent, const ZUtils::CharString& base,
                                    const char* suffixFormat, MovableUID excluded) const;
  ZUtils::CharString renameObject(MovableUID id, const ZUtils::CharString& name);

  // The object and its descendants, each once, the object first.
  void collectSubtree(MovableUID id, std::vector<MovableUID>& out) const;
  // Walks the object and its descendants depth first: `filter` runs before an
  // object's children (false skips them), `visitor` after them, for every
  // object the filter saw. Nothing for an invalid id.
  using SubtreeCallback = std::function<bool(MovableUID)>;
  void forEachInSubtree(const SubtreeCallback& filter, const SubtreeCallback& visitor, MovableUID id) const;
  // The record's load flags (kInstancerGroup, kNestedSceneRoot...); 0 for an invalid id.
  uint32_t recordFlags(MovableUID id) const { return isValid(id) ? m_records[size_t(id)].loadFlags : 0; }
  void unparent(MovableUID id);
  // Moves the object under `parent` (-1: the top level).
  void setParent(MovableUID id, MovableUID parent);
  // Drops the instance link and the application object; the record stays.
  void detachObject(MovableUID id);
  // Deleted: instance link and material dropped, name freed.
  void releaseRecord(MovableUID id);

  // Multiplies each object's world transform (null ids: the explicit
  // selection); descendants follow. The callback sees every object whose
  // world transform changed.
  void applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                           const TransformCallback& callback, CoordinateSpace space);
  // Replaces each object's world transform; with `moveChildren` the
  // descendants keep their placement relative to it.
  void replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                             const TransformCallback& callback, bool moveChildren);
  void setPivot(MovableUID id, const ZUtils::Vector& point, CoordinateSpace space);

  bool readOnly = false;  // while a kind-2 live-link scene is shown
  // Records are kept in a map by their owner: their load flags say nothing
  // about the hierarchy.
  bool mapMode = false;
  Selection explicitSelection;

 private:
  void moveSubtree(MovableUID id, const ZUtils::Transform& oldWorld, const ZUtils::Transform& newWorld,
                   const TransformCallback& callback);

  void indexPath(MovableUID id) const;
  void rebuildPathIndex() const;

  std::vector<Record> m_records;
  // Full path -> the first object registered under it; rebuilt after renames and moves.
  mutable std::unordered_map<std::string, MovableUID> m_paths;
  mutable bool m_pathsDirty = false;
};

// t1 after t2: (t1 * t2)(p) = t1(t2(p)).
ZUtils::Transform combineTransforms(const ZUtils::Transform& t1, const ZUtils::Transform& t2);
// The inverse of an affine transform; the identity for a singular one.
ZUtils::Transform inverseTransform(const ZUtils::Transform& t);

}  // namespace zvdx
