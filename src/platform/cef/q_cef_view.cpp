/*
 * Builds a placeholder widget that centres the address and a notice below it; navigateToUrl only
 * replaces the text.
 */
#include "platform/cef/q_cef_view.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "platform/cef/q_cef_setting.h"

QCefView::QCefView(const QString& url, const QCefSetting* setting, QWidget* parent) : QWidget(parent) {
  // Without a setting or a valid colour the inherited palette stays.
  if (setting && setting->backgroundColor().isValid()) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, setting->backgroundColor());
    setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless told to.
    setAutoFillBackground(true);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  m_address = new QLabel(this);
  m_address->setObjectName(QStringLiteral("address"));
  // An address is text, whatever it holds.
  m_address->setTextFormat(Qt::PlainText);
  m_address->setAlignment(Qt::AlignCenter);
  m_address->setWordWrap(true);
  m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(m_address);
  auto* unavailable = new QLabel(unavailableText(), this);
  unavailable->setObjectName(QStringLiteral("unavailable"));
  unavailable->setAlignment(Qt::AlignCenter);
  layout->addWidget(unavailable);
  layout->addStretch();
  // Comes last because it writes to m_address, which must exist by now.
  navigateToUrl(url);
}

void QCefView::navigateToUrl(const QString& url) {
  m_url = url;
  m_address->setText(url);
}

QString QCefView::unavailableText() { return tr("The embedded browser is not available."); }
