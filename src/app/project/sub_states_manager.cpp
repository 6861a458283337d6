/*
 * Holds, for each of five kinds, a current map of edited values and the values stored under
 * sub-state names, and moves values between these maps and the scene. An edit enters through
 * recordPropertyChange, capturing copies the current values to a name, and applying puts a name's
 * values on the scene and makes them current. The modified bit and the last applied name of a kind
 * together decide whether an apply can be skipped. Properties serve as raw pointer keys, so their
 * owners are observed and the entries dropped when the properties are destroyed. A blend part way
 * between two names leaves its kind modified and with no applied name.
 */
#include "app/project/sub_states_manager.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

#include "app/project/scene_states_manager.h"

#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"

namespace {

constexpr uint32_t kEnvironmentOption = 2;
constexpr uint32_t kMaterialOption = 4;
// Tested on post properties alone: one with this bit in its categoryFlags enters neither the
// current nor the named maps when it is edited.
constexpr uint32_t kNeverRecorded = 8;

// Compares the text of the class name. A null name counts as no light, since strcmp may not be
// given one.
bool isLightClass(const zvdx::PropertyOwner& owner) {
  const char* name = owner.className.name().ptr();
  return name && std::strcmp(name, zvdx::objectTypeName(zvdx::kObjectLight)) == 0;
}

bool isPostClass(const zvdx::Property& p) {
  return p.owner && zvdx::PostProcessOptionsImpl::isPostProcessOptionsClass(p.owner->className);
}

template <class M>
void eraseName(SubStatesManager::Named<M>& named, const std::string& name) {
  named.erase(name);
}

// Moves an entry to its new key; a missing old name changes nothing, and an entry already under
// the new name is replaced.
template <class M>
void renameIn(SubStatesManager::Named<M>& named, const std::string& oldName, const std::string& newName) {
  if (oldName == newName) return;
  auto it = named.find(oldName);
  if (it == named.end()) return;
  // Taken before the erase, which destroys the value the iterator refers to.
  M copy = it->second;
  named.erase(it);
  named[newName] = std::move(copy);
}

// Floats that are not numbers never compare equal, so they always count as
// modified.
bool sameVector(const ZUtils::Vector& a, const ZUtils::Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// Exact comparison of the nine matrix elements and the offset, with no tolerance: a difference in
// the last bit already counts as a modification.
bool sameTransform(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  for (int k = 0; k < 9; ++k)
    if (!(a.m.element(k) == b.m.element(k))) return false;
  return sameVector(a.offset, b.offset);
}

// One-way difference: what current adds or holds otherwise. With named {A:1, B:2} and current
// {A:1, B:3, C:4} the result is {B:3, C:4}. A key that named alone holds is not reported.
template <class M, class Equal>
M diffMaps(const M& named, const M& current, Equal equal) {
  M out;
  for (const auto& [key, value] : current) {
    auto it = named.find(key);
    if (it == named.end() || !equal(it->second, value)) out.emplace(key, value);
  }
  return out;
}

}  // namespace

SubStatesManager::SubStatesManager(SubStatesApplication* application)
    : app(application),
      objectsInObjectSubStates(10, 0.8f, 0.25f),
      objectsInMaterialSubStates(10, 0.8f, 0.25f),
      propertyKinds(10, 0.8f, 0.25f),
      observedOwners(10, 0.8f, 0.25f) {
  clearAll();
}

// Observed owners keep a pointer to this object, so it must leave them before it goes away.
SubStatesManager::~SubStatesManager() { stopObservingOwners(); }

void SubStatesManager::applyToEditor() {
  if (model) model->applyToEditor();
}

// Does nothing for a kind outside 0 to 4 or when the bit is already set, so a run of edits
// refreshes the editor once, at the first of them.
void SubStatesManager::setModified(int kind) {
  if (kind < 0 || kind >= 5 || (kindFlags[kind] & kModifiedBit)) return;
  kindFlags[kind] |= kModifiedBit;
  applyToEditor();
}

void SubStatesManager::clearModified(int kind) {
  if (kind < 0 || kind >= 5 || !(kindFlags[kind] & kModifiedBit)) return;
  kindFlags[kind] &= ~kModifiedBit;
  applyToEditor();
}

// Null for objects, whose values lie in three maps of their own, and for unknown kinds. Callers
// that dereference the result directly have narrowed the kind first.
SubStatesManager::Named<SubStatesManager::PropertyMap>* SubStatesManager::namedPropertyMaps(int kind) {
  switch (kind) {
    case kSubStateLights: return &lightSubStates;
    case kSubStateMaterials: return &materialRenderOptionsSubStates;
    case kSubStatePost: return &postSubStates;
    case kSubStateEnvironment: return &environmentSubStates;
    default: return nullptr;
  }
}

// Must cover the same kinds as namedPropertyMaps: recordPropertyChange tests this result for null
// and then dereferences the other without a test.
SubStatesManager::PropertyMap* SubStatesManager::currentPropertyMap(int kind) {
  switch (kind) {
    case kSubStateLights: return &currentLightValues;
    case kSubStateMaterials: return &currentMaterialRenderOptions;
    case kSubStatePost: return &currentPostValues;
    case kSubStateEnvironment: return &currentEnvironmentValues;
    default: return nullptr;
  }
}

// Forgets the stored and current values of a kind without setting anything in the scene.
void SubStatesManager::clearKind(int kind) {
  if (kind < 0 || kind >= 5) return;
  if (kind == kSubStateObjects) {
    objTmSubStates.clear();
    objVisSubStates.clear();
    objPivotSubStates.clear();
    currentObjTm.clear();
    currentObjVis.clear();
    currentObjPivots.clear();
  } else {
    if (kind == kSubStateMaterials) materialSubStates.clear();
    namedPropertyMaps(kind)->clear();
    currentPropertyMap(kind)->clear();
  }
  // Written directly and not through clearModified, so clearing does not call applyToEditor.
  kindFlags[kind] = 0;
  // The values of the name are gone: a sub-state of that name made later
  // (a project read) is applied afresh.
  appliedNames[size_t(kind)].clear();
}

void SubStatesManager::clearAll() {
  for (int kind : {kSubStateLights, kSubStateEnvironment, kSubStateObjects, kSubStateMaterials, kSubStatePost})
    clearKind(kind);
  objectsInObjectSubStates.clear();
  objectsInMaterialSubStates.clear();
  // Goes together with the end of observation below. A property left in here would make track
  // return early, and its owner would not be observed again.
  propertyKinds.clear();
  stopObservingOwners();
}

void SubStatesManager::stopObservingOwners() {
  for (auto it = observedOwners.begin(); it != observedOwners.end(); ++it) (*it)->removeObserver(this);
  observedOwners.clear();
}

zvdx::LightEx* SubStatesManager::lightOfProperty(const zvdx::Property* property) {
  zvdx::PropertyOwner* owner = property ? property->owner : nullptr;
  // Only lights make properties of the light class.
  if (!owner || !isLightClass(*owner)) return nullptr;
  // The cast is unchecked and rests on the class test above. It goes through MovableObject, the
  // base by which a light is a property owner.
  return static_cast<zvdx::LightEx*>(static_cast<zvdx::MovableObject*>(owner));
}

// A null property stands for objects, whose transforms, visibility and pivots are not properties.
// The order of the tests matters: a light's property is sorted by its light before any flag is
// looked at, and the environment flag wins over the post class and the material flag.
int SubStatesManager::subStateTypeOfProperty(const zvdx::Property* property) {
  if (!property) return kSubStateObjects;
  const zvdx::PropertyOwner* owner = property->owner;
  if (!owner) return kSubStateNone;
  // Follows the light's sun mark at the time of the call, so the same property can give another
  // kind later.
  if (const zvdx::LightEx* light = lightOfProperty(property))
    return light->sceneSunMark ? kSubStateEnvironment : kSubStateLights;
  if (zvdx::PropertyDesc::isRendererOptionFlagged(*property, kEnvironmentOption)) return kSubStateEnvironment;
  if (isPostClass(*property)) return kSubStatePost;
  if (zvdx::PropertyDesc::isRendererOptionFlagged(*property, kMaterialOption)) return kSubStateMaterials;
  return kSubStateNone;
}

// Notes the property for propertiesDestroyed and observes its owner once, however many of its
// properties are recorded. The kind of the first call stays; later calls for the same property
// change nothing.
void SubStatesManager::track(zvdx::Property* property, int kind) {
  if (!property || propertyKinds.contains(property)) return;
  propertyKinds.findOrInsert(property, kind);
  zvdx::PropertyOwner* owner = property->owner;
  if (owner && !observedOwners.contains(owner)) {
    owner->addObserver(this);
    observedOwners.insert(owner);
  }
}

// Expects the property to hold its new value already, with the earlier one passed as previous.
void SubStatesManager::recordPropertyChange(zvdx::Property* property, const zvdx::Variant& previous) {
  if (!property) return;
  if (isPostClass(*property) && property->desc && (property->desc->categoryFlags & kNeverRecorded)) return;
  const int kind = subStateTypeOfProperty(property);
  PropertyMap* current = currentPropertyMap(kind);
  // Objects and the none kind have no property map and end here.
  if (!current) return;
  // The first edit of a property gives its earlier value to the named sub-states that lack it, so
  // applying them later can bring it back. If a value goes from 1 to 3, the names get 1 and
  // current gets 3; a further edit to 5 changes current alone. emplace leaves a value that a name
  // already holds.
  if (!current->contains(property)) {
    for (auto& [name, values] : *namedPropertyMaps(kind)) values.emplace(property, previous);
  }
  (*current)[property] = property->value;
  track(property, kind);
}

// Must run while the list still gives the property pointers, which are the keys to remove.
void SubStatesManager::propertiesDestroyed(zvdx::PropertyList& list) {
  for (int32_t i = 0; i < list.count(); ++i) {
    zvdx::Property* p = list[i];
    auto found = propertyKinds.find(p);
    // A property that track has not seen is skipped, and the maps are not searched for it.
    if (found == propertyKinds.end()) continue;
    // Every property kind: a project file may keep a property in a map of
    // another kind than its own (a light that was the sun when it was saved).
    for (int kind : {kSubStateLights, kSubStateMaterials, kSubStatePost, kSubStateEnvironment}) {
      for (auto& [name, values] : *namedPropertyMaps(kind)) values.erase(p);
      currentPropertyMap(kind)->erase(p);
    }
    // A later property at the same address is recorded afresh.
    propertyKinds.erase(p);
  }
  // The owner leaves the set too, or stopObservingOwners would later call into an object that may
  // be gone.
  if (zvdx::PropertyOwner* owner = list.owner) {
    owner->removeObserver(this);
    observedOwners.erase(owner);
  }
}

// Stores the current values under the name, replacing what it held. The name then matches the
// current values, so the modified bit is cleared; appliedNames stays as it was.
void SubStatesManager::captureSubState(const std::string& name, int kind) {
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
      (*namedPropertyMaps(kind))[name] = *currentPropertyMap(kind);
      break;
    case kSubStateObjects:
      storeObjectSubState(name, currentObjTm, currentObjVis, currentObjPivots);
      break;
    case kSubStateMaterials:
      // Other holders of the old table keep it.
      materialSubStates[name] = std::make_shared<TableOfModifiedMaterialAssignment>();
      // Fills the new table from the application; without one the table stays empty.
      collectMaterialAssignments(name);
      materialRenderOptionsSubStates[name] = currentMaterialRenderOptions;
      break;
    default:
      return;
  }
  clearModified(kind);
}

// Puts a name's values on the scene and makes them current. "NONE" leaves the scene and the record
// of the applied name untouched.
void SubStatesManager::applyNamedSubState(const std::string& name, int kind) {
  if (kind < 0 || kind >= 5 || name == "NONE") return;
  // Applying the same name again is skipped while nothing was edited. With the modified bit set it
  // goes through, which is how edits are taken back to the stored values.
  if (name == appliedNames[kind] && !isModified(kind)) return;
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
      applyPropertySubState(name, *namedPropertyMaps(kind), *currentPropertyMap(kind));
      break;
    case kSubStateObjects: {
      // Stand in for a map the name does not have. Being objects of their own, they let the
      // choices below bind by reference without copying a stored map.
      static const TransformMap noTransforms;
      static const VisibilityMap noVisibilities;
      static const PivotMap noPivots;
      auto tm = objTmSubStates.find(name);
      auto vis = objVisSubStates.find(name);
      auto pivot = objPivotSubStates.find(name);
      applyObjectValues(tm != objTmSubStates.end() ? tm->second : noTransforms,
                        vis != objVisSubStates.end() ? vis->second : noVisibilities,
                        pivot != objPivotSubStates.end() ? pivot->second : noPivots);
      break;
    }
    case kSubStateMaterials:
      if (auto it = materialSubStates.find(name); it != materialSubStates.end() && it->second && app) {
        // The table may be replaced while it is applied.
        std::shared_ptr<TableOfModifiedMaterialAssignment> table = it->second;
        app->applyMaterialAssignments(*table);
      }
      applyPropertySubState(name, materialRenderOptionsSubStates, currentMaterialRenderOptions);
      break;
    default:
      break;
  }
  // Set even when the name had no stored values, so a repeated apply of it is skipped as well.
  appliedNames[kind] = name;
  clearModified(kind);
}

void SubStatesManager::applyPropertySubState(const std::string& name, Named<PropertyMap>& named,
                                             PropertyMap& current) {
  auto it = named.find(name);
  // When the current map already equals the stored one, no property is set.
  if (it == named.end() || it->second == current) return;
  const PropertyMap stored = it->second;  // setting values may record into the maps
  setPropertyValues(stored);
  // Assigned after the values are set, as this replaces whatever setting them recorded. Entries
  // that current had and the stored map lacks are dropped.
  current = stored;
}

// Pass a map that recording cannot change, such as a copy: setValue may lead back into
// recordPropertyChange while this loop runs.
void SubStatesManager::setPropertyValues(const PropertyMap& values) {
  for (const auto& [property, value] : values) property->setValue(value);
}

// Removes the stored values alone; the scene, the current maps, the modified bit and the applied
// name keep their state.
void SubStatesManager::eraseSubState(const std::string& name, int kind) {
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
      eraseName(*namedPropertyMaps(kind), name);
      break;
    case kSubStateObjects:
      eraseName(objTmSubStates, name);
      eraseName(objVisSubStates, name);
      eraseName(objPivotSubStates, name);
      break;
    case kSubStateMaterials:
      eraseName(materialSubStates, name);
      eraseName(materialRenderOptionsSubStates, name);
      break;
    default:
      break;
  }
}

// Moves the stored values to the new name. appliedNames does not follow here, so a caller that
// renames the applied sub-state has to set it.
void SubStatesManager::renameSubStateValues(const std::string& oldName, const std::string& newName, int kind) {
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
      renameIn(*namedPropertyMaps(kind), oldName, newName);
      break;
    case kSubStateObjects:
      renameIn(objTmSubStates, oldName, newName);
      renameIn(objVisSubStates, oldName, newName);
      renameIn(objPivotSubStates, oldName, newName);
      break;
    case kSubStateMaterials:
      renameIn(materialSubStates, oldName, newName);  // the new entry shares the table
      renameIn(materialRenderOptionsSubStates, oldName, newName);
      break;
    default:
      break;
  }
}

// Gives the name an entry without values, emptying one that exists. Names that holdsValues turns
// down get none.
void SubStatesManager::registerEmptySubState(const std::string& name, int kind) {
  if (!holdsValues(name)) return;
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
      (*namedPropertyMaps(kind))[name].clear();
      break;
    case kSubStateObjects:
      objTmSubStates[name].clear();
      objVisSubStates[name].clear();
      objPivotSubStates[name].clear();
      break;
    case kSubStateMaterials:
      // A new table instead of clearing the old one, which other holders may share.
      materialSubStates[name] = std::make_shared<TableOfModifiedMaterialAssignment>();
      materialRenderOptionsSubStates[name].clear();
      break;
    default:
      break;
  }
}

void SubStatesManager::storeObjectSubState(const std::string& name, const TransformMap& transforms,
                                           const VisibilityMap& visibilities, const PivotMap& pivots) {
  objTmSubStates[name] = transforms;
  objVisSubStates[name] = visibilities;
  objPivotSubStates[name] = pivots;
}

// With createNew the name gets a fresh table and holders of the old one keep theirs. Without it
// the name must already have a table, otherwise nothing is stored, and the records are replaced in
// place, which every holder of that table sees.
void SubStatesManager::storeMaterialAssignments(const std::string& name, const TableOfModifiedMaterialAssignment& table,
                                                bool createNew) {
  if (createNew) materialSubStates[name] = std::make_shared<TableOfModifiedMaterialAssignment>();
  auto it = materialSubStates.find(name);
  if (it == materialSubStates.end() || !it->second || name == "CURRENT") return;
  it->second->records = table.records;
  for (const ModifiedMaterialAssignment& r : table.records) objectsInMaterialSubStates.insert(r.objectId);
}

void SubStatesManager::collectMaterialAssignments(const std::string& name) {
  auto it = materialSubStates.find(name);
  if (it == materialSubStates.end() || !it->second || !app) return;
  app->collectModifiedMaterialAssignments(*it->second);
  for (const ModifiedMaterialAssignment& r : it->second->records) objectsInMaterialSubStates.insert(r.objectId);
}

// The kind is the caller's choice and is not checked against the property's own. The name's map is
// made if it is missing; the current map is not touched.
void SubStatesManager::storeNamedValue(const std::string& name, int kind, zvdx::Property* property,
                                       const zvdx::Variant& value) {
  Named<PropertyMap>* named = namedPropertyMaps(kind);
  if (!named || !property) return;
  (*named)[name][property] = value;
  track(property, kind);
}

// Replaces the whole map of the name, where storeNamedValue sets one entry.
void SubStatesManager::storeNamedValues(const std::string& name, int kind, const PropertyMap& values) {
  Named<PropertyMap>* named = namedPropertyMaps(kind);
  if (!named) return;
  (*named)[name] = values;
  for (const auto& entry : values) track(entry.first, kind);
}

// Sets the values and merges them into the current map, leaving its other entries. An empty map
// changes nothing, not even the modified bit.
void SubStatesManager::applyAndRecordValues(int kind, const PropertyMap& values) {
  PropertyMap* current = currentPropertyMap(kind);
  if (!current || values.empty()) return;
  const PropertyMap copy = values;  // the caller may hand one of our own maps
  setPropertyValues(copy);
  for (const auto& [property, value] : copy) {
    (*current)[property] = value;
    track(property, kind);
  }
  setModified(kind);
}

void SubStatesManager::applyAndRecordValues(const TransformMap& transforms, const VisibilityMap& visibilities,
                                            const PivotMap& pivots) {
  if (transforms.empty() && visibilities.empty() && pivots.empty()) return;
  const TransformMap tm = transforms;
  const VisibilityMap vis = visibilities;
  const PivotMap pv = pivots;
  // Applying makes the given values the current maps; the current values
  // they do not touch stay current.
  const TransformMap keptTm = currentObjTm;
  const VisibilityMap keptVis = currentObjVis;
  const PivotMap keptPivots = currentObjPivots;
  applyObjectValues(tm, vis, pv);
  // insert does not overwrite, so the kept values fill in just the objects that the apply left
  // out. With current {1:A, 2:B} and given {2:C}, the apply leaves {2:C} and this adds 1:A, giving
  // {1:A, 2:C}.
  currentObjTm.insert(keptTm.begin(), keptTm.end());
  currentObjVis.insert(keptVis.begin(), keptVis.end());
  currentObjPivots.insert(keptPivots.begin(), keptPivots.end());
  // The given values are written last, so they win over anything the steps before left for the
  // same object.
  for (const auto& [id, t] : tm) currentObjTm[id] = t;
  for (const auto& [id, v] : vis) currentObjVis[id] = v;
  for (const auto& [id, p] : pv) currentObjPivots[id] = p;
  setModified(kSubStateObjects);
}

// Sets the scene from the current maps. Copies are passed because setting values may change those
// same maps.
void SubStatesManager::reapplyCurrentValues(int kind) {
  switch (kind) {
    case kSubStateLights:
    case kSubStatePost:
    case kSubStateEnvironment:
    case kSubStateMaterials:
      setPropertyValues(PropertyMap(*currentPropertyMap(kind)));
      break;
    case kSubStateObjects:
      applyObjectValues(TransformMap(currentObjTm), VisibilityMap(currentObjVis), PivotMap(currentObjPivots));
      break;
    default:
      break;
  }
}

SubStatesManager::PropertyMap SubStatesManager::diffAgainstSubState(const PropertyMap& named,
                                                                    const PropertyMap& current) {
  return diffMaps(named, current, [](const zvdx::Variant& a, const zvdx::Variant& b) { return a == b; });
}

SubStatesManager::TransformMap SubStatesManager::diffAgainstSubState(const TransformMap& named,
                                                                     const TransformMap& current) {
  return diffMaps(named, current, sameTransform);
}

SubStatesManager::VisibilityMap SubStatesManager::diffAgainstSubState(const VisibilityMap& named,
                                                                      const VisibilityMap& current) {
  return diffMaps(named, current, [](bool a, bool b) { return a == b; });
}

SubStatesManager::PivotMap SubStatesManager::diffAgainstSubState(const PivotMap& named, const PivotMap& current) {
  return diffMaps(named, current, sameVector);
}

// --- Blending ---

namespace {

// A sun light's date and time on both sides of a blend.
struct SunDateTime {
  // Null means that the blended sub-states hold no date, or no time, for this light.
  zvdx::Property* dateProperty = nullptr;
  zvdx::Property* timeProperty = nullptr;
  zvdx::Variant::DateValue fromDate{0, 0, 0}, toDate{0, 0, 0};
  zvdx::Variant::TimeValue fromTime{0, 0, 0}, toTime{0, 0, 0};
};

constexpr int32_t kSunLightType = 10;

// Goes by the light's present "type" value and not by the sun mark that sorts properties into
// kinds.
bool isSunLight(const zvdx::PropertyOwner* owner) {
  if (!owner || !isLightClass(*owner)) return false;
  const zvdx::Property* type = owner->properties.find("type");
  return type && type->value.type == zvdx::Variant::Int && type->value.intValue() == kSunLightType;
}

// UTC has no daylight-saving jumps, so equal steps of a blend stay equal steps of clock time. A
// day or month out of range gives an invalid result, which the caller tests for.
QDateTime utcDateTime(const zvdx::Variant::DateValue& d, const zvdx::Variant::TimeValue& t) {
  return QDateTime(QDate(d.year, d.month, d.day), QTime(t.hour, t.minute, t.second, 0), Qt::UTC);
}

// Leaves out setValue, and the change handling it may start, when the property already has the
// value.
void setIfDifferent(zvdx::Property* p, const zvdx::Variant& v) {
  if (p->value != v) p->setValue(v);
}

}  // namespace

// t runs from 0, all of the first name, to 1, all of the second. Both ends are applied as ordinary
// sub-states, so a finished transition leaves the exact stored values, an applied name and a clear
// modified bit.
void SubStatesManager::blendSubStates(const std::string& from, const std::string& to, float t, SubStateType kind) {
  if (from == "NONE" && to == "NONE") return;
  const bool flagged = kind >= 0 && kind < 5;
  // The bit is cleared here as well because applyNamedSubState returns for "NONE" before it gets
  // to that.
  auto applyFully = [&](const std::string& name) {
    applyNamedSubState(name, kind);
    if (flagged) clearModified(kind);
  };
  if (t == 1.0f) return applyFully(to);
  if (t == 0.0f) return applyFully(from);
  // Materials switch at the end of the transition only.
  if (kind == kSubStateMaterials) return applyNamedSubState(from, kind);
  if (from == to) return applyFully(from);
  switch (kind) {
    case kSubStateLights:
      blendPropertySubStates(from, to, t, lightSubStates, currentLightValues);
      break;
    case kSubStatePost:
      blendPropertySubStates(from, to, t, postSubStates, currentPostValues);
      break;
    case kSubStateEnvironment:
      blendPropertySubStates(from, to, t, environmentSubStates, currentEnvironmentValues);
      break;
    case kSubStateObjects:
      blendObjectSubStates(from, to, t);
      break;
    // Other kinds leave before the lines below, which would index appliedNames with them.
    default:
      return;
  }
  // In between no name describes the kind: the next apply of any name is full.
  setModified(kind);
  appliedNames[size_t(kind)].clear();
}

void SubStatesManager::blendPropertySubStates(const std::string& from, const std::string& to, double t,
                                              Named<PropertyMap>& named, PropertyMap& current) {
  auto fromIt = named.find(from), toIt = named.find(to);
  // Both names need stored values; otherwise the scene and the current map stay as they are.
  if (fromIt == named.end() || toIt == named.end()) return;
  // Copies: setting values may record into the maps.
  const PropertyMap a = fromIt->second, b = toIt->second;
  const float tf = float(t);
  PropertyMap result;
  std::map<zvdx::PropertyOwner*, SunDateTime> suns;
  // Goes through the entries of the first sub-state. One that the second lacks takes its stored
  // value at once, whatever t is.
  for (const auto& [property, va] : a) {
    auto inB = b.find(property);
    if (inB == b.end()) {
      setIfDifferent(property, va);
      result[property] = va;
      continue;
    }
    const zvdx::Variant& vb = inB->second;
    // Date and time of a sun are gathered here and blended together further down. Blended singly,
    // a time going from 23:00 to 01:00 of the next day would run backwards through noon.
    if ((va.type == zvdx::Variant::Date || va.type == zvdx::Variant::Time) && isSunLight(property->owner)) {
      SunDateTime& sun = suns[property->owner];
      if (va.type == zvdx::Variant::Date) {
        sun.dateProperty = property;
        sun.fromDate = va.dateValue();
        sun.toDate = vb.dateValue();
      } else {
        sun.timeProperty = property;
        sun.fromTime = va.timeValue();
        sun.toTime = vb.timeValue();
      }
      continue;
    }
    if (va == vb) {
      setIfDifferent(property, va);
    } else {
      const zvdx::Variant v = va.lerp(vb, tf);
      // Skips the set when the blend has not moved off the first value and the property already
      // has it.
      if (v != va || v != property->value) property->setValue(v);
    }
    // Read back from the property, so current holds what it really took.
    result[property] = property->value;
  }
  for (auto& [owner, sun] : suns) {
    if (!sun.dateProperty && !sun.timeProperty) continue;
    // The side a sub-state does not hold stays as the light has it now.
    zvdx::Property* date = sun.dateProperty ? sun.dateProperty : owner->properties.find("date");
    zvdx::Property* time = sun.timeProperty ? sun.timeProperty : owner->properties.find("time");
    // Both ends get the same present date, so the span between them comes from the time alone; the
    // next line does the same for a missing time.
    if (!sun.dateProperty && date) sun.fromDate = sun.toDate = date->value.dateValue();
    if (!sun.timeProperty && time) sun.fromTime = sun.toTime = time->value.timeValue();
    const QDateTime da = utcDateTime(sun.fromDate, sun.fromTime);
    const QDateTime db = utcDateTime(sun.toDate, sun.toTime);
    // A project file can hold day 0 or month 13: such a sun keeps its date and time.
    if (!da.isValid() || !db.isValid()) continue;
    // From 1 June 22:00 to 2 June 02:00 is 14400 seconds; at t 0.5, 7200 are added and the sun
    // stands at 2 June 00:00. If the second moment is earlier the span is negative and the sun
    // moves back.
    const qint64 seconds = da.secsTo(db);
    // Multiplied as double: a float counts whole seconds exactly only up to about 16.7 million,
    // some 194 days.
    const QDateTime d = da.addSecs(qint64(double(seconds) * t));
    const QDate day = d.date();
    const QTime clock = d.time();
    // Null when the light has no such property; the other one is still set.
    if (date) {
      date->setValue(zvdx::Variant(zvdx::Variant::DateValue{day.day(), day.month(), day.year()}));
      result.emplace(date, date->value);
    }
    if (time) {
      time->setValue(zvdx::Variant(zvdx::Variant::TimeValue{clock.hour(), clock.minute(), clock.second()}));
      result.emplace(time, time->value);
    }
  }
  // Replaced as a whole after the last setValue, so values recorded into current during the blend
  // do not remain.
  current = std::move(result);
}
