#include "ui/widgets/work_in_progress_popup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/tovira_palette.h"

WorkInProgressPopup::WorkInProgressPopup(const QString& text, QWidget* parent) : QDialog(parent) {
  auto* layout = new QHBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color: %1").arg(toviraPalette().color(QPalette::Highlight).name()));
  layout->addWidget(label);
  setMinimumSize(240, 80);
}

// The cursor is taken back only when this pop-up set it: one never shown
// must leave a cursor someone else set where it is.
WorkInProgressPopup::~WorkInProgressPopup() {
  if (m_cursorSet) QApplication::restoreOverrideCursor();
}

void WorkInProgressPopup::showCentered() {
  if (isVisible()) return;
  open();
  if (const QWidget* over = parentWidget()) {
    QRect frame = frameGeometry();
    frame.moveCenter(over->mapToGlobal(over->rect().center()));
    move(frame.topLeft());
  }
  if (!m_cursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_cursorSet = true;
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
