// The main window's statistics, video capture and render devices dialogs.
#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "app/dialogs/dialogs_application.h"
#include "app/dialogs/tovira_devices_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/dialogs/tovira_video_start_dialog.h"
#include "app/presentation/audio_capture.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_base.h"
#include "app/shell/viewport_widget.h"
#include "ui/widgets/dark_title_bar.h"

// Builds the three dialogs and the Tools menu once, then takes a viewport recording from its start
// dialog to the encoder. The start dialog's startRecording signal leads to a file chooser and then
// to onRecordVideo, while the quick toggle goes there directly with a generated name. Status flag
// 8 and the check mark of m_quickRecordAction carry the recording state between these methods.
// That action is not made here and must exist before a recording command runs.
void MainWindowBase::buildStatsCaptureAndDevicesDialogs() {
  m_sceneStatsDialog = new ToviraSceneStatsDialog(this);
  m_videoStartDialog = new ToviraVideoStartDialog(m_appProps, this);
  // Its boxes go through the message layer, as every dialog's do.
  installMessageLayerForDialogs();
  m_devicesDialog = new ToviraDevicesDialog(dialogsApplication(), this);
  connect(m_videoStartDialog, &ToviraVideoStartDialog::startRecording, this,
          &MainWindowBase::onStartRecording);
  if (m_app)
    connect(m_devicesDialog, &ToviraDevicesDialog::deviceSelectionChanged, m_app, &ToviraApp::onDeviceSelection);

  m_toolsMenu = new QMenu(tr("&Tools"), this);
  m_recordViewportAction = m_toolsMenu->addAction(tr("&Record Viewport..."), this,
                                                  &MainWindowBase::onRecordViewport);
  m_stopRecordingAction = m_toolsMenu->addAction(tr("&Stop Recording"), this, [this] {
    // The next quick toggle flips this check mark, so it has to be off after a stop, or that
    // toggle would stop again instead of starting.
    m_quickRecordAction->setChecked(false);
    onStopVideo();
  });
  m_stopRecordingAction->setEnabled(false);
  m_toolsMenu->addSeparator();
  m_sceneStatsAction = m_toolsMenu->addAction(tr("Scene S&tats..."), this, &MainWindowBase::onSceneStats);
  m_renderDevicesAction = m_toolsMenu->addAction(tr("Render &Devices..."), this, [this] {
    setDarkTitleBar(uintptr_t(m_devicesDialog->winId()));
    m_devicesDialog->show();
  });
}

void MainWindowBase::fillDevicesDialog(const ZUtils::Table<DeviceInfo, 100>& devices) {
  // Once: later calls would append the same devices again.
  if (m_devicesDialogFilled) return;
  // An empty table uses up the one fill as well.
  m_devicesDialogFilled = true;
  QVector<GpuDeviceEntry> entries;
  for (int32_t i = 0; i < devices.count; ++i) {
    const DeviceInfo& d = devices[i];
    GpuDeviceEntry e;
    e.name = d.name;
    e.memory = d.memory;
    // Clamped while still signed: a count of -1 becomes 1 here, where a bare cast would give
    // 4294967295.
    e.nodeCount = uint32_t(std::max(d.nodeCount, 1));
    e.compatible = d.rayTracingOk;
    e.inUse = d.used;
    e.chosen = d.userSelected;
    e.hidden = d.hiddenFromCuda;
    entries.append(e);
  }
  m_devicesDialog->setDevices(entries);
}

void MainWindowBase::onSceneStats() {
  setDarkTitleBar(uintptr_t(m_sceneStatsDialog->winId()));
  m_sceneStatsDialog->show();
}

void MainWindowBase::onRecordViewport() {
  const QAction* stop = action(22);
  const QString stopText = stop ? stop->shortcut().toString(QKeySequence::NativeText) : QString();
  m_videoStartDialog->prepare(isAudioCaptureAvailable(), unsigned(m_viewport->width()),
                              unsigned(m_viewport->height()), stopText);
  m_videoStartDialog->open();
}

void MainWindowBase::onStartRecording() {
  // 6 is neither 2 nor 4, so the chooser offers both MP4 and Matroska and gives a name without
  // either suffix ".mp4".
  const QString path = chooseVideoSaveFile(6);
  if (path.isEmpty() || !m_app) return;
  onRecordVideo(path, false);
}

void MainWindowBase::onRecordVideo(const QString& fileName, bool generateName) {
  // The flag and controls change before the encoder starts, so that a failure inside startEncoding
  // can already undo them and the flag test afterwards can tell whether it did.
  setStatusFlag(8, true);
  m_quickRecordAction->setText(tr("Stop Recording Viewport"));
  m_quickRecordAction->setChecked(true);
  m_stopRecordingAction->setEnabled(true);
  showStatusMessage(tr("Started capturing viewport"), 10000);
  if (!m_app) return;
  // A file that cannot be opened has brought the controls back already; an
  // encoder that did not start would leave them showing a capture.
  if (!m_app->startEncoding(false, fileName, generateName) && (statusFlags() & 8u)) toggleQuickRecordVideo(true);
}

void MainWindowBase::toggleQuickRecordVideo(bool stopOnly) {
  if (stopOnly) {
    m_quickRecordAction->setChecked(false);
    onStopVideo();
    return;
  }
  // Flipped first, so the new state picks the branch: off becomes on and starts a recording. A
  // failed start comes back with stopOnly, which clears the mark without flipping it again.
  m_quickRecordAction->toggle();
  if (m_quickRecordAction->isChecked())
    onRecordVideo(QString(), true);
  else
    onStopVideo();
}
