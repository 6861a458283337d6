// The render settings tab on the real core's renderer options: every row of
// both pages as the option descriptions make it, rows that follow their
// options' active flags, both pages on one option set, one undo step per
// edit, the reservoir resampling rows with one GPU and the warning with a
// core on two nodes, and the options through a project file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/project/undo_stack.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "main_window_fixture.h"
#include "option_row_checks.h"
#include "platform/d3d12/adapter_config.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui_mainwindow_test_paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"

namespace apptest {
namespace {

// The values are masks over the page index in the stacked widget: page 0 is Advanced, page 1 is
// Basic. A row on page n has bit n set.
constexpr int kAdvanced = 1;
constexpr int kBoth = 3;

// A PairCheck and a PairSlider share one line, with the check box serving as the slider's caption.
// In the table the slider must come directly after its check box, because the test finds the check
// box one row up.
enum class Kind { Check, Slider, PairCheck, PairSlider, Combo };

struct Row {
  const char* option;
  // 1 puts the row on Advanced alone and 3 on both pages. No row of the table is on Basic alone,
  // which lets later tests look up any option on page 0.
  int pages;  // bit 0 Advanced, bit 1 Basic
  const char* section;
  const char* label;
  Kind kind;
  // What the helper indented() reports for the row's widget. Both check boxes that caption a
  // slider and rows that depend on the one above can have it set.
  bool indented;
  // One number type for all kinds: check boxes use 0 and 1, sliders their value.
  double byDefault;
  // An empty text means that the table makes no claim. The widget's tip is then compared with the
  // option's description alone.
  const char* toolTip;
};

// The order matters for the pairs, where each slider looks back at the row before it. A row put
// between a check box and its slider would break that lookup. Section, label, default and tip
// repeat the option descriptions on purpose, so a change there shows up as a failure here.
const Row kRows[] = {
    {"noise_threshold", kBoth, "Rendering", "Noise threshold", Kind::Slider, false, 0.01,
     "Specifies the noise threshold that determines when to stop refining a pixel.\nHigher values allow more noise in the image, but the render is faster. Lower \nvalues help reduce the noise, but take more time to render. A value of 0.0 \ntraces the entire image unconditionally."},
    {"num_total_bounces", kAdvanced, "Rendering", "Total bounces", Kind::Slider, false, 15,
     "Specifies a limit for reflection and refraction bounces."},
    {"firefly_filter", kBoth, "Rendering", "Firefly filter", Kind::Check, false, 1,
     "Reduces fireflies (lone bright pixels) before applying any denoiser."},
    {"firefly_filter_weighted", kAdvanced, "Rendering", "Weighted", Kind::Check, true, 1,
     "Use more accurate, but slower weighted filtering."},
    {"firefly_filter_large", kAdvanced, "Rendering", "Wide filter", Kind::Check, false, 0,
     "The filter will consider a wider area, but will become slower."},
    {"animated_noise_pattern", kAdvanced, "Rendering", "Animated noise pattern", Kind::Check, false, 1,
     "Enables an animated noise pattern with a random seed to be used instead of a fixed one when rendering.\nDisabling this will cause repeated renders to be deterministic."},
    {"enable_rr_termination", kAdvanced, "Rendering", "Enable ray termination", Kind::Check, false, 0,
     "Enabling this will increase the samples/frames per second, but will also increase sampling noise."},
    {"rr_min_term_prob", kAdvanced, "Rendering", "Min term. prob.", Kind::Slider, true, 0.05,
     ""},
    {"rr_max_term_prob", kAdvanced, "Rendering", "Max term. prob.", Kind::Slider, true, 0.9,
     ""},
    {"enable_dlss_full_refl", kAdvanced, "Rendering", "DLSS full glass reflections", Kind::Check, false, 1,
     "When using DLSS, this enables full tracing of reflections for primary hits on\nrefractive surfaces such as glass and water. This improves quality but affects performance.\nIt does not affect performance or quality if there is no refractive surface or if DLSS is not used."},
    {"enable_gi", kBoth, "Lighting", "GI", Kind::PairCheck, true, 1,
     "Enables/disables global illumination."},
    {"num_gi_bounces", kBoth, "Lighting", "GI bounces", Kind::PairSlider, false, 2,
     "Specifies the number of GI bounces. Higher values will produce brighter image but will reduce performance."},
    {"enable_refl_caustics", kBoth, "Lighting", "Reflective GI caustics", Kind::Combo, true, 1,
     "Enable indirect light to be reflected from specular objects (mirrors, etc).\n'Quick' mode is faster, but less accurate compared to 'Full'.\nIf you want rendering results to be as close as possible to Zorv, choose 'Full' mode."},
    {"enable_lights", kAdvanced, "Lighting", "Enable lights", Kind::PairCheck, true, 1,
     "Enables/disables all the lights in the scene."},
    {"global_light_mult", kAdvanced, "Lighting", "Global light multiplier", Kind::PairSlider, false, 1,
     ""},
    {"env_use_importance_sampling", kAdvanced, "Lighting", "Environment importance sampling", Kind::Check, false, 1,
     "Prioritizes bright parts of the environment texture for a cleaner and more accurate render."},
    {"lc_enabled", kBoth, "Lighting", "Light cache", Kind::Check, false, 1,
     "Enables progressive light cache. Reduces GI noise and improves speed of non-primary GI bounces."},
    {"lc_cell_size", kAdvanced, "Lighting", "LC cell size", Kind::Slider, true, 0.04,
     "Specifies the size of a single voxel, in scene units."},
    {"lc_sample_limit", kAdvanced, "Lighting", "LC sample limit", Kind::Slider, true, 256,
     "Specifies the maximum samples to accumulate in a light cache cell.\nFor 'High quality renders' this value is automatically raised to be at least 1024."},
    {"lc_retrace_threshold", kAdvanced, "Lighting", "LC retrace threshold", Kind::Slider, true, 1,
     "Specifies the extent to which GI near corners are retraced instead of \nbeing read from the light cache. A value of 0.0 disables retracing."},
    {"enable_light_tree", kAdvanced, "Lighting", "Enable lights tree", Kind::PairCheck, true, 1,
     "When enabled uses the Light tree method to sample light sources.\nThis is much faster than sampling each light and works with any number of lights."},
    {"light_tree_num_samples", kAdvanced, "Lighting", "Lights tree samples", Kind::PairSlider, false, 1,
     ""},
    {"use_rtxdi", kBoth, "Lighting", "Direct light reservoir (re)sampling", Kind::Check, false, 0,
     "Enables reservoir sampling for direct lighting of camera ray hits (secondary hits still use the light tree).\nCleaner result, but may cause slight darkening in specific cases.\nApplies only to non-infinite light sources."},
    {"rtxdi_resampling_mode", kBoth, "Lighting", "Resampling", Kind::Combo, true, 2,
     ""},
    {"rtxdi_regir_on", kAdvanced, "Lighting", "Enable spatial importance", Kind::Check, true, 1,
     "Direct light sampling for surfaces near the camera (up to ~70m) prioritizes\nlight sources that could contribute more for that surface.\nDisable only if this causes unusual noise or \"boiling\" artifacts."},
    {"rtxdi_num_spatial_samples", kAdvanced, "Lighting", "Spatial samples", Kind::Slider, true, 1,
     ""},
    {"clamp_sec_intensity", kAdvanced, "Lighting", "Clamp secondary rays", Kind::PairCheck, true, 1,
     "Suppresses the contribution of very bright secondary (GI/reflection/refraction) rays, \nwhich may typically cause excessive noise (fireflies). When enabled, the scene may \nturn out to be darker than the actual correct result."},
    {"max_sec_intensity", kAdvanced, "Lighting", "Max. sec. intensity", Kind::PairSlider, false, 200,
     "Specifies the value secondary (GI/reflection/refraction) rays will be clamped to."},
    {"enable_clip_opacity_maps", kAdvanced, "Materials", "Opacity maps (clip mode)", Kind::Check, false, 0,
     "Enables/disables rendering of opacity maps. Note that this option\nworks as a clipper - it is either fully transparent or fully opaque. \nOnly bitmaps are supported for the opacity map!"},
    {"enable_refl", kBoth, "Materials", "Reflections", Kind::Check, false, 1,
     "Enables/disables reflections."},
    {"enable_coat", kBoth, "Materials", "Coat", Kind::Check, false, 1,
     "Enables/disables coat layer rendering for materials."},
    {"num_refl_bounces", kBoth, "Materials", "Reflection bounces", Kind::Slider, true, 2,
     "Specifies the number of reflection depth. Higher values reduce performance."},
    {"enable_refr", kBoth, "Materials", "Refractions", Kind::PairCheck, true, 1,
     "Enables/disables refractions."},
    {"num_refr_bounces", kBoth, "Materials", "Refraction bounces", Kind::PairSlider, false, 8,
     "Specifies the number of refraction depth."},
    {"enable_emission", kAdvanced, "Materials", "Emission/Self-Illum", Kind::PairCheck, true, 1,
     "Enables/disables material emission/self-illumination."},
    {"emission_mult", kAdvanced, "Materials", "Emission multiplier", Kind::PairSlider, false, 1,
     "Multiplier for the emission/self-illumination of materials."},
    {"enable_bump", kAdvanced, "Materials", "Bump map", Kind::PairCheck, true, 1,
     "Enables/disables rendering of bump maps in materials."},
    {"global_bump_mult", kAdvanced, "Materials", "Bump map multiplier", Kind::PairSlider, false, 1,
     "Specifies a global multiplier for bump maps."},
    {"enable_normal_maps", kAdvanced, "Materials", "Normal map", Kind::PairCheck, true, 1,
     "Enables/disables rendering of normal maps in materials."},
    {"global_normal_map_mult", kAdvanced, "Materials", "Normal map multiplier", Kind::PairSlider, false, 1,
     "Specifies a global multiplier for normal maps."},
    {"use_shading_graphs", kBoth, "Textures", "Shading graph", Kind::Check, false, 1,
     "When disabled, all materials are approximated for performance. \nWhen enabled, the original, non-approximated materials are used."},
    {"use_shading_graphs_glossy_and_gi", kAdvanced, "Textures", "Shading graph for glossy/GI", Kind::Check, false, 0,
     "When disabled all materials are approximated for performance for glossy and GI rays.\nWhen enabled the original, non-approximated materials are used for glossy and GI rays."},
    {"use_shading_graphs_bump_and_normal_maps", kAdvanced, "Textures", "Shading graph for normal maps", Kind::Check, false, 1,
     ""},
    {"min_refl_glossiness", kAdvanced, "Textures", "Min. refl. glossiness", Kind::Slider, false, 0,
     "Specifies a minimum reflection glossiness threshold for the materials. High values will result in a faster render."},
    {"enable_dynamic_textures", kAdvanced, "Textures", "Enable dynamic textures", Kind::Check, false, 1,
     "When enabled, textures will be downscaled to a lower resolution based on how far they are viewed from.\nThis saves a lot of GPU memory. Texture size is updated if necessary on every scene movement."},
    {"active_pixels_overlay", kBoth, "Overlays", "Active pixels overlay", Kind::Check, false, 0,
     "Displays an overlay that shows the pixels that are currently being shaded. Light pixels are \nthe ones that are still being shaded and the dark ones have reached the set noise threshold."},
    {"hilight_transp_pixels", kAdvanced, "Overlays", "Transparency overlay", Kind::Check, false, 0,
     "Displays a checkerboard pattern overlay that shows pixels with alpha < 1.0 \nthat will not be rendered when saving a .png file with alpha."},
};

// The numeric rows: slider range, typed-value range, step and suffix (NaN
// where the description leaves it open).
const Range kRanges[] = {
    {"noise_threshold", 0, 0.1, 0, 1, 0.001, ""},
    {"num_total_bounces", 1, 15, 1, 15, kOpen, ""},
    {"rr_min_term_prob", 0, 1, 0, 1, kOpen, ""},
    {"rr_max_term_prob", 0, 1, 0, 1, kOpen, ""},
    {"num_gi_bounces", 1, 4, 1, 4, kOpen, " bounces"},
    {"lc_cell_size", 0.001, 1, 0.001, 1, 0.001, ""},
    {"lc_sample_limit", 16, 2048, 16, 32768, 16, ""},
    {"lc_retrace_threshold", 0, 20, 0, 20, 0.01, ""},
    {"rtxdi_num_spatial_samples", 1, 3, 0, 6, kOpen, ""},
    {"max_sec_intensity", 1, 400, 1, kOpen, kOpen, ""},
    {"num_refl_bounces", 1, 15, 1, 15, kOpen, " bounces"},
    {"num_refr_bounces", 1, 15, 1, 15, kOpen, " bounces"},
    {"emission_mult", 0, 10, 0, kOpen, kOpen, ""},
    {"global_bump_mult", 0, 10, 0, 10, 0.01, ""},
    {"global_normal_map_mult", 0, 10, 0, 10, 0.01, ""},
    {"min_refl_glossiness", 0, 1, 0, 1, 0.001, ""},
};

// rfind with start 0 can match at the very beginning only, which makes it a prefix test:
// "rtxdi_regir_on" passes and "use_rtxdi" does not.
bool reservoirRow(const std::string& option) { return option.rfind("rtxdi_", 0) == 0; }

const char kWarning[] = "[Reservoir REsampling not supported on multiple GPUs]";

// The fixture reaches the rows through their links, by page and option name, and edits them
// through their own widgets. That way an edit takes the same path as a user's, with undo steps and
// the other page's copy following.
class RenderTabApp : public ProgramWindowAppTest {
 protected:
  // The application is taken down first, so the adapter set-up is changed back when no core uses
  // it any more.
  void TearDown() override {
    ProgramWindowAppTest::TearDown();
    d3d12::resetAdapters();
  }
  // The window on a core of `nodes` GPU nodes.
  void startOn(unsigned nodes) {
    // The set-up has to stand before start(), because the core counts its devices as it comes up.
    // For a single node the default adapters are left alone.
    if (nodes > 1) {
      d3d12::AdapterConfig adapter;
      adapter.nodeCount = nodes;
      d3d12::configureAdapters({adapter});
    }
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    // One adapter with two nodes must count as two devices. Without this check the tests for two
    // nodes could pass or fail for the wrong reason.
    ASSERT_EQ(app->core()->deviceCount(), int(nodes));
  }
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  QWidget* page(int index) const { return panels().renderTab->pages()->widget(index); }
  // Gives null when the page has no row for the option, and some tests expect exactly that.
  UIData* link(int pageIndex, const char* option) const {
    return window().renderTabLink(pageIndex, QString::fromLatin1(option));
  }
  zvdx::Property& option(const char* name) const {
    zvdx::Property* p = app->core()->rendererOptions->properties->find(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
  }
  // Rows, copies and visibility are brought up to date while events are handled, and handling one
  // event can queue another. Three rounds let such follow-ups arrive before the checks.
  static void refresh() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Whether the row's controls would show on its page (a pair's slider by
  // its spin box, a combo with its label).
  bool shown(int pageIndex, const char* name) const {
    UIData* l = link(pageIndex, name);
    // A row that was not made counts as not shown. Callers that must tell a missing row from a
    // hidden one check the link itself.
    if (!l) return false;
    QWidget* p = page(pageIndex);
    // A slider is judged by its spin box. The check box hosted by a pair's slider may stay visible
    // while the slider itself is hidden, so the widget as a whole would give the wrong answer.
    if (auto* s = dynamic_cast<ToviraSliderSpinnerBase*>(l->widget)) {
      if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(s)) return f->spinBox()->isVisibleTo(p);
      if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(s)) return n->spinBox()->isVisibleTo(p);
    }
    // isVisibleTo asks whether the widget would show if the page did. That matters because one of
    // the two pages is hidden behind the other at any time, and isVisible would be false for all
    // its rows.
    return l->widget->isVisibleTo(p) && (!l->label || l->label->isVisibleTo(p));
  }
  // The row of a grid that holds `w` (directly or inside a widget of it).
  static int gridRowOf(QWidget* w, QGridLayout** grid) {
    // Climbs from the widget towards the window until a parent's grid holds the current widget.
    // For a box inside a container in the grid the first round finds nothing and the second finds
    // the container.
    for (QWidget* c = w; c && c->parentWidget(); c = c->parentWidget()) {
      auto* g = qobject_cast<QGridLayout*>(c->parentWidget()->layout());
      // A parent without a grid, or with a grid that does not hold the widget directly, gives -1
      // and the climb goes on.
      const int index = g ? g->indexOf(c) : -1;
      if (index < 0) continue;
      int row, column, rowSpan, columnSpan;
      g->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
      *grid = g;
      return row;
    }
    // No grid was found on the way up; the caller's grid pointer stays as it was.
    return -1;
  }
  void sliderTo(int pageIndex, const char* name, double value) {
    UIData* l = link(pageIndex, name);
    ASSERT_NE(l, nullptr) << name;
    // The value goes in through the spin box, as if typed, so it may lie beyond the slider's own
    // range where the option allows it: the sample limit slides to 2048 but takes up to 32768.
    if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(l->widget)) f->spinBox()->setValue(value);
    else if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(l->widget)) n->spinBox()->setValue(int(value));
    else FAIL() << name << " is no slider";
    refresh();
  }
  void checkTo(int pageIndex, const char* name, bool on) {
    UIData* l = link(pageIndex, name);
    ASSERT_NE(l, nullptr) << name;
    auto* box = qobject_cast<QCheckBox*>(l->widget);
    ASSERT_NE(box, nullptr) << name;
    // click() acts like the user and sends clicked as well as toggled, which setChecked would not.
    // A box already in the wanted state is left alone, so no edit is made.
    if (box->isChecked() != on) box->click();
    refresh();
  }
  void comboTo(int pageIndex, const char* name, int value) {
    UIData* l = link(pageIndex, name);
    ASSERT_NE(l, nullptr) << name;
    auto* combo = qobject_cast<QComboBox*>(l->widget);
    ASSERT_NE(combo, nullptr) << name;
    // Chosen by the item's data, the option's value, and not by its place in the list. A value the
    // box does not have gives index -1, which clears the selection.
    combo->setCurrentIndex(combo->findData(value));
    refresh();
  }
};

TEST_F(RenderTabApp, EveryRowOfBothPagesComesFromItsOptionWithItsSectionKindDefaultAndToolTip) {
  ASSERT_NO_FATAL_FAILURE(startOn(1));
  refresh();
  // Each option is looked up on both pages, so a row that appears where it should not fails just
  // like a missing one.
  for (const Row& r : kRows) {
    for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
      SCOPED_TRACE(std::string(r.option) + (pageIndex ? " on Basic" : " on Advanced"));
      UIData* l = link(pageIndex, r.option);
      // The shift turns the page index into its bit: for a row with pages 1, page 0 gives 1 & 1
      // and is checked, page 1 gives 1 & 2 and must have no link.
      if (!(r.pages & (1 << pageIndex)) ||
          (pageIndex == 1 && reservoirRow(r.option) && std::string(r.option) != "rtxdi_resampling_mode")) {
        EXPECT_EQ(l, nullptr);
        continue;
      }
      ASSERT_NE(l, nullptr);
      // Proves that the link leads to this page's widget and not to the other page's copy.
      ASSERT_TRUE(page(pageIndex)->isAncestorOf(l->widget));
      EXPECT_EQ(sectionOf(l->widget), QString::fromLatin1(r.section));
      // A pair's slider is captioned by the check box before it.
      if (r.kind != Kind::PairSlider) EXPECT_EQ(labelOf(*l), QString::fromUtf8(r.label));
      // The tool tip is the description's; where the table gives one, both agree.
      const zvdx::Property& described = option(r.option);
      EXPECT_EQ(l->widget->toolTip(), QString::fromUtf8(described.desc->tooltip.ptr()));
      if (*r.toolTip) EXPECT_EQ(l->widget->toolTip(), QString::fromUtf8(r.toolTip));
      EXPECT_EQ(indented(*l), r.indented);
      EXPECT_DOUBLE_EQ(valueOf(*l), r.byDefault);
      switch (r.kind) {
        case Kind::Check:
          EXPECT_EQ(l->kind, KindCheckBox);
          break;
        case Kind::Combo:
          EXPECT_EQ(l->kind, KindComboBox);
          EXPECT_NE(l->label, nullptr);
          break;
        case Kind::Slider:
        case Kind::PairSlider: {
          // Whether the slider is a float or an int one depends on the option's type, which the
          // table does not hold, so either kind passes.
          EXPECT_TRUE(l->kind == KindFloatSliderSpinner || l->kind == KindIntSliderSpinner) << l->kind;
          auto* s = dynamic_cast<ToviraSliderSpinnerBase*>(l->widget);
          ASSERT_NE(s, nullptr);
          // r is a reference into the array, so &r - 1 is the table row before it. This would not
          // work on a copy. The slider has to host that very check box widget and not a second one
          // with the same caption.
          if (r.kind == Kind::PairSlider) {
            // The check box of the row above captions this slider.
            const UIData* check = link(pageIndex, (&r - 1)->option);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(s->hostedWidget(), check->widget);
          } else {
            // A plain slider has its own label, so a hosted widget here would mean it was paired
            // by mistake.
            EXPECT_EQ(s->hostedWidget(), nullptr);
          }
          break;
        }
        case Kind::PairCheck:
          EXPECT_EQ(l->kind, KindCheckBox);
          break;
      }
    }
  }
  // The numeric rows' ranges, steps and suffixes.
  for (const Range& r : kRanges) {
    SCOPED_TRACE(r.option);
    // Page 0 is enough, since every row of the table is on Advanced.
    UIData* l = link(0, r.option);
    ASSERT_NE(l, nullptr);
    expectRange(*l, r);
  }

  // Two check boxes share a row: the first in the left column, the second
  // in the right.
  for (const auto& [left, right] : {std::pair{"firefly_filter_weighted", "firefly_filter_large"},
                                    std::pair{"enable_refl", "enable_coat"}}) {
    SCOPED_TRACE(left);
    // Both start as null and are filled by gridRowOf. The comparison of the two grids is needed
    // because equal row numbers in two different sections would otherwise pass.
    QGridLayout *leftGrid = nullptr, *rightGrid = nullptr;
    const int leftRow = gridRowOf(link(0, left)->widget, &leftGrid);
    EXPECT_EQ(gridRowOf(link(0, right)->widget, &rightGrid), leftRow);
    EXPECT_EQ(leftGrid, rightGrid);
    int row, column, rowSpan, columnSpan;
    leftGrid->getItemPosition(leftGrid->indexOf(link(0, left)->widget), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(column, 0);
    rightGrid->getItemPosition(rightGrid->indexOf(link(0, right)->widget), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(column, 1);
  }
  // Sections in order, all open but the overlays; Basic shows first and the
  // switch chooses the page.
  for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
    QStringList titles;
    std::vector<bool> open;
    // findChildren follows the order in which the children were added, so the titles come out in
    // the order in which the sections were built.
    for (ToviraRolloutButton* b : page(pageIndex)->findChildren<ToviraRolloutButton*>()) {
      titles << b->text();
      open.push_back(b->isChecked());
    }
    EXPECT_EQ(titles, QStringList({"Rendering", "Lighting", "Materials", "Textures", "Overlays"}));
    EXPECT_EQ(open, (std::vector<bool>{true, true, true, true, false}));
  }
  EXPECT_EQ(panels().renderTab->pages()->count(), 2);
  EXPECT_EQ(panels().renderTab->pages()->currentIndex(), 1);
  EXPECT_TRUE(panels().basicButton->isChecked());
  // The buttons run against the page numbers: Advanced is listed first in the stack as page 0, yet
  // Basic, page 1, is what the tab opens with.
  panels().advancedButton->click();
  EXPECT_EQ(panels().renderTab->pages()->currentIndex(), 0);
  panels().basicButton->click();
  EXPECT_EQ(panels().renderTab->pages()->currentIndex(), 1);
}

TEST_F(RenderTabApp, RowsFollowTheirOptionsActiveFlagsOnTheNextRefresh) {
  ASSERT_NO_FATAL_FAILURE(startOn(1));
  refresh();
  struct Case {
    const char* what;
    // Applied in this order on the Advanced page. An empty list checks the defaults, where
    // reservoir sampling is off.
    std::vector<std::pair<const char*, int>> edits;  // option, value
    std::vector<const char*> hidden;
    // Rows that must still show after the edits, among them the switch itself: if it vanished with
    // its rows, the user could not turn it on again.
    std::vector<const char*> kept;
  };
  // The reflection cases belong together. With reflections and coat both off the bounce and
  // glossiness rows go; with coat still on they stay, as either of the two is enough to need them.
  // In the same way the resampling mode stays when it is set to 0, while the rows that depend on
  // it go.
  const Case cases[] = {
      {"GI off", {{"enable_gi", 0}}, {"num_gi_bounces", "enable_refl_caustics"}, {"enable_gi"}},
      {"reflections and coat off",
       {{"enable_refl", 0}, {"enable_coat", 0}},
       {"num_refl_bounces", "min_refl_glossiness", "enable_dlss_full_refl"},
       {"enable_refl", "enable_coat"}},
      {"reflections off, coat on", {{"enable_refl", 0}}, {}, {"num_refl_bounces", "min_refl_glossiness"}},
      {"resampling off",
       {{"use_rtxdi", 1}, {"rtxdi_resampling_mode", 0}},
       {"rtxdi_regir_on", "rtxdi_num_spatial_samples"},
       {"rtxdi_resampling_mode"}},
      {"reservoir sampling off", {}, {"rtxdi_resampling_mode", "rtxdi_regir_on"}, {"use_rtxdi"}},
      {"reservoir sampling on", {{"use_rtxdi", 1}}, {}, {"rtxdi_resampling_mode", "rtxdi_regir_on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.edits) {
      UIData* l = link(0, name);
      ASSERT_NE(l, nullptr);
      // Edits are either combo values or check box states; a slider in this list would fail in
      // checkTo, which expects a check box.
      if (l->kind == KindComboBox) {
        ASSERT_NO_FATAL_FAILURE(comboTo(0, name, value));
      } else {
        ASSERT_NO_FATAL_FAILURE(checkTo(0, name, value != 0));
      }
    }
    for (const char* name : c.hidden) EXPECT_FALSE(shown(0, name)) << name;
    for (const char* name : c.kept) EXPECT_TRUE(shown(0, name)) << name;
    // The Basic page's copies follow as well.
    for (const char* name : c.hidden)
      if (link(1, name)) EXPECT_FALSE(shown(1, name)) << name << " on Basic";
    // Back to the defaults through undo.
    while (app->undoStack()->doneCount() > 0) app->onEditUndo();
    // The undo steps change the options first, and the rows show again once the events are
    // handled. The next case needs them back to start from the defaults.
    refresh();
  }
}

TEST_F(RenderTabApp, BothPagesShowOneOptionAndEachEditIsOneUndoStep) {
  ASSERT_NO_FATAL_FAILURE(startOn(1));
  refresh();
  // Reads what the user sees in the spin box, not the option, so the two can be compared.
  const auto sliderValue = [this](int pageIndex) {
    return dynamic_cast<ToviraFloatSliderSpinner*>(link(pageIndex, "noise_threshold")->widget)->spinBox()->value();
  };
  struct Case {
    int from, to;
    double value;
  };
  // Once from Basic to Advanced and once the other way. The undo inside the loop brings back 0.01
  // each time, so both new values are real changes.
  for (const Case& c : {Case{1, 0, 0.05}, Case{0, 1, 0.02}}) {
    SCOPED_TRACE(c.from);
    const float before = option("noise_threshold").value.floatValue();
    const int steps = app->undoStack()->doneCount();
    ASSERT_NO_FATAL_FAILURE(sliderTo(c.from, "noise_threshold", c.value));
    EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), float(c.value));
    // The option holds a float and the spin box a double, so 0.05 does not come back exactly and
    // needs the small tolerance.
    EXPECT_NEAR(sliderValue(c.to), c.value, 1e-6);
    // The other page's slider moves during the refresh inside sliderTo. If that counted as an edit
    // of its own, there would be two steps here.
    EXPECT_EQ(app->undoStack()->doneCount(), steps + 1);
    app->onEditUndo();
    refresh();
    EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), before);
    // Undo has to reach both copies, the page that was edited and the one that followed.
    EXPECT_NEAR(sliderValue(0), before, 1e-6);
    EXPECT_NEAR(sliderValue(1), before, 1e-6);
  }
  // A check box edit: one step, undone to the old value.
  const int steps = app->undoStack()->doneCount();
  // Edited on Basic and then read on Advanced; after the undo it is read on Basic, where the edit
  // was made.
  ASSERT_NO_FATAL_FAILURE(checkTo(1, "lc_enabled", false));
  EXPECT_FALSE(option("lc_enabled").value.boolValue());
  EXPECT_FALSE(qobject_cast<QCheckBox*>(link(0, "lc_enabled")->widget)->isChecked());
  EXPECT_EQ(app->undoStack()->doneCount(), steps + 1);
  app->onEditUndo();
  refresh();
  EXPECT_TRUE(option("lc_enabled").value.boolValue());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(link(1, "lc_enabled")->widget)->isChecked());
}

TEST_F(RenderTabApp, OneGpuShowsTheResamplingRowsAndNoWarning) {
  ASSERT_NO_FATAL_FAILURE(startOn(1));
  // The rows are hidden while reservoir sampling is off, and off is the default, so it has to be
  // checked first.
  ASSERT_NO_FATAL_FAILURE(checkTo(0, "use_rtxdi", true));
  for (const char* name : {"rtxdi_resampling_mode", "rtxdi_regir_on", "rtxdi_num_spatial_samples"})
    EXPECT_TRUE(shown(0, name)) << name;
  EXPECT_TRUE(shown(1, "rtxdi_resampling_mode"));
  for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
    // With one GPU the warning is not made at all, rather than hidden. The search through the
    // page's labels also catches one that was added without being known to the window.
    EXPECT_EQ(window().reservoirWarning(pageIndex), nullptr);
    for (QLabel* label : page(pageIndex)->findChildren<QLabel*>())
      EXPECT_NE(label->text(), QString::fromLatin1(kWarning));
  }
}

TEST_F(RenderTabApp, TwoNodesShowTheWarningOnBothPagesWhileReservoirSamplingIsChecked) {
  ASSERT_NO_FATAL_FAILURE(startOn(2));
  refresh();
  // On two nodes the rows are absent, not hidden: no link exists, so turning reservoir sampling on
  // cannot bring them back.
  for (int pageIndex = 0; pageIndex < 2; ++pageIndex)
    for (const char* name : {"rtxdi_resampling_mode", "rtxdi_regir_on", "rtxdi_num_spatial_samples"})
      EXPECT_EQ(link(pageIndex, name), nullptr) << name;
  for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
    QLabel* warning = window().reservoirWarning(pageIndex);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QString::fromLatin1(kWarning));
    EXPECT_EQ(warning->styleSheet(), QStringLiteral("color: orange"));
    // Reservoir sampling is off by default, so the label exists but must not show yet.
    EXPECT_FALSE(warning->isVisibleTo(page(pageIndex)));
  }
  // Checked on either page, both warnings show; unchecked, both hide.
  for (int from = 0; from < 2; ++from) {
    SCOPED_TRACE(from);
    ASSERT_NO_FATAL_FAILURE(checkTo(from, "use_rtxdi", true));
    for (int pageIndex = 0; pageIndex < 2; ++pageIndex)
      EXPECT_TRUE(window().reservoirWarning(pageIndex)->isVisibleTo(page(pageIndex))) << pageIndex;
    ASSERT_NO_FATAL_FAILURE(checkTo(from, "use_rtxdi", false));
    for (int pageIndex = 0; pageIndex < 2; ++pageIndex)
      EXPECT_FALSE(window().reservoirWarning(pageIndex)->isVisibleTo(page(pageIndex))) << pageIndex;
  }
}

TEST_F(RenderTabApp, OptionsChangedThroughTheTabComeBackFromAProject) {
  ASSERT_NO_FATAL_FAILURE(startOn(1));
  // Prepared before the open call, so that a question about unsaved changes, should one come, is
  // answered without a user.
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  refresh();
  // Each edit moves its option away from the default, for example 0.03 against 0.01 and 9 bounces
  // against 15. An option left at its default would look restored even if the file did not hold
  // it. Slider, check box and combo rows are all used, and some edits are made on Basic.
  ASSERT_NO_FATAL_FAILURE(sliderTo(0, "noise_threshold", 0.03));
  ASSERT_NO_FATAL_FAILURE(sliderTo(0, "num_total_bounces", 9));
  ASSERT_NO_FATAL_FAILURE(sliderTo(0, "lc_sample_limit", 512));
  ASSERT_NO_FATAL_FAILURE(sliderTo(0, "num_refr_bounces", 5));
  ASSERT_NO_FATAL_FAILURE(checkTo(0, "firefly_filter_large", true));
  ASSERT_NO_FATAL_FAILURE(checkTo(1, "enable_coat", false));
  ASSERT_NO_FATAL_FAILURE(checkTo(0, "use_rtxdi", true));
  ASSERT_NO_FATAL_FAILURE(comboTo(0, "rtxdi_resampling_mode", 1));
  ASSERT_NO_FATAL_FAILURE(comboTo(1, "enable_refl_caustics", 2));
  // The same list is read again after the project is opened, so loading has to write into the
  // existing options and not replace them.
  const zvdx::PropertyList& list = *app->core()->rendererOptions->properties;
  std::vector<zvdx::Variant> saved;
  // All options are copied, not just the edited ones, so a load that disturbs another option fails
  // too.
  for (int32_t i = 0; i < list.count(); ++i) saved.push_back(list[i]->value);
  // Confirms that the edits reached the options before saving. Otherwise two sets of defaults
  // could be compared at the end and match.
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), 0.03f);
  EXPECT_EQ(option("rtxdi_resampling_mode").value.intValue(), 1);

  const QString path = QString::fromStdString(folder / "tab.solvane");
  ASSERT_TRUE(app->onFileSaveConfigAs(path));
  // Every edit undone, so the file must bring them back.
  while (app->undoStack()->doneCount() > 0) app->onEditUndo();
  refresh();
  // One sample shows that the undo steps really took the values back, so what is found after
  // loading comes from the file.
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), 0.01f);
  ASSERT_TRUE(app->onFileOpenConfig(path, true));
  refresh();
  for (int32_t i = 0; i < list.count(); ++i)
    EXPECT_TRUE(list[i]->value == saved[size_t(i)]) << list[i]->desc->name.ptr();
  // The tab shows the loaded values.
  EXPECT_NEAR(valueOf(*link(1, "noise_threshold")), 0.03, 1e-6);
  // Edited on Basic and read here on Advanced, so the loaded value has to reach both pages.
  EXPECT_DOUBLE_EQ(valueOf(*link(0, "enable_coat")), 0);
}

TEST_F(RenderTabApp, PicturesOfBothPages) {
  // The pictures need a window that is shown and laid out at a fixed size, large enough for the
  // side panel.
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1600, 1000)));
  refresh();
  // The pictures are written into the folder of the main window's own picture.
  const std::filesystem::path pictures = std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path();
  // Basic comes last, which leaves the tab on the page it starts with.
  for (QRadioButton* b : {panels().advancedButton, panels().basicButton}) {
    b->click();
    refresh();
    // grab() draws the tab with its child widgets into a picture, whatever may lie over it on the
    // screen. The height check guards against saving a tab that was never laid out.
    const QImage picture = panels().renderTab->grab().toImage();
    EXPECT_GT(picture.height(), 100);
    const std::string name = b == panels().advancedButton ? "render_tab_advanced.png" : "render_tab_basic.png";
    EXPECT_TRUE(picture.save(QString::fromStdString((pictures / name).string())));
  }
}

}  // namespace
}  // namespace apptest
