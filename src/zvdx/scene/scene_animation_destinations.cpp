/*
 * Writes sampled animation values into the loaded scene's instances, cameras and lights. Each
 * destination holds plain pointers or ids to its target and does nothing for a missing one.
 * Besides storing the value, it raises the dirty flags that tell the rest of the renderer what
 * changed, through the evaluation context where the change concerns the whole scene. Instances and
 * lights that also have an entry in the object table are moved there through one shared helper.
 */
#include "zvdx/scene/scene_animation_destinations.h"

#include <cstring>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {
namespace {

// Moves one object in the object table without per-object callbacks. The
// one-entry id table is shared by every destination of the process.
void replaceObjectTransform(AnimEvalContext& context, MovableUID id, const ZUtils::Transform& value) {
  // Allocated on the first call and kept for the life of the process; the placeholder id is
  // overwritten at each use.
  static ZUtils::Table<MovableUID, 100>* single = [] {
    auto* table = new ZUtils::Table<MovableUID, 100>;
    table->append(-1);
    return table;
  }();
  if (!context.objects) return;
  (*single)[0] = id;
  context.objects->replaceTransformation(single, value, nullptr, true);
  if (context.scene) context.scene->markObjectChanged(id);
}

}  // namespace

void AnimDstBLASInstanceVisible::setValue(const int32_t& value, AnimEvalContext& context) {
  if (instanceId == -1 || !context.tlas) return;
  context.tlas->modifyInstanceFlags(instanceId, 127, value != 0 ? 1 : 2);
}

// The instance and the object are moved independently, so either id may be absent.
void AnimDstBLASInstanceTransform::setValue(const ZUtils::Transform& value, AnimEvalContext& context) {
  if (instanceId != -1 && context.tlas) {
    if (TLASWrapper::InstanceRecord* record = context.tlas->getInstance(instanceId))
      context.tlas->markInstanceDirty(
          instanceId,
          context.tlas->setInstanceTransform(record, instanceId, reinterpret_cast<const float*>(&value)));
  }
  if (objectId >= 0) replaceObjectTransform(context, objectId, value);
}

void AnimDstRenderViewTransform::setValue(const ZUtils::Transform& value, AnimEvalContext& context) {
  if (!camera) return;
  camera->changed = 1;
  camera->transform = value;
  // Only the camera in use affects the context; others just keep their own changed flag.
  if (camera == context.currentCamera) context.cameraChanged = 1;
}

void AnimDstLightTransform::setValue(const ZUtils::Transform& value, AnimEvalContext& context) {
  if (!light) return;
  light->transform = value;
  if (context.scene) context.scene->lightsDirty = true;
  if (light->sunState) light->sunState->dirty = true;
  light->gpuRecordDirty[0] = light->gpuRecordDirty[1] = true;
  if (light->id >= 0) replaceObjectTransform(context, light->id, value);
}

void AnimDstCameraFloatParam::setValue(const float& value, AnimEvalContext& context) {
  if (!target) return;
  *target = factor * value;
  // The scaled value is stored for any camera, such as 50 times a factor of 0.1 giving 5, but the
  // flags are touched only for the current one.
  if (camera && camera == context.currentCamera) {
    camera->editable = 0;
    camera->derived = 0;
    context.cameraChanged = 1;
    context.cameraSettingsChanged = 1;
  }
}

}  // namespace zvdx
