/*
 * Checks how two samples of a transform stack are blended and how the blended results combine into
 * a world transform. The first tests build stacks by hand with sample(): one asks
 * canInterpolateXformOps() which pairs may blend on the sphere, the next shows through
 * blendXformSamples() what either way of blending yields. The last one opens archives, finds an
 * object by path and follows the chain of transforms above it with alembicWorldTransform().
 * Results keep the 3x3 part as columns and the translation apart in double precision, so the tests
 * compare the two with different tolerances.
 */
#include "utils/mesh/alembic_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "utils/mesh/alembic_archive_info.h"

namespace {

using namespace Alembic::AbcGeom;

// One operation in literal form. The type decides how many channels it needs: 3 for a translation
// or scale, 4 for a rotation about a given axis, 1 for a rotation about x and 16 for a matrix.
struct Op {
  XformOperationType type;
  std::vector<double> channels;
  uint8_t hint = 0;
};

// Operations are added in the order of the list, and that order matters: the same translation and
// scale may blend on the sphere one way round and not the other.
XformSample sample(std::initializer_list<Op> ops) {
  XformSample s;
  for (const Op& o : ops) {
    XformOp op(o.type, o.hint);
    for (size_t i = 0; i < o.channels.size(); ++i) op.setChannelValue(i, o.channels[i]);
    s.addOp(op);
  }
  return s;
}

// A 16-channel matrix: rotation by `degrees` about z, then the translation.
Op matrixOp(double degrees, double tx) {
  // The rows of the matrix are the images of the axes and the translation sits in the last row, at
  // channel 12. With 90 degrees the first row becomes (0, 1, 0), so x turns to y.
  const double a = degrees * M_PI / 180.0;
  return {kMatrixOperation,
          {std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, tx, 0, 0, 1}};
}

const Op kT{kTranslateOperation, {1, 2, 3}};
// Differs from kT only in its hint of 1, which is enough to rule out blending on the sphere.
const Op kPivot{kTranslateOperation, {1, 2, 3}, 1};
// The axis comes first, here z, and then the angle in degrees.
const Op kR{kRotateOperation, {0, 0, 1, 30}};
const Op kRx{kRotateXOperation, {10}};
const Op kS{kScaleOperation, {2, 2, 2}};

TEST(AlembicTransform, OnlyStacksOfSeparableOperationsBlendOnTheSphere) {
  struct Case {
    const char* what;
    XformSample a, b;
    bool blends;
  };
  // Stacks blend when both samples have the same types in the same places, in the order
  // translations, rotations, scales, without a pivot. A matrix may stand alone or behind
  // translations, and it may turn or move between the samples but not both: 0 to 90 degrees in
  // place is accepted, 30 degrees moving by 5 is accepted, 0 to 30 degrees while moving by 5 is
  // not. An axis of zero length has no direction from which a rotation could be read.
  const Case cases[] = {
      {"translate, rotate, scale", sample({kT, kR, kRx, kS}), sample({kT, kR, kRx, kS}), true},
      {"no operations", sample({}), sample({}), true},
      {"scale then translate", sample({kS, kT}), sample({kS, kT}), false},
      {"rotate then translate", sample({kR, kT}), sample({kR, kT}), false},
      {"scale then rotate", sample({kS, kR}), sample({kS, kR}), false},
      {"a pivot translation", sample({kPivot, kR}), sample({kPivot, kR}), false},
      {"a pivot translation in the second sample only", sample({kT}), sample({kPivot}), false},
      {"different operation counts", sample({kT, kR}), sample({kT}), false},
      {"different types at one position", sample({kT, kR}), sample({kT, kS}), false},
      {"translations and one matrix", sample({kT, matrixOp(0, 0)}), sample({kT, matrixOp(90, 0)}), true},
      {"two matrices", sample({matrixOp(0, 0), matrixOp(0, 0)}), sample({matrixOp(0, 0), matrixOp(0, 0)}),
       false},
      {"a matrix after a rotation", sample({kR, matrixOp(0, 0)}), sample({kR, matrixOp(0, 0)}), false},
      {"a moving matrix that keeps its rotation", sample({matrixOp(30, 0)}), sample({matrixOp(30, 5)}), true},
      {"a moving matrix that turns", sample({matrixOp(0, 0)}), sample({matrixOp(30, 5)}), false},
      {"a moving matrix with a zero column",
       sample({{kMatrixOperation, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}),
       sample({{kMatrixOperation, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZUtils::canInterpolateXformOps(c.a, c.b), c.blends) << c.what;
}

// The triple product of the three columns. It is 1 for a pure rotation, whereas an element-wise
// blend halfway through a quarter turn gives 0.5 * 0.5 + 0.5 * 0.5 = 0.5.
double determinant(const ZUtils::Matrix& m) {
  const auto& a = m.c[0];
  const auto& b = m.c[1];
  const auto& c = m.c[2];
  return a.x * (b.y * c.z - b.z * c.y) - b.x * (a.y * c.z - a.z * c.y) + c.x * (a.y * b.z - a.z * b.y);
}

TEST(AlembicTransform, RotationsBlendOnTheSphereAndOtherStacksElementByElement) {
  // Rotations by 0 and 90 degrees about x, halfway: 45 degrees, a rotation
  // still (an element-wise blend would give 0.5 on the diagonal).
  const ZUtils::TransformD turned =
      ZUtils::blendXformSamples(sample({{kRotateXOperation, {0}}}), sample({{kRotateXOperation, {90}}}), 0.5);
  EXPECT_NEAR(turned.m.c[1].y, 0.7071068, 1e-6);
  EXPECT_NEAR(turned.m.c[1].z, 0.7071068, 1e-6);
  EXPECT_NEAR(determinant(turned.m), 1.0, 1e-6);

  // The same turn behind a pivot translation blends element by element.
  const ZUtils::TransformD pivoted = ZUtils::blendXformSamples(
      sample({{kTranslateOperation, {2, 0, 0}, 1}, {kRotateXOperation, {0}}}),
      sample({{kTranslateOperation, {4, 0, 0}, 1}, {kRotateXOperation, {90}}}), 0.5);
  // Each element is averaged alone: the cosines 1 and 0 give 0.5, the sines 0 and 1 give 0.5, and
  // the offsets 2 and 4 give 3.
  EXPECT_NEAR(pivoted.m.c[1].y, 0.5, 1e-6);
  EXPECT_NEAR(pivoted.m.c[1].z, 0.5, 1e-6);
  EXPECT_NEAR(pivoted.offset[0], 3.0, 1e-12);

  // Translations blend in double precision.
  const ZUtils::TransformD moved = ZUtils::blendXformSamples(
      sample({{kTranslateOperation, {1e8, 0, 0}}}), sample({{kTranslateOperation, {1e8 + 1, 0, 0}}}), 0.25);
  // Floats near 1e8 are 8 apart, so a quarter of a unit would vanish if the offset passed through
  // one.
  EXPECT_DOUBLE_EQ(moved.offset[0], 1e8 + 0.25);
}

TEST(AlembicTransform, RowsOfTheMatrixBecomeColumnsAndTheLastRowTheTranslation) {
  // Distinct values make any swapped row or column show up. They are exactly representable, so the
  // test can compare without a tolerance.
  Imath::M44d m(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10.5, 11.5, 12.5, 1);
  const ZUtils::TransformD t = ZUtils::toTransformD(m);
  EXPECT_EQ(t.m.c[0], ZUtils::Vector(1, 2, 3));
  EXPECT_EQ(t.m.c[1], ZUtils::Vector(4, 5, 6));
  EXPECT_EQ(t.m.c[2], ZUtils::Vector(7, 8, 9));
  EXPECT_EQ(t.offset[0], 10.5);
  EXPECT_EQ(t.offset[1], 11.5);
  EXPECT_EQ(t.offset[2], 12.5);
}

// The archive type is not needed here and is dropped. Callers check the returned pointer before
// they use it.
std::shared_ptr<ZUtils::AlembicArchiveInfo> openTables(const std::string& path) {
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString(path.c_str()));
  int32_t type = 0;
  return ZUtils::openAlembicArchive(names, type);
}

TEST(AlembicTransform, WorldTransformsFollowTheChainWhileSamplesInherit) {
  const std::string tables = alembicsamplertest::writtenFixture("alembic_archive_fixtures.py", "tables.abc");
  ASSERT_FALSE(tables.empty());
  const std::string cube = alembicsamplertest::sampleArchive("cube.abc");
  const std::string rotating = alembicsamplertest::sampleArchive("rotatingCube.abc");
  // Halfway between the first two transform samples of rotatingCube.abc.
  double halfway = 0;
  {
    // The archive is opened here only to read its sample times, so the test does not rely on a
    // fixed frame rate.
    const auto info = openTables(rotating);
    ASSERT_TRUE(info && info->xforms.count == 1);
    const auto sampling = info->xforms[0].schema.getTimeSampling();
    halfway = 0.5 * (sampling->getSampleTime(0) + sampling->getSampleTime(1));
  }
  const float c45 = 0.70710678f;
  // Matrices are written by columns, so a turn of 45 degrees about x has (0, c45, c45) as its
  // second one. The cases with transforms off reuse objects that have a scale or a rotation above
  // them, which shows that the identity comes from the switch and not from the archive.
  const struct {
    const char* what;
    std::string file;
    const char* object;
    double time;
    bool useTransforms;
    ZUtils::Matrix m;
    double offset[3];
  } cases[] = {
      {"a scale by 2 whose translations cancel",
       cube,
       "/group1/pCube1/pCubeShape1",
       0.0,
       true,
       ZUtils::Matrix({2, 0, 0}, {0, 2, 0}, {0, 0, 2}),
       {0, 0, 0}},
      {"transforms off", cube, "/group1/pCube1/pCubeShape1", 0.0, false, ZUtils::Matrix(), {0, 0, 0}},
      {"rotation samples blend on the sphere",
       rotating,
       "/pCube1/pCubeShape1",
       halfway,
       true,
       ZUtils::Matrix({1, 0, 0}, {0, c45, c45}, {0, -c45, c45}),
       {0, 0, 0}},
      {"a pivot translation blends element by element",
       tables,
       "/pivot/shape",
       0.5,
       true,
       ZUtils::Matrix({1, 0, 0}, {0, 0.5f, 0.5f}, {0, -0.5f, 0.5f}),
       {3, 0, 0}},
      {"transforms off, animated", tables, "/pivot/shape", 0.5, false, ZUtils::Matrix(), {0, 0, 0}},
      {"a sample that does not inherit ends the chain",
       tables,
       "/outer/inner/shape",
       0.0,
       true,
       ZUtils::Matrix(),
       {1, 0, 0}},
      {"inheriting samples add up",
       tables,
       "/outer/inheriting/shape",
       0.0,
       true,
       ZUtils::Matrix(),
       {6, 2, 0}},
      {"no transform above", tables, "/hidden/deferred", 0.0, true, ZUtils::Matrix(), {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = openTables(c.file);
    ASSERT_TRUE(info && info->archive.valid());
    const auto* entry = info->findObject(c.object);
    ASSERT_NE(entry, nullptr);
    // The object's own transform index is where the walk up the chain starts. A sample that does
    // not inherit stops it, so the translation of /outer does not reach /outer/inner/shape.
    const ZUtils::TransformD t =
        ZUtils::alembicWorldTransform(*info, entry->xformIndex, c.time, nullptr, c.useTransforms);
    // The matrix holds floats and gets the wider tolerance; the offset is in doubles and is held
    // to 1e-9.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(t.m.element(k), c.m.element(k), 1e-6) << "element " << k;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.offset[k], c.offset[k], 1e-9) << "offset " << k;
  }
}

}  // namespace
