// The "Render settings" tab: the renderer core's options as linked
// controls on an Advanced page (every option the user may tune) and a Basic
// page (a short selection of the same options). Both pages link the same
// option objects, so each follows the other on the link manager's refresh.
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStackedWidget>

#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/mainwindow/option_tab_rows.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

using option_rows::cursorAt;
using option_rows::Place;
using option_rows::placementOf;
using option_rows::TabRow;

struct TabSection {
  // Translated by fillPage when the section is added.
  const char* title;
  // Whether the section starts unfolded.
  bool expanded;
  // Laid out in this order. The option name of a row is both the key for finding the property and
  // the key of its link in m_renderTabLinks. A Pair row takes the row after it as its partner, so
  // the two have to stay adjacent.
  std::vector<TabRow> rows;
};

// Where the reservoir resampling rows (one GPU) or the warning (several)
// go: right after this option.
constexpr const char* kReservoirOption = "use_rtxdi";

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// In a Pair such as enable_gi with num_gi_bounces, only the option name of the second row is used;
// its own place and indent have no effect.
const std::vector<TabSection>& advancedSections() {
  static const std::vector<TabSection> sections = {
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Rendering"),
       true,
       {{"noise_threshold", Place::Full, false},
        {"num_total_bounces", Place::Full, false},
        {"firefly_filter", Place::Full, false},
        {"firefly_filter_weighted", Place::Left, true},
        {"firefly_filter_large", Place::Right, false},
        {"animated_noise_pattern", Place::Full, false},
        {"enable_rr_termination", Place::Full, false},
        {"rr_min_term_prob", Place::Auto, true},
        {"rr_max_term_prob", Place::Auto, true},
        {"enable_dlss_full_refl", Place::Full, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Lighting"),
       true,
       {{"enable_gi", Place::Pair, true},
        {"num_gi_bounces", Place::Auto, false},
        {"enable_refl_caustics", Place::Auto, true},
        {"enable_lights", Place::Pair, true},
        {"global_light_mult", Place::Auto, false},
        {"env_use_importance_sampling", Place::Full, false},
        {"lc_enabled", Place::Full, false},
        {"lc_cell_size", Place::Auto, true},
        {"lc_sample_limit", Place::Auto, true},
        {"lc_retrace_threshold", Place::Auto, true},
        {"enable_light_tree", Place::Pair, true},
        {"light_tree_num_samples", Place::Auto, false},
        {kReservoirOption, Place::Full, false},
        {"clamp_sec_intensity", Place::Pair, true},
        {"max_sec_intensity", Place::Auto, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Materials"),
       true,
       {{"enable_clip_opacity_maps", Place::Full, false},
        {"enable_refl", Place::Left, false},
        {"enable_coat", Place::Right, false},
        {"num_refl_bounces", Place::Auto, true},
        {"enable_refr", Place::Pair, true},
        {"num_refr_bounces", Place::Auto, false},
        {"enable_emission", Place::Pair, true},
        {"emission_mult", Place::Auto, false},
        {"enable_bump", Place::Pair, true},
        {"global_bump_mult", Place::Auto, false},
        {"enable_normal_maps", Place::Pair, true},
        {"global_normal_map_mult", Place::Auto, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Textures"),
       true,
       {{"use_shading_graphs", Place::Auto, false},
        {"use_shading_graphs_glossy_and_gi", Place::Full, false},
        {"use_shading_graphs_bump_and_normal_maps", Place::Full, false},
        {"min_refl_glossiness", Place::Auto, false},
        {"enable_dynamic_textures", Place::Full, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Overlays"),
       false,
       {{"active_pixels_overlay", Place::Full, false}, {"hilight_transp_pixels", Place::Full, false}}},
  };
  return sections;
}

// The options listed here also appear in advancedSections, though a row may be placed differently:
// firefly_filter and lc_enabled are Full there and Auto here.
const std::vector<TabSection>& basicSections() {
  static const std::vector<TabSection> sections = {
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Rendering"),
       true,
       {{"noise_threshold", Place::Full, false}, {"firefly_filter", Place::Auto, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Lighting"),
       true,
       {{"enable_gi", Place::Pair, true},
        {"num_gi_bounces", Place::Auto, false},
        {"enable_refl_caustics", Place::Auto, true},
        {"lc_enabled", Place::Auto, false},
        {kReservoirOption, Place::Full, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Materials"),
       true,
       {{"enable_refl", Place::Left, false},
        {"enable_coat", Place::Right, false},
        {"num_refl_bounces", Place::Auto, true},
        {"enable_refr", Place::Pair, true},
        {"num_refr_bounces", Place::Auto, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Textures"), true, {{"use_shading_graphs", Place::Auto, false}}},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Overlays"), false, {{"active_pixels_overlay", Place::Full, false}}},
  };
  return sections;
}

// The reservoir resampling rows a page shows with one GPU.
const std::vector<TabRow> kAdvancedReservoirRows = {{"rtxdi_resampling_mode", Place::Auto, true},
                                                    {"rtxdi_regir_on", Place::Full, true},
                                                    {"rtxdi_num_spatial_samples", Place::Auto, true}};
// The Basic page offers the mode alone; the other two reservoir rows appear on the Advanced page.
const std::vector<TabRow> kBasicReservoirRows = {{"rtxdi_resampling_mode", Place::Auto, true}};

// Shows the multi-GPU warnings of both pages while the reservoir sampling
// option is on, whoever sets it (the other page, undo, a loaded project).
class ReservoirWarningSync : public zvdx::PropertyObserver {
 public:
  // Observes the whole owner rather than one option, so the callbacks have to pick out the option
  // themselves. Constructing it doesn't set the labels; they change with the first notification.
  ReservoirWarningSync(zvdx::PropertyOwner* owner, zvdx::Property* option, std::vector<QPointer<QLabel>> warnings)
      : m_owner(owner), m_option(option), m_warnings(std::move(warnings)) {
    m_owner->addObserver(this);
  }
  ~ReservoirWarningSync() override {
    // The owner is null here if its properties were destroyed first, and there is nothing left to
    // unregister from.
    if (m_owner) m_owner->removeObserver(this);
  }
  // Called for the owner's other options too, so the address decides whether the labels are
  // concerned.
  void afterValueChange(zvdx::Property& property) override {
    if (&property == m_option) sync();
  }
  // Reads the option again after a load, without asking whether its value changed.
  void propertiesLoaded(zvdx::PropertyOwner&, zvdx::PropertyList&) override { sync(); }
  void propertiesDestroyed(zvdx::PropertyList&) override {
    // Clearing both pointers turns later sync calls into no-ops and stops the destructor from
    // calling a dead owner.
    m_owner = nullptr;
    m_option = nullptr;
  }

 private:
  // Passes the state to the labels through invokeMethod with the label as context: a call from
  // another thread is queued to the label's thread, one from the same thread runs directly. The
  // state is copied into the call, and the label is tested again when it runs, since it may be
  // gone by then.
  void sync() {
    if (!m_option) return;
    const bool on = m_option->value.boolValue();
    for (const QPointer<QLabel>& warning : m_warnings)
      if (warning) QMetaObject::invokeMethod(warning, [warning, on] { if (warning) warning->setVisible(on); });
  }

  // Not owned, like the option below; both are reset in propertiesDestroyed.
  zvdx::PropertyOwner* m_owner;
  zvdx::Property* m_option;
  // The labels belong to the pages, and a QPointer turns null when its label is deleted.
  std::vector<QPointer<QLabel>> m_warnings;
};

}  // namespace

// Needs the side panels to exist, as it fills the Render page and connects the Advanced button
// made by createSidePanels. Without a core, its renderer options or the link manager, the page
// stays empty.
void ToviraQMainWindow::setupRenderSettingsTab() {
  SidePanelWidgets& p = *m_sidePanels;
  if (!m_core || !m_core->rendererOptions || !m_app->propertyLinks()) return;
  PropertyUILinksManager& links = *m_app->propertyLinks();
  zvdx::PropertyList& options = *m_core->rendererOptions->properties;
  // Decided once: the core's GPUs do not change while the window lives.
  const bool singleGpu = m_core->rtxdiSupport() == 2;

  // Fills one page. The page number, 0 for Advanced and 1 for Basic, indexes the links, the
  // warnings and the tab's own pages, so it has to match the order in which the tab's grids are
  // made.
  const auto fillPage = [&](int page, QGridLayout* pageGrid, const std::vector<TabSection>& sections,
                            const std::vector<TabRow>& reservoirRows) {
    // Kept per page, because the same option name has a different widget on each.
    QHash<QString, UIData*>& pageLinks = m_renderTabLinks[page];
    PanelGridCursor pageCursor = cursorAt(pageGrid);
    // The cursor is taken by reference, so a later call goes on below the rows of an earlier one.
    // That is how the reservoir rows land between the two halves of a section.
    const auto addRows = [&](PanelGridCursor& cursor, const std::vector<TabRow>& rows) {
      for (size_t i = 0; i < rows.size(); ++i) {
        const TabRow& row = rows[i];
        zvdx::Property* property = options.find(row.option);
        // A Pair in the last position has no partner and falls through to addOptionRow.
        if (row.place == Place::Pair && i + 1 < rows.size()) {
          // Steps over the partner so that it doesn't get a row of its own: enable_gi at 0 takes
          // num_gi_bounces at 1, and the loop goes on with enable_refl_caustics at 2.
          const TabRow& next = rows[++i];
          const auto [check, slider] = links.createAndLinkUIPair(cursor, property, options.find(next.option));
          if (row.indented) PropertyUILinksManager::indentWidget(*check);
          // The two links are stored under their own names, so a lookup by option works the same
          // for paired and single rows.
          pageLinks.insert(QString::fromLatin1(row.option), check);
          pageLinks.insert(QString::fromLatin1(next.option), slider);
          continue;
        }
        pageLinks.insert(QString::fromLatin1(row.option), addOptionRow(cursor, options, row));
      }
    };
    for (const TabSection& section : sections) {
      QGridLayout* content = links.addRolloutSection(pageCursor, tr(section.title), section.expanded, QIcon());
      PanelGridCursor cursor = cursorAt(content);
      // The rows are split in two so that the reservoir rows or the warning can go between them.
      std::vector<TabRow> before;
      std::vector<TabRow> after;
      bool reservoir = false;
      for (const TabRow& row : section.rows) {
        (reservoir ? after : before).push_back(row);
        // Set after the row is stored, so the reservoir option itself ends the first half. On the
        // Advanced page's Lighting section that gives 13 rows before and the clamp_sec_intensity
        // pair after; on the Basic page nothing follows. The string_view makes this a comparison
        // of text, not of addresses.
        if (std::string_view(row.option) == kReservoirOption) reservoir = true;
      }
      addRows(cursor, before);
      if (reservoir) {
        if (singleGpu) {
          addRows(cursor, reservoirRows);
        } else {
          auto* warning = new QLabel(tr("[Reservoir REsampling not supported on multiple GPUs]"));
          warning->setStyleSheet(QStringLiteral("color: orange"));
          // Hidden explicitly, since adding it to the layout would otherwise let it show with the
          // page.
          warning->hide();
          // Spans both columns and moves the cursor on, so the remaining rows start below the
          // label. The row stays reserved while the label is hidden.
          content->addWidget(warning, cursor.row++, 0, 1, 2);
          // The lookup depends on the first half having been added above, which stored the link of
          // this option.
          if (auto* box = qobject_cast<QCheckBox*>(pageLinks.value(QString::fromLatin1(kReservoirOption))->widget))
            connect(box, &QCheckBox::stateChanged, warning, [warning](int state) { warning->setVisible(state != 0); });
          // Handed to the observer once both pages are filled.
          m_reservoirWarnings[page] = warning;
        }
      }
      addRows(cursor, after);
    }
    // Sections stack at the top.
    pageGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), pageCursor.row++, 0, 1,
                      2);
  };

  // The first grid of the tab becomes the Advanced page, and addPage below supplies the grid for
  // Basic. Swapping the calls without the numbers would mix up the pages.
  fillPage(0, p.renderTab->contentLayout(), advancedSections(), kAdvancedReservoirRows);
  fillPage(1, p.renderTab->addPage(), basicSections(), kBasicReservoirRows);
  // With several GPUs the observer is created after both pages, because it copies the two label
  // pointers that fillPage stored.
  if (!singleGpu)
    m_reservoirWarningSync = std::make_unique<ReservoirWarningSync>(
        m_core->rendererOptions.get(), options.find(kReservoirOption),
        std::vector<QPointer<QLabel>>{m_reservoirWarnings[0], m_reservoirWarnings[1]});
  // Shows the Basic page, in step with createSidePanels, which checks the Basic button.
  p.renderTab->setPage(1);
  // One connection serves both buttons: they exclude each other, so choosing Basic unchecks
  // Advanced, and the false it emits selects page 1.
  connect(p.advancedButton, &QRadioButton::toggled, p.renderTab,
          [tab = p.renderTab](bool checked) { tab->setPage(checked ? 0 : 1); });
}
