// The render setup dialog's jobs: the checks of the settings (AI-denoiser
// size, render elements in one file, the output file, the frame list and
// the anti-flicker warning), the scene state of a job and the job itself
// with its render record and its output file names.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

#include "app/dialogs/dialogs_application.h"
#include "app/dialogs/render_setup_application.h"
#include "app/dialogs/render_start_dialog_names.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "utils/core/paths.h"

#include <initializer_list>

namespace {

using namespace render_start;

constexpr int kKindAlert = 3;
constexpr int kKindQuestion = 4;

// The extension of an image name the completion gives, with its dot;
// empty when the name ends in none of them.
QString knownImageExtension(const QString& name) {
  // The extension comes back as typed, so "Shot.PNG" gives ".PNG" and cutting off its length and
  // adding it again in `outputNames` restores the same name.
  for (const char* ext : {".jpeg", ".png", ".exr", ".jpg"})
    if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return name.right(int(qstrlen(ext)));
  return QString();
}

// Without the Matroska bit the answer is ".mp4", whatever other bits are set.
QString videoExtension(int outputTypes) {
  return (outputTypes & kMatroskaVideo) ? QStringLiteral(".mkv") : QStringLiteral(".mp4");
}

// A typed or chosen name with the extension its output needs: ".png" for
// images unless it has an image extension, the video's own otherwise.
QString completedOutputName(const QString& name, int outputTypes) {
  if (name.isEmpty()) return name;
  // Images come first when a job writes both images and a video: the field then holds the image
  // name, and `outputNames` derives the video name from it. A typed "shot.mp4" becomes
  // "shot.mp4.png" here.
  if (outputTypes & kImageFiles)
    return knownImageExtension(name).isEmpty() ? name + QStringLiteral(".png") : name;
  const QString ext = videoExtension(outputTypes);
  return name.endsWith(ext, Qt::CaseInsensitive) ? name : name + ext;
}

// Separators unified, "." and ".." resolved, ASCII letters in lower case.
QByteArray outputKey(const QString& path) {
  // Two paths count as the same file when their keys are equal. The folding works on UTF-8 bytes;
  // the bytes of a non-ASCII letter lie outside A to Z and stay as they are, so "É" and "é" remain
  // different.
  const QByteArray utf8 = path.toUtf8();
  const ZUtils::CharString normal = ZUtils::normalizePath(utf8.constData());
  QByteArray key(normal.ptr() ? normal.ptr() : "");
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

QByteArray outputKey(const ZUtils::CharString& path) {
  return outputKey(QString::fromUtf8(path.ptr() ? path.ptr() : ""));
}

// Whether a queued job writes the file of `key` for frames that overlap.
bool writesSameFile(const OfflineRenderTaskInfo& queued, const QByteArray& key, int firstFrame,
                    int lastFrame) {
  if (!queued.imagePath.isEmpty() && outputKey(queued.imagePath) == key) {
    // One frame marks a still. A new still clashes only with a queued still of the same name, and
    // a new sequence only with a queued sequence.
    const bool queuedStill = queued.firstFrame == queued.lastFrame;
    if (firstFrame == lastFrame) return queuedStill;
    // Both ends of the ranges are inclusive: against queued frames 0 to 100, a new 100 to 200
    // clashes on frame 100, while 101 to 200 does not.
    return queued.firstFrame < queued.lastFrame && lastFrame >= queued.firstFrame &&
           queued.lastFrame >= firstFrame;
  }
  // A video is one file whatever frames it holds, so the same path clashes even when the ranges do
  // not overlap.
  return !queued.videoPath.isEmpty() && outputKey(queued.videoPath) == key;
}

// The characters a file name cannot hold on every system.
QString cleanedCameraName(QString name) {
  // Spaces are replaced too: "Cam 1: left" becomes "Cam_1__left". Different camera names can end
  // up equal this way ("A:B" and "A B"), which the conflict check on the finished names catches.
  for (QChar& c : name)
    if (QStringLiteral(" <>:\"/\\|?*").contains(c)) c = QLatin1Char('_');
  return name;
}

ZUtils::CharString utf8Path(const QString& path) { return ZUtils::CharString(path.toUtf8().constData()); }

}  // namespace

bool ToviraRenderStartDialog::shown(const QWidget* control) const {
  // `isVisibleTo` ignores whether the dialog itself is on screen. Plain `isVisible` would be false
  // for every control while the dialog is hidden, and the settings that depend on it would be read
  // wrongly.
  return control && control->isVisibleTo(this);
}

int ToviraRenderStartDialog::ask(const QString& title, const QString& text, int buttons, int kind) {
  DialogsApplication* messages = dialogsApplication();
  // Without a message layer the answer is Close. The callers compare with Yes, so an unasked
  // question counts as refused.
  return messages ? messages->showDialogMessage(this, title, text, buttons, kind) : int(QMessageBox::Close);
}

bool ToviraRenderStartDialog::checkDenoiserLimit() {
  const int mode = m_ui.denoiserCombo->currentData().toInt();
  // The validity test matters because missing item data also converts to 0, which would pass for
  // denoiser type 0 when the box is empty.
  const bool aiDenoiser = m_ui.denoiserCheck->isChecked() && m_ui.denoiserCombo->currentData().isValid() &&
                          (mode == 0 || mode == 2);
  // Exactly 55,300,000 pixels still pass: 7680 x 7200 is 55,296,000 and is accepted, 7680 x 7201
  // is 55,303,680 and is refused.
  if (aiDenoiser && m_ui.widthSpin->value() * m_ui.heightSpin->value() > 55300000) {
    ask(tr("Denoiser Error"), tr("The maximum resolution supported by the AI denoiser is 55.3 megapixels."),
        QMessageBox::Ok, kKindAlert);
    return false;
  }
  return true;
}

bool ToviraRenderStartDialog::checkElementsFormat() {
  // Nothing has to share a file when the elements go into separate files, are switched off or none
  // is selected, so the format does not matter then.
  if (m_ui.separateFilesCheck->isChecked() || !m_ui.renderElementsCheck->isChecked() ||
      renderElementFlags == 0)
    return true;
  // The format is read from the output field, so this check belongs after `fillTask`, which leaves
  // the completed name there. Before that, a name without an extension would be refused.
  if (QFileInfo(m_ui.outputPathEdit->text()).suffix().toLower() == QLatin1String("exr")) return true;
  ask(tr("Error"),
      tr("Can't save multiple elements to the same file if the format is not EXR.\nCheck '%1' or switch to "
         "EXR.")
          .arg(m_ui.separateFilesCheck->text()),
      QMessageBox::Ok, kKindAlert);
  return false;
}

void ToviraRenderStartDialog::showOutputConflict(int firstFrame, int lastFrame) {
  ask(tr("Error"),
      tr("Render queue contains the same output filename%1\n\nChange the filename and try again.")
          .arg(firstFrame < lastFrame ? tr("\nand the frame range overlaps.") : QStringLiteral(".")),
      QMessageBox::Ok, kKindAlert);
}

bool ToviraRenderStartDialog::validateOutputFile(const RenderTaskUiData* excluded, int outputTypes,
                                                 int firstFrame, int lastFrame) {
  const QString typed = m_ui.outputPathEdit->text();
  QString path = completedOutputName(typed, outputTypes);
  // A confirmed name is only checked for clashes again, unless it still
  // lacks its extension (a name chosen with Browse).
  if (outputConfirmed && path == typed && !hasOutputConflict(excluded, path, firstFrame, lastFrame))
    return true;
  bool askOverwrite = true;
  if (path.isEmpty()) {
    // An empty field opens the save dialog for the kind of output. When that is cancelled, or
    // there is no application to ask, the path stays empty and the check refuses below.
    const QString chosen = !m_app                        ? QString()
                           : (outputTypes & kImageFiles) ? m_app->chooseImageSaveFile()
                                                         : m_app->chooseVideoSaveFile(outputTypes);
    path = completedOutputName(chosen, outputTypes);
    // The file dialog asked about the name it gave; one the completion
    // changed is another file.
    askOverwrite = path != chosen;
  }
  if (path.isEmpty()) return false;

  const QString folder = QFileInfo(path).absolutePath();
  // The folder is settled before the clash and overwrite checks, so a folder created here stays
  // even if one of those refuses the name.
  if (!QDir(folder).exists()) {
    if (ask(tr("Create folder?"), tr("Output folder does not exist. Create it?"),
            QMessageBox::Yes | QMessageBox::No, kKindQuestion) != QMessageBox::Yes)
      return false;
    if (!QDir().mkpath(folder)) {
      ask(tr("Error"), tr("Failed to create folder. Aborting.\n\nTry creating it manually and submit again."),
          QMessageBox::Ok, kKindAlert);
      return false;
    }
  }
  if (hasOutputConflict(excluded, path, firstFrame, lastFrame)) {
    showOutputConflict(firstFrame, lastFrame);
    return false;
  }
  if (askOverwrite && QFileInfo::exists(path) &&
      ask(tr("Overwrite file?"), tr("Output file already exists. Overwrite?"),
          QMessageBox::Yes | QMessageBox::No, kKindQuestion) != QMessageBox::Yes)
    return false;
  // While this flag stays set, the next check of the same name skips the folder and overwrite
  // questions. That spares the user from answering them for each camera of a "Group" or "All"
  // addition.
  outputConfirmed = true;
  // The completed name must reach the field before returning, because `fillTask` reads the field
  // again to build the file names.
  setOutputPath(path);
  return true;
}

bool ToviraRenderStartDialog::hasOutputConflict(const RenderTaskUiData* excluded, const QString& path,
                                                int firstFrame, int lastFrame) const {
  const QByteArray key = outputKey(path);
  // The second list holds jobs accepted earlier in the same "Group" or "All" addition, which are
  // not in the queue yet. Disabled jobs count as well, since they can be enabled later.
  for (const RenderTaskQueue* list :
       std::initializer_list<const RenderTaskQueue*>{m_activeTasks, &m_jobsBeingAdded})
    for (const std::shared_ptr<RenderTaskUiData>& job : *list)
      if (job && job.get() != excluded && job->task && writesSameFile(*job->task, key, firstFrame, lastFrame))
        return true;
  return false;
}

ToviraRenderStartDialog::OutputNames ToviraRenderStartDialog::outputNames(const QString& name,
                                                                          int outputTypes,
                                                                          const QString& cameraName) {
  OutputNames names;
  // With video alone the name is used as it is, and the camera name is not added.
  if (!(outputTypes & kImageFiles)) {
    names.video = name;
    return names;
  }
  // Only an extension the name has is cut off (a name without one keeps
  // its last characters).
  const QString ext = knownImageExtension(name);
  // For "shot.png" and camera "Cam 1" the base is "shot" and the image becomes "shot_Cam_1.png".
  // An added MP4 video is "shot.mp4", without the camera's name.
  const QString base = name.left(name.size() - ext.size());
  names.image = cameraName.isEmpty() ? name : base + QLatin1Char('_') + cleanedCameraName(cameraName) + ext;
  if (outputTypes != kImageFiles) names.video = base + ((outputTypes & kMp4Video) ? ".mp4" : ".mkv");
  return names;
}

void ToviraRenderStartDialog::resolveSceneState(const std::shared_ptr<RenderTaskUiData>& job, QComboBox* box,
                                                const QString& placeholder, CameraConfig* camera) {
  // "NONE" remains whenever no branch below finds a valid state, for example when a stored index
  // lies outside the current state list.
  job->taskSceneState = QStringLiteral("NONE");
  const QString text = box->currentText();
  job->dialogSceneState = text;
  const QStringList states = m_app ? m_app->sceneStateNames() : QStringList();
  const auto stateAt = [&states](int index) { return index >= 0 && index < states.size(); };
  const auto cameraOwnState = [&] {
    if (stateAt(camera->sceneStateIndex)) job->taskSceneState = states[camera->sceneStateIndex];
  };
  if (text == placeholder) {
    if (camera)
      cameraOwnState();
    else
      job->taskSceneState = QStringLiteral("CURRENT");
  } else if (camera && camera->groupIndex >= 0 && text == kGroupPlaceholder) {
    // The group's state applies only to a camera without one of its own (index -1). With camera
    // state 2 and group state 0 the job gets state 2; with neither set it keeps "NONE".
    const int groupState = m_app ? m_app->groupSceneStateIndex(camera->groupIndex) : -1;
    if (stateAt(groupState) && camera->sceneStateIndex == -1)
      job->taskSceneState = states[groupState];
    else
      cameraOwnState();
  } else if (text != kGroupPlaceholder && states.contains(text)) {
    job->taskSceneState = text;
  }
}

// The slot a still renders and its name: the chosen slot, the one made for
// "<current camera>" before, or (when asked to) a new one from the view.
CameraConfig* ToviraRenderStartDialog::cameraForJob(bool createCameraIfNone, QString* cameraName) {
  QComboBox* cameras = m_ui.cameraCombo;
  if (cameras->currentIndex() != 0) {
    *cameraName = cameras->currentText();
    return m_app ? m_app->findCamera(*cameraName) : nullptr;
  }
  // Item 0 remembers the name of the slot made for it, so adding "<current camera>" again reuses
  // that slot instead of creating another.
  const QString made = cameras->itemData(0).toString();
  if (!made.isEmpty()) {
    *cameraName = made;
    return m_app ? m_app->findCamera(made) : nullptr;
  }
  if (!createCameraIfNone || !m_app) return nullptr;
  CameraConfig* slot = m_app->addCameraSlot(QString(), -1, false);
  if (!slot) return nullptr;
  slot->setObjectName(slot->objectName() + QStringLiteral(" (render queue)"));
  // The name is stored after the renaming above; the earlier name would no longer find the slot.
  cameras->setItemData(0, slot->objectName());
  *cameraName = slot->objectName();
  return slot;
}

// All that can refuse runs first and works on a local record, so a queued job being stored again
// keeps its old record and settings when a check fails. The output field and a newly created
// folder may still have changed.
bool ToviraRenderStartDialog::fillTask(const std::shared_ptr<RenderTaskUiData>& job, bool createCameraIfNone,
                                       bool nameByCamera) {
  if (!job) return false;
  const Controls& ui = m_ui;
  const bool sequence = ui.sequenceRadio->isChecked();
  // A still is frame 0 to 0; equal ends are what `writesSameFile` recognises a still by.
  int firstFrame = sequence ? ui.firstFrameSpin->value() : 0;
  int lastFrame = sequence ? ui.lastFrameSpin->value() : 0;
  int interval = shown(ui.intervalSpin) ? ui.intervalSpin->value() : 1;
  const int outputTypes = ui.outputTypeCombo->currentData().toInt();
  auto task = std::make_shared<OfflineRenderTaskInfo>();
  QString frameList;
  if (shown(ui.customFramesEdit)) {
    frameList = ui.customFramesEdit->text();
    if (frameList.isEmpty()) {
      ask(tr("Empty frame list"), tr("Input a custom frame list or switch to frame range mode."),
          QMessageBox::Ok, kKindAlert);
      return false;
    }
    if (!parseFrameList(*task, frameList)) {
      ask(tr("Invalid frame list"),
          tr("Failed to parse custom frame list.\n\nThe valid format is a comma separated list of "
             "numbers\nor pairs of "
             "numbers separated by a dash. Negative\nnumbers are not allowed."),
          QMessageBox::Ok, kKindAlert);
      return false;
    }
    // The parsed list replaces the range of the spin boxes, so the clash checks use its outer
    // frames. The interval becomes 1 because the list names its frames itself.
    firstFrame = task->firstFrame;
    lastFrame = task->lastFrame;
    interval = 1;
    frameList = task->frameList;
  }
  if (!validateOutputFile(job.get(), outputTypes, firstFrame, lastFrame)) return false;

  // Every file the job writes, its image names with the camera's name in
  // them and its video, must be free in the queue.
  const bool stillMode = shown(ui.enqueuePanel);
  QString nameForFiles;
  if (stillMode && nameByCamera) {
    const int index = ui.cameraCombo->currentIndex();
    nameForFiles = index != 0 ? ui.cameraCombo->currentText() : ui.cameraCombo->itemData(0).toString();
  }
  const OutputNames files = outputNames(ui.outputPathEdit->text(), outputTypes, nameForFiles);
  // `validateOutputFile` tested only the name in the field. The names really written can differ
  // from it, by the camera's name or by the video's extension.
  for (const QString& file : {files.image, files.video})
    if (!file.isEmpty() && hasOutputConflict(job.get(), file, firstFrame, lastFrame)) {
      showOutputConflict(firstFrame, lastFrame);
      return false;
    }

  const bool flickerOrBlur = (shown(ui.reduceFlickeringCheck) && ui.reduceFlickeringCheck->isChecked()) ||
                             (shown(ui.motionBlurCheck) && ui.motionBlurCheck->isChecked());
  // Only the presence of a custom list is tested, so even a list of consecutive frames brings up
  // the question.
  if (flickerOrBlur && (interval > 1 || !frameList.isEmpty()) &&
      ask(tr("Warning"),
          tr("Anti-flicker denoising and post-processed motion blur\nmay yield unwanted results when "
             "rendering frames "
             "at larger intervals.\n\nContinue?"),
          QMessageBox::Yes | QMessageBox::No, kKindQuestion) != QMessageBox::Yes)
    return false;

  // Every check passed: from here on the job changes.
  job->task = task;
  job->fps = float(ui.fpsSpin->value());
  job->orthoWidth = float(ui.orthoWidthSpin->value());
  job->fovX = float(ui.fovXSpin->value());
  job->fovY = float(ui.fovYSpin->value());
  job->eyeDistMm = float(ui.eyeDistSpin->value());
  job->rotationFocus = ui.focusRotationCheck->isChecked();
  job->stereoTopBottom = ui.topBottomCheck->isChecked();
  job->outputTypes = outputTypes;

  if (stillMode) {
    QString cameraName;
    // This may add a camera slot to the scene, so it has to wait until the checks have passed; a
    // refused job would otherwise leave a stray slot behind.
    CameraConfig* camera = cameraForJob(createCameraIfNone, &cameraName);
    job->camera = camera;
    if (camera) {
      job->taskName = camera->objectName();
      job->thumbnail = camera->thumbnail;
      resolveSceneState(job, ui.stillSceneStateCombo, kCameraPlaceholder, camera);
    }
  } else {
    // Camera slots and their pictures belong to stills only.
    job->camera = nullptr;
    job->thumbnail = QPixmap();
    // A job that already has a name keeps it when it is stored again. The first job of an empty
    // queue becomes "Render Task #1".
    if (job->taskName.isEmpty())
      job->taskName = QStringLiteral("Render Task") + QStringLiteral(" #%1").arg(m_activeTasks->size() + 1);
    resolveSceneState(job, ui.sequenceSceneStateCombo, kCurrentPlaceholder, nullptr);
  }

  task->initiatedFrom = fromExternalRequest ? kFromLiveLink : kFromUiBatch;
  task->autoAdvance = fromExternalRequest ? 0 : 1;
  task->imagePath = utf8Path(files.image);
  task->videoPath = utf8Path(files.video);

  auto& o = task->overrides;
  o[kOverrideLightCache] = ui.lightCacheCheck->isChecked();
  o[kOverrideResponsiveDesktop] = ui.keepDesktopResponsiveCheck->isChecked();
  o[kOverrideAutoExposure] = ui.autoExposureCheck->isChecked();
  o[kOverrideDenoiser] = ui.denoiserCheck->isChecked();
  // Without any denoiser offered the application's choice stays.
  const QVariant denoiser = ui.denoiserCombo->currentData();
  o[kOverrideDenoiserType] = denoiser.isValid() ? QVariant(denoiser.toInt()) : QVariant();
  o[kOverrideDenoiseIntermediate] = !ui.onlyFinalPassCheck->isChecked();
  o[kOverrideReduceFlickering] = ui.reduceFlickeringCheck->isChecked();
  o[kOverrideMotionBlur] = ui.motionBlurCheck->isChecked();
  o[kOverrideCameraType] = ui.cameraTypeCombo->currentData().toInt();
  o[kOverridePngAlpha] = ui.savePngAlphaCheck->isChecked();
  o[kOverrideElementsInSeparateFiles] = ui.separateFilesCheck->isChecked();
  // For "Group" and "All" additions `takeCameraSize` may replace this size with the slot's own
  // after `fillTask` returns.
  o[kOverrideOutputWidth] = ui.widthSpin->value();
  o[kOverrideOutputHeight] = ui.heightSpin->value();
  task->samples = ui.samplesSpin->value();
  o[kOverrideQualityPreset] = ui.qualityCombo->currentIndex();
  task->firstFrame = firstFrame;
  task->lastFrame = lastFrame;
  // Integer division drops the incomplete last step: frames 10 to 20 at interval 3 give 10 / 3 + 1
  // = 4 frames (10, 13, 16, 19), and a still gives 1. The interval must be at least 1. With a
  // custom list the count is left as `parseFrameList` left it.
  if (frameList.isEmpty()) task->frameCount = (lastFrame - firstFrame) / interval + 1;
  task->frameStep = interval;
  task->frameList = frameList;
  task->ranged = sequence || !frameList.isEmpty();
  task->renderElements = int(renderElementFlags);
  return true;
}
