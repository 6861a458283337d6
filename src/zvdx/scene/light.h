#pragma once
// The properties of a light as one block of pointers, one per position of
// the "Light" property class. Creating a light's property list binds every
// pointer at the position its description names; position 38 holds no
// property and position 39 the scene-sun mark. A Light exists only as the
// first part of a LightEx, whose placement and resources the queries read.
#include <cstddef>
#include <cstdint>

#include "utils/core/transform.h"
#include "zvdx/accel/blas_wrapper.h"

namespace zvdx {

struct HLSLLightData;
class Property;

class Light {
 public:
  static constexpr int32_t kBlockPositions = 105;
  static constexpr int32_t kEmptyPosition = 38;
  static constexpr int32_t kSceneSunPosition = 39;
  // The binding offset of a block position, relative to the Light part.
  static constexpr uint32_t kSkyFlag = 1;  // description user flag: a change recomputes a sun's sky
  static constexpr int64_t positionOffset(int32_t position) {
    return int64_t(position) * int64_t(sizeof(void*));
  }

  // General and shadows.
  Property* enabled = nullptr;
  Property* type = nullptr;
  Property* color = nullptr;
  Property* intensity = nullptr;
  Property* quantity = nullptr;
  Property* shadows = nullptr;
  Property* shadowBias = nullptr;
  Property* soft_shadows = nullptr;
  Property* soft_illumination = nullptr;
  Property* shadowRadius = nullptr;
  Property* area_speculars = nullptr;
  Property* affectDiffuse = nullptr;
  Property* affectSpecular = nullptr;
  Property* diffuse_contribution = nullptr;
  Property* specular_contribution = nullptr;
  Property* use_global_light_level = nullptr;
  // Projector texture.
  Property* use_texture = nullptr;
  Property* projector_tex_filepath = nullptr;
  Property* projector_tex_gamma = nullptr;
  // Sun and sky.
  Property* turbidity = nullptr;
  Property* ozone = nullptr;
  Property* size_multiplier = nullptr;
  Property* sky_model = nullptr;
  Property* horiz_illum = nullptr;
  Property* color_mode = nullptr;
  Property* ground_albedo = nullptr;
  Property* blend_angle = nullptr;
  Property* horizon_offset = nullptr;
  Property* water_vapour = nullptr;
  Property* sun_position_mode = nullptr;
  Property* altitude = nullptr;
  Property* azimuth = nullptr;
  Property* north_offset = nullptr;
  Property* geo_coordinates = nullptr;
  Property* date = nullptr;
  Property* time = nullptr;
  Property* time_zone = nullptr;
  Property* daylight_saving_time = nullptr;
  void* emptyPosition = nullptr;  // 38
  // 39: set while the light is the scene's sun (the environment's or the
  // default sun); the light panels treat that light apart.
  alignas(void*) uint8_t sceneSunMark = 0;
  // Decay and attenuation.
  Property* decay_type = nullptr;
  Property* decay_start = nullptr;
  Property* near_attenuation = nullptr;
  Property* near_attenuation_start = nullptr;
  Property* near_attenuation_end = nullptr;
  Property* far_attenuation = nullptr;
  Property* far_attenuation_start = nullptr;
  Property* far_attenuation_end = nullptr;
  // Area-shadow shape, cones and rectangle shape.
  Property* shadowShape = nullptr;
  Property* shadowRadius0 = nullptr;
  Property* shadowRadius1 = nullptr;
  Property* shadowRadius2 = nullptr;
  Property* overshoot = nullptr;
  Property* hotspot_spot = nullptr;
  Property* fallsize_spot = nullptr;
  Property* hotspot_direct = nullptr;
  Property* fallsize_direct = nullptr;
  Property* shape_type = nullptr;
  Property* rect_aspect = nullptr;
  // Spot cone details, barn doors and decay regions.
  Property* falloffType = nullptr;
  Property* decay = nullptr;
  Property* coneAngle = nullptr;
  Property* penumbraAngle = nullptr;
  Property* dropOff = nullptr;
  Property* barnDoor = nullptr;
  Property* barnDoorLeft = nullptr;
  Property* barnDoorRight = nullptr;
  Property* barnDoorTop = nullptr;
  Property* barnDoorBottom = nullptr;
  Property* useDecayRegions = nullptr;
  Property* startDistance1 = nullptr;
  Property* endDistance1 = nullptr;
  Property* startDistance2 = nullptr;
  Property* endDistance2 = nullptr;
  Property* startDistance3 = nullptr;
  Property* endDistance3 = nullptr;
  // IES.
  Property* ies_file = nullptr;
  Property* ies_intensity_mode = nullptr;
  Property* ies_override_file_shape = nullptr;
  Property* ies_light_shape = nullptr;
  Property* ies_light_width = nullptr;
  Property* ies_light_length = nullptr;
  Property* ies_light_height = nullptr;
  Property* ies_light_diameter = nullptr;
  Property* ies_light_shape_file = nullptr;
  Property* ies_light_width_file = nullptr;
  Property* ies_light_length_file = nullptr;
  Property* ies_light_height_file = nullptr;
  Property* ies_light_diameter_file = nullptr;
  Property* ies_prescribed_power = nullptr;
  Property* ies_integrated_power = nullptr;
  Property* ies_max_intensity = nullptr;
  // Rectangle, disc and mesh lights.
  Property* is_disc = nullptr;
  Property* u_size = nullptr;
  Property* v_size = nullptr;
  Property* directional = nullptr;
  Property* ignoreLightNormals = nullptr;
  Property* rect_has_texture = nullptr;
  Property* tex_resolution = nullptr;
  // Sphere, visibility and portals.
  Property* radius = nullptr;
  Property* invisible = nullptr;
  Property* affectReflections = nullptr;
  Property* noDecay = nullptr;
  Property* doubleSided = nullptr;
  Property* simpleLightPortal = nullptr;

  // The light's effective placement: the altitude/azimuth rotation in
  // position mode 1, the geolocated placement in modes 2 and 3 once the
  // light has a sun state.
  // For a sun light placed by geolocation, its time as a fraction of the
  // UTC day (may fall outside [0, 1)).
  double getUTCDayFraction() const;
  ZUtils::Transform getGizmoTransform() const;
  // The world-space box of the light's shape; the position for lights
  // without one.
  BLASBox getBoundingBox() const;
  // A light without position: directional kinds, and the 3ds Max
  // directional light without decay.
  bool isInfinite() const;
  // Rectangle and sphere lights: the orthonormal frame at the light's
  // position, and the record's size fields (a rectangle's corners c0..c3
  // too). Other kinds: identity at the origin.
  void getShapeFrame(ZUtils::Transform& frame, HLSLLightData& record) const;
};

static_assert(offsetof(Light, emptyPosition) == Light::positionOffset(Light::kEmptyPosition));
static_assert(offsetof(Light, sceneSunMark) == Light::positionOffset(Light::kSceneSunPosition));
static_assert(offsetof(Light, decay_type) == Light::positionOffset(40));
static_assert(offsetof(Light, simpleLightPortal) == Light::positionOffset(Light::kBlockPositions - 1));
static_assert(sizeof(Light) == size_t(Light::positionOffset(Light::kBlockPositions)));

}  // namespace zvdx
