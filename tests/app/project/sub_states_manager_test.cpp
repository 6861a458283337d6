/*
 * Tests how SubStatesManager keeps named sets of scene values per kind (objects, environment,
 * lights, materials, post) next to a current set, and how it applies them back. The SubStates
 * fixture drives light and option properties through edit(), which assigns and then records with
 * the old value, and ObjectSubStates drives transforms, pivots and visibility of objects in a
 * scene. Both follow the same course: a name is registered empty, the first recorded change puts
 * the value from before into it, later changes touch only the current set, and applying writes
 * stored values back. The manager observes the owners of recorded properties, so both fixtures
 * destroy it before the base tear-down.
 */
#include "app/project/sub_states_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/project/scene_states_fixture.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_fixture.h"
#pragma pop_macro("slots")

namespace {

using zvdx::Property;
using zvdx::Variant;

// Counts every assignment made to the properties of the owners it observes.
struct SetCounter : zvdx::PropertyObserver {
  // Tests reset this to zero just before the call they measure, so that edits made while setting
  // up do not count.
  int sets = 0;
  void afterValueChange(Property&) override { ++sets; }
};

// Fixture for values held in properties. The SubStatesManager sits inside a SceneStatesManager, as
// its refreshes go to refreshApp, and it gets no application of its own.
class SubStates : public zvdx::testing::LightSceneTest {
 protected:
  // The order matters: the base sets up the scene before newLight() is called, and optionDescs is
  // filled before the two option objects are built from it.
  void SetUp() override {
    LightSceneTest::SetUp();
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(optionDescs);
    zvdx::PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(optionDescs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(optionDescs);
    post = std::make_unique<zvdx::PostProcessOptionsImpl>(optionDescs);
    holder = std::make_unique<SceneStatesManager>(&refreshApp);
    holder->setSubStatesManager(std::make_unique<SubStatesManager>(nullptr));
    light = newLight(zvdx::kLightRectangle);
    sun = newLight(zvdx::kLightSun);
    // With this mark the sun's properties count as environment, while those of the rectangle light
    // count as lights; the first test checks both.
    sun->sceneSunMark = 1;
  }
  // The manager holds pointers to lights and properties, so it goes first. The renderer and post
  // options are fixture members and outlive it as well.
  void TearDown() override {
    holder.reset();
    LightSceneTest::TearDown();
  }
  SubStatesManager& m() { return *holder->subStatesManager(); }
  // An edit as the panels make it: assign, then record with the old value.
  void edit(Property* p, const Variant& v) {
    // A copy taken before the assignment, because recordPropertyChange() needs the value from
    // before and p->value no longer has it after setValue().
    const Variant old = p->value;
    p->setValue(v);
    m().recordPropertyChange(p, old);
  }

  // Declared ahead of the two option objects built from it, so that it is destroyed after them.
  zvdx::PropertyDescriptionsManager optionDescs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  std::unique_ptr<zvdx::PostProcessOptionsImpl> post;
  FakeSceneStatesApp refreshApp;  // counts the editor refreshes
  std::unique_ptr<SceneStatesManager> holder;
  zvdx::LightEx* light = nullptr;
  zvdx::LightEx* sun = nullptr;
};

// The kind depends on the owner as well as on the property: the two intensity values differ only
// in their light. Renderer options spread over environment, materials and none according to their
// descriptions, and a null property counts as objects.
TEST_F(SubStates, SubStateTypeOfProperty_ByOwnerClassAndCategory) {
  struct Case {
    const Property* property;
    int kind;
  } cases[] = {
      {nullptr, kSubStateObjects},
      {sun->intensity, kSubStateEnvironment},
      {light->intensity, kSubStateLights},
      {renderer->env_intensity, kSubStateEnvironment},
      {renderer->enable_material_override, kSubStateMaterials},
      {post->lut_path, kSubStatePost},
      {renderer->enable_gi, kSubStateNone},
  };
  // The call is static and needs no manager; the streamed name tells which case failed and guards
  // the null one.
  for (const Case& c : cases)
    EXPECT_EQ(SubStatesManager::subStateTypeOfProperty(c.property), c.kind)
        << (c.property ? c.property->desc->name.ptr() : "none");
}

// Two reasons to record nothing: temporal_filter_on belongs to post but is on the never-recorded
// list, and enable_gi has no kind at all. Both edits flip the boolean, so an unchanged value
// cannot be what keeps the maps empty.
TEST_F(SubStates, RecordPropertyChange_SkipsNeverRecordedAndUnclassified) {
  // With a name registered, a wrongly recorded edit would show in "A" as well as in the current
  // values.
  m().registerEmptySubState("A", kSubStatePost);
  edit(post->temporal_filter_on, Variant(!post->temporal_filter_on->value.boolValue()));
  edit(renderer->enable_gi, Variant(!renderer->enable_gi->value.boolValue()));
  EXPECT_TRUE(m().currentPostValues.empty());
  EXPECT_TRUE(m().postSubStates["A"].empty());
  EXPECT_FALSE(m().propertyKinds.contains(renderer->enable_gi));
  EXPECT_FALSE(m().propertyKinds.contains(post->temporal_filter_on));
}

// The option lists the sub-states rely on, held apart from the code that
// flags them, so that a flag lost or added in the descriptions shows here.
TEST_F(SubStates, CategoryFlags_MatchTheEnvironmentMaterialAndNeverRecordedLists) {
  const std::set<std::string> environment = {
      "env_use_texture", "env_color", "env_image_path", "env_intensity", "env_clamp_tex_to_one",
      "env_tex_rotation", "env_tex_flip_hor", "env_cloud_enable", "env_cloud_shadow_enable", "env_cloud_density",
      "env_cloud_variety", "env_cloud_cirrus_amount", "env_cloud_num_contrails", "env_cloud_offset_x",
      "env_cloud_offset_y", "env_cloud_phase_x", "env_cloud_phase_y", "env_cloud_start", "env_cloud_range",
      "wind_angle", "wind_magnitude", "enable_wind_animation", "fog_enable", "fog_range_km", "fog_height_meters",
      "fog_start_meters", "fog_max_opacity", "fog_color", "fog_enable_2", "fog_range_km_2", "fog_height_meters_2",
      "fog_start_meters_2", "fog_max_opacity_2", "fog_color_2", "scatter_fog_enable", "scatter_fog_color",
      "scatter_fog_distance_meters", "scatter_fog_transparency", "scatter_fog_emission",
      "scatter_fog_height_meters", "scatter_fog_start_meters", "scatter_fog_end_meters",
      "scatter_fog_light_boost", "scatter_fog_max_opacity", "scatter_fog_affect_sec_rays",
      "scatter_fog_scatter_gi", "scatter_fog_only_inf_direct_lights", "scatter_fog_tex_mode",
      "scatter_fog_color_tex_mult", "scatter_fog_emission_tex_mult", "scatter_fog_tex_size_meters",
      "scatter_fog_tex_num_iterations", "scatter_fog_tex_exponent", "scatter_fog_tex_enable_ground_fog",
      "scatter_fog_tex_ground_fog_distance", "scatter_fog_tex_ground_fog_height",
      "scatter_fog_tex_ground_fog_transition", "scatter_fog_raymarch_step_size_meters",
      "scatter_fog_raymarch_cutoff", "scatter_fog_raymarch_max_steps", "scatter_fog_has_color_tex",
      "scatter_fog_has_emission_tex", "enable_ao", "ao_occluded_color", "ao_unoccluded_color", "ao_radius",
      "ao_distribution", "ao_falloff", "ao_bias_x", "ao_bias_y", "ao_bias_z", "ao_affect_alpha", "ao_invert",
      "ao_double_sided", "ao_num_samples", "ao_enable_glossy_gi", "bg_mode", "bg_image_path", "bg_color",
      "bg_mapping", "bg_rotation", "bg_fit", "bg_intensity", "bg_use_for_refr_and_mirror"};
  const std::set<std::string> material = {"enable_material_override", "mtl_override_color", "mtl_override_use_refl",
                                          "mtl_override_use_refr", "mtl_override_use_bump",
                                          "mtl_override_use_opacity", "mtl_override_use_self_illum"};
  const std::set<std::string> neverRecorded = {
      "denoiser_duration", "temporal_filter_on", "spatial_filter_on", "iterations", "strength", "temporal_aa_on",
      "overscan_x", "overscan_y", "ai_first_sample", "skip_denoising", "motion_blur_on", "motion_blur_exposure_time"};
  // A set swallows a repeated name without a word, so the sizes catch a duplicate or a lost entry
  // in the lists above.
  ASSERT_EQ(environment.size(), 84u);
  ASSERT_EQ(material.size(), 7u);
  ASSERT_EQ(neverRecorded.size(), 12u);
  // Ties one bit of categoryFlags to the exact set of names that should carry it within one
  // property list.
  struct List {
    const zvdx::PropertyList& properties;
    uint32_t bit;
    const std::set<std::string>& expected;
  } lists[] = {{*renderer->properties, 2, environment},
               {*renderer->properties, 4, material},
               {*post->properties, 8, neverRecorded}};
  // Checks both directions: each property must carry the bit exactly when its name is listed, and
  // each listed name must have been met with the bit set.
  for (const List& l : lists) {
    std::set<std::string> flagged;
    for (int32_t i = 0; i < l.properties.count(); ++i) {
      const Property* p = l.properties[i];
      const std::string name = p->desc->name.ptr();
      const bool has = (p->desc->categoryFlags & l.bit) != 0;
      EXPECT_EQ(has, l.expected.count(name) == 1) << name << " bit " << l.bit;
      if (has) flagged.insert(name);
    }
    // Catches what the loop over properties cannot see: a listed name that no longer exists among
    // the properties.
    for (const std::string& name : l.expected) EXPECT_EQ(flagged.count(name), 1u) << "missing " << name;
  }
}

// Traces one property through 1, 2 and 3. The edit to 2 gives both names the 1 from before; the
// edit to 3 finds them filled and leaves them, while the current value follows to 3.
TEST_F(SubStates, FirstEditFillsTheNamedSubStatesWithTheValueFromBefore) {
  // Set directly rather than through edit(), so the starting value 1 enters no map by itself.
  light->intensity->setValue(Variant(1.0f));
  m().registerEmptySubState("A", kSubStateLights);
  m().registerEmptySubState("B", kSubStateLights);
  edit(light->intensity, Variant(2.0f));
  for (const char* name : {"A", "B"}) EXPECT_EQ(m().lightSubStates[name].at(light->intensity), Variant(1.0f)) << name;
  EXPECT_EQ(m().currentLightValues.at(light->intensity), Variant(2.0f));
  edit(light->intensity, Variant(3.0f));
  for (const char* name : {"A", "B"}) EXPECT_EQ(m().lightSubStates[name].at(light->intensity), Variant(1.0f)) << name;
  EXPECT_EQ(m().currentLightValues.at(light->intensity), Variant(3.0f));
  EXPECT_FALSE(m().isModified(kSubStateLights));  // the caller sets the bit
}

// One long sequence on a light's intensity; the steps build on each other's maps, applied name and
// modified bit, so their order cannot be changed freely.
TEST_F(SubStates, WorkingByName) {
  SetCounter counter;
  light->addObserver(&counter);
  // Already applied and not modified: nothing set, flags kept.
  edit(light->intensity, Variant(2.0f));
  // "L" now holds intensity 2, and the apply after it makes "L" the applied name, which the second
  // apply relies on.
  m().captureSubState("L", kSubStateLights);
  m().applyNamedSubState("L", kSubStateLights);
  // Baseline for the differences below, since the calls so far may have refreshed already.
  const int refreshes = refreshApp.gizmoRefreshes;
  counter.sets = 0;
  m().applyNamedSubState("L", kSubStateLights);
  EXPECT_EQ(counter.sets, 0);
  EXPECT_EQ(refreshApp.gizmoRefreshes, refreshes);
  // A recorded edit with the bit set: the same call applies and clears it.
  edit(light->intensity, Variant(5.0f));
  m().setModified(kSubStateLights);
  // The edit and setModified() together give one refresh; the apply that follows gives the second.
  EXPECT_EQ(refreshApp.gizmoRefreshes, refreshes + 1);
  m().applyNamedSubState("L", kSubStateLights);
  // The edit took 2 to 5 and the apply took it back to 2, one assignment each.
  EXPECT_EQ(counter.sets, 2);  // the edit and the apply
  EXPECT_EQ(light->intensity->value, Variant(2.0f));
  EXPECT_FALSE(m().isModified(kSubStateLights));
  EXPECT_EQ(refreshApp.gizmoRefreshes, refreshes + 2);

  // A stored map equal to the current one sets nothing, yet counts as applied.
  m().captureSubState("M", kSubStateLights);
  // The bit is set first, so that its being clear afterwards shows the apply ran to its end even
  // though no value differed.
  m().setModified(kSubStateLights);
  counter.sets = 0;
  m().applyNamedSubState("M", kSubStateLights);
  EXPECT_EQ(counter.sets, 0);
  EXPECT_EQ(m().appliedNames[kSubStateLights], "M");
  EXPECT_FALSE(m().isModified(kSubStateLights));

  // An empty map leaves the modified bit.
  m().applyAndRecordValues(kSubStateLights, {});
  // Unmodified before and after; the next lines repeat the call with the bit set, which shows that
  // an empty map neither sets nor clears it.
  EXPECT_FALSE(m().isModified(kSubStateLights));
  m().setModified(kSubStateLights);
  m().applyAndRecordValues(kSubStateLights, {});
  EXPECT_TRUE(m().isModified(kSubStateLights));

  // "CURRENT" never takes assignments.
  TableOfModifiedMaterialAssignment table;
  table.records.push_back({"o", 4, 1, 2});
  m().storeMaterialAssignments("CURRENT", table, true);
  // Stops the test before the table is dereferenced if the name has none.
  ASSERT_TRUE(m().materialSubStates["CURRENT"]);
  EXPECT_TRUE(m().materialSubStates["CURRENT"]->records.empty());

  // Renaming onto a holder replaces it; onto itself changes nothing.
  m().lightSubStates["X"] = {{light->intensity, Variant(7.0f)}};
  m().lightSubStates["Y"] = {{light->color, Variant(1.0f)}};
  // "Y" held only color before; afterwards it holds only the intensity 7 of "X", so the two maps
  // are replaced and not merged.
  m().renameSubStateValues("X", "Y", kSubStateLights);
  EXPECT_FALSE(m().lightSubStates.contains("X"));
  EXPECT_EQ(m().lightSubStates["Y"], (SubStatesManager::PropertyMap{{light->intensity, Variant(7.0f)}}));
  m().renameSubStateValues("Y", "Y", kSubStateLights);
  // Moving the map and then erasing the old name would lose the entry when both names are the
  // same; it must still be there.
  EXPECT_EQ(m().lightSubStates["Y"].size(), 1u);

  // Registering empties an existing name; "NONE" is refused.
  m().registerEmptySubState("Y", kSubStateLights);
  EXPECT_TRUE(m().lightSubStates["Y"].empty());
  m().registerEmptySubState("NONE", kSubStateLights);
  EXPECT_FALSE(m().lightSubStates.contains("NONE"));

  // A value that is not a number is always a modification.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SubStatesManager::PropertyMap nanMap{{light->intensity, Variant(nan)}};
  // NaN compares unequal even to itself, so a map compared with itself still yields its one entry.
  EXPECT_EQ(SubStatesManager::diffAgainstSubState(nanMap, nanMap).size(), 1u);
  // One NaN component is enough, though y and z are equal.
  const SubStatesManager::PivotMap nanPivot{{1, ZUtils::Vector(nan, 0, 0)}};
  EXPECT_EQ(SubStatesManager::diffAgainstSubState(nanPivot, nanPivot).size(), 1u);
  // The counter is a local and the light lives on after this body, so it must be taken off before
  // it goes out of scope.
  light->removeObserver(&counter);
}

// Captured values equal the live ones, so applying them straight away must find no difference and
// make no assignment, which an observer on the renderer options confirms.
TEST_F(SubStates, CaptureThenApplySetsNothing) {
  SetCounter counter;
  renderer->addObserver(&counter);
  edit(renderer->env_intensity, Variant(3.0f));
  m().captureSubState("E", kSubStateEnvironment);
  counter.sets = 0;
  m().applyNamedSubState("E", kSubStateEnvironment);
  EXPECT_EQ(counter.sets, 0);
  renderer->removeObserver(&counter);
}

// Each way a value enters the maps leaves its property observed, so that a
// light that goes takes its values with it.
TEST_F(SubStates, DeletedLightLeavesEveryMapAndIsNoLongerObserved) {
  // Kept beyond the light's deletion, then used as a key to look up and not to reach a value.
  Property* p = light->intensity;
  m().registerEmptySubState("A", kSubStateLights);
  edit(p, Variant(2.0f));                          // recorded: A gets the old value
  m().captureSubState("B", kSubStateLights);      // captured
  m().storeNamedValues("C", kSubStateLights, {{p, Variant(4.0f)}});  // a snapshot under a name
  m().storeNamedValue("D", kSubStateLights, p, Variant(5.0f));       // filled in as the reader does
  // Makes the later check meaningful: the owner has to be observed now for its absence after the
  // deletion to say anything.
  ASSERT_TRUE(m().observedOwners.contains(light));
  // Saved before the deletion, to delete by index and to check later that the new light lands in
  // the same place.
  const int32_t slot = light->slotIndex;
  scene->deleteLight(slot);
  for (const char* name : {"A", "B", "C", "D"}) EXPECT_TRUE(m().lightSubStates[name].empty()) << name;
  EXPECT_TRUE(m().currentLightValues.empty());
  EXPECT_FALSE(m().observedOwners.contains(light));
  for (zvdx::PropertyObserver* o : light->observers) EXPECT_NE(o, &m());
  EXPECT_FALSE(m().propertyKinds.contains(p));

  // Applying anything writes nothing through the old properties; the light
  // in the old slot keeps its defaults.
  zvdx::LightEx* again = scene->allocateLight();
  // The check needs the freed slot to be reused: only there could an old property pointer still
  // held by a map write into the new light.
  ASSERT_EQ(again->slotIndex, slot);
  const Variant fresh = again->intensity->value;
  for (const char* name : {"A", "B", "C", "D"}) {
    // Without the modified bit, applying the name that is already applied returns early and would
    // prove nothing.
    m().setModified(kSubStateLights);
    m().applyNamedSubState(name, kSubStateLights);
  }
  m().reapplyCurrentValues(kSubStateLights);
  EXPECT_EQ(again->intensity->value, fresh);
  // The new light's properties are recorded and observed afresh.
  edit(again->intensity, Variant(9.0f));
  // The manager dropped this owner when the light went, so recording must start observing it
  // again.
  EXPECT_TRUE(m().observedOwners.contains(again));
}

// Object 3 leaves the visibility and transform maps, current and named. In the material table only
// the first record with that id goes: of a(3), b(4), c(3), records b and c remain.
TEST_F(SubStates, ForgetObjectDropsItFromObjectMapsAndTheFirstMaterialRecord) {
  m().registerEmptySubState("A", kSubStateObjects);
  m().registerEmptySubState("M", kSubStateMaterials);
  // The arguments after the id are the old and the new visibility: "A" receives true and the
  // current map false.
  m().setObjectVisibility(3, true, false);
  m().objTmSubStates["A"][3] = ZUtils::Transform();
  TableOfModifiedMaterialAssignment table;
  table.records = {{"a", 3, 1, -1}, {"b", 4, 1, -1}, {"c", 3, 2, -1}};
  m().storeMaterialAssignments("M", table, false);
  EXPECT_EQ(m().objVisSubStates["A"].at(3), true);
  EXPECT_EQ(m().currentObjVis.at(3), false);
  m().forgetObject(3);
  EXPECT_FALSE(m().currentObjVis.contains(3));
  EXPECT_FALSE(m().objVisSubStates["A"].contains(3));
  EXPECT_FALSE(m().objTmSubStates["A"].contains(3));
  const auto& left = m().materialSubStates["M"]->records;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name, "b");
  EXPECT_EQ(left[1].name, "c");
}

}  // namespace

namespace {

using Ids = SubStatesManager::ObjectIds;
using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

// The application as far as the object values ask: descendants through the
// scene's object table, an empty selection, the move tool.
struct SceneApp : SubStatesApplication {
  zvdx::Scene* scene = nullptr;
  // Reports an empty list, whatever the caller had in it before.
  void collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) override { out.records.clear(); }
  void applyMaterialAssignments(const TableOfModifiedMaterialAssignment&) override {}
  void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                         bool checkRange) override {
    // A visitor that returns false cuts off the whole subtree below id. With checkRange set, an id
    // that is not live is not visited, but its children are still walked.
    if ((!checkRange || scene->objects.isLiveObject(id)) && !visit(id)) return;
    Ids children;
    scene->objects.getChildren(id, children, zvdx::kInvalidMovableUID);
    for (zvdx::MovableUID c : children) visitSceneObjects(visit, c, checkRange);
  }
  bool selectionIsEmpty() const override { return true; }
  int currentTool() const override { return 2; }
};

// The triples are the images of the axes: x goes to (0, 1, 0) and y to (-1, 0, 0), a quarter turn
// about z.
const Matrix kRotZ90{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};

// Fixture for values held by objects. The manager stands alone here and gets an application and a
// real scene, since it reads and writes transforms and pivots there.
class ObjectSubStates : public zvdx::testing::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    app.scene = scene.get();
    manager = std::make_unique<SubStatesManager>(&app);
    manager->setScene(scene.get());
  }
  void TearDown() override {
    // Goes ahead of the base tear-down because it was given the scene by pointer.
    manager.reset();
    SceneTest::TearDown();
  }
  zvdx::MovableUID add(const Transform& t, zvdx::MovableUID parent = zvdx::kInvalidMovableUID) {
    return scene->objects.addObject(t, {}, "o", "o", parent, false, -1, 1);
  }
  Transform world(zvdx::MovableUID id) const { return scene->objects.getTransform(id); }
  // Keeps the order the manager expects. For RecordPrevious the scene is left alone, so what it
  // reads is the old transform. For the other actions the scene has already moved when the manager
  // is told, and t is what leads back to the transform from before.
  void move(zvdx::MovableUID id, const Transform& t, SetObjTmAction action) {
    Ids ids;
    ids.append(id);
    if (action != RecordPrevious) scene->applyTransformation(&ids, t, zvdx::CoordinateSpace(0));
    manager->setObjectsTransform(&ids, t, action);
  }
  // A tolerance is needed because rotating and working back to an earlier value round in float.
  static void expectNear(const Vector& a, const Vector& b) {
    EXPECT_NEAR(a.x, b.x, 1e-6f);
    EXPECT_NEAR(a.y, b.y, 1e-6f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
  }
  static void expectNear(const Transform& a, const Transform& b) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m.element(k), b.m.element(k), 1e-6f) << k;
    expectNear(a.offset, b.offset);
  }

  SceneApp app;
  std::unique_ptr<SubStatesManager> manager;
};

// With the object turned by a quarter about z, its own pivot (1, 0, 0) is recorded as (0, 1, 0)
// along the scene axes. Applied together with an identity transform, the same offset converts to
// (0, 1, 0) and not back to (1, 0, 0).
TEST_F(ObjectSubStates, PivotIsStoredAlongTheSceneAxesAndAppliedWithTheMatrixOfThen) {
  const zvdx::MovableUID id = add(Transform(kRotZ90, {0, 0, 0}));
  scene->objects.setPivotRaw(id, {1, 0, 0});
  Ids ids;
  ids.append(id);
  // A zero step moves nothing; the call serves to record the pivot as it stands.
  manager->setObjectsPivot(&ids, {0, 0, 0});
  expectNear(manager->currentObjPivots.at(id), {0, 1, 0});
  // Rotated back to the identity, the stored offset gives the pivot (0, 1, 0).
  const SubStatesManager::PivotMap pivots = manager->currentObjPivots;
  // The map is a copy because applying also records into currentObjPivots.
  manager->applyObjectValues({{id, Transform()}}, {}, pivots);
  expectNear(scene->objects.getPivot(id), {0, 1, 0});
  EXPECT_EQ(world(id), Transform());
}

// Only the parent is passed to move(), yet the child's earlier transform and its new one must be
// recorded as well.
TEST_F(ObjectSubStates, MovesRecordTheTransformFromBeforeIntoNamedSubStatesOnce) {
  const zvdx::MovableUID parent = add(Transform(Matrix(), {1, 2, 3}));
  const zvdx::MovableUID child = add(Transform(Matrix(), {1, 2, 4}), parent);
  for (const char* name : {"A", "B"}) manager->registerEmptySubState(name, kSubStateObjects);
  // Read before the move, since world() returns the live transform.
  const Transform parentBefore = world(parent), childBefore = world(child);
  const Transform step(kRotZ90, {0, 0, 5});
  move(parent, step, ApplyAndRecord);
  for (const char* name : {"A", "B"}) {
    expectNear(manager->objTmSubStates[name].at(parent), parentBefore);
    expectNear(manager->objTmSubStates[name].at(child), childBefore);  // children the same way
  }
  // Compared exactly, as the current values are the scene's own; the named ones above were worked
  // back from the step and only come near.
  EXPECT_EQ(manager->currentObjTm.at(parent), world(parent));
  EXPECT_EQ(manager->currentObjTm.at(child), world(child));
  // Guards the checks above, which would also pass if the step had moved nothing.
  EXPECT_NE(world(parent), parentBefore);
  // A second move leaves the named sub-states as they were.
  move(parent, step, ApplyAndRecord);
  for (const char* name : {"A", "B"}) expectNear(manager->objTmSubStates[name].at(parent), parentBefore);
  EXPECT_EQ(manager->currentObjTm.at(parent), world(parent));
  // Nothing here calls setModified(): object moves set the bit themselves, unlike recorded
  // property edits.
  EXPECT_TRUE(manager->isModified(kSubStateObjects));
}

// Each action does one half of ApplyAndRecord: RecordPrevious fills the named sub-states and
// leaves the current map empty, and ApplyAndRecordCurrent fills the current map and leaves the
// named ones alone.
TEST_F(ObjectSubStates, RecordPreviousAndRecordCurrent) {
  const Transform start(Matrix(), {4, 0, 0});
  const zvdx::MovableUID id = add(start);
  manager->registerEmptySubState("A", kSubStateObjects);
  move(id, Transform(Matrix(), {0, 1, 0}), RecordPrevious);  // nothing moved
  EXPECT_EQ(world(id), start);
  EXPECT_EQ(manager->objTmSubStates["A"].at(id), start);
  EXPECT_TRUE(manager->currentObjTm.empty());
  EXPECT_TRUE(manager->isModified(kSubStateObjects));

  // Starts the second half afresh, so that an empty "A" is the result of the next action and not
  // left over.
  manager->clearKind(kSubStateObjects);
  manager->registerEmptySubState("A", kSubStateObjects);
  move(id, Transform(), ApplyAndRecordCurrent);
  EXPECT_TRUE(manager->objTmSubStates["A"].empty());
  expectNear(manager->currentObjTm.at(id), start);
  EXPECT_TRUE(manager->isModified(kSubStateObjects));
}

TEST_F(ObjectSubStates, VisibilityAndPivotMovesGiveNamedSubStatesTheValueFromBefore) {
  manager->registerEmptySubState("A", kSubStateObjects);
  manager->setObjectVisibility(3, true, false);
  EXPECT_TRUE(manager->objVisSubStates["A"].at(3));
  EXPECT_FALSE(manager->currentObjVis.at(3));
  // Back to visible: the current map follows, while "A" keeps the true from the first change.
  manager->setObjectVisibility(3, false, true);
  EXPECT_TRUE(manager->objVisSubStates["A"].at(3));
  EXPECT_TRUE(manager->currentObjVis.at(3));

  const zvdx::MovableUID id = add(Transform());
  scene->objects.setPivotRaw(id, {0, 0, 3});
  Ids ids;
  ids.append(id);
  // The step is passed after the pivot has moved, as with transforms. The pivot stands at 3 along
  // z and the step was 1, so "A" gets 3 - 1 = 2 and the current map gets 3.
  manager->setObjectsPivot(&ids, {0, 0, 1});
  expectNear(manager->objPivotSubStates["A"].at(id), {0, 0, 2});
  expectNear(manager->currentObjPivots.at(id), {0, 0, 3});
}

TEST_F(ObjectSubStates, ApplySetsTheTransformBeforeItConvertsThePivot) {
  add(Transform());
  // Adds objects until one gets the id 5, and the assertion after it stops the test if the ids
  // skip that number.
  const zvdx::MovableUID five = [&] {
    zvdx::MovableUID id = zvdx::kInvalidMovableUID;
    while (id < 5) id = add(Transform());
    return id;
  }();
  ASSERT_EQ(five, 5);
  // The result reveals the order: with the new rotation in place (0, 1, 0) converts to (1, 0, 0),
  // whereas the identity from before would have left it at (0, 1, 0).
  manager->applyObjectValues({{5, Transform(kRotZ90, {1, 1, 1})}}, {}, {{5, Vector(0, 1, 0)}});
  EXPECT_EQ(world(5), Transform(kRotZ90, {1, 1, 1}));
  expectNear(scene->objects.getPivot(5), {1, 0, 0});  // R^-1 (0, 1, 0)
  // The map keeps the offset along the scene axes, not the converted pivot.
  EXPECT_EQ(manager->currentObjPivots.at(5), Vector(0, 1, 0));
}

// A matrix with a zero axis has no inverse, yet both working back from a step and converting a
// pivot call for one. The test asks only for finite numbers, as no exact earlier value exists.
TEST_F(ObjectSubStates, ZeroScaleObjectsStoreAndApplyFiniteValues) {
  const Matrix flat{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const zvdx::MovableUID id = add(Transform(flat, {1, 0, 0}));
  scene->objects.setPivotRaw(id, {2, 3, 4});
  manager->registerEmptySubState("A", kSubStateObjects);
  // The step itself is flat too, so it cannot be undone to find the transform from before.
  move(id, Transform(flat, {0, 0, 0}), ApplyAndRecord);
  Ids ids;
  ids.append(id);
  manager->setObjectsPivot(&ids, {0, 0, 0});
  // Feeds the recorded values back in, so that the pivot conversion also runs against the flat
  // matrix.
  manager->applyObjectValues(manager->currentObjTm, {}, manager->currentObjPivots);
  auto finite = [](const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (const auto& [k, t] : manager->objTmSubStates["A"]) {
    for (int e = 0; e < 9; ++e) EXPECT_TRUE(std::isfinite(t.m.element(e)));
    EXPECT_TRUE(finite(t.offset));
  }
  for (const auto& [k, t] : manager->currentObjTm) EXPECT_TRUE(finite(t.offset));
  EXPECT_TRUE(finite(scene->objects.getPivot(id)));
  EXPECT_TRUE(finite(world(id).offset));
}

}  // namespace
