/*
 * Lays out one object's properties on three tabs, all built in the constructor. The tabs are made
 * the same way: a titled page yields a cursor, controls are added from top to bottom as the cursor
 * moves down, and the finished page goes into the tab widget. The property controls are linked by
 * the application's links manager, while the source objects are edited by a list widget that works
 * on the scene graph.
 */
#include "app/panels/objects/tovira_zorv_fur_widget.h"

#include <QGridLayout>
#include <QIcon>
#include <QTabWidget>
#include <QVBoxLayout>

#include <initializer_list>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/tovira_rollouts.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/scene/graph.h"

// `app`, its links manager and `block` must exist, as the constructor dereferences them; single
// properties may be null.
ToviraZorvFurWidget::ToviraZorvFurWidget(QWidget* parent, ToviraApp* app, zvdx::ZorvFurProperties* block)
    : QWidget(parent), m_app(app), m_block(block) {
  m_tabs = new QTabWidget;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_tabs);

  PropertyUILinksManager& links = *m_app->propertyLinks();
  const auto rows = [&links](PanelGridCursor& cursor, std::initializer_list<zvdx::Property*> properties) {
    // A property the class does not have gets no row rather than a dead control.
    for (zvdx::Property* p : properties)
      if (p) links.createAndLinkUI(cursor, p, PlaceAuto);
  };
  const auto separator = [](PanelGridCursor& cursor) { addSeparatorRow(cursor.grid, cursor.row++); };
  const auto finish = [this](const char* icon, const QString& title, const PanelGridCursor& cursor) {
    finishPropertyTab(m_tabs, QIcon(QString::fromLatin1(icon)), QString(), title, cursor);
  };
  zvdx::ZorvFurProperties& b = *m_block;

  const QString basic = tr("Basic settings");
  // One cursor serves all three tabs, so a page has to be finished before the next one is assigned
  // to it.
  PanelGridCursor page = createTitledPropertyPage(basic);
  rows(page, {b.length_base, b.thickness_base, b.gravity_base, b.bend, b.taper});
  separator(page);
  // Without an object the list is bound to the invalid id rather than left out.
  const zvdx::MovableUID owner = b.object ? b.object->id : zvdx::kInvalidMovableUID;
  // The closing false lets the slot hold several source objects.
  m_sources = new ToviraObjectListWidget(tr("Source objects"), m_app, b.scene,
                                         {zvdx::Graph::kObjectNode, owner, "src_objs"}, false);
  page.grid->addWidget(m_sources, page.row++, 0, 1, 2);
  finish(":/res/icons/basic_settings_icon.svg", basic, page);

  const QString variation = tr("Variation settings");
  page = createTitledPropertyPage(variation);
  rows(page, {b.dir_var, b.length_var, b.thickness_var, b.gravity_var});
  separator(page);
  // Not passed to `rows`, which places everything with PlaceAuto; the null check is therefore
  // repeated here.
  if (b.generate_w_coord) links.createAndLinkUI(page, b.generate_w_coord, PlaceAcross);
  separator(page);
  rows(page, {b.curl_enabled, b.curl_radius, b.curl_angle, b.curl_radius_var});
  finish(":/res/icons/randomize_icon.svg", variation, page);

  const QString stats = tr("Distribution and Stats");
  page = createTitledPropertyPage(stats);
  rows(page, {b.distribution, b.perArea, b.perFace, b.hair_knots, b.segmentLimit});
  separator(page);
  rows(page, {b.stat_gen_time_sec, b.stat_num_gen_strands, b.stat_num_gen_segments, b.stat_num_blases});
  finish(":/res/icons/statistics_icon.svg", stats, page);
}
