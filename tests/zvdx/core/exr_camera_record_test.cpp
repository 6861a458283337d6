// The camera record of element saves: what the EXR header says of the
// render camera.
#include "zvdx/core/exr_camera_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

TEST(ExrCameraRecord, DescribesTheLensTheRaysUse) {
  CameraParams c;
  c.transform = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 0.6f, 0.8f}, {0, -0.8f, 0.6f}), {1, -3, 2});
  c.metersPerUnit = 1.0f;
  c.filmWidth = 0.036f;
  c.focusDistance = 1e6f;  // far focus: the pinhole relation holds
  c.fov = 2.0f * std::atan(18.0f / 40.0f) * 57.29578f;
  // A physical camera keeps the focal length it was loaded with; the rays
  // follow the field of view.
  c.fovDefinesLens = 0;
  c.focalLength = 0.035f;
  c.fNumber = 8.0f;
  c.aperture = 0.005f;

  const RawCameraInfo r = exrCameraRecord(c);
  EXPECT_FLOAT_EQ(r.fieldOfView, c.fov);
  EXPECT_NEAR(r.focalLength, 40.0f, 0.01f);
  EXPECT_FLOAT_EQ(r.aperture, 5.0f);
  EXPECT_FLOAT_EQ(r.fNumber, 8.0f);
  EXPECT_EQ(r.projection, 0);
  // Rows: the camera's axes, then its position.
  const float expected[16] = {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 1, -3, 2, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(r.transform[i], expected[i]) << i;
  EXPECT_EQ(r.nearClip, 0.0f);
  EXPECT_EQ(r.farClip, 0.0f);

  c.flags = 5;  // orthographic
  c.setClipping(true, 0.5f, 80.0f);
  const RawCameraInfo o = exrCameraRecord(c);
  EXPECT_EQ(o.projection, 5);
  EXPECT_FLOAT_EQ(o.nearClip, 0.5f);
  EXPECT_FLOAT_EQ(o.farClip, 80.0f);

  // The per-channel files take the same values.
  const ExrCameraInfo a = exrCameraAttributes(o);
  EXPECT_TRUE(a.present);
  EXPECT_FLOAT_EQ(a.fieldOfView, o.fieldOfView);
  EXPECT_FLOAT_EQ(a.focalLength, o.focalLength);
  EXPECT_FLOAT_EQ(a.transform[13], -3.0f);
}

}  // namespace
}  // namespace zvdx
