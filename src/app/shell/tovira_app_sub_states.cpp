// The application's per-object records and the services the sub-states
// manager calls back: marking moves and pivots, the gizmo values and the
// scene-state blend of camera transitions.
#include "app/network/tovira_telemetry.h"
#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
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

void ToviraApp::markTransformsModified(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects) {
  markObjects(app, objects, ObjectEntry::kTransformModified);
}

void ToviraApp::markPivotsModified(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects) {
  markObjects(app, objects, ObjectEntry::kPivotModified);
}

bool ToviraApp::selectionIsEmpty() const {
  zvdx::Scene* scene = shownScene(this);
  return !scene || scene->objects.selection.empty();
}

int ToviraApp::currentTool() const { return m_appProps ? m_appProps->currentTool() : 0; }

// --- What the scene-states model calls back ---
// (onSubStateChange goes to the live-link host: commands/tovira_app_live_link.cpp)

morvagroup::telemetrics::tovira::FeaturesUsed* ToviraApp::featuresUsed() {
  return m_telemetry ? m_telemetry->featuresUsed() : nullptr;
}

