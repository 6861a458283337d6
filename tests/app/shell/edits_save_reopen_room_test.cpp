// Seeded runs of what a user does to the sample room: light, material and
// render-option edits, material assignments, the view's lens and move
// speed, a camera path's key rolls, selection, and deletions with and
// without children (an import's root among them), with undo and redo in
// between; then a save and a reopen, two rounds per seed. After every
// step, undo, redo, save and reopen the application shows what a plain
// record of the user's actions says.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/project/camera_config.h"
#include "app/project/object_edit_actions.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/wiring/property_ui_links_manager.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

constexpr int kSeeds = 1000;
constexpr int kShards = 20;  // one process each: the application starts once per shard
constexpr int kRounds = 2;   // of steps, a save and a reopen
constexpr int kStepsPerRound = 10;

// An import whose root has two children.
constexpr const char* kTwoParts =
    "o Left\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
    "o Right\nv 2 0 0\nv 3 0 0\nv 2 1 0\nf 4 5 6\n";
const char* const kLights[] = {"Lights/Light front", "Lights/Light back"};
const char* const kSlot = "Path";

int64_t g_undoNow = 0;

// What the user should see: the plain record the run keeps by itself.
struct Expected {
  std::map<std::string, float> intensities;            // light path: intensity
  std::map<std::string, zvdx::Variant> options;        // option name: value
  std::map<std::string, std::string> materials;        // object path: its current material's name
  std::set<std::string> objects;                       // the live objects' paths
  std::set<std::string> selected;                      // the explicit selection
  double focalLengthMM = 0, filmGateMM = 0, moveSpeed = 0;
  std::vector<float> keyRolls;                         // the camera path's keys
};

bool inSubtreeOf(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string text(const zvdx::Variant& v) {
  return v.type == zvdx::Variant::Bool ? (v.boolValue() ? "true" : "false") : std::to_string(v.floatValue());
}

class EditsSaveReopenRun : public RoomAppTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    setUndoClock([] { return g_undoNow += 10000; });  // no two steps merge
    setMessageAnswerer([this](const MessageRequest& r) {
      if (r.title == QStringLiteral("Open new scene and lose changes?")) return QMessageBox::Yes;
      asked.push_back(r.title.toStdString() + ": " + r.text.toStdString());
      return QMessageBox::No;
    });
    model = folder / "two_parts.obj";
    std::ofstream(model) << kTwoParts;
    project = folder / "edits.solvane";
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
  }
  void TearDown() override {
    setMessageAnswerer(nullptr);
    setUndoClock(nullptr);
    RoomAppTest::TearDown();
  }

  zvdx::Scene& scene() { return *app->core()->scene; }
  UndoStack& history() { return *app->undoStack(); }
  zvdx::MovableUID idOf(const std::string& path) { return scene().objects.findObjectByPath(path.c_str()); }
  std::string pathOf(zvdx::MovableUID id) {
    const ZUtils::CharString p = scene().objects.getFullPath(id);
    return p.ptr() ? p.ptr() : "";
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  bool coin() { return pick(2) == 1; }
  std::string anyOf(const std::set<std::string>& set) {
    auto it = set.begin();
    std::advance(it, pick(int(set.size())));
    return *it;
  }
  std::vector<zvdx::Property*> options() {
    return {app->core()->rendererOptions->env_intensity, app->core()->postProcessOptions->contrast,
            app->core()->rendererOptions->enable_material_override};
  }
  zvdx::Property* intensityOf(const std::string& light) {
    const zvdx::MovableUID id = idOf(light);
    zvdx::LightEx* l = id >= 0 ? scene().getLightData(id) : nullptr;
    return l ? l->MovableObject::properties.find("intensity") : nullptr;
  }
  // Indices are the session's: a material is known by its name.
  std::string materialName(int32_t index) {
    const zvdx::MaterialManager::MaterialEx* m = scene().materialManager->getMaterial(index);
    return m && m->sceneName.ptr() ? m->sceneName.ptr() : "none";
  }
  CameraConfig* slot() {
    for (CameraConfig* c : app->cameraSlots())
      if (c->objectName() == QLatin1String(kSlot)) return c;
    return nullptr;
  }

  // What the application holds now, in the record's terms.
  Expected seen() {
    Expected e;
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id) {
      if (!scene().objects.isLiveObject(id)) continue;
      const std::string path = pathOf(id);
      e.objects.insert(path);
      if (size_t(id) < app->objectEntries().size())
        e.materials[path] = materialName(app->objectEntries()[size_t(id)].currentMaterial);
    }
    ObjectIds selection;
    scene().objects.selection.getIds(selection);
    for (zvdx::MovableUID id : selection) e.selected.insert(pathOf(id));
    for (const char* light : kLights)
      if (zvdx::Property* p = intensityOf(light)) e.intensities[light] = p->value.floatValue();
    for (zvdx::Property* p : options()) e.options[p->desc->name.ptr()] = p->value;
    e.focalLengthMM = app->sceneProps()->camFocalLengthMM();
    e.filmGateMM = app->sceneProps()->camFilmGateMM();
    e.moveSpeed = app->sceneProps()->camMoveSpeed();
    if (CameraConfig* c = slot())
      for (const CameraKey& k : c->keys) e.keyRolls.push_back(k.rollAngle);
    return e;
  }

  // The first difference between the record and the application, with
  // what the scene itself shows: the lens the view renders with, the move
  // speed, the scene's selection and every instance's material.
  std::string differenceFrom(const Expected& x) {
    const Expected s = seen();
    std::ostringstream out;
    if (s.objects != x.objects) {
      out << "objects:";
      for (const std::string& p : x.objects)
        if (!s.objects.count(p)) out << " missing " << p;
      for (const std::string& p : s.objects)
        if (!x.objects.count(p)) out << " extra " << p;
      return out.str();
    }
    for (const auto& [path, m] : x.materials) {
      const auto it = s.materials.find(path);
      if (it == s.materials.end()) return "no record of " + path;
      if (it->second != m) return "material of " + path + ": " + it->second + ", expected " + m;
    }
    for (const auto& [path, m] : x.materials) {
      const zvdx::MovableUID id = idOf(path);
      // A light's mesh keeps its own.
      if (scene().objects.getInstanceId(id) >= 0 && !scene().getLightData(id) &&
          materialName(scene().getObjectMaterial(id)) != m)
        return "the instance of " + path + " shows " + materialName(scene().getObjectMaterial(id));
    }
    if (s.intensities != x.intensities) {
      for (const auto& [light, v] : x.intensities)
        out << light << " " << (s.intensities.count(light) ? std::to_string(s.intensities.at(light)) : "-")
            << ", expected " << v << "; ";
      return out.str();
    }
    for (const auto& [name, v] : x.options)
      if (!(s.options.at(name) == v)) return name + ": " + text(s.options.at(name)) + ", expected " + text(v);
    if (s.selected != x.selected) {
      out << "selection:";
      for (const std::string& p : s.selected) out << " " << p;
      out << ", expected";
      for (const std::string& p : x.selected) out << " " << p;
      return out.str();
    }
    // The scene's selection: every selected object's subtree.
    ObjectIds shown;
    scene().selection.getIds(shown);
    std::set<std::string> subtrees, highlighted;
    for (zvdx::MovableUID id : shown) highlighted.insert(pathOf(id));
    for (const std::string& p : x.objects)
      for (const std::string& root : x.selected)
        if (inSubtreeOf(p, root)) subtrees.insert(p);
    if (highlighted != subtrees) return "the scene's selection is not the subtrees of the selection";
    // The panel's millimetres come back from the camera's scene units.
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * std::fabs(b); };
    if (!near(s.focalLengthMM, x.focalLengthMM) || !near(s.filmGateMM, x.filmGateMM))
      return "lens " + std::to_string(s.focalLengthMM) + "/" + std::to_string(s.filmGateMM) + ", expected " +
             std::to_string(x.focalLengthMM) + "/" + std::to_string(x.filmGateMM);
    const zvdx::CameraParams* view = zvdx::coreActiveCamera(*app->core());
    const double units = 0.001 / double(view->metersPerUnit);
    if (std::fabs(view->focalLength - x.focalLengthMM * units) > 1e-5 * x.focalLengthMM * units ||
        std::fabs(view->filmWidth - x.filmGateMM * units) > 1e-5 * x.filmGateMM * units)
      return "the view renders with focal length " + std::to_string(view->focalLength) + " and film " +
             std::to_string(view->filmWidth);
    if (float(s.moveSpeed) != float(x.moveSpeed) || scene().walk.moveSpeed != float(x.moveSpeed))
      return "move speed " + std::to_string(s.moveSpeed) + " shown, " + std::to_string(scene().walk.moveSpeed) +
             " navigating, expected " + std::to_string(x.moveSpeed);
    if (s.keyRolls != x.keyRolls) return "key rolls differ";
    if (!asked.empty()) return "asked " + asked.front();
    return "";
  }

  // The record follows the history: one entry per step done.
  void done(const Expected& next, int doneBefore) {
    if (history().doneCount() == doneBefore) return;  // nothing changed, nothing recorded
    states.resize(size_t(at) + 1);
    states.push_back(next);
    ++at;
  }
  void forgetHistory(const Expected& now) {
    states = {now};
    at = 0;
  }
  // Changes no undo step gives back hold in every recorded state.
  template <typename F>
  void everywhere(F change) {
    for (Expected& e : states) change(e);
  }

  // One random step; its description.
  std::string step() {
    Expected next = states[size_t(at)];
    const int before = history().doneCount();
    switch (pick(12)) {
      case 0:
      case 1: {
        const std::string light = kLights[pick(2)];
        zvdx::Property* p = intensityOf(light);
        if (!p) return "";
        const float v = uniform(1.0f, 60.0f);
        {
          // As the light lister's field writes it.
          PropertyUndoAndStatesRAII edit(app.get(), p->owner, true);
          p->setValue(zvdx::Variant(v));
        }
        next.intensities[light] = v;
        done(next, before);
        return light + " " + std::to_string(v);
      }
      case 2: {
        zvdx::Property* p = options()[size_t(pick(3))];
        const zvdx::Variant v = p->value.type == zvdx::Variant::Bool ? zvdx::Variant(!p->value.boolValue())
                                                                      : zvdx::Variant(uniform(0.2f, 3.0f));
        {
          PropertyUndoAndStatesRAII edit(app.get(), p->owner, true);
          p->setValue(v);
        }
        next.options[p->desc->name.ptr()] = v;
        done(next, before);
        return std::string(p->desc->name.ptr()) + " " + text(v);
      }
      case 3: {
        if (next.selected.empty()) return "";
        const int32_t material = roomMaterials[size_t(pick(int(roomMaterials.size())))];
        const bool withChildren = coin();
        app->onMaterialAssignToSelection(material, withChildren);
        for (const std::string& chosen : next.selected)
          for (auto& [path, m] : next.materials)
            if (withChildren ? inSubtreeOf(path, chosen) : path == chosen) m = materialName(material);
        done(next, before);
        return "material " + std::to_string(material) + (withChildren ? " with children" : " alone");
      }
      case 4: {
        static const char* const kLens[] = {"camFocalLengthMM", "camFilmGateMM", "camMoveSpeed"};
        const int which = pick(3);
        const double v = double(which == 0 ? uniform(18.0f, 120.0f) : which == 1 ? uniform(20.0f, 40.0f)
                                                                                 : uniform(0.5f, 8.0f));
        if (!app->pushScenePropChange(kLens[which], QVariant(v), false)) return "";
        (which == 0 ? next.focalLengthMM : which == 1 ? next.filmGateMM : next.moveSpeed) = v;
        done(next, before);
        return std::string(kLens[which]) + " " + std::to_string(v);
      }
      case 5: {
        // A key's roll set on the path; no undo step.
        CameraConfig* c = slot();
        if (!c) return "";
        const int key = pick(int(c->keys.size()));
        const float roll = uniform(-30.0f, 30.0f);
        c->keys[key].rollAngle = roll;
        everywhere([&](Expected& e) {
          if (size_t(key) < e.keyRolls.size()) e.keyRolls[size_t(key)] = roll;
        });
        return "roll of key " + std::to_string(key);
      }
      case 6:
      case 7: {
        ObjectIds ids;
        std::set<std::string> chosen;
        for (int n = 1 + pick(3); n > 0; --n) chosen.insert(anyOf(next.objects));
        for (const std::string& p : chosen) ids.append(idOf(p));
        const int mode = 1 + pick(4);  // replace, toggle, add, remove
        if (mode == zvdx::Selection::kReplace) next.selected.clear();
        for (const std::string& p : chosen) {
          if (mode == zvdx::Selection::kRemove || (mode == zvdx::Selection::kToggle && next.selected.count(p)))
            next.selected.erase(p);
          else
            next.selected.insert(p);
        }
        app->onObjectsSelectionChanged(ids, mode);
        done(next, before);
        return "select mode " + std::to_string(mode) + " of " + std::to_string(chosen.size());
      }
      case 8:
      case 9: {
        if (at == 0) return "";
        app->onEditUndo();
        --at;
        return "undo";
      }
      case 10: {
        if (size_t(at) + 1 >= states.size()) return "";
        app->onEditRedo();
        ++at;
        return "redo";
      }
      default: {
        // Rarely: the import's root, a group or a leaf, with or without children.
        if (pick(3) != 0) return "";
        std::string target = anyOf(next.objects);
        if (!importRoot.empty() && next.objects.count(importRoot) && coin()) target = importRoot;
        const bool withChildren = coin();
        app->onObjectsDelete(idOf(target), withChildren, true);
        // Either way the subtree goes, and the history with it.
        for (auto it = next.objects.begin(); it != next.objects.end();)
          it = inSubtreeOf(*it, target) ? next.objects.erase(it) : std::next(it);
        std::erase_if(next.materials, [&](const auto& m) { return inSubtreeOf(m.first, target); });
        std::erase_if(next.intensities, [&](const auto& l) { return inSubtreeOf(l.first, target); });
        std::erase_if(next.selected, [&](const std::string& p) { return inSubtreeOf(p, target); });
        forgetHistory(next);
        return "delete " + target + (withChildren ? " with children" : " without children");
      }
    }
  }

  // A fresh room, maybe with the import, and a camera path of three keys.
  void openRoom() {
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    importRoot.clear();
    if (coin()) {
      ASSERT_TRUE(app->appendScene(model.c_str(), nullptr, true, false, nullptr));
      ASSERT_EQ(app->importedScenes.size(), 1u);
      importRoot = pathOf(app->importedScenes[0].rootObject);
    }
    auto* path = new CameraConfig(app.get(), -1);
    path->setObjectName(QLatin1String(kSlot));
    path->keys.resize(3);
    for (int i = 0; i < 3; ++i) {
      CameraKey& k = path->keys[i];
      for (int j = 0; j < 3; ++j) k.transform[j * 4] = 1.0f;  // the identity's diagonal
      k.transform[9] = float(i);
      k.time = 500.0f * float(i);
      k.rollAngle = uniform(-10.0f, 10.0f);
    }
    app->onCamNew(path);
    roomMaterials.clear();
    for (const char* object : {"Room/Room", "Room/Floor", "Props/Crates/Crate 1", "Props/Sphere"})
      roomMaterials.push_back(app->objectEntries()[size_t(idOf(object))].sceneMaterial);
    forgetHistory(seen());
    trail.clear();
  }

  // Steps, a save and a reopen, kRounds times; false with the trail that
  // led to the first difference.
  bool run(uint32_t seed) {
    rng.seed(seed);
    openRoom();
    if (::testing::Test::HasFatalFailure()) return false;
    std::string difference = differenceFrom(states[0]);
    if (!difference.empty()) trail.push_back("opened");
    for (int round = 0; round < kRounds && difference.empty(); ++round) {
      for (int n = 0; n < kStepsPerRound && difference.empty();) {
        const std::string what = step();
        if (what.empty()) continue;
        ++n;
        trail.push_back(what);
        difference = differenceFrom(states[size_t(at)]);
      }
      if (!difference.empty()) break;
      const Expected saved = states[size_t(at)];
      trail.push_back("save");
      if (!app->onFileSaveConfigAs(QString::fromStdString(project))) return fail(seed, "the save failed");
      // A save never changes what the user sees.
      difference = differenceFrom(saved);
      if (!difference.empty()) break;
      trail.push_back("reopen");
      if (!app->onFileOpen(QString::fromStdString(project))) return fail(seed, "the reopen failed");
      // A project keeps no selection: the reopened scene has its own (a
      // replayed import selects its root).
      Expected reopened = saved;
      reopened.selected = seen().selected;
      forgetHistory(reopened);
      difference = differenceFrom(reopened);
    }
    return difference.empty() || fail(seed, difference);
  }
  bool fail(uint32_t seed, const std::string& difference) {
    std::string steps;
    for (const std::string& s : trail) steps += "\n  " + s;
    ADD_FAILURE() << "seed " << seed << ": " << difference << " after" << steps;
    return false;
  }

  std::mt19937 rng;
  std::string model, project, importRoot;
  std::vector<int32_t> roomMaterials;
  std::vector<Expected> states;  // the record after each step of the history
  int at = 0;                    // the state the history is at
  std::vector<std::string> trail, asked;
};

TEST_P(EditsSaveReopenRun, EveryEditUndoRedoSaveAndReopenShowsWhatTheUserDid) {
  int failed = 0;
  for (int seed = 1 + GetParam(); seed <= kSeeds && failed < 3; seed += kShards)
    if (!run(uint32_t(seed))) ++failed;
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Room, EditsSaveReopenRun, ::testing::Range(0, kShards));

}  // namespace
}  // namespace apptest
