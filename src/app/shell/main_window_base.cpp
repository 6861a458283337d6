/*
 * Builds the main window's actions, menus and panels, passes the user's commands to the
 * application object and shows its state in the controls. The constructor makes the actions; the
 * build methods follow in an order, since the viewport needs the resolution editor, and the
 * material browser needs the recent lists and the object tree. Window state, bindings and folders
 * live in the preferences file: loadUiSettings reads them, and saveUiSettings writes nothing until
 * that has run.
 */
#include "app/shell/main_window_base.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "app/dialogs/prefs_dialog_application.h"
#include "app/project/sub_states_manager.h"

#include <QAction>
#include <QSignalBlocker>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/panels/materials/material_thumbnail_options.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/objects/extension_object_panels.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/project/camera_config.h"
#include "app/network/tovira_telemetry.h"
#include "app/props/app_props.h"
#include "app/shell/log_manager.h"
#include "app/props/preferences_file.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/recent_files_and_menu.h"
#include "app/props/scene_props.h"
#include "app/props/tovira_widgets.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/tovira_key_shortcut_app.h"
#include "app/dialogs/shortcut_keys.h"
#include "ui/widgets/dark_title_bar.h"
#include "app/shell/tovira_app.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/cameras/tovira_animation_editor.h"
#include "app/dialogs/tovira_map_dialog.h"
#include "app/shell/tovira_resolution_widget.h"
#include "app/shell/viewport_widget.h"
#include "app/wiring/tovira_dlss_action.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace {

// Entry i names m_recentLists[i], so the order has to follow the Recent... indices, with the scene
// list first.
constexpr const char* kRecentArrayNames[] = {"RecentFiles",
                                             "RecentLUTs",
                                             "RecentEnvs",
                                             "RecentBackgrounds",
                                             "RecentMtlThumbnailZvscene",
                                             "RecentPhotometricFiles",
                                             "RecentLightTexture"};
// Runs parallel to dialogFolders; loading and saving index both with the same number.
constexpr const char* kDialogFolderKeys[] = {"OpenScene", "SaveConfig", "SaveImage", "SaveVideo"};

// A stored binding is a decimal int; anything else ("abc", "1e3", "0x4C", a
// number past int) is no key code.
bool readShortcutCode(const QVariant& value, int& code) {
  bool ok = false;
  // The caller's default of -2 arrives as an int, a value from an INI file usually as a string.
  // Base 10 is given so that "0x4C" fails instead of being read as 76.
  code = value.userType() == QMetaType::Int ? value.toInt(&ok) : value.toString().trimmed().toInt(&ok, 10);
  return ok;
}

}  // namespace

// Makes what needs no layout. The labels, boxes and the pivot button start without a parent and
// get one when they are placed; the destructor deletes the two that may stay unplaced.
MainWindowBase::MainWindowBase(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : m_app(app),
      m_appProps(appProps),
      m_sceneProps(sceneProps),
      m_resolutionLabel(new QLabel),
      m_denoiserLabel(new QLabel),
      m_progressBar(new QProgressBar),
      m_resolutionPresets(new ToviraResolutionComboBox),
      m_pivotButton(new QToolButton),
      m_recentScenesMenu(new QMenu(tr("R&ecent Files"), this)),
      m_assetLibraryAction(new QAction(QStringLiteral("Asset Library"), this)),
      m_sequenceFpsBox(new QDoubleSpinBox) {
  // The panels' geo-location editors open the dialogs' map.
  installMapDialog();
  m_recentScenesMenu->setIcon(QIcon(QStringLiteral(":/res/icons/recent_icon.svg")));
  m_recentScenesMenu->setToolTipsVisible(true);
  m_progressBar->hide();

  // One action per pivot type, in the order of the type's values.
  static constexpr const char* kPivotActions[][2] = {
      {"Navigate around cursor ray hit", ":/res/icons/pivottype_rayhit.svg"},
      {"Navigate around target", ":/res/icons/pivottype_target.svg"},
      {"Navigate around selection", ":/res/icons/pivottype_selection.svg"}};
  for (int type = 0; type < 3; ++type) {
    auto* pivot = new QAction(QIcon(QString::fromLatin1(kPivotActions[type][1])),
                              tr(kPivotActions[type][0]), m_pivotButton);
    connect(pivot, &QAction::triggered, this, [this, type] { m_app->onNavigationPivotTypeChanged(type); });
    m_pivotButton->addAction(pivot);
  }

  m_denoiserToggle = new QAction(QStringLiteral("Toggle denoiser"), this);
  m_denoiserToggle->setCheckable(true);
  // The lower bound keeps the frame rate above zero.
  m_sequenceFpsBox->setRange(0.001, 1000.0);
  m_sequenceFpsBox->setValue(24.0);


  // One action per stored binding; its name is the binding's without the prefix.
  for (const ShortcutSetting& setting : kShortcutSettings) {
    // The ids below 7 get no action, though their bindings are loaded and saved with the others.
    if (setting.id < 7) continue;
    QString name = QString::fromLatin1(setting.key);
    name.remove(QRegularExpression(QStringLiteral("^Shortcut(Key|Mouse)_")));
    auto* a = new QAction(name, this);
    a->setToolTip(name);
    // A shortcut works only while some widget holds its action, so the window itself takes each
    // one, whether or not a menu shows it.
    addAction(a);
    m_actions.insert(setting.id, a);
  }

  // Visibility, clones, new lights and the editing tools.
  for (int id : {14, 15, 18, 19, 23, 24, 25, 26, 27, 28}) m_editingActions.append(action(id));
  m_liveLinkEditingAction = new QAction(QStringLiteral("Live-link editing"), this);
  // Checked means that rendering runs, which is the start state; syncPauseAction keeps it so from
  // the pause flags.
  m_runAction = new QAction(QStringLiteral("Run Rendering"), this);
  m_runAction->setCheckable(true);
  m_runAction->setChecked(true);
  // From here on actions are fetched by id, so the loop that fills m_actions has to come before.
  action(13)->setText(QStringLiteral("Pause Rendering"));
  recordAction()->setCheckable(true);
  m_lightGizmosAction = new QAction(QStringLiteral("Light gizmos"), this);
  m_lightGizmosAction->setCheckable(true);
  m_lightGizmosAction->setChecked(true);
  m_quickRecordAction = new QAction(QStringLiteral("Quick Record Viewport"), this);
  m_quickRecordAction->setCheckable(true);
  m_lightTypeBox = new QComboBox(this);
  m_lightTypeBox->hide();
  // Item data: the light kind, negative for a disc.
  for (const auto& [text, kind] : {std::pair{"Point", 3}, {"Spot", 4}, {"Directional", 5}, {"IES", 6},
                                   {"Rectangle", 7}, {"Disc", -7}, {"Sphere", 8}})
    m_lightTypeBox->addItem(QString::fromLatin1(text), kind);
  m_assetLibraryAction->setCheckable(true);
  // The ids are undo, redo, camera undo and camera redo, as updateUndoRedoActions addresses them.
  m_editMenu = new QMenu(tr("&Edit"), this);
  for (int id : {30, 31, 32, 33}) m_editMenu->addAction(action(id));
  // Nothing can be undone yet: the empty texts disable all four actions, and mode 0 keeps the
  // status bar quiet.
  updateUndoRedoActions(0, false, QString(), QString());
  updateUndoRedoActions(0, true, QString(), QString());
}

// Does nothing without an application, whose update checker and log manager are the other ends of
// these connections.
void MainWindowBase::connectToApplication() {
  if (!m_app) return;
  AppProps* a = m_appProps;
  connect(a, &AppProps::alwaysOnTopChanged, this, &MainWindowBase::onAlwaysOnTop);
  connect(a, &AppProps::advCamParamsDialogsChanged, this, &MainWindowBase::onAdvCamParamsDialogs);
  UpdateCheckDownloader* checker = m_app->updateChecker();
  connect(this, &MainWindowBase::updateCheckRequested, checker, &UpdateCheckDownloader::checkForUpdate);
  // Stores the time of the click in seconds since 1970. With the window as context object, the
  // connection ends when the window goes.
  connect(this, &MainWindowBase::updateLinkClicked, this,
          [a] { a->setLastVersionClickTime(QDateTime::currentSecsSinceEpoch()); });
  connect(this, &MainWindowBase::requestClearWarningAndErrorCounters, m_app->logManager(),
          &LogManager::clearCounters);
}

// The scene list is a plain list, and the others carry a menu. Loading and saving use every entry
// without a null test, so this has to run before either.
void MainWindowBase::buildRecentLists() {
  m_recentLists[RecentScenes] = std::make_unique<RecentFilesList>(QString::fromLatin1(kRecentArrayNames[0]));
  for (size_t i = 1; i < m_recentLists.size(); ++i)
    m_recentLists[i] = std::make_unique<RecentFilesAndMenu>(QString::fromLatin1(kRecentArrayNames[i]));
}

// Has to run before buildViewport, which takes the editor made here.
void MainWindowBase::buildResolutionEditor() {
  // Index 0 always means a size of the user's own.
  m_resolutionPresets->insertItem(0, QCoreApplication::translate("resolution", "Custom"), QSize(0, 0));
  m_resolutionPresets->insertSeparator(1);
  // The entry and the separator inserted above moved the rows already there down by two, so index
  // 3 is the row that was at index 1.
  m_resolutionPresets->setCurrentIndex(3);
  m_resolutionPresets->setToolTip(tr("Resolution preset"));
  m_resolutionPresets->setMinimumWidth(60);
  m_resolutionWidget = new ToviraResolutionWidget(m_resolutionPresets, m_app, this);
}

// The resolution widget is passed on as it is now, so the editor must exist already.
void MainWindowBase::buildViewport(QWidget* parent) {
  m_viewport = new ToviraViewportWidget(m_app, m_resolutionWidget, parent);
  m_viewport->setObjectName(QStringLiteral("viewport"));
  // Mouse moves then arrive without a button held down.
  m_viewport->setAttribute(Qt::WA_MouseTracking);
  // The viewport takes the keyboard focus from the wheel as well as from a click or the Tab key.
  m_viewport->setFocusPolicy(Qt::WheelFocus);
}

// Makes the tree and, as a separate widget, the container for the panel of the current object. The
// material browser connects to this tree, so it is built later.
void MainWindowBase::buildObjectTreeWidget(QWidget* parent) {
  m_objectTree = new ToviraQTreeWidget(m_app, this, parent);
  m_objectTree->setObjectName(QStringLiteral("objectTree"));
  m_objectTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_objectTree->setHeaderHidden(true);
  connect(m_objectTree, &ToviraQTreeWidget::itemRenamed, this, [this](QTreeWidgetItem* item) {
    // The user data of column 0 holds the object's id; the item's text is already the new name.
    if (item) m_app->onObjectRename(item->data(0, Qt::UserRole).toInt(), item->text(0));
  });
  // The current object's panel goes below the tree.
  m_objectPanelContainer = new QWidget(parent);
  m_objectPanelContainer->setObjectName(QStringLiteral("objectPanels"));
  auto* panels = new QVBoxLayout(m_objectPanelContainer);
  panels->setContentsMargins(0, 0, 0, 0);
  panels->setSpacing(0);
  // The signal also gives the previous item, which the handler has no use for.
  connect(m_objectTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { onObjectCurrentChanged_internal(current); });
  registerExtensionObjectPanels(*this);
}

// Comes after buildRecentLists, without which both menus passed here would be null, and after
// buildObjectTreeWidget, whose selection it follows.
void MainWindowBase::buildMaterialBrowser() {
  // The option class first, whose properties the panel makes.
  registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
  m_materialBrowser = new ToviraMaterialBrowserWidget(m_app, this, recentFilesMenu(RecentEnvs),
                                                      recentFilesMenu(RecentMtlThumbnails));
  connect(m_objectTree, &QTreeWidget::itemSelectionChanged, this, &MainWindowBase::syncMaterialBrowserSelection);
}

// Null for the scene list, which is no RecentFilesAndMenu. For the others the cast holds because
// buildRecentLists made them of that type.
RecentFilesAndMenu* MainWindowBase::recentFilesMenu(int which) const {
  return which == RecentScenes ? nullptr : static_cast<RecentFilesAndMenu*>(m_recentLists[size_t(which)].get());
}

void MainWindowBase::setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* target) {
  fillDevicesDialog(devices);
}

// A time of 0 keeps the text until another message replaces it or the bar is cleared. Without a
// status bar only the time is remembered.
void MainWindowBase::showStatusMessage(const QString& text, int milliseconds) {
  m_statusTimeout = milliseconds;
  if (m_statusBar) m_statusBar->showMessage(text, milliseconds);
}

void MainWindowBase::updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removed,
                                              const ZUtils::Table<zvdx::MovableUID, 100>& added,
                                              const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                                              const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) {
  // The browser only needs to know whether anything is selected, so the selection is read as it
  // stands now.
  syncMaterialBrowserSelection();
}

void MainWindowBase::syncMaterialBrowserSelection() {
  const bool selected = objectsSelected();
  // Selection changes come often; the buttons are updated only when the answer flips between none
  // and some. The test also covers the time before the browser exists.
  if (!m_materialBrowser || m_materialBrowser->objectsSelected == selected) return;
  m_materialBrowser->objectsSelected = selected;
  m_materialBrowser->updateButtons();
}

// Either source is enough: a selected row in the tree or an object selected in the application.
// The tree must have been built, as it is used without a test.
bool MainWindowBase::objectsSelected() const {
  return !m_objectTree->selectedItems().isEmpty() || (m_app && m_app->selectedObjects.count() > 0);
}

// The flag is set to false without asking. If something is still selected, the next
// syncMaterialBrowserSelection sees the difference and corrects it.
void MainWindowBase::resetMaterialBrowser() {
  m_materialBrowser->refreshList();
  m_materialBrowser->objectsSelected = false;
  m_materialBrowser->updateButtons();
}

// Sets the texts of one pair of actions, camera or scene, and announces the step: mode 1 after an
// undo, mode 2 after a redo, any other mode silently. After undoing "Move", mode 1 comes with the
// redo text "Move"; the redo action then offers it, and the status bar shows "Undo Move" for three
// seconds.
void MainWindowBase::updateUndoRedoActions(int mode, bool camera, const QString& undoText,
                                              const QString& redoText) {
  // An empty text names the command itself on the camera actions.
  const auto set = [](QAction* a, const QString& prefix, const QString& empty, const QString& text) {
    if (!a) return;
    // An empty text means that there is no step to take.
    a->setEnabled(!text.isEmpty());
    a->setText(text.isEmpty() && !empty.isEmpty() ? empty : prefix + text);
  };
  if (camera) {
    set(action(32), tr("Undo "), tr("Undo Camera"), undoText);
    set(action(33), tr("Redo "), tr("Redo Camera"), redoText);
  } else {
    set(action(30), tr("&Undo "), QString(), undoText);
    set(action(31), tr("&Redo "), QString(), redoText);
  }
  // The step just undone is the redo text; the one just redone the undo text.
  const auto named = [](const QString& text) { return !text.isEmpty() && text != QLatin1String(" "); };
  // A step whose text is a single blank can be undone but is not announced.
  if (mode == 1 && named(redoText)) showStatusMessage(tr("Undo ") + redoText, 3000);
  if (mode == 2 && named(undoText)) showStatusMessage(tr("Redo ") + undoText, 3000);
}

QString MainWindowBase::statusMessage() const { return m_statusBar ? m_statusBar->currentMessage() : QString(); }

void MainWindowBase::setStatusFlag(uint32_t flag, bool on) {
  // Each flag is a bit, and the others stay as they are: with 12 stored, switching 8 off leaves 4.
  m_statusFlags = on ? m_statusFlags | flag : m_statusFlags & ~flag;
}

// Called with the size in force and brings the editor into line without starting a new size change
// from it.
void MainWindowBase::updateResolutionLabel(int width, int height) {
  m_resolutionLabel->setText(QStringLiteral("%1 x %2").arg(width).arg(height));
  // The label takes any size, but the ratios below divide by the height.
  if (!m_resolutionWidget || width <= 0 || height <= 0) return;
  // The editor shows the size in force, its aspect and its ratio to the viewport.
  m_resolutionWidget->setRenderSize(QSize(width, height));
  const double aspect = double(width) / height;
  if (std::abs(m_resolutionWidget->aspectBox()->value() - aspect) > 1e-9) {
    // Without the blocker the box would report this as an edit of the user's, and the size would
    // be set again from the rounded number.
    const QSignalBlocker block(m_resolutionWidget->aspectBox());
    m_resolutionWidget->aspectBox()->setValue(aspect);
  }
  const QSize viewport = m_resolutionWidget->viewportSize();
  // A viewport that has no height yet gives no ratio to show.
  if (viewport.height() > 0) {
    // A viewport 540 high over an image 1080 high gives 0.5.
    const double zoom = double(viewport.height()) / height;
    if (std::abs(m_resolutionWidget->zoomBox()->value() - zoom) > 1e-9) {
      const QSignalBlocker block(m_resolutionWidget->zoomBox());
      m_resolutionWidget->zoomBox()->setValue(zoom);
    }
  }
}

// These accessors pass straight through without null tests: the resolution ones need
// buildResolutionEditor to have run, and the panel ones need both side bars.
QSpinBox* MainWindowBase::renderWidthField() const { return m_resolutionWidget->widthBox(); }
QSpinBox* MainWindowBase::renderHeightField() const { return m_resolutionWidget->heightBox(); }
QComboBox* MainWindowBase::resolutionPresets() const { return m_resolutionPresets; }
bool MainWindowBase::leftPanelPinned() const { return m_leftBar->pinned(); }
bool MainWindowBase::rightPanelPinned() const { return m_rightBar->pinned(); }
void MainWindowBase::toggleLeftPanelPin() { m_leftBar->togglePinned(); }
void MainWindowBase::toggleRightPanelPin() { m_rightBar->togglePinned(); }
bool MainWindowBase::resolutionFill() const { return m_resolutionWidget->fill(); }
void MainWindowBase::setResolutionFill(bool fill) { m_resolutionWidget->setFill(fill); }

void MainWindowBase::toggleLightGizmos() {
  // Goes through the action, so its check mark and whatever listens to it change together.
  m_lightGizmosAction->toggle();
}

// Puts the window's own controls back first and ends the encoding last, so the controls are right
// even without an application.
void MainWindowBase::onStopVideo() {
  setStatusFlag(8, false);
  m_quickRecordAction->setText(tr("Quick Record Viewport"));
  if (m_stopRecordingAction) m_stopRecordingAction->setEnabled(false);
  showStatusMessage(tr("Stopped capturing viewport"), 10000);
  if (m_app) m_app->endEncoding();
}

QString MainWindowBase::resolutionLabelText() const { return m_resolutionLabel->text(); }

void MainWindowBase::updateDenoiserLabel(const QString& name) {
  m_denoiserLabel->setText(QStringLiteral("Denoiser: %1").arg(name));
}

QString MainWindowBase::denoiserLabelText() const { return m_denoiserLabel->text(); }

MainWindowBase::~MainWindowBase() {
  releaseRenderStartDialog();
  // The program's window never places these two; no parent deletes them.
  for (QWidget* unplaced : std::initializer_list<QWidget*>{m_pivotButton, m_sequenceFpsBox})
    if (!unplaced->parent()) delete unplaced;
}

void MainWindowBase::applyShortcutToAction(int id, int code) {
  // loadUiSettings calls this for bindings of any id, including those without an action, which are
  // passed over.
  if (QAction* a = action(id)) setShortcutAndToolTip(a, code);
}

void MainWindowBase::rebuildRecentFilesMenu() {
  // The menu owns its entries, so clearing deletes the old ones together with their connections.
  m_recentScenesMenu->clear();
  const QStringList& files = recentList(RecentScenes).files();
  for (int i = 0; i < files.size(); ++i) {
    QAction* entry = m_recentScenesMenu->addAction(QFileInfo(files[i]).fileName());
    entry->setShortcut(QKeySequence());
    // The entry shows only the file name, and two files may share one; the full path in the tip
    // tells them apart.
    entry->setToolTip(files[i]);
    // The file at this place when the click comes: opening one reorders the list.
    connect(entry, &QAction::triggered, this, [this, i] {
      const QStringList& now = recentList(RecentScenes).files();
      // The list may be shorter by now than when the menu was built, so the place is checked
      // again.
      if (m_app && i < now.size()) m_app->onFileOpen(now[i]);
    });
  }
}

// Only stores the values for the panel. Nothing goes back to the application, so showing a state
// cannot start an edit.
void MainWindowBase::updateGizmoPanel(int mode, const ZUtils::Vector& position,
                                         const ZUtils::Vector& rotation, const ZUtils::Vector& scale,
                                         const ZUtils::Vector& offset, bool localSpace) {
  m_gizmoPanel.mode = mode;
  m_gizmoPanel.position = position;
  m_gizmoPanel.rotation = rotation;
  m_gizmoPanel.scale = scale;
  m_gizmoPanel.offset = offset;
  m_gizmoPanel.localSpace = localSpace;
}

// Groups 0 to 3 are move, rotate, scale and pivot offset, and axes 0 to 2 are x, y and z. While
// the value is spinning, each change is applied at once but not recorded; a call with spinning
// false takes a snapshot, applies the value, commits the edit and refreshes the panel.
void MainWindowBase::onTransformPanelValueChanged(int group, int axis, double value, bool spinning) {
  // Both numbers index arrays below, so anything out of range ends here.
  if (group < 0 || group > 3 || axis < 0 || axis > 2 || !m_app) return;
  ToviraApp& app = *m_app;
  // The arrays belong to the application and are changed in place through the pointers below.
  if (!spinning) snapshotTransformPanelEdit();
  float* values[4] = {app.panelTranslate, app.panelRotate, app.panelScale, app.panelPivotOffset};
  float before[3];
  // Copied before the write below, which overwrites the application's own array.
  std::copy(values[group], values[group] + 3, before);
  // A zero scale would collapse the object for good.
  values[group][axis] = group == 2 && value == 0.0 ? 0.001f : float(value);
  const float* passed[4] = {values[0], values[1], values[2], values[3]};
  // The edited group is passed with its old values while the application already holds the new
  // ones. For y = 5 on a position of 1, 2, 3 the application has 1, 5, 3 and the call passes 1, 2,
  // 3, so the two show what changed.
  passed[group] = before;
  app.applyGizmoPanelEdit(passed[0], passed[1], passed[2], passed[3]);
  if (spinning) return;
  // The flag tells a pivot edit from a change of the transform itself.
  commitTransformPanelEdit(group == 3);
  app.refreshGizmoPanel();
}

// Takes the present camera values as those a reset returns to, so it is to be called when they are
// the wanted ones. The properties are looked up by name, and a misspelt one would silently give 0.
void MainWindowBase::updateCameraResetValues() {
  if (!m_sceneProps) return;
  // The orthographic width keeps no reset value.
  for (const char* name :
       {"camFov", "camFilmGateMM", "camFocalLengthMM", "camZoomFactor", "camVertTilt", "camHorTilt", "camVertShift",
        "camHorShift", "camFNumber", "camISO", "camShutterSpeed", "camExposureValue", "camMoveSpeed",
        "camAvatarHeight", "camApertureSizeMM", "camFocusDistance", "camDofCenterBias", "camDofAniso",
        "camDofNumSides", "camDofRotation", "camClipNear", "camClipFar"})
    m_cameraResetValues[QString::fromLatin1(name)] = m_sceneProps->property(name).toDouble();
}

// True only when the settings were written. A refusal and a failed write both give false, but only
// the failure shows a message.
bool MainWindowBase::onSaveSceneSettingsAsDefault() {
  if (toviraMessage(this, tr("Confirm Settings Overwrite"),
                    tr("Overwrite default scene settings file with current settings?"),
                    QMessageBox::Yes | QMessageBox::No, kMessageQuestion) != QMessageBox::Yes)
    return false;
  if (m_app->saveDefaultConfig()) return true;
  toviraMessage(this, tr("Error"), tr("Failed to write settings"), QMessageBox::Ok, kMessageWarning);
  return false;
}

void MainWindowBase::onAlwaysOnTop(bool onTop) {
  // Changing a window flag hides the window in Qt, so its visibility is read before and restored
  // after. A hidden window stays hidden.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (shown) show();
}

// An empty path resets the animation editor's view and leaves the recent lists and folders as they
// are.
void MainWindowBase::onSceneFilename_internal(const QString& path) {
  if (m_animationEditorWidget) m_animationEditorWidget->resetView();
  if (path.isEmpty()) return;
  const QFileInfo file(path);
  // Starts after the scene list: the other lists now browse from the folder of the scene.
  for (int i = RecentLuts; i < RecentListCount; ++i) recentList(i).browseFolder = file.canonicalPath();
  // Empty when the file does not exist; the path is then listed as it was given. The canonical
  // form keeps one file from being listed under several spellings.
  const QString canonical = file.canonicalFilePath();
  if (!m_sceneProps->isTestScene()) recentList(RecentScenes).add(canonical.isEmpty() ? path : canonical);
  rebuildRecentFilesMenu();
  // Written now and not only at the end, so that the list outlives a run that does not end
  // normally.
  saveUiSettings();
}

// Restores the window in steps, each skipped when its key is absent, so that the built state
// serves as the default. The side bars and the resolution editor must exist by then; the overlay
// action and the asset dock are tested for.
void MainWindowBase::loadUiSettings() {
  // Set even if the file turns out unreadable; saveUiSettings makes its own test of the file.
  m_uiSettingsLoaded = true;
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  if (!settingsReadable(settings)) return;
  // An invalid value as the default tells an absent key from a stored one.
  const QVariant none;

  settings.beginGroup(QStringLiteral("WindowState"));
  const QVariant size = readSetting(settings, QStringLiteral("Size"), none);
  // The size comes before the position, because the screen test below uses the new width.
  if (size.isValid()) resize(size.toSize());
  const QVariant pos = readSetting(settings, QStringLiteral("Pos"), none);
  if (pos.isValid()) {
    // saveUiSettings subtracts the same offset, so the two must stay in step.
    QPoint p = pos.toPoint() + kStoredPositionOffset;
    const int width = geometry().right() - geometry().left() + 1;
    // The window is moved only when both upper corners are off every screen. On a single screen
    // 1920 wide, a window 800 wide at x = 3000 goes to the screen's corner, while one at x = -100
    // stays, since its other corner at 700 is visible.
    if (!QGuiApplication::screenAt(p) && !QGuiApplication::screenAt(QPoint(p.x() + width, p.y()))) {
      if (const QScreen* screen = this->screen()) p = screen->geometry().topLeft();
    }
    // The position is the inside's, as saved: before the window is mapped
    // its frame is unknown, and a frame position given then lands wherever
    // the window manager puts the frame (a title bar higher each run).
    setGeometry(QRect(p, this->size()));
  }
  const QVariant overlay = readSetting(settings, QStringLiteral("OverlayShown"), none);
  if (overlay.isValid() && m_overlayAction) m_overlayAction->setChecked(overlay.toBool());
  const QVariant maximized = readSetting(settings, QStringLiteral("IsMaximized"), none);
  if (maximized.isValid()) m_appProps->setMainWndMaximized(maximized.toBool());
  const QVariant left = readSetting(settings, QStringLiteral("LeftPinned"), none);
  // The bars offer only a toggle, so it is used just when the stored state differs.
  if (left.isValid() && left.toBool() != leftPanelPinned()) toggleLeftPanelPin();
  const QVariant right = readSetting(settings, QStringLiteral("RightPinned"), none);
  if (right.isValid() && right.toBool() != rightPanelPinned()) toggleRightPanelPin();
  const QVariant dockShown = readSetting(settings, QStringLiteral("QuaselShown"), none);
  if (dockShown.isValid() && dockShown.toBool()) {
    m_assetLibraryAction->setChecked(true);
    const bool undocked = readSetting(settings, QStringLiteral("QuaselUndocked"), false).toBool();
    const int area =
        readSetting(settings, QStringLiteral("QuaselDockArea"), int(Qt::RightDockWidgetArea)).toInt();
    // The dock is made or shown here, and only afterwards can it be placed and sized.
    setAssetBrowserVisible(true, Qt::DockWidgetArea(area));
    if (m_assetDock) {
      if (undocked) {
        // Floating comes before the move and the resize, since a docked panel's place is set by
        // the window's layout.
        m_assetDock->setFloating(true);
        const QVariant dockPos = readSetting(settings, QStringLiteral("QuaselDockPos"), none);
        if (dockPos.isValid()) m_assetDock->move(dockPos.toPoint() + kStoredPositionOffset);
      }
      const QVariant dockSize = readSetting(settings, QStringLiteral("QuaselSize"), none);
      if (dockSize.isValid()) {
        // A floating dock takes the whole size. A docked one can be sized only across its edge:
        // the width at the left or right, the height at the top or bottom.
        const QSize s = dockSize.toSize();
        if (m_assetDock->isFloating())
          m_assetDock->resize(s);
        else if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
          resizeDocks({m_assetDock}, {s.width()}, Qt::Horizontal);
        else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
          resizeDocks({m_assetDock}, {s.height()}, Qt::Vertical);
      }
    }
  }
  settings.endGroup();

  // The key carries its own group, so it is read after the group above is closed.
  const QVariant fill = readSetting(settings, QStringLiteral("ResolutionWidgetState/Fill"), none);
  if (fill.isValid()) setResolutionFill(fill.toBool());

  settings.beginGroup(QStringLiteral("Shortcuts"));
  m_unreadShortcuts.clear();
  for (const ShortcutSetting& setting : kShortcutSettings) {
    // -2 stands for "nothing stored" and leaves the default binding in force.
    const QVariant stored = readSetting(settings, QString::fromLatin1(setting.key), -2);
    int code = -2;
    if (!readShortcutCode(stored, code)) {
      // The default stays, and so does the user's text until the binding changes.
      logWarning("Preferences file %s: the value of Shortcuts/%s is not a key code; its default is used.",
                 settings.fileName().toUtf8().constData(), setting.key);
      // Remembers the default beside the unreadable text. As long as the binding still equals it,
      // saveUiSettings leaves the text in the file.
      if (m_app) m_unreadShortcuts.insert(setting.id, m_app->currentShortcuts[size_t(setting.id)]);
      continue;
    }
    if (code == -2) continue;
    // The bindings in force, which the viewport's keys are matched
    // against; the defaults stay what "Reset" brings back.
    if (m_app) m_app->currentShortcuts[size_t(setting.id)] = code;
    applyShortcutToAction(setting.id, code);
  }
  settings.endGroup();

  settings.beginGroup(QStringLiteral("DialogLocations"));
  // An absent key gives an empty folder.
  for (size_t i = 0; i < dialogFolders.size(); ++i)
    dialogFolders[i] = readSetting(settings, QString::fromLatin1(kDialogFolderKeys[i]), none).toString();
  settings.endGroup();

  loadRecentLists(settings);
}

// Reads the recent lists alone. It does not mark the settings as loaded, so saveUiSettings still
// writes nothing after it.
void MainWindowBase::loadRecentLists() {
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  if (settingsReadable(settings)) loadRecentLists(settings);
}

// Both ways of loading end here, so after an early read of the lists a later loadUiSettings does
// not load them a second time. The built-in folder and the menu are renewed on each call.
void MainWindowBase::loadRecentLists(QSettings& settings) {
  // Read once: what was added since stays.
  if (!m_recentListsLoaded)
    for (auto& list : m_recentLists) list->load(settings);
  m_recentListsLoaded = true;
  recentList(RecentLuts).builtInFolder =
      QCoreApplication::applicationDirPath() + QStringLiteral("/samples/LUT");
  rebuildRecentFilesMenu();
}

// Writes back what loadUiSettings reads, under the same keys; a key changed in one has to change
// in the other.
void MainWindowBase::saveUiSettings() {
  // A window that never read the file (a start-up that failed before the
  // window was shown) would overwrite the user's state with its defaults.
  if (!m_uiSettingsLoaded || !m_appProps || !m_appProps->autoSaveIniFile()) return;
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  // A file that cannot be read is left alone instead of being replaced.
  if (!settingsReadable(settings)) return;

  settings.beginGroup(QStringLiteral("WindowState"));
  settings.setValue(QStringLiteral("Size"), size());
  // The inside's position without the frame, as loadUiSettings hands it to setGeometry.
  settings.setValue(QStringLiteral("Pos"), geometry().topLeft() - kStoredPositionOffset);
  settings.setValue(QStringLiteral("IsMaximized"), isMaximized());
  settings.setValue(QStringLiteral("OverlayShown"), m_app && m_app->overlayShown());
  settings.setValue(QStringLiteral("LeftPinned"), leftPanelPinned());
  settings.setValue(QStringLiteral("RightPinned"), rightPanelPinned());
  // isVisible would also be false while the window around the dock is hidden, so the dock's own
  // property is asked.
  const bool dockShown = m_assetDock && m_assetDock->property("my_visibility").toBool();
  settings.setValue(QStringLiteral("QuaselShown"), dockShown);
  // For a hidden dock the last stored size and place stay in the file.
  if (dockShown) {
    const bool floating = m_assetDock->isFloating();
    const QSize dockSize =
        floating || !m_assetDock->widget() ? m_assetDock->size() : m_assetDock->widget()->size();
    settings.setValue(QStringLiteral("QuaselSize"), dockSize);
    settings.setValue(QStringLiteral("QuaselUndocked"), floating);
    settings.setValue(QStringLiteral("QuaselDockPos"), m_assetDock->pos() - kStoredPositionOffset);
    settings.setValue(QStringLiteral("QuaselDockArea"), int(dockWidgetArea(m_assetDock)));
  }
  settings.endGroup();

  settings.setValue(QStringLiteral("ResolutionWidgetState/Fill"), resolutionFill());

  if (m_app) {
    settings.beginGroup(QStringLiteral("Shortcuts"));
    for (const ShortcutSetting& setting : kShortcutSettings) {
      const int code = m_app->currentShortcuts[size_t(setting.id)];
      const auto unread = m_unreadShortcuts.constFind(setting.id);
      // With "abc" stored and a default of 76, the text survives each save while the binding is
      // 76; once the user picks another key, its code replaces the text.
      if (unread != m_unreadShortcuts.cend() && unread.value() == code) continue;
      settings.setValue(QString::fromLatin1(setting.key), code);
    }
    settings.endGroup();
  }

  settings.beginGroup(QStringLiteral("DialogLocations"));
  for (size_t i = 0; i < dialogFolders.size(); ++i)
    settings.setValue(QString::fromLatin1(kDialogFolderKeys[i]), dialogFolders[i]);
  settings.endGroup();

  for (const auto& list : m_recentLists) list->save(settings);
}

// Hands the pair on to the parts that keep their own pointers. A change of core has to come
// through here, or they would go on using the old one.
void MainWindowBase::attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) {
  m_hub = hub;
  m_core = core;
  if (m_materialBrowser) m_materialBrowser->attachScene(hub, core);
  if (SubStatesManager* subStates = m_app ? m_app->subStatesManager() : nullptr) subStates->core = core;
}

// Shows a stored state in the animation editor's controls and then applies it once, instead of
// once for each control that changes.
void MainWindowBase::applyAnimationEditorState(bool shotMode, int timeDisplay, int snapFrames,
                                                  bool autoTransition) {
  // Programmatic: nothing the controls signal may record a step.
  const AnimationEditorControls& e = m_animationEditor;
  // The controls are made together, so a null first one means that the editor has not been built.
  if (!e.shotMode) return;
  for (QWidget* w : std::initializer_list<QWidget*>{e.shotMode, e.sequenceMode, e.timeDisplay, e.snapFrames,
                                                    e.autoTransition})
    w->blockSignals(true);
  (shotMode ? e.shotMode : e.sequenceMode)->setChecked(true);
  e.timeDisplay->setCurrentIndex(timeDisplay);
  e.snapFrames->setValue(snapFrames);
  e.autoTransition->setChecked(autoTransition);
  for (QWidget* w : std::initializer_list<QWidget*>{e.shotMode, e.sequenceMode, e.timeDisplay, e.snapFrames,
                                                    e.autoTransition})
    w->blockSignals(false);
  // With the signals blocked nothing has reacted to the new values yet, so they take effect here.
  applyAnimationEditorSettings();
}

QStringList MainWindowBase::recentSceneFiles() const {
  const RecentFilesList& list = *m_recentLists[RecentScenes];
  // The list may hold more files than its maximum; a shorter list is returned whole.
  return list.files().mid(0, list.maximum());
}

// Made on the first call and shared from then on, so callers that want a different set change a
// copy.
const QStringList& MainWindowBase::importFileFilters() {
  static const QStringList patterns = {QStringLiteral("*.zvscene"), QStringLiteral("*.zvmesh"), QStringLiteral("*.ply"),
                                       QStringLiteral("*.obj"),     QStringLiteral("*.abc"),    QStringLiteral("*.fbx"),
                                       QStringLiteral("*.3ds"),     QStringLiteral("*.stl"),    QStringLiteral("*.ter"),
                                       QStringLiteral("*.dae"),     QStringLiteral("*.gltf")};
  return patterns;
}

bool MainWindowBase::openSceneDialog() {
  const QString folder = dialogStartFolder(dialogFolders[OpenSceneFolder]);
  // A copy, since the scene pattern is taken out: it is already in the first filter of the dialog.
  QStringList patterns = importFileFilters();
  patterns.removeAll(QStringLiteral("*.zvscene"));
  const QString path = toviraOpenFileName(this, tr("Open scene file"), folder,
                                          tr("Scenes (*.zvscene *.solvane);;Files (%1)").arg(patterns.join(' ')));
  // An empty path means that the user cancelled; the remembered folder stays.
  if (path.isEmpty()) return false;
  if (isHidden()) {
    // The home window is in front: this window comes first.
    show();
    // Lets the window appear before the loading starts. User input is held back, so no click can
    // reach a half-prepared state.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  m_app->onFileOpen(path);
  dialogFolders[OpenSceneFolder] = QFileInfo(path).canonicalPath();
  return true;
}

void MainWindowBase::onHomeScreen() {
  // A refusal, or a save that did not succeed, keeps the user in this window.
  if (!confirmUnsavedChanges()) return;
  m_app->showHomeWindow();
}

// True means that the caller may go on and drop the scene. A console job is not asked, since
// nobody is there to answer.
bool MainWindowBase::confirmUnsavedChanges() {
  // Nothing done since the clean point; a fresh stack (nothing done, clean
  // index -1) is clean too.
  if (startedFromConsoleWrapper || !m_app || !m_app->hasUnsavedChanges()) return true;
  switch (toviraMessage(
      this, QCoreApplication::translate("ToviraQMainWindow", "Morva Solvane"),
      QCoreApplication::translate("ToviraQMainWindow",
                                  "The scene has been modified.\nDo you want to save your changes to a .solvane file?"),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, kMessageWarning)) {
    case QMessageBox::Save:
      // A failed or cancelled save gives false, so the changes are not lost by going on.
      return saveProject();
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

// Saves to the scene's own file and reports the result for ten seconds; callers use the result to
// decide whether to go on.
bool MainWindowBase::saveProject() {
  if (!m_app) return false;
  // Without a scene file there is nothing to save beside: the user names one.
  if (m_sceneProps->filenameScene().isEmpty()) return saveProjectAs();
  const bool saved = m_app->onFileSaveConfig();
  showStatusMessage(saved ? tr("Solvane file saved") : tr("ERROR: Failed to save Solvane file"), 10000);
  return saved;
}

void MainWindowBase::onFileOpenDialog() { openSceneDialog(); }

// --- Navigation and camera slots ---

void MainWindowBase::hideToolPanels() {
  for (QDockWidget* dock : findChildren<QDockWidget*>()) {
    // Only docks that were open are noted, so restoreToolPanels does not open those the user had
    // closed. A second call adds to the list instead of starting it again.
    if (!dock->isVisible()) continue;
    dock->hide();
    if (!m_hiddenPanels.contains(dock)) m_hiddenPanels.append(dock);
  }
}

void MainWindowBase::restoreToolPanels() {
  // The pointers turn null when a dock is deleted in the meantime.
  for (const QPointer<QDockWidget>& dock : m_hiddenPanels)
    if (dock) dock->show();
  m_hiddenPanels.clear();
}

// Called for the user's own toggle and from onPause_internal when a pause ends a recording. The
// text for a running recording has no time limit.
void MainWindowBase::onRecord_internal(bool checked) {
  setStatusFlag(kCameraRecordingStatus, checked);
  if (m_app) m_app->onRecordWalkthrough(checked);
  if (checked)
    showStatusMessage(tr("Recording camera..."), 0);
  else
    showStatusMessage(tr("Stopped. Camera recording saved."), 10000);
}

void MainWindowBase::refreshSceneStatesWidget() {
  if (m_sceneStatesWidget) m_sceneStatesWidget->refresh();
}

// Any bit that is set means paused: flags of 3 with 1 cleared leave 2, and rendering still shows
// as paused.
void MainWindowBase::syncPauseAction(uint32_t pauseFlags) {
  m_runAction->setChecked(pauseFlags == 0);
  onPause_internal(pauseFlags);
}

// Brings the window's controls into line with the pause flags; it does not pause the renderer
// itself.
void MainWindowBase::onPause_internal(uint32_t pauseFlags) {
  m_shownPauseFlags = pauseFlags;
  const bool paused = pauseFlags != 0;
  QAction* record = recordAction();
  if (paused && record->isChecked()) {
    // A recording does not go on through a pause: it ends and is kept.
    record->setChecked(false);
    // setChecked does not emit triggered, so the recording is ended by this call.
    onRecord_internal(false);
  }
  setStatusFlag(kPausedStatus, paused);
  QAction* pause = action(13);
  const QString text = paused ? tr("Resume Rendering") : tr("Pause Rendering");
  pause->setText(text);
  pause->setToolTip(toolTipWithKey(text, pause->shortcut()));
  pause->setIcon(QIcon(paused ? QStringLiteral(":/res/icons/start_ray_tracing.svg")
                              : QStringLiteral(":/res/icons/pause_ray_tracing.svg")));
  // Also serves as a mark: on resuming, the bar is cleared only if it still shows this text, so a
  // newer message stays.
  const QString pausedText = tr("Rendering paused");
  if (paused)
    showStatusMessage(pausedText, 0);
  else if (m_statusBar && statusMessage() == pausedText)
    m_statusBar->clearMessage();
}

bool MainWindowBase::saveProjectAs() {
  // A reference, so the assignment at the end changes the remembered folder itself.
  QString& folder = dialogFolders[SaveConfigFolder];
  const QString name =
      toviraSaveFileName(this, tr("Save Solvane file"), dialogStartFolder(folder), tr("Solvane file (*.solvane)"));
  if (name.isEmpty() || !m_app) return false;
  const bool saved = m_app->onFileSaveConfigAs(name);
  showStatusMessage(saved ? tr("Config saved") : tr("ERROR: Failed to save Solvane file"), 10000);
  // Also after a failure: the user is likely to try beside it again.
  folder = QFileInfo(name).absolutePath();
  return saved;
}

// False when the action is disabled, and nothing changes then. quiet leaves out only the message,
// not the change.
bool MainWindowBase::setCameraCollisions(bool on, bool quiet) {
  QAction* toggle = action(17);
  if (!toggle || !toggle->isEnabled()) return false;
  if (m_sceneProps) m_sceneProps->setCamCollisionsUI(on);
  if (!quiet) showStatusMessage(on ? QStringLiteral("Collisions enabled") : QStringLiteral("Collisions disabled"), 10000);
  return true;
}

void MainWindowBase::setPauseFlags(uint32_t flags) {
  // The keyboard's pause and a lost focus show as every other pause does.
  if (m_app) m_app->onPauseRender(flags);
  syncPauseAction(flags);
}

// --- Navigation modes and settings ---

void MainWindowBase::buildKeyShortcutDialog() {
  // The adapter goes with the window, after the editor it was made for.
  m_keyShortcutDialog = new ToviraKeyShortcutDialog(this, new ToviraKeyShortcutApp(m_app, this));
}

void MainWindowBase::centreOnWindow(QWidget* dialog) const {
  // A window at x = 100 and 800 wide puts a dialog 400 wide at 100 + 400 - 200 = 300.
  QPoint at(x() + width() / 2 - dialog->width() / 2, y() + height() / 2 - dialog->height() / 2);
  // A dialog larger than a small main window would hang over the screen's
  // edge with its title bar out of reach; it is kept on the screen, top left first.
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // The left limit is applied last and so wins: on a screen 1280 wide, a dialog of 1600 would
    // get -320 from the right limit and ends at 0. The + 1 is there because QRect's right() is the
    // last pixel inside.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - dialog->width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - dialog->height())));
  }
  dialog->move(at);
}

// The dialog is built on the first call and used again afterwards, which is why its tables are
// filled anew each time.
ToviraKeyShortcutDialog* MainWindowBase::openKeyShortcutDialog() {
  if (!m_keyShortcutDialog) buildKeyShortcutDialog();
  // Bindings read from the preferences file since it was built.
  m_keyShortcutDialog->fillTables(true);
  centreOnWindow(m_keyShortcutDialog);
  // winId creates the native window if there is none yet, so the title bar can be set before the
  // dialog is first shown.
  setDarkTitleBar(uintptr_t(m_keyShortcutDialog->winId()));
  m_keyShortcutDialog->show();
  return m_keyShortcutDialog;
}
