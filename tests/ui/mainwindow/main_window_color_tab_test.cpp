// The Color corrections tab on the real core's post-process options: every
// group and row as the option descriptions make it, rows that follow their
// options' active flags, the tool-bar and camera-page widgets linked to
// their options both ways, the global switch that remembers what it turned
// off, the colour balance's tonal-range switch, the exposure bias in the
// final image, the options through a project file and a picture of the tab.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/project/undo_stack.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "main_window_fixture.h"
#include "option_row_checks.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"

namespace apptest {
namespace {

// The first test picks its checks by this value. Group rows are handled before its switch, so the
// Group case there only keeps the switch complete.
enum class Kind { Group, Slider, Combo, File, Text };

// A group (its on/off option) or one of its rows; `shown` is the row at the
// defaults, where the active flags leave it.
struct Row {
  // The key into the core's property lists, and for a row that is not a group also the key of its
  // link in the window.
  const char* option;
  // Option name of the group box that must contain the row's widget. Group entries repeat their
  // own option here.
  const char* group;
  // Compared twice: with the label in the option's description, and with the text the tab shows.
  const char* label;
  Kind kind;
  // For a group, any value but 0 means the box starts checked. File and Text rows hold kOpen,
  // because their cases compare texts and never read this field.
  double byDefault;
  // The slider's travel and the spin box's limits are separate, since some options accept more
  // than the slider reaches: exposure slides from -5 to 5 but can be typed from -20 to 20. A NaN
  // step leaves the step unchecked.
  double sliderLo, sliderHi, valueLo, valueHi, step;
  // The three color_balance_all rows are true although their group starts unchecked: that group
  // hides rows by the chosen tonal range and only disables them when it is off.
  bool shown;
  // Not compared for File rows, whose button carries a text of its own that the File case checks.
  const char* toolTip;
};

// One range for both the slider and the spin box: NUM(0, 1, 0.001) fills the five number fields
// with 0, 1, 0, 1, 0.001. An entry whose two ranges differ writes the five numbers out, as
// exposure does.
#define NUM(lo, hi, step) lo, hi, lo, hi, step
// Fills the same five fields for entries without a range, so that the next initialiser still lands
// on `shown`.
#define NONE kOpen, kOpen, kOpen, kOpen, kOpen

// Entries are positional, so a new field in Row has to be filled in each of them. The numbers are
// written out here and not read from the core, so changing a label, default or range in the option
// descriptions needs the same change in this table.
const Row kRows[] = {
    {"apply_exposure", "apply_exposure", "Exposure corrections", Kind::Group, 1, NONE, true, ""},
    {"exposure", "apply_exposure", "Exposure bias", Kind::Slider, 0, -5, 5, -20, 20, 0.01, true, ""},
    {"hilight_burn", "apply_exposure", "Highlight burn", Kind::Slider, 1, NUM(0, 1, 0.001), true,
     "Applies exposure corrections to highlights in the image."},
    {"contrast", "apply_exposure", "Contrast", Kind::Slider, 0, NUM(-1, 1, 0.001), true, ""},
    {"apply_filmic", "apply_filmic", "Filmic tonemap", Kind::Group, 0, NONE, true, ""},
    {"filmic_type", "apply_filmic", "Type", Kind::Combo, 1, NONE, false, ""},
    {"filmic_gamma", "apply_filmic", "Gamma", Kind::Slider, 1, NUM(0.1, 10, 0.001), false, ""},
    {"hable_shoulder_strength", "apply_filmic", "Shoulder strength", Kind::Slider, 0.15, NUM(0, 1, 0.001), false,
     ""},
    {"hable_linear_strength", "apply_filmic", "Linear strength", Kind::Slider, 0.15, NUM(0, 1, 0.001), false, ""},
    {"hable_linear_angle", "apply_filmic", "Linear angle", Kind::Slider, 0.1, NUM(0, 1, 0.001), false, ""},
    {"hable_toe_strength", "apply_filmic", "Toe strength", Kind::Slider, 0.2, NUM(0, 1, 0.001), false, ""},
    {"hable_white_point", "apply_filmic", "White point", Kind::Slider, 11.2, NUM(1, 20, 0.01), false, ""},
    {"apply_lut", "apply_lut", "LUT", Kind::Group, 0, NONE, true,
     "Enables/disables applying a LUT (Lookup table) file on the render."},
    {"lut_amount", "apply_lut", "Amount", Kind::Slider, 1, NUM(0, 1, 0.001), false,
     "Specifies the LUT weight, where 0 is no LUT effect and a value of 1.0 applies the effect in full."},
    {"lut_path", "apply_lut", "LUT file", Kind::File, kOpen, NONE, false, ""},
    {"lut_path_error", "apply_lut", "LUT error", Kind::Text, kOpen, NONE, false, ""},
    {"lut_colorspace", "apply_lut", "Color space", Kind::Combo, 1, NONE, false,
     "Specifies the color space for the loaded LUT file."},
    {"bloom_on", "bloom_on", "Bloom", Kind::Group, 1, NONE, true, "Enables/disables bloom effect on the render."},
    {"bloom_intensity", "bloom_on", "Intensity", Kind::Slider, 0.3, 0, 2, 0, 2, kOpen, true,
     "Specifies a multiplier for the bloom source. Increasing the value can boost the effect."},
    {"bloom_threshold", "bloom_on", "Threshold", Kind::Slider, 1, 0, 10, 0, 100, kOpen, true,
     "Specifies a minimum value for the rendered pixels to be considered as bloom source.\nThe Bloom will be "
     "generated only regarding pixels with larger value than the specified threshold."},
    {"bloom_iterations", "bloom_on", "Iterations (spread)", Kind::Slider, 5, 2, 8, 2, 8, kOpen, true,
     "Specifies the size of the bloom spread. Larger values increase the spread but impact performance."},
    {"hsl_correction_on", "hsl_correction_on", "Hue / Saturation", Kind::Group, 0, NONE, true, ""},
    {"hsl_correction_H", "hsl_correction_on", "Hue", Kind::Slider, 0, NUM(-180, 180, 0.1), false, ""},
    {"hsl_correction_S", "hsl_correction_on", "Saturation", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
    {"hsl_correction_L", "hsl_correction_on", "Lightness", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
    {"color_balance_on", "color_balance_on", "Color balance", Kind::Group, 0, NONE, true, ""},
    {"color_balance_shadows_r", "color_balance_on", "Cyan - Red", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
    {"color_balance_shadows_g", "color_balance_on", "Magenta - Green", Kind::Slider, 0, NUM(-1, 1, 0.001), false,
     ""},
    {"color_balance_shadows_b", "color_balance_on", "Yellow - Blue", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
    {"color_balance_midtones_r", "color_balance_on", "Cyan - Red", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
    {"color_balance_midtones_g", "color_balance_on", "Magenta - Green", Kind::Slider, 0, NUM(-1, 1, 0.001), false,
     ""},
    {"color_balance_midtones_b", "color_balance_on", "Yellow - Blue", Kind::Slider, 0, NUM(-1, 1, 0.001), false,
     ""},
    {"color_balance_highlights_r", "color_balance_on", "Cyan - Red", Kind::Slider, 0, NUM(-1, 1, 0.001), false,
     ""},
    {"color_balance_highlights_g", "color_balance_on", "Magenta - Green", Kind::Slider, 0, NUM(-1, 1, 0.001),
     false, ""},
    {"color_balance_highlights_b", "color_balance_on", "Yellow - Blue", Kind::Slider, 0, NUM(-1, 1, 0.001), false,
     ""},
    {"color_balance_all_r", "color_balance_on", "Cyan - Red", Kind::Slider, 0, NUM(-1, 1, 0.001), true, ""},
    {"color_balance_all_g", "color_balance_on", "Magenta - Green", Kind::Slider, 0, NUM(-1, 1, 0.001), true, ""},
    {"color_balance_all_b", "color_balance_on", "Yellow - Blue", Kind::Slider, 0, NUM(-1, 1, 0.001), true, ""},
    {"chromatic_on", "chromatic_on", "Chromatic aberration", Kind::Group, 0, NONE, true, ""},
    {"chromatic_value", "chromatic_on", "Value", Kind::Slider, 0, NUM(-1, 1, 0.001), false, ""},
};

#undef NUM
#undef NONE

// The same seven options as the Group entries of kRows. A new group has to go into both, otherwise
// the reset between cases and the checks of the global switch pass over it.
const char* const kGroups[] = {"apply_exposure", "apply_filmic", "apply_lut", "bloom_on",
                               "hsl_correction_on", "color_balance_on", "chromatic_on"};

// Expected on the exposure slider whenever it ends up disabled, including when the global switch
// is on and only the exposure corrections are off.
const char kSliderOffTip[] = "Enable color corrections to turn this slider on.";

// Gives the tests short ways to reach a widget by its option's name, to edit it as a user would
// and to look at the result. The edit helpers refresh before they return, so the caller can check
// rows at once.
class ColorTabApp : public ProgramWindowAppTest {
 protected:
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  // The widget that holds the group boxes. Visibility is asked relative to it, so the answers do
  // not depend on whether this tab is the current one or the window is on screen.
  QWidget* container() const { return panels().colorTab->contentLayout()->parentWidget(); }
  UIData* link(const char* option) const { return window().colorTabLink(QString::fromLatin1(option)); }
  QGroupBox* group(const char* option) const { return window().colorTabGroup(QString::fromLatin1(option)); }
  // A name found in the post-process list wins, and only a name absent there is looked up among
  // the renderer options. The result is the core's live property, so setting a value through it
  // changes the program's state.
  zvdx::Property& option(const char* name) const {
    zvdx::Property* p = app->core()->postProcessOptions->properties->find(name);
    if (!p) p = app->core()->rendererOptions->properties->find(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
  }
  // The link manager updates the rows from the event loop and not inside the edit, so this has to
  // run between an edit and a look at the rows. Repeated passes also handle events that the
  // earlier passes post.
  static void refresh() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Whether the row's controls would show on the tab.
  bool shown(const UIData& l) const {
    // A row counts as shown only if both its control and its label would show. A link without a
    // label is judged by its control alone.
    return l.widget->isVisibleTo(container()) && (!l.label || l.label->isVisibleTo(container()));
  }
  // Null when the widget is of another type. Callers try this cast first and then the integer one.
  static ToviraFloatSliderSpinner* floatSlider(QWidget* w) { return dynamic_cast<ToviraFloatSliderSpinner*>(w); }
  static ToviraIntSliderSpinner* intSlider(QWidget* w) { return dynamic_cast<ToviraIntSliderSpinner*>(w); }
  // Goes through the spin box and not the slider, so values outside the slider's travel can be set
  // too. The assertions leave only this helper, so a caller that must stop on failure wraps the
  // call in ASSERT_NO_FATAL_FAILURE.
  void sliderTo(const char* name, double value) {
    UIData* l = link(name);
    ASSERT_NE(l, nullptr) << name;
    if (auto* f = floatSlider(l->widget))
      f->spinBox()->setValue(value);
    else if (auto* n = intSlider(l->widget))
      n->spinBox()->setValue(int(value));
    else
      FAIL() << name << " is no slider";
    refresh();
  }
  // Takes the option's value, not the item's position: for filmic_type, 2 is found at index 1, the
  // AMPAS item. A value without an item gives index -1, which clears the selection.
  void comboTo(const char* name, int value) {
    UIData* l = link(name);
    ASSERT_NE(l, nullptr) << name;
    auto* combo = qobject_cast<QComboBox*>(l->widget);
    ASSERT_NE(combo, nullptr) << name;
    combo->setCurrentIndex(combo->findData(value));
    refresh();
  }
  // The user's click on a group box's title check.
  void groupTo(const char* name, bool on) {
    // The edit goes through the box and not the option, so the window's own handling of a toggled
    // group takes part. Asking for the state the box already has changes nothing.
    QGroupBox* box = group(name);
    ASSERT_NE(box, nullptr) << name;
    if (box->isChecked() != on) box->setChecked(on);
    refresh();
  }
  // The camera pop-up's slider, a different widget from the tab's exposure row although both edit
  // the same option. It can be used only once the window has been started.
  ToviraFloatSliderSpinner& exposureBias() const { return *floatSlider(window().exposureBiasControl); }
  // Every group checked as its option says and nothing remembered, with
  // the global switch on: as after building.
  void backToTheDefaults() {
    while (app->undoStack()->doneCount() > 0) app->onEditUndo();
    // Lets the widgets follow the undone options before the marks and the switch are put back by
    // hand.
    refresh();
    for (const char* g : kGroups) {
      QGroupBox* box = group(g);
      // The globalOff property marks a box that the global switch is to bring back. It is cleared
      // only where it exists, so boxes that never had it stay without one.
      if (box->property("globalOff").isValid()) box->setProperty("globalOff", false);
    }
    // Without the blocker, checking the action would emit its signals and run the switch's
    // handler, which could change groups that have just been reset.
    const QSignalBlocker quiet(window().colorCorrectionsAction);
    window().colorCorrectionsAction->setChecked(true);
    // The blocked handler cannot restore the pop-up's slider, so its enabled state and tool tip
    // are set here.
    window().exposureBiasControl->setEnabled(true);
    window().exposureBiasControl->setToolTip(QString());
  }
};

TEST_F(ColorTabApp, EveryGroupAndRowComesFromItsOptionWithLabelKindDefaultRangeAndToolTip) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  // The groups in order, direct children of the page's container over both columns.
  QStringList titles;
  // Only direct children count, so a box nested inside a group would not appear among the titles.
  // They come in child order, which makes the comparison a check of the order too.
  for (QGroupBox* box : container()->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
    titles << box->title();
  EXPECT_EQ(titles, QStringList({"Exposure corrections", "Filmic tonemap", "LUT", "Bloom", "Hue / Saturation",
                                 "Color balance", "Chromatic aberration"}));
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.option);
    const zvdx::Property& described = option(r.option);
    // The description is checked before the widget, so a failure tells whether the core's text or
    // the tab's use of it differs.
    EXPECT_EQ(QString::fromUtf8(described.desc->label.ptr()), QString::fromUtf8(r.label));
    if (r.kind == Kind::Group) {
      QGroupBox* box = group(r.option);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->parentWidget(), container());
      EXPECT_EQ(box->title(), QString::fromUtf8(r.label));
      EXPECT_TRUE(box->isCheckable());
      EXPECT_EQ(box->isChecked(), r.byDefault != 0);
      EXPECT_EQ(box->toolTip(), QString::fromUtf8(r.toolTip));
      // indexOf gives -1 for a widget this layout does not hold directly, so the index is checked
      // before the position is asked for.
      int index = panels().colorTab->contentLayout()->indexOf(box), row, column, rowSpan, columnSpan;
      ASSERT_GE(index, 0);
      panels().colorTab->contentLayout()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
      EXPECT_EQ(column, 0);
      EXPECT_EQ(columnSpan, 2);
      continue;
    }
    UIData* l = link(r.option);
    ASSERT_NE(l, nullptr);
    // Being linked is not enough: the control also has to sit inside the box of its group.
    ASSERT_TRUE(group(r.group)->isAncestorOf(l->widget));
    EXPECT_EQ(shown(*l), r.shown);
    if (r.kind != Kind::File) EXPECT_EQ(l->widget->toolTip(), QString::fromUtf8(r.toolTip));
    switch (r.kind) {
      case Kind::Slider: {
        EXPECT_EQ(labelOf(*l), QString::fromUtf8(r.label));
        EXPECT_NEAR(valueOf(*l), r.byDefault, 1e-6);
        // Both slider-spinner types are read into doubles, so one set of comparisons serves
        // integer and float options.
        double sliderLo, sliderHi, lo, hi, step;
        if (auto* f = floatSlider(l->widget)) {
          sliderLo = f->slider()->minimum(), sliderHi = f->slider()->maximum();
          lo = f->spinBox()->minimum(), hi = f->spinBox()->maximum(), step = f->spinBox()->singleStep();
        } else if (auto* n = intSlider(l->widget)) {
          sliderLo = n->slider()->minimum(), sliderHi = n->slider()->maximum();
          lo = n->spinBox()->minimum(), hi = n->spinBox()->maximum(), step = n->spinBox()->singleStep();
        } else {
          // FAIL leaves the test here, so the five numbers above are never compared without having
          // been set.
          FAIL() << "no slider-spinner";
        }
        EXPECT_NEAR(sliderLo, r.sliderLo, 1e-6);
        EXPECT_NEAR(sliderHi, r.sliderHi, 1e-6);
        EXPECT_NEAR(lo, r.valueLo, 1e-6);
        EXPECT_NEAR(hi, r.valueHi, 1e-6);
        // Skipped for rows such as the three bloom ones, which leave the step open.
        if (!std::isnan(r.step)) EXPECT_NEAR(step, r.step, 1e-6);
        break;
      }
      case Kind::Combo:
        EXPECT_EQ(l->kind, KindComboBox);
        ASSERT_NE(l->label, nullptr);
        EXPECT_EQ(l->label->text(), QString::fromUtf8(r.label));
        EXPECT_NEAR(valueOf(*l), r.byDefault, 1e-6);
        break;
      case Kind::File:
        // The path's text in the label's place, the browse button beside it.
        EXPECT_EQ(l->kind, KindFile);
        ASSERT_NE(l->label, nullptr);
        EXPECT_EQ(l->label->text(), QStringLiteral("<no LUT file>"));
        ASSERT_NE(qobject_cast<QPushButton*>(l->widget), nullptr);
        EXPECT_EQ(l->widget->toolTip(), QStringLiteral("Load LUT file"));
        break;
      case Kind::Text:
        EXPECT_EQ(l->kind, KindLabel);
        ASSERT_NE(l->label, nullptr);
        EXPECT_EQ(l->label->text(), QString::fromUtf8(r.label));
        // Trimmed, so a label padded with white space still counts as having no error text.
        EXPECT_EQ(qobject_cast<QLabel*>(l->widget)->text().trimmed(), QString());
        break;
      case Kind::Group:
        break;
    }
  }
  // The combo boxes' items.
  const std::pair<const char*, std::vector<std::pair<int, QString>>> items[] = {
      {"filmic_type", {{1, "Hable"}, {2, "AMPAS"}}},
      {"lut_colorspace", {{0, "Linear"}, {1, "sRGB"}, {2, "Zorv Log."}}}};
  // Items are compared in order, both the number stored with them and their text. The number is
  // not always the position: filmic_type has 1 at index 0, while lut_colorspace starts at 0.
  for (const auto& [name, expected] : items) {
    auto* combo = qobject_cast<QComboBox*>(link(name)->widget);
    // Has to stop the test on a mismatch, because the loop below indexes the expected items by the
    // combo's own count.
    ASSERT_EQ(combo->count(), int(expected.size())) << name;
    for (int i = 0; i < combo->count(); ++i) {
      EXPECT_EQ(combo->itemData(i).toInt(), expected[size_t(i)].first) << name;
      EXPECT_EQ(combo->itemText(i), expected[size_t(i)].second) << name;
    }
  }
  // The LUT file's browse button and dialog, from its description.
  const zvdx::PropertyDesc& lut = *option("lut_path").desc;
  // These texts are compared in the description only; no dialog is opened.
  EXPECT_EQ(QString::fromUtf8(lut.fileButtonText.ptr()), QStringLiteral("Load LUT file"));
  EXPECT_EQ(QString::fromUtf8(lut.fileDialogCaption.ptr()), QStringLiteral("Open LUT file"));
  EXPECT_EQ(QString::fromUtf8(lut.fileDialogFilter.ptr()), QStringLiteral("Look up tables (*.cube *.3dl *.look)"));
}

TEST_F(ColorTabApp, RowsFollowTheirGroupsAndTheFilmicType) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  // One edit from the defaults and the rows it must show and hide. A row named in neither list is
  // not checked.
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::vector<const char*> shownRows;
    std::vector<const char*> hiddenRows;
  };
  // The five rows that exist only for the Hable curve. They are expected shown in the first case
  // and hidden in the AMPAS one.
  const char* const hable[] = {"hable_shoulder_strength", "hable_linear_strength", "hable_linear_angle",
                               "hable_toe_strength", "hable_white_point"};
  // Rows can depend on a group other than their own: turning the filmic tonemap on hides
  // hilight_burn in the exposure group, while exposure and contrast stay. Choosing AMPAS then
  // hides the Hable rows but keeps the gamma.
  const Case cases[] = {
      {"filmic on (Hable)",
       [&] { groupTo("apply_filmic", true); },
       {"filmic_type", "filmic_gamma", hable[0], hable[1], hable[2], hable[3], hable[4], "exposure", "contrast"},
       {"hilight_burn"}},
      {"filmic AMPAS",
       [&] {
         groupTo("apply_filmic", true);
         comboTo("filmic_type", 2);
       },
       {"filmic_type", "filmic_gamma"},
       {hable[0], hable[1], hable[2], hable[3], hable[4]}},
      {"exposure corrections off", [&] { groupTo("apply_exposure", false); }, {}, {"exposure", "contrast", "hilight_burn"}},
      {"LUT on", [&] { groupTo("apply_lut", true); }, {"lut_amount", "lut_path", "lut_colorspace"}, {"lut_path_error"}},
      {"bloom off", [&] { groupTo("bloom_on", false); }, {}, {"bloom_intensity", "bloom_threshold", "bloom_iterations"}},
      {"hue / saturation on",
       [&] { groupTo("hsl_correction_on", true); },
       {"hsl_correction_H", "hsl_correction_S", "hsl_correction_L"},
       {}},
      {"chromatic aberration on", [&] { groupTo("chromatic_on", true); }, {"chromatic_value"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    for (const char* name : c.shownRows) EXPECT_TRUE(shown(*link(name))) << name;
    for (const char* name : c.hiddenRows) EXPECT_FALSE(shown(*link(name))) << name;
    // Undoes the case's edits, so the cases do not depend on their order.
    backToTheDefaults();
  }
  // A LUT error is shown while it has a text.
  groupTo("apply_lut", true);
  // The tab shows this text but offers no control to enter it, so the test writes the option
  // itself.
  option("lut_path_error").setString("cannot read");
  refresh();
  EXPECT_TRUE(shown(*link("lut_path_error")));
  EXPECT_EQ(qobject_cast<QLabel*>(link("lut_path_error")->widget)->text().trimmed(), QStringLiteral("cannot read"));
}

TEST_F(ColorTabApp, ToolBarAndCameraWidgetsFollowTheirOptionsBothWays) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  ToviraQMainWindow& w = window();
  SidePanelWidgets& p = panels();
  auto* denoiser = floatSlider(w.denoiserSlider());
  auto* clamp = floatSlider(w.autoExposureClampControl);
  // Checked before the lambdas below capture these pointers and use them without a test of their
  // own.
  ASSERT_TRUE(denoiser && clamp && w.toggleOpacityAction && w.autoExposureAction);
  // trigger() flips the action, so it is called only when the state differs. On and off travel as
  // 1 and 0, which lets actions, check boxes and sliders share one table.
  const auto setAction = [](QAction* a) { return [a](double v) { if (a->isChecked() != (v != 0)) a->trigger(); }; };
  const auto readAction = [](QAction* a) { return [a] { return a->isChecked() ? 1.0 : 0.0; }; };
  const auto setSlider = [](ToviraFloatSliderSpinner* s) { return [s](double v) { s->spinBox()->setValue(v); }; };
  const auto readSlider = [](ToviraFloatSliderSpinner* s) { return [s] { return s->spinBox()->value(); }; };
  // Each case sets the widget and reads the option, then sets the option and reads the widget. The
  // second value differs from the first in each case, so the way back cannot pass on what the
  // first half left behind.
  struct Case {
    const char* what;
    const char* option;
    std::function<void(double)> setWidget;
    std::function<double()> widget;
    double byDefault;  // as the widget shows it
    // The two differ only for the denoiser, whose slider shows a hundred times the option: 40 on
    // the widget is stored as 0.4.
    double fromWidget, stored;  // the widget's value and the option's then
    // The same scale the other way round: a stored 0.7 must show as 70 on the denoiser.
    double fromOption, shownAs;  // the option's value and the widget's then
  };
  // The auto-exposure case ends with its option off, so the clamp's case runs while that slider is
  // hidden. The link has to work in both directions regardless of visibility.
  const Case cases[] = {
      {"Toggle Opacity", "enable_clip_opacity_maps", setAction(w.toggleOpacityAction),
       readAction(w.toggleOpacityAction), 0, 1, 1, 0, 0},
      {"Toggle auto-exposure", "auto_exposure", setAction(w.autoExposureAction), readAction(w.autoExposureAction), 0,
       1, 1, 0, 0},
      {"Exposure Bias", "exposure", setSlider(&exposureBias()), readSlider(&exposureBias()), 0, 1.5, 1.5, -2, -2},
      {"Auto-exposure clamp", "auto_exposure_clamp", setSlider(clamp), readSlider(clamp), 1000, 500, 500, 20, 20},
      {"Denoiser", "denoiser_duration", setSlider(denoiser), readSlider(denoiser), 100, 40, 0.4, 0.7, 70},
      {"Motion blur (Post)", "motion_blur_on",
       [&](double v) { if (p.motionBlurSwitch->isChecked() != (v != 0)) p.motionBlurSwitch->click(); },
       [&] { return p.motionBlurSwitch->isChecked() ? 1.0 : 0.0; }, 0, 1, 1, 0, 0},
      {"motion-blur exposure time", "motion_blur_exposure_time",
       [&](double v) { p.exposureTimeBox->setValue(v); }, [&] { return p.exposureTimeBox->value(); }, 0.02, 0.05,
       0.05, 0.01, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvdx::Property& o = option(c.option);
    EXPECT_NEAR(c.widget(), c.byDefault, 1e-6);
    c.setWidget(c.fromWidget);
    refresh();
    // Reads the variant by its stored type, with a bool taken as 0 or 1. The write below also
    // picks its type from the option, so a bool option is never given a float.
    EXPECT_NEAR(o.value.type == zvdx::Variant::Bool ? double(o.value.boolValue()) : o.value.floatValue(), c.stored,
                1e-6);
    if (o.value.type == zvdx::Variant::Bool)
      o.setValue(zvdx::Variant(c.fromOption != 0));
    else
      o.setValue(zvdx::Variant(float(c.fromOption)));
    refresh();
    EXPECT_NEAR(c.widget(), c.shownAs, 1e-6);
  }
  // The actions keep their own texts; the opacity one shows its option's tool tip.
  EXPECT_EQ(w.toggleOpacityAction->text(), QStringLiteral("Toggle Opacity"));
  EXPECT_EQ(w.toggleOpacityAction->toolTip(), QString::fromUtf8(option("enable_clip_opacity_maps").desc->tooltip.ptr()));
  EXPECT_EQ(w.autoExposureAction->text(), QStringLiteral("Toggle auto-exposure"));
  EXPECT_EQ(exposureBias().label()->text(), QStringLiteral("Exposure Bias"));
  EXPECT_EQ(clamp->label()->text(), QStringLiteral("Auto-exposure clamp"));
  EXPECT_EQ(p.exposureTimeLabel->text(), QStringLiteral("Exposure time"));
  // The ranges come from the options.
  EXPECT_DOUBLE_EQ(exposureBias().slider()->minimum(), -5);
  EXPECT_DOUBLE_EQ(exposureBias().slider()->maximum(), 5);
  EXPECT_DOUBLE_EQ(exposureBias().spinBox()->minimum(), -20);
  EXPECT_DOUBLE_EQ(exposureBias().spinBox()->maximum(), 20);
  EXPECT_DOUBLE_EQ(clamp->spinBox()->minimum(), 1);
  EXPECT_DOUBLE_EQ(clamp->spinBox()->maximum(), 1000);
  // The clamp shows only with auto exposure; the exposure bias is disabled
  // without the exposure corrections.
  QWidget* popup = w.cameraPopup;
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    // Triggered only when needed, so the first pass turns auto exposure on whatever state the
    // table above left it in.
    if (w.autoExposureAction->isChecked() != on) w.autoExposureAction->trigger();
    refresh();
    // Asked relative to the pop-up, which therefore does not have to be open.
    EXPECT_EQ(clamp->isVisibleTo(popup), on);
  }
  // Unlike the clamp, the exposure bias stays visible and is only disabled.
  groupTo("apply_exposure", false);
  EXPECT_FALSE(exposureBias().isEnabled());
  EXPECT_TRUE(exposureBias().isVisibleTo(popup));
  groupTo("apply_exposure", true);
  EXPECT_TRUE(exposureBias().isEnabled());
  // The pop-up's slider and the tab's row show one option.
  exposureBias().spinBox()->setValue(0.75);
  refresh();
  EXPECT_NEAR(valueOf(*link("exposure")), 0.75, 1e-6);
  // The edit now starts at the tab's row and has to reach the pop-up's slider.
  sliderTo("exposure", -1.25);
  EXPECT_NEAR(exposureBias().spinBox()->value(), -1.25, 1e-6);
  // A group box and its option, both ways.
  groupTo("bloom_on", false);
  EXPECT_FALSE(option("bloom_on").value.boolValue());
  // Set on the option directly, so the box can become checked only through its link.
  option("bloom_on").setValue(zvdx::Variant(true));
  refresh();
  EXPECT_TRUE(group("bloom_on")->isChecked());
}

// The global switch: each case starts as after building, runs its steps
// and ends with the boxes, the action and the exposure slider as given.
TEST_F(ColorTabApp, TheGlobalSwitchTurnsCheckedGroupsOffAndBringsBackOnlyThose) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  ToviraQMainWindow& w = window();
  struct Step {
    const char* group;  // null: the global switch
    // For a group, the state to set. For the global switch, the state expected after triggering
    // it, so it must be the opposite of the state the earlier steps left.
    bool on;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<const char*> checked;  // every other group unchecked
    bool switchOn;
    // False when the global switch is off, and also when it is on but the exposure corrections are
    // not, as in the last case.
    bool sliderEnabled;
  };
  // In the third case the switch takes off exposure and bloom, and checking hue / saturation then
  // turns it on again and returns those two, which makes three. The fifth covers old marks: bloom
  // is brought back in the first round and then unchecked by the user, so the second round must
  // not bring it back.
  const Case cases[] = {
      {"off unchecks the checked groups",
       {{"apply_filmic", true}, {nullptr, false}},
       {},
       false,
       false},
      {"off and on brings back what was checked, not the others",
       {{"apply_filmic", true}, {nullptr, false}, {nullptr, true}},
       {"apply_exposure", "apply_filmic", "bloom_on"},
       true,
       true},
      {"a group checked while off turns the switch on and brings back the others",
       {{nullptr, false}, {"hsl_correction_on", true}},
       {"apply_exposure", "bloom_on", "hsl_correction_on"},
       true,
       true},
      {"a group the user unchecked stays unchecked",
       {{"bloom_on", false}, {nullptr, false}, {nullptr, true}},
       {"apply_exposure"},
       true,
       true},
      {"a group unchecked after a round of the switch stays unchecked too",
       {{nullptr, false}, {nullptr, true}, {"bloom_on", false}, {nullptr, false}, {nullptr, true}},
       {"apply_exposure"},
       true,
       true},
      {"on with the exposure corrections off keeps the exposure bias off",
       {{"apply_exposure", false}, {nullptr, false}, {nullptr, true}},
       {"bloom_on"},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new spy for each case, so signals from earlier cases are not counted.
    QSignalSpy toggled(&w, &ToviraQMainWindow::colorCorrectionsToggled);
    bool lastSwitch = true;
    for (const Step& s : c.steps) {
      if (s.group) {
        groupTo(s.group, s.on);
      } else {
        w.colorCorrectionsAction->trigger();
        // Stops the case if the steps and the real state have come apart, because each later
        // trigger would then go the wrong way.
        ASSERT_EQ(w.colorCorrectionsAction->isChecked(), s.on);
        refresh();
        lastSwitch = s.on;
        // Guards the call to last() below, which needs at least one recorded signal.
        ASSERT_FALSE(toggled.isEmpty());
        EXPECT_EQ(toggled.last().at(0).toBool(), s.on);
      }
    }
    if (!c.steps.back().group && lastSwitch) EXPECT_EQ(toggled.last().at(0).toBool(), true);
    for (const char* g : kGroups) {
      // Compares the text, since equal names in the two tables are not bound to be the same
      // pointer.
      const bool expected = std::find_if(c.checked.begin(), c.checked.end(), [g](const char* name) {
                              return std::string(name) == g;
                            }) != c.checked.end();
      EXPECT_EQ(group(g)->isChecked(), expected) << g;
      // The box alone could be right while the core still applies the correction, so the option is
      // checked beside it.
      EXPECT_EQ(option(g).value.boolValue(), expected) << g;
    }
    EXPECT_EQ(w.colorCorrectionsAction->isChecked(), c.switchOn);
    EXPECT_EQ(exposureBias().isEnabled(), c.sliderEnabled);
    // The tool tip has to come and go with the disabled state and must not linger once the slider
    // can be used again.
    EXPECT_EQ(exposureBias().toolTip(), c.sliderEnabled ? QString() : QString::fromLatin1(kSliderOffTip));
    backToTheDefaults();
  }
}

TEST_F(ColorTabApp, TheTonalRangeSwitchShowsTheRowsOfOneRange) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  refresh();
  ToviraQMainWindow& w = window();
  QWidget* rangeSwitch = w.colorBalanceRangeSwitch();
  ASSERT_NE(rangeSwitch, nullptr);
  EXPECT_EQ(rangeSwitch->objectName(), QStringLiteral("radioSwitch"));
  EXPECT_TRUE(group("color_balance_on")->isAncestorOf(rangeSwitch));
  QStringList texts;
  for (QRadioButton* b : rangeSwitch->findChildren<QRadioButton*>()) texts << b->text();
  EXPECT_EQ(texts, QStringList({"All", "Highlights", "Midtones", "Shadows"}));
  // A row may lack a label; then its control alone decides.
  const auto rowShown = [&](int row) {
    return w.colorBalanceRowWidget(row)->isVisibleTo(container()) &&
           (!w.colorBalanceRowLabel(row) || w.colorBalanceRowLabel(row)->isVisibleTo(container()));
  };
  // Gives the numbers of the visible rows in ascending order, so one comparison covers both the
  // rows that must show and those that must not.
  const auto shownRows = [&] {
    std::vector<int> rows;
    for (int row = 0; row < 12; ++row)
      if (rowShown(row)) rows.push_back(row);
    return rows;
  };
  // Each row is the link of its option, in option order.
  const char* const parts[] = {"shadows", "midtones", "highlights", "all"};
  const char* const channels[] = {"r", "g", "b"};
  for (int row = 0; row < 12; ++row) {
    // Three channels to a range: row 7 has 7 / 3 = 2 and 7 % 3 = 1, which gives
    // color_balance_highlights_g.
    const std::string name = std::string("color_balance_") + parts[row / 3] + "_" + channels[row % 3];
    ASSERT_NE(link(name.c_str()), nullptr) << name;
    EXPECT_EQ(w.colorBalanceRowWidget(row), link(name.c_str())->widget) << name;
  }
  // Right after building: the switch hidden, the "All" rows shown but disabled.
  EXPECT_FALSE(rangeSwitch->isVisibleTo(container()));
  EXPECT_EQ(shownRows(), (std::vector<int>{9, 10, 11}));
  // Disabled in all twelve rows because the group starts unchecked; which rows are visible is a
  // separate matter.
  for (int row = 0; row < 12; ++row) EXPECT_FALSE(w.colorBalanceRowWidget(row)->isEnabled()) << row;
  EXPECT_TRUE(w.colorBalanceRangeButton(0)->isChecked());

  // A range of -1 keeps the current one, here still "All". The call shows the switch without
  // checking the group box.
  w.showColorBalanceRange(true, -1);
  EXPECT_TRUE(rangeSwitch->isVisibleTo(container()));
  EXPECT_EQ(shownRows(), (std::vector<int>{9, 10, 11}));
  // Buttons count in the opposite direction to the rows: range r shows the three rows from 3 * (3
  // - r). Range 3, Shadows, gives rows 0 to 2, and range 0, All, gives rows 9 to 11.
  struct Case {
    int range;
    std::vector<int> rows;
  };
  // The list ends with range 1 because the off-and-on check after the loop expects rows 6 to 8 to
  // come back.
  for (const Case& c : {Case{3, {0, 1, 2}}, Case{2, {3, 4, 5}}, Case{0, {9, 10, 11}}, Case{1, {6, 7, 8}}}) {
    SCOPED_TRACE(c.range);
    // Inside the unchecked group the buttons are disabled for clicks.
    w.colorBalanceRangeButton(c.range)->setChecked(true);
    // The range and the rows change inside the button's toggle, so no refresh is needed before
    // looking.
    EXPECT_EQ(w.colorBalanceRange, c.range);
    EXPECT_TRUE(rangeSwitch->isVisibleTo(container()));
    EXPECT_EQ(shownRows(), c.rows);
  }
  // Off hides the switch and every row; on again shows the range chosen last.
  w.showColorBalanceRange(false, -1);
  EXPECT_FALSE(rangeSwitch->isVisibleTo(container()));
  EXPECT_EQ(shownRows(), std::vector<int>{});
  w.showColorBalanceRange(true, -1);
  EXPECT_TRUE(rangeSwitch->isVisibleTo(container()));
  EXPECT_EQ(shownRows(), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(w.colorBalanceRange, 1);

  // The group box enables and disables the twelve rows on the next refresh.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    // Not done through groupTo, which refreshes before it returns and would hide the moment
    // between the edit and the update of the rows.
    group("color_balance_on")->setChecked(on);
    // The option itself changes at once; only the rows' enabled state comes later.
    EXPECT_EQ(option("color_balance_on").value.boolValue(), on);
    // The rows wait for the link manager's refresh.
    if (on) EXPECT_FALSE(w.colorBalanceRowWidget(0)->isEnabled());
    refresh();
    for (int row = 0; row < 12; ++row) {
      EXPECT_EQ(w.colorBalanceRowWidget(row)->isEnabled(), on) << row;
      // The name is taken from the row's own link, so this also fails if a row is tied to the
      // wrong option. The option's enabled flag has to agree with the widget's.
      EXPECT_EQ(option(link(("color_balance_" + std::string(parts[row / 3]) + "_" + channels[row % 3]).c_str())
                           ->properties->property->desc->name.ptr())
                    .isEnabled(),
                on)
          << row;
    }
  }
}

TEST_F(ColorTabApp, TheExposureBiasOfTheCameraPopUpBrightensTheFinalImage) {
  ASSERT_NO_FATAL_FAILURE(start(320, 240));
  zvdx::ToviraCore& core = *app->core();
  // Gives the average colour value of the final image from 0 to 255, one number that rises and
  // falls with the exposure.
  const auto meanOfFinalImage = [&] {
    // Four bytes for each pixel. The size is taken anew on each call, so it matches the output at
    // that moment.
    std::vector<uint8_t> pixels(size_t(core.outputWidth) * size_t(core.outputHeight) * 4);
    EXPECT_TRUE(core.grabFinalImage(pixels.data(), false, false));
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      if (i % 4 != 3) sum += pixels[i];
    // Leaves out the fourth byte as the loop does: 8 bytes are two pixels and count as 6 values.
    return sum / double(pixels.size() / 4 * 3);
  };
  ASSERT_TRUE(tickFrames(4));
  // Checked after frames have run and before the first mean, whose division needs at least one
  // pixel.
  ASSERT_GT(core.outputWidth, 0);
  const double atZero = meanOfFinalImage();
  // The start-up scene's sky is near white: +1 takes it to the top, -1
  // well below, and 0 back where it was.
  const auto meanAt = [&](double bias) {
    // Sets the pop-up's slider, not the option, so the whole path from the widget to the picture
    // is covered.
    exposureBias().spinBox()->setValue(bias);
    refresh();
    // Checked before rendering, to tell a broken link from an exposure that does not reach the
    // image.
    EXPECT_FLOAT_EQ(option("exposure").value.floatValue(), float(bias));
    // The new value shows only in frames drawn after it was set.
    EXPECT_TRUE(tickFrames(4));
    return meanOfFinalImage();
  };
  const double atOne = meanAt(1.0);
  // A small margin, because a picture near white can rise only a little before it reaches 255. The
  // darker direction has more room, hence 20 below.
  EXPECT_GT(atOne, atZero + 3) << atZero << " -> " << atOne;
  const double atMinusOne = meanAt(-1.0);
  EXPECT_LT(atMinusOne, atZero - 20) << atZero << " -> " << atMinusOne;
  // Within one step of 255, so earlier bias values must leave nothing behind in the picture.
  EXPECT_NEAR(meanAt(0.0), atZero, 1.0);
  RecordProperty("mean_at_0", std::to_string(atZero));
  RecordProperty("mean_at_1", std::to_string(atOne));
  RecordProperty("mean_at_minus_1", std::to_string(atMinusOne));
}

TEST_F(ColorTabApp, OptionsChangedThroughTheTabComeBackFromAProject) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  // Set before the open, so a message box raised on the way has its answer ready.
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  refresh();
  // The wrapper is needed because a fatal failure inside a helper ends only that helper, and the
  // test would go on with an edit missing.
  ASSERT_NO_FATAL_FAILURE(sliderTo("exposure", 0.5));
  ASSERT_NO_FATAL_FAILURE(sliderTo("contrast", 0.2));
  ASSERT_NO_FATAL_FAILURE(groupTo("apply_filmic", true));
  ASSERT_NO_FATAL_FAILURE(comboTo("filmic_type", 2));
  ASSERT_NO_FATAL_FAILURE(sliderTo("filmic_gamma", 2.2));
  ASSERT_NO_FATAL_FAILURE(groupTo("apply_lut", true));
  ASSERT_NO_FATAL_FAILURE(sliderTo("lut_amount", 0.6));
  ASSERT_NO_FATAL_FAILURE(comboTo("lut_colorspace", 2));
  ASSERT_NO_FATAL_FAILURE(sliderTo("bloom_intensity", 1.1));
  ASSERT_NO_FATAL_FAILURE(sliderTo("bloom_iterations", 7));
  ASSERT_NO_FATAL_FAILURE(groupTo("hsl_correction_on", true));
  ASSERT_NO_FATAL_FAILURE(sliderTo("hsl_correction_H", 45));
  ASSERT_NO_FATAL_FAILURE(groupTo("color_balance_on", true));
  ASSERT_NO_FATAL_FAILURE(sliderTo("color_balance_all_r", 0.3));
  // Works without choosing the Shadows range, since the value goes straight to the row's spin box.
  ASSERT_NO_FATAL_FAILURE(sliderTo("color_balance_shadows_b", -0.4));
  ASSERT_NO_FATAL_FAILURE(groupTo("chromatic_on", true));
  ASSERT_NO_FATAL_FAILURE(sliderTo("chromatic_value", -0.25));
  // Bloom is on by default, so its off state has to come from the file as well. Its intensity and
  // iterations were set before and must be kept although the group is off.
  ASSERT_NO_FATAL_FAILURE(groupTo("bloom_on", false));
  const zvdx::PropertyList& list = *app->core()->postProcessOptions->properties;
  std::vector<zvdx::Variant> saved;
  // Copies the values of the whole list, so options the test never touched are compared after
  // loading too.
  for (int32_t i = 0; i < list.count(); ++i) saved.push_back(list[i]->value);
  // Shows that the edits reached the core. Otherwise defaults would be saved and loaded, and the
  // comparison at the end would pass without proving anything.
  EXPECT_FLOAT_EQ(option("hsl_correction_H").value.floatValue(), 45.0f);
  EXPECT_EQ(option("filmic_type").value.intValue(), 2);

  const QString path = QString::fromStdString(folder / "color.solvane");
  ASSERT_TRUE(app->onFileSaveConfigAs(path));
  // Every edit undone, so the file must bring them back.
  while (app->undoStack()->doneCount() > 0) app->onEditUndo();
  refresh();
  // A sample that the undo worked, so matching values after the load can come only from the file.
  EXPECT_FALSE(option("apply_filmic").value.boolValue());
  ASSERT_TRUE(app->onFileOpenConfig(path, true));
  refresh();
  // Compares by position and through the reference taken before saving, so it relies on loading to
  // fill the same list in the same order.
  for (int32_t i = 0; i < list.count(); ++i)
    EXPECT_TRUE(list[i]->value == saved[size_t(i)]) << list[i]->desc->name.ptr();
  // The tab shows the loaded values.
  EXPECT_NEAR(valueOf(*link("color_balance_shadows_b")), -0.4, 1e-6);
  EXPECT_TRUE(group("chromatic_on")->isChecked());
  EXPECT_FALSE(group("bloom_on")->isChecked());
}

// --- Picture ---

TEST_F(ColorTabApp, ChildShowsTheColorCorrectionsTab) {
  // The folder for the pictures, set by the parent test below. Without it this test skips itself,
  // so a plain run of the whole program does not need a display for it.
  const char* out = std::getenv("SOLVANE_COLOR_TAB_SHOT");
  if (!out) GTEST_SKIP() << "run by ColorTabPicture";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1280, 800)));
  ToviraQMainWindow& w = window();
  SidePanelWidgets& p = panels();
  p.leftBar->setCurrentIndex(1);
  // A toggle, so it is called only when the bar is not pinned yet; otherwise it would unpin it.
  if (!p.leftBar->pinned()) p.leftBar->togglePinned();
  p.leftStack->setCurrentWidget(p.colorTab);
  groupTo("apply_filmic", true);
  groupTo("color_balance_on", true);
  // Makes the tonal-range switch and the rows of the current range part of the picture.
  w.showColorBalanceRange(true, -1);
  refresh();
  // Grabbing before the tab is visible could catch an unfinished layout, so the test waits up to
  // 30 seconds and fails if it never shows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.colorTab->isVisible(); }, 30000));
  testsupport::settleEvents();
  // save() returns false when the file cannot be written, for instance when the folder does not
  // exist.
  EXPECT_TRUE(p.colorTab->grab().save(QString::fromLatin1(out) + QStringLiteral("/color_tab.png")));
  // Every group at once, beyond the scrolled view.
  EXPECT_TRUE(container()->grab().save(QString::fromLatin1(out) + QStringLiteral("/color_tab_groups.png")));
}

TEST(ColorTabPicture, TheColorCorrectionsTabIsDrawn) {
  // The child is named by its suite and test name in a string, so renaming that test needs the
  // same change here. The display is as large as the window the child opens, 1280 by 800.
  runChildOnDisplay(
      "ColorTabApp.ChildShowsTheColorCorrectionsTab", "1280x800x24",
      [](const std::string& folder) {
        // Hands the output folder to the child, which is also what keeps it from skipping itself.
        return std::map<std::string, std::string>{{"SOLVANE_COLOR_TAB_SHOT", folder}};
      },
      [](const std::string& folder) {
        for (const char* name : {"color_tab.png", "color_tab_groups.png"}) {
          SCOPED_TRACE(name);
          // A QImage is null when the file is missing or cannot be decoded. What the picture shows
          // is not compared.
          ASSERT_FALSE(QImage(QString::fromStdString(folder + "/" + name)).isNull());
          keepBesideTheProgram(folder, name);
        }
      });
}

}  // namespace
}  // namespace apptest
