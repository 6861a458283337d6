// The "Environment" tab: the core's sky, cloud, fog, ambient and background
// options as linked rows in six sections, the sun's panel and sky rows once
// the scene has a sun; and the clay-mode group on the Materials tab.
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QSizePolicy>
#include <QSpacerItem>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/mainwindow/option_tab_rows.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "utils/core/env_var_int.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace {

using option_rows::cursorAt;
using option_rows::Line;
using option_rows::Place;
using option_rows::placementOf;
using option_rows::TabRow;

// Builds the environment tab from a table of sections, each a list of option names with their
// placement. setupEnvironmentTab walks the table, and addOptionRow looks up each name in the
// core's property list and links a row to it; the links are kept by option name. The sun section
// and the sun's sky rows are left to placeSunPanel, which needs the grids stored by
// setupEnvironmentTab and so has to come after it. It builds those rows for the first sun and only
// relinks them for a later one. The clay-mode group uses addOptionRow with a table of its own.
struct EnvironmentSection {
  const char* title;
  bool expanded;
  std::vector<TabRow> rows;
  // Where the wind rows go when the tree animation is on; -1 for none.
  int windAt;
  bool windIndented;
};

// Kept apart from the section tables because the same rows go into both Sky and Clouds.
constexpr TabRow kWindRows[] = {{"enable_wind_animation", Place::Auto, false},
                                {"wind_angle", Place::Auto, true},
                                {"wind_magnitude", Place::Auto, true}};

// The order of the sections is part of the contract: setupEnvironmentTab takes 0 as Sky, 1 as Sun
// and 2 as Clouds by index. For Sky and Clouds windAt equals the number of rows, 8 and 12, which
// puts the wind rows last; a row added to either needs its windAt raised to keep them there. Sun
// has no rows of its own because they depend on a light.
const std::vector<EnvironmentSection>& environmentSections() {
  static const std::vector<EnvironmentSection> sections = {
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Sky"),
       true,
       {{"env_use_texture", Place::Auto, false},
        {"env_color", Place::Auto, false},
        {"env_image_path", Place::Auto, false},
        {"env_image_path_error", Place::Full, false},
        {"env_tex_flip_hor", Place::Left, false},
        {"env_clamp_tex_to_one", Place::Right, false},
        {"env_tex_rotation", Place::Auto, false},
        {"env_intensity", Place::Auto, false}},
       8,
       false},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Sun"), true, {}, -1, false},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Clouds"),
       false,
       {{"env_cloud_enable", Place::Auto, false},
        {"env_cloud_shadow_enable", Place::Full, true},
        {"env_cloud_density", Place::Auto, true},
        {"env_cloud_variety", Place::Auto, true},
        {"env_cloud_cirrus_amount", Place::Auto, true},
        {"env_cloud_num_contrails", Place::Auto, true},
        {"env_cloud_offset_x", Place::Auto, true},
        {"env_cloud_offset_y", Place::Auto, true},
        {"env_cloud_phase_x", Place::Auto, true},
        {"env_cloud_phase_y", Place::Auto, true},
        {"env_cloud_start", Place::Auto, true},
        {"env_cloud_range", Place::Auto, true}},
       12,
       true},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Fog"),
       true,
       {{"fog_enable", Place::Full, false},
        {"fog_range_km", Place::Auto, true},
        {"fog_height_meters", Place::Auto, true},
        {"fog_start_meters", Place::Auto, true},
        {"fog_max_opacity", Place::Auto, true},
        {"fog_color", Place::Auto, true},
        {"fog_enable_2", Place::Full, false, Line::Plain},
        {"fog_range_km_2", Place::Auto, true},
        {"fog_height_meters_2", Place::Auto, true},
        {"fog_start_meters_2", Place::Auto, true},
        {"fog_max_opacity_2", Place::Auto, true},
        {"fog_color_2", Place::Auto, true},
        {"scatter_fog_enable", Place::Full, false, Line::Plain},
        {"scatter_fog_color", Place::Auto, true},
        {"scatter_fog_distance_meters", Place::Auto, true},
        {"scatter_fog_transparency", Place::Auto, true},
        {"scatter_fog_emission", Place::Auto, true},
        {"scatter_fog_height_meters", Place::Auto, true},
        {"scatter_fog_start_meters", Place::Auto, true, Line::Attached},
        {"scatter_fog_end_meters", Place::Auto, true},
        {"scatter_fog_light_boost", Place::Auto, true},
        {"scatter_fog_max_opacity", Place::Auto, true},
        {"scatter_fog_affect_sec_rays", Place::Full, true, Line::Attached},
        {"scatter_fog_scatter_gi", Place::Full, true},
        {"scatter_fog_only_inf_direct_lights", Place::Full, true},
        {"scatter_fog_tex_mode", Place::Auto, true, Line::Attached},
        {"scatter_fog_color_tex_mult", Place::Auto, true},
        {"scatter_fog_emission_tex_mult", Place::Auto, true},
        {"scatter_fog_tex_size_meters", Place::Auto, true},
        {"scatter_fog_tex_num_iterations", Place::Auto, true},
        {"scatter_fog_tex_exponent", Place::Auto, true},
        {"scatter_fog_tex_enable_ground_fog", Place::Auto, true, Line::Attached},
        {"scatter_fog_tex_ground_fog_distance", Place::Auto, true},
        {"scatter_fog_tex_ground_fog_height", Place::Auto, true},
        {"scatter_fog_tex_ground_fog_transition", Place::Auto, true},
        {"scatter_fog_raymarch_step_size_meters", Place::Auto, true, Line::Attached},
        {"scatter_fog_raymarch_cutoff", Place::Auto, true},
        {"scatter_fog_raymarch_max_steps", Place::Auto, true}},
       -1,
       false},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Ambient settings"),
       false,
       {{"ambient_color", Place::Auto, false},
        {"ambient_intensity", Place::Auto, false},
        {"enable_ao", Place::Auto, false},
        {"ao_occluded_color", Place::Auto, true},
        {"ao_unoccluded_color", Place::Auto, true},
        {"ao_radius", Place::Auto, true},
        {"ao_distribution", Place::Auto, true},
        {"ao_invert", Place::Left, true},
        {"ao_double_sided", Place::Right, true}},
       -1,
       false},
      {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Background"),
       false,
       {{"bg_mode", Place::Auto, false},
        {"bg_color", Place::Auto, false},
        {"bg_image_path", Place::Auto, false},
        {"bg_image_path_error", Place::Full, false},
        {"bg_mapping", Place::Auto, false},
        {"bg_rotation", Place::Auto, false},
        {"bg_fit", Place::Auto, false},
        {"bg_intensity", Place::Auto, false},
        {"bg_use_for_refr_and_mirror", Place::Full, false}},
       -1,
       false},
  };
  return sections;
}

// Left and Right entries come in pairs that share a line, the Left one first, so an entry put
// between the two would split the pair.
const std::vector<TabRow> kClayRows = {
    {"mtl_override_color", Place::Auto, false},        {"mtl_override_use_refl", Place::Left, false},
    {"mtl_override_use_refr", Place::Right, false},    {"mtl_override_use_bump", Place::Left, false},
    {"mtl_override_use_opacity", Place::Right, false}, {"mtl_override_use_self_illum", Place::Full, false}};

// The wind rows are for scenes with animated trees; decided once per process.
bool treeAnimationRows() {
  static EnvVarInt treeAnimation("ZVDX_ENABLE_TREE_ANIM", 0);
  return treeAnimation.get() != 0;
}

}  // namespace

// Uses the property links without testing them, so callers check them first, as both setup methods
// do.
UIData* ToviraQMainWindow::addOptionRow(PanelGridCursor& cursor, zvdx::PropertyList& options,
                                        const option_rows::TabRow& row) {
  PropertyUILinksManager& links = *m_app->propertyLinks();
  // The separator is placed at the cursor, so it has to come before the row it stands above.
  if (row.lineAbove != Line::None) links.addSeparator(cursor, row.lineAbove == Line::Attached);
  const std::string_view name(row.option);
  // Only the two image paths get a list of recent files, each its own; the other rows pass null.
  RecentFilesAndMenu* recent = name == "env_image_path"  ? MainWindowBase::recentFilesMenu(RecentEnvs)
                               : name == "bg_image_path" ? MainWindowBase::recentFilesMenu(RecentBackgrounds)
                                                         : nullptr;
  UIData* link = links.createAndLinkUI(cursor, options.find(row.option), placementOf(row.place),
                                       row.place != Place::Left, recent);
  if (row.indented) PropertyUILinksManager::indentWidget(*link);
  return link;
}

void ToviraQMainWindow::setupEnvironmentTab() {
  SidePanelWidgets& p = *m_sidePanels;
  // Without a core, its options or the property links the tab stays empty and the grids are not
  // stored, which placeSunPanel checks for.
  if (!m_core || !m_core->rendererOptions || !m_app->propertyLinks()) return;
  PropertyUILinksManager& links = *m_app->propertyLinks();
  zvdx::PropertyList& options = *m_core->rendererOptions->properties;
  const bool wind = treeAnimationRows();
  QGridLayout* page = p.environmentTab->contentLayout();
  PanelGridCursor pageCursor = cursorAt(page);
  const std::vector<EnvironmentSection>& sections = environmentSections();
  for (size_t s = 0; s < sections.size(); ++s) {
    const EnvironmentSection& section = sections[s];
    ToviraRolloutButton* header = nullptr;
    QGridLayout* content =
        links.addRolloutSection(pageCursor, tr(section.title), section.expanded, QIcon(), &header);
    // Stored under the section's index, so this container needs a place for each section in the
    // table.
    p.environmentSections[s] = header;
    PanelGridCursor cursor = cursorAt(content);
    const QString title = QString::fromLatin1(section.title);
    // Runs one step past the last row, so that a windAt equal to the row count is still met. In
    // Sky, with 8 rows, the step with i at 8 adds the wind rows and then leaves the loop. A windAt
    // of -1 matches no step.
    for (size_t i = 0; i <= section.rows.size(); ++i) {
      if (wind && int(i) == section.windAt)
        for (const TabRow& windRow : kWindRows) {
          // A copy, because the table is constant and its rows are used for two sections.
          TabRow placed = windRow;
          // Both flags have to be set: wind_angle is indented under Clouds but flush under Sky,
          // and enable_wind_animation is flush in both.
          placed.indented = section.windIndented && windRow.indented;
          // Appended to a list because a wind option has two rows, one in Sky and one in Clouds;
          // storing a single link would lose the first.
          m_environmentLinks[QString::fromLatin1(windRow.option)].append(
              addOptionRow(cursor, options, placed));
        }
      if (i == section.rows.size()) break;
      m_environmentLinks[QString::fromLatin1(section.rows[i].option)].append(
          addOptionRow(cursor, options, section.rows[i]));
    }
    // Kept for placeSunPanel, which adds the sun's sky rows below those of the Sky table and the
    // light's panel to the Sun section.
    if (s == 0) p.skyGrid = content;
    if (s == 1) p.sunGrid = content;
  }
  // The expanding spacer in the last row takes up the spare height, so the sections stay together
  // at the top of the page.
  page->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), pageCursor.row++, 0, 1,
                2);

  // Both look-ups fall back to an empty value, so a missing option ends in a null combo box rather
  // than a bad index.
  UIData* mode = m_environmentLinks.value(QStringLiteral("env_use_texture")).value(0);
  p.environmentModeCombo = mode ? qobject_cast<ToviraComboBox*>(mode->widget) : nullptr;
  skyModeBox = p.environmentModeCombo;
  // The whole Clouds section goes with the physical sky.
  physicalSkySettings = p.environmentSections[2];
  if (skyModeBox)
    connect(skyModeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { updatePhysicalSkyEntry(); });
  // The signal reports only later changes, so the starting state is applied by hand.
  updatePhysicalSkyEntry();
}

void ToviraQMainWindow::setupClayModeGroup() {
  SidePanelWidgets& p = *m_sidePanels;
  if (!m_core || !m_core->rendererOptions || !m_app->propertyLinks()) return;
  zvdx::PropertyList& options = *m_core->rendererOptions->properties;
  PanelGridCursor tabCursor = cursorAt(p.materialSettingsGrid);
  // The group box itself is the control of enable_material_override, and the returned layout is
  // its inside.
  QGridLayout* content =
      m_app->propertyLinks()->createGroupBoxLink(tabCursor, options.find("enable_material_override"));
  // The call hands back only the layout, so the box is reached as the layout's parent widget.
  p.clayModeGroup = qobject_cast<QGroupBox*>(content->parentWidget());
  PanelGridCursor cursor = cursorAt(content);
  // Each option occurs once in this table, so one link per name is enough, unlike the lists of the
  // environment tab.
  for (const TabRow& row : kClayRows)
    m_clayLinks.insert(QString::fromLatin1(row.option), addOptionRow(cursor, options, row));
}

// May be called again whenever the scene gets another sun. The first call creates the sky rows;
// later ones keep the widgets and only change the light behind them.
void ToviraQMainWindow::placeSunPanel(ToviraLightWidget* panel, zvdx::LightEx* light) {
  SidePanelWidgets* p = m_sidePanels.get();
  if (!p || !p->sunGrid || !p->skyGrid || !m_app->propertyLinks()) {
    // With no tab to hold it, the panel is hidden instead of being left wherever it was.
    panel->hide();
    return;
  }
  p->sunGrid->addWidget(panel, 1, 0, 1, 2, Qt::AlignTop);
  panel->show();
  PropertyUILinksManager& links = *m_app->propertyLinks();
  // The tables are created together with the rows, so their presence also tells that the rows
  // exist.
  if (m_sunLightLinks) {
    // The rows stay; they follow this sun from now on, and no other light.
    std::vector<zvdx::PropertyOwner*> others;
    // The owners are gathered first and unlinked afterwards, so the lists are not changed while
    // they are being walked. Rows that all follow one earlier sun yield that light once, and the
    // current light is left out, so a repeated call for the same sun unlinks nothing.
    for (UIData* link : m_sunSkyLinks)
      for (LinkPropertyNode* n = link->properties; n; n = n->nextInLink)
        if (n->property->owner != light &&
            std::find(others.begin(), others.end(), n->property->owner) == others.end())
          others.push_back(n->property->owner);
    for (zvdx::PropertyOwner* other : others)
      links.unlinkProperties(other->properties, m_sunLightLinks.get());
    // Linking through this group's tables keeps the change to the sun's sky rows; other rows tied
    // to the light are in other tables.
    links.linkProperties(light->properties, m_sunLightLinks.get());
    return;
  }
  m_sunLightLinks = std::make_shared<PropertyLinkTables>();
  PanelGridCursor cursor = cursorAt(p->skyGrid);
  // Has to be set before the rows are made, so that they are registered in these tables, where the
  // later relinking and sunSkyLink look for them.
  cursor.group = m_sunLightLinks.get();
  for (zvdx::Property* property :
       {light->Light::sky_model, light->Light::ground_albedo, light->Light::horiz_illum,
        light->Light::blend_angle, light->Light::horizon_offset, light->Light::turbidity,
        light->Light::ozone}) {
    // A light may lack some of these properties, so there can be fewer rows than the seven listed
    // here.
    if (!property) continue;
    UIData* link = links.createAndLinkUI(cursor, property);
    m_sunSkyLinks.push_back(link);
  }
}

// Finds a row by the option name in its property description, not by position, since absent
// properties leave no gap in the list. Before the first sun has been placed there are no rows and
// the result is null, so callers have to expect that.
UIData* ToviraQMainWindow::sunSkyLink(const QString& option) const {
  for (UIData* link : m_sunSkyLinks) {
    if (!m_sunLightLinks) break;
    // A link with no entry in the tables is passed over, and the search goes on with the next one.
    auto it = m_sunLightLinks->descOfLink.find(link);
    if (it != m_sunLightLinks->descOfLink.end() && option == QString::fromUtf8(it.value()->name.ptr()))
      return link;
  }
  return nullptr;
}
