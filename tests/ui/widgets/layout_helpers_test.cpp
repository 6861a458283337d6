// The layout helpers panels are built with: the spacer row that starts a
// page's grid (an empty grid counts as having no rows) and the widget that
// gives up its width while keeping the rest of its size policy.
#include "ui/widgets/layout_helpers.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QWidget>

#include "support/qt_test_application.h"

namespace {

TEST(LayoutHelpers, ASpacerRowFillsTheNextFreeRowAndAnswersTheOneAfterIt) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    int filledRows;  // rows 0 .. filledRows - 1 hold a label each
    int expectedRow;
  };
  // QGridLayout reports one row both when it is empty and when one row is filled. The cases with 0
  // and 1 filled rows check that the helper tells them apart and answers 1 and 2.
  const Case cases[] = {
      {"an empty grid", 0, 0},
      {"a grid with rows 0 to 2", 3, 3},
      {"a grid with one row", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget page;
    auto* grid = new QGridLayout(&page);
    for (int r = 0; r < c.filledRows; ++r) grid->addWidget(new QLabel(QStringLiteral("row")), r, 0);
    EXPECT_EQ(addSpacerRow(grid), c.expectedRow + 1);
    // The two added items are the spacers, one for each of the first two columns.
    EXPECT_EQ(grid->count(), c.filledRows + 2);
    for (int column = 0; column < 2; ++column) {
      QLayoutItem* item = grid->itemAtPosition(c.expectedRow, column);
      // An assertion, since the next line dereferences the item; the same goes for the spacer,
      // which is null when the cell holds a widget.
      ASSERT_NE(item, nullptr) << "column " << column;
      QSpacerItem* spacer = item->spacerItem();
      ASSERT_NE(spacer, nullptr) << "column " << column;
      EXPECT_EQ(spacer->sizeHint(), QSize(0, 0));
      EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
      EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
    EXPECT_EQ(grid->itemAtPosition(c.expectedRow, 2), nullptr);
  }
  // Rows follow one another.
  QWidget page;
  auto* grid = new QGridLayout(&page);
  EXPECT_EQ(addSpacerRow(grid), 1);
  // The first spacer row counts as filled although it has no widget, so the second goes into row 1
  // and the answer is 2.
  EXPECT_EQ(addSpacerRow(grid), 2);
}

TEST(LayoutHelpers, AnIgnoredWidthKeepsTheVerticalPolicyStretchesAndFlags) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    QSizePolicy::Policy horizontal, vertical;
    int horizontalStretch, verticalStretch;
    bool heightForWidth;
  };
  const Case cases[] = {
      {"preferred over fixed", QSizePolicy::Preferred, QSizePolicy::Fixed, 0, 0, false},
      {"expanding with stretches", QSizePolicy::Expanding, QSizePolicy::MinimumExpanding, 2, 3, true},
      {"already ignored", QSizePolicy::Ignored, QSizePolicy::Maximum, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget widget;
    // A control type other than the default, so a helper that built a new policy and copied just
    // the stretches and the vertical part would fail the last check.
    QSizePolicy policy(c.horizontal, c.vertical, QSizePolicy::Label);
    policy.setHorizontalStretch(c.horizontalStretch);
    policy.setVerticalStretch(c.verticalStretch);
    policy.setHeightForWidth(c.heightForWidth);
    widget.setSizePolicy(policy);
    setHorizontalPolicyIgnored(&widget);
    // Read back from the widget: QWidget hands out its policy by value, so a change takes effect
    // only once it is set again.
    const QSizePolicy now = widget.sizePolicy();
    EXPECT_EQ(now.horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(now.verticalPolicy(), c.vertical);
    EXPECT_EQ(now.horizontalStretch(), c.horizontalStretch);
    EXPECT_EQ(now.verticalStretch(), c.verticalStretch);
    EXPECT_EQ(now.hasHeightForWidth(), c.heightForWidth);
    EXPECT_EQ(now.controlType(), QSizePolicy::Label);
  }
  // A null widget is accepted; the test asks for no more than a return without a crash.
  setHorizontalPolicyIgnored(nullptr);
}

}  // namespace
