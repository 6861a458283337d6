// The Render settings pop-up: pausing, opacity maps, the denoiser, colour
// corrections, HDR display and the render resolution in its tool bar; the
// view mode (which render element the viewport shows), the quality preset
// and the denoiser amount below it.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/props/app_props.h"
#include "app/props/tovira_widgets.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_buttons.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"

namespace {

// The view modes in the order of the box; the render-element flag of each
// (0 the beauty image), null text for a separator.
const struct {
  // The marked string is only collected for translators here; createViewModeControl passes it to
  // tr when it fills the box, so the table itself can stay constant data.
  const char* text;
  // Kept as the item's data in the box and read back by box index in applyViewMode. Separators
  // take up an index too: Beauty is 0, the first separator 1, and Atmosphere 2, whose data is 512.
  int flag;
} kViewModes[] = {{QT_TRANSLATE_NOOP("ToviraQMainWindow", "Beauty"), 0},
                  {nullptr, 0},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Atmosphere"), 512},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Background"), 1024},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Diffuse Filter"), 2048},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Global Illumination"), 32},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Lighting"), 8},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Reflection"), 64},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Refraction"), 128},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Specular"), 16},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Self-Illumination"), 256},
                  {nullptr, 0},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Bumped Normals"), 1},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Z-Depth"), 2},
                  {nullptr, 0},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Material Mask"), 8192},
                  {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Object Mask"), 4096}};

// By `resolutionFilter`: the icon, the text and the bold part of the tip.
const struct {
  // File name handed to resourceIcon when the actions are created.
  const char* icon;
  // Text of the menu entry, translated when its action is created.
  const char* text;
  // Holds a closing bold tag without an opening one: updateResolutionFilterButton puts the opening
  // tag in front of it. A new entry or a translation has to keep the closing tag where the bold
  // part ends.
  const char* bold;
} kResolutionFilters[6] = {
    {"renderRes_25.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "25% of the current camera resolution."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "25% of the current camera</b> resolution.")},
    {"renderRes_50.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "50% of the current camera resolution."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "50% of the current camera</b> resolution.")},
    {"renderRes_100.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "Current camera resolution."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "current camera</b> resolution.")},
    {"viewportRes_25.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "25% of viewport resolution keeping current camera aspect ratio."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "25% of viewport</b> resolution keeping current camera aspect ratio.")},
    {"viewportRes_50.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "50% of viewport resolution keeping current camera aspect ratio."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "50% of viewport</b> resolution keeping current camera aspect ratio.")},
    {"viewportRes_100.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Viewport resolution keeping current camera aspect ratio."),
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "viewport</b> resolution keeping current camera aspect ratio.")}};

// Name of the dynamic property in which applyViewMode parks the normal tool tips of the slider and
// of the denoiser action while a render element is shown.
const char* const kOriginalToolTip = "original_tooltip";

// The option behind the denoiser amount is the property named denoiser_duration. The result is
// null without a core or without post-process options, so callers test it before use.
zvdx::Property* denoiserAmountOption(zvdx::ToviraCore* core) {
  zvdx::PostProcessOptionsImpl* post = core ? core->postProcessOptions.get() : nullptr;
  return post ? post->denoiser_duration : nullptr;
}

}  // namespace

// Builds the pop-up from top to bottom. The tool bar has to exist before the HDR and resolution
// helpers, which append to it. The view mode box is connected before m_denoiserAmount is set,
// which works because nothing changes the box's index until this method has finished.
void ToviraQMainWindow::createRenderPopup() {
  QGroupBox* box = nullptr;
  QVBoxLayout* column = nullptr;
  renderPopup = createPopupFrame(tr("Render settings"), &box, &column);
  renderToolBar = new QToolBar(box);
  column->addWidget(renderToolBar);

  // The command's action replaces the run action: checked while rendering
  // runs, and showing the running state from the start.
  QAction* pause = action(13);
  // Deleting a QAction also takes it off the widgets it was added to. The member is pointed at
  // command 13's action straight away, so it doesn't dangle.
  delete m_runAction;
  m_runAction = pause;
  pause->setIcon(resourceIcon("pause_ray_tracing.svg"));
  pause->setText(tr("Pause Rendering"));
  pause->setToolTip(pause->text());
  pause->setCheckable(true);
  pause->setChecked(true);
  renderToolBar->addAction(pause);
  // The triggered signal comes from the user or from trigger(), not from setChecked, so the
  // initial check above pauses nothing. The argument is the inverse of the check: a click while
  // rendering runs unchecks the action and passes 1, the next click passes 0.
  connect(pause, &QAction::triggered, this, [this](bool checked) {
    onPause_internal(checked ? 0u : 1u);
  });
  // Enters the action in the map that applyShortcutToAction searches.
  // registerMenuBarCommandActions leaves out 13, so without this line a configured shortcut would
  // not reach the button.
  registerCommandAction(13, pause);

  toggleOpacityAction = new QAction(resourceIcon("opacity.svg"), tr("Toggle Opacity"), renderToolBar);
  toggleOpacityAction->setToolTip(toggleOpacityAction->text());
  renderToolBar->addAction(toggleOpacityAction);

  // The base's action; the button follows its visibility, which the
  // denoiser choice sets.
  m_denoiserToggle->setIcon(resourceIcon("denoiser.svg"));
  m_denoiserToggle->setText(tr("Toggle denoiser"));
  m_denoiserToggle->setToolTip(m_denoiserToggle->text());
  m_denoiserToggle->setChecked(true);
  denoiserButton = makeToolButton(m_denoiserToggle, iconSize());
  // A widget in a QToolBar is shown and hidden through the action that addWidget returns, not
  // through the widget's own setVisible, so that action is kept.
  denoiserButtonAction = renderToolBar->addWidget(denoiserButton);
  // QAction has one changed signal for text, icon, tip, check and visibility alike, so this also
  // runs for changes that leave the visibility as it was; setting the same value again then has no
  // effect.
  connect(m_denoiserToggle, &QAction::changed, this,
          [this] { denoiserButtonAction->setVisible(m_denoiserToggle->isVisible()); });

  colorCorrectionsAction =
      new QAction(resourceIcon("color_corrections_icon.svg"), tr("Toggle Color Corrections"), this);
  colorCorrectionsAction->setToolTip(colorCorrectionsAction->text());
  colorCorrectionsAction->setCheckable(true);
  colorCorrectionsAction->setChecked(true);
  renderToolBar->addWidget(makeToolButton(colorCorrectionsAction, iconSize()));

  // This helper and the next one append to renderToolBar, so the order of the calls is the order
  // of the buttons.
  createHdrDisplayAction();
  createResolutionFilterButton();

  createViewModeControl(column);

  buildQualitySlider();
  column->addWidget(m_qualitySlider);
  // The index counts from zero, so this selects the fifth entry of the start dialog's quality box.
  // Without a dialog the step is skipped.
  if (ToviraRenderStartDialog* dialog = renderStartDialog()) dialog->controls().qualityCombo->setCurrentIndex(4);

  auto* amount = new ToviraFloatSliderSpinner(tr("Denoiser"), renderPopup);
  amount->layout()->setContentsMargins(4, 0, 4, 0);
  // The spin box, the slider and the soft range are set separately and have to agree on one
  // percent scale, 0 to 100, which is also what the toggle below writes.
  amount->spinBox()->setRange(0.0, 100.0);
  amount->slider()->setValueRange(0.0, 100.0);
  amount->setSoftRange(0.0, 100.0);
  amount->slider()->setToolTip(
      tr("Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends with raw."));
  column->addWidget(amount);
  amount->hide();
  // The member is typed more loosely than the widget: denoiserSlider and applyViewMode cast it
  // back. applyViewMode does so unchecked, so a ToviraFloatSliderSpinner has to stay behind this
  // pointer.
  m_denoiserAmount = amount;
  // A click on the toggle moves the slider to one end; setChecked from code leaves it alone. The
  // former amount isn't remembered: from 40, switching off gives 0 and switching on again gives
  // 100.
  connect(m_denoiserToggle, &QAction::triggered, amount,
          [amount](bool checked) { amount->slider()->setValue(checked ? 100.0 : 0.0); });
}

// Gives null while there is no amount control, or if the widget isn't a slider spinner, so the
// result needs a test.
ToviraSliderSpinnerBase* ToviraQMainWindow::denoiserSlider() const {
  return dynamic_cast<ToviraSliderSpinnerBase*>(m_denoiserAmount);
}

// Runs after createRenderPopup, whose amount control it links. It does nothing without the option
// or the link manager. Once past that check m_core can't be null, because the option was read
// through it, so the last step uses the core directly. A partially checked gizmo box counts as on.
void ToviraQMainWindow::linkRenderPopupOptions() {
  zvdx::Property* amount = denoiserAmountOption(m_core);
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  if (!amount || !links) return;
  UIData link;
  // Has to match the real type of the widget below, a float slider spinner.
  link.kind = KindFloatSliderSpinner;
  link.widget = m_denoiserAmount;
  // The option's active flag enables the control; its visibility stays the
  // denoiser choice's.
  link.flags = UIData::KeepTexts | UIData::DisableWhenInactive;
  links->linkUI(link, amount);
  // The core starts with the gizmos on; the box may say otherwise.
  if (auto* gizmos = qobject_cast<QCheckBox*>(lightGizmosCheckBox.data()))
    m_core->lightGizmos = gizmos->checkState() != Qt::Unchecked;
}

// Ties the action to AppProps in both directions, so the button also follows changes of the HDR
// setting made elsewhere.
void ToviraQMainWindow::createHdrDisplayAction() {
  // The checked button shows the "on" artwork.
  QIcon icon;
  // QIcon picks the file by the button's check state, so no code has to swap icons when the action
  // toggles.
  icon.addFile(QStringLiteral(":/res/icons/hdr_on.svg"), QSize(), QIcon::Normal, QIcon::On);
  icon.addFile(QStringLiteral(":/res/icons/hdr_off.svg"), QSize(), QIcon::Normal, QIcon::Off);
  hdrAction = new QAction(icon, tr("Toggle HDR Display"), this);
  hdrAction->setToolTip(hdrAction->text());
  hdrAction->setCheckable(true);
  hdrAction->setChecked(m_appProps->hdrOn());
  // Uses triggered rather than toggled: when hdrOnChanged sets the check below, triggered stays
  // silent and the value isn't sent back to AppProps.
  connect(hdrAction, &QAction::triggered, m_appProps, &AppProps::setHdrOn);
  connect(m_appProps, &AppProps::hdrOnChanged, hdrAction, &QAction::setChecked);
  hdrButtonAction = renderToolBar->addWidget(makeToolButton(hdrAction, iconSize()));
}

void ToviraQMainWindow::createResolutionFilterButton() {
  // The index i is at once the row of kResolutionFilters, the slot in resolutionFilterActions and
  // the value of resolutionFilter, so all three have to keep the same order and length.
  for (int i = 0; i < 6; ++i) {
    const auto& f = kResolutionFilters[i];
    resolutionFilterActions[i] = new QAction(resourceIcon(f.icon), tr(f.text), renderToolBar);
    connect(resolutionFilterActions[i], &QAction::triggered, this, [this, i] {
      // Choosing the current filter again does nothing. The handler doesn't touch the button
      // either; updateResolutionFilterButton sets its look from the stored value.
      if (m_appProps->resolutionFilter() != i && m_app) m_app->onResolutionFilterChanged(i);
    });
  }
  // Adding an action makes the tool bar create a QToolButton for it, and widgetForAction fetches
  // that button on the next line. The first action serves merely as the means to get it.
  renderToolBar->addAction(resolutionFilterActions[0]);
  resolutionFilterButton = qobject_cast<QToolButton*>(renderToolBar->widgetForAction(resolutionFilterActions[0]));
  // A click opens the list of the button's actions instead of triggering the default action.
  resolutionFilterButton->setPopupMode(QToolButton::InstantPopup);
  for (QAction* a : resolutionFilterActions) resolutionFilterButton->addAction(a);
  resolutionFilterButton->setDefaultAction(resolutionFilterActions[2]);
  // Comes last because it does nothing until the button is set and may pick any of the six
  // actions.
  updateResolutionFilterButton();
}

// Can be called before the pop-up exists; it then returns at once, and
// createResolutionFilterButton calls it again when the button is ready.
void ToviraQMainWindow::updateResolutionFilterButton() {
  if (!resolutionFilterButton) return;
  int filter = m_appProps->resolutionFilter();
  // Keeps the index inside both six-entry arrays: a stored -1 or 9 becomes 5, the full viewport
  // resolution.
  if (filter < 0 || filter > 5) filter = 5;
  resolutionFilterButton->setDefaultAction(resolutionFilterActions[filter]);
  // Has to follow setDefaultAction, which replaces the button's tip with the action's own. For
  // filter 2 the tip reads "Render at current camera resolution." with "current camera" in bold.
  // The pre style keeps it from wrapping.
  resolutionFilterButton->setToolTip(QStringLiteral("<p style='white-space:pre'>Render at <b>") +
                                     tr(kResolutionFilters[filter].bold));
}

void ToviraQMainWindow::createViewModeControl(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(tr("View mode"), renderPopup);
  auto* modes = new ToviraComboBox(renderPopup);
  modes->setObjectName(QStringLiteral("View mode"));
  for (const auto& m : kViewModes) {
    if (m.text)
      modes->addItem(tr(m.text), m.flag);
    else
      modes->insertSeparator(modes->count());
  }
  // The count includes the separators, 17 rows in all, so the list opens in full instead of
  // scrolling after Qt's default of ten.
  modes->setMaxVisibleItems(modes->count());
  row->addWidget(label);
  row->addWidget(modes);
  column->addLayout(row);
  m_viewModeBox = modes;
  // The first item added to an empty combo box becomes current, so this stores 0, the Beauty
  // entry.
  lastViewMode = modes->currentIndex();
  // Connected after the filling, since adding the first item already emits currentIndexChanged,
  // and applyViewMode needs the amount control, which isn't there yet.
  connect(modes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ToviraQMainWindow::applyViewMode);
}

// Acts on the step between the last mode and the new one. With an amount of 60, Beauty to
// Atmosphere saves 60 and sets 0, Atmosphere to Z-Depth changes the shown element alone, and going
// back to Beauty sets 60 again.
void ToviraQMainWindow::applyViewMode(int index) {
  zvdx::Property* amount = denoiserAmountOption(m_core);
  auto* spinner = static_cast<ToviraFloatSliderSpinner*>(m_denoiserAmount);
  QWidget* slider = spinner->slider();
  // The button shows its action's tip and state, so the action carries them.
  QAction* button = m_denoiserToggle;
  if (index == 0) {
    // The signal fires on a change of index, so arriving at 0 means an element was shown before,
    // and its first step stored the amount being restored here.
    if (amount) amount->setValue(zvdx::Variant(float(savedDenoiserAmount)));
    spinner->setEnabled(true);
    button->setEnabled(true);
    slider->setToolTip(slider->property(kOriginalToolTip).toString());
    button->setToolTip(button->property(kOriginalToolTip).toString());
  } else if (lastViewMode == 0) {
    // Single render elements are shown without denoising.
    if (amount) {
      // Has to be read before the next line overwrites the option with 0.
      savedDenoiserAmount = double(amount->value.floatValue());
      amount->setValue(zvdx::Variant(0.0f));
    }
    spinner->setEnabled(false);
    button->setEnabled(false);
    // Both tips are stored before being replaced. Because this branch runs only when leaving
    // Beauty, moving from one element to another can't store the Beauty-only notice as the
    // original tip.
    slider->setProperty(kOriginalToolTip, slider->toolTip());
    button->setProperty(kOriginalToolTip, button->toolTip());
    const QString beautyOnly = tr("Denoiser can only be used in Beauty view mode");
    slider->setToolTip(beautyOnly);
    button->setToolTip(beautyOnly);
  }
  // Updated after the branches, which compare against the previous mode.
  lastViewMode = index;
  // Sends the flag stored with the item, not its index: Z-Depth sits at index 13 but sends 2.
  if (m_app) m_app->onPreviewRenderElementChange(uint(m_viewModeBox->itemData(index).toInt()));
}
