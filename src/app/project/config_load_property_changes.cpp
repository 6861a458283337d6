// The reader's sections of changed settings: light and object properties
// (with the conversions of older files' suns), the table of materials the
// file names and the material assignments that refer to it.
#include <rapidjson/document.h>

#include <cstring>
#include <string>

#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/project/scene_changes.h"
#include "app/project/sub_states_manager.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr int32_t kSunLightType = 10;
constexpr const char* kDefaultSunName = "Solvane Default Sun";

// A null on either side counts as no match, even when both are null, so an object without a name
// or a property without text is never taken for the one sought.
bool sameText(const ZUtils::CharString& held, const char* text) {
  return held.ptr() && text && std::strcmp(held.ptr(), text) == 0;
}

// The flag is or-ed in so the property's other flags survive. fixLegacySunLight tests for
// modification before it writes, so values set through here are the ones it leaves alone.
void setModified(zvdx::Property& property, const zvdx::Variant& value) {
  property.setValue(value);
  property.setFlags(property.flags | zvdx::Property::Modified);
}

}  // namespace

// The callers compare names as C strings, which end at the first NUL. A JSON name with a NUL
// inside would match on its front part alone, so it is turned down with a null result, which
// readLightProperty accepts and skips.
const char* ConfigLoadImpl::memberName(const zvdx::JsonValue& name) {
  if (!name.IsString() || std::strlen(name.GetString()) != name.GetStringLength()) return nullptr;
  return name.GetString();
}

// Nothing is written to the light here: the target property and its converted value go back to the
// caller, which applies them. The property is set only on success and is null after every false
// return.
bool ConfigLoadImpl::readLightProperty(const char* name, const zvdx::JsonValue& value,
                                       const zvdx::PropertyList& properties, zvdx::Property*& property,
                                       zvdx::Variant& result) {
  property = nullptr;
  if (!name || value.IsNull()) return false;
  if (m_version < 11 && std::strcmp(name, "azimuth") == 0) {
    // Older files counted the azimuth from another axis, the other way round.
    zvdx::Property* azimuth = properties.find("azimuth");
    if (!azimuth || !value.IsNumber()) return false;
    // A saved 0 gives 450 and wraps to 90; a saved 90 gives exactly 360, which the >= turns into
    // 0; a saved 200 gives 250 and stays. One subtraction is enough for any input from 0 to 360,
    // as the difference is then at most 450.
    float turned = 450.0f - zvdx::jsonGetFloat(value, 0.0f);
    if (turned >= 360.0f) turned -= 360.0f;
    property = azimuth;
    result = zvdx::Variant(turned);
    return true;
  }
  // These two names are the halves of a single vector property, so they are handled before the
  // general lookup, which would search for them under their own names.
  const bool latitude = std::strcmp(name, "latitude") == 0;
  if (latitude || std::strcmp(name, "longitude") == 0) {
    zvdx::Property* place = nullptr;
    for (int32_t i = 0; i < properties.count() && !place; ++i)
      if (properties[i]->desc && sameText(properties[i]->desc->name, "geo_coordinates"))
        place = properties[i];
    if (!place || !value.IsNumber()) return false;
    // Starting from the present value keeps the other half. With (10, 20) held, a latitude of 48
    // gives (48, 20), and a longitude of 2 read after that gives (48, 2), provided the caller
    // applies each result before reading the next.
    ZUtils::Vector2 coordinates = place->value.vector2Value();
    (latitude ? coordinates.x : coordinates.y) = zvdx::jsonGetFloat(value, 0.0f);
    property = place;
    result = zvdx::Variant(coordinates);
    return true;
  }
  zvdx::Property* found = properties.find(name);
  if (!found) {
    logWarning("Unrecognized lights property, when loading scene: %s", name);
    return false;
  }
  if (!found->desc->readJSON(result, value)) return false;
  property = found;
  return true;
}

// Fills in only what the file left unset, so it has to run after the saved properties are applied.
// It marks what it writes as modified, which makes a second call on the same light harmless.
void ConfigLoadImpl::fixLegacySunLight(zvdx::Scene* scene, int version, zvdx::LightEx* light) {
  if (!scene || !light || version > 10) return;
  const zvdx::PropertyList& properties = light->MovableObject::properties;
  const zvdx::Property* type = properties.find("type");
  if (!type || type->value.intValue() != kSunLightType) return;
  zvdx::Property* azimuth = properties.find("azimuth");
  const ZUtils::CharString& name = scene->objects.getName(light->id);
  // The azimuth default is for the sun of this one name, while the date below goes to every light
  // of the sun type. 90 is also what readLightProperty makes of an old azimuth of 0.
  if (azimuth && !azimuth->isModified() && sameText(name, kDefaultSunName))
    setModified(*azimuth, zvdx::Variant(90.0f));
  if (zvdx::Property* date = properties.find("date"); date && !date->isModified())
    setModified(*date, zvdx::Variant(zvdx::Variant::DateValue{1, 1, 1800}));
}

// Returns how many entries had at least one property applied; an entry changed only by the sun
// conversion is not counted.
int ConfigLoadImpl::loadLightChanges() {
  const zvdx::JsonValue* array = changesArray(m_document, "lights");
  if (!array) return 0;
  zvdx::Scene* scene = this->scene();
  int changed = 0;
  for (const zvdx::JsonValue& e : array->GetArray()) {
    if (!e.IsObject()) continue;
    const auto reference = e.FindMember("object_id");
    // In the newer form "object_id" holds the object reference and "properties" the values;
    // without that member the entry itself is the reference.
    const bool older = reference == e.MemberEnd();
    zvdx::MovableUID id;
    if (!findObject(older ? e : reference->value, id) || !scene) continue;
    zvdx::LightEx* light = scene->getLightData(id);
    if (!light) continue;
    // The older form keeps the properties beside the reference.
    const zvdx::JsonValue* members = &e;
    if (!older) {
      const auto saved = e.FindMember("properties");
      members = saved == e.MemberEnd() ? nullptr : &saved->value;
    }
    bool applied = false;
    if (members && members->IsObject()) {
      for (auto m = members->MemberBegin(); m != members->MemberEnd(); ++m) {
        zvdx::Property* property = nullptr;
        zvdx::Variant value;
        if (!readLightProperty(memberName(m->name), m->value, light->MovableObject::properties, property,
                               value))
          continue;
        // Applied inside the loop, not gathered for later, because a following latitude or
        // longitude builds on the value stored here.
        setModified(*property, value);
        applied = true;
      }
    }
    changed += applied;
    fixLegacySunLight(scene, m_version, light);
  }
  if (m_version < 11 && scene) {
    // The default sun may have no entry of its own in the array, so it is looked up by name as
    // well.
    const zvdx::MovableUID sun = scene->objects.findObjectByPath(ZUtils::CharString(kDefaultSunName));
    if (sun >= 0) fixLegacySunLight(scene, m_version, scene->getLightData(sun));
  }
  return changed;
}

// Counts the objects found, including those whose entry has no "properties" member.
int ConfigLoadImpl::loadObjectChanges() {
  const zvdx::JsonValue* array = changesArray(m_document, "objects");
  zvdx::Scene* scene = this->scene();
  if (!array || !scene) return 0;
  int read = 0;
  for (const zvdx::JsonValue& e : array->GetArray()) {
    if (!e.IsObject()) continue;
    zvdx::MovableUID id;
    if (!findObject(e, id)) continue;
    zvdx::MovableObject* object = scene->objects.getMovableObject(id);
    if (!object) continue;
    if (const auto saved = e.FindMember("properties"); saved != e.MemberEnd())
      object->properties.readJSON(saved->value);
    ++read;
  }
  return read;
}

// The name table must be read first: it fills savedMaterials, through which the assignments at the
// end translate their indices. The imports need their current scene ids by now, since those link a
// saved scene index to a loaded scene.
void ConfigLoadImpl::loadMaterials(int rootSceneId, const std::vector<ImportedScene>& imports,
                                   TableOfModifiedMaterialAssignment& assignments) {
  if (!m_document.IsObject() || !m_document.HasMember("changes")) return;
  savedMaterials.clear();
  m_rootSceneId = rootSceneId;
  ZUtils::HashMap<int, int> sceneIds{10, 0.8f, 0.25f};
  for (const ImportedScene& r : imports)
    if (r.savedSceneIndex >= 0 && r.sceneId != -1) sceneIds.findOrInsert(r.savedSceneIndex, r.sceneId);
  // In the saved table, scene index -1 stands for the root scene.
  if (rootSceneId != -1) sceneIds.findOrInsert(-1, rootSceneId);
  zvdx::Scene* scene = this->scene();
  zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  if (const zvdx::JsonValue* names = changesArray(m_document, "material_names")) {
    for (const zvdx::JsonValue& e : names->GetArray()) {
      int index = 0;
      if (!readJsonInt(e, "mtl_index", index)) continue;
      int sceneIndex = 0;
      int32_t source = -1;
      ZUtils::CharString path, name, internalName;
      // A readable scene index decides alone: if it matches no loaded scene, the file path is not
      // tried and the material is reported as lacking its source.
      if (readJsonInt(e, "scene_idx", sceneIndex)) {
        if (const auto it = sceneIds.find(sceneIndex); it != sceneIds.end()) source = it.value();
      } else if (readJsonString(e, "scene_filepath", path) && scene && !path.isEmpty()) {
        // Written on another system: either separator, through the resolver.
        std::string text(path.ptr());
        for (char& c : text)
          if (c == '\\') c = '/';
        ZUtils::CharString resolved(text.c_str());
        scene->pathResolver.resolveInPlace(resolved);
        for (const zvdx::Scene::SceneFile& file : scene->sceneFiles())
          if (sameText(file.path, resolved.ptr()) || sameText(file.path, path.ptr())) source = file.id;
      }
      readJsonString(e, "name", name);
      readJsonString(e, "internal_name", internalName);
      const char* shown = name.ptr() ? name.ptr() : "";
      if (source == -1) {
        logWarning("Could not find source scene for material '%s' !", shown);
        continue;
      }
      const zvdx::MaterialManager::MaterialEx* m =
          manager ? manager->findMaterial(scene->sceneId, {source, name.ptr(), internalName.ptr()}) : nullptr;
      if (!m) {
        logWarning("Could not find material '%s' !", shown);
        continue;
      }
      savedMaterials.findOrInsert(index, m->ownIndex);
    }
  }
  if (const zvdx::JsonValue* array = changesArray(m_document, "materials"))
    loadMaterialAssignments(assignments, *array);
}

void ConfigLoadImpl::loadMaterialAssignments(TableOfModifiedMaterialAssignment& table,
                                             const zvdx::JsonValue& array) {
  table.records.clear();
  if (!array.IsArray()) return;
  table.records.reserve(array.Size());
  for (const zvdx::JsonValue& e : array.GetArray()) {
    zvdx::MovableUID id;
    if (!findObject(e, id)) continue;
    const int32_t subtree = findSavedMaterial(e, "mtl_index");
    const int32_t current = findSavedMaterial(e, "mtl_index_direct");
    // One known material is enough to keep the record; the other field then holds the invalid
    // index.
    if (subtree == zvdx::kInvalidMaterialIndex && current == zvdx::kInvalidMaterialIndex) continue;
    ModifiedMaterialAssignment r;
    r.objectId = id;
    r.currentMaterial = current;
    r.subtreeMaterial = subtree;
    table.records.push_back(r);
  }
}

int32_t ConfigLoadImpl::findSavedMaterial(const zvdx::JsonValue& element, const char* key) {
  constexpr int32_t kNone = zvdx::kInvalidMaterialIndex;
  // Any saved index the table named: BRDF records have negative indices.
  int index = 0;
  if (!readJsonInt(element, key, index)) return kNone;
  if (const auto it = savedMaterials.find(index); it != savedMaterials.end()) return it.value();
  // Files of version 2 and lower stored the main scene's material indices.
  if (m_version > 2) return kNone;
  const zvdx::Scene* scene = this->scene();
  zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  const zvdx::MaterialManager::MaterialEx* m =
      manager ? manager->findSceneMaterialByIndex(scene->sceneId, index) : nullptr;
  // Without a known root scene (-1) any material found is accepted; otherwise it must belong to
  // that scene.
  if (!m || (m_rootSceneId != -1 && m->assetIndex != m_rootSceneId)) return kNone;
  return m->ownIndex;
}
