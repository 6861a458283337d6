#pragma once
// Layout helpers of the panels built row by row from property descriptions.
class QGridLayout;
class QWidget;

// Fills the next free row's first two columns with zero-sized spacers that
// take the spare width, and answers the row after it. A grid without items
// counts as having no rows (Qt reports one), so an empty grid fills row 0.
int addSpacerRow(QGridLayout* layout);

// The widget gives up its width to its neighbours: horizontal policy
// Ignored, with its vertical policy, stretches and flags kept. Null does
// nothing.
void setHorizontalPolicyIgnored(QWidget* widget);
