// The scatter object's panel: which tabs, separators and lists show for the
// object's settings, as built and as the settings change; the tabs' icons,
// titles and rows; its object lists.
#include <gtest/gtest.h>

#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

#include "app/panels/objects/tovira_morva_scatter_widget.h"
#include "app/wiring/property_ui_links_manager.h"
#include "extension_object_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

namespace paneltest {
namespace {

using ScatterWidget = ToviraMorvaScatterWidget;

// Each test starts with a scatter object of its own, made in the constructor before the test body
// runs. Panels are built over that object's block, so several panels in one test watch the same
// settings.
class ScatterPanel : public ExtensionObjectFixture {
 public:
  ScatterPanel() : object(scatter("Scatter A")) {}
  // settle() runs before the panel is handed out, so the checks described as "as built" look at a
  // panel that has been through it once.
  ScatterWidget* makePanel() {
    auto* panel = new ScatterWidget(host.get(), app.get(), &object->block);
    settle();
    return panel;
  }
  zvdx::Property* find(const char* name) const { return object->properties.find(name); }
  // The value converts to a Variant at the call, so tests pass plain ints and bools.
  void set(const char* name, const zvdx::Variant& value) {
    zvdx::Property* p = find(name);
    // A fatal assertion leaves only this helper, not the test that called it. A misspelt name is
    // reported here and keeps the null pointer from being used, but the calling test runs on with
    // the old value.
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
  }
  // Hidden tabs of the ten, by index.
  static std::vector<int> hiddenTabs(ScatterWidget& panel) {
    // Indexes come out in ascending order and are compared as whole vectors, so expected lists
    // must be ascending too. With the selection at 67 the result is {1, 2, 3}.
    std::vector<int> out;
    for (int i = 0; i < panel.tabWidget()->count(); ++i)
      if (!panel.tabWidget()->isTabVisible(i)) out.push_back(i);
    return out;
  }

  zvdx::MorvaScatterEx* object;
};

// Tab indexes in building order.
enum {
  // These values serve as positions in the panel's QTabWidget, so their order has to match the
  // order in which the panel adds its tabs.
  kCommon,
  kSpline,
  kSurface,
  kSlope,
  kVolume,
  kTranslate,
  kRotation,
  kLookAt,
  kScale,
  kAreas,
  // Counting from zero makes this 10. It sizes the title table and is compared with the real tab
  // count, so a new tab needs its enumerator before this one.
  kTabCount
};

// Every selection is checked on two panels: one kept open through all changes, and one built after
// the change. The first proves that the panel reacts, the second that the constructor reads the
// current value.
TEST_F(ScatterPanel, OnlyTheTabsOfTheScatteringKindShow) {
  struct Case {
    const char* name;
    int32_t selection;
    std::vector<int> hidden;
  };
  // The order matters for the kept panel. Going from 66 to 67 hides surface and slope and brings
  // volume back, 68 swaps volume for spline, and 0 hides the last of the four. The final 66 shows
  // that tabs come back after an unknown value had hidden them.
  const Case cases[] = {
      {"surface", 66, {kSpline, kVolume}},
      {"volume", 67, {kSpline, kSurface, kSlope}},
      {"spline", 68, {kSurface, kSlope, kVolume}},
      {"a value below the three", 0, {kSpline, kSurface, kSlope, kVolume}},
      {"a value above the three", 69, {kSpline, kSurface, kSlope, kVolume}},
      {"surface again", 66, {kSpline, kVolume}},
  };
  ScatterWidget* panel = makePanel();
  // The accessors return tab indexes. Checking them against the enum first ties the panel's own
  // numbering to the lists in the cases above.
  EXPECT_EQ(panel->splineTab(), kSpline);
  EXPECT_EQ(panel->surfaceTab(), kSurface);
  EXPECT_EQ(panel->slopeTab(), kSlope);
  EXPECT_EQ(panel->volumeTab(), kVolume);
  EXPECT_EQ(hiddenTabs(*panel), (std::vector<int>{kSpline, kVolume})) << "a new object scatters on surfaces";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("common.scatteringSelection", c.selection);
    // Nothing calls settle() between the change and this check, so the tabs have to follow within
    // setValue() itself.
    EXPECT_EQ(hiddenTabs(*panel), c.hidden) << "following the change";
    ScatterWidget* fresh = makePanel();
    EXPECT_EQ(hiddenTabs(*fresh), c.hidden) << "as built";
    // Deleting the fresh panel here leaves just the kept one to react to the next selection.
    delete fresh;
  }
  // A change of another property leaves the tabs alone.
  set("common.scatteringSelection", 67);
  // Selection 67 hides the surface tab, and it is forced visible by hand. If a change of seed made
  // the panel work out its tabs again, the tab would be hidden once more and the last check would
  // fail.
  panel->tabWidget()->setTabVisible(kSurface, true);
  set("common.seed", 12);
  EXPECT_TRUE(panel->tabWidget()->isTabVisible(kSurface));
}

// The title must appear twice, as the tab's tooltip and as a label on the page, while the tab's
// own text stays empty and only the icon shows.
TEST_F(ScatterPanel, TabsCarryIconsAndTitlesButNoTexts) {
  struct Tab {
    const char* title;
    const char* icon;
  };
  const Tab tabs[kTabCount] = {
      {"Common settings", ":/res/icons/basic_settings_icon.svg"},
      {"Spline scattering", ":/res/icons/spline_icon.svg"},
      {"Surface scattering", ":/res/icons/surface_icon.svg"},
      {"Slope and altitude limits", ":/res/icons/elevation_icon.svg"},
      {"Volume scattering", ":/res/icons/volume_icon.svg"},
      {"Translate", ":/res/icons/move.svg"},
      {"Rotation", ":/res/icons/rotate.svg"},
      {"Look at", ":/res/icons/look_at_target_icon.svg"},
      {"Scale", ":/res/icons/scale.svg"},
      {"Areas", ":/res/icons/area_icon.svg"},
  };
  ScatterWidget* panel = makePanel();
  QTabWidget* widget = panel->tabWidget();
  // This is fatal because the loop below indexes both the table and the widget up to kTabCount.
  ASSERT_EQ(widget->count(), kTabCount);
  EXPECT_EQ(panel->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  for (int i = 0; i < kTabCount; ++i) {
    SCOPED_TRACE(tabs[i].title);
    EXPECT_EQ(widget->tabText(i), QString());
    EXPECT_EQ(widget->tabToolTip(i), QString::fromUtf8(tabs[i].title));
    const QImage shown = widget->tabIcon(i).pixmap(16, 16).toImage();
    // Two icons that fail to load would both give null images, and those compare equal. This check
    // keeps the comparison below from passing on nothing.
    ASSERT_FALSE(shown.isNull()) << "the icon draws";
    // QIcon has no equality operator, so both icons are drawn at the same size and compared pixel
    // by pixel.
    EXPECT_EQ(shown, QIcon(QString::fromUtf8(tabs[i].icon)).pixmap(16, 16).toImage());
    QLabel* title = titleOf(widget->widget(i));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QString::fromUtf8(tabs[i].title));
  }
}

// Two checks work together. The texts show that each listed property has its row on the right
// page, and the number of live links shows that no control is bound twice or left out of the
// table.
TEST_F(ScatterPanel, EachTabBindsItsRowsOnce) {
  struct Tab {
    int index;
    std::vector<const char*> properties;
    // Captions belong to no property of their own, so they are looked up as text and left out of
    // the link count.
    std::vector<const char*> captions;  // list labels and stepping texts
  };
  const Tab tabs[] = {
      {kCommon,
       {"common.scatteringSelection", "common.instanceCountLimit", "common.seed",
        "common.collisionDetection.avoidCollisions", "common.collisionDetection.strictness",
        "include_children_of_models"},
       {"Distribute-on target objects", "Instanced model objects"}},
      {kSpline,
       {"splineScattering.spacing", "splineScattering.jitter", "splineScattering.offset",
        "splineScattering.followAmount"},
       {}},
      {kSurface,
       {"surfaceScattering.mode", "surfaceScattering.randomScattering.instanceCount",
        "surfaceScattering.randomScattering.useDensity", "surfaceScattering.randomScattering.edgeSize",
        "surfaceScattering.uvScattering.pattern", "surfaceScattering.uvScattering.planarMapping",
        "surfaceScattering.uvScattering.uvLock", "surfaceScattering.uvScattering.spacing.u",
        "surfaceScattering.uvScattering.spacing.v", "surfaceScattering.uvScattering.jitter.u",
        "surfaceScattering.uvScattering.jitter.v", "surfaceScattering.uvScattering.offset.u",
        "surfaceScattering.uvScattering.offset.v", "edge_trimming_enabled"},
       {}},
      {kSlope,
       {"surfaceScattering.slopeLimitation.enabled", "surfaceScattering.slopeLimitation.upMode",
        "surfaceScattering.slopeLimitation.upToNormalAngleFrom",
        "surfaceScattering.slopeLimitation.upToNormalAngleTo", "surfaceScattering.altitudeLimitation.enabled",
        "surfaceScattering.altitudeLimitation.limitMode", "surfaceScattering.altitudeLimitation.from",
        "surfaceScattering.altitudeLimitation.to"},
       {}},
      {kVolume,
       {"volumeRandomScattering.instanceCount", "volumeRandomScattering.useDensity",
        "volumeRandomScattering.edgeSize"},
       {}},
      {kTranslate,
       {"transforms.translation.from.x", "transforms.translation.to.x", "transforms.translation.from.y",
        "transforms.translation.to.y", "transforms.translation.from.z", "transforms.translation.to.z",
        "transforms.translation.stepSize", "transforms.translation.stepAxes.x",
        "transforms.translation.stepAxes.y", "transforms.translation.stepAxes.z"},
       {"Apply stepping distance for:"}},
      {kRotation,
       {"transforms.rotation.normalAlignment", "transforms.rotation.from.x", "transforms.rotation.to.x",
        "transforms.rotation.from.y", "transforms.rotation.to.y", "transforms.rotation.from.z",
        "transforms.rotation.to.z", "transforms.rotation.stepSize", "transforms.rotation.stepAxes.x",
        "transforms.rotation.stepAxes.y", "transforms.rotation.stepAxes.z", "transforms_rotation_preserve"},
       {"Apply stepping angle for:"}},
      {kLookAt,
       {"transforms.rotation.lookAt.enabled", "msg_look_at_use_external", "look_at_models_orientation_axis",
        "look_at_models_orientation_axis_invert", "transforms.rotation.lookAt.horizontal",
        "transforms.rotation.lookAt.falloffDistance"},
       {}},
      {kScale,
       {"transforms.scale.uniform", "transforms.scale.from.x", "transforms.scale.to.x",
        "transforms.scale.from.y", "transforms.scale.to.y", "transforms.scale.from.z",
        "transforms.scale.to.z", "transforms.scale.stepSize", "transforms.scale.stepAxes.x",
        "transforms.scale.stepAxes.y", "transforms.scale.stepAxes.z", "transforms_scale_preserve"},
       {"Apply stepping percentage for:"}},
      {kAreas,
       {"areaIncExc.near", "areaIncExc.far", "areaIncExc.scale", "areaIncExc.density",
        "areaIncExc.projection"},
       {"Include", "Exclude"}},
  };
  // The count is taken before the panel exists, so links made earlier by anything else cancel out
  // in the difference.
  const int before = app->propertyLinks()->liveLinks();
  ScatterWidget* panel = makePanel();
  size_t bound = 0;
  for (const Tab& tab : tabs) {
    SCOPED_TRACE(tab.index);
    const QStringList texts = textsOf(panel->tabWidget()->widget(tab.index));
    for (const char* name : tab.properties) {
      const zvdx::Property* p = find(name);
      // The value chosen below is a temporary copy, because the other branch of the conditional is
      // a new Variant. Binding it to a const reference keeps it alive to the end of the loop body.
      ASSERT_NE(p, nullptr) << name;
      // The message row shows its value, every other row its label.
      const zvdx::Variant& shown = p->desc->flags & zvdx::PropertyDesc::ReadOnly ? p->value : zvdx::Variant();
      // An empty Variant is not a string, so ordinary rows fall through to the label. A read-only
      // property whose value is not a string would do the same.
      const QString text = QString::fromUtf8(shown.type == zvdx::Variant::String ? shown.stringValue().ptr()
                                                                                 : p->desc->label.ptr());
      // A label followed by one space is accepted as well as the exact label. Because this only
      // asks whether the text occurs, two properties with the same label could be satisfied by a
      // single row; the count at the end catches that.
      EXPECT_TRUE(texts.contains(text) || texts.contains(text + QStringLiteral(" ")))
          << name << " shows " << text.toStdString();
    }
    for (const char* caption : tab.captions)
      EXPECT_TRUE(texts.contains(QString::fromUtf8(caption))) << caption;
    bound += tab.properties.size();
  }
  // The table lists 80 properties over the ten tabs, so the panel must add exactly 80 links. A row
  // added to the panel needs its entry in the table.
  EXPECT_EQ(app->propertyLinks()->liveLinks() - before, int(bound)) << "one control per row, no other";
}

// The separators depend on the uniform switch alone. The list needs look-at to be on and the
// external target to be off, so "look-at from the host" hides it although look-at is enabled.
TEST_F(ScatterPanel, SeparatorsAndTheLookAtListFollowTheirSwitches) {
  struct Case {
    const char* name;
    bool uniform, lookAt, external;
    bool separatorsShown, listShown;
  };
  const Case cases[] = {
      {"per-axis scale, no look-at", false, false, false, true, false},
      {"uniform scale", true, false, false, false, false},
      {"look-at picked here", false, true, false, true, true},
      {"look-at from the host", false, true, true, true, false},
      {"host target without look-at", true, false, true, false, false},
      {"back to per-axis with look-at", false, true, false, true, true},
  };
  ScatterWidget* panel = makePanel();
  ASSERT_NE(panel->ySeparator(), nullptr);
  ASSERT_NE(panel->zSeparator(), nullptr);
  ASSERT_NE(panel->lookAtList(), nullptr);
  EXPECT_NE(panel->ySeparator(), panel->zSeparator());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("transforms.scale.uniform", c.uniform);
    set("transforms.rotation.lookAt.enabled", c.lookAt);
    // This switch is written as an integer, 0 or 1, while the two above are written as bools.
    object->block.look_at_use_external->setValue(zvdx::Variant(int32_t(c.external)));
    // The braced list is complete before the first pass, so makePanel() and its settle() have
    // already run when the kept panel is checked.
    for (ScatterWidget* p : {panel, makePanel()}) {
      // isHidden() reports the widget's own state, whereas isVisible() is also false when a parent
      // is not shown.
      EXPECT_EQ(!p->ySeparator()->isHidden(), c.separatorsShown);
      EXPECT_EQ(!p->zSeparator()->isHidden(), c.separatorsShown);
      EXPECT_EQ(!p->lookAtList()->isHidden(), c.listShown);
      // Only the panel built for this case is deleted; the kept one is needed for the following
      // cases.
      if (p != panel) delete p;
    }
  }
}

// After matching the five lists to their slots, the test makes one pick that is accepted and one
// that is refused, and compares the members and the undo history after both.
TEST_F(ScatterPanel, ListsEditTheObjectsSlots) {
  struct List {
    const char* slot;
    bool single;
  };
  const List lists[] = {
      {"targets", false}, {"models", false}, {"look_at", true}, {"area_inc", false}, {"area_exc", false}};
  ScatterWidget* panel = makePanel();
  EXPECT_EQ(panel->findChildren<ToviraObjectListWidget*>().size(), 5);
  for (const List& l : lists) {
    SCOPED_TRACE(l.slot);
    ToviraObjectListWidget* list = listOn(*panel, l.slot);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ownerId(), object->id);
    EXPECT_EQ(list->isSingleItem(), l.single);
  }
  // The accessor and the lookup by slot must give the same widget, since the picks further down go
  // through the accessor.
  EXPECT_EQ(listOn(*panel, "look_at"), panel->lookAtList());
  EXPECT_EQ(panel->lookAtList()->label(), nullptr) << "no caption";

  ToviraObjectListWidget* targets = listOn(*panel, "targets");
  targets->pickButton()->click();
  ASSERT_TRUE(targets->isPicking());
  targets->pickObject(crate, false);
  // The members are read straight after the pick, before settle(), while the list's displayed rows
  // are read only after it.
  EXPECT_EQ(membersOf(*object, "targets"), (Members{{crate, 0}}));
  EXPECT_EQ(steps(), 1);
  ASSERT_NE(history().newestDone(), nullptr);
  EXPECT_STREQ(history().newestDone()->name(), "Modify object list");
  settle();
  EXPECT_EQ(rows(*listOn(*panel, "targets")), QStringList{"Crate"});

  // A target the scene file set stays; the user is told why.
  scene.graph.connect(source(sphere), slotOf(*object, "look_at"), 1);
  panel->lookAtList()->pickButton()->click();
  ASSERT_TRUE(panel->lookAtList()->isPicking());
  panel->lookAtList()->pickObject(floor, false);
  // The 1 passed to connect() comes back as the second number here, where the picked crate had 0.
  // The refused pick leaves the sphere in place, and the step count stays at 1 from the earlier
  // pick.
  EXPECT_EQ(membersOf(*object, "look_at"), (Members{{sphere, 1}}));
  EXPECT_EQ(steps(), 1);
  EXPECT_TRUE(status().startsWith(QStringLiteral("WARNING: Only a single item is allowed")))
      << status().toStdString();
}

}  // namespace
}  // namespace paneltest
