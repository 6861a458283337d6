// The render setup dialog's queue: appending a job with the proposal of the
// next free output name, the rows and what their buttons ask for (loading a
// job into the controls, overwriting it, removing it), and the fit of the
// queued jobs to the animation's frames.
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "app/dialogs/dialogs_application.h"
#include "app/dialogs/quiet_control_setters.h"
#include "app/dialogs/render_queue_item_widget.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"

namespace {

constexpr int kKindInformation = 1;
constexpr int kKindWarning = 2;

// What the user reads about the jobs the fit changed or dropped.
QString queueChangeText(int adjusted, int removedSequences, int removedCameras) {
  // Each count adds at most one paragraph and a zero adds none, so counts of 1, 0 and 2 give one
  // text about a sequence and one about two cameras.
  QStringList parts;
  if (adjusted == 1)
    parts << ToviraRenderStartDialog::tr(
        "Frame range for <b>one sequence</b> in the render queue has<br/>been adjusted to fit the current "
        "animation "
        "limits.<br/>");
  else if (adjusted > 1)
    parts << ToviraRenderStartDialog::tr(
                 "Frame ranges for <b>%1 sequence</b> in the render queue have<br/>been adjusted to fit the "
                 "current "
                 "animation limits.<br/>")
                 .arg(adjusted);
  if (removedSequences == 1)
    parts << ToviraRenderStartDialog::tr(
        "<b>One sequence</b> was removed from the queue because its<br/>frame range was completely outside "
        "current "
        "animation limits.<br/>");
  else if (removedSequences > 1)
    parts
        << ToviraRenderStartDialog::tr(
               "<b>%1 sequences</b> were removed from the queue because their<br/>frame range was completely "
               "outside current animation limits.<br/>")
               .arg(removedSequences);
  if (removedCameras == 1)
    parts << ToviraRenderStartDialog::tr(
        "<b>One camera</b> was removed from the queue<br/>because it was removed from the scene.");
  else if (removedCameras > 1)
    parts
        << ToviraRenderStartDialog::tr(
               "<b>%1 cameras</b> were removed from the queue<br/>because they were removed from the scene.")
               .arg(removedCameras);
  // The sequence texts already end in a line break, so the joining one leaves an empty line
  // between paragraphs.
  return parts.join(QStringLiteral("<br/>"));
}

}  // namespace

// Adds a job to the list in use. For an external request that is all; otherwise the job also gets
// a row, and the path field moves on to a name that the next job can use. With skipChecks the
// output file is not validated, though the job and its task must still exist.
void ToviraRenderStartDialog::appendToQueue(std::shared_ptr<RenderTaskUiData> job, bool skipChecks) {
  if (!job || !job->task) return;
  // A refusal here comes before anything is changed, so the list, the rows and the path field stay
  // as they were.
  if (!skipChecks &&
      !validateOutputFile(nullptr, job->outputTypes, job->task->firstFrame, job->task->lastFrame))
    return;
  if (fromExternalRequest) {
    // An external job gets no row in which it could be switched on, so it is enabled here.
    job->enabled = true;
    m_activeTasks->push_back(std::move(job));
    return;
  }
  m_activeTasks->push_back(job);
  addQueueRow(job);

  // The next free name: a number after the last "_", or "_2".
  const QString text = m_ui.outputPathEdit->text();
  // An empty field (a project's jobs restored before any name was given)
  // has nothing to number.
  if (text.isEmpty()) return;
  // The path is split at its last dot: "/out/render.png" gives the base "/out/render" and the
  // extension ".png". Without a suffix the whole text is the base.
  const QString suffix = QFileInfo(text).suffix();
  const QString ext = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
  QString base = text.left(text.size() - ext.size());
  static const QRegularExpression numbered(QStringLiteral("_(\\d+)$"));
  const QRegularExpressionMatch match = numbered.match(base);
  qint64 n = 2;
  bool ok = false;
  // A number too long for 64 bits leaves ok false, and the digits then stay part of the name:
  // "shot_99999999999999999999" goes on as "shot_99999999999999999999_2".
  const qint64 last = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
  // With "render_07" the base becomes "render" and n becomes 8, so leading zeros are not kept. A
  // match at position 0 would leave an empty base, so a bare "_5" becomes "_5_2" instead.
  if (match.hasMatch() && match.capturedStart() > 0 && ok) {
    base = base.left(match.capturedStart());
    n = last + 1;
  }
  const int first = job->task->firstFrame;
  const int final = job->task->lastFrame;
  QString candidate;
  for (;;) {
    candidate = base + QStringLiteral("_%1").arg(n) + ext;
    // The number moves on before either test, so every further round tries a new name. After
    // "render_3.png", an existing "render_4.png" leads to "render_5.png".
    ++n;
    if (QFileInfo::exists(candidate)) continue;
    // Free for every file a job of this kind would write from it.
    const OutputNames files = outputNames(candidate, job->outputTypes, QString());
    // Being absent from the disk is not enough, since queued jobs may not have written their files
    // yet. The candidate and the image and video names made from it are each checked, with empty
    // ones passed over.
    bool clash = false;
    for (const QString& file : {candidate, files.image, files.video})
      clash = clash || (!file.isEmpty() && hasOutputConflict(nullptr, file, first, final));
    if (!clash) break;
  }
  setOutputPath(candidate);
}

// Puts one row at the end of the list. queueRowCount is both the number of rows and the grid index
// of the next one, so it must change together with the layout.
void ToviraRenderStartDialog::addQueueRow(const std::shared_ptr<RenderTaskUiData>& job) {
  auto* row = new RenderQueueItemWidget(job);
  // The connections are direct, so each handler has finished by the time the row's emit returns.
  connect(row, &RenderQueueItemWidget::loadTask, this, &ToviraRenderStartDialog::loadTask,
          Qt::DirectConnection);
  connect(row, &RenderQueueItemWidget::storeTask, this, &ToviraRenderStartDialog::onStoreTask,
          Qt::DirectConnection);
  connect(row, &RenderQueueItemWidget::deleteTask, this, &ToviraRenderStartDialog::onDeleteTask,
          Qt::DirectConnection);
  // The stretch belongs to the empty grid row after the last job, which takes the spare height and
  // keeps the rows together at the top. With two rows present, the new one goes to index 2 and the
  // stretch moves to index 3.
  m_ui.queueListLayout->setRowStretch(queueRowCount, 0);
  m_ui.queueListLayout->addWidget(row, queueRowCount, 0);
  ++queueRowCount;
  m_ui.queueListLayout->setRowStretch(queueRowCount, 1);
}

void ToviraRenderStartDialog::clearQueueRows() {
  while (QLayoutItem* item = m_ui.queueListLayout->takeAt(0)) {
    // takeAt() hands over the layout item but does not delete its widget, so the two are released
    // separately. deleteLater() keeps the widget until control is back in the event loop, in case
    // one of its own signals led here.
    if (QWidget* row = item->widget()) row->deleteLater();
    delete item;
  }
  // The stretch is taken from the old trailing row before the count is reset, as its index would
  // be lost afterwards.
  m_ui.queueListLayout->setRowStretch(queueRowCount, 0);
  queueRowCount = 0;
  m_ui.queueListLayout->setRowStretch(0, 1);
}

// Empties both lists in place, so m_activeTasks goes on pointing at a valid, now empty, list.
void ToviraRenderStartDialog::clearJobList() {
  clearQueueRows();
  m_queueTasks.clear();
  m_externalTasks.clear();
}

// The rows come from the queue itself and not from m_activeTasks, so jobs of an external request
// do not appear.
void ToviraRenderStartDialog::showQueuedTasks() {
  clearQueueRows();
  for (const std::shared_ptr<RenderTaskUiData>& job : m_queueTasks) addQueueRow(job);
}

void ToviraRenderStartDialog::refreshDefaults(const QString& sceneFileName) {
  outputFolder = sceneFileName.isEmpty() ? QString() : QFileInfo(sceneFileName).absolutePath();
}

void ToviraRenderStartDialog::onDeleteTask(std::shared_ptr<RenderTaskUiData> job) {
  // Jobs are compared by pointer, so a second job with equal settings is left alone, and a job no
  // longer in the list is ignored. Only the list changes here, not the row.
  const auto found = std::find(m_activeTasks->begin(), m_activeTasks->end(), job);
  if (found != m_activeTasks->end()) m_activeTasks->erase(found);
}

void ToviraRenderStartDialog::onStoreTask(std::shared_ptr<RenderTaskUiData> job) {
  // "All" stands for several cameras while a queue item holds one, so the overwrite is refused.
  // The button counts only while its panel is shown.
  if (shown(m_ui.enqueuePanel) && m_ui.allRadio->isChecked()) {
    ask(tr("Error"), tr("Can't overwrite queue item while camera enqueue mode is 'All'"), QMessageBox::Ok,
        kKindWarning);
    return;
  }
  // A job that has left the list in the meantime is not filled.
  if (std::find(m_activeTasks->begin(), m_activeTasks->end(), job) != m_activeTasks->end())
    fillTask(job, true, false);
}

// Writes a job back into the controls. Most are set quietly so that half-loaded settings trigger
// no handlers; the handlers are then called by hand at chosen points, and a few controls keep
// their signals on purpose.
void ToviraRenderStartDialog::loadTask(std::shared_ptr<RenderTaskUiData> job) {
  if (!job || !job->task) return;
  const Controls& ui = m_ui;
  const OfflineRenderTaskInfo& t = *job->task;
  const auto& o = t.overrides;
  const auto flag = [&o](size_t index) { return o[index].toBool(); };
  const auto number = [&o](size_t index) { return o[index].toInt(); };

  // A job whose first and last frames are equal is a still.
  setSequenceMode(t.firstFrame < t.lastFrame);
  quietly::spin(ui.fpsSpin, double(job->fps));
  quietly::spin(ui.orthoWidthSpin, double(job->orthoWidth));
  quietly::spin(ui.fovXSpin, double(job->fovX));
  quietly::spin(ui.fovYSpin, double(job->fovY));
  quietly::spin(ui.eyeDistSpin, int(job->eyeDistMm));
  quietly::check(ui.focusRotationCheck, job->rotationFocus);
  quietly::check(ui.topBottomCheck, job->stereoTopBottom);

  // Without a camera the index stays -1, which leaves the box with no selection.
  int cameraIndex = -1;
  if (CameraConfig* camera = job->camera.data()) {
    cameraIndex = ui.cameraCombo->findText(camera->objectName());
    // Item 0 shows a placeholder instead of a camera name, so a text search misses it; its data
    // may still name the job's camera.
    if (cameraIndex < 0 && ui.cameraCombo->count() > 0 &&
        ui.cameraCombo->itemData(0).toString() == camera->objectName())
      cameraIndex = 0;
  }
  // The indices are looked up before the camera handlers run and applied after them, so the job's
  // scene state has the last word. This relies on the handlers leaving the order of the items
  // alone.
  const int stillState = ui.stillSceneStateCombo->findText(job->dialogSceneState);
  const int sequenceState = ui.sequenceSceneStateCombo->findText(job->dialogSceneState);
  quietly::select(ui.cameraCombo, cameraIndex);
  // With its signals, so that the camera box shows again.
  ui.oneRadio->setChecked(true);
  onFpsChanged(ui.fpsSpin->value());
  onCameraChanged();
  onCameraTypeChanged();
  quietly::select(ui.stillSceneStateCombo, stillState);
  quietly::select(ui.sequenceSceneStateCombo, sequenceState);

  quietly::select(ui.outputTypeCombo, ui.outputTypeCombo->findData(job->outputTypes));
  quietly::check(ui.lightCacheCheck, flag(kOverrideLightCache));
  quietly::check(ui.keepDesktopResponsiveCheck, flag(kOverrideResponsiveDesktop));
  onKeepDesktopResponsiveToggled(ui.keepDesktopResponsiveCheck->isChecked());
  quietly::check(ui.autoExposureCheck, flag(kOverrideAutoExposure));
  quietly::check(ui.denoiserCheck, flag(kOverrideDenoiser));
  quietly::select(ui.denoiserCombo, ui.denoiserCombo->findData(number(kOverrideDenoiserType)));
  // The job stores whether intermediate passes are denoised, the opposite of what the box says.
  quietly::check(ui.onlyFinalPassCheck, !flag(kOverrideDenoiseIntermediate));
  quietly::check(ui.reduceFlickeringCheck, flag(kOverrideReduceFlickering));
  quietly::check(ui.motionBlurCheck, flag(kOverrideMotionBlur));
  quietly::check(ui.savePngAlphaCheck, flag(kOverridePngAlpha));

  quietly::select(ui.cameraTypeCombo, ui.cameraTypeCombo->findData(number(kOverrideCameraType)));
  quietly::spin(ui.widthSpin, number(kOverrideOutputWidth));
  quietly::spin(ui.heightSpin, number(kOverrideOutputHeight));
  quietly::spin(ui.samplesSpin, t.samples);

  quietly::spin(ui.firstFrameSpin, t.firstFrame);
  quietly::spin(ui.lastFrameSpin, t.lastFrame);
  quietly::spin(ui.intervalSpin, t.frameStep);
  // setText() would move the cursor and drop the undo history, so an equal text is not written
  // again.
  if (ui.customFramesEdit->text() != t.frameList) {
    const QSignalBlocker quiet(ui.customFramesEdit);
    ui.customFramesEdit->setText(t.frameList);
  }
  // With their signals: the frame-mode rules run.
  if (t.frameList.isEmpty())
    ui.frameRangeRadio->setChecked(true);
  else
    ui.customFramesRadio->setChecked(true);

  const bool elements = t.renderElements != 0;
  // onRenderElementsChanged() below updates only the flags, the count and the estimate, so the box
  // and the widgets that depend on it are set here.
  quietly::check(ui.renderElementsCheck, elements);
  ui.separateFilesCheck->setVisible(elements);
  ui.elementsSetupButton->setVisible(elements);
  quietly::check(ui.separateFilesCheck, flag(kOverrideElementsInSeparateFiles));
  onRenderElementsChanged(uint(t.renderElements));

  onOutputTypeChanged(ui.outputTypeCombo->currentIndex());
  ui.qualityCombo->setCurrentIndex(number(kOverrideQualityPreset));

  // The image path comes first and the video path is used only when there is none. A null pointer
  // becomes an empty string.
  const ZUtils::CharString& name = t.imagePath.isEmpty() ? t.videoPath : t.imagePath;
  outputConfirmed = true;
  setOutputPath(QString::fromUtf8(name.ptr() ? name.ptr() : ""));
  requestMemoryEstimate();
}

// Trims or drops the jobs in the list in use so that they lie within the animation, reports what
// changed and rebuilds the rows. Jobs can have rates of their own, so the comparison is made in
// seconds and not in frame numbers.
void ToviraRenderStartDialog::fitQueueToAnimation(int firstFrame, int lastFrame, double fps) {
  // A rate of 0 counts as 1 to keep the divisions below finite.
  const double rate = fps == 0.0 ? 1.0 : fps;
  const double t0 = firstFrame / rate;
  const double t1 = lastFrame / rate;
  RenderTaskQueue kept;
  int adjusted = 0;
  int removedSequences = 0;
  int removedCameras = 0;
  for (const std::shared_ptr<RenderTaskUiData>& job : *m_activeTasks) {
    // Entries without a job or task are dropped without being counted in the message.
    if (!job || !job->task) continue;
    OfflineRenderTaskInfo& t = *job->task;
    const int f = t.firstFrame;
    const int l = t.lastFrame;
    if (f < l) {
      // A job without a rate of its own counts in the animation's.
      const float e = job->fps > 0.0f && std::isfinite(job->fps) ? job->fps : float(rate);
      // A job of frames 0 to 100 at 50 frames per second lasts from 0 to 2 seconds. In an
      // animation of frames 0 to 25 at 25, its end is clamped to 1 second, which is the job's
      // frame 50.
      const double u = double(float(f) / e);
      const double w = double(float(l) / e);
      const double v = std::min(std::max(u, t0), t1);
      const double z = std::min(std::max(w, t0), t1);
      // A range completely outside has both ends clamped to the same limit: 3 to 4 seconds within
      // 0 to 1 gives 1 and 1. One that only touches a limit goes the same way.
      if (v >= z) {
        ++removedSequences;
        continue;
      }
      bool changed = false;
      int first = f;
      int last = l;
      // The first frame of the job's rate at or after the clamped start and
      // the last at or before the clamped end; the tolerance keeps an end
      // that falls on a frame on it, which rounding would move by one.
      constexpr double kFrameTolerance = 1e-4;
      // An end that was not clamped keeps its frame number as it is, without a trip through
      // seconds and back.
      if (v != u) first = int(std::ceil(double(e) * v - kFrameTolerance));
      if (z != w) last = int(std::floor(double(e) * z + kFrameTolerance));
      // Rounding inwards can leave less than two frames: at 1 frame per second, a range clamped to
      // 0.2 and 1.5 seconds gives frame 1 for both ends.
      if (first >= last) {
        ++removedSequences;
        continue;
      }
      // The frame numbers decide, not the times, so a clamp caused only by float rounding is not
      // reported as an adjustment.
      if (first != f || last != l) {
        changed = true;
        t.firstFrame = first;
        t.lastFrame = last;
        // The count of a frame range follows its new ends.
        if (t.frameList.isEmpty() && t.frameStep > 0) t.frameCount = (last - first) / t.frameStep + 1;
      }
      kept.push_back(job);
      if (changed) ++adjusted;
    } else if (job->camera) {
      kept.push_back(job);
    } else {
      ++removedCameras;
    }
  }
  *m_activeTasks = std::move(kept);
  // The list is already replaced at this point, so whatever runs while the message is open finds
  // the fitted jobs.
  if (adjusted + removedSequences + removedCameras > 0) {
    DialogsApplication* messages = dialogsApplication();
    if (messages)
      messages->showDialogMessage(this, tr("Render queue changed"),
                                  queueChangeText(adjusted, removedSequences, removedCameras),
                                  QMessageBox::Ok, kKindInformation);
  }
  // The rows are made anew even when nothing was dropped, so that they match the frame ranges
  // changed above.
  clearQueueRows();
  for (const std::shared_ptr<RenderTaskUiData>& job : *m_activeTasks) addQueueRow(job);
}
