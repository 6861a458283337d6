// The light object (clone, infinity, bounds, change handling, reset), the
// light utilities and the light's animated transform.
#include "zvdx/scene/light_ex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/anim_keys.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/scene/sun_light_state.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx::testing {
namespace {

// Drives lights in a scene through their properties and checks what follows in the scene: dirty
// flags, moved objects and reference counts. Lights hold counted handles into the IES library and
// the texture manager, so the managers have to outlive the handles, and this decides the order of
// the closing steps in several tests. A typical test sets a light up, clears the flags which that
// setup raised, makes one change and then looks at the flags and counts again. The last test needs
// no scene and works on plain functions.
class LightObject : public LightSceneTest {
 protected:
  void TearDown() override {
    LightSceneTest::TearDown();  // the lights release their textures first
    textures.reset();
  }
  // Makes the manager on the first call and lends the scene a plain pointer to it; later calls
  // return the same object. The device table is empty, so slots and reference counts can be tested
  // without a GPU.
  TextureManager& textureManager() {
    if (!textures) textures = std::make_unique<TextureManager>(ZUtils::Table<Device*, 100>(), nullptr);
    scene->textureManager = textures.get();
    return *textures;
  }
  // Compares with a tolerance because the corners come out of float products such as 0.4 * 0.5,
  // which need not meet the decimal literal exactly.
  static void expectBox(const BLASBox& box, const ZUtils::Vector& lo, const ZUtils::Vector& hi) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(box.lo[i], lo[i], 1e-5f) << "axis " << i;
      EXPECT_NEAR(box.hi[i], hi[i], 1e-5f) << "axis " << i;
    }
  }

  // The fixture owns the manager, and the scene sees it by plain pointer. It stays null in tests
  // that never call textureManager().
  std::unique_ptr<TextureManager> textures;
};

// A clone shares the counted resources and copies the properties, but it gets its own table slot
// and identity and drops the marks that tie the source to a record, an asset or the sky.
TEST_F(LightObject, Clone_SharesPropertiesPlacementAndHandles) {
  // A library of the test's own makes the counts below those of the two lights alone, without the
  // references the fixture keeps for described profiles.
  IESManager profiles(nullptr, nullptr);
  scene->iesLibrary = &profiles;
  TextureManager& tm = textureManager();

  LightEx* light = newLight(kLightIES);
  // The path goes through the property, so it is the light's change handling that fetches the
  // handle.
  light->ies_file->setValue(Variant("/lights/a.ies"));
  ASSERT_NE(light->iesHandle.index, -1);
  const int32_t entry = light->iesHandle.index;
  // The handle is assigned directly, past any property. The test needs a slot with a count, not an
  // image.
  light->textureHandle = tm.getTextureFromFile("/lights/missing.png", nullptr, TextureLoadOptions());
  ASSERT_FALSE(light->textureHandle.empty());
  const int32_t slot = light->textureHandle.index;
  // The count is read as a baseline instead of being assumed to be 1. What matters below is one
  // more after the clone and the same number again after the delete.
  const int32_t slotRefs = tm.referenceCount(slot);
  // A rescaled intensity: copying the file re-reads the profile before the
  // copy has its intensity mode, and must not reset the intensity.
  light->ies_intensity_mode->setValue(Variant(1));
  light->intensity->setValue(Variant(3.5f));
  light->shadows->setValue(Variant(false));
  light->transform.offset = {1, 2, 3};
  // These three get values other than their defaults, so that the copy's -1, -1 and 0 prove a
  // reset and not just two equal defaults.
  light->recordIndex = 4;
  light->sourceAsset = 2;
  light->skyMark = 1;
  light->up = {0, 1, 0};
  light->id = scene->objects.addObject(light->transform, {}, "IES", "IES", kInvalidMovableUID, false, -1, 1);

  // clone() is handed an object that already exists. The copy takes this id and its name from it,
  // which is why the name differs from the source's.
  const MovableUID copyId =
      scene->objects.addObject(light->transform, {}, "IES copy", "IES copy", kInvalidMovableUID, false, -1, 1);
  // Setting the properties above has raised flags, so both are cleared here and what is seen later
  // comes from clone() itself.
  scene->lightsDirty = scene->lightTexturesDirty = false;
  auto* copy = static_cast<LightEx*>(light->clone(copyId, 7, 1));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, light);
  // The copy must be reachable through the light table under its own slot index, since
  // deleteLight() below addresses it that way.
  EXPECT_EQ(scene->lightAt(copy->slotIndex), copy);
  EXPECT_EQ(copy->id, copyId);
  EXPECT_STREQ(copy->name.ptr(), "IES copy");
  EXPECT_EQ(copy->geometryInstance, 7);
  EXPECT_EQ(copy->recordIndex, -1);
  EXPECT_EQ(copy->sourceAsset, -1);
  EXPECT_EQ(copy->skyMark, 0);
  EXPECT_EQ(copy->transform, light->transform);
  EXPECT_EQ(copy->up, light->up);
  EXPECT_FLOAT_EQ(copy->intensity->value.floatValue(), 3.5f);
  EXPECT_FALSE(copy->shadows->value.boolValue());
  // Switching the source's shadows off has disabled its shadow bias, and the copy must show the
  // same state.
  EXPECT_FALSE(copy->shadowBias->isEnabled());  // flags come along
  // Both lights point at one entry, whose count goes from 1 to 2. A copied index without the extra
  // reference would free the profile while the other light still uses it.
  EXPECT_EQ(copy->iesHandle.index, entry);
  EXPECT_EQ(profiles.entries[entry]->refCount, 2);
  EXPECT_EQ(copy->textureHandle.index, slot);
  EXPECT_EQ(tm.referenceCount(slot), slotRefs + 1);
  EXPECT_TRUE(scene->lightsDirty);
  EXPECT_FALSE(scene->lightTexturesDirty);  // no texture material

  // Deleting the copy gives back its own references and no more: the profile goes from 2 to 1 and
  // the texture returns to the baseline.
  scene->deleteLight(copy->slotIndex);
  EXPECT_EQ(profiles.entries[entry]->refCount, 1);
  EXPECT_EQ(tm.referenceCount(slot), slotRefs);
  // An empty path drops the last reference. The entry object can still be read afterwards, but it
  // no longer counts as live.
  light->ies_file->setValue(Variant(""));
  EXPECT_EQ(profiles.entries[entry]->refCount, 0);  // freed for the next file
  EXPECT_EQ(profiles.liveCount, 0);
  // The local library ends with this scope while the scene lives on until TearDown, so the scene
  // must point to the fixture's library again. By now neither light holds a profile from the local
  // one.
  scene->iesLibrary = &ies;
}

// Covers a clone without an object or instance whose source uses a texture material: the material
// gains a use and the light textures must be baked again.
TEST_F(LightObject, Clone_WithATextureMaterialCountsItsUseAndRebakes) {
  MaterialManager materials({}, nullptr, nullptr, nullptr);
  const LentMaterials lent(*scene, materials);
  int32_t position = kInvalidMaterialIndex;
  // The call writes the new record's position into its first argument, which starts out invalid.
  materials.allocateBRDFRecord(position, -1, -1);
  LightEx* light = newLight(kLightRectangle);
  // Assigning the member counts nothing, so the use count of 1 found below belongs to the clone
  // alone.
  light->textureMaterialId = position;
  scene->lightTexturesDirty = false;
  materials.usedDirty = false;
  // The links of the light list node are counted before and after, because a clone given neither
  // an object nor an instance must not add one.
  const int32_t connections = Graph::ConnectionIterator(scene->graph, {Graph::kLightListNode, 0}, 1).count();
  auto* copy = static_cast<LightEx*>(light->clone(kInvalidMovableUID, -1, 1));
  EXPECT_TRUE(copy->name.isEmpty());
  EXPECT_EQ(Graph::ConnectionIterator(scene->graph, {Graph::kLightListNode, 0}, 1).count(), connections);
  EXPECT_EQ(copy->textureMaterialId, position);
  // The material is looked up by the bitwise complement of its record position: position 0, for
  // example, is asked for as -1.
  EXPECT_EQ(materials.getMaterial(~position)->useCount, 1);
  EXPECT_TRUE(materials.usedDirty);
  EXPECT_TRUE(scene->lightTexturesDirty);
  // The scene is cleared while the local material manager still exists, and the pointer is dropped
  // after that. The other order would leave lights holding a material whose manager the scene no
  // longer knows.
  scene->clear(0, nullptr, nullptr);
  scene->materialManager = nullptr;
}

// Three kinds are infinite whatever their decay, and the Max direct light only with decay 0. The
// other kinds stay finite even without decay, so decay 0 alone is not the test.
TEST_F(LightObject, IsInfinite_ForDirectionalKindsAndTheUndecayedMaxDirect) {
  const struct {
    int32_t type, decay;
    bool infinite;
  } rows[] = {{kLightDirect, 2, true},    {kLightInfinite, 0, true},   {kLightSun, 1, true},
              {kLightMaxDirect, 0, true}, {kLightMaxDirect, 1, false}, {kLightMaxDirect, 2, false},
              {kLightOmni, 0, false},     {kLightRectangle, 0, false}, {kLightMesh, 0, false}};
  for (const auto& r : rows) {
    LightEx* light = newLight(r.type);
    light->decay_type->setValue(Variant(r.decay));
    EXPECT_EQ(light->isInfinite(), r.infinite) << r.type << " decay " << r.decay;
  }
}

// Each kind has its own way to a world box, and kinds without an extent, or whose shape is not
// known yet, shrink to their position.
TEST_F(LightObject, BoundingBox_IsTheBoxOfTheShape) {
  // A rectangle scaled by 2 and 3 with half sizes 1 and 0.5.
  LightEx* rect = newLight(kLightRectangle);
  // The matrix is given by columns, so the scales 2 and 3 act on the light's own x and y axes.
  rect->transform = ZUtils::Transform(ZUtils::Matrix({2, 0, 0}, {0, 3, 0}, {0, 0, 1}), {1, 2, 3});
  rect->v_size->setValue(Variant(0.5f));
  // Around (1, 2, 3) the half extents are 2 * 1 = 2 and 3 * 0.5 = 1.5, so x runs from -1 to 3 and
  // y from 0.5 to 3.5. The box has no thickness in z.
  expectBox(rect->getBoundingBox(), {-1, 0.5f, 3}, {3, 3.5f, 3});
  rect->is_disc->setValue(Variant(true));  // the height follows the width
  // The half extent is now 2 on both axes, so y runs from 0 to 4. The y scale of 3 applied to a
  // half size of 1 would have given -1 to 5.
  expectBox(rect->getBoundingBox(), {-1, 0, 3}, {3, 4, 3});

  // A sphere of radius 1.5 scaled by 1, 2, 3: the mean scale 2.
  LightEx* sphere = newLight(kLightSphere);
  sphere->transform = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 2, 0}, {0, 0, 3}), {0, 0, 1});
  sphere->radius->setValue(Variant(1.5f));
  // The radius becomes 1.5 * (1 + 2 + 3) / 3 = 3 in every direction, so around z = 1 the box runs
  // from -2 to 4.
  expectBox(sphere->getBoundingBox(), {-3, -3, -2}, {3, 3, 4});

  // A vertical cylinder of diameter 0.4 and height 1, turned to lie along y.
  describeProfile("/cyl.ies", {4, 0.0f, 0.0f, 1.0f, 0.4f, 100.0f, 100.0f, 10.0f});
  LightEx* cylinder = newLight(kLightIES);
  // The third column sends the light's z axis to -y. The height of 1 then gives 0.5 to either side
  // in y, and the radius of 0.2 shows in x and z.
  cylinder->transform = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 0, 1}, {0, -1, 0}), {5, 0, 0});
  expectBox(cylinder->getBoundingBox(), {5, 0, 0}, {5, 0, 0});  // no profile yet: the position
  // The path is the one described above, so the light shares that entry and its summary and no
  // file has to be read.
  cylinder->ies_file->setValue(Variant("/cyl.ies"));
  expectBox(cylinder->getBoundingBox(), {4.8f, -0.5f, -0.2f}, {5.2f, 0.5f, 0.2f});

  // A mesh light: the corners of its mesh's box, placed by the light.
  BLASWrapper* blas = makeBLAS();
  auto* g = new BLASGeometry;
  // The corners span x from -1 to 1, y from 0 to 2 and z from 0 to 0.5. Placed by the light they
  // give x from 8 to 10, y from -1 to 1 and z from 0 to 1.
  g->bounds.lo[0] = -1, g->bounds.lo[1] = 0, g->bounds.lo[2] = 0;
  g->bounds.hi[0] = 1, g->bounds.hi[1] = 2, g->bounds.hi[2] = 0.5f;
  blas->buildOrder.append(g);
  LightEx* mesh = newLight(kLightMesh);
  // The quarter turn makes the highest local y the lowest world x, 10 - 2 = 8. Placing just the lo
  // and hi corners without sorting them again would turn the box inside out.
  mesh->transform = ZUtils::Transform(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}), {10, 0, 0});
  expectBox(mesh->getBoundingBox(), {10, 0, 0}, {10, 0, 0});  // no instance yet
  mesh->geometryInstance = scene->tlas->addInstance(blas, nullptr, 0x8000000);
  // x' = 10 - y, y' = x, z' = 2z.
  expectBox(mesh->getBoundingBox(), {8, -1, 0}, {10, 1, 1});

  LightEx* omni = newLight(kLightOmni);
  // An omni light has no extent, so both corners are its offset.
  omni->transform.offset = {1, 1, 1};
  expectBox(omni->getBoundingBox(), {1, 1, 1}, {1, 1, 1});
}

// The sky depends on some of a sun's properties and not on others, and a change must mark the
// state only for the former.
TEST_F(LightObject, SkyPropertiesOfASun_MarkItsStateDirty) {
  LightEx* sun = newLight(kLightSun);
  SunLightState* state = sun->getSunState();
  // The state is kept after the first call, so the pointer stays good through the edits below.
  EXPECT_EQ(sun->getSunState(), state);
  // Pointers to members let a row name a property of whichever light is tested.
  const struct {
    Property* Light::*property;
    Variant value;
    bool dirty;
  } rows[] = {{&Light::color, Variant(ZUtils::Color(1, 0.5f, 0.2f)), true},
              {&Light::turbidity, Variant(3.0f), true},
              {&Light::intensity, Variant(2.0f), true},
              {&Light::time, Variant(Variant::TimeValue{9, 30, 0}), true},
              {&Light::shadowBias, Variant(0.01f), false},
              {&Light::enabled, Variant(false), false}};
  for (const auto& r : rows) {
    // The flag is cleared before each row, as otherwise one dirty row would hide a later one that
    // fails to set it.
    state->dirty = false;
    (sun->*r.property)->setValue(r.value);
    EXPECT_EQ(state->dirty, r.dirty) << (sun->*r.property)->desc->name.ptr();
  }
  // Only a sun's state follows its sky properties.
  sun->Light::type->setValue(Variant(kLightDirect));
  // The state is still there after the change of kind. Its flag is cleared after that change, so
  // that only the colour edit is judged.
  state->dirty = false;
  sun->color->setValue(Variant(ZUtils::Color(1, 1, 1)));
  EXPECT_FALSE(state->dirty);
}

// Mode 0 keeps the light's transform, mode 1 turns it by the given angles, and modes 2 and 3
// compute the direction from place, date and time.
TEST_F(LightObject, GizmoTransform_FollowsTheSunPositionMode) {
  // London on 21 June 2000 at noon UTC: the sun stands at about 61.9 degrees
  // and azimuth 179.1. Local times and zones that give noon UTC must agree.
  const ZUtils::Vector zUp(0, 0, 1), yUp(0, 1, 0);
  // A scale of 2 and an offset that is not zero let the checks see whether a computed transform
  // drops the scale and what it does with the position.
  const ZUtils::Transform own(ZUtils::Matrix(ZUtils::Vector(2, 0, 0), ZUtils::Vector(0, 2, 0), ZUtils::Vector(0, 0, 2)),
                              ZUtils::Vector(1, 2, 3));
  // Zone 15 is UTC and 16 is UTC+1, so 13:00 in zone 16 and 14:00 there with daylight saving are
  // both 12:00 UTC. A north offset of 30 adds to the azimuth: 179.1 + 30 = 209.1.
  const struct {
    const char* what;
    int32_t mode;
    bool sunState;
    ZUtils::Vector up;
    float altitude, azimuth;  // mode 1 inputs
    Variant::TimeValue time;
    int32_t zone;
    bool dst;
    float northOffset;
    bool keepsOwn;                       // the light's own transform, unchanged
    float expectAltitude, expectAzimuth;
    bool keepsPosition;                  // else at the origin
  } rows[] = {
      {"manual", 0, true, zUp, 45, 0, {12, 0, 0}, 15, false, 0, true, 0, 0, true},
      {"altitude/azimuth", 1, false, zUp, 45, 0, {12, 0, 0}, 15, false, 0, false, 45, 0, true},
      {"altitude/azimuth, Y up", 1, false, yUp, 30, 90, {12, 0, 0}, 15, false, 0, false, 30, 90, true},
      {"altitude/azimuth, long up", 1, false, ZUtils::Vector(0, 0, 3), 20, 200, {12, 0, 0}, 15, false, 0, false, 20,
       200, true},
      {"geolocation UTC", 2, true, zUp, 0, 0, {12, 0, 0}, 15, false, 0, false, 61.9f, 179.1f, false},
      {"animated geolocation, UTC+1", 3, true, zUp, 0, 0, {13, 0, 0}, 16, false, 0, false, 61.9f, 179.1f, false},
      {"geolocation, UTC+1 daylight saving", 2, true, zUp, 0, 0, {14, 0, 0}, 16, true, 0, false, 61.9f, 179.1f,
       false},
      {"geolocation, north offset", 2, true, zUp, 0, 0, {12, 0, 0}, 15, false, 30, false, 61.9f, 209.1f, false},
      {"geolocation, Y up", 2, true, yUp, 0, 0, {12, 0, 0}, 15, false, 0, false, 61.9f, 179.1f, false},
      {"geolocation without sun state", 2, false, zUp, 0, 0, {12, 0, 0}, 15, false, 0, true, 0, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LightEx* sun = newLight(kLightSun);
    sun->transform = own;
    sun->up = r.up;
    // The state is made only where the row asks for it, because a geolocation mode without one
    // must fall back to the light's own transform.
    if (r.sunState) sun->getSunState();
    sun->sun_position_mode->setValue(Variant(r.mode));
    sun->altitude->setValue(Variant(r.altitude));
    sun->azimuth->setValue(Variant(r.azimuth));
    // Latitude comes first, then longitude.
    sun->geo_coordinates->setValue(Variant(ZUtils::Vector2(51.5f, 0.0f)));
    sun->date->setValue(Variant(Variant::DateValue{21, 6, 2000}));
    sun->time->setValue(Variant(r.time));
    sun->time_zone->setValue(Variant(r.zone));
    sun->daylight_saving_time->setValue(Variant(r.dst));
    sun->north_offset->setValue(Variant(r.northOffset));

    const ZUtils::Transform t = sun->getGizmoTransform();
    if (r.keepsOwn) {
      EXPECT_EQ(t, own);
      continue;
    }
    float altitude = 0, azimuth = 0;
    // One row has an up vector of length 3. It is normalised for the helper only, while the light
    // keeps the long one and has to cope with it.
    const ZUtils::Vector unitUp = r.up * (1.0f / std::sqrt(dot(r.up, r.up)));
    // Turning the transform back into angles keeps the expected values free of any particular
    // matrix layout.
    directionToAltitudeAzimuth(t, unitUp, altitude, azimuth);
    EXPECT_NEAR(altitude, r.expectAltitude, 0.15f);
    EXPECT_NEAR(azimuth, r.expectAzimuth, 0.15f);
    // A computed transform is a pure rotation, so the light's scale of 2 must be gone from each
    // column.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::sqrt(dot(t.m.c[c], t.m.c[c])), 1.0f, 1e-5f) << "column " << c;
    // Angles entered by hand leave the light where it is, whereas a geolocated sun is placed at
    // the origin.
    EXPECT_EQ(t.offset, r.keepsPosition ? own.offset : ZUtils::Vector(0, 0, 0));
  }
}

// The daylight saving hour is taken off first and wraps within the day, so midnight becomes 23:00.
// The zone is then subtracted without wrapping, so the result may be negative: 03:00 in UTC+14
// gives -11 / 24.
TEST_F(LightObject, UTCDayFraction_TakesZoneAndDaylightSavingUnwrapped) {
  // In the third row 6:30:36 is 6 + 0.5 + 0.01 = 6.51 hours, and UTC-12 adds 12, which gives 18.51
  // / 24 = 0.77125.
  const struct {
    Variant::TimeValue time;
    bool dst;
    int32_t zone;
    double expected;
  } rows[] = {
      {{12, 0, 0}, false, 15, 0.5},                          // UTC
      {{12, 0, 0}, false, 17, 10.0 / 24.0},                  // UTC+2: 0.41667
      {{6, 30, 36}, false, 0, (6.51 + 12.0) / 24.0},         // UTC-12
      {{3, 0, 0}, false, 34, (3.0 - 14.0) / 24.0},           // UTC+14: before the UTC day
      {{0, 0, 0}, true, 15, 23.0 / 24.0},                    // daylight saving from midnight
      {{0, 0, 0}, true, 16, 22.0 / 24.0},                    // ... in UTC+1
      {{12, 0, 0}, false, 99, 0.5},                          // unknown zone: UTC
  };
  LightEx* sun = newLight(kLightSun);
  for (const auto& r : rows) {
    sun->time->setValue(Variant(r.time));
    sun->daylight_saving_time->setValue(Variant(r.dst));
    // The zone is written straight into the value and not through setValue, so that 99, which is
    // past the last index 34, reaches the calculation as it stands.
    sun->time_zone->value.setInt(r.zone);
    EXPECT_NEAR(sun->getUTCDayFraction(), r.expected, 1e-12) << r.time.hour << ":" << r.time.minute << " zone " << r.zone;
  }
}

// Covers the three Max kinds, whose projector path owns a texture handle: an empty path takes no
// slot, a file takes a reference, and clearing the path gives that one back.
TEST_F(LightObject, ProjectorPath_OfAMaxLightReloadsOnlyWhenSomethingChanges) {
  TextureManager& tm = textureManager();
  const std::string file = "/lights/projector.png";  // queued; whether it loads does not matter here
  for (int32_t type : {kLightMaxOmni, kLightMaxSpot, kLightMaxDirect}) {
    LightEx* light = newLight(type);
    // Read again for each kind, since the same path was used in the pass before and may have left
    // its slot in the table.
    const int32_t slotsBefore = tm.slotCount();
    light->projector_tex_filepath->setValue(Variant(""));
    EXPECT_TRUE(light->textureHandle.empty());
    EXPECT_EQ(tm.slotCount(), slotsBefore);

    light->projector_tex_filepath->setValue(Variant(file.c_str()));
    ASSERT_FALSE(light->textureHandle.empty()) << type;
    const int32_t slot = light->textureHandle.index;
    const int32_t refs = tm.referenceCount(slot);  // the load queue may hold one too
    // Just the light's own reference goes, so the slot may well live on with the rest.
    light->projector_tex_filepath->setValue(Variant(""));
    EXPECT_TRUE(light->textureHandle.empty());
    EXPECT_EQ(tm.referenceCount(slot), refs - 1);
  }
  // Other kinds have no projector texture.
  LightEx* omni = newLight(kLightOmni);
  // The path is set as for the other kinds, yet no handle may come of it.
  omni->projector_tex_filepath->setValue(Variant(file.c_str()));
  EXPECT_TRUE(omni->textureHandle.empty());
}

// A rebake needs both a rectangle or mesh light and a property that affects its texture. The
// sphere rows fail the first condition and the intensity row the second.
TEST_F(LightObject, TextureProperties_OfRectangleAndMeshLightsRebakeLightTextures) {
  const struct {
    int32_t type;
    Property* Light::*property;
    Variant value;
    bool rebake;
  } rows[] = {
      {kLightRectangle, &Light::enabled, Variant(false), true},
      {kLightRectangle, &Light::use_texture, Variant(true), true},
      {kLightRectangle, &Light::tex_resolution, Variant(1024), true},
      {kLightRectangle, &Light::is_disc, Variant(true), true},
      {kLightMesh, &Light::enabled, Variant(false), true},
      {kLightMesh, &Light::use_texture, Variant(true), true},
      {kLightMesh, &Light::tex_resolution, Variant(1024), true},
      {kLightSphere, &Light::enabled, Variant(false), false},
      {kLightSphere, &Light::use_texture, Variant(true), false},
      {kLightSphere, &Light::tex_resolution, Variant(1024), false},
      {kLightRectangle, &Light::intensity, Variant(2.0f), false},
  };
  for (const auto& r : rows) {
    LightEx* light = newLight(r.type);
    // Moved objects are recorded by id, so the light needs an object before the change can be seen
    // there.
    light->id = scene->objects.addObject({}, {}, "L", "L", kInvalidMovableUID, false, -1, 1);
    // Creating the light and setting its kind may raise these flags, so they are cleared just
    // before the one change under test.
    scene->lightTexturesDirty = scene->lightsDirty = false;
    scene->movedObjects.clear();
    (light->*r.property)->setValue(r.value);
    EXPECT_EQ(scene->lightTexturesDirty, r.rebake) << r.type << " " << (light->*r.property)->desc->name.ptr();
    // This holds for each row, including those that need no rebake: a change to a light property
    // still updates the light and reports its object.
    EXPECT_TRUE(scene->lightsDirty);
    EXPECT_TRUE(scene->movedObjects.contains(light->id));
  }
}

// Resets a light that holds one of everything, twice in a row, while a second light shares its
// profile.
TEST_F(LightObject, Reset_ReleasesEachResourceOnce) {
  IESManager profiles(nullptr, nullptr);
  scene->iesLibrary = &profiles;
  TextureManager& tm = textureManager();
  LightEx* light = newLight(kLightSun);
  LightEx* other = newLight(kLightIES);
  // Two lights on one path make the count 2. A double release would take it to 0, which a single
  // user could not tell apart from a correct one.
  for (LightEx* l : {light, other}) l->ies_file->setValue(Variant("/shared.ies"));
  // The index is kept here because reset() sets the handle's own to -1.
  const int32_t entry = light->iesHandle.index;
  ASSERT_EQ(profiles.entries[entry]->refCount, 2);
  light->textureHandle = tm.getTextureFromFile("/lights/missing.png", nullptr, TextureLoadOptions());
  const int32_t slot = light->textureHandle.index;
  const int32_t slotRefs = tm.referenceCount(slot);
  light->getSunState();
  light->sceneSunMark = 1;
  light->skyMark = 1;
  light->textureMaterialId = 3;
  light->transform.offset = {1, 2, 3};
  light->up = {0, 1, 0};
  light->name = "Sun";
  light->intensity->setValue(Variant(5.0f));

  // The second pass finds the handles already empty and must leave both counts where the first
  // pass put them.
  for (int pass = 0; pass < 2; ++pass) {
    light->reset();
    EXPECT_EQ(profiles.entries[entry]->refCount, 1) << pass;  // the other light keeps the profile
    EXPECT_EQ(tm.referenceCount(slot), slotRefs - 1);
    EXPECT_EQ(light->iesHandle.index, -1);
    EXPECT_TRUE(light->textureHandle.empty());
    EXPECT_EQ(light->sunState, nullptr);
    EXPECT_EQ(light->sceneSunMark, 0);
    EXPECT_EQ(light->skyMark, 0);
    EXPECT_EQ(light->textureMaterialId, kInvalidMaterialIndex);
    EXPECT_EQ(light->transform, ZUtils::Transform());
    EXPECT_EQ(light->up, ZUtils::Vector(0, 0, 1));
    EXPECT_TRUE(light->name.isEmpty());
    // Properties go back to their defaults, the kind included, so the sun is an omni light of
    // intensity 1 afterwards.
    EXPECT_FLOAT_EQ(light->intensity->value.floatValue(), 1.0f);
    EXPECT_EQ(light->lightType(), kLightOmni);
    // A reset light keeps its place in the light table; it is emptied, not removed.
    EXPECT_GE(light->slotIndex, 0);
  }
  // The other light still holds the shared profile, so the scene is cleared before the local
  // library goes out of scope.
  scene->clear(0, nullptr, nullptr);
  scene->iesLibrary = &ies;
}

// Whoever keeps a light's properties by address hears that they go before
// the deleted light's slot makes them again; the new list still drives the
// light's own change handling.
TEST_F(LightObject, Delete_TellsObserversBeforeThePropertiesAreMadeAgain) {
  // Collects the addresses while the list is still whole. They serve for comparison later and are
  // not followed.
  struct Listener : PropertyObserver {
    std::vector<Property*> destroyed;
    void propertiesDestroyed(PropertyList& list) override {
      for (int32_t i = 0; i < list.count(); ++i) destroyed.push_back(list[i]);
    }
  } listener;
  LightEx* light = newLight(kLightOmni);
  light->id = scene->objects.addObject({}, {}, "L", "L", kInvalidMovableUID, false, -1, 1);
  light->intensity->setValue(Variant(7.0f));
  // Kept as an address to look for in the listener's record. It must not be dereferenced once the
  // light is deleted.
  Property* oldIntensity = light->intensity;
  const int32_t count = light->properties.count();
  light->addObserver(&listener);
  // The light object itself survives the delete, as its slot is kept for use again, so the pointer
  // stays valid while its properties are replaced.
  scene->deleteLight(light->slotIndex);
  ASSERT_EQ(int32_t(listener.destroyed.size()), count);
  EXPECT_NE(std::find(listener.destroyed.begin(), listener.destroyed.end(), oldIntensity), listener.destroyed.end());
  EXPECT_EQ(light->properties.count(), count);
  // The new property belongs to the same light and holds the default 1, not the 7 set before.
  EXPECT_EQ(light->intensity->owner, light);
  EXPECT_FLOAT_EQ(light->intensity->value.floatValue(), 1.0f);
  // The listener was dropped with the old list; the light still observes itself.
  for (PropertyObserver* o : light->observers) EXPECT_NE(o, &listener);
  scene->lightsDirty = false;
  // The mark is taken off by hand, so that the light counts as live for the edit that follows.
  light->deleted = false;
  light->intensity->setValue(Variant(3.0f));
  EXPECT_TRUE(scene->lightsDirty);
}

// The filter returns null for the scene's shared unit meshes and hands back any other mesh
// unchanged. Null gives null, so a caller needs no check first.
TEST_F(LightObject, UnitMeshFilter_KeepsTheSharedMeshes) {
  ZUtils::Table<BLASWrapper*> made;
  BLASWrapper* rect = scene->getUnitLightRectangle(made);
  BLASWrapper* sphere = scene->getUnitLightSphere(made, 16);
  BLASWrapper* own = makeBLAS();
  EXPECT_EQ(scene->filterUnitMesh(rect), nullptr);
  EXPECT_EQ(scene->filterUnitMesh(sphere), nullptr);
  EXPECT_EQ(scene->filterUnitMesh(own), own);
  EXPECT_EQ(scene->filterUnitMesh(nullptr), nullptr);
}

// The destination writes to the light itself and, if there is one, to its scene object. Without an
// object it must neither create one nor touch an unrelated group.
TEST_F(LightObject, AnimatedTransform_MovesTheLightWithOrWithoutAnObject) {
  for (bool registered : {true, false}) {
    LightEx* light = newLight(kLightSun);
    SunLightState* state = light->getSunState();
    state->dirty = false;
    const MovableUID parent = scene->objects.addObject({}, {}, "group", "group", kInvalidMovableUID, false, -1, 1);
    if (registered) light->id = scene->objects.addObject({}, {}, "L", "L", parent, false, -1, 1);
    // Evaluation must not add object records, so the number is taken once the group and the light
    // are registered.
    const int32_t records = scene->objects.recordCount();
    scene->lightsDirty = false;
    scene->movedObjects.clear();

    AnimSequence<ZUtils::Transform> track;
    ZUtils::Transform end;
    end.offset = {10, 0, -20};
    // Time 5 lies halfway between the keys at 0 and 10, so the offset (10, 0, -20) gives (5, 0,
    // -10).
    testsupport::setKeys(track, {{0.0, ZUtils::Transform()}, {10.0, end}});
    track.setDestination(new AnimDstLightTransform(light));
    AnimEvalContext context;
    context.scene = scene.get();
    context.objects = &scene->objects;
    ASSERT_TRUE(track.evaluate(5.0, kAnimCategoryMask, 24.0, context));

    EXPECT_EQ(light->transform.offset, ZUtils::Vector(5, 0, -10));
    EXPECT_TRUE(scene->lightsDirty);
    EXPECT_TRUE(state->dirty);
    EXPECT_EQ(scene->objects.recordCount(), records);
    if (registered) {
      EXPECT_EQ(scene->objects.getTransform(light->id).offset, ZUtils::Vector(5, 0, -10));
      EXPECT_TRUE(scene->movedObjects.contains(light->id));
      // The parent is reported along with the light's object, although its own transform has not
      // changed.
      EXPECT_TRUE(scene->movedObjects.contains(parent));
    } else {
      EXPECT_EQ(scene->movedObjects.count(), 0);
      EXPECT_EQ(scene->objects.getTransform(parent).offset, ZUtils::Vector(0, 0, 0));
    }
  }
}

// Neither empty load data nor an asset without a connection counts as live link.
TEST_F(LightObject, LoadTempData_IsLiveLinkWhenItsSourceCarriesAConnection) {
  Scene::LoadTempData temp;
  EXPECT_FALSE(temp.isLiveLink());
  temp.asset = scene->createLoadedAsset("/scenes/a.zvscene");
  EXPECT_FALSE(temp.isLiveLink());
  temp.asset->liveLink = reinterpret_cast<LiveLinkServices*>(&temp);  // only its presence counts
  EXPECT_TRUE(temp.isLiveLink());
  // The pointer leads to a local variable and not to services, so it is taken out again before the
  // asset meets the scene's teardown.
  temp.asset->liveLink = nullptr;
}

TEST_F(LightObject, SetColorProperty_AssignsAColourValue) {
  LightEx* light = newLight(kLightOmni);
  setColorProperty(light->color, ZUtils::Color(0.5f, 0.25f, 1.0f));
  // The type is checked as well as the value, since the property must hold a colour variant
  // afterwards.
  EXPECT_EQ(light->color->value.type, Variant::Color);
  EXPECT_EQ(light->color->value.colorValue(), ZUtils::Color(0.5f, 0.25f, 1.0f));
  setColorProperty(nullptr, ZUtils::Color(1, 1, 1));  // ignored
}

TEST(LightUtilities, MaterialWordsAndSrgbDecoding) {
  // The word is the flags, the bit 0x8000000 and the index if that fits in 24 bits. Otherwise
  // 0x1000000 takes the index's place, so -1 gives 0x9000000, and 5 with flag 0x10000000 gives
  // 0x18000005.
  const struct {
    int32_t index, flags, word;
  } words[] = {{0xFFFFFF, 0, 0x8FFFFFF},
               {0x1000000, 0, 0x9000000},
               {0, 0, 0x8000000},
               {5, 0x10000000, 0x18000005},
               {kInvalidMaterialIndex, 0x10000000, 0x19000000},
               {-1, 0, 0x9000000}};
  for (const auto& w : words)
    EXPECT_EQ(makeLightMaterialWord(w.index, w.flags), w.word) << std::hex << w.index;

  // 0.04045 is where the sRGB curve changes from its straight part to the power part: 0.04045 /
  // 12.92 is about 0.0031308. For 0.5 the power part gives ((0.5 + 0.055) / 1.055) ^ 2.4, about
  // 0.214041.
  ZUtils::Color c(0.04045f, 1.0f, 0.5f);
  srgbToLinear(c);
  EXPECT_NEAR(c.r, 0.0031308f, 1e-6f);
  EXPECT_FLOAT_EQ(c.g, 1.0f);
  EXPECT_NEAR(c.b, 0.214041f, 1e-5f);
  // These values lie below the threshold, where decoding is a plain division by 12.92 and zero
  // stays exactly zero.
  ZUtils::Color low(0.02f, 0.0f, 0.04f);
  srgbToLinear(low);
  EXPECT_FLOAT_EQ(low.r, 0.02f / 12.92f);
  EXPECT_EQ(low.g, 0.0f);
}

}  // namespace
}  // namespace zvdx::testing
