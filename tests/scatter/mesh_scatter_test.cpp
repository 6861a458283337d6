/*
 * Feeds targets to the scatter engine's mesh part and checks the records it keeps: one object per
 * target, one entry per triangle, and running sums of area and volume. Most tests go through a
 * fixture that owns a ScatterCore. They add targets, then read the lists back by index, which
 * relies on records standing in the order of the calls. Targets pile up until a clear, so loops
 * that reuse the fixture's core clear it first. The last two tests need no engine and check how a
 * pair of numbers becomes a point on a triangle.
 */
#include "scatter/mesh_scatter.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <array>
#include <assimp/Importer.hpp>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "scatter/scatter_startup.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;

using namespace TestSupport;

// A rotation about (1, 2, 2) / 3 by 0.7 rad, a scale and a translation.
AffineTm placed() {
  // The axis must have length 1 for the matrix below to be a pure rotation: 1/9 + 4/9 + 4/9 = 1.
  const double c = std::cos(0.7), s = std::sin(0.7), x = 1 / 3.0, y = 2 / 3.0, z = 2 / 3.0;
  const double r[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                          {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                          {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
  // Unequal scales change angles, so normals and areas cannot be carried over by one common
  // factor. The volume factor is 1.5 * 0.5 * 2 = 1.5.
  const double scale[3] = {1.5, 0.5, 2}, t[3] = {3, -2, 7};
  AffineTm tm;
  for (int i = 0; i < 3; ++i) {
    // The scale multiplies whole columns, so a point is scaled along its own axes first and
    // rotated afterwards. The sums run in double and are rounded to float once.
    for (int j = 0; j < 3; ++j) tm.m[i][j] = float(r[i][j] * scale[j]);
    tm.m[i][3] = float(t[i]);
  }
  return tm;
}

// The translation is put in first and the scales then replace the diagonal, so points are scaled
// before they are moved. With scales 2, 3, 4 and t = (1, 1, 1), the point (1, 1, 1) goes to (3, 4,
// 5).
AffineTm scaled(float x, float y, float z, const Dir& t = {}) {
  AffineTm tm = AffineTm::translation(t);
  tm.m[0][0] = x;
  tm.m[1][1] = y;
  tm.m[2][2] = z;
  return tm;
}

// The areas are 0.5, 0.5 and 2. The first two make up the unit square at z = 0, and the third lies
// at z = 1 to give the box a height, so its volume is 2 * 2 * 1 = 4 and not 0.
Stack<Triangle> threeTriangles() {
  return {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), flatTriangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0}),
          flatTriangle({0, 0, 1}, {2, 0, 1}, {0, 2, 1})};
}

// A NaN also fails the length test, because comparisons with NaN are false. The tolerance leaves
// room for the rounding of a float normalization.
bool isFiniteUnit(const Dir& d) {
  return std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z) && std::abs(length(d) - 1) < 1e-5f;
}

class MeshScatterTargets : public ::testing::Test {
 protected:
  MeshScatter& mesh() { return Access::meshScatter(m_core); }

  // Declared before m_core, so it is constructed first and destroyed last, and the core lives
  // wholly within its lifetime.
  Started m_started;
  ScatterCore m_core;
};

// The same triangles under another transform and weight must give the same key, while a single
// changed normal component must give another one.
TEST_F(MeshScatterTargets, TheIdentityKeyHashesTheObjectSpaceNormalsAlone) {
  for (const char* path : {kSpider, kCube}) {
    SCOPED_TRACE(path);
    const Model model = readModel(path);
    // Guards the access to changed[5] below and fails early when the model could not be read.
    ASSERT_GT(model.triangles.size(), 10u);
    Stack<Triangle> changed = model.triangles;
    changed[5].normal1.x += 0.25f;
    // The core is shared by both paths. Without this the second pass would find six objects, and
    // indices 0 to 2 would still be those of the first model.
    mesh().clear();
    mesh().addDistributionObject(target(model.triangles, AffineTm()));
    mesh().addDistributionObject(target(model.triangles, placed(), 3));
    mesh().addDistributionObject(target(changed, AffineTm()));
    const Stack<DistributionObject>& objects = mesh().objects();
    ASSERT_EQ(objects.size(), 3u);
    // Two keys that were never filled in would also be equal, so the comparison that follows needs
    // this check.
    EXPECT_NE(objects[0].identityKey, 0u);
    EXPECT_EQ(objects[0].identityKey, objects[1].identityKey);
    EXPECT_NE(objects[0].identityKey, objects[2].identityKey);
  }
}

// Recomputes the area from the file in double and compares three results with it: the object's
// area and the total, both without the weight, and the last running sum, which has the weight in
// it.
TEST_F(MeshScatterTargets, TheAreaIsTheSumOfTheWorldTriangleAreas) {
  const struct {
    const char* path;
    AffineTm transform;
    float weight;
  } cases[] = {{kSpider, AffineTm(), 1},
               {kSpider, placed(), 2.5f},
               {kCube, placed(), 1},
               {kCube, scaled(2, 3, 4, Dir(1, 1, 1)), 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The expected sum in double, from Assimp's own vertices.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(c.path, aiProcess_Triangulate);
    ASSERT_TRUE(scene);
    // Applies the affine matrix by hand, the 3x3 part in double and then the translation in column
    // 3, so the expected value does not depend on the transform code under test.
    const auto world = [&](const aiVector3D& v) {
      std::array<double, 3> w;
      for (int i = 0; i < 3; ++i)
        w[size_t(i)] = double(c.transform.m[i][0]) * v.x + double(c.transform.m[i][1]) * v.y +
                       double(c.transform.m[i][2]) * v.z + c.transform.m[i][3];
      return w;
    };
    double expected = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
      for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f) {
        const aiFace& face = scene->mMeshes[m]->mFaces[f];
        // Triangulation leaves points and lines as faces with one or two indices. They have no
        // area, and reading a third index from them would run past the face.
        if (face.mNumIndices != 3) continue;
        const auto a = world(scene->mMeshes[m]->mVertices[face.mIndices[0]]);
        const auto b = world(scene->mMeshes[m]->mVertices[face.mIndices[1]]);
        const auto d = world(scene->mMeshes[m]->mVertices[face.mIndices[2]]);
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                     z = e1[0] * e2[1] - e1[1] * e2[0];
        // The cross product of two edges is as long as the parallelogram they span, hence the
        // half.
        expected += 0.5 * std::sqrt(x * x + y * y + z * z);
      }
    ASSERT_GT(expected, 0);

    mesh().clear();
    mesh().addDistributionObject(target(readModel(c.path).triangles, c.transform, c.weight));
    const DistributionObject& object = mesh().objects()[0];
    // The weight must not show here: for the spider at weight 2.5 this is the plain area, while
    // the last running sum further down is 2.5 times as large.
    EXPECT_NEAR(object.area, expected, 1e-5 * expected);
    EXPECT_NEAR(mesh().totalArea(), expected, 1e-5 * expected);
    EXPECT_NEAR(mesh().triangleSums().back(), c.weight * expected, 1e-5 * c.weight * expected);
    // One sum per triangle keeps the index into the sums equal to the index into the triangles.
    EXPECT_EQ(mesh().triangleSums().size(), size_t(object.triangleCount));
    // Equal neighbours are allowed, since a triangle without area, or one too small to change a
    // float sum, repeats the previous value.
    for (size_t i = 1; i < mesh().triangleSums().size(); ++i)
      ASSERT_GE(mesh().triangleSums()[i], mesh().triangleSums()[i - 1]) << i;
  }
}

// Scales of 2, 3 and 4 multiply the box volume by 24. A weight of 0.5 makes that 12, a weight of 0
// makes it 0, and the translation has no influence.
TEST_F(MeshScatterTargets, TheVolumeIsTheWeightedWorldBoxVolume) {
  const Model cube = readModel(kCube), spider = readModel(kSpider);
  const auto boxVolume = [](const Model& m) {
    const Pos e = m.box.size();
    return double(e.x) * e.y * e.z;
  };
  // With a flat model the expected volumes and their tolerances would all be 0, and the checks
  // would say nothing about the scale.
  ASSERT_GT(boxVolume(cube), 0);
  ASSERT_GT(boxVolume(spider), 0);
  mesh().addDistributionObject(target(cube.triangles, scaled(2, 3, 4, Dir(5, -1, 2))));
  mesh().addDistributionObject(target(spider.triangles, scaled(2, 3, 4), 0.5f));
  mesh().addDistributionObject(target(spider.triangles, AffineTm(), 0));
  const Stack<DistributionObject>& objects = mesh().objects();
  EXPECT_NEAR(objects[0].volume, 24 * boxVolume(cube), 1e-5 * 24 * boxVolume(cube));
  EXPECT_NEAR(objects[1].volume, 12 * boxVolume(spider), 1e-5 * 12 * boxVolume(spider));
  EXPECT_EQ(objects[2].volume, 0);
  // The cumulative volume includes the object's own share, so the first one equals the first
  // volume and an object of volume 0 repeats its predecessor's value.
  EXPECT_EQ(objects[0].cumulativeVolume, objects[0].volume);
  EXPECT_FLOAT_EQ(objects[1].cumulativeVolume, objects[0].volume + objects[1].volume);
  EXPECT_EQ(objects[2].cumulativeVolume, objects[1].cumulativeVolume);
  // The stored box stays in object space: it equals the model's own box although this target was
  // scaled and moved.
  EXPECT_EQ(objects[0].boundingBox, cube.box);
}

TEST_F(MeshScatterTargets, ATargetOfWeightZeroAddsTrianglesThatTheSumsDoNotCount) {
  mesh().addDistributionObject(target(threeTriangles(), AffineTm()));
  const float before = mesh().triangleSums().back();
  EXPECT_FLOAT_EQ(before, 0.5f + 0.5f + 2.0f);
  mesh().addDistributionObject(target(threeTriangles(), placed(), 0));
  ASSERT_EQ(mesh().triangleSums().size(), 6u);
  ASSERT_EQ(mesh().triangles().size(), 6u);
  // Indices 3 to 5 belong to the second target. Its triangles still take up entries in the sums,
  // each repeating the 3.0 reached before, so both lists stay in step.
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(mesh().triangleSums()[i], before) << i;
    EXPECT_EQ(mesh().triangles()[i].weight, 0) << i;
    EXPECT_EQ(mesh().triangles()[i].object, 1) << i;
  }
  // Its area still counts, unweighted.
  EXPECT_GT(mesh().objects()[1].area, 0);
  EXPECT_FLOAT_EQ(mesh().totalArea(), mesh().objects()[0].area + mesh().objects()[1].area);
  // The object refers to its triangles by a start and a count in the shared list, here 3 to 5,
  // whatever its weight is.
  EXPECT_EQ(mesh().objects()[1].firstTriangle, 3);
  EXPECT_EQ(mesh().objects()[1].triangleCount, 3);
}

TEST_F(MeshScatterTargets, TrianglesAreInWorldSpaceWithNormalsByTheInverseTranspose) {
  // A shear: normals must stay perpendicular to the sheared surface.
  AffineTm shear;
  // Together with the next line this maps (x, y, z) to (x + 2y, y + 4, z), so (0, 1, 0) lands on
  // (2, 5, 0).
  shear.m[0][1] = 2;
  shear.m[1][3] = 4;
  Triangle t = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // A length of 3 shows that normals are normalized on the way in: (0, 0, 1) is expected below.
  t.normal0 = t.normal1 = t.normal2 = Dir(0, 0, 3);
  t.attributes = {7, 9};
  Stack<Triangle> one{t};
  mesh().addDistributionObject(target(one, shear));
  const DistributionTriangle& d = mesh().triangles()[0];
  EXPECT_EQ(d.geometry.p1, Pos(1, 4, 0));
  EXPECT_EQ(d.geometry.p2, Pos(2, 5, 0));
  EXPECT_EQ(d.geometry.normal0, Dir(0, 0, 1));
  // The tangent (1, 0, 0) maps by the inverse transpose to (1, -2, 0) / |.|.
  EXPECT_NEAR(d.geometry.tangent0.x, 1 / std::sqrt(5.f), 1e-6f);
  EXPECT_NEAR(d.geometry.tangent0.y, -2 / std::sqrt(5.f), 1e-6f);
  EXPECT_EQ(d.attributes, (StaticArray<int32_t, 2>{7, 9}));
  EXPECT_EQ(d.uvw.size(), 2u);
  // Undoes the map in reverse order: y = 5 - 4 = 1, then x = 2 - 2 * 1 = 0.
  EXPECT_EQ(mesh().objects()[0].inverseTransform.transformPoint(Pos(2, 5, 0)), Pos(0, 1, 0));

  // A mirror turns the normals across with it.
  t.normal0 = Dir(1, 0, 0);
  t.normal1 = Dir(0, 0, 1);
  t.tangent2 = Dir(2, 2, 0);
  Stack<Triangle> mirrored{t};
  // The inverse transpose of this scale is the diagonal (-1, 1/3, 1). It takes the tangent (2, 2,
  // 0) to (-2, 2/3, 0), which has the direction of (-3, 1, 0) and the length sqrt(10) to divide
  // by.
  mesh().addDistributionObject(target(mirrored, scaled(-1, 3, 1)));
  const DistributionTriangle& m = mesh().triangles()[1];
  EXPECT_EQ(m.geometry.normal0, Dir(-1, 0, 0));
  EXPECT_EQ(m.geometry.normal1, Dir(0, 0, 1));
  EXPECT_NEAR(m.geometry.tangent2.x, -3 / std::sqrt(10.f), 1e-6f);
  EXPECT_NEAR(m.geometry.tangent2.y, 1 / std::sqrt(10.f), 1e-6f);
}

// Singular transforms have no inverse transpose, so dividing by the determinant would spread
// infinities and NaNs. The records must instead hold the identity as inverse, finite sizes and
// unit vectors.
TEST_F(MeshScatterTargets, ATransformWithoutInverseLetsNoNaNIntoTheRecords) {
  // A default AffineTm is the identity, so the entries have to be cleared one by one.
  AffineTm zero;
  for (auto& row : zero.m)
    for (float& v : row) v = 0;
  const struct {
    const char* name;
    AffineTm transform;
  } cases[] = {{"flattened z", scaled(1, 1, 0, Dir(1, 2, 3))}, {"all zero", zero}, {"rank one", [] {
                                                                                      // Only the first column is filled, which sends each
                                                                                      // point to (x, x, x). All triangles collapse onto
                                                                                      // one line.
                                                                                      AffineTm t =
                                                                                          scaled(0, 0, 0);
                                                                                      t.m[0][0] = t.m[1][0] =
                                                                                          t.m[2][0] = 1;
                                                                                      return t;
                                                                                    }()}};
  // The mixed normals and tangent make sure that some vectors lie along directions the transforms
  // collapse, while others survive or do so in part.
  Triangle slanted = flatTriangle({0, 0, 0}, {1, 0, 1}, {0, 1, 2});
  slanted.normal0 = Dir(1, 0, 0);
  slanted.normal1 = normalize(Dir(1, 1, 1));
  slanted.tangent2 = Dir(0, 0, 1);
  const Stack<Triangle> triangles{slanted, flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mesh().clear();
    mesh().addDistributionObject(target(triangles, c.transform));
    const DistributionObject& object = mesh().objects()[0];
    // The identity stands in for the missing inverse, both here and in the shade context built
    // from it.
    EXPECT_EQ(object.inverseTransform, AffineTm());
    EXPECT_EQ(object.shadeContextTemplate.worldToObject, AffineTm());
    EXPECT_TRUE(std::isfinite(object.volume));
    EXPECT_TRUE(std::isfinite(object.area));
    for (const DistributionTriangle& d : mesh().triangles())
      for (const Dir* v : {&d.geometry.normal0, &d.geometry.normal1, &d.geometry.normal2,
                           &d.geometry.tangent0, &d.geometry.tangent1, &d.geometry.tangent2})
        EXPECT_TRUE(isFiniteUnit(*v)) << v->x << " " << v->y << " " << v->z;
  }
  // Flattening z keeps +z normals, and a normal along x that it collapses
  // keeps its own direction.
  mesh().clear();
  // The cofactor matrix, which is defined without an inverse, is the diagonal (0, 0, 1) here. It
  // keeps +z as it is and takes (1, 0, 0) to zero, the case that needs the fallback.
  mesh().addDistributionObject(target(triangles, scaled(1, 1, 0)));
  EXPECT_EQ(mesh().triangles()[1].geometry.normal0, Dir(0, 0, 1));
  EXPECT_EQ(mesh().triangles()[0].geometry.normal0, Dir(1, 0, 0));
  EXPECT_EQ(mesh().triangles()[0].geometry.tangent2, Dir(0, 0, 1));
}

// An empty target still gets its object record, so target indices match the order of the calls,
// but it must add nothing to any sum.
TEST_F(MeshScatterTargets, ATargetWithoutTrianglesWeighsNothing) {
  mesh().addDistributionObject(target(threeTriangles(), scaled(1, 1, 1)));
  mesh().addDistributionObject(target({}, scaled(2, 2, 2)));
  mesh().addDistributionObject(target({}, AffineTm(), 0));
  const Stack<DistributionObject>& objects = mesh().objects();
  ASSERT_EQ(objects.size(), 3u);
  // An empty box has no usable extents, so the volume of 0 checked below cannot simply be the
  // product of its sides.
  EXPECT_TRUE(objects[1].boundingBox.isEmpty());
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(objects[i].volume, 0) << i;
    EXPECT_EQ(objects[i].area, 0) << i;
    EXPECT_EQ(objects[i].triangleCount, 0) << i;
    // The start is where its triangles would have gone, after the first target's three, so the
    // range from start to start + count is valid and empty.
    EXPECT_EQ(objects[i].firstTriangle, 3) << i;
    EXPECT_EQ(objects[i].cumulativeVolume, objects[0].cumulativeVolume) << i;
  }
  EXPECT_GT(objects[0].volume, 0);
}

TEST_F(MeshScatterTargets, ARestPosePosesOnlyTheTrianglesItHas) {
  const AffineTm rest = scaled(2, 2, 2, Dir(0, 0, 10));
  // The rest pose has fewer geometries than the three triangles, none, more, or just as many. With
  // none the object counts as having no rest pose, and surplus geometries are ignored.
  const struct {
    size_t geometries;
    bool posed;
  } cases[] = {{2, true}, {0, false}, {5, true}, {3, true}};
  const Stack<Triangle> triangles = threeTriangles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometries);
    DistributionObjectInput in = target(triangles, placed());
    RestPose& pose = in.restPose.emplace();
    pose.transform = rest;
    for (size_t i = 0; i < c.geometries; ++i) {
      // The modulo reuses the three triangles, so that the case of five geometries can be filled.
      TriangleGeometry g = triangles[i % 3];
      // Shifting one corner makes the rest geometry differ from the current one, so a record that
      // wrongly copied the current pose would be noticed.
      g.p0.x += 1;
      pose.geometry.push_back(g);
    }
    mesh().clear();
    // The same target without a rest pose goes in first as the reference. Its triangle i is the
    // counterpart of triangle 3 + i.
    mesh().addDistributionObject(target(triangles, placed()));
    mesh().addDistributionObject(in);
    const DistributionObject& plain = mesh().objects()[0];
    const DistributionObject& object = mesh().objects()[1];
    EXPECT_EQ(object.hasRestPose, c.posed);
    // Without a usable rest pose the current transform takes its place, so the rest fields stay
    // filled in either case.
    EXPECT_EQ(object.restTransform, c.posed ? rest : placed());
    // Weights and areas stay those of the current pose.
    EXPECT_EQ(object.area, plain.area);
    EXPECT_EQ(object.volume, plain.volume);
    BoundingBox<Pos> restBox;
    for (size_t i = 0; i < 3; ++i) {
      const DistributionTriangle& d = mesh().triangles()[3 + i];
      EXPECT_EQ(d.weight, mesh().triangles()[i].weight);
      // The test is made per triangle. With two geometries the object is posed, yet its third
      // triangle falls back to its current world geometry.
      if (c.posed && i < c.geometries) {
        const TriangleGeometry& g = pose.geometry[i];
        // The expected box takes the points before the rest transform, and only those of triangles
        // that have a rest geometry.
        for (const Pos& p : {g.p0, g.p1, g.p2}) restBox.add(p);
        EXPECT_EQ(d.restGeometry.p0, rest.transformPoint(g.p0)) << i;
        EXPECT_EQ(d.restGeometry.p2, rest.transformPoint(g.p2)) << i;
        // A uniform scale and a translation leave the direction of a normal alone, so the flat
        // triangle's +z comes through unchanged.
        EXPECT_EQ(d.restGeometry.normal1, Dir(0, 0, 1)) << i;
      } else {
        EXPECT_EQ(d.restGeometry.p0, d.geometry.p0) << i;
        EXPECT_EQ(d.restGeometry.normal1, d.geometry.normal1) << i;
      }
    }
    if (c.posed) {
      EXPECT_EQ(object.restBoundingBox, restBox);
      EXPECT_EQ(object.restShadeContextTemplate.objectBox, restBox);
      EXPECT_EQ(object.restShadeContextTemplate.objectToWorld, rest);
      EXPECT_EQ(object.restShadeContextTemplate.worldToObject, rest.inverse());
    } else {
      EXPECT_EQ(object.restBoundingBox, object.boundingBox);
    }
    EXPECT_EQ(object.shadeContextTemplate.objectToWorld, placed());
  }
}

// Two conditions must both hold: the last root model has a cumulative frequency above 0, and the
// targets have something to weigh in the chosen mode, which is area for the surface modes and
// volume for the volume mode.
TEST_F(MeshScatterTargets, CanGenerateNeedsAModelWithFrequencyAndSomethingToWeigh) {
  // A model without a parent, or with parent -1, is a root model. One with a parent index of 0 is
  // linked and does not count.
  const auto model = [](float cumulative, Optional<int32_t> parent = {}) {
    ModelData m;
    m.cumulativeFrequency = cumulative;
    m.parent = parent;
    return m;
  };
  const struct {
    const char* name;
    ScatteringMode mode;
    std::vector<ModelData> models;
    float weight;
    // With `empty` the second target is left out. With `flat` it is a single triangle in the plane
    // z = 0, which has an area of 0.5 but a box without height.
    bool empty, flat, expected;
  } cases[] = {
      {"surface", ScatteringMode::SurfaceRandom, {model(1)}, 1, false, false, true},
      {"UV grid", ScatteringMode::SurfaceUv, {model(1)}, 1, false, false, true},
      {"volume", ScatteringMode::VolumeRandom, {model(1)}, 1, false, false, true},
      {"no models", ScatteringMode::SurfaceRandom, {}, 1, false, false, false},
      {"every frequency 0", ScatteringMode::SurfaceRandom, {model(0), model(0)}, 1, false, false, false},
      {"the last root model decides",
       ScatteringMode::SurfaceRandom,
       {model(1), model(0)},
       1,
       false,
       false,
       false},
      {"a linked model is passed over",
       ScatteringMode::SurfaceRandom,
       {model(2), model(0, 0)},
       1,
       false,
       false,
       true},
      {"a linked model's frequency counts for nothing",
       ScatteringMode::SurfaceRandom,
       {model(0), model(3, 0)},
       1,
       false,
       false,
       false},
      {"parent -1 is a root model",
       ScatteringMode::SurfaceRandom,
       {model(2), model(0, -1)},
       1,
       false,
       false,
       false},
      {"only linked models", ScatteringMode::SurfaceRandom, {model(1, 0)}, 1, false, false, false},
      {"surface weights 0", ScatteringMode::SurfaceRandom, {model(1)}, 0, false, false, false},
      {"UV grid weights 0", ScatteringMode::SurfaceUv, {model(1)}, 0, false, false, false},
      {"surface without triangles", ScatteringMode::SurfaceRandom, {model(1)}, 1, true, false, false},
      {"volumes 0", ScatteringMode::VolumeRandom, {model(1)}, 0, false, false, false},
      {"a flat volume", ScatteringMode::VolumeRandom, {model(1)}, 1, false, true, false},
      {"volume without triangles", ScatteringMode::VolumeRandom, {model(1)}, 1, true, false, false},
      {"a flat target still has area", ScatteringMode::SurfaceRandom, {model(1)}, 1, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core for each case keeps models and mode from carrying over to the next one.
    ScatterCore core;
    Access::cachedConfig(core).mode = c.mode;
    for (const ModelData& m : c.models) Access::addModel(core, m);
    const Stack<Triangle> flat{flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    MeshScatter& mesh = Access::meshScatter(core);
    // A target without triangles is there in all cases, so the answer cannot come from merely
    // counting targets.
    mesh.addDistributionObject(target({}, AffineTm()));
    if (!c.empty) mesh.addDistributionObject(target(c.flat ? flat : threeTriangles(), AffineTm(), c.weight));
    EXPECT_EQ(mesh.canGenerate(), c.expected);
  }
}

TEST_F(MeshScatterTargets, TheEngineAnswersForItsTargetsAndForgetsThemOnClear) {
  DistributionObjectInput first = target(threeTriangles(), AffineTm());
  // Distinct first bytes show which target a handle came from when the engine is asked for index
  // 1.
  first.handle.bytes[0] = 11;
  DistributionObjectInput second = target(threeTriangles(), placed());
  second.handle.bytes[0] = 22;
  second.diffuseMap = ColorOrMap(Rgb{0.25f, 0.5f, 1}).makeEvaluator();
  second.pivot = Pos(1, 2, 3);
  mesh().addDistributionObject(first);
  mesh().addDistributionObject(second);
  EXPECT_EQ(m_core.getTargetCount(), 2);
  EXPECT_EQ(m_core.getTargetNativeObject(1).bytes[0], 22);
  ASSERT_NE(m_core.getTargetDiffuseMap(1), nullptr);
  // A constant colour needs nothing from the point being shaded, so an empty context is enough to
  // evaluate it.
  EXPECT_EQ(m_core.getTargetDiffuseMap(1)->color(NullShadeContext()), (Rgb{0.25f, 0.5f, 1}));
  EXPECT_EQ(mesh().objects()[1].pivot, Pos(1, 2, 3));

  InstanceData onSecond;
  onSecond.onSurface = true;
  onSecond.targetIndex = 1;
  // An instance stores the index into the list of all triangles. The second target starts at 3, so
  // the location reports 4 - 3 = 1 within that target.
  onSecond.triangle = 4;
  onSecond.b = 0.25f;
  Access::instances(m_core).push_back(onSecond);
  const Optional<InstanceSurfaceLocation> location = m_core.getInstanceSurfaceLocation(0);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->targetIndex, 1);
  EXPECT_EQ(location->triangle, 1);
  EXPECT_EQ(location->b, 0.25f);

  // Clears through the engine and not through the mesh part, to show that the call reaches the
  // triangles, the sums and the total area as well.
  m_core.clear();
  EXPECT_EQ(m_core.getTargetCount(), 0);
  EXPECT_TRUE(mesh().triangles().empty());
  EXPECT_TRUE(mesh().triangleSums().empty());
  EXPECT_EQ(mesh().totalArea(), 0);
}

TEST(TrianglePoints, TheCornersAndEdgesOfTheUnitSquareMapToTheTrianglesCornersAndEdges) {
  TriangleGeometry g;
  g.p0 = Pos(0, 0, 0);
  g.p1 = Pos(4, 0, 0);
  g.p2 = Pos(0, 2, 0);
  g.normal0 = g.normal1 = g.normal2 = Dir(0, 0, 1);
  g.tangent0 = g.tangent1 = g.tangent2 = Dir(1, 0, 0);
  // With one normal turned, blended normals come out shorter than 1 and have to be normalized
  // again to pass the length check.
  g.normal1 = Dir(0, 1, 0);
  const UvwChannel uvw[2] = {{Pos(0, 0, 0), Pos(1, 0, 0), Pos(0, 1, 0)},
                             {Pos(5, 5, 5), Pos(6, 5, 5), Pos(5, 7, 5)}};
  // The largest float below 1, the upper end of what a half-open range from 0 to 1 can deliver.
  const float nearOne = 0.99999994f;
  const struct {
    const char* name;
    Vector2 uv;
    Pos position;
    float tolerance;
  } cases[] = {
      {"u 0 gives vertex 2", {0, 0.3f}, g.p2, 0},
      {"u 0, v 0 also gives vertex 2", {0, 0}, g.p2, 0},
      {"v 0 lies on the edge to vertex 2", {0.25f, 0}, Pos(0, 1, 0), 1e-6f},
      {"v 0 near u 1 reaches vertex 0", {nearOne, 0}, g.p0, 1e-6f},
      {"u and v near 1 give vertex 1", {nearOne, nearOne}, g.p1, 1e-5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TriangleSample s = sampleTrianglePoint(g, ArrayView<const UvwChannel>(uvw, 2), c.uv);
    EXPECT_NEAR(s.position.x, c.position.x, c.tolerance);
    EXPECT_NEAR(s.position.y, c.position.y, c.tolerance);
    EXPECT_EQ(s.position.z, 0);
    // The weights are sqrt(u) * v for vertex 1 and 1 - sqrt(u) for vertex 2, the rest going to
    // vertex 0. For (0.25, 0) this gives b = 0 and c = 0.5, the middle of the edge from vertex 0
    // to vertex 2, (0, 1, 0).
    EXPECT_NEAR(s.b, std::sqrt(c.uv.x) * c.uv.y, 1e-7f);
    EXPECT_NEAR(s.c, 1 - std::sqrt(c.uv.x), 1e-7f);
    ASSERT_EQ(s.uvw.size(), 2u);
    // The second channel follows the same weights.
    EXPECT_NEAR(s.uvw[1].x, 5 + s.b, 1e-6f);
    // In this channel vertex 2 lies 2 higher in y than vertex 0, hence the factor. For (0.25, 0)
    // the result is 6.
    EXPECT_NEAR(s.uvw[1].y, 5 + 2 * s.c, 1e-6f);
    EXPECT_NEAR(length(s.normal), 1, 1e-6f);
    EXPECT_EQ(s.tangent, Dir(1, 0, 0));
  }
}

// A mapping that favours a corner or an edge would fill some of sixteen equal cells more than
// others. The cell counts are compared with equal shares by a chi-square test.
TEST(TrianglePoints, UniformPairsFallEvenlyIntoSixteenEqualSubTriangles) {
  TriangleGeometry g;
  g.p0 = Pos(0, 0, 0);
  g.p1 = Pos(3, 1, 0);
  g.p2 = Pos(1, 2, 2);
  // The fixed seed repeats the same sequence on each run, so the statistical limit cannot fail by
  // chance now and then.
  std::mt19937_64 random(201);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  // Sub-triangle (i, j, up) of the barycentric grid with 4 steps per edge.
  std::map<std::tuple<int, int, bool>, int> counts;
  constexpr int kPairs = 1000000;
  for (int n = 0; n < kPairs; ++n) {
    // Values in a braced list are evaluated from left to right, so the first number drawn is u and
    // the second is v.
    const TriangleSample s = sampleTrianglePoint(g, {}, {uniform(random), uniform(random)});
    const double b = 4.0 * s.b, c = 4.0 * s.c;
    // The caps keep points on the outer edges in a real cell: b = 1 would give 4 and is taken back
    // to 3, and j may not exceed 3 - i.
    const int i = std::min(int(b), 3), j = std::min(int(c), 3 - std::min(int(b), 3));
    // Each grid square is split by its diagonal. Weights of 0.3 and 0.3 scale to 1.2 and 1.2,
    // whose fractions add up to 0.4, the upright half; 0.45 and 0.45 give 1.6, the inverted one.
    const bool up = (b - i) + (c - j) < 1;
    ++counts[{i, j, up}];
  }
  // The map holds only cells that were hit, so 16 means that none stayed empty and no stray cell
  // appeared: 10 upright and 6 inverted.
  ASSERT_EQ(counts.size(), 16u);
  double chiSquare = 0;
  // That is 62500 points per cell.
  const double expected = kPairs / 16.0;
  for (const auto& [cell, count] : counts) chiSquare += (count - expected) * (count - expected) / expected;
  // The 0.999 quantile of chi-square with 15 degrees of freedom.
  EXPECT_LT(chiSquare, 37.697);
}

}  // namespace
}  // namespace Ostrel::Scatter
