// The project file's scene-states section on the sample room: a model with
// sub-states of every kind, made from edits, saved, cleared, read back into
// the same scene and saved again.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/room_app.h"
#include "support/run_tool.h"
#include "support/scene_states_project.h"
#include "support/temp_folder.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using SceneStatesProjectRoom = RoomAppTest;
using zvdx::Variant;

// Python's json on both files: the same value, or what differs.
constexpr const char* kSameJson = R"PY(
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
print("same" if a == b else "differ:\n%s\n%s" % (json.dumps(a, sort_keys=True), json.dumps(b, sort_keys=True)))
)PY";

TEST_F(SceneStatesProjectRoom, TheModelComesBackFromTheSectionAndWritesTheSameValueAgain) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  fillObjectRecords();
  zvdx::Scene& scene = *app->core()->scene;
  SceneStatesManager& model = *app->sceneStates();
  SubStatesManager& m = *app->subStatesManager();
  zvdx::RendererOptionsImpl& renderer = *app->core()->rendererOptions;
  zvdx::PostProcessOptionsImpl& post = *app->core()->postProcessOptions;
  auto idOf = [&](const char* path) { return scene.objects.findObjectByPath(path); };
  zvdx::LightEx* front = scene.getLightData(idOf("Lights/Light front"));
  ASSERT_NE(front, nullptr);
  // The room brings no sun of its own: the scene's default one stands in.
  if (!scene.sunLight) scene.createDefaultSun(false);
  ASSERT_NE(scene.sunLight, nullptr);
  const zvdx::MovableUID sphere = idOf("Props/Sphere"), floor = idOf("Room/Floor"), props = idOf("Props");
  ASSERT_GE(sphere, 0);
  ASSERT_GE(floor, 0);

  auto edit = [&](zvdx::Property* p, const Variant& v) {
    ASSERT_NE(p, nullptr);
    const Variant old = p->value;
    p->setValue(v);
    m.recordPropertyChange(p, old);
    m.setModified(SubStatesManager::subStateTypeOfProperty(p));
  };
  // One round of edits of every kind, captured under a name.
  auto round = [&](const char* name, float base, bool floorVisible) {
    edit(post.contrast, Variant(base / 10.0f));
    edit(front->MovableObject::properties.find("intensity"), Variant(base * 2.0f));
    edit(renderer.env_intensity, Variant(base / 7.0f));
    edit(scene.sunLight->MovableObject::properties.find("intensity"), Variant(base / 3.0f));
    edit(renderer.enable_material_override, Variant(!renderer.enable_material_override->value.boolValue()));
    SubStatesManager::ObjectIds ids;
    ids.append(sphere);
    const ZUtils::Transform step(ZUtils::Matrix(), {base * 0.1f, 0, 0.3f});
    scene.applyTransformation(&ids, step, zvdx::CoordinateSpace(0));
    m.setObjectsTransform(&ids, step, ApplyAndRecord);
    const ZUtils::Vector pivot(0.1f, base * 0.01f, 0);
    scene.objects.setPivotRaw(sphere, scene.objects.getPivot(sphere) + pivot);
    m.setObjectsPivot(&ids, pivot);
    ids[0] = floor;
    scene.setObjectsVisibility(&ids, floorVisible);
    m.setObjectVisibility(floor, !floorVisible, floorVisible);
    TableOfModifiedMaterialAssignment table;
    // The file keeps a current material only where it differs from the
    // subtree's. The scene's own materials: the first round's restore
    // assigned others in the scene.
    auto sceneMaterial = [&](zvdx::MovableUID id) { return app->objectEntries()[size_t(id)].sceneMaterial; };
    const int32_t wall = sceneMaterial(idOf("Room/Room")), crate = sceneMaterial(idOf("Props/Crates/Crate 1")),
                  ball = sceneMaterial(sphere);
    ASSERT_EQ(std::set<int32_t>({wall, crate, ball}).size(), 3u);
    table.records = {{{}, props, base > 5 ? crate : ball, wall},
                     {{}, floor, crate, zvdx::kInvalidMaterialIndex}};
    app->applyMaterialAssignments(table);
    for (int kind = 0; kind < 5; ++kind) model.createSubState(name, kind);
  };
  ASSERT_NO_FATAL_FAILURE(round("Evening", 3.0f, false));
  ASSERT_NO_FATAL_FAILURE(round("Night", 7.0f, true));
  const auto every = [](const char* name) { return SceneState{name, name, name, name, name}; };
  model.insertSceneState(1, every("Evening"), "Evening");
  model.insertSceneState(2, every("Night"), "Night");
  model.insertSceneState(3, SceneState{"Night", "Evening", "ORIGINAL SCENE", "Night", "NONE"}, "Mixed");
  model.applySceneState(model.indexOfSceneState("Mixed"));
  model.applySubState("Evening", kSubStatePost);

  // What the model holds: every kind, the sun's values among the
  // environment's, assignment tables and render options, four scene states.
  for (int kind = 0; kind < 5; ++kind) {
    EXPECT_EQ(*model.namesOfKind(kind), QStringList({"ORIGINAL SCENE", "Evening", "Night"})) << kind;
    EXPECT_FALSE(model.currentOfKind(kind)->isEmpty()) << kind;
  }
  for (const char* name : {"Evening", "Night"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(m.postSubStates[name].empty());
    EXPECT_FALSE(m.lightSubStates[name].empty());
    bool sunValue = false;
    for (const auto& entry : m.environmentSubStates[name])
      sunValue = sunValue || SubStatesManager::lightOfProperty(entry.first) == scene.sunLight;
    EXPECT_TRUE(sunValue);
    ASSERT_TRUE(m.materialSubStates[name]);
    EXPECT_EQ(m.materialSubStates[name]->records.size(), 2u);
    EXPECT_FALSE(m.materialRenderOptionsSubStates[name].empty());
    EXPECT_FALSE(m.objTmSubStates[name].empty());
    EXPECT_FALSE(m.objVisSubStates[name].empty());
    EXPECT_FALSE(m.objPivotSubStates[name].empty());
  }
  EXPECT_EQ(model.sceneStateNames(), QStringList({"ORIGINAL SCENE", "Evening", "Night", "Mixed"}));
  EXPECT_EQ(model.currentSceneState, "Mixed");

  testsupport::TempFolder folder;
  const std::string first = folder / "first.solvane", second = folder / "second.solvane";
  // The material table the assignments refer to, then the section.
  auto save = [&](const std::string& path) {
    auto referenced = std::make_unique<ZUtils::HashSet<int32_t>>();
    app->collectMaterialsInUse(*referenced, TableOfModifiedMaterialAssignment());
    ConfigSaveImpl saver(app->core(), std::move(referenced));
    saver.addMaterials(TableOfModifiedMaterialAssignment());
    saver.addSceneStates(model);
    ZUtils::ErrorCode error;
    EXPECT_TRUE(saver.saveToFile(error, path.c_str()).isEmpty());
  };
  save(first);
  const testsupport::SceneStatesImage before(model);
  model.clear();
  ASSERT_TRUE(model.sceneStates.isEmpty());
  {
    ConfigLoadImpl loader(app->core());
    ZUtils::ErrorCode error;
    ASSERT_TRUE(loader.loadFile(error, first.c_str()).isEmpty());
    TableOfModifiedMaterialAssignment assignments;
    loader.loadMaterials(app->rootSceneId, app->importedScenes, assignments);
    loader.loadSceneStates(*post.properties, *renderer.properties, model);
  }
  EXPECT_EQ(testsupport::SceneStatesImage(model).differenceFrom(before), "");
  EXPECT_EQ(testsupport::SceneStatesProject::brokenRuleOf(model, post, renderer, scene), "");
  save(second);
  const std::string script = folder / "same.py";
  std::ofstream(script) << kSameJson;
  EXPECT_EQ(testsupport::runTool("/usr/bin/python3 '" + script + "' '" + first + "' '" + second + "' 2>&1"),
            "same\n");

  // The objects the loaded sub-states hold leave them with the scene.
  m.forgetObject(floor);
  m.forgetObject(sphere);
  for (const char* name : {"Evening", "Night"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(m.materialSubStates[name]->records.size(), 1u);
    EXPECT_EQ(m.materialSubStates[name]->records[0].objectId, props);
    EXPECT_TRUE(m.objTmSubStates[name].empty());
    EXPECT_TRUE(m.objVisSubStates[name].empty());
    EXPECT_TRUE(m.objPivotSubStates[name].empty());
  }
}

}  // namespace
}  // namespace apptest
