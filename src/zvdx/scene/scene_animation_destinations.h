#pragma once
// Where sampled animation values of a loaded scene go: instance visibility
// and transforms, camera transforms and camera values, light transforms.
#include <cstdint>

#include "utils/core/transform.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/translation/anim_destination.h"

namespace zvdx {

class LightEx;

class AnimDstBLASInstanceVisible : public AnimDestination<int32_t> {
 public:
  explicit AnimDstBLASInstanceVisible(int32_t instance) : instanceId(instance) {}
  void setValue(const int32_t& value, AnimEvalContext& context) override;
  int32_t instanceId;  // -1 = none
};

class AnimDstBLASInstanceTransform : public AnimDestination<ZUtils::Transform> {
 public:
  AnimDstBLASInstanceTransform(MovableUID object, int32_t instance)
      : objectId(object), instanceId(instance) {}
  void setValue(const ZUtils::Transform& value, AnimEvalContext& context) override;
  MovableUID objectId;
  int32_t instanceId;  // -1 = none
};

class AnimDstRenderViewTransform : public AnimDestination<ZUtils::Transform> {
 public:
  explicit AnimDstRenderViewTransform(CameraParams* target) : camera(target) {}
  void setValue(const ZUtils::Transform& value, AnimEvalContext& context) override;
  CameraParams* camera;
};

// Moves a light: its placement, its sun state, and its object in the
// object table when it has one.
class AnimDstLightTransform : public AnimDestination<ZUtils::Transform> {
 public:
  explicit AnimDstLightTransform(LightEx* target) : light(target) {}
  void setValue(const ZUtils::Transform& value, AnimEvalContext& context) override;
  LightEx* light;  // not owned
};

class AnimDstCameraFloatParam : public AnimDestination<float> {
 public:
  AnimDstCameraFloatParam(CameraParams* owner, float* value, float scale)
      : camera(owner), target(value), factor(scale) {}
  void setValue(const float& value, AnimEvalContext& context) override;
  CameraParams* camera;
  float* target;  // inside *camera
  float factor;
};

}  // namespace zvdx
