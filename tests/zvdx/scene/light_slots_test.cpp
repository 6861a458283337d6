// Light slots, the shared unit light meshes and the default sun.
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "zvdx/accel/unit_light_meshes.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx::testing {
namespace {

class LightSlots : public LightSceneTest {
 protected:
  // The descriptions must be filled before the options are built from them. The scene gets a plain
  // pointer; the fixture keeps ownership.
  void SetUp() override {
    LightSceneTest::SetUp();
    RendererOptionsImpl::createRendererOptionsPropertyDescs(descriptions);
    options = std::make_unique<RendererOptionsImpl>(descriptions);
    scene->rendererOptions = options.get();
  }
  void TearDown() override {
    // The scene lets go of the options before the base class tears it down; the options themselves
    // live until the fixture is destroyed.
    scene->rendererOptions = nullptr;
    LightSceneTest::TearDown();
  }
  bool hasSun() const { return options->env_has_sun->value.boolValue(); }

  std::unique_ptr<RendererOptionsImpl> options;
};

// A corner indexes the face list, which in turn holds the vertex index; shared vertices make the
// two differ.
const ZUtils::Vector& lightSlotsVertex(const GeometryChannel& c, int32_t corner) {
  return c.vertices[c.faces[corner]];
}

TEST_F(LightSlots, FreedSlots_AreReusedLastFreedFirst) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(scene->allocateLight(true), i);
  // Free slots form a stack: 3 goes in, then 5, so the next allocations return 5, then 3, and only
  // then the fresh slot 6. The live count goes from 6 to 4 and back up to 7.
  scene->deleteLight(3);
  scene->deleteLight(5);
  EXPECT_TRUE(scene->lightAt(3)->deleted);
  EXPECT_EQ(scene->liveLightCount, 4);
  EXPECT_EQ(scene->allocateLight(true), 5);
  EXPECT_EQ(scene->allocateLight(true), 3);
  EXPECT_FALSE(scene->lightAt(3)->deleted);
  EXPECT_EQ(scene->allocateLight(true), 6);
  EXPECT_EQ(scene->highestLightIndex, 6);
  EXPECT_EQ(scene->liveLightCount, 7);
  EXPECT_EQ(scene->deleteLight(42), nullptr);  // outside the table
  EXPECT_EQ(scene->deleteLight(-1), nullptr);
}

// With n segments, at least 3, the sphere has 2 + n(n - 1) vertices and 2n(n - 1) triangles. For 8
// that is 58 and 112; 2 segments are raised to 3, giving 8 and 12.
TEST_F(LightSlots, UnitSphere_CountsAreClosedAndFaceOutward) {
  const struct {
    int32_t segments;
    int32_t vertices, triangles;
  } cases[] = {{8, 58, 112}, {2, 8, 12}, {3, 8, 12}, {20, 382, 760}, {64, 4034, 8064}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments);
    const MeshGeometryData m = makeUnitSphereGeometry(1.0f, c.segments);
    ASSERT_GE(m.channels.count, 2);
    const GeometryChannel& p = m.channels[0];
    EXPECT_EQ(p.vertices.count(), c.vertices);
    EXPECT_EQ(p.faces.count(), 3 * c.triangles);
    EXPECT_EQ(m.triangleCount, c.triangles);
    // Every directed edge once, and its reverse once: closed and consistently wound.
    std::map<std::pair<int, int>, int> edges;
    // Each triangle adds the signed volume of its tetrahedron with the origin, a . (b x d) / 6.
    // The sum is positive only when the closed surface is wound outwards.
    double volume = 0;
    for (int32_t t = 0; t < m.triangleCount; ++t) {
      for (int e = 0; e < 3; ++e) ++edges[{p.faces[3 * t + e], p.faces[3 * t + (e + 1) % 3]}];
      const ZUtils::Vector a = lightSlotsVertex(p, 3 * t), b = lightSlotsVertex(p, 3 * t + 1),
                           d = lightSlotsVertex(p, 3 * t + 2);
      volume += (double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) -
                 double(a.y) * (double(b.x) * d.z - double(b.z) * d.x) +
                 double(a.z) * (double(b.x) * d.y - double(b.y) * d.x)) / 6.0;
    }
    bool closed = true;
    for (const auto& [edge, n] : edges) closed = closed && n == 1 && edges.count({edge.second, edge.first}) == 1;
    EXPECT_TRUE(closed);
    EXPECT_GT(volume, 0.0);
    // A faceted sphere inscribed in the unit sphere encloses less than 4/3 pi, so only the finest
    // mesh is held to one percent.
    if (c.segments == 64) EXPECT_NEAR(volume, 4.0 * M_PI / 3.0, 0.01 * 4.0 * M_PI / 3.0);
  }
}

TEST_F(LightSlots, UnitRectangle_FacesMinusZ) {
  const MeshGeometryData m = makeUnitRectangleGeometry(1.0f, 1.0f);
  const GeometryChannel& p = m.channels[0];
  ASSERT_EQ(m.triangleCount, 2);
  for (int32_t t = 0; t < 2; ++t) {
    const ZUtils::Vector a = lightSlotsVertex(p, 3 * t), b = lightSlotsVertex(p, 3 * t + 1),
                         d = lightSlotsVertex(p, 3 * t + 2);
    // The z part of (b - a) x (d - a). Its sign gives the side the winding faces, which must match
    // the normal stored in channel 1.
    const float nz = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
    EXPECT_LT(nz, 0.0f);
  }
  EXPECT_EQ(m.channels[1].vertices[0], ZUtils::Vector(0, 0, -1));
}

TEST_F(LightSlots, UnitMeshes_AreSharedAndNeverHandedBack) {
  ZUtils::Table<BLASWrapper*> built;
  // Spheres are cached by segment count, and `built` receives a mesh only when it is newly made:
  // the rectangle and the spheres of 12 and 16 segments make three, and repeated requests add
  // none.
  BLASWrapper* rect = scene->getUnitLightRectangle(built);
  BLASWrapper* sphere = scene->getUnitLightSphere(built, 12);
  EXPECT_EQ(scene->getUnitLightRectangle(built), rect);
  EXPECT_EQ(scene->getUnitLightSphere(built, 12), sphere);
  EXPECT_NE(scene->getUnitLightSphere(built, 16), sphere);
  EXPECT_EQ(built.count, 3);

  // A sphere light gives back nothing; a mesh light its own mesh.
  LightEx* sphereLight = newLight(kLightSphere);
  sphereLight->geometryInstance = scene->tlas->addInstance(sphere, nullptr, 0x8000000);
  BLASWrapper* own = makeBLAS();
  LightEx* meshLight = newLight(kLightMesh);
  meshLight->geometryInstance = scene->tlas->addInstance(own, nullptr, 0x8000000);
  // deleteLight returns the mesh that its caller has to dispose of. Returning the shared sphere
  // would take it away from other sphere lights.
  EXPECT_EQ(scene->deleteLight(sphereLight->slotIndex), nullptr);
  EXPECT_EQ(scene->deleteLight(meshLight->slotIndex), own);
  EXPECT_EQ(meshLight->geometryInstance, -1);
}

TEST_F(LightSlots, DeletingTheSceneSun_ClearsHasSun) {
  // A second light shows that the flag follows the sun itself and not just any deletion.
  const int32_t other = scene->allocateLight(true);
  const int32_t sun = scene->createDefaultSun(false);
  EXPECT_TRUE(hasSun());
  scene->deleteLight(other);
  EXPECT_TRUE(hasSun());
  EXPECT_EQ(scene->sunLight, scene->lightAt(sun));
  scene->deleteLight(sun);
  EXPECT_FALSE(hasSun());
  EXPECT_EQ(scene->sunLight, nullptr);
}

TEST_F(LightSlots, SharedTextureMaterial_StaysForTheOtherLight) {
  MaterialManager materials({}, nullptr, nullptr, nullptr);
  const LentMaterials lent(*scene, materials);
  int32_t position = kInvalidMaterialIndex;
  materials.allocateBRDFRecord(position, -1, -1);
  LightEx* a = newLight(kLightRectangle);
  LightEx* b = newLight(kLightRectangle);
  // Lights keep the complement of the manager's index, so calls to the manager use ~position; an
  // id of -5 means index 4. Each light adds one use of its own.
  for (LightEx* light : {a, b}) {
    light->textureMaterialId = position;
    materials.addMaterialUse(~position, 1);
  }
  // The texture's bookkeeping lives in two containers of the scene. Both entries must outlast the
  // first light and go with the last use.
  scene->lightTextureMap[position] = BakedLightTextureUses{};
  scene->animatedLightTextureMaterials.insert(position);
  scene->deleteLight(a->slotIndex);
  EXPECT_EQ(materials.getMaterial(~position)->useCount, 1);
  EXPECT_EQ(b->textureMaterialId, position);
  EXPECT_TRUE(scene->lightTextureMap.contains(position));
  scene->releaseLightTextureMaterial(b);
  EXPECT_EQ(b->textureMaterialId, kInvalidMaterialIndex);
  EXPECT_FALSE(scene->lightTextureMap.contains(position));
  EXPECT_FALSE(scene->animatedLightTextureMaterials.contains(position));
  // The manager is local to this test, so the scene is emptied while it still exists and then
  // forgets it.
  scene->clear(0, nullptr, nullptr);
  scene->materialManager = nullptr;
}

TEST_F(LightSlots, ClearLights_LeavesNothing) {
  scene->allocateLight(true);
  scene->createDefaultSun(true);
  // Deleting slot 0 leaves an entry in the free list, so clearLights has something to empty there.
  // If it stayed, later allocations could hand out a slot that is gone.
  scene->deleteLight(0);
  scene->clearLights();
  EXPECT_TRUE(scene->lights.empty());
  EXPECT_EQ(scene->freeLightIndices.count, 0);
  EXPECT_EQ(scene->liveLightCount, 0);
  EXPECT_EQ(scene->nextLightIndex, 0);
  EXPECT_EQ(scene->highestLightIndex, -1);
  EXPECT_EQ(scene->sunLight, nullptr);
  EXPECT_EQ(scene->allocateLight(true), 0);
}

TEST_F(LightSlots, DefaultSun_YUp) {
  LightEx* sun = scene->lightAt(scene->createDefaultSun(true));
  EXPECT_STREQ(sun->name.ptr(), "Solvane Default Sun");
  EXPECT_EQ(sun->lightType(), kLightSun);
  // The default sun starts disabled, yet the scene already counts as having one, as the last check
  // shows.
  EXPECT_FALSE(sun->enabled->value.boolValue());
  EXPECT_FLOAT_EQ(sun->intensity->value.floatValue(), 0.033f);
  EXPECT_FLOAT_EQ(sun->altitude->value.floatValue(), 45.0f);
  EXPECT_EQ(sun->sky_model->value.intValue(), 4);
  EXPECT_EQ(sun->sun_position_mode->value.intValue(), 1);
  EXPECT_EQ(sun->up, ZUtils::Vector(0, 1, 0));
  EXPECT_EQ(sun->sceneSunMark, 1);
  EXPECT_GE(sun->id, 0);
  float altitude = 0, azimuth = 0;
  // The angles are recovered from the transform, so this checks that the matrix agrees with the
  // altitude parameter. The tolerance covers rounding in the trigonometry.
  directionToAltitudeAzimuth(sun->transform, sun->up, altitude, azimuth);
  EXPECT_NEAR(altitude, 45.0f, 1e-3f);
  EXPECT_NEAR(azimuth, 0.0f, 1e-3f);
  EXPECT_TRUE(hasSun());
}

}  // namespace
}  // namespace zvdx::testing
