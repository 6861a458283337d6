#pragma once
// A browser view on an address. The browser engine is not on this machine:
// the view shows the address it was told and that the browser is not
// available, and loads nothing.
#include <QString>
#include <QWidget>

class QCefSetting;
class QLabel;

class QCefView : public QWidget {
  Q_OBJECT

 public:
  // The setting may be null; it is read once, here.
  QCefView(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);

  // Shows the address instead of the one before. Nothing loads, so the
  // page's address never changes and addressChanged is not emitted.
  void navigateToUrl(const QString& url);
  // The address shown.
  QString url() const { return m_url; }

  static QString unavailableText();

 signals:
  // The address of a frame's page changed (a browser engine's report).
  void addressChanged(qint64 frameId, const QString& url);

 private:
  QString m_url;
  QLabel* m_address = nullptr;
};
