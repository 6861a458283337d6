#pragma once
// The application as the scene-states model sees it, for tests: objects
// through the scene's object table (when given one), no material
// assignments, an empty selection, the move tool, and counters of what the
// model calls back.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/project/scene_states_manager.h"
#include "telemetry/telemetry.pb.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

struct FakeSceneStatesApp : SceneStatesApplication {
  zvdx::Scene* scene = nullptr;
  int cameraWidgetRefreshes = 0;
  int gizmoRefreshes = 0;
  bool telemetryOn = false;
  std::unique_ptr<morvagroup::telemetrics::tovira::FeaturesUsed> features;
  std::vector<std::pair<QString, int>> switches;

  void collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) override {
    out.records.clear();
  }
  void applyMaterialAssignments(const TableOfModifiedMaterialAssignment&) override {}
  void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                         bool checkRange) override {
    if (!scene) return;
    if (id != zvdx::kInvalidMovableUID && (!checkRange || scene->objects.isLiveObject(id)) && !visit(id))
      return;
    SubStatesManager::ObjectIds children;
    scene->objects.getChildren(id, children, zvdx::kInvalidMovableUID);
    for (zvdx::MovableUID c : children) visitSceneObjects(visit, c, checkRange);
  }
  bool selectionIsEmpty() const override { return true; }
  int currentTool() const override { return 2; }
  void onSubStateChange(const QString& name, int kind) override { switches.emplace_back(name, kind); }
  void refreshCameraWidgets() override { ++cameraWidgetRefreshes; }
  void refreshGizmoPanel() override { ++gizmoRefreshes; }
  morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsed() override {
    if (!telemetryOn) return nullptr;
    if (!features) features = std::make_unique<morvagroup::telemetrics::tovira::FeaturesUsed>();
    return features.get();
  }
};
