// The camera options' last row: the button that re-tessellates the
// displaced meshes for the current viewpoint.
#include <QGridLayout>
#include <QPushButton>

#include "ui/mainwindow/tovira_q_main_window.h"

void ToviraQMainWindow::addRegenerateDisplacementRow(QGridLayout* grid, int& row, bool relayout) {
  if (!relayout && !regenerateDisplacementButton) {
    // Kept across rebuilds: every later layout re-adds the same button.
    auto* button = new QPushButton(tr("Regenerate displacement"));
    button->setObjectName(QStringLiteral("interfaceButton"));
    button->setToolTip(
        tr("Updates mesh tessellation for the current viewpoint and\nrecalculates displacement if any mesh changed."));
    regenerateDisplacementButton = button;
  }
  if (!regenerateDisplacementButton) return;
  grid->addWidget(regenerateDisplacementButton, row++, 0, 1, 3);
}
