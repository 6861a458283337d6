// The application's side of the project file's scene changes: appending
// scenes, deleting objects, collecting what a save writes and replaying
// what a project recorded onto a freshly loaded scene.
#include <algorithm>
#include <cstring>

#include "app/network/quasel_client_impl.h"
#include "app/project/config_load.h"
#include "app/project/project_as_loaded.h"
#include "app/project/unknown_project_members.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "utils/core/file_system.h"
#include "zvdx/device/log_handler.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace {

// True when the graph links the object's node to the one node of that type with id 0. The callers
// below use such links as marks on an object, asking about kNewObjectsNode and
// kTemporaryObjectsNode.
bool isConnectedTo(const zvdx::Scene& scene, zvdx::MovableUID id, int32_t nodeType) {
  return scene.graph.isConnected({zvdx::Graph::kObjectNode, id}, {nodeType, 0});
}

}  // namespace

void ToviraApp::resetSceneChanges() {
  importedScenes.clear();
  // The scene's library materials go with it: a new scene imports them again.
  quaselMaterials.clear();
  deletedObjects.clear();
  rootSceneId = -1;
  m_unknownProjectMembers.reset();
  m_projectAsLoaded.reset();
}

// Entries are indexed by object id, so the table grows only at its end and the flags of earlier
// objects stay as they were. With 10 entries and 13 records, ids 10, 11 and 12 are added. Without
// a scene, or with a table already long enough, nothing changes.
void ToviraApp::growObjectEntries() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || m_objectEntries.size() >= size_t(scene->objects.recordCount())) return;
  // Taken before the resize, since afterwards the size no longer tells where the new ids begin.
  const zvdx::MovableUID first = zvdx::MovableUID(m_objectEntries.size());
  m_objectEntries.resize(size_t(scene->objects.recordCount()));
  // A new object shows the material its scene gave it.
  for (zvdx::MovableUID id = first; id < scene->objects.recordCount(); ++id) {
    ObjectEntry& e = m_objectEntries[size_t(id)];
    e.currentMaterial = e.sceneMaterial = scene->getObjectMaterial(id);
  }
}

// Appends through a copy of the record, so a failed append leaves the caller's record and the
// object entries untouched. After a success only the root object and the scene id are copied back,
// and the entries grow to cover the objects that came in.
bool ToviraApp::appendImportedScene(const QString& fileName, const ZUtils::Transform& placement,
                                    int partsFlags, bool loopAnimation, const QString& rootName,
                                    ImportedScene& record, bool batch) {
  // The record's own fields stay as they are; the append takes these.
  ImportRecord replay = record;
  // Here the identity, as the record's default, means not placed.
  const ZUtils::Transform given = placement == ZUtils::Transform() ? unplacedTransform() : placement;
  replay.partsFlags = partsFlags;
  replay.loopAnimation = loopAnimation;
  replay.rootName = rootName.toUtf8().constData();
  if (!appendScene(fileName.toUtf8().constData(), &given, false, batch, &replay)) return false;
  record.rootObject = replay.rootObject;
  record.sceneId = replay.sceneId;
  growObjectEntries();
  return true;
}

// Walks the scene's objects and appends what differs to the three lists, without clearing them
// first. Pivots and visibility follow the entry's flags alone, while transforms also depend on the
// object's graph links.
void ToviraApp::collectDirtiedTransformsAndVisibility(std::vector<ModifiedTransform>& transforms,
                                                      std::vector<ModifiedPivot>& pivots,
                                                      std::vector<ModifiedVisibility>& visibility) {
  const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  visitSceneObjects(
      [&](zvdx::MovableUID id) {
        // An id beyond the table counts as unmodified, so it can yield a transform if it is a new
        // object, but no pivot or visibility.
        const uint32_t flags =
            id >= 0 && size_t(id) < m_objectEntries.size() ? m_objectEntries[size_t(id)].flags : 0;
        const bool isNew = isConnectedTo(*scene, id, zvdx::Graph::kNewObjectsNode);
        // A new object's transform is collected even when nobody moved it: with flags 0 it still
        // gives one transform. A temporary object gives none, even if its flag is set.
        if (!isConnectedTo(*scene, id, zvdx::Graph::kTemporaryObjectsNode) &&
            ((flags & ObjectEntry::kTransformModified) || isNew))
          transforms.push_back({{}, id, scene->objects.getTransform(id)});
        if (flags & ObjectEntry::kPivotModified) pivots.push_back({{}, id, scene->objects.getPivot(id)});
        // The modified bit says that a visibility is to be recorded, and kVisible in the same
        // flags says which one.
        if (flags & ObjectEntry::kVisibilityModified)
          visibility.push_back({{}, id, (flags & ObjectEntry::kVisible) != 0});
        return true;
      },
      nullptr, zvdx::kInvalidMovableUID, true);
}

void ToviraApp::replaySceneImports(const QString& projectPath) { replayImportRecords(projectPath); }

// The records must be in importedScenes before the other overload starts the replay.
void ToviraApp::replaySceneImports(ConfigLoad& loader, const QString& projectPath) {
  loader.loadImports(importedScenes);
  replaySceneImports(projectPath);
}

// Registration comes last because it reads parents and new-object links from the scene, which the
// two loads before it have to put in place.
void ToviraApp::replayNewObjects(ConfigLoad& loader) {
  std::vector<zvdx::MovableUID> created;
  loader.loadNewObjects(created);
  loader.loadSceneGraph();
  registerCreatedObjects(created);
}

// Only fills the tables. The scene itself changes when they are handed to applyObjectChanges and
// replayDeletions.
void ToviraApp::loadSceneChanges(ConfigLoad& loader, SceneChangeTables& changes) {
  loader.loadTransformsAndPivots(changes.transforms, changes.pivots);
  loader.loadVisibility(changes.visibility);
  loader.loadDeleted(changes.deleted);
}

// Makes sure that the created objects and everything below them have an entry, walking each
// subtree from its topmost created object. If 7 and its child 8 are both new, 8 is skipped here
// and reached by the walk from 7.
void ToviraApp::registerCreatedObjects(const std::vector<zvdx::MovableUID>& created) {
  const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  growObjectEntries();
  for (zvdx::MovableUID id : created) {
    const zvdx::MovableUID parent = scene->objects.getParent(id);
    // A new object under another comes with that one's subtree.
    if (parent >= 0 && isConnectedTo(*scene, parent, zvdx::Graph::kNewObjectsNode)) continue;
    visitSceneObjects(
        [&](zvdx::MovableUID u) {
          // An id is a valid index only when the table is longer than it: id 12 with 12 entries
          // makes the table 13 long.
          if (u >= 0 && size_t(u) >= m_objectEntries.size()) m_objectEntries.resize(size_t(u) + 1);
          return true;
        },
        nullptr, id, true);
  }
}

void ToviraApp::logSceneChangeCounts(const SceneChangeTables& changes, int materialsChanged) {
  // A negative material count adds nothing to the total. Cast directly to size_t, -1 would become
  // a huge number and cause a log line with nothing to report.
  const size_t total = changes.transforms.size() + changes.pivots.size() + changes.visibility.size() +
                       changes.deleted.size() + size_t(std::max(materialsChanged, 0));
  if (total == 0) return;
  ::logInfo(
      "Replaying: %d object position changes; %d pivot changes; %d objects shown/hidden; %d materials "
      "changed; %d objects deleted",
      int(changes.transforms.size()), int(changes.pivots.size()), int(changes.visibility.size()),
      materialsChanged, int(changes.deleted.size()));
}

// Applies each recorded change to the scene. Transforms and pivots are also flagged in the object
// entries, so that collectDirtiedTransformsAndVisibility finds them again at the next save.
void ToviraApp::applyObjectChanges(const SceneChangeTables& changes) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  // The scene calls take a table of ids, so this one-element table is reused with each object's id
  // in turn.
  ZUtils::Table<zvdx::MovableUID, 100> one;
  one.setCount(1);
  for (const ModifiedTransform& t : changes.transforms) {
    one[0] = t.objectId;
    scene->replaceTransformation(&one, t.transform, true);
    markTransformsModified(this, &one);
  }
  for (const ModifiedPivot& p : changes.pivots) {
    one[0] = p.objectId;
    scene->objects.setPivotRaw(p.objectId, p.pivot);
    markPivotsModified(this, &one);
  }
  // The selection is the same for every pivot: one refresh shows them all.
  if (!changes.pivots.empty() && scene->gizmos) scene->gizmos->updateFromSelection();
  for (const ModifiedVisibility& v : changes.visibility) {
    one[0] = v.objectId;
    scene->setObjectsVisibility(&one, v.visible);
    gui_updateVisibility(this, &one, v.visible);
  }
}

// Runs the deletions one object at a time in recorded order, through the main window when there is
// one and directly on the application otherwise.
void ToviraApp::replayDeletions(const std::vector<DeletedObject>& deleted) {
  for (const DeletedObject& d : deleted) {
    if (m_mainWindow)
      m_mainWindow->onObjectDelete_internal({d.objectId}, false, false);
    else
      onObjectsDelete(d.objectId, false, false);
  }
}
