// The "Color corrections" tab: the core's post-process options as checkable
// groups, the global switch that turns them off and back on, the tonal-range
// switch of the colour balance; and the links that bind tool-bar and
// camera-page widgets made elsewhere to their options.
#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVariant>

#include <string_view>
#include <vector>

#include "app/shell/main_window_services.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/mainwindow/option_tab_rows.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

// A group: its on/off option and the options of its rows, top to bottom.
struct ColorGroup {
  // Name looked up in the post-process option list; it is also the key of the group's box in
  // m_colorTabGroups.
  const char* option;
  std::vector<const char*> rows;
};

const char kColorBalanceGroup[] = "color_balance_on";

// The table drives setupColorCorrectionsTab: groups and rows appear on the page in this order. The
// twelve balance rows must keep theirs, because firstBalanceRow and showColorBalanceRange address
// them by index.
const std::vector<ColorGroup>& colorGroups() {
  static const std::vector<ColorGroup> groups = {
      {"apply_exposure", {"exposure", "hilight_burn", "contrast"}},
      {"apply_filmic",
       {"filmic_type", "filmic_gamma", "hable_shoulder_strength", "hable_linear_strength", "hable_linear_angle",
        "hable_toe_strength", "hable_white_point"}},
      {"apply_lut", {"lut_amount", "lut_path", "lut_path_error", "lut_colorspace"}},
      {"bloom_on", {"bloom_intensity", "bloom_threshold", "bloom_iterations"}},
      {"hsl_correction_on", {"hsl_correction_H", "hsl_correction_S", "hsl_correction_L"}},
      {kColorBalanceGroup,
       {"color_balance_shadows_r", "color_balance_shadows_g", "color_balance_shadows_b",
        "color_balance_midtones_r", "color_balance_midtones_g", "color_balance_midtones_b",
        "color_balance_highlights_r", "color_balance_highlights_g", "color_balance_highlights_b",
        "color_balance_all_r", "color_balance_all_g", "color_balance_all_b"}},
      {"chromatic_on", {"chromatic_value"}},
  };
  return groups;
}

// The radio buttons left to right: text, stretch and tonal range.
struct RangeButton {
  // Only marked for translation here; tr() translates it when the button is made, so the marked
  // context must stay the window's class name.
  const char* text;
  int stretch;
  // Index into m_colorBalanceButtons and the argument of showColorBalanceRange, so the values must
  // stay distinct and match the cases of firstBalanceRow.
  int range;
};
constexpr RangeButton kRangeButtons[] = {{QT_TRANSLATE_NOOP("ToviraQMainWindow", "All"), 8, 0},
                                         {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Highlights"), 16, 1},
                                         {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Midtones"), 15, 2},
                                         {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Shadows"), 15, 3}};

// The first of a range's three balance rows; the rows go shadows,
// midtones, highlights, all.
int firstBalanceRow(int range) {
  // Range 1, Highlights, gives 6, so rows 6 to 8 are its red, green and blue. The buttons run in
  // the opposite direction to the rows, hence the explicit mapping. An unlisted value falls to the
  // shadows at row 0.
  switch (range) {
    case 0:
      return 9;
    case 1:
      return 6;
    case 2:
      return 3;
    default:
      return 0;
  }
}

// Dynamic property on each group box. Absent means onToggleColorCorrections has not met the box
// yet; true means the global switch turned it off and may turn it back on; false means it is left
// alone.
const char kGlobalOff[] = "globalOff";

}  // namespace

// Builds one linked group box per table entry and keeps its links and boxes by option name.
// Without the core, its post-process options or the link manager nothing is built, and
// m_colorBalanceSwitch is not set here.
void ToviraQMainWindow::setupColorCorrectionsTab() {
  SidePanelWidgets& p = *m_sidePanels;
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  if (!m_core || !m_core->postProcessOptions || !links) return;
  zvdx::PropertyList& options = *m_core->postProcessOptions->properties;
  PanelGridCursor page = option_rows::cursorAt(p.colorTab->contentLayout());

  for (const ColorGroup& group : colorGroups()) {
    const QString groupName = QString::fromLatin1(group.option);
    PanelGridCursor cursor = option_rows::cursorAt(links->createGroupBoxLink(page, options.find(group.option)));
    // The cursor's grid lies inside the new group, so the grid's parent widget is the group box
    // itself.
    m_colorTabGroups.insert(groupName, qobject_cast<QGroupBox*>(cursor.grid->parentWidget()));
    const bool balance = groupName == QLatin1String(kColorBalanceGroup);
    if (balance) {
      // Its rows are disabled, not hidden, while the balance is off.
      cursor.flags |= UIData::DisableWhenInactive;
      m_colorBalanceSwitch = new QWidget;
      m_colorBalanceSwitch->setObjectName(QStringLiteral("radioSwitch"));
      auto* row = new QHBoxLayout(m_colorBalanceSwitch);
      row->setSpacing(0);
      row->setContentsMargins(0, 0, 0, 0);
      for (const RangeButton& b : kRangeButtons) {
        auto* button = new QRadioButton(tr(b.text), m_colorBalanceSwitch);
        row->addWidget(button, b.stretch);
        m_colorBalanceButtons[b.range] = button;
      }
      // Spans both columns and takes the group's first row; advancing the cursor makes the option
      // rows start below it.
      cursor.grid->addWidget(m_colorBalanceSwitch, cursor.row++, 0, 1, 2);
    }
    for (size_t i = 0; i < group.rows.size(); ++i) {
      zvdx::Property* option = options.find(group.rows[i]);
      // Compared as a string_view so that the characters are compared, not the pointers. Only the
      // LUT path row gets a recent-files menu.
      RecentFilesAndMenu* recent =
          std::string_view(group.rows[i]) == "lut_path" ? MainWindowBase::recentFilesMenu(RecentLuts) : nullptr;
      UIData* link = links->createAndLinkUI(cursor, option, PlaceAuto, true, recent);
      m_colorTabLinks.insert(QString::fromLatin1(group.rows[i]), link);
      if (!balance) continue;
      // Here i runs from 0 to 11 over the balance rows, the same index showColorBalanceRange uses
      // to show or hide them.
      m_colorBalanceLabels[i] = link->label;
      m_colorBalanceWidgets[i] = link->widget;
      option->setActive(false);
    }
  }
  // Connected after the loop, once the balance group has created the buttons, and before the first
  // one is checked below.
  for (const RangeButton& b : kRangeButtons)
    connect(m_colorBalanceButtons[b.range], &QRadioButton::toggled, this, [this, range = b.range](bool checked) {
      // Changing the choice also fires toggled(false) from the button that was left; only the
      // newly checked one may set the range.
      if (checked) showColorBalanceRange(true, range);
    });
  // Fires the connection above, which stores range 0 and leaves only rows 9 to 11 visible. It also
  // shows the switch, so the hide must come after it.
  m_colorBalanceButtons[0]->setChecked(true);
  m_colorBalanceSwitch->hide();
  // Groups stack at the top.
  page.grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), page.row++, 0, 1, 2);
}

// Binds widgets that already exist to their options; a missing widget or option is skipped on its
// own, without stopping the others.
void ToviraQMainWindow::linkPostProcessWidgets() {
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  if (!m_core || !m_core->postProcessOptions || !m_core->rendererOptions || !links) return;
  zvdx::PropertyList& post = *m_core->postProcessOptions->properties;
  // The widgets keep their own texts.
  const auto linkAction = [&](QAction* action, zvdx::Property* option) {
    if (!action || !option) return;
    UIData link;
    link.kind = KindCheckBox;
    link.action = action;
    link.flags = UIData::KeepTexts;
    links->linkUI(link, option);
  };
  linkAction(toggleOpacityAction, m_core->rendererOptions->properties->find("enable_clip_opacity_maps"));
  linkAction(autoExposureAction, post.find("auto_exposure"));
  const auto linkSlider = [&](QWidget* slider, zvdx::Property* option, int flags) {
    if (!slider || !option) return;
    UIData link;
    link.kind = KindFloatSliderSpinner;
    link.widget = slider;
    link.flags = UIData::KeepTexts | flags;
    links->linkUI(link, option);
  };
  // The exposure bias is disabled with the exposure corrections; the clamp
  // shows only with auto exposure.
  linkSlider(exposureBiasControl, post.find("exposure"), UIData::DisableWhenInactive);
  linkSlider(autoExposureClampControl, post.find("auto_exposure_clamp"), 0);
  // This action is tied to no single option: it acts on the group boxes through
  // onToggleColorCorrections.
  if (colorCorrectionsAction)
    connect(colorCorrectionsAction, &QAction::toggled, this, &ToviraQMainWindow::onToggleColorCorrections);
}

// Shows the three rows of one range and hides the other nine, or hides all twelve and the switch
// when not enabled. A range of -1 reuses the last one stored, so the balance can be hidden and
// shown again without losing the choice.
void ToviraQMainWindow::showColorBalanceRange(bool enabled, int range) {
  if (range == -1)
    range = colorBalanceRange;
  else
    colorBalanceRange = range;
  if (!m_colorBalanceSwitch) return;
  m_colorBalanceSwitch->setVisible(enabled);
  const int first = firstBalanceRow(range);
  for (int row = 0; row < 12; ++row) {
    const bool shown = enabled && row >= first && row < first + 3;
    // The cast gives both entries one pointer type, which the braced list needs. A row may lack a
    // label or a widget.
    for (QWidget* w : {static_cast<QWidget*>(m_colorBalanceLabels[row]), m_colorBalanceWidgets[row]})
      if (w) w->setVisible(shown);
  }
}

// Runs from the action and from a group box being switched on. Switching off remembers which
// groups were on; switching on restores just those. With exposure on and bloom off, off and on
// again brings back exposure and leaves bloom off.
void ToviraQMainWindow::onToggleColorCorrections(bool checked) {
  if (colorCorrectionsAction && colorCorrectionsAction->isChecked() != checked) {
    // When a group box caused the call, the action is brought into line silently; its signal would
    // otherwise start this method again.
    const QSignalBlocker quiet(colorCorrectionsAction);
    colorCorrectionsAction->setChecked(checked);
  }
  zvdx::Property* applyExposure =
      m_core && m_core->postProcessOptions ? m_core->postProcessOptions->properties->find("apply_exposure") : nullptr;
  if (exposureBiasControl) {
    const bool on = checked && applyExposure && applyExposure->value.boolValue();
    exposureBiasControl->setEnabled(on);
    exposureBiasControl->setToolTip(on ? QString() : tr("Enable color corrections to turn this slider on."));
  }
  QWidget* container = m_sidePanels->colorTab->contentLayout()->parentWidget();
  // Direct children only, so a group box nested inside a group is not switched.
  for (QGroupBox* box : container->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The missing property marks the first visit, so each box is connected exactly once however
    // often this runs.
    if (!box->property(kGlobalOff).isValid()) {
      box->setProperty(kGlobalOff, false);
      // A group switched on by hand turns the global switch on, which also restores the other
      // remembered groups. One switched off by hand loses its mark and stays off.
      connect(box, &QGroupBox::toggled, this, [this, box](bool on) {
        if (on)
          onToggleColorCorrections(true);
        else
          box->setProperty(kGlobalOff, false);
      });
    }
    if (checked) {
      if (!box->isChecked() && box->property(kGlobalOff).toBool()) {
        // Cleared before checking the box, because checking re-enters this method through the
        // handler above; the inner call then finds this box done and restores the rest.
        box->setProperty(kGlobalOff, false);
        box->setChecked(true);
      }
    } else if (box->isChecked()) {
      box->setChecked(false);
      // Set after unchecking, since the handler resets the mark to false while the box is being
      // unchecked.
      box->setProperty(kGlobalOff, true);
    }
  }
  // Restoring a box re-enters this method, so listeners can receive the same value more than once
  // for one switch.
  emit colorCorrectionsToggled(checked);
}
