// The render setup dialog's buttons that add and start: the jobs of one
// camera, a camera group or all cameras into the queue, "Start" handing the
// application one ordered batch of tasks for the enabled jobs, and "Cancel";
// both store the dialog's settings as the defaults of the next opening.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "app/dialogs/render_setup_application.h"
#include "app/dialogs/render_start_dialog_names.h"
#include "app/dialogs/tovira_render_elements_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "app/props/app_props.h"

namespace {

// Kinds of the batch's own records, which carry nothing else.
constexpr int kStartBatchKind = 14;
constexpr int kEndBatchKind = 15;
constexpr int kWaitDoneKind = 4;

std::shared_ptr<BaseTaskInfo> batchMarker(int kind) {
  auto marker = std::make_shared<BaseTaskInfo>();
  marker->kind = kind;
  return marker;
}

// The cameras of "Group" and "All" render at their own slot's size, where
// the camera type and the preset take it from the camera.
void takeCameraSize(RenderTaskUiData& job, const CameraConfig* slot, int cameraType, int presetIndex) {
  if (!slot || !job.task || (cameraType != 0 && cameraType != 5) || presetIndex != 0) return;
  job.task->overrides[kOverrideOutputWidth] = slot->renderWidth;
  job.task->overrides[kOverrideOutputHeight] = slot->renderHeight;
}

}  // namespace

bool ToviraRenderStartDialog::addCurrentToQueue() {
  if (!checkDenoiserLimit()) return false;
  const Controls& ui = m_ui;
  const bool perCamera = shown(ui.enqueuePanel) && (ui.allRadio->isChecked() || ui.groupRadio->isChecked());
  if (!perCamera) {
    // A slot for "<current camera>" is made only when the queue button asked.
    const bool fromQueueButton = sender() == ui.addToQueueButton;
    auto job = std::make_shared<RenderTaskUiData>();
    if (!fillTask(job, fromQueueButton, false) || !checkElementsFormat()) return false;
    appendToQueue(job, false);
    return true;
  }

  QComboBox* cameras = ui.cameraCombo;
  const QSignalBlocker quiet(cameras);
  const int remembered = cameras->currentIndex();
  const int cameraType = ui.cameraTypeCombo->currentData().toInt();
  const int preset = ui.resolutionPresetCombo->currentIndex();
  struct Restore {
    ToviraRenderStartDialog* dialog;
    QComboBox* cameras;
    int index;
    ~Restore() {
      dialog->m_jobsBeingAdded.clear();
      cameras->setCurrentIndex(index);
    }
  } restore{this, cameras, remembered};

  bool accepted = true;
  const auto addForCamera = [&] {
    auto job = std::make_shared<RenderTaskUiData>();
    if (!fillTask(job, false, true)) return false;
    takeCameraSize(*job, m_app ? m_app->findCamera(cameras->currentText()) : nullptr, cameraType, preset);
    m_jobsBeingAdded.push_back(job);
    return true;
  };
  if (ui.allRadio->isChecked()) {
    // Item 0, "<current camera>", is not one of all cameras; the first
    // refused job ends the walk.
    for (int i = 1; i < cameras->count() && accepted; ++i) {
      cameras->setCurrentIndex(i);
      accepted = addForCamera();
    }
  } else {
    const int group = ui.cameraGroupCombo->currentIndex();
    // Every camera of the group runs its own checks, whatever the others did.
    for (const QString& name : m_app ? m_app->cameraNames() : QStringList()) {
      const CameraConfig* slot = m_app->findCamera(name);
      if (!slot || slot->groupIndex != group) continue;
      cameras->setCurrentText(name);
      accepted = addForCamera() && accepted;
    }
  }
  accepted = checkElementsFormat() && accepted;
  if (!accepted) return false;
  const RenderTaskQueue jobs = std::move(m_jobsBeingAdded);
  m_jobsBeingAdded.clear();
  for (const std::shared_ptr<RenderTaskUiData>& job : jobs) appendToQueue(job, false);
  return true;
}

void ToviraRenderStartDialog::onAddToQueue() { addCurrentToQueue(); }

void ToviraRenderStartDialog::onStart() {
  const bool wasEmpty = m_activeTasks->empty();
  if (wasEmpty && !addCurrentToQueue()) return;
  const auto queue = [this](std::shared_ptr<BaseTaskInfo> task) {
    if (m_app) m_app->queueTask(std::move(task));
  };
  queue(batchMarker(kStartBatchKind));
  int count = 0;
  for (const std::shared_ptr<RenderTaskUiData>& job : *m_activeTasks) {
    if (!job || !job->enabled || !job->task) continue;
    if (job->camera) {
      auto camera = std::make_shared<SetCameraTaskInfo>();
      camera->name = job->camera->objectName();
      queue(camera);
    }
    if (job->taskSceneState != render_start::kCameraPlaceholder &&
        job->taskSceneState != render_start::kCurrentPlaceholder) {
      auto state = std::make_shared<SetSceneStateTaskInfo>();
      state->name = job->taskSceneState;
      queue(state);
    }
    const std::pair<const char*, QVariant> properties[] = {
        {"sequenceFPS", QVariant(job->fps)},
        {"snapshotOrthoWidth", QVariant(job->orthoWidth)},
        {"snapshotFovX", QVariant(job->fovX)},
        {"snapshotFovY", QVariant(job->fovY)},
        {"snapshotEyeDistMM", QVariant(job->eyeDistMm)},
        {"snapshotRotFocus", QVariant(job->rotationFocus)},
        {"snapshotTopBottom", QVariant(job->stereoTopBottom)},
    };
    for (const auto& [name, value] : properties)
      queue(std::make_shared<SetAppPropertyTaskInfo>(QByteArray(name), value));
    // The job's own record: what the application notes on it shows in the
    // queue afterwards.
    queue(job->task);
    if (!fromExternalRequest) queue(batchMarker(kWaitDoneKind));
    ++count;
  }
  queue(batchMarker(kEndBatchKind));
  storeDefaults();
  emit startedBatchSize(count);
  // Jobs made only for this start do not stay in the queue.
  if (wasEmpty) {
    clearQueueRows();
    m_activeTasks->clear();
  }
  m_externalTasks.clear();
  if (m_elementsDialog) m_elementsDialog->hide();
  hide();
}

void ToviraRenderStartDialog::onCancel() {
  storeDefaults();
  m_externalTasks.clear();
  if (m_elementsDialog) m_elementsDialog->hide();
  hide();
  emit cancelled();
}

void ToviraRenderStartDialog::storeDefaults() {
  if (!m_appProps) return;
  const Controls& ui = m_ui;
  AppProps& p = *m_appProps;
  p.setSnapshotCameraTypeDefault(ui.cameraTypeCombo->currentData().toInt());
  p.setSnapshotOrthoWidthDefault(float(ui.orthoWidthSpin->value()));
  p.setSnapshotResDefault(QSize(ui.widthSpin->value(), ui.heightSpin->value()));
  p.setSnapshotSamplesDefault(ui.samplesSpin->value());
  p.setQualityPresetRenderDialogDefault(ui.qualityCombo->currentIndex());
  p.setSnapshotAutoExpDefault(ui.autoExposureCheck->isChecked());
  p.setSnapshotDenoiseDefault(ui.denoiserCheck->isChecked());
  p.setSnapshotDenoiserTypeDefault(ui.denoiserCombo->currentData().toInt());
  p.setSnapshotDenoiseIntermediateDefault(!ui.onlyFinalPassCheck->isChecked());
  if (shown(ui.reduceFlickeringCheck)) p.setSnapshotTemporalDefault(ui.reduceFlickeringCheck->isChecked());
  p.setSnapshotLightCacheDefault(ui.lightCacheCheck->isChecked());
  p.setSnapshotResponsiveDesktopDefault(ui.keepDesktopResponsiveCheck->isChecked());
  p.setSnapshotMoblurDefault(ui.motionBlurCheck->isChecked());
  p.setSnapshotFovXDefault(float(ui.fovXSpin->value()));
  p.setSnapshotFovYDefault(float(ui.fovYSpin->value()));
  p.setSnapshotEyeDistMMDefault(ui.eyeDistSpin->value());
  p.setSnapshotRotFocusDefault(ui.focusRotationCheck->isChecked());
  p.setSnapshotTopBottomDefault(ui.topBottomCheck->isChecked());
  p.setSnapshotPngSaveAlphaDefault(ui.savePngAlphaCheck->isChecked());
  p.setSnapshotMultiFileElementSaveDefault(ui.separateFilesCheck->isChecked());
  p.setSnapshotRenderElementsDefault(renderElementFlags);
  p.setSequenceOutputTypesDefault(ui.outputTypeCombo->currentData().toInt());
}
