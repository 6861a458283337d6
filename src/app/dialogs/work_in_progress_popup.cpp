/*
 * Shows a short note above a window and switches the application to the wait cursor until the note
 * is destroyed.
 */
#include "app/dialogs/work_in_progress_popup.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

WorkInProgressPopup::WorkInProgressPopup(const QString& text, QWidget* over)
    : QWidget(over, Qt::Tool | Qt::FramelessWindowHint) {
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("descriptionText"));
  layout->addWidget(label);
  // The move below needs the final width and height to centre the note.
  adjustSize();
  if (over) {
    const QPoint centre = over->mapToGlobal(over->rect().center());
    move(centre - QPoint(width() / 2, height() / 2));
  }
  show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Override cursors form a stack, so this removes the one the constructor pushed.
WorkInProgressPopup::~WorkInProgressPopup() { QApplication::restoreOverrideCursor(); }
