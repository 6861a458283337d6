#pragma once
// Property pages: a grid of label and editor rows, optionally in a scroll
// area, that becomes a tab of a tab widget. Rows are added through the page's
// cursor; the property links create and link their editors.
#include <QString>

#include "app/wiring/property_ui_links_manager.h"

class QIcon;
class QTabWidget;

namespace zvdx {
class PropertyList;
}

// A new page below its spacer row, with slider-spinners for numbers; with
// `scrollable` the page sits in a frameless scroll area the cursor records.
PanelGridCursor createPropertyPage(bool scrollable);
// A page without scroll area whose first row is the title label.
PanelGridCursor createTitledPropertyPage(const QString& title);
// Keeps the rows at the top of a taller tab, adds the page (or its scroll
// area) as a tab with the tool tip, and answers the tab's index.
int finishPropertyTab(QTabWidget* tabs, const QIcon& icon, const QString& title, const QString& toolTip,
                      const PanelGridCursor& cursor);
// A titled tab with a row for each "splineScattering." property of the list.
int addSplineScatteringTab(QTabWidget* tabs, const QIcon& icon, const QString& title, const QString& text,
                           PropertyUILinksManager& links, const zvdx::PropertyList& properties);
