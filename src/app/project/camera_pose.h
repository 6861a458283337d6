#pragma once
// One end of a camera change: a key of the view, then what the view renders
// with. A flat block like the key it starts with.
#include <cstddef>
#include <cstdint>

#include "app/project/camera_settings.h"

namespace ZUtils {
struct Transform;
}

struct CameraPose {
  CameraKey key;
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t cameraType = 0;
  int32_t sceneRenderView = -1;  // -1: a free camera

  // The key's rotation and position.
  ZUtils::Transform transform() const;
  void setTransform(const ZUtils::Transform& transform);
};
static_assert(sizeof(CameraPose) == 80);
static_assert(offsetof(CameraPose, renderWidth) == 64);
static_assert(offsetof(CameraPose, sceneRenderView) == 76);
