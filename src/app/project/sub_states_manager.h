#pragma once
// The values behind sub-state names. Per kind (lights, objects, materials,
// post, environment) the manager keeps what every named sub-state holds and
// the kind's current values: what the user edited or applied since. A
// sub-state is sparse: it holds only values that were recorded at some
// time, and the first recording of a value gives every named sub-state of
// its kind that lacks it the value from before the edit, so applying any of
// them later restores what it had when it was current.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/variant.h"

namespace zvdx {
class LightEx;
class Property;
class PropertyOwner;
class Scene;
class ToviraCore;
}  // namespace zvdx

class SceneStatesManager;

// 0 lights, 1 objects, 2 materials, 3 post, 4 environment, 5 none.
enum SubStateType : int32_t {
  kSubStateLights = 0,
  kSubStateObjects = 1,
  kSubStateMaterials = 2,
  kSubStatePost = 3,
  kSubStateEnvironment = 4,
  kSubStateNone = 5,
};

// How setObjectsTransform treats the scene and the maps.
enum SetObjTmAction : int32_t {
  ApplyAndRecord = 0,         // the move was made: named maps get the transform from before it
  RecordPrevious = 1,         // nothing moved yet: named maps get the present transform
  ApplyAndRecordCurrent = 2,  // the current maps take the present values; named maps stay
};

// One changed material assignment of an object: the material the object
// shows and the one given to its whole subtree (material indices, which are
// negative for BRDF records; kInvalidMaterialIndex for none).
struct ModifiedMaterialAssignment {
  QString name;
  zvdx::MovableUID objectId = zvdx::kInvalidMovableUID;
  int32_t currentMaterial = zvdx::kInvalidMaterialIndex;
  int32_t subtreeMaterial = zvdx::kInvalidMaterialIndex;
  bool operator==(const ModifiedMaterialAssignment&) const = default;
};

class TableOfModifiedMaterialAssignment {
 public:
  std::vector<ModifiedMaterialAssignment> records;  // grows by doubling
};

// What the manager needs of the application, which sits above this library.
class SubStatesApplication {
 public:
  virtual ~SubStatesApplication() = default;
  virtual void collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) = 0;
  virtual void applyMaterialAssignments(const TableOfModifiedMaterialAssignment& table) = 0;
  // Calls `visit` for id when it is a valid object (or unchecked) and then
  // for its descendants, parents first; stops where `visit` returns false.
  virtual void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                                 bool checkRange) = 0;
  virtual bool selectionIsEmpty() const = 0;
  virtual int currentTool() const = 0;
};

class SubStatesManager : public zvdx::PropertyObserver {
 public:
  using PropertyMap = std::map<zvdx::Property*, zvdx::Variant>;
  using TransformMap = std::map<zvdx::MovableUID, ZUtils::Transform>;
  using VisibilityMap = std::map<zvdx::MovableUID, bool>;
  using PivotMap = std::map<zvdx::MovableUID, ZUtils::Vector>;
  template <class M>
  using Named = std::map<std::string, M>;
  using ObjectIds = ZUtils::Table<zvdx::MovableUID, 100>;
  using ObjectsCallback = void (*)(void* app, const ObjectIds* objects);
  using VisibilityCallback = void (*)(void* app, const ObjectIds* objects, bool visible);

  static constexpr uint32_t kModifiedBit = 1;
  static constexpr uint32_t kNoneBit = 2;

  explicit SubStatesManager(SubStatesApplication* app);
  ~SubStatesManager() override;
  SubStatesManager(const SubStatesManager&) = delete;
  SubStatesManager& operator=(const SubStatesManager&) = delete;

  void clearKind(int kind);
  void clearAll();
  void stopObservingOwners();

  // --- Recording edits ---
  static int subStateTypeOfProperty(const zvdx::Property* property);
  // The light that owns the property; null for any other owner.
  static zvdx::LightEx* lightOfProperty(const zvdx::Property* property);
  // Values are kept under every name but "NONE".
  static bool holdsValues(const std::string& name) { return name != "NONE"; }
  // The property holds its new value; previous is the one before.
  void recordPropertyChange(zvdx::Property* property, const zvdx::Variant& previous);
  // The owner clears its property list: its properties leave every map.
  void propertiesDestroyed(zvdx::PropertyList& list) override;

  // --- Object values ---
  void setObjectsTransform(const ObjectIds* objects, const ZUtils::Transform& transform, SetObjTmAction action);
  void setObjectVisibility(zvdx::MovableUID id, bool previous, bool visible);
  void setObjectsPivot(const ObjectIds* objects, const ZUtils::Vector& displacement);
  void forgetObject(zvdx::MovableUID id);
  void applyObjectValues(const TransformMap& transforms, const VisibilityMap& visibilities, const PivotMap& pivots);

  // --- Working by name ---
  void captureSubState(const std::string& name, int kind);
  void applyNamedSubState(const std::string& name, int kind);
  void eraseSubState(const std::string& name, int kind);
  void renameSubStateValues(const std::string& oldName, const std::string& newName, int kind);
  void registerEmptySubState(const std::string& name, int kind);
  void storeObjectSubState(const std::string& name, const TransformMap& transforms, const VisibilityMap& visibilities,
                           const PivotMap& pivots);
  void storeMaterialAssignments(const std::string& name, const TableOfModifiedMaterialAssignment& table,
                                bool createNew);
  void collectMaterialAssignments(const std::string& name);
  // Puts values into a named map the way the model, the actions and the
  // project reader do, so that the property's owner is observed and the
  // value leaves when the property goes.
  void storeNamedValue(const std::string& name, int kind, zvdx::Property* property, const zvdx::Variant& value);
  void storeNamedValues(const std::string& name, int kind, const PropertyMap& values);

  // --- Blending along a camera transition ---
  // The scene between the kind's sub-states from (t = 0) and to (t = 1):
  // numbers, transforms and pivots in between, the rest as under from;
  // materials switch at the end. The kind is then modified, with no name.
  void blendSubStates(const std::string& from, const std::string& to, float t, SubStateType kind);
  void blendPropertySubStates(const std::string& from, const std::string& to, double t, Named<PropertyMap>& named,
                              PropertyMap& current);
  void blendObjectSubStates(const std::string& from, const std::string& to, double t);

  // --- Current values ---
  void applyAndRecordValues(int kind, const PropertyMap& values);
  void applyAndRecordValues(const TransformMap& transforms, const VisibilityMap& visibilities, const PivotMap& pivots);
  void reapplyCurrentValues(int kind);

  static PropertyMap diffAgainstSubState(const PropertyMap& named, const PropertyMap& current);
  static TransformMap diffAgainstSubState(const TransformMap& named, const TransformMap& current);
  static VisibilityMap diffAgainstSubState(const VisibilityMap& named, const VisibilityMap& current);
  static PivotMap diffAgainstSubState(const PivotMap& named, const PivotMap& current);

  // Gives the maps an entry, at the value the scene has now, for every value
  // of the kind that a named sub-state or the current maps hold and they
  // lack: what recording gives a sub-state that existed when those values
  // were first edited.
  void addPresentValues(int kind, PropertyMap& properties, TransformMap& transforms, VisibilityMap& visibility,
                        PivotMap& pivots);

  // The object maps of the sub-states, named and current.
  struct ObjectMaps {
    Named<TransformMap> transforms;
    Named<VisibilityMap> visibility;
    Named<PivotMap> pivots;
    TransformMap currentTransforms;
    VisibilityMap currentVisibility;
    PivotMap currentPivots;
  };
  ObjectMaps objectMaps() const {
    return {objTmSubStates, objVisSubStates, objPivotSubStates, currentObjTm, currentObjVis, currentObjPivots};
  }
  void setObjectMaps(const ObjectMaps& maps);

  // The scene's transform, visibility and pivot (in the object's own
  // coordinates) of every live object that a named sub-state or the current
  // maps hold; and those values given back where the scene differs, parents
  // before children, through the callbacks (which may record into the maps).
  void takeObjectValues(TransformMap& transforms, VisibilityMap& visibility, PivotMap& ownPivots);
  void giveBackObjectValues(const TransformMap& transforms, const VisibilityMap& visibility,
                            const PivotMap& ownPivots);

  // The kind's named and current property maps; null for objects and none.
  Named<PropertyMap>* namedPropertyMaps(int kind);
  PropertyMap* currentPropertyMap(int kind);
  // The scene the object values edit: the shown core's, or one given
  // directly where there is no core (tests, tools).
  zvdx::Scene* scene() const;
  void setScene(zvdx::Scene* s) { m_scene = s; }
  bool isModified(int kind) const { return kind >= 0 && kind < 5 && (kindFlags[kind] & kModifiedBit); }
  void setModified(int kind);
  void clearModified(int kind);

  std::array<uint32_t, 5> kindFlags{};
  SubStatesApplication* app;
  zvdx::ToviraCore* core = nullptr;
  SceneStatesManager* model = nullptr;  // told through applyToEditor when a modified bit changes
  Named<TransformMap> objTmSubStates;
  Named<VisibilityMap> objVisSubStates;
  Named<PivotMap> objPivotSubStates;
  Named<std::shared_ptr<TableOfModifiedMaterialAssignment>> materialSubStates;
  Named<PropertyMap> materialRenderOptionsSubStates;
  Named<PropertyMap> lightSubStates;
  Named<PropertyMap> environmentSubStates;
  Named<PropertyMap> postSubStates;
  PropertyMap currentLightValues;
  PropertyMap currentEnvironmentValues;
  PropertyMap currentPostValues;
  TransformMap currentObjTm;
  VisibilityMap currentObjVis;
  PivotMap currentObjPivots;
  PropertyMap currentMaterialRenderOptions;
  ObjectsCallback markTransformsChanged = nullptr;
  ObjectsCallback markPivotsChanged = nullptr;
  VisibilityCallback updateVisibility = nullptr;
  // Whether the application shows the object; groups have no instance whose
  // visibility the scene could tell. Without it the scene's answer counts.
  bool (*objectShown)(void* app, zvdx::MovableUID id) = nullptr;
  void* callbackApp = nullptr;  // the first argument of the three callbacks
  std::array<std::string, 5> appliedNames;
  ZUtils::HashSet<zvdx::MovableUID> objectsInObjectSubStates;
  ZUtils::HashSet<zvdx::MovableUID> objectsInMaterialSubStates;
  ZUtils::HashMap<zvdx::Property*, int32_t> propertyKinds;
  ZUtils::HashSet<zvdx::PropertyOwner*> observedOwners;

 private:
  zvdx::Scene* m_scene = nullptr;
  void applyPropertySubState(const std::string& name, Named<PropertyMap>& named, PropertyMap& current);
  static void setPropertyValues(const PropertyMap& values);
  // Enters the property with its kind and observes its owner.
  void track(zvdx::Property* property, int kind);
  void applyToEditor();
};
