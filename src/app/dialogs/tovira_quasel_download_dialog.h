#pragma once
// The progress of a batch of asset-library package downloads: a row per
// package (name, size, bar), then the downloaded total, the speed and an
// overall bar. It downloads nothing: its owner keeps the list up to date and
// asks it to refresh, and stops when the dialog finishes ("Cancel", the
// window closed, or, without a user, every package settled).
#include <QElapsedTimer>
#include <QList>

#include <cstdint>

#include "ui/widgets/tovira_dark_dialog.h"

class QLabel;
class QScrollArea;
class ToviraProgressBar;
struct QuaselDownloadInfo;

class ToviraQuaselDownloadDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  struct DownloadRow {
    QLabel* name = nullptr;
    QLabel* size = nullptr;
    ToviraProgressBar* bar = nullptr;
    int64_t downloaded = 0;  // at the last full refresh
  };

  // One row per package of the list as it is now; the owner keeps the same
  // packages in the same order while the dialog lives.
  ToviraQuaselDownloadDialog(QWidget* parent, QList<QuaselDownloadInfo>* downloads);

  // The row bars on every call; the totals and the speed at most once a
  // second.
  void updateProgress();

  QLabel* statusLabel = nullptr;
  QScrollArea* scrollArea = nullptr;
  QList<DownloadRow> rows;
  QLabel* totalLabel = nullptr;
  QLabel* speedLabel = nullptr;
  ToviraProgressBar* totalBar = nullptr;

 protected:
  // The clock of the once-a-second gate; tests run it by hand.
  virtual qint64 elapsedMilliseconds() const { return m_timer.elapsed(); }
  virtual void restartClock() { m_timer.restart(); }

 private:
  QList<QuaselDownloadInfo>* m_downloads;
  QElapsedTimer m_timer;
  uint64_t m_downloadedBytes = 0;
  uint64_t m_previousDownloadedBytes = 0;
  uint64_t m_totalBytes = 0;
};
