/*
 * Prepares grids and widgets for panels: one helper appends a row of expanding, zero-height
 * spacers, the other reads a widget's size policy, changes its horizontal part and writes it back.
 */
#include "ui/widgets/layout_helpers.h"

#include <QGridLayout>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QWidget>

int addSpacerRow(QGridLayout* layout) {
  const int row = layout->count() == 0 ? 0 : layout->rowCount();
  for (int column = 0; column < 2; ++column)
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), row, column);
  return row + 1;
}

void setHorizontalPolicyIgnored(QWidget* widget) {
  if (!widget) return;
  QSizePolicy policy = widget->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Ignored);
  widget->setSizePolicy(policy);
}
