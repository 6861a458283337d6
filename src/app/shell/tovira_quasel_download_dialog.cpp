/*
 * Keeps the latest package list and reports the end once: the flag is set before the signal, so a
 * nested close returns early.
 */
#include "app/shell/tovira_quasel_download_dialog.h"

ToviraQuaselDownloadDialog::ToviraQuaselDownloadDialog(QWidget*, const QList<QuaselDownloadInfo>& packages)
    : m_packages(packages) {}

void ToviraQuaselDownloadDialog::update(const QList<QuaselDownloadInfo>& packages) { m_packages = packages; }

void ToviraQuaselDownloadDialog::close() {
  if (m_finished) return;
  m_finished = true;
  emit finished();
}
