/*
 * Builds property pages and turns them into tabs. A page is a widget with a grid, and the cursor
 * returned with it carries the grid, the next free row and the scroll area, if there is one. Rows
 * are added through that cursor before finishPropertyTab closes the page, since its stretching
 * spacer takes the cursor's row.
 */
#include "app/wiring/property_pages.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>

#include <cstring>

#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"

PanelGridCursor createPropertyPage(bool scrollable) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setSpacing(4);
  grid->setContentsMargins(4, 4, 4, 4);
  PanelGridCursor cursor(grid);
  if (scrollable) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setFrameShadow(QFrame::Plain);
    area->setWidgetResizable(true);
    area->setWidget(page);
    cursor.scrollArea = area;
  }
  return cursor;
}

PanelGridCursor createTitledPropertyPage(const QString& title) {
  PanelGridCursor cursor = createPropertyPage(false);
  auto* label = new QLabel(title);
  label->setObjectName(QStringLiteral("tabLabel"));
  cursor.grid->addWidget(label, cursor.row++, 0, 1, 2);
  return cursor;
}

int finishPropertyTab(QTabWidget* tabs, const QIcon& icon, const QString& title, const QString& toolTip,
                      const PanelGridCursor& cursor) {
  cursor.grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), cursor.row, 0, 1, 2);
  // The outermost widget must become the tab. With a scroll area the page is already its child,
  // and adding the page itself would take it out of the area.
  QWidget* tab = cursor.scrollArea ? static_cast<QWidget*>(cursor.scrollArea) : cursor.grid->parentWidget();
  const int index = tabs->addTab(tab, icon, title);
  tabs->setTabToolTip(index, toolTip);
  return index;
}

int addSplineScatteringTab(QTabWidget* tabs, const QIcon& icon, const QString& title, const QString& text,
                           PropertyUILinksManager& links, const zvdx::PropertyList& properties) {
  PanelGridCursor cursor = createTitledPropertyPage(text);
  static const char prefix[] = "splineScattering.";
  for (int i = 0; i < properties.count(); ++i) {
    zvdx::Property* p = properties[i];
    const char* name = p && p->desc ? p->desc->name.ptr() : nullptr;
    // The compared length leaves out the terminating zero: 17 characters. Null entries and
    // properties without a description or name are skipped.
    if (name && std::strncmp(name, prefix, sizeof prefix - 1) == 0) links.createAndLinkUI(cursor, p);
  }
  return finishPropertyTab(tabs, icon, title, text, cursor);
}
