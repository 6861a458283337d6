// The scatter object's update: the engine-space conversion, the target
// triangles and model records it hands the engine, and the instances and
// light copies it publishes into the GPU scene.
#include <Imath/ImathMatrix.h>
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>

#include "../../scatter/polygon_oracle.h"
#include "scatter/area_modifiers.h"
#include "scatter/distribution_object.h"
#include "scatter/i_scatter_core.h"
#include "scatter/scatter_startup.h"
#include "scatter/spline_scatter.h"
#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scatter_spline_areas.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Tests that read this model need it installed at this path; readModel records a failure when it
// cannot be loaded. The trimming test also counts on its 12 triangles.
constexpr const char* kBox = "/usr/share/assimp/models/OBJ/box.obj";

// The nine matrix entries are drawn independently, so the result usually has shear and uneven
// scale and may mirror. A conversion that holds only for rotations would not pass with it. The
// generator is the caller's, so a fixed seed gives the same sequence on each run.
ZUtils::Transform randomTransform(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-3, 3);
  ZUtils::Transform t;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.m.c[c][r] = d(rng);
  t.offset = {d(rng), d(rng), d(rng)};
  return t;
}

// Imath multiplies row vectors: row c of the 4x4 is the image of axis c.
Imath::M44d toImath(const ZUtils::Transform& t) {
  // A default Imath matrix is the identity, so the last column stays (0, 0, 0, 1) and only the
  // axes and the offset need filling in.
  Imath::M44d m;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = t.m.c[c][r];
  for (int r = 0; r < 3; ++r) m[3][r] = t.offset[r];
  return m;
}

// The tolerance is absolute and applies to each entry; a tolerance of 0 asks for equal values.
void expectNear(const ZUtils::Transform& a, const ZUtils::Transform& b, float tolerance, const std::string& what) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(a.m.c[c][r], b.m.c[c][r], tolerance) << what << " column " << c;
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(a.offset[r], b.offset[r], tolerance) << what << " offset";
}

ZUtils::Matrix product(const ZUtils::Matrix& a, const ZUtils::Matrix& b) { return a * b; }
// The sign tells a proper rotation from a mirror: columns (1, 0, 0), (0, 1, 0), (0, 0, -1) give
// -1. A zero result means that the columns lie in one plane.
double det(const ZUtils::Matrix& m) {
  const ZUtils::Vector& a = m.c[0];
  const ZUtils::Vector& b = m.c[1];
  const ZUtils::Vector& c = m.c[2];
  return double(a.x) * (b.y * c.z - b.z * c.y) - double(b.x) * (a.y * c.z - a.z * c.y) +
         double(c.x) * (a.y * b.z - a.z * b.y);
}
ZUtils::Transform fromTm(const Ostrel::AffineTm& a) { return fromAffineTm(a); }

// ---- engine space ----

TEST(ScatterUpFixer, ConvertsPointsTransformsAndAxesAndOnlyWhereTheFlipAxisSaysSo) {
  const UpFixer on(true), off(false);
  // The conversion is a quarter turn about x: the scene's y becomes the engine's z, and the
  // scene's z becomes the engine's negative y.
  EXPECT_EQ(on.point({1, 2, 3}), ZUtils::Vector(1, -3, 2));
  EXPECT_EQ(off.point({1, 2, 3}), ZUtils::Vector(1, 2, 3));

  std::mt19937 rng(204);
  const Imath::M44d a = toImath(on.toEngine), b = toImath(on.fromEngine);
  for (int i = 0; i < 1000; ++i) {
    const ZUtils::Transform t = randomTransform(rng);
    const ZUtils::Transform engine = on.transform(t);
    // Here A is toEngine and B is fromEngine. Since B undoes A, converting and going back has to
    // give the input for any matrix, even a singular one.
    expectNear(on.back(engine), t, 1e-5f, "B(ATB)A #" + std::to_string(i));
    // A·T·B on column vectors is B, then T, then A on Imath's row vectors.
    const Imath::M44d expected = b * toImath(t) * a;
    const Imath::M44d got = toImath(engine);
    // The fourth column is left out because it holds the constant homogeneous part.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[r][c], expected[r][c], 1e-5) << "#" << i;
    // A disabled fixer has to hand the transform through unchanged, hence the tolerance of 0. One
    // sample is enough for that.
    if (i == 0) expectNear(off.transform(t), t, 0, "disabled");
  }

  const struct {
    int32_t axis, engine;
  } axes[] = {{0, 0}, {1, 2}, {2, 1}};
  // The axis numbers follow the same turn as the points, so 1 and 2 change places and 0 stays. The
  // sign is not part of an axis number: scene z lands on negative engine y and still gives 1.
  for (const auto& c : axes) {
    EXPECT_EQ(on.axis(c.axis), c.engine) << c.axis;
    EXPECT_EQ(off.axis(c.axis), c.axis) << c.axis;
  }

  // Flip axis 3 converts whatever the up axis is, 1 converts only in a Y-up scene, and 0 and 2
  // leave the space alone.
  const struct {
    int32_t flipAxis;
    bool yUp, converts;
  } flips[] = {{3, false, true}, {3, true, true}, {1, true, true}, {1, false, false},
               {0, true, false}, {0, false, false}, {2, true, false}, {2, false, false}};
  for (const auto& c : flips)
    EXPECT_EQ(UpFixer::converts(c.flipAxis, c.yUp), c.converts) << c.flipAxis << " y up " << c.yUp;
}

TEST(ScatterUpFixer, OverridePairsJoinIntoOneId) {
  EXPECT_EQ(scatterOverrideId(0x00000001, 0x00000002), 0x0000000100000002ull);
  // The first number fills the high half and the second the low half. Here the low half is -1:
  // widened with its sign it would set the high bits as well and give all ones, so it has to be
  // widened as unsigned.
  EXPECT_EQ(scatterOverrideId(int32_t(0x80000000), -1), 0x80000000ffffffffull);
}

// ---- the scene on one software device ----

MeshGeometryData meshOf(const std::vector<ZUtils::Vector>& positions, const std::vector<int>& faces,
                        const char* name = "mesh") {
  // The face list is flat, three indices to a triangle. It indexes the positions only: a channel
  // that a test appends later brings its own values and its own indices.
  MeshGeometryData m;
  m.name = name;
  m.triangleCount = int32_t(faces.size() / 3);
  m.channels.append(channel(GeometryChannel::kPositions, positions, faces));
  return m;
}

// A size x size plane about the origin in z = 0, facing +z.
MeshGeometryData plane(float size) {
  // Both triangles run counter-clockwise seen from +z, for instance (-h, -h), (h, -h), (-h, h),
  // which is what makes the plane face upwards.
  const float h = size / 2;
  return meshOf({{-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}}, {0, 1, 2, 2, 1, 3}, "plane");
}

MeshGeometryData readModel(const char* path) {
  MeshGeometryData m;
  Assimp::Importer importer;
  // Triangulating splits larger polygons into threes, and joining lets triangles share their
  // corner vertices.
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  // After a failed load the test is marked as failed but goes on with an empty mesh, since this
  // function has to return a value.
  if (!scene || scene->mNumMeshes == 0) {
    ADD_FAILURE() << path << ": " << importer.GetErrorString();
    return m;
  }
  std::vector<ZUtils::Vector> positions;
  std::vector<int> faces;
  for (unsigned k = 0; k < scene->mNumMeshes; ++k) {
    const aiMesh& mesh = *scene->mMeshes[k];
    // Assimp numbers the vertices of each mesh from 0, while the meshes are joined into one list
    // here. With 8 vertices already stored, index 0 of the next mesh becomes 8.
    const int base = int(positions.size());
    for (unsigned v = 0; v < mesh.mNumVertices; ++v)
      positions.push_back({mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
    // Triangulation leaves points and lines as they are, with one or two indices; they are dropped
    // so that the list stays a multiple of three.
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      if (mesh.mFaces[f].mNumIndices == 3)
        for (int i = 0; i < 3; ++i) faces.push_back(base + int(mesh.mFaces[f].mIndices[i]));
  }
  return meshOf(positions, faces, "model");
}

// The scatter and light classes, built once.
PropertyDescriptionsManager& descriptions() {
  // The manager is built on the first call and never deleted, so the pointer that each fixture
  // puts into its hub stays valid until the process ends.
  static PropertyDescriptionsManager* manager = [] {
    auto* m = new PropertyDescriptionsManager;
    Scene::createMorvaScatterPropertyDescs(*m);
    Scene::createLightPropertyDescs(*m);
    return m;
  }();
  return *manager;
}

class ScatterUpdate : public GpuTest {
 protected:
  // The order matters: the hub needs its device and the property classes before the scene is
  // constructed on it, and the helpers below use scene->tlas, which exists only after
  // createMainTLAS.
  void SetUp() override {
    GpuTest::SetUp();
    hub.devices.append(device.get());
    hub.propertyDescriptions = &descriptions();
    scene = std::make_unique<Scene>(&hub);
    scene->createMainTLAS();
    Ostrel::Scatter::startup();
  }
  // Takes things down in reverse: the scene goes while the hub it was built on still lists its
  // device, and the base class comes last. A test that has shut the scatter library down itself
  // clears the started flag, so that shutdown is not called twice.
  void released() override {
    scene.reset();
    hub.devices.freeMem();
    if (started) Ostrel::Scatter::shutdown();
    GpuTest::released();
  }

  BLASWrapper* blasOf(const MeshGeometryData& mesh) {
    BLASWrapper* blas = scene->tlas->createBLAS(ZUtils::CharString(mesh.name));
    EXPECT_GE(blas->addGeometry(mesh, false), 0);
    return blas;
  }
  // Adds an object to the scene and, when it has a structure, an instance of it in the TLAS under
  // the same transform. Without a structure the instance id is -1. The word ends up in the
  // instance record, so different words let a test tell whose record was copied.
  MovableUID object(const char* name, BLASWrapper* blas, const ZUtils::Transform& world = {},
                    uint32_t word = 0x4000005, MovableUID parent = kInvalidMovableUID) {
    const int32_t instance = blas ? scene->tlas->addInstance(blas, &world, word) : -1;
    return scene->objects.addObject(world, {}, name, name, parent, false, instance, 0);
  }
  int32_t instanceOf(MovableUID id) { return scene->objects.getInstanceId(id); }
  // The reference leads into the TLAS, so a test can change the record in place before it builds
  // triangles from it.
  TLASWrapper::InstanceRecord& recordOf(MovableUID id) { return *scene->tlas->getInstance(instanceOf(id)); }

  MorvaScatterEx* scatter() {
    // These casts are not checked at run time, so the kind passed here has to match the class cast
    // to. Each call makes a further scatter object, and the count of 50 keeps the engine runs
    // short.
    auto* s = static_cast<MorvaScatterEx*>(
        static_cast<MovableObject*>(scene->createExtensionObject(kObjectScatter, "S", {})));
    set(*s, "surfaceScattering.randomScattering.instanceCount", Variant(int32_t(50)));
    return s;
  }
  LightEx* light(int32_t type) {
    auto* l = static_cast<LightEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectLight, "L", {})));
    l->Light::type->setValue(Variant(type));
    return l;
  }
  static void set(MovableObject& o, const char* name, const Variant& v) {
    Property* p = o.properties.find(name);
    // A fatal assertion leaves only this helper, not the test that called it. A misspelt property
    // name is reported, but the test runs on with the property unset.
    ASSERT_TRUE(p) << name;
    p->setValue(v);
  }
  // The kind tells where a connection comes from: 0 is made in the application, 1 by the plug-in.
  // The scatter object treats the two differently for child models and for target factors.
  void connect(MovableUID source, const MorvaScatterEx& s, const char* slot, uint8_t kind = 0) {
    ASSERT_TRUE(scene->graph.connect({Graph::kObjectNode, source}, {Graph::kObjectNode, s.id, slot}, kind));
  }

  // The instances the object published, by instance id.
  std::map<int32_t, TLASWrapper::InstanceRecord> published(const MorvaScatterEx& s) {
    // A negative light index marks a record as a geometry instance. The TLAS records are copied,
    // so the map can still be read after a later update has removed the instances. Its order is
    // that of the instance ids, not of publication.
    std::map<int32_t, TLASWrapper::InstanceRecord> out;
    for (const GeneratedGeometryRecord* r = s.generatedGeometry; r; r = r->next)
      if (r->lightIndex < 0) out[r->instanceId] = *scene->tlas->getInstance(r->instanceId);
    return out;
  }
  int lightCopies(const MorvaScatterEx& s) {
    int n = 0;
    // Counts the records that published() leaves out, so the two helpers together cover the whole
    // list.
    for (const GeneratedGeometryRecord* r = s.generatedGeometry; r; r = r->next) n += r->lightIndex >= 0;
    return n;
  }

  // The engine's own count for the object's input now.
  int32_t engineCount(MorvaScatterEx& s) {
    // Builds the input afresh and runs a separate engine on it, which gives a count that does not
    // depend on publication. The two agree only when no instance is trimmed away completely,
    // because publishing leaves such an instance out.
    ScatterRun run;
    s.buildEngineInput(run);
    auto engine = Ostrel::Scatter::createScatterCore();
    engine->generate(std::move(run.input), [] { return true; });
    return engine->getInstanceCount();
  }

  HubContext hub;
  std::unique_ptr<Scene> scene;
  bool started = true;
};

// ---- target triangles ----

ScatterTargetContext contextOf(TLASWrapper* tlas, int32_t tangentMode = 1, bool planar = false) {
  // The default tangent mode of 1 is neither of the two modes that the tangent test looks at.
  ScatterTargetContext c;
  c.tlas = tlas;
  c.tangentMode = tangentMode;
  c.planarMapping = planar;
  return c;
}

TEST_F(ScatterUpdate, AFlatGroundPlaneMapsItsDepthUnscaledAndItsHeightOverTheDepth) {
  // Flat in y: 2 wide in x, 3 deep in z, from z = 1.
  const MovableUID ground =
      object("ground", blasOf(meshOf({{1, 5, 1}, {3, 5, 1}, {1, 5, 4}, {3, 5, 4}}, {0, 1, 2, 2, 1, 3})));
  Ostrel::Stack<Ostrel::Scatter::Triangle> out;
  MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get()), instanceOf(ground), nullptr, out, nullptr);
  ASSERT_EQ(out.size(), 2u);
  const Ostrel::Scatter::Triangle& t = out[1];  // (1, 5, 4), (3, 5, 1), (3, 5, 4)
  // The planar coordinates start at the mesh's minimum, x = 1 and z = 1. The width is divided out
  // and the depth is not: (1, 5, 4) gives u = (1 - 1) / 2 = 0 and v = 4 - 1 = 3, and (3, 5, 1)
  // gives (1, 0). All heights are equal, so the third coordinate is 0.
  const Ostrel::Pos expected[3] = {{0, 3, 0}, {1, 0, 0}, {1, 3, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(t.uvw[0][size_t(k)].x, expected[k].x) << k;
    EXPECT_FLOAT_EQ(t.uvw[0][size_t(k)].y, expected[k].y) << k;
    EXPECT_FLOAT_EQ(t.uvw[0][size_t(k)].z, expected[k].z) << k;
  }
  EXPECT_EQ(t.attributes[1], 2);
}

TEST_F(ScatterUpdate, TheUvBoundsGrowByTheChannelsInUse) {
  // A 4 x 2 quad whose own UVs span [10, 11] x [20, 22].
  MeshGeometryData withUvs = meshOf({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, {0, 1, 2, 2, 1, 3});
  withUvs.channels.append(
      channel(GeometryChannel::kUVs, {{10, 20, 0}, {11, 20, 0}, {10, 22, 0}, {11, 22, 0}}, {0, 1, 2, 2, 1, 3}));
  const MeshGeometryData bare = meshOf({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, {0, 1, 2, 2, 1, 3});
  // Planar coordinates of the quad fill [0, 1] in both directions, whatever its size. With planar
  // mapping off, the bounds come from the mesh's own UVs alone. With it on they cover both
  // channels, so u runs from min(0, 10) = 0 to max(1, 11) = 11 and v from 0 to 22.
  const struct {
    const char* name;
    const MeshGeometryData* mesh;
    bool planar;
    float minU, maxU, minV, maxV;
  } cases[] = {
      {"no UVs, planar off", &bare, false, 0, 1, 0, 1},
      {"UVs, planar off", &withUvs, false, 10, 11, 20, 22},
      {"UVs, planar on", &withUvs, true, 0, 11, 0, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MovableUID target = object(c.name, blasOf(*c.mesh));
    Ostrel::Stack<Ostrel::Scatter::Triangle> out;
    ScatterUvBounds bounds;
    MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get(), 1, c.planar), instanceOf(target), nullptr,
                                         out, &bounds);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(bounds.minU, c.minU);
    EXPECT_FLOAT_EQ(bounds.maxU, c.maxU);
    EXPECT_FLOAT_EQ(bounds.minV, c.minV);
    EXPECT_FLOAT_EQ(bounds.maxV, c.maxV);
    // A mesh without UVs gets its planar coordinates in channel 1 too, so a reader of that channel
    // finds values in either case.
    if (c.mesh == &bare)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[0].uvw[1][size_t(k)], out[0].uvw[0][size_t(k)]) << k;
  }
}

TEST_F(ScatterUpdate, TangentModesFollowTheNormalOrTheUvs) {
  // Mode 0: up and down facing triangles.
  const MovableUID faces =
      object("faces", blasOf(meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1})));
  Ostrel::Stack<Ostrel::Scatter::Triangle> out;
  MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get(), 0), instanceOf(faces), nullptr, out, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].normal0, Ostrel::Dir(0, 0, 1));
  EXPECT_EQ(out[0].tangent0, Ostrel::Dir(1, 0, 0));
  EXPECT_EQ(out[1].normal0, Ostrel::Dir(0, 0, -1));
  // The tangent turns over with the normal. Both results equal the cross product of +y with the
  // normal: +x for the upper face, -x for the lower.
  EXPECT_EQ(out[1].tangent2, Ostrel::Dir(-1, 0, 0));

  // Mode 1000: u grows along +y (u = y, v = -x) on a slanted triangle.
  MeshGeometryData slanted = meshOf({{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 0}}, {0, 1, 2});
  slanted.channels.append(channel(GeometryChannel::kUVs, {{0, 0, 0}, {0, -1, 0}, {1, 0, 0}}, {0, 1, 2}));
  const MovableUID uv = object("uv", blasOf(slanted));
  // The list still holds the two triangles of the previous call. The size of 1 asserted next shows
  // that a call starts the list over instead of appending to it.
  MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get(), 1000), instanceOf(uv), nullptr, out, nullptr);
  ASSERT_EQ(out.size(), 1u);
  const Ostrel::Dir n = out[0].normal0, t = out[0].tangent0;
  EXPECT_NEAR(Ostrel::dot(n, t), 0, 1e-6);
  EXPECT_NEAR(Ostrel::length(t), 1, 1e-5);
  EXPECT_GT(t.y, 0.99f);
  EXPECT_EQ(out[0].tangent1, t);
  EXPECT_EQ(out[0].tangent2, t);
}

TEST_F(ScatterUpdate, TheInstanceUvScaleTakesItsPairByFaceValue) {
  MeshGeometryData mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
  // The two triangles carry the face values 0 and 3. The first is expected to take the combined
  // scale pair and the second the plain one.
  mesh.faceChannels.append(faceInts(FaceDataChannel<int>::kMaterialIds, {0, 3}));
  const MovableUID target = object("scaled", blasOf(mesh));
  TLASWrapper::InstanceRecord& record = recordOf(target);
  record.uvwScaled = true;
  record.combinedUvwScale[0] = 2;
  record.combinedUvwScale[1] = 3;
  record.uvwScale[0] = 5;
  record.uvwScale[1] = 7;
  Ostrel::Stack<Ostrel::Scatter::Triangle> out;
  MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get()), instanceOf(target), nullptr, out, nullptr);
  ASSERT_EQ(out.size(), 2u);
  const struct {
    int triangle, face;
    float su, sv;
  } cases[] = {{0, 0, 2, 3}, {1, 3, 5, 7}};
  // All four factors differ, so a swapped pair or swapped directions show up. The last corner of
  // triangle 0 is planar (0, 1) and becomes (0, 3); that of triangle 1 is (1, 1) and becomes (5,
  // 7).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.triangle);
    EXPECT_EQ(out[size_t(c.triangle)].attributes[0], c.face);
    // Vertex 1 of each triangle lies at planar (1, 0) and 2 at (0, 1), or the other way round.
    for (int channel = 0; channel < 2; ++channel)
      for (int k = 0; k < 3; ++k) {
        const Ostrel::Pos uvw = out[size_t(c.triangle)].uvw[size_t(channel)][size_t(k)];
        // The planar coordinates of this unit quad are 0 or 1 before scaling, so afterwards they
        // can only be 0 or the factor itself. The mesh has no UVs, so channel 1 holds the same
        // values.
        EXPECT_TRUE(uvw.x == 0 || uvw.x == c.su) << uvw.x;
        EXPECT_TRUE(uvw.y == 0 || uvw.y == c.sv) << uvw.y;
      }
    // Planar (0, 1) on triangle 0, (1, 1) on triangle 1.
    const Ostrel::Pos last = out[size_t(c.triangle)].uvw[0][2];
    EXPECT_FLOAT_EQ(last.x, c.triangle == 0 ? 0 : c.su);
    EXPECT_FLOAT_EQ(last.y, c.sv);
  }
}

TEST_F(ScatterUpdate, AnAreaObjectUnderAMirrorGetsItsNormalsNegated) {
  MeshGeometryData mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // A single normal serves the three corners, each of which refers to index 0.
  mesh.channels.append(channel(GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0}));
  const MovableUID area = object("area", blasOf(mesh));
  ZUtils::Transform mirror;
  mirror.m.c[2] = {0, 0, -1};
  ZUtils::Transform moved;
  moved.offset = {0, 0, 4};
  // The triangle lies in z = 0, so mirroring z leaves its points in place and shows in the normals
  // alone. The pure move does the opposite: z becomes 4 and the normals stay.
  const struct {
    const char* name;
    const ZUtils::Transform* transform;
    float nz, pz;
  } cases[] = {{"none", nullptr, 1, 0}, {"moved", &moved, 1, 4}, {"mirrored", &mirror, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ostrel::Stack<Ostrel::Scatter::Triangle> out;
    MorvaScatterEx::buildTargetTriangles(contextOf(scene->tlas.get()), instanceOf(area), c.transform, out,
                                         nullptr);
    ASSERT_EQ(out.size(), 1u);
    for (const Ostrel::Dir& n : {out[0].normal0, out[0].normal1, out[0].normal2}) EXPECT_EQ(n, Ostrel::Dir(0, 0, c.nz));
    EXPECT_FLOAT_EQ(out[0].p1.z, c.pz);
  }
}

// ---- model records ----

TEST_F(ScatterUpdate, AModelConnectedInTheApplicationBringsItsChildren) {
  BLASWrapper* box = blasOf(readModel(kBox));
  const MovableUID parent = object("parent", box);
  object("child 1", box, {}, 0x4000005, parent);
  object("child 2", box, {}, 0x4000005, parent);
  MorvaScatterEx* s = scatter();
  connect(parent, *s, "models", 0);
  ScatterRun run;
  s->buildEngineInput(run);
  // One connection gives three models, because a connection of kind 0 takes the children along.
  // The parent is an index into this same list, so the 0 below means the first entry, which itself
  // has no parent.
  ASSERT_EQ(run.input.models.size(), 3u);
  EXPECT_FALSE(run.input.models[0]->parent.hasValue());
  for (size_t k = 1; k < 3; ++k) {
    ASSERT_TRUE(run.input.models[k]->parent.hasValue()) << k;
    EXPECT_EQ(*run.input.models[k]->parent, 0) << k;
    EXPECT_TRUE(run.input.models[k]->instanceable);
  }
  EXPECT_EQ(scatterHandleId(run.input.models[0]->handle), parent);
}

TEST_F(ScatterUpdate, AModelFromThePluginKeepsToItselfAndTakesItsTables) {
  BLASWrapper* box = blasOf(readModel(kBox));
  const MovableUID parent = object("parent", box);
  object("child", box, {}, 0x4000005, parent);
  MorvaScatterEx* s = scatter();
  // The tables belong to the models that the plug-in connects. The parent index of 7 is passed on
  // as given, although the input holds a single model; the connection of kind 1 leaves the child
  // out.
  s->modelParents = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{7});
  s->modelFrequencies = std::make_shared<std::vector<float>>(std::vector<float>{0.25f});
  connect(parent, *s, "models", 1);
  ScatterRun run;
  s->buildEngineInput(run);
  ASSERT_EQ(run.input.models.size(), 1u);
  ASSERT_TRUE(run.input.models[0]->parent.hasValue());
  EXPECT_EQ(*run.input.models[0]->parent, 7);
  EXPECT_FLOAT_EQ(run.input.models[0]->frequency, 0.25f);
}

TEST_F(ScatterUpdate, AMirroredModelSplitsIntoAProperRotationAndAMirroringScale) {
  BLASWrapper* box = blasOf(readModel(kBox));
  ZUtils::Transform world;
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  // A rotation about z times diag(2, 1, -3), with a shear.
  world.m = product(ZUtils::Matrix({c, s, 0}, {-s, c, 0}, {0, 0, 1}),
                    ZUtils::Matrix({2, 0, 0}, {0.5f, 1, 0}, {0, 0, -3}));
  // The offset should turn up in the placement only; the model transform is expected to have none.
  world.offset = {1, 2, 3};
  const MovableUID model = object("mirrored", box, world);
  // The object's geometry was turned from Y up on loading.
  scene->objects.setUpAxisConversion(model, {1, 1.0f});
  // The split works on the world matrix with the loading turn u taken off, so m times u is the
  // world matrix again.
  const ZUtils::Matrix u = makeUpAxisTransform({1, 1.0f}).m;
  const ZUtils::Matrix uInverse = inverseTransform({u, {}}).m;
  const ZUtils::Matrix m = product(world.m, uInverse);

  MorvaScatterEx* scatterObject = scatter();
  connect(model, *scatterObject, "models", 0);
  // Builds the input for one combination of the two switches and returns the model by value,
  // because the run that owns it ends with the call.
  const auto decomposed = [&](bool rotation, bool scale) {
    set(*scatterObject, "transforms_rotation_preserve", Variant(rotation));
    set(*scatterObject, "transforms_scale_preserve", Variant(scale));
    ScatterRun run;
    scatterObject->buildEngineInput(run);
    EXPECT_EQ(run.input.models.size(), 1u);
    return *run.input.models[0];
  };
  const Ostrel::Scatter::ModelData scaleOnly = decomposed(false, true);
  const ZUtils::Matrix r = fromTm(scaleOnly.orientationTransform).m;
  // The world matrix has a determinant of -6, but the orientation has to stay a proper rotation.
  // The mirror therefore ends up in the scale, whose determinant is negative.
  EXPECT_NEAR(det(r), 1.0, 1e-5);
  // With rotation off and scale on, the model transform is the scale times u, so multiplying by
  // the inverse of u leaves the scale alone.
  const ZUtils::Matrix scaleMatrix = product(fromTm(scaleOnly.modelTransform).m, inverseTransform({u, {}}).m);
  EXPECT_LT(det(scaleMatrix), 0);
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(product(r, scaleMatrix).c[col][row], m.c[col][row], 1e-5);
    // Entries below the diagonal are compared exactly: they have to be set to 0, not merely come
    // out small. Shear may remain above the diagonal.
    for (int row = col + 1; row < 3; ++row) EXPECT_EQ(scaleMatrix.c[col][row], 0) << "upper triangular";
  }

  // Each switch keeps its own factor of rotation times scale times u. With both on, the product is
  // the world matrix again; with both off, only the loading turn is left.
  const struct {
    bool rotation, scale;
    ZUtils::Matrix expected;
  } cases[] = {{true, true, world.m}, {true, false, product(r, u)}, {false, true, product(scaleMatrix, u)},
               {false, false, u}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.rotation) + " " + std::to_string(k.scale));
    const ZUtils::Transform got = fromTm(decomposed(k.rotation, k.scale).modelTransform);
    expectNear(got, {k.expected, -(world.m * ZUtils::Vector())}, 1e-5f, "model transform");
    // The placement is the full world transform under each combination, since the switches concern
    // the model transform alone.
    expectNear(fromTm(decomposed(k.rotation, k.scale).placement), world, 1e-5f, "placement");
  }
}

TEST_F(ScatterUpdate, AFlatModelGetsAPerpendicularAxisAndAZeroScale) {
  // In each case one column is empty once the parts along the earlier columns are taken off. For
  // "y along x", (4, 0, 0) minus its part along x leaves nothing, so there is no direction to
  // normalise and a perpendicular one has to be supplied.
  BLASWrapper* box = blasOf(readModel(kBox));
  const struct {
    const char* name;
    ZUtils::Matrix m;
    int flat;  // the column whose scale entry is 0
  } cases[] = {
      {"no y", ZUtils::Matrix({2, 0, 0}, {0, 0, 0}, {0, 0, 3}), 1},
      {"y along x", ZUtils::Matrix({2, 0, 0}, {4, 0, 0}, {0, 0, 3}), 1},
      {"no z", ZUtils::Matrix({0, 2, 0}, {-1, 0, 0}, {0, 0, 0}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MovableUID model = object(c.name, box, {c.m, {}});
    MorvaScatterEx* s = scatter();
    set(*s, "transforms_rotation_preserve", Variant(false));
    set(*s, "transforms_scale_preserve", Variant(true));
    connect(model, *s, "models", 0);
    ScatterRun run;
    s->buildEngineInput(run);
    ASSERT_EQ(run.input.models.size(), 1u);
    const ZUtils::Matrix r = fromTm(run.input.models[0]->orientationTransform).m;
    const ZUtils::Matrix scale = fromTm(run.input.models[0]->modelTransform).m;
    EXPECT_NEAR(det(r), 1.0, 1e-5);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The dot products of the columns have to form the identity matrix, the supplied axis
        // included.
        const float d = r.c[i].x * r.c[j].x + r.c[i].y * r.c[j].y + r.c[i].z * r.c[j].z;
        EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-5) << i << " " << j;
        // Dividing by the zero length of an empty column would show up here as an infinity or a
        // NaN.
        EXPECT_TRUE(std::isfinite(scale.c[i][j]));
      }
    EXPECT_EQ(scale.c[c.flat][c.flat], 0);
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(product(r, scale).c[col][row], c.m.c[col][row], 1e-5);
  }
}

TEST_F(ScatterUpdate, AnInfiniteLightAsModelIsReportedAndNotInstanceable) {
  LightEx* sun = light(kLightSun);
  MorvaScatterEx* s = scatter();
  connect(sun->id, *s, "models", 0);
  ScatterRun run;
  s->buildEngineInput(run);
  // The light stays in the model list and is only marked as not instanceable.
  ASSERT_EQ(run.input.models.size(), 1u);
  EXPECT_FALSE(run.input.models[0]->instanceable);
  int reported = 0;
  // Searching backwards from position 0 matches only at the start of the text, so the message may
  // carry more words after this prefix.
  for (const LogLine& l : log->lines) reported += l.text.rfind("Skipped scattering infinite light !", 0) == 0;
  EXPECT_EQ(reported, 1);
}

// ---- end to end ----

class ScatterOnPlane : public ScatterUpdate {
 protected:
  // The base class has to run first, since it makes the scene these objects go into. Target and
  // model carry different words, so a published record shows which of them it was copied from. The
  // box is not connected here; each test chooses its models.
  void SetUp() override {
    ScatterUpdate::SetUp();
    ground = object("plane", blasOf(plane(10)), {}, 0x4000003);
    boxBlas = blasOf(readModel(kBox));
    // The model stands elsewhere: its instances are placed by the engine.
    ZUtils::Transform away;
    away.offset = {0, 0, 50};
    box = object("box", boxBlas, away, 0x4000009);
    s = scatter();
    connect(ground, *s, "targets");
  }
  MovableUID ground = kInvalidMovableUID, box = kInvalidMovableUID;
  BLASWrapper* boxBlas = nullptr;
  MorvaScatterEx* s = nullptr;
};

TEST_F(ScatterOnPlane, EveryGeneratedInstanceBecomesAnInstanceOfTheModelOnThePlane) {
  connect(box, *s, "models");
  const int32_t before = scene->tlas->instanceCount();
  s->updateInstances();
  const int32_t expected = engineCount(*s);
  ASSERT_GT(expected, 0);
  const auto instances = published(*s);
  EXPECT_EQ(int32_t(instances.size()), expected);
  // The plane and the box already have instances of their own, so the published ones are counted
  // on top of those.
  EXPECT_EQ(scene->tlas->instanceCount(), before + expected);
  std::set<int32_t> userValues;
  for (const auto& [id, record] : instances) {
    EXPECT_EQ(scene->tlas->getInstanceBLAS(id), boxBlas);
    // A published instance keeps the word of the model, not of the target, with one more bit set:
    // 0x4000009 becomes 0x24000009.
    EXPECT_EQ(record.materialWord, 0x4000009u | 0x20000000u);
    // The model itself stands at z = 50. A height of 0 therefore shows that the engine's placement
    // was used and the model's own position was not added.
    EXPECT_NEAR(record.transform.offset.z, 0, 1e-4);
    EXPECT_LE(std::fabs(record.transform.offset.x), 5 + 1e-4);
    EXPECT_LE(std::fabs(record.transform.offset.y), 5 + 1e-4);
    userValues.insert(record.userValue);
  }
  EXPECT_EQ(int32_t(userValues.size()), expected) << "each instance names its own id";

  // The same input again: the same placements under the same ids.
  std::map<int32_t, std::vector<float>> first;
  for (const auto& [id, record] : instances) {
    (void)id;
    first[record.userValue] = {record.transform.offset.x, record.transform.offset.y, record.transform.offset.z,
                               record.transform.m.c[0].x, record.transform.m.c[1].y, record.transform.m.c[2].z};
  }
  s->updateInstances();
  const auto again = published(*s);
  ASSERT_EQ(again.size(), instances.size());
  for (const auto& [id, record] : again) {
    (void)id;
    const std::vector<float> now = {record.transform.offset.x, record.transform.offset.y,
                                    record.transform.offset.z, record.transform.m.c[0].x,
                                    record.transform.m.c[1].y, record.transform.m.c[2].z};
    ASSERT_TRUE(first.count(record.userValue));
    // The floats are compared for equality, so equal input has to give the same result to the last
    // bit.
    EXPECT_EQ(first[record.userValue], now);
  }
  EXPECT_EQ(scene->tlas->instanceCount(), before + expected) << "the previous run was removed";

  set(*s, "enabled", Variant(false));
  // A disabled object still has to be updated once: the update removes what the last run published
  // and then adds nothing.
  s->updateInstances();
  EXPECT_EQ(s->generatedGeometry, nullptr);
  EXPECT_EQ(scene->generatedGeometryRecordsInUse(), 0);
  EXPECT_EQ(scene->tlas->instanceCount(), before);
  EXPECT_TRUE(scene->tlas->isBLASRegistered(boxBlas)) << "the model keeps its own structure";
}

TEST_F(ScatterOnPlane, ALightAsModelGivesLightCopiesUnlessItIsInfinite) {
  const struct {
    const char* name;
    int32_t type;
    bool copies;
  } cases[] = {{"point", kLightOmni, true}, {"sun", kLightSun, false}, {"direct", kLightDirect, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LightEx* model = light(c.type);
    // The same scatter object serves the three cases, so the light of the previous case has to be
    // disconnected first.
    scene->graph.removeAllConnections({Graph::kObjectNode, s->id, "models"});
    connect(model->id, *s, "models");
    // Cleared so that the flag found set below can only come from this update.
    scene->lightsDirty = false;
    s->updateInstances();
    if (c.copies) {
      const int32_t expected = engineCount(*s);
      ASSERT_GT(expected, 0);
      EXPECT_EQ(lightCopies(*s), expected);
      EXPECT_TRUE(scene->lightsDirty);
    } else {
      // The sun follows the point light, so a count of 0 also shows that the copies of the
      // previous case were removed.
      EXPECT_EQ(lightCopies(*s), 0);
    }
    EXPECT_TRUE(published(*s).empty());
  }
  set(*s, "enabled", Variant(false));
  s->updateInstances();
  EXPECT_EQ(scene->generatedGeometryRecordsInUse(), 0);
}

TEST_F(ScatterOnPlane, BoxesAndLightCopiesTogetherKeepTheirIdsAndOrderOnTheNextUpdate) {
  connect(box, *s, "models");
  connect(light(kLightOmni)->id, *s, "models");
  // The generated list, newest first: instance ids and light slots.
  const auto generated = [&] {
    std::vector<std::pair<int32_t, int32_t>> list;
    for (const GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next)
      list.emplace_back(r->instanceId, r->lightIndex);
    return list;
  };
  const auto userValues = [&] {
    std::map<int32_t, int32_t> byId;
    for (const auto& [id, record] : published(*s)) byId[id] = record.userValue;
    return byId;
  };
  s->updateInstances();
  const auto first = generated();
  const auto firstValues = userValues();
  ASSERT_GT(lightCopies(*s), 0);
  ASSERT_FALSE(firstValues.empty());
  // Oldest first, the list takes the engine's instances in their order.
  ScatterRun run;
  s->buildEngineInput(run);
  auto engine = Ostrel::Scatter::createScatterCore();
  engine->generate(std::move(run.input), [] { return true; });
  ASSERT_EQ(first.size(), size_t(engine->getInstanceCount()));
  // The engine's models need not be in the order of connection, so the handle of model 0 decides:
  // if it is the box, the light is model 1, otherwise model 0.
  const int32_t lightModel = MovableUID(scatterHandleId(engine->getModel(0)->handle)) == box ? 1 : 0;
  // The list grows at its front. With 50 records, the engine's instance 0 is compared with entry
  // 49 and instance 49 with entry 0.
  for (size_t n = 0; n < first.size(); ++n)
    EXPECT_EQ(first[first.size() - 1 - n].second >= 0, engine->getInstanceModelIndex(int32_t(n)) == lightModel)
        << "instance " << n;
  // The lists can be equal only if the removal frees instance ids and light slots in an order that
  // lets the next publication receive them in the same sequence.
  s->updateInstances();
  EXPECT_EQ(generated(), first) << "removal and publication follow the engine's order";
  EXPECT_EQ(userValues(), firstValues) << "each instance keeps its id";
}

// An engine that has made a given set of instances of one model, some of
// them trimmed.
class TrimmedRun : public Ostrel::Scatter::IScatterCore {
 public:
  struct Instance {
    uint64_t id = 0;
    // When set, the instance counts as untrimmed and its list of visible triangles has no say in
    // isWholeInstanceVisible.
    bool whole = true;
    std::vector<int> visible;  // the triangles that stay of a trimmed one
  };
  Ostrel::Scatter::ModelData model;
  std::vector<Instance> instances;

  // Does nothing, because the test fills in the instances itself and hands the finished engine to
  // publish().
  void generate(Ostrel::Scatter::InputData&&, Ostrel::Function<bool()>) override {}
  void clear() override {}
  Ostrel::Optional<int32_t> getRestPoseTime() const override { return {}; }
  int32_t getModelCount() const override { return 1; }
  const Ostrel::Scatter::ModelData* getModel(int32_t) const override { return &model; }
  int32_t getInstanceCount() const override { return int32_t(instances.size()); }
  Ostrel::Scatter::InstanceInfo getInstance(int32_t index, const Ostrel::Scatter::TransformsCachedConfig&) const override {
    Ostrel::Scatter::InstanceInfo info;
    info.id = instances[size_t(index)].id;
    info.modelIndex = 0;
    // The offset sits in the last column of a row-major matrix. Using the index as x lets a
    // published record be traced back to its engine instance.
    info.transform.m[0][3] = float(index);
    return info;
  }
  int32_t getInstanceModelIndex(int32_t) const override { return 0; }
  Ostrel::Optional<bool> isInstanceTriangleVisible(int32_t index, int32_t triangle) const override {
    const std::vector<int>& v = instances[size_t(index)].visible;
    return std::find(v.begin(), v.end(), triangle) != v.end();
  }
  bool isInstanceElementVisible(int32_t, int32_t) const override { return true; }
  bool isWholeInstanceVisible(int32_t index) const override { return instances[size_t(index)].whole; }
  void setInstanceOverride(uint64_t, Ostrel::Optional<const Ostrel::AffineTm&>) override {}
  void clearInstanceOverrides() override {}
  bool getLinkedInstancesInfo(int32_t, int32_t&, int32_t&) const override { return false; }
  int32_t getRootInstanceCount() const override { return getInstanceCount(); }
  Ostrel::AffineTm calculateOverrideTransform(int32_t, const Ostrel::AffineTm& delta) const override { return delta; }
  Ostrel::Optional<Ostrel::Scatter::InstanceSurfaceLocation> getInstanceSurfaceLocation(int32_t) const override {
    return {};
  }
};

TEST_F(ScatterOnPlane, APartlyTrimmedInstanceCarriesItsTriangleMaskAndAFullyTrimmedOneIsLeftOut) {
  auto run = Ostrel::makeShared<TrimmedRun>();
  run->model.handle = scatterHandle(box);
  // The box has 12 triangles: one mask word.
  run->instances = {{1, true, {}}, {2, false, {0, 5, 11}}, {3, false, {}}};
  const auto transforms = Ostrel::Scatter::getTransformsCachedConfig(Ostrel::Scatter::TransformsData());
  Ostrel::SharedPtr<Ostrel::Scatter::IScatterCore> engine = run;
  // From here on the engine variable holds the only reference kept by the test.
  run = nullptr;
  s->publish(engine, *transforms, UpFixer(false));
  const auto instances = published(*s);
  ASSERT_EQ(instances.size(), 2u);
  ZUtils::Table<uint32_t> words;
  // The offset of a mask is looked up after this call, which lays the masks out in one word list.
  scene->tlas->assembleFaceVisibilityLists(words);
  for (const auto& [id, record] : instances) {
    SCOPED_TRACE(record.userValue);
    if (record.userValue == 1) {
      // A whole instance has no mask at all and is marked with -1, so it takes no words.
      EXPECT_EQ(record.faceVisibilityHandle, -1);
      continue;
    }
    ASSERT_EQ(record.userValue, 2);
    const int32_t offset = scene->tlas->faceVisibilityOffset(record.faceVisibilityHandle);
    ASSERT_GE(offset, 0);
    ASSERT_EQ(words.count, offset + 1);
    // Triangle 0 is the highest bit of the word and later triangles follow downwards. Triangles 0,
    // 5 and 11 give 0x80000000, 0x04000000 and 0x00100000, together 0x84100000.
    EXPECT_EQ(words[offset], 0x80000000u | (0x80000000u >> 5) | (0x80000000u >> 11));
    EXPECT_FLOAT_EQ(record.transform.offset.x, 1);
  }
  set(*s, "enabled", Variant(false));
  s->updateInstances();
  scene->tlas->assembleFaceVisibilityLists(words);
  EXPECT_EQ(words.count, 0) << "the mask goes with its instance";
}

// ---- input details ----

TEST_F(ScatterOnPlane, OnlyTargetsFromThePluginTakeTheTargetFactors) {
  // There are two factors for three targets. The index counts the plug-in's targets alone;
  // counting from the first target would give the second one 0.5 and leave nothing for the third.
  s->targetFactors = std::make_shared<std::vector<float>>(std::vector<float>{0.25f, 0.5f});
  const MovableUID second = object("second", blasOf(plane(2)));
  const MovableUID third = object("third", blasOf(plane(2)));
  connect(second, *s, "targets", 1);
  connect(third, *s, "targets", 1);
  ScatterRun run;
  s->buildEngineInput(run);
  ASSERT_EQ(run.input.distributionObjects.size(), 3u);
  const float weights[3] = {1.0f, 0.25f, 0.5f};  // the application's own target first
  for (size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(run.input.distributionObjects[k]->weight, weights[k]) << k;
  // A target's handle carries the id of its TLAS instance, whereas a model's handle carries the id
  // of the scene object.
  EXPECT_EQ(scatterHandleId(run.input.distributionObjects[0]->handle), instanceOf(ground));
  EXPECT_EQ(run.input.distributionObjects[0]->triangles.size(), 2u);
}

TEST_F(ScatterOnPlane, AnOverridePlacesExactlyItsInstanceUnconverted) {
  connect(box, *s, "models");
  s->flipAxis = 3;  // the engine space differs from the scene's
  ScatterRun run;
  s->buildEngineInput(run);
  // Read before generate, which takes the input by move.
  const auto transforms = Ostrel::Scatter::getTransformsCachedConfig(run.input.config.transforms);
  auto engine = Ostrel::Scatter::createScatterCore();
  engine->generate(std::move(run.input), [] { return true; });
  ASSERT_GT(engine->getInstanceCount(), 3);
  // Any existing instance would do; taking the fourth needs the count asserted just above.
  const uint64_t id = engine->getInstance(3, *transforms).id;

  MorvaScatterEx::SplineTransform placed;
  placed.columns[0][0] = 2;
  placed.translation[0] = 1;
  placed.translation[1] = 2;
  placed.translation[2] = 3;
  // The 64-bit id travels as two 32-bit numbers with the high half first, the order in which
  // scatterOverrideId joins them.
  s->overrideIds = std::make_shared<std::vector<int32_t>>(
      std::vector<int32_t>{int32_t(uint32_t(id >> 32)), int32_t(uint32_t(id))});
  s->overrideTransforms = std::make_shared<std::vector<MorvaScatterEx::SplineTransform>>(1, placed);
  s->updateInstances();
  int found = 0;
  for (const auto& [instance, record] : published(*s)) {
    (void)instance;
    // The published record keeps only the low 32 bits of the engine's id.
    if (record.userValue != int32_t(uint32_t(id))) continue;
    ++found;
    // Set in engine space as given, brought back to the scene by B·T·A.
    ZUtils::Transform engineSpace;
    engineSpace.m.c[0] = {2, 0, 0};
    engineSpace.offset = {1, 2, 3};
    // The given matrix counts as engine space already. The offset (1, 2, 3) therefore lands at (1,
    // 3, -2) in the scene; converting it to engine space first would bring it back as (1, 2, 3).
    expectNear(record.transform, UpFixer(true).back(engineSpace), 1e-6f, "override");
  }
  EXPECT_EQ(found, 1);
}

TEST_F(ScatterUpdate, SplineVertexRunsBecomeSplineTargetsInEngineSpace) {
  using V = ZUtils::Vector;
  MorvaScatterEx* s = scatter();
  // Runs of 3, 1 (too short), 2, 0 (nothing) and 4 (past the list).
  s->splineVertices = std::make_shared<std::vector<V>>(
      std::vector<V>{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {9, 9, 9}, {7, 0, 1}, {7, 0, 2}});
  // A skipped run still uses up its vertices: the run of 2 starts at vertex 4, after the three of
  // the first run and the single one of the second. The last run would start at vertex 6, where
  // the list ends.
  s->splineVertexCounts = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{3, 1, 2, 0, 4});
  MorvaScatterEx::SplineTransform moved;
  moved.columns[1][0] = 0.5f;  // y feeds x
  moved.translation[0] = 10;
  moved.translation[1] = 20;
  moved.translation[2] = 30;
  // There is one transform for five runs. It belongs to run 0, and run 2, which has none, is
  // expected to get the identity.
  s->splineTransforms = std::make_shared<std::vector<MorvaScatterEx::SplineTransform>>(1, moved);
  for (const int32_t flip : {0, 3}) {
    SCOPED_TRACE(flip);
    s->flipAxis = flip;
    const UpFixer fixer(flip == 3);
    ScatterRun run;
    s->buildEngineInput(run);
    const struct {
      int64_t k;
      std::vector<V> points;
      bool transformed;
    } expected[] = {{0, {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, true}, {2, {{7, 0, 1}, {7, 0, 2}}, false}};
    ASSERT_EQ(run.input.splines.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
      const Ostrel::Scatter::SplineObjectInput& got = *run.input.splines[n];
      // The handle is the number of the run in the count list, so the second spline carries 2, not
      // 1.
      EXPECT_TRUE(got.handle == scatterHandle(expected[n].k));
      EXPECT_EQ(got.up, Ostrel::Dir(0, 0, 1));
      EXPECT_FALSE(got.placement.hasValue());
      // A run of n vertices is an open chain of n - 1 segments.
      ASSERT_EQ(got.segments.size(), expected[n].points.size() - 1);
      for (size_t k = 0; k < got.segments.size(); ++k) {
        const V a = fixer.point(expected[n].points[k]), b = fixer.point(expected[n].points[k + 1]);
        EXPECT_EQ(got.segments[k].start, Ostrel::Float4(a.x, a.y, a.z, 0));
        EXPECT_EQ(got.segments[k].end, Ostrel::Float4(b.x, b.y, b.z, 0));
      }
      ZUtils::Transform want;
      if (expected[n].transformed) {
        want.m.c[1] = {0.5f, 1, 0};
        want.offset = {10, 20, 30};
      }
      // Points and transform are both converted, and the two agree: A·T·B applied to A·p is
      // A·(T·p), because B undoes A.
      expectNear(fromTm(got.transform), fixer.transform(want), 1e-6f, "spline transform");
    }
  }
}

TEST_F(ScatterOnPlane, ASplineScatterObjectPublishesItsInstancesAlongTheSpline) {
  connect(box, *s, "models");
  set(*s, "common.scatteringSelection", Variant(int32_t(68)));
  set(*s, "splineScattering.spacing", Variant(2.0f));
  // Along z in a Y-up scene: the engine's Z-up space turns it.
  s->flipAxis = 3;
  s->splineVertices = std::make_shared<std::vector<ZUtils::Vector>>(
      std::vector<ZUtils::Vector>{{1, 0, 0}, {1, 0, 10}});
  s->splineVertexCounts = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{2});
  s->updateInstances();
  const auto instances = published(*s);
  // The spline is 10 long and the spacing is 2, so with both ends occupied there are 10 / 2 + 1 =
  // 6 instances.
  ASSERT_EQ(instances.size(), 6u);
  std::set<int> at;
  for (const auto& [id, record] : instances) {
    (void)id;
    EXPECT_NEAR(record.transform.offset.x, 1, 1e-4);
    EXPECT_NEAR(record.transform.offset.y, 0, 1e-4);
    at.insert(int(std::lround(record.transform.offset.z)));
  }
  // Six instances on six different positions means that none is doubled. They run along the
  // scene's z again, which shows that the turn into engine space was undone.
  EXPECT_EQ(at, (std::set<int>{0, 2, 4, 6, 8, 10}));
}

TEST_F(ScatterOnPlane, LookAtTakesExternalPointsAndRefusesAnInvalidObject) {
  set(*s, "transforms.rotation.lookAt.enabled", Variant(true));
  ZUtils::Transform p;
  p.offset = {1, 2, 3};
  set(*s, "look_at_use_external", Variant(int32_t(2)));
  set(*s, "look_at_external_p1", Variant(p));
  set(*s, "look_at_external_p2", Variant(p));
  {
    ScatterRun run;
    s->buildEngineInput(run);
    const Ostrel::Scatter::LookAtRotationData& lookAt = run.input.config.transforms.rotation.lookAt;
    EXPECT_TRUE(lookAt.enabled);
    // Both external points are the same, so the direction between them is zero, and look-at stays
    // enabled even so.
    EXPECT_EQ(lookAt.focusDirection, Ostrel::Dir(0, 0, 0));
    EXPECT_EQ(lookAt.directionType, Ostrel::Scatter::LookAtDirectionType::FreeVector);
  }
  set(*s, "look_at_use_external", Variant(int32_t(0)));
  ASSERT_TRUE(scene->graph.connect({Graph::kObjectNode, kInvalidMovableUID}, {Graph::kObjectNode, s->id, "look_at"}, 0));
  connect(box, *s, "models");
  {
    ScatterRun run;
    s->buildEngineInput(run);
    // The property still asks for look-at; it is the engine's input for this run that has it
    // turned off.
    EXPECT_FALSE(run.input.config.transforms.rotation.lookAt.enabled);
  }
  int warned = 0;
  // Counted before updateInstances builds the input again, so the single warning belongs to the
  // one build above.
  for (const std::string& l : log->at(kLogWarning))
    warned += l.rfind("Invalid object connected to 'look at' object in Morva Scatter.", 0) == 0;
  EXPECT_EQ(warned, 1);
  s->updateInstances();
  EXPECT_FALSE(published(*s).empty()) << "the run goes on without look-at";
}

TEST_F(ScatterOnPlane, WithoutTheScatterLibraryTheUpdateOnlyRemovesThePreviousRun) {
  connect(box, *s, "models");
  s->updateInstances();
  ASSERT_FALSE(published(*s).empty());
  Ostrel::Scatter::shutdown();
  // Tells released() that the library is already down.
  started = false;
  ASSERT_FALSE(Ostrel::Scatter::isStarted());
  s->updateInstances();
  EXPECT_EQ(s->generatedGeometry, nullptr);
  EXPECT_EQ(scene->generatedGeometryRecordsInUse(), 0);
}

// ---- area splines ----

using V = ZUtils::Vector;

// A closed star-shaped outline about (cx, cy) in the plane z = 0,
// counter-clockwise, its first vertex repeated at the end; no angular gap
// exceeds a quarter turn.
std::vector<V> randomStar(std::mt19937& rng, float cx, float cy, float r0, float r1, int n) {
  std::uniform_real_distribution<float> turn(0, 2 * float(M_PI)), radius(r0, r1);
  std::vector<float> angles;
  // Draws the angles again until the widest gap is below a quarter turn. This needs at least five
  // vertices: four gaps below a quarter turn cannot add up to a full turn, and the loop would not
  // end.
  for (bool wide = true; wide;) {
    angles.clear();
    for (int i = 0; i < n; ++i) angles.push_back(turn(rng));
    std::sort(angles.begin(), angles.end());
    // The gap across the zero angle, from the last vertex round to the first, is not among the
    // neighbouring pairs and is taken separately.
    float gap = angles.front() + 2 * float(M_PI) - angles.back();
    for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    wide = gap >= float(M_PI) / 2;
  }
  std::vector<V> p;
  for (float a : angles) {
    const float r = radius(rng);
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  p.push_back(p.front());
  return p;
}

// Twice the signed area of a triangle seen along engine z.
double turnOf(const Ostrel::Scatter::Triangle& t) {
  // Positive for a counter-clockwise triangle: (0, 0), (2, 0), (2, 2) gives 2 · 2 - 0 · 2 = 4,
  // twice its area of 2.
  return double(t.p1.x - t.p0.x) * (t.p2.y - t.p0.y) - double(t.p1.y - t.p0.y) * (t.p2.x - t.p0.x);
}

double areaOf(const Ostrel::Stack<Ostrel::Scatter::Triangle>& triangles) {
  double a = 0;
  // Absolute values make the sum independent of the orientation. Triangles that overlap count
  // twice, so a sum that is too large points to an overlap.
  for (const auto& t : triangles) a += std::fabs(turnOf(t)) / 2;
  return a;
}

TEST_F(ScatterUpdate, AreaSplinesBecomeTriangulatedAreasOrSegmentChains) {
  using Params = MorvaScatterEx::AreaModifierParams;
  // A 2 x 2 square, counter-clockwise seen from +z, at height 7.
  const std::vector<V> open = {{0, 0, 7}, {2, 0, 7}, {2, 2, 7}, {0, 2, 7}};
  std::vector<V> closed = open;
  closed.push_back(open.front());
  // The same square upright in the scene's XZ plane at y = 3.
  std::vector<V> upright;
  // In engine space (x, 3, y) becomes (x, -y, 3), so the square appears mirrored along the
  // projection axis.
  for (const V& v : closed) upright.push_back({v.x, 3, v.y});
  // Back to the start at the fourth vertex, one more after it.
  std::vector<V> returnsEarly = closed;
  returnsEarly.push_back({1, -1, 7});

  Params near5far2;
  // Near is larger than far on purpose; the record has to come back sorted, with near 2 and far 5.
  // The operation of 3 is passed on as 1.
  near5far2.falloffNear = 5;
  near5far2.falloffFar = 2;
  near5far2.operation = 3;
  near5far2.scale = 0.5f;
  near5far2.density = 0.25f;
  Params mode[3];
  for (int m = 0; m < 3; ++m) mode[m].mode = m;
  Params yAxis;
  yAxis.axis = 1;

  // An open run of 4 vertices gives 3 segments, with no closing one added; the closed run of 5
  // gives 4. The same vertices can become an area or a chain, depending on the mode and on whether
  // the outline returns to its start.
  const struct {
    const char* name;
    bool setB;
    std::vector<V> vertices;
    std::optional<Params> params;
    int32_t flipAxis;
    int segments;          // -1: a triangulated area
    bool mirrored;         // the triangles come back clockwise
    uint8_t axis;          // of the record
  } cases[] = {
      {"closed, no parameters", false, closed, std::nullopt, 0, -1, false, 2},
      {"closed, mode 2", false, closed, mode[2], 0, -1, false, 2},
      {"closed, no parameters, Y up", false, upright, std::nullopt, 3, -1, false, 2},
      {"open, mode 2", false, open, mode[2], 0, 3, false, 2},
      {"closed, mode 0", false, closed, mode[0], 0, 4, false, 2},
      {"open, no parameters", false, open, std::nullopt, 0, 3, false, 2},
      // Set A normalises only an outline that never comes back to its start.
      {"open, mode 1", false, open, mode[1], 0, -1, true, 2},
      {"set B, closed", true, closed, std::nullopt, 0, -1, true, 2},
      {"set B, open, mode 1", true, open, mode[1], 0, -1, false, 2},
      {"set B, back to the start before the end, mode 1", true, returnsEarly, mode[1], 0, -1, false, 2},
      {"set A, back to the start before the end", false, returnsEarly, std::nullopt, 0, -1, false, 2},
      {"near and far swapped", false, closed, near5far2, 0, -1, false, 2},
      {"axis 1 with the UpFixer", false, upright, yAxis, 3, -1, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MorvaScatterEx* s = scatter();
    s->flipAxis = c.flipAxis;
    auto& vertices = c.setB ? s->areaSplineVerticesB : s->areaSplineVerticesA;
    auto& counts = c.setB ? s->areaSplineVertexCountsB : s->areaSplineVertexCountsA;
    // A run too short and one past the list around the case's run.
    vertices = std::make_shared<std::vector<V>>(c.vertices);
    // The leading vertex is the too-short first run. It shifts the case's run to number 1, and the
    // third run then starts where the list ends.
    vertices->insert(vertices->begin(), V{9, 9, 9});
    counts = std::make_shared<std::vector<int32_t>>(
        std::vector<int32_t>{1, int32_t(c.vertices.size()), int32_t(c.vertices.size())});
    auto& table = s->areaParams[c.setB ? MorvaScatterEx::kAreaSplinesB : MorvaScatterEx::kAreaSplinesA];
    // Parameters are looked up by run number, and skipped runs count. Without a second entry, run
    // 1 lies past the table and is treated as having no parameters.
    table.assign(1, Params());  // the skipped run keeps entry 0
    if (c.params) table.push_back(*c.params);
    ScatterRun run;
    s->buildEngineInput(run);
    const UpFixer fixer(c.flipAxis == 3);
    if (c.segments >= 0) {
      ASSERT_EQ(run.input.splineModifiers.size(), 1u);
      EXPECT_TRUE(run.input.meshModifiers.empty());
      const auto& segments = run.input.splineModifiers[0]->segments;
      ASSERT_EQ(int(segments.size()), c.segments);
      for (size_t k = 0; k < segments.size(); ++k) {
        const V a = fixer.point(c.vertices[k]), b = fixer.point(c.vertices[k + 1]);
        EXPECT_EQ(segments[k].start, Ostrel::Pos(a.x, a.y, a.z));
        EXPECT_EQ(segments[k].end, Ostrel::Pos(b.x, b.y, b.z));
      }
      continue;
    }
    ASSERT_EQ(run.input.meshModifiers.size(), 1u);
    EXPECT_TRUE(run.input.splineModifiers.empty());
    const Ostrel::Scatter::MeshModifier& m = *run.input.meshModifiers[0];
    EXPECT_EQ(m.axis, c.axis);
    const Params p = c.params.value_or(Params());
    EXPECT_EQ(m.operation, p.operation != 0 ? 1 : 0);
    EXPECT_EQ(m.near, std::min(p.falloffNear, p.falloffFar));
    EXPECT_EQ(m.far, std::max(p.falloffNear, p.falloffFar));
    EXPECT_EQ(m.scale, p.scale);
    EXPECT_EQ(m.density, p.density);
    // In the plane through the origin across the projection axis, which is
    // engine z in every case here.
    ASSERT_EQ(m.triangles.size(), 2u);
    // Two triangles with an area of 4 are exactly the 2 x 2 square. For the outlines that return
    // early this also shows that the vertex after the return at (1, -1) is left out, since it
    // would add a triangle.
    EXPECT_NEAR(areaOf(m.triangles), 4, 1e-5);
    for (const auto& t : m.triangles) {
      // The heights of 7 and 3 are dropped by the projection.
      for (const Ostrel::Pos& q : {t.p0, t.p1, t.p2}) EXPECT_EQ(q.z, 0);
      // The Y-up cases enter engine space already mirrored, which reverses the turn once more,
      // hence the exclusive or.
      EXPECT_EQ(turnOf(t) < 0, c.mirrored ^ (c.flipAxis == 3)) << "orientation";
      EXPECT_EQ(t.normal0, Ostrel::Dir());
      EXPECT_TRUE(t.uvw.empty());
    }
  }
}

TEST(ScatterSplineAreas, AMirroredOutlineComesBackCoveringItself) {
  std::mt19937 rng(210);
  std::vector<Ostrel::Scatter::TestSupport::OracleCase> cases;
  std::vector<bool> normalised;
  for (int i = 0; i < 20; ++i) {
    // The outlines have from 5 to 62 corners as i runs from 0 to 19.
    std::vector<V> star = randomStar(rng, 3, -2, 1, 4, 5 + i * 3);
    for (V& v : star) v.z = 5;  // any height
    // Seen along x: the outline in (z, y); along z: (x, y).
    const int axis = i % 2 ? 0 : 2;
    if (axis == 0)
      for (V& v : star) v = {-4, v.y, v.x};
    for (const bool normalise : {false, true}) {
      Ostrel::Stack<Ostrel::Scatter::Triangle> out;
      // The vertex count includes the repeated first vertex.
      triangulateSpline(out, star, int(star.size()), 0, normalise, UpFixer(false), axis);
      Ostrel::Scatter::TestSupport::OracleCase c;
      c.regions.emplace_back();
      c.regions.back().emplace_back();
      // The oracle works in two dimensions, so both the outline and the triangles are reduced to
      // the same pair of coordinates, (z, y) or (x, y).
      for (const V& v : star) c.regions.back().back().push_back({axis == 0 ? v.z : v.x, v.y});
      for (const auto& t : out) {
        std::array<Ostrel::Scatter::TestSupport::OraclePoint, 3> tri;
        int k = 0;
        for (const Ostrel::Pos& q : {t.p0, t.p1, t.p2}) {
          EXPECT_EQ(axis == 0 ? q.x : q.z, 0);
          tri[size_t(k++)] = {axis == 0 ? q.z : q.x, q.y};
        }
        // Mirrored, clipped and mirrored back: clockwise.
        const double turn = (tri[1][0] - tri[0][0]) * (tri[2][1] - tri[0][1]) -
                            (tri[1][1] - tri[0][1]) * (tri[2][0] - tri[0][0]);
        EXPECT_EQ(turn < 0, normalise);
        c.triangles.push_back(tri);
      }
      // A simple polygon of n corners splits into n - 2 triangles. The star stores its first
      // corner twice, so 6 entries mean 5 corners and 3 triangles.
      EXPECT_EQ(out.size(), star.size() - 3);
      cases.push_back(c);
      normalised.push_back(normalise);
    }
  }
  std::string log;
  // The cases go to the oracle in one call, and the answers are matched to them by position.
  const auto answers = Ostrel::Scatter::TestSupport::askShapely(cases, log);
  ASSERT_EQ(answers.size(), cases.size()) << log;
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i / 2 << (normalised[i] ? " normalised" : ""));
    // No symmetric difference means that the triangles cover the outline and nothing beyond it.
    // The sum of the areas equal to the area of the union then rules out overlaps. Both limits are
    // relative to the size of the region.
    EXPECT_LT(answers[i].symmetricDifference, 1e-9 * answers[i].regionArea);
    EXPECT_NEAR(answers[i].triangleAreaSum, answers[i].triangleUnionArea, 1e-9 * answers[i].regionArea);
  }
}

TEST_F(ScatterOnPlane, InstancesStandInsideTheIncludeSplineAndOutsideTheExcludeObject) {
  // A 20 x 20 target; a star of set A about the centre and a 3 x 3 square
  // object inside it to exclude.
  scene->graph.removeAllConnections({Graph::kObjectNode, s->id, "targets"});
  const MovableUID floor = object("floor", blasOf(plane(20)), {}, 0x4000003);
  connect(floor, *s, "targets");
  connect(box, *s, "models");
  constexpr int32_t kCount = 6000;
  set(*s, "surfaceScattering.randomScattering.instanceCount", Variant(kCount));
  std::mt19937 rng(2100);
  // With radii up to 9 about (0.5, -0.5) the star stays within the floor's 10 units on each side,
  // so no part of it is cut off by the target's edge.
  const std::vector<V> star = randomStar(rng, 0.5f, -0.5f, 4, 9, 40);
  s->areaSplineVerticesA = std::make_shared<std::vector<V>>(star);
  s->areaSplineVertexCountsA = std::make_shared<std::vector<int32_t>>(1, int32_t(star.size()));
  // The square shares the star's centre, and its corners are about 2.12 away from it. Radii of at
  // least 4 with gaps below a quarter turn keep the outline more than 4 · cos 45° = 2.83 away, so
  // the square lies wholly inside and its full area may be subtracted below.
  const std::vector<V> hole = {{-1, -2, 0}, {2, -2, 0}, {2, 1, 0}, {-1, 1, 0}};
  const MovableUID exclude = object("exclude", blasOf(meshOf(hole, {0, 1, 2, 0, 2, 3})));
  connect(exclude, *s, "area_exc");
  s->updateInstances();
  const auto instances = published(*s);

  Ostrel::Scatter::TestSupport::OracleCase c;
  c.regions.resize(2);
  c.regions[0] = {{}};
  for (const V& v : star) c.regions[0][0].push_back({v.x, v.y});
  c.regions[1] = {{}};
  for (const V& v : hole) c.regions[1][0].push_back({v.x, v.y});
  for (const auto& [id, record] : instances) {
    (void)id;
    c.points.push_back({record.transform.offset.x, record.transform.offset.y});
  }
  std::string log;
  const auto answers = Ostrel::Scatter::TestSupport::askShapely({c}, log);
  ASSERT_EQ(answers.size(), 1u) << log;
  const auto& a = answers[0];
  ASSERT_EQ(a.contains.size(), instances.size());
  // How far a point lies from the star's outline.
  const auto fromOutline = [&](double x, double y) {
    double best = 1e30;
    for (size_t k = 0; k + 1 < star.size(); ++k) {
      const double ax = star[k].x, ay = star[k].y, dx = star[k + 1].x - ax, dy = star[k + 1].y - ay;
      // Projects the point onto the edge and clamps to its ends, so the distance is to the segment
      // and not to the endless line.
      const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
    return best;
  };
  // The area's inside test takes barycentric coordinates down to -0.000999,
  // so an instance may stand that share of a triangle's size outside the
  // outline; no triangle of the star is larger than its diameter.
  constexpr double kBand = 0.000999 * 2 * (9 + 1);
  int outside = 0, inBand = 0;
  for (size_t i = 0; i < a.contains.size(); ++i) {
    // One digit for each region: "10" is inside the star and outside the excluded square.
    if (a.contains[i] == "10") continue;
    const double d = fromOutline(c.points[i][0], c.points[i][1]);
    // The tolerance is for points just outside the star, within about 0.02 units of its outline. A
    // point in the excluded square is an error however close it is to an edge.
    if (a.contains[i] == "00" && d < kBand) {
      ++inBand;
      continue;
    }
    // Only the first ten are described in the output, but each one is counted.
    if (++outside <= 10)
      ADD_FAILURE() << "instance at (" << c.points[i][0] << ", " << c.points[i][1] << "): " << a.contains[i] << ", "
                    << d << " from the star's outline";
  }
  EXPECT_EQ(outside, 0);
  EXPECT_LE(inBand, 10) << "of " << instances.size();

  double starArea = 0;
  // The shoelace sum is positive because the star runs counter-clockwise, and the repeated first
  // vertex supplies the closing edge.
  for (size_t k = 0; k + 1 < star.size(); ++k)
    starArea += 0.5 * (double(star[k].x) * star[k + 1].y - double(star[k + 1].x) * star[k].y);
  // The excluded square takes 9 units off the star, and the floor has 20 · 20 = 400.
  const double share = (starArea - 9) / 400, expected = kCount * share;
  // Each of the 6000 candidates lands in the allowed region with this probability, so the count
  // follows a binomial distribution. A share of 0.25 would give 1500 with a sigma of about 33.5,
  // and four sigmas would allow about 134 either way.
  const double sigma = std::sqrt(kCount * share * (1 - share));
  EXPECT_NEAR(double(instances.size()), expected, 4 * sigma) << "share " << share;
  RecordProperty("published", int(instances.size()));
  RecordProperty("expected", std::to_string(expected) + " sigma " + std::to_string(sigma));
  RecordProperty("within the inside test's tolerance", inBand);
}

}  // namespace
}  // namespace zvdx::testing
