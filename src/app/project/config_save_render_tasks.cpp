// The project file's "render_settings": the render queue, one object per job.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <rapidjson/document.h>

#include "app/jobs/tovira_tasks.h"
#include "app/project/config_save_impl.h"
#include "app/project/render_task_ui_data.h"
#include "utils/core/char_string.h"

using zvdx::JsonValue;

namespace {

// The keys every job must have on reading are written also when empty, so
// that a job without an output file or scene state comes back.
void addRequiredTaskString(JsonWorkingObject object, const char* name, const QString& value) {
  // The byte array ends with this call, so the value is built with the allocator, which makes it
  // copy the bytes.
  const QByteArray utf8 = value.toUtf8();
  addJsonValue(object, name, JsonValue(utf8.constData(), rapidjson::SizeType(utf8.size()), object.allocator));
}

void addRequiredTaskString(JsonWorkingObject object, const char* name, const ZUtils::CharString& value) {
  // ptr() can be null, and a RapidJSON string has to be built from a real pointer, so null becomes
  // "".
  const char* text = value.ptr() ? value.ptr() : "";
  addJsonValue(object, name, JsonValue(text, object.allocator));
}

// An unset override is null, so that it reads back unset rather than as a
// forced 0 or false.
void addTaskIntOverride(JsonWorkingObject object, const char* name, const QVariant& value) {
  if (value.isValid())
    addJsonInt(object, name, value.toInt());
  else
    addJsonValue(object, name, JsonValue());
}

void addTaskBoolOverride(JsonWorkingObject object, const char* name, const QVariant& value,
                         bool negate = false) {
  // The comparison with negate flips the value only when negate is true: for "denoiser_final_pass"
  // a set true is written as false and a set false as true. The test for an unset value comes
  // first, so null is never flipped into a forced setting.
  if (value.isValid())
    addJsonBool(object, name, value.toBool() != negate);
  else
    addJsonValue(object, name, JsonValue());
}

}  // namespace

// Builds the list from the inside out, since RapidJSON moves a value into its parent and leaves
// null behind: each task is filled before it is pushed, and the array before it goes into
// "render_settings". An empty queue still writes "render_settings" with an empty "render_tasks".
void ConfigSaveImpl::addRenderTasks(const RenderTaskQueue& queue) {
  JsonValue tasks(rapidjson::kArrayType);
  // The queue's size is an upper bound, as empty rows are skipped below.
  tasks.Reserve(rapidjson::SizeType(queue.size()), allocator());
  for (const std::shared_ptr<RenderTaskUiData>& row : queue) {
    if (!row) continue;
    JsonValue task(rapidjson::kObjectType);
    addRenderTask(row, {task, allocator()});
    tasks.PushBack(task, allocator());
  }
  JsonValue settings(rapidjson::kObjectType);
  addJsonValue({settings, allocator()}, "render_tasks", std::move(tasks));
  addJsonValue(rootSection(kRenderSettingsSection), "render_settings", std::move(settings));
}

// Uses nothing of the writer: the target value and its allocator both come with `object`, so one
// row can be written on its own. The allocator must be that of the document the object ends up in.
void ConfigSaveImpl::addRenderTask(const std::shared_ptr<RenderTaskUiData>& row, JsonWorkingObject object) {
  // Stands in for the job of a row without a task, so that such a row still gets its keys, with
  // the values of a default job. It is static because `job` only refers to it.
  static const OfflineRenderTaskInfo kNoJob;
  const OfflineRenderTaskInfo& job = row->task ? *row->task : kNoJob;
  const auto& o = job.overrides;
  // The slot's name, despite the key; nothing once the slot is gone.
  if (row->camera) addJsonString(object, "cam_index", row->camera->objectName());
  addJsonInt(object, "first_frame", job.firstFrame);
  addJsonInt(object, "final_frame", job.lastFrame);
  addJsonInt(object, "frame_step", job.frameStep);
  addJsonInt(object, "total_frames", job.frameCount);
  // Entries of `o` may be unset and go through the override helpers, which write null then; the
  // plain job fields around them have a value in any case.
  addTaskIntOverride(object, "camera_type", o[kOverrideCameraType]);
  addTaskIntOverride(object, "output_width", o[kOverrideOutputWidth]);
  addTaskIntOverride(object, "output_height", o[kOverrideOutputHeight]);
  addJsonInt(object, "output_types", row->outputTypes);
  addTaskIntOverride(object, "denoiser_type", o[kOverrideDenoiserType]);
  addJsonInt(object, "max_frame_samples", job.samples);
  addTaskIntOverride(object, "quality_preset", o[kOverrideQualityPreset]);
  // A bit set, read back as unsigned.
  addJsonValue(object, "render_elements", JsonValue(unsigned(job.renderElements)));
  // These values, like "output_types" above, belong to the row and not to the job, so they are
  // kept even when the row has no task.
  addJsonFloat(object, "fps", row->fps);
  addJsonFloat(object, "spin_ortho_width", row->orthoWidth);
  addJsonFloat(object, "fov_x", row->fovX);
  addJsonFloat(object, "fov_y", row->fovY);
  addJsonFloat(object, "eye_dist_mm", row->eyeDistMm);
  addJsonBool(object, "rotation_focus", row->rotationFocus);
  addJsonBool(object, "stereo_top_bottom", row->stereoTopBottom);
  addTaskBoolOverride(object, "use_light_cache", o[kOverrideLightCache]);
  addTaskBoolOverride(object, "responsive_desktop", o[kOverrideResponsiveDesktop]);
  addTaskBoolOverride(object, "use_auto_exposure", o[kOverrideAutoExposure]);
  addTaskBoolOverride(object, "use_denoiser", o[kOverrideDenoiser]);
  addTaskBoolOverride(object, "reduce_flickering", o[kOverrideReduceFlickering]);
  addTaskBoolOverride(object, "use_motion_blur", o[kOverrideMotionBlur]);
  addTaskBoolOverride(object, "save_png_alpha", o[kOverridePngAlpha]);
  // The file says whether only the final frame is denoised.
  addTaskBoolOverride(object, "denoiser_final_pass", o[kOverrideDenoiseIntermediate], true);
  addTaskBoolOverride(object, "elements_in_separate_files", o[kOverrideElementsInSeparateFiles]);
  addJsonBool(object, "task_enabled", row->enabled);
  addJsonString(object, "task_name", row->taskName);
  // A job without an image path gets "output_file": "" here, and the two scene state names below
  // follow the same rule.
  addRequiredTaskString(object, "output_file", job.imagePath);
  addJsonString(object, "output_video_file", job.videoPath);
  addRequiredTaskString(object, "task_scene_state", row->taskSceneState);
  addRequiredTaskString(object, "dialog_scene_state", row->dialogSceneState);
  addJsonString(object, "custom_frames", job.frameList);
}
