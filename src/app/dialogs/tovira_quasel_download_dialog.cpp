/*
 * Shows how far each package of a caller's list has come and how fast the batch moves. The
 * constructor makes one row per list entry; updateProgress() then reads the list through the
 * borrowed pointer and matches packages to rows by index alone, so the list must outlive the
 * dialog's refreshes. Row bars follow every call, while the byte totals advance only once the
 * clock has reached a second, each row remembering the count it had at that point. The dialog ends
 * by reject(), from the button or, with nobody to answer, once every package is settled.
 */
#include "app/dialogs/tovira_quasel_download_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/dialogs/dialogs_application.h"
#include "app/network/quasel_client_impl.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// Decimal megabytes in single precision, two decimals.
QString megabytes(uint64_t bytes) { return QString::number(float(bytes) / 1000000.0f, 'f', 2); }

// Counts arrive signed; a negative one becomes 0 here, since a plain cast would turn -1 into a
// huge unsigned number and spoil every sum.
uint64_t unsignedBytes(int64_t bytes) { return uint64_t(std::max<int64_t>(bytes, 0)); }

// A package of size 0 has nothing to wait for once a byte arrived, and
// nothing to show before: 0 % or 100 %, never 0 / 0.
int percentOf(const QuaselDownloadInfo& info) {
  const uint64_t size = unsignedBytes(info.size), done = unsignedBytes(info.downloaded);
  if (size == 0) return done > 0 ? 100 : 0;
  // 3 of 4 MB give 75. More bytes than announced stop at 100, and the fraction is cut, so 99.9
  // still shows 99.
  const float percent = float(done) / float(size) * 100.0f;
  return int(std::clamp(percent, 0.0f, 100.0f));
}

bool settled(const QuaselDownloadInfo& info) { return info.complete() || !info.error.isEmpty(); }

}  // namespace

ToviraQuaselDownloadDialog::ToviraQuaselDownloadDialog(QWidget* parent, QList<QuaselDownloadInfo>* downloads)
    : ToviraDarkDialog(parent), m_downloads(downloads) {
  setWindowTitle(tr("Morva Quasel Downloads"));
  statusLabel = new QLabel(tr("Starting %1 downloads...").arg(downloads->size()));

  const QPalette& palette = toviraPalette();
  const QColor frame = palette.color(QPalette::Active, QPalette::Base);
  const QColor dark = palette.color(QPalette::Active, QPalette::Dark);
  auto* rowsWidget = new QWidget;
  auto* rowsGrid = new QGridLayout(rowsWidget);
  for (int i = 0; i < downloads->size(); ++i) {
    const QuaselDownloadInfo& info = downloads->at(i);
    DownloadRow row;
    row.name = new QLabel(info.name);
    row.name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row.size = new QLabel(tr("%1 MB").arg(megabytes(unsignedBytes(info.size))));
    row.bar = new ToviraProgressBar(frame);
    row.bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: rgb(%1,%2,%3); };")
                               .arg(dark.red())
                               .arg(dark.green())
                               .arg(dark.blue()));
    rowsGrid->addWidget(row.name, i, 0);
    rowsGrid->addWidget(row.size, i, 1);
    rowsGrid->addWidget(row.bar, i, 2);
    rows.append(row);
    m_totalBytes += unsignedBytes(info.size);
  }
  scrollArea = new QScrollArea;
  scrollArea->setWidgetResizable(true);
  scrollArea->setWidget(rowsWidget);
  scrollArea->hide();

  auto* bottom = new QWidget;
  auto* bottomLayout = new QHBoxLayout(bottom);
  totalLabel = new QLabel(tr("0/%1 MB ").arg(megabytes(m_totalBytes)));
  speedLabel = new QLabel(tr("0.0 MB/s"));
  totalBar = new ToviraProgressBar(Qt::black);
  bottomLayout->addWidget(totalLabel);
  bottomLayout->addWidget(speedLabel);
  bottomLayout->addWidget(totalBar);

  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("secondaryButton"));
  cancel->setMaximumWidth(100);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(statusLabel);
  layout->addWidget(scrollArea);
  layout->addWidget(bottom);
  layout->addWidget(cancel, 0, Qt::AlignRight);

  setMinimumSize(360, 160);
  resize(sizeHint().width(), std::min(28 * int(rows.size()), 700) + 130);
  // The clock starts here, so the first speed figure covers the time since the dialog was built.
  m_timer.start();
}

void ToviraQuaselDownloadDialog::updateProgress() {
  statusLabel->hide();
  scrollArea->show();
  const qint64 elapsed = elapsedMilliseconds();
  const bool full = elapsed >= 1000;
  m_totalBytes = 0;
  uint64_t delta = 0;
  bool allSettled = true;
  // Packages beyond the rows built in the constructor count in the total size but have no row to
  // show.
  const int n = std::min(int(m_downloads->size()), int(rows.size()));
  for (const QuaselDownloadInfo& info : *m_downloads) m_totalBytes += unsignedBytes(info.size);
  for (int i = 0; i < n; ++i) {
    const QuaselDownloadInfo& info = m_downloads->at(i);
    DownloadRow& row = rows[i];
    if (!info.error.isEmpty()) {
      row.name->setStyleSheet(QStringLiteral("QLabel { color: red }"));
      row.name->setToolTip(info.error);
    }
    const int percent = percentOf(info);
    if (percent != row.bar->value()) row.bar->setValue(percent);
    if (full) {
      const int64_t done = std::max<int64_t>(info.downloaded, 0);
      // Only growth since the last full refresh counts: from 5 to 8 MB adds 3 MB, and a count that
      // fell adds 0 instead of wrapping the unsigned sum.
      delta += uint64_t(std::max<int64_t>(done - row.downloaded, 0));
      row.downloaded = done;
    }
    allSettled = allSettled && settled(info);
  }
  if (full) {
    m_downloadedBytes += delta;
    const uint64_t previous = m_previousDownloadedBytes;
    m_previousDownloadedBytes = m_downloadedBytes;
    totalLabel->setText(tr("%1/%2 MB ").arg(megabytes(m_downloadedBytes), megabytes(m_totalBytes)));
    // Bytes divided by milliseconds times 1000 are megabytes per second: 3,000,000 bytes in 1500
    // ms show 2.00.
    speedLabel->setText(
        tr("%1 MB/s").arg(double(m_downloadedBytes - previous) / (double(elapsed) * 1000.0), 0, 'f', 2));
    // Left alone while the total is 0, which would divide by zero.
    if (m_totalBytes > 0) totalBar->setValue(int(double(m_downloadedBytes) / (double(m_totalBytes) * 0.01)));
    restartClock();
  }
  // A failed package never completes: without anybody to press "Cancel"
  // the batch would never end.
  DialogsApplication* app = dialogsApplication();
  // An empty list leaves allSettled true, so it also ends the dialog when no user can answer.
  if (allSettled && app && !app->userCanAnswer()) reject();
}
