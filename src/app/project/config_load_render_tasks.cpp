// The project file's "render_settings": the saved render queue comes back
// job by job; a job missing one of the keys every job has is dropped.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <rapidjson/document.h>

#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_timeline_application.h"
#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/project/render_task_ui_data.h"
#include "utils/core/char_string.h"
#include "zvdx/device/log_handler.h"

using zvdx::JsonValue;

namespace {

// The keys every job has, read in this order: once one is missing or of
// another type, neither it nor a later one is applied and the job is
// dropped. A null member keeps the chain and leaves its field alone, which
// is how an unset override is saved.
class TaskKeyChain {
 public:
  explicit TaskKeyChain(const JsonValue& element) : m_element(element) {}

  // read(object, name) -> false when the member is not of its type.
  template <class Read>
  void take(const char* name, Read read) {
    if (!m_complete) return;
    const auto m = m_element.FindMember(name);
    if (m == m_element.MemberEnd()) {
      m_complete = false;
    } else if (!m->value.IsNull()) {
      m_complete = read(m_element, name);
    }
  }

  void takeInt(const char* name, int& out) {
    take(name, [&out](const JsonValue& e, const char* n) { return readJsonInt(e, n, out); });
  }
  void takeFloat(const char* name, float& out) {
    take(name, [&out](const JsonValue& e, const char* n) { return readJsonFloat(e, n, out); });
  }
  void takeBool(const char* name, bool& out) {
    take(name, [&out](const JsonValue& e, const char* n) { return readJsonBool(e, n, out); });
  }
  void takeString(const char* name, QString& out) {
    take(name, [&out](const JsonValue& e, const char* n) {
      QByteArray utf8;
      if (!readJsonString(e, n, utf8)) return false;
      out = QString::fromUtf8(utf8);
      return true;
    });
  }
  void takeIntOverride(const char* name, QVariant& out) {
    take(name, [&out](const JsonValue& e, const char* n) {
      int value = 0;
      if (!readJsonInt(e, n, value)) return false;
      out = QVariant(value);
      return true;
    });
  }
  void takeBoolOverride(const char* name, QVariant& out, bool negate = false) {
    take(name, [&out, negate](const JsonValue& e, const char* n) {
      bool value = false;
      if (!readJsonBool(e, n, value)) return false;
      out = QVariant(value != negate);
      return true;
    });
  }

  bool complete() const { return m_complete; }

 private:
  const JsonValue& m_element;
  bool m_complete = true;
};

// A non-empty string member.
bool readNonEmptyTaskString(const JsonValue& element, const char* name, QString& out) {
  QByteArray utf8;
  if (!readJsonString(element, name, utf8) || utf8.isEmpty()) return false;
  out = QString::fromUtf8(utf8);
  return true;
}

}  // namespace

void ConfigLoadImpl::loadRenderTasks(RenderQueueDialog& dialog, const CameraTimelineApplication& app) {
  JsonValue settings = getJsonMember(m_document, "render_settings");
  JsonValue tasks = getJsonMember(settings, "render_tasks");
  if (!tasks.IsArray()) return;
  int k = 0;
  for (JsonValue& element : tasks.GetArray()) {
    auto row = std::make_shared<RenderTaskUiData>();
    row->task = std::make_shared<OfflineRenderTaskInfo>();
    // A saved job is one of the render setup dialog's queue, as it was.
    row->task->initiatedFrom = kFromUiBatch;
    if (loadRenderTask(element, row, app))
      dialog.appendToQueue(row, true);
    else
      logWarning(
          "An error occurred while loading render task No. %d. It is going to be removed from the task "
          "queue.",
          k);
    ++k;
  }
}

bool ConfigLoadImpl::loadRenderTask(JsonValue& element, const std::shared_ptr<RenderTaskUiData>& row,
                                    const CameraTimelineApplication& app) {
  if (!element.IsObject()) return false;
  RenderTaskUiData& r = *row;
  OfflineRenderTaskInfo& job = *r.task;
  QString text;
  if (readNonEmptyTaskString(element, "cam_index", text)) {
    if (CameraConfig* camera = app.findCamera(text)) {
      r.camera = camera;
      r.taskName = camera->objectName();
      r.thumbnail = camera->thumbnail;
    }
  }
  readJsonString(element, "output_video_file", job.videoPath);
  // Before the chain, whose first frame and frame count win.
  if (readNonEmptyTaskString(element, "custom_frames", text)) parseFrameList(job, text);
  if (readNonEmptyTaskString(element, "task_name", text)) r.taskName = text;

  auto& o = job.overrides;
  TaskKeyChain chain(element);
  chain.takeString("task_scene_state", r.taskSceneState);
  chain.takeString("dialog_scene_state", r.dialogSceneState);
  chain.take("output_file",
             [&job](const JsonValue& e, const char* n) { return readJsonString(e, n, job.imagePath); });
  chain.takeInt("first_frame", job.firstFrame);
  chain.takeInt("final_frame", job.lastFrame);
  chain.takeInt("frame_step", job.frameStep);
  chain.takeInt("total_frames", job.frameCount);
  chain.takeIntOverride("camera_type", o[kOverrideCameraType]);
  chain.takeIntOverride("output_width", o[kOverrideOutputWidth]);
  chain.takeIntOverride("output_height", o[kOverrideOutputHeight]);
  chain.takeInt("output_types", r.outputTypes);
  chain.takeIntOverride("denoiser_type", o[kOverrideDenoiserType]);
  chain.takeInt("max_frame_samples", job.samples);
  chain.takeIntOverride("quality_preset", o[kOverrideQualityPreset]);
  chain.take("render_elements", [&job](const JsonValue& e, const char* n) {
    const JsonValue& v = e[n];
    if (!v.IsUint()) return false;
    job.renderElements = int(v.GetUint());  // the bit set as it was
    return true;
  });
  chain.takeFloat("fps", r.fps);
  chain.takeFloat("spin_ortho_width", r.orthoWidth);
  chain.takeFloat("fov_x", r.fovX);
  chain.takeFloat("fov_y", r.fovY);
  chain.takeFloat("eye_dist_mm", r.eyeDistMm);
  chain.takeBool("rotation_focus", r.rotationFocus);
  chain.takeBool("stereo_top_bottom", r.stereoTopBottom);
  chain.takeBoolOverride("reduce_flickering", o[kOverrideReduceFlickering]);
  chain.takeBoolOverride("use_light_cache", o[kOverrideLightCache]);
  chain.takeBoolOverride("responsive_desktop", o[kOverrideResponsiveDesktop]);
  chain.takeBoolOverride("use_auto_exposure", o[kOverrideAutoExposure]);
  chain.takeBoolOverride("use_denoiser", o[kOverrideDenoiser]);
  chain.takeBoolOverride("use_motion_blur", o[kOverrideMotionBlur]);
  chain.takeBoolOverride("save_png_alpha", o[kOverridePngAlpha]);
  chain.takeBoolOverride("denoiser_final_pass", o[kOverrideDenoiseIntermediate], true);
  chain.takeBoolOverride("elements_in_separate_files", o[kOverrideElementsInSeparateFiles]);
  chain.takeBool("task_enabled", r.enabled);
  return chain.complete();
}
