/*
 * Builds the five pages of the Preferences dialog on a QDialog the caller supplies, and gives
 * every page its wording. setupUi creates the widgets through small helpers that name them and set
 * starting values, stores them in members, and calls retranslateUi for the text before it connects
 * slots and measures the window. Controls are therefore created without text, and retranslateUi
 * relies on the members setupUi has filled. Loading and saving the settings is no part of it: the
 * values set here are just what the controls hold at first.
 */
#include "app/dialogs/prefs_dialog.h"

#include <QSize>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Returns the pointer with its concrete type, so creating, naming and storing a widget or layout
// fit in one statement. The name matters at run time: connectSlotsByName finds child objects by
// it, so renaming one here silently drops an on_name_signal slot written for it.
template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Leaves the text empty for retranslateUi. The state is set while setupUi is still building,
// before slots are connected by name, so such a slot is not called for the starting value.
QCheckBox* checkBox(QWidget* parent, const char* name, bool checked) {
  auto* box = named(new QCheckBox(parent), name);
  box->setChecked(checked);
  return box;
}

// Qt makes radio buttons with the same parent exclude each other, so the parent passed here also
// decides the group. Pass true for one button per parent, since checking a second one unchecks the
// first.
QRadioButton* radioButton(QWidget* parent, const char* name, bool checked) {
  auto* button = named(new QRadioButton(parent), name);
  button->setChecked(checked);
  return button;
}

QLabel* newLabel(QWidget* parent, const char* name) { return named(new QLabel(parent), name); }

// A group box's grid keeps clear of its title.
QGridLayout* groupLayout(QGroupBox* group, const char* name) {
  // A layout constructed with a widget as parent becomes that widget's layout, so the group needs
  // no setLayout call and owns the grid.
  auto* grid = named(new QGridLayout(group), name);
  grid->setContentsMargins(10, 35, 10, 10);
  return grid;
}

// Takes up spare height so that the rows above stay together at the top. The caller must hand the
// result to a layout with addItem, which then owns it; a spacer item has no QObject parent to
// delete it.
QSpacerItem* verticalSpacer() { return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding); }
// The same for width: 40 pixels are preferred and the item grows sideways, keeping its neighbours
// from being stretched.
QSpacerItem* horizontalSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

// Three decimals come first, so that the limit and value that follow are held at that precision:
// the sharpness box steps by 0.005, and two decimals could not hold 0.505. The maximum is set
// before the value so that the value is checked against its final range. The lower limit stays at
// the widget's default; a caller that needs another sets it afterwards.
ToviraDoubleSpinBox* doubleSpin(QWidget* parent, const char* name, double maximum, double step, double value) {
  auto* spin = named(new ToviraDoubleSpinBox(parent), name);
  spin->setDecimals(3);
  spin->setMaximum(maximum);
  spin->setSingleStep(step);
  spin->setValue(value);
  return spin;
}

// The context string is part of the lookup key, and translations must be filed under exactly this
// name. When none is found, Qt returns the English source text, so the dialog is readable without
// a translation loaded.
QString tr(const char* text) { return QCoreApplication::translate("PrefsDialog", text); }

}  // namespace

// Call it once for a dialog: a second call would create another set of widgets and overwrite the
// members that point to the first. The steps at the end depend on each other: pages must be in the
// tab widget before the tab order is set, and texts must be in place before the size is measured.
void PrefsDialog::setupUi(QDialog* dialog) {
  // A name the caller has already given is kept, so style rules or lookups that use it still
  // match.
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("PrefsDialog"));
  // A first size, which the last lines of this function enlarge if the finished pages need more.
  dialog->resize(560, 500);
  dialog->setMinimumSize(500, 312);
  gridLayout = named(new QGridLayout(dialog), "gridLayout");
  tabWidget = named(new QTabWidget(dialog), "tabWidget");

  // General
  generalTab = named(new QWidget(), "generalTab");
  // The page has no parent yet; addTab below hands it to the tab widget. Its controls name the
  // page as parent from the start, so they move with it.
  gridLayout_2 = named(new QGridLayout(generalTab), "gridLayout_2");
  checkSaveCam = checkBox(generalTab, "checkSaveCam", true);
  gridLayout_2->addWidget(checkSaveCam, 0, 0);
  checkPngAlpha = checkBox(generalTab, "checkPngAlpha", false);
  // Spans columns 1 and 2, because the sampling row further down puts a check box in one and its
  // number box in the other. Without the span this long text would widen column 1 and push the
  // number box away from its check box.
  gridLayout_2->addWidget(checkPngAlpha, 0, 1, 1, 2);
  groupDroppedScenes = named(new QGroupBox(generalTab), "groupDroppedScenes");
  gridLayout_6 = groupLayout(groupDroppedScenes, "gridLayout_6");
  // The four drop choices share the group box as parent and so form one exclusive set, with Ask
  // chosen at first.
  radioDropAsk = radioButton(groupDroppedScenes, "radioDropAsk", true);
  gridLayout_6->addWidget(radioDropAsk, 0, 0);
  radioDropOpen = radioButton(groupDroppedScenes, "radioDropOpen", false);
  gridLayout_6->addWidget(radioDropOpen, 0, 1);
  radioDropMerge = radioButton(groupDroppedScenes, "radioDropMerge", false);
  gridLayout_6->addWidget(radioDropMerge, 1, 0);
  radioDropPlace = radioButton(groupDroppedScenes, "radioDropPlace", false);
  gridLayout_6->addWidget(radioDropPlace, 1, 1);
  // The merge options span both radio columns, so their texts do not change the widths of the two
  // columns above.
  checkMergeGeoms = checkBox(groupDroppedScenes, "checkMergeGeoms", true);
  gridLayout_6->addWidget(checkMergeGeoms, 2, 0, 1, 2);
  checkMergeMtls = checkBox(groupDroppedScenes, "checkMergeMtls", true);
  gridLayout_6->addWidget(checkMergeMtls, 3, 0, 1, 2);
  checkMergeLights = checkBox(groupDroppedScenes, "checkMergeLights", true);
  gridLayout_6->addWidget(checkMergeLights, 4, 0, 1, 2);
  checkMergeCams = checkBox(groupDroppedScenes, "checkMergeCams", true);
  gridLayout_6->addWidget(checkMergeCams, 5, 0, 1, 2);
  checkMergeWithLoopedAnimation = checkBox(groupDroppedScenes, "checkMergeWithLoopedAnimation", true);
  gridLayout_6->addWidget(checkMergeWithLoopedAnimation, 6, 0, 1, 2);
  // Covers rows 1 to 8 of column 0, which lets the single-line options in rows 1 to 5 stand beside
  // the tall group instead of below it.
  gridLayout_2->addWidget(groupDroppedScenes, 1, 0, 8, 1);
  checkPauseLostFocus = checkBox(generalTab, "checkPauseLostFocus", true);
  gridLayout_2->addWidget(checkPauseLostFocus, 1, 1);
  checkSampleThreshold = checkBox(generalTab, "checkSampleThreshold", true);
  gridLayout_2->addWidget(checkSampleThreshold, 2, 1);
  spinSampleThreshold = named(new QSpinBox(generalTab), "spinSampleThreshold");
  // The range must precede the value: a QSpinBox starts with 0 to 99, so 4000 set first would be
  // cut to 99 and stay there after the range was widened.
  spinSampleThreshold->setRange(64, 10000);
  spinSampleThreshold->setValue(4000);
  // Shares row 2 with its check box, whose text ends in "after", so the two read as one sentence
  // with the number and its suffix. A translation has to work with that order too.
  gridLayout_2->addWidget(spinSampleThreshold, 2, 2);
  checkSafeAllocations = checkBox(generalTab, "checkSafeAllocations", true);
  gridLayout_2->addWidget(checkSafeAllocations, 3, 1);
  checkResponsiveDesktop = checkBox(generalTab, "checkResponsiveDesktop", false);
  gridLayout_2->addWidget(checkResponsiveDesktop, 4, 1, 1, 2);
  checkEnableAV1 = checkBox(generalTab, "checkEnableAV1", false);
  gridLayout_2->addWidget(checkEnableAV1, 5, 1, 1, 2);
  // Row 11 lies below the group, which ends in row 8, so extra height collects under the controls.
  gridLayout_2->addItem(verticalSpacer(), 11, 0);
  gridLayout_2->addItem(horizontalSpacer(), 10, 1);
  // The title stays empty here; retranslateUi finds the tab through its page and sets it. The
  // order of the addTab calls fixes the tab indexes, which the setCurrentIndex call near the end
  // depends on.
  tabWidget->addTab(generalTab, QString());

  // Interaction
  interactionTab = named(new QWidget(), "interactionTab");
  gridLayout_3 = named(new QGridLayout(interactionTab), "gridLayout_3");
  groupSelection = named(new QGroupBox(interactionTab), "groupSelection");
  gridLayout_5 = groupLayout(groupSelection, "gridLayout_5");
  checkSelOutline = checkBox(groupSelection, "checkSelOutline", true);
  gridLayout_5->addWidget(checkSelOutline, 0, 0);
  checkSelHighlight = checkBox(groupSelection, "checkSelHighlight", false);
  gridLayout_5->addWidget(checkSelHighlight, 0, 1);
  checkSelHighlightShadowing = checkBox(groupSelection, "checkSelHighlightShadowing", true);
  gridLayout_5->addWidget(checkSelHighlightShadowing, 1, 0, 1, 2);
  checkSelOutlineInner = checkBox(groupSelection, "checkSelOutlineInner", true);
  gridLayout_5->addWidget(checkSelOutlineInner, 2, 0, 1, 2);
  checkSelHighlightMoves = checkBox(groupSelection, "checkSelHighlightMoves", false);
  gridLayout_5->addWidget(checkSelHighlightMoves, 3, 0, 1, 2);
  label_54 = newLabel(groupSelection, "label_54");
  // Row numbers in a grid may have gaps: rows 4, 5 and 7 hold nothing and take no height.
  gridLayout_5->addWidget(label_54, 6, 0);
  pushHighlightColor = named(new ToviraColorButton(groupSelection), "pushHighlightColor");
  // With an alignment the button keeps its preferred size at the left edge of the cell. The
  // selection colour button below is added without one and may fill its cell as far as its size
  // policy allows.
  gridLayout_5->addWidget(pushHighlightColor, 6, 1, Qt::AlignLeft);
  label_55 = newLabel(groupSelection, "label_55");
  gridLayout_5->addWidget(label_55, 8, 0);
  pushSelectionColor = named(new ToviraColorButton(groupSelection), "pushSelectionColor");
  gridLayout_5->addWidget(pushSelectionColor, 8, 1);
  label_10 = newLabel(groupSelection, "label_10");
  gridLayout_5->addWidget(label_10, 9, 0);
  sliderSelOpacity = named(new ToviraTooltipSlider(groupSelection), "sliderSelOpacity");
  // Vertical centring alone leaves the slider free to use the full width of the cell while its
  // height stays at the preferred one.
  gridLayout_5->addWidget(sliderSelOpacity, 9, 1, Qt::AlignVCenter);
  // The selection group takes rows 0 to 5 of column 0; the camera and mouse settings fill rows 0
  // to 4 of columns 2 and 3 beside it.
  gridLayout_3->addWidget(groupSelection, 0, 0, 6, 1);
  label = named(new QLabel(interactionTab), "label");
  gridLayout_3->addWidget(label, 0, 2);
  // Runs up to 10 seconds in steps of 0.01 and starts at 1; the unit is a suffix that
  // retranslateUi adds and is not part of the value.
  spinCamTransitionTime = doubleSpin(interactionTab, "spinCamTransitionTime", 10, 0.01, 1);
  gridLayout_3->addWidget(spinCamTransitionTime, 0, 3);
  label_3 = named(new QLabel(interactionTab), "label_3");
  gridLayout_3->addWidget(label_3, 1, 2);
  spinAutoExpTime = doubleSpin(interactionTab, "spinAutoExpTime", 5, 0.1, 1);
  gridLayout_3->addWidget(spinAutoExpTime, 1, 3);
  label_8 = named(new QLabel(interactionTab), "label_8");
  gridLayout_3->addWidget(label_8, 2, 2);
  spinMouseSens = doubleSpin(interactionTab, "spinMouseSens", 10, 0.01, 1);
  // Raises the lower limit that doubleSpin leaves alone, so a sensitivity of zero cannot be
  // entered.
  spinMouseSens->setMinimum(0.1);
  gridLayout_3->addWidget(spinMouseSens, 2, 3);
  checkAutoTrimCamera = checkBox(interactionTab, "checkAutoTrimCamera", false);
  gridLayout_3->addWidget(checkAutoTrimCamera, 3, 2, 1, 2);
  groupNavigationPreset = named(new QGroupBox(interactionTab), "groupNavigationPreset");
  gridLayout_8 = groupLayout(groupNavigationPreset, "gridLayout_8");
  rollSnapLabel = newLabel(groupNavigationPreset, "rollSnapLabel");
  gridLayout_8->addWidget(rollSnapLabel, 0, 0);
  // Set up by hand instead of through doubleSpin, so the number of decimals stays at the widget's
  // default. The maximum of a full turn is again set before the value of 15.
  spinRollSnapAngle = named(new ToviraDoubleSpinBox(groupNavigationPreset), "spinRollSnapAngle");
  spinRollSnapAngle->setMaximum(360);
  spinRollSnapAngle->setSingleStep(0.5);
  spinRollSnapAngle->setValue(15);
  gridLayout_8->addWidget(spinRollSnapAngle, 0, 1);
  gridLayout_3->addWidget(groupNavigationPreset, 4, 2, 1, 2);
  // Both columns get a spacer in row 7, below the selection group as well as the navigation group.
  gridLayout_3->addItem(verticalSpacer(), 7, 0);
  gridLayout_3->addItem(verticalSpacer(), 7, 2);
  tabWidget->addTab(interactionTab, QString());

  // Render Defaults
  renderTab = named(new QWidget(), "renderTab");
  gridLayout_7 = named(new QGridLayout(renderTab), "gridLayout_7");
  groupDenoiser = named(new QGroupBox(renderTab), "groupDenoiser");
  gridLayout_11 = groupLayout(groupDenoiser, "gridLayout_11");
  label_6 = newLabel(groupDenoiser, "label_6");
  gridLayout_11->addWidget(label_6, 0, 0);
  // Neither this combo box nor the other two on the page gets entries here or in retranslateUi.
  // Code that selects an entry has to add the entries first.
  comboDenoiserModePrimary = named(new QComboBox(groupDenoiser), "comboDenoiserModePrimary");
  gridLayout_11->addWidget(comboDenoiserModePrimary, 0, 1);
  label_18 = newLabel(groupDenoiser, "label_18");
  gridLayout_11->addWidget(label_18, 1, 0);
  comboDenoiserModeSecondary = named(new QComboBox(groupDenoiser), "comboDenoiserModeSecondary");
  gridLayout_11->addWidget(comboDenoiserModeSecondary, 1, 1);
  labelOptixSamples = newLabel(groupDenoiser, "labelOptixSamples");
  gridLayout_11->addWidget(labelOptixSamples, 2, 0);
  spinOptixSamples = named(new QSpinBox(groupDenoiser), "spinOptixSamples");
  // No value is set, so the range decides it: the box starts at 0 and Qt lifts it to the lower
  // limit, 2.
  spinOptixSamples->setRange(2, 100);
  gridLayout_11->addWidget(spinOptixSamples, 2, 1);
  labelSpatialFilterStrength = newLabel(groupDenoiser, "labelSpatialFilterStrength");
  gridLayout_11->addWidget(labelSpatialFilterStrength, 3, 0);
  spinSpatialFilterStrength = named(new ToviraDoubleSpinBox(groupDenoiser), "spinSpatialFilterStrength");
  gridLayout_11->addWidget(spinSpatialFilterStrength, 3, 1);
  checkSpatialDenoising = named(new ToviraTristateCheckBox(groupDenoiser), "checkSpatialDenoising");
  // With a third state, isChecked() of a Qt check box is true for partly checked as well as
  // checked. Code that must tell the two apart has to read checkState().
  checkSpatialDenoising->setTristate(true);
  gridLayout_11->addWidget(checkSpatialDenoising, 4, 0);
  labelSpatialIterations = newLabel(groupDenoiser, "labelSpatialIterations");
  gridLayout_11->addWidget(labelSpatialIterations, 5, 0);
  spinSpatialIterations = named(new ToviraIntSpinBox(groupDenoiser), "spinSpatialIterations");
  gridLayout_11->addWidget(spinSpatialIterations, 5, 1);
  checkTemporalDenoising = named(new ToviraTristateCheckBox(groupDenoiser), "checkTemporalDenoising");
  gridLayout_11->addWidget(checkTemporalDenoising, 6, 0);
  checkTemporalAA = named(new ToviraTristateCheckBox(groupDenoiser), "checkTemporalAA");
  checkTemporalAA->setTristate(true);
  gridLayout_11->addWidget(checkTemporalAA, 6, 1);
  labelOptixError = newLabel(groupDenoiser, "labelOptixError");
  // Maximum makes the label's preferred height its upper limit, so spare height goes to the spacer
  // in row 9 and not into the message. The stretch factors of 0 equal Qt's defaults.
  QSizePolicy errorPolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  errorPolicy.setHorizontalStretch(0);
  errorPolicy.setVerticalStretch(0);
  labelOptixError->setSizePolicy(errorPolicy);
  // setupUi does not test whether the denoiser is present, so whether this message shows is for
  // the code that uses the dialog to decide.
  gridLayout_11->addWidget(labelOptixError, 7, 0, 1, 2);
  labelDenoiserDesc = newLabel(groupDenoiser, "labelDenoiserDesc");
  // Wrapping keeps a long description from setting the width of the whole page; the label grows in
  // height instead.
  labelDenoiserDesc->setWordWrap(true);
  gridLayout_11->addWidget(labelDenoiserDesc, 8, 0, 1, 2);
  gridLayout_11->addItem(verticalSpacer(), 9, 0, 1, 2);
  // Rows 0 to 4 of column 1 belong to the denoiser; the legacy mode and displacement groups follow
  // in rows 5 and 6 of the same column.
  gridLayout_7->addWidget(groupDenoiser, 0, 1, 5, 1);
  groupBox_4 = named(new QGroupBox(renderTab), "groupBox_4");
  gridLayout_15 = groupLayout(groupBox_4, "gridLayout_15");
  checkOptixLegacy = checkBox(groupBox_4, "checkOptixLegacy", false);
  gridLayout_15->addWidget(checkOptixLegacy, 0, 0);
  gridLayout_7->addWidget(groupBox_4, 5, 1);
  groupBox_3 = named(new QGroupBox(renderTab), "groupBox_3");
  gridLayout_14 = groupLayout(groupBox_3, "gridLayout_14");
  label_19 = newLabel(groupBox_3, "label_19");
  gridLayout_14->addWidget(label_19, 0, 0);
  comboTessellationLevel = named(new QComboBox(groupBox_3), "comboTessellationLevel");
  gridLayout_14->addWidget(comboTessellationLevel, 0, 1);
  // Made without the checkBox helper, so this box and the next start unchecked by Qt's default.
  checkDisplaceVariable = named(new QCheckBox(groupBox_3), "checkDisplaceVariable");
  gridLayout_14->addWidget(checkDisplaceVariable, 1, 0, 1, 2);
  checkDisplace2D = named(new QCheckBox(groupBox_3), "checkDisplace2D");
  gridLayout_14->addWidget(checkDisplace2D, 2, 0, 1, 2);
  gridLayout_7->addWidget(groupBox_3, 6, 1);
  groupBox_2 = named(new QGroupBox(renderTab), "groupBox_2");
  gridLayout_13 = groupLayout(groupBox_2, "gridLayout_13");
  label_9 = newLabel(groupBox_2, "label_9");
  gridLayout_13->addWidget(label_9, 0, 0);
  // Goes up to 1 and starts in the middle; the fine step of 0.005 is what needs the three decimals
  // of doubleSpin.
  spinUpscaleSharpness = doubleSpin(groupBox_2, "spinUpscaleSharpness", 1, 0.005, 0.5);
  gridLayout_13->addWidget(spinUpscaleSharpness, 1, 0);
  gridLayout_13->addItem(verticalSpacer(), 2, 0);
  gridLayout_7->addWidget(groupBox_2, 0, 2);
  groupHdr = named(new QGroupBox(renderTab), "groupHdr");
  gridLayout_9 = groupLayout(groupHdr, "gridLayout_9");
  checkHdrOn = checkBox(groupHdr, "checkHdrOn", false);
  gridLayout_9->addWidget(checkHdrOn, 0, 0);
  label_4 = newLabel(groupHdr, "label_4");
  gridLayout_9->addWidget(label_4, 1, 0);
  spinWhiteLevel = named(new QDoubleSpinBox(groupHdr), "spinWhiteLevel");
  spinWhiteLevel->setDecimals(1);
  // Set before the value because 120 is above the 99.99 at which a QDoubleSpinBox ends by default
  // and would be cut down.
  spinWhiteLevel->setRange(1, 10000);
  spinWhiteLevel->setValue(120);
  gridLayout_9->addWidget(spinWhiteLevel, 2, 0);
  label_7 = newLabel(groupHdr, "label_7");
  gridLayout_9->addWidget(label_7, 3, 0);
  spinMaxLuminance = named(new QDoubleSpinBox(groupHdr), "spinMaxLuminance");
  spinMaxLuminance->setDecimals(1);
  spinMaxLuminance->setRange(1, 10000);
  // Starts at the top of its range, so at first the box holds the highest limit it can express.
  spinMaxLuminance->setValue(10000);
  gridLayout_9->addWidget(spinMaxLuminance, 4, 0);
  gridLayout_9->addItem(verticalSpacer(), 5, 0);
  // Rows 2 to 6 of column 2, so the HDR group ends level with the displacement group in row 6.
  gridLayout_7->addWidget(groupHdr, 2, 2, 5, 1);
  // Stretch 4 against 2 gives the first column two thirds of the width, as far as minimum widths
  // allow: of 600 pixels, 400 and 200.
  gridLayout_7->setColumnStretch(1, 4);
  gridLayout_7->setColumnStretch(2, 2);
  tabWidget->addTab(renderTab, QString());

  // UI
  uiTab = named(new QWidget(), "uiTab");
  gridLayout_4 = named(new QGridLayout(uiTab), "gridLayout_4");
  checkHoverTabs = checkBox(uiTab, "checkHoverTabs", false);
  // The check boxes span two columns so that their long texts do not widen the label column of the
  // icon size row.
  gridLayout_4->addWidget(checkHoverTabs, 0, 0, 1, 2);
  checkShowAllLights = checkBox(uiTab, "checkShowAllLights", false);
  gridLayout_4->addWidget(checkShowAllLights, 1, 0, 1, 2);
  checkEnlargeFont = checkBox(uiTab, "checkEnlargeFont", false);
  gridLayout_4->addWidget(checkEnlargeFont, 2, 0, 1, 2);
  checkAdvCamParamsDialogs = checkBox(uiTab, "checkAdvCamParamsDialogs", false);
  gridLayout_4->addWidget(checkAdvCamParamsDialogs, 3, 0, 1, 2);
  labelIconSize = newLabel(uiTab, "labelIconSize");
  gridLayout_4->addWidget(labelIconSize, 4, 0);
  spinIconSize = named(new QSpinBox(uiTab), "spinIconSize");
  // As no value follows, the box starts at 16, the lower limit.
  spinIconSize->setRange(16, 32);
  gridLayout_4->addWidget(spinIconSize, 4, 1);
  // Takes the rest of the row, so the number box stays next to its label instead of stretching
  // across the page.
  gridLayout_4->addItem(horizontalSpacer(), 4, 2);
  gridLayout_4->addItem(verticalSpacer(), 6, 1);
  tabWidget->addTab(uiTab, QString());

  // Feedback Program
  telemtryTab = named(new QWidget(), "telemtryTab");
  // The page's object name is spelled telemtryTab, and a lookup by name must use that spelling.
  gridLayout_10 = named(new QGridLayout(telemtryTab), "gridLayout_10");
  label_11 = newLabel(telemtryTab, "label_11");
  label_11->setAlignment(Qt::AlignCenter);
  gridLayout_10->addWidget(label_11, 0, 0);
  label_12 = newLabel(telemtryTab, "label_12");
  label_12->setWordWrap(true);
  gridLayout_10->addWidget(label_12, 1, 0);
  label_13 = newLabel(telemtryTab, "label_13");
  label_13->setWordWrap(true);
  gridLayout_10->addWidget(label_13, 2, 0);
  // Created without a parent; addLayout below makes it part of the page's grid, which then owns
  // it. The labels already have the page as parent, so none of them is ever a window of its own.
  verticalLayout_2 = named(new QVBoxLayout(), "verticalLayout_2");
  verticalLayout_2->setSpacing(1);
  // -1 leaves the left and right margins at the layout's default; the top and bottom get 4 pixels
  // to set the list apart.
  verticalLayout_2->setContentsMargins(-1, 4, -1, 4);
  label_14 = newLabel(telemtryTab, "label_14");
  label_14->setWordWrap(true);
  verticalLayout_2->addWidget(label_14);
  label_15 = newLabel(telemtryTab, "label_15");
  label_15->setWordWrap(true);
  verticalLayout_2->addWidget(label_15);
  label_16 = newLabel(telemtryTab, "label_16");
  label_16->setWordWrap(true);
  verticalLayout_2->addWidget(label_16);
  gridLayout_10->addLayout(verticalLayout_2, 3, 0);
  label_17 = newLabel(telemtryTab, "label_17");
  label_17->setTextFormat(Qt::RichText);
  // Qt opens a clicked link itself, so no slot is needed, and the label does not emit
  // linkActivated.
  label_17->setOpenExternalLinks(true);
  // This call replaces the whole set of flags, so mouse access to links must be listed again next
  // to text selection and keyboard access.
  label_17->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                    Qt::LinksAccessibleByKeyboard);
  gridLayout_10->addWidget(label_17, 4, 0);
  label_5 = newLabel(telemtryTab, "label_5");
  label_5->setWordWrap(true);
  gridLayout_10->addWidget(label_5, 5, 0);
  label_2 = newLabel(telemtryTab, "label_2");
  label_2->setWordWrap(true);
  gridLayout_10->addWidget(label_2, 6, 0);
  verticalLayout = named(new QVBoxLayout(), "verticalLayout");
  verticalLayout->setSpacing(4);
  // This pair has the page as parent, which makes it an exclusive set separate from the drop
  // choices. Yes is chosen at first.
  radioTurnOnTelemetry = radioButton(telemtryTab, "radioTurnOnTelemetry", true);
  verticalLayout->addWidget(radioTurnOnTelemetry);
  radioTurnOffTelemetry = radioButton(telemtryTab, "radioTurnOffTelemetry", false);
  verticalLayout->addWidget(radioTurnOffTelemetry);
  gridLayout_10->addLayout(verticalLayout, 7, 0);
  gridLayout_10->addItem(verticalSpacer(), 8, 0);
  tabWidget->addTab(telemtryTab, QString());

  gridLayout->addWidget(tabWidget, 0, 0);

  // The order in which the Tab key visits the controls, page by page. Each entry must already
  // exist and be in the dialog's window, which holds for the pages once addTab has run. A new
  // control gets a chosen place only when it is added here.
  QWidget* const order[] = {
      tabWidget,          checkSaveCam,           radioDropAsk,       radioDropOpen,
      radioDropMerge,     radioDropPlace,         checkMergeGeoms,    checkMergeMtls,
      checkMergeLights,   checkMergeCams,         checkPngAlpha,      checkSelOutline,
      checkSelHighlight,  checkSelHighlightShadowing, checkSelOutlineInner, checkSelHighlightMoves,
      pushHighlightColor, pushSelectionColor,     spinCamTransitionTime, spinAutoExpTime,
      spinMouseSens,      checkAutoTrimCamera,    spinRollSnapAngle,  comboDenoiserModePrimary,
      comboDenoiserModeSecondary, spinOptixSamples, checkHoverTabs,   checkShowAllLights,
      checkEnlargeFont,   checkAdvCamParamsDialogs, spinIconSize,     radioTurnOnTelemetry,
      radioTurnOffTelemetry,
  };
  // Links each entry to the one before it, hence the start at 1: tabWidget to checkSaveCam, then
  // checkSaveCam to radioDropAsk. The 33 entries take 32 calls, and they must run in list order so
  // that each link continues the chain.
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  // Needed before the size is measured below, since size hints depend on the texts.
  retranslateUi(dialog);
  // Index 2 is Render Defaults, after General at 0 and Interaction at 1. Slots are not yet
  // connected by name, so such a slot for the tab change does not run.
  tabWidget->setCurrentIndex(2);
  // Connects slots of the dialog named on_object_signal to the child objects of that name, so all
  // children must exist and be named by now.
  QMetaObject::connectSlotsByName(dialog);
  // At least what the tabs need, in the program's look: every control at
  // its full height and every label whole.
  dialog->ensurePolished();
  // expandedTo takes the larger width and the larger height separately: a hint of 640 by 300 gives
  // a minimum of 640 by 312. The tab widget's hint covers all its pages, so the open tab does not
  // matter.
  dialog->setMinimumSize(dialog->minimumSizeHint().expandedTo(QSize(500, 312)));
  // Grows the window if the new minimum exceeds it, never shrinks it: 560 by 500 with a minimum of
  // 640 by 312 becomes 640 by 500.
  dialog->resize(dialog->size().expandedTo(dialog->minimumSize()));
}

// Can be run again after a language change: it replaces texts, titles, suffixes and tool tips and
// leaves values and choices alone. setupUi must have run, since the members are used unchecked.
// The minimum size is not measured again, so longer texts in a new language do not raise it.
void PrefsDialog::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(tr("Preferences"));

  // Asking for the index by page keeps the title on the right tab if the order changes. The spaces
  // around the title are part of the translation key.
  tabWidget->setTabText(tabWidget->indexOf(generalTab), tr(" General "));
  // Qt does not wrap plain-text tool tips, so the line breaks are written into the text. They
  // belong to the translation key as well.
  checkSaveCam->setToolTip(
      tr("Uncheck this if you want to save render settings\nin a Solvane file without saving camera changes."));
  checkSaveCam->setText(tr("Save camera in Solvane file"));
  checkPngAlpha->setText(tr("Opacity (alpha) in quick saved PNG"));
  groupDroppedScenes->setTitle(tr("Dropped scenes"));
  radioDropAsk->setText(tr("Ask"));
  radioDropOpen->setText(tr("Open"));
  radioDropMerge->setToolTip(tr("Merge at origin (0,0,0)"));
  radioDropMerge->setText(tr("Merge"));
  radioDropPlace->setToolTip(tr("Merge and place at cursor position"));
  radioDropPlace->setText(tr("Place"));
  checkMergeGeoms->setText(tr("Merge geometry"));
  checkMergeMtls->setText(tr("Merge materials"));
  checkMergeLights->setText(tr("Merge lights"));
  checkMergeCams->setText(tr("Merge cameras"));
  checkMergeWithLoopedAnimation->setText(tr("Loop animation"));
  checkPauseLostFocus->setToolTip(tr("Applies to interactive rendering only"));
  checkPauseLostFocus->setText(tr("Pause when app loses focus"));
  checkSampleThreshold->setText(tr("Stop interactive sampling after"));
  // The suffix is for display and brings its own space; value() still returns the bare number.
  spinSampleThreshold->setSuffix(tr(" samples"));
  checkSafeAllocations->setToolTip(
      tr("The application will not try to use more GPU memory than the OS\nbudget allows (i.e. not more than "
         "physically available).\nThis prevents crashes and/or greatly reduced system performance.\n\nWARNING: "
         "Turning this off may lead to crashes!"));
  checkSafeAllocations->setText(tr("Safe GPU allocations"));
  checkResponsiveDesktop->setToolTip(
      tr("Enable to reduce the effect on other applications while Solvane is rendering.\nWARNING: This will "
         "slightly slow down the Solvane renderer."));
  checkResponsiveDesktop->setText(tr("Improve desktop responsiveness in interactive mode"));
  checkEnableAV1->setToolTip(
      tr("AV1 provides better quality. It is available on Ada generation or newer GPUs.\nDisable AV1 to fall "
         "back to H264 codec for wider compatibility."));
  checkEnableAV1->setText(tr("Enable AV1 video codec"));

  tabWidget->setTabText(tabWidget->indexOf(interactionTab), tr(" Interaction "));
  groupSelection->setTitle(tr("Selection"));
  checkSelOutline->setText(tr("Outline"));
  checkSelHighlight->setText(tr("Highlight"));
  checkSelHighlightShadowing->setText(tr("Highlight shadowing"));
  checkSelOutlineInner->setToolTip(tr("Whether to outline objects when multiple overlapping objects are selected"));
  checkSelOutlineInner->setText(tr("Outline inner contours"));
  checkSelHighlightMoves->setText(tr("Highlight during moves"));
  label_54->setText(tr("Highlight color"));
  // The two colour buttons carry no text, in any language.
  pushHighlightColor->setText(QString());
  label_55->setText(tr("Selection color"));
  pushSelectionColor->setText(QString());
  label_10->setText(tr("Color opacity"));
  label->setText(tr("Cam transition time"));
  spinCamTransitionTime->setSuffix(tr(" s"));
  label_3->setText(tr("Auto exposure time"));
  spinAutoExpTime->setToolTip(
      tr("Duration of smooth transition to new exposure value.\nTransition may be faster at very high frame rates "
         "(255 frame limit)."));
  spinAutoExpTime->setSuffix(tr(" s"));
  label_8->setText(tr("Mouse sensitivity"));
  spinMouseSens->setToolTip(tr("This applies to navigation in the viewport"));
  checkAutoTrimCamera->setToolTip(tr("Remove repeated frames without movement from both ends of the recording"));
  checkAutoTrimCamera->setText(tr("Auto-trim recorded camera"));
  groupNavigationPreset->setTitle(tr("Navigation"));
  rollSnapLabel->setToolTip(tr("The camera will reset roll to horizontal position when within this angle"));
  rollSnapLabel->setText(tr("Roll snap angle"));
  spinRollSnapAngle->setSuffix(tr(" deg"));

  tabWidget->setTabText(tabWidget->indexOf(renderTab), tr(" Render Defaults "));
  groupDenoiser->setTitle(tr("Interactive Denoiser"));
  label_6->setText(tr("Primary (when moving)"));
  label_18->setText(tr("Secondary (when static)"));
  labelOptixSamples->setText(tr("Switch after"));
  spinOptixSamples->setSuffix(tr(" samples"));
  labelSpatialFilterStrength->setText(tr("Spatial filter strength"));
  checkSpatialDenoising->setText(tr("Spatial denoising"));
  labelSpatialIterations->setText(tr("Spatial iterations"));
  checkTemporalDenoising->setText(tr("Temporal denoising"));
  checkTemporalAA->setText(tr("Temporal AA"));
  labelOptixError->setText(
      tr("NVIDIA OptiX AI denoiser not available.\nIt requires driver 515 or newer.\nUsing Solvane denoiser "
         "instead."));
  // A blank paragraph without words. A second call puts it back, so code that shows a description
  // here must set it again after a language change.
  labelDenoiserDesc->setText(tr("<html><head/><body><p><br/></p></body></html>"));
  groupBox_4->setTitle(tr("NVIDIA OptiX AI Denoiser"));
  checkOptixLegacy->setToolTip(
      tr("In some specific cases may produce better results than the new mode.\nFor example when there is ghosting "
         "on deformable meshes in offline sequences."));
  checkOptixLegacy->setText(tr("Legacy Mode (interactive and offline)"));
  groupBox_3->setTitle(tr("Displacement"));
  label_19->setText(tr("Tessellation level"));
  checkDisplaceVariable->setToolTip(
      tr("Tessellation rate may vary within the mesh based on distance to the camera, potentially saving "
         "memory.\nIn some cases it may use slightly more memory than fixed tessellation rate\nif the fixed "
         "tessellation at the given camera distance was too low.\nDisable this if the transitions between different "
         "tessellation levels in the mesh are too visible.\n\nFor this option to work well the base mesh should have "
         "some tessellation. It won't work well if it is just a plane made of 2 triangles for example."));
  checkDisplaceVariable->setText(tr("Per-triangle tessellation level"));
  checkDisplace2D->setToolTip(
      tr("2D displacement will be rendered as 3D displacement, using more memory.\nIf this is turned off 2D "
         "displacement won't render.\nIt is recommended to enable per-triangle tessellation when 2D emulation is "
         "also enabled."));
  checkDisplace2D->setText(tr("Emulate 2D displacement"));
  groupBox_2->setTitle(tr("Viewport Fill"));
  label_9->setText(tr("Filter sharpness"));
  spinUpscaleSharpness->setToolTip(
      tr("Applies only when 'Fill' is enabled and the viewport is stretched larger than the render resolution."));
  groupHdr->setTitle(tr("HDR"));
  checkHdrOn->setText(tr("Enable HDR"));
  label_4->setText(tr("White level"));
  spinWhiteLevel->setToolTip(
      tr("Specifies the luminance of a pure white color in the standard dynamic range.\nThis determines the overall "
         "brightness of the HDR image compared to regular SDR content."));
  spinWhiteLevel->setSuffix(tr(" nits"));
  label_7->setText(tr("Max luminance"));
  spinMaxLuminance->setToolTip(
      tr("Specifies the maximum luminance of the HDR image. Values higher than this are clamped."));
  spinMaxLuminance->setSuffix(tr(" nits"));

  tabWidget->setTabText(tabWidget->indexOf(uiTab), tr(" UI "));
  checkHoverTabs->setToolTip(
      tr("When this is enabled if the side panels are hidden they will show up\nwhen the mouse is hovered over "
         "them. Otherwise a click is required."));
  checkHoverTabs->setText(tr("Show side panels on hover"));
  checkShowAllLights->setToolTip(
      tr("When this is enabled each light is listed in the Lights tab individually.\nWhen this is disabled lights "
         "are grouped in the Lights tab (those with identical parameters - instances)."));
  checkShowAllLights->setText(tr("Display controls for all lights"));
  checkEnlargeFont->setText(tr("Enlarge font"));
  checkAdvCamParamsDialogs->setToolTip(
      tr("When this is enabled the advanced camera parameters are displayed in separate dialogs."));
  checkAdvCamParamsDialogs->setText(tr("Popup dialogs for advanced camera parameters"));
  labelIconSize->setText(tr("[debug] Icon size"));
  spinIconSize->setSuffix(tr(" px"));

  tabWidget->setTabText(tabWidget->indexOf(telemtryTab), tr(" Feedback Program "));
  label_11->setText(tr("Help us improve your experience with Morva Solvane"));
  label_12->setText(tr("Participate in the improvement decisions for the future versions of Solvane."));
  label_13->setText(
      tr("Select 'Yes' to give us permission to learn how Solvane is used and where to focus our development "
         "efforts."));
  label_14->setText(tr(" * No personally identifiable information would be collected"));
  label_15->setText(tr(" * There are no additional emails regarding your participation"));
  label_16->setText(tr(" * You can change your decision at any time"));
  const QString learnMore = tr("Learn More...");
  // With no address the words appear as plain text. Otherwise the address is escaped so that a
  // quote in it cannot end the href early. Passing both arguments in one arg call matters: they
  // are filled in together, so a "%2F" inside the address is not taken for the %2 marker. The
  // address is read at this moment, so a later change shows after another call.
  label_17->setText(learnMoreAddress.isEmpty()
                        ? learnMore
                        : QStringLiteral("<a href=\"%1\"><span style=\"color: rgb(122, 183, 210);\">%2</span></a>")
                              .arg(learnMoreAddress.toHtmlEscaped(), learnMore));
  label_5->setText(
      tr("With your permission, Morva Group (\"Morva\") may automatically receive anonymous information about the "
         "way you use Solvane."));
  label_2->setText(tr("Help us improve Solvane, by participating in our customer feedback program?"));
  radioTurnOnTelemetry->setText(tr("Yes, I am willing to participate and help improving Solvane"));
  radioTurnOffTelemetry->setText(tr("No, I do not want to participate in the improvement program at this time"));
}
