/*
 * Reads the camera record at fixed byte offsets and checks it against hand-worked values, Imath's
 * matrix inverse and the projection functions. computeCameraConstants rebuilds its cached frame
 * when changed is set and then clears the flag, so a moved camera counts only once changed is set
 * again. In the record the first 64 bytes hold the frame, the next 64 its inverse, and the lens
 * block begins at byte 176. One later test sends projected positions back through the ray kernel,
 * whose rays have to meet the points they came from.
 */
#include "zvdx/scene/camera_constants.h"

#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <cmath>
#include <cstring>
#include <random>

#include "zvdx/kernels/path_camera.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

float camConstFloatAt(const uint8_t* record, size_t offset) {
  float v;
  std::memcpy(&v, record + offset, 4);
  return v;
}
int32_t camConstIntAt(const uint8_t* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

// A camera at (1, 2, 3), scaled axes: right +X x 2, up +Z, looking along +Y
// (the third column is -Y).
CameraParams camConstCamera() {
  CameraParams camera;
  // The axis lengths 2, 1 and 3 have to vanish from the record, which stores unit axes.
  camera.transform.m[0] = ZUtils::Vector(2, 0, 0);
  camera.transform.m[1] = ZUtils::Vector(0, 0, 1);
  camera.transform.m[2] = ZUtils::Vector(0, -3, 0);
  camera.transform.offset = ZUtils::Vector(1, 2, 3);
  camera.renderWidth = 200;
  camera.renderHeight = 100;
  camera.fov = 90.0f;
  camera.changed = 1;
  return camera;
}

TEST(CameraConstants, RowsHoldTheUnitFrameAndItsInverse) {
  CameraParams camera = camConstCamera();
  uint8_t record[kCameraRecordSize];
  // The filler makes a field that is left unwritten show up instead of passing as zero.
  std::memset(record, 0xEE, sizeof(record));
  computeCameraConstants(camera, record);
  EXPECT_EQ(camera.changed, 0);
  EXPECT_FLOAT_EQ(camera.invRenderWidth[0], 0.005f);
  EXPECT_FLOAT_EQ(camera.invRenderWidth[1], -0.005f);
  // The first four rows are right, up, forward and position, with 1 in the fourth column. The last
  // row is the negated position along each axis: with right (1, 0, 0), up (0, 0, 1) and forward
  // (0, 1, 0), the position (1, 2, 3) gives -1, -3, -2.
  const float rows[8][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 2, 3, 1},
                            // The frame is orthonormal: its inverse is its transpose.
                            {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {-1, -3, -2, 1}};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(camConstFloatAt(record, size_t(16 * r + 4 * c)), rows[r][c]) << r << c;
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 128), 2.0f);  // 2 tan(45 degrees)
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 132), 3.1415927f / 2);
  EXPECT_EQ(camConstIntAt(record, 136), 200);
  EXPECT_EQ(camConstIntAt(record, 140), 100);
  EXPECT_EQ(camConstIntAt(record, 144), 1);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 152), 0.0f);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 156), 1e27f);
  // The angle of one pixel: the image plane at distance 1 is 2 wide, so a pixel spans 2 / 200 =
  // 0.01.
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 160), std::atan(2.0f / 200.0f));
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 164), 0.0f);
  EXPECT_EQ(camConstIntAt(record, 168), 0);
  EXPECT_EQ(camConstIntAt(record, 172), 0);
}

TEST(CameraConstants, InverseMatchesImathForSkewedFrames) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; ++trial) {
    CameraParams camera = camConstCamera();
    for (int c = 0; c < 3; ++c) camera.transform.m[c] = ZUtils::Vector(u(random), u(random), u(random));
    camera.transform.offset = ZUtils::Vector(u(random), u(random), u(random));
    uint8_t record[kCameraRecordSize];
    computeCameraConstants(camera, record);
    // Built from the record's own axes, after scaling to unit length, so Imath inverts the frame
    // that was stored and not the raw random one.
    Imath::M33d axes;  // Imath is row-vector: rows are the record's c2w rows
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) axes[r][c] = camConstFloatAt(record, size_t(16 * r + 4 * c));
    // The record's rows invert the matrix whose columns are the axes: the
    // transpose of Imath's inverse of the row matrix.
    const Imath::M33d inverse = axes.inverse();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const double expected = inverse[c][r];
        // Nearly flat frames have large inverse entries, so the tolerance grows with them: 1e-6 up
        // to 1, but 4e-5 for an entry of 40.
        EXPECT_NEAR(camConstFloatAt(record, size_t(64 + 16 * r + 4 * c)), expected,
                    1e-6 * std::max(1.0, std::fabs(expected)))
            << trial << " " << r << c;
      }
  }
}

TEST(CameraConstants, LensBlockAdjustmentsFollowTypeAndModeWord) {
  struct Case {
    uint32_t flags;
    int32_t modeWord;
    bool clipping;
  };
  // Type 5 is the orthographic one and the only row with clipping. Type 4 comes twice, so that the
  // mode word is the only difference between the two rows.
  const Case cases[] = {{0, 0, false}, {5, 0, true}, {3, 0, false}, {4, 0, false}, {6, 0, false}, {4, 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.flags << " " << k.modeWord);
    CameraParams camera = camConstCamera();
    camera.flags = k.flags;
    camera.modeWord = k.modeWord;
    camera.orthoWidth = 50.0f;
    camera.projectionParams[0] = 1.5f;
    camera.projectionParams[1] = 0.75f;
    camera.stereoEyeDistance = 6.0f;
    camera.horizontalOffset = 0.125f;
    camera.verticalOffset = -0.25f;
    camera.lensShift = 0.2f;
    camera.centerBias = 3.0f;
    camera.bladeRotationDeg = 90.0f;
    if (k.clipping) camera.setClipping(true, 0.5f, 80.0f);
    uint8_t record[kCameraRecordSize];
    computeCameraConstants(camera, record);
    const uint8_t* lens = record + 176;
    EXPECT_FLOAT_EQ(camConstFloatAt(record, 152), k.clipping ? 0.5f : 0.0f);
    EXPECT_FLOAT_EQ(camConstFloatAt(record, 156), k.clipping ? 80.0f : 1e27f);
    const bool ortho = k.flags == 5;
    // An orthographic pixel has a width and no angle: 50 / 200 = 0.25.
    EXPECT_FLOAT_EQ(camConstFloatAt(record, 160), ortho ? 0.0f : std::atan(2.0f / 200.0f));
    EXPECT_FLOAT_EQ(camConstFloatAt(record, 164), ortho ? 0.25f : 0.0f);
    EXPECT_EQ(camConstIntAt(lens, 0), int32_t(k.flags | (k.modeWord == 1 ? 0x200 : 0)));
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 48), 0.25f);            // 1 / (c + 1)
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 60), 3.1415927f / 2);  // sides rotation
    const bool pano = k.flags == 3 || k.flags == 4;
    const float pixel = 2.0f * std::tan(3.1415927f / 4) / 200.0f;
    // The mode word wins over the type: the row with type 4 and mode 1 expects the pixel size
    // 0.01, not the 1.5 of the other panorama rows.
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 28), k.modeWord == 1 ? pixel : pano ? 1.5f : 0.125f);
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 32), k.modeWord == 1 ? -pixel : pano ? 0.75f : -0.25f);
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 20), k.flags == 2 || k.flags == 4 ? 3.0f : 0.2f);
    EXPECT_FLOAT_EQ(camConstFloatAt(lens, 72), k.flags == 6 ? 3.0f : 0.0f);
  }
}

TEST(CameraConstants, NonPositiveCentreBiasGivesOneMinusIt) {
  CameraParams camera = camConstCamera();
  // A bias c above zero gives 1 / (c + 1), so 3 gives 0.25; otherwise it gives 1 - c, so -2 gives
  // 3. Both forms meet at 1 for zero.
  camera.centerBias = -2.0f;
  uint8_t record[kCameraRecordSize];
  computeCameraConstants(camera, record);
  EXPECT_FLOAT_EQ(camConstFloatAt(record + 176, 48), 3.0f);
}

TEST(CameraConstants, AnUnchangedViewKeepsItsCachedFrame) {
  CameraParams camera = camConstCamera();
  uint8_t record[kCameraRecordSize];
  computeCameraConstants(camera, record);
  camera.transform.offset = ZUtils::Vector(9, 9, 9);  // not marked changed
  // This right axis is parallel to the view axis, so the frame has no inverse once rebuilt; the
  // checks below read just the right and position rows.
  camera.transform.m[0] = ZUtils::Vector(0, 1, 0);
  computeCameraConstants(camera, record);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 48), 1.0f);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 0), 1.0f);
  camera.changed = 1;
  computeCameraConstants(camera, record);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 48), 9.0f);
  EXPECT_FLOAT_EQ(camConstFloatAt(record, 4), 1.0f);
}

// Distance from p to the ray, relative to p's distance from the origin.
double camConstMissRatio(const kernels::PathRay& ray, const ZUtils::Vector& p) {
  const double d[3] = {p.x - ray.origin.x, p.y - ray.origin.y, p.z - ray.origin.z};
  const double dir[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  // t is the distance along the unit direction; what is left of d is the perpendicular miss. For d
  // = (3, 4, 0) and direction (1, 0, 0), t is 3, the miss 4 and the ratio 4 / 5. A point behind
  // the origin passes too, as t may be negative.
  const double t = d[0] * dir[0] + d[1] * dir[1] + d[2] * dir[2];
  double miss = 0, length = 0;
  for (int i = 0; i < 3; ++i) {
    miss += (d[i] - t * dir[i]) * (d[i] - t * dir[i]);
    length += d[i] * d[i];
  }
  return std::sqrt(miss) / std::sqrt(length);
}

TEST(CameraConstants, PrimaryRaysPassThroughProjectedPoints) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int checked = 0;
  // Counts only points that projected; the limit on trials ends the loop if too few do.
  for (int trial = 0; checked < 1000; ++trial) {
    ASSERT_LT(trial, 10000);
    CameraParams camera;
    const bool ortho = trial % 3 == 2;
    camera.flags = ortho ? 5u : (trial % 3 == 1 ? 0x40u : 0u);
    camera.upAxis = trial % 2;
    camera.transform.offset = ZUtils::Vector(10 * u(random), 10 * u(random), 10 * u(random));
    // Views within about 17 degrees of level, so the automatic vertical tilt
    // stays moderate.
    ZUtils::Vector look(u(random), u(random), u(random));
    // A look direction along the up axis gives no right axis, so a short horizontal part gets x =
    // 1.
    if (std::fabs(look.x) + std::fabs(camera.upAxis ? look.y : look.z) < 0.2f) look.x = 1.0f;
    (camera.upAxis ? look.z : look.y) *= 0.3f;
    camera.lookAt(camera.transform.offset + look * 5.0f);
    camera.renderWidth = 320 + trial % 7 * 10;
    camera.renderHeight = 180 + trial % 5 * 10;
    camera.fov = 30.0f + 60.0f * (0.5f + 0.5f * u(random));
    camera.orthoWidth = 5.0f + 5.0f * (1.0f + u(random));
    camera.lensShift = 0.3f * u(random);
    camera.horizontalShift = 0.3f * u(random);
    camera.horizontalOffset = 0.2f * u(random);
    camera.verticalOffset = 0.2f * u(random);
    camera.changed = 1;
    uint8_t record[kCameraRecordSize];
    computeCameraConstants(camera, record);
    const kernels::PathCamera rays = kernels::PathCamera::fromRecord(record);
    const ZUtils::Vector forward = camera.lookForward;
    // Depth runs from 1 to 21 and the sideways offsets up to 3, so some near points fall outside
    // the image. inside is not checked, so rays beyond the image borders are tested too.
    const ZUtils::Vector p = camera.eye + forward * (1.0f + 20.0f * (0.5f + 0.5f * u(random))) +
                             camera.lookRight * (3.0f * u(random)) + camera.lookUp * (3.0f * u(random));
    float x, y;
    bool inside;
    const bool visible = ortho ? projectOrthographic(camera, p, x, y, inside) : projectPerspective(camera, p, x, y, inside);
    if (!visible) continue;
    ++checked;
    const kernels::PathRay ray = rays.ray(x, y);
    ASSERT_LT(camConstMissRatio(ray, p), 1e-4) << "trial " << trial << (ortho ? " orthographic" : " perspective");
  }
}

TEST(CameraConstants, ProjectionsRejectPointsOffTheView) {
  CameraParams camera = camConstCamera();  // looks along +Y from (1, 2, 3), 200 x 100
  uint8_t record[kCameraRecordSize];
  computeCameraConstants(camera, record);
  float x, y;
  bool inside = true;
  struct Case {
    ZUtils::Vector p;
    bool perspective, orthographic;
  };
  // The fourth point lies 0.9 in front and 1000 to the side, so a positive depth alone does not
  // make a point visible.
  const Case cases[] = {
      {ZUtils::Vector(1, 2, 3), false, false},        // the camera position
      {ZUtils::Vector(5, 2, 3), false, false},        // on the camera plane
      {ZUtils::Vector(1, -4, 3), false, false},       // behind
      {ZUtils::Vector(1001, 2.9f, 3), false, false},  // about 89.95 degrees off the axis
      {ZUtils::Vector(1, 12, 3), true, true},         // straight ahead
  };
  for (const Case& k : cases) {
    EXPECT_EQ(projectPerspective(camera, k.p, x, y, inside), k.perspective) << k.p.x << " " << k.p.y;
    EXPECT_EQ(projectOrthographic(camera, k.p, x, y, inside), k.orthographic) << k.p.x << " " << k.p.y;
  }
  // Straight ahead is the image centre.
  ASSERT_TRUE(projectPerspective(camera, ZUtils::Vector(1, 12, 3), x, y, inside));
  EXPECT_FLOAT_EQ(x, 100.0f);
  EXPECT_FLOAT_EQ(y, 50.0f);
  EXPECT_TRUE(inside);
  // 80 degrees off to the right, beyond the 90-degree field of view.
  const ZUtils::Vector wide(1 + 10 * std::tan(80 * 3.14159265f / 180), 12, 3);
  // The point is 56.7 to the right at depth 10, where the view reaches 10. The perspective
  // projection still returns true and reports the miss through inside alone.
  EXPECT_TRUE(projectPerspective(camera, wide, x, y, inside));
  EXPECT_FALSE(inside);
  camera.orthoWidth = 4.0f;
  // For the same point the orthographic projection returns false as well: 56.7 is far beyond half
  // the width of 4.
  EXPECT_FALSE(projectOrthographic(camera, wide, x, y, inside));
  EXPECT_FALSE(inside);
}

}  // namespace
}  // namespace zvdx
