// The application's per-object records and the services the sub-states
// manager calls back: visiting objects, marking moves and pivots, showing
// and hiding, and material assignments.
#include "app/network/tovira_telemetry.h"
#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_main_window.h"
#include "utils/core/matrix_interpolation.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

zvdx::Scene* shownScene(const ToviraApp* app) {
  zvdx::ToviraCore* core = app ? app->core() : nullptr;
  return core ? core->scene : nullptr;
}

// The given ids, or the selection's.
ZUtils::Table<zvdx::MovableUID, 100> idsOf(const ToviraApp* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects) {
  ZUtils::Table<zvdx::MovableUID, 100> ids;
  if (objects) {
    for (zvdx::MovableUID id : *objects) ids.append(id);
  } else if (zvdx::Scene* scene = shownScene(app)) {
    scene->objects.selection.getIds(ids);
  }
  return ids;
}

void markObjects(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects, uint32_t bit) {
  auto* self = static_cast<ToviraApp*>(app);
  std::vector<ToviraApp::ObjectEntry>& entries = self->objectEntries();
  for (zvdx::MovableUID id : idsOf(self, objects))
    if (id >= 0 && size_t(id) < entries.size()) entries[size_t(id)].flags |= bit;
}

}  // namespace

void ToviraApp::visitSceneObjects(ToviraApp* app, const std::function<bool(zvdx::MovableUID)>& before,
                                  const std::function<void(zvdx::MovableUID)>& after, zvdx::MovableUID id,
                                  bool checkRange) {
  zvdx::Scene* scene = shownScene(app);
  if (id != zvdx::kInvalidMovableUID) {
    const bool valid = scene && scene->objects.isLiveObject(id);
    if ((!checkRange || valid) && before && !before(id)) return;
  }
  if (scene) {
    ZUtils::Table<zvdx::MovableUID, 100> children;
    scene->objects.getChildren(id, children, zvdx::kInvalidMovableUID);
    for (zvdx::MovableUID child : children) visitSceneObjects(app, before, after, child, checkRange);
  }
  if (after && id != zvdx::kInvalidMovableUID) after(id);
}

void ToviraApp::visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                                  bool checkRange) {
  visitSceneObjects(this, visit, nullptr, id, checkRange);
}

void ToviraApp::markObjectsMoved(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects) {
  markObjects(app, objects, ObjectEntry::kTransformModified);
}

void ToviraApp::markObjectsPivotMoved(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects) {
  markObjects(app, objects, ObjectEntry::kPivotModified);
}

void ToviraApp::gui_updateVisibility(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects, bool visible) {
  auto* self = static_cast<ToviraApp*>(app);
  zvdx::Scene* scene = shownScene(self);
  SubStatesManager* subStates = self->subStatesManager();
  std::vector<ObjectEntry>& entries = self->m_objectEntries;
  for (zvdx::MovableUID id : idsOf(self, objects)) {
    visitSceneObjects(
        self,
        [&](zvdx::MovableUID u) {
          if (u < 0 || size_t(u) >= entries.size()) return true;
          // Lights and the other objects made here switch through "enabled".
          const zvdx::MovableObject* object = scene ? scene->objects.getMovableObject(u) : nullptr;
          if (object && object->properties.find("enabled")) return true;
          ObjectEntry& entry = entries[size_t(u)];
          if (subStates) subStates->setObjectVisibility(u, (entry.flags & ObjectEntry::kVisible) != 0, visible);
          entry.flags |= ObjectEntry::kVisibilityModified;
          if (visible)
            entry.flags |= ObjectEntry::kVisible;
          else
            entry.flags &= ~ObjectEntry::kVisible;
          return true;
        },
        nullptr, id, true);
  }
}

void ToviraApp::collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) {
  ZUtils::Timer timer;
  out.records.clear();
  zvdx::Scene* scene = shownScene(this);
  visitSceneObjects(
      this,
      [&](zvdx::MovableUID id) {
        if (id < 0 || size_t(id) >= m_objectEntries.size()) return true;
        const ObjectEntry& e = m_objectEntries[size_t(id)];
        if ((e.flags & ObjectEntry::kMaterialModified) && (e.currentMaterial != zvdx::kInvalidMaterialIndex || e.subtreeMaterial != zvdx::kInvalidMaterialIndex)) {
          ModifiedMaterialAssignment r;
          if (scene) r.name = QString::fromUtf8(scene->objects.getName(id).ptr());
          r.objectId = id;
          r.currentMaterial = e.currentMaterial;
          r.subtreeMaterial = e.subtreeMaterial;
          out.records.push_back(r);
        }
        return true;
      },
      nullptr, zvdx::kInvalidMovableUID, true);
  const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (ms > 10) ::logInfo("Collecting modified material assignments took %d ms.", int(ms));
}

void ToviraApp::resetAllMaterialAssignments() {
  for (ObjectEntry& e : m_objectEntries) {
    e.currentMaterial = e.sceneMaterial;
    e.subtreeMaterial = zvdx::kInvalidMaterialIndex;
    e.flags &= ~ObjectEntry::kMaterialModified;
  }
}

void ToviraApp::applyMaterialAssignments(const TableOfModifiedMaterialAssignment& table) {
  ZUtils::Timer timer;
  resetAllMaterialAssignments();
  for (const ModifiedMaterialAssignment& r : table.records) {
    if (r.objectId < 0 || size_t(r.objectId) >= m_objectEntries.size()) continue;
    if (r.subtreeMaterial != zvdx::kInvalidMaterialIndex) {
      visitSceneObjects(
          this,
          [&](zvdx::MovableUID u) {
            if (u < 0 || size_t(u) >= m_objectEntries.size()) return true;
            ObjectEntry& e = m_objectEntries[size_t(u)];
            if (u == r.objectId) {
              e.currentMaterial = e.subtreeMaterial = r.subtreeMaterial;
              e.flags |= ObjectEntry::kMaterialModified;
            } else {
              e.currentMaterial = r.subtreeMaterial;
              e.flags &= ~ObjectEntry::kMaterialModified;
            }
            return true;
          },
          nullptr, r.objectId, true);
    }
    // Without a current material of its own the object shows the subtree's.
    ObjectEntry& e = m_objectEntries[size_t(r.objectId)];
    if (r.currentMaterial != zvdx::kInvalidMaterialIndex) e.currentMaterial = r.currentMaterial;
    e.flags |= ObjectEntry::kMaterialModified;
  }
  const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (ms > 10) ::logInfo("Restoring saved material assignments took %d ms.", int(ms));
}

bool ToviraApp::selectionIsEmpty() const {
  zvdx::Scene* scene = shownScene(this);
  return !scene || scene->objects.selection.empty();
}

int ToviraApp::currentTool() const { return m_appProps ? m_appProps->currentTool() : 0; }

// --- What the scene-states model calls back ---

void ToviraApp::onSubStateChange(const QString& name, int kind) {
  // Only a connected live-link session hears of sub-state switches.
}

void ToviraApp::refreshGizmoPanel() {
  const int count = computeGizmoTransform(0);
  if (m_mainWindow)
    m_mainWindow->updateGizmoPanel(count, gizmoPosition, gizmoRotation, gizmoScale, gizmoOffset,
                                   m_appProps && m_appProps->useLocalSpace());
}

morvagroup::telemetrics::tovira::FeaturesUsed* ToviraApp::featuresUsed() {
  return m_telemetry ? m_telemetry->featuresUsed() : nullptr;
}

int ToviraApp::computeGizmoTransform(int) {
  gizmoPosition = gizmoRotation = gizmoOffset = ZUtils::Vector(0, 0, 0);
  gizmoScale = ZUtils::Vector(1, 1, 1);
  zvdx::Scene* scene = shownScene(this);
  if (!scene) return 0;
  ZUtils::Table<zvdx::MovableUID, 100> ids;
  scene->objects.selection.getIds(ids);
  const int count = int(ids.count);
  // Several objects: the fields edit an offset from zero.
  if (count != 1) return count;
  const ZUtils::Transform world = scene->objects.getTransform(ids[0]);
  const ZUtils::Vector pivot = scene->objects.getPivot(ids[0]);
  const ZUtils::Vector axes(world.m.c[0].length(), world.m.c[1].length(), world.m.c[2].length());
  if (m_appProps && m_appProps->useLocalSpace()) {
    gizmoOffset = ZUtils::Vector(pivot.x * axes.x, pivot.y * axes.y, pivot.z * axes.z);
    return count;
  }
  ZUtils::Matrix rotation = world.m;
  rotation.orthonormalize();
  ZUtils::matrixToEulerAngles(rotation, gizmoRotation);
  gizmoPosition = gizmoOffset = world * pivot;
  gizmoScale = axes;
  return count;
}
