// The project file's property and material sections on a copy of the room
// that holds a multimatte, with the spider appended: a round trip through
// the writer and the replay, the material table's scene references, older
// files' material indices and hostile entries.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/project_compare.h"
#include "app/shell/room_app.h"
#include "support/log_capture.h"
#include "support/project_json.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace property_changes {

// In a material record this marks the half that is not given: a record with crate and kNone sets
// only the current material, one with kNone and green only the subtree's.
constexpr int32_t kNone = zvdx::kInvalidMaterialIndex;
using zvdx::JsonValue;

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up only
// in a later check.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testsupport::countLines;
using testsupport::setModified;
const auto textOf = testsupport::jsonText;
const auto member = testsupport::jsonMember;

// Each test gets a temporary folder with its own room and an application opened on it. save() and
// replay() drive the application's writing and loading steps in a fixed order. materialStates()
// and savedProperties() take snapshots keyed by object path, so that they can be compared between
// two applications without relying on object ids.
class PropertyChangesRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // The room with a multimatte of its own, and another scene file.
    const std::filesystem::path room = std::filesystem::path(kStatesRoom).parent_path();
    for (const char* name : {"room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(room / name, std::filesystem::path(folder / name));
    roomCopy = folder / "room.zvscene";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // application opens the file.
    std::ofstream(roomCopy) << readText(kStatesRoom)
                            << "\nRenderChannelMultiMatte \"matte_a\" {\n  name = string \"Matte A\";\n}\n";
    extraScene = folder / "extra.zvscene";
    // The geometry text goes in front because the node refers to mesh_crate, which the lines added
    // here do not define. The material's scene name, "Extra green", differs from its internal
    // name, mtl_extra, so a test can tell which of the two was saved.
    std::ofstream(extraScene) << readText(room / "room_geometry.zvscene") << R"(
BRDFZorvMtl "brdf_extra" { diffuse = acolor(0.1 0.8 0.1 1); }
MtlSingleBRDF "mtl_extra" { brdf = ref "brdf_extra"; scene_name = string "Extra green"; }
Node "node_extra" {
  scene_name = strings [ "Extra" "scene/Extra" ];
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 4);
  geometry = ref "mesh_crate";
  material = ref "mtl_extra";
  visible = bool 1;
}
)";
    // A failed ASSERT in a helper returns from that helper only; the wrapper ends SetUp as well.
    ASSERT_NO_FATAL_FAILURE(startWithCopy());
  }
  // Also called in the middle of a test, after app.reset(), to open the same files in a second
  // application. The object records are filled last, since that walks the opened scene.
  void startWithCopy() {
    ASSERT_NO_FATAL_FAILURE(startWithRoom(roomCopy));
    ASSERT_NE(app->rootSceneId, -1);
    fillEntries();
  }
  // Fetched anew on each call, so that after the application is replaced the helpers work on the
  // new one's scene.
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::MovableUID idOf(const std::string& path) { return scene().objects.findObjectByPath(path.c_str()); }
  // std::string cannot be built from a null pointer, so a path without text becomes an empty
  // string.
  std::string pathOf(zvdx::MovableUID id) {
    const ZUtils::CharString p = scene().objects.getFullPath(id);
    return p.ptr() ? p.ptr() : "";
  }
  int32_t materialOf(const std::string& path) { return scene().getObjectMaterial(idOf(path)); }
  // Scene opening does not fill the per-object records yet: each object
  // shows the material the scene gave it.
  void fillEntries() {
    // assign() throws away what the records held, modified flags included. It therefore has to run
    // after a scene is added and before materials are applied; appendSpider() and replay() keep
    // that order.
    auto& entries = app->objectEntries();
    entries.assign(size_t(scene().objects.recordCount()), ToviraApp::ObjectEntry());
    // An id is used directly as the index of its record, so the loop covers the full record count
    // and not only the live objects. The subtree material keeps its default, as no assignment has
    // been made yet.
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      entries[size_t(id)].sceneMaterial = entries[size_t(id)].currentMaterial = scene().getObjectMaterial(id);
  }
  // Returns a copy of the newest import record, so the caller can go on using it after
  // importedScenes is replaced. The check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  ImportedScene appendSpider() {
    EXPECT_TRUE(app->appendScene(kSpider.c_str(), nullptr, true, false, nullptr));
    fillEntries();
    return app->importedScenes.back();
  }
  // The writer's sections in the file's order.
  ZUtils::ErrorCode save(const std::string& path, const TableOfModifiedMaterialAssignment& table,
                         const std::vector<ModifiedTransform>& transforms = {}) {
    // Collected before the saver is built, because the constructor takes ownership of the set.
    auto referenced = std::make_unique<ZUtils::HashSet<int32_t>>();
    app->collectMaterialsInUse(*referenced, table);
    ConfigSaveImpl saver(app->core(), std::move(referenced));
    saver.addImports(app->importedScenes);
    saver.addNewObjects();
    saver.addSceneGraph();
    saver.addTransformsAndPivots(transforms, {});
    saver.addVisibility({});
    saver.addLightChanges();
    saver.addObjectChanges(*app);
    saver.addMaterials(table);
    saver.addDeleted(app->deletedObjects);
    // An empty error code means success; callers assert on isEmpty().
    ZUtils::ErrorCode error;
    saver.saveToFile(error, path.c_str());
    return error;
  }
  // Builds the table from the application's object records, so it reflects what
  // applyMaterialAssignments() or a replay left there. A test that wants other records in the file
  // passes its own table to save().
  TableOfModifiedMaterialAssignment collected() {
    TableOfModifiedMaterialAssignment t;
    app->collectModifiedMaterialAssignments(t);
    return t;
  }
  // The replay's steps onto the copy of the room as loaded.
  void replay(const std::string& path) {
    ConfigLoadImpl loader(app->core());
    ZUtils::ErrorCode error;
    ASSERT_TRUE(loader.loadFile(error, path.c_str()).isEmpty()) << error.toString().ptr();
    // Imports come first, because later entries name objects of the imported scenes by path. The
    // records are refilled right after, since the import adds objects that they do not cover yet.
    app->replaySceneImports(loader, QString::fromStdString(path));
    fillEntries();
    app->replayNewObjects(loader);
    SceneChangeTables changes;
    TableOfModifiedMaterialAssignment materials;
    // This call and the next only read the file into tables; the apply and replay calls further
    // down put them onto the scene.
    app->loadSceneChanges(loader, changes);
    app->loadMaterialChanges(loader, materials);
    app->logSceneChangeCounts(changes, int(materials.records.size()));
    app->applyObjectChanges(changes);
    app->replayPropertyChanges(loader, materials);
    // Deletions go last, after the steps that look up objects by path.
    app->replayDeletions(changes.deleted);
  }
  // The file's material table and assignments, as step 4 of the replay reads them.
  void readMaterials(ConfigLoadImpl& loader, const std::string& path,
                     TableOfModifiedMaterialAssignment& out) {
    // The caller supplies the loader, so that it can go on reading assignments with the same
    // loader after this call.
    ZUtils::ErrorCode error;
    ASSERT_TRUE(loader.loadFile(error, path.c_str()).isEmpty()) << error.toString().ptr();
    app->loadMaterialChanges(loader, out);
  }
  // A record is written as {{}, object id, current material, subtree material}; the leading {}
  // leaves the first part at its defaults.
  static TableOfModifiedMaterialAssignment table(std::vector<ModifiedMaterialAssignment> records) {
    TableOfModifiedMaterialAssignment t;
    t.records = std::move(records);
    return t;
  }
  // One object's material record. The indices are stored as they are, so comparing snapshots of
  // two applications also demands that both number their materials alike. The defaulted comparison
  // is what lets whole maps be compared.
  struct Materials {
    int32_t current, subtree;
    bool modified;
    bool operator==(const Materials&) const = default;
  };
  // Two live objects with the same path would share one entry, the one with the higher id winning.
  std::map<std::string, Materials> materialStates() {
    std::map<std::string, Materials> out;
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id)) {
        // Indexed without a bounds check, so fillEntries() must have run since the last object was
        // added.
        const ToviraApp::ObjectEntry& e = app->objectEntries()[size_t(id)];
        out[pathOf(id)] = {e.currentMaterial, e.subtreeMaterial,
                           (e.flags & ToviraApp::ObjectEntry::kMaterialModified) != 0};
      }
    return out;
  }
  // Every saved property of the lights and the other objects, by path.
  std::map<std::string, std::string> savedProperties() {
    std::map<std::string, std::string> out;
    // The document only lends its allocator. Each object's JSON is turned into text at once, so
    // nothing in the result depends on the document afterwards.
    rapidjson::Document d;
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (const zvdx::MovableObject* o = scene().objects.getMovableObject(id);
          o && scene().objects.isLiveObject(id)) {
        JsonValue saved(rapidjson::kObjectType);
        o->properties.writeJSON(saved, d.GetAllocator());
        out[pathOf(id)] = textOf(&saved);
      }
    return out;
  }
  // Parses the saved file without ConfigLoadImpl, so the tests see the raw sections and not what
  // the loader makes of them.
  rapidjson::Document loadDocument(const std::string& path) {
    rapidjson::Document d;
    ZUtils::ErrorCode error;
    zvdx::loadRapidJSONDocFromFile(error, d, path.c_str());
    return d;
  }

  // Holds the scene files and the projects that the tests write; roomCopy and extraScene are paths
  // inside it.
  testsupport::TempFolder folder;
  std::string roomCopy, extraScene;
};

// Changes a light, a matte and three material assignments, saves, replays the file in a fresh
// application and saves again. The snapshots taken before and after must agree, and so must the
// two files.
TEST_F(PropertyChangesRoom, LightsMattesAndMaterialsComeBackAndSaveTheSame) {
  // Not beside the room copy, where opening the copy would replay it.
  const std::string first = folder / "saved.solvane", second = folder / "again.solvane";
  const ImportedScene spider = appendSpider();
  // Built from the root's path as found, so the test does not depend on the name under which the
  // spider was added.
  const std::string leg = pathOf(spider.rootObject) + "/Bein1Li", head = pathOf(spider.rootObject) + "/Kopf";
  ASSERT_GE(idOf(leg), 0);
  ASSERT_GE(idOf(head), 0);
  zvdx::LightEx* light = scene().getLightData(idOf("Lights/Light front"));
  zvdx::MovableObject* matte = scene().objects.getMovableObject(idOf("Multi Mattes/Matte A"));
  ASSERT_TRUE(light && matte);
  // The qualified name picks the property list of the MovableObject base, which is the one
  // savedProperties() writes out.
  ASSERT_NO_FATAL_FAILURE(setModified(light->MovableObject::properties, "intensity", 20.0f));
  ASSERT_NO_FATAL_FAILURE(setModified(light->MovableObject::properties, "u_size", 1.25f));
  ASSERT_NO_FATAL_FAILURE(setModified(matte->properties, "enabled", false));

  const int32_t wall = materialOf("Room/Room"), crate = materialOf("Props/Crates/Crate 1"),
                sphere = materialOf("Props/Sphere"), legs = materialOf(leg), skull = materialOf(head);
  // Five different indices, so that a swapped or missing assignment cannot pass by coincidence.
  ASSERT_EQ(std::set<int32_t>({wall, crate, sphere, legs, skull}).size(), 5u);
  // A subtree and a different current material on a group, a current one
  // alone, and a spider part given one material both ways.
  app->applyMaterialAssignments(table({{{}, idOf("Props"), sphere, wall},
                                       {{}, idOf("Room/Floor"), crate, kNone},
                                       {{}, idOf(leg), skull, skull}}));
  ASSERT_TRUE(save(first, collected()).isEmpty());
  const auto materials = materialStates();
  const auto properties = savedProperties();
  // The subtree's material reached the group's descendants, the current one
  // the group alone.
  EXPECT_EQ(materials.at("Props"), (Materials{sphere, wall, true}));
  // Crate 2 and the sphere take the wall's index from Props, but get neither a subtree material
  // nor a modified flag of their own. That is why the saved list below has an entry for Props and
  // none for them.
  EXPECT_EQ(materials.at("Props/Crates/Crate 2"), (Materials{wall, kNone, false}));
  EXPECT_EQ(materials.at("Props/Sphere"), (Materials{wall, kNone, false}));
  EXPECT_EQ(materials.at("Room/Floor"), (Materials{crate, kNone, true}));
  // An assignment to the floor does not touch its sibling.
  EXPECT_EQ(materials.at("Room/Room"), (Materials{wall, kNone, false}));

  const rapidjson::Document saved = loadDocument(first);
  const JsonValue& changes = saved["changes"];
  // Keyed by object name, so the order of the entries in the file does not count here.
  std::map<std::string, std::string> assigned;
  for (const JsonValue& e : changes["materials"].GetArray())
    assigned[e["scene_name"].GetString()] = textOf(&e);
  const auto n = [](int32_t i) { return std::to_string(i); };
  // mtl_index is the subtree's material and mtl_index_direct the object's current one. A half
  // equal to kNone is left out: Props has wall and sphere and writes both, the floor has crate and
  // kNone and writes only mtl_index_direct.
  EXPECT_EQ(assigned,
            (std::map<std::string, std::string>{
                {"Props", R"({"scene_name":"Props","mtl_index":)" + n(wall) + R"(,"mtl_index_direct":)" +
                              n(sphere) + "}"},
                {"Room/Floor", R"({"scene_name":"Room/Floor","mtl_index_direct":)" + n(crate) + "}"},
                // Both, so that the record reads back with its current material.
                {leg, "{\"scene_name\":\"" + leg + "\",\"mtl_index\":" + n(skull) + ",\"mtl_index_direct\":" +
                          n(skull) + "}"}}));
  // Only the changed properties are written. A light's path is wrapped in "object_id", while the
  // matte's entry below holds its path directly and writes false as 0.
  EXPECT_EQ(
      textOf(member(changes, "lights")),
      R"([{"object_id":{"scene_name":"Lights/Light front"},"properties":{"intensity":20.0,"u_size":1.25}}])");
  EXPECT_EQ(textOf(member(changes, "objects")),
            R"([{"scene_name":"Multi Mattes/Matte A","properties":{"enabled":0}}])");

  // A fresh application on the same copy of the room.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(startWithCopy());
  // Starts after the room is open, so that only the replay's messages are counted.
  testsupport::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(replay(first));
  EXPECT_EQ(countLines(log, "Loaded property changes for 1 object(s) and 1 light(s)."), 1);
  EXPECT_EQ(savedProperties(), properties);
  EXPECT_EQ(materialStates(), materials);
  // The table comes from the records that the replay rebuilt, so the second file also shows
  // whether the modified flags came back.
  ASSERT_TRUE(save(second, collected()).isEmpty());
  const std::string script = folder / "compare.py";
  std::ofstream(script) << kCompareProjects;
  // The script's whole output is compared, line end included, so a message of any other kind fails
  // too.
  EXPECT_EQ(testsupport::runTool("python3 '" + script + "' '" + first + "' '" + second + "'"), "same\n");
}

// A material can be saved in three ways: with scene_idx -1 for the main scene, with the position
// of its scene among the imports, or with a file path when its scene is not among them. The test
// has a material for each, then reads the file back onto the same scene.
TEST_F(PropertyChangesRoom, TheMaterialTableNamesEachMaterialByItsSceneFile) {
  const ImportedScene spider = appendSpider();
  // A scene file loaded but not recorded among the imports.
  ImportedScene extra;
  ASSERT_TRUE(
      app->appendImportedScene(QString::fromStdString(extraScene), {}, 15, false, "More", extra, false));
  // This scene did not come in through appendSpider(), so the records have to be refilled here.
  fillEntries();
  // The file's one node, whether it became the root or hangs under it.
  ZUtils::Table<zvdx::MovableUID, 100> extraNodes;
  scene().objects.getChildren(extra.rootObject, extraNodes, zvdx::kInvalidMovableUID);
  extraNodes.append(extra.rootObject);
  std::string extraNode;
  // The object that has a material is the file's node. If none has one, extraNode stays empty and
  // the next check stops the test.
  for (zvdx::MovableUID id : extraNodes)
    if (scene().getObjectMaterial(id) != kNone) extraNode = pathOf(id);
  ASSERT_FALSE(extraNode.empty());
  // Its scene appended twice, after a record of a scene the scene lacks.
  ImportedScene unknown;
  unknown.fileName = "gone.zvscene";
  unknown.sceneId = 9999;
  // The spider's materials must come out with scene_idx 1: position 0 belongs to the record
  // without a scene, and of the two equal records the first counts. The extra scene is not in the
  // list, which forces its material to be named by file path.
  app->importedScenes = {unknown, spider, spider};
  // As the imports section reads them back.
  for (size_t i = 0; i < app->importedScenes.size(); ++i) app->importedScenes[i].savedSceneIndex = int(i);
  const std::string leg = pathOf(spider.rootObject) + "/Bein1Li";
  const int32_t wall = materialOf("Room/Room"), crate = materialOf("Props/Crates/Crate 1"),
                floor = materialOf("Room/Floor"), legs = materialOf(leg), green = materialOf(extraNode);
  // The saved table is expected to hold one entry for each of these five, so none may coincide.
  ASSERT_EQ(std::set<int32_t>({wall, crate, floor, legs, green}).size(), 5u);
  // The floor's material only in a material sub-state.
  app->subStatesManager()->materialSubStates["Look"] =
      std::make_shared<TableOfModifiedMaterialAssignment>(table({{{}, idOf("Props"), floor, kNone}}));
  // The sphere's current material is its subtree's: both read back.
  const auto assignments = table({{{}, idOf("Room/Room"), crate, wall},
                                  {{}, idOf(leg), green, legs},
                                  {{}, idOf(extraNode), kNone, green},
                                  {{}, idOf("Props/Sphere"), crate, crate}});
  const std::string path = folder / "names.solvane";
  // The assignments are saved without being applied to the scene, so the file holds exactly these
  // four records and not what collected() would return.
  ASSERT_TRUE(save(path, assignments).isEmpty());
  const rapidjson::Document saved = loadDocument(path);
  const JsonValue* names = member(saved["changes"], "material_names");
  ASSERT_TRUE(names && names->IsArray());
  // The vector keeps the order of the file. Comparing it with a sorted list checks that the
  // entries ascend and that no material is listed twice, which the map alone would hide.
  std::vector<int32_t> indices;
  std::map<int32_t, std::string> entries;
  for (const JsonValue& e : names->GetArray()) {
    indices.push_back(e["mtl_index"].GetInt());
    entries[indices.back()] = textOf(&e);
  }
  std::vector<int32_t> expected = {wall, crate, floor, legs, green};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(indices, expected);
  auto at = [](int32_t i) { return "{\"mtl_index\":" + std::to_string(i); };
  // The room's materials are saved with their internal name alone, the spider's with the scene
  // name alone and the extra file's with both.
  EXPECT_EQ(entries[wall], at(wall) + R"(,"scene_idx":-1,"internal_name":"mtl_wall"})");
  EXPECT_EQ(entries[floor], at(floor) + R"(,"scene_idx":-1,"internal_name":"mtl_floor"})");
  const auto* legsMaterial = scene().materialManager->getMaterial(legs);
  EXPECT_EQ(entries[legs], at(legs) + ",\"scene_idx\":1,\"name\":\"" + legsMaterial->sceneName.ptr() + "\"}");
  EXPECT_EQ(entries[green], at(green) + ",\"scene_filepath\":\"" + extraScene +
                                "\",\"name\":\"Extra green\",\"internal_name\":\"mtl_extra\"}");

  // Read back onto this scene, the extra file's path written the Windows way.
  std::string text = readText(path);
  std::string windows = extraScene;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  std::string escaped;
  // JSON needs each backslash doubled: a/b becomes a\b in the path and a\\b in the file's text.
  for (char c : windows) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The search includes both quotes, so it matches the whole value. The result points at the
  // opening quote, hence the +1 in the replacement, which leaves both quotes in place.
  const size_t where = text.find("\"" + extraScene + "\"");
  ASSERT_NE(where, std::string::npos);
  text.replace(where + 1, extraScene.size(), escaped);
  std::ofstream(path) << text;
  testsupport::LogCapture log;
  ConfigLoadImpl loader(app->core());
  TableOfModifiedMaterialAssignment read;
  ASSERT_NO_FATAL_FAILURE(readMaterials(loader, path, read));
  // A material that could not be matched would be logged, so an empty log means that the path with
  // backslashes was recognised too.
  EXPECT_TRUE(log.lines.empty()) << (log.lines.empty() ? "" : log.lines.front().second);
  EXPECT_EQ(read.records, assignments.records);
  TableOfModifiedMaterialAssignment look;
  // A second read with the same loader gives the same records. The array comes from the document
  // parsed before the path was edited, which makes no difference, as assignments hold only object
  // paths and indices.
  loader.loadMaterialAssignments(look, *member(saved["changes"], "materials"));
  EXPECT_EQ(look.records, assignments.records);
}

TEST_F(PropertyChangesRoom, UnknownScenesAndMaterialsAreReportedAndOldFilesAssignByIndex) {
  const int32_t crate = materialOf("Props/Crates/Crate 1"), wall = materialOf("Room/Room");
  const zvdx::MovableUID floor = idOf("Room/Floor"), sphere = idOf("Props/Sphere");
  // In the first case the file's number 1009 is mapped to mtl_crate by the table, so the floor
  // gets the crate's material. The sphere's entry uses the wall's real index, which the table does
  // not list, and is dropped. An entry with only mtl_index is reported with an empty name, while
  // the one without mtl_index is skipped in silence: six entries, four reports.
  const struct Case {
    const char* what;
    int version;
    const char* names;  // "material_names"
    std::vector<ModifiedMaterialAssignment> expected;
    std::vector<std::string> reports;
  } cases[] = {
      {"unknown scenes and materials",
       11,
       R"([{"mtl_index": 1005, "scene_idx": 7, "name": "A"},
           {"mtl_index": 1006, "scene_idx": -1, "name": "Nope", "internal_name": "nope"},
           {"mtl_index": 1007, "scene_filepath": "/nowhere/x.zvscene", "name": "B"}, {"mtl_index": 1008},
           {"scene_idx": -1, "internal_name": "mtl_crate"},
           {"mtl_index": 1009, "scene_idx": -1, "internal_name": "mtl_crate"}])",
       {{{}, floor, crate, kNone}},
       {"Could not find source scene for material 'A' !", "Could not find material 'Nope' !",
        "Could not find source scene for material 'B' !", "Could not find source scene for material '' !"}},
      // Without a table entry the main scene's index is taken, up to version 2.
      {"version 2", 2, "[]", {{{}, sphere, kNone, wall}}, {}},
      {"version 3", 3, "[]", {}, {}},
  };
  // With an empty table, version 2 takes the sphere's index as it stands but drops the floor's
  // 1009. Version 3 drops both, and neither version logs anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "old.solvane";
    std::ofstream(path) << "{\"version\": " << c.version << ", \"changes\": {\"material_names\": " << c.names
                        << R"(, "materials": [{"scene_name": "Room/Floor", "mtl_index_direct": 1009},
                               {"scene_name": "Props/Sphere", "mtl_index": )"
                        << wall << "}]}}";
    testsupport::LogCapture log;
    ConfigLoadImpl loader(app->core());
    TableOfModifiedMaterialAssignment read;
    ASSERT_NO_FATAL_FAILURE(readMaterials(loader, path, read));
    EXPECT_EQ(read.records, c.expected);
    for (const std::string& text : c.reports) EXPECT_EQ(countLines(log, text), 1) << text;
    // Each expected text was found once, so an equal total means that nothing else was logged.
    EXPECT_EQ(int(log.lines.size()), int(c.reports.size()));
  }
}

}  // namespace property_changes
}  // namespace apptest

namespace apptest {
namespace property_changes {

// Each value of another JSON type that a member or an entry may be replaced by.
const char* const kOtherValues[] = {"null",     "true", "0",  "-7",     "2.5",
                                    "\"text\"", "[]",   "{}", "[1, 2]", "{\"a\": 1}"};

// Saves a small project, damages one place of it at a time and reads each result through the
// section loaders. A damaged section may lose entries but not gain any, and may log only a few
// known messages.
TEST_F(PropertyChangesRoom, HostileEntriesAreSkippedAndTheOtherSectionsStillReplay) {
  const ImportedScene spider = appendSpider();
  const std::string leg = pathOf(spider.rootObject) + "/Bein1Li";
  zvdx::LightEx* light = scene().getLightData(idOf("Lights/Light front"));
  zvdx::MovableObject* matte = scene().objects.getMovableObject(idOf("Multi Mattes/Matte A"));
  ASSERT_TRUE(light && matte);
  ASSERT_NO_FATAL_FAILURE(setModified(light->MovableObject::properties, "intensity", 20.0f));
  ASSERT_NO_FATAL_FAILURE(setModified(matte->properties, "enabled", false));
  const int32_t wall = materialOf("Room/Room"), crate = materialOf("Props/Crates/Crate 1"),
                legs = materialOf(leg);
  app->applyMaterialAssignments(table({{{}, idOf("Props"), crate, wall},
                                       {{}, idOf("Room/Floor"), crate, kNone},
                                       {{}, idOf(leg), wall, legs}}));
  const std::string path = folder / "hostile.solvane";
  // The transform is saved because no variant touches its section: finding it in every variant
  // shows that a damaged section elsewhere did not stop the loading.
  const ZUtils::Transform moved(ZUtils::Matrix(), {1, 2, 3});
  ASSERT_TRUE(save(path, collected(), {{{}, idOf("Props/Sphere"), moved}}).isEmpty());
  // Kept in memory, since each read() below overwrites the file.
  const std::string saved = readText(path);
  app->importedScenes[0].savedSceneIndex = 0;  // as the imports section reads it back

  struct Result {
    int transforms = 0, lights = 0, objects = 0;
    std::vector<ModifiedMaterialAssignment> materials;
  };
  // read() only appends here, so whoever wants the messages of a single read has to clear the list
  // first.
  std::vector<std::string> reports;
  auto read = [&](const std::string& text) {
    std::ofstream(path) << text;
    Result r;
    ConfigLoadImpl loader(app->core());
    ZUtils::ErrorCode error;
    // The variants stay well-formed JSON, so loading the file itself has to succeed each time;
    // only the section loaders meet the damage.
    EXPECT_TRUE(loader.loadFile(error, path.c_str()).isEmpty());
    testsupport::LogCapture log;
    std::vector<ModifiedTransform> transforms;
    std::vector<ModifiedPivot> pivots;
    loader.loadTransformsAndPivots(transforms, pivots);
    r.transforms = int(transforms.size());
    r.lights = loader.loadLightChanges();
    r.objects = loader.loadObjectChanges();
    TableOfModifiedMaterialAssignment materials;
    app->loadMaterialChanges(loader, materials);
    r.materials = materials.records;
    for (const auto& line : log.lines) reports.push_back(line.second);
    return r;
  };
  // Each section must yield something before it is damaged, otherwise the upper bounds checked
  // below would prove nothing.
  const Result baseline = read(saved);
  ASSERT_EQ(baseline.transforms, 1);
  ASSERT_EQ(baseline.lights, 1);
  ASSERT_EQ(baseline.objects, 1);
  ASSERT_EQ(baseline.materials.size(), 3u);
  ASSERT_TRUE(reports.empty()) << reports.front();

  // Every variant of the four sections: each member of each entry, each
  // entry and each array replaced by each other JSON type, each array cut.
  std::vector<std::string> variants;
  // Kept as text, because read() writes text to the file and the failure trace prints it.
  auto addVariant = [&](const rapidjson::Document& d) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    variants.emplace_back(buffer.GetString());
  };
  rapidjson::Document original;
  ASSERT_TRUE(zvdx::parseRapidJSONDoc(original, saved.c_str()));
  for (const char* section : {"lights", "objects", "material_names", "materials"}) {
    // RapidJSON's operator[] requires the member to exist, so a missing section has to stop the
    // test here.
    ASSERT_TRUE(original["changes"].HasMember(section)) << section;
    const JsonValue& array = original["changes"][section];
    for (const char* other : kOtherValues) {
      // Takes a function that finds the place and not a reference, because the place has to be
      // looked up in the fresh copy and not in the original.
      auto replaced = [&](const std::function<JsonValue&(rapidjson::Document&)>& site) {
        rapidjson::Document d;
        d.CopyFrom(original, d.GetAllocator());
        rapidjson::Document value;
        value.Parse(other);
        // A deep copy into the new document's allocator, since the parsed replacement goes away at
        // the end of this call.
        site(d).CopyFrom(value, d.GetAllocator());
        addVariant(d);
      };
      replaced([&](rapidjson::Document& d) -> JsonValue& { return d["changes"][section]; });
      for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
        replaced([&](rapidjson::Document& d) -> JsonValue& { return d["changes"][section][i]; });
        // Counted for the lights: the array, its one entry, object_id, properties, and the inner
        // scene_name and intensity make 6 places, and with 10 replacement values 60 variants.
        for (auto m = array[i].MemberBegin(); m != array[i].MemberEnd(); ++m) {
          const std::string name = m->name.GetString();
          replaced(
              [&](rapidjson::Document& d) -> JsonValue& { return d["changes"][section][i][name.c_str()]; });
          if (m->value.IsObject())
            for (auto n = m->value.MemberBegin(); n != m->value.MemberEnd(); ++n) {
              const std::string inner = n->name.GetString();
              replaced([&](rapidjson::Document& d) -> JsonValue& {
                return d["changes"][section][i][name.c_str()][inner.c_str()];
              });
            }
        }
      }
    }
    // Stops short of the full size, which would be the unchanged project: the three material
    // entries give arrays of 0, 1 and 2.
    for (rapidjson::SizeType keep = 0; keep < array.Size(); ++keep) {
      rapidjson::Document d;
      d.CopyFrom(original, d.GetAllocator());
      JsonValue& cut = d["changes"][section];
      while (cut.Size() > keep) cut.PopBack();
      addVariant(d);
    }
  }
  // Guards against the loops above quietly producing few variants, which would let the test pass
  // without testing much.
  ASSERT_GT(variants.size(), 300u);

  const char* const allowed[] = {
      "Unrecognized lights property, when loading scene: ", "Could not find source scene for material '",
      "Could not find material '", "File load: Could not find object with"};
  for (size_t v = 0; v < variants.size(); ++v) {
    SCOPED_TRACE(variants[v]);
    reports.clear();
    const Result r = read(variants[v]);
    EXPECT_EQ(r.transforms, baseline.transforms);
    EXPECT_LE(r.lights, baseline.lights);
    EXPECT_LE(r.objects, baseline.objects);
    EXPECT_LE(r.materials.size(), baseline.materials.size());
    // Only the object is compared. A damaged index may change or remove a material, but no
    // assignment may land on an object that had none in the saved project.
    for (const ModifiedMaterialAssignment& m : r.materials)
      EXPECT_TRUE(std::any_of(baseline.materials.begin(), baseline.materials.end(),
                              [&](const ModifiedMaterialAssignment& b) { return b.objectId == m.objectId; }));
    for (const std::string& line : reports)
      EXPECT_TRUE(std::any_of(std::begin(allowed), std::end(allowed), [&](const char* prefix) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        return line.rfind(prefix, 0) == 0;
      })) << line;
  }
  // The variants leave the sections whole: the saved project reads as before.
  reports.clear();
  const Result again = read(saved);
  EXPECT_EQ(again.materials, baseline.materials);
  EXPECT_EQ(again.lights, baseline.lights);
}

}  // namespace property_changes
}  // namespace apptest
