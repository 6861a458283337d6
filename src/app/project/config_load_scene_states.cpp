// The reader's scene-states section: the named sub-states of the five kinds
// with their values, the scene-state list and the current names, read into
// a model emptied first. It runs after the scene changes were replayed, so
// the object references resolve to the objects the replay made or found.
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <utility>

#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/project/scene_changes.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#include "zvdx/device/log_handler.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Walks the parsed "scene_states" object and turns its named elements into registered names and
// stored values in a SceneStatesManager. loadSceneStates sets the order: the sub-state arrays
// first, then the list that combines them by name, then the current names, and last the call that
// applies the model to the editor. The array readers share forEachSubState, which settles an
// element's name before a callback stores anything under it. Values go to the SubStatesManager the
// model hands out, keyed by that name. Malformed elements, unresolved references and unreadable
// values are skipped singly, so the rest still loads.
const zvdx::JsonValue kAbsent;

// The member of an object, or a null value.
const zvdx::JsonValue& memberOf(const zvdx::JsonValue& object, const char* name) {
  // FindMember may only be called on an object, so this test is what lets lookups be nested:
  // memberOf(memberOf(e, "common"), "name") ends at kAbsent when e is a number or has no "common".
  // The null value then fails the IsObject, IsArray and IsString tests of the callers.
  if (!object.IsObject()) return kAbsent;
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? kAbsent : it->value;
}

// A usable name: a non-empty string without an embedded NUL.
bool readName(const zvdx::JsonValue& object, const char* member, ZUtils::CharString& out) {
  const zvdx::JsonValue& value = memberOf(object, member);
  // The two lengths differ only when a NUL sits inside the text: "A", NUL, "B" has a JSON length
  // of 3 but a strlen of 1, and would otherwise be cut to "A" and merge with a state of that name.
  // `out` is written only past this test, so a failed read leaves the caller's earlier text in it.
  if (!value.IsString() || value.GetStringLength() == 0 ||
      std::strlen(value.GetString()) != value.GetStringLength())
    return false;
  out = ZUtils::CharString(value.GetString());
  return true;
}

QString textOf(const ZUtils::CharString& name) { return QString::fromUtf8(name.ptr() ? name.ptr() : ""); }

// The key of the manager's maps, as the model makes it from the same text.
std::string keyOf(const ZUtils::CharString& name) { return textOf(name).toStdString(); }

// Every element of an array with a usable "common"."name", fixed up for
// older files, handed to `read` with the element.
template <class Read>
void forEachSubState(const ConfigLoadImpl& loader, const zvdx::JsonValue& section, const char* member,
                     Read read) {
  const zvdx::JsonValue& array = memberOf(section, member);
  // A section without this array is no error; the kind simply gets nothing from it.
  if (!array.IsArray()) return;
  for (const zvdx::JsonValue& element : array.GetArray()) {
    ZUtils::CharString name;
    if (!readName(memberOf(element, "common"), "name", name)) continue;
    // The name is fixed before holdsValues tests it and before `read` sees it, so both the
    // decision and the map keys rest on the final name and the callbacks must not fix it again; a
    // second pass would swap it back.
    loader.fixLegacyStateName(name);
    // A name the manager keeps no values under stays unregistered.
    if (SubStatesManager::holdsValues(keyOf(name))) read(name, element);
  }
}

// The subset of entries of a per-object array whose reference resolves and
// whose value `read` takes, recorded for the object.
template <class M, class Read>
void readObjectEntries(ConfigLoadImpl& loader, SubStatesManager& subStates, M& records,
                       const zvdx::JsonValue& entries, Read read) {
  if (!entries.IsArray()) return;
  for (const zvdx::JsonValue& entry : entries.GetArray()) {
    zvdx::MovableUID id;
    // The reference is looked up in the entry itself here, while the light and sun readers take it
    // from an "object_id" member.
    if (!entry.IsObject() || !loader.findObject(entry, id)) continue;
    // Made afresh for each entry, so nothing of an earlier object's value can carry over into this
    // one.
    typename M::mapped_type value{};
    if (!read(entry, value)) continue;
    // A second entry for the same object replaces the first. The set on the next line is shared by
    // the transform, visibility and pivot arrays, so an object in one of them is enough to be
    // listed there.
    records[id] = value;
    subStates.objectsInObjectSubStates.insert(id);
  }
}

}  // namespace

void ConfigLoadImpl::fixLegacyStateName(ZUtils::CharString& name) const {
  // Files up to version 8 use the two built-in names the other way round. Every name read from the
  // file has to pass through here, sub-states and references to them alike, or the two would no
  // longer match.
  if (m_version > 8 || !name.ptr()) return;
  // The branches exclude each other, which makes this a true swap: in a version 8 file "DEFAULT"
  // becomes "ORIGINAL SCENE" and stays so, where two separate tests would turn it back. Other
  // names, "NONE" among them, pass unchanged.
  if (std::strcmp(name.ptr(), "DEFAULT") == 0)
    name = ZUtils::CharString("ORIGINAL SCENE");
  else if (std::strcmp(name.ptr(), "ORIGINAL SCENE") == 0)
    name = ZUtils::CharString("DEFAULT");
}

void ConfigLoadImpl::loadSceneStates(zvdx::PropertyList& postProcessOptions,
                                     zvdx::PropertyList& rendererOptions, SceneStatesManager& model) {
  const zvdx::JsonValue& section = memberOf(m_document, "scene_states");
  // Cleared before the section is looked at, so a project without scene states does not keep those
  // of the project open before it.
  model.clear();
  // A value of another kind holds no scene states either.
  if (!section.IsObject()) {
    model.initDefaults();
    return;
  }
  loadPropertySubStates(section, model, postProcessOptions, kSubStatePost, "post_sub_states");
  loadLightSubStates(section, model);
  loadEnvironmentSubStates(section, model, rendererOptions);
  loadMaterialSubStates(section, model);
  // Shares its kind with the material assignments just read: one material sub-state can have both
  // a table of assignments and renderer option values, joined by the same name.
  loadPropertySubStates(section, model, rendererOptions, kSubStateMaterials,
                        "material_render_options_sub_states");
  loadObjectTransformSubStates(section, model);
  loadObjectVisibilitySubStates(section, model);
  loadObjectPivotSubStates(section, model);
  // Needs the sub-states above to be registered, as its entries refer to them by name; the current
  // names read after it are in turn looked up in this list.
  loadSceneStateList(section, model);
  loadSceneStatesCommon(section, model);
  model.applyToEditor();
}

void ConfigLoadImpl::readSubStateProperties(const zvdx::JsonValue& properties, const zvdx::PropertyList& list,
                                            SubStatesManager& subStates, const ZUtils::CharString& name,
                                            int kind) {
  // An element without "properties" is still a valid sub-state with no values, since the callers
  // register the name before they come here.
  if (!properties.IsObject()) return;
  const std::string key = keyOf(name);
  for (auto m = properties.MemberBegin(); m != properties.MemberEnd(); ++m) {
    if (m->value.IsNull()) continue;
    // The property found belongs to the live list passed in, and the value is stored against that
    // pointer, so the caller must pass the list that goes with `kind`: the post-process options
    // for kSubStatePost, the renderer options for the materials and the environment.
    zvdx::Property* property = list.find(memberName(m->name));
    if (!property || !property->desc) {
      logWarning("Unrecognized settings property, when loading scene states: %s", m->name.GetString());
      continue;
    }
    zvdx::Variant value;
    // A value the property's description cannot read is dropped without a warning; only an unknown
    // name is logged.
    if (property->desc->readJSON(value, m->value)) subStates.storeNamedValue(key, kind, property, value);
  }
}

namespace {

// One element of a property-list array: the name registered, its entry
// made, its "properties" read.
void readPropertyElement(ConfigLoadImpl& loader, const ZUtils::CharString& name,
                         const zvdx::JsonValue& element, SceneStatesManager& model,
                         const zvdx::PropertyList& properties, int kind) {
  // Registered before any value is read, so a sub-state whose properties are all missing or
  // unknown can still be chosen. The line after the null test creates its map entry for the same
  // reason, and keeps the entry an earlier element of that name may have filled.
  model.addSubStateName(name, kind);
  SubStatesManager* subStates = model.subStatesManager();
  if (!subStates) return;
  (*subStates->namedPropertyMaps(kind))[keyOf(name)];
  loader.readSubStateProperties(memberOf(element, "properties"), properties, *subStates, name, kind);
}

}  // namespace

void ConfigLoadImpl::loadPropertySubStates(const zvdx::JsonValue& section, SceneStatesManager& model,
                                           const zvdx::PropertyList& properties, int kind,
                                           const char* member) {
  forEachSubState(*this, section, member,
                  [&](const ZUtils::CharString& name, const zvdx::JsonValue& element) {
                    readPropertyElement(*this, name, element, model, properties, kind);
                  });
}

void ConfigLoadImpl::loadLightSubStates(const zvdx::JsonValue& section, SceneStatesManager& model) {
  forEachSubState(*this, section, "light_sub_states",
                  [&](const ZUtils::CharString& name, const zvdx::JsonValue& element) {
                    readLightSubStateEntries(name, memberOf(element, "properties"), model);
                  });
}

void ConfigLoadImpl::readLightSubStateEntries(const ZUtils::CharString& name, const zvdx::JsonValue& entries,
                                              SceneStatesManager& model) {
  // Comes before the checks below, so the name exists even when there is no scene or no entry can
  // be used.
  model.addSubStateName(name, kSubStateLights);
  SubStatesManager* subStates = model.subStatesManager();
  const zvdx::Scene* scene = this->scene();
  const std::string key = keyOf(name);
  if (!subStates || !scene || !entries.IsArray()) return;
  for (const zvdx::JsonValue& entry : entries.GetArray()) {
    zvdx::MovableUID id;
    if (!entry.IsObject() || !findObject(memberOf(entry, "object_id"), id)) continue;
    // The reference may resolve to something other than a light, so the kind is checked before the
    // properties are read as a light's.
    const zvdx::MovableObject* object = scene->objects.getMovableObject(id);
    const zvdx::JsonValue& values = memberOf(entry, "properties");
    if (!object || object->kind != zvdx::kObjectLight || !values.IsObject()) continue;
    for (auto m = values.MemberBegin(); m != values.MemberEnd(); ++m) {
      zvdx::Property* property = nullptr;
      zvdx::Variant value;
      // readLightProperty finds both the property, in this light's own list, and its value. The
      // property pointer therefore tells the lights apart, and one name can hold values for many
      // lights in a single map.
      if (readLightProperty(memberName(m->name), m->value, object->properties, property, value))
        subStates->storeNamedValue(key, kSubStateLights, property, value);
    }
  }
}

void ConfigLoadImpl::loadEnvironmentSubStates(const zvdx::JsonValue& section, SceneStatesManager& model,
                                              const zvdx::PropertyList& rendererOptions) {
  // Only a missing array leads here; an empty one goes on below and creates nothing.
  if (!memberOf(section, "environment_sub_states").IsArray()) {
    model.createSubState(SceneStatesManager::kOriginalScene, kSubStateEnvironment);
    return;
  }
  forEachSubState(*this, section, "environment_sub_states",
                  [&](const ZUtils::CharString& name, const zvdx::JsonValue& element) {
                    // The renderer options come first, as this call registers the name. The sun's
                    // values are then added under the same name and kind, so applying the
                    // environment covers both.
                    readPropertyElement(*this, name, element, model, rendererOptions, kSubStateEnvironment);
                    loadSunSubState(element, name, model);
                  });
}

void ConfigLoadImpl::loadSunSubState(const zvdx::JsonValue& element, const ZUtils::CharString& name,
                                     SceneStatesManager& model) {
  const zvdx::JsonValue& sun = memberOf(element, "sun");
  SubStatesManager* subStates = model.subStatesManager();
  zvdx::MovableUID id;
  // The id is not used further, but a reference that does not resolve still drops the sun's
  // values. The renderer values already stored for this environment stay.
  if (!sun.IsObject() || !subStates || !findObject(memberOf(sun, "object_id"), id)) return;
  // Whichever object the reference names: the values are the current sun's.
  zvdx::Scene* scene = this->scene();
  zvdx::LightEx* light = scene ? scene->sunLight : nullptr;
  const zvdx::JsonValue& values = memberOf(sun, "properties");
  if (!light || !values.IsObject()) return;
  const std::string key = keyOf(name);
  for (auto m = values.MemberBegin(); m != values.MemberEnd(); ++m) {
    zvdx::Property* property = nullptr;
    zvdx::Variant value;
    // The qualified name picks the list of the MovableObject base, the same one the light
    // sub-states go through.
    if (readLightProperty(memberName(m->name), m->value, light->MovableObject::properties, property, value))
      subStates->storeNamedValue(key, kSubStateEnvironment, property, value);
  }
}

void ConfigLoadImpl::loadMaterialSubStates(const zvdx::JsonValue& section, SceneStatesManager& model) {
  forEachSubState(*this, section, "material_sub_states",
                  [&](const ZUtils::CharString& name, const zvdx::JsonValue& element) {
                    model.addSubStateName(name, kSubStateMaterials);
                    SubStatesManager* subStates = model.subStatesManager();
                    if (!subStates) return;
                    // The table registration made, or the one an earlier element of the name filled.
                    const auto table = subStates->materialSubStates.find(keyOf(name));
                    const zvdx::JsonValue& assignments = memberOf(element, "material_assignments");
                    // An empty array leaves the registered table as it is, so the name stays
                    // selectable without assignments.
                    if (table == subStates->materialSubStates.end() || !table->second ||
                        !assignments.IsArray() || assignments.Empty())
                      return;
                    loadMaterialAssignments(*table->second, assignments);
                    // Goes over the whole table, including records an earlier element of the same
                    // name left there.
                    for (const ModifiedMaterialAssignment& r : table->second->records)
                      subStates->objectsInMaterialSubStates.insert(r.objectId);
                  });
}

namespace {

// One per-object array into the manager's map of it; the transforms'
// array lists its names, the visibility and pivot arrays follow them.
template <class M, class Read>
void readObjectArray(ConfigLoadImpl& loader, const zvdx::JsonValue& section, const char* member,
                     SceneStatesManager& model, SubStatesManager::Named<M> SubStatesManager::*named,
                     bool lists, Read read) {
  forEachSubState(loader, section, member,
                  [&](const ZUtils::CharString& name, const zvdx::JsonValue& element) {
                    // Only the transforms pass true. A visibility or pivot element whose name has
                    // no transform element still has its values stored, but this reader does not
                    // list it.
                    if (lists) model.addSubStateName(name, kSubStateObjects);
                    // `named` selects which of the manager's three maps is filled. Indexing it
                    // makes the entry even when "properties" is missing, so the sub-state is then
                    // present but empty.
                    if (SubStatesManager* subStates = model.subStatesManager())
                      readObjectEntries(loader, *subStates, (subStates->*named)[keyOf(name)],
                                        memberOf(element, "properties"), read);
                  });
}

}  // namespace

void ConfigLoadImpl::loadObjectTransformSubStates(const zvdx::JsonValue& section, SceneStatesManager& model) {
  readObjectArray(*this, section, "obj_tm_sub_states", model, &SubStatesManager::objTmSubStates, true,
                  [](const zvdx::JsonValue& entry, ZUtils::Transform& out) {
                    // Twelve floats make up one transform. Returning false makes readObjectEntries
                    // skip the entry and leave the object out of the sub-state.
                    float values[12];
                    if (!readJsonTransform(entry, "transform", values)) return false;
                    out = transformFromFloats(values);
                    return true;
                  });
}

void ConfigLoadImpl::loadObjectVisibilitySubStates(const zvdx::JsonValue& section,
                                                   SceneStatesManager& model) {
  readObjectArray(
      *this, section, "obj_vis_sub_states", model, &SubStatesManager::objVisSubStates, false,
      [](const zvdx::JsonValue& entry, bool& out) { return readJsonBool(entry, "visible", out); });
}

void ConfigLoadImpl::loadObjectPivotSubStates(const zvdx::JsonValue& section, SceneStatesManager& model) {
  readObjectArray(
      *this, section, "obj_pivot_sub_states", model, &SubStatesManager::objPivotSubStates, false,
      [](const zvdx::JsonValue& entry, ZUtils::Vector& out) { return readJsonVector(entry, "pivot", out); });
}

void ConfigLoadImpl::loadSceneStateList(const zvdx::JsonValue& section, SceneStatesManager& model) {
  const zvdx::JsonValue& states = memberOf(section, "states");
  if (!states.IsArray()) return;
  for (const zvdx::JsonValue& element : states.GetArray()) {
    ZUtils::CharString name, environment, lights, materials, objects, post;
    // A scene state without a usable name is skipped whole; its other names could not be reached
    // without it.
    if (!readName(element, "scene_state_name", name)) continue;
    if (!readName(element, "environment_sub_state_name", environment))
      environment = ZUtils::CharString("ORIGINAL SCENE");
    // A name left out or empty leaves its kind alone, as the model stores
    // an undefined one; files keep no empty sub-state name otherwise.
    for (auto [member, text] : {std::pair{"lights_sub_state_name", &lights},
                                {"materials_sub_state_name", &materials},
                                {"obj_sub_state_name", &objects},
                                {"post_sub_state_name", &post}})
      if (!readName(element, member, *text)) *text = ZUtils::CharString("NONE");
    // Runs after the fallbacks are set, so all six names are in their final form when the model
    // gets them.
    for (ZUtils::CharString* text : {&name, &environment, &lights, &materials, &objects, &post})
      fixLegacyStateName(*text);
    model.addSceneState(name, environment, lights, materials, objects, post, false);
  }
}

void ConfigLoadImpl::loadSceneStatesCommon(const zvdx::JsonValue& section, SceneStatesManager& model) {
  const zvdx::JsonValue& common = memberOf(section, "scene_states_common");
  if (!common.IsObject()) return;
  ZUtils::CharString name;
  if (readName(common, "scene_state_name", name)) {
    fixLegacyStateName(name);
    // The whole state is applied first and the single sub-states after it, so the names below
    // override what the state chose. That keeps a project in which the user had changed one kind
    // after picking the state.
    model.applySceneState(model.indexOfSceneState(textOf(name)));
  }
  if (readName(common, "environment_sub_state_name", name)) {
    fixLegacyStateName(name);
    model.applySubState(textOf(name), kSubStateEnvironment);
  }
  // The other four only together.
  const std::pair<const char*, int> four[] = {{"lights_sub_state_name", kSubStateLights},
                                              {"materials_sub_state_name", kSubStateMaterials},
                                              {"obj_sub_state_name", kSubStateObjects},
                                              {"post_sub_state_name", kSubStatePost}};
  // All four are read before any is applied: if the third is missing, the function returns here
  // with the first two still unapplied. The scene state and the environment above have taken
  // effect by then.
  ZUtils::CharString names[4];
  for (int i = 0; i < 4; ++i)
    if (!readName(common, four[i].first, names[i])) return;
  for (int i = 0; i < 4; ++i) {
    fixLegacyStateName(names[i]);
    model.applySubState(textOf(names[i]), four[i].second);
  }
}
