/*
 * Keeps the list of scene states and, for each of the five kinds, the list of sub-state names and
 * the current one, while the values behind the names live in the sub-states manager. Loading a
 * scene state looks up its entry and applies one sub-state per kind, which passes the name to the
 * application and the values to the manager. Creating, deleting and renaming a sub-state has to
 * keep the name list, the values and the scene states' references in step. At the end, a camera
 * transition works out which sub-states it leads from and to.
 */
#include "app/project/scene_states_manager.h"

#include <algorithm>
#include <array>

#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "telemetry/telemetry.pb.h"
#include "utils/core/char_string.h"
#include "zvdx/device/log_handler.h"

// These texts are compared with stored names by content, so a sub-state of the same text is
// treated as the built-in one.
const QString SceneStatesManager::kOriginalScene = QStringLiteral("ORIGINAL SCENE");
const QString SceneStatesManager::kSavedScene = QStringLiteral("SAVED SCENE");
const QString SceneStatesManager::kNone = QStringLiteral("NONE");
const QString SceneStatesManager::kSubState = QStringLiteral("Sub State");
const QString SceneStatesManager::kCurrent = QStringLiteral("CURRENT");

namespace {

// A null string stays null instead of being read as text.
QString fromUtf8(const ZUtils::CharString& s) { return s.ptr() ? QString::fromUtf8(s.ptr()) : QString(); }

// The kinds in the order the model walks them where it walks them all.
constexpr std::array<int, 5> kKindsInModelOrder = {kSubStateLights, kSubStateEnvironment, kSubStateObjects,
                                                   kSubStateMaterials, kSubStatePost};

}  // namespace

int SceneState::registerMetaType() {
  // The local static registers on the first call only; later calls return the same id.
  static const int id = qRegisterMetaType<SceneState>("SceneState");
  return id;
}

SceneStatesManager::SceneStatesManager(SceneStatesApplication* application) : app(application) {
  SceneState::registerMetaType();
}

SceneStatesManager::~SceneStatesManager() = default;

void SceneStatesManager::setSubStatesManager(std::unique_ptr<SubStatesManager> manager) {
  subStates = std::move(manager);
  // The manager reaches the model through this pointer, so it has to be set whenever the manager
  // is replaced.
  if (subStates) subStates->model = this;
}

QStringList* SceneStatesManager::namesOfKind(int kind) {
  // The arguments stand in the order of the kind numbers, lights first and environment last. Any
  // other kind gives null, which callers taking a kind from outside test for.
  return ofSubStateKind(kind, &lightsNames, &objectsNames, &materialsNames, &postNames, &environmentNames);
}

QString* SceneStatesManager::currentOfKind(int kind) {
  return ofSubStateKind(kind, &currentLights, &currentObjects, &currentMaterials, &currentPost,
                        &currentEnvironment);
}

// --- The scene-state list ---

QStringList SceneStatesManager::sceneStateNames() const {
  QStringList names;
  for (const NameSceneStatePair& s : sceneStates) names.append(s.name);
  return names;
}

int SceneStatesManager::indexOfSceneState(const QString& name) const {
  for (int i = 0; i < sceneStates.size(); ++i)
    if (sceneStates[i].name == name) return i;
  return -1;
}

// An unknown name gives index -1, which applies nothing.
void SceneStatesManager::loadSceneState(const QString& name) { applySceneState(indexOfSceneState(name)); }

void SceneStatesManager::applySceneState(int index) {
  if (index >= 0 && index < sceneStates.size()) {
    // A copy: applying may call back into the list.
    const NameSceneStatePair state = sceneStates[index];
    currentSceneState = state.name;
    // A kind stored as "NONE" keeps its values and its current name; only its bit is set.
    applySubState(state.environment, kSubStateEnvironment);
    applySubState(state.lights, kSubStateLights);
    applySubState(state.objects, kSubStateObjects);
    applySubState(state.materials, kSubStateMaterials);
    applySubState(state.post, kSubStatePost);
  }
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = app ? app->featuresUsed() : nullptr)
    features->set_scene_state_changed(true);
}

void SceneStatesManager::insertSceneState(int index, const SceneState& state, const QString& name) {
  NameSceneStatePair pair;
  pair.name = name;
  pair.setState(state);
  // Clamped instead of refused: in a list of three, -2 inserts at the front and 9 appends.
  if (index < 0) index = 0;
  if (index > sceneStates.size()) index = sceneStates.size();
  sceneStates.insert(index, pair);
}

void SceneStatesManager::updateSceneState(int index, const SceneState& state) {
  if (index >= 0 && index < sceneStates.size()) sceneStates[index].setState(state);
}

void SceneStatesManager::removeSceneState(int index) {
  if (index >= 0 && index < sceneStates.size()) sceneStates.removeAt(index);
}

void SceneStatesManager::renameSceneState(const QString& oldName, const QString& newName) {
  // The first entry with the name is meant. Positions and sub-state names stay as they are.
  const int index = indexOfSceneState(oldName);
  if (index >= 0) sceneStates[index].name = newName;
}

bool SceneStatesManager::isDefined(const QString& name, int kind) const {
  // "NONE" is what the model itself stores for an undefined name.
  if (name == kNone) return true;
  if (!subStates) return false;
  // The manager's maps use std::string keys, the model QString names; both hold the same UTF-8
  // text.
  const std::string key = name.toStdString();
  switch (kind) {
    case kSubStateLights:
      return subStates->lightSubStates.count(key) != 0;
    case kSubStateEnvironment:
      return subStates->environmentSubStates.count(key) != 0;
    case kSubStateMaterials:
      return subStates->materialSubStates.count(key) != 0;
    case kSubStateObjects:
      // An object sub-state may hold only transforms, pivots or visibility, so an entry in one of
      // the three maps is enough.
      return subStates->objTmSubStates.count(key) || subStates->objPivotSubStates.count(key) ||
             subStates->objVisSubStates.count(key);
    case kSubStatePost:
      return subStates->postSubStates.count(key) != 0;
    default:
      return false;
  }
}

// Adds a state with five names as text and replaces each undefined one by "NONE" with a warning.
// The sub-states must therefore be known to the manager before the states that use them are added;
// a state added too early would lose its references.
void SceneStatesManager::addSceneState(const ZUtils::CharString& name, const ZUtils::CharString& environment,
                                       const ZUtils::CharString& lights, const ZUtils::CharString& materials,
                                       const ZUtils::CharString& objects, const ZUtils::CharString& post,
                                       bool atFront) {
  NameSceneStatePair pair;
  pair.name = fromUtf8(name);
  // Kept in variables because the warnings in the loop below use their character data.
  const QByteArray sceneName = pair.name.toUtf8();
  const QByteArray none = kNone.toUtf8();
  struct Check {
    int kind;
    const ZUtils::CharString* value;
    QString NameSceneStatePair::*field;
    const char* message;
  };
  static constexpr const char* kLights =
      "Light sub-state \"%s\" in Scene-state \"%s\" is not defined, \"%s\" will be used instead.";
  static constexpr const char* kEnvironment =
      "Environment sub-state \"%s\" in Scene-state \"%s\" is not defined, \"%s\" will be used instead.";
  static constexpr const char* kMaterials =
      "Material sub-state \"%s\" in Scene-state \"%s\" is not defined, \"%s\" will be used instead.";
  static constexpr const char* kObjects =
      "Object sub-state \"%s\" in Scene-state \"%s\" is not defined, \"%s\" will be used instead.";
  static constexpr const char* kPost =
      "Post sub-state \"%s\" in Scene-state \"%s\" is not defined, \"%s\" will be used instead.";
  // One row per kind joins the argument, the field it fills and the message. The messages take the
  // sub-state, the scene state and the replacement, in that order.
  const Check checks[] = {
      {kSubStateLights, &lights, &NameSceneStatePair::lights, kLights},
      {kSubStateEnvironment, &environment, &NameSceneStatePair::environment, kEnvironment},
      {kSubStateMaterials, &materials, &NameSceneStatePair::materials, kMaterials},
      {kSubStateObjects, &objects, &NameSceneStatePair::objects, kObjects},
      {kSubStatePost, &post, &NameSceneStatePair::post, kPost},
  };
  for (const Check& c : checks) {
    const QString subName = fromUtf8(*c.value);
    if (isDefined(subName, c.kind)) {
      pair.*c.field = subName;
    } else {
      ::logWarning(c.message, subName.toUtf8().constData(), sceneName.constData(), none.constData());
      pair.*c.field = kNone;
    }
  }
  if (atFront)
    sceneStates.prepend(pair);
  else
    sceneStates.append(pair);
}

QString SceneStatesManager::uniqueName(const QString& base) const {
  // With "View" and "View 1" taken, the result is "View 2"; a free base comes back unchanged.
  QString candidate = base;
  for (int n = 1; indexOfSceneState(candidate) >= 0; ++n)
    candidate = QStringLiteral("%1 %2").arg(base).arg(n);
  return candidate;
}

bool SceneStatesManager::isSubStateExclusive(int index, int kind) const {
  if (index < 0 || index >= sceneStates.size()) return false;
  const QString* name = sceneStates[index].ofKind(kind);
  // The built-in names are never exclusive, so a caller that deletes exclusive sub-states leaves
  // them alone.
  if (!name || *name == kOriginalScene || *name == kNone || *name == kSavedScene) return false;
  // The kind is known to be valid here, since the lookup above gave a name, so the pointer can be
  // used untested.
  for (int i = 0; i < sceneStates.size(); ++i)
    if (i != index && *sceneStates[i].ofKind(kind) == *name) return false;
  return true;
}

// --- Sub-states ---

void SceneStatesManager::setNoneBit(int kind, bool set) {
  if (!subStates || kind < 0 || kind >= 5) return;
  uint32_t& word = subStates->kindFlags[size_t(kind)];
  const bool isSet = (word & SubStatesManager::kNoneBit) != 0;
  // The editor is refreshed only when the bit really changes.
  if (isSet == set) return;
  word = set ? word | SubStatesManager::kNoneBit : word & ~SubStatesManager::kNoneBit;
  applyToEditor();
}

void SceneStatesManager::applySubState(const QString& name, int kind) {
  // Returns before the application or the values are touched: "NONE" means leave the kind as it
  // is, not reset it.
  if (name == kNone) {
    setNoneBit(kind, true);
    return;
  }
  // The application hears of the change before the values are applied.
  if (app) app->onSubStateChange(name, kind);
  if (subStates) subStates->applyNamedSubState(name.toStdString(), kind);
  QString* current = currentOfKind(kind);
  if (!current) return;
  *current = name;
  // A real name ends an earlier "NONE", otherwise the kind would still count as switched off.
  setNoneBit(kind, false);
}

void SceneStatesManager::createSubState(const QString& name, int kind) {
  QStringList* names = namesOfKind(kind);
  if (!names) return;
  // Takes the values under this name. Creating a listed name again captures anew but adds no
  // second list entry.
  if (subStates) subStates->captureSubState(name.toStdString(), kind);
  *currentOfKind(kind) = name;
  if (!names->contains(name)) names->append(name);
}

// Stores given values under a name, unlike createSubState, which captures them. Null parts of the
// snapshot are stored as empty maps. The two built-in scenes are refused, so their values cannot
// be replaced this way.
void SceneStatesManager::storeSubState(const QString& name, int kind, const SubStateSnapshot& snapshot,
                                       bool setApplied) {
  QStringList* names = namesOfKind(kind);
  if (!names || !subStates || name == kOriginalScene || name == kSavedScene) return;
  const std::string key = name.toStdString();
  // Static, because the lambda returns a reference that must outlive the call.
  static const SubStatesManager::PropertyMap noValues;
  auto values = [](const SubStatesManager::PropertyMap* m) -> const SubStatesManager::PropertyMap& {
    return m ? *m : noValues;
  };
  // A reference to the model's own name: it must keep the old value until the switch is done,
  // since the materials case compares against it.
  QString& current = *currentOfKind(kind);
  switch (kind) {
    case kSubStateLights:
      subStates->storeNamedValues(key, kind, values(snapshot.lights));
      break;
    case kSubStateEnvironment:
      subStates->storeNamedValues(key, kind, values(snapshot.environment));
      break;
    case kSubStatePost:
      subStates->storeNamedValues(key, kind, values(snapshot.post));
      break;
    case kSubStateObjects: {
      static const SubStatesManager::TransformMap noTransforms;
      static const SubStatesManager::VisibilityMap noVisibility;
      static const SubStatesManager::PivotMap noPivots;
      subStates->storeObjectSubState(key, snapshot.transforms ? *snapshot.transforms : noTransforms,
                                     snapshot.visibility ? *snapshot.visibility : noVisibility,
                                     snapshot.pivots ? *snapshot.pivots : noPivots);
      break;
    }
    case kSubStateMaterials: {
      static const TableOfModifiedMaterialAssignment noAssignments;
      // Materials have two parts, the assignments and the render options, and both are stored
      // under the same name.
      subStates->storeMaterialAssignments(
          key, snapshot.materialAssignments ? *snapshot.materialAssignments : noAssignments, name != current);
      subStates->storeNamedValues(key, kind, values(snapshot.materialRenderOptions));
      break;
    }
    default:
      return;
  }
  // Storing the current sub-state again replaces only its values; another name becomes current and
  // joins the list.
  if (current != name) {
    current = name;
    names->append(name);
  }
  // Without this the manager's applied name stays what it was, although the current name may have
  // changed.
  if (setApplied) subStates->appliedNames[size_t(kind)] = key;
}

void SceneStatesManager::deleteSubState(const QString& name, int kind, bool switchFirst) {
  QStringList* names = namesOfKind(kind);
  if (!names || names->isEmpty()) return;
  // Moves the kind to the first listed sub-state while the values of the deleted one still exist.
  // Without it the current name and the scene are left as they are, which suits a sub-state that
  // is not shown.
  if (switchFirst) {
    const QString first = names->first();
    *currentOfKind(kind) = first;
    if (subStates) subStates->applyNamedSubState(first.toStdString(), kind);
  }
  if (subStates) subStates->eraseSubState(name.toStdString(), kind);
  names->removeOne(name);
  // Scene states that used the name now say "NONE", so none of them refers to erased values.
  resetSubStateReferences(name, kind);
}

void SceneStatesManager::renameSubState(const QString& oldName, const QString& newName, int kind) {
  QStringList* names = namesOfKind(kind);
  // Only a listed sub-state can be renamed.
  const int at = names ? names->indexOf(oldName) : -1;
  if (at < 0) return;
  if (subStates) subStates->renameSubStateValues(oldName.toStdString(), newName.toStdString(), kind);
  *currentOfKind(kind) = newName;
  (*names)[at] = newName;
  // Scene states refer to sub-states by name, so their entries have to follow the new one or they
  // would point to nothing.
  renameSubStateReferences(oldName, newName, kind);
  applyToEditor();
}

void SceneStatesManager::addSubStateName(const ZUtils::CharString& name, int kind) {
  QStringList* names = namesOfKind(kind);
  const QString text = fromUtf8(name);
  // A listed name is left alone, so registering an empty sub-state cannot disturb the values it
  // has.
  if (!names || names->contains(text)) return;
  if (subStates) subStates->registerEmptySubState(text.toStdString(), kind);
  names->append(text);
}

void SceneStatesManager::setCurrentSubStateName(const QString& name, int kind) {
  // Sets the name only; no values are applied and the bit for "NONE" stays as it is.
  if (QString* current = currentOfKind(kind)) *current = name;
}

void SceneStatesManager::appendSubStateName(const QString& name, int kind) {
  // Does not look for a duplicate and registers no values, unlike addSubStateName.
  if (QStringList* names = namesOfKind(kind)) names->append(name);
}

QString SceneStatesManager::subStateNameAt(int kind, int i) const {
  const QStringList* names = namesOfKind(kind);
  // A null string stands for an unknown kind or a position outside the list.
  return names && i >= 0 && i < names->size() ? names->at(i) : QString();
}

void SceneStatesManager::resetSubStateReferences(const QString& name, int kind) {
  renameSubStateReferences(name, kNone, kind);
}

void SceneStatesManager::renameSubStateReferences(const QString& oldName, const QString& newName, int kind) {
  // Every entry is changed, since several scene states may share one sub-state.
  for (NameSceneStatePair& s : sceneStates)
    if (QString* used = s.ofKind(kind); used && *used == oldName) *used = newName;
}

// --- The whole model ---

void SceneStatesManager::clear() {
  sceneStates.clear();
  currentSceneState.clear();
  // A hand switch belonged to the scene states that go; the next scene's
  // start with none.
  flags &= ~kModified;
  // Names, current names and values go together. The lists stay empty until initDefaults or a
  // loaded project fills them.
  for (int kind : kKindsInModelOrder) {
    namesOfKind(kind)->clear();
    currentOfKind(kind)->clear();
    if (subStates) subStates->clearKind(kind);
  }
}

void SceneStatesManager::initDefaults() {
  // The sub-states come first: addSceneState checks each name and would store "NONE" for an
  // original that does not exist yet. Kinds that already have theirs are not captured again, so a
  // second call keeps the first values.
  for (int kind : kKindsInModelOrder)
    if (!namesOfKind(kind)->contains(kOriginalScene)) createSubState(kOriginalScene, kind);
  if (indexOfSceneState(kOriginalScene) < 0) {
    const ZUtils::CharString original(kOriginalScene.toUtf8().constData());
    // At the front, which is why captureSavedScene can place its own state at index 1.
    addSceneState(original, original, original, original, original, original, true);
  }
  applyToEditor();
}

void SceneStatesManager::captureSavedScene() {
  for (int kind :
       {kSubStateEnvironment, kSubStateLights, kSubStateObjects, kSubStateMaterials, kSubStatePost}) {
    // Three cases: an edited kind is captured as "SAVED SCENE" and its bit cleared; an unedited
    // kind already on "SAVED SCENE" keeps it; for any other kind the old "SAVED SCENE" values are
    // out of date and go, without switching the kind.
    if (subStates && subStates->isModified(kind)) {
      createSubState(kSavedScene, kind);
      subStates->clearModified(kind);
    } else if (*currentOfKind(kind) != kSavedScene) {
      deleteSubState(kSavedScene, kind, false);
    }
  }
  // Read after the loop, because captured kinds have changed their current name. With only the
  // lights edited and the rest on "ORIGINAL SCENE", the state holds "SAVED SCENE" for the lights
  // and "ORIGINAL SCENE" for the others.
  const SceneState current{currentLights, currentEnvironment, currentMaterials, currentObjects, currentPost};
  const int index = indexOfSceneState(kSavedScene);
  if (index < 0)
    // After "ORIGINAL SCENE", or at the end of a shorter list.
    insertSceneState(std::min<int>(1, sceneStates.size()), current, kSavedScene);
  else
    updateSceneState(index, current);
  // Makes the saved state the loaded one, whether it was inserted or updated.
  loadSceneState(kSavedScene);
  applyToEditor();
}

void SceneStatesManager::applyToEditor() {
  if (!app) return;
  app->refreshCameraWidgets();
  app->refreshGizmoPanel();
}

// --- Transitions ---

SceneStateTransition::SceneStateTransition(const CameraTransitionAnimation* transitionItem,
                                           const QList<Animation*>& itemList,
                                           const SceneStatesManager* stateModel)
    : transition(transitionItem), items(itemList), model(stateModel) {
  for (int i = 0; i < items.size(); ++i)
    if (items[i] == transition) {
      index = i;
      break;
    }
  // A transition that is not in the list leaves every kind at "NONE". The pointer is tested as
  // well, because a null transition would match a null item.
  if (index < 0 || !transition) return;
  const QString& none = SceneStatesManager::kNone;
  for (int kind :
       {kSubStateLights, kSubStateObjects, kSubStateMaterials, kSubStatePost, kSubStateEnvironment}) {
    QString& f = *from.ofKind(kind);
    QString& t = *to.ofKind(kind);
    // Walks back to the nearest camera that names a sub-state; other items read as "NONE" and are
    // passed over.
    for (int i = index - 1; i >= 0 && f == none; --i) f = nameAt(i, kind);
    if (f != none) {
      // The first camera after the transition, even when it says "NONE".
      for (int i = index + 1; i < items.size(); ++i)
        if (qobject_cast<const CameraAnimation*>(items[i])) {
          t = nameAt(i, kind);
          break;
        }
      // A first camera that says "NONE" changes nothing, so the kind stays where it was. With
      // "Day" before and "NONE" then "Night" after, the lights go from "Day" to "Day".
      if (t == none) t = f;
    } else {
      // Nothing before the transition names a sub-state, so the first one named after it serves as
      // both ends and the kind does not change during the transition.
      for (int i = index + 1; i < items.size() && t == none; ++i) t = nameAt(i, kind);
      f = t;
    }
  }
}

QString SceneStateTransition::nameAt(int item, int kind) const {
  const auto* camera = qobject_cast<const CameraAnimation*>(items[item]);
  const CameraConfig* slot = camera ? camera->camera.data() : nullptr;
  // An item that is no camera, a camera without a slot and an index outside the list all read as
  // "NONE", so the loops above need no checks of their own.
  if (!slot || !model || slot->sceneStateIndex < 0 || slot->sceneStateIndex >= model->sceneStates.size())
    return SceneStatesManager::kNone;
  return *model->sceneStates[slot->sceneStateIndex].ofKind(kind);
}
