// Rollout groups and their headers, separator rows and the group box's
// title toggle, on the offscreen platform.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/widget_icons.h"

namespace {

// Size, mode and format are fixed so that two icons compare by their pixels; images in different
// formats would not count as equal. The state picks between an icon's checked and unchecked
// pictures.
QImage iconImage(const QIcon& icon, QIcon::State state) {
  return icon.pixmap(QSize(16, 16), QIcon::Normal, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(AddRolloutGroup, AToggledGroupIsHiddenUntilItsHeaderIsCheckedAndHidesAgain) {
  testsupport::testApplication();
  QWidget panel;
  auto* layout = new QGridLayout(&panel);
  // The pointer is passed by reference: null asks addRolloutGroup to make the group and store it
  // here.
  QWidget* group = nullptr;
  ToviraRolloutButton* header = addRolloutGroup(group, QStringLiteral("Shadows"), true);
  ASSERT_NE(group, nullptr) << "made when none was given";
  layout->addWidget(header, 0, 0);
  layout->addWidget(group, 1, 0);
  // isVisible() is false for any child of a hidden window, so the panel must be shown before the
  // checks below mean anything.
  panel.show();
  EXPECT_EQ(header->text(), QStringLiteral("Shadows"));
  EXPECT_EQ(header->objectName(), QStringLiteral("rolloutButton"));
  EXPECT_EQ(group->objectName(), QStringLiteral("rolloutGroup"));
  auto* grid = qobject_cast<QGridLayout*>(group->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->contentsMargins(), QMargins(10, 0, 10, 10));
  EXPECT_EQ(grid->spacing(), 5);
  EXPECT_FALSE(group->isVisible());
  header->click();
  EXPECT_TRUE(group->isVisible());
  header->click();
  EXPECT_FALSE(group->isVisible());

  // A group of the caller's keeps its grid; without toggling the header
  // leaves it to the caller.
  QWidget* own = new QWidget(&panel);
  auto* ownGrid = new QGridLayout(own);
  ToviraRolloutButton* plain = addRolloutGroup(own, QStringLiteral("Plain"), false);
  EXPECT_EQ(own->layout(), ownGrid);
  // The caller's grid object is kept, but its margins are still replaced by the ones a new group
  // gets.
  EXPECT_EQ(ownGrid->contentsMargins(), QMargins(10, 0, 10, 10));
  plain->click();
  // The group was created after its panel was shown and so starts hidden. The click would have
  // shown it if this header toggled it.
  EXPECT_TRUE(own->isHidden());
  // This header was never put into a layout and has no parent to delete it, unlike the first one,
  // which the panel owns.
  delete plain;
}

TEST(ToviraRolloutButton, WithoutAnIconItShowsARightArrowAndCheckedADownArrow) {
  testsupport::testApplication();
  registerWidgetIcons();
  const QImage right = iconImage(QIcon(QStringLiteral(":/res/icons/right_arrow_blue.svg")), QIcon::Off);
  const QImage down = iconImage(QIcon(QStringLiteral(":/res/icons/down_arrow_blue.svg")), QIcon::Off);
  ASSERT_FALSE(right.isNull());
  // If both arrows came out alike, for instance both blank, the comparisons below could not tell
  // the checked state from the unchecked one.
  ASSERT_NE(right, down);
  ToviraRolloutButton arrows;
  EXPECT_EQ(iconImage(arrows.icon(), QIcon::Off), right);
  // One icon holds both arrows, one for each state.
  EXPECT_EQ(iconImage(arrows.icon(), QIcon::On), down);
  EXPECT_TRUE(arrows.isCheckable());
  EXPECT_TRUE(arrows.autoRaise());

  const QIcon own(QStringLiteral(":/res/icons/map_icon.svg"));
  ToviraRolloutButton withIcon(own);
  EXPECT_EQ(iconImage(withIcon.icon(), QIcon::On), iconImage(own, QIcon::On));
}

TEST(AddSeparatorRow, TheLineSpansBothColumnsOfItsRow) {
  testsupport::testApplication();
  QWidget page;
  auto* grid = new QGridLayout(&page);
  grid->addWidget(new QLabel(QStringLiteral("a")), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("b")), 0, 1);
  ToviraHSeparator* line = addSeparatorRow(grid, 1);
  // The starting values differ from all four expected answers, so a position that was not filled
  // in cannot pass.
  int row = -1, column = -1, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(line), &row, &column, &rows, &columns);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(line->frameShape(), QFrame::HLine);
  EXPECT_EQ(line->styleSheet(), QStringLiteral("QWidget { border-radius: 0; border-top: 1px solid #525252; }"));
  page.resize(200, 60);
  page.show();
  // The cells have their final sizes once the page is shown; the united rectangle also takes in
  // the gap between the two columns.
  EXPECT_EQ(line->width(), grid->cellRect(0, 0).united(grid->cellRect(0, 1)).width());
  ToviraVSeparator upright;
  EXPECT_EQ(upright.styleSheet(), QStringLiteral("QWidget { border-radius: 0; border-left: 1px solid #525252; }"));
}

TEST(ToviraGroupBox, HidingTheTitleTwiceAndShowingItRestoresTheFirstTitle) {
  testsupport::testApplication();
  ToviraGroupBox box(QStringLiteral("Exposure"));
  auto* layout = new ToviraGroupBoxLayout(&box);
  // The margins follow the title: 35 at the top while it is shown, and 19 at the left with no
  // others while it is hidden.
  EXPECT_EQ(layout->contentsMargins(), QMargins(10, 35, 10, 10));
  box.setTitleVisible(false);
  EXPECT_EQ(box.title(), QString());
  EXPECT_EQ(layout->contentsMargins(), QMargins(19, 0, 0, 0));
  // By now the title is already empty. Storing it again would overwrite the kept "Exposure" with
  // an empty string, and showing it would bring nothing back.
  box.setTitleVisible(false);
  box.setTitleVisible(true);
  EXPECT_EQ(box.title(), QStringLiteral("Exposure"));
  EXPECT_EQ(layout->contentsMargins(), QMargins(10, 35, 10, 10));
  box.setTitleVisible(true);
  EXPECT_EQ(box.title(), QStringLiteral("Exposure")) << "showing a shown title keeps it";
  // A title set while shown is the one the next hiding keeps.
  box.setTitle(QStringLiteral("White balance"));
  box.setTitleVisible(false);
  box.setTitleVisible(true);
  EXPECT_EQ(box.title(), QStringLiteral("White balance"));
}

}  // namespace
