/*
 * Ties the controls of the preferences form to AppProps, mostly by pairs of connections: a
 * control's signal calls the setter, and the property's changed signal updates the control. The
 * constructor builds the form and fills the fixed lists while nothing is connected, so this writes
 * no preference; bindProperties then makes the connections. Loops end because check boxes and
 * radio buttons write on clicked, which setting them from code does not emit, and because the
 * setters ignore a value they already hold. The post-process controls are linked by the
 * application object instead, and the denoiser boxes go through methods of the dialog.
 */
#include "app/dialogs/tovira_prefs_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "app/dialogs/prefs_dialog.h"
#include "app/dialogs/prefs_dialog_application.h"
#include "app/props/app_props.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_value_editors.h"
#include "zvdx/options/post_process_options_impl.h"

namespace {

using BoolSetter = void (AppProps::*)(bool);
using BoolSignal = void (AppProps::*)(bool);
using FloatSetter = void (AppProps::*)(float);
using FloatSignal = void (AppProps::*)(float);
using IntSetter = void (AppProps::*)(int);
using IntSignal = void (AppProps::*)(int);

// A user click writes; a change elsewhere sets the box without a click, so
// nothing is written back.
void bindCheck(QCheckBox* box, AppProps* props, BoolSetter setter, BoolSignal changed) {
  // With props as the receiver, Qt drops the connection when either object is destroyed.
  QObject::connect(box, &QCheckBox::clicked, props, setter);
  QObject::connect(props, changed, box, &QCheckBox::setChecked);
}

// The value that comes back equals the stored one, which the setter ignores.
void bindSpin(QSpinBox* spin, AppProps* props, IntSetter setter, IntSignal changed) {
  // valueChanged also fires when code sets the box, unlike clicked, so a change coming from the
  // property passes through the setter once more.
  QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), props, setter);
  QObject::connect(props, changed, spin, &QSpinBox::setValue);
}

// The properties are float and the box works in double, so both directions convert. The setter is
// called through its member pointer with props captured; props is also the context object, so the
// lambda is not called after it is gone.
void bindSpin(QDoubleSpinBox* spin, AppProps* props, FloatSetter setter, FloatSignal changed) {
  QObject::connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), props,
                   [props, setter](double v) { (props->*setter)(float(v)); });
  QObject::connect(props, changed, spin, [spin](float v) { spin->setValue(double(v)); });
}

}  // namespace

// The app may be null: the address is then not set, and later code that needs the app is skipped.
// The property object is only stored here and not read.
ToviraPrefsDialog::ToviraPrefsDialog(PrefsDialogApplication* app, AppProps* props, QWidget* parent)
    : ToviraDarkDialog(parent), props(props), ui(std::make_unique<PrefsDialog>()), app(app) {
  // Set before setupUi, so the address is already in place while the form is being built.
  if (app) ui->learnMoreAddress = app->feedbackProgramAddress();
  ui->setupUi(this);
  ui->tabWidget->setCurrentIndex(0);
  // The range starts at 1, so the slider cannot set an opacity of 0.
  ui->sliderSelOpacity->setRange(1.0, 100.0);

  // The product names are not translated.
  ui->comboDenoiserModePrimary->addItem(QStringLiteral("DLSS Ray Reconstruction"), 5);
  // The number with each item is the denoiser mode, not its position. The same numbers are the
  // keys of denoiserDescriptions, so an item and its description must be changed together.
  ui->comboDenoiserModePrimary->addItem(QStringLiteral("NVIDIA OptiX AI"), 0);
  ui->comboDenoiserModePrimary->addItem(QStringLiteral("Intel Open Image Denoise"), 3);
  ui->comboDenoiserModePrimary->addItem(QStringLiteral("Solvane"), 1);
  // The value -1 stands outside the modes, which start at 0, and marks that no second denoiser is
  // chosen.
  ui->comboDenoiserModeSecondary->addItem(tr("Same as Primary"), -1);

  // The data holds the stored level. It equals the index at present, but the code in
  // bindProperties goes through the data in both directions, so items could be reordered without
  // changing stored preferences.
  ui->comboTessellationLevel->addItem(tr("None"), 0);
  ui->comboTessellationLevel->addItem(tr("Low"), 1);
  ui->comboTessellationLevel->addItem(tr("Medium"), 2);
  ui->comboTessellationLevel->addItem(tr("High"), 3);

  const QString dlss =
      tr("NVIDIA DLSS with Ray Reconstruction offers real-time AI denoising for better ray-traced image quality.");
  const QString optix =
      tr("NVIDIA OptiX AI offers accumulated samples and denoise when the scene is static, offering a high fidelity "
         "image that is visually noiseless.");
  // Besides the four single modes there are three combined ones, which have no item in the primary
  // list: 6 joins the texts of 5 and 0, while 2 and 4 start with mode 1 and switch to 0 or 3 after
  // a number of samples.
  denoiserDescriptions.insert(5, dlss);
  denoiserDescriptions.insert(0, optix);
  denoiserDescriptions.insert(6, dlss + QStringLiteral("<br />") + optix);
  denoiserDescriptions.insert(
      3, tr("The Intel Open Image Denoise denoiser provides quality greatly superior to the \"Solvane\" denoiser "
            "when many samples are accumulated. It may also slightly better than NVIDIA OptiX AI, but slightly "
            "slower as well."));
  denoiserDescriptions.insert(1, tr("The Solvane denoiser produces sharp initial image, but some artifacts remain "
                                    "even when more samples are accumulated."));
  denoiserDescriptions.insert(
      2, tr("The Combined mode uses the Solvane denoiser initially and after a specified number of samples switches "
            "to NVIDIA OptiX AI. This may cause lower quality of glass objects than when using NVIDIA OptiX AI only. "
            "This mode uses more memory."));
  denoiserDescriptions.insert(
      4, tr("The Combined mode uses the Solvane denoiser initially and after a specified number of samples switches "
            "to Intel Open Image Denoise. This may cause lower quality of glass objects than when using Intel AI "
            "only. This mode uses more memory."));
}

// Defined here, where PrefsDialog is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete the form.
ToviraPrefsDialog::~ToviraPrefsDialog() = default;

// A second call would double the connections, so that each click would write twice and the
// displacement message would appear twice. The preferences' current values are not copied here: a
// control bound to AppProps takes its value when the property's changed signal arrives.
void ToviraPrefsDialog::bindProperties(zvdx::PostProcessOptionsImpl* options) {
  PrefsDialog& f = *ui;
  AppProps* p = props;

  // General
  bindCheck(f.checkSaveCam, p, &AppProps::setSaveCamInConfig, &AppProps::saveCamInConfigChanged);
  // The four buttons share one slot, which finds out by sender which of them was clicked. The way
  // back goes through setDropChoice, as one number has to select one of four buttons.
  for (QRadioButton* radio : {f.radioDropAsk, f.radioDropOpen, f.radioDropMerge, f.radioDropPlace})
    connect(radio, &QRadioButton::clicked, this, &ToviraPrefsDialog::onDropChoice_internal);
  connect(p, &AppProps::dropBehaviorChanged, this, &ToviraPrefsDialog::setDropChoice);
  bindCheck(f.checkMergeGeoms, p, &AppProps::setImportGeometry, &AppProps::importGeometryChanged);
  bindCheck(f.checkMergeMtls, p, &AppProps::setImportMaterials, &AppProps::importMaterialsChanged);
  bindCheck(f.checkMergeLights, p, &AppProps::setImportLights, &AppProps::importLightsChanged);
  bindCheck(f.checkMergeCams, p, &AppProps::setImportCameras, &AppProps::importCamerasChanged);
  bindCheck(f.checkMergeWithLoopedAnimation, p, &AppProps::setImportWithLoopedAnimation,
            &AppProps::importWithLoopedAnimationChanged);
  bindCheck(f.checkPauseLostFocus, p, &AppProps::setPauseOnLostFocus, &AppProps::pauseOnLostFocusChanged);
  bindCheck(f.checkSampleThreshold, p, &AppProps::setPauseOnSamplesReached, &AppProps::pauseOnSamplesReachedChanged);
  // The threshold is editable only while the box is checked, whoever checked it.
  connect(f.checkSampleThreshold, &QCheckBox::toggled, f.spinSampleThreshold, &QWidget::setEnabled);
  bindSpin(f.spinSampleThreshold, p, &AppProps::setPauseSampleThreshold, &AppProps::pauseSampleThresholdChanged);
  bindCheck(f.checkSafeAllocations, p, &AppProps::setSafeAllocations, &AppProps::safeAllocationsChanged);
  bindCheck(f.checkPngAlpha, p, &AppProps::setPngQuickSaveAlpha, &AppProps::pngQuickSaveAlphaChanged);
  bindCheck(f.checkResponsiveDesktop, p, &AppProps::setInteractiveResponsiveDesktop,
            &AppProps::interactiveResponsiveDesktopChanged);
  bindCheck(f.checkEnableAV1, p, &AppProps::setEnableAV1, &AppProps::enableAV1Changed);

  // Interaction
  connect(f.pushHighlightColor, &ToviraColorButton::colorChanged, p, &AppProps::setSelectionHighlightColor);
  connect(p, &AppProps::selectionHighlightColorChanged, f.pushHighlightColor, &ToviraColorButton::setColor);
  connect(f.pushSelectionColor, &ToviraColorButton::colorChanged, p, &AppProps::setSelectionColor);
  connect(p, &AppProps::selectionColorChanged, f.pushSelectionColor, &ToviraColorButton::setColor);
  ToviraTooltipSlider* opacity = f.sliderSelOpacity;
  // The slider works in double and the property in int. The cast cuts the fraction off, so 42.7 is
  // stored as 42.
  connect(opacity, &ToviraDoubleSliderBase::valueChanged, p, [p](double v) { p->setSelectionOpacity(int(v)); });
  connect(p, &AppProps::selectionOpacityChanged, opacity, [opacity](int v) { opacity->setValue(double(v)); });
  bindCheck(f.checkSelOutline, p, &AppProps::setSelectionOutlining, &AppProps::selectionOutliningChanged);
  bindCheck(f.checkSelHighlight, p, &AppProps::setSelectionHighlighting, &AppProps::selectionHighlightingChanged);
  bindCheck(f.checkSelHighlightShadowing, p, &AppProps::setSelectionShadowing, &AppProps::selectionShadowingChanged);
  bindCheck(f.checkSelOutlineInner, p, &AppProps::setSelectionInnerContours,
            &AppProps::selectionInnerContoursChanged);
  bindCheck(f.checkSelHighlightMoves, p, &AppProps::setSelectionHighlightMoves,
            &AppProps::selectionHighlightMovesChanged);
  bindSpin(f.spinCamTransitionTime, p, &AppProps::setCamTransitionTime, &AppProps::camTransitionTimeChanged);
  bindSpin(f.spinAutoExpTime, p, &AppProps::setAutoExposureTime, &AppProps::autoExposureTimeChanged);
  bindSpin(f.spinMouseSens, p, &AppProps::setMouseSensitivity, &AppProps::mouseSensitivityChanged);
  bindCheck(f.checkAutoTrimCamera, p, &AppProps::setAutoTrimCamera, &AppProps::autoTrimCameraChanged);
  bindSpin(f.spinRollSnapAngle, p, &AppProps::setRollSnapAngleDeg, &AppProps::rollSnapAngleDegChanged);

  // UI. The main window, when it is the parent, takes the icon size and the
  // hover switch; it is found by its slots, since this library cannot see it.
  bindCheck(f.checkHoverTabs, p, &AppProps::setShowTabsOnHover, &AppProps::showTabsOnHoverChanged);
  bindCheck(f.checkShowAllLights, p, &AppProps::setShowAllLights, &AppProps::showAllLightsChanged);
  bindCheck(f.checkEnlargeFont, p, &AppProps::setEnlargeFont, &AppProps::enlargeFontChanged);
  bindCheck(f.checkAdvCamParamsDialogs, p, &AppProps::setAdvCamParamsDialogs, &AppProps::advCamParamsDialogsChanged);
  // Null when the dialog has no parent; both window connections are then left out and the rest
  // works the same.
  QWidget* window = parentWidget();
  const QMetaObject* windowMeta = window ? window->metaObject() : nullptr;
  // The slot is looked up first because a connection by name is checked only at run time, and a
  // parent without this slot would just cause a warning. The spin box does not write the property
  // itself: its value goes to the window, and the property only reports back through
  // iconSizeChanged.
  if (windowMeta && windowMeta->indexOfSlot("onChangeIconSize_internal(int)") >= 0)
    connect(f.spinIconSize, SIGNAL(valueChanged(int)), window, SLOT(onChangeIconSize_internal(int)));
  connect(p, &AppProps::iconSizeChanged, f.spinIconSize, &QSpinBox::setValue);
  if (windowMeta && windowMeta->indexOfSlot("onToggleHoverTabs_internal(int)") >= 0)
    connect(p, &AppProps::showTabsOnHoverChanged, window, [window](bool on) {
      // The slot takes an int, and invokeMethod matches the argument type by name, so the bool is
      // turned into 1 or 0 first. The direct connection runs the slot before the call returns.
      QMetaObject::invokeMethod(window, "onToggleHoverTabs_internal", Qt::DirectConnection, Q_ARG(int, on ? 1 : 0));
    });

  // Render Defaults
  connect(f.checkDisplace2D, &QCheckBox::clicked, this, [this](bool on) {
    props->setDisplacementEmulate2D(on);
    if (this->app)
      this->app->showDialogMessage(this, tr("Emulated 2D Displacement"),
                                   tr("Changes will be applied the next time a scene is loaded."), 0x400, 1);
  });
  connect(p, &AppProps::displacementEmulate2DChanged, f.checkDisplace2D, &QCheckBox::setChecked);
  bindSpin(f.spinOptixSamples, p, &AppProps::setDenoiserSwitchSamples, &AppProps::denoiserSwitchSamplesChanged);
  bindCheck(f.checkHdrOn, p, &AppProps::setHdrOn, &AppProps::hdrOnChanged);
  bindSpin(f.spinWhiteLevel, p, &AppProps::setHdrWhiteLevel, &AppProps::hdrWhiteLevelChanged);
  bindSpin(f.spinMaxLuminance, p, &AppProps::setHdrMaxLuminance, &AppProps::hdrMaxLuminanceChanged);
  bindSpin(f.spinUpscaleSharpness, p, &AppProps::setViewportUpscaleSharpness,
           &AppProps::viewportUpscaleSharpnessChanged);
  bindCheck(f.checkOptixLegacy, p, &AppProps::setDenoiserOptixLegacy, &AppProps::denoiserOptixLegacyChanged);
  QComboBox* level = f.comboTessellationLevel;
  // The index the signal carries is ignored; the level comes from the item's data.
  connect(level, qOverload<int>(&QComboBox::currentIndexChanged), p,
          [p, level](int) { p->setDisplacementTessellationLevel(level->currentData().toInt()); });
  connect(p, &AppProps::displacementTessellationLevelChanged, level, [level](int v) {
    // findData gives -1 for a level that is not in the list, such as 7, and index -1 would leave
    // the box blank. The first item, "None", is shown instead.
    const int index = level->findData(v);
    level->setCurrentIndex(index < 0 ? 0 : index);
  });
  // The property is an int although the control has two states: the box writes 1 or 0, and on the
  // way back any value other than 0 counts as checked.
  connect(f.checkDisplaceVariable, &QCheckBox::clicked, p,
          [p](bool on) { p->setDisplacementVariableTessellation(on ? 1 : 0); });
  connect(p, &AppProps::displacementVariableTessellationChanged, f.checkDisplaceVariable,
          [box = f.checkDisplaceVariable](int v) { box->setChecked(v != 0); });

  // The property holds a single mode while two boxes present it, so neither box can be bound to it
  // directly. Both changes go to the dialog, which also has to rebuild the secondary list when the
  // primary choice changes.
  connect(f.comboDenoiserModePrimary, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &ToviraPrefsDialog::onPrimaryDenoiserChanged);
  connect(f.comboDenoiserModeSecondary, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &ToviraPrefsDialog::onSecondaryDenoiserChanged);
  connect(p, &AppProps::denoiserChoiceChanged, this, &ToviraPrefsDialog::showDenoiserChoice);

  // Feedback Program. Clicking the matching button writes the same value
  // again, which the setter ignores.
  connect(f.radioTurnOnTelemetry, &QRadioButton::clicked, p, [p] { p->setTelemetryEnabled(true); });
  // Each button writes its own fixed value, so the write does not depend on which of the two
  // buttons Qt updates first.
  connect(f.radioTurnOffTelemetry, &QRadioButton::clicked, p, [p] { p->setTelemetryEnabled(false); });
  connect(p, &AppProps::telemetryEnabledChanged, this,
          [this](bool on) { (on ? ui->radioTurnOnTelemetry : ui->radioTurnOffTelemetry)->click(); });

  // Only hides the row; its connections above stay in place, so the spin box keeps following the
  // property.
  f.labelIconSize->hide();
  f.spinIconSize->hide();

  // Flags 5: the link takes the spin boxes' ranges, steps and decimals from
  // the properties' descriptions.
  if (options && app) {
    constexpr int kLinkFlags = 5;
    // The options are handed over as the link's target and are not stored in the dialog. The check
    // boxes pass no label because they carry their own text.
    app->linkPropertyWidget(5, f.labelSpatialFilterStrength, f.spinSpatialFilterStrength, kLinkFlags,
                            options->strength);
    app->linkPropertyWidget(2, nullptr, f.checkSpatialDenoising, kLinkFlags, options->spatial_filter_on);
    app->linkPropertyWidget(2, nullptr, f.checkTemporalDenoising, kLinkFlags, options->temporal_filter_on);
    app->linkPropertyWidget(8, f.labelSpatialIterations, f.spinSpatialIterations, kLinkFlags, options->iterations);
    app->linkPropertyWidget(2, nullptr, f.checkTemporalAA, kLinkFlags, options->temporal_aa_on);
  }
}

// Works only as a slot: sender() is null in a direct call, which then matches no button and writes
// nothing. The position in the array is the stored value: 0 ask, 1 open, 2 merge, 3 place.
// setDropChoice must list the buttons in the same order.
void ToviraPrefsDialog::onDropChoice_internal() {
  const QObject* from = sender();
  const QRadioButton* buttons[] = {ui->radioDropAsk, ui->radioDropOpen, ui->radioDropMerge, ui->radioDropPlace};
  for (int i = 0; i < 4; ++i)
    if (from == buttons[i]) {
      props->setDropBehavior(i);
      return;
    }
}

void ToviraPrefsDialog::setDropChoice(int value) {
  QRadioButton* buttons[] = {ui->radioDropAsk, ui->radioDropOpen, ui->radioDropMerge, ui->radioDropPlace};
  // The range is tested first, since the value then indexes the array. A number outside 0 to 3
  // leaves the present choice standing, and a button that is already checked needs no work, which
  // is the usual case after the user's own click.
  if (value < 0 || value > 3 || buttons[value]->isChecked()) return;
  // setChecked emits toggled but not clicked, so the choice would not be written back even without
  // the blocker. The blocker also keeps toggled of this button from any listener until the
  // function returns.
  const QSignalBlocker block(buttons[value]);
  buttons[value]->setChecked(true);
}
