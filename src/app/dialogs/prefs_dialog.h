#pragma once
// The form of the preferences window: every widget in five tabs with its
// object name, cell, fixed settings, texts and tool tip, and one pointer per
// named object. It has no behaviour; the dialog decides what each control
// edits, which items the boxes offer and what is hidden. Its values are
// placeholders until the dialog's properties are broadcast.
#include <QString>

class QCheckBox;
class QComboBox;
class QDialog;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class QWidget;
class ToviraColorButton;
class ToviraTooltipSlider;
class ToviraTristateCheckBox;
template <class T, class B>
class ToviraSpinBoxT;

class PrefsDialog {
 public:
  // Builds everything on the dialog, sets the texts, selects tab 2. A
  // dialog that has an object name keeps it.
  void setupUi(QDialog* dialog);
  // Texts, titles, suffixes and tool tips again; values stay.
  void retranslateUi(QDialog* dialog);

  // The page behind "Learn More..."; without one the label shows the text
  // without a link. Set before setupUi.
  QString learnMoreAddress;

  QGridLayout* gridLayout = nullptr;
  QTabWidget* tabWidget = nullptr;

  // General
  QWidget* generalTab = nullptr;
  QGridLayout* gridLayout_2 = nullptr;
  QCheckBox* checkSaveCam = nullptr;
  QCheckBox* checkPngAlpha = nullptr;
  QGroupBox* groupDroppedScenes = nullptr;
  QGridLayout* gridLayout_6 = nullptr;
  QRadioButton* radioDropAsk = nullptr;
  QRadioButton* radioDropOpen = nullptr;
  QRadioButton* radioDropMerge = nullptr;
  QRadioButton* radioDropPlace = nullptr;
  QCheckBox* checkMergeGeoms = nullptr;
  QCheckBox* checkMergeMtls = nullptr;
  QCheckBox* checkMergeLights = nullptr;
  QCheckBox* checkMergeCams = nullptr;
  QCheckBox* checkMergeWithLoopedAnimation = nullptr;
  QCheckBox* checkPauseLostFocus = nullptr;
  QCheckBox* checkSampleThreshold = nullptr;
  QSpinBox* spinSampleThreshold = nullptr;
  QCheckBox* checkSafeAllocations = nullptr;
  QCheckBox* checkResponsiveDesktop = nullptr;
  QCheckBox* checkEnableAV1 = nullptr;

  // Interaction
  QWidget* interactionTab = nullptr;
  QGridLayout* gridLayout_3 = nullptr;
  QGroupBox* groupSelection = nullptr;
  QGridLayout* gridLayout_5 = nullptr;
  QCheckBox* checkSelOutline = nullptr;
  QCheckBox* checkSelHighlight = nullptr;
  QCheckBox* checkSelHighlightShadowing = nullptr;
  QCheckBox* checkSelOutlineInner = nullptr;
  QCheckBox* checkSelHighlightMoves = nullptr;
  QLabel* label_54 = nullptr;
  ToviraColorButton* pushHighlightColor = nullptr;
  QLabel* label_55 = nullptr;
  ToviraColorButton* pushSelectionColor = nullptr;
  QLabel* label_10 = nullptr;
  ToviraTooltipSlider* sliderSelOpacity = nullptr;
  QLabel* label = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinCamTransitionTime = nullptr;
  QLabel* label_3 = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinAutoExpTime = nullptr;
  QLabel* label_8 = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinMouseSens = nullptr;
  QCheckBox* checkAutoTrimCamera = nullptr;
  QGroupBox* groupNavigationPreset = nullptr;
  QGridLayout* gridLayout_8 = nullptr;
  QLabel* rollSnapLabel = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinRollSnapAngle = nullptr;

  // Render Defaults
  QWidget* renderTab = nullptr;
  QGridLayout* gridLayout_7 = nullptr;
  QGroupBox* groupDenoiser = nullptr;
  QGridLayout* gridLayout_11 = nullptr;
  QLabel* label_6 = nullptr;
  QComboBox* comboDenoiserModePrimary = nullptr;
  QLabel* label_18 = nullptr;
  QComboBox* comboDenoiserModeSecondary = nullptr;
  QLabel* labelOptixSamples = nullptr;
  QSpinBox* spinOptixSamples = nullptr;
  QLabel* labelSpatialFilterStrength = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinSpatialFilterStrength = nullptr;
  ToviraTristateCheckBox* checkSpatialDenoising = nullptr;
  QLabel* labelSpatialIterations = nullptr;
  ToviraSpinBoxT<int, QSpinBox>* spinSpatialIterations = nullptr;
  ToviraTristateCheckBox* checkTemporalDenoising = nullptr;
  ToviraTristateCheckBox* checkTemporalAA = nullptr;
  QLabel* labelOptixError = nullptr;
  QLabel* labelDenoiserDesc = nullptr;
  QGroupBox* groupBox_4 = nullptr;
  QGridLayout* gridLayout_15 = nullptr;
  QCheckBox* checkOptixLegacy = nullptr;
  QGroupBox* groupBox_3 = nullptr;
  QGridLayout* gridLayout_14 = nullptr;
  QLabel* label_19 = nullptr;
  QComboBox* comboTessellationLevel = nullptr;
  QCheckBox* checkDisplaceVariable = nullptr;
  QCheckBox* checkDisplace2D = nullptr;
  QGroupBox* groupBox_2 = nullptr;
  QGridLayout* gridLayout_13 = nullptr;
  QLabel* label_9 = nullptr;
  ToviraSpinBoxT<double, QDoubleSpinBox>* spinUpscaleSharpness = nullptr;
  QGroupBox* groupHdr = nullptr;
  QGridLayout* gridLayout_9 = nullptr;
  QCheckBox* checkHdrOn = nullptr;
  QLabel* label_4 = nullptr;
  QDoubleSpinBox* spinWhiteLevel = nullptr;
  QLabel* label_7 = nullptr;
  QDoubleSpinBox* spinMaxLuminance = nullptr;

  // UI
  QWidget* uiTab = nullptr;
  QGridLayout* gridLayout_4 = nullptr;
  QCheckBox* checkHoverTabs = nullptr;
  QCheckBox* checkShowAllLights = nullptr;
  QCheckBox* checkEnlargeFont = nullptr;
  QCheckBox* checkAdvCamParamsDialogs = nullptr;
  QLabel* labelIconSize = nullptr;
  QSpinBox* spinIconSize = nullptr;

  // Feedback Program
  QWidget* telemtryTab = nullptr;
  QGridLayout* gridLayout_10 = nullptr;
  QLabel* label_11 = nullptr;
  QLabel* label_12 = nullptr;
  QLabel* label_13 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* label_14 = nullptr;
  QLabel* label_15 = nullptr;
  QLabel* label_16 = nullptr;
  QLabel* label_17 = nullptr;
  QLabel* label_5 = nullptr;
  QLabel* label_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QRadioButton* radioTurnOnTelemetry = nullptr;
  QRadioButton* radioTurnOffTelemetry = nullptr;
};
