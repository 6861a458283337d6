#pragma once
// The progress of a high-quality render: the current frame, for a sequence
// also the whole job, the elapsed and the remaining time, with "Pause",
// "Stop and save" (stills only) and "Abort". A console run also gets the
// job's percentage on standard output.
#include <QString>

#include <cstdint>
#include <memory>

#include "ui/widgets/tovira_dark_dialog.h"

class QLabel;
class QPushButton;
class RenderProgressApplication;
class ToviraProgressBar;

namespace ZUtils {
class Timer;
}

class ToviraRenderProgressDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  ToviraRenderProgressDialog(RenderProgressApplication* app, QWidget* parent = nullptr);
  ~ToviraRenderProgressDialog() override;

  // A new job of `frameCount` frames (1 is a still): resets and opens.
  void begin(int frameCount);
  // After a pass: `frame` counts from 1 within the job, `samples` of
  // `maxSamples` are done.
  void updateProgress(int frame, int samples, int maxSamples);
  // "HH:mm:ss", with the whole days in front when there are any
  // ("1:01:01:01").
  static QString formatDuration(int64_t ms);

  int frameCount = 1;
  int shownFrame = 1;
  QLabel* itemLabel = nullptr;
  QLabel* totalLabel = nullptr;
  QLabel* elapsedLabel = nullptr;
  QLabel* remainingLabel = nullptr;
  ToviraProgressBar* frameBar = nullptr;
  ToviraProgressBar* totalBar = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopAndSaveButton = nullptr;
  bool consoleStatus = false;
  float lastPrintedPercent = 0.0f;
  // Rendering time of the job, pauses left out.
  int64_t elapsedMs = 0;
  int64_t lastLabelUpdateMs = 0;
  std::shared_ptr<ZUtils::Timer> timer;

 public slots:
  void onPause();

 private:
  RenderProgressApplication* m_app;
};
