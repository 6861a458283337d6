// Side bars with their floating or pinned panels, the auto-hider and the
// scrolled tab pages, on the offscreen platform.
#include "ui/widgets/tovira_side_bar.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHoverEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "support/qt_settle.h"
#include "support/qt_test_application.h"

namespace {

// A window with a grid like the main window's: the viewport at (0, 1), a
// bar over a panel of two pages, the second holding a text field.
struct WithApplication {
  // A base class is constructed before the members of the class derived from it, so the
  // application exists before SideBarScene's window; Qt aborts when a widget is made without one.
  WithApplication() { testsupport::testApplication(); }
};

struct SideBarScene : WithApplication {
  explicit SideBarScene(bool rightSide = false) {
    window.resize(900, 600);
    grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    viewport = new QWidget;
    viewport->setMinimumSize(300, 300);
    // The viewport takes column 1 over two rows, which leaves column 0 free for a panel pinned on
    // the left and column 2 for one on the right.
    grid->addWidget(viewport, 0, 1, 2, 1);
    // The panel is a child of the window but not in its grid, which is how it floats; pinning puts
    // it into the grid.
    panel = new QStackedWidget(&window);
    first = new ToviraTab(false);
    second = new ToviraTab(true);
    field = new QLineEdit;
    second->contentLayout()->addWidget(field, 0, 0);
    panel->addWidget(first);
    panel->addWidget(second);
    bar = new ToviraSideBar(panel, rightSide, &window);
    bar->setGrid(grid);
    bar->addSideTab(QIcon(), QStringLiteral("Objects"), 0, QStringLiteral("Scene objects"), QStringLiteral("objects"));
    bar->addSideTab(QIcon(), QStringLiteral("Lights"), 1, QStringLiteral("Lights"), QStringLiteral("lights"));
    // The page number -1 makes a tab without a page.
    bar->addSideTab(QIcon(), QStringLiteral("Help"), -1, QStringLiteral("Help"), QStringLiteral("help"));
    bar->move(0, 0);
    // Hidden explicitly, the panel stays hidden when the window is shown, so each test starts with
    // it closed.
    panel->hide();
    window.show();
    // Keyboard focus is given out within the active window, and the tests about the text field
    // depend on it.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
  QPoint tabCentre(int index) const { return bar->tabRect(index).center(); }
  void hover(QEvent::Type type, int index) {
    const QPoint p = index >= 0 ? tabCentre(index) : QPoint(-5, -5);
    // Hover events are sent straight to the widget, so the tests do not depend on where the real
    // pointer is.
    QHoverEvent event(type, p, p);
    QApplication::sendEvent(bar, &event);
  }
  void hoverPanel(QEvent::Type type) {
    QHoverEvent event(type, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(panel, &event);
  }

  // The window owns the panel, its pages, the viewport and the field through their parents, so the
  // plain pointers below are not deleted by hand.
  QWidget window;
  QGridLayout* grid;
  QWidget* viewport;
  QStackedWidget* panel;
  ToviraTab* first;
  ToviraTab* second;
  QLineEdit* field;
  ToviraSideBar* bar;
};

TEST(SideBar, DoubleClickPinsWithOneVisibilityChangeAndUnpinsAgain) {
  SideBarScene s;
  int shows = 0, hides = 0;
  struct Counter : QObject {
    int* shows;
    int* hides;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show) ++*shows;
      if (e->type() == QEvent::Hide) ++*hides;
      // Returning false passes the event on, so the panel behaves as if it were not watched.
      return false;
    }
  } counter;
  counter.shows = &shows;
  counter.hides = &hides;
  // The filter goes in after the scene is built, so the hide() of the setup is not counted.
  s.panel->installEventFilter(&counter);
  // What a display server delivers: a click, then the double click, which
  // brings a click of its own after the double-click signal.
  const auto doubleClick = [&s](int index) {
    QTest::mouseClick(s.bar, Qt::LeftButton, Qt::NoModifier, s.tabCentre(index));
    QTest::mouseDClick(s.bar, Qt::LeftButton, Qt::NoModifier, s.tabCentre(index));
  };
  doubleClick(1);
  EXPECT_TRUE(s.bar->pinned());
  EXPECT_TRUE(s.panel->isVisible());
  // An empty cell has no item at all, hence the null check before its widget is asked for.
  EXPECT_EQ(s.grid->itemAtPosition(0, 0) ? s.grid->itemAtPosition(0, 0)->widget() : nullptr, s.panel);
  EXPECT_FALSE(s.bar->selectionHidden());
  EXPECT_EQ(s.panel->currentIndex(), 1);
  // The first press opened the float; pinning keeps it shown.
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(hides, 0);

  // Unpinning hides it once: the click after the double click does not float it open again.
  testsupport::settleEvents();
  doubleClick(1);
  EXPECT_FALSE(s.bar->pinned());
  EXPECT_TRUE(s.panel->isHidden());
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(hides, 1);
  // An index of -1 means the panel has left the grid and is floating again, not just hidden in its
  // cell.
  EXPECT_EQ(s.grid->indexOf(s.panel), -1);
  EXPECT_TRUE(s.bar->selectionHidden());
  EXPECT_EQ(s.bar->autoHider()->timer().interval(), 600);
}

TEST(SideBar, PinnedPanelsTakeTheirColumnOverTwoRows) {
  struct Case {
    bool rightSide;
    int column;
  };
  for (const Case c : {Case{false, 0}, Case{true, 2}}) {
    SideBarScene s(c.rightSide);
    s.bar->onPinUnpin(0);
    const int at = s.grid->indexOf(s.panel);
    // The four numbers below have no starting value, so the index must be valid before
    // getItemPosition is asked to fill them.
    ASSERT_GE(at, 0) << c.rightSide;
    int row, column, rowSpan, columnSpan;
    s.grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(rowSpan, 2);
    EXPECT_EQ(columnSpan, 1);
  }
}

TEST(SideBar, HoverOpensAnotherTabAfterItsDelayOnlyWhenAllowedAndUnpinned) {
  struct Case {
    const char* name;
    bool hoverOpens;
    bool pinned;
    int pageAfter;
  };
  const Case cases[] = {
      {"hover opens, unpinned", true, false, 1},
      {"hover off", false, false, 0},
      {"pinned", true, true, 0},
  };
  for (const Case& c : cases) {
    SideBarScene s;
    s.bar->onChange(0);  // page 0 open, floating
    if (c.pinned) s.bar->togglePinned();
    s.bar->setHoverOpens(c.hoverOpens);
    s.hover(QEvent::HoverEnter, 1);
    // The timer starts on a pinned bar too: it depends on the hover setting alone. Whether the tab
    // really opens is decided when it runs out, which is why the pinned case ends on page 0.
    EXPECT_EQ(s.bar->hoverTimer().isActive(), c.hoverOpens) << c.name;
    EXPECT_EQ(s.bar->hoverTimer().interval(), ToviraSideBar::kHoverDelayMs) << c.name;
    EXPECT_EQ(s.panel->currentIndex(), 0) << c.name << ": not before the delay";
    // The delay runs out (or never ran); what it does is done then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.bar->hoverTimer().isActive(); }, 30000)) << c.name;
    testsupport::settleEvents();
    EXPECT_EQ(s.panel->currentIndex(), c.pageAfter) << c.name;
    EXPECT_TRUE(s.panel->isVisible()) << c.name;
  }
}

TEST(SideBar, HoveringTheShownTabStartsNoTimer) {
  SideBarScene s;
  s.bar->setHoverOpens(true);
  // The tab under the mouse is both the current one and the one whose page is open, so there is
  // nothing for a hover to switch to.
  s.bar->setCurrentIndex(0);
  s.bar->onChange(0);
  ASSERT_TRUE(s.panel->isVisible());
  s.hover(QEvent::HoverMove, 0);
  EXPECT_FALSE(s.bar->hoverTimer().isActive());
}

TEST(SideBar, UnpinnedPanelHidesAfterTheMouseLeavesUnlessItsFieldHasFocus) {
  struct Case {
    const char* name;
    bool focusInside;
    bool hidden;
  };
  for (const Case c : {Case{"no focus inside", false, true}, Case{"typing inside", true, false}}) {
    SideBarScene s;
    s.bar->onChange(1);
    ASSERT_TRUE(s.panel->isVisible()) << c.name;
    if (c.focusInside) {
      // The field sits on page 1, which onChange(1) has just opened, so it is visible and can take
      // the focus.
      s.field->setFocus();
      QApplication::processEvents();
    }
    QSignalSpy timedOut(s.bar->autoHider(), &ToviraWidgetAutoHider::timedOut);
    s.hoverPanel(QEvent::HoverEnter);
    // Leaving the panel is what sets the hiding delay going.
    s.hoverPanel(QEvent::HoverLeave);
    EXPECT_TRUE(s.panel->isVisible()) << c.name << ": not before the delay";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.bar->autoHider()->timer().isActive(); }, 30000)) << c.name;
    testsupport::settleEvents();
    EXPECT_EQ(s.panel->isHidden(), c.hidden) << c.name;
    // The timer runs out in both cases. With the focus inside, the hider stays silent and the
    // panel stays open, so timedOut means that hiding is due, not merely that the delay is over.
    EXPECT_EQ(timedOut.count(), c.hidden ? 1 : 0) << c.name;
    EXPECT_EQ(s.bar->selectionHidden(), c.hidden) << c.name;
  }
}

TEST(SideBar, FocusMovingOutsideHidesTheFloatingPanel) {
  SideBarScene s;
  auto* outside = new QLineEdit(&s.window);
  outside->move(500, 500);
  // A child added to a window already on screen stays hidden until it is shown, and a hidden field
  // could not take the focus.
  outside->show();
  s.bar->onChange(1);
  s.field->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(s.panel->isVisible());
  outside->setFocus();
  QApplication::processEvents();
  // No hover event was sent and no delay waited for: the focus change alone has closed the panel.
  EXPECT_TRUE(s.panel->isHidden());
}

TEST(SideBar, TabsWithoutPageNeitherSwitchNorPin) {
  SideBarScene s;
  s.bar->onChange(2);
  EXPECT_TRUE(s.panel->isHidden());
  // Tab 2 is Help, which has no page; pinning it leaves both the pinned state and the grid as they
  // were.
  s.bar->onPinUnpin(2);
  EXPECT_FALSE(s.bar->pinned());
  EXPECT_EQ(s.grid->indexOf(s.panel), -1);
}

TEST(SideBar, RestoredTabsTakeTheirPlaceOrTheEndAndKeepTheirToolTips) {
  SideBarScene s;
  EXPECT_EQ(s.bar->tabToolTip(0), QStringLiteral("Scene objects / Double click to pin/unpin"));
  // Tabs are found by the key given last to addSideTab, not by their text, and an unknown key
  // gives -1.
  EXPECT_EQ(s.bar->sideTabIndex(QStringLiteral("lights")), 1);
  EXPECT_EQ(s.bar->sideTabIndex(QStringLiteral("none")), -1);

  // Removed from the middle, it comes back at its place.
  s.bar->removeTab(1);
  // The key is enough: QTabBar forgets a removed tab, so the side bar itself has to remember its
  // tool tip and place.
  s.bar->restoreSideTab(QStringLiteral("lights"));
  EXPECT_EQ(s.bar->sideTabIndex(QStringLiteral("lights")), 1);
  EXPECT_EQ(s.bar->tabToolTip(1), QStringLiteral("Lights / Double click to pin/unpin"));
  s.bar->restoreSideTab(QStringLiteral("lights"));  // present: nothing
  s.bar->restoreSideTab(QStringLiteral("never added"));
  EXPECT_EQ(s.bar->count(), 3);

  // Its position (2) beyond the count of what is left (1): appended.
  s.bar->removeTab(2);
  s.bar->removeTab(1);
  s.bar->restoreSideTab(QStringLiteral("help"));
  EXPECT_EQ(s.bar->count(), 2);
  EXPECT_EQ(s.bar->sideTabIndex(QStringLiteral("help")), 1);
  EXPECT_EQ(s.bar->tabToolTip(1), QStringLiteral("Help / Double click to pin/unpin"));
}

TEST(SideBar, SelectedTabStyles) {
  SideBarScene s;
  s.bar->setSelectedTabStyle(0);
  EXPECT_EQ(s.bar->styleSheet(), QStringLiteral("QTabBar::tab:selected { \tborder-style: hidden; }"));
  EXPECT_TRUE(s.bar->selectionHidden());
  s.bar->setSelectedTabStyle(2);
  // The colours are read from the bar's own palette, so the expected text follows the palette in
  // use.
  const QString highlight = s.bar->palette().color(QPalette::Highlight).name();
  EXPECT_EQ(s.bar->styleSheet(),
            QStringLiteral("QTabBar::tab:selected { color: %1; background-color: %2; border-bottom: 1px solid %1;}")
                .arg(highlight, s.bar->palette().color(QPalette::Base).name()));
  EXPECT_FALSE(s.bar->selectionHidden());
}

TEST(SideTabPage, PagesScrollVerticallyOnlyWhenTightAndSetPageIgnoresUnknownPages) {
  testsupport::testApplication();
  ToviraTab tight(true), loose(false);
  EXPECT_EQ(tight.objectName(), QStringLiteral("sideTab"));
  // addPage returns the layout of the new page, while contentLayout() stays with another page;
  // widgets meant for the new page go into the returned one.
  QGridLayout* second = tight.addPage();
  EXPECT_NE(second, tight.contentLayout());
  EXPECT_EQ(second->spacing(), 10);
  EXPECT_EQ(second->contentsMargins(), QMargins(5, 0, 5, 5));
  tight.setPage(1);
  // There are two pages, so 5 is out of range and the tab stays on page 1.
  tight.setPage(5);
  EXPECT_EQ(tight.pages()->currentIndex(), 1);
  const auto scrollOf = [](ToviraTab& tab) { return tab.pages()->widget(0)->findChild<QScrollArea*>(); };
  ASSERT_NE(scrollOf(tight), nullptr);
  EXPECT_EQ(scrollOf(tight)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The tight page marks its scroll bar with a property; where it was never set, it would read as
  // false.
  EXPECT_TRUE(scrollOf(tight)->verticalScrollBar()->property("tight").toBool());
  EXPECT_NE(scrollOf(tight)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scrollOf(loose)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

}  // namespace
