/*
 * Builds a scene-states model on a small scene and takes it through a real project file and back.
 * SceneStatesProject owns the scene, the option lists and the model; fill() populates the model,
 * save() writes it and returns the file's text, and load() writes a text to the same path and
 * reads it into the model. SceneStatesImage copies a model's contents so that a later state can be
 * compared with an earlier one. forEachHostileVariant derives damaged texts from a saved one, and
 * brokenRule() tells whether a model still keeps its invariants after reading such a text.
 */
#pragma once
// The project file's scene-states section on the small project scene: a
// model with the scene's lights, a sun and the two option lists; a filling
// with a sub-state of every form; the section saved and read back through a
// file (so that the reader knows the file's version); the rules every model
// the reader leaves must keep; an image of the model to compare; and the
// hostile variants of a saved section (each value replaced by every other
// JSON type, each array cut short).
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_states_fixture.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "support/project_scene.h"
#include "support/temp_folder.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace testsupport {

// Everything the model holds, by value, for comparing two models.
struct SceneStatesImage {
  // What the file keeps of an assignment record: the object and its two materials.
  using Records = std::vector<std::array<int32_t, 3>>;
  // Indexed by sub-state kind, as is `current`: 0 lights, 1 objects, 2 materials, 3 post, 4
  // environment.
  std::array<QStringList, 5> names;
  std::array<QString, 5> current;
  QString currentSceneState;
  // The sub-state names stand in the order of SceneState's initialiser, not in the order of the
  // kind numbers.
  std::vector<std::array<QString, 6>> states;  // name, then lights, environment, materials, objects, post
  // The maps are keyed by the properties themselves, not by their names, so two images can match
  // only if they were taken over the same scene and option lists.
  std::array<SubStatesManager::Named<SubStatesManager::PropertyMap>, 4> properties;  // 0, 2, 3, 4 in order
  SubStatesManager::Named<SubStatesManager::TransformMap> transforms;
  SubStatesManager::Named<SubStatesManager::VisibilityMap> visibility;
  SubStatesManager::Named<SubStatesManager::PivotMap> pivots;
  // A missing table and a table without records are different states and compare as unequal.
  SubStatesManager::Named<std::optional<Records>> assignments;  // nullopt: no table

  explicit SceneStatesImage(const SceneStatesManager& model) {
    for (int kind = 0; kind < 5; ++kind) {
      // The model hands out pointers to its own lists; dereferencing copies them, so the image
      // stays as it was when the model changes later.
      names[size_t(kind)] = *model.namesOfKind(kind);
      current[size_t(kind)] = *model.currentOfKind(kind);
    }
    currentSceneState = model.currentSceneState;
    for (const NameSceneStatePair& s : model.sceneStates)
      states.push_back({s.name, s.lights, s.environment, s.materials, s.objects, s.post});
    const SubStatesManager& m = *model.subStatesManager();
    // Objects are left out because their values lie in the three maps copied below. The position
    // in this array, not the kind number, indexes `properties`: index 1 is materials.
    const int kinds[4] = {kSubStateLights, kSubStateMaterials, kSubStatePost, kSubStateEnvironment};
    // namedPropertyMaps cannot be called on a const manager, so the const is cast away; the map is
    // only copied from here.
    for (int i = 0; i < 4; ++i)
      properties[size_t(i)] = *const_cast<SubStatesManager&>(m).namedPropertyMaps(kinds[i]);
    transforms = m.objTmSubStates;
    visibility = m.objVisSubStates;
    pivots = m.objPivotSubStates;
    for (const auto& [name, table] : m.materialSubStates) {
      if (!table) {
        assignments[name] = std::nullopt;
        continue;
      }
      Records records;
      // Only these three fields are taken, so records that differ elsewhere count as equal.
      for (const ModifiedMaterialAssignment& r : table->records)
        records.push_back({r.objectId, r.currentMaterial, r.subtreeMaterial});
      assignments[name] = records;
    }
  }

  // The first difference as text; empty when the models hold the same, the
  // numbers bit for bit.
  std::string differenceFrom(const SceneStatesImage& o) const {
    static const char* const kKinds[5] = {"lights", "objects", "materials", "post", "environment"};
    for (int k = 0; k < 5; ++k) {
      if (names[size_t(k)] != o.names[size_t(k)]) return std::string("names of ") + kKinds[k];
      if (current[size_t(k)] != o.current[size_t(k)]) return std::string("current ") + kKinds[k];
    }
    if (currentSceneState != o.currentSceneState) return "current scene state";
    if (states != o.states) return "scene states";
    for (size_t i = 0; i < 4; ++i)
      if (properties[i] != o.properties[i]) return "property map " + std::to_string(i);
    // Byte comparison tells -0.0 from 0.0 and finds a NaN equal to the same NaN, so a number that
    // changed slightly on its way through the file shows up.
    auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Walks two maps of name to (object to value) in step. The sizes are compared first at both
    // levels, so the second iterator cannot run past its end.
    auto sameObjects = [&](const auto& a, const auto& b) {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (auto x = i->second.begin(), y = j->second.begin(); x != i->second.end(); ++x, ++y)
          if (x->first != y->first || !sameBits(x->second, y->second)) return false;
      }
      return true;
    };
    if (!sameObjects(transforms, o.transforms)) return "transforms";
    if (visibility != o.visibility) return "visibility";
    if (!sameObjects(pivots, o.pivots)) return "pivots";
    if (assignments != o.assignments) {
      std::string out = "material assignments:";
      // Prints this image's side, then the other's, each closed by a slash. If here Override holds
      // one record and there it has no table, the text is "material assignments: Override [5 2 3]
      // / Override (no table) /".
      for (const auto* side : {&assignments, &o.assignments}) {
        for (const auto& [name, records] : *side) {
          out += " " + name + (records ? "" : " (no table)");
          for (const auto& r : records ? *records : Records{})
            out +=
                " [" + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + "]";
        }
        out += " /";
      }
      return out;
    }
    return {};
  }
};

class SceneStatesProject {
 public:
  SceneStatesProject() {
    // Both calls fill optionDescs, which has to be complete before the two option objects are
    // built from it.
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(optionDescs);
    zvdx::PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(optionDescs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(optionDescs);
    post = std::make_unique<zvdx::PostProcessOptionsImpl>(optionDescs);
    // The lamp hangs under the scene's group, while the spot and the sun get the invalid id as
    // parent, so lights with and without a parent are covered.
    lamp = addLight("Lamp", s.group);
    spot = addLight("Spot", zvdx::kInvalidMovableUID);
    sun = addLight("Sun", zvdx::kInvalidMovableUID);
    // The scene's sun decides where a light's values belong: brokenRuleOf accepts this light's
    // properties in environment sub-states.
    s.scene->sunLight = sun;
    sun->sceneSunMark = 1;
    app.scene = s.scene.get();
    model = std::make_unique<SceneStatesManager>(&app);
    auto manager = std::make_unique<SubStatesManager>(&app);
    // The manager gets its scene before the model takes ownership of it; afterwards it is reached
    // through m().
    manager->setScene(s.scene.get());
    model->setSubStatesManager(std::move(manager));
    // A project the fuzz target keeps for good still leaves no folder behind.
    m_folder = processTempFolder("solvane_scene_states_");
    // With an empty folder name, path() would give "/scene_states.solvane", a file in the root
    // directory.
    if (m_folder.empty()) m_folder = "/tmp";
  }
  ~SceneStatesProject() {
    // The model goes first, while the application, scene and options it was built on still exist.
    // The file is removed before its folder because std::remove deletes a directory only when it
    // is empty.
    model.reset();
    std::remove(path().c_str());
    std::remove(m_folder.c_str());
  }

  SubStatesManager& m() { return *model->subStatesManager(); }
  std::string path() const { return m_folder + "/scene_states.solvane"; }

  // A light of the scene file (not made in the application).
  zvdx::LightEx* addLight(const char* name, zvdx::MovableUID parent) {
    auto* object = static_cast<zvdx::MovableObject*>(
        s.scene->createExtensionObject(zvdx::kObjectLight, name, {parent, false, false, true}));
    // createExtensionObject links the light to the graph's new-objects node; cutting that link
    // makes it pass for one that came with the scene file.
    s.scene->graph.disconnect({zvdx::Graph::kObjectNode, object->id}, {zvdx::Graph::kNewObjectsNode, 0},
                              0);
    return s.scene->getLightData(object->id);
  }
  zvdx::Property* lightProperty(zvdx::LightEx* light, const char* name) {
    // The qualified name selects the property list of the MovableObject base.
    return light->MovableObject::properties.find(name);
  }
  // Only lists the name. A value recorded with store() under an unlisted name breaks the rule in
  // brokenRuleOf that every property sub-state is listed.
  void registerName(const char* name, int kind) { model->addSubStateName(ZUtils::CharString(name), kind); }
  void store(const char* name, int kind, zvdx::Property* p, const zvdx::Variant& v) {
    m().storeNamedValue(name, kind, p, v);
  }

  // A sub-state of every form and a scene state using them, current.
  void fill() {
    registerName("Warm", kSubStatePost);
    store("Warm", kSubStatePost, post->contrast, zvdx::Variant(1.25f));
    // Plain, and further down Noon and Matte, get no values, so that sub-states with nothing
    // recorded go through the file too.
    registerName("Plain", kSubStatePost);
    registerName("Evening", kSubStateLights);
    store("Evening", kSubStateLights, lightProperty(lamp, "intensity"), zvdx::Variant(2.5f));
    store("Evening", kSubStateLights, lightProperty(spot, "intensity"), zvdx::Variant(0.75f));
    store("Evening", kSubStateLights, lightProperty(spot, "enabled"), zvdx::Variant(false));
    registerName("Dusk", kSubStateEnvironment);
    store("Dusk", kSubStateEnvironment, renderer->env_intensity, zvdx::Variant(0.5f));
    // The sun's intensity is stored under the environment kind, next to a renderer option, which
    // covers both owners that kind accepts.
    store("Dusk", kSubStateEnvironment, lightProperty(sun, "intensity"), zvdx::Variant(3.0f));
    registerName("Noon", kSubStateEnvironment);
    registerName("Override", kSubStateMaterials);
    store("Override", kSubStateMaterials, renderer->enable_material_override, zvdx::Variant(true));
    registerName("Matte", kSubStateMaterials);
    registerName("Moved", kSubStateObjects);
    // A quarter turn about z with z doubled, and an offset with three different parts, so that
    // swapped axes or a lost scale would change the result.
    const ZUtils::Transform moved(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}), {1, 2, 3});
    // Each object has its own mix: `a` a transform, `b` a visibility, `c` a visibility and a
    // pivot. Values such as 0.1f have no exact binary form and so test that the file keeps every
    // bit.
    m().objTmSubStates["Moved"][s.a] = moved;
    m().objVisSubStates["Moved"][s.b] = false;
    m().objVisSubStates["Moved"][s.c] = true;
    m().objPivotSubStates["Moved"][s.c] = ZUtils::Vector(0.1f, -2.0f, 0.5f);
    // The maps above were written directly, so the set of objects they mention has to be filled by
    // hand; brokenRuleOf requires each recorded object to be in it.
    for (zvdx::MovableUID id : {s.a, s.b, s.c}) m().objectsInObjectSubStates.insert(id);
    model->insertSceneState(0, SceneState{"Evening", "Dusk", "Override", "Moved", "Warm"}, "Late");
    // "NONE" in a scene state stands for no sub-state of that kind. It may appear here, but not as
    // a listed or current name.
    model->insertSceneState(1, SceneState{"NONE", "Noon", "Matte", "NONE", "Plain"}, "Bare");
    model->currentSceneState = "Late";
    model->currentLights = "Evening";
    model->currentEnvironment = "Dusk";
    model->currentMaterials = "Override";
    model->currentObjects = "Moved";
    model->currentPost = "Warm";
  }

  // The model's section in a file of the current version; its text.
  std::string save() {
    ConfigSaveImpl saver(nullptr);
    saver.setScene(s.scene.get());
    saver.addSceneStates(*model);
    ZUtils::ErrorCode error;
    saver.saveToFile(error, path().c_str());
    // Read in binary so that the returned text is the file's bytes unchanged.
    std::ifstream in(path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  rapidjson::Document saved() {
    rapidjson::Document d;
    // A named variable keeps the text alive during the parse. Parse copies the strings into the
    // document, so the document outlives the text.
    const std::string text = save();
    d.Parse(text.c_str());
    return d;
  }

  // The section of a file's text read into the model; false when the text
  // does not parse.
  bool load(const std::string& text) {
    {
      // The inner block closes the stream, and so flushes it, before the loader opens the file.
      // This overwrites what save() left at the same path.
      std::ofstream out(path(), std::ios::binary);
      out << text;
    }
    ConfigLoadImpl loader(nullptr);
    loader.setScene(s.scene.get());
    ZUtils::ErrorCode error;
    // loadFile returns an error text, empty on success. On failure the model is not touched; a
    // text that parses gives true whatever its section holds, so callers check the model with
    // brokenRule().
    if (!loader.loadFile(error, path().c_str()).isEmpty()) return false;
    loader.loadSceneStates(*post->properties, *renderer->properties, *model);
    return true;
  }

  // The rules of every model the reader leaves; the first one broken, or empty.
  std::string brokenRule() { return brokenRuleOf(*model, *post, *renderer, *s.scene); }
  // The same for any model on its scene and option lists.
  static std::string brokenRuleOf(const SceneStatesManager& modelRef, const zvdx::PropertyOwner& postOwner,
                                  const zvdx::PropertyOwner& rendererOwner, const zvdx::Scene& scene) {
    const SceneStatesManager* model = &modelRef;
    SubStatesManager& sub = *model->subStatesManager();
    const zvdx::PropertyOwner* post = &postOwner;
    const zvdx::PropertyOwner* renderer = &rendererOwner;
    // Tells whether a name taken from one of the value maps is in the model's list for that kind.
    auto listed = [&](int kind, const std::string& key) {
      return model->namesOfKind(kind)->contains(QString::fromStdString(key));
    };
    for (int kind = 0; kind < 5; ++kind) {
      const QStringList& names = *model->namesOfKind(kind);
      for (int i = 0; i < names.size(); ++i) {
        const std::string key = names[i].toStdString();
        if (key.empty() || key == "NONE") return "a listed name is empty or NONE";
        // indexOf gives the first position of a name, so the second of two equal names fails: a
        // copy at 3 of the name at 1 yields 1, not 3.
        if (names.indexOf(names[i]) != i) return "a name is listed twice";
        // What a listed name must have depends on the kind: objects need an entry in all three
        // maps, materials a non-null table and a render-options entry, the rest a property map.
        // The entries may be empty. count() is tested before operator[], which would otherwise
        // insert the missing key into the model under test.
        const bool held =
            kind == kSubStateObjects ? sub.objTmSubStates.count(key) && sub.objVisSubStates.count(key) &&
                                           sub.objPivotSubStates.count(key)
            : kind == kSubStateMaterials ? sub.materialSubStates.count(key) && sub.materialSubStates[key] &&
                                               sub.materialRenderOptionsSubStates.count(key)
                                         : sub.namedPropertyMaps(kind)->count(key) != 0;
        if (!held) return "a listed name lacks its values";
      }
      if (*model->currentOfKind(kind) == "NONE") return "NONE is current";
    }
    const std::pair<int, SubStatesManager::Named<SubStatesManager::PropertyMap>*> propertyMaps[] = {
        {kSubStateLights, &sub.lightSubStates},
        {kSubStateMaterials, &sub.materialRenderOptionsSubStates},
        {kSubStatePost, &sub.postSubStates},
        {kSubStateEnvironment, &sub.environmentSubStates}};
    // The opposite direction of the check above: every recorded property sub-state must be listed,
    // and every value in it must belong to a fitting owner.
    for (const auto& [kind, named] : propertyMaps)
      for (const auto& [name, values] : *named) {
        if (!listed(kind, name)) return "a property sub-state is not listed";
        for (const auto& [property, value] : values) {
          if (!sub.propertyKinds.contains(property)) return "a recorded property has no kind";
          if (property->owner && !sub.observedOwners.contains(property->owner))
            return "an owner is not observed";
          const zvdx::PropertyOwner* owner = property->owner;
          // Light sub-states hold properties of lights, post ones those of the post-process
          // options, material ones those of the renderer options, and environment ones those of
          // the renderer options or the scene's sun.
          const bool rightOwner =
              kind == kSubStateLights ? SubStatesManager::lightOfProperty(property) != nullptr
              : kind == kSubStatePost ? owner == post
              : kind == kSubStateMaterials
                  ? owner == renderer
                  : owner == renderer || SubStatesManager::lightOfProperty(property) == scene.sunLight;
          if (!rightOwner) return "a value of another owner";
        }
      }
    for (const auto& [name, table] : sub.materialSubStates) {
      if (!listed(kSubStateMaterials, name)) return "a material table is not listed";
      // A null table is walked as if it were empty; for a listed name the loop over names has
      // already reported it. A record has to name a live, tracked object and set at least one of
      // its two materials.
      for (const ModifiedMaterialAssignment& r :
           table ? table->records : std::vector<ModifiedMaterialAssignment>{})
        if (!scene.objects.isLiveObject(r.objectId) || !sub.objectsInMaterialSubStates.contains(r.objectId) ||
            (r.currentMaterial == zvdx::kInvalidMaterialIndex &&
             r.subtreeMaterial == zvdx::kInvalidMaterialIndex))
          return "a material record names no object or no material";
    }
    // A lambda cannot return from the function around it, so checkIds leaves its finding here, and
    // it is tested after the three calls.
    std::string objects;
    auto checkIds = [&](const auto& named, bool mustBeListed) {
      for (const auto& [name, records] : named) {
        if (name.empty() || name == "NONE") objects = "an object sub-state named empty or NONE";
        if (mustBeListed && !listed(kSubStateObjects, name)) objects = "transforms of an unlisted name";
        for (const auto& entry : records)
          if (!scene.objects.isLiveObject(entry.first) || !sub.objectsInObjectSubStates.contains(entry.first))
            objects = "an object record of an unknown object";
      }
    };
    // Only transforms must belong to a listed name. Visibility and pivot entries may exist without
    // one, but their names and object ids are still checked.
    checkIds(sub.objTmSubStates, true);
    checkIds(sub.objVisSubStates, false);
    checkIds(sub.objPivotSubStates, false);
    if (!objects.empty()) return objects;
    for (const NameSceneStatePair& state : model->sceneStates) {
      if (state.name.isEmpty()) return "a scene state without a name";
      for (int kind = 0; kind < 5; ++kind) {
        const QString& name = *state.ofKind(kind);
        const std::string key = name.toStdString();
        // Looser than the test for listed names: for objects an entry in one of the three maps is
        // enough, so a scene state may use a sub-state that has only visibilities.
        const bool defined =
            name == "NONE" ||
            (kind == kSubStateObjects ? sub.objTmSubStates.count(key) || sub.objVisSubStates.count(key) ||
                                            sub.objPivotSubStates.count(key)
             : kind == kSubStateMaterials ? sub.materialSubStates.count(key) != 0
                                          : sub.namedPropertyMaps(kind)->count(key) != 0);
        if (!defined) return "a scene state names an undefined sub-state";
      }
    }
    // An empty name means that no scene state is current, which is allowed.
    if (!model->currentSceneState.isEmpty() && model->indexOfSceneState(model->currentSceneState) < 0)
      return "the current scene state is not listed";
    return {};
  }

  // Declared first and so destroyed last of the members, after the model that points into the
  // scene.
  ProjectScene s;
  zvdx::PropertyDescriptionsManager optionDescs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  std::unique_ptr<zvdx::PostProcessOptionsImpl> post;
  // The three lights come from the scene's getLightData and are not deleted by this class.
  zvdx::LightEx* lamp = nullptr;
  zvdx::LightEx* spot = nullptr;
  zvdx::LightEx* sun = nullptr;
  FakeSceneStatesApp app;
  std::unique_ptr<SceneStatesManager> model;

 private:
  std::string m_folder;
};

// A value as compact JSON text.
inline std::string compactJson(const zvdx::JsonValue& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  // The result is copied into a std::string before the buffer it points into is destroyed.
  return buffer.GetString();
}

// The hostile variants of a document's "scene_states": every value inside
// it (the section itself included) replaced in turn by each JSON type it
// is not, and every array cut to one element less and to none. Each variant
// is handed to `visit` as the document's text and a short description.
inline void forEachHostileVariant(const std::string& text,
                                  const std::function<void(const std::string&, const std::string&)>& visit) {
  rapidjson::Document original;
  original.Parse(text.c_str());
  // Without the section `visit` is never called, so a test that relies on the variants should
  // check that it saw some.
  if (!original.IsObject() || !original.HasMember("scene_states")) return;
  // The values in document order, as paths of member names and indices.
  using Path = std::vector<std::string>;
  // The paths are collected once from the untouched document and hold steps rather than pointers,
  // so they can be followed in any fresh copy of it.
  std::vector<Path> paths;
  // A value is recorded before its children. `path` is shared by the whole recursion, so each push
  // needs its pop. It is a std::function because the lambda calls itself.
  std::function<void(const zvdx::JsonValue&, Path&)> walk = [&](const zvdx::JsonValue& v, Path& path) {
    paths.push_back(path);
    if (v.IsObject()) {
      for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
        // The first character tells members from indices: ".0" is a member called 0, "#0" the
        // first element of an array.
        path.push_back("." + std::string(m->name.GetString(), m->name.GetStringLength()));
        walk(m->value, path);
        path.pop_back();
      }
    } else if (v.IsArray()) {
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
        path.push_back("#" + std::to_string(i));
        walk(v[i], path);
        path.pop_back();
      }
    }
  };
  Path root{".scene_states"};
  walk(original["scene_states"], root);
  // Follows a path in a copy of the original. It does not check that a step exists, so it may be
  // used only on copies that have not been changed yet.
  auto at = [](zvdx::JsonValue& document, const Path& path) -> zvdx::JsonValue& {
    zvdx::JsonValue* v = &document;
    for (const std::string& step : path)
      v = step[0] == '.' ? &v->FindMember(step.c_str() + 1)->value
                         : &(*v)[rapidjson::SizeType(std::stoul(step.substr(1)))];
    return *v;
  };
  auto describe = [](const Path& path) {
    std::string out;
    for (const std::string& step : path) out += step;
    return out;
  };
  // One value of each JSON type.
  const char* const kTypes[] = {"null", "true", "7", "\"x\"", "[]", "{}"};
  for (const Path& path : paths) {
    for (const char* replacement : kTypes) {
      rapidjson::Document variant;
      // Each variant starts from a full copy, so exactly one place differs from the original.
      variant.CopyFrom(original, variant.GetAllocator());
      zvdx::JsonValue& target = at(variant, path);
      rapidjson::Document by;
      by.Parse(replacement);
      // RapidJSON has separate types for true and false, so without the second test a false would
      // be replaced by true, which is no change of type. One of the six candidates is skipped for
      // every value, leaving five variants.
      if (by.GetType() == target.GetType() || (by.IsBool() && target.IsBool())) continue;
      // The copy uses the variant's allocator because the memory of a value belongs to the
      // document that holds it.
      target.CopyFrom(by, variant.GetAllocator());
      visit(compactJson(variant), describe(path) + " = " + replacement);
    }
    rapidjson::Document variant;
    variant.CopyFrom(original, variant.GetAllocator());
    zvdx::JsonValue& target = at(variant, path);
    // Empty arrays stop here; for them size - 1 would wrap round, as SizeType is unsigned.
    if (!target.IsArray() || target.Empty()) continue;
    const rapidjson::SizeType size = target.Size();
    // An array of three is cut to two and to none. With its five type changes it gives seven
    // variants in all.
    for (rapidjson::SizeType keep : {size - 1, rapidjson::SizeType(0)}) {
      rapidjson::Document cut;
      cut.CopyFrom(original, cut.GetAllocator());
      zvdx::JsonValue& array = at(cut, path);
      while (array.Size() > keep) array.PopBack();
      visit(compactJson(cut), describe(path) + " cut to " + std::to_string(keep));
      // For an array of one element both lengths are 0, and the break keeps the same variant from
      // being visited twice.
      if (keep == 0) break;
    }
  }
}

}  // namespace testsupport
