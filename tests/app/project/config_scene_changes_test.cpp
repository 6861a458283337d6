// The project file's scene-change sections on a small scene: what the
// writer leaves out, and a saved project with every member of these
// sections replaced by each other JSON type and every array cut short.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <functional>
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
  // Deleted, then its path taken by a new object: replaying the deletion
  // would delete the newcomer.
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
  EXPECT_EQ(deleted, (std::vector<std::string>{"{\"scene_name\":\"D\"}"}));
  for (const JsonValue& e : member(changes, "transforms")->GetArray()) {
    const JsonValue* object = member(e, "object");
    EXPECT_FALSE(object && object->GetInt() == temp);
  }
  // The second import is a package: its triplanar flag goes with it.
  const JsonValue& imports = *member(changes, "imports");
  EXPECT_EQ(member(imports[0], "quasel_triplanar"), nullptr);
  EXPECT_TRUE(member(imports[1], "quasel_triplanar")->GetBool());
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
