// Property pages: the page's grid and cursor, the scroll area, titled pages,
// the tab that keeps its rows at the top, and the spline-scattering tab that
// links only its own properties.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>

#include <cstdlib>
#include <memory>

#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"

namespace {

TEST(CreatePropertyPage, APageStartsBelowItsSpacerRowAndScrollsWhenAsked) {
  // Qt widgets need an application object, so this comes before the first one is created.
  testsupport::testApplication();
  for (bool scrollable : {false, true}) {
    SCOPED_TRACE(scrollable ? "scrollable" : "plain");
    const PanelGridCursor cursor = createPropertyPage(scrollable);
    ASSERT_NE(cursor.grid, nullptr);
    // Nothing else owns the new page, so the test must delete its outermost widget. A scroll area
    // owns the page inside it, so in the scrollable form deleting the area frees both.
    std::unique_ptr<QWidget> owner(cursor.scrollArea ? static_cast<QWidget*>(cursor.scrollArea)
                                                     : cursor.grid->parentWidget());
    EXPECT_EQ(cursor.row, 1);
    EXPECT_EQ(cursor.flags, 0x10) << "slider-spinners for numbers";
    EXPECT_EQ(cursor.grid->spacing(), 4);
    EXPECT_EQ(cursor.grid->contentsMargins(), QMargins(4, 4, 4, 4));
    EXPECT_NE(cursor.grid->itemAtPosition(0, 1), nullptr) << "the spacer row";
    EXPECT_EQ(cursor.scrollArea != nullptr, scrollable);
    if (scrollable) {
      EXPECT_EQ(cursor.scrollArea->widget(), cursor.grid->parentWidget());
      EXPECT_TRUE(cursor.scrollArea->widgetResizable());
      EXPECT_EQ(cursor.scrollArea->frameShape(), QFrame::NoFrame);
    }
  }
}

// In a window 700 pixels high, a grid with nothing below its rows to take the spare height would
// spread three short rows over it. Both kinds of page have to come out of finishPropertyTab() with
// the rows packed.
TEST(FinishPropertyTab, ATabTallerThanItsRowsKeepsThemAtTheTop) {
  testsupport::testApplication();
  for (bool scrollable : {false, true}) {
    SCOPED_TRACE(scrollable ? "scrollable" : "plain");
    QTabWidget tabs;
    // With a tab already present, the finished one must get index 1, which a default of 0 could
    // not pass for.
    tabs.addTab(new QWidget, QStringLiteral("First"));
    PanelGridCursor cursor = scrollable ? createPropertyPage(true) : createTitledPropertyPage(QStringLiteral("Page"));
    QLabel* rows[3];
    for (QLabel*& r : rows) {
      r = new QLabel(QStringLiteral("row"));
      // Moving the row along leaves the cursor on the first free row, where finishPropertyTab()
      // receives it.
      cursor.grid->addWidget(r, cursor.row++, 0, 1, 2);
    }
    const int index = finishPropertyTab(&tabs, QIcon(), QStringLiteral("Settings"), QStringLiteral("Tip"), cursor);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("Settings"));
    EXPECT_EQ(tabs.tabToolTip(1), QStringLiteral("Tip"));
    EXPECT_EQ(tabs.widget(1), scrollable ? static_cast<QWidget*>(cursor.scrollArea) : cursor.grid->parentWidget());
    tabs.resize(300, 700);
    tabs.setCurrentIndex(1);
    tabs.show();
    // Positions are settled only once the window is shown and its layout events have run;
    // measuring earlier would give meaningless numbers.
    QApplication::processEvents();
    // Converts the last row's bottom edge to the tab's coordinates, because in the scrollable form
    // the label sits several widgets deep.
    const int lastBottom = rows[2]->mapTo(tabs.widget(1), QPoint(0, rows[2]->height())).y();
    EXPECT_LT(lastBottom, 150) << "the rows stay together at the top";
    // The grid's spacing of 4 plus one pixel of tolerance: labels 16 pixels high may start at most
    // 21 pixels apart.
    EXPECT_LE(rows[1]->y() - rows[0]->y(), rows[0]->height() + 4 + 1);
  }
}

TEST(CreateTitledPropertyPage, TheTitleRowSpansBothColumns) {
  testsupport::testApplication();
  const PanelGridCursor cursor = createTitledPropertyPage(QStringLiteral("Spline scattering"));
  std::unique_ptr<QWidget> page(cursor.grid->parentWidget());
  EXPECT_EQ(cursor.scrollArea, nullptr);
  // Row 0 is the spacer and row 1 the title, so 2 is the first free row.
  EXPECT_EQ(cursor.row, 2);
  auto* label = page->findChild<QLabel*>(QStringLiteral("tabLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Spline scattering"));
  int row = -1, column = -1, rows = 0, columns = 0;
  cursor.grid->getItemPosition(cursor.grid->indexOf(label), &row, &column, &rows, &columns);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(columns, 2);
}

TEST(AddSplineScatteringTab, LinksARowForEachSplineScatteringPropertyOnly) {
  testsupport::testApplication();
  testsupport::TempFolder folder;
  // Set before the application is built, so that what it looks up under the data home goes to the
  // temporary folder.
  setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  ToviraApp app;
  zvdx::PropertyDescriptionsManager descs;
  zvdx::PropertyClassSpec pageClass;
  pageClass.className = descs.getClass("ScatterPageTest");
  for (const char* name : {"count", "splineScattering.spacing", "seed", "splineScattering.offset"}) {
    zvdx::PropertyDesc* d = descs.addPropertyDesc(pageClass, -1, name, zvdx::Variant(1.0f), nullptr);
    // Each label repeats the property's name, so the texts on the page show which properties got a
    // row.
    d->setLabel(name);
  }
  zvdx::PropertyOwner owner;
  owner.className = pageClass.className;
  ASSERT_TRUE(descs.createProperties(pageClass.className, owner.properties, nullptr));
  QTabWidget tabs;
  // The application may hold links of its own already, so only the difference is checked: two of
  // the four names begin with "splineScattering.".
  const int before = app.propertyLinks()->liveLinks();
  const int index = addSplineScatteringTab(&tabs, QIcon(), QStringLiteral("Spline"),
                                           QStringLiteral("Scatter along splines"), *app.propertyLinks(),
                                           owner.properties);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(app.propertyLinks()->liveLinks() - before, 2);
  EXPECT_EQ(tabs.tabText(0), QStringLiteral("Spline"));
  EXPECT_EQ(tabs.tabToolTip(0), QStringLiteral("Scatter along splines"));
  auto* title = tabs.widget(0)->findChild<QLabel*>(QStringLiteral("tabLabel"));
  ASSERT_NE(title, nullptr);
  // The title on the page is the tooltip's text, not the shorter tab text.
  EXPECT_EQ(title->text(), QStringLiteral("Scatter along splines"));
  QStringList labels;
  for (QLabel* l : tabs.widget(0)->findChildren<QLabel*>()) labels << l->text();
  EXPECT_FALSE(labels.join(QLatin1Char(' ')).contains(QStringLiteral("seed")));
  // The property list is destroyed before the application, so its links are removed while both
  // still exist.
  app.propertyLinks()->unlinkProperties(owner.properties, nullptr);
}

}  // namespace
