#pragma once
// The scene's light object: the light's described properties (class
// "Light"), its placement, the resources it holds (IES profile, projector
// texture, texture-only material, sun state) and its bookkeeping towards the
// GPU. The scene's light table owns it; property changes reach the scene's
// light-change handler through the light's own observer.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/scene/light.h"

namespace zvdx {

class BLASWrapper;
class PropertyDescriptionsManager;
class Scene;
class SunLightState;

// Light kinds, the values of the "type" property.
enum LightType : int32_t {
  kLightOmni = 0,
  kLightSpot = 1,
  kLightDirect = 2,
  kLightMaxOmni = 3,
  kLightMaxSpot = 4,
  kLightMaxDirect = 5,
  kLightIES = 6,
  kLightRectangle = 7,
  kLightSphere = 8,
  kLightInfinite = 9,
  kLightSun = 10,
  kLightMesh = 11,
};

class LightEx : public Light, public MovableObject, public PropertyObserver {
 public:
  // The frame-sequence settings of the projector texture; the scene frame
  // is set by the loader.
  struct ProjectorFrames {
    int32_t frame = 0;
    int32_t sequence = 0;
    int32_t frameNumber = 0;
    int32_t frameOffset = 0;
    int32_t iflStartFrame = 0;
    float iflPlaybackRate = 1.0f;
    int32_t iflEndCondition = 0;
  };

  // The properties come from the scene's descriptions manager; a scene
  // without one gives a light without properties, whose readers see each
  // kind's zero. With `resetToDefaults` every property is assigned its
  // default, which runs the change hooks.
  LightEx(Scene* owner, bool resetToDefaults);
  ~LightEx() override;

  // A copy registered in the scene under `newObjectId`, its geometry placed
  // by `instanceId`: properties, placement and resources shared, no GPU
  // record yet.
  MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) override;
  void afterValueChange(Property& property) override;

  // Back to the state of a fresh light with default properties: the
  // properties are cleared (observers are told, then dropped) and made
  // again; the slot and the scene stay.
  void reset();

  // The change hooks' rules, also run by light translation.
  void updateSkyProperties();
  void updateIESShapeProperties();
  void updateIntensityQuantity();

  SunLightState* getSunState();
  void destroySunState();

  // Property values through the block; a missing property reads as zero.
  static bool boolOf(const Property* p);
  static int32_t intOf(const Property* p);
  static float floatOf(const Property* p);
  int32_t lightType() const { return intOf(Light::type); }
  // The luminous opening of an IES light in scene units: half extents,
  // opening kind and axis, and the shape code they came from.
  void getIESShape(ZUtils::Vector& halfExtents, int32_t& kind, int32_t& axis, int32_t& code) const;
  // The IES profile's summary, all zero without a profile.
  IESProfileInfo iesInfo() const;
  // The light holds a profile whose file was read.
  bool hasValidIES() const { return iesHandle.manager && iesHandle.manager->isValid(iesHandle); }

  uint8_t liveLinkMark = 0;  // the scene's live-link flag when the light was translated
  int32_t sourceAsset = -1;
  ZUtils::CharString name;
  int32_t geometryInstance = -1;  // instance of a rectangle, sphere or mesh light; -1 = none
  ZUtils::Transform transform;
  int32_t recordIndex = -1;  // GPU light record of the last upload; -1 = none
  int32_t slotIndex = -1;    // in the scene's light table
  IESHandle iesHandle;
  TextureHandle textureHandle;  // projector texture of the 3ds Max kinds
  ProjectorFrames frameSequence;
  int32_t textureMaterialId = kInvalidMaterialIndex;  // direct index k, looked up as ~k
  SunLightState* sunState = nullptr;
  ZUtils::Vector up{0.0f, 0.0f, 1.0f};
  uint8_t skyMark = 0;  // the sun made from the environment's sky
  bool deleted = false;

  // The light's mesh structure and its change marks.
  BLASWrapper* mesh = nullptr;
  bool meshDirty = false;
  bool gpuRecordDirty[2] = {false, false};
};

}  // namespace zvdx
