/*
 * Turns the pass counts of a running render into two bars, time estimates and console lines.
 * begin() must come first: it clears what the last job left, opens the window and starts the
 * clock; updateProgress() then takes the report of each pass. Rendering time is gathered in
 * elapsedMs from timer laps, and onPause() closes a lap before a pause and restarts the timer
 * after it. The buttons pass their requests on to the application object, which may be null.
 */
#include "app/dialogs/tovira_render_progress_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>

#include <cstdio>

#include "app/dialogs/render_progress_application.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "utils/core/timer.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int kLabelRefreshMs = 500;

ToviraProgressBar* progressBar(const QColor& outline) {
  auto* bar = new ToviraProgressBar(outline);
  // Ten thousand steps make one step a hundredth of a percent, which is why updateProgress()
  // multiplies the total bar's value by 0.01.
  bar->setRange(0, 10000);
  bar->setTextVisible(true);
  return bar;
}

QPushButton* styledButton(const QString& text, const char* objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(QLatin1String(objectName));
  return button;
}

}  // namespace

ToviraRenderProgressDialog::ToviraRenderProgressDialog(RenderProgressApplication* app, QWidget* parent)
    : ToviraDarkDialog(parent), timer(std::make_shared<ZUtils::Timer>()), m_app(app) {
  consoleStatus = app && app->consoleStatusEnabled();
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  const QColor button = toviraPalette().color(QPalette::Active, QPalette::Button);
  setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(button.name()));

  auto* abortButton = styledButton(tr("Abort"), "primaryRedButton");
  pauseButton = styledButton(tr("Pause"), "secondaryButton");
  itemLabel = new QLabel;
  totalLabel = new QLabel(tr("Total"));
  elapsedLabel = new QLabel(tr("Elapsed: ") + formatDuration(0));
  elapsedLabel->setMinimumWidth(150);
  remainingLabel = new QLabel(tr("Remaining: ") + formatDuration(0));
  remainingLabel->setMinimumWidth(150);
  frameBar = progressBar(button);
  totalBar = progressBar(button);
  stopAndSaveButton = styledButton(tr("Stop and save"), "secondaryButton");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pauseButton);
  buttons->addWidget(stopAndSaveButton);
  buttons->addWidget(abortButton);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->addWidget(elapsedLabel, 1, 0);
  grid->addWidget(remainingLabel, 1, 1);
  grid->addWidget(itemLabel, 2, 0);
  grid->addWidget(frameBar, 2, 1);
  grid->addWidget(totalLabel, 3, 0);
  grid->addWidget(totalBar, 3, 1);
  grid->addLayout(buttons, 4, 0, 1, 2);

  connect(pauseButton, &QPushButton::clicked, this, &ToviraRenderProgressDialog::onPause);
  connect(abortButton, &QPushButton::clicked, this, &QDialog::reject);
  // Slots run in the order they were connected, so the dialog has already been rejected when the
  // application hears of the abort. The same holds for "Stop and save" below.
  connect(abortButton, &QPushButton::clicked, this, [this] {
    if (m_app) m_app->onFileAbortSnapshot();
  });
  connect(stopAndSaveButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(stopAndSaveButton, &QPushButton::clicked, this, [this] {
    if (m_app) m_app->onFileAbortSnapshotAndSave();
  });
}

ToviraRenderProgressDialog::~ToviraRenderProgressDialog() = default;

// `frames` must be at least 1, since updateProgress() divides by it.
void ToviraRenderProgressDialog::begin(int frames) {
  frameCount = frames;
  shownFrame = 1;
  lastPrintedPercent = 0.0f;
  const bool still = frameCount == 1;
  if (still) {
    itemLabel->setText(tr("HQ snapshot"));
    setWindowTitle(tr("Rendering HQ snapshot"));
  } else {
    itemLabel->setText(tr("HQ sequence frame 1 of %1").arg(frameCount));
    setWindowTitle(tr("Rendering HQ sequence"));
  }
  stopAndSaveButton->setVisible(still);
  totalLabel->setVisible(!still);
  totalBar->setVisible(!still);
  frameBar->setValue(0);
  totalBar->setValue(0);
  // onPause() reads its state from this caption, so a job that ended while paused must not leave
  // "Resume" to the next one.
  pauseButton->setText(tr("Pause"));
  // The times of the job before are not this one's.
  elapsedLabel->setText(tr("Elapsed: ") + formatDuration(0));
  remainingLabel->setText(tr("Remaining: ") + formatDuration(0));
  open();
  lastLabelUpdateMs = 0;
  elapsedMs = 0;
  // Comes last, so that the time spent opening the window does not count as rendering.
  timer->restart(ZUtils::Timer::kMilliseconds);
}

void ToviraRenderProgressDialog::updateProgress(int frame, int samples, int maxSamples) {
  elapsedMs += timer->lap(ZUtils::Timer::kMilliseconds);
  const int frameMax = frameBar->maximum();
  // `maxSamples` must not be 0. Half the samples give 5000 of 10000 steps.
  const int frameTarget = int(float(frameMax) * (float(samples) / float(maxSamples)));
  // Within a frame the bar only grows.
  if (frameTarget > frameBar->value()) frameBar->setValue(frameTarget);
  // Finished frames count whole and the current one by its share: frame 2 of 4 at half its samples
  // gives 10000 * (1/4 + 1/4 * 0.5) = 3750, which is 37.5 percent.
  const int totalTarget =
      int(float(totalBar->maximum()) * (float(frame - 1) / float(frameCount) +
                                        (1.0f / float(frameCount)) * (float(frameTarget) / float(frameMax))));
  const float percent = float(totalTarget) * 0.01f;
  if (totalTarget > totalBar->value()) {
    totalBar->setValue(totalTarget);
    // A line is printed once at least one point has been gained since the last one, or at 100, so
    // many short passes do not flood the output.
    if (consoleStatus && (percent >= 100.0f || percent - lastPrintedPercent >= 1.0f)) {
      lastPrintedPercent = percent;
      std::printf("Job %.2f%% done...\n", double(percent));
      std::fflush(stdout);
    }
  }
  if (frame > shownFrame) {
    // A new frame has started: its bar starts again.
    frameBar->setValue(frameTarget);
    shownFrame = frame;
    itemLabel->setText(tr("HQ sequence frame %1 of %2").arg(frame).arg(frameCount));
  }
  if (elapsedMs > lastLabelUpdateMs + kLabelRefreshMs) {
    lastLabelUpdateMs = elapsedMs;
    // Assumes the average pace so far: 25 percent after 30 s means 120 s in all and 90 s left. At
    // 0 percent there is no pace yet, and dividing by it is avoided.
    const int64_t remaining =
        percent > 0.0f ? int64_t((100.0f / percent) * float(elapsedMs) - float(elapsedMs)) : 0;
    elapsedLabel->setText(tr("Elapsed: ") + formatDuration(elapsedMs));
    remainingLabel->setText(tr("Remaining: ") + formatDuration(remaining));
  }
}

QString ToviraRenderProgressDialog::formatDuration(int64_t ms) {
  QString text;
  // QTime wraps at midnight, so whole days come off first: 90,061,000 ms are 1 day and 3,661,000
  // ms, shown as "1:01:01:01".
  if (ms >= kMsPerDay) {
    text = QStringLiteral("%1:").arg(ms / kMsPerDay);
    ms %= kMsPerDay;
  }
  return text + QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("HH:mm:ss"));
}

void ToviraRenderProgressDialog::onPause() {
  const bool pausing = pauseButton->text() == tr("Pause");
  pauseButton->setText(pausing ? tr("Resume") : tr("Pause"));
  if (m_app) m_app->showRenderPause(pausing);
  if (pausing)
    elapsedMs += timer->lap(ZUtils::Timer::kMilliseconds);
  else
    // The paused time does not count.
    timer->restart(ZUtils::Timer::kMilliseconds);
}
