#pragma once
// The object table of one GPU scene: one record per movable thing (mesh
// instance, light, group node, object made in the application), its index
// the object's id. A record keeps the parent, the TLAS instance, the
// transform as a world transform and one local to the parent (both stored
// decomposed), the pivot, the names, the application object and its
// material. The hierarchy and the clone links live in the scene's object
// graph as connections of movable nodes (type 1, id = object id; the root is
// id -1): (1, child, "parent") -> (1, parent, "children") and (1, clone,
// "src") -> (1, source, "clones"); objects made in the application are
// connected to the new_objects node. A record only caches its parent.
//
// Storage invariant: an object at root level (or not linked yet) keeps its
// world transform in ownTransform; an object with a real parent has an entry
// of the world-transform table and a local ownTransform, so that
// world = parent world x local.
//
// Detached mode (a live-link scene shown flat): objects live in a map without
// hierarchy, original names, materials or selection, and every hierarchy,
// naming, editing and selection operation gives its none value.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/matrix.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/scene/selection.h"

namespace zvdx {

class AnimSequenceSet;
class Graph;
class MaterialManager;
class Scene;
class TLASWrapper;

enum class CoordinateSpace : int32_t {
  kWorld = 0,  // the edit is applied after the object's own transform
  kLocal = 1,  // before it, along the object's rotated axes
};

// Called with each object whose world transform an edit changed.
using TransformCallback = std::function<void(MovableUID, const ZUtils::Transform&)>;

// A transform as rotation x stretch with an offset: the rotation is proper
// (orthonormal, determinant +1), the stretch upper triangular and carries
// any reflection.
struct DecomposedTransform {
  ZUtils::Matrix rotation;
  ZUtils::Matrix stretch;
  ZUtils::Vector offset;

  // Gram-Schmidt over the columns. A column too short against its own
  // largest component (zero, NaN) leaves a zero stretch: the result stands
  // for the zero matrix with the offset kept. A stretch within 1e-6 of the
  // identity snaps to it with the rotation the exact input, and otherwise a
  // rotation within 1e-6 of the identity snaps to it with the stretch the
  // exact input.
  static DecomposedTransform decompose(const ZUtils::Transform& t);
  ZUtils::Transform toTransform() const { return {toMatrix(), offset}; }
  ZUtils::Matrix toMatrix() const { return rotation * stretch; }
};

// inverse(parent) x world, computed in double precision; a singular parent
// (zero scale) counts as the identity, so the result is always finite for a
// finite world.
ZUtils::Transform relativeTransform(const ZUtils::Transform& parent, const ZUtils::Transform& world);

class TransformTree {
 public:
  // Record flag bits. The translation also stores kInstancerGroup and
  // kNestedSceneRoot; the tree keeps them without reading them.
  static constexpr int32_t kDeleted = 1;
  static constexpr int32_t kLoadFlag = 2;
  static constexpr int32_t kInstancerGroup = 4;
  static constexpr int32_t kNestedSceneRoot = 8;
  // Named with the shared-session controller's marker.
  static constexpr int32_t kMarked = 0x100;
  // The parent of an object that is not linked yet.
  static constexpr MovableUID kNotLinked = INT_MIN;

  // Placement of an object's geometry: the input of makeUpAxisTransform.
  struct UpAxisConversion {
    int32_t mode = 0;
    float scale = 1.0f;
  };

  struct ObjectRecord {
    MovableUID parent = kInvalidMovableUID;  // -1 root, kNotLinked
    int32_t instanceId = -1;
    int32_t worldTransformIndex = -1;  // -1: ownTransform is the world transform
    int32_t nameIndex = -1;            // into both name tables
    int32_t flags = 0;
    ZUtils::Vector pivot;  // in the object's own coordinates
    DecomposedTransform ownTransform;
    MovableObject* object = nullptr;  // not owned, except by releaseMovableObjects
    int32_t materialIndex = 0x7FFFFFFF;
    uint8_t hiddenFromOutliner = 0;
    UpAxisConversion upAxis;
  };

  struct DetachedObject {
    int32_t instanceId = -1;
    ZUtils::Vector pivot;
    ZUtils::Transform world;  // as given, not decomposed
    MovableObject* object = nullptr;
    UpAxisConversion upAxis;
    ZUtils::CharString name;
  };

  // What removeObject hands back for the caller to delete.
  struct RemovedObject {
    int32_t instanceId = -1;
    MovableObject* object = nullptr;
  };

  // One object made by cloneObject and the object it copies.
  struct ClonePair {
    MovableUID clone = kInvalidMovableUID;
    MovableUID source = kInvalidMovableUID;
  };

  // The material manager may be null (no use counts are kept then).
  TransformTree(Scene* scene, Graph& graph, MaterialManager* materials);
  ~TransformTree();
  TransformTree(const TransformTree&) = delete;
  TransformTree& operator=(const TransformTree&) = delete;

  // --- Records ---
  // A new record with the world transform W, or -1 in detached mode. Under a
  // real parent the world transform goes to the world-transform table and
  // the own transform is local to the parent; at root level and with
  // kNotLinked the own transform is W. An unknown parent id counts as the
  // root. Linked objects enter their full path into the path index (the
  // first object entered under a path keeps it).
  MovableUID addObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                       const ZUtils::CharString& name, const ZUtils::CharString& originalName,
                       MovableUID parent, bool loadFlag, int32_t instanceId, uint8_t linkKind);
  // A reloaded node matching an existing object: the pivot and the world
  // storage replaced; the own transform of a parented object is not
  // recomputed. An instance other than -1 becomes the object's and enters the
  // index (the entry of the previous instance stays).
  void updateObject(MovableUID id, const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                    int32_t instanceId);

  int32_t recordCount() const { return int32_t(m_records.size()); }
  // Null for ids without a record.
  ObjectRecord* getRecord(MovableUID id) { return validId(id) ? &m_records[id] : nullptr; }
  const ObjectRecord* getRecord(MovableUID id) const { return validId(id) ? &m_records[id] : nullptr; }
  bool isDeleted(MovableUID id) const { return validId(id) && (m_records[id].flags & kDeleted); }
  // A record that exists and is not deleted.
  bool isLiveObject(MovableUID id) const { return validId(id) && !(m_records[id].flags & kDeleted); }
  // The parent field; -1 for unknown ids.
  MovableUID getParent(MovableUID id) const { return validId(id) ? m_records[id].parent : kInvalidMovableUID; }
  // The object was loaded with its file's Y-up convention (the load flag).
  bool isYUp(MovableUID id) const { return validId(id) && (m_records[id].flags & kLoadFlag); }

  int32_t getInstanceId(MovableUID id) const;
  // Works in detached mode too; unknown ids do nothing.
  void setInstanceId(MovableUID id, int32_t instanceId);
  MovableUID findObjectByInstance(int32_t instanceId) const;
  // The world transform; the identity for unknown ids.
  ZUtils::Transform getTransform(MovableUID id) const;
  ZUtils::Vector getPivot(MovableUID id) const;
  // Display name; the shared empty string for unknown ids.
  const ZUtils::CharString& getName(MovableUID id) const;
  const ZUtils::CharString& getOriginalName(MovableUID id) const;
  // The parent's path, "/" and the name; an empty name adds nothing, and an
  // object whose parent is the root or not linked has its name as path.
  // The null string for unknown ids.
  ZUtils::CharString getFullPath(MovableUID id) const;
  // -1 for an empty path and for a path not entered.
  MovableUID findObjectByPath(const ZUtils::CharString& path) const;
  // Objects of one path (siblings of one name, or a name holding "/") told
  // apart: the object's place among the linked records of its path that are
  // not objects made in the application (which files name by id), live or
  // deleted, in the order they were made; scene files make them in the same
  // order every load. 0 for an object alone on its path, for objects made in
  // the application, unlinked ones and unknown ids.
  int32_t pathPlace(MovableUID id) const;
  // The object at that place of the path; -1 when the place is empty, its
  // object deleted, or the path empty. `known` tells whether any record
  // counted for places has the path.
  MovableUID findObjectByPathPlace(const ZUtils::CharString& path, int32_t place, bool* known = nullptr) const;
  MovableObject* getMovableObject(MovableUID id) const;
  // Stores the pointer only; works in detached mode.
  void setMovableObject(MovableUID id, MovableObject* object);
  void setUpAxisConversion(MovableUID id, UpAxisConversion conversion);
  bool isHiddenFromOutliner(MovableUID id) const;
  // Neither an instance nor an application object (true in detached mode and
  // for unknown ids).
  bool isPlainNode(MovableUID id) const;
  // Moves a use from the old material to the new one and tells the
  // application object; nothing for objects without one.
  void setMaterial(MovableUID id, int32_t materialIndex);

  DetachedObject* findDetachedObject(MovableUID id);
  // A detached record under the next detached id; -1 outside detached mode.
  MovableUID addDetachedObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                               int32_t instanceId, const ZUtils::CharString& name);

  // --- Hierarchy ---
  // Connects (1, child, "parent") to (1, parent, "children") with the kind
  // (0 made in the application, 1 from the scene file) and sets the parent
  // field; no transform changes.
  void linkToParent(MovableUID parent, MovableUID child, uint8_t kind);
  // Drops the child's link of kind 0 and 1 to its parent field's object; the
  // field stays.
  void unlinkFromParent(MovableUID child);
  // Appends the children (id -1: the top-level objects) in creation order,
  // leaving out `exclude`; the table is not cleared first.
  void getChildren(MovableUID id, ZUtils::Table<MovableUID, 100>& out, MovableUID exclude) const;
  // The object and its descendants, pre-order, skipping objects whose
  // visited flag is set and setting it; with onlyWithPayload plain nodes are
  // walked but not listed. The caller zeroes `visitedFlags` before a round
  // of calls (they grow with zeros as needed) and empties them after.
  void collectSubtree(MovableUID id, ZUtils::Table<MovableUID, 100>& out, bool onlyWithPayload);
  // Depth first from root: the filter before an object's children (false
  // skips the subtree), the visitor after them. Root -1 walks every object
  // without visiting the root itself.
  void forEachInSubtree(const std::function<bool(MovableUID)>& filter,
                        const std::function<void(MovableUID)>& visitor, MovableUID root) const;
  // Removes one object and moves its children to its parent P with their
  // link kinds and their place in the world; the children's subtrees enter
  // their new paths. The caller deletes the returned instance and object.
  RemovedObject removeObject(MovableUID id);
  // Instance, material and object dropped, the path index no longer leads to
  // the object, the deleted flag set; names, transforms and graph links stay.
  void markObjectDeleted(MovableUID id);
  // Leaves out every id that has an ancestor in the table.
  void removeNestedObjects(ZUtils::Table<MovableUID, 100>& ids) const;
  // When the scene is cleared: materials let go, application objects other
  // than lights deleted with their tracks; lights are only forgotten.
  void releaseMovableObjects(AnimSequenceSet& animation);

  // --- Transforms and pivots ---
  // Moves each object (null: the selection) by t about its pivot, in world
  // space (t after the object's transform) or local space (t before it, so a
  // rotation turns the rotation part only); an object with an ancestor in the
  // set moves once, with that ancestor. Descendants follow. The callback sees
  // each changed object that has an instance or an application object.
  void applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                           CoordinateSpace space, const TransformCallback& callback);
  // Gives each object (null: the selection) the world transform W; an object
  // whose parent is in the set is left alone. With descendants they keep
  // their local transforms and follow; without, they keep their worlds.
  void replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& world,
                             const TransformCallback& callback, bool withDescendants);
  // The object's world becomes parentWorld x local, and so on down.
  void propagateWorldTransform(MovableUID id, const ZUtils::Transform& parentWorld,
                               const TransformCallback& callback);
  // Local transforms of the object and its descendants re-derived from their
  // stored world transforms (after a relink or a world-storage update).
  void recomputeLocalTransforms(MovableUID id);
  // The pivot in the object's own coordinates; detached records too.
  void setPivotRaw(MovableUID id, const ZUtils::Vector& pivot);
  // Moves the pivot by a displacement given along the world axes or along
  // the object's rotated axes; the stored pivot stays in own coordinates.
  void movePivot(MovableUID id, const ZUtils::Vector& displacement, CoordinateSpace space);

  // --- Names ---
  // A name no live child of the parent (other than `exclude`) has: the base
  // when free, else base + format(n). Without keepBaseWhenFree n starts
  // above the highest number the siblings carry in that form (at least 2);
  // with it, the free base is kept and n counts from 2.
  ZUtils::CharString makeUniqueName(MovableUID parent, const char* base, const char* format, MovableUID exclude,
                                    bool keepBaseWhenFree) const;
  // The base without its " (k)" suffix, made unique among the parent's children.
  ZUtils::CharString makeUniqueSiblingName(const ZUtils::CharString& base, MovableUID parent) const;
  // base + " clone<n>", n one above the number in the newest clone's name (or
  // the clone count + 1), then the first whose path under the parent is free.
  ZUtils::CharString makeCloneName(const ZUtils::CharString& base, MovableUID source, MovableUID parent) const;
  // With makeUnique, quotes and slashes become spaces and a sibling's name
  // gets a free " (k)". The paths of the object and its descendants follow.
  // The stored name, or the shared empty string when nothing changed.
  const ZUtils::CharString& renameObject(MovableUID id, const char* text, bool makeUnique);
  // The object of a "/"-separated path, with the missing levels created
  // parent first (link kind 1, the parent's load flag). childExists is set
  // when the object existed and has a child named childName. -1 for an
  // empty path and in detached mode.
  MovableUID findOrCreateByPath(const ZUtils::CharString& path, const ZUtils::CharString& childName,
                                bool* childExists);

  // --- Cloning and loading ---
  // Copies the source with its subtree under the parent: instances cloned in
  // the TLAS, application objects cloned, clone links to the chain source for
  // objects of the scene file, every new object connected to new_objects.
  // Each (new, source) pair is appended. The id of the top clone, or -1.
  MovableUID cloneObject(MovableUID source, MovableUID parent, bool makeName, TLASWrapper& tlas,
                         ZUtils::Table<ClonePair, 100>& pairs);
  // After a project file restored the graph onto unlinked records of the
  // application's objects: one parent link per object and no cycles, parents
  // and paths set, clones given their source's instance, object, material
  // and pivot, and parented objects' transforms made local.
  void fixUpAfterLoad(TLASWrapper& tlas);

  // --- Selection ---
  // Mode 1 replace, 2 toggle, 3 add, 4 remove; ids that actually left or
  // joined go to the change tables when they are set.
  void modifySelection(Selection& target, const ZUtils::Table<MovableUID, 100>& ids, SelectionMode mode);

  // Empties records, tables, indexes, the selection and the detached map and
  // leaves detached mode; the graph is the scene's to clear.
  void clear();
  void setDetachedMode(bool detached) { m_detachedMode = detached; }
  bool isDetachedMode() const { return m_detachedMode; }

  Selection selection;
  ZUtils::Table<uint8_t, -1> visitedFlags;
  // Set by the scene only while it applies a selection change.
  ZUtils::Table<MovableUID, 100>* deselectedChanges = nullptr;
  ZUtils::Table<MovableUID, 100>* selectedChanges = nullptr;

 private:
  bool validId(MovableUID id) const { return id >= 0 && id < recordCount(); }
  const DetachedObject* detached(MovableUID id) const;
  // The table entry, or the own transform at root level.
  DecomposedTransform& worldStorage(ObjectRecord& record);
  const DecomposedTransform& worldStorage(const ObjectRecord& record) const;
  // The object's path into `out`; false for an unknown id.
  bool fullPath(MovableUID id, std::string& out) const;
  // The path index keeps a hash of each entered path, never its text, so
  // that a deep hierarchy costs memory in proportion to its objects: every
  // lookup compares the text it asks for with the candidate's names.
  struct PathEntry {
    MovableUID id;
    bool detached;  // a detached object's path is its name
  };
  struct PathState {
    uint64_t hash = 0;         // of the current path, valid in `generation`
    uint64_t length = 0;       // its length in characters
    uint64_t enteredHash = 0;  // the key the object is entered under
    uint32_t generation = 0;
    bool entered = false;
  };
  // The hash and length of the object's current path, cached per record
  // until a name or a parent changes.
  std::pair<uint64_t, uint64_t> pathKey(MovableUID id) const;
  // Whether the object's current path (a detached object's name) is the text.
  bool pathIs(const PathEntry& entry, const char* text, size_t length) const;
  MovableUID findEntered(uint64_t hash, const char* text, size_t length) const;
  // A name or a parent that changes changes the paths below it.
  void pathsChanged() {
    ++m_pathGeneration;
    ++m_pathEdits;
  }
  // The records of pathPlace by path hash and id, rebuilt after a path
  // changed or a record came.
  void refreshPlaces() const;
  void eraseEnteredPath(MovableUID id);
  void eraseDetachedPath(const ZUtils::CharString& name, MovableUID id);
  void eraseInstance(int32_t instanceId, MovableUID id);
  void enterPath(MovableUID id);
  // The live objects of a subtree, whose paths are re-entered after the
  // hierarchy or a name changed.
  using PathList = std::vector<MovableUID>;
  PathList subtreePaths(MovableUID id, bool withRoot) const;
  void reenterPaths(const PathList& paths);
  bool isNewObject(MovableUID id) const;
  // Pre-order over the children in creation order, without recursion.
  template <class Visit>
  void walkChildren(MovableUID id, Visit&& visit) const;
  void storeWorld(MovableUID id, const DecomposedTransform& world);
  // The ids (null: the selection) as a set, and its members in set order.
  const Selection& editSet(const ZUtils::Table<MovableUID, 100>* ids, Selection& temporary,
                           ZUtils::Table<MovableUID, 100>& order) const;
  // The use-count rules: a use leaves the old index and joins the new one.
  void moveMaterialUse(int32_t from, int32_t to);

  Scene* m_scene;
  Graph& m_graph;
  MaterialManager* m_materials;
  // Vectors rather than tables: growing one constructs only the live records.
  std::vector<ObjectRecord> m_records;
  std::vector<DecomposedTransform> m_worldTransforms;  // append-only
  ZUtils::HashMap<int32_t, MovableUID> m_instances{10, 0.8f, 0.25f};
  std::vector<ZUtils::CharString> m_names;  // display names
  std::vector<ZUtils::CharString> m_originalNames;
  std::unordered_multimap<uint64_t, PathEntry> m_paths;
  mutable std::vector<PathState> m_pathStates;  // one per record
  mutable std::vector<MovableUID> m_pathChain;  // scratch of pathKey
  uint32_t m_pathGeneration = 1;
  // Every change of a name or a parent, a leaf's too (which keeps the
  // generation).
  uint64_t m_pathEdits = 0;
  mutable std::vector<std::pair<uint64_t, MovableUID>> m_places;
  mutable uint64_t m_placesEdits = ~uint64_t(0);
  mutable size_t m_placesRecords = 0;
  ZUtils::HashMap<MovableUID, DetachedObject> m_detached{10, 0.8f, 0.25f};
  bool m_detachedMode = false;
  int32_t m_nextDetachedId = 0;
};

// t1 after t2: (t1 * t2)(p) = t1(t2(p)).
ZUtils::Transform combineTransforms(const ZUtils::Transform& t1, const ZUtils::Transform& t2);
// The inverse of an affine transform; the identity for a singular one.
ZUtils::Transform inverseTransform(const ZUtils::Transform& t);

// The up-axis correction of a mesh's geometry, offset zero: mode 1
// (x, y, z) -> (s x, -s z, s y), mode 2 (x, y, z) -> (s x, s z, -s y), mode 0
// with scale 1 the identity, anything else a uniform scale.
ZUtils::Transform makeUpAxisTransform(const TransformTree::UpAxisConversion& conversion);

}  // namespace zvdx
