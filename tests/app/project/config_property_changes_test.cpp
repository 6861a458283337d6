// The project file's sections of changed light and object settings on a
// small scene: which objects the writer lists, what the reader reports, and
// how files before version 11 bring their suns up to date.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/project/sub_states_manager.h"
#include "support/log_capture.h"
#include "support/project_json.h"
#include "support/project_scene.h"
#include "support/temp_folder.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#pragma pop_macro("slots")

namespace config_property_changes {

using testsupport::ProjectScene;
using zvdx::JsonValue;

using testsupport::countLines;
using testsupport::setModified;
const auto textOf = testsupport::jsonText;
const auto member = testsupport::jsonMember;

// The saver and the loader both work on the same small scene s: tests edit its objects, save and
// read the file back, or write a file and load it over the scene. The two files have different
// names, so a save does not overwrite a text to be loaded.
class ConfigPropertyChanges : public ::testing::Test {
 protected:
  // A light made in the application, or one of the scene file's (no
  // link to the new objects).
  zvdx::LightEx* addLight(const char* name, zvdx::MovableUID parent, bool fromScene) {
    auto* object = static_cast<zvdx::MovableObject*>(
        s.scene->createExtensionObject(zvdx::kObjectLight, name, {parent, false, false, true}));
    // Cutting this graph edge is what makes the light count as one of the scene file's. The writer
    // then identifies it by scene_name, as with Sun in the cases below, where a light that keeps
    // the edge is written by its object id, as with Lamp.
    if (object && fromScene)
      s.scene->graph.disconnect({zvdx::Graph::kObjectNode, object->id},
                                {zvdx::Graph::kNewObjectsNode, 0}, 0);
    return object ? s.scene->getLightData(object->id) : nullptr;
  }
  // A multimatte of the scene file: a plain object given the extension.
  zvdx::MovableObject* addSceneMatte(const char* name) {
    // The object is not made through createExtensionObject, so it counts as the scene file's and
    // belongs in the "objects" section. The matte that a case below makes with
    // createExtensionObject is changed too but is not listed there.
    const zvdx::MovableUID id = s.scene->objects.addObject({}, {}, name, name, s.group, false, -1, 1);
    return s.scene->getOrCreateMultiMatteObject(id);
  }
  // The "changes" object of a save with the lights and objects sections.
  rapidjson::Document saveChanges(int* lights = nullptr, int* objects = nullptr) {
    // Both sections are added before saveToFile, and the result is parsed from the saved file, so
    // the tests compare what is on disk.
    ConfigSaveImpl saver(nullptr);
    saver.setScene(s.scene.get());
    const int l = saver.addLightChanges();
    const int o = saver.addObjectChanges();
    if (lights) *lights = l;
    if (objects) *objects = o;
    const std::string path = folder / "saved.solvane";
    ZUtils::ErrorCode error;
    saver.saveToFile(error, path.c_str());
    rapidjson::Document d;
    zvdx::loadRapidJSONDocFromFile(error, d, path.c_str());
    return d;
  }
  std::unique_ptr<ConfigLoadImpl> loaderOf(const std::string& text) {
    auto loader = std::make_unique<ConfigLoadImpl>(nullptr);
    // The loader is given a raw pointer to the scene, so it has to be gone before s is replaced.
    // The loop that assigns a new ProjectScene creates its loader inside the loop body, where it
    // ends before the next assignment.
    loader->setScene(s.scene.get());
    const std::string path = folder / "loaded.solvane";
    std::ofstream(path) << text;
    ZUtils::ErrorCode error;
    loader->loadFile(error, path.c_str());
    EXPECT_TRUE(error.isEmpty()) << error.toString().ptr();
    return loader;
  }
  std::string path(zvdx::MovableUID id) const { return s.scene->objects.getFullPath(id).ptr(); }

  testsupport::TempFolder folder;
  ProjectScene s;
};

TEST_F(ConfigPropertyChanges, LightsAndObjectsAreListedWhenTheyHaveSavedProperties) {
  // The matte's description, saved whether or not the user touched it.
  zvdx::PropertyDesc* enabledDesc = nullptr;
  // The edits capture by reference, so enabledDesc and the scene are looked up when edit() runs,
  // after the loop has set them. The lamp's id is not known until then either, hence the
  // placeholder. "absent" is the text for a section that was not written: a scene without lights
  // gets none, while unchanged lights give an empty array.
  const struct Case {
    const char* what;
    std::function<void()> edit;
    const char* lights;   // the writer's "lights", ids as {L} {M}
    const char* objects;  // its "objects"
  } cases[] = {
      {"no light", [] {}, "absent", "[]"},
      {"unchanged lights",
       [&] {
         addLight("Lamp", s.group, false);
         addLight("Sun", zvdx::kInvalidMovableUID, true);
       },
       "[]", "[]"},
      {"changed lights, a changed new matte",
       [&] {
         setModified(addLight("Lamp", s.group, false)->MovableObject::properties, "intensity", 2.5f);
         setModified(addLight("Sun", zvdx::kInvalidMovableUID, true)->MovableObject::properties, "enabled",
                     false);
         auto* matte = static_cast<zvdx::MovableObject*>(
             s.scene->createExtensionObject(zvdx::kObjectMultiMatte, "New matte", {}));
         setModified(matte->properties, "enabled", false);
       },
       R"([{"object_id":{"object":{L}},"properties":{"intensity":2.5}},)"
       R"({"object_id":{"scene_name":"Sun"},"properties":{"enabled":0}}])",
       "[]"},
      {"a changed scene matte", [&] { setModified(addSceneMatte("Matte")->properties, "enabled", false); },
       "absent", R"([{"scene_name":"Group/Matte","properties":{"enabled":0}}])"},
      {"an always-saved matte property",
       [&] {
         addSceneMatte("Matte");
         enabledDesc->flags |= zvdx::PropertyDesc::AlwaysSave;
       },
       "absent", R"([{"scene_name":"Group/Matte","properties":{"enabled":1}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scene for each case, so that objects added by an earlier edit cannot show up in this
    // one's sections. The property description has to be looked up again, because it is reached
    // through the new scene's hub.
    s = ProjectScene();
    zvdx::PropertyDescriptionsManager& descriptions = *s.scene->hub->propertyDescriptions;
    enabledDesc = descriptions.findPropertyDesc(descriptions.getClass("MultiMatte"), "enabled");
    ASSERT_NE(enabledDesc, nullptr);
    // The last case sets AlwaysSave on the description itself. The flags are put back right after
    // the save, so the bit cannot carry over into another case if the description outlives the
    // scene.
    const uint32_t flags = enabledDesc->flags;
    c.edit();
    int lights = -1, objects = -1;
    const rapidjson::Document d = saveChanges(&lights, &objects);
    enabledDesc->flags = flags;
    const JsonValue* changes = member(d, "changes");
    ASSERT_NE(changes, nullptr);
    std::string expected = c.lights;
    const zvdx::MovableUID lamp = s.scene->objects.findObjectByPath("Group/Lamp");
    if (const size_t at = expected.find("{L}"); at != std::string::npos)
      expected.replace(at, 3, std::to_string(lamp));
    EXPECT_EQ(textOf(member(*changes, "lights")), expected);
    EXPECT_EQ(textOf(member(*changes, "objects")), c.objects);
    // The returned counts must equal the number of entries written, and 0 where the lights section
    // is absent; starting from -1 keeps an unset count from passing as 0.
    const JsonValue* written = member(*changes, "lights");
    EXPECT_EQ(lights, written ? int(written->Size()) : 0);
    EXPECT_EQ(objects, int(member(*changes, "objects")->Size()));
  }
}

TEST_F(ConfigPropertyChanges, MissingObjectsAreReportedOnceAndUnknownLightMembersAreSkipped) {
  zvdx::LightEx* lamp = addLight("Lamp", s.group, true);
  zvdx::MovableObject* matte = addSceneMatte("Matte");
  ASSERT_TRUE(lamp && matte);
  testsupport::LogCapture log;
  // Gone/Away is named in all three sections but must be logged once, so the loader has to
  // remember across the calls below what it has reported. Of the lights entries only Group/Lamp
  // counts: Gone/Away is missing and Group/Matte is not a light. Of the objects entries
  // Group/Matte and Group/Lamp count, which gives 1 and 2.
  auto loader = loaderOf(R"({"version": 11, "changes": {
      "transforms": [{"scene_name": "Gone/Away", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]}],
      "lights": [{"object_id": {"scene_name": "Gone/Away"}, "properties": {"intensity": 9}},
                 {"object_id": {"scene_name": "Group/Lamp"},
                  "properties": {"bogus": 1, "intensity": 3, "u_size": null, "v_size": 0.25}},
                 {"object_id": {"scene_name": "Group/Matte"}, "properties": {"enabled": 0}}],
      "objects": [{"scene_name": "Group/Matte", "properties": {"bogus": 1, "enabled": 0}},
                  {"scene_name": "Gone/Away", "properties": {"enabled": 0}},
                  {"scene_name": "Group/Lamp", "properties": {"intensity": 7}}]}})");
  std::vector<ModifiedTransform> transforms;
  std::vector<ModifiedPivot> pivots;
  loader->loadTransformsAndPivots(transforms, pivots);
  EXPECT_EQ(loader->loadLightChanges(), 1);
  // A light's own properties come through "objects" too: only "lights"
  // tells unknown names.
  EXPECT_EQ(loader->loadObjectChanges(), 2);

  EXPECT_EQ(countLines(log, "Could not find object with name 'Gone/Away'"), 1);
  EXPECT_EQ(countLines(log, "Unrecognized lights property, when loading scene: bogus"), 1);
  EXPECT_EQ(countLines(log, "Unrecognized lights property"), 1);
  const zvdx::PropertyList& p = lamp->MovableObject::properties;
  // The lights section set 3 and the objects section, applied after it, set 7, so the later call
  // wins.
  EXPECT_EQ(p.find("intensity")->value.floatValue(), 7.0f);
  EXPECT_TRUE(p.find("intensity")->isModified());
  EXPECT_EQ(p.find("v_size")->value.floatValue(), 0.25f);
  EXPECT_TRUE(p.find("v_size")->isModified());
  // A null value leaves the property alone and unmodified, while v_size beside it in the same
  // entry is applied.
  EXPECT_FALSE(p.find("u_size")->isModified());
  EXPECT_FALSE(matte->properties.find("enabled")->value.boolValue());
}

TEST_F(ConfigPropertyChanges, FilesBeforeVersionElevenTurnTheAzimuthAndDateTheirSuns) {
  const zvdx::Variant::DateValue oldDate{1, 1, 1800};
  // Before version 11 a saved azimuth a is turned into 90 - a, brought into 0 to 360: 30 gives 60,
  // 90 gives 0, and 180 gives -90, so 270. A listed sun without an azimuth keeps 135. The sun
  // named Solvane Default Sun gets the old date even when it is not listed, and 90 if no azimuth
  // was saved for it, provided the file has a lights section; without one nothing changes. In
  // version 11 the values are taken as saved.
  const struct Case {
    const char* what;
    int version;
    const char* lights;  // the "lights" member, or none
    float sunAzimuth, defaultAzimuth;
    // Filled from the separate latitude and longitude members, as x and y, in both versions; 42.65
    // and 23.395 are what a sun has when the file gives neither.
    ZUtils::Vector2 sunPlace;
    bool sunDated, defaultDated;  // took the old default date
    // The older form puts the properties directly into the entry. Its scene_name and object
    // members are then gone over as properties too and reported as unknown, which makes 2, while
    // azimuth is applied.
    int unrecognized;
  } cases[] = {
      {"version 10 azimuth",
       10,
       R"([{"object_id": {"scene_name": "Sun"}, "properties": {"azimuth": 30}}])",
       60,
       90,
       {42.65f, 23.395f},
       true,
       true,
       0},
      {"version 11 azimuth",
       11,
       R"([{"object_id": {"scene_name": "Sun"}, "properties": {"azimuth": 30}}])",
       30,
       135,
       {42.65f, 23.395f},
       false,
       false,
       0},
      {"version 10 north",
       10,
       R"([{"object_id": {"scene_name": "Sun"}, "properties": {"azimuth": 90}}])",
       0,
       90,
       {42.65f, 23.395f},
       true,
       true,
       0},
      {"version 10 place",
       10,
       R"([{"object_id": {"scene_name": "Sun"}, "properties": {"latitude": 48, "longitude": 11}}])",
       135,
       90,
       {48, 11},
       true,
       true,
       0},
      {"version 11 place",
       11,
       R"([{"object_id": {"scene_name": "Sun"}, "properties": {"latitude": 48, "longitude": 11}}])",
       135,
       135,
       {48, 11},
       false,
       false,
       0},
      {"version 10 without lights", 10, nullptr, 135, 135, {42.65f, 23.395f}, false, false, 0},
      {"version 10 empty lights", 10, "[]", 135, 90, {42.65f, 23.395f}, false, true, 0},
      {"version 10 saved default azimuth",
       10,
       R"([{"object_id": {"scene_name": "Solvane Default Sun"}, "properties": {"azimuth": 180}}])",
       135,
       270,
       {42.65f, 23.395f},
       false,
       true,
       0},
      {"older form",
       11,
       R"([{"scene_name": "Sun", "object": 4, "azimuth": 30}])",
       30,
       135,
       {42.65f, 23.395f},
       false,
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s = ProjectScene();
    zvdx::LightEx* sun = addLight("Sun", zvdx::kInvalidMovableUID, true);
    zvdx::LightEx* defaultSun = addLight("Solvane Default Sun", zvdx::kInvalidMovableUID, true);
    zvdx::LightEx* lamp = addLight("Lamp", s.group, true);
    ASSERT_TRUE(sun && defaultSun && lamp);
    // The type is set before the load, because loadLightChanges() works on lights already in the
    // scene. The lamp keeps the type it was made with.
    for (zvdx::LightEx* l : {sun, defaultSun})
      l->MovableObject::properties.find("type")->setValue(int32_t(10));
    testsupport::LogCapture log;
    auto loader = loaderOf("{\"version\": " + std::to_string(c.version) + ", \"changes\": {" +
                           (c.lights ? std::string("\"lights\": ") + c.lights : "") + "}}");
    loader->loadLightChanges();
    const zvdx::PropertyList& p = sun->MovableObject::properties;
    const zvdx::PropertyList& q = defaultSun->MovableObject::properties;
    EXPECT_FLOAT_EQ(p.find("azimuth")->value.floatValue(), c.sunAzimuth);
    EXPECT_FLOAT_EQ(q.find("azimuth")->value.floatValue(), c.defaultAzimuth);
    // 135 is what a new sun has, so a different result must have been set by the load and must be
    // marked as modified.
    EXPECT_EQ(q.find("azimuth")->isModified(), c.defaultAzimuth != 135);
    const ZUtils::Vector2 place = p.find("geo_coordinates")->value.vector2Value();
    EXPECT_FLOAT_EQ(place.x, c.sunPlace.x);
    EXPECT_FLOAT_EQ(place.y, c.sunPlace.y);
    for (const auto& [list, dated] : {std::pair{&p, c.sunDated}, std::pair{&q, c.defaultDated}}) {
      const zvdx::Property* date = list->find("date");
      EXPECT_EQ(date->value.dateValue().year == oldDate.year, dated);
      EXPECT_EQ(date->isModified(), dated);
    }
    // Only suns: the lamp keeps its date.
    EXPECT_FALSE(lamp->MovableObject::properties.find("date")->isModified());
    EXPECT_EQ(countLines(log, "Unrecognized lights property"), c.unrecognized);
    if (c.unrecognized) {
      EXPECT_EQ(countLines(log, "Unrecognized lights property, when loading scene: scene_name"), 1);
      EXPECT_EQ(countLines(log, "Unrecognized lights property, when loading scene: object"), 1);
    }
  }
}

}  // namespace config_property_changes
