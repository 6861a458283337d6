// The Environment tab and the clay-mode group on the real core's renderer
// options: every row as the option descriptions make it, the wind rows of
// the tree animation switch, rows and separators that follow their options'
// active flags, the sun's panel and sky rows, the physical-sky choice, clay
// mode in the rendered image, the options through a project file, and a
// picture of the tab drawn on a real display (Xvfb).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/undo_stack.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "main_window_fixture.h"
#include "option_row_checks.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Slider stands for both the float and the integer slider rows, so the table does not say which
// number type an option holds. File and Text are kinds of their own because the label check treats
// them differently from the rest.
enum class RowKind { Check, Slider, Combo, Color, File, Text };

// What one option's row must look like. Rows are found by option name alone, because labels
// repeat: "Color" stands in Sky and in Background, and "Fog max opacity" twice in Fog.
struct EnvironmentRow {
  // The key for both lookups: the row on the tab and the property in the core's list.
  const char* option;
  const char* section;  // empty: the clay-mode group
  const char* label;
  RowKind kind;
  // Whether the row is set in below a switch, as the "Fog visibility range" row is below "Enable
  // simple fog 1".
  bool indented;
  double byDefault;  // as shown; NaN where the table fixes none
  // Empty where no wording is fixed; the row's tip is then compared with the option's description
  // only.
  const char* toolTip;
};

// The line break and the space before it belong to the compared text. The pieces are joined by the
// compiler, so how they are split does not matter.
const char kFogOpacityTip[] =
    "Specifies the maximum opacity of the fog. A value of 1 means the fog \nwill be completely opaque, while "
    "0 means "
    "the fog will be invisible.";
const char kFogColorTip[] = "Specifies the color of the fog layer.";

// Default values are given as the row shows them: a check box as 0 or 1, a combo box as the data
// of its item (env_use_texture at 1 is "Texture"), a slider in its displayed unit. The first test
// walks the whole table, so a new row needs only a line here, unless it is a combo box or has a
// fixed range.
const EnvironmentRow kEnvironmentRows[] = {
    {"env_use_texture", "Sky", "Environment mode", RowKind::Combo, false, 1,
     "Specifies the mode which will be used for scene lighting."},
    {"env_color", "Sky", "Color", RowKind::Color, false, kOpen, "Specifies the color for the Environment."},
    {"env_image_path", "Sky", "Environment texture", RowKind::File, false, kOpen,
     "Loads an image for Environment. "},
    {"env_image_path_error", "Sky", "", RowKind::Text, false, kOpen, ""},
    {"env_tex_flip_hor", "Sky", "Flip horizontally", RowKind::Check, false, 0,
     "Flips the Environment texture horizontally."},
    {"env_clamp_tex_to_one", "Sky", "Clamp to 1", RowKind::Check, false, 0,
     "Clamps the colors of the Environment texture to a value of 1."},
    {"env_tex_rotation", "Sky", "Rotation", RowKind::Slider, false, 0,
     "Specifies a rotation angle in degrees for the Environment texture."},
    {"env_intensity", "Sky", "Intensity", RowKind::Slider, false, 1,
     "Specifies the intensity of the Environment lighting."},
    {"env_cloud_enable", "Clouds", "Enable clouds", RowKind::Check, false, 0, ""},
    {"env_cloud_shadow_enable", "Clouds", "Ground shadows", RowKind::Check, true, 1, ""},
    {"env_cloud_density", "Clouds", "Density", RowKind::Slider, true, 50, ""},
    {"env_cloud_variety", "Clouds", "Variety", RowKind::Slider, true, 50, ""},
    {"env_cloud_cirrus_amount", "Clouds", "Cirrus amount", RowKind::Slider, true, 50, ""},
    {"env_cloud_num_contrails", "Clouds", "Number of contrails", RowKind::Slider, true, 2, ""},
    {"env_cloud_offset_x", "Clouds", "Offset X", RowKind::Slider, true, 0, ""},
    {"env_cloud_offset_y", "Clouds", "Offset Y", RowKind::Slider, true, 0, ""},
    {"env_cloud_phase_x", "Clouds", "Phase X", RowKind::Slider, true, 0, ""},
    {"env_cloud_phase_y", "Clouds", "Phase Y", RowKind::Slider, true, 0, ""},
    {"env_cloud_start", "Clouds", "Start height", RowKind::Slider, true, 1000, ""},
    {"env_cloud_range", "Clouds", "Thickness", RowKind::Slider, true, 500, ""},
    {"fog_enable", "Fog", "Enable simple fog 1", RowKind::Check, false, 0,
     "Enables aerial perspective fog to be applied in the scene."},
    {"fog_range_km", "Fog", "Fog visibility range", RowKind::Slider, true, 10, ""},
    {"fog_height_meters", "Fog", "Fog height", RowKind::Slider, true, 500, ""},
    {"fog_start_meters", "Fog", "Fog start distance", RowKind::Slider, true, 0, ""},
    {"fog_max_opacity", "Fog", "Fog max opacity", RowKind::Slider, true, 1, kFogOpacityTip},
    {"fog_color", "Fog", "Fog color", RowKind::Color, true, kOpen, kFogColorTip},
    {"fog_enable_2", "Fog", "Enable simple fog 2", RowKind::Check, false, 0,
     "Enables a second aerial perspective fog to be applied in the scene."},
    {"fog_range_km_2", "Fog", "Fog visibility range (2)", RowKind::Slider, true, 0.5, ""},
    {"fog_height_meters_2", "Fog", "Fog height (2)", RowKind::Slider, true, 100, ""},
    {"fog_start_meters_2", "Fog", "Fog start distance (2)", RowKind::Slider, true, 0, ""},
    {"fog_max_opacity_2", "Fog", "Fog max opacity (2)", RowKind::Slider, true, 1, ""},
    {"fog_color_2", "Fog", "Fog color (2)", RowKind::Color, true, kOpen, ""},
    {"scatter_fog_enable", "Fog", "Enable scattering fog", RowKind::Check, false, 0, ""},
    {"scatter_fog_color", "Fog", "Fog color", RowKind::Color, true, kOpen, ""},
    {"scatter_fog_distance_meters", "Fog", "Fog distance", RowKind::Slider, true, 10, ""},
    {"scatter_fog_transparency", "Fog", "Fog transparency", RowKind::Color, true, kOpen, ""},
    {"scatter_fog_emission", "Fog", "Fog emission", RowKind::Color, true, kOpen, ""},
    {"scatter_fog_height_meters", "Fog", "Fog height", RowKind::Slider, true, 10, ""},
    {"scatter_fog_start_meters", "Fog", "Fog start", RowKind::Slider, true, 0, ""},
    {"scatter_fog_end_meters", "Fog", "Fog end", RowKind::Slider, true, 0, ""},
    {"scatter_fog_light_boost", "Fog", "Fog light boost", RowKind::Slider, true, 1, ""},
    {"scatter_fog_max_opacity", "Fog", "Fog max opacity", RowKind::Slider, true, 1, ""},
    {"scatter_fog_affect_sec_rays", "Fog", "Affect secondary rays", RowKind::Check, true, 0, ""},
    {"scatter_fog_scatter_gi", "Fog", "Scatter GI", RowKind::Check, true, 0, ""},
    {"scatter_fog_only_inf_direct_lights", "Fog", "Scatter only infinite direct lights", RowKind::Check, true,
     0, ""},
    {"scatter_fog_tex_mode", "Fog", "Texture mode", RowKind::Combo, true, 0, ""},
    {"scatter_fog_color_tex_mult", "Fog", "Color tex mult", RowKind::Slider, true, 1, ""},
    {"scatter_fog_emission_tex_mult", "Fog", "Emission tex mult", RowKind::Slider, true, 1, ""},
    {"scatter_fog_tex_size_meters", "Fog", "Smoke size", RowKind::Slider, true, 0.5, ""},
    {"scatter_fog_tex_num_iterations", "Fog", "Smoke num iterations", RowKind::Slider, true, 2, ""},
    {"scatter_fog_tex_exponent", "Fog", "Smoke exponent", RowKind::Slider, true, 1.5, ""},
    {"scatter_fog_tex_enable_ground_fog", "Fog", "Ground fog", RowKind::Check, true, 1, ""},
    {"scatter_fog_tex_ground_fog_distance", "Fog", "Ground fog distance", RowKind::Slider, true, 0.1, ""},
    {"scatter_fog_tex_ground_fog_height", "Fog", "Ground fog height", RowKind::Slider, true, 0.25, ""},
    {"scatter_fog_tex_ground_fog_transition", "Fog", "Ground fog transition", RowKind::Slider, true, 0, ""},
    {"scatter_fog_raymarch_step_size_meters", "Fog", "Raymarch step size", RowKind::Slider, true, 0.3, ""},
    {"scatter_fog_raymarch_cutoff", "Fog", "Raymarch cutoff threshold", RowKind::Slider, true, 0.001, ""},
    {"scatter_fog_raymarch_max_steps", "Fog", "Raymarch max steps", RowKind::Slider, true, 80, ""},
    {"ambient_color", "Ambient settings", "Ambient light color", RowKind::Color, false, kOpen,
     "Specifies a color for the ambient light."},
    {"ambient_intensity", "Ambient settings", "Ambient light intensity", RowKind::Slider, false, 0,
     "Specifies a multiplier for the ambient light."},
    {"enable_ao", "Ambient settings", "Ambient occlusion", RowKind::Check, false, 0,
     "Enables/disables rendering of ambient occlusion."},
    {"ao_occluded_color", "Ambient settings", "Occluded color", RowKind::Color, true, kOpen,
     "Specifies the color for occluded areas."},
    {"ao_unoccluded_color", "Ambient settings", "Unoccluded color", RowKind::Color, true, kOpen,
     "Specifies the color for unoccluded areas."},
    {"ao_radius", "Ambient settings", "Radius", RowKind::Slider, true, 10,
     "Specifies the amount of area (in scene units) where the occlusion effect is produced."},
    {"ao_distribution", "Ambient settings", "Distribution", RowKind::Slider, true, 0,
     "Forces the rays to gather closer to the surface normal. The effect is\nthat the occluded area is being "
     "narrowed "
     "closer to the contact edges."},
    {"ao_invert", "Ambient settings", "Invert", RowKind::Check, true, 0,
     "When enabled, switches the colors for the occluded and unoccluded areas."},
    {"ao_double_sided", "Ambient settings", "Double sided", RowKind::Check, true, 0,
     "Enables/disables tracing of rays both in the direction of the normal and in the opposite\ndirection. "
     "This "
     "creates an effect where both crevices and edges are occluded. "},
    {"bg_mode", "Background", "Mode", RowKind::Combo, false, 0,
     "Specifies the mode which will be used for the background. The Background \ntexture/color is not used "
     "for "
     "lighting and glossy reflections."},
    {"bg_color", "Background", "Color", RowKind::Color, false, kOpen,
     "Specifies the color for the background."},
    {"bg_image_path", "Background", "Image", RowKind::File, false, kOpen,
     "Specifies an image file for the background."},
    {"bg_image_path_error", "Background", "", RowKind::Text, false, kOpen, ""},
    {"bg_mapping", "Background", "Mapping", RowKind::Combo, false, 0,
     "Specifies the mapping method for the background image."},
    {"bg_rotation", "Background", "Rotation", RowKind::Slider, false, 0,
     "Specifies a rotation angle in degrees for the background image."},
    {"bg_fit", "Background", "Fit", RowKind::Combo, false, 0, ""},
    {"bg_intensity", "Background", "Intensity", RowKind::Slider, false, 1,
     "Specifies the intensity for the background image/color."},
    {"bg_use_for_refr_and_mirror", "Background", "Use for refraction/mirror reflection", RowKind::Check,
     false, 1,
     "When enabled, the background override will be used for both refraction and perfect(glossiness = 1) "
     "reflection rays."},
    {"mtl_override_color", "", "Clay color", RowKind::Color, false, kOpen, ""},
    {"mtl_override_use_refl", "", "Use reflection", RowKind::Check, false, 1, ""},
    {"mtl_override_use_refr", "", "Use refraction", RowKind::Check, false, 1, ""},
    {"mtl_override_use_bump", "", "Use bump", RowKind::Check, false, 1, ""},
    {"mtl_override_use_opacity", "", "Use opacity", RowKind::Check, false, 1, ""},
    {"mtl_override_use_self_illum", "", "Use self illumination", RowKind::Check, false, 1, ""},
};

// The numeric rows whose ranges the tab fixes.
const Range kEnvironmentRanges[] = {
    {"env_tex_rotation", 0, 360, 0, 360, 0.25, " \u00b0"},
    {"env_intensity", 0, 5, 0, kOpen, kOpen, ""},
    {"env_cloud_density", 0, 100, 0, 100, kOpen, " %"},
    {"scatter_fog_start_meters", 0, 1000, 0, kOpen, kOpen, " m"},
    {"ambient_intensity", 0, 10, 0, kOpen, kOpen, ""},
    {"ao_radius", 0, 30, 0, kOpen, kOpen, ""},
    {"bg_rotation", 0, 360, 0, 360, 0.25, " \u00b0"},
    {"bg_intensity", 0, 10, 0, 1000, 0.01, ""},
};

// In the order of environmentSections. The tests below reach Clouds as index 2 and Fog as index 3,
// so a section put in front of them moves those indices too.
const char* const kSectionTitles[] = {"Sky", "Sun", "Clouds", "Fog", "Ambient settings", "Background"};
// From top to bottom as they must stand in the Sky grid. These are properties of the sun light and
// not renderer options, so they are looked up with sunSkyLink() and not with link().
const char* const kSkyRows[] = {"sky_model",      "ground_albedo", "horiz_illum", "blend_angle",
                                "horizon_offset", "turbidity",     "ozone"};
// The switch comes first. It is the one that is not indented in the Clouds section; the other two
// are.
const char* const kWindOptions[] = {"enable_wind_animation", "wind_angle", "wind_magnitude"};

// Helpers that change options through their widgets, as a user would, so that the changes land on
// the undo stack and undoAll() can take them back. Tests that want to see the tab follow the core
// write to option() directly instead. Either way refresh() has to run before a row is looked at.
class EnvironmentTabApp : public ProgramWindowAppTest {
 protected:
  void TearDown() override {
    // processEvents() leaves deferred deletes alone when no event loop runs, so objects given to
    // deleteLater() would still be waiting here. They are destroyed now, while the window and the
    // core they may refer to still exist, and only then does the base class take those down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProgramWindowAppTest::TearDown();
  }
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  QWidget* tab() const { return panels().environmentTab; }
  // Reads the core's own list and not the tab, so a test can hold the stored value against the one
  // the row shows.
  zvdx::Property& option(const char* name) const {
    zvdx::Property* p = app->core()->rendererOptions->properties->find(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
  }
  // The option's first row on the tab or in the clay group.
  UIData* link(const char* name) const {
    // The wind options can have two rows, and the front one is the row in Sky. An option without a
    // row on the tab is looked for in the clay group, and the result can be null: shown() answers
    // false for that and edit() fails the test.
    const QList<UIData*> rows = window().environmentLinks(QString::fromLatin1(name));
    return rows.isEmpty() ? window().clayModeLink(QString::fromLatin1(name)) : rows.front();
  }
  static void refresh() {
    // processEvents() does not wait for later work. Three passes also run what the handlers of the
    // first and second pass post.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void openRoom() {
    // The answer has to be in place before the file is opened, because a question about unsaved
    // changes would otherwise wait for a click that never comes.
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    refresh();
  }
  QWidget* holderOf(const UIData& l) const { return l.widget ? l.widget->parentWidget() : nullptr; }
  // Whether the row's controls would show in their section, open or
  // closed (a slider by its spin box).
  static bool shown(const UIData* l) {
    // A missing row counts as not shown.
    if (!l || !l->widget) return false;
    // Visibility is asked relative to the direct parent, so a closed section or a tab that is not
    // in front makes no difference.
    QWidget* section = l->widget->parentWidget();
    // For a slider the spin box is asked, because the state of the slider widget itself does not
    // tell whether its controls show.
    if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(l->widget))
      return f->spinBox()->isVisibleTo(section);
    if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(l->widget)) return n->spinBox()->isVisibleTo(section);
    // isHidden() reports the widget's own state and not that of its ancestors. A row with a label
    // shows only if neither part is hidden; check boxes may have no separate label, hence the null
    // test.
    return !l->widget->isHidden() && (!l->label || !l->label->isHidden());
  }
  // Every renderer option at its description's default, as a fresh core has them.
  void startAtDefaults() {
    // A failed ASSERT inside a helper returns from that helper only. The wrapper makes the caller
    // stop as well; without it the reset below would run on an app that did not start. The same
    // holds for the other helpers with ASSERTs in them.
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    app->core()->rendererOptions->properties->resetToDefaults();
    refresh();
  }
  bool shown(const char* name) const { return shown(link(name)); }
  // The grid cell of `w` (directly or inside a widget of the grid's).
  static bool cellOf(QWidget* w, QGridLayout** grid, int* row, int* column, int* columnSpan) {
    // Climbs from the widget to the first ancestor that is itself an item of its parent's grid,
    // since a row's control may sit inside a container and only the container has a cell.
    for (QWidget* c = w; c && c->parentWidget(); c = c->parentWidget()) {
      auto* g = qobject_cast<QGridLayout*>(c->parentWidget()->layout());
      // The index is -1 when the parent has no grid layout and also when it has one that does not
      // hold this widget; in both cases the climb goes on.
      const int index = g ? g->indexOf(c) : -1;
      if (index < 0) continue;
      int rowSpan = 0;
      g->getItemPosition(index, row, column, &rowSpan, columnSpan);
      *grid = g;
      return true;
    }
    // The outputs are left as they were, so callers have to check the result before they read a
    // row or a column.
    return false;
  }
  // Takes the value as displayed, not as stored: 90 on the rotation slider ends up as 0.25 in the
  // option. An integer slider drops the fraction, and a row that is no slider fails the test.
  void sliderTo(UIData* l, double value) {
    ASSERT_NE(l, nullptr);
    if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(l->widget))
      f->spinBox()->setValue(value);
    else if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(l->widget))
      n->spinBox()->setValue(int(value));
    else
      FAIL() << "no slider";
    refresh();
  }
  void checkTo(UIData* l, bool on) {
    ASSERT_NE(l, nullptr);
    auto* box = qobject_cast<QCheckBox*>(l->widget);
    ASSERT_NE(box, nullptr);
    // click() goes the way of a user's click but toggles, so it is used only when the state
    // differs. Asking for the state the box already has changes nothing.
    if (box->isChecked() != on) box->click();
    refresh();
  }
  // The value is the item's data and not its position in the list.
  void comboTo(UIData* l, int value) {
    ASSERT_NE(l, nullptr);
    auto* combo = qobject_cast<QComboBox*>(l->widget);
    ASSERT_NE(combo, nullptr);
    // findData() gives -1 for a value that is not offered, and setting that index would clear the
    // selection instead of failing.
    ASSERT_GE(combo->findData(value), 0) << value;
    combo->setCurrentIndex(combo->findData(value));
    refresh();
  }
  // Picks the control by the kind of the row, so the tests can list their edits as plain name and
  // number pairs. For a check box anything but 0 means on. Color, file and text rows cannot be
  // edited this way and end in the failure of sliderTo().
  void edit(const char* name, double value) {
    UIData* l = link(name);
    ASSERT_NE(l, nullptr) << name;
    if (l->kind == KindComboBox) {
      ASSERT_NO_FATAL_FAILURE(comboTo(l, int(value)));
    } else if (l->kind == KindCheckBox) {
      ASSERT_NO_FATAL_FAILURE(checkTo(l, value != 0));
    } else {
      ASSERT_NO_FATAL_FAILURE(sliderTo(l, value));
    }
  }
  // Undoes everything on the stack and not just the latest edits. Tests that run several cases
  // rely on this to come back to the state before the first edit.
  void undoAll() {
    while (app->undoStack()->doneCount() > 0) app->onEditUndo();
    refresh();
  }
  // The separator lines of the Fog section that would show.
  int shownFogLines() const {
    int lines = 0;
    // Index 3 is Fog. The parent of the section's header button holds the section's rows and lines
    // as well.
    QWidget* fog = panels().environmentSections[3]->parentWidget();
    // Asks for each line's own hidden state, so the count is the same whether the section is open
    // or closed.
    for (ToviraHSeparator* line : fog->findChildren<ToviraHSeparator*>()) lines += line->isHidden() ? 0 : 1;
    return lines;
  }
  // Null while none of the light panels belongs to a sun.
  ToviraLightWidget* sunPanel() const {
    for (ToviraLightWidget* p : window().lightWidgets)
      if (p->isSun()) return p;
    return nullptr;
  }
};

TEST_F(EnvironmentTabApp, EveryRowComesFromItsOptionWithItsSectionKindDefaultRangeAndToolTip) {
  ASSERT_NO_FATAL_FAILURE(startAtDefaults());
  for (const EnvironmentRow& r : kEnvironmentRows) {
    SCOPED_TRACE(r.option);
    UIData* l = link(r.option);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->widget, nullptr);
    const bool clay = !*r.section;
    // The clay rows stand in a group on the materials tab, so they are looked for there and their
    // section title is not checked.
    QWidget* home = clay ? static_cast<QWidget*>(panels().clayModeGroup) : tab();
    ASSERT_TRUE(home->isAncestorOf(l->widget));
    if (!clay) EXPECT_EQ(sectionOf(l->widget), QString::fromLatin1(r.section));
    // A file row's label shows the chosen file, its caption is the browse button's tip.
    if (r.kind == RowKind::File) {
      EXPECT_EQ(labelOf(*l), QStringLiteral("<no file>"));
      // The table's label is compared with the description here, since the label on screen is
      // taken up by the file name.
      EXPECT_EQ(QString::fromUtf8(option(r.option).desc->label.ptr()), QString::fromUtf8(r.label));
    } else if (r.kind != RowKind::Text) {
      EXPECT_EQ(labelOf(*l), QString::fromUtf8(r.label));
    }
    const zvdx::Property& described = option(r.option);
    // The row's tip is checked against the description for every option, which shows that it comes
    // from there. Where the table gives a wording, the next check fixes the text itself.
    EXPECT_EQ(l->widget->toolTip(), QString::fromUtf8(described.desc->tooltip.ptr()));
    if (*r.toolTip) EXPECT_EQ(l->widget->toolTip(), QString::fromUtf8(r.toolTip));
    EXPECT_EQ(indented(*l), r.indented);
    // The tolerance allows for values that a float cannot hold exactly: 0.1 is stored as about
    // 0.1000000015.
    if (!std::isnan(r.byDefault)) EXPECT_NEAR(valueOf(*l), r.byDefault, 1e-6);
    switch (r.kind) {
      case RowKind::Check:
        EXPECT_EQ(l->kind, KindCheckBox);
        break;
      case RowKind::Combo:
        EXPECT_EQ(l->kind, KindComboBox);
        EXPECT_NE(l->label, nullptr);
        break;
      case RowKind::Color:
        EXPECT_EQ(l->kind, KindColor);
        EXPECT_NE(l->label, nullptr);
        break;
      case RowKind::File:
        EXPECT_EQ(l->kind, KindFile);
        break;
      case RowKind::Text: {
        // Read-only text over both columns.
        EXPECT_EQ(l->kind, KindLabel);
        QGridLayout* grid = nullptr;
        int row = 0, column = 0, span = 0;
        // Has to succeed before the two checks below mean anything, as span keeps its 0 when no
        // cell is found.
        ASSERT_TRUE(cellOf(l->widget, &grid, &row, &column, &span));
        EXPECT_EQ(column, 0);
        EXPECT_EQ(span, 2);
        break;
      }
      case RowKind::Slider:
        EXPECT_TRUE(l->kind == KindFloatSliderSpinner || l->kind == KindIntSliderSpinner) << l->kind;
        break;
    }
  }
  // The combo boxes' items.
  const std::map<std::string, QStringList> items = {
      {"env_use_texture", {"Solid color", "Texture"}},
      {"scatter_fog_tex_mode", {"Off", "Built-in smoke density", "From Zorv scene"}},
      {"bg_mode", {"Same as environment", "Solid color", "Image"}},
      {"bg_mapping", {"Spherical", "Screen"}},
      {"bg_fit", {"Inside", "Outside", "Stretch"}}};
  // Taken by value because the map is const and the copy of the texts may get one more entry.
  for (auto [name, texts] : items) {
    SCOPED_TRACE(name);
    // The start-up scene has a sun: the sky mode offers the physical sky too.
    if (name == "env_use_texture" && app->core()->scene->sunLight) texts << QStringLiteral("Physical sky");
    auto* combo = qobject_cast<QComboBox*>(link(name.c_str())->widget);
    ASSERT_NE(combo, nullptr);
    QStringList shownItems;
    for (int i = 0; i < combo->count(); ++i) {
      shownItems << combo->itemText(i);
      // Item data and position agree in these boxes. With a sun the physical sky comes third, at
      // position 2 with data 2.
      EXPECT_EQ(combo->itemData(i).toInt(), i);
    }
    EXPECT_EQ(shownItems, texts);
  }
  // The file rows offer their image kinds.
  for (const auto& [name, filters] :
       {std::pair{"env_image_path", QStringList{"*.exr", "*.hdr"}},
        std::pair{"bg_image_path", QStringList{"*.exr", "*.hdr", "*.png", "*.jpg", "*.jpeg"}}}) {
    SCOPED_TRACE(name);
    const zvdx::PropertyDesc& d = *option(name).desc;
    // The filters are joined and searched as one text, so it does not matter how the patterns are
    // spread over them. Further image kinds in the list are accepted.
    QStringList offered;
    for (int i = 0; i < d.fileFilters.count; ++i) offered << QString::fromUtf8(d.fileFilters[i].ptr());
    for (const QString& f : filters) EXPECT_TRUE(offered.join(' ').contains(f)) << f.toStdString();
  }
  for (const Range& r : kEnvironmentRanges) {
    SCOPED_TRACE(r.option);
    UIData* l = link(r.option);
    ASSERT_NE(l, nullptr);
    expectRange(*l, r);
  }

  // Rotations are stored as fractions of a turn: 90 degrees on the slider is a quarter.
  ASSERT_NO_FATAL_FAILURE(sliderTo(link("env_tex_rotation"), 90));
  // 90 / 360 = 0.25. The value goes in through the spin box and is read from the option, so the
  // conversion on the way to the core is covered.
  EXPECT_NEAR(option("env_tex_rotation").value.floatValue(), 0.25, 1e-6);
  // Check boxes that share a line: left column, then right.
  for (const auto& [left, right] :
       {std::pair{"env_tex_flip_hor", "env_clamp_tex_to_one"}, std::pair{"ao_invert", "ao_double_sided"},
        std::pair{"mtl_override_use_refl", "mtl_override_use_refr"},
        std::pair{"mtl_override_use_bump", "mtl_override_use_opacity"}}) {
    SCOPED_TRACE(left);
    QGridLayout *leftGrid = nullptr, *rightGrid = nullptr;
    int leftRow, leftColumn, leftSpan, rightRow, rightColumn, rightSpan;
    ASSERT_TRUE(cellOf(link(left)->widget, &leftGrid, &leftRow, &leftColumn, &leftSpan));
    ASSERT_TRUE(cellOf(link(right)->widget, &rightGrid, &rightRow, &rightColumn, &rightSpan));
    // Row numbers can be compared only within one grid, so both boxes have to be in the same one.
    EXPECT_EQ(leftGrid, rightGrid);
    EXPECT_EQ(leftRow, rightRow);
    EXPECT_EQ(leftColumn, 0);
    EXPECT_EQ(rightColumn, 1);
  }
  // Sections in order, Sky, Sun and Fog open; Sun empty until a sun comes.
  QStringList titles;
  // The checked state of a section's header button tells whether the section is open.
  std::vector<bool> open;
  for (ToviraRolloutButton* b : panels().environmentSections) {
    ASSERT_NE(b, nullptr);
    titles << b->text();
    open.push_back(b->isChecked());
  }
  QStringList expected;
  for (const char* s : kSectionTitles) expected << QString::fromLatin1(s);
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(open, (std::vector<bool>{true, true, false, true, false, false}));
  // The mode box that the panels hand out has to be the very widget of the env_use_texture row,
  // since the physical sky test works on it through the panels.
  EXPECT_EQ(panels().environmentModeCombo, link("env_use_texture")->widget);
  // The clay-mode group: checkable, unchecked, titled by its option.
  QGroupBox* clay = panels().clayModeGroup;
  ASSERT_NE(clay, nullptr);
  EXPECT_TRUE(panels().materialsTab->isAncestorOf(clay));
  EXPECT_TRUE(clay->isCheckable());
  EXPECT_FALSE(clay->isChecked());
  EXPECT_EQ(clay->title(), QStringLiteral("Clay mode"));
}

// --- The wind rows (read once per process: each value in a process of its own) ---

TEST_F(EnvironmentTabApp, ChildCountsTheWindRows) {
  // Set by the parent test only. In an ordinary run of the whole suite the variable is absent and
  // the test skips itself.
  const char* expected = std::getenv("SOLVANE_EXPECT_WIND_ROWS");
  if (!expected) GTEST_SKIP() << "run by EnvironmentWindRows";
  const bool wind = std::string(expected) == "1";
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  for (const char* name : kWindOptions) {
    SCOPED_TRACE(name);
    // environmentLinks() and not link(), because link() would give only the first of the two rows.
    const QList<UIData*> rows = window().environmentLinks(QString::fromLatin1(name));
    // An ASSERT, since rows[0] and rows[1] are used right after it.
    ASSERT_EQ(rows.size(), wind ? 2 : 0);
    if (!wind) continue;
    EXPECT_EQ(sectionOf(rows[0]->widget), QStringLiteral("Sky"));
    EXPECT_EQ(sectionOf(rows[1]->widget), QStringLiteral("Clouds"));
    EXPECT_EQ(labelOf(*rows[0]), labelOf(*rows[1]));
    // In Clouds the switch stands at the margin with the two values set in below it, while in Sky
    // none of the three is indented.
    EXPECT_EQ(indented(*rows[1]), std::string(name) != "enable_wind_animation");
    EXPECT_FALSE(indented(*rows[0]));
  }
  if (!wind) {
    // Also looks for the check box by its text, so that a row which was built without being linked
    // to its option is noticed too.
    for (QWidget* w : tab()->findChildren<QWidget*>())
      if (auto* box = qobject_cast<QCheckBox*>(w)) EXPECT_NE(box->text(), QStringLiteral("Wind animation"));
    return;
  }
  // One option behind both rows: a change in either shows in the other.
  const QList<UIData*> animation = window().environmentLinks(QStringLiteral("enable_wind_animation"));
  // Changed in Clouds and read in Sky; the magnitude below goes the other way, so both directions
  // are covered.
  ASSERT_NO_FATAL_FAILURE(checkTo(animation[1], true));
  EXPECT_TRUE(option("enable_wind_animation").value.boolValue());
  EXPECT_DOUBLE_EQ(valueOf(*animation[0]), 1);
  // Wind animation on shows the wind rows of Sky even without clouds.
  EXPECT_TRUE(shown(window().environmentLinks(QStringLiteral("wind_angle"))[0]));
  const QList<UIData*> intensity = window().environmentLinks(QStringLiteral("wind_magnitude"));
  ASSERT_NO_FATAL_FAILURE(sliderTo(intensity[0], 150));
  EXPECT_NEAR(valueOf(*intensity[1]), 150, 1e-6);
  // The row shows percent of the stored number: 150 / 100 = 1.5.
  EXPECT_NEAR(option("wind_magnitude").value.floatValue(), 1.5, 1e-6);
}

TEST(EnvironmentWindRows, OnlyANonZeroTreeAnimationSettingAddsThem) {
  // The null pointer stands for a variable that is not set. It is cast because a braced list in a
  // loop needs elements of one type, and the string literals come out as const char*.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "abc", "1"}) {
    SCOPED_TRACE(value ? value : "unset");
    testsupport::TempFolder scratch;
    testsupport::ChildProcess::Options options;
    // Only "1" is expected to add the rows. "abc" is no number and has to count as zero, just like
    // "0" and the unset variable.
    options.set = {{"SOLVANE_EXPECT_WIND_ROWS", value && std::string(value) == "1" ? "1" : "0"}};
    // When nothing is to be set, the variable is removed explicitly, so a setting in the
    // surrounding environment does not reach the child and change the result.
    if (value)
      options.set["ZVDX_ENABLE_TREE_ANIM"] = value;
    else
      options.unset = {"ZVDX_ENABLE_TREE_ANIM"};
    const testsupport::SelfTestRun run =
        testsupport::runSelfTest("EnvironmentTabApp.ChildCountsTheWindRows", options, scratch.path(), 180);
    ASSERT_TRUE(run.started);
    // The child's output is attached, because its failed checks are reported there and not in this
    // process.
    EXPECT_TRUE(run.passed()) << run.out << run.err;
  }
}

// --- Rows that follow their options ---

TEST_F(EnvironmentTabApp, RowsFollowTheirOptionsActiveFlagsOnTheNextRefresh) {
  ASSERT_NO_FATAL_FAILURE(startAtDefaults());
  // The edits are made in the order given, starting from the defaults. A row that stands in
  // neither list is simply not checked by that case.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> edits;
    std::vector<const char*> hidden;
    std::vector<const char*> kept;
  };
  // A case without edits describes the defaults. With env_use_texture at 1 the texture's rows
  // show, while the solid colour and the cloud rows stay away. Some rows depend on two options:
  // with bg_mode at 2, bg_mapping at 0 shows bg_rotation and hides bg_fit, and bg_mapping at 1
  // does the reverse.
  const Case cases[] = {
      {"texture at start",
       {},
       {"env_color", "env_image_path_error", "env_cloud_enable", "env_cloud_density", "bg_image_path_error"},
       {"env_image_path", "env_tex_flip_hor", "env_clamp_tex_to_one", "env_tex_rotation", "env_intensity"}},
      {"solid color",
       {{"env_use_texture", 0}},
       {"env_image_path", "env_tex_flip_hor", "env_clamp_tex_to_one", "env_tex_rotation", "env_cloud_enable"},
       {"env_color", "env_intensity"}},
      {"background same as environment",
       {},
       {"bg_color", "bg_intensity", "bg_use_for_refr_and_mirror", "bg_image_path", "bg_mapping",
        "bg_rotation", "bg_fit"},
       {"bg_mode"}},
      {"background solid color",
       {{"bg_mode", 1}},
       {"bg_image_path", "bg_mapping", "bg_rotation", "bg_fit"},
       {"bg_color", "bg_intensity", "bg_use_for_refr_and_mirror"}},
      {"background image, spherical",
       {{"bg_mode", 2}},
       {"bg_fit", "bg_image_path_error"},
       {"bg_image_path", "bg_mapping", "bg_rotation", "bg_color"}},
      {"background image, screen",
       {{"bg_mode", 2}, {"bg_mapping", 1}},
       {"bg_rotation"},
       {"bg_fit", "bg_image_path", "bg_mapping"}},
      {"simple fogs off", {}, {"fog_range_km", "fog_color", "fog_range_km_2", "fog_color_2"}, {"fog_enable"}},
      {"simple fog 2 on",
       {{"fog_enable_2", 1}},
       {"fog_range_km", "fog_color"},
       {"fog_range_km_2", "fog_height_meters_2", "fog_start_meters_2", "fog_max_opacity_2", "fog_color_2"}},
      {"scattering fog on",
       {{"scatter_fog_enable", 1}},
       {"scatter_fog_scatter_gi", "scatter_fog_tex_size_meters", "scatter_fog_tex_enable_ground_fog",
        "scatter_fog_raymarch_step_size_meters", "scatter_fog_color_tex_mult",
        "scatter_fog_emission_tex_mult"},
       {"scatter_fog_color", "scatter_fog_start_meters", "scatter_fog_affect_sec_rays",
        "scatter_fog_only_inf_direct_lights", "scatter_fog_tex_mode"}},
      {"scattering with secondary rays",
       {{"scatter_fog_enable", 1}, {"scatter_fog_affect_sec_rays", 1}},
       {},
       {"scatter_fog_scatter_gi"}},
      {"built-in smoke",
       {{"scatter_fog_enable", 1}, {"scatter_fog_tex_mode", 1}},
       {"scatter_fog_color_tex_mult"},
       {"scatter_fog_tex_size_meters", "scatter_fog_tex_num_iterations", "scatter_fog_tex_exponent",
        "scatter_fog_tex_enable_ground_fog", "scatter_fog_tex_ground_fog_distance",
        "scatter_fog_raymarch_max_steps"}},
      {"built-in smoke without ground fog",
       {{"scatter_fog_enable", 1}, {"scatter_fog_tex_mode", 1}, {"scatter_fog_tex_enable_ground_fog", 0}},
       {"scatter_fog_tex_ground_fog_distance", "scatter_fog_tex_ground_fog_height",
        "scatter_fog_tex_ground_fog_transition"},
       {"scatter_fog_tex_enable_ground_fog", "scatter_fog_raymarch_cutoff"}},
      {"fog from the scene without its textures",
       {{"scatter_fog_enable", 1}, {"scatter_fog_tex_mode", 2}},
       {"scatter_fog_tex_size_meters", "scatter_fog_color_tex_mult", "scatter_fog_emission_tex_mult"},
       {"scatter_fog_tex_enable_ground_fog"}},
      {"ambient occlusion off",
       {},
       {"ao_occluded_color", "ao_unoccluded_color", "ao_radius", "ao_distribution", "ao_invert",
        "ao_double_sided"},
       {"ambient_color", "ambient_intensity", "enable_ao"}},
      {"ambient occlusion on",
       {{"enable_ao", 1}},
       {},
       {"ao_occluded_color", "ao_unoccluded_color", "ao_radius", "ao_distribution", "ao_invert",
        "ao_double_sided"}},
      {"clay mode off",
       {},
       {"mtl_override_color", "mtl_override_use_refl", "mtl_override_use_refr", "mtl_override_use_bump",
        "mtl_override_use_opacity", "mtl_override_use_self_illum"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.edits) ASSERT_NO_FATAL_FAILURE(edit(name, value));
    for (const char* name : c.hidden) EXPECT_FALSE(shown(name)) << name;
    for (const char* name : c.kept) EXPECT_TRUE(shown(name)) << name;
    // Each case counts on the defaults, so an edit left standing would decide the rows of the next
    // one.
    undoAll();
  }
  // The render settings' importance sampling goes with the texture, and
  // turning it on turns "Clamp to 1" off.
  UIData* sampling = window().renderTabLink(0, QStringLiteral("env_use_importance_sampling"));
  ASSERT_NE(sampling, nullptr);
  EXPECT_TRUE(shown(sampling));
  // Switched off first so that switching it on further down is a real change, as checkTo() clicks
  // only when the state differs. The clamp is set in between, to have something for the sampling
  // to turn off.
  ASSERT_NO_FATAL_FAILURE(checkTo(sampling, false));
  ASSERT_NO_FATAL_FAILURE(edit("env_clamp_tex_to_one", 1));
  EXPECT_TRUE(option("env_clamp_tex_to_one").value.boolValue());
  ASSERT_NO_FATAL_FAILURE(checkTo(sampling, true));
  EXPECT_FALSE(option("env_clamp_tex_to_one").value.boolValue());
  // The option was changed by the core and not by a click on this row, so the row is checked
  // separately to show that it followed.
  EXPECT_DOUBLE_EQ(valueOf(*link("env_clamp_tex_to_one")), 0);
  ASSERT_NO_FATAL_FAILURE(edit("env_use_texture", 0));
  EXPECT_FALSE(shown(sampling));
  undoAll();
  // The clay group's own check box shows its rows.
  panels().clayModeGroup->setChecked(true);
  // The group's check box is bound to enable_material_override, and the rows appear only once the
  // refresh has carried the new flag to them.
  refresh();
  EXPECT_TRUE(option("enable_material_override").value.boolValue());
  for (const char* name :
       {"mtl_override_color", "mtl_override_use_refl", "mtl_override_use_refr", "mtl_override_use_bump",
        "mtl_override_use_opacity", "mtl_override_use_self_illum"})
    EXPECT_TRUE(shown(name)) << name;
  // The core fills an error text in: the row shows it.
  option("bg_mode").setValue(zvdx::Variant(int32_t(2)));
  // Written straight into the option because the row is a read-only text. The image mode alone
  // does not bring it up: the case with bg_mode at 2 above finds it hidden while there is no
  // message, so it is the text that makes the row show.
  option("bg_image_path_error").setValue(zvdx::Variant(ZUtils::CharString("cannot read sky.hdr")));
  refresh();
  EXPECT_TRUE(shown("bg_image_path_error"));
  EXPECT_EQ(qobject_cast<QLabel*>(link("bg_image_path_error")->widget)->text(),
            QStringLiteral("cannot read sky.hdr"));
}

TEST_F(EnvironmentTabApp, FogShowsThreeBlocksAndAttachedLinesGoWithTheirRows) {
  ASSERT_NO_FATAL_FAILURE(startAtDefaults());
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> edits;
    int lines;
  };
  // The numbers add up: 2 plain lines between the blocks, 3 more with scattering fog on make 5,
  // and the ground fog and raymarch lines make 7. An attached line is hidden together with the row
  // it belongs to.
  const Case cases[] = {
      {"defaults: two plain lines", {}, 2},
      {"scattering fog on: the lines above its start, secondary rays and texture mode",
       {{"scatter_fog_enable", 1}},
       5},
      {"with a fog texture: the ground fog and raymarch lines too",
       {{"scatter_fog_enable", 1}, {"scatter_fog_tex_mode", 1}},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.edits) ASSERT_NO_FATAL_FAILURE(edit(name, value));
    EXPECT_EQ(shownFogLines(), c.lines);
    undoAll();
  }
  // The three blocks at the start: each line sits between two blocks' switches.
  QWidget* fog = panels().environmentSections[3]->parentWidget();
  QGridLayout* grid = nullptr;
  // Only the rows of the three switches matter here; column and span are there because cellOf()
  // fills them in.
  int enable1 = 0, enable2 = 0, scatter = 0, column = 0, span = 0;
  ASSERT_TRUE(cellOf(link("fog_enable")->widget, &grid, &enable1, &column, &span));
  ASSERT_TRUE(cellOf(link("fog_enable_2")->widget, &grid, &enable2, &column, &span));
  ASSERT_TRUE(cellOf(link("scatter_fog_enable")->widget, &grid, &scatter, &column, &span));
  std::vector<int> lineRows;
  for (ToviraHSeparator* line : fog->findChildren<ToviraHSeparator*>()) {
    // The attached lines exist all the time and are merely hidden at the defaults, so they have to
    // be passed over.
    if (line->isHidden()) continue;
    int row = 0;
    QGridLayout* g = nullptr;
    ASSERT_TRUE(cellOf(line, &g, &row, &column, &span));
    // The line has to be in the grid of the switches, otherwise its row number could not be
    // compared with theirs.
    EXPECT_EQ(g, grid);
    lineRows.push_back(row);
  }
  // findChildren() follows the order of the child objects, which need not be the order on screen.
  std::sort(lineRows.begin(), lineRows.end());
  ASSERT_EQ(lineRows.size(), 2u);
  // Each line is expected in the row directly above the switch that opens the next block, and the
  // first block's switch above the first line.
  EXPECT_EQ(lineRows[0], enable2 - 1);
  EXPECT_EQ(lineRows[1], scatter - 1);
  EXPECT_LT(enable1, lineRows[0]);
}

// --- The sun ---

TEST_F(EnvironmentTabApp, TheSunsPanelGoesToTheSunSectionAndItsSkyRowsBelowTheSkyRows) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ASSERT_NE(app->core()->scene->sunLight, nullptr) << "a loaded scene has a sun";
  ToviraLightWidget* sun = sunPanel();
  ASSERT_NE(sun, nullptr);
  EXPECT_STREQ(sun->name().ptr(), "Sun light");
  SidePanelWidgets& p = panels();
  // indexOf() finds only the grid's own items, so a panel that is nested deeper or sits in another
  // section gives -1.
  const int at = p.sunGrid->indexOf(sun);
  ASSERT_GE(at, 0) << "in the Sun section";
  int row, column, rowSpan, columnSpan;
  p.sunGrid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(columnSpan, 2);
  // With the top alignment the panel keeps its own height when its cell is taller, instead of
  // being stretched downwards.
  EXPECT_EQ(p.sunGrid->itemAt(at)->alignment(), Qt::AlignTop);
  // The other lights' panels live in this list; the sun's must not appear there as well.
  EXPECT_FALSE(window().lightListContainer()->isAncestorOf(sun));
  EXPECT_FALSE(sun->isHidden());

  // Seven sky rows after the Sky section's own rows, in order.
  int lastOwnRow = -1;
  // The first and the last of the Sky options in the table; the larger of their rows is taken as
  // the end of the section's own rows.
  for (const char* name : {"env_use_texture", "env_intensity"}) {
    QGridLayout* grid = nullptr;
    ASSERT_TRUE(cellOf(link(name)->widget, &grid, &row, &column, &columnSpan));
    EXPECT_EQ(grid, p.skyGrid);
    lastOwnRow = std::max(lastOwnRow, row);
  }
  std::vector<UIData*> sky;
  // Starting from the section's last own row makes the first sky row prove that it lies below.
  // From there each row has to be further down than the one before it, which fixes the order but
  // allows gaps.
  int previous = lastOwnRow;
  zvdx::LightEx* light = app->core()->scene->sunLight;
  for (const char* name : kSkyRows) {
    SCOPED_TRACE(name);
    UIData* l = window().sunSkyLink(QString::fromLatin1(name));
    ASSERT_NE(l, nullptr);
    QGridLayout* grid = nullptr;
    ASSERT_TRUE(cellOf(l->widget, &grid, &row, &column, &columnSpan));
    EXPECT_EQ(grid, p.skyGrid);
    EXPECT_GT(row, previous);
    previous = row;
    ASSERT_NE(l->properties, nullptr);
    // The owner is compared as a PropertyOwner, so both sides are pointers to the same base class.
    EXPECT_EQ(l->properties->property->owner, static_cast<zvdx::PropertyOwner*>(light));
    // The properties behind a row form a chain. A null next entry means the row controls this sun
    // and nothing else.
    EXPECT_EQ(l->properties->nextInLink, nullptr);
    // Kept to check after the second load that the very same rows are still in use.
    sky.push_back(l);
  }
  EXPECT_EQ(labelOf(*window().sunSkyLink(QStringLiteral("horiz_illum"))),
            QStringLiteral("Indirect hor illum"));
  // The number of items in the grid; a second set of rows would raise it.
  const int skyRows = p.skyGrid->count();

  // A second sun after a scene change takes the same rows over.
  ASSERT_NO_FATAL_FAILURE(openRoom());
  // Fetched from the scene again, as the light read before the load belongs to the earlier scene.
  zvdx::LightEx* second = app->core()->scene->sunLight;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(p.skyGrid->count(), skyRows) << "no new rows";
  for (size_t i = 0; i < std::size(kSkyRows); ++i) {
    SCOPED_TRACE(kSkyRows[i]);
    UIData* l = window().sunSkyLink(QString::fromLatin1(kSkyRows[i]));
    // The same link object as before the load: the row was bound to the new sun and not built
    // anew.
    EXPECT_EQ(l, sky[i]);
    ASSERT_NE(l->properties, nullptr);
    EXPECT_EQ(l->properties->property->owner, static_cast<zvdx::PropertyOwner*>(second));
    // If the old sun's property stayed in the chain, an edit would still go to a light of the
    // closed scene.
    EXPECT_EQ(l->properties->nextInLink, nullptr) << "linked to the new sun alone";
  }
  ASSERT_NE(sunPanel(), nullptr);
  EXPECT_GE(p.sunGrid->indexOf(sunPanel()), 0);
  // The rows follow the new sun's values.
  UIData* ozone = window().sunSkyLink(QStringLiteral("ozone"));
  // Set on the light itself and not through the row, so the row has to pick the value up on the
  // refresh.
  second->Light::ozone->setValue(zvdx::Variant(0.5f));
  refresh();
  EXPECT_NEAR(valueOf(*ozone), 0.5, 1e-6);
}

TEST_F(EnvironmentTabApp, PhysicalSkyIsOfferedOnceWhileTheSceneHasASun) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  QComboBox* modes = panels().environmentModeCombo;
  ASSERT_NE(modes, nullptr);
  ToviraQMainWindow& w = window();
  // Counts the entries instead of using findData(), which stops at the first match and would not
  // notice the same entry offered twice.
  const auto physicalItems = [modes] {
    int n = 0;
    for (int i = 0; i < modes->count(); ++i) n += modes->itemData(i).toInt() == 2 ? 1 : 0;
    return n;
  };
  // The parent of the Clouds header, which is the whole section: it can be hidden altogether, not
  // just closed.
  QWidget* clouds = panels().environmentSections[2]->parentWidget();
  // A scene without a sun: the core lights it by its texture.
  zvdx::Scene& scene = *app->core()->scene;
  // The light itself stays alive; only the scene's pointer to it is cleared for this part of the
  // test and put back below.
  zvdx::LightEx* startSun = scene.sunLight;
  scene.sunLight = nullptr;
  option("env_use_texture").setValue(zvdx::Variant(int32_t(1)));
  // Clouds are switched on here so that the hidden rows can only be due to the missing physical
  // sky and not to the clouds' own switch.
  option("env_cloud_enable").setValue(zvdx::Variant(true));
  refresh();
  // Called by hand because the sun was taken away behind the window's back, by changing the
  // scene's pointer.
  w.updatePhysicalSkyEntry();
  EXPECT_EQ(physicalItems(), 0);
  EXPECT_TRUE(clouds->isHidden());
  EXPECT_FALSE(shown("env_cloud_enable"));
  for (const char* name : {"env_cloud_shadow_enable", "env_cloud_density", "env_cloud_range"})
    EXPECT_FALSE(shown(name)) << name;
  // Put back before the room is opened, so the scene about to be replaced is in the state the core
  // left it in.
  scene.sunLight = startSun;

  // A scene with a sun: offered once, however often asked.
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ASSERT_NE(app->core()->scene->sunLight, nullptr);
  // Repeated calls must not add the entry again.
  for (int i = 0; i < 3; ++i) w.updatePhysicalSkyEntry();
  EXPECT_EQ(physicalItems(), 1);
  EXPECT_EQ(modes->itemText(modes->findData(2)), QStringLiteral("Physical sky"));
  // Choosing it shows the Clouds section and its switch; clouds on show their rows.
  modes->setCurrentIndex(modes->findData(2));
  refresh();
  EXPECT_EQ(option("env_use_texture").value.intValue(), 2);
  EXPECT_FALSE(clouds->isHidden());
  EXPECT_TRUE(shown("env_cloud_enable"));
  // Loading the room has to leave the cloud switch off, although it was set to on above. The
  // section and its switch show, and the detail rows wait for the switch.
  EXPECT_FALSE(shown("env_cloud_density"));
  ASSERT_NO_FATAL_FAILURE(edit("env_cloud_enable", 1));
  for (const char* name : {"env_cloud_shadow_enable", "env_cloud_density", "env_cloud_range"})
    EXPECT_TRUE(shown(name)) << name;
  // The clouds are still enabled at this point; leaving the physical sky is enough to hide the
  // whole section.
  modes->setCurrentIndex(modes->findData(1));
  refresh();
  EXPECT_TRUE(clouds->isHidden());

  // The sun goes: so does the item.
  zvdx::LightEx* sun = app->core()->scene->sunLight;
  app->core()->scene->sunLight = nullptr;
  w.updatePhysicalSkyEntry();
  EXPECT_EQ(physicalItems(), 0);
  // Restored so that the scene is complete again when the fixture takes the app down.
  app->core()->scene->sunLight = sun;
}

// --- Into the image ---

// The floor's local contrast in the bottom corners of the image, left and
// right of the sphere: how far each pixel's brightness is from its 5 x 5
// neighbourhood's mean. The checker's edges make it large; one colour under
// smooth light leaves only the noise.
double floorContrast(const std::vector<uint8_t>& rgba, int width, int height) {
  // The weights add up to 1, so the result stays between 0 and 255 like the channels. A pixel
  // takes 4 bytes, of which the fourth is not used.
  const auto brightness = [&](int x, int y) {
    // Computed in size_t throughout, since the offset is a product of width, height and 4.
    const uint8_t* px = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
  };
  double sum = 0;
  int n = 0;
  // The lowest tenth of the rows, less the last two, so that the window of two pixels each way
  // stays inside the image. At a height of 400 these are rows 360 to 397. With 20 rows or fewer
  // there would be nothing to measure.
  for (int y = height * 9 / 10; y < height - 2; ++y)
    for (int x = 2; x < width - 2; ++x) {
      // Leaves the middle out, where the sphere is. At a width of 900 the columns 271 to 674 are
      // skipped.
      if (x > width * 3 / 10 && x < width * 3 / 4) continue;
      double mean = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) mean += brightness(x + dx, y + dy);
      // mean still holds the sum of the 25 pixels here. With 15 of them at 200 and 10 at 100 the
      // mean is 160, so a bright centre adds 40; in an even patch it adds 0.
      sum += std::abs(brightness(x, y) - mean / 25);
      ++n;
    }
  return sum / n;
}

TEST_F(EnvironmentTabApp, ClayModeTurnsTheCheckerFloorIntoOneColour) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  // Half the viewport's width and height (the render popup's choice): the
  // checker's edges stay many times the noise at a quarter of the pixels.
  app->appProps()->setResolutionFilter(4);
  ASSERT_NO_FATAL_FAILURE(openRoom());
  zvdx::ToviraCore& core = *app->core();
  // Advances the renderer and then copies its image. The buffer is sized after the frames have
  // run, so it fits the output size that the resolution filter led to.
  const auto grab = [&](int frames) {
    EXPECT_TRUE(tickFrames(frames));
    std::vector<uint8_t> pixels(size_t(core.outputWidth) * size_t(core.outputHeight) * 4);
    EXPECT_TRUE(core.grabFinalImage(pixels.data(), false, false));
    return pixels;
  };
  const std::vector<uint8_t> checker = grab(16);
  panels().clayModeGroup->setChecked(true);
  refresh();
  ASSERT_TRUE(option("enable_material_override").value.boolValue());
  // The denoiser's history of the checker fades over some 64 frames; a busy
  // machine gets there in steps rather than in one long wait.
  const double before = floorContrast(checker, core.outputWidth, core.outputHeight);
  // Starts at the first value so that the loop is entered. It runs at most 8 rounds of 16 frames
  // and ends early once the contrast is below a fifth.
  double after = before;
  for (int frames = 0; frames < 128 && !(after < before / 5); frames += 16)
    after = floorContrast(grab(16), core.outputWidth, core.outputHeight);
  // Both numbers go into the test report, where they can be read even when the test passes.
  RecordProperty("checker_floor_contrast", std::to_string(before));
  RecordProperty("clay_floor_contrast", std::to_string(after));
  // Makes sure the checker was visible to begin with; with hardly any contrast at the start the
  // comparison by a fifth would say nothing. A start of 10 has to come down below 2.
  EXPECT_GT(before, 5.0);
  EXPECT_LT(after, before / 5) << before << " " << after;
}

// --- Project files ---

// An empty text is an empty text, however it is held.
bool sameValue(const zvdx::Variant& a, const zvdx::Variant& b) {
  // Two texts first have to agree on being empty, and only texts with content are then compared by
  // value. Two empty ones are equal without that comparison, and an empty one never equals "a".
  if (a.type == zvdx::Variant::String && b.type == zvdx::Variant::String)
    return a.stringValue().isEmpty() == b.stringValue().isEmpty() && (a.stringValue().isEmpty() || a == b);
  return a == b;
}

TEST_F(EnvironmentTabApp, OptionsChangedThroughTheTabComeBackFromAProject) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  ASSERT_NO_FATAL_FAILURE(openRoom());
  // Each value differs from the option's default in the table above, so an option that the project
  // file dropped would show up as a difference.
  const std::pair<const char*, double> edits[] = {{"env_use_texture", 0},
                                                  {"env_intensity", 2.5},
                                                  {"fog_enable", 1},
                                                  {"fog_range_km", 4},
                                                  {"fog_enable_2", 1},
                                                  {"fog_height_meters_2", 250},
                                                  {"scatter_fog_enable", 1},
                                                  {"scatter_fog_tex_mode", 1},
                                                  {"scatter_fog_tex_exponent", 1.75},
                                                  {"scatter_fog_affect_sec_rays", 1},
                                                  {"ambient_intensity", 0.5},
                                                  {"enable_ao", 1},
                                                  {"ao_radius", 12},
                                                  {"ao_invert", 1},
                                                  {"bg_mode", 2},
                                                  {"bg_mapping", 1},
                                                  {"bg_fit", 2},
                                                  {"bg_intensity", 3},
                                                  {"bg_use_for_refr_and_mirror", 0}};
  for (const auto& [name, value] : edits) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(edit(name, value));
  }
  panels().clayModeGroup->setChecked(true);
  refresh();
  ASSERT_NO_FATAL_FAILURE(edit("mtl_override_use_bump", 0));
  // All renderer options are compared and not just the edited ones, so an option that changes on
  // the way through the file is found too. The list is used by reference and shows the current
  // values, while saved holds those from before.
  const zvdx::PropertyList& list = *app->core()->rendererOptions->properties;
  std::vector<zvdx::Variant> saved;
  for (int32_t i = 0; i < list.count(); ++i) saved.push_back(list[i]->value);
  // Two samples to show that the edits reached the core; otherwise the comparison at the end could
  // pass on unchanged values.
  EXPECT_EQ(option("env_use_texture").value.intValue(), 0);
  EXPECT_FLOAT_EQ(option("fog_range_km").value.floatValue(), 4.0f);

  const QString path = QString::fromStdString(folder / "environment.solvane");
  ASSERT_TRUE(app->onFileSaveConfigAs(path));
  // Moves the options away from the saved state after the file is written, so that it is the
  // loading that has to bring them back. The two checks below confirm that the undo did so.
  undoAll();
  EXPECT_EQ(option("env_use_texture").value.intValue(), 1);
  EXPECT_FALSE(option("enable_material_override").value.boolValue());
  ASSERT_TRUE(app->onFileOpenConfig(path, true));
  refresh();
  for (int32_t i = 0; i < list.count(); ++i)
    EXPECT_TRUE(sameValue(list[i]->value, saved[size_t(i)])) << list[i]->desc->name.ptr();
  // The tab shows the loaded values.
  EXPECT_DOUBLE_EQ(valueOf(*link("env_use_texture")), 0);
  // The controls are checked as well as the options, since the load writes to the core and the
  // rows have to follow.
  EXPECT_NEAR(valueOf(*link("bg_intensity")), 3, 1e-6);
  EXPECT_TRUE(panels().clayModeGroup->isChecked());
}

// --- Picture ---

TEST_F(EnvironmentTabApp, ChildShowsTheEnvironmentTab) {
  // Holds the path for the first picture and is set by the parent test; without it there is no
  // display to draw on and the test is skipped.
  const char* out = std::getenv("SOLVANE_ENVIRONMENT_TAB_PICTURE");
  if (!out) GTEST_SKIP() << "run by EnvironmentTabPicture";
  // The same size as the display the parent asks for, so the window can fill the whole picture.
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1280, 800)));
  SidePanelWidgets& p = panels();
  p.rightBar->setCurrentIndex(0);
  // togglePinned() flips the state, so a bar that is already pinned must be left alone.
  if (!p.rightBar->pinned()) p.rightBar->togglePinned();
  p.rightStack->setCurrentWidget(p.environmentTab);
  // Simple fog 1 on: its rows show above the first line.
  ASSERT_NO_FATAL_FAILURE(edit("fog_enable", 1));
  // The new rows have to be laid out and painted before the screen is read.
  testsupport::settleEvents();
  // Window 0 means the whole screen: this picture shows what really reached the display, while the
  // two grab() pictures below are drawn from the widgets.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  ASSERT_TRUE(screen.save(QString::fromLatin1(out)));
  // The names are derived from the given path: environment.png leads to environment_tab.png and
  // environment_all.png. The parent looks for exactly these.
  const QString tabFile =
      QString::fromLatin1(out).replace(QStringLiteral(".png"), QStringLiteral("_tab.png"));
  EXPECT_TRUE(p.environmentTab->grab().save(tabFile));
  // Every section open, the whole content at once.
  for (ToviraRolloutButton* header : p.environmentSections)
    if (!header->isChecked()) header->click();
  // The opened sections change the height of the content, which has to settle before it is
  // grabbed.
  testsupport::settleEvents();
  QScrollArea* scroll = p.environmentTab->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const QString allFile =
      QString::fromLatin1(out).replace(QStringLiteral(".png"), QStringLiteral("_all.png"));
  // The widget inside the scroll area is grabbed and not the area itself, so the rows beyond the
  // visible part are in the picture too.
  EXPECT_TRUE(scroll->widget()->grab().save(allFile));
}

TEST(EnvironmentTabPicture, TheEnvironmentTabIsDrawnOnTheDisplay) {
  // The child draws on a display of its own. The first function gives it the environment it needs,
  // and the second checks the folder for the pictures it left.
  runChildOnDisplay(
      "EnvironmentTabApp.ChildShowsTheEnvironmentTab", "1280x800x24",
      [](const std::string& folder) {
        return std::map<std::string, std::string>{
            {"SOLVANE_ENVIRONMENT_TAB_PICTURE", folder + "/environment.png"}};
      },
      [](const std::string& folder) {
        // The three files the child writes; the last two names follow from the first by the
        // replacements made there.
        for (const char* name : {"environment.png", "environment_tab.png", "environment_all.png"}) {
          SCOPED_TRACE(name);
          // A QImage is null when the file is missing and also when it cannot be decoded, so one
          // check covers both.
          ASSERT_FALSE(QImage(QString::fromStdString(folder + "/" + name)).isNull());
          keepBesideTheProgram(folder, name);
        }
      });
}

}  // namespace
}  // namespace apptest
