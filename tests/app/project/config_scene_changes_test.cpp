// The project file's scene-change sections on a small scene: what the
// writer leaves out, and a saved project with every member of these
// sections replaced by each other JSON type and every array cut short.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/project_scene.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ProjectScene;
using zvdx::JsonValue;

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  zvdx::parseRapidJSONDoc(d, text.c_str());
  return d;
}

std::string textOf(const JsonValue& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return buffer.GetString();
}

const JsonValue* member(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

class ConfigSceneChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    edited.edit();
    saved = edited.save(folder / "small.solvane");
    ASSERT_FALSE(saved.empty());
  }
  testsupport::TempFolder folder;
  ProjectScene edited;
  std::string saved;
};

TEST_F(ConfigSceneChanges, TemporaryObjectsClonesAndRetakenPathsAreWrittenAsTheFileWantsThem) {
  // Deleted, then its path taken by a new object: the deletion still names
  // the scene file's object, the newcomer goes by its id.
  ZUtils::Table<zvdx::MovableUID, 100> gone;
  edited.scene->deleteObjects(edited.c, true, gone);
  edited.changes.deleted.push_back({"C", edited.c});
  const zvdx::MovableUID newC = edited.scene->addExtensionObjectNode("C", {});
  ASSERT_EQ(edited.scene->objects.findObjectByPath("C"), newC);
  const zvdx::MovableUID temp =
      edited.scene->addExtensionObjectNode("Preview", {zvdx::kInvalidMovableUID, false, true});
  edited.changes.transforms.push_back({{}, newC, {}});
  const rapidjson::Document d = parse(edited.save(folder / "more.solvane"));

  std::vector<int> ids;
  for (const JsonValue& e : member(d, "new_objects")->GetArray()) {
    const int id = member(e, "id")->GetInt();
    ids.push_back(id);
    EXPECT_NE(id, temp);
    // A clone is its name and id; the graph brings back the rest.
    if (id == edited.clone) {
      EXPECT_EQ(textOf(e), "{\"name\":\"A clone1\",\"id\":" + std::to_string(id) + "}");
    }
    if (id == edited.lamp) {
      EXPECT_STREQ(member(e, "type")->GetString(), "Light");
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{edited.lamp, edited.helper, edited.clone, newC}));
  const JsonValue& changes = *member(d, "changes");
  std::vector<std::string> deleted;
  for (const JsonValue& e : member(changes, "deleted")->GetArray()) deleted.push_back(textOf(e));
  EXPECT_EQ(deleted, (std::vector<std::string>{"{\"scene_name\":\"D\"}", "{\"scene_name\":\"C\"}"}));
  for (const JsonValue& e : member(changes, "transforms")->GetArray()) {
    const JsonValue* object = member(e, "object");
    EXPECT_FALSE(object && object->GetInt() == temp);
  }
  // The second import is a package: its triplanar flag goes with it.
  const JsonValue& imports = *member(changes, "imports");
  EXPECT_EQ(member(imports[0], "quasel_triplanar"), nullptr);
  EXPECT_TRUE(member(imports[1], "quasel_triplanar")->GetBool());

  // Replayed, the scene's "C" goes and the newcomer of that name stays.
  ProjectScene fresh;
  const ProjectScene::Replayed r = fresh.replay(parse(edited.save(folder / "more.solvane")));
  EXPECT_FALSE(fresh.scene->objects.isLiveObject(fresh.c));
  ASSERT_EQ(r.created.size(), 4u);
  EXPECT_TRUE(fresh.scene->objects.isLiveObject(r.created[3]));
  EXPECT_STREQ(fresh.scene->objects.getName(r.created[3]).ptr(), "C");
}

// Objects of one path, each moved its own way and one of them deleted,
// saved and replayed onto the same scene loaded again: every change lands
// on its own object. Two siblings "C" of the scene file are told apart by
// their place among the objects of that path, as are the group's "A" and a
// top-level "Group/A"; a new light "C" beside them goes by its id.
TEST_F(ConfigSceneChanges, ObjectsOfOnePathEachGetTheirOwnChanges) {
  ProjectScene twins;
  twins.addTwins();
  zvdx::Scene& scene = *twins.scene;
  const zvdx::MovableUID light =
      static_cast<zvdx::MovableObject*>(scene.createExtensionObject(zvdx::kObjectLight, "C", {}))->id;
  ASSERT_STREQ(scene.objects.getName(light).ptr(), "C (2)") << "a light made here takes a free name";
  scene.objects.renameObject(light, "C", false);
  ASSERT_STREQ(scene.objects.getFullPath(light).ptr(), scene.objects.getFullPath(twins.c).ptr());
  ASSERT_STREQ(scene.objects.getFullPath(twins.slashA).ptr(), scene.objects.getFullPath(twins.a).ptr());
  const zvdx::MovableUID moved[] = {twins.c, twins.twinC, twins.a, twins.slashA, light};
  for (size_t i = 0; i < std::size(moved); ++i) {
    ZUtils::Table<zvdx::MovableUID, 100> one;
    one.append(moved[i]);
    scene.replaceTransformation(&one, ZUtils::Transform(ZUtils::Matrix(), {float(i + 1), 0, 0}), true);
    twins.changes.transforms.push_back({{}, moved[i], scene.objects.getTransform(moved[i])});
  }
  twins.changes.visibility.push_back({{}, twins.twinC, false});
  ZUtils::Table<zvdx::MovableUID, 100> gone;
  scene.deleteObjects(twins.c, true, gone);
  twins.changes.deleted.push_back({"C", twins.c});
  const std::string text = twins.save(folder / "twins.solvane");
  const rapidjson::Document d = parse(text);
  const JsonValue& transforms = *member(*member(d, "changes"), "transforms");
  ASSERT_EQ(transforms.Size(), std::size(moved));
  const int places[] = {0, 1, 0, 1, -1};  // -1: by id
  for (size_t i = 0; i < std::size(moved); ++i) {
    SCOPED_TRACE(textOf(transforms[rapidjson::SizeType(i)]));
    const JsonValue* place = member(transforms[rapidjson::SizeType(i)], "scene_name_index");
    EXPECT_EQ(place ? place->GetInt() : 0, std::max(places[i], 0));
    EXPECT_EQ(member(transforms[rapidjson::SizeType(i)], "object") != nullptr, places[i] < 0);
  }

  ProjectScene fresh;
  fresh.addTwins();
  const ProjectScene::Replayed r = fresh.replay(parse(text));
  ASSERT_EQ(r.created.size(), 1u);
  const zvdx::MovableUID replayed[] = {fresh.c, fresh.twinC, fresh.a, fresh.slashA, r.created[0]};
  for (size_t i = 1; i < std::size(replayed); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fresh.scene->objects.getTransform(replayed[i]).offset, ZUtils::Vector(float(i + 1), 0, 0));
  }
  EXPECT_FALSE(fresh.scene->objects.isLiveObject(fresh.c));
  EXPECT_TRUE(fresh.scene->objects.isLiveObject(fresh.twinC));
  ASSERT_EQ(r.changes.visibility.size(), 1u);
  EXPECT_EQ(r.changes.visibility[0].objectId, fresh.twinC);
  EXPECT_EQ(fresh.scene->objects.getMovableObject(r.created[0])->kind, zvdx::kObjectLight);
}

// A reference of an older file, which names a path alone, takes the first
// object of that path, as older versions did; a place names the object at
// it, and a place no object is at, or one that is no count, names nothing.
TEST_F(ConfigSceneChanges, AReferenceTakesThePlaceItNamesAndOlderFilesTheFirstObject) {
  const struct {
    const char* reference;
    int object;  // 0 the first "C", 1 the second, -1 none
  } cases[] = {
      {R"("scene_name": "C")", 0},
      {R"("scene_name": "C", "scene_name_index": 0)", 0},
      {R"("scene_name": "C", "scene_name_index": 1)", 1},
      {R"("scene_name": "C", "scene_name_index": 2)", -1},
      {R"("scene_name": "C", "scene_name_index": -1)", -1},
      {R"("scene_name": "C", "scene_name_index": "1")", -1},
      {R"("scene_name": "D", "scene_name_index": 1)", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    ProjectScene fresh;
    fresh.addTwins();
    const ProjectScene::Replayed r = fresh.replay(parse(std::string(R"({"changes": {"visibility": [{)") +
                                                        c.reference + R"(, "visible": false}]}})"));
    if (c.object < 0) {
      EXPECT_TRUE(r.changes.visibility.empty());
      continue;
    }
    ASSERT_EQ(r.changes.visibility.size(), 1u);
    EXPECT_EQ(r.changes.visibility[0].objectId, c.object == 0 ? fresh.c : fresh.twinC);
  }
}

TEST_F(ConfigSceneChanges, ASavedProjectReplaysOntoTheSceneAsItWasLoaded) {
  ProjectScene fresh;
  const ProjectScene::Replayed r = fresh.replay(parse(saved));
  ASSERT_EQ(r.imports.size(), 2u);
  EXPECT_STREQ(r.imports[0].rootName.ptr(), nullptr);  // no root object was there to name it
  EXPECT_EQ(r.imports[0].placement.offset, ZUtils::Vector(4, 5, 6));
  EXPECT_FALSE(r.imports[0].loopAnimation);
  EXPECT_EQ(r.imports[0].savedSceneIndex, 0);
  EXPECT_TRUE(r.imports[1].quasel && r.imports[1].quaselTriplanar);
  EXPECT_EQ(r.created.size(), 3u);
  EXPECT_EQ(r.changes.transforms.size(), 4u);
  EXPECT_EQ(r.changes.pivots.size(), 2u);
  EXPECT_EQ(r.changes.visibility.size(), 2u);
  ASSERT_EQ(r.changes.deleted.size(), 1u);
  EXPECT_EQ(r.changes.deleted[0].objectId, fresh.d);
  EXPECT_FALSE(fresh.scene->objects.isLiveObject(fresh.d));
  for (const auto& [id, expected] : {std::pair{edited.b, fresh.b}, {edited.clone, r.created[2]}}) {
    const ZUtils::Transform want = edited.scene->objects.getTransform(id);
    const ZUtils::Transform got = fresh.scene->objects.getTransform(expected);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.m.element(k), want.m.element(k), 1e-6f);
  }
  // The clone has its source's geometry again.
  EXPECT_NE(fresh.scene->objects.getInstanceId(r.created[2]), -1);
  EXPECT_EQ(fresh.scene->objects.getParent(r.created[0]), fresh.group);
}

// A project whose new objects come without the scene-graph section (a file
// cut short or written by hand): each object still joins the tree under the
// scene root and is found by its path.
TEST_F(ConfigSceneChanges, NewObjectsWithoutTheSceneGraphJoinTheTreeAtTheRoot) {
  ProjectScene fresh;
  const ProjectScene::Replayed r =
      fresh.replay(parse(R"({"new_objects": [{"type": "Light", "name": "L"}, {"name": "Empty", "id": 4}]})"));
  ASSERT_EQ(r.created.size(), 2u);
  for (zvdx::MovableUID id : r.created) {
    SCOPED_TRACE(fresh.scene->objects.getFullPath(id).ptr());
    EXPECT_EQ(fresh.scene->objects.getParent(id), zvdx::kInvalidMovableUID) << "under the scene root";
    EXPECT_EQ(fresh.scene->objects.findObjectByPath(fresh.scene->objects.getFullPath(id)), id);
  }
}

// Every value of the sections, by its path of member names and indices.
struct Site {
  std::vector<std::string> path;  // "#3" for an index
  std::string section;            // "imports", "new_objects", "scene_graph", "transforms", ...
  bool inElement = false;         // below an element of the section's array
};

void collectSites(const JsonValue& v, Site site, std::vector<Site>& out) {
  out.push_back(site);
  Site next = site;
  if (v.IsObject()) {
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
      next.path = site.path;
      next.path.push_back(m->name.GetString());
      collectSites(m->value, next, out);
    }
  } else if (v.IsArray()) {
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      next.path = site.path;
      next.path.push_back("#" + std::to_string(i));
      next.inElement = next.inElement || next.path.size() == (site.section == "new_objects" ? 2u : 3u);
      collectSites(v[i], next, out);
    }
  }
}

JsonValue* at(JsonValue& root, const std::vector<std::string>& path) {
  JsonValue* v = &root;
  for (const std::string& step : path) {
    if (step[0] == '#')
      v = &(*v)[rapidjson::SizeType(std::stoul(step.substr(1)))];
    else
      v = &v->FindMember(step.c_str())->value;
  }
  return v;
}

std::string pathText(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& step : path) out += "/" + step;
  return out;
}

TEST_F(ConfigSceneChanges, HostileMembersAreSkippedEntryByEntryAndTheOtherSectionsStillReplay) {
  const ProjectScene::Replayed base = ProjectScene().replay(parse(saved));
  rapidjson::Document original = parse(saved);
  std::vector<Site> sites;
  for (const char* section : {"new_objects", "scene_graph"})
    collectSites(*member(original, section), {{section}, section, false}, sites);
  for (const char* section : {"imports", "transforms", "pivots", "visibility", "deleted"})
    collectSites(*member(*member(original, "changes"), section), {{"changes", section}, section, false},
                 sites);

  auto counts = [](const ProjectScene::Replayed& r) {
    return std::map<std::string, size_t>{{"imports", r.imports.size()},
                                         {"new_objects", r.created.size()},
                                         {"transforms", r.changes.transforms.size()},
                                         {"pivots", r.changes.pivots.size()},
                                         {"visibility", r.changes.visibility.size()},
                                         {"deleted", r.changes.deleted.size()}};
  };
  const auto expected = counts(base);
  // A change inside one entry costs at most that entry; new objects that
  // are not made cost the references to them.
  auto check = [&](const Site& site, const ProjectScene::Replayed& r, const std::string& what) {
    for (const auto& [section, count] : counts(r)) {
      const size_t want = expected.at(section);
      EXPECT_LE(count, want) << what << " " << section;
      const bool own = section == site.section;
      if (own && !site.inElement) continue;  // the whole section was replaced
      const bool refersToNew = site.section == "new_objects" && section != "imports" && section != "deleted";
      if (refersToNew && !site.inElement) continue;
      if (own || refersToNew)
        EXPECT_GE(count + 1, want) << what << " " << section;
      else
        EXPECT_EQ(count, want) << what << " " << section;
    }
  };

  const std::vector<std::function<void(JsonValue&, zvdx::JsonAllocator&)>> replacements = {
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetNull(); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetBool(false); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetBool(true); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetInt(-7); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetInt(2147483647); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetDouble(-3.5e38); },
      [](JsonValue& v, zvdx::JsonAllocator& a) { v.SetString("Group/A", a); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetArray(); },
      [](JsonValue& v, zvdx::JsonAllocator&) { v.SetObject(); },
      [](JsonValue& v, zvdx::JsonAllocator& a) {
        v.SetArray();
        v.PushBack(1, a).PushBack("x", a).PushBack(JsonValue(rapidjson::kObjectType), a);
      },
  };
  int cases = 0;
  for (const Site& site : sites) {
    const JsonValue* before = at(original, site.path);
    for (size_t k = 0; k < replacements.size(); ++k) {
      rapidjson::Document d = parse(saved);
      JsonValue& v = *at(d, site.path);
      replacements[k](v, d.GetAllocator());
      if (v == *before) continue;
      check(site, ProjectScene().replay(std::move(d)), pathText(site.path) + " as " + std::to_string(k));
      ++cases;
    }
    // Arrays cut short: transforms of 0 to 11 numbers, pivots of 0 to 2, ...
    for (rapidjson::SizeType n = 0; before->IsArray() && n < before->Size(); ++n) {
      rapidjson::Document d = parse(saved);
      JsonValue& v = *at(d, site.path);
      while (v.Size() > n) v.PopBack();
      check(site, ProjectScene().replay(std::move(d)), pathText(site.path) + " cut to " + std::to_string(n));
      ++cases;
    }
  }
  EXPECT_GT(cases, 1000);
}

}  // namespace
