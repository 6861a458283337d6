#pragma once
// What the user did to the scene's structure, as the application keeps it
// and the project file saves and replays it: appended scenes, moved,
// re-pivoted, shown or hidden and deleted objects.
#include <cstdint>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"

// Beside "scene_name" in an object reference (and in a movable node of
// "scene_graph", then an object of both): the object's place among the
// objects of the scene files that have that path (TransformTree::pathPlace),
// written only when it is not the first. Files without it read as before.
inline constexpr const char* kScenePathPlaceMember = "scene_name_index";

// One appended scene. A fresh record is the reset one.
struct ImportedScene {
  // Parts of a file: bit 0 cameras, 1 geometry, 2 materials, 3 lights.
  static constexpr int32_t kCameras = 1, kGeometry = 2, kMaterials = 4, kLights = 8;

  ZUtils::CharString fileName;  // UTF-8 path; for a package its id, ':' and its revision
  ZUtils::Transform placement;  // applied to the appended scene's root
  zvdx::MovableUID rootObject = zvdx::kInvalidMovableUID;
  bool quasel = false;  // an asset-library package
  bool quaselTriplanar = false;
  bool loopAnimation = false;
  int32_t partsFlags = 0;  // 0: the current import settings
  int32_t sceneId = -1;    // the scene's id of the loaded file, -1 until appended
  int32_t savedSceneIndex = -1;
  ZUtils::CharString rootName;  // given to the root when the scene is appended again
};

// The names are left empty: the object id says which object.
struct ModifiedTransform {
  ZUtils::CharString name;
  zvdx::MovableUID objectId = zvdx::kInvalidMovableUID;
  ZUtils::Transform transform;  // world
};

struct ModifiedPivot {
  ZUtils::CharString name;
  zvdx::MovableUID objectId = zvdx::kInvalidMovableUID;
  ZUtils::Vector pivot;  // in the object's own coordinates
};

struct ModifiedVisibility {
  ZUtils::CharString name;
  zvdx::MovableUID objectId = zvdx::kInvalidMovableUID;
  bool visible = true;
};

struct DeletedObject {
  ZUtils::CharString path;  // the full path when it was deleted; empty when read back
  zvdx::MovableUID objectId = zvdx::kInvalidMovableUID;
};

// The change tables one replay applies, in file order.
struct SceneChangeTables {
  std::vector<ModifiedTransform> transforms;
  std::vector<ModifiedPivot> pivots;
  std::vector<ModifiedVisibility> visibility;
  std::vector<DeletedObject> deleted;
};

// The transform of twelve numbers: the three matrix vectors, then the offset.
ZUtils::Transform transformFromFloats(const float values[12]);
// A placement of twelve zeros places nothing.
ZUtils::Transform unplacedTransform();
bool isPlacement(const ZUtils::Transform& t);

// Mesh caches loop unless the record says otherwise.
bool importLoopsByDefault(const char* fileName);

// A package key "id:revision"; a text without exactly one ':' is the id
// with revision 0.
struct PackageKey {
  ZUtils::CharString id;
  uint32_t revision = 0;
};
PackageKey splitPackageKey(const char* fileName);

// The file of an import: the name as saved when that file exists, else its
// file name (taken apart at either separator) in the project's folder, then
// in the main scene's folder; the null string when none exists.
ZUtils::CharString resolveImportedFile(const char* fileName, const char* projectPath,
                                       const char* mainScenePath);
