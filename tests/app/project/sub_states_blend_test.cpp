// Blends between two sub-states along a camera transition, on renderer
// options, lights of a scene and objects of its object table.
#include <gtest/gtest.h>

#include <QDateTime>

#include <map>
#include <string>
#include <vector>

#include "app/project/scene_states_fixture.h"
#include "app/project/sub_states_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_fixture.h"
#pragma pop_macro("slots")

namespace sub_states_blend_test {

using zvdx::Property;
using zvdx::Variant;
using Date = Variant::DateValue;
using Time = Variant::TimeValue;

// Runs a real manager on a light scene and real renderer options, with a fake application behind
// it. Tests store values under two names, blend between them and read the properties, the object
// table and the recorded visibility.
class SubStateBlend : public zvdx::testing::LightSceneTest {
 protected:
  void SetUp() override {
    LightSceneTest::SetUp();
    // The descriptions have to be filled in before the options object is built from them.
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(optionDescs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(optionDescs);
    app.scene = scene.get();
    manager = std::make_unique<SubStatesManager>(&app);
    manager->setScene(scene.get());
    // The visibility callback casts its first argument back to this fixture, so callbackApp must
    // be the fixture itself.
    manager->callbackApp = this;
    manager->updateVisibility = [](void* self, const SubStatesManager::ObjectIds* ids, bool visible) {
      // Keeps the last visibility reported for each object; an id that was never reported has no
      // entry.
      for (zvdx::MovableUID id : *ids) static_cast<SubStateBlend*>(self)->visible[id] = visible;
    };
    sun = newLight(zvdx::kLightSun);
    // These pointers belong to the sun's property table. They serve both to read the blended
    // values and as keys of the stored maps.
    date = sun->properties.find("date");
    time = sun->properties.find("time");
  }
  void TearDown() override {
    // The manager was given the scene, so it goes before the base class tears its part down.
    manager.reset();
    LightSceneTest::TearDown();
  }
  // Named property maps under "from" and "to" of a kind.
  void name(int kind, const std::string& n, const SubStatesManager::PropertyMap& values) {
    manager->storeNamedValues(n, kind, values);
  }
  static Date dateOf(const Property* p) { return p->value.dateValue(); }
  static Time timeOf(const Property* p) { return p->value.timeValue(); }
  // What Qt makes of a blend of two UTC date-times, whole seconds truncated.
  static QDateTime expectedAt(const QDateTime& a, const QDateTime& b, double t) {
    // The cast drops the fraction: 172801 seconds at 0.25 give 43200.25, so 43200 seconds are
    // added, which is noon of the first day when a is midnight.
    return a.addSecs(qint64(double(a.secsTo(b)) * t));
  }

  // Declared ahead of the renderer, which is built from it, so that it is also destroyed after it.
  zvdx::PropertyDescriptionsManager optionDescs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  FakeSceneStatesApp app;
  std::unique_ptr<SubStatesManager> manager;
  zvdx::LightEx* sun = nullptr;
  Property* date = nullptr;
  Property* time = nullptr;
  std::map<zvdx::MovableUID, bool> visible;
};

TEST_F(SubStateBlend, NumbersInterpolateOtherValuesKeepTheFromSide) {
  Property* intensity = renderer->env_intensity;
  Property* useTexture = renderer->env_use_texture;
  name(kSubStateEnvironment, "from", {{intensity, Variant(1.0f)}, {useTexture, Variant(true)}});
  name(kSubStateEnvironment, "to", {{intensity, Variant(3.0f)}, {useTexture, Variant(false)}});

  manager->blendSubStates("from", "to", 0.25f, kSubStateEnvironment);
  // 1 + (3 - 1) * 0.25 = 1.5, which a float holds exactly, so plain equality is enough.
  EXPECT_EQ(intensity->value, Variant(1.5f));
  EXPECT_EQ(useTexture->value, Variant(true));
  // In between, no name describes the kind.
  EXPECT_TRUE(manager->isModified(kSubStateEnvironment));
  EXPECT_EQ(manager->appliedNames[kSubStateEnvironment], "");
  EXPECT_EQ(manager->currentEnvironmentValues[intensity], Variant(1.5f));

  // A boolean does not flip at the halfway point; even 0.999 still gives the from side.
  for (float t : {0.001f, 0.5f, 0.999f}) {
    manager->blendSubStates("from", "to", t, kSubStateEnvironment);
    EXPECT_EQ(useTexture->value, Variant(true)) << t;
  }
  // At exactly 1 the blend ends as the to side applied: the boolean switches, the modified flag
  // clears and the name is recorded.
  manager->blendSubStates("from", "to", 1.0f, kSubStateEnvironment);
  EXPECT_EQ(intensity->value, Variant(3.0f));
  EXPECT_EQ(useTexture->value, Variant(false));
  EXPECT_FALSE(manager->isModified(kSubStateEnvironment));
  EXPECT_EQ(manager->appliedNames[kSubStateEnvironment], "to");

  // The same name on both sides is simply applied.
  intensity->setValue(Variant(9.0f));
  // The value and the flag are both disturbed first, so that finding 1.0 and a cleared flag
  // afterwards shows that the call itself restored them.
  manager->setModified(kSubStateEnvironment);
  manager->blendSubStates("from", "from", 0.5f, kSubStateEnvironment);
  EXPECT_EQ(intensity->value, Variant(1.0f));
  EXPECT_FALSE(manager->isModified(kSubStateEnvironment));
  EXPECT_EQ(manager->appliedNames[kSubStateEnvironment], "from");

  // A side without values blends nothing but still leaves the kind unnamed.
  manager->blendSubStates("from", "NONE", 0.5f, kSubStateEnvironment);
  // Still the 1.0 that the previous call applied.
  EXPECT_EQ(intensity->value, Variant(1.0f));
  EXPECT_TRUE(manager->isModified(kSubStateEnvironment));
  EXPECT_EQ(manager->appliedNames[kSubStateEnvironment], "");
  // NONE on both sides does nothing at all.
  manager->clearModified(kSubStateEnvironment);
  manager->blendSubStates("NONE", "NONE", 0.5f, kSubStateEnvironment);
  EXPECT_FALSE(manager->isModified(kSubStateEnvironment));
}

// Date and time are two properties but blend as one moment, so the hours carry over into the day,
// month and year.
TEST_F(SubStateBlend, SunDateAndTimeMoveThroughTheCalendar) {
  struct Case {
    const char* what;
    Date fromDate, toDate;
    Time fromTime, toTime;
    bool withDates;
    double t;
  } cases[] = {
      {"through a day", {1, 6, 2024}, {1, 6, 2024}, {6, 0, 0}, {18, 0, 0}, true, 0.5},
      {"through midnight into a new year", {31, 12, 2023}, {1, 1, 2024}, {23, 0, 0}, {1, 0, 0}, true, 0.5},
      {"a quarter of the way", {1, 6, 2024}, {3, 6, 2024}, {0, 0, 0}, {0, 0, 1}, true, 0.25},
      {"the time alone keeps the present date", {}, {}, {6, 0, 0}, {18, 0, 0}, false, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Date present{20, 3, 2022};
    // Set again for each case, because the blend before it has moved the date. In the dated cases
    // it must be overwritten, and in the last one it must survive.
    date->setValue(Variant(present));
    SubStatesManager::PropertyMap from{{time, Variant(c.fromTime)}}, to{{time, Variant(c.toTime)}};
    if (c.withDates) {
      from[date] = Variant(c.fromDate);
      to[date] = Variant(c.toDate);
    }
    name(kSubStateLights, "from", from);
    name(kSubStateLights, "to", to);
    manager->blendSubStates("from", "to", float(c.t), kSubStateLights);

    // Without stored dates both ends fall on the present day, so 6:00 to 18:00 at one half means
    // noon on 20 March 2022.
    const Date fd = c.withDates ? c.fromDate : present, td = c.withDates ? c.toDate : present;
    const QDateTime a(QDate(fd.year, fd.month, fd.day),
                      QTime(c.fromTime.hour, c.fromTime.minute, c.fromTime.second), Qt::UTC);
    const QDateTime b(QDate(td.year, td.month, td.day),
                      QTime(c.toTime.hour, c.toTime.minute, c.toTime.second), Qt::UTC);
    // The blend receives its position as a float, so the expected value passes through float too.
    // 0.5 and 0.25 are unchanged by that, but a fraction such as 0.1 would be rounded and could
    // shift the truncated second.
    const QDateTime want = expectedAt(a, b, double(float(c.t)));
    const Date gotDate = dateOf(date);
    const Time gotTime = timeOf(time);
    EXPECT_EQ(QDate(gotDate.year, gotDate.month, gotDate.day), want.date());
    EXPECT_EQ(QTime(gotTime.hour, gotTime.minute, gotTime.second), want.time());
    // The date is expected among the current light values even in the case that names only the
    // time.
    EXPECT_EQ(manager->currentLightValues.count(date), 1u);
    EXPECT_EQ(manager->currentLightValues.count(time), 1u);
  }
  // The two examples spelled out.
  const struct {
    Date fromDate;
    Time fromTime;
    Date toDate;
    Time toTime;
    Date date;
    Time time;
  } spelled[] = {
      {{1, 6, 2024}, {6, 0, 0}, {1, 6, 2024}, {18, 0, 0}, {1, 6, 2024}, {12, 0, 0}},
      {{31, 12, 2023}, {23, 0, 0}, {1, 1, 2024}, {1, 0, 0}, {1, 1, 2024}, {0, 0, 0}},
  };
  for (const auto& c : spelled) {
    name(kSubStateLights, "from", {{date, Variant(c.fromDate)}, {time, Variant(c.fromTime)}});
    name(kSubStateLights, "to", {{date, Variant(c.toDate)}, {time, Variant(c.toTime)}});
    manager->blendSubStates("from", "to", 0.5f, kSubStateLights);
    EXPECT_EQ(date->value, Variant(c.date));
    EXPECT_EQ(time->value, Variant(c.time));
  }
}

TEST_F(SubStateBlend, ASunDateQtCannotReadLeavesDateAndTimeAlone) {
  // Both presets differ from either side, so any write by the blend would show.
  date->setValue(Variant(Date{5, 5, 2020}));
  time->setValue(Variant(Time{9, 30, 0}));
  // Day 0 of month 13 makes an invalid QDate. The time beside it is valid, yet it must stay
  // untouched too, since the two form one moment.
  name(kSubStateLights, "from", {{date, Variant(Date{0, 13, 2024})}, {time, Variant(Time{6, 0, 0})}});
  name(kSubStateLights, "to", {{date, Variant(Date{1, 6, 2024})}, {time, Variant(Time{18, 0, 0})}});
  manager->blendSubStates("from", "to", 0.5f, kSubStateLights);
  EXPECT_EQ(date->value, Variant(Date{5, 5, 2020}));
  EXPECT_EQ(time->value, Variant(Time{9, 30, 0}));
}

TEST_F(SubStateBlend, MaterialsSwitchAtTheEnd) {
  Property* override = renderer->enable_material_override;
  // Both names get an empty assignment table, so the override option is all that tells them apart.
  manager->storeMaterialAssignments("from", TableOfModifiedMaterialAssignment(), true);
  manager->storeMaterialAssignments("to", TableOfModifiedMaterialAssignment(), true);
  name(kSubStateMaterials, "from", {{override, Variant(false)}});
  name(kSubStateMaterials, "to", {{override, Variant(true)}});
  manager->blendSubStates("from", "to", 0.5f, kSubStateMaterials);
  EXPECT_EQ(override->value, Variant(false));
  // Unlike the other kinds, materials keep a name during the blend: the from side is fully in
  // force until the end, so its name still describes them.
  EXPECT_EQ(manager->appliedNames[kSubStateMaterials], "from");
  manager->blendSubStates("from", "to", 1.0f, kSubStateMaterials);
  EXPECT_EQ(override->value, Variant(true));
  EXPECT_EQ(manager->appliedNames[kSubStateMaterials], "to");
}

TEST_F(SubStateBlend, ObjectsMoveBetweenTheirTransformsAndTakeTheFromVisibility) {
  const ZUtils::Transform origin;
  const zvdx::MovableUID id =
      scene->objects.addObject(origin, {}, "o", "o", zvdx::kInvalidMovableUID, false, -1, 1);
  const zvdx::MovableUID onlyTo =
      scene->objects.addObject(origin, {}, "p", "p", zvdx::kInvalidMovableUID, false, -1, 1);
  const ZUtils::Transform moved(ZUtils::Matrix(), {10, 0, 0});
  // The three maps hold transforms, visibility and pivots, each keyed by object. Here the object
  // starts hidden at the origin.
  manager->storeObjectSubState("from", {{id, origin}}, {{id, false}}, {{id, {0, 0, 0}}});
  manager->storeObjectSubState("to", {{id, moved}, {onlyTo, moved}}, {{id, true}}, {{id, {0, 4, 0}}});

  manager->blendSubStates("from", "to", 0.25f, kSubStateObjects);
  const ZUtils::Transform at = scene->objects.getTransform(id);
  // A quarter of the way from 0 to 10.
  EXPECT_FLOAT_EQ(at.offset.x, 2.5f);
  EXPECT_FLOAT_EQ(at.offset.y, 0.0f);
  EXPECT_EQ(at.m, ZUtils::Matrix());
  // The pivot is stored in the object's own axes: here the world's.
  const ZUtils::Vector pivot = scene->objects.getPivot(id);
  // A quarter of the way from 0 to 4. The object is not rotated, so its own axes and the world's
  // agree.
  EXPECT_FLOAT_EQ(pivot.y, 1.0f);
  // Objects that only the to side holds stay where they are.
  EXPECT_EQ(scene->objects.getTransform(onlyTo), origin);
  EXPECT_TRUE(manager->isModified(kSubStateObjects));
  EXPECT_EQ(manager->appliedNames[kSubStateObjects], "");

  for (float t : {0.25f, 0.75f, 0.999f}) {
    manager->blendSubStates("from", "to", t, kSubStateObjects);
    // Indexing a map inserts false for a missing id, which would pass the next check unnoticed, so
    // the entry has to be there first.
    ASSERT_EQ(visible.count(id), 1u);
    EXPECT_FALSE(visible[id]) << t;
  }
  // The end applies the to side whole: the object becomes visible only now, and its offset reaches
  // the full 10.
  manager->blendSubStates("from", "to", 1.0f, kSubStateObjects);
  EXPECT_TRUE(visible[id]);
  EXPECT_FLOAT_EQ(scene->objects.getTransform(id).offset.x, 10.0f);
  EXPECT_FALSE(manager->isModified(kSubStateObjects));
}

// From 350 to 10 degrees the short way is 20 degrees through zero, so the middle is no rotation at
// all. Blending the angles as plain numbers would give 180 degrees instead.
TEST_F(SubStateBlend, RotatedObjectsTurnTheShortWay) {
  const float k = 3.14159265f / 180.0f;
  auto rotationZ = [&](float degrees) {
    const float c = std::cos(degrees * k), s = std::sin(degrees * k);
    return ZUtils::Matrix({c, s, 0}, {-s, c, 0}, {0, 0, 1});
  };
  const zvdx::MovableUID id = scene->objects.addObject(ZUtils::Transform(rotationZ(350), {}), {}, "o", "o",
                                                       zvdx::kInvalidMovableUID, false, -1, 1);
  // Only transforms are stored; the empty maps leave visibility and pivots out of this blend.
  manager->storeObjectSubState("from", {{id, ZUtils::Transform(rotationZ(350), {})}}, {}, {});
  manager->storeObjectSubState("to", {{id, ZUtils::Transform(rotationZ(10), {})}}, {}, {});
  manager->blendSubStates("from", "to", 0.5f, kSubStateObjects);
  const ZUtils::Matrix m = scene->objects.getTransform(id).m;
  // The sines and cosines are rounded floats, so all nine elements are compared with the identity
  // within a tolerance.
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(m.element(e), ZUtils::Matrix().element(e), 1e-5f) << e;
}

}  // namespace sub_states_blend_test
