// The property class "Light": its descriptions and their block positions,
// the change hooks on real light objects, and the setters as the user edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx::testing {
namespace {

// Checks the descriptions first as a table and then through lights bound to them. The fixture
// registers the class before it builds the scene, so a light from newLight() already carries its
// properties. From there values take two ways: setValue() stores one and runs the change hooks,
// which enable or disable dependent properties, while setValueFromDisplay() also converts units,
// clamps and lets a setter adjust neighbouring properties. Tests of the setters therefore prepare
// with the first and edit with the second.
constexpr float kDescsPi = 3.1415927f;

// Returns the manager's own table by reference, so a second registration shows up in it. The class
// must be registered, because the lookup result is dereferenced unchecked.
const ZUtils::Table<PropertyDesc*, 100>& lightDescs(PropertyDescriptionsManager& m) {
  return *m.classDescriptions(m.getClass("Light"));
}

// Offsets are in bytes and positions in pointers, so with 8-byte pointers an offset of 16 is
// position 2.
int32_t positionOf(const PropertyDesc& d) { return int32_t(d.bindingOffset / int64_t(sizeof(void*))); }

// A property that does not exist counts as inactive, so an unbound member fails an expectation
// instead of crashing the test.
bool activeOf(const Property* p) { return p && p->isEnabled(); }

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LightPropertyDescs : public LightSceneTest {};

// Position and order of description are separate things: the offset decides where a property is
// bound, the order in the table where it is listed.
TEST_F(LightPropertyDescs, Registration_FillsPositionsZeroTo104InBlockOrderOnce) {
  const auto& descs = lightDescs(descriptions);
  // The 105 positions from 0 to 104, less 38 and 39, leave 103 descriptions.
  ASSERT_EQ(descs.count, 103);
  std::vector<int32_t> order;
  for (const PropertyDesc* d : descs) {
    // positionOf() divides and would silently round an offset that is not a multiple of the
    // pointer size.
    EXPECT_EQ(d->bindingOffset % int64_t(sizeof(void*)), 0) << d->name.ptr();
    order.push_back(positionOf(*d));
  }
  // Block order, except that the date comes before the place.
  std::vector<int32_t> expected;
  // Positions 38 and 39 hold no properties, so no description may claim them.
  for (int32_t p = 0; p < 105; ++p)
    if (p != 38 && p != 39) expected.push_back(p);
  // Both indices lie before the gap, where index and position agree. After the swap index 33 holds
  // position 34, the date, and index 34 holds position 33.
  std::swap(expected[33], expected[34]);
  EXPECT_EQ(order, expected);
  EXPECT_STREQ(descs[33]->name.ptr(), "date");
  EXPECT_STREQ(descs[34]->name.ptr(), "geo_coordinates");

  // SetUp() has registered the class once already, so this second call must leave the table as it
  // is.
  Scene::createLightPropertyDescs(descriptions);
  EXPECT_EQ(lightDescs(descriptions).count, 103);
  EXPECT_TRUE(MovableObject::movablePropertyClasses().contains(descriptions.getClass("Light").id()));
  EXPECT_STREQ(objectTypeName(1), "Light");
  EXPECT_STREQ(objectTypeName(4), "MultiMatte");
  EXPECT_STREQ(objectTypeName(0), "Unknown");
}

// Samples texts, items and defaults, then checks the flags of every description by its position.
TEST_F(LightPropertyDescs, LabelsFlagsAndItems_AreThoseOfTheTables) {
  const ZUtils::InternedString cls = descriptions.getClass("Light");
  // Yields null for an unknown name, which is why the loop asserts the pointer before it reads the
  // label.
  auto desc = [&](const char* name) { return descriptions.findPropertyDesc(cls, name); };
  const struct {
    const char* name;
    const char* label;
  } labels[] = {{"shadowBias", "Shadow bias"},
                {"startDistance1", "Start distance 1"},
                {"use_global_light_level", "Use global mult."},
                {"projector_tex_gamma", "Image gamma"},
                {"tex_resolution", "Texture resolution (min)"},
                {"ies_light_shape_file", "Shape"},
                {"date", "Day / Month / Year"}};
  for (const auto& l : labels) {
    ASSERT_TRUE(desc(l.name)) << l.name;
    EXPECT_STREQ(desc(l.name)->label.ptr(), l.label) << l.name;
  }
  EXPECT_STREQ(desc("sky_model")->enumItems[0].label.ptr(), "Preetham el al.");
  EXPECT_EQ(desc("sky_model")->defaultValue.intValue(), 3);

  const PropertyDesc& zones = *desc("time_zone");
  // The value of a zone is an index into this list and not an hour offset: 0 is UTC-12, 17 is
  // UTC+2 and 34 is UTC+14. Inserting an item would shift the meaning of stored values.
  ASSERT_EQ(zones.enumItems.count, 35);
  EXPECT_STREQ(zones.enumItems[0].jsonName.ptr(), "gmt_minus_1200");
  EXPECT_STREQ(zones.enumItems[34].jsonName.ptr(), "gmt_plus_1400");
  EXPECT_STREQ(zones.enumItems[17].label.ptr(),
               "(GMT + 2:00) Eastern European Time, Sofia, Cairo, Istanbul, Johannesburg");
  EXPECT_EQ(zones.defaultValue.intValue(), 17);

  // The IES intensity modes keep the order in which they are shown.
  const PropertyDesc& modes = *desc("ies_intensity_mode");
  ASSERT_EQ(modes.enumItems.count, 4);
  // The item shown second has the value 2, so a row in the list must not be taken for the stored
  // mode.
  EXPECT_EQ(modes.enumItems[1].value, 2);
  EXPECT_EQ(desc("ies_light_shape_file")->enumItems.count, 17);
  // Variant 6 is the label an IES light shows in mode 0; it comes without a tooltip.
  EXPECT_STREQ(desc("intensity")->getLabel(6).ptr(), "Integrated power");
  EXPECT_STREQ(desc("intensity")->getTooltip(6).ptr(), "");
  EXPECT_FALSE(desc("projector_tex_filepath")->liveTextUpdate);
  EXPECT_TRUE(desc("ies_file")->liveTextUpdate);
  EXPECT_EQ(desc("projector_tex_filepath")->fileFilters.count, 5);
  EXPECT_STREQ(desc("ies_file")->emptyText.ptr(), "<no IES profile>");

  // Sky flag: the sun and sky rows, the colour and the intensity; read-only:
  // the values read from the profile.
  for (const PropertyDesc* d : lightDescs(descriptions)) {
    // Positions and not names mark the groups: 19 to 37 for the sun and sky, 2 and 3 for the
    // colour and the intensity.
    const int32_t p = positionOf(*d);
    const bool sky = (p >= 19 && p <= 37) || p == 2 || p == 3;
    EXPECT_EQ((d->categoryFlags & Light::kSkyFlag) != 0, sky) << d->name.ptr();
    // The eight positions from 84 to 91 are read-only, and each other description must be
    // editable.
    EXPECT_EQ((d->flags & PropertyDesc::ReadOnly) != 0, p >= 84 && p <= 91) << d->name.ptr();
  }
  uint32_t blendBits;
  const float blend = desc("blend_angle")->defaultValue.floatValue();
  // Comparing the bits pins the default to one exact float, where a comparison by tolerance would
  // let a neighbouring value pass. memcpy reads them without breaking the aliasing rules.
  std::memcpy(&blendBits, &blend, 4);
  EXPECT_EQ(blendBits, 0x40B7A749u);
}

// A light finds its properties through pointers written at the described offsets, so each pointer
// has to land in the member of the same name.
TEST_F(LightPropertyDescs, LightBlock_BindsEveryPropertyAtItsPosition) {
  LightEx* light = newLight(kLightOmni);
  ASSERT_EQ(light->properties.count(), 103);
  // Offsets count from the Light part of the object. The cast to Light comes first because that
  // part need not begin where the LightEx does.
  auto* block = reinterpret_cast<char*>(static_cast<Light*>(light));
  for (const PropertyDesc* d : lightDescs(descriptions)) {
    Property* bound = *reinterpret_cast<Property**>(block + d->bindingOffset);
    EXPECT_EQ(bound, light->properties.find(d->name.ptr())) << d->name.ptr();
    EXPECT_EQ(bound->desc, d);
  }
  // The gap in the descriptions is real memory in the block: position 38 stays null, and position
  // 39 is where sceneSunMark lies. A property bound at 39 would overwrite that mark.
  EXPECT_EQ(*reinterpret_cast<void**>(block + Light::positionOffset(38)), nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(block + Light::positionOffset(39)), &light->sceneSunMark);
  EXPECT_EQ(light->simpleLightPortal, light->properties.find("simpleLightPortal"));
}

// Change hooks.

TEST_F(LightPropertyDescs, SkyHook_ActivatesBySkyEnvironmentAndModel) {
  // The hook also looks at the renderer options, so the scene is lent a set for this test.
  RendererOptionsImpl options(descriptions);
  scene->rendererOptions = &options;
  LightEx* sun = newLight(kLightSun);
  // Sky properties are active only with an environment setting of 2. Within that, model 4 takes
  // neither turbidity, ozone nor horizontal illumination, model 0 takes the first two, and model 1
  // takes all three.
  const struct {
    int32_t envUseTexture, model;
    bool model_, turbidity, ozone, horizIllum, albedo, blend, horizon;
  } rows[] = {
      {2, 4, true, false, false, false, true, true, true},  // "PRG Clear Sky"
      {2, 0, true, true, true, false, true, true, true},    // "Preetham el al."
      {2, 1, true, true, true, true, true, true, true},     // "CIE Clear"
      {0, 1, false, false, false, false, false, false, false},
      {1, 3, false, false, false, false, false, false, false},
  };
  for (const auto& r : rows) {
    options.env_use_texture->setValue(Variant(r.envUseTexture));
    sun->sky_model->setValue(Variant(r.model));
    SCOPED_TRACE(::testing::Message() << r.envUseTexture << " " << r.model);
    EXPECT_EQ(activeOf(sun->sky_model), r.model_);
    EXPECT_EQ(activeOf(sun->turbidity), r.turbidity);
    EXPECT_EQ(activeOf(sun->ozone), r.ozone);
    EXPECT_EQ(activeOf(sun->horiz_illum), r.horizIllum);
    EXPECT_EQ(activeOf(sun->ground_albedo), r.albedo);
    EXPECT_EQ(activeOf(sun->blend_angle), r.blend);
    EXPECT_EQ(activeOf(sun->horizon_offset), r.horizon);
  }
  // The options are local to the test, so the scene must let go of them before they are destroyed.
  scene->rendererOptions = nullptr;
}

// Modes 2 and 3 use the place, date and time group, mode 1 uses altitude and azimuth, and mode 0
// uses none of them.
TEST_F(LightPropertyDescs, SunPositionHook_ActivatesTheModesProperties) {
  LightEx* sun = newLight(kLightSun);
  const std::vector<Property*> geo = {sun->north_offset, sun->geo_coordinates, sun->date,
                                      sun->time,         sun->time_zone,       sun->daylight_saving_time};
  // One light goes through the modes in turn, so each step also has to switch off what the step
  // before switched on.
  for (int32_t mode : {0, 1, 2, 3}) {
    sun->sun_position_mode->setValue(Variant(mode));
    for (Property* p : geo) EXPECT_EQ(activeOf(p), mode >= 2) << mode << " " << p->desc->name.ptr();
    EXPECT_EQ(activeOf(sun->altitude), mode == 1);
    EXPECT_EQ(activeOf(sun->azimuth), mode == 1);
  }
}

// A portal hides the light's own emission and shadow settings. Omni and sphere lights carry the
// same switch, but it must not change anything for them.
TEST_F(LightPropertyDescs, PortalHook_DisablesOnlyRectangleAndMeshPortals) {
  for (int32_t type : {kLightRectangle, kLightMesh, kLightOmni, kLightSphere}) {
    LightEx* light = newLight(type);
    light->simpleLightPortal->setValue(Variant(true));
    const bool portal = type == kLightRectangle || type == kLightMesh;
    for (Property* p : {light->intensity, light->color, light->invisible, light->doubleSided, light->shadows,
                        light->shadowBias, light->use_global_light_level})
      EXPECT_EQ(activeOf(p), !portal) << type << " " << p->desc->name.ptr();
    // Leaving the portal state must enable the properties again, not just stop disabling them.
    light->simpleLightPortal->setValue(Variant(false));
    EXPECT_TRUE(activeOf(light->shadowBias));
    EXPECT_TRUE(activeOf(light->intensity));
  }
}

// The sizes exist twice, as editable values and as values read from the file. The override decides
// which set can be active, and the shape which sizes within it.
TEST_F(LightPropertyDescs, IESShapeHook_ActivatesTheSizesTheShapeUses) {
  LightEx* light = newLight(kLightIES);
  light->ies_override_file_shape->setValue(Variant(true));
  // Shape 14 needs a width, shape 4 a height and a diameter, shape 16 all three edges of a box,
  // and shape 0 no size at all.
  const struct {
    int32_t shape;
    bool w, l, h, d;
  } rows[] = {{14, true, false, false, false},
              {0, false, false, false, false},
              {4, false, false, true, true},
              {16, true, true, true, false}};
  for (const auto& r : rows) {
    light->ies_light_shape->setValue(Variant(r.shape));
    EXPECT_TRUE(activeOf(light->ies_light_shape));
    EXPECT_EQ(activeOf(light->ies_light_width), r.w) << r.shape;
    EXPECT_EQ(activeOf(light->ies_light_length), r.l) << r.shape;
    EXPECT_EQ(activeOf(light->ies_light_height), r.h) << r.shape;
    EXPECT_EQ(activeOf(light->ies_light_diameter), r.d) << r.shape;
    // While the override is on, the file's counterparts stay inactive whatever the shape.
    EXPECT_FALSE(activeOf(light->ies_light_width_file));
    EXPECT_FALSE(activeOf(light->ies_light_shape_file));
  }
  // Without the override the shape read from the file decides.
  light->ies_light_shape_file->setValue(Variant(2));
  light->ies_override_file_shape->setValue(Variant(false));
  EXPECT_FALSE(activeOf(light->ies_light_shape));
  EXPECT_TRUE(activeOf(light->ies_light_shape_file));
  // Shape 2 uses a diameter and no width, and with the override off it is the file's diameter that
  // becomes active, not the editable one.
  EXPECT_TRUE(activeOf(light->ies_light_diameter_file));
  EXPECT_FALSE(activeOf(light->ies_light_width_file));
  EXPECT_FALSE(activeOf(light->ies_light_diameter));
}

TEST_F(LightPropertyDescs, QuantityHook_ChoosesTheIntensityVariant) {
  LightEx* point = newLight(kLightOmni);
  // The variant follows the quantity for 2 and 4, while 5 and -1 fall back to variant 0.
  const struct { int32_t quantity, variant; } rows[] = {{5, 0}, {2, 2}, {4, 4}, {0, 0}, {-1, 0}};
  for (const auto& r : rows) {
    point->quantity->setValue(Variant(r.quantity));
    EXPECT_EQ(point->intensity->textVariant, r.variant) << r.quantity;
  }
  // For an IES light the intensity mode picks the label even though a quantity is set. The local
  // name hides the fixture's library of the same name, which this test does not use.
  LightEx* ies = newLight(kLightIES);
  ies->quantity->setValue(Variant(2));
  const struct {
    int32_t mode;
    // Modes 1 and 2 differ in their reference flux but share one label.
    const char* label;
  } modes[] = {{0, "Integrated power"}, {3, "Max intensity"}, {1, "Target power"}, {2, "Target power"}};
  for (const auto& m : modes) {
    ies->ies_intensity_mode->setValue(Variant(m.mode));
    EXPECT_STREQ(ies->intensity->desc->getLabel(ies->intensity->textVariant).ptr(), m.label) << m.mode;
  }
  // The intensity of an IES light comes from its file in mode 0.
  ies->ies_intensity_mode->setValue(Variant(0));
  EXPECT_FALSE(activeOf(ies->intensity));
  ies->ies_intensity_mode->setValue(Variant(1));
  EXPECT_TRUE(activeOf(ies->intensity));
}

// Each row names a trigger, a value that enables its dependents and one that disables them.
TEST_F(LightPropertyDescs, SwitchHooks_ActivateTheirDependents) {
  LightEx* light = newLight(kLightMaxSpot);
  const struct {
    Property* Light::*trigger;
    Variant on, off;
    std::vector<Property * Light::*> dependents;
  } rows[] = {
      {&Light::affectDiffuse, Variant(true), Variant(false), {&Light::diffuse_contribution}},
      {&Light::affectSpecular, Variant(true), Variant(false), {&Light::specular_contribution}},
      {&Light::decay_type, Variant(2), Variant(0), {&Light::decay_start}},
      {&Light::near_attenuation,
       Variant(true),
       Variant(false),
       {&Light::near_attenuation_start, &Light::near_attenuation_end}},
      {&Light::far_attenuation,
       Variant(true),
       Variant(false),
       {&Light::far_attenuation_start, &Light::far_attenuation_end}},
      {&Light::shape_type, Variant(1), Variant(0), {&Light::rect_aspect}},
      {&Light::barnDoor, Variant(true), Variant(false), {&Light::barnDoorLeft, &Light::barnDoorBottom}},
      {&Light::useDecayRegions,
       Variant(true),
       Variant(false),
       {&Light::startDistance1, &Light::endDistance3}},
      {&Light::is_disc, Variant(false), Variant(true), {&Light::v_size}},
  };
  // The off value comes first, so a row cannot pass merely because its dependents were enabled
  // from the start. For is_disc the sense is reversed: a disc has no height of its own, so false
  // enables v_size.
  for (const auto& r : rows) {
    Property* trigger = light->*r.trigger;
    trigger->setValue(r.off);
    for (auto dependent : r.dependents)
      EXPECT_FALSE(activeOf(light->*dependent)) << trigger->desc->name.ptr();
    trigger->setValue(r.on);
    for (auto dependent : r.dependents) EXPECT_TRUE(activeOf(light->*dependent)) << trigger->desc->name.ptr();
  }
}

TEST_F(LightPropertyDescs, ShadowAndTextureHooks_FollowTypeAndSwitches) {
  LightEx* ies = newLight(kLightIES);
  ies->soft_shadows->setValue(Variant(true));
  EXPECT_TRUE(activeOf(ies->soft_illumination));
  EXPECT_TRUE(activeOf(ies->shadowRadius2));
  // Which radii are active depends on the shadow shape: with shape 1 radius 0 is in use and radius
  // 1 is not.
  ies->shadowShape->setValue(Variant(1));
  EXPECT_TRUE(activeOf(ies->shadowRadius0));
  EXPECT_FALSE(activeOf(ies->shadowRadius1));
  ies->shadows->setValue(Variant(false));
  EXPECT_FALSE(activeOf(ies->shadowBias));

  LightEx* rect = newLight(kLightRectangle);
  rect->Light::type->setValue(Variant(kLightRectangle));
  EXPECT_FALSE(activeOf(rect->soft_shadows));
  EXPECT_FALSE(activeOf(rect->area_speculars));
  // A texture by itself does not replace the colour. Only together with use_texture does the
  // colour go inactive and the resolution active.
  rect->rect_has_texture->setValue(Variant(true));
  EXPECT_TRUE(activeOf(rect->color));
  EXPECT_FALSE(activeOf(rect->tex_resolution));
  rect->use_texture->setValue(Variant(true));
  EXPECT_FALSE(activeOf(rect->color));
  EXPECT_TRUE(activeOf(rect->tex_resolution));
}

// Setters, through the editors' entry in display units.

TEST_F(LightPropertyDescs, ConeSetters_KeepThreeUnitsBetweenHotspotAndFalloff) {
  // The spot light stores radians and is edited in degrees, so the gap of 3 applies in degrees
  // here.
  LightEx* spot = newLight(kLightSpot);
  spot->fallsize_spot->setValue(Variant(kDescsPi));
  // A hotspot of 179 asks for a falloff of 182, which is cut to the limit of 180. The hotspot
  // keeps the value entered, so the gap may shrink at the limit.
  spot->hotspot_spot->setValueFromDisplay(Variant(179.0f));
  EXPECT_NEAR(spot->fallsize_spot->desc->toDisplay(spot->fallsize_spot->value).floatValue(), 180.0f, 1e-3f);
  EXPECT_NEAR(spot->hotspot_spot->value.floatValue(), 179.0f * kDescsPi / 180.0f, 1e-6f);
  // A falloff of 2 would put the hotspot at 2 - 3 = -1, and it stops at 0.
  spot->fallsize_spot->setValueFromDisplay(Variant(2.0f));
  EXPECT_EQ(spot->hotspot_spot->value.floatValue(), 0.0f);

  LightEx* direct = newLight(kLightMaxDirect);
  // 12 is already larger than 10 but less than 3 above it, so the edit still pushes the falloff to
  // 10 + 3 = 13.
  direct->fallsize_direct->setValue(Variant(12.0f));
  direct->hotspot_direct->setValueFromDisplay(Variant(10.0f));
  EXPECT_FLOAT_EQ(direct->fallsize_direct->value.floatValue(), 13.0f);
  direct->fallsize_direct->setValueFromDisplay(Variant(2.0f));
  EXPECT_FLOAT_EQ(direct->hotspot_direct->value.floatValue(), 0.0f);
}

// The value being edited wins, and its partner moves to meet it so that start does not exceed end.
TEST_F(LightPropertyDescs, AttenuationSetters_OrderEditsButNotAssignments) {
  LightEx* light = newLight(kLightMaxOmni);
  light->near_attenuation_start->setValue(Variant(5.0f));
  light->near_attenuation_end->setValue(Variant(8.0f));
  // The end of 3 falls below the start of 5, so the start is pulled down to 3.
  light->near_attenuation_end->setValueFromDisplay(Variant(3.0f));
  EXPECT_FLOAT_EQ(light->near_attenuation_start->value.floatValue(), 3.0f);
  light->far_attenuation_end->setValue(Variant(2.0f));
  // The same rule in the other direction: a start of 4 lifts the end from 2 to 4.
  light->far_attenuation_start->setValueFromDisplay(Variant(4.0f));
  EXPECT_FLOAT_EQ(light->far_attenuation_end->value.floatValue(), 4.0f);
  // A translated value is stored as it is.
  light->far_attenuation_end->setValue(Variant(1.0f));
  EXPECT_FLOAT_EQ(light->far_attenuation_start->value.floatValue(), 4.0f);
}

// An edit of the mode keeps the light's relative strength: the intensity is divided by the old
// mode's reference and multiplied by the new one's.
TEST_F(LightPropertyDescs, IESIntensityModeSetter_RescalesByTheReferenceFlux) {
  // The prescribed flux of 1000 is the reference of mode 1 and the integrated flux of 1200 that of
  // mode 2. The maximum intensity is 0, so mode 3 has no reference here.
  describeProfile("/p.ies", {0, 0, 0, 0, 0, 1000.0f, 1200.0f, 0.0f});
  // Without any flux the fallback of 4 pi^2, about 39.478, serves both modes. Going from 1 to 2 it
  // cancels out and leaves 10, while coming from mode 0 it becomes the intensity itself.
  describeProfile("/dark.ies", {});
  const struct {
    const char* file;
    int32_t from;
    float intensity;
    int32_t to;
    float expected;
  } rows[] = {
      {"/p.ies", 1, 500.0f, 2, 600.0f},   // 500 / 1000 * 1200
      {"/p.ies", 0, 7.0f, 1, 1000.0f},    // from the file: the new reference itself
      {"/p.ies", 2, 7.0f, 0, 1200.0f},    // back to the file's flux
      {"/p.ies", 1, 500.0f, 3, 500.0f},   // no maximum intensity: only the mode changes
      {"/dark.ies", 1, 10.0f, 2, 10.0f},  // both references fall back to 4 pi^2
      {"/dark.ies", 0, 10.0f, 2, 39.47842f},
  };
  for (const auto& r : rows) {
    LightEx* light = newLight(kLightIES);
    // The order counts: the file and starting mode come first because they can write the
    // intensity, then the row's intensity is stored, and only the last step goes through the
    // rescaling setter.
    light->ies_file->setValue(Variant(r.file));
    light->ies_intensity_mode->setValue(Variant(r.from));
    light->intensity->setValue(Variant(r.intensity));
    light->ies_intensity_mode->setValueFromDisplay(Variant(r.to));
    EXPECT_EQ(light->ies_intensity_mode->value.intValue(), r.to);
    EXPECT_NEAR(light->intensity->value.floatValue(), r.expected, 1e-3f)
        << r.file << " " << r.from << "->" << r.to;
  }
}

// Sizes are stored as half extents and shown doubled, so an edit to 3 stores 1.5.
TEST_F(LightPropertyDescs, SizeConverters_ShowTheFullWidth) {
  LightEx* rect = newLight(kLightRectangle);
  EXPECT_FLOAT_EQ(rect->u_size->desc->toDisplay(rect->u_size->value).floatValue(), 2.0f);
  rect->u_size->setValueFromDisplay(Variant(3.0f));
  EXPECT_FLOAT_EQ(rect->u_size->value.floatValue(), 1.5f);
  rect->v_size->setValueFromDisplay(Variant(-4.0f));  // clamped to the limits first
  EXPECT_FLOAT_EQ(rect->v_size->value.floatValue(), 0.0f);
  // The stored default is 1 radian, shown as 180 / pi degrees.
  EXPECT_NEAR(rect->coneAngle->desc->toDisplay(rect->coneAngle->value).floatValue(), 57.2958f, 1e-3f);
}

// Follows a profile through the light: the path brings in the handle and copies the summary into
// the read-only properties, and an empty path undoes both.
TEST_F(LightPropertyDescs, IESFileHook_LoadsAndReleasesTheProfile) {
  // The summary describes shape 4 with height 1 and diameter 0.4, a prescribed flux of 800, an
  // integrated flux of 900 and a maximum intensity of 120.
  describeProfile("/a.ies", {4, 0.0f, 0.0f, 1.0f, 0.4f, 800.0f, 900.0f, 120.0f});
  LightEx* light = newLight(kLightIES);
  light->ies_file->setValue(Variant("/a.ies"));
  ASSERT_NE(light->iesHandle.index, -1);
  const int32_t entry = light->iesHandle.index;
  // The fixture's own reference is left out of this count, so 1 is the light's.
  EXPECT_EQ(lightReferences(entry), 1);
  EXPECT_FLOAT_EQ(light->intensity->value.floatValue(), 900.0f);  // mode 0: the integrated flux
  EXPECT_EQ(light->ies_light_shape_file->value.intValue(), 4);
  EXPECT_FLOAT_EQ(light->ies_light_diameter_file->value.floatValue(), 0.4f);
  EXPECT_FLOAT_EQ(light->ies_max_intensity->value.floatValue(), 120.0f);
  EXPECT_TRUE(activeOf(light->ies_light_height_file));
  EXPECT_FALSE(activeOf(light->ies_light_width_file));

  light->ies_file->setValue(Variant(""));
  EXPECT_EQ(light->iesHandle.index, -1);
  EXPECT_EQ(lightReferences(entry), 0);
  // The intensity is among the values set to zero, because in mode 0 it too came from the profile.
  for (Property* p :
       {light->ies_light_width_file, light->ies_light_height_file, light->ies_light_diameter_file,
        light->ies_prescribed_power, light->ies_integrated_power, light->ies_max_intensity, light->intensity})
    EXPECT_EQ(p->value.floatValue(), 0.0f) << p->desc->name.ptr();
  EXPECT_EQ(light->ies_light_shape_file->value.intValue(), 0);

  // No profile and no file: nothing is loaded.
  const int32_t entries = ies.liveCount;
  // The path is empty already, so setting it again must neither add an entry nor release one
  // twice.
  light->ies_file->setValue(Variant(""));
  EXPECT_EQ(ies.liveCount, entries);
  EXPECT_EQ(light->iesHandle.index, -1);
}

}  // namespace
}  // namespace zvdx::testing
