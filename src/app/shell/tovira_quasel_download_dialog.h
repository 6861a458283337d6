#pragma once
// The progress of asset-library package downloads. The least dialog shows
// nothing: it keeps the packages it was told and finishes when the caller's
// download loop ends.
#include <QList>
#include <QObject>

#include "app/network/quasel_client_impl.h"

class QWidget;

class ToviraQuaselDownloadDialog : public QObject {
  Q_OBJECT

 public:
  ToviraQuaselDownloadDialog(QWidget* parent, const QList<QuaselDownloadInfo>& packages);
  ~ToviraQuaselDownloadDialog() override = default;

  // Does not block.
  virtual void open() {}
  // The packages' download states after a refresh.
  virtual void update(const QList<QuaselDownloadInfo>& packages);
  // The download loop is over: emits `finished` once.
  virtual void close();

  const QList<QuaselDownloadInfo>& packages() const { return m_packages; }
  bool isFinished() const { return m_finished; }

 signals:
  void finished();

 private:
  QList<QuaselDownloadInfo> m_packages;
  bool m_finished = false;
};
