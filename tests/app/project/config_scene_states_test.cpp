// The project file's scene-states section on a small scene with two lights
// and a sun: the forms of the sub-state elements, what the reader makes of
// partial and foreign files, older files' reserved names, the current names
// and hostile variants of a saved section.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "support/project_json.h"
#include "support/scene_states_project.h"

namespace config_scene_states {

using testsupport::compactJson;
using testsupport::SceneStatesImage;
using testsupport::SceneStatesProject;
using zvdx::JsonValue;
using zvdx::Variant;

// The section is pasted in as raw JSON text, so it must be a complete value: fileWith("{}") gives
// {"version":11,"scene_states":{}}. The version matters to the reader, which treats reserved names
// differently for 8 and 11; tests of older files pass their own.
std::string fileWith(const std::string& section, int version = 11) {
  return "{\"version\":" + std::to_string(version) + ",\"scene_states\":" + section + "}";
}

const JsonValue* member(const JsonValue& object, const char* name) {
  return testsupport::jsonMember(object, name);
}

TEST(ConfigSceneStates, SavedFillReadsBackTheSameAndWritesTheSameValueAgain) {
  SceneStatesProject p;
  p.fill();
  const rapidjson::Document first = p.saved();
  // Taken before clear(), because the comparison below needs the state that fill() made and
  // saved() wrote.
  const SceneStatesImage before(*p.model);
  // Without this step a load that changed nothing would still compare equal to the image.
  p.model->clear();
  ASSERT_TRUE(p.load(compactJson(first)));
  // The difference comes back as text and is empty for equal models, so a failure prints what
  // differs and not just that something does.
  EXPECT_EQ(SceneStatesImage(*p.model).differenceFrom(before), "");
  EXPECT_EQ(p.brokenRule(), "");
  // Member order aside, the same value: rapidjson's equality of objects
  // looks members up by name.
  EXPECT_TRUE(p.saved() == first) << p.save();
}

// What the writer makes of each form and, where it matters, what the reader
// makes of it again.
TEST(ConfigSceneStates, ElementForms) {
  // Each case fills a fresh project, compares one array of the saved section with its exact
  // compact text, and then optionally loads the section again. The text comparison is sensitive to
  // member order and number format, unlike the document comparison in the round-trip test above.
  const struct Case {
    const char* what;
    std::function<void(SceneStatesProject&)> fill;
    const char* array;
    const char* written;
    std::function<void(SceneStatesProject&)> readBack;  // after the saved section is read again
  } cases[] = {
      {"a light sub-state: one entry per light in ascending id, other owners left out",
       [](SceneStatesProject& p) {
         // The name goes into the model's list before values are stored under it. The list decides
         // what gets written, as the last case of this table shows.
         p.registerName("Evening", kSubStateLights);
         p.store("Evening", kSubStateLights, p.lightProperty(p.spot, "intensity"), Variant(0.75f));
         // Stored after the spot's value, yet expected first in the array: the order comes from
         // the ids, not from the order of storing.
         p.store("Evening", kSubStateLights, p.lightProperty(p.lamp, "intensity"), Variant(2.5f));
         // A property that belongs to no light. It is missing from the expected text, and for that
         // reason the map holds two entries and not three after reading back.
         p.store("Evening", kSubStateLights, p.renderer->env_intensity, Variant(4.0f));
         // Checks the premise of the expected order. If the scene gave the spot the smaller id,
         // the text below would be wrong for a reason unrelated to the writer.
         ASSERT_LT(p.lamp->id, p.spot->id);
       },
       "light_sub_states",
       R"([{"common":{"name":"Evening"},"properties":[)"
       R"({"object_id":{"scene_name":"Group/Lamp"},"properties":{"intensity":2.5}},)"
       R"({"object_id":{"scene_name":"Spot"},"properties":{"intensity":0.75}}]}])",
       [](SceneStatesProject& p) {
         EXPECT_EQ(p.m().lightSubStates["Evening"].size(), 2u);
         EXPECT_EQ(p.m().lightSubStates["Evening"][p.lightProperty(p.lamp, "intensity")], Variant(2.5f));
       }},
      {"an environment sub-state: the sun's values under \"sun\"",
       [](SceneStatesProject& p) {
         p.registerName("Dusk", kSubStateEnvironment);
         p.store("Dusk", kSubStateEnvironment, p.renderer->env_intensity, Variant(0.5f));
         // The sun is a light too, but within an environment sub-state its values get an object of
         // their own beside "properties", together with a reference to the light.
         p.store("Dusk", kSubStateEnvironment, p.lightProperty(p.sun, "intensity"), Variant(3.0f));
       },
       "environment_sub_states",
       R"([{"common":{"name":"Dusk"},"properties":{"env_intensity":0.5},)"
       R"("sun":{"object_id":{"scene_name":"Sun"},"properties":{"intensity":3.0}}}])",
       [](SceneStatesProject& p) {
         EXPECT_EQ(p.m().environmentSubStates["Dusk"][p.lightProperty(p.sun, "intensity")], Variant(3.0f));
       }},
      {"an object sub-state: pivots as their floats' shortest decimals, visibility as true and false",
       [](SceneStatesProject& p) {
         p.registerName("Moved", kSubStateObjects);
         // 0.1f is not exactly 0.1; widened to double it would print as 0.10000000149. The
         // expected text has 0.1, the shortest decimal that still leads back to the same float.
         p.m().objPivotSubStates["Moved"][p.s.a] = ZUtils::Vector(0.1f, 0.5f, -2.0f);
         p.m().objVisSubStates["Moved"][p.s.b] = true;
         p.m().objVisSubStates["Moved"][p.s.c] = false;
       },
       "obj_pivot_sub_states",
       R"([{"common":{"name":"Moved"},"properties":[{"scene_name":"Group/A","pivot":[0.1,0.5,-2.0]}]}])",
       [](SceneStatesProject& p) {
         // Exact equality is intended: the shortest decimal has to restore the very same float, so
         // no tolerance is needed.
         EXPECT_EQ(p.m().objPivotSubStates["Moved"][p.s.a].x, 0.1f);
         EXPECT_EQ(p.m().objVisSubStates["Moved"],
                   (SubStatesManager::VisibilityMap{{p.s.b, true}, {p.s.c, false}}));
       }},
      {"the same object sub-state's visibility",
       [](SceneStatesProject& p) {
         // One object sub-state is spread over separate arrays for transforms, pivots and
         // visibility. A case compares a single array, so visibility gets its own case with the
         // same two values.
         p.registerName("Moved", kSubStateObjects);
         p.m().objVisSubStates["Moved"][p.s.b] = true;
         p.m().objVisSubStates["Moved"][p.s.c] = false;
       },
       "obj_vis_sub_states",
       R"([{"common":{"name":"Moved"},"properties":[{"scene_name":"Group/B","visible":true},)"
       R"({"scene_name":"C","visible":false}]}])",
       nullptr},
      {"an empty name: \"common\": {}, dropped on reading",
       [](SceneStatesProject& p) { p.registerName("", kSubStatePost); }, "post_sub_states",
       R"([{"common":{},"properties":{}}])",
       [](SceneStatesProject& p) {
         // Both the name list and the map must lack the nameless sub-state; an entry left in just
         // one of them would put the two out of step.
         EXPECT_TRUE(p.model->postNames.isEmpty());
         EXPECT_TRUE(p.m().postSubStates.empty());
       }},
      {"material sub-states without a table and with an empty one",
       [](SceneStatesProject& p) {
         p.registerName("Tableless", kSubStateMaterials);
         // A null table and an empty one are written differently: "Tableless" gets no
         // "material_assignments" member at all, "Empty" gets an empty array.
         p.m().materialSubStates["Tableless"] = nullptr;
         p.registerName("Empty", kSubStateMaterials);
       },
       "material_sub_states",
       R"([{"common":{"name":"Tableless"}},{"common":{"name":"Empty"},"material_assignments":[]}])",
       [](SceneStatesProject& p) {
         // The table pointer may be null, as the other sub-state here shows, so it is asserted
         // before the next line dereferences it.
         ASSERT_TRUE(p.m().materialSubStates["Empty"]);
         EXPECT_TRUE(p.m().materialSubStates["Empty"]->records.empty());
       }},
      {"a listed name that a map lacks is written empty, an unlisted map entry not at all",
       [](SceneStatesProject& p) {
         // Appends to the list directly, without registerName(), to get a name that has no map
         // entry. The next line makes the opposite mismatch, a map entry that no list names.
         p.model->postNames.append("Listed");
         p.m().postSubStates["Unlisted"][p.post->contrast] = Variant(2.0f);
       },
       "post_sub_states", R"([{"common":{"name":"Listed"},"properties":{}}])",
       [](SceneStatesProject& p) {
         EXPECT_EQ(p.model->postNames, QStringList({"Listed"}));
         // count() rather than operator[], which would insert the very entry whose absence is
         // being checked.
         EXPECT_EQ(p.m().postSubStates.count("Unlisted"), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A project for each case, so that names and values of one case can't turn up in the text of
    // the next.
    SceneStatesProject p;
    c.fill(p);
    const rapidjson::Document saved = p.saved();
    const JsonValue* states = member(saved, "scene_states");
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(testsupport::jsonText(member(*states, c.array)), c.written);
    if (!c.readBack) continue;
    // The model is not cleared first. The case with the empty name relies on that: its list held a
    // name before the load and must be empty after it, so loading replaces the old content.
    ASSERT_TRUE(p.load(compactJson(saved)));
    c.readBack(p);
    EXPECT_EQ(p.brokenRule(), "");
  }
}

TEST(ConfigSceneStates, SunValuesGoToTheCurrentSunWhicheverObjectTheReferenceNames) {
  // The reference only has to lead to some object of the scene. "Spot" and even "Group/A"
  // therefore put the value on the current sun, while an unknown or missing name discards it.
  const struct Case {
    const char* reference;
    bool recorded;
  } cases[] = {{R"({"scene_name":"Sun"})", true},
               {R"({"scene_name":"Spot"})", true},
               {R"({"scene_name":"Group/A"})", true},
               {R"({"scene_name":"Nowhere"})", false},
               {R"({})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    SceneStatesProject p;
    ASSERT_TRUE(p.load(fileWith(std::string(R"({"environment_sub_states":[{"common":{"name":"Dusk"},)"
                                            R"("sun":{"object_id":)") +
                                c.reference + R"(,"properties":{"intensity":3.0}}}]})")));
    // operator[] adds an empty map if "Dusk" is absent, so the size of 0 expected for unresolved
    // references holds whether or not the sub-state itself was kept.
    const SubStatesManager::PropertyMap& dusk = p.m().environmentSubStates["Dusk"];
    EXPECT_EQ(dusk.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(dusk.at(p.lightProperty(p.sun, "intensity")), Variant(3.0f));
    }
  }
}

// The reader on partial files; each case starts from a filled model.
TEST(ConfigSceneStates, Reading) {
  // Two entries for an object that isn't in the scene and one for an object that is. A transform
  // has twelve numbers, the last three being the offset: 5, 6, 7 for "Group/A", which is why the
  // check further down expects offset.z to be 7.
  const std::string gone =
      R"({"common":{"name":"T"},"properties":[{"scene_name":"Gone","transform":[1,0,0,0,1,0,0,0,1,0,0,0]},)"
      R"({"scene_name":"Gone","transform":[1,0,0,0,1,0,0,0,1,1,1,1]},)"
      R"({"scene_name":"Group/A","transform":[1,0,0,0,1,0,0,0,1,5,6,7]}]})";
  const struct Case {
    const char* what;
    std::string file;
    std::function<void(SceneStatesProject&, const testsupport::LogCapture&)> check;
  } cases[] = {
      {"no \"scene_states\": the defaults", R"({"version":11})",
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // The kinds are numbered 0 lights, 1 objects, 2 materials, 3 post and 4 environment. The
         // project was filled before the load, so finding a single name in each list also shows
         // that the filled names are gone.
         for (int kind = 0; kind < 5; ++kind) {
           EXPECT_EQ(*p.model->namesOfKind(kind), QStringList({"ORIGINAL SCENE"})) << kind;
           EXPECT_EQ(*p.model->currentOfKind(kind), "ORIGINAL SCENE") << kind;
         }
         EXPECT_EQ(p.model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
       }},
      {"no environment array: \"ORIGINAL SCENE\" of the current settings; no light array: no light sub-state",
       fileWith("{}"),
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // An empty section is not the same as a missing one. Here only the environment gets a
         // default sub-state, made from the current values; the lights stay without any.
         EXPECT_EQ(p.model->environmentNames, QStringList({"ORIGINAL SCENE"}));
         EXPECT_EQ(p.model->currentEnvironment, "ORIGINAL SCENE");
         EXPECT_EQ(p.m().environmentSubStates["ORIGINAL SCENE"], p.m().currentEnvironmentValues);
         EXPECT_TRUE(p.model->lightsNames.isEmpty());
         EXPECT_TRUE(p.m().lightSubStates.empty());
       }},
      {"an unknown property is logged, a null one skipped, the rest read",
       fileWith(R"({"post_sub_states":[{"common":{"name":"P"},)"
                R"("properties":{"nope":1,"lut_path":null,"contrast":2.0}}]})"),
       [](SceneStatesProject& p, const testsupport::LogCapture& log) {
         // The unknown property comes first in the file, so the contrast value checked below also
         // shows that reading goes on after it.
         EXPECT_EQ(
             testsupport::countLines(log, "Unrecognized settings property, when loading scene states: nope"),
             1);
         // A null value is passed over silently: no message mentions the property, and the map
         // compared below has no entry for it.
         EXPECT_EQ(testsupport::countLines(log, "lut_path"), 0);
         EXPECT_EQ(p.m().postSubStates["P"],
                   (SubStatesManager::PropertyMap{{p.post->contrast, Variant(2.0f)}}));
       }},
      {"entries of missing objects dropped with one message, the others kept",
       fileWith(R"({"obj_tm_sub_states":[)" + gone + "]}"),
       [](SceneStatesProject& p, const testsupport::LogCapture& log) {
         // The section has two entries for "Gone", but the message is expected once, so a file
         // with many entries for one lost object doesn't flood the log.
         EXPECT_EQ(
             testsupport::countLines(
                 log,
                 "File load: Could not find object with name 'Gone'. Some changes will not be applied !"),
             1);
         const auto& t = p.m().objTmSubStates["T"];
         ASSERT_EQ(t.size(), 1u);
         EXPECT_EQ(t.at(p.s.a).offset.z, 7.0f);
       }},
      {"a name only among the visibility records is not listed; one among the transforms is",
       fileWith(
           R"({"obj_tm_sub_states":[{"common":{"name":"Lost"},"properties":[)"
           R"({"scene_name":"Gone","transform":[1,0,0,0,1,0,0,0,1,0,0,0]}]}],)"
           R"("obj_vis_sub_states":[{"common":{"name":"V"},"properties":[{"scene_name":"C","visible":false}]}]})"),
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // "Lost" stays listed although its only entry was dropped, because the list is built from
         // the transform records. "V" has a visibility record and nothing else, so it reaches its
         // map but not the list.
         EXPECT_EQ(p.model->objectsNames, QStringList({"Lost"}));
         EXPECT_TRUE(p.m().objTmSubStates["Lost"].empty());
         EXPECT_EQ(p.m().objVisSubStates["V"], (SubStatesManager::VisibilityMap{{p.s.c, false}}));
       }},
      {"only empty arrays: an empty model, and a save right after",
       fileWith(R"({"post_sub_states":[],"light_sub_states":[],"environment_sub_states":[],)"
                R"("material_sub_states":[],"material_render_options_sub_states":[],"obj_tm_sub_states":[],)"
                R"("obj_vis_sub_states":[],"obj_pivot_sub_states":[],"states":[],"scene_states_common":{}})"),
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // An array that is present but empty means no sub-states, so not even the environment
         // gets its default here, unlike in the case of the empty section.
         for (int kind = 0; kind < 5; ++kind) {
           EXPECT_TRUE(p.model->namesOfKind(kind)->isEmpty()) << kind;
           EXPECT_TRUE(p.model->currentOfKind(kind)->isEmpty()) << kind;
         }
         EXPECT_TRUE(p.model->sceneStates.isEmpty());
         // Capturing and saving must work from a model with no names and no current sub-state of
         // any kind.
         p.model->captureSavedScene();
         EXPECT_NE(p.save().find("\"SAVED SCENE\""), std::string::npos);
       }},
      {"\"NONE\" and names of other types are not registered",
       fileWith(
           R"({"post_sub_states":[{"common":{"name":"NONE"},"properties":{"contrast":2.0}},)"
           R"({"common":{"name":7}},{"common":"P"},{"common":{"name":"P"},"properties":[1]},7],)"
           R"("obj_vis_sub_states":[{"common":{"name":"NONE"},"properties":[{"scene_name":"C","visible":1}]}]})"),
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // Of the five elements only the fourth registers a name. Its "properties" has the wrong
         // type, but that costs it the values and not the name.
         EXPECT_EQ(p.model->postNames, QStringList({"P"}));
         EXPECT_EQ(p.m().postSubStates.count("NONE"), 0u);
         EXPECT_EQ(p.m().objVisSubStates.count("NONE"), 0u);
       }},
      {"values of another type, short transforms and pivots are skipped",
       fileWith(
           R"({"obj_tm_sub_states":[{"common":{"name":"O"},"properties":[)"
           R"({"scene_name":"C","transform":[1,0,0,0,1,0,0,0,1,0,0]},"C"]}],)"
           R"("obj_vis_sub_states":[{"common":{"name":"O"},"properties":[{"scene_name":"C","visible":1}]}],)"
           R"("obj_pivot_sub_states":[{"common":{"name":"O"},"properties":[{"scene_name":"C","pivot":[1,2]}]}]})"),
       [](SceneStatesProject& p, const testsupport::LogCapture&) {
         // The transform has eleven numbers instead of twelve, the visibility is 1 instead of a
         // boolean and the pivot has two numbers instead of three. The bare string "C" is no entry
         // at all.
         EXPECT_TRUE(p.m().objTmSubStates["O"].empty());
         EXPECT_TRUE(p.m().objVisSubStates["O"].empty());
         EXPECT_TRUE(p.m().objPivotSubStates["O"].empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneStatesProject p;
    p.fill();
    // Created after fill(), so that messages from filling can't disturb the exact counts in the
    // checks.
    testsupport::LogCapture log;
    ASSERT_TRUE(p.load(c.file));
    // Tested before the case's own check, because that may alter the model: operator[] inserts
    // missing map entries, and one case captures a scene.
    EXPECT_EQ(p.brokenRule(), "");
    c.check(p, log);
  }
}

// Objects and lights that loaded sub-states hold leave them with the scene.
TEST(ConfigSceneStates, DeletingWhatLoadedSubStatesHoldRemovesItFromThem) {
  SceneStatesProject p;
  p.fill();
  const std::string text = p.save();
  // Both the names and the stored values are emptied, so whatever the assertions below find must
  // have come from the text.
  p.model->clear();
  p.m().clearAll();
  ASSERT_TRUE(p.load(text));
  // Establishes that the object is there after loading; otherwise the count of 0 further down
  // would prove nothing.
  ASSERT_EQ(p.m().objTmSubStates["Moved"].count(p.s.a), 1u);
  p.m().forgetObject(p.s.a);
  p.m().forgetObject(p.s.c);
  EXPECT_EQ(p.m().objTmSubStates["Moved"].count(p.s.a), 0u);
  EXPECT_EQ(p.m().objPivotSubStates["Moved"].count(p.s.c), 0u);
  EXPECT_EQ(p.m().objVisSubStates["Moved"], (SubStatesManager::VisibilityMap{{p.s.b, false}}));
  ASSERT_EQ(p.m().lightSubStates["Evening"].size(), 3u);
  ASSERT_EQ(p.m().environmentSubStates["Dusk"].size(), 2u);
  // No forgetObject() call for lights: resetting the light alone has to take its properties out of
  // the sub-states. The light map goes from three entries to one, the environment map from two to
  // one.
  p.spot->reset();
  p.sun->reset();
  EXPECT_EQ(p.m().lightSubStates["Evening"],
            (SubStatesManager::PropertyMap{{p.lightProperty(p.lamp, "intensity"), Variant(2.5f)}}));
  EXPECT_EQ(p.m().environmentSubStates["Dusk"].size(), 1u);
}

// A light that was not the sun when the file was saved, read while it is:
// its values sit in a light sub-state and in an environment one, and leave
// both with it.
TEST(ConfigSceneStates, TheSunsValuesInSubStatesOfTwoKindsLeaveWithTheSun) {
  // The same property of the same light is held twice, with 2.0 in the light sub-state and 3.0 in
  // the environment one. A single reset must reach both maps.
  SceneStatesProject p;
  ASSERT_TRUE(p.load(fileWith(R"({"light_sub_states":[{"common":{"name":"L"},"properties":[)"
                              R"({"object_id":{"scene_name":"Sun"},"properties":{"intensity":2.0}}]}],)"
                              R"("environment_sub_states":[{"common":{"name":"E"},"sun":{)"
                              R"("object_id":{"scene_name":"Sun"},"properties":{"intensity":3.0}}}]})")));
  ASSERT_EQ(p.m().lightSubStates["L"].size(), 1u);
  ASSERT_EQ(p.m().environmentSubStates["E"].size(), 1u);
  p.sun->reset();
  EXPECT_TRUE(p.m().lightSubStates["L"].empty());
  EXPECT_TRUE(p.m().environmentSubStates["E"].empty());
}

// Reserved names in older files and scene states with missing names.
TEST(ConfigSceneStates, NamesAndLegacy) {
  // Both fragments are pieces of one object. This one ends in a comma, so another member has to
  // follow it.
  const std::string subStates =
      R"("post_sub_states":[{"common":{"name":"DEFAULT"}},{"common":{"name":"ORIGINAL SCENE"}}],)"
      R"("environment_sub_states":[{"common":{"name":"ORIGINAL SCENE"}}],)";
  // Traced for version 8: the first state becomes "ORIGINAL SCENE" with environment "DEFAULT". The
  // second becomes "DEFAULT" with post "ORIGINAL SCENE"; it names no environment and ends with
  // "DEFAULT", the exchanged form of the fallback "ORIGINAL SCENE". Version 11 leaves all these
  // names as written.
  const std::string swapped =
      R"("states":[{"scene_state_name":"DEFAULT","environment_sub_state_name":"ORIGINAL SCENE"},)"
      R"({"scene_state_name":"ORIGINAL SCENE","post_sub_state_name":"DEFAULT"}],)"
      R"("scene_states_common":{"scene_state_name":"DEFAULT"})";
  const char* kUndefinedEnvironment =
      "Environment sub-state \"ORIGINAL SCENE\" in Scene-state \"S\" is not defined, \"NONE\" will be used "
      "instead.";
  const struct Case {
    const char* what;
    std::string file;
    std::vector<std::array<QString, 6>> states;  // name, lights, environment, materials, objects, post
    QString current;
    QStringList post;
    // An exact count, so a warning too many fails as well. In the last case only "S" causes one;
    // "T" asks for "NONE" explicitly, and the elements without a usable name are dropped without a
    // warning.
    int warnings;
    const char* warning;  // one of them, or null
  } cases[] = {
      {"version 8 exchanges the reserved names",
       fileWith("{" + subStates + swapped + "}", 8),
       {{"ORIGINAL SCENE", "NONE", "DEFAULT", "NONE", "NONE", "NONE"},
        {"DEFAULT", "NONE", "DEFAULT", "NONE", "NONE", "ORIGINAL SCENE"}},
       "ORIGINAL SCENE",
       {"ORIGINAL SCENE", "DEFAULT"},
       0,
       nullptr},
      {"version 11 keeps them",
       fileWith("{" + subStates + swapped + "}", 11),
       {{"DEFAULT", "NONE", "ORIGINAL SCENE", "NONE", "NONE", "NONE"},
        {"ORIGINAL SCENE", "NONE", "ORIGINAL SCENE", "NONE", "NONE", "DEFAULT"}},
       "DEFAULT",
       {"DEFAULT", "ORIGINAL SCENE"},
       0,
       nullptr},
      {"version 9 without an environment name: \"ORIGINAL SCENE\"",
       fileWith("{" + subStates + R"("states":[{"scene_state_name":"S"}]})", 9),
       {{"S", "NONE", "ORIGINAL SCENE", "NONE", "NONE", "NONE"}},
       "",
       {"DEFAULT", "ORIGINAL SCENE"},
       0,
       nullptr},
      {"version 9 without the environment sub-state: \"NONE\" with a warning",
       fileWith(R"({"environment_sub_states":[],"states":[{"scene_state_name":"S"}]})", 9),
       {{"S", "NONE", "NONE", "NONE", "NONE", "NONE"}},
       "",
       {},
       1,
       kUndefinedEnvironment},
      {"empty and missing sub-state names read as \"NONE\"; an empty scene-state name drops the element",
       fileWith(
           R"({"environment_sub_states":[],"post_sub_states":[{"common":{"name":"P"}}],)"
           R"("states":[{"scene_state_name":"S","lights_sub_state_name":"","obj_sub_state_name":7},)"
           R"({"scene_state_name":"","post_sub_state_name":"P"},{"post_sub_state_name":"P"},)"
           R"({"scene_state_name":"T","post_sub_state_name":"P","environment_sub_state_name":"NONE"}]})"),
       {{"S", "NONE", "NONE", "NONE", "NONE", "NONE"}, {"T", "NONE", "NONE", "NONE", "NONE", "P"}},
       "",
       {"P"},
       1,
       kUndefinedEnvironment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneStatesProject p;
    testsupport::LogCapture log;
    ASSERT_TRUE(p.load(c.file));
    std::vector<std::array<QString, 6>> states;
    // Copied into plain arrays in the column order of the table. The comparison thus covers the
    // order of the scene states as well as their names.
    for (const NameSceneStatePair& s : p.model->sceneStates)
      states.push_back({s.name, s.lights, s.environment, s.materials, s.objects, s.post});
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(p.model->currentSceneState, c.current);
    EXPECT_EQ(p.model->postNames, c.post);
    int warnings = 0;
    // Log lines carry their level as a number, and those of level 4 are counted as warnings. The
    // comparison adds 1 or 0 for each line.
    for (const auto& line : log.lines) warnings += line.first == 4;
    EXPECT_EQ(warnings, c.warnings);
    if (c.warning) {
      EXPECT_TRUE(log.has(c.warning));
    }
    EXPECT_EQ(p.brokenRule(), "");
  }
}

// The mend for scene states with an empty sub-state name: they survive a
// save and a load, with "NONE" for the kind.
TEST(ConfigSceneStates, AnEmptyLightsNameRoundTripsAsNone) {
  SceneStatesProject p;
  p.fill();
  // fill() leaves two scene states, so index 2 appends. The fields are lights, environment,
  // materials, objects and post, which makes both the lights and the post name empty here.
  p.model->insertSceneState(2, SceneState{"", "Dusk", "Override", "Moved", ""}, "Unlit");
  const std::string text = p.save();
  // The pattern has a space after the colon to match the layout of save(). With another layout the
  // search would find nothing whatever was written, so the two have to change together.
  EXPECT_EQ(text.find("\"lights_sub_state_name\": \"\""), std::string::npos);
  testsupport::LogCapture log;
  ASSERT_TRUE(p.load(text));
  // Must stop the test on a mismatch, since the next line takes the element at index 2.
  ASSERT_EQ(p.model->sceneStateNames(), QStringList({"Late", "Bare", "Unlit"}));
  const NameSceneStatePair& unlit = p.model->sceneStates[2];
  EXPECT_EQ(unlit.state(), (SceneState{"NONE", "Dusk", "Override", "Moved", "NONE"}));
  for (const auto& line : log.lines) EXPECT_NE(line.first, 4) << line.second;
}

// "scene_states_common": the scene state, the environment, then the other
// four only together, in the order lights, materials, objects, post.
TEST(ConfigSceneStates, CurrentNames) {
  std::string arrays;
  for (const auto& [array, names] : {std::pair{"post_sub_states", "P"},
                                     {"light_sub_states", "L"},
                                     {"environment_sub_states", "E"},
                                     {"material_sub_states", "M"},
                                     {"obj_tm_sub_states", "O"}}) {
    // Gives every kind two sub-states, such as "P1" and "P2". The scene state "S" uses those
    // ending in 1 and the common names those ending in 2, so the digit tells which of them caused
    // a switch.
    arrays += std::string("\"") + array + "\":[{\"common\":{\"name\":\"" + names +
              "1\"}},{\"common\":{\"name\":\"" + names + "2\"}}],";
  }
  const std::string states =
      R"("states":[{"scene_state_name":"S","environment_sub_state_name":"E1","lights_sub_state_name":"L1",)"
      R"("materials_sub_state_name":"M1","obj_sub_state_name":"O1","post_sub_state_name":"P1"}],)";
  using Switches = std::vector<std::pair<QString, int>>;
  // Pairs of name and kind in the order in which applying "S" switches them. Objects come before
  // materials here, whereas the names from the common object switch materials first.
  const Switches ofS = {{"E1", 4}, {"L1", 0}, {"O1", 1}, {"M1", 2}, {"P1", 3}};
  // The first list is taken by value, so ofS stays unchanged for the other cases.
  auto plus = [](Switches a, const Switches& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct Case {
    const char* what;
    const char* common;
    Switches switches;
    QString sceneState;
    // Indexed by kind, hence the environment, kind 4, at the end. With no "obj_sub_state_name" the
    // first case ignores L2, M2 and P2 and keeps those of "S", while E2 still applies because the
    // environment doesn't depend on the other four.
    std::array<QString, 5> current;  // lights, objects, materials, post, environment
  } cases[] = {
      {"every name but the objects': the scene state and the environment",
       R"({"scene_state_name":"S","environment_sub_state_name":"E2","lights_sub_state_name":"L2",)"
       R"("materials_sub_state_name":"M2","post_sub_state_name":"P2"})",
       plus(ofS, {{"E2", 4}}),
       "S",
       {"L1", "O1", "M1", "P1", "E2"}},
      {"an unknown scene state: the sub-states still by the rules",
       R"({"scene_state_name":"Missing","environment_sub_state_name":"E2","lights_sub_state_name":"L2",)"
       R"("materials_sub_state_name":"M2","obj_sub_state_name":"O2","post_sub_state_name":"P2"})",
       {{"E2", 4}, {"L2", 0}, {"M2", 2}, {"O2", 1}, {"P2", 3}},
       "",
       {"L2", "O2", "M2", "P2", "E2"}},
      {"every name",
       R"({"scene_state_name":"S","lights_sub_state_name":"L2","materials_sub_state_name":"M2",)"
       R"("obj_sub_state_name":"O2","post_sub_state_name":"P2"})",
       plus(ofS, {{"L2", 0}, {"M2", 2}, {"O2", 1}, {"P2", 3}}),
       "S",
       {"L2", "O2", "M2", "P2", "E1"}},
      {"an empty one of the four",
       R"({"lights_sub_state_name":"L2","materials_sub_state_name":"",)"
       R"("obj_sub_state_name":"O2","post_sub_state_name":"P2"})",
       {},
       "",
       {"", "", "", "", ""}},
      {"a common value of another type", "[]", {}, "", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneStatesProject p;
    ASSERT_TRUE(p.load(fileWith("{" + arrays + states + "\"scene_states_common\":" + c.common + "}")));
    // Compares the whole sequence: a missing, repeated or reordered switch fails even where the
    // final current names would be right.
    EXPECT_EQ(p.app.switches, c.switches);
    EXPECT_EQ(p.model->currentSceneState, c.sceneState);
    for (int kind = 0; kind < 5; ++kind)
      EXPECT_EQ(*p.model->currentOfKind(kind), c.current[size_t(kind)]) << kind;
    EXPECT_EQ(p.brokenRule(), "");
  }
}

// Every value of a saved section replaced by each other JSON type, and
// every array cut short: the reader keeps its rules each time.
TEST(ConfigSceneStates, HostileVariantsOfASavedSectionLeaveAModelOfTheRules) {
  // One project takes all the variants in turn, so each load starts from whatever the previous
  // variant left behind.
  SceneStatesProject p;
  p.fill();
  const std::string text = p.save();
  int variants = 0;
  const testsupport::LogCapture quiet;
  testsupport::forEachHostileVariant(text, [&](const std::string& variant, const std::string& what) {
    ++variants;
    // A value of the wrong type must not make the load fail; the reader is expected to pass over
    // it and still succeed. A failed assertion leaves only this callback.
    ASSERT_TRUE(p.load(variant)) << what;
    EXPECT_EQ(p.brokenRule(), "") << what;
  });
  // Guards against a generator that yields few or no variants, in which case the checks in the
  // callback would pass without testing much.
  EXPECT_GT(variants, 300);
}


// A sub-state that the model applied before the load under the same name
// is applied again: its values are the file's now.
TEST(ConfigSceneStates, ANameAppliedBeforeTheLoadIsAppliedWithTheFilesValues) {
  SceneStatesProject p;
  p.fill();
  p.model->applySubState("Warm", kSubStatePost);
  ASSERT_EQ(p.post->contrast->value, Variant(1.25f));
  // Moves the live value away from both the old stored 1.25 and the file's 2.0, so the final check
  // can tell a fresh application from a leftover value.
  p.post->contrast->setValue(Variant(0.5f));
  ASSERT_TRUE(
      p.load(fileWith(R"({"post_sub_states":[{"common":{"name":"Warm"},"properties":{"contrast":2.0}}],)"
                      R"("states":[{"scene_state_name":"S","post_sub_state_name":"Warm"}],)"
                      R"("scene_states_common":{"scene_state_name":"S"}})")));
  // The name was already "Warm" before the load and can't show that anything was applied. The
  // contrast on the next line does: it would be 0.5 if the sub-state were skipped as already
  // current, and 1.25 if the old values were used.
  EXPECT_EQ(p.model->currentPost, "Warm");
  EXPECT_EQ(p.post->contrast->value, Variant(2.0f));
}

}  // namespace config_scene_states
