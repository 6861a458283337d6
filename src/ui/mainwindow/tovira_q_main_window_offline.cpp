// The window's side of high-quality renders, viewport capture and camera
// recording: the dialogs that start them, their state in the actions and
// status tags, and the timings they end with turned into messages.
#include <QAction>
#include <QLabel>

#include <cstdio>

#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/project/animation.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/device/log_handler.h"

namespace {

// Follows a render from start to finish: the start of a sequence raises the high-quality status
// flag, and a finished single snapshot, a failed save or the end of the sequence lowers it. The
// end handlers turn timings into a label in the statistics dialog, a ten-second status message and
// a log line, and pass the event on to the base class. The rest starts renders from the timeline's
// range and switches recording.
constexpr uint32_t kHighQualityFlag = 0x04;

// printf formatting of one number into the label texts' buffer size.
QString formatted(const char* format, double value) {
  // Longer text is cut off at the buffer's end. The format must take exactly one double.
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return QString::fromUtf8(text);
}

}  // namespace

// A null string clears the label.
void ToviraQMainWindow::updateLoadInfo(const char* loadInfoString) {
  m_sceneStatsDialog->loadTimeLabel->setText(QString::fromUtf8(loadInfoString ? loadInfoString : ""));
}

void ToviraQMainWindow::beginSnapshotSequence(int numFrames) {
  MainWindowBase::beginSnapshotSequence(numFrames);
  setStatusFlag(kHighQualityFlag, true);
}

// A total of one frame or less means a single snapshot, which ends the render here. An aborted
// frame of a sequence leaves the message empty: the base still hears of it, but the report is left
// to endSequence.
void ToviraQMainWindow::endSnapshot(const QString& fileName, float secondsElapsedRender, float secondsElapsedWrite,
                                    int frameNumber, int totalFrames, bool aborted) {
  QString message;
  if (totalFrames <= 1) {
    if (aborted) {
      m_sceneStatsDialog->offlineTimeLabel->clear();
      message = tr("Snapshot render aborted");
    } else {
      // The label gives the sum, the message the parts: 2.5 s of rendering and 0.5 s of writing
      // read as 3.000 in the label and as 2.5 (+0.5s) in the message.
      const float total = secondsElapsedRender + secondsElapsedWrite;
      m_sceneStatsDialog->offlineTimeLabel->setText(
          formatted("Last snapshot rendered and saved in %.3f seconds", double(total)));
      message = tr("Snapshot rendered in %1 seconds").arg(double(secondsElapsedRender)) +
                tr(" (+%1s to write file)").arg(double(secondsElapsedWrite));
      if (!fileName.isEmpty()) message += QStringLiteral(": ") + fileName;
    }
    setStatusFlag(kHighQualityFlag, false);
  } else if (!aborted) {
    // A frame of a sequence: the label, the tag and the window wait for its end.
    message = tr("Sequence frame %1 of %2 rendered in %3 seconds")
                  .arg(frameNumber)
                  .arg(totalFrames)
                  .arg(double(secondsElapsedRender));
  }
  MainWindowBase::endSnapshot(fileName, secondsElapsedRender, secondsElapsedWrite, frameNumber, totalFrames,
                              aborted);
  if (message.isEmpty()) return;
  showStatusMessage(message, 10000);
  // Passed as an argument, not as the format, because a file name may contain percent signs.
  logInfo("%s", message.toUtf8().constData());
}

// Clears the label so that the time of an earlier snapshot does not pass for this one's.
void ToviraQMainWindow::snapshotNotSaved(const QString& fileName, const QString& reason) {
  m_sceneStatsDialog->offlineTimeLabel->clear();
  setStatusFlag(kHighQualityFlag, false);
  MainWindowBase::snapshotNotSaved(fileName, reason);
}

void ToviraQMainWindow::endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) {
  QString message;
  // A sequence that stopped before its last frame was cut short, flagged or not.
  if (frameNumber != totalFrames || aborted) {
    m_sceneStatsDialog->offlineTimeLabel->clear();
    message = tr("Sequence aborted on frame %1 of %2").arg(frameNumber).arg(totalFrames);
  } else {
    m_sceneStatsDialog->offlineTimeLabel->setText(
        formatted("Last sequence rendered in %.2f minutes", double(secondsElapsed) / 60.0));
    // Fractions of a second are dropped: 125.9 s gives 2m 5s here, while the label shows 2.10
    // minutes.
    const int seconds = int(secondsElapsed);
    message = tr("Complete sequence of %1 frames rendered in %2m %3s")
                  .arg(totalFrames)
                  .arg(seconds / 60)
                  .arg(seconds % 60);
  }
  showStatusMessage(message, 10000);
  logInfo("%s", message.toUtf8().constData());
  setStatusFlag(kHighQualityFlag, false);
  MainWindowBase::endSequence(secondsElapsed, frameNumber, totalFrames, aborted);
}

void ToviraQMainWindow::onRenderSetup() {
  const Animation* timeline = m_app ? m_app->animationRoot() : nullptr;
  if (!timeline) return;
  // The offsets trim the range at both ends: frames 0 to 250 with offsets of 10 and 20 give 10 to
  // 230.
  onDialogStartOffline(timeline->offsetInFrames() + timeline->startFrame(),
                       timeline->endFrame() - timeline->offsetOutFrames(), timeline->fps(), false);
}

// Since setChecked does not emit triggered, the handler is called directly, with the state read
// back after the flip.
void ToviraQMainWindow::toggleCameraRecording() {
  QAction* record = recordAction();
  record->setChecked(!record->isChecked());
  onRecord_internal(record->isChecked());
}

void ToviraQMainWindow::onQuickRecordVideo(bool checked) {
  if (checked)
    onRecordVideo(QString(), true);
  else
    onStopVideo();
}
