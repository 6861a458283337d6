/*
 * Reads the sample archives through the schema wrappers and compares the results with fixed
 * values. A table drives the first test: each row names an archive, an object path and a check,
 * and the test opens the archive, finds the object and hands it to the check. The remaining tests
 * cover rules of the wrappers themselves: which schema or type they accept, what an invalid one
 * still answers, and what the digests of properties tell. The archives are opened with a quiet
 * error policy, so a mismatch shows up as an invalid wrapper and not as an exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "schema_objects.h"

namespace {

using namespace Alembic::AbcGeom;
using alembictest::elements;
using alembictest::objectAt;

// Each inner list must hold at least three floats, since its elements 0, 1 and 2 are read
// directly.
std::vector<V3f> vectors(std::initializer_list<std::initializer_list<float>> list) {
  std::vector<V3f> out;
  for (auto v : list) out.emplace_back(v.begin()[0], v.begin()[1], v.begin()[2]);
  return out;
}

// One row of the table: a label for failure messages, the archive's file name, the full path of
// the object in it, and the check to run on that object.
struct SchemaCase {
  const char* name;
  const char* archive;
  const char* object;
  // Returns nothing because fatal assertions need a void function. Such an assertion leaves only
  // the check, so the rows after it still run.
  std::function<void(const IObject&)> check;
};

const SchemaCase kSchemaCases[] = {
    {"the cube's mesh", "cube.abc", "/group1/pCube1/pCubeShape1",
     [](const IObject& o) {
       const IPolyMesh mesh(o);
       ASSERT_TRUE(mesh.valid());
       const IPolyMeshSchema& s = mesh.getSchema();
       const IPolyMeshSchema::Sample sample = s.getValue();
       EXPECT_EQ(sample.getPositions()->size(), 8u);
       // Six faces of four corners give the 24 indices checked next and the 24 normals further
       // down, while the corners share only 8 positions.
       EXPECT_EQ(elements(sample.getFaceCounts()), std::vector<int32_t>(6, 4));
       ASSERT_EQ(sample.getFaceIndices()->size(), 24u);
       EXPECT_EQ(std::vector<int32_t>(sample.getFaceIndices()->get(), sample.getFaceIndices()->get() + 4),
                 (std::vector<int32_t>{2, 3, 1, 0}));
       const IN3fGeomParam& n = s.getNormalsParam();
       ASSERT_TRUE(n.valid());
       // The normals have no index list of their own, yet getIndexedValue() below still delivers
       // them, one for each face corner.
       EXPECT_FALSE(n.isIndexed());
       EXPECT_EQ(n.getScope(), kFacevaryingScope);
       EXPECT_EQ(n.getIndexedValue().getVals()->size(), 24u);
       EXPECT_EQ(sample.getSelfBounds(), Box3d(V3d(-1, -1, -1), V3d(1, 1, 1)));
       EXPECT_EQ(s.getSelfBoundsProperty().getValue(), sample.getSelfBounds());
       EXPECT_EQ(s.getTopologyVariance(), kConstantTopology);
       EXPECT_EQ(s.getNumSamples(), 1u);
     }},
    {"the animated cube's mesh", "animatedCube.abc", "/pCube1/pCubeShape1",
     [](const IObject& o) {
       const IPolyMeshSchema& s = IPolyMesh(o).getSchema();
       // Homogeneous means that the points move while the faces stay the same over all ten
       // samples.
       EXPECT_EQ(s.getTopologyVariance(), kHomogenousTopology);
       EXPECT_EQ(s.getNumSamples(), 10u);
       // Sample i lies at (i + 1) / 24 s, so the last, number 9, is at 10 / 24.
       EXPECT_DOUBLE_EQ(s.getTimeSampling()->getSampleTime(9), 10.0 / 24);
       EXPECT_EQ(s.getValue(ISampleSelector(9)).getPositions()->get()[3], V3f(0.5f, 2.0f, 0.5f));
     }},
    {"the coloured subdivision surface", "coloredMesh.abc", "/pPlane1/pPlaneShape1",
     [](const IObject& o) {
       const ISubD subd(o);
       ASSERT_TRUE(subd.valid());
       EXPECT_FALSE(IPolyMesh(o).valid()) << "a subdivision surface is no polygon mesh";
       const IV2fGeomParam& uv = subd.getSchema().getUVsParam();
       ASSERT_TRUE(uv.valid());
       EXPECT_TRUE(uv.isIndexed());
       EXPECT_EQ(uv.getScope(), kFacevaryingScope);
       const IV2fGeomParam::Sample sample = uv.getIndexedValue();
       // Values and indices come back separately, not expanded. The first corner has index 2 and
       // so takes the value (0, 1).
       EXPECT_EQ(elements(sample.getVals()), (std::vector<V2f>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
       EXPECT_EQ(elements(sample.getIndices()), (std::vector<uint32_t>{2, 3, 1, 0}));
       const ICompoundProperty arb = subd.getSchema().getArbGeomParams();
       // Parameters outside the schema's fixed set are looked up by name in their own compound,
       // and the caller has to pick the wrapper type that fits.
       const IC4fGeomParam colour(arb, "colorSet1");
       ASSERT_TRUE(colour.valid());
       EXPECT_TRUE(colour.isIndexed());
       EXPECT_EQ(colour.getIndexedValue().getVals()->get()[1], C4f(0, 0, 0, 1));
       const IInt32GeomParam number(arb, "ABC_int");
       ASSERT_TRUE(number.valid());
       EXPECT_FALSE(number.isIndexed());
       // Constant scope means one value for the whole surface, so the list holds the single number
       // 10.
       EXPECT_EQ(number.getScope(), kConstantScope);
       EXPECT_EQ(elements(number.getIndexedValue().getVals()), std::vector<int32_t>{10});
     }},
    {"the creased subdivision surface", "creases.abc", "/CUBE/C_cube_REN/C_cube_RENShape",
     [](const IObject& o) {
       const ISubD subd(o);
       ASSERT_TRUE(subd.valid());
       const ISubDSchema::Sample s = subd.getSchema().getValue();
       // The lengths split this list: three creases of two vertices each, which are the edges 4-5,
       // 3-5 and 5-7.
       EXPECT_EQ(elements(s.getCreaseIndices()), (std::vector<int32_t>{4, 5, 3, 5, 5, 7}));
       EXPECT_EQ(elements(s.getCreaseLengths()), (std::vector<int32_t>{2, 2, 2}));
       ASSERT_EQ(s.getCreaseSharpnesses()->size(), 3u);
       // Compared with a tolerance because 1.29 as a double and the stored float are rounded
       // differently.
       for (float v : elements(s.getCreaseSharpnesses())) EXPECT_NEAR(v, 1.29, 1e-6);
       EXPECT_FALSE(subd.getSchema().getCornerIndicesProperty().valid());
       // The file has no corner property, but the sample still hands out an empty array and not a
       // null pointer, so callers can ask for its size.
       EXPECT_EQ(s.getCornerIndices()->size(), 0u);
       EXPECT_EQ(s.getCornerSharpnesses()->size(), 0u);
     }},
    {"the face sets of the sphere", "sphereWithShadingGroups.abc", "/pSphere1/pSphereShape1",
     [](const IObject& o) {
       EXPECT_EQ(o.getChild(0).getName(), "blinn2SG");
       EXPECT_EQ(o.getChild(1).getName(), "blinn1SG");
       const IPolyMeshSchema& s = IPolyMesh(o).getSchema();
       std::vector<std::string> names;
       s.getFaceSetNames(names);
       // The names arrive in a different order from the children, where "blinn2SG" stands first,
       // so code must not use a position in this list as a child index.
       EXPECT_EQ(names, (std::vector<std::string>{"blinn1SG", "blinn2SG"}));
       for (const std::string& name : names) {
         const IFaceSet set = s.getFaceSet(name);
         ASSERT_TRUE(set.valid()) << name;
         EXPECT_EQ(set.getSchema().getValue().getFaces()->size(), 200u) << name;
       }
       // An unknown name gives an invalid face set that the caller has to test for.
       EXPECT_FALSE(s.getFaceSet("blinn3SG").valid());
     }},
    {"the circle of the curves", "curves.abc", "/nurbsCircle/object",
     [](const IObject& o) {
       const ICurves curves(o);
       ASSERT_TRUE(curves.valid());
       const ICurvesSchema::Sample s = curves.getSchema().getValue();
       // One curve with 11 vertices, which is why 11 velocities are expected on the next line.
       EXPECT_EQ(elements(s.getCurvesNumVertices()), std::vector<int32_t>{11});
       EXPECT_EQ(elements(s.getVelocities()), std::vector<V3f>(11, V3f(1, 0, 0)));
       EXPECT_EQ(s.getType(), kCubic);
       EXPECT_EQ(s.getWrap(), kPeriodic);
       EXPECT_EQ(curves.getSchema().getTopologyVariance(), kConstantTopology);
     }},
    {"the open curve", "curves.abc", "/curve/object",
     [](const IObject& o) {
       const ICurvesSchema::Sample s = ICurves(o).getSchema().getValue();
       EXPECT_EQ(elements(s.getCurvesNumVertices()), std::vector<int32_t>{4});
       EXPECT_EQ(elements(s.getVelocities()), std::vector<V3f>(4, V3f(1, 0, 0)));
     }},
    {"the linear line", "curves.abc", "/linearLine/object",
     [](const IObject& o) {
       const ICurvesSchema::Sample s = ICurves(o).getSchema().getValue();
       EXPECT_EQ(elements(s.getCurvesNumVertices()), std::vector<int32_t>{2});
       EXPECT_EQ(elements(s.getVelocities()), std::vector<V3f>(2, V3f(1, 0, 0)));
       EXPECT_EQ(s.getType(), kLinear);
       EXPECT_EQ(elements(s.getPositions()), vectors({{2, 0, 1}, {2, 0, -1}}));
     }},
    {"the widths of the cubic curve", "widthTest.abc", "/cubic/curve",
     [](const IObject& o) {
       const IFloatGeomParam& w = ICurves(o).getSchema().getWidthsParam();
       ASSERT_TRUE(w.valid());
       EXPECT_EQ(w.getScope(), kVertexScope);
       // Vertex scope gives one width per vertex, four here. The exact comparison works because
       // the stored floats and the float literals are rounded alike.
       EXPECT_EQ(elements(w.getIndexedValue().getVals()), (std::vector<float>{0.2f, 0.15f, 0.1f, 0.05f}));
     }},
    {"the widths of the linear curve", "widthTest.abc", "/linear/curve",
     [](const IObject& o) {
       const IFloatGeomParam& w = ICurves(o).getSchema().getWidthsParam();
       EXPECT_EQ(w.getScope(), kVertexScope);
       EXPECT_EQ(elements(w.getIndexedValue().getVals()), (std::vector<float>{0.2f, 0.15f, 0.1f, 0.05f}));
     }},
    {"the widths and ids of the points", "widthTest.abc", "/points/fromTheCurve",
     [](const IObject& o) {
       const IPoints points(o);
       ASSERT_TRUE(points.valid());
       const IFloatGeomParam& w = points.getSchema().getWidthsParam();
       // The same four widths as on the curves, but stored with varying scope, so code that reads
       // widths must accept both.
       EXPECT_EQ(w.getScope(), kVaryingScope);
       EXPECT_EQ(elements(w.getIndexedValue().getVals()), (std::vector<float>{0.2f, 0.15f, 0.1f, 0.05f}));
       // The ids start at 8, so a point's id cannot be taken for its place in the array.
       EXPECT_EQ(elements(points.getSchema().getValue().getIds()), (std::vector<uint64_t>{8, 9, 10, 11}));
     }},
    {"the particles", "points.abc", "/particle1/particleShape1",
     [](const IObject& o) {
       const IPointsSchema& s = IPoints(o).getSchema();
       EXPECT_EQ(s.getNumSamples(), 10u);
       // The number of particles changes with time: none at sample 0 and nine at sample 9. An
       // empty position array is a proper sample.
       EXPECT_EQ(s.getValue(ISampleSelector(9)).getIds()->size(), 9u);
       EXPECT_EQ(s.getValue(ISampleSelector(0)).getPositions()->size(), 0u);
     }},
    {"the particles' empty transform", "points.abc", "/particle1",
     [](const IObject& o) {
       const IXform xform(o);
       ASSERT_TRUE(xform.valid());
       EXPECT_EQ(xform.getSchema().getNumSamples(), 0u);
       // Without samples the transform falls back to the identity, which is what a default matrix
       // holds, and it still inherits from its parent.
       EXPECT_EQ(xform.getSchema().getValue().getMatrix(), M44d());
       EXPECT_TRUE(xform.getSchema().getInheritsXforms());
       EXPECT_TRUE(xform.getSchema().isConstantIdentity());
     }},
    {"the plane's transform without samples", "coloredMesh.abc", "/pPlane1",
     [](const IObject& o) {
       const IXformSchema& s = IXform(o).getSchema();
       // The property exists but holds no samples, so finding its header does not mean there is a
       // value to read. The pointer is asserted first because the next line follows it.
       ASSERT_TRUE(s.getPropertyHeader(".inherits"));
       EXPECT_EQ(s.getPropertyHeader(".inherits")->numSamples, 0u);
       EXPECT_EQ(s.getNumSamples(), 0u);
       EXPECT_EQ(s.getValue().getMatrix(), M44d());
     }},
};

TEST(AlembicSchemas, TheSampleArchivesReadAsTheirReadmeSays) {
  for (const SchemaCase& c : kSchemaCases) {
    SCOPED_TRACE(c.name);
    Alembic::AbcCoreFactory::IFactory::CoreType type;
    const IArchive archive = alembictest::openSample(c.archive, &type);
    ASSERT_TRUE(archive.valid());
    EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kOgawa);
    const IObject object = objectAt(archive, c.object);
    // The checks rely on a valid object, so a path that leads nowhere stops the test here with the
    // path in its message.
    ASSERT_TRUE(object.valid()) << c.object;
    EXPECT_EQ(object.getFullName(), c.object);
    // A fatal assertion inside the check returns to this loop, whereas one in the loop itself ends
    // the test and skips the remaining rows.
    c.check(object);
  }
}

TEST(AlembicSchemas, EveryObjectOfWidthTestDefersItsVisibility) {
  const IArchive archive = alembictest::openSample("widthTest.abc");
  int objects = 0;
  // Held in a std::function so that the lambda can call itself by name; it captures that variable
  // by reference.
  std::function<void(const IObject&)> visit = [&](const IObject& o) {
    for (size_t i = 0; i < o.getNumChildren(); ++i) {
      const IObject child = o.getChild(i);
      const ICharProperty visible(child.getProperties(), "visible");
      // Leaves only the current call when it fails, so the levels above go on with their remaining
      // children.
      ASSERT_TRUE(visible.valid()) << child.getFullName();
      EXPECT_EQ(visible.getValue(), -1) << child.getFullName();
      ++objects;
      visit(child);
    }
  };
  visit(archive.getTop());
  // Counts the objects below the top, which is not itself checked. Without this number a walk that
  // found no objects would pass.
  EXPECT_EQ(objects, 6);
}

TEST(AlembicSchemas, AnObjectWrappedAsAnotherSchemaIsInvalid) {
  const IArchive archive = alembictest::openSample("widthTest.abc");
  const IObject curve = objectAt(archive, "/cubic/curve");
  const IObject points = objectAt(archive, "/points/fromTheCurve");
  const IObject group = objectAt(archive, "/cubic");
  // Each object is accepted by the wrapper of its own schema and refused by the others. The group
  // is a transform.
  EXPECT_TRUE(ICurves(curve).valid());
  EXPECT_FALSE(IPoints(curve).valid());
  EXPECT_FALSE(IPolyMesh(curve).valid());
  EXPECT_FALSE(ISubD(curve).valid());
  EXPECT_FALSE(IXform(curve).valid());
  EXPECT_FALSE(ICurves(points).valid());
  EXPECT_TRUE(IXform(group).valid());
  EXPECT_FALSE(IPoints(group).valid());
  // Without matching, the wrapper looks for the schema's compound and properties.
  EXPECT_FALSE(IPoints(curve, kWrapExisting, kNoMatching).valid()) << "curves have no \".pointIds\"";
  EXPECT_FALSE(ICurves(IObject()).valid());
}

TEST(AlembicSchemas, PropertiesDigestsTellIdenticalObjectsApart) {
  const IArchive cameras = alembictest::openSample("animatedCube.abc");
  Digest front, side, top, persp;
  ASSERT_TRUE(objectAt(cameras, "/front/frontShape").getPropertiesHash(front));
  ASSERT_TRUE(objectAt(cameras, "/side/sideShape").getPropertiesHash(side));
  ASSERT_TRUE(objectAt(cameras, "/top/topShape").getPropertiesHash(top));
  ASSERT_TRUE(objectAt(cameras, "/persp/perspShape").getPropertiesHash(persp));
  // Objects with different names and paths can share a digest, since it covers their properties
  // alone. Three of the cameras agree, while the perspective one differs.
  EXPECT_EQ(front, side);
  EXPECT_EQ(front, top);
  EXPECT_NE(front, persp);

  const IArchive sphere = alembictest::openSample("sphereWithShadingGroups.abc");
  Digest one, two;
  ASSERT_TRUE(objectAt(sphere, "/pSphere1/pSphereShape1/blinn1SG").getPropertiesHash(one));
  ASSERT_TRUE(objectAt(sphere, "/pSphere1/pSphereShape1/blinn2SG").getPropertiesHash(two));
  EXPECT_NE(one, two);
  // An empty object has no digest to give. The variable is reused only as a place for output,
  // after its value has been compared.
  EXPECT_FALSE(IObject().getPropertiesHash(one));
}

TEST(AlembicSchemas, APropertyOfAnotherTypeGivesAnInvalidWrapper) {
  const IArchive archive = alembictest::openSample("cube.abc");
  const IPolyMeshSchema& s = IPolyMesh(objectAt(archive, "/group1/pCube1/pCubeShape1")).getSchema();
  // The flag is worked out while the table is being built. Rows that expect a refusal negate the
  // result, so true means "as expected" in each row.
  struct Case {
    const char* name;
    bool valid;
  };
  // The loose rows show what kNoMatching does not forgive: the positions are 32-bit floats, three
  // to an element, so neither doubles nor four-part colours fit.
  const Case cases[] = {
      {"as P3f", IP3fArrayProperty(s, "P").valid()},
      {"as V3d", !ITypedArrayProperty<V3dTPTraits>(s, "P", kNoMatching).valid()},
      {"as C4f", !IC4fGeomParam(s, "P", kNoMatching).valid()},
      {"as a scalar", !ITypedScalarProperty<P3fTPTraits>(s, "P").valid()},
      {"as a compound", !ICompoundProperty(s, "P").valid()},
      {"absent", !IP3fArrayProperty(s, "nothing").valid()},
      {"int32 as uint32", !IUInt32ArrayProperty(s, ".faceCounts").valid()},
      {"an array as a scalar box", !IBox3dProperty(s, ".faceCounts").valid()},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.valid) << c.name;
  // An invalid wrapper can still be asked for values: it reports no samples, an empty array and,
  // for the box, a default one.
  const IV3fArrayProperty wrong(s, "nothing");
  EXPECT_EQ(wrong.getNumSamples(), 0u);
  EXPECT_EQ(wrong.getValue()->size(), 0u);
  EXPECT_EQ(IBox3dProperty(s, "nothing").getValue(), Box3d());
}

TEST(AlembicSchemas, PositionsReadAsPointsOrVectorsGiveTheSameFloats) {
  const IArchive archive = alembictest::openSample("cube.abc");
  const ICompoundProperty geom(objectAt(archive, "/group1/pCube1/pCubeShape1").getProperties(), ".geom");
  const IP3fArrayProperty points(geom, "P");
  const IV3fArrayProperty vectorsStrict(geom, "P");
  const IV3fArrayProperty vectorsLoose(geom, "P", kNoMatching);
  ASSERT_TRUE(points.valid());
  EXPECT_FALSE(vectorsStrict.valid()) << "a \"point\" is no \"vector\" when matched strictly";
  ASSERT_TRUE(vectorsLoose.valid());
  // The static test on a header gives the same two answers as the constructors above, so a caller
  // can ask before building a wrapper.
  EXPECT_TRUE(IV3fArrayProperty::matches(*geom.getPropertyHeader("P"), kNoMatching));
  EXPECT_FALSE(IV3fArrayProperty::matches(*geom.getPropertyHeader("P"), kStrictMatching));
  EXPECT_EQ(elements(points.getValue()), elements(vectorsLoose.getValue()));
  // A plain-number traits reads the same floats, three to an element.
  const auto floats = IFloatArrayProperty(geom, "P", kNoMatching).getValue();
  // The size counts elements and not single floats: 8 points, although 24 floats lie behind them.
  ASSERT_EQ(floats->size(), 8u);
  // With three floats to a point, the y of point 7 is float number 3 * 7 + 1 = 22.
  EXPECT_EQ(floats->get()[3 * 7 + 1], points.getValue()->get()[7].y);
  Dimensions dims;
  EXPECT_TRUE(points.getDimensions(dims));
  // A plain list has a single dimension, its number of points; the three floats of a point are not
  // a dimension of their own.
  EXPECT_EQ(dims, Dimensions{8});
}

}  // namespace
