// The writer's scene-states section: every named sub-state of the five
// kinds with the values it holds, the scene-state list and the names that
// are current.
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/project/config_save_impl.h"
#include "app/project/json_members.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace {

using Values = std::vector<std::pair<const zvdx::Property*, const zvdx::Variant*>>;

// The name's entry of a map, or an empty value for a name the map lacks.
template <class M>
const M& entryOf(const SubStatesManager::Named<M>& named, const QString& name) {
  // Static because the caller gets a reference that must outlive the call; each map type has its
  // own. A name that is listed but has no entry therefore reads as one without values, not as an
  // error.
  static const M empty{};
  const auto it = named.find(name.toStdString());
  return it == named.end() ? empty : it->second;
}

// An element that starts with "common": {"name"}, the name left out when empty.
zvdx::JsonValue subStateElement(const QString& name, zvdx::JsonAllocator& a) {
  zvdx::JsonValue element(rapidjson::kObjectType);
  zvdx::JsonValue common(rapidjson::kObjectType);
  // The name goes in before AddMember, which moves `common` into the element and leaves a null
  // value behind. An unnamed sub-state still gets an empty "common" object.
  addJsonString({common, a}, "name", name);
  element.AddMember("common", common, a);
  return element;
}

// The values as members of one object, each under its description's name.
zvdx::JsonValue propertiesObject(const Values& values, zvdx::JsonAllocator& a) {
  zvdx::JsonValue object(rapidjson::kObjectType);
  // A property without a description has no name to be written under and is skipped. The pairs
  // only point at values held in the manager's maps, so those maps must not change while the
  // object is built.
  for (const auto& [property, value] : values)
    if (property->desc) property->desc->writeJSON(object, a, *value);
  return object;
}

// One array of the kind's listed names, each element built by `fill`.
template <class Fill>
void addSubStateArray(JsonWorkingObject states, const SceneStatesManager& model, int kind, const char* member,
                      Fill fill) {
  // The list of names, not the map of values, decides which elements are written and in which
  // order: a map entry whose name is not listed is left out, and a listed name without an entry
  // still gets its element.
  const QStringList& names = *model.namesOfKind(kind);
  zvdx::JsonValue array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(names.size()), states.allocator);
  for (const QString& name : names) {
    zvdx::JsonValue element = subStateElement(name, states.allocator);
    // `fill` works on the element through a reference, so it has to finish before PushBack moves
    // the element into the array and leaves null here.
    fill(JsonWorkingObject{element, states.allocator}, name);
    array.PushBack(element, states.allocator);
  }
  addJsonValue(states, member, std::move(array));
}

// Per-object form: entries in ascending id, the object reference inline
// before the value member that `write` adds.
template <class M, class Write>
void addObjectSubStates(ConfigSaveImpl& saver, JsonWorkingObject states, const SceneStatesManager& model,
                        const SubStatesManager::Named<M>& named, const char* member, Write write) {
  // Transforms, visibility and pivots all go by the names of kSubStateObjects, so their three
  // arrays hold the same names in the same positions. A name with two transforms and no visibility
  // record has two entries in the one array and an empty "properties" array in the other.
  addSubStateArray(states, model, kSubStateObjects, member,
                   [&](JsonWorkingObject element, const QString& name) {
                     const M& records = entryOf(named, name);
                     zvdx::JsonValue entries(rapidjson::kArrayType);
                     entries.Reserve(rapidjson::SizeType(records.size()), element.allocator);
                     for (const auto& [id, value] : records) {
                       zvdx::JsonValue entry(rapidjson::kObjectType);
                       saver.addObjectRef({entry, element.allocator}, id);
                       write(JsonWorkingObject{entry, element.allocator}, value);
                       entries.PushBack(entry, element.allocator);
                     }
                     addJsonValue(element, "properties", std::move(entries));
                   });
}

}  // namespace

void ConfigSaveImpl::addSceneStates(const SceneStatesManager& model) {
  // One scene state or one listed sub-state name is enough for a section; current names alone are
  // not.
  bool anyName = !model.sceneStates.isEmpty();
  for (int kind = 0; kind < kSubStateNone; ++kind) anyName = anyName || !model.namesOfKind(kind)->isEmpty();
  // The helpers below dereference the manager without a test of their own, so it must exist from
  // here on. Nothing has been added to the document yet, and returning here leaves it without this
  // section.
  if (!anyName || !model.subStatesManager()) return;
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue section(rapidjson::kObjectType);
  // `states` refers to the local section, which the helpers fill step by step. The last call moves
  // it into the document, so no helper may run after that.
  const JsonWorkingObject states{section, a};
  addPropertySubStates(states, model, kSubStatePost, "post_sub_states");
  addLightSubStates(states, model);
  addPropertySubStates(states, model, kSubStateEnvironment, "environment_sub_states");
  addMaterialSubStates(states, model);
  // Same kind, and so the same names, as the material sub-states just above: a material sub-state
  // is split over two arrays, its assignments in one and its property values in the other.
  addPropertySubStates(states, model, kSubStateMaterials, "material_render_options_sub_states");
  addObjectTransformSubStates(states, model);
  addObjectVisibilitySubStates(states, model);
  addObjectPivotSubStates(states, model);
  addSceneStateList(states, model);
  addSceneStatesCommon(states, model);
  addJsonValue(rootSection(kSceneStatesSection), "scene_states", std::move(section));
}

void ConfigSaveImpl::addPropertySubStates(JsonWorkingObject states, const SceneStatesManager& model, int kind,
                                          const char* member) {
  // The kind must be one that has a property map, as the result is dereferenced at once.
  const SubStatesManager::Named<SubStatesManager::PropertyMap>& named =
      *model.subStatesManager()->namedPropertyMaps(kind);
  addSubStateArray(states, model, kind, member, [&](JsonWorkingObject element, const QString& name) {
    Values own, sun;
    const zvdx::LightEx* sunLight = nullptr;
    for (const auto& [property, value] : entryOf(named, name)) {
      const zvdx::LightEx* light = SubStatesManager::lightOfProperty(property);
      // The first sun-marked light met here becomes the sun, and only its values go to the "sun"
      // object. If values of marked lights 7 and 9 come in the order 7, 9, 7, both of 7 go to
      // `sun` and the one of 9 stays in `own`, because an element has room for one sun.
      if (light && light->sceneSunMark && (!sunLight || light == sunLight)) {
        sunLight = light;
        sun.emplace_back(property, &value);
      } else {
        own.emplace_back(property, &value);
      }
    }
    addJsonValue(element, "properties", propertiesObject(own, element.allocator));
    // "properties" is written even when empty, "sun" only when a value of that light is held.
    if (sunLight) addSunSubState(element, sunLight->id, sun);
  });
}

void ConfigSaveImpl::addSunSubState(JsonWorkingObject element, zvdx::MovableUID sun, const Values& values) {
  zvdx::JsonValue object(rapidjson::kObjectType);
  // Reference and values both go in before addJsonValue moves the object into the element.
  addObjectIdRef({object, element.allocator}, sun);
  object.AddMember("properties", propertiesObject(values, element.allocator), element.allocator);
  addJsonValue(element, "sun", std::move(object));
}

void ConfigSaveImpl::addLightSubStates(JsonWorkingObject states, const SceneStatesManager& model) {
  const auto& named = model.subStatesManager()->lightSubStates;
  addSubStateArray(states, model, kSubStateLights, "light_sub_states",
                   [&](JsonWorkingObject element, const QString& name) {
                     // By light, in ascending id; values of other owners are not saved here.
                     std::map<zvdx::MovableUID, Values> byLight;
                     // Values met for lights 9, 4, 9 become two groups: 4 with one value, then 9
                     // with two in the order they were met.
                     for (const auto& [property, value] : entryOf(named, name))
                       if (const zvdx::LightEx* light = SubStatesManager::lightOfProperty(property))
                         byLight[light->id].emplace_back(property, &value);
                     zvdx::JsonValue entries(rapidjson::kArrayType);
                     for (const auto& [id, values] : byLight) {
                       zvdx::JsonValue entry(rapidjson::kObjectType);
                       addObjectIdRef({entry, element.allocator}, id);
                       entry.AddMember("properties", propertiesObject(values, element.allocator),
                                       element.allocator);
                       entries.PushBack(entry, element.allocator);
                     }
                     addJsonValue(element, "properties", std::move(entries));
                   });
}

void ConfigSaveImpl::addMaterialSubStates(JsonWorkingObject states, const SceneStatesManager& model) {
  const auto& named = model.subStatesManager()->materialSubStates;
  addSubStateArray(states, model, kSubStateMaterials, "material_sub_states",
                   [&](JsonWorkingObject element, const QString& name) {
                     // The entry is a table pointer. For a name the map lacks it is null, and the
                     // element keeps just its "common" member.
                     if (const auto& table = entryOf(named, name))
                       addMaterialAssignments(element, "material_assignments", *table);
                   });
}

void ConfigSaveImpl::addObjectTransformSubStates(JsonWorkingObject states, const SceneStatesManager& model) {
  addObjectSubStates(*this, states, model, model.subStatesManager()->objTmSubStates, "obj_tm_sub_states",
                     [](JsonWorkingObject entry, const ZUtils::Transform& transform) {
                       addJsonTransform(entry, "transform", transform);
                     });
}

void ConfigSaveImpl::addObjectVisibilitySubStates(JsonWorkingObject states, const SceneStatesManager& model) {
  addObjectSubStates(*this, states, model, model.subStatesManager()->objVisSubStates, "obj_vis_sub_states",
                     [](JsonWorkingObject entry, bool visible) { addJsonBool(entry, "visible", visible); });
}

void ConfigSaveImpl::addObjectPivotSubStates(JsonWorkingObject states, const SceneStatesManager& model) {
  addObjectSubStates(*this, states, model, model.subStatesManager()->objPivotSubStates,
                     "obj_pivot_sub_states", [](JsonWorkingObject entry, const ZUtils::Vector& pivot) {
                       zvdx::JsonValue xyz(rapidjson::kArrayType);
                       pushJsonVector(xyz, pivot, entry.allocator);
                       addJsonValue(entry, "pivot", std::move(xyz));
                     });
}

namespace {

// The six names of a scene state or of the current choice, in file order;
// empty names are left out.
void addStateNames(JsonWorkingObject object, const QString& sceneState, const SceneState& names) {
  addJsonString(object, "scene_state_name", sceneState);
  addJsonString(object, "environment_sub_state_name", names.environment);
  addJsonString(object, "lights_sub_state_name", names.lights);
  addJsonString(object, "materials_sub_state_name", names.materials);
  addJsonString(object, "obj_sub_state_name", names.objects);
  addJsonString(object, "post_sub_state_name", names.post);
}

}  // namespace

void ConfigSaveImpl::addSceneStateList(JsonWorkingObject states, const SceneStatesManager& model) {
  zvdx::JsonValue array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(model.sceneStates.size()), states.allocator);
  for (const NameSceneStatePair& state : model.sceneStates) {
    zvdx::JsonValue element(rapidjson::kObjectType);
    addStateNames({element, states.allocator}, state.name, state);
    array.PushBack(element, states.allocator);
  }
  // Written even without any scene state; "states" is then an empty array.
  addJsonValue(states, "states", std::move(array));
}

void ConfigSaveImpl::addSceneStatesCommon(JsonWorkingObject states, const SceneStatesManager& model) {
  zvdx::JsonValue common(rapidjson::kObjectType);
  // Initialised by position: lights come before environment here, while addStateNames writes
  // environment first. The order must follow SceneState's own fields, or names land under the
  // wrong member.
  const SceneState current{model.currentLights, model.currentEnvironment, model.currentMaterials,
                           model.currentObjects, model.currentPost};
  addStateNames({common, states.allocator}, model.currentSceneState, current);
  // Present even when no name is current, then as an empty object.
  addJsonValue(states, "scene_states_common", std::move(common));
}
