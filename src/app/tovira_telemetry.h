#pragma once
// Usage telemetry, frame statistics and the update checker as far as the
// application object builds and deletes them: sending, the statistics'
// samples and the version requests come with the network services.
#include <QObject>

class ToviraTelemetry {
 public:
  ToviraTelemetry() = default;
  ToviraTelemetry(const ToviraTelemetry&) = delete;
  ToviraTelemetry& operator=(const ToviraTelemetry&) = delete;

  // The user's opt-in.
  bool enabled = false;
};

class FrameTimeStats {
 public:
  void reset() { sampleCount = 0; }

  int sampleCount = 0;
};

class UpdateCheckDownloader : public QObject {
  Q_OBJECT

 public:
  explicit UpdateCheckDownloader(QObject* parent = nullptr) : QObject(parent) {}

  bool driverListArrived = false;

 signals:
  void versionChecked();
  void updateAvailable();
  void updateNotAvailable();
};
