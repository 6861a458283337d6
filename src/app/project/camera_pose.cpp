/*
 * Unpacks the key's twelve floats into a transform and packs them again, column c of the rotation
 * at 3c to 3c + 2 and the position at 9 to 11. Roll, focal length and time stay untouched.
 */
#include "app/project/camera_pose.h"

#include "utils/core/transform.h"

ZUtils::Transform CameraPose::transform() const {
  const float* f = key.transform;
  return ZUtils::Transform(ZUtils::Matrix({f[0], f[1], f[2]}, {f[3], f[4], f[5]}, {f[6], f[7], f[8]}),
                           {f[9], f[10], f[11]});
}

void CameraPose::setTransform(const ZUtils::Transform& t) {
  float* f = key.transform;
  for (int c = 0; c < 3; ++c) {
    f[c * 3 + 0] = t.m[c].x;
    f[c * 3 + 1] = t.m[c].y;
    f[c * 3 + 2] = t.m[c].z;
  }
  f[9] = t.offset.x;
  f[10] = t.offset.y;
  f[11] = t.offset.z;
}
