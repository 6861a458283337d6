// The fur panel: its three tabs and their rows, the properties it leaves
// out, its source list and the statistics the object writes.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <vector>

#include "app/panels/objects/tovira_zorv_fur_widget.h"
#include "app/wiring/property_ui_links_manager.h"
#include "extension_object_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

namespace paneltest {
namespace {

using FurWidget = ToviraZorvFurWidget;

// Holds one fur object whose property block is shared by panel and test: the panel binds controls
// to the block, and the tests write to it or compare its labels with what is shown.
class FurPanel : public ExtensionObjectFixture {
 public:
  FurPanel() : object(fur("Fur A")) {}
  // settle() runs the work posted during construction, so a test sees finished rows and later
  // refreshes come from its own changes.
  FurWidget* makePanel() {
    auto* panel = new FurWidget(host.get(), app.get(), &object->block);
    settle();
    return panel;
  }
  // Takes the text from the property's own description, so the tests compare rows with the source
  // of the label instead of a second copy of it.
  QString label(const zvdx::Property* p) const { return QString::fromUtf8(p->desc->label.ptr()); }
  zvdx::ZorvFurEx* object;
};

// Labels alone would miss an extra control, and a count alone would miss a wrong one. The test
// therefore looks for each expected label on its tab and then compares the total of property
// links.
TEST_F(FurPanel, ThreeTabsBindTheirRowsAndLeaveTheRestOut) {
  const zvdx::ZorvFurProperties& b = object->block;
  struct Tab {
    const char* title;
    const char* icon;
    std::vector<zvdx::Property*> rows;
  };
  const Tab tabs[] = {
      {"Basic settings",
       ":/res/icons/basic_settings_icon.svg",
       {b.length_base, b.thickness_base, b.gravity_base, b.bend, b.taper}},
      {"Variation settings",
       ":/res/icons/randomize_icon.svg",
       {b.dir_var, b.length_var, b.thickness_var, b.gravity_var, b.generate_w_coord, b.curl_enabled,
        b.curl_radius, b.curl_angle, b.curl_radius_var}},
      {"Distribution and Stats",
       ":/res/icons/statistics_icon.svg",
       {b.distribution, b.perArea, b.perFace, b.hair_knots, b.segmentLimit, b.stat_gen_time_sec,
        b.stat_num_gen_strands, b.stat_num_gen_segments, b.stat_num_blases}},
  };
  // The links are counted before the panel exists, so only the difference belongs to it.
  const int before = app->propertyLinks()->liveLinks();
  FurWidget* panel = makePanel();
  QTabWidget* widget = panel->tabWidget();
  ASSERT_EQ(widget->count(), 3);
  QStringList all;
  size_t bound = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(tabs[i].title);
    // The tabs show icons only; their titles appear in the tool tip and in the heading on the
    // page.
    EXPECT_EQ(widget->tabText(i), QString());
    EXPECT_EQ(widget->tabToolTip(i), QString::fromUtf8(tabs[i].title));
    const QImage shown = widget->tabIcon(i).pixmap(16, 16).toImage();
    // A missing icon would give a null image on both sides of the comparison below, and two null
    // images are equal.
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, QIcon(QString::fromUtf8(tabs[i].icon)).pixmap(16, 16).toImage());
    ASSERT_NE(titleOf(widget->widget(i)), nullptr);
    EXPECT_EQ(titleOf(widget->widget(i))->text(), QString::fromUtf8(tabs[i].title));
    const QStringList texts = textsOf(widget->widget(i));
    for (const zvdx::Property* p : tabs[i].rows) {
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(texts.contains(label(p))) << p->desc->name.ptr();
    }
    all += texts;
    bound += tabs[i].rows.size();
  }
  // The tabs hold 5, 9 and 9 properties, so the panel must add exactly 23 links.
  EXPECT_EQ(app->propertyLinks()->liveLinks() - before, int(bound)) << "no control beyond the rows";
  // These properties exist on the object but must not appear. The null check comes first because
  // label() reads through the pointer.
  for (const zvdx::Property* p : {b.enabled, b.scale, b.gravity_vector, b.debug_isolate_shard_idx}) {
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(all.contains(label(p))) << p->desc->name.ptr() << " has no control";
  }

  ToviraObjectListWidget* sources = panel->sourceList();
  ASSERT_NE(sources, nullptr);
  // The accessor and the lookup by slot name must agree on one widget, and the search through the
  // children shows that there is no second list.
  EXPECT_EQ(listOn(*panel, "src_objs"), sources);
  EXPECT_EQ(panel->findChildren<ToviraObjectListWidget*>().size(), 1);
  EXPECT_TRUE(widget->widget(0)->isAncestorOf(sources));
  EXPECT_EQ(sources->ownerId(), object->id);
  EXPECT_FALSE(sources->isSingleItem());
  ASSERT_NE(sources->label(), nullptr);
  EXPECT_EQ(sources->label()->text(), QStringLiteral("Source objects"));
  // The list ignores picks until it is in pick mode, which the button starts here as a user would.
  sources->pickButton()->click();
  ASSERT_TRUE(sources->isPicking());
  sources->pickObject(crate, false);
  sources->pickObject(sphere, false);
  EXPECT_EQ(membersOf(*object, "src_objs"), (Members{{crate, 0}, {sphere, 0}}));
  // Each pick is a step of its own, so two objects give two.
  EXPECT_EQ(steps(), 2);
}

// The object writes its statistics itself, so the rows must follow a change of property without
// any edit by the user and without a step in the history.
TEST_F(FurPanel, StatisticsFollowWhatTheObjectWritesAfterOneRefresh) {
  const zvdx::ZorvFurProperties& b = object->block;
  struct Case {
    const char* name;
    zvdx::Property* property;
    zvdx::Variant value;
    const char* shown;
  };
  // The texts fix the format: 1.25 shows three decimals and a unit, and 1000000 gets a comma
  // between groups of three digits. The last case writes strands again, so its row must go from
  // 125,000 back to 0.
  const Case cases[] = {
      {"generation time", b.stat_gen_time_sec, zvdx::Variant(1.25f), "1.250 s"},  // with its unit
      {"strands", b.stat_num_gen_strands, zvdx::Variant(int32_t(125000)), "125,000"},
      {"segments", b.stat_num_gen_segments, zvdx::Variant(int32_t(1000000)), "1,000,000"},
      {"geometry blocks", b.stat_num_blases, zvdx::Variant(int32_t(3)), "3"},
      {"strands back to none", b.stat_num_gen_strands, zvdx::Variant(int32_t(0)), "0"},
  };
  // Built before any value is written, so the shown values can come only from a refresh and not
  // from construction.
  FurWidget* panel = makePanel();
  // Finds a row by its visible label and reads the cell in column 1 of the same grid row, so it
  // needs no access to the panel's private controls.
  const auto valueText = [panel](const zvdx::Property* p) -> QString {
    // The row's value sits right of the label that names it.
    for (QLabel* l : panel->findChildren<QLabel*>()) {
      if (l->text() != QString::fromUtf8(p->desc->label.ptr()) || !l->parentWidget()) continue;
      auto* grid = qobject_cast<QGridLayout*>(l->parentWidget()->layout());
      int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
      // A label may sit in a layout nested inside the grid. indexOf then gives -1, which is no
      // valid index for getItemPosition.
      if (!grid || grid->indexOf(l) < 0) continue;
      grid->getItemPosition(grid->indexOf(l), &row, &column, &rowSpan, &columnSpan);
      QLayoutItem* item = grid->itemAtPosition(row, 1);
      auto* value = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
      if (value) return value->text().trimmed();
    }
    // This text matches no expected value, so a missing row fails the comparison and says why.
    return QStringLiteral("<no row>");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.property, nullptr);
    const QString before = valueText(c.property);
    c.property->setValue(c.value);
    // The old text is compared instead of a fixed one, because the fifth case starts from a value
    // that an earlier case left.
    EXPECT_EQ(valueText(c.property), before) << "the row waits for the posted refresh";
    settle();
    EXPECT_EQ(valueText(c.property), QString::fromUtf8(c.shown));
  }
  EXPECT_EQ(steps(), 0) << "the object's own writes are no steps";
}

}  // namespace
}  // namespace paneltest
