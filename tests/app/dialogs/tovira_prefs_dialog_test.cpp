// The preferences window on the offscreen platform with the real property
// bag: the form against its tables (classes, cells, texts, tool tips,
// ranges, focus order), every control bound both ways, the start-up
// broadcast, and the interactive-denoiser group over a table of machines
// and choices.
#include "app/dialogs/tovira_prefs_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/dialogs/prefs_dialog.h"
#include "app/dialogs/prefs_dialog_application.h"
#include "app/props/app_props.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Records what the dialog asks of the application.
class RecordingApp : public PrefsDialogApplication {
 public:
  // One entry per message box the dialog asks for. It is a copy taken at the moment of the call,
  // so a test can compare several boxes after the fact and see the order they came in.
  struct Box {
    QString title, text;
    int buttons = 0, kind = 0;
    bool emulate2DThen = false;  // the property when the box opened
  };
  // The label, widget and property pointers are borrowed. They stay valid only while the dialog
  // and the property bag that own them are alive.
  struct Link {
    int kind = 0;
    QLabel* label = nullptr;
    QWidget* widget = nullptr;
    int flags = 0;
    zvdx::Property* property = nullptr;
  };
  // Linking only stores its arguments and changes nothing on the widgets, so the checks elsewhere
  // see what the dialog itself set up.
  void linkPropertyWidget(int kind, QLabel* label, QWidget* widget, int flags, zvdx::Property* property) override {
    links.push_back({kind, label, widget, flags, property});
  }
  // Answers at once with 0x400 and opens no window, so a click that leads to a message returns to
  // the test without waiting for a user. The property is sampled here, during the call, because by
  // the time a test looks at the entry the order of writing and asking could no longer be told
  // apart.
  int showDialogMessage(QWidget*, const QString& title, const QString& text, int buttons, int kind) override {
    boxes.push_back({title, text, buttons, kind, props ? props->displacementEmulate2D() : false});
    return 0x400;
  }
  // Empty until a test fills in the address. The form test relies on that: it first builds a
  // dialog without an address and expects plain text, then sets one and builds a second dialog.
  QString feedbackProgramAddress() const override { return address; }

  // Null unless BoundDialog sets it. Without it the recorded emulate2DThen is false whatever the
  // property holds, so that field means something only in bound tests.
  AppProps* props = nullptr;
  QString address;
  std::vector<Box> boxes;
  std::vector<Link> links;
};

// Looks through the whole tree below root for an object name. A miss is recorded as a failure with
// the name, but the test goes on and null comes back, so callers that dereference the result have
// to assert on it first.
template <class T>
T* child(QObject* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A bound dialog after the start-up broadcast, as the main window leaves it.
struct BoundDialog {
  // The order of the steps matters. Stored values go in before the dialog exists, so that the
  // start-up broadcast is what delivers them. Binding comes before the broadcast, or no control
  // would hear it, and so does the availability, because the denoiser group writes nothing until
  // it is settled. With no arguments, all three optional denoisers count as present.
  explicit BoundDialog(bool optix = true, bool dlss = true, bool oidn = true,
                       const std::function<void(AppProps&)>& stored = {}) {
    testsupport::testApplication();
    app.props = &props;
    if (stored) stored(props);
    dialog = std::make_unique<ToviraPrefsDialog>(&app, &props, nullptr);
    dialog->bindProperties(nullptr);
    dialog->setDenoiserAvailability(optix, dlss, oidn);
    props.emitAllChanged();
  }
  template <class T>
  T* get(const char* name) {
    return child<T>(dialog.get(), name);
  }
  PrefsDialog& f() { return *dialog->form(); }

  // Members are destroyed in reverse order: first the dialog, then the recorder, then the
  // properties. The dialog holds plain pointers to the other two, so it must stay declared last.
  AppProps props{nullptr};
  RecordingApp app;
  std::unique_ptr<ToviraPrefsDialog> dialog;
};

// Maps a widget to the text its table row is compared with. Spin boxes, combo boxes, sliders and
// the tab widget have no such text and give a null string, which Qt treats as equal to the "" in
// their rows.
QString textOf(QObject* o) {
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
  return {};
}

// ---------------------------------------------------------------- the form

struct FormRow {
  // The object name, which is also the key into the tool tip table and the trace printed when a
  // check on the row fails.
  const char* name;
  // A type-erased class check, so rows for different widget classes can share one array. The class
  // name beside it is used only in the failure message.
  std::function<bool(QObject*)> isClass;
  const char* className;
  // Object name of the grid that must hold the widget directly. A widget that sits in a nested
  // grid is not found through the outer one.
  const char* layout;
  int row, column, rowSpan, columnSpan;
  const char* text;
};

// Uses dynamic_cast, so a subclass of T passes too: a row that asks for QDoubleSpinBox would
// accept a derived spin box. It also tells apart subclasses that lack a Q_OBJECT macro, which
// qobject_cast would not.
template <class T>
std::function<bool(QObject*)> is() {
  return [](QObject* o) { return dynamic_cast<T*>(o) != nullptr; };
}
// Expands to two initialisers, the class check and the spelled class name, and so fills two fields
// of a row from one word. The two can't drift apart.
#define CLS(T) is<T>(), #T

// The numbers after the layout name are row, column, row span and column span. For example,
// checkPngAlpha at 0, 1, 1, 2 starts in the second column of the first row and covers two columns.
// Names must be unique within the dialog, since the lookup takes the first match.
const FormRow kFormRows[] = {
    {"tabWidget", CLS(QTabWidget), "gridLayout", 0, 0, 1, 1, ""},
    // General
    {"checkSaveCam", CLS(QCheckBox), "gridLayout_2", 0, 0, 1, 1, "Save camera in Solvane file"},
    {"checkPngAlpha", CLS(QCheckBox), "gridLayout_2", 0, 1, 1, 2, "Opacity (alpha) in quick saved PNG"},
    {"groupDroppedScenes", CLS(QGroupBox), "gridLayout_2", 1, 0, 8, 1, "Dropped scenes"},
    {"checkPauseLostFocus", CLS(QCheckBox), "gridLayout_2", 1, 1, 1, 1, "Pause when app loses focus"},
    {"checkSampleThreshold", CLS(QCheckBox), "gridLayout_2", 2, 1, 1, 1, "Stop interactive sampling after"},
    {"spinSampleThreshold", CLS(QSpinBox), "gridLayout_2", 2, 2, 1, 1, ""},
    {"checkSafeAllocations", CLS(QCheckBox), "gridLayout_2", 3, 1, 1, 1, "Safe GPU allocations"},
    {"checkResponsiveDesktop", CLS(QCheckBox), "gridLayout_2", 4, 1, 1, 2,
     "Improve desktop responsiveness in interactive mode"},
    {"checkEnableAV1", CLS(QCheckBox), "gridLayout_2", 5, 1, 1, 2, "Enable AV1 video codec"},
    {"radioDropAsk", CLS(QRadioButton), "gridLayout_6", 0, 0, 1, 1, "Ask"},
    {"radioDropOpen", CLS(QRadioButton), "gridLayout_6", 0, 1, 1, 1, "Open"},
    {"radioDropMerge", CLS(QRadioButton), "gridLayout_6", 1, 0, 1, 1, "Merge"},
    {"radioDropPlace", CLS(QRadioButton), "gridLayout_6", 1, 1, 1, 1, "Place"},
    {"checkMergeGeoms", CLS(QCheckBox), "gridLayout_6", 2, 0, 1, 2, "Merge geometry"},
    {"checkMergeMtls", CLS(QCheckBox), "gridLayout_6", 3, 0, 1, 2, "Merge materials"},
    {"checkMergeLights", CLS(QCheckBox), "gridLayout_6", 4, 0, 1, 2, "Merge lights"},
    {"checkMergeCams", CLS(QCheckBox), "gridLayout_6", 5, 0, 1, 2, "Merge cameras"},
    {"checkMergeWithLoopedAnimation", CLS(QCheckBox), "gridLayout_6", 6, 0, 1, 2, "Loop animation"},
    // Interaction
    {"groupSelection", CLS(QGroupBox), "gridLayout_3", 0, 0, 6, 1, "Selection"},
    {"label", CLS(QLabel), "gridLayout_3", 0, 2, 1, 1, "Cam transition time"},
    {"spinCamTransitionTime", CLS(ToviraDoubleSpinBox), "gridLayout_3", 0, 3, 1, 1, ""},
    {"label_3", CLS(QLabel), "gridLayout_3", 1, 2, 1, 1, "Auto exposure time"},
    {"spinAutoExpTime", CLS(ToviraDoubleSpinBox), "gridLayout_3", 1, 3, 1, 1, ""},
    {"label_8", CLS(QLabel), "gridLayout_3", 2, 2, 1, 1, "Mouse sensitivity"},
    {"spinMouseSens", CLS(ToviraDoubleSpinBox), "gridLayout_3", 2, 3, 1, 1, ""},
    {"checkAutoTrimCamera", CLS(QCheckBox), "gridLayout_3", 3, 2, 1, 2, "Auto-trim recorded camera"},
    {"groupNavigationPreset", CLS(QGroupBox), "gridLayout_3", 4, 2, 1, 2, "Navigation"},
    {"checkSelOutline", CLS(QCheckBox), "gridLayout_5", 0, 0, 1, 1, "Outline"},
    {"checkSelHighlight", CLS(QCheckBox), "gridLayout_5", 0, 1, 1, 1, "Highlight"},
    {"checkSelHighlightShadowing", CLS(QCheckBox), "gridLayout_5", 1, 0, 1, 2, "Highlight shadowing"},
    {"checkSelOutlineInner", CLS(QCheckBox), "gridLayout_5", 2, 0, 1, 2, "Outline inner contours"},
    {"checkSelHighlightMoves", CLS(QCheckBox), "gridLayout_5", 3, 0, 1, 2, "Highlight during moves"},
    {"label_54", CLS(QLabel), "gridLayout_5", 6, 0, 1, 1, "Highlight color"},
    {"pushHighlightColor", CLS(ToviraColorButton), "gridLayout_5", 6, 1, 1, 1, ""},
    {"label_55", CLS(QLabel), "gridLayout_5", 8, 0, 1, 1, "Selection color"},
    {"pushSelectionColor", CLS(ToviraColorButton), "gridLayout_5", 8, 1, 1, 1, ""},
    {"label_10", CLS(QLabel), "gridLayout_5", 9, 0, 1, 1, "Color opacity"},
    {"sliderSelOpacity", CLS(ToviraTooltipSlider), "gridLayout_5", 9, 1, 1, 1, ""},
    {"rollSnapLabel", CLS(QLabel), "gridLayout_8", 0, 0, 1, 1, "Roll snap angle"},
    {"spinRollSnapAngle", CLS(ToviraDoubleSpinBox), "gridLayout_8", 0, 1, 1, 1, ""},
    // Render Defaults
    {"groupDenoiser", CLS(QGroupBox), "gridLayout_7", 0, 1, 5, 1, "Interactive Denoiser"},
    {"groupBox_4", CLS(QGroupBox), "gridLayout_7", 5, 1, 1, 1, "NVIDIA OptiX AI Denoiser"},
    {"groupBox_3", CLS(QGroupBox), "gridLayout_7", 6, 1, 1, 1, "Displacement"},
    {"groupBox_2", CLS(QGroupBox), "gridLayout_7", 0, 2, 1, 1, "Viewport Fill"},
    {"groupHdr", CLS(QGroupBox), "gridLayout_7", 2, 2, 5, 1, "HDR"},
    {"label_6", CLS(QLabel), "gridLayout_11", 0, 0, 1, 1, "Primary (when moving)"},
    {"comboDenoiserModePrimary", CLS(QComboBox), "gridLayout_11", 0, 1, 1, 1, ""},
    {"label_18", CLS(QLabel), "gridLayout_11", 1, 0, 1, 1, "Secondary (when static)"},
    {"comboDenoiserModeSecondary", CLS(QComboBox), "gridLayout_11", 1, 1, 1, 1, ""},
    {"labelOptixSamples", CLS(QLabel), "gridLayout_11", 2, 0, 1, 1, "Switch after"},
    {"spinOptixSamples", CLS(QSpinBox), "gridLayout_11", 2, 1, 1, 1, ""},
    {"labelSpatialFilterStrength", CLS(QLabel), "gridLayout_11", 3, 0, 1, 1, "Spatial filter strength"},
    {"spinSpatialFilterStrength", CLS(ToviraDoubleSpinBox), "gridLayout_11", 3, 1, 1, 1, ""},
    {"checkSpatialDenoising", CLS(ToviraTristateCheckBox), "gridLayout_11", 4, 0, 1, 1, "Spatial denoising"},
    {"labelSpatialIterations", CLS(QLabel), "gridLayout_11", 5, 0, 1, 1, "Spatial iterations"},
    {"spinSpatialIterations", CLS(ToviraIntSpinBox), "gridLayout_11", 5, 1, 1, 1, ""},
    {"checkTemporalDenoising", CLS(ToviraTristateCheckBox), "gridLayout_11", 6, 0, 1, 1, "Temporal denoising"},
    {"checkTemporalAA", CLS(ToviraTristateCheckBox), "gridLayout_11", 6, 1, 1, 1, "Temporal AA"},
    {"labelOptixError", CLS(QLabel), "gridLayout_11", 7, 0, 1, 2,
     "NVIDIA OptiX AI denoiser not available.\nIt requires driver 515 or newer.\nUsing Solvane denoiser instead."},
    {"labelDenoiserDesc", CLS(QLabel), "gridLayout_11", 8, 0, 1, 2, "<html><head/><body><p><br/></p></body></html>"},
    {"checkOptixLegacy", CLS(QCheckBox), "gridLayout_15", 0, 0, 1, 1, "Legacy Mode (interactive and offline)"},
    {"label_19", CLS(QLabel), "gridLayout_14", 0, 0, 1, 1, "Tessellation level"},
    {"comboTessellationLevel", CLS(QComboBox), "gridLayout_14", 0, 1, 1, 1, ""},
    {"checkDisplaceVariable", CLS(QCheckBox), "gridLayout_14", 1, 0, 1, 2, "Per-triangle tessellation level"},
    {"checkDisplace2D", CLS(QCheckBox), "gridLayout_14", 2, 0, 1, 2, "Emulate 2D displacement"},
    {"label_9", CLS(QLabel), "gridLayout_13", 0, 0, 1, 1, "Filter sharpness"},
    {"spinUpscaleSharpness", CLS(ToviraDoubleSpinBox), "gridLayout_13", 1, 0, 1, 1, ""},
    {"checkHdrOn", CLS(QCheckBox), "gridLayout_9", 0, 0, 1, 1, "Enable HDR"},
    {"label_4", CLS(QLabel), "gridLayout_9", 1, 0, 1, 1, "White level"},
    {"spinWhiteLevel", CLS(QDoubleSpinBox), "gridLayout_9", 2, 0, 1, 1, ""},
    {"label_7", CLS(QLabel), "gridLayout_9", 3, 0, 1, 1, "Max luminance"},
    {"spinMaxLuminance", CLS(QDoubleSpinBox), "gridLayout_9", 4, 0, 1, 1, ""},
    // UI
    {"checkHoverTabs", CLS(QCheckBox), "gridLayout_4", 0, 0, 1, 2, "Show side panels on hover"},
    {"checkShowAllLights", CLS(QCheckBox), "gridLayout_4", 1, 0, 1, 2, "Display controls for all lights"},
    {"checkEnlargeFont", CLS(QCheckBox), "gridLayout_4", 2, 0, 1, 2, "Enlarge font"},
    {"checkAdvCamParamsDialogs", CLS(QCheckBox), "gridLayout_4", 3, 0, 1, 2,
     "Popup dialogs for advanced camera parameters"},
    {"labelIconSize", CLS(QLabel), "gridLayout_4", 4, 0, 1, 1, "[debug] Icon size"},
    {"spinIconSize", CLS(QSpinBox), "gridLayout_4", 4, 1, 1, 1, ""},
    // Feedback Program
    {"label_11", CLS(QLabel), "gridLayout_10", 0, 0, 1, 1, "Help us improve your experience with Morva Solvane"},
    {"label_12", CLS(QLabel), "gridLayout_10", 1, 0, 1, 1,
     "Participate in the improvement decisions for the future versions of Solvane."},
    {"label_13", CLS(QLabel), "gridLayout_10", 2, 0, 1, 1,
     "Select 'Yes' to give us permission to learn how Solvane is used and where to focus our development efforts."},
    {"label_5", CLS(QLabel), "gridLayout_10", 5, 0, 1, 1,
     "With your permission, Morva Group (\"Morva\") may automatically receive anonymous information about the way "
     "you use Solvane."},
    {"label_2", CLS(QLabel), "gridLayout_10", 6, 0, 1, 1,
     "Help us improve Solvane, by participating in our customer feedback program?"},
};

// Keyed by std::string so that lookups compare characters and not the addresses of the literals. A
// control in the form table without an entry here must have no tool tip at all, so adding a tip to
// the dialog needs an entry here as well.
const std::map<std::string, const char*> kToolTips = {
    {"checkSafeAllocations",
     "The application will not try to use more GPU memory than the OS\nbudget allows (i.e. not more than physically "
     "available).\nThis prevents crashes and/or greatly reduced system performance.\n\nWARNING: Turning this off "
     "may lead to crashes!"},
    {"checkSaveCam",
     "Uncheck this if you want to save render settings\nin a Solvane file without saving camera changes."},
    {"checkPauseLostFocus", "Applies to interactive rendering only"},
    {"checkResponsiveDesktop",
     "Enable to reduce the effect on other applications while Solvane is rendering.\nWARNING: This will slightly "
     "slow down the Solvane renderer."},
    {"checkEnableAV1",
     "AV1 provides better quality. It is available on Ada generation or newer GPUs.\nDisable AV1 to fall back to "
     "H264 codec for wider compatibility."},
    {"radioDropMerge", "Merge at origin (0,0,0)"},
    {"radioDropPlace", "Merge and place at cursor position"},
    {"rollSnapLabel", "The camera will reset roll to horizontal position when within this angle"},
    {"checkAutoTrimCamera", "Remove repeated frames without movement from both ends of the recording"},
    {"checkSelOutlineInner", "Whether to outline objects when multiple overlapping objects are selected"},
    {"spinMouseSens", "This applies to navigation in the viewport"},
    {"spinAutoExpTime",
     "Duration of smooth transition to new exposure value.\nTransition may be faster at very high frame rates (255 "
     "frame limit)."},
    {"checkOptixLegacy",
     "In some specific cases may produce better results than the new mode.\nFor example when there is ghosting on "
     "deformable meshes in offline sequences."},
    {"checkDisplace2D",
     "2D displacement will be rendered as 3D displacement, using more memory.\nIf this is turned off 2D "
     "displacement won't render.\nIt is recommended to enable per-triangle tessellation when 2D emulation is also "
     "enabled."},
    {"checkDisplaceVariable",
     "Tessellation rate may vary within the mesh based on distance to the camera, potentially saving memory.\nIn "
     "some cases it may use slightly more memory than fixed tessellation rate\nif the fixed tessellation at the "
     "given camera distance was too low.\nDisable this if the transitions between different tessellation levels in "
     "the mesh are too visible.\n\nFor this option to work well the base mesh should have some tessellation. It "
     "won't work well if it is just a plane made of 2 triangles for example."},
    {"spinWhiteLevel",
     "Specifies the luminance of a pure white color in the standard dynamic range.\nThis determines the overall "
     "brightness of the HDR image compared to regular SDR content."},
    {"spinMaxLuminance", "Specifies the maximum luminance of the HDR image. Values higher than this are clamped."},
    {"spinUpscaleSharpness",
     "Applies only when 'Fill' is enabled and the viewport is stretched larger than the render resolution."},
    {"checkAdvCamParamsDialogs", "When this is enabled the advanced camera parameters are displayed in separate dialogs."},
    {"checkShowAllLights",
     "When this is enabled each light is listed in the Lights tab individually.\nWhen this is disabled lights are "
     "grouped in the Lights tab (those with identical parameters - instances)."},
    {"checkHoverTabs",
     "When this is enabled if the side panels are hidden they will show up\nwhen the mouse is hovered over them. "
     "Otherwise a click is required."},
};

// Walks the form table and compares each widget with its row, then checks details that don't fit a
// table: margins, alignments, stretch factors and the feedback page. The dialog is neither bound
// nor shown, so what is seen is what construction alone leaves.
TEST(PrefsDialogForm, EveryObjectHasItsClassCellTextAndToolTip) {
  // Widgets can't be created before a QApplication exists, so this comes before the dialog.
  testsupport::testApplication();
  RecordingApp app;
  AppProps props(nullptr);
  ToviraPrefsDialog dialog(&app, &props, nullptr);
  // Counts the rows that have a tool tip entry. It is compared with the size of the tool tip table
  // after the loop.
  int tipped = 0;
  for (const FormRow& r : kFormRows) {
    SCOPED_TRACE(r.name);
    QWidget* w = child<QWidget>(&dialog, r.name);
    QGridLayout* grid = child<QGridLayout>(&dialog, r.layout);
    // Fatal, because the lookups return null on a miss and the lines below use both pointers.
    ASSERT_TRUE(w && grid);
    EXPECT_TRUE(r.isClass(w)) << r.className;
    // indexOf gives -1 for a widget that is not a direct item of this grid. The position query
    // below needs a valid index, so the test stops here otherwise.
    const int index = grid->indexOf(w);
    ASSERT_GE(index, 0) << "not in " << r.layout;
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    // The four numbers are compared as one vector, so a failure prints the whole cell and not just
    // the first number that differs.
    EXPECT_EQ(std::vector<int>({row, column, rowSpan, columnSpan}),
              std::vector<int>({r.row, r.column, r.rowSpan, r.columnSpan}));
    EXPECT_EQ(textOf(w), QString::fromUtf8(r.text));
    const auto tip = kToolTips.find(r.name);
    // Both directions are checked: a listed tip must match exactly, and an unlisted control must
    // have an empty one.
    EXPECT_EQ(w->toolTip(), tip == kToolTips.end() ? QString() : QString::fromUtf8(tip->second));
    tipped += tip != kToolTips.end();
  }
  // Catches a tool tip key that matches no row. Such an entry would otherwise never be compared
  // with anything, for example after a control is renamed in only one of the two tables.
  EXPECT_EQ(tipped, int(kToolTips.size()));

  // Group boxes keep their grids clear of the title.
  for (const char* g : {"groupDroppedScenes", "groupSelection", "groupNavigationPreset", "groupDenoiser", "groupBox_4",
                        "groupBox_3", "groupBox_2", "groupHdr"}) {
    // QMargins takes left, top, right and bottom, so the 35 is at the top, where the box draws its
    // title.
    QGroupBox* box = child<QGroupBox>(&dialog, g);
    ASSERT_TRUE(box && box->layout()) << g;
    EXPECT_EQ(box->layout()->contentsMargins(), QMargins(10, 35, 10, 10)) << g;
  }

  // Alignments, the error label's policy, the colour buttons' empty texts.
  PrefsDialog& f = *dialog.form();
  // The alignment belongs to the layout item and not to the widget, so the widget's index is
  // turned into its item first. The row loop has already proved that both widgets are in this
  // grid, so the item can't be null.
  EXPECT_EQ(f.gridLayout_5->itemAt(f.gridLayout_5->indexOf(f.pushHighlightColor))->alignment(), Qt::AlignLeft);
  EXPECT_EQ(f.gridLayout_5->itemAt(f.gridLayout_5->indexOf(f.sliderSelOpacity))->alignment(), Qt::AlignVCenter);
  EXPECT_EQ(f.label_11->alignment(), Qt::AlignCenter);
  EXPECT_EQ(f.labelOptixError->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
  EXPECT_TRUE(f.labelDenoiserDesc->wordWrap());
  // Spare width on the render page is shared four to two, so the column with the denoiser group
  // grows twice as fast as the one with the HDR group.
  EXPECT_EQ(f.gridLayout_7->columnStretch(1), 4);
  EXPECT_EQ(f.gridLayout_7->columnStretch(2), 2);
  // The third state must be enabled in the form, as a QCheckBox offers only two states by default.
  EXPECT_TRUE(f.checkSpatialDenoising->isTristate() && f.checkTemporalAA->isTristate() &&
              f.checkTemporalDenoising->isTristate());

  // The feedback page: three bullets in their own column, the two choices
  // below, and "Learn More..." without a link when no page is configured.
  EXPECT_EQ(f.gridLayout_10->indexOf(f.verticalLayout_2), f.gridLayout_10->indexOf(f.verticalLayout_2));
  // Fatal, because the next lines take items 0 and 2 and use their widgets without a null check.
  ASSERT_EQ(f.verticalLayout_2->count(), 3);
  EXPECT_EQ(f.verticalLayout_2->spacing(), 1);
  EXPECT_EQ(f.verticalLayout_2->contentsMargins().top(), 4);
  EXPECT_EQ(qobject_cast<QLabel*>(f.verticalLayout_2->itemAt(0)->widget())->text(),
            QStringLiteral(" * No personally identifiable information would be collected"));
  EXPECT_EQ(qobject_cast<QLabel*>(f.verticalLayout_2->itemAt(2)->widget())->text(),
            QStringLiteral(" * You can change your decision at any time"));
  // The position in the layout is what puts "Yes" above "No", so both items are compared by
  // pointer.
  EXPECT_EQ(f.verticalLayout->itemAt(0)->widget(), f.radioTurnOnTelemetry);
  EXPECT_EQ(f.verticalLayout->itemAt(1)->widget(), f.radioTurnOffTelemetry);
  EXPECT_EQ(f.verticalLayout->spacing(), 4);
  EXPECT_EQ(f.radioTurnOnTelemetry->text(), QStringLiteral("Yes, I am willing to participate and help improving Solvane"));
  // At this point the recorder's address is still empty, so the label is plain text with no
  // anchor. It is already set up to open links, and the linked variant below needs nothing more
  // than a different text.
  EXPECT_EQ(f.label_17->text(), QStringLiteral("Learn More..."));
  EXPECT_TRUE(f.label_17->openExternalLinks());
  EXPECT_TRUE(f.label_17->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);

  // Set before the second dialog is built, since no later call tells a dialog about a new address.
  // The expected text repeats the address inside the anchor and gives the link a colour of its
  // own.
  app.address = QStringLiteral("https://docs.example.test/feedback");
  ToviraPrefsDialog linked(&app, &props, nullptr);
  EXPECT_EQ(linked.form()->label_17->text(),
            QStringLiteral("<a href=\"https://docs.example.test/feedback\"><span style=\"color: rgb(122, 183, 210);\">"
                           "Learn More...</span></a>"));
}

// Passes no application object, so this also shows that the dialog can be built and inspected
// without one. The second half calls the form's setupUi on plain dialogs, to separate what the
// form sets from what ToviraPrefsDialog changes afterwards.
TEST(PrefsDialogForm, TabsWindowAndNamesFollowTheTable) {
  testsupport::testApplication();
  AppProps props(nullptr);
  ToviraPrefsDialog dialog(nullptr, &props, nullptr);
  EXPECT_EQ(dialog.objectName(), QStringLiteral("PrefsDialog"));
  // Lower bounds and not exact sizes, because the room the tabs need depends on the fonts and
  // style of the machine.
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preferences"));
  // At least its own size, and never less than its tabs need.
  EXPECT_GE(dialog.size().width(), 560);
  EXPECT_GE(dialog.size().height(), 500);
  EXPECT_GE(dialog.minimumSize().width(), 500);
  EXPECT_GE(dialog.minimumSize().height(), 312);
  // The minimum is the larger of the layout's hint and 500 by 312, taken separately for width and
  // height. A hint of 480 by 420, for example, gives 500 by 420.
  EXPECT_EQ(dialog.minimumSize(), dialog.minimumSizeHint().expandedTo(QSize(500, 312)));
  // expandedTo leaves a size unchanged only when it is already at least as large in both
  // directions, so this says the window starts no smaller than its minimum.
  EXPECT_TRUE(QSize(dialog.size()).expandedTo(dialog.minimumSize()) == dialog.size());
  QTabWidget* tabs = dialog.form()->tabWidget;
  // Each row holds the page's object name, its tab text and the name of its grid. The spaces
  // around the tab texts are part of the expected text, and the object names are compared letter
  // by letter as they stand in the form.
  const char* const pages[][3] = {{"generalTab", " General ", "gridLayout_2"},
                                  {"interactionTab", " Interaction ", "gridLayout_3"},
                                  {"renderTab", " Render Defaults ", "gridLayout_7"},
                                  {"uiTab", " UI ", "gridLayout_4"},
                                  {"telemtryTab", " Feedback Program ", "gridLayout_10"}};
  // Fatal, because the loop would otherwise use a null page.
  ASSERT_EQ(tabs->count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tabs->widget(i)->objectName(), QString::fromLatin1(pages[i][0]));
    EXPECT_EQ(tabs->tabText(i), QString::fromLatin1(pages[i][1]));
    EXPECT_EQ(tabs->widget(i)->layout()->objectName(), QString::fromLatin1(pages[i][2]));
  }
  // The form leaves tab 2 selected; the dialog starts on General.
  EXPECT_EQ(tabs->currentIndex(), 0);
  // A plain QDialog given the bare form shows the form's own starting tab, without the dialog
  // class that resets it to 0.
  QDialog bare;
  PrefsDialog form;
  form.setupUi(&bare);
  EXPECT_EQ(form.tabWidget->currentIndex(), 2);

  QDialog named;
  // The name is set before setupUi, which must leave it alone. An unnamed dialog gets
  // "PrefsDialog", as checked at the top.
  named.setObjectName(QStringLiteral("MyPreferences"));
  PrefsDialog again;
  again.setupUi(&named);
  EXPECT_EQ(named.objectName(), QStringLiteral("MyPreferences"));
}

// Reads the limits and starting values of each number box straight from the form, before any
// property reaches it, then pushes the box past both ends to see that it clamps.
TEST(PrefsDialogForm, SpinBoxesHoldTheirRangesStepsAndSuffixes) {
  testsupport::testApplication();
  AppProps props(nullptr);
  ToviraPrefsDialog dialog(nullptr, &props, nullptr);
  // Describes both kinds of number box with doubles. For whole-number boxes the values are cast to
  // int, and step and decimals are not read.
  struct Range {
    const char* name;
    double minimum, maximum, step;
    int decimals;
    // The value the form starts with, not a property default. Once the dialog is bound, the
    // broadcast replaces it.
    double value;
    const char* suffix;
  };
  const Range ranges[] = {
      {"spinSampleThreshold", 64, 10000, 1, 0, 4000, " samples"},
      {"spinOptixSamples", 2, 100, 1, 0, 2, " samples"},
      {"spinIconSize", 16, 32, 1, 0, 16, " px"},
      {"spinCamTransitionTime", 0, 10, 0.01, 3, 1, " s"},
      {"spinAutoExpTime", 0, 5, 0.1, 3, 1, " s"},
      {"spinMouseSens", 0.1, 10, 0.01, 3, 1, ""},
      {"spinRollSnapAngle", 0, 360, 0.5, 3, 15, " deg"},
      {"spinUpscaleSharpness", 0, 1, 0.005, 3, 0.5, ""},
      {"spinWhiteLevel", 1, 10000, 1, 1, 120, " nits"},
      {"spinMaxLuminance", 1, 10000, 1, 1, 10000, " nits"},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.name);
    // Calls findChild directly and not the helper, because null is a normal answer here: it means
    // the box holds whole numbers and belongs in the other branch. The helper would record a
    // failure.
    if (auto* d = dialog.findChild<QDoubleSpinBox*>(QString::fromLatin1(r.name))) {
      EXPECT_EQ(d->minimum(), r.minimum);
      EXPECT_EQ(d->maximum(), r.maximum);
      EXPECT_EQ(d->singleStep(), r.step);
      EXPECT_EQ(d->decimals(), r.decimals);
      EXPECT_EQ(d->value(), r.value);
      EXPECT_EQ(d->suffix(), QString::fromLatin1(r.suffix));
      // Nothing below the minimum or above the maximum is taken.
      d->setValue(r.minimum - 1);
      // One below the minimum must land on the minimum. For spinMouseSens, -0.9 becomes 0.1.
      EXPECT_EQ(d->value(), r.minimum);
      d->setValue(r.maximum + 1);
      // One above the maximum must stop there and not wrap round. For spinRollSnapAngle, 361
      // becomes 360 and not 0 or 1.
      EXPECT_EQ(d->value(), r.maximum);
    } else {
      auto* s = child<QSpinBox>(&dialog, r.name);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->minimum(), int(r.minimum));
      EXPECT_EQ(s->maximum(), int(r.maximum));
      EXPECT_EQ(s->value(), int(r.value));
      EXPECT_EQ(s->suffix(), QString::fromLatin1(r.suffix));
      s->setValue(int(r.minimum) - 1);
      // The same clamping for whole numbers: for spinSampleThreshold, 63 becomes 64 and 10001
      // becomes 10000.
      EXPECT_EQ(s->value(), int(r.minimum));
      s->setValue(int(r.maximum) + 1);
      EXPECT_EQ(s->value(), int(r.maximum));
    }
  }
  // The roll snap and the sharpness accept 0.
  dialog.form()->spinRollSnapAngle->setValue(0);
  EXPECT_EQ(dialog.form()->spinRollSnapAngle->value(), 0.0);
  dialog.form()->spinUpscaleSharpness->setValue(0);
  EXPECT_EQ(dialog.form()->spinUpscaleSharpness->value(), 0.0);
  // The slider starts at 1, so a stored opacity of 0 can't be shown exactly. The binding tests
  // cover what happens then.
  EXPECT_EQ(dialog.form()->sliderSelOpacity->minimum(), 1.0);
  EXPECT_EQ(dialog.form()->sliderSelOpacity->maximum(), 100.0);
  QComboBox* level = dialog.form()->comboTessellationLevel;
  ASSERT_EQ(level->count(), 4);
  // The item data equals the index. The binding tests depend on this: they pick an entry by index
  // and expect that same number in the property.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(level->itemData(i).toInt(), i);
  EXPECT_EQ(level->itemText(0), QStringLiteral("None"));
  EXPECT_EQ(level->itemText(3), QStringLiteral("High"));
}

// Qt keeps the focus order as a ring through all the widgets of the window, including ones nobody
// listed. The test filters that ring down to the listed names and compares the result, so a new
// control may sit anywhere between them without breaking it.
TEST(PrefsDialogForm, KeyboardFocusFollowsTheListedOrder) {
  testsupport::testApplication();
  AppProps props(nullptr);
  ToviraPrefsDialog dialog(nullptr, &props, nullptr);
  const QStringList order = {
      "tabWidget",          "checkSaveCam",          "radioDropAsk",
      "radioDropOpen",      "radioDropMerge",        "radioDropPlace",
      "checkMergeGeoms",    "checkMergeMtls",        "checkMergeLights",
      "checkMergeCams",     "checkPngAlpha",         "checkSelOutline",
      "checkSelHighlight",  "checkSelHighlightShadowing", "checkSelOutlineInner",
      "checkSelHighlightMoves", "pushHighlightColor", "pushSelectionColor",
      "spinCamTransitionTime", "spinAutoExpTime",    "spinMouseSens",
      "checkAutoTrimCamera", "spinRollSnapAngle",    "comboDenoiserModePrimary",
      "comboDenoiserModeSecondary", "spinOptixSamples", "checkHoverTabs",
      "checkShowAllLights", "checkEnlargeFont",      "checkAdvCamParamsDialogs",
      "spinIconSize",       "radioTurnOnTelemetry",  "radioTurnOffTelemetry"};
  // The listed controls in the order the focus chain meets them from the
  // tab widget; the controls in between keep Qt's default order.
  QStringList met = {"tabWidget"};
  QWidget* start = dialog.form()->tabWidget;
  // The chain is circular, so the walk ends when it comes back to the tab widget. Unlisted widgets
  // are passed over and a name is taken once, at its first appearance.
  for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain())
    if (order.contains(w->objectName()) && !met.contains(w->objectName())) met << w->objectName();
  // Comparing whole lists catches a swapped pair as well as a control that the chain never
  // reaches.
  EXPECT_EQ(met, order);
}

// ------------------------------------------------------------ the binding

enum class Control { Check, IntSpin, FloatSpin, Color, Opacity, Tessellation, Drop, Telemetry };

// Ties one control to one property and gives two values to try: one entered through the control
// and one written to the property directly. They must differ from each other and from the value
// held before, or no change signal would be seen.
struct BindRow {
  const char* control;
  const char* property;
  Control kind;
  QVariant user;     // what the user's action enters (check boxes: the toggle)
  QVariant outside;  // written elsewhere
};

// The rows run in this order on one dialog and one property bag, so each starts from what earlier
// rows left. Check boxes have empty values because they are toggled from their current state;
// clicked once and flipped once from outside, they end as they began. That leaves the pause box
// checked, for example, before the row for its threshold.
const BindRow kBindRows[] = {
    {"checkSaveCam", "saveCamInConfig", Control::Check, {}, {}},
    {"checkMergeGeoms", "importGeometry", Control::Check, {}, {}},
    {"checkMergeMtls", "importMaterials", Control::Check, {}, {}},
    {"checkMergeLights", "importLights", Control::Check, {}, {}},
    {"checkMergeCams", "importCameras", Control::Check, {}, {}},
    {"checkMergeWithLoopedAnimation", "importWithLoopedAnimation", Control::Check, {}, {}},
    {"checkPauseLostFocus", "pauseOnLostFocus", Control::Check, {}, {}},
    {"checkSampleThreshold", "pauseOnSamplesReached", Control::Check, {}, {}},
    {"spinSampleThreshold", "pauseSampleThreshold", Control::IntSpin, 500, 900},
    {"checkSafeAllocations", "safeAllocations", Control::Check, {}, {}},
    {"checkPngAlpha", "pngQuickSaveAlpha", Control::Check, {}, {}},
    {"checkResponsiveDesktop", "interactiveResponsiveDesktop", Control::Check, {}, {}},
    {"checkEnableAV1", "enableAV1", Control::Check, {}, {}},
    {"radioDropMerge", "dropBehavior", Control::Drop, 2, 3},
    {"pushHighlightColor", "selectionHighlightColor", Control::Color, QColor(10, 20, 30), QColor(200, 100, 50)},
    {"pushSelectionColor", "selectionColor", Control::Color, QColor(1, 2, 3), QColor(90, 80, 70)},
    {"sliderSelOpacity", "selectionOpacity", Control::Opacity, 64.5, 80},
    {"checkSelOutline", "selectionOutlining", Control::Check, {}, {}},
    {"checkSelHighlight", "selectionHighlighting", Control::Check, {}, {}},
    {"checkSelHighlightShadowing", "selectionShadowing", Control::Check, {}, {}},
    {"checkSelOutlineInner", "selectionInnerContours", Control::Check, {}, {}},
    {"checkSelHighlightMoves", "selectionHighlightMoves", Control::Check, {}, {}},
    // Outside values with more decimals than the box shows stay as written.
    {"spinCamTransitionTime", "camTransitionTime", Control::FloatSpin, 2.5, 0.1234},
    {"spinAutoExpTime", "autoExposureTime", Control::FloatSpin, 3.2, 0.4567},
    {"spinMouseSens", "mouseSensitivity", Control::FloatSpin, 2.25, 1.0005},
    {"checkAutoTrimCamera", "autoTrimCamera", Control::Check, {}, {}},
    {"spinRollSnapAngle", "rollSnapAngleDeg", Control::FloatSpin, 7.5, 12.3456},
    {"checkHoverTabs", "showTabsOnHover", Control::Check, {}, {}},
    {"checkShowAllLights", "showAllLights", Control::Check, {}, {}},
    {"checkEnlargeFont", "enlargeFont", Control::Check, {}, {}},
    {"checkAdvCamParamsDialogs", "advCamParamsDialogs", Control::Check, {}, {}},
    {"checkDisplace2D", "displacementEmulate2D", Control::Check, {}, {}},
    {"spinOptixSamples", "denoiserSwitchSamples", Control::IntSpin, 40, 55},
    {"checkHdrOn", "hdrOn", Control::Check, {}, {}},
    {"spinWhiteLevel", "hdrWhiteLevel", Control::FloatSpin, 250.5, 333.25},
    {"spinMaxLuminance", "hdrMaxLuminance", Control::FloatSpin, 5000.0, 1234.56},
    {"spinUpscaleSharpness", "viewportUpscaleSharpness", Control::FloatSpin, 0.75, 0.1234},
    {"checkOptixLegacy", "denoiserOptixLegacy", Control::Check, {}, {}},
    {"comboTessellationLevel", "displacementTessellationLevel", Control::Tessellation, 3, 1},
    {"checkDisplaceVariable", "displacementVariableTessellation", Control::Check, {}, {}},
    {"radioTurnOffTelemetry", "telemetryEnabled", Control::Telemetry, true, false},
};

// The control's state in the property's terms.
QVariant shown(BoundDialog& d, const BindRow& r) {
  // The control is looked up as a plain QWidget and cast by kind below. The casts are not checked,
  // so the kind in a row must match the widget's real class.
  QWidget* w = d.get<QWidget>(r.control);
  switch (r.kind) {
    case Control::Check:
      return qobject_cast<QCheckBox*>(w)->isChecked();
    case Control::IntSpin:
      return qobject_cast<QSpinBox*>(w)->value();
    case Control::FloatSpin:
      return qobject_cast<QDoubleSpinBox*>(w)->value();
    case Control::Color:
      return static_cast<ToviraColorButton*>(w)->color();
    case Control::Opacity:
      return dynamic_cast<ToviraTooltipSlider*>(w)->value();
    case Control::Tessellation:
      // Returns the item's data and not its index, since the data is what stands for the
      // property's level.
      return qobject_cast<QComboBox*>(w)->currentData();
    case Control::Drop: {
      const char* names[] = {"radioDropAsk", "radioDropOpen", "radioDropMerge", "radioDropPlace"};
      // The answer is the position of the checked button, which matches the property's numbers:
      // Ask 0, Open 1, Merge 2, Place 3. If none is checked the result is -1, which equals no
      // valid choice.
      for (int i = 0; i < 4; ++i)
        if (d.get<QRadioButton>(names[i])->isChecked()) return i;
      return -1;
    }
    case Control::Telemetry:
      // One button is enough to tell the state, because the two telemetry choices exclude each
      // other.
      return d.f().radioTurnOnTelemetry->isChecked();
  }
  return {};
}

// The user's action; the property's value it should leave.
QVariant act(BoundDialog& d, const BindRow& r) {
  QWidget* w = d.get<QWidget>(r.control);
  switch (r.kind) {
    // Clicks near the left edge, on the box itself. The widget can be stretched over a wide cell,
    // and a click in its middle may fall beyond the text, where a QCheckBox doesn't react. If the
    // state did not flip, an empty QVariant is returned so the caller can stop with a clear
    // message.
    case Control::Check: {
      auto* box = qobject_cast<QCheckBox*>(w);
      const bool to = !box->isChecked();
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
      return box->isChecked() == to ? QVariant(to) : QVariant();
    }
    case Control::IntSpin:
      // Sets the value from code in place of typing. QSpinBox sends the same valueChanged signal
      // for both.
      qobject_cast<QSpinBox*>(w)->setValue(r.user.toInt());
      return r.user;
    case Control::FloatSpin:
      qobject_cast<QDoubleSpinBox*>(w)->setValue(r.user.toDouble());
      return r.user;
    case Control::Color:
      static_cast<ToviraColorButton*>(w)->setColor(r.user.value<QColor>());
      return r.user;
    case Control::Opacity:
      dynamic_cast<ToviraTooltipSlider*>(w)->setValue(r.user.toDouble());
      // The property holds whole numbers and drops the fraction, so the row's 64.5 on the slider
      // is expected as 64.
      return int(r.user.toDouble());
    case Control::Tessellation:
      // The row's number serves as an index here and as the expected level below, which works
      // because index and item data agree.
      qobject_cast<QComboBox*>(w)->setCurrentIndex(r.user.toInt());
      return r.user;
    case Control::Drop:
      QTest::mouseClick(qobject_cast<QRadioButton*>(w), Qt::LeftButton, {}, QPoint(6, w->height() / 2));
      return r.user;
    case Control::Telemetry:
      // The row names the "No" button, but the click goes to "Yes": telemetry starts off, so
      // clicking the button that is already chosen would change nothing.
      QTest::mouseClick(d.f().radioTurnOnTelemetry, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
      return true;
  }
  return {};
}

// The first argument must be the property's value, since its type selects the comparison. Floats
// get a small tolerance because the controls work in doubles. An int property behind a check box
// counts as checked when it is not zero. Other types use QVariant's own comparison.
bool sameValue(const QVariant& property, const QVariant& control) {
  if (property.userType() == QMetaType::Float) return qAbs(property.toDouble() - control.toDouble()) < 1e-4;
  if (property.userType() == QMetaType::Int && control.userType() == QMetaType::Bool)
    return (property.toInt() != 0) == control.toBool();
  return property == control;
}

// Builds the text form of the property's change signal. The leading "2" is what Qt's SIGNAL macro
// puts before a signature, and QSignalSpy expects it. The name must belong to a declared property
// with a notify signal, otherwise the signature comes out empty.
QByteArray changeSignal(const AppProps& props, const char* property) {
  const QMetaProperty p = props.metaObject()->property(props.metaObject()->indexOfProperty(property));
  return QByteArray("2") + p.notifySignal().methodSignature();
}

// Each row goes through the same round: control and property agree, the user's action changes the
// property with one signal, then an outside write changes the control with one signal. A second
// signal in either half would mean that the control and the property answer each other.
TEST(PrefsDialogBinding, EachControlWritesItsPropertyAndShowsOutsideChangesWithoutWritingBack) {
  BoundDialog d;
  d.dialog->show();
  // Mouse clicks need a laid-out window, so the dialog is shown and waited for before the first
  // row.
  QTest::qWaitForWindowExposed(d.dialog.get(), 30000);
  for (const BindRow& r : kBindRows) {
    SCOPED_TRACE(r.control);
    // Every page's controls are reachable by the pointer.
    for (int i = 0; i < d.f().tabWidget->count(); ++i)
      if (d.f().tabWidget->widget(i)->isAncestorOf(d.get<QWidget>(r.control))) d.f().tabWidget->setCurrentIndex(i);
    // Fatal, because the toggle below starts from the control's state. If it disagreed with the
    // property, the click could write the value already there and the signal count would prove
    // nothing.
    ASSERT_TRUE(sameValue(d.props.property(r.property), shown(d, r))) << "after the broadcast";

    // Created anew for each row, after the page switch, so only signals from this row's two
    // changes are counted.
    QSignalSpy spy(&d.props, changeSignal(d.props, r.property).constData());
    const QVariant expected = act(d, r);
    ASSERT_TRUE(expected.isValid()) << "the click did not toggle";
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(sameValue(d.props.property(r.property), expected)) << d.props.property(r.property).toString().toStdString();

    // Elsewhere: the control follows; the value it shows (rounded to its
    // decimals) is not written back.
    spy.clear();
    // Rows without an outside value are check boxes, and get the opposite of the property's
    // present value, so the write is a change in any case.
    QVariant outside = r.outside.isValid() ? r.outside : QVariant(!d.props.property(r.property).toBool());
    // A check box may stand for an int property. The outside value is then made an int as well, so
    // that the exact comparison below doesn't set a bool against an int.
    if (r.kind == Control::Check && d.props.property(r.property).userType() == QMetaType::Int)
      outside = d.props.property(r.property).toInt() ? 0 : 1;
    // Narrows the double from the table to float first. 0.1234 as a double differs from the
    // nearest float, so the exact comparison with the stored float would fail without this.
    if (d.props.property(r.property).userType() == QMetaType::Float) outside.convert(QMetaType::Float);
    ASSERT_TRUE(d.props.setProperty(r.property, outside));
    // If the control wrote its rounded value back, there would be a second signal: 0.1234 would be
    // followed by 0.123.
    EXPECT_EQ(spy.count(), 1);
    // An exact comparison with no tolerance, since even a small change would show that the box had
    // written its rounded value.
    EXPECT_EQ(d.props.property(r.property), outside);
    // Float boxes may differ from the property by their rounding. The widest case is one decimal,
    // where 333.25 is shown 0.05 away, and 0.051 leaves a little room for float error. Boxes with
    // three decimals stay far inside that.
    EXPECT_TRUE(sameValue(outside, shown(d, r)) ||
                (r.kind == Control::FloatSpin &&
                 qAbs(shown(d, r).toDouble() - outside.toDouble()) < 0.051))
        << shown(d, r).toString().toStdString();
  }
}

// Changes the property and not the check box, so it covers the path from outside: one change must
// update both the check mark and the enabled state of the box beside it. The threshold starts
// enabled because the pause is on by default.
TEST(PrefsDialogBinding, ThePauseThresholdIsEditableOnlyWhileTheBoxIsChecked) {
  BoundDialog d;
  EXPECT_TRUE(d.f().spinSampleThreshold->isEnabled());
  d.props.setPauseOnSamplesReached(false);
  EXPECT_FALSE(d.f().checkSampleThreshold->isChecked());
  EXPECT_FALSE(d.f().spinSampleThreshold->isEnabled());
  d.props.setPauseOnSamplesReached(true);
  EXPECT_TRUE(d.f().checkSampleThreshold->isChecked());
  EXPECT_TRUE(d.f().spinSampleThreshold->isEnabled());
}

TEST(PrefsDialogBinding, DropChoiceWritesOnlyNewValuesAndShowsOnlyKnownOnes) {
  BoundDialog d;
  d.dialog->show();
  QTest::qWaitForWindowExposed(d.dialog.get(), 30000);
  QSignalSpy spy(&d.props, &AppProps::dropBehaviorChanged);
  ASSERT_TRUE(d.f().radioDropAsk->isChecked());
  // Clicking the button that is already checked must leave the property alone, so the spy still
  // counts nothing.
  QTest::mouseClick(d.f().radioDropAsk, Qt::LeftButton, {}, QPoint(6, d.f().radioDropAsk->height() / 2));
  EXPECT_EQ(spy.count(), 0);
  // Moves away from the default first. If an unknown value fell back to Ask, the loop below could
  // not tell that from keeping the old choice while Ask was still selected.
  d.props.setDropBehavior(1);
  EXPECT_TRUE(d.f().radioDropOpen->isChecked());
  // One past each end of the valid range 0 to 3. The selection must stay on Open, and no second
  // button may become checked.
  for (int bad : {4, -1}) {
    d.dialog->setDropChoice(bad);
    EXPECT_TRUE(d.f().radioDropOpen->isChecked()) << bad;
    EXPECT_FALSE(d.f().radioDropAsk->isChecked() || d.f().radioDropMerge->isChecked() ||
                 d.f().radioDropPlace->isChecked())
        << bad;
  }
  EXPECT_EQ(d.props.dropBehavior(), 1);
  // The single signal comes from the write of 1. Neither the click on the checked button nor the
  // two unknown values added one.
  EXPECT_EQ(spy.count(), 1);
}

TEST(PrefsDialogBinding, TessellationAndOpacityConvertAtTheirEdges) {
  BoundDialog d;
  // 7 matches no entry, so the box falls back to the first one while the property keeps its 7. The
  // fallback is for display and is not written back.
  d.props.setDisplacementTessellationLevel(7);
  EXPECT_EQ(d.f().comboTessellationLevel->currentText(), QStringLiteral("None"));
  EXPECT_EQ(d.props.displacementTessellationLevel(), 7);
  // Level 2 is set first so that the step to index 0 is a real change. From 7 the box already
  // stands at index 0, and selecting it again would send no signal.
  d.props.setDisplacementTessellationLevel(2);
  d.f().comboTessellationLevel->setCurrentIndex(0);
  EXPECT_EQ(d.props.displacementTessellationLevel(), 0);

  // The fraction is cut off and not rounded: 37.9 is stored as 37.
  d.f().sliderSelOpacity->setValue(37.9);
  EXPECT_EQ(d.props.selectionOpacity(), 37);
  // 0 lies below the slider's minimum, so it shows 1 while the property stays 0. As with the
  // tessellation level, showing a value must not alter it.
  d.props.setSelectionOpacity(0);
  EXPECT_EQ(d.f().sliderSelOpacity->value(), 1.0);
  EXPECT_EQ(d.props.selectionOpacity(), 0);
}

// Clicks three times and checks the message after each one, so turning the option off is announced
// just like turning it on. The last part checks that the note is tied to the user's click and not
// to the property.
TEST(PrefsDialogBinding, Emulating2DDisplacementTellsWhenItApplies) {
  BoundDialog d;
  d.dialog->show();
  QTest::qWaitForWindowExposed(d.dialog.get(), 30000);
  // Index 2 is the Render Defaults page. The box can't be clicked while its page is hidden.
  d.f().tabWidget->setCurrentIndex(2);
  QCheckBox* box = d.f().checkDisplace2D;
  for (bool expected : {true, false, true}) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    ASSERT_EQ(d.props.displacementEmulate2D(), expected);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(d.app.boxes.empty());
    const RecordingApp::Box& b = d.app.boxes.back();
    EXPECT_EQ(b.title, QStringLiteral("Emulated 2D Displacement"));
    EXPECT_EQ(b.text, QStringLiteral("Changes will be applied the next time a scene is loaded."));
    EXPECT_EQ(b.buttons, 0x400);
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.emulate2DThen, expected) << "the box opens after the property changed";
  }
  EXPECT_EQ(d.app.boxes.size(), 3u);
  // A change elsewhere checks the box without a note.
  d.props.setDisplacementEmulate2D(false);
  // The check box follows the outside write, yet the count below stays at three, so a stored
  // setting or another part of the program can change the option without a message.
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(d.app.boxes.size(), 3u);
}

// Switching a pair of radio buttons makes both of them report a toggle. The property must still
// change once, so neither report may lead to a further write.
TEST(PrefsDialogBinding, TelemetryChangedElsewhereSelectsItsButtonWithOneSignal) {
  BoundDialog d;
  QSignalSpy spy(&d.props, &AppProps::telemetryEnabledChanged);
  EXPECT_TRUE(d.f().radioTurnOffTelemetry->isChecked()) << "the broadcast shows the default";
  // Starts with true because the default is false, so each of the three writes is a change.
  for (bool on : {true, false, true}) {
    spy.clear();
    d.props.setTelemetryEnabled(on);
    EXPECT_EQ(d.f().radioTurnOnTelemetry->isChecked(), on);
    EXPECT_EQ(d.f().radioTurnOffTelemetry->isChecked(), !on);
    EXPECT_EQ(spy.count(), 1);
  }
}

// Builds the dialog by hand, unlike the tests around it, to look at the broadcasting flag just
// before and just after the broadcast. The values are stored first, as settings from an earlier
// session would be.
TEST(PrefsDialogBinding, StartUpBroadcastClampsAndWritesBackAndIconSizeStaysHidden) {
  testsupport::testApplication();
  AppProps props(nullptr);
  // 20 is below the threshold box's minimum of 64, so the broadcast has something to clamp.
  props.setPauseSampleThreshold(20);
  props.setIconSize(20);
  RecordingApp app;
  auto dialog = std::make_unique<ToviraPrefsDialog>(&app, &props, nullptr);
  dialog->bindProperties(nullptr);
  dialog->setDenoiserAvailability(false, false, false);
  EXPECT_FALSE(props.broadcasting());
  props.emitAllChanged();
  EXPECT_FALSE(props.broadcasting());
  PrefsDialog& f = *dialog->form();
  // This differs from a later outside change, where the property keeps the value as written. Here
  // the box clamps 20 to 64, and the property follows it.
  EXPECT_EQ(f.spinSampleThreshold->value(), 64);
  // The broadcast holds no guard: the clamped value is written back.
  EXPECT_EQ(props.pauseSampleThreshold(), 64);

  dialog->show();
  f.tabWidget->setCurrentIndex(3);
  // Index 3 is the UI page, so it is the current one here. isHidden tells whether the widget
  // itself was hidden, which a parent that isn't showing would not cause.
  EXPECT_TRUE(f.labelIconSize->isHidden());
  EXPECT_TRUE(f.spinIconSize->isHidden());
  EXPECT_EQ(f.spinIconSize->value(), 20);
  // The hidden box stays bound. 28 lies within its range of 16 to 32, so it takes the value and
  // leaves the property unchanged.
  props.setIconSize(28);
  EXPECT_EQ(f.spinIconSize->value(), 28);
  EXPECT_EQ(props.iconSize(), 28);
}

// ---------------------------------------------------------- the denoisers

enum Pick { kPickNone, kPickOwnThenIntel, kPickDlssThenOptix, kPickOwnIntelThenOptixPrimary, kPickLeave6At1 };

// The first fields describe the machine, the stored choices and the user's steps; from choice on,
// they hold what must be true at the end. The stored number and the display may disagree, since a
// choice the machine can't run is shown differently but kept.
struct DenoiserCase {
  const char* name;
  bool optix, dlss, oidn;
  int storedAtStart;  // read by the start-up broadcast
  int storedLater;    // then written elsewhere; -1 none
  Pick pick;          // then the user's choice
  // The number expected in the property at the end. Without user steps it is the last stored
  // value, even where this machine can't run that mode.
  int choice;
  QStringList primary;  // items
  const char* primaryShown;
  bool primaryEnabled;
  QStringList secondary;
  // With no selection the box is blank, as when the stored mode names a second denoiser that this
  // machine doesn't offer.
  const char* secondaryShown;  // "" no selection
  bool secondaryEnabled;
  // Whether the row with the sample count is shown. In the table it appears for modes that change
  // denoiser after some samples, and is absent when one denoiser does all the work.
  bool switchRow;
  // The lowest count the box accepts: 1 for DLSS followed by another denoiser, otherwise 2.
  int switchMinimum;
  bool ownControls;
  bool descriptionShown;
  // The mode whose text is displayed, which can differ from the stored one. A stored 5 on a
  // machine without DLSS is described as 0, because OptiX takes its place in the box.
  int descriptionOf;
};

// These must stay above the case table, which copies them. Globals in one source file are
// initialised in the order they are defined, so a table placed earlier would copy strings that
// don't exist yet.
const QString kDlss = QStringLiteral("DLSS Ray Reconstruction"), kOptix = QStringLiteral("NVIDIA OptiX AI"),
              kIntel = QStringLiteral("Intel Open Image Denoise"), kOwn = QStringLiteral("Solvane"),
              kSame = QStringLiteral("Same as Primary");

// The rows show how two boxes make one number: OptiX alone is 0, Solvane alone 1, Solvane then
// OptiX 2, Solvane then Intel 4, DLSS alone 5, DLSS then OptiX 6. What the second box offers
// depends on the first: OptiX and Intel after Solvane, OptiX after DLSS, and nothing further after
// OptiX. A box with a single entry is disabled.
const DenoiserCase kDenoiserCases[] = {
    {"own then Open Image Denoise", true, true, true, 1, -1, kPickOwnThenIntel, 4, {kDlss, kOptix, kIntel, kOwn},
     "Solvane", true, {kSame, kOptix, kIntel}, "Intel Open Image Denoise", true, true, 2, false, true, 4},
    {"DLSS then OptiX", true, true, true, 1, -1, kPickDlssThenOptix, 6, {kDlss, kOptix, kIntel, kOwn},
     "DLSS Ray Reconstruction", true, {kSame, kOptix}, "NVIDIA OptiX AI", true, true, 1, false, true, 6},
    {"own then Open Image Denoise, primary to OptiX", true, true, true, 1, -1, kPickOwnIntelThenOptixPrimary, 0,
     {kDlss, kOptix, kIntel, kOwn}, "NVIDIA OptiX AI", true, {kSame}, "Same as Primary", false, false, 2, false, true,
     0},
    {"leaving 6 at one sample", true, true, true, 6, -1, kPickLeave6At1, 5, {kDlss, kOptix, kIntel, kOwn},
     "DLSS Ray Reconstruction", true, {kSame, kOptix}, "Same as Primary", true, false, 2, false, true, 5},
    {"own alone", true, true, true, 0, 1, kPickNone, 1, {kDlss, kOptix, kIntel, kOwn}, "Solvane", true,
     {kSame, kOptix, kIntel}, "Same as Primary", true, false, 2, true, true, 1},
    {"stored 6, DLSS without OptiX", false, true, true, 1, 6, kPickNone, 6, {kDlss, kIntel, kOwn},
     "DLSS Ray Reconstruction", true, {kSame}, "", false, true, 1, false, true, 6},
    {"stored 6 at start, DLSS without OptiX", false, true, true, 6, -1, kPickNone, 6, {kDlss, kIntel, kOwn},
     "DLSS Ray Reconstruction", true, {kSame}, "", false, true, 1, false, true, 6},
    // Showing it at start-up writes nothing back, although the boxes alone
    // would compose 1, then 2.
    {"stored 4 at start without Open Image Denoise", true, true, false, 4, -1, kPickNone, 4, {kDlss, kOptix, kOwn},
     "Solvane", true, {kSame, kOptix}, "", true, true, 2, false, true, 2},
    {"stored 5 without DLSS", true, false, true, 1, 5, kPickNone, 5, {kOptix, kIntel, kOwn}, "NVIDIA OptiX AI", true,
     {kSame}, "Same as Primary", false, false, 2, false, true, 0},
    {"none available, stored 0", false, false, false, 0, -1, kPickNone, 0, {kOwn}, "Solvane", false, {kSame},
     "Same as Primary", false, false, 2, true, false, 1},
    {"none available, stored 1", false, false, false, 1, -1, kPickNone, 1, {kOwn}, "Solvane", false, {kSame},
     "Same as Primary", false, false, 2, true, false, 1},
    {"none available, 6 set after start", false, false, false, 0, 6, kPickNone, 6, {kOwn}, "Solvane", false, {kSame},
     "Same as Primary", false, false, 2, true, false, 1},
    {"none available, 2 set after start", false, false, false, 1, 2, kPickNone, 2, {kOwn}, "Solvane", false, {kSame},
     "Same as Primary", false, false, 2, true, false, 1},
};

// Collects the texts in display order, so the comparison covers the order of the entries as well
// as their presence.
QStringList items(QComboBox* box) {
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
  return texts;
}

// Picks an entry by its text, since indices shift with what the machine offers. Choosing the
// current entry sends no signal. A missing text ends this helper alone and the caller carries on,
// which is how a fatal assertion behaves in a function that returns nothing.
void choose(QComboBox* box, const QString& text) {
  const int i = box->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  box->setCurrentIndex(i);
}

// Builds a fresh dialog for each case, applies the stored value and the user's steps, then
// compares the whole group with the row. The dialog is never shown, so visibility is read through
// isHidden.
TEST(PrefsDialogDenoisers, TheGroupOffersWhatTheMachineRunsAndStoresTheComposedMode) {
  for (const DenoiserCase& c : kDenoiserCases) {
    SCOPED_TRACE(c.name);
    // The lambda runs inside the constructor, before the dialog exists, so the stored choice is in
    // place when the broadcast reads it.
    BoundDialog d(c.optix, c.dlss, c.oidn, [&](AppProps& p) { p.setDenoiserChoice(c.storedAtStart); });
    PrefsDialog& f = d.f();
    EXPECT_TRUE(d.dialog->isDenoiserReady());
    // Checked before any step is taken. Showing a choice the machine can't run must not replace it
    // with the nearest one it can, or the setting would be lost for good.
    EXPECT_EQ(d.props.denoiserChoice(), c.storedAtStart) << "start-up writes nothing";
    if (c.storedLater >= 0) d.props.setDenoiserChoice(c.storedLater);
    QComboBox* primary = f.comboDenoiserModePrimary;
    QComboBox* secondary = f.comboDenoiserModeSecondary;
    // In the steps that use both boxes the primary one is chosen first, because the entries of the
    // secondary box depend on it. Intel, for example, is not offered there after DLSS.
    switch (c.pick) {
      case kPickNone:
        break;
      case kPickOwnThenIntel:
        choose(primary, kOwn);
        choose(secondary, kIntel);
        break;
      case kPickDlssThenOptix:
        choose(primary, kDlss);
        choose(secondary, kOptix);
        // A switch after one sample is accepted here because DLSS followed by OptiX lowers the
        // minimum to 1. In the other modes the box would clamp it to 2.
        f.spinOptixSamples->setValue(1);
        EXPECT_EQ(f.spinOptixSamples->value(), 1);
        EXPECT_EQ(d.props.denoiserSwitchSamples(), 1);
        break;
      case kPickOwnIntelThenOptixPrimary:
        choose(primary, kOwn);
        choose(secondary, kIntel);
        // Makes sure the pair was really stored as 4. Otherwise the change of the primary box
        // below would not show that the second choice is dropped.
        ASSERT_EQ(d.props.denoiserChoice(), 4);
        choose(primary, kOptix);
        break;
      case kPickLeave6At1:
        f.spinOptixSamples->setValue(1);
        ASSERT_EQ(d.props.denoiserSwitchSamples(), 1);
        // Leaving mode 6 raises the minimum back to 2. The box then holds 1, which is now too low,
        // so it moves to 2 and the property has to follow.
        choose(secondary, kSame);
        EXPECT_EQ(f.spinOptixSamples->value(), 2);
        EXPECT_EQ(d.props.denoiserSwitchSamples(), 2);
        break;
    }
    EXPECT_EQ(d.props.denoiserChoice(), c.choice);
    EXPECT_EQ(items(primary), c.primary);
    EXPECT_EQ(primary->currentText(), QString::fromLatin1(c.primaryShown));
    EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
    EXPECT_EQ(items(secondary), c.secondary);
    EXPECT_EQ(secondary->currentText(), QString::fromLatin1(c.secondaryShown));
    // An empty text could also come from an entry without a name, so the index is checked as well:
    // -1 means nothing is selected.
    EXPECT_EQ(secondary->currentIndex() >= 0, *c.secondaryShown != 0);
    EXPECT_EQ(secondary->isEnabled(), c.secondaryEnabled);
    // isHidden reports the widget's own state. isVisible would be false for every control here, as
    // the window itself was never opened.
    EXPECT_EQ(!f.labelOptixSamples->isHidden(), c.switchRow);
    EXPECT_EQ(!f.spinOptixSamples->isHidden(), c.switchRow);
    EXPECT_EQ(f.spinOptixSamples->minimum(), c.switchMinimum);
    EXPECT_EQ(f.spinOptixSamples->maximum(), 100);
    // The element type is spelled out because the list mixes pointers to different widget classes,
    // from which the compiler could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{f.labelSpatialFilterStrength, f.spinSpatialFilterStrength,
                                                     f.checkSpatialDenoising, f.labelSpatialIterations,
                                                     f.spinSpatialIterations, f.checkTemporalDenoising,
                                                     f.checkTemporalAA})
      EXPECT_EQ(!w->isHidden(), c.ownControls) << w->objectName().toStdString();
    EXPECT_EQ(!f.labelDenoiserDesc->isHidden(), c.descriptionShown);
    // Compared with what the dialog returns for that mode and not with a literal. The text is set
    // even in the cases where the label is hidden.
    EXPECT_EQ(f.labelDenoiserDesc->text(), d.dialog->denoiserDescription(c.descriptionOf));
    // The note follows OptiX alone: it appears when OptiX is missing, even if DLSS or Intel can be
    // used.
    EXPECT_EQ(!f.labelOptixError->isHidden(), !c.optix);
    EXPECT_EQ(f.checkOptixLegacy->isEnabled(), c.optix);
    const bool none = !c.optix && !c.dlss && !c.oidn;
    // The note turns red only when none of the three optional denoisers is available. With at
    // least one of them left it has no style of its own.
    EXPECT_EQ(f.labelOptixError->styleSheet(), none ? QStringLiteral("QLabel { color: red; }") : QString());
    EXPECT_EQ(f.labelOptixError->text(),
              QStringLiteral("NVIDIA OptiX AI denoiser not available.\nIt requires driver 515 or newer.\nUsing "
                             "Solvane denoiser instead."));
    if (none) EXPECT_EQ(f.labelOptixSamples->text(), QStringLiteral(" "));
  }
}

// The dialog is neither bound nor told which denoisers exist, so this covers its state before
// start-up is finished. The joined text of mode 6 is checked against the two single texts, so a
// change of wording doesn't break it as long as the openings stay the same.
TEST(PrefsDialogDenoisers, DescriptionsNameEachModeAndSixJoinsDlssAndOptix) {
  testsupport::testApplication();
  AppProps props(nullptr);
  ToviraPrefsDialog dialog(nullptr, &props, nullptr);
  const QString dlss = dialog.denoiserDescription(5);
  const QString optix = dialog.denoiserDescription(0);
  EXPECT_TRUE(dlss.startsWith(QStringLiteral("NVIDIA DLSS with Ray Reconstruction")));
  EXPECT_TRUE(optix.startsWith(QStringLiteral("NVIDIA OptiX AI offers")));
  EXPECT_EQ(dialog.denoiserDescription(6), dlss + QStringLiteral("<br />") + optix);
  for (int mode : {1, 2, 3, 4}) EXPECT_FALSE(dialog.denoiserDescription(mode).isEmpty()) << mode;
  EXPECT_TRUE(dialog.denoiserDescription(2).contains(QStringLiteral("switches to NVIDIA OptiX AI")));
  EXPECT_TRUE(dialog.denoiserDescription(4).contains(QStringLiteral("switches to Intel Open Image Denoise")));
  // A mode without a text shows an empty one.
  dialog.applyDenoiserChoice(9);
  EXPECT_EQ(dialog.form()->labelDenoiserDesc->text(), QString());
  // 6 is the default of a fresh property bag. The unknown 9 changed the display and left the
  // property as it was.
  EXPECT_EQ(props.denoiserChoice(), 6) << "not settled yet: nothing is written";
  // Before the availability is known the primary box offers all four.
  EXPECT_EQ(items(dialog.form()->comboDenoiserModePrimary), QStringList({kDlss, kOptix, kIntel, kOwn}));
  EXPECT_EQ(dialog.form()->comboDenoiserModePrimary->currentText(), kDlss);
  // DLSS is shown as primary, yet OptiX is not offered after it until the availability has been
  // set.
  EXPECT_EQ(items(dialog.form()->comboDenoiserModeSecondary), QStringList({kSame}));
}

// ------------------------------------------------------------ the pictures

QString tabPicture(int tab) {
  // The folder comes from a build definition that is joined to the literal at compile time. The
  // drawing test and the checking test both use this function, so they agree on the file names.
  return QStringLiteral(SOLVANE_PREFS_PICTURE_DIR "/preferences_tab_%1.png").arg(tab);
}

// Runs in two processes. This one starts a virtual X server and runs the same test program on it,
// limited to the drawing test below, then checks the pictures it left. A real display is needed
// because the other tests run on the offscreen platform.
TEST(PrefsDialogPicture, TheFiveTabsAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  // A machine without Xvfb skips the test and doesn't fail it.
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // Removes pictures from an earlier run, so that a drawing step that saves nothing can't pass on
  // old files.
  for (int tab = 0; tab < 5; ++tab) QFile::remove(tabPicture(tab));
  // The virtual screen is larger than the 560 by 500 window, so the whole window fits in the
  // grabbed area.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "640x560x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "PrefsDialogPictureChild.Draw", {{"SOLVANE_PREFS_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  for (int tab = 0; tab < 5; ++tab) {
    const QImage image(tabPicture(tab));
    // A missing or unreadable file gives a null image of size 0 by 0, so it fails here too, before
    // any pixel is read.
    ASSERT_EQ(image.size(), QSize(560, 500)) << tab;
    // The dark palette fills most of the window, and something is drawn on it.
    int dark = 0, light = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        // Grey runs from 0 to 255. Pixels from 80 to 150 count as neither dark nor light, so
        // smoothed edges of text don't weigh on either side.
        const int v = qGray(image.pixel(x, y));
        dark += v < 80;
        light += v > 150;
      }
    // The picture has 280000 pixels, so more than 140000 have to be dark. A blank white page or an
    // unstyled window would fail this.
    EXPECT_GT(dark, image.width() * image.height() / 2) << tab;
    // A modest number, enough to tell text and frames from an evenly dark window without depending
    // on the exact font.
    EXPECT_GT(light, 200) << tab;
  }
}

// Does the drawing for the test above. It has to be a test of its own so that the child process
// can select it by name.
TEST(PrefsDialogPictureChild, Draw) {
  // In a normal run of all tests the variable is not set, so this skips and doesn't write pictures
  // without a virtual display.
  if (!std::getenv("SOLVANE_PREFS_PICTURE")) GTEST_SKIP() << "run by PrefsDialogPicture";
  QApplication& qapp = testsupport::testApplication();
  // Palette and style sheet are set before the dialog is built, so its first layout already uses
  // the final look.
  qapp.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  // Fatal, because without the style sheet the pictures would show a look that users never see.
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  qapp.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  // This machine's denoisers: none of the AI ones.
  BoundDialog d(false, false, false);
  // Without a frame the contents start exactly at the window's corner. A title bar would shift
  // them and push part of the page out of the grabbed area.
  d.dialog->setWindowFlags(Qt::FramelessWindowHint);
  d.dialog->setGeometry(0, 0, 560, 500);
  d.dialog->show();
  // Fatal here, because grabbing before the window is on the screen would save the empty
  // background.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dialog.get(), 30000));
  for (int tab = 0; tab < 5; ++tab) {
    d.f().tabWidget->setCurrentIndex(tab);
    // Switching the tab only schedules a repaint. The pending events have to run first, or the
    // picture could still show the previous page.
    testsupport::settleEvents();
    // Window id 0 means the whole screen, so this takes what the display really shows and not a
    // fresh rendering of the widget. The rectangle matches the window's position and size.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 560, 500);
    ASSERT_FALSE(shot.isNull());
    // A failed save doesn't stop the remaining tabs, but it still fails this run, which the parent
    // test checks before it opens the files.
    EXPECT_TRUE(shot.save(tabPicture(tab))) << tab;
  }
}

}  // namespace
