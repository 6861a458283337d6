#include "zvdx/scene/gpu_camera_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

float floatAt(const uint8_t* record, size_t offset) {
  float v;
  std::memcpy(&v, record + offset, 4);
  return v;
}
int32_t intAt(const uint8_t* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

// A camera at (1, 2, 3), scaled axes: right +X x 2, up +Z, looking along +Y
// (the third column is -Y).
CameraParams makeCamera() {
  CameraParams camera;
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

TEST(GpuCameraRecord, RowsHoldTheUnitFrameAndItsInverse) {
  CameraParams camera = makeCamera();
  uint8_t record[kGpuCameraRecordSize];
  std::memset(record, 0xEE, sizeof(record));
  writeGpuCameraRecord(camera, record);
  EXPECT_EQ(camera.changed, 0);
  EXPECT_FLOAT_EQ(camera.invRenderWidth[0], 0.005f);
  EXPECT_FLOAT_EQ(camera.invRenderWidth[1], -0.005f);

  const float rows[8][4] = {{1, 0, 0, 1},
                            {0, 0, 1, 1},
                            {0, 1, 0, 1},
                            {1, 2, 3, 1},
                            // The frame is orthonormal: its inverse is its transpose.
                            {1, 0, 0, 1},
                            {0, 0, 1, 1},
                            {0, 1, 0, 1},
                            {-1, -3, -2, 1}};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(floatAt(record, size_t(16 * r + 4 * c)), rows[r][c]) << r << c;

  EXPECT_FLOAT_EQ(floatAt(record, 128), 36.0f / (1.0f * 10.0f));
  EXPECT_FLOAT_EQ(floatAt(record, 132), float(M_PI / 2));
  EXPECT_EQ(intAt(record, 136), 200);
  EXPECT_EQ(intAt(record, 140), 100);
  EXPECT_EQ(intAt(record, 144), 1);
  EXPECT_FLOAT_EQ(floatAt(record, 152), 0.0f);
  EXPECT_FLOAT_EQ(floatAt(record, 156), 1e27f);
  EXPECT_FLOAT_EQ(floatAt(record, 160), std::atan(2.0f / 200.0f));
  EXPECT_FLOAT_EQ(floatAt(record, 164), 0.0f);
  EXPECT_EQ(intAt(record, 168), 0);
  EXPECT_EQ(intAt(record, 172), 0);
}

TEST(GpuCameraRecord, OrthographicAndClippedCamerasChangeTheProjectionWords) {
  CameraParams camera = makeCamera();
  camera.flags = 5;
  camera.orthoWidth = 50.0f;
  camera.setClipping(true, 0.5f, 80.0f);
  uint8_t record[kGpuCameraRecordSize];
  writeGpuCameraRecord(camera, record);
  EXPECT_FLOAT_EQ(floatAt(record, 152), 0.5f);
  EXPECT_FLOAT_EQ(floatAt(record, 156), 80.0f);
  EXPECT_FLOAT_EQ(floatAt(record, 160), 0.0f);
  EXPECT_FLOAT_EQ(floatAt(record, 164), 0.25f);
  EXPECT_EQ(intAt(record, 176), 5);
}

TEST(GpuCameraRecord, AnUnchangedBlockKeepsItsCachedFrame) {
  CameraParams camera = makeCamera();
  uint8_t record[kGpuCameraRecordSize];
  writeGpuCameraRecord(camera, record);
  camera.transform.offset = ZUtils::Vector(9, 9, 9);  // not marked changed
  writeGpuCameraRecord(camera, record);
  EXPECT_FLOAT_EQ(floatAt(record, 48), 1.0f);
  camera.changed = 1;
  writeGpuCameraRecord(camera, record);
  EXPECT_FLOAT_EQ(floatAt(record, 48), 9.0f);
}

}  // namespace
}  // namespace zvdx
