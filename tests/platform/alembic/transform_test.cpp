/*
 * Checks transforms against Imath, both as read from sample archives and as built by hand from
 * operations. Matrices follow Imath's row-vector convention: a point is multiplied from the left,
 * the translation sits in row 3, and in a product the left factor acts first. The helpers fetch a
 * matrix or the top object's child bounds at a sample index, and the tests compare these with
 * matrices and boxes worked out separately.
 */
#include <Imath/ImathBoxAlgo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "schema_objects.h"

namespace {

using namespace Alembic::AbcGeom;
using alembictest::objectAt;

double maxDifference(const M44d& a, const M44d& b) {
  double out = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out = std::max(out, std::abs(a[r][c] - b[r][c]));
  return out;
}

// Operations take their angles in degrees, Imath's rotate and setAxisAngle in radians.
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

M44d matrixAt(const IArchive& archive, const std::string& path, index_t sample = 0) {
  const IXform xform(objectAt(archive, path));
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
  // function.
  EXPECT_TRUE(xform.valid()) << path;
  return xform.getSchema().getValue(ISampleSelector(sample)).getMatrix();
}

Box3d topChildBounds(const IArchive& archive, index_t sample = 0) {
  return IBox3dProperty(archive.getTop().getProperties(), ".childBnds").getValue(ISampleSelector(sample));
}

void expectBoxNear(const Box3d& a, const Box3d& b, double tolerance) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.min[i], b.min[i], tolerance) << "min " << i;
    EXPECT_NEAR(a.max[i], b.max[i], tolerance) << "max " << i;
  }
}

TEST(AlembicTransforms, ChildThenParentMapTheShapeOntoTheStoredChildBounds) {
  struct Case {
    const char* archive;
    const char* child;
    const char* shape;
  };
  for (const Case& c : {Case{"cube.abc", "/group1/pCube1", "/group1/pCube1/pCubeShape1"},
                        Case{"velocityCube.abc", "/group1/pCube1", "/group1/pCube1/object"}}) {
    SCOPED_TRACE(c.archive);
    const IArchive archive = alembictest::openSample(c.archive);
    const M44d world = matrixAt(archive, c.child) * matrixAt(archive, "/group1");
    // In velocityCube the group moves by (2, 0, 0), so a pure scale here means that the child's
    // own translation cancels that move. The factor 2 also ties the stored box of ±2 to a mesh of
    // ±1.
    EXPECT_LT(maxDifference(world, M44d().setScale(2.0)), 1e-12);
    const Box3d self = IPolyMesh(objectAt(archive, c.shape)).getSchema().getValue().getSelfBounds();
    expectBoxNear(Imath::transform(self, world), topChildBounds(archive), 1e-12);
    expectBoxNear(topChildBounds(archive), Box3d(V3d(-2), V3d(2)), 0);
  }
  // The one matrix operation of velocityCube's group keeps its translation in elements 12 to 14.
  const M44d group = matrixAt(alembictest::openSample("velocityCube.abc"), "/group1");
  EXPECT_EQ(IXform(objectAt(alembictest::openSample("velocityCube.abc"), "/group1")).getSchema().getNumOps(), 1u);
  EXPECT_EQ(V3d(group[3][0], group[3][1], group[3][2]), V3d(2, 0, 0));
  // Storage is row-major: row 3, column 0 is element 3 * 4 + 0 = 12.
  EXPECT_EQ(group.getValue()[12], 2.0);
}

TEST(AlembicTransforms, AnimatedTransformsFollowTheirSamples) {
  const IArchive moving = alembictest::openSample("animatedCube.abc");
  const IXformSchema& slide = IXform(objectAt(moving, "/pCube1")).getSchema();
  ASSERT_EQ(slide.getNumSamples(), 10u);
  EXPECT_EQ(slide.getNumOps(), 5u);
  for (index_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const XformSample s = slide.getValue(ISampleSelector(i));
    EXPECT_EQ(s.getOp(0).getType(), kTranslateOperation);
    EXPECT_EQ(s.getOp(4).getType(), kScaleOperation);
    // Ten samples run from 0 to 1 in steps of 1/9. The expected matrix is a bare translation, so
    // the four operations after the first must amount to identity together.
    EXPECT_LT(maxDifference(s.getMatrix(), M44d().translate(V3d(i / 9.0, 0, 0))), 1e-7);
  }
  // The translation's x is the channel that changes.
  EXPECT_TRUE(slide.getValue(ISampleSelector(index_t(3))).getOp(0).isChannelAnimated(0));
  EXPECT_FALSE(slide.getValue(ISampleSelector(index_t(3))).getOp(0).isChannelAnimated(1));
  const Box3d self = IPolyMesh(objectAt(moving, "/pCube1/pCubeShape1")).getSchema().getValue(9).getSelfBounds();
  const Box3d stored = topChildBounds(moving, 9);
  // At sample 9 the shift is 9/9 = 1, so x from 0.5 to 1.5 means a mesh from -0.5 to 0.5. The
  // height of 2 comes from the mesh's own sample 9, because the transform moves x alone.
  expectBoxNear(stored, Box3d(V3d(0.5, -0.5, -0.5), V3d(1.5, 2, 0.5)), 1e-12);
  expectBoxNear(Imath::transform(self, slide.getValue(9).getMatrix()), stored, 1e-6);
  // A time between samples selects by the rule asked for.
  const double between = slide.getTimeSampling()->getSampleTime(4) + 0.3 / 24;
  // With samples 1/24 s apart the time lies 0.3 of the way from sample 4 to 5; the ceiling rule
  // takes 5, where the nearest would be 4.
  EXPECT_LT(maxDifference(slide.getValue(ISampleSelector(between, ISampleSelector::kCeilIndex)).getMatrix(),
                          M44d().translate(V3d(5 / 9.0, 0, 0))),
            1e-7);

  const IArchive spinning = alembictest::openSample("rotatingCube.abc");
  const IXformSchema& spin = IXform(objectAt(spinning, "/pCube1")).getSchema();
  ASSERT_EQ(spin.getNumSamples(), 24u);
  for (index_t i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    // The angle passes full turns, up to 2070 degrees at sample 23, so matrices are compared:
    // sample 5 at 450 degrees equals sample 1 at 90.
    EXPECT_LT(maxDifference(spin.getValue(ISampleSelector(i)).getMatrix(),
                            M44d().rotate(V3d(radians(90.0 * double(i)), 0, 0))),
              1e-12);
  }
}

TEST(AlembicTransforms, AQuarterTurnAboutXTakesYOntoZ) {
  XformOp x(kRotateXOperation);
  x.setChannelValue(0, 90);
  V3d y(0, 1, 0), z;
  x.getMatrix().multVecMatrix(y, z);
  // The cosine of 90 degrees comes out near 6e-17 in doubles, not 0, hence the tolerance.
  EXPECT_NEAR(z.x, 0, 1e-15);
  EXPECT_NEAR(z.y, 0, 1e-15);
  EXPECT_NEAR(z.z, 1, 1e-15);
}

// Channels go in the operation's own order, such as x, y, z, angle for a rotation about an axis.
XformOp op(XformOperationType type, std::vector<double> channels) {
  XformOp out(type);
  for (size_t i = 0; i < channels.size(); ++i) out.setChannelValue(i, channels[i]);
  return out;
}

TEST(AlembicTransforms, AStackOfOperationsIsTheirProductInReverseOrder) {
  M44d m;
  // Every fifth element is on the diagonal. The next line overwrites elements 12 to 14 with a
  // translation, while 3, 7 and 11 stay non-zero, so the last column takes part in the products
  // too.
  for (int i = 0; i < 16; ++i) m.getValue()[i] = (i % 5 == 0 ? 1.0 : 0.1 * i);
  m[3][0] = 4, m[3][1] = -1, m[3][2] = 0.5;
  std::vector<double> flat(m.getValue(), m.getValue() + 16);
  const V3d axis = V3d(1, 2, -0.5).normalized();
  // Each operation with the Imath matrix it stands for.
  struct Step {
    XformOp op;
    M44d matrix;
  };
  const Step translate{op(kTranslateOperation, {1, -2, 3}), M44d().setTranslation(V3d(1, -2, 3))};
  // The operation gets the axis at its full length and Imath the unit one, so a match shows that
  // the length doesn't affect the rotation.
  const Step axisRotation{op(kRotateOperation, {1, 2, -0.5, 33}), M44d().setAxisAngle(axis, radians(33))};
  const Step rotateX{op(kRotateXOperation, {30}), M44d().rotate(V3d(radians(30), 0, 0))};
  const Step rotateY{op(kRotateYOperation, {-45}), M44d().rotate(V3d(0, radians(-45), 0))};
  const Step rotateZ{op(kRotateZOperation, {120}), M44d().rotate(V3d(0, 0, radians(120)))};
  const Step scale{op(kScaleOperation, {2, 3, 0.5}), M44d().setScale(V3d(2, 3, 0.5))};
  const Step matrix{op(kMatrixOperation, flat), m};
  const std::vector<std::vector<Step>> stacks = {
      {},
      {translate},
      {matrix},
      {translate, rotateZ, rotateY, rotateX, scale},
      {scale, rotateX, translate},
      {rotateX, rotateY, rotateZ},
      {rotateZ, rotateY, rotateX},
      {axisRotation, translate},
      {translate, axisRotation, scale, matrix},
      {matrix, scale, translate, rotateY},
  };
  for (size_t k = 0; k < stacks.size(); ++k) {
    SCOPED_TRACE("stack " + std::to_string(k));
    XformSample sample;
    M44d expected;
    for (const Step& s : stacks[k]) {
      sample.addOp(s.op);
      // Multiplying on the left puts the first operation added at the right end: translate then
      // scale gives S * T, which scales a point before moving it. M44d starts as identity, so the
      // empty stack must give identity.
      expected = s.matrix * expected;
    }
    EXPECT_LT(maxDifference(sample.getMatrix(), expected), 1e-12);
  }
}

}  // namespace
