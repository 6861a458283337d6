// The property class "Light": the descriptions every light object
// instantiates, in the order of the light's property block, with their
// presentation. The hooks and setters live in light_property_hooks.cpp.
#include <bit>
#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light.h"
#include "zvdx/scene/light_property_hooks.h"
#include "zvdx/scene/light_time_zones.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

using Items = std::initializer_list<std::pair<const char*, int32_t>>;

// Adds descriptions at their block positions under one flag context.
class LightDescs {
 public:
  // The class is looked up once here, so each later add files its description under the same light
  // class.
  explicit LightDescs(PropertyDescriptionsManager& m) : manager(m) {
    classSpec.className = manager.getClass(objectTypeName(kObjectLight));
  }

  // The position is a number in the light's property block, which Light::positionOffset turns into
  // an offset, so it must match the block's layout. The reference lets the caller set up ranges,
  // texts and hooks right after registering.
  PropertyDesc& add(int32_t position, const char* name, const Variant& value, const char* label = nullptr) {
    PropertyDesc* d = manager.addPropertyDesc(classSpec, Light::positionOffset(position), name, value, label);
    // The caller's settings for a repeated name land in scratch and leave the registered
    // description as it was.
    return d ? *d : scratch;  // a name registered twice keeps its first description
  }

  // Passed to each addPropertyDesc call, so a flag set here stays in force for the descriptions
  // that follow until it is set back to 0.
  PropertyClassSpec classSpec;

 private:
  PropertyDescriptionsManager& manager;
  PropertyDesc scratch;
};

// Sets the soft range and leaves min and max alone. A shadowRadius, for example, gets 0 to 100
// from here and 0 to FLT_MAX from limits.
void slider(PropertyDesc& d, float lo, float hi) {
  d.softMin = Variant(lo);
  d.softMax = Variant(hi);
}
void limits(PropertyDesc& d, float lo, float hi) {
  d.min = Variant(lo);
  d.max = Variant(hi);
}
// For properties whose slider spans everything they accept, such as a contribution from 0 to 1;
// the others call slider and limits with different bounds.
void sliderAndLimits(PropertyDesc& d, float lo, float hi) { d.setRange(Variant(lo), Variant(hi)); }
void items(PropertyDesc& d, Items list) {
  for (const auto& [label, value] : list) d.addEnumItem(label, value, nullptr);
}
// A description holds one change hook, so a second call for the same description replaces the
// first.
void hook(PropertyDesc& d, PropertyDesc::ChangeHook h) { d.onChanged = std::move(h); }

// A length shown doubled: the half size is stored.
void shownDoubled(PropertyDesc& d) {
  // The two conversions must stay inverse to each other: a stored 1.0 is shown as 2.0, and an
  // entered 3.0 is stored as 1.5. Changing one alone would make a value drift each time it is
  // shown and entered again.
  d.toDisplay = [](const Variant& v) { return Variant(v.floatValue() * 2.0f); };
  d.toStored = [](const Variant& v) { return Variant(v.floatValue() * 0.5f); };
}

// An angle stored in radians, shown and limited in degrees.
void radiansShownInDegrees(PropertyDesc& d, float lo, float hi) {
  // The bounds are in degrees while the defaults given to add are in radians. The falloff default
  // of 1.0, for example, is about 57.3 degrees within its range of 0 to 180.
  d.setQuantity_angleInRadians();
  sliderAndLimits(d, lo, hi);
}

// The slider covers 0 to 0.1 m in a hundred steps of 0.001; the hard limit leaves room for larger
// openings.
void iesSize(PropertyDesc& d) {
  d.setSuffix(" m");
  d.step = Variant(0.001f);
  slider(d, 0.0f, 0.1f);
  limits(d, 0.0f, FLT_MAX);
}

// Runs from position 0 to 104 and uses the class spec as running state, so moving a block across a
// flag assignment changes the flags of its properties. Positions 38 and 39 get no description
// here.
void registerDescriptions(PropertyDescriptionsManager& manager) {
  LightDescs L(manager);
  // Put into the class spec before position 19 and taken out after position 37, so the sun and sky
  // properties between carry it. The color and the intensity are registered without it and have it
  // added by name at the end.
  const uint32_t sky = Light::kSkyFlag;

  // General and shadows.
  L.add(0, "enabled", Variant(true));
  // The same hook also serves shadows, soft_shadows and shadowShape, so a change to one of these
  // four runs the same rules.
  hook(L.add(1, "type", Variant(int32_t(0))), lightShadowGroupHook);
  L.add(2, "color", Variant(ZUtils::Color(1, 1, 1))).setTooltip("Light color");
  {
    PropertyDesc& d = L.add(3, "intensity", Variant(1.0f));
    d.setTooltip("Light intensity multiplier");
    limits(d, 0.0f, FLT_MAX);
    const std::pair<const char*, const char*> variants[] = {
        {"Luminous power", " lm"}, {"Luminance", " lm/m2/sr"}, {"Radiant power", " W"},
        {"Radiance", " W/m2/sr"},  {"Max intensity", " cd"},   {"Integrated power", " lm"},
        {"Target power", " lm"}};
    // Entry i becomes text variant i + 1: "Luminous power" is 1 and "Target power" is 7, while the
    // texts at index 0 are left alone. The bound of 7 must follow the length of the table.
    for (int i = 0; i < 7; ++i) {
      d.setTextVariant(i + 1, variants[i].first, variants[i].second, "");
      // The tooltip passed above is empty, and this flag marks the variant as having one all the
      // same.
      d.textVariants[i + 1].hasTooltip = true;
    }
  }
  hook(L.add(4, "quantity", Variant(int32_t(0))), lightQuantityHook);
  hook(L.add(5, "shadows", Variant(true)), lightShadowGroupHook);
  {
    // Has a soft range only; no hard minimum or maximum is set, and negative values are part of
    // the slider.
    PropertyDesc& d = L.add(6, "shadowBias", Variant(0.0f));
    d.step = Variant(0.001f);
    slider(d, -0.1f, 0.1f);
    d.setSuffix(" bias");
  }
  hook(L.add(7, "soft_shadows", Variant(false)), lightShadowGroupHook);
  L.add(8, "soft_illumination", Variant(false))
      .setTooltip(
          "This option applies only to IES lights. In Zorv for 3ds Max, this is the 'Use light shape - For "
          "illumination and shadows' option.");
  {
    PropertyDesc& d = L.add(9, "shadowRadius", Variant(0.0f));
    d.step = Variant(0.01f);
    slider(d, 0.0f, 100.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  L.add(10, "area_speculars", Variant(true));
  hook(L.add(11, "affectDiffuse", Variant(true)), lightAffectDiffuseHook);
  hook(L.add(12, "affectSpecular", Variant(true)), lightAffectSpecularHook);
  // Both weights share one setup, so they keep the same default of 1, step of 0.001 and range of 0
  // to 1.
  for (auto [position, name] :
       {std::pair{13, "diffuse_contribution"}, std::pair{14, "specular_contribution"}}) {
    PropertyDesc& d = L.add(position, name, Variant(1.0f));
    d.step = Variant(0.001f);
    sliderAndLimits(d, 0.0f, 1.0f);
  }
  L.add(15, "use_global_light_level", Variant(true), "Use global mult.");

  // Projector texture.
  hook(L.add(16, "use_texture", Variant(false)), lightTextureHook);
  {
    PropertyDesc& d = L.add(17, "projector_tex_filepath", Variant(ZUtils::CharString()));
    // The formats are given twice, here as single patterns and below in the dialog's filter
    // string, so a new image format has to go into both.
    for (const char* pattern : {"*.exr", "*.hdr", "*.png", "*.jpg", "*.jpeg"}) d.addFileFilter(pattern);
    d.fileButtonText = "Load projector tex";
    d.fileDialogCaption = "Open image file";
    d.fileDialogFilter = "Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)";
    d.emptyText = "<no projector tex>";
    d.liveTextUpdate = false;  // a path picked from the recent files is not applied
  }
  items(L.add(18, "projector_tex_gamma", Variant(int32_t(1)), "Image gamma"),
        {{"Linear", 0}, {"sRGB", 1}, {"Auto", 2}});

  // Sun and sky.
  L.classSpec.categoryFlags = sky;
  {
    // The slider stops at 10 while the hard limit is 20; both begin at 2, which is therefore the
    // lowest value accepted.
    PropertyDesc& d = L.add(19, "turbidity", Variant(2.5f));
    d.step = Variant(0.01f);
    slider(d, 2.0f, 10.0f);
    limits(d, 2.0f, 20.0f);
  }
  {
    PropertyDesc& d = L.add(20, "ozone", Variant(0.35f));
    d.step = Variant(0.01f);
    sliderAndLimits(d, 0.0f, 1.0f);
  }
  {
    PropertyDesc& d = L.add(21, "size_multiplier", Variant(1.0f), "Sun size mult");
    d.step = Variant(0.01f);
    slider(d, 0.0f, 10.0f);
    limits(d, 0.0f, 1000.0f);
  }
  {
    // The default of 3 selects "Hosek et al." by its value in the list below, so renumbering the
    // items would change the default model.
    PropertyDesc& d = L.add(22, "sky_model", Variant(int32_t(3)));
    items(d, {{"Preetham el al.", 0},
              {"CIE Clear", 1},
              {"CIE Overcast", 2},
              {"Hosek et al.", 3},
              {"PRG Clear Sky", 4}});
    hook(d, lightSkyHook);
  }
  {
    PropertyDesc& d = L.add(23, "horiz_illum", Variant(25000.0f), "Indirect hor illum");
    d.step = Variant(1.0f);
    slider(d, 0.0f, 50000.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  items(L.add(24, "color_mode", Variant(int32_t(0))), {{"Filter", 0}, {"Direct", 1}, {"Override", 2}});
  L.add(25, "ground_albedo", Variant(ZUtils::Color(0.2f, 0.2f, 0.2f)))
      .setTooltip("Reflective property of the \"ground\". Affects sky-dome brightness and color.");
  // The bit_cast reads the constant's bits as a float, which fixes the default of blend_angle to
  // the last bit. Both entries are already in degrees, so unlike the cone angles they need no
  // conversion from radians.
  for (auto [position, name, value] : {std::tuple{26, "blend_angle", std::bit_cast<float>(0x40B7A749u)},
                                       std::tuple{27, "horizon_offset", 0.0f}}) {
    PropertyDesc& d = L.add(position, name, Variant(value));
    d.setQuantity_angleInDegrees();
    d.step = Variant(0.01f);
    slider(d, 0.0f, 20.0f);
    limits(d, 0.0f, 90.0f);
  }
  L.add(28, "water_vapour", Variant(2.0f));
  {
    PropertyDesc& d = L.add(29, "sun_position_mode", Variant(int32_t(0)));
    items(d, {{"Manual", 0}, {"Altitude/Azimuth", 1}, {"Geolocation", 2}, {"Animated Geolocation", 3}});
    hook(d, lightSunPositionHook);
  }
  {
    PropertyDesc& d = L.add(30, "altitude", Variant(10.0f));
    d.setQuantity_angleInDegrees();
    // The negative lower bound lets the sun go up to 15 degrees below the horizon, and 90 puts it
    // at the zenith.
    sliderAndLimits(d, -15.0f, 90.0f);
  }
  {
    PropertyDesc& d = L.add(31, "azimuth", Variant(135.0f));
    d.setQuantity_angleInDegrees();
    sliderAndLimits(d, 0.0f, 360.0f);
    // The range is one full turn whose two ends are the same direction, so the value may run on
    // from 360 to 0.
    d.wrapAround = true;
  }
  {
    PropertyDesc& d = L.add(32, "north_offset", Variant(0.0f));
    d.setTooltip("Changes the cardinal direction used for positioning the sun according to date and time");
    d.setQuantity_angleInDegrees();
    sliderAndLimits(d, 0.0f, 360.0f);
    d.wrapAround = true;
  }
  // The date goes before the place.
  L.add(34, "date", Variant(Variant::DateValue{1, 1, 2024}), "Day / Month / Year");
  // Registered after position 34 although its own position is 33. The position alone fixes the
  // place in the block, so the order of the calls is free to differ from it.
  L.add(33, "geo_coordinates", Variant(ZUtils::Vector2(42.65f, 23.395f)), "Geo coordinates");
  L.add(35, "time", Variant(Variant::TimeValue{12, 0, 0}), "Hours / Minutes");
  {
    // The stored value is the row number in kLightTimeZones, so inserting or moving a row changes
    // which zone the default 17 and other stored values select.
    PropertyDesc& d = L.add(36, "time_zone", Variant(int32_t(17)));
    for (int32_t i = 0; i < kLightTimeZoneCount; ++i)
      d.addEnumItem(kLightTimeZones[i].text, i, kLightTimeZones[i].key);
  }
  L.add(37, "daylight_saving_time", Variant(false));
  L.classSpec.categoryFlags = 0;

  // Decay and attenuation.
  {
    PropertyDesc& d = L.add(40, "decay_type", Variant(int32_t(0)));
    items(d, {{"None", 0}, {"Inverse", 1}, {"Inverse square", 2}});
    hook(d, lightDecayTypeHook);
  }
  {
    PropertyDesc& d = L.add(41, "decay_start", Variant(1.0f));
    d.step = Variant(0.01f);
    slider(d, 0.0f, 100.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  // Each row gives the position of the switch, and its start and end follow at the next two
  // positions: near takes 42, 43 and 44, far takes 45, 46 and 47.
  const struct {
    int32_t position;
    const char *name, *start, *end;
    PropertyDesc::ChangeHook hook;
    PropertyDesc::Setter startSetter, endSetter;
  } attenuations[] = {{42, "near_attenuation", "near_attenuation_start", "near_attenuation_end",
                       lightNearAttenuationHook, lightNearStartSetter, lightNearEndSetter},
                      {45, "far_attenuation", "far_attenuation_start", "far_attenuation_end",
                       lightFarAttenuationHook, lightFarStartSetter, lightFarEndSetter}};
  for (const auto& a : attenuations) {
    hook(L.add(a.position, a.name, Variant(false)), a.hook);
    // The reference s is used again after the next add, so the manager must not move existing
    // descriptions when it adds one.
    PropertyDesc& s = L.add(a.position + 1, a.start, Variant(0.0f));
    PropertyDesc& e = L.add(a.position + 2, a.end, Variant(0.0f));
    for (PropertyDesc* d : {&s, &e}) {
      slider(*d, 0.0f, 100.0f);
      limits(*d, 0.0f, FLT_MAX);
    }
    // The two distances are assigned through setters of their own, while the switch above them has
    // a change hook instead.
    s.setter = a.startSetter;
    e.setter = a.endSetter;
  }

  // Area-shadow shape, cones and rectangle shape.
  {
    PropertyDesc& d = L.add(48, "shadowShape", Variant(int32_t(0)));
    items(d, {{"Box", 0}, {"Sphere", 1}});
    hook(d, lightShadowGroupHook);
  }
  for (auto [position, name, label] :
       {std::tuple{49, "shadowRadius0", "U size"}, std::tuple{50, "shadowRadius1", "V size"},
        std::tuple{51, "shadowRadius2", "W size"}}) {
    PropertyDesc& d = L.add(position, name, Variant(0.0f), label);
    slider(d, 0.0f, 100.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  L.add(52, "overshoot", Variant(false));
  {
    // The spot pair holds angles, and each of the two has its own setter through which assignments
    // pass. The defaults are 0 for the hotspot and 1 radian for the falloff.
    PropertyDesc& hot = L.add(53, "hotspot_spot", Variant(0.0f), "Hotspot");
    radiansShownInDegrees(hot, 0.0f, 180.0f);
    hot.setter = lightHotspotSpotSetter;
    PropertyDesc& fall = L.add(54, "fallsize_spot", Variant(1.0f), "Falloff");
    radiansShownInDegrees(fall, 0.0f, 180.0f);
    fall.setter = lightFallsizeSpotSetter;
  }
  {
    // Unlike the spot pair these are not angles, so they are stored and shown alike, with a slider
    // up to 1000 and no upper bound short of FLT_MAX.
    PropertyDesc& hot = L.add(55, "hotspot_direct", Variant(0.0f), "Hotspot");
    PropertyDesc& fall = L.add(56, "fallsize_direct", Variant(1.0f), "Falloff");
    for (PropertyDesc* d : {&hot, &fall}) {
      slider(*d, 0.0f, 1000.0f);
      limits(*d, 0.0f, FLT_MAX);
    }
    hot.setter = lightHotspotDirectSetter;
    fall.setter = lightFallsizeDirectSetter;
  }
  {
    PropertyDesc& d = L.add(57, "shape_type", Variant(int32_t(0)));
    items(d, {{"Circle", 0}, {"Rectangle", 1}, {"Smooth rectangle", 2}});
    hook(d, lightShapeTypeHook);
  }
  {
    PropertyDesc& d = L.add(58, "rect_aspect", Variant(1.0f), "Rect. aspect");
    d.step = Variant(0.01f);
    // Starting at 0.001 keeps the slider off a ratio of zero, while the hard limit below begins at
    // 0.
    slider(d, 0.001f, 100.0f);
    limits(d, 0.0f, FLT_MAX);
  }

  // Spot cone details, barn doors and decay regions.
  items(L.add(59, "falloffType", Variant(int32_t(0))), {{"Linear", 0}, {"Smooth", 1}});
  {
    PropertyDesc& d = L.add(60, "decay", Variant(2.0f), "Decay power");
    d.step = Variant(0.01f);
    slider(d, 0.0f, 3.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  radiansShownInDegrees(L.add(61, "coneAngle", Variant(1.0f)), 0.0f, 180.0f);
  // The one cone angle here that may be negative: its range of -180 to 180 degrees lies on both
  // sides of zero, where coneAngle begins at 0.
  radiansShownInDegrees(L.add(62, "penumbraAngle", Variant(0.0f)), -180.0f, 180.0f);
  limits(L.add(63, "dropOff", Variant(0.0f), "Dropoff"), 0.0f, FLT_MAX);
  hook(L.add(64, "barnDoor", Variant(false), "Enable barn door"), lightBarnDoorHook);
  // The shared default of 0.349066 radians is 20 degrees, inside the shown range of -90 to 90.
  for (auto [position, name, label] :
       {std::tuple{65, "barnDoorLeft", "Left"}, std::tuple{66, "barnDoorRight", "Right"},
        std::tuple{67, "barnDoorTop", "Top"}, std::tuple{68, "barnDoorBottom", "Bottom"}})
    radiansShownInDegrees(L.add(position, name, Variant(0.349066f), label), -90.0f, 90.0f);
  hook(L.add(69, "useDecayRegions", Variant(false), "Enable decay regions"), lightDecayRegionsHook);
  // The defaults rise from entry to entry and give three separate regions: 1 to 2, 3 to 6 and 8 to
  // 10. The limits apply to each distance alone and do not tie a start to its end.
  for (auto [position, name, value] :
       {std::tuple{70, "startDistance1", 1.0f}, std::tuple{71, "endDistance1", 2.0f},
        std::tuple{72, "startDistance2", 3.0f}, std::tuple{73, "endDistance2", 6.0f},
        std::tuple{74, "startDistance3", 8.0f}, std::tuple{75, "endDistance3", 10.0f}}) {
    PropertyDesc& d = L.add(position, name, Variant(value));
    slider(d, 0.0f, 1000.0f);
    limits(d, 0.0f, FLT_MAX);
  }

  // IES.
  {
    PropertyDesc& d = L.add(76, "ies_file", Variant(ZUtils::CharString()), "IES file");
    d.addFileFilter("*.ies");
    d.fileButtonText = "Load IES file";
    d.fileDialogCaption = "Open Photometric file";
    d.fileDialogFilter = "Photometric files (*.ies)";
    d.emptyText = "<no IES profile>";
    hook(d, lightIESFileHook);
  }
  {
    PropertyDesc& d = L.add(77, "ies_intensity_mode", Variant(int32_t(0)), "Intensity mode");
    // The items are listed in display order, not by value: "Rescale integrated power" comes second
    // but stores 2. Code that reads the mode must compare these values, not places in the list.
    items(d, {{"Intensity from file", 0},
              {"Rescale integrated power", 2},
              {"Rescale prescribed power", 1},
              {"Rescale intensity", 3}});
    // This property has both: the setter takes part in the assignment and the hook answers the
    // change.
    d.setter = lightIESIntensityModeSetter;
    hook(d, lightIESIntensityModeHook);
  }
  hook(L.add(78, "ies_override_file_shape", Variant(false), "Override shape"), lightIESShapeHook);
  PropertyDesc& shape = L.add(79, "ies_light_shape", Variant(int32_t(0)), "Shape");
  // The value of an item is its index in kLightIESShapes, so the order of that table decides what
  // a stored shape code means.
  for (int32_t i = 0; i < kLightIESShapeCount; ++i) shape.addEnumItem(kLightIESShapes[i].name, i, nullptr);
  shape.setTooltip("The shape of the light for area shadows.");
  hook(shape, lightIESShapeHook);
  for (auto [position, name, label] :
       {std::tuple{80, "ies_light_width", "Width"}, std::tuple{81, "ies_light_length", "Length"},
        std::tuple{82, "ies_light_height", "Height"}, std::tuple{83, "ies_light_diameter", "Diameter"}})
    iesSize(L.add(position, name, Variant(0.0f), label));
  // Holds for positions 84 to 91, the values that come from the profile, until the flags are set
  // back to 0 below. Without that reset is_disc and the later light properties would be read-only
  // too.
  L.classSpec.flags = PropertyDesc::ReadOnly;
  // Copies the list filled above, so a code from the file shows the same name as the editable
  // shape. The copy has to come after the loop that fills it.
  L.add(84, "ies_light_shape_file", Variant(int32_t(0)), "Shape").enumItems = shape.enumItems;
  for (auto [position, name, label] :
       {std::tuple{85, "ies_light_width_file", "Width"}, std::tuple{86, "ies_light_length_file", "Length"},
        std::tuple{87, "ies_light_height_file", "Height"},
        std::tuple{88, "ies_light_diameter_file", "Diameter"}})
    L.add(position, name, Variant(0.0f), label).setSuffix(" m");
  {
    PropertyDesc& d = L.add(89, "ies_prescribed_power", Variant(0.0f), "Prescribed power");
    d.setSuffix(" lumens");
    d.setTooltip(
        "This is the luminous flux (power) reported in the IES file. This value might not match the "
        "actual(integrated) power of the light as determined by the scanned intensity web !");
  }
  {
    PropertyDesc& d = L.add(90, "ies_integrated_power", Variant(0.0f), "Integrated power");
    d.setSuffix(" lumens");
    d.setTooltip(
        "This is the luminous flux (power) computed by Zorv/Solvane based on the intensity web stored in the "
        "IES "
        "file.");
  }
  {
    PropertyDesc& d = L.add(91, "ies_max_intensity", Variant(0.0f), "Max intensity");
    d.setSuffix(" candelas");
    d.setTooltip(
        "This is the maximum intensity value of all values stored in the intensity photometric web.");
  }
  L.classSpec.flags = 0;

  // Rectangle, disc and mesh lights.
  hook(L.add(92, "is_disc", Variant(false), "Disc"), lightDiscHook);
  PropertyDesc& uSize = L.add(93, "u_size", Variant(1.0f), "Width");
  PropertyDesc& vSize = L.add(94, "v_size", Variant(1.0f), "Height");
  // The width takes its conversions from the height just below, so this call must come first. Both
  // defaults of 1.0 are half sizes, which makes a new rectangle show as 2 by 2.
  shownDoubled(vSize);
  uSize.toDisplay = vSize.toDisplay;
  uSize.toStored = vSize.toStored;
  for (PropertyDesc* d : {&uSize, &vSize}) {
    slider(*d, 0.0f, 10.0f);
    limits(*d, 0.0f, FLT_MAX);
  }
  {
    PropertyDesc& d = L.add(95, "directional", Variant(0.0f), "Directionality");
    d.step = Variant(0.001f);
    sliderAndLimits(d, 0.0f, 1.0f);
  }
  L.add(96, "ignoreLightNormals", Variant(true));
  hook(L.add(97, "rect_has_texture", Variant(false)), lightTextureHook);
  {
    PropertyDesc& d = L.add(98, "tex_resolution", Variant(int32_t(512)), "Texture resolution (min)");
    // The step and both bounds are made as int32_t to hold the same type as the default of 512.
    d.step = Variant(int32_t(1));
    d.setRange(Variant(int32_t(1)), Variant(int32_t(8192)));
    d.setTooltip(
        "If multiple lights share the same texture, the largest of the resolutions specified in each light "
        "will be "
        "used.");
  }

  // Sphere, visibility and portals.
  {
    PropertyDesc& d = L.add(99, "radius", Variant(1.0f));
    slider(d, 0.0f, 10.0f);
    limits(d, 0.0f, FLT_MAX);
  }
  L.add(100, "invisible", Variant(false));
  L.add(101, "affectReflections", Variant(true));
  L.add(102, "noDecay", Variant(false));
  L.add(103, "doubleSided", Variant(false));
  hook(L.add(104, "simpleLightPortal", Variant(false), "Simple portal"), lightPortalHook);

  // The colour and the intensity also feed a sun's sky.
  for (const char* name : {"color", "intensity"})
    if (PropertyDesc* d = manager.findPropertyDesc(L.classSpec.className, name)) d->categoryFlags |= sky;
}

}  // namespace

// Call it for each descriptions manager before lights are made from it, as a light's property
// block is built from these descriptions.
void Scene::createLightPropertyDescs(PropertyDescriptionsManager& manager) {
  const ZUtils::InternedString className = manager.getClass(objectTypeName(kObjectLight));
  // A manager that already describes the class is left as it is, so a repeated call adds nothing.
  if (manager.classDescriptions(className)) return;
  // This set is reached through a static function and not through the manager, so the class id
  // entered here is not tied to one manager.
  MovableObject::movablePropertyClasses().insert(className.id());
  registerDescriptions(manager);
}

}  // namespace zvdx
