// Seeded runs of random edits on the freshly loaded room, drawn from every
// object, sub-state and scene-state step and pushed as their commands do,
// then undone to the bottom of the history and redone to the top: nothing
// is lost either way. Seeds 1 to 200 run in ten shards of one process each;
// the application starts once per shard and each seed opens the room again,
// which must give what the fresh start gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/project/core_props_change_action.h"
#include "app/project/object_edit_actions.h"
#include "app/project/scene_state_actions.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Entry = ToviraApp::ObjectEntry;
// Counts actions on the history, not draws: a draw that does not apply or merges into the action
// before adds nothing, and run() goes on until exactly 45 actions stand done.
constexpr int kRunLength = 45;
// Both ends are run: shard p takes seeds 1 + p, 11 + p and so on, twenty in all, so shard 3 runs
// 4, 14, up to 194.
constexpr int kSeeds = 200;
constexpr int kShards = 10;  // one process each, running every tenth seed
// Seeds whose undo or redo still loses something; mended ones leave the list.
const std::set<int> kStillFailing = {};

// What the scene shows: property values and every object's transform,
// pivot, visibility, material, record and name.
struct SceneValues {
  // In the order of the fixture's properties list and matched to it by index, so a snapshot is
  // only good while that list stays as it was.
  std::vector<zvdx::Variant> properties;
  // This and the per-object lists below are indexed by object id and also hold a place for records
  // that are not live, so an id can be used as the index directly.
  std::vector<ZUtils::Transform> transforms;
  std::vector<ZUtils::Vector> pivots;
  std::vector<bool> visible;
  std::vector<int32_t> materials;
  std::vector<Entry> entries;
  std::vector<std::string> names;
};

// What the sub-states manager and the model hold, to be put back after a probe.
struct StatesHeld {
  // Arrays of five here and below are indexed by the sub-state kind, 0 to 4.
  std::array<uint32_t, 5> kindFlags;
  std::array<std::string, 5> appliedNames;
  SubStatesManager::Named<SubStatesManager::TransformMap> objTm;
  SubStatesManager::Named<SubStatesManager::VisibilityMap> objVis;
  SubStatesManager::Named<SubStatesManager::PivotMap> objPivots;
  // Tables are held by value although the manager keeps them behind shared pointers: a copied
  // pointer would follow changes that a probe makes to the table.
  std::map<std::string, TableOfModifiedMaterialAssignment> materials;
  // The place of the objects kind stays empty in both arrays, as that kind keeps transforms,
  // visibility and pivots in the typed maps instead.
  std::array<SubStatesManager::Named<SubStatesManager::PropertyMap>, 5> namedProperties;
  std::array<SubStatesManager::PropertyMap, 5> currentProperties;
  SubStatesManager::TransformMap currentTm;
  SubStatesManager::VisibilityMap currentVis;
  SubStatesManager::PivotMap currentPivots;
  QList<NameSceneStatePair> sceneStates;
  std::array<QStringList, 5> names;
  std::array<QString, 5> current;
  QString currentSceneState;
  uint32_t flags;
};

// One point of a run as expectSame compares it. A snapshot taken without the applied part leaves
// that map empty, and the comparison of applied sub-states then has nothing to walk.
struct Snapshot {
  SceneValues values;
  std::vector<std::pair<QString, SceneState>> states;
  // Sets, so a name that comes back at another place in its list still compares equal.
  std::array<std::set<QString>, 5> names;
  // Only this one bit of each kind's flags is compared; the other bits may differ after undo or
  // redo without a failure.
  std::array<bool, 5> noneBits;
  std::set<zvdx::MovableUID> selection;
  QString currentSceneState;
  bool modelModified = false;
  std::array<QString, 5> current;
  // The scene each named sub-state gives when applied on its own.
  std::map<std::pair<int, QString>, SceneValues> applied;
};

// The objects kind has no property map, so code that asks the manager for one has to pass this
// check first.
bool isPropertyKind(int kind) { return kind != kSubStateObjects; }

// The application and the fresh snapshot live on from seed to seed within a shard, while the
// pointers, id lists and per-run flags are set anew by openRoom. The generator is seeded after the
// opening, and only then may step() draw.
class UndoRandomRun : public RoomAppTest, public ::testing::WithParamInterface<int> {
 protected:
  // The room as the shard's first start loaded it, or opened again in the
  // same application as a user opens a file over an edited scene.
  void openRoom() {
    // The lists hold ids and property pointers of the room opened before and are filled by
    // appending below, so they must be emptied before each opening.
    objects.clear();
    instanced.clear();
    preOrder.clear();
    materials.clear();
    properties.clear();
    sceneStateSwitched = false;
    renames = 0;
    if (!app) {
      ASSERT_NO_FATAL_FAILURE(startWithRoom());
    } else {
      // Only the question about losing changes is answered with Yes; another message box during
      // the opening gets No.
      setMessageAnswerer([](const MessageRequest& r) {
        return r.title == QStringLiteral("Open new scene and lose changes?") ? QMessageBox::Yes
                                                                             : QMessageBox::No;
      });
      const bool opened = app->onFileOpen(QString::fromStdString(kStatesRoom));
      // Taken away before the assertion, which returns from the method on failure and would leave
      // the answerer in place.
      setMessageAnswerer(nullptr);
      ASSERT_TRUE(opened);
    }
    // Fetched again after each opening, before anything below uses them, since pointers kept from
    // the room before may no longer hold.
    scene = app->core()->scene;
    m = app->subStatesManager();
    model = app->sceneStates();
    zvdx::ExtensionObjectSpec creation;
    // Added before the loop over the records, so the two markers can also be drawn for selecting,
    // moving and hiding, not just for renaming.
    markers = {scene->addExtensionObjectNode(ZUtils::CharString("Marker"), creation),
               scene->addExtensionObjectNode(ZUtils::CharString("Other"), creation)};
    fillObjectRecords();
    // Ids are walked upwards, which fixes the order of the pools: the same draw then picks the
    // same object each time the room is opened.
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id) {
      if (!scene->objects.isLiveObject(id) || scene->getLightData(id)) continue;
      objects.push_back(id);
      if (scene->objects.getInstanceId(id) >= 0) {
        instanced.push_back(id);
        const int32_t material = scene->getObjectMaterial(id);
        // The set sorts by name first, so the n-th material is the same one whatever index this
        // session gave it. Two materials that share a name both stay, told apart by their index.
        materials.insert({materialName(material), material});
      }
    }
    // Empty and deleted light slots are passed over. The order of pushing matters, as case 8 draws
    // by index and sceneValues stores by index.
    for (zvdx::LightEx* l : scene->lights)
      if (l && !l->deleted && l->lightType() == zvdx::kLightRectangle) properties.push_back(l->intensity);
    properties.push_back(app->core()->rendererOptions->env_intensity);
    properties.push_back(app->core()->postProcessOptions->contrast);
    properties.push_back(app->core()->rendererOptions->enable_material_override);
    // Parents before children, for giving visibility back.
    app->visitSceneObjects(
        [&](zvdx::MovableUID id) {
          preOrder.push_back(id);
          return true;
        },
        nullptr, zvdx::kInvalidMovableUID, true);
  }

  // Material indices are the session's: a room opened again may number its
  // materials otherwise, so materials are drawn by name.
  std::string materialName(int32_t index) const {
    // An index without a material, or with an unnamed one, still gets a text of its own, such as
    // #7, so every index can serve as a key.
    const zvdx::MaterialManager::MaterialEx* material = scene->materialManager->getMaterial(index);
    return material && material->sceneName.ptr() ? material->sceneName.ptr() : "#" + std::to_string(index);
  }
  // The snapshot with each material index replaced by the place of its name
  // among the names it holds, to compare rooms opened apart.
  Snapshot numberedByName(Snapshot s) const {
    // Materials Wood at 12, Brick at 5 and Glass at 9 become 1, 0 and 2, the places in sorted
    // order. Another session with other indices for the same names gives the same three numbers.
    std::map<std::string, int32_t> place;
    // The scenes under applied are renumbered together with the main one, so a number means the
    // same material throughout the snapshot. The pointers go into the local copy, and the caller's
    // snapshot stays as it was.
    std::vector<SceneValues*> values{&s.values};
    for (auto& [key, applied] : s.applied) values.push_back(&applied);
    const auto fields = [](SceneValues& v) {
      std::vector<int32_t*> out;
      for (int32_t& m : v.materials) out.push_back(&m);
      for (Entry& e : v.entries)
        out.insert(out.end(), {&e.currentMaterial, &e.subtreeMaterial, &e.sceneMaterial});
      return out;
    };
    // All names are collected before any index is replaced: a place depends on the full set of
    // names, and materialName needs the session's own index.
    for (SceneValues* v : values)
      for (int32_t* m : fields(*v)) place[materialName(*m)] = 0;
    int32_t n = 0;
    for (auto& [name, at] : place) at = n++;
    for (SceneValues* v : values)
      for (int32_t* m : fields(*v)) *m = place[materialName(*m)];
    return s;
  }

  // Every draw is a statement of its own: the order of a call's arguments is
  // the compiler's choice, and another order walks another run. Draws that
  // were once arguments keep the order the runs were first made in.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // Both bounds should be given as a < b; each call moves the generator on, so an added or removed
  // call changes all later draws of the seed.
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  bool coin() { return pick(2) == 1; }
  // Gives one to three different ids from a pool that must not be empty. A repeated draw is
  // dropped and not drawn again, so three draws of 4, 9 and 4 give just 4 and 9.
  ObjectIds someOf(const std::vector<zvdx::MovableUID>& pool) {
    ObjectIds ids;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      const zvdx::MovableUID id = pool[size_t(pick(int(pool.size())))];
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.append(id);
    }
    return ids;
  }
  // A copy of the ids, so callers can edit objects or shorten the list while walking it without
  // touching the scene's selection.
  ObjectIds selection() const {
    ObjectIds ids;
    scene->objects.selection.getIds(ids);
    return ids;
  }
  // Translations, rotations and uniform scales: their local undo is exact.
  ZUtils::Transform randomMove() {
    switch (pick(3)) {
      case 0:
        // Inside braces the three draws run from left to right by the language's rules, so x, y
        // and z keep their order with each compiler.
        return ZUtils::Transform(ZUtils::Matrix(), {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)});
      case 1: {
        // At most 1.5 radians, about 86 degrees, either way, around one of the three axes.
        const float a = uniform(-1.5f, 1.5f), c = std::cos(a), s = std::sin(a);
        switch (pick(3)) {
          case 0:
            return ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, c, s}, {0, -s, c}), {});
          case 1:
            return ZUtils::Transform(ZUtils::Matrix({c, 0, -s}, {0, 1, 0}, {s, 0, c}), {});
          default:
            return ZUtils::Transform(ZUtils::Matrix({c, s, 0}, {-s, c, 0}, {0, 0, 1}), {});
        }
      }
      default: {
        // The factor stays between 0.5 and 1.5, so a scale cannot flatten an object to zero or
        // mirror it, and it can be inverted.
        const float k = uniform(0.5f, 1.5f);
        return ZUtils::Transform(ZUtils::Matrix({k, 0, 0}, {0, k, 0}, {0, 0, k}), {});
      }
    }
  }
  int randomKind() { return pick(5); }
  // Deleting and renaming keep away from these names, which stand for built-in entries and not for
  // sub-states made during the run.
  bool reserved(const QString& name) const {
    return name == SceneStatesManager::kOriginalScene || name == SceneStatesManager::kSavedScene ||
           name == SceneStatesManager::kNone || name.isEmpty();
  }
  // Read from the application at the moment of the call, so the steps fetch it before their
  // command's redo changes the scene.
  TableOfModifiedMaterialAssignment assignments() {
    TableOfModifiedMaterialAssignment t;
    app->collectModifiedMaterialAssignments(t);
    return t;
  }
  // For commands that make the change themselves. Steps that edit the scene by hand call
  // pushUndoAction directly, because redo here would apply their edit a second time.
  void push(std::unique_ptr<Action> action) {
    action->redo();
    app->pushUndoAction(std::move(action));
  }

  // One random step; false when the one drawn does not apply now.
  bool step() {
    zvdx::ToviraCore* core = app->core();
    void* a = app.get();
    // Draws 0 to 17 have a case of their own and 18 falls to the default. A refused step has still
    // used up its draws, so even the refusals are part of what a seed reproduces.
    switch (pick(19)) {
      case 0: {
        const int mode = 1 + pick(4);
        push(std::make_unique<SelectObjectsAction>(core, someOf(objects), mode,
                                                   &ToviraApp::selectionChangedCallback, a));
        return true;
      }
      case 1: {
        if (scene->objects.selection.empty()) return false;
        const ZUtils::Transform t = randomMove();
        const int space = pick(2);
        // The objects are moved here and the command is built afterwards with the same transform
        // and space, then stored as done. Going through push() would move them twice.
        scene->applyTransformation(nullptr, t, zvdx::CoordinateSpace(space));
        auto move = std::make_unique<MoveObjectsAction>(core, m, model, ObjectIds(), t, space,
                                                        &ToviraApp::markTransformsModified, a);
        // The command calls this callback on its own undo and redo; as its redo is not run now,
        // the marking is done by hand.
        ToviraApp::markTransformsModified(a, nullptr);
        app->pushUndoAction(std::move(move));
        return true;
      }
      case 2: {
        if (scene->objects.selection.empty()) return false;
        // Drawn z first and x last; another order would give each seed a different run from here
        // on.
        const float z = uniform(-1, 1), y = uniform(-1, 1), x = uniform(-1, 1);
        const ZUtils::Vector d(x, y, z);
        for (zvdx::MovableUID id : selection())
          scene->objects.movePivot(id, d, zvdx::CoordinateSpace::kWorld);
        // The shift has already been made in the scene, so the command is only stored, and it must
        // carry the same d that the pivots were moved by and the manager is given below.
        auto pivots = std::make_unique<MovePivotsAction>(core, m, model, ObjectIds(), d, 0,
                                                         &ToviraApp::markPivotsModified, a);
        m->setObjectsPivot(nullptr, d);
        app->pushUndoAction(std::move(pivots));
        return true;
      }
      case 3: {
        if (scene->objects.selection.empty()) return false;
        // Built before the objects are touched and closed with finish() after the last one, so
        // that the command sees the scene on both sides of the edit.
        auto place = std::make_unique<PlaceObjectsAction>(core, m, model, &ToviraApp::markTransformsModified, a);
        ObjectIds top = selection();
        // With a parent and its child both selected, the child would be carried along by the
        // parent and then placed again itself. Only the topmost objects are placed.
        scene->objects.removeNestedObjects(top);
        for (zvdx::MovableUID id : top) {
          ObjectIds one;
          one.append(id);
          // This draw supplies only the matrix, and the second randomMove() below only the offset.
          // One placement can therefore turn or scale an object and shift it as well.
          const ZUtils::Transform t = randomMove();
          const ZUtils::Transform now = scene->objects.getTransform(id);
          scene->replaceTransformation(&one, ZUtils::Transform(t.m * now.m, now.offset + randomMove().offset),
                                       true);
        }
        place->finish();
        app->pushUndoAction(std::move(place));
        return true;
      }
      case 4: {
        if (scene->objects.selection.empty()) return false;
        // Built before the pivots move and finished after, as in case 3. Unlike case 2, each pivot
        // gets an offset of its own, along x and y only.
        auto place = std::make_unique<PlacePivotsAction>(core, m, model, pick(2),
                                                         &ToviraApp::markPivotsModified, a);
        for (zvdx::MovableUID id : selection())
          scene->objects.movePivot(id, {uniform(-1, 1), uniform(-1, 1), 0}, zvdx::CoordinateSpace::kWorld);
        place->finish();
        app->pushUndoAction(std::move(place));
        return true;
      }
      case 5: {
        const bool visible = coin();
        // About half the steps pass an empty list instead of one to three named objects, so the
        // command is tried in both forms.
        ObjectIds ids = coin() ? someOf(objects) : ObjectIds();
        auto action = std::make_unique<ShowHideObjectsAction>(core, m, model, std::move(ids), visible,
                                                              &ToviraApp::gui_updateVisibility, a);
        // Has to come before push(), whose redo changes the visibility that is to be recorded
        // here.
        action->setVisibleBefore(&ToviraApp::objectVisibleBit);
        push(std::move(action));
        return true;
      }
      case 6: {
        ObjectIds ids = someOf(instanced);
        MaterialIndices previous, next;
        MaterialEntries previousEntries, nextEntries;
        // The previous material and the previous entry are appended once per id, so position i in
        // both lists belongs to ids[i]. The next material is a single one for all of them.
        for (zvdx::MovableUID id : ids) {
          // The material the application knows the object by.
          const Entry& e = app->objectEntries()[size_t(id)];
          previous.append(e.currentMaterial);
          previousEntries.push_back(
              {uint8_t((e.flags & Entry::kMaterialModified) ? 1 : 0), e.subtreeMaterial});
          nextEntries.push_back({1, zvdx::kInvalidMaterialIndex});
        }
        auto it = materials.begin();
        // The set has no access by index, so the iterator is walked to the drawn place; the room
        // must have at least one instanced object, or there is nothing to draw from.
        std::advance(it, pick(int(materials.size())));
        next.append(it->second);
        push(std::make_unique<ApplyMaterialAction>(core, std::move(ids), std::move(previous), std::move(next),
                                                   std::move(previousEntries), std::move(nextEntries),
                                                   &ToviraApp::materialAssignedCallback, m, model, a));
        return true;
      }
      case 7: {
        const zvdx::MovableUID id = markers[size_t(pick(2))];
        const ZUtils::CharString old = scene->objects.getName(id);
        static const char* const kNames[] = {"Marker", "Other", "Lamp"};
        // The scene returns the name it really stored, which need not be the one asked for. The
        // command keeps that one, and an empty answer means that there is nothing to undo.
        const ZUtils::CharString stored = scene->renameObject(id, ZUtils::CharString(kNames[pick(3)]));
        if (stored.isEmpty()) return false;
        app->pushUndoAction(
            std::make_unique<RenameObjectAction>(core, id, old, stored, &ToviraApp::objectRenamedCallback, a));
        return true;
      }
      case 8: {
        zvdx::Property* p = properties[size_t(pick(int(properties.size())))];
        // Copied before setValue, since the property holds the new value by the time the command
        // and the manager are told of the change.
        const zvdx::Variant old = p->value;
        // A switch is flipped instead of drawn, so that the step is sure to change it; numbers are
        // drawn between 0.1 and 5.
        const zvdx::Variant v = p->value.type == zvdx::Variant::Bool ? zvdx::Variant(!old.boolValue())
                                                                     : zvdx::Variant(uniform(0.1f, 5.0f));
        auto action = std::make_unique<CorePropsChangeAction>(model, m);
        p->setValue(v);
        action->addChange(p, old, v, SubStatesManager::subStateTypeOfProperty(p));
        m->recordPropertyChange(p, old);
        action->finalize();
        app->pushUndoAction(std::move(action));
        return true;
      }
      case 9: {
        // So few names over many steps make it likely that a sub-state is created under a name
        // already in use.
        static const char* const kNames[] = {"", "Warm", "Cold"};
        const TableOfModifiedMaterialAssignment t = assignments();
        const QString name = QString::fromLatin1(kNames[pick(3)]);
        push(makeSubStateCreateAction(randomKind(), model, name, &t));
        return true;
      }
      case 10: {
        const int kind = randomKind();
        // The current name may be a built-in one or may be missing from the list; in both cases
        // there is no sub-state to delete and the step is refused.
        const QString name = *model->currentOfKind(kind);
        if (reserved(name) || !model->namesOfKind(kind)->contains(name)) return false;
        push(makeSubStateDeleteAction(kind, model, name));
        return true;
      }
      case 11: {
        const TableOfModifiedMaterialAssignment t = assignments();
        push(makeSubStateUpdateAction(randomKind(), model, &t));
        return true;
      }
      case 12: {
        const int kind = randomKind();
        const QStringList& names = *model->namesOfKind(kind);
        // A copy, while names refers to the model's own list, which the pushed command is free to
        // change.
        const QString to = names[pick(int(names.size()))];
        if (to == *model->currentOfKind(kind)) return false;
        push(std::make_unique<SubStateChangeAction>(model, kind, *model->currentOfKind(kind), to));
        return true;
      }
      case 13: {
        const int kind = randomKind();
        const QString old = *model->currentOfKind(kind);
        // Counted even when the step is then refused, so numbers can be skipped but not used twice
        // in a run. openRoom sets the count back, which gives a seed the same names each time.
        const QString fresh = QStringLiteral("Renamed %1").arg(++renames);
        if (reserved(old) || !model->namesOfKind(kind)->contains(old)) return false;
        push(std::make_unique<SubStateRenameAction>(kind, old, fresh, model));
        return true;
      }
      case 14: {
        const int from = model->indexOfSceneState(model->currentSceneState);
        const int to = pick(model->sceneStates.size());
        // Drawing the current state again would put a switch on the history that changes nothing.
        if (to == from) return false;
        sceneStateSwitched = true;
        push(std::make_unique<SceneStateChangeAction>(model, from, to));
        return true;
      }
      case 15: {
        if (model->sceneStates.size() < 2) return false;
        // The first scene state is left out here and in the other steps that edit one: with four
        // states the draw gives 1, 2 or 3.
        const int index = 1 + pick(model->sceneStates.size() - 1);
        // The values are given in the order of SceneState's members, lights before environment,
        // and must follow it if that order changes.
        const SceneState chosen{model->currentLights, model->currentEnvironment, model->currentMaterials,
                                model->currentObjects, model->currentPost};
        push(std::make_unique<SceneStateUpdateAction>(model, index,
                                                      QVariant::fromValue(model->sceneStates[index].state()),
                                                      QVariant::fromValue(chosen), assignments()));
        return true;
      }
      case 16: {
        // The state the panel shows, loaded last and left as it was: undo
        // applies the restored state again, which would replace edits and
        // switches made since it was loaded.
        const int index = model->indexOfSceneState(model->currentSceneState);
        if (index < 1 || (model->flags & SceneStatesManager::kModified)) return false;
        for (int kind = 0; kind < 5; ++kind)
          if (m->isModified(kind)) return false;
        std::array<bool, 5> flags{};
        // The order in which the command reads its flags; here the environment comes before the
        // lights, unlike in the SceneState built in case 15.
        const int order[] = {kSubStateEnvironment, kSubStateLights, kSubStateMaterials, kSubStateObjects,
                             kSubStatePost};
        // The coin is thrown only for a sub-state that is exclusive to this scene state, so the
        // number of draws in this step depends on the model.
        for (size_t i = 0; i < 5; ++i) flags[i] = model->isSubStateExclusive(index, order[i]) && coin();
        sceneStateSwitched = true;
        push(std::make_unique<SceneStateDeleteAction>(model, index,
                                                      QVariant::fromValue(model->sceneStates[index].state()),
                                                      model->sceneStates[index].name, flags));
        return true;
      }
      case 17:
        // The application's own method is used instead of push(), so this step puts no command on
        // the history itself; run() notices the new one through doneCount().
        return app->createSceneState(model->uniqueName("State"), model->sceneStates.size(), false) != nullptr;
      default: {
        if (model->sceneStates.size() < 2) return false;
        const int index = 1 + pick(model->sceneStates.size() - 1);
        push(std::make_unique<SceneStateRenameAction>(model->sceneStates[index].name,
                                                      model->uniqueName("Renamed"), model));
        return true;
      }
    }
  }

  // Reads the scene without changing it, in the same property and id order that setSceneValues and
  // expectSameScene rely on.
  SceneValues sceneValues() const {
    SceneValues v;
    for (zvdx::Property* p : properties) v.properties.push_back(p->value);
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id) {
      v.transforms.push_back(scene->objects.getTransform(id));
      v.pivots.push_back(scene->objects.getPivot(id));
      v.visible.push_back(scene->isObjectVisible(id));
      v.materials.push_back(scene->getObjectMaterial(id));
      // The stored name can be a null pointer, from which a std::string must not be built, so it
      // is kept as empty text.
      v.names.push_back(scene->objects.getName(id).ptr() ? scene->objects.getName(id).ptr() : "");
    }
    v.entries = app->objectEntries();
    return v;
  }
  // Writes back a scene read by sceneValues in the same room. Object names are not written, so it
  // suits probes that apply sub-states but not one that renames.
  void setSceneValues(const SceneValues& v) {
    for (size_t i = 0; i < properties.size(); ++i)
      if (properties[i]->value != v.properties[i]) properties[i]->setValue(v.properties[i]);
    ObjectIds one;
    one.append(0);
    // A change to a parent can reach its children; as they come later, their own values are
    // written over it.
    for (zvdx::MovableUID id : preOrder) {
      one[0] = id;
      scene->replaceTransformation(&one, v.transforms[size_t(id)], false);
      // Written after the transform, so the stored pivot is what remains whatever the placement
      // did to it.
      scene->objects.setPivotRaw(id, v.pivots[size_t(id)]);
      scene->setObjectsVisibility(&one, v.visible[size_t(id)]);
      if (scene->objects.getInstanceId(id) >= 0) {
        MaterialIndices material;
        material.append(v.materials[size_t(id)]);
        scene->assignMaterial(one, material);
      }
    }
    // Comes last, so that anything the calls above changed in the records is replaced by the
    // stored ones.
    app->objectEntries() = v.entries;
  }
  // Copies only what the manager and the model hold; the scene itself is covered by sceneValues,
  // and a probe needs both to be put back.
  StatesHeld held() const {
    StatesHeld h;
    h.kindFlags = m->kindFlags;
    h.appliedNames = m->appliedNames;
    h.objTm = m->objTmSubStates;
    h.objVis = m->objVisSubStates;
    h.objPivots = m->objPivotSubStates;
    for (const auto& [name, table] : m->materialSubStates)
      if (table) h.materials[name] = *table;
    for (int kind = 0; kind < 5; ++kind)
      if (isPropertyKind(kind)) {
        h.namedProperties[size_t(kind)] = *m->namedPropertyMaps(kind);
        h.currentProperties[size_t(kind)] = *m->currentPropertyMap(kind);
      }
    h.currentTm = m->currentObjTm;
    h.currentVis = m->currentObjVis;
    h.currentPivots = m->currentObjPivots;
    h.sceneStates = model->sceneStates;
    for (int kind = 0; kind < 5; ++kind) {
      h.names[size_t(kind)] = *model->namesOfKind(kind);
      h.current[size_t(kind)] = *model->currentOfKind(kind);
    }
    h.currentSceneState = model->currentSceneState;
    h.flags = model->flags;
    return h;
  }
  // Fields are written directly and the scene is not touched. It must follow setSceneValues, since
  // setting properties or visibility may mark sub-states as modified, and this wipes such marks.
  void restore(const StatesHeld& h) {
    m->kindFlags = h.kindFlags;
    m->appliedNames = h.appliedNames;
    m->objTmSubStates = h.objTm;
    m->objVisSubStates = h.objVis;
    m->objPivotSubStates = h.objPivots;
    // Emptied first, so a table added by a probe does not stay. The tables are then made anew, and
    // pointers taken from the manager earlier no longer lead to the ones it holds.
    m->materialSubStates.clear();
    for (const auto& [name, table] : h.materials)
      m->materialSubStates[name] = std::make_shared<TableOfModifiedMaterialAssignment>(table);
    for (int kind = 0; kind < 5; ++kind)
      if (isPropertyKind(kind)) {
        *m->namedPropertyMaps(kind) = h.namedProperties[size_t(kind)];
        *m->currentPropertyMap(kind) = h.currentProperties[size_t(kind)];
      }
    m->currentObjTm = h.currentTm;
    m->currentObjVis = h.currentVis;
    m->currentObjPivots = h.currentPivots;
    model->sceneStates = h.sceneStates;
    for (int kind = 0; kind < 5; ++kind) {
      *model->namesOfKind(kind) = h.names[size_t(kind)];
      *model->currentOfKind(kind) = h.current[size_t(kind)];
    }
    model->currentSceneState = h.currentSceneState;
    model->flags = h.flags;
  }

  // With the applied part it edits the live scene and puts it back, so it cannot be const. The
  // history is not used for this, and its counts stay as they were.
  Snapshot snapshot(bool withApplied = true) {
    Snapshot s;
    s.values = sceneValues();
    for (const NameSceneStatePair& p : model->sceneStates) s.states.emplace_back(p.name, p.state());
    for (int kind = 0; kind < 5; ++kind) {
      for (const QString& n : *model->namesOfKind(kind)) s.names[size_t(kind)].insert(n);
      s.noneBits[size_t(kind)] = m->kindFlags[size_t(kind)] & SubStatesManager::kNoneBit;
      s.current[size_t(kind)] = *model->currentOfKind(kind);
    }
    for (zvdx::MovableUID id : selection()) s.selection.insert(id);
    s.currentSceneState = model->currentSceneState;
    s.modelModified = model->flags & SceneStatesManager::kModified;
    // The snapshots taken after each step, undo and redo stop here; applying every named sub-state
    // is left for the start and the ends of a run.
    if (!withApplied) return s;
    // Each named sub-state on its own, from the scene as it is now.
    const StatesHeld states = held();
    for (int kind = 0; kind < 5; ++kind) {
      for (const QString& name : s.names[size_t(kind)]) {
        // Each probe starts from the same scene and the same model. Otherwise a sub-state that
        // sets only a few values would show what the one applied before it left behind.
        setSceneValues(s.values);
        restore(states);
        // With no applied name and no current property changes for the kind, the outcome depends
        // on the named sub-state and not on the one that was in use.
        m->appliedNames[size_t(kind)].clear();
        if (isPropertyKind(kind)) m->currentPropertyMap(kind)->clear();
        m->applyNamedSubState(name.toStdString(), kind);
        s.applied[{kind, name}] = sceneValues();
      }
    }
    // The last probe has to be taken back as well, since the run goes on from this scene.
    setSceneValues(s.values);
    restore(states);
    return s;
  }

  void expectSameScene(const SceneValues& a, const SceneValues& b, const std::string& what,
                       bool pivots = true) const {
    SCOPED_TRACE(what);
    for (size_t i = 0; i < a.properties.size(); ++i)
      EXPECT_EQ(a.properties[i], b.properties[i]) << properties[i]->desc->name.ptr();
    // Fatal, because the loop below uses the ids of one side to index the other and would run past
    // the end of a shorter list.
    ASSERT_EQ(a.transforms.size(), b.transforms.size());
    // The tree keeps a transform decomposed, and a move records itself by
    // stepping back and forth in world space, each step rounding again: a
    // redo that starts from a scene undo gave back to rounding ends up to
    // about 250 float steps away after a run (1.5e-5 at 1.47, 3e-5 at 2.44).
    // The error grows with the value, so the bound is relative above 1.
    auto near = [](float x, float y) { return std::abs(x - y) <= 5e-5f * std::max({1.0f, std::abs(x), std::abs(y)}); };
    // With the bound above, a value of 40 may be off by 0.002, while one of 0.2 may be off by
    // 0.00005. Visibility, names and materials have to match exactly.
    for (size_t id = 0; id < a.transforms.size(); ++id) {
      for (int k = 0; k < 9; ++k)
        EXPECT_PRED2(near, a.transforms[id].m.element(k), b.transforms[id].m.element(k)) << "object " << id;
      for (int k = 0; k < 3; ++k) {
        EXPECT_PRED2(near, a.transforms[id].offset[k], b.transforms[id].offset[k]) << "object " << id;
        if (pivots) EXPECT_PRED2(near, a.pivots[id][k], b.pivots[id][k]) << "pivot of " << id;
      }
      EXPECT_EQ(a.visible[id], b.visible[id]) << "object " << id;
      EXPECT_EQ(a.names[id], b.names[id]) << "object " << id;
      const Entry &x = a.entries[id], &y = b.entries[id];
      EXPECT_EQ(x.currentMaterial, y.currentMaterial) << "record " << id;
      EXPECT_EQ(x.subtreeMaterial, y.subtreeMaterial) << "record " << id;
      // Only these two bits of a record's flags are compared; a difference in another bit is not
      // reported.
      constexpr uint32_t kCompared = Entry::kVisible | Entry::kMaterialModified;
      EXPECT_EQ(x.flags & kCompared, y.flags & kCompared) << "record " << id;
    }
  }

  // The expected state is a and the one found is b. With currentNames off, the current names and
  // the modified mark are left out, while states, names and selection are still compared.
  void expectSame(const Snapshot& a, const Snapshot& b, bool currentNames, const std::string& what,
                  bool sceneValues = true) const {
    SCOPED_TRACE(what);
    if (sceneValues) {
      expectSameScene(a.values, b.values, "scene");
    } else {
      EXPECT_EQ(a.values.names, b.values.names);
      EXPECT_EQ(a.values.visible, b.values.visible);
    }
    EXPECT_EQ(a.states, b.states);
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(a.noneBits, b.noneBits);
    EXPECT_EQ(a.selection, b.selection);
    if (currentNames) {
      EXPECT_EQ(a.currentSceneState, b.currentSceneState);
      EXPECT_EQ(a.modelModified, b.modelModified);
      EXPECT_EQ(a.current, b.current);
    }
    if (!sceneValues) return;
    for (const auto& [key, values] : a.applied) {
      auto it = b.applied.find(key);
      if (it == b.applied.end()) continue;  // the names differ, reported above
      // A named pivot is kept along the scene's axes as recorded: one recorded
      // while the object was turned gives another pivot once the turn is undone.
      expectSameScene(values, it->second,
                      "applying " + key.second.toStdString() + " of kind " + std::to_string(key.first),
                      false);
    }
  }

  void run(int seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_NO_FATAL_FAILURE(openRoom());
    // Seeded after the opening, so the draws depend on the seed alone and not on the seeds run
    // earlier in the shard.
    rng.seed(uint32_t(seed));
    const Snapshot before = snapshot();
    UndoStack& history = *app->undoStack();
    // A reopened room starts where a fresh start does, so that each seed's
    // run is the one it would be alone.
    ASSERT_EQ(history.size(), 0);
    if (fresh)
      expectSame(*fresh, numberedByName(before), true, "the room opened again");
    else
      fresh = numberedByName(before);
    // The state before each step and after the last, to tell which step's
    // undo or redo lost something.
    std::vector<Snapshot> trail{snapshot(false)};
    // The cap on attempts ends a run in which the steps keep being refused; the assertion below
    // then fails instead of the loop running forever.
    for (int attempts = 0; history.doneCount() < kRunLength && attempts < 2000; ++attempts) {
      step();
      // A step merged into the one before changes what that one left.
      trail.resize(size_t(history.doneCount()) + 1);
      // Entry i is the state with i actions done. If the eighth action merges into the seventh,
      // doneCount() stays 7, the trail keeps its 8 entries and the last is taken again.
      trail.back() = snapshot(false);
    }
    ASSERT_EQ(history.doneCount(), kRunLength);
    // With as many actions stored as done, nothing is left waiting for redo, so index i below
    // names the i-th step of the run.
    ASSERT_EQ(history.size(), kRunLength);
    const Snapshot end = snapshot();
    // Earlier seeds of the shard report into the same test, so only failures added from here on
    // count against this seed's undo and redo.
    const int failuresBefore = failures();
    auto failed = [&] { return failures() > failuresBefore; };
    // Undoing action i has to give entry i of the trail, from 44 down to 0. After a failure the
    // undoing goes on but the comparing stops, so the first loss is not buried under those that
    // follow from it.
    for (int i = kRunLength - 1; i >= 0; --i) {
      app->onEditUndo();
      if (failed()) continue;
      expectSame(trail[size_t(i)], snapshot(false), !sceneStateSwitched,
                 "undo of step " + std::to_string(i) + " " + (history.at(i)->name() ? history.at(i)->name() : "-"));
    }
    ASSERT_EQ(history.doneCount(), 0);
    // The trail holds no applied sub-states, so the full comparison is made once here, against the
    // snapshot taken before the first step.
    if (!failed()) expectSame(before, snapshot(), !sceneStateSwitched, "undone");
    for (int i = 0; i < kRunLength; ++i) {
      app->onEditRedo();
      if (failed()) continue;
      // Redoing action i leads to the state after it, entry i + 1, so the last redo is compared
      // with entry 45.
      expectSame(trail[size_t(i) + 1], snapshot(false), !sceneStateSwitched,
                 "redo of step " + std::to_string(i) + " " + (history.at(i)->name() ? history.at(i)->name() : "-"));
    }
    if (!failed()) expectSame(end, snapshot(), !sceneStateSwitched, "redone");
    // The names of all steps are listed in order, since a loss in one step may have its cause in
    // an earlier one.
    if (failed()) {
      std::string steps;
      for (int i = 0; i < kRunLength; ++i) steps += "\n  " + std::to_string(i) + " " + history.at(i)->name();
      ADD_FAILURE() << "seed " << seed << " ran" << steps;
    }
  }
  // Counts fatal and non-fatal failures of the running test so far, including those raised before
  // the current seed.
  static int failures() {
    const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
  }

  zvdx::Scene* scene = nullptr;
  SubStatesManager* m = nullptr;
  SceneStatesManager* model = nullptr;
  std::optional<Snapshot> fresh;  // the room as the shard's start loaded it
  // One generator feeds every draw of a run, which makes the order of the draws part of the run.
  std::mt19937 rng;
  // The instanced objects are a subset of objects, which leaves lights out; preOrder holds what
  // the scene visitor reached, parents first.
  std::vector<zvdx::MovableUID> objects, instanced, preOrder;
  std::array<zvdx::MovableUID, 2> markers{};
  std::set<std::pair<std::string, int32_t>> materials;  // by name, then index
  std::vector<zvdx::Property*> properties;
  // Set by steps that switch or delete a scene state. It is read after the whole run is made, so
  // one such step turns off the comparison of current names for all of the run's undos and redos.
  bool sceneStateSwitched = false;
  int renames = 0;
};

TEST_P(UndoRandomRun, UndoingAndRedoingEverythingLosesNothing) {
  // UNDO_RANDOM_RUN_SEED=<n> runs that seed alone (failing or not) in the shard it falls in.
  const char* only = std::getenv("UNDO_RANDOM_RUN_SEED");
  for (int seed = 1 + GetParam(); seed <= kSeeds; seed += kShards) {
    // With 47 set, only shard 6 finds its seed, by way of 7, 17, 27 and 37, and the other shards
    // run none. Text that is not a number reads as 0, which matches no seed.
    if (only ? seed != std::atoi(only) : kStillFailing.count(seed) != 0) continue;
    run(seed);
  }
}

// The upper end is left out, so the parameters are 0 to 9, and with the added 1 they give the
// first seed of each shard.
INSTANTIATE_TEST_SUITE_P(Room, UndoRandomRun, ::testing::Range(0, kShards));

}  // namespace
}  // namespace apptest
