#pragma once
// The application's model of scene states: the ordered list of named
// combinations of one sub-state per kind, the sub-state names of every kind
// in creation order, the current sub-state of each kind and the scene state
// applied last. The values behind the names live in the sub-states manager,
// which the model owns. Everything runs on the GUI thread.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "app/project/scene_state.h"
#include "app/project/sub_states_manager.h"

class Animation;
class CameraTransitionAnimation;
namespace ZUtils {
class CharString;
}
namespace morvagroup::telemetrics::tovira {
class FeaturesUsed;
}

// What the model needs of the application beyond the sub-states' services.
class SceneStatesApplication : public SubStatesApplication {
 public:
  // Before a named sub-state is applied (a live-link peer hears of it).
  virtual void onSubStateChange(const QString& name, int kind) {}
  // The camera widgets' scene-state labels and the scene-states panel.
  virtual void refreshCameraWidgets() {}
  // The gizmo transform of the selection, then the transform panel.
  virtual void refreshGizmoPanel() {}
  // The scene's record of used features; null while telemetry is off.
  virtual morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsed() { return nullptr; }
};

class SceneStatesManager {
 public:
  static const QString kOriginalScene;  // "ORIGINAL SCENE"
  static const QString kSavedScene;     // "SAVED SCENE"
  static const QString kNone;           // "NONE"
  static const QString kSubState;       // "Sub State"
  static const QString kCurrent;        // "CURRENT"

  static constexpr uint32_t kModified = 1;  // a sub-state was switched by hand since the scene state

  // Values an undo step holds for storeSubState; null reads as empty.
  struct SubStateSnapshot {
    const SubStatesManager::PropertyMap* lights = nullptr;
    const SubStatesManager::PropertyMap* environment = nullptr;
    const SubStatesManager::TransformMap* transforms = nullptr;
    const SubStatesManager::VisibilityMap* visibility = nullptr;
    const SubStatesManager::PivotMap* pivots = nullptr;
    const SubStatesManager::PropertyMap* post = nullptr;
    const TableOfModifiedMaterialAssignment* materialAssignments = nullptr;
    const SubStatesManager::PropertyMap* materialRenderOptions = nullptr;
  };

  explicit SceneStatesManager(SceneStatesApplication* app);
  ~SceneStatesManager();
  SceneStatesManager(const SceneStatesManager&) = delete;
  SceneStatesManager& operator=(const SceneStatesManager&) = delete;

  // The model owns the manager from here on and is told of its changes.
  void setSubStatesManager(std::unique_ptr<SubStatesManager> manager);
  SubStatesManager* subStatesManager() const { return subStates.get(); }

  // --- The scene-state list ---
  QStringList sceneStateNames() const;
  int indexOfSceneState(const QString& name) const;
  void loadSceneState(const QString& name);
  // -1 (or any index outside the list) applies nothing but still counts as
  // a change for telemetry.
  void applySceneState(int index);
  void insertSceneState(int index, const SceneState& state, const QString& name);
  void updateSceneState(int index, const SceneState& state);
  void removeSceneState(int index);
  void renameSceneState(const QString& oldName, const QString& newName);
  // As the project reader delivers them; undefined sub-states become "NONE"
  // with a warning.
  void addSceneState(const ZUtils::CharString& name, const ZUtils::CharString& environment,
                     const ZUtils::CharString& lights, const ZUtils::CharString& materials,
                     const ZUtils::CharString& objects, const ZUtils::CharString& post, bool atFront);
  QString uniqueName(const QString& base) const;
  bool isSubStateExclusive(int index, int kind) const;

  // --- Sub-states ---
  void applySubState(const QString& name, int kind);
  void createSubState(const QString& name, int kind);
  void storeSubState(const QString& name, int kind, const SubStateSnapshot& snapshot, bool setApplied);
  void deleteSubState(const QString& name, int kind, bool switchFirst);
  void renameSubState(const QString& oldName, const QString& newName, int kind);
  void addSubStateName(const ZUtils::CharString& name, int kind);
  void setCurrentSubStateName(const QString& name, int kind);
  void appendSubStateName(const QString& name, int kind);
  QString subStateNameAt(int kind, int i) const;
  void resetSubStateReferences(const QString& name, int kind);
  void renameSubStateReferences(const QString& oldName, const QString& newName, int kind);

  // The kind's name list and current name; null for kind 5 and others.
  QStringList* namesOfKind(int kind);
  const QStringList* namesOfKind(int kind) const {
    return const_cast<SceneStatesManager*>(this)->namesOfKind(kind);
  }
  QString* currentOfKind(int kind);
  const QString* currentOfKind(int kind) const {
    return const_cast<SceneStatesManager*>(this)->currentOfKind(kind);
  }

  // --- The whole model ---
  void clear();
  void initDefaults();
  void captureSavedScene();
  void applyToEditor();

  SceneStatesApplication* app;
  QList<NameSceneStatePair> sceneStates;
  QStringList lightsNames;
  QStringList environmentNames;
  QStringList objectsNames;
  QStringList materialsNames;
  QStringList postNames;
  QString currentLights;
  QString currentEnvironment;
  QString currentObjects;
  QString currentMaterials;
  QString currentPost;
  QString currentSceneState;
  std::unique_ptr<SubStatesManager> subStates;
  uint32_t flags = 0;

 private:
  bool isDefined(const QString& name, int kind) const;
  void setNoneBit(int kind, bool set);
};

// The sub-states on both sides of a camera transition of the timeline: for
// each kind, the scene state of the nearest camera before it that names one
// and that of the camera after it ("NONE" where no camera names any).
class SceneStateTransition {
 public:
  SceneStateTransition(const CameraTransitionAnimation* transition, const QList<Animation*>& items,
                       const SceneStatesManager* model);

  const CameraTransitionAnimation* transition;
  QList<Animation*> items;
  const SceneStatesManager* model;
  SceneState from;
  SceneState to;
  int index = -1;  // the transition's place in items; -1 when it is not there

 private:
  QString nameAt(int item, int kind) const;
};
